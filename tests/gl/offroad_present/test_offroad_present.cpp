// The roads of a present off the main one, through the GL device manager and device on
// the driver, each scenario in a process of its own: a second swap chain on a window of
// its own, resizes of both swap chains, a minimised window, and the fullscreen gamma.
// What each window shows is read back from the window's own framebuffer.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderdevicegl.h"
#include "gl/renderdevicemgrgl.h"
#include "gl/swapchaingl.h"
#include "host/asyncfilesystem.h"
#include "host/eventsystem.h"
#include "host/kanvahost.h"
#include "host/localize.h"
#include "host/resourcehandleutils.h"
#include "host/resourcesystem.h"
#include "host/schemasystem.h"
#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "platform/testing/plin0_window_testing.h"
#include "plin0/commandline.h"
#include "plin1/interface.h"
#include "resourcefile/schemabinding.h"
#include "rendercore/irendercontext.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/texturemanagerbase.h"
#include "tests/common/fresh_process.h"
#include "tests/common/scopedtempdir.h"

namespace
{
// The host's side: its factory serves the event system, the localisation and the
// resource systems that swap-chain targets are registered with.
struct Host
{
	CHostEventSystem m_Events;
	KanvaHost::CLocalize m_Localize;
	CHostSchemaSystem m_Schema;
	CHostAsyncFileSystem m_Async;
	CScopedTempDir m_Dir;
	CHostResourceSystem m_Resources{ m_Dir.Path().c_str(), 1 };
	CHostResourceHandleUtils m_Handles;
	IRenderDeviceMgr *m_pMgr = nullptr;

