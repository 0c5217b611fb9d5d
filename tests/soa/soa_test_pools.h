// Thread pools for the threaded tests: a private pool that counts the jobs added to
// it, and the pool set-ups every threaded operation is compared under.
#pragma once

#include <xmmintrin.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <string>

#include "plin1/functor.h"
#include "platform/testing/plin0_threading_testing.h"
#include "soa/soacontainer.h"
#include "plin0/threadpool.h"

// The workers start from a thread in the default floating-point mode, as the pool's
// threads of a host that loads the library later would: new threads inherit the mode
// of the thread that starts them.
class CountingPool final : public IThreadPool
{
public:
	explicit CountingPool( int nThreads )
	{
		std::thread starter( [&] {
			_mm_setcsr( 0x1F80 );
			m_pPool = PlinTest_CreateThreadPool( nThreads );
		} );
		starter.join();
	}
	~CountingPool() { PlinTest_DestroyThreadPool( m_pPool ); }

	int NumThreads() override { return m_pPool->NumThreads(); }
	bool IsPoolThread() override { return m_pPool->IsPoolThread(); }
	void AddJob( CJob *pJob ) override
	{
		m_nAdded.fetch_add( 1 );
		m_pPool->AddJob( pJob );
	}
	void AddJob( CJob *pJob, uint32_t nFlags ) override
	{
		m_nAdded.fetch_add( 1 );
		m_pPool->AddJob( pJob, nFlags );
	}
	void AddFunctor( CFunctor *pFunctor, CJob **ppJob, const char *pszLabel, uint32_t nFlags ) override
	{
		m_nAdded.fetch_add( 1 );
		m_nLastFlags.store( nFlags );
		m_pLastLabel.store( pszLabel );
		m_pPool->AddFunctor( pFunctor, ppJob, pszLabel, nFlags );
	}
	int ServicePendingJobs() override { return m_pPool->ServicePendingJobs(); }

	int Added() const { return m_nAdded.load(); }
	std::string LastLabel() const { return m_pLastLabel.load() ? m_pLastLabel.load() : ""; }
	uint32_t LastFlags() const { return m_nLastFlags.load(); }

private:
	IThreadPool *m_pPool = nullptr;
	std::atomic<int> m_nAdded{ 0 };
	std::atomic<uint32_t> m_nLastFlags{ 0 };
	std::atomic<const char *> m_pLastLabel{ nullptr };
};

// The set-ups compared: no pool at all, a private pool of one and of four workers
// as the container's override, and the platform's own pool.
enum class PoolSetup
{
	None,
	OneWorker,
	FourWorkers,
	Global,
};

inline const char *PoolSetupName( PoolSetup s )
{
	switch ( s )
	{
	case PoolSetup::None: return "NoPool";
	case PoolSetup::OneWorker: return "OneWorker";
	case PoolSetup::FourWorkers: return "FourWorkers";
	default: return "GlobalPool";
	}
}

inline void PrintTo( PoolSetup s, std::ostream *os )
{
	*os << PoolSetupName( s );
}

class ScopedPoolSetup
{
public:
	explicit ScopedPoolSetup( PoolSetup s ) : m_pSavedGlobal( g_pThreadPool )
	{
		if ( s == PoolSetup::None )
			g_pThreadPool = nullptr;
		else if ( s == PoolSetup::OneWorker || s == PoolSetup::FourWorkers )
			m_pPool = new CountingPool( s == PoolSetup::OneWorker ? 1 : 4 );
		SetSOAThreadPool( m_pPool );
	}
	~ScopedPoolSetup()
	{
		SetSOAThreadPool( nullptr );
		g_pThreadPool = m_pSavedGlobal;
		delete m_pPool;
	}
	CountingPool *Pool() const { return m_pPool; }

private:
	IThreadPool *m_pSavedGlobal;
	CountingPool *m_pPool = nullptr;
};
