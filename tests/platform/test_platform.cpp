// The platform stand-in behaves as the module relies on it.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "plin0/commandline.h"
#include "plin0/crctables.h"
#include "plin0/dbg.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "plin0/platform.h"
#include "platform/testing/plin0_testing.h"
#include "plin0/threadtools.h"
#include "tests/common/virtualslot.h"

// Exercises the platform layer: allocator, logging, command line, environment, asserts, process
// exit, threads, strings, CRC tables and memory status. The PlinTest_ hooks set a state or inject
// a failure, and the ordinary platform call is then checked against it. That state outlives a
// single test, so counters are compared as differences from an earlier reading, and failure
// injection, log capture and forced memory figures are switched off again after use.
TEST( PlatformAllocator, AccountsBlocksAndInjectsFailures )
{
	EarlyInit_Plin0();
	ASSERT_NE( g_pMemAlloc, nullptr );
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	void *p = g_pMemAlloc->Alloc( 100 );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( reinterpret_cast<uintptr_t>( p ) % 16, 0u );
	p = g_pMemAlloc->Realloc( p, 300 );
	EXPECT_EQ( g_pMemAlloc->GetSize( p ), 300u );
	PlinTestAllocStats_t during = PlinTest_GetAllocStats();
	// The resized block replaces the old one in the count, so the rise is 300 bytes, not 400.
	EXPECT_EQ( during.nLiveBytes - before.nLiveBytes, 300 );
	g_pMemAlloc->Free( p );
	g_pMemAlloc->Free( nullptr );

	// One more allocation succeeds and the next returns null. Passing -1 ends the injection, which
	// could otherwise refuse allocations in later tests.
	PlinTest_FailAllocationsAfter( 1 );
	void *ok = g_pMemAlloc->Alloc( 8 );
	void *fail = g_pMemAlloc->Alloc( 8 );
	PlinTest_FailAllocationsAfter( -1 );
	EXPECT_NE( ok, nullptr );
	EXPECT_EQ( fail, nullptr );
	g_pMemAlloc->Free( ok );

	void *a = g_pMemAlloc->AllocAligned( 10, 64 );
	EXPECT_EQ( reinterpret_cast<uintptr_t>( a ) % 64, 0u );
	g_pMemAlloc->FreeAligned( a );
}

TEST( PlatformAllocator, CountsStayExactAcrossThreadsThatEnd )
{
	// Each thread counts for itself: blocks made on threads that have ended and freed
	// on another one still balance, and every allocation is in the total.
	constexpr int kThreads = 4, kBlocks = 250;
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	// Sized before the threads start, so each writes only its own 250 elements and needs no lock.
	// Thread 1 fills 250 to 499.
	std::vector<void *> blocks( size_t( kThreads ) * kBlocks );
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
	{
		// The index is captured by value because the loop changes it while the threads run.
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < kBlocks; ++i )
				blocks[size_t( t ) * kBlocks + size_t( i )] = g_pMemAlloc->Alloc( 24 );
		} );
	}
	for ( auto &th : threads )
		th.join();
	PlinTestAllocStats_t during = PlinTest_GetAllocStats();
	EXPECT_EQ( during.nLiveBlocks - before.nLiveBlocks, kThreads * kBlocks );
	EXPECT_EQ( during.nLiveBytes - before.nLiveBytes, kThreads * kBlocks * 24 );
	EXPECT_EQ( during.nTotalAllocs - before.nTotalAllocs, kThreads * kBlocks );

	// Freed by a thread that allocated none of them and ends before the check.
	std::thread( [&] {
		for ( void *p : blocks )
			g_pMemAlloc->Free( p );
	} ).join();
	PlinTestAllocStats_t after = PlinTest_GetAllocStats();
	EXPECT_EQ( after.nLiveBlocks, before.nLiveBlocks );
	EXPECT_EQ( after.nLiveBytes, before.nLiveBytes );
	// The total counts allocations only, so it still shows 1000 more after every block has been
	// freed.
	EXPECT_EQ( after.nTotalAllocs - before.nTotalAllocs, kThreads * kBlocks );
}

TEST( PlatformAllocator, OperationsSitAtTheirSlots )
{
	// Virtual calls go by position in the table, so inserting or reordering a virtual function
	// would send callers built against the old layout to the wrong one. The numbers jump from 5 to
	// 26 and from 28 to 35, so a change in between also shows up here.
	const struct
	{
		int nSlot;
		int nExpected;
		const char *pszName;
	} cases[] = {
		{ VirtualSlotOf( &IMemAlloc::Alloc ), 0, "Alloc" },
		{ VirtualSlotOf( &IMemAlloc::Realloc ), 1, "Realloc" },
		{ VirtualSlotOf( &IMemAlloc::Free ), 2, "Free" },
		{ VirtualSlotOf( &IMemAlloc::GetSize ), 3, "GetSize" },
		{ VirtualSlotOf( &IMemAlloc::AllocAligned ), 4, "AllocAligned" },
		{ VirtualSlotOf( &IMemAlloc::FreeAligned ), 5, "FreeAligned" },
		{ VirtualSlotOf( &IMemAlloc::RegisterMemoryUsage ), 26, "RegisterMemoryUsage" },
		{ VirtualSlotOf( &IMemAlloc::UnregisterMemoryUsage ), 27, "UnregisterMemoryUsage" },
		{ VirtualSlotOf( &IMemAlloc::AdjustMemoryUsageTotal ), 28, "AdjustMemoryUsageTotal" },
		{ VirtualSlotOf( &IMemAlloc::OutOfMemory ), 35, "OutOfMemory" },
	};
	for ( const auto &c : cases )
		EXPECT_EQ( c.nSlot, c.nExpected ) << c.pszName;
}

