// The byte buffer: memory and growth, positions and seeks, sticky error bits,
// lent and read-only memory, byte order, typed values, strings, indentation,
// formatted output and the overflow handlers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlstring.h"

namespace
{
// Takes the length from the maximum put instead of looking for a zero, so zeros inside the data
// survive and lent memory without a terminator is not read past its end. The get position plays no
// part, so a test may call this between reads.
std::string Data( CUtlBuffer &buf )
{
	return std::string( static_cast<const char *>( buf.Base() ), size_t( buf.TellMaxPut() ) );
}

// Same range as Data(), but unsigned: a byte such as 0xEE compares equal to the integer 0xEE,
// which a signed char would not.
std::vector<unsigned char> Bytes( CUtlBuffer &buf )
{
	const unsigned char *p = static_cast<const unsigned char *>( buf.Base() );
	return std::vector<unsigned char>( p, p + buf.TellMaxPut() );
}
} // namespace

//-----------------------------------------------------------------------------
// Memory and growth
//-----------------------------------------------------------------------------

TEST( UtlBufferMemory, GrowthFollowsTheContainerRule )
{
	// The terminator needs room too. One character takes 2 bytes and gets the first step of 32; 40
	// more make 41 + 1 = 42 and lead to 64.
	CUtlBuffer doubling;
	doubling.PutChar( 'x' );
	EXPECT_EQ( doubling.Size(), 32 );
	std::string text( 40, 'y' );
	doubling.Put( text.data(), int( text.size() ) );
	EXPECT_EQ( doubling.Size(), 64 );
	// One large write lands where one-element steps would have: 32, 64, ..., 2048.
	std::string big( 1500, 'z' );
	doubling.Put( big.data(), int( big.size() ) );
	EXPECT_EQ( doubling.Size(), 2048 );
	// 1 + 40 + 1500 characters. The terminator behind them is not counted as data, although the
	// allocation has room for it.
	EXPECT_EQ( doubling.TellMaxPut(), 1541 );

	// With a grow size the allocation moves in multiples of it: 1 + 150 = 151 bytes plus the
	// terminator need two steps of 100.
	CUtlBuffer stepped( 100, 0, 0 );
	stepped.PutChar( 'x' );
	EXPECT_EQ( stepped.Size(), 100 );
	stepped.Put( big.data(), 150 );
	EXPECT_EQ( stepped.Size(), 200 );
}

TEST( UtlBufferMemory, InitialSizeIsAllocatedExactlyAndTerminated )
{
	// An explicit initial size is taken as it is, not rounded up to a doubling step such as 128.
	CUtlBuffer buf( 0, 100, 0 );
	EXPECT_EQ( buf.Size(), 100 );
	EXPECT_EQ( buf.TellMaxPut(), 0 );
	// The first byte is zero before anything is put, so Base() can already be read as an empty C
	// string.
	EXPECT_EQ( static_cast<const char *>( buf.Base() )[0], 0 );
	buf.PutString( "ab" );
	EXPECT_STREQ( static_cast<const char *>( buf.Base() ), "ab" );   // binary: terminator written with it
	EXPECT_EQ( buf.Size(), 100 );
}

TEST( UtlBufferMemory, EnsureCapacityByKindOfMemory )
{
	CUtlBuffer growable;
	// Capacity is counted in data bytes; the buffer adds one for the terminator, hence 11.
	growable.EnsureCapacity( 10 );
	EXPECT_EQ( growable.Size(), 11 );

	char lent[4] = { 'a', 'b', 'c', 'd' };
	// Plain lent memory cannot grow. The request is ignored and the buffer goes on using the
	// caller's 4 bytes.
	CUtlBuffer fixed( lent, 4, 0 );
	fixed.EnsureCapacity( 10 );
	EXPECT_EQ( fixed.Size(), 4 );
	EXPECT_EQ( fixed.Base(), lent );

	// EXTERNAL_GROWABLE lets the buffer leave the lent block for one of its own. From then on it
	// is no longer external, and pointers taken from Base() earlier no longer refer to its data.
	CUtlBuffer mayMove( lent, 4, CUtlBuffer::EXTERNAL_GROWABLE );
	mayMove.EnsureCapacity( 10 );
	EXPECT_EQ( mayMove.Size(), 11 );
	EXPECT_NE( mayMove.Base(), lent );
	EXPECT_FALSE( mayMove.IsExternallyAllocated() );
}

TEST( UtlBufferMemory, AssumeAndDetachMemoryTransferOwnership )
{
	// The live block count is taken before the scope and compared after it. Equal counts mean that
	// the buffer's destructor released the block it had assumed, even after growing it.
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		CUtlBuffer buf;
		// The block has to come from g_pMemAlloc, because the buffer takes over the duty to resize
		// and release it.
		void *p = g_pMemAlloc->Alloc( 8 );
		// Five bytes are copied, the terminator included, but the put position handed over next is
		// 4, so the terminator is not data and the following string overwrites it.
		memcpy( p, "abcd", 5 );
		buf.AssumeMemory( p, 8, 4, 0 );
		EXPECT_EQ( buf.TellMaxPut(), 4 );
		EXPECT_EQ( Data( buf ), "abcd" );
		// 4 bytes of data plus "efgh" and its terminator make 9, one more than the assumed block
		// holds.
		buf.PutString( "efgh" );   // grows the assumed block
		EXPECT_STREQ( static_cast<const char *>( buf.Base() ), "abcdefgh" );
	}
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );

	CUtlBuffer owner;
	owner.PutString( "x" );
	// Detaching passes the block to the caller, who must free it with the same allocator. The
	// buffer is left empty, with no memory and its put position at 0.
	void *pDetached = owner.DetachMemory();
	ASSERT_NE( pDetached, nullptr );
	EXPECT_EQ( owner.Base(), nullptr );
	EXPECT_EQ( owner.Size(), 0 );
	EXPECT_EQ( owner.TellPut(), 0 );
	g_pMemAlloc->Free( pDetached );

	char lent[8] = {};
	CUtlBuffer lender( lent, 8, 0 );
	// Lent memory is not the buffer's to give away, so the result is null and the buffer keeps
	// using it.
	EXPECT_EQ( lender.DetachMemory(), nullptr );
	EXPECT_EQ( lender.Base(), lent );
}

