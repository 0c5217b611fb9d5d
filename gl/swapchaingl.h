// A swap chain of the GL device: the window it presents into, its colour and depth
// targets (GLMContext's internal ones for the primary swap chain, a CGLMSwapChain's
// for the others), the rectangle a present copies and the window-size tracking of the
// primary swap chain.
//
// Threads: host threads create, resize and destroy swap chains; each waits for the
// render thread before it replaces targets that queued commands may still use.
#pragma once

#include <cstddef>
#include <cstdint>
#include "rendercore/swapchainbase.h"

class CGLMSwapChain;
class CGLMTex;
class CRenderDeviceGL;
struct SDL_Window;

class CSwapChainGL : public CSwapChainBase
{
public:
	explicit CSwapChainGL( CRenderDeviceGL *pDevice );
	~CSwapChainGL() override;

	bool Init( SDL_Window *pWindow, PlatWindow_t hWindow, void *hOsHandle, const RenderSwapChainDesc_t &desc,
		const RenderSwapChainDesc_t &callerDesc, bool bCreationFlag, bool bPrimary, const char *pszName );
	bool CreateRenderTargets();
	void ReleaseRenderTargets();
	void Resize( const RenderSwapChainDesc_t &desc );
	// The smaller-than-targets flag.
	bool UpdateVisibleSize( int nWidth, int nHeight );
	// At every end of frame: follows the window's client size (primary, windowed).
	void CheckWindowSize();

	static bool IsWindowed( const RenderSwapChainDesc_t &desc ) { return ( desc.m_nFlags & ( RENDER_SWAP_CHAIN_FULLSCREEN | RENDER_SWAP_CHAIN_STYLE_A ) ) == 0; }

	CGLMSwapChain *m_pGLMSwapChain;
	CGLMTex *m_pColorTarget;
	CGLMTex *m_pDepthTarget;
	int32_t m_PresentRect[4];   // x, y (always 0), visible width and height
	uint8_t m_bTracksWindowSize;
	uint8_t m_bSmallerThanTargets;
	uint8_t m_bMinimized;
	uint8_t m_bUsesDeviceTargets;
	SDL_Window *m_pSDLWindow;
	CRenderDeviceGL *m_pDeviceGL;
};

struct RenderPresentSwapChainFields_t;
// The present record's fields of a swap chain of the GL device.
void ReadSwapChainGLPresentFields( CSwapChainBase *pSwapChain, RenderPresentSwapChainFields_t *pOut );
