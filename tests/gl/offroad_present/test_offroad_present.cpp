// The roads of a present off the main one, through the GL device manager and device on
// the driver, each scenario in a process of its own: a second swap chain on a window of
// its own, resizes of both swap chains, a minimised window, the fullscreen gamma, and a
// headset offered by the host.
// What each window shows is read back from the window's own framebuffer.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <string>

#if defined( KANVA_SANITIZE )
#include <sanitizer/lsan_interface.h>
#endif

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
#include "plin1/ivr.h"
#include "resourcefile/schemabinding.h"
#include "rendercore/irendercontext.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/texturemanagerbase.h"
#include "tests/common/devicemgr_host.h"
#include "tests/common/fresh_process.h"
#include "tests/common/scopedtempdir.h"
#include "tests/common/virtualslot.h"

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
	IRenderDevice *Connect( uint32_t nFlags = 0 ) { return devicemgrtest::ConnectDevice( m_pMgr, nFlags ); }
	void Disconnect() { devicemgrtest::DisconnectDevice( m_pMgr ); }
};

RenderSwapChainDesc_t Desc( uint32_t nWidth, uint32_t nHeight, uint16_t nFlags = 0 )
{
	return devicemgrtest::SwapChainDesc( nWidth, nHeight, nFlags );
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

// A scenario ends with _exit, which skips the leak checker's own run at exit: what the
// scenario made and gave back must be unreachable by then.
void ExpectNoLeaks()
{
#if defined( KANVA_SANITIZE )
	FRESH_CHECK( __lsan_do_recoverable_leak_check() == 0 );
#endif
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
		ExpectNoLeaks();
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
		ExpectNoLeaks();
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
		ExpectNoLeaks();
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
			ExpectNoLeaks();
			fprintf( stderr, "gamma ok\n" );
		} );
	}
}

namespace
{
// A headset that writes down what the render thread tells it. At a submitted eye
// texture it reads the texture's first texel, as a headset runtime reads the picture.
class CRecordingVR final : public IVR
{
public:
	bool m_bActive = true, m_bAcceptsTextures = true;

	bool IsActive() override { return m_bActive; }
	bool AcceptsEyeTextures() override { return m_bAcceptsTextures; }
	void EndFrame( uint32_t nArgument ) override { Note( "end %x", nArgument ); }
	void MarkTiming( int nPoint, float flValue ) override { Note( "timing %d %.1f", nPoint, double( flValue ) ); }
	void SubmitEyeTexture( uint32_t nEye, uint32_t nGLTexture, const float *pFirst, const float *pSecond ) override
	{
		typedef void ( *GetIntegerv_t )( unsigned, int * );
		typedef void ( *BindTexture_t )( unsigned, unsigned );
		typedef void ( *GetTexLevelParameteriv_t )( unsigned, int, unsigned, int * );
		typedef void ( *Framebuffers_t )( int, unsigned * );
		typedef void ( *BindFramebuffer_t )( unsigned, unsigned );
		typedef void ( *FramebufferTexture2D_t )( unsigned, unsigned, unsigned, unsigned, int );
		typedef void ( *ReadPixels_t )( int, int, int, int, unsigned, unsigned, void * );
		auto getIntegerv = reinterpret_cast<GetIntegerv_t>( SDL_GL_GetProcAddress( "glGetIntegerv" ) );
		auto bind = reinterpret_cast<BindTexture_t>( SDL_GL_GetProcAddress( "glBindTexture" ) );
		auto levelParam = reinterpret_cast<GetTexLevelParameteriv_t>( SDL_GL_GetProcAddress( "glGetTexLevelParameteriv" ) );
		auto genFramebuffers = reinterpret_cast<Framebuffers_t>( SDL_GL_GetProcAddress( "glGenFramebuffers" ) );
		auto deleteFramebuffers = reinterpret_cast<Framebuffers_t>( SDL_GL_GetProcAddress( "glDeleteFramebuffers" ) );
		auto bindFramebuffer = reinterpret_cast<BindFramebuffer_t>( SDL_GL_GetProcAddress( "glBindFramebuffer" ) );
		auto attach = reinterpret_cast<FramebufferTexture2D_t>( SDL_GL_GetProcAddress( "glFramebufferTexture2D" ) );
		auto read = reinterpret_cast<ReadPixels_t>( SDL_GL_GetProcAddress( "glReadPixels" ) );
		int nBound = 0, nRead = 0, w = 0, h = 0;
		getIntegerv( 0x8069 /* GL_TEXTURE_BINDING_2D */, &nBound );
		bind( 0x0DE1 /* GL_TEXTURE_2D */, nGLTexture );
		levelParam( 0x0DE1, 0, 0x1000 /* GL_TEXTURE_WIDTH */, &w );
		levelParam( 0x0DE1, 0, 0x1001 /* GL_TEXTURE_HEIGHT */, &h );
		bind( 0x0DE1, unsigned( nBound ) );
		// The first texel through a framebuffer of its own; the context's bindings put back.
		uint8_t texel[4] = {};
		unsigned nFramebuffer = 0;
		getIntegerv( 0x8CAA /* GL_READ_FRAMEBUFFER_BINDING */, &nRead );
		genFramebuffers( 1, &nFramebuffer );
		bindFramebuffer( 0x8CA8 /* GL_READ_FRAMEBUFFER */, nFramebuffer );
		attach( 0x8CA8, 0x8CE0 /* GL_COLOR_ATTACHMENT0 */, 0x0DE1, nGLTexture, 0 );
		read( 0, 0, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, texel );
		bindFramebuffer( 0x8CA8, unsigned( nRead ) );
		deleteFramebuffers( 1, &nFramebuffer );
		const uint8_t *texels = texel;
		m_nSubmittedName = nGLTexture;
		Note( "eye %u %dx%d texel %d %d %d corners %.2f %.2f %.2f %.2f", nEye, w, h, texels[0], texels[1], texels[2], double( pFirst[0] ),
			double( pFirst[1] ), double( pSecond[0] ), double( pSecond[1] ) );
	}