	Host()
	{
		m_Events.Install();
		m_Schema.SetAsyncFileSystem( &m_Async );
		KanvaHost::RegisterInterface( "Localize_001", static_cast<ILocalize *>( &m_Localize ) );
		KanvaHost::RegisterInterface( "SchemaSystem_001", static_cast<ISchemaSystem *>( &m_Schema ) );
		KanvaHost::RegisterInterface( "KNewAsyncFileSystem001", static_cast<INewAsyncFileSystem *>( &m_Async ) );
		KanvaHost::RegisterInterface( "ResourceSystem013", static_cast<IResourceSystem *>( &m_Resources ) );
		KanvaHost::RegisterInterface( "ResourceHandleUtils001", static_cast<IResourceHandleUtils *>( &m_Handles ) );
		InstallSchemaBindings( "SchemaSystem_001", &m_Schema );
		m_pMgr = static_cast<IRenderDeviceMgr *>( CreateInterface( "RenderDeviceMgr001", nullptr ) );
	}
	~Host()
	{
		for ( const char *pszName : { "Localize_001", "SchemaSystem_001", "KNewAsyncFileSystem001", "ResourceSystem013", "ResourceHandleUtils001" } )
			KanvaHost::RegisterInterface( pszName, nullptr );
		m_Events.Uninstall();
	}
	IRenderDevice *Connect( uint32_t nFlags = 0 )
	{
		if ( !m_pMgr || !m_pMgr->Connect( &KanvaHost::CreateInterface ) || m_pMgr->Init() != INIT_OK )
			return nullptr;
		CreateInterfaceFn factory = m_pMgr->CreateDevice( 0, nFlags, 0 );
		return factory ? static_cast<IRenderDevice *>( factory( "RenderDevice003", nullptr ) ) : nullptr;
	}
	void Disconnect()
	{
		m_pMgr->Shutdown();
		m_pMgr->Disconnect();
	}
};

RenderSwapChainDesc_t Desc( uint32_t nWidth, uint32_t nHeight, uint16_t nFlags = 0 )
{
	RenderSwapChainDesc_t desc{};
	desc.m_nVersionA = desc.m_nVersionB = 1;
	desc.m_nWidth = nWidth;
	desc.m_nHeight = nHeight;
	desc.m_nRenderFormat = uint32_t( ImageFormat::RGBA8888 );
	desc.m_nFlags = nFlags;
	return desc;
}

SDL_Window *NewWindow( int w, int h )
{
	SDL_Window *pWindow = SDL_CreateWindow( "offroad", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
	FRESH_CHECK( pWindow != nullptr );
	return pWindow;
}

PlatWindow_t Plat( SDL_Window *pWindow )
{
	return reinterpret_cast<PlatWindow_t>( pWindow );
}

struct Rgb
{
	uint8_t r, g, b;
	bool operator==( const Rgb &o ) const { return r == o.r && g == o.g && b == o.b; }
};
constexpr Rgb kRed = { 255, 0, 0 }, kGreen = { 0, 255, 0 }, kBlue = { 0, 0, 255 }, kWhite = { 255, 255, 255 };

// Clears the whole of the swap chain's colour target through a render context of the device.
void ClearSwapChain( IRenderDevice *pDevice, SwapChainHandle_t hSwapChain, Rgb c )
{
	HRenderTexture hColor = RENDER_TEXTURE_HANDLE_INVALID;
	pDevice->GetSwapChainRenderTarget( &hColor, hSwapChain, false );
	FRESH_CHECK( hColor != RENDER_TEXTURE_HANDLE_INVALID );
	IRenderContext *pContext = pDevice->GetRenderContext();
	FRESH_CHECK( pContext != nullptr );
	RenderTargetDesc_t targets = EmptyRenderTargetDesc();
	targets.m_hColorTargets[0] = hColor;
	targets.m_nColorCount = 1;
	pContext->SetRenderTargets( targets );
	const float color[4] = { c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f };
	// The whole target: a clear keeps to the viewport, which the targets do not set.
	const TextureSpecification_t spec = pDevice->GetTextureInfo( hColor );
	pContext->ClearRect( RenderClearDesc_t{ color, 1, 0x1 }, 0, 0, spec.m_nWidth, spec.m_nHeight );
	pContext->Submit();
	pDevice->ReleaseRenderContext( pContext );
}

// On the render thread: one pixel of a window's own framebuffer (rows bottom-up), read
// with the window made current for the moment; the device window is made current again
// and the read binding put back.
struct WindowPixelReader final : IRenderThreadCallback
{
	SDL_Window *m_pWindow = nullptr;
	int m_x = 0, m_y = 0;
	uint8_t m_Pixel[4] = {};
	bool m_bRead = false;
	void Run() override
	{
		typedef void ( *GetIntegerv_t )( unsigned, int * );
		typedef void ( *BindFramebuffer_t )( unsigned, unsigned );
		typedef void ( *ReadPixels_t )( int, int, int, int, unsigned, unsigned, void * );
		auto getIntegerv = reinterpret_cast<GetIntegerv_t>( SDL_GL_GetProcAddress( "glGetIntegerv" ) );
		auto bind = reinterpret_cast<BindFramebuffer_t>( SDL_GL_GetProcAddress( "glBindFramebuffer" ) );
		auto read = reinterpret_cast<ReadPixels_t>( SDL_GL_GetProcAddress( "glReadPixels" ) );
		SDL_Window *pCurrent = SDL_GL_GetCurrentWindow();
		SDL_GLContext hContext = SDL_GL_GetCurrentContext();
		if ( SDL_GL_MakeCurrent( m_pWindow, hContext ) != 0 )
			return;
		int nRead = 0;
		getIntegerv( 0x8CAA /* GL_READ_FRAMEBUFFER_BINDING */, &nRead );
		bind( 0x8CA8 /* GL_READ_FRAMEBUFFER */, 0 );
		read( m_x, m_y, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, m_Pixel );
		bind( 0x8CA8, unsigned( nRead ) );
		m_bRead = SDL_GL_MakeCurrent( pCurrent, hContext ) == 0;
	}
};

Rgb WindowPixel( IRenderDevice *pDevice, SDL_Window *pWindow, int x, int y )
{
	WindowPixelReader reader;
	reader.m_pWindow = pWindow;
	reader.m_x = x;
	reader.m_y = y;
	IRenderContext *pContext = pDevice->GetRenderContext();
	FRESH_CHECK( pContext != nullptr );
	pContext->QueueRenderThreadCallback( &reader );
	FRESH_CHECK( pContext->Flush() );
	pDevice->ReleaseRenderContext( pContext );
	FRESH_CHECK( reader.m_bRead );
	return Rgb{ reader.m_Pixel[0], reader.m_Pixel[1], reader.m_Pixel[2] };
}

// The far corner of a w x h picture and its middle both show the colour.
bool WindowShows( IRenderDevice *pDevice, SDL_Window *pWindow, int w, int h, Rgb c )
{
	return WindowPixel( pDevice, pWindow, w - 1, h - 1 ) == c && WindowPixel( pDevice, pWindow, w / 2, h / 2 ) == c;
}

void ClearAndPresent( IRenderDevice *pDevice, SwapChainHandle_t h, Rgb c )
{
	ClearSwapChain( pDevice, h, c );
	FRESH_CHECK( pDevice->Present( h ) );
	FRESH_CHECK( pDevice->SyncWithRenderThread() );
}

size_t Count( const std::string &text, const std::string &what )
{
	size_t n = 0;
	for ( size_t at = text.find( what ); at != std::string::npos; at = text.find( what, at + 1 ) )
		++n;
	return n;
}
} // namespace

// A second swap chain draws into a window of its own, apart from the device window; each
// window shows what was drawn into its own swap chain.
TEST( OffroadPresent, SecondarySwapChainOnItsOwnWindow )
{
	EXPECT_IN_FRESH_PROCESS( "secondary ok", [] {
		CommandLine()->CreateCmdLine( "test -forcenovsync" );
		Host host;
		IRenderDevice *pDevice = host.Connect();
		FRESH_CHECK( pDevice );
		SDL_Window *pMain = NewWindow( 64, 48 ), *pSecond = NewWindow( 32, 24 );
		RenderSwapChainDesc_t mainDesc = Desc( 64, 48 ), secondDesc = Desc( 32, 24 );
		SwapChainHandle_t hMain = pDevice->CreateSwapChain( Plat( pMain ), nullptr, &mainDesc, "main" );
		SwapChainHandle_t hSecond = pDevice->CreateSwapChain( Plat( pSecond ), nullptr, &secondDesc, "second" );
		FRESH_CHECK( hMain && hSecond );
		FRESH_CHECK( static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( hSecond ) )->m_pGLMSwapChain != nullptr );

		ClearAndPresent( pDevice, hMain, kRed );
		ClearAndPresent( pDevice, hSecond, kGreen );
		FRESH_CHECK( WindowShows( pDevice, pMain, 64, 48, kRed ) );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 32, 24, kGreen ) );
		// Presenting the second leaves the device window current for the next frame.
		ClearAndPresent( pDevice, hMain, kBlue );
		FRESH_CHECK( WindowShows( pDevice, pMain, 64, 48, kBlue ) );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 32, 24, kGreen ) );

		pDevice->DestroySwapChain( hSecond );
		pDevice->DestroySwapChain( hMain );
		host.Disconnect();
		SDL_DestroyWindow( pSecond );
		SDL_DestroyWindow( pMain );
		fprintf( stderr, "secondary ok\n" );
	} );
}

