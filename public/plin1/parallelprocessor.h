// Runs work on the thread pool and the calling thread together, and returns only when
// all of it is done.
//
// CParallelProcessor walks an array of items: every worker claims a batch of items
// through one shared atomic index, and near the end batches shrink so that the
// workers finish together. CFunctorParallelController runs a body that fetches its own
// work on as many workers. Both queue their jobs on the given pool (null: the
// platform's pool; a subsystem with a pool of its own passes it); the calling thread
// works too, and afterwards either waits for each job or cancels it if no worker has
// taken it yet.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

#include "plin1/functor.h"
#include "plin0/job.h"
#include "plin0/threadpool.h"
#include "plin1/utlvector.h"

// The pool a run uses: the one given, else the platform's pool.
inline IThreadPool *ParallelProcessor_ResolvePool( IThreadPool *pPool )
{
	return pPool ? pPool : g_pThreadPool;
}

// Pool jobs run in the floating-point mode (flush-to-zero, denormals-are-zero,
// rounding) of the thread that started the run, so that threaded and serial runs give
// the same bits; the worker's own mode is restored after the job.
uint32_t ParallelProcessor_CaptureFPControl();
class CParallelFPModeScope
{
public:
	explicit CParallelFPModeScope( uint32_t nControl );
	~CParallelFPModeScope();
	CParallelFPModeScope( const CParallelFPModeScope & ) = delete;
	CParallelFPModeScope &operator=( const CParallelFPModeScope & ) = delete;

private:
	uint32_t m_nSaved;
};

// Waits for (or cancels, if not yet started) each job, then releases the handles.
void ParallelProcessor_WaitForOrCancelJobs( CJob **ppJobs, int nJobs );

// Workers the run may use besides the calling thread.
inline int ParallelProcessor_WorkerCount( IThreadPool *pPool )
{
	if ( !pPool )
		return 0;
	int n = pPool->NumThreads() - ( pPool->IsPoolThread() ? 1 : 0 );
	return n < 0 ? 0 : n;
}

// The shared part of a run: queues the processor's jobs on the pool, works on the
// calling thread, waits. PROCESSOR supplies NumJobs( workers ), Begin(), End(),
// ExecuteItems( worker index ) and Label().
template <class PROCESSOR>
class CParallelProcessorAbstract
{
public:
	CParallelProcessorAbstract( PROCESSOR *pProcessor, IThreadPool *pPool )
		: m_pThreadPool( pPool ), m_nWorkers( ParallelProcessor_WorkerCount( pPool ) ), m_pProcessor( pProcessor )
	{
		m_nJobsQueued.store( 0, std::memory_order_relaxed );
		m_nActive.store( 0, std::memory_order_relaxed );
	}

	void Run()
	{
		m_nFPControl = ParallelProcessor_CaptureFPControl();
		CUtlVectorFixedGrowable<CJob *, 32> jobs;
		int nJobs = m_pProcessor->NumJobs( m_nWorkers );
		if ( m_nWorkers > 0 )
			jobs.SetCount( m_nWorkers );
		m_pProcessor->Begin();
		if ( nJobs > 0 )
		{
			m_nJobsQueued.fetch_add( nJobs );
			for ( int i = 1; i <= nJobs; ++i )
			{
				CFunctor *pFunctor = CreateFunctor( this, &CParallelProcessorAbstract::ExecuteWorker, i );
				m_pThreadPool->AddFunctor( pFunctor, &jobs[i - 1], m_pProcessor->Label(), JOBFLAG_PRIORITY );
			}
		}
		Execute( 0 );
		int nWait = std::min( m_nJobsQueued.load(), m_nWorkers );
		ParallelProcessor_WaitForOrCancelJobs( jobs.Base(), nWait );
		m_pProcessor->End();
	}

	// The entry of every pool job; worker 0 is the calling thread.
	void ExecuteWorker( int nWorker )
	{
		CParallelFPModeScope fpMode( m_nFPControl );
		Execute( nWorker );
	}
	void Execute( int nWorker )
	{
		m_nActive.fetch_add( 1 );
		m_pProcessor->ExecuteItems( nWorker );
		m_nActive.fetch_sub( 1 );
	}

