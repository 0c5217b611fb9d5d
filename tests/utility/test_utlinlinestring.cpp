// The inline string with heap overflow.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>

#include "plin0/memalloc.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlinlinestring.h"

namespace
{
// The layout as outside code sees it.
uint8_t Byte( const CUtlInlineString &s, int i )
{
	return reinterpret_cast<const uint8_t *>( &s )[i];
}

char *Block( const CUtlInlineString &s )
{
	char *p;
	memcpy( &p, &s, sizeof( p ) );
	return p;
}

uint32_t Word( const CUtlInlineString &s, int nOffset )
{
	uint32_t n;
	memcpy( &n, reinterpret_cast<const char *>( &s ) + nOffset, sizeof( n ) );
	return n;
}

int64_t LiveBlocks()
{
	return PlinTest_GetAllocStats().nLiveBlocks;
}

// The string's owner: releases a heap block at the end of the test, as any holder must.
struct Owned
{
	CUtlInlineString s;
	Owned() = default;
	explicit Owned( const char *pText ) { Set( pText ); }
	~Owned()
	{
		if ( s.IsHeap() && Block( s ) )
			g_pMemAlloc->Free( Block( s ) );
	}
	void Set( const char *pText )
	{
		uint64_t n = strlen( pText );
		char *p = s.EnsureCapacity( n, false, n );
		ASSERT_NE( p, nullptr );
		memcpy( p, pText, n );
	}
	// A heap string of exactly this text and this capacity.
	void SetHeap( const char *pText, uint32_t nCapacity )
	{
		uint32_t n = uint32_t( strlen( pText ) );
		char *p = static_cast<char *>( g_pMemAlloc->Alloc( nCapacity + 1 ) );
		memcpy( p, pText, n + 1 );
		s.AttachBuffer( p, nCapacity );
		ASSERT_NE( s.Truncate( n ), nullptr );
	}
	std::string Text() const { return std::string( s.Get(), size_t( s.Length() ) ); }
};

// The append without the compiler's format check, for a null format.
uint64_t AppendUnchecked( CUtlInlineString &s, const char *pFormat, ... )
{
	va_list args;
	va_start( args, pFormat );
	uint64_t n = s.AppendFormatV( pFormat, args );
	va_end( args );
	return n;
}

// Allocation failures for the length of a scope.
struct FailAllocations
{
	explicit FailAllocations( int64_t nSucceedFirst = 0 ) { PlinTest_FailAllocationsAfter( nSucceedFirst ); }
	~FailAllocations() { PlinTest_FailAllocationsAfter( -1 ); }
};
} // namespace

TEST( UtlInlineString, LayoutOfTheTwoForms )
{
	Owned o;
	EXPECT_EQ( Byte( o.s, 0 ), 0 );
	EXPECT_EQ( Byte( o.s, 19 ), 19 );
	EXPECT_EQ( o.s.Length(), 0u );

	o.Set( "0123456789abcdefghi" );   // 19 characters: the length byte is the terminator
	EXPECT_FALSE( o.s.IsHeap() );
	EXPECT_EQ( Byte( o.s, 19 ), 0 );
	EXPECT_STREQ( o.s.Get(), "0123456789abcdefghi" );
	EXPECT_NE( o.s.Truncate( 19 ), nullptr );
	EXPECT_EQ( o.s.Truncate( 20 ), nullptr );
	EXPECT_EQ( o.s.Length(), 19u );

	o.Set( "0123456789abcdefghij" );
	ASSERT_TRUE( o.s.IsHeap() );
	EXPECT_EQ( Byte( o.s, 19 ), 0x80 );
	EXPECT_EQ( Word( o.s, 8 ), 20u );   // length
	EXPECT_EQ( Word( o.s, 12 ), o.s.Capacity() );
	EXPECT_STREQ( Block( o.s ), "0123456789abcdefghij" );
}

