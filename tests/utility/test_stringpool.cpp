// String sets, the counted string pool with its saved form, and the file-name registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plin1/filenameregistry.h"
#include "plin0/kstring.h"
#include "plin0/memalloc.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/stringpool.h"
#include "plin1/utlbuffer.h"
#include "plin1/utlstringset.h"

namespace
{
// Tests compare two readings of this count, one before and one after the work, so blocks that are
// live for other reasons cancel out.
int64_t LiveBlocks()
{
	return PlinTest_GetAllocStats().nLiveBlocks;
}

// The pool's inner state, for checking chains and counts.
class PoolPeek : public CCountedStringPool
{
public:
	// A nonzero caseSensitive changes just the hashing: the text is hashed unchanged, while
	// comparison still ignores case.
	explicit PoolPeek( int caseSensitive = 0 ) : CCountedStringPool( caseSensitive ) {}

	// Counts entry 0 and freed entries too, so a fresh pool gives 1 and the number does not drop
	// when a string is released.
	int EntryCount() const { return m_Elements.Count(); }
	int RefCount( uint16_t h ) const { return m_Elements[h].m_nReferenceCount; }
	// A result of 0 ends a chain or the free list, which works because entry 0 holds no string.
	uint16_t Next( uint16_t h ) const { return m_Elements[h].m_nNextElement; }
	uint16_t Head( int nBucket ) const { return m_HashTable[nBucket]; }
	uint16_t FreeHead() const { return m_FreeListStart; }
	uint16_t Bucket( const char *p ) const { return BucketOf( p ); }

	// Holds texts by value rather than as pointers, so a snapshot outlives changes to the pool and
	// two pools compare by content. Since it keeps free head, bucket heads, links and counts in
	// index order, equality also means equal handles and equal chain order.
	struct Snapshot_t
	{
		uint16_t nFree;
		std::vector<uint16_t> heads;
		std::vector<std::string> texts;
		std::vector<int> nexts, counts;
		bool operator==( const Snapshot_t & ) const = default;
	};
	// Free entries restore with an empty text instead of none, so both read as "".
	Snapshot_t Take() const
	{
		Snapshot_t s;
		s.nFree = m_FreeListStart;
		s.heads.assign( m_HashTable.begin(), m_HashTable.end() );
		for ( const CountedStringEntry_t &e : m_Elements )
		{
			s.texts.push_back( e.m_pString ? e.m_pString : "" );
			s.nexts.push_back( e.m_nNextElement );
			s.counts.push_back( e.m_nReferenceCount );
		}
		return s;
	}
};

// Copies from the start of the buffer up to the put position, so an unwritten buffer gives an
// empty vector.
std::vector<uint8_t> Bytes( CUtlBuffer &buffer )
{
	const uint8_t *p = static_cast<const uint8_t *>( buffer.Base() );
	return std::vector<uint8_t>( p, p + buffer.TellPut() );
}

// A failed write is recorded as a test failure, yet the bytes put so far are still returned.
std::vector<uint8_t> Save( const CCountedStringPool &pool, bool bBigEndian = false )
{
	CUtlBuffer buffer( 0, 0, 0 );
	buffer.SetBigEndian( bBigEndian );
	EXPECT_TRUE( pool.WriteToBuffer( buffer ) );
	return Bytes( buffer );
}

// Hands back the pool's own verdict without asserting it, because the damage tests expect false
// here.
bool Restore( CCountedStringPool &pool, const std::vector<uint8_t> &bytes, bool bBigEndian = false )
{
	CUtlBuffer buffer( bytes.data(), int( bytes.size() ), CUtlBuffer::READ_ONLY );
	buffer.SetBigEndian( bBigEndian );
	return pool.ReadFromBuffer( buffer );
}

// Two strings of the same bucket, found by trying.
std::pair<std::string, std::string> CollidingPair( const PoolPeek &pool )
{
	// Remembers for each bucket the number of the first string that fell into it, with -1 for none
	// yet. With 1024 buckets a repeat must come by the 1025th string at the latest, so the endless
	// loop below ends. The pool is asked just for its hash and gains no entries.
	std::vector<int> first( CCountedStringPool::kBucketCount, -1 );
	for ( int i = 0;; ++i )
	{
		uint16_t b = pool.Bucket( ( "s" + std::to_string( i ) ).c_str() );
		if ( first[b] >= 0 )
			return { "s" + std::to_string( first[b] ), "s" + std::to_string( i ) };
		first[b] = i;
	}
}
} // namespace

// ---------------------------------------------------------------------------
// Counted pool

TEST( CountedStringPool, FreshPoolHoldsOnlyEntryZero )
{
	PoolPeek pool;
	EXPECT_EQ( pool.EntryCount(), 1 );
	// Handle 0 doubles as the "not found" answer, so it must not name a text.
	EXPECT_EQ( pool.TextOfHandle( 0 ), nullptr );
	PlinTest_CaptureLog( true );
	pool.PrintAll();
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( log, "String 0: ref:0 EMPTY - ok for slot zero only!\n\n1 total counted strings." );
}

