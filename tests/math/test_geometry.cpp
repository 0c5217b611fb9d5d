// Polygon clipping, polygon planes, triangle tangents and weights, box corners, three-plane intersection and
// the four-point lanes, against double-precision references.
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "math/geometry.h"
#include "math/matrix3x4.h"
#include "math/simdfloat4.h"
#include "math/vectormath.h"
#include "mathtest_reference.h"

using namespace mathtest;

namespace
{
// A bare aggregate of doubles, so that nested braces can fill it in push_back and the reference
// results carry far less rounding than the float code they judge.
struct Vec3d
{
	double v[3];
};

// Sutherland-Hodgman against one plane, in double precision, keeping n . p - dist >= 0.
std::vector<Vec3d> ReferenceClip( const std::vector<Vec3d> &in, const double n[3], double dist )
{
	// Walks the edges in input order and, for each one, emits its start vertex if kept and then
	// the crossing point, if there is one. The tests compare vertex by vertex, so this order
	// matters as much as the points themselves.
	std::vector<Vec3d> out;
	size_t count = in.size();
	auto distOf = [&]( const Vec3d &p ) { return p.v[0] * n[0] + p.v[1] * n[1] + p.v[2] * n[2] - dist; };
	for ( size_t i = 0; i < count; ++i )
	{
		// The modulo closes the polygon by joining the last vertex to the first. With an empty
		// input the loop body never runs, so there is no remainder by zero.
		const Vec3d &a = in[i], &b = in[( i + 1 ) % count];
		double da = distOf( a ), db = distOf( b );
		if ( da >= 0 )
			out.push_back( a );
		if ( ( da >= 0 ) != ( db >= 0 ) )
		{
			// The two distances lie on different sides here, so da - db cannot be zero. With da =
			// 1 and db = -3, t is 1 / 4, a quarter of the way from a to b.
			double t = da / ( da - db );
			out.push_back( { { a.v[0] + t * ( b.v[0] - a.v[0] ), a.v[1] + t * ( b.v[1] - a.v[1] ),
				a.v[2] + t * ( b.v[2] - a.v[2] ) } } );
		}
	}
	return out;
}

// A polygon of count vertices on a wobbly circle in the plane z = h, counter-clockwise seen from +z.
std::vector<Vector> StarPolygon( Random &rng, int count, float radius, float wobble, float h )
{
	// The angles step evenly from 0, so only the radius varies, between radius - wobble and radius
	// + wobble. With a wobble of 0 the result is a regular polygon and therefore convex, which the
	// comparison with Sutherland-Hodgman relies on.
	std::vector<Vector> poly;
	for ( int i = 0; i < count; ++i )
	{
		double a = 2 * M_PI * i / count;
		float r = radius + rng.UniformF( -wobble, wobble );
		poly.push_back( { (float)( r * std::cos( a ) ), (float)( r * std::sin( a ) ), h } );
	}
	return poly;
}

std::vector<Vec3d> ToDouble( const std::vector<Vector> &poly )
{
	// Widening float to double is exact, so the reference starts from the very vertices the tested
	// function receives.
	std::vector<Vec3d> out;
	for ( const Vector &p : poly )
		out.push_back( { { p.x, p.y, p.z } } );
	return out;
}

double TriangleAreaRef( const Vector &a, const Vector &b, const Vector &c )
{
	// Half the length of the cross product of two edges. The cast comes before the subtraction so
	// that the difference is also taken in double. For (0,0,0), (4,0,0), (0,4,1) the cross product
	// is (0,-4,16) and the area about 8.25.
	double u[3] = { (double)b.x - a.x, (double)b.y - a.y, (double)b.z - a.z };
	double v[3] = { (double)c.x - a.x, (double)c.y - a.y, (double)c.z - a.z };
	double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
	return 0.5 * std::sqrt( x * x + y * y + z * z );
}

SIMDPointQuad QuadOf( const Vector p[4] )
{
	// Turns four points into one register per coordinate: lane i of x, y and z together holds
	// point i. LaneOf reads a point back the same way.
	SIMDPointQuad q;
	// The aligned loads below need 16-byte addresses, which plain float arrays do not promise.
	alignas( 16 ) float x[4], y[4], z[4];
	for ( int i = 0; i < 4; ++i )
	{
		x[i] = p[i].x;
		y[i] = p[i].y;
		z[i] = p[i].z;
	}
	q.x = LoadAlignedSIMD( x );
	q.y = LoadAlignedSIMD( y );
	q.z = LoadAlignedSIMD( z );
	return q;
}

Vector LaneOf( const SIMDPointQuad &q, int i )
{
	return { SubFloat( q.x, i ), SubFloat( q.y, i ), SubFloat( q.z, i ) };
}
} // namespace

