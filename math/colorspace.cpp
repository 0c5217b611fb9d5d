// Colour-space conversions. Every constant is the single-precision value the
// formulas name; the four-lane forms trade the exact exponents for square roots.
#include "math/colorspace.h"

#include <immintrin.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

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

// SrgbGammaToLinear of every byte code, filled at start-up (below).
alignas( 64 ) float s_SrgbByteToLinear[256];

// From this many bytes of output on, the bulk forms store past the caches: such a plane
// would only push everything else out of them.
constexpr size_t kStreamingBytes = size_t( 4 ) << 20;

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
	return { s_SrgbByteToLinear[pRGB[0]], s_SrgbByteToLinear[pRGB[1]], s_SrgbByteToLinear[pRGB[2]] };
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

namespace
{

// Table look-ups eight bytes at a time: with SSE2 two quads from one 8-byte load, with
// AVX2 one eight-lane store.
inline float ByteToLinear( uint64_t w, int nByte )
{
	return s_SrgbByteToLinear[( w >> ( 8 * nByte ) ) & 0xFF];
}

// One quad or one octet of results: past the cache when streaming (the output is then aligned).
template <bool bStream>
inline void StoreQuad( float *pOut, SIMDFloat4 v )
{
	if constexpr ( bStream )
		StreamAlignedSIMD( pOut, v );
	else
		StoreUnalignedSIMD( pOut, v );
}

template <bool bStream>
__attribute__( ( target( "avx2" ) ) ) inline void StoreOctAVX2( float *pOut, __m256 v )
{
	if constexpr ( bStream )
		_mm256_stream_ps( pOut, v );
	else
		_mm256_storeu_ps( pOut, v );
}

template <bool bStream>
void SrgbBytesToLinearOcts( float *pOut, const uint8_t *pIn, size_t nOcts )
{
	for ( size_t o = 0; o < nOcts; ++o, pOut += 8, pIn += 8 )
	{
		uint64_t w;
		memcpy( &w, pIn, 8 );
		StoreQuad<bStream>( pOut, FourLanesSIMD( ByteToLinear( w, 0 ), ByteToLinear( w, 1 ), ByteToLinear( w, 2 ),
			ByteToLinear( w, 3 ) ) );
		StoreQuad<bStream>( pOut + 4, FourLanesSIMD( ByteToLinear( w, 4 ), ByteToLinear( w, 5 ), ByteToLinear( w, 6 ),
			ByteToLinear( w, 7 ) ) );
	}
}

template <bool bStream>
__attribute__( ( target( "avx2" ) ) ) void SrgbBytesToLinearOctsAVX2( float *pOut, const uint8_t *pIn, size_t nOcts )
{
	const float *t = s_SrgbByteToLinear;
	for ( size_t o = 0; o < nOcts; ++o, pOut += 8, pIn += 8 )
	{
		StoreOctAVX2<bStream>(
			pOut, _mm256_setr_ps( t[pIn[0]], t[pIn[1]], t[pIn[2]], t[pIn[3]], t[pIn[4]], t[pIn[5]], t[pIn[6]], t[pIn[7]] ) );
	}
}

// The four-lane form over whole quads, and the eight-lane form of the same steps.
template <bool bStream>
void SrgbGammaToLinearQuads( float *pOut, const float *pIn, size_t nQuads )
{
	for ( size_t q = 0; q < nQuads; ++q, pOut += 4, pIn += 4 )
	{
		StoreQuad<bStream>( pOut, SrgbGammaToLinearSIMD( LoadUnalignedSIMD( pIn ) ) );
	}
}

template <bool bStream>
__attribute__( ( target( "avx2" ) ) ) void SrgbGammaToLinearOctsAVX2( float *pOut, const float *pIn, size_t nOcts )
{
	const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps( 1.0f );
	const __m256 inv12_92 = _mm256_set1_ps( kInv12_92 ), offset = _mm256_set1_ps( 0.055f );
	const __m256 inv1_055 = _mm256_set1_ps( kInv1_055 ), threshold = _mm256_set1_ps( kSrgbToLinearThreshold );
	for ( size_t o = 0; o < nOcts; ++o, pOut += 8, pIn += 8 )
	{
		// The steps of SrgbGammaToLinearSIMD, operand for operand.
		__m256 x = _mm256_min_ps( _mm256_max_ps( _mm256_loadu_ps( pIn ), zero ), one );
		__m256 linearPart = _mm256_mul_ps( x, inv12_92 );
		__m256 b = _mm256_mul_ps( _mm256_add_ps( x, offset ), inv1_055 );
		__m256 s = _mm256_sqrt_ps( b );
		__m256 e = _mm256_sqrt_ps( _mm256_sqrt_ps( s ) );
		__m256 powerPart = _mm256_mul_ps( _mm256_mul_ps( b, b ), _mm256_mul_ps( _mm256_div_ps( one, e ), s ) );
		__m256 useLinear = _mm256_cmp_ps( x, threshold, _CMP_LE_OS );
		StoreOctAVX2<bStream>(
			pOut, _mm256_or_ps( _mm256_and_ps( useLinear, linearPart ), _mm256_andnot_ps( useLinear, powerPart ) ) );
	}
}

// Whole groups of values, of which the first output is 32-byte aligned when streaming.
typedef void ( *SrgbQuadsFunc_t )( float *pOut, const float *pIn, size_t nQuads, bool bStream );
typedef void ( *SrgbByteOctsFunc_t )( float *pOut, const uint8_t *pIn, size_t nOcts, bool bStream );

template <void ( *STREAMING )( float *, const uint8_t *, size_t ), void ( *CACHED )( float *, const uint8_t *, size_t )>
void SrgbBytesToLinearOctsEither( float *pOut, const uint8_t *pIn, size_t nOcts, bool bStream )
{
	( bStream ? STREAMING : CACHED )( pOut, pIn, nOcts );
}

void SrgbGammaToLinearQuadsFourLane( float *pOut, const float *pIn, size_t nQuads, bool bStream )
{
	if ( bStream )
		SrgbGammaToLinearQuads<true>( pOut, pIn, nQuads );
	else
		SrgbGammaToLinearQuads<false>( pOut, pIn, nQuads );
}

void SrgbGammaToLinearQuadsAVX2( float *pOut, const float *pIn, size_t nQuads, bool bStream )
{
	size_t nOcts = nQuads / 2;
	if ( bStream )
		SrgbGammaToLinearOctsAVX2<true>( pOut, pIn, nOcts );
	else
		SrgbGammaToLinearOctsAVX2<false>( pOut, pIn, nOcts );
	if ( nQuads & 1 )
		SrgbGammaToLinearQuads<false>( pOut + nOcts * 8, pIn + nOcts * 8, 1 );
}

bool HasAVX2()
{
	__builtin_cpu_init();
	return __builtin_cpu_supports( "avx2" );
}

std::atomic<SrgbQuadsFunc_t> s_pfnSrgbGammaToLinearQuads{ SrgbGammaToLinearQuadsFourLane };
std::atomic<SrgbByteOctsFunc_t> s_pfnSrgbBytesToLinearOcts{
	SrgbBytesToLinearOctsEither<SrgbBytesToLinearOcts<true>, SrgbBytesToLinearOcts<false>> };

// Values before the first output that lies on a 32-byte boundary (all of them when none does).
size_t ValuesBeforeAlignedOutput( const float *pOut, size_t nCount )
{
	size_t nMisaligned = ( uintptr_t( pOut ) & 31 ) / sizeof( float );
	size_t nHead = ( uintptr_t( pOut ) % sizeof( float ) ) ? nCount : ( 8 - nMisaligned ) % 8;
	return nHead < nCount ? nHead : nCount;
}

// The table and the path are ready before the module's ordinary static initialisers run.
__attribute__( ( constructor( 111 ) ) ) void ColorSpace_LoadTimeInit()
{
	for ( int i = 0; i < 256; ++i )
		s_SrgbByteToLinear[i] = SrgbGammaToLinear( float( i ) * kInv255 );
	SrgbGammaToLinearSIMDArray_SelectPath( SRGB_ARRAY_PATH_AUTO );
}

} // namespace

