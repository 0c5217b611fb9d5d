// The affine 3x4 matrix: transforms, boxes, builders, comparisons, inverses and concatenation.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "mathtest_reference.h"
#include "math/matrix3x4.h"
#include "math/vectormath.h"

using namespace mathtest;

namespace
{
// The operands are widened to double before they are multiplied, so the sole rounding to float is
// the final cast of each component. With bTranslate false, column 3 is left out, which gives the
// reference for directions as opposed to points.
Vector TransformReference( const Matrix3x4 &m, const Vector &v, bool bTranslate )
{
	Vector out;
	for ( int r = 0; r < 3; ++r )
		out[r] = (float)( (double)m[r][0] * v.x + (double)m[r][1] * v.y + (double)m[r][2] * v.z + ( bTranslate ? m[r][3] : 0.0 ) );
	return out;
}

// Returned by value so that it can stand directly as an argument in the checks below.
Matrix3x4 Identity3x4()
{
	Matrix3x4 m;
	MatrixSetIdentity( m );
	return m;
}

// A rigid transform scaled non-uniformly: columns scaled by 0.5..3.
Matrix3x4 RandomAffine( Random &rng )
{
	// The scale is applied after the rigid matrix is built, to its columns, so it acts on the
	// input before the rotation does. The factors stay well away from 0, which keeps the result
	// invertible; the general inverse test relies on that.
	Matrix3x4 m = RandomRigid( rng );
	MatrixScaleColumns( { rng.UniformF( 0.5f, 3 ), rng.UniformF( 0.5f, 3 ), rng.UniformF( 0.5f, 3 ) }, m );
	return m;
}

// Both matrices pass through the same conversion to double, so whatever it supplies for the fourth
// row agrees on both sides and the tolerance applies to the twelve stored elements.
void ExpectIdentity( const Matrix3x4 &m, double tolerance )
{
	Mat4d d, identity;
	ToDouble( m, d );
	ToDouble( Identity3x4(), identity );
	EXPECT_MATRIX_NEAR( d, identity, tolerance );
}

// Product a times b: applied to a point, b acts first and a second.
Matrix3x4 Concat( const Matrix3x4 &a, const Matrix3x4 &b )
{
	Matrix3x4 out;
	ConcatTransforms( a, b, out );
	return out;
}
} // namespace

TEST( Matrix3x4Transform, PointsAndVectorsMatchTheDoubleReference )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Matrix3x4 m = RandomAffine( rng );
		Vector p = rng.InBox( 50 ), out;
		TransformPoint( p, m, out );
		EXPECT_VECTOR_NEAR( out, TransformReference( m, p, true ), 1e-4 );
		RotateVector( p, m, out );
		EXPECT_VECTOR_NEAR( out, TransformReference( m, p, false ), 1e-4 );
	}
	// The identity multiplies by 0 and 1 and adds 0, which is exact for these inputs, hence the
	// zero tolerance.
	Vector p = { 1, -2, 3 }, out;
	TransformPoint( p, Identity3x4(), out );
	EXPECT_VECTOR_NEAR( out, p, 0 );
}

TEST( Matrix3x4Transform, InverseFormsUndoARigidTransform )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		// Rigid matrices on purpose: the round trip is claimed for rotations with translation, not
		// for the scaled matrices of RandomAffine.
		Matrix3x4 m = RandomRigid( rng );
		Vector p = rng.InBox( 20 ), there, back;
		TransformPoint( p, m, there );
		InverseTransformPoint( there, m, back );
		EXPECT_VECTOR_NEAR( back, p, 1e-4 );
		// The same pair without translation; there is overwritten, so the second round trip starts
		// afresh from p.
		RotateVector( p, m, there );
		InverseRotateVector( there, m, back );
		EXPECT_VECTOR_NEAR( back, p, 1e-4 );
	}
}

