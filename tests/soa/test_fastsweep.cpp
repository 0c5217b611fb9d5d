// The fast-sweep scheduler, through controls that record every task they are given:
// each (block, direction) runs exactly once, only after the tasks it depends on have
// ended, over the right cells with the right start cell and boundary bits, inline and
// on pools of several sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "soa_test_helpers.h"
#include "soa_test_pools.h"
#include "soa/fastsweep.h"

namespace
{

// Each ExecuteBlock call leaves one record. The start and end ticks bracket the call, so two tasks
// ran in order exactly when the end of one is below the start of the other.
struct TaskRecord_t
{
	FastSweepBlockTask_t m_Task;
	int64_t m_nStart, m_nEnd;   // ticks of one clock shared by all workers
	std::thread::id m_Thread;
};

// The mutex guards m_Records alone; the clock is atomic and is read outside the lock. Records are
// appended in the order the lock is won, which on a pool need not be the order of the start ticks.
struct Recorder_t
{
	std::mutex m_Mutex;
	std::vector<TaskRecord_t> m_Records;
	std::atomic<int64_t> m_nClock{ 0 };
};

class CRecordingControls
{
public:
	// Held by pointer, so a copy of the controls still records into the same recorder. It must be
	// set before any task runs.
	Recorder_t *m_pRecorder = nullptr;
	int32_t m_nSize[3] = { 1, 1, 1 };