// Resizes: the secondary swap chain gets new targets of the new size on its window; the
// primary one resets the device for the new size (listeners told of the loss and the
// restore) and presents the new size; a size that did not change still works.
TEST( OffroadPresent, ResizePrimaryAndSecondary )
{
	EXPECT_IN_FRESH_PROCESS( "resize ok", [] {
		CommandLine()->CreateCmdLine( "test -forcenovsync" );
		Host host;
		IRenderDevice *pDevice = host.Connect();
		FRESH_CHECK( pDevice );
		SDL_Window *pMain = NewWindow( 96, 80 ), *pSecond = NewWindow( 96, 80 );
		RenderSwapChainDesc_t mainDesc = Desc( 32, 24 ), secondDesc = Desc( 16, 16 );
		SwapChainHandle_t hMain = pDevice->CreateSwapChain( Plat( pMain ), nullptr, &mainDesc, "main" );
		SwapChainHandle_t hSecond = pDevice->CreateSwapChain( Plat( pSecond ), nullptr, &secondDesc, "second" );
		FRESH_CHECK( hMain && hSecond );
		auto *pMainChain = static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( hMain ) );
		auto *pSecondChain = static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( hSecond ) );
		ClearAndPresent( pDevice, hSecond, kGreen );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 16, 16, kGreen ) );

		RenderSwapChainDesc_t bigger = Desc( 80, 64 );
		FRESH_CHECK( pDevice->ResizeSwapChain( hSecond, &bigger ) );
		FRESH_CHECK( pSecondChain->m_pColorTarget && pSecondChain->m_pColorTarget->Layout()->m_Key.m_nXSize == 80 && pSecondChain->m_pColorTarget->Layout()->m_Key.m_nYSize == 64 );
		FRESH_CHECK( pSecondChain->m_PresentRect[2] == 80 && pSecondChain->m_PresentRect[3] == 64 );
		ClearAndPresent( pDevice, hSecond, kBlue );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 80, 64, kBlue ) );

		ClearAndPresent( pDevice, hMain, kRed );
		FRESH_CHECK( WindowShows( pDevice, pMain, 32, 24, kRed ) );
		RenderSwapChainDesc_t wide = Desc( 96, 72 );
		FRESH_CHECK( pDevice->ResizeSwapChain( hMain, &wide ) );
		FRESH_CHECK( pMainChain->m_pColorTarget == RenderDeviceGL().GetGLMContext()->m_pInternalColorTarget );
		FRESH_CHECK( pMainChain->m_pColorTarget->Layout()->m_Key.m_nXSize == 96 && pMainChain->m_pColorTarget->Layout()->m_Key.m_nYSize == 72 );
		ClearAndPresent( pDevice, hMain, kWhite );
		FRESH_CHECK( WindowShows( pDevice, pMain, 96, 72, kWhite ) );
		// The second window still draws after the device was reset under it.
		ClearAndPresent( pDevice, hSecond, kRed );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 80, 64, kRed ) );

		FRESH_CHECK( pDevice->ResizeSwapChain( nullptr, &wide ) );   // nothing to resize
		host.Disconnect();
		SDL_DestroyWindow( pSecond );
		SDL_DestroyWindow( pMain );
		fprintf( stderr, "resize ok\n" );
	} );
}

