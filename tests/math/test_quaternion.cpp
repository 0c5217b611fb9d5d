// Quaternions: algebra, interpolation, exponential and logarithm, and the conversions with matrices,
// Euler angles, axis-angle pairs and bases.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "math/eulerangles.h"
#include "mathtest_reference.h"
#include "math/matrix3x4.h"
#include "math/quaternion.h"
#include "math/vectormath.h"

using namespace mathtest;

namespace
{
// Checks single-precision quaternion code against references computed in double, against matrices
// and Euler angles describing the same rotation, and against turns about z with known results.
// Quaternions are stored x, y, z, w with w the scalar part. Since q and -q are the same rotation,
// there are two comparisons: QuatNear compares component by component and so also pins the sign,
// and SameRotation ignores it. Many tests turn on which functions align the sign of their second
// operand first and which take it as given. Random cases cover the general behaviour, and fixed
// ones cover zero, opposite and half-turn inputs.
struct Quatd
{
	double x, y, z, w;
};

Quatd ToDouble( const Quaternion &q )
{
	return { q.x, q.y, q.z, q.w };
}

// Plain product p * q with w as the scalar part, with neither sign alignment nor normalisation.
// For p = (1, 0, 0, 0) and q = (0, 1, 0, 0) the only surviving term is p.x * q.y, giving (0, 0, 1,
// 0).
Quatd HamiltonReference( const Quatd &p, const Quatd &q )
{
	return { p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y, p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
		p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w, p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z };
}

double Dot( const Quatd &a, const Quatd &b )
{
	return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Squares and sums in double, so that the check of the length adds no single-precision error of
// its own.
double Length( const Quaternion &q )
{
	Quatd d = ToDouble( q );
	return std::sqrt( Dot( d, d ) );
}

::testing::AssertionResult QuatNear( const char *, const char *, const char *, const Quaternion &a, const Quaternion &b,
	double tolerance )
{
	// Reads the components as an array, which relies on x, y, z and w lying next to each other in
	// that order.
	const float *pa = &a.x, *pb = &b.x;
	// The condition is a negated <=, so a NaN in either quaternion makes the comparison fail; a
	// plain > would let it pass.
	for ( int i = 0; i < 4; ++i )
		if ( !( std::fabs( (double)pa[i] - pb[i] ) <= tolerance ) )
			return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs ("
												 << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
	return ::testing::AssertionSuccess();
}
#define EXPECT_QUAT_NEAR( a, b, tol ) EXPECT_PRED_FORMAT3( QuatNear, a, b, tol )

// Same rotation: q or -q.
::testing::AssertionResult SameRotation( const char *, const char *, const char *, const Quaternion &a,
	const Quaternion &b, double tolerance )
{
	// For unit quaternions this is the cosine of half the angle between the rotations, so a small
	// tolerance on it is a wide one on the angle: 1e-6 admits about 0.16 degrees. There is no
	// upper bound, and an overlong quaternion can pass, so length needs a check of its own.
	double d = std::fabs( Dot( ToDouble( a ), ToDouble( b ) ) );
	if ( d >= 1.0 - tolerance )
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x
										 << ", " << b.y << ", " << b.z << ", " << b.w << "): |dot| " << d;
}
#define EXPECT_SAME_ROTATION( a, b, tol ) EXPECT_PRED_FORMAT3( SameRotation, a, b, tol )

// The quaternion holds half the angle, so degrees * pi / 360 is the half angle in radians. 90
// gives z = w = 0.7071, and angles between 180 and 540 give a negative w.
Quaternion AboutZ( double degrees )
{
	double h = degrees * M_PI / 360.0;
	return { 0, 0, (float)std::sin( h ), (float)std::cos( h ) };
}

Quaternion Negated( const Quaternion &q )
{
	return { -q.x, -q.y, -q.z, -q.w };
}

// Slerp on the four-dimensional sphere between two quaternions that are not opposite.
Quaternion SlerpReference( const Quaternion &p, const Quaternion &q, double t )
{
	Quatd a = ToDouble( p ), b = ToDouble( q );
	// Rounding can lift the dot product just above 1, where acos returns NaN, hence the clamp. The
	// inputs must not be equal either, since s is then 0 and both weights become 0 / 0.
	double c = std::min( 1.0, Dot( a, b ) ), o = std::acos( c ), s = std::sin( o );
	double wa = std::sin( ( 1 - t ) * o ) / s, wb = std::sin( t * o ) / s;
	return { (float)( a.x * wa + b.x * wb ), (float)( a.y * wa + b.y * wb ), (float)( a.z * wa + b.z * wb ),
		(float)( a.w * wa + b.w * wb ) };
}

const Quaternion kIdentity = { 0, 0, 0, 1 };
} // namespace

TEST( QuaternionAlgebra, ProductMatchesTheHamiltonReference )
{
	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		Quaternion p = rng.UnitQuaternion(), q = rng.UnitQuaternion(), out;
		QuaternionMult( p, q, out );
		// The second operand is aligned to the first before the product.
		Quatd qd = ToDouble( q );
		if ( Dot( ToDouble( p ), qd ) < 0 )
			qd = { -qd.x, -qd.y, -qd.z, -qd.w };
		Quatd e = HamiltonReference( ToDouble( p ), qd );
		EXPECT_QUAT_NEAR( out, Quaternion( { (float)e.x, (float)e.y, (float)e.z, (float)e.w } ), 1e-6 );

		Quaternion intoP = p, intoQ = q;
		// The output may be either operand. Writing a component before all inputs have been read
		// would change the later ones, and the bitwise comparison would show it.
		QuaternionMult( intoP, q, intoP );
		QuaternionMult( p, intoQ, intoQ );
		EXPECT_TRUE( SameBits( &intoP, &out, sizeof( out ) ) );
		EXPECT_TRUE( SameBits( &intoQ, &out, sizeof( out ) ) );
	}
}

TEST( QuaternionAlgebra, AlignConjugateInvertNormalise )
{
	// q carries the opposite sign on purpose: its dot product with p is -cos(5 degrees), so
	// aligning has to negate it, while AboutZ( 40 ) itself has to come through unchanged. Negation
	// is exact, so the tolerance is 0.
	Quaternion p = AboutZ( 30 ), q = Negated( AboutZ( 40 ) ), out;
	QuaternionAlign( p, q, out );
	EXPECT_QUAT_NEAR( out, AboutZ( 40 ), 0 );
	QuaternionAlign( p, AboutZ( 40 ), out );
	EXPECT_QUAT_NEAR( out, AboutZ( 40 ), 0 );
	Quaternion inPlace = q;
	QuaternionAlign( p, inPlace, inPlace );
	EXPECT_QUAT_NEAR( inPlace, AboutZ( 40 ), 0 );
	EXPECT_FLOAT_EQ( QuaternionDot( { 1, 2, 3, 4 }, { 5, 6, 7, 8 } ), 70 );

	QuaternionConjugate( { 1, 2, 3, 4 }, out );
	EXPECT_QUAT_NEAR( out, Quaternion( { -1, -2, -3, 4 } ), 0 );
	// The inverse is the conjugate divided by the squared length, here 2 / 4 = 0.5.
	QuaternionInvert( { 0, 0, 0, 2 }, out );
	EXPECT_QUAT_NEAR( out, Quaternion( { 0, 0, 0, 0.5f } ), 0 );
	// A zero quaternion has no inverse. The result is its bare conjugate, with no division that
	// could produce NaN; the bits are compared because -0 and 0 compare equal as numbers.
	QuaternionInvert( { 0, 0, 0, 0 }, out );
	const Quaternion negZeros = { -0.0f, -0.0f, -0.0f, 0.0f };
	EXPECT_TRUE( SameBits( &out, &negZeros, sizeof( out ) ) );
	Quaternion r = { 1, 2, 3, 4 }, prod;
	QuaternionInvert( r, out );
	// The squared length of r is 30, so this also covers an inverse of a quaternion that is not
	// unit. The dot product of r with its inverse is (16 - 14) / 30, which is positive, so the
	// alignment inside the product leaves the sign alone and w comes to 30 / 30 = 1.
	QuaternionMult( r, out, prod );
	EXPECT_QUAT_NEAR( prod, kIdentity, 1e-6 );

	Quaternion z = { 0, 0, 0, 0 };
	QuaternionNormalize( z );
	EXPECT_QUAT_NEAR( z, kIdentity, 0 );
	Quaternion n = { 0, 3, 0, 4 };
	QuaternionNormalize( n );
	EXPECT_QUAT_NEAR( n, Quaternion( { 0, 0.6f, 0, 0.8f } ), 1e-7 );

	// Adding aligns q to p first, so the sum uses AboutZ( 40 ) and not the negated value passed
	// in. The scaled add below does the same.
	QuaternionAdd( p, q, out );
	EXPECT_QUAT_NEAR( out, Quaternion( { 0, 0, p.z + AboutZ( 40 ).z, p.w + AboutZ( 40 ).w } ), 0 );
	QuaternionMA( p, q, out, 0.5f );
	EXPECT_QUAT_NEAR( out, Quaternion( { 0, 0, p.z + 0.5f * AboutZ( 40 ).z, p.w + 0.5f * AboutZ( 40 ).w } ), 0 );
}

TEST( QuaternionAlgebra, RotatingVectorsAgreesWithTheMatrix )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Quaternion q = rng.UnitQuaternion();
		Vector v = rng.InBox( 10 ), a, b, inPlace = v;
		QuaternionRotateVector( q, v, a );
		// The two functions take the vector and the quaternion in opposite order.
		RotateVectorByQuaternion( v, q, b );
		QuaternionRotateVector( q, inPlace, inPlace );
		EXPECT_VECTOR_NEAR( a, b, 1e-5 );
		EXPECT_TRUE( SameBits( &a, &inPlace, sizeof( a ) ) );
	}
	Vector out;
	QuaternionRotateVector( AboutZ( 90 ), { 1, 0, 0 }, out );
	EXPECT_VECTOR_NEAR( out, Vector( { 0, 1, 0 } ), 1e-6 );
}

