// The platform's hang watchdog: a thread marks work that must end in bounded time, so
// that a stall inside it can be reported as a hang. Scopes nest per thread; each begin
// is paired with one end on the same thread.
#pragma once

#include "plin0/plin0_api.h"

// pszName names the work in a hang report; it must outlive the scope.
PLIN0_API void HangWatchdogInternal_BeginScope( const char *pszName );
PLIN0_API void HangWatchdogInternal_EndScope();

// Holds a watchdog scope for a block.
class CHangWatchdogScope
{
public:
	explicit CHangWatchdogScope( const char *pszName ) { HangWatchdogInternal_BeginScope( pszName ); }
	~CHangWatchdogScope() { HangWatchdogInternal_EndScope(); }
	CHangWatchdogScope( const CHangWatchdogScope & ) = delete;
	CHangWatchdogScope &operator=( const CHangWatchdogScope & ) = delete;
};
