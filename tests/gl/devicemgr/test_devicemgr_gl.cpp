// The GL device manager and device from start-up to shutdown on the driver, each
// scenario in a process of its own (one render thread and display database per
// process): the manager found by name, Connect starting "GLRenderThread", the adapter
// records, CreateDevice, contexts before the build, the first swap chain building the
// device, further swap chains, shutdown in order, a second device, failed builds and
// the fatal loader error.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderdevicegl.h"
#include "gl/renderdevicemgrgl.h"
#include "gl/renderthreadgl.h"
#include "gl/swapchaingl.h"
#include "host/eventsystem.h"
#include "host/kanvahost.h"
#include "host/localize.h"
#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "platform/testing/plin0_window_testing.h"
#include "plin0/commandline.h"
#include "plin1/interface.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/sheetcache.h"
#include "tests/common/devicemgr_host.h"
#include "tests/common/fresh_process.h"
#include "tests/common/nullrenderdevice.h"

namespace
{
IRenderContext *NewNullContext( CRenderDeviceBase *pDevice )
{
	return new rctest::CNullRenderContext( pDevice );
}

// The host's side: its factory serves the event system and the localisation.
struct Host
{
	CHostEventSystem m_Events;
	KanvaHost::CLocalize m_Localize;
	IRenderDeviceMgr *m_pMgr = nullptr;

	Host()
	{
		m_Events.Install();
		KanvaHost::RegisterInterface( "Localize_001", static_cast<ILocalize *>( &m_Localize ) );
		m_pMgr = static_cast<IRenderDeviceMgr *>( CreateInterface( "RenderDeviceMgr001", nullptr ) );
		RenderDeviceGL().SetRenderContextFactory( &NewNullContext );
	}
	~Host()
	{
		KanvaHost::RegisterInterface( "Localize_001", nullptr );
		m_Events.Uninstall();
	}
	IRenderDevice *Connect( uint32_t nFlags = 0 ) { return devicemgrtest::ConnectDevice( m_pMgr, nFlags ); }
	void Disconnect() { devicemgrtest::DisconnectDevice( m_pMgr ); }
};

RenderSwapChainDesc_t Desc( uint32_t nWidth, uint32_t nHeight, uint16_t nFlags = 0 )
{
	return devicemgrtest::SwapChainDesc( nWidth, nHeight, nFlags );
}

SDL_Window *NewWindow( int w, int h, uint32_t nFlags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN )
{
	return SDL_CreateWindow( "devicemgr", 0, 0, w, h, nFlags );
}

CRenderThreadGL *RenderThread()
{
	return RenderDeviceGL().GetRenderThreadGL();
}

// On the render thread: clears the window's own framebuffer and reads one pixel of it
// back, leaving GLMContext's bindings as they were.
struct WindowClearCheck final : IRenderThreadCallback
{
	SDL_Window *m_pCurrentWindow = nullptr;
	uint8_t m_Pixel[4] = {};
	void Run() override
	{
		typedef void ( *GetIntegerv_t )( unsigned, int * );
		typedef void ( *BindFramebuffer_t )( unsigned, unsigned );
		typedef void ( *ClearColor_t )( float, float, float, float );
		typedef void ( *Clear_t )( unsigned );
		typedef void ( *ReadPixels_t )( int, int, int, int, unsigned, unsigned, void * );
		auto getIntegerv = reinterpret_cast<GetIntegerv_t>( SDL_GL_GetProcAddress( "glGetIntegerv" ) );
		auto bind = reinterpret_cast<BindFramebuffer_t>( SDL_GL_GetProcAddress( "glBindFramebuffer" ) );
		auto clearColor = reinterpret_cast<ClearColor_t>( SDL_GL_GetProcAddress( "glClearColor" ) );
		auto clear = reinterpret_cast<Clear_t>( SDL_GL_GetProcAddress( "glClear" ) );
		auto read = reinterpret_cast<ReadPixels_t>( SDL_GL_GetProcAddress( "glReadPixels" ) );
		m_pCurrentWindow = SDL_GL_GetCurrentWindow();
		int nDraw = 0, nRead = 0;
		getIntegerv( 0x8CA6 /* GL_DRAW_FRAMEBUFFER_BINDING */, &nDraw );
		getIntegerv( 0x8CAA /* GL_READ_FRAMEBUFFER_BINDING */, &nRead );
		bind( 0x8D40 /* GL_FRAMEBUFFER */, 0 );
		clearColor( 0.0f, 1.0f, 0.0f, 1.0f );
		clear( 0x4000 /* GL_COLOR_BUFFER_BIT */ );
		read( 1, 1, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, m_Pixel );
		bind( 0x8CA9 /* GL_DRAW_FRAMEBUFFER */, unsigned( nDraw ) );
		bind( 0x8CA8 /* GL_READ_FRAMEBUFFER */, unsigned( nRead ) );
	}
};

// The device's context draws into the window: a clear of its framebuffer reads back.
bool WindowTakesAClear( IRenderDevice *pDevice, SDL_Window *pWindow )
{
	WindowClearCheck check;
	IRenderContext *pContext = pDevice->GetRenderContext();
	if ( !pContext )
		return false;
	auto *pBase = static_cast<CRenderContextBase *>( pContext );
	RenderCmdObject_t<IRenderThreadCallback> rec = { RenderCommandHeader( RENDER_CMD_RUN_CALLBACK ), 0, &check };
	const bool bRan = pBase->Cursor().Write( &rec, sizeof( rec ) ) && pBase->Flush();
	pDevice->ReleaseRenderContext( pContext );
	return bRan && check.m_pCurrentWindow == pWindow && check.m_Pixel[0] == 0 && check.m_Pixel[1] == 255 && check.m_Pixel[2] == 0;
}
} // namespace