TEST( UtlInlineString, TruncateStaysInsideTheStorage )
{
	struct Case
	{
		const char *pText;
		uint32_t nHeapCapacity;   // 0: inline
		uint64_t nLength;
		bool bSucceeds;
	};
	const Case cases[] = {
		{ "abcdef", 0, 3, true },
		{ "abcdef", 0, 0, true },
		{ "abcdef", 0, 12, true },    // grows inside the inline bytes
		{ "abcdef", 0, 19, true },
		{ "abcdef", 0, 20, false },
		{ "abcdef", 40, 2, true },
		{ "abcdef", 40, 40, true },
		{ "abcdef", 40, 41, false },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( testing::Message() << c.pText << " cap " << c.nHeapCapacity << " -> " << c.nLength );
		Owned o;
		if ( c.nHeapCapacity )
			o.SetHeap( c.pText, c.nHeapCapacity );
		else
			o.Set( c.pText );
		char *p = o.s.Truncate( c.nLength );
		if ( !c.bSucceeds )
		{
			EXPECT_EQ( p, nullptr );
			EXPECT_EQ( o.Text(), c.pText );
			continue;
		}
		ASSERT_NE( p, nullptr );
		EXPECT_EQ( o.s.Length(), c.nLength );
		EXPECT_EQ( p[c.nLength], 0 );
		EXPECT_EQ( o.s.IsHeap(), c.nHeapCapacity != 0 );
	}

	// A heap string without a block has no storage to cut.
	Owned failed;
	{
		FailAllocations fail;
		failed.s.ForceHeapBuffer();
	}
	EXPECT_EQ( failed.s.Truncate( 0 ), nullptr );
}

TEST( UtlInlineString, EnsureCapacityMovesBetweenInlineAndHeap )
{
	Owned o( "abcdefghij" );
	char *p = o.s.EnsureCapacity( 25, true, 25 );
	ASSERT_NE( p, nullptr );
	EXPECT_TRUE( o.s.IsHeap() );
	EXPECT_EQ( o.s.Capacity(), 69u );   // 25 + 25 / 2 + 32
	EXPECT_EQ( o.s.Length(), 25u );
	EXPECT_EQ( memcmp( p, "abcdefghij", 10 ), 0 );
	EXPECT_EQ( p[25], 0 );
	EXPECT_EQ( p[69], 0 );

	// Back inline: the first ten characters come with it and the block goes.
	int64_t nBlocks = LiveBlocks();
	p = o.s.EnsureCapacity( 10, true, 10 );
	ASSERT_NE( p, nullptr );
	EXPECT_FALSE( o.s.IsHeap() );
	EXPECT_STREQ( o.s.Get(), "abcdefghij" );
	EXPECT_EQ( LiveBlocks(), nBlocks - 1 );

	// A capacity above the request is kept as it is.
	p = o.s.EnsureCapacity( 5, true, 100 );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( o.s.Capacity(), 100u );
	EXPECT_EQ( o.s.Length(), 5u );
	EXPECT_EQ( o.Text(), "abcde" );

	// Headroom stops at a million characters.
	ASSERT_NE( o.s.EnsureCapacity( 3000000, false, 0 ), nullptr );
	EXPECT_EQ( o.s.Capacity(), 4000000u );
}

TEST( UtlInlineString, EnsureCapacityWithASmallCapacityNeverWritesPastTheObject )
{
	// The inline form is only taken when the length fits too; otherwise the
	// text goes to the heap with the usual headroom.
	const uint64_t lengths[] = { 20, 30, 200 };
	for ( uint64_t nLength : lengths )
	{
		SCOPED_TRACE( nLength );
		Owned o( "keep" );
		char *p = o.s.EnsureCapacity( nLength, true, 5 );
		ASSERT_NE( p, nullptr );
		EXPECT_TRUE( o.s.IsHeap() );
		EXPECT_EQ( o.s.Length(), nLength );
		EXPECT_EQ( o.s.Capacity(), nLength + nLength / 2 + 32 );
		EXPECT_EQ( memcmp( p, "keep", 4 ), 0 );
		memset( p, 'x', nLength );   // the caller fills the new length
		EXPECT_EQ( o.Text(), std::string( nLength, 'x' ) );
	}

	// Going back inline from a block that holds fewer characters than asked
	// for reads only the block's text.
	Owned small;
	small.SetHeap( "abc", 3 );
	char *p = small.s.EnsureCapacity( 12, true, 12 );
	ASSERT_NE( p, nullptr );
	EXPECT_FALSE( small.s.IsHeap() );
	EXPECT_EQ( memcmp( p, "abc", 3 ), 0 );
	EXPECT_EQ( small.s.Length(), 12u );
}

