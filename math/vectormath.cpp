#include "math/vectormath.h"

#include <cmath>
#include <cstring>

#include "plin0/kmath.h"
#include "plin0/kstdlib_random.h"

namespace
{
// 2^70 and 2^-70: bring the squares of tiny and huge components back inside the float range.
constexpr float kNormalizeScaleUp = 1180591620717411303424.0f;
constexpr float kNormalizeScaleDown = 1.0f / 1180591620717411303424.0f;

inline void ScaleComponents( Vector &v, float s )
{
	v.x *= s;
	v.y *= s;
	v.z *= s;
}
} // namespace

float VectorLength( const Vector &v )
{
	return K_sqrtf( VectorLengthSqr( v ) );
}

float VectorNormalize( Vector &v )
{
	float len = K_sqrtf( VectorLengthSqr( v ) );
	if ( len < 1e-17f )
	{
		Vector original = v;
		ScaleComponents( v, kNormalizeScaleUp );
		float len2 = K_sqrtf( VectorLengthSqr( v ) );
		if ( len2 == 0.0f )
		{
			v = original;
			return 0.0f;
		}
		ScaleComponents( v, 1.0f / len2 );
		return len2 * kNormalizeScaleDown;
	}
	if ( len < 1e17f )
	{
		ScaleComponents( v, 1.0f / len );
		return len;
	}
	// At least 1e17, or not a number.
	ScaleComponents( v, kNormalizeScaleDown );
	float len2 = K_sqrtf( VectorLengthSqr( v ) );
	ScaleComponents( v, 1.0f / len2 );
	return len2 * kNormalizeScaleUp;
}

void VectorNormalizeInPlace( Vector &v )
{
	// The length is taken in double precision: the squares of components down to about 1e-38 stay
	// representable, so such vectors still normalise instead of reading as zero.
	auto lengthOf = []( const Vector &a ) {
		return std::sqrt( (double)a.x * a.x + (double)a.y * a.y + (double)a.z * a.z );
	};
	double len = lengthOf( v );
	if ( !( len > 0.0 ) || std::isinf( len ) )
		return;
	double inv = 1.0 / len;
	v.x = (float)( v.x * inv );
	v.y = (float)( v.y * inv );
	v.z = (float)( v.z * inv );
	if ( len > 1e-20 )
		return;
	// A very short vector: its components were rounded after a large scaling; one more pass evens out the length.
	inv = 1.0 / lengthOf( v );
	v.x = (float)( v.x * inv );
	v.y = (float)( v.y * inv );
	v.z = (float)( v.z * inv );
}

float FloatSqrt( float x )
{
	return K_sqrtf( x );
}

float FloatRSqrt( float x )
{
	return 1.0f / K_sqrtf( x );
}

float VectorRecipLengthSqrClamped( const Vector &v )
{
	float lenSqr = VectorLengthSqr( v );
	return lenSqr < 1.0f ? 1.0f : 1.0f / lenSqr;
}

Vector UniformUnitSphereSample( float u, float v )
{
	float theta = K_acosf( 1.0f - 2.0f * u );
	float phi = (float)( (double)v * ( 2.0 * M_PI ) );
	float sinTheta = K_sinf( theta );
	return { sinTheta * K_cosf( phi ), sinTheta * K_sinf( phi ), K_cosf( theta ) };
}

void RandomVectorInRange( Vector *pOut, float flMin, float flMax )
{
	pOut->x = RandomFloat( flMin, flMax );
	pOut->y = RandomFloat( flMin, flMax );
	pOut->z = RandomFloat( flMin, flMax );
}

int VectorEquals( const Vector &a, const Vector &b )
{
	return ( a.x == b.x && a.y == b.y && a.z == b.z ) ? 1 : 0;
}

int VectorCompare( const Vector &a, const Vector &b )
{
	if ( a.x != b.x )
		return 0;
	if ( a.y != b.y )
		return 0;
	if ( a.z != b.z )
		return 0;
	return 1;
}

void CrossProduct( const Vector &a, const Vector &b, Vector &out )
{
	out.x = a.y * b.z - a.z * b.y;
	out.y = a.z * b.x - a.x * b.z;
	out.z = a.x * b.y - a.y * b.x;
}

namespace
{
// A direction within a thousandth of the vertical has no usable horizontal part.
bool IsNearlyVertical( const Vector &forward )
{
	return std::fabs( (double)forward.x ) < 0.001 && std::fabs( (double)forward.y ) < 0.001;
}
} // namespace

