// Colour-space conversions against double-precision references and known values,
// and the four-lane forms lane by lane against the scalar ones.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <vector>

#include "math/colorspace.h"

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

double SrgbToLinearReference( double x )
{
	return x <= 0.04045 ? x / 12.92 : std::pow( ( x + 0.055 ) / 1.055, 2.4 );
}

double LinearToSrgbReference( double x )
{
	return x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow( x, 1.0 / 2.4 ) - 0.055;
}

std::array<float, 4> Lanes( SIMDFloat4 v )
{
	std::array<float, 4> f;
	memcpy( f.data(), &v, 16 );
	return f;
}

SIMDFloat4 Make( float a, float b, float c, float d )
{
	return _mm_setr_ps( a, b, c, d );
}

uint32_t Bits( float f )
{
	return std::bit_cast<uint32_t>( f );
}

// Inputs over 0..1 on a fine grid with the thresholds and their neighbours.
std::vector<float> UnitInputs()
{
	std::vector<float> xs;
	for ( int i = 0; i <= 4096; ++i )
		xs.push_back( float( i ) / 4096.0f );
	for ( float edge : { 0.04045f, 0.0031308f } )
	{
		xs.push_back( std::nextafter( edge, 0.0f ) );
		xs.push_back( edge );
		xs.push_back( std::nextafter( edge, 1.0f ) );
	}
	return xs;
}

} // namespace

TEST( ColorSpaceGamma22, PowersAndTheRoundedExponent )
{
	EXPECT_EQ( Bits( 1.0f / 2.2f ), 0x3EE8BA2Eu );
	for ( float x : { 0.0f, 0.1f, 0.5f, 0.75f, 1.0f } )
	{
		EXPECT_NEAR( Gamma22ToLinear( x ), std::pow( double( x ), 2.2 ), 1e-6 ) << x;
		EXPECT_NEAR( LinearToGamma22( x ), std::pow( double( x ), 1.0 / 2.2 ), 1e-6 ) << x;
		EXPECT_NEAR( LinearToGamma22( Gamma22ToLinear( x ) ), x, 1e-6 ) << x;
	}
}

TEST( ColorSpaceSrgb, StatedValuesAndRanges )
{
	struct Case_t
	{
		float x;
		float toLinear;
		float toGamma;
	};
	const float encodedOne = 1.055f - 0.055f;   // 0.99999994 in single precision
	EXPECT_EQ( Bits( encodedOne ), 0x3F7FFFFFu );
	const Case_t cases[] = {
		{ 0.04045f, 0.04045f / 12.92f, 1.055f * std::pow( 0.04045f, float( 1.0 / 2.4 ) ) - 0.055f },
		{ 0.0031308f, 0.0031308f / 12.92f, 0.0031308f * 12.92f },
		{ 1.0f, 1.0f, encodedOne },
		{ 1.5f, 1.0f, encodedOne },
		{ 2.0f, 1.0f, encodedOne },
		{ -0.2f, 0.0f, 0.0f },
		{ 0.0f, 0.0f, 0.0f },
	};
	for ( const Case_t &c : cases )
	{
		EXPECT_EQ( Bits( SrgbGammaToLinear( c.x ) ), Bits( c.toLinear ) ) << c.x;
		EXPECT_EQ( Bits( SrgbLinearToGamma( c.x ) ), Bits( c.toGamma ) ) << c.x;
	}
	EXPECT_TRUE( std::isnan( SrgbGammaToLinear( kNaN ) ) );
	EXPECT_TRUE( std::isnan( SrgbLinearToGamma( kNaN ) ) );
}

TEST( ColorSpaceSrgb, ScalarFormsMatchTheStandardCurve )
{
	for ( float x : UnitInputs() )
	{
		EXPECT_NEAR( SrgbGammaToLinear( x ), SrgbToLinearReference( x ), 5e-7 ) << x;
		EXPECT_NEAR( SrgbLinearToGamma( x ), LinearToSrgbReference( x ), 5e-7 ) << x;
		EXPECT_NEAR( SrgbLinearToGamma( SrgbGammaToLinear( x ) ), x, 2e-6 ) << x;
	}
}