// Start-up in the system's order: the lookup, Connect (render thread, display database,
// adapter records), Init, CreateDevice (contexts from here on), the first swap chain
// (the device build); then shutdown in order.
TEST( DeviceMgrGL, StartupToShutdown )
{
	EXPECT_IN_FRESH_PROCESS( "startup ok", [] {
		int rc = -1;
		FRESH_CHECK( CreateInterface( "RenderDeviceMgr001", &rc ) != nullptr && rc == 0 );
		FRESH_CHECK( CreateInterface( "KRenderDeviceMgrBackdoor001", &rc ) != nullptr && rc == 0 );
		FRESH_CHECK( CreateInterface( "RenderDeviceMgr002", &rc ) == nullptr && rc == 1 );
		Host host;
		FRESH_CHECK( host.m_pMgr->Connect( &KanvaHost::CreateInterface ) );
		// The render thread exists and the display database is built before Connect returns.
		FRESH_CHECK( RenderThread() != nullptr );
		FRESH_CHECK( GetGLMDisplayDB()->GetAdapterEntryCount() >= 1 );
		FRESH_CHECK( RenderDeviceGL().GetDeviceObjectB() != 0 && RenderDeviceGL().GetDeviceObjectB() != ThreadGetCurrentId() );
		FRESH_CHECK( host.m_pMgr->GetAdapterCount() == GetGLMDisplayDB()->GetAdapterEntryCount() );
		RenderAdapterInfo_t info{};
		FRESH_CHECK( host.m_pMgr->GetAdapterInfo( 0, info ) );
		FRESH_CHECK( info.m_nDXSupportLevel == 110 && info.m_nMinDXSupportLevel == 110 && info.m_nMaxDXSupportLevel == 110 );
		FRESH_CHECK( strcmp( info.m_szDescription, "OpenGL" ) == 0 );
		const RenderAdapterRecord_t *pRecord = g_RenderDeviceMgrGL.GetAdapterRecord( 0 );
		FRESH_CHECK( pRecord && pRecord->m_Caps.m_nShaderModelLevel == 50 && pRecord->m_Caps.m_MaxUserClipPlanes == 6 );
		FRESH_CHECK( pRecord->m_Caps.HasFlag( CAPS_VALID_ADAPTER ) && pRecord->m_Caps.m_nSamplerStageCount == 3 );
		// Outside the list: false, the output untouched.
		RenderAdapterInfo_t untouched{};
		untouched.m_nVendorID = 77;
		FRESH_CHECK( !host.m_pMgr->GetAdapterInfo( host.m_pMgr->GetAdapterCount(), untouched ) && untouched.m_nVendorID == 77 );
		FRESH_CHECK( !host.m_pMgr->GetAdapterInfo( -1, untouched ) );
		// A second Connect enumerates nothing again.
		FRESH_CHECK( host.m_pMgr->Connect( &KanvaHost::CreateInterface ) );
		FRESH_CHECK( g_RenderDeviceMgrGL.GLConnectionCount() == 2 );
		host.m_pMgr->Disconnect();

		FRESH_CHECK( host.m_pMgr->Init() == INIT_OK );
		FRESH_CHECK( RenderDeviceGL().CreateRenderContext( 0, 0, 0, 0 ) == nullptr );   // none before InitDevice
		FRESH_CHECK( g_SheetCache.GetTexture() == RENDER_TEXTURE_HANDLE_INVALID );        // not made at Init yet
		CreateInterfaceFn factory = host.m_pMgr->CreateDevice( 0, 0, 0 );
		FRESH_CHECK( factory != nullptr );
		auto *pDevice = static_cast<IRenderDevice *>( factory( "RenderDevice003", nullptr ) );
		FRESH_CHECK( pDevice == &RenderDeviceGL() );
		FRESH_CHECK( factory( "RenderHardwareConfig002", nullptr ) != nullptr );

		// Work recorded before the build: a flush returns; the records that need the
		// context are dropped with a warning.
		PlinTest_CaptureLog( true );
		{
			IRenderContext *pContext = pDevice->GetRenderContext();
			FRESH_CHECK( pContext != nullptr );
			auto *pBase = static_cast<CRenderContextBase *>( pContext );
			RenderCmdClear_t clear{};
			clear.m_nHeader = RenderCommandHeader( RENDER_CMD_CLEAR );
			FRESH_CHECK( pBase->Cursor().Write( &clear, sizeof( clear ) ) );
			FRESH_CHECK( pBase->Flush() );
			pDevice->ReleaseRenderContext( pContext );
		}
		FRESH_CHECK( pDevice->SyncWithRenderThread() );
		FRESH_CHECK( RenderThread()->GetDroppedWithoutContextCount() == 1 );
		FRESH_CHECK( PlinTest_TakeLogText().find( "need the GL device, which is not built" ) != std::string::npos );
		PlinTest_CaptureLog( false );

		SDL_Window *pWindow = NewWindow( 64, 48 );
		FRESH_CHECK( pWindow );
		RenderSwapChainDesc_t desc = Desc( 64, 48, RENDER_SWAP_CHAIN_VSYNC );
		SwapChainHandle_t hSwapChain = pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, "main" );
		FRESH_CHECK( hSwapChain != nullptr );
		GLMContext *pGLM = RenderDeviceGL().GetGLMContext();
		FRESH_CHECK( pGLM != nullptr && RenderThread()->GetGLMContext() == pGLM );
		FRESH_CHECK( RenderDeviceGL().GetGLStateFlags() & RENDER_DEVICE_GL_BUILT );
		FRESH_CHECK( pDevice->GetSwapChainDepthFormat( hSwapChain ) == int( ImageFormat::D24S8 ) );
		FRESH_CHECK( pDevice->GetSwapChainDepthFormat( nullptr ) == -1 );
		FRESH_CHECK( RenderThread()->DisplayParams().m_nSwapInterval == 1 );
		auto *pSwapChain = static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( hSwapChain ) );
		FRESH_CHECK( pSwapChain->m_pColorTarget == pGLM->m_pInternalColorTarget && pSwapChain->m_bUsesDeviceTargets );
		FRESH_CHECK( !pSwapChain->m_bTracksWindowSize && pSwapChain->m_PresentRect[2] == 64 && pSwapChain->m_PresentRect[3] == 48 );
		FRESH_CHECK( pDevice->IsSwapChainVisible( hSwapChain ) );

		// The swap chain's targets are set on the render thread, and the handlers'
		// cache forgets its targets.
		pDevice->SetSwapChainAsRenderTarget( hSwapChain );
		FRESH_CHECK( pGLM->m_pColorTargets[0] == pSwapChain->m_pColorTarget );
		FRESH_CHECK( RenderThread()->BoundState().m_pColor[0] == reinterpret_cast<CGLMTex *>( intptr_t( -2 ) ) );
		FRESH_CHECK( pDevice->Present( hSwapChain ) );
		FRESH_CHECK( pDevice->SyncWithRenderThread() );

		// A native handle under offscreen: no window can be made, so no swap chain.
		PlinTest_CaptureLog( true );
		FRESH_CHECK( pDevice->CreateSwapChain( nullptr, reinterpret_cast<void *>( uintptr_t( 0x1234 ) ), &desc, "native" ) == nullptr );
		FRESH_CHECK( pDevice->CreateSwapChain( nullptr, nullptr, &desc, "none" ) == nullptr );
		FRESH_CHECK( RenderDeviceGL().WindowMapCount() == 0 );
		FRESH_CHECK( PlinTest_TakeLogText().find( "no window" ) != std::string::npos );
		PlinTest_CaptureLog( false );

		// A second swap chain on its own window.
		SDL_Window *pSecond = NewWindow( 32, 16 );
		RenderSwapChainDesc_t small = Desc( 32, 16 );
		SwapChainHandle_t hSecond = pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pSecond ), nullptr, &small, "second" );
		FRESH_CHECK( hSecond != nullptr );
		auto *pSecondChain = static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( hSecond ) );
		FRESH_CHECK( pSecondChain->m_pGLMSwapChain != nullptr && pSecondChain->m_pColorTarget != pGLM->m_pInternalColorTarget );
		FRESH_CHECK( pDevice->Present( hSecond ) );
		pDevice->DestroySwapChain( hSecond );

		// Shutdown: no context, no thread, no swap chains; contexts no longer handed out.
		host.m_pMgr->Shutdown();
		FRESH_CHECK( g_SheetCache.GetTexture() == RENDER_TEXTURE_HANDLE_INVALID );
		FRESH_CHECK( RenderDeviceGL().GetGLMContext() == nullptr );
		FRESH_CHECK( RenderThread() == nullptr && RenderDeviceGL().GetDeviceObjectA() == nullptr );
		FRESH_CHECK( RenderDeviceGL().SwapChainCount() == 0 );
		FRESH_CHECK( RenderDeviceGL().CreateRenderContext( 0, 0, 0, 0 ) == nullptr );
		host.m_pMgr->Disconnect();
		SDL_DestroyWindow( pSecond );
		SDL_DestroyWindow( pWindow );
		fprintf( stderr, "startup ok\n" );
	} );
}

