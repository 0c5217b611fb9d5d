// The render thread: submission order from many threads, waking, dependencies
// (parked, counted down, run last-parked-first, moved between nodes), kept lists,
// unsatisfied dependencies at a present, stopping and destruction with lists in
// flight, and the queue's corruption report.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/testing/plin0_testing.h"
#include "tests/common/nullrenderdevice.h"

using namespace rctest;

namespace
{
std::vector<uint32_t> Ids( std::initializer_list<uint32_t> ids ) { return ids; }

// Waits (5 s at most) until the thread has been idle at least nIdles times and waits on
// its wake event for real: the flag stays up and no idle follows for 50 ms (a wait cut
// short by a wake left over from earlier would have ended by then).
bool WaitUntilWaitingAfterIdles( CNullRenderDevice &device, int nIdles )
{
	auto start = std::chrono::steady_clock::now();
	while ( std::chrono::steady_clock::now() - start < std::chrono::seconds( 5 ) )
	{
		int n = device.Thread()->m_nIdles.load();
		if ( n < nIdles || !device.Thread()->IsWaiting() )
		{
			ThreadSleep( 1 );
			continue;
		}
		ThreadSleep( 50 );
		if ( device.Thread()->IsWaiting() && device.Thread()->m_nIdles.load() == n )
			return true;
	}
	return false;
}
} // namespace

TEST( RenderThread, InlineModeRunsBeforeSubmitReturnsAndWaitingFlagStartsSet )
{
	PoolBalance_t before = PoolBalance();
	{
		CNullRenderDevice device( RENDER_QUEUE_INLINE );
		EXPECT_TRUE( device.Thread()->IsWaiting() );
		EXPECT_EQ( device.Thread()->GetQueueMode(), uint32_t( RENDER_QUEUE_INLINE ) );
		device.Submit( MakeList( 1 ) );
		EXPECT_EQ( device.Ran(), Ids( { 1 } ) );
		// Stop in a mode other than threaded only sets the flag.
		device.Thread()->Stop();
	}
	EXPECT_EQ( PoolBalance(), before );
}

// Queued mode runs the queue when kicked, on the kicking thread, and returns when empty.
TEST( RenderThread, QueuedModeRunsWhenKicked )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	device.Submit( MakeList( 1 ), false, true );
	device.Submit( MakeList( 2 ) );
	EXPECT_TRUE( device.Ran().empty() );
	EXPECT_EQ( device.Thread()->QueuedCount(), 2 );
	device.Thread()->ThreadLoop();
	EXPECT_EQ( device.Ran(), Ids( { 1, 2 } ) );
	EXPECT_EQ( device.Thread()->QueuedCount(), 0 );
}

// Eight threads submit 300 lists each, some in batches; each thread's lists run in its
// order, all of them run, and every chunk and list is back on its free list.
TEST( RenderThread, ListsFromEightThreadsRunInSubmissionOrder )
{
	PoolBalance_t before = PoolBalance();
	{
		CNullRenderDevice device;
		constexpr uint32_t kThreads = 8, kLists = 300;
		std::vector<std::thread> threads;
		for ( uint32_t t = 0; t < kThreads; ++t )
			threads.emplace_back( [&, t] {
				for ( uint32_t n = 0; n < kLists; ++n )
					device.Submit( MakeList( t << 16 | n, false, int( n % 20 ) ), false, n % 3 != 2 && n + 1 < kLists );
			} );
		for ( auto &th : threads )
			th.join();
		ASSERT_TRUE( device.WaitForRuns( kThreads * kLists ) );
		std::vector<uint32_t> next( kThreads, 0 );
		for ( uint32_t id : device.Ran() )
		{
			uint32_t t = id >> 16;
			ASSERT_LT( t, kThreads );
			EXPECT_EQ( id & 0xFFFF, next[t] ) << "thread " << t;
			next[t] = ( id & 0xFFFF ) + 1;
		}
		for ( uint32_t t = 0; t < kThreads; ++t )
			EXPECT_EQ( next[t], kLists );
	}
	EXPECT_EQ( PoolBalance(), before );
}

