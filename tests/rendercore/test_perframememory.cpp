// Per-frame memory: sizes that go to the heap, stacks put into use and given back when
// their last allocation goes, at most three kept free, the outstanding-stack reports,
// a stack that cannot commit, and concurrent callers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/plin0_testing.h"
#include "platform/testing/plin0_threading_testing.h"
#include "tests/common/fresh_process.h"
#include "tests/common/nullrenderdevice.h"

using namespace rctest;

TEST( PerFrameMemory, HeapSizesAndStacks )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	// Disabled: the heap, whatever the size.
	void *pOff = device.AllocPerFrameMemory( 64 );
	EXPECT_EQ( device.PerFrameStacksInUse(), 0 );
	device.FreePerFrameMemory( pOff );

	device.SetPerFrameMemoryEnabled( true );
	device.SetPresentCount( 12 );
	for ( uint32_t nSize : { 0u, 0x100001u } )
	{
		void *p = device.AllocPerFrameMemory( nSize );
		ASSERT_NE( p, nullptr );
		EXPECT_EQ( device.PerFrameStacksInUse(), 0 ) << nSize;
		device.FreePerFrameMemory( p );
	}
	void *pA = device.AllocPerFrameMemory( 100 );
	void *pB = device.AllocPerFrameMemory( 200 );
	EXPECT_EQ( device.PerFrameStacksInUse(), 1 );
	EXPECT_EQ( uintptr_t( pA ) % 16, 0u );
	EXPECT_EQ( static_cast<uint8_t *>( pB ) - static_cast<uint8_t *>( pA ), 112 );
	// A whole stack: it does not fit behind the first allocations.
	void *pWhole = device.AllocPerFrameMemory( 0x100000 );
	EXPECT_EQ( device.PerFrameStacksInUse(), 2 );
	device.FreePerFrameMemory( pA );
	EXPECT_EQ( device.PerFrameStacksInUse(), 2 );
	device.FreePerFrameMemory( pB );
	EXPECT_EQ( device.PerFrameStacksInUse(), 1 );
	EXPECT_EQ( device.PerFrameStacksFree(), 1 );
	device.FreePerFrameMemory( pWhole );
	EXPECT_EQ( device.PerFrameStacksFree(), 2 );

	// Four full stacks given back: three stay free, the fourth is destroyed.
	std::vector<void *> whole;
	for ( int i = 0; i < 4; ++i )
		whole.push_back( device.AllocPerFrameMemory( 0x100000 ) );
	EXPECT_EQ( device.PerFrameStacksInUse(), 4 );
	EXPECT_EQ( device.PerFrameStacksFree(), 0 );
	for ( void *p : whole )
		device.FreePerFrameMemory( p );
	EXPECT_EQ( device.PerFrameStacksInUse(), 0 );
	EXPECT_EQ( device.PerFrameStacksFree(), 3 );
}

// With six stacks in use a check reports them (and each old one still holding memory);
// after five reports none are made. The limit holds for the process: a fresh one counts.
TEST( PerFrameMemory, OutstandingStackReports )
{
	EXPECT_IN_FRESH_PROCESS( "summaries=5 old=15\n", [] {
		CNullRenderDevice device( RENDER_QUEUE_QUEUED );
		device.SetPerFrameMemoryEnabled( true );
		std::vector<void *> held;
		for ( int i = 0; i < 6; ++i )
		{
			device.SetPresentCount( uint32_t( 10 + i ) );
			held.push_back( device.AllocPerFrameMemory( 0x100000 ) );
		}
		PlinTest_CaptureLog( true );
		for ( int i = 0; i < 7; ++i )
			device.CheckOutstandingPerFrameStacks( 16 );
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		PlinTest_CaptureLog( false );
		int nSummaries = 0, nOld = 0;
		for ( const PlinTestLogLine_t &line : log )
		{
			if ( line.text == "Warning: have 6 in use and 0 free per-frame memory stacks outstanding. The oldest stack was created at "
							  "present 10, and we're now on present 16\n" )
				++nSummaries;
			// The stacks of presents 10, 11 and 12 are more than 3 presents old.
			if ( line.text == "Warning: have oustanding per-frame memory stack with 1 allocations\n" )
				++nOld;
		}
		for ( void *p : held )
			device.FreePerFrameMemory( p );
		fprintf( stderr, "summaries=%d old=%d\n", nSummaries, nOld );
	} );
}

