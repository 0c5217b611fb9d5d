// The JSON push parser (accepted language, error codes, escapes, numbers,
// depth, comments, memory, locale) and key-value trees loaded from JSON,
// including damaged documents.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plin1/jsonparser.h"
#include "plin1/keyvalues.h"
#include "plin0/kstring.h"
#include "tests/common/keyvalues_describe.h"
#include "plin0/memalloc.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

using kvtest::Describe;

namespace
{
// Writes every event as a short token: [ ] { } K(key) I(int) F(float) S(text) N T X.
int Record( void *pContext, int nEvent, const JsonParserValue_t *pValue )
{
	std::string &log = *static_cast<std::string *>( pContext );
	char sz[64];
	switch ( nEvent )
	{
	case JSON_EVENT_ARRAY_BEGIN: log += "["; break;
	case JSON_EVENT_ARRAY_END: log += "]"; break;
	case JSON_EVENT_OBJECT_BEGIN: log += "{"; break;
	case JSON_EVENT_OBJECT_END: log += "}"; break;
	case JSON_EVENT_INTEGER:
		// The cast fits the value to the %lld format, whatever type the platform uses for 64-bit
		// integers.
		snprintf( sz, sizeof( sz ), "I(%lld)", (long long)pValue->m_nInteger );
		log += sz;
		break;
	case JSON_EVENT_FLOAT:
		// Seventeen significant digits tell any two different doubles apart, so a result wrong in
		// its last bit changes the log.
		snprintf( sz, sizeof( sz ), "F(%.17g)", pValue->m_flFloat );
		log += sz;
		break;
	case JSON_EVENT_NULL: log += "N"; break;
	case JSON_EVENT_TRUE: log += "T"; break;
	case JSON_EVENT_FALSE: log += "X"; break;
	case JSON_EVENT_STRING:
	case JSON_EVENT_KEY:
		log += nEvent == JSON_EVENT_KEY ? "K(" : "S(";
		// The text is appended by its length, so a NUL inside it would not cut the log short.
		log.append( pValue->m_Text.m_pszText, size_t( pValue->m_Text.m_nLength ) );
		log += ")";
		// Besides the length, the parser has to provide a terminator right behind the text.
		EXPECT_EQ( pValue->m_Text.m_pszText[pValue->m_Text.m_nLength], 0 );
		break;
	default: log += "?"; break;
	}
	// A nonzero answer lets the parse go on; zero would stop it, as CallbackCanStopTheParse shows.
	return 1;
}

// Floats handed over as text.
int RecordFloatText( void *pContext, int nEvent, const JsonParserValue_t *pValue )
{
	// Only floats differ in this mode; the other events are logged by Record, so the two logs can
	// be compared in the same notation.
	if ( nEvent != JSON_EVENT_FLOAT )
		return Record( pContext, nEvent, pValue );
	std::string &log = *static_cast<std::string *>( pContext );
	// With manual floats the value arrives in the text member, not as a converted double. The
	// quotes tell it apart from the F(...) of Record.
	log += "F'" + std::string( pValue->m_Text.m_pszText, size_t( pValue->m_Text.m_nLength ) ) + "'";
	return 1;
}

// What one run of ParseText gives: the verdict, the parser's last error and the event log.
struct ParseResult
{
	bool m_bAccepted;   // every character taken and the document complete
	int m_nError;
	std::string m_Events;
};

// Runs one parser over the whole text with Record or RecordFloatText as its callback. The defaults
// are those of JsonParserConfig_Init for the depth, with comments and manual floats off.
ParseResult ParseText( const std::string &text, int nDepth = 127, bool bComments = false, bool bManualFloats = false )
{
	ParseResult r;
	JsonParserConfig_t config;
	JsonParserConfig_Init( &config );
	config.m_pCallback = bManualFloats ? RecordFloatText : Record;
	// The parser writes into the result while it runs, so the result must stay in place until the
	// parser is destroyed.
	config.m_pCallbackContext = &r.m_Events;
	config.m_nDepth = nDepth;
	config.m_bAllowComments = bComments;
	config.m_bHandleFloatsManually = bManualFloats;
	CJsonPushParser *p = CJsonPushParser::Create( &config );
	EXPECT_NE( p, nullptr );
	// Done is asked only after a successful Parse, so after a failed one the error read below is
	// the one Parse left. An unclosed text such as "[1" is found out only by Done.
	r.m_bAccepted = p->Parse( text.data(), int( text.size() ) ) && p->Done();
	r.m_nError = p->GetLastError();
	CJsonPushParser::Destroy( p );
	return r;
}

// Wraps the inner text in that many arrays: Nested( 2 ) gives [[1]].
std::string Nested( int nLevels, const char *pszInner = "1" )
{
	return std::string( size_t( nLevels ), '[' ) + pszInner + std::string( size_t( nLevels ), ']' );
}

// Goes the whole way from text to tree. The result is null when the text is refused, and otherwise
// belongs to the caller.
KeyValues *Load( const std::string &text )
{
	CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER );
	// Put with an explicit length also brings bytes after a NUL into the buffer, which the damaged
	// documents can contain.
	buf.Put( text.data(), int( text.size() ) );
	return KeyValues::LoadFromJSON( buf );
}

// Turns a load into text and frees the tree, so one comparison covers success and failure;
// "(null)" stands for a refused text.
std::string LoadDescribed( const std::string &text )
{
	KeyValues *p = Load( text );
	if ( !p )
		return "(null)";
	std::string s = Describe( p );
	p->DeleteThis();
	return s;
}
} // namespace

//-----------------------------------------------------------------------------
// Accepted language and error codes
//-----------------------------------------------------------------------------

struct GrammarCase
{
	const char *m_pszText;
	bool m_bComments;
	bool m_bAccepted;
	// Checked only for refused documents.
	int m_nError;
};

