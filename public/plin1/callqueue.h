// A queue of functors to call later: pushed from any thread, run on the calling
// thread or drained in parallel on the thread pool. Each queued functor holds one
// reference, which is released after its call; a null element is a run's end marker.
#pragma once

#include <cstddef>

#include "plin0/dbg.h"
#include "plin1/functor.h"
#include "plin1/parallelprocessor.h"
#include "plin1/tsqueue.h"

template <class QUEUE_TYPE = CTSQueue<CFunctor *, false>>
class CCallQueueT
{
public:
	CCallQueueT() : m_bRunImmediately( false ) {}
	~CCallQueueT() { ReleaseAllQueued(); }
	CCallQueueT( const CCallQueueT & ) = delete;
	CCallQueueT &operator=( const CCallQueueT & ) = delete;

	// Takes over the caller's reference.
	void QueueFunctor( CFunctor *pFunctor )
	{
		AssertMsg( pFunctor, "CCallQueueT::QueueFunctor: null functor\n" );
		if ( !pFunctor )
			return;
		if ( m_bRunImmediately )
		{
			( *pFunctor )();
			pFunctor->Release();
			return;
		}
		m_Queue.PushItem( pFunctor );
	}

	// Runs what was queued before this call, in queue order, on the calling thread.
	void RunAllQueued() { Drain( true ); }
	// As RunAllQueued, but the functors are only released.
	void ReleaseAllQueued() { Drain( false ); }
	void RunIfNotEmpty( int * )
	{
		if ( m_Queue.Count() != 0 )
			RunAllQueued();
	}

	// Drains the queue on the pool (null: the platform's pool) and the calling thread;
	// returns when every queued functor has run.
	void RunQueuedInParallel( const char *pszLabel, IThreadPool *pPool = nullptr )
	{
		pPool = ParallelProcessor_ResolvePool( pPool );
		int nCount = m_Queue.Count();
		if ( !pPool )
		{
			if ( nCount != 0 )
				RunAllQueued();
			return;
		}
		int nThreads = pPool->NumThreads() + 1;
		int nItems = std::min( std::max( nCount, 1 ), nThreads );
		if ( nItems <= 1 )
		{
			if ( nCount != 0 )
				RunAllQueued();
			return;
		}
		// Each item drains the queue; the count of items is what matters, not their values.
		CUtlVectorFixedGrowable<int, 64> items;
		items.SetCount( nItems );
		for ( int i = 0; i < nItems; ++i )
			items[i] = i;
		typedef CMemberFuncJobItemProcessor<int, CCallQueueT, CCallQueueT> Processor_t;
		CParallelProcessor<int, Processor_t, 1> processor( pszLabel );
		processor.m_ItemProcessor.Init( this, &CCallQueueT::RunIfNotEmpty );
		processor.Run( items.Base(), nItems, -1, INT_MAX, pPool );
	}

	int Count() const { return m_Queue.Count(); }

	QUEUE_TYPE m_Queue;
	bool m_bRunImmediately;

private:
	void Drain( bool bCall )
	{
		m_Queue.PushItem( nullptr );
		CFunctor *pFunctor;
		while ( m_Queue.PopItem( &pFunctor ) && pFunctor )
		{
			if ( bCall )
				( *pFunctor )();
			pFunctor->Release();
		}
	}
};

typedef CCallQueueT<> CCallQueue;
