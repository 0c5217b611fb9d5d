/*
 * Answers geometric queries on boxes, lines, segments and planes with single-precision arithmetic,
 * working through boxes one axis at a time. The line and segment functions, 3-D and 2-D alike, are
 * thin wrappers over shared templates: the parameter is computed first, clamped for a segment,
 * turned into a point and, for distances, into a squared length, with any square root taken last
 * in the wrapper. Nothing is kept between calls. Growing bounds live in the caller's vectors, so a
 * fresh box starts with ClearBounds.
 */
#include "math/bounds.h"

#include <cfloat>

#include "math/mathlib_base.h"
#include "math/vectormath.h"
#include "plin0/kmath.h"

namespace
{
inline float Clamp01( float t )
{
	// A NaN fails both comparisons and comes back unchanged.
	if ( t < 0.0f )
		return 0.0f;
	return t > 1.0f ? 1.0f : t;
}

inline bool BelowTiny( const Vector &v )
{
	// Components are tested one by one, not by length: (9e-7, 9e-7, 9e-7) counts as tiny although
	// its length is about 1.6e-6.
	return K_fabsf( v.x ) < 1e-6f && K_fabsf( v.y ) < 1e-6f && K_fabsf( v.z ) < 1e-6f;
}

// The 3D and 2D forms share one body; these give it the vector operations of each.
inline float Dot( const Vector &a, const Vector &b )
{
	return DotProduct( a, b );
}

inline float Dot( const Vector2D &a, const Vector2D &b )
{
	return a.x * b.x + a.y * b.y;
}

inline Vector Sub( const Vector &a, const Vector &b )
{
	return a - b;
}

inline Vector2D Sub( const Vector2D &a, const Vector2D &b )
{
	return { a.x - b.x, a.y - b.y };
}

// a + d * s
inline Vector AddScaled( const Vector &a, const Vector &d, float s )
{
	return a + d * s;
}

inline Vector2D AddScaled( const Vector2D &a, const Vector2D &d, float s )
{
	return { a.x + d.x * s, a.y + d.y * s };
}

// The parameter of the point of the line A-B closest to P, with d = B - A.
template <class V>
float ClosestPointToLineT( const V &P, const V &A, const V &B, V &d )
{
	d = Sub( B, A );
	float dd = Dot( d, d );
	// Guards the division below. The limit is on the squared length, so lines shorter than about
	// 0.0032 count as points; d is already stored, and t = 0 makes the closest point A.
	if ( dd < 1e-5f )
		return 0.0f;
	// This is (P - A) . d / d . d with the product split. For A = (1,0,0), B = (3,0,0), P =
	// (2,5,0): (4 - 2) / 4 = 0.5. With P.x = 5 it is 2, beyond B, which the segment form clamps to
	// 1.
	return ( Dot( P, d ) - Dot( A, d ) ) / dd;
}

// The closest point of the line (bSegment false) or the segment A-B to P, and its parameter.
template <bool bSegment, class V>
void ClosestPointOnLine( const V &P, const V &A, const V &B, V &closest, float *t )
{
	V d;
	float s = ClosestPointToLineT( P, A, B, d );
	if ( bSegment )
		s = Clamp01( s );
	if ( t )
		*t = s;
	// Assigned last from a finished value, so closest may be the same vector as P, A or B.
	closest = AddScaled( A, d, s );
}

template <bool bSegment, class V>
float DistanceSqrToLine( const V &P, const V &A, const V &B, float *t )
{
	V closest;
	ClosestPointOnLine<bSegment>( P, A, B, closest, t );
	V e = Sub( P, closest );
	return Dot( e, e );
}
} // namespace

void ClearBounds( Vector &mins, Vector &maxs )
{
	mins = { FLT_MAX, FLT_MAX, FLT_MAX };
	maxs = { -FLT_MAX, -FLT_MAX, -FLT_MAX };
}

void AddPointToBounds( const Vector &point, Vector &mins, Vector &maxs )
{
	for ( int i = 0; i < 3; ++i )
	{
		float p = point[i];
		if ( mins[i] > p )
			mins[i] = p;
		// An else here would leave maxs at -FLT_MAX after the first point added to cleared bounds,
		// since that point already passes the mins test.
		if ( p > maxs[i] )
			maxs[i] = p;
	}
}

int VectorLessEqual( const Vector &a, const Vector &b )
{
	for ( int i = 0; i < 3; ++i )
		if ( a[i] > b[i] )
			return 0;
	return 1;
}

