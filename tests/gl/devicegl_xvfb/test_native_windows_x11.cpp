// Swap chains on native X11 windows, under a virtual X server: the device makes one SDL
// window per native handle, a second swap chain on the same handle reuses it, and the
// teardown destroys those windows only after the GL context went, with the X server
// told before the owner destroys its window (no X error follows).
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "gl/mobl/glmcontext.h"
#include "gl/renderdevicegl.h"
#include "gl/renderdevicemgrgl.h"
#include "gl/swapchaingl.h"
#include "host/eventsystem.h"
#include "host/kanvahost.h"
#include "host/localize.h"
#include "image/imageformat.h"
#include "plin1/interface.h"
#include "tests/common/devicemgr_host.h"
#include "tests/common/fresh_process.h"
#include "tests/common/nullrenderdevice.h"

namespace
{
// The few Xlib calls the test needs, from the library SDL's X11 driver loaded.
struct Xlib
{
	typedef unsigned long Window_t;
	// Xlib's Display and XErrorEvent pointers are passed as void *, so no X11 header is needed for
	// the calls.
	typedef int ( *ErrorHandler_t )( void *, void * );
	void *m_hLib = nullptr;
	Window_t ( *m_pfnCreateSimpleWindow )( void *, Window_t, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long ) = nullptr;
	Window_t ( *m_pfnDefaultRootWindow )( void * ) = nullptr;
	int ( *m_pfnMapWindow )( void *, Window_t ) = nullptr;
	int ( *m_pfnDestroyWindow )( void *, Window_t ) = nullptr;
	int ( *m_pfnSync )( void *, int ) = nullptr;
	ErrorHandler_t ( *m_pfnSetErrorHandler )( ErrorHandler_t ) = nullptr;

	// Returns false when libX11 is not yet in the process or any of the six symbols is missing, so
	// call it only once SDL's X11 video driver is up.
	bool Load()
	{
		// RTLD_NOLOAD never loads the library; it only yields a handle to a copy already in the
		// process, so these calls act on the same Xlib that owns SDL's display connection.
		m_hLib = dlopen( "libX11.so.6", RTLD_NOW | RTLD_NOLOAD );
		if ( !m_hLib )
			return false;
		m_pfnCreateSimpleWindow = reinterpret_cast<decltype( m_pfnCreateSimpleWindow )>( dlsym( m_hLib, "XCreateSimpleWindow" ) );
		m_pfnDefaultRootWindow = reinterpret_cast<decltype( m_pfnDefaultRootWindow )>( dlsym( m_hLib, "XDefaultRootWindow" ) );
		m_pfnMapWindow = reinterpret_cast<decltype( m_pfnMapWindow )>( dlsym( m_hLib, "XMapWindow" ) );
		m_pfnDestroyWindow = reinterpret_cast<decltype( m_pfnDestroyWindow )>( dlsym( m_hLib, "XDestroyWindow" ) );
		m_pfnSync = reinterpret_cast<decltype( m_pfnSync )>( dlsym( m_hLib, "XSync" ) );
		m_pfnSetErrorHandler = reinterpret_cast<decltype( m_pfnSetErrorHandler )>( dlsym( m_hLib, "XSetErrorHandler" ) );
		return m_pfnCreateSimpleWindow && m_pfnDefaultRootWindow && m_pfnMapWindow && m_pfnDestroyWindow && m_pfnSync && m_pfnSetErrorHandler;
	}
};

int s_nXErrors = 0;
// Replaces Xlib's default error handler, which prints the error and exits the process; counting
// lets the scenario run on and check the total at its end. Xlib ignores the return value.
int CountXError( void *, void * )
{
	++s_nXErrors;
	return 0;
}

IRenderContext *NewNullContext( CRenderDeviceBase *pDevice )
{
	return new rctest::CNullRenderContext( pDevice );
}

RenderSwapChainDesc_t Desc( uint32_t nWidth, uint32_t nHeight )
{
	return devicemgrtest::SwapChainDesc( nWidth, nHeight );
}
} // namespace