// Each text is parsed in one piece at the default depth, with comments as the row says. An empty
// text counts as accepted here, although no event is reported for it and LoadFromJSON gives null
// for it.
TEST( JsonParserGrammar, TableOfDocuments )
{
	const GrammarCase cases[] = {
		{ "{}", false, true, 0 },
		{ "[]", false, true, 0 },
		{ " \t\r\n[ 1 , 2 ]\n ", false, true, 0 },
		{ "{\"a\": 1, \"b\": [true, null, 2.5], \"c\": {\"d\": \"x\"}}", false, true, 0 },
		// Numbers.
		{ "[1.]", false, true, 0 },
		{ "[1.e5]", false, true, 0 },
		{ "[-0, 0.5, -1.25E-3, 7e+2]", false, true, 0 },
		{ "[0e5]", false, false, JSON_ERROR_BAD_NUMBER },
		{ "[01]", false, false, JSON_ERROR_BAD_NUMBER },
		{ "[-]", false, false, JSON_ERROR_BAD_NUMBER },
		{ "[-a]", false, false, JSON_ERROR_BAD_NUMBER },
		{ "[1e]", false, false, JSON_ERROR_BAD_NUMBER },
		{ "[1e+]", false, false, JSON_ERROR_BAD_NUMBER },
		{ "[12x]", false, false, JSON_ERROR_BAD_NUMBER },
		{ "[1.x]", false, false, JSON_ERROR_BAD_CHAR },
		{ "[1..2]", false, false, JSON_ERROR_BAD_CHAR },
		{ "[+1]", false, false, JSON_ERROR_BAD_STRUCTURE },
		{ "[1,+1]", false, false, JSON_ERROR_BAD_CHAR },
		// The document is one object or array, and nothing follows it.
		{ "5", false, false, JSON_ERROR_BAD_CHAR },
		{ "\"a\"", false, false, JSON_ERROR_BAD_CHAR },
		{ "true", false, false, JSON_ERROR_BAD_CHAR },
		{ "]", false, false, JSON_ERROR_BAD_STRUCTURE },
		{ "}", false, false, JSON_ERROR_BAD_STRUCTURE },
		{ "[] x", false, false, JSON_ERROR_BAD_CHAR },
		{ "[][]", false, false, JSON_ERROR_BAD_CHAR },
		{ "[] ,", false, false, JSON_ERROR_NONE },
		{ "[]]", false, false, JSON_ERROR_BAD_STRUCTURE },
		// Structure.
		{ "[1,]", false, false, JSON_ERROR_BAD_CHAR },
		{ "[,1]", false, false, JSON_ERROR_BAD_STRUCTURE },
		{ "{\"a\":1,}", false, false, JSON_ERROR_KEY_EXPECTED },
		{ "{,}", false, false, JSON_ERROR_KEY_EXPECTED },
		{ "{1:2}", false, false, JSON_ERROR_KEY_EXPECTED },
		{ "{\"a\" 1}", false, false, JSON_ERROR_COLON_EXPECTED },
		{ "{\"a\":}", false, false, JSON_ERROR_BAD_CHAR },
		{ "[1}", false, false, JSON_ERROR_BAD_STRUCTURE },
		{ "{\"a\":1]", false, false, JSON_ERROR_BAD_STRUCTURE },
		{ "[1", false, false, JSON_ERROR_BAD_STRUCTURE },
		{ "{\"a\":[", false, false, JSON_ERROR_BAD_STRUCTURE },
		{ "", false, true, 0 },
		// Literals.
		{ "[true,false,null]", false, true, 0 },
		{ "[tru]", false, false, JSON_ERROR_BAD_LITERAL },
		{ "[nul1]", false, false, JSON_ERROR_BAD_LITERAL },
		{ "[True]", false, false, JSON_ERROR_BAD_STRUCTURE },
		{ "[truex]", false, false, JSON_ERROR_BAD_CHAR },
		// Strings.
		{ "[\"a\tb\"]", false, false, JSON_ERROR_BAD_CHAR },
		{ "[\"a\nb\"]", false, false, JSON_ERROR_BAD_CHAR },
		{ "[\"\x01\"]", false, false, JSON_ERROR_BAD_CHAR },
		{ "[\"\\x\"]", false, false, JSON_ERROR_BAD_ESCAPE },
		{ "[\"\\u12G4\"]", false, false, JSON_ERROR_BAD_UNICODE },
		{ "[\"\\udc00\"]", false, false, JSON_ERROR_BAD_UNICODE },
		{ "[\"\\ud83dx\"]", false, false, JSON_ERROR_BAD_UNICODE },
		{ "[\"\\ud83d\\n\"]", false, false, JSON_ERROR_BAD_UNICODE },
		{ "[\"\\ud83d\\u0041\"]", false, false, JSON_ERROR_BAD_UNICODE },
		{ "[\"\\ud83d\\ud83d\"]", false, false, JSON_ERROR_BAD_UNICODE },
		{ "[\"caf\xc3\xa9 \x7f\"]", false, true, 0 },
		{ "[\"open", false, false, JSON_ERROR_BAD_STRUCTURE },
		// Control characters are refused everywhere, also between tokens.
		{ "[\x01]", false, false, JSON_ERROR_BAD_STRUCTURE },
		{ "[1,\x0b2]", false, false, JSON_ERROR_BAD_CHAR },
		// Comments.
		{ "[1/**/]", false, false, JSON_ERROR_NONE },
		{ "[1/* c */,2]", true, true, 0 },
		{ "/* lead */ [1] /* trail */", true, true, 0 },
		{ "{/*a*/\"k\"/*b*/:/*c*/1/*d*/}", true, true, 0 },
		{ "[0/**/, 1.5/**/, true/**/]", true, true, 0 },
		{ "[/* ** / */]", true, true, 0 },
		{ "[1./* c */]", true, false, JSON_ERROR_BAD_CHAR },
		{ "[1e5/**/]", true, false, JSON_ERROR_BAD_NUMBER },
		{ "[-/**/1]", true, false, JSON_ERROR_BAD_NUMBER },
		{ "[/ ]", true, false, JSON_ERROR_BAD_CHAR },
		{ "[1] /* open", true, false, JSON_ERROR_BAD_STRUCTURE },
		{ "[1] /*/", true, false, JSON_ERROR_BAD_STRUCTURE },
		{ " /* only a comment */ ", true, true, 0 },
		{ "[\"/* in a string */\"]", false, true, 0 },
	};
	for ( const GrammarCase &c : cases )
	{
		ParseResult r = ParseText( c.m_pszText, 127, c.m_bComments );
		EXPECT_EQ( r.m_bAccepted, c.m_bAccepted ) << c.m_pszText;
		if ( !c.m_bAccepted )
		{
			// A refusal need not carry an error code: "[] ," and a comment with comments switched
			// off both end with JSON_ERROR_NONE, so callers must look at the return value first.
			EXPECT_EQ( r.m_nError, c.m_nError ) << c.m_pszText;
		}
	}
}