// A primary swap chain that tracks its window (device flag bit 0) follows the client
// size at each end of frame without new targets: the present copies only the visible
// part. A minimised window is neither resized nor swapped; once restored it is both.
TEST( OffroadPresent, TrackedWindowResizeAndMinimise )
{
	EXPECT_IN_FRESH_PROCESS( "minimise ok", [] {
		CommandLine()->CreateCmdLine( "test -forcenovsync" );
		Host host;
		IRenderDevice *pDevice = host.Connect( 1 );
		FRESH_CHECK( pDevice );
		SDL_Window *pMain = NewWindow( 64, 48 ), *pSecond = NewWindow( 32, 32 );
		RenderSwapChainDesc_t mainDesc = Desc( 64, 48 ), secondDesc = Desc( 32, 32 );
		SwapChainHandle_t hMain = pDevice->CreateSwapChain( Plat( pMain ), nullptr, &mainDesc, "main" );
		SwapChainHandle_t hSecond = pDevice->CreateSwapChain( Plat( pSecond ), nullptr, &secondDesc, "second" );
		FRESH_CHECK( hMain && hSecond );
		auto *pMainChain = static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( hMain ) );
		FRESH_CHECK( pMainChain->m_bTracksWindowSize );
		CGLMTex *pTargetBefore = pMainChain->m_pColorTarget;

		PlinTest_SetWindowClientSize( Plat( pMain ), 64, 48 );
		PlinTest_SetWindowClientSize( Plat( pSecond ), 32, 32 );
		RenderDeviceGL().EndFrame( 0 );
		ClearAndPresent( pDevice, hMain, kRed );
		FRESH_CHECK( WindowShows( pDevice, pMain, 64, 48, kRed ) );

		// The client shrinks: only the visible size follows it.
		PlinTest_SetWindowClientSize( Plat( pMain ), 40, 30 );
		RenderDeviceGL().EndFrame( 0 );
		FRESH_CHECK( pMainChain->m_pColorTarget == pTargetBefore );
		FRESH_CHECK( pMainChain->m_PresentRect[2] == 40 && pMainChain->m_PresentRect[3] == 30 && pMainChain->m_bSmallerThanTargets );
		ClearAndPresent( pDevice, hMain, kGreen );
		FRESH_CHECK( WindowShows( pDevice, pMain, 40, 30, kGreen ) );

		// Minimised: no resize, not visible, and the present does not swap.
		PlinTest_SetWindowMinimized( Plat( pMain ), true );
		PlinTest_SetWindowMinimized( Plat( pSecond ), true );
		PlinTest_SetWindowClientSize( Plat( pMain ), 20, 10 );
		RenderDeviceGL().EndFrame( 0 );
		FRESH_CHECK( !pDevice->IsSwapChainVisible( hMain ) && !pDevice->IsSwapChainVisible( hSecond ) );
		FRESH_CHECK( pMainChain->m_PresentRect[2] == 40 && pMainChain->m_bMinimized );
		ClearAndPresent( pDevice, hMain, kBlue );
		ClearAndPresent( pDevice, hSecond, kBlue );
		FRESH_CHECK( WindowShows( pDevice, pMain, 40, 30, kGreen ) );
		FRESH_CHECK( !( WindowPixel( pDevice, pSecond, 16, 16 ) == kBlue ) );

		// Restored: the pending size is taken and the next presents swap.
		PlinTest_SetWindowMinimized( Plat( pMain ), false );
		PlinTest_SetWindowMinimized( Plat( pSecond ), false );
		RenderDeviceGL().EndFrame( 0 );
		FRESH_CHECK( pDevice->IsSwapChainVisible( hMain ) && pDevice->IsSwapChainVisible( hSecond ) );
		FRESH_CHECK( pMainChain->m_PresentRect[2] == 20 && pMainChain->m_PresentRect[3] == 10 );
		ClearAndPresent( pDevice, hMain, kWhite );
		ClearAndPresent( pDevice, hSecond, kBlue );
		FRESH_CHECK( WindowShows( pDevice, pMain, 20, 10, kWhite ) );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 32, 32, kBlue ) );

		host.Disconnect();
		SDL_DestroyWindow( pSecond );
		SDL_DestroyWindow( pMain );
		fprintf( stderr, "minimise ok\n" );
	} );
}