TEST( UtlBufferMemory, SwapExchangesStateButNotOffsetOrByteOrder )
{
	// The two buffers differ in mode, positions, tab count and byte order, so each assertion can
	// tell what moved and what stayed.
	CUtlBuffer a, b( 0, 0, CUtlBuffer::TEXT_BUFFER );
	a.SetBigEndian( true );
	a.PutInt( 7 );
	// Moves the get position to 1, so that b.TellGet() shows after the swap that the position
	// travelled with the data.
	a.GetChar();
	b.PutString( "hello" );
	b.PushTab();
	a.Swap( b );
	EXPECT_TRUE( a.IsText() );
	EXPECT_EQ( Data( a ), "hello" );
	EXPECT_EQ( a.GetTabCount(), 1 );
	EXPECT_TRUE( a.IsBigEndian() );
	EXPECT_EQ( b.TellGet(), 1 );
	EXPECT_EQ( b.TellMaxPut(), 4 );
	EXPECT_FALSE( b.IsBigEndian() );

	CUtlMemory<unsigned char> mem( 0, 6 );
	memcpy( mem.Base(), "abcdef", 6 );
	CUtlBuffer c;
	c.PutString( "old" );
	// Swapping with a bare CUtlMemory has no positions to take over: reading restarts at 0 and the
	// put position goes to the end of the block. The memory receives the buffer's former 32-byte
	// block with "old" in it.
	c.Swap( mem );
	// The memory's whole allocation (32 bytes by the growth rule) counts as data.
	EXPECT_EQ( c.TellGet(), 0 );
	EXPECT_EQ( c.TellPut(), 32 );
	EXPECT_EQ( c.TellMaxPut(), 32 );
	EXPECT_EQ( mem.NumAllocated(), 32 );
	EXPECT_EQ( std::string( static_cast<const char *>( c.Base() ), 6 ), "abcdef" );
	EXPECT_STREQ( reinterpret_cast<const char *>( mem.Base() ), "old" );
}

//-----------------------------------------------------------------------------
// Lent memory and sticky errors
//-----------------------------------------------------------------------------

TEST( UtlBufferErrors, ReadOnlyMemoryReadsExactlyItsBytesAndStaysFailedUntilASeek )
{
	const char data[10] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
	// No put position is passed: for read-only memory the whole size counts as data from the
	// start.
	CUtlBuffer buf( data, 10, CUtlBuffer::READ_ONLY );
	EXPECT_EQ( buf.TellMaxPut(), 10 );
	for ( int i = 0; i < 10; ++i )
		EXPECT_EQ( buf.GetChar(), i );
	EXPECT_TRUE( buf.IsValid() );
	// A failed read returns 0, the same value as the valid byte data[0]. Only the error flags tell
	// the two apart.
	EXPECT_EQ( buf.GetChar(), 0 );
	EXPECT_EQ( buf.GetErrorFlags(), CUtlBuffer::GET_OVERFLOW );

	// A seek to a position inside the data clears the get error, which makes the buffer readable
	// again.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 7 );
	EXPECT_TRUE( buf.IsValid() );
	char four[4];
	// 7 + 4 = 11 is more than 10, so the whole read fails: it delivers no partial result and
	// leaves the position at 7.
	EXPECT_FALSE( buf.Get( four, 4 ) );
	// Sticky: with the bit set, a read fails although the byte is there.
	EXPECT_EQ( buf.TellGet(), 7 );
	EXPECT_EQ( buf.GetChar(), 0 );
	// A seek by 0 does not move but clears the error bit, after which the byte at 7 can be read.
	buf.SeekGet( CUtlBuffer::SEEK_CURRENT, 0 );
	EXPECT_EQ( buf.GetChar(), 7 );
	// Position 10, the end of the data, would be valid. 11 sets the error, yet the get position
	// still moves there.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 11 );
	EXPECT_FALSE( buf.IsValid() );
	EXPECT_EQ( buf.TellGet(), 11 );

	// Writing to read-only memory changes nothing, and the failure shows in the error bits.
	CUtlBuffer ro( data, 10, CUtlBuffer::READ_ONLY );
	ro.PutChar( 'x' );
	ro.PutInt( 5 );
	EXPECT_EQ( data[0], 0 );
	EXPECT_EQ( ro.TellMaxPut(), 10 );
	EXPECT_EQ( ro.GetErrorFlags(), CUtlBuffer::PUT_OVERFLOW );
}

TEST( UtlBufferErrors, FullLentMemoryFailsUnlessItMayMoveToTheHeap )
{
	char lent[4] = {};
	CUtlBuffer fixed( lent, 4, 0 );
	fixed.Put( "abcd", 4 );
	EXPECT_TRUE( fixed.IsValid() );   // no room for the terminator is no error
	EXPECT_EQ( fixed.TellMaxPut(), 4 );
	// The memory is full, so this byte is refused: the put position stays at 4 and the lent bytes
	// keep their content.
	fixed.PutChar( 'e' );
	EXPECT_EQ( fixed.GetErrorFlags(), CUtlBuffer::PUT_OVERFLOW );
	EXPECT_EQ( fixed.TellPut(), 4 );
	EXPECT_EQ( std::string( lent, 4 ), "abcd" );

	char lent2[4] = {};
	CUtlBuffer mayMove( lent2, 4, CUtlBuffer::EXTERNAL_GROWABLE );
	// Five bytes do not fit into four, so the data moves to the heap before the write, and no
	// error is raised.
	mayMove.Put( "abcde", 5 );
	EXPECT_TRUE( mayMove.IsValid() );
	EXPECT_NE( mayMove.Base(), lent2 );
	EXPECT_EQ( Data( mayMove ), "abcde" );
}

