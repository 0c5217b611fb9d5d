// Four-by-four matrices: products, the Gauss-Jordan inverse, transposes and the application to points,
// directions, four-component vectors and planes.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "mathtest_reference.h"
#include "math/matrix4x4.h"
#include "math/vectormath.h"

using namespace mathtest;

namespace
{
// Random entries in [-1, 1] plus a dominant diagonal: well conditioned, with rows that still need exchanges
// when the diagonal is put off its place by a permutation.
Matrix4x4 RandomWellConditioned( Random &rng, bool bPermuteRows )
{
	Matrix4x4 m;
	// A diagonal element has a magnitude of at least 3, while the three others in its row add up
	// to at most 3.
	for ( int i = 0; i < 4; ++i )
		for ( int j = 0; j < 4; ++j )
			m[i][j] = rng.UniformF( -1, 1 ) + ( i == j ? ( rng.Uniform( 0, 1 ) < 0.5 ? -4.0f : 4.0f ) : 0.0f );
	if ( bPermuteRows )
	{
		// The rows are read from m while p is written, so no row is overwritten before it has been
		// used.
		Matrix4x4 p = m;
		// Row 0 takes old row 2, row 1 old row 0, row 2 old row 3 and row 3 old row 1. No row
		// keeps its place, so the large elements all leave the diagonal.
		const int order[4] = { 2, 0, 3, 1 };
		for ( int i = 0; i < 4; ++i )
			for ( int j = 0; j < 4; ++j )
				p[i][j] = m[order[i]][j];
		m = p;
	}
	return m;
}

// An affine transform with a projective row, the kind a view-projection product has.
Matrix4x4 RandomProjective( Random &rng )
{
	// Built in double and rounded to float once, at the end. The rotation is written first, then
	// the translation and the bottom row go over it.
	Mat4d r;
	Vector axis = rng.UnitVector();
	AxisAngleReference( axis.x, axis.y, axis.z, rng.Uniform( -M_PI, M_PI ), r );
	for ( int i = 0; i < 3; ++i )
		r[i][3] = rng.Uniform( -20, 20 );
	// A nonzero bottom row makes w depend on the point, so the projective tests divide by
	// something other than a constant.
	r[3][0] = rng.Uniform( -0.5, 0.5 );
	r[3][1] = rng.Uniform( -0.5, 0.5 );
	r[3][2] = rng.Uniform( -0.5, 0.5 );
	r[3][3] = 3;
	return ToFloat4x4( r );
}

void ExpectNearIdentity( const Matrix4x4 &m, double tolerance )
{
	Mat4d actual, identity;
	ToDouble( m, actual );
	ToDouble( Matrix4x4Identity(), identity );
	EXPECT_MATRIX_NEAR( actual, identity, tolerance );
}

// The rounding a float product of two matrices can show: a few units in the last place of the norms' product.
double ProductTolerance( const Matrix4x4 &a, const Matrix4x4 &b )
{
	// The norm is the largest sum of magnitudes along a row. For two identities the tolerance is 8
	// * 1.19e-7, about 9.5e-7; it grows when an inverse has large elements, where rounding errors
	// grow too.
	auto norm = []( const Matrix4x4 &m ) {
		double best = 0;
		for ( const auto &row : m.m )
			best = std::max( best, (double)std::fabs( row[0] ) + std::fabs( row[1] ) + std::fabs( row[2] ) + std::fabs( row[3] ) );
		return best;
	};
	return 8 * std::numeric_limits<float>::epsilon() * norm( a ) * norm( b );
}

// The cleared elements are positive zeros, which matters because the results are compared by their
// bytes.
Matrix4x4 Diagonal( float a, float b, float c, float d )
{
	Matrix4x4 m;
	memset( &m, 0, sizeof( m ) );
	m[0][0] = a;
	m[1][1] = b;
	m[2][2] = c;
	m[3][3] = d;
	return m;
}

// Sixteen consecutive values in row order, so a misplaced element shows up. Each row is the
// previous one plus 4, which makes the matrix singular; the failure tests depend on that.
Matrix4x4 Filled( float seed )
{
	Matrix4x4 m;
	for ( int i = 0; i < 16; ++i )
		m.m[i / 4][i % 4] = seed + (float)i;
	return m;
}
} // namespace

