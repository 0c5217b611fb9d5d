// Memory stacks over real reserved and committed address space, and the chained block allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plin0/memalloc.h"
#include "plin1/memstack.h"
#include "platform/testing/plin0_testing.h"
#include "platform/testing/plin0_threading_testing.h"

namespace
{
// An object that was never initialised must still answer its getters: the name is a placeholder,
// the base is null, and Alloc gives nullptr instead of handing out an address counted from a null
// base.
TEST( MemoryStack, StartsEmpty )
{
	CMemoryStack stack;
	EXPECT_STREQ( stack.GetName(), "unknown" );
	EXPECT_EQ( stack.GetAlignment(), 16u );
	EXPECT_EQ( stack.GetBase(), nullptr );
	EXPECT_EQ( stack.Alloc( 16 ), nullptr );
}

struct InitCase_t
{
	// The first row of fields goes to Init in this order, and the second is what the getters must
	// answer afterwards. nExpectedCommit is compared with GetSize, so size here means committed
	// bytes and not bytes handed out.
	uint32_t nMax, nIncrement, nInitial, nAlignment;
	uint32_t nExpectedMax, nExpectedIncrement, nExpectedCommit, nExpectedAlignment;
};

// The maximum is rounded up to a multiple of 65536, so 100000 becomes 131072 and 1 becomes 65536.
// The increment is rounded up to whole 4096-byte pages, 5000 to 8192, with 0 giving one page. The
// initial part is then rounded up to the increment: 1 byte commits 8192, and 4097 bytes with a
// three-page increment commit 12288. Alignment 6 becomes 8, and 0 becomes 4.
TEST( MemoryStack, InitRoundsAndCommitsTheInitialPart )
{
	const InitCase_t cases[] = {
		{ 100000, 0, 0, 16, 131072, 4096, 0, 16 },
		{ 100000, 5000, 1, 6, 131072, 8192, 8192, 8 },
		{ 65536, 65536, 65536, 0, 65536, 65536, 65536, 4 },
		{ 1, 3 * 4096, 4097, 16, 65536, 3 * 4096, 3 * 4096, 16 },
	};
	for ( const auto &c : cases )
	{
		CMemoryStack stack;
		ASSERT_TRUE( stack.Init( "case", c.nMax, c.nIncrement, c.nInitial, c.nAlignment ) ) << c.nMax;
		EXPECT_EQ( stack.GetMaxSize(), c.nExpectedMax );
		EXPECT_EQ( stack.GetCommitIncrement(), c.nExpectedIncrement );
		EXPECT_EQ( stack.GetSize(), c.nExpectedCommit );
		EXPECT_EQ( stack.GetAlignment(), c.nExpectedAlignment );
		EXPECT_STREQ( stack.GetName(), "case" );
		if ( c.nExpectedCommit )
			memset( stack.GetBase(), 0x11, c.nExpectedCommit );   // committed pages are writable
	}
}

TEST( MemoryStack, MaximumSizeThatWrapsIn32BitsIsRefused )
{
	CMemoryStack stack;
	// Rounding 0xFFFFF001 up to a multiple of 65536 gives 0x100000000, which is 0 in 32 bits.
	// Without the refusal the stack would pass for a success while reserving nothing.
	EXPECT_FALSE( stack.Init( "huge", 0xFFFFF001u, 0, 0, 16 ) );
	EXPECT_EQ( stack.GetBase(), nullptr );
	// Here the maximum is harmless but the increment wraps: 0xFFFFFFFF rounded up to a page is
	// again 0x100000000. A refused Init leaves the object reusable, as the next call on the same
	// stack shows.
	EXPECT_FALSE( stack.Init( "huge", 0x10000u, 0xFFFFFFFFu, 0, 16 ) );
	// The largest size that still fits is reserved.
	EXPECT_TRUE( stack.Init( "big", 0xFFFF0000u, 0, 0, 16 ) );
	EXPECT_EQ( stack.GetMaxSize(), 0xFFFF0000u );
}

TEST( MemoryStack, AllocationCommitsPagesOnDemand )
{
	CMemoryStack stack;
	ASSERT_TRUE( stack.Init( "demand", 1 << 20, 4096, 0, 16 ) );
	EXPECT_EQ( stack.GetSize(), 0u );
	// With no initial commit the first allocation has to commit its own page. The 10 bytes are
	// rounded up to 16, which is why the next pointer is expected at a + 16.
	auto *a = static_cast<uint8_t *>( stack.Alloc( 10 ) );
	ASSERT_EQ( a, stack.GetBase() );
	EXPECT_EQ( stack.GetSize(), 4096u );
	// 5000 is rounded up to 5008, so the top moves from 16 to 5024. That passes the first page by
	// 928 bytes, and one more increment brings the commit to 8192.
	auto *b = static_cast<uint8_t *>( stack.Alloc( 5000 ) );
	EXPECT_EQ( b, a + 16 );
	EXPECT_EQ( stack.GetSize(), 8192u );
	memset( b, 0x22, 5000 );
	EXPECT_EQ( stack.GetCurrentAllocPoint(), 16u + 5008u );
	// Full: the maximum is never passed.
	EXPECT_EQ( stack.Alloc( 1 << 20 ), nullptr );
	// This asks for exactly what remains, 1048576 - 5024 = 1043552 bytes. It can only succeed if
	// the refused request before it left the allocation point alone. Afterwards even 1 byte,
	// rounded up to 16, no longer fits.
	EXPECT_NE( stack.Alloc( ( 1 << 20 ) - 16 - 5008 ), nullptr );
	EXPECT_EQ( stack.GetSize(), size_t( 1 ) << 20 );
	EXPECT_EQ( stack.Alloc( 1 ), nullptr );
}

TEST( MemoryStack, FreeAllWithDecommitReallyGivesPagesBack )
{
	CMemoryStack stack;
	ASSERT_TRUE( stack.Init( "decommit", 1 << 20, 0, 0, 16 ) );
	auto *p = static_cast<uint8_t *>( stack.Alloc( 3 * 4096 ) );
	memset( p, 0x77, 3 * 4096 );
	// Without decommit just the allocation point goes back to zero. The pages stay committed with
	// their old bytes, so callers must not expect cleared memory from a reused stack.
	stack.FreeAll( false );
	EXPECT_EQ( stack.GetSize(), 3u * 4096 );
	EXPECT_EQ( stack.GetUsed(), 0u );
	EXPECT_EQ( static_cast<uint8_t *>( stack.Alloc( 16 ) )[0], 0x77 );   // kept

	stack.FreeAll( true );
	EXPECT_EQ( stack.GetSize(), 0u );
	auto *q = static_cast<uint8_t *>( stack.Alloc( 3 * 4096 ) );
	// Decommitting keeps the address range reserved, so the same base comes back. The loop then
	// samples every 512 bytes, eight times in each page, and a page that had stayed committed
	// would show 0x77 instead of zero.
	ASSERT_EQ( q, p );
	for ( int i = 0; i < 3 * 4096; i += 512 )
		ASSERT_EQ( q[i], 0 ) << i;   // fresh pages
}

TEST( MemoryStack, FreeToAllocPointKeepsTheMinimumCommit )
{
	CMemoryStack stack;
	// The initial 8192 bytes become the floor for later shrinking. The mark lies at 112, since 100
	// is rounded up to 16s. Another 40000 bytes put the top at 40112, which needs ten pages, or
	// 40960 bytes. Going back to the mark would need one page, yet two stay.
	ASSERT_TRUE( stack.Init( "mark", 1 << 20, 4096, 8192, 16 ) );
	stack.Alloc( 100 );
	uint32_t mark = stack.GetCurrentAllocPoint();
	stack.Alloc( 40000 );
	EXPECT_EQ( stack.GetSize(), 40960u );
	stack.FreeToAllocPoint( mark, true );
	EXPECT_EQ( stack.GetCurrentAllocPoint(), mark );
	EXPECT_EQ( stack.GetSize(), 8192u );   // never below the initial commit
	// A point at or above the top changes nothing.
	stack.FreeToAllocPoint( mark + 64, true );
	EXPECT_EQ( stack.GetCurrentAllocPoint(), mark );
	stack.FreeToAllocPoint( 0, false );
	EXPECT_EQ( stack.GetUsed(), 0u );
}

TEST( MemoryStack, DecommitBelowTheTopWarnsAndKeepsOwnedPages )
{
	CMemoryStack stack;
	// The allocation of 12388 bytes is rounded up to 12400 and needs four pages, while the direct
	// CommitTo takes the commit to eight. Asking then for a commit down to the base would cut into
	// live data, so the request is held at the four pages in use. It still returns true, and the
	// log text is the sign that it was not followed literally.
	ASSERT_TRUE( stack.Init( "owned", 1 << 20, 4096, 0, 16 ) );
	auto *p = static_cast<uint8_t *>( stack.Alloc( 3 * 4096 + 100 ) );
	ASSERT_TRUE( stack.CommitTo( stack.GetBase() + 8 * 4096 ) );
	EXPECT_EQ( stack.GetSize(), 8u * 4096 );
	PlinTest_CaptureLog( true );
	EXPECT_TRUE( stack.CommitTo( stack.GetBase() ) );
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( log, "ATTEMPTED TO DECOMMIT OWNED MEMORY STACK SPACE\n" );
	EXPECT_EQ( stack.GetSize(), 4u * 4096 );
	memset( p, 1, 3 * 4096 + 100 );   // still committed
}

TEST( MemoryStack, CommitPastTheReservationFails )
{
	CMemoryStack stack;
	ASSERT_TRUE( stack.Init( "edge", 3 * 65536, 3 * 4096, 0, 16 ) );
	// The hook's counter belongs to the whole process, so tests compare it with a value taken at
	// the start. Expecting nOom + 1 at the end also proves that the successful commit did not call
	// the hook.
	int64_t nOom = PlinTest_GetAllocStats().nOutOfMemoryCalls;
	// The last increment sticks out of the reservation and is cut to its end.
	EXPECT_TRUE( stack.CommitTo( stack.GetBase() + 3 * 65536 - 1 ) );
	EXPECT_EQ( stack.GetSize(), 3u * 65536 );
	EXPECT_FALSE( stack.CommitTo( stack.GetBase() + 3 * 65536 + 1 ) );
	EXPECT_EQ( PlinTest_GetAllocStats().nOutOfMemoryCalls, nOom + 1 );
}

TEST( MemoryStack, FailuresTellTheOutOfMemoryHook )
{
	// The blocks below share this starting count, and each adds exactly one call, hence + 1 to +
	// 4. A failure reported twice, or not at all, would upset the numbers of all blocks after it.
	int64_t nOom = PlinTest_GetAllocStats().nOutOfMemoryCalls;
	{
		CMemoryStack stack;
		// The argument is how many virtual allocations may still succeed, and -1 turns the
		// failures off again. It has to be turned off before the block ends, or later allocations
		// would fail too.
		PlinTest_FailVirtualAllocAfter( 0 );
		EXPECT_FALSE( stack.Init( "noreserve", 1 << 20, 0, 0, 16 ) );
		PlinTest_FailVirtualAllocAfter( -1 );
		EXPECT_EQ( PlinTest_GetAllocStats().nOutOfMemoryCalls, nOom + 1 );
	}
	{
		CMemoryStack stack;
		PlinTest_FailVirtualAllocAfter( 1 );   // the reservation succeeds, the commit fails
		EXPECT_FALSE( stack.Init( "nocommit", 1 << 20, 0, 4096, 16 ) );
		PlinTest_FailVirtualAllocAfter( -1 );
		EXPECT_EQ( PlinTest_GetAllocStats().nOutOfMemoryCalls, nOom + 2 );
	}
	{
		CMemoryStack stack;
		// Init runs before failures are switched on, because this case needs a valid reservation
		// with nothing committed. The failing step is then the commit inside Alloc.
		ASSERT_TRUE( stack.Init( "later", 1 << 20, 0, 0, 16 ) );
		PlinTest_FailVirtualAllocAfter( 0 );
		EXPECT_EQ( stack.Alloc( 100 ), nullptr );
		PlinTest_FailVirtualAllocAfter( -1 );
		EXPECT_EQ( PlinTest_GetAllocStats().nOutOfMemoryCalls, nOom + 3 );
		EXPECT_EQ( stack.GetSize(), 0u );
		// The refused bytes are not counted as used: the next allocation starts at the base.
		EXPECT_EQ( stack.GetUsed(), 0u );
		EXPECT_EQ( stack.Alloc( 100 ), stack.GetBase() );
	}
	{
		// An initial commit larger than the reservation is refused, not committed past it.
		CMemoryStack stack;
		// One byte more than the 65536 reserved is enough for the refusal, and it counts as an
		// out-of-memory failure although no system call was made to fail.
		EXPECT_FALSE( stack.Init( "toolarge", 65536, 4096, 65537, 16 ) );
		EXPECT_EQ( PlinTest_GetAllocStats().nOutOfMemoryCalls, nOom + 4 );
	}
}

TEST( MemoryStack, CommittedSizeIsReportedToTheAllocator )
{
	int64_t nBase = PlinTest_GetAllocStats().nRegisteredUsageBytes;
	{
		CMemoryStack stack;
		ASSERT_TRUE( stack.Init( "accounted", 1 << 20, 4096, 8192, 16 ) );
		EXPECT_EQ( PlinTest_GetAllocStats().nRegisteredUsageBytes - nBase, 8192 );
		// 20000 bytes need five pages, so the registered usage grows to 20480 in total. It follows
		// the committed pages, not the bytes requested.
		stack.Alloc( 20000 );
		EXPECT_EQ( PlinTest_GetAllocStats().nRegisteredUsageBytes - nBase, 20480 );
		// FreeAll with decommit goes down to zero, below the 8192 bytes committed by Init, whereas
		// FreeToAllocPoint stops at that floor. The next allocation therefore has to commit a page
		// again.
		stack.FreeAll( true );
		EXPECT_EQ( PlinTest_GetAllocStats().nRegisteredUsageBytes - nBase, 0 );
		stack.Alloc( 1 );
		EXPECT_EQ( PlinTest_GetAllocStats().nRegisteredUsageBytes - nBase, 4096 );
	}
	// The stack went out of scope with 4096 bytes committed, so its destructor must have
	// deregistered them.
	EXPECT_EQ( PlinTest_GetAllocStats().nRegisteredUsageBytes, nBase );
}

TEST( MemoryStack, PrintContents )
{
	CMemoryStack stack;
	ASSERT_TRUE( stack.Init( "printed", 100000, 4096, 0, 16 ) );
	stack.Alloc( 3000 );
	PlinTest_CaptureLog( true );
	stack.PrintContents();
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	// Sizes are cut to whole kilobytes, not rounded: 3000 bytes become 3008, printed as 2 KB. The
	// limit is the rounded maximum, 131072 bytes or 128 KB, not the 100000 passed to Init.
	EXPECT_EQ( log, "CMemoryStack printed\n"
					"    Total used memory:      2 KB\n"
					"    Total committed memory: 4 KB\n"
					"    Max committed memory: 4 KB out of 128 KB\n" );
}

TEST( MemoryStack, TermReleasesTheReservation )
{
	CMemoryStack stack;
	ASSERT_TRUE( stack.Init( "term", 1 << 20, 0, 4096, 16 ) );
	stack.Term();
	EXPECT_EQ( stack.GetBase(), nullptr );
	EXPECT_EQ( stack.GetMaxSize(), 0u );
	EXPECT_EQ( stack.Alloc( 1 ), nullptr );
	// A second Init on the same object works after Term, and after a live Init too.
	ASSERT_TRUE( stack.Init( "again", 1 << 16, 0, 0, 16 ) );
	ASSERT_TRUE( stack.Init( "again2", 1 << 16, 0, 0, 16 ) );
	EXPECT_STREQ( stack.GetName(), "again2" );
}

TEST( MemoryStack, ThreadsAllocateDisjointRanges )
{
	CMemoryStack stack;
	// The small increment makes the threads commit pages again and again while they race: 8 * 500
	// * 48 = 192000 bytes take 47 pages. The 16 MB reservation leaves ample room, so a null result
	// cannot come from a full stack.
	ASSERT_TRUE( stack.Init( "shared", 16 << 20, 4096, 0, 16 ) );
	const int kThreads = 8, kAllocs = 500;
	// The outer vector has its full length before the threads start, and each thread appends to
	// its own inner vector, so the bookkeeping needs no lock.
	std::vector<std::vector<uint32_t *>> got( kThreads );
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < kAllocs; ++i )
			{
				// 48 bytes are twelve uint32_t, filled with a number no other allocation uses.
				// Were two ranges to overlap, the later writer would leave its number in the
				// other's block, and the check after the joins would find it.
				auto *p = static_cast<uint32_t *>( stack.Alloc( 48 ) );
				ASSERT_NE( p, nullptr );
				for ( int w = 0; w < 12; ++w )
					p[w] = uint32_t( t * kAllocs + i );
				got[size_t( t )].push_back( p );
			}
		} );
	for ( auto &th : threads )
		th.join();
	for ( int t = 0; t < kThreads; ++t )
		for ( int i = 0; i < kAllocs; ++i )
			for ( int w = 0; w < 12; ++w )
				ASSERT_EQ( got[size_t( t )][size_t( i )][w], uint32_t( t * kAllocs + i ) );
	// 48 is already a multiple of the alignment, so the used size must be the exact sum. A lost
	// update of the allocation point would make it smaller.
	EXPECT_EQ( stack.GetUsed(), size_t( kThreads ) * kAllocs * 48 );
}

