// Swap chains and windows of the GL device: creation (the first one builds the device),
// the SDL window made for a native handle, the display parameters handed to GLMContext,
// resizing, the per-frame window check and the swap-chain queries.
#include "gl/swapchaingl.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstring>
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmswapchain.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextgl.h"
#include "gl/rendercontextptr.h"
#include "gl/renderdevicegl.h"
#include "gl/renderthreadgl.h"
#include "gl/texturemanagergl.h"
#include "plin1/plin1_interfaces.h"
#include "resourcefile/iresourcesystem.h"
#include <atomic>
#include "image/imageformat.h"
#include "plin0/commandline.h"
#include "plin0/logging.h"
#include "rendercore/renderdevicemgrbase.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/texturemanagerbase.h"

namespace
{
// Each header has the record's byte size in the high half and its opcode in the low half:
// 0x00100041 is a 16-byte record with opcode 0x41, and 0x00048050 is a bare 4-byte header with
// opcode 0x8050.
constexpr uint32_t ALLOCATE_TEXTURE_STORAGE_HEADER = 0x00100041;
constexpr uint32_t DEVICE_MGR_HOOK_A_HEADER = 0x00048050;
constexpr uint32_t DEVICE_MGR_HOOK_B_HEADER = 0x00048051;
constexpr uint32_t RESET_DEVICE_STATE_HEADER = 0x00400029;

RenderDisplayMode_t CurrentDisplayMode( int nAdapter )
{
	// Without a device manager the mode stays zero apart from its version, so callers must be able
	// to take a width, height and format of 0.
	RenderDisplayMode_t mode{};
	mode.m_nVersion = 1;
	if ( g_pCurrentRenderDeviceMgr )
		g_pCurrentRenderDeviceMgr->GetCurrentDisplayMode( &mode, nAdapter );
	return mode;
}

SDL_Window *SDLWindowOf( PlatWindow_t hWindow )
{
	// The platform's window object on this platform is the SDL window.
	return reinterpret_cast<SDL_Window *>( hWindow );
}

// Runs on the render thread inside a synchronous flush.
struct SetSwapChainTargetsCallback_t final : IRenderThreadCallback
{
	CRenderThreadGL *m_pThread;
	CSwapChainGL *m_pSwapChain;
	void Run() override
	{
		GLMContext *pContext = m_pThread->GetGLMContext();
		if ( !pContext )
			return;
		// The swap chain has one colour target, so slots 1 to 3 are emptied; otherwise targets
		// from earlier drawing would stay attached beside it.
		pContext->SetColorRenderTarget( 0, m_pSwapChain->m_pColorTarget, 0 );
		for ( int i = 1; i < 4; ++i )
			pContext->SetColorRenderTarget( i, nullptr, 0 );
		pContext->SetDepthStencilRenderTarget( m_pSwapChain->m_pDepthTarget, 0 );
		if ( pContext->m_bRenderTargetsDirty )
			pContext->UpdateFramebufferBinding();
		pContext->ResetSamplerState();
		const RenderSwapChainDesc_t &desc = m_pSwapChain->GetDesc();
		// The viewport is passed as seven 32-bit words, the last being a float's bit pattern.
		// Copying the bytes keeps 1.0f as 0x3F800000, where a conversion to integer would give 1.
		float flFar = 1.0f;
		uint32_t nFar;
		memcpy( &nFar, &flFar, 4 );
		const uint32_t viewport[7] = { 1, 0, 0, desc.m_nWidth, desc.m_nHeight, 0, nFar };
		pContext->SetViewport( viewport );
		// The handlers' cache must not believe its targets are still bound.
		m_pThread->ResetRenderTargetCache();
	}
};
} // namespace

void SyncX11Display( void *pDisplay )
{
	// libX11 is SDL's, loaded by its X11 driver when that runs: nothing is loaded here.
	void *hX11 = dlopen( "libX11.so.6", RTLD_NOW | RTLD_NOLOAD );
	// RTLD_NOLOAD answers null when the library is not already in the process, as with a video
	// driver other than X11; there is then nothing to synchronise.
	if ( !hX11 )
		return;
	typedef int ( *XSync_t )( void *, int );
	// XSync waits until the X server has handled the requests sent so far; the 0 keeps events in
	// the queue instead of discarding them.
	if ( auto pfnSync = reinterpret_cast<XSync_t>( dlsym( hX11, "XSync" ) ) )
		pfnSync( pDisplay, 0 );
	// A successful dlopen adds a reference even with RTLD_NOLOAD, so it is given back here; SDL's
	// own reference keeps the library loaded.
	dlclose( hX11 );
}