TEST( Matrix4x4Basics, IdentityCopyAndBitwiseEquality )
{
	const Matrix4x4 identity = { { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } };
	const Matrix4x4 built = Matrix4x4Identity();
	EXPECT_TRUE( SameBits( &identity, &built, sizeof( identity ) ) );
	Matrix4x4 m = Filled( 3 );
	// m starts with no element of the identity in its proper place, so an element left unwritten
	// would be noticed.
	Matrix4x4Identity( m );
	EXPECT_TRUE( Matrix4x4Equal( m, identity ) );

	Matrix4x4 a = Filled( 1 ), b;
	// The assignment returns a reference to its destination, not a copy.
	EXPECT_EQ( &Matrix4x4Assign( b, a ), &b );
	EXPECT_TRUE( Matrix4x4Equal( a, b ) );
	// Source and destination may be the same matrix.
	Matrix4x4CopyTo( a, a );
	Matrix4x4 c;
	Matrix4x4CopyTo( a, c );
	EXPECT_TRUE( Matrix4x4Equal( a, c ) );

	// Bytes, not values: signed zeros differ and a NaN equals itself.
	Matrix4x4 negZero = identity;
	negZero[2][1] = -0.0f;
	EXPECT_FALSE( Matrix4x4Equal( identity, negZero ) );
	Matrix4x4 n1 = identity, n2 = identity;
	n1[0][3] = n2[0][3] = std::numeric_limits<float>::quiet_NaN();
	EXPECT_TRUE( Matrix4x4Equal( n1, n2 ) );
}

TEST( Matrix4x4Multiply, SumsInIndexOrder )
{
	// ((1e8 + 1) - 1e8) + 1 is 1 in single precision; any other order gives 0 or 2.
	Matrix4x4 a;
	memset( &a, 0, sizeof( a ) );
	// Floats near 1e8 are 8 apart, so 1e8 + 1 rounds back to 1e8, subtracting 1e8 leaves 0, and
	// the last term gives 1. Adding the two large terms together first would give 2.
	a[0][0] = 1e8f;
	a[0][1] = 1.0f;
	a[0][2] = -1e8f;
	a[0][3] = 1.0f;
	Matrix4x4 ones;
	for ( auto &row : ones.m )
		for ( float &e : row )
			e = 1.0f;
	Matrix4x4 out;
	Matrix4x4Multiply( a, ones, out );
	EXPECT_EQ( out[0][0], 1.0f );
	// All columns of the second matrix are alike, so the last column must show the same summation
	// order as the first.
	EXPECT_EQ( out[0][3], 1.0f );
}

TEST( Matrix4x4Multiply, MatchesTheReferenceInEveryFormAndAlias )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Matrix4x4 a = RandomProjective( rng ), b = RandomWellConditioned( rng, false );
		Mat4d da, db, expected, actual;
		ToDouble( a, da );
		ToDouble( b, db );
		MultiplyReference( da, db, expected );

		Matrix4x4 separate;
		Matrix4x4Multiply( a, b, separate );
		ToDouble( separate, actual );
		EXPECT_MATRIX_NEAR( actual, expected, 1e-4 );

		Matrix4x4 r2;
		// The pointer form takes its output first and returns that pointer; the all-pointer form
		// below takes its output last.
		EXPECT_EQ( &Matrix4x4Multiply( &r2, a, b ), &r2 );
		Matrix4x4 r3;
		Matrix4x4Multiply( &a, &b, &r3 );
		EXPECT_TRUE( Matrix4x4Equal( separate, r2 ) );
		EXPECT_TRUE( Matrix4x4Equal( separate, r3 ) );

		// The output may be either operand. Bitwise equality with the separate result shows that
		// no element was overwritten while still needed.
		Matrix4x4 intoA = a, intoB = b;
		Matrix4x4Multiply( intoA, b, intoA );
		Matrix4x4Multiply( a, intoB, intoB );
		EXPECT_TRUE( Matrix4x4Equal( separate, intoA ) );
		EXPECT_TRUE( Matrix4x4Equal( separate, intoB ) );
		// The products above replaced both matrices, so the operands have to be restored before
		// the pointer forms are tried.
		intoA = a;
		intoB = b;
		Matrix4x4Multiply( &intoA, intoA, b );
		Matrix4x4Multiply( &a, &intoB, &intoB );
		EXPECT_TRUE( Matrix4x4Equal( separate, intoA ) );
		EXPECT_TRUE( Matrix4x4Equal( separate, intoB ) );

		// The hardest alias: both operands and the output are one matrix.
		Matrix4x4 square = a, squared;
		Matrix4x4Multiply( a, a, squared );
		Matrix4x4Multiply( &square, &square, &square );
		EXPECT_TRUE( Matrix4x4Equal( square, squared ) );
	}
}