// A device made again after the first was destroyed runs on a render thread of its own,
// which runs the lists recorded for it; the window the first device drew into takes the
// second device's context.
TEST( DeviceMgrGL, SecondCreateDeviceStartsARenderThread )
{
	EXPECT_IN_FRESH_PROCESS( "second ok", [] {
		Host host;
		IRenderDevice *pDevice = host.Connect();
		FRESH_CHECK( pDevice && RenderThread() != nullptr );
		SDL_Window *pWindow = NewWindow( 32, 32 );
		RenderSwapChainDesc_t desc = Desc( 32, 32 );
		SwapChainHandle_t h = pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, "main" );
		FRESH_CHECK( h != nullptr && RenderDeviceGL().GetGLMContext() != nullptr );
		FRESH_CHECK( pDevice->Present( h ) );
		FRESH_CHECK( WindowTakesAClear( pDevice, pWindow ) );
		const ThreadId_t nFirstThread = RenderDeviceGL().GetDeviceObjectB();
		host.m_pMgr->DestroyDevice();
		FRESH_CHECK( RenderThread() == nullptr && RenderDeviceGL().GetGLMContext() == nullptr );
		FRESH_CHECK( RenderDeviceGL().CreateRenderContext( 0, 0, 0, 0 ) == nullptr );

		CreateInterfaceFn factory = host.m_pMgr->CreateDevice( 0, 0, 0 );
		FRESH_CHECK( factory );
		pDevice = static_cast<IRenderDevice *>( factory( "RenderDevice003", nullptr ) );
		FRESH_CHECK( pDevice && RenderThread() != nullptr && !RenderThread()->IsStopped() );
		FRESH_CHECK( RenderDeviceGL().GetDeviceObjectB() != 0 && RenderDeviceGL().GetDeviceObjectB() != nFirstThread );
		// Its lists run: a flush returns.
		FRESH_CHECK( pDevice->SyncWithRenderThread() );
		h = pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, "again" );
		FRESH_CHECK( h != nullptr && RenderDeviceGL().GetGLMContext() != nullptr );
		FRESH_CHECK( pDevice->Present( h ) );
		FRESH_CHECK( WindowTakesAClear( pDevice, pWindow ) );
		host.Disconnect();
		FRESH_CHECK( RenderThread() == nullptr );
		SDL_DestroyWindow( pWindow );
		fprintf( stderr, "second ok\n" );
	} );
}

