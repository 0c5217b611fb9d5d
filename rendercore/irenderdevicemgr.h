// The render-device manager as the host reaches it ("RenderDeviceMgr001"): the
// application-system life cycle (slots 0-10), then adapters, display modes,
// device creation, listeners and the video configuration, in its slot order.
#pragma once

#include <cstdint>

#include "plin0/reservedslots.h"
#include "plin1/iappsystem.h"
#include "plin1/utlvector.h"
#include "rendercore/renderadapter.h"

#define RENDER_DEVICE_MGR_INTERFACE_VERSION "RenderDeviceMgr001"

class KeyValues;

#define RENDER_DEVICE_SETUP_INTERFACE_VERSION "KRenderDeviceSetupV001"

// The host's optional device set-up, run by the manager's Init in place of the
// texture manager's own registration.
class IRenderDeviceSetup
{
public:
	virtual bool SetupDevice() = 0;   // 0; false fails Init

protected:
	~IRenderDeviceSetup() = default;
};

// The display-mode record exchanged with the host.
struct RenderDisplayMode_t
{
	int32_t m_nVersion;   // 1
	int32_t m_nWidth;
	int32_t m_nHeight;
	int32_t m_nFormat;    // image format id (0, RGBA8888)
	int32_t m_nRefreshRateNumerator;
	int32_t m_nRefreshRateDenominator;
	uint32_t m_nFlags;    // 15: reported by the display; 14: a standard size added
};
static_assert( sizeof( RenderDisplayMode_t ) == 28 );

enum : uint32_t
{
	RENDER_DISPLAY_MODE_REPORTED = 15,
	RENDER_DISPLAY_MODE_STANDARD = 14,
};

// Listeners of the first kind: plain callbacks without arguments.
typedef void ( *RenderDeviceMgrCallback_t )();

// Listeners of the second kind: objects told of device loss, restoration and texts.
class IRenderDeviceMgrListener
{
public:
	virtual void OnDeviceLost() = 0;                         // 0
	KANVA_RESERVED_SLOTS( 1, 1 )                             // 1: a further notification
	virtual void OnDeviceRestored() = 0;                     // 2
	virtual void OnNotify( const char *pszText ) = 0;        // 3

protected:
	~IRenderDeviceMgrListener() = default;
};

class IRenderDeviceMgr : public IAppSystem
{
public:
	virtual int GetAdapterCount() = 0;                                                               // 11
	// Copies the adapter's first 548 bytes; false for an index outside the adapter list.
	virtual bool GetAdapterInfo( int nAdapter, RenderAdapterInfo_t &info ) = 0;                      // 12
	// The first adapter of that renderer and display (any display when -1), or -1.
	virtual int FindAdapterByDisplay( int nRendererIndex, int nDisplayIndex ) = 0;                   // 13
	// The adapter whose desktop holds the larger part of the rectangle, or -1.
	virtual int FindAdapterForRect( int x, int y, int nWidth, int nHeight ) = 0;                     // 14
	virtual int GetDisplayModeCount( int nAdapter ) = 0;                                             // 15
	virtual void GetDisplayModeInfo( RenderDisplayMode_t *pMode, int nAdapter, int nMode ) = 0;      // 16
	virtual void GetCurrentDisplayMode( RenderDisplayMode_t *pMode, int nAdapter ) = 0;              // 17
	// The internal factory of the new device ("RenderDevice003", "RenderHardwareConfig002"), or null.
	virtual CreateInterfaceFn CreateDevice( int nAdapter, uint32_t nFlags, int nDXLevel ) = 0;       // 18
	virtual void AddListenerA( RenderDeviceMgrCallback_t pfnCallback ) = 0;                          // 19
	virtual void RemoveListenerA( RenderDeviceMgrCallback_t pfnCallback ) = 0;                       // 20
	virtual void DestroyDevice() = 0;                                                                // 21
	virtual void SetDeviceSetup( IRenderDeviceSetup *pDeviceSetup ) = 0;                             // 22
	virtual void AddListenerB( IRenderDeviceMgrListener *pListener ) = 0;                            // 23
	virtual void RemoveListenerB( IRenderDeviceMgrListener *pListener ) = 0;                         // 24
	// The video configuration tree itself (the host reads and changes it).
	virtual KeyValues *GetVideoConfig() = 0;                                                         // 25
	virtual void NotifyListeners( const char *pszText ) = 0;                                         // 26
	// Writes the tree to the user file of the loaded adapter; false when nothing was written.
	virtual bool SaveVideoConfig() = 0;                                                              // 27
	// Replaces the configuration with the defaults and saves it.
	virtual void ReadVideoConfig() = 0;                                                              // 28
	// The adapter's display modes, and the standard sizes it does not report when asked.
	virtual void GetDisplayModes( int nAdapter, CUtlVector<RenderDisplayMode_t> &modes, bool bAddStandardSizes ) = 0;   // 29

protected:
	~IRenderDeviceMgr() = default;
};
