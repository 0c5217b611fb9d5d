// The float bitmap's outside forms: packed pixel buffers, DXT blocks, pixel images, and PFM,
// TGA, PSD and EXR files read and written through the host's file system.
#include "image/floatbitmap.h"

#include <stb/stb_dxt.h>
#include <tinyexr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/halffloat.h"
#include "image/imagefilelimits.h"
#include "image/imagefilereaders.h"
#include "image/pixelchannels.h"
#include "image/psdreader.h"
#include "image/tgaloader.h"
#include "plin0/kmath.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/ifilesystem.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"

namespace
{

// ---- value conversions ----

float FromUnorm8( uint8_t b ) { return float( b ) / 255.0f; }
// Maps the signed byte's 256 steps evenly onto -1..1: -128 becomes 0 and gives -1, 127 becomes 255
// and gives about 1. There is no exact zero, as byte 0 becomes 128 and gives about 0.0039.
float FromSnorm8( uint8_t b ) { return float( int( int8_t( b ) ) + 128 ) * 0.007843138f - 1.0f; }
float FromUnorm16( uint16_t w ) { return float( w ) / 65535.0f; }

// unorm8: above 1 gives 255, below 0 (or NaN) 0, else trunc(v x 255 + 0.5).
using PixelChannel::UnitToByte;
inline uint8_t ToUnorm8( float v ) { return UnitToByte( v ); }

// Inverse of FromSnorm8, truncating instead of rounding: -1 gives 0 and byte -128, 0 gives 127.5,
// cut to 127, and byte -1, while 1 gives 255 and byte 127.
uint8_t ToSnorm8( float v )
{
	const double t = std::trunc( ( double( v ) + 1.0 ) * 127.5 );
	// Tested before the cast to int, because converting a huge or infinite double to int is
	// undefined.
	if ( t >= 256.0 )
		return uint8_t( int8_t( 127 ) );
	const int n = t > 0.0 ? int( t ) : 0;   // NaN gives 0
	return uint8_t( int8_t( n - 128 ) );
}

// Rounds to the nearest of 65536 steps: 0.5 gives 32767.5 + 0.5 = 32768. The sum is done in double
// so that the half step is not lost to float precision near the top of the range.
uint16_t ToUnorm16( float v )
{
	const double t = std::trunc( double( v ) * 65535.0 + 0.5 );
	if ( t >= 65536.0 )
		return 65535;
	// Written as a negated comparison so that NaN, which fails every ordered comparison, lands
	// here with the negative values and gives 0.
	if ( !( t >= 0.0 ) )
		return 0;
	return uint16_t( t );
}

// The 1023 rule of the grey formats: trunc(v x 1023 + 0.5) in 0..1023, then >> 2.
uint8_t Unorm10To8( double v )
{
	// For 0.5 this is 512, and 512 >> 2 is 128. The result can differ from ToUnorm8: 0.998 gives
	// 1021 here and so 255, while rounding straight to eight bits gives 254.
	const double t = std::trunc( v * 1023.0 + 0.5 );
	const int n = t >= 1023.0 ? 1023 : ( t > 0.0 ? int( t ) : 0 );
	return uint8_t( n >> 2 );
}

// The weights add up to 1, so white stays at 255. Pure red gives 0.299 x 1023 + 0.5, cut to 306,
// and 306 >> 2 = 76.
uint8_t Luminance( const float *p )
{
	return Unorm10To8( 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] );
}

// Goes through memcpy because a pixel inside a byte buffer need not be aligned for its type. The
// bytes are taken in the host's order; the same holds for the three helpers below.
uint16_t Load16( const uint8_t *p )
{
	uint16_t v;
	memcpy( &v, p, 2 );
	return v;
}
void Store16( uint8_t *p, uint16_t v ) { memcpy( p, &v, 2 ); }
float LoadF( const uint8_t *p )
{
	float v;
	memcpy( &v, p, 4 );
	return v;
}
void StoreF( uint8_t *p, float v ) { memcpy( p, &v, 4 ); }

// ---- buffer formats ----

// Unpacks one pixel into out[0..3]; answers the channels it sets (the others keep theirs).
typedef uint32_t ( *UnpackFunc_t )( const uint8_t *p, float *out );
// Packs one pixel of in[0..3].
typedef void ( *PackFunc_t )( const float *in, uint8_t *p );

// The result is a bit mask with bit c standing for channel c, so 15 means that red, green, blue
// and alpha were all set. Formats without a stored alpha set it to 1 and still answer 15.
uint32_t UnpackRGBA8888( const uint8_t *p, float *o ) { for ( int c = 0; c < 4; ++c ) o[c] = FromUnorm8( p[c] ); return 15; }
uint32_t UnpackABGR8888( const uint8_t *p, float *o ) { for ( int c = 0; c < 4; ++c ) o[c] = FromUnorm8( p[3 - c] ); return 15; }
uint32_t UnpackRGB888( const uint8_t *p, float *o ) { for ( int c = 0; c < 3; ++c ) o[c] = FromUnorm8( p[c] ); o[3] = 1.0f; return 15; }
uint32_t UnpackBGR888( const uint8_t *p, float *o ) { for ( int c = 0; c < 3; ++c ) o[c] = FromUnorm8( p[2 - c] ); o[3] = 1.0f; return 15; }
uint32_t UnpackI8( const uint8_t *p, float *o ) { o[0] = o[1] = o[2] = FromUnorm8( p[0] ); o[3] = 1.0f; return 15; }
uint32_t UnpackIA88( const uint8_t *p, float *o ) { o[0] = o[1] = o[2] = FromUnorm8( p[0] ); o[3] = FromUnorm8( p[1] ); return 15; }
uint32_t UnpackARGB8888( const uint8_t *p, float *o ) { for ( int c = 0; c < 3; ++c ) o[c] = FromUnorm8( p[c + 1] ); o[3] = FromUnorm8( p[0] ); return 15; }
uint32_t UnpackBGRA8888( const uint8_t *p, float *o ) { for ( int c = 0; c < 3; ++c ) o[c] = FromUnorm8( p[2 - c] ); o[3] = FromUnorm8( p[3] ); return 15; }
uint32_t UnpackBGRX8888( const uint8_t *p, float *o ) { for ( int c = 0; c < 3; ++c ) o[c] = FromUnorm8( p[2 - c] ); o[3] = 1.0f; return 15; }
uint32_t UnpackUV88( const uint8_t *p, float *o ) { o[0] = FromSnorm8( p[0] ); o[1] = FromSnorm8( p[1] ); o[2] = 0.0f; o[3] = 1.0f; return 15; }
uint32_t UnpackUVWQ8888( const uint8_t *p, float *o ) { for ( int c = 0; c < 4; ++c ) o[c] = FromSnorm8( p[c] ); return 15; }
uint32_t UnpackRGBA16161616F( const uint8_t *p, float *o ) { for ( int c = 0; c < 4; ++c ) o[c] = HalfToFloat( Load16( p + 2 * c ) ); return 15; }
uint32_t UnpackRGBA16161616( const uint8_t *p, float *o ) { for ( int c = 0; c < 4; ++c ) o[c] = FromUnorm16( Load16( p + 2 * c ) ); return 15; }
// The first two bytes are signed and map to -1..1, the third is unsigned and maps to 0..1. The
// fourth byte is not read, and alpha becomes 1.
uint32_t UnpackUVLX8888( const uint8_t *p, float *o )
{
	for ( int c = 0; c < 2; ++c )
		o[c] = 2.0f * float( int( int8_t( p[c] ) ) + 128 ) * 0.003921569f - 1.0f;
	o[2] = float( p[2] ) * 0.003921569f;
	o[3] = 1.0f;
	return 15;
}
// Answers 1, red alone, and leaves o[1] to o[3] unwritten; LoadFromBuffer relies on the mask so as
// not to read them.
uint32_t UnpackR32F( const uint8_t *p, float *o ) { o[0] = LoadF( p ); return 1; }
uint32_t UnpackRGB323232F( const uint8_t *p, float *o ) { for ( int c = 0; c < 3; ++c ) o[c] = LoadF( p + 4 * c ); o[3] = 1.0f; return 15; }
uint32_t UnpackRGBA32323232F( const uint8_t *p, float *o ) { for ( int c = 0; c < 4; ++c ) o[c] = LoadF( p + 4 * c ); return 15; }
uint32_t UnpackRG1616( const uint8_t *p, float *o ) { o[0] = o[1] = o[2] = FromUnorm16( Load16( p ) ); o[3] = FromUnorm16( Load16( p + 2 ) ); return 15; }
uint32_t UnpackR16( const uint8_t *p, float *o ) { o[0] = o[1] = o[2] = FromUnorm16( Load16( p ) ); o[3] = 1.0f; return 15; }

