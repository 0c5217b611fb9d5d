// Reader/writer locks, multi-wait events and semaphores.
#include "plin0/threadtools.h"
#include "threadtools_deadline.h"

#include <cerrno>
#include <ctime>

namespace
{
timespec MonotonicDeadline( uint32_t nMilliseconds )
{
	return ThreadDeadlineAfter( CLOCK_MONOTONIC, nMilliseconds );
}

// Conditions made here go with deadlines from MonotonicDeadline; both must use the same clock or
// timed waits would end at the wrong moment.
void InitMonotonicCond( pthread_cond_t *pCond )
{
	pthread_condattr_t attr;
	pthread_condattr_init( &attr );
	pthread_condattr_setclock( &attr, CLOCK_MONOTONIC );
	pthread_cond_init( pCond, &attr );
	pthread_condattr_destroy( &attr );
}

// Spinning gives way to yielding and then to short sleeps, so that a lock held
// across a page fault or a preemption does not burn a core.
void BackOff( int &nSpins )
{
	// Calls 1 to 63 pause, 64 to 127 yield, 128 to 1023 sleep for 0 ms and later ones for 1 ms.
	// The caller owns the counter and starts it at 0 for each acquisition.
	++nSpins;
	if ( nSpins < 64 )
		ThreadPause();
	else if ( nSpins < 128 )
		ThreadYield();
	else
		ThreadSleep( nSpins < 1024 ? 0 : 1 );
}
} // namespace

// ---- spin reader/writer lock ----

void CThreadSpinRWLock::SpinLockForWrite( ThreadId_t threadId )
{
	int nSpins = 0;
	while ( !TryLockForWrite_Inline( uint32_t( threadId ) ) )
		BackOff( nSpins );
}

void CThreadSpinRWLock::SpinLockForRead()
{
	// Looked up only once an owner is seen, so an uncontended read lock never asks for the thread
	// id.
	uint32_t nThreadId = 0;
	int nSpins = 0;
	for ( ;; )
	{
		uint64_t info = m_LockInfo.load( std::memory_order_relaxed );
		// The low 32 bits of the lock word are the writer's thread id, with 0 for no writer.
		uint32_t nOwner = uint32_t( info );
		// A word without an owner is not enough: readers also hold back while m_nWriters is
		// non-zero.
		bool bMayRead = false;
		if ( nOwner == 0 )
			bMayRead = m_nWriters.load( std::memory_order_relaxed ) == 0;
		else
		{
			// The writer itself may read what it guards.
			if ( !nThreadId )
				nThreadId = uint32_t( ThreadGetCurrentId() );
			bMayRead = nOwner == nThreadId;
		}
		// The exchange succeeds only if the word is unchanged since the load, so a writer that
		// took the lock in between is not missed.
		if ( bMayRead &&
			m_LockInfo.compare_exchange_weak( info, info + kOneReader, std::memory_order_acquire, std::memory_order_relaxed ) )
			return;
		BackOff( nSpins );
	}
}

// ---- sleeping reader/writer lock ----

CThreadRWLock::CThreadRWLock() : m_CanWrite( false ), m_CanRead( true, true ) {}

// Entered and left with m_Mutex held. It must be dropped during the wait, since UnlockWrite needs
// it to set m_CanRead. Writers are checked again afterwards because a new one may arrive between
// that set and the relock.
void CThreadRWLock::WaitForRead()
{
	++m_nPendingReaders;
	do
	{
		m_Mutex.Unlock();
		m_CanRead.Wait();
		m_Mutex.Lock();
	} while ( m_nWriters );
	--m_nPendingReaders;
}

// Waiting writers count as well as the active one, so new readers queue behind both. A thread that
// already reads must therefore not lock for reading again while a writer may be waiting.
void CThreadRWLock::LockForRead()
{
	m_Mutex.Lock();
	if ( m_nWriters )
		WaitForRead();
	++m_nActiveReaders;
	m_Mutex.Unlock();
}

void CThreadRWLock::UnlockRead()
{
	m_Mutex.Lock();
	--m_nActiveReaders;
	// The last reader out passes the lock to one waiting writer; with no writer there is nobody to
	// signal.
	if ( m_nActiveReaders == 0 && m_nWriters != 0 )
		m_CanWrite.Set();
	m_Mutex.Unlock();
}

