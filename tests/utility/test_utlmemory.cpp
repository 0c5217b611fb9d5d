// Container storage, the growth rule, the lock-free list header and the module's allocation entry points.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "plin0/memalloc.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/tslist.h"
#include "plin1/utlmemory.h"
#include "plin1/utlvector.h"

namespace
{
// One row of the growth table: the first four fields are the arguments of UtlMemoryGrowCount in
// call order, the last is its answer. Rows are filled by position, so reordering the fields
// changes what each row means.
struct GrowCase_t
{
	int allocationCount, growSize, requested, bytesPerItem, expected;
};

// Allocations stored here escape, so the compiler cannot drop a new/delete pair.
void *volatile g_pSink;

// Restores the allocator's failure injection however the test ends.
struct AllocFailureGuard_t
{
	// A failed ASSERT leaves the test at once, so the reset sits in a destructor; -1 lets
	// allocations through again.
	~AllocFailureGuard_t() { PlinTest_FailAllocationsAfter( -1 ); }
};
} // namespace

// With a grow size the rows follow ((requested - 1) / growSize + 1) * growSize: 11 in steps of 10
// gives 10 / 10 + 1 = 2 steps, so 20. A request of 0 still gives 10, because -1 / 10 truncates to
// 0. The current count plays no part there: 100 allocated, step 7 and request 3 give 7, less than
// what is already held.
TEST( UtlMemoryGrowCount, AnswersTheRuleForDoublingAndGrowSizes )
{
	// The first-allocation rows fit (31 + bytesPerItem) / bytesPerItem: 12-byte items give 43 / 12
	// = 3 and 31-byte items 62 / 31 = 2. A request above that is taken as it stands, so 40
	// one-byte items give 40 and not 64. Doubling starts from a count already held: 8 goes through
	// 16, 32 and 64 to 128 for a request of 100, while a request that fits leaves the count alone.
	const GrowCase_t cases[] = {
		// A first allocation holds about 32 bytes.
		{ 0, 0, 1, 1, 32 },
		{ 0, 0, 1, 2, 16 },
		{ 0, 0, 1, 4, 8 },
		{ 0, 0, 1, 8, 4 },
		{ 0, 0, 1, 12, 3 },
		{ 0, 0, 1, 16, 2 },
		{ 0, 0, 1, 31, 2 },
		{ 0, 0, 1, 32, 1 },
		{ 0, 0, 1, 100, 1 },
		{ 0, 0, 40, 1, 40 },
		// Doubling from the current count until the request fits.
		{ 8, 0, 9, 4, 16 },
		{ 8, 0, 100, 4, 128 },
		{ 16, 0, 16, 4, 16 },
		{ 16, 0, 3, 4, 16 },
		// The first doubling past 0x3FFFFFFF answers the largest count.
		{ 0x20000000, 0, 0x20000001, 1, 0x7FFFFFFF },
		{ 0x1FFFFFFF, 0, 0x3FFFFFFE, 1, 0x3FFFFFFE },
		{ 0x1FFFFFFF, 0, 0x3FFFFFFF, 1, 0x7FFFFFFF },
		// A grow size rounds the request up to its multiple.
		{ 0, 10, 1, 4, 10 },
		{ 10, 10, 11, 4, 20 },
		{ 0, 10, 0, 4, 10 },
		{ 0, 10, 20, 4, 20 },
		{ 100, 7, 3, 4, 7 },
		// The rule taken exactly even for a request at the bottom of the range (no
		// overflow on the way, which the sanitizer build would stop at).
		{ 0, 10, INT32_MIN, 4, -2147483630 },
	};
	for ( const GrowCase_t &c : cases )
	{
		// The arguments are printed on failure because all rows share this one line.
		EXPECT_EQ( UtlMemoryGrowCount( c.allocationCount, c.growSize, c.requested, c.bytesPerItem ), c.expected )
			<< "(" << c.allocationCount << ", " << c.growSize << ", " << c.requested << ", " << c.bytesPerItem << ")";
	}
}

