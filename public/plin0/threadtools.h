// Threads, locks and events of the platform library.
#pragma once

#include <atomic>
#include <pthread.h>
#include <type_traits>
#include "plin0/plin0_api.h"

typedef uint64_t ThreadId_t;
typedef void *ThreadHandle_t;
typedef unsigned ( *ThreadFunc_t )( void *pParam );

#define TT_INFINITE 0xffffffffu

PLIN0_API ThreadId_t ThreadGetCurrentId();
PLIN0_API void ThreadSleep( unsigned nMilliseconds );
PLIN0_API void ThreadYield();
inline void ThreadPause() { __builtin_ia32_pause(); }

// Starts a thread running pfn(pParam); nStackSize 0 takes the default. Answers null on failure.
PLIN0_API ThreadHandle_t CreateSimpleThread( ThreadFunc_t pfn, void *pParam, unsigned nStackSize = 0, const char *pszName = nullptr );
// The same, and *pnThreadId (when given) holds the new thread's ThreadGetCurrentId before
// this returns. nFlags is not read.
PLIN0_API ThreadHandle_t CreateSimpleThread( ThreadFunc_t pfn, void *pParam, ThreadId_t *pnThreadId, unsigned nStackSize, unsigned nFlags,
	const char *pszName );
// Waits for the thread; answers false when it has not ended within nMilliseconds.
PLIN0_API bool ThreadJoin( ThreadHandle_t hThread, unsigned nMilliseconds = TT_INFINITE );
PLIN0_API void ReleaseThreadHandle( ThreadHandle_t hThread );

inline int64_t ThreadInterlockedExchange64( volatile int64_t *p, int64_t v ) { return __atomic_exchange_n( p, v, __ATOMIC_SEQ_CST ); }
inline bool ThreadInterlockedAssignIf128( volatile void *pDest, const void *pNew, const void *pComperand )
{
	// 16-byte compare-and-swap; the destination must be 16-byte aligned.
	// (__sync builtins compile to an inline cmpxchg16b with -mcx16; the __atomic ones go through libatomic.)
	__int128 expected, desired;
	__builtin_memcpy( &expected, pComperand, 16 );
	__builtin_memcpy( &desired, pNew, 16 );
	return __sync_bool_compare_and_swap( static_cast<volatile __int128 *>( pDest ), expected, desired );
}

// A short-held lock that spins before it sleeps. It is recursive: the thread that
// holds it may take it again, and gives it up with its last Unlock.
class PLIN0_API CThreadFastMutex
{
public:
	void Lock();
	bool TryLock();
	void Unlock();

private:
	void TakeOwnership( ThreadId_t nThreadId );

	// Only the holder writes its own id here, so a thread that reads its own id holds the lock.
	std::atomic<ThreadId_t> m_nOwnerId{ 0 };   // 0: free
	int32_t m_nDepth = 0;                      // touched by the holder only
	std::atomic<uint32_t> m_nState{ 0 };       // 0 free, 1 held, 2 held with sleepers
};

// A recursive mutex.
class PLIN0_API CThreadMutex
{
public:
	CThreadMutex();
	~CThreadMutex();
	CThreadMutex( const CThreadMutex & ) = delete;
	CThreadMutex &operator=( const CThreadMutex & ) = delete;
	void Lock();
	bool TryLock();
	void Unlock();

private:
	pthread_mutex_t m_Mutex;
};

template <class MUTEX>
class CAutoLockT
{
public:
	explicit CAutoLockT( MUTEX &m ) : m_Mutex( m ) { m_Mutex.Lock(); }
	~CAutoLockT() { m_Mutex.Unlock(); }
	CAutoLockT( const CAutoLockT & ) = delete;
	CAutoLockT &operator=( const CAutoLockT & ) = delete;

private:
	MUTEX &m_Mutex;
};
#define KANVA_CONCAT_INNER( a, b ) a##b
#define KANVA_CONCAT( a, b ) KANVA_CONCAT_INNER( a, b )
#define AUTO_LOCK( m ) CAutoLockT<std::remove_reference_t<decltype( m )>> KANVA_CONCAT( _autoLock, __LINE__ )( m )

