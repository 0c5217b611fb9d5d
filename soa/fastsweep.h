// The machinery the container's fast-sweep solvers share. A box of the grid is cut
// into blocks; every (block, sweep direction) pair is a task, and a task runs only
// once the tasks it reads from, and the tasks that read the cells it is about to
// change, are done. So however the tasks are spread over workers, every cell sees
// the values a plain sweep of the whole box, direction after direction, would show
// it: the result is the same bits for every worker count.
//
// A solver supplies its equation controls: ExecuteBlock( task ), called once per task
// and visiting the task's cells in sweep order, and GetBlockSize( bThick, size ). The
// threading controls choose where the workers run: CZamraThreadingControls queues
// g_nFastSweepWorkerCount worker jobs on the container's pool, CInlineThreadingControls
// runs one worker on the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plin0/threadtools.h"
#include "plin1/callqueue.h"
#include "plin1/tsqueue.h"
#include "soa/fastsweeptables.h"
#include "soa/soacontainer.h"

// Worker jobs a pool solve queues; below 2 the solve runs on the calling thread. The
// threaded eikonal solve sets it, the heat-transfer solve reads it. Atomic because
// solves on different threads may set and read it at once.
extern std::atomic<int32_t> g_nFastSweepWorkerCount;

// Both bases in one class: the state holds its controls as one object.
template <class THREADING, class EQUATION>
struct JoinedClasses_t : public THREADING, public EQUATION
{
	JoinedClasses_t() = default;
	explicit JoinedClasses_t( const EQUATION &equation ) : EQUATION( equation ) {}
	typedef THREADING Threading_t;
	typedef EQUATION Equation_t;
};

// Up to eight blocks of one direction and edge flag: the unit of work that crosses
// between workers.
struct FastSweepWorkBatch_t
{
	uint8_t m_nCount;
	uint8_t m_nDirection;
	uint8_t m_nEdge;
	uint8_t m_nCapacity;
	int32_t m_nBlocks[8][3];
};
static_assert( sizeof( FastSweepWorkBatch_t ) == 100 && offsetof( FastSweepWorkBatch_t, m_nBlocks ) == 4 );

// What ExecuteBlock receives for one task.
struct FastSweepBlockTask_t
{
	int32_t m_nStart[3];   // sweep start cell: the block's last cell along an axis walked backwards
	int32_t m_nCount[3];   // cells of the block along x, y, z
	int32_t m_nSign[3];    // the direction's signs
	// Bit a: the block is the first of the sweep along axis a, so its first cells
	// along that axis have no upwind neighbour inside the box.
	int32_t m_nBoundary;
	int32_t m_nDirection;
	int32_t m_nBlock[3];
	bool m_bIs2D;
	IntAABB_t m_Box;   // the whole box of the solve
};

// Runs the workers as jobs on the container's pool.
class CZamraThreadingControls
{
public:
	template <class STATE>
	static void RunWorkers( STATE &state )
	{
		int32_t n = g_nFastSweepWorkerCount.load();
		if ( n < 2 )
		{
			state.WorkerLoop();
			return;
		}
		CCallQueue queue;
		for ( int32_t i = 0; i < n; ++i )
			queue.QueueFunctor( CreateFunctor( &state, &STATE::WorkerLoop ) );
		// Jobs that start after the work is done find nothing left and return at once.
		queue.RunQueuedInParallel( "eikonal", GetSOAThreadPool() );
	}
};

// Runs one worker on the calling thread.
class CInlineThreadingControls
{
public:
	template <class STATE>
	static void RunWorkers( STATE &state )
	{
		state.WorkerLoop();
	}
};

// Blocks of the solvers other than the eikonal one.
class CFastSweepLargeBlocks
{
public:
	void GetBlockSize( bool bThick, int32_t nSize[3] ) const
	{
		nSize[0] = nSize[1] = bThick ? 32 : 128;
		nSize[2] = bThick ? 32 : 1;
	}
};

