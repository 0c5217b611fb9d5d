// Bounds, distances and the small solvers, against double-precision references and brute force.
#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "math/bounds.h"
#include "math/mathlib_base.h"
#include "math/solvers.h"
#include "math/vectormath.h"
#include "mathtest_reference.h"

using namespace mathtest;

namespace
{
double DotD( const Vector &a, const Vector &b )
{
	return (double)a.x * b.x + (double)a.y * b.y + (double)a.z * b.z;
}

// A box with mins below maxs on every axis.
void RandomBox( Random &rng, float r, Vector &mins, Vector &maxs )
{
	Vector a = rng.InBox( r ), b = rng.InBox( r );
	for ( int i = 0; i < 3; ++i )
	{
		mins[i] = std::fmin( a[i], b[i] );
		maxs[i] = std::fmax( a[i], b[i] );
	}
}

PlaneRecord MakePlane( const Vector &n, float dist, uint8_t type )
{
	PlaneRecord p{};
	p.normal = n;
	p.dist = dist;
	p.type = type;
	p.signBits = (uint8_t)VectorSignBits( n );
	return p;
}
} // namespace

TEST( Bounds, AccumulationStartsEmptyAndTestsAxesIndependently )
{
	Vector mins, maxs;
	ClearBounds( mins, maxs );
	EXPECT_EQ( mins.x, FLT_MAX );
	EXPECT_EQ( maxs.z, -FLT_MAX );
	AddPointToBounds( { 1, -2, 3 }, mins, maxs );
	EXPECT_VECTOR_NEAR( mins, Vector( { 1, -2, 3 } ), 0 );
	EXPECT_VECTOR_NEAR( maxs, Vector( { 1, -2, 3 } ), 0 );
	AddPointToBounds( { -1, 5, 3 }, mins, maxs );
	EXPECT_VECTOR_NEAR( mins, Vector( { -1, -2, 3 } ), 0 );
	EXPECT_VECTOR_NEAR( maxs, Vector( { 1, 5, 3 } ), 0 );

	EXPECT_EQ( VectorLessEqual( { 1, 2, 3 }, { 1, 2, 3 } ), 1 );
	EXPECT_EQ( VectorLessEqual( { 1, 2, 3.5f }, { 1, 2, 3 } ), 0 );
	// The faces count as inside.
	EXPECT_EQ( IsPointInBox( { 1, 0.5f, 0.5f }, { 0, 0, 0 }, { 1, 1, 1 } ), 1 );
	EXPECT_EQ( IsPointInBox( { 1.0001f, 0.5f, 0.5f }, { 0, 0, 0 }, { 1, 1, 1 } ), 0 );
	EXPECT_EQ( IsPointInBox( { 0.5f, 0.5f, -0.1f }, { 0, 0, 0 }, { 1, 1, 1 } ), 0 );
}

TEST( Bounds, ClosestPointAndDistanceToABox )
{
	Vector closest;
	float distSqr = -1;
	CalcSqrDistAndClosestPointOnAABB( { 0, 0, 0 }, { 1, 1, 1 }, { 2, 0.5f, -1 }, closest, distSqr );
	EXPECT_VECTOR_NEAR( closest, Vector( { 1, 0.5f, 0 } ), 0 );
	EXPECT_EQ( distSqr, 2.0f );

	// Against a reference that clamps in double precision, for points inside, beside and beyond the box.
	Random rng( 7 );
	for ( int i = 0; i < 500; ++i )
	{
		Vector mins, maxs;
		RandomBox( rng, 5, mins, maxs );
		Vector p = rng.InBox( 8 );
		double ref = 0;
		Vector refClosest;
		for ( int k = 0; k < 3; ++k )
		{
			double c = std::fmin( std::fmax( (double)p[k], mins[k] ), maxs[k] );
			refClosest[k] = (float)c;
			ref += ( c - p[k] ) * ( c - p[k] );
		}
		EXPECT_NEAR( CalcSqrDistanceToAABB( mins, maxs, p ), ref, 1e-5 * ( 1 + ref ) );
		EXPECT_NEAR( CalcDistanceToAABB( mins, maxs, p ), std::sqrt( ref ), 1e-5 * ( 1 + ref ) );
		Vector c1, c2;
		float d2;
		CalcClosestPointOnAABB( mins, maxs, p, c1 );
		CalcSqrDistAndClosestPointOnAABB( mins, maxs, p, c2, d2 );
		EXPECT_TRUE( SameBits( &c1, &refClosest, sizeof( c1 ) ) );
		EXPECT_TRUE( SameBits( &c2, &refClosest, sizeof( c2 ) ) );
		EXPECT_EQ( d2, CalcSqrDistanceToAABB( mins, maxs, p ) );
	}
}

