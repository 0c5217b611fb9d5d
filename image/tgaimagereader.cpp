// The image loader's TGA reader: the file's pixels in its own format, the colour map expanded,
// rows turned top first. Its state (palette, packet decoding) lives in the call.
#include "image/imagefilereaders.h"

#include <cstring>

#include "image/imageops.h"
#include "image/tgaloader.h"
#include "plin0/logging.h"

namespace
{

// Reads a TGA into a PixelImage_t: the header fixes the format, then sizes, id field, colour map
// and the least possible data length are checked before pixel memory is allocated. Pixels are then
// read raw or through the TGA loader's packet decoder, colour indices are widened in place and
// bottom-first images are flipped. The header reader and the length estimate also serve the TGA
// loader.
constexpr int kPaletteBytes = 1024;

// Low byte first whatever the machine: bytes 0x00, 0x01 give 256.
uint16_t ReadLE16( const uint8_t *p )
{
	return uint16_t( p[0] | p[1] << 8 );
}

ImageFormat TGAFormat( const TGAHeader_t &h )
{
	switch ( h.m_nImageType )
	{
	case 3:
	case 11:
		return ImageFormat::I8;
	case 2:
	case 10:
		return h.m_nPixelSize == 32 ? ImageFormat::BGRA8888 : h.m_nPixelSize == 24 ? ImageFormat::BGR888 : ImageFormat::UNKNOWN;
	case 1:
	case 9:
		// A mapped image takes the format of its map entries, since its pixels become entries once
		// expanded.
		switch ( h.m_nColorMapEntrySize )
		{
		case 15: return ImageFormat::BGRX5551;
		case 16: return ImageFormat::BGRA5551;
		case 24: return ImageFormat::BGR888;
		case 32: return ImageFormat::BGRA8888;
		default: return ImageFormat::UNKNOWN;
		}
	default:
		return ImageFormat::UNKNOWN;
	}
}

} // namespace

int64_t TGALeastPixelBytes( int64_t nPixels, int p, bool bRunLength )
{
	// A packet covers at most 128 pixels and takes at least its header byte and one pixel. 300
	// pixels of 3 bytes need 3 packets x 4 = 12 bytes run-length, 900 raw. It is a lower bound, so
	// decoding can still run out of data.
	return bRunLength ? ( nPixels + 127 ) / 128 * ( 1 + p ) : nPixels * p;
}

bool ReadTGAHeader( CUtlBuffer &buf, TGAHeader_t &h )
{
	uint8_t raw[18];
	if ( !buf.Get( raw, 18 ) )
		return false;
	h.m_nIdLength = raw[0];
	h.m_nColorMapType = raw[1];
	h.m_nImageType = raw[2];
	h.m_nColorMapFirst = ReadLE16( raw + 3 );
	h.m_nColorMapLength = ReadLE16( raw + 5 );
	h.m_nColorMapEntrySize = raw[7];
	h.m_nXOrigin = ReadLE16( raw + 8 );
	h.m_nYOrigin = ReadLE16( raw + 10 );
	h.m_nWidth = ReadLE16( raw + 12 );
	h.m_nHeight = ReadLE16( raw + 14 );
	h.m_nPixelSize = raw[16];
	h.m_nDescriptor = raw[17];
	return true;
}

void ExpandTGAColorMap( PixelImage_t &image, const TGAHeader_t &header, const uint8_t *pPalette )
{
	int e;
	switch ( header.m_nColorMapEntrySize )
	{
	case 8: e = 1; break;
	case 15:
	case 16: e = 2; break;
	case 24: e = 3; break;
	case 32: e = 4; break;
	default: return;
	}
	const int64_t n = int64_t( header.m_nWidth ) * header.m_nHeight;
	uint8_t *pBits = image.m_pBits;
	// Runs backwards because each entry is written at or after its own index. With 3-byte entries
	// pixel 1 fills bytes 3 to 5 before pixel 0 fills 0 to 2; going forwards, pixel 0 would
	// overwrite the index of pixel 1.
	for ( int64_t i = n - 1; i >= 0; --i )
		memcpy( pBits + i * e, pPalette + pBits[i] * e, size_t( e ) );
}

