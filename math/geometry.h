// Polygons, triangles and points: clipping a polygon against a plane, a polygon's plane, the tangents of a
// textured triangle, barycentric weights, the corners of a box, the meeting point of three planes, and two
// operations on groups of four points held as x, y and z lanes.
#pragma once

#include <cstdint>

#include "math/mathtypes.h"
#include "math/simdfloat4.h"

// Four points: x of the four, then y, then z. Arrays of them are contiguous.
struct alignas( 16 ) SIMDPointQuad
{
	SIMDFloat4 x, y, z;
};

// The part of the polygon (vertices in order, closed implicitly) on the front side of the plane, where
// n . p - dist > epsilon; answers the number of vertices written to out. A polygon wholly behind or on the
// plane gives 0, one wholly in front or on it is copied unchanged. out must have room for 2 count - 1 vertices
// (a convex polygon needs at most count + 1). A split point takes the plane distance exactly on an axis
// whose normal component is exactly 1 or -1.
int32_t ClipPolygonToPlane( const Vector *pIn, int32_t count, Vector *pOut, const Vector &normal, float dist,
	float epsilon );
// The same in double precision, three doubles per vertex, always interpolating.
int32_t ClipPolygonToPlane( const double *pIn, int32_t count, double *pOut, const double normal[3], double dist,
	double epsilon );

// Newell's unit normal (pointing to the side from which the vertices run counter-clockwise) and dist with
// normal . p + dist = 0 on the polygon: the opposite sign to Plane. count >= 1; a degenerate polygon stays
// finite.
void ComputePolygonPlane( const Vector *pPoints, int32_t count, Vector &normal, float &dist );
// Unit directions in which s and t grow across the triangle; zero vectors for degenerate texture coordinates.
void ComputeTriangleTangents( const Vector &p0, const Vector &p1, const Vector &p2, const Vector2D &t0,
	const Vector2D &t1, const Vector2D &t2, Vector &sDir, Vector &tDir );
// Weights from unsigned sub-triangle areas; true when they sum to 1 within 0.001 (p in the triangle). A
// degenerate triangle gives zero weights and false.
bool ComputeBarycentricByArea( const Vector &a, const Vector &b, const Vector &c, const Vector &p, float &wa,
	float &wb, float &wc );

// Corner i takes maxs.x when bit 2 of i is set, maxs.y for bit 1, maxs.z for bit 0.
void GetBoxCorners( const Vector &mins, const Vector &maxs, Vector out[8] );
// The same corners through TransformPoint.
void TransformBoxCorners( Vector out[8], const Vector &mins, const Vector &maxs, const Matrix3x4 &m );
// False, with out untouched, when the planes do not meet in a single point (|det| < FLT_EPSILON).
bool IntersectThreePlanes( const Plane &a, const Plane &b, const Plane &c, Vector &out );

// Rotates the quads in place by the 3x3 part of m; the translation is ignored.
void RotatePointQuads( SIMDPointQuad *pData, uint32_t count, const Matrix3x4 &m );
void RotatePointQuads( const SIMDPointQuad *pIn, uint32_t count, const Matrix3x4 &m, SIMDPointQuad *pOut );
// Lane by lane: direction = b - a and the parameter of p's closest point on the line a + t direction, 0 in
// lanes where the squared length of direction is below 1e-5.
SIMDFloat4 ClosestPointOnLineQuad( const SIMDPointQuad &p, const SIMDPointQuad &a, const SIMDPointQuad &b,
	SIMDPointQuad &direction );
// The closest points, and their parameters when pT is given.
void ClosestPointOnLineQuad( const SIMDPointQuad &p, const SIMDPointQuad &a, const SIMDPointQuad &b,
	SIMDPointQuad &closest, SIMDFloat4 *pT );

static_assert( sizeof( SIMDPointQuad ) == 48 && alignof( SIMDPointQuad ) == 16 );
