// The host renders through the module, as the engine does: libkanvagl.so loaded with
// dlopen, "RenderDeviceMgr001" found through its CreateInterface and connected with the
// host's factory, a device and a swap chain on a hidden window; four host threads each
// record the clear of one quadrant on a context of their own and submit; the present;
// the window read back on the render thread; shutdown and unload. Each scenario runs in
// a process of its own.
#include <gtest/gtest.h>

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "host/asyncfilesystem.h"
#include "host/eventsystem.h"
#include "host/schemasystem.h"
#include "host/kanvahost.h"
#include "host/localize.h"
#include "host/resourcehandleutils.h"
#include "host/resourcesystem.h"
#include "tests/common/scopedtempdir.h"
#include "image/imageformat.h"
#include "plin1/interface.h"
#include "gl/rendercommandsgl.h"
#include "rendercore/irendercontext.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/irenderdevicemgr.h"
#include "rendercore/rendercommands.h"
#include "rendercore/swapchainbase.h"
#include "tests/common/fresh_process.h"

namespace
{
constexpr int kSize = 64;

[[noreturn]] void Fail( const char *pszWhat )
{
	fprintf( stderr, "FAILED: %s\n", pszWhat );
	fflush( stderr );
	_exit( 3 );
}
#define CHECK( cond )      \
	do {                   \
		if ( !( cond ) )   \
			Fail( #cond ); \
	} while ( 0 )

// The module and the host around it.
struct Session
{
	void *m_hModule = nullptr;
	CreateInterfaceFn m_pfnCreateInterface = nullptr;
	CHostEventSystem m_Events;
	KanvaHost::CLocalize m_Localize;
	CScopedTempDir m_Dir;
	CHostSchemaSystem m_Schema;
	CHostAsyncFileSystem m_Async;
	CHostResourceSystem *m_pResources = nullptr;
	CHostResourceHandleUtils m_HandleUtils;
	IRenderDeviceMgr *m_pMgr = nullptr;
	IRenderDevice *m_pDevice = nullptr;

	void Load()
	{
		m_hModule = dlopen( KANVA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL );
		CHECK( m_hModule != nullptr );
		m_pfnCreateInterface = reinterpret_cast<CreateInterfaceFn>( dlsym( m_hModule, "CreateInterface" ) );
		CHECK( m_pfnCreateInterface != nullptr );
		m_Events.Install();
		// The texture manager serves its resource type through the module's schema bindings.
		m_Schema.SetAsyncFileSystem( &m_Async );
		KanvaHost::RegisterInterface( "SchemaSystem_001", static_cast<ISchemaSystem *>( &m_Schema ) );
		KanvaHost::RegisterInterface( "KNewAsyncFileSystem001", static_cast<INewAsyncFileSystem *>( &m_Async ) );
		typedef int ( *InstallSchemaBindings_t )( const char *, ISchemaSystem * );
		auto pfnInstall = reinterpret_cast<InstallSchemaBindings_t>( dlsym( m_hModule, "InstallSchemaBindings" ) );
		CHECK( pfnInstall != nullptr );
		pfnInstall( "SchemaSystem_001", &m_Schema );
		KanvaHost::RegisterInterface( "Localize_001", static_cast<ILocalize *>( &m_Localize ) );
		m_pResources = new CHostResourceSystem( m_Dir.Path().c_str(), 1 );
		KanvaHost::RegisterInterface( "ResourceSystem013", static_cast<IResourceSystem *>( m_pResources ) );
		KanvaHost::RegisterInterface( "ResourceHandleUtils001", static_cast<IResourceHandleUtils *>( &m_HandleUtils ) );
		int rc = -1;
		m_pMgr = static_cast<IRenderDeviceMgr *>( m_pfnCreateInterface( "RenderDeviceMgr001", &rc ) );
		CHECK( m_pMgr != nullptr && rc == 0 );
		CHECK( m_pMgr->Connect( &KanvaHost::CreateInterface ) );
		CHECK( m_pMgr->Init() == INIT_OK );
		CreateInterfaceFn factory = m_pMgr->CreateDevice( 0, 0, 0 );
		CHECK( factory != nullptr );
		m_pDevice = static_cast<IRenderDevice *>( factory( "RenderDevice003", nullptr ) );
		CHECK( m_pDevice != nullptr );
	}
	void Unload()
	{
		m_pMgr->Shutdown();
		m_pMgr->Disconnect();
		KanvaHost::RegisterInterface( "Localize_001", nullptr );
		KanvaHost::RegisterInterface( "ResourceSystem013", nullptr );
		KanvaHost::RegisterInterface( "ResourceHandleUtils001", nullptr );
		KanvaHost::RegisterInterface( "SchemaSystem_001", nullptr );
		KanvaHost::RegisterInterface( "KNewAsyncFileSystem001", nullptr );
		m_Events.Uninstall();
		dlclose( m_hModule );
		delete m_pResources;
	}
};

RenderSwapChainDesc_t Desc()
{
	RenderSwapChainDesc_t desc{};
	desc.m_nVersionA = desc.m_nVersionB = 1;
	desc.m_nWidth = desc.m_nHeight = kSize;
	desc.m_nRenderFormat = uint32_t( ImageFormat::RGBA8888 );
	return desc;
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
	const uint8_t *At( int x, int y ) const { return &m_Pixels[size_t( ( y * kSize + x ) * 4 )]; }
};

const float s_Colors[4][4] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 0, 0, 1, 1 }, { 1, 1, 0, 1 } };

