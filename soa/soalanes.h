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

inline SIMDFloat4 LoadQuad( const void *p ) { return LoadAlignedSIMD( static_cast<const float *>( p ) ); }
inline void StoreQuad( void *p, SIMDFloat4 v ) { StoreAlignedSIMD( static_cast<float *>( p ), v ); }

// 1 / sqrt( q ) from the processor's estimate e refined once: e (3 - q e e) / 2.
inline SIMDFloat4 RefinedReciprocalSqrt( SIMDFloat4 q )
{
	SIMDFloat4 e = ReciprocalSqrtEstSIMD( q );
	return MulSIMD( MulSIMD( e, SubSIMD( g_SimdThree, MulSIMD( MulSIMD( q, e ), e ) ) ), g_SimdHalf );
}
