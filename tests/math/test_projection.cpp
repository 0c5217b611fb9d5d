// Matrix builders, projection matrices and field-of-view conversions.
#include <cmath>

#include <gtest/gtest.h>

#include "math/eulerangles.h"
#include "mathtest_reference.h"
#include "math/matrix3x4.h"
#include "math/matrix4x4.h"
#include "math/matrixbuilders.h"
#include "math/projection.h"
#include "math/vectormath.h"

using namespace mathtest;

namespace
{
// Builds 4x4 matrices for translation, scale, rotation, reflection, shadow and projection, then
// judges them by what they do to points and directions rather than by their elements alone. Points
// go through Apply, whose projective transform includes the divide by w, and directions go through
// Rotate; the results are held against geometry worked out in the test or against a
// double-precision reference. Where two overloads should run the same arithmetic the comparison is
// exact, and elsewhere a tolerance allows for single-precision rounding. The projection tests walk
// the eight corners of the view volume and expect x and y in -1 to 1 and depth in 0 to 1.
Vector Apply( const Matrix4x4 &m, const Vector &v )
{
	Vector out;
	Matrix4x4TransformPointProjective( m, v, out );
	return out;
}

Vector Rotate( const Matrix4x4 &m, const Vector &v )
{
	Vector out;
	Matrix4x4Rotate( m, v, out );
	return out;
}

// A proper rotation: orthonormal rows, determinant +1, no translation, row 3 = (0, 0, 0, 1).
void ExpectProperRotation( const Matrix4x4 &m, double tolerance )
{
	// Orthonormality alone does not rule out a mirror image, so the determinant is checked as
	// well: diag(-1, 1, 1) has orthonormal rows but determinant -1, while the half turn diag(-1,
	// 1, -1) gives -1 * (1 * -1) = 1.
	EXPECT_TRUE( Matrix4x4IsRotation( m ) );
	// Cofactor expansion along row 0. One factor of each product is widened first, so the products
	// are formed in double and the tolerance measures the matrix's own error.
	double det = (double)m[0][0] * ( (double)m[1][1] * m[2][2] - (double)m[1][2] * m[2][1] ) -
				 (double)m[0][1] * ( (double)m[1][0] * m[2][2] - (double)m[1][2] * m[2][0] ) +
				 (double)m[0][2] * ( (double)m[1][0] * m[2][1] - (double)m[1][1] * m[2][0] );
	EXPECT_NEAR( det, 1.0, tolerance );
	for ( int i = 0; i < 3; ++i )
	{
		// The border is compared exactly, because a pure rotation has constants there and no
		// rounding to forgive.
		EXPECT_EQ( m[i][3], 0.0f );
		EXPECT_EQ( m[3][i], 0.0f );
	}
	EXPECT_EQ( m[3][3], 1.0f );
}

// Copies the three rows of four floats over the top of an identity, which leaves row 3 as (0, 0,
// 0, 1). This relies on both types storing their elements row by row in the same order.
Matrix4x4 From3x4( const Matrix3x4 &r )
{
	Matrix4x4 m = Matrix4x4Identity();
	memcpy( m.m, r.m, sizeof( r.m ) );
	return m;
}
} // namespace

TEST( Matrix4x4Builders, TranslationAndScaleForms )
{
	Matrix4x4 a = Matrix4x4Translation( { 1, 2, 3 } ), b, c;
	Matrix4x4Translation( b, 1, 2, 3 );
	Matrix4x4Translation( c, Vector( { 1, 2, 3 } ) );
	EXPECT_TRUE( Matrix4x4Equal( a, b ) );
	EXPECT_TRUE( Matrix4x4Equal( a, c ) );
	// Small whole numbers are exact in single precision, so 10 + 1, 20 + 2 and 30 + 3 can be
	// compared with tolerance 0.
	EXPECT_VECTOR_NEAR( Apply( a, { 10, 20, 30 } ), Vector( { 11, 22, 33 } ), 0 );

	Matrix4x4 s = Matrix4x4Scale( { 2, 3, 4 } ), s2, s3;
	Matrix4x4Scale( s2, 2, 3, 4 );
	Matrix4x4Scale( s3, Vector( { 2, 3, 4 } ) );
	EXPECT_TRUE( Matrix4x4Equal( s, s2 ) );
	EXPECT_TRUE( Matrix4x4Equal( s, s3 ) );
	const Matrix4x4 expected = { { { 2, 0, 0, 0 }, { 0, 3, 0, 0 }, { 0, 0, 4, 0 }, { 0, 0, 0, 1 } } };
	EXPECT_TRUE( Matrix4x4Equal( s, expected ) );
}