TEST( JsonParserGrammar, EventsOfADocument )
{
	ParseResult r = ParseText( "{\"a\": 1, \"b\": [true, null, 2.5, false], \"c\": {\"d\": \"x\"}, \"e\": {}, \"f\": []}" );
	ASSERT_TRUE( r.m_bAccepted );
	EXPECT_EQ( r.m_Events, "{K(a)I(1)K(b)[TNF(2.5)X]K(c){K(d)S(x)}K(e){}K(f)[]}" );
}

TEST( JsonParserGrammar, NothingIsTakenAfterAnError )
{
	JsonParserConfig_t config;
	JsonParserConfig_Init( &config );
	CJsonPushParser *p = CJsonPushParser::Create( &config );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( p->PushChar( '[' ), 1 );
	// Characters are passed as int, and -1 stands for none of them. It is refused like a bad
	// character.
	EXPECT_EQ( p->PushChar( -1 ), 0 );
	EXPECT_EQ( p->GetLastError(), JSON_ERROR_BAD_CHAR );
	// This bracket would complete the array; it is turned away only because of the earlier error,
	// which also remains the last error after Done.
	EXPECT_EQ( p->PushChar( ']' ), 0 );
	EXPECT_EQ( p->Done(), 0 );
	EXPECT_EQ( p->GetLastError(), JSON_ERROR_BAD_CHAR );
	CJsonPushParser::Destroy( p );
}

TEST( JsonParserGrammar, NulEndsTheInput )
{
	JsonParserConfig_t config;
	JsonParserConfig_Init( &config );
	for ( int nCase = 0; nCase < 3; ++nCase )
	{
		CJsonPushParser *p = CJsonPushParser::Create( &config );
		ASSERT_NE( p, nullptr );
		switch ( nCase )
		{
		case 0:
			// The terminator as the last character given.
			EXPECT_EQ( p->Parse( "[1]", 4 ), 1 );
			// The length of 4 includes the literal's own terminator, and the document is still
			// complete.
			EXPECT_EQ( p->Done(), 1 );
			break;
		case 1:
			// Up to the terminator.
			EXPECT_EQ( p->Parse( "[1]", -1 ), 1 );
			EXPECT_EQ( p->Done(), 1 );
			break;
		// Here the NUL comes while the array is open, unlike in the first case, where the document
		// was already closed.
		default:
			// A NUL inside the given length.
			EXPECT_EQ( p->Parse( "[1\0]", 4 ), 0 );
			break;
		}
		CJsonPushParser::Destroy( p );
	}
}

TEST( JsonParserGrammar, CallbackCanStopTheParse )
{
	JsonParserConfig_t config;
	JsonParserConfig_Init( &config );
	int nCalls = 0;
	config.m_pCallbackContext = &nCalls;
	// A lambda without captures converts to a plain function pointer, so the counter has to travel
	// through the context pointer.
	config.m_pCallback = []( void *pContext, int nEvent, const JsonParserValue_t * ) {
		++*static_cast<int *>( pContext );
		return nEvent == JSON_EVENT_INTEGER ? 0 : 1;
	};
	CJsonPushParser *p = CJsonPushParser::Create( &config );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( p->Parse( "[\"a\", 2, 3]", -1 ), 0 );
	// A stop by the callback sets no error code; only the zero from Parse tells of it.
	EXPECT_EQ( p->GetLastError(), JSON_ERROR_NONE );
	// The three calls are the array's begin, the string and the integer 2, whose answer of 0 ends
	// the parse before the 3 is reported.
	EXPECT_EQ( nCalls, 3 );
	CJsonPushParser::Destroy( p );
}

TEST( JsonParserGrammar, WhiteSpaceText )
{
	EXPECT_EQ( CJsonPushParser::IsWhiteSpaceText( "" ), 1 );
	EXPECT_EQ( CJsonPushParser::IsWhiteSpaceText( " \t\r\n" ), 1 );
	EXPECT_EQ( CJsonPushParser::IsWhiteSpaceText( " x " ), 0 );
	// JSON knows only space, tab, carriage return and line feed as white space, so the vertical
	// tab that isspace accepts does not count.
	EXPECT_EQ( CJsonPushParser::IsWhiteSpaceText( "\v" ), 0 );
	EXPECT_EQ( CJsonPushParser::IsWhiteSpaceText( nullptr ), 0 );
}

//-----------------------------------------------------------------------------
// Strings and escapes
//-----------------------------------------------------------------------------

