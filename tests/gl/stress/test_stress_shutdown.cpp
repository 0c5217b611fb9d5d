// The device shut down while the lists of eight recording threads are still queued: three
// frames are recorded while the render thread is held at a gate, then the gate opens and
// ShutdownDevice follows at once, on the driver. The render thread runs every queued list
// before the device goes (the destroy record is queued behind them), and afterwards every
// chunk, list, per-frame block, reference and completion node is back; the leak check
// of the sanitizer jobs covers what no counter sees.
#include "tests/gl/stress/stress_lists.h"

#include <atomic>
#include <ostream>

#include "gl/mobl/glmtex.h"
#include "tests/common/glmtexkey.h"
#include "rendercore/constantbuffer.h"

using namespace stresstest;

namespace
{
constexpr int kFrames = 3;
constexpr int kLists = kFrames * kListsPerFrame;

class StressShutdownTest : public StressTest
{
protected:
	// Records the frames, queues a last look at the target's references behind them,
	// gives the vertex buffers back as a host does before it ends the device (their
	// destroy records queue behind the lists that use them), and shuts the device down.
	// The constant buffers are destroyed before the shutdown too with
	// bDestroyConstantsFirst, otherwise freed after it. The first nPresented frames end
	// in a present.
	void RunScenario( bool bDestroyConstantsFirst, int nPresented )
	{
		m_nPresented = nPresented;
		std::vector<ThreadObjects_t> objects;
		MakeThreadObjects( &objects );
		CGLMTex *pTarget = nullptr;
		const HRenderTexture hTarget = InternalColorTarget( &pTarget );
		ASSERT_NE( pTarget, nullptr );
		MakeProbes( &m_Log, kLists, kFrames );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
		m_nNodesBefore = m_pCounting->NodesHandedOut();
		// The target's references while nothing is in flight: ours and the context's.
		OnRenderThread( [&] { m_nTargetRefsBefore = pTarget->GetRefCount(); } );

		// The render thread waits at the gate (bounded, should a host wait on it) while the
		// frames are recorded.
		std::atomic<bool> bOpen{ false };
		gldevicetest::RunOnRenderThread gate;
		gate.m_Fn = [&] {
			for ( int i = 0; i < 10000 && !bOpen.load(); ++i )
				SDL_Delay( 1 );
		};
		{
			CRenderContextGL *pContext = NewContext();
			pContext->QueueRenderThreadCallback( &gate );
			Done( pContext );
		}
		RecordFrames( m_pCounting, objects, hTarget, kFrames, nPresented, true, [&]( int t, int i ) { return ProbeOf( t, i ); } );
		gldevicetest::RunOnRenderThread last;
		last.m_Fn = [&] {
			m_nTargetRefsAfter = pTarget->GetRefCount();
			pTarget->Release();
		};
		CRenderContextGL *pContext = NewContext();
		pContext->QueueRenderThreadCallback( &last );
		Done( pContext );
		for ( ThreadObjects_t &o : objects )
		{
			if ( bDestroyConstantsFirst )
				m_pDevice->DestroyConstantBuffer( o.m_hConstants );
			m_pDevice->DestroyVertexBuffer( o.m_pVB );
		}
		m_nQueuedAtShutdown = m_pThread->QueuedCount();
		bOpen.store( true );
		ShutDown();
		if ( !bDestroyConstantsFirst )
		{
			// Nothing runs any more: the device says so once per buffer and frees it at once.
			PlinTest_CaptureLog( true );
			for ( ThreadObjects_t &o : objects )
				m_pDevice->FreeConstantBuffer( o.m_hConstants );
			PlinTest_CaptureLog( false );
		}
	}

	RunLog_t m_Log;
	uint64_t m_nNodesBefore = 0;
	int m_nTargetRefsBefore = 0, m_nTargetRefsAfter = -1;
	int m_nQueuedAtShutdown = 0;
	int m_nPresented = 0;
};
} // namespace