// One row for SetExternalBuffer(). The expected positions follow from size, initialPut and flags;
// an expectMaxPut of -1 means that nothing may be readable, which the test checks through
// CheckGet() instead of comparing the number.
struct ExternalCase_t
{
	const char *name;
	int flags;
	int size;
	int initialPut;
	int expectPut;
	int expectMaxPut;
};

TEST( UtlBufferErrors, SetExternalBufferPositions )
{
	const ExternalCase_t cases[] = {
		{ "writable", 0, 8, 3, 3, 3 },
		{ "writable, put past the memory is cut to it", 0, 8, 20, 8, 8 },
		{ "writable, negative put: nothing readable", 0, 8, -1, 0, -1 },
		{ "read-only, put inside", CUtlBuffer::READ_ONLY, 8, 3, 3, 8 },
		{ "read-only, put beyond", CUtlBuffer::READ_ONLY, 8, 12, 12, 12 },
	};
	for ( const ExternalCase_t &c : cases )
	{
		char mem[8];
		// A filler other than zero, so that a terminator written by the buffer can be seen.
		memset( mem, 'q', sizeof( mem ) );
		CUtlBuffer buf;
		// The buffer owns heap memory before it is pointed at the lent block, so each row also
		// covers the change from owned to external memory.
		buf.PutString( "owned" );
		buf.SetExternalBuffer( mem, c.size, c.initialPut, c.flags );
		EXPECT_EQ( buf.TellPut(), c.expectPut ) << c.name;
		EXPECT_EQ( buf.TellGet(), 0 ) << c.name;
		// A terminator is expected only in writable memory with a byte left behind the data. With
		// a put of 3 it is mem[3]; a put cut to 8 leaves no room for one.
		if ( !( c.flags & CUtlBuffer::READ_ONLY ) && c.expectMaxPut >= 0 && c.expectMaxPut < c.size )
		{
			EXPECT_EQ( mem[c.expectMaxPut], 0 ) << c.name;
		}
		int nMaxPut = buf.TellMaxPut();
		if ( c.expectMaxPut >= 0 )
			EXPECT_EQ( nMaxPut, c.expectMaxPut ) << c.name;
		else
		{
			EXPECT_FALSE( buf.CheckGet( 1 ) ) << c.name;
		}
		// Reads past the lent memory fail instead of reading beyond it.
		buf.SeekGet( CUtlBuffer::SEEK_HEAD, 7 );
		char tail[4];
		// The memory bounds the read even when the data count does not. In the last row the
		// maximum put is 12, so 7 + 4 = 11 lies within it, but the lent block ends at 8.
		EXPECT_FALSE( buf.Get( tail, 4 ) ) << c.name;
	}
}

TEST( UtlBufferErrors, NegativeInitialPutIsReadableOnceWritten )
{
	char mem[8] = {};
	CUtlBuffer buf;
	// A negative initial put makes nothing readable, but writing still starts at byte 0: the first
	// character raises the maximum put to 1 and can then be read.
	buf.SetExternalBuffer( mem, 8, -1, 0 );
	EXPECT_EQ( buf.PeekGet( 1, 0 ), nullptr );
	buf.PutChar( 'k' );
	EXPECT_EQ( buf.TellMaxPut(), 1 );
	EXPECT_EQ( buf.GetChar(), 'k' );
}

TEST( UtlBufferErrors, PeekingNeverLeavesAnErrorButKeepsOneThatWasThere )
{
	CUtlBuffer buf( "abcd", 4, CUtlBuffer::READ_ONLY );
	// Offset 2 plus 8 bytes ends at 10, past the 4 bytes of data. A peek reports this through its
	// result alone, so the error flags stay clear and later reads work.
	EXPECT_FALSE( buf.CheckArbitraryPeekGet( 2, 8 ) );
	EXPECT_TRUE( buf.IsValid() );
	EXPECT_EQ( buf.PeekGet( 8, 0 ), nullptr );
	EXPECT_TRUE( buf.IsValid() );
	int n = 100;
	// The count is both input and output: the 100 bytes asked for at offset 1 are cut to the 4 - 1
	// = 3 that exist.
	EXPECT_TRUE( buf.CheckPeekRange( 1, &n ) );
	EXPECT_EQ( n, 3 );
	// Ranges whose end lies past 2 GB are refused, not wrapped into a small count.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 2 );
	EXPECT_EQ( buf.PeekGet( INT_MAX, 1 ), nullptr );
	EXPECT_FALSE( buf.CheckArbitraryPeekGet( INT_MAX, INT_MAX ) );
	EXPECT_TRUE( buf.IsValid() );

	// Position 5 is past the data and sets the get error. The peeks that follow must fail and must
	// not clear that bit, although they clear an error of their own.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 5 );
	ASSERT_FALSE( buf.IsValid() );
	EXPECT_FALSE( buf.CheckArbitraryPeekGet( 0, 1 ) );
	EXPECT_FALSE( buf.IsValid() );
	EXPECT_FALSE( buf.CheckArbitraryPeekGetIfValid( 0, 1 ) );
}

TEST( UtlBufferErrors, GetUpToCopiesWhatIsThere )
{
	CUtlBuffer buf( "0123456789", 10, CUtlBuffer::READ_ONLY );
	char dest[32] = {};
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 4 );
	// Unlike Get(), which takes all or nothing, this copies what is left: 10 - 4 = 6 bytes. At the
	// end of the data it returns 0 without setting an error.
	EXPECT_EQ( buf.GetUpTo( dest, 100 ), 6 );
	EXPECT_STREQ( dest, "456789" );
	EXPECT_EQ( buf.GetUpTo( dest, 100 ), 0 );
	EXPECT_TRUE( buf.IsValid() );
	// A size of zero or less is refused by Get(), so a false result does not always mean that the
	// data ran out.
	EXPECT_FALSE( buf.Get( dest, 0 ) );
	EXPECT_FALSE( buf.Get( dest, -3 ) );
}