TEST( Bounds, ClassifyBoxAgainstPlaneCases )
{
	const Vector mins{ 0, 0, 0 }, maxs{ 1, 1, 1 };
	struct Case
	{
		Vector n;
		float dist;
		uint8_t type;
		int expected;
	} cases[] = {
		{ { 1, 0, 0 }, 0.0f, 0, 1 },
		{ { 1, 0, 0 }, 1.0f, 0, 2 },
		{ { 1, 0, 0 }, 0.5f, 0, 3 },
		{ { 0, 1, 0 }, -2.0f, 1, 1 },
		{ { 0, 0, 1 }, 4.0f, 2, 2 },
		// A non-axial plane through the centre.
		{ { 0.57735026f, 0.57735026f, 0.57735026f }, 0.8660254f, 3, 3 },
		// Negative axial normals: -x >= -0.5 keeps x <= 0.5, so a box with x in 0..1 crosses it, and one beyond
		// x = 2 lies behind it; the axis shortcut would have read both as in front.
		{ { -1, 0, 0 }, -0.5f, 0, 3 },
		{ { 0, -1, 0 }, -2.0f, 1, 1 },
		{ { 0, 0, -1 }, 0.5f, 2, 2 },
	};
	for ( const Case &c : cases )
		EXPECT_EQ( ClassifyBoxAgainstPlane( mins, maxs, MakePlane( c.n, c.dist, c.type ) ), c.expected )
			<< c.n.x << " " << c.n.y << " " << c.n.z << " / " << c.dist;

	// The box x in 2..3 behind the negative axial plane x <= 0.5.
	EXPECT_EQ( ClassifyBoxAgainstPlane( { 2, 0, 0 }, { 3, 1, 1 }, MakePlane( { -1, 0, 0 }, -0.5f, 0 ) ), 2 );
	// Sign bits of 8 or more make both extremes 0.
	PlaneRecord odd = MakePlane( { 1, 0, 0 }, 0.0f, 3 );
	odd.signBits = 8;
	EXPECT_EQ( ClassifyBoxAgainstPlane( mins, maxs, odd ), 1 );
	odd.dist = 0.5f;
	EXPECT_EQ( ClassifyBoxAgainstPlane( mins, maxs, odd ), 2 );
}

TEST( Bounds, ClassifyBoxAgreesWithItsCorners )
{
	Random rng( 11 );
	int seen[4] = {};
	for ( int i = 0; i < 3000; ++i )
	{
		Vector mins, maxs;
		RandomBox( rng, 4, mins, maxs );
		Vector n = rng.UnitVector();
		// Every third plane is axial, of either sign.
		uint8_t type = 3;
		if ( i % 3 == 0 )
		{
			type = (uint8_t)( i / 3 % 3 );
			n = { 0, 0, 0 };
			n[type] = ( i / 9 ) % 2 ? 1.0f : -1.0f;
		}
		float dist = rng.UniformF( -5, 5 );
		double lo = 1e30, hi = -1e30;
		for ( int c = 0; c < 8; ++c )
		{
			Vector p{ ( c & 4 ) ? maxs.x : mins.x, ( c & 2 ) ? maxs.y : mins.y, ( c & 1 ) ? maxs.z : mins.z };
			lo = std::fmin( lo, DotD( n, p ) );
			hi = std::fmax( hi, DotD( n, p ) );
		}
		if ( std::fabs( lo - dist ) < 1e-4 || std::fabs( hi - dist ) < 1e-4 )
			continue;
		int expected = lo >= dist ? 1 : hi < dist ? 2 : 3;
		int got = ClassifyBoxAgainstPlane( mins, maxs, MakePlane( n, dist, type ) );
		EXPECT_EQ( got, expected ) << "case " << i;
		++seen[got];
	}
	EXPECT_GT( seen[1], 100 );
	EXPECT_GT( seen[2], 100 );
	EXPECT_GT( seen[3], 100 );
}

