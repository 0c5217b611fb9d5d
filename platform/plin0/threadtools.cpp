// Threads, locks and events.
#include "plin0/threadtools.h"
#include "threadtools_deadline.h"

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "plin0/memalloc.h"

ThreadId_t ThreadGetCurrentId()
{
	// Cached per thread, so the system call is made once in each thread; the fast mutex asks for
	// the id on every lock.
	static thread_local ThreadId_t s_Id = ThreadId_t( syscall( SYS_gettid ) );
	return s_Id;
}

void ThreadSleep( unsigned nMilliseconds )
{
	// 1500 ms splits into 1 s and 500000000 ns, keeping the nanoseconds below one second as
	// nanosleep requires.
	timespec ts{ time_t( nMilliseconds / 1000 ), long( nMilliseconds % 1000 ) * 1000000L };
	// A signal makes nanosleep write the remaining time back into ts, so the loop sleeps the rest
	// rather than starting over.
	while ( nanosleep( &ts, &ts ) == -1 && errno == EINTR )
	{
	}
}

void ThreadYield()
{
	sched_yield();
}

// ---- threads ----

namespace
{
// The record behind a ThreadHandle_t. The new thread reads it until it calls pfn, so the handle
// has to outlive that start; a join before the release guarantees this.
struct SimpleThread_t
{
	pthread_t thread;
	ThreadFunc_t pfn;
	void *pParam;
	// Linux limits thread names to 15 characters and a terminator and rejects longer ones, hence
	// the cut when the name is copied.
	char szName[16];
	// Zero until the thread has started, which the creating overload relies on while it waits.
	std::atomic<ThreadId_t> nId{ 0 };
};

void *SimpleThreadEntry( void *p )
{
	auto *t = static_cast<SimpleThread_t *>( p );
	if ( t->szName[0] )
		pthread_setname_np( pthread_self(), t->szName );
	t->nId.store( ThreadGetCurrentId(), std::memory_order_release );
	t->pfn( t->pParam );
	return nullptr;
}

} // namespace

ThreadHandle_t CreateSimpleThread( ThreadFunc_t pfn, void *pParam, unsigned nStackSize, const char *pszName )
{
	auto *t = new SimpleThread_t{};
	t->pfn = pfn;
	t->pParam = pParam;
	if ( pszName )
	{
		size_t i = 0;
		for ( ; pszName[i] && i < sizeof( t->szName ) - 1; ++i )
			t->szName[i] = pszName[i];
		t->szName[i] = 0;
	}
	pthread_attr_t attr;
	pthread_attr_init( &attr );
	// A size of 0 keeps the default stack. Smaller sizes than the minimum are raised, because
	// pthread_attr_setstacksize would reject them.
	if ( nStackSize )
		pthread_attr_setstacksize( &attr, nStackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : nStackSize );
	int rc = pthread_create( &t->thread, &attr, SimpleThreadEntry, t );
	pthread_attr_destroy( &attr );
	if ( rc != 0 )
	{
		// No thread was started, so the record still belongs to this function alone.
		delete t;
		return nullptr;
	}
	return t;
}

// Adds the thread id to the other overload, waiting for the new thread to publish it if pnThreadId
// is given. The unnamed parameter is ignored.
ThreadHandle_t CreateSimpleThread( ThreadFunc_t pfn, void *pParam, ThreadId_t *pnThreadId, unsigned nStackSize, unsigned, const char *pszName )
{
	ThreadHandle_t hThread = CreateSimpleThread( pfn, pParam, nStackSize, pszName );
	if ( hThread && pnThreadId )
	{
		// The id is published by the thread's first act, before it runs anything else.
		auto *t = static_cast<SimpleThread_t *>( hThread );
		ThreadId_t nId;
		while ( ( nId = t->nId.load( std::memory_order_acquire ) ) == 0 )
			ThreadYield();
		*pnThreadId = nId;
	}
	return hThread;
}

// False means a null handle, an error or a timeout. After a timeout the thread is still joinable
// and may be waited for again; after a success it must not be joined a second time.
bool ThreadJoin( ThreadHandle_t hThread, unsigned nMilliseconds )
{
	auto *t = static_cast<SimpleThread_t *>( hThread );
	if ( !t )
		return false;
	if ( nMilliseconds == TT_INFINITE )
		return pthread_join( t->thread, nullptr ) == 0;
	timespec ts = ThreadDeadlineAfter( CLOCK_REALTIME, nMilliseconds );
	return pthread_timedjoin_np( t->thread, nullptr, &ts ) == 0;
}

// Frees the record only; it neither joins nor detaches the thread.
void ReleaseThreadHandle( ThreadHandle_t hThread )
{
	delete static_cast<SimpleThread_t *>( hThread );
}

// ---- fast mutex: spin, then sleep on the futex behind atomic wait ----

void CThreadFastMutex::TakeOwnership( ThreadId_t nThreadId )
{
	// Called with m_nState already won, so the depth can be a plain integer guarded by the lock
	// itself.
	m_nOwnerId.store( nThreadId, std::memory_order_relaxed );
	m_nDepth = 1;
}