//-----------------------------------------------------------------------------
// Seeks
//-----------------------------------------------------------------------------

TEST( UtlBufferSeek, GetSeekTypesAndBounds )
{
	// One seek made from position 5 in ten bytes of data. SEEK_TAIL counts backwards from the end:
	// offset 4 gives 10 - 4 = 6. A target before the start leaves the position at 0 with an error;
	// one past the end is kept, also with an error.
	struct Case_t
	{
		int type, offset, expectGet;
		bool expectValid;
	};
	const Case_t cases[] = {
		{ CUtlBuffer::SEEK_HEAD, 3, 3, true },
		{ CUtlBuffer::SEEK_CURRENT, 2, 7, true },    // from 5
		{ CUtlBuffer::SEEK_CURRENT, -5, 0, true },
		{ CUtlBuffer::SEEK_TAIL, 0, 10, true },      // the end of the data
		{ CUtlBuffer::SEEK_TAIL, 4, 6, true },
		{ CUtlBuffer::SEEK_HEAD, 10, 10, true },
		{ CUtlBuffer::SEEK_HEAD, 11, 11, false },    // one past the data
		{ CUtlBuffer::SEEK_CURRENT, -6, 0, false },  // before the start
		{ 7, 3, 5, true },                           // unknown type keeps the position
	};
	for ( const Case_t &c : cases )
	{
		// A fresh buffer for each row, because an error or position left by one seek would change
		// the outcome of the next.
		CUtlBuffer buf( "0123456789", 10, CUtlBuffer::READ_ONLY );
		buf.SeekGet( CUtlBuffer::SEEK_HEAD, 5 );
		buf.SeekGet( c.type, c.offset );
		EXPECT_EQ( buf.IsValid(), c.expectValid ) << c.type << " " << c.offset;
		EXPECT_EQ( buf.TellGet(), c.expectGet ) << c.type << " " << c.offset;
	}
}

TEST( UtlBufferSeek, PutPastTheEndOfGrowableMemoryLeavesZerosWhereItGrew )
{
	CUtlBuffer buf;
	buf.Put( "ab", 2 );
	// Only bytes from the old size on are checked for zeros further down. The rest of the old
	// allocation, behind the terminator, has no promised content.
	const int nOldSize = buf.Size();
	// Seeking past the memory makes it grow and raises the maximum put to 100 before a single byte
	// is written there.
	buf.SeekPut( CUtlBuffer::SEEK_HEAD, 100 );
	EXPECT_EQ( buf.TellMaxPut(), 100 );
	buf.Put( "z", 1 );
	std::vector<unsigned char> bytes = Bytes( buf );
	ASSERT_EQ( bytes.size(), 101u );
	EXPECT_EQ( bytes[0], 'a' );
	EXPECT_EQ( bytes[1], 'b' );
	EXPECT_EQ( bytes[2], 0 );   // the terminator that followed the data
	for ( int i = nOldSize; i < 100; ++i )
		EXPECT_EQ( bytes[i], 0 ) << i;
	EXPECT_EQ( bytes[100], 'z' );

	// Back into the data: the maximum put stays.
	buf.SeekPut( CUtlBuffer::SEEK_HEAD, 1 );
	buf.PutChar( 'B' );
	EXPECT_EQ( buf.TellMaxPut(), 101 );
	EXPECT_EQ( Bytes( buf )[1], 'B' );
	// Counted back from the maximum put of 101, not from the current put position, which is 2
	// here.
	buf.SeekPut( CUtlBuffer::SEEK_TAIL, 1 );
	EXPECT_EQ( buf.TellPut(), 100 );
}

TEST( UtlBufferSeek, PutSeekKeepsBytesWrittenStraightIntoTheMemory )
{
	// The way a file is read into a buffer: room, a direct copy, then the put position.
	CUtlBuffer heap;
	heap.EnsureCapacity( 6 );
	memcpy( heap.Base(), "HEADER", 6 );
	// The six bytes lie beyond the maximum put at this moment. The seek has to take them in as
	// data unchanged; clearing the range between the old and new position would wipe the header.
	heap.SeekPut( CUtlBuffer::SEEK_HEAD, 6 );
	heap.Put( "body", 4 );
	EXPECT_EQ( Data( heap ), "HEADERbody" );

	// The same sequence on lent memory, where the bytes go straight into the caller's array.
	char lent[16] = {};
	CUtlBuffer over;
	over.SetExternalBuffer( lent, sizeof( lent ), 0, 0 );
	memcpy( over.Base(), "HEADER", 6 );
	over.SeekPut( CUtlBuffer::SEEK_HEAD, 6 );
	over.Put( "body", 4 );
	EXPECT_EQ( Data( over ), "HEADERbody" );
}

TEST( UtlBufferSeek, PutOutsideMemoryThatCannotHoldItFails )
{
	char lent[8] = {};
	CUtlBuffer buf( lent, 8, 0 );
	buf.SeekPut( CUtlBuffer::SEEK_HEAD, 8 );   // the end itself is fine
	EXPECT_TRUE( buf.IsValid() );
	EXPECT_EQ( buf.TellMaxPut(), 8 );

	CUtlBuffer past( lent, 8, 0 );
	// The memory holds 8 bytes and may not grow, so the seek fails and the maximum put stays at 0;
	// otherwise bytes outside the block would count as data.
	past.SeekPut( CUtlBuffer::SEEK_HEAD, 20 );
	EXPECT_EQ( past.GetErrorFlags(), CUtlBuffer::PUT_OVERFLOW );
	EXPECT_EQ( past.TellMaxPut(), 0 );

	CUtlBuffer before;
	before.PutString( "abc" );
	// The put position is 4, so the target would be -6. Unlike a failed get seek, a failed put
	// seek leaves the position where it was.
	before.SeekPut( CUtlBuffer::SEEK_CURRENT, -10 );
	EXPECT_EQ( before.GetErrorFlags(), CUtlBuffer::PUT_OVERFLOW );
	EXPECT_EQ( before.TellPut(), 4 );
}