TEST( Matrix4x4Builders, AxisAngleFormsAgreeWithTheReference )
{
	// Fixes the conventions before the random cases: the angle is in degrees and a positive turn
	// about z takes x towards y.
	EXPECT_VECTOR_NEAR( Rotate( Matrix4x4RotationAxisAngle( { 0, 0, 1 }, 90 ), { 1, 0, 0 } ), Vector( { 0, 1, 0 } ), 1e-7 );
	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		Vector axis = rng.UnitVector();
		// The range goes past a full turn both ways, so angles such as 390, which equals 30, are
		// covered too.
		float degrees = rng.UniformF( -400, 400 );
		Matrix4x4 first = Matrix4x4RotationAxisAngle( axis, degrees ), second, via;
		Matrix4x4RotationAxisAngle( second, axis, degrees );
		Matrix4x4RotationAxisAngleVia3x4( via, axis, degrees );
		Mat4d expected, a, b, c;
		// The reference takes radians while the builders take degrees, hence the conversion in
		// double here.
		AxisAngleReference( axis.x, axis.y, axis.z, degrees * M_PI / 180, expected );
		ToDouble( first, a );
		ToDouble( second, b );
		ToDouble( via, c );
		EXPECT_MATRIX_NEAR( a, expected, 3e-6 );
		EXPECT_MATRIX_NEAR( b, expected, 3e-6 );
		EXPECT_MATRIX_NEAR( c, expected, 3e-6 );
	}

	Matrix4x4 z;
	Matrix4x4RotationZ( z, 30 );
	Mat4d expected, actual;
	AxisAngleReference( 0, 0, 1, M_PI / 6, expected );
	ToDouble( z, actual );
	EXPECT_MATRIX_NEAR( actual, expected, 1e-7 );
}

TEST( Matrix4x4Builders, RotationBetweenTakesAOntoB )
{
	Random rng;
	for ( int i = 0; i < 200; ++i )
	{
		Vector a = rng.UnitVector(), b = rng.UnitVector();
		Matrix4x4 m = Matrix4x4RotationBetween( a, b ), via;
		Matrix4x4RotationBetweenVia3x4( via, a, b );
		EXPECT_VECTOR_NEAR( Rotate( m, a ), b, 2e-5 );
		// The route through the 3x4 matrix is held to a tolerance ten times wider than the direct
		// one.
		EXPECT_VECTOR_NEAR( Rotate( via, a ), b, 2e-4 );
		ExpectProperRotation( m, 1e-5 );
		// The turn is about a x b, which both leave in place.
		Vector axis;
		CrossProduct( a, b, axis );
		// The cross product of unit vectors has the sine of their angle as its length, 0.5 for 30
		// degrees. Normalising it gives the tolerance below the same meaning for every pair.
		VectorNormalize( axis );
		EXPECT_VECTOR_NEAR( Rotate( m, axis ), axis, 2e-5 );
	}
	Vector a = { 0.6f, 0, 0.8f };
	// Equal vectors also have a zero cross product, but here no turn is needed and the result has
	// to be exactly the identity. The sign of the dot product is what separates this case from
	// opposite vectors.
	EXPECT_TRUE( Matrix4x4Equal( Matrix4x4RotationBetween( a, a ), Matrix4x4Identity() ) );
	Matrix4x4 via;
	Matrix4x4RotationBetweenVia3x4( via, a, a );
	EXPECT_TRUE( Matrix4x4Equal( via, Matrix4x4Identity() ) );
}

