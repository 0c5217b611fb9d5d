// Assertions, process end and debugger support.
#include "plin0/dbg.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "plin0/logging.h"
#include "platform/testing/plin0_testing.h"

namespace
{
std::atomic<bool> s_bAssertBreak{ false };
std::atomic<int64_t> s_nAsserts{ 0 };
std::atomic<bool> s_bCollectMiniDumps{ false };
std::atomic<int64_t> s_nMiniDumps{ 0 };
std::mutex s_AssertMutex;
std::string s_LastAssert;
std::mutex s_DebugStringMutex;
bool s_bCaptureDebugStrings = false;
bool s_bQuietDebugStrings = false;
std::vector<std::string> s_DebugStrings;
} // namespace

// The result tells the caller whether to break, which needs both the test switch and an attached
// debugger. Text beyond 1023 characters is cut.
bool AssertMsg_ConditionFailed( AssertSiteInfo_t &site, const char *pFmt, ... )
{
	char msg[1024];
	va_list args;
	va_start( args, pFmt );
	vsnprintf( msg, sizeof( msg ), pFmt, args );
	va_end( args );
	s_nAsserts.fetch_add( 1 );
	{
		// The lock ends with this block, before the logging call, so code run by the logger can
		// ask for the last assertion text without a deadlock.
		std::lock_guard<std::mutex> lock( s_AssertMutex );
		s_LastAssert = msg;
	}
	LeafCodeInfo_t code{ site.m_pszFile, site.m_nLine, site.m_pszFunction };
	LoggingSystem_Log( LOG_GENERAL, LS_ASSERT, code, "Assertion Failed: %s\n", msg );
	return s_bAssertBreak.load() && Plat_IsInDebugSessionRaw();
}

// _exit runs no exit handlers or static destructors and does not flush stdio, so the two streams
// are flushed by hand first.
void Plat_ExitProcess( int nCode )
{
	fflush( stdout );
	fflush( stderr );
	_exit( nCode );
}

bool Plat_ShouldCollectMiniDumpsForFatalErrors()
{
	return s_bCollectMiniDumps.load();
}

bool Plat_WriteMiniDump( const char *pszReason )
{
	s_nMiniDumps.fetch_add( 1 );
	// The stand-in records the request; a real dump writer is the platform's business.
	LoggingSystem_Log( LOG_GENERAL, LS_MESSAGE, "Crash dump requested: %s\n", pszReason ? pszReason : "" );
	return false;
}

// Linux gives the process id of the tracer in this file, 0 when there is none. A file that cannot
// be opened counts as no debugger.
bool Plat_IsInDebugSessionRaw()
{
	FILE *f = fopen( "/proc/self/status", "r" );
	if ( !f )
		return false;
	char line[256];
	int tracer = 0;
	while ( fgets( line, sizeof( line ), f ) )
	{
		if ( strncmp( line, "TracerPid:", 10 ) == 0 )
		{
			// The label is 10 characters long, and atoi skips the white space after it.
			tracer = atoi( line + 10 );
			break;
		}
	}
	fclose( f );
	return tracer != 0;
}

void Plat_DebugString( const char *psz )
{
	if ( !psz )
		return;
	{
		std::lock_guard<std::mutex> lock( s_DebugStringMutex );
		if ( s_bCaptureDebugStrings )
			s_DebugStrings.emplace_back( psz );
		// Quiet has an effect only while capturing; otherwise the text still goes to stderr.
		if ( s_bCaptureDebugStrings && s_bQuietDebugStrings )
			return;
	}
	fputs( psz, stderr );
}

// Any change of mode drops the strings gathered so far, also when capture is switched off.
void PlinTest_CaptureDebugStrings( bool bOn, bool bQuiet )
{
	std::lock_guard<std::mutex> lock( s_DebugStringMutex );
	s_bCaptureDebugStrings = bOn;
	s_bQuietDebugStrings = bQuiet;
	s_DebugStrings.clear();
}

std::vector<std::string> PlinTest_TakeDebugStrings()
{
	std::lock_guard<std::mutex> lock( s_DebugStringMutex );
	// The result is built while the lock is still held, and the move leaves the list empty for the
	// next capture.
	return std::move( s_DebugStrings );
}

void Plat_DebugPrint( const char *pFmt, ... )
{
	va_list args;
	va_start( args, pFmt );
	vfprintf( stderr, pFmt, args );
	va_end( args );
}

void Plat_DebugBreak()
{
	// An untraced process would be ended by SIGTRAP under its default action, so without a
	// debugger this does nothing.
	if ( Plat_IsInDebugSessionRaw() )
		raise( SIGTRAP );
}

void PlinTest_SetAssertBreak( bool bBreak ) { s_bAssertBreak.store( bBreak ); }
int64_t PlinTest_AssertCount() { return s_nAsserts.load(); }
std::string PlinTest_LastAssertText()
{
	std::lock_guard<std::mutex> lock( s_AssertMutex );
	return s_LastAssert;
}
void PlinTest_SetCollectMiniDumps( bool bCollect ) { s_bCollectMiniDumps.store( bCollect ); }
int64_t PlinTest_MiniDumpCount() { return s_nMiniDumps.load(); }
