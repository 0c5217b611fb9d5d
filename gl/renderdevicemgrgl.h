// The OpenGL render-device manager ("RenderDeviceMgr001", and through its second view
// "KRenderDeviceMgrBackdoor001"): at the first Connect it starts the GL device's render
// thread, which builds the display database, and makes one adapter record per display;
// it answers display modes and video memory from the database and creates the device.
//
// Threads: host threads call it in application-system order; after enumeration the
// database and the adapter list are only read.
#pragma once

#include <cstdint>
#include "rendercore/renderdevicemgrbase.h"

class CRenderDeviceGL;
struct GLMRendererInfo_t;

#define RENDER_DEVICE_MGR_BACKDOOR_INTERFACE_VERSION "KRenderDeviceMgrBackdoor001"

class IRenderDeviceMgrBackdoor
{
public:
	virtual void SetDeviceMgrFlag() = 0;   // 0
	virtual void InitSheetCache() = 0;     // 1

protected:
	~IRenderDeviceMgrBackdoor() = default;
};

// The module's one GL device: made at the first use, destroyed at unload.
CRenderDeviceGL &RenderDeviceGL();

class CRenderDeviceMgrGL : public CRenderDeviceMgrBase, public IRenderDeviceMgrBackdoor
{
public:
	CRenderDeviceMgrGL();
	~CRenderDeviceMgrGL() override;

	bool Connect( CreateInterfaceFn factory ) override;                                   // 0
	void Disconnect() override;                                                           // 1
	InitReturnVal_t Init() override;                                                      // 3
	void Shutdown() override;                                                             // 4
	int GetAdapterCount() override;                                                       // 11
	bool GetAdapterInfo( int nAdapter, RenderAdapterInfo_t &info ) override;              // 12
	int FindAdapterByDisplay( int nRendererIndex, int nDisplayIndex ) override;           // 13
	int FindAdapterForRect( int x, int y, int nWidth, int nHeight ) override;             // 14
	int GetDisplayModeCount( int nAdapter ) override;                                     // 15
	void GetDisplayModeInfo( RenderDisplayMode_t *pMode, int nAdapter, int nMode ) override;   // 16
	void GetCurrentDisplayMode( RenderDisplayMode_t *pMode, int nAdapter ) override;      // 17
	CreateInterfaceFn CreateDevice( int nAdapter, uint32_t nFlags, int nDXLevel ) override;   // 18
	void DestroyDevice() override;                                                        // 21
	void GetCurrentDisplaySize( int *pWidth, int *pHeight, int nAdapter ) override;       // 32
	uint64_t GetVideoMemorySize( int nAdapter ) override;                                 // 33
	virtual void SetDeviceMgrFlag() override;                                             // 34
	virtual void InitSheetCache() override;                                               // 35

	// Fills the record's capabilities from the display database entry; false (record
	// untouched) when the entry cannot be read.
	static bool FillAdapterCaps( RenderAdapterRecord_t &record, int nEntry );
	// The capabilities that follow from a renderer of the display database.
	static void FillAdapterCapsFromRenderer( RenderAdapterRecord_t &record, const GLMRendererInfo_t &renderer );
	uint8_t ManagerFlags() const { return m_nManagerFlags; }
	int GLConnectionCount() const { return m_nGLConnectionCount; }

private:
	void EnumerateAdapters();

	int32_t m_nGLConnectionCount = 0;
	uint8_t m_nManagerFlags = 0;   // 1: adapters enumerated; 2: device set-up skipped
	IRenderDeviceSetup *m_pHostDeviceSetup = nullptr;   // "KRenderDeviceSetupV001"
	IRenderDevice *m_pHostRenderDevice = nullptr;       // a host "RenderDevice003"
	CRenderDeviceGL *m_pCreatedDevice = nullptr;        // from CreateDevice to DestroyDevice
};

extern CRenderDeviceMgrGL g_RenderDeviceMgrGL;