//-----------------------------------------------------------------------------
// Byte order and typed values
//-----------------------------------------------------------------------------

TEST( UtlBufferBinary, TypedValuesInBothByteOrders )
{
	// The same values run in both orders; the offsets checked below follow from the sizes: int at
	// 0, short at 4, int64 at 6, float at 14, single byte at 18, unsigned int at 19.
	for ( bool bBig : { false, true } )
	{
		CUtlBuffer buf;
		buf.SetBigEndian( bBig );
		EXPECT_EQ( buf.IsBigEndian(), bBig );
		buf.PutInt( 0x01020304 );
		buf.PutShort( short( 0x0506 ) );
		buf.PutInt64( 0x0708090A0B0C0D0Ell );
		buf.PutFloat( 1.5f );
		buf.PutUnsignedChar( 0xEE );
		buf.PutUnsignedInt( 0xF0F1F2F3u );

		// The memory is inspected directly, because a write and a read that both used the wrong
		// order would still agree with each other.
		std::vector<unsigned char> bytes = Bytes( buf );
		ASSERT_EQ( bytes.size(), 4u + 2 + 8 + 4 + 1 + 4 );
		const unsigned char le[4] = { 4, 3, 2, 1 }, be[4] = { 1, 2, 3, 4 };
		EXPECT_EQ( memcmp( bytes.data(), bBig ? be : le, 4 ), 0 );
		EXPECT_EQ( bytes[4], bBig ? 0x05 : 0x06 );
		EXPECT_EQ( bytes[6], bBig ? 0x07 : 0x0E );
		EXPECT_EQ( bytes[14], bBig ? 0x3F : 0x00 );   // 1.5f = 3F C0 00 00
		EXPECT_EQ( bytes[18], 0xEE );

		EXPECT_EQ( buf.GetInt(), 0x01020304 );
		EXPECT_EQ( buf.GetShort(), 0x0506 );
		EXPECT_EQ( buf.GetInt64(), 0x0708090A0B0C0D0Ell );
		EXPECT_EQ( buf.GetFloat(), 1.5f );
		EXPECT_EQ( buf.GetUnsignedChar(), 0xEE );
		EXPECT_EQ( buf.GetUnsignedInt(), 0xF0F1F2F3u );
		EXPECT_TRUE( buf.IsValid() );
		// Past the data: zeros and the get-overflow bit.
		EXPECT_EQ( buf.GetInt(), 0 );
		EXPECT_EQ( buf.GetInt64(), 0 );
		EXPECT_FALSE( buf.IsValid() );
	}
}

TEST( UtlBufferBinary, BigEndianIntegerReadAndFlagByte )
{
	const unsigned char data[4] = { 0, 0, 1, 2 };
	CUtlBuffer buf( data, 4, CUtlBuffer::READ_ONLY );
	// The call sets the byte order and returns a flag byte that differs between the two orders.
	// The read after it shows that the order took effect: 0, 0, 1, 2 is 1 * 256 + 2 = 258.
	EXPECT_EQ( buf.SetBigEndianAndGetFlags( true ), 3 );
	EXPECT_EQ( buf.GetInt(), 258 );
	EXPECT_EQ( buf.SetBigEndianAndGetFlags( false ), 0 );

	// Raw Get never swaps.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
	buf.SetBigEndian( true );
	unsigned char raw[4];
	ASSERT_TRUE( buf.Get( raw, 4 ) );
	EXPECT_EQ( memcmp( raw, data, 4 ), 0 );
}

TEST( UtlBufferText, TypedValuesAsText )
{
	CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER );
	buf.PutInt( -5 );
	// The separators are needed because numbers are written as bare digits: without this blank, -5
	// and 4000000000 would read back as one number.
	buf.PutChar( ' ' );
	buf.PutUnsignedInt( 4000000000u );
	buf.PutChar( ' ' );
	buf.PutShort( -7 );
	buf.PutChar( ' ' );
	buf.PutUnsignedShort( 65535 );
	buf.PutChar( ' ' );
	// In text mode this writes the digits "200", whereas PutChar() writes the character itself.
	buf.PutUnsignedChar( 200 );
	buf.PutChar( ' ' );
	buf.PutInt64( -9000000000ll );
	buf.PutChar( ' ' );
	buf.PutUnsignedInt64( 18000000000000000000ull );
	buf.PutChar( ' ' );
	buf.PutFloat( 2.5f );
	EXPECT_EQ( Data( buf ), "-5 4000000000 -7 65535 200 -9000000000 18000000000000000000 2.500000" );

	EXPECT_EQ( buf.GetInt(), -5 );
	EXPECT_EQ( buf.GetUnsignedInt(), 4000000000u );
	EXPECT_EQ( buf.GetShort(), -7 );
	EXPECT_EQ( buf.GetInt(), 65535 );
	EXPECT_EQ( buf.GetUnsignedChar(), 200 );
	EXPECT_EQ( buf.GetInt64(), -9000000000ll );
	// The 64-bit unsigned number is stepped over by hand. The blank before it has to go first, or
	// the seek by its 20 digits would stop on the last one and the float would be read from there.
	buf.SkipWhiteSpace();
	buf.SeekGet( CUtlBuffer::SEEK_CURRENT, 20 );
	EXPECT_EQ( buf.GetFloat(), 2.5f );
	EXPECT_TRUE( buf.IsValid() );
	// Nothing left: 0, and the position does not move.
	EXPECT_EQ( buf.GetInt(), 0 );
	EXPECT_EQ( buf.TellGet(), buf.TellMaxPut() );
}