// What a present record carries of the swap chain.
void ReadSwapChainGLPresentFields( CSwapChainBase *pBase, RenderPresentSwapChainFields_t *pOut )
{
	// The values are copied, so the record keeps the rectangle and flags of this moment even if
	// the swap chain is resized later. m_pGLSwapChain is null for a chain that draws into the
	// device's own targets.
	auto *pSwapChain = static_cast<CSwapChainGL *>( pBase );
	pOut->m_pGLSwapChain = pSwapChain->m_pGLMSwapChain;
	pOut->m_hWindow = uint64_t( uintptr_t( pSwapChain->m_hWindow ) );
	memcpy( pOut->m_Rect, pSwapChain->m_PresentRect, sizeof( pOut->m_Rect ) );
	pOut->m_bSmallerThanTargets = pSwapChain->m_bSmallerThanTargets;
	pOut->m_bMinimized = pSwapChain->m_bMinimized;
}

// ---- the swap chain ----

CSwapChainGL::CSwapChainGL( CRenderDeviceGL *pDevice )
	: CSwapChainBase( pDevice ),
	  m_pGLMSwapChain( nullptr ),
	  m_pColorTarget( nullptr ),
	  m_pDepthTarget( nullptr ),
	  m_PresentRect{},
	  m_bTracksWindowSize( 0 ),
	  m_bSmallerThanTargets( 0 ),
	  m_bMinimized( 0 ),
	  m_bUsesDeviceTargets( 0 ),
	  m_pSDLWindow( nullptr ),
	  m_pDeviceGL( pDevice )
{
}

CSwapChainGL::~CSwapChainGL()
{
	// Commands already queued may still name these targets, so the render thread must finish them
	// before the references go.
	m_pDeviceGL->SyncWithRenderThread();
	ReleaseRenderTargets();
}

// The order matters: UpdateVisibleSize reads the tracking flag and m_Desc, and CreateRenderTargets
// reads m_bUsesDeviceTargets and the SDL window. desc gives the size of the targets and callerDesc
// the visible part; they differ when CreateSwapChain has put the display mode into desc.
bool CSwapChainGL::Init( SDL_Window *pWindow, PlatWindow_t hWindow, void *hOsHandle, const RenderSwapChainDesc_t &desc,
	const RenderSwapChainDesc_t &callerDesc, bool bCreationFlag, bool bPrimary, const char *pszName )
{
	// Tracking needs the primary chain, so a chain that tracks its window also uses the device's
	// targets. CheckWindowSize and Resize build on this.
	m_bTracksWindowSize = uint8_t( bPrimary && bCreationFlag );
	m_pSDLWindow = pWindow;
	SetWindow( hWindow, hOsHandle );
	m_Desc = desc;
	m_bUsesDeviceTargets = uint8_t( bPrimary );
	UpdateVisibleSize( int( callerDesc.m_nWidth ), int( callerDesc.m_nHeight ) );
	SetName( pszName );
	if ( !CreateRenderTargets() )
		return false;
	// The window may already have another size than the caller asked for; this brings the present
	// rectangle into line before the first frame.
	CheckWindowSize();
	return true;
}

// Sets the rectangle that is presented, always from the origin. A tracked window shows only part
// of larger targets: with targets of 1920x1080 and a window of 1280x720 the rectangle is 1280x720
// and the answer is true. Being smaller in one dimension is enough. In the other cases the
// arguments are ignored and the whole target is presented.
bool CSwapChainGL::UpdateVisibleSize( int nWidth, int nHeight )
{
	m_PresentRect[0] = m_PresentRect[1] = 0;
	if ( m_bTracksWindowSize && IsWindowed( m_Desc ) )
	{
		m_PresentRect[2] = nWidth;
		m_PresentRect[3] = nHeight;
		m_bSmallerThanTargets = uint8_t( nWidth < int( m_Desc.m_nWidth ) || nHeight < int( m_Desc.m_nHeight ) );
	}
	else
	{
		m_PresentRect[2] = int32_t( m_Desc.m_nWidth );
		m_PresentRect[3] = int32_t( m_Desc.m_nHeight );
		m_bSmallerThanTargets = 0;
	}
	return m_bSmallerThanTargets != 0;
}