TEST( UtlInlineString, OversizedRequestsFailTheString )
{
	struct Case
	{
		uint64_t nLength, nCapacity;
	};
	const Case cases[] = { { 10, 0x80000000ull }, { 0x80000000ull, 5 }, { 0x80000000ull, 0x80000000ull }, { 1ull << 40, 0 } };
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( testing::Message() << c.nLength << " / " << c.nCapacity );
		Owned o( "some text" );
		EXPECT_EQ( o.s.EnsureCapacity( c.nLength, true, c.nCapacity ), nullptr );
		EXPECT_TRUE( o.s.IsFailed() );
		EXPECT_EQ( Byte( o.s, 19 ), 0xC0 );
		EXPECT_STREQ( o.s.Get(), "some text" );   // moved to a block of its own, kept
		EXPECT_EQ( o.s.RemoveWhitespace(), 0u );

		int64_t nBlocks = LiveBlocks();
		o.s.ResetIfFailed();
		EXPECT_EQ( LiveBlocks(), nBlocks - 1 );
		EXPECT_FALSE( o.s.IsHeap() );
		EXPECT_EQ( Byte( o.s, 0 ), 0 );
		EXPECT_EQ( Byte( o.s, 19 ), 19 );
	}
}

TEST( UtlInlineString, FailedAllocationsLeaveAFailedString )
{
	// Inline, both the growth and the move fail: no block at all.
	{
		Owned o( "abc" );
		{
			FailAllocations fail;
			EXPECT_EQ( o.s.EnsureCapacity( 40, true, 40 ), nullptr );
		}
		EXPECT_TRUE( o.s.IsFailed() );
		EXPECT_EQ( Block( o.s ), nullptr );
		EXPECT_EQ( Word( o.s, 8 ), 0u );
		EXPECT_EQ( Word( o.s, 12 ), 0u );
		EXPECT_STREQ( o.s.Get(), "" );
	}
	// A failed reallocation keeps the old block and its text.
	{
		Owned o;
		o.SetHeap( "heap text", 30 );
		char *pOld = Block( o.s );
		{
			FailAllocations fail;
			EXPECT_EQ( o.s.EnsureCapacity( 100, true, 100 ), nullptr );
		}
		EXPECT_TRUE( o.s.IsFailed() );
		EXPECT_EQ( Block( o.s ), pOld );
		EXPECT_EQ( o.Text(), "heap text" );
		EXPECT_EQ( o.s.Capacity(), 30u );
	}
	// Without keeping the text the old block is gone before the allocation fails.
	{
		int64_t nBlocks = LiveBlocks();
		Owned o;
		o.SetHeap( "heap text", 30 );
		{
			FailAllocations fail;
			EXPECT_EQ( o.s.EnsureCapacity( 100, false, 100 ), nullptr );
		}
		EXPECT_TRUE( o.s.IsFailed() );
		EXPECT_EQ( Block( o.s ), nullptr );
		EXPECT_EQ( LiveBlocks(), nBlocks );
	}
	// A string already failed stays as it is when forced again.
	{
		Owned o( "abc" );
		o.s.ForceHeapBuffer();
		char *pBlock = Block( o.s );
		o.s.ForceHeapBuffer();
		EXPECT_EQ( Block( o.s ), pBlock );
		EXPECT_EQ( o.Text(), "abc" );
		EXPECT_EQ( o.s.Capacity(), 3u );
	}
}

TEST( UtlInlineString, AttachReleasesThePreviousBlock )
{
	int64_t nBlocks = LiveBlocks();
	{
		Owned o;
		o.SetHeap( "first", 10 );
		char *pSecond = static_cast<char *>( g_pMemAlloc->Alloc( 7 ) );
		memcpy( pSecond, "second", 6 );
		o.s.AttachBuffer( pSecond, 6 );
		EXPECT_EQ( LiveBlocks(), nBlocks + 1 );
		EXPECT_EQ( Byte( o.s, 19 ), 0x80 );
		EXPECT_EQ( o.s.Length(), 6u );
		EXPECT_EQ( o.s.Capacity(), 6u );
		EXPECT_STREQ( o.s.Get(), "second" );

		// Attaching the block it already holds must not free it.
		o.s.AttachBuffer( pSecond, 3 );
		EXPECT_EQ( LiveBlocks(), nBlocks + 1 );
		EXPECT_STREQ( o.s.Get(), "sec" );

		// A null block leaves an empty inline string.
		o.s.AttachBuffer( nullptr, 5 );
		EXPECT_FALSE( o.s.IsHeap() );
		EXPECT_EQ( o.s.Length(), 0u );
	}
	EXPECT_EQ( LiveBlocks(), nBlocks );
}

