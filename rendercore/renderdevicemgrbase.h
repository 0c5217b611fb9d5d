// The backend-independent half of the render-device manager: the application-system
// life cycle, the adapter records the backend fills, the two listener lists, the video
// configuration and the adapter rules, the display-mode list, the DX-level clamp and
// the internal factory that hands out the device and the hardware configuration.
// The backend derives from it and implements adapters, display modes, device creation
// and destruction, the desktop size and the video memory.
//
// Threads: host threads call it in the application-system order; the render thread
// walks the listener lists (device lost and restored) while host threads may change
// them, so the lists are guarded by a lock that the walks hold.
#pragma once

#include <cstdint>

#include "plin0/threadtools.h"
#include "plin1/appsystem.h"
#include "plin1/utlvector.h"
#include "rendercore/dxsupportconfig.h"
#include "rendercore/irenderdevicemgr.h"
#include "rendercore/renderadapter.h"
#include "rendercore/videoconfig.h"

class CRenderDeviceMgrBase : public CPlin2AppSystem<IRenderDeviceMgr, 0>
{
	typedef CPlin2AppSystem<IRenderDeviceMgr, 0> BaseClass;

public:
	CRenderDeviceMgrBase();
	virtual ~CRenderDeviceMgrBase();                                              // 30, 31
	CRenderDeviceMgrBase( const CRenderDeviceMgrBase & ) = delete;
	CRenderDeviceMgrBase &operator=( const CRenderDeviceMgrBase & ) = delete;

	// Both 0 when the adapter has no display.
	virtual void GetCurrentDisplaySize( int *pWidth, int *pHeight, int nAdapter ) = 0;   // 32
	virtual uint64_t GetVideoMemorySize( int nAdapter ) = 0;                          // 33

	// ---- IAppSystem (Init and Shutdown are the utility layer's) ----
	bool Connect( CreateInterfaceFn factory ) override;
	void Disconnect() override;
	const AppSystemInfo_t *GetDependencies() override;

	// ---- IRenderDeviceMgr ----
	void AddListenerA( RenderDeviceMgrCallback_t pfnCallback ) override;
	void RemoveListenerA( RenderDeviceMgrCallback_t pfnCallback ) override;
	void SetDeviceSetup( IRenderDeviceSetup *pDeviceSetup ) override { m_pDeviceSetup = pDeviceSetup; }
	void AddListenerB( IRenderDeviceMgrListener *pListener ) override;
	void RemoveListenerB( IRenderDeviceMgrListener *pListener ) override;
	KeyValues *GetVideoConfig() override { return m_pVideoConfig; }
	void NotifyListeners( const char *pszText ) override;
	bool SaveVideoConfig() override;
	void ReadVideoConfig() override;
	void GetDisplayModes( int nAdapter, CUtlVector<RenderDisplayMode_t> &modes, bool bAddStandardSizes ) override;

	// Operation 0 and 2 of every listener object, in list order (render thread).
	void NotifyListenersDeviceLost();
	void NotifyListenersDeviceRestored();

	// The adapter's record; null for an index outside the adapter list.
	RenderAdapterRecord_t *GetAdapterRecord( int nAdapter );
	// The DX level device creation runs at, from a level within the adapter's range.
	static int ClampDXLevel( int nDXLevel );
	// (name, optional return code) -> the current render device or the hardware configuration.
	static CreateInterfaceFn GetDeviceFactory();

	// ---- Adapter rules and video configuration (videoconfig.cpp) ----
	KeyValues *GetDxSupportConfig() { return m_DxSupport.GetDxSupportConfig(); }
	void ApplyDxSupportDXLevels( RenderAdapterRecord_t &record ) { m_DxSupport.ApplyDxSupportDXLevels( record.m_Caps ); }
	void ApplyDxSupportConfig( RenderAdapterRecord_t &record, int nDXLevel ) { m_DxSupport.ApplyDxSupportConfig( record.m_Caps, nDXLevel ); }
	// Loads the user file of the adapter, checks it against the adapter or rebuilds
	// it, and saves it (device creation).
	void LoadVideoConfig( int nAdapter );
	// Builds the configuration from the rules of "cfg/moddefaults.txt".
	void AutoConfigure( int nAdapter );
	bool IsVideoConfigLoaded() const { return m_bVideoConfigLoaded; }
	int VideoConfigAdapter() const { return m_nVideoConfigAdapter; }

protected:
	// The record that callers use for an adapter outside the list: zero.
	const RenderAdapterRecord_t &AdapterRecordOrNeutral( int nAdapter );
	void ResetVideoConfig();

	CUtlVector<RenderAdapterRecord_t> m_Adapters;
	CUtlVector<RenderDeviceMgrCallback_t> m_ListenersA;
	CUtlVector<IRenderDeviceMgrListener *> m_ListenersB;
	IRenderDeviceSetup *m_pDeviceSetup = nullptr;
	CDxSupportConfig m_DxSupport;
	KeyValues *m_pVideoConfig = nullptr;   // "video.cfg"
	int32_t m_nVideoConfigAdapter = 0;
	bool m_bVideoConfigLoaded = false;
	// Guards both listener lists; recursive, so that a listener may change the lists
	// from inside a notification.
	CThreadMutex m_ListenerMutex;
};

// The connected device manager (set by Connect, cleared by Disconnect).
extern CRenderDeviceMgrBase *g_pCurrentRenderDeviceMgr;

// The backend's slots 13 and 14 over its adapter list.
int FindAdapterByDisplay( const CUtlVector<RenderAdapterRecord_t> &adapters, int nRendererIndex, int nDisplayIndex );
int FindAdapterForRect( const CUtlVector<RenderAdapterRecord_t> &adapters, int x, int y, int nWidth, int nHeight );