TEST( QuaternionScale, ScalesTheAngle )
{
	Quaternion out;
	QuaternionScale( AboutZ( 90 ), out, 0.5f );
	EXPECT_QUAT_NEAR( out, AboutZ( 45 ), 1e-6 );
	QuaternionScale( AboutZ( 90 ), out, -1.0f );
	EXPECT_QUAT_NEAR( out, AboutZ( -90 ), 1e-6 );
	// The identity has no axis to scale about, so it has to come back exactly, whatever the
	// factor.
	QuaternionScale( kIdentity, out, 3.0f );
	EXPECT_QUAT_NEAR( out, kIdentity, 0 );

	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		Quaternion q = rng.UnitQuaternion(), p = rng.UnitQuaternion(), half, twice, a, b;
		QuaternionScale( q, half, 0.5f );
		QuaternionMult( half, half, twice );
		// Half the angle applied twice restores the rotation, but possibly as -q, so the sign is
		// ignored.
		EXPECT_SAME_ROTATION( twice, q, 1e-5 );

		// This form scales its first operand and QuaternionMultScaled its second. Both equal
		// scaling, multiplying and normalising by hand with no difference at all, so the order of
		// those steps matters.
		QuaternionScaledMult( q, p, a, 0.5f );
		QuaternionMult( half, p, b );
		QuaternionNormalize( b );
		EXPECT_QUAT_NEAR( a, b, 0 );
		QuaternionMultScaled( p, q, a, 0.5f );
		QuaternionMult( p, half, b );
		QuaternionNormalize( b );
		EXPECT_QUAT_NEAR( a, b, 0 );
	}
}

