/*
 * Gives an additional window its own colour and depth-stencil textures and carries finished
 * textures to the screen. CGLMSwapChain::Present makes the shared GL context current on the
 * chain's window and passes the colour texture to GLMContext::Present, which blits it, swaps the
 * window and restores the drawing framebuffer, scissor and viewport. That method also advances the
 * ring of pinned buffers, so it marks the frame boundary for streamed data. SetGammaRamp is
 * separate from this path and acts on the window in the display parameters.
 */
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmswapchain.h"

#include <cmath>
#include <cstring>

#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmfbo.h"
#include "gl/mobl/glwindowcontext.h"
#include "image/imageformat.h"
#include "plin0/logging.h"
#include "rendercore/rendersystemlog.h"

// --- swap chains ------------------------------------------------------------------------

CGLMSwapChain::CGLMSwapChain( GLMContext *pContext, SDL_Window *pWindow, const GLMSwapChainDesc_t &desc )
	: m_nRefCount( 1 ), m_pContext( pContext ), m_pWindow( pWindow ), m_Desc( desc )
{
	m_pColor = pContext->NewRenderTargetTex( int( desc.m_nWidth ), int( desc.m_nHeight ), int( desc.m_nColorFormat ),
		desc.m_nMultisampleType, true, "InternalSwapChainRT" );
	m_pDepthStencil = pContext->NewDepthStencilTex( int( desc.m_nWidth ), int( desc.m_nHeight ), int( ImageFormat::D24S8 ),
		desc.m_nMultisampleType, true, "InternalSwapChainDepthStencil" );
}

CGLMSwapChain::~CGLMSwapChain()
{
	if ( m_pColor )
		m_pColor->Release();
	if ( m_pDepthStencil )
		m_pDepthStencil->Release();
}

int CGLMSwapChain::Release()
{
	// The count is kept in a local because the object may be gone by the time it is returned.
	const int n = CRefMT::Decrement( &m_nRefCount );
	if ( n == 0 && DoDeleteOnFinalRelease() )
		delete this;
	return n;
}

namespace
{
// Returns 1 only when a texture was handed out with a reference added, which the caller must
// release. A chain without the texture writes null and returns 0.
int HandOut( CGLMTex *pTex, CGLMTex **ppTex )
{
	if ( !ppTex )
		return 0;
	*ppTex = pTex;
	if ( !pTex )
		return 0;
	pTex->AddRef();
	return 1;
}
} // namespace

int CGLMSwapChain::GetRenderTarget( CGLMTex **ppTex )
{
	return HandOut( m_pColor, ppTex );
}

int CGLMSwapChain::GetDepthStencil( CGLMTex **ppTex )
{
	return HandOut( m_pDepthStencil, ppTex );
}

void CGLMSwapChain::Present( const int32_t *pRect )
{
	MakeGLContextCurrent( GetGLWindowContext(), m_pWindow );
	m_pContext->Present( m_pColor, pRect );
	MakeGLContextCurrent( GetGLWindowContext(), nullptr );
}

// --- present ----------------------------------------------------------------------------

