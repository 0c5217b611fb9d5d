// The host renders through the module, as the engine does: libkanvagl.so loaded with
// dlopen, "RenderDeviceMgr001" found through its CreateInterface and connected with the
// host's factory, a device and a swap chain on a hidden window; the sample's quadrant
// picture (shaders from GLSL text, an input layout, a vertex buffer; four host threads
// each clear and draw one quadrant on a context of their own and submit); the colour
// target read back through CopyTextureRect; the present; the window read back on the
// render thread; shutdown and unload. Each scenario runs in a process of its own.
#include <gtest/gtest.h>

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gl/rendercommandsgl.h"
#include "host/sample/quadrantscene.h"
#include "host/sample/renderhost.h"
#include "image/imageformat.h"
#include "plin1/interface.h"
#include "rendercore/irendercontext.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/irenderdevicemgr.h"
#include "rendercore/swapchainbase.h"
#include "tests/common/devicemgr_host.h"
#include "tests/common/fresh_process.h"
#include "tests/common/quadrantcheck.h"
#include "tests/common/scopedtempdir.h"

namespace
{
constexpr int kSize = 64;

// The module and the sample's host around it, loaded for the scenario, and the windows
// its swap chains draw into; the module is unloaded before the windows go.
class CSession
{
public:
	CSession()
	{
		m_hModule = dlopen( KANVA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL );
		FRESH_CHECK( m_hModule != nullptr );
		auto pfnCreateInterface = reinterpret_cast<CreateInterfaceFn>( dlsym( m_hModule, "CreateInterface" ) );
		FRESH_CHECK( pfnCreateInterface != nullptr );
		FRESH_CHECK( m_Host.Start( m_hModule, pfnCreateInterface, m_Dir.Path().c_str() ) );
	}
	~CSession()
	{
		m_Host.Stop();
		dlclose( m_hModule );
		for ( auto it = m_Windows.rbegin(); it != m_Windows.rend(); ++it )
			SDL_DestroyWindow( *it );
	}
	CSession( const CSession & ) = delete;
	CSession &operator=( const CSession & ) = delete;

	IRenderDevice *Device() const { return m_Host.Device(); }
	IRenderDevice *CreateDevice() { return m_Host.CreateDevice(); }
	SDL_Window *NewWindow( const char *pszTitle, uint32_t nFlags = SDL_WINDOW_OPENGL )
	{
		SDL_Window *pWindow = SDL_CreateWindow( pszTitle, 0, 0, kSize, kSize, nFlags | SDL_WINDOW_HIDDEN );
		FRESH_CHECK( pWindow != nullptr );
		m_Windows.push_back( pWindow );
		return pWindow;
	}

private:
	void *m_hModule = nullptr;
	CScopedTempDir m_Dir;
	CSampleRenderHost m_Host;
	std::vector<SDL_Window *> m_Windows;
};

SwapChainHandle_t NewSwapChain( IRenderDevice *pDevice, SDL_Window *pWindow, const char *pszName )
{
	RenderSwapChainDesc_t desc = devicemgrtest::SwapChainDesc( kSize, kSize );
	return pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, pszName );
}

// Reads the window on the render thread, where the GL context is current.
struct WindowReader final : IRenderThreadCallback
{
	std::vector<uint8_t> m_Pixels;
	void Run() override
	{
		typedef void ( *BindFramebuffer_t )( unsigned, unsigned );
		typedef void ( *ReadPixels_t )( int, int, int, int, unsigned, unsigned, void * );
		auto bind = reinterpret_cast<BindFramebuffer_t>( SDL_GL_GetProcAddress( "glBindFramebuffer" ) );
		auto read = reinterpret_cast<ReadPixels_t>( SDL_GL_GetProcAddress( "glReadPixels" ) );
		m_Pixels.assign( size_t( kSize * kSize * 4 ), 0 );
		bind( 0x8CA8 /* GL_READ_FRAMEBUFFER */, 0 );
		read( 0, 0, kSize, kSize, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, m_Pixels.data() );
	}
};

