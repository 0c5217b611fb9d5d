// The format converter: every route against documented values (a table of cases, one row
// per conversion), the half-float helpers, strides honoured by every route that takes them,
// refused pairs and arguments that write nothing, the scratch row, and round trips to the
// precision the formats allow.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/halffloat.h"
#include "image/imageconvert.h"
#include "image_test_helpers.h"
#include "platform/testing/plin0_testing.h"
#include "tests/common/fresh_process.h"

namespace
{
typedef std::vector<uint8_t> Bytes;

Bytes U8( std::initializer_list<int> values )
{
	Bytes b;
	for ( int v : values )
		b.push_back( uint8_t( v ) );
	return b;
}

Bytes U16( std::initializer_list<unsigned> values )
{
	Bytes b;
	for ( unsigned v : values )
	{
		b.push_back( uint8_t( v ) );
		b.push_back( uint8_t( v >> 8 ) );
	}
	return b;
}

Bytes U32( std::initializer_list<uint32_t> values )
{
	Bytes b;
	for ( uint32_t v : values )
		for ( int i = 0; i < 4; ++i )
			b.push_back( uint8_t( v >> ( 8 * i ) ) );
	return b;
}

Bytes F32( std::initializer_list<float> values )
{
	Bytes b;
	for ( float f : values )
	{
		uint32_t v = std::bit_cast<uint32_t>( f );
		for ( int i = 0; i < 4; ++i )
			b.push_back( uint8_t( v >> ( 8 * i ) ) );
	}
	return b;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const int kUnwritten = 0xCD;   // what the destination holds before a conversion

std::string Hex( const Bytes &b )
{
	std::string s;
	char sz[4];
	for ( uint8_t v : b )
	{
		snprintf( sz, sizeof( sz ), "%02x ", v );
		s += sz;
	}
	return s;
}

const char *Name( ImageFormat f )
{
	return GetImageFormatDesc( f )->m_pName;
}

struct Case_t
{
	ImageFormat src;
	Bytes in;
	ImageFormat dest;
	Bytes out;   // kUnwritten where the destination must keep its byte
};

// Converts a one-row image of as many pixels as the input holds.
Bytes ConvertRow( ImageFormat src, const Bytes &in, ImageFormat dest, bool *pbOk )
{
	const int nSrcBytes = GetImageFormatDesc( src )->m_nBytesPerPixel;
	const int nWidth = int( in.size() ) / nSrcBytes;
	Bytes out( size_t( nWidth * GetImageFormatDesc( dest )->m_nBytesPerPixel ), kUnwritten );
	*pbOk = ConvertImageBetweenFormats( in.data(), src, out.data(), dest, nWidth, 1 );
	return out;
}

void RunCases( const std::vector<Case_t> &cases )
{
	CCapturedLog log;
	for ( const Case_t &c : cases )
	{
		bool bOk;
		Bytes got = ConvertRow( c.src, c.in, c.dest, &bOk );
		EXPECT_TRUE( bOk ) << Name( c.src ) << " to " << Name( c.dest );
		EXPECT_EQ( Hex( got ), Hex( c.out ) ) << Name( c.src ) << " to " << Name( c.dest ) << " of " << Hex( c.in );
	}
	EXPECT_TRUE( log.Quiet() );
}
} // namespace

TEST( HalfFloat, ReadsKeepZeroSignAndMapInfinityAndNaN )
{
	struct Case_t { uint16_t h; uint32_t bits; };
	const Case_t cases[] = {
		{ 0x0000, 0x00000000 },                                // +0, not 2^-15
		{ 0x8000, 0x80000000 },                                // -0
		{ 0x0001, std::bit_cast<uint32_t>( 0x1p-24f ) },       // smallest subnormal
		{ 0x83FF, std::bit_cast<uint32_t>( -0x3FFp-24f ) },    // largest negative subnormal
		{ 0x0400, std::bit_cast<uint32_t>( 0x1p-14f ) },
		{ 0x3C00, std::bit_cast<uint32_t>( 1.0f ) },
		{ 0x3555, std::bit_cast<uint32_t>( 0.33325195f ) },
		{ 0x7BFF, std::bit_cast<uint32_t>( 65504.0f ) },
		{ 0x7C00, std::bit_cast<uint32_t>( 65504.0f ) },       // +infinity
		{ 0xFC00, std::bit_cast<uint32_t>( -65504.0f ) },      // -infinity
		{ 0x7E00, 0 }, { 0xFC01, 0 },                          // NaN
	};
	for ( const Case_t &c : cases )
		EXPECT_EQ( std::bit_cast<uint32_t>( HalfToFloat( c.h ) ), c.bits ) << std::hex << c.h;
}

TEST( HalfFloat, WritesTruncateAndLimit )
{
	struct Case_t { float f; uint16_t h; };
	const Case_t cases[] = {
		{ 1.0f, 0x3C00 }, { -0.0f, 0x8000 }, { 0.0f, 0x0000 }, { 65504.0f, 0x7BFF }, { 1e6f, 0x7BFF },
		{ -1e6f, 0xFBFF }, { kInf, 0x7BFF }, { -kInf, 0xFBFF }, { kNaN, 0x0000 }, { -kNaN, 0x8000 },
		{ 0x1p-24f, 0x0001 }, { 0x1p-25f, 0x0000 }, { -0x1p-16f, 0x8100 }, { 1e-40f, 0x0000 },
		{ 1.0f + 0x1p-10f, 0x3C01 }, { 1.0f + 0x1p-11f, 0x3C00 }, { 0.99999f, 0x3BFF }, { 0x1p-14f, 0x0400 },
		{ 0x1.ffcp-15f, 0x03FF },
	};
	for ( const Case_t &c : cases )
		EXPECT_EQ( FloatToHalf( c.f ), c.h ) << c.f;
	// Every half that is a number survives the trip through a float.
	for ( uint32_t h = 0; h < 65536; ++h )
	{
		if ( ( h & 0x7C00 ) == 0x7C00 )
			continue;
		ASSERT_EQ( FloatToHalf( HalfToFloat( uint16_t( h ) ) ), h );
	}
}

TEST( ImageConvert, RowUnpackersIntoRGBA8888 )
{
	RunCases( {
		{ ImageFormat::ABGR8888, U8( { 1, 2, 3, 4 } ), ImageFormat::RGBA8888, U8( { 4, 3, 2, 1 } ) },
		{ ImageFormat::RGB888, U8( { 1, 2, 3 } ), ImageFormat::RGBA8888, U8( { 1, 2, 3, 255 } ) },
		{ ImageFormat::BGR888, U8( { 1, 2, 3 } ), ImageFormat::RGBA8888, U8( { 3, 2, 1, 255 } ) },
		{ ImageFormat::I8, U8( { 7 } ), ImageFormat::RGBA8888, U8( { 7, 7, 7, 255 } ) },
		{ ImageFormat::IA88, U8( { 7, 9 } ), ImageFormat::RGBA8888, U8( { 7, 7, 7, 9 } ) },
		{ ImageFormat::A8, U8( { 7 } ), ImageFormat::RGBA8888, U8( { 7, 7, 7, 7 } ) },
		{ ImageFormat::RGB888_BLUESCREEN, U8( { 0, 0, 255, 1, 2, 3 } ), ImageFormat::RGBA8888,
			U8( { 0, 0, 0, 0, 1, 2, 3, 255 } ) },
		{ ImageFormat::BGR888_BLUESCREEN, U8( { 255, 0, 0, 1, 2, 3 } ), ImageFormat::RGBA8888,
			U8( { 0, 0, 0, 0, 3, 2, 1, 255 } ) },
		{ ImageFormat::ARGB8888, U8( { 1, 2, 3, 4 } ), ImageFormat::RGBA8888, U8( { 2, 3, 4, 1 } ) },
		{ ImageFormat::BGRA8888, U8( { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 } ),
			ImageFormat::RGBA8888, U8( { 3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16, 19, 18, 17, 20 } ) },
		{ ImageFormat::BGRX8888, U8( { 1, 2, 3, 4 } ), ImageFormat::RGBA8888, U8( { 3, 2, 1, 255 } ) },
		{ ImageFormat::RGBX8888, U8( { 1, 2, 3, 4 } ), ImageFormat::RGBA8888, U8( { 1, 2, 3, 4 } ) },
		{ ImageFormat::UVWQ8888, U8( { 1, 2, 3, 4 } ), ImageFormat::RGBA8888, U8( { 1, 2, 3, 4 } ) },
		{ ImageFormat::UVLX8888, U8( { 1, 2, 3, 4 } ), ImageFormat::RGBA8888, U8( { 1, 2, 3, 4 } ) },
		{ ImageFormat::BGR565, U16( { 0xFFFF, 0xF800, 0x07E0, 0x0821 } ), ImageFormat::RGBA8888,
			U8( { 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 8, 4, 8, 255 } ) },
		{ ImageFormat::BGRX5551, U16( { 0x7FFF, 0x8000 } ), ImageFormat::RGBA8888,
			U8( { 255, 255, 255, 255, 0, 0, 0, 255 } ) },
		{ ImageFormat::BGRA5551, U16( { 0x8000, 0x7C00 } ), ImageFormat::RGBA8888,
			U8( { 0, 0, 0, 255, 255, 0, 0, 0 } ) },
		{ ImageFormat::BGRA4444, U16( { 0xFFFF, 0x1234 } ), ImageFormat::RGBA8888,
			U8( { 240, 240, 240, 240, 32, 48, 64, 16 } ) },
		{ ImageFormat::UV88, U8( { 5, 6 } ), ImageFormat::RGBA8888, U8( { 5, 6, 0, 0 } ) },
		// Linear halves pass through the sRGB curve; alpha does not.
		{ ImageFormat::RGBA16161616F, U16( { 0x3C00, 0x0000, 0x3800, 0x3800 } ), ImageFormat::RGBA8888,
			U8( { 255, 0, 188, 128 } ) },
		{ ImageFormat::RGBA16161616F, U16( { 0x7C00, 0xFC00, 0x7E00, 0xBC00 } ), ImageFormat::RGBA8888,
			U8( { 255, 0, 0, 0 } ) },
		{ ImageFormat::RGBA16161616, U16( { 0x1234, 0xFF00, 0x00FF, 0xABCD } ), ImageFormat::RGBA8888,
			U8( { 0x12, 0xFF, 0x00, 0xAB } ) },
		{ ImageFormat::R32F, F32( { 0.5f } ), ImageFormat::RGBA8888, U8( { 128, 128, 128, 255 } ) },
		// Float RGB into RGBA8888 is RGBM (a dedicated pair): the unpacker serves other destinations.
		{ ImageFormat::RGB323232F, F32( { 1.5f, -0.2f, 0.5f, kNaN, kInf, 0.25f } ), ImageFormat::ABGR8888,
			U8( { 255, 128, 0, 255, 255, 64, 0, 0 } ) },
		{ ImageFormat::RGBA32323232F, F32( { 1.5f, -0.2f, kNaN, 0.5f, kInf, 1.0f, 0.0f, -kInf } ),
			ImageFormat::RGBA8888, U8( { 255, 0, 0, 128, 0, 255, 0, 0 } ) },
		{ ImageFormat::RG3232F, F32( { 1.0f, 0.25f } ), ImageFormat::RGBA8888, U8( { 255, 64, 0, 255 } ) },
		{ ImageFormat::RGBA1010102, U32( { 0xA00013FC } ), ImageFormat::RGBA8888, U8( { 255, 1, 128, 128 } ) },
		{ ImageFormat::BGRA1010102, U32( { 0xBFC01200 } ), ImageFormat::RGBA8888, U8( { 255, 1, 128, 128 } ) },
		{ ImageFormat::RG1616, U16( { 0x0FF0, 0xFFFF, 0x0100, 0x0010 } ), ImageFormat::RGBA8888,
			U8( { 255, 255, 0, 255, 16, 1, 0, 255 } ) },
		{ ImageFormat::R16, U16( { 0xAB12 } ), ImageFormat::RGBA8888, U8( { 0xAB, 0xAB, 0xAB, 255 } ) },
	} );
}

TEST( ImageConvert, RowPackersFromRGBA8888 )
{
	const int X = kUnwritten;
	const Bytes px = U8( { 100, 150, 200, 51 } );
	RunCases( {
		{ ImageFormat::RGBA8888, px, ImageFormat::ABGR8888, U8( { 51, 200, 150, 100 } ) },
		{ ImageFormat::RGBA8888, px, ImageFormat::RGB888, U8( { 100, 150, 200 } ) },
		{ ImageFormat::RGBA8888, px, ImageFormat::BGR888, U8( { 200, 150, 100 } ) },
		{ ImageFormat::RGBA8888, U8( { 100, 150, 200, 51, 255, 255, 255, 0, 77, 77, 77, 1 } ), ImageFormat::I8,
			U8( { 140, 255, 77 } ) },
		{ ImageFormat::RGBA8888, px, ImageFormat::IA88, U8( { 140, 51 } ) },
		{ ImageFormat::RGBA8888, px, ImageFormat::A8, U8( { 51 } ) },
		{ ImageFormat::RGBA8888, U8( { 1, 2, 3, 0, 1, 2, 3, 4 } ), ImageFormat::RGB888_BLUESCREEN,
			U8( { 0, 0, 255, 1, 2, 3 } ) },
		{ ImageFormat::RGBA8888, U8( { 1, 2, 3, 0, 1, 2, 3, 4 } ), ImageFormat::BGR888_BLUESCREEN,
			U8( { 255, 0, 0, 3, 2, 1 } ) },
		{ ImageFormat::RGBA8888, px, ImageFormat::ARGB8888, U8( { 51, 100, 150, 200 } ) },
		{ ImageFormat::RGBA8888, U8( { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 } ),
			ImageFormat::BGRA8888, U8( { 3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16, 19, 18, 17, 20 } ) },
		{ ImageFormat::RGBA8888, px, ImageFormat::BGRX8888, U8( { 200, 150, 100, X } ) },   // X byte kept
		{ ImageFormat::RGBA8888, px, ImageFormat::RGBX8888, U8( { 100, 150, 200, X } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 255, 255, 255, 8, 4, 8, 0 } ), ImageFormat::BGR565, U16( { 0xFFFF, 0x0821 } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 255, 255, 255 } ), ImageFormat::BGRX5551, U16( { 0x7FFF } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 255, 255, 128, 255, 255, 255, 127 } ), ImageFormat::BGRA5551,
			U16( { 0xFFFF, 0x7FFF } ) },
		{ ImageFormat::RGBA8888, U8( { 0x12, 0x34, 0x56, 0x78 } ), ImageFormat::BGRA4444, U16( { 0x7135 } ) },
		{ ImageFormat::RGBA8888, px, ImageFormat::UV88, U8( { 100, 150 } ) },
		{ ImageFormat::RGBA8888, px, ImageFormat::UVWQ8888, px },
		{ ImageFormat::RGBA8888, px, ImageFormat::UVLX8888, px },
		{ ImageFormat::RGBA8888, U8( { 255, 0, 128, 51 } ), ImageFormat::RGBA16161616F,
			U16( { 0x3C00, 0x0000, 0x3804, 0x3266 } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 51, 9, 9 } ), ImageFormat::RG1616F, U16( { 0x3C00, 0x3266 } ) },
		{ ImageFormat::RGBA8888, U8( { 128, 51, 9, 9 } ), ImageFormat::R16F, U16( { 0x3804 } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 1, 0, 16 } ), ImageFormat::RGBA16161616, U16( { 4080, 16, 0, 256 } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 1, 0, 16 } ), ImageFormat::RG1616, U16( { 4080, 16 } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 1, 0, 16 } ), ImageFormat::R16, U16( { 4080 } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 51, 0, 9 } ), ImageFormat::R32F, F32( { 255 * 0.003921569f } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 51, 0, 9 } ), ImageFormat::RG3232F,
			F32( { 255 * 0.003921569f, 51 * 0.003921569f } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 51, 0, 9 } ), ImageFormat::RGB323232F,
			F32( { 255 * 0.003921569f, 51 * 0.003921569f, 0.0f } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 51, 0, 9 } ), ImageFormat::RGBA32323232F,
			F32( { 255 * 0.003921569f, 51 * 0.003921569f, 0.0f, 9 * 0.003921569f } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 1, 128, 192 } ), ImageFormat::RGBA1010102, U32( { 0xE00013FC } ) },
		{ ImageFormat::RGBA8888, U8( { 255, 1, 128, 192 } ), ImageFormat::BGRA1010102, U32( { 0xFFC01200 } ) },
		// Through the pivot: neither side is RGBA8888.
		{ ImageFormat::BGR565, U16( { 0xF800 } ), ImageFormat::ABGR8888, U8( { 255, 0, 0, 255 } ) },
		{ ImageFormat::ARGB8888, U8( { 9, 1, 2, 3 } ), ImageFormat::BGRX8888, U8( { 3, 2, 1, X } ) },
	} );
}

