// Vector normalisation, perpendicular axes, comparisons and the integer and bit helpers.
#include <climits>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "plin0/kstdlib_random.h"
#include "mathtest_reference.h"
#include "math/vectormath.h"

using namespace mathtest;

namespace
{
// Exercises the vectormath helpers by feeding them hand-picked tables and random inputs, then
// comparing the results with double-precision references, fixed bit patterns or properties such as
// unit length. The normalising functions write into their argument, so those tests copy a case
// first and work out the expected value from the untouched original. This length function is their
// shared yardstick: it squares in double, where 1e-30 gives 1e-60 and 1e38 gives 1e76, both still
// representable. Tolerance checks accept rounding, while bit comparisons pin down signed zeros,
// NaN and exact rounding.
double LengthReference( const Vector &v )
{
	// Casting the left operand makes each product a double; without it the squares would be formed
	// in float and overflow or vanish.
	return std::sqrt( (double)v.x * v.x + (double)v.y * v.y + (double)v.z * v.z );
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST( VectorNormalize, UnitResultAndTrueLengthAcrossTheFloatRange )
{
	// Tiny and huge lengths go through the rescaled paths, whose squares would otherwise under- or overflow.
	const Vector cases[] = {
		{ 3.0f, 4.0f, 0.0f }, { 1.0f, 2.0f, 2.0f }, { -0.25f, 0.0f, 0.0f }, { 1e-30f, 0.0f, 0.0f },
		{ 3e-25f, -4e-25f, 1e-25f }, { 1e-17f, 0.0f, 0.0f }, { 9e-18f, 0.0f, 0.0f }, { 3e30f, 4e30f, 0.0f },
		{ 1e17f, 0.0f, 0.0f }, { -1e38f, 1e38f, 5e37f }, { 0.1f, 0.2f, -0.3f },
	};
	for ( const Vector &c : cases )
	{
		Vector v = c;
		double expected = LengthReference( c );
		float len = VectorNormalize( v );
		// The tolerance scales with the length: for 1e-30 it is 1e-36, so a returned length of
		// zero still fails.
		EXPECT_NEAR( len, expected, expected * 1e-6 ) << c.x << " " << c.y << " " << c.z;
		EXPECT_NEAR( LengthReference( v ), 1.0, 1e-6 ) << c.x << " " << c.y << " " << c.z;
		// The reference divides in double and narrows last: { 3, 4, 0 } has length 5 and gives {
		// 0.6, 0.8, 0 }.
		EXPECT_VECTOR_NEAR( v, Vector( { (float)( c.x / expected ), (float)( c.y / expected ), (float)( c.z / expected ) } ), 1e-6 );
	}

	Vector big = { 3e30f, 4e30f, 0.0f };
	VectorNormalize( big );
	EXPECT_VECTOR_NEAR( big, Vector( { 0.6f, 0.8f, 0.0f } ), 1e-6 );
	Vector tiny = { 1e-30f, 0.0f, 0.0f };
	VectorNormalize( tiny );
	EXPECT_VECTOR_NEAR( tiny, Vector( { 1.0f, 0.0f, 0.0f } ), 1e-6 );
}

TEST( VectorNormalize, ComponentsAreMultipliedByTheReciprocalBitForBit )
{
	// Callers compare normalised vectors bit for bit. The components are multiplied by 1 / len, not
	// divided by len (each case has a component where the two differ), and the rescaled paths
	// normalise the scaled components by the length taken after scaling.
	const struct
	{
		Vector in;
		// Expected bit patterns of x, y and z after the call; the field below holds those of the
		// returned length.
		uint32_t out[3];
		uint32_t length;
	} cases[] = {
		{ { 0.1f, 0.2f, -0.3f }, { 0x3E88D677u, 0x3F08D677u, 0xBF4D41B2u }, 0x3EBF92A8u },
		{ { 0.3f, 0.7f, 0.2f }, { 0x3EC3127Cu, 0x3F639590u, 0x3E820C53u }, 0x3F499319u },
		{ { 1.5f, -2.5f, 0.7f }, { 0x3F001238u, 0xBF5573B4u, 0x3E6F10F2u }, 0x403FE4AFu },
		{ { 3e-25f, -4e-25f, 1e-25f }, { 0x3F169E00u, 0xBF48D2ABu, 0x3E48D2ABu }, 0x171DCE99u },
		{ { 7e-20f, 1e-19f, -3e-20f }, { 0x3F0E905Au, 0x3F4BA9A5u, 0xBE74652Du }, 0x201465E7u },
		{ { 2e20f, -7e19f, 1e18f }, { 0x3F71A003u, 0xBEA92335u, 0x3B9AA3D9u }, 0x6137CAEFu },
	};
	for ( const auto &c : cases )
	{
		Vector v = c.in;
		// This expectation also performs the normalisation, so it has to come before the three
		// that read v.
		EXPECT_EQ( Bits( VectorNormalize( v ) ), c.length ) << c.in.x;
		EXPECT_EQ( Bits( v.x ), c.out[0] ) << c.in.x;
		EXPECT_EQ( Bits( v.y ), c.out[1] ) << c.in.x;
		EXPECT_EQ( Bits( v.z ), c.out[2] ) << c.in.x;
	}
}

TEST( VectorNormalize, ZeroVectorIsLeftAsItWas )
{
	// Signed zeros survive: the vector is not touched, not even by the rescaling.
	Vector v = { -0.0f, 0.0f, -0.0f };
	Vector before = v;
	EXPECT_EQ( VectorNormalize( v ), 0.0f );
	// Comparing with == would not do here, because -0.0f == 0.0f holds even if a sign was lost.
	EXPECT_TRUE( SameBits( &v, &before, sizeof( v ) ) );
}

TEST( VectorNormalize, NotANumberPropagates )
{
	Vector v = { kNaN, 1.0f, 0.0f };
	// Only the returned length is checked; the components left behind are not pinned down.
	EXPECT_TRUE( std::isnan( VectorNormalize( v ) ) );
}

TEST( VectorNormalizeInPlace, ShortVectorsStillNormalise )
{
	// In float, 1e-25 squared is zero, 1e-22 squared is a denormal with few bits left, and 2e30
	// squared is infinite, so a plain sum of squares would miss these directions.
	const Vector cases[] = {
		{ 1e-25f, 0.0f, 0.0f }, { 1e-22f, 1e-22f, 0.0f }, { 0.0f, -3e-30f, 4e-30f }, { 3.0f, 4.0f, 0.0f }, { 2e30f, 0, 0 },
	};
	for ( const Vector &c : cases )
	{
		Vector v = c;
		double len = LengthReference( c );
		VectorNormalizeInPlace( v );
		EXPECT_VECTOR_NEAR( v, Vector( { (float)( c.x / len ), (float)( c.y / len ), (float)( c.z / len ) } ), 2e-7 )
			<< c.x << " " << c.y << " " << c.z;
	}
}

TEST( VectorNormalizeInPlace, DegenerateLengthsChangeNothing )
{
	// Zero, infinite and NaN lengths have no usable reciprocal, and the vector must then keep its
	// old value.
	const Vector cases[] = { { 0.0f, 0.0f, 0.0f }, { -0.0f, 0.0f, -0.0f }, { kInf, 0.0f, 0.0f }, { 1.0f, -kInf, 0.0f },
		{ kNaN, 1.0f, 1.0f } };
	for ( const Vector &c : cases )
	{
		Vector v = c;
		VectorNormalizeInPlace( v );
		// Bits are compared because a NaN component is unequal to itself and the sign of a zero
		// would go unnoticed.
		EXPECT_TRUE( SameBits( &v, &c, sizeof( v ) ) ) << c.x << " " << c.y << " " << c.z;
	}
}

TEST( VectorHelpers, ScalarsAndClampedReciprocal )
{
	EXPECT_EQ( FloatSqrt( 16.0f ), 4.0f );
	EXPECT_EQ( FloatRSqrt( 16.0f ), 0.25f );
	// The squared length counts as at least 1 before it is inverted: 0.5 squared is 0.25, whose
	// reciprocal 4 is clamped to 1, while { 1, 2, 2 } gives 1 / 9. The zero vector therefore
	// yields 1 without a division by zero.
	const struct
	{
		Vector v;
		float expected;
	} cases[] = {
		{ { 0.5f, 0.0f, 0.0f }, 1.0f }, { { 0.0f, 0.0f, 0.0f }, 1.0f }, { { 1.0f, 0.0f, 0.0f }, 1.0f },
		{ { 2.0f, 0.0f, 0.0f }, 0.25f }, { { 1.0f, 2.0f, 2.0f }, 1.0f / 9.0f },
	};
	for ( const auto &c : cases )
		EXPECT_FLOAT_EQ( VectorRecipLengthSqrClamped( c.v ), c.expected );
}

TEST( UniformUnitSphereSample, LiesOnTheSphereWithThePolesAtTheEnds )
{
	// 0.125 is exact in binary, so the loops really reach 1.0 and cover both ends of the range.
	for ( float u = 0.0f; u <= 1.0f; u += 0.125f )
		for ( float v = 0.0f; v <= 1.0f; v += 0.125f )
			EXPECT_NEAR( LengthReference( UniformUnitSphereSample( u, v ) ), 1.0, 1e-6 ) << u << " " << v;
	// The expected points fit z = 1 - 2u, with v as the fraction of a turn around z: u = 0.5 lies
	// on the equator, and v = 0.25 is a quarter turn from x to y.
	EXPECT_VECTOR_NEAR( UniformUnitSphereSample( 0.0f, 0.3f ), Vector( { 0, 0, 1 } ), 1e-6 );
	EXPECT_VECTOR_NEAR( UniformUnitSphereSample( 1.0f, 0.3f ), Vector( { 0, 0, -1 } ), 1e-6 );
	EXPECT_VECTOR_NEAR( UniformUnitSphereSample( 0.5f, 0.25f ), Vector( { 0, 1, 0 } ), 1e-6 );
}

TEST( RandomVectorInRange, DrawsXThenYThenZFromTheSharedGenerator )
{
	RandomSeed( 77 );
	// Each initialiser is finished before the next starts, so the draw order is fixed; as
	// arguments of one call the draws could happen in any order.
	float x = RandomFloat( -2.0f, 3.0f ), y = RandomFloat( -2.0f, 3.0f ), z = RandomFloat( -2.0f, 3.0f );
	// The same seed replays the same sequence, which is why the components below can be compared
	// exactly.
	RandomSeed( 77 );
	Vector v;
	RandomVectorInRange( &v, -2.0f, 3.0f );
	EXPECT_EQ( v.x, x );
	EXPECT_EQ( v.y, y );
	EXPECT_EQ( v.z, z );
	for ( int i = 0; i < 1000; ++i )
	{
		RandomVectorInRange( &v, -2.0f, 3.0f );
		for ( int c = 0; c < 3; ++c )
		{
			EXPECT_GE( v[c], -2.0f );
			EXPECT_LT( v[c], 3.0f );
		}
	}
}

TEST( VectorEquals, AllComponentsMustCompareEqual )
{
	// Equality is that of floats, not of memory: 0.0f matches -0.0f, and a NaN makes even
	// identical vectors unequal.
	const struct
	{
		Vector a, b;
		int expected;
	} cases[] = {
		{ { 1, 2, 3 }, { 1, 2, 3 }, 1 },
		{ { 0.0f, 0.0f, 0.0f }, { -0.0f, -0.0f, -0.0f }, 1 },
		{ { 1, 2, 3 }, { 9, 2, 3 }, 0 },
		{ { 1, 2, 3 }, { 1, 9, 3 }, 0 },
		{ { 1, 2, 3 }, { 1, 2, 9 }, 0 },
		{ { kNaN, 2, 3 }, { kNaN, 2, 3 }, 0 },
		{ { 1, 2, kNaN }, { 1, 2, 3 }, 0 },
	};
	for ( const auto &c : cases )
	{
		EXPECT_EQ( VectorEquals( c.a, c.b ), c.expected );
		// VectorCompare returns 1 for equal vectors, the opposite of the memcmp convention.
		EXPECT_EQ( VectorCompare( c.a, c.b ), c.expected );
	}
}

TEST( CrossProduct, MatchesTheDoubleReference )
{
	Vector out;
	CrossProduct( { 1, 0, 0 }, { 0, 1, 0 }, out );
	EXPECT_VECTOR_NEAR( out, Vector( { 0, 0, 1 } ), 0 );
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Vector a = rng.InBox( 10 ), b = rng.InBox( 10 );
		CrossProduct( a, b, out );
		// The product of two floats fits a double exactly, so the reference rounds only in the
		// subtraction and the final narrowing.
		Vector expected = { (float)( (double)a.y * b.z - (double)a.z * b.y ), (float)( (double)a.z * b.x - (double)a.x * b.z ),
			(float)( (double)a.x * b.y - (double)a.y * b.x ) };
		EXPECT_VECTOR_NEAR( out, expected, 1e-4 );
	}
}

TEST( VectorVectors, AxesOfAViewDirection )
{
	// A vertical forward has no horizontal direction to derive right from, so fixed axes are
	// expected. The last row, 0.0005 off vertical, still takes them: a true perpendicular up would
	// have z near 0.0005, far outside the 1e-6 tolerance.
	const struct
	{
		Vector forward, right, up;
	} cases[] = {
		{ { 0, 0, 1 }, { 0, -1, 0 }, { -1, 0, 0 } },
		{ { 0, 0, -1 }, { 0, -1, 0 }, { 1, 0, 0 } },
		{ { 1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },
		{ { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } },
		{ { 0.0005f, 0.0f, 0.99999988f }, { 0, -1, 0 }, { -0.99999988f, 0, 0 } },
	};
	for ( const auto &c : cases )
	{
		Vector right, up, left, up2;
		VectorVectors( c.forward, right, up );
		EXPECT_VECTOR_NEAR( right, c.right, 1e-6 );
		EXPECT_VECTOR_NEAR( up, c.up, 1e-6 );
		VectorVectorsLeft( c.forward, left, up2 );
		// Both functions share the same up; left is simply right negated.
		EXPECT_VECTOR_NEAR( left, -c.right, 1e-6 );
		EXPECT_VECTOR_NEAR( up2, c.up, 1e-6 );
	}
}

TEST( VectorVectors, GeneralDirectionsGiveARightHandedOrthonormalFrame )
{
	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		Vector f = rng.UnitVector();
		Vector left, up, right, up2;
		float upLength = VectorVectorsLeft( f, left, up );
		VectorVectors( f, right, up2 );
		// Near-vertical directions get the fixed axes, where up has z = 0 and is only roughly
		// perpendicular to f, so the checks below would not hold.
		if ( std::fabs( f.x ) < 0.001f && std::fabs( f.y ) < 0.001f )
			continue;
		EXPECT_NEAR( DotProduct( f, left ), 0.0f, 1e-6 );
		EXPECT_NEAR( DotProduct( f, up ), 0.0f, 1e-6 );
		EXPECT_NEAR( LengthReference( left ), 1.0, 1e-6 );
		EXPECT_NEAR( LengthReference( up ), 1.0, 1e-6 );
		EXPECT_NEAR( left.z, 0.0f, 0.0f ) << "left stays horizontal";
		EXPECT_GT( up.z, 0.0f ) << "up points upwards";
		// forward and the normalised left are perpendicular unit vectors, so up came out of the cross product unit long.
		EXPECT_NEAR( upLength, 1.0f, 1e-6 );
		Vector cross;
		CrossProduct( f, left, cross );
		// The order matters: forward x left = up, as in x cross y = z; swapping the operands would
		// flip the sign.
		EXPECT_VECTOR_NEAR( cross, up, 1e-5 );
		EXPECT_VECTOR_NEAR( right, -left, 1e-6 );
		EXPECT_VECTOR_NEAR( up2, up, 1e-6 );
	}
}

TEST( VectorBasisFromDirection, NormalisesTheDirectionAndBuildsAFrame )
{
	// With forward along x, the first output takes the place of left (y) and the second that of up
	// (z).
	Vector d = { 2, 0, 0 }, first, second;
	VectorBasisFromDirection( d, first, second );
	EXPECT_VECTOR_NEAR( d, Vector( { 1, 0, 0 } ), 0 );
	EXPECT_VECTOR_NEAR( second, Vector( { 0, 0, 1 } ), 0 );
	EXPECT_VECTOR_NEAR( first, Vector( { 0, 1, 0 } ), 0 );

	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		Vector dir = rng.InBox( 5 );
		VectorBasisFromDirection( dir, first, second );
		// dir is an in-out argument: it went in with an arbitrary length and must come back as a
		// unit vector.
		EXPECT_NEAR( LengthReference( dir ), 1.0, 1e-6 );
		EXPECT_NEAR( LengthReference( first ), 1.0, 1e-6 );
		EXPECT_NEAR( LengthReference( second ), 1.0, 1e-6 );
		EXPECT_NEAR( DotProduct( dir, first ), 0.0f, 1e-5 );
		EXPECT_NEAR( DotProduct( dir, second ), 0.0f, 1e-5 );
		EXPECT_NEAR( DotProduct( first, second ), 0.0f, 1e-5 );
	}
}