// Grow takes the number of extra items, not the new total. The first Grow( 1 ) asks for 1 item and
// gets 32 / 4 = 8; the second asks for 8 + 1 = 9 and doubles to 16.
TEST( UtlMemory, GrowDoublesOrRoundsAndKeepsContents )
{
	CUtlMemory<int> doubling;
	doubling.Grow( 1 );
	EXPECT_EQ( doubling.NumAllocated(), 8 );
	for ( int i = 0; i < 8; ++i )
		doubling[i] = i * 3;
	doubling.Grow( 1 );
	EXPECT_EQ( doubling.NumAllocated(), 16 );
	// Only the first 8 items were written; the 8 gained by growing have no defined value and must
	// not be read.
	for ( int i = 0; i < 8; ++i )
		EXPECT_EQ( doubling[i], i * 3 );
	// The allocator's own size shows that the block really grew, not just the recorded count.
	EXPECT_EQ( g_pMemAlloc->GetSize( doubling.Base() ), 16 * sizeof( int ) );

	CUtlMemory<int> stepped( 10 );
	stepped.Grow( 1 );
	EXPECT_EQ( stepped.NumAllocated(), 10 );
	stepped.Grow( 1 );
	EXPECT_EQ( stepped.NumAllocated(), 20 );
	EXPECT_EQ( stepped.GrowWord(), 10 );
}

// The statement of a death test runs in a child process, so the failure injection switched on
// inside it does not reach later tests and needs no AllocFailureGuard_t.
TEST( UtlMemoryDeathTest, GrowEndsAtTheRequestWhenRoundingOverflows )
{
	// ((0x7FFFFFFF - 1) / 0x3FFFFFFF + 1) * 0x3FFFFFFF does not fit in 32 bits: the
	// count settles on the request itself. The block is refused, which shows the size
	// asked for (a refused allocation is fatal).
	EXPECT_EXIT(
		{
			CUtlMemory<char> mem( 0x3FFFFFFF );
			PlinTest_FailAllocationsAfter( 0 );
			mem.Grow( 0x7FFFFFFF );
		},
		::testing::ExitedWithCode( 1 ), "out of memory growing to 2147483647 bytes" );
}

TEST( UtlMemory, InlineBufferMovesToTheHeapAtFirstGrowth )
{
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		CUtlVectorFixedGrowable<int, 16> vec;
		// Kept for comparison: Base() equals this address for as long as the elements live inside
		// the vector object itself.
		const int *pInline = vec.Base();
		EXPECT_EQ( vec.Memory().GrowWord(), UTLMEMORY_EXTERNAL_GROWABLE );
		for ( int i = 0; i < 16; ++i )
			vec.AddToTail( 100 + i );
		EXPECT_EQ( vec.Base(), pInline );
		// The total of allocations is compared, not the live blocks, so a block taken and given
		// back in between would show as well.
		EXPECT_EQ( PlinTest_GetAllocStats().nTotalAllocs, before.nTotalAllocs );

		// The 17th element is the first that does not fit. Growth doubles 16 to 32, copies the
		// elements to a heap block and clears the external marker, which leaves a grow word of 0,
		// plain doubling from then on.
		vec.AddToTail( 116 );
		EXPECT_NE( vec.Base(), pInline );
		EXPECT_EQ( vec.NumAllocated(), 32 );
		EXPECT_EQ( vec.Memory().GrowWord(), 0 );
		EXPECT_EQ( g_pMemAlloc->GetSize( vec.Base() ), 32 * sizeof( int ) );
		for ( int i = 0; i < 17; ++i )
			EXPECT_EQ( vec[i], 100 + i );
		// The inline buffer was left as it was, not handed to the allocator.
		for ( int i = 0; i < 16; ++i )
			EXPECT_EQ( pInline[i], 100 + i );
		// Exactly one block more: the heap storage that replaced the inline buffer. It has to be
		// gone once the scope closes and the vector is destroyed.
		EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks + 1 );
	}
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}