TEST( UtlInlineString, DetachHandsOverTheBlock )
{
	uint64_t nLength = 99, nCapacity = 99;

	Owned inl( "short" );
	char *p = inl.s.DetachBuffer( &nLength, &nCapacity );
	ASSERT_NE( p, nullptr );
	EXPECT_STREQ( p, "short" );
	EXPECT_EQ( nLength, 5u );
	EXPECT_EQ( nCapacity, 5u );
	EXPECT_FALSE( inl.s.IsHeap() );
	EXPECT_EQ( Byte( inl.s, 0 ), 0 );
	EXPECT_EQ( Byte( inl.s, 19 ), 19 );
	g_pMemAlloc->Free( p );

	Owned heap;
	heap.SetHeap( "longer text", 50 );
	char *pBlock = Block( heap.s );
	EXPECT_EQ( heap.s.DetachBuffer( &nLength, nullptr ), pBlock );
	EXPECT_EQ( nLength, 11u );
	EXPECT_EQ( heap.s.Length(), 0u );
	g_pMemAlloc->Free( pBlock );

	Owned failed( "abc" );
	failed.s.ForceHeapBuffer();
	EXPECT_EQ( failed.s.DetachBuffer( &nLength, &nCapacity ), nullptr );
	EXPECT_EQ( nLength, 0u );
	EXPECT_EQ( nCapacity, 0u );
	EXPECT_STREQ( failed.s.Get(), "abc" );   // still the failed string's

	Owned noRoom( "abc" );
	{
		FailAllocations fail;
		EXPECT_EQ( noRoom.s.DetachBuffer( nullptr, nullptr ), nullptr );
	}
	EXPECT_TRUE( noRoom.s.IsFailed() );
}

TEST( UtlInlineString, RemoveWhitespaceAndTrim )
{
	struct Case
	{
		const char *pText;
		const char *pWithoutSpace;
		uint64_t nRemoved;
		const char *pTrimmed;
	};
	const Case cases[] = {
		{ " a\tb\n", "ab", 3, "a\tb" },
		{ "abc", "abc", 0, "abc" },
		{ "", "", 0, "" },
		{ "  \t\r\n\v\f ", "", 8, "" },
		{ "  one two three four five  ", "onetwothreefourfive", 8, "one two three four five" },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.pText );
		Owned a( c.pText );
		EXPECT_EQ( a.s.RemoveWhitespace(), c.nRemoved );
		EXPECT_EQ( a.Text(), c.pWithoutSpace );

		Owned b( c.pText );
		EXPECT_EQ( b.s.Trim(), int( strlen( c.pTrimmed ) ) );
		// The stored length follows the text, also when nothing is left.
		EXPECT_EQ( b.Text(), c.pTrimmed );
		EXPECT_EQ( b.s.Length(), strlen( b.s.Get() ) );
	}

	// A failed string is left alone.
	Owned failed( " x " );
	failed.s.ForceHeapBuffer();
	EXPECT_EQ( failed.s.Trim(), 0 );
	EXPECT_EQ( failed.s.RemoveWhitespace(), 0u );
	EXPECT_EQ( failed.Text(), " x " );
}

TEST( UtlInlineString, Find )
{
	struct Case
	{
		const char *pText, *pNeedle;
		uint64_t nAt;
	};
	const uint64_t kNone = 0xFFFFFFFFFFFFFFFFull;
	const Case cases[] = {
		{ "abc", "z", kNone },
		{ "abc", "c", 2 },
		{ "abc", "", 0 },
		{ "", "a", kNone },
		{ "the quick brown fox jumps", "fox", 16 },
		{ "abc", nullptr, kNone },
	};
	for ( const Case &c : cases )
	{
		Owned o( c.pText );
		EXPECT_EQ( o.s.Find( c.pNeedle ), c.nAt ) << c.pText;
	}
	Owned failed( "abc" );
	failed.s.ForceHeapBuffer();
	EXPECT_EQ( failed.s.Find( "b" ), 1u );   // searching ignores the failed state
}

