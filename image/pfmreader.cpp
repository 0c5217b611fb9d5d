// PFM: a three-line text header ("PF" or "Pf", the size, the scale whose sign-less integer
// part selects the byte order) and then 32-bit float samples, row after row.
#include "image/imagefilereaders.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "plin0/logging.h"

namespace
{

bool PeekByte( CUtlBuffer &buf, uint8_t &c )
{
	const uint8_t *p = static_cast<const uint8_t *>( buf.PeekGet( 1 ) );
	if ( !p )
		return false;
	c = *p;
	return true;
}

void SkipPastLineFeed( CUtlBuffer &buf )
{
	uint8_t c;
	while ( PeekByte( buf, c ) )
	{
		buf.SeekGet( CUtlBuffer::SEEK_CURRENT, 1 );
		if ( c == '\n' )
			return;
	}
}

// One row of nFloats samples into pDest, swapped to the machine's order when the buffer says so.
bool ReadFloats( CUtlBuffer &buf, float *pDest, int64_t nFloats )
{
	if ( !buf.Get( pDest, int( nFloats * 4 ) ) )
		return false;
	if ( buf.IsBigEndian() )
	{
		for ( int64_t i = 0; i < nFloats; ++i )
		{
			uint32_t u;
			memcpy( &u, &pDest[i], 4 );
			u = __builtin_bswap32( u );
			memcpy( &pDest[i], &u, 4 );
		}
	}
	return true;
}

float ReadFloat( CUtlBuffer &buf )
{
	float f = 0.0f;
	ReadFloats( buf, &f, 1 );
	return f;
}

// Bytes a pixel takes in the image a reader makes: the file's own format, or the one given.
int ImageBytesPerPixel( ImageFormat fileFormat, ImageFormat imageFormat )
{
	return GetImageFormatDesc( imageFormat == ImageFormat::UNKNOWN ? fileFormat : imageFormat )->m_nBytesPerPixel;
}

// Header, size limits and the bytes the samples need, before the image is touched. A reader
// that reads the file's own channels into the file's own format passes 0 floats per pixel
// and UNKNOWN.
bool ReadCheckedPFMHeader( const char *pszCaller, CUtlBuffer &buf, int &nWidth, int &nHeight, ImageFormat &format,
	int nFloatsPerPixelRead, ImageFormat imageFormat )
{
	if ( !ReadPFMHeader( buf, nWidth, nHeight, format ) )
	{
		Log_Error( LOG_GENERAL, "%s: not a PFM header\n", pszCaller );
		return false;
	}
	if ( !ImageFileSizeAllowed( nWidth, nHeight, ImageBytesPerPixel( format, imageFormat ) ) )
	{
		Log_Error( LOG_GENERAL, "%s: PFM size %d x %d is outside 1 .. %d\n", pszCaller, nWidth, nHeight,
			kMaxImageFileSide );
		return false;
	}
	if ( nFloatsPerPixelRead == 0 )
		nFloatsPerPixelRead = format == ImageFormat::RGB323232F ? 3 : 1;
	const int64_t nNeeded = int64_t( nWidth ) * nHeight * nFloatsPerPixelRead * 4;
	if ( nNeeded > buf.GetBytesRemaining() )
	{
		Log_Error( LOG_GENERAL, "%s: PFM of %d x %d needs %lld sample bytes, the file holds %d\n", pszCaller, nWidth,
			nHeight, (long long)nNeeded, buf.GetBytesRemaining() );
		return false;
	}
	return true;
}

} // namespace

bool IsPFMImage( CUtlBuffer &buf )
{
	const uint8_t *p = static_cast<const uint8_t *>( buf.PeekGet( 3 ) );
	return p && p[0] == 'P' && ( p[1] == 'F' || p[1] == 'f' ) && p[2] == '\n';
}

uint32_t ReadPFMDecimal( CUtlBuffer &buf )
{
	if ( !buf.IsValid() )
		return 0;
	// A number too long for an int stays at INT_MAX however many digits follow, so that no
	// run of digits wraps round to a small size.
	constexpr uint32_t kLimit = 0x7FFFFFFF;
	uint32_t n = 0;
	uint8_t c;
	while ( PeekByte( buf, c ) && c >= '0' && c <= '9' )
	{
		const uint64_t next = uint64_t( n ) * 10 + uint32_t( c - '0' );
		n = next > kLimit ? kLimit : uint32_t( next );
		buf.SeekGet( CUtlBuffer::SEEK_CURRENT, 1 );
	}
	return n;
}

bool ReadPFMHeader( CUtlBuffer &buf, int &nWidth, int &nHeight, ImageFormat &format )
{
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
	uint8_t magic[3];
	if ( !buf.Get( magic, 3 ) || magic[0] != 'P' || ( magic[1] != 'F' && magic[1] != 'f' ) || magic[2] != '\n' )
		return false;
	format = magic[1] == 'F' ? ImageFormat::RGB323232F : ImageFormat::R32F;
	// Over-long sizes read as INT_MAX and are refused by the callers' size check.
	nWidth = int( ReadPFMDecimal( buf ) );
	uint8_t c;
	while ( PeekByte( buf, c ) && ( c == '\t' || c == '\n' || c == ' ' ) )
		buf.SeekGet( CUtlBuffer::SEEK_CURRENT, 1 );
	nHeight = int( ReadPFMDecimal( buf ) );
	SkipPastLineFeed( buf );
	const int nScale = int( ReadPFMDecimal( buf ) );
	SkipPastLineFeed( buf );
	buf.SetBigEndian( nScale >= 1 );
	return buf.IsValid();
}

