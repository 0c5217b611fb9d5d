// Fast logarithm and exponent, power-of-two rounding and the piecewise-linear lookup.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "math/fastmath.h"

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Comparing patterns instead of floats lets a NaN equal itself and tells -0.0 from 0.0, which ==
// cannot do.
uint32_t Bits( float f )
{
	return std::bit_cast<uint32_t>( f );
}

// Element 0 is the lowest lane, the one _mm_load_ps fills from in[0], so results line up with the
// input arrays.
std::array<float, 4> Lanes( SIMDFloat4 v )
{
	std::array<float, 4> f;
	memcpy( f.data(), &v, 16 );
	return f;
}

// The formulas as written, one single-precision step at a time.
float Log2Formula( float a )
{
	// Reading a positive float's bits as an integer and scaling by 2^-23 leaves the biased
	// exponent plus the mantissa fraction. For 3.0f that is 128.5, so x becomes 1.5 once the bias
	// is removed.
	float x = float( std::bit_cast<int32_t>( a ) ) * std::bit_cast<float>( 0x34000000u );
	x = x - 127.0f;
	float f = x - std::floor( x );
	// Zero at f = 0, which keeps powers of two exact, and largest, 0.25, at f = 0.5. For 3.0f it
	// lifts 1.5 to about 1.587, against a true logarithm of about 1.585.
	float correction = f - f * f;
	correction = correction * std::bit_cast<float>( 0x3EB17679u );
	return correction + x;
}

// Runs the same idea backwards: subtract the correction, restore the bias, and scale by 2^23 to
// form a bit pattern. For x = 3, 130 * 2^23 is 0x41000000, which is 8.0f.
float Pow2Formula( float x )
{
	float f = x - std::floor( x );
	float correction = f - f * f;
	correction = correction * std::bit_cast<float>( 0x3EADEE78u );
	float y = ( x + 127.0f ) - correction;
	y = y * 8388608.0f;
	return std::bit_cast<float>( int32_t( y ) );   // only called where y fits
}

} // namespace

TEST( FastLog2, ExactAtPowersOfTwo )
{
	// These are the exponents of the normal floats; below -126 the exponent field no longer holds
	// the exponent.
	for ( int e = -126; e <= 127; ++e )
		EXPECT_EQ( FastLog2( std::ldexp( 1.0f, e ) ), float( e ) ) << e;
	// The render system's default anisotropy: 2^32 gives 32.
	EXPECT_EQ( FastLog2( 4294967296.0f ), 32.0f );
	// Zero has no bits set, so only the bias is left: 0 - 127, not minus infinity.
	EXPECT_EQ( FastLog2( 0.0f ), -127.0f );
}

TEST( FastLog2, ApproximatesTheLogarithmBitForBitAsFormulated )
{
	EXPECT_NEAR( FastLog2( 3.0f ), std::log2( 3.0 ), 0.01 );
	// Each step moves the logarithm by about 0.02, giving some 50 samples between neighbouring
	// powers of two.
	for ( float a = 1e-6f; a < 1e7f; a *= 1.0137f )
	{
		float got = FastLog2( a );
		// Equal bits demand the same rounding at each step, so even an algebraically equal
		// rearrangement can fail here.
		ASSERT_EQ( Bits( got ), Bits( Log2Formula( a ) ) ) << a;
		ASSERT_NEAR( got, std::log2( double( a ) ), 0.01 ) << a;
	}
}

TEST( FastPow2, ExactAtIntegersAndCloseBetween )
{
	for ( int e = -126; e <= 127; ++e )
		EXPECT_EQ( FastPow2( float( e ) ), std::ldexp( 1.0f, e ) ) << e;
	EXPECT_EQ( FastPow2( 0.0f ), 1.0f );
	EXPECT_EQ( FastPow2( 3.0f ), 8.0f );
	EXPECT_NEAR( FastPow2( 0.5f ), std::sqrt( 2.0 ), 0.01 );
	// The range keeps y well inside int32, as Pow2Formula requires.
	for ( float x = -120.0f; x < 120.0f; x += 0.0371f )
	{
		float got = FastPow2( x );
		ASSERT_EQ( Bits( got ), Bits( Pow2Formula( x ) ) ) << x;
		// A ratio, because the results span about 2^-120 to 2^120 and no absolute tolerance would
		// suit both ends.
		ASSERT_NEAR( got / std::exp2( double( x ) ), 1.0, 0.005 ) << x;
	}
}

