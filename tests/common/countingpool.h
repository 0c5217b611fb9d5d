// A private thread pool for threaded tests that counts the jobs added to it and
// remembers the label and flags of the last functor job.
#pragma once

#include <xmmintrin.h>

#include <atomic>
#include <string>
#include <thread>

#include "plin0/threadpool.h"
#include "platform/testing/plin0_threading_testing.h"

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