int IsPointInBox( const Vector &point, const Vector &mins, const Vector &maxs )
{
	for ( int i = 0; i < 3; ++i )
		if ( mins[i] > point[i] || point[i] > maxs[i] )
			return 0;
	return 1;
}

float CalcSqrDistanceToAABB( const Vector &mins, const Vector &maxs, const Vector &point )
{
	float distSqr = 0.0f;
	for ( int i = 0; i < 3; ++i )
	{
		float p = point[i];
		// An axis on which the point lies between the faces adds nothing. For a box from 0 to 1 on
		// each axis and the point (3, 0.5, -1) the sum is 4 + 0 + 1 = 5.
		if ( p < mins[i] )
		{
			float d = mins[i] - p;
			distSqr += d * d;
		}
		else if ( p > maxs[i] )
		{
			float d = p - maxs[i];
			distSqr += d * d;
		}
	}
	return distSqr;
}

float CalcDistanceToAABB( const Vector &mins, const Vector &maxs, const Vector &point )
{
	return K_sqrtf( CalcSqrDistanceToAABB( mins, maxs, point ) );
}

void CalcClosestPointOnAABB( const Vector &mins, const Vector &maxs, const Vector &point, Vector &closest )
{
	Vector out;
	for ( int i = 0; i < 3; ++i )
	{
		float p = point[i];
		// The upper face is tested first here, while CalcSqrDistAndClosestPointOnAABB tests the
		// lower one first. They differ only for inverted boxes or NaN: with mins 2, maxs 1 and p
		// 1.5 this gives 1, the other 2.
		if ( p > maxs[i] )
			out[i] = maxs[i];
		else
			out[i] = mins[i] < p ? p : mins[i];
	}
	closest = out;
}

void CalcSqrDistAndClosestPointOnAABB( const Vector &mins, const Vector &maxs, const Vector &point, Vector &closest,
	float &distSqr )
{
	Vector out;
	float sum = 0.0f;
	for ( int i = 0; i < 3; ++i )
	{
		float p = point[i];
		if ( mins[i] > p )
			out[i] = mins[i];
		else if ( p > maxs[i] )
			out[i] = maxs[i];
		else
			out[i] = p;
		float d = out[i] - p;
		sum += d * d;
	}
	closest = out;
	distSqr = sum;
}

int ClassifyBoxAgainstPlane( const Vector &mins, const Vector &maxs, const PlaneRecord &plane )
{
	const float d = plane.dist;
	// The axis shortcut reads the box's extent on that axis as distances along the normal, which holds only
	// for a normal pointing along the positive axis.
	if ( plane.type < 3 && plane.normal[plane.type] > 0.0f )
	{
		int k = plane.type;
		// Touching counts as not crossing: mins equal to d gives 1 and maxs equal to d gives 2. A
		// flat box lying in the plane gives 1, because this test comes first.
		if ( mins[k] >= d )
			return 1;
		if ( d >= maxs[k] )
			return 2;
		return 3;
	}
	float farDist = 0.0f, nearDist = 0.0f;
	if ( plane.signBits < 8 )
	{
		const Vector &n = plane.normal;
		// Picks the corner coordinate that makes n . p largest (far) or smallest (near), using the
		// sign bit instead of comparing products. For n = (-1,0,0), signBits 1 and x from -1 to 2,
		// farDist is 1 and nearDist is -2.
		auto pick = [&]( int i, bool far ) {
			bool negative = ( plane.signBits >> i ) & 1;
			return ( negative == far ) ? mins[i] : maxs[i];
		};
		farDist = n.x * pick( 0, true ) + n.y * pick( 1, true ) + n.z * pick( 2, true );
		nearDist = n.x * pick( 0, false ) + n.y * pick( 1, false ) + n.z * pick( 2, false );
	}
	// With distances 1 and -2, d = 0 gives 3, d = -3 gives 1 and d = 2 gives 2. A box behind the
	// plane that just touches it (farDist equal to d) gets 3 here, but 2 from the axis shortcut.
	return ( farDist >= d ? 1 : 0 ) + ( nearDist < d ? 2 : 0 );
}