TEST( QuaternionSlerp, EndpointsAndTheGreatCircle )
{
	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		Quaternion p = rng.UnitQuaternion(), q = rng.UnitQuaternion(), out;
		// Slerp goes to whichever of q and -q is nearer to p, so that is the end point to expect
		// at t = 1.
		Quaternion nearQ = Dot( ToDouble( p ), ToDouble( q ) ) < 0 ? Negated( q ) : q;
		QuaternionSlerp( p, q, out, 0 );
		EXPECT_QUAT_NEAR( out, p, 1e-6 );
		QuaternionSlerp( p, q, out, 1 );
		EXPECT_QUAT_NEAR( out, nearQ, 1e-6 );
		for ( float t : { 0.25f, 0.5f, 0.9f } )
		{
			QuaternionSlerp( p, q, out, t );
			EXPECT_QUAT_NEAR( out, SlerpReference( p, nearQ, t ), 2e-5 ) << t;
			// Without alignment the path may go the long way round, so only its unit length is
			// compared here.
			QuaternionSlerpNoAlign( p, q, out, t );
			EXPECT_NEAR( Length( out ), 1.0, 1e-5 );
		}
	}
	// Nearly equal quaternions fall back to the straight blend.
	Quaternion out;
	QuaternionSlerp( AboutZ( 10 ), AboutZ( 10.00001 ), out, 0.5f );
	EXPECT_NEAR( Length( out ), 1.0, 1e-6 );
}

