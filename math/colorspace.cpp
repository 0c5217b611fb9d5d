// Colour-space conversions. Every constant is the single-precision value the
// formulas name; the four-lane forms trade the exact exponents for square roots.
#include "math/colorspace.h"

#include <bit>
#include <cmath>

#include "plin0/kmath.h"
#include "math/mathlib_base.h"

namespace
{

constexpr float kInvGamma22 = 1.0f / 2.2f;                  // 0x3EE8BA2E
constexpr float kSrgbToLinearThreshold = 0.04045f;
constexpr float kLinearToSrgbThreshold = 0.0031308f;
constexpr float kInvSrgbExponent = float( 1.0 / 2.4 );      // 0.41666666
constexpr float kInv12_92 = float( 1.0 / 12.92 );            // 0.07739938
constexpr float kInv1_055 = 1.0f / 1.055f;                  // 0x3F72A76F
constexpr float kInv255 = float( 1.0 / 255.0 );
constexpr float kInv1023 = float( 1.0 / 1023.0 );            // 0.0009775171
constexpr float kRGBMRange = 0.16666667f;                   // 1/6: the encoding covers linear 0..36

// The slopes of the inverse curve are the decimals 4.011765, 2.0058825, 1.0029413 and 0.5014706,
// each one unit in the last place above the float nearest its ratio (1023/255, 1023/510,
// 1023/1020, 1023/2040); results depend on these exact bits.
constexpr float kPwlSlope0 = 4.011765f;
constexpr float kPwlSlope1 = 2.0058825f;
constexpr float kPwlSlope2 = 1.0029413f;
constexpr float kPwlSlope3 = 0.5014706f;
static_assert( std::bit_cast<uint32_t>( kPwlSlope0 ) == 0x40806061u );
static_assert( std::bit_cast<uint32_t>( kPwlSlope1 ) == 0x40006061u );
static_assert( std::bit_cast<uint32_t>( kPwlSlope2 ) == 0x3F806061u );
static_assert( std::bit_cast<uint32_t>( kPwlSlope3 ) == 0x3F006061u );

inline float Clamp01( float v )
{
	return v < 0.0f ? 0.0f : ( v > 1.0f ? 1.0f : v );
}

// Gamma value to byte without rounding; below 0 and NaN give 0.
inline uint32_t GammaToByte( float v )
{
	if ( !( v >= 0.0f ) )
		return 0;
	if ( v > 255.0f )
		return 255;
	return uint32_t( v );
}

} // namespace

float Gamma22ToLinear( float x )
{
	return K_powf( x, 2.2f );
}

float LinearToGamma22( float x )
{
	return K_powf( x, kInvGamma22 );
}

float SrgbGammaToLinear( float x )
{
	if ( x > 1.0f )
		return K_powf( 1.0f, 2.4f );
	if ( x < 0.0f )
		return 0.0f;
	if ( x <= kSrgbToLinearThreshold )
		return x / 12.92f;
	return K_powf( ( x + 0.055f ) / 1.055f, 2.4f );
}

float SrgbLinearToGamma( float x )
{
	if ( x > 1.0f )
		x = 1.0f;
	else if ( x < 0.0f )
		return 0.0f;
	if ( x <= kLinearToSrgbThreshold )
		return x * 12.92f;
	return 1.055f * K_powf( x, kInvSrgbExponent ) - 0.055f;
}

Vector SrgbColorToLinear( const uint8_t *pRGB )
{
	return { SrgbGammaToLinear( float( pRGB[0] ) * kInv255 ), SrgbGammaToLinear( float( pRGB[1] ) * kInv255 ),
		SrgbGammaToLinear( float( pRGB[2] ) * kInv255 ) };
}

uint32_t LinearToSrgbColor( const Vector &linear )
{
	uint32_t r = GammaToByte( SrgbLinearToGamma( linear.x ) * 255.0f );
	uint32_t g = GammaToByte( SrgbLinearToGamma( linear.y ) * 255.0f );
	uint32_t b = GammaToByte( SrgbLinearToGamma( linear.z ) * 255.0f );
	return r | ( g << 8 ) | ( b << 16 ) | 0xFF000000u;
}

SIMDFloat4 SrgbGammaToLinearSIMD( SIMDFloat4 x )
{
	// MaxSIMD answers its second operand for a NaN lane, so a NaN becomes 0 here.
	x = MinSIMD( MaxSIMD( x, g_SimdZero ), g_SimdOne );
	SIMDFloat4 linearPart = MulSIMD( x, ReplicateSIMD( kInv12_92 ) );

	// b^2.375 = b^2 * b^(1/2) / b^(1/8)
	SIMDFloat4 b = MulSIMD( AddSIMD( x, ReplicateSIMD( 0.055f ) ), ReplicateSIMD( kInv1_055 ) );
	SIMDFloat4 s = SqrtSIMD( b );
	SIMDFloat4 e = SqrtSIMD( SqrtSIMD( s ) );
	SIMDFloat4 powerPart = MulSIMD( MulSIMD( b, b ), MulSIMD( DivSIMD( g_SimdOne, e ), s ) );

	SIMDFloat4 useLinear = CmpLeSIMD( x, ReplicateSIMD( kSrgbToLinearThreshold ) );
	return MaskedAssign( useLinear, linearPart, powerPart );
}

void SrgbGammaToLinearBytes( float *pOut, const uint8_t *pIn, size_t nCount )
{
	for ( size_t i = 0; i < nCount; ++i )
		pOut[i] = SrgbGammaToLinear( float( pIn[i] ) * kInv255 );
}