TEST( Bounds, BoxFarthestDistanceIsTheLargestCornerDistance )
{
	Random rng( 3 );
	for ( int i = 0; i < 200; ++i )
	{
		Vector minsA, maxsA, minsB, maxsB;
		RandomBox( rng, 3, minsA, maxsA );
		RandomBox( rng, 3, minsB, maxsB );
		double best = 0;
		for ( int a = 0; a < 8; ++a )
			for ( int b = 0; b < 8; ++b )
			{
				double s = 0;
				for ( int k = 0; k < 3; ++k )
				{
					int bit = 4 >> k;
					double pa = ( a & bit ) ? maxsA[k] : minsA[k];
					double pb = ( b & bit ) ? maxsB[k] : minsB[k];
					s += ( pa - pb ) * ( pa - pb );
				}
				best = std::fmax( best, s );
			}
		EXPECT_NEAR( BoxFarthestDistance( minsA, maxsA, minsB, maxsB ), std::sqrt( best ), 1e-5 );
	}
}

TEST( Lines, ClosestPointsOnLinesAndSegments )
{
	Vector d{ 9, 9, 9 };
	EXPECT_EQ( CalcClosestPointToLineT( { 1, 2, 3 }, { 4, 4, 4 }, { 4, 4, 4 }, d ), 0.0f );
	EXPECT_VECTOR_NEAR( d, Vector( { 0, 0, 0 } ), 0 );

	Vector closest;
	float t = -1;
	CalcClosestPointOnLineSegment( { 5, 1, 0 }, { 0, 0, 0 }, { 2, 0, 0 }, closest, &t );
	EXPECT_VECTOR_NEAR( closest, Vector( { 2, 0, 0 } ), 0 );
	EXPECT_EQ( t, 1.0f );
	CalcClosestPointOnLineSegment( { -5, 1, 0 }, { 0, 0, 0 }, { 2, 0, 0 }, closest, &t );
	EXPECT_EQ( t, 0.0f );
	// The line form does not clamp.
	CalcClosestPointOnLine( { 5, 1, 0 }, { 0, 0, 0 }, { 2, 0, 0 }, closest, &t );
	EXPECT_EQ( t, 2.5f );
	EXPECT_VECTOR_NEAR( closest, Vector( { 5, 0, 0 } ), 0 );
	EXPECT_EQ( CalcDistanceToLine( { 5, 1, 0 }, { 0, 0, 0 }, { 2, 0, 0 }, nullptr ), 1.0f );
	EXPECT_EQ( CalcDistanceSqrToLineSegment( { 5, 1, 0 }, { 0, 0, 0 }, { 2, 0, 0 }, nullptr ), 10.0f );

	// Against the double-precision projection, with the 3-D and 2-D forms on the same data.
	Random rng( 5 );
	for ( int i = 0; i < 300; ++i )
	{
		Vector P = rng.InBox( 4 ), A = rng.InBox( 4 ), B = rng.InBox( 4 );
		Vector dir = B - A;
		double tRef = ( DotD( P, dir ) - DotD( A, dir ) ) / DotD( dir, dir );
		double tSeg = std::fmin( std::fmax( tRef, 0.0 ), 1.0 );
		auto distAt = [&]( double s ) {
			double e = 0;
			for ( int k = 0; k < 3; ++k )
			{
				double c = A[k] + s * dir[k] - P[k];
				e += c * c;
			}
			return e;
		};
		float t3;
		EXPECT_NEAR( CalcDistanceSqrToLine( P, A, B, &t3 ), distAt( tRef ), 1e-3 );
		EXPECT_NEAR( t3, tRef, 1e-4 * ( 1 + std::fabs( tRef ) ) );
		EXPECT_NEAR( CalcDistanceToLineSegment( P, A, B, &t3 ), std::sqrt( distAt( tSeg ) ), 1e-4 );
		EXPECT_NEAR( t3, tSeg, 1e-4 );

		Vector2D P2{ P.x, P.y }, A2{ A.x, A.y }, B2{ B.x, B.y };
		double dx = B2.x - A2.x, dy = B2.y - A2.y;
		double t2Ref = ( ( P2.x - A2.x ) * dx + ( P2.y - A2.y ) * dy ) / ( dx * dx + dy * dy );
		double t2Seg = std::fmin( std::fmax( t2Ref, 0.0 ), 1.0 );
		auto dist2At = [&]( double s ) {
			double ex = A2.x + s * dx - P2.x, ey = A2.y + s * dy - P2.y;
			return ex * ex + ey * ey;
		};
		float t2;
		EXPECT_NEAR( CalcDistanceSqrToLine2D( P2, A2, B2, &t2 ), dist2At( t2Ref ), 1e-3 );
		EXPECT_NEAR( t2, t2Ref, 1e-3 * ( 1 + std::fabs( t2Ref ) ) );
		EXPECT_NEAR( CalcDistanceToLine2D( P2, A2, B2, nullptr ), std::sqrt( dist2At( t2Ref ) ), 1e-3 );
		EXPECT_NEAR( CalcDistanceSqrToLineSegment2D( P2, A2, B2, &t2 ), dist2At( t2Seg ), 1e-3 );
		EXPECT_NEAR( t2, t2Seg, 1e-4 );
		EXPECT_NEAR( CalcDistanceToLineSegment2D( P2, A2, B2, nullptr ), std::sqrt( dist2At( t2Seg ) ), 1e-3 );
	}
	Vector2D d2;
	EXPECT_EQ( CalcClosestPointToLineT2D( { 1, 1 }, { 2, 2 }, { 2, 2.001f }, d2 ), 0.0f );
}

