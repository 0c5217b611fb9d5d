// The host's console: registry of module objects, values and command lines.
#include "host/cvar.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "plin1/command.h"
#include "host/kanvahost.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"

namespace
{
// An option of the process command line, not a value: "-name" (but "-1" is a value).
bool IsOptionWord( const char *p )
{
	// A lone "-" and "-.5" stay values too, while any word starting with "+" begins a new setting.
	return p[0] == '+' || ( p[0] == '-' && p[1] && !isdigit( static_cast<unsigned char>( p[1] ) ) && p[1] != '.' );
}
} // namespace

CHostCvar::CHostCvar() = default;
CHostCvar::~CHostCvar() = default;

void CHostCvar::Install()
{
	KanvaHost::RegisterInterface( CVAR_INTERFACE_VERSION, static_cast<ICvar *>( this ) );
}

void CHostCvar::Uninstall()
{
	// Clears the slot only while the factory still serves this console, so another one installed
	// since then stays in place.
	if ( KanvaHost::CreateInterface( CVAR_INTERFACE_VERSION, nullptr ) == static_cast<ICvar *>( this ) )
		KanvaHost::RegisterInterface( CVAR_INTERFACE_VERSION, nullptr );
}

int32_t CHostCvar::AllocateModuleIdentifier()
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	// The counter only goes up, starting from 0, so a released identifier is not handed out again.
	int32_t nId = m_nNextModule++;
	m_LiveModules.push_back( nId );
	return nId;
}

void CHostCvar::ReleaseModuleIdentifier( int32_t nId )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	// Only the live list is touched; the module's objects stay registered until one of the
	// unregister methods removes them.
	auto it = std::find( m_LiveModules.begin(), m_LiveModules.end(), nId );
	if ( it == m_LiveModules.end() )
	{
		Warning( "Console: released unknown module identifier %d\n", nId );
		return;
	}
	m_LiveModules.erase( it );
}

bool CHostCvar::IsLiveModuleIdentifier( int32_t nId ) const
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	return std::find( m_LiveModules.begin(), m_LiveModules.end(), nId ) != m_LiveModules.end();
}

// Linear search over the names copied at registration. Callers must hold m_Mutex, and the index is
// good only until m_Registered changes. A null or empty name gives -1.
int CHostCvar::FindIndex( const char *pName ) const
{
	if ( !pName || !*pName )
		return -1;
	for ( size_t i = 0; i < m_Registered.size(); ++i )
	{
		if ( K_stricmp_fast( m_Registered[i].m_Name.c_str(), pName ) == 0 )
			return int( i );
	}
	return -1;
}

// Keeps objects and names unique in the list. Registering the same object again does nothing, and
// a second object under a used name is refused, so the first holder keeps it. Only an object that
// was really added is marked as registered.
void CHostCvar::RegisterConCommand( ConCommandBase *pCommandBase )
{
	if ( !pCommandBase )
	{
		Warning( "Console: asked to register a null object\n" );
		return;
	}
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	for ( const Registered_t &entry : m_Registered )
	{
		if ( entry.m_pObject == pCommandBase )
			return;
	}
	const char *pName = pCommandBase->GetName();
	// Nameless objects (the module's placeholder variable) cannot be reached by name.
	if ( !pName || !*pName )
		return;
	// Commands and variables share one list and letter case is ignored, so a command "Volume"
	// blocks a variable "volume".
	if ( FindIndex( pName ) >= 0 )
	{
		Warning( "Console: \"%s\" is already registered; ignoring the new one\n", pName );
		return;
	}
	// Module identifier and name are stored with the entry, so later look-ups need not ask the
	// object.
	m_Registered.push_back( { pCommandBase, pCommandBase->GetModuleIdentifier(), pName } );
	pCommandBase->MarkRegistered( true );
}

// Shared last step of both unregister methods. Call it with m_Mutex held and a valid index. The
// object is still called here, so it must be alive when it is unregistered.
void CHostCvar::Forget( size_t nIndex )
{
	ConCommandBase *pObject = m_Registered[nIndex].m_pObject;
	pObject->MarkRegistered( false );
	m_Registered.erase( m_Registered.begin() + ptrdiff_t( nIndex ) );
	// The queue holds bare pointers, so changes still waiting for this object have to go with it.
	m_Queued.erase( std::remove_if( m_Queued.begin(), m_Queued.end(),
						[pObject]( const QueuedValue_t &q ) { return static_cast<ConCommandBase *>( q.m_pVar ) == pObject; } ),
		m_Queued.end() );
}