// A build that fails leaves the device without GLMContext and logs; the next swap chain
// tries again. Shutdown still stops the thread and clears the ready flag.
TEST( DeviceMgrGL, FailedBuildIsLoggedAndRetried )
{
	EXPECT_IN_FRESH_PROCESS( "failed ok", [] {
		Host host;
		IRenderDevice *pDevice = host.Connect();
		FRESH_CHECK( pDevice );
		PlinTest_CaptureLog( true );
		// No window can carry a GL context that is not an OpenGL window.
		SDL_Window *pPlain = NewWindow( 16, 16, SDL_WINDOW_HIDDEN );
		RenderSwapChainDesc_t desc = Desc( 16, 16 );
		SwapChainHandle_t h = pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pPlain ), nullptr, &desc, "plain" );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		if ( h == nullptr )
		{
			FRESH_CHECK( log.find( "Failed to create D3D device!" ) != std::string::npos );
			FRESH_CHECK( log.find( "Failed to create the GL context." ) != std::string::npos );
			FRESH_CHECK( RenderDeviceGL().GetGLMContext() == nullptr && !( RenderDeviceGL().GetGLStateFlags() & RENDER_DEVICE_GL_BUILT ) );
			FRESH_CHECK( RenderDeviceGL().SwapChainCount() == 0 );
		}
		SDL_Window *pWindow = NewWindow( 16, 16 );
		SwapChainHandle_t hGood = pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, "good" );
		FRESH_CHECK( hGood != nullptr && RenderDeviceGL().GetGLMContext() != nullptr );
		host.Disconnect();
		FRESH_CHECK( !( RenderDeviceGL().GetGLStateFlags() & RENDER_DEVICE_GL_READY ) );
		SDL_DestroyWindow( pWindow );
		SDL_DestroyWindow( pPlain );
		fprintf( stderr, "failed ok\n" );
	} );
}

