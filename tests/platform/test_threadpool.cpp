// Virtual memory, reader/writer locks, multi-wait events, semaphores and the thread pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>
#include <sys/mman.h>

#include "plin0/job.h"
#include "plin1/functor.h"
#include "plin0/memalloc.h"
#include "platform/testing/plin0_threading_testing.h"
#include "plin0/threadpool.h"
#include "plin0/threadtools.h"
#include "plin0/virtualmem.h"

namespace
{
// ---- virtual memory ----

TEST( PlatformVirtualMemory, ReserveCommitDecommitRelease )
{
	const size_t kSize = 16 * 4096;
	auto *p = static_cast<uint8_t *>( Plat_VirtualAlloc( nullptr, kSize, PLAT_VMEM_RESERVE, PLAT_VMEM_NOACCESS, 0 ) );
	ASSERT_NE( p, nullptr );
	ASSERT_EQ( Plat_VirtualAlloc( p, 2 * 4096, PLAT_VMEM_COMMIT, PLAT_VMEM_READWRITE, 0 ), p );
	memset( p, 0xAB, 2 * 4096 );
	EXPECT_EQ( p[2 * 4096 - 1], 0xAB );

	// Decommitted pages come back zero-filled: their contents were really dropped.
	EXPECT_TRUE( Plat_VirtualFree( p, 2 * 4096, PLAT_VMEM_DECOMMIT ) );
	ASSERT_EQ( Plat_VirtualAlloc( p, 4096, PLAT_VMEM_COMMIT, PLAT_VMEM_READWRITE, 0 ), p );
	EXPECT_EQ( p[0], 0 );
	EXPECT_EQ( p[4095], 0 );

	// Release takes the whole reservation; its size is known to the platform.
	EXPECT_TRUE( Plat_VirtualFree( p, 0, PLAT_VMEM_RELEASE ) );
	EXPECT_FALSE( Plat_VirtualFree( p, 0, PLAT_VMEM_RELEASE ) );

	// Also when the caller passes a smaller size: nothing of the range stays mapped.
	p = static_cast<uint8_t *>( Plat_VirtualAlloc( nullptr, kSize, PLAT_VMEM_RESERVE, PLAT_VMEM_NOACCESS, 0 ) );
	ASSERT_NE( p, nullptr );
	EXPECT_TRUE( Plat_VirtualFree( p, 4096, PLAT_VMEM_RELEASE ) );
	errno = 0;
	EXPECT_EQ( msync( p + kSize - 4096, 4096, MS_ASYNC ), -1 );
	EXPECT_EQ( errno, ENOMEM );
}

TEST( PlatformVirtualMemory, RefusesWhatItCannotDo )
{
	EXPECT_EQ( Plat_VirtualAlloc( nullptr, 0, PLAT_VMEM_RESERVE, 0, 0 ), nullptr );
	EXPECT_EQ( Plat_VirtualAlloc( nullptr, 4096, PLAT_VMEM_COMMIT, PLAT_VMEM_READWRITE, 0 ), nullptr );
	EXPECT_FALSE( Plat_VirtualFree( nullptr, 4096, PLAT_VMEM_DECOMMIT ) );

	PlinTest_FailVirtualAllocAfter( 0 );
	EXPECT_EQ( Plat_VirtualAlloc( nullptr, 4096, PLAT_VMEM_RESERVE, 0, 0 ), nullptr );
	PlinTest_FailVirtualAllocAfter( -1 );
}

using PlatformVirtualMemoryDeathTest = ::testing::Test;
TEST_F( PlatformVirtualMemoryDeathTest, UncommittedPagesCannotBeTouched )
{
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	auto *p = static_cast<volatile uint8_t *>( Plat_VirtualAlloc( nullptr, 8 * 4096, PLAT_VMEM_RESERVE, 0, 0 ) );
	ASSERT_NE( p, nullptr );
	ASSERT_NE( Plat_VirtualAlloc( const_cast<uint8_t *>( p ), 4096, PLAT_VMEM_COMMIT, PLAT_VMEM_READWRITE, 0 ), nullptr );
	p[100] = 1;
	EXPECT_DEATH( p[4096] = 1, "" );
	Plat_VirtualFree( const_cast<uint8_t *>( p ), 0, PLAT_VMEM_RELEASE );
}

// ---- locks ----

// Several threads take the lock for writing or reading at random; a writer must
// always be alone, readers may overlap.
template <class LOCK>
void HammerReaderWriterLock( LOCK &lock )
{
	std::atomic<int> nWriters{ 0 }, nReaders{ 0 }, nViolations{ 0 }, nMaxReaders{ 0 };
	int nShared = 0;   // written only under the write lock
	const int kThreads = 6, kIterations = 3000;
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < kIterations; ++i )
			{
				if ( ( i + t ) % 5 == 0 )
				{
					lock.LockForWrite();
					if ( nWriters.fetch_add( 1 ) != 0 || nReaders.load() != 0 )
						nViolations.fetch_add( 1 );
					++nShared;
					nWriters.fetch_sub( 1 );
					lock.UnlockWrite();
				}
				else
				{
					lock.LockForRead();
					int r = nReaders.fetch_add( 1 ) + 1;
					int m = nMaxReaders.load();
					while ( r > m && !nMaxReaders.compare_exchange_weak( m, r ) )
					{
					}
					if ( nWriters.load() != 0 )
						nViolations.fetch_add( 1 );
					volatile int seen = nShared;
					(void)seen;
					nReaders.fetch_sub( 1 );
					lock.UnlockRead();
				}
			}
		} );
	for ( auto &th : threads )
		th.join();
	EXPECT_EQ( nViolations.load(), 0 );
	int nExpectedWrites = 0;
	for ( int t = 0; t < kThreads; ++t )
		for ( int i = 0; i < kIterations; ++i )
			nExpectedWrites += ( i + t ) % 5 == 0;
	EXPECT_EQ( nShared, nExpectedWrites );
}