	// The unnamed flag is ignored: the case alone fixes the block size, so the expected block
	// counts hold for flat and thick boxes alike.
	void GetBlockSize( bool, int32_t nSize[3] ) const
	{
		for ( int a = 0; a < 3; ++a )
			nSize[a] = m_nSize[a];
	}
	void ExecuteBlock( const FastSweepBlockTask_t &task )
	{
		// fetch_add hands out each tick once, so no two events tie and the order check can use a
		// strict less-than. A single worker gets 0 and 1 for its first task, 2 and 3 for the next.
		TaskRecord_t r{ task, m_pRecorder->m_nClock.fetch_add( 1 ), 0, std::this_thread::get_id() };
		std::this_thread::yield();   // widens the window in which a wrong order would show
		// The end tick is taken before the lock, so waiting for the mutex does not lengthen the
		// task. The record is stored before the call returns, and so before the scheduler can
		// count the task as done.
		r.m_nEnd = m_pRecorder->m_nClock.fetch_add( 1 );
		std::lock_guard<std::mutex> lock( m_pRecorder->m_Mutex );
		m_pRecorder->m_Records.push_back( r );
	}
};

typedef FastSweepThreadedExecutionState<JoinedClasses_t<CInlineThreadingControls, CRecordingControls>> InlineState_t;
typedef FastSweepThreadedExecutionState<JoinedClasses_t<CZamraThreadingControls, CRecordingControls>> PoolState_t;

struct ScheduleCase_t
{
	const char *m_pszName;
	IntAABB_t m_Box;
	// Block size in cells. Box bounds are inclusive, so the expected count is the extent divided
	// by this, rounded up.
	int32_t m_nSize[3];
	int32_t m_nBlocks[3];   // expected
};

// In "Flat", x runs 0 to 9: 10 cells in blocks of 4 give 3 blocks, the last with 2 cells. In
// "NegativeCorner", x runs -3 to 4: 8 cells in blocks of 3 also give 3, counted from the box
// corner and not from zero.
const ScheduleCase_t kScheduleCases[] = {
	{ "Flat", { 0, 0, 0, 9, 6, 0 }, { 4, 4, 1 }, { 3, 2, 1 } },
	{ "Thick", { 0, 0, 0, 5, 5, 5 }, { 2, 3, 2 }, { 3, 2, 3 } },
	{ "OffsetCorner", { 5, 7, 2, 12, 9, 4 }, { 4, 2, 2 }, { 2, 2, 2 } },
	{ "NegativeCorner", { -3, -5, 0, 4, 1, 0 }, { 3, 3, 1 }, { 3, 3, 1 } },
	{ "SingleBlock", { 0, 0, 0, 3, 3, 0 }, { 8, 8, 1 }, { 1, 1, 1 } },
	{ "Column", { 2, 0, 0, 2, 20, 0 }, { 4, 4, 1 }, { 1, 6, 1 } },
	{ "ManyBlocks", { 0, 0, 0, 47, 39, 2 }, { 4, 4, 1 }, { 12, 10, 3 } },
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as the type.
void PrintTo( const ScheduleCase_t &c, std::ostream *os )
{
	*os << c.m_pszName;
}

// Checks a recorded run against everything a schedule must satisfy.
void CheckSchedule( const ScheduleCase_t &c, const std::vector<TaskRecord_t> &records )
{
	const IntAABB_t &box = c.m_Box;
	const int nDirs = box.m_nMaxZ > box.m_nMinZ ? 8 : 4;
	const int32_t *nb = c.m_nBlocks;
	// "Flat" expects 3 * 2 * 1 blocks in 4 directions, 24 records. A failed ASSERT leaves only
	// this function; the calling test carries on.
	ASSERT_EQ( records.size(), size_t( nb[0] ) * nb[1] * nb[2] * nDirs );

	// The map points into the records vector, which must not change while the map is in use.
	std::map<std::tuple<int, int, int, int>, const TaskRecord_t *> byTask;
	for ( const TaskRecord_t &r : records )
	{
		const FastSweepBlockTask_t &t = r.m_Task;
		auto key = std::make_tuple( t.m_nBlock[0], t.m_nBlock[1], t.m_nBlock[2], t.m_nDirection );
		// emplace reports false for a key already present. With the total count checked above, a
		// duplicate would also mean that some other task is absent.
		ASSERT_TRUE( byTask.emplace( key, &r ).second ) << "task ran twice";
		ASSERT_LT( t.m_nDirection, nDirs );
		EXPECT_EQ( t.m_bIs2D, box.m_nMaxZ == box.m_nMinZ );
	}
	auto find = [&]( int x, int y, int z, int d ) -> const TaskRecord_t * {
		auto it = byTask.find( std::make_tuple( x, y, z, d ) );
		return it == byTask.end() ? nullptr : it->second;
	};
	// Neighbours off the block grid are no dependency. A flat box has one block in z, so its z
	// neighbours drop out here.
	auto inGrid = [&]( int x, int y, int z ) { return x >= 0 && y >= 0 && z >= 0 && x < nb[0] && y < nb[1] && z < nb[2]; };

	const int32_t nMin[3] = { box.m_nMinX, box.m_nMinY, box.m_nMinZ };
	const int32_t nMax[3] = { box.m_nMaxX, box.m_nMaxY, box.m_nMaxZ };
	for ( const TaskRecord_t &r : records )
	{
		const FastSweepBlockTask_t &t = r.m_Task;
		const int d = t.m_nDirection;
		const int *b = t.m_nBlock;
		// What must have ended before this task started.
		std::vector<const TaskRecord_t *> deps;
		// A block goes through its directions in turn, so direction d waits for the same block in
		// d - 1.
		if ( d > 0 )
			deps.push_back( find( b[0], b[1], b[2], d - 1 ) );
		for ( int o = 0; o < 3; ++o )
		{
			const int32_t *up = g_FastSweepUpwindOffsets[d][o];
			if ( inGrid( b[0] + up[0], b[1] + up[1], b[2] + up[2] ) )
				deps.push_back( find( b[0] + up[0], b[1] + up[1], b[2] + up[2], d ) );
			if ( d > 0 )
			{
				// Subtracting the upwind offset gives the downwind neighbour. Those blocks read
				// this one during direction d - 1, so it must not be overwritten by direction d
				// until they have ended. For block (1, 1, 1) in direction 1, one of them is (2, 1,
				// 1) in direction 0.
				const int32_t *prev = g_FastSweepUpwindOffsets[d - 1][o];
				if ( inGrid( b[0] - prev[0], b[1] - prev[1], b[2] - prev[2] ) )
					deps.push_back( find( b[0] - prev[0], b[1] - prev[1], b[2] - prev[2], d - 1 ) );
			}
		}
		for ( const TaskRecord_t *pDep : deps )
		{
			ASSERT_NE( pDep, nullptr );
			// Checking direct dependencies is enough: each task also starts before it ends, so the
			// order carries along the whole chain.
			EXPECT_LT( pDep->m_nEnd, r.m_nStart ) << "block (" << b[0] << ", " << b[1] << ", " << b[2] << ") direction " << d
												  << " started before block (" << pDep->m_Task.m_nBlock[0] << ", "
												  << pDep->m_Task.m_nBlock[1] << ", " << pDep->m_Task.m_nBlock[2]
												  << ") direction " << pDep->m_Task.m_nDirection << " ended";
		}
		// Cells, start cell, signs and boundary bits.
		for ( int a = 0; a < 3; ++a )
		{
			int nSign = g_FastSweepDirectionSigns[d][a];
			EXPECT_EQ( t.m_nSign[a], nSign );
			// For y in "OffsetCorner", block 1 starts at 7 + 1 * 2 = 9 and would end at 10, but is
			// clipped to the box maximum 9, which leaves a count of 1. A sweep with a negative
			// sign starts from the last cell instead of the first.
			int nFirst = nMin[a] + b[a] * c.m_nSize[a];
			int nLast = std::min( nFirst + c.m_nSize[a] - 1, nMax[a] );
			EXPECT_EQ( t.m_nCount[a], nLast - nFirst + 1 );
			EXPECT_EQ( t.m_nStart[a], nSign < 0 ? nLast : nFirst );
			// The bit marks blocks where the sweep enters the box on this axis. With three blocks
			// and a negative sign that is block 2; with one block it is set for either sign.
			bool bFirstOfSweep = nSign > 0 ? b[a] == 0 : b[a] == nb[a] - 1;
			EXPECT_EQ( ( t.m_nBoundary >> a ) & 1, bFirstOfSweep ? 1 : 0 );
		}
	}

	// Every direction covers the box exactly once.
	for ( int d = 0; d < nDirs; ++d )
	{
		// Cells are rebuilt from start, count and sign, the same fields a real control would walk.
		// Staying inside the box, having as many distinct cells as the box, and one hit per cell
		// together prove an exact cover.
		std::map<std::tuple<int, int, int>, int> hits;
		for ( const TaskRecord_t &r : records )
		{
			const FastSweepBlockTask_t &t = r.m_Task;
			if ( t.m_nDirection != d )
				continue;
			for ( int k = 0; k < t.m_nCount[2]; ++k )
				for ( int j = 0; j < t.m_nCount[1]; ++j )
					for ( int i = 0; i < t.m_nCount[0]; ++i )
					{
						int x = t.m_nStart[0] + i * t.m_nSign[0], y = t.m_nStart[1] + j * t.m_nSign[1], z = t.m_nStart[2] + k * t.m_nSign[2];
						ASSERT_TRUE( x >= nMin[0] && x <= nMax[0] && y >= nMin[1] && y <= nMax[1] && z >= nMin[2] && z <= nMax[2] );
						++hits[std::make_tuple( x, y, z )];
					}
		}
		int64_t nCells = int64_t( nMax[0] - nMin[0] + 1 ) * ( nMax[1] - nMin[1] + 1 ) * ( nMax[2] - nMin[2] + 1 );
		ASSERT_EQ( int64_t( hits.size() ), nCells ) << "direction " << d;
		for ( auto &h : hits )
			ASSERT_EQ( h.second, 1 );
	}
}

// Builds the state, fills its work items and runs it, in that order. The checks are EXPECTs
// because GoogleTest's ASSERT macros need a function returning void.
template <class STATE>
std::vector<TaskRecord_t> RunRecorded( const ScheduleCase_t &c )
{
	Recorder_t recorder;
	CRecordingControls controls;
	controls.m_pRecorder = &recorder;
	std::copy( c.m_nSize, c.m_nSize + 3, controls.m_nSize );
	STATE state( controls, c.m_Box );
	EXPECT_EQ( state.m_nBlocks[0], c.m_nBlocks[0] );
	EXPECT_EQ( state.m_nBlocks[1], c.m_nBlocks[1] );
	EXPECT_EQ( state.m_nBlocks[2], c.m_nBlocks[2] );
	EXPECT_EQ( state.m_nDirections, c.m_Box.m_nMaxZ > c.m_Box.m_nMinZ ? 8 : 4 );
	state.InitWorkItems();
	// InitWorkItems sets the count of outstanding tasks, one per block and direction; Run must
	// bring it to zero and leave no batch queued.
	EXPECT_EQ( state.m_nRemainingTasks.load(), int32_t( state.NumBlocks() * state.m_nDirections ) );
	state.Run();
	EXPECT_EQ( state.m_nRemainingTasks.load(), 0 );
	EXPECT_EQ( state.m_WorkQueue.Count(), 0 );
	// Copied without the lock, which relies on no task still running once Run has returned.
	return recorder.m_Records;
}

} // namespace

// Inline: one worker, so the recorded order is also the order of execution.
class FastSweepInlineSchedule : public ::testing::TestWithParam<ScheduleCase_t>
{
};

TEST_P( FastSweepInlineSchedule, EveryTaskOnceAfterItsDependencies )
{
	std::vector<TaskRecord_t> records = RunRecorded<InlineState_t>( GetParam() );
	CheckSchedule( GetParam(), records );
	for ( const TaskRecord_t &r : records )
		EXPECT_EQ( r.m_Thread, std::this_thread::get_id() );
}

// The case name becomes part of the test name, so names in the table must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P( Boxes, FastSweepInlineSchedule, ::testing::ValuesIn( kScheduleCases ),
	[]( const ::testing::TestParamInfo<ScheduleCase_t> &info ) { return std::string( info.param.m_pszName ); } );