TEST( VectorPerpendicular, UnitAndPerpendicular )
{
	Random rng;
	// The axes are listed explicitly because random directions would hardly ever hit them, and
	// each zeroes two components.
	std::vector<Vector> dirs = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };
	for ( int i = 0; i < 200; ++i )
		dirs.push_back( rng.UnitVector() );
	for ( const Vector &f : dirs )
	{
		Vector out;
		VectorPerpendicular( f, out );
		EXPECT_NEAR( LengthReference( out ), 1.0, 1e-6 ) << f.x << " " << f.y << " " << f.z;
		EXPECT_NEAR( DotProduct( out, f ), 0.0f, 1e-6 ) << f.x << " " << f.y << " " << f.z;
	}
}

TEST( IntLog2, FloorOfTheBinaryLogarithm )
{
	// Zero has no logarithm but is defined to give 0. 1023 lies between 512 and 1024 and so gives
	// 9, and the last two rows need the argument treated as unsigned.
	const struct
	{
		uint32_t x;
		int expected;
	} cases[] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 1023, 9 }, { 1024, 10 }, { 0x80000000u, 31 },
		{ 0xFFFFFFFFu, 31 } };
	for ( const auto &c : cases )
		EXPECT_EQ( IntLog2( c.x ), c.expected ) << c.x;
}