TEST( CountedStringPool, LooksUpWithoutRegardToCase )
{
	PoolPeek pool;
	EXPECT_EQ( pool.AcquireHandle( "Abc" ), 1 );
	EXPECT_EQ( pool.LookupHandle( "ABC" ), 1 );
	// The spelling added first is the one kept, whatever spelling is used to ask for it.
	EXPECT_STREQ( pool.LookupText( "aBc" ), "Abc" );
	EXPECT_EQ( pool.AcquireHandle( "abc" ), 1 );   // the same string, one more reference
	EXPECT_EQ( pool.RefCount( 1 ), 2 );
	EXPECT_EQ( pool.LookupHandle( "abd" ), 0 );
	EXPECT_EQ( pool.LookupText( "abd" ), nullptr );

	// Hashing the text unchanged still compares without regard to case.
	PoolPeek exact( 1 );
	EXPECT_EQ( exact.AcquireHandle( "Abc" ), 1 );
	EXPECT_EQ( exact.LookupHandle( "Abc" ), 1 );
	// The two spellings land in different buckets, so the caseless comparison does not bring them
	// together: a lookup walks one bucket's chain.
	EXPECT_NE( exact.Bucket( "Abc" ), exact.Bucket( "abc" ) );

	// Null texts change nothing.
	EXPECT_EQ( pool.LookupHandle( nullptr ), 0 );
	EXPECT_EQ( pool.LookupText( nullptr ), nullptr );
	EXPECT_EQ( pool.AcquireHandle( nullptr ), 0 );
	EXPECT_EQ( pool.AcquireText( nullptr ), nullptr );
	pool.ReleaseText( nullptr );
	// Entry 0 and "Abc": none of the null calls above added anything.
	EXPECT_EQ( pool.EntryCount(), 2 );
}

TEST( CountedStringPool, ReferenceCountsAndPermanentStrings )
{
	// The count stops at 255, and a string that has reached it is permanent. Here 300 acquires
	// leave 255, and 600 releases, more than were ever taken, leave it there with the text intact.
	PoolPeek pool;
	for ( int i = 0; i < 300; ++i )
		pool.AcquireHandle( "forever" );
	EXPECT_EQ( pool.RefCount( 1 ), 255 );
	for ( int i = 0; i < 600; ++i )
		pool.ReleaseText( "forever" );
	EXPECT_EQ( pool.RefCount( 1 ), 255 );
	EXPECT_STREQ( pool.TextOfHandle( 1 ), "forever" );

	const char *pText = pool.AcquireText( "twice" );
	// Comparing pointers, not contents, shows that both callers share one stored copy.
	EXPECT_EQ( pool.AcquireText( "TWICE" ), pText );
	pool.ReleaseText( "twice" );
	EXPECT_EQ( pool.LookupHandle( "twice" ), 2 );
	// Read just before the last reference goes, so the difference of one block below is the text
	// copy. The entry itself stays in the element array, ready for reuse.
	int64_t nBlocks = LiveBlocks();
	pool.ReleaseText( "Twice" );
	EXPECT_EQ( pool.LookupHandle( "twice" ), 0 );
	EXPECT_EQ( pool.TextOfHandle( 2 ), nullptr );
	EXPECT_EQ( pool.RefCount( 2 ), 0 );
	EXPECT_EQ( LiveBlocks(), nBlocks - 1 );
	pool.ReleaseText( "twice" );   // no longer there: nothing happens
	// The extra release did not put entry 2 on the free list a second time or disturb its head.
	EXPECT_EQ( pool.FreeHead(), 2 );
}

TEST( CountedStringPool, ReleasedHandlesAreReused )
{
	PoolPeek pool;
	EXPECT_EQ( pool.AcquireHandle( "a" ), 1 );
	EXPECT_EQ( pool.AcquireHandle( "b" ), 2 );
	pool.ReleaseText( "a" );
	// The freed handle 1 is used before the array grows, so the entry count stays at 3. Code that
	// keeps a handle past its last release would therefore read another string's text, here "c".
	EXPECT_EQ( pool.AcquireHandle( "c" ), 1 );
	EXPECT_EQ( pool.EntryCount(), 3 );
	EXPECT_STREQ( pool.TextOfHandle( 1 ), "c" );
	// The list held one entry, and taking it leaves 0, the mark of an empty free list.
	EXPECT_EQ( pool.FreeHead(), 0 );
}

TEST( CountedStringPool, ReleasingInsideAChainKeepsTheRest )
{
	PoolPeek pool;
	auto [first, second] = CollidingPair( pool );
	uint16_t b = pool.Bucket( first.c_str() );
	uint16_t h1 = pool.AcquireHandle( first.c_str() );
	uint16_t h2 = pool.AcquireHandle( second.c_str() );
	uint16_t h3 = pool.AcquireHandle( "elsewhere" );
	// Checked after "elsewhere" is added, so this also shows that the third string did not fall
	// into bucket b.
	ASSERT_EQ( pool.Head( b ), h2 );   // new entries go to the front
	ASSERT_EQ( pool.Next( h2 ), h1 );

	pool.ReleaseText( first.c_str() );   // the end of the chain
	EXPECT_EQ( pool.Head( b ), h2 );
	EXPECT_EQ( pool.Next( h2 ), 0 );
	EXPECT_EQ( pool.LookupHandle( second.c_str() ), h2 );
	EXPECT_EQ( pool.LookupHandle( "elsewhere" ), h3 );

	// The string gets its old handle back from the free list but goes in at the front, so the
	// chain now reads h1, then h2, and the next release unlinks the last entry.
	EXPECT_EQ( pool.AcquireHandle( first.c_str() ), h1 );
	pool.ReleaseText( second.c_str() );   // now the middle... and the front
	EXPECT_EQ( pool.Head( b ), h1 );
	EXPECT_EQ( pool.LookupHandle( first.c_str() ), h1 );
}

TEST( CountedStringPool, ManyStringsStayFindable )
{
	// With 5000 strings over 1024 buckets a chain holds about five entries on average, so the
	// releases have to unlink from different places in chains. They use upper case to reach
	// entries stored in lower case.
	PoolPeek pool;
	std::vector<uint16_t> handles;
	for ( int i = 0; i < 5000; ++i )
		handles.push_back( pool.AcquireHandle( ( "name/" + std::to_string( i ) ).c_str() ) );
	for ( int i = 0; i < 5000; i += 2 )
		pool.ReleaseText( ( "NAME/" + std::to_string( i ) ).c_str() );
	for ( int i = 0; i < 5000; ++i )
	{
		std::string s = "name/" + std::to_string( i );
		// Odd numbers must keep the handle they were given at first, while the released even ones
		// answer 0.
		EXPECT_EQ( pool.LookupHandle( s.c_str() ), i % 2 ? handles[i] : 0 ) << s;
	}
}