TEST( ColorSpaceSrgb, ByteColours )
{
	for ( int b = 0; b < 256; ++b )
	{
		const uint8_t rgb[3] = { uint8_t( b ), uint8_t( 255 - b ), uint8_t( b / 2 ) };
		Vector v = SrgbColorToLinear( rgb );
		EXPECT_NEAR( v.x, SrgbToLinearReference( b / 255.0 ), 5e-7 ) << b;
		EXPECT_NEAR( v.y, SrgbToLinearReference( ( 255 - b ) / 255.0 ), 5e-7 ) << b;
		EXPECT_NEAR( v.z, SrgbToLinearReference( ( b / 2 ) / 255.0 ), 5e-7 ) << b;
	}
	const uint8_t white[3] = { 255, 255, 255 };
	EXPECT_EQ( SrgbColorToLinear( white ).x, 1.0f );

	struct Case_t
	{
		Vector linear;
		uint32_t packed;
	};
	const Case_t cases[] = {
		{ { 1.0f, 0.0f, 0.5f }, 0xFFBB00FEu },   // 1.0 encodes to 0.99999994: 254.99998 truncates to 254
		{ { 2.0f, -1.0f, 0.0f }, 0xFF0000FEu },
		{ { kNaN, 0.0031308f, 1e-9f }, 0xFF000A00u },   // 0.0031308 * 12.92 * 255 = 10.3
	};
	for ( const Case_t &c : cases )
		EXPECT_EQ( LinearToSrgbColor( c.linear ), c.packed ) << std::hex << c.packed;

	// Truncation, not rounding: just below the middle of a code and just above it give the same byte.
	for ( int code = 1; code < 255; code += 7 )
	{
		for ( double offset : { 0.1, 0.9 } )
		{
			double gamma = ( code + offset ) / 255.0;
			double linear = gamma <= 0.04045 ? gamma / 12.92 : std::pow( ( gamma + 0.055 ) / 1.055, 2.4 );
			uint32_t packed = LinearToSrgbColor( { float( linear ), 0.0f, 0.0f } );
			EXPECT_EQ( packed & 0xFF, uint32_t( code ) ) << code << " + " << offset;
		}
	}
}

TEST( ColorSpaceSrgbSIMD, StatedLaneValues )
{
	struct Case_t
	{
		float x;
		float toLinear;
		float toGamma;
	};
	const Case_t cases[] = {
		{ 1.0f, 1.0f, 1.055f - 0.055f },
		{ 5.0f, 1.0f, 1.055f - 0.055f },
		{ std::numeric_limits<float>::infinity(), 1.0f, 1.055f - 0.055f },
		{ -0.5f, 0.0f, 0.0f },
		{ 0.0f, 0.0f, 0.0f },   // the power chain divides by zero here; the linear part replaces it
		{ kNaN, 0.0f, 0.0f },
	};
	for ( const Case_t &c : cases )
	{
		// In every lane position, beside ordinary values, so that lanes cannot leak into each other.
		for ( int lane = 0; lane < 4; ++lane )
		{
			float in[4] = { 0.25f, 0.5f, 0.75f, 0.125f };
			in[lane] = c.x;
			std::array<float, 4> toLinear = Lanes( SrgbGammaToLinearSIMD( Make( in[0], in[1], in[2], in[3] ) ) );
			std::array<float, 4> toGamma = Lanes( SrgbLinearToGammaSIMD( Make( in[0], in[1], in[2], in[3] ) ) );
			EXPECT_EQ( Bits( toLinear[lane] ), Bits( c.toLinear ) ) << c.x << " lane " << lane;
			EXPECT_EQ( Bits( toGamma[lane] ), Bits( c.toGamma ) ) << c.x << " lane " << lane;
			for ( int other = 0; other < 4; ++other )
				if ( other != lane )
				{
					EXPECT_EQ( toLinear[other], Lanes( SrgbGammaToLinearSIMD( _mm_set1_ps( in[other] ) ) )[0] );
					EXPECT_EQ( toGamma[other], Lanes( SrgbLinearToGammaSIMD( _mm_set1_ps( in[other] ) ) )[0] );
				}
		}
	}
}

