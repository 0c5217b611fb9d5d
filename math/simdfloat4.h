// The four-lane float of the math library and the few lane operations its users share.
#pragma once

#include <xmmintrin.h>
#include <emmintrin.h>

#include <bit>
#include <cstdint>

// 16-byte aligned; lane 0 is the lowest address.
typedef __m128 SIMDFloat4;

// Builds a four-lane value from bit patterns at compile time, so that constants
// need no initialiser and are valid before any code of the module runs. Lane by lane:
// clang cannot evaluate a bit cast to a vector type in a constant expression.
constexpr SIMDFloat4 SIMDFromBits( uint32_t a, uint32_t b, uint32_t c, uint32_t d )
{
	return SIMDFloat4{ std::bit_cast<float>( a ), std::bit_cast<float>( b ), std::bit_cast<float>( c ),
		std::bit_cast<float>( d ) };
}
constexpr SIMDFloat4 SIMDFromBits( uint32_t u ) { return SIMDFromBits( u, u, u, u ); }

// The shared four-lane constants; every subsystem reads these same objects.
extern const SIMDFloat4 g_SimdZero;
extern const SIMDFloat4 g_SimdHalf;
extern const SIMDFloat4 g_SimdOne;
extern const SIMDFloat4 g_SimdTwo;
extern const SIMDFloat4 g_SimdThree;
extern const SIMDFloat4 g_SimdFour;
extern const SIMDFloat4 g_SimdMinusOne;
extern const SIMDFloat4 g_SimdEpsilon;      // 2^-23
extern const SIMDFloat4 g_SimdFltMax;
extern const SIMDFloat4 g_SimdNegFltMax;
extern const SIMDFloat4 g_SimdSignMask;
extern const SIMDFloat4 g_SimdAbsMask;
extern const SIMDFloat4 g_SimdAllOnes;
extern const SIMDFloat4 g_SimdLaneIndex;    // 0, 1, 2, 3
extern const SIMDFloat4 g_SimdLaneMasks[4]; // mask i: all bits of lane i
extern const SIMDFloat4 g_SimdOddLaneMask;  // lanes 1 and 3

inline SIMDFloat4 ReplicateSIMD( float f ) { return _mm_set1_ps( f ); }
// The lanes a, b, c, d in that order.
inline SIMDFloat4 FourLanesSIMD( float a, float b, float c, float d ) { return _mm_setr_ps( a, b, c, d ); }
inline SIMDFloat4 LoadAlignedSIMD( const float *p ) { return _mm_load_ps( p ); }
inline void StoreAlignedSIMD( float *p, SIMDFloat4 v ) { _mm_store_ps( p, v ); }
inline SIMDFloat4 LoadUnalignedSIMD( const float *p ) { return _mm_loadu_ps( p ); }
inline void StoreUnalignedSIMD( float *p, SIMDFloat4 v ) { _mm_storeu_ps( p, v ); }
// A store that bypasses the cache, to 16-byte aligned memory; a store fence must follow before other threads read it.
inline void StreamAlignedSIMD( float *p, SIMDFloat4 v ) { _mm_stream_ps( p, v ); }

inline SIMDFloat4 AddSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_add_ps( a, b ); }
inline SIMDFloat4 SubSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_sub_ps( a, b ); }
inline SIMDFloat4 MulSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_mul_ps( a, b ); }
inline SIMDFloat4 DivSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_div_ps( a, b ); }
inline SIMDFloat4 SqrtSIMD( SIMDFloat4 a ) { return _mm_sqrt_ps( a ); }
// The processor's estimate, about 12 bits; not a division.
inline SIMDFloat4 ReciprocalEstSIMD( SIMDFloat4 a ) { return _mm_rcp_ps( a ); }
// The processor's estimate of 1 / sqrt, about 12 bits.
inline SIMDFloat4 ReciprocalSqrtEstSIMD( SIMDFloat4 a ) { return _mm_rsqrt_ps( a ); }
// A NaN lane of a gives b.
inline SIMDFloat4 MinSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_min_ps( a, b ); }
inline SIMDFloat4 MaxSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_max_ps( a, b ); }