void CThreadRWLock::LockForWrite()
{
	m_Mutex.Lock();
	// Worked out before this writer is counted, or it would see itself and wait for a signal that
	// never comes.
	bool bWait = ( m_nWriters != 0 || m_nActiveReaders != 0 );
	// Counts the writer holding the lock and those waiting. With two readers active, the first
	// writer makes this 1 and waits until the second reader leaves.
	++m_nWriters;
	m_CanRead.Reset();
	m_Mutex.Unlock();
	// Every writer that has to wait gets exactly one signal: from the last reader
	// leaving, or from the writer before it.
	if ( bWait )
		m_CanWrite.Wait();
}

void CThreadRWLock::UnlockWrite()
{
	m_Mutex.Lock();
	--m_nWriters;
	// Waiting writers go before waiting readers: from 3 writers down to 2, the next writer is
	// signalled, and readers are let in only at 0.
	if ( m_nWriters == 0 )
		m_CanRead.Set();
	else
		m_CanWrite.Set();
	m_Mutex.Unlock();
}

// ---- fast-read reader/writer lock ----

CThreadRWLock_FastRead::CThreadRWLock_FastRead()
{
	pthread_rwlockattr_t attr;
	pthread_rwlockattr_init( &attr );
	// The default kind favours readers and can starve writers. With this one a waiting writer
	// holds off new readers, so a thread must not nest read locks.
	pthread_rwlockattr_setkind_np( &attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP );
	pthread_rwlock_init( &m_Lock, &attr );
	pthread_rwlockattr_destroy( &attr );
}

CThreadRWLock_FastRead::~CThreadRWLock_FastRead() { pthread_rwlock_destroy( &m_Lock ); }
void CThreadRWLock_FastRead::LockForRead() { pthread_rwlock_rdlock( &m_Lock ); }
void CThreadRWLock_FastRead::UnlockRead() { pthread_rwlock_unlock( &m_Lock ); }
void CThreadRWLock_FastRead::LockForWrite() { pthread_rwlock_wrlock( &m_Lock ); }
void CThreadRWLock_FastRead::UnlockWrite() { pthread_rwlock_unlock( &m_Lock ); }

// ---- multi-wait events ----
// One mutex and condition serve every multi-wait event: a waiter may watch any set of
// them, and a set wakes all waiters, each of which rechecks its own events.

namespace
{
struct MultiWaitShared_t
{
	pthread_mutex_t mutex;
	pthread_cond_t cond;
	MultiWaitShared_t()
	{
		pthread_mutex_init( &mutex, nullptr );
		InitMonotonicCond( &cond );
	}
};

MultiWaitShared_t &MultiWaitShared()
{
	// Never destroyed: events in static objects may be set during shutdown.
	static auto *s_pShared = new MultiWaitShared_t;
	return *s_pShared;
}
} // namespace

CThreadMultiWaitEvent::CThreadMultiWaitEvent( bool bManualReset, bool bInitiallySet )
	: m_bManualReset( bManualReset ), m_bSet( bInitiallySet )
{
	// Creates the shared mutex and condition before the event can first be set or waited on.
	MultiWaitShared();
}

CThreadMultiWaitEvent::~CThreadMultiWaitEvent() = default;

void CThreadMultiWaitEvent::Set()
{
	MultiWaitShared_t &s = MultiWaitShared();
	pthread_mutex_lock( &s.mutex );
	m_bSet = true;
	// A broadcast is needed because the waiters may watch different events; a single signal could
	// wake one that has no interest in this event.
	pthread_cond_broadcast( &s.cond );
	pthread_mutex_unlock( &s.mutex );
}

void CThreadMultiWaitEvent::Reset()
{
	MultiWaitShared_t &s = MultiWaitShared();
	pthread_mutex_lock( &s.mutex );
	m_bSet = false;
	pthread_mutex_unlock( &s.mutex );
}

// Like a wait, this clears an auto-reset event when it finds it set.
bool CThreadMultiWaitEvent::Check()
{
	return Wait( 0 );
}

bool CThreadMultiWaitEvent::Wait( uint32_t nMilliseconds )
{
	CThreadMultiWaitEvent *pThis = this;
	// With a single event, index 0 is the only success.
	return ThreadMultiWait( &pThis, 1, false, nMilliseconds ) == 0;
}