TEST( IntGCD, NonNegativeArguments )
{
	// A zero argument gives the other one, and two zeros give 0. For 17 and 5 the remainders run
	// 2, 1, 0, so the divisor is 1.
	const struct
	{
		int32_t a, b, expected;
	} cases[] = { { 12, 18, 6 }, { 18, 12, 6 }, { 0, 7, 7 }, { 7, 0, 7 }, { 0, 0, 0 }, { 17, 5, 1 }, { 9, 9, 9 },
		{ INT32_MAX, 1, 1 }, { 1 << 30, 1 << 20, 1 << 20 } };
	for ( const auto &c : cases )
		EXPECT_EQ( IntGCD( c.a, c.b ), c.expected ) << c.a << " " << c.b;
}

TEST( IntGCD, NegativeArgumentsEndWithTheDivisorOfTheMagnitudes )
{
	// With signed remainders (-4, 6) used to cycle forever and (INT32_MIN, -1) was undefined.
	const struct
	{
		// The magnitude of INT32_MIN is 2^31, which int32_t cannot hold; where that is itself the
		// divisor, it comes back as INT32_MIN.
		int32_t a, b, expected;
	} cases[] = { { -4, 6, 2 }, { 4, -6, 2 }, { -12, -18, 6 }, { -7, 0, 7 }, { 0, -7, 7 }, { INT32_MIN, -1, 1 },
		{ -1, INT32_MIN, 1 }, { INT32_MIN, 6, 2 }, { INT32_MIN, INT32_MAX, 1 }, { INT32_MIN, 0, INT32_MIN },
		{ INT32_MIN, INT32_MIN, INT32_MIN } };
	for ( const auto &c : cases )
		EXPECT_EQ( IntGCD( c.a, c.b ), c.expected ) << c.a << " " << c.b;
}