TEST( JsonParserStrings, EscapesAndUnicode )
{
	// The escapes sit at the borders of the UTF-8 lengths: 07ff is the last code of two bytes and
	// 0800 the first of three. A surrogate pair is joined before it is encoded: d83d and de00 give
	// 10000 + (3d << 10) + 200 = 1f600 in hex, written as f0 9f 98 80.
	const struct
	{
		const char *m_pszJson;
		const char *m_pszText;
	} cases[] = {
		{ "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", "\"\\/\b\f\n\r\t" },
		{ "[\"\\u0041\\u00e9\\u00E9\"]", "A\xc3\xa9\xc3\xa9" },
		{ "[\"\\u07ff\\u0800\\u20ac\\uffff\"]", "\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf" },
		{ "[\"\\ud83d\\ude00\"]", "\xf0\x9f\x98\x80" },
		{ "[\"\\uDBFF\\uDFFF!\"]", "\xf4\x8f\xbf\xbf!" },
		{ "[\"plain \\u0041 text\"]", "plain A text" },
	};
	for ( const auto &c : cases )
	{
		ParseResult r = ParseText( c.m_pszJson );
		ASSERT_TRUE( r.m_bAccepted ) << c.m_pszJson;
		EXPECT_EQ( r.m_Events, std::string( "[S(" ) + c.m_pszText + ")]" ) << c.m_pszJson;
	}
}

TEST( JsonParserStrings, LongTokensOutgrowTheBuiltInBuffer )
{
	std::string text( 20000, 'a' );
	// In a run of equal letters a piece copied to the wrong place would go unnoticed; the single b
	// gives it away.
	text[5000] = 'b';
	std::string key( 5000, 'k' );
	// The escape after the long run makes the parser add decoded bytes to a token that has already
	// grown.
	ParseResult r = ParseText( "{\"" + key + "\": \"" + text + "\\u00e9\"}" );
	ASSERT_TRUE( r.m_bAccepted );
	EXPECT_EQ( r.m_Events, "{K(" + key + ")S(" + text + "\xc3\xa9)}" );
}

TEST( JsonParserStrings, KeysAndStringsOfEveryShortLength )
{
	// Short runs are copied in pieces of their own size: every length up to past
	// sixteen, with an escape after the run and without, as key and as value.
	for ( size_t n = 0; n <= 40; ++n )
	{
		std::string run;
		// Steps of 7 through the alphabet give a, h, o, v, c and so on, with no repeat within 26
		// letters, so a shifted or doubled piece changes the text.
		for ( size_t i = 0; i < n; ++i )
			run += char( 'a' + ( i * 7 ) % 26 );
		// The run appears as a plain key, a plain value, a key ending in an escape and a value
		// with an escape in its middle. With n = 0 the tokens are empty or only the escape.
		ParseResult r = ParseText( "{\"" + run + "\": \"" + run + "\", \"" + run + "\\n\": [\"" + run + "\\t" + run + "\"]}" );
		ASSERT_TRUE( r.m_bAccepted ) << n;
		EXPECT_EQ( r.m_Events, "{K(" + run + ")S(" + run + ")K(" + run + "\n)[S(" + run + "\t" + run + ")]}" ) << n;
	}
}

TEST( JsonParserStrings, CharactersPushedOneByOneMatchAWholeParse )
{
	std::string doc = "{\"a\\u00e9\": [1, -2.5e1, \"x\\ty\", true], \"b\": null}";
	std::string events;
	JsonParserConfig_t config;
	JsonParserConfig_Init( &config );
	config.m_pCallback = Record;
	config.m_pCallbackContext = &events;
	CJsonPushParser *p = CJsonPushParser::Create( &config );
	ASSERT_NE( p, nullptr );
	// The cast keeps bytes above 127 positive where char is signed; passed on as negative ints
	// they would not be characters to the parser.
	for ( char c : doc )
		ASSERT_EQ( p->PushChar( (unsigned char)c ), 1 );
	EXPECT_EQ( p->Done(), 1 );
	CJsonPushParser::Destroy( p );
	EXPECT_EQ( events, ParseText( doc ).m_Events );
	// The literal log is compared as well, because two parses wrong in the same way would still
	// agree with each other.
	EXPECT_EQ( events, "{K(a\xc3\xa9)[I(1)F(-25)S(x\ty)T]K(b)N}" );
}

TEST( JsonParserStrings, TextSplitAnywhereMatchesAWholeParse )
{
	// Parse takes runs of characters at once; a run cut by the end of one piece
	// of text must go on in the next exactly as the characters one by one would.
	const std::string doc = "{ \"key\\u00e9\" : [ 0, -12, 345.678, 1.5e-3, 2E+2, 1., 18446744073709551615, true, false,"
		" null, \"a \\\"quoted\\\" \\\\ text\" ] /* note */ , \"b\":{\"c\":-0.25/* x */,\"d\":[[],{}]}, \"e\": tru }";
	// The text fails in both rounds, so errors are compared along with events: without comments it
	// stops at the slash of the note, with them at the cut-off literal tru near the end.
	for ( bool bComments : { false, true } )
	{
		// Feeds the pieces to one parser and returns the event log with the final state added, so
		// that a single string comparison covers both.
		auto parse = [bComments]( const std::vector<std::string> &pieces, bool bOneByOne ) {
			std::string events;
			JsonParserConfig_t config;
			JsonParserConfig_Init( &config );
			config.m_pCallback = Record;
			config.m_pCallbackContext = &events;
			config.m_bAllowComments = bComments;
			CJsonPushParser *p = CJsonPushParser::Create( &config );
			EXPECT_NE( p, nullptr );
			int nOk = 1;
			for ( const std::string &piece : pieces )
			{
				// After the first refusal nothing more is passed in, in either mode, so the state
				// logged below is the one at the point of failure.
				if ( bOneByOne )
				{
					for ( size_t i = 0; i < piece.size() && nOk; ++i )
						nOk = p->PushChar( (unsigned char)piece[i] );
				}
				else if ( nOk )
					nOk = p->Parse( piece.data(), int( piece.size() ) );
			}
			char sz[64];
			// The last character is part of the result, so two runs must also agree on where they
			// stopped.
			snprintf( sz, sizeof( sz ), "|%d %d %d", nOk, p->GetLastError(), p->m_nLastChar );
			CJsonPushParser::Destroy( p );
			return events + sz;
		};
		// The run character by character takes no shortcut over several characters and serves as
		// the reference for the others.
		std::string expected = parse( { doc }, true );
		EXPECT_EQ( parse( { doc }, false ), expected );
		for ( size_t nCut = 1; nCut < doc.size(); ++nCut )
		{
			EXPECT_EQ( parse( { doc.substr( 0, nCut ), doc.substr( nCut ) }, false ), expected ) << nCut;
			// Splits the front part once more: a cut at 9 gives pieces of 4 and 5 characters and
			// the rest. A cut at 1 makes the first piece empty, since 1 / 2 is 0, which covers a
			// Parse of length 0.
			std::vector<std::string> thirds = { doc.substr( 0, nCut / 2 ), doc.substr( nCut / 2, nCut - nCut / 2 ),
				doc.substr( nCut ) };
			EXPECT_EQ( parse( thirds, false ), expected ) << nCut;
		}
	}
}