// The stack's users hold its mutex while they allocate, and an allocation that has to
// commit pages takes the same mutex again.
TEST( MemoryStack, UsersHoldingTheStackMutexMayAllocate )
{
	// The stack lives on the heap so that it can be left undeleted if the thread never comes back
	// from Alloc.
	auto *pStack = new CMemoryStack;
	ASSERT_TRUE( pStack->Init( "locked", 1 << 20, 4096, 0, 16 ) );
	CThreadEvent done( true );
	int nGot = 0;
	std::thread user( [&] {
		AUTO_LOCK( pStack->GetMutex() );
		// 5000 is rounded up to 5008, so the tops are 5008, 10016, 15024 and 20032, needing 2, 3,
		// 4 and 5 pages. All four allocations thus commit while the mutex is held, which works
		// only if the same thread can take it again.
		for ( int i = 0; i < 4; ++i )
			nGot += pStack->Alloc( 5000 ) != nullptr;
		done.Set();
	} );
	// A timed wait stands before the join because joining a deadlocked thread would hang the whole
	// test run instead of failing this one test.
	bool bFinished = done.Wait( 10000 );
	EXPECT_TRUE( bFinished ) << "an allocation under the stack's mutex never returned";
	if ( !bFinished )
	{
		user.detach();   // stuck on the stack: leave both behind
		return;
	}
	user.join();
	EXPECT_EQ( nGot, 4 );
	EXPECT_EQ( pStack->GetSize(), 20480u );
	delete pStack;
}