TEST( ColorSpaceSrgbSIMD, LanesFollowTheApproximatedExponents )
{
	// The four-lane forms compute b^2.375 and x^(53/128) through square roots; against
	// those powers in double precision they agree to a few units in the last place.
	std::vector<float> xs = UnitInputs();
	for ( size_t i = 0; i + 4 <= xs.size(); i += 4 )
	{
		std::array<float, 4> toLinear = Lanes( SrgbGammaToLinearSIMD( Make( xs[i], xs[i + 1], xs[i + 2], xs[i + 3] ) ) );
		std::array<float, 4> toGamma = Lanes( SrgbLinearToGammaSIMD( Make( xs[i], xs[i + 1], xs[i + 2], xs[i + 3] ) ) );
		for ( int lane = 0; lane < 4; ++lane )
		{
			double x = xs[i + lane];
			double linearRef = xs[i + lane] <= 0.04045f ? x / 12.92 : std::pow( ( x + 0.055 ) / 1.055, 2.375 );
			double gammaRef = xs[i + lane] <= 0.0031308f ? x * 12.92 : 1.055 * std::pow( x, 53.0 / 128.0 ) - 0.055;
			EXPECT_NEAR( toLinear[lane], linearRef, 1e-6 ) << x;
			EXPECT_NEAR( toGamma[lane], gammaRef, 1e-6 ) << x;
		}
	}
}

TEST( ColorSpaceSrgbSIMD, LanesStayCloseToTheScalarForms )
{
	// What the fixed exponents cost against the exact curve, lane by lane.
	std::vector<float> xs = UnitInputs();
	double worstToLinear = 0.0, worstToGamma = 0.0;
	for ( size_t i = 0; i + 4 <= xs.size(); i += 4 )
	{
		SIMDFloat4 v = Make( xs[i], xs[i + 1], xs[i + 2], xs[i + 3] );
		std::array<float, 4> toLinear = Lanes( SrgbGammaToLinearSIMD( v ) );
		std::array<float, 4> toGamma = Lanes( SrgbLinearToGammaSIMD( v ) );
		for ( int lane = 0; lane < 4; ++lane )
		{
			worstToLinear = std::max( worstToLinear, double( std::fabs( toLinear[lane] - SrgbGammaToLinear( xs[i + lane] ) ) ) );
			worstToGamma = std::max( worstToGamma, double( std::fabs( toGamma[lane] - SrgbLinearToGamma( xs[i + lane] ) ) ) );
		}
	}
	EXPECT_LT( worstToLinear, 0.004 );
	EXPECT_LT( worstToGamma, 0.0025 );
	EXPECT_GT( worstToLinear, 0.0 );   // the approximation is there: the forms are not the same function
}

TEST( ColorSpaceSrgbBulk, TheByteTableHoldsTheScalarFunctionForEveryByte )
{
	const float kInv255 = float( 1.0 / 255.0 );
	EXPECT_EQ( kInv255, 0.003921569f );
	uint8_t codes[256];
	for ( int b = 0; b < 256; ++b )
		codes[b] = uint8_t( b );
	float linear[256];
	SrgbGammaToLinearBytes( linear, codes, 256 );
	for ( int b = 0; b < 256; ++b )
	{
		uint32_t expected = Bits( SrgbGammaToLinear( float( b ) * kInv255 ) );
		EXPECT_EQ( Bits( linear[b] ), expected ) << b;
		const uint8_t rgb[3] = { uint8_t( b ), uint8_t( b ), uint8_t( b ) };
		Vector v = SrgbColorToLinear( rgb );
		EXPECT_EQ( Bits( v.x ), expected ) << b;
		EXPECT_EQ( Bits( v.z ), expected ) << b;
	}
}

struct SrgbPath_t
{
	SrgbArrayPath_t path;
	const char *pszName;
};
const SrgbPath_t kSrgbPaths[] = {
	{ SRGB_ARRAY_PATH_FOUR_LANE, "four-lane" },
	{ SRGB_ARRAY_PATH_AVX2, "AVX2" },
	{ SRGB_ARRAY_PATH_AUTO, "automatic" },
};

