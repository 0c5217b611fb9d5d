// The process-wide random-number generator of the engine's utility library.
#pragma once

#include "plin0/plin0_api.h"

// Restarts the shared sequence: the same seed gives the same values in the same order.
// Until the first call the generator runs from a fixed seed, so a run is reproducible.
PLIN0_API void RandomSeed( int nSeed );

// A uniform value in [flMin, flMax] (the upper bound can come out through rounding).
PLIN0_API float RandomFloat( float flMin = 0.0f, float flMax = 1.0f );

// A uniform integer in [nMin, nMax], both ends included; nMin when nMax < nMin.
PLIN0_API int RandomInt( int nMin, int nMax );