TEST( Matrix4x4Inverse, InverseTimesMatrixIsIdentity )
{
	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		// The three kinds take turns: projective for i % 3 == 0, dominant diagonal for 1, and the
		// same with permuted rows for 2, which calls for row exchanges.
		Matrix4x4 m = i % 3 == 0 ? RandomProjective( rng ) : RandomWellConditioned( rng, i % 3 == 2 );
		Matrix4x4 inv;
		ASSERT_TRUE( Matrix4x4Inverse( m, inv ) ) << i;
		Matrix4x4 left, right;
		// Both orders are multiplied because rounding can leave one product close to the identity
		// and the other further off.
		Matrix4x4Multiply( inv, m, left );
		Matrix4x4Multiply( m, inv, right );
		ExpectNearIdentity( left, ProductTolerance( inv, m ) );
		ExpectNearIdentity( right, ProductTolerance( m, inv ) );

		// In place, and through the second entry point, the result is the same to the bit.
		Matrix4x4 inPlace = m, viaPointers;
		ASSERT_TRUE( Matrix4x4Inverse( inPlace, inPlace ) );
		ASSERT_TRUE( Matrix4x4Inverse( &m, &viaPointers ) );
		EXPECT_TRUE( Matrix4x4Equal( inv, inPlace ) );
		EXPECT_TRUE( Matrix4x4Equal( inv, viaPointers ) );
	}
}

namespace
{
// The elimination one element at a time, in the order the library fixes: pivot by the
// largest magnitude above 1e-6 (an equal later one does not win), rows exchanged whole,
// the pivot row scaled by the reciprocal of its pivot (which becomes exactly 1), every
// other row added the pivot row times minus its element (which becomes exactly 0).
bool ScalarInverse( const Matrix4x4 &src, Matrix4x4 &out )
{
	// Each row holds a source row followed by the matching identity row. The same operations that
	// turn the left half into the identity turn the right half into the inverse.
	float rows[4][8];
	for ( int r = 0; r < 4; ++r )
		for ( int j = 0; j < 8; ++j )
			rows[r][j] = j < 4 ? src[r][j] : ( j - 4 == r ? 1.0f : 0.0f );
	for ( int c = 0; c < 4; ++c )
	{
		// Starting at the threshold instead of 0 makes one comparison serve both purposes: finding
		// the largest candidate and rejecting a column with none above 1e-6. A NaN compares false
		// and is not chosen.
		float best = 1e-6f;
		int chosen = -1;
		// The search starts at row c, since the rows above already hold the pivots of earlier
		// columns.
		for ( int q = c; q < 4; ++q )
		{
			if ( std::fabs( rows[q][c] ) > best )
			{
				best = std::fabs( rows[q][c] );
				chosen = q;
			}
		}
		if ( chosen < 0 )
			return false;
		// When the chosen row is already row c, each element is swapped with itself and nothing
		// changes.
		for ( int j = 0; j < 8; ++j )
			std::swap( rows[c][j], rows[chosen][j] );
		// Multiplying by the reciprocal can round differently from dividing by the pivot, and the
		// comparison is to the bit, so the two are not interchangeable here.
		const float f = 1.0f / rows[c][c];
		for ( int j = 0; j < 8; ++j )
			rows[c][j] = rows[c][j] * f;
		// The pivot times its rounded reciprocal may miss 1 by a unit in the last place, so 1 is
		// stored explicitly.
		rows[c][c] = 1.0f;
		// Rows above the pivot are cleared as well as those below, so no back substitution
		// follows.
		for ( int k = 0; k < 4; ++k )
		{
			if ( k == c )
				continue;
			// The factor is taken before the loop, because the loop changes rows[k][c] when j
			// reaches c.
			const float g = -rows[k][c];
			for ( int j = 0; j < 8; ++j )
				rows[k][j] = rows[k][j] + rows[c][j] * g;
			rows[k][c] = 0.0f;
		}
	}
	// The output is written once all four pivots have been found, so a failed inversion leaves it
	// as it was.
	for ( int r = 0; r < 4; ++r )
		for ( int j = 0; j < 4; ++j )
			out[r][j] = rows[r][4 + j];
	return true;
}
} // namespace