TEST( UtlBufferText, NumberParsingStopsWhereTheNumberEnds )
{
	// A row gives the text, the value and where reading stops. For "  -42xyz" two blanks, the sign
	// and two digits are consumed, so the position is 5; 4294967297 is 2^32 + 1, which leaves 1 in
	// 32 bits.
	struct Case_t
	{
		const char *text;
		int expect;
		int expectGet;
	};
	const Case_t cases[] = {
		{ "  -42xyz", -42, 5 },
		{ "+17", 17, 3 },
		{ "abc", 0, 0 },      // nothing consumed, nothing moved
		{ "4294967297", 1, 10 },   // the low 32 bits
		{ "", 0, 0 },
	};
	for ( const Case_t &c : cases )
	{
		// The size leaves out the terminator, so the parser has to stop at the end of the data and
		// cannot count on finding a zero there.
		CUtlBuffer buf( c.text, int( strlen( c.text ) ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
		EXPECT_EQ( buf.GetInt(), c.expect ) << c.text;
		EXPECT_EQ( buf.TellGet(), c.expectGet ) << c.text;
	}
}

TEST( UtlBufferText, NumbersAreReadFromTheDataOnly )
{
	// Lent memory with digits right after the data: they are not part of the number.
	const char mem[] = "12345";
	// Only 2 of the 5 digits belong to the buffer. Parsing the memory as a C string would give
	// 12345.
	CUtlBuffer buf( mem, 2, CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
	EXPECT_EQ( buf.GetInt(), 12 );
}

//-----------------------------------------------------------------------------
// Strings
//-----------------------------------------------------------------------------

TEST( UtlBufferStrings, GetStringInBothModes )
{
	CUtlBuffer bin;
	bin.Put( "abc\0def\0", 8 );
	char dest[16];
	// In binary mode a string ends at its zero, which is consumed as well: 3 characters + 1 =
	// position 4.
	bin.GetString( dest, sizeof( dest ) );
	EXPECT_STREQ( dest, "abc" );
	EXPECT_EQ( bin.TellGet(), 4 );
	// Room for 3 holds two characters and the terminator. The string is cut in the destination but
	// consumed whole, so the next read starts at the following string and not at its remainder.
	bin.GetString( dest, 3 );
	EXPECT_STREQ( dest, "de" );
	EXPECT_EQ( bin.TellGet(), 8 );
	bin.GetString( dest, sizeof( dest ) );
	EXPECT_STREQ( dest, "" );
	EXPECT_FALSE( bin.IsValid() );

	CUtlBuffer text( "  abcdef ghi", 12, CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
	// In text mode leading white space is skipped and a word ends at white space or at the end of
	// the data. The cut word is still consumed: 2 blanks + 6 letters = 8.
	text.GetString( dest, 4 );
	EXPECT_STREQ( dest, "abc" );
	EXPECT_EQ( text.TellGet(), 8 );   // after the f
	text.GetString( dest, sizeof( dest ) );
	EXPECT_STREQ( dest, "ghi" );
	EXPECT_TRUE( text.IsValid() );
	// An error bit set: the destination is emptied and nothing is read.
	text.SeekGet( CUtlBuffer::SEEK_HEAD, 99 );
	strcpy( dest, "zz" );
	text.GetString( dest, sizeof( dest ) );
	EXPECT_STREQ( dest, "" );
}

TEST( UtlBufferStrings, GetStringWithoutRoomWritesNothingAndConsumesTheString )
{
	// With no room, not even a terminator may be written. The destination points into the middle
	// of the guard, so a write just before it, such as at index nMaxLen - 1 for 0 or -1, would
	// show.
	for ( int nMaxLen : { 0, -1, -100 } )
	{
		char guard[8];
		memset( guard, 'G', sizeof( guard ) );
		CUtlBuffer buf;
		buf.Put( "word\0next\0", 10 );
		buf.GetString( guard + 4, nMaxLen );
		for ( char c : guard )
			EXPECT_EQ( c, 'G' ) << nMaxLen;
		EXPECT_EQ( buf.TellGet(), 5 ) << nMaxLen;
		char dest[8];
		buf.GetString( dest, sizeof( dest ) );
		EXPECT_STREQ( dest, "next" );
	}
}

TEST( UtlBufferStrings, PutStringNullAndTerminators )
{
	CUtlBuffer bin;
	// A null pointer counts as an empty string: binary mode still writes its terminator, text mode
	// writes nothing.
	bin.PutString( nullptr );
	bin.PutString( "ab" );
	EXPECT_EQ( Bytes( bin ), ( std::vector<unsigned char>{ 0, 'a', 'b', 0 } ) );

	CUtlBuffer text( 0, 0, CUtlBuffer::TEXT_BUFFER );
	text.PutString( nullptr );
	text.PutString( "ab" );
	EXPECT_EQ( Data( text ), "ab" );
	EXPECT_EQ( text.TellMaxPut(), 2 );
}

TEST( UtlBufferStrings, IndentationAtLineStarts )
{
	// Unused entries of pieces are null and are skipped. Splitting a text over several calls shows
	// that the buffer remembers being at a line start from one call to the next.
	struct Case_t
	{
		int tabs;
		int flags;
		const char *pieces[3];
		const char *expect;
	};
	// The tabs are written when a line's first character arrives, not when the line feed before it
	// does. So "a\n\nb" with one tab gives the empty line a tab too, while a trailing line feed is
	// followed by none.
	const Case_t cases[] = {
		{ 2, 0, { "a\nb" }, "\t\ta\n\t\tb" },
		{ 2, 0, { "a\n", "b" }, "\t\ta\n\t\tb" },
		{ 1, 0, { "a", "b\n" }, "\tab\n" },   // a trailing line feed indents nothing yet
		{ 1, 0, { "a\n\nb" }, "\ta\n\t\n\tb" },
		{ 2, CUtlBuffer::AUTO_TABS_DISABLED, { "a\nb" }, "a\nb" },
		{ 0, 0, { "a\nb" }, "a\nb" },
	};
	for ( const Case_t &c : cases )
	{
		CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER | c.flags );
		for ( int i = 0; i < c.tabs; ++i )
			buf.PushTab();
		for ( const char *p : c.pieces )
		{
			if ( p )
				buf.PutString( p );
		}
		EXPECT_EQ( Data( buf ), c.expect ) << c.pieces[0];
	}

	CUtlBuffer chars( 0, 0, CUtlBuffer::TEXT_BUFFER );
	// Single characters and formatted output follow the same indentation rule as PutString(), and
	// share its knowledge of the line start.
	chars.PushTab();
	for ( char c : std::string( "x\ny" ) )
		chars.PutChar( c );
	chars.Printf( "\n%d", 5 );
	EXPECT_EQ( Data( chars ), "\tx\n\ty\n\t5" );
	chars.PopTab();
	// One more pop than push: the count stops at 0 and does not turn negative.
	chars.PopTab();
	EXPECT_EQ( chars.GetTabCount(), 0 );
}

//-----------------------------------------------------------------------------
// Formatted output
//-----------------------------------------------------------------------------

TEST( UtlBufferPrintf, LongTextsAreWrittenWhole )
{
	// The lengths lie on both sides of 8192 and far above it, so a formatter that cut long results
	// would lose the tail, including the number behind the text.
	for ( int nLen : { 0, 1, 8190, 8191, 8192, 100000 } )
	{
		std::string text( size_t( nLen ), 'q' );
		if ( nLen > 3 )
			text[size_t( nLen ) - 1] = 'E';
		CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER );
		buf.Printf( "<%s>%d", text.c_str(), 42 );
		EXPECT_EQ( Data( buf ), "<" + text + ">42" ) << nLen;
		EXPECT_TRUE( buf.IsValid() ) << nLen;
	}
}

TEST( UtlBufferPrintf, ResultIntoFullMemoryAndFormattingErrors )
{
	char lent[4] = {};
	CUtlBuffer small( lent, 4, 0 );
	// Seven characters do not fit into four bytes of lent memory, which ends in the same overflow
	// bit as a plain Put().
	small.Printf( "%s", "toolong" );
	EXPECT_EQ( small.GetErrorFlags(), CUtlBuffer::PUT_OVERFLOW );

	// The log is captured around the failing call so that its message can be counted and checked;
	// capturing is switched off again before the assertions, one of which may leave the test
	// early.
	PlinTest_CaptureLog( true );
	CUtlBuffer buf;
	// A wide character that the C locale cannot convert makes the formatter fail.
	const wchar_t wide[] = { wchar_t( 0x20AC ), 0 };
	// The failure depends on the process still being in the C locale; under a UTF-8 locale this
	// character could be converted.
	buf.Printf( "%ls", wide );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	// A formatting failure sets the same bit as a lack of room. The log line is what tells the two
	// causes apart.
	EXPECT_EQ( buf.GetErrorFlags(), CUtlBuffer::PUT_OVERFLOW );
	ASSERT_EQ( log.size(), 1u );
	EXPECT_EQ( log[0].severity, 4 );
	EXPECT_NE( log[0].text.find( "CUtlBuffer::VaPrintf" ), std::string::npos );
}

// The storage of a long text comes from the module's allocator like every other
// copy: when it is refused the process ends in order, it does not drop the text.
TEST( UtlBufferPrintfDeathTest, ALongTextWithoutMemoryIsFatal )
{
	// The statement runs in a child process. The text and the buffer's 20000 bytes are allocated
	// before the limit is set, so the refused request is the one for the formatted text: 10000
	// characters + 1 = 10001. If Printf() returned, _exit( 0 ) would not match the expected exit
	// code.
	EXPECT_EXIT(
		{
			std::string text( 10000, 'q' );
			CUtlBuffer buf( 0, 20000, CUtlBuffer::TEXT_BUFFER );
			PlinTest_FailAllocationsOfAtLeast( 10000 );
			buf.Printf( "%s", text.c_str() );
			_exit( 0 );
		},
		testing::ExitedWithCode( 1 ), "Out of memory: failed to allocate 10001 bytes" );
}

//-----------------------------------------------------------------------------
// Overflow handlers
//-----------------------------------------------------------------------------

namespace
{
// A buffer that records what its handlers are asked and serves a 4-byte window.
class CWindowBuffer : public CUtlBuffer
{
public:
	// The handlers are members of this class, so the casts are needed to pass them as the base
	// class's handler type.
	CWindowBuffer() : CUtlBuffer( 0, 4, 0 )
	{
		SetOverflowFuncs( static_cast<UtlBufferOverflowFunc_t>( &CWindowBuffer::OnGet ),
			static_cast<UtlBufferOverflowFunc_t>( &CWindowBuffer::OnPut ) );
	}
	// Raises the data count without writing, so that reads at positions beyond the window reach
	// the handler instead of failing at the end of the data.
	void SetMaxPut( int n ) { m_nMaxPut = n; }
	// The arguments of the handler calls, in call order. An empty list shows that an access was
	// served from the window.
	std::vector<int> m_GetCalls, m_PutCalls;
	// What the handlers answer; false makes them refuse.
	bool m_bAnswer = true;

private:
	// The argument is the number of bytes wanted, or -1 for a seek. Since a byte equals the low
	// part of its position, a read at 50 must return 50, which shows whether the window and
	// m_nOffset agree.
	bool OnGet( int n )
	{
		m_GetCalls.push_back( n );
		if ( !m_bAnswer )
			return false;
		// Moves the window to the get position and fills it with the low byte of positions.
		m_nOffset = m_Get;
		for ( int i = 0; i < 4; ++i )
			m_Memory[i] = (unsigned char)( m_Get + i );
		// The window holds four bytes, so a larger request is refused even after the window has
		// moved.
		return n <= 4;
	}
	// A negative argument is the complement of a seek target: ~40 is -41, and ~ turns it back into
	// 40. A seek to 0 arrives as -1 and so cannot be mistaken for a byte count.
	bool OnPut( int n )
	{
		m_PutCalls.push_back( n );
		if ( n < 0 )
			m_nOffset = ~n;
		else
			m_nOffset = m_Put;
		return m_bAnswer;
	}
};
} // namespace

TEST( UtlBufferHandlers, GetHandlerIsAskedForBytesOutsideTheWindow )
{
	CWindowBuffer buf;
	EXPECT_FALSE( buf.HasDefaultGetOverflowFunc() );
	buf.SetMaxPut( 100 );
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 2 );
	EXPECT_TRUE( buf.m_GetCalls.empty() );   // still inside [0, 4)
	// The target is outside the window but below the maximum put of 100, so the handler is asked,
	// and it moves the window to 50..53.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 50 );
	ASSERT_EQ( buf.m_GetCalls.size(), 1u );
	EXPECT_EQ( buf.m_GetCalls[0], -1 );
	EXPECT_EQ( buf.GetChar(), 50 );
	unsigned char four[4];
	EXPECT_TRUE( buf.Get( four, 3 ) );   // 51..53 still inside
	EXPECT_EQ( four[2], 53 );
	EXPECT_EQ( buf.m_GetCalls.size(), 1u );
	EXPECT_TRUE( buf.Get( four, 2 ) );   // 54 is outside: asks for 2
	EXPECT_EQ( buf.m_GetCalls.back(), 2 );
	EXPECT_EQ( four[0], 54 );

	// The handler now refuses. The seek to 80 is still accepted, because 80 is inside the data;
	// the error appears when a byte is read there.
	buf.m_bAnswer = false;
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 80 );
	EXPECT_TRUE( buf.IsValid() );   // a refused seek leaves no error
	EXPECT_EQ( buf.GetChar(), 0 );
	EXPECT_FALSE( buf.IsValid() );
}

