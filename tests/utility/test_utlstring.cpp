// The heap string and the C-string helpers.
#include <gtest/gtest.h>

#include <printf.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "plin0/kstring.h"
#include "plin0/memalloc.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlstring.h"

namespace
{
// The string's one member, read without going through Get().
char *RawPointer( const CUtlHeapString &s )
{
	char *p;
	// The object's leading bytes are copied out as a pointer, which holds only while the text
	// pointer is the first thing stored in the string.
	memcpy( &p, &s, sizeof( p ) );
	return p;
}

// Copies the whole allocated block, terminator and any bytes after it included, at the size the
// allocator reports. A null string gives an empty vector, so a released text ({}) can be told from
// an allocated empty one ({ 0 }).
std::vector<uint8_t> BlockBytes( const CUtlHeapString &s )
{
	char *p = RawPointer( s );
	if ( !p )
		return {};
	size_t n = g_pMemAlloc->GetSize( p );
	return std::vector<uint8_t>( p, p + n );
}

// A printf conversion "%W" that writes n 'w' characters for an int argument n
// and counts how often the formatter ran, so a test can see the attempts.
int g_nFormatterRuns = 0;

// printf hands over pointers to the arguments, so args[0] points at the int. The returned count
// enters printf's own total, which is how the caller learns the length the text needs.
int PrintW( FILE *stream, const struct printf_info *, const void *const *args )
{
	++g_nFormatterRuns;
	int n = *static_cast<const int *>( args[0] );
	for ( int i = 0; i < n; ++i )
		fputc( 'w', stream );
	return n;
}

// Tells printf that %W consumes one int. n is the room in argtypes and may be 0, hence the test
// before writing; the result stays 1, the number of arguments needed.
int PrintWArgInfo( const struct printf_info *, size_t n, int *argtypes, int * )
{
	if ( n > 0 )
		argtypes[0] = PA_INT;
	return 1;
}

// Formats without the compiler's format check (it does not know %W).
void FormatUnchecked( CUtlHeapString &s, const char *pFormat, ... )
{
	va_list args;
	va_start( args, pFormat );
	s.FormatV( pFormat, args );
	va_end( args );
}
} // namespace

// ---------------------------------------------------------------------------
// Storage

TEST( UtlHeapString, EmptyTextsAreNullPointers )
{
	CUtlHeapString s( "abc" );
	EXPECT_NE( RawPointer( s ), nullptr );
	// Setting an empty text on a filled string has to give up the block, not just write a
	// terminator into it.
	s.Set( "" );
	EXPECT_EQ( RawPointer( s ), nullptr );
	EXPECT_STREQ( s.Get(), "" );
	CUtlHeapString other;
	EXPECT_EQ( s.Get(), other.Get() );   // the one static empty text

	s = "x";
	s.Set( nullptr );
	EXPECT_EQ( RawPointer( s ), nullptr );
	// Filled again so that the null pointer below can only come from the zero length, not from the
	// Set( nullptr ) before it.
	s = "x";
	s.SetFromBuffer( "abc", 0 );
	EXPECT_EQ( RawPointer( s ), nullptr );

	// GetForModify gives an allocated empty text, which reads like null.
	char *p = s.GetForModify();
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( p, RawPointer( s ) );
	EXPECT_EQ( BlockBytes( s ), std::vector<uint8_t>{ 0 } );
	EXPECT_TRUE( s == "" );
	EXPECT_TRUE( s == other );
	EXPECT_TRUE( s == nullptr );

	s.Purge();
	EXPECT_EQ( RawPointer( s ), nullptr );
	// Addresses are compared here: both calls have to hand out the same object, not equal
	// temporaries.
	EXPECT_EQ( &GetEmptyHeapString(), &GetEmptyHeapString() );
	EXPECT_STREQ( GetEmptyHeapString().Get(), "" );
}

// Each expected size is the text length plus one for the terminator: "hello" takes 6, the '!'
// makes 7, and two characters of "abc" make 9. The counters are read before the inner scope opens,
// so the destructors are part of what is measured.
TEST( UtlHeapString, BlocksAreSizedExactlyAndReleased )
{
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	{
		CUtlHeapString s( "hello" );
		EXPECT_EQ( g_pMemAlloc->GetSize( RawPointer( s ) ), 6u );
		s += '!';
		EXPECT_EQ( g_pMemAlloc->GetSize( RawPointer( s ) ), 7u );
		s.Append( "abc", 2 );
		EXPECT_STREQ( s.Get(), "hello!ab" );
		EXPECT_EQ( g_pMemAlloc->GetSize( RawPointer( s ) ), 9u );
		// Declarators are initialised left to right, so copy exists before it is moved from. The
		// move hands its block over and leaves copy null, which is why two live blocks are
		// expected for three strings: those of s and moved.
		CUtlHeapString copy( s ), moved( std::move( copy ) );
		EXPECT_EQ( RawPointer( copy ), nullptr );
		EXPECT_STREQ( moved.Get(), "hello!ab" );
		EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks - before.nLiveBlocks, 2 );
	}
	// All three destructors have run by now, so blocks and bytes must both be back at the starting
	// values.
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBytes, before.nLiveBytes );
}