TEST( PlatformLogging, ChannelsAndCapture )
{
	LoggingChannelID_t ch = LoggingSystem_RegisterLoggingChannel( "TestChannel", nullptr, 0, 2, Color() );
	// Registering a name again gives back the existing channel's id.
	EXPECT_EQ( LoggingSystem_RegisterLoggingChannel( "TestChannel", nullptr, 0, 2, Color() ), ch );
	EXPECT_TRUE( LoggingSystem_IsChannelEnabled( ch, LS_WARNING ) );
	EXPECT_FALSE( LoggingSystem_IsChannelEnabled( 100000, LS_WARNING ) );

	PlinTest_CaptureLog( true );
	LoggingSystem_Log( ch, LS_WARNING, "value %d\n", 7 );
	LoggingSystem_Log( ch, LS_ERROR, LeafCodeInfo_t{ "file.cpp", 12, "Fn" }, "bad\n" );
	// Warning reaches the same capture as the channel calls, which makes it the third line.
	Warning( "old %s\n", "style" );
	auto lines = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	ASSERT_EQ( lines.size(), 3u );
	EXPECT_EQ( lines[0].text, "value 7\n" );
	EXPECT_EQ( lines[0].channel, "TestChannel" );
	EXPECT_EQ( lines[1].severity, LS_ERROR );
	EXPECT_EQ( lines[1].file, "file.cpp" );
	EXPECT_EQ( lines[1].line, 12 );
	EXPECT_EQ( lines[2].text, "old style\n" );
}

TEST( PlatformCommandLine, PresenceAndValues )
{
	// The type of the default picks the ParmValue overload: int, float or string. Quotes keep "a
	// b" together as one value, and "-flag" comes last with nothing after it, so its default is
	// returned.
	PlinTest_SetCommandLine( "game.exe -sse2 -width 640 -scale 1.5 -name \"a b\" -flag" );
	EXPECT_NE( CommandLine()->CheckParm( "-sse2", nullptr, 0 ), nullptr );
	EXPECT_EQ( CommandLine()->CheckParm( "-sse3", nullptr, 0 ), nullptr );
	EXPECT_EQ( CommandLine()->ParmValue( "-width", 0 ), 640 );
	EXPECT_EQ( CommandLine()->ParmValue( "-height", 480 ), 480 );
	EXPECT_FLOAT_EQ( CommandLine()->ParmValue( "-scale", 1.0f ), 1.5f );
	EXPECT_STREQ( CommandLine()->ParmValue( "-name", "x" ), "a b" );
	EXPECT_STREQ( CommandLine()->ParmValue( "-flag", "dflt" ), "dflt" );
	PlinTest_SetCommandLine( "" );
}

TEST( PlatformEnv, OverridesHideAndSet )
{
	PlinTest_SetEnv( "KANVA_TEST_VAR", "hello" );
	EXPECT_STREQ( Plat_GetEnv( "KANVA_TEST_VAR" ), "hello" );
	// A null value hides the variable, so the lookup gives null.
	PlinTest_SetEnv( "KANVA_TEST_VAR", nullptr );
	EXPECT_EQ( Plat_GetEnv( "KANVA_TEST_VAR" ), nullptr );
}

TEST( PlatformAssert, CountsAndDoesNotBreakByDefault )
{
	PlinTest_CaptureLog( true );
	int64_t n = PlinTest_AssertCount();
	// Getting past this line shows that a failed assert does not stop the program; the count rises
	// by one and the message is kept formatted.
	AssertMsg( 1 == 2, "numbers %d", 3 );
	EXPECT_EQ( PlinTest_AssertCount(), n + 1 );
	EXPECT_EQ( PlinTest_LastAssertText(), "numbers 3" );
	PlinTest_CaptureLog( false );
}

TEST( PlatformExit, ExitProcessEndsWithCode )
{
	// EXPECT_EXIT runs the call in a child process, so the test program itself survives.
	EXPECT_EXIT( Plat_ExitProcess( 1 ), ::testing::ExitedWithCode( 1 ), "" );
}