// Fills the target pointers and wraps each target in a texture handle, so that the rest of the
// renderer can use it like another texture. The texture manager's write lock is held throughout.
// Old targets must have been released first, since the pointers and handles are simply
// overwritten.
bool CSwapChainGL::CreateRenderTargets()
{
	CTextureManagerBase *pTextures = m_pDeviceGL->GetTextureManager();
	if ( pTextures )
		pTextures->LockWrite();
	GLMContext *pContext = m_pDeviceGL->GetGLMContext();
	if ( pContext )
	{
		// The primary chain borrows the context's internal targets and leaves m_pGLMSwapChain
		// null; other chains get a GLM swap chain of their own, tied to their window.
		if ( m_bUsesDeviceTargets )
		{
			pContext->GetInternalColorTarget( &m_pColorTarget );
			pContext->GetInternalDepthStencilTarget( &m_pDepthTarget );
		}
		else
		{
			GLMSwapChainDesc_t desc{};
			desc.m_nWidth = m_Desc.m_nWidth;
			desc.m_nHeight = m_Desc.m_nHeight;
			desc.m_nColorFormat = m_Desc.m_nRenderFormat;
			desc.m_nMultisampleType = m_Desc.m_nPresentParameter;
			m_pGLMSwapChain = pContext->NewSwapChain( m_pSDLWindow, desc );
			if ( m_pGLMSwapChain )
			{
				m_pGLMSwapChain->GetRenderTarget( &m_pColorTarget );
				m_pGLMSwapChain->GetDepthStencil( &m_pDepthTarget );
				// The textures exist now, but their storage is allocated by the render thread,
				// through one record for each target that is present.
				CRenderContextPtr context( m_pDeviceGL );
				for ( CGLMTex *pTex : { m_pColorTarget, m_pDepthTarget } )
				{
					RenderCmdObject_t<CGLMTex> rec = { ALLOCATE_TEXTURE_STORAGE_HEADER, 0, pTex };
					if ( pTex )
						context.Record( rec );
				}
			}
		}
		// Each pointer holds the reference it was handed out with; ReleaseRenderTargets
		// gives it back.
		if ( pTextures )
		{
			auto *pTexturesGL = static_cast<CTextureManagerGL *>( pTextures );
			// Handles and targets are paired by index: 0 is colour, 1 is depth.
			HRenderTexture *pHandles[2] = { &m_hColorTarget, &m_hDepthTarget };
			CGLMTex *pTargets[2] = { m_pColorTarget, m_pDepthTarget };
			for ( int i = 0; i < 2; ++i )
			{
				if ( !pTargets[i] )
					continue;
				TextureCreationInfo_t info = TextureCreationInfo_t();
				info.m_nWidth = uint16_t( m_Desc.m_nWidth );
				info.m_nHeight = uint16_t( m_Desc.m_nHeight );
				info.m_nDepth = 1;
				info.m_nNumMipLevels = 1;
				// The format comes from the texture's own layout and not from m_Desc, so the depth
				// target is described with its depth format and the colour target with the one it
				// really got.
				info.m_nImageFormat = pTargets[i]->Layout()->m_Key.m_nTexFormat;
				info.m_nFlags = TSPEC_RENDER_TARGET;
				for ( float &f : info.m_Reflectivity )
					f = 0.5f;
				info.m_nPassThrough[0] = m_Desc.m_nPresentParameter;
				auto *pHandle = const_cast<ResourceBindingBase_t *>( reinterpret_cast<const ResourceBindingBase_t *>( *pHandles[i] ) );
				// GetSwapChainTexture gets the address of the handle pointer and may change it, so
				// the result is written back to the member afterwards.
				pTexturesGL->GetSwapChainTexture( &pHandle, info, pTargets[i] );
				*pHandles[i] = reinterpret_cast<HRenderTexture>( pHandle );
			}
		}
	}
	if ( pTextures )
		pTextures->UnlockWrite();
	return true;
}