// The fullscreen gamma after executed presents: the first fullscreen present applies
// r_fullscreen_gamma through the device's gamma slot, later ones only after the value
// changed; windowed presents never do. With -nogammaramp the slot reports the gamma and
// leaves the window's ramp alone.
TEST( OffroadPresent, FullscreenGamma )
{
	struct Case
	{
		const char *m_pszCommandLine;
		bool m_bRampReachesWindow;
	};
	const Case cases[] = { { "test -forcenovsync", true }, { "test -forcenovsync -nogammaramp", false } };
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.m_pszCommandLine );
		EXPECT_IN_FRESH_PROCESS( "gamma ok", [&c] {
			CommandLine()->CreateCmdLine( c.m_pszCommandLine );
			Host host;
			IRenderDevice *pDevice = host.Connect();
			FRESH_CHECK( pDevice );
			SDL_Window *pMain = NewWindow( 32, 32 ), *pFull = NewWindow( 32, 32 );
			RenderSwapChainDesc_t mainDesc = Desc( 32, 32 ), fullDesc = Desc( 32, 32, 1 );
			SwapChainHandle_t hMain = pDevice->CreateSwapChain( Plat( pMain ), nullptr, &mainDesc, "main" );
			SwapChainHandle_t hFull = pDevice->CreateSwapChain( Plat( pFull ), nullptr, &fullDesc, "full" );
			FRESH_CHECK( hMain && hFull );

			// The log of the presents; each is executed before the next step looks.
			auto presents = [&]( std::initializer_list<SwapChainHandle_t> handles ) {
				PlinTest_CaptureLog( true );
				for ( SwapChainHandle_t h : handles )
					ClearAndPresent( pDevice, h, kGreen );
				const std::string log = PlinTest_TakeLogText();
				PlinTest_CaptureLog( false );
				return log;
			};
			std::string log = presents( { hMain, hMain } );
			FRESH_CHECK( Count( log, "SetHardwareGammaRamp" ) == 0 );
			log = presents( { hFull, hFull, hMain } );
			FRESH_CHECK( Count( log, "SetHardwareGammaRamp( 2.200000 )" ) == 1 && Count( log, "SetHardwareGammaRamp" ) == 1 );
			// The ramp goes to the window (this video driver has none to set, and says so).
			FRESH_CHECK( ( Count( log, "gamma ramp" ) == 1 ) == c.m_bRampReachesWindow );
			r_fullscreen_gamma.SetValue( "1.8" );
			log = presents( { hMain } );
			FRESH_CHECK( Count( log, "SetHardwareGammaRamp" ) == 0 );
			log = presents( { hFull, hFull } );
			FRESH_CHECK( Count( log, "SetHardwareGammaRamp( 1.800000 )" ) == 1 && Count( log, "SetHardwareGammaRamp" ) == 1 );
			FRESH_CHECK( WindowShows( pDevice, pFull, 32, 32, kGreen ) );

			host.Disconnect();
			SDL_DestroyWindow( pFull );
			SDL_DestroyWindow( pMain );
			fprintf( stderr, "gamma ok\n" );
		} );
	}
}