// Two host threads making the first swap chains at once: one builds the device and gets
// the primary swap chain, the other a swap chain on its own window.
TEST( DeviceMgrGL, TwoThreadsMakeTheFirstSwapChains )
{
	EXPECT_IN_FRESH_PROCESS( "two ok", [] {
		Host host;
		IRenderDevice *pDevice = host.Connect();
		FRESH_CHECK( pDevice );
		SDL_Window *pWindows[2] = { NewWindow( 32, 32 ), NewWindow( 24, 24 ) };
		SwapChainHandle_t handles[2] = {};
		std::thread threads[2];
		for ( int i = 0; i < 2; ++i )
			threads[i] = std::thread( [&, i] {
				RenderSwapChainDesc_t desc = Desc( i ? 24 : 32, i ? 24 : 32 );
				handles[i] = pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindows[i] ), nullptr, &desc, i ? "b" : "a" );
			} );
		for ( std::thread &t : threads )
			t.join();
		FRESH_CHECK( handles[0] && handles[1] );
		auto *pA = static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( handles[0] ) );
		auto *pB = static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( handles[1] ) );
		FRESH_CHECK( pA->m_bUsesDeviceTargets + pB->m_bUsesDeviceTargets == 1 );
		FRESH_CHECK( ( pA->m_pGLMSwapChain != nullptr ) + ( pB->m_pGLMSwapChain != nullptr ) == 1 );
		FRESH_CHECK( pDevice->Present( handles[0] ) && pDevice->Present( handles[1] ) );
		host.Disconnect();
		SDL_DestroyWindow( pWindows[0] );
		SDL_DestroyWindow( pWindows[1] );
		fprintf( stderr, "two ok\n" );
	} );
}

// A device never built shuts down without a destroy record: its thread stops, its ready
// flag goes, its event queue (with the listener) goes.
TEST( DeviceMgrGL, ShutdownOfADeviceNeverBuilt )
{
	EXPECT_IN_FRESH_PROCESS( "unbuilt ok", [] {
		Host host;
		IRenderDevice *pDevice = host.Connect();
		FRESH_CHECK( pDevice && RenderThread() != nullptr );
		FRESH_CHECK( host.m_Events.ListenerCount( RenderDeviceGL().GetEventQueue() ) == 1 );
		static int s_nDestroys = 0;
		RenderThread()->SetHandler( RENDER_CMD_DESTROY_DEVICE, []( CRenderThreadGL *, const uint8_t *, uint8_t ) { ++s_nDestroys; } );
		host.m_pMgr->Shutdown();
		FRESH_CHECK( s_nDestroys == 0 );
		FRESH_CHECK( RenderThread() == nullptr && RenderDeviceGL().GetDeviceObjectA() == nullptr );
		FRESH_CHECK( !( RenderDeviceGL().GetGLStateFlags() & RENDER_DEVICE_GL_READY ) );
		FRESH_CHECK( RenderDeviceGL().CreateRenderContext( 0, 0, 0, 0 ) == nullptr );
		FRESH_CHECK( host.m_Events.LiveQueueCount() == 0 );
		host.m_pMgr->Disconnect();
		fprintf( stderr, "unbuilt ok\n" );
	} );
}