//-----------------------------------------------------------------------------
// Numbers
//-----------------------------------------------------------------------------

TEST( JsonParserNumbers, IntegersFloatsAndOutOfRange )
{
	// A number without point and exponent is an integer, so -0 loses its sign while -0.0 keeps it.
	// The 64-bit limits themselves still fit; one step beyond them gives a float. A float too
	// large for a double becomes infinity and is not refused.
	const struct
	{
		const char *m_pszJson;
		const char *m_pszEvents;
	} cases[] = {
		{ "[0, -0, 42, -7]", "[I(0)I(0)I(42)I(-7)]" },
		{ "[9223372036854775807, -9223372036854775808]", "[I(9223372036854775807)I(-9223372036854775808)]" },
		// Past 64 bits an integer becomes the nearest double, not a clamped value.
		{ "[9223372036854775808]", "[F(9.2233720368547758e+18)]" },
		{ "[-9223372036854775809]", "[F(-9.2233720368547758e+18)]" },
		{ "[123456789012345678901234567890]", "[F(1.2345678901234568e+29)]" },
		{ "[1., 1.5e3, 1.e2, 2.5E-1, -0.0]", "[F(1)F(1500)F(100)F(0.25)F(-0)]" },
		{ "[1e400]", "[F(inf)]" },
	};
	for ( const auto &c : cases )
	{
		ParseResult r = ParseText( c.m_pszJson );
		ASSERT_TRUE( r.m_bAccepted ) << c.m_pszJson;
		EXPECT_EQ( r.m_Events, c.m_pszEvents ) << c.m_pszJson;
	}
}

TEST( JsonParserNumbers, ValuesAreThoseOfTheFullConversion )
{
	// Where a number is made without the C library it must come out as the library
	// makes it: the edges of the short ways (2^53, 2^64, 10^22, nineteen digits)
	// and a spread of generated numbers on both sides of them.
	std::vector<std::string> numbers = { "9007199254740993.0", "9007199254740992e1", "18446744073709551615",
		"18446744073709551616", "-18446744073709551615", "99999999999999999999", "1e22", "1e23", "1e-22", "1e-23",
		"0.0000000000000000000001", "123456789012345678e-5", "1234567890123456789e3", "12345678901234567890.5",
		"0.1", "0.30000000000000004", "1.7976931348623157e308", "4.9e-324", "2.2250738585072014e-308", "-0.0e5",
		"0.0e999999999999", "1e0000000000000000000000022", "100000000000000000000000", "3.4028235677973366e38" };
	// A fixed start value makes the generated numbers the same in every run, so a failure can be
	// repeated.
	uint32_t nState = 12345;
	// Returns a number from 0 to nBelow - 1. The lowest eight bits are dropped because in a
	// generator that wraps at 2^32 they repeat after short periods.
	auto next = [&nState]( uint32_t nBelow ) {
		nState = nState * 1664525u + 1013904223u;
		return ( nState >> 8 ) % nBelow;
	};
	for ( int i = 0; i < 3000; ++i )
	{
		// One number in four is negative.
		std::string n = next( 4 ) ? "" : "-";
		// One to 21 digits reach past the 19 or 20 digits that fit into 64 bits.
		uint32_t nDigits = 1 + next( 21 );
		for ( uint32_t d = 0; d < nDigits; ++d )
			n += char( '0' + ( d == 0 && nDigits > 1 ? 1 + next( 9 ) : next( 10 ) ) );
		// Drawn before the point is decided, because a lone 0 followed by an exponent needs the
		// point: 0e5 is refused and 0.e5 is not.
		bool bExponent = next( 2 );
		// After a leading 0 the grammar takes only '.'.
		if ( next( 2 ) || ( bExponent && n.back() == '0' && nDigits == 1 ) )
		{
			n += '.';
			// Zero to eleven digits follow; none at all is fine, as the grammar takes "1.".
			for ( uint32_t d = next( 12 ); d > 0; --d )
				n += char( '0' + next( 10 ) );
		}
		// The exponent runs from -30 to 30, on both sides of the 10^22 border.
		if ( bExponent )
			n += "e" + std::to_string( int( next( 61 ) ) - 30 );
		numbers.push_back( n );
	}
	for ( const std::string &n : numbers )
	{
		std::string events;
		JsonParserConfig_t config;
		JsonParserConfig_Init( &config );
		config.m_pCallback = Record;
		config.m_pCallbackContext = &events;
		CJsonPushParser *p = CJsonPushParser::Create( &config );
		ASSERT_NE( p, nullptr );
		std::string doc = "[" + n + "]";
		ASSERT_TRUE( p->Parse( doc.data(), int( doc.size() ) ) && p->Done() ) << n;
		CJsonPushParser::Destroy( p );

		char *pEnd = nullptr;
		// strtoll leaves errno alone on success, so an old ERANGE has to be cleared first.
		errno = 0;
		long long nInteger = strtoll( n.c_str(), &pEnd, 10 );
		char sz[64];
		// An integer is expected only if strtoll used up the whole text and stayed in range. For
		// 1.5 it stops at the point, and 99999999999999999999 is read to its end but sets ERANGE;
		// both are expected as floats.
		if ( *pEnd == 0 && errno != ERANGE )
			snprintf( sz, sizeof( sz ), "[I(%lld)]", nInteger );
		else
			snprintf( sz, sizeof( sz ), "[F(%.17g)]", K_strtod( n.c_str() ) );
		EXPECT_EQ( events, sz ) << n;
	}
}