// Two million matrices of every kind (well and badly conditioned, projective, with
// zeros that force exchanges, with tiny pivots near the threshold) give to the bit what
// the element-at-a-time elimination gives, and fail where it fails.
TEST( Matrix4x4Inverse, BitIdenticalToTheElementwiseEliminationOnTwoMillionMatrices )
{
	Random rng;
	for ( int i = 0; i < 2000000; ++i )
	{
		Matrix4x4 m;
		// Five kinds in rotation, 400,000 of each. The default branch serves both 3 and 4, and
		// tells them apart for each element.
		switch ( i % 5 )
		{
		case 0: m = RandomProjective( rng ); break;
		case 1: m = RandomWellConditioned( rng, false ); break;
		case 2: m = RandomWellConditioned( rng, true ); break;
		default:
			for ( auto &row : m.m )
				for ( float &e : row )
				{
					// For kind 3, draws above 0.5 become zero, about a quarter of the elements.
					// For kind 4 the magnitudes reach 4e-6, so candidates fall on both sides of
					// the 1e-6 limit.
					double u = rng.Uniform( -1, 1 );
					// Zeros and elements near the pivot threshold, among ordinary ones.
					e = ( i % 5 == 3 && u > 0.5 ) ? 0.0f : float( i % 5 == 4 ? u * 4e-6 : u * 100.0 );
				}
		}
		Matrix4x4 ours, ref;
		const bool bOurs = Matrix4x4Inverse( m, ours );
		const bool bRef = ScalarInverse( m, ref );
		// Agreement on failure is checked as well as agreement on values. The assertion stops at
		// the first mismatch and reports its index, from which the kind of matrix follows.
		ASSERT_EQ( bOurs, bRef ) << i;
		if ( bRef )
		{
			// The contents are compared after a success only, since a failed inversion gives no
			// result to compare. Comparing bytes also tells positive from negative zero.
			ASSERT_EQ( memcmp( &ours, &ref, sizeof( ours ) ), 0 ) << i;
		}
	}
}