bool ReadTGAImage( CUtlBuffer &buf, PixelImage_t &image, bool bHeaderOnly )
{
	TGAHeader_t h;
	if ( !ReadTGAHeader( buf, h ) )
	{
		Log_Error( LOG_GENERAL, "ReadTGAImage: shorter than a TGA header\n" );
		return false;
	}
	const ImageFormat format = TGAFormat( h );
	if ( format == ImageFormat::UNKNOWN )
	{
		Log_Error( LOG_GENERAL, "ReadTGAImage: TGA image type %d with %d-bit pixels and %d-bit map entries is not read\n",
			h.m_nImageType, h.m_nPixelSize, h.m_nColorMapEntrySize );
		return false;
	}
	const bool bMapped = h.m_nImageType == 1 || h.m_nImageType == 9;
	// Grey pixels and colour indices are one byte each, true colour as the format holds them:
	// any other stored pixel size would not fit the image buffer.
	const int p = ( h.m_nPixelSize + 7 ) / 8;
	const int nFormatBytes = GetImageFormatDesc( format )->m_nBytesPerPixel;
	if ( ( bMapped || format == ImageFormat::I8 ) ? p != 1 : p != nFormatBytes )
	{
		Log_Error( LOG_GENERAL, "ReadTGAImage: %d-bit pixels do not fit TGA image type %d\n", h.m_nPixelSize,
			h.m_nImageType );
		return false;
	}
	if ( !ImageFileSizeAllowed( h.m_nWidth, h.m_nHeight, 4 ) )
	{
		Log_Error( LOG_GENERAL, "ReadTGAImage: TGA size %d x %d is outside 1 .. %d\n", h.m_nWidth, h.m_nHeight,
			kMaxImageFileSide );
		return false;
	}
	// Answers size and format without allocating or reading past the header.
	if ( bHeaderOnly )
		return image.SetBuffer( h.m_nWidth, h.m_nHeight, format, nullptr, false, 0 );

	buf.SeekGet( CUtlBuffer::SEEK_CURRENT, h.m_nIdLength );
	// The position is also compared with the end of the data, so that a seek beyond it is caught.
	if ( !buf.IsValid() || buf.TellGet() > buf.TellMaxPut() )
	{
		Log_Error( LOG_GENERAL, "ReadTGAImage: TGA id field runs past the file\n" );
		return false;
	}
	// Entries beyond the stored map read as zero.
	uint8_t palette[kPaletteBytes] = {};
	if ( h.m_nColorMapLength != 0 )
	{
		// The map is read even if the image type does not use it, because the pixels follow it. A
		// 15-bit entry takes 2 bytes, and 256 entries of 4 bytes fill the palette exactly.
		const int nMapBytes = h.m_nColorMapLength * ( ( h.m_nColorMapEntrySize + 7 ) / 8 );
		if ( nMapBytes == 0 || nMapBytes > kPaletteBytes || !buf.Get( palette, nMapBytes ) )
		{
			Log_Error( LOG_GENERAL, "ReadTGAImage: TGA colour map of %d bytes is empty, above %d bytes or cut short\n",
				nMapBytes, kPaletteBytes );
			return false;
		}
	}

	const int64_t nPixels = int64_t( h.m_nWidth ) * h.m_nHeight;
	const bool bRLE = ( h.m_nImageType & 8 ) != 0;
	if ( TGALeastPixelBytes( nPixels, p, bRLE ) > buf.GetBytesRemaining() )
	{
		Log_Error( LOG_GENERAL, "ReadTGAImage: TGA of %d x %d pixels is cut short\n", h.m_nWidth, h.m_nHeight );
		return false;
	}
	if ( !image.Init( h.m_nWidth, h.m_nHeight, format, 0 ) )
		return false;
	// The whole image is decoded as one long row, so packets that cross row ends need no special
	// care.
	TGAPacketState_t packets;
	const bool bRead = bRLE ? TGALoader::DecodeRLERow( buf, packets, image.m_pBits, nPixels, p )
		: buf.Get( image.m_pBits, int( nPixels * p ) );
	if ( !bRead )
	{
		Log_Error( LOG_GENERAL, "ReadTGAImage: TGA pixel data of %d x %d pixels is cut short\n", h.m_nWidth,
			h.m_nHeight );
		return false;
	}
	// Expansion comes before the flip, which moves rows by the pixel size of the final format and
	// not by one-byte indices.
	if ( bMapped )
		ExpandTGAColorMap( image, h, palette );
	if ( !( h.m_nDescriptor & 0x20 ) )
		FlipImageVertically( image.m_pBits, image.m_pBits, image.m_nWidth, image.m_nHeight, format, 0 );
	return true;
}