// The primary swap chain of a device made with flag bit 0 covers the display; its
// visible size follows the window's client size at each end of frame, not while minimised.
TEST( DeviceMgrGL, PrimarySwapChainTracksItsWindow )
{
	EXPECT_IN_FRESH_PROCESS( "tracking ok", [] {
		CommandLine()->CreateCmdLine( "test -forcenovsync" );
		Host host;
		IRenderDevice *pDevice = host.Connect( 1 );
		FRESH_CHECK( pDevice );
		SDL_Window *pWindow = NewWindow( 40, 30 );
		auto hWindow = reinterpret_cast<PlatWindow_t>( pWindow );
		RenderDisplayMode_t mode{};
		mode.m_nVersion = 1;
		host.m_pMgr->GetCurrentDisplayMode( &mode, 0 );
		RenderSwapChainDesc_t desc = Desc( 40, 30, RENDER_SWAP_CHAIN_VSYNC );
		SwapChainHandle_t h = pDevice->CreateSwapChain( hWindow, nullptr, &desc, "main" );
		FRESH_CHECK( h != nullptr );
		auto *pSwapChain = static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( h ) );
		FRESH_CHECK( pSwapChain->m_bTracksWindowSize );
		FRESH_CHECK( int( pSwapChain->GetDesc().m_nWidth ) == mode.m_nWidth && int( pSwapChain->GetDesc().m_nHeight ) == mode.m_nHeight );
		FRESH_CHECK( pSwapChain->GetDesc().m_nRenderFormat == uint32_t( ImageFormat::RGBA8888 ) );
		FRESH_CHECK( RenderThread()->DisplayParams().m_nSwapInterval == 0 );   // -forcenovsync
		// The platform reports no client size yet (0 x 0): the check resizes to it.
		PlinTest_SetWindowClientSize( hWindow, 40, 30 );
		RenderDeviceGL().EndFrame( 0 );
		FRESH_CHECK( pSwapChain->m_PresentRect[2] == 40 && pSwapChain->m_PresentRect[3] == 30 );
		FRESH_CHECK( pSwapChain->m_bSmallerThanTargets == uint8_t( 40 < mode.m_nWidth || 30 < mode.m_nHeight ) );
		PlinTest_SetWindowMinimized( hWindow, true );
		PlinTest_SetWindowClientSize( hWindow, 20, 10 );
		RenderDeviceGL().EndFrame( 0 );
		FRESH_CHECK( pSwapChain->m_PresentRect[2] == 40 && !pDevice->IsSwapChainVisible( h ) );
		PlinTest_SetWindowMinimized( hWindow, false );
		RenderDeviceGL().EndFrame( 0 );
		FRESH_CHECK( pSwapChain->m_PresentRect[2] == 20 && pSwapChain->m_PresentRect[3] == 10 && pDevice->IsSwapChainVisible( h ) );
		host.Disconnect();
		SDL_DestroyWindow( pWindow );
		fprintf( stderr, "tracking ok\n" );
	} );
}

// A loader error found while the render thread starts: the localised start-up report,
// then exit code 1; Connect never returns.
TEST( DeviceMgrGLDeathTest, LoaderErrorExitsWithCodeOne )
{
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	EXPECT_EXIT(
		{
			setenv( "MESA_EXTENSION_OVERRIDE", "-GL_ARB_vertex_array_bgra", 1 );
			Host host;
			host.m_pMgr->Connect( &KanvaHost::CreateInterface );
			fprintf( stderr, "Connect returned\n" );
			_exit( 0 );
		},
		::testing::ExitedWithCode( 1 ), "#OpenGL_UnableToStartGame: .*GL_ARB_vertex_array_bgra" );
}

