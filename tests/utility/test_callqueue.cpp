// The call queue and the parallel runner: who runs what, how often, how the work is
// cut into jobs and batches, the queue's immediate mode and release, the floating-
// point mode of pool jobs, and the queue's corruption report.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "plin1/callqueue.h"
#include "plin1/parallelprocessor.h"
#include "platform/testing/plin0_testing.h"
#include "tests/common/countingpool.h"
#include "plin1/tsqueue.h"

namespace
{

// Records the calls made through member functors.
class Recorder
{
public:
	void Record( int i )
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		m_Calls.push_back( i );
		m_Threads.push_back( std::this_thread::get_id() );
	}
	std::vector<int> Calls()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		return m_Calls;
	}
	bool AllOnThisThread()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		return std::all_of( m_Threads.begin(), m_Threads.end(), []( std::thread::id id ) { return id == std::this_thread::get_id(); } );
	}

private:
	std::mutex m_Mutex;
	std::vector<int> m_Calls;
	std::vector<std::thread::id> m_Threads;
};

// Counts its calls and its destruction.
class CountedFunctor final : public CFunctorBase
{
public:
	CountedFunctor( std::atomic<int> *pCalls, std::atomic<int> *pDeaths ) : m_pCalls( pCalls ), m_pDeaths( pDeaths ) {}
	~CountedFunctor() override { m_pDeaths->fetch_add( 1 ); }
	void operator()() override { m_pCalls->fetch_add( 1 ); }

private:
	std::atomic<int> *m_pCalls;
	std::atomic<int> *m_pDeaths;
};

std::vector<int> Iota( int n )
{
	std::vector<int> v( n );
	for ( int i = 0; i < n; ++i )
		v[i] = i;
	return v;
}

} // namespace

TEST( CallQueue, WithoutAPoolEverythingRunsHereInOrder )
{
	IThreadPool *pSaved = g_pThreadPool;
	g_pThreadPool = nullptr;
	Recorder r;
	{
		CCallQueue q;
		for ( int i = 0; i < 50; ++i )
			q.QueueFunctor( CreateFunctor( &r, &Recorder::Record, i ) );
		q.RunQueuedInParallel( "test", nullptr );
		EXPECT_EQ( q.Count(), 0 );
	}
	g_pThreadPool = pSaved;
	EXPECT_EQ( r.Calls(), Iota( 50 ) );
	EXPECT_TRUE( r.AllOnThisThread() );
}

TEST( CallQueue, OneOrNoFunctorNeedsNoJob )
{
	CountingPool pool( 4 );
	Recorder r;
	CCallQueue q;
	q.RunQueuedInParallel( "test", &pool );
	q.QueueFunctor( CreateFunctor( &r, &Recorder::Record, 7 ) );
	q.RunQueuedInParallel( "test", &pool );
	EXPECT_EQ( pool.Added(), 0 );
	EXPECT_EQ( r.Calls(), std::vector<int>{ 7 } );
	EXPECT_TRUE( r.AllOnThisThread() );
}

TEST( CallQueue, JobsPerPoolSizeAndEveryFunctorOnce )
{
	struct Case_t
	{
		int threads, functors, jobs;
	};
	for ( const Case_t &t : { Case_t{ 7, 100, 7 }, Case_t{ 3, 2, 1 }, Case_t{ 1, 1000, 1 }, Case_t{ 4, 3, 2 } } )
	{
		CountingPool pool( t.threads );
		Recorder r;
		CCallQueue q;
		for ( int i = 0; i < t.functors; ++i )
			q.QueueFunctor( CreateFunctor( &r, &Recorder::Record, i ) );
		q.RunQueuedInParallel( "CallQueueTest", &pool );
		EXPECT_EQ( pool.Added(), t.jobs ) << t.threads << " threads, " << t.functors << " functors";
		EXPECT_EQ( pool.LastLabel(), "CallQueueTest" );
		EXPECT_EQ( pool.LastFlags(), 8u );
		std::vector<int> calls = r.Calls();
		std::sort( calls.begin(), calls.end() );
		EXPECT_EQ( calls, Iota( t.functors ) ) << t.threads << " threads, " << t.functors << " functors";
		EXPECT_EQ( q.Count(), 0 );
	}
}

