// TGA image files: uncompressed and run-length encoded, true colour, grey and colour-mapped.
// The header alone gives size, natural format and gamma; decoding gives RGBA8888, top row
// first; a load decodes and writes the image (optionally its whole mip chain) in a requested
// format. Each operation works on a CUtlBuffer holding the file's bytes, or on a file name read
// through the host's file system.
//
// The bytes are untrusted: sides above kMaxImageFileSide, colour maps above 1024 bytes,
// run-length rows wider than 2048 pixels and pixel data cut short answer false. Colour-map
// indices beyond the stored map read zero. Operations log nothing (the caller words the
// message) and keep their state in the call, so any number of threads may use them at once.
#pragma once

#include <cstdint>

#include "image/imagefilereaders.h"
#include "image/imageformat.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlmemory.h"

// The packet in progress of a run-length TGA stream; it carries over from one row to the next.
struct TGAPacketState_t
{
	int m_nPixelsLeft = 0;
	bool m_bRunPacket = false;
	uint8_t m_RunPixel[4] = {};
};

namespace TGALoader
{

int HeaderSize();

// Reads the header at the get position (which moves past it). Accepts image types 1, 2, 3, 9
// and 10, the true-colour types with 24- or 32-bit pixels only: I8 for grey and colour-mapped,
// BGR888 or ABGR8888 for true colour, gamma 2.2. On refusal nothing is set.
bool GetInfo( CUtlBuffer &buf, int &nWidth, int &nHeight, ImageFormat &format, float &flGamma );
bool GetInfo( const char *pFileName, int &nWidth, int &nHeight, ImageFormat &format, float &flGamma );

// RGBA8888 rows of width x 4 bytes, top row first; pixels is grown to the image's size, never
// shrunk (a fixed external memory too small for it answers false).
bool DecodeToRGBA8888( CUtlBuffer &buf, CUtlMemory<uint8_t> &pixels, int &nWidth, int &nHeight );
bool DecodeToRGBA8888( const char *pFileName, CUtlMemory<uint8_t> &pixels, int &nWidth, int &nHeight );

// Writes the image at its own size in destFormat (the whole mip chain when bMipmap), from source
// gamma 2.2 to flTargetGamma. nWidth x nHeight states what pDest holds: fewer pixels than the
// image answers false. False too when the image cannot be converted to destFormat.
bool Load( uint8_t *pDest, CUtlBuffer &buf, int nWidth, int nHeight, ImageFormat destFormat, bool bMipmap,
	float flTargetGamma );
bool Load( uint8_t *pDest, const char *pFileName, int nWidth, int nHeight, ImageFormat destFormat, bool bMipmap,
	float flTargetGamma );

// The next nPixels stored pixels of p bytes (1 to 4) from the packets at the get position into
// pOut; false when the data ends first. The image loader's TGA reader decodes through it too.
bool DecodeRLERow( CUtlBuffer &buf, TGAPacketState_t &state, uint8_t *pOut, int64_t nPixels, int p );

// nCount bytes of the file from its start (the whole file for a negative count) through the
// host's file system; true when all of them were read.
bool ReadFileIntoMemory( const char *pFileName, CUtlMemory<uint8_t> &bytes, int nCount );

// One row of header.m_nWidth RGBA8888 pixels at the get position, written in destFormat
// (RGBA8888, ABGR8888, RGB888, BGR888, I8, IA88, A8, RGB888_BLUESCREEN, BGR888_BLUESCREEN,
// ARGB8888, BGRA8888, BGRX8888, BGR565, BGRX5551). Any other format, or a row whose bytes are
// not all present, writes and consumes nothing and answers false.
bool WriteRowAs( ImageFormat destFormat, CUtlBuffer &buf, const TGAHeader_t &header, uint8_t *pDest );

} // namespace TGALoader