float BoxFarthestDistance( const Vector &minsA, const Vector &maxsA, const Vector &minsB, const Vector &maxsB )
{
	float sum = 0.0f;
	for ( int i = 0; i < 3; ++i )
	{
		// The two candidates are the spans between opposite outer faces. For A from 0 to 1 and B
		// from 3 to 5 they are 5 and -2, so 5 counts. For boxes with mins <= maxs the larger one
		// is never negative, so squaring is harmless.
		float u = maxsB[i] - minsA[i], v = maxsA[i] - minsB[i];
		float m = u < v ? v : u;
		sum += m * m;
	}
	return K_sqrtf( sum );
}

float CalcClosestPointToLineT( const Vector &P, const Vector &A, const Vector &B, Vector &d )
{
	return ClosestPointToLineT( P, A, B, d );
}

void CalcClosestPointOnLine( const Vector &P, const Vector &A, const Vector &B, Vector &closest, float *t )
{
	ClosestPointOnLine<false>( P, A, B, closest, t );
}

float CalcDistanceToLine( const Vector &P, const Vector &A, const Vector &B, float *t )
{
	return K_sqrtf( DistanceSqrToLine<false>( P, A, B, t ) );
}

float CalcDistanceSqrToLine( const Vector &P, const Vector &A, const Vector &B, float *t )
{
	return DistanceSqrToLine<false>( P, A, B, t );
}

void CalcClosestPointOnLineSegment( const Vector &P, const Vector &A, const Vector &B, Vector &closest, float *t )
{
	ClosestPointOnLine<true>( P, A, B, closest, t );
}

float CalcDistanceToLineSegment( const Vector &P, const Vector &A, const Vector &B, float *t )
{
	return K_sqrtf( DistanceSqrToLine<true>( P, A, B, t ) );
}

float CalcDistanceSqrToLineSegment( const Vector &P, const Vector &A, const Vector &B, float *t )
{
	return DistanceSqrToLine<true>( P, A, B, t );
}

float CalcClosestPointToLineT2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, Vector2D &d )
{
	return ClosestPointToLineT( P, A, B, d );
}

void CalcClosestPointOnLine2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, Vector2D &closest, float *t )
{
	ClosestPointOnLine<false>( P, A, B, closest, t );
}

float CalcDistanceToLine2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, float *t )
{
	return K_sqrtf( DistanceSqrToLine<false>( P, A, B, t ) );
}

float CalcDistanceSqrToLine2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, float *t )
{
	return DistanceSqrToLine<false>( P, A, B, t );
}

void CalcClosestPointOnLineSegment2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, Vector2D &closest,
	float *t )
{
	ClosestPointOnLine<true>( P, A, B, closest, t );
}

float CalcDistanceToLineSegment2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, float *t )
{
	return K_sqrtf( DistanceSqrToLine<true>( P, A, B, t ) );
}

float CalcDistanceSqrToLineSegment2D( const Vector2D &P, const Vector2D &A, const Vector2D &B, float *t )
{
	return DistanceSqrToLine<true>( P, A, B, t );
}

int LineLineClosestPoints( const Vector &p1, const Vector &p2, const Vector &p3, const Vector &p4, Vector *pa,
	Vector *pb, float &mua, float &mub )
{
	Vector d43 = p4 - p3;
	if ( BelowTiny( d43 ) )
		return 0;
	Vector d21 = p2 - p1;
	if ( BelowTiny( d21 ) )
		return 0;
	Vector d13 = p1 - p3;
	float d1343 = DotProduct( d13, d43 );
	float d4321 = DotProduct( d43, d21 );
	float d1321 = DotProduct( d13, d21 );
	float d4343 = DotProduct( d43, d43 );
	float d2121 = DotProduct( d21, d21 );
	// Equals the squared lengths multiplied together, times the squared sine of the angle between
	// the lines. The limit below is absolute, so short directions reach it as well as nearly
	// parallel ones. Returning there leaves mua and mub untouched.
	float denom = d2121 * d4343 - d4321 * d4321;
	if ( K_fabsf( denom ) < 1e-6f )
		return 0;
	// Solves for the connecting segment being perpendicular to both lines. For p1 = (0,0,0), p2 =
	// (2,0,0), p3 = (1,-1,1), p4 = (1,3,1): mua = 32 / 64 = 0.5 and mub = 4 / 16 = 0.25, giving
	// the points (1,0,0) and (1,0,1).
	mua = ( d1343 * d4321 - d1321 * d4343 ) / denom;
	mub = ( d1343 + d4321 * mua ) / d4343;
	if ( pa && pb )
	{
		*pa = p1 + d21 * mua;
		*pb = p3 + d43 * mub;
	}
	return 1;
}