// Growing keeps the old text with its terminator, fills the added characters with 0xFF and ends
// the block with a new terminator. "ab" to 5 gives six bytes: 'a', 'b', the old 0, two fillers,
// the new 0. A null string has no old terminator, so all five characters are filler. Lengths of
// zero or less release the block.
TEST( UtlHeapString, SetLengthBytePatterns )
{
	struct Case
	{
		const char *initial;   // null: a null string
		int length;
		std::vector<uint8_t> bytes;   // the whole block; empty: released
	};
	const Case cases[] = {
		{ nullptr, 5, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0 } },
		{ "ab", 5, { 'a', 'b', 0, 0xFF, 0xFF, 0 } },
		{ "ab", 3, { 'a', 'b', 0, 0 } },
		{ "ab", 2, { 'a', 'b', 0 } },
		{ "abc", 1, { 'a', 0 } },
		{ "abc", 0, {} },
		{ "abc", -4, {} },
		{ nullptr, 0, {} },
	};
	for ( const Case &c : cases )
	{
		CUtlHeapString s( c.initial );
		s.SetLength( c.length );
		// The whole block is compared because a C-string comparison would stop at the old
		// terminator and miss the filler behind it.
		EXPECT_EQ( BlockBytes( s ), c.bytes ) << ( c.initial ? c.initial : "(null)" ) << " -> " << c.length;
	}
}

TEST( UtlHeapString, SetFromBufferAndAppendMayUseTheOwnText )
{
	// Under the address sanitizer these show any read from a block the
	// reallocation has freed.
	CUtlHeapString s( "0123456789" );
	// The source lies inside the string's own block, so its characters have to be taken before
	// that block is released or overwritten.
	s.Set( s.Get() + 4 );
	EXPECT_STREQ( s.Get(), "456789" );
	s.SetFromBuffer( s.Get(), 2 );   // the own block: left as it is
	EXPECT_STREQ( s.Get(), "456789" );

	// Growing the block may move it, which would leave the argument pointing at freed memory. The
	// length goes from 6 to 12 here, then to 24 through the overload that takes a string.
	s.Append( s.Get() );
	EXPECT_STREQ( s.Get(), "456789456789" );
	s.Append( s );
	EXPECT_EQ( s.Length(), 24 );
	// The text is now "456789" four times over. Offset 20 is position 2 of the last repeat, so
	// three characters from there are "678", and the length becomes 27.
	s.Append( s.Get() + 20, 3 );
	EXPECT_STREQ( s.Get() + 24, "678" );
	s = s;
	EXPECT_EQ( s.Length(), 27 );
}

TEST( UtlHeapString, AppendingAndOperators )
{
	CUtlHeapString s;
	s.Append( static_cast<const char *>( nullptr ) );
	s.Append( "" );
	// Appending nothing to a null string must not allocate a block.
	EXPECT_EQ( RawPointer( s ), nullptr );
	s.Append( "ab" );
	s.Append( "cdef", 2 );
	// The count is an upper limit: 10 stops at the terminator of "gh", 2 cuts "cdef" to "cd", and
	// -1 adds nothing. A null source adds nothing whatever the count.
	s.Append( "gh", 10 );
	s.Append( "zz", -1 );
	s.Append( static_cast<const char *>( nullptr ), 3 );
	s.Append( CUtlHeapString() );
	EXPECT_STREQ( s.Get(), "abcdgh" );

	s = "n=";
	s += -42;
	s += ' ';
	s += 1.5;
	s += " end";
	EXPECT_STREQ( s.Get(), "n=-42 1.5 end" );
	CUtlHeapString min( "" );
	// INT_MIN has no positive counterpart in int, so a conversion that simply negates would fail
	// here. With its sign it is also the longest int text, at 11 characters.
	min += INT_MIN;
	EXPECT_STREQ( min.Get(), "-2147483648" );

	CUtlHeapString a( "left" ), b( "right" ), none;
	EXPECT_STREQ( ( a + "-x" ).Get(), "left-x" );
	EXPECT_STREQ( ( a + b ).Get(), "leftright" );
	EXPECT_STREQ( ( none + b ).Get(), "right" );
	EXPECT_STREQ( ( a + 7 ).Get(), "left7" );
	// A sum of two empty texts is a null string as well, with no block for a lone terminator.
	EXPECT_EQ( RawPointer( none + "" ), nullptr );
	// The sums above are separate strings; the left operand keeps its text.
	EXPECT_STREQ( a.Get(), "left" );

	a.Swap( b );
	EXPECT_STREQ( a.Get(), "right" );
	EXPECT_STREQ( b.Get(), "left" );
}