TEST( Matrix4x4Builders, RotationBetweenOppositeVectorsIsAHalfTurn )
{
	// Opposite vectors have a zero cross product; the identity that used to come back maps a onto a.
	Random rng;
	// The fixed cases have one or two zero components, where the choice of a perpendicular axis is
	// most delicate; the random ones have no special alignment.
	std::vector<Vector> cases = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0, 0, -1 }, { 0.6f, -0.8f, 0 } };
	for ( int i = 0; i < 50; ++i )
		cases.push_back( rng.UnitVector() );
	for ( const Vector &a : cases )
	{
		Vector b = -a;
		Matrix4x4 m = Matrix4x4RotationBetween( a, b );
		Vector axis;
		CrossProduct( a, b, axis );
		// Each component subtracts two equal products, such as a.y * -a.z and a.z * -a.y, so it
		// cancels completely. The builder therefore cannot take its axis from the cross product
		// and has to choose a perpendicular one.
		EXPECT_EQ( VectorLength( axis ), 0.0f ) << "a x -a vanishes exactly";
		EXPECT_VECTOR_NEAR( Rotate( m, a ), b, 1e-6 ) << a.x << " " << a.y << " " << a.z;
		ExpectProperRotation( m, 1e-5 );
	}
	// The axis is the one both forms choose: for (1, 0, 0) that is y, the first of its zero components.
	Matrix4x4 m = Matrix4x4RotationBetween( { 1, 0, 0 }, { -1, 0, 0 } ), via;
	Matrix4x4RotationBetweenVia3x4( via, { 1, 0, 0 }, { -1, 0, 0 } );
	// A half turn about y negates x and z and keeps y. Checking the whole matrix pins the chosen
	// axis, which the check that a lands on -a would leave open.
	const Matrix4x4 halfTurnAboutY = { { { -1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, -1, 0 }, { 0, 0, 0, 1 } } };
	Mat4d expected, actual, actualVia;
	ToDouble( halfTurnAboutY, expected );
	ToDouble( m, actual );
	ToDouble( via, actualVia );
	EXPECT_MATRIX_NEAR( actual, expected, 1e-7 );
	EXPECT_MATRIX_NEAR( actualVia, expected, 1e-6 );
	// Zero vectors have no direction to turn: still the identity.
	EXPECT_TRUE( Matrix4x4Equal( Matrix4x4RotationBetween( { 0, 0, 0 }, { 1, 0, 0 } ), Matrix4x4Identity() ) );
}

TEST( Matrix4x4Builders, ReflectionAndPlanarProjection )
{
	// A plane is stored as (n, d) and holds the points with n . p = d, so this one is z = 2. The
	// origin is at signed distance -2 and its mirror image is at 0 - 2 * -2 = 4.
	const float z2[4] = { 0, 0, 1, 2 };
	Matrix4x4 r = Matrix4x4Reflection( z2 );
	EXPECT_VECTOR_NEAR( Apply( r, { 0, 0, 0 } ), Vector( { 0, 0, 4 } ), 0 );
	// A point on the plane is its own mirror image.
	EXPECT_VECTOR_NEAR( Apply( r, { 3, -1, 2 } ), Vector( { 3, -1, 2 } ), 0 );

	Random rng;
	for ( int i = 0; i < 50; ++i )
	{
		Vector n = rng.UnitVector();
		const float plane[4] = { n.x, n.y, n.z, rng.UniformF( -5, 5 ) };
		Matrix4x4 m = Matrix4x4Reflection( plane ), twice;
		// A reflection undoes itself, so its square is the identity for any plane.
		Matrix4x4Multiply( m, m, twice );
		Mat4d actual, identity;
		ToDouble( twice, actual );
		ToDouble( Matrix4x4Identity(), identity );
		EXPECT_MATRIX_NEAR( actual, identity, 1e-5 );
		// A point and its mirror image lie at opposite distances from the plane.
		Vector p = rng.InBox( 10 ), q = Apply( m, p );
		EXPECT_NEAR( DotProduct( n, q ) - plane[3], -( DotProduct( n, p ) - plane[3] ), 1e-4 );
	}

	const float ground[4] = { 0, 0, 1, 0 };
	Matrix4x4 shadow = Matrix4x4PlanarProjection( { 0, 0, 10 }, ground );
	// The ray from the light at height 10 moves 1 in x while falling 5 to the point, so after
	// falling 10 it meets the ground at x = 2.
	EXPECT_VECTOR_NEAR( Apply( shadow, { 1, 0, 5 } ), Vector( { 2, 0, 0 } ), 1e-6 );
	for ( int i = 0; i < 50; ++i )
	{
		// The image lies on the plane and on the line from the light through the point.
		Vector n = rng.UnitVector(), light = rng.InBox( 5 ) + n * 20.0f, p = rng.InBox( 5 );
		// The plane is n . x = 1. Moving the light 20 units along n puts it well out on one side,
		// which keeps the ray from running nearly parallel to the plane.
		const float plane[4] = { n.x, n.y, n.z, 1.0f };
		Vector image = Apply( Matrix4x4PlanarProjection( light, plane ), p );
		EXPECT_NEAR( DotProduct( n, image ), 1.0f, 1e-3 );
		Vector toPoint = p - light, toImage = image - light, cross;
		CrossProduct( toPoint, toImage, cross );
		// The cross product divided by both lengths is the sine of the angle between the two rays,
		// so the bound does not depend on how far away the image falls.
		EXPECT_NEAR( VectorLength( cross ) / ( VectorLength( toPoint ) * VectorLength( toImage ) ), 0.0f, 1e-4 );
	}
}