TEST( ImageConvert, DedicatedPairsOf16BitAndFloatFormats )
{
	const int X = kUnwritten;
	RunCases( {
		{ ImageFormat::RGBA16161616, U16( { 4096, 8192, 65535, 7 } ), ImageFormat::RGB323232F,
			F32( { 1.0f, 2.0f, 65535.0f / 4096.0f } ) },
		{ ImageFormat::RGBA16161616, U16( { 65535, 32768, 0, 1 } ), ImageFormat::RGBA16161616F,
			U16( { 0x3BFF, 0x3800, 0x0000, 0x0100 } ) },
		{ ImageFormat::RGBA16161616F, U16( { 0x7C00, 0x3C00, 0x8000, 0x1234 } ), ImageFormat::RGB323232F,
			F32( { 65504.0f, 1.0f, -0.0f } ) },
		{ ImageFormat::RGBA16161616F, U16( { 0x0001, 0x8000, 0xFE00, 0x3555 } ), ImageFormat::RGBA32323232F,
			F32( { 0x1p-24f, -0.0f, 0.0f, 0.33325195f } ) },
		{ ImageFormat::RGBA16161616F, U16( { 0x3C00, 0x7C00, 0xFC00, 0x7E01, 0x4C00, 0xBC00, 0x0000, 0x3800 } ),
			ImageFormat::RGBA16161616, U16( { 4096, 65535, 0, 0, 65535, 0, 0, 2048 } ) },
		// A negative float is clamped to 0.
		{ ImageFormat::RGB323232F, F32( { 1.0f, 20.0f, -1.0f, kNaN, 0.5f, 15.9999f } ), ImageFormat::RGBA16161616,
			U16( { 4096, 65535, 0, 65535, 0, 2048, 65535, 65535 } ) },
		// The alpha half is not written.
		{ ImageFormat::RGB323232F, F32( { 1.0f, -2.0f, -0.0f } ), ImageFormat::RGBA16161616F,
			U8( { 0x00, 0x3C, 0x00, 0xC0, 0x00, 0x80, X, X } ) },
		// RGBM with range 8.
		{ ImageFormat::RGB323232F, F32( { 4.0f, 2.0f, 0.0f, 8.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f } ),
			ImageFormat::RGBA8888, U8( { 254, 127, 0, 128, 255, 128, 0, 255, 0, 0, 0, 0 } ) },
		{ ImageFormat::RGB323232F, F32( { 100.0f, 0.0f, 0.0f, kNaN, 1.0f, 0.0f, -1.0f, -1.0f, -1.0f } ),
			ImageFormat::RGBA8888, U8( { 255, 0, 0, 255, 0, 254, 0, 32, 0, 0, 0, 0 } ) },
		{ ImageFormat::RGB323232F, F32( { 4.0f, 2.0f, 0.0f } ), ImageFormat::BGRA8888, U8( { 0, 127, 254, 128 } ) },
		{ ImageFormat::RGB323232F, F32( { 1.5f, 0.5f, kNaN } ), ImageFormat::BGRX8888, U8( { 0, 128, 255, 255 } ) },
	} );
}