TEST( NativeWindowsX11, OneWindowPerHandleDestroyedAfterTheContext )
{
	if ( !getenv( "DISPLAY" ) )
		GTEST_SKIP() << "no X server";
	EXPECT_IN_FRESH_PROCESS( "native ok", [] {
		CHostEventSystem events;
		events.Install();
		KanvaHost::CLocalize localize;
		KanvaHost::RegisterInterface( "Localize_001", static_cast<ILocalize *>( &localize ) );
		RenderDeviceGL().SetRenderContextFactory( &NewNullContext );
		auto *pMgr = static_cast<IRenderDeviceMgr *>( CreateInterface( "RenderDeviceMgr001", nullptr ) );
		FRESH_CHECK( pMgr && pMgr->Connect( &KanvaHost::CreateInterface ) && pMgr->Init() == INIT_OK );
		CreateInterfaceFn factory = pMgr->CreateDevice( 0, 0, 0 );
		FRESH_CHECK( factory );
		auto *pDevice = static_cast<IRenderDevice *>( factory( "RenderDevice003", nullptr ) );
		SDL_Window *pMain = SDL_CreateWindow( "main", 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		FRESH_CHECK( pMain );
		RenderSwapChainDesc_t desc = Desc( 32, 32 );
		// This swap chain gets an SDL window directly, so it adds no entry to the window map; the
		// count checked below comes from the native handle alone.
		SwapChainHandle_t hMain = pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pMain ), nullptr, &desc, "main" );
		FRESH_CHECK( hMain );

		Xlib x;
		FRESH_CHECK( x.Load() );
		SDL_SysWMinfo info;
		// SDL_GetWindowWMInfo needs the caller's version filled in first and fails without it.
		SDL_VERSION( &info.version );
		// The x11 member of the info union is valid only when the subsystem is X11, so this check
		// must precede reading the display.
		FRESH_CHECK( SDL_GetWindowWMInfo( pMain, &info ) && info.subsystem == SDL_SYSWM_X11 );
		void *pDisplay = info.info.x11.display;
		x.m_pfnSetErrorHandler( &CountXError );
		Xlib::Window_t native = x.m_pfnCreateSimpleWindow( pDisplay, x.m_pfnDefaultRootWindow( pDisplay ), 0, 0, 24, 24, 0, 0, 0 );
		x.m_pfnMapWindow( pDisplay, native );
		// Waits until the server has handled the create and the map, so the window exists before
		// the device is given its handle. The 0 keeps queued events instead of discarding them.
		x.m_pfnSync( pDisplay, 0 );

		RenderSwapChainDesc_t small = Desc( 24, 24 );
		// An X window is an integer id, not an address; it only travels in the pointer parameter
		// and must not be dereferenced.
		void *hNative = reinterpret_cast<void *>( uintptr_t( native ) );
		SwapChainHandle_t hA = pDevice->CreateSwapChain( nullptr, hNative, &small, "native a" );
		SwapChainHandle_t hB = pDevice->CreateSwapChain( nullptr, hNative, &small, "native b" );
		FRESH_CHECK( hA && hB );
		FRESH_CHECK( RenderDeviceGL().WindowMapCount() == 1 );
		FRESH_CHECK( pDevice->Present( hA ) && pDevice->Present( hB ) );
		pDevice->DestroySwapChain( hA );
		FRESH_CHECK( RenderDeviceGL().WindowMapCount() == 1 );   // windows outlive their swap chains

		// Must run before the native window is destroyed below, while hB is still alive, so
		// shutdown also covers a swap chain that was not destroyed by hand.
		pMgr->Shutdown();
		FRESH_CHECK( RenderDeviceGL().WindowMapCount() == 0 );
		FRESH_CHECK( RenderDeviceGL().GetGLMContext() == nullptr );
		// The owner destroys its window now: nothing SDL queued for it may reach the server after.
		x.m_pfnDestroyWindow( pDisplay, native );
		// X errors arrive asynchronously. This round trip on SDL's own connection flushes what is
		// still queued and brings back any error, so the count read next is final.
		x.m_pfnSync( pDisplay, 0 );
		FRESH_CHECK( s_nXErrors == 0 );
		pMgr->Disconnect();
		SDL_DestroyWindow( pMain );
		// The registered pointer refers to a local object, so it is withdrawn before localize goes
		// out of scope.
		KanvaHost::RegisterInterface( "Localize_001", nullptr );
		events.Uninstall();
		fprintf( stderr, "native ok\n" );
	} );
}