TEST( UtlHeapString, Comparisons )
{
	CUtlHeapString abc( "abc" ), ABC( "ABC" ), empty, allocatedEmpty;
	// Called for its side effect: this string now owns a block holding only a terminator, while
	// empty stays null. The two have to compare equal all the same.
	allocatedEmpty.GetForModify();
	EXPECT_TRUE( abc == "abc" );
	EXPECT_FALSE( abc == "ab" );
	// A null pointer compares like an empty text, so it differs from "abc" but equals the empty
	// string in the next check.
	EXPECT_FALSE( abc == nullptr );
	EXPECT_TRUE( empty == nullptr );
	EXPECT_TRUE( empty == allocatedEmpty );
	EXPECT_FALSE( empty == abc );
	EXPECT_FALSE( abc == empty );
	EXPECT_FALSE( abc == ABC );
	EXPECT_TRUE( abc.EqualsCaseless( "AbC" ) );
	EXPECT_FALSE( abc.EqualsCaseless( nullptr ) );
	EXPECT_EQ( CUtlHeapString::CompareCaseless( abc, ABC ), 0 );
	EXPECT_LT( CUtlHeapString::CompareCaseless( empty, abc ), 0 );
	EXPECT_GT( CUtlHeapString::CompareCaseless( CUtlHeapString( "b" ), ABC ), 0 );

	CUtlHeapString high( "a\xE9" );
	EXPECT_EQ( high.GetChar( 0 ), 'a' );
	// Characters come back as unsigned values: 0xE9 is 233, where a signed char would give -23.
	// Positions outside the text, negative ones included, give 0.
	EXPECT_EQ( high.GetChar( 1 ), 0xE9 );
	EXPECT_EQ( high.GetChar( 2 ), 0 );
	EXPECT_EQ( high.GetChar( -1 ), 0 );
	EXPECT_EQ( empty.GetChar( 0 ), 0 );
}

TEST( UtlHeapString, WideTextAndCase )
{
	CUtlHeapString s;
	// Code points become UTF-8: U+00E9 takes two bytes and U+1F600 takes four.
	s.Set( U"caf\u00E9 \U0001F600" );
	EXPECT_STREQ( s.Get(), "caf\xC3\xA9 \xF0\x9F\x98\x80" );
	s.Set( L"w\u00FC" );
	EXPECT_STREQ( s.Get(), "w\xC3\xBC" );
	s.Set( U"" );
	EXPECT_EQ( RawPointer( s ), nullptr );

	// A hex escape runs on for as long as hex digits follow. The 't' after \x89 ends it; a letter
	// from a to f in that place would be swallowed.
	s = "MiXeD \xC3\x89t\xC3\xA9";
	s.ToLower();
	EXPECT_STREQ( s.Get(), "mixed \xC3\x89t\xC3\xA9" );   // ASCII only
	s.ToUpper();
	EXPECT_STREQ( s.Get(), "MIXED \xC3\x89T\xC3\xA9" );

	// The result counts the terminator: the text has 6 + 2 + 1 + 2 = 11 bytes, so 12 is expected.
	// Unlike ToLower and ToUpper, this conversion also changes the accented letter.
	EXPECT_EQ( s.UnicodeCaseConvert( K_UNICODE_CASE_LOWER, 0 ), int( strlen( "mixed \xC3\xA9t\xC3\xA9" ) ) + 1 );
	EXPECT_STREQ( s.Get(), "mixed \xC3\xA9t\xC3\xA9" );
	CUtlHeapString none;
	// A null string reports 0, not 1 for a terminator.
	EXPECT_EQ( none.UnicodeCaseConvert( K_UNICODE_CASE_UPPER, 0 ), 0 );

	// Past the 2000-byte local buffer the conversion is repeated into the heap,
	// whole even when the caller allowed truncation.
	for ( int policy : { 0, int( K_UNICODE_POLICY_ALLOW_TRUNCATION ) } )
	{
		std::string big;
		for ( int i = 0; i < 1500; ++i )
			big += "\xC3\xA9";   // é
		CUtlHeapString longText( big.c_str() );
		// 1500 letters of two bytes make 3000 bytes, and their capitals take two bytes each as
		// well, so 3001 with the terminator shows that nothing was cut.
		EXPECT_EQ( longText.UnicodeCaseConvert( K_UNICODE_CASE_UPPER, policy ), 3001 ) << policy;
		std::string expected;
		for ( int i = 0; i < 1500; ++i )
			expected += "\xC3\x89";   // É
		EXPECT_EQ( std::string( longText.Get() ), expected ) << policy;
	}
}

// ---------------------------------------------------------------------------
// Formatting

