// The host's console-variable system, as the module calls it.
#pragma once

#include <cstdint>

class ConCommandBase;
class ConVar;

#define CVAR_INTERFACE_VERSION "KEngineCvar007"

// The slot numbers are the host's: the module calls only the numbered
// operations. The placeholders keep the numbering; a console implements them
// as it likes (the module never calls them).
class ICvar
{
public:
	virtual void Reserved00() {}
	virtual void Reserved01() {}
	virtual void Reserved02() {}
	virtual void Reserved03() {}
	virtual void Reserved04() {}
	virtual void Reserved05() {}
	virtual void Reserved06() {}
	virtual void Reserved07() {}
	virtual void Reserved08() {}
	virtual void Reserved09() {}
	virtual void Reserved10() {}
	virtual int32_t AllocateModuleIdentifier() = 0;                        // 11
	virtual void RegisterConCommand( ConCommandBase *pCommandBase ) = 0;    // 12
	virtual void UnregisterConCommand( ConCommandBase *pCommandBase ) = 0;  // 13
	virtual void ReleaseModuleIdentifier( int32_t nId ) = 0;               // 14
	virtual void Reserved15() {}
	virtual void Reserved16() {}
	virtual void Reserved17() {}
	virtual ConVar *FindVar( const char *pName ) = 0;                       // 18: null when absent
	virtual void Reserved19() {}
	virtual void Reserved20() {}
	virtual void Reserved21() {}
	virtual void Reserved22() {}
	virtual void Reserved23() {}
	// Every value change that updates a variable's text ends here.
	virtual void CallGlobalChangeCallbacks( ConVar *pVar, const char *pOldString, float flOldValue ) = 0;   // 24
	virtual void Reserved25() {}
	virtual void Reserved26() {}
	virtual void Reserved27() {}
	virtual void Reserved28() {}
	virtual void Reserved29() {}
	virtual void Reserved30() {}
	virtual void Reserved31() {}
	virtual void Reserved32() {}
	virtual void Reserved33() {}
	// Called right after a module has registered its objects.
	virtual void ApplyPendingValues() = 0;                                  // 34
	virtual void UnregisterModuleConCommands( int32_t nId ) = 0;           // 35
	virtual void Reserved36() {}
	virtual void Reserved37() {}
	// Whether variables with a deferred-change flag may change now; when not,
	// their new values are queued through 39-41.
	virtual bool CanSetDeferredValues() = 0;                                // 38
	virtual void QueueDeferredStringValue( ConVar *pVar, const char *pValue ) = 0;   // 39
	virtual void QueueDeferredIntValue( ConVar *pVar, int nValue ) = 0;              // 40
	virtual void QueueDeferredFloatValue( ConVar *pVar, float flValue ) = 0;         // 41
	virtual void Reserved42() {}
	// Called right after a module has registered its objects, after 34.
	virtual void ProcessQueuedValues() = 0;                                 // 43

protected:
	~ICvar() = default;
};