TEST( CallQueue, ImmediateModeAndReleaseWithoutCalling )
{
	std::atomic<int> nCalls{ 0 }, nDeaths{ 0 };
	{
		CCallQueue q;
		q.m_bRunImmediately = true;
		q.QueueFunctor( new CountedFunctor( &nCalls, &nDeaths ) );
		EXPECT_EQ( nCalls.load(), 1 );
		EXPECT_EQ( nDeaths.load(), 1 );
		EXPECT_EQ( q.Count(), 0 );

		q.m_bRunImmediately = false;
		for ( int i = 0; i < 5; ++i )
			q.QueueFunctor( new CountedFunctor( &nCalls, &nDeaths ) );
		EXPECT_EQ( q.Count(), 5 );
		q.ReleaseAllQueued();
		EXPECT_EQ( nCalls.load(), 1 );
		EXPECT_EQ( nDeaths.load(), 6 );

		q.RunAllQueued();   // empty: pushes and pops its own marker
		EXPECT_EQ( q.Count(), 0 );
		for ( int i = 0; i < 3; ++i )
			q.QueueFunctor( new CountedFunctor( &nCalls, &nDeaths ) );
	}
	// The queue's end releases what it still holds, uncalled.
	EXPECT_EQ( nCalls.load(), 1 );
	EXPECT_EQ( nDeaths.load(), 9 );
}

TEST( CallQueue, RunStopsAtItsOwnMarker )
{
	Recorder r;
	CCallQueue q;
	struct Requeue
	{
		CCallQueue *pQueue;
		Recorder *pRecorder;
		void Call( int i ) { pQueue->QueueFunctor( CreateFunctor( pRecorder, &Recorder::Record, i ) ); }
	} requeue{ &q, &r };
	// A functor queued by a running functor lands behind the marker: it waits for the next run.
	q.QueueFunctor( CreateFunctor( &requeue, &Requeue::Call, 1 ) );
	q.RunAllQueued();
	EXPECT_TRUE( r.Calls().empty() );
	EXPECT_EQ( q.Count(), 1 );
	q.RunAllQueued();
	EXPECT_EQ( r.Calls(), std::vector<int>{ 1 } );
}

// ---- the item runner ----

namespace
{
std::atomic<int> g_ItemHits[1000];
void HitItem( int *pItem )
{
	g_ItemHits[*pItem].fetch_add( 1 );
}
} // namespace

TEST( ParallelProcessor, BatchSizingAndEveryItemOnce )
{
	struct Case_t
	{
		int threads, items, batch;
		bool shrink;
		int jobs;
	};
	for ( const Case_t &t : { Case_t{ 3, 1000, 16, true, 3 }, Case_t{ 3, 40, 1, false, 3 }, Case_t{ 3, 2, 1, false, 1 },
			  Case_t{ 8, 999, 7, true, 8 }, Case_t{ 2, 0, 1, false, 0 } } )
	{
		CountingPool pool( t.threads );
		for ( std::atomic<int> &h : g_ItemHits )
			h.store( 0 );
		std::vector<int> items = Iota( t.items );
		CParallelProcessor<int, CFuncJobItemProcessor<int>> processor( "ItemTest" );
		processor.m_ItemProcessor.Init( &HitItem );
		processor.Run( items.data(), t.items, -1, INT_MAX, &pool );
		EXPECT_EQ( processor.BatchSize(), t.batch ) << t.threads << " threads, " << t.items << " items";
		EXPECT_EQ( processor.ShrinksBatches(), t.shrink ) << t.threads << " threads, " << t.items << " items";
		EXPECT_EQ( pool.Added(), t.jobs ) << t.threads << " threads, " << t.items << " items";
		for ( int i = 0; i < 1000; ++i )
			ASSERT_EQ( g_ItemHits[i].load(), i < t.items ? 1 : 0 ) << "item " << i;
	}

	// No pool: one batch of everything on the calling thread.
	for ( std::atomic<int> &h : g_ItemHits )
		h.store( 0 );
	IThreadPool *pSaved = g_pThreadPool;
	g_pThreadPool = nullptr;
	std::vector<int> items = Iota( 500 );
	CParallelProcessor<int, CFuncJobItemProcessor<int>> processor;
	processor.m_ItemProcessor.Init( &HitItem );
	processor.Run( items.data(), 500 );
	g_pThreadPool = pSaved;
	EXPECT_EQ( processor.BatchSize(), 500 );
	for ( int i = 0; i < 500; ++i )
		ASSERT_EQ( g_ItemHits[i].load(), 1 );
}