TEST( UtlHeapString, FormatNeedsAtMostOneExtraAttempt )
{
	// The registration holds for the whole process and has to come before the first %W. Without it
	// the counts below would mean nothing, hence the ASSERT.
	ASSERT_EQ( register_printf_specifier( 'W', PrintW, PrintWArgInfo ), 0 );
	struct Case
	{
		int length;
		int attempts;
	};
	// The step from one attempt to two lies where text plus terminator passes 4096 bytes: 4095
	// characters still fit the first attempt, 4096 do not. The failed attempt yields the exact
	// length, so even 100000 characters need only one more.
	const Case cases[] = { { 0, 1 }, { 10, 1 }, { 4095, 1 }, { 4096, 2 }, { 4097, 2 }, { 100000, 2 } };
	for ( const Case &c : cases )
	{
		CUtlHeapString s( "previous" );
		// The counter is global and only ever grows, so each case starts it from zero.
		g_nFormatterRuns = 0;
		FormatUnchecked( s, "%W", c.length );
		EXPECT_EQ( g_nFormatterRuns, c.attempts ) << c.length;
		EXPECT_EQ( std::string( s.Get() ), std::string( size_t( c.length ), 'w' ) ) << c.length;
		// The block has to fit the text exactly, whichever attempt produced it; a text of length 0
		// leaves no block at all.
		if ( c.length > 0 )
			EXPECT_EQ( g_pMemAlloc->GetSize( RawPointer( s ) ), size_t( c.length ) + 1 ) << c.length;
		else
			EXPECT_EQ( RawPointer( s ), nullptr );
	}

	CUtlHeapString s;
	s.Format( "%s-%d", "abc", 12 );
	EXPECT_STREQ( s.Get(), "abc-12" );
	FormatUnchecked( s, "" );
	EXPECT_EQ( RawPointer( s ), nullptr );
}

TEST( UtlHeapString, FormatMayReadTheOwnText )
{
	CUtlHeapString s( std::string( 3000, 'a' ).c_str() );
	// The result has 3000 + 1 + 3000 = 6001 characters, too many for the first attempt. The
	// arguments are therefore read a second time, and the old block has to stay alive until that
	// is done. The short text further down covers the single-attempt case.
	s.Format( "%s|%s", s.Get(), s.Get() );
	EXPECT_EQ( std::string( s.Get() ), std::string( 3000, 'a' ) + "|" + std::string( 3000, 'a' ) );
	CUtlHeapString small( "ab" );
	small.Format( "%s%s", small.Get(), small.Get() );
	EXPECT_STREQ( small.Get(), "abab" );
}

TEST( UtlHeapString, FormatErrorEmptiesTheString )
{
	// The C locale cannot write this wide character: the formatter fails.
	const wchar_t bad[] = { wchar_t( 0x20AC ), 0 };
	// Starts with a text so that the null pointer at the end shows the failure dropped it.
	CUtlHeapString s( "old" );
	s.Format( "%ls", bad );
	EXPECT_EQ( RawPointer( s ), nullptr );
}

TEST( UtlHeapStringDeathTest, RunawayFormatIsFatal )
{
	// The statement runs in a child process, which has to end with exit code 1. The last argument
	// is a regular expression matched against stderr, so the parentheses are escaped, and the
	// number between them is part of what must match.
	EXPECT_EXIT(
		{
			CUtlHeapString s;
			s.Format( "%200000000d", 1 );
		},
		::testing::ExitedWithCode( 1 ), "utlstring\\(503\\): FormatV: string format requested 200000000 chars" );
}

// ---------------------------------------------------------------------------
// Matching and pieces

TEST( UtlHeapString, MatchWildcard )
{
	struct Case
	{
		const char *pattern;
		const char *text;
		int flags;
		bool match;
	};
	// A literal piece after a '*' is taken at its first occurrence and not tried again further on.
	// For "*.txt" on "a.txt.txt" the piece is found at index 1, ".txt" is left over, and the match
	// fails. "**a**b" on "xxaxxb" finds 'a' at 2 and 'b' at 5, which ends the text.
	const Case cases[] = {
		{ "*.txt", "a.txt", 0, true },
		{ "*.txt", "a.txt.txt", 0, false },   // the first occurrence is final
		{ "ab*", "abc", 0, true },
		{ "ab*", "ab", 0, true },
		{ "b*", "ab", 0, false },
		{ "*.txt", "dir/a.txt", 0, true },
		{ "*.txt", "dir/a.txt", 1, false },
		{ "dir/*.txt", "dir/a.txt", 1, true },
		{ "dir/*", "dir/sub/a.txt", 1, false },
		{ "dir/*", "dir/a.txt", 1, true },
		{ "dir/*", "dir/sub/a.txt", 0, true },
		{ "", "", 0, true },
		{ "", "a", 0, false },
		{ "*", "", 0, true },
		{ "**a**b", "xxaxxb", 0, true },
		{ "a*b*c", "abc", 0, true },
		{ "a*b*c", "acb", 0, false },
		{ "abc", "abc", 0, true },
		{ "abc", "abcd", 0, false },
		{ "abcd", "abc", 0, false },
		{ "a*cd", "abc", 0, false },
		{ "A*", "abc", 0, false },   // bytes, case counts
	};
	for ( const Case &c : cases )
	{
		EXPECT_EQ( CUtlHeapString( c.text ).MatchWildcard( CUtlHeapString( c.pattern ), c.flags ), c.match )
			<< "'" << c.pattern << "' vs '" << c.text << "' flags " << c.flags;
	}
}