TEST( ColorSpaceSrgbBulk, PlanesOfBytesOnEveryPathAtEveryAlignmentAndPastTheCaches )
{
	// Large enough to be written past the caches, at output offsets that leave a head
	// before the first aligned store, and short counts that never reach a whole group.
	std::vector<uint8_t> codes( ( size_t( 1 ) << 20 ) + 37 );
	for ( size_t i = 0; i < codes.size(); ++i )
		codes[i] = uint8_t( ( i * 2654435761u ) >> 13 );
	std::vector<float> out( codes.size() + 8 );
	bool bTestedAVX2 = false;
	for ( const SrgbPath_t &p : kSrgbPaths )
	{
		if ( !SrgbGammaToLinearSIMDArray_SelectPath( p.path ) )
			continue;   // a processor without AVX2
		bTestedAVX2 |= p.path == SRGB_ARRAY_PATH_AVX2;
		for ( size_t nCount : { size_t( 0 ), size_t( 1 ), size_t( 3 ), size_t( 7 ), size_t( 9 ), size_t( 64 ), size_t( 71 ),
				  codes.size() - 3 } )
		{
			for ( size_t nOffset = 0; nOffset < 8; ++nOffset )
			{
				std::fill( out.begin(), out.end(), -1.0f );
				SrgbGammaToLinearBytes( out.data() + nOffset, codes.data() + 3, nCount );
				size_t nWrong = 0;
				for ( size_t i = 0; i < nCount; ++i )
				{
					const uint8_t rgb[3] = { codes[i + 3], 0, 0 };
					nWrong += Bits( out[nOffset + i] ) != Bits( SrgbColorToLinear( rgb ).x );
				}
				EXPECT_EQ( nWrong, 0u ) << p.pszName << ": " << nCount << " values at offset " << nOffset;
				// Nothing is written outside the range.
				for ( size_t i = 0; i < nOffset; ++i )
					EXPECT_EQ( out[i], -1.0f ) << p.pszName;
				EXPECT_EQ( out[nOffset + nCount], -1.0f ) << p.pszName;
			}
		}
	}
	SrgbGammaToLinearSIMDArray_SelectPath( SRGB_ARRAY_PATH_AUTO );
	if ( !bTestedAVX2 )
		GTEST_SKIP() << "no AVX2 on this processor: only the SSE2 path was compared";
}

// Inputs for the float forms: the unit grid, the special values, and floats spread over
// every exponent and sign (NaNs, infinities and denormals among them).
std::vector<float> AllKindsOfFloats()
{
	std::vector<float> xs = UnitInputs();
	for ( float x : { kNaN, -kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
			  std::numeric_limits<float>::denorm_min(), -0.0f, 1.0f, std::nextafter( 1.0f, 2.0f ), 1e30f, -1e-30f } )
		xs.push_back( x );
	for ( uint64_t u = 0; u <= 0xFFFFFFFFu; u += 0x1003 )
		xs.push_back( std::bit_cast<float>( uint32_t( u ) ) );
	return xs;
}

TEST( ColorSpaceSrgbBulk, EveryArrayPathGivesTheFourLaneBits )
{
	const std::vector<float> xs = AllKindsOfFloats();
	// The short runs start among the last grid values and cover the special values.
	const size_t nShortStart = UnitInputs().size() - 20;
	std::vector<uint32_t> expected( xs.size() );
	for ( size_t i = 0; i < xs.size(); ++i )
		expected[i] = Bits( Lanes( SrgbGammaToLinearSIMD( _mm_set1_ps( xs[i] ) ) )[0] );

	bool bTestedAVX2 = false;
	for ( const SrgbPath_t &p : kSrgbPaths )
	{
		if ( !SrgbGammaToLinearSIMDArray_SelectPath( p.path ) )
			continue;   // a processor without AVX2
		bTestedAVX2 |= p.path == SRGB_ARRAY_PATH_AVX2;
		std::vector<float> out( xs.size() + 16 );
		// Short counts at every offset: heads, odd quads and padded tails.
		for ( size_t nCount = 0; nCount <= 40; ++nCount )
		{
			for ( size_t nOffset = 0; nOffset < 8; ++nOffset )
			{
				std::fill( out.begin(), out.end(), -1.0f );
				SrgbGammaToLinearSIMDArray( out.data() + nOffset, xs.data() + nShortStart, nCount );
				for ( size_t i = 0; i < nCount; ++i )
					EXPECT_EQ( Bits( out[nOffset + i] ), expected[nShortStart + i] ) << p.pszName << ": " << i << " of " << nCount;
				EXPECT_EQ( out[nOffset + nCount], -1.0f ) << p.pszName;
				if ( nOffset )
				{
					EXPECT_EQ( out[nOffset - 1], -1.0f ) << p.pszName;
				}
			}
		}
		// Every input at once (past the caches), at an offset, and in place.
		for ( size_t nOffset : { size_t( 0 ), size_t( 3 ) } )
		{
			SrgbGammaToLinearSIMDArray( out.data() + nOffset, xs.data(), xs.size() );
			size_t nWrong = 0;
			for ( size_t i = 0; i < xs.size(); ++i )
				nWrong += Bits( out[nOffset + i] ) != expected[i];
			EXPECT_EQ( nWrong, 0u ) << p.pszName << " at offset " << nOffset;
		}
		std::vector<float> inPlace = xs;
		SrgbGammaToLinearSIMDArray( inPlace.data() + 1, inPlace.data() + 1, inPlace.size() - 1 );
		size_t nWrong = 0;
		for ( size_t i = 1; i < xs.size(); ++i )
			nWrong += Bits( inPlace[i] ) != expected[i];
		EXPECT_EQ( nWrong, 0u ) << p.pszName << " in place";
	}
	SrgbGammaToLinearSIMDArray_SelectPath( SRGB_ARRAY_PATH_AUTO );
	if ( !bTestedAVX2 )
		GTEST_SKIP() << "no AVX2 on this processor: only the four-lane path was compared";
}

