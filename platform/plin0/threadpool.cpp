// The thread pool: a fixed set of worker threads serving two queues, priority jobs
// before plain ones. Workers start with the first job (or at once for test pools).
#include "plin0/threadpool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "plin0/job.h"
#include "plin0/memalloc.h"
#include "platform/testing/plin0_threading_testing.h"
#include "plin0/threadtools.h"

namespace
{
class CThreadPool;
thread_local CThreadPool *t_pWorkerOf = nullptr;

int DefaultThreadCount()
{
	unsigned n = std::thread::hardware_concurrency();
	// One core is left to the thread that hands out the work.
	return n > 2 ? int( n - 1 ) : 1;
}

class CThreadPool final : public IThreadPool
{
public:
	CThreadPool( int nThreads, bool bDrainOnStop ) : m_nThreads( nThreads < 1 ? 1 : nThreads ), m_bDrainOnStop( bDrainOnStop ) {}
	~CThreadPool() { Stop(); }

	int NumThreads() override { return m_nThreads; }
	bool IsPoolThread() override { return t_pWorkerOf == this; }

	void AddJob( CJob *pJob ) override { Queue( pJob, false ); }
	void AddJob( CJob *pJob, uint32_t nFlags ) override { Queue( pJob, ( nFlags & JOBFLAG_PRIORITY ) != 0 ); }

	void AddFunctor( CFunctor *pFunctor, CJob **ppJob, const char *pszLabel, uint32_t nFlags ) override
	{
		if ( ppJob )
			*ppJob = nullptr;
		if ( !pFunctor )
			return;
		CFunctorJob *pJob = new CFunctorJob( pFunctor, pszLabel );
		if ( ppJob )
		{
			pJob->AddRef();
			*ppJob = pJob;
		}
		AddJob( pJob, nFlags );
		pJob->Release();
	}

	int ServicePendingJobs() override
	{
		int nRun = 0;
		while ( CJob *pJob = TryTakeJob() )
		{
			ServiceJob( pJob );
			++nRun;
		}
		return nRun;
	}

	void Start()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		StartLocked();
	}

	void Stop()
	{
		{
			std::lock_guard<std::mutex> lock( m_Mutex );
			m_bStop = true;
		}
		m_Cond.notify_all();
		for ( ThreadHandle_t h : m_Threads )
		{
			ThreadJoin( h );
			ReleaseThreadHandle( h );
		}
		m_Threads.clear();
		// Jobs nobody will run any more are aborted, so waiters see them end, and the
		// pool's references are dropped (a parallel run leaves jobs behind whose work
		// the caller already did).
		while ( CJob *pJob = TryTakeJob() )
		{
			pJob->GetMutex().Lock();
			pJob->SetStatus( JOBSTATUS_ABORTED );
			if ( CThreadMultiWaitEvent *pEvent = pJob->GetCompletionEvent() )
				pEvent->Set();
			pJob->GetMutex().Unlock();
			pJob->Release();
		}
	}

private:
	void StartLocked()
	{
		if ( m_bStarted )
			return;
		m_bStarted = true;
		for ( int i = 0; i < m_nThreads; ++i )
		{
			ThreadHandle_t h = CreateSimpleThread( WorkerEntry, this, 0, "PoolWorker" );
			if ( h )
				m_Threads.push_back( h );
		}
	}

	void Queue( CJob *pJob, bool bPriority )
	{
		if ( !pJob )
			return;
		pJob->AddRef();   // the pool's reference, dropped by whoever services the job
		if ( CThreadMultiWaitEvent *pEvent = pJob->GetCompletionEvent() )
			pEvent->Reset();   // a job given again: its waiters wait for this run
		else
		{
			// Manual reset: any number of waiters see the job finish.
			void *pMem = g_pMemAlloc->Alloc( sizeof( CThreadMultiWaitEvent ) );
			if ( pMem )
				pJob->SetCompletionEvent( new ( pMem ) CThreadMultiWaitEvent( true, false ) );
		}
		pJob->SetStatus( JOBSTATUS_QUEUED );
		{
			std::lock_guard<std::mutex> lock( m_Mutex );
			StartLocked();
			( bPriority ? m_PriorityJobs : m_Jobs ).push_back( pJob );
		}
		m_Cond.notify_one();
	}

	CJob *TryTakeJob()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		return TakeLocked();
	}

	CJob *TakeLocked()
	{
		std::deque<CJob *> &q = m_PriorityJobs.empty() ? m_Jobs : m_PriorityJobs;
		if ( q.empty() )
			return nullptr;
		CJob *pJob = q.front();
		q.pop_front();
		return pJob;
	}

	static void ServiceJob( CJob *pJob )
	{
		pJob->GetMutex().Lock();
		// A waiter may have aborted the job between its queueing and now.
		int32_t nStatus = pJob->GetStatus();
		if ( nStatus == JOBSTATUS_QUEUED || nStatus == JOBSTATUS_NEW )
		{
			pJob->SetStatus( JOBSTATUS_RUNNING );
			pJob->Execute();
			pJob->SetStatus( JOBSTATUS_DONE );
		}
		if ( CThreadMultiWaitEvent *pEvent = pJob->GetCompletionEvent() )
			pEvent->Set();
		pJob->GetMutex().Unlock();
		pJob->Release();
	}

	static unsigned WorkerEntry( void *pParam )
	{
		auto *pPool = static_cast<CThreadPool *>( pParam );
		t_pWorkerOf = pPool;
		pPool->WorkerLoop();
		t_pWorkerOf = nullptr;
		return 0;
	}

	void WorkerLoop()
	{
		for ( ;; )
		{
			CJob *pJob;
			{
				std::unique_lock<std::mutex> lock( m_Mutex );
				m_Cond.wait( lock, [this] { return m_bStop || !m_PriorityJobs.empty() || !m_Jobs.empty(); } );
				if ( m_bStop && !m_bDrainOnStop )
					return;
				pJob = TakeLocked();
				if ( !pJob )
					return;   // stopping and drained
			}
			ServiceJob( pJob );
		}
	}

	const int m_nThreads;
	const bool m_bDrainOnStop;
	std::mutex m_Mutex;
	std::condition_variable m_Cond;
	std::deque<CJob *> m_PriorityJobs;
	std::deque<CJob *> m_Jobs;
	std::vector<ThreadHandle_t> m_Threads;
	bool m_bStarted = false;
	bool m_bStop = false;
};

// The process pool does not run what is still queued at exit: those jobs may belong
// to code that is already torn down.
CThreadPool s_ThreadPool( DefaultThreadCount(), false );
} // namespace

IThreadPool *g_pThreadPool = &s_ThreadPool;

IThreadPool *PlinTest_CreateThreadPool( int nThreads )
{
	auto *pPool = new CThreadPool( nThreads, true );
	pPool->Start();
	return pPool;
}

void PlinTest_DestroyThreadPool( IThreadPool *pPool )
{
	delete static_cast<CThreadPool *>( pPool );
}
