/*
 * Clips polygons, derives planes, tangents and weights from points, and handles points four at a
 * time in SIMD lanes. Both public clippers forward to one template, which classifies every vertex
 * against the plane first and then walks the edges, emitting kept vertices and split points. The
 * box, plane and line functions build on the shared vector and matrix helpers. No state is kept
 * between calls, so the only ordering that matters is inside each function, where inputs may share
 * storage with outputs.
 */
#include "math/geometry.h"

#include <cmath>
#include <cstring>

#include "math/matrix3x4.h"
#include "math/vectormath.h"
#include "plin0/kmath.h"
#include "plin1/utlvector.h"

namespace
{
enum PolygonSide_t : uint8_t
{
	SIDE_FRONT = 0,
	SIDE_BACK = 1,
	SIDE_ON = 2,
};

// Polygons up to this many vertices keep their work arrays on the stack; larger ones move them to the heap.
constexpr int kInlineClipVertices = 64;

// Vertices are three Reals each. With bExactAxes a split point takes dist (or -dist) on an axis whose normal
// component is exactly 1 (or -1), so that clipping against an axial plane lands exactly on it.
template <class Real, bool bExactAxes>
int32_t ClipPolygon( const Real *pIn, int32_t count, Real *pOut, const Real normal[3], Real dist, Real epsilon )
{
	if ( count <= 0 )
		return 0;
	// One slot more than there are vertices: the extra one repeats vertex 0, so the closing edge
	// can read i + 1 without a wrap.
	CUtlVectorFixedGrowable<Real, kInlineClipVertices + 1> distances;
	CUtlVectorFixedGrowable<uint8_t, kInlineClipVertices + 1> sides;
	distances.SetCount( count + 1 );
	sides.SetCount( count + 1 );
	int counts[3] = {};
	for ( int32_t i = 0; i < count; ++i )
	{
		const Real *p = pIn + 3 * (size_t)i;
		Real d = ( ( p[0] * normal[0] + p[1] * normal[1] ) + p[2] * normal[2] ) - dist;
		// Vertices within epsilon of the plane, bounds included, count as on it. They are kept as
		// they are and never cause a split.
		uint8_t side = d > epsilon ? SIDE_FRONT : d < -epsilon ? SIDE_BACK : SIDE_ON;
		distances[i] = d;
		sides[i] = side;
		++counts[side];
	}
	distances[count] = distances[0];
	sides[count] = sides[0];

	// Tested before the back count, so a polygon lying entirely in the plane ends here with 0
	// vertices rather than being copied.
	if ( counts[SIDE_FRONT] == 0 )
		return 0;
	if ( counts[SIDE_BACK] == 0 )
	{
		memmove( pOut, pIn, 3 * (size_t)count * sizeof( Real ) );
		return count;
	}

	int32_t written = 0;
	// Writes go straight to pOut while pIn is still being read. With vertex 0 in front and vertex
	// 1 behind, the first pass already fills slots 0 and 1, so a polygon that gets split needs
	// separate buffers.
	auto append = [&]( const Real *p ) {
		Real *q = pOut + 3 * (size_t)written++;
		q[0] = p[0];
		q[1] = p[1];
		q[2] = p[2];
	};
	for ( int32_t i = 0; i < count; ++i )
	{
		const Real *p1 = pIn + 3 * (size_t)i;
		if ( sides[i] == SIDE_ON )
		{
			append( p1 );
			continue;
		}
		if ( sides[i] == SIDE_FRONT )
			append( p1 );
		// Only an edge running from strictly front to strictly back, or the reverse, needs a split
		// point. An end on the plane is emitted by its own pass.
		if ( sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i] )
			continue;
		const Real *p2 = pIn + 3 * (size_t)( ( i + 1 ) % count );
		// The distances have opposite signs here (for epsilon >= 0), so the divisor is not zero.
		// Distances 3 and -1 give t = 3 / 4, three quarters of the way to p2.
		Real t = distances[i] / ( distances[i] - distances[i + 1] );
		Real split[3];
		for ( int j = 0; j < 3; ++j )
		{
			if ( bExactAxes && normal[j] == Real( 1 ) )
				split[j] = dist;
			else if ( bExactAxes && normal[j] == Real( -1 ) )
				split[j] = -dist;
			else
				split[j] = p1[j] + t * ( p2[j] - p1[j] );
		}
		append( split );
	}
	return written;
}

inline SIMDFloat4 Dot3( SIMDFloat4 ax, SIMDFloat4 ay, SIMDFloat4 az, SIMDFloat4 bx, SIMDFloat4 by, SIMDFloat4 bz )
{
	return AddSIMD( AddSIMD( MulSIMD( ax, bx ), MulSIMD( ay, by ) ), MulSIMD( az, bz ) );
}
} // namespace