TEST( ColorSpacePwl, GammaCodesMapOntoTenBitCodes )
{
	// The curve in integers: slopes 1, 2, 4 and 8 from L = 0, 64, 128 and 516, plus
	// 1 from g = 128 on and 4 to 7 over the last segment.
	auto tenBit = []( int g ) {
		if ( g < 64 )
			return g;
		if ( g < 96 )
			return 64 + 2 * ( g - 64 );
		if ( g < 192 )
			return 128 + 4 * ( g - 96 ) + ( g >= 128 ? 1 : 0 );
		int t = 512 + 8 * ( g - 192 );
		return t + t / 128;
	};
	EXPECT_EQ( tenBit( 255 ), 1023 );
	for ( int g = 0; g < 256; ++g )
		EXPECT_NEAR( PwlGammaToLinear( g / 255.0f ) * 1023.0, tenBit( g ), 1e-3 ) << g;

	EXPECT_EQ( PwlGammaToLinear( 1.0f ), 1.0f );
	EXPECT_NEAR( PwlGammaToLinear( 128.0f / 255.0f ), 257.0 / 1023.0, 1e-7 );
	EXPECT_NEAR( PwlGammaToLinear( 192.0f / 255.0f ), 516.0 / 1023.0, 1e-7 );
	EXPECT_NEAR( PwlGammaToLinear( 63.0f / 255.0f ), 63.0 / 1023.0, 1e-7 );
	EXPECT_EQ( PwlGammaToLinear( 1.5f ), 1.0f );
	EXPECT_EQ( PwlGammaToLinear( -0.5f ), 0.0f );
}

TEST( ColorSpacePwl, LinearToGammaInvertsTheStraightSegments )
{
	// Without the floor terms the curve is L = g, 2g - 64, 4g - 256, 8g - 1024.
	for ( int g = 0; g < 256; ++g )
	{
		int straight = g < 64 ? g : g < 96 ? 2 * g - 64 : g < 192 ? 4 * g - 256 : 8 * g - 1024;
		EXPECT_NEAR( PwlLinearToGamma( straight / 1023.0f ), g / 255.0, 2e-6 ) << g;
		// Through the curve with its floor terms the round trip stays within one code.
		EXPECT_NEAR( PwlLinearToGamma( PwlGammaToLinear( g / 255.0f ) ) * 255.0, g, 1.0 ) << g;
	}
	EXPECT_EQ( PwlLinearToGamma( 1.0f ), 1.0f );   // 1.0034 before the clamp
	EXPECT_EQ( PwlLinearToGamma( 3.0f ), 1.0f );
	EXPECT_EQ( PwlLinearToGamma( -1.0f ), 0.0f );
	EXPECT_NEAR( PwlLinearToGamma( 64.0f / 1023.0f ), 64.0 / 255.0, 1e-7 );

	for ( float x : { 0.0f, 0.2f, 0.5f, 0.9f, 1.0f } )
		EXPECT_EQ( SrgbGammaToPwlGamma( x ), PwlLinearToGamma( SrgbGammaToLinear( x ) ) ) << x;
}