TEST( Lines, LineLineClosestPoints )
{
	Vector pa{ 7, 7, 7 }, pb{ 7, 7, 7 };
	float mua = 5, mub = 5;
	// Parallel lines and a degenerate line fail and store nothing.
	EXPECT_EQ( LineLineClosestPoints( { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 2, 1, 0 }, &pa, &pb, mua, mub ), 0 );
	EXPECT_EQ( LineLineClosestPoints( { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 1, 1e-7f }, &pa, &pb, mua, mub ), 0 );
	EXPECT_EQ( mua, 5.0f );
	EXPECT_VECTOR_NEAR( pa, Vector( { 7, 7, 7 } ), 0 );

	// x axis against the line through (2, 1, 3) along y: closest points (2, 0, 0) and (2, 0, 3).
	ASSERT_EQ( LineLineClosestPoints( { 0, 0, 0 }, { 1, 0, 0 }, { 2, 1, 3 }, { 2, 2, 3 }, &pa, &pb, mua, mub ), 1 );
	EXPECT_VECTOR_NEAR( pa, Vector( { 2, 0, 0 } ), 1e-6 );
	EXPECT_VECTOR_NEAR( pb, Vector( { 2, 0, 3 } ), 1e-6 );
	EXPECT_NEAR( mua, 2.0f, 1e-6 );
	EXPECT_NEAR( mub, -1.0f, 1e-6 );

	// Without pb the points are not written, the parameters are.
	Vector untouched{ 9, 9, 9 };
	ASSERT_EQ( LineLineClosestPoints( { 0, 0, 0 }, { 1, 0, 0 }, { 3, 1, 3 }, { 3, 2, 3 }, &untouched, nullptr, mua, mub ), 1 );
	EXPECT_VECTOR_NEAR( untouched, Vector( { 9, 9, 9 } ), 0 );
	EXPECT_NEAR( mua, 3.0f, 1e-6 );

	// The connecting segment is perpendicular to both lines.
	Random rng( 17 );
	for ( int i = 0; i < 100; ++i )
	{
		Vector p1 = rng.InBox( 3 ), p2 = rng.InBox( 3 ), p3 = rng.InBox( 3 ), p4 = rng.InBox( 3 );
		if ( !LineLineClosestPoints( p1, p2, p3, p4, &pa, &pb, mua, mub ) )
			continue;
		Vector gap = pb - pa;
		EXPECT_NEAR( DotD( gap, p2 - p1 ), 0, 1e-3 );
		EXPECT_NEAR( DotD( gap, p4 - p3 ), 0, 1e-3 );
	}
}

