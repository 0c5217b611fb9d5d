// Operations on whole uncompressed images in memory: a tangent-space normal map from a height
// map, normal maps repacked into the signed formats or renormalised, and the geometric
// operations (quarter and half turns, vertical and horizontal mirroring, transposition).
// Rows lie top to bottom and are packed (width x bytes per pixel) unless a destination stride
// is given. Normal maps are RGBA8888 with a component n stored as truncate(n x 127 + 128).
//
// The geometric operations move whole pixels and never look inside them. They answer false,
// logged and without touching a pixel, for block-compressed formats, ids outside the format
// table, formats without a pixel size and negative sizes; in place, the flips take packed
// rows only (a stride of 0 or the packed row size).
#pragma once

#include <cstdint>

#include "image/imageformat.h"

// pSrc: two bytes per pixel (height, alpha); pDest: RGBA8888 normals, alpha copied. Neighbours
// wrap around the edges.
void ComputeNormalMapFromHeight( const uint8_t *pSrc, int nWidth, int nHeight, uint8_t *pDest, float flBumpScale );

// RGBA8888 normal maps into the signed layouts: every byte minus 127 (UVWQ8888); red and
// green minus 127, alpha, 255 (UVLX8888); red and green minus 127 (UV88), modulo 256.
void ConvertNormalMapToUVWQ8888( const uint8_t *pSrc, int nWidth, int nHeight, uint8_t *pDest );
void ConvertNormalMapToUVLX8888( const uint8_t *pSrc, int nWidth, int nHeight, uint8_t *pDest );
void ConvertNormalMapToUV88( const uint8_t *pSrc, int nWidth, int nHeight, uint8_t *pDest );

// Scales every RGBA8888 normal to unit length (a zero normal stays); alpha stays.
void NormalizeNormalMap( uint8_t *pPixels, int nPixelCount );

// Square images of side n. A quarter turn counter-clockwise: destination (x, y) = source
// (n - 1 - y, x); the destination may be the source. Every pixel is turned, also the middle
// row and column of an odd side.
bool RotateImage90( const void *pSrc, void *pDest, int nSide, ImageFormat format );
bool RotateImage180( const void *pSrc, void *pDest, int nSide, ImageFormat format );

// Source rows packed; destination rows nDestStride bytes apart (0: packed). The destination may
// be the source.
bool FlipImageVertically( const void *pSrc, void *pDest, int nWidth, int nHeight, ImageFormat format,
	int nDestStride = 0 );
bool FlipImageHorizontally( const void *pSrc, void *pDest, int nWidth, int nHeight, ImageFormat format,
	int nDestStride = 0 );

// Swaps pixel (c, r) with (r, c) in place.
bool TransposeSquareImage( void *pPixels, int nSide, ImageFormat format );