template <class CONTROLS>
class FastSweepThreadedExecutionState
{
public:
	typedef typename CONTROLS::Equation_t Equation_t;

	FastSweepThreadedExecutionState( const Equation_t &controls, const IntAABB_t &box )
		: m_Box( box ), m_WakeEvent( false ), m_Controls( controls )
	{
		bool bThick = box.m_nMaxZ > box.m_nMinZ;
		m_nDirections = bThick ? 8 : 4;
		m_bIs2D = box.m_nMaxZ == box.m_nMinZ;
		m_Controls.GetBlockSize( bThick, m_nBlockSize );
		const int32_t nMin[3] = { box.m_nMinX, box.m_nMinY, box.m_nMinZ };
		const int32_t nMax[3] = { box.m_nMaxX, box.m_nMaxY, box.m_nMaxZ };
		for ( int a = 0; a < 3; ++a )
		{
			int64_t nExtent = int64_t( nMax[a] ) - nMin[a] + 1;
			m_nBlocks[a] = nExtent <= 0 ? 0 : int32_t( ( nExtent + m_nBlockSize[a] - 1 ) / m_nBlockSize[a] );
		}
		m_nRemainingTasks.store( 0 );
		m_nWaitingWorkers.store( 0 );
	}
	~FastSweepThreadedExecutionState() { delete[] m_pDependencyCounts; }
	FastSweepThreadedExecutionState( const FastSweepThreadedExecutionState & ) = delete;
	FastSweepThreadedExecutionState &operator=( const FastSweepThreadedExecutionState & ) = delete;

	int64_t NumBlocks() const { return int64_t( m_nBlocks[0] ) * m_nBlocks[1] * m_nBlocks[2]; }

	// Counts every task's unmet dependencies and queues the one task ready at the start.
	void InitWorkItems()
	{
		delete[] m_pDependencyCounts;
		m_pDependencyCounts = nullptr;
		int64_t nBlocks = NumBlocks();
		if ( nBlocks > 0 )
			m_pDependencyCounts = new std::atomic<uint64_t>[size_t( nBlocks )];
		for ( int32_t z = 0; z < m_nBlocks[2]; ++z )
			for ( int32_t y = 0; y < m_nBlocks[1]; ++y )
				for ( int32_t x = 0; x < m_nBlocks[0]; ++x )
				{
					const int32_t b[3] = { x, y, z };
					uint64_t nWord = 0;
					for ( int32_t d = 0; d < m_nDirections; ++d )
					{
						uint64_t nCount = d > 0 ? 1 : 0;
						for ( int o = 0; o < 3; ++o )
						{
							nCount += IsBlockInGrid( b, g_FastSweepUpwindOffsets[d][o], 1 ) ? 1 : 0;
							if ( d > 0 )
								nCount += IsBlockInGrid( b, g_FastSweepUpwindOffsets[d - 1][o], -1 ) ? 1 : 0;
						}
						nWord |= nCount << ( 8 * d );
					}
					m_pDependencyCounts[BlockIndex( b )].store( nWord, std::memory_order_relaxed );
					if ( ( nWord & 0xFF ) == 0 )
					{
						FastSweepWorkBatch_t batch = {};
						batch.m_nCount = 1;
						batch.m_nEdge = EdgeFlag( b );
						batch.m_nCapacity = 8;
						SetBatchBlock( batch, 0, b );
						PushBatch( batch );
					}
				}
		m_nRemainingTasks.exchange( int32_t( nBlocks * m_nDirections ) );
	}

	// Returns when every task has run; an empty box starts no worker.
	void Run()
	{
		if ( m_nRemainingTasks.load() != 0 )
			CONTROLS::Threading_t::RunWorkers( *this );
	}

