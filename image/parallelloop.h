// Parallel loops over a range of items (rows or slices of a bitmap): the range is cut into
// blocks of equal size, every worker claims the next block through one shared atomic index
// and calls the item function with (argument, first item, count) for it. The calling thread
// works too, and the run returns only when every block is done and no pool job still runs
// (jobs not yet started when the caller is done are cancelled).
//
// Each item of a block must write only its own part of the output, so that blocks never
// overlap; what has to combine the results of several blocks belongs in the finish callback,
// which runs on the calling thread after all blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "plin0/threadpool.h"
#include "plin1/parallelprocessor.h"

// Member functions of OBJECT over ARGUMENT.
template <class OBJECT, class ARGUMENT>
class CLoopMemberFuncJobItemProcessor
{
public:
	typedef void ( OBJECT::*ItemFunc_t )( ARGUMENT *pArgument, int nFirst, int nCount ) const;
	typedef void ( OBJECT::*CallbackFunc_t )( ARGUMENT *pArgument ) const;

	void Init( const OBJECT *pObject, ItemFunc_t pfnItems, ARGUMENT *pArgument, CallbackFunc_t pfnStart = nullptr,
		CallbackFunc_t pfnFinish = nullptr )
	{
		m_pObject = pObject;
		m_pfnItems = pfnItems;
		m_pArgument = pArgument;
		m_pfnStart = pfnStart;
		m_pfnFinish = pfnFinish;
	}
	void Start()
	{
		if ( m_pfnStart )
			( m_pObject->*m_pfnStart )( m_pArgument );
	}
	void Items( int nFirst, int nCount ) { ( m_pObject->*m_pfnItems )( m_pArgument, nFirst, nCount ); }
	void Finish()
	{
		if ( m_pfnFinish )
			( m_pObject->*m_pfnFinish )( m_pArgument );
	}

private:
	const OBJECT *m_pObject = nullptr;
	ItemFunc_t m_pfnItems = nullptr;
	ARGUMENT *m_pArgument = nullptr;
	CallbackFunc_t m_pfnStart = nullptr;
	CallbackFunc_t m_pfnFinish = nullptr;
};

// Plain functions over ARGUMENT.
template <class ARGUMENT>
class CLoopFuncJobItemProcessor
{
public:
	typedef void ( *ItemFunc_t )( ARGUMENT *pArgument, int nFirst, int nCount );
	typedef void ( *CallbackFunc_t )( ARGUMENT *pArgument );

	void Init( ItemFunc_t pfnItems, ARGUMENT *pArgument, CallbackFunc_t pfnStart = nullptr, CallbackFunc_t pfnFinish = nullptr )
	{
		m_pfnItems = pfnItems;
		m_pArgument = pArgument;
		m_pfnStart = pfnStart;
		m_pfnFinish = pfnFinish;
	}
	void Start()
	{
		if ( m_pfnStart )
			m_pfnStart( m_pArgument );
	}
	void Items( int nFirst, int nCount ) { m_pfnItems( m_pArgument, nFirst, nCount ); }
	void Finish()
	{
		if ( m_pfnFinish )
			m_pfnFinish( m_pArgument );
	}

private:
	ItemFunc_t m_pfnItems = nullptr;
	ARGUMENT *m_pArgument = nullptr;
	CallbackFunc_t m_pfnStart = nullptr;
	CallbackFunc_t m_pfnFinish = nullptr;
};

template <class ITEM_PROCESSOR>
class CParallelLoopProcessor
{
public:
	explicit CParallelLoopProcessor( const char *pszLabel ) : m_pszLabel( pszLabel ) { m_nNext.store( 0, std::memory_order_relaxed ); }

	// nItems items cut into nBlocks blocks (at least 1) of ceil(nItems / nBlocks) items.
	void Run( int nItems, int nBlocks, IThreadPool *pPool )
	{
		m_nEnd = std::max( nItems, 0 );
		m_nNext.store( 0, std::memory_order_relaxed );
		const int64_t nB = std::max( nBlocks, 1 );
		m_nBlockSize = int32_t( std::max<int64_t>( ( m_nEnd + nB - 1 ) / nB, 1 ) );
		CParallelProcessorAbstract<CParallelLoopProcessor> run( this, ParallelProcessor_ResolvePool( pPool ) );
		run.Run();
	}

	ITEM_PROCESSOR m_ItemProcessor;

	int BlockSize() const { return m_nBlockSize; }
	int WorkerJobsUsed() const { return m_nWorkerJobs; }

	// ---- the run's side (CParallelProcessorAbstract) ----
	const char *Label() const { return m_pszLabel; }
	void Begin() { m_ItemProcessor.Start(); }
	void End() { m_ItemProcessor.Finish(); }
	int NumJobs( int nWorkers )
	{
		const int64_t nBlocks = ( int64_t( m_nEnd ) - m_nNext.load() + m_nBlockSize - 1 ) / m_nBlockSize;
		int64_t n = std::min<int64_t>( nWorkers, nBlocks - 1 );
		n = std::min<int64_t>( n, int64_t( m_nMaxBlocks ) - 1 );
		m_nWorkerJobs = int( std::max<int64_t>( n, 0 ) );
		return m_nWorkerJobs;
	}
	void ExecuteItems( int /*nWorker*/ )
	{
		for ( ;; )
		{
			const int nFirst = m_nNext.fetch_add( m_nBlockSize );
			if ( nFirst >= m_nEnd )
				break;
			m_ItemProcessor.Items( nFirst, std::min( m_nBlockSize, m_nEnd - nFirst ) );
		}
	}

private:
	const char *m_pszLabel;
	std::atomic<int32_t> m_nNext;
	int32_t m_nEnd = 0;
	int32_t m_nBlockSize = 1;
	int32_t m_nMaxBlocks = 0x7FFFFFFF;
	int32_t m_nWorkerJobs = 0;
};
