// The host's console: a working "KEngineCvar007". It keeps the variables and
// commands that modules register, finds them by name (letter case ignored),
// sets values, queues changes of deferred-change variables while those are
// not allowed, and runs command lines.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plin1/convar.h"
#include "plin1/icvar.h"

class CHostCvar final : public ICvar
{
public:
	CHostCvar();
	~CHostCvar();
	CHostCvar( const CHostCvar & ) = delete;
	CHostCvar &operator=( const CHostCvar & ) = delete;

	// Serves this console as "KEngineCvar007" through the host factory, or stops serving it.
	void Install();
	void Uninstall();

	// ICvar
	int32_t AllocateModuleIdentifier() override;
	void RegisterConCommand( ConCommandBase *pCommandBase ) override;
	void UnregisterConCommand( ConCommandBase *pCommandBase ) override;
	void ReleaseModuleIdentifier( int32_t nId ) override;
	ConVar *FindVar( const char *pName ) override;
	void CallGlobalChangeCallbacks( ConVar *pVar, const char *pOldString, float flOldValue ) override;
	void ApplyPendingValues() override;
	void UnregisterModuleConCommands( int32_t nId ) override;
	bool CanSetDeferredValues() override;
	void QueueDeferredStringValue( ConVar *pVar, const char *pValue ) override;
	void QueueDeferredIntValue( ConVar *pVar, int nValue ) override;
	void QueueDeferredFloatValue( ConVar *pVar, float flValue ) override;
	void ProcessQueuedValues() override;

	// Look-ups among the registered objects.
	ConCommandBase *FindCommandBase( const char *pName ) const;
	ConCommand *FindCommand( const char *pName ) const;
	std::vector<ConCommandBase *> RegisteredObjects() const;   // in registration order
	int32_t ModuleIdentifierOf( const ConCommandBase *pCommandBase ) const;   // -1 when not registered
	bool IsLiveModuleIdentifier( int32_t nId ) const;

	// Sets a registered variable through its own setter; false for an unknown name.
	bool SetValue( const char *pName, const char *pValue );

	// One command line: "command args" runs a command; "variable value" sets
	// a variable ("variable" alone prints it). False when the line is empty,
	// does not tokenize or names nothing registered.
	bool ExecuteCommandLine( const char *pText, const CCommandContext &context = CCommandContext() );

	// Settings given at start-up ("name value"), run when a module's
	// registration completes and the name is known; the others keep waiting.
	void AddStartupSetting( const char *pCommandLine );
	// Collects every "+name [value...]" of a process command line.
	int AddStartupSettings( int argc, const char *const *argv );
	std::vector<std::string> PendingStartupSettings() const;

	// Whether deferred-change variables may change now (true by default).
	void SetDeferredChangesAllowed( bool bAllowed );
	size_t QueuedValueCount() const;

	typedef std::function<void( ConVar *pVar, const char *pOldString, float flOldValue )> GlobalChangeCallback_t;
	void AddGlobalChangeCallback( GlobalChangeCallback_t callback );

private:
	struct Registered_t
	{
		ConCommandBase *m_pObject;
		int32_t m_nModule;
		std::string m_Name;
	};
	struct QueuedValue_t
	{
		enum Kind_t
		{
			STRING,
			INT,
			FLOAT,
		};
		ConVar *m_pVar;
		Kind_t m_Kind;
		std::string m_String;
		int m_nValue;
		float m_flValue;
	};

	int FindIndex( const char *pName ) const;
	void Forget( size_t nIndex );

	mutable std::recursive_mutex m_Mutex;
	std::vector<Registered_t> m_Registered;
	std::vector<int32_t> m_LiveModules;
	int32_t m_nNextModule = 0;
	std::vector<QueuedValue_t> m_Queued;
	std::vector<std::string> m_StartupSettings;
	std::vector<GlobalChangeCallback_t> m_GlobalChangeCallbacks;
	bool m_bDeferredChangesAllowed = true;
};
