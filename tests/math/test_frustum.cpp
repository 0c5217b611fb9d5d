// View frustum planes and culling: plane generators against their closed forms, box culling against
// brute-force tests of corners and points, corners, overlap, and the bounds of projected unit cubes.
#include <cfloat>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "math/bounds.h"
#include "math/eulerangles.h"
#include "math/frustum.h"
#include "math/geometry.h"
#include "math/matrix4x4.h"
#include "math/matrixbuilders.h"
#include "math/projection.h"
#include "math/vectormath.h"
#include "mathtest_reference.h"

using namespace mathtest;

namespace
{
double PlaneDistance( const Plane &p, const Vector &v )
{
	return (double)p.normal.x * v.x + (double)p.normal.y * v.y + (double)p.normal.z * v.z - p.dist;
}

// Inside all six planes, or outside at least one, by a margin; 0 for a point too near a plane to tell.
int Classify( const Plane planes[6], const Vector &v, double margin = 1e-4 )
{
	bool inside = true;
	for ( int i = 0; i < 6; ++i )
	{
		double d = PlaneDistance( planes[i], v );
		if ( std::fabs( d ) < margin )
			return 0;
		inside = inside && d > 0;
	}
	return inside ? 1 : -1;
}

void ExpectPlaneNear( const Plane &actual, const Vector &normal, double dist, double tol )
{
	EXPECT_VECTOR_NEAR( actual.normal, normal, tol );
	EXPECT_NEAR( actual.dist, dist, tol );
}

Vector Normalized( Vector v )
{
	VectorNormalize( v );
	return v;
}

SIMDFrustum RandomPerspective( Random &rng, Plane planes[6] )
{
	Vector origin = rng.InBox( 20 );
	EulerAngles angles{ rng.UniformF( -80, 80 ), rng.UniformF( -180, 180 ), rng.UniformF( -180, 180 ) };
	Vector forward, left, up;
	EulerAnglesToVectorsLeft( angles, &forward, &left, &up );
	float zNear = rng.UniformF( 0.5f, 3 ), zFar = rng.UniformF( 20, 60 );
	float fov = rng.UniformF( 40, 120 ), aspect = rng.UniformF( 0.5f, 2.5f );
	GeneratePerspectiveFrustumPlanes( origin, forward, left, up, planes, zNear, zFar, fov, aspect );
	SIMDFrustum f;
	f.SetPlanes( reinterpret_cast<const Plane( & )[6]>( *planes ) );
	return f;
}

Vector4D Four( const Vector &v, float w = 123.0f )
{
	return { v.x, v.y, v.z, w };
}
} // namespace