// A null answer means the format cannot be loaded. This list is shorter than PackerOf's: RG1616F,
// RG3232F, RGBX8888 and R16F can be written but not read back.
UnpackFunc_t UnpackerOf( ImageFormat format )
{
	switch ( format )
	{
	case ImageFormat::RGBA8888: return UnpackRGBA8888;
	case ImageFormat::ABGR8888: return UnpackABGR8888;
	case ImageFormat::RGB888: return UnpackRGB888;
	case ImageFormat::BGR888: return UnpackBGR888;
	case ImageFormat::I8: return UnpackI8;
	case ImageFormat::IA88: return UnpackIA88;
	case ImageFormat::ARGB8888: return UnpackARGB8888;
	case ImageFormat::BGRA8888: return UnpackBGRA8888;
	case ImageFormat::BGRX8888: return UnpackBGRX8888;
	case ImageFormat::UV88: return UnpackUV88;
	case ImageFormat::UVWQ8888: return UnpackUVWQ8888;
	case ImageFormat::RGBA16161616F: return UnpackRGBA16161616F;
	case ImageFormat::RGBA16161616: return UnpackRGBA16161616;
	case ImageFormat::UVLX8888: return UnpackUVLX8888;
	case ImageFormat::R32F: return UnpackR32F;
	case ImageFormat::RGB323232F: return UnpackRGB323232F;
	case ImageFormat::RGBA32323232F: return UnpackRGBA32323232F;
	case ImageFormat::RG1616: return UnpackRG1616;
	case ImageFormat::R16: return UnpackR16;
	default: return nullptr;
	}
}

void PackRGBA8888( const float *i, uint8_t *p ) { for ( int c = 0; c < 4; ++c ) p[c] = ToUnorm8( i[c] ); }
void PackABGR8888( const float *i, uint8_t *p ) { for ( int c = 0; c < 4; ++c ) p[c] = ToUnorm8( i[3 - c] ); }
void PackRGB888( const float *i, uint8_t *p ) { for ( int c = 0; c < 3; ++c ) p[c] = ToUnorm8( i[c] ); }
void PackBGR888( const float *i, uint8_t *p ) { for ( int c = 0; c < 3; ++c ) p[c] = ToUnorm8( i[2 - c] ); }
// Grey formats fold the three colours into one byte by Luminance, so packing a coloured pixel
// loses its hue; unpacking then puts the same grey in all three channels.
void PackI8( const float *i, uint8_t *p ) { p[0] = Luminance( i ); }
void PackIA88( const float *i, uint8_t *p ) { p[0] = Luminance( i ); p[1] = Unorm10To8( i[3] ); }
void PackARGB8888( const float *i, uint8_t *p ) { p[0] = ToUnorm8( i[3] ); for ( int c = 0; c < 3; ++c ) p[c + 1] = ToUnorm8( i[c] ); }
void PackBGRA8888( const float *i, uint8_t *p ) { for ( int c = 0; c < 3; ++c ) p[c] = ToUnorm8( i[2 - c] ); p[3] = ToUnorm8( i[3] ); }
// Writes three of the pixel's four bytes; the fourth keeps what the buffer held. PackRGBX8888, by
// contrast, writes a 0 there.
void PackBGRX8888( const float *i, uint8_t *p ) { for ( int c = 0; c < 3; ++c ) p[c] = ToUnorm8( i[2 - c] ); }
void PackUV88( const float *i, uint8_t *p ) { p[0] = ToSnorm8( i[0] ); p[1] = ToSnorm8( i[1] ); }
void PackUVWQ8888( const float *i, uint8_t *p ) { for ( int c = 0; c < 4; ++c ) p[c] = ToSnorm8( i[c] ); }
void PackRGBA16161616F( const float *i, uint8_t *p ) { for ( int c = 0; c < 4; ++c ) Store16( p + 2 * c, FloatToHalf( i[c] ) ); }
void PackRGBA16161616( const float *i, uint8_t *p ) { for ( int c = 0; c < 4; ++c ) Store16( p + 2 * c, ToUnorm16( i[c] ) ); }
void PackUVLX8888( const float *i, uint8_t *p )
{
	p[0] = ToSnorm8( i[0] );
	p[1] = ToSnorm8( i[1] );
	// Truncates without the half step that ToUnorm8 adds: 0.5 gives 127.5 and so 127, where
	// ToUnorm8 gives 128. NaN and negative values fall through to 0.
	const double t = std::trunc( double( i[2] ) * 255.0 );
	p[2] = t >= 256.0 ? 255 : ( t > 0.0 ? uint8_t( t ) : 0 );
	p[3] = 255;
}
void PackR32F( const float *i, uint8_t *p ) { StoreF( p, i[0] ); }
void PackRGB323232F( const float *i, uint8_t *p ) { for ( int c = 0; c < 3; ++c ) StoreF( p + 4 * c, i[c] ); }
void PackRGBA32323232F( const float *i, uint8_t *p ) { for ( int c = 0; c < 4; ++c ) StoreF( p + 4 * c, i[c] ); }
void PackRG1616F( const float *i, uint8_t *p ) { Store16( p, FloatToHalf( i[0] ) ); Store16( p + 2, FloatToHalf( i[1] ) ); }
void PackRG3232F( const float *i, uint8_t *p ) { StoreF( p, i[0] ); StoreF( p + 4, i[1] ); }
void PackRGBX8888( const float *i, uint8_t *p ) { for ( int c = 0; c < 3; ++c ) p[c] = ToUnorm8( i[c] ); p[3] = 0; }
void PackR16F( const float *i, uint8_t *p ) { Store16( p, FloatToHalf( i[0] ) ); }
void PackRG1616( const float *i, uint8_t *p ) { Store16( p, ToUnorm16( i[0] ) ); Store16( p + 2, ToUnorm16( i[1] ) ); }
void PackR16( const float *i, uint8_t *p ) { Store16( p, ToUnorm16( i[0] ) ); }