int32_t ClipPolygonToPlane( const Vector *pIn, int32_t count, Vector *pOut, const Vector &normal, float dist,
	float epsilon )
{
	// The template walks the vertices as packed triples of floats, which holds only while Vector
	// has no padding.
	static_assert( sizeof( Vector ) == 3 * sizeof( float ) );
	const float n[3] = { normal.x, normal.y, normal.z };
	return ClipPolygon<float, true>( &pIn->x, count, &pOut->x, n, dist, epsilon );
}

int32_t ClipPolygonToPlane( const double *pIn, int32_t count, double *pOut, const double normal[3], double dist,
	double epsilon )
{
	return ClipPolygon<double, false>( pIn, count, pOut, normal, dist, epsilon );
}

// Sums over edges, so no single corner decides the normal and collinear vertices do no harm. The
// length of n is twice the area; dist is the negated mean vertex projected on the normal. A unit
// square at z = 2, counter-clockwise from above, gives n.z = 2 and sum.z = 8, hence dist = -(8 *
// 2) / (4 * 2) = -2.
void ComputePolygonPlane( const Vector *pPoints, int32_t count, Vector &normal, float &dist )
{
	Vector n{ 0, 0, 0 }, sum{ 0, 0, 0 };
	for ( int32_t i = 0; i < count; ++i )
	{
		const Vector &a = pPoints[i];
		const Vector &b = pPoints[( i + 1 ) % count];
		n.x += ( a.y - b.y ) * ( a.z + b.z );
		n.y += ( a.z - b.z ) * ( a.x + b.x );
		n.z += ( a.x - b.x ) * ( b.y + a.y );
		sum = sum + a;
	}
	// FLT_EPSILON keeps a degenerate polygon from dividing by zero.
	float e = 1.1920929e-7f + VectorLength( n );
	float inv = 1.0f / e;
	dist = -( ( sum.y * n.y + sum.x * n.x ) + sum.z * n.z ) / ( (float)count * e );
	normal = n * inv;
}

void ComputeTriangleTangents( const Vector &p0, const Vector &p1, const Vector &p2, const Vector2D &t0,
	const Vector2D &t1, const Vector2D &t2, Vector &sDir, Vector &tDir )
{
	Vector s{ 0, 0, 0 }, t{ 0, 0, 0 };
	float ds1 = t1.x - t0.x, dt1 = t1.y - t0.y;
	float ds2 = t2.x - t0.x, dt2 = t2.y - t0.y;
	float det = ds1 * dt2 - dt1 * ds2;
	// Each coordinate solves dp = ds * s + dt * t for both edges by Cramer's rule. When det is
	// almost zero the texture coordinates span no area, and s and t stay zero.
	if ( std::fabs( (double)det ) > 1e-12 )
	{
		for ( int k = 0; k < 3; ++k )
		{
			float dp1 = p1[k] - p0[k], dp2 = p2[k] - p0[k];
			s[k] += -( dt1 * dp2 - dt2 * dp1 ) / det;
			t[k] += -( ds2 * dp1 - ds1 * dp2 ) / det;
		}
	}
	VectorNormalize( s );
	VectorNormalize( t );
	sDir = s;
	tDir = t;
}

// Each weight is the area of the triangle facing that corner over the whole area. Being unsigned,
// the weights cannot go negative; a point outside shows up as a sum above 1. For (0,0), (1,0),
// (0,1) and p = (1,1) all three are 1, the sum is 3 and the answer is false. The weights are
// written either way.
bool ComputeBarycentricByArea( const Vector &a, const Vector &b, const Vector &c, const Vector &p, float &wa,
	float &wb, float &wc )
{
	auto doubleArea = []( const Vector &u, const Vector &v ) {
		Vector cross;
		CrossProduct( u, v, cross );
		return VectorLength( cross );
	};
	float area = 0.5f * doubleArea( b - a, c - a );
	float inv = area == 0.0f ? 0.0f : 1.0f / area;
	float ra = 0.5f * doubleArea( b - p, c - p ) * inv;
	float rb = 0.5f * doubleArea( c - p, a - p ) * inv;
	float rc = 0.5f * doubleArea( a - p, b - p ) * inv;
	wa = ra;
	wb = rb;
	wc = rc;
	return std::fabs( (double)( 1.0f - ( ra + rb + rc ) ) ) < 0.001;
}

void GetBoxCorners( const Vector &mins, const Vector &maxs, Vector out[8] )
{
	// i = 5 is binary 101: maxs.x, mins.y, maxs.z.
	for ( int i = 0; i < 8; ++i )
		out[i] = { ( i & 4 ) ? maxs.x : mins.x, ( i & 2 ) ? maxs.y : mins.y, ( i & 1 ) ? maxs.z : mins.z };
}