TEST( Planes, PlaneConstructionDistancesAndVolumes )
{
	Vector n;
	float dist;
	PlaneFromPoints( { 0, 0, 2 }, { 1, 0, 2 }, { 0, 1, 2 }, n, dist );
	EXPECT_VECTOR_NEAR( n, Vector( { 0, 0, 1 } ), 0 );
	EXPECT_EQ( dist, 2.0f );
	EXPECT_NEAR( DistanceToPlaneThroughPoint( { 5, 5, -1 }, { 0, 0, 10 }, { 1, 1, 2 } ), 3.0f, 1e-6 );

	EXPECT_EQ( MaxProjectionOnDirection( { 0, 0, 0 }, { 1, 0, 0 }, nullptr, 0 ), -FLT_MAX );
	const Vector pts[] = { { 1, 5, 0 }, { 3, -2, 0 }, { -4, 0, 0 } };
	EXPECT_EQ( MaxProjectionOnDirection( { 1, 0, 0 }, { 1, 0, 0 }, pts, 3 ), 2.0f );
	EXPECT_EQ( MaxProjectionOnDirection( { 0, 1, 0 }, { 0, 1, 0 }, pts, 3 ), 4.0f );

	EXPECT_EQ( TriangleArea( { 0, 0, 0 }, { 2, 0, 0 }, { 0, 3, 0 } ), 3.0f );
	EXPECT_NEAR( TetrahedronVolume( { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } ), 1.0 / 6, 1e-7 );
	EXPECT_NEAR( TetrahedronVolume( { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 6 } ), 1.0, 1e-6 );
}

TEST( Planes, ClipSegmentToPlane )
{
	const Vector n{ 1, 0, 0 }, Q{ 1, 0, 0 };
	struct Case
	{
		Vector a, b;
		float offset;
		Vector expectA, expectB;
	} cases[] = {
		{ { 2, 0, 0 }, { 3, 1, 0 }, 0, { 2, 0, 0 }, { 3, 1, 0 } },   // in front: unchanged
		{ { 0, 0, 0 }, { 3, 3, 0 }, 0, { 1, 1, 0 }, { 3, 3, 0 } },   // a behind: moved to the plane
		{ { 3, 3, 0 }, { 0, 0, 0 }, 0, { 3, 3, 0 }, { 1, 1, 0 } },   // b behind
		{ { 0, 0, 0 }, { 3, 3, 0 }, 0.5f, { 0.5f, 0.5f, 0 }, { 3, 3, 0 } },   // the offset moves the plane
		{ { 1, 2, 0 }, { 5, 2, 0 }, 0, { 1, 2, 0 }, { 5, 2, 0 } },   // a on the plane counts as in front
	};
	for ( const Case &c : cases )
	{
		Vector a = c.a, b = c.b;
		ClipSegmentToPlane( n, Q, a, b, c.offset );
		EXPECT_VECTOR_NEAR( a, c.expectA, 1e-6 );
		EXPECT_VECTOR_NEAR( b, c.expectB, 1e-6 );
	}
	Vector a{ 0, 0, 0 }, b{ -3, 5, 1 };
	ClipSegmentToPlane( n, Q, a, b, 0 );
	EXPECT_TRUE( SameBits( &a, &g_vec3FltMax, sizeof( a ) ) );
	EXPECT_TRUE( SameBits( &b, &g_vec3FltMax, sizeof( b ) ) );
}