// Block-compressed formats have no entry, since one pixel cannot be packed alone; WriteToBuffer
// sends them to CompressDXT before it asks here.
PackFunc_t PackerOf( ImageFormat format )
{
	switch ( format )
	{
	case ImageFormat::RGBA8888: return PackRGBA8888;
	case ImageFormat::ABGR8888: return PackABGR8888;
	case ImageFormat::RGB888: return PackRGB888;
	case ImageFormat::BGR888: return PackBGR888;
	case ImageFormat::I8: return PackI8;
	case ImageFormat::IA88: return PackIA88;
	case ImageFormat::ARGB8888: return PackARGB8888;
	case ImageFormat::BGRA8888: return PackBGRA8888;
	case ImageFormat::BGRX8888: return PackBGRX8888;
	case ImageFormat::UV88: return PackUV88;
	case ImageFormat::UVWQ8888: return PackUVWQ8888;
	case ImageFormat::RGBA16161616F: return PackRGBA16161616F;
	case ImageFormat::RGBA16161616: return PackRGBA16161616;
	case ImageFormat::UVLX8888: return PackUVLX8888;
	case ImageFormat::R32F: return PackR32F;
	case ImageFormat::RGB323232F: return PackRGB323232F;
	case ImageFormat::RGBA32323232F: return PackRGBA32323232F;
	case ImageFormat::RG1616F: return PackRG1616F;
	case ImageFormat::RG3232F: return PackRG3232F;
	case ImageFormat::RGBX8888: return PackRGBX8888;
	case ImageFormat::R16F: return PackR16F;
	case ImageFormat::RG1616: return PackRG1616;
	case ImageFormat::R16: return PackR16;
	default: return nullptr;
	}
}

// Covers more formats than CompressDXT can produce, so that DXT3 and the two variants get its
// specific warning and not the general one about an unsupported colour format.
bool IsDXTFormat( ImageFormat format )
{
	return format == ImageFormat::DXT1 || format == ImageFormat::DXT3 || format == ImageFormat::DXT5 ||
		format == ImageFormat::DXT1_ONEBITALPHA || format == ImageFormat::DXT5_NM;
}

// 1048576 as "1,048,576".
std::string GroupedDecimal( int64_t n )
{
	// The sign is set aside and put back at the end, so the grouping counts digits only: -123456
	// becomes "-123,456" and not "-,123,456".
	std::string digits = std::to_string( n < 0 ? -n : n );
	std::string out;
	for ( size_t i = 0; i < digits.size(); ++i )
	{
		// A comma goes in wherever the digits still to come are a multiple of three. With the
		// seven digits of 1048576 that is at i = 1 (six left) and i = 4 (three left).
		if ( i != 0 && ( digits.size() - i ) % 3 == 0 )
			out += ',';
		out += digits[i];
	}
	return n < 0 ? "-" + out : out;
}

// ---- files ----

IFileSystem *FileSystem()
{
	if ( !g_pFullFileSystem )
		Warning( "floatbitmap: no file system\n" );
	return g_pFullFileSystem;
}

// Writes every byte of the blocks to a new file; false when it cannot be opened or a write
// comes up short (the file system then keeps the previous file).
bool WriteWholeFile( const char *pFileName, std::initializer_list<std::pair<const void *, int64_t>> blocks )
{
	IFileSystem *pFS = FileSystem();
	if ( !pFS )
		return false;
	FileHandle_t f = pFS->Open( pFileName, "wb" );
	if ( !f )
		return false;
	bool bOk = true;
	for ( const auto &block : blocks )
	{
		const uint8_t *p = static_cast<const uint8_t *>( block.first );
		// Once a write has come up short, bOk stops this loop and keeps the later blocks from
		// being written, yet control still reaches the Close below. A block of zero bytes writes
		// nothing and counts as success.
		for ( int64_t nLeft = block.second; bOk && nLeft > 0; )
		{
			// Write takes its length as an int, so large blocks go out in pieces of at most 1 GiB;
			// a block of 2.5 GiB takes three writes.
			const int nChunk = int( std::min<int64_t>( nLeft, 1 << 30 ) );
			bOk = pFS->Write( p, nChunk, f ) == nChunk;
			p += nChunk;
			nLeft -= nChunk;
		}
	}
	pFS->Close( f );
	if ( !bOk )
		Warning( "floatbitmap: writing %s failed\n", pFileName );
	return bOk;
}

// The gamma types the bitmap can convert from; any other warns for the caller.
bool GammaKnown( GammaType_t gamma, const char *pszCaller )
{
	// The cast turns a negative value into a very large one, so this single comparison rejects
	// values below the range as well as above it.
	if ( unsigned( gamma ) <= GAMMA_2_5 )
		return true;
	Warning( "%s: Unknown gamma type %d, skipping!\n", pszCaller, int( gamma ) );
	return false;
}

bool ReadWholeFile( const char *pFileName, CUtlBuffer &buf )
{
	IFileSystem *pFS = FileSystem();
	return pFS && pFS->ReadFile( pFileName, nullptr, buf );
}

} // namespace

// ---------------------------------------------------------------------------
// Pixel buffers