// On the pool, with every worker count of interest and on pools of several sizes.
class FastSweepPoolSchedule : public ::testing::TestWithParam<std::tuple<PoolSetup, int, ScheduleCase_t>>
{
};

TEST_P( FastSweepPoolSchedule, EveryTaskOnceAfterItsDependencies )
{
	auto [setup, nWorkers, c] = GetParam();
	// Pool and worker count are in place before the state is built, and stay so until the checks
	// on the pool are done.
	ScopedPoolSetup pools( setup );
	ScopedFastSweepWorkers workers( nWorkers );
	std::vector<TaskRecord_t> records = RunRecorded<PoolState_t>( c );
	CheckSchedule( c, records );
	if ( nWorkers < 2 )
	{
		// Below two workers the pool instance runs on the calling thread.
		for ( const TaskRecord_t &r : records )
			EXPECT_EQ( r.m_Thread, std::this_thread::get_id() );
		if ( pools.Pool() )
		{
			EXPECT_EQ( pools.Pool()->Added(), 0 );
		}
	}
	else if ( pools.Pool() )
	{
		// This holds for "SingleBlock" too: two or more workers go through the pool even when no
		// two tasks could overlap.
		EXPECT_GT( pools.Pool()->Added(), 0 );
		EXPECT_EQ( pools.Pool()->LastLabel(), "eikonal" );
	}
}

