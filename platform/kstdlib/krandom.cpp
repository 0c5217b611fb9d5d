// The shared generator: a 64-bit linear congruential state with a permuted 32-bit output, behind a lock
// because any thread may draw from it.
#include "krandom.h"

#include <cmath>
#include <mutex>

namespace
{
std::mutex s_RandomMutex;
uint64_t s_nRandomState = 0x853C49E6748FEA9BULL;

void SeedLocked( int32_t nSeed )
{
	s_nRandomState = 0;
	s_nRandomState = s_nRandomState * 6364136223846793005ULL + 1442695040888963407ULL;
	s_nRandomState += (uint64_t)(uint32_t)nSeed;
	s_nRandomState = s_nRandomState * 6364136223846793005ULL + 1442695040888963407ULL;
}

uint32_t NextLocked()
{
	uint64_t old = s_nRandomState;
	s_nRandomState = old * 6364136223846793005ULL + 1442695040888963407ULL;
	uint32_t xorshifted = (uint32_t)( ( ( old >> 18u ) ^ old ) >> 27u );
	uint32_t rot = (uint32_t)( old >> 59u );
	return ( xorshifted >> rot ) | ( xorshifted << ( ( 32u - rot ) & 31u ) );
}

uint32_t Next()
{
	std::lock_guard<std::mutex> lock( s_RandomMutex );
	return NextLocked();
}
} // namespace

void RandomSeed( int32_t nSeed )
{
	std::lock_guard<std::mutex> lock( s_RandomMutex );
	SeedLocked( nSeed );
}

float RandomFloat( float flLow, float flHigh )
{
	// 24 random bits give every float of [0, 1) that a step of 2^-24 reaches, and never 1.
	float u = (float)( Next() >> 8 ) * ( 1.0f / 16777216.0f );
	float r = flLow + ( flHigh - flLow ) * u;
	// Rounding of the sum may land on the upper bound; keep the interval half open.
	if ( flHigh > flLow && !( r < flHigh ) )
		r = std::nextafter( flHigh, flLow );
	return r;
}
