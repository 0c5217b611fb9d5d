// CGLMSwapChain: a further output of the device, with a colour and a depth-stencil texture
// of its own, presented on its own SDL window with the device's one GL context.
// Render thread only.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "plin0/refcount.h"

class CGLMTex;
class GLMContext;

// The device swap chain's description as the layer reads it (44 bytes).
struct GLMSwapChainDesc_t
{
	uint32_t m_nWidth;
	uint32_t m_nHeight;
	uint32_t m_nColorFormat;   // image format id
	uint32_t m_nMultisampleType;
	uint8_t m_Other[28];   // copied only
};
static_assert( sizeof( GLMSwapChainDesc_t ) == 44 );

class CGLMSwapChain : public CRefCountServiceBase<true, CRefMT>
{
public:
	CGLMSwapChain( GLMContext *pContext, SDL_Window *pWindow, const GLMSwapChainDesc_t &desc );
	~CGLMSwapChain() override;
	CGLMSwapChain( const CGLMSwapChain & ) = delete;
	CGLMSwapChain &operator=( const CGLMSwapChain & ) = delete;

	int AddRef() { return CRefMT::Increment( &m_nRefCount ); }
	int Release();

	int GetRenderTarget( CGLMTex **ppTex );
	int GetDepthStencil( CGLMTex **ppTex );
	void Present( const int32_t *pRect );

	int32_t m_nRefCount;
	GLMContext *m_pContext;
	SDL_Window *m_pWindow;
	GLMSwapChainDesc_t m_Desc;
	CGLMTex *m_pColor;
	CGLMTex *m_pDepthStencil;
};
