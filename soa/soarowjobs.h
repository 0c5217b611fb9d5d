// The driver side of the parallel attribute operations: rows cut into blocks, one
// job per block, run on the container's pool.
#pragma once

#include <algorithm>

#include "plin1/callqueue.h"
#include "soa/soacontainer.h"

// Rows below 32 give one job per row; 32 rows or more between 32 and 63 jobs, all of
// rows / 32 rows but the last. makeJob( first row, row count ) answers the functor.
template <class MAKE_JOB>
void SOA_QueueRowBlocks( CCallQueue &queue, int nRows, MAKE_JOB makeJob )
{
	int nBlock = nRows < 32 ? 1 : nRows / 32;
	for ( int nStart = 0; nStart < nRows; )
	{
		int nCount = std::min( nBlock, nRows - nStart );
		queue.QueueFunctor( makeJob( nStart, nCount ) );
		nStart += nCount;
	}
}

// Queues the blocks and returns when every job has run.
template <class MAKE_JOB>
void SOA_RunRowJobs( const CSOAContainer &c, const char *pszLabel, MAKE_JOB makeJob )
{
	CCallQueue queue;
	SOA_QueueRowBlocks( queue, c.m_nRows, makeJob );
	queue.RunQueuedInParallel( pszLabel, GetSOAThreadPool() );
}