	std::vector<std::string> Take()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		return std::move( m_Calls );
	}
	uint32_t m_nSubmittedName = 0;

private:
	template <typename... A>
	void Note( const char *pszFormat, A... args )
	{
		char text[160];
		snprintf( text, sizeof( text ), pszFormat, args... );
		std::lock_guard<std::mutex> lock( m_Mutex );
		m_Calls.emplace_back( text );
	}
	std::mutex m_Mutex;
	std::vector<std::string> m_Calls;
};

std::string Joined( const std::vector<std::string> &calls )
{
	std::string text;
	for ( const std::string &c : calls )
		text += c + "\n";
	return text;
}
} // namespace

// The render backend calls the headset's operations at the slots the host serves them at.
TEST( OffroadPresent, HeadsetSlots )
{
	EXPECT_EQ( VirtualSlotOf( &IVR::IsActive ), 13 );
	EXPECT_EQ( VirtualSlotOf( &IVR::AcceptsEyeTextures ), 15 );
	EXPECT_EQ( VirtualSlotOf( &IVR::EndFrame ), 23 );
	EXPECT_EQ( VirtualSlotOf( &IVR::MarkTiming ), 31 );
	EXPECT_EQ( VirtualSlotOf( &IVR::SubmitEyeTexture ), 69 );
}

// A present with a running headset session marks its timing points around the swap and
// ends the headset's frame; an eye texture reaches the headset with its picture and
// corners. A session that is not running, or that takes no textures, is told nothing;
// the texture's reference goes back either way.
TEST( OffroadPresent, HeadsetAroundThePresent )
{
	struct Case
	{
		const char *m_pszName;
		bool m_bActive, m_bAcceptsTextures;
		const char *m_pszPresentCalls;
		bool m_bSubmitted;
	};
	const Case cases[] = {
		{ "running", true, true, "timing 2 -1.0\ntiming 3 -1.0\ntiming 0 -1.0\nend ffffffff\n", true },
		{ "takes no textures", true, false, "timing 2 -1.0\ntiming 3 -1.0\ntiming 0 -1.0\nend ffffffff\n", false },
		{ "not running", false, true, "", false },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		EXPECT_IN_FRESH_PROCESS( "headset ok", [&c] {
			CommandLine()->CreateCmdLine( "test -forcenovsync" );
			CRecordingVR vr;
			vr.m_bActive = c.m_bActive;
			vr.m_bAcceptsTextures = c.m_bAcceptsTextures;
			KanvaHost::RegisterInterface( VR_INTERFACE_VERSION, static_cast<IVR *>( &vr ) );
			{
				Host host;
				IRenderDevice *pDevice = host.Connect();
				FRESH_CHECK( pDevice );
				SDL_Window *pMain = NewWindow( 32, 16 );
				RenderSwapChainDesc_t desc = Desc( 32, 16 );
				SwapChainHandle_t hMain = pDevice->CreateSwapChain( Plat( pMain ), nullptr, &desc, "main" );
				FRESH_CHECK( hMain );
				vr.Take();

				ClearAndPresent( pDevice, hMain, kRed );
				FRESH_CHECK( Joined( vr.Take() ) == c.m_pszPresentCalls );
				FRESH_CHECK( WindowShows( pDevice, pMain, 32, 16, kRed ) );   // the swap still happens

				ClearSwapChain( pDevice, hMain, kBlue );
				HRenderTexture hColor = RENDER_TEXTURE_HANDLE_INVALID;
				pDevice->GetSwapChainRenderTarget( &hColor, hMain, false );
				CGLMTex *pTarget = static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( hMain ) )->m_pColorTarget;
				FRESH_CHECK( pDevice->SyncWithRenderThread() );
				const int nRefs = pTarget->GetRefCount();
				IRenderContext *pContext = pDevice->GetRenderContext();
				FRESH_CHECK( pContext );
				const float first[2] = { 0.25f, 0.5f }, second[2] = { 0.75f, 1.0f };
				pContext->SubmitVRTexture( hColor, 1, first, second );
				FRESH_CHECK( pContext->Flush() );
				pDevice->ReleaseRenderContext( pContext );
				const std::string calls = Joined( vr.Take() );
				const std::string expected = c.m_bSubmitted ? "eye 1 32x16 texel 0 0 255 corners 0.25 0.50 0.75 1.00\n" : "";
				if ( calls != expected )
					fprintf( stderr, "headset calls:\n%s", calls.c_str() );
				FRESH_CHECK( calls == expected );
				FRESH_CHECK( !c.m_bSubmitted || vr.m_nSubmittedName == pTarget->m_nTexName );
				FRESH_CHECK( pTarget->GetRefCount() == nRefs );
				// The hand-off leaves the context drawing where it did.
				ClearAndPresent( pDevice, hMain, kGreen );
				FRESH_CHECK( WindowShows( pDevice, pMain, 32, 16, kGreen ) );
				vr.Take();

				host.Disconnect();
				SDL_DestroyWindow( pMain );
			}
			KanvaHost::RegisterInterface( VR_INTERFACE_VERSION, nullptr );
			ExpectNoLeaks();
			fprintf( stderr, "headset ok\n" );
		} );
	}
}