TEST( Matrix3x4Transform, OutputMayBeTheInput )
{
	Random rng;
	Matrix3x4 m = RandomAffine( rng );
	Vector p = rng.InBox( 5 );
	using Op = void ( * )( const Vector &, const Matrix3x4 &, Vector & );
	// The casts give the list one function-pointer type, which the range loop needs to deduce its
	// element type.
	for ( Op op : { (Op)TransformPoint, (Op)InverseTransformPoint, (Op)RotateVector, (Op)InverseRotateVector } )
	{
		// An operation that stored x before reading it for y and z would differ here. Bits are
		// compared, so even a changed rounding between the two calls counts as a failure.
		Vector separate, inPlace = p;
		op( p, m, separate );
		op( inPlace, m, inPlace );
		EXPECT_TRUE( SameBits( &separate, &inPlace, sizeof( Vector ) ) );
	}
}

TEST( Matrix3x4Boxes, FortyFiveDegreesAboutZ )
{
	Matrix3x4 m;
	// Turning the unit square by 45 degrees puts a corner on each axis, at cos 45 + sin 45 =
	// 1.4142135. Z is the axis of rotation, so its bounds stay at -1 and 1.
	MatrixFromAxisAngle( { 0, 0, 1 }, m, 45 );
	Vector mins, maxs;
	TransformAABB( m, { -1, -1, -1 }, { 1, 1, 1 }, mins, maxs );
	EXPECT_VECTOR_NEAR( mins, Vector( { -1.4142135f, -1.4142135f, -1 } ), 1e-6 );
	EXPECT_VECTOR_NEAR( maxs, Vector( { 1.4142135f, 1.4142135f, 1 } ), 1e-6 );
	Vector extents;
	// Extents are half sizes about the centre, so signs in the matrix must not cancel: |0.7071| +
	// |-0.7071| gives 1.4142 and not 0.
	RotateExtents( { 1, 1, 1 }, m, extents );
	EXPECT_VECTOR_NEAR( extents, Vector( { 1.4142135f, 1.4142135f, 1 } ), 1e-6 );
}

TEST( Matrix3x4Boxes, EncloseTheTransformedCornersTightly )
{
	using BoxOp = void ( * )( const Matrix3x4 &, const Vector &, const Vector &, Vector &, Vector & );
	using PointOp = void ( * )( const Vector &, const Matrix3x4 &, Vector & );
	// Pairs each box operation with the point operation that has to move its corners. Note the
	// argument order: the box forms take the matrix first, the point forms take the vector first.
	const struct
	{
		BoxOp box;
		PointOp point;
		const char *name;
	} ops[] = {
		{ TransformAABB, TransformPoint, "TransformAABB" },
		{ InverseTransformAABB, InverseTransformPoint, "InverseTransformAABB" },
		{ RotateAABB, RotateVector, "RotateAABB" },
		{ InverseRotateAABB, InverseRotateVector, "InverseRotateAABB" },
	};
	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		Matrix3x4 m = RandomAffine( rng );
		Vector a = rng.InBox( 10 ), b = rng.InBox( 10 );
		// Sorting two random points per component guarantees mins <= maxs on each axis, the
		// precondition of a valid box.
		Vector mins = { std::min( a.x, b.x ), std::min( a.y, b.y ), std::min( a.z, b.z ) };
		Vector maxs = { std::max( a.x, b.x ), std::max( a.y, b.y ), std::max( a.z, b.z ) };
		for ( const auto &op : ops )
		{
			// The bounds start inverted and far outside the data, so the first corner replaces
			// both of them.
			Vector lo = { 1e30f, 1e30f, 1e30f }, hi = { -1e30f, -1e30f, -1e30f };
			for ( int corner = 0; corner < 8; ++corner )
			{
				// Each bit of corner picks one axis: corner 5 is binary 101 and takes maxs.x,
				// mins.y and maxs.z.
				Vector c = { corner & 1 ? maxs.x : mins.x, corner & 2 ? maxs.y : mins.y, corner & 4 ? maxs.z : mins.z }, t;
				op.point( c, m, t );
				for ( int k = 0; k < 3; ++k )
				{
					lo[k] = std::min( lo[k], t[k] );
					hi[k] = std::max( hi[k], t[k] );
				}
			}
			Vector outMins, outMaxs;
			// Comparing for near equality with the corner bounds catches a box that is too loose
			// as well as one that cuts off a corner.
			op.box( m, mins, maxs, outMins, outMaxs );
			EXPECT_VECTOR_NEAR( outMins, lo, 1e-3 ) << op.name;
			EXPECT_VECTOR_NEAR( outMaxs, hi, 1e-3 ) << op.name;
		}
	}
}