void FloatBitMap_t::LoadFromBuffer( const void *pBuffer, int nSize, ImageFormat format, GammaType_t gamma )
{
	// An empty request is ignored without a warning. The method returns nothing, so callers that
	// must report failure, such as LoadFromPSDFile and LoadFromTGAFile, check the gamma type
	// themselves beforehand.
	if ( !pBuffer || nSize == 0 )
		return;
	if ( !GammaKnown( gamma, "FloatBitMap_t::LoadFromBuffer" ) )
		return;
	// The bitmap must already have its dimensions from Init: the buffer is measured against them
	// and has to match exactly, since the loop below walks the pointer with no further bounds
	// check.
	if ( nSize != GetImageMemorySize( m_nCols, m_nRows, m_nSlices, 1, format ) )
	{
		Warning( "FloatBitMap_t::LoadFromBuffer: Received improper buffer size, skipping!\n" );
		return;
	}
	const UnpackFunc_t pfnUnpack = UnpackerOf( format );
	if ( !pfnUnpack )
	{
		Warning( "FloatBitMap_t::LoadFromBuffer: Unsupported color format, skipping!\n" );
		return;
	}
	const uint8_t *p = static_cast<const uint8_t *>( pBuffer );
	const int nBytes = GetImageFormatDesc( format )->m_nBytesPerPixel;
	const uint32_t nMask = ChannelMask();
	// With this pairing each colour byte is turned into linear light by table lookup while
	// unpacking, so the conversion at the end must be skipped. Alpha is only scaled, never
	// gamma-corrected.
	const bool bSRGBTable = format == ImageFormat::RGBA8888 && gamma == GAMMA_SRGB;
	// For RGBA8888 rows whose width is a multiple of four, bytes are multiplied by a rounded 1/255
	// instead of divided by 255. The two ways can differ in the last bit, so merging them may
	// change results slightly.
	const bool bQuads = format == ImageFormat::RGBA8888 && m_nCols >= 4 && m_nCols % 4 == 0;
	for ( int z = 0; z < m_nSlices; ++z )
		for ( int y = 0; y < m_nRows; ++y )
			for ( int x = 0; x < m_nCols; ++x, p += nBytes )
			{
				float v[4];
				uint32_t nSet;
				if ( bSRGBTable )
				{
					for ( int c = 0; c < 3; ++c )
						v[c] = g_Mathlib_GammaToLinearByteTable[p[c]];
					v[3] = float( p[3] ) * 0.003921569f;
					nSet = 15;
				}
				else if ( bQuads )
				{
					for ( int c = 0; c < 4; ++c )
						v[c] = float( p[c] ) * 0.003921569f;
					nSet = 15;
				}
				else
					nSet = pfnUnpack( p, v );
				// A channel is stored only if the format supplied it and the bitmap has it. R32F
				// loaded into an RGBA bitmap gives 1 & 15 = 1: red is written, the other channels
				// keep their values, and the unset entries of v are not read.
				for ( int c = 0; c < 4; ++c )
					if ( nSet & nMask & ( 1u << c ) )
						Pixel( x, y, z, c ) = v[c];
			}
	// The 32-bit float formats are taken as linear whatever gamma the caller names, and the table
	// path has already converted its colours; going on would apply the curve a second time. Half
	// floats do go through the conversion.
	if ( format == ImageFormat::R32F || format == ImageFormat::RGB323232F || format == ImageFormat::RGBA32323232F || bSRGBTable )
		return;
	ConvertGammaToLinear( gamma );
}

// Stores the channel values as they are, with no gamma applied, so what LoadFromBuffer made linear
// is written out linear. The size must match the whole bitmap, all slices included, exactly.
bool FloatBitMap_t::WriteToBuffer( void *pBuffer, int nSize, ImageFormat format ) const
{
	if ( !pBuffer || nSize == 0 )
		return false;
	const int nExpected = GetImageMemorySize( m_nCols, m_nRows, m_nSlices, 1, format );
	if ( nSize != nExpected )
	{
		Warning( "FloatBitMap_t::WriteToBuffer: Received improper buffer size %s (expecting %s), skipping!\n",
			GroupedDecimal( nSize ).c_str(), GroupedDecimal( nExpected ).c_str() );
		return false;
	}
	// Comes before the packer lookup because PackerOf answers null for these formats, which would
	// end in the unsupported-format warning.
	if ( IsDXTFormat( format ) )
		return CompressDXT( pBuffer, nSize, format );
	const PackFunc_t pfnPack = PackerOf( format );
	if ( !pfnPack )
	{
		Warning( "floatbitmap(823): Unsupported color format \"%s\", skipping!\n", GetImageFormatDesc( format )->m_pName );
		return false;
	}
	uint8_t *p = static_cast<uint8_t *>( pBuffer );
	const int nBytes = GetImageFormatDesc( format )->m_nBytesPerPixel;
	for ( int z = 0; z < m_nSlices; ++z )
		for ( int y = 0; y < m_nRows; ++y )
			for ( int x = 0; x < m_nCols; ++x, p += nBytes )
			{
				// All four channels are read whatever the bitmap's mask is; the packer then uses
				// the ones its format needs.
				const float v[4] = { Pixel( x, y, z, 0 ), Pixel( x, y, z, 1 ), Pixel( x, y, z, 2 ), Pixel( x, y, z, 3 ) };
				pfnPack( v, p );
			}
	return true;
}

// The channel arguments name the source for each output byte in turn: 2, 1, 0, 3 puts blue first
// and alpha last. pDest must have room for columns x rows x slices x 4 bytes; nothing here checks
// it.
void FloatBitMap_t::PackToBytes( uint8_t *pDest, int nChannel0, int nChannel1, int nChannel2, int nChannel3 ) const
{
	const int order[4] = { nChannel0, nChannel1, nChannel2, nChannel3 };
	for ( int z = 0; z < m_nSlices; ++z )
		for ( int y = 0; y < m_nRows; ++y )
			for ( int x = 0; x < m_nCols; ++x, pDest += 4 )
				for ( int i = 0; i < 4; ++i )
					pDest[i] = ToUnorm8( Pixel( x, y, z, order[i] ) );
}

void FloatBitMap_t::WriteRGBA8888( uint8_t *pDest ) const
{
	PackToBytes( pDest, 0, 1, 2, 3 );
}

void FloatBitMap_t::WriteBGRA8888( uint8_t *pDest ) const
{
	PackToBytes( pDest, 2, 1, 0, 3 );
}