TEST( ClipPolygon, SquareAgainstAnAxialPlaneLandsExactlyOnIt )
{
	const Vector square[4] = { { 0, 0, 0 }, { 2, 0, 0 }, { 2, 2, 0 }, { 0, 2, 0 } };
	Vector out[7];
	// Vertex 0 is behind the plane x = 1, so the output opens with the split on the first edge, at
	// (1,0,0). The two vertices at x = 2 follow, then the split at (1,2,0). The closing edge runs
	// wholly behind and adds nothing.
	ASSERT_EQ( ClipPolygonToPlane( square, 4, out, { 1, 0, 0 }, 1, 0.01f ), 4 );
	const Vector expected[4] = { { 1, 0, 0 }, { 2, 0, 0 }, { 2, 2, 0 }, { 1, 2, 0 } };
	for ( int i = 0; i < 4; ++i )
		EXPECT_TRUE( SameBits( &out[i], &expected[i], sizeof( Vector ) ) ) << i;

	// Within epsilon of the plane: nothing in front, nothing comes out. All in front: copied unchanged.
	EXPECT_EQ( ClipPolygonToPlane( square, 4, out, { 0, 0, 1 }, 0.005f, 0.01f ), 0 );
	// The distances to x = -1 are 1, 3, 3 and 1, all well beyond epsilon, so the polygon must come
	// back bit for bit.
	EXPECT_EQ( ClipPolygonToPlane( square, 4, out, { 1, 0, 0 }, -1, 0.01f ), 4 );
	EXPECT_TRUE( SameBits( out, square, sizeof( square ) ) );
	// Zero and negative counts both give an empty result.
	EXPECT_EQ( ClipPolygonToPlane( square, 0, out, { 1, 0, 0 }, 1, 0.01f ), 0 );
	EXPECT_EQ( ClipPolygonToPlane( square, -3, out, { 1, 0, 0 }, 1, 0.01f ), 0 );

	// Split points on planes with a normal of exactly +-1 take the distance exactly, where interpolation would
	// round; the double form always interpolates and lands on the plane within rounding.
	Random rng( 31 );
	for ( int i = 0; i < 200; ++i )
	{
		std::vector<Vector> poly = StarPolygon( rng, 7, 1.0f, 0.3f, 0.0f );
		// Four successive cases cover the normals +x, +y, -x and -y.
		int axis = i % 2;
		float sign = ( i / 2 ) % 2 ? -1.0f : 1.0f;
		Vector n{ 0, 0, 0 };
		n[axis] = sign;
		// The radii are at least 0.7 and some vertex lies within about 25.7 degrees of each axis
		// direction, so the polygon reaches at least 0.7 * 0.90 = 0.63 each way. A distance within
		// 0.6 therefore always leaves vertices on both sides, which the checks on k and onPlane
		// need.
		float dist = rng.UniformF( -0.6f, 0.6f );
		Vector clipped[13];
		int k = ClipPolygonToPlane( poly.data(), 7, clipped, n, dist, 1e-4f );
		ASSERT_GT( k, 0 );
		for ( int v = 0; v < k; ++v )
			EXPECT_GE( clipped[v][axis] * sign - dist, -1e-4f );
		int onPlane = 0;
		for ( int v = 0; v < k; ++v )
			onPlane += clipped[v][axis] == sign * dist;
		// A closed outline with vertices on both sides crosses the plane at least twice. The
		// comparison above is exact because sign * coordinate = dist means coordinate = sign *
		// dist.
		EXPECT_GE( onPlane, 2 ) << "case " << i;

		std::vector<double> in;
		for ( const Vector &p : poly )
			in.insert( in.end(), { p.x, p.y, p.z } );
		const double nd[3] = { n.x, n.y, n.z };
		std::vector<double> outD( 3 * 13 );
		// The double form reads and writes flat x, y, z triples, but its count is still in
		// vertices. Its result must equal k before the loop below may pair vertex v of both
		// outputs.
		ASSERT_EQ( ClipPolygonToPlane( in.data(), 7, outD.data(), nd, (double)dist, 1e-4 ), k );
		for ( int v = 0; v < k; ++v )
		{
			if ( clipped[v][axis] == sign * dist )
			{
				EXPECT_NEAR( outD[3 * v + axis] * sign - dist, 0.0, 1e-12 );
			}
		}
	}
}