	// The body of every worker.
	void WorkerLoop()
	{
		FastSweepWorkBatch_t current = {}, pending = {};
		pending.m_nCapacity = current.m_nCapacity = 8;
		int32_t nDone = 0;
		for ( ;; )
		{
			if ( m_nRemainingTasks.load() == 0 )
				return;
			current.m_nCount = 0;
			if ( pending.m_nCount )
			{
				// The block made ready last runs first.
				current.m_nDirection = pending.m_nDirection;
				current.m_nEdge = pending.m_nEdge;
				for ( int i = 0; i < pending.m_nCount; ++i )
					SetBatchBlock( current, i, pending.m_nBlocks[pending.m_nCount - 1 - i] );
				current.m_nCount = pending.m_nCount;
				pending.m_nCount = 0;
			}
			else if ( !m_WorkQueue.PopItem( &current ) )
			{
				if ( nDone )
				{
					int32_t nLeft = m_nRemainingTasks.fetch_sub( nDone ) - nDone;
					nDone = 0;
					if ( nLeft == 0 )
					{
						m_WakeEvent.Set();
						return;
					}
				}
				// Registered before the second look, so a batch pushed in between is
				// either seen here or comes with a wake-up; a wake-up lost anyway costs
				// one time-out.
				m_nWaitingWorkers.fetch_add( 1 );
				bool bGot = m_WorkQueue.PopItem( &current );
				if ( !bGot )
				{
					CThreadMultiWaitEvent *pEvent = &m_WakeEvent;
					ThreadMultiWait( &pEvent, 1, false, 4 );
				}
				m_nWaitingWorkers.fetch_sub( 1 );
				if ( !bGot )
					continue;
			}
			for ( int i = 0; i < current.m_nCount; ++i )
			{
				ExecuteTask( current.m_nBlocks[i], current.m_nDirection );
				OnBlockDone( current.m_nBlocks[i], current.m_nDirection, pending );
				++nDone;
			}
		}
	}

	// The tasks that the end of (b, d) makes ready go to the pending batch.
	void OnBlockDone( const int32_t b[3], int32_t d, FastSweepWorkBatch_t &pending )
	{
		bool bLast = d == m_nDirections - 1;
		if ( !bLast && Decrement( b, d + 1 ) )
			Enqueue( b, d + 1, pending );
		for ( int o = 0; o < 3; ++o )
		{
			int32_t n[3];
			if ( NeighbourInGrid( b, g_FastSweepUpwindOffsets[d][o], -1, n ) && Decrement( n, d ) )
				Enqueue( n, d, pending );
		}
		if ( bLast )
			return;
		for ( int o = 0; o < 3; ++o )
		{
			int32_t n[3];
			if ( NeighbourInGrid( b, g_FastSweepUpwindOffsets[d][o], 1, n ) && Decrement( n, d + 1 ) )
				Enqueue( n, d + 1, pending );
		}
	}

	// The task as ExecuteBlock sees it.
	FastSweepBlockTask_t MakeTask( const int32_t b[3], int32_t d ) const
	{
		FastSweepBlockTask_t task;
		const int32_t nMin[3] = { m_Box.m_nMinX, m_Box.m_nMinY, m_Box.m_nMinZ };
		const int32_t nMax[3] = { m_Box.m_nMaxX, m_Box.m_nMaxY, m_Box.m_nMaxZ };
		task.m_nBoundary = 0;
		for ( int a = 0; a < 3; ++a )
		{
			int32_t nSign = g_FastSweepDirectionSigns[d][a];
			int64_t nStart = int64_t( nMin[a] ) + int64_t( b[a] ) * m_nBlockSize[a];
			int64_t nEnd = std::min<int64_t>( nStart + m_nBlockSize[a] - 1, nMax[a] );
			task.m_nCount[a] = int32_t( std::max<int64_t>( nEnd - nStart + 1, 0 ) );
			task.m_nStart[a] = int32_t( nSign < 0 ? nEnd : nStart );
			task.m_nSign[a] = nSign;
			task.m_nBlock[a] = b[a];
			if ( b[a] == ( nSign > 0 ? 0 : m_nBlocks[a] - 1 ) )
				task.m_nBoundary |= 1 << a;
		}
		task.m_nDirection = d;
		task.m_bIs2D = m_bIs2D;
		task.m_Box = m_Box;
		return task;
	}

