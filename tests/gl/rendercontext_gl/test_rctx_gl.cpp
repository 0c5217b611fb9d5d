// The GL render context against a real render thread on llvmpipe: a window, the GL
// device with the GL render context as its context factory, and GLMContext built by a
// create-device record. Four host threads record a clear and a quadrant each through
// their own contexts; the pixels are read inside the GL context. Also on the driver:
// the shared dynamic buffers (one 64 KB buffer serving many requests) and the resolve
// refusals, which need real GL textures.
#include "gl/mobl/glentrypoints.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gl/buffergl.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/mobl/glmfbo.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextgl.h"
#include "gl/renderdevicegl.h"
#include "gl/renderthreadgl.h"
#include "gl/shadergl.h"
#include "host/eventsystem.h"
#include "host/sample/quadrantscene.h"   // the sample's shaders
#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/renderstatedesc.h"
#include "tests/common/rendercontext_textures_fake.h"

using namespace rctxtest;

namespace
{
constexpr int kWidth = 64, kHeight = 48;

// Pixels of the internal colour target, read inside the GL context.
struct PixelReader final : IRenderThreadCallback
{
	GLMContext *m_pContext = nullptr;
	std::vector<uint8_t> m_Pixels;
	void Run() override
	{
		GLEntryPoints_t *pGL = GLMGL();
		auto readPixels = reinterpret_cast<decltype( &::glReadPixels )>( SDL_GL_GetProcAddress( "glReadPixels" ) );
		m_Pixels.assign( size_t( kWidth * kHeight * 4 ), 0 );
		CGLMTex *pTex = m_pContext->m_pInternalColorTarget;
		GLuint nFBO = 0;
		pGL->glGenFramebuffers( 1, &nFBO );
		pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, nFBO );
		if ( pTex->m_nRBOName )
			pGL->glFramebufferRenderbuffer( GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, pTex->m_nRBOName );
		else
			pGL->glFramebufferTexture2D( GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pTex->m_nTexName, 0 );
		readPixels( 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, m_Pixels.data() );
		pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, m_pContext->m_pBoundReadFBO ? m_pContext->m_pBoundReadFBO->m_nName : 0 );
		pGL->glDeleteFramebuffers( 1, &nFBO );
	}
	std::vector<uint8_t> At( int x, int y ) const
	{
		const uint8_t *p = &m_Pixels[size_t( ( y * kWidth + x ) * 4 )];
		return { p[0], p[1], p[2], p[3] };
	}
};

// Drops references on the render thread, where GL textures may go.
struct ReleaseOnRenderThread final : IRenderThreadCallback
{
	std::vector<CGLMTex *> m_Textures;
	void Run() override
	{
		for ( CGLMTex *p : m_Textures )
			p->Release();
		m_Textures.clear();
	}
};

// The device with queries destroyed at once (the end of frame that releases destroyed
// resources is not run here).
class CTestDeviceGL final : public CRenderDeviceGL
{
public:
	void DestroyQuery( CRenderQueryBase *pQuery ) override
	{
		++m_nDestroyedQueries;
		if ( pQuery )
			pQuery->Release();
	}
	int m_nDestroyedQueries = 0;
};

unsigned RenderThreadMain( void *p )
{
	static_cast<CRenderThreadGL *>( p )->ThreadLoop();
	// SDL keeps per-thread data for the GL context made here; a thread it did not start
	// must give it back itself.
	SDL_TLSCleanup();
	return 0;
}

class RenderContextGLDriverTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ( SDL_InitSubSystem( SDL_INIT_VIDEO ), 0 );
		GLContextVersionList_t versions;
		versions.AddToTail( { 3, 3, true } );
		versions.AddToTail( { 3, 1, true } );
		ASSERT_TRUE( InitializeDisplayDB( versions ) );
		m_Events.Install();
		g_pEventSystem = &m_Events;
		m_pWindow = SDL_CreateWindow( "rendercontext", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		ASSERT_NE( m_pWindow, nullptr );
		m_pTextures = std::make_unique<CFakeTextureManager>();
		m_pDevice = new CTestDeviceGL;
		m_pDevice->SetRenderContextFactory( &NewRenderContextGL );
		ASSERT_TRUE( m_pDevice->InitDevice( 0, 0, 0 ) );
		m_pThread = new CRenderThreadGL( m_pDevice );
		m_hThread = CreateSimpleThread( &RenderThreadMain, m_pThread, 0, "GLRenderThread" );
		ASSERT_NE( m_hThread, nullptr );
		m_pDevice->SetRenderThreadGL( m_pThread, m_hThread );

		// GLMContext, built by a create-device record recorded on a context of the device.
		GLMDisplayParams_t params{};
		params.m_pWindow = m_pWindow;
		params.m_nWidth = kWidth;
		params.m_nHeight = kHeight;
		params.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
		params.m_nDepthFormat = uint32_t( ImageFormat::D24S8 );
		RenderCmdDisplayParams_t create{};
		create.m_nHeader = RenderCommandHeader( RENDER_CMD_CREATE_DEVICE );
		memcpy( create.m_DisplayParams, &params, sizeof( params ) );
		{
			IRenderContext *pContext = m_pDevice->GetRenderContext();
			ASSERT_NE( pContext, nullptr );
			ASSERT_TRUE( static_cast<CRenderContextBase *>( pContext )->Cursor().Write( &create, sizeof( create ) ) );
			pContext->Submit();
			m_pDevice->ReleaseRenderContext( pContext );
		}
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
		m_Events.ProcessEvents( m_pDevice->GetEventQueue() );
		m_pCtx = m_pDevice->GetGLMContext();
		ASSERT_NE( m_pCtx, nullptr );
	}
	void TearDown() override
	{
		if ( m_pCtx )
		{
			RenderCmdDestroyDevice_t destroy{};
			destroy.m_nHeader = RenderCommandHeader( RENDER_CMD_DESTROY_DEVICE );
			destroy.m_pObject = m_pCtx;
			IRenderContext *pContext = m_pDevice->GetRenderContext();
			static_cast<CRenderContextBase *>( pContext )->Cursor().Write( &destroy, sizeof( destroy ) );
			pContext->Submit();
			m_pDevice->ReleaseRenderContext( pContext );
			EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
		}
		if ( m_pThread )
		{
			m_pThread->Stop();
			m_pDevice->SetRenderThreadGL( nullptr, nullptr );
			delete m_pThread;
			ReleaseThreadHandle( m_hThread );
		}
		m_pDevice->FreeRecycledRenderContexts();
		delete m_pDevice;
		m_pTextures.reset();
		if ( m_pWindow )
			SDL_DestroyWindow( m_pWindow );
		g_pEventSystem = nullptr;
		m_Events.Uninstall();
		FreeGLEntryPoints();
		SDL_QuitSubSystem( SDL_INIT_VIDEO );
		PlinTest_CaptureLog( false );
	}

	CRenderContextGL *NewContext()
	{
		auto *p = static_cast<CRenderContextGL *>( m_pDevice->GetRenderContext() );
		EXPECT_NE( p, nullptr );
		return p;
	}
	void Done( CRenderContextGL *pContext )
	{
		pContext->Submit();
		m_pDevice->ReleaseRenderContext( pContext );
	}

	CHostEventSystem m_Events;
	SDL_Window *m_pWindow = nullptr;
	std::unique_ptr<CFakeTextureManager> m_pTextures;
	CTestDeviceGL *m_pDevice = nullptr;
	CRenderThreadGL *m_pThread = nullptr;
	ThreadHandle_t m_hThread = nullptr;
	GLMContext *m_pCtx = nullptr;
};

std::vector<uint8_t> RGBA( int r, int g, int b, int a )
{
	return { uint8_t( r ), uint8_t( g ), uint8_t( b ), uint8_t( a ) };
}
} // namespace