TEST( ClipPolygon, AgreesWithSutherlandHodgmanOnConvexPolygons )
{
	Random rng( 37 );
	int split = 0;
	for ( int i = 0; i < 300; ++i )
	{
		// Gives polygons of 3 to 11 vertices.
		int count = 3 + i % 9;
		std::vector<Vector> poly = StarPolygon( rng, count, 2.0f, 0.0f, rng.UniformF( -1, 1 ) );
		Vector n = rng.UnitVector();
		float dist = rng.UniformF( -1.5f, 1.5f );
		std::vector<Vector> out( 2 * count - 1 );
		// Epsilon is 0 because the reference has no tolerance band; a wider one could classify
		// vertices near the plane differently and change the count.
		int k = ClipPolygonToPlane( poly.data(), count, out.data(), n, dist, 0.0f );
		const double nd[3] = { n.x, n.y, n.z };
		std::vector<Vec3d> ref = ReferenceClip( ToDouble( poly ), nd, dist );
		// The reference keeps a polygon touching the plane from behind as points on it; ours drops it.
		if ( ref.size() <= 2 )
			continue;
		ASSERT_EQ( (size_t)k, ref.size() ) << "case " << i;
		// A plane cuts a convex polygon at no more than two points, and a cut removes at least one
		// vertex, so the count can grow by one at most.
		EXPECT_LE( k, count + 1 );
		// Counts only clips that changed the number of vertices. Cutting off two vertices and
		// adding two split points leaves k equal to count and is not counted.
		split += k != count;
		for ( int v = 0; v < k; ++v )
			for ( int c = 0; c < 3; ++c )
				EXPECT_NEAR( out[v][c], ref[v].v[c], 1e-4 ) << "case " << i << " vertex " << v;

		std::vector<double> in;
		for ( const Vector &p : poly )
			in.insert( in.end(), { p.x, p.y, p.z } );
		std::vector<double> outD( 3 * ( 2 * count - 1 ) );
		ASSERT_EQ( ClipPolygonToPlane( in.data(), count, outD.data(), nd, (double)dist, 0.0 ), k );
		for ( int v = 0; v < k; ++v )
			for ( int c = 0; c < 3; ++c )
				EXPECT_NEAR( outD[3 * v + c], ref[v].v[c], 1e-12 );
	}
	// Guards against the loop passing without real work, such as when most planes miss the polygon
	// or most cases are skipped.
	EXPECT_GT( split, 100 );
}

// The room rule: out holds 2 count - 1 vertices whatever the polygon. Zigzags that alternate between the two
// sides split every edge; the buffers are exactly that size so that the sanitizer build catches any write past
// them, and counts beyond the work arrays' inline size take the heap path.
TEST( ClipPolygon, ZigzagsFitInTwiceTheCountMinusOne )
{
	for ( int count : { 2, 3, 4, 5, 8, 17, 63, 64, 65, 66, 200, 1001 } )
	{
		// Around a circle, even vertices above z = 0 and odd ones below.
		std::vector<Vector> poly;
		for ( int i = 0; i < count; ++i )
		{
			double a = 2 * M_PI * i / count;
			poly.push_back( { (float)std::cos( a ), (float)std::sin( a ), ( i % 2 ) ? -1.0f : 1.0f } );
		}
		int room = 2 * count - 1;
		std::unique_ptr<Vector[]> out( new Vector[room] );
		int k = ClipPolygonToPlane( poly.data(), count, out.get(), { 0, 0, 1 }, 0, 0.01f );
		// The even indices are in front, which is half the vertices rounded up.
		int front = ( count + 1 ) / 2;
		// With an even count every edge changes side. With an odd count the last and first
		// vertices are both in front, so the closing edge does not split. A count of 5 gives 3 + 4
		// = 7 of 9 places; a count of 2 gives 1 + 2 = 3 and fills the buffer exactly.
		int splits = ( count % 2 ) ? count - 1 : count;
		EXPECT_EQ( k, front + splits ) << count;
		EXPECT_LE( k, room );
		for ( int v = 0; v < k; ++v )
			EXPECT_GE( out[v].z, 0.0f );

		std::vector<double> in;
		for ( const Vector &p : poly )
			in.insert( in.end(), { p.x, p.y, p.z } );
		std::unique_ptr<double[]> outD( new double[3 * room] );
		const double n[3] = { 0, 0, 1 };
		EXPECT_EQ( ClipPolygonToPlane( in.data(), count, outD.get(), n, 0.0, 0.01 ), k );
		for ( int v = 0; v < k; ++v )
			for ( int c = 0; c < 3; ++c )
				EXPECT_NEAR( outD[3 * v + c], out[v][c], 1e-6 );
	}
}