TEST( Matrix3x4Build, ColumnsScalesAndIdentity )
{
	Matrix3x4 m;
	// The origin comes first in the argument list but lands in column 3. The first axis {1, 2, 3}
	// runs down column 0, as m[0][0], m[1][0] and m[2][0].
	MatrixSetColumns( m, { 10, 11, 12 }, { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } );
	const float expected[3][4] = { { 1, 4, 7, 10 }, { 2, 5, 8, 11 }, { 3, 6, 9, 12 } };
	EXPECT_TRUE( SameBits( m.m, expected, sizeof( expected ) ) );
	Matrix3x4 same;
	MatrixInitFromAxes( same, { 10, 11, 12 }, { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } );
	EXPECT_TRUE( SameBits( &m, &same, sizeof( m ) ) );

	Vector x, y, z;
	MatrixGetColumns( m, x, y, z );
	EXPECT_VECTOR_NEAR( y, Vector( { 4, 5, 6 } ), 0 );
	// The right-hand form returns the second column negated, {4, 5, 6} as {-4, -5, -6}; the other
	// two come back as stored.
	MatrixGetColumnsRight( m, x, y, z );
	EXPECT_VECTOR_NEAR( x, Vector( { 1, 2, 3 } ), 0 );
	EXPECT_VECTOR_NEAR( y, Vector( { -4, -5, -6 } ), 0 );
	EXPECT_VECTOR_NEAR( z, Vector( { 7, 8, 9 } ), 0 );

	// Columns 0 to 2 are multiplied and the translation is not: row 1 goes from {2, 5, 8, 11} to
	// {4, 2.5, -8, 11}. The products are exact in float, so the bytes can be compared.
	MatrixScaleColumns( { 2, 0.5f, -1 }, m );
	const float scaled[3][4] = { { 2, 2, -7, 10 }, { 4, 2.5f, -8, 11 }, { 6, 3, -9, 12 } };
	EXPECT_TRUE( SameBits( m.m, scaled, sizeof( scaled ) ) );

	// m still holds the scaled columns and the translation 10, 11, 12, so this also shows that the
	// whole matrix is overwritten.
	MatrixSetScale( m, 2, 3, 4 );
	const float diag[3][4] = { { 2, 0, 0, 0 }, { 0, 3, 0, 0 }, { 0, 0, 4, 0 } };
	EXPECT_TRUE( SameBits( m.m, diag, sizeof( diag ) ) );
	MatrixSetIdentity( m );
	const float identity[3][4] = { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } };
	EXPECT_TRUE( SameBits( m.m, identity, sizeof( identity ) ) );
}

TEST( Matrix3x4Build, FromForwardKeepsTheTranslation )
{
	Matrix3x4 m;
	// Zero axes and a nonzero origin: anything found in the rotation part afterwards was written
	// by MatrixFromForward, and the origin has to survive it.
	MatrixSetColumns( m, { 5, 6, 7 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } );
	Vector forward = { 0.6f, 0.8f, 0 };
	MatrixFromForward( forward, m );
	Vector f, l, u, left, up;
	MatrixGetColumns( m, f, l, u );
	// The left and up columns must equal this function's output exactly, so both have to use the
	// same convention for choosing them.
	VectorVectorsLeft( forward, left, up );
	EXPECT_VECTOR_NEAR( f, forward, 0 );
	EXPECT_VECTOR_NEAR( l, left, 0 );
	EXPECT_VECTOR_NEAR( u, up, 0 );
	EXPECT_EQ( m[0][3], 5 );
	EXPECT_EQ( m[2][3], 7 );
}

