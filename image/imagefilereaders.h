// The image loader's readers of PFM and TGA files held in a CUtlBuffer. They fill a
// PixelImage_t in the file's own format: R32F or RGB323232F for PFM; I8, BGR888, BGRA8888,
// BGRX5551 or BGRA5551 for TGA, top row first.
//
// The bytes are untrusted. Every size is checked against the format and against the bytes
// present before anything is allocated or read; sides above kMaxImageFileSide are refused;
// a truncated file answers false. A reader that fails logs why and may leave the image
// initialised and partly filled: the caller clears it.
#pragma once

#include <cstdint>

#include "image/imageformat.h"
#include "image/imagefilelimits.h"
#include "image/pixelimage.h"
#include "plin1/utlbuffer.h"

// "PF" or "Pf" and a line feed at the get position; the get position stays.
bool IsPFMImage( CUtlBuffer &buf );
// Reads the text header from the start of the buffer; a scale of 1 or more switches the
// buffer to big-endian samples.
bool ReadPFMHeader( CUtlBuffer &buf, int &nWidth, int &nHeight, ImageFormat &format );
// Decimal digits at the get position; the first other byte stays unread. 0 after an error;
// a value above INT_MAX answers INT_MAX.
uint32_t ReadPFMDecimal( CUtlBuffer &buf );
// Rows as stored, the first stored row becoming row 0.
bool ReadPFMImage( CUtlBuffer &buf, PixelImage_t &image, bool bHeaderOnly );
// Bottom row first; every sample times flScale; alpha 1.
bool ReadPFMImageAsRGBA32323232F( CUtlBuffer &buf, PixelImage_t &image, float flScale );
bool ReadPFMImageAsRGB323232F( CUtlBuffer &buf, PixelImage_t &image, float flScale );
// The first channel times flScale; prints the range of the stored values.
bool ReadPFMDisplacementImage( CUtlBuffer &buf, PixelImage_t &image, float flScale );

// The 18-byte TGA header as the file stores it (little-endian fields).
struct TGAHeader_t
{
	uint8_t m_nIdLength;
	uint8_t m_nColorMapType;
	uint8_t m_nImageType;
	uint16_t m_nColorMapFirst;
	uint16_t m_nColorMapLength;
	uint8_t m_nColorMapEntrySize;
	uint16_t m_nXOrigin;
	uint16_t m_nYOrigin;
	uint16_t m_nWidth;
	uint16_t m_nHeight;
	uint8_t m_nPixelSize;
	uint8_t m_nDescriptor;
};
// Reads the header at the get position, field by field; false on a short buffer.
bool ReadTGAHeader( CUtlBuffer &buf, TGAHeader_t &header );

// The fewest bytes nPixels stored pixels of p bytes can take (run-length: runs of 128), so that
// a file too short for its size is refused before its pixels are allocated.
int64_t TGALeastPixelBytes( int64_t nPixels, int p, bool bRunLength );

bool ReadTGAImage( CUtlBuffer &buf, PixelImage_t &image, bool bHeaderOnly );
// Replaces the one-byte colour indices at the start of the image buffer by their entries
// from the 1024-byte palette, in place, working from the last pixel back.
void ExpandTGAColorMap( PixelImage_t &image, const TGAHeader_t &header, const uint8_t *pPalette );