void GLMContext::Present( CGLMTex *pTex, const int32_t *pRect )
{
	if ( !pTex )
		pTex = m_pInternalColorTarget;
	if ( m_bRenderTargetsDirty )
		UpdateFramebufferBinding();
	GLEntryPoints_t *pGL = GLMGL();
	if ( m_bHavePinnedMemory )
	{
		// The four pinned buffers form a ring, with index 3 followed by (3 + 1) & 3 = 0. The
		// buffer just filled gets a fence, and the next one is waited for before its use count
		// returns to 0, since the GPU may still be reading it from an earlier round.
		GLMPinnedMemory_t *pCur = &m_PinnedMemory[m_nCurPinnedMemory];
		if ( pCur->m_pFence )
			pGL->glDeleteSync( GLsync( pCur->m_pFence ) );
		pCur->m_pFence = pGL->glFenceSync( GL_SYNC_GPU_COMMANDS_COMPLETE, 0 );
		m_nCurPinnedMemory = ( m_nCurPinnedMemory + 1 ) & 3;
		GLMPinnedMemory_t *pNext = &m_PinnedMemory[m_nCurPinnedMemory];
		if ( pNext->m_pFence )
		{
			pGL->glClientWaitSync( GLsync( pNext->m_pFence ), GL_SYNC_FLUSH_COMMANDS_BIT, 3000000000000ull );
			pGL->glDeleteSync( GLsync( pNext->m_pFence ) );
			pNext->m_pFence = nullptr;
		}
		pNext->m_nUsed = 0;
		pGL->glBindBuffer( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, pNext->m_nBufferName );
	}
	int nWindowWidth = 0, nWindowHeight = 0;
	if ( SDL_Window *pWindow = GetGLContextWindow( GetGLWindowContext() ) )
		SDL_GetWindowSize( pWindow, &nWindowWidth, &nWindowHeight );
	if ( pTex )
	{
		const int nTexWidth = int( pTex->m_pLayout->m_pSlices[0].m_nXSize ), nTexHeight = int( pTex->m_pLayout->m_pSlices[0].m_nYSize );
		int32_t src[4] = { 0, 0, nTexWidth, nTexHeight };
		int32_t dst[4] = { 0, 0, nWindowWidth, nWindowHeight };
		// A rectangle serves as both source and destination, so that part is copied unscaled.
		// Without one, the whole texture is stretched over the whole window.
		if ( pRect )
		{
			for ( int i = 0; i < 4; ++i )
				src[i] = dst[i] = pRect[i];
		}
		const GLenum nFilter = nTexWidth == nWindowWidth && nTexHeight == nWindowHeight ? GL_NEAREST : GL_LINEAR;
		// A texture that was never drawn to or uploaded may have no GL storage yet, and the blit
		// needs some.
		if ( !pTex->HasGLTexture() )
			pTex->AllocateGLStorage();
		BlitTex( pTex, src, 0, 0, nullptr, dst, 0, 0, nFilter );
	}
	BindFramebuffer( nullptr, GL_FRAMEBUFFER );
	SwapGLWindow( GetGLWindowContext(), m_DisplayParams.m_nSwapInterval );
	if ( pGL->m_bHave_GL_GREMEDY_frame_terminator && pGL->glFrameTerminatorGREMEDY )
		pGL->glFrameTerminatorGREMEDY();
	// The swap ran with the window's framebuffer bound, so the drawing framebuffer and the
	// mirrored scissor and viewport are put back for the next frame's draws.
	BindFramebuffer( m_pDrawingFBO, GL_FRAMEBUFFER );
	if ( m_Mirror.m_nScissorTest )
		pGL->glEnable( GL_SCISSOR_TEST );
	else
		pGL->glDisable( GL_SCISSOR_TEST );
	pGL->glScissor( m_Mirror.m_Scissor[0], m_Mirror.m_Scissor[1], m_Mirror.m_Scissor[2], m_Mirror.m_Scissor[3] );
	pGL->glViewport( m_Mirror.m_Viewport[0], m_Mirror.m_Viewport[1], m_Mirror.m_Viewport[2], m_Mirror.m_Viewport[3] );
	++m_nFrameCounter;
	g_nGLMGlobalDrawCounter = 0;
}

void GLMContext::SetGammaRamp( bool bApplyRange, float flGamma, float flLow, float flHigh, float flOutputGamma, uint16_t *pRampOut )
{
	uint16_t ramp[256];
	for ( int i = 0; i < 256; ++i )
	{
		// The exponents in single precision, so that equal gammas give exactly 1.
		float v = float( pow( double( i ) / 255.0, double( flGamma / 2.2f ) ) );
		v = v < 0.0f ? 0.0f : ( v > 1.0f ? 1.0f : v );
		if ( !bApplyRange )
		{
			ramp[i] = uint16_t( double( v ) * 65535.0 );
			continue;
		}
		float w = float( pow( double( v ), double( 2.2f / flOutputGamma ) ) );
		w = w < 0.0f ? 0.0f : ( w > 1.0f ? 1.0f : w );
		// out = (low + (high - low) w) / 255; times 65535 that is the sum times 257, exactly.
		const double flSum = double( flLow ) + double( flHigh - flLow ) * double( w );
		// With low 16 and high 235, w = 0 gives 16 * 257 = 4112 and w = 1 gives 235 * 257 = 60395.
		// Sums outside 0..255 are clamped first, as they would not fit 16 bits.
		ramp[i] = flSum > 255.0 ? 65535 : flSum < 0.0 ? 0 : uint16_t( flSum * 257.0 );
	}
	if ( pRampOut )
		memcpy( pRampOut, ramp, sizeof( ramp ) );
	if ( SDL_SetWindowGammaRamp( m_DisplayParams.m_pWindow, ramp, ramp, ramp ) != 0 )
		Log_Warning( LOG_RENDERSYSTEM, "SDL failed to set window gamma ramp: %s\n", SDL_GetError() );
}