TEST_F( StressShutdownTest, ShutdownWithListsInFlightLosesNothing )
{
	RunScenario( false, kFrames );
	// Every list was still queued (the gate may have been taken or not).
	EXPECT_GE( m_nQueuedAtShutdown, kLists * kThreads + kFrames );
	EXPECT_EQ( m_Log.m_nFaults, 0u ) << m_Log.m_FirstFault;
	EXPECT_EQ( m_Log.m_nRuns, uint64_t( kLists ) * kThreads + uint64_t( m_nPresented ) );
	for ( int t = 0; t < kThreads; ++t )
		EXPECT_EQ( m_Log.m_nLast[t], kLists - 1 ) << "thread " << t;
	EXPECT_EQ( m_nTargetRefsAfter, m_nTargetRefsBefore );
	// With the device down every chunk and list is back in the pool.
	EXPECT_EQ( rctest::PoolBalance(), rctest::PoolBalance_t{} );
	EXPECT_EQ( m_pDevice->PerFrameStacksInUse(), 0 );
	EXPECT_EQ( m_pCounting->NodesHandedOut() - m_nNodesBefore, uint64_t( kLists ) * kThreads );
}

TEST_F( StressShutdownTest, ShutdownGivesBackTheNodesOfAnUnpresentedFrame )
{
	RunScenario( false, kFrames - 1 );
	EXPECT_EQ( m_pCounting->NodesBackInPool(), m_pCounting->DistinctNodes() );
}

TEST_F( StressShutdownTest, ShutdownRightAfterConstantBuffersInUseWereDestroyed )
{
	RunScenario( true, kFrames );
	EXPECT_EQ( m_Log.m_nRuns, uint64_t( kLists ) * kThreads + uint64_t( m_nPresented ) );
	// With the device down every chunk and list is back in the pool.
	EXPECT_EQ( rctest::PoolBalance(), rctest::PoolBalance_t{} );
}

// Objects bound in a frame that never completes, then destroyed, then the device shut
// down without a present: each is still waiting for its frame when ShutdownDevice comes,
// and ShutdownDevice gives it back all the same (the leak check of the sanitizer jobs
// sees what the counts do not: the object, its GL side and what it owns).
namespace
{
enum BoundKind_t
{
	BOUND_PIXEL_SHADER,
	BOUND_VERTEX_SHADER_AND_LAYOUT,
	BOUND_CONSTANT_BUFFER,
	BOUND_VERTEX_BUFFER,
	BOUND_INDEX_BUFFER,
	BOUND_TEXTURE,
	BOUND_RENDER_TARGET,
	BOUND_EVERYTHING,
};

struct BoundCase_t
{
	const char *m_pszName;
	BoundKind_t m_nKind;
	bool m_bFromThreads;   // bound by kThreads recording threads at once
	bool m_bLastFrameNumber;   // bound in the frame numbered 0xFFFFFFFF, the one before the count wraps
};

const BoundCase_t kBoundCases[] = {
	{ "PixelShader", BOUND_PIXEL_SHADER, false, false },
	{ "VertexShaderAndInputLayout", BOUND_VERTEX_SHADER_AND_LAYOUT, false, false },
	{ "ConstantBuffer", BOUND_CONSTANT_BUFFER, false, false },
	{ "VertexBuffer", BOUND_VERTEX_BUFFER, false, false },
	{ "IndexBuffer", BOUND_INDEX_BUFFER, false, false },
	{ "Texture", BOUND_TEXTURE, false, false },
	{ "RenderTarget", BOUND_RENDER_TARGET, false, false },
	{ "Everything", BOUND_EVERYTHING, false, false },
	{ "EverythingFromEightThreads", BOUND_EVERYTHING, true, false },
	{ "ShadersInTheLastFrameNumber", BOUND_VERTEX_SHADER_AND_LAYOUT, false, true },
};

void PrintTo( const BoundCase_t &c, std::ostream *pOut )
{
	*pOut << c.m_pszName;
}

class BoundObjectShutdownTest : public GLDeviceTest, public ::testing::WithParamInterface<BoundCase_t>
{
protected:
	bool Has( BoundKind_t nKind ) const { return GetParam().m_nKind == nKind || GetParam().m_nKind == BOUND_EVERYTHING; }