TEST( Matrix4x4Angles, FromAnglesAndBack )
{
	Matrix4x4 yaw90 = Matrix4x4FromAngles( { 0, 90, 0 } );
	// Column 0 is where the x axis goes, and a yaw of 90 degrees sends it to y.
	EXPECT_VECTOR_NEAR( Vector( { yaw90[0][0], yaw90[1][0], yaw90[2][0] } ), Vector( { 0, 1, 0 } ), 1e-7 );
	EulerAngles back;
	Matrix4x4ToAngles( yaw90, back );
	EXPECT_NEAR( back.yaw, 90, 1e-4 );

	Matrix4x4 up;
	// At pitch 90 yaw and roll turn about the same axis and cannot be told apart. The conversion
	// settles this by reporting a roll of exactly 0, so the individual yaw is not checked.
	Matrix4x4FromAngles( { 90, 0, 25 }, up );
	Matrix4x4ToAngles( up, back );
	EXPECT_EQ( back.roll, 0 );
	EXPECT_NEAR( back.pitch, 90, 1e-3 );

	Random rng;
	for ( int i = 0; i < 100; ++i )
	{
		// Pitch stays short of 90 so that the angles are unique, and yaw and roll stay short of
		// 180 so that a result cannot wrap to the other sign and fail the comparison.
		EulerAngles a = { rng.UniformF( -89, 89 ), rng.UniformF( -179, 179 ), rng.UniformF( -179, 179 ) };
		Vector origin = rng.InBox( 10 );
		Matrix4x4 m, viaPointer;
		Matrix4x4FromAngles( m, origin, a );
		EXPECT_EQ( &Matrix4x4FromAngles( &viaPointer, origin, a ), &viaPointer );
		EXPECT_TRUE( Matrix4x4Equal( m, viaPointer ) );
		// The same rotation as the affine builder, to the bit.
		Matrix3x4 affine;
		EulerAnglesToMatrixWithOrigin( a, origin, affine );
		EXPECT_TRUE( Matrix4x4Equal( m, From3x4( affine ) ) );
		Matrix4x4 noOrigin = Matrix4x4FromAngles( a );
		EXPECT_EQ( noOrigin[0][3], 0 );
		EXPECT_EQ( noOrigin[1][1], m[1][1] );

		Matrix4x4ToAngles( m, back );
		EXPECT_NEAR( back.pitch, a.pitch, 2e-3 );
		EXPECT_NEAR( back.yaw, a.yaw, 2e-3 );
		EXPECT_NEAR( back.roll, a.roll, 2e-3 );
	}
}