TEST( JsonParserNumbers, FloatsHandledManuallyArriveAsTheirText )
{
	// The integer 7 still arrives converted, while the number too large for 64 bits counts as a
	// float and comes as its digits.
	ParseResult r = ParseText( "[2.5, 1e3, 7, 99999999999999999999]", 127, false, true );
	ASSERT_TRUE( r.m_bAccepted );
	EXPECT_EQ( r.m_Events, "[F'2.5'F'1e3'I(7)F'99999999999999999999']" );
}

TEST( JsonParserNumbers, CommaDecimalLocaleDoesNotChangeTheValues )
{
	// The locale must change before the parsers are made, as the check below finds the comma in
	// the parser right after Create.
	PlinTest_SetLocaleDecimalPoint( "," );
	ASSERT_STREQ( K_localeconv()->decimal_point, "," );
	JsonParserConfig_t config;
	JsonParserConfig_Init( &config );
	CJsonPushParser *p = CJsonPushParser::Create( &config );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( p->m_chDecimalPoint, ',' );
	CJsonPushParser::Destroy( p );

	ParseResult r = ParseText( "[2.5, 1.5e3, -0.125]" );
	// The text handed to the callback has to show the point of the document, not the comma of the
	// locale.
	ParseResult manual = ParseText( "[2.5]", 127, false, true );
	KeyValues *pTree = Load( "{\"f\": 2.5}" );
	// Put back before the remaining checks, because a failed ASSERT leaves the test at once and
	// the comma would stay for later tests.
	PlinTest_SetLocaleDecimalPoint( nullptr );

	EXPECT_TRUE( r.m_bAccepted );
	EXPECT_EQ( r.m_Events, "[F(2.5)F(1500)F(-0.125)]" );
	EXPECT_EQ( manual.m_Events, "[F'2.5']" );
	ASSERT_NE( pTree, nullptr );
	EXPECT_EQ( pTree->GetFloat( "f" ), 2.5f );
	pTree->DeleteThis();
	EXPECT_STRNE( K_localeconv()->decimal_point, "," );
}

//-----------------------------------------------------------------------------
// Depth and memory
//-----------------------------------------------------------------------------

TEST( JsonParserDepth, ConfiguredDepthAndOnePast )
{
	// Each row is tried twice, at its deepest accepted level and one level beyond.
	const struct
	{
		int m_nDepth;
		int m_nDeepest;   // the most levels accepted
	} cases[] = {
		{ 127, 127 },   // the default: the built-in stack
		{ 2, 2 },
		{ 0, 1 },       // 0 counts as 1
		{ 128, 128 },
		{ 300, 300 },   // beyond the built-in stack
	};
	for ( const auto &c : cases )
	{
		ParseResult ok = ParseText( Nested( c.m_nDeepest ), c.m_nDepth );
		EXPECT_TRUE( ok.m_bAccepted ) << "depth " << c.m_nDepth;
		ParseResult refused = ParseText( Nested( c.m_nDeepest + 1 ), c.m_nDepth );
		EXPECT_FALSE( refused.m_bAccepted ) << "depth " << c.m_nDepth;
		EXPECT_EQ( refused.m_nError, JSON_ERROR_TOO_DEEP ) << "depth " << c.m_nDepth;
		// Nothing is reported for the container that was refused.
		EXPECT_EQ( refused.m_Events, std::string( size_t( c.m_nDeepest ), '[' ) );
	}
	JsonParserConfig_t config;
	JsonParserConfig_Init( &config );
	EXPECT_EQ( config.m_nDepth, 127 );
	// Objects count as arrays do.
	EXPECT_TRUE( ParseText( "{\"a\":{\"b\":[1]}}", 3 ).m_bAccepted );
	// Two objects and an array make three levels, one more than a depth of 2 allows.
	EXPECT_EQ( ParseText( "{\"a\":{\"b\":[1]}}", 2 ).m_nError, JSON_ERROR_TOO_DEEP );
}

TEST( JsonParserDepth, NegativeDepthIsUnlimited )
{
	// With a negative depth, 5000 levels pass, far more than the 127 of the default.
	ParseResult r = ParseText( Nested( 5000 ), -1 );
	EXPECT_TRUE( r.m_bAccepted );
	EXPECT_EQ( r.m_Events, std::string( 5000, '[' ) + "I(1)" + std::string( 5000, ']' ) );
}

namespace
{
// How many more allocations LimitedAlloc grants. Each step of the test sets it anew, since refused
// calls count it down as well.
int s_nAllocsLeft = 0;
int s_nLiveBlocks = 0;
// Counts blocks and fails on demand: with one allocation left the first call succeeds and the
// second gets null.
void *LimitedAlloc( size_t nSize )
{
	if ( s_nAllocsLeft-- <= 0 )
		return nullptr;
	++s_nLiveBlocks;
	return MemAlloc_AllocFunc( nSize );
}
void CountedFree( void *p )
{
	// Freeing null is allowed and must not lower the count.
	if ( p )
		--s_nLiveBlocks;
	MemAlloc_FreeFunc( p );
}
} // namespace

