// The hang watchdog of the stand-in watches nothing: scopes are only counted, so that
// tests can see that work ran inside one.
#include "plin0/hangwatchdog.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/testing/plin0_testing.h"

namespace
{
std::atomic<int64_t> s_nBegins{ 0 };
std::atomic<int64_t> s_nEnds{ 0 };
std::mutex s_NameMutex;
std::string &LastName()
{
	static auto *s_pName = new std::string;
	return *s_pName;
}
thread_local int t_nOpenScopes = 0;
} // namespace

void HangWatchdogInternal_BeginScope( const char *pszName )
{
	++t_nOpenScopes;
	++s_nBegins;
	std::lock_guard<std::mutex> lock( s_NameMutex );
	LastName() = pszName ? pszName : "";
}

void HangWatchdogInternal_EndScope()
{
	// An end without its begin is the caller's fault; it must not make the count negative.
	if ( t_nOpenScopes > 0 )
		--t_nOpenScopes;
	++s_nEnds;
}

PlinTestHangWatchdogCounts_t PlinTest_GetHangWatchdogCounts()
{
	PlinTestHangWatchdogCounts_t counts;
	counts.nBegins = s_nBegins.load();
	counts.nEnds = s_nEnds.load();
	counts.nOpenOnThisThread = t_nOpenScopes;
	std::lock_guard<std::mutex> lock( s_NameMutex );
	counts.lastName = LastName();
	return counts;
}