TEST( Projection, OrthographicMapsTheBoxOntoTheUnitCubeWithDepthZeroToOne )
{
	const struct
	{
		// The third case has a near distance of -2: an orthographic box may begin behind the eye,
		// since there is no divide by depth.
		double x0, y0, x1, y1, zNear, zFar;
	} cases[] = { { -1, -1, 1, 1, 0, 1 }, { 0, 0, 640, 480, 1, 100 }, { -5, 2, 3, 9, -2, 50 } };
	for ( const auto &c : cases )
	{
		Matrix4x4 rh, lh;
		Matrix4x4OrthoRH( rh, c.x0, c.y0, c.x1, c.y1, c.zNear, c.zFar );
		Matrix4x4OrthoLH( lh, c.x0, c.y0, c.x1, c.y1, c.zNear, c.zFar );
		// The bits of corner choose the sides: bit 0 picks x1, bit 1 picks y1 and bit 2 picks the
		// far plane. Corner 5 is (x1, y0, zFar) and should land on (1, -1, 1).
		for ( int corner = 0; corner < 8; ++corner )
		{
			float x = (float)( corner & 1 ? c.x1 : c.x0 ), y = (float)( corner & 2 ? c.y1 : c.y0 );
			float depth = corner & 4 ? 1.0f : 0.0f;
			float zView = (float)( corner & 4 ? c.zFar : c.zNear );
			Vector expected = { corner & 1 ? 1.0f : -1.0f, corner & 2 ? 1.0f : -1.0f, depth };
			// Depths are distances along the view direction. The right-handed view looks down -z
			// and so needs the sign turned; the left-handed one takes it as it is.
			EXPECT_VECTOR_NEAR( Apply( rh, { x, y, -zView } ), expected, 1e-5 ) << corner;
			EXPECT_VECTOR_NEAR( Apply( lh, { x, y, zView } ), expected, 1e-5 ) << corner;
		}
	}
	Matrix4x4 unit;
	Matrix4x4OrthoRH( unit, -1, -1, 1, 1, 0, 1 );
	EXPECT_VECTOR_NEAR( Apply( unit, { 0.25f, -0.5f, 0 } ), Vector( { 0.25f, -0.5f, 0 } ), 0 );
	EXPECT_VECTOR_NEAR( Apply( unit, { 0.25f, -0.5f, -1 } ), Vector( { 0.25f, -0.5f, 1 } ), 0 );
}

TEST( Projection, PerspectiveMapsTheFrustumCornersWithDepthZeroToOne )
{
	const struct
	{
		double fovX, aspect, zNear, zFar;
	} cases[] = { { 90, 1, 1, 100 }, { 75, 16.0 / 9.0, 0.1, 1000 }, { 120, 0.75, 4, 16 }, { 30, 2, 7, 7000 } };
	for ( const auto &c : cases )
	{
		Matrix4x4 m, sub;
		Matrix4x4PerspectiveRH( m, c.fovX, c.aspect, c.zNear, c.zFar );
		Matrix4x4PerspectiveSubRectRH( sub, c.fovX, c.aspect, c.zNear, c.zFar, 0, 1, 0, 1 );
		// Half the horizontal angle in radians is fovX * pi / 360; for 90 degrees the tangent is
		// 1, so the frustum is as wide to each side as it is deep.
		double halfWidth = std::tan( c.fovX * M_PI / 360 );
		for ( int corner = 0; corner < 8; ++corner )
		{
			double z = corner & 4 ? c.zFar : c.zNear;
			// The half height is the half width divided by the aspect. For 120 degrees and 0.75 at
			// the near distance 4, x reaches about 6.93 and y about 9.24.
			double x = ( corner & 1 ? 1 : -1 ) * halfWidth * z, y = ( corner & 2 ? 1 : -1 ) * halfWidth / c.aspect * z;
			Vector expected = { corner & 1 ? 1.0f : -1.0f, corner & 2 ? 1.0f : -1.0f, corner & 4 ? 1.0f : 0.0f };
			Vector p = { (float)x, (float)y, (float)-z };
			EXPECT_VECTOR_NEAR( Apply( m, p ), expected, 2e-4 ) << c.fovX << " corner " << corner;
			EXPECT_VECTOR_NEAR( Apply( sub, p ), expected, 2e-4 ) << c.fovX << " corner " << corner;
		}
		// The view axis lands in the middle and the camera looks down -z: a point behind it has w < 0.
		EXPECT_VECTOR_NEAR( Apply( m, { 0, 0, (float)-c.zNear } ), Vector( { 0, 0, 0 } ), 1e-5 );
		Vector4D behind;
		// The undivided transform is needed here, because dividing by the negative w would hide
		// that the point is behind the camera.
		Matrix4x4TransformPoint4( m, { 0, 0, 1 }, behind );
		EXPECT_LT( behind.w, 0 );
	}
	Matrix4x4 square;
	Matrix4x4PerspectiveRH( square, 90, 1, 1, 10 );
	EXPECT_FLOAT_EQ( square[0][0], 1 );
	EXPECT_FLOAT_EQ( square[1][1], 1 );
	EXPECT_EQ( square[3][2], -1 );
	EXPECT_EQ( square[3][3], 0 );
}