// The end position is exclusive and values past the length are cut to it. Negative positions count
// from the end: with length 5, -2 is 3 and an end of -1 is 4, giving "hell". -7 leaves -2 after
// the modulo and also starts at 3; INT_MIN leaves -3 and starts at 2. A start at or past the end
// gives an empty text.
TEST( UtlHeapString, SubstringLeftRight )
{
	struct Case
	{
		int start, end;
		const char *result;
	};
	const CUtlHeapString hello( "hello" );
	const Case cases[] = {
		{ -2, 0x7FFFFFFF, "lo" },
		{ 3, 2, "" },
		{ 1, 3, "el" },
		{ 0, 100, "hello" },
		{ 7, 9, "" },
		{ 0, -1, "hell" },
		{ -7, 0x7FFFFFFF, "lo" },   // negative positions wrap modulo the length
		{ INT_MIN, 0x7FFFFFFF, "llo" },
		{ 2, 2, "" },
	};
	for ( const Case &c : cases )
		EXPECT_STREQ( hello.Substring( c.start, c.end ).Get(), c.result ) << c.start << ", " << c.end;
	EXPECT_EQ( RawPointer( CUtlHeapString().Substring( 0, 3 ) ), nullptr );

	EXPECT_STREQ( hello.Left( 2 ).Get(), "he" );
	EXPECT_STREQ( hello.Left( 9 ).Get(), "hello" );
	EXPECT_STREQ( hello.Left( 0 ).Get(), "" );

	// Counts above the length give the whole text; zero and negative counts give an empty one.
	const struct
	{
		int n;
		const char *result;
	} rights[] = { { 2, "lo" }, { 4, "ello" }, { 5, "hello" }, { 9, "hello" }, { 0, "" }, { -3, "" } };
	for ( const auto &r : rights )
		EXPECT_STREQ( hello.Right( r.n ).Get(), r.result ) << r.n;
}

// The search goes left to right and continues behind each piece it replaced, so "aaaa" with "aa"
// to "b" gives "bb". Inserted text is not searched again: "_tools.txt" contains ".txt" itself and
// still goes in once. An empty or null search text changes nothing.
TEST( UtlHeapString, ReplaceAndRemove )
{
	struct Case
	{
		const char *text;
		const char *find;
		const char *with;   // null: Remove
		bool caseSensitive;
		const char *result;
	};
	const Case cases[] = {
		{ "cfg/VIDEO.TXT", ".txt", "_tools.txt", false, "cfg/VIDEO_tools.txt" },
		{ "cfg/VIDEO.TXT", ".txt", "_tools.txt", true, "cfg/VIDEO.TXT" },
		{ "aXbXc", "X", "--", true, "a--b--c" },
		{ "XXab", "X", "", true, "ab" },
		{ "abXX", "X", "y", true, "abyy" },
		{ "aaaa", "aa", "b", true, "bb" },
		{ "abc", "abc", "z", true, "z" },
		{ "one two one", "one", nullptr, true, " two " },
		{ "ONE two one", "one", nullptr, false, " two " },
		{ "abc", "", "z", true, "abc" },
		{ "abc", nullptr, "z", true, "abc" },
		{ "", "a", "b", true, "" },
	};
	for ( const Case &c : cases )
	{
		CUtlHeapString s( c.text );
		CUtlHeapString r = c.with ? s.Replace( c.find, c.with, c.caseSensitive ) : s.Remove( c.find, c.caseSensitive );
		EXPECT_STREQ( r.Get(), c.result ) << c.text << " / " << ( c.find ? c.find : "(null)" );
		// Replace and Remove return a new string, so the source has to read as before.
		EXPECT_STREQ( s.Get(), c.text );
	}

	const CUtlHeapString path( "a\\b\\c" );
	EXPECT_STREQ( path.Replace( '\\', '/' ).Get(), "a/b/c" );
	EXPECT_STREQ( path.Replace( '\\', "::" ).Get(), "a::b::c" );
	EXPECT_STREQ( CUtlHeapString( "a,b," ).Replace( ',', "<>" ).Get(), "a<>b<>" );
	// A null replacement text works like an empty one and deletes the character.
	EXPECT_STREQ( CUtlHeapString( ",," ).Replace( ',', nullptr ).Get(), "" );
	EXPECT_EQ( RawPointer( CUtlHeapString().Replace( ',', "x" ) ), nullptr );
}

