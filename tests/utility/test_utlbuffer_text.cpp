// Text parsing of the byte buffer: comments, peeked lengths, lines, delimited
// strings and character conversions, the formatted reader, searching and
// line-end conversion.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "plin1/utlbuffer.h"

namespace
{
// A read-only text buffer over a string literal's bytes (without its terminator).
struct TextBuf
{
	// A plain literal passed here ends at its first zero byte. Text that holds zero bytes must
	// arrive as a std::string built with an explicit length.
	explicit TextBuf( const std::string &text, int nExtraFlags = 0 )
		: m_Text( text ), m_Buf( m_Text.data(), int( m_Text.size() ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER | nExtraFlags )
	{
	}
	// Must stay declared before m_Buf. Members are initialised in declaration order, and m_Buf is
	// built on the bytes that m_Text.data() points to.
	std::string m_Text;
	CUtlBuffer m_Buf;
};

// Copies from the base up to the highest put position, so the result does not depend on how much
// was already read.
std::string Data( CUtlBuffer &buf )
{
	return std::string( static_cast<const char *>( buf.Base() ), size_t( buf.TellMaxPut() ) );
}

// Peeks at the unread bytes, so a test can call it between reads without moving the get position.
// A null answer from PeekGet becomes an empty string.
std::string Rest( CUtlBuffer &buf )
{
	int n = buf.TellMaxPut() - buf.TellGet();
	const char *p = static_cast<const char *>( buf.PeekGet( n, 0 ) );
	return p ? std::string( p, size_t( n ) ) : std::string();
}
} // namespace

//-----------------------------------------------------------------------------
// White space and comments
//-----------------------------------------------------------------------------

TEST( UtlBufferTextSkip, WhiteSpaceIsTheSixControlBytesAndBlank )
{
	// Blank, tab, line feed, vertical tab, form feed and carriage return make six bytes in front
	// of the x.
	TextBuf t( " \t\n\v\f\rx " );
	EXPECT_EQ( t.m_Buf.PeekWhiteSpace( 0 ), 6 );
	// The argument is an offset from the get position. Offset 6 lands on the x, so the run has
	// length 0.
	EXPECT_EQ( t.m_Buf.PeekWhiteSpace( 6 ), 0 );
	t.m_Buf.SkipWhiteSpace();
	EXPECT_EQ( t.m_Buf.TellGet(), 6 );

	// Binary mode skips nothing.
	CUtlBuffer bin( "  x", 3, CUtlBuffer::READ_ONLY );
	bin.SkipWhiteSpace();
	EXPECT_EQ( bin.TellGet(), 0 );
	EXPECT_EQ( bin.PeekWhiteSpace( 0 ), 0 );
}

TEST( UtlBufferTextSkip, LineComments )
{
	struct Case_t
	{
		const char *text;
		bool expect;
		const char *rest;
		bool expectValid;
	};
	// A skipped comment takes its line feed with it, so the rest starts on the next line. Text
	// that does not start with two adjacent slashes stays unread.
	const Case_t cases[] = {
		{ "//a\\\nb\nc", true, "c", true },   // a backslash continues the comment
		{ "// x\r\ny", true, "y", true },
		{ "//to the end", true, "", false },  // running out of data sets the error
		{ "/ /x", false, "/ /x", true },
		{ "x//", false, "x//", true },
	};
	for ( const Case_t &c : cases )
	{
		TextBuf t( c.text );
		EXPECT_EQ( t.m_Buf.SkipLineComment(), c.expect ) << c.text;
		EXPECT_EQ( t.m_Buf.IsValid(), c.expectValid ) << c.text;
		// The case that runs out of data is checked only for its result and its error state. Its
		// rest entry is not compared.
		if ( c.expectValid )
		{
			EXPECT_EQ( Rest( t.m_Buf ), c.rest ) << c.text;
		}
	}
}

TEST( UtlBufferTextSkip, BlockCommentsCountLines )
{
	// The two line feeds inside the comment give the count of 2. The -1 below shows that the call
	// really stored a value.
	TextBuf t( "/* one\ntwo\n three */x" );
	int nLines = -1;
	EXPECT_TRUE( t.m_Buf.SkipCStyleComment( &nLines ) );
	EXPECT_EQ( nLines, 2 );
	EXPECT_EQ( Rest( t.m_Buf ), "x" );

	TextBuf open( "/* never closed\n" );
	EXPECT_FALSE( open.m_Buf.SkipCStyleComment( &nLines ) );
	TextBuf none( "x/* */" );
	// The line counter is optional. A comment further on in the text does not count: it has to
	// begin at the get position.
	EXPECT_FALSE( none.m_Buf.SkipCStyleComment( nullptr ) );
	EXPECT_EQ( none.m_Buf.TellGet(), 0 );
}

//-----------------------------------------------------------------------------
// Peeked lengths
//-----------------------------------------------------------------------------

TEST( UtlBufferTextPeek, StringLength )
{
	struct Case_t
	{
		const char *text;
		// The byte count is passed separately because strlen would stop at the zero bytes inside
		// some of the texts.
		int len;
		bool text_mode;
		int expect;
	};
	// Expected lengths include room for a terminator, and in text mode leading white space is left
	// out: "   abc  " gives 3 + 1 = 4. When there is nothing to read the answer is 0, not 1. The
	// binary "ab c\0d" gives 4 + 1 = 5.
	const Case_t cases[] = {
		{ "   abc  ", 8, true, 4 },
		{ "abc\tdef", 7, true, 4 },
		{ "abc", 3, true, 4 },      // the end of the data ends the word
		{ "   ", 3, true, 0 },      // no word at all
		{ "", 0, true, 0 },
		{ "ab c\0d", 6, false, 5 }, // binary: up to the zero byte, blanks included
		{ "\0", 1, false, 1 },
	};
	for ( const Case_t &c : cases )
	{
		CUtlBuffer buf( c.text, c.len, CUtlBuffer::READ_ONLY | ( c.text_mode ? CUtlBuffer::TEXT_BUFFER : 0 ) );
		EXPECT_EQ( buf.PeekStringLength(), c.expect ) << c.text;
		EXPECT_EQ( buf.TellGet(), 0 );
	}

	// A word longer than one peek of 128 bytes.
	std::string longWord( 300, 'w' );
	TextBuf t( " " + longWord + " x" );
	// 300 characters and the terminator. The leading blank is not counted, and the word must be
	// measured across several peeks.
	EXPECT_EQ( t.m_Buf.PeekStringLength(), 301 );

	// A failed write: the plain form still peeks, the checked form answers 0.
	char lent[3];
	// Without READ_ONLY the lent bytes start out as free room. "abc" fills all three, so the next
	// character overflows while the text stays readable.
	CUtlBuffer written( lent, 3, CUtlBuffer::TEXT_BUFFER );
	written.Put( "abc", 3 );
	written.PutChar( 'd' );
	ASSERT_EQ( written.GetErrorFlags(), CUtlBuffer::PUT_OVERFLOW );
	// Three stored characters plus the terminator. The overflow belongs to the put side and does
	// not stop the plain peek.
	EXPECT_EQ( written.PeekStringLength(), 4 );
	EXPECT_EQ( written.PeekStringLengthIfValid(), 0 );
	EXPECT_EQ( written.PeekLineLength(), 4 );
	EXPECT_EQ( written.PeekLineLengthIfValid(), 0 );
}

TEST( UtlBufferTextPeek, LineLength )
{
	struct Case_t
	{
		std::string text;
		int expect;
	};
	// The length covers the line end and a terminator: "ab\ncd" gives 2 + 1 + 1 = 4, and the CR LF
	// form one more. A zero byte also ends the line but is not counted beyond the terminator, so
	// "ab\0cd" gives 3.
	const Case_t cases[] = {
		{ "ab\ncd", 4 },
		{ "ab\r\ncd", 5 },   // a CR LF pair is one line end
		{ "ab\rcd", 4 },
		{ "ab", 3 },
		{ std::string( "ab\0cd", 5 ), 3 },
		{ "\n", 2 },
		{ "", 0 },
	};
	for ( const Case_t &c : cases )
	{
		TextBuf t( c.text );
		EXPECT_EQ( t.m_Buf.PeekLineLength(), c.expect ) << c.text;
	}
}

TEST( UtlBufferTextPeek, StringMatch )
{
	TextBuf t( "hello world" );
	EXPECT_TRUE( t.m_Buf.PeekStringMatch( 6, "world", 5 ) );
	EXPECT_FALSE( t.m_Buf.PeekStringMatch( 6, "World", 5 ) );
	// Offset 8 plus 5 bytes would reach 13, but the text has only 11. The answer is a plain
	// mismatch, and the buffer stays valid as checked below.
	EXPECT_FALSE( t.m_Buf.PeekStringMatch( 8, "rldxx", 5 ) );   // past the data
	EXPECT_TRUE( t.m_Buf.IsValid() );
}

//-----------------------------------------------------------------------------
// Lines
//-----------------------------------------------------------------------------

TEST( UtlBufferTextLines, ReadLineKeepsTheLineEnd )
{
	TextBuf t( "one\ntwo\r\nthree" );
	char line[32];
	t.m_Buf.ReadLine( line, sizeof( line ) );
	EXPECT_STREQ( line, "one\n" );
	t.m_Buf.ReadLine( line, sizeof( line ) );
	EXPECT_STREQ( line, "two\r\n" );
	t.m_Buf.ReadLine( line, sizeof( line ) );
	EXPECT_STREQ( line, "three" );
	// A last line without a line end is still a full success. The error bit appears only on the
	// next read, which finds nothing and stores an empty string.
	EXPECT_TRUE( t.m_Buf.IsValid() );
	t.m_Buf.ReadLine( line, sizeof( line ) );
	EXPECT_STREQ( line, "" );
	EXPECT_FALSE( t.m_Buf.IsValid() );
}

TEST( UtlBufferTextLines, LongLinesAreCutAndSkipped )
{
	TextBuf t( "abcdefgh\nnext\n" );
	char line[4];
	// Four bytes hold three characters and the terminator. The other characters and the line feed
	// are consumed as well, so the next read starts on a fresh line.
	t.m_Buf.ReadLine( line, sizeof( line ) );
	EXPECT_STREQ( line, "abc" );
	EXPECT_EQ( Rest( t.m_Buf ), "next\n" );

	// The destination lies in the middle of the guard bytes, so a write on either side of it would
	// show. With size 0 not even a terminator is stored, yet the line is still consumed.
	char guard[8];
	memset( guard, 'G', sizeof( guard ) );
	t.m_Buf.ReadLine( guard + 4, 0 );
	for ( char c : guard )
		EXPECT_EQ( c, 'G' );
	EXPECT_EQ( Rest( t.m_Buf ), "" );
}

TEST( UtlBufferTextLines, LinePointers )
{
	TextBuf t( "ab\r\ncd\nef" );
	const char *p;
	int n;
	// This form returns a pointer and a length that includes the line end. It changes no bytes, so
	// it also works on read-only data.
	ASSERT_TRUE( t.m_Buf.GetLinePtr( &p, &n ) );
	EXPECT_EQ( std::string( p, size_t( n ) ), "ab\r\n" );
	ASSERT_TRUE( t.m_Buf.GetLinePtr( &p, &n ) );
	EXPECT_EQ( std::string( p, size_t( n ) ), "cd\n" );
	ASSERT_TRUE( t.m_Buf.GetLinePtr( &p, &n ) );
	EXPECT_EQ( std::string( p, size_t( n ) ), "ef" );
	EXPECT_FALSE( t.m_Buf.GetLinePtr( &p, &n ) );

	// The terminating form writes into the memory, so it gets writable memory.
	CUtlBuffer w( 0, 0, CUtlBuffer::TEXT_BUFFER );
	w.PutString( "ab\r\ncd\nef" );
	// The form without arguments returns the line without its line end; for CR LF both bytes are
	// gone.
	EXPECT_STREQ( w.GetLinePtr(), "ab" );
	EXPECT_STREQ( w.GetLinePtr(), "cd" );
	EXPECT_STREQ( w.GetLinePtr(), "ef" );
	EXPECT_EQ( w.GetLinePtr(), nullptr );

	// Data that fills lent memory to the brim cannot be terminated in place.
	char lent[2] = { 'x', 'y' };
	CUtlBuffer full( lent, 2, CUtlBuffer::TEXT_BUFFER | CUtlBuffer::READ_ONLY );
	EXPECT_EQ( full.GetLinePtr(), nullptr );
}

//-----------------------------------------------------------------------------
// Delimited strings and character conversions
//-----------------------------------------------------------------------------

TEST( UtlBufferTextQuoted, CStringConversionRoundTrip )
{
	CUtlCharConversion *pConv = GetCStringCharConversion();
	EXPECT_EQ( pConv->GetEscapeChar(), '\\' );
	EXPECT_STREQ( pConv->GetDelimiter(), "\"" );
	EXPECT_EQ( pConv->MaxConversionLength(), 1 );

	TextBuf t( "  \"a\\nb\"rest" );
	// With true the length is that of the converted text: a, line feed and b plus the terminator
	// make 4. With false it is the raw text: two quotes and four bytes between them plus the
	// terminator make 7. The leading blanks count in neither.
	EXPECT_EQ( t.m_Buf.PeekDelimitedStringLength( pConv, true ), 4 );
	EXPECT_EQ( t.m_Buf.PeekDelimitedStringLength( pConv, false ), 7 );
	char dest[16];
	t.m_Buf.ReadQuotedString( pConv, dest, sizeof( dest ) );
	EXPECT_STREQ( dest, "a\nb" );
	EXPECT_EQ( Rest( t.m_Buf ), "rest" );

	CUtlBuffer out( 0, 0, CUtlBuffer::TEXT_BUFFER );
	out.WriteQuotedString( pConv, dest );
	EXPECT_EQ( Data( out ), "\"a\\nb\"" );

	CUtlBuffer all( 0, 0, CUtlBuffer::TEXT_BUFFER );
	// Eleven characters, each written as a backslash pair, come to 22 bytes, and the two quotes
	// make 24. Reading them back must restore the same eleven.
	all.WriteQuotedString( pConv, "\n\t\v\b\r\f\a\\?'\"" );
	EXPECT_EQ( Data( all ), "\"\\n\\t\\v\\b\\r\\f\\a\\\\\\?\\'\\\"\"" );
	char back[32];
	all.ReadQuotedString( pConv, back, sizeof( back ) );
	EXPECT_STREQ( back, "\n\t\v\b\r\f\a\\?'\"" );
}

TEST( UtlBufferTextQuoted, UnknownEscapeStoresAZeroByteAndReadingGoesOn )
{
	// The backslash is consumed and yields a zero byte, then q is read as an ordinary character.
	// The result holds a zero in its middle, so the bytes are compared one by one; a string
	// comparison would stop after the a.
	TextBuf t( "\"a\\qb\"x" );
	char dest[8];
	memset( dest, 'G', sizeof( dest ) );
	t.m_Buf.ReadQuotedString( GetCStringCharConversion(), dest, sizeof( dest ) );
	EXPECT_EQ( dest[0], 'a' );
	EXPECT_EQ( dest[1], 0 );
	EXPECT_EQ( dest[2], 'q' );
	EXPECT_EQ( dest[3], 'b' );
	EXPECT_EQ( dest[4], 0 );
	EXPECT_EQ( Rest( t.m_Buf ), "x" );
}

TEST( UtlBufferTextQuoted, BoundsAndMissingDelimiters )
{
	CUtlCharConversion *pConv = GetCStringCharConversion();
	{
		TextBuf t( "\"abcdef\" x" );
		char dest[4];
		t.m_Buf.ReadQuotedString( pConv, dest, sizeof( dest ) );
		EXPECT_STREQ( dest, "abc" );
		EXPECT_EQ( Rest( t.m_Buf ), " x" );   // the whole string was consumed
	}
	{
		// Without an opening delimiter only the leading white space is consumed. The old content
		// of dest is replaced by an empty string, and the word can still be read.
		TextBuf t( "  word" );
		char dest[8] = "zz";
		t.m_Buf.ReadQuotedString( pConv, dest, sizeof( dest ) );
		EXPECT_STREQ( dest, "" );
		EXPECT_EQ( t.m_Buf.TellGet(), 2 );
	}
	{
		// A missing closing quote keeps the text read so far but sets the error, so callers have
		// to check the buffer to notice it.
		TextBuf t( "\"unterminated" );
		char dest[32];
		t.m_Buf.ReadQuotedString( pConv, dest, sizeof( dest ) );
		EXPECT_STREQ( dest, "unterminated" );
		EXPECT_FALSE( t.m_Buf.IsValid() );
	}
	{
		// Size 0 writes nothing into the guard bytes, but all 5 bytes of the quoted string are
		// consumed.
		TextBuf t( "\"abc\"" );
		char guard[8];
		memset( guard, 'G', sizeof( guard ) );
		t.m_Buf.ReadQuotedString( pConv, guard + 4, 0 );
		for ( char c : guard )
			EXPECT_EQ( c, 'G' );
		EXPECT_EQ( t.m_Buf.TellGet(), 5 );
	}
}

TEST( UtlBufferTextQuoted, ConversionsOfTheirOwnAndIndentation )
{
	// A conversion that escapes only its delimiter, with a two-byte escape text.
	static const CUtlCharConversion::ConversionArray_t s_Array[] = { { '|', "pp" }, { '#', "hh" } };
	CUtlCharConversion conv( '%', "|", 2, s_Array );
	// The length is that of the replacement text alone, without the escape character. A character
	// that needs no conversion gives 0.
	EXPECT_EQ( conv.GetConversionLength( '|' ), 2 );
	EXPECT_EQ( conv.GetConversionLength( 'x' ), 0 );
	EXPECT_EQ( conv.MaxConversionLength(), 2 );
	int nLen = -1;
	// The text passed in starts after the escape character. A failed match returns 0 and also sets
	// the length to 0.
	EXPECT_EQ( conv.MatchEscape( "hh", &nLen ), '#' );
	EXPECT_EQ( nLen, 2 );
	EXPECT_EQ( conv.MatchEscape( "zz", &nLen ), 0 );
	EXPECT_EQ( nLen, 0 );

	CUtlBuffer out( 0, 0, CUtlBuffer::TEXT_BUFFER );
	out.PushTab();
	out.WriteQuotedString( &conv, "a|b\nc" );
	// The literal line feed starts an indented line.
	EXPECT_EQ( Data( out ), "\t|a%ppb\n\tc|" );
	// Moves past the indentation tab to the opening delimiter.
	out.SeekGet( CUtlBuffer::SEEK_HEAD, 1 );
	char back[16];
	out.ReadQuotedString( &conv, back, sizeof( back ) );
	// The tab written after the line feed is now part of the string. With indentation on, a string
	// that holds a literal line feed does not come back unchanged.
	EXPECT_STREQ( back, "a|b\n\tc" );

	// With the C conversion the line feed is replaced and starts no line.
	CUtlBuffer c( 0, 0, CUtlBuffer::TEXT_BUFFER );
	c.PushTab();
	c.WriteQuotedString( GetCStringCharConversion(), "a\nb" );
	EXPECT_EQ( Data( c ), "\t\"a\\nb\"" );

	// Without text mode: a plain string.
	CUtlBuffer bin;
	bin.WriteQuotedString( &conv, "a|b" );
	// The three characters and a zero byte: no delimiters are added and the | is not escaped.
	EXPECT_EQ( bin.TellMaxPut(), 4 );
}

//-----------------------------------------------------------------------------
// Formatted reading
//-----------------------------------------------------------------------------

TEST( UtlBufferTextScan, NumbersAndLiterals )
{
	{
		TextBuf t( "12 3.5" );
		int n = 0;
		float f = 0;
		EXPECT_EQ( t.m_Buf.ScanFormatted( "%d %f", &n, &f ), 2 );
		EXPECT_EQ( n, 12 );
		EXPECT_EQ( f, 3.5f );
	}
	{
		TextBuf t( "x" );
		int n = 7;
		float f = 0;
		EXPECT_EQ( t.m_Buf.ScanFormatted( "%d %f", &n, &f ), 0 );
		EXPECT_EQ( n, 7 );   // nothing consumed, nothing stored
	}
	{
		TextBuf t( "5 6" );
		long long a = 0;
		int b = 0;
		EXPECT_EQ( t.m_Buf.ScanFormatted( "%lld %d", &a, &b ), 2 );
		EXPECT_EQ( a, 5 );
		EXPECT_EQ( b, 6 );
	}
	{
		TextBuf t( "ff,-3,300,65535,2.25,c,0x10,123456789012" );
		unsigned x = 0;
		short h = 0;
		unsigned char hh = 0;
		unsigned short hu = 0;
		double d = 0;
		char c = 0;
		uint64_t big = 0;
		int64_t i64 = 0;
		// Each conversion must match the width of the variable behind its pointer, as the
		// arguments carry no type. 300 read through %hhu keeps its low byte, 44, and %llx takes
		// the 0x prefix, so 0x10 gives 16.
		EXPECT_EQ( t.m_Buf.ScanFormatted( "%x,%hd,%hhu,%hu,%lf,%c,%llx,%I64d", &x, &h, &hh, &hu, &d, &c, &big, &i64 ), 8 );
		EXPECT_EQ( x, 255u );
		EXPECT_EQ( h, -3 );
		EXPECT_EQ( hh, 300 & 0xFF );
		EXPECT_EQ( hu, 65535 );
		EXPECT_EQ( d, 2.25 );
		EXPECT_EQ( c, 'c' );
		EXPECT_EQ( big, 16u );
		EXPECT_EQ( i64, 123456789012ll );
	}
	{
		TextBuf t( "a1 b2" );
		int n1 = 0, n2 = 0;
		EXPECT_EQ( t.m_Buf.ScanFormatted( "a%d c%d", &n1, &n2 ), 1 );   // the literal c does not match
		EXPECT_EQ( n1, 1 );
		EXPECT_EQ( n2, 0 );
	}
	{
		TextBuf t( "9" );
		int n = 0;
		EXPECT_EQ( t.m_Buf.ScanFormatted( "%q", &n ), 0 );   // unknown conversion
		// %ld is turned down like the unknown conversion. 64-bit values are read with %lld or
		// %I64d.
		EXPECT_EQ( t.m_Buf.ScanFormatted( "%ld", &n ), 0 );
	}
	{
		// The data runs out before the format: the count so far, and the error bit.
		TextBuf t( "4" );
		int a = 0, b = 0;
		EXPECT_EQ( t.m_Buf.ScanFormatted( "%d %d", &a, &b ), 1 );
		EXPECT_FALSE( t.m_Buf.IsValid() );
	}
	{
		CUtlBuffer bin( "12", 2, CUtlBuffer::READ_ONLY );
		int n = 0;
		EXPECT_EQ( bin.ScanFormatted( "%d", &n ), 0 );   // text mode only
	}
}

TEST( UtlBufferTextScan, StringsHonourTheDestinationSize )
{
	TextBuf t( "  hello 5 world" );
	char word[8];
	memset( word, 'G', sizeof( word ) );
	int n = 0;
	char rest[64];
	// Each %s takes two arguments, the destination and its size. The size is passed as an int
	// because nothing converts variadic arguments. "hello" is cut to "hel", but the whole word is
	// consumed, so %d finds the 5.
	EXPECT_EQ( t.m_Buf.ScanFormatted( "%s %d %s", word, 4, &n, rest, int( sizeof( rest ) ) ), 3 );
	EXPECT_STREQ( word, "hel" );
	for ( int i = 4; i < 8; ++i )
		EXPECT_EQ( word[i], 'G' ) << i;
	EXPECT_EQ( n, 5 );
	EXPECT_STREQ( rest, "world" );

	std::string longWord( 1000, 'w' );
	TextBuf big( longWord );
	char small[16];
	EXPECT_EQ( big.m_Buf.ScanFormatted( "%s", small, int( sizeof( small ) ) ), 1 );
	EXPECT_EQ( std::string( small ), std::string( 15, 'w' ) );
	// Only 15 characters were stored, but the get position is past the whole word.
	EXPECT_EQ( big.m_Buf.TellGet(), 1000 );
}

//-----------------------------------------------------------------------------
// Searching
//-----------------------------------------------------------------------------

TEST( UtlBufferTextSearch, SkipPastIgnoresCaseAndFindsMatchesAcrossWindows )
{
	TextBuf t( "one Two three" );
	EXPECT_TRUE( t.m_Buf.SkipPast( "two" ) );
	EXPECT_EQ( Rest( t.m_Buf ), " three" );
	EXPECT_FALSE( t.m_Buf.SkipPast( "two" ) );
	EXPECT_EQ( Rest( t.m_Buf ), " three" );   // back where it was

	// Needles placed across every peek boundary of interest.
	for ( int nAt : { 0, 1018, 1020, 1023, 1024, 2040, 3000 } )
	{
		std::string text( 3100, '.' );
		text.replace( size_t( nAt ), 6, "NeEdLe" );
		TextBuf s( text );
		EXPECT_TRUE( s.m_Buf.SkipPast( "needle" ) ) << nAt;
		EXPECT_EQ( s.m_Buf.TellGet(), nAt + 6 ) << nAt;
	}

	// A zero byte in the text ends no search, near the start of a window or far from it.
	for ( size_t nPrefix : { size_t( 0 ), size_t( 2000 ) } )
	{
		std::string text = std::string( nPrefix, '.' ) + std::string( "ab\0cd needle x", 14 );
		TextBuf z( text );
		EXPECT_TRUE( z.m_Buf.SkipPast( "NEEDLE" ) ) << nPrefix;
		// Six bytes, one of them the zero, stand before the needle's own six, which makes 12 after
		// the prefix.
		EXPECT_EQ( z.m_Buf.TellGet(), int( nPrefix ) + 12 ) << nPrefix;
	}
}

TEST( UtlBufferTextSearch, ReadBetween )
{
	{
		TextBuf t( "  < Tag >  the value \t</tag> rest" );
		char dest[32];
		// The delimiters match regardless of case, and white space around the value is dropped.
		// The get position ends up after the closing delimiter.
		EXPECT_TRUE( t.m_Buf.ReadBetween( "< tag >", "</tag>", dest, sizeof( dest ) ) );
		EXPECT_STREQ( dest, "the value" );
		EXPECT_EQ( Rest( t.m_Buf ), " rest" );
	}
	{
		TextBuf t( "<a>x" );
		char dest[8] = "zz";
		EXPECT_FALSE( t.m_Buf.ReadBetween( "<b>", "</b>", dest, sizeof( dest ) ) );
		EXPECT_STREQ( dest, "" );
		EXPECT_EQ( t.m_Buf.TellGet(), 0 );
		// Here the opening delimiter is found but the closing one is not. The get position must go
		// back to the start, not stay after <a>.
		EXPECT_FALSE( t.m_Buf.ReadBetween( "<a>", "</a>", dest, sizeof( dest ) ) );
		EXPECT_EQ( t.m_Buf.TellGet(), 0 );
	}
	{
		TextBuf t( "[abcdefgh]" );
		char dest[4];
		EXPECT_TRUE( t.m_Buf.ReadBetween( "[", "]", dest, sizeof( dest ) ) );
		EXPECT_STREQ( dest, "abc" );
		// The value was cut to three characters, but both brackets and everything between them
		// were consumed.
		EXPECT_EQ( t.m_Buf.TellGet(), 10 );
	}
}

//-----------------------------------------------------------------------------
// Line-end conversion
//-----------------------------------------------------------------------------

TEST( UtlBufferTextLineEnds, ConvertsInBothDirectionsAndMovesPositions )
{
	CUtlBuffer crlf( 0, 0, CUtlBuffer::TEXT_BUFFER | CUtlBuffer::CONTAINS_CRLF );
	crlf.PutString( "a\r\nb\r\n" );
	// Position 3 is just after the first CR LF. In the converted text the same place is 2, since
	// one carriage return before it is gone.
	crlf.SeekGet( CUtlBuffer::SEEK_HEAD, 3 );
	CUtlBuffer lf( 0, 0, CUtlBuffer::TEXT_BUFFER );
	// The destination's earlier content must be replaced, not appended to.
	lf.PutString( "stale" );
	ASSERT_TRUE( crlf.ConvertLineEnds( lf ) );
	EXPECT_EQ( Data( lf ), "a\nb\n" );
	EXPECT_EQ( lf.TellGet(), 2 );
	EXPECT_EQ( lf.TellPut(), 4 );

	CUtlBuffer back( 0, 0, CUtlBuffer::TEXT_BUFFER | CUtlBuffer::CONTAINS_CRLF );
	ASSERT_TRUE( lf.ConvertLineEnds( back ) );
	EXPECT_EQ( Data( back ), "a\r\nb\r\n" );
	// The way back adds one carriage return before the get position, 2 to 3, and two before the
	// put position, 4 to 6.
	EXPECT_EQ( back.TellGet(), 3 );
	EXPECT_EQ( back.TellPut(), 6 );

	// A lone carriage return is no line end.
	CUtlBuffer lone( 0, 0, CUtlBuffer::TEXT_BUFFER | CUtlBuffer::CONTAINS_CRLF );
	lone.PutString( "a\rb" );
	CUtlBuffer lone2( 0, 0, CUtlBuffer::TEXT_BUFFER );
	ASSERT_TRUE( lone.ConvertLineEnds( lone2 ) );
	EXPECT_EQ( Data( lone2 ), "a\rb" );
}

// A seek past the end leaves the get position as far out as 2 GB; converting
// the line ends after it must not overflow while moving that position.
TEST( UtlBufferTextLineEnds, GetPositionLeftPastTheEndByAFailedSeek )
{
	CUtlBuffer lf( 0, 0, CUtlBuffer::TEXT_BUFFER );
	lf.PutString( "a\nb\n" );
	lf.SeekGet( CUtlBuffer::SEEK_HEAD, INT_MAX );
	ASSERT_TRUE( lf.GetErrorFlags() & CUtlBuffer::GET_OVERFLOW );
	CUtlBuffer crlf( 0, 0, CUtlBuffer::TEXT_BUFFER | CUtlBuffer::CONTAINS_CRLF );
	ASSERT_TRUE( lf.ConvertLineEnds( crlf ) );
	EXPECT_EQ( Data( crlf ), "a\r\nb\r\n" );
	// The two added carriage returns would push the position beyond the int range, so it stays at
	// INT_MAX instead of wrapping to a negative value.
	EXPECT_EQ( crlf.TellGet(), INT_MAX );
	EXPECT_EQ( crlf.TellPut(), 6 );
}

TEST( UtlBufferTextLineEnds, RefusesBuffersOfTheSameKindOrBinaryAndReportsACutCopy )
{
	CUtlBuffer a( 0, 0, CUtlBuffer::TEXT_BUFFER ), b( 0, 0, CUtlBuffer::TEXT_BUFFER ), bin;
	a.PutString( "x\n" );
	// Exactly one of the two buffers must have CONTAINS_CRLF, and both must be in text mode.
	// Converting a buffer into itself fails as well.
	EXPECT_FALSE( a.ConvertLineEnds( b ) );
	EXPECT_FALSE( a.ConvertLineEnds( bin ) );
	EXPECT_FALSE( bin.ConvertLineEnds( a ) );
	CUtlBuffer c( 0, 0, CUtlBuffer::TEXT_BUFFER | CUtlBuffer::CONTAINS_CRLF );
	EXPECT_FALSE( c.ConvertLineEnds( c ) );

	// A destination too small for the converted text: a cut copy is no success.
	char lent[5];
	CUtlBuffer small( lent, sizeof( lent ), CUtlBuffer::TEXT_BUFFER | CUtlBuffer::CONTAINS_CRLF );
	// Appended to the first line this makes "x\ny\n", which needs 6 bytes with carriage returns,
	// one more than the 5 lent ones.
	a.PutString( "y\n" );
	EXPECT_FALSE( a.ConvertLineEnds( small ) );
	EXPECT_TRUE( small.GetErrorFlags() & CUtlBuffer::PUT_OVERFLOW );
}
