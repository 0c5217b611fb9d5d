// Lane helpers of the quad-walking kernels.
#pragma once

#include "math/simdfloat4.h"

// Indexed by columns mod 4: entry k keeps lanes 0..k-1, entry 0 all four. The last
// quad of a row counts only in these lanes, so padding never enters a result.
inline constexpr SIMDFloat4 g_SOALastQuadMasks[4] = {
	SIMDFromBits( 0xFFFFFFFFu ),
	SIMDFromBits( 0xFFFFFFFFu, 0, 0, 0 ),
	SIMDFromBits( 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0 ),
	SIMDFromBits( 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0 ),
};

inline SIMDFloat4 LoadQuad( const void *p ) { return _mm_load_ps( static_cast<const float *>( p ) ); }
inline void StoreQuad( void *p, SIMDFloat4 v ) { _mm_store_ps( static_cast<float *>( p ), v ); }

// 1 / sqrt( q ) from the processor's estimate e refined once: e (3 - q e e) / 2.
inline SIMDFloat4 RefinedReciprocalSqrt( SIMDFloat4 q )
{
	SIMDFloat4 e = _mm_rsqrt_ps( q );
	return _mm_mul_ps( _mm_mul_ps( e, _mm_sub_ps( g_SimdThree, _mm_mul_ps( _mm_mul_ps( q, e ), e ) ) ), g_SimdHalf );
}