using MemoryStackDeathTest = ::testing::Test;
// The threadsafe style starts the test anew in a child process, which matters because other tests
// here create threads. Byte 4095 is the last committed one and 4096 the first beyond it. The
// pointer is volatile so that the faulting store is not optimised away.
TEST_F( MemoryStackDeathTest, ReservedButUncommittedMemoryFaults )
{
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	CMemoryStack stack;
	ASSERT_TRUE( stack.Init( "fault", 1 << 20, 4096, 4096, 16 ) );
	volatile uint8_t *p = stack.GetBase();
	p[4095] = 1;
	EXPECT_DEATH( p[4096] = 1, "" );
}

// ---- chained block allocator ----

TEST( ChainedBlockAllocator, CarvesAlignedPiecesFromTheNewestBlock )
{
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		// The 256 bytes are the space for pieces, with the block header on top of that. The first
		// three pieces start at 0, 16 and 32 and end at 64.
		CChainedBlockAllocator alloc( 256 );
		auto *a = static_cast<uint8_t *>( alloc.Alloc( 10, 1 ) );
		auto *b = static_cast<uint8_t *>( alloc.Alloc( 8, 8 ) );
		ASSERT_NE( a, nullptr );
		EXPECT_EQ( b, a + 16 );   // rounded up to the alignment
		auto *c = static_cast<uint8_t *>( alloc.Alloc( 32, 16 ) );
		EXPECT_EQ( reinterpret_cast<uintptr_t>( c ) % 16, 0u );
		EXPECT_EQ( c, a + 32 );
		// Too little left: a new block becomes the first.
		CChainedBlockAllocator::BlockHeader_t *pFirst = alloc.FirstBlock();
		void *d = alloc.Alloc( 120, 8 );
		// After the 120 bytes of d the block is used up to 184, leaving 72, so this request opens
		// the second block. The new block is put at the head of the list with the old one linked
		// behind it.
		void *e = alloc.Alloc( 120, 8 );
		EXPECT_NE( d, nullptr );
		EXPECT_NE( alloc.FirstBlock(), pFirst );
		EXPECT_EQ( alloc.FirstBlock()->m_pNext, pFirst );
		EXPECT_NE( e, nullptr );
		memset( d, 1, 120 );
		memset( e, 2, 120 );
		EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks - before.nLiveBlocks, 2 );
		alloc.FreeAll();
		EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
		EXPECT_EQ( alloc.FirstBlock(), nullptr );
	}
	// FreeAll has already emptied the list, so the destructor must find nothing more to free. An
	// unchanged count shows that no block was released twice.
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}