TEST( FrustumPlanes, PerspectiveClosedForm )
{
	Plane p[6];
	GeneratePerspectiveFrustumPlanes( { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, p, 1, 10, 90, 2 );
	const float h = std::sqrt( 0.5f );
	ExpectPlaneNear( p[4], { 1, 0, 0 }, 1, 0 );
	ExpectPlaneNear( p[5], { -1, 0, 0 }, -10, 0 );
	ExpectPlaneNear( p[0], { h, h, 0 }, 0, 1e-6 );
	ExpectPlaneNear( p[1], { h, -h, 0 }, 0, 1e-6 );
	ExpectPlaneNear( p[2], Normalized( { 0.5f, 0, -1 } ), 0, 1e-6 );
	ExpectPlaneNear( p[3], Normalized( { 0.5f, 0, 1 } ), 0, 1e-6 );

	// Moved off the origin, every side plane passes through the camera and near and far move with it.
	const Vector origin{ 3, -4, 5 };
	GeneratePerspectiveFrustumPlanes( origin, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, p, 1, 10, 90, 2 );
	for ( int i = 0; i < 4; ++i )
		EXPECT_NEAR( PlaneDistance( p[i], origin ), 0, 1e-5 );
	EXPECT_NEAR( PlaneDistance( p[4], { 4, 0, 0 } ), 0, 1e-6 );
	EXPECT_NEAR( PlaneDistance( p[5], { 13, 0, 0 } ), 0, 1e-6 );

	// The two generators agree with opposite side vectors; so do the angle builders.
	Random rng( 71 );
	for ( int i = 0; i < 50; ++i )
	{
		EulerAngles angles{ rng.UniformF( -80, 80 ), rng.UniformF( -180, 180 ), rng.UniformF( -180, 180 ) };
		Vector o = rng.InBox( 10 ), forward, left, right, up;
		EulerAnglesToVectorsLeft( angles, &forward, &left, &up );
		EulerAnglesToVectors( angles, nullptr, &right, nullptr );
		float fov = rng.UniformF( 30, 150 ), aspect = rng.UniformF( 0.5f, 2 );
		Plane a[6], b[6];
		GeneratePerspectiveFrustumPlanes( o, forward, left, up, a, 2, 50, fov, aspect );
		float fovY = ConvertHorizontalFovToVertical( fov, aspect );
		GeneratePerspectiveFrustumPlanesFovXY( o, forward, -left, up, b, 2, 50, fov, fovY );
		SIMDFrustum f1, f2, f3, f4;
		SIMDFrustum::BuildPerspectiveFromAngles( o, angles, f1, 2, 50, fov, aspect );
		SIMDFrustum::BuildPerspectiveFromAngles( f2, o, angles, 2, 50, fov, aspect );
		SIMDFrustum::BuildPerspectiveFromAnglesFovXY( o, angles, f3, 2, 50, fov, aspect );
		SIMDFrustum::BuildPerspectiveWithRight( f4, o, forward, -left, up, 2, 50, fov, aspect );
		Plane p1[6], p3[6];
		f1.GetPlanes( p1 );
		f3.GetPlanes( p3 );
		EXPECT_TRUE( SameBits( &f1, &f2, sizeof( f1 ) ) );
		EXPECT_TRUE( SameBits( &f1, &f4, sizeof( f1 ) ) );
		for ( int k = 0; k < 6; ++k )
		{
			EXPECT_TRUE( SameBits( &p1[k], &a[k], sizeof( Plane ) ) ) << k;
			ExpectPlaneNear( b[k], a[k].normal, a[k].dist, 1e-4 );
			ExpectPlaneNear( p3[k], a[k].normal, a[k].dist, 1e-4 );
		}
	}
}

TEST( FrustumPlanes, PerspectiveKeepsTheFieldOfView )
{
	Random rng( 73 );
	for ( int i = 0; i < 2000; ++i )
	{
		const float t = std::tan( 35.0 * M_PI / 180 ), u = t / 1.5f;
		Plane p[6];
		GeneratePerspectiveFrustumPlanes( { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, p, 1, 20, 70, 1.5f );
		Vector v = { rng.UniformF( -5, 25 ), rng.UniformF( -20, 20 ), rng.UniformF( -15, 15 ) };
		bool inside = v.x >= 1 && v.x <= 20 && std::fabs( v.y ) <= v.x * t && std::fabs( v.z ) <= v.x * u;
		int c = Classify( p, v );
		if ( c != 0 )
		{
			EXPECT_EQ( c == 1, inside ) << v.x << " " << v.y << " " << v.z;
		}
	}
}

TEST( FrustumPlanes, OrthoKeepsItsBox )
{
	Random rng( 79 );
	// Looking along +y with up +z and a left-pointing side vector (-x): a and b bound the right axis (+x).
	const Vector origin{ 1, 2, 3 }, forward{ 0, 1, 0 }, left{ -1, 0, 0 }, up{ 0, 0, 1 };
	Plane p[6];
	GenerateOrthoFrustumPlanes( origin, forward, left, up, p, -2, 5, -1, 4, 0.5f, 30 );
	SIMDFrustum f, fr;
	SIMDFrustum::BuildOrtho( f, origin, forward, left, up, -2, 5, -1, 4, 0.5f, 30 );
	SIMDFrustum::BuildOrthoWithRight( fr, origin, forward, -left, up, -2, 5, -1, 4, 0.5f, 30 );
	EXPECT_TRUE( SameBits( &f, &fr, sizeof( f ) ) );
	for ( int i = 0; i < 2000; ++i )
	{
		Vector v = origin + Vector{ rng.UniformF( -6, 9 ), rng.UniformF( -5, 35 ), rng.UniformF( -4, 7 ) };
		Vector d = v - origin;
		bool inside = d.x >= -2 && d.x <= 5 && d.z >= -1 && d.z <= 4 && d.y >= 0.5f && d.y <= 30;
		int c = Classify( p, v );
		if ( c != 0 )
		{
			EXPECT_EQ( c == 1, inside );
		}
	}
}

TEST( FrustumPlanes, ExtractedFromMatricesBoundTheClipVolume )
{
	Plane p[6];
	ExtractFrustumPlanesFromMatrix( Matrix4x4Identity(), p, false );
	ExpectPlaneNear( p[0], { -1, 0, 0 }, -1, 0 );
	ExpectPlaneNear( p[1], { 1, 0, 0 }, -1, 0 );
	ExpectPlaneNear( p[2], { 0, -1, 0 }, -1, 0 );
	ExpectPlaneNear( p[3], { 0, 1, 0 }, -1, 0 );
	ExpectPlaneNear( p[4], { 0, 0, 1 }, -1, 0 );
	ExpectPlaneNear( p[5], { 0, 0, -1 }, -1, 0 );
	ExtractFrustumPlanesFromMatrix( Matrix4x4Identity(), p, true );
	ExpectPlaneNear( p[4], { 0, 0, 1 }, 0, 0 );

	// A plane whose normal is (nearly) zero is left as computed.
	Matrix4x4 flat = Matrix4x4Identity();
	flat[2][2] = 0;
	flat[2][3] = 0.5f;
	ExtractFrustumPlanesFromMatrix( flat, p, true );
	ExpectPlaneNear( p[4], { 0, 0, 0 }, -0.5f, 0 );

	// A view-projection: a point passes every plane exactly when its clip coordinates lie in the volume.
	Random rng( 83 );
	for ( int i = 0; i < 20; ++i )
	{
		Matrix4x4 proj, view = Matrix4x4FromAngles( { rng.UniformF( -60, 60 ), rng.UniformF( -180, 180 ), 0 } ), vp;
		Matrix4x4PerspectiveRH( proj, rng.Uniform( 50, 110 ), rng.Uniform( 0.7, 2 ), 1, 100 );
		Matrix4x4Multiply( proj, view, vp );
		ExtractFrustumPlanesFromMatrix( vp, p, true );
		for ( int k = 0; k < 300; ++k )
		{
			Vector v = rng.InBox( 120 );
			Vector4D clip;
			Matrix4x4TransformPoint4( vp, v, clip );
			bool inside = std::fabs( clip.x ) <= clip.w && std::fabs( clip.y ) <= clip.w && clip.z >= 0 &&
						  clip.z <= clip.w;
			int c = Classify( p, v, 0.05 );
			if ( c != 0 )
			{
				EXPECT_EQ( c == 1, inside );
			}
		}
	}
}

TEST( FrustumPlanes, FromUnitCubeMatrix )
{
	SIMDFrustum f;
	SIMDFrustum::BuildFromUnitCubeMatrix( Matrix4x4Identity(), f );
	Plane p[6];
	f.GetPlanes( p );
	ExpectPlaneNear( p[0], { -1, 0, 0 }, -1, 0 );
	ExpectPlaneNear( p[1], { 1, 0, 0 }, 0, 0 );
	ExpectPlaneNear( p[2], { 0, -1, 0 }, -1, 0 );
	ExpectPlaneNear( p[3], { 0, 1, 0 }, 0, 0 );
	ExpectPlaneNear( p[4], { 0, 0, 1 }, 0, 0 );
	ExpectPlaneNear( p[5], { 0, 0, -1 }, -1, 0 );

	// Through the inverse of a view-projection whose depth runs 0..1, with x and y moved into 0..1 and x mirrored
	// so that the map keeps its orientation (the planes face inward only then): the frustum keeps exactly the
	// images of points of the unit cube.
	Random rng( 89 );
	for ( int i = 0; i < 10; ++i )
	{
		Matrix4x4 proj, toCube, cubeFromWorld, worldFromCube;
		Matrix4x4PerspectiveRH( proj, rng.Uniform( 50, 110 ), rng.Uniform( 0.7, 2 ), 1, 50 );
		Matrix4x4 view = Matrix4x4FromAngles( { rng.UniformF( -60, 60 ), rng.UniformF( -180, 180 ), 0 } );
		const Matrix4x4 ndcToCube = { { { -0.5f, 0, 0, 0.5f }, { 0, 0.5f, 0, 0.5f }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } };
		Matrix4x4Multiply( proj, view, toCube );
		Matrix4x4Multiply( ndcToCube, toCube, cubeFromWorld );
		ASSERT_TRUE( Matrix4x4Inverse( cubeFromWorld, worldFromCube ) );
		SIMDFrustum::BuildFromUnitCubeMatrix( worldFromCube, f );
		f.GetPlanes( p );
		for ( int k = 0; k < 300; ++k )
		{
			Vector q{ rng.UniformF( -0.5f, 1.5f ), rng.UniformF( -0.5f, 1.5f ), rng.UniformF( -0.5f, 1.5f ) };
			bool inCube = q.x >= 0 && q.x <= 1 && q.y >= 0 && q.y <= 1 && q.z >= 0 && q.z <= 1;
			if ( !inCube && q.z > 1.01f )
				continue;   // near the depth that maps to infinity, and beyond it behind the eye
			Vector v;
			Matrix4x4TransformPointProjective( worldFromCube, q, v );
			int c = Classify( p, v, 1e-3 );
			if ( c != 0 )
			{
				EXPECT_EQ( c == 1, inCube ) << q.x << " " << q.y << " " << q.z;
			}
		}
	}
}

TEST( FrustumSlots, SetGetMasksAndClear )
{
	SIMDFrustum f;
	f.Clear();
	for ( int slot = 0; slot < 8; ++slot )
	{
		Vector n;
		float d;
		f.GetPlane( slot, n, d );
		EXPECT_VECTOR_NEAR( n, Vector( { 0, 0, 0 } ), 0 );
		EXPECT_EQ( d, 0.0f );
	}
	// A cleared frustum rejects nothing.
	EXPECT_TRUE( SIMDFrustum::IsBoxVisible( f, Four( { -1e30f, 5, 5 } ), Four( { -1e29f, 6, 6 } ) ) );

	f.SetPlane( 6, { -0.0f, -2, 3 }, 7 );
	Vector n;
	float d;
	f.GetPlane( 6, n, d );
	EXPECT_VECTOR_NEAR( n, Vector( { 0, -2, 3 } ), 0 );
	EXPECT_EQ( d, 7.0f );
	const SIMDPlaneSet &set = f.m_Sets[1];
	EXPECT_EQ( Bits( SubFloat( set.m_NegativeX, 2 ) ), 0u );   // -0.0 is not negative
	EXPECT_EQ( Bits( SubFloat( set.m_NegativeY, 2 ) ), 0xFFFFFFFFu );
	EXPECT_EQ( Bits( SubFloat( set.m_NegativeZ, 2 ) ), 0u );
	EXPECT_EQ( SubFloat( set.m_AbsNormalY, 2 ), 2.0f );
	EXPECT_EQ( Bits( SubFloat( set.m_AbsNormalX, 2 ) ), 0u );
	// Slot 6 rejects what lies behind it: -2y + 3z >= 7.
	EXPECT_FALSE( SIMDFrustum::IsBoxVisible( f, Four( { 0, 0, 0 } ), Four( { 1, 1, 1 } ) ) );
	EXPECT_TRUE( SIMDFrustum::IsBoxVisible( f, Four( { 0, 0, 0 } ), Four( { 1, 1, 3 } ) ) );

	// The two- and four-plane forms of a set.
	SIMDPlaneSet s;
	const Plane two[2] = { { { 1, 0, 0 }, 1 }, { { 0, -1, 0 }, 2 } };
	s.SetPlanes( two );
	Plane four[4], back[2];
	s.GetPlanes( four );
	s.GetPlanes( back );
	EXPECT_TRUE( SameBits( back, two, sizeof( two ) ) );
	EXPECT_VECTOR_NEAR( four[3].normal, Vector( { 0, 0, 0 } ), 0 );
	EXPECT_EQ( four[2].dist, 0.0f );

	// Six planes fill slots 0-5 and zero 6 and 7.
	Random rng( 97 );
	Plane six[6];
	f = RandomPerspective( rng, six );
	Plane got[6];
	f.GetPlanes( got );
	EXPECT_TRUE( SameBits( got, six, sizeof( six ) ) );
	for ( int slot = 6; slot < 8; ++slot )
	{
		f.GetPlane( slot, n, d );
		EXPECT_VECTOR_NEAR( n, Vector( { 0, 0, 0 } ), 0 );
		EXPECT_EQ( d, 0.0f );
	}
}

// IsBoxVisible answers false exactly when one plane has all eight corners outside it, which a corner-by-corner
// test decides; and a box with a point inside the frustum is always visible.
TEST( FrustumCulling, BoxesAgainstCornersAndPoints )
{
	Random rng( 101 );
	int visible = 0, culled = 0;
	for ( int i = 0; i < 100; ++i )
	{
		Plane planes[6];
		SIMDFrustum f = RandomPerspective( rng, planes );
		for ( int k = 0; k < 100; ++k )
		{
			Vector mins, maxs, centre = rng.InBox( 70 ), half = { rng.UniformF( 0.1f, 8 ), rng.UniformF( 0.1f, 8 ),
				rng.UniformF( 0.1f, 8 ) };
			mins = centre - half;
			maxs = centre + half;
			bool nearTie = false, rejected = false;
			for ( const Plane &p : planes )
			{
				double best = -1e30;
				for ( int c = 0; c < 8; ++c )
				{
					Vector v{ ( c & 4 ) ? maxs.x : mins.x, ( c & 2 ) ? maxs.y : mins.y, ( c & 1 ) ? maxs.z : mins.z };
					best = std::fmax( best, PlaneDistance( p, v ) );
				}
				nearTie = nearTie || std::fabs( best ) < 1e-3;
				rejected = rejected || best < 0;
			}
			if ( nearTie )
				continue;
			alignas( 16 ) float a[4] = { mins.x, mins.y, mins.z, NAN }, b[4] = { maxs.x, maxs.y, maxs.z, -NAN };
			alignas( 16 ) float c4[4] = { centre.x, centre.y, centre.z, 1e30f }, e4[4] = { half.x, half.y, half.z, 0 };
			bool got = SIMDFrustum::IsBoxVisible( f, Four( mins ), Four( maxs, NAN ) );
			EXPECT_EQ( got, !rejected );
			EXPECT_EQ( SIMDFrustum::IsBoxVisible( f, LoadAlignedSIMD( a ), LoadAlignedSIMD( b ) ), got );
			EXPECT_EQ( SIMDFrustum::IsBoxVisibleCenterExtents( f, Four( centre ), Four( half ) ), got );
			EXPECT_EQ( SIMDFrustum::IsBoxVisibleCenterExtents( f, LoadAlignedSIMD( c4 ), LoadAlignedSIMD( e4 ) ), got );
			( got ? visible : culled )++;

			// Points of the box inside the frustum make it visible; a box wholly inside is inside.
			bool allInside = true;
			for ( int s = 0; s < 20; ++s )
			{
				Vector v{ rng.UniformF( mins.x, maxs.x ), rng.UniformF( mins.y, maxs.y ), rng.UniformF( mins.z, maxs.z ) };
				if ( Classify( planes, v ) == 1 )
				{
					EXPECT_TRUE( got );
				}
			}
			for ( int c = 0; c < 8; ++c )
			{
				Vector v{ ( c & 4 ) ? maxs.x : mins.x, ( c & 2 ) ? maxs.y : mins.y, ( c & 1 ) ? maxs.z : mins.z };
				allInside = allInside && Classify( planes, v, 0 ) == 1;
			}
			EXPECT_EQ( SIMDFrustum::IsBoxInside( f, mins, maxs ), allInside );
			if ( allInside )
			{
				EXPECT_TRUE( got );
			}
		}
	}
	EXPECT_GT( visible, 500 );
	EXPECT_GT( culled, 500 );
}

TEST( FrustumCulling, SimpleCases )
{
	SIMDFrustum f;
	SIMDFrustum::BuildPerspective( f, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, 1, 10, 90, 1 );
	struct Case
	{
		Vector mins, maxs;
		bool visible, inside;
	} cases[] = {
		{ { 11, -1, -1 }, { 12, 1, 1 }, false, false },    // behind the far plane
		{ { -3, -1, -1 }, { -2, 1, 1 }, false, false },    // behind the camera
		{ { 4, 3, -1 }, { 5, 6, 1 }, true, false },        // straddling the side plane y = x
		{ { 4, 6, -1 }, { 5, 8, 1 }, false, false },       // beyond it
		{ { 4, -1, -1 }, { 5, 1, 1 }, true, true },        // wholly inside
		{ { 0, -50, -50 }, { 20, 50, 50 }, true, false },  // around the whole frustum
		{ { 5, -4, -4 }, { 5, 4, 4 }, true, true },        // flat
	};
	for ( const Case &c : cases )
	{
		EXPECT_EQ( SIMDFrustum::IsBoxVisible( f, Four( c.mins ), Four( c.maxs ) ), c.visible ) << c.mins.x << " " << c.mins.y;
		EXPECT_EQ( SIMDFrustum::IsBoxInside( f, c.mins, c.maxs ), c.inside ) << c.mins.x << " " << c.mins.y;
	}
}

TEST( FrustumCorners, OnTheirPlanes )
{
	SIMDFrustum f;
	const Vector origin{ 1, 2, 3 }, forward{ 0, 0, -1 }, side{ -1, 0, 0 }, up{ 0, 1, 0 };
	SIMDFrustum::BuildPerspective( f, origin, forward, side, up, 2, 40, 100, 1.6f );
	Vector c[8];
	ASSERT_TRUE( SIMDFrustum::ComputeCorners( f, c ) );
	Plane p[6];
	f.GetPlanes( p );
	const float t = std::tan( 50.0 * M_PI / 180 ), u = t / 1.6f;
	for ( int i = 0; i < 8; ++i )
	{
		double depth = ( i & 4 ) ? 40 : 2;
		EXPECT_NEAR( PlaneDistance( p[( i & 4 ) ? 5 : 4], c[i] ), 0, 1e-3 );
		EXPECT_NEAR( PlaneDistance( p[( i & 1 ) ? 0 : 1], c[i] ), 0, 1e-3 );
		EXPECT_NEAR( PlaneDistance( p[( i & 2 ) ? 2 : 3], c[i] ), 0, 1e-3 );
		// Plane 1 keeps side coordinates up to depth t, so its corners sit at +depth t along side; plane 3 keeps
		// up coordinates from -depth u, plane 2 up to +depth u.
		double s = ( i & 1 ) ? -1 : 1, v = ( i & 2 ) ? 1 : -1;
		Vector expected = origin + forward * (float)depth + side * (float)( s * depth * t ) + up * (float)( v * depth * u );
		EXPECT_VECTOR_NEAR( c[i], expected, 1e-3 * depth );
	}

	// Plane 2 turned parallel to plane 0: corner 2 (near, 1, 2) is the first whose planes do not meet in a point.
	// False, corners 0 and 1 written, nothing from corner 2 on.
	SIMDFrustum bad = f;
	bad.SetPlane( 2, p[0].normal, 5 );
	Vector out[8];
	for ( Vector &v : out )
		v = { 7, 7, 7 };
	EXPECT_FALSE( SIMDFrustum::ComputeCorners( bad, out ) );
	EXPECT_VECTOR_NEAR( out[0], c[0], 1e-4 );
	EXPECT_VECTOR_NEAR( out[1], c[1], 1e-4 );
	for ( int i = 2; i < 8; ++i )
		EXPECT_VECTOR_NEAR( out[i], Vector( { 7, 7, 7 } ), 0 ) << i;
}

TEST( FrustumOverlap, IntersectsWithCorners )
{
	SIMDFrustum a, b, c, d;
	const Vector forward{ 1, 0, 0 }, side{ 0, 1, 0 }, up{ 0, 0, 1 };
	SIMDFrustum::BuildPerspective( a, { 0, 0, 0 }, forward, side, up, 1, 10, 60, 1 );
	SIMDFrustum::BuildPerspective( b, { 20, 0, 0 }, forward, side, up, 1, 10, 60, 1 );   // beyond a's far plane
	SIMDFrustum::BuildPerspective( c, { 5, -10, 0 }, side, forward * -1.0f, up, 1, 20, 60, 1 );   // crossing a
	EXPECT_TRUE( SIMDFrustum::IntersectsWithCorners( a, a ) );
	EXPECT_FALSE( SIMDFrustum::IntersectsWithCorners( a, b ) );
	EXPECT_FALSE( SIMDFrustum::IntersectsWithCorners( b, a ) );
	EXPECT_TRUE( SIMDFrustum::IntersectsWithCorners( a, c ) );
	Vector ca[8], cb[8];
	ASSERT_TRUE( SIMDFrustum::ComputeCorners( a, ca ) );
	ASSERT_TRUE( SIMDFrustum::ComputeCorners( b, cb ) );
	EXPECT_FALSE( SIMDFrustum::IntersectsWithCorners( a, b, ca, cb ) );

	// A frustum whose corners cannot be computed may overlap anything: the form without corners says so.
	d = b;
	Plane p[6];
	d.GetPlanes( p );
	d.SetPlane( 3, p[1].normal, 5 );
	Vector unused[8];
	ASSERT_FALSE( SIMDFrustum::ComputeCorners( d, unused ) );
	EXPECT_TRUE( SIMDFrustum::IntersectsWithCorners( a, d ) );
	EXPECT_TRUE( SIMDFrustum::IntersectsWithCorners( d, a ) );
}

TEST( ProjectedUnitCube, BoundsAndSphere )
{
	Vector mins, maxs;
	ComputeProjectedUnitCubeBounds( Matrix4x4Identity(), mins, maxs );
	EXPECT_VECTOR_NEAR( mins, Vector( { 0, 0, 0 } ), 0 );
	EXPECT_VECTOR_NEAR( maxs, Vector( { 1, 1, 1 } ), 0 );
	Matrix4x4 scaleShift = { { { 2, 0, 0, 1 }, { 0, -3, 0, 0 }, { 0, 0, 4, -1 }, { 0, 0, 0, 1 } } };
	ComputeProjectedUnitCubeBounds( scaleShift, mins, maxs );
	EXPECT_VECTOR_NEAR( mins, Vector( { 1, -3, -1 } ), 0 );
	EXPECT_VECTOR_NEAR( maxs, Vector( { 3, 0, 3 } ), 0 );

	// The inverting forms use the inverse; a singular matrix gives cleared bounds, a zero sphere and false.
	Matrix4x4 inverse;
	ASSERT_TRUE( Matrix4x4Inverse( scaleShift, inverse ) );
	Vector m2, x2;
	EXPECT_TRUE( ComputeProjectedUnitCubeBoundsInverted( inverse, m2, x2 ) );
	EXPECT_VECTOR_NEAR( m2, mins, 1e-6 );
	EXPECT_VECTOR_NEAR( x2, maxs, 1e-6 );
	Matrix4x4 singular = Matrix4x4Identity();
	singular[1][1] = 0;
	EXPECT_FALSE( ComputeProjectedUnitCubeBoundsInverted( singular, m2, x2 ) );
	EXPECT_EQ( m2.x, FLT_MAX );
	EXPECT_EQ( x2.z, -FLT_MAX );
	Vector centre{ 5, 5, 5 };
	float radius = 5;
	EXPECT_FALSE( ComputeFrustumBoundingSphereInverted( singular, centre, radius ) );
	EXPECT_VECTOR_NEAR( centre, Vector( { 0, 0, 0 } ), 0 );
	EXPECT_EQ( radius, 0.0f );

	// The sphere of a perspective volume passes through the corner images (0,0,0) and (0,0,1) and holds all
	// eight corner images.
	Random rng( 103 );
	for ( int i = 0; i < 20; ++i )
	{
		Matrix4x4 proj, cubeFromView, viewFromCube;
		Matrix4x4PerspectiveRH( proj, rng.Uniform( 40, 120 ), rng.Uniform( 0.5, 2 ), rng.Uniform( 0.5, 2 ), rng.Uniform( 20, 200 ) );
		const Matrix4x4 ndcToCube = { { { 0.5f, 0, 0, 0.5f }, { 0, 0.5f, 0, 0.5f }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } };
		Matrix4x4Multiply( ndcToCube, proj, cubeFromView );
		ASSERT_TRUE( Matrix4x4Inverse( cubeFromView, viewFromCube ) );
		ComputeFrustumBoundingSphere( viewFromCube, centre, radius );
		Vector c2;
		float r2;
		ASSERT_TRUE( ComputeFrustumBoundingSphereInverted( cubeFromView, c2, r2 ) );
		EXPECT_TRUE( SameBits( &c2, &centre, sizeof( c2 ) ) && r2 == radius );
		Vector corners[8];
		GetBoxCorners( { 0, 0, 0 }, { 1, 1, 1 }, corners );
		for ( int k = 0; k < 8; ++k )
		{
			Vector v;
			Matrix4x4TransformPointProjective( viewFromCube, corners[k], v );
			double dist = std::sqrt( (double)VectorLengthSqr( v - centre ) );
			EXPECT_LE( dist, radius * ( 1 + 1e-4 ) );
			if ( k == 0 || k == 1 )
			{
				EXPECT_NEAR( dist, radius, radius * 1e-4 );
			}
		}
		ComputeProjectedUnitCubeBoundsInverted( cubeFromView, mins, maxs );
		for ( int k = 0; k < 8; ++k )
		{
			Vector v;
			Matrix4x4TransformPointProjective( viewFromCube, corners[k], v );
			EXPECT_EQ( IsPointInBox( v, mins, maxs ), 1 );
		}
	}
}