// Compresses from an 8-bit RGBA copy, so values outside 0..1 are clamped first. Unlike
// WriteToBuffer it accepts a buffer larger than needed and fills only the front of it.
bool FloatBitMap_t::CompressDXT( void *pDest, int nSize, ImageFormat format ) const
{
	if ( format != ImageFormat::DXT1 && format != ImageFormat::DXT5 )
	{
		Warning( "Only DXT1/DXT5 online texture compression supported.\n" );
		return false;
	}
	const int nExpected = GetImageMemorySize( m_nCols, m_nRows, m_nSlices, 1, format );
	if ( !pDest || nExpected == 0 || nSize < nExpected )
	{
		Warning( "FloatBitMap_t::CompressDXT: Received improper buffer size %s (expecting %s), skipping!\n",
			GroupedDecimal( nSize ).c_str(), GroupedDecimal( nExpected ).c_str() );
		return false;
	}
	const int w = m_nCols, h = m_nRows;
	std::vector<uint8_t> rgba( size_t( w ) * h * m_nSlices * 4 );
	WriteRGBA8888( rgba.data() );
	const bool bAlpha = format == ImageFormat::DXT5;
	// Each 4x4 block takes 8 bytes in DXT1 and 16 in DXT5, where the extra 8 hold alpha. A 6x5
	// slice rounds up to 2x2 blocks, so 32 or 64 bytes.
	const int nBlockBytes = bAlpha ? 16 : 8;
	uint8_t *pOut = static_cast<uint8_t *>( pDest );
	for ( int z = 0; z < m_nSlices; ++z )
	{
		const uint8_t *pSlice = rgba.data() + size_t( z ) * w * h * 4;
		for ( int y0 = 0; y0 < h; y0 += 4 )
			for ( int x0 = 0; x0 < w; x0 += 4 )
			{
				// Partial blocks repeat the last row and column of the image.
				uint8_t block[64];
				for ( int j = 0; j < 4; ++j )
					for ( int i = 0; i < 4; ++i )
					{
						// Clamping keeps the reads inside the slice: with w = 6, the block at x0 =
						// 4 takes columns 4, 5, 5, 5.
						const int x = std::min( x0 + i, w - 1 ), y = std::min( y0 + j, h - 1 );
						memcpy( block + 4 * ( 4 * j + i ), pSlice + ( size_t( y ) * w + x ) * 4, 4 );
					}
				// The compressor takes sixteen RGBA pixels, row by row, which is the layout of
				// block. Without the alpha flag it writes only the colour half, which is the whole
				// of a DXT1 block.
				stb_compress_dxt_block( pOut, block, bAlpha ? 1 : 0, STB_DXT_NORMAL );
				pOut += nBlockBytes;
			}
	}
	return true;
}

bool FloatBitMap_t::WriteToPixelImage( PixelImage_t *pImage, ImageFormat format ) const
{
	if ( !pImage->Init( m_nCols, m_nRows, format ) )
		return false;
	// The size given is for a single slice, while WriteToBuffer measures against m_nSlices, so a
	// bitmap with more slices is refused there and this returns false.
	return WriteToBuffer( pImage->m_pBits, GetImageMemorySize( m_nCols, m_nRows, 1, 1, format ), format );
}

// ---------------------------------------------------------------------------
// PFM

bool FloatBitMap_t::LoadFromPFM( const char *pFileName )
{
	CUtlBuffer buf;
	if ( !ReadWholeFile( pFileName, buf ) )
		return false;
	PixelImage_t image;
	const bool bOk = ReadPFMImage( buf, image, false );
	if ( bOk )
	{
		const bool bRGB = image.m_ImageFormat == ImageFormat::RGB323232F;
		const int w = image.m_nWidth, h = image.m_nHeight;
		// Init runs only once the file has been read, so an unreadable file leaves the bitmap as
		// it was. A one-channel file yields a bitmap with red alone.
		Init( w, h, 1, bRGB ? FBM_ATTR_RGB_MASK : FBM_ATTR_RED_MASK );
		for ( int y = 0; y < h; ++y )
		{
			// Each row is found from the stride and not by running on from the previous one, so
			// padding at the end of a row is skipped.
			const float *pRow = reinterpret_cast<const float *>( image.m_pBits + int64_t( y ) * image.m_nStride );
			for ( int x = 0; x < w; ++x )
				for ( int c = 0; c < ( bRGB ? 3 : 1 ); ++c )
					Pixel( x, y, 0, c ) = *pRow++;
		}
	}
	else
		Warning( "FloatBitMap_t::LoadFromPFM: %s is not a readable PFM file\n", pFileName );
	image.Clear();
	return bOk;
}

bool FloatBitMap_t::WriteToPFM( const char *pFileName ) const
{
	const uint32_t nMask = m_nPerElementMask;
	// True only when red is the sole per-pixel channel. A bitmap with red and green, for instance,
	// is written with three channels; alpha is not written in either case.
	const bool bOneChannel = !( nMask & ( FBM_ATTR_BLUE_MASK | FBM_ATTR_ALPHA_MASK ) ) &&
		( nMask & ( FBM_ATTR_RED_MASK | FBM_ATTR_GREEN_MASK ) ) == FBM_ATTR_RED_MASK;
	const int nChannels = bOneChannel ? 1 : 3;
	char header[64];
	// "Pf" marks a one-channel file and "PF" a three-channel one. The negative scale tells readers
	// that the floats are little-endian, which fits the raw memory written below only on a
	// little-endian host.
	const int nHeader = K_snprintf( header, sizeof( header ), bOneChannel ? "Pf\n%d %d\n-1.000000\n" : "PF\n%d %d\n-1.000000\n", m_nCols, m_nRows );
	std::vector<float> pixels;
	pixels.reserve( size_t( m_nCols ) * m_nRows * nChannels );
	// Only slice 0 goes into the file; a bitmap with no slices writes a header and no pixels.
	for ( int y = 0; y < m_nRows && m_nSlices > 0; ++y )
		for ( int x = 0; x < m_nCols; ++x )
			for ( int c = 0; c < nChannels; ++c )
				pixels.push_back( Pixel( x, y, 0, c ) );
	return WriteWholeFile( pFileName, { { header, nHeader }, { pixels.data(), int64_t( pixels.size() * sizeof( float ) ) } } );
}

// ---------------------------------------------------------------------------
// TGA