// The adapter capabilities that follow from a renderer: shader-model and DX levels by
// feature set, clip planes held at 6, vertex constants lowered by -limitvsconst only for
// the float count.
TEST( DeviceMgrGL, AdapterCapsFromTheRenderer )
{
	struct Case
	{
		const char *m_pszName;
		bool m_bTessellation, m_bCubeMapArrays, m_bTextureGather, m_bGeometry;
		int m_nClipDistances;
		const char *m_pszCommandLine;
		int m_nShaderModel, m_nDXLevel, m_nClipPlanes, m_nVertexConstants;
	};
	const Case cases[] = {
		{ "tessellation", true, true, true, true, 8, "", 50, 110, 6, 1024 },
		{ "cube-map arrays and gather", false, true, true, true, 8, "", 41, 105, 6, 1024 },
		{ "cube-map arrays without gather", false, true, false, true, 6, "", 40, 100, 6, 1024 },
		{ "geometry shaders, no cube-map arrays", false, false, true, true, 4, "", 40, 100, 4, 1024 },
		{ "no geometry shaders", false, false, false, false, 8, "", 40, 95, 6, 1024 },
		{ "-limitvsconst", true, true, true, true, 8, "test -limitvsconst", 50, 110, 6, 256 },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		PlinTest_SetCommandLine( c.m_pszCommandLine );
		GLMRendererInfo_t r{};
		K_strncpy( r.m_szName, "OpenGL", int( sizeof( r.m_szName ) ) );
		r.m_bHasTessellation = c.m_bTessellation;
		r.m_bHasCubeMapArrays = c.m_bCubeMapArrays;
		r.m_bHasTextureGather = c.m_bTextureGather;
		r.m_bHasGeometryShaders = c.m_bGeometry;
		r.m_nMaxClipDistances = c.m_nClipDistances;
		r.m_nMaxVertexUniformVectors = 1024;
		r.m_nMaxFragmentUniformVectors = 512;
		r.m_nMaxTextureWidth = 16384;
		r.m_nMaxTextureHeight = 8192;
		r.m_nMaxDrawBuffers = 8;
		RenderAdapterRecord_t record;
		memset( &record, 0, sizeof( record ) );
		record.m_Caps.SetFlag( CAPS_VALID_ADAPTER, true );
		CRenderDeviceMgrGL::FillAdapterCapsFromRenderer( record, r );
		const RenderAdapterCaps_t &caps = record.m_Caps;
		EXPECT_EQ( caps.m_nShaderModelLevel, c.m_nShaderModel );
		EXPECT_EQ( caps.m_Info.m_nDXSupportLevel, c.m_nDXLevel );
		EXPECT_EQ( caps.m_Info.m_nMinDXSupportLevel, c.m_nDXLevel );
		EXPECT_EQ( caps.m_Info.m_nMaxDXSupportLevel, c.m_nDXLevel );
		EXPECT_EQ( caps.m_MaxUserClipPlanes, c.m_nClipPlanes );
		EXPECT_EQ( caps.m_NumVertexShaderConstants, c.m_nVertexConstants );
		EXPECT_EQ( caps.m_NumBooleanVertexShaderConstants, 1024 );
		EXPECT_EQ( caps.m_NumIntegerVertexShaderConstants, 1024 );
		EXPECT_EQ( caps.m_NumPixelShaderConstants, 512 );
		EXPECT_EQ( caps.m_MaxTextureWidth, 16384 );
		EXPECT_EQ( caps.m_nSecondMaxTextureSize, 16384 );
		EXPECT_EQ( caps.m_MaxSimultaneousRenderTargets, 8 );
		EXPECT_STREQ( caps.m_Info.m_szDescription, "OpenGL" );
		// The valid bit survives; the flag bytes are fixed but for tessellation's bit.
		EXPECT_EQ( caps.m_Flags[0], 0x0F );
		EXPECT_EQ( caps.m_Flags[1], uint8_t( 0x1B | ( c.m_bTessellation ? 0x80 : 0 ) ) );
		EXPECT_EQ( caps.m_Flags[2], 0xCC );
		EXPECT_EQ( caps.m_Flags[3], 0x24 );
		EXPECT_EQ( caps.m_Flags[4], 0x01 );
		EXPECT_EQ( caps.m_nNullTextureFormat, int32_t( ImageFormat::NV_NULL ) );
		EXPECT_EQ( caps.m_nDepthTextureFormat, -1 );
	}
	PlinTest_SetCommandLine( "" );
}