TEST( PlatformLocks, SpinReaderWriterLockExcludesWriters )
{
	CThreadSpinRWLock lock;
	HammerReaderWriterLock( lock );
	EXPECT_EQ( lock.ReaderCount(), 0 );
}

TEST( PlatformLocks, SleepingReaderWriterLockExcludesWriters )
{
	CThreadRWLock lock;
	HammerReaderWriterLock( lock );
}

TEST( PlatformLocks, FastReadLockExcludesWriters )
{
	CThreadRWLock_FastRead lock;
	HammerReaderWriterLock( lock );
}

TEST( PlatformLocks, SpinLockWriterReentersAndReadsItsOwnData )
{
	CThreadSpinRWLock lock;
	lock.LockForWrite();
	lock.LockForWrite();
	lock.LockForRead();   // the writer itself may read
	EXPECT_TRUE( lock.IsWriteLockedByMe() );
	lock.UnlockRead();
	lock.UnlockWrite();
	EXPECT_TRUE( lock.IsWriteLockedByMe() );

	std::atomic<bool> bOtherGotIt{ false };
	std::thread other( [&] {
		EXPECT_FALSE( lock.TryLockForWrite() );
		lock.LockForRead();
		bOtherGotIt = true;
		lock.UnlockRead();
	} );
	ThreadSleep( 20 );
	EXPECT_FALSE( bOtherGotIt.load() );   // still write-locked once
	lock.UnlockWrite();
	other.join();
	EXPECT_TRUE( bOtherGotIt.load() );
	EXPECT_TRUE( lock.TryLockForWrite() );
	lock.UnlockWrite();
}

// The holder of a fast mutex may take it again; others get it only after the
// holder's last Unlock.
TEST( PlatformLocks, FastMutexIsRecursiveForItsHolder )
{
	CThreadFastMutex mutex;
	auto OtherThreadGetsIt = [&] {
		bool bGot = false;
		std::thread other( [&] {
			bGot = mutex.TryLock();
			if ( bGot )
				mutex.Unlock();
		} );
		other.join();
		return bGot;
	};
	mutex.Lock();
	mutex.Lock();
	EXPECT_TRUE( mutex.TryLock() );
	mutex.Unlock();
	mutex.Unlock();
	EXPECT_FALSE( OtherThreadGetsIt() );
	mutex.Unlock();
	EXPECT_TRUE( OtherThreadGetsIt() );

	// Nested holds still exclude the other threads.
	int nShared = 0;
	std::vector<std::thread> threads;
	for ( int t = 0; t < 4; ++t )
		threads.emplace_back( [&] {
			for ( int i = 0; i < 5000; ++i )
			{
				AUTO_LOCK( mutex );
				AUTO_LOCK( mutex );
				++nShared;
			}
		} );
	for ( auto &th : threads )
		th.join();
	EXPECT_EQ( nShared, 20000 );
	EXPECT_TRUE( OtherThreadGetsIt() );
}