TEST( Matrix3x4Build, AxisAngleMatchesTheDoubleReference )
{
	Matrix3x4 m;
	// Fixes the sense of rotation: a positive angle about Z takes +X to +Y. The small tolerance is
	// for the cosine of 90 degrees, which need not come out as exactly 0 in float.
	MatrixFromAxisAngle( { 0, 0, 1 }, m, 90 );
	Vector out;
	RotateVector( { 1, 0, 0 }, m, out );
	EXPECT_VECTOR_NEAR( out, Vector( { 0, 1, 0 } ), 1e-7 );

	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Vector axis = rng.UnitVector();
		float degrees = rng.UniformF( -360, 360 );
		MatrixFromAxisAngle( axis, m, degrees );
		Mat4d expected, actual;
		// The reference takes radians while MatrixFromAxisAngle takes degrees; the conversion is
		// done in double so that it adds no float error.
		AxisAngleReference( axis.x, axis.y, axis.z, degrees * M_PI / 180.0, expected );
		ToDouble( m, actual );
		EXPECT_MATRIX_NEAR( actual, expected, 2e-6 );
	}
}

TEST( Matrix3x4Build, RemoveScaleReturnsTheColumnLengths )
{
	Random rng;
	Matrix3x4 rigid = RandomRigid( rng ), scaled = rigid, out;
	MatrixScaleColumns( { 2, 3, 0.5f }, scaled );
	Vector scales = MatrixRemoveScale( scaled, out );
	EXPECT_VECTOR_NEAR( scales, Vector( { 2, 3, 0.5f } ), 1e-5 );
	// Zero tolerance: the lengths returned by the removal and those measured separately must be
	// the same floats.
	EXPECT_VECTOR_NEAR( MatrixGetColumnScales( scaled ), scales, 0 );
	EXPECT_TRUE( MatricesAreEqual( out, rigid, 1e-6f ) );

	// A zero column has no direction: its scale is 0 and the column is not finite afterwards.
	Matrix3x4 flat = rigid;
	for ( int r = 0; r < 3; ++r )
		flat[r][1] = 0;
	// The translation is still copied when a column cannot be normalised, as the last check of
	// this test shows.
	scales = MatrixRemoveScale( flat, out );
	EXPECT_EQ( scales.y, 0 );
	EXPECT_FALSE( std::isfinite( out[0][1] ) );
	EXPECT_EQ( out[1][3], flat[1][3] );
}

TEST( Matrix3x4Compare, ToleranceAndNaN )
{
	Random rng;
	Matrix3x4 a = RandomRigid( rng ), b;
	MatrixCopy( a, b );
	// With tolerance 0, equal values still count as equal, so the limit itself is accepted.
	EXPECT_EQ( MatricesAreEqual( a, b, 0 ), 1 );
	// Changes one element at a time: i / 4 is the row and i % 4 the column, so i = 7 touches
	// [1][3]. A column index of 3 is translation, which the rotation comparison must ignore.
	for ( int i = 0; i < 12; ++i )
	{
		Matrix3x4 c = a;
		c.m[i / 4][i % 4] += 0.5f;
		EXPECT_EQ( MatricesAreEqual( a, c, 0 ), 0 ) << i;
		EXPECT_EQ( MatricesAreEqual( a, c, 0.6f ), 1 ) << i;
		EXPECT_EQ( MatrixRotationsAreEqual( a, c, 0 ), i % 4 == 3 ? 1 : 0 ) << i;
	}
	Matrix3x4 n = a;
	n[1][2] = std::numeric_limits<float>::quiet_NaN();
	// A NaN element does not make the matrices unequal, whatever the tolerance. Callers cannot use
	// this comparison to detect NaN.
	EXPECT_EQ( MatricesAreEqual( a, n, 0 ), 1 );
}

TEST( Matrix3x4Compare, Transposes )
{
	Matrix3x4 m;
	MatrixSetColumns( m, { 10, 11, 12 }, { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } );
	Matrix3x4 t;
	// This form writes zeros into the translation column, whereas the in-place form below keeps
	// 10, 11, 12 there.
	MatrixTransposeRotation( m, t );
	const float expected[3][4] = { { 1, 2, 3, 0 }, { 4, 5, 6, 0 }, { 7, 8, 9, 0 } };
	EXPECT_TRUE( SameBits( t.m, expected, sizeof( expected ) ) );
	MatrixTranspose3x3InPlace( m );
	const float inPlace[3][4] = { { 1, 2, 3, 10 }, { 4, 5, 6, 11 }, { 7, 8, 9, 12 } };
	EXPECT_TRUE( SameBits( m.m, inPlace, sizeof( inPlace ) ) );
}