TEST( ImageConvert, CopiesLinearTwinsSameBytesAndTheConverterTable )
{
	const int X = kUnwritten;
	RunCases( {
		{ ImageFormat::RGBA8888_LINEAR, U8( { 1, 2, 3, 4 } ), ImageFormat::RGBA8888, U8( { 1, 2, 3, 4 } ) },
		{ ImageFormat::BGRA8888_LINEAR, U8( { 1, 2, 3, 4 } ), ImageFormat::RGBA8888, U8( { 3, 2, 1, 4 } ) },
		{ ImageFormat::RGBA8888, U8( { 1, 2, 3, 4 } ), ImageFormat::BGRX8888_LINEAR, U8( { 3, 2, 1, X } ) },
		{ ImageFormat::BGRA8888, U8( { 1, 2, 3, 4 } ), ImageFormat::BGRX8888, U8( { 1, 2, 3, 4 } ) },
		{ ImageFormat::RGBA16161616F, U16( { 1, 2, 3, 4 } ), ImageFormat::RGBA16161616F_EXPAND, U16( { 1, 2, 3, 4 } ) },
		{ ImageFormat::RGBA16161616F_EXPAND, U16( { 1, 2, 3, 4 } ), ImageFormat::RGBA16161616F, U16( { 1, 2, 3, 4 } ) },
		{ ImageFormat::RG1616F, U16( { 5, 6 } ), ImageFormat::RG1616F_EXPAND, U16( { 5, 6 } ) },
		{ ImageFormat::RG1616F_EXPAND, U16( { 5, 6 } ), ImageFormat::RG1616F, U16( { 5, 6 } ) },
		{ ImageFormat::RGBX555, U16( { 0x7FFF, 0x0421 } ), ImageFormat::RGBA8888,
			U8( { 248, 248, 248, 255, 8, 8, 8, 255 } ) },
		{ ImageFormat::D24S8, U8( { 1, 2, 3, 4 } ), ImageFormat::D24S8, U8( { 1, 2, 3, 4 } ) },
	} );

	// Block layouts: equal formats and the two DXT1 variants copy their block rows.
	Bytes blocks( 32 );
	for ( size_t i = 0; i < blocks.size(); ++i )
		blocks[i] = uint8_t( i + 1 );
	for ( ImageFormat dest : { ImageFormat::DXT1, ImageFormat::DXT1_ONEBITALPHA } )
	{
		Bytes out( 32, kUnwritten );
		EXPECT_TRUE( ConvertImageBetweenFormats( blocks.data(), ImageFormat::DXT1, out.data(), dest, 6, 6 ) );
		EXPECT_EQ( out, blocks );
	}
}

