// Test control of the platform stand-in's clock: Plat_FloatTime can be driven, so that
// code measuring seconds can be tested without waiting for them.
#pragma once

#include "plin0/plin0_api.h"

// From now on Plat_FloatTime answers flStart + flRate x the real seconds since this
// call (a rate of 0 stops the clock at flStart).
PLIN0_API void PlinTest_DriveFloatTime( double flStart, double flRate );
// Back to the real clock.
PLIN0_API void PlinTest_ReleaseFloatTime();