// Comparisons answer all bits set in the lanes where they hold.
inline SIMDFloat4 CmpEqSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_cmpeq_ps( a, b ); }
inline SIMDFloat4 CmpLtSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_cmplt_ps( a, b ); }
inline SIMDFloat4 CmpGtSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_cmpgt_ps( a, b ); }
inline SIMDFloat4 CmpLeSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_cmple_ps( a, b ); }
inline SIMDFloat4 CmpGeSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_cmpge_ps( a, b ); }
inline SIMDFloat4 AndSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_and_ps( a, b ); }
inline SIMDFloat4 AndNotSIMD( SIMDFloat4 notA, SIMDFloat4 b ) { return _mm_andnot_ps( notA, b ); }
inline SIMDFloat4 OrSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_or_ps( a, b ); }
// Lanes where mask is set take a, the others b.
inline SIMDFloat4 MaskedAssign( SIMDFloat4 mask, SIMDFloat4 a, SIMDFloat4 b )
{
	return OrSIMD( AndSIMD( mask, a ), AndNotSIMD( mask, b ) );
}

// The lanes v[L0], v[L1], v[L2], v[L3].
template <int L0, int L1, int L2, int L3>
inline SIMDFloat4 ShuffleSIMD( SIMDFloat4 v )
{
	return _mm_shuffle_ps( v, v, _MM_SHUFFLE( L3, L2, L1, L0 ) );
}
// The lanes a[A0], a[A1], b[B0], b[B1].
template <int A0, int A1, int B0, int B1>
inline SIMDFloat4 ShuffleTwoSIMD( SIMDFloat4 a, SIMDFloat4 b )
{
	return _mm_shuffle_ps( a, b, _MM_SHUFFLE( B1, B0, A1, A0 ) );
}
// Lane LANE of v in all four lanes.
template <int LANE>
inline SIMDFloat4 SplatSIMD( SIMDFloat4 v )
{
	return ShuffleSIMD<LANE, LANE, LANE, LANE>( v );
}

inline SIMDFloat4 XorSIMD( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_xor_ps( a, b ); }
// True when some lane of a comparison result is set.
inline bool IsAnyLaneSetSIMD( SIMDFloat4 mask ) { return _mm_movemask_ps( mask ) != 0; }
// Lane nLane of v in memory, for writing one lane of a value kept in a record.
inline float &SubFloatRef( SIMDFloat4 &v, int nLane ) { return reinterpret_cast<float *>( &v )[nLane & 3]; }

// Lane 0 as a float.
inline float FirstLaneSIMD( SIMDFloat4 v ) { return _mm_cvtss_f32( v ); }
// v with lane 0 replaced by f.
inline SIMDFloat4 WithFirstLaneSIMD( SIMDFloat4 v, float f ) { return _mm_move_ss( v, _mm_set_ss( f ) ); }
// -v lane by lane: the sign bit flipped, as the scalar negation does.
inline SIMDFloat4 NegateSIMD( SIMDFloat4 v ) { return _mm_xor_ps( v, _mm_set1_ps( -0.0f ) ); }
// All bits set in lane LANE, clear in the others: a mask for MaskedAssign and AndNotSIMD.
template <int LANE>
inline SIMDFloat4 LaneMaskSIMD()
{
	static_assert( LANE >= 0 && LANE < 4 );
	return _mm_castsi128_ps( _mm_setr_epi32( LANE == 0 ? -1 : 0, LANE == 1 ? -1 : 0, LANE == 2 ? -1 : 0, LANE == 3 ? -1 : 0 ) );
}

inline float SubFloat( SIMDFloat4 v, int nLane )
{
	alignas( 16 ) float f[4];
	_mm_store_ps( f, v );
	return f[nLane & 3];
}