// Each host thread clears its quadrant on its own context and submits.
void RecordQuadrants( IRenderDevice *pDevice, SwapChainHandle_t hSwapChain )
{
	std::vector<std::thread> threads;
	for ( int q = 0; q < 4; ++q )
	{
		threads.emplace_back( [pDevice, hSwapChain, q] {
			IRenderContext *pContext = pDevice->GetRenderContext();
			CHECK( pContext != nullptr );
			if ( hSwapChain )
			{
				RenderTargetDesc_t targets{};
				pDevice->GetSwapChainRenderTarget( &targets.m_hColorTargets[0], hSwapChain, false );
				targets.m_nColorCount = 1;
				pContext->SetRenderTargets( targets );
			}
			RenderClearDesc_t clear{ s_Colors[q], 1, 1 };
			pContext->ClearRect( clear, ( q % 2 ) * kSize / 2, ( q / 2 ) * kSize / 2, kSize / 2, kSize / 2 );
			pContext->Submit();
			pDevice->ReleaseRenderContext( pContext );
		} );
	}
	for ( std::thread &t : threads )
		t.join();
}

void ExpectQuadrants( const WindowReader &reader )
{
	for ( int q = 0; q < 4; ++q )
	{
		// Window rows run bottom-up; the clear rectangles top-down.
		int x = ( q % 2 ) * kSize / 2 + kSize / 4;
		int yTop = ( q / 2 ) * kSize / 2 + kSize / 4;
		const uint8_t *p = reader.At( x, kSize - 1 - yTop );
		for ( int c = 0; c < 3; ++c )
		{
			if ( p[c] != uint8_t( s_Colors[q][c] * 255.0f ) )
			{
				fprintf( stderr, "quadrant %d: %d %d %d\n", q, p[0], p[1], p[2] );
				Fail( "quadrant colour" );
			}
		}
	}
}

// The swap chain's colour target read back through the device's texel copy.
void ExpectTargetQuadrants( IRenderDevice *pDevice, SwapChainHandle_t hSwapChain )
{
	HRenderTexture hColor = RENDER_TEXTURE_HANDLE_INVALID;
	pDevice->GetSwapChainRenderTarget( &hColor, hSwapChain, false );
	CHECK( hColor != RENDER_TEXTURE_HANDLE_INVALID );
	WindowReader texels;
	texels.m_Pixels.assign( size_t( kSize * kSize * 4 ), 0 );
	CHECK( pDevice->CopyTextureRect( hColor, nullptr, 0, 0, nullptr, texels.m_Pixels.data(), uint32_t( ImageFormat::RGBA8888 ), kSize * 4 ) );
	for ( int q = 0; q < 4; ++q )
	{
		const uint8_t *p = texels.At( ( q % 2 ) * kSize / 2 + kSize / 4, ( q / 2 ) * kSize / 2 + kSize / 4 );
		// The read-back comes in the rectangles' own row order.
		for ( int c = 0; c < 3; ++c )
			CHECK( p[c] == uint8_t( s_Colors[q][c] * 255.0f ) );
	}
}

