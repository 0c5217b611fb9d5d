// The composite image of a PSD file (signature "8BPS", version 1, 8 bits per channel) as an
// RGBA8888 PixelImage_t: grey, indexed, RGB and CMYK, raw or PackBits, extra alpha channels
// taken by name and the white matte removed when a channel names the image's transparency.
// Beside it: a signature test, a header-only description and access to the image-resource
// blocks and to the IPTC records inside one block.
//
// The bytes are untrusted: sides above kMaxImageFileSide, sections that run past the file and
// pixel data cut short are refused with a logged warning. The reader keeps its state in the
// call.
#pragma once

#include <cstdint>

#include "image/imageformat.h"
#include "image/imagefilelimits.h"
#include "image/pixelimage.h"
#include "plin1/utlbuffer.h"

struct PSDResourceBlock_t
{
	uint32_t m_nSize = 0;
	const uint8_t *m_pData = nullptr;
};

struct PSDResourceItem_t
{
	int32_t m_nId = 0;
	uint16_t m_nSize = 0;
	const uint8_t *m_pData = nullptr;
};

// The 26-byte header at the get position says "8BPS", version 1, depth 8; the get position stays.
bool IsPSDImage( CUtlBuffer &buf );
bool GetPSDImageInfo( CUtlBuffer &buf, int &nWidth, int &nHeight, ImageFormat &format, float &flGamma );
bool ReadPSDImage( CUtlBuffer &buf, PixelImage_t &image, bool bHeaderOnly );
// The image-resources section inside the buffer's memory; the get position stays.
PSDResourceBlock_t ReadPSDImageResources( CUtlBuffer &buf );

// The file-name forms read through the host's file system ("KFileSystem017"); a null or empty
// path ID means no search path. A file that cannot be read warns "Unable to read file %s\n".
bool IsPSDImage( const char *pFileName, const char *pPathID );
bool GetPSDImageInfo( const char *pFileName, const char *pPathID, int &nWidth, int &nHeight, ImageFormat &format,
	float &flGamma );
// Reads the whole image through a stream buffer over the file.
bool ReadPSDImage( const char *pFileName, const char *pPathID, PixelImage_t &image );
// Copies the image-resources section into bytes (emptied first) and answers it there; a file
// that cannot be read answers length 0 and an empty text.
PSDResourceBlock_t ReadPSDImageResources( const char *pFileName, const char *pPathID, CUtlBuffer &bytes );
PSDResourceItem_t FindPSDImageResource( const PSDResourceBlock_t &block, int nId );
PSDResourceItem_t FindPSDInfoRecord( const PSDResourceItem_t &item, int nDataset );
