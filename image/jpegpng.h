// JPEG and PNG images held in memory, decoded by the installed libjpeg and libpng into 8-bit
// RGB or RGBA pixels (rows top first, packed), and RGB pixels encoded to JPEG. Every call
// keeps its codec state to itself, so decode jobs may run them on several threads at once.
//
// The bytes are untrusted: images wider or higher than kMaxImageFileSide, or whose decoded
// pixels would exceed kMaxImageFileBytes (image/imagefilelimits.h), are refused, as are truncated and damaged streams;
// a refusal answers false and leaves no codec object alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "image/imagefilelimits.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlmemory.h"
#include "plin1/utlvector.h"


// The first two bytes at the get position are 0xFF 0xD8; the get position stays.
bool IsJpegData( CUtlBuffer &buf );
// Reads only the header.
bool GetJpegDimensions( const uint8_t *pData, int nSize, int &nWidth, int &nHeight );
// Three-component images only (grey and CMYK are refused).
bool ConvertJpegToRGB( const uint8_t *pData, int nSize, CUtlVector<uint8_t> &pixels, int &nWidth, int &nHeight,
	int *pnBytesConsumed = nullptr );
// The pixels replace the buffer's contents; its put position is their size.
bool DecodeJpegImage( const uint8_t *pData, int nSize, CUtlBuffer &out, int &nWidth, int &nHeight,
	int *pnBytesConsumed, bool bRGBA );
inline bool DecodeJpegToRGBA( const uint8_t *pData, int nSize, CUtlBuffer &out, int &nWidth, int &nHeight,
	int *pnBytesConsumed = nullptr )
{
	return DecodeJpegImage( pData, nSize, out, nWidth, nHeight, pnBytesConsumed, true );
}
inline bool DecodeJpegToRGB( const uint8_t *pData, int nSize, CUtlBuffer &out, int &nWidth, int &nHeight,
	int *pnBytesConsumed = nullptr )
{
	return DecodeJpegImage( pData, nSize, out, nWidth, nHeight, pnBytesConsumed, false );
}
// Writes nDestWidth x nDestHeight pixels (R, G, B, 255); the RGB bytes must hold that many.
void ConvertRGBToRGBAImage( const CUtlVector<uint8_t> &rgb, int nSrcWidth, int nSrcHeight, uint8_t *pDest,
	int nDestWidth, int nDestHeight );

// The encoder's destination: a staging area of at most 10240 bytes flushed into the output
// buffer whenever it fills, and at the end.
struct JpegBufferDestination_t
{
	jpeg_destination_mgr m_Manager;   // first: libjpeg hands back a pointer to it
	CUtlBuffer *m_pOutput = nullptr;   // may be null: the bytes are then dropped
	CUtlBuffer m_Staging;
	int m_nImageBytes = 0;
};
bool EncodeRGBToJpeg( JpegBufferDestination_t &dest, int nQuality, int nWidth, int nHeight,
	const CUtlMemory<uint8_t> &rgb );
// Appends the JPEG at the output buffer's put position.
bool EncodeRGBToJpegBuffer( CUtlBuffer &out, int nQuality, int nWidth, int nHeight, const CUtlMemory<uint8_t> &rgb );

// The eight-byte PNG signature at the get position; the get position stays.
bool IsPngData( CUtlBuffer &buf );
bool GetPngDimensions( const uint8_t *pData, int nSize, int &nWidth, int &nHeight );
// Any PNG (palette, grey, 16-bit, interlaced, with transparency) as 8-bit RGBA. The pixels
// replace the buffer's contents; its put position is their size.
bool DecodePngToRGBA( const uint8_t *pData, int nSize, CUtlBuffer &out, int &nWidth, int &nHeight );