TEST( Matrix4x4Inverse, ExactCases )
{
	Matrix4x4 inv;
	ASSERT_TRUE( Matrix4x4Inverse( Matrix4x4Identity(), inv ) );
	EXPECT_TRUE( Matrix4x4Equal( inv, Matrix4x4Identity() ) );

	// The pivots are powers of two, so their reciprocals are exact and the result can be compared
	// by its bytes.
	ASSERT_TRUE( Matrix4x4Inverse( Diagonal( 2, 4, 8, 0.5f ), inv ) );
	EXPECT_TRUE( Matrix4x4Equal( inv, Diagonal( 0.5f, 0.25f, 0.125f, 2 ) ) );

	// [0][0] = 0 forces a row exchange at once; a permutation's inverse is its transpose.
	const Matrix4x4 perm = { { { 0, 1, 0, 0 }, { 0, 0, 0, 1 }, { 1, 0, 0, 0 }, { 0, 0, 1, 0 } } };
	ASSERT_TRUE( Matrix4x4Inverse( perm, inv ) );
	EXPECT_TRUE( Matrix4x4Equal( inv, Matrix4x4Transpose( perm ) ) );

	// Column 0 holds 0 and 3, so row 1 is exchanged into first place. The reciprocal of 3 is not
	// exact in float, hence a tolerance here in place of equality.
	const Matrix4x4 swapped = { { { 0, 2, 0, 0 }, { 3, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } };
	ASSERT_TRUE( Matrix4x4Inverse( swapped, inv ) );
	Matrix4x4 product;
	Matrix4x4Multiply( swapped, inv, product );
	ExpectNearIdentity( product, 1e-7 );
}

TEST( Matrix4x4Inverse, PivotThresholdIsStrictlyAboveOneMillionth )
{
	const float threshold = 1e-6f;
	// The very next float after the threshold, so the test separates "above" from "equal to" with
	// no gap between them.
	const float above = std::nextafter( threshold, 1.0f );
	const Matrix4x4 before = Filled( 9 );
	for ( int column = 0; column < 4; ++column )
	{
		float d[4] = { 1, 1, 1, 1 };
		// The other pivots are 1 and the matrix is diagonal, so the element under test is the sole
		// candidate in its column.
		d[column] = threshold;
		Matrix4x4 out = before;
		EXPECT_FALSE( Matrix4x4Inverse( Diagonal( d[0], d[1], d[2], d[3] ), out ) ) << column;
		EXPECT_TRUE( Matrix4x4Equal( out, before ) ) << "untouched on failure";
		// The magnitude decides, so a negative element at the limit is refused too.
		d[column] = -threshold;
		EXPECT_FALSE( Matrix4x4Inverse( Diagonal( d[0], d[1], d[2], d[3] ), out ) ) << column;
		d[column] = above;
		EXPECT_TRUE( Matrix4x4Inverse( Diagonal( d[0], d[1], d[2], d[3] ), out ) ) << column;
	}

	Random rng;
	// Row 3 becomes the sum of rows 0 and 1. The sums are rounded, so elimination may leave a tiny
	// remainder instead of 0, and the threshold has to reject it.
	Matrix4x4 singular = RandomWellConditioned( rng, false );
	for ( int j = 0; j < 4; ++j )
		singular[3][j] = singular[0][j] + singular[1][j];
	Matrix4x4 out = before;
	EXPECT_FALSE( Matrix4x4Inverse( singular, out ) );
	EXPECT_TRUE( Matrix4x4Equal( out, before ) );
	Matrix4x4 zero;
	memset( &zero, 0, sizeof( zero ) );
	EXPECT_FALSE( Matrix4x4Inverse( zero, out ) );
}

TEST( Matrix4x4InverseTranspose, TransposedInverse )
{
	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		Matrix4x4 m = RandomProjective( rng ), inv, it;
		ASSERT_TRUE( Matrix4x4Inverse( m, inv ) );
		ASSERT_TRUE( Matrix4x4InverseTranspose( m, it ) );
		// Equal to the bit, so the combined call may not round differently from an inversion
		// followed by a transpose.
		EXPECT_TRUE( Matrix4x4Equal( it, Matrix4x4Transpose( inv ) ) );
	}
}

TEST( Matrix4x4InverseTranspose, ThreeByFourCarriesNormals )
{
	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		// A non-uniform scale shears normals unless they go through the inverse transpose.
		Matrix3x4 m = RandomRigid( rng );
		// Columns 0 and 1 are scaled by 3 and 0.5 and column 2 is left alone, so the three axes
		// have different scales.
		for ( int r = 0; r < 3; ++r )
		{
			m[r][0] *= 3.0f;
			m[r][1] *= 0.5f;
		}
		Matrix3x4 it;
		ASSERT_TRUE( Matrix3x4InverseTranspose( m, it ) );
		// The result is for directions, so its translation column must be zero.
		for ( int r = 0; r < 3; ++r )
			EXPECT_EQ( it[r][3], 0.0f );

		// The cross product gives a tangent perpendicular to the normal, which is the relation the
		// transform has to preserve.
		Vector normal = rng.UnitVector(), tangent, helper = rng.UnitVector();
		CrossProduct( normal, helper, tangent );
		Vector n2, t2;
		for ( int r = 0; r < 3; ++r )
		{
			// The normal goes through the inverse transpose and the tangent through m itself. The
			// two matrices cancel in the dot product, which leaves that of the untransformed pair:
			// 0.
			n2[r] = it[r][0] * normal.x + it[r][1] * normal.y + it[r][2] * normal.z;
			t2[r] = m[r][0] * tangent.x + m[r][1] * tangent.y + m[r][2] * tangent.z;
		}
		EXPECT_NEAR( DotProduct( n2, t2 ), 0.0f, 1e-5 );
	}
}