TEST( UtlInlineString, ReplaceCases )
{
	struct Case
	{
		const char *pText, *pFind, *pWith;
		bool bCaseless;
		int nCount;
		const char *pResult;
		bool bHeap;
	};
	const Case cases[] = {
		{ "aaaaa", "aa", "b", false, 2, "bba", false },
		{ "aAa", "A", "", true, 3, "", false },
		{ "aAa", "A", "", false, 1, "aa", false },
		{ "abc", "x", "y", false, 0, "abc", false },
		{ "abc", "", "y", false, 0, "abc", false },
		{ "abc", nullptr, "y", false, 0, "abc", false },
		{ "abc", "b", nullptr, false, 1, "ac", false },
		{ "", "a", "b", false, 0, "", false },
		{ "a-a", "a", "bb", false, 2, "bb-bb", false },                        // grows inline
		{ "a-a-a-a-a-a", "a", "bcd", false, 6, "bcd-bcd-bcd-bcd-bcd-bcd", true },
		{ "x.x.x.x.x.x.x.x.x.x", "x", "", false, 10, ".........", false },      // more than eight hits
		{ "Hello hello HELLO", "hello", "bye", true, 3, "bye bye bye", false },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( testing::Message() << c.pText << " / " << ( c.pFind ? c.pFind : "(null)" ) );
		Owned o( c.pText );
		int n = c.bCaseless ? o.s.ReplaceCaseless( c.pFind, c.pWith ) : o.s.Replace( c.pFind, c.pWith );
		EXPECT_EQ( n, c.nCount );
		EXPECT_EQ( o.Text(), c.pResult );
		EXPECT_EQ( o.s.IsHeap(), c.bHeap );
	}
}

TEST( UtlInlineString, ReplaceAllocatesOnlyWhenTheResultOutgrowsTheStorage )
{
	// Eight characters become 24: a block of exactly 25 bytes.
	{
		Owned o( "xxxxxxxx" );
		EXPECT_EQ( o.s.Replace( "x", "yyy" ), 8 );
		ASSERT_TRUE( o.s.IsHeap() );
		EXPECT_EQ( g_pMemAlloc->GetSize( Block( o.s ) ), 25u );
		EXPECT_EQ( o.s.Length(), 24u );
		EXPECT_EQ( o.s.Capacity(), 24u );
		EXPECT_EQ( o.Text(), std::string( 24, 'y' ) );
	}
	// Room in the block: expanded in place.
	{
		Owned o;
		o.SetHeap( "a_b_a_b", 64 );
		char *pBlock = Block( o.s );
		int64_t nAllocs = PlinTest_GetAllocStats().nTotalAllocs;
		EXPECT_EQ( o.s.Replace( "_", "<->" ), 3 );
		EXPECT_EQ( Block( o.s ), pBlock );
		EXPECT_EQ( PlinTest_GetAllocStats().nTotalAllocs, nAllocs );
		EXPECT_EQ( o.Text(), "a<->b<->a<->b" );
		EXPECT_EQ( o.s.Capacity(), 64u );
	}
	// Outgrowing a heap block replaces it.
	{
		int64_t nBlocks = LiveBlocks();
		Owned o;
		o.SetHeap( "a_b", 3 );
		EXPECT_EQ( o.s.Replace( "_", "___" ), 1 );
		EXPECT_EQ( o.Text(), "a___b" );
		EXPECT_EQ( LiveBlocks(), nBlocks + 1 );
	}
	// Replacing everything by nothing releases the block.
	{
		int64_t nBlocks = LiveBlocks();
		Owned o( "abcabcabcabcabcabcabc" );
		EXPECT_EQ( o.s.Replace( "abc", "" ), 7 );
		EXPECT_FALSE( o.s.IsHeap() );
		EXPECT_EQ( Byte( o.s, 19 ), 19 );
		EXPECT_EQ( LiveBlocks(), nBlocks );
	}
	// A block that cannot be had fails the string and keeps its text.
	{
		Owned o( "xxxxxxxx" );
		{
			FailAllocations fail;
			EXPECT_EQ( o.s.Replace( "x", "yyy" ), 0 );
		}
		EXPECT_TRUE( o.s.IsFailed() );
		EXPECT_EQ( o.s.Replace( "x", "y" ), 0 );
	}
}