	void MakeObjects()
	{
		if ( Has( BOUND_PIXEL_SHADER ) || Has( BOUND_VERTEX_SHADER_AND_LAYOUT ) )
		{
			CreateShaders( gltest::QuadVertexText(), gltest::QuadPixelText( m_pCtx->m_UniformBindingFirst[kGLMFragmentProgram] ), m_pVS, m_pPS );
			ASSERT_NE( m_pVS, nullptr );
			ASSERT_NE( m_pPS, nullptr );
			m_hLayout = CreatePositionColorLayout( "bound at shutdown" );
			ASSERT_NE( m_hLayout, 0xFFFFFFFFu );
		}
		if ( Has( BOUND_CONSTANT_BUFFER ) )
		{
			const float initial[4] = { 1, 1, 1, 1 };
			m_hConstants = m_pDevice->CreateConstantBuffer( 0, sizeof( initial ), initial );
			ASSERT_NE( m_hConstants, nullptr );
		}
		if ( Has( BOUND_VERTEX_BUFFER ) )
		{
			const RenderBufferDesc_t desc = { 6, 24, "bound at shutdown", 0 };
			m_pVB = m_pDevice->CreateVertexBuffer( 0, &desc );
			ASSERT_NE( m_pVB, nullptr );
		}
		if ( Has( BOUND_INDEX_BUFFER ) )
		{
			const RenderBufferDesc_t desc = { 6, 2, "bound at shutdown", 0 };
			m_pIB = m_pDevice->CreateIndexBuffer( 0, &desc );
			ASSERT_NE( m_pIB, nullptr );
		}
		if ( Has( BOUND_TEXTURE ) )
		{
			const GLMTexLayoutKey key = TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, 0, 4, 4, 1 );
			OnRenderThread( [&] {
				m_pTex = m_pCtx->NewTex( key, "bound at shutdown" );
				if ( m_pTex )
					m_pTex->AllocateGLStorage();
			} );
			ASSERT_NE( m_pTex, nullptr );
			m_hTex = m_pTextures->Make( rctxtest::Spec2D( 4, 4, ImageFormat::RGBA8888 ), m_pTex );
		}
		if ( Has( BOUND_RENDER_TARGET ) )
		{
			m_hTarget = InternalColorTarget( &m_pTarget );
			ASSERT_NE( m_pTarget, nullptr );
		}
		// The buffers' data, so that their GL objects exist: written once, as a host fills a
		// static buffer before the threads that draw with it start.
		static const uint8_t s_Bytes[256] = {};
		CRenderContextGL *pContext = NewContext();
		if ( m_pVB )
			pContext->SetVertexBufferData( m_pVB, s_Bytes, 6 * 24, 0 );
		if ( m_pIB )
			pContext->SetIndexBufferData( m_pIB, s_Bytes, 6 * 2, 0 );
		Done( pContext );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	}

	// The binds of one list.
	void Bind( CRenderContextGL *pContext )
	{
		static const uint8_t s_Bytes[16] = {};
		if ( m_hTarget )
		{
			RenderTargetDesc_t targets = EmptyRenderTargetDesc();
			targets.m_hColorTargets[0] = m_hTarget;
			targets.m_nColorCount = 1;
			pContext->SetRenderTargets( targets );
		}
		if ( m_pVS )
			pContext->SetVertexShader( m_pVS, m_hLayout, nullptr );
		if ( m_pPS )
			pContext->SetShader( 0, m_pPS );
		if ( m_hConstants )
		{
			pContext->SetConstantBufferData( m_hConstants, s_Bytes, 16 );
			pContext->SetConstantBuffer( 0, m_hConstants, 0 );
		}
		if ( m_pVB )
			pContext->SetVertexBuffer( 0, m_pVB, 0, 24, 6 );
		if ( m_pIB )
			pContext->SetIndexBuffer( m_pIB, 0 );
		if ( m_hTex )
			pContext->SetTexture( 0, m_hTex, 1, 0, 0, 0 );   // kind 1: a 2D texture
		if ( m_pVS && m_pVB )
			pContext->Draw( RENDER_PRIM_TRIANGLES, 0, 3 );
	}

