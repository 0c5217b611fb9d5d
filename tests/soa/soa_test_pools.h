// Thread pools for the threaded tests: a private pool that counts the jobs added to
// it, and the pool set-ups every threaded operation is compared under.
#pragma once

#include <atomic>
#include <string>

#include "functor.h"
#include "plin0_threading_testing.h"
#include "soacontainer.h"
#include "threadpool.h"

class CountingPool final : public IThreadPool
{
public:
	explicit CountingPool( int nThreads ) : m_pPool( PlinTest_CreateThreadPool( nThreads ) ) {}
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
	IThreadPool *m_pPool;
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