TEST_F( RenderContextGLDriverTest, FourRecordingThreadsDrawTheirQuadrants )
{
	// Shaders, layout, a full-screen white quad and the target, made by the device.
	const std::string pixelText = QuadrantScene::PixelShaderText( m_pCtx->m_UniformBindingFirst[kGLMFragmentProgram] );
	const char *pszVertexText = QuadrantScene::VertexShaderText();
	IRenderShaderBuffer *pVSBuffer = m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( pszVertexText ),
		uint32_t( strlen( pszVertexText ) ) );
	IRenderShaderBuffer *pPSBuffer = m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( pixelText.c_str() ),
		uint32_t( pixelText.size() ) );
	CRenderResource *pVS = m_pDevice->CreateVertexShader( pVSBuffer );
	CRenderResource *pPS = m_pDevice->CreatePixelShader( pPSBuffer );
	delete pVSBuffer;
	delete pPSBuffer;
	ASSERT_NE( pVS, nullptr );
	ASSERT_NE( pPS, nullptr );
	RenderInputLayoutField_t fields[2];
	memset( fields, 0, sizeof( fields ) );
	strcpy( reinterpret_cast<char *>( fields[0].m_pSemanticName ), "position" );
	fields[0].m_Format = 16;
	strcpy( reinterpret_cast<char *>( fields[1].m_pSemanticName ), "color" );
	fields[1].m_Format = 2;
	fields[1].m_nOffset = 8;
	const uint32_t hLayout = m_pDevice->CreateInputLayout( "quad", 2, fields );
	ASSERT_NE( hLayout, 0xFFFFFFFFu );
	const float quad[36] = { -1, -1, 1, 1, 1, 1, 1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		-1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, 1, 1, 1, 1 };
	const RenderBufferDesc_t vbDesc = { 6, 24, "quad", 0 };
	CVertexBufferBase *pVB = m_pDevice->CreateVertexBuffer( 0, &vbDesc );
	ASSERT_NE( pVB, nullptr );
	{
		CRenderContextGL *pContext = NewContext();
		pContext->SetVertexBufferData( pVB, quad, sizeof( quad ), 0 );
		Done( pContext );
	}
	CGLMTex *pTarget = nullptr;
	ASSERT_TRUE( m_pCtx->GetInternalColorTarget( &pTarget ) );
	const HRenderTexture hTarget = m_pTextures->Make( Spec2D( kWidth, kHeight, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ), pTarget );
	ConstantBufferHandle_t hConstants[4];
	for ( ConstantBufferHandle_t &h : hConstants )
		h = m_pDevice->CreateConstantBuffer( 1, 16, nullptr );

	const RenderRasterizerStateDesc_t rasterDesc = { 0, 0, 1, 0, 0, 0.0f, 0.0f };
	const RenderDepthStencilStateDesc_t depthDesc = RenderDepthStencilStateDesc_t::Make( false, false, 7, false, 0, 0, 0, 7 );
	RenderBlendStateDesc_t blendDesc{};
	InitBlendStateDesc( &blendDesc, false, false, false, 1, 0, 0, 1, 0, 0, 0xF, false );

	// The clear first, on its own context; then the quadrants from four threads at once.
	{
		CRenderContextGL *pContext = NewContext();
		RenderTargetDesc_t targets = EmptyRenderTargetDesc();
		targets.m_hColorTargets[0] = hTarget;
		targets.m_nColorCount = 1;
		pContext->SetRenderTargets( targets );
		const RenderViewport_t all = { 1, 0, 0, kWidth, kHeight, 0.0f, 1.0f };
		pContext->SetViewports( 1, &all );
		const float black[4] = { 0, 0, 0, 1 };
		pContext->Clear( RenderClearDesc_t{ black, 1, 0x1 } );
		Done( pContext );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	}
	const float colours[4][4] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 0, 0, 1, 1 }, { 1, 1, 0, 1 } };
	std::vector<std::thread> threads;
	for ( int q = 0; q < 4; ++q )
	{
		threads.emplace_back( [&, q] {
			CRenderContextGL *pContext = NewContext();
			RenderTargetDesc_t targets = EmptyRenderTargetDesc();
			targets.m_hColorTargets[0] = hTarget;
			targets.m_nColorCount = 1;
			pContext->SetRenderTargets( targets );
			const RenderViewport_t vp = { 1, ( q & 1 ) * kWidth / 2, ( q >> 1 ) * kHeight / 2, kWidth / 2, kHeight / 2, 0.0f, 1.0f };
			pContext->SetViewports( 1, &vp );
			pContext->SetRasterizerState( pContext->FindOrCreateRasterizerState( rasterDesc ) );
			pContext->SetDepthStencilState( pContext->FindOrCreateDepthStencilState( depthDesc ), 0 );
			pContext->SetBlendState( pContext->FindOrCreateBlendState( blendDesc ), nullptr, 0xFFFFFFFF );
			pContext->SetVertexShader( pVS, hLayout, 0 );
			pContext->SetShader( 0, pPS );
			pContext->SetConstantBufferData( hConstants[q], colours[q], 16 );
			pContext->SetConstantBuffer( 0, hConstants[q], 0 );
			pContext->SetVertexBuffer( 0, pVB, 0, 24, 6 );
			pContext->Draw( RENDER_PRIM_TRIANGLES, 0, 6 );
			Done( pContext );
		} );
	}
	for ( std::thread &t : threads )
		t.join();
	PixelReader reader;
	reader.m_pContext = m_pCtx;
	{
		CRenderContextGL *pContext = NewContext();
		pContext->QueueRenderThreadCallback( &reader );
		Done( pContext );
	}
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	ASSERT_EQ( reader.m_Pixels.size(), size_t( kWidth * kHeight * 4 ) );
	int nWrong = 0;
	for ( int y = 0; y < kHeight; ++y )
	{
		for ( int x = 0; x < kWidth; ++x )
		{
			const int q = ( x >= kWidth / 2 ? 1 : 0 ) + ( y >= kHeight / 2 ? 2 : 0 );
			const std::vector<uint8_t> want = RGBA( int( colours[q][0] * 255 ), int( colours[q][1] * 255 ), int( colours[q][2] * 255 ), 255 );
			if ( reader.At( x, y ) != want && ++nWrong < 5 )
				ADD_FAILURE() << "pixel " << x << "," << y << " is " << int( reader.At( x, y )[0] ) << " " << int( reader.At( x, y )[1] ) << " "
							  << int( reader.At( x, y )[2] ) << " " << int( reader.At( x, y )[3] );
		}
	}
	EXPECT_EQ( nWrong, 0 );

	for ( ConstantBufferHandle_t h : hConstants )
		m_pDevice->FreeConstantBuffer( h );   // at once: no frame completes here
	pVB->Release();
	m_pDevice->DestroyInputLayout( hLayout );
	pVS->Release();   // the final releases: the render thread deletes them
	pPS->Release();
	ReleaseOnRenderThread release;
	release.m_Textures.push_back( pTarget );
	CRenderContextGL *pContext = NewContext();
	pContext->QueueRenderThreadCallback( &release );
	Done( pContext );
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
}