bool ReadPFMImage( CUtlBuffer &buf, PixelImage_t &image, bool bHeaderOnly )
{
	int nWidth = 0, nHeight = 0;
	ImageFormat format = ImageFormat::UNKNOWN;
	if ( bHeaderOnly )
	{
		if ( !ReadPFMHeader( buf, nWidth, nHeight, format ) ||
			 !ImageFileSizeAllowed( nWidth, nHeight, ImageBytesPerPixel( format, ImageFormat::UNKNOWN ) ) )
		{
			Log_Error( LOG_GENERAL, "ReadPFMImage: bad PFM header\n" );
			return false;
		}
		return image.SetBuffer( nWidth, nHeight, format, nullptr, false, 0 );
	}
	if ( !ReadCheckedPFMHeader( "ReadPFMImage", buf, nWidth, nHeight, format, 0, ImageFormat::UNKNOWN ) ||
		!image.Init( nWidth, nHeight, format, 0 ) )
		return false;
	const int nChannels = format == ImageFormat::RGB323232F ? 3 : 1;
	for ( int y = 0; y < nHeight; ++y )
	{
		float *pRow = reinterpret_cast<float *>( image.m_pBits + int64_t( y ) * image.m_nStride );
		if ( !ReadFloats( buf, pRow, int64_t( nWidth ) * nChannels ) )
		{
			Log_Error( LOG_GENERAL, "ReadPFMImage: PFM data ends in row %d\n", y );
			return false;
		}
	}
	return true;
}

bool ReadPFMImageAsRGBA32323232F( CUtlBuffer &buf, PixelImage_t &image, float flScale )
{
	int nWidth, nHeight;
	ImageFormat format;
	if ( !ReadCheckedPFMHeader( "ReadPFMImageAsRGBA32323232F", buf, nWidth, nHeight, format, 3,
			 ImageFormat::RGBA32323232F ) ||
		!image.Init( nWidth, nHeight, ImageFormat::RGBA32323232F, 0 ) )
		return false;
	for ( int y = nHeight - 1; y >= 0; --y )
	{
		float *pRow = reinterpret_cast<float *>( image.m_pBits + int64_t( y ) * image.m_nStride );
		for ( int x = 0; x < nWidth; ++x )
		{
			pRow[x * 4 + 0] = ReadFloat( buf ) * flScale;
			pRow[x * 4 + 1] = ReadFloat( buf ) * flScale;
			pRow[x * 4 + 2] = ReadFloat( buf ) * flScale;
			pRow[x * 4 + 3] = 1.0f;
		}
	}
	return buf.IsValid();
}

bool ReadPFMImageAsRGB323232F( CUtlBuffer &buf, PixelImage_t &image, float flScale )
{
	int nWidth, nHeight;
	ImageFormat format;
	if ( !ReadCheckedPFMHeader( "ReadPFMImageAsRGB323232F", buf, nWidth, nHeight, format, 3, ImageFormat::RGB323232F ) ||
		!image.Init( nWidth, nHeight, ImageFormat::RGB323232F, 0 ) )
		return false;
	for ( int y = nHeight - 1; y >= 0; --y )
	{
		float *pRow = reinterpret_cast<float *>( image.m_pBits + int64_t( y ) * image.m_nStride );
		if ( !ReadFloats( buf, pRow, int64_t( nWidth ) * 3 ) )
			return false;
		for ( int64_t i = 0; i < int64_t( nWidth ) * 3; ++i )
			pRow[i] *= flScale;
	}
	return true;
}

bool ReadPFMDisplacementImage( CUtlBuffer &buf, PixelImage_t &image, float flScale )
{
	int nWidth, nHeight;
	ImageFormat format;
	if ( !ReadCheckedPFMHeader( "ReadPFMDisplacementImage", buf, nWidth, nHeight, format, 3, ImageFormat::R32F ) ||
		!image.Init( nWidth, nHeight, ImageFormat::R32F, 0 ) )
		return false;
	float flMin = FLT_MAX, flMax = -FLT_MAX;
	for ( int y = nHeight - 1; y >= 0; --y )
	{
		float *pRow = reinterpret_cast<float *>( image.m_pBits + int64_t( y ) * image.m_nStride );
		for ( int x = 0; x < nWidth; ++x )
		{
			const float f = ReadFloat( buf ) * flScale;
			buf.SeekGet( CUtlBuffer::SEEK_CURRENT, 8 );
			pRow[x] = f;
			flMin = f < flMin ? f : flMin;
			flMax = f > flMax ? f : flMax;
		}
		if ( !buf.IsValid() )
			return false;
	}
	char text[80];
	snprintf( text, sizeof( text ), "Displacement Range: (%g, %g)\n", double( flMin ), double( flMax ) );
	printf( "%s", text );
	return true;
}