	// ---- fields ----
	IntAABB_t m_Box;
	int32_t m_nDirections;
	int32_t m_nBlocks[3];
	int32_t m_nBlockSize[3];
	bool m_bIs2D;
	std::atomic<int32_t> m_nRemainingTasks;
	std::atomic<int32_t> m_nWaitingWorkers;
	CThreadMultiWaitEvent m_WakeEvent;
	CONTROLS m_Controls;
	CTSQueue<FastSweepWorkBatch_t> m_WorkQueue;
	// Per block, byte d counts the unmet dependencies of the block's task of direction d.
	std::atomic<uint64_t> *m_pDependencyCounts = nullptr;

private:
	size_t BlockIndex( const int32_t b[3] ) const
	{
		return ( size_t( b[2] ) * size_t( m_nBlocks[1] ) + size_t( b[1] ) ) * size_t( m_nBlocks[0] ) + size_t( b[0] );
	}
	bool NeighbourInGrid( const int32_t b[3], const int32_t o[3], int32_t nScale, int32_t n[3] ) const
	{
		for ( int a = 0; a < 3; ++a )
		{
			n[a] = b[a] + nScale * o[a];
			if ( n[a] < 0 || n[a] >= m_nBlocks[a] )
				return false;
		}
		return true;
	}
	bool IsBlockInGrid( const int32_t b[3], const int32_t o[3], int32_t nScale ) const
	{
		int32_t n[3];
		return NeighbourInGrid( b, o, nScale, n );
	}
	uint8_t EdgeFlag( const int32_t b[3] ) const
	{
		return ( b[0] == 0 || b[0] == m_nBlocks[0] - 1 || b[1] == 0 || b[1] == m_nBlocks[1] - 1 ) ? 1 : 0;
	}
	static void SetBatchBlock( FastSweepWorkBatch_t &batch, int i, const int32_t b[3] )
	{
		batch.m_nBlocks[i][0] = b[0];
		batch.m_nBlocks[i][1] = b[1];
		batch.m_nBlocks[i][2] = b[2];
	}
	// Answers whether this decrement made the task ready.
	bool Decrement( const int32_t b[3], int32_t d )
	{
		uint64_t nOld = m_pDependencyCounts[BlockIndex( b )].fetch_sub( uint64_t( 1 ) << ( 8 * d ), std::memory_order_acq_rel );
		return ( ( nOld >> ( 8 * d ) ) & 0xFF ) == 1;
	}
	void PushBatch( const FastSweepWorkBatch_t &batch )
	{
		bool bWaiting = m_nWaitingWorkers.load() != 0;
		m_WorkQueue.PushItem( batch );
		if ( bWaiting )
			m_WakeEvent.Set();
	}
	void Enqueue( const int32_t n[3], int32_t d, FastSweepWorkBatch_t &pending )
	{
		uint8_t nEdge = EdgeFlag( n );
		bool bFits = pending.m_nCount < 8 &&
			( pending.m_nCount == 0 || ( pending.m_nDirection == d && pending.m_nEdge == nEdge ) );
		if ( !bFits )
		{
			PushBatch( pending );
			pending.m_nCount = 0;
		}
		if ( pending.m_nCount == 0 )
		{
			pending.m_nDirection = uint8_t( d );
			pending.m_nEdge = nEdge;
		}
		SetBatchBlock( pending, pending.m_nCount++, n );
	}
	void ExecuteTask( const int32_t b[3], int32_t d )
	{
		FastSweepBlockTask_t task = MakeTask( b, d );
		m_Controls.ExecuteBlock( task );
	}
};