TEST( ImageConvert, BlockSourcesDecodeIntoTheirDestinations )
{
	// One DXT1 block, red over blue: index i of pixel i % 4.
	const Bytes dxt1 = U8( { 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4 } );
	const Bytes alpha = U8( { 255, 0, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA } );   // indices 0..7, twice
	Bytes dxt5 = alpha;
	dxt5.insert( dxt5.end(), dxt1.begin(), dxt1.end() );
	struct BlockCase_t { ImageFormat src; const Bytes *pBlock; ImageFormat dest; Bytes firstFour; };
	const BlockCase_t cases[] = {
		{ ImageFormat::DXT1, &dxt1, ImageFormat::RGBA8888, U8( { 255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255 } ) },
		{ ImageFormat::DXT1, &dxt1, ImageFormat::BGRX8888, U8( { 0, 0, 255, 255, 255, 0, 0, 255, 85, 0, 170, 255, 170, 0, 85, 255 } ) },
		{ ImageFormat::DXT1, &dxt1, ImageFormat::BGR565, U16( { 0xF800, 0x001F, 0xA80A, 0x5015 } ) },
		{ ImageFormat::DXT5, &dxt5, ImageFormat::RGBA8888, U8( { 255, 0, 0, 255, 0, 0, 255, 0, 170, 0, 85, 218, 85, 0, 170, 182 } ) },
		{ ImageFormat::DXT5_NM, &dxt5, ImageFormat::BGRA8888, U8( { 0, 0, 255, 255, 255, 0, 0, 0, 85, 0, 170, 218, 170, 0, 85, 182 } ) },
		{ ImageFormat::DXT5, &dxt5, ImageFormat::RGB888, U8( { 255, 0, 0, 0, 0, 255, 170, 0, 85, 85, 0, 170 } ) },
		{ ImageFormat::DXT3, &dxt5, ImageFormat::BGRA8888, U8( { 0, 0, 255, 255, 255, 0, 0, 255, 85, 0, 170, 0, 170, 0, 85, 0 } ) },
		{ ImageFormat::ATI1N, &alpha, ImageFormat::BGRA8888, U8( { 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 218, 0, 0, 0, 182, 0 } ) },
		{ ImageFormat::ATI2N, &dxt5, ImageFormat::BGRA8888, U8( { 0, 255, 255, 0, 0, 99, 0, 0, 0, 0, 218, 0, 0, 0, 182, 0 } ) },
	};
	CCapturedLog log;
	for ( const BlockCase_t &c : cases )
	{
		const int nBytes = GetImageFormatDesc( c.dest )->m_nBytesPerPixel;
		Bytes out( size_t( 16 * nBytes ), kUnwritten );
		EXPECT_TRUE( ConvertImageBetweenFormats( c.pBlock->data(), c.src, out.data(), c.dest, 4, 4 ) );
		out.resize( size_t( 4 * nBytes ) );
		EXPECT_EQ( Hex( out ), Hex( c.firstFour ) ) << Name( c.src ) << " to " << Name( c.dest );
	}
	EXPECT_TRUE( log.Quiet() );
}