TEST( QuaternionSlerp, OppositeQuaternionsStayOnTheUnitSphereFromPToQ )
{
	// The opposite branch used to leave w at q.z: for p = (0, 0, 0, 1) and q = -p it gave the zero quaternion
	// at t = 0 and never came back to q.
	Quaternion out;
	const Quaternion p = kIdentity, q = { 0, 0, 0, -1 };
	QuaternionSlerpNoAlign( p, q, out, 0 );
	EXPECT_QUAT_NEAR( out, p, 1e-7 );
	// Every great circle through p also passes through -p, so the path has to be chosen. At the
	// middle it is a quarter circle from both ends, and for the identity the chosen point is (0,
	// 0, 1, 0).
	QuaternionSlerpNoAlign( p, q, out, 0.5f );
	EXPECT_QUAT_NEAR( out, Quaternion( { 0, 0, 1, 0 } ), 1e-7 );
	QuaternionSlerpNoAlign( p, q, out, 1 );
	EXPECT_QUAT_NEAR( out, q, 1e-7 );

	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		Quaternion a = rng.UnitQuaternion(), b = Negated( a );
		Quaternion previous = a;
		for ( int step = 0; step <= 20; ++step )
		{
			float t = step / 20.0f;
			QuaternionSlerpNoAlign( a, b, out, t );
			EXPECT_NEAR( Length( out ), 1.0, 1e-6 ) << t;
			// A steady walk along half a great circle: each of the 20 steps turns by 9 degrees.
			if ( step > 0 )
			{
				// The angle is measured on the four-dimensional sphere, where a and -a are 180
				// degrees apart: 180 / 20 = 9. The clamp keeps a dot product rounded above 1 out
				// of acos.
				EXPECT_NEAR( std::acos( std::min( 1.0, Dot( ToDouble( previous ), ToDouble( out ) ) ) ), M_PI / 20, 1e-3 ) << t;
			}
			previous = out;
		}
		QuaternionSlerpNoAlign( a, b, out, 0 );
		EXPECT_QUAT_NEAR( out, a, 1e-6 );
		QuaternionSlerpNoAlign( a, b, out, 1 );
		EXPECT_QUAT_NEAR( out, b, 1e-6 );
		QuaternionSlerpNoAlign( a, b, out, 0.5f );
		EXPECT_NEAR( Dot( ToDouble( out ), ToDouble( a ) ), 0.0, 1e-6 );
	}
}

TEST( QuaternionBlend, LerpSimdAndBlendToIdentity )
{
	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		Quaternion p = rng.UnitQuaternion(), q = rng.UnitQuaternion(), lerp, simd, simdNeg;
		float t = rng.UniformF( 0, 1 );
		Quaternion aligned;
		// The plain lerp does not align, while the SIMD blend does so itself. Aligning by hand
		// makes the two comparable, and for the same reason negating q must leave the SIMD result
		// unchanged to the bit.
		QuaternionAlign( p, q, aligned );
		QuaternionLerp( p, aligned, lerp, t );
		QuaternionBlendSIMD( p, q, simd, t );
		QuaternionBlendSIMD( p, Negated( q ), simdNeg, t );
		// One Newton step on the estimate leaves a few units in the last place.
		EXPECT_QUAT_NEAR( simd, lerp, 2e-6 );
		EXPECT_TRUE( SameBits( &simd, &simdNeg, sizeof( simd ) ) );

		// The specifier applies to all three variables, so both inputs and the output have the
		// 16-byte alignment the aligned variant is given.
		alignas( 16 ) Quaternion ap = p, aq = q, aout;
		QuaternionBlendSIMDAligned( ap, aq, aout, t );
		EXPECT_TRUE( SameBits( &simd, &aout, sizeof( simd ) ) );
	}
	// Lerp does not align: opposite quaternions blend to zero, which normalises to the identity.
	Quaternion out;
	QuaternionLerp( AboutZ( 30 ), Negated( AboutZ( 30 ) ), out, 0.5f );
	EXPECT_QUAT_NEAR( out, kIdentity, 0 );
	Quaternion zero = { 0, 0, 0, 0 };
	// The SIMD blend of zero quaternions stays zero, unlike the lerp above, which gives the
	// identity. A caller that swaps one for the other has to handle this difference.
	QuaternionBlendSIMD( zero, zero, out, 0.5f );
	EXPECT_QUAT_NEAR( out, zero, 0 );

	QuaternionBlendToIdentity( AboutZ( 90 ), out, 0 );
	EXPECT_QUAT_NEAR( out, AboutZ( 90 ), 1e-7 );
	QuaternionBlendToIdentity( AboutZ( 90 ), out, 1 );
	EXPECT_QUAT_NEAR( out, kIdentity, 0 );
	// The target is the identity on the same side as the input: with negative w the blend ends at
	// (0, 0, 0, -1), which is the same rotation reached without crossing the sphere.
	QuaternionBlendToIdentity( Negated( AboutZ( 90 ) ), out, 1 );
	EXPECT_QUAT_NEAR( out, Quaternion( { 0, 0, 0, -1 } ), 0 );
	QuaternionBlendToIdentity( AboutZ( 90 ), out, 0.5f );
	EXPECT_NEAR( Length( out ), 1.0, 1e-6 );
}

TEST( QuaternionAngleDiff, AngleBetweenRotations )
{
	EXPECT_NEAR( QuaternionAngleDiff( AboutZ( 30 ), AboutZ( 100 ) ), 70, 1e-3 );
	// The sign of the second quaternion makes no difference, so the answer is still 100 - 30 = 70.
	EXPECT_NEAR( QuaternionAngleDiff( AboutZ( 30 ), Negated( AboutZ( 100 ) ) ), 70, 1e-3 );
	EXPECT_NEAR( QuaternionAngleDiff( AboutZ( 10 ), AboutZ( 10 ) ), 0, 1e-3 );
	EXPECT_NEAR( QuaternionAngleDiff( kIdentity, AboutZ( 180 ) ), 180, 1e-3 );
}