TEST( PlatformThreads, ThreadEventAndMutex )
{
	struct Ctx
	{
		CThreadEvent ready;
		CThreadFastMutex mutex;
		int counter = 0;
	} ctx;
	// The lambda captures nothing, so both threads reach the shared context through the void
	// pointer.
	auto body = []( void *p ) -> unsigned {
		auto *c = static_cast<Ctx *>( p );
		for ( int i = 0; i < 10000; ++i )
		{
			// Without the lock, increments from the two threads could overwrite each other and the
			// sum would fall short of 20000.
			c->mutex.Lock();
			++c->counter;
			c->mutex.Unlock();
		}
		c->ready.Set();
		return 0;
	};
	ThreadHandle_t t1 = CreateSimpleThread( body, &ctx, 0, "worker1" );
	ThreadHandle_t t2 = CreateSimpleThread( body, &ctx, 256 * 1024, "worker2" );
	ASSERT_TRUE( t1 && t2 );
	// Both threads must have ended before the counter is read without the lock and before ctx goes
	// out of scope.
	EXPECT_TRUE( ThreadJoin( t1 ) );
	EXPECT_TRUE( ThreadJoin( t2 ) );
	ReleaseThreadHandle( t1 );
	ReleaseThreadHandle( t2 );
	EXPECT_EQ( ctx.counter, 20000 );

	// The first argument selects manual reset, the second the initial state. This event starts
	// clear, and one successful wait clears it again; the manual one below stays set.
	CThreadEvent ev( false, false );
	EXPECT_FALSE( ev.Wait( 10 ) );
	ev.Set();
	EXPECT_TRUE( ev.Wait( 0 ) );
	EXPECT_FALSE( ev.Wait( 0 ) );   // auto-reset
	CThreadEvent manual( true, true );
	EXPECT_TRUE( manual.Wait( 0 ) );
	EXPECT_TRUE( manual.Wait( 0 ) );
}

TEST( PlatformStrings, BoundedCopyAndFormat )
{
	char buf[8];
	_K_strncpy( buf, "abcdefghij", sizeof( buf ) );
	EXPECT_STREQ( buf, "abcdefg" );
	_K_strncpy( buf, "ab", sizeof( buf ) );
	// The size is that of the whole buffer, not the room left: "ab" takes five more characters,
	// and the eighth byte holds the terminator.
	_K_strncat( buf, "cdefghij", sizeof( buf ), -1 );
	EXPECT_STREQ( buf, "abcdefg" );
	// The result is the number of characters stored, 7, where standard snprintf would return the 9
	// it needed.
	EXPECT_EQ( K_snprintf( buf, sizeof( buf ), "%d", 123456789 ), 7 );
	EXPECT_STREQ( buf, "1234567" );
	EXPECT_EQ( K_stricmp_fast( "ABC", "abc" ), 0 );
	EXPECT_LT( K_stricmp_fast( "abc", "abd" ), 0 );
	EXPECT_STREQ( K_stristr_fast( "cfg/VIDEO.TXT", ".txt" ), ".TXT" );
}

TEST( PlatformCrc, TablesAreTheReflectedPolynomials )
{
	EXPECT_EQ( g_Plin1_CRC32Table[1], 0x77073096u );
	EXPECT_EQ( g_Plin1_CRC32Table[255], 0x2D02EF8Du );
	// CRC-64/XZ check value over the reflected ECMA-182 table.
	uint64_t crc = ~0ull;
	// In the reflected form the low byte picks the table entry and the register shifts right. It
	// starts as all ones and is inverted at the end.
	for ( const char *p = "123456789"; *p; ++p )
		crc = ( crc >> 8 ) ^ g_Plin1_CRC64Table[( crc ^ uint8_t( *p ) ) & 0xff];
	EXPECT_EQ( ~crc, 0x995DC9BBDF1939FAull );
}

TEST( PlatformMemory, GlobalMemoryStatusRealSetAndFailing )
{
	uint64_t nTotal = 0, nAvailable = 0;
	ASSERT_TRUE( Plat_GlobalMemoryStatus( &nAvailable, &nTotal ) );
	EXPECT_GT( nTotal, 0u );
	EXPECT_LE( nAvailable, nTotal );
	EXPECT_TRUE( Plat_GlobalMemoryStatus( nullptr, nullptr ) );

	// The hook takes the total first, while Plat_GlobalMemoryStatus takes the available amount
	// first.
	PlinTest_SetGlobalMemoryStatus( 3ull << 30, 1ull << 30 );
	ASSERT_TRUE( Plat_GlobalMemoryStatus( &nAvailable, &nTotal ) );
	EXPECT_EQ( nTotal, 3ull << 30 );
	EXPECT_EQ( nAvailable, 1ull << 30 );

	PlinTest_FailGlobalMemoryStatus();
	// Preset so that a write on the failing path would be noticed.
	nTotal = 7;
	EXPECT_FALSE( Plat_GlobalMemoryStatus( nullptr, &nTotal ) );
	EXPECT_EQ( nTotal, 7u ) << "untouched on failure";

	PlinTest_ResetGlobalMemoryStatus();
	EXPECT_TRUE( Plat_GlobalMemoryStatus( nullptr, &nTotal ) );
}