// A stack whose pages cannot be committed: the allocation comes from the heap, and the
// record, which holds nothing, is given back at the end of its frame.
TEST( PerFrameMemory, StackThatCannotCommitIsGivenBack )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	device.SetPerFrameMemoryEnabled( true );
	PlinTest_FailVirtualAllocAfter( 1 );   // the reservation succeeds, the commit fails
	void *p = device.AllocPerFrameMemory( 256 );
	PlinTest_FailVirtualAllocAfter( -1 );
	ASSERT_NE( p, nullptr );
	memset( p, 1, 256 );
	EXPECT_EQ( device.PerFrameStacksInUse(), 1 );
	device.CheckOutstandingPerFrameStacks( 0 );
	EXPECT_EQ( device.PerFrameStacksInUse(), 0 );
	EXPECT_EQ( device.PerFrameStacksFree(), 1 );
	device.FreePerFrameMemory( p );
	// The stack is usable once its pages can be committed.
	void *q = device.AllocPerFrameMemory( 256 );
	EXPECT_EQ( device.PerFrameStacksInUse(), 1 );
	device.FreePerFrameMemory( q );
	EXPECT_EQ( device.PerFrameStacksInUse(), 0 );
}

TEST( PerFrameMemory, ConcurrentCallers )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	device.SetPerFrameMemoryEnabled( true );
	std::vector<std::thread> threads;
	for ( int t = 0; t < 8; ++t )
		threads.emplace_back( [&, t] {
			std::vector<std::pair<uint8_t *, uint32_t>> mine;
			for ( int i = 0; i < 500; ++i )
			{
				uint32_t nSize = uint32_t( 16 + ( i * 37 + t * 101 ) % 20000 );
				auto *p = static_cast<uint8_t *>( device.AllocPerFrameMemory( nSize ) );
				memset( p, t, nSize );
				mine.push_back( { p, nSize } );
				if ( mine.size() > 20 )
				{
					for ( uint32_t k = 0; k < mine.front().second; ++k )
						ASSERT_EQ( mine.front().first[k], uint8_t( t ) );
					device.FreePerFrameMemory( mine.front().first );
					mine.erase( mine.begin() );
				}
			}
			for ( auto &m : mine )
				device.FreePerFrameMemory( m.first );
		} );
	for ( auto &th : threads )
		th.join();
	EXPECT_EQ( device.PerFrameStacksInUse(), 0 );
	EXPECT_LE( device.PerFrameStacksFree(), 3 );
}

// Switching per-frame memory on while other threads allocate: what was taken before the
// switch came from the heap and goes back there, what comes after from the stacks.
TEST( PerFrameMemory, SwitchedOnWhileCallersAllocate )
{
	CNullRenderDevice device( RENDER_QUEUE_QUEUED );
	std::atomic<int> nStarted{ 0 };
	std::atomic<bool> bSwitched{ false };
	std::vector<std::thread> threads;
	for ( int t = 0; t < 4; ++t )
		threads.emplace_back( [&, t] {
			nStarted.fetch_add( 1 );
			int nAfter = 0;
			for ( int i = 0; i < 400 || nAfter < 100; ++i )
			{
				nAfter += bSwitched.load() ? 1 : 0;
				auto *p = static_cast<uint8_t *>( device.AllocPerFrameMemory( 64 ) );
				memset( p, t, 64 );
				device.FreePerFrameMemory( p );
			}
		} );
	while ( nStarted.load() < 4 )
		ThreadYield();
	device.SetPerFrameMemoryEnabled( true );
	bSwitched.store( true );
	for ( auto &th : threads )
		th.join();
	EXPECT_EQ( device.PerFrameStacksInUse(), 0 );
	EXPECT_EQ( device.PerFrameStacksFree(), 1 );
}
