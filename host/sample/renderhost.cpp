/*
 * Brings up the services a render module asks its host for, then the module's device manager and a
 * device. Start builds the service objects, publishes them by name, has the module install its
 * schema bindings, and then connects and initialises the manager through the same factory. Stop
 * goes the other way: manager first, then the published names, then the objects behind them.
 * m_pMgr is the shared state that tells CreateDevice and Stop whether a running manager exists.
 */
#include "host/sample/renderhost.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "host/asyncfilesystem.h"
#include "host/eventsystem.h"
#include "host/kanvahost.h"
#include "host/localize.h"
#include "host/resourcehandleutils.h"
#include "host/resourcesystem.h"
#include "host/schemasystem.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/irenderdevicemgr.h"

namespace
{
// Must list the same names that Start registers, because Stop withdraws them from this table. A
// name left out would still point at a destroyed object after Stop.
const char *const s_ServedNames[] = { "Localize_001", "SchemaSystem_001", "KNewAsyncFileSystem001", "ResourceSystem013",
	"ResourceHandleUtils001" };
} // namespace

// Owns the service objects for as long as their names are served. Members are destroyed in reverse
// order, so m_Resources goes first and m_Events last.
struct CSampleRenderHost::Systems_t
{
	explicit Systems_t( const char *pszResourceDir ) : m_Resources( pszResourceDir, 1 ) {}
	CHostEventSystem m_Events;
	KanvaHost::CLocalize m_Localize;
	CHostSchemaSystem m_Schema;
	CHostAsyncFileSystem m_Async;
	CHostResourceHandleUtils m_Handles;
	CHostResourceSystem m_Resources;
};

CSampleRenderHost::CSampleRenderHost() = default;

CSampleRenderHost::~CSampleRenderHost()
{
	Stop();
}

// A failing step returns at once and leaves the services registered; Stop or the destructor
// withdraws them.
bool CSampleRenderHost::Start( void *hModule, CreateInterfaceFn pfnCreateInterface, const char *pszResourceDir )
{
	m_pSystems = std::make_unique<Systems_t>( pszResourceDir );
	Systems_t &s = *m_pSystems;
	s.m_Events.Install();
	// The texture manager serves its resource type through the module's schema bindings.
	s.m_Schema.SetAsyncFileSystem( &s.m_Async );
	KanvaHost::RegisterInterface( "Localize_001", static_cast<ILocalize *>( &s.m_Localize ) );
	KanvaHost::RegisterInterface( "SchemaSystem_001", static_cast<ISchemaSystem *>( &s.m_Schema ) );
	KanvaHost::RegisterInterface( "KNewAsyncFileSystem001", static_cast<INewAsyncFileSystem *>( &s.m_Async ) );
	KanvaHost::RegisterInterface( "ResourceSystem013", static_cast<IResourceSystem *>( &s.m_Resources ) );
	KanvaHost::RegisterInterface( "ResourceHandleUtils001", static_cast<IResourceHandleUtils *>( &s.m_Handles ) );
	typedef int ( *InstallSchemaBindings_t )( const char *, ISchemaSystem * );
	auto pfnInstall = reinterpret_cast<InstallSchemaBindings_t>( dlsym( hModule, "InstallSchemaBindings" ) );
	if ( !pfnInstall )
	{
		fprintf( stderr, "render host: the module exports no InstallSchemaBindings\n" );
		return false;
	}
	// Installed before the manager connects, so the bindings are in the schema system by the time
	// Connect looks up its interfaces.
	pfnInstall( "SchemaSystem_001", &s.m_Schema );

	int nReturnCode = -1;
	m_pMgr = static_cast<IRenderDeviceMgr *>( pfnCreateInterface( "RenderDeviceMgr001", &nReturnCode ) );
	// A pointer that comes with a non-zero return code is dropped as well, so Stop never shuts
	// down a manager that was not properly served.
	if ( !m_pMgr || nReturnCode != 0 )
	{
		fprintf( stderr, "render host: the module serves no RenderDeviceMgr001 (return code %d)\n", nReturnCode );
		m_pMgr = nullptr;
		return false;
	}
	if ( !m_pMgr->Connect( &KanvaHost::CreateInterface ) )
	{
		fprintf( stderr, "render host: RenderDeviceMgr001 did not connect\n" );
		m_pMgr = nullptr;
		return false;
	}
	if ( m_pMgr->Init() != INIT_OK )
	{
		fprintf( stderr, "render host: RenderDeviceMgr001 did not initialise\n" );
		// Connect has succeeded but Init has not, so this undoes the connection alone. Clearing
		// m_pMgr then keeps Stop from calling Shutdown.
		m_pMgr->Disconnect();
		m_pMgr = nullptr;
		return false;
	}
	return CreateDevice() != nullptr;
}

// Goes through two factories: the manager answers with one, which is then asked for the device
// interface. m_pDevice is replaced even on failure, when it becomes null, but stays as it was if
// there is no manager.
IRenderDevice *CSampleRenderHost::CreateDevice()
{
	if ( !m_pMgr )
		return nullptr;
	CreateInterfaceFn factory = m_pMgr->CreateDevice( 0, 0, 0 );
	m_pDevice = factory ? static_cast<IRenderDevice *>( factory( "RenderDevice003", nullptr ) ) : nullptr;
	if ( !m_pDevice )
		fprintf( stderr, "render host: the device manager made no device\n" );
	return m_pDevice;
}

// Can be called repeatedly: the manager and the systems are each tested and then cleared.
void CSampleRenderHost::Stop()
{
	// A manager is held only once it is connected and initialised.
	if ( m_pMgr )
	{
		m_pMgr->Shutdown();
		m_pMgr->Disconnect();
	}
	m_pMgr = nullptr;
	m_pDevice = nullptr;
	if ( !m_pSystems )
		return;
	// The names are withdrawn after the manager has disconnected and before the objects are
	// destroyed, so the factory does not hand out a dead pointer.
	for ( const char *pszName : s_ServedNames )
		KanvaHost::RegisterInterface( pszName, nullptr );
	m_pSystems->m_Events.Uninstall();
	m_pSystems.reset();
}