TEST( PolygonPlane, NewellNormalAndDistance )
{
	const Vector ccw[4] = { { 0, 0, 3 }, { 1, 0, 3 }, { 1, 1, 3 }, { 0, 1, 3 } };
	Vector n;
	float dist;
	// The distance here satisfies n . p + dist = 0, so the plane z = 3 with normal +z gives -3.
	// ClipPolygonToPlane and IntersectThreePlanes use n . p = dist instead; a plane passed between
	// them needs its distance negated.
	ComputePolygonPlane( ccw, 4, n, dist );
	EXPECT_VECTOR_NEAR( n, Vector( { 0, 0, 1 } ), 1e-6 );
	EXPECT_NEAR( dist, -3.0f, 1e-5 );
	// Reversing the vertices flips both the normal and the distance, which describes the same
	// plane facing the other way.
	const Vector cw[4] = { ccw[3], ccw[2], ccw[1], ccw[0] };
	ComputePolygonPlane( cw, 4, n, dist );
	EXPECT_VECTOR_NEAR( n, Vector( { 0, 0, -1 } ), 1e-6 );
	EXPECT_NEAR( dist, 3.0f, 1e-5 );

	// A degenerate polygon stays finite.
	const Vector point[3] = { { 1, 2, 3 }, { 1, 2, 3 }, { 1, 2, 3 } };
	ComputePolygonPlane( point, 3, n, dist );
	EXPECT_TRUE( std::isfinite( n.x ) && std::isfinite( dist ) );

	// Regular polygons on random planes.
	Random rng( 41 );
	for ( int i = 0; i < 100; ++i )
	{
		Vector normal = rng.UnitVector(), u, v;
		// Supplies two axes across the normal; the vertices below lie on a unit circle in them
		// around centre.
		VectorVectors( normal, u, v );
		Vector centre = rng.InBox( 5 );
		int count = 3 + i % 6;
		std::vector<Vector> poly;
		for ( int k = 0; k < count; ++k )
		{
			double a = 2 * M_PI * k / count;
			poly.push_back( centre + u * (float)std::cos( a ) + v * (float)std::sin( a ) );
		}
		ComputePolygonPlane( poly.data(), count, n, dist );
		// u x v is the side the vertices turn counter-clockwise around.
		Vector uv;
		// The expected normal comes from u and v themselves, so the test does not depend on which
		// way round VectorVectors orders them.
		CrossProduct( u, v, uv );
		EXPECT_VECTOR_NEAR( n, uv, 1e-5 );
		EXPECT_NEAR( DotProduct( n, centre ) + dist, 0.0, 1e-4 );
	}
}