void PlaneFromPoints( const Vector &p0, const Vector &p1, const Vector &p2, Vector &normal, float &distance )
{
	Vector n;
	// The order of the points sets the facing: swapping p1 and p2 negates both normal and
	// distance.
	CrossProduct( p1 - p0, p2 - p0, n );
	VectorNormalize( n );
	normal = n;
	distance = DotProduct( n, p0 );
}

float DistanceToPlaneThroughPoint( const Vector &P, const Vector &normal, const Vector &Q )
{
	Vector n = normal;
	VectorNormalize( n );
	return K_fabsf( DotProduct( P - Q, n ) );
}

void ClipSegmentToPlane( const Vector &normal, const Vector &Q, Vector &a, Vector &b, float offset )
{
	float da = DotProduct( a - Q, normal ) + offset;
	float db = DotProduct( b - Q, normal ) + offset;
	// An end exactly on the plane counts as in front, so a segment lying in the plane is kept
	// whole.
	if ( da >= 0.0f && db >= 0.0f )
		return;
	if ( da < 0.0f && db < 0.0f )
	{
		a = g_vec3FltMax;
		b = g_vec3FltMax;
		return;
	}
	// Exactly one end is behind from here on, so the divisors below are positive. The new end is
	// measured from the kept one: a = (0,0,3), b = (0,0,-1) against z = 0 has da = 3, db = -1, and
	// b moves 3/4 of the way from a, to z = 0.
	if ( da < 0.0f )
	{
		Vector e = a - b;
		a = { b.x + e.x * db / ( db - da ), b.y + e.y * db / ( db - da ), b.z + e.z * db / ( db - da ) };
	}
	else
	{
		Vector e = b - a;
		b = { a.x + e.x * da / ( da - db ), a.y + e.y * da / ( da - db ), a.z + e.z * da / ( da - db ) };
	}
}

int PlaneToQuad( Vector out[4], const Vector &normal, float distance, float size )
{
	int axis = -1;
	// Starting below zero lets even a zero normal select axis 0; only NaN components leave axis at
	// -1. On a tie the earlier axis stays.
	float largest = -1.0f;
	for ( int i = 0; i < 3; ++i )
	{
		float a = K_fabsf( normal[i] );
		if ( a > largest )
		{
			largest = a;
			axis = i;
		}
	}
	if ( axis < 0 )
		return 0;
	// The starting vector must not be parallel to the normal, or nothing would remain after the
	// next line removes its part along the normal. That removal relies on a unit normal.
	Vector up = axis == 2 ? Vector{ 1.0f, 0.0f, 0.0f } : Vector{ 0.0f, 0.0f, 1.0f };
	up = up - normal * DotProduct( normal, up );
	VectorNormalize( up );
	Vector right;
	CrossProduct( up, normal, right );
	Vector r = right * size, u = up * size, o = normal * distance;
	// The corners run clockwise when seen from the side the normal points to. Normal (0,0,1),
	// distance 5 and size 2 give (2,2,5), (2,-2,5), (-2,-2,5), (-2,2,5).
	out[0] = o - r + u;
	out[1] = o + r + u;
	out[2] = o + r - u;
	out[3] = o - r - u;
	return 4;
}

float MaxProjectionOnDirection( const Vector &origin, const Vector &direction, const Vector *pPoints, int count )
{
	// Starting from 0 would hide a negative result when all points lie behind the origin along the
	// direction.
	float best = -FLT_MAX;
	for ( int i = 0; i < count; ++i )
	{
		float d = DotProduct( pPoints[i] - origin, direction );
		if ( d > best )
			best = d;
	}
	return best;
}

float TriangleArea( const Vector &p0, const Vector &p1, const Vector &p2 )
{
	Vector c;
	CrossProduct( p1 - p0, p2 - p0, c );
	// The cross product's length is the area of the parallelogram on the two edges: perpendicular
	// edges of 3 and 4 give 12, so the area is 6.
	return 0.5f * VectorLength( c );
}

float TetrahedronVolume( const Vector &p0, const Vector &p1, const Vector &p2, const Vector &p3 )
{
	Vector c;
	CrossProduct( p2 - p0, p3 - p0, c );
	// The triple product is six times the volume, and its sign depends on the order of the points,
	// hence the absolute value.
	return K_fabsf( DotProduct( p1 - p0, c ) ) * 0.16666667f;
}