// Only the last list of a batch wakes the waiting thread: lists submitted with more to
// come stay queued while it waits, until its wait runs out after 1000 ms; a batch's
// last list brings the batch at once.
TEST( RenderThread, OnlyTheLastListOfABatchWakesTheThread )
{
	CNullRenderDevice device;
	device.Submit( MakeList( 0 ) );
	ASSERT_TRUE( device.WaitForRuns( 1 ) );
	// The flag starts set, so the first submission left the wake event set: the first
	// wait returns at once. From the second idle on, the thread waits for real.
	ASSERT_TRUE( WaitUntilWaitingAfterIdles( device, 2 ) );
	auto submitted = std::chrono::steady_clock::now();
	device.Submit( MakeList( 1 ), false, true );
	device.Submit( MakeList( 2 ), false, true );
	ThreadSleep( 200 );
	EXPECT_EQ( device.Ran().size(), 1u );
	// Nobody wakes it: the wait's limit of 1000 ms brings the two lists all the same.
	ASSERT_TRUE( device.WaitForRuns( 3 ) );
	auto elapsed = std::chrono::steady_clock::now() - submitted;
	EXPECT_GE( elapsed, std::chrono::milliseconds( 200 ) );
	EXPECT_LT( elapsed, std::chrono::milliseconds( 1500 ) );
	// The next waiting period: the last list of a batch wakes it at once.
	ASSERT_TRUE( WaitUntilWaitingAfterIdles( device, device.Thread()->m_nIdles.load() + 1 ) );
	auto woke = std::chrono::steady_clock::now();
	device.Submit( MakeList( 3 ), false, true );
	device.Submit( MakeList( 4 ) );
	ASSERT_TRUE( device.WaitForRuns( 5 ) );
	EXPECT_LT( std::chrono::steady_clock::now() - woke, std::chrono::milliseconds( 700 ) );
	EXPECT_EQ( device.Ran(), Ids( { 0, 1, 2, 3, 4 } ) );
}

// A list submitted after the idle thread's last look at the queue but before it raises
// its waiting flag reads the flag clear and does not wake it; the thread looks once more
// after raising the flag, so the list runs at once and not when the wait runs out.
TEST( RenderThread, SubmissionJustBeforeTheWaitIsNotLost )
{
	CNullRenderDevice device;
	device.Submit( MakeList( 0 ) );
	ASSERT_TRUE( device.WaitForRuns( 1 ) );
	// Past its first wait (which the first submission's wake cut short) the thread has
	// cleared the flag that it starts with; its next idle comes when this wait runs out.
	ASSERT_TRUE( WaitUntilWaitingAfterIdles( device, 2 ) );
	device.Thread()->m_pSubmitOnIdle.store( MakeList( 1 ) );
	ASSERT_TRUE( device.WaitForRuns( 2 ) );
	auto elapsed = std::chrono::steady_clock::now() - device.Thread()->m_SubmittedOnIdle.load();
	EXPECT_LT( elapsed, std::chrono::milliseconds( 500 ) );
	EXPECT_EQ( device.Ran(), Ids( { 0, 1 } ) );
}