TEST_F( RenderContextGLDriverTest, SharedDynamicBuffersHandOutRangesOfOneBuffer )
{
	if ( !m_pCtx->UseBufferStorage() )
		GTEST_SKIP() << "the driver has no buffer storage: every request is a buffer of its own";
	CRenderContextGL *pContext = NewContext();
	RenderDynamicBufferLock_t a{}, b{}, c{};
	const RenderBufferDesc_t small = { 10, 10, "a", 0 };   // 100 bytes
	const RenderBufferDesc_t larger = { 20, 10, "b", 0 };  // 200 bytes
	CVertexBufferBase *pA = pContext->CreateDynamicVertexBuffer( small, &a );
	ASSERT_NE( pA, nullptr );
	pContext->UnlockDynamicVertexBuffer( pA, 100 );
	CVertexBufferBase *pB = pContext->CreateDynamicVertexBuffer( larger, &b );
	EXPECT_EQ( pB, pA );
	EXPECT_EQ( a.m_nOffset, 0u );
	EXPECT_EQ( b.m_nOffset, 112u );   // 100 rounded up to 16
	EXPECT_EQ( static_cast<uint8_t *>( b.m_pData ), static_cast<uint8_t *>( a.m_pData ) + 112 );
	// While b is held its buffer is not handed out again.
	CVertexBufferBase *pC = pContext->CreateDynamicVertexBuffer( small, &c );
	EXPECT_NE( pC, pA );
	EXPECT_EQ( c.m_nOffset, 0u );
	pContext->UnlockDynamicVertexBuffer( pB, 200 );
	pContext->UnlockDynamicVertexBuffer( pC, 100 );
	// The size limits: 65536 bytes is served, one more is not (the assertion once per process).
	const RenderBufferDesc_t whole = { 65536, 1, "whole", 0 };
	CVertexBufferBase *pWhole = pContext->CreateDynamicVertexBuffer( whole, &c );
	EXPECT_NE( pWhole, nullptr );
	pContext->UnlockDynamicVertexBuffer( pWhole, 65536 );
	const RenderBufferDesc_t tooBig = { 65537, 1, "too big", 0 };
	EXPECT_EQ( pContext->CreateDynamicVertexBuffer( tooBig, &c ), nullptr );

	// Index ranges: 4-byte steps; an entry a caller still holds is skipped, as for vertices.
	const RenderBufferDesc_t six = { 3, 2, "i", 0 };   // 6 bytes
	CIndexBufferBase *pI = pContext->CreateDynamicIndexBuffer( six, &a );
	ASSERT_NE( pI, nullptr );
	CIndexBufferBase *pJ = pContext->CreateDynamicIndexBuffer( six, &b );
	ASSERT_NE( pJ, nullptr );
	EXPECT_NE( pJ, pI );
	pContext->UnlockDynamicIndexBuffer( pI, 6 );
	pContext->UnlockDynamicIndexBuffer( pJ, 6 );
	CIndexBufferBase *pK = pContext->CreateDynamicIndexBuffer( six, &c );
	EXPECT_TRUE( pK == pI || pK == pJ );
	EXPECT_EQ( c.m_nOffset, 8u );
	pContext->UnlockDynamicIndexBuffer( pK, 6 );
	const RenderBufferDesc_t fourByte = { 3, 4, "i4", 0 };
	CIndexBufferBase *pL = pContext->CreateDynamicIndexBuffer( fourByte, &c );   // another index size: its own buffer
	EXPECT_TRUE( pL != pI && pL != pJ );
	pContext->UnlockDynamicIndexBuffer( pL, 12 );
	PlinTest_CaptureLog( true );
	const RenderBufferDesc_t tooManyIndices = { 16385, 2, "too many", 0 };
	EXPECT_EQ( pContext->CreateDynamicIndexBuffer( tooManyIndices, &c ), nullptr );
	EXPECT_NE( PlinTest_TakeLogText().find( "Attempted to create too big of a dynamic index buffer" ), std::string::npos );
	PlinTest_CaptureLog( false );
	EXPECT_EQ( pContext->PendingDynamicVertexBuffers(), 3 );
	EXPECT_EQ( pContext->PendingDynamicIndexBuffers(), 3 );
	Done( pContext );
	EXPECT_EQ( pContext->PendingDynamicVertexBuffers(), 0 );
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
}