TEST( ChainedBlockAllocator, LargeRequestsGetTheirOwnBlockBehindTheFirst )
{
	CChainedBlockAllocator alloc( 256 );
	void *small = alloc.Alloc( 16, 8 );
	CChainedBlockAllocator::BlockHeader_t *pFirst = alloc.FirstBlock();
	// 300 bytes exceed the block size, so the request gets a block of its own. It is linked behind
	// the first block; at the head it would hide the 240 bytes still free there from later small
	// requests.
	void *big = alloc.Alloc( 300, 8 );
	ASSERT_NE( big, nullptr );
	memset( big, 3, 300 );
	EXPECT_EQ( alloc.FirstBlock(), pFirst );
	ASSERT_NE( pFirst->m_pNext, nullptr );
	EXPECT_TRUE( pFirst->m_pNext->m_bDedicated );
	// The first block still serves small requests.
	EXPECT_EQ( static_cast<uint8_t *>( alloc.Alloc( 16, 8 ) ), static_cast<uint8_t *>( small ) + 16 );
}

// A small request with an alignment that a fresh block cannot meet still gets memory.
TEST( ChainedBlockAllocator, AlignmentLargerThanABlock )
{
	CChainedBlockAllocator alloc( 256 );
	// 100 bytes would fit a 256-byte block, but reaching a 4096-byte boundary may take more than
	// the whole block. Deciding by size alone could open fresh blocks without end or return an
	// unaligned pointer.
	auto *p = static_cast<uint8_t *>( alloc.Alloc( 100, 4096 ) );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( reinterpret_cast<uintptr_t>( p ) % 4096, 0u );
	memset( p, 5, 100 );
	EXPECT_NE( alloc.Alloc( 16, 8 ), nullptr );
}

