// The lock-free memory pool.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "plin0/memalloc.h"
#include "plin1/mempool.h"
#include "platform/testing/plin0_testing.h"

namespace
{
// One request and its outcome: the size and alignment passed to the pool, and the element size the
// pool must settle on.
struct ElementSizeCase_t
{
	int nSize, nAlignment, nExpected;
};

// The element size is the request rounded up to a common multiple of the alignment and 8. For 20
// aligned to 16 that is 32; for 8 aligned to 12 the common multiple is 24; for 8 aligned to 5 it
// is 40; 30 aligned to 24 goes up to 48.
TEST( MemoryPool, ElementSizeIsRaisedAndAligned )
{
	const ElementSizeCase_t cases[] = {
		{ 5, 0, 8 }, { 1, 1, 8 }, { 8, 4, 8 }, { 20, 16, 32 }, { 20, 4, 24 }, { 13, 1, 16 }, { 33, 8, 40 }, { 64, 64, 64 }, { 3, 32, 32 },
		// Alignments that are not powers of two: a multiple of both the alignment and 8.
		{ 8, 12, 24 }, { 8, 5, 40 }, { 20, 3, 24 }, { 30, 24, 48 },
	};
	for ( const auto &c : cases )
	{
		CUtlMemoryPoolBase pool( c.nSize, 4, c.nAlignment, CUtlMemoryPoolBase::GROW_SLOW );
		EXPECT_EQ( pool.ElementSize(), c.nExpected ) << c.nSize << " aligned to " << c.nAlignment;
		// An alignment of 0 means no special demand, and raising it to 1 avoids a division by zero
		// in the remainder below.
		uintptr_t nAlign = uintptr_t( c.nAlignment > 1 ? c.nAlignment : 1 );
		for ( int i = 0; i < 9; ++i )   // spans three blobs
		{
			void *p = pool.Alloc();
			ASSERT_NE( p, nullptr );
			EXPECT_EQ( reinterpret_cast<uintptr_t>( p ) % nAlign, 0u ) << c.nSize << " aligned to " << c.nAlignment;
			EXPECT_EQ( reinterpret_cast<uintptr_t>( p ) % 8, 0u ) << c.nSize << " aligned to " << c.nAlignment;
			EXPECT_TRUE( pool.IsAllocationWithinPool( p ) );
			// Writes the full rounded size and not just the requested one, so the padding must
			// belong to the element as well.
			memset( p, 0xCD, size_t( pool.ElementSize() ) );
		}
	}
}

TEST( MemoryPool, NoGrowthAnswersNullWhenTheBlobIsUsedUp )
{
	CUtlMemoryPoolBase pool( 16, 4, 0, CUtlMemoryPoolBase::GROW_NONE );
	void *p[4];
	for ( auto &e : p )
		ASSERT_NE( e = pool.Alloc(), nullptr );
	EXPECT_EQ( pool.Alloc(), nullptr );
	EXPECT_EQ( pool.BlobCount(), 1 );
	pool.Free( p[2] );
	// The freed element is the one available, so the pool has to return exactly that address.
	EXPECT_EQ( pool.Alloc(), p[2] );
	EXPECT_EQ( pool.Count(), 4 );
}

// Blob number n holds n times the initial count: 10, 20 and 30 elements of 8 bytes, so the size
// grows to 80, 240 and 480 bytes.
TEST( MemoryPool, FastGrowthMakesEachBlobLarger )
{
	CUtlMemoryPoolBase pool( 8, 10, 0, CUtlMemoryPoolBase::GROW_FAST );
	std::vector<void *> elements;
	size_t nExpectedBytes = 0;
	for ( int nBlob = 1; nBlob <= 3; ++nBlob )
	{
		// Takes exactly as many elements as the new blob holds, so the next blob is not started
		// before the checks.
		for ( int i = 0; i < 10 * nBlob; ++i )
			elements.push_back( pool.Alloc() );
		nExpectedBytes += size_t( 10 * nBlob * 8 );
		EXPECT_EQ( pool.BlobCount(), nBlob );
		EXPECT_EQ( pool.Size(), nExpectedBytes );
	}
	std::set<void *> distinct( elements.begin(), elements.end() );
	EXPECT_EQ( distinct.size(), elements.size() );
	EXPECT_EQ( distinct.count( nullptr ), 0u );
}

TEST( MemoryPool, SlowGrowthKeepsBlobsEqual )
{
	CUtlMemoryPoolBase pool( 8, 10, 0, CUtlMemoryPoolBase::GROW_SLOW );
	// Thirty elements fill three blobs of ten with none left over.
	for ( int i = 0; i < 30; ++i )
		pool.Alloc();
	EXPECT_EQ( pool.BlobCount(), 3 );
	EXPECT_EQ( pool.Size(), 3u * 10 * 8 );
}

TEST( MemoryPool, FreedElementsAreReusedBeforeGrowing )
{
	CUtlMemoryPoolBase pool( 24, 3, 8 );
	void *a = pool.Alloc();
	void *b = pool.Alloc();
	void *c = pool.Alloc();
	EXPECT_EQ( pool.PeakCount(), 3 );
	pool.Free( a );
	// Freeing null must change nothing: the count drops from 3 to 2 for the one real element.
	pool.Free( nullptr );
	EXPECT_EQ( pool.Count(), 2 );
	EXPECT_EQ( pool.Alloc(), a );
	EXPECT_EQ( pool.BlobCount(), 1 );
	EXPECT_TRUE( pool.IsAllocationWithinPool( b ) );
	// The address lies inside a live element but not at its start, and the pool accepts element
	// starts alone.
	EXPECT_FALSE( pool.IsAllocationWithinPool( static_cast<char *>( c ) + 4 ) );
	int onStack = 0;
	EXPECT_FALSE( pool.IsAllocationWithinPool( &onStack ) );
	// The peak stays at 3, because taking the freed element again brought the count back to 3 and
	// not beyond.
	EXPECT_EQ( pool.PeakCount(), 3 );
}

// The elements are freed in the order 3, 1, 2, which is neither ascending nor descending. A
// last-in-first-out list would answer 2, 1, 3 and fail.
TEST( MemoryPool, FreeListIsFirstInFirstOut )
{
	CUtlMemoryPoolBase pool( 8, 4, 0, CUtlMemoryPoolBase::GROW_NONE );
	void *p[4];
	for ( auto &e : p )
		e = pool.Alloc();
	pool.Free( p[3] );
	pool.Free( p[1] );
	pool.Free( p[2] );
	EXPECT_EQ( pool.Alloc(), p[3] );
	EXPECT_EQ( pool.Alloc(), p[1] );
	EXPECT_EQ( pool.Alloc(), p[2] );
	EXPECT_EQ( pool.Alloc(), nullptr );
}

TEST( MemoryPool, AllocZeroClearsTheElement )
{
	// With one element and no growth, the second allocation has to return the memory dirtied
	// below.
	CUtlMemoryPoolBase pool( 40, 1, 8, CUtlMemoryPoolBase::GROW_NONE );
	void *p = pool.Alloc();
	memset( p, 0x5A, 40 );
	pool.Free( p );
	auto *z = static_cast<unsigned char *>( pool.AllocZero() );
	// Fatal, because zeros found in some other block would prove nothing about clearing.
	ASSERT_EQ( static_cast<void *>( z ), p );
	for ( int i = 0; i < 40; ++i )
		ASSERT_EQ( z[i], 0 );
}

TEST( MemoryPool, PurgeGivesEveryBlobBack )
{
	// A plain array, so that holding the pointers adds no heap block to the counts.
	void *v[100];
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	int64_t nBlobBlocks = 0, nAfterPurge = 0, nAfterDestruction = 0;
	{
		CUtlMemoryPoolBase pool( 32, 16, 16, CUtlMemoryPoolBase::GROW_SLOW, "TestPool" );
		for ( auto &e : v )
			e = pool.Alloc();
		nBlobBlocks = PlinTest_GetAllocStats().nLiveBlocks - before.nLiveBlocks;
		for ( void *p : v )
			pool.Free( p );
		pool.Purge();
		nAfterPurge = PlinTest_GetAllocStats().nLiveBlocks - before.nLiveBlocks;
		EXPECT_EQ( pool.BlobCount(), 0 );
		EXPECT_EQ( pool.Count(), 0 );
		EXPECT_EQ( pool.Size(), 0u );
		EXPECT_STREQ( pool.GetName(), "TestPool" );
		// Usable again after a purge; the destructor purges too.
		EXPECT_NE( pool.Alloc(), nullptr );
	}
	// Read after the pool's scope has ended, so it covers the blob allocated again after the
	// purge.
	nAfterDestruction = PlinTest_GetAllocStats().nLiveBlocks - before.nLiveBlocks;
	// One hundred elements at 16 to a blob need 7 blobs, each of them a single allocation.
	EXPECT_EQ( nBlobBlocks, 7 );
	EXPECT_EQ( nAfterPurge, 0 );
	EXPECT_EQ( nAfterDestruction, 0 );
}

TEST( MemoryPool, FailedBlobAllocationAnswersNull )
{
	CUtlMemoryPoolBase pool( 16, 4 );
	// With 0 the very next allocation fails, which is the pool's first blob; -1 turns the failures
	// off again, before the test framework might need memory to report something.
	PlinTest_FailAllocationsAfter( 0 );
	void *p = pool.Alloc();
	PlinTest_FailAllocationsAfter( -1 );
	EXPECT_EQ( p, nullptr );
	EXPECT_EQ( pool.Count(), 0 );
	// A failed growth must leave the pool able to grow later.
	EXPECT_NE( pool.Alloc(), nullptr );
}

TEST( MemoryPool, ModuleNodePool )
{
	EXPECT_EQ( g_ModuleNodePool.ElementSize(), 32 );
	EXPECT_EQ( g_ModuleNodePool.Alignment(), 16 );
	EXPECT_STREQ( g_ModuleNodePool.GetName(), "mempool" );
	void *p = g_ModuleNodePool.Alloc();
	EXPECT_EQ( reinterpret_cast<uintptr_t>( p ) % 16, 0u );
	// The pool is global and outlives the test, so the element is handed back.
	g_ModuleNodePool.Free( p );
}

// Every element a thread holds carries its stamp; an element handed out twice at once
// would have its stamp overwritten by the other holder.
TEST( MemoryPool, ManyThreadsAllocateAndFreeWithoutLossOrDuplicates )
{
	CUtlMemoryPoolBase pool( 16, 64, 8, CUtlMemoryPoolBase::GROW_SLOW );
	// At most 8 * 40 = 320 elements are held at once, which is 5 full blobs of 64. With one spare
	// per thread the limit checked below is 13 blobs.
	const int kThreads = 8, kRounds = 300, kHeld = 40;
	std::atomic<int> nCorrupt{ 0 }, nNull{ 0 };
	std::vector<std::thread> threads;
	// The thread number is captured by value, since the loop variable moves on while the thread
	// runs; the pool and counters are shared by reference.
	for ( int t = 0; t < kThreads; ++t )
		threads.emplace_back( [&, t] {
			std::vector<uint64_t *> held;
			for ( int r = 0; r < kRounds; ++r )
			{
				for ( int i = 0; i < kHeld; ++i )
				{
					auto *p = static_cast<uint64_t *>( pool.Alloc() );
					if ( !p )
					{
						nNull.fetch_add( 1 );
						continue;
					}
					// The upper half holds the thread and the lower half a running number: thread
					// 2, round 1, element 3 stores 2 << 32 | 43. No two elements held at the same
					// time share a stamp.
					p[1] = ( uint64_t( t ) << 32 ) | uint64_t( r * kHeld + i );
					held.push_back( p );
				}
				for ( size_t i = 0; i < held.size(); ++i )
				{
					// Rebuilds the stamp from the position in the list, and does so before the
					// free, after which another thread may own and overwrite the element.
					if ( held[i][1] != ( ( uint64_t( t ) << 32 ) | uint64_t( r * kHeld + int( i ) ) ) )
						nCorrupt.fetch_add( 1 );
					pool.Free( held[i] );
				}
				held.clear();
			}
		} );
	// All threads must have ended before the counters and the pool's totals are final.
	for ( auto &th : threads )
		th.join();
	EXPECT_EQ( nCorrupt.load(), 0 );
	EXPECT_EQ( nNull.load(), 0 );
	EXPECT_EQ( pool.Count(), 0 );
	EXPECT_LE( pool.PeakCount(), kThreads * kHeld );
	// A single thread already holds 40 elements before it frees its first.
	EXPECT_GE( pool.PeakCount(), kHeld );
	// Never more blobs than the peak needs (one spare in flight per thread at most).
	EXPECT_LE( pool.BlobCount(), ( kThreads * kHeld ) / 64 + kThreads );

	// Every element of every blob is back on the free list exactly once.
	int nElements = int( pool.Size() / 16 );
	std::set<void *> seen;
	// Draws as many elements as the blobs contain; an element listed twice would fail to insert
	// the second time.
	for ( int i = 0; i < nElements; ++i )
		EXPECT_TRUE( seen.insert( pool.Alloc() ).second );
	EXPECT_EQ( pool.BlobCount(), int( pool.Size() / ( 64 * 16 ) ) );
}

using MemoryPoolDeathTest = ::testing::Test;
TEST_F( MemoryPoolDeathTest, ZeroElementsPerBlobIsFatal )
{
	// This style runs the death test in a freshly started process instead of a bare fork, which
	// matters once other tests have used threads.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// The constructor itself must end the process with code 1 and print the message to standard
	// error, before any element is requested.
	EXPECT_EXIT( { CUtlMemoryPoolBase pool( 16, 0 ); }, ::testing::ExitedWithCode( 1 ),
		"CUtlMemoryPoolBase: Cannot specify 0 elements to grow each time!" );
}
} // namespace