TEST( QuaternionExpLn, InverseOfEachOtherAndTheWeightedAverage )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Quaternion q = rng.UnitQuaternion(), ln, back;
		QuaternionLn( q, ln );
		// The logarithm of a unit quaternion is its axis times the half angle, with no scalar
		// part. AboutZ( 90 ) gives z = pi / 4.
		EXPECT_NEAR( ln.w, 0.0f, 1e-6 );
		QuaternionExp( ln, back );
		// Component-wise on purpose: the round trip has to return q itself and not -q, also when w
		// is negative.
		EXPECT_QUAT_NEAR( back, q, 2e-6 );
		Vector v = QuaternionLogVector( q );
		EXPECT_VECTOR_NEAR( v, Vector( { ln.x, ln.y, ln.z } ), 0 );
	}
	Quaternion out;
	QuaternionExp( { 0, 0, 0, 0 }, out );
	EXPECT_QUAT_NEAR( out, kIdentity, 0 );

	const Quaternion pair[2] = { kIdentity, AboutZ( 90 ) };
	const float weights[2] = { 1, 3 };
	// The weights are relative and are divided by their sum: ( 1 * 0 + 3 * 90 ) / 4 = 67.5
	// degrees. A null weight array below counts every input equally.
	QuaternionAverageExp( out, 2, pair, weights );
	EXPECT_QUAT_NEAR( out, AboutZ( 67.5 ), 1e-6 );
	QuaternionAverageExp( out, 2, pair, nullptr );
	EXPECT_QUAT_NEAR( out, AboutZ( 45 ), 1e-6 );
	// Inputs are aligned to the first before averaging.
	const Quaternion flipped[2] = { kIdentity, Negated( AboutZ( 90 ) ) };
	QuaternionAverageExp( out, 2, flipped, nullptr );
	EXPECT_QUAT_NEAR( out, AboutZ( 45 ), 1e-6 );
	// A single input is returned as it stands, with its negative sign kept.
	QuaternionAverageExp( out, 1, flipped + 1, nullptr );
	EXPECT_QUAT_NEAR( out, flipped[1], 0 );
	// With a count of 0 both arrays may be null, and the result is the identity. Weights that sum
	// to 0 end the same way instead of dividing by zero.
	QuaternionAverageExp( out, 0, nullptr, nullptr );
	EXPECT_QUAT_NEAR( out, kIdentity, 0 );
	const float zeroWeights[2] = { 0, 0 };
	QuaternionAverageExp( out, 2, pair, zeroWeights );
	EXPECT_QUAT_NEAR( out, kIdentity, 0 );
}

TEST( QuaternionToMatrix, RotationMatchesTheDoubleReference )
{
	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		Quaternion q = rng.UnitQuaternion();
		Vector axis = { q.x, q.y, q.z };
		// atan2 gives the half angle over the whole range 0 to pi and stays accurate near its
		// ends, where an arc cosine of w would lose digits.
		double angle = 2 * std::atan2( (double)VectorLength( axis ), (double)q.w );
		Mat4d expected, actual;
		AxisAngleReference( axis.x, axis.y, axis.z, angle, expected );
		Matrix3x4 m;
		// Marks the translation column with values no rotation would write, to show that the
		// conversion leaves it alone.
		m[0][3] = 5;
		m[1][3] = 6;
		m[2][3] = 7;
		QuaternionToMatrix( q, m );
		EXPECT_EQ( m[1][3], 6 ) << "translation untouched";
		ToDouble( m, actual );
		for ( int r = 0; r < 3; ++r )
			for ( int c = 0; c < 3; ++c )
				EXPECT_NEAR( actual[r][c], expected[r][c], 1e-6 );

		Vector f = QuaternionForward( q ), l = QuaternionLeft( q ), u = QuaternionUp( q ), f2, l2, u2, f3;
		QuaternionToVectors( q, f2, l2, u2 );
		QuaternionToForward( q, f3 );
		for ( int r = 0; r < 3; ++r )
		{
			// Columns 0, 1 and 2 are forward, left and up. Exact equality means a basis vector can
			// replace the matrix column without changing a bit.
			EXPECT_EQ( f[r], m[r][0] );
			EXPECT_EQ( l[r], m[r][1] );
			EXPECT_EQ( u[r], m[r][2] );
			EXPECT_EQ( f2[r], f[r] );
			EXPECT_EQ( l2[r], l[r] );
			EXPECT_EQ( u2[r], u[r] );
			EXPECT_EQ( f3[r], f[r] );
		}

		Matrix3x4 noT, withO, scaled;
		QuaternionToMatrixNoTranslation( q, noT );
		QuaternionToMatrixWithOrigin( q, { 1, 2, 3 }, withO );
		QuaternionToMatrixScaled( q, { 1, 2, 3 }, { 2, 3, 4 }, scaled );
		for ( int r = 0; r < 3; ++r )
		{
			EXPECT_EQ( noT[r][3], 0 );
			EXPECT_EQ( withO[r][3], r + 1.0f );
			EXPECT_EQ( scaled[r][3], r + 1.0f );
			for ( int c = 0; c < 3; ++c )
			{
				EXPECT_EQ( withO[r][c], m[r][c] );
				// Column c is multiplied by scale c, which is c + 2 for (2, 3, 4), so the scale
				// acts along the local axes before the rotation.
				EXPECT_EQ( scaled[r][c], m[r][c] * ( c + 2.0f ) );
			}
		}
	}
}