void ReadWindow( IRenderDevice *pDevice, WindowReader *pReader )
{
	IRenderContext *pContext = pDevice->GetRenderContext();
	CHECK( pContext != nullptr );
	pContext->QueueRenderThreadCallback( pReader );
	CHECK( pContext->Flush() );
	pDevice->ReleaseRenderContext( pContext );
}
} // namespace

TEST( MilestoneC, HostThreadsClearQuadrantsThroughTheModule )
{
	EXPECT_IN_FRESH_PROCESS( "milestone ok", [] {
		Session s;
		s.Load();
		SDL_Window *pWindow = SDL_CreateWindow( "milestone C", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		CHECK( pWindow );
		RenderSwapChainDesc_t desc = Desc();
		SwapChainHandle_t h = s.m_pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, "main" );
		CHECK( h != nullptr );
		RecordQuadrants( s.m_pDevice, h );
		ExpectTargetQuadrants( s.m_pDevice, h );
		CHECK( s.m_pDevice->Present( h ) );
		WindowReader reader;
		ReadWindow( s.m_pDevice, &reader );
		ExpectQuadrants( reader );
		s.Unload();
		SDL_DestroyWindow( pWindow );
		fprintf( stderr, "milestone ok\n" );
	} );
}

// Work recorded after CreateDevice and before the first swap chain: the flush returns,
// the clears that had no GL device are reported, and the device then renders.
TEST( MilestoneC, WorkRecordedBeforeTheBuild )
{
	EXPECT_IN_FRESH_PROCESS( "need the GL device(.|\n)*before ok", [] {
		Session s;
		s.Load();
		RecordQuadrants( s.m_pDevice, nullptr );
		CHECK( s.m_pDevice->SyncWithRenderThread() );
		SDL_Window *pWindow = SDL_CreateWindow( "milestone C", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		RenderSwapChainDesc_t desc = Desc();
		SwapChainHandle_t h = s.m_pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, "main" );
		CHECK( h != nullptr );
		RecordQuadrants( s.m_pDevice, h );
		ExpectTargetQuadrants( s.m_pDevice, h );
		CHECK( s.m_pDevice->Present( h ) );
		WindowReader reader;
		ReadWindow( s.m_pDevice, &reader );
		ExpectQuadrants( reader );
		s.Unload();
		SDL_DestroyWindow( pWindow );
		fprintf( stderr, "before ok\n" );
	} );
}

// A build that fails (a window without GL) is logged and answers 0; the next swap chain
// builds the device; a second CreateDevice gets a render thread of its own.
TEST( MilestoneC, FailedBuildThenSecondDevice )
{
	EXPECT_IN_FRESH_PROCESS( "Failed to create D3D device!(.|\n)*second ok", [] {
		Session s;
		s.Load();
		SDL_Window *pPlain = SDL_CreateWindow( "plain", 0, 0, kSize, kSize, SDL_WINDOW_HIDDEN );
		RenderSwapChainDesc_t desc = Desc();
		CHECK( s.m_pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pPlain ), nullptr, &desc, "plain" ) == nullptr );
		SDL_Window *pWindow = SDL_CreateWindow( "milestone C", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		SwapChainHandle_t h = s.m_pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, "main" );
		CHECK( h != nullptr );
		CHECK( s.m_pDevice->Present( h ) );

		CreateInterfaceFn factory = s.m_pMgr->CreateDevice( 0, 0, 0 );
		CHECK( factory != nullptr );
		s.m_pDevice = static_cast<IRenderDevice *>( factory( "RenderDevice003", nullptr ) );
		CHECK( s.m_pDevice->GetDeviceObjectA() != nullptr );
		// The earlier window's surface does not match a new context: the device gets a new one.
		SDL_Window *pAgain = SDL_CreateWindow( "again", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		h = s.m_pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pAgain ), nullptr, &desc, "again" );
		CHECK( h != nullptr );
		RecordQuadrants( s.m_pDevice, h );
		CHECK( s.m_pDevice->Present( h ) );
		WindowReader reader;
		ReadWindow( s.m_pDevice, &reader );
		ExpectQuadrants( reader );
		s.Unload();
		SDL_DestroyWindow( pAgain );
		SDL_DestroyWindow( pWindow );
		SDL_DestroyWindow( pPlain );
		fprintf( stderr, "second ok\n" );
	} );
}