// ---- events and semaphores ----

TEST( PlatformEvents, MultiWaitAnyAllAndTimeout )
{
	CThreadMultiWaitEvent a( false ), b( true );
	CThreadMultiWaitEvent *both[] = { &a, &b };
	EXPECT_EQ( ThreadMultiWait( both, 2, false, 0 ), TW_TIMEOUT );
	EXPECT_EQ( ThreadMultiWait( both, 2, false, 5 ), TW_TIMEOUT );

	b.Set();
	EXPECT_EQ( ThreadMultiWait( both, 2, false, TT_INFINITE ), 1 );
	EXPECT_EQ( ThreadMultiWait( both, 2, false, 0 ), 1 );   // manual reset: still set
	EXPECT_EQ( ThreadMultiWait( both, 2, true, 0 ), TW_TIMEOUT );

	a.Set();
	EXPECT_EQ( ThreadMultiWait( both, 2, true, 0 ), 0 );
	EXPECT_FALSE( a.Check() );   // the auto-reset event was consumed by the wait
	EXPECT_TRUE( b.Check() );
	b.Reset();
	EXPECT_FALSE( b.Check() );

	// A set from another thread ends a wait without a time limit.
	std::thread setter( [&] {
		ThreadSleep( 10 );
		a.Set();
	} );
	EXPECT_EQ( ThreadMultiWait( both, 2, false, TT_INFINITE ), 0 );
	setter.join();
}

TEST( PlatformEvents, SemaphoreCountsAndRefusesOverflow )
{
	CThreadSemaphore sem( 1, 3 );
	EXPECT_TRUE( sem.Wait( 0 ) );
	EXPECT_FALSE( sem.Wait( 5 ) );
	int32_t nPrevious = -1;
	EXPECT_TRUE( sem.Release( 3, &nPrevious ) );
	EXPECT_EQ( nPrevious, 0 );
	EXPECT_FALSE( sem.Release( 1 ) );
	EXPECT_FALSE( sem.Release( 0 ) );
	for ( int i = 0; i < 3; ++i )
		EXPECT_TRUE( sem.Wait( 0 ) );
	EXPECT_FALSE( sem.Wait( 0 ) );

	std::atomic<int> nTaken{ 0 };
	std::vector<std::thread> waiters;
	for ( int i = 0; i < 4; ++i )
		waiters.emplace_back( [&] {
			if ( sem.Wait() )
				nTaken.fetch_add( 1 );
		} );
	for ( int i = 0; i < 4; ++i )
		while ( !sem.Release( 1 ) )
			ThreadYield();
	for ( auto &t : waiters )
		t.join();
	EXPECT_EQ( nTaken.load(), 4 );
}

// ---- thread pool ----

class CCountingJob : public CJob
{
public:
	explicit CCountingJob( std::atomic<int> *pRuns, std::atomic<int> *pDestroyed = nullptr,
		std::vector<int> *pOrder = nullptr, int nId = 0 )
		: m_pRuns( pRuns ), m_pDestroyed( pDestroyed ), m_pOrder( pOrder ), m_nId( nId ) {}
	~CCountingJob() override
	{
		if ( m_pDestroyed )
			m_pDestroyed->fetch_add( 1 );
	}
	void Execute() override
	{
		m_bRanOnPoolThread = m_pPool && m_pPool->IsPoolThread();
		if ( m_pOrder )
			m_pOrder->push_back( m_nId );   // single-worker pools only
		m_pRuns->fetch_add( 1 );
	}
	IThreadPool *m_pPool = nullptr;
	bool m_bRanOnPoolThread = false;

private:
	std::atomic<int> *m_pRuns;
	std::atomic<int> *m_pDestroyed;
	std::vector<int> *m_pOrder;
	int m_nId;
};

// Holds a single-worker pool busy until released.
class CGateJob : public CJob
{
public:
	void Execute() override
	{
		m_Entered.Set();
		m_Release.Wait();
	}
	CThreadEvent m_Entered{ true }, m_Release{ true };
};

// Bounded wait for something another thread finishes after a job's completion event
// (the worker drops its reference after setting the event).
template <class PRED>
bool WaitUntil( PRED pred )
{
	for ( int i = 0; i < 20000 && !pred(); ++i )
		ThreadSleep( 1 );
	return pred();
}