void TransformBoxCorners( Vector out[8], const Vector &mins, const Vector &maxs, const Matrix3x4 &m )
{
	// A local array, so mins and maxs are fully read before out is written.
	Vector corners[8];
	GetBoxCorners( mins, maxs, corners );
	for ( int i = 0; i < 8; ++i )
		TransformPoint( corners[i], m, out[i] );
}

bool IntersectThreePlanes( const Plane &a, const Plane &b, const Plane &c, Vector &out )
{
	// Cramer's rule with cross products: det is the triple product of the normals, and each dist
	// weights the cross product of the other two. The planes x = 1, y = 2, z = 3 give det 1 and
	// the point (1, 2, 3). The threshold is absolute, so the length of the normals affects it.
	Vector bc, ca, ab;
	CrossProduct( b.normal, c.normal, bc );
	float det = DotProduct( a.normal, bc );
	if ( K_fabsf( det ) < 1.1920929e-7f )
		return false;
	CrossProduct( c.normal, a.normal, ca );
	CrossProduct( a.normal, b.normal, ab );
	out = ( bc * a.dist + ca * b.dist + ab * c.dist ) * ( 1.0f / det );
	return true;
}

void RotatePointQuads( SIMDPointQuad *pData, uint32_t count, const Matrix3x4 &m )
{
	RotatePointQuads( pData, count, m, pData );
}

void RotatePointQuads( const SIMDPointQuad *pIn, uint32_t count, const Matrix3x4 &m, SIMDPointQuad *pOut )
{
	// Each matrix element is spread over four lanes once, ahead of the loop, so one pass rotates
	// four points.
	SIMDFloat4 r[3][3];
	for ( int i = 0; i < 3; ++i )
		for ( int j = 0; j < 3; ++j )
			r[i][j] = ReplicateSIMD( m[i][j] );
	for ( uint32_t n = 0; n < count; ++n )
	{
		// All three inputs are read before the outputs are written, so the quad may be rotated in place.
		SIMDFloat4 x = pIn[n].x, y = pIn[n].y, z = pIn[n].z;
		SIMDFloat4 rotated[3];
		for ( int i = 0; i < 3; ++i )
			rotated[i] = AddSIMD( MulSIMD( z, r[i][2] ), AddSIMD( MulSIMD( x, r[i][0] ), MulSIMD( y, r[i][1] ) ) );
		pOut[n].x = rotated[0];
		pOut[n].y = rotated[1];
		pOut[n].z = rotated[2];
	}
}

SIMDFloat4 ClosestPointOnLineQuad( const SIMDPointQuad &p, const SIMDPointQuad &a, const SIMDPointQuad &b,
	SIMDPointQuad &direction )
{
	SIMDFloat4 dx = SubSIMD( b.x, a.x ), dy = SubSIMD( b.y, a.y ), dz = SubSIMD( b.z, a.z );
	SIMDFloat4 len2 = AddSIMD( AddSIMD( MulSIMD( dy, dy ), MulSIMD( dx, dx ) ), MulSIMD( dz, dz ) );
	SIMDFloat4 along = SubSIMD( Dot3( dx, dy, dz, p.x, p.y, p.z ), Dot3( dx, dy, dz, a.x, a.y, a.z ) );
	// Not clamped to the segment: a = (0,0,0), b = (2,0,0), p = (3,1,0) give 6 / 4 = 1.5. Lanes
	// with a zero length divide by zero here, and the mask on return clears them.
	SIMDFloat4 t = DivSIMD( along, len2 );
	direction.x = dx;
	direction.y = dy;
	direction.z = dz;
	return AndNotSIMD( CmpLtSIMD( len2, ReplicateSIMD( 1e-5f ) ), t );
}

void ClosestPointOnLineQuad( const SIMDPointQuad &p, const SIMDPointQuad &a, const SIMDPointQuad &b,
	SIMDPointQuad &closest, SIMDFloat4 *pT )
{
	SIMDPointQuad direction;
	// In lanes where a and b nearly coincide t is 0, so the closest point comes out as a.
	SIMDFloat4 t = ClosestPointOnLineQuad( p, a, b, direction );
	SIMDPointQuad out;
	out.x = AddSIMD( a.x, MulSIMD( direction.x, t ) );
	out.y = AddSIMD( a.y, MulSIMD( direction.y, t ) );
	out.z = AddSIMD( a.z, MulSIMD( direction.z, t ) );
	closest = out;
	if ( pT )
		*pT = t;
}