// Undoes CreateRenderTargets: first the texture handles, then the references on the GL targets,
// then the GLM swap chain. Handles and pointers are cleared on the way, so a second call finds
// nothing to release. Callers synchronise with the render thread beforehand.
void CSwapChainGL::ReleaseRenderTargets()
{
	CTextureManagerBase *pTextures = m_pDeviceGL->GetTextureManager();
	if ( pTextures )
		pTextures->LockWrite();
	for ( HRenderTexture *pHandle : { &m_hColorTarget, &m_hDepthTarget } )
	{
		auto *pBinding = const_cast<ResourceBindingBase_t *>( reinterpret_cast<const ResourceBindingBase_t *>( *pHandle ) );
		*pHandle = RENDER_TEXTURE_HANDLE_INVALID;
		if ( !pBinding )
			continue;
		CTextureBase *pTexture = CTextureManagerBase::TextureOfHandle( pBinding );
		// fetch_sub answers the count before the subtraction: 1 means this was the last reference,
		// while 2 leaves one holder, and the binding and its texture stay alive for it.
		if ( std::atomic_ref<int32_t>( pBinding->m_nRefCount ).fetch_sub( 1 ) - 1 != 0 )
			continue;
		// The swap chain made this resource: with its last reference its texture goes,
		// and the GL target's reference with it.
		if ( pTexture && pTextures )
		{
			// The binding is emptied before the texture is destroyed, so a thread that reads it
			// meanwhile finds null and not a texture being torn down.
			std::atomic_ref<void *>( pBinding->m_pData ).store( nullptr, std::memory_order_release );
			pTextures->DestroyTexture( pTexture, nullptr );
		}
		if ( g_pResourceHandleUtils )
			g_pResourceHandleUtils->ReleaseResourceHandleRecord( pBinding );
	}
	if ( m_pColorTarget )
		m_pColorTarget->Release();
	if ( m_pDepthTarget )
		m_pDepthTarget->Release();
	if ( m_pGLMSwapChain )
		m_pGLMSwapChain->Release();
	m_pColorTarget = m_pDepthTarget = nullptr;
	m_pGLMSwapChain = nullptr;
	if ( pTextures )
		pTextures->UnlockWrite();
}

// Has three paths. A primary chain that tracks its window and stays windowed only changes its
// present rectangle. Another change to the primary chain resets the GL device and fetches the
// targets again. A secondary chain just rebuilds its own GLM swap chain.
void CSwapChainGL::Resize( const RenderSwapChainDesc_t &desc )
{
	if ( m_bUsesDeviceTargets )
	{
		if ( m_bTracksWindowSize && IsWindowed( m_Desc ) && IsWindowed( desc ) )
		{
			// m_Desc is left alone because it still describes the targets, whose size does not
			// change here. Later comparisons in UpdateVisibleSize depend on that.
			UpdateVisibleSize( int( desc.m_nWidth ), int( desc.m_nHeight ) );
			return;
		}
		// Callbacks on the render thread read the description through GetDesc, so that thread must
		// be idle before m_Desc is replaced.
		m_pDeviceGL->SyncWithRenderThread();
		m_Desc = desc;
		{
			// The first hook, the reset and the flush come before the targets are released and
			// fetched again, so that the new ones are those of the reset context. The block ends
			// the context's life before that happens.
			CRenderContextPtr context( m_pDeviceGL );
			const uint32_t hookA = DEVICE_MGR_HOOK_A_HEADER;
			context.Record( &hookA, 4 );
			// The record starts with a 4-byte header and carries the display parameters as raw
			// bytes; both are copied in with memcpy.
			RenderCmdDisplayParams_t rec{};
			const uint32_t nResetHeader = RESET_DEVICE_STATE_HEADER;
			memcpy( &rec, &nResetHeader, 4 );
			GLMDisplayParams_t params;
			m_pDeviceGL->BuildDisplayParams( m_pSDLWindow, m_pDeviceGL->GetAdapterIndex(), desc, params );
			memcpy( rec.m_DisplayParams, &params, sizeof( params ) );
			context.Record( rec );
			if ( context )
				context->Flush();
		}
		ReleaseRenderTargets();
		CreateRenderTargets();
		{
			// The second hook is recorded only after the new targets exist, so what it triggers
			// finds them in place.
			CRenderContextPtr context( m_pDeviceGL );
			const uint32_t hookB = DEVICE_MGR_HOOK_B_HEADER;
			context.Record( &hookB, 4 );
			if ( context )
				context->Flush();
		}
	}
	else
	{
		m_Desc = desc;
		m_pDeviceGL->SyncWithRenderThread();
		ReleaseRenderTargets();
		CreateRenderTargets();
	}
	// On both rebuilding paths m_Desc already holds the new size, so the rectangle equals the
	// targets and the smaller flag becomes 0.
	UpdateVisibleSize( int( desc.m_nWidth ), int( desc.m_nHeight ) );
}

