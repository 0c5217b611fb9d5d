// The host's console-variable system, as the module calls it.
#pragma once

#include <cstdint>
#include "plin0/reservedslots.h"

class ConCommandBase;
class ConVar;

#define CVAR_INTERFACE_VERSION "KEngineCvar007"

// The slot numbers are the host's: the module calls only the numbered
// operations. The placeholders keep the numbering; no console overrides them,
// and one that is called ends the process naming its slot.
class ICvar
{
public:
	KANVA_RESERVED_SLOTS( 0, 11 )
	virtual int32_t AllocateModuleIdentifier() = 0;                        // 11
	virtual void RegisterConCommand( ConCommandBase *pCommandBase ) = 0;    // 12
	virtual void UnregisterConCommand( ConCommandBase *pCommandBase ) = 0;  // 13
	virtual void ReleaseModuleIdentifier( int32_t nId ) = 0;               // 14
	KANVA_RESERVED_SLOTS( 15, 3 )
	virtual ConVar *FindVar( const char *pName ) = 0;                       // 18: null when absent
	KANVA_RESERVED_SLOTS( 19, 5 )
	// Every value change that updates a variable's text ends here.
	virtual void CallGlobalChangeCallbacks( ConVar *pVar, const char *pOldString, float flOldValue ) = 0;   // 24
	KANVA_RESERVED_SLOTS( 25, 9 )
	// Called right after a module has registered its objects.
	virtual void ApplyPendingValues() = 0;                                  // 34
	virtual void UnregisterModuleConCommands( int32_t nId ) = 0;           // 35
	KANVA_RESERVED_SLOTS( 36, 2 )
	// Whether variables with a deferred-change flag may change now; when not,
	// their new values are queued through 39-41.
	virtual bool CanSetDeferredValues() = 0;                                // 38
	virtual void QueueDeferredStringValue( ConVar *pVar, const char *pValue ) = 0;   // 39
	virtual void QueueDeferredIntValue( ConVar *pVar, int nValue ) = 0;              // 40
	virtual void QueueDeferredFloatValue( ConVar *pVar, float flValue ) = 0;         // 41
	KANVA_RESERVED_SLOTS( 42, 1 )
	// Called right after a module has registered its objects, after 34.
	virtual void ProcessQueuedValues() = 0;                                 // 43

protected:
	~ICvar() = default;
};