TEST( ParallelProcessor, MemberProcessorWithBeginAndEnd )
{
	struct Work
	{
		void Begin() { m_bBegun = true; }
		void Item( int *p ) { m_nSum.fetch_add( *p ); }
		void End() { m_bEnded = m_bBegun; }
		bool m_bBegun = false, m_bEnded = false;
		std::atomic<int> m_nSum{ 0 };
	} w;
	CountingPool pool( 3 );
	std::vector<int> items = Iota( 301 );
	CParallelProcessor<int, CMemberFuncJobItemProcessor<int, Work>> processor( "MemberTest" );
	processor.m_ItemProcessor.Init( &w, &Work::Item, &Work::Begin, &Work::End );
	processor.Run( items.data(), 301, 5, 2, &pool );
	// A batch size given is kept; at most two workers: one job beside the caller.
	EXPECT_EQ( processor.BatchSize(), 5 );
	EXPECT_EQ( pool.Added(), 1 );
	EXPECT_EQ( w.m_nSum.load(), 300 * 301 / 2 );
	EXPECT_TRUE( w.m_bEnded );
}

TEST( ParallelProcessor, ControllerRunsItsBodyOnBoundedWorkers )
{
	CountingPool pool( 4 );
	std::atomic<int> nNext{ 0 }, nDone{ 0 }, nBodies{ 0 };
	auto body = [&] {
		nBodies.fetch_add( 1 );
		while ( nNext.fetch_add( 1 ) < 200 )
			nDone.fetch_add( 1 );
	};
	CFunctorParallelController<decltype( body )> controller( body, 3, "PARALLEL_PROCESS test" );
	controller.Run( &pool );
	EXPECT_EQ( pool.Added(), 2 );
	EXPECT_EQ( nDone.load(), 200 );
	EXPECT_GE( nBodies.load(), 1 );
	EXPECT_LE( nBodies.load(), 3 );
}

// Pool jobs compute in the caller's floating-point mode; the worker gets its own back.
TEST( ParallelProcessor, PoolJobsTakeTheCallersFloatingPointMode )
{
	CountingPool pool( 2 );
	struct Probe
	{
		void Item( int *p ) { m_nCsr[*p] = _mm_getcsr() & 0xFFC0; }
		void Plain( int ) { m_nWorkerCsr = _mm_getcsr() & 0xFFC0; }
		uint32_t m_nCsr[256] = {};
		uint32_t m_nWorkerCsr = 0;
	} probe;
	auto workerCsr = [&] {
		CJob *pJob = nullptr;
		pool.AddFunctor( CreateFunctor( &probe, &Probe::Plain, 0 ), &pJob, "probe", 0 );
		while ( !pJob->IsFinished() )
			ThreadYield();
		pJob->Release();
		return probe.m_nWorkerCsr;
	};
	uint32_t nWorkerBefore = workerCsr();

	uint32_t nSaved = _mm_getcsr();
	// Flush-to-zero, denormals-are-zero and rounding toward zero: none is a default.
	uint32_t nMode = ( nSaved & ~0xFFC0u ) | 0x1F80u | 0x8000u | 0x0040u | 0x6000u;
	_mm_setcsr( nMode );
	std::vector<int> items = Iota( 256 );
	CParallelProcessor<int, CMemberFuncJobItemProcessor<int, Probe>> processor( "FPTest" );
	processor.m_ItemProcessor.Init( &probe, &Probe::Item );
	processor.Run( items.data(), 256, 1, INT_MAX, &pool );
	_mm_setcsr( nSaved );

	for ( int i = 0; i < 256; ++i )
		ASSERT_EQ( probe.m_nCsr[i], nMode & 0xFFC0 ) << "item " << i;
	EXPECT_EQ( workerCsr(), nWorkerBefore );
}

