// The shared uniform random-number generator of the engine's utility library (libkstdlib).
#pragma once

#include "plin0_api.h"

// Reseeds the shared generator; the same seed repeats the same sequence.
PLIN0_API void RandomSeed( int32_t nSeed );
// A uniform value in [flLow, flHigh).
PLIN0_API float RandomFloat( float flLow = 0.0f, float flHigh = 1.0f );