// Dependency cases, each a sequence submitted as one batch: the order the lists run in.
TEST( RenderThread, DependenciesParkAndRelease )
{
	struct List_t
	{
		uint32_t nId;
		std::vector<int> deps;          // node indices
		std::vector<int> completions;   // node indices
	};
	struct Case_t
	{
		const char *pszName;
		std::vector<uint32_t> nodeCounts;
		std::vector<List_t> lists;
		std::vector<uint32_t> ran;
	} cases[] = {
		{ "waits for its completer, runs before the next queued list",
			{ 1 }, { { 1, { 0 }, {} }, { 2, {}, {} }, { 3, {}, { 0 } }, { 4, {}, {} } }, { 2, 3, 1, 4 } },
		{ "two lists parked on one node run last-parked first",
			{ 1 }, { { 1, { 0 }, {} }, { 2, { 0 }, {} }, { 3, {}, { 0 } } }, { 3, 2, 1 } },
		{ "a list waiting on two nodes moves to the second and runs when it completes",
			{ 1, 1 }, { { 1, { 0, 1 }, {} }, { 2, {}, { 0 } }, { 3, {}, {} }, { 4, {}, { 1 } } }, { 2, 3, 4, 1 } },
		{ "a node counted down by two lists completes after both",
			{ 2 }, { { 1, { 0 }, {} }, { 2, {}, { 0 } }, { 3, {}, {} }, { 4, {}, { 0 } } }, { 2, 3, 4, 1 } },
		{ "a met dependency does not hold a list back",
			{ 0 }, { { 1, { 0 }, {} }, { 2, {}, {} } }, { 1, 2 } },
		{ "a released list completes a node in turn",
			{ 1, 1 }, { { 1, { 1 }, {} }, { 2, { 0 }, { 1 } }, { 3, {}, { 0 } } }, { 3, 2, 1 } },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		PoolBalance_t before = PoolBalance();
		{
			CNullRenderDevice device;
			std::vector<RenderCompletionNode_t *> nodes;
			for ( uint32_t n : c.nodeCounts )
				nodes.push_back( device.AllocateListNode( n ) );
			for ( size_t i = 0; i < c.lists.size(); ++i )
			{
				CCommandStream *pList = MakeList( c.lists[i].nId );
				for ( int d : c.lists[i].deps )
					pList->m_Dependencies.AddToTail( nodes[d] );
				for ( int d : c.lists[i].completions )
					pList->m_Completions.AddToTail( nodes[d] );
				device.Submit( pList, false, i + 1 < c.lists.size() );
			}
			ASSERT_TRUE( device.WaitForRuns( c.ran.size() ) );
			EXPECT_EQ( device.Ran(), c.ran );
			for ( RenderCompletionNode_t *p : nodes )
				EXPECT_EQ( p->m_nCount, 0u );
			// A present gives the touched nodes back to the device's pool; a node made with
			// count 0 was never touched and is still the test's.
			device.Submit( MakeList( 99, true ) );
			ASSERT_TRUE( device.WaitForRuns( c.ran.size() + 1 ) );
			device.StopRenderThread();
			EXPECT_EQ( device.Thread(), nullptr );
			for ( size_t i = 0; i < nodes.size(); ++i )
				if ( c.nodeCounts[i] == 0 )
					device.FreeListNode( nodes[i] );
		}
		EXPECT_EQ( PoolBalance(), before );
	}
}

// A kept list runs and stays with its holder, who can submit it again; a kept list that
// had to wait is not recycled behind its holder's back either.
TEST( RenderThread, KeptListsStayTheirHolders )
{
	PoolBalance_t before = PoolBalance();
	{
		CNullRenderDevice device;
		CCommandStream *pKept = MakeList( 7, false, 30 );
		device.Submit( pKept, true );
		device.Submit( pKept, true );
		ASSERT_TRUE( device.WaitForRuns( 2 ) );

		RenderCompletionNode_t *pNode = device.AllocateListNode( 1 );
		CCommandStream *pWaitingKept = MakeList( 8, false, 30 );
		pWaitingKept->m_Dependencies.AddToTail( pNode );
		device.Submit( pWaitingKept, true );
		CCommandStream *pCompleter = MakeList( 9 );
		pCompleter->m_Completions.AddToTail( pNode );
		device.Submit( pCompleter );
		ASSERT_TRUE( device.WaitForRuns( 4 ) );
		// Its dependency is met now: the holder runs it again, records intact.
		device.Submit( pWaitingKept, true );
		ASSERT_TRUE( device.WaitForRuns( 5 ) );
		EXPECT_EQ( device.Ran(), Ids( { 7, 7, 9, 8, 8 } ) );
		device.StopRenderThread();
		// The node it touched went back to the device with the thread.
		for ( CCommandStream *p : { pKept, pWaitingKept } )
		{
			FreeCommandListChunks( p );
			ReleaseCommandBufferToPool( p );
		}
	}
	EXPECT_EQ( PoolBalance(), before );
}