// A tail left one node behind (a push that linked its node but has not moved the
// tail yet): the next push moves the tail on and appends after the true last node.
TEST( CallQueue, PushHelpsALaggingTail )
{
	typedef CTSQueue<int, false> Queue_t;
	Queue_t q;
	q.PushItem( 1 );
	Queue_t::Node_t *pLast = q.m_Tail.pNode;
	Queue_t::Node_t *pDummy = q.m_Head.pNode;
	ASSERT_EQ( pDummy->pNext, pLast );
	q.m_Tail.pNode = pDummy;
	uint64_t nSequence = q.m_Tail.nSequence;

	q.PushItem( 2 );
	EXPECT_EQ( pLast->pNext, q.m_Tail.pNode );
	EXPECT_EQ( q.m_Tail.pNode->pNext, q.End() );
	EXPECT_EQ( q.m_Tail.nSequence, nSequence + 2 );   // helped on once, then moved to the new node
	EXPECT_EQ( q.Count(), 2 );
	int a = 0, b = 0, c = 0;
	EXPECT_TRUE( q.PopItem( &a ) );
	EXPECT_TRUE( q.PopItem( &b ) );
	EXPECT_FALSE( q.PopItem( &c ) );
	EXPECT_EQ( a, 1 );
	EXPECT_EQ( b, 2 );
}

// ---- the queue's corruption report ----

// A tail whose link never reaches the end makes every push fail; from the ten-
// millionth failure on each further one is reported, and the push keeps trying
// until the queue is whole again.
TEST( CallQueue, EndlessPushFailuresAreReportedAndRetried )
{
	typedef CTSQueue<CFunctor *, false> Queue_t;
	Queue_t q;
	q.PushItem( nullptr );
	Queue_t::Node_t *pTail = q.m_Tail.pNode;
	auto *pLoop = new Queue_t::Node_t;
	pLoop->elem = nullptr;
	pLoop->pNext = pLoop;
	__atomic_store_n( &pTail->pNext, pLoop, __ATOMIC_RELEASE );

	PlinTest_CaptureLog( true, true );
	int64_t nStart = PlinTest_AssertCount();
	std::thread repair( [&] {
		while ( PlinTest_AssertCount() < nStart + 3 )
			ThreadYield();
		__atomic_store_n( &pLoop->pNext, q.End(), __ATOMIC_RELEASE );
	} );
	q.PushItem( nullptr );
	repair.join();
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );

	EXPECT_GE( PlinTest_AssertCount() - nStart, 3 );
	EXPECT_EQ( PlinTest_LastAssertText(), "CTSQueue corruption" );
	EXPECT_NE( log.find( "CTSQueue corruption" ), std::string::npos );
	// Both pushes and the looped node are there: three elements.
	EXPECT_EQ( q.Count(), 2 );
	CFunctor *p;
	int nPopped = 0;
	while ( q.PopItem( &p ) )
		++nPopped;
	EXPECT_EQ( nPopped, 3 );
}
