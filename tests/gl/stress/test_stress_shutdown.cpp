// The device shut down while the lists of eight recording threads are still queued: three
// frames are recorded while the render thread is held at a gate, then the gate opens and
// ShutdownDevice follows at once, on the driver. The render thread runs every queued list
// before the device goes (the destroy record is queued behind them), and afterwards every
// chunk, list, per-frame block, reference and completion node is back; the leak check
// of the sanitizer jobs covers what no counter sees.
#include "tests/gl/stress/stress_lists.h"

#include <atomic>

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
