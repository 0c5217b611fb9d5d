// One generator for the whole process, behind a lock: a 64-bit linear congruential
// state whose output is permuted by an xorshift and a data-dependent rotation.
#include "plin0/kstdlib_random.h"

#include <cstdint>
#include <mutex>

namespace
{

constexpr uint64_t kMultiplier = 6364136223846793005ull;
constexpr uint64_t kIncrement = 1442695040888963407ull;
constexpr int kDefaultSeed = 0;

struct Generator_t
{
	std::mutex mutex;
	uint64_t state;

	Generator_t() { Seed( kDefaultSeed ); }

	void Seed( int nSeed )
	{
		state = 0;
		Step();
		state += uint64_t( uint32_t( nSeed ) );
		Step();
	}

	uint32_t Step()
	{
		uint64_t old = state;
		state = old * kMultiplier + kIncrement;
		uint32_t xorshifted = uint32_t( ( ( old >> 18 ) ^ old ) >> 27 );
		uint32_t rot = uint32_t( old >> 59 );
		return ( xorshifted >> rot ) | ( xorshifted << ( ( 32 - rot ) & 31 ) );
	}
};

Generator_t &Shared()
{
	static Generator_t s_Generator;
	return s_Generator;
}

uint32_t Next()
{
	Generator_t &g = Shared();
	std::lock_guard<std::mutex> lock( g.mutex );
	return g.Step();
}

} // namespace

void RandomSeed( int nSeed )
{
	Generator_t &g = Shared();
	std::lock_guard<std::mutex> lock( g.mutex );
	g.Seed( nSeed );
}

float RandomFloat( float flMin, float flMax )
{
	// 24 bits fill the float's significand, so every value of [0, 1) on that grid is equally likely.
	float u = float( Next() >> 8 ) * ( 1.0f / 16777216.0f );
	return flMin + ( flMax - flMin ) * u;
}

int RandomInt( int nMin, int nMax )
{
	if ( nMax <= nMin )
		return nMin;
	uint64_t nRange = uint64_t( int64_t( nMax ) - int64_t( nMin ) ) + 1;   // up to 2^32
	// Rejection keeps the result unbiased: values of the last partial block are drawn again.
	uint64_t nLimit = ( uint64_t( 1 ) << 32 ) - ( ( uint64_t( 1 ) << 32 ) % nRange );
	uint64_t x;
	do
		x = Next();
	while ( x >= nLimit );
	return int( int64_t( nMin ) + int64_t( x % nRange ) );
}