void WaitForJob( CJob *pJob )
{
	ASSERT_NE( pJob->GetCompletionEvent(), nullptr );
	EXPECT_TRUE( pJob->GetCompletionEvent()->Wait( 10000 ) );
}

TEST( PlatformThreadPool, RunsJobsOnItsWorkers )
{
	ASSERT_NE( g_pThreadPool, nullptr );
	EXPECT_GE( g_pThreadPool->NumThreads(), 1 );
	EXPECT_FALSE( g_pThreadPool->IsPoolThread() );

	std::atomic<int> nRuns{ 0 }, nDestroyed{ 0 };
	std::vector<CCountingJob *> jobs;
	for ( int i = 0; i < 50; ++i )
	{
		auto *pJob = new CCountingJob( &nRuns, &nDestroyed );
		pJob->m_pPool = g_pThreadPool;
		EXPECT_EQ( pJob->GetStatus(), JOBSTATUS_NEW );
		g_pThreadPool->AddJob( pJob, i % 2 ? JOBFLAG_PRIORITY : 0 );
		jobs.push_back( pJob );
	}
	for ( CCountingJob *pJob : jobs )
	{
		WaitForJob( pJob );
		EXPECT_EQ( pJob->GetStatus(), JOBSTATUS_DONE );
		EXPECT_TRUE( pJob->m_bRanOnPoolThread );
		pJob->Release();
	}
	EXPECT_EQ( nRuns.load(), 50 );
	// Whichever of the caller and the worker drops the last reference destroys the job.
	EXPECT_TRUE( WaitUntil( [&] { return nDestroyed.load() == 50; } ) );
}

TEST( PlatformThreadPool, PriorityJobsGoFirst )
{
	IThreadPool *pPool = PlinTest_CreateThreadPool( 1 );
	EXPECT_EQ( pPool->NumThreads(), 1 );
	auto *pGate = new CGateJob;
	pPool->AddJob( pGate );
	pGate->m_Entered.Wait();

	std::atomic<int> nRuns{ 0 };
	std::vector<int> order;
	std::vector<CJob *> jobs;
	for ( int i = 0; i < 6; ++i )
	{
		auto *pJob = new CCountingJob( &nRuns, nullptr, &order, i );
		if ( i >= 3 )
			pPool->AddJob( pJob, JOBFLAG_PRIORITY );
		else
			pPool->AddJob( pJob );
		jobs.push_back( pJob );
	}
	pGate->m_Release.Set();
	for ( CJob *pJob : jobs )
	{
		WaitForJob( pJob );
		pJob->Release();
	}
	EXPECT_EQ( order, ( std::vector<int>{ 3, 4, 5, 0, 1, 2 } ) );
	pGate->Release();
	PlinTest_DestroyThreadPool( pPool );
}

// The waiter's side of the contract: a job not yet started is aborted under its mutex,
// and the worker that takes it later skips it and drops its reference.
TEST( PlatformThreadPool, AbortedJobIsSkippedAndFreed )
{
	IThreadPool *pPool = PlinTest_CreateThreadPool( 1 );
	auto *pGate = new CGateJob;
	pPool->AddJob( pGate );
	pGate->m_Entered.Wait();

	std::atomic<int> nRuns{ 0 }, nDestroyed{ 0 };
	auto *pJob = new CCountingJob( &nRuns, &nDestroyed );
	pPool->AddJob( pJob );
	EXPECT_EQ( pJob->GetStatus(), JOBSTATUS_QUEUED );
	EXPECT_EQ( pJob->GetRefCount(), 2 );

	pJob->GetMutex().Lock();
	int32_t nStatus = pJob->GetStatus();
	if ( nStatus == JOBSTATUS_QUEUED || nStatus == JOBSTATUS_NEW )
	{
		pJob->SetStatus( pJob->Abort( true ) );
		pJob->OnAbort();
		pJob->GetCompletionEvent()->Set();
	}
	pJob->GetMutex().Unlock();
	EXPECT_EQ( pJob->GetStatus(), JOBSTATUS_ABORTED );
	EXPECT_TRUE( pJob->IsFinished() );
	pJob->Release();
	EXPECT_EQ( nDestroyed.load(), 0 );   // the queue still holds it

	pGate->m_Release.Set();
	pGate->GetCompletionEvent()->Wait();
	PlinTest_DestroyThreadPool( pPool );   // drains the queue
	EXPECT_EQ( nRuns.load(), 0 );
	EXPECT_EQ( nDestroyed.load(), 1 );
	pGate->Release();
}