TEST( JsonParserMemory, ConfiguredAllocatorAndItsFailures )
{
	JsonParserConfig_t config;
	JsonParserConfig_Init( &config );
	config.m_pAlloc = LimitedAlloc;
	config.m_pFree = CountedFree;

	// Not even the parser itself can be allocated, so Create has to return null.
	s_nAllocsLeft = 0;
	EXPECT_EQ( CJsonPushParser::Create( &config ), nullptr );

	// Depth beyond the built-in stack needs a second block.
	config.m_nDepth = 1000;
	// The one allocation goes to the parser and the one for the larger stack is refused. Create
	// must then give the first block back, which the count of 0 confirms.
	s_nAllocsLeft = 1;
	EXPECT_EQ( CJsonPushParser::Create( &config ), nullptr );
	EXPECT_EQ( s_nLiveBlocks, 0 );

	// A token outgrowing the built-in buffer with no memory left.
	config.m_nDepth = 10;
	// A depth of 10 fits the built-in stack, so Create needs this single block and the 4000
	// characters ask for the one that is refused.
	s_nAllocsLeft = 1;
	CJsonPushParser *p = CJsonPushParser::Create( &config );
	ASSERT_NE( p, nullptr );
	std::string doc = "[\"" + std::string( 4000, 's' ) + "\"]";
	EXPECT_EQ( p->Parse( doc.data(), int( doc.size() ) ), 0 );
	EXPECT_EQ( p->GetLastError(), JSON_ERROR_OUT_OF_MEMORY );
	// After the failed growth Destroy must still free the parser's own block exactly once.
	CJsonPushParser::Destroy( p );
	EXPECT_EQ( s_nLiveBlocks, 0 );

	// With memory the buffers grow and are given back.
	s_nAllocsLeft = 100;
	config.m_nDepth = -1;
	p = CJsonPushParser::Create( &config );
	ASSERT_NE( p, nullptr );
	// Both buffers have to grow: the stack for 1000 levels and the token for 10000 characters.
	std::string deep = Nested( 1000, ( "\"" + std::string( 10000, 't' ) + "\"" ).c_str() );
	EXPECT_EQ( p->Parse( deep.data(), int( deep.size() ) ), 1 );
	EXPECT_EQ( p->Done(), 1 );
	// More than the parser block is live, so the zero after Destroy really covers the grown
	// buffers.
	EXPECT_GT( s_nLiveBlocks, 1 );
	CJsonPushParser::Destroy( p );
	EXPECT_EQ( s_nLiveBlocks, 0 );

	// Only one of the two functions: both fall back to the module allocator.
	config.m_pFree = nullptr;
	// LimitedAlloc would fail at once, so a successful Create means that it was not called.
	s_nAllocsLeft = 0;
	p = CJsonPushParser::Create( &config );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( p->m_pAlloc, &MemAlloc_AllocFunc );
	CJsonPushParser::Destroy( p );
}

//-----------------------------------------------------------------------------
// Key-value trees from JSON
//-----------------------------------------------------------------------------

TEST( KeyValuesJson, DocumentBecomesATree )
{
	KeyValues *p = Load( "{\"a\": 1, \"b\": [true, null, 2.5], \"c\": {\"d\": \"x\"}, \"e\": false, \"f\": {}, \"g\": []}" );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( Describe( p ), "{a=i1;b{0=i1;1=p(nil);2=f2.5;};c{d=s\"x\";};e=i0;f{};g{};};" );
	// The root has no name.
	EXPECT_EQ( p->GetNameSymbol(), INVALID_KEY_SYMBOL );
	EXPECT_STREQ( p->GetName(), "" );
	// A path finds array elements by index: this is the null in b, stored as a pointer node.
	EXPECT_EQ( p->FindKey( "b/1" )->GetType(), KeyValues::TYPE_PTR );
	p->DeleteThis();

	// Numbering starts at 0 in each array, so the innermost 3 is found under 1, 1 and 0.
	EXPECT_EQ( LoadDescribed( "[1, [2, [3]], \"s\"]" ), "{0=i1;1{0=i2;1{0=i3;};};2=s\"s\";};" );
}

// An integer within the int range is stored as int and any other as unsigned 64 bits, so
// -2147483649 becomes 2^64 - 2147483649 = 18446744071562067967. Floats are stored in single
// precision, which is why the large values come back rounded.
TEST( KeyValuesJson, NumbersChooseTheirType )
{
	EXPECT_EQ( LoadDescribed( "{\"n\": 3000000000}" ), "{n=u3000000000;};" );
	EXPECT_EQ( LoadDescribed( "{\"n\": -5}" ), "{n=i-5;};" );
	EXPECT_EQ( LoadDescribed( "{\"n\": 2147483647, \"m\": -2147483648}" ), "{n=i2147483647;m=i-2147483648;};" );
	// Below the int range: the 64-bit integer holds the two's complement bits.
	EXPECT_EQ( LoadDescribed( "{\"n\": -2147483649}" ), "{n=u18446744071562067967;};" );
	// Past 64 bits: the nearest float.
	EXPECT_EQ( LoadDescribed( "{\"n\": 99999999999999999999}" ), "{n=f1.00000002e+20;};" );
	// Beyond the float range: infinity, without undefined conversions.
	EXPECT_EQ( LoadDescribed( "{\"n\": 1e39, \"m\": -1e300, \"k\": 3.4028235e38}" ), "{n=finf;m=f-inf;k=f3.40282347e+38;};" );
}

