// What the in-process device-manager tests do as a host does: connect and initialise the
// manager with the host's factory and ask it for a device, shut it down again, describe a
// swap chain, and serve the host systems a built device registers its textures with.
#pragma once

#include <cstdint>

#include "host/asyncfilesystem.h"
#include "host/eventsystem.h"
#include "host/kanvahost.h"
#include "host/localize.h"
#include "host/resourcehandleutils.h"
#include "host/resourcesystem.h"
#include "host/schemasystem.h"
#include "image/imageformat.h"
#include "plin1/interface.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/irenderdevicemgr.h"
#include "rendercore/swapchainbase.h"
#include "resourcefile/schemabinding.h"
#include "tests/common/scopedtempdir.h"

namespace devicemgrtest
{
// False when the connection or the initialisation fails.
inline bool ConnectManager( IRenderDeviceMgr *pMgr )
{
	return pMgr && pMgr->Connect( &KanvaHost::CreateInterface ) && pMgr->Init() == INIT_OK;
}

// The manager's device for adapter 0; null when it makes none.
inline IRenderDevice *CreateDevice( IRenderDeviceMgr *pMgr, uint32_t nFlags = 0 )
{
	CreateInterfaceFn factory = pMgr->CreateDevice( 0, nFlags, 0 );
	return factory ? static_cast<IRenderDevice *>( factory( "RenderDevice003", nullptr ) ) : nullptr;
}

// Null when the connection, the initialisation or the device fails.
inline IRenderDevice *ConnectDevice( IRenderDeviceMgr *pMgr, uint32_t nFlags = 0 )
{
	return ConnectManager( pMgr ) ? CreateDevice( pMgr, nFlags ) : nullptr;
}

inline void DisconnectDevice( IRenderDeviceMgr *pMgr )
{
	pMgr->Shutdown();
	pMgr->Disconnect();
}

// An RGBA8888 swap chain of the size and flags given.
inline RenderSwapChainDesc_t SwapChainDesc( uint32_t nWidth, uint32_t nHeight, uint16_t nFlags = 0 )
{
	RenderSwapChainDesc_t desc{};
	desc.m_nVersionA = desc.m_nVersionB = 1;
	desc.m_nWidth = nWidth;
	desc.m_nHeight = nHeight;
	desc.m_nRenderFormat = uint32_t( ImageFormat::RGBA8888 );
	desc.m_nFlags = nFlags;
	return desc;
}

// The host's side for a device that gets built: its factory serves the event system, the
// localisation and the resource systems that the device's textures (swap-chain targets,
// the sheet cache) are registered with, from construction to destruction.
struct ResourceHost
{
	CHostEventSystem m_Events;
	KanvaHost::CLocalize m_Localize;
	CHostSchemaSystem m_Schema;
	CHostAsyncFileSystem m_Async;
	CScopedTempDir m_Dir;
	CHostResourceSystem m_Resources{ m_Dir.Path().c_str(), 1 };
	CHostResourceHandleUtils m_Handles;
	IRenderDeviceMgr *m_pMgr = nullptr;

	ResourceHost()
	{
		m_Events.Install();
		m_Schema.SetAsyncFileSystem( &m_Async );
		KanvaHost::RegisterInterface( "Localize_001", static_cast<ILocalize *>( &m_Localize ) );
		KanvaHost::RegisterInterface( "SchemaSystem_001", static_cast<ISchemaSystem *>( &m_Schema ) );
		KanvaHost::RegisterInterface( "KNewAsyncFileSystem001", static_cast<INewAsyncFileSystem *>( &m_Async ) );
		KanvaHost::RegisterInterface( "ResourceSystem013", static_cast<IResourceSystem *>( &m_Resources ) );
		KanvaHost::RegisterInterface( "ResourceHandleUtils001", static_cast<IResourceHandleUtils *>( &m_Handles ) );
		InstallSchemaBindings( "SchemaSystem_001", &m_Schema );
		m_pMgr = static_cast<IRenderDeviceMgr *>( CreateInterface( "RenderDeviceMgr001", nullptr ) );
	}
	~ResourceHost()
	{
		for ( const char *pszName : { "Localize_001", "SchemaSystem_001", "KNewAsyncFileSystem001", "ResourceSystem013", "ResourceHandleUtils001" } )
			KanvaHost::RegisterInterface( pszName, nullptr );
		m_Events.Uninstall();
	}
	ResourceHost( const ResourceHost & ) = delete;
	ResourceHost &operator=( const ResourceHost & ) = delete;

	IRenderDevice *Connect( uint32_t nFlags = 0 ) { return ConnectDevice( m_pMgr, nFlags ); }
	void Disconnect() { DisconnectDevice( m_pMgr ); }
};
} // namespace devicemgrtest