TEST( CountedStringPool, TextOfHandleOutsideTheEntriesIsNull )
{
	PoolPeek pool;
	pool.AcquireHandle( "one" );
	EXPECT_STREQ( pool.TextOfHandle( 1 ), "one" );
	// The pool has entries 0 and 1, so 2 is the first handle past the end and 0xFFFF the largest a
	// handle can hold.
	const uint16_t handles[] = { 2, 3, 1000, 0xFFFF };
	for ( uint16_t h : handles )
		EXPECT_EQ( pool.TextOfHandle( h ), nullptr ) << h;
}

TEST( CountedStringPool, ClearFreesEverything )
{
	int64_t nBlocks = LiveBlocks();
	{
		// The inner scope destroys the pool before the last count, so the destructor's frees are
		// checked along with those of Clear().
		PoolPeek pool;
		for ( int i = 0; i < 100; ++i )
			pool.AcquireHandle( std::to_string( i ).c_str() );
		// Leaves an entry on the free list, so that Clear() has a nonzero free head to reset.
		pool.ReleaseText( "7" );
		pool.Clear();
		EXPECT_EQ( pool.EntryCount(), 1 );
		EXPECT_EQ( pool.FreeHead(), 0 );
		EXPECT_EQ( pool.LookupHandle( "8" ), 0 );
		EXPECT_EQ( pool.AcquireHandle( "8" ), 1 );
	}
	EXPECT_EQ( LiveBlocks(), nBlocks );
}

// Handles have 16 bits and 0 is reserved, so 65535 different strings fill 1 to 0xFFFF and the next
// one must end the process. The statement runs in a child process whose exit code tells the
// outcomes apart: 3 for an unexpected handle, 0 if the last add returns, and 1 for the fatal
// error.
TEST( CountedStringPoolDeathTest, RunningOutOfHandlesIsFatal )
{
	EXPECT_EXIT(
		{
			CCountedStringPool pool;
			char name[16];
			for ( int i = 1; i < 0x10000; ++i )
			{
				snprintf( name, sizeof( name ), "%d", i );
				if ( pool.AcquireHandle( name ) != i )
					_exit( 3 );
			}
			pool.AcquireHandle( "one too many" );
			_exit( 0 );
		},
		testing::ExitedWithCode( 1 ), "CCountedStringPool overflow! \\(exhausted index range\\)" );
}

// A copy that cannot be made ends the process in order instead of writing through null.
TEST( StringStoresDeathTest, ACopyWithoutMemoryIsFatal )
{
	// The message names 5 bytes, the four letters of "text" plus the terminator, which ties the
	// failure to the string copy. Allocations are made to fail after construction, so the
	// constructors' own memory is not affected.
	const std::function<void()> copies[] = {
		[] {
			CCountedStringPool pool;
			PlinTest_FailAllocationsAfter( 0 );
			pool.AcquireHandle( "text" );
		},
		[] {
			CUtlStringSet set( true );
			PlinTest_FailAllocationsAfter( 0 );
			set.Intern( "text" );
		},
	};
	for ( const std::function<void()> &copy : copies )
	{
		// Each copy runs in its own child process, so the forced allocation failure does not carry
		// over to the next one or to later tests.
		EXPECT_EXIT(
			{
				copy();
				_exit( 0 );
			},
			testing::ExitedWithCode( 1 ), "Out of memory: failed to allocate 5 bytes" );
	}
}

// ---------------------------------------------------------------------------
// Saved form

TEST( CountedStringPoolSavedForm, AnEmptyPoolSavesNothing )
{
	PoolPeek pool;
	// Writing a pool without strings succeeds but puts no bytes, not even a header. Reading
	// nothing back is a failure that leaves the target as it was, so a caller must not take that
	// false for lost strings.
	EXPECT_TRUE( Save( pool ).empty() );
	pool.AcquireHandle( "kept" );
	EXPECT_FALSE( Restore( pool, {} ) );
	EXPECT_STREQ( pool.TextOfHandle( 1 ), "kept" );
}

TEST( CountedStringPoolSavedForm, LayoutOfTwoStrings )
{
	PoolPeek pool;
	uint16_t x = pool.AcquireHandle( "x" );
	pool.AcquireHandle( "x" );
	uint16_t y = pool.AcquireHandle( "y" );
	std::vector<uint8_t> bytes = Save( pool );
	// The parts are the magic, the free head, the bucket count, 1024 heads of two bytes and the
	// entry count, 2062 bytes together. Then each entry has its next link, its reference count and
	// its text with terminator, so "x" and "y" add 5 bytes each. Entry 0 is counted but has no
	// bytes of its own.
	ASSERT_EQ( bytes.size(), 2072u );   // 4 + 2 + 4 + 2048 + 4 + (2 + 1 + 2) + (2 + 1 + 2)
	EXPECT_EQ( memcmp( bytes.data(), "CSP1", 4 ), 0 );
	// The low half of the bucket count, low byte first: 0 and 4 give 4 << 8, or 1024.
	EXPECT_EQ( bytes[6] | bytes[7] << 8, 1024 );
	EXPECT_EQ( bytes[2058], 3 );   // entries, entry 0 included
	// Next link 0, because "x" was the first string in its bucket, then a count of 2, then the
	// text.
	const uint8_t entry1[] = { 0, 0, 2, 'x', 0 };
	EXPECT_EQ( memcmp( &bytes[2062], entry1, 5 ), 0 );

	PoolPeek restored;
	ASSERT_TRUE( Restore( restored, bytes ) );
	// Handles are part of the saved state: a handle taken before saving names the same string
	// after the restore.
	EXPECT_EQ( restored.Take(), pool.Take() );
	EXPECT_EQ( restored.LookupHandle( "x" ), x );
	EXPECT_EQ( restored.LookupHandle( "Y" ), y );
	EXPECT_EQ( restored.RefCount( x ), 2 );
}