TEST( Matrix4x4InverseTranspose, SingularSourceReportsFailureAndLeavesTheOutputAlone )
{
	// The inversion used to fail silently and the output then held the transposed destination or an
	// unwritten scratch matrix.
	Matrix4x4 singular = Filled( 1 );
	const Matrix4x4 before = Filled( 100 );
	Matrix4x4 out = before;
	EXPECT_FALSE( Matrix4x4InverseTranspose( singular, out ) );
	EXPECT_TRUE( Matrix4x4Equal( out, before ) );

	// Row 1 is twice row 0, which makes the 3x3 part singular even though row 2 is independent of
	// them.
	Matrix3x4 flat = { { { 1, 2, 3, 4 }, { 2, 4, 6, 8 }, { 0, 0, 1, 0 } } };
	const Matrix3x4 before3 = { { { 5, 6, 7, 8 }, { 9, 10, 11, 12 }, { 13, 14, 15, 16 } } };
	Matrix3x4 out3 = before3;
	EXPECT_FALSE( Matrix3x4InverseTranspose( flat, out3 ) );
	EXPECT_TRUE( SameBits( &out3, &before3, sizeof( out3 ) ) );
}

TEST( Matrix4x4Transpose, SeparateInPlaceByValueAndThreeByThree )
{
	// Element [i][j] is 4 * i + j, so t[1][2] must be m[2][1] = 9.
	Matrix4x4 m = Filled( 0 ), t, inPlace = m;
	Matrix4x4Transpose( m, t );
	Matrix4x4Transpose( inPlace, inPlace );
	for ( int i = 0; i < 4; ++i )
		for ( int j = 0; j < 4; ++j )
			EXPECT_EQ( t[i][j], m[j][i] );
	EXPECT_TRUE( Matrix4x4Equal( t, inPlace ) );
	EXPECT_TRUE( Matrix4x4Equal( t, Matrix4x4Transpose( m ) ) );

	// Row 3 and column 3 stay as they were: t3[0][1] becomes 4, while t3[0][3] remains 3 and
	// t3[3][0] remains 12.
	Matrix4x4 t3 = Matrix4x4Transpose3x3( m );
	for ( int i = 0; i < 4; ++i )
		for ( int j = 0; j < 4; ++j )
			EXPECT_EQ( t3[i][j], i < 3 && j < 3 ? m[j][i] : m[i][j] ) << i << " " << j;
}

TEST( Matrix4x4InverseRigid, UndoesARotationWithTranslationAndIgnoresRowThree )
{
	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		Matrix3x4 r = RandomRigid( rng );
		Matrix4x4 m;
		// The twelve floats of the 3x4 matrix fill the first three rows of the 4x4 one, as both
		// store rows of four.
		memcpy( m.m, r.m, sizeof( r.m ) );
		// These values would spoil the result if the rigid inverse read them; it must treat the
		// row as 0 0 0 1.
		m[3][0] = 5;
		m[3][1] = -2;
		m[3][2] = 7;
		m[3][3] = 9;
		Matrix4x4 inv, inv2;
		Matrix4x4InverseRigid( m, inv );
		Matrix4x4 byValue = Matrix4x4InverseRigid( &inv2, m );
		EXPECT_TRUE( Matrix4x4Equal( inv, inv2 ) );
		EXPECT_TRUE( Matrix4x4Equal( inv, byValue ) );
		// The product does read row 3, so it has to be made affine before the identity check.
		m[3][0] = m[3][1] = m[3][2] = 0;
		m[3][3] = 1;
		Matrix4x4 product;
		Matrix4x4Multiply( inv, m, product );
		ExpectNearIdentity( product, 1e-5 );
	}
}