TEST( Planes, PlaneToQuad )
{
	Vector q[4];
	ASSERT_EQ( PlaneToQuad( q, { 0, 0, 1 }, 5, 2 ), 4 );
	const Vector expected[4] = { { 2, 2, 5 }, { 2, -2, 5 }, { -2, -2, 5 }, { -2, 2, 5 } };
	for ( int i = 0; i < 4; ++i )
		EXPECT_VECTOR_NEAR( q[i], expected[i], 0 ) << i;

	// Any plane: the corners lie on it, at distance size * sqrt(2) from its centre, forming a square.
	Random rng( 23 );
	for ( int i = 0; i < 100; ++i )
	{
		Vector n = rng.UnitVector();
		float dist = rng.UniformF( -10, 10 ), size = rng.UniformF( 0.5f, 4 );
		ASSERT_EQ( PlaneToQuad( q, n, dist, size ), 4 );
		for ( int k = 0; k < 4; ++k )
		{
			EXPECT_NEAR( DotD( n, q[k] ), dist, 1e-4 );
			EXPECT_NEAR( std::sqrt( DotD( q[k] - n * dist, q[k] - n * dist ) ), size * std::sqrt( 2.0 ), 1e-4 );
			Vector e1 = q[( k + 1 ) % 4] - q[k], e2 = q[( k + 2 ) % 4] - q[( k + 1 ) % 4];
			EXPECT_NEAR( DotD( e1, e2 ), 0, 1e-3 );
		}
	}
	Vector untouched[4] = {};
	EXPECT_EQ( PlaneToQuad( untouched, { NAN, NAN, NAN }, 1, 1 ), 0 );
	EXPECT_EQ( untouched[0].x, 0.0f );
}

TEST( Solvers, Quadratic )
{
	struct Case
	{
		float a, b, c;
		int ok;
		float r1, r2;
	} cases[] = {
		{ 1, -3, 2, 1, 2, 1 },
		{ 0, 0, 5, 0, 0, 0 },
		{ 0, 0, 0, 1, 0, 0 },
		{ 1, 0, 1, 0, 0, 0 },
		{ 0, 2, -3, 1, 1.5f, 1.5f },
		{ 2, 0, -8, 1, 2, -2 },
		{ -1, 0, 4, 1, -2, 2 },   // a negative leading coefficient swaps the order of the roots
		{ 1, 2, 1, 1, -1, -1 },
	};
	for ( const Case &c : cases )
	{
		float r1 = 99, r2 = 99;
		EXPECT_EQ( SolveQuadratic( &r1, &r2, c.a, c.b, c.c ), c.ok ) << c.a << " " << c.b << " " << c.c;
		if ( c.ok )
		{
			EXPECT_EQ( r1, c.r1 );
			EXPECT_EQ( r2, c.r2 );
		}
		else
		{
			EXPECT_EQ( r1, 99.0f );
			EXPECT_EQ( r2, 99.0f );
		}
	}
}

TEST( Solvers, ParabolasThroughThreePoints )
{
	float a = 9, b = 9, c = 9;
	ASSERT_EQ( SolveInverseQuadratic( &a, &b, &c, 0, 0, 1, 1, -1, 1 ), 1 );
	EXPECT_EQ( a, 1.0f );
	EXPECT_EQ( b, 0.0f );
	EXPECT_EQ( c, 0.0f );
	a = b = c = 9;
	EXPECT_EQ( SolveInverseQuadratic( &a, &b, &c, 1, 0, 1, 1, 2, 1 ), 0 );
	EXPECT_EQ( a, 9.0f );
	EXPECT_EQ( b, 9.0f );
	EXPECT_EQ( c, 9.0f );
	EXPECT_EQ( SolveInverseReciprocalQuadratic( &a, &b, &c, 0, 1, 1, 0, 2, 1 ), 0 );   // a zero y
	EXPECT_EQ( a, 9.0f );

	// Both fits pass through their points.
	Random rng( 29 );
	for ( int i = 0; i < 200; ++i )
	{
		float x[3] = { rng.UniformF( -3, -1 ), rng.UniformF( -0.5f, 0.5f ), rng.UniformF( 1, 3 ) };
		float y[3] = { rng.UniformF( 0.5f, 3 ), rng.UniformF( 0.5f, 3 ), rng.UniformF( 0.5f, 3 ) };
		ASSERT_EQ( SolveInverseQuadratic( &a, &b, &c, x[0], y[0], x[1], y[1], x[2], y[2] ), 1 );
		for ( int k = 0; k < 3; ++k )
			EXPECT_NEAR( (double)a * x[k] * x[k] + (double)b * x[k] + c, y[k], 1e-4 );
		ASSERT_EQ( SolveInverseReciprocalQuadratic( &a, &b, &c, x[0], y[0], x[1], y[1], x[2], y[2] ), 1 );
		for ( int k = 0; k < 3; ++k )
			EXPECT_NEAR( (double)a * x[k] * x[k] + (double)b * x[k] + c, 1.0 / y[k], 1e-3 );
	}
}

