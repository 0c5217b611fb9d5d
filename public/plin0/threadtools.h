// Threads, locks and events of the platform library.
#pragma once

#include <atomic>
#include <pthread.h>
#include <type_traits>
#include "plin0_api.h"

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

// A short-held, non-recursive lock that spins before it sleeps.
class PLIN0_API CThreadFastMutex
{
public:
	void Lock();
	bool TryLock();
	void Unlock();

private:
	std::atomic<uint32_t> m_nState{ 0 };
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