TEST( CountedStringPoolSavedForm, RoundTripsChainsCountsAndTheFreeList )
{
	int64_t nBlocks = LiveBlocks();
	{
		PoolPeek pool;
		// String i is acquired i % 4 + 1 times, so counts run from 1 to 4. Releasing every third
		// string once frees those with i % 12 == 0, 250 in all. The empty and the 1023-character
		// strings then take two of these entries, leaving 248 on the free list.
		for ( int i = 0; i < 3000; ++i )
		{
			std::string s = "path/to/file" + std::to_string( i );
			for ( int k = 0; k <= i % 4; ++k )
				pool.AcquireHandle( s.c_str() );
		}
		for ( int i = 0; i < 3000; i += 3 )
			pool.ReleaseText( ( "path/to/file" + std::to_string( i ) ).c_str() );   // frees those held once
		pool.AcquireHandle( "" );
		// The longest text the saved form accepts; one more character makes the write fail.
		pool.AcquireHandle( std::string( 1023, 'L' ).c_str() );

		for ( bool bBigEndian : { false, true } )
		{
			std::vector<uint8_t> bytes = Save( pool, bBigEndian );
			// The magic goes out as one 32-bit value, so its four bytes reverse with the byte
			// order.
			EXPECT_EQ( memcmp( bytes.data(), bBigEndian ? "1PSC" : "CSP1", 4 ), 0 );
			PoolPeek restored;
			// Must be gone afterwards: a successful restore replaces the old content and does not
			// merge with it.
			restored.AcquireHandle( "replaced by the restore" );
			// (No SCOPED_TRACE: its storage would count as a live block at the end.)
			ASSERT_TRUE( Restore( restored, bytes, bBigEndian ) ) << "big-endian " << bBigEndian;
			EXPECT_EQ( restored.Take(), pool.Take() ) << "big-endian " << bBigEndian;

			// It works as a pool: the free list is reused and every string is found.
			uint16_t nFree = restored.FreeHead();
			ASSERT_NE( nFree, 0 );
			EXPECT_EQ( restored.AcquireHandle( "new string" ), nFree );
			EXPECT_EQ( restored.LookupHandle( "PATH/TO/FILE1" ), pool.LookupHandle( "path/to/file1" ) );
			// The new string fills a free entry that was saved with an empty text. No entry is
			// added, so the form grows by exactly the ten characters.
			EXPECT_EQ( Save( restored, bBigEndian ).size(), bytes.size() + strlen( "new string" ) );
		}
	}
	// Restored free entries carry texts of their own; reusing them frees those.
	EXPECT_EQ( LiveBlocks(), nBlocks );
}