float VectorVectorsLeft( const Vector &forward, Vector &left, Vector &up )
{
	if ( IsNearlyVertical( forward ) )
	{
		left = { 0.0f, 1.0f, 0.0f };
		up = { -forward.z, 0.0f, 0.0f };
		return K_fabsf( forward.z );
	}
	left = { -forward.y, forward.x, 0.0f };
	VectorNormalize( left );
	CrossProduct( forward, left, up );
	return VectorNormalize( up );
}

float VectorVectors( const Vector &forward, Vector &right, Vector &up )
{
	if ( IsNearlyVertical( forward ) )
	{
		right = { 0.0f, -1.0f, 0.0f };
		up = { -forward.z, 0.0f, 0.0f };
		return K_fabsf( forward.z );
	}
	right = { forward.y, -forward.x, 0.0f };
	VectorNormalize( right );
	CrossProduct( right, forward, up );
	return VectorNormalize( up );
}

float VectorBasisFromDirection( Vector &direction, Vector &first, Vector &second )
{
	VectorNormalize( direction );
	Vector axis = { 1.0f, 0.0f, 0.0f };
	if ( std::fabs( (double)direction.x ) > 0.999 )
		axis = { 0.0f, 1.0f, 0.0f };
	CrossProduct( direction, axis, second );
	CrossProduct( second, direction, first );
	VectorNormalize( first );
	return VectorNormalize( second );
}

float VectorPerpendicular( const Vector &f, Vector &out )
{
	out = { f.y * f.y * ( 1.0f - f.z ) + f.z, 0.0f, -f.x };
	VectorNormalize( out );
	float d = DotProduct( out, f );
	out.x = out.x - f.x * d;
	out.y = out.y - f.y * d;
	out.z = out.z - f.z * d;
	return VectorNormalize( out );
}

int IntLog2( uint32_t x )
{
	int n = 0;
	while ( x >>= 1 )
		++n;
	return n;
}

int32_t IntGCD( int32_t a, int32_t b )
{
	// Repeated remainders on the magnitudes: with signed operands the remainders keep the dividend's sign
	// and the loop need not end, and INT32_MIN % -1 is undefined.
	uint32_t ua = a < 0 ? 0u - (uint32_t)a : (uint32_t)a;
	uint32_t ub = b < 0 ? 0u - (uint32_t)b : (uint32_t)b;
	for ( ;; )
	{
		while ( ua > ub )
		{
			if ( ub == 0 )
				return (int32_t)ua;
			uint32_t r = ua % ub;
			ua = ub;
			ub = r;
		}
		if ( ua == 0 )
			return (int32_t)ub;
		ub %= ua;
	}
}

// A division by zero or a quotient outside the int range must not convert out of
// range (undefined): such values saturate, and NaN becomes 0.
static int DoubleToIntSaturated( double x )
{
	if ( !( x == x ) )
		return 0;
	if ( x >= 2147483647.0 )
		return 2147483647;
	if ( x <= -2147483648.0 )
		return int( -2147483647 - 1 );
	return int( x );
}

void FloorDivMod( int &q, int &r, double a, double b )
{
	if ( a >= 0.0 )
	{
		double n = std::floor( a / b );
		q = DoubleToIntSaturated( n );
		r = DoubleToIntSaturated( K_floorf( (float)( a - b * n ) ) );
		return;
	}
	double n = std::floor( -a / b );
	int m = DoubleToIntSaturated( K_floorf( (float)( -a - n * b ) ) );
	if ( m != 0 )
	{
		q = DoubleToIntSaturated( -double( DoubleToIntSaturated( n ) ) - 1.0 );
		r = DoubleToIntSaturated( double( DoubleToIntSaturated( b ) ) - m );
	}
	else
	{
		q = DoubleToIntSaturated( -double( DoubleToIntSaturated( n ) ) );
		r = 0;
	}
}

bool FloatIsDenormal( const float *pValue )
{
	uint32_t bits;
	memcpy( &bits, pValue, sizeof( bits ) );
	return ( bits & 0x7F800000u ) == 0 && ( bits & 0x007FFFFFu ) != 0;
}

int VectorSignBits( const Vector &v )
{
	return ( v.x < 0.0f ? 1 : 0 ) | ( v.y < 0.0f ? 2 : 0 ) | ( v.z < 0.0f ? 4 : 0 );
}