TEST( MatrixToQuaternion, EveryFormRoundTripsThroughEveryBranch )
{
	Random rng;
	std::vector<Quaternion> cases = { kIdentity, { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, AboutZ( 179.9 ) };
	// Near half turns about each axis give a negative trace with each diagonal element the largest.
	for ( int axis = 0; axis < 3; ++axis )
		for ( double degrees : { 150.0, 175.0, 200.0 } )
		{
			double h = degrees * M_PI / 360;
			// Sets the minor components first; the line below then overwrites the one on the
			// chosen axis. At 150 degrees that one is sin(75) = 0.966 against w = 0.259. At 200
			// degrees w is negative.
			Quaternion q = { 0.1f, -0.05f, 0.07f, (float)std::cos( h ) };
			( &q.x )[axis] = (float)std::sin( h );
			QuaternionNormalize( q );
			cases.push_back( q );
		}
	for ( int i = 0; i < 300; ++i )
		cases.push_back( rng.UnitQuaternion() );

	using Convert = void ( * )( const Matrix3x4 &, Quaternion & );
	// Captures nothing, so it converts to a plain function pointer and can share the loop with the
	// two-argument forms while checking the position on the side.
	auto withPosition = []( const Matrix3x4 &m, Quaternion &q ) {
		Vector position;
		MatrixToQuaternionWithPosition( m, q, position );
		EXPECT_VECTOR_NEAR( position, Vector( { 4, 5, 6 } ), 0 );
	};
	for ( Convert convert : { (Convert)MatrixToQuaternion, (Convert)MatrixToQuaternionBySign, (Convert)withPosition } )
		for ( const Quaternion &q : cases )
		{
			Matrix3x4 m;
			QuaternionToMatrixWithOrigin( q, { 4, 5, 6 }, m );
			Quaternion back;
			convert( m, back );
			// A matrix cannot tell q from -q, so the sign is ignored, and the length is checked
			// separately because this comparison has no upper limit.
			EXPECT_SAME_ROTATION( back, q, 1e-6 );
			EXPECT_NEAR( Length( back ), 1.0, 1e-6 );
		}

	Matrix3x4 m;
	MatrixSetIdentity( m );
	Quaternion q;
	MatrixToQuaternion( m, q );
	EXPECT_QUAT_NEAR( q, kIdentity, 0 );
	// diag(1, -1, -1) is the half turn about x. Its trace is -1, so w is 0 and x has to be found
	// from the diagonal: sqrt(1 + 1 + 1 + 1) / 2 = 1, exactly.
	MatrixSetScale( m, 1, -1, -1 );
	MatrixToQuaternion( m, q );
	EXPECT_QUAT_NEAR( q, Quaternion( { 1, 0, 0, 0 } ), 0 );

	// The decomposing form strips a scale first.
	Quaternion r = rng.UnitQuaternion(), back;
	QuaternionToMatrixScaled( r, { 1, 2, 3 }, { 2, 0.5f, 3 }, m );
	Vector position, scale;
	MatrixToQuaternionDecompose( m, back, position, scale );
	EXPECT_SAME_ROTATION( back, r, 1e-6 );
	EXPECT_VECTOR_NEAR( position, Vector( { 1, 2, 3 } ), 0 );
	EXPECT_VECTOR_NEAR( scale, Vector( { 2, 0.5f, 3 } ), 1e-5 );
}

TEST( QuaternionEuler, AnglesQuaternionsAndMatricesAgree )
{
	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		EulerAngles a = { rng.UniformF( -89, 89 ), rng.UniformF( -179, 179 ), rng.UniformF( -179, 179 ) };
		Quaternion q;
		EulerAnglesToQuaternion( a, q );
		EXPECT_NEAR( Length( q ), 1.0, 1e-6 );
		Matrix3x4 fromAngles, fromQuat;
		EulerAnglesToMatrix( a, fromAngles );
		QuaternionToMatrixNoTranslation( q, fromQuat );
		EXPECT_EQ( MatrixRotationsAreEqual( fromAngles, fromQuat, 2e-6f ), 1 );

		EulerAngles back;
		QuaternionToEulerAngles( q, back );
		EXPECT_NEAR( back.pitch, a.pitch, 2e-3 );
		EXPECT_NEAR( back.yaw, a.yaw, 2e-3 );
		EXPECT_NEAR( back.roll, a.roll, 2e-3 );
		EXPECT_EQ( QuaternionPitch( q ), back.pitch );
		EXPECT_EQ( QuaternionYaw( q ), back.yaw );
		EXPECT_EQ( QuaternionRoll( q ), back.roll );

		// The fields run roll, pitch, yaw here but pitch, yaw, roll in EulerAngles, so an
		// initialiser cannot be carried over from one to the other.
		RadianAngles r = { (float)( a.roll * M_PI / 180 ), (float)( a.pitch * M_PI / 180 ), (float)( a.yaw * M_PI / 180 ) };
		Quaternion qr;
		RadianAnglesToQuaternion( r, qr );
		EXPECT_QUAT_NEAR( qr, q, 1e-6 );
		RadianAngles rb;
		QuaternionToRadianAngles( q, rb );
		EXPECT_NEAR( rb.roll, r.roll, 1e-4 );
		EXPECT_NEAR( rb.pitch, r.pitch, 1e-4 );
		EXPECT_NEAR( rb.yaw, r.yaw, 1e-4 );

		// Bases give the same rotation back.
		Vector f, l, u;
		EulerAnglesToVectorsLeft( a, &f, &l, &u );
		Quaternion fromBasis, fromBasisRight;
		BasisToQuaternion( f, l, u, fromBasis );
		// This form takes a right vector, which is the left one negated. The results have to be
		// equal exactly, sign included.
		BasisToQuaternionRight( f, -l, u, fromBasisRight );
		EXPECT_SAME_ROTATION( fromBasis, q, 1e-6 );
		EXPECT_QUAT_NEAR( fromBasisRight, fromBasis, 0 );
	}
}

