// Absolute deadlines for the timed waits of the platform's locks and events.
#pragma once

#include <cstdint>
#include <ctime>

// nMilliseconds from now on the given clock (condition variables are set to the
// monotonic clock; thread joins only take the real-time clock).
inline timespec ThreadDeadlineAfter( clockid_t clock, uint32_t nMilliseconds )
{
	timespec ts;
	clock_gettime( clock, &ts );
	ts.tv_sec += nMilliseconds / 1000;
	ts.tv_nsec += long( nMilliseconds % 1000 ) * 1000000L;
	if ( ts.tv_nsec >= 1000000000L )
	{
		ts.tv_sec += 1;
		ts.tv_nsec -= 1000000000L;
	}
	return ts;
}