// Returns the index of the event that ended the wait, 0 when waiting for all, or TW_TIMEOUT. An
// empty list times out at once, even with an infinite wait.
int ThreadMultiWait( CThreadMultiWaitEvent **ppEvents, int nEvents, bool bWaitAll, uint32_t nMilliseconds )
{
	if ( !ppEvents || nEvents <= 0 )
		return TW_TIMEOUT;
	MultiWaitShared_t &s = MultiWaitShared();
	timespec deadline{};
	// Fixed once before the loop, so wakes caused by other events do not lengthen the wait.
	if ( nMilliseconds != TT_INFINITE && nMilliseconds != 0 )
		deadline = MonotonicDeadline( nMilliseconds );

	pthread_mutex_lock( &s.mutex );
	int nResult = TW_TIMEOUT;
	for ( ;; )
	{
		if ( bWaitAll )
		{
			// Nothing is cleared until all events are seen set in one look under the shared mutex.
			// A waiter that finds only some set leaves them for others to take.
			bool bAll = true;
			for ( int i = 0; i < nEvents && bAll; ++i )
				bAll = ppEvents[i]->m_bSet;
			if ( bAll )
			{
				for ( int i = 0; i < nEvents; ++i )
					if ( !ppEvents[i]->m_bManualReset )
						ppEvents[i]->m_bSet = false;
				nResult = 0;
				break;
			}
		}
		else
		{
			// The lowest index wins and only that event is consumed: with events 1 and 2 set, the
			// result is 1 and event 2 stays set.
			for ( int i = 0; i < nEvents; ++i )
			{
				if ( ppEvents[i]->m_bSet )
				{
					if ( !ppEvents[i]->m_bManualReset )
						ppEvents[i]->m_bSet = false;
					nResult = i;
					break;
				}
			}
			if ( nResult != TW_TIMEOUT )
				break;
		}
		// Reached after the events were looked at, so a zero timeout still polls them once.
		if ( nMilliseconds == 0 )
			break;
		if ( nMilliseconds == TT_INFINITE )
			pthread_cond_wait( &s.cond, &s.mutex );
		else if ( pthread_cond_timedwait( &s.cond, &s.mutex, &deadline ) == ETIMEDOUT )
			nMilliseconds = 0;   // one last look, then give up
	}
	pthread_mutex_unlock( &s.mutex );
	return nResult;
}

// ---- semaphores ----

CThreadSemaphore::CThreadSemaphore( int32_t nInitialCount, int32_t nMaxCount )
	: m_nCount( nInitialCount < 0 ? 0 : nInitialCount ), m_nMaxCount( nMaxCount < 1 ? 1 : nMaxCount )
{
	// Out-of-range arguments are clamped: a count of 5 with a maximum of 3 starts at 3, a negative
	// count at 0, and a maximum below 1 becomes 1.
	if ( m_nCount > m_nMaxCount )
		m_nCount = m_nMaxCount;
	pthread_mutex_init( &m_Mutex, nullptr );
	InitMonotonicCond( &m_Cond );
}

CThreadSemaphore::~CThreadSemaphore()
{
	pthread_cond_destroy( &m_Cond );
	pthread_mutex_destroy( &m_Mutex );
}

// All or nothing: a release that would pass the maximum adds no units and returns false. The
// previous count is written in both cases.
bool CThreadSemaphore::Release( int32_t nCount, int32_t *pPreviousCount )
{
	pthread_mutex_lock( &m_Mutex );
	if ( pPreviousCount )
		*pPreviousCount = m_nCount;
	// Compares with the room left, so no sum can overflow. At count 3 of 5, releasing 2 succeeds
	// and releasing 3 is refused.
	bool bOk = nCount > 0 && nCount <= m_nMaxCount - m_nCount;
	if ( bOk )
	{
		m_nCount += nCount;
		// Each waiter takes one unit, so one unit needs one wake, while several may satisfy
		// several waiters.
		if ( nCount == 1 )
			pthread_cond_signal( &m_Cond );
		else
			pthread_cond_broadcast( &m_Cond );
	}
	pthread_mutex_unlock( &m_Mutex );
	return bOk;
}

// Takes one unit; a timeout of 0 takes it only if it is there already.
bool CThreadSemaphore::Wait( uint32_t nMilliseconds )
{
	pthread_mutex_lock( &m_Mutex );
	if ( m_nCount == 0 && nMilliseconds != 0 )
	{
		if ( nMilliseconds == TT_INFINITE )
		{
			while ( m_nCount == 0 )
				pthread_cond_wait( &m_Cond, &m_Mutex );
		}
		else
		{
			timespec deadline = MonotonicDeadline( nMilliseconds );
			// Another thread may take the unit before a woken waiter gets the mutex, so the count
			// is tested again after each wake.
			while ( m_nCount == 0 )
				if ( pthread_cond_timedwait( &m_Cond, &m_Mutex, &deadline ) == ETIMEDOUT )
					break;
		}
	}
	// Judged by the count alone, so a unit released right at the deadline is still taken.
	bool bTaken = m_nCount > 0;
	if ( bTaken )
		--m_nCount;
	pthread_mutex_unlock( &m_Mutex );
	return bTaken;
}