TEST( UtlHeapString, Abbreviate )
{
	struct Case
	{
		const char *text;
		int max;
		const char *result;
	};
	// The limit includes the three dots: 8 keeps five characters and 3 keeps none. A limit below 3
	// has no room for the dots and leaves the text whole, as does one the text already fits.
	const Case cases[] = {
		{ "abcdefghijk", 8, "abcde..." },
		{ "abcdefghijk", 2, "abcdefghijk" },
		{ "abcdefghijk", 3, "..." },
		{ "abcdefghijk", 11, "abcdefghijk" },
		{ "abcdefghijk", 10, "abcdefg..." },
		{ "", 5, "" },
	};
	for ( const Case &c : cases )
		EXPECT_STREQ( CUtlHeapString( c.text ).Abbreviate( c.max ).Get(), c.result ) << c.text << " " << c.max;
}

TEST( UtlHeapString, Trim )
{
	struct Case
	{
		const char *text;
		const char *set;
		const char *left, *right, *both;
	};
	// The second text is a set of single characters, in any order, not a prefix to match. Only the
	// ends are touched: the space inside "ab c" stays. An empty set trims nothing.
	const Case cases[] = {
		{ "  ab c  ", " ", "ab c  ", "  ab c", "ab c" },
		{ "\t\n x \n", " \t\n", "x \n", "\t\n x", "x" },
		{ "xyz", " ", "xyz", "xyz", "xyz" },
		{ "xyz", "", "xyz", "xyz", "xyz" },
		{ "   ", " ", "", "", "" },
	};
	for ( const Case &c : cases )
	{
		// Trimming works in place, so each direction needs its own copy.
		CUtlHeapString l( c.text ), r( c.text ), b( c.text );
		l.TrimLeft( c.set );
		r.TrimRight( c.set );
		b.Trim( c.set );
		EXPECT_STREQ( l.Get(), c.left ) << "'" << c.text << "'";
		EXPECT_STREQ( r.Get(), c.right ) << "'" << c.text << "'";
		EXPECT_STREQ( b.Get(), c.both ) << "'" << c.text << "'";
	}

	// Trimming everything: from the left the block goes, from the right an empty text stays allocated.
	CUtlHeapString l( "---" ), r( "---" );
	l.TrimLeft( '-' );
	r.TrimRight( '-' );
	EXPECT_EQ( RawPointer( l ), nullptr );
	EXPECT_NE( RawPointer( r ), nullptr );
	EXPECT_STREQ( r.Get(), "" );
	CUtlHeapString c( "--a--" );
	c.Trim( '-' );
	EXPECT_STREQ( c.Get(), "a" );
	// One character and the terminator: the trimmed text keeps no spare bytes from the original
	// five.
	EXPECT_EQ( g_pMemAlloc->GetSize( RawPointer( c ) ), 2u );
}

// ---------------------------------------------------------------------------
// Paths and JSON

TEST( UtlHeapString, PathOperations )
{
	struct Case
	{
		const char *path;
		const char *stripTrailing, *stripLastDir, *stripFilename, *unqualified, *fileBase, *extension, *noExtension;
	};
	// Both kinds of slash separate. For "a/b/" StripLastDir looks past the trailing slash and
	// gives "a", while StripFilename cuts at that slash and gives "a/b". The dots of ".." do not
	// start an extension, so it counts as a file name without one.
	const Case cases[] = {
		{ "a/b/c.txt", "a/b/c.txt", "a/b", "a/b", "c.txt", "c", "txt", "a/b/c" },
		{ "a/b/", "a/b", "a", "a/b", "", "", "", "a/b/" },
		{ "a\\b", "a\\b", "a", "a", "b", "b", "", "a\\b" },
		{ "/", "", "/", "", "", "", "", "/" },
		{ "", "", "", "", "", "", "", "" },
		{ "..", "..", "", "", "..", "..", "", ".." },
		{ "/x.cfg", "/x.cfg", "/", "", "x.cfg", "x", "cfg", "/x" },
	};
	for ( const Case &c : cases )
	{
		CUtlHeapString s( c.path );
		// StripTrailingSlash changes its object, so it gets a copy; the other operations return
		// new strings and can share s.
		CUtlHeapString t( c.path );
		t.StripTrailingSlash();
		EXPECT_STREQ( t.Get(), c.stripTrailing ) << c.path;
		EXPECT_STREQ( s.StripLastDir().Get(), c.stripLastDir ) << c.path;
		EXPECT_STREQ( s.StripFilename().Get(), c.stripFilename ) << c.path;
		EXPECT_STREQ( s.UnqualifiedFileName().Get(), c.unqualified ) << c.path;
		EXPECT_STREQ( s.FileBase().Get(), c.fileBase ) << c.path;
		EXPECT_STREQ( s.ExtractFileExtension().Get(), c.extension ) << c.path;
		EXPECT_STREQ( s.StripExtension().Get(), c.noExtension ) << c.path;
	}

	CUtlHeapString p( "a\\.\\b\\..\\c" );
	// Turns the backslashes round first, giving RemoveDotSlashes a path with one kind of
	// separator. That step then drops "./" and lets ".." cancel "b".
	p.FixSlashes();
	EXPECT_STREQ( p.Get(), "a/./b/../c" );
	p.RemoveDotSlashes();
	EXPECT_STREQ( p.Get(), "a/c" );
	CUtlHeapString none;
	none.FixSlashes();
	none.RemoveDotSlashes();
	EXPECT_EQ( RawPointer( none ), nullptr );

	EXPECT_STREQ( CUtlHeapString::ComposeFileName( "cfg", "video.txt" ).Get(), "cfg/video.txt" );
	EXPECT_STREQ( CUtlHeapString( "x/../y.txt" ).MakeAbsolutePath( "/game" ).Get(), "/game/y.txt" );
	char cwd[512];
	ASSERT_NE( getcwd( cwd, sizeof( cwd ) ), nullptr );
	// Without an argument the working directory is the base; a null string adds nothing to it, not
	// even a trailing slash.
	EXPECT_EQ( std::string( none.MakeAbsolutePath().Get() ), std::string( cwd ) );
}