// Positions count every member, not only the nameless ones: the second empty key is the third
// member and gets the name 2.
TEST( KeyValuesJson, NamesOfMembersAndElements )
{
	// Members with the empty key are named by their position; keys are names, not paths.
	EXPECT_EQ( LoadDescribed( "{\"\": 1, \"x\": 2, \"\": 3, \"a/b\": 4}" ), "{0=i1;x=i2;2=i3;a/b=i4;};" );
	// Duplicate keys stay separate children, in order.
	EXPECT_EQ( LoadDescribed( "{\"k\": 1, \"K\": 2}" ), "{k=i1;K=i2;};" );
	EXPECT_EQ( LoadDescribed( "{\"list\": [{\"v\": 1}, {\"v\": 2}]}" ), "{list{0{v=i1;};1{v=i2;};};};" );
	// Names are C texts: a key holding a NUL is cut there, whether the load met the
	// name before or not; one that starts with it is named by position.
	EXPECT_EQ( LoadDescribed( "{\"ab\": 1, \"ab\\u0000c\": 2, \"xy\\u0000\": 3, \"xy\": 4, \"\\u0000z\": 5}" ),
		"{ab=i1;ab=i2;xy=i3;xy=i4;4=i5;};" );
	KeyValues *p = Load( "{\"ab\": 1, \"ab\\u0000c\": 2}" );
	ASSERT_NE( p, nullptr );
	// Equal text in the description could hide two different symbols, so the symbols themselves
	// are compared.
	EXPECT_EQ( p->GetFirstSubKey()->GetNameSymbol(), p->GetFirstSubKey()->GetNextKey()->GetNameSymbol() );
	p->DeleteThis();
}

TEST( KeyValuesJson, BareMembersWithoutBraces )
{
	// A single bare member becomes the root itself and keeps its name, unlike the nameless root of
	// a document in braces.
	EXPECT_EQ( LoadDescribed( "\"cfg\": {\"x\": 1}" ), "cfg{x=i1;};" );
	EXPECT_EQ( LoadDescribed( "  \"a\": 1  " ), "a=i1;" );
	// Two bare members would need two roots, so the text is refused.
	EXPECT_EQ( LoadDescribed( "\"a\": 1, \"b\": 2" ), "(null)" );
	EXPECT_EQ( LoadDescribed( "\"a\": 1}" ), "(null)" );
}

TEST( KeyValuesJson, DocumentDepth )
{
	EXPECT_NE( LoadDescribed( Nested( 19 ) ), "(null)" );
	// The tree loader stops after 19 levels, far below the parser's default of 127.
	EXPECT_EQ( LoadDescribed( Nested( 20 ) ), "(null)" );
	// The braces put around bare members take one level.
	EXPECT_NE( LoadDescribed( "\"a\": " + Nested( 18 ) ), "(null)" );
	// With the level for the added braces this makes 20.
	EXPECT_EQ( LoadDescribed( "\"a\": " + Nested( 19 ) ), "(null)" );
}

TEST( KeyValuesJson, EmptyTextsAndTheReadPosition )
{
	EXPECT_EQ( LoadDescribed( "" ), "(null)" );
	EXPECT_EQ( LoadDescribed( " \r\n\t " ), "(null)" );
	// A complete parse, but nothing was built.
	EXPECT_EQ( LoadDescribed( " /* nothing */ " ), "(null)" );
	EXPECT_EQ( LoadDescribed( "/* a */ {\"x\": /* b */ 1} /* c */" ), "{x=i1;};" );

	// The text starts at the read position, which stays where it was.
	CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER );
	buf.PutString( "garbage {\"y\": 2}" );
	// Eight characters, the word and its blank, are skipped, so the load starts at the opening
	// brace.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 8 );
	KeyValues *p = KeyValues::LoadFromJSON( buf );
	ASSERT_NE( p, nullptr );
	EXPECT_EQ( Describe( p ), "{y=i2;};" );
	EXPECT_EQ( buf.TellGet(), 8 );
	p->DeleteThis();
}

TEST( KeyValuesJson, DamagedDocumentsGiveNullWithoutLeaks )
{
	const std::string doc = "{\"name\": \"a long enough string value\", \"list\": [1, 2.5, true, null, {\"deep\": [\"x\"]}],"
							" \"obj\": {\"k\": -3, \"e\": \"\\u00e9\\ud83d\\ude00\"}}";
	// Shows that the undamaged text loads, so the failures below come from the damage alone.
	ASSERT_NE( LoadDescribed( doc ), "(null)" );
	PlinTest_CaptureLog( true );
	PlinTest_TakeLog();
	// The log was emptied just before, so no captured line is in the baseline.
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	// Every proper prefix is incomplete.
	for ( size_t n = 1; n < doc.size(); ++n )
		EXPECT_EQ( LoadDescribed( doc.substr( 0, n ) ), "(null)" ) << n;
	// A fixed sequence of byte changes: whatever they make, no crash and no leak.
	uint32_t nSeed = 777;
	for ( int nRound = 0; nRound < 3000; ++nRound )
	{
		std::string damaged = doc;
		for ( int i = 0; i < 3; ++i )
		{
			nSeed = nSeed * 1664525u + 1013904223u;
			// Bits 8 and up choose the position and the top byte the new value. Both come from the
			// fixed seed, so each run damages the same bytes.
			damaged[( nSeed >> 8 ) % damaged.size()] = char( nSeed >> 24 );
		}
		// A change inside a string or number may leave a valid document, so the load can give a
		// tree or null, and this call has to take either.
		KeyValues::DeleteThis( Load( damaged ) );
		// Emptied every 256 rounds, so that the messages of 3000 loads do not pile up.
		if ( ( nRound & 255 ) == 0 )
			PlinTest_TakeLog();
	}
	const char *corpus[] = {
		"{\"a\":", "[", "{\"a\" 1}", "[1,]", "{\"\\ud83d\"}", "\"a\"", "\"a\": ", "[\"\\u00", "{\"k\":\"\x01\"}",
		"\xef\xbb\xbf{}",   // a byte-order mark is not JSON white space
		"{\"a\":1}}",
	};
	for ( const char *pszText : corpus )
		EXPECT_EQ( LoadDescribed( pszText ), "(null)" ) << pszText;
	// Taking the text empties the log before the final block count, and only a bool is kept.
	bool bLogged = PlinTest_TakeLogText().find( "not a JSON document" ) != std::string::npos;
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( bLogged );
	EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, before.nLiveBlocks );
}
