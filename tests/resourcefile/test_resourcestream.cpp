// Resource streams: zeroed bytes handed out, padding to an alignment and phase,
// the three kinds of backing and how each grows, refuses or ends the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/plin0_testing.h"
#include "resourcefile/resourcestream.h"

namespace
{
// Returns true for a size of zero, which the alignment cases that need no padding depend on.
bool AllZero( const void *p, size_t n )
{
	const auto *b = static_cast<const uint8_t *>( p );
	for ( size_t i = 0; i < n; ++i )
	{
		if ( b[i] )
			return false;
	}
	return true;
}
} // namespace

// Padding runs until the used size modulo the alignment equals the phase. From 5 used with
// alignment 16 and phase 4, the next such size is 16 + 4 = 20, while 4 used already fits and gets
// nothing.
TEST( ResourceStream, AlignPadsToThePhaseWithZeroBytes )
{
	struct Case_t
	{
		uint32_t used, alignment, phase, expectedUsed;
	} cases[] = {
		{ 13, 8, 0, 16 },
		{ 4, 16, 4, 4 },
		{ 5, 16, 4, 20 },
		{ 0, 4, 0, 0 },
		{ 4, 0, 10, 10 },    // alignment 0: the padding is the phase minus the used size, when positive
		{ 10, 0, 2, 10 },
	};
	for ( const Case_t &c : cases )
	{
		uint8_t memory[64];
		// Dirty memory shows that the constructor itself clears a buffer supplied by the caller.
		memset( memory, 0xAB, sizeof( memory ) );
		CResourceStreamFixed stream( memory, sizeof( memory ) );
		EXPECT_TRUE( AllZero( memory, sizeof( memory ) ) );
		stream.Allocate( c.used );
		memset( memory, 0xCD, c.used );
		stream.Align( c.alignment, c.phase );
		EXPECT_EQ( stream.GetUsed(), c.expectedUsed ) << c.used << " " << c.alignment << " " << c.phase;
		EXPECT_TRUE( AllZero( memory + c.used, c.expectedUsed - c.used ) );
		// The maximum starts at 4 and only a larger request raises it, so alignments 0 and 4 both
		// leave it at 4.
		EXPECT_EQ( stream.GetMaxAlignment(), c.alignment > 4 ? c.alignment : 4u );
		EXPECT_EQ( stream.GetAlignMark(), 3u );
	}
}

TEST( ResourceStreamDeathTest, AlignmentThatIsNotAPowerOfTwoEndsTheProcess )
{
	CResourceStreamGrowable stream;
	// 12 is a multiple of 4 but not a power of two. The statement runs in a child process, so the
	// exit does not end the test run.
	EXPECT_EXIT( stream.Align( 12, 0 ), ::testing::ExitedWithCode( 1 ), "Wrong alignment 12" );
}

// Growth doubles the size needed, then rounds up to 64: 10 gives 20 and commits 64, and 65 gives
// 130 and commits 192.
TEST( ResourceStream, GrowableStreamDoublesRoundedTo64BytesAndKeepsItsBytes )
{
	CResourceStreamGrowable stream;
	EXPECT_EQ( stream.GetBase(), nullptr );
	auto *p = static_cast<uint8_t *>( stream.Allocate( 10 ) );
	EXPECT_EQ( stream.GetCommitted(), 64u );
	memcpy( p, "0123456789", 10 );
	auto *q = static_cast<uint8_t *>( stream.Allocate( 55 ) );
	EXPECT_EQ( stream.GetCommitted(), 192u );   // 2 x 65 rounded up to 64
	EXPECT_TRUE( AllZero( q, 55 ) );
	// Read through GetBase() rather than p, because growing may have moved the memory and left p
	// stale.
	EXPECT_EQ( memcmp( stream.GetBase(), "0123456789", 10 ), 0 );
	EXPECT_EQ( stream.GetUsed(), 65u );
	// An initial size given to the constructor is committed exactly, without rounding to 64.
	CResourceStreamGrowable sized( 100 );
	EXPECT_EQ( sized.GetCommitted(), 100u );
	EXPECT_TRUE( AllZero( sized.GetBase(), 100 ) );
}

// The limit holds for memory of the caller as well as for memory the stream allocates itself.
// Filling it exactly, 16 of 16, is allowed; one byte more ends the process.
TEST( ResourceStreamDeathTest, FixedStreamRefusesToGrow )
{
	uint8_t memory[16];
	CResourceStreamFixed stream( memory, sizeof( memory ) );
	stream.Allocate( 16 );
	EXPECT_EXIT( stream.Allocate( 1 ), ::testing::ExitedWithCode( 1 ),
		"CResourceStreamFixed: trying to write past the end of allocated memory \\(new commit 17, allocated 16\\)" );
	CResourceStreamFixed owned( 8 );
	EXPECT_TRUE( AllZero( owned.GetBase(), 8 ) );
	EXPECT_EXIT( owned.Allocate( 9 ), ::testing::ExitedWithCode( 1 ), "new commit 9, allocated 8" );
}

