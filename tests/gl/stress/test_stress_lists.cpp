// Many lists through the whole backend: eight host threads record frames of lists on GL
// render contexts, each list tied to its neighbours through completion nodes of the
// device, and the render thread runs them with GL replaced by a counting null table.
// Afterwards every chunk, list, per-frame block, reference and completion node must be
// back where it came from.
//
// KANVA_STRESS_LISTS sets the lists per thread (default 100000; the thread-checker build
// defaults to fewer, see tests/gl/CMakeLists.txt).
#include "tests/gl/stress/stress_lists.h"

#include "tests/common/nullgltable.h"

#ifndef KANVA_STRESS_LISTS_DEFAULT
#define KANVA_STRESS_LISTS_DEFAULT 100000
#endif

using namespace stresstest;

namespace
{
int ListsPerThread()
{
	const char *psz = getenv( "KANVA_STRESS_LISTS" );
	const int n = psz ? atoi( psz ) : KANVA_STRESS_LISTS_DEFAULT;
	// Whole frames only.
	return n < kListsPerFrame ? kListsPerFrame : n / kListsPerFrame * kListsPerFrame;
}
} // namespace

TEST_F( StressTest, EightThreadsOfDependentListsAllRunOnceInOrderAndGiveEverythingBack )
{
	const int nLists = ListsPerThread();
	const int nFrames = nLists / kListsPerFrame;
	std::vector<ThreadObjects_t> objects;
	MakeThreadObjects( &objects );
	CGLMTex *pTarget = nullptr;
	const HRenderTexture hTarget = InternalColorTarget( &pTarget );
	ASSERT_NE( pTarget, nullptr );
	RunLog_t log;
	MakeProbes( &log, nLists, nFrames );

	// One list of the same kind on the driver first: the framebuffer and whatever else the
	// handlers make on first use exist with real names before GL goes null.
	{
		RunLog_t warm;
		Probe warmProbe( &warm, 0, 0 );
		CRenderContextGL *pContext = NewContext();
		RecordList( pContext, objects[0], hTarget, 0, &warmProbe );
		Done( pContext );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
		ASSERT_EQ( warm.m_nRuns, 1u );
	}
	CNullGLTable null;
	OnRenderThread( [&] { null.Install( GLMGL() ); } );
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	const rctest::PoolBalance_t poolBefore = rctest::PoolBalance();
	const int nTargetRefs = pTarget->GetRefCount();
	const uint32_t nPresentsBefore = m_pThread->GetCompletedFrameCount();
	const uint64_t nNodesBefore = m_pCounting->NodesHandedOut();

	RecordFrames( m_pCounting, objects, hTarget, nFrames, nFrames, false, [&]( int t, int i ) { return ProbeOf( t, i ); } );
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	m_pDevice->EndFrame( 0 );
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );

	EXPECT_EQ( log.m_nFaults, 0u ) << log.m_FirstFault;
	EXPECT_EQ( log.m_nRuns, uint64_t( nLists ) * kThreads + uint64_t( nFrames ) );
	for ( int t = 0; t < kThreads; ++t )
		EXPECT_EQ( log.m_nLast[t], nLists - 1 ) << "thread " << t;
	EXPECT_EQ( log.m_nLast[kThreads], nFrames - 1 );
	EXPECT_EQ( m_pThread->GetCompletedFrameCount() - nPresentsBefore, uint32_t( nFrames ) );
	EXPECT_EQ( m_pThread->GetDroppedWithoutContextCount(), 0u );
	// The handlers reached GL: every list's constants were bound.
	EXPECT_GE( null.Calls( "glBindBufferRange" ) + null.Calls( "glBindBufferBase" ), uint64_t( nLists ) * kThreads ) << null.Describe();

	// Everything comes back: chunks and lists to their free lists, per-frame blocks to their
	// stacks, the target's references, and every completion node to the device's pool. A
	// sync returns once its own list is back too: no more are in use than before.
	const rctest::PoolBalance_t poolAfter = rctest::PoolBalance();
	EXPECT_LE( poolAfter.nChunks, poolBefore.nChunks );
	EXPECT_LE( poolAfter.nLists, poolBefore.nLists );
	EXPECT_EQ( m_pDevice->PerFrameStacksInUse(), 0 );
	EXPECT_EQ( pTarget->GetRefCount(), nTargetRefs );
	EXPECT_EQ( m_pCounting->NodesHandedOut() - nNodesBefore, uint64_t( nLists ) * kThreads );
	EXPECT_EQ( m_pCounting->NodesBackInPool(), m_pCounting->DistinctNodes() );

	OnRenderThread( [&] { null.Restore(); } );
	FreeThreadObjects( objects );
	OnRenderThread( [&] { pTarget->Release(); } );
}