class PLIN0_API CThreadSyncObject
{
public:
	virtual ~CThreadSyncObject();
	// Waits at most nMilliseconds (TT_INFINITE: no limit); answers true when signalled.
	virtual bool Wait( uint32_t nMilliseconds = TT_INFINITE ) = 0;
};

// An event, manual-reset or auto-reset, created unset unless told otherwise.
class PLIN0_API CThreadEvent : public CThreadSyncObject
{
public:
	explicit CThreadEvent( bool bManualReset = false, bool bInitiallySet = false );
	~CThreadEvent() override;
	CThreadEvent( const CThreadEvent & ) = delete;
	CThreadEvent &operator=( const CThreadEvent & ) = delete;
	void Set();
	void Reset();
	bool Check();   // signalled right now (consumes an auto-reset signal)
	bool Wait( uint32_t nMilliseconds = TT_INFINITE ) override;

private:
	pthread_mutex_t m_Mutex;
	pthread_cond_t m_Cond;
	bool m_bManualReset;
	bool m_bSet;
};

// ---- Reader/writer locks, multi-wait events and semaphores ----

// A spinning reader/writer lock for short critical sections. Writers take precedence
// over new readers; the writer may re-enter, and may also read while it writes.
// State: {owner thread id (low 32 bits), reader count (high 32 bits)}, changed as one
// 64-bit word, plus the count of writers waiting or holding.
class PLIN0_API CThreadSpinRWLock
{
public:
	CThreadSpinRWLock() = default;
	CThreadSpinRWLock( const CThreadSpinRWLock & ) = delete;
	CThreadSpinRWLock &operator=( const CThreadSpinRWLock & ) = delete;

	void LockForRead()
	{
		uint64_t info = m_LockInfo.load( std::memory_order_relaxed );
		if ( uint32_t( info ) == 0 && m_nWriters.load( std::memory_order_relaxed ) == 0 &&
			m_LockInfo.compare_exchange_weak( info, info + kOneReader, std::memory_order_acquire, std::memory_order_relaxed ) )
			return;
		SpinLockForRead();
	}
	void UnlockRead() { m_LockInfo.fetch_sub( kOneReader, std::memory_order_release ); }

	void LockForWrite() { LockForWrite( ThreadGetCurrentId() ); }
	void LockForWrite( ThreadId_t threadId )
	{
		m_nWriters.fetch_add( 1, std::memory_order_relaxed );
		if ( !TryLockForWrite_Inline( uint32_t( threadId ) ) )
			SpinLockForWrite( threadId );
	}
	// Takes the write lock only when that needs no waiting.
	bool TryLockForWrite()
	{
		uint32_t nThreadId = uint32_t( ThreadGetCurrentId() );
		m_nWriters.fetch_add( 1, std::memory_order_relaxed );
		if ( TryLockForWrite_Inline( nThreadId ) )
			return true;
		m_nWriters.fetch_sub( 1, std::memory_order_relaxed );
		return false;
	}
	void UnlockWrite()
	{
		if ( --m_nWriteDepth == 0 )
			m_LockInfo.fetch_and( ~uint64_t( 0xFFFFFFFFu ), std::memory_order_release );
		m_nWriters.fetch_sub( 1, std::memory_order_release );
	}

	// The waiting part of LockForWrite (thread ids are kept in 32 bits).
	void SpinLockForWrite( ThreadId_t threadId );
	void SpinLockForRead();

	bool IsWriteLockedByMe() const { return uint32_t( m_LockInfo.load( std::memory_order_relaxed ) ) == uint32_t( ThreadGetCurrentId() ); }
	int ReaderCount() const { return int( m_LockInfo.load( std::memory_order_relaxed ) >> 32 ); }

private:
	static constexpr uint64_t kOneReader = uint64_t( 1 ) << 32;

	bool TryLockForWrite_Inline( uint32_t nThreadId )
	{
		uint64_t info = m_LockInfo.load( std::memory_order_acquire );
		if ( uint32_t( info ) == nThreadId )
		{
			++m_nWriteDepth;   // only the owner touches the depth
			return true;
		}
		if ( info != 0 )
			return false;
		if ( !m_LockInfo.compare_exchange_strong( info, nThreadId, std::memory_order_acquire, std::memory_order_relaxed ) )
			return false;
		m_nWriteDepth = 1;
		return true;
	}