namespace
{
struct RefusedCase_t
{
	ImageFormat src, dest;
	int nSrcStride, nDestStride;
	const char *pszError;
};
} // namespace

TEST( ImageConvert, RefusedPairsAndArgumentsWriteNothing )
{
	const RefusedCase_t cases[] = {
		{ ImageFormat::RGBA8888, ImageFormat::DXT1, 0, 0, "never compressed" },
		{ ImageFormat::ARGB8888, ImageFormat::ATI2N, 0, 0, "never compressed" },
		{ ImageFormat::DXT1, ImageFormat::DXT5, 0, 0, "never compressed" },
		{ ImageFormat::DXT1, ImageFormat::RGBA8888, 16, 0, "packed rows" },
		{ ImageFormat::DXT5, ImageFormat::BGRA8888, 0, 64, "packed rows" },
		{ ImageFormat::DXT3, ImageFormat::RGBA8888, 0, 0, "no conversion" },
		{ ImageFormat::ATI1N, ImageFormat::RGBA8888, 0, 0, "no conversion" },
		{ ImageFormat::DXT5, ImageFormat::ABGR8888, 0, 0, "no conversion" },
		{ ImageFormat::DXT1_ONEBITALPHA, ImageFormat::RGBA8888, 0, 0, "no conversion" },
		{ ImageFormat::RGB565, ImageFormat::RGBA8888, 0, 0, "no conversion" },
		{ ImageFormat::P8, ImageFormat::RGBA8888, 0, 0, "no conversion" },
		{ ImageFormat::RGBX555, ImageFormat::BGRA8888, 0, 0, "no conversion" },
		{ ImageFormat::RG1616F, ImageFormat::RGBA8888, 0, 0, "no conversion" },
		{ ImageFormat::D16, ImageFormat::RGBA8888, 0, 0, "no conversion" },
		{ ImageFormat::RGBA8888, ImageFormat::P8, 0, 0, "no conversion" },
		{ ImageFormat::RGBA8888, ImageFormat::RGB565, 0, 0, "no conversion" },
		{ ImageFormat::UNKNOWN, ImageFormat::RGBA8888, 0, 0, "no conversion" },
		{ ImageFormat::RGBA8888, ImageFormat::BGRA8888, 15, 0, "shorter than its row" },
		{ ImageFormat::RGBA8888, ImageFormat::RGBA8888, 0, 12, "shorter than its row" },
		{ ImageFormat::RGB323232F, ImageFormat::RGBA8888, 47, 0, "shorter than its row" },
		{ ImageFormat::RGBA8888, ImageFormat::BGRA8888, -16, 0, "bad size" },
		{ ImageFormat( 85 ), ImageFormat::RGBA8888, 0, 0, "not image formats" },
		{ ImageFormat::RGBA8888, ImageFormat( -7 ), 0, 0, "not image formats" },
	};
	Bytes src( 1024 );
	for ( size_t i = 0; i < src.size(); ++i )
		src[i] = uint8_t( i * 37 );
	CCapturedLog log;
	for ( const RefusedCase_t &c : cases )
	{
		Bytes out( 1024, kUnwritten );
		EXPECT_FALSE( ConvertImageBetweenFormats( src.data(), c.src, out.data(), c.dest, 4, 4, c.nSrcStride, c.nDestStride ) )
			<< int( c.src ) << " to " << int( c.dest );
		EXPECT_EQ( out, Bytes( 1024, kUnwritten ) );
		EXPECT_TRUE( log.OneError( c.pszError ) ) << int( c.src ) << " to " << int( c.dest );
	}
	Bytes out( 64, kUnwritten );
	EXPECT_FALSE( ConvertImageBetweenFormats( src.data(), ImageFormat::RGBA8888, out.data(), ImageFormat::BGRA8888, -1, 4 ) );
	EXPECT_TRUE( log.OneError( "bad size" ) );
	EXPECT_FALSE( ConvertImageBetweenFormats( nullptr, ImageFormat::RGBA8888, out.data(), ImageFormat::BGRA8888, 4, 4 ) );
	EXPECT_TRUE( log.OneError( "null image pointer" ) );
	EXPECT_FALSE( ConvertImageBetweenFormats( src.data(), ImageFormat::DXT1, nullptr, ImageFormat::RGBA8888, 4, 4 ) );
	EXPECT_TRUE( log.OneError( "null image pointer" ) );
	// Equal formats with nothing to copy answer false; the per-row route answers true for no rows.
	EXPECT_FALSE( ConvertImageBetweenFormats( src.data(), ImageFormat::RGBA8888, out.data(), ImageFormat::RGBA8888, 4, 0 ) );
	EXPECT_TRUE( ConvertImageBetweenFormats( src.data(), ImageFormat::RGBA8888, out.data(), ImageFormat::BGRA8888, 4, 0 ) );
	EXPECT_EQ( out, Bytes( 64, kUnwritten ) );
	EXPECT_TRUE( log.Quiet() );
}

