// The one entry point of pixel conversion: one two-dimensional image (a mip level, a face)
// from one ImageFormat to another. For a pair of formats it takes one of five routes: a plain
// row copy of equal formats, a dedicated converter of 16-bit and float formats, the decoding
// of block-compressed sources, a row copy between layouts of the same bytes, or a per-row
// conversion through RGBA8888 (red, green, blue, alpha bytes). It never compresses.
//
// Strides are byte distances between row starts (block rows for block-compressed formats);
// 0 means packed rows. Every route honours the strides it is given, except the decoding of
// block-compressed sources, which takes packed rows only (non-zero strides are refused).
//
// The answer is true when a route converted the image. An unsupported pair, an id outside
// the format table, a negative size, or a stride shorter than its row is logged and answered
// false, and nothing is written. Conversions keep no state; any thread may run them.
#pragma once

#include <cstdint>

#include "image/imageformat.h"

// Converts nPixels consecutive pixels (RGBA8888 to or from another layout).
typedef void ( *ImageRowConvertFunc_t )( const uint8_t *pSrc, uint8_t *pDest, int nPixels );

typedef void ( *ImageConvertFunc_t )( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight, int nSrcStride,
	int nDestStride );

// A pair with a whole-image converter of its own, consulted before the per-row route.
struct ImageConverterEntry_t
{
	ImageFormat m_SrcFormat;
	ImageFormat m_DestFormat;
	ImageConvertFunc_t m_pConvert;
};

bool ConvertImageBetweenFormats( const void *pSrc, ImageFormat srcFormat, void *pDest, ImageFormat destFormat,
	int nWidth, int nHeight, int nSrcStride = 0, int nDestStride = 0 );

// RGBX555 to RGBA8888: each five-bit channel moved up by three bits (no replication), alpha
// 255. Strides of 0 mean packed rows.
void ConvertRGBX555ToRGBA8888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight, int nSrcStride,
	int nDestStride );