bool FloatBitMap_t::WriteTGAFile( const char *pFileName ) const
{
	const bool bAlpha = HasPerPixelChannel( FBM_ATTR_ALPHA );
	// The header keeps width and height in 16 bits each, so anything above 65535 would be cut off
	// without notice.
	if ( m_nCols > 0xFFFF || m_nRows > 0xFFFF )
	{
		Warning( "FloatBitMap_t::WriteTGAFile: %dx%d does not fit a TGA header, %s not written\n", m_nCols, m_nRows, pFileName );
		return false;
	}
	uint8_t header[18] = {};
	// Type 2 is uncompressed true colour. The sizes below are stored low byte first: a width of
	// 300 is 0x012C, so byte 12 gets 0x2C and byte 13 gets 1.
	header[2] = 2;
	header[12] = uint8_t( m_nCols );
	header[13] = uint8_t( m_nCols >> 8 );
	header[14] = uint8_t( m_nRows );
	header[15] = uint8_t( m_nRows >> 8 );
	header[16] = bAlpha ? 32 : 24;
	// This bit puts the origin at the top left, matching the rows, which are written from y = 0
	// down. Without it readers would show the picture upside down.
	header[17] = 0x20;
	const size_t nPixels = m_nSlices > 0 ? size_t( m_nCols ) * m_nRows : 0;
	std::vector<uint8_t> bytes;
	if ( bAlpha )
	{
		// PackToBytes writes every slice, so the buffer must hold them all at first. Slice 0 comes
		// first in it, and shrinking the buffer afterwards leaves just that slice for the file.
		bytes.resize( nPixels * m_nSlices * 4 );
		PackToBytes( bytes.data(), 2, 1, 0, 3 );
		bytes.resize( nPixels * 4 );
	}
	else
	{
		bytes.reserve( nPixels * 3 );
		// TGA stores colours as blue, green, red, hence the channel loop that counts down.
		for ( int y = 0; y < m_nRows && m_nSlices > 0; ++y )
			for ( int x = 0; x < m_nCols; ++x )
				for ( int c = 2; c >= 0; --c )
					bytes.push_back( ToUnorm8( Pixel( x, y, 0, c ) ) );
	}
	return WriteWholeFile( pFileName, { { header, 18 }, { bytes.data(), int64_t( bytes.size() ) } } );
}

// ---------------------------------------------------------------------------
// EXR

bool FloatBitMap_t::LoadFromEXR( const char *pFileName )
{
	CUtlBuffer buf;
	if ( !ReadWholeFile( pFileName, buf ) )
	{
		Warning( "Unable to read file %s\n", pFileName );
		return false;
	}
	const unsigned char *pData = static_cast<const unsigned char *>( buf.Base() );
	const size_t nSize = size_t( buf.TellPut() );
	EXRVersion version;
	EXRHeader header;
	EXRImage image;
	// Both structures are initialised before the first check that can fail, because fail() frees
	// the header on every path.
	InitEXRHeader( &header );
	InitEXRImage( &image );
	const char *pErr = nullptr;
	// Kept apart from pErr because the two are owned differently: pErr is allocated by the library
	// and must go back to it, while pOwnErr points at a literal that must not be freed.
	const char *pOwnErr = nullptr;
	int nChannel[4] = { -1, -1, -1, -1 };
	bool bImage = false;
	// A failed header parse may leave parts of the header allocated: the header (zeroed at the
	// start) is freed either way. A failed image load frees what it made itself.
	auto fail = [&]() {
		// Set only after a successful decode, since a failed one has already released its own
		// planes.
		if ( bImage )
			FreeEXRImage( &image );
		FreeEXRHeader( &header );
		const char *pText = pErr ? pErr : pOwnErr;
		if ( pText )
			Warning( "ERROR! LoadFromEXR( %s ) failed! Error message: %s\n", pFileName, pText );
		else
			Warning( "ERROR! LoadFromEXR( %s ) failed!\n", pFileName );
		if ( pErr )
			FreeEXRErrorMessage( pErr );
		return false;
	};
	if ( !pData || nSize == 0 || ParseEXRVersionFromMemory( &version, pData, nSize ) != TINYEXR_SUCCESS )
	{
		pOwnErr = "Not an EXR file.";
		return fail();
	}
	if ( version.multipart || version.non_image )
	{
		pOwnErr = "Multi-part and deep EXR files are not supported.";
		return fail();
	}
	if ( ParseEXRHeaderFromMemory( &header, &version, pData, nSize, &pErr ) != TINYEXR_SUCCESS )
		return fail();
	if ( header.tiled )
	{
		pOwnErr = "Tiled EXR files are not supported.";
		return fail();
	}
	// The decoder allocates the planes for the header's data window before it reads any pixel,
	// so the window is held to the size limit first.
	const int64_t nWindowW = int64_t( header.data_window.max_x ) - header.data_window.min_x + 1;
	// The data window's corners are inclusive, hence the + 1: 0 to 1079 is 1080 rows. The sum is
	// done in 64 bits because corners far apart would overflow an int.
	const int64_t nWindowH = int64_t( header.data_window.max_y ) - header.data_window.min_y + 1;
	if ( !ImageFileSizeAllowed( nWindowW, nWindowH, 16 ) )
	{
		pOwnErr = "Image size outside the supported range.";
		return fail();
	}
	// Asks the decoder to widen half samples to float. Float and unsigned integer samples already
	// take four bytes, so every plane then has four-byte samples, which the copy below counts on.
	// This has to happen before the image is loaded.
	for ( int i = 0; i < header.num_channels; ++i )
		if ( header.pixel_types[i] == TINYEXR_PIXELTYPE_HALF )
			header.requested_pixel_types[i] = TINYEXR_PIXELTYPE_FLOAT;
	if ( LoadEXRImageFromMemory( &image, &header, pData, nSize, &pErr ) != TINYEXR_SUCCESS )
		return fail();
	bImage = true;
	static const char *const kNames[4] = { "R", "G", "B", "A" };
	// Finds the planes by exact name, so their order in the file does not matter. A layered name
	// such as "diffuse.R" does not match, and if a name occurs twice the later channel is used.
	for ( int i = 0; i < header.num_channels; ++i )
		for ( int c = 0; c < 4; ++c )
			if ( strcmp( header.channels[i].name, kNames[c] ) == 0 )
				nChannel[c] = i;
	// Alpha may be missing, the colours may not: a luminance-only file with a single "Y" channel
	// is refused here.
	if ( nChannel[0] < 0 || nChannel[1] < 0 || nChannel[2] < 0 )
	{
		pOwnErr = "Cannot find R, G, or B channels.";
		return fail();
	}
	const int w = image.width, h = image.height;
	if ( !image.images || !ImageFileSizeAllowed( w, h, 16 ) )
	{
		pOwnErr = "Image size outside the supported range.";
		return fail();
	}
	// The bitmap is replaced only after every check has passed, so a failed load leaves its old
	// contents alone.
	Init( w, h, 1, FBM_ATTR_RGBA_MASK );
	for ( int c = 0; c < 4; ++c )
	{
		// Only alpha can still be missing at this point; the image then becomes fully opaque.
		if ( nChannel[c] < 0 )
		{
			FillChannel( c, 1.0f );
			continue;
		}
		const unsigned char *pPlane = image.images[nChannel[c]];
		// Integer channels become their values as floats.
		const bool bUint = header.requested_pixel_types[nChannel[c]] == TINYEXR_PIXELTYPE_UINT;
		for ( int y = 0; y < h; ++y )
		{
			const unsigned char *pIn = pPlane + size_t( y ) * w * 4;
			float *pRow = RowPtrFloat( c, y, 0 );
			if ( !bUint )
				memcpy( pRow, pIn, size_t( w ) * 4 );
			else
				for ( int x = 0; x < w; ++x )
				{
					// Copying the raw bits would turn an integer into an unrelated float, so each
					// value is converted. Above 2^24 neighbours merge: 16777217 becomes 16777216.
					uint32_t n;
					memcpy( &n, pIn + 4 * x, 4 );
					pRow[x] = float( n );
				}
		}
	}
	FreeEXRImage( &image );
	FreeEXRHeader( &header );
	return true;
}