TEST_F( RenderContextGLDriverTest, ResolvesAreRefusedBeforeRecording )
{
	auto newTex = [&]( int w, int h, uint64_t nSamples ) {
		GLMTexLayoutKey key{};
		key.m_nTexGLTarget = GL_TEXTURE_2D;
		key.m_nTexFormat = int32_t( ImageFormat::RGBA8888 );
		key.m_nTexFlags = kGLMTexRenderable | ( nSamples ? kGLMTexMultisampled : 0 );
		key.m_nTexSamples = nSamples;
		key.m_nXSize = w;
		key.m_nYSize = h;
		key.m_nZSize = 1;
		key.m_nNumLevels = 1;
		return m_pCtx->NewTex( key, "resolve test" );
	};
	CGLMTex *pSource = newTex( 100, 50, 0 );
	CGLMTex *pSame = newTex( 100, 50, 0 );
	CGLMTex *pSmaller = newTex( 40, 20, 0 );
	CGLMTex *pMSAA = newTex( 100, 50, 4 );
	{
		CRenderContextGL *pContext = NewContext();
		for ( CGLMTex *p : { pSource, pSame, pSmaller, pMSAA } )
		{
			RenderCmdTexture_t alloc{};
			alloc.m_nHeader = RenderCommandHeader( RENDER_CMD_ALLOCATE_TEXTURE_STORAGE );
			alloc.m_pObject = p;
			ASSERT_TRUE( pContext->Cursor().Write( &alloc, sizeof( alloc ) ) );
		}
		Done( pContext );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	}
	const TextureSpecification_t rt = Spec2D( 100, 50, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET );
	const HRenderTexture hSource = m_pTextures->Make( rt, pSource );
	const HRenderTexture hSame = m_pTextures->Make( rt, pSame );
	const HRenderTexture hSmaller = m_pTextures->Make( Spec2D( 40, 20, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ), pSmaller );
	const HRenderTexture hMSAA = m_pTextures->Make( rt, pMSAA );

	struct Case_t
	{
		const char *pszName;
		HRenderTexture hDest;
		bool bRect;
		int32_t rect[4];
		const char *pszRefusal;   // null: recorded
	};
	const Case_t cases[] = {
		{ "whole source", hSame, false, {}, nullptr },
		{ "a rectangle inside", hSmaller, true, { 10, 5, 30, 15 }, nullptr },
		{ "x 10 and width 100 on a 100-wide source", hSame, true, { 10, 0, 100, 10 }, "a rect that is outside of the src rendertarget" },
		{ "negative y", hSame, true, { 0, -1, 10, 10 }, "a rect that is outside of the src rendertarget" },
		{ "differing sizes", hSmaller, false, {}, "Tried to resolve 2 textures of differing sizes!" },
		{ "into a multisampled target", hMSAA, false, {}, "Cannot resolve from a non-MSAA buffer to an MSAA buffer!" },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		CRenderContextGL *pContext = NewContext();
		RenderTargetDesc_t targets = EmptyRenderTargetDesc();
		targets.m_hColorTargets[0] = hSource;
		targets.m_nColorCount = 1;
		pContext->SetRenderTargets( targets );
		const int nSourceRefs = pSource->GetRefCount(), nDestRefs = pSame->GetRefCount() + pSmaller->GetRefCount() + pMSAA->GetRefCount();
		PlinTest_CaptureLog( true );
		pContext->ResolveRenderTargetRect( 0, c.bRect ? c.rect : nullptr, 0, 0, c.hDest );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		const int nTaken = pSource->GetRefCount() - nSourceRefs + pSame->GetRefCount() + pSmaller->GetRefCount() + pMSAA->GetRefCount() - nDestRefs;
		if ( c.pszRefusal )
		{
			EXPECT_NE( log.find( c.pszRefusal ), std::string::npos ) << log;
			EXPECT_EQ( nTaken, 0 );   // every reference taken on the way is dropped again
		}
		else
		{
			EXPECT_EQ( log, "" );
			EXPECT_EQ( nTaken, 2 );   // source and destination travel with the record
		}
		// The list runs: the targets and the resolve, and the render thread drops the references.
		Done( pContext );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	}
	ReleaseOnRenderThread release;
	release.m_Textures = { pSource, pSame, pSmaller, pMSAA };
	CRenderContextGL *pContext = NewContext();
	pContext->QueueRenderThreadCallback( &release );
	Done( pContext );
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
}

TEST_F( RenderContextGLDriverTest, FlushAndWaitForGpuCoversTheContextsOwnRecords )
{
	struct Flag final : IRenderThreadCallback
	{
		std::atomic<int> m_nRuns{ 0 };
		void Run() override { m_nRuns.fetch_add( 1 ); }
	} flag;
	CRenderContextGL *pContext = NewContext();
	pContext->QueueRenderThreadCallback( &flag );
	pContext->FlushAndWaitForGpu();
	EXPECT_EQ( flag.m_nRuns.load(), 1 );
	EXPECT_EQ( m_pDevice->m_nDestroyedQueries, 1 );
	m_pDevice->ReleaseRenderContext( pContext );
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
}
