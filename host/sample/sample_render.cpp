// The sample's render demo: the module's device manager connected with the host's
// factory, a device and a swap chain on a hidden window, four host threads clearing one
// quadrant each on contexts of their own, a present, the colour target read back with
// CopyTextureRect and written as a PNG file.
#include "host/sample/sample_render.h"

#include <SDL.h>
#include <png.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "host/asyncfilesystem.h"
#include "host/eventsystem.h"
#include "host/kanvahost.h"
#include "host/localize.h"
#include "host/resourcehandleutils.h"
#include "host/resourcesystem.h"
#include "host/schemasystem.h"
#include "image/imageformat.h"
#include "rendercore/irendercontext.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/irenderdevicemgr.h"
#include "rendercore/swapchainbase.h"

namespace
{
constexpr int kSize = 64;
const float s_QuadrantColors[4][4] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 0, 0, 1, 1 }, { 1, 1, 0, 1 } };

bool WritePNG( const char *pszPath, const std::vector<uint8_t> &rgba, int nWidth, int nHeight )
{
	FILE *pFile = fopen( pszPath, "wb" );
	if ( !pFile )
		return false;
	png_structp pPng = png_create_write_struct( PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr );
	png_infop pInfo = pPng ? png_create_info_struct( pPng ) : nullptr;
	bool bOk = pPng && pInfo;
	if ( bOk && setjmp( png_jmpbuf( pPng ) ) == 0 )
	{
		png_init_io( pPng, pFile );
		png_set_IHDR( pPng, pInfo, png_uint_32( nWidth ), png_uint_32( nHeight ), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT );
		png_write_info( pPng, pInfo );
		for ( int y = 0; y < nHeight; ++y )
			png_write_row( pPng, &rgba[size_t( y * nWidth * 4 )] );
		png_write_end( pPng, nullptr );
	}
	else
	{
		bOk = false;
	}
	png_destroy_write_struct( pPng ? &pPng : nullptr, pInfo ? &pInfo : nullptr );
	return fclose( pFile ) == 0 && bOk;
}
} // namespace

int RunRenderDemo( void *hModule, CreateInterfaceFn pfnCreateInterface, const char *pszPngPath, const char *pszTempDir )
{
	// A host keeps its GL library loaded for the life of the process, as a game does: the
	// driver keeps state of its own across a display teardown, and unloading it between
	// the backend's contexts would strand that state (and reload the driver each time).
	static const bool s_bGLLoaded = SDL_InitSubSystem( SDL_INIT_VIDEO ) == 0 && SDL_GL_LoadLibrary( nullptr ) == 0;
	if ( !s_bGLLoaded )
		fprintf( stderr, "kanva-sample: cannot load the GL library: %s\n", SDL_GetError() );
	CHostEventSystem events;
	KanvaHost::CLocalize localize;
	CHostSchemaSystem schema;
	CHostAsyncFileSystem async;
	CHostResourceHandleUtils handles;
	CHostResourceSystem resources( pszTempDir, 1 );
	events.Install();
	schema.SetAsyncFileSystem( &async );
	KanvaHost::RegisterInterface( "Localize_001", static_cast<ILocalize *>( &localize ) );
	KanvaHost::RegisterInterface( "SchemaSystem_001", static_cast<ISchemaSystem *>( &schema ) );
	KanvaHost::RegisterInterface( "KNewAsyncFileSystem001", static_cast<INewAsyncFileSystem *>( &async ) );
	KanvaHost::RegisterInterface( "ResourceSystem013", static_cast<IResourceSystem *>( &resources ) );
	KanvaHost::RegisterInterface( "ResourceHandleUtils001", static_cast<IResourceHandleUtils *>( &handles ) );
	auto unregister = [&] {
		for ( const char *pszName : { "Localize_001", "SchemaSystem_001", "KNewAsyncFileSystem001", "ResourceSystem013", "ResourceHandleUtils001" } )
			KanvaHost::RegisterInterface( pszName, nullptr );
		events.Uninstall();
	};
	typedef int ( *InstallSchemaBindings_t )( const char *, ISchemaSystem * );
	if ( auto pfnInstall = reinterpret_cast<InstallSchemaBindings_t>( dlsym( hModule, "InstallSchemaBindings" ) ) )
		pfnInstall( "SchemaSystem_001", &schema );

	int nResult = 1;
	auto *pMgr = static_cast<IRenderDeviceMgr *>( pfnCreateInterface( "RenderDeviceMgr001", nullptr ) );
	SDL_Window *pWindow = nullptr;
	if ( pMgr && pMgr->Connect( &KanvaHost::CreateInterface ) && pMgr->Init() == INIT_OK )
	{
		CreateInterfaceFn factory = pMgr->CreateDevice( 0, 0, 0 );
		auto *pDevice = factory ? static_cast<IRenderDevice *>( factory( "RenderDevice003", nullptr ) ) : nullptr;
		pWindow = SDL_CreateWindow( "kanva-sample", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		RenderSwapChainDesc_t desc{};
		desc.m_nVersionA = desc.m_nVersionB = 1;
		desc.m_nWidth = desc.m_nHeight = kSize;
		desc.m_nRenderFormat = uint32_t( ImageFormat::RGBA8888 );
		SwapChainHandle_t hSwapChain = pDevice && pWindow ? pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, "sample" ) : nullptr;
		printf( "  device %s, swap chain %s\n", pDevice ? "made" : "not made", hSwapChain ? "made" : "not made" );
		if ( hSwapChain )
		{
			HRenderTexture hColor = RENDER_TEXTURE_HANDLE_INVALID;
			pDevice->GetSwapChainRenderTarget( &hColor, hSwapChain, false );
			std::vector<std::thread> threads;
			for ( int q = 0; q < 4; ++q )
			{
				threads.emplace_back( [=] {
					IRenderContext *pContext = pDevice->GetRenderContext();
					if ( !pContext )
						return;
					RenderTargetDesc_t targets{};
					targets.m_hColorTargets[0] = hColor;
					targets.m_nColorCount = 1;
					pContext->SetRenderTargets( targets );
					RenderClearDesc_t clear{ s_QuadrantColors[q], 1, 1 };
					pContext->ClearRect( clear, ( q % 2 ) * kSize / 2, ( q / 2 ) * kSize / 2, kSize / 2, kSize / 2 );
					pContext->Submit();
					pDevice->ReleaseRenderContext( pContext );
				} );
			}
			for ( std::thread &t : threads )
				t.join();
			std::vector<uint8_t> rgba( size_t( kSize * kSize * 4 ), 0 );
			bool bRead = pDevice->CopyTextureRect( hColor, nullptr, 0, 0, nullptr, rgba.data(), uint32_t( ImageFormat::RGBA8888 ), kSize * 4 );
			bool bPresented = pDevice->Present( hSwapChain );
			bool bWritten = bRead && WritePNG( pszPngPath, rgba, kSize, kSize );
			printf( "  four threads cleared a quadrant each; present %s; read back %s; %s %s\n", bPresented ? "done" : "failed",
				bRead ? "done" : "failed", pszPngPath, bWritten ? "written" : "not written" );
			nResult = bWritten && bPresented ? 0 : 1;
		}
		pMgr->Shutdown();
		pMgr->Disconnect();
	}
	else
	{
		printf( "  RenderDeviceMgr001 could not be connected\n" );
	}
	if ( pWindow )
		SDL_DestroyWindow( pWindow );
	unregister();
	return nResult;
}