// A node still holding waiting lists when a present's list ends is reported once and
// goes back to the pool empty; its unkept lists go back to the pools unrun, its kept
// list to its holder.
TEST( RenderThread, UnsatisfiedDependencyAtPresent )
{
	PoolBalance_t before = PoolBalance();
	PlinTest_CaptureLog( true );
	{
		CNullRenderDevice device;
		RenderCompletionNode_t *pA = device.AllocateListNode( 1 );
		RenderCompletionNode_t *pB = device.AllocateListNode( 1 );
		CCommandStream *pKept = MakeList( 3, false, 20 );
		pKept->m_Dependencies.AddToTail( pA );
		CCommandStream *p1 = MakeList( 1, false, 20 );
		p1->m_Dependencies.AddToTail( pA );
		CCommandStream *p2 = MakeList( 2 );
		p2->m_Dependencies.AddToTail( pB );
		device.Submit( p1, false, true );
		device.Submit( pKept, true, true );
		device.Submit( p2, false, true );
		device.Submit( MakeList( 4, true ) );
		ASSERT_TRUE( device.WaitForRuns( 1 ) );
		device.StopRenderThread();
		EXPECT_EQ( device.Ran(), Ids( { 4 } ) );
		EXPECT_EQ( pA->m_pWaitingHead, nullptr );
		EXPECT_EQ( pA->m_nTouchedIndex, -1 );
		// LIFO pool: the last node given back comes first.
		EXPECT_EQ( device.AllocateListNode( 5 ), pB );
		EXPECT_EQ( device.AllocateListNode( 5 ), pA );
		device.FreeListNode( pA );
		device.FreeListNode( pB );
		// The kept list is intact: its records can still be read.
		int nRecords = 0;
		WalkCommandList( pKept, true, [&]( const uint8_t *, uint32_t ) { ++nRecords; } );
		EXPECT_EQ( nRecords, 21 );
		ReleaseCommandBufferToPool( pKept );
	}
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	size_t n = 0;
	for ( size_t pos = 0; ( pos = log.find( "Unsatisfied dependency at present time = death!", pos ) ) != std::string::npos; ++pos )
		++n;
	EXPECT_EQ( n, 2u );
	EXPECT_EQ( PoolBalance(), before );
}

// Destroying the thread object while lists are still queued and one is running: the
// running list finishes, the thread is joined before the queue goes, the queued lists
// go back to the pools unrun and a kept one stays its holder's.
TEST( RenderThread, DestructionWithListsInFlight )
{
	PoolBalance_t before = PoolBalance();
	{
		CNullRenderDevice device;
		device.CloseGate();
		device.Submit( MakeList( 1 ) );
		ASSERT_TRUE( device.WaitUntilBlockedAtGate() );
		CCommandStream *pKept = MakeList( 3, false, 40 );
		device.Submit( MakeList( 2, false, 40 ), false, true );
		device.Submit( pKept, true, true );
		device.Submit( MakeList( 4 ) );
		std::thread opener( [&] {
			ThreadSleep( 100 );
			device.OpenGate();
		} );
		device.DestroyThreadObjectOnly();
		opener.join();
		std::vector<uint32_t> ran = device.Ran();
		ASSERT_FALSE( ran.empty() );
		EXPECT_EQ( ran[0], 1u );
		int nRecords = 0;
		WalkCommandList( pKept, true, [&]( const uint8_t *, uint32_t ) { ++nRecords; } );
		EXPECT_EQ( nRecords, 41 );
		ReleaseCommandBufferToPool( pKept );
	}
	EXPECT_EQ( PoolBalance(), before );
}