TEST( ImageConvert, EveryPairEitherConvertsOrWritesNothing )
{
	Bytes src( 4096 );
	std::mt19937 rng( 99 );
	for ( uint8_t &b : src )
		b = uint8_t( rng() );
	CCapturedLog log;
	int nConverted = 0;
	for ( int s = -1; s < NUM_IMAGE_FORMATS; ++s )
		for ( int d = -1; d < NUM_IMAGE_FORMATS; ++d )
		{
			Bytes out( 4096, kUnwritten );
			if ( ConvertImageBetweenFormats( src.data(), ImageFormat( s ), out.data(), ImageFormat( d ), 8, 8 ) )
				++nConverted;
			else
				ASSERT_EQ( out, Bytes( 4096, kUnwritten ) ) << Name( ImageFormat( s ) ) << " to " << Name( ImageFormat( d ) );
			log.Take();
		}
	EXPECT_GT( nConverted, 900 );
}

namespace
{
struct StrideCase_t
{
	ImageFormat src, dest;
};
} // namespace

TEST( ImageConvert, EveryRouteThatTakesStridesHonoursThem )
{
	// Each pair converts a 3 x 2 image with padded rows on both sides; every row must equal the
	// same row converted packed, and the padding must keep its bytes.
	const StrideCase_t cases[] = {
		{ ImageFormat::RGBA16161616, ImageFormat::RGB323232F }, { ImageFormat::RGBA16161616, ImageFormat::RGBA16161616F },
		{ ImageFormat::RGBA16161616F, ImageFormat::RGB323232F }, { ImageFormat::RGBA16161616F, ImageFormat::RGBA32323232F },
		{ ImageFormat::RGBA16161616F, ImageFormat::RGBA16161616 }, { ImageFormat::RGB323232F, ImageFormat::RGBA16161616 },
		{ ImageFormat::RGB323232F, ImageFormat::RGBA16161616F }, { ImageFormat::RGB323232F, ImageFormat::RGBA8888 },
		{ ImageFormat::RGB323232F, ImageFormat::BGRA8888 }, { ImageFormat::RGB323232F, ImageFormat::BGRX8888 },
		{ ImageFormat::RGBX555, ImageFormat::RGBA8888 }, { ImageFormat::BGRA8888, ImageFormat::BGRX8888 },
		{ ImageFormat::RGBA8888, ImageFormat::RGBA8888 }, { ImageFormat::BGRA8888, ImageFormat::RGB888 },
		{ ImageFormat::RGBA8888, ImageFormat::BGRA8888 }, { ImageFormat::RGBA16161616F, ImageFormat::RGBA8888 },
	};
	const int w = 3, h = 2;
	std::mt19937 rng( 5 );
	CCapturedLog log;
	for ( const StrideCase_t &c : cases )
	{
		const int nSrcRow = w * GetImageFormatDesc( c.src )->m_nBytesPerPixel;
		const int nDestRow = w * GetImageFormatDesc( c.dest )->m_nBytesPerPixel;
		const int nSrcStride = nSrcRow + 5, nDestStride = nDestRow + 7;
		Bytes src( size_t( nSrcStride * h ) );
		for ( uint8_t &b : src )
			b = uint8_t( rng() & 0x3F );   // small finite floats and halves
		Bytes strided( size_t( nDestStride * h ), kUnwritten );
		ASSERT_TRUE( ConvertImageBetweenFormats( src.data(), c.src, strided.data(), c.dest, w, h, nSrcStride, nDestStride ) )
			<< Name( c.src ) << " to " << Name( c.dest );
		for ( int y = 0; y < h; ++y )
		{
			Bytes row( size_t( nDestRow ), kUnwritten );
			ASSERT_TRUE( ConvertImageBetweenFormats( &src[size_t( y * nSrcStride )], c.src, row.data(), c.dest, w, 1 ) );
			EXPECT_EQ( Hex( Bytes( strided.begin() + y * nDestStride, strided.begin() + y * nDestStride + nDestRow ) ), Hex( row ) )
				<< Name( c.src ) << " to " << Name( c.dest ) << " row " << y;
			EXPECT_EQ( Bytes( strided.begin() + y * nDestStride + nDestRow, strided.begin() + ( y + 1 ) * nDestStride ),
				Bytes( size_t( nDestStride - nDestRow ), kUnwritten ) );
		}
	}
	// Block rows of equal block formats.
	Bytes blocks( 2 * 40 );
	for ( size_t i = 0; i < blocks.size(); ++i )
		blocks[i] = uint8_t( i );
	Bytes out( 2 * 48, kUnwritten );
	ASSERT_TRUE( ConvertImageBetweenFormats( blocks.data(), ImageFormat::DXT1, out.data(), ImageFormat::DXT1_ONEBITALPHA, 8, 8, 40, 48 ) );
	for ( int r = 0; r < 2; ++r )
	{
		EXPECT_EQ( memcmp( &out[size_t( 48 * r )], &blocks[size_t( 40 * r )], 16 ), 0 );
		EXPECT_EQ( out[size_t( 48 * r + 16 )], kUnwritten );
	}
	EXPECT_TRUE( log.Quiet() );
}