bool FloatBitMap_t::WriteToEXR( const char *pFileName ) const
{
	const bool bAlpha = HasPerPixelChannel( FBM_ATTR_ALPHA );
	const int nChannels = bAlpha ? 4 : 3;
	const size_t nPixels = m_nSlices > 0 ? size_t( m_nCols ) * m_nRows : 0;
	// An empty bitmap fails without a warning and before anything is written. The check also
	// guarantees that Pixel( 0, 0, 0, c ) below exists.
	if ( nPixels == 0 )
		return false;
	// Stored in the order A (when written), B, G, R.
	static const char *const kNames[4] = { "A", "B", "G", "R" };
	static const int kSource[4] = { FBM_ATTR_ALPHA, FBM_ATTR_BLUE, FBM_ATTR_GREEN, FBM_ATTR_RED };
	// Skips the "A" entry of both tables when there is no per-pixel alpha, so index i + nFirst
	// keeps names and sources in step.
	const int nFirst = bAlpha ? 0 : 1;
	std::vector<std::vector<float>> planes( nChannels );
	std::vector<unsigned char *> pointers( nChannels );
	std::vector<EXRChannelInfo> infos( nChannels );
	// The planes are handed over as 32-bit floats but stored in the file as halves, so the file is
	// smaller and precision and range are reduced; LoadFromEXR widens them again.
	std::vector<int> pixelTypes( nChannels, TINYEXR_PIXELTYPE_FLOAT ), requested( nChannels, TINYEXR_PIXELTYPE_HALF );
	for ( int i = 0; i < nChannels; ++i )
	{
		const int c = kSource[nFirst + i];
		planes[i].resize( nPixels );
		for ( int y = 0; y < m_nRows; ++y )
		{
			float *pOut = planes[i].data() + size_t( y ) * m_nCols;
			// A channel without per-pixel storage has one value for the whole bitmap, so its plane
			// is filled with that value.
			if ( HasPerPixelChannel( c ) )
				std::copy( RowPtrFloat( c, y, 0 ), RowPtrFloat( c, y, 0 ) + m_nCols, pOut );
			else
				std::fill( pOut, pOut + m_nCols, Pixel( 0, 0, 0, c ) );
		}
		// Stays valid because planes got its full size up front and no plane is resized again
		// after this.
		pointers[i] = reinterpret_cast<unsigned char *>( planes[i].data() );
		memset( &infos[i], 0, sizeof( infos[i] ) );
		K_strncpy( infos[i].name, kNames[nFirst + i], sizeof( infos[i].name ) );
	}
	EXRHeader header;
	EXRImage image;
	InitEXRHeader( &header );
	InitEXRImage( &image );
	image.num_channels = nChannels;
	image.images = pointers.data();
	image.width = m_nCols;
	image.height = m_nRows;
	header.num_channels = nChannels;
	// The header and image only borrow the vectors' memory here. They must not be passed to
	// FreeEXRHeader or FreeEXRImage, which would free storage the vectors own.
	header.channels = infos.data();
	header.pixel_types = pixelTypes.data();
	header.requested_pixel_types = requested.data();
	unsigned char *pMemory = nullptr;
	const char *pErr = nullptr;
	const size_t nBytes = SaveEXRImageToMemory( &image, &header, &pMemory, &pErr );
	if ( pErr )
	{
		Warning( "ERROR! WriteToEXR( %s ) failed! Error message: %s\n", pFileName, pErr );
		FreeEXRErrorMessage( pErr );
	}
	bool bOk = false;
	// The file is opened only after encoding has succeeded, so a failed encode does not touch an
	// existing file of that name.
	if ( nBytes != 0 && pMemory )
		bOk = WriteWholeFile( pFileName, { { pMemory, int64_t( nBytes ) } } );
	// The encoder allocates its output with malloc, hence free. On failure the pointer may still
	// be null, which free accepts.
	free( pMemory );
	return bOk;
}

// ---------------------------------------------------------------------------
// PSD, the refused formats, and loading by name

bool FloatBitMap_t::LoadFromPSDFile( const char *pFileName, GammaType_t gamma )
{
	// Checked before Init, because LoadFromBuffer would merely skip an unknown gamma, leaving a
	// resized bitmap without the file's pixels and no failure to report.
	if ( !GammaKnown( gamma, "FloatBitMap_t::LoadFromPSDFile" ) )
		return false;
	PixelImage_t image;
	bool bOk = ReadPSDImage( pFileName, nullptr, image );
	if ( bOk )
	{
		const ImageFormat format = image.m_ImageFormat;
		const bool bAlpha = format == ImageFormat::RGBA8888 || format == ImageFormat::ABGR8888 || format == ImageFormat::ARGB8888 ||
			format == ImageFormat::BGRA8888;
		const int nRowBytes = image.m_nWidth * image.m_nPixelSize;
		// LoadFromBuffer steps from pixel to pixel with no stride, so an image with padded rows
		// would come out skewed; such an image is refused instead.
		bOk = image.m_nStride == nRowBytes;
		if ( bOk )
		{
			Init( image.m_nWidth, image.m_nHeight, 1, bAlpha ? FBM_ATTR_RGBA_MASK : FBM_ATTR_RGB_MASK );
			LoadFromBuffer( image.m_pBits, GetImageMemorySize( image.m_nWidth, image.m_nHeight, 1, 1, format ), format, gamma );
		}
	}
	image.Clear();
	return bOk;
}

// Fails without looking at the file, as do the PNG and JPG loaders below. LoadOneFile still sends
// these extensions here, so the user learns why the file is refused instead of seeing an
// unknown-type error.
bool FloatBitMap_t::LoadFromTIFF( const char * )
{
	Warning( "Non-windows platforms don't support loading of TIFF images\n" );
	return false;
}

bool FloatBitMap_t::LoadFromPNG( const char * )
{
	Warning( "Non-windows platforms don't support loading of PNG images\n" );
	return false;
}

bool FloatBitMap_t::LoadFromJPG( const char * )
{
	Warning( "Non-windows platforms don't support loading of JPG images\n" );
	return false;
}