	// The host gives the shaders and buffers back through the device's destroys (a null
	// one does nothing); the test drops the GL textures' references on the render thread.
	void Destroy()
	{
		m_pDevice->DestroyPixelShader( m_pPS );
		m_pDevice->DestroyVertexShader( m_pVS );
		m_pDevice->DestroyVertexBuffer( m_pVB );
		m_pDevice->DestroyIndexBuffer( m_pIB );
	}

	CRenderResource *m_pVS = nullptr, *m_pPS = nullptr;
	uint32_t m_hLayout = 0xFFFFFFFF;
	ConstantBufferHandle_t m_hConstants = nullptr;
	CVertexBufferBase *m_pVB = nullptr;
	CIndexBufferBase *m_pIB = nullptr;
	CGLMTex *m_pTex = nullptr;
	HRenderTexture m_hTex{};
	CGLMTex *m_pTarget = nullptr;
	HRenderTexture m_hTarget{};
};
} // namespace

TEST_P( BoundObjectShutdownTest, DestroyedWhileItsFrameIsUnfinishedAndGoneAtShutdown )
{
	MakeObjects();
	ASSERT_FALSE( HasFatalFailure() );
	const uint32_t nBuffersBefore = m_pDevice->ConstantBufferCount();
	const uint32_t nFrame = m_pDevice->GetPresentCount() + 1;
	if ( GetParam().m_bFromThreads )
	{
		std::barrier start( kThreads );
		std::vector<std::thread> threads;
		for ( int t = 0; t < kThreads; ++t )
			threads.emplace_back( [&] {
				auto *pContext = static_cast<CRenderContextGL *>( m_pDevice->GetRenderContext() );
				start.arrive_and_wait();
				for ( int i = 0; i < 50; ++i )
				{
					Bind( pContext );
					pContext->Submit();
				}
				m_pDevice->ReleaseRenderContext( pContext );
			} );
		for ( std::thread &th : threads )
			th.join();
	}
	else
	{
		CRenderContextGL *pContext = NewContext();
		Bind( pContext );
		Done( pContext );
	}
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	// Binding stamps the shaders with the frame; the other objects are not tracked by frame.
	for ( CRenderResource *p : { m_pVS, m_pPS } )
	{
		if ( !p )
			continue;
		EXPECT_EQ( p->m_nReleaseFrame, nFrame );
		EXPECT_EQ( p->m_bFrameTracked, 1 );
		if ( GetParam().m_bLastFrameNumber )
			p->m_nReleaseFrame = 0xFFFFFFFF;
	}
	if ( m_hConstants )
	{
		EXPECT_EQ( m_hConstants->m_nUseStamp, nFrame );
	}

	Destroy();
	if ( m_hConstants )
		m_pDevice->DestroyConstantBuffer( m_hConstants );
	if ( m_hLayout != 0xFFFFFFFF )
		m_pDevice->DestroyInputLayout( m_hLayout );
	if ( m_pTex || m_pTarget )
		OnRenderThread( [&] {
			if ( m_pTex )
				m_pTex->Release();
			if ( m_pTarget )
				m_pTarget->Release();
		} );
	// An end of frame without a present releases no shader: their frame is not done.
	m_pDevice->EndFrame( 0 );
	for ( CRenderResource *p : { m_pVS, m_pPS } )
	{
		if ( p )
		{
			EXPECT_TRUE( m_pDevice->IsPendingRelease( p ) );
		}
	}
	EXPECT_EQ( m_pDevice->ConstantBufferCount(), nBuffersBefore );

	ShutDown();
	EXPECT_EQ( m_pDevice->PendingReleaseCount(), 0 );
	EXPECT_EQ( m_pDevice->ConstantBufferCount(), nBuffersBefore - ( m_hConstants ? 1u : 0u ) );
}

INSTANTIATE_TEST_SUITE_P( Shapes, BoundObjectShutdownTest, ::testing::ValuesIn( kBoundCases ),
	[]( const ::testing::TestParamInfo<BoundCase_t> &info ) { return std::string( info.param.m_pszName ); } );