TEST( UtlHeapString, EscapeJSONString )
{
	struct Case
	{
		const char *text;
		const char *escaped;
	};
	const Case cases[] = {
		{ "plain", "plain" },
		{ "a\"b\\c", "a\\\"b\\\\c" },
		{ "tab\there\n", "tab\\u0009here\\u000a" },
		{ "\x01\x1F ", "\\u0001\\u001f " },
		{ "caf\xC3\xA9\x7F", "caf\xC3\xA9\x7F" },
		{ "", "" },
		{ nullptr, "" },
	};
	for ( const Case &c : cases )
		EXPECT_STREQ( CUtlHeapString::EscapeJSONString( c.text ).Get(), c.escaped ) << ( c.text ? c.text : "(null)" );
}

// ---------------------------------------------------------------------------
// C-string helpers

TEST( CStringHelpers, StringCompareN )
{
	struct Case
	{
		const char *a, *b;
		int n, result;
	};
	// The result is exactly -1, 0 or 1. A shorter text is smaller because its terminator meets a
	// character: "ab" against "abc" is decided at index 2. Counts of zero or less compare nothing
	// and give 0.
	const Case cases[] = {
		{ "ab", "ac", 1, 0 },
		{ "ab", "ac", 2, -1 },
		{ "ac", "ab", 2, 1 },
		{ "\xC3", "a", 1, -1 },   // signed characters: 0xC3 is negative
		{ "a", "\xC3", 1, 1 },
		{ "abc", "abc", 10, 0 },
		{ "ab", "abc", 10, -1 },
		{ "x", "y", 0, 0 },
		{ "x", "y", -5, 0 },
	};
	for ( const Case &c : cases )
		EXPECT_EQ( StringCompareN( c.a, c.b, c.n ), c.result ) << c.a << " " << c.b << " " << c.n;
}

