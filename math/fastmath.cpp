// The fast approximations keep their order of operations exactly: callers turn the
// results into integer levels and depend on them bit for bit.
#include "math/fastmath.h"

#include <bit>
#include <cfloat>
#include <cmath>

#include "math/mathlib_base.h"

namespace
{

constexpr float kLog2Correction = 0.346607f;   // 0x3EB17679
constexpr float kPow2Correction = 0.33971f;    // 0x3EADEE78
constexpr float kLog2Of10 = 3.321928f;         // 0x40549A78
constexpr float kInvMantissaScale = 1.1920929e-7f;   // 2^-23
static_assert( std::bit_cast<uint32_t>( kLog2Correction ) == 0x3EB17679u );
static_assert( std::bit_cast<uint32_t>( kPow2Correction ) == 0x3EADEE78u );
static_assert( std::bit_cast<uint32_t>( kLog2Of10 ) == 0x40549A78u );
static_assert( std::bit_cast<uint32_t>( kInvMantissaScale ) == 0x34000000u );

// Truncation toward zero as the processor's conversion does it: a value that does not
// fit (and NaN) gives INT32_MIN instead of undefined behaviour.
inline int32_t TruncateToInt32( float f )
{
	return _mm_cvtt_ss2si( _mm_set_ss( f ) );
}

constexpr int32_t kLargestPowerOfTwo = 1 << 30;

} // namespace

float FastLog2( float a )
{
	float x = float( std::bit_cast<int32_t>( a ) ) * kInvMantissaScale - 127.0f;
	float f = x - std::floor( x );
	return ( f - f * f ) * kLog2Correction + x;
}

float FastPow2( float x )
{
	float f = x - std::floor( x );
	float y = ( ( x + 127.0f ) - ( f - f * f ) * kPow2Correction ) * 8388608.0f;
	return std::bit_cast<float>( TruncateToInt32( y ) );
}

float FastPow( float a, float b )
{
	if ( FLT_EPSILON >= a )
		return 0.0f;
	return FastPow2( FastLog2( a ) * b );
}

float FastPow10( float x )
{
	return FastPow2( x * kLog2Of10 );
}

SIMDFloat4 PowFixedPointSIMD( const SIMDFloat4 &x, int32_t nExponent )
{
	// Unsigned, so that the magnitude of INT32_MIN is representable.
	uint32_t n = nExponent < 0 ? 0u - uint32_t( nExponent ) : uint32_t( nExponent );
	SIMDFloat4 r = g_SimdOne;
	if ( n & 3 )
	{
		SIMDFloat4 s = SqrtSIMD( x );
		if ( n & 1 )
			r = SqrtSIMD( s );
		if ( n & 2 )
			r = MulSIMD( r, s );
	}
	n >>= 2;
	SIMDFloat4 p = x;
	for ( ;; )
	{
		if ( n & 1 )
			r = MulSIMD( r, p );
		n >>= 1;
		if ( !n )
			break;
		p = MulSIMD( p, p );
	}
	if ( nExponent < 0 )
	{
		r = MaskedAssign( CmpEqSIMD( r, g_SimdZero ), g_SimdEpsilon, r );
		r = ReciprocalEstSIMD( r );
	}
	return r;
}

int32_t SmallestPowerOfTwoAtLeast( int32_t x )
{
	if ( x <= 1 )
		return 1;
	if ( x > kLargestPowerOfTwo )
		return 0;
	return int32_t( std::bit_ceil( uint32_t( x ) ) );
}

int32_t LargestPowerOfTwoBelow( int32_t x )
{
	if ( x <= 1 )
		return 0;
	if ( x > kLargestPowerOfTwo )
		return kLargestPowerOfTwo;
	return int32_t( std::bit_ceil( uint32_t( x ) ) ) >> 1;
}

void FindPiecewiseLinearSegment( const float *pKeys, const float *pValues, int32_t nCount, int32_t nPeriod, bool bWrap,
	float *pOutA, float *pOutB, float *pOutFraction, float t )
{
	if ( nCount < 1 )
	{
		*pOutA = 0.0f;
		*pOutB = 0.0f;
		*pOutFraction = 0.0f;
		return;
	}

	const float *k = pKeys;
	const float *v = pValues;
	const int32_t n = nCount;
	const float period = float( nPeriod );
	float fraction;
	if ( k[0] <= t )
	{
		int32_t j = 1;
		while ( j < n && !( k[j] > t ) )
			++j;
		if ( j < n )
		{
			*pOutA = v[j - 1];
			*pOutB = v[j];
			fraction = ( t - k[j - 1] ) / ( k[j] - k[j - 1] );
		}
		else if ( bWrap )
		{
			*pOutA = v[n - 1];
			*pOutB = v[0];
			fraction = ( t - k[n - 1] ) / ( ( period - k[n - 1] ) + k[0] );
		}
		else
		{
			*pOutA = v[n > 1 ? n - 2 : 0];
			*pOutB = v[n - 1];
			fraction = 1.0f;
		}
	}
	else if ( bWrap )
	{
		*pOutA = v[n - 1];
		*pOutB = v[0];
		fraction = ( t + ( period - k[n - 1] ) ) / ( k[0] + ( period - k[n - 1] ) );
	}
	else
	{
		*pOutA = v[0];
		*pOutB = v[n > 1 ? 1 : 0];
		fraction = 0.0f;
	}
	// Adding +0.0 turns -0.0 into +0.0 and leaves every other value as it is.
	*pOutFraction = fraction + 0.0f;
}
