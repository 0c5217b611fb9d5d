// The sprite-sheet cache's texture on the driver, in a process of its own: made by the
// device manager only once the device's GL side is built, in the format the device
// can use as a vertex texture; a sheet's rows read back texel by texel from it; given
// back at Shutdown.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "gl/mobl/glmcontext.h"
#include "gl/renderdevicegl.h"
#include "gl/renderdevicemgrgl.h"
#include "host/resourcesystem.h"
#include "image/imageformat.h"
#include "image/spritesheet.h"
#include "plin1/interface.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/sheetcache.h"
#include "rendercore/texturemanagerbase.h"
#include "tests/common/devicemgr_host.h"
#include "tests/common/fresh_process.h"
#include "tests/common/sheetblock.h"

using namespace sheettest;

namespace
{
TextureCreationInfo_t SheetInfo( const CSheetBlock &block )
{
	TextureCreationInfo_t info;
	memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
	info.m_nWidth = info.m_nHeight = 16;
	info.m_nDepth = 1;
	info.m_nNumMipLevels = 1;
	info.m_nImageFormat = int32_t( ImageFormat::RGBA8888 );
	info.m_nPassThrough[1] = 3;
	info.m_DataBlocks.AddToTail( { block.Size(), block.Data(), TEXTURE_DATA_SHEET } );
	return info;
}
} // namespace

TEST( SheetCacheGL, TextureMadeOnceTheDeviceIsBuiltAndRowsReadBack )
{
	EXPECT_IN_FRESH_PROCESS( "sheet cache ok", [] {
		devicemgrtest::ResourceHost host;
		IRenderDeviceMgr *pMgr = host.m_pMgr;
		auto *pBackdoor = static_cast<IRenderDeviceMgrBackdoor *>( CreateInterface( "KRenderDeviceMgrBackdoor001", nullptr ) );
		FRESH_CHECK( pMgr && pBackdoor );
		// Init comes before any device: nothing to make the texture with.
		FRESH_CHECK( devicemgrtest::ConnectManager( pMgr ) );
		FRESH_CHECK( g_SheetCache.GetTexture() == nullptr );
		IRenderDevice *pDevice = devicemgrtest::CreateDevice( pMgr );
		FRESH_CHECK( pDevice != nullptr );
		// The device is not built before its first swap chain: still nothing.
		pBackdoor->InitSheetCache();
		FRESH_CHECK( g_SheetCache.GetTexture() == nullptr );
		HRenderTexture hNone = reinterpret_cast<HRenderTexture>( uintptr_t( 1 ) );
		FRESH_CHECK( pDevice->GetSheetCacheTexture( &hNone ) == nullptr && hNone == nullptr );

		SDL_Window *pWindow = SDL_CreateWindow( "sheetcache", 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		FRESH_CHECK( pWindow != nullptr );
		RenderSwapChainDesc_t desc = devicemgrtest::SwapChainDesc( 32, 32 );
		SwapChainHandle_t hSwapChain = pDevice->CreateSwapChain( reinterpret_cast<PlatWindow_t>( pWindow ), nullptr, &desc, "main" );
		FRESH_CHECK( hSwapChain != nullptr && RenderDeviceGL().GetGLMContext() != nullptr );

		pBackdoor->InitSheetCache();
		HRenderTexture hCache = g_SheetCache.GetTexture();
		FRESH_CHECK( hCache != nullptr );
		FRESH_CHECK( pDevice->GetSheetCacheTexture( nullptr ) == hCache );
		// The driver takes RGBA16161616 as a vertex texture.
		const TextureSpecification_t spec = pDevice->GetTextureInfo( hCache );
		FRESH_CHECK( spec.m_nWidth == 512 && spec.m_nHeight == 3072 && spec.m_nDepth == 1 && spec.m_nNumMipLevels == 1 );
		FRESH_CHECK( spec.m_nImageFormat == int32_t( ImageFormat::RGBA16161616 ) );
		FRESH_CHECK( spec.m_nFlags == ( TSPEC_VERTEX_TEXTURE | TSPEC_UNFILTERABLE_OK ) );
		FRESH_CHECK( g_SheetCache.UsesRGBA16() );
		FRESH_CHECK( reinterpret_cast<HRenderTexture>( host.m_Resources.GetResourceHandle( "sheetcachetexture_.ktex", RESOURCE_TYPE_TEXTURE, 0 ) ) == hCache );
		// A cache that has its texture keeps it.
		pBackdoor->InitSheetCache();
		FRESH_CHECK( g_SheetCache.GetTexture() == hCache );

		// A sheet of two sequences: rows 0 - 5 of the cache texture, as built.
		CSheetBlock block;
		MakeSheet( block, 2, { Image( 0.25f, 0.75f, 0.0f, 1.0f ), Image( 0.5625f, 0.9375f, 0.5f, 1.0f ) } );
		CTextureManagerBase *pTextures = RenderDeviceGL().GetTextureManager();
		ResourceBindingBase_t *pSheeted = pTextures->FindOrCreateTexture( "sheeted.ktex", false, SheetInfo( block ) );
		FRESH_CHECK( pSheeted != nullptr );
		HRenderTexture hSheeted = reinterpret_cast<HRenderTexture>( pSheeted );
		HRenderTexture hFound = nullptr;
		float uv[2] = { -1, -1 };
		uint32_t nCount = 0;
		FRESH_CHECK( pDevice->LookupSheetData( hSheeted, &hFound, uv, &nCount ) );
		FRESH_CHECK( hFound == hCache && uv[0] == 0.0f && uv[1] == 0.5f / 3072.0f && nCount == 2 );
		SheetFile sheet;
		FRESH_CHECK( sheet.LoadFromBuffer( *static_cast<const Sheet_t *>( pDevice->GetTextureRecordPointer( hSheeted ) ) ) );
		std::vector<uint16_t> expected( 512 * 4 * 6 );
		CSheetCache::BuildSequenceRows( sheet, 0, expected.data() );
		CSheetCache::BuildSequenceRows( sheet, 1, expected.data() + 512 * 4 * 3 );
		std::vector<uint16_t> texels( expected.size(), 0xABCD );
		const RenderTextureRect_t rows = { 0, 0, 512, 6 };
		FRESH_CHECK( pDevice->CopyTextureRect( hCache, &rows, 0, 0, nullptr, texels.data(), uint32_t( ImageFormat::RGBA16161616 ), 512 * 8 ) );
		int nWrong = 0;
		for ( size_t i = 0; i < texels.size(); ++i )
			nWrong += texels[i] != expected[i];
		if ( nWrong )
			fprintf( stderr, "%d of %zu values differ\n", nWrong, texels.size() );
		FRESH_CHECK( nWrong == 0 );
		// The frame step commits the record; the lookup answers it unchanged.
		FRESH_CHECK( !pDevice->UploadSheetData() );
		FRESH_CHECK( pDevice->LookupSheetData( hSheeted, nullptr, uv, nullptr ) && uv[1] == 0.5f / 3072.0f );
		FRESH_CHECK( g_SheetCache.NextFreeRow() == 6 );

		// Shutdown gives the texture back before the device goes.
		pDevice->DestroySwapChain( hSwapChain );
		pMgr->Shutdown();
		FRESH_CHECK( g_SheetCache.GetTexture() == nullptr );
		FRESH_CHECK( g_SheetCache.RecordCount() == 0 );
		pMgr->Disconnect();
		SDL_DestroyWindow( pWindow );
		fprintf( stderr, "sheet cache ok\n" );
	} );
}