void CThreadFastMutex::Lock()
{
	ThreadId_t nThreadId = ThreadGetCurrentId();
	// A relaxed read is enough: only this thread ever stores its own id here, so a match cannot
	// come from another thread.
	if ( m_nOwnerId.load( std::memory_order_relaxed ) == nThreadId )
	{
		++m_nDepth;
		return;
	}
	for ( int nSpin = 0; nSpin < 1000; ++nSpin )
	{
		// Set anew on each pass, because a failed exchange overwrites it with the value found.
		uint32_t expected = 0;
		if ( m_nState.compare_exchange_weak( expected, 1, std::memory_order_acquire ) )
		{
			TakeOwnership( nThreadId );
			return;
		}
		ThreadPause();
	}
	// 2 marks a contended lock, so that Unlock knows to wake a sleeper.
	while ( m_nState.exchange( 2, std::memory_order_acquire ) != 0 )
		m_nState.wait( 2, std::memory_order_relaxed );
	// The state stays 2 even if nobody else sleeps. That costs at most one needless wake, whereas
	// storing 1 could leave a sleeper forgotten.
	TakeOwnership( nThreadId );
}

bool CThreadFastMutex::TryLock()
{
	ThreadId_t nThreadId = ThreadGetCurrentId();
	if ( m_nOwnerId.load( std::memory_order_relaxed ) == nThreadId )
	{
		++m_nDepth;
		return true;
	}
	// The strong form is used since there is one attempt; a spurious failure would report a free
	// lock as taken.
	uint32_t expected = 0;
	if ( !m_nState.compare_exchange_strong( expected, 1, std::memory_order_acquire ) )
		return false;
	TakeOwnership( nThreadId );
	return true;
}

void CThreadFastMutex::Unlock()
{
	// Only the owner may call this. After two locks the first unlock takes the depth from 2 to 1
	// and keeps the mutex; the second releases it.
	if ( --m_nDepth > 0 )
		return;
	// Cleared before the state is released; afterwards it could wipe out the id of the next owner.
	m_nOwnerId.store( 0, std::memory_order_relaxed );
	if ( m_nState.exchange( 0, std::memory_order_release ) == 2 )
		m_nState.notify_one();
}

// ---- recursive mutex ----

CThreadMutex::CThreadMutex()
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init( &attr );
	pthread_mutexattr_settype( &attr, PTHREAD_MUTEX_RECURSIVE );
	pthread_mutex_init( &m_Mutex, &attr );
	pthread_mutexattr_destroy( &attr );
}

CThreadMutex::~CThreadMutex() { pthread_mutex_destroy( &m_Mutex ); }
void CThreadMutex::Lock() { pthread_mutex_lock( &m_Mutex ); }
bool CThreadMutex::TryLock() { return pthread_mutex_trylock( &m_Mutex ) == 0; }
void CThreadMutex::Unlock() { pthread_mutex_unlock( &m_Mutex ); }

// ---- events ----

CThreadSyncObject::~CThreadSyncObject() = default;

CThreadEvent::CThreadEvent( bool bManualReset, bool bInitiallySet )
	: m_bManualReset( bManualReset ), m_bSet( bInitiallySet )
{
	pthread_mutex_init( &m_Mutex, nullptr );
	pthread_condattr_t attr;
	pthread_condattr_init( &attr );
	// Wait computes its deadlines on the monotonic clock, so the condition must measure by it too;
	// changes to the system time then do not matter.
	pthread_condattr_setclock( &attr, CLOCK_MONOTONIC );
	pthread_cond_init( &m_Cond, &attr );
	pthread_condattr_destroy( &attr );
}

CThreadEvent::~CThreadEvent()
{
	pthread_cond_destroy( &m_Cond );
	pthread_mutex_destroy( &m_Mutex );
}

// Sets are not counted: two in a row on an auto-reset event, with no wait between, let one waiter
// through.
void CThreadEvent::Set()
{
	pthread_mutex_lock( &m_Mutex );
	m_bSet = true;
	if ( m_bManualReset )
		pthread_cond_broadcast( &m_Cond );
	else
		pthread_cond_signal( &m_Cond );
	pthread_mutex_unlock( &m_Mutex );
}

void CThreadEvent::Reset()
{
	pthread_mutex_lock( &m_Mutex );
	m_bSet = false;
	pthread_mutex_unlock( &m_Mutex );
}

// On an auto-reset event a successful check consumes the signal, as a wait does.
bool CThreadEvent::Check()
{
	return Wait( 0 );
}

bool CThreadEvent::Wait( uint32_t nMilliseconds )
{
	pthread_mutex_lock( &m_Mutex );
	if ( !m_bSet && nMilliseconds != 0 )
	{
		if ( nMilliseconds == TT_INFINITE )
		{
			while ( !m_bSet )
				pthread_cond_wait( &m_Cond, &m_Mutex );
		}
		else
		{
			timespec ts = ThreadDeadlineAfter( CLOCK_MONOTONIC, nMilliseconds );
			// Loops because a wake may be spurious or another waiter may have taken the signal
			// first. The deadline is absolute, so repeated waits do not extend it.
			while ( !m_bSet )
				if ( pthread_cond_timedwait( &m_Cond, &m_Mutex, &ts ) == ETIMEDOUT )
					break;
		}
	}
	// The flag decides, not the wait's return code, so a set that arrives just as time runs out
	// still counts.
	bool bSignalled = m_bSet;
	if ( bSignalled && !m_bManualReset )
		m_bSet = false;
	pthread_mutex_unlock( &m_Mutex );
	return bSignalled;
}