TEST( Matrix4x4Apply, MatchesTheDoubleReferenceAndMayOverwriteItsInput )
{
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Matrix4x4 m = RandomProjective( rng );
		Vector4D v4 = { rng.UniformF( -5, 5 ), rng.UniformF( -5, 5 ), rng.UniformF( -5, 5 ), rng.UniformF( -2, 2 ) };
		Vector v = rng.InBox( 5 );

		Vector4D out4, in4 = v4, p4;
		Matrix4x4TransformVector4( m, v4, out4 );
		Matrix4x4TransformVector4( m, in4, in4 );
		EXPECT_TRUE( SameBits( &out4, &in4, sizeof( out4 ) ) );
		Matrix4x4TransformPoint4( m, v, p4 );
		// Keeps the w of the transformed point, computed when r is 3, as the divisor for the
		// projective check further down.
		double rowW = 0;
		for ( int r = 0; r < 4; ++r )
		{
			// ep starts with the translation element because a point has an implied w of 1; e4
			// instead multiplies that column by the vector's own fourth component.
			double e4 = 0, ep = m[r][3], et = 0;
			for ( int c = 0; c < 4; ++c )
			{
				e4 += (double)m[r][c] * v4[c];
				// The indices are exchanged, which gives the product with the transpose.
				et += (double)m[c][r] * v4[c];
			}
			for ( int c = 0; c < 3; ++c )
				ep += (double)m[r][c] * v[c];
			EXPECT_NEAR( out4[r], e4, 1e-4 );
			EXPECT_NEAR( p4[r], ep, 1e-4 );
			if ( r == 3 )
				rowW = ep;
			Vector4D t4, tIn = v4;
			Matrix4x4TransformVector4Transposed( m, v4, t4 );
			Matrix4x4TransformVector4Transposed( m, tIn, tIn );
			EXPECT_NEAR( t4[r], et, 1e-4 );
			EXPECT_TRUE( SameBits( &t4, &tIn, sizeof( t4 ) ) );
		}

		using Op = void ( * )( const Matrix4x4 &, const Vector &, Vector & );
		// All four share one signature, so a single loop can check that writing over the input
		// gives the same bits as a separate output.
		for ( Op op : { (Op)Matrix4x4Rotate, (Op)Matrix4x4RotateTransposed, (Op)Matrix4x4TransformPointProjective,
				 (Op)Matrix4x4TransformDirectionProjective } )
		{
			Vector separate, inPlace = v;
			op( m, v, separate );
			op( m, inPlace, inPlace );
			EXPECT_TRUE( SameBits( &separate, &inPlace, sizeof( v ) ) );
		}

		Vector rotated, rotatedT, projected, direction;
		Matrix4x4Rotate( m, v, rotated );
		Matrix4x4RotateTransposed( m, v, rotatedT );
		Matrix4x4TransformPointProjective( m, v, projected );
		Matrix4x4TransformDirectionProjective( m, v, direction );
		// A direction has a w of 0, so m[3][3] has no part in its divisor, unlike rowW for the
		// point.
		double dirW = (double)m[3][0] * v.x + (double)m[3][1] * v.y + (double)m[3][2] * v.z;
		for ( int r = 0; r < 3; ++r )
		{
			double er = 0, et = 0;
			for ( int c = 0; c < 3; ++c )
			{
				er += (double)m[r][c] * v[c];
				et += (double)m[c][r] * v[c];
			}
			EXPECT_NEAR( rotated[r], er, 1e-4 );
			EXPECT_NEAR( rotatedT[r], et, 1e-4 );
			EXPECT_NEAR( projected[r], ( er + m[r][3] ) / rowW, 1e-3 );
			// This divisor can come close to 0 and make the quotient large, so above magnitude 1
			// the tolerance becomes relative to the expected value.
			EXPECT_NEAR( direction[r], er / dirW, 1e-3 * std::max( 1.0, std::fabs( er / dirW ) ) );
		}
	}
}

TEST( Matrix4x4Apply, ZeroDivisorGivesTheZeroVector )
{
	Random rng;
	Matrix4x4 m = RandomProjective( rng );
	// With row 3 cleared, w is 0 for any finite point. The result must be the zero vector, not
	// infinities or NaN.
	m[3][0] = m[3][1] = m[3][2] = m[3][3] = 0;
	Vector out;
	Matrix4x4TransformPointProjective( m, { 1, 2, 3 }, out );
	EXPECT_VECTOR_NEAR( out, Vector( { 0, 0, 0 } ), 0 );

	// Only the direction's own w counts: [3][3] does not rescue it, and the 3x3 product is not zero.
	m = RandomProjective( rng );
	// For the direction {2, 2, 7} the divisor is 2 - 2 + 0 * 7 = 0 exactly.
	m[3][0] = 1;
	m[3][1] = -1;
	m[3][2] = 0;
	m[3][3] = 5;
	Matrix4x4TransformDirectionProjective( m, { 2, 2, 7 }, out );
	EXPECT_VECTOR_NEAR( out, Vector( { 0, 0, 0 } ), 0 );
}