void CHostCvar::UnregisterConCommand( ConCommandBase *pCommandBase )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	for ( size_t i = 0; i < m_Registered.size(); ++i )
	{
		if ( m_Registered[i].m_pObject == pCommandBase )
		{
			Forget( i );
			return;
		}
	}
}

void CHostCvar::UnregisterModuleConCommands( int32_t nId )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	// Walks from the back because Forget erases the entry. With entries 0 to 3 and a match at 1,
	// the old 2 and 3 move down, but they were already checked and the loop goes on at 0.
	for ( size_t i = m_Registered.size(); i-- > 0; )
	{
		if ( m_Registered[i].m_nModule == nId )
			Forget( i );
	}
}

ConCommandBase *CHostCvar::FindCommandBase( const char *pName ) const
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	int i = FindIndex( pName );
	return i >= 0 ? m_Registered[size_t( i )].m_pObject : nullptr;
}

ConVar *CHostCvar::FindVar( const char *pName )
{
	ConCommandBase *p = FindCommandBase( pName );
	// The kind check has to come before the downcast, as a name may belong to a command; that
	// gives null here.
	return ( p && !p->IsCommandKind() ) ? static_cast<ConVar *>( p ) : nullptr;
}

ConCommand *CHostCvar::FindCommand( const char *pName ) const
{
	ConCommandBase *p = FindCommandBase( pName );
	return ( p && p->IsCommandKind() ) ? static_cast<ConCommand *>( p ) : nullptr;
}

std::vector<ConCommandBase *> CHostCvar::RegisteredObjects() const
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	// Callers get a copy of the list, which they can walk while objects come and go; it does not
	// keep the objects alive.
	std::vector<ConCommandBase *> objects;
	for ( const Registered_t &entry : m_Registered )
		objects.push_back( entry.m_pObject );
	return objects;
}

int32_t CHostCvar::ModuleIdentifierOf( const ConCommandBase *pCommandBase ) const
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	for ( const Registered_t &entry : m_Registered )
	{
		if ( entry.m_pObject == pCommandBase )
			return entry.m_nModule;
	}
	return -1;
}

void CHostCvar::CallGlobalChangeCallbacks( ConVar *pVar, const char *pOldString, float flOldValue )
{
	// Works on a copy, so this method holds no lock of its own during the calls and a callback may
	// add another one without upsetting the loop. The added one first runs at the next change.
	std::vector<GlobalChangeCallback_t> callbacks;
	{
		std::lock_guard<std::recursive_mutex> lock( m_Mutex );
		callbacks = m_GlobalChangeCallbacks;
	}
	for ( const GlobalChangeCallback_t &callback : callbacks )
		callback( pVar, pOldString, flOldValue );
}

void CHostCvar::AddGlobalChangeCallback( GlobalChangeCallback_t callback )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	m_GlobalChangeCallbacks.push_back( std::move( callback ) );
}

bool CHostCvar::SetValue( const char *pName, const char *pValue )
{
	// FindVar turns down the names of commands, so those return false as well.
	ConVar *pVar = FindVar( pName );
	if ( !pVar )
		return false;
	pVar->SetValue( pValue );
	return true;
}

bool CHostCvar::ExecuteCommandLine( const char *pText, const CCommandContext &context )
{
	CCommand command;
	if ( !command.Tokenize( pText ) || command.ArgC() == 0 )
		return false;

	ConCommandBase *pObject = FindCommandBase( command.Arg( 0 ) );
	if ( !pObject )
	{
		Warning( "Unknown command \"%s\"\n", command.Arg( 0 ) );
		return false;
	}
	if ( pObject->IsCommandKind() )
	{
		// True means that the command was found and run; its outcome is not reported.
		static_cast<ConCommand *>( pObject )->RunCommand( context, command );
		return true;
	}

	ConVar *pVar = static_cast<ConVar *>( pObject );
	if ( command.ArgC() == 1 )
	{
		Msg( "\"%s\" = \"%s\"\n", pVar->GetName(), pVar->GetString() );
		return true;
	}
	// One argument is taken as tokenized (quotes removed); more, as written (a colour "r g b").
	pVar->SetValue( command.ArgC() == 2 ? command.Arg( 1 ) : command.ArgS() );
	return true;
}

void CHostCvar::AddStartupSetting( const char *pCommandLine )
{
	if ( !pCommandLine || !*pCommandLine )
		return;
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	m_StartupSettings.emplace_back( pCommandLine );
}