TEST( Projection, PerspectiveElementsRoundAsFormulated )
{
	// Where each element is rounded decides its last bits: the half angle is formed in double before
	// the single-precision tangent, the near-plane height is rounded before [1][1] divides by it, and
	// the sub-rectangle's centre terms are single-precision quotients. Each case tells two of these
	// apart from the other precision.
	const struct
	{
		double fovX, aspect, zNear, zFar;
		uint32_t perspective[4];   // [0][0], [1][1], [2][2], [2][3]
		uint32_t subRect[4];       // [0][0], [1][1], [0][2], [1][2] for y 0.1..0.8 and x 0.25..0.9
	} cases[] = {
		{ 60, 16.0 / 9.0, 0.1, 1000, { 0x3FDDB3D6u, 0x404511A2u, 0xBF800347u, 0xBDCCD20Bu },
			{ 0x402A8A56u, 0x408CC373u, 0x3E6C4EC6u, 0xBE124923u } },
		{ 75, 4.0 / 3.0, 1, 500, { 0x3FA6D017u, 0x3FDE6AC9u, 0xBF8041ABu, 0xBF8041ABu },
			{ 0x4000514Du, 0x401EDE8Fu, 0x3E6C4EC5u, 0xBE124924u } },
	};
	for ( const auto &c : cases )
	{
		Matrix4x4 m, sub;
		Matrix4x4PerspectiveRH( m, c.fovX, c.aspect, c.zNear, c.zFar );
		// The rectangle is passed with its y range first and its x range second, both as fractions
		// of the whole view.
		Matrix4x4PerspectiveSubRectRH( sub, c.fovX, c.aspect, c.zNear, c.zFar, 0.1, 0.8, 0.25, 0.9 );
		// Bit patterns are compared so that a difference of one unit in the last place already
		// fails.
		EXPECT_EQ( Bits( m[0][0] ), c.perspective[0] ) << c.fovX;
		EXPECT_EQ( Bits( m[1][1] ), c.perspective[1] ) << c.fovX;
		EXPECT_EQ( Bits( m[2][2] ), c.perspective[2] ) << c.fovX;
		EXPECT_EQ( Bits( m[2][3] ), c.perspective[3] ) << c.fovX;
		EXPECT_EQ( Bits( sub[0][0] ), c.subRect[0] ) << c.fovX;
		EXPECT_EQ( Bits( sub[1][1] ), c.subRect[1] ) << c.fovX;
		EXPECT_EQ( Bits( sub[0][2] ), c.subRect[2] ) << c.fovX;
		EXPECT_EQ( Bits( sub[1][2] ), c.subRect[3] ) << c.fovX;
		// Cutting out a part of the view changes x and y only, so the depth elements have to equal
		// those of the whole projection exactly.
		EXPECT_EQ( sub[2][2], m[2][2] );
		EXPECT_EQ( sub[2][3], m[2][3] );
		EXPECT_EQ( sub[3][2], -1.0f );
	}
}

TEST( Projection, SubRectangleFillsTheViewWithItsPart )
{
	Matrix4x4 whole, sub;
	Matrix4x4PerspectiveRH( whole, 90, 1.5, 1, 100 );
	Matrix4x4PerspectiveSubRectRH( sub, 90, 1.5, 1, 100, 0, 1, 0.5, 1 );
	// The right half of the view, x from 0.5 to 1, has centre term (0.5 + 1 - 1) / (1 - 0.5) = 1;
	// the full y range gives (0 + 1 - 1) / 1 = 0.
	EXPECT_FLOAT_EQ( sub[0][2], 1 );
	EXPECT_FLOAT_EQ( sub[1][2], 0 );
	Matrix4x4PerspectiveSubRectRH( sub, 90, 1.5, 1, 100, 0.25, 0.5, 0.5, 0.75 );
	// The corners of the chosen part, as the whole view places them, become the corners of the output.
	for ( double fx : { 0.5, 0.75 } )
		for ( double fy : { 0.25, 0.5 } )
		{
			// Fractions of the view become clip coordinates by 2 * f - 1, so x runs from 0 to 0.5
			// and y from -0.5 to 0. The inverse of the whole projection then gives the view-space
			// point that the part has to place at its own corner.
			Vector ndc = { (float)( 2 * fx - 1 ), (float)( 2 * fy - 1 ), 0.5f };
			Matrix4x4 inverse;
			ASSERT_TRUE( Matrix4x4Inverse( whole, inverse ) );
			Vector view = Apply( inverse, ndc );
			Vector out = Apply( sub, view );
			EXPECT_NEAR( out.x, fx == 0.5 ? -1 : 1, 1e-4 );
			EXPECT_NEAR( out.y, fy == 0.25 ? -1 : 1, 1e-4 );
			EXPECT_NEAR( out.z, 0.5, 1e-4 );
		}
}