TEST( UtlMemory, InlineBufferKeepsItsGrowSize )
{
	int inlineBuf[4];
	CUtlMemory<int> mem( 5 );
	mem.SetExternalGrowable( inlineBuf, 4 );
	// The grow word carries the external marker and a step size together, so the step is or-ed in
	// beside the marker. Assigning 5 would drop the marker and make the stack buffer look like
	// owned storage.
	mem.m_nGrowSize |= 5;
	// The request is 4 + 1 = 5, which the step of 5 rounds to 5; doubling would have given 8. The
	// marker goes with the move to the heap and the step stays.
	mem.Grow( 1 );
	EXPECT_NE( mem.Base(), inlineBuf );
	EXPECT_EQ( mem.NumAllocated(), 5 );
	EXPECT_EQ( mem.GrowWord(), 5 );
}

// For fixed external storage Grow and Purge change nothing: pointer, count and grow word stay as
// they were. A caller of Grow therefore can't assume that the room it asked for exists and has to
// look at the count again.
TEST( UtlMemory, FixedExternalStorageNeverGrowsOrFrees )
{
	int buf[4] = { 1, 2, 3, 4 };
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	CUtlMemory<int> mem( buf, 4 );
	mem.Grow( 10 );
	EXPECT_EQ( mem.Base(), buf );
	EXPECT_EQ( mem.NumAllocated(), 4 );
	EXPECT_EQ( mem.GrowWord(), UTLMEMORY_EXTERNAL_FIXED );
	mem.Purge();
	EXPECT_EQ( mem.Base(), buf );
	EXPECT_EQ( mem.NumAllocated(), 4 );
	EXPECT_EQ( PlinTest_GetAllocStats().nTotalAllocs, before.nTotalAllocs );
}

// Ownership decides what Purge does. A lent buffer keeps both its pointer and its count, while
// owned storage gives its block back and ends with a null base and a count of 0.
TEST( UtlMemory, PurgeReleasesOnlyOwnedStorage )
{
	int buf[8];
	CUtlMemory<int> inlineMem;
	inlineMem.SetExternalGrowable( buf, 8 );
	inlineMem.Purge();
	EXPECT_EQ( inlineMem.Base(), buf );
	EXPECT_EQ( inlineMem.NumAllocated(), 8 );

	// Owned storage without a block: only the count goes.
	CUtlMemory<int> empty;
	// A count without a block is set by hand, to show that Purge resets the count even when the
	// base is null.
	empty.m_nAllocationCount = 5;
	empty.Purge();
	EXPECT_EQ( empty.Base(), nullptr );
	EXPECT_EQ( empty.NumAllocated(), 0 );

	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	CUtlMemory<int> owned( 0, 4 );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks + 1 );
	owned.Purge();
	EXPECT_EQ( owned.Base(), nullptr );
	EXPECT_EQ( owned.NumAllocated(), 0 );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}

// Capacity follows the growth rule and never drops in SetCount: 10 bytes take the first allocation
// of 32, counts up to 32 reuse it at the same address, and 33 doubles it to 64. Setting the count
// to 0 keeps the 64.
TEST( UtlVector, SetCountGrowsFirstAndShrinksInPlace )
{
	CUtlVector<unsigned char> bytes;
	bytes.SetCount( 10 );
	EXPECT_EQ( bytes.Count(), 10 );
	EXPECT_EQ( bytes.NumAllocated(), 32 );
	unsigned char *pBase = bytes.Base();

	bytes.SetCount( 3 );
	EXPECT_EQ( bytes.Count(), 3 );
	EXPECT_EQ( bytes.NumAllocated(), 32 );
	EXPECT_EQ( bytes.Base(), pBase );

	bytes.SetCount( 32 );
	EXPECT_EQ( bytes.NumAllocated(), 32 );
	EXPECT_EQ( bytes.Base(), pBase );

	bytes.SetCount( 33 );
	EXPECT_EQ( bytes.Count(), 33 );
	EXPECT_EQ( bytes.NumAllocated(), 64 );

	bytes.SetCount( 0 );
	EXPECT_EQ( bytes.Count(), 0 );
	EXPECT_EQ( bytes.NumAllocated(), 64 );
}