TEST( FastPow2, ArgumentsWhoseBitPatternCannotBeBuiltGiveTheIndefiniteValue )
{
	// Inside the int32 range the pattern is built as formulated even where it means
	// nothing (here an infinity or NaN pattern); beyond it the answer is 0x80000000.
	EXPECT_EQ( Bits( FastPow2( 128.0f ) ), 0x7F800000u );
	// The pattern fits while y is below 256, since 256 * 2^23 is 2^31. 129.5 gives about 256.4 and
	// -400 gives -273, both out of range; NaN and infinity make the fraction NaN.
	for ( float x : { 129.5f, 1e9f, -400.0f, -1e9f, kNaN, std::numeric_limits<float>::infinity() } )
		EXPECT_EQ( Bits( FastPow2( x ) ), 0x80000000u ) << x;
}

TEST( FastPow, BuiltFromTheFastPair )
{
	// The cutoff is inclusive: FLT_EPSILON itself gives 0, while the next float above it, checked
	// below, does not. Negative bases fall under it too, so -3 squared is 0, not 9.
	EXPECT_EQ( FastPow( FLT_EPSILON, 2.0f ), 0.0f );
	EXPECT_EQ( FastPow( 0.0f, 2.0f ), 0.0f );
	EXPECT_EQ( FastPow( -3.0f, 2.0f ), 0.0f );
	// Exact because both halves are: log2 of 2 is 1, times 3 is 3, and 2^3 is 8.
	EXPECT_EQ( FastPow( 2.0f, 3.0f ), 8.0f );
	EXPECT_EQ( FastPow( 4.0f, 0.5f ), 2.0f );
	EXPECT_NEAR( FastPow( 3.0f, 2.5f ), std::pow( 3.0, 2.5 ), 0.02 * std::pow( 3.0, 2.5 ) );
	EXPECT_NE( FastPow( std::nextafter( FLT_EPSILON, 1.0f ), 1.0f ), 0.0f );
	// A NaN fails the comparison with FLT_EPSILON and goes through the formula.
	EXPECT_EQ( Bits( FastPow( kNaN, 1.0f ) ), Bits( FastPow2( FastLog2( kNaN ) ) ) );

	EXPECT_EQ( Bits( 3.321928f ), 0x40549A78u );
	EXPECT_EQ( FastPow10( 0.0f ), 1.0f );
	for ( float x : { -3.0f, -1.0f, 0.5f, 1.0f, 2.0f, 6.0f } )
		EXPECT_NEAR( FastPow10( x ) / std::pow( 10.0, x ), 1.0, 0.005 ) << x;
}

TEST( PowFixedPointSIMD, QuarterStepExponents )
{
	alignas( 16 ) const float in[4] = { 0.25f, 1.0f, 2.5f, 9.0f };
	const SIMDFloat4 x = _mm_load_ps( in );
	// The exponent counts quarters, so e = 6 means x^1.5: 9 gives 27 and 0.25 gives 0.125.
	for ( int e = -13; e <= 13; ++e )
	{
		std::array<float, 4> got = Lanes( PowFixedPointSIMD( x, e ) );
		for ( int lane = 0; lane < 4; ++lane )
		{
			double expected = std::pow( double( in[lane] ), e / 4.0 );
			// Square roots and products for a positive exponent; the reciprocal estimate for a negative one.
			double tolerance = e >= 0 ? 4e-7 * ( 1 + std::abs( e ) ) : 1.5 / 4096.0;
			EXPECT_NEAR( got[lane] / expected, 1.0, tolerance ) << "x " << in[lane] << " exponent " << e;
		}
	}
	std::array<float, 4> oneAndHalf = Lanes( PowFixedPointSIMD( x, 6 ) );
	EXPECT_EQ( oneAndHalf[3], 27.0f );
	EXPECT_EQ( oneAndHalf[0], 0.125f );
}