TEST( QuaternionAxisAngle, RoundTripsAndWrapsToPlusMinus180 )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Vector axis = rng.UnitVector(), backAxis;
		// Stays short of 180 degrees, where a turn and its opposite are the same rotation and the
		// returned axis could have either sign.
		float degrees = rng.UniformF( -179, 179 ), back;
		Quaternion q;
		AxisAngleToQuaternion( axis, q, degrees );
		QuaternionToAxisAngle( q, backAxis, back );
		EXPECT_NEAR( back, std::fabs( degrees ), 1e-3 );
		// A negative angle comes back as the positive one about the opposite axis.
		EXPECT_VECTOR_NEAR( backAxis * ( degrees < 0 ? -1.0f : 1.0f ), axis, 1e-4 );
	}
	Vector axis;
	float degrees;
	// w = -1 is a full turn: twice acos(-1) is 360, which wraps to 0.
	QuaternionToAxisAngle( { 0, 0, 0, -1 }, axis, degrees );
	EXPECT_EQ( degrees, 0 );
	// The half angle is 135 degrees and w is negative. Doubling gives 270, which is above 180, so
	// 360 is subtracted and the axis is kept.
	QuaternionToAxisAngle( AboutZ( 270 ), axis, degrees );
	EXPECT_NEAR( degrees, -90, 1e-4 );
	EXPECT_VECTOR_NEAR( axis, Vector( { 0, 0, 1 } ), 1e-6 );
}

TEST( QuaternionAxisAngle, ScalarPartRoundedPastOneStillGivesAnAngle )
{
	// Products of unit quaternions can carry w to one unit in the last place above 1; the arc cosine of that
	// used to give a NaN angle.
	const struct
	{
		float w, expected;
	} cases[] = { { std::nextafter( 1.0f, 2.0f ), 0.0f }, { 1.0000005f, 0.0f }, { std::nextafter( -1.0f, -2.0f ), 0.0f },
		{ 1.0f, 0.0f }, { -1.0f, 0.0f } };
	for ( const auto &c : cases )
	{
		Vector axis;
		float degrees;
		QuaternionToAxisAngle( { 0, 0, 0, c.w }, axis, degrees );
		EXPECT_FALSE( std::isnan( degrees ) ) << c.w;
		EXPECT_EQ( degrees, c.expected ) << c.w;
	}

	Vector from, axis;
	float degrees;
	EulerAnglesRotationDeltaAxisAngle( { 0, 0, 0 }, { 0, 90, 0 }, axis, degrees );
	EXPECT_NEAR( degrees, 90, 1e-3 );
	EXPECT_VECTOR_NEAR( axis, Vector( { 0, 0, 1 } ), 1e-6 );
	// Equal orientations have no meaningful axis, so only the angle is checked. The bound is wide
	// because the arc cosine is steep near 1: an error of 6e-8 in w already gives about 0.04
	// degrees.
	EulerAnglesRotationDeltaAxisAngle( { 10, 20, 30 }, { 10, 20, 30 }, from, degrees );
	EXPECT_FALSE( std::isnan( degrees ) );
	EXPECT_NEAR( degrees, 0, 0.05 );
}