namespace
{
std::vector<int> g_DestroyedOrder;
// Each destructor run records its id, so the vector shows both how many objects were destroyed and
// in which order. Temporaries are recorded too.
struct Tracked_t
{
	int id;
	explicit Tracked_t( int n = -1 ) : id( n ) {}
	~Tracked_t() { g_DestroyedOrder.push_back( id ); }
};
} // namespace

TEST( UtlVector, PurgeDestroysLastToFirstAndReleasesStorage )
{
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		CUtlVector<Tracked_t> vec;
		for ( int i = 0; i < 3; ++i )
			vec.AddToTail( Tracked_t( i ) );
		// The temporaries handed to AddToTail have already logged their own destruction, so the
		// log is emptied to leave just what Purge destroys.
		g_DestroyedOrder.clear();
		vec.Purge();
		EXPECT_EQ( g_DestroyedOrder, ( std::vector<int>{ 2, 1, 0 } ) );
		EXPECT_EQ( vec.Count(), 0 );
		EXPECT_EQ( vec.NumAllocated(), 0 );
		EXPECT_EQ( vec.Base(), nullptr );

		// The purged vector is used again, and this time its destructor has to destroy the
		// elements in the same last-to-first order.
		vec.AddToTail( Tracked_t( 7 ) );
		vec.AddToTail( Tracked_t( 8 ) );
		g_DestroyedOrder.clear();
	}
	EXPECT_EQ( g_DestroyedOrder, ( std::vector<int>{ 8, 7 } ) );
	// The log's own buffer comes from the allocator being counted. Assigning a new vector releases
	// it, whereas clear() would keep it and the live block count would be one too high.
	g_DestroyedOrder = std::vector<int>();
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}

namespace
{
struct ListNode_t : TSLNodeBase_t
{
	int id;
};

// Reads bits 16 to 31 of the header value. The low 16 bits are left out, as they change with the
// list's length.
uint64_t Sequence( const CTSListBase &list )
{
	return ( list.RawHead().m_Value >> 16 ) & 0xFFFF;
}
} // namespace

TEST( TSList, DetachAllOfAnEmptyListWritesNothing )
{
	CTSListBase list;
	ListNode_t node;
	// A push and a pop put the header through use first, so the byte comparison covers more than a
	// newly built header.
	list.Push( &node );
	EXPECT_EQ( list.Pop(), &node );

	TSLHead_t before;
	memcpy( &before, &list.RawHead(), sizeof( before ) );
	EXPECT_EQ( list.DetachAll(), nullptr );
	EXPECT_EQ( memcmp( &before, &list.RawHead(), sizeof( before ) ), 0 );
}

// Pushing puts a node in front, so nodes 0, 1, 2 come back as 2, 1, 0 with a null link at the end.
// The header keeps its sequence and loses the rest: its value is then the sequence shifted left by
// 16, with zero low bits.
TEST( TSList, DetachAllTakesTheWholeChainAndKeepsTheSequence )
{
	CTSListBase list;
	ListNode_t nodes[3];
	for ( int i = 0; i < 3; ++i )
	{
		nodes[i].id = i;
		list.Push( &nodes[i] );
	}
	uint64_t sequence = Sequence( list );
	EXPECT_EQ( list.Count(), 3 );

	TSLNodeBase_t *pFirst = list.DetachAll();
	ASSERT_EQ( pFirst, &nodes[2] );
	EXPECT_EQ( pFirst->Next, &nodes[1] );
	EXPECT_EQ( pFirst->Next->Next, &nodes[0] );
	EXPECT_EQ( pFirst->Next->Next->Next, nullptr );

	EXPECT_EQ( list.RawHead().Next, nullptr );
	EXPECT_EQ( list.RawHead().m_Value, sequence << 16 );
	EXPECT_EQ( list.Count(), 0 );
}