TEST( Matrix3x4Invert, RigidTimesInverseIsIdentity )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Matrix3x4 m = RandomRigid( rng ), inv, inPlace = m;
		MatrixInvertRigid( m, inv );
		MatrixInvertRigid( inPlace, inPlace );
		EXPECT_TRUE( SameBits( &inv, &inPlace, sizeof( inv ) ) );
		// Both orders are checked. For rotation R and translation t, the inverse translation has
		// to be minus the transpose of R times t for the last column to vanish.
		ExpectIdentity( Concat( m, inv ), 1e-5 );
		ExpectIdentity( Concat( inv, m ), 1e-5 );
	}
}

TEST( Matrix3x4Invert, UniformScale )
{
	Matrix3x4 m, inv;
	MatrixSetScale( m, 2, 2, 2 );
	// With scale 2 and x translation 2, the inverse has 0.5 on the diagonal and -0.5 * 2 = -1 as
	// its translation.
	m[0][3] = 2;
	MatrixInvertUniformScale( m, inv );
	const Matrix3x4 expected = { { { 0.5f, 0, 0, -1 }, { 0, 0.5f, 0, 0 }, { 0, 0, 0.5f, 0 } } };
	EXPECT_TRUE( MatricesAreEqual( inv, expected, 0 ) );

	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		// A rigid matrix is left as its rigid inverse, in place or not.
		Matrix3x4 rigid = RandomRigid( rng ), a, b, c = rigid;
		// The column lengths of a random rotation are only near 1 in float. Requiring the same
		// bits as the rigid inverse means that such rounding must not leak into the result as a
		// scale.
		MatrixInvertRigid( rigid, a );
		MatrixInvertUniformScale( rigid, b );
		MatrixInvertUniformScale( c, c );
		EXPECT_TRUE( SameBits( &a, &b, sizeof( a ) ) );
		EXPECT_TRUE( SameBits( &a, &c, sizeof( a ) ) );

		float s = rng.UniformF( 0.2f, 5 );
		Matrix3x4 scaled = rigid;
		// One factor for all three columns, since this inverse is meant for uniform scale.
		MatrixScaleColumns( { s, s, s }, scaled );
		Matrix3x4 sepInv, inPlaceInv = scaled;
		MatrixInvertUniformScale( scaled, sepInv );
		MatrixInvertUniformScale( inPlaceInv, inPlaceInv );
		ExpectIdentity( Concat( scaled, sepInv ), 1e-4 );
		ExpectIdentity( Concat( scaled, inPlaceInv ), 1e-4 );
	}
}

TEST( Matrix3x4Invert, GeneralInverseAndSingularMatrices )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Matrix3x4 m = RandomAffine( rng ), inv;
		ASSERT_TRUE( MatrixInvertGeneral( m, inv ) );
		ExpectIdentity( Concat( m, inv ), 1e-4 );
	}
	// Column 2 becomes exactly twice column 0, because doubling does not round, so the 3x3 part
	// has no inverse.
	Matrix3x4 singular = RandomRigid( rng );
	for ( int r = 0; r < 3; ++r )
		singular[r][2] = singular[r][0] * 2;
	Matrix3x4 out, before;
	// Gives out known contents, to show that a failed inversion writes nothing to it.
	MatrixSetScale( out, 7, 8, 9 );
	before = out;
	EXPECT_FALSE( MatrixInvertGeneral( singular, out ) );
	EXPECT_TRUE( SameBits( &out, &before, sizeof( out ) ) );
}