// Four pool setups, four worker counts and seven boxes make 112 runs.
INSTANTIATE_TEST_SUITE_P( PoolsAndBoxes, FastSweepPoolSchedule,
	::testing::Combine( ::testing::Values( PoolSetup::None, PoolSetup::OneWorker, PoolSetup::FourWorkers, PoolSetup::Global ),
		::testing::Values( 1, 2, 4, 20 ), ::testing::ValuesIn( kScheduleCases ) ),
	[]( const ::testing::TestParamInfo<FastSweepPoolSchedule::ParamType> &info ) {
		return std::string( PoolSetupName( std::get<0>( info.param ) ) ) + "_" + std::to_string( std::get<1>( info.param ) ) +
			"workers_" + std::get<2>( info.param ).m_pszName;
	} );

TEST( FastSweepSchedule, SingleBlockRunsItsDirectionsInOrder )
{
	ScopedPoolSetup pools( PoolSetup::FourWorkers );
	ScopedFastSweepWorkers workers( 4 );
	// Four cells per axis fit in one block of 8, so each direction depends only on the one before
	// it and extra workers must not reorder them.
	const ScheduleCase_t c = { "Thick single", { 0, 0, 0, 3, 3, 3 }, { 8, 8, 8 }, { 1, 1, 1 } };
	std::vector<TaskRecord_t> records = RunRecorded<PoolState_t>( c );
	ASSERT_EQ( records.size(), 8u );
	// Sorted by start tick because the vector holds the order in which records were stored.
	std::sort( records.begin(), records.end(), []( const TaskRecord_t &a, const TaskRecord_t &b ) { return a.m_nStart < b.m_nStart; } );
	for ( int d = 0; d < 8; ++d )
		EXPECT_EQ( records[d].m_Task.m_nDirection, d );
}