TEST( UtlBufferHandlers, PutHandlerSeesSeeksAsComplements )
{
	CWindowBuffer buf;
	buf.Put( "abcd", 4 );   // fills the window; the terminator asks for 1 more
	ASSERT_FALSE( buf.m_PutCalls.empty() );
	EXPECT_EQ( buf.m_PutCalls.back(), 1 );
	buf.SeekPut( CUtlBuffer::SEEK_HEAD, 40 );
	EXPECT_EQ( buf.m_PutCalls.back(), ~40 );
	// The position and the maximum put both follow the seek although the window is only four bytes
	// wide; m_nOffset maps position 40 to the start of the memory.
	EXPECT_EQ( buf.TellPut(), 40 );
	EXPECT_EQ( buf.TellMaxPut(), 40 );

	buf.m_bAnswer = false;
	// The refused write sets the error and leaves the put position at 40.
	buf.Put( "12345678", 8 );
	EXPECT_EQ( buf.GetErrorFlags(), CUtlBuffer::PUT_OVERFLOW );
	EXPECT_EQ( buf.TellPut(), 40 );
}

TEST( UtlBufferHandlers, DefaultHandlersOfAPlainBuffer )
{
	CUtlBuffer buf;
	EXPECT_TRUE( buf.HasDefaultGetOverflowFunc() );
	buf.PutString( "abc" );
	// "abc" and its terminator make 4 bytes, so this is the end of the data: a valid seek target,
	// but the default handler has nothing to supply for a read.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 4 );
	EXPECT_EQ( buf.GetChar(), 0 );
	EXPECT_FALSE( buf.IsValid() );
}