	std::atomic<uint64_t> m_LockInfo{ 0 };
	std::atomic<int32_t> m_nWriters{ 0 };
	int32_t m_nWriteDepth = 0;
};

// A reader/writer lock that sleeps: a recursive mutex guarding the counters, an event
// that lets one waiting writer in and an event that lets waiting readers in.
// Writers take precedence over new readers. Not recursive for readers or writers.
class PLIN0_API CThreadRWLock
{
public:
	CThreadRWLock();
	CThreadRWLock( const CThreadRWLock & ) = delete;
	CThreadRWLock &operator=( const CThreadRWLock & ) = delete;

	void LockForRead();
	void UnlockRead();
	void LockForWrite();
	void UnlockWrite();

private:
	void WaitForRead();   // with the mutex held

	CThreadMutex m_Mutex;
	CThreadEvent m_CanWrite;   // auto-reset
	CThreadEvent m_CanRead;    // manual reset
	int m_nWriters = 0;        // holding or waiting
	int m_nActiveReaders = 0;
	int m_nPendingReaders = 0;
};

// A reader/writer lock whose read side costs one atomic operation when no writer is
// about; writers take precedence. Not recursive.
class PLIN0_API CThreadRWLock_FastRead
{
public:
	CThreadRWLock_FastRead();
	~CThreadRWLock_FastRead();
	CThreadRWLock_FastRead( const CThreadRWLock_FastRead & ) = delete;
	CThreadRWLock_FastRead &operator=( const CThreadRWLock_FastRead & ) = delete;

	void LockForRead();
	void UnlockRead();
	void LockForWrite();
	void UnlockWrite();

private:
	pthread_rwlock_t m_Lock;
};

// An event that can be waited on together with others (ThreadMultiWait).
class PLIN0_API CThreadMultiWaitEvent : public CThreadSyncObject
{
public:
	explicit CThreadMultiWaitEvent( bool bManualReset = false, bool bInitiallySet = false );
	~CThreadMultiWaitEvent() override;
	CThreadMultiWaitEvent( const CThreadMultiWaitEvent & ) = delete;
	CThreadMultiWaitEvent &operator=( const CThreadMultiWaitEvent & ) = delete;

	void Set();
	void Reset();
	bool Check();   // signalled right now (consumes an auto-reset signal)
	bool Wait( uint32_t nMilliseconds = TT_INFINITE ) override;

private:
	friend int ThreadMultiWait( CThreadMultiWaitEvent **, int, bool, uint32_t );
	bool m_bManualReset;
	bool m_bSet;
};

#define TW_TIMEOUT ( -1 )
// Waits until one of the events (bWaitAll false: answers its index) or all of them
// (bWaitAll true: answers 0) are set, at most nMilliseconds; TW_TIMEOUT when the time
// ran out. Auto-reset events that end the wait are reset by it.
PLIN0_API int ThreadMultiWait( CThreadMultiWaitEvent **ppEvents, int nEvents, bool bWaitAll, uint32_t nMilliseconds );

// A counting semaphore.
class PLIN0_API CThreadSemaphore : public CThreadSyncObject
{
public:
	CThreadSemaphore( int32_t nInitialCount, int32_t nMaxCount );
	~CThreadSemaphore() override;
	CThreadSemaphore( const CThreadSemaphore & ) = delete;
	CThreadSemaphore &operator=( const CThreadSemaphore & ) = delete;

	// Adds nCount; refused (false, nothing added) when that would pass the maximum.
	bool Release( int32_t nCount = 1, int32_t *pPreviousCount = nullptr );
	// Takes one unit, waiting at most nMilliseconds for it.
	bool Wait( uint32_t nMilliseconds = TT_INFINITE ) override;

private:
	pthread_mutex_t m_Mutex;
	pthread_cond_t m_Cond;
	int32_t m_nCount;
	int32_t m_nMaxCount;
};
