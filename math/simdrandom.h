// Eight shared generators of four uniform floats in [0, 1) at a time: an additive
// lagged-Fibonacci sequence with lags 24 and 55, modulo 1, on four independent lanes.
#pragma once

#include <cstdint>

#include "math/simdfloat4.h"

constexpr int kSIMDRandomContextCount = 8;

struct alignas( 16 ) SIMDRandomContext
{
	SIMDFloat4 m_Table[55];
	SIMDFloat4 *m_pK;   // entry added in the next step
	SIMDFloat4 *m_pJ;   // entry replaced in the next step
};

// Affects only the contexts created after the call.
void SeedSIMDRandom( uint32_t nSeed );

// Answers a slot index (0 to 7) that the caller owns until it releases it; waits,
// yielding the processor, while all eight are taken.
int AcquireSIMDRandomContext();

// Four new values of the owned slot's sequence.
SIMDFloat4 SIMDRandomFloats( int nContext );

// The context keeps its position in the sequence for the next owner.
void ReleaseSIMDRandomContext( int nContext );