TEST( TSList, DetachAllBesidePushesLosesAndRepeatsNoNode )
{
	constexpr int kThreads = 4;
	constexpr int kPerThread = 20000;
	std::vector<ListNode_t> nodes( kThreads * kPerThread );
	for ( size_t i = 0; i < nodes.size(); ++i )
		nodes[i].id = int( i );

	CTSListBase list;
	std::atomic<int> nRunning{ kThreads };
	std::vector<int> seen( nodes.size(), 0 );
	// Runs on the main thread only, so seen needs no lock. Each node is pushed once, so a detached
	// chain is no longer touched by the pushers and its links can be followed freely.
	auto collect = [&]( TSLNodeBase_t *p ) {
		for ( ; p; p = p->Next )
			++seen[size_t( static_cast<ListNode_t *>( p )->id )];
	};

	std::vector<std::thread> pushers;
	for ( int t = 0; t < kThreads; ++t )
	{
		pushers.emplace_back( [&, t] {
			for ( int i = 0; i < kPerThread; ++i )
				list.Push( &nodes[size_t( t * kPerThread + i )] );
			// Counted down after the thread's last push, so a zero count means that every node has
			// been pushed.
			nRunning.fetch_sub( 1 );
		} );
	}
	while ( nRunning.load() > 0 )
		collect( list.DetachAll() );
	for ( std::thread &t : pushers )
		t.join();
	// Nodes pushed after the loop's last detach are still in the list; without this pass they
	// would be reported as lost.
	collect( list.DetachAll() );

	for ( size_t i = 0; i < seen.size(); ++i )
		ASSERT_EQ( seen[i], 1 ) << "node " << i;
	EXPECT_EQ( list.RawHead().Next, nullptr );
	EXPECT_EQ( list.Count(), 0 );
}

TEST( ModuleAllocation, NewAndDeleteGoThroughThePlatformAllocator )
{
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	int *pArray = new int[100];
	auto *pOne = new double( 1.5 );
	g_pSink = pOne;
	// A single snapshot taken before the checks keeps anything the checks allocate out of both
	// figures. Two blocks are expected, holding 100 ints and one double.
	PlinTestAllocStats_t during = PlinTest_GetAllocStats();
	EXPECT_EQ( during.nLiveBlocks - before.nLiveBlocks, 2 );
	EXPECT_EQ( during.nLiveBytes - before.nLiveBytes, int64_t( 100 * sizeof( int ) + sizeof( double ) ) );
	EXPECT_EQ( g_pMemAlloc->GetSize( pArray ), 100 * sizeof( int ) );
	delete pOne;
	delete[] pArray;
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );

	// Alignment above the default makes the compiler call the aligned forms of new and delete,
	// which are separate entry points and have to reach the same allocator.
	struct alignas( 64 ) Wide_t
	{
		char bytes[64];
	};
	auto *pWide = new Wide_t;
	g_pSink = pWide;
	EXPECT_EQ( reinterpret_cast<uintptr_t>( pWide ) % 64, 0u );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks + 1 );
	delete pWide;
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}

TEST( ModuleAllocation, NonThrowingNewUsesThePlatformAllocatorAndAnswersNull )
{
	AllocFailureGuard_t guard;
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	char *p = new ( std::nothrow ) char[16];
	g_pSink = p;
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( g_pMemAlloc->GetSize( p ), 16u );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks + 1 );
	delete[] p;

	struct alignas( 128 ) Wide_t
	{
		char bytes[128];
	};
	auto *pWide = new ( std::nothrow ) Wide_t;
	g_pSink = pWide;
	ASSERT_NE( pWide, nullptr );
	EXPECT_EQ( reinterpret_cast<uintptr_t>( pWide ) % 128, 0u );
	delete pWide;
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );

	// Both the plain and the aligned form must answer null here. Injection is switched off again
	// before the checks, so that reporting a failure can still allocate.
	PlinTest_FailAllocationsAfter( 0 );
	void *pRefused = new ( std::nothrow ) char[16];
	void *pRefusedWide = new ( std::nothrow ) Wide_t;
	PlinTest_FailAllocationsAfter( -1 );
	EXPECT_EQ( pRefused, nullptr );
	EXPECT_EQ( pRefusedWide, nullptr );
}