TEST( ImageConvert, TheScratchRowComesFromTheHeapOnlyAbove256Pixels )
{
	for ( int w : { 256, 300 } )
	{
		Bytes src( size_t( w * 4 * 2 ), 7 ), out( size_t( w * 3 * 2 ) );
		PlinTestAllocStats_t before = PlinTest_GetAllocStats();
		ASSERT_TRUE( ConvertImageBetweenFormats( src.data(), ImageFormat::BGRA8888, out.data(), ImageFormat::RGB888, w, 2 ) );
		PlinTestAllocStats_t after = PlinTest_GetAllocStats();
		EXPECT_EQ( after.nTotalAllocs - before.nTotalAllocs, w > 256 ? 1 : 0 ) << w;
		EXPECT_EQ( after.nLiveBlocks, before.nLiveBlocks ) << w;
	}
}

namespace
{
// RGBA8888 pixels of every byte value in every channel (256 pixels).
Bytes ByteRamp()
{
	Bytes b;
	for ( int v = 0; v < 256; ++v )
		for ( int c = 0; c < 4; ++c )
			b.push_back( uint8_t( ( v + 64 * c ) & 255 ) );
	return b;
}

struct RoundTripCase_t
{
	ImageFormat format;
	int nColourLoss;   // largest difference in red, green and blue; -1: not compared
	int nAlphaLoss;    // -1: not compared
	bool bGreyOnly;    // only grey pixels come back (luminance formats)
};
} // namespace

TEST( ImageConvert, RoundTripsThroughRGBA8888KeepWhatTheFormatHolds )
{
	// RGB323232F is left out: back into RGBA8888 it is RGBM encoded.
	const RoundTripCase_t cases[] = {
		{ ImageFormat::ABGR8888, 0, 0, false }, { ImageFormat::ARGB8888, 0, 0, false },
		{ ImageFormat::BGRA8888, 0, 0, false }, { ImageFormat::UVWQ8888, 0, 0, false },
		{ ImageFormat::UVLX8888, 0, 0, false }, { ImageFormat::RGB888, 0, -1, false },
		{ ImageFormat::BGR888, 0, -1, false }, { ImageFormat::I8, 0, -1, true }, { ImageFormat::IA88, 0, 0, true },
		{ ImageFormat::BGR565, 7, -1, false }, { ImageFormat::BGRX5551, 7, -1, false },
		{ ImageFormat::BGRA5551, 7, 128, false }, { ImageFormat::BGRA4444, 15, 15, false },
		{ ImageFormat::RG1616, 0, -1, false }, { ImageFormat::R32F, 0, -1, true },
		{ ImageFormat::RG3232F, 0, -1, false },
		{ ImageFormat::RGBA32323232F, 0, 0, false }, { ImageFormat::RGBA1010102, 0, 63, false },
		{ ImageFormat::BGRA1010102, 0, 63, false },
	};
	const Bytes ramp = ByteRamp();
	Bytes grey;
	for ( int v = 0; v < 256; ++v )
		grey.insert( grey.end(), { uint8_t( v ), uint8_t( v ), uint8_t( v ), uint8_t( 255 - v ) } );
	for ( const RoundTripCase_t &c : cases )
	{
		const Bytes &in = c.bGreyOnly ? grey : ramp;
		Bytes mid( 256 * size_t( GetImageFormatDesc( c.format )->m_nBytesPerPixel ) ), back( 1024 );
		ASSERT_TRUE( ConvertImageBetweenFormats( in.data(), ImageFormat::RGBA8888, mid.data(), c.format, 256, 1 ) );
		ASSERT_TRUE( ConvertImageBetweenFormats( mid.data(), c.format, back.data(), ImageFormat::RGBA8888, 256, 1 ) );
		int nColour = 0, nAlpha = 0;
		const int nChannels = c.format == ImageFormat::RG1616 || c.format == ImageFormat::RG3232F ? 2 : 3;
		for ( int i = 0; i < 256; ++i )
		{
			for ( int k = 0; k < nChannels; ++k )
				nColour = std::max( nColour, std::abs( back[size_t( 4 * i + k )] - in[size_t( 4 * i + k )] ) );
			nAlpha = std::max( nAlpha, std::abs( back[size_t( 4 * i + 3 )] - in[size_t( 4 * i + 3 )] ) );
		}
		if ( c.nColourLoss >= 0 )
		{
			EXPECT_EQ( nColour, c.nColourLoss ) << Name( c.format );
		}
		if ( c.nAlphaLoss >= 0 )
		{
			EXPECT_LE( nAlpha, c.nAlphaLoss ) << Name( c.format );
		}
		// What came back is what the format holds: a second trip changes nothing.
		Bytes mid2( mid.size() ), back2( 1024 );
		ASSERT_TRUE( ConvertImageBetweenFormats( back.data(), ImageFormat::RGBA8888, mid2.data(), c.format, 256, 1 ) );
		ASSERT_TRUE( ConvertImageBetweenFormats( mid2.data(), c.format, back2.data(), ImageFormat::RGBA8888, 256, 1 ) );
		EXPECT_EQ( back2, back ) << Name( c.format );
	}
	// 16 bits per channel holds the byte moved up by four, and reads back its high byte.
	Bytes wide( 8 ), back( 4 );
	ASSERT_TRUE( ConvertImageBetweenFormats( U8( { 255, 16, 1, 0 } ).data(), ImageFormat::RGBA8888, wide.data(),
		ImageFormat::RGBA16161616, 1, 1 ) );
	ASSERT_TRUE( ConvertImageBetweenFormats( wide.data(), ImageFormat::RGBA16161616, back.data(), ImageFormat::RGBA8888, 1, 1 ) );
	EXPECT_EQ( back, U8( { 15, 1, 0, 0 } ) );
}