void SrgbGammaToLinearSIMDArray( float *pOut, const float *pIn, size_t nCount )
{
	size_t i = 0;
	for ( ; i + 4 <= nCount; i += 4 )
		StoreUnalignedSIMD( pOut + i, SrgbGammaToLinearSIMD( LoadUnalignedSIMD( pIn + i ) ) );
	if ( i < nCount )
	{
		float quad[4] = {};
		for ( size_t k = i; k < nCount; ++k )
			quad[k - i] = pIn[k];
		StoreUnalignedSIMD( quad, SrgbGammaToLinearSIMD( LoadUnalignedSIMD( quad ) ) );
		for ( size_t k = i; k < nCount; ++k )
			pOut[k] = quad[k - i];
	}
}

SIMDFloat4 SrgbLinearToGammaSIMD( SIMDFloat4 x )
{
	x = MinSIMD( MaxSIMD( x, g_SimdZero ), g_SimdOne );
	SIMDFloat4 linearPart = MulSIMD( ReplicateSIMD( 12.92f ), x );

	// x^(53/128) = x^(1/4 + 1/8 + 1/16 + 1/64) / x^(1/128 + 1/32). At x = 0 this
	// divides by zero; those lanes always take the linear part.
	SIMDFloat4 r1 = SqrtSIMD( x );
	SIMDFloat4 r2 = SqrtSIMD( r1 );
	SIMDFloat4 r3 = SqrtSIMD( r2 );
	SIMDFloat4 p = MulSIMD( r2, r3 );
	SIMDFloat4 r4 = SqrtSIMD( r3 );
	p = MulSIMD( p, r4 );
	SIMDFloat4 r5 = SqrtSIMD( r4 );
	SIMDFloat4 r6 = SqrtSIMD( r5 );
	p = MulSIMD( p, r6 );
	SIMDFloat4 r7 = SqrtSIMD( r6 );
	SIMDFloat4 q = MulSIMD( r7, r5 );
	p = MulSIMD( p, DivSIMD( g_SimdOne, q ) );
	SIMDFloat4 powerPart = SubSIMD( MulSIMD( p, ReplicateSIMD( 1.055f ) ), ReplicateSIMD( 0.055f ) );

	SIMDFloat4 useLinear = CmpLeSIMD( x, ReplicateSIMD( kLinearToSrgbThreshold ) );
	return MaskedAssign( useLinear, linearPart, powerPart );
}

float PwlGammaToLinear( float x )
{
	float linear;
	if ( x > 1.0f )
		linear = 1.0f;
	else if ( x < 0.0f )
		linear = 0.0f;
	else if ( x < 64.0f / 255.0f )
		linear = x * 255.0f * kInv1023;
	else if ( x < 96.0f / 255.0f )
	{
		float t = 510.0f * x - 64.0f;
		linear = ( std::floor( t / 512.0f ) + t ) * kInv1023;
	}
	else if ( x < 192.0f / 255.0f )
	{
		float t = 1020.0f * x - 256.0f;
		linear = ( std::floor( t / 256.0f ) + t ) * kInv1023;
	}
	else
	{
		float t = 2040.0f * x - 1024.0f;
		linear = ( std::floor( t / 128.0f ) + t ) * kInv1023;
	}
	return Clamp01( linear );
}

float PwlLinearToGamma( float x )
{
	float gamma;
	if ( x > 1.0f )
		gamma = 1.0f;
	else if ( x < 0.0f )
		gamma = 0.0f;
	else if ( x < 64.0f / 1023.0f )
		gamma = x * kPwlSlope0;
	else if ( x < 128.0f / 1023.0f )
		gamma = x * kPwlSlope1 + 32.0f / 255.0f;
	else if ( x < 512.0f / 1023.0f )
		gamma = x * kPwlSlope2 + 64.0f / 255.0f;
	else
		gamma = x * kPwlSlope3 + 128.0f / 255.0f;
	return Clamp01( gamma );
}

float SrgbGammaToPwlGamma( float x )
{
	return PwlLinearToGamma( SrgbGammaToLinear( x ) );
}

Vector4D *EncodeRGBM( Vector4D *pOut, const Vector &in )
{
	// Indexed access on purpose: when out and in share memory, the maximum below
	// must see the values just written.
	float *out = &pOut->x;
	const float *pIn = &in.x;
	for ( int i = 0; i < 3; ++i )
		out[i] = Clamp01( std::sqrt( pIn[i] ) * kRGBMRange );

	float m = pIn[0];
	if ( pIn[1] > m )
		m = pIn[1];
	if ( pIn[2] > m )
		m = pIn[2];

	float multiplier, scale;
	if ( m > kRGBMRange )
	{
		float a = std::ceil( m * 255.0f ) / 255.0f;
		if ( a > 1.0f )
		{
			multiplier = 1.0f;
			scale = 1.0f;
		}
		else
		{
			multiplier = a;
			scale = 1.0f / a;
		}
	}
	else
	{
		multiplier = 43.0f / 255.0f;
		scale = 255.0f / 43.0f;
	}
	out[3] = multiplier;
	for ( int i = 0; i < 3; ++i )
		out[i] = Clamp01( out[i] * scale );
	return pOut;
}

Vector DecodeRGBM( const Vector4D &in )
{
	Vector result;
	for ( int i = 0; i < 3; ++i )
	{
		float v = in[i] * 6.0f * in[3];
		result[i] = v * v;
	}
	return result;
}