TEST( PowFixedPointSIMD, NegativeExponentsEndInTheReciprocalEstimate )
{
	alignas( 16 ) const float in[4] = { 0.0f, 1.0f, 3.0f, 1000.0f };
	const SIMDFloat4 x = _mm_load_ps( in );
	std::array<float, 4> got = Lanes( PowFixedPointSIMD( x, -4 ) );
	// The zero lane is expected to act as 2^-23, so its result is a finite estimate near 8388608
	// instead of infinity.
	alignas( 16 ) const float estimateIn[4] = { std::bit_cast<float>( 0x34000000u ), 1.0f, 3.0f, 1000.0f };
	// The reference is computed at run time because the bits of the estimate can differ between
	// processors.
	std::array<float, 4> estimate = Lanes( _mm_rcp_ps( _mm_load_ps( estimateIn ) ) );
	for ( int lane = 0; lane < 4; ++lane )
		EXPECT_EQ( Bits( got[lane] ), Bits( estimate[lane] ) ) << lane;
	EXPECT_NEAR( got[0], 8388608.0, 8388608.0 * 1.5 / 4096.0 );

	// Zero is exponent 0: x^0 = 1 in every lane, zero included.
	for ( float v : Lanes( PowFixedPointSIMD( x, 0 ) ) )
		EXPECT_EQ( v, 1.0f );
	// The most negative exponent has a magnitude too: 1^(-2^29) is 1, up to the estimate.
	for ( float v : Lanes( PowFixedPointSIMD( _mm_set1_ps( 1.0f ), INT32_MIN ) ) )
		EXPECT_NEAR( v, 1.0, 1.5 / 4096.0 );
}

TEST( PowerOfTwoRounding, SmallestAtLeastAndLargestBelow )
{
	struct Case_t
	{
		int32_t x;
		int32_t atLeast;
		int32_t below;
	};
	// The second bound is strict, so 4 gives 2, and 1 gives 0 because no positive integer power
	// lies below it.
	const Case_t cases[] = {
		{ INT32_MIN, 1, 0 },
		{ -5, 1, 0 },
		{ 0, 1, 0 },
		{ 1, 1, 0 },
		{ 2, 2, 1 },
		{ 3, 4, 2 },
		{ 4, 4, 2 },
		{ 5, 8, 4 },
		{ 1024, 1024, 512 },
		{ 1025, 2048, 1024 },
		{ 1 << 30, 1 << 30, 1 << 29 },
		// No power of two at or above these fits an int32: 0 says so.
		{ ( 1 << 30 ) + 1, 0, 1 << 30 },
		{ INT32_MAX, 0, 1 << 30 },
	};
	for ( const Case_t &c : cases )
	{
		EXPECT_EQ( SmallestPowerOfTwoAtLeast( c.x ), c.atLeast ) << c.x;
		EXPECT_EQ( LargestPowerOfTwoBelow( c.x ), c.below ) << c.x;
	}
	// Starts at 2 because 1 has 0 as its lower result, which would fail the single-bit check.
	for ( int32_t x = 2; x < ( 1 << 20 ); x = x * 3 / 2 + 1 )
	{
		int32_t up = SmallestPowerOfTwoAtLeast( x );
		int32_t down = LargestPowerOfTwoBelow( x );
		// Halving the result must fall short of x, which proves it is the smallest: for 7, 8
		// passes since 4 < 7.
		EXPECT_TRUE( up >= x && up / 2 < x && std::has_single_bit( uint32_t( up ) ) ) << x;
		EXPECT_TRUE( down < x && down * 2 >= x && std::has_single_bit( uint32_t( down ) ) ) << x;
	}
}

namespace
{

struct Segment_t
{
	float a, b, fraction;
};

Segment_t Find( const float *keys, const float *values, int count, int period, bool wrap, float t )
{
	// No case expects -99, so an output left unwritten shows up as a failure.
	Segment_t s = { -99.0f, -99.0f, -99.0f };
	FindPiecewiseLinearSegment( keys, values, count, period, wrap, &s.a, &s.b, &s.fraction, t );
	return s;
}

} // namespace

