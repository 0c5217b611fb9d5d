// What the in-process device-manager tests do as a host does: connect and initialise the
// manager with the host's factory and ask it for a device, shut it down again, and
// describe a swap chain.
#pragma once

#include <cstdint>

#include "host/kanvahost.h"
#include "image/imageformat.h"
#include "plin1/interface.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/irenderdevicemgr.h"
#include "rendercore/swapchainbase.h"

namespace devicemgrtest
{
// Null when the connection, the initialisation or the device fails.
inline IRenderDevice *ConnectDevice( IRenderDeviceMgr *pMgr, uint32_t nFlags = 0 )
{
	if ( !pMgr || !pMgr->Connect( &KanvaHost::CreateInterface ) || pMgr->Init() != INIT_OK )
		return nullptr;
	CreateInterfaceFn factory = pMgr->CreateDevice( 0, nFlags, 0 );
	return factory ? static_cast<IRenderDevice *>( factory( "RenderDevice003", nullptr ) ) : nullptr;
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
} // namespace devicemgrtest