TEST( Solvers, MonotonicParabolaTakesItsSlopeAtXEqualsOne )
{
	float a, b, c, ra, rb, rc;
	// Rising data on 2..4 whose plain fit turns down inside the range (slope -0.3 at x = 4) but rises at x = 1:
	// the slope tested is the one at x = 1, so the plain fit is kept.
	ASSERT_EQ( SolveInverseQuadraticMonotonic( &a, &b, &c, 3, 0.9f, 4, 1, 2, 0 ), 1 );
	ASSERT_EQ( SolveInverseQuadratic( &ra, &rb, &rc, 2, 0, 3, 0.9f, 4, 1 ), 1 );
	EXPECT_EQ( a, ra );
	EXPECT_EQ( b, rb );
	EXPECT_EQ( c, rc );
	EXPECT_LT( 2 * 4 * a + b, 0.0f );

	// Rising data on 0..1 with the slope at x = 1 negative: the middle point moves towards the line (0.5 there)
	// in steps of 5% of the gap 0.4 until 2a + b >= 0, which first holds at 40% (middle value 0.74).
	ASSERT_EQ( SolveInverseQuadraticMonotonic( &a, &b, &c, 1, 1, 0, 0, 0.5f, 0.9f ), 1 );
	EXPECT_GE( 2.0 * a + b, 0.0 );
	EXPECT_NEAR( a * 0.25 + b * 0.5 + c, 0.74, 1e-5 );
	EXPECT_NEAR( c, 0.0, 1e-6 );
	EXPECT_NEAR( a + b + c, 1.0, 1e-5 );

	// Falling data stop once 2a + b <= 0; data that are neither take the plain fit.
	ASSERT_EQ( SolveInverseQuadraticMonotonic( &a, &b, &c, 0, 1, 0.5f, 0.1f, 1, 0 ), 1 );
	EXPECT_LE( 2.0 * a + b, 0.0 );
	ASSERT_EQ( SolveInverseQuadraticMonotonic( &a, &b, &c, 0, 0, 0.5f, 1, 1, 0 ), 1 );
	ASSERT_EQ( SolveInverseQuadratic( &ra, &rb, &rc, 0, 0, 0.5f, 1, 1, 0 ), 1 );
	EXPECT_EQ( a, ra );
	EXPECT_EQ( b, rb );

	// Rising data far from x = 1 whose slope there stays negative through all 20 rounds keep the last fit, the
	// middle point 95% of the way to the line (0.4755; the round before gives 0.451).
	ASSERT_EQ( SolveInverseQuadraticMonotonic( &a, &b, &c, 20, 0, 21, 0.01f, 22, 1 ), 1 );
	EXPECT_LT( 2.0 * a + b, 0.0 );
	EXPECT_NEAR( a * 441.0 + b * 21.0 + c, 0.95 * 0.5 + 0.05 * 0.01, 5e-3 );

	// Two equal x fail.
	a = 3;
	EXPECT_EQ( SolveInverseQuadraticMonotonic( &a, &b, &c, 1, 0, 1, 1, 2, 2 ), 0 );
	EXPECT_EQ( a, 3.0f );
}