	IThreadPool *m_pThreadPool;
	int32_t m_nWorkers;
	std::atomic<int32_t> m_nJobsQueued;
	std::atomic<int32_t> m_nActive;
	PROCESSOR *m_pProcessor;
	uint32_t m_nFPControl = 0;
};

// ---- item processors: what is done with each item, and before and after the run ----

template <class ITEM_TYPE>
class CFuncJobItemProcessor
{
public:
	typedef void ( *ItemFunc_t )( ITEM_TYPE *pItem );
	typedef void ( *BeginEndFunc_t )();

	void Init( ItemFunc_t pfnProcess, BeginEndFunc_t pfnBegin = nullptr, BeginEndFunc_t pfnEnd = nullptr )
	{
		m_pfnProcess = pfnProcess;
		m_pfnBegin = pfnBegin;
		m_pfnEnd = pfnEnd;
	}
	void Begin()
	{
		if ( m_pfnBegin )
			m_pfnBegin();
	}
	void Process( ITEM_TYPE *pItem ) { m_pfnProcess( pItem ); }
	void End()
	{
		if ( m_pfnEnd )
			m_pfnEnd();
	}

	ItemFunc_t m_pfnProcess = nullptr;
	BeginEndFunc_t m_pfnBegin = nullptr;
	BeginEndFunc_t m_pfnEnd = nullptr;
};

template <class ITEM_TYPE, class OBJECT_TYPE, class FUNCTION_CLASS = OBJECT_TYPE>
class CMemberFuncJobItemProcessor
{
public:
	typedef void ( FUNCTION_CLASS::*ItemFunc_t )( ITEM_TYPE *pItem );
	typedef void ( FUNCTION_CLASS::*BeginEndFunc_t )();

	void Init( OBJECT_TYPE *pObject, ItemFunc_t pfnProcess, BeginEndFunc_t pfnBegin = nullptr, BeginEndFunc_t pfnEnd = nullptr )
	{
		m_pObject = pObject;
		m_pfnProcess = pfnProcess;
		m_pfnBegin = pfnBegin;
		m_pfnEnd = pfnEnd;
	}
	void Begin()
	{
		if ( m_pfnBegin )
			( m_pObject->*m_pfnBegin )();
	}
	void Process( ITEM_TYPE *pItem ) { ( m_pObject->*m_pfnProcess )( pItem ); }
	void End()
	{
		if ( m_pfnEnd )
			( m_pObject->*m_pfnEnd )();
	}

	OBJECT_TYPE *m_pObject = nullptr;
	ItemFunc_t m_pfnProcess = nullptr;
	BeginEndFunc_t m_pfnBegin = nullptr;
	BeginEndFunc_t m_pfnEnd = nullptr;
};

// ---- the item-array runner ----

template <class ITEM_TYPE, class ITEM_PROCESSOR_TYPE, int ID = 1>
class CParallelProcessor
{
public:
	CParallelProcessor( const char *pszLabel = "CParallelProcessor" ) : m_pszLabel( pszLabel )
	{
		m_nNext.store( 0, std::memory_order_relaxed );
		m_nInside.store( 0, std::memory_order_relaxed );
	}

	// Runs the per-item call once for every item. nBatchSize -1 chooses about 16
	// batches per thread.
	void Run( ITEM_TYPE *pItems, int nItems, int nBatchSize = -1, int nMaxWorkers = INT_MAX, IThreadPool *pPool = nullptr )
	{
		m_pItems = pItems;
		m_nEnd = nItems < 0 ? 0 : nItems;
		m_nNext.store( 0, std::memory_order_relaxed );
		m_nBatchSize = nBatchSize;
		m_nMaxWorkers = nMaxWorkers;
		m_bShrinkBatches = false;
		CParallelProcessorAbstract<CParallelProcessor> run( this, ParallelProcessor_ResolvePool( pPool ) );
		run.Run();
	}

	ITEM_PROCESSOR_TYPE m_ItemProcessor;