TEST( Projection, TextureProjectionRunsTheAxesOppositeToClipSpace )
{
	const float zNear = 2, zFar = 50;
	Matrix4x4 m;
	Matrix4x4TextureProjection( m, 90, 60, zNear, zFar );
	// The two angles are full horizontal and vertical angles, so the tangents are those of 45 and
	// 30 degrees.
	const double tx = std::tan( M_PI / 4 ), ty = std::tan( M_PI / 6 );
	for ( int corner = 0; corner < 8; ++corner )
	{
		// Left-handed: the view looks down +z.
		double z = corner & 4 ? zFar : zNear;
		double sx = corner & 1 ? 1 : -1, sy = corner & 2 ? 1 : -1;
		Vector p = { (float)( sx * tx * z ), (float)( sy * ty * z ), (float)z };
		Vector uvw = Apply( m, p );
		// Right and top go to 0 and left and bottom to 1, the reverse of clip space, and the range
		// is 0 to 1 instead of -1 to 1.
		EXPECT_NEAR( uvw.x, sx > 0 ? 0 : 1, 1e-5 ) << corner;
		EXPECT_NEAR( uvw.y, sy > 0 ? 0 : 1, 1e-5 ) << corner;
		EXPECT_NEAR( uvw.z, corner & 4 ? 1 : 0, 1e-5 ) << corner;
	}
	// Depth is not linear in distance: at z = 10 it is already (10 - 2) * 50 / (10 * 48), about
	// 0.833.
	EXPECT_VECTOR_NEAR( Apply( m, { 0, 0, 10 } ), Vector( { 0.5f, 0.5f, (float)( ( 10 - zNear ) * zFar / ( 10 * ( zFar - zNear ) ) ) } ), 1e-5 );
}

TEST( Projection, FieldOfViewConversions )
{
	const struct
	{
		// Angles outside 1 to 179, here 0.5 and 200, give 90, while both limits are still
		// computed. For 90 degrees and aspect 2 the result is 2 * atan(1 / 2), about 53.13
		// degrees.
		float fovX, aspect, fovY;
	} horizontal[] = { { 90, 1, 90 }, { 0.5f, 1, 90 }, { 200, 1, 90 }, { 90, 2, 53.130102f }, { 179, 1, 179 },
		{ 1, 1, 1 } };
	for ( const auto &c : horizontal )
		EXPECT_NEAR( ConvertHorizontalFovToVertical( c.fovX, c.aspect ), c.fovY, 1e-3 ) << c.fovX << " " << c.aspect;
	EXPECT_NEAR( ConvertVerticalFovToHorizontal( 53.130102f, 2 ), 90, 1e-3 );
	// The intermediate vertical angles run from about 4.2 to 164.7 degrees, so none falls to the
	// default and the round trip can recover the input.
	for ( float fov : { 10.0f, 60.0f, 100.0f, 150.0f } )
		for ( float aspect : { 0.5f, 1.0f, 1.5f, 2.4f } )
			EXPECT_NEAR( ConvertVerticalFovToHorizontal( ConvertHorizontalFovToVertical( fov, aspect ), aspect ), fov, 1e-3 );
	// Not a number takes the computed branch rather than the 90-degree default.
	EXPECT_TRUE( std::isnan( ConvertHorizontalFovToVertical( std::nanf( "" ), 1 ) ) );
}