TEST( FindPiecewiseLinearSegment, ClampingAndWrapping )
{
	const float a = 100.0f, b = 200.0f, c = 300.0f;
	const float keys[3] = { 0.0f, 10.0f, 20.0f };
	const float late[3] = { 10.0f, 20.0f, 25.0f };
	const float values[3] = { a, b, c };
	struct Case_t
	{
		const float *keys;
		int count;
		bool wrap;
		float t;
		Segment_t expected;
	};
	// All cases use a period of 30. Wrapping at t = 25 runs from key 20 to 0 + 30, so the fraction
	// is 5 / 10. With the late keys, t = 2.5 runs from 25 - 30 = -5 to 10, giving 7.5 / 15.
	const Case_t cases[] = {
		{ keys, 3, false, 5.0f, { a, b, 0.5f } },
		{ keys, 3, false, 10.0f, { b, c, 0.0f } },   // a key starts the segment that follows it
		{ keys, 3, false, 20.0f, { b, c, 1.0f } },
		{ keys, 3, false, 25.0f, { b, c, 1.0f } },
		{ keys, 3, true, 25.0f, { c, a, 0.5f } },    // from the last key to the first of the next period
		{ keys, 3, true, 20.0f, { c, a, 0.0f } },
		{ keys, 3, false, -5.0f, { a, b, 0.0f } },
		{ late, 3, true, 2.5f, { c, a, 0.5f } },     // from the previous period's last key
		{ late, 3, false, 2.5f, { a, b, 0.0f } },
		{ late, 3, true, 10.0f, { a, b, 0.0f } },
		{ late, 3, true, 22.5f, { b, c, 0.5f } },
		{ keys, 1, false, 5.0f, { a, a, 1.0f } },
		{ keys, 1, false, -5.0f, { a, a, 0.0f } },
		{ keys, 1, true, 15.0f, { a, a, 0.5f } },
		{ late, 1, true, 0.0f, { a, a, 2.0f / 3.0f } },   // (0 + 30 - 10) / (10 + 30 - 10)
		{ keys, 2, false, 30.0f, { a, b, 1.0f } },
	};
	for ( const Case_t &cs : cases )
	{
		Segment_t s = Find( cs.keys, values, cs.count, 30, cs.wrap, cs.t );
		EXPECT_EQ( s.a, cs.expected.a ) << cs.t << ( cs.wrap ? " wrap" : "" ) << " count " << cs.count;
		EXPECT_EQ( s.b, cs.expected.b ) << cs.t << ( cs.wrap ? " wrap" : "" ) << " count " << cs.count;
		// Fractions such as 2/3 are rounded, so a few units in the last place are allowed; the end
		// values must match exactly.
		EXPECT_FLOAT_EQ( s.fraction, cs.expected.fraction ) << cs.t << ( cs.wrap ? " wrap" : "" ) << " count " << cs.count;
	}
}

TEST( FindPiecewiseLinearSegment, FractionIsNeverNegativeZero )
{
	const float keys[2] = { 0.0f, 10.0f };
	const float values[2] = { 1.0f, 2.0f };
	Segment_t s = Find( keys, values, 2, 30, false, -0.0f );   // (-0 - 0) / 10 is -0
	EXPECT_EQ( s.a, 1.0f );
	// Checked by bits because -0.0f == 0.0f would hide the sign.
	EXPECT_EQ( Bits( s.fraction ), 0u );
}

TEST( FindPiecewiseLinearSegment, NoKeysGiveZerosWithoutReadingTheArrays )
{
	// INT32_MIN also catches code that computes count - 1 before testing for an empty list, since
	// that would overflow.
	for ( int count : { 0, -1, INT32_MIN } )
		for ( bool wrap : { false, true } )
		{
			// Null arrays: any read would fault.
			Segment_t s = Find( nullptr, nullptr, count, 30, wrap, 5.0f );
			EXPECT_EQ( s.a, 0.0f );
			EXPECT_EQ( s.b, 0.0f );
			EXPECT_EQ( s.fraction, 0.0f );
		}
}
