// A fuzz target's own checks: a failed one names itself and ends the run, so
// that the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// For targets whose library prints to stderr (a parser runtime's syntax errors):
// unless the command line sets -close_fd_mask, stderr is closed with
// -close_fd_mask=2, and the fuzzer and the sanitizers keep reporting on a copy.
// Call from LLVMFuzzerInitialize.
inline void FuzzCloseStderrUnlessAsked( int *pArgc, char ***pArgv )
{
	static std::vector<char *> s_Arguments;
	s_Arguments.assign( *pArgv, *pArgv + *pArgc );
	for ( const char *pszArg : s_Arguments )
	{
		if ( strncmp( pszArg, "-close_fd_mask=", 15 ) == 0 )
			return;
	}
	s_Arguments.push_back( const_cast<char *>( "-close_fd_mask=2" ) );
	*pArgc = int( s_Arguments.size() );
	s_Arguments.push_back( nullptr );
	*pArgv = s_Arguments.data();
}
