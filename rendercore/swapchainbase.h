// The backend-independent half of a swap chain: its windows, the description it was
// made from, its render-target textures, its name and the counters that pace presents.
// Present pacing keeps the recording threads at most a fixed number of presents ahead
// of the render thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include "plin0/platform.h"
#include "rendercore/renderhandles.h"

// The description a swap chain is made from.
struct RenderSwapChainDesc_t
{
	uint32_t m_nVersionA;    // 1 in the default description
	uint32_t m_nVersionB;    // 1 in the default description
	uint32_t m_nWidth;
	uint32_t m_nHeight;
	uint32_t m_nRenderFormat;   // of the back buffer
	int32_t m_nRefreshRateNumerator;
	int32_t m_nRefreshRateDenominator;
	uint8_t m_BackendData[8];
	uint32_t m_nPresentParameter;   // passed to the backend's present parameters
	uint16_t m_nFlags;
	uint8_t m_nZero[6];
};
static_assert( sizeof( RenderSwapChainDesc_t ) == 48 && offsetof( RenderSwapChainDesc_t, m_nRenderFormat ) == 16 &&
	offsetof( RenderSwapChainDesc_t, m_nPresentParameter ) == 36 && offsetof( RenderSwapChainDesc_t, m_nFlags ) == 40 );

constexpr uint16_t RENDER_SWAP_CHAIN_FULLSCREEN = 0x0001;
constexpr uint16_t RENDER_SWAP_CHAIN_STYLE_A = 0x0002;
constexpr uint16_t RENDER_SWAP_CHAIN_STYLE_B = 0x0008;
constexpr uint16_t RENDER_SWAP_CHAIN_VSYNC = 0x0200;

class CRenderDeviceBase;

// Pacing calls, those that had to wait and those that gave up, process-wide.
struct PresentPacingStats_t
{
	std::atomic<uint64_t> m_nCalls{ 0 };
	std::atomic<uint64_t> m_nWaited{ 0 };
	std::atomic<uint64_t> m_nGaveUp{ 0 };
};
extern PresentPacingStats_t g_PresentPacingStats;

class CSwapChainBase
{
public:
	explicit CSwapChainBase( CRenderDeviceBase *pDevice );
	virtual ~CSwapChainBase() = default;
	CSwapChainBase( const CSwapChainBase & ) = delete;
	CSwapChainBase &operator=( const CSwapChainBase & ) = delete;

	// Stores both; derives the missing one of the two from the other.
	void SetWindow( PlatWindow_t hWindow, void *hOsHandle );
	// Holds the caller while the presents queued and not yet executed have reached the
	// limit; false when the render thread did not get through them in time.
	bool QueuePresentAndWait();
	void NotePresentQueued( uint32_t nPresentId );
	void NotePresentCompleted( uint32_t nPresentId );
	void WaitForPendingPresents();

	int PendingPresents() const { return m_nPendingPresents.load( std::memory_order_acquire ); }
	const RenderSwapChainDesc_t &GetDesc() const { return m_Desc; }
	RenderSwapChainDesc_t &Desc() { return m_Desc; }
	const char *GetName() const { return m_szName; }
	void SetName( const char *pszName );

	PlatWindow_t m_hWindow;
	void *m_hOsHandle;

protected:
	RenderSwapChainDesc_t m_Desc;

public:
	HRenderTexture m_hColorTarget;
	HRenderTexture m_hDepthTarget;

protected:
	char m_szName[256];
	std::atomic<int32_t> m_nPendingPresents;
	std::atomic<uint32_t> m_nLastQueuedPresentId;
	std::atomic<uint32_t> m_nLastCompletedPresentId;
	int32_t m_nMaxPresentsInFlight;
	CRenderDeviceBase *m_pDevice;
};
