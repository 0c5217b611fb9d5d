// Direction tables of the fast-sweep solvers: the sign of each axis for the eight
// sweep directions, and per direction and axis the offset to the upwind neighbour.
#pragma once

#include <cstdint>

extern const int32_t g_FastSweepDirectionSigns[8][3];
extern const int32_t g_FastSweepUpwindOffsets[8][3][3];
