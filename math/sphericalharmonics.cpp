/*
 * Evaluates real spherical harmonics as the product of a normalisation constant, a Legendre
 * polynomial and an azimuth factor. Both public evaluators reduce their input to cos theta and phi
 * and meet in EvaluateAt, which checks the indices before the factorial table is read. The matrix
 * helper stands apart from that path.
 */
#include "math/sphericalharmonics.h"

#include <cmath>

#include "plin0/kmath.h"

const float g_FactorialTable[34] = {
	1.0f,
	1.0f,
	2.0f,
	6.0f,
	24.0f,
	120.0f,
	720.0f,
	5040.0f,
	40320.0f,
	362880.0f,
	3628800.0f,
	39916800.0f,
	479001600.0f,
	6227020800.0f,
	87178291200.0f,
	1307674368000.0f,
	20922789888000.0f,
	355687428096000.0f,
	6402373705728000.0f,
	121645100408832000.0f,
	2432902008176640000.0f,
	51090942171709440000.0f,
	1124000727777607680000.0f,
	25852016738884976640000.0f,
	620448401733239439360000.0f,
	15511210043330985984000000.0f,
	403291461126605635584000000.0f,
	10888869450418352160768000000.0f,
	304888344611713860501504000000.0f,
	8841761993739701954543616000000.0f,
	265252859812191058636308480000000.0f,
	8222838654177922817725562880000000.0f,
	263130836933693530167218012160000000.0f,
	8683317618811886495518194401280000000.0f,
};

namespace
{
// The last index of g_FactorialTable; the two must change together.
constexpr int32_t kMaxIndexSum = 33;
constexpr double kFourPi = 12.566370614359172;
constexpr double kSqrt2 = 1.414213562373095;

// 0 <= |m| <= l and l + |m| within the factorial table; |m| is written to absM.
bool IndicesInRange( int32_t l, int32_t m, int32_t &absM )
{
	// These bounds come first so that negating m and adding l + absM cannot overflow, even for m =
	// INT32_MIN.
	if ( l < 0 || l > kMaxIndexSum || m < -kMaxIndexSum || m > kMaxIndexSum )
		return false;
	absM = m < 0 ? -m : m;
	return absM <= l && l + absM <= kMaxIndexSum;
}

float EvaluateAt( int32_t l, int32_t m, float c, float phi )
{
	int32_t absM;
	if ( !IndicesInRange( l, m, absM ) )
		return 0.0f;
	if ( m == 0 )
		return SHNormalization( l, 0 ) * SHLegendre( l, 0, c );
	double angle = (double)( (float)absM * phi );
	double r = ( (double)SHNormalization( l, absM ) * kSqrt2 ) * ( m > 0 ? K_cos( angle ) : K_sin( angle ) );
	return (float)( (double)SHLegendre( l, absM, c ) * r );
}
} // namespace

float SHNormalization( int32_t l, int32_t m )
{
	int32_t absM;
	if ( m < 0 || !IndicesInRange( l, m, absM ) )
		return 0.0f;
	// Computed in double because the numerator can leave the float range: at l = 33, m = 0 it is
	// 67 * 33!, about 5.8e38.
	double value = ( ( 2.0 * l + 1.0 ) * (double)g_FactorialTable[l - m] ) / ( (double)g_FactorialTable[l + m] * kFourPi );
	return (float)std::sqrt( value );
}

float SHLegendre( int32_t l, int32_t m, float x )
{
	if ( m < 0 || l < m )
		return 0.0f;
	float pmm = 1.0f;
	if ( m > 0 )
	{
		float s = K_sqrtf( ( 1.0f - x ) * ( 1.0f + x ) );
		float f = 1.0f;
		for ( int32_t i = 0; i < m; ++i )
		{
			// Builds P(m, m) from the odd factors 1, 3, 5 and so on: m = 2 gives (-s)(-3s) = 3
			// s^2.
			pmm = pmm * ( ( -f ) * s );
			f = f + 2.0f;
		}
	}
	if ( l == m )
		return pmm;
	float pmmp1 = (float)( ( ( 2.0 * m + 1.0 ) * x ) * pmm );
	if ( (int64_t)l == (int64_t)m + 1 )
		return pmmp1;
	float pll = 0.0f;
	// Climbs one degree at a time from the two before it, held in pmm and pmmp1: l = 2, m = 0, x =
	// 0.5 gives (0.75 - 1) / 2 = -0.125. The 64-bit counter can step past l = INT32_MAX.
	for ( int64_t ll = (int64_t)m + 2; ll <= l; ++ll )
	{
		double inv = 1.0 / (double)( ll - m );
		pll = (float)( ( ( ( 2.0 * ll - 1.0 ) * x ) * pmmp1 - ( (double)ll + m - 1.0 ) * pmm ) * inv );
		pmm = pmmp1;
		pmmp1 = pll;
	}
	return pll;
}

float SHEvaluate( int32_t l, int32_t m, float theta, float phi )
{
	return EvaluateAt( l, m, K_cosf( theta ), phi );
}

float SHEvaluateDirection( int32_t l, int32_t m, const Vector &d )
{
	// Negating both arguments and adding pi moves the azimuth from [-pi, pi] to [0, 2 pi]: x = 0,
	// y = -1 gives 3 pi/2.
	float phi = (float)( K_atan2( -(double)d.y, -(double)d.x ) + M_PI );
	// A direction that is not quite unit length would otherwise turn the Legendre square root into NaN.
	float c = d.z > 1.0f ? 1.0f : d.z < -1.0f ? -1.0f : d.z;
	return EvaluateAt( l, m, c, phi );
}

void SHCoefficientsToMatrix( const float c[4], Matrix4x4 &out )
{
	const double K[4] = { 0.282094791773927, 0.282028168379135, 0.28208619092337, 0.282170016019132 };
	auto scaled = [&]( int i, int k ) { return (float)( (double)c[i] * K[k] ); };
	// The loops write only row 0, column 0 and the diagonal, so the other elements must be cleared
	// here.
	out = {};
	for ( int i = 0; i < 4; ++i )
		out[0][i] = scaled( i, i );
	for ( int i = 1; i < 4; ++i )
	{
		out[i][0] = scaled( i, i );
		out[i][i] = scaled( 0, i );
	}
}
