// The in-memory image: a width, a height, an ImageFormat, a row stride and a pixel buffer
// that the record may or may not own. Image-file readers fill it; the texture manager's decode
// job reads and writes its pixels. A record is empty (format UNKNOWN, no buffer), the owner of
// its buffer, or a view of someone else's; Clear is the only place an owned buffer is freed,
// so an owner must be cleared before it goes away.
//
// Sizes come from files: byte counts are formed in 64 bits, and a size or stride that does not
// fit, or a buffer that cannot be allocated, leaves the record cleared with a logged error and
// a false result.
#pragma once

#include <cstdint>

#include "image/imageformat.h"

struct PixelImage_t
{
	int32_t m_nWidth = 0;
	int32_t m_nHeight = 0;
	int32_t m_nPixelSize = 0;   // bytes per pixel, the format's m_nBytesPerPixel
	int32_t m_nStride = 0;      // bytes from one row to the next
	bool m_bOwnsBuffer = false;
	ImageFormat m_ImageFormat = ImageFormat::UNKNOWN;
	uint8_t *m_pBits = nullptr;   // first byte of row 0

	// Frees an owned buffer, then empties the record.
	void Clear();

	// Makes the record the owner of an uninitialised width x height image (stride 0: packed
	// rows). Sides below 1 clear it. An owned buffer of the same width, height, stride and
	// pixel size is kept and only the format changes.
	bool Init( int nWidth, int nHeight, ImageFormat format, int nStride = 0 );

	// Clears the record, then makes it a view (or, with bOwns, the owner) of the caller's
	// buffer, which may be null for a header-only read. An id outside the format table, a
	// negative size or a stride shorter than a row leaves the record empty (logged, false), and
	// the buffer stays the caller's.
	bool SetBuffer( int nWidth, int nHeight, ImageFormat format, void *pBits, bool bOwns, int nStride = 0 );

	bool IsValid() const { return m_nWidth >= 1 && m_nHeight >= 1; }

	// The pixel as R | G << 8 | B << 16 | A << 24, for RGBA8888 and ABGR8888 images; other
	// formats give 0xFFFF00FF. A position outside the image (or an image without pixels) is
	// logged and gives 0xFFFF00FF.
	uint32_t GetPixelRGBA( int x, int y ) const;
	// The inverse of GetPixelRGBA; other formats, and positions outside the image, change nothing.
	void SetPixelRGBA( int x, int y, uint32_t nRGBA );

	// Clears the record and copies every field of the other image but ownership; with
	// bTakeOwnership the other's buffer (when it owns it) changes owner, else the record views it.
	void AssignFrom( PixelImage_t &other, bool bTakeOwnership );

	// Makes the record the owner of the width x height rectangle at (x, y) of the source (null
	// or the record itself: crops in place), in the source's format. A rectangle that does not
	// lie inside the source, or a failed allocation, is logged and leaves the record as it was.
	// An empty source changes nothing.
	bool Crop( int x, int y, int nWidth, int nHeight, const PixelImage_t *pSource = nullptr );

	// Copies a rectangle pixel by pixel through GetPixelRGBA and SetPixelRGBA, clipped to the
	// destination; nothing unless the source rectangle lies inside the source.
	void CopyRectFrom( const PixelImage_t &source, int nSourceX, int nSourceY, int nWidth, int nHeight,
		int nDestX, int nDestY );
	void CopyImageFrom( const PixelImage_t &source, int nDestX, int nDestY );

private:
	uint8_t *PixelAt( int x, int y ) const;
};
