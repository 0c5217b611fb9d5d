// The GL render context against a real render thread on llvmpipe: a window, the GL
// device with the GL render context as its context factory, and GLMContext built by a
// create-device record. Four host threads record a clear and a quadrant each through
// their own contexts; the pixels are read inside the GL context. Also on the driver:
// the shared dynamic buffers (one 64 KB buffer serving many requests), the resolve
// refusals and the VR hand-off, which need real GL textures.
#include "tests/common/glrenderthread_fixture.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gl/buffergl.h"
#include "gl/rendercontextgl.h"
#include "gl/shadergl.h"
#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "rendercore/renderstatedesc.h"
#include "tests/common/rendercontext_textures_fake.h"

using namespace gltest;
using namespace rctxtest;

namespace
{
constexpr int kWidth = kWindowWidth, kHeight = kWindowHeight;

// The device with queries destroyed at once (the end of frame that releases destroyed
// resources is not run here).
class CTestDeviceGL final : public CRenderDeviceGL
{
public:
	// The count goes up before the null test, so a null query is counted too. Releasing here
	// rather than queueing the query keeps it from waiting for an end of frame that these tests
	// never reach.
	void DestroyQuery( CRenderQueryBase *pQuery ) override
	{
		++m_nDestroyedQueries;
		if ( pQuery )
			pQuery->Release();
	}
	int m_nDestroyedQueries = 0;
};

// Each test gets its own device, render thread and GLMContext. SetUp builds them in that order,
// and TearDown takes the context down through the command stream before the base class finishes
// with the rest.
class RenderContextGLDriverTest : public GLRenderThreadTest
{
protected:
	CRenderDeviceGL *MakeDevice() override { return new CTestDeviceGL; }

	void SetUp() override
	{
		// Made before the render thread starts and reset only after the base TearDown, so handles
		// from Make can be resolved for the whole life of the device.
		m_pTextures = std::make_unique<CFakeTextureManager>();
		StartRenderThread( &NewRenderContextGL, "rendercontext" );
		// A fatal assertion inside StartRenderThread only returns from that function, so the
		// failure has to be checked here before a context is requested from a thread that may not
		// be running.
		if ( HasFatalFailure() )
			return;

		CreateGLMContext( kWidth, kHeight );
	}
	void TearDown() override
	{
		// m_pCtx is null when SetUp stopped early; there is then nothing to destroy and no record
		// is sent.
		if ( m_pCtx )
		{
			RenderCmdDestroyDevice_t destroy{};
			destroy.m_nHeader = RenderCommandHeader( RENDER_CMD_DESTROY_DEVICE );
			destroy.m_pObject = m_pCtx;
			IRenderContext *pContext = m_pDevice->GetRenderContext();
			// The destroy record is written by hand through the context's cursor. The sync below
			// makes the render thread run it before the base TearDown goes on.
			static_cast<CRenderContextBase *>( pContext )->Cursor().Write( &destroy, sizeof( destroy ) );
			pContext->Submit();
			m_pDevice->ReleaseRenderContext( pContext );
			EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
		}
		GLRenderThreadTest::TearDown();
		m_pTextures.reset();
		// A test that leaves through a fatal assertion can still have log capture on; turning it
		// off here keeps that from reaching the next test.
		PlinTest_CaptureLog( false );
	}

