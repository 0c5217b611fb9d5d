// The sample's render demo: the module's device manager connected with the host's
// factory, a device and a swap chain on a hidden window, the quadrant picture (shaders
// from GLSL text, an input layout, a vertex buffer; four host threads clearing and
// drawing one quadrant each on contexts of their own), a present, the colour target read
// back with CopyTextureRect and written as a PNG file, and shutdown.
#include "host/sample/sample_render.h"

#include <SDL.h>
#include <png.h>

#include <cstdio>
#include <vector>

#include "host/sample/quadrantscene.h"
#include "host/sample/renderhost.h"
#include "image/imageformat.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/swapchainbase.h"

namespace
{
constexpr int kSize = 64;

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
	CSampleRenderHost host;
	if ( !host.Start( hModule, pfnCreateInterface, pszTempDir ) )
	{
		printf( "  RenderDeviceMgr001 could not be connected\n" );
		return 1;
	}
	IRenderDevice *pDevice = host.Device();
	SDL_Window *pWindow = SDL_CreateWindow( "kanva-sample", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
	RenderSwapChainDesc_t desc{};
	desc.m_nVersionA = desc.m_nVersionB = 1;
	desc.m_nWidth = desc.m_nHeight = kSize;
	desc.m_nRenderFormat = uint32_t( ImageFormat::RGBA8888 );
	SwapChainHandle_t hSwapChain = pWindow ? pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, "sample" ) : nullptr;
	printf( "  device made, swap chain %s\n", hSwapChain ? "made" : "not made" );
	int nResult = 1;
	CQuadrantScene scene( pDevice );
	if ( hSwapChain && scene.Create() )
	{
		HRenderTexture hColor = RENDER_TEXTURE_HANDLE_INVALID;
		pDevice->GetSwapChainRenderTarget( &hColor, hSwapChain, false );
		scene.Record( hColor, kSize, kSize, true );
		std::vector<uint8_t> rgba( size_t( kSize * kSize * 4 ), 0 );
		bool bRead = pDevice->CopyTextureRect( hColor, nullptr, 0, 0, nullptr, rgba.data(), uint32_t( ImageFormat::RGBA8888 ), kSize * 4 );
		bool bPresented = pDevice->Present( hSwapChain );
		bool bWritten = bRead && WritePNG( pszPngPath, rgba, kSize, kSize );
		printf( "  four threads cleared and drew a quadrant each; present %s; read back %s; %s %s\n", bPresented ? "done" : "failed",
			bRead ? "done" : "failed", pszPngPath, bWritten ? "written" : "not written" );
		nResult = bWritten && bPresented ? 0 : 1;
	}
	scene.Destroy();
	host.Stop();
	if ( pWindow )
		SDL_DestroyWindow( pWindow );
	return nResult;
}