// A finished job given to the pool again is waited for anew: its completion event is
// not still set from the first run.
TEST( PlatformThreadPool, RequeuedJobSignalsOnlyAfterItsNextRun )
{
	IThreadPool *pPool = PlinTest_CreateThreadPool( 1 );
	std::atomic<int> nRuns{ 0 };
	auto *pJob = new CCountingJob( &nRuns );
	pPool->AddJob( pJob );
	WaitForJob( pJob );
	EXPECT_EQ( nRuns.load(), 1 );
	CThreadMultiWaitEvent *pEvent = pJob->GetCompletionEvent();

	auto *pGate = new CGateJob;
	pPool->AddJob( pGate );
	pGate->m_Entered.Wait();
	pPool->AddJob( pJob );
	EXPECT_EQ( pJob->GetStatus(), JOBSTATUS_QUEUED );
	EXPECT_EQ( pJob->GetCompletionEvent(), pEvent );   // the same event serves again
	EXPECT_FALSE( pEvent->Check() );
	pGate->m_Release.Set();
	WaitForJob( pJob );
	EXPECT_EQ( nRuns.load(), 2 );
	EXPECT_EQ( pJob->GetStatus(), JOBSTATUS_DONE );
	PlinTest_DestroyThreadPool( pPool );
	pJob->Release();
	pGate->Release();
}

// A job that a worker is running holds its mutex: taking the mutex waits for the end.
TEST( PlatformThreadPool, RunningJobHoldsItsMutex )
{
	IThreadPool *pPool = PlinTest_CreateThreadPool( 1 );
	auto *pGate = new CGateJob;
	pPool->AddJob( pGate );
	pGate->m_Entered.Wait();
	EXPECT_EQ( pGate->GetStatus(), JOBSTATUS_RUNNING );
	EXPECT_FALSE( pGate->GetMutex().TryLock() );
	std::thread releaser( [&] {
		ThreadSleep( 10 );
		pGate->m_Release.Set();
	} );
	pGate->GetMutex().Lock();
	EXPECT_EQ( pGate->GetStatus(), JOBSTATUS_DONE );
	pGate->GetMutex().Unlock();
	releaser.join();
	pGate->Release();
	PlinTest_DestroyThreadPool( pPool );
}

struct FunctorTarget_t
{
	void Add( int n ) { m_nSum.fetch_add( n ); }
	std::atomic<int> m_nSum{ 0 };
};

TEST( PlatformThreadPool, AddFunctorHandsBackALabelledJob )
{
	FunctorTarget_t target;
	CFunctor *pFunctor = CreateFunctor( &target, &FunctorTarget_t::Add, 5 );
	CJob *pJob = nullptr;
	g_pThreadPool->AddFunctor( pFunctor, &pJob, "Adder", JOBFLAG_PRIORITY );
	ASSERT_NE( pJob, nullptr );
	EXPECT_STREQ( pJob->Describe(), "Adder" );
	WaitForJob( pJob );
	EXPECT_EQ( target.m_nSum.load(), 5 );
	EXPECT_TRUE( WaitUntil( [&] { return pJob->GetRefCount() == 1; } ) );
	pJob->Release();

	// Without a handle the pool keeps the only reference.
	g_pThreadPool->AddFunctor( CreateFunctor( &target, &FunctorTarget_t::Add, 7 ), nullptr, "Adder" );
	EXPECT_TRUE( WaitUntil( [&] { return target.m_nSum.load() == 12; } ) );
}

TEST( PlatformThreadPool, ServicePendingJobsRunsOnTheCaller )
{
	IThreadPool *pPool = PlinTest_CreateThreadPool( 1 );
	auto *pGate = new CGateJob;
	pPool->AddJob( pGate );
	pGate->m_Entered.Wait();
	std::atomic<int> nRuns{ 0 };
	auto *pJob = new CCountingJob( &nRuns );
	pJob->m_pPool = pPool;
	pPool->AddJob( pJob );
	EXPECT_EQ( pPool->ServicePendingJobs(), 1 );
	EXPECT_EQ( nRuns.load(), 1 );
	EXPECT_FALSE( pJob->m_bRanOnPoolThread );
	EXPECT_EQ( pJob->GetStatus(), JOBSTATUS_DONE );
	pJob->Release();
	pGate->m_Release.Set();
	PlinTest_DestroyThreadPool( pPool );
	pGate->Release();
}

} // namespace