	// The downcast holds because MakeDevice creates no other type.
	CTestDeviceGL *TestDevice() { return static_cast<CTestDeviceGL *>( m_pDevice ); }
	std::unique_ptr<CFakeTextureManager> m_pTextures;
};
} // namespace
TEST_F( RenderContextGLDriverTest, FourRecordingThreadsDrawTheirQuadrants )
{
	// Shaders, layout, a full-screen white quad and the target, made by the device.
	const std::string pixelText = QuadPixelText( m_pCtx->m_UniformBindingFirst[kGLMFragmentProgram] );
	CRenderResource *pVS = nullptr, *pPS = nullptr;
	CreateShaders( QuadVertexText(), pixelText, pVS, pPS );
	ASSERT_NE( pVS, nullptr );
	ASSERT_NE( pPS, nullptr );
	const uint32_t hLayout = CreatePositionColorLayout( "quad" );
	ASSERT_NE( hLayout, 0xFFFFFFFFu );
	// Two triangles, six vertices of six floats: x, y, then four ones. One vertex is 6 * 4 = 24
	// bytes, which is the stride in vbDesc and in SetVertexBuffer, and 6 * 24 = 144 bytes is the
	// whole array.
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
	// One buffer for each thread, 16 bytes for one colour of four floats. With separate buffers no
	// thread overwrites a colour that another thread's draw still needs.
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
		// The four threads submit in no fixed order, so the clear must be finished before they
		// start; a clear arriving later would wipe out quadrants already drawn.
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	}
	const float colours[4][4] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 0, 0, 1, 1 }, { 1, 1, 0, 1 } };
	std::vector<std::thread> threads;
	for ( int q = 0; q < 4; ++q )
	{
		// q is captured by value because the loop changes it while threads are running. The rest
		// is captured by reference, which holds because the threads are joined before those locals
		// go away.
		threads.emplace_back( [&, q] {
			CRenderContextGL *pContext = NewContext();
			RenderTargetDesc_t targets = EmptyRenderTargetDesc();
			targets.m_hColorTargets[0] = hTarget;
			targets.m_nColorCount = 1;
			pContext->SetRenderTargets( targets );
			// Bit 0 of q picks the column and bit 1 the row: q = 2 gives x = 0 and y = kHeight /
			// 2. The viewport scales the same full-screen quad into its quarter, and since the
			// quarters don't overlap, the order of the draws doesn't matter.
			const RenderViewport_t vp = { 1, ( q & 1 ) * kWidth / 2, ( q >> 1 ) * kHeight / 2, kWidth / 2, kHeight / 2, 0.0f, 1.0f };
			pContext->SetViewports( 1, &vp );
			// All four threads ask for the same three state descriptions at about the same time,
			// so this also exercises concurrent find-or-create.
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
	// Once joined, every thread has passed its Done, so the read-back queued below comes after all
	// four draws.
	for ( std::thread &t : threads )
		t.join();
	PixelReader reader;
	reader.m_pContext = m_pCtx;
	{
		CRenderContextGL *pContext = NewContext();
		// The reader lives on this stack and is filled on the render thread; its pixels may be
		// looked at only after the sync below.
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
			// The inverse of the viewport formula: a pixel at x = kWidth / 2, y = 0 gives q = 1,
			// which must be green.
			const int q = ( x >= kWidth / 2 ? 1 : 0 ) + ( y >= kHeight / 2 ? 2 : 0 );
			const std::vector<uint8_t> want = RGBA( int( colours[q][0] * 255 ), int( colours[q][1] * 255 ), int( colours[q][2] * 255 ), 255 );
			// nWrong grows only on a mismatch, and just the first four are printed; the rest are
			// still counted for the final check.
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
	// The target is given back on the render thread, where the GL context is current. The callback
	// object is on the stack, so the sync must come before the test returns.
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
	// A create call locks a range until the matching unlock, which states how many bytes were
	// used; the next range in that buffer starts behind them. The expectations below depend on
	// this exact order of locks and unlocks.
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
	// Both locks point into one mapping, so their addresses differ by exactly the difference of
	// their offsets.
	EXPECT_EQ( static_cast<uint8_t *>( b.m_pData ), static_cast<uint8_t *>( a.m_pData ) + 112 );
	// While b is held its buffer is not handed out again.
	CVertexBufferBase *pC = pContext->CreateDynamicVertexBuffer( small, &c );
	EXPECT_NE( pC, pA );
	EXPECT_EQ( c.m_nOffset, 0u );
	pContext->UnlockDynamicVertexBuffer( pB, 200 );
	pContext->UnlockDynamicVertexBuffer( pC, 100 );
	// The size limits: 65536 bytes is served, one more is not (the assertion once per process).
	const RenderBufferDesc_t whole = { 65536, 1, "whole", 0 };
	// The two buffers so far are filled up to at least 312 and 100 bytes, so neither has 65536
	// left and this request takes a third one.
	CVertexBufferBase *pWhole = pContext->CreateDynamicVertexBuffer( whole, &c );
	EXPECT_NE( pWhole, nullptr );
	pContext->UnlockDynamicVertexBuffer( pWhole, 65536 );
	const RenderBufferDesc_t tooBig = { 65537, 1, "too big", 0 };
	EXPECT_EQ( pContext->CreateDynamicVertexBuffer( tooBig, &c ), nullptr );

	// Index ranges: 4-byte steps; an entry a caller still holds is skipped, as for vertices.
	const RenderBufferDesc_t six = { 3, 2, "i", 0 };   // 6 bytes
	CIndexBufferBase *pI = pContext->CreateDynamicIndexBuffer( six, &a );
	ASSERT_NE( pI, nullptr );
	// pI is still locked, so the second request has to open another index buffer.
	CIndexBufferBase *pJ = pContext->CreateDynamicIndexBuffer( six, &b );
	ASSERT_NE( pJ, nullptr );
	EXPECT_NE( pJ, pI );
	pContext->UnlockDynamicIndexBuffer( pI, 6 );
	pContext->UnlockDynamicIndexBuffer( pJ, 6 );
	CIndexBufferBase *pK = pContext->CreateDynamicIndexBuffer( six, &c );
	// Either buffer may be chosen, as both are unlocked with 6 bytes used. The offset is the same
	// in both: 6 rounded up to 4-byte steps is 8.
	EXPECT_TRUE( pK == pI || pK == pJ );
	EXPECT_EQ( c.m_nOffset, 8u );
	pContext->UnlockDynamicIndexBuffer( pK, 6 );
	const RenderBufferDesc_t fourByte = { 3, 4, "i4", 0 };
	CIndexBufferBase *pL = pContext->CreateDynamicIndexBuffer( fourByte, &c );   // another index size: its own buffer
	EXPECT_TRUE( pL != pI && pL != pJ );
	pContext->UnlockDynamicIndexBuffer( pL, 12 );
	PlinTest_CaptureLog( true );
	// 16385 two-byte indices are 32770 bytes, which is refused although a vertex request of 65536
	// bytes is served.
	const RenderBufferDesc_t tooManyIndices = { 16385, 2, "too many", 0 };
	EXPECT_EQ( pContext->CreateDynamicIndexBuffer( tooManyIndices, &c ), nullptr );
	EXPECT_NE( PlinTest_TakeLogText().find( "Attempted to create too big of a dynamic index buffer" ), std::string::npos );
	PlinTest_CaptureLog( false );
	// The vertex buffers are pA, pC and pWhole; pB is pA again. The index buffers are pI, pJ and
	// pL, since pK reuses one of the first two. Refused requests add nothing.
	EXPECT_EQ( pContext->PendingDynamicVertexBuffers(), 3 );
	EXPECT_EQ( pContext->PendingDynamicIndexBuffers(), 3 );
	Done( pContext );
	EXPECT_EQ( pContext->PendingDynamicVertexBuffers(), 0 );
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
}

TEST_F( RenderContextGLDriverTest, ResolvesAreRefusedBeforeRecording )
{
	// Zero samples leaves the multisampled flag out of the key; any other count sets it. The test
	// holds each returned texture until the release callback at its end.
	auto newTex = [&]( int w, int h, uint64_t nSamples ) {
		GLMTexLayoutKey key{};
		key.m_nTexGLTarget = GL_TEXTURE_2D;
		key.m_nTexFormat = int32_t( ImageFormat::RGBA8888 );
		key.m_nTexFlags = kGLMTexRenderable | ( nSamples ? uint64_t( kGLMTexMultisampled ) : 0u );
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
		// Storage is allocated by records on the render thread, and the sync makes sure it exists
		// before any resolve touches these textures.
		for ( CGLMTex *p : { pSource, pSame, pSmaller, pMSAA } )
		{
			ASSERT_TRUE( RecordAllocateStorage( pContext, p ) );
		}
		Done( pContext );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	}
	const TextureSpecification_t rt = Spec2D( 100, 50, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET );
	const HRenderTexture hSource = m_pTextures->Make( rt, pSource );
	const HRenderTexture hSame = m_pTextures->Make( rt, pSame );
	const HRenderTexture hSmaller = m_pTextures->Make( Spec2D( 40, 20, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ), pSmaller );
	// The same specification as the single-sampled textures, so only the GL texture behind the
	// handle shows that this target is multisampled.
	const HRenderTexture hMSAA = m_pTextures->Make( rt, pMSAA );

	struct Case_t
	{
		const char *pszName;
		HRenderTexture hDest;
		bool bRect;
		// Left, top, width, height. In the refused case { 10, 0, 100, 10 }, 10 + 100 = 110 passes
		// the 100-wide source, while 100 read as a right edge would have fitted.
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
		// Counted after SetRenderTargets, so references taken for binding the source are not
		// mistaken for those of the resolve. The destination sum covers all three candidates, so
		// one formula serves every case.
		const int nSourceRefs = pSource->GetRefCount(), nDestRefs = pSame->GetRefCount() + pSmaller->GetRefCount() + pMSAA->GetRefCount();
		PlinTest_CaptureLog( true );
		// A null rectangle means the whole source. Then the sizes must match, which is why
		// pSmaller is refused without a rectangle but accepted with one of 30 by 15.
		pContext->ResolveRenderTargetRect( 0, c.bRect ? c.rect : nullptr, 0, 0, c.hDest );
		const std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		// Read before the list is submitted; afterwards the render thread drops the references and
		// the count would race with it.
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
		// Brings the counts back to rest before the next case takes its starting values.
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	}

	// The VR hand-off of a plain 2D texture: its object with one reference, the eye and the
	// two corners in their places; the render thread drops the reference.
	{
		CRenderContextGL *pContext = NewContext();
		const float first[2] = { 0.25f, 0.5f }, second[2] = { 0.75f, 1.0f };
		const int nRefs = pSource->GetRefCount();
		pContext->SubmitVRTexture( hSource, 1, first, second );
		EXPECT_EQ( pSource->GetRefCount(), nRefs + 1 );
		// The list is closed by hand instead of through Done, so its record can be inspected
		// before the render thread consumes it.
		CCommandStream *pList = pContext->CloseCommandList();
		ASSERT_NE( pList, nullptr );
		RenderCmdSubmitVRTexture_t vr{};
		WalkCommandList( pList, false, [&]( const uint8_t *p, uint32_t nOpcode ) {
			// Copied out of the byte stream rather than read through a cast pointer. If no such
			// record is found, vr stays zero and the header check fails.
			if ( nOpcode == RENDER_CMD_SUBMIT_VR_TEXTURE )
				memcpy( &vr, p, sizeof( vr ) );
		} );
		EXPECT_EQ( vr.m_nHeader, 0x00208054u );
		EXPECT_EQ( vr.m_nEye, 1u );
		EXPECT_EQ( vr.m_pTexture, pSource );
		EXPECT_EQ( vr.m_flBoundsMin[0], 0.25f );
		EXPECT_EQ( vr.m_flBoundsMin[1], 0.5f );
		EXPECT_EQ( vr.m_flBoundsMax[0], 0.75f );
		EXPECT_EQ( vr.m_flBoundsMax[1], 1.0f );
		const RenderCommandListSubmit_t submit{ pList, 0 };
		m_pDevice->SubmitCommandLists( &submit, 1 );
		m_pDevice->ReleaseRenderContext( pContext );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
		// Only valid after the sync, since the reference is dropped when the record runs.
		EXPECT_EQ( pSource->GetRefCount(), nRefs );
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
		// Written on the render thread and read on the test thread, hence atomic.
		std::atomic<int> m_nRuns{ 0 };
		void Run() override { m_nRuns.fetch_add( 1 ); }
	} flag;
	CRenderContextGL *pContext = NewContext();
	pContext->QueueRenderThreadCallback( &flag );
	pContext->FlushAndWaitForGpu();
	// Checked without a SyncWithRenderThread first: a sync here would hide a FlushAndWaitForGpu
	// that returned before the context's own callback had run.
	EXPECT_EQ( flag.m_nRuns.load(), 1 );
	// One query has passed through DestroyQuery by the time the wait returns, so the flush leaves
	// none behind.
	EXPECT_EQ( TestDevice()->m_nDestroyedQueries, 1 );
	m_pDevice->ReleaseRenderContext( pContext );
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
}