TEST( ChainedBlockAllocator, SearchAllBlocksFillsOlderBlocks )
{
	CChainedBlockAllocator alloc( 256, true );
	auto *a = static_cast<uint8_t *>( alloc.Alloc( 96, 8 ) );    // block A
	EXPECT_EQ( static_cast<uint8_t *>( alloc.Alloc( 100, 8 ) ), a + 96 );
	EXPECT_EQ( alloc.FirstBlock()->m_nFree, 60u );
	// Block A has 60 bytes free after 96 + 100, too few for 96, so block B is opened. The next 150
	// bytes bring B to 246 of 256, and it stays first.
	auto *c = static_cast<uint8_t *>( alloc.Alloc( 96, 8 ) );    // block B becomes first
	EXPECT_NE( alloc.FirstBlock()->m_pNext, nullptr );
	alloc.Alloc( 150, 8 );                                       // 10 bytes left in B
	// The first piece of a block starts right behind its header, so stepping back one header from
	// c gives the address of block B.
	EXPECT_EQ( alloc.FirstBlock(), reinterpret_cast<CChainedBlockAllocator::BlockHeader_t *>( c ) - 1 );
	// The free count of A rounded down to the alignment: 56 bytes from a + 200.
	EXPECT_EQ( static_cast<uint8_t *>( alloc.Alloc( 50, 8 ) ), a + 200 );

	// The same requests without the search flag: the last 50 bytes do not fit into B, and the
	// older block is not looked at again, so its 60 bytes stay unused.
	CChainedBlockAllocator noSearch( 256, false );
	auto *x = static_cast<uint8_t *>( noSearch.Alloc( 96, 8 ) );
	noSearch.Alloc( 100, 8 );
	noSearch.Alloc( 96, 8 );
	noSearch.Alloc( 150, 8 );
	EXPECT_NE( static_cast<uint8_t *>( noSearch.Alloc( 50, 8 ) ), x + 200 );
}