void ExpectPicture( const std::vector<uint8_t> &pixels, bool bBottomUp, const char *pszWhere )
{
	const std::string errors = QuadrantPictureErrors( pixels.data(), kSize, kSize, bBottomUp );
	if ( !errors.empty() )
	{
		fprintf( stderr, "%s:\n%s", pszWhere, errors.c_str() );
		FreshProcessFail( "the quadrant picture" );
	}
}

// The sample's picture on the swap chain: its colour target read back through the
// device's texel copy (rows in the target's order), then presented and the window read
// (rows bottom-up).
void DrawAndCheck( IRenderDevice *pDevice, SwapChainHandle_t hSwapChain )
{
	FRESH_CHECK( hSwapChain != nullptr );
	CQuadrantScene scene( pDevice );
	FRESH_CHECK( scene.Create() );
	HRenderTexture hColor = RENDER_TEXTURE_HANDLE_INVALID;
	pDevice->GetSwapChainRenderTarget( &hColor, hSwapChain, false );
	FRESH_CHECK( hColor != RENDER_TEXTURE_HANDLE_INVALID );
	scene.Record( hColor, kSize, kSize, true );

	std::vector<uint8_t> texels( size_t( kSize * kSize * 4 ), 0 );
	FRESH_CHECK( pDevice->CopyTextureRect( hColor, nullptr, 0, 0, nullptr, texels.data(), uint32_t( ImageFormat::RGBA8888 ), kSize * 4 ) );
	ExpectPicture( texels, false, "CopyTextureRect" );

	FRESH_CHECK( pDevice->Present( hSwapChain ) );
	WindowReader reader;
	IRenderContext *pContext = pDevice->GetRenderContext();
	FRESH_CHECK( pContext != nullptr );
	pContext->QueueRenderThreadCallback( &reader );
	FRESH_CHECK( pContext->Flush() );
	pDevice->ReleaseRenderContext( pContext );
	ExpectPicture( reader.m_Pixels, true, "window" );
	scene.Destroy();
}
} // namespace

// Each scenario ends with _exit, whose leak check sees everything from load to unload.
TEST( MilestoneC, HostThreadsDrawQuadrantsThroughTheModule )
{
	EXPECT_IN_FRESH_PROCESS( "milestone ok", [] {
		{
			CSession s;
			DrawAndCheck( s.Device(), NewSwapChain( s.Device(), s.NewWindow( "milestone C" ), "main" ) );
		}
		fprintf( stderr, "milestone ok\n" );
	} );
}

// Work recorded after CreateDevice and before the first swap chain: the flush returns,
// the clears that had no GL device are reported, and the device then renders.
TEST( MilestoneC, WorkRecordedBeforeTheBuild )
{
	EXPECT_IN_FRESH_PROCESS( "need the GL device(.|\n)*before ok", [] {
		{
			CSession s;
			CQuadrantScene( s.Device() ).Record( RENDER_TEXTURE_HANDLE_INVALID, kSize, kSize, false );
			FRESH_CHECK( s.Device()->SyncWithRenderThread() );
			DrawAndCheck( s.Device(), NewSwapChain( s.Device(), s.NewWindow( "milestone C" ), "main" ) );
		}
		fprintf( stderr, "before ok\n" );
	} );
}

// A build that fails (a window without GL) is logged and answers 0; the next swap chain
// builds the device; a second CreateDevice gets a render thread of its own.
TEST( MilestoneC, FailedBuildThenSecondDevice )
{
	EXPECT_IN_FRESH_PROCESS( "Failed to create D3D device!(.|\n)*second ok", [] {
		{
			CSession s;
			FRESH_CHECK( NewSwapChain( s.Device(), s.NewWindow( "plain", 0 ), "plain" ) == nullptr );
			SwapChainHandle_t h = NewSwapChain( s.Device(), s.NewWindow( "milestone C" ), "main" );
			FRESH_CHECK( h != nullptr );
			FRESH_CHECK( s.Device()->Present( h ) );

			IRenderDevice *pSecond = s.CreateDevice();
			FRESH_CHECK( pSecond != nullptr );
			FRESH_CHECK( pSecond->GetDeviceObjectA() != nullptr );
			// The earlier window's surface does not match a new context: the device gets a new one.
			DrawAndCheck( pSecond, NewSwapChain( pSecond, s.NewWindow( "again" ), "again" ) );
		}
		fprintf( stderr, "second ok\n" );
	} );
}