TEST( Matrix3x4Concat, ProductMatchesTheDoubleReference )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Matrix3x4 a = RandomAffine( rng ), b = RandomAffine( rng );
		Mat4d da, db, expected, actual;
		ToDouble( a, da );
		ToDouble( b, db );
		MultiplyReference( da, db, expected );
		ToDouble( Concat( a, b ), actual );
		EXPECT_MATRIX_NEAR( actual, expected, 1e-4 );

		// rot starts as b so that its translation column holds known values. The fourth row is 0 0
		// 0 1, so translation does not enter the 3x3 part of the full product, which can serve as
		// the reference here.
		Matrix3x4 rot = b;
		ConcatRotations( a, b, rot );
		for ( int r = 0; r < 3; ++r )
		{
			for ( int c = 0; c < 3; ++c )
				EXPECT_NEAR( rot[r][c], expected[r][c], 1e-5 );
			EXPECT_EQ( rot[r][3], b[r][3] ) << "translation untouched";
		}
	}
}

TEST( Matrix3x4Concat, AllFormsAgreeAndMayWriteIntoAnOperand )
{
	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		// The alignment applies to all the matrices declared here, as the aligned form needs
		// 16-byte addresses. intoA and intoB copy a and b, so they must come after them.
		alignas( 16 ) Matrix3x4 a = RandomAffine( rng ), b = RandomAffine( rng ), aligned, intoA = a, intoB = b;
		Matrix3x4 plain = Concat( a, b );
		ConcatTransformsAligned( a, b, aligned );
		ConcatTransformsAligned( intoA, b, intoA );
		// Each row of the product draws on all rows of b, so storing row 0 into b before the later
		// rows are computed would spoil them.
		ConcatTransformsAligned( a, intoB, intoB );
		EXPECT_TRUE( SameBits( &plain, &aligned, sizeof( plain ) ) );
		EXPECT_TRUE( SameBits( &plain, &intoA, sizeof( plain ) ) );
		EXPECT_TRUE( SameBits( &plain, &intoB, sizeof( plain ) ) );

		Matrix3x4 sepA = a;
		ConcatTransforms( sepA, b, sepA );
		EXPECT_TRUE( SameBits( &plain, &sepA, sizeof( plain ) ) );

		// The scaled form equals scaling a's rows first; the fourth lane scales the translation.
		const float scale[4] = { 2.0f, 0.5f, -3.0f, 4.0f };
		// Lane c multiplies column c of a: a[1][0] is doubled and a[1][3] is multiplied by 4.
		alignas( 16 ) Matrix3x4 preScaled = a, scaledOut;
		for ( int r = 0; r < 3; ++r )
			for ( int c = 0; c < 4; ++c )
				preScaled[r][c] *= scale[c];
		ConcatTransformsScaled( a, b, scaledOut, _mm_loadu_ps( scale ) );
		Matrix3x4 expected = Concat( preScaled, b );
		EXPECT_TRUE( SameBits( &expected, &scaledOut, sizeof( expected ) ) );
	}
}

TEST( Matrix3x4Concat, HierarchyComposesParentsFirst )
{
	Random rng;
	Matrix3x4 m[4] = { RandomRigid( rng ), RandomRigid( rng ), RandomRigid( rng ), RandomRigid( rng ) };
	// The hierarchy is composed in place, so the local transforms must be saved to compute the
	// expected results.
	Matrix3x4 original[4] = { m[0], m[1], m[2], m[3] };
	// Bones 2 and 3 both hang off bone 1, which has taken on its own parent by the time they are reached.
	const int parents[4] = { -1, 0, 1, 1 };
	// Starting at bone 1 leaves the root alone and keeps its parent index of -1 from being used.
	// Parents have lower indices than their children, so each is finished before a child reads it.
	ConcatTransformHierarchy( 1, 4, parents, m );
	Matrix3x4 m1 = Concat( original[0], original[1] );
	Matrix3x4 m2 = Concat( m1, original[2] );
	Matrix3x4 m3 = Concat( m1, original[3] );
	EXPECT_TRUE( SameBits( &m[0], &original[0], sizeof( Matrix3x4 ) ) );
	EXPECT_TRUE( SameBits( &m[1], &m1, sizeof( Matrix3x4 ) ) );
	EXPECT_TRUE( SameBits( &m[2], &m2, sizeof( Matrix3x4 ) ) );
	EXPECT_TRUE( SameBits( &m[3], &m3, sizeof( Matrix3x4 ) ) );
}