TEST( Matrix4x4Apply, PlanesFollowTheirPoints )
{
	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		Matrix3x4 r = RandomRigid( rng );
		// The identity supplies the row 0 0 0 1, and the copy then replaces the three rows above
		// it.
		Matrix4x4 m = Matrix4x4Identity();
		memcpy( m.m, r.m, sizeof( r.m ) );
		Plane plane = { rng.UnitVector(), rng.UniformF( -10, 10 ) };
		Plane moved = Matrix4x4TransformPlane( m, plane ), inPlace = plane;
		Matrix4x4TransformPlane( m, inPlace, inPlace );
		EXPECT_TRUE( SameBits( &moved, &inPlace, sizeof( moved ) ) );
		// A point on the plane, carried by the matrix, lies on the carried plane.
		Vector onPlane = plane.normal * plane.dist, tangent, helper = rng.UnitVector();
		// The tangent is perpendicular to the normal, so adding a multiple of it moves the point
		// without taking it off the plane, where normal times point equals dist.
		CrossProduct( plane.normal, helper, tangent );
		onPlane = onPlane + tangent * rng.UniformF( -5, 5 );
		Vector4D p;
		Matrix4x4TransformPoint4( m, onPlane, p );
		EXPECT_NEAR( DotProduct( moved.normal, { p.x, p.y, p.z } ), moved.dist, 1e-3 );
		// A rigid transform keeps lengths, so the normal must remain a unit vector.
		EXPECT_NEAR( VectorLength( moved.normal ), 1.0f, 1e-6 );
	}
}

TEST( Matrix4x4Columns, LengthsScalingNormalisingAndRotationTest )
{
	Random rng;
	Matrix3x4 r = RandomRigid( rng );
	Matrix4x4 m = Matrix4x4Identity();
	memcpy( m.m, r.m, sizeof( r.m ) );
	// A value other than 1, so that the check below shows the scaled result getting its own bottom
	// right element and not a copy of this one.
	m[3][3] = 2.0f;

	Matrix4x4 scaled = Matrix4x4ScaleColumns( m, { 2, 3, 0.5f } );
	EXPECT_EQ( scaled[3][3], 1.0f );
	EXPECT_EQ( scaled[1][3], m[1][3] );
	// A single multiplication by the column's factor, so exact equality can be expected.
	EXPECT_EQ( scaled[2][1], m[2][1] * 3 );
	EXPECT_VECTOR_NEAR( Matrix4x4ColumnLengths( scaled ), Vector( { 2, 3, 0.5f } ), 1e-5 );

	// Dividing out the lengths must bring back the rotation that m started with, while the
	// translation passes through unchanged.
	Matrix4x4 normal = Matrix4x4NormalizeColumns( scaled );
	EXPECT_VECTOR_NEAR( Matrix4x4ColumnLengths( normal ), Vector( { 1, 1, 1 } ), 1e-6 );
	for ( int i = 0; i < 3; ++i )
	{
		EXPECT_EQ( normal[i][3], scaled[i][3] ) << "translation kept";
		for ( int j = 0; j < 3; ++j )
			EXPECT_NEAR( normal[i][j], m[i][j], 1e-6 );
	}
	EXPECT_EQ( normal[3][0], 0 );
	EXPECT_EQ( normal[3][3], 1 );

	EXPECT_TRUE( Matrix4x4IsRotation( normal ) );
	EXPECT_FALSE( Matrix4x4IsRotation( scaled ) );
	// Brackets the length limit from both sides: a deviation of 0.009 from 1 passes and one of
	// 0.011 fails, for rows too long and too short.
	const struct
	{
		float scale;
		bool expected;
	} rowScales[] = { { 1.009f, true }, { 0.991f, true }, { 1.011f, false }, { 0.989f, false } };
	for ( const auto &c : rowScales )
	{
		// One factor for the whole 3x3 part keeps the rows orthogonal, so length alone decides the
		// outcome.
		Matrix4x4 s = normal;
		for ( int i = 0; i < 3; ++i )
			for ( int j = 0; j < 3; ++j )
				s[i][j] *= c.scale;
		EXPECT_EQ( Matrix4x4IsRotation( s ), c.expected ) << c.scale;
	}
	Matrix4x4 sheared = Matrix4x4Identity();
	// Row 0 is shortened along x to stay at unit length, while its dot product with row 1 is
	// 0.011. The failure can then come from the orthogonality condition alone.
	sheared[0][1] = 0.011f;
	sheared[0][0] = std::sqrt( 1.0f - 0.011f * 0.011f );
	EXPECT_FALSE( Matrix4x4IsRotation( sheared ) ) << "rows unit long but not orthogonal";
}