TEST( QuaternionFromVectors, BetweenVectorsAndForwardUpFrames )
{
	// Opposite vectors leave the axis open; for x it is fixed as -y, with w exactly 0. For z,
	// below, only the effect on the vector is checked.
	Quaternion q = QuaternionBetweenVectors( { 1, 0, 0 }, { -1, 0, 0 } );
	EXPECT_QUAT_NEAR( q, Quaternion( { 0, -1, 0, 0 } ), 0 );
	q = QuaternionBetweenVectors( { 0, 0, 1 }, { 0, 0, -1 } );
	Vector out;
	QuaternionRotateVector( q, { 0, 0, 1 }, out );
	EXPECT_VECTOR_NEAR( out, Vector( { 0, 0, -1 } ), 1e-6 );

	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		Vector a = rng.UnitVector(), b = rng.UnitVector();
		q = QuaternionBetweenVectors( a, b );
		QuaternionRotateVector( q, a, out );
		EXPECT_VECTOR_NEAR( out, b, 1e-5 );

		EulerAngles angles = { rng.UniformF( -89, 89 ), rng.UniformF( -179, 179 ), rng.UniformF( -179, 179 ) };
		Vector f, l, u;
		EulerAnglesToVectorsLeft( angles, &f, &l, &u );
		// The up hint need not be perpendicular nor unit long.
		Vector hint = u * 2.0f + f * 0.5f;
		Quaternion frame, frameY;
		// Neither a forward vector of length 3 nor a hint leaning towards it may change the frame:
		// forward keeps its direction, and the hint loses its part along forward.
		QuaternionFromForwardUp( f * 3.0f, hint, frame );
		QuaternionFromForwardUpYForward( f, hint, frameY );
		EXPECT_VECTOR_NEAR( QuaternionForward( frame ), f, 1e-5 );
		EXPECT_VECTOR_NEAR( QuaternionLeft( frame ), l, 1e-5 );
		EXPECT_VECTOR_NEAR( QuaternionUp( frame ), u, 1e-5 );
		// In this variant the local y axis points forward and z stays up, which leaves local x
		// pointing right, the negative of left.
		EXPECT_VECTOR_NEAR( QuaternionForward( frameY ), -l, 1e-5 );
		EXPECT_VECTOR_NEAR( QuaternionLeft( frameY ), f, 1e-5 );
		EXPECT_VECTOR_NEAR( QuaternionUp( frameY ), u, 1e-5 );
	}
}

TEST( QuaternionFromVectors, HalfTurnFramesAreNotTheIdentity )
{
	// The trace formula alone turns a half-turn frame into 0 / 0, which normalised to the identity.
	const struct
	{
		// The first three frames are half turns about z, x and y, and the fourth is just short of
		// one. The last is a half turn only for the y-forward variant: its local x goes to -x and
		// its local y to -y.
		Vector forward, up;
	} cases[] = {
		{ { -1, 0, 0 }, { 0, 0, 1 } },
		{ { 1, 0, 0 }, { 0, 0, -1 } },
		{ { -1, 0, 0 }, { 0, 0, -1 } },
		{ { -0.99999f, 0.0044721f, 0 }, { 0, 0, 1 } },
		{ { 0, -1, 0 }, { 0, 0, 1 } },
	};
	for ( const auto &c : cases )
	{
		Vector f = c.forward, u = c.up, r;
		VectorNormalize( f );
		// Forward cross up is the right vector: for (-1, 0, 0) and (0, 0, 1) it is (0, 1, 0), so
		// left is (0, -1, 0). Both are perpendicular and of unit length, so r needs no
		// normalising.
		CrossProduct( f, u, r );
		Quaternion frame, frameY;
		QuaternionFromForwardUp( c.forward, c.up, frame );
		QuaternionFromForwardUpYForward( c.forward, c.up, frameY );
		EXPECT_VECTOR_NEAR( QuaternionForward( frame ), f, 1e-6 );
		EXPECT_VECTOR_NEAR( QuaternionLeft( frame ), -r, 1e-6 );
		EXPECT_VECTOR_NEAR( QuaternionUp( frame ), u, 1e-6 );
		EXPECT_VECTOR_NEAR( QuaternionForward( frameY ), r, 1e-6 );
		EXPECT_VECTOR_NEAR( QuaternionLeft( frameY ), f, 1e-6 );
		EXPECT_VECTOR_NEAR( QuaternionUp( frameY ), u, 1e-6 );
	}
}
