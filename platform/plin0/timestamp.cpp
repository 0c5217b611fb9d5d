// The time-stamp counter. The stand-in counts nanoseconds of the monotonic clock, so
// its frequency is exact and the same on every machine.
#include "plin0/platform.h"

#include <ctime>

uint64_t Plat_ReadTimeStampCounter()
{
	timespec ts;
	clock_gettime( CLOCK_MONOTONIC, &ts );
	return uint64_t( ts.tv_sec ) * 1000000000ull + uint64_t( ts.tv_nsec );
}

uint64_t Plat_GetCPUFrequency()
{
	return 1000000000ull;
}
