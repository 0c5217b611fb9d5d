// The largest images the file readers accept. Sizes come from untrusted files: a side above
// kMaxImageFileSide, or decoded pixels above kMaxImageFileBytes, are refused before anything
// is allocated.
#pragma once

#include <cstdint>

constexpr int kMaxImageFileSide = 16384;
constexpr int64_t kMaxImageFileBytes = 0x10000000;   // 256 MB

inline bool ImageFileSizeAllowed( int64_t nWidth, int64_t nHeight, int nBytesPerPixel )
{
	return nWidth >= 1 && nHeight >= 1 && nWidth <= kMaxImageFileSide && nHeight <= kMaxImageFileSide &&
		nWidth * nHeight * nBytesPerPixel <= kMaxImageFileBytes;
}