TEST( TriangleTangents, FollowTheTextureMapping )
{
	Random rng( 43 );
	for ( int i = 0; i < 100; ++i )
	{
		// p(s, t) = origin + s A + t B: the tangents are A and B normalised.
		Vector origin = rng.InBox( 3 ), A = rng.InBox( 2 ), B = rng.InBox( 2 );
		Vector2D uv[3];
		Vector p[3];
		for ( int k = 0; k < 3; ++k )
		{
			uv[k] = { rng.UniformF( -2, 2 ), rng.UniformF( -2, 2 ) };
			// Building positions from the texture coordinates fixes the right answer in advance,
			// whatever triangle comes out.
			p[k] = origin + A * uv[k].x + B * uv[k].y;
		}
		// Twice the signed area of the triangle in texture space. Recovering A and B means
		// dividing by it, so triangles with a small value are skipped: they would magnify the
		// float rounding in p beyond the tolerance.
		double det = ( (double)uv[1].x - uv[0].x ) * ( (double)uv[2].y - uv[0].y ) -
					 ( (double)uv[1].y - uv[0].y ) * ( (double)uv[2].x - uv[0].x );
		if ( std::fabs( det ) < 0.05 )
			continue;
		Vector s, t;
		ComputeTriangleTangents( p[0], p[1], p[2], uv[0], uv[1], uv[2], s, t );
		Vector a = A, b = B;
		VectorNormalize( a );
		VectorNormalize( b );
		EXPECT_VECTOR_NEAR( s, a, 1e-4 );
		EXPECT_VECTOR_NEAR( t, b, 1e-4 );
	}
	// Degenerate texture coordinates give zero vectors.
	Vector s{ 1, 1, 1 }, t{ 1, 1, 1 };
	// The three coordinates are collinear: 1 * 2 - 1 * 2 = 0. Both outputs start as ones, so the
	// zeros below must have been written by the call.
	ComputeTriangleTangents( { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0 }, { 1, 1 }, { 2, 2 }, s, t );
	EXPECT_VECTOR_NEAR( s, Vector( { 0, 0, 0 } ), 0 );
	EXPECT_VECTOR_NEAR( t, Vector( { 0, 0, 0 } ), 0 );
}

TEST( Barycentric, AreaWeights )
{
	const Vector a{ 0, 0, 0 }, b{ 4, 0, 0 }, c{ 0, 4, 1 };
	float wa, wb, wc;
	// At corner a the part opposite a is the whole triangle and the other two parts have no area,
	// so the weights are 1, 0 and 0.
	EXPECT_TRUE( ComputeBarycentricByArea( a, b, c, a, wa, wb, wc ) );
	EXPECT_FLOAT_EQ( wa, 1.0f );
	EXPECT_EQ( wb, 0.0f );
	EXPECT_EQ( wc, 0.0f );
	// Beyond the edge b-c, and off the triangle's plane.
	EXPECT_FALSE( ComputeBarycentricByArea( a, b, c, { 3, 3, 0.75f }, wa, wb, wc ) );
	// From above, (1,1) is inside the triangle, but its plane has z = 0.25 there. The height alone
	// makes this point fail.
	EXPECT_FALSE( ComputeBarycentricByArea( a, b, c, { 1, 1, 3 }, wa, wb, wc ) );
	// A degenerate triangle: zero weights, false.
	EXPECT_FALSE( ComputeBarycentricByArea( a, b, { 8, 0, 0 }, { 1, 0, 0 }, wa, wb, wc ) );
	EXPECT_EQ( wa + wb + wc, 0.0f );

	Random rng( 47 );
	for ( int i = 0; i < 200; ++i )
	{
		Vector p0 = rng.InBox( 3 ), p1 = rng.InBox( 3 ), p2 = rng.InBox( 3 );
		// Thin triangles are skipped, since dividing by a small area would enlarge the rounding
		// error in the weights.
		if ( TriangleAreaRef( p0, p1, p2 ) < 0.5 )
			continue;
		// Limiting v to 1 - u keeps w from going negative, so the point stays inside the triangle.
		double u = rng.Uniform( 0, 1 ), v = rng.Uniform( 0, 1 - u ), w = 1 - u - v;
		Vector p = p0 * (float)u + p1 * (float)v + p2 * (float)w;
		ASSERT_TRUE( ComputeBarycentricByArea( p0, p1, p2, p, wa, wb, wc ) );
		EXPECT_NEAR( wa, u, 1e-4 );
		EXPECT_NEAR( wb, v, 1e-4 );
		EXPECT_NEAR( wc, w, 1e-4 );
	}
}