	// ---- the run's side (CParallelProcessorAbstract) ----
	const char *Label() const { return m_pszLabel; }
	void Begin() { m_ItemProcessor.Begin(); }
	void End() { m_ItemProcessor.End(); }

	// Also settles the batch size, which depends on the workers.
	int NumJobs( int nWorkers )
	{
		int64_t nItems = m_nEnd;
		int64_t nBatch = m_nBatchSize > 0 ? m_nBatchSize : 1;
		int64_t nWanted = std::min<int64_t>( ( nItems + nBatch - 1 ) / nBatch, m_nMaxWorkers ) - 1;
		int nJobs = int( std::min<int64_t>( nWorkers, nWanted ) );
		if ( nJobs < 1 )
			nJobs = 0;

		if ( nWorkers == 0 )
		{
			m_nBatchSize = int32_t( std::max<int64_t>( nItems, 1 ) );
		}
		else if ( m_nBatchSize <= 0 )
		{
			int64_t nPerBatch = ( nItems + 16 * ( nWorkers + 1 ) - 1 ) / ( 16 * ( nWorkers + 1 ) );
			if ( nPerBatch <= 1 )
				m_nBatchSize = 1;
			else
			{
				m_nBatchSize = int32_t( nPerBatch );
				m_bShrinkBatches = true;
			}
		}
		return nJobs;
	}

	// The worker loop of the pool jobs and the calling thread alike. Positions are
	// indices: the claims may run past the end, and no position is ever formed
	// before the first item.
	void ExecuteItems( int /*nWorker*/ )
	{
		if ( m_nNext.load() >= m_nEnd )
			return;
		m_nInside.fetch_add( 1 );
		int64_t nBatch = m_nBatchSize;
		for ( ;; )
		{
			int64_t nFirst;
			if ( m_bShrinkBatches && nBatch > 1 )
			{
				int64_t nNext = m_nNext.load();
				if ( nNext >= m_nEnd )
					break;
				int64_t nInside = std::max<int32_t>( m_nInside.load(), 1 );
				if ( nNext + nBatch * nInside >= m_nEnd )
					nBatch = ( m_nEnd - nNext + nInside - 1 ) / nInside;
				nFirst = m_nNext.fetch_add( nBatch );
			}
			else
			{
				nFirst = m_nNext.fetch_add( nBatch );
				if ( nFirst >= m_nEnd )
					break;
			}
			int64_t nLast = std::min( nFirst + nBatch, m_nEnd );
			for ( int64_t i = nFirst; i < nLast; ++i )
				m_ItemProcessor.Process( m_pItems + i );
		}
		m_nInside.fetch_sub( 1 );
	}

	int BatchSize() const { return m_nBatchSize; }
	bool ShrinksBatches() const { return m_bShrinkBatches; }

private:
	ITEM_TYPE *m_pItems = nullptr;
	std::atomic<int64_t> m_nNext;
	int64_t m_nEnd = 0;
	int32_t m_nBatchSize = -1;
	std::atomic<int32_t> m_nInside;
	const char *m_pszLabel;
	int32_t m_nMaxWorkers = INT_MAX;
	bool m_bShrinkBatches = false;
};

// ---- a body that fetches its own work ----

// BODY is called as body() on every worker and on the calling thread.
template <class BODY>
class CFunctorParallelController
{
public:
	CFunctorParallelController( BODY &body, int nMaxWorkers, const char *pszLabel )
		: m_nMaxWorkers( nMaxWorkers ), m_pszLabel( pszLabel ), m_pBody( &body ) {}

	void Run( IThreadPool *pPool = nullptr )
	{
		CParallelProcessorAbstract<CFunctorParallelController> run( this, ParallelProcessor_ResolvePool( pPool ) );
		run.Run();
	}

	const char *Label() const { return m_pszLabel; }
	void Begin() {}
	void End() {}
	int NumJobs( int nWorkers ) { return std::max( 0, std::min( nWorkers, m_nMaxWorkers - 1 ) ); }
	void ExecuteItems( int /*nWorker*/ ) { ( *m_pBody )(); }

	int32_t m_nMaxWorkers;
	const char *m_pszLabel;

private:
	BODY *m_pBody;
};
