// Test controls of the platform stand-in: log capture, command line,
// environment, allocation failures and allocation statistics.
#pragma once

#include <string>
#include <vector>
#include "plin0/plin0_api.h"

struct PlinTestLogLine_t
{
	std::string channel;
	int severity;
	std::string text;
	std::string file;   // code location, when the line carried one
	int line;
};

// Log capture: while on, lines are recorded (and still printed unless bQuiet).
PLIN0_API void PlinTest_CaptureLog( bool bOn, bool bQuiet = true );
PLIN0_API std::vector<PlinTestLogLine_t> PlinTest_TakeLog();
// Concatenation of the captured texts (consumes them).
PLIN0_API std::string PlinTest_TakeLogText();

// Capture of Plat_DebugString: while on, every call's text is recorded (and still
// written to stderr unless bQuiet); turning it on or off empties the record.
PLIN0_API void PlinTest_CaptureDebugStrings( bool bOn, bool bQuiet = true );
PLIN0_API std::vector<std::string> PlinTest_TakeDebugStrings();

// Replaces the process command line seen through CommandLine().
PLIN0_API void PlinTest_SetCommandLine( const char *pszCommandLine );

// Environment seen through Plat_GetEnv: pszValue null removes the variable.
PLIN0_API void PlinTest_SetEnv( const char *pszName, const char *pszValue );

// Allocation statistics of g_pMemAlloc.
struct PlinTestAllocStats_t
{
	int64_t nLiveBlocks;
	int64_t nLiveBytes;
	int64_t nTotalAllocs;
	int64_t nRegisteredUsageBytes;   // slots 26-28
	int64_t nOutOfMemoryCalls;       // slot 35
};
PLIN0_API PlinTestAllocStats_t PlinTest_GetAllocStats();
// Blocks that the other platform library carves out of memory of its own (the nodes
// and strings of the key-values system) count in the statistics as blocks of
// g_pMemAlloc would; the memory they are carved from is not counted. That library
// keeps its counts itself, per thread, and PlinTest_GetAllocStats adds what the
// function it installs here answers (its live blocks and bytes and the blocks it
// carved in all). Installing null removes it.
struct PlinTestCarvedCounts_t
{
	int64_t nLiveBlocks;
	int64_t nLiveBytes;
	int64_t nTotalAllocs;
};
using PlinTestCarvedCountsFn_t = PlinTestCarvedCounts_t ( * )();
PLIN0_API void PlinTest_SetCarvedBlockCounts( PlinTestCarvedCountsFn_t pfnCounts );
// After nAllocsToSucceed more successful allocations, the following ones answer null
// (nAllocsToSucceed < 0 turns failures off). Counts allocations of every thread.
PLIN0_API void PlinTest_FailAllocationsAfter( int64_t nAllocsToSucceed );
// Allocations and reallocations of at least nBytes answer null (0 turns this off).
PLIN0_API void PlinTest_FailAllocationsOfAtLeast( size_t nBytes );

// What AssertMsg_ConditionFailed answers (false by default: never break) and how many assertions failed.
PLIN0_API void PlinTest_SetAssertBreak( bool bBreak );
PLIN0_API int64_t PlinTest_AssertCount();
PLIN0_API std::string PlinTest_LastAssertText();

// Whether Plat_ShouldCollectMiniDumpsForFatalErrors answers true; counts of dump requests.
PLIN0_API void PlinTest_SetCollectMiniDumps( bool bCollect );
PLIN0_API int64_t PlinTest_MiniDumpCount();

// Processor information: GetCPUInformation answers a copy of info until the reset
// (the strings are copied too). Call these while no other thread reads the record.
struct CPUInformation;
PLIN0_API void PlinTest_SetCPUInformation( const CPUInformation &info );
PLIN0_API void PlinTest_ResetCPUInformation();

// Locale: K_localeconv answers the process locale's conventions with this
// decimal point instead (for instance "," as in many European locales); null
// goes back to the real locale. Call while no other thread asks for it.
PLIN0_API void PlinTest_SetLocaleDecimalPoint( const char *pszDecimalPoint );

// Physical memory: Plat_GlobalMemoryStatus answers these figures, or fails, until the reset.
PLIN0_API void PlinTest_SetGlobalMemoryStatus( uint64_t nTotalBytes, uint64_t nAvailableBytes );
PLIN0_API void PlinTest_FailGlobalMemoryStatus();
PLIN0_API void PlinTest_ResetGlobalMemoryStatus();
// What Plat_NeedsLowFragmentation answers (false at start).
PLIN0_API void PlinTest_SetNeedsLowFragmentation( bool bNeeds );

// Hang-watchdog scopes: how many began and ended (all threads), how many the calling
// thread holds open, and the name of the last one begun.
struct PlinTestHangWatchdogCounts_t
{
	int64_t nBegins = 0;
	int64_t nEnds = 0;
	int nOpenOnThisThread = 0;
	std::string lastName;
};
PLIN0_API PlinTestHangWatchdogCounts_t PlinTest_GetHangWatchdogCounts();