TEST( BoxCorners, OrderAndTransform )
{
	Vector corners[8];
	// The corner index works as three bits: 4 selects the maximum x, 2 the maximum y and 1 the
	// maximum z. Index 5 is thus (1,0,3) and index 6 is (1,2,0). Unequal sides make a swapped axis
	// visible.
	GetBoxCorners( { 0, 0, 0 }, { 1, 2, 3 }, corners );
	EXPECT_VECTOR_NEAR( corners[0], Vector( { 0, 0, 0 } ), 0 );
	EXPECT_VECTOR_NEAR( corners[1], Vector( { 0, 0, 3 } ), 0 );
	EXPECT_VECTOR_NEAR( corners[5], Vector( { 1, 0, 3 } ), 0 );
	EXPECT_VECTOR_NEAR( corners[6], Vector( { 1, 2, 0 } ), 0 );
	EXPECT_VECTOR_NEAR( corners[7], Vector( { 1, 2, 3 } ), 0 );

	Random rng( 53 );
	Matrix3x4 m = RandomRigid( rng );
	Vector moved[8];
	TransformBoxCorners( moved, { -1, -2, -3 }, { 4, 5, 6 }, m );
	GetBoxCorners( { -1, -2, -3 }, { 4, 5, 6 }, corners );
	for ( int i = 0; i < 8; ++i )
	{
		Vector expected;
		TransformPoint( corners[i], m, expected );
		// Equality of bits demands the same rounding as TransformPoint on each corner; building
		// corners by adding transformed edges could fail here.
		EXPECT_TRUE( SameBits( &moved[i], &expected, sizeof( Vector ) ) ) << i;
	}
}

TEST( ThreePlanes, MeetingPoint )
{
	Vector out{ 9, 9, 9 };
	ASSERT_TRUE( IntersectThreePlanes( { { 1, 0, 0 }, 1 }, { { 0, 1, 0 }, 2 }, { { 0, 0, 1 }, 3 }, out ) );
	EXPECT_VECTOR_NEAR( out, Vector( { 1, 2, 3 } ), 0 );
	out = { 9, 9, 9 };
	// Two parallel planes never meet, so there is no common point.
	EXPECT_FALSE( IntersectThreePlanes( { { 1, 0, 0 }, 1 }, { { 1, 0, 0 }, 2 }, { { 0, 0, 1 }, 3 }, out ) );
	// Each pair of these planes meets in a line, but all three normals lie in the xy plane, so no
	// single point is fixed.
	EXPECT_FALSE( IntersectThreePlanes( { { 1, 0, 0 }, 1 }, { { 0, 1, 0 }, 2 }, { { 1, 1, 0 }, 3 }, out ) );
	// A failed call must leave the output as it was.
	EXPECT_VECTOR_NEAR( out, Vector( { 9, 9, 9 } ), 0 );

	Random rng( 59 );
	for ( int i = 0; i < 200; ++i )
	{
		Vector p = rng.InBox( 10 );
		Plane planes[3];
		for ( Plane &pl : planes )
		{
			pl.normal = rng.UnitVector();
			pl.dist = DotProduct( pl.normal, p );
		}
		Vector bc;
		CrossProduct( planes[1].normal, planes[2].normal, bc );
		// This triple product is the determinant of the system. Near zero the planes almost share
		// a direction and the meeting point becomes too sensitive to rounding for the tolerance.
		if ( std::fabs( DotProduct( planes[0].normal, bc ) ) < 0.2f )
			continue;
		ASSERT_TRUE( IntersectThreePlanes( planes[0], planes[1], planes[2], out ) );
		EXPECT_VECTOR_NEAR( out, p, 1e-4 );
	}
}

TEST( PointQuads, RotateInPlaceAndIntoASecondArray )
{
	Random rng( 61 );
	Matrix3x4 m = RandomRigid( rng, 100 );
	constexpr int kCount = 5;
	std::vector<SIMDPointQuad> in( kCount ), out( kCount ), inPlace( kCount );
	std::vector<Vector> points;
	for ( int q = 0; q < kCount; ++q )
	{
		Vector p[4];
		for ( Vector &v : p )
		{
			v = rng.InBox( 10 );
			points.push_back( v );
		}
		in[q] = QuadOf( p );
	}
	// The copy must be taken before either rotation, so that both forms start from identical
	// input.
	inPlace = in;
	RotatePointQuads( in.data(), kCount, m, out.data() );
	RotatePointQuads( inPlace.data(), kCount, m );
	EXPECT_TRUE( SameBits( out.data(), inPlace.data(), kCount * sizeof( SIMDPointQuad ) ) );
	for ( int q = 0; q < kCount; ++q )
		for ( int lane = 0; lane < 4; ++lane )
		{
			const Vector &p = points[4 * q + lane];
			Vector expected;
			// Only the three rotation columns enter the sum; column 3 is left out.
			for ( int r = 0; r < 3; ++r )
				expected[r] = (float)( (double)m[r][0] * p.x + (double)m[r][1] * p.y + (double)m[r][2] * p.z );
			EXPECT_VECTOR_NEAR( LaneOf( out[q], lane ), expected, 1e-5 );   // translation ignored
		}
	// A count of 0 touches nothing.
	SIMDPointQuad guard = in[0];
	RotatePointQuads( &guard, 0, m );
	EXPECT_TRUE( SameBits( &guard, &in[0], sizeof( guard ) ) );
}