void CSwapChainGL::CheckWindowSize()
{
	// The minimised state is refreshed for every kind of chain, because IsSwapChainVisible and the
	// present fields read it; only the size check below is limited to tracked windows.
	m_bMinimized = uint8_t( Plat_IsWindowMinimized( m_hWindow ) );
	if ( m_bMinimized || !IsWindowed( m_Desc ) || !m_bTracksWindowSize )
		return;
	int nWidth = 0, nHeight = 0;
	Plat_GetWindowClientSize( m_hWindow, &nWidth, &nHeight );
	// The rectangle holds the size applied last, so an unchanged window costs no synchronisation.
	if ( nWidth == m_PresentRect[2] && nHeight == m_PresentRect[3] )
		return;
	m_pDeviceGL->SyncWithRenderThread();
	// Only width and height change, so the chain stays windowed and Resize takes its short path.
	// With targets of 1920x1080, a window dragged from 1280x720 to 1600x900 just gets a rectangle
	// of 1600x900.
	RenderSwapChainDesc_t desc = m_Desc;
	desc.m_nWidth = uint32_t( nWidth );
	desc.m_nHeight = uint32_t( nHeight );
	Resize( desc );
}

// ---- the device's swap-chain slots ----

SDL_Window *CRenderDeviceGL::GetWindowForHandle( void *hNative )
{
	// Keeps one SDL window for each native handle, so several swap chains on the same handle share
	// it. A failed attempt is not stored, and the next call tries again. CreateSwapChain calls
	// this before it takes the same mutex itself.
	CAutoLockT<CThreadMutex> lock( m_SwapChainBuildMutex );
	auto i = m_WindowMap.Find( hNative );
	if ( i != m_WindowMap.InvalidIndex() )
		return m_WindowMap[i];
	// Under X11 a foreign window becomes drawable by the GL context only through this
	// hint; other video drivers (offscreen) cannot take foreign windows at all.
	SDL_SetHint( SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1" );
	SDL_Window *pWindow = SDL_CreateWindowFrom( hNative );
	if ( !pWindow )
	{
		Log_Warning( LOG_RENDERSYSTEM, "CreateSwapChain: no window can be made for native handle %p (%s).\n", hNative, SDL_GetError() );
		return nullptr;
	}
	m_WindowMap.Insert( hNative, pWindow );
	return pWindow;
}

int CRenderDeviceGL::WindowMapCount()
{
	// Another thread may be inserting a window, so even the count is read under the lock.
	CAutoLockT<CThreadMutex> lock( m_SwapChainBuildMutex );
	return m_WindowMap.Count();
}

// Besides filling params, this updates device state: the depth-has-stencil flag and
// m_nDepthStencilBits, which follow the depth format chosen here.
void CRenderDeviceGL::BuildDisplayParams( SDL_Window *pWindow, int nAdapter, const RenderSwapChainDesc_t &desc, GLMDisplayParams_t &params )
{
	RenderDisplayMode_t mode = CurrentDisplayMode( nAdapter );
	memset( &params, 0, sizeof( params ) );
	params.m_nByte36 = 1;
	const bool bFullscreen = ( desc.m_nFlags & RENDER_SWAP_CHAIN_FULLSCREEN ) != 0;
	params.m_nModeFlag = uint8_t( bFullscreen );
	const ImageFormat color = m_ColorFormats.GetBackBufferFormat( ImageFormat( desc.m_nRenderFormat ), CSwapChainGL::IsWindowed( desc ) );
	params.m_nColorFormat = uint32_t( color );
	// The flag is set first and taken back below if the chosen format has no stencil bits. A
	// format without a description counts as having none.
	UpdateGLStateFlag( RENDER_DEVICE_GL_DEPTH_HAS_STENCIL, true );
	const ImageFormat depth = m_ColorFormats.FindSupportedDepthFormat( int( m_nDisplayImageFormat ), int( color ), ImageFormat::D24S8 );
	params.m_nDepthFormat = uint32_t( depth );
	const ImageFormatDesc *pDepthDesc = GetImageFormatDesc( depth );
	m_nDepthStencilBits = pDepthDesc ? uint32_t( pDepthDesc->m_nStencilBits ) : 0;
	if ( m_nDepthStencilBits == 0 )
		UpdateGLStateFlag( RENDER_DEVICE_GL_DEPTH_HAS_STENCIL, false );
	params.m_nSwapInterval = uint8_t( ( desc.m_nFlags & RENDER_SWAP_CHAIN_VSYNC ) && !CommandLine()->HasParm( "-forcenovsync" ) );
	if ( bFullscreen )
	{
		// Both dimensions must be given: 1920x0 counts as not given, and the display mode's width
		// and height are used together.
		const bool bGiven = desc.m_nWidth != 0 && desc.m_nHeight != 0;
		params.m_nWidth = bGiven ? desc.m_nWidth : uint32_t( mode.m_nWidth );
		params.m_nHeight = bGiven ? desc.m_nHeight : uint32_t( mode.m_nHeight );
		// Integer division drops the fraction, so 60000/1001 gives 59. A zero denominator gives 0
		// instead of a division by zero.
		params.m_nWord44 = desc.m_nRefreshRateDenominator != 0 ? uint32_t( desc.m_nRefreshRateNumerator / desc.m_nRefreshRateDenominator ) : 0;
	}
	else
	{
		params.m_nWidth = desc.m_nWidth;
		params.m_nHeight = desc.m_nHeight;
	}
	params.m_nMultisampleType = desc.m_nPresentParameter;
	params.m_pWindow = pWindow;
	params.m_nByte48 = 1;
}

// Finds the window, builds the GL device if this is the first swap chain, then creates and
// registers the chain. Each failure answers null.
SwapChainHandle_t CRenderDeviceGL::CreateSwapChain( PlatWindow_t hWindow, void *hOsHandle, const RenderSwapChainDesc_t *pDesc,
	const char *pszName )
{
	if ( !pDesc )
	{
		Log_Error( LOG_RENDERSYSTEM, "CreateSwapChain: no description.\n" );
		return nullptr;
	}
	if ( !hWindow )
		hWindow = Plat_OsSpecificHandleToPlatWindow( hOsHandle );
	// A platform window is preferred; an SDL window is wrapped around the native handle only when
	// the platform knows none for it.
	SDL_Window *pWindow = hWindow ? SDLWindowOf( hWindow ) : ( hOsHandle ? GetWindowForHandle( hOsHandle ) : nullptr );
	if ( !pWindow )
	{
		Log_Error( LOG_RENDERSYSTEM, "CreateSwapChain: no window for swap chain \"%s\" (platform window %p, native handle %p).\n",
			pszName ? pszName : "", static_cast<void *>( hWindow ), hOsHandle );
		return nullptr;
	}
	// A platform window is an SDL window here, so the wrapped one can stand in for it in the calls
	// that follow.
	if ( !hWindow )
		hWindow = reinterpret_cast<PlatWindow_t>( pWindow );
	// A copy, since the display mode may be written over it below, while Init still needs the
	// caller's own size.
	RenderSwapChainDesc_t desc = *pDesc;
	bool bPrimary = false;
	{
		// One build at a time; the second caller finds the context made.
		CAutoLockT<CThreadMutex> lock( m_SwapChainBuildMutex );
		// A missing context marks the first swap chain. That one becomes primary and draws into
		// the context's internal targets.
		if ( !GetGLMContext() )
		{
			RenderDisplayMode_t mode = CurrentDisplayMode( m_nAdapterIndex );
			m_nDisplayImageFormat = uint32_t( mode.m_nFormat );
			if ( ( GetGLStateFlags() & RENDER_DEVICE_GL_CREATION_FLAG ) && CSwapChainGL::IsWindowed( desc ) )
			{
				const uint32_t nRenderFormat = desc.m_nRenderFormat;
				// The mode's first 24 bytes go over bytes 4 to 27 of the description and its flags
				// over bytes 28 to 31, so this depends on the exact layout of both structures. The
				// caller's render format is saved before and put back after.
				memcpy( reinterpret_cast<uint8_t *>( &desc ) + 4, &mode, 24 );
				memcpy( reinterpret_cast<uint8_t *>( &desc ) + 28, &mode.m_nFlags, 4 );
				desc.m_nRenderFormat = nRenderFormat;
			}
			if ( !CreateGLDevice( pWindow, m_nAdapterIndex, desc ) )
				return nullptr;
			UpdateGLStateFlag( RENDER_DEVICE_GL_BUILT, true );
			bPrimary = true;
		}
	}
	auto *pSwapChain = new CSwapChainGL( this );
	if ( !pSwapChain->Init( pWindow, hWindow, hOsHandle, desc, *pDesc, ( GetGLStateFlags() & RENDER_DEVICE_GL_CREATION_FLAG ) != 0, bPrimary,
			 pszName ) )
	{
		// The destructor synchronises with the render thread and releases whatever Init had
		// already made.
		delete pSwapChain;
		return nullptr;
	}
	SwapChainHandle_t hSwapChain = AddSwapChain( pSwapChain );
	// This comes after AddSwapChain because ReconfigureSwapChainWindow needs the handle. The
	// window leaves fullscreen before it is configured again.
	if ( m_nAdapterIndex >= 1 && ( desc.m_nFlags & RENDER_SWAP_CHAIN_FULLSCREEN ) )
	{
		Plat_SetWindowFullscreenState( hWindow, false );
		ReconfigureSwapChainWindow( hSwapChain, hWindow, desc );
	}
	return hSwapChain;
}

bool CRenderDeviceGL::ResizeSwapChain( SwapChainHandle_t hSwapChain, const RenderSwapChainDesc_t *pDesc )
{
	auto *pSwapChain = static_cast<CSwapChainGL *>( GetSwapChain( hSwapChain ) );
	// An unknown handle or a missing description changes nothing, and the answer is still true.
	if ( pSwapChain && pDesc )
		pSwapChain->Resize( *pDesc );
	return true;
}

int CRenderDeviceGL::GetSwapChainDepthFormat( SwapChainHandle_t hSwapChain )
{
	// Past the null check the handle plays no part: the depth format belongs to the device,
	// through the flag that BuildDisplayParams sets.
	if ( !hSwapChain )
		return -1;
	return ( GetGLStateFlags() & RENDER_DEVICE_GL_DEPTH_HAS_STENCIL ) ? int( ImageFormat::D24S8 ) : int( ImageFormat::D24X8 );
}

bool CRenderDeviceGL::IsSwapChainVisible( SwapChainHandle_t hSwapChain )
{
	auto *pSwapChain = static_cast<CSwapChainGL *>( GetSwapChain( hSwapChain ) );
	// Reports the state found by the last CheckWindowSize; the window itself is not asked here. An
	// unknown handle counts as not visible.
	return pSwapChain && !pSwapChain->m_bMinimized;
}

void CRenderDeviceGL::SetSwapChainAsRenderTarget( SwapChainHandle_t hSwapChain )
{
	auto *pSwapChain = static_cast<CSwapChainGL *>( GetSwapChain( hSwapChain ) );
	if ( !pSwapChain || !m_pRenderThreadGL )
		return;
	// GLMContext is the render thread's: the change runs there, and this waits for it.
	SetSwapChainTargetsCallback_t callback;
	// The callback lives on this stack and the record holds only its address, so the function must
	// not return before the render thread has run it.
	callback.m_pThread = m_pRenderThreadGL;
	callback.m_pSwapChain = pSwapChain;
	CRenderContextPtr context( this );
	RenderCmdObject_t<IRenderThreadCallback> rec = { RenderCommandHeader( RENDER_CMD_RUN_CALLBACK ), 0, &callback };
	// The flush is needed only if the record was accepted; otherwise no one holds the callback's
	// address.
	if ( context.Record( rec ) )
		context->Flush();
}