TEST( ChainedBlockAllocator, ExternalFirstBlockAndMarks )
{
	// The lent memory holds the 16-byte block header as well as 128 bytes for pieces, which is why
	// the first piece lies at external + 16. The alignment is needed because a header is placed
	// directly in the array.
	alignas( 16 ) uint8_t external[16 + 128];
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	CChainedBlockAllocator alloc( 256, false, external, sizeof( external ) );
	auto *a = static_cast<uint8_t *>( alloc.Alloc( 64, 8 ) );
	EXPECT_EQ( a, external + 16 );
	CChainedBlockAllocator::Mark_t mark = alloc.GetMark();
	alloc.Alloc( 64, 8 );
	alloc.Alloc( 64, 8 );    // new block
	alloc.Alloc( 1000, 8 );  // dedicated
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks - before.nLiveBlocks, 2 );
	// Going back to the mark frees the two blocks made since, the ordinary and the dedicated one,
	// and restores the fill level of the external block. The next piece therefore lands right
	// behind the first 64 bytes.
	alloc.FreeToMark( mark );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
	EXPECT_EQ( static_cast<uint8_t *>( alloc.Alloc( 64, 8 ) ), external + 16 + 64 );

	// A dedicated block made before the mark survives a return to the mark.
	void *kept = alloc.Alloc( 500, 8 );
	CChainedBlockAllocator::Mark_t mark2 = alloc.GetMark();
	alloc.Alloc( 600, 8 );
	alloc.FreeToMark( mark2 );
	// New dedicated blocks are linked directly behind the first, so the one of 600 bytes stood
	// before the kept one. The return to the mark unlinks just that one.
	EXPECT_EQ( alloc.FirstBlock()->m_pNext, reinterpret_cast<CChainedBlockAllocator::BlockHeader_t *>( kept ) - 1 );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks - before.nLiveBlocks, 1 );

	// FreeAll releases the kept block but only empties the external one, which belongs to the
	// caller. All of its 128 bytes can be used again, and it never appears in the count of live
	// blocks.
	alloc.FreeAll();
	EXPECT_EQ( alloc.FirstBlock(), reinterpret_cast<CChainedBlockAllocator::BlockHeader_t *>( external ) );
	EXPECT_EQ( static_cast<uint8_t *>( alloc.Alloc( 128, 8 ) ), external + 16 );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
	// A block size of zero is not taken over, since no piece could ever be cut from such a block;
	// the size stays 256.
	alloc.SetBlockSize( 0 );
	EXPECT_EQ( alloc.GetBlockSize(), 256u );
	alloc.SetBlockSize( 1024 );
	EXPECT_EQ( alloc.GetBlockSize(), 1024u );
}
} // namespace
