// HSV and HSL conversions: the primaries and greys, round trips over a grid of colours, and hues of any size.
#include <cmath>

#include <gtest/gtest.h>

#include "math/hsvhsl.h"
#include "mathtest_reference.h"

using namespace mathtest;

namespace
{
// The conversion's result, from an output that starts as NaN so that a component left unwritten shows.
template <void ( *Convert )( const Vector &, Vector & )>
Vector Converted( const Vector &in )
{
	Vector out{ NAN, NAN, NAN };
	Convert( in, out );
	return out;
}

constexpr auto ToHSV = Converted<RGBToHSV>;
constexpr auto FromHSV = Converted<HSVToRGB>;
constexpr auto ToHSL = Converted<RGBToHSL>;
constexpr auto FromHSL = Converted<HSLToRGB>;
} // namespace

TEST( HSVHSL, KnownColours )
{
	struct Case
	{
		Vector rgb, hsv, hsl;
	} cases[] = {
		{ { 1, 0, 0 }, { 0, 1, 1 }, { 0, 1, 0.5f } },
		{ { 0, 1, 0 }, { 120, 1, 1 }, { 120, 1, 0.5f } },
		{ { 0, 0, 1 }, { 240, 1, 1 }, { 240, 1, 0.5f } },
		{ { 1, 0, 1 }, { 300, 1, 1 }, { 300, 1, 0.5f } },   // (0 - 1) / 1 = -1, times 60, plus 360
		{ { 1, 1, 0 }, { 60, 1, 1 }, { 60, 1, 0.5f } },
		{ { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } },
		{ { 0.5f, 0.5f, 0.5f }, { 0, 0, 0.5f }, { 0, 0, 0.5f } },
		{ { 1, 1, 1 }, { 0, 0, 1 }, { 0, 0, 1 } },
		{ { 0.25f, 0.5f, 0.75f }, { 210, 2.0f / 3, 0.75f }, { 210, 0.5f, 0.5f } },
	};
	for ( const Case &c : cases )
	{
		EXPECT_VECTOR_NEAR( ToHSV( c.rgb ), c.hsv, 1e-5 );
		EXPECT_VECTOR_NEAR( ToHSL( c.rgb ), c.hsl, 1e-5 );
		EXPECT_VECTOR_NEAR( FromHSV( c.hsv ), c.rgb, 1e-6 );
		EXPECT_VECTOR_NEAR( FromHSL( c.hsl ), c.rgb, 1e-6 );
	}
	// A grey whose components differ by less than 0.0001 has no saturation or hue in HSL.
	Vector hsl = ToHSL( { 0.40004f, 0.4f, 0.40002f } );
	EXPECT_EQ( hsl.x, 0.0f );
	EXPECT_EQ( hsl.y, 0.0f );
	// The conversions may write over their input.
	Vector v{ 0, 1, 0 };
	RGBToHSV( v, v );
	EXPECT_VECTOR_NEAR( v, Vector( { 120, 1, 1 } ), 0 );
	HSVToRGB( v, v );
	EXPECT_VECTOR_NEAR( v, Vector( { 0, 1, 0 } ), 0 );
}

TEST( HSVHSL, RoundTripsOverAGrid )
{
	constexpr int kSteps = 20;
	for ( int r = 0; r <= kSteps; ++r )
		for ( int g = 0; g <= kSteps; ++g )
			for ( int b = 0; b <= kSteps; ++b )
			{
				Vector rgb{ (float)r / kSteps, (float)g / kSteps, (float)b / kSteps };
				Vector hsv = ToHSV( rgb ), hsl = ToHSL( rgb );
				EXPECT_GE( hsv.x, 0.0f );
				EXPECT_LT( hsv.x, 360.0f );
				EXPECT_GE( hsl.x, 0.0f );
				EXPECT_LT( hsl.x, 360.0f );
				for ( int k = 1; k < 3; ++k )
				{
					EXPECT_GE( hsv[k], 0.0f );
					EXPECT_LE( hsv[k], 1.0f );
					EXPECT_GE( hsl[k], 0.0f );
					EXPECT_LE( hsl[k], 1.0f + 1e-5f );   // delta / (2 - sum) rounds a little past 1
				}
				EXPECT_VECTOR_NEAR( FromHSV( hsv ), rgb, 2e-6 );
				EXPECT_VECTOR_NEAR( FromHSL( hsl ), rgb, 2e-6 );
			}
}

// Hues outside [0, 360) are wrapped first: a hue and the same hue a whole number of turns away give the same
// colour, where negative hues once took the wrong sector or left the output unwritten.
TEST( HSVHSL, HuesOfAnySizeWrap )
{
	EXPECT_VECTOR_NEAR( FromHSV( { 360, 1, 1 } ), Vector( { 1, 0, 0 } ), 0 );
	EXPECT_VECTOR_NEAR( FromHSL( { 420, 1, 0.5f } ), Vector( { 1, 1, 0 } ), 0 );
	Vector at360 = FromHSV( { 360, 0.3f, 0.8f } ), at0 = FromHSV( { 0, 0.3f, 0.8f } );
	EXPECT_TRUE( SameBits( &at360, &at0, sizeof( at0 ) ) );

	for ( float h = 0.0f; h < 360.0f; h += 7.25f )
		for ( int turns : { -3, -2, -1, 1, 2, 5 } )
		{
			float shifted = h + 360.0f * turns;
			for ( const Vector &sv : { Vector{ 0.7f, 0.9f, 0 }, Vector{ 1, 0.5f, 0 }, Vector{ 0.25f, 0.3f, 0 } } )
			{
				Vector a = FromHSV( { shifted, sv.x, sv.y } ), b = FromHSV( { h, sv.x, sv.y } );
				EXPECT_TRUE( SameBits( &a, &b, sizeof( a ) ) ) << shifted;
				Vector c = FromHSL( { shifted, sv.x, sv.y } ), d = FromHSL( { h, sv.x, sv.y } );
				EXPECT_TRUE( SameBits( &c, &d, sizeof( c ) ) ) << shifted;
			}
		}
	EXPECT_VECTOR_NEAR( FromHSV( { -60, 1, 1 } ), Vector( { 1, 0, 1 } ), 1e-6 );
	EXPECT_VECTOR_NEAR( FromHSL( { -60, 1, 0.5f } ), Vector( { 1, 0, 1 } ), 1e-6 );
	EXPECT_VECTOR_NEAR( FromHSV( { -30, 1, 1 } ), FromHSV( { 330, 1, 1 } ), 0 );

	// Every output is written: a tiny negative hue (which rounds to 360 when wrapped) and hues that are not
	// finite read as 0.
	for ( float h : { -1e-9f, -0.0f, INFINITY, -INFINITY, NAN, 1e30f, -1e30f } )
	{
		Vector a = FromHSV( { h, 0.5f, 0.5f } ), b = FromHSL( { h, 0.5f, 0.5f } );
		for ( int k = 0; k < 3; ++k )
		{
			EXPECT_FALSE( std::isnan( a[k] ) ) << h;
			EXPECT_FALSE( std::isnan( b[k] ) ) << h;
		}
	}
	EXPECT_VECTOR_NEAR( FromHSV( { NAN, 0.5f, 0.5f } ), FromHSV( { 0, 0.5f, 0.5f } ), 0 );
	EXPECT_VECTOR_NEAR( FromHSL( { -1e-9f, 0.5f, 0.5f } ), FromHSL( { 0, 0.5f, 0.5f } ), 0 );
}
