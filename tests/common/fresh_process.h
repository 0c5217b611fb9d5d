// Runs a check in a new process, started afresh from the test binary: the math
// library's load-time start-up has run there, and nothing else has touched its
// one-way state (the start-up flags, the random contexts).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "tests/common/scopedtempdir.h"

#if defined( KANVA_SANITIZE )
#include <sanitizer/lsan_interface.h>
#endif

// The body reports what it found on stderr; the caller matches that text.
template <typename Body>
[[noreturn]] void RunAndExit( Body body )
{
	body();
	fflush( stdout );
	// _exit runs no destructor: the fixture's temporary directories go here.
	CScopedTempDir::RemoveAllHeld();
	// _exit skips the leak checker's own run at exit: it runs here.
#if defined( KANVA_SANITIZE )
	if ( __lsan_do_recoverable_leak_check() != 0 )
	{
		fprintf( stderr, "FAILED: memory leaked in the fresh process\n" );
		fflush( stderr );
		_exit( 4 );
	}
#endif
	fflush( stderr );
	_exit( 0 );
}

// The body (last, as it may hold commas) runs in the new process; its stderr must match regex.
#define EXPECT_IN_FRESH_PROCESS( regex, ... )                                            \
	do {                                                                                  \
		GTEST_FLAG_SET( death_test_style, "threadsafe" );                                 \
		EXPECT_EXIT( RunAndExit( __VA_ARGS__ ), ::testing::ExitedWithCode( 0 ), regex ); \
	} while ( 0 )

// A check inside such a body: gtest's own do not reach the parent, so a failure names
// the condition on stderr and ends the process with code 3.
[[noreturn]] inline void FreshProcessFail( const char *pszWhat )
{
	fprintf( stderr, "FAILED: %s\n", pszWhat );
	fflush( stderr );
	CScopedTempDir::RemoveAllHeld();
	_exit( 3 );
}
#define FRESH_CHECK( cond )                  \
	do {                                     \
		if ( !( cond ) )                     \
			FreshProcessFail( #cond );       \
	} while ( 0 )