// In 32 bits, 16 + 0xFFFFFFF8 would wrap to 8 and seem to fit the committed memory, and 8 +
// 0xFFFFFFFF would wrap to 7. The empty stream's request fits 32 bits by itself, but its doubled
// capacity of 4294967296 does not.
TEST( ResourceStreamDeathTest, SizesPastThirtyTwoBitsEndTheProcessInsteadOfWrapping )
{
	CResourceStreamGrowable stream;
	stream.Allocate( 16 );
	EXPECT_EXIT( stream.Allocate( 0xFFFFFFF8u ), ::testing::ExitedWithCode( 1 ), "pass the 32-bit size of a stream" );
	CResourceStreamGrowable empty;
	EXPECT_EXIT( empty.Allocate( 0x80000000u ), ::testing::ExitedWithCode( 1 ),
		"CResourceStreamGrowable: growing to 2147483648 bytes passes the 32-bit size of a stream" );
	uint8_t memory[16];
	CResourceStreamFixed fixed( memory, sizeof( memory ) );
	fixed.Allocate( 8 );
	EXPECT_EXIT( fixed.Allocate( 0xFFFFFFFFu ), ::testing::ExitedWithCode( 1 ), "pass the 32-bit size of a stream" );
}

TEST( ResourceStream, VirtualStreamCommitsIn64KiBStepsAndReportsItsUsage )
{
	// Usage is compared with this starting value, since other allocations in the process may
	// already be registered.
	int64_t nUsageBefore = PlinTest_GetAllocStats().nRegisteredUsageBytes;
	{
		// A reservation is rounded up to 65536 bytes, and nothing is committed before the first
		// allocation. The larger stream needs 65546 bytes and so commits two steps, which brings
		// the registered total to three.
		CResourceStreamVM stream( 100 );
		EXPECT_EQ( stream.GetReserved(), 65536u );
		EXPECT_EQ( stream.GetCommitted(), 0u );
		void *pFirst = stream.Allocate( 100 );
		EXPECT_EQ( stream.GetCommitted(), 65536u );
		EXPECT_TRUE( AllZero( pFirst, 100 ) );
		EXPECT_EQ( PlinTest_GetAllocStats().nRegisteredUsageBytes, nUsageBefore + 65536 );
		memcpy( pFirst, "abc", 3 );

		CResourceStreamVM bigger( 3 * 65536 );
		bigger.Allocate( 65536 + 10 );
		EXPECT_EQ( bigger.GetCommitted(), 2u * 65536 );
		EXPECT_EQ( PlinTest_GetAllocStats().nRegisteredUsageBytes, nUsageBefore + 3 * 65536 );

		CResourceStreamVM copy( 100 );
		copy.Allocate( 7 );
		copy.CopyFrom( stream );   // same reservation: the memory is kept
		EXPECT_EQ( copy.GetUsed(), 100u );
		EXPECT_EQ( memcmp( copy.GetBase(), "abc", 3 ), 0 );
		// The reservation shrinks from 196608 to 65536 bytes, so pointers into the old memory must
		// not be used after such a copy.
		bigger.CopyFrom( stream );   // another reservation: reserved again for the other's size
		EXPECT_EQ( bigger.GetReserved(), 65536u );
		EXPECT_EQ( bigger.GetUsed(), 100u );
		EXPECT_EQ( memcmp( bigger.GetBase(), "abc", 3 ), 0 );
	}
	// Both the copies and the re-reservation must have returned their commitments when the streams
	// went out of scope.
	EXPECT_EQ( PlinTest_GetAllocStats().nRegisteredUsageBytes, nUsageBefore );
}

TEST( ResourceStreamDeathTest, VirtualStreamPastItsReservationWarnsAndEndsTheProcess )
{
	CResourceStreamVM stream( 100 );
	stream.Allocate( 16 );
	// Asks for 65521 bytes on top of 16, one byte past the reservation. The pattern wants at least
	// three warning banners before the advice and three after it.
	EXPECT_EXIT( stream.Allocate( 65536 + 1 - 16 ), ::testing::ExitedWithCode( 1 ),
		"(-+WARNING-+\n(.|\n)*){3}--  Increase the size of the resource stream   --\n(.|\n)*"
		"--  Need 65537 bytes, but only have 65536 bytes\n(.|\n)*(-+WARNING-+\n(.|\n)*){3}"
		"Failed trying to Commit 65537 bytes, used 16 bytes, reserved 65536 bytes" );
}

TEST( ResourceStream, PrintStatsReportsUseCommitAndAlignMark )
{
	CResourceStreamGrowable stream;
	stream.Allocate( 10 );
	// Capture begins after the allocation so that only the statistics line is compared. It shows
	// used over committed bytes, and the expected text is built at run time because it contains
	// the base address.
	PlinTest_CaptureLog( true );
	stream.PrintStats();
	std::string text = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	char expected[128];
	snprintf( expected, sizeof( expected ), "ResourceFile: 10/64 @%p align 3\n", stream.GetBase() );
	EXPECT_EQ( text, expected );
}