TEST( ModuleAllocation, NewBeforeThePlatformStartedStartsIt )
{
	IMemAlloc *pAllocator = g_pMemAlloc;
	// A null pointer imitates a module that allocates before the platform is up. The new below has
	// to find the same allocator object again, not make a second one.
	g_pMemAlloc = nullptr;
	int *p = new int( 3 );
	g_pSink = p;
	EXPECT_EQ( g_pMemAlloc, pAllocator );
	// EXPECT does not leave the test, so this runs even after a mismatch, and the delete below and
	// later tests use the allocator that was there at the start.
	g_pMemAlloc = pAllocator;
	delete p;
}

TEST( ModuleAllocationDeathTest, FailedNewIsFatal )
{
	// Only requests of 1 << 20 = 1048576 bytes or more are refused, so smaller allocations made
	// while reporting still succeed and the whole message can be checked.
	EXPECT_EXIT(
		{
			PlinTest_FailAllocationsOfAtLeast( 1 << 20 );
			g_pSink = new char[1 << 20];
		},
		::testing::ExitedWithCode( 1 ), "Out of memory: failed to allocate 1048576 bytes" );
}

TEST( ModuleAllocationDeathTest, ExhaustedHeapStillEndsWithExitCodeOne )
{
	// Every allocation fails, the report's own included: no recursion, just the exit.
	EXPECT_EXIT(
		{
			PlinTest_FailAllocationsAfter( 0 );
			g_pSink = new char[64];
		},
		::testing::ExitedWithCode( 1 ), "" );
}

TEST( ModuleBinaryName, IsTheModulesFileName )
{
	EXPECT_STREQ( GetModuleBinaryName(), "libkanvagl.so" );
}

// Running out of storage is fatal rather than a write past the block.
TEST( UtlContainerDeathTest, OverflowsAreFatal )
{
	// Four elements fill the lent array; the fifth finds no room and cannot move to the heap.
	EXPECT_EXIT(
		{
			int fixed[4];
			CUtlVector<int> v( fixed, 4 );
			for ( int i = 0; i < 5; ++i )
				v.AddToTail( i );
		},
		::testing::ExitedWithCode( 1 ), "CUtlVector overflow! \\(5 elements wanted in fixed memory of 4\\)" );
	EXPECT_EXIT(
		{
			int fixed[4];
			CUtlVector<int> v( fixed, 4 );
			v.SetCount( 8 );
		},
		::testing::ExitedWithCode( 1 ), "CUtlVector overflow!" );
	// A count that would pass INT_MAX stops before any element is written.
	EXPECT_EXIT(
		{
			CUtlVector<char> v;
			v.AddToTail( 'a' );
			v.AddMultipleToTail( 0x7FFFFFFF );
		},
		::testing::ExitedWithCode( 1 ), "CUtlVector overflow! \\(1 \\+ 2147483647 elements\\)" );
	// The first Grow leaves 32 items allocated, so the second would need 32 + 2147483647, past the
	// int range. It ends there, before the allocator is asked.
	EXPECT_EXIT(
		{
			CUtlMemory<char> m;
			m.Grow( 16 );
			m.Grow( 0x7FFFFFFF );
		},
		::testing::ExitedWithCode( 1 ), "CUtlMemory overflow!" );
	// The message names the size after the growth rule: 16 were requested, 32 bytes were asked of
	// the allocator.
	EXPECT_EXIT(
		{
			CUtlMemory<char> m;
			PlinTest_FailAllocationsAfter( 0 );
			m.Grow( 16 );
		},
		::testing::ExitedWithCode( 1 ), "out of memory growing to 32 bytes" );
}

// The counterpart of the overflow test: exactly 4 elements fit, and only a fifth would be fatal.
TEST( UtlVector, FixedExternalMemoryFillsToItsSize )
{
	int fixed[4];
	CUtlVector<int> v( fixed, 4 );
	for ( int i = 0; i < 4; ++i )
		v.AddToTail( i );
	EXPECT_EQ( v.Count(), 4 );
	EXPECT_EQ( v.Base(), fixed );
	v.Purge();
	EXPECT_EQ( v.Base(), fixed );   // lent memory is never freed
}