bool SrgbGammaToLinearSIMDArray_SelectPath( SrgbArrayPath_t path )
{
	SrgbQuadsFunc_t pfn = SrgbGammaToLinearQuadsFourLane;
	SrgbByteOctsFunc_t pfnBytes = SrgbBytesToLinearOctsEither<SrgbBytesToLinearOcts<true>, SrgbBytesToLinearOcts<false>>;
	if ( path == SRGB_ARRAY_PATH_AVX2 || path == SRGB_ARRAY_PATH_AUTO )
	{
		bool bAVX2 = HasAVX2();
		if ( path == SRGB_ARRAY_PATH_AVX2 && !bAVX2 )
			return false;
		if ( bAVX2 )
		{
			pfn = SrgbGammaToLinearQuadsAVX2;
			pfnBytes = SrgbBytesToLinearOctsEither<SrgbBytesToLinearOctsAVX2<true>, SrgbBytesToLinearOctsAVX2<false>>;
		}
	}
	s_pfnSrgbGammaToLinearQuads.store( pfn, std::memory_order_relaxed );
	s_pfnSrgbBytesToLinearOcts.store( pfnBytes, std::memory_order_relaxed );
	return true;
}

void SrgbGammaToLinearBytes( float *pOut, const uint8_t *pIn, size_t nCount )
{
	bool bStream = nCount * sizeof( float ) >= kStreamingBytes;
	size_t nHead = bStream ? ValuesBeforeAlignedOutput( pOut, nCount ) : 0;
	for ( size_t i = 0; i < nHead; ++i )
		pOut[i] = s_SrgbByteToLinear[pIn[i]];
	size_t nOcts = ( nCount - nHead ) / 8;
	s_pfnSrgbBytesToLinearOcts.load( std::memory_order_relaxed )( pOut + nHead, pIn + nHead, nOcts, bStream );
	if ( bStream )
		_mm_sfence();
	for ( size_t i = nHead + nOcts * 8; i < nCount; ++i )
		pOut[i] = s_SrgbByteToLinear[pIn[i]];
}