TEST( FloorDivMod, FlooredQuotientAndNonNegativeRemainder )
{
	int q, r;
	// C++ division would truncate to -3 with remainder -1; flooring gives -4 with remainder 1,
	// since -4 * 2 + 1 = -7.
	FloorDivMod( q, r, -7, 2 );
	EXPECT_EQ( q, -4 );
	EXPECT_EQ( r, 1 );
	FloorDivMod( q, r, -6, 2 );
	EXPECT_EQ( q, -3 );
	EXPECT_EQ( r, 0 );
	FloorDivMod( q, r, 7, 2 );
	EXPECT_EQ( q, 3 );
	EXPECT_EQ( r, 1 );
	// Only positive divisors are covered, for which the remainder lies between 0 and b - 1.
	for ( int a = -40; a <= 40; ++a )
		for ( int b = 1; b <= 7; ++b )
		{
			FloorDivMod( q, r, a, b );
			int expectedQ = (int)std::floor( (double)a / b );
			EXPECT_EQ( q, expectedQ ) << a << " / " << b;
			EXPECT_EQ( r, a - b * expectedQ ) << a << " / " << b;
		}
}

TEST( FloorDivMod, OutOfRangeQuotientsSaturateInsteadOfOverflowing )
{
	// A zero divisor or a quotient beyond the int range gives defined, saturated values.
	// (The undefined conversions would show in the sanitizer build.)
	const struct
	{
		double a, b;
		int sign;   // of the true quotient; 0 for NaN
	} cases[] = { { 5, 0, 1 }, { 1e300, 1, 1 }, { -1e300, 1, -1 }, { -5, -1e-300, 1 }, { 5, -1e-300, -1 }, { 0, 0, 0 } };
	for ( const auto &c : cases )
	{
		// The odd starting value shows up a call that leaves q unwritten; r is passed but not
		// checked.
		int q = 12345, r = 12345;
		FloorDivMod( q, r, c.a, c.b );
		// Positive overflow must give exactly INT32_MAX, while the negative side may end at
		// -INT32_MAX or INT32_MIN.
		if ( c.sign > 0 )
			EXPECT_EQ( q, INT32_MAX ) << c.a << " / " << c.b;
		else if ( c.sign < 0 )
			EXPECT_LE( q, -INT32_MAX ) << c.a << " / " << c.b;
		else
			EXPECT_EQ( q, 0 );
	}
}