TEST( FastSweepSchedule, EmptyBoxRunsNothing )
{
	// Each box has a maximum one below its minimum on at least one axis, an extent of zero: in the
	// third, z gives 2 - 3 + 1 = 0.
	const IntAABB_t kEmpty[] = { { 0, 0, 0, -1, 5, 0 }, { 0, 0, 0, 5, -1, 0 }, { 0, 0, 3, 5, 5, 2 }, { 4, 4, 4, 3, 3, 3 } };
	for ( const IntAABB_t &box : kEmpty )
	{
		ScopedPoolSetup pools( PoolSetup::FourWorkers );
		ScopedFastSweepWorkers workers( 4 );
		Recorder_t recorder;
		CRecordingControls controls;
		controls.m_pRecorder = &recorder;
		PoolState_t state( controls, box );
		EXPECT_EQ( state.NumBlocks(), 0 );
		state.InitWorkItems();
		EXPECT_EQ( state.m_nRemainingTasks.load(), 0 );
		// With no tasks, Run has to return at once instead of waiting for work, and must not add a
		// job to the pool even with four workers set.
		state.Run();
		EXPECT_TRUE( recorder.m_Records.empty() );
		EXPECT_EQ( pools.Pool()->Added(), 0 );
	}
}

// The one task ready at the start is block (0, 0, 0) in direction 0, as a batch of one.
TEST( FastSweepSchedule, OnlyTheFirstBlockIsReadyAtTheStart )
{
	Recorder_t recorder;
	CRecordingControls controls;
	controls.m_pRecorder = &recorder;
	// Eight cells per axis in blocks of 2 give a 4 x 4 x 4 grid, which has interior blocks. Run is
	// never called, so the state stays as InitWorkItems left it.
	controls.m_nSize[0] = controls.m_nSize[1] = controls.m_nSize[2] = 2;
	InlineState_t state( controls, IntAABB_t{ 0, 0, 0, 7, 7, 7 } );
	state.InitWorkItems();
	ASSERT_EQ( state.m_WorkQueue.Count(), 1 );
	FastSweepWorkBatch_t batch;
	ASSERT_TRUE( state.m_WorkQueue.PopItem( &batch ) );
	EXPECT_EQ( batch.m_nCount, 1 );
	EXPECT_EQ( batch.m_nDirection, 0 );
	EXPECT_EQ( batch.m_nEdge, 1 );
	EXPECT_EQ( batch.m_nCapacity, 8 );
	EXPECT_EQ( batch.m_nBlocks[0][0], 0 );
	EXPECT_EQ( batch.m_nBlocks[0][1], 0 );
	EXPECT_EQ( batch.m_nBlocks[0][2], 0 );
	// An interior block waits in direction 1 for its own direction 0, its three
	// upwind neighbours of direction 1 and its three downwind neighbours of direction 0.
	uint64_t nWord = state.m_pDependencyCounts[( 1 * 4 + 1 ) * 4 + 1].load();
	// The word packs one count per direction, a byte each. The low byte is direction 0, where only
	// the three upwind neighbours are awaited; the next byte is direction 1, with 1 + 3 + 3 = 7.
	// Index 21 is block (1, 1, 1).
	EXPECT_EQ( nWord & 0xFF, 3u );
	EXPECT_EQ( ( nWord >> 8 ) & 0xFF, 7u );
}