TEST( ImageConvert, FloatAndHalfRoundTripsAreExactWhereTheFormatsAllow )
{
	// Every half that is a number, three to a pixel: halves to floats and back.
	std::vector<uint16_t> halves;
	for ( uint32_t h = 0; h < 65536; ++h )
		if ( ( h & 0x7C00 ) != 0x7C00 )
			halves.push_back( uint16_t( h ) );
	while ( halves.size() % 3 )
		halves.push_back( 0 );
	const int w = int( halves.size() / 3 );
	Bytes src( size_t( w ) * 8 );
	for ( int i = 0; i < w; ++i )
		for ( int c = 0; c < 3; ++c )
			memcpy( &src[size_t( 8 * i + 2 * c )], &halves[size_t( 3 * i + c )], 2 );
	Bytes floats( size_t( w ) * 12 ), back( size_t( w ) * 8, 0 );
	ASSERT_TRUE( ConvertImageBetweenFormats( src.data(), ImageFormat::RGBA16161616F, floats.data(), ImageFormat::RGB323232F, w, 1 ) );
	ASSERT_TRUE( ConvertImageBetweenFormats( floats.data(), ImageFormat::RGB323232F, back.data(), ImageFormat::RGBA16161616F, w, 1 ) );
	for ( int i = 0; i < w; ++i )
		ASSERT_EQ( memcmp( &back[size_t( 8 * i )], &src[size_t( 8 * i )], 6 ), 0 ) << "pixel " << i;

	// 16-bit integers through floats: value / 4096, then x 4096.
	Bytes ints( 65536 * 8 ), asFloats( 65536 * 12 ), ints2( 65536 * 8 );
	for ( uint32_t v = 0; v < 65536; ++v )
		for ( int c = 0; c < 3; ++c )
			memcpy( &ints[size_t( 8 * v + 2 * c )], &v, 2 );
	ASSERT_TRUE( ConvertImageBetweenFormats( ints.data(), ImageFormat::RGBA16161616, asFloats.data(), ImageFormat::RGB323232F, 65536, 1 ) );
	ASSERT_TRUE( ConvertImageBetweenFormats( asFloats.data(), ImageFormat::RGB323232F, ints2.data(), ImageFormat::RGBA16161616, 65536, 1 ) );
	for ( uint32_t v = 0; v < 65536; ++v )
		ASSERT_EQ( memcmp( &ints2[size_t( 8 * v )], &ints[size_t( 8 * v )], 6 ), 0 ) << v;
}

TEST( ImageConvert, ThreadsConvertingAtOnceShareOnlyTheTablesBuiltOnce )
{
	// In a fresh process the half-float tables are built by whichever thread comes first.
	EXPECT_IN_FRESH_PROCESS( "same=1\n", [] {
		const int w = 512, h = 64;
		Bytes src( size_t( w * h * 8 ) );
		std::mt19937 rng( 11 );
		for ( size_t i = 0; i < src.size(); i += 2 )
		{
			const uint16_t half = uint16_t( rng() & 0x3FFF );
			memcpy( &src[i], &half, 2 );
		}
		std::vector<Bytes> outs( 6, Bytes( size_t( w * h * 4 ) ) );
		std::vector<std::thread> threads;
		for ( Bytes &out : outs )
			threads.emplace_back( [&src, &out] {
				ConvertImageBetweenFormats( src.data(), ImageFormat::RGBA16161616F, out.data(), ImageFormat::RGBA8888, w, h );
			} );
		for ( std::thread &t : threads )
			t.join();
		bool bSame = true;
		for ( const Bytes &out : outs )
			bSame = bSame && out == outs[0];
		fprintf( stderr, "same=%d\n", int( bSame ) );
	} );
}