// Every block a buffer or a heap string takes is checked: a refused one ends the
// process in order instead of writing through a null block.
TEST( UtlHeapMemoryDeathTest, RefusedBlocksOfBuffersAndStringsAreFatal )
{
	// pfnGrow is a plain function pointer, which works because the lambdas capture nothing; all
	// they need is created inside them.
	struct Case_t
	{
		const char *pszName;
		void ( *pfnGrow )();
	};
	const Case_t cases[] = {
		{ "buffer constructed with room", [] { CUtlBuffer buf( 0, 100000, 0 ); } },
		{ "buffer growing", [] {
			 // The 16 bytes stay under the limit of 100000, so construction succeeds and it is the
			 // growth that is refused.
			 CUtlBuffer buf( 0, 16, 0 );
			 buf.EnsureCapacity( 200000 );
		 } },
		{ "lent buffer made growable", [] {
			 // Static storage keeps the large block off the stack and needs no allocation, so the
			 // refused request is the buffer's move to the heap.
			 static unsigned char lent[200000];
			 CUtlBuffer buf( lent, sizeof( lent ), CUtlBuffer::EXTERNAL_GROWABLE );
			 buf.EnsureCapacity( 300000 );
		 } },
		{ "heap string growing", [] {
			 CUtlHeapString s( "x" );
			 std::string big( 150000, 'a' );
			 s.Append( big.c_str() );
		 } },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		// The limit is set inside the statement, in the child process, so the allocations of the
		// parent and of later rows are not affected. Reaching _exit( 0 ) would mean that the
		// refusal went unnoticed.
		EXPECT_EXIT(
			{
				PlinTest_FailAllocationsOfAtLeast( 100000 );
				c.pfnGrow();
				_exit( 0 );
			},
			testing::ExitedWithCode( 1 ), "Out of memory: failed to allocate" );
	}
}