// Turns each "+name" and the words after it into one command line and returns how many were added.
// For the arguments +name, "my host", -1, -game, +map, a it adds two lines: name "my host" -1, and
// map a. The word -game ends the first line and is then skipped by the outer loop.
int CHostCvar::AddStartupSettings( int argc, const char *const *argv )
{
	int nAdded = 0;
	for ( int i = 1; i < argc; ++i )
	{
		const char *pArg = argv[i];
		if ( !pArg || pArg[0] != '+' || !pArg[1] )
			continue;
		std::string line = pArg + 1;
		while ( i + 1 < argc && argv[i + 1] && !IsOptionWord( argv[i + 1] ) )
		{
			const char *pValue = argv[++i];
			// Arguments arrive without their shell quotes, so a value with a space is quoted again
			// to remain one token.
			bool bQuote = strchr( pValue, ' ' ) != nullptr;
			line += bQuote ? " \"" : " ";
			line += pValue;
			if ( bQuote )
				line += '"';
		}
		AddStartupSetting( line.c_str() );
		++nAdded;
	}
	return nAdded;
}

std::vector<std::string> CHostCvar::PendingStartupSettings() const
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	return m_StartupSettings;
}

// Runs each waiting setting whose name is registered by now, in the order given, and keeps the
// others for a later call. A setting that has run is dropped, so it does not override changes made
// afterwards.
void CHostCvar::ApplyPendingValues()
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	std::vector<std::string> waiting;
	std::vector<std::string> settings;
	// Taking the list out first leaves m_StartupSettings empty, so lines added by a running
	// command collect there and do not disturb this loop.
	settings.swap( m_StartupSettings );
	for ( const std::string &line : settings )
	{
		CCommand command;
		if ( !command.Tokenize( line.c_str() ) || command.ArgC() == 0 )
		{
			Warning( "Console: ignoring start-up setting \"%s\"\n", line.c_str() );
			continue;
		}
		if ( FindCommandBase( command.Arg( 0 ) ) )
			ExecuteCommandLine( line.c_str() );
		else
			waiting.push_back( line );
	}
	// Settings added while running the others go after the ones still waiting.
	waiting.insert( waiting.end(), m_StartupSettings.begin(), m_StartupSettings.end() );
	m_StartupSettings.swap( waiting );
}

bool CHostCvar::CanSetDeferredValues()
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	return m_bDeferredChangesAllowed;
}

void CHostCvar::SetDeferredChangesAllowed( bool bAllowed )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	// Allowing changes applies nothing by itself; queued values wait for ProcessQueuedValues.
	m_bDeferredChangesAllowed = bAllowed;
}

void CHostCvar::QueueDeferredStringValue( ConVar *pVar, const char *pValue )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	// The text is copied, so the caller's buffer may go away before the queue is processed. Null
	// is stored as empty text.
	m_Queued.push_back( { pVar, QueuedValue_t::STRING, pValue ? pValue : "", 0, 0.0f } );
}

void CHostCvar::QueueDeferredIntValue( ConVar *pVar, int nValue )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	m_Queued.push_back( { pVar, QueuedValue_t::INT, std::string(), nValue, 0.0f } );
}

void CHostCvar::QueueDeferredFloatValue( ConVar *pVar, float flValue )
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	m_Queued.push_back( { pVar, QueuedValue_t::FLOAT, std::string(), 0, flValue } );
}

size_t CHostCvar::QueuedValueCount() const
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	return m_Queued.size();
}

void CHostCvar::ProcessQueuedValues()
{
	std::lock_guard<std::recursive_mutex> lock( m_Mutex );
	if ( !m_bDeferredChangesAllowed )
		return;
	std::vector<QueuedValue_t> queued;
	// Changes queued by a setter during the loop land in the emptied m_Queued and wait for the
	// next call. Values are applied in queueing order, so the last one for a variable wins.
	queued.swap( m_Queued );
	for ( const QueuedValue_t &q : queued )
	{
		// Only variables the console holds now are known to be alive.
		bool bRegistered = std::any_of( m_Registered.begin(), m_Registered.end(),
			[&q]( const Registered_t &entry ) { return entry.m_pObject == static_cast<ConCommandBase *>( q.m_pVar ); } );
		// Checked anew for each entry, because an earlier setter may have unregistered a later
		// variable, and Forget cleans m_Queued but not this local list.
		if ( !bRegistered )
			continue;
		switch ( q.m_Kind )
		{
		case QueuedValue_t::STRING: q.m_pVar->SetValue( q.m_String.c_str() ); break;
		case QueuedValue_t::INT: q.m_pVar->SetValue( q.m_nValue ); break;
		case QueuedValue_t::FLOAT: q.m_pVar->SetValue( q.m_flValue ); break;
		}
	}
}