// The extension is searched for anywhere in the name and the first match in this order wins:
// "a.psd.tga" is read as PSD. ".tif" also catches ".tiff", but ".jpeg" matches nothing. Gamma
// matters only for PSD and TGA; PFM and EXR values are taken as stored.
bool FloatBitMap_t::LoadOneFile( const char *pFileName, GammaType_t gamma )
{
	if ( K_stristr_fast( pFileName, ".pfm" ) )
		return LoadFromPFM( pFileName );
	if ( K_stristr_fast( pFileName, ".psd" ) )
		return LoadFromPSDFile( pFileName, gamma );
	if ( K_stristr_fast( pFileName, ".tif" ) )
		return LoadFromTIFF( pFileName );
	if ( K_stristr_fast( pFileName, ".png" ) )
		return LoadFromPNG( pFileName );
	if ( K_stristr_fast( pFileName, ".jpg" ) )
		return LoadFromJPG( pFileName );
	if ( K_stristr_fast( pFileName, ".tga" ) )
		return LoadFromTGAFile( pFileName, gamma );
	if ( K_stristr_fast( pFileName, ".exr" ) )
		return LoadFromEXR( pFileName );
	Warning( "floatbitmap(1935): Error! Unknown file type for %s\n", pFileName );
	return false;
}

bool FloatBitMap_t::LoadFromFile( const char *pFileName, GammaType_t gamma )
{
	if ( !pFileName )
		return false;
	// A local copy, because the slice number is written into the name in place while a series is
	// loaded.
	char name[260];
	K_strncpy( name, pFileName, sizeof( name ) );

	// A series: "_z" and a run of zeros followed by '_' or '.'.
	char *pRun = nullptr;
	int nDigits = 0;
	// "fog_z000.tga" gives three zeros followed by a dot, so it is a series. "fog_z001.tga" gives
	// two zeros followed by '1', so it is loaded as a single file.
	if ( char *pZ = strstr( name, "_z0" ) )
	{
		char *p = pZ + 2;
		while ( p[nDigits] == '0' )
			++nDigits;
		if ( p[nDigits] == '_' || p[nDigits] == '.' )
			pRun = p;
		else
			nDigits = 0;
	}
	if ( !pRun )
		return LoadOneFile( name, gamma );
	// writeIndex formats into eight bytes, which six digits and the terminator fit. The cap also
	// keeps nLimit at a million or below.
	if ( nDigits > 6 )
	{
		Warning( "floatbitmap: Error! Series %s has more than six digits\n", name );
		return false;
	}
	// Overwrites exactly the run of zeros and copies no terminator, so the rest of the name
	// survives: with three digits, index 7 turns "fog_z000.tga" into "fog_z007.tga".
	auto writeIndex = [&]( int i ) {
		char digits[8];
		K_snprintf( digits, sizeof( digits ), "%0*d", nDigits, i );
		memcpy( pRun, digits, size_t( nDigits ) );
	};
	// Ten to the power of nDigits: three digits allow slices 0 to 999. Keeping the index below
	// this means it never needs more characters than the run has.
	int nLimit = 1;
	for ( int i = 0; i < nDigits; ++i )
		nLimit *= 10;
	IFileSystem *pFS = FileSystem();
	if ( !pFS )
		return false;
	int nSlices = 1;
	// Counts from 1, as slice 0 is taken for granted and its absence shows up when it is loaded.
	// The count ends at the first gap: with 000, 001 and 003 present the depth is 2.
	while ( nSlices < nLimit )
	{
		writeIndex( nSlices );
		if ( !pFS->Exists( name ) )
			break;
		++nSlices;
	}
	for ( int z = 0; z < nSlices; ++z )
	{
		// Needed even for slice 0, since the counting loop left its last tried number in the name.
		writeIndex( z );
		FloatBitMap_t slice;
		if ( !slice.LoadOneFile( name, gamma ) )
			return false;
		// Slice 0 decides the size and channels of the whole volume, and the later ones must match
		// it. If slice 2 differs or cannot be loaded, the result is false with the bitmap already
		// resized and slices 0 and 1 filled in.
		if ( z == 0 )
			Init( slice.m_nCols, slice.m_nRows, nSlices, slice.ChannelMask() );
		else if ( slice.m_nCols != m_nCols || slice.m_nRows != m_nRows || slice.m_nSlices != 1 || slice.ChannelMask() != ChannelMask() )
		{
			Warning( "floatbitmap(1954): Error! Slice %d format %dx%dx%d Attr(%d) != previous slices of %dx%d Attr(%d) for %s\n", z,
				slice.m_nCols, slice.m_nRows, slice.m_nSlices, int( slice.ChannelMask() ), m_nCols, m_nRows, int( ChannelMask() ), name );
			return false;
		}
		// Copies the slice's single layer to depth z, one channel at a time; the column and row
		// ranges are inclusive, hence the - 1. Channels that the bitmap does not store per pixel
		// are passed over.
		for ( int c : { 0, 1, 2, 3 } )
			if ( HasPerPixelChannel( c ) )
				CopyAttrRegionFrom( slice, c, c, 0, m_nCols - 1, 0, m_nRows - 1, 0, 0, 0, 0, z );
	}
	return true;
}

bool FloatBitMap_t::LoadFromTGAFile( const char *pFileName, GammaType_t gamma )
{
	// As with PSD, an unknown gamma has to be caught here, since LoadFromBuffer could not report
	// it.
	if ( !GammaKnown( gamma, "FloatBitMap_t::LoadFromFile" ) )
		return false;
	int w = 0, h = 0;
	ImageFormat format = ImageFormat::UNKNOWN;
	float flGamma = 0.0f;
	if ( !TGALoader::GetInfo( pFileName, w, h, format, flGamma ) )
	{
		Warning( "floatbitmap(1901): Error calling TGALoader::GetInfo( %s )\n", pFileName );
		return false;
	}
	// GetInfo supplies the size and format first, so that the buffer can be allocated to fit
	// before Load fills it.
	const int nSize = GetImageMemorySize( w, h, 1, 1, format );
	std::vector<uint8_t> bytes( static_cast<size_t>( nSize ) );
	if ( nSize == 0 || !TGALoader::Load( bytes.data(), pFileName, w, h, format, false, 2.2f ) )
	{
		Warning( "floatbitmap(1912): Error loading %s\n", pFileName );
		return false;
	}
	// The bitmap gets an alpha channel even when the file has none; the unpackers for formats such
	// as BGR888 then set it to 1.
	Init( w, h, 1, FBM_ATTR_RGBA_MASK );
	LoadFromBuffer( bytes.data(), nSize, format, gamma );
	return true;
}