// A push that keeps losing the race reports "CTSQueue corruption" from the
// 10,000,000th failed attempt on and keeps retrying until it gets through.
TEST( RenderThread, SubmitThatKeepsLosingReportsCorruptionAndRetries )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	device.Submit( MakeList( 1 ) );
	auto &q = device.Thread()->Queue();
	auto *pTail = q.m_Tail.pNode;
	__atomic_store_n( &pTail->pNext, pTail, __ATOMIC_RELEASE );
	int64_t nAssertsBefore = PlinTest_AssertCount();
	PlinTest_CaptureLog( true );
	std::thread mender( [&] {
		while ( PlinTest_AssertCount() < nAssertsBefore + 2 )
			ThreadYield();
		__atomic_store_n( &pTail->pNext, q.End(), __ATOMIC_RELEASE );
	} );
	device.Submit( MakeList( 2 ) );
	mender.join();
	PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_GE( PlinTest_AssertCount(), nAssertsBefore + 2 );
	EXPECT_EQ( PlinTest_LastAssertText(), "CTSQueue corruption" );
	device.Thread()->ThreadLoop();
	EXPECT_EQ( device.Ran(), Ids( { 1, 2 } ) );
}

// A node counted down by more lists than it was made for stays at 0 with an assertion,
// instead of wrapping round and holding its waiting lists for ever.
TEST( RenderThread, CountingANodeBelowZeroIsRefused )
{
	CNullRenderDevice device( RENDER_QUEUE_INLINE );
	RenderCompletionNode_t *pNode = device.AllocateListNode( 1 );
	int64_t nAsserts = PlinTest_AssertCount();
	PlinTest_CaptureLog( true );
	for ( uint32_t id : { 1u, 2u } )
	{
		CCommandStream *pList = MakeList( id );
		pList->m_Completions.AddToTail( pNode );
		device.Submit( pList );
	}
	PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( PlinTest_AssertCount(), nAsserts + 1 );
	EXPECT_EQ( pNode->m_nCount, 0u );
	CCommandStream *pWaiting = MakeList( 3 );
	pWaiting->m_Dependencies.AddToTail( pNode );
	device.Submit( pWaiting );
	EXPECT_EQ( device.Ran(), Ids( { 1, 2, 3 } ) );
	device.Submit( MakeList( 4, true ) );   // gives the touched node back
}

// A presenting list that also completes a node other lists wait on: the present reports
// the waiting lists as it must, but the node goes back to the pool only once, after the
// list has counted it down, not at the present and again at the next one.
TEST( RenderThread, NodeCompletedByAPresentingListGoesBackOnce )
{
	PoolBalance_t before = PoolBalance();
	PlinTest_CaptureLog( true );
	{
		CNullRenderDevice device;
		RenderCompletionNode_t *pNode = device.AllocateListNode( 1 );
		CCommandStream *pWaiting = MakeList( 1 );
		pWaiting->m_Dependencies.AddToTail( pNode );
		CCommandStream *pPresenting = MakeList( 2, true );
		pPresenting->m_Completions.AddToTail( pNode );
		device.Submit( pWaiting, false, true );
		device.Submit( pPresenting, false, true );
		device.Submit( MakeList( 3, true ) );
		ASSERT_TRUE( device.WaitForRuns( 2 ) );
		device.StopRenderThread();
		EXPECT_EQ( device.Ran(), Ids( { 2, 3 } ) );
		EXPECT_EQ( pNode->m_nCount, 0u );
		// Given back once: two allocations answer two different nodes.
		RenderCompletionNode_t *pFirst = device.AllocateListNode( 1 );
		RenderCompletionNode_t *pSecond = device.AllocateListNode( 1 );
		EXPECT_EQ( pFirst, pNode );
		EXPECT_NE( pSecond, pFirst );
		device.FreeListNode( pFirst );
		device.FreeListNode( pSecond );
	}
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_NE( log.find( "Unsatisfied dependency at present time = death!" ), std::string::npos );
	EXPECT_EQ( PoolBalance(), before );
}
