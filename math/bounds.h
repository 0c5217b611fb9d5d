// Small geometric queries: axis-aligned bounds and boxes, closest points and distances on lines and
// segments (3-D and 2-D), planes from points, segment clipping, a plane's quad, areas and volumes.
// Boxes are two corners, mins and maxs. Planes are a unit normal n and a distance: n . p = dist on the plane.
// Sums run over the axes in the order x, y, z, left to right.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/mathtypes.h"

// A plane with its classification: type 0, 1, 2 when the normal is the x, y or z axis, 3 or more for any
// other; bit i of signBits set when normal component i is negative (VectorSignBits).
struct PlaneRecord
{
	Vector normal;
	float dist;
	uint8_t type;
	uint8_t signBits;
	uint8_t pad[2];
};

// Empty bounds: mins at +FLT_MAX, maxs at -FLT_MAX on every axis, so that the first point added sets both.
void ClearBounds( Vector &mins, Vector &maxs );
// Per axis, two independent tests: mins takes the point where it is above it, maxs where it is below it.
void AddPointToBounds( const Vector &point, Vector &mins, Vector &maxs );
// 0 as soon as a_i > b_i on an axis, else 1.
int VectorLessEqual( const Vector &a, const Vector &b );
// The faces count as inside.
int IsPointInBox( const Vector &point, const Vector &mins, const Vector &maxs );

float CalcSqrDistanceToAABB( const Vector &mins, const Vector &maxs, const Vector &point );
float CalcDistanceToAABB( const Vector &mins, const Vector &maxs, const Vector &point );
void CalcClosestPointOnAABB( const Vector &mins, const Vector &maxs, const Vector &point, Vector &closest );
void CalcSqrDistAndClosestPointOnAABB( const Vector &mins, const Vector &maxs, const Vector &point, Vector &closest,
	float &distSqr );
// 1 when the box lies on the front side (n . p >= dist), 2 when on the back side, 3 when it crosses the plane.
// Only a plane typed axial whose normal component on that axis is positive takes the axis shortcut; every other
// plane, an axial type with a negative normal included, goes through its sign bits.
int ClassifyBoxAgainstPlane( const Vector &mins, const Vector &maxs, const PlaneRecord &plane );
// The largest distance between a point of box A and a point of box B.
float BoxFarthestDistance( const Vector &minsA, const Vector &maxsA, const Vector &minsB, const Vector &maxsB );

// The line through A and B, d = B - A, parameter t giving A + t d. When d . d < 1e-5 the line counts as a point
// and t is 0. Every t output may be null.
float CalcClosestPointToLineT( const Vector &P, const Vector &A, const Vector &B, Vector &d );
void CalcClosestPointOnLine( const Vector &P, const Vector &A, const Vector &B, Vector &closest, float *t );
float CalcDistanceToLine( const Vector &P, const Vector &A, const Vector &B, float *t );
float CalcDistanceSqrToLine( const Vector &P, const Vector &A, const Vector &B, float *t );
// The segment forms clamp t to [0, 1] before storing and using it.
void CalcClosestPointOnLineSegment( const Vector &P, const Vector &A, const Vector &B, Vector &closest, float *t );
float CalcDistanceToLineSegment( const Vector &P, const Vector &A, const Vector &B, float *t );
float CalcDistanceSqrToLineSegment( const Vector &P, const Vector &A, const Vector &B, float *t );

float CalcClosestPointToLineT2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, Vector2D &d );
void CalcClosestPointOnLine2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, Vector2D &closest, float *t );
float CalcDistanceToLine2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, float *t );
float CalcDistanceSqrToLine2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, float *t );
void CalcClosestPointOnLineSegment2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, Vector2D &closest,
	float *t );
float CalcDistanceToLineSegment2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, float *t );
float CalcDistanceSqrToLineSegment2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, float *t );

// The closest points pa = p1 + mua (p2 - p1) and pb = p3 + mub (p4 - p3) of two lines. 0 for a degenerate line
// (all components of its direction below 1e-6 in magnitude) or nearly parallel lines, else 1 with mua and mub
// stored; pa and pb are written only when both are given.
int LineLineClosestPoints( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector *pa,
	Vector *pb, float &mua, float &mub );

// normal = (p1 - p0) x (p2 - p0) normalised, distance = normal . p0.
void PlaneFromPoints( const Vector &p0, const Vector &p1, const Vector &p2, Vector &normal, float &distance );
// |(P - Q) . n| with n the normalised normal (which need not be unit on entry) and Q a point of the plane.
float DistanceToPlaneThroughPoint( const Vector &P, const Vector &normal, const Vector &Q );
// Keeps the part of segment a-b where (p - Q) . n + offset >= 0. A segment wholly behind comes back with both
// ends at g_vec3FltMax, marking it removed.
void ClipSegmentToPlane( const Vector &normal, const Vector &Q, Vector &a, Vector &b, float offset );
// The square of half side size centred on the plane's point closest to the origin, oriented by the normal's
// dominant axis; answers 4, or 0 (nothing written) for a normal with NaN components.
int PlaneToQuad( Vector out[4], const Vector &normal, float distance, float size );
// The largest (p - origin) . direction over the points; -FLT_MAX when count < 1.
float MaxProjectionOnDirection( const Vector &origin, const Vector &direction, const Vector *pPoints, int count );
float TriangleArea( const Vector &p0, const Vector &p1, const Vector &p2 );
float TetrahedronVolume( const Vector &p0, const Vector &p1, const Vector &p2, const Vector &p3 );

static_assert( sizeof( PlaneRecord ) == 20 && offsetof( PlaneRecord, dist ) == 12 );
static_assert( offsetof( PlaneRecord, type ) == 16 && offsetof( PlaneRecord, signBits ) == 17 );
