// The host around the loaded module when it renders: the host systems the device manager
// connects to (localisation, schema system, asynchronous files, resource system, handle
// utilities, event system), served through the host's factory; the module's schema
// bindings installed; "RenderDeviceMgr001" found through the module's CreateInterface,
// connected with the host's factory and initialised; a device made.
//
// Threads: one host thread starts and stops it.
#pragma once

#include <memory>

#include "plin1/interface.h"

class IRenderDevice;
class IRenderDeviceMgr;

class CSampleRenderHost
{
public:
	CSampleRenderHost();
	~CSampleRenderHost();   // stops what Start left running
	CSampleRenderHost( const CSampleRenderHost & ) = delete;
	CSampleRenderHost &operator=( const CSampleRenderHost & ) = delete;

	// Serves the host systems (the resource system keeps its files under pszResourceDir),
	// then connects, initialises and asks the device manager for a device; false, with the
	// failing step printed, when a step fails (Stop undoes the steps that were done).
	bool Start( void *hModule, CreateInterfaceFn pfnCreateInterface, const char *pszResourceDir );
	// Asks the device manager for another device: the one then current; null (printed) on failure.
	IRenderDevice *CreateDevice();
	// Shuts the device manager down, disconnects it and stops serving the host systems.
	void Stop();

	IRenderDeviceMgr *DeviceMgr() const { return m_pMgr; }
	IRenderDevice *Device() const { return m_pDevice; }

private:
	struct Systems_t;
	std::unique_ptr<Systems_t> m_pSystems;
	IRenderDeviceMgr *m_pMgr = nullptr;
	IRenderDevice *m_pDevice = nullptr;
};
