// Four-lane operations beyond the shared set of simdfloat4.h, for the frustum tests and the point-quad
// geometry: strict comparisons, exclusive or, lane broadcasts and the any-lane test of a mask.
#pragma once

#include <xmmintrin.h>

#include "math/simdfloat4.h"

namespace SIMDLanes
{
inline SIMDFloat4 CmpLt( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_cmplt_ps( a, b ); }
inline SIMDFloat4 Xor( SIMDFloat4 a, SIMDFloat4 b ) { return _mm_xor_ps( a, b ); }
// Every lane takes lane nLane of v.
template <int nLane>
inline SIMDFloat4 Broadcast( SIMDFloat4 v )
{
	static_assert( nLane >= 0 && nLane < 4 );
	return _mm_shuffle_ps( v, v, _MM_SHUFFLE( nLane, nLane, nLane, nLane ) );
}
// True when some lane of a comparison result is set.
inline bool AnyLane( SIMDFloat4 mask ) { return _mm_movemask_ps( mask ) != 0; }
// Lane i of v, for reading and writing one lane in memory.
inline float &LaneRef( SIMDFloat4 &v, int i ) { return reinterpret_cast<float *>( &v )[i & 3]; }
inline float LaneOf( const SIMDFloat4 &v, int i ) { return reinterpret_cast<const float *>( &v )[i & 3]; }
} // namespace SIMDLanes
