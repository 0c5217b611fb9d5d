// A fuzz target's own checks: a failed one names itself and ends the run, so
// that the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK( condition ) \
	do \
	{ \
		if ( !( condition ) ) \
		{ \
			fprintf( stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition ); \
			abort(); \
		} \
	} while ( 0 )

// For checks written as a condition to reject: names the line that failed.
#define FUZZ_FAIL() \
	do \
	{ \
		fprintf( stderr, "%s:%d: check failed\n", __FILE__, __LINE__ ); \
		abort(); \
	} while ( 0 )