TEST( ColorSpacePwl, LinearToGammaSlopesAreTheStatedDecimals )
{
	// The slopes are the decimals 4.011765, 2.0058825, 1.0029413 and 0.5014706, one unit in the
	// last place above the floats nearest 1023/255, 1023/510, 1023/1020 and 1023/2040; every
	// value below differs in its last bit between the two.
	const struct
	{
		float x;
		uint32_t bits;
	} cases[] = {
		{ 0.03f, 0x3DF67B9Bu },   // 0.03 * 4.011765
		{ 0.05f, 0x3E4D6702u },
		{ 0.1f, 0x3EA6F3C2u },    // 0.1 * 2.0058825 + 32/255
		{ 0.11f, 0x3EB138E8u },
		{ 0.3f, 0x3F0D46E2u },    // 0.3 * 1.0029413 + 64/255
		{ 0.4f, 0x3F26F3C2u },
		{ 0.6f, 0x3F4D8722u },    // 0.6 * 0.5014706 + 128/255
		{ 0.9f, 0x3F740A72u },
	};
	for ( const auto &c : cases )
		EXPECT_EQ( std::bit_cast<uint32_t>( PwlLinearToGamma( c.x ) ), c.bits ) << c.x;
}

TEST( ColorSpaceRGBM, EncodesAndDecodes )
{
	Vector4D black;
	EXPECT_EQ( EncodeRGBM( &black, Vector{ 0, 0, 0 } ), &black );
	EXPECT_EQ( black.x, 0.0f );
	EXPECT_EQ( black.y, 0.0f );
	EXPECT_EQ( black.z, 0.0f );
	EXPECT_EQ( black.w, 43.0f / 255.0f );
	Vector decoded = DecodeRGBM( black );
	EXPECT_EQ( decoded.x, 0.0f );

	struct Case_t
	{
		Vector in;
		float multiplier;
	};
	const Case_t cases[] = {
		{ { 0.01f, 0.02f, 0.1f }, 43.0f / 255.0f },   // the maximum is at most 1/6
		{ { 0.25f, 0.1f, 0.0f }, 64.0f / 255.0f },     // ceil( 0.25 * 255 ) / 255
		{ { 1.0f, 0.5f, 0.25f }, 1.0f },
		{ { 30.0f, 2.0f, 0.5f }, 1.0f },               // ceil( 30 * 255 ) / 255 exceeds 1
	};
	for ( const Case_t &c : cases )
	{
		Vector4D out;
		EncodeRGBM( &out, c.in );
		EXPECT_EQ( out.w, c.multiplier ) << c.in.x;
		Vector back = DecodeRGBM( out );
		for ( int i = 0; i < 3; ++i )
		{
			EXPECT_GE( out[i], 0.0f );
			EXPECT_LE( out[i], 1.0f );
			EXPECT_NEAR( back[i], c.in[i], 1e-5 * ( 1.0 + c.in[i] ) ) << c.in.x << " channel " << i;
		}
	}

	// Values beyond 36 clamp to the encoding's range.
	Vector4D bright;
	EncodeRGBM( &bright, Vector{ 100.0f, 1.0f, 0.0f } );
	EXPECT_EQ( bright.x, 1.0f );
	EXPECT_NEAR( DecodeRGBM( bright ).x, 36.0, 1e-4 );
}

TEST( ColorSpaceRGBM, InPlaceEncodingTakesTheMaximumOfTheEncodedValues )
{
	// Separate buffers: the maximum 4 is read from the input, so the multiplier is 1.
	Vector in = { 4.0f, 1.0f, 0.0f };
	Vector4D separate;
	EncodeRGBM( &separate, in );
	EXPECT_EQ( separate.w, 1.0f );

	// The same memory: the maximum is the encoded 4 -> 2/6, so the multiplier is 85/255.
	Vector4D shared = { 4.0f, 1.0f, 0.0f, 123.0f };
	EncodeRGBM( &shared, *reinterpret_cast<const Vector *>( &shared ) );
	EXPECT_EQ( shared.w, 85.0f / 255.0f );

	// Both decode to the input.
	for ( const Vector4D &encoded : { separate, shared } )
	{
		Vector back = DecodeRGBM( encoded );
		EXPECT_NEAR( back.x, 4.0, 1e-5 );
		EXPECT_NEAR( back.y, 1.0, 1e-5 );
		EXPECT_EQ( back.z, 0.0f );
	}
}