// Against a plain model over many texts, finds and replacements, in every
// storage form (inline, heap with room, heap without).
TEST( UtlInlineString, ReplaceMatchesAModel )
{
	std::mt19937 rng( 1234 );
	auto randomText = [&]( int nMax ) {
		std::string s( size_t( rng() % ( nMax + 1 ) ), ' ' );
		for ( char &c : s )
			c = "ab-"[rng() % 3];
		return s;
	};
	for ( int iter = 0; iter < 3000; ++iter )
	{
		std::string text = randomText( 40 );
		std::string find = randomText( 3 );
		std::string with = randomText( 5 );
		if ( find.empty() )
			find = "a";

		std::string expected;
		int nExpected = 0;
		for ( size_t i = 0; i < text.size(); )
		{
			if ( text.compare( i, find.size(), find ) == 0 )
			{
				expected += with;
				i += find.size();
				++nExpected;
			}
			else
				expected += text[i++];
		}

		Owned o;
		int nForm = iter % 3;
		if ( nForm == 0 )
			o.Set( text.c_str() );
		else
			o.SetHeap( text.c_str(), uint32_t( text.size() + ( nForm == 1 ? 40 : 0 ) ) );
		SCOPED_TRACE( testing::Message() << "'" << text << "' '" << find << "' -> '" << with << "' form " << nForm );
		ASSERT_EQ( o.s.Replace( find.c_str(), with.c_str() ), nExpected );
		ASSERT_EQ( o.Text(), expected );
		ASSERT_EQ( strlen( o.s.Get() ), expected.size() );
	}
}

TEST( UtlInlineString, AppendFormat )
{
	Owned o;
	EXPECT_EQ( o.s.AppendFormat( "%d-%s", 12, "ab" ), 5u );
	EXPECT_EQ( o.s.AppendFormat( "%s", "" ), 5u );
	EXPECT_EQ( o.s.AppendFormat( "%014d", 7 ), 19u );   // exactly full inline
	EXPECT_FALSE( o.s.IsHeap() );
	EXPECT_EQ( Byte( o.s, 19 ), 0 );
	EXPECT_EQ( o.Text(), "12-ab00000000000007" );

	EXPECT_EQ( o.s.AppendFormat( "|%c", 'z' ), 21u );
	ASSERT_TRUE( o.s.IsHeap() );
	EXPECT_EQ( o.s.Capacity(), 21u + 21 / 2 + 32 );
	EXPECT_EQ( o.Text(), "12-ab00000000000007|z" );

	// Appends that fit the block write in place.
	char *pBlock = Block( o.s );
	for ( int i = 0; i < 10; ++i )
		o.s.AppendFormat( "%d", i );
	EXPECT_EQ( Block( o.s ), pBlock );
	EXPECT_EQ( o.Text(), "12-ab00000000000007|z0123456789" );

	// Long appends grow as often as needed.
	std::string expected = o.Text();
	for ( int i = 0; i < 200; ++i )
	{
		o.s.AppendFormat( "line %d of the statistics\n", i );
		expected += "line " + std::to_string( i ) + " of the statistics\n";
	}
	EXPECT_EQ( o.Text(), expected );
	EXPECT_EQ( o.s.Length(), expected.size() );
}

TEST( UtlInlineString, AppendFormatOnAFailedStringAppendsNothing )
{
	// A failed string keeps its capacity: it neither grows nor takes text.
	Owned full( "abc" );
	full.s.ForceHeapBuffer();
	EXPECT_EQ( full.s.AppendFormat( "%s", "xyz" ), 0u );
	EXPECT_EQ( full.Text(), "abc" );
	EXPECT_TRUE( full.s.IsFailed() );

	// Even when the failed state holds a block with room to spare.
	Owned roomy;
	roomy.SetHeap( "abc", 50 );
	roomy.s.ForceHeapBuffer();
	EXPECT_EQ( roomy.s.AppendFormat( "%s", "xyz" ), 0u );
	EXPECT_EQ( roomy.Text(), "abc" );

	// A format error fails the string.
	Owned bad( "abc" );
	EXPECT_EQ( bad.s.AppendFormat( "%lc", wint_t( 0xD800 ) ), 0u );   // not representable in the C locale
	EXPECT_TRUE( bad.s.IsFailed() );
	EXPECT_EQ( bad.Text(), "abc" );
	bad.s.ResetIfFailed();
	EXPECT_EQ( bad.s.AppendFormat( "ok" ), 2u );

	Owned nullFormat;
	EXPECT_EQ( AppendUnchecked( nullFormat.s, nullptr ), 0u );
	EXPECT_TRUE( nullFormat.s.IsFailed() );

	// A growth that cannot be had fails the string too.
	Owned o( "0123456789" );
	{
		FailAllocations fail;
		EXPECT_EQ( o.s.AppendFormat( "%s", "0123456789" ), 0u );
	}
	EXPECT_TRUE( o.s.IsFailed() );
}
