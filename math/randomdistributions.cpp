/*
 * Turns uniform floats into random directions, points and rotations, and runs quaternion code over
 * them. Except for the disk, each sampler is a template over a draw functor, so its
 * shared-generator and caller-source overloads do the same arithmetic on draws taken in the same
 * order. The measurements and exercise loops use the shared-generator forms, so running one shifts
 * the sequence later callers see.
 */
#include "math/randomdistributions.h"

#include "math/matrix3x4.h"
#include "math/quaternion.h"
#include "math/vectormath.h"
#include "plin0/kmath.h"
#include "plin0/kstdlib_random.h"

namespace
{
// Draws from the shared generator, or from a caller's source; every sampler below takes one of these.
struct SharedDraw
{
	float operator()( float lo, float hi ) const { return ::RandomFloat( lo, hi ); }
};

struct SourceDraw
{
	IRandomSource &source;
	float operator()( float lo, float hi ) const { return source.RandomFloat( lo, hi ); }
};

template <class Draw>
Vector UnitVector( const Draw &draw )
{
	// Named locals fix which draw becomes u; as two call arguments their order would be
	// unspecified.
	float u = draw( 0.0f, 1.0f );
	float v = draw( 0.0f, 1.0f );
	return UniformUnitSphereSample( u, v );
}

template <class Draw>
float PointInUnitBall( const Draw &draw, Vector &out )
{
	float u = draw( 0.0f, 1.0f );
	Vector direction = UnitVector( draw );
	// The volume inside radius r grows as r^3, so the cube root spreads points evenly instead of
	// crowding the centre: u = 0.125 gives r = 0.5.
	float r = K_powf( u, 0.33333334f );
	out = direction * r;
	return r;
}

template <class Draw>
Quaternion HypersphericalQuaternion( const Draw &draw )
{
	float a = draw( 0.0f, 6.2831855f );
	float sa = K_sinf( a );
	float b = K_acosf( draw( -1.0f, 1.0f ) );
	float sb = K_sinf( b );
	float c = draw( 0.0f, 3.1415927f );
	// The arc cosine and c are summed in single precision, pi/2 added and the sum halved in double.
	float h = (float)( ( (double)( K_acosf( draw( 0.0f, 1.0f ) ) + c ) + 1.5707963267948966 ) * 0.5 );
	float sbsa = sb * sa;
	// The squares collapse from the right, one sin^2 + cos^2 at a time, to 1, so no normalising
	// step is needed.
	return { K_cosf( a ), sa * K_cosf( b ), sbsa * K_cosf( h ), sbsa * K_sinf( h ) };
}

template <void ( *Recover )( const Matrix3x4 &, Quaternion & )>
float RoundTripError( uint32_t n )
{
	float sum = 0.0f;
	for ( uint32_t i = 0; i < n; ++i )
	{
		Quaternion q = RandomQuaternion();
		Matrix3x4 m = {};
		QuaternionToMatrix( q, m );
		Quaternion q2;
		Recover( m, q2 );
		// q and -q are the same rotation and either may be recovered; unaligned, an exact recovery
		// with the other sign would add |2q|^2 = 4 to the sum.
		if ( QuaternionDot( q, q2 ) < 0.0f )
			q2 = { -q2.x, -q2.y, -q2.z, -q2.w };
		float dx = q.x - q2.x, dy = q.y - q2.y, dz = q.z - q2.z, dw = q.w - q2.w;
		sum += dx * dx + dy * dy + dz * dz + dw * dw;
	}
	return sum / (float)n;
}
} // namespace

Vector RandomUnitVector()
{
	return UnitVector( SharedDraw{} );
}

Vector RandomUnitVector( IRandomSource &source )
{
	return UnitVector( SourceDraw{ source } );
}

float RandomPointInUnitBall( Vector &out )
{
	return PointInUnitBall( SharedDraw{}, out );
}

Vector RandomPointInUnitBall()
{
	Vector out;
	PointInUnitBall( SharedDraw{}, out );
	return out;
}

Vector RandomPointInUnitBall( IRandomSource &source )
{
	Vector out;
	PointInUnitBall( SourceDraw{ source }, out );
	return out;
}

float RandomPointInUnitDisk( Vector2D &out )
{
	float u1 = ::RandomFloat( 0.0f, 1.0f );
	float u2 = ::RandomFloat( 0.0f, 1.0f );
	// Area grows as r^2, hence the square root: u1 = 0.25 gives r = 0.5.
	float r = K_powf( u1, 0.5f );
	float angle = (float)( (double)u2 * 6.283185307179586 );
	float s, c;
	K_sincosf( angle, &s, &c );
	out = { c * r, s * r };
	return r;
}

Quaternion RandomQuaternion()
{
	return HypersphericalQuaternion( SharedDraw{} );
}

Quaternion RandomQuaternion( IRandomSource &source )
{
	return HypersphericalQuaternion( SourceDraw{ source } );
}

float QuaternionRoundTripError( uint32_t n )
{
	return RoundTripError<MatrixToQuaternion>( n );
}

float QuaternionRoundTripErrorBySign( uint32_t n )
{
	return RoundTripError<MatrixToQuaternionBySign>( n );
}

void ExerciseRandomVectorRotations()
{
	RandomSeed( 1 );
	for ( int i = 0; i < 3000000; ++i )
	{
		Vector p = RandomUnitVector();
		Vector q = RandomUnitVector();
		Quaternion r = QuaternionBetweenVectors( p, q );
		Matrix3x4 m = {};
		QuaternionToMatrix( r, m );
		Vector rotated;
		TransformPoint( p, m, rotated );
	}
}

void ExerciseRandomQuaternionLogs()
{
	for ( int i = 0; i < 300000; ++i )
	{
		Quaternion q = RandomQuaternion();
		float len = K_sqrtf( q.x * q.x + q.y * q.y + q.z * q.z );
		float s;
		if ( len > 0.001f )
		{
			// Rounding can push len just past 1, where the arc sine is NaN.
			s = K_asinf( len < 1.0f ? len : 1.0f );
			// The arc sine stops at pi/2, but a negative w means a half angle beyond it: len = 0.5
			// gives pi/6, or 5 pi/6 when w < 0.
			if ( q.w < 0.0f )
				s = 3.1415927f - s;
			s /= len;
		}
		else
		{
			// Near zero, asin(len) / len is replaced by its series 1 + len^2 / 6 + 3 len^4 / 40,
			// which avoids dividing by a vanishing len.
			float len2 = len * len;
			s = ( 0.16666667f * len2 + 1.0f ) + 0.075f * ( len2 * len2 );
			if ( q.w < 0.0f )
				s = -s;
		}
		Vector v{ q.x * s, q.y * s, q.z * s };
		float angle = VectorLength( v );
		if ( angle >= 0.001f )
		{
			K_sinf( angle );
			K_cosf( angle );
		}
	}
}

void ExerciseRandomQuaternionBases()
{
	for ( int i = 0; i < 100000; ++i )
	{
		Quaternion q = RandomQuaternion();
		Vector forward, left, up;
		QuaternionToForward( q, forward );
		QuaternionToVectors( q, forward, left, up );
	}
}