TEST( CStringHelpers, HexConversions )
{
	const uint8_t bytes[] = { 0xAB, 0x01 };
	char lower[8];
	BinaryToHexLower( bytes, 2, lower, sizeof( lower ) );
	EXPECT_STREQ( lower, "ab01" );
	// Four bytes of room hold three digits and the terminator, so the second input byte is written
	// only by half.
	BinaryToHexLower( bytes, 2, lower, 4 );   // cut at outSize - 1
	EXPECT_STREQ( lower, "ab0" );
	BinaryToHexLower( bytes, 0, lower, sizeof( lower ) );
	EXPECT_STREQ( lower, "" );
	// BinaryToHexUpper takes no buffer size, so the caller has to provide two characters per byte
	// plus the terminator, here 5.
	char upper[5];
	EXPECT_TRUE( BinaryToHexUpper( upper, bytes, 2 ) );
	EXPECT_STREQ( upper, "AB01" );

	struct Case
	{
		const char *hex;
		uint32_t count;
		bool ok;
		std::vector<uint8_t> bytes;   // the first bytes expected in out
	};
	// The strict conversion wants exactly two digits per byte: for a count of 2, three or five
	// digits fail. A null text passes only as an empty one, with a count of 0.
	const Case cases[] = {
		{ "ab01", 2, true, { 0xAB, 0x01 } },
		{ "AbCd", 2, true, { 0xAB, 0xCD } },
		{ "ab0", 2, false, {} },
		{ "ab012", 2, false, {} },
		{ "", 0, true, {} },
		{ nullptr, 0, true, {} },
		{ nullptr, 1, false, {} },
		{ "abzz", 2, false, { 0xAB } },   // bytes before the bad pair are written
	};
	for ( const Case &c : cases )
	{
		uint8_t out[4] = { 0, 0, 0, 0 };
		EXPECT_EQ( HexStringToBytes( c.hex, out, c.count ), c.ok ) << ( c.hex ? c.hex : "(null)" );
		for ( size_t i = 0; i < c.bytes.size(); ++i )
			EXPECT_EQ( out[i], c.bytes[i] ) << ( c.hex ? c.hex : "(null)" );
	}

	// Filled with 9 so that the zeros expected afterwards show that the unused tail was cleared.
	uint8_t lenient[4] = { 9, 9, 9, 9 };
	// Two full pairs are converted, and the single 7 at the end is dropped instead of becoming a
	// byte.
	HexStringToBytesLenient( "0aFF7", 100, lenient, 4 );
	EXPECT_EQ( std::vector<uint8_t>( lenient, lenient + 4 ), ( std::vector<uint8_t>{ 0x0A, 0xFF, 0, 0 } ) );
	// The second argument limits the characters read, so 4 of them give two bytes; in the next
	// call the output size of 2 is the limit instead.
	HexStringToBytesLenient( "112233445566", 4, lenient, 4 );
	EXPECT_EQ( std::vector<uint8_t>( lenient, lenient + 4 ), ( std::vector<uint8_t>{ 0x11, 0x22, 0, 0 } ) );
	HexStringToBytesLenient( "112233445566", 100, lenient, 2 );
	EXPECT_EQ( std::vector<uint8_t>( lenient, lenient + 2 ), ( std::vector<uint8_t>{ 0x11, 0x22 } ) );
	// A character that is not a hex digit counts as 0 here, so "g1" becomes 0x01 where the strict
	// version would fail.
	HexStringToBytesLenient( "g1", 100, lenient, 1 );
	EXPECT_EQ( lenient[0], 0x01 );
	HexStringToBytesLenient( nullptr, 100, lenient, 2 );
	EXPECT_EQ( lenient[0], 0 );

	const struct
	{
		char c;
		int value;
	} digits[] = { { '0', 0 }, { '9', 9 }, { 'a', 10 }, { 'F', 15 }, { 'g', -1 }, { ' ', -1 }, { '\0', -1 } };
	for ( const auto &d : digits )
		EXPECT_EQ( HexDigitValue( d.c ), d.value ) << d.c;
}

TEST( CStringHelpers, SearchAndInPlaceEdits )
{
	const char *text = "a/b/c";
	EXPECT_EQ( FindLastChar( text, '/' ), text + 3 );
	EXPECT_EQ( FindLastChar( text, 'a' ), text );
	// The terminator counts as part of the text for FindLastChar, so searching for 0 finds the end
	// at index 5. FindCharN below stops in front of it and returns null.
	EXPECT_EQ( FindLastChar( text, 0 ), text + 5 );
	EXPECT_EQ( FindLastChar( text, 'x' ), nullptr );
	EXPECT_EQ( FindLastChar( nullptr, 'a' ), nullptr );

	EXPECT_EQ( FindCharN( text, 'b', 3 ), text + 2 );
	// A limit of 2 covers indexes 0 and 1 only, and 'b' stands at 2.
	EXPECT_EQ( FindCharN( text, 'b', 2 ), nullptr );
	EXPECT_EQ( FindCharN( text, 'c', 100 ), text + 4 );
	EXPECT_EQ( FindCharN( text, 0, 100 ), nullptr );
	EXPECT_EQ( FindCharN( text, 'a', 0 ), nullptr );
	EXPECT_EQ( FindCharN( nullptr, 'a', 5 ), nullptr );

	EXPECT_EQ( BoundedStrLen( "abc", 10 ), 3 );
	EXPECT_EQ( BoundedStrLen( "abc", 2 ), 2 );
	EXPECT_EQ( BoundedStrLen( nullptr, 2 ), 0 );
	EXPECT_EQ( BoundedStrLen( "abc", -1 ), 0 );

	EXPECT_EQ( WideStringCompare( U"abc", U"abc" ), 0 );
	EXPECT_EQ( WideStringCompare( U"ab", U"abc" ), -1 );
	EXPECT_EQ( WideStringCompare( U"b", U"abc" ), 1 );
	const char32_t high[] = { 0x80000000u, 0 };   // negative as a signed 32-bit value
	EXPECT_EQ( WideStringCompare( high, U"a" ), -1 );
	EXPECT_EQ( WideStringCompare( L"x", L"y" ), -1 );

	// The edits write into their argument, so these are arrays, not pointers to literals. Only the
	// pair \r\n shrinks to \n; the lone \r before 'c' stays.
	char crlf[] = "a\r\nb\rc\r\n\r\n";
	ConvertCRLFToLF( crlf );
	EXPECT_STREQ( crlf, "a\nb\rc\n\n" );
	char chars[] = "a.b.c";
	ReplaceCharInPlace( chars, '.', '_' );
	EXPECT_STREQ( chars, "a_b_c" );
}