TEST( PointQuads, ClosestPointOnLine )
{
	Random rng( 67 );
	for ( int i = 0; i < 50; ++i )
	{
		Vector p[4], a[4], b[4];
		for ( int k = 0; k < 4; ++k )
		{
			p[k] = rng.InBox( 5 );
			a[k] = rng.InBox( 5 );
			b[k] = rng.InBox( 5 );
		}
		// The degenerate lane moves with i, so each lane takes a turn and its three neighbours
		// must still come out right.
		b[i % 4] = a[i % 4];   // one degenerate lane per group
		SIMDPointQuad P = QuadOf( p ), A = QuadOf( a ), B = QuadOf( b ), dir, closest;
		// This form returns the parameters and writes the directions b - a; the other writes the
		// closest points and hands the parameters back through an optional pointer.
		SIMDFloat4 t = ClosestPointOnLineQuad( P, A, B, dir );
		SIMDFloat4 t2;
		ClosestPointOnLineQuad( P, A, B, closest, &t2 );
		EXPECT_TRUE( SameBits( &t, &t2, sizeof( t ) ) );
		for ( int k = 0; k < 4; ++k )
		{
			Vector d = b[k] - a[k];
			EXPECT_VECTOR_NEAR( LaneOf( dir, k ), d, 0 );
			double dd = (double)d.x * d.x + (double)d.y * d.y + (double)d.z * d.z;
			if ( k == i % 4 )
			{
				// A zero-length direction must give parameter 0 rather than 0 / 0, which makes the
				// closest point a itself.
				EXPECT_EQ( SubFloat( t, k ), 0.0f );
				EXPECT_VECTOR_NEAR( LaneOf( closest, k ), a[k], 0 );
				continue;
			}
			// The projection (p - a) . d / d . d is not clamped, because this is a line and not a
			// segment.
			double tRef = ( ( (double)p[k].x - a[k].x ) * d.x + ( (double)p[k].y - a[k].y ) * d.y +
							  ( (double)p[k].z - a[k].z ) * d.z ) /
						  dd;
			// The tolerance grows with the parameter, which becomes large when a and b are close
			// together.
			EXPECT_NEAR( SubFloat( t, k ), tRef, 1e-4 * ( 1 + std::fabs( tRef ) ) );
			EXPECT_VECTOR_NEAR( LaneOf( closest, k ), a[k] + d * (float)tRef, 1e-3 );
		}
	}
	// The point form leaves the parameters out when not asked.
	Vector p[4] = { { 1, 1, 0 }, { 2, 0, 5 }, { 0, 0, 0 }, { 3, 3, 3 } };
	Vector a[4] = { { 0, 0, 0 }, { 0, 0, 0 }, { 1, 1, 1 }, { 0, 0, 0 } };
	Vector b[4] = { { 2, 0, 0 }, { 0, 0, 10 }, { 1, 1, 1 }, { 1, 1, 1 } };
	SIMDPointQuad closest;
	// Lane 0 gives t = 2 / 4 and lane 1 gives t = 50 / 100. Lane 2 is degenerate, and lane 3 gives
	// t = 9 / 3 = 3, well past b.
	ClosestPointOnLineQuad( QuadOf( p ), QuadOf( a ), QuadOf( b ), closest, nullptr );
	EXPECT_VECTOR_NEAR( LaneOf( closest, 0 ), Vector( { 1, 0, 0 } ), 0 );
	EXPECT_VECTOR_NEAR( LaneOf( closest, 1 ), Vector( { 0, 0, 5 } ), 0 );
	EXPECT_VECTOR_NEAR( LaneOf( closest, 2 ), Vector( { 1, 1, 1 } ), 0 );
	EXPECT_VECTOR_NEAR( LaneOf( closest, 3 ), Vector( { 3, 3, 3 } ), 1e-6 );
}
