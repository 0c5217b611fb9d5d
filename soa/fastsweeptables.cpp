// The direction tables of the fast-sweep solvers.
#include "soa/fastsweeptables.h"

// Direction d walks x backwards when bit 0 is set, y when bit 1 is, z when bit 2 is.
const int32_t g_FastSweepDirectionSigns[8][3] = {
	{ 1, 1, 1 }, { -1, 1, 1 }, { 1, -1, 1 }, { -1, -1, 1 }, { 1, 1, -1 }, { -1, 1, -1 }, { 1, -1, -1 }, { -1, -1, -1 },
};

// The neighbour block already solved along each axis: the negated sign on that axis.
const int32_t g_FastSweepUpwindOffsets[8][3][3] = {
	{ { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } },
	{ { 1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } },
	{ { -1, 0, 0 }, { 0, 1, 0 }, { 0, 0, -1 } },
	{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, -1 } },
	{ { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },
	{ { 1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },
	{ { -1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },
	{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },
};

#include <atomic>

std::atomic<int32_t> g_nFastSweepWorkerCount{ 20 };