TEST( CountedStringPoolSavedForm, OverlongTextsAndTextBuffersAreRefused )
{
	PoolPeek pool;
	pool.AcquireHandle( "short" );
	// Placed between two acceptable strings to show that the write stops here and "after" is not
	// written.
	pool.AcquireHandle( std::string( 1024, 'L' ).c_str() );
	pool.AcquireHandle( "after" );
	CUtlBuffer buffer( 0, 0, 0 );
	EXPECT_FALSE( pool.WriteToBuffer( buffer ) );
	// That is 2071 bytes. None of the long entry's fields are written, but everything before it
	// is, so the buffer of a failed write holds an incomplete form and must not be used as a saved
	// pool.
	EXPECT_EQ( buffer.TellPut(), 4 + 2 + 4 + 2048 + 4 + ( 2 + 1 + 6 ) );   // up to the long text

	PlinTest_CaptureLog( true );
	PoolPeek small;
	small.AcquireHandle( "a" );
	CUtlBuffer text( 0, 0, CUtlBuffer::TEXT_BUFFER );
	EXPECT_FALSE( small.WriteToBuffer( text ) );
	EXPECT_EQ( text.TellPut(), 0 );
	std::vector<uint8_t> bytes = Save( small );
	// The bytes are a sound saved form, so the refusal is due to the text flag alone.
	CUtlBuffer textIn( bytes.data(), int( bytes.size() ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
	PoolPeek target;
	EXPECT_FALSE( target.ReadFromBuffer( textIn ) );
	EXPECT_EQ( target.EntryCount(), 1 );
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_NE( log.find( "binary buffer" ), std::string::npos ) << log;
}

// A corpus of damaged saved pools, each made from a sound one: every one is
// refused, logged, and leaves the live pool exactly as it was.
class CountedStringPoolDamage : public testing::Test
{
protected:
	// Offsets into the saved form: the heads start after the magic (4), the free head (2) and the
	// bucket count (4). The 1024 two-byte heads put the entry count at 2058 and entry 1 at 2062.
	static constexpr size_t kHeads = 10;
	static constexpr size_t kEntryCount = 10 + 2 * 1024;
	static constexpr size_t kFirstEntry = kEntryCount + 4;

	void SetUp() override
	{
		// Builds a pool with every kind of link: a chain of two (2, then 1), a free entry (3) and
		// an entry of its own with count 2 (4). The cases below rely on these handle numbers.
		auto [first, second] = CollidingPair( m_Source );
		m_nChainBucket = m_Source.Bucket( first.c_str() );
		m_nTail = m_Source.AcquireHandle( first.c_str() );    // 1
		m_nFront = m_Source.AcquireHandle( second.c_str() );  // 2, in front of 1
		m_Source.AcquireHandle( "free me" );                   // 3
		m_Source.AcquireHandle( "other" );                     // 4
		m_Source.AcquireHandle( "other" );
		m_Source.ReleaseText( "free me" );
		m_Good = Save( m_Source );

		// Where each entry's fields start.
		size_t at = kFirstEntry;
		// Entry 0 has no bytes in the form; this placeholder keeps the index equal to the handle.
		m_EntryAt.push_back( 0 );
		for ( int i = 1; i < m_Source.EntryCount(); ++i )
		{
			m_EntryAt.push_back( at );
			// Skips the link and the count, then the text up to and including its terminator. For
			// "other" that is 3 + 6 = 9 bytes.
			at += 3;
			while ( m_Good[at++] )
				;
		}
		ASSERT_EQ( at, m_Good.size() );

		// The live pool gets both a free entry and one in use, so a refused restore that touched
		// chains, texts or the free list would show in its snapshot.
		m_Live.AcquireHandle( "live one" );
		m_Live.AcquireHandle( "live two" );
		m_Live.ReleaseText( "live one" );
	}

	// Writes the low byte first, which matches m_Good because Save() uses little-endian order by
	// default.
	void Put16( std::vector<uint8_t> &b, size_t at, uint16_t v ) { b[at] = uint8_t( v ); b[at + 1] = uint8_t( v >> 8 ); }
	void Put32( std::vector<uint8_t> &b, size_t at, uint32_t v )
	{
		for ( int i = 0; i < 4; ++i )
			b[at + i] = uint8_t( v >> ( 8 * i ) );
	}
	// For bucket 17 this is 10 + 34 = 44.
	size_t HeadAt( int nBucket ) const { return kHeads + 2 * size_t( nBucket ); }
	size_t NextAt( int i ) const { return m_EntryAt[i]; }
	size_t CountAt( int i ) const { return m_EntryAt[i] + 2; }

	// Refused, logged (when the magic was right) and without a trace.
	void ExpectRefused( const std::vector<uint8_t> &bytes, bool bLogged = true )
	{
		// Taken before the block count, so the snapshot's own storage is in both readings.
		PoolPeek::Snapshot_t before = m_Live.Take();
		int64_t nBlocks = LiveBlocks();
		PlinTest_CaptureLog( true );
		EXPECT_FALSE( Restore( m_Live, bytes ) );
		{
			// The braces destroy this string before the blocks are counted again; otherwise its
			// storage could look like a leak. With bLogged false the log is not checked at all, so
			// silence is not required.
			std::string log = PlinTest_TakeLogText();
			if ( bLogged )
			{
				EXPECT_NE( log.find( "damaged saved pool" ), std::string::npos ) << log;
			}
		}
		PlinTest_CaptureLog( false );
		EXPECT_TRUE( m_Live.Take() == before );
		EXPECT_EQ( LiveBlocks(), nBlocks );
	}

	PoolPeek m_Source;
	PoolPeek m_Live;
	std::vector<uint8_t> m_Good;
	std::vector<size_t> m_EntryAt;
	uint16_t m_nChainBucket = 0;
	uint16_t m_nTail = 0, m_nFront = 0;
};

TEST_F( CountedStringPoolDamage, TheSoundFormRestores )
{
	// The baseline for the tests below: the undamaged bytes are accepted, so a refusal there comes
	// from the damage.
	PoolPeek restored;
	ASSERT_TRUE( Restore( restored, m_Good ) );
	EXPECT_TRUE( restored.Take() == m_Source.Take() );
}

TEST_F( CountedStringPoolDamage, EveryTruncationIsRefused )
{
	for ( size_t n = 0; n < m_Good.size(); ++n )
	{
		SCOPED_TRACE( n );
		// Below four bytes not even the magic is complete, so no message is demanded for those
		// lengths.
		ExpectRefused( std::vector<uint8_t>( m_Good.begin(), m_Good.begin() + n ), n >= 4 );
	}
}

TEST_F( CountedStringPoolDamage, DamagedFieldsAreRefused )
{
	// Valid handles run from 0 to 4, so this value is also the smallest one out of range.
	const uint16_t nEntries = uint16_t( m_Source.EntryCount() );   // 5
	const uint16_t nFree = m_Source.FreeHead();                     // 3
	const uint16_t nOther = m_Source.LookupHandle( "other" );       // 4
	const int nOtherBucket = m_Source.Bucket( "other" );
	ASSERT_EQ( nFree, 3 );
	ASSERT_EQ( nOther, 4 );

	struct Case
	{
		const char *pName;
		std::function<void( std::vector<uint8_t> & )> damage;
		bool bLogged;
	};
	// The cases break the rules a sound form keeps. Links stay below the entry count, a string in
	// use sits once in the chain of its own bucket with a nonzero count, and a free entry sits
	// once on the free list with count 0. The entry count must also survive narrowing: 0x10001 cut
	// to 16 bits would be 1 and look valid.
	const Case cases[] = {
		{ "wrong magic", [&]( auto &b ) { b[3] = '2'; }, false },
		{ "bucket count 1023", [&]( auto &b ) { Put32( b, 6, 1023 ); }, true },
		{ "bucket count 1025", [&]( auto &b ) { Put32( b, 6, 1025 ); }, true },
		{ "bucket count 0", [&]( auto &b ) { Put32( b, 6, 0 ); }, true },
		{ "bucket count negative", [&]( auto &b ) { Put32( b, 6, 0xFFFFFFFFu ); }, true },
		{ "bucket count huge", [&]( auto &b ) { Put32( b, 6, 0x7FFFFFFF ); }, true },
		{ "entry count 0", [&]( auto &b ) { Put32( b, kEntryCount, 0 ); }, true },
		{ "entry count negative", [&]( auto &b ) { Put32( b, kEntryCount, uint32_t( -5 ) ); }, true },
		{ "entry count one short", [&]( auto &b ) { Put32( b, kEntryCount, nEntries - 1 ); }, true },
		{ "entry count one more", [&]( auto &b ) { Put32( b, kEntryCount, nEntries + 1 ); }, true },
		{ "entry count past 16 bits", [&]( auto &b ) { Put32( b, kEntryCount, 0x10001 ); }, true },
		{ "head out of range", [&]( auto &b ) { Put16( b, HeadAt( m_nChainBucket ), nEntries ); }, true },
		{ "head far out of range", [&]( auto &b ) { Put16( b, HeadAt( 17 ), 0xFFFF ); }, true },
		{ "head at a free entry", [&]( auto &b ) { Put16( b, HeadAt( m_Source.Bucket( "free me" ) ), nFree ); }, true },
		{ "heads of two buckets swapped",
			[&]( auto &b ) {
				// After the swap the links are still in range and no entry is shared or lost. What
				// is wrong is that the texts no longer hash to the buckets holding them, so the
				// reader must hash the texts to notice.
				Put16( b, HeadAt( nOtherBucket ), m_nFront );
				Put16( b, HeadAt( m_nChainBucket ), nOther );
			},
			true },
		{ "next out of range", [&]( auto &b ) { Put16( b, NextAt( m_nTail ), nEntries ); }, true },
		{ "next far out of range", [&]( auto &b ) { Put16( b, NextAt( m_nTail ), 0xFFFF ); }, true },
		{ "entry pointing at itself", [&]( auto &b ) { Put16( b, NextAt( m_nTail ), m_nTail ); }, true },
		{ "two-entry cycle", [&]( auto &b ) { Put16( b, NextAt( m_nTail ), m_nFront ); }, true },
		{ "two chains sharing a tail", [&]( auto &b ) { Put16( b, NextAt( nOther ), m_nTail ); }, true },
		{ "free head out of range", [&]( auto &b ) { Put16( b, 4, nEntries ); }, true },
		{ "free list into a chain", [&]( auto &b ) { Put16( b, NextAt( nFree ), m_nTail ); }, true },
		{ "free list cycle", [&]( auto &b ) { Put16( b, NextAt( nFree ), nFree ); }, true },
		{ "free head at an entry in use", [&]( auto &b ) { Put16( b, 4, nOther ); }, true },
		{ "entry on no list", [&]( auto &b ) { Put16( b, 4, 0 ); }, true },
		{ "chained entry with count 0", [&]( auto &b ) { b[CountAt( m_nFront )] = 0; }, true },
		{ "free entry with a count", [&]( auto &b ) { b[CountAt( nFree )] = 1; }, true },
		{ "last text without terminator", [&]( auto &b ) { b.back() = 'z'; }, true },
		{ "text longer than any saved text",
			[&]( auto &b ) {
				// Put in front of the text of "other", right after its link and count, so entry 4
				// now reads as 1024 characters, one above the limit.
				std::vector<uint8_t> longText( 1024, 'L' );
				longText.push_back( 0 );
				b.insert( b.begin() + long( m_EntryAt[nOther] + 3 ), longText.begin(), longText.end() );
			},
			true },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.pName );
		std::vector<uint8_t> bytes = m_Good;
		c.damage( bytes );
		// Guards the case itself: damage that changed no byte would leave a form that restores
		// rightly.
		ASSERT_NE( bytes, m_Good );
		ExpectRefused( bytes, c.bLogged );
	}
}

TEST_F( CountedStringPoolDamage, RandomCorruptionNeverBreaksThePool )
{
	// A fixed seed gives the same sequence of flips on every run, so a failure can be repeated.
	std::mt19937 rng( 99 );
	int nRestored = 0;
	for ( int iter = 0; iter < 2000; ++iter )
	{
		std::vector<uint8_t> bytes = m_Good;
		int nFlips = 1 + int( rng() % 4 );
		for ( int k = 0; k < nFlips; ++k )
		{
			// Mostly the header, heads and entries that carry links.
			size_t at = rng() % 2 ? kFirstEntry + rng() % ( bytes.size() - kFirstEntry ) : rng() % bytes.size();
			// Flips a single bit. Two flips may hit the same bit and cancel out, which leaves a
			// sound form that is rightly accepted.
			bytes[at] ^= uint8_t( 1u << ( rng() % 8 ) );
		}
		PoolPeek pool;
		PlinTest_CaptureLog( true );
		bool bRestored = Restore( pool, bytes );
		PlinTest_CaptureLog( false );
		if ( !bRestored )
		{
			EXPECT_EQ( pool.EntryCount(), 1 );
			continue;
		}
		++nRestored;
		// Whatever was accepted is a working pool: every chained string is found
		// and can be released down to nothing.
		for ( int i = 1; i < pool.EntryCount(); ++i )
		{
			const char *p = pool.TextOfHandle( uint16_t( i ) );
			// Free entries are in no chain, so a lookup is not expected to find them.
			if ( !pool.RefCount( uint16_t( i ) ) )
				continue;
			// A flip may have made two texts of one chain equal: the first one answers.
			uint16_t h = pool.LookupHandle( p );
			ASSERT_NE( h, 0 );
			// Compares texts rather than handles, since with two equal texts the lookup may answer
			// with the other entry.
			ASSERT_EQ( K_stricmp_fast( pool.TextOfHandle( h ), p ), 0 );
		}
		for ( int i = 1; i < pool.EntryCount(); ++i )
		{
			// A copy, because the release frees the stored text. An entry already released has a
			// null text, which std::string must not be given.
			std::string s = pool.TextOfHandle( uint16_t( i ) ) ? pool.TextOfHandle( uint16_t( i ) ) : "";
			// 256 releases are more than a one-byte count can need. An entry whose count was
			// flipped to 255 is permanent and stays.
			for ( int k = 0; k < 256; ++k )
				pool.ReleaseText( s.c_str() );
		}
		pool.AcquireHandle( "after the restore" );
	}
	EXPECT_GT( nRestored, 0 );   // flips inside texts of free entries or counts stay sound
}

TEST_F( CountedStringPoolDamage, ABufferInErrorIsNotRead )
{
	// A full buffer of lent memory: one more byte leaves its put error behind.
	std::vector<uint8_t> copy = m_Good;
	// The buffer holds a complete, sound form, so the error state is the one reason left to refuse
	// it.
	CUtlBuffer buffer( 0, 0, 0 );
	buffer.SetExternalBuffer( copy.data(), int( copy.size() ), int( copy.size() ) );
	buffer.PutChar( 'x' );
	ASSERT_FALSE( buffer.IsValid() );
	PoolPeek::Snapshot_t before = m_Live.Take();
	EXPECT_FALSE( m_Live.ReadFromBuffer( buffer ) );
	EXPECT_TRUE( m_Live.Take() == before );
}

// ---------------------------------------------------------------------------
// File-name registry

TEST( FilenameRegistry, PathsSplitIntoDirectoryAndFileName )
{
	CUtlFilenameRegistry registry;
	FilenameRegistryHandle_t h = registry.AddPath( "models/a.txt" );
	ASSERT_NE( h, 0u );
	EXPECT_EQ( registry.LookupPath( "models/a.txt" ), h );
	// Dot segments are resolved before the lookup: "./models/x/../a.txt" becomes "models/a.txt".
	EXPECT_EQ( registry.LookupPath( "./models/x/../a.txt" ), h );
	EXPECT_EQ( registry.LookupPath( "MODELS/A.TXT" ), h );
	EXPECT_EQ( registry.AddPath( "models/a.txt" ), h );

	FilenameRegistryHandle_t h2 = registry.AddPath( "models/b.txt" );
	// The low 16 bits of a registry handle identify the directory and the high 16 bits the file
	// name. Paths that share a part therefore share that half of the handle.
	EXPECT_EQ( h2 & 0xFFFF, h & 0xFFFF );   // one directory
	FilenameRegistryHandle_t h3 = registry.AddPath( "other/a.txt" );
	EXPECT_EQ( h3 >> 16, h >> 16 );          // one file name

	char out[512];
	struct Case
	{
		FilenameRegistryHandle_t h;
		const char *pPath;
	};
	// Beyond plain paths, this covers a name without a directory, a directory without a name, and
	// backslashes, which come back as forward slashes.
	const Case cases[] = {
		{ h, "models/a.txt" },
		{ h2, "models/b.txt" },
		{ h3, "other/a.txt" },
		{ registry.AddPath( "top.cfg" ), "top.cfg" },
		{ registry.AddPath( "dir/only/" ), "dir/only/" },
		{ registry.AddPath( "a\\b\\c.txt" ), "a/b/c.txt" },
	};
	for ( const Case &c : cases )
	{
		EXPECT_TRUE( registry.BuildPath( c.h, out, sizeof( out ) ) ) << c.pPath;
		EXPECT_STREQ( out, c.pPath );
	}

	EXPECT_EQ( registry.AddPath( nullptr ), 0u );
	EXPECT_EQ( registry.LookupPath( nullptr ), 0u );
	EXPECT_EQ( registry.LookupPath( "models/none.txt" ), 0u );
	// Old content in the buffer shows that a failed BuildPath() clears it rather than leaving it
	// alone.
	strcpy( out, "junk" );
	EXPECT_FALSE( registry.BuildPath( 0, out, sizeof( out ) ) );
	EXPECT_STREQ( out, "" );
	EXPECT_FALSE( registry.BuildPath( 0xFFFFFFFFu, out, sizeof( out ) ) );

	char small[8];
	// Eight bytes hold seven characters and the terminator, exactly "models/". The call returns
	// true although the path was cut, so callers cannot use the result to detect a short buffer.
	EXPECT_TRUE( registry.BuildPath( h, small, sizeof( small ) ) );
	EXPECT_STREQ( small, "models/" );
}

// Two long paths that differ only past the buffer must not share one handle.
TEST( FilenameRegistry, PathsLongerThanTheBufferAreRefused )
{
	CUtlFilenameRegistry registry;
	// Both paths below have the same first kMaxPath characters and differ after them, so cutting
	// them to the buffer would make them equal.
	const std::string head = "dir/" + std::string( CUtlFilenameRegistry::kMaxPath, 'n' );
	PlinTest_CaptureLog( true );
	EXPECT_EQ( registry.AddPath( ( head + "1.txt" ).c_str() ), 0u );
	const std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_NE( log.find( "not added" ), std::string::npos ) << log;
	EXPECT_EQ( registry.AddPath( ( head + "2.txt" ).c_str() ), 0u );
	EXPECT_EQ( registry.LookupPath( ( head + "1.txt" ).c_str() ), 0u );

	// The longest path that fits is kept whole.
	const std::string longest = "dir/" + std::string( CUtlFilenameRegistry::kMaxPath - 5, 'n' );
	FilenameRegistryHandle_t h = registry.AddPath( longest.c_str() );
	ASSERT_NE( h, 0u );
	char out[CUtlFilenameRegistry::kMaxPath];
	EXPECT_TRUE( registry.BuildPath( h, out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), longest );
}

TEST( FilenameRegistry, SavesAndRestoresThroughItsPool )
{
	CUtlFilenameRegistry registry;
	FilenameRegistryHandle_t h = registry.AddPath( "sound/music/theme.wav" );
	CUtlBuffer buffer( 0, 0, 0 );
	ASSERT_TRUE( registry.WriteToBuffer( buffer ) );

	CUtlFilenameRegistry restored;
	// Gone after the restore, as the lookup further down checks. The handle h from the first
	// registry then works in this one, because the pool's handles are saved with it.
	restored.AddPath( "something/else.txt" );
	ASSERT_TRUE( restored.ReadFromBuffer( buffer ) );
	char out[512];
	EXPECT_TRUE( restored.BuildPath( h, out, sizeof( out ) ) );
	EXPECT_STREQ( out, "sound/music/theme.wav" );
	EXPECT_EQ( restored.LookupPath( "something/else.txt" ), 0u );

	restored.Clear();
	EXPECT_FALSE( restored.BuildPath( h, out, sizeof( out ) ) );
}

TEST( FilenameRegistry, ThreadsAddingTheSamePathsAgree )
{
	CUtlFilenameRegistry registry;
	// The 400 paths use just 13 directories, so threads compete for the directory strings as well
	// as for the file names.
	constexpr int kThreads = 8, kPaths = 400;
	// Sized before the threads start, and each thread writes its own row alone, so the results
	// need no lock.
	std::vector<std::vector<FilenameRegistryHandle_t>> results( kThreads, std::vector<FilenameRegistryHandle_t>( kPaths ) );
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
	{
		threads.emplace_back( [&, t] {
			for ( int k = 0; k < kPaths; ++k )
			{
				// 7 and 400 have no common factor, so every thread visits each path exactly once.
				// Thread 1, for instance, starts with 53, 60, 67.
				int i = ( k * 7 + t * 53 ) % kPaths;   // each thread in its own order
				std::string path = "dir" + std::to_string( i % 13 ) + "/file" + std::to_string( i ) + ".txt";
				results[t][i] = registry.AddPath( path.c_str() );
				char out[512];
				// A path that does not come back whole is marked with 0, which is no valid handle.
				// The checks after the join then fail for it.
				if ( !registry.BuildPath( results[t][i], out, sizeof( out ) ) || path != out )
					results[t][i] = 0;
			}
		} );
	}
	for ( std::thread &t : threads )
		t.join();
	for ( int i = 0; i < kPaths; ++i )
	{
		EXPECT_NE( results[0][i], 0u );
		for ( int t = 1; t < kThreads; ++t )
			EXPECT_EQ( results[t][i], results[0][i] ) << i;
	}
}

// ---------------------------------------------------------------------------
// String set

TEST( UtlStringSet, EqualStringsShareOneCopy )
{
	CUtlStringSet exact( true );
	const char *p = exact.Intern( "Abc" );
	std::string local = "Abc";
	EXPECT_EQ( exact.Intern( local.c_str() ), p );
	// The set hands out its own copy, so the result does not depend on the caller's buffer staying
	// alive.
	EXPECT_NE( p, local.c_str() );
	EXPECT_NE( exact.Intern( "aBC" ), p );
	EXPECT_EQ( exact.Lookup( "Abc" ), p );
	EXPECT_EQ( exact.Lookup( "abc" ), nullptr );
	EXPECT_EQ( exact.Count(), 2 );

	CUtlStringSet caseless( false );
	const char *q = caseless.Intern( "Abc" );
	EXPECT_EQ( caseless.Intern( "aBC" ), q );
	// The first spelling stays; interning another one returns it unchanged.
	EXPECT_STREQ( q, "Abc" );
	EXPECT_EQ( caseless.Lookup( "ABC" ), q );
	EXPECT_EQ( caseless.Count(), 1 );

	EXPECT_EQ( caseless.Intern( nullptr ), nullptr );
	EXPECT_EQ( caseless.Lookup( nullptr ), nullptr );
	EXPECT_EQ( caseless.Count(), 1 );
}

TEST( UtlStringSet, ClearReleasesTheCopies )
{
	int64_t nBlocks = LiveBlocks();
	{
		CUtlStringSet set( true );
		// Read after construction, so blocks the set allocates when it is built are not mistaken
		// for string copies.
		int64_t nWithNodes = LiveBlocks();
		for ( int i = 0; i < 1000; ++i )
			set.Intern( ( "s" + std::to_string( i ) ).c_str() );
		EXPECT_EQ( set.Count(), 1000 );
		set.Clear();
		EXPECT_EQ( set.Count(), 0 );
		EXPECT_EQ( set.Lookup( "s1" ), nullptr );
		EXPECT_LE( LiveBlocks(), nWithNodes );   // node storage may have grown, copies are gone
		EXPECT_STREQ( set.Intern( "again" ), "again" );
	}
	EXPECT_EQ( LiveBlocks(), nBlocks );
}

TEST( UtlStringSet, ThreadsInterningTogetherGetOneCopyEach )
{
	CUtlStringSet set( false );
	constexpr int kThreads = 8, kStrings = 2000;
	std::vector<std::vector<const char *>> results( kThreads, std::vector<const char *>( kStrings ) );
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
	{
		threads.emplace_back( [&, t] {
			for ( int k = 0; k < kStrings; ++k )
			{
				// 11 and 2000 have no common factor, so each thread interns every string once,
				// starting from a different place.
				int i = ( k * 11 + t * 97 ) % kStrings;
				// Odd threads use the upper-case prefix, so in this caseless set both spellings of
				// a number must end in one entry, whichever comes first.
				std::string s = ( t % 2 ? "NAME_" : "name_" ) + std::to_string( i );
				results[t][i] = set.Intern( s.c_str() );
				// Looks the string up while other threads are still adding, so an entry must stay
				// findable, at the same address, as the set grows.
				if ( set.Lookup( s.c_str() ) != results[t][i] )
					results[t][i] = nullptr;
			}
		} );
	}
	for ( std::thread &t : threads )
		t.join();
	// The eight threads make 16000 calls to Intern(), yet 2000 entries remain: no race stored a
	// string twice.
	EXPECT_EQ( set.Count(), kStrings );
	for ( int i = 0; i < kStrings; ++i )
	{
		ASSERT_NE( results[0][i], nullptr );
		for ( int t = 1; t < kThreads; ++t )
			EXPECT_EQ( results[t][i], results[0][i] ) << i;
	}
}