void SrgbGammaToLinearSIMDArray( float *pOut, const float *pIn, size_t nCount )
{
	// A head up to the first aligned output when streaming, the whole quads, then what is
	// left as one padded quad; the head and the rest go through padded quads too.
	auto convertPadded = []( float *pDst, const float *pSrc, size_t n ) {
		for ( size_t i = 0; i < n; i += 4 )
		{
			size_t m = n - i < 4 ? n - i : 4;
			float quad[4] = {};
			memcpy( quad, pSrc + i, m * sizeof( float ) );
			StoreUnalignedSIMD( quad, SrgbGammaToLinearSIMD( LoadUnalignedSIMD( quad ) ) );
			memcpy( pDst + i, quad, m * sizeof( float ) );
		}
	};
	bool bStream = nCount * sizeof( float ) >= kStreamingBytes;
	size_t nHead = bStream ? ValuesBeforeAlignedOutput( pOut, nCount ) : 0;
	convertPadded( pOut, pIn, nHead );
	size_t nQuads = ( nCount - nHead ) / 4;
	s_pfnSrgbGammaToLinearQuads.load( std::memory_order_relaxed )( pOut + nHead, pIn + nHead, nQuads, bStream );
	if ( bStream )
		_mm_sfence();
	size_t nDone = nHead + nQuads * 4;
	convertPadded( pOut + nDone, pIn + nDone, nCount - nDone );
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