TEST( FloatIsDenormal, ExponentZeroAndMantissaNotZero )
{
	const struct
	{
		// The rows straddle the limits: 0x807FFFFF is the largest negative denormal and 0x00800000
		// the smallest normal number, while infinity and NaN have a full exponent.
		uint32_t bits;
		bool expected;
	} cases[] = { { 0x00000000u, false }, { 0x80000000u, false }, { 0x00000001u, true }, { 0x807FFFFFu, true },
		{ 0x00400000u, true }, { 0x00800000u, false }, { 0x3F800000u, false }, { 0x7F800000u, false },
		{ 0x7FC00000u, false } };
	for ( const auto &c : cases )
	{
		float f = FromBits( c.bits );
		EXPECT_EQ( FloatIsDenormal( &f ), c.expected ) << std::hex << c.bits;
	}
}

TEST( VectorSignBits, OneBitPerNegativeComponent )
{
	const struct
	{
		Vector v;
		// x adds 1, y adds 2 and z adds 4. Negative zero adds nothing, so the rule is "less than
		// zero" rather than the stored sign bit.
		int expected;
	} cases[] = { { { -1, 0, -0.0f }, 1 }, { { 1, -1, 0 }, 2 }, { { 0, 0, -5 }, 4 }, { { -1, -1, -1 }, 7 },
		{ { -0.0f, -0.0f, -0.0f }, 0 }, { { kNaN, 1, 1 }, 0 } };
	for ( const auto &c : cases )
		EXPECT_EQ( VectorSignBits( c.v ), c.expected );
}