// Pending batches hold one direction and edge flag: a block of another kind pushes
// the pending batch onto the queue and starts a new one.
TEST( FastSweepSchedule, PendingBatchesKeepOneDirectionAndEdgeFlag )
{
	Recorder_t recorder;
	CRecordingControls controls;
	controls.m_pRecorder = &recorder;
	InlineState_t state( controls, IntAABB_t{ 0, 0, 0, 3, 3, 0 } );   // 4 x 4 blocks of one cell
	state.InitWorkItems();
	FastSweepWorkBatch_t first;
	// Takes the starting batch off the queue so that later counts begin at zero. From here the
	// test plays the worker and reports blocks done by hand.
	ASSERT_TRUE( state.m_WorkQueue.PopItem( &first ) );

	FastSweepWorkBatch_t pending = {};
	// Zero-initialised, the batch has no room until this is set. The test never gathers 8 blocks,
	// so any push onto the queue comes from a change of kind and not from a full batch.
	pending.m_nCapacity = 8;
	const int32_t b00[3] = { 0, 0, 0 }, b10[3] = { 1, 0, 0 }, b01[3] = { 0, 1, 0 };
	state.OnBlockDone( b00, 0, pending );   // readies (1,0) and (0,1)
	// Block (1, 1) stays back here, as it still waits for (0, 1).
	state.OnBlockDone( b10, 0, pending );   // readies (2,0)
	EXPECT_EQ( pending.m_nCount, 3 );
	EXPECT_EQ( state.m_WorkQueue.Count(), 0 );
	// The interior block has edge flag 0, so the three edge blocks are pushed first; (0, 2) is an
	// edge block again, so (1, 1) is pushed alone. That leaves two batches queued and (0, 2)
	// pending.
	state.OnBlockDone( b01, 0, pending );   // readies (1,1), an interior block, then (0,2)

	auto expectBatch = []( const FastSweepWorkBatch_t &b, uint8_t nEdge, std::vector<std::pair<int, int>> blocks ) {
		EXPECT_EQ( b.m_nDirection, 0 );
		EXPECT_EQ( b.m_nEdge, nEdge );
		ASSERT_EQ( b.m_nCount, blocks.size() );
		for ( size_t i = 0; i < blocks.size(); ++i )
		{
			EXPECT_EQ( b.m_nBlocks[i][0], blocks[i].first );
			EXPECT_EQ( b.m_nBlocks[i][1], blocks[i].second );
		}
	};
	ASSERT_EQ( state.m_WorkQueue.Count(), 2 );
	FastSweepWorkBatch_t queued;
	// The batches must come out in the order they were pushed.
	ASSERT_TRUE( state.m_WorkQueue.PopItem( &queued ) );
	expectBatch( queued, 1, { { 1, 0 }, { 0, 1 }, { 2, 0 } } );
	ASSERT_TRUE( state.m_WorkQueue.PopItem( &queued ) );
	expectBatch( queued, 0, { { 1, 1 } } );
	expectBatch( pending, 1, { { 0, 2 } } );
}
