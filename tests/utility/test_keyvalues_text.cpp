// Key-value text: tokens, comments, value typing, conditions, top-level keys,
// error reports with the key path, encodings, the writer and round trips, and
// the compact brace text.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "plin1/keyvalues.h"
#include "plin0/kstring.h"
#include "platform/testing/kstdlib_testing.h"
#include "keyvalues_text_test_support.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

using namespace kvtest;

namespace
{
const char kFile[] = "test.txt";

// A read-only text buffer that holds only a few bytes of its text in memory at a
// time and brings in the next ones when asked, as a stream from a file does.
class CTrickleBuffer : public CUtlBuffer
{
public:
	CTrickleBuffer( const std::string &text, int nWindow )
		: CUtlBuffer( 0, nWindow, READ_ONLY | TEXT_BUFFER ), m_Text( text ), m_nWindow( nWindow )
	{
		SetOverflowFuncs( static_cast<UtlBufferOverflowFunc_t>( &CTrickleBuffer::OnGet ),
			static_cast<UtlBufferOverflowFunc_t>( &CTrickleBuffer::OnPut ) );
		m_Put = m_nMaxPut = int( text.size() );
		Fill();
	}

private:
	bool OnGet( int nSize )
	{
		Fill();
		return nSize <= m_nWindow;
	}
	bool OnPut( int ) { return false; }
	void Fill()
	{
		m_nOffset = m_Get;
		for ( int i = 0; i < m_nWindow; ++i )
			m_Memory[i] = (unsigned char)( size_t( m_Get + i ) < m_Text.size() ? m_Text[size_t( m_Get + i )] : 0 );
	}

	std::string m_Text;
	int m_nWindow;
};

std::string ErrorLine( const char *pszMessage )
{
	return std::string( "KeyValues Error: " ) + pszMessage + " in file " + kFile + "\n";
}

bool SymbolsAB( const char *pszKey )
{
	return strcmp( pszKey, "$A" ) == 0 || strcmp( pszKey, "$B" ) == 0;
}
} // namespace

//-----------------------------------------------------------------------------
// Tokens and values
//-----------------------------------------------------------------------------

TEST( KVText, TokensOfEveryKind )
{
	LoadResult r = Load( "a { b 1 c 2.5 d x e 0x00000000000000ff }" );
	EXPECT_TRUE( r.bOk ) << r.errors;
	EXPECT_EQ( Picture( r.kv.get() ), "a{b=i:1 c=f:2.5 d=s:x e=u:255}" );

	// Quoted text keeps what would end or start other tokens; bare words end at them.
	r = Load( "\"a b\" { \"k { } = // x\" \"v\"w{x=y}z 1 }" );
	EXPECT_TRUE( r.bOk ) << r.errors;
	EXPECT_EQ( Picture( r.kv.get() ), "a b{k { } = // x=s:v w{x=s:y} z=i:1}" );

	// White space is the bytes 9 to 13 and the blank.
	r = Load( "a\t{\r\n\vb\f1\n}" );
	EXPECT_TRUE( r.bOk ) << r.errors;
	EXPECT_EQ( Picture( r.kv.get() ), "a{b=i:1}" );
}

TEST( KVText, BareWordsOfEveryLengthAndEnding )
{
	// Words are scanned many bytes at a time where the text allows: every length
	// across that stride and at two offsets, with a byte of no class (0x01) at either
	// end or inside, ended by each kind of byte that ends a word, with the data
	// ending right after the closing brace.
	const char *const kEndings[] = { " }", "\t}", "\r\n}", "}", "\"n\" 1}", "=2}" };
	for ( size_t nLength = 1; nLength <= 40; ++nLength )
		for ( size_t nControlAt : { size_t( 100 ), size_t( 0 ), nLength / 2, nLength - 1 } )
			for ( const char *pszEnding : kEndings )
				for ( size_t nPad : { 0, 7 } )
				{
					std::string word;
					for ( size_t i = 0; i < nLength; ++i )
						word += i == nControlAt ? '\x01' : char( 'a' + i % 26 );
					std::string text = "a { " + std::string( nPad, ' ' ) + "k " + word + pszEnding;
					CUtlBuffer buf( text.data(), int( text.size() ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
					KVPtr kv( new KeyValues( "" ) );
					CRecordingSpew spew;
					bool bOk = kv->LoadFromBuffer( kFile, buf, nullptr, nullptr, nullptr, &spew );
					std::string where = "length " + std::to_string( nLength ) + " control " + std::to_string( nControlAt ) +
						" ending " + pszEnding + " pad " + std::to_string( nPad );
					EXPECT_TRUE( bOk ) << where << spew.m_Text;
					EXPECT_EQ( std::string( kv->GetString( "k" ) ), word ) << where;
					// The word as a key name too, then the bytes after it.
					std::string asName = "a { " + std::string( nPad, ' ' ) + word + " 1" + pszEnding;
					LoadResult r = Load( asName.c_str() );
					EXPECT_EQ( r.kv->GetInt( word.c_str() ), 1 ) << where << r.errors;
				}
}

TEST( KVText, ValueTyping )
{
	struct Case
	{
		const char *pszValue;
		const char *pszPicture;
	};
	const Case cases[] = {
		{ "1", "v=i:1" },
		{ "-7", "v=i:-7" },
		{ "2147483647", "v=i:2147483647" },
		{ "2147483648", "v=s:2147483648" },
		{ "3000000000", "v=s:3000000000" },
		{ "1.5", "v=f:1.5" },
		{ "1e3", "v=f:1000" },
		{ "1e400", "v=s:1e400" },     // out of range for a double
		{ "12abc", "v=s:12abc" },
		{ "0x0000000000000001", "v=u:1" },
		{ "0xFFFFFFFFFFFFFFFF", "v=u:18446744073709551615" },
		{ "0xabcdefABCDEF0123", "v=u:12379814471884800291" },
		{ "0X00000000000000ff", "v=s:0X00000000000000ff" },
		{ "0x12", "v=s:0x12" },       // hexadecimal is never a float
		{ "0x1p3", "v=s:0x1p3" },
		// Eighteen characters starting with 0x but not all hexadecimal: text, not a made-up number.
		{ "0x00000000000000zz", "v=s:0x00000000000000zz" },
		{ "0x0000000000-00001", "v=s:0x0000000000-00001" },
		{ "0x 000000000000001", "v=s:0x 000000000000001" },
		{ "x", "v=s:x" },
	};
	for ( const Case &c : cases )
	{
		std::string text = std::string( "a { v \"" ) + c.pszValue + "\" }";
		LoadResult r = Load( text.c_str() );
		EXPECT_TRUE( r.bOk ) << c.pszValue << r.errors;
		EXPECT_EQ( Picture( r.kv->GetFirstSubKey() ), c.pszPicture ) << c.pszValue;
	}
	// An empty value is an empty string; quoted numbers are typed as bare ones.
	LoadResult r = Load( "a { e \"\" n \"5\" }" );
	EXPECT_EQ( Picture( r.kv.get() ), "a{e=s: n=i:5}" );
}

TEST( KVText, ValueTypingAgreesWithTheCLibrary )
{
	// Common values are typed without the C library's conversions; they must come
	// out as the conversions type them: a float when the float conversion reads
	// further than the integer one and to the end (in range), else an int when the
	// integer conversion reads to the end within the int range, else text.
	std::vector<std::string> values = { "Item 5", "item", "inferno", "Infinity", "inf", "-inf", "NaN", "nano",
		"nan(1)", "n", "i", ".", "-", "-.", "5.", ".5", "-.5", "-0", "-0.0", "007", "123456789", "1234567890",
		"-999999999", "0.1", "1.000000000000001", "123456789012345.6", "1234567890123456.7", "0.000000000000001",
		"3.4028235e38", "340282356779733661637539395458142568448.0", "+5", " 5", "5 ", "1.2.3", "--1", "9.", "\xc3\xa9" };
	uint32_t nState = 777;
	auto next = [&nState]( uint32_t nBelow ) {
		nState = nState * 1664525u + 1013904223u;
		return ( nState >> 8 ) % nBelow;
	};
	for ( int i = 0; i < 3000; ++i )
	{
		std::string v = next( 4 ) ? "" : "-";
		uint32_t nDigits = 1 + next( 17 );
		uint32_t nPoint = next( 2 ) ? next( nDigits + 1 ) : nDigits + 1;
		for ( uint32_t d = 0; d <= nDigits; ++d )
		{
			if ( d == nPoint )
				v += '.';
			if ( d < nDigits )
				v += char( '0' + next( 10 ) );
		}
		values.push_back( v );
	}
	std::string text = "a {";
	for ( const std::string &v : values )
		text += " v \"" + v + "\"";
	text += " }";
	LoadResult r = Load( text.c_str() );
	ASSERT_TRUE( r.bOk ) << r.errors;
	const KeyValues *p = r.kv->GetFirstSubKey();
	for ( const std::string &v : values )
	{
		ASSERT_NE( p, nullptr );
		char *pIntEnd = nullptr;
		char *pFloatEnd = nullptr;
		errno = 0;
		long long nInt = strtoll( v.c_str(), &pIntEnd, 10 );
		double flFloat = K_strtod( v.c_str(), &pFloatEnd );
		bool bInRange = errno != ERANGE;
		const char *pEnd = v.c_str() + v.size();
		if ( pFloatEnd > pIntEnd && pFloatEnd == pEnd && bInRange )
		{
			ASSERT_EQ( p->GetType(), KeyValues::TYPE_FLOAT ) << v;
			float flExpected = float( flFloat );
			float flRead = p->GetFloatValue();
			EXPECT_EQ( memcmp( &flExpected, &flRead, sizeof( float ) ), 0 ) << v;
		}
		else if ( pIntEnd == pEnd && nInt >= INT_MIN && nInt <= INT_MAX )
		{
			ASSERT_EQ( p->GetType(), KeyValues::TYPE_INT ) << v;
			EXPECT_EQ( p->GetIntValue(), int( nInt ) ) << v;
		}
		else
		{
			ASSERT_EQ( p->GetType(), KeyValues::TYPE_STRING ) << v;
			EXPECT_EQ( p->Data().UncheckedString(), v );
		}
		p = p->GetNextKey();
	}
}

TEST( KVText, QuotedTextAndEscapes )
{
	// Without escape sequences a backslash is an ordinary character.
	LoadResult r = Load( "a { k \"x\\ny\" }" );
	EXPECT_STREQ( r.kv->GetString( "k" ), "x\\ny" );

	KVPtr kv( new KeyValues( "" ) );
	kv->SetUsesEscapeSequences( true );
	CRecordingSpew spew;
	EXPECT_TRUE( kv->LoadFromString( kFile, "a { k \"x\\ny\\\"z\" b { c \"\\\\\" } }", nullptr, nullptr, nullptr, &spew ) );
	EXPECT_STREQ( kv->GetString( "k" ), "x\ny\"z" );
	// Children take the escape bit from their parent as they are read.
	EXPECT_TRUE( kv->FindKey( "b" )->UsesEscapeSequences() );
	EXPECT_STREQ( kv->GetString( "b/c" ), "\\" );
}

TEST( KVText, Comments )
{
	LoadResult r = Load( "// first\na { // after a brace\n b 1 // after a value\n}\n// last, without a line end" );
	EXPECT_TRUE( r.bOk ) << r.errors;
	EXPECT_EQ( Picture( r.kv.get() ), "a{b=i:1}" );

	// A backslash at the end of a comment line continues the comment.
	r = Load( "a { // hidden \\\n b 1\n c 2 }" );
	EXPECT_EQ( Picture( r.kv.get() ), "a{c=i:2}" );
}

TEST( KVText, EqualsSign )
{
	LoadResult r = Load( "a { b = 3 c \"=\" }" );
	EXPECT_TRUE( r.bOk ) << r.errors;
	EXPECT_EQ( Picture( r.kv.get() ), "a{b=i:3 c=s:=}" );
}

//-----------------------------------------------------------------------------
// Conditions
//-----------------------------------------------------------------------------

TEST( KVText, ConditionsKeepOrDropEntries )
{
	struct Case
	{
		const char *pszText;
		const char *pszPicture;
	};
	const Case cases[] = {
		{ "a { b 1 [$LINUX] }", "a{b=i:1}" },
		{ "a { b 1 [$X360] }", "a{}" },
		{ "a { b [!$LINUX] { c 1 } d 2 }", "a{d=i:2}" },
		{ "a { b [$LINUX] { c 1 } }", "a{b{c=i:1}}" },
		{ "a { b 1 b = [$LINUX] 2 }", "a{b=i:2}" },
		{ "a { b 1 b = [$X360] 2 }", "a{b=i:1}" },
		// Without a condition after '=' both entries stay.
		{ "a { b 1 b = 2 }", "a{b=i:1 b=i:2}" },
		// The earlier entry is found without regard to case and may be anywhere before.
		{ "a { B 1 c 2 b = [$LINUX] 3 }", "a{c=i:2 b=i:3}" },
		// White space inside the brackets belongs to the condition.
		{ "a { b 1 [$LINUX && !$X360] c 2 [ $X360 || $PS3 ] }", "a{b=i:1}" },
		{ "a { first 1 [$X360] second 2 }", "a{second=i:2}" },
	};
	for ( const Case &c : cases )
	{
		LoadResult r = Load( c.pszText );
		EXPECT_TRUE( r.bOk ) << c.pszText << r.errors;
		EXPECT_EQ( Picture( r.kv.get() ), c.pszPicture ) << c.pszText;
	}
}

TEST( KVText, ConditionCallbackAndErrors )
{
	// The caller's callback answers the symbols.
	LoadResult r = Load( "a { x 1 [$A] y 2 [$C] z 3 [$A && $B] }", kFile, SymbolsAB );
	EXPECT_EQ( Picture( r.kv.get() ), "a{x=i:1 z=i:3}" );

	// Without one, other names go to the key-values system.
	KStdLibTest_SetConditionSymbol( "LOWVIOLENCE", true );
	r = Load( "a { x 1 [$LOWVIOLENCE] y 2 [$NOT_DEFINED] }" );
	KStdLibTest_ClearConditionSymbols();
	EXPECT_EQ( Picture( r.kv.get() ), "a{x=i:1}" );

	// A condition that cannot be evaluated rejects the entry and fails the load.
	PlinTest_CaptureLog( true );
	r = Load( "a { x 1 [$A &] y 2 }", kFile, SymbolsAB );
	PlinTest_CaptureLog( false );
	EXPECT_FALSE( r.bOk );
	EXPECT_EQ( Picture( r.kv.get() ), "a{y=i:2}" );
	EXPECT_NE( r.errors.find( ErrorLine( "KV Conditional Evaluation Error" ) + "a, x, \n" ), std::string::npos ) << r.errors;

	// Two conditions in a row.
	r = Load( "a { b [$LINUX] [$POSIX] 1 }" );
	EXPECT_FALSE( r.bOk );
	EXPECT_NE( r.errors.find( "RecursiveLoadFromBuffer:  got conditional between key and value" ), std::string::npos );
	EXPECT_EQ( Picture( r.kv.get() ), "a{b{}}" );
}

//-----------------------------------------------------------------------------
// Top-level keys
//-----------------------------------------------------------------------------

TEST( KVText, TopLevelChain )
{
	struct Case
	{
		const char *pszText;
		const char *pszChain;
	};
	const Case cases[] = {
		{ "a { } b { }", "a{} | b{}" },
		{ "a [$X360] { x 1 } b { }", "b{}" },
		{ "a { } b [$X360] { x 1 } c { y 2 }", "a{} | c{y=i:2}" },
		// The node of a rejected last key is not part of the document.
		{ "a { } b [$X360] { x 1 }", "a{}" },
		{ "a [$LINUX] { } b [$LINUX] { }", "a{} | b{}" },
	};
	for ( const Case &c : cases )
	{
		LoadResult r = Load( c.pszText );
		EXPECT_TRUE( r.bOk ) << c.pszText << r.errors;
		EXPECT_EQ( ChainPicture( r.kv.get() ), c.pszChain ) << c.pszText;
	}
}

TEST( KVText, LoadAddsToExistingContent )
{
	KVPtr kv( new KeyValues( "old" ) );
	kv->SetInt( "kept", 1 );
	CRecordingSpew spew;
	EXPECT_TRUE( kv->LoadFromString( kFile, "new { added 2 }", nullptr, nullptr, nullptr, &spew ) );
	EXPECT_EQ( Picture( kv.get() ), "new{kept=i:1 added=i:2}" );
	// A null text loads nothing and succeeds.
	EXPECT_TRUE( kv->LoadFromString( kFile, nullptr ) );
}

//-----------------------------------------------------------------------------
// Errors
//-----------------------------------------------------------------------------

TEST( KVText, ErrorsNameTheKeyPathAndKeepTheTree )
{
	LoadResult r = Load( "a { b { c 1 " );
	EXPECT_FALSE( r.bOk );
	// The second report comes from the outer block: the inner names are starred,
	// as places already left.
	EXPECT_EQ( r.errors, ErrorLine( "RecursiveLoadFromBuffer:  got EOF instead of keyname" ) + "a, b, c, \n" +
							 ErrorLine( "RecursiveLoadFromBuffer:  got EOF instead of keyname" ) + "a, (*b*), (*c*), \n" );
	EXPECT_EQ( Picture( r.kv.get() ), "a{b{c=i:1}}" );

	struct Case
	{
		const char *pszText;
		const char *pszMessage;
		const char *pszPicture;
	};
	const Case cases[] = {
		{ "a { x 1 \"\" 2 }", "RecursiveLoadFromBuffer:  got empty keyname", "a{x=i:1}" },
		{ "a { x 1 b", "RecursiveLoadFromBuffer:  got NULL key", "a{x=i:1 b{}}" },
		{ "a { b = ", "RecursiveLoadFromBuffer:  got NULL key", "a{b{}}" },
		{ "a { b }", "RecursiveLoadFromBuffer:  got } in key", "a{b{}}" },
		{ "a b", "LoadFromBuffer: expected '{', found 'b'", "a{}" },
		{ "a", "LoadFromBuffer: expected '{', found '<NULL>'", "a{}" },
		{ "#include", "#include is NULL ", "{}" },
		{ "#include \"\" a { }", "#include is NULL ", "a{}" },
		{ "#base", "#base is NULL ", "{}" },
	};
	for ( const Case &c : cases )
	{
		r = Load( c.pszText );
		EXPECT_FALSE( r.bOk ) << c.pszText;
		EXPECT_NE( r.errors.find( ErrorLine( c.pszMessage ) ), std::string::npos ) << c.pszText << "\n" << r.errors;
		EXPECT_EQ( Picture( r.kv.get() ), c.pszPicture ) << c.pszText;
	}
}

TEST( KVText, DefaultReporterPrintsWarnings )
{
	PlinTest_CaptureLog( true );
	KVPtr kv( new KeyValues( "" ) );
	EXPECT_FALSE( kv->LoadFromString( kFile, "a { b }" ) );
	std::vector<PlinTestLogLine_t> lines = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	std::string text;
	for ( const PlinTestLogLine_t &line : lines )
	{
		EXPECT_EQ( line.severity, LS_WARNING );
		text += line.text;
	}
	EXPECT_EQ( text, ErrorLine( "RecursiveLoadFromBuffer:  got } in key" ) + "a, b, \n" );
}

TEST( KVText, OverlongBareWord )
{
	std::string word( 40000, 'w' );
	std::string text = "a { k " + word + " next 1 }";
	LoadResult r = Load( text.c_str() );
	EXPECT_FALSE( r.bOk );
	// Reported once, with its leading blank; the first 32767 characters are kept.
	EXPECT_EQ( r.errors.find( "KeyValues Error:  ReadToken overflow" ), r.errors.rfind( "KeyValues Error:  ReadToken overflow" ) );
	EXPECT_NE( r.errors.find( "KeyValues Error:  ReadToken overflow" ), std::string::npos );
	EXPECT_EQ( std::string( r.kv->GetString( "k" ) ), std::string( 32767, 'w' ) );
	EXPECT_EQ( r.kv->GetInt( "next" ), 1 );

	// A quoted token is cut quietly at the same size.
	std::string quoted = "a { k \"" + std::string( 40000, 'q' ) + "\" next 1 }";
	r = Load( quoted.c_str() );
	EXPECT_TRUE( r.bOk );
	EXPECT_EQ( strlen( r.kv->GetString( "k" ) ), 32767u );
	EXPECT_EQ( r.kv->GetInt( "next" ), 1 );
}

TEST( KVText, NestingLimit )
{
	auto nested = []( int nLevels ) {
		std::string s;
		for ( int i = 1; i <= nLevels; ++i )
			s += "k" + std::to_string( i ) + " { ";
		for ( int i = 0; i < nLevels; ++i )
			s += "} ";
		return s;
	};
	LoadResult r = Load( nested( 51 ).c_str() );
	EXPECT_TRUE( r.bOk ) << r.errors;
	// The first top-level key is the root itself.
	EXPECT_STREQ( r.kv->GetName(), "k1" );
	std::string path = "k2";
	for ( int i = 3; i <= 51; ++i )
		path += "/k" + std::to_string( i );
	EXPECT_NE( r.kv->FindKey( path.c_str() ), nullptr );

	r = Load( nested( 52 ).c_str() );
	EXPECT_FALSE( r.bOk );
	std::string expected = ErrorLine( "RecursiveLoadFromBuffer:  recursion overflow" );
	// The key path names every stored level: 64 places, two per level.
	for ( int i = 1; i <= 32; ++i )
		expected += "k" + std::to_string( i ) + ", ";
	EXPECT_EQ( r.errors.substr( 0, expected.size() + 1 ), expected + "\n" );
	EXPECT_NE( r.kv->FindKey( path.c_str() ), nullptr );
	// The key of the level not read stays, empty.
	KeyValues *pTooDeep = r.kv->FindKey( ( path + "/k52" ).c_str() );
	ASSERT_NE( pTooDeep, nullptr );
	EXPECT_FALSE( pTooDeep->HasChildren() );

	// Far deeper text is refused level by level, without exhausting the stack.
	r = Load( nested( 20000 ).c_str() );
	EXPECT_FALSE( r.bOk );
}

TEST( KVText, EmptyKeyNameSubstitute )
{
	EXPECT_EQ( KeyValues::SetEmptyKeyNameSubstitute( "unnamed" ), nullptr );
	LoadResult r = Load( "a { \"\" 1 }" );
	EXPECT_STREQ( KeyValues::SetEmptyKeyNameSubstitute( nullptr ), "unnamed" );
	EXPECT_TRUE( r.bOk ) << r.errors;
	EXPECT_EQ( Picture( r.kv.get() ), "a{unnamed=i:1}" );
}

//-----------------------------------------------------------------------------
// Encodings
//-----------------------------------------------------------------------------

namespace
{
// The text as UTF-16 after FF FE, ending in a zero unit.
std::string AsUTF16( const std::string &utf8 )
{
	std::vector<uint16_t> units( utf8.size() * 2 + 2 );
	int n = K_UTF8ToUTF16( utf8.c_str(), units.data(), int( units.size() ) );
	std::string bytes = "\xFF\xFE";
	bytes.append( reinterpret_cast<const char *>( units.data() ), size_t( n ) * 2 );   // with the zero unit
	bytes.push_back( 0 );
	return bytes;
}
} // namespace

TEST( KVText, ByteOrderMarks )
{
	const std::string text = "a { name \"gr\xC3\xBC\xC3\x9F e\" n 1 }";
	LoadResult plain = Load( text.c_str() );
	ASSERT_TRUE( plain.bOk ) << plain.errors;

	LoadResult withMark = Load( ( "\xEF\xBB\xBF" + text ).c_str() );
	EXPECT_TRUE( withMark.bOk ) << withMark.errors;
	EXPECT_EQ( Picture( withMark.kv.get() ), Picture( plain.kv.get() ) );

	std::string utf16 = AsUTF16( text );
	LoadResult wide = Load( utf16.c_str() );
	EXPECT_TRUE( wide.bOk ) << wide.errors;
	EXPECT_EQ( Picture( wide.kv.get() ), Picture( plain.kv.get() ) );

	// The UTF-16 text may follow a UTF-8 mark, its units then at odd addresses.
	std::string both = "\xEF\xBB\xBF" + utf16;
	LoadResult marked = Load( both.c_str() );
	EXPECT_EQ( Picture( marked.kv.get() ), Picture( plain.kv.get() ) );
}

//-----------------------------------------------------------------------------
// Writer
//-----------------------------------------------------------------------------

TEST( KVText, WriterFormat )
{
	KVPtr kv( new KeyValues( "root" ) );
	kv->SetString( "s", "text" );
	kv->SetInt( "i", -3 );
	kv->SetFloat( "f", 1.5f );
	kv->SetUint64( "u", 0xFFull );
	kv->SetWString( "w", L"wide \u00e9" );
	kv->SetString( "empty", "" );
	kv->SetPtr( "p", kv.get() );
	kv->SetColor( "c", Color( 1, 2, 3, 4 ) );
	kv->FindKey( "block", true )->SetInt( "x", 1 );
	kv->FindKey( "hollow", true );

	PlinTest_CaptureLog( true );
	std::string text = SaveText( kv.get() );
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( text, "\"root\"\n{\n"
					 "\t\"s\"\t\t\"text\"\n"
					 "\t\"i\"\t\t\"-3\"\n"
					 "\t\"f\"\t\t\"1.500000\"\n"
					 "\t\"u\"\t\t\"0x00000000000000FF\"\n"
					 "\t\"w\"\t\t\"wide \xC3\xA9\"\n"
					 "\t\"block\"\n\t{\n\t\t\"x\"\t\t\"1\"\n\t}\n"
					 "}\n" );
	// Colours are never written, and say so.
	EXPECT_NE( log.find( "KeyValues::RecursiveSaveToFile: TODO, missing code for TYPE_COLOR.\n" ), std::string::npos );

	// Without braces the children are written at the node's own level.
	KVPtr small( new KeyValues( "n" ) );
	small->SetInt( "x", 1 );
	EXPECT_EQ( SaveText( small.get(), false ), "\"x\"\t\t\"1\"\n" );

	// With write-empty, empty strings and blocks without children are written.
	CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER );
	KVPtr sparse( new KeyValues( "n" ) );
	sparse->SetString( "e", "" );
	sparse->FindKey( "b", true );
	sparse->RecursiveSaveToFile( nullptr, nullptr, &buf, 1, true, true );
	EXPECT_EQ( std::string( static_cast<const char *>( buf.Base() ), size_t( buf.TellPut() ) ),
		"\t\"n\"\n\t{\n\t\t\"e\"\t\t\"\"\n\t\t\"b\"\n\t\t{\n\t\t}\n\t}\n" );
}

TEST( KVText, WriterQuotesAndEscapes )
{
	KVPtr kv( new KeyValues( "r\"oot" ) );
	kv->SetString( "k\"s", "v\"a\\l" );
	kv->SetInt( "k\"i", 1 );
	// Names of string entries are converted; names of numbers are written as they stand.
	EXPECT_EQ( SaveText( kv.get() ), "\"r\\\"oot\"\n{\n\t\"k\\\"s\"\t\t\"v\\\"a\\l\"\n\t\"k\"i\"\t\t\"1\"\n}\n" );

	kv->SetUsesEscapeSequences( true );
	EXPECT_EQ( SaveText( kv.get() ), "\"r\\\"oot\"\n{\n\t\"k\\\"s\"\t\t\"v\\\"a\\\\l\"\n\t\"k\"i\"\t\t\"1\"\n}\n" );
}

TEST( KVText, RoundTrip )
{
	const char *pszText = "cfg\n"
						  "{\n"
						  "  name \"a \\\"quoted\\\" \\\\ name\"\n"
						  "  count 12 ratio 0.25 big 0x0123456789ABCDEF\n"
						  "  nested { deeper { leaf \"x\" } other 7 }\n"
						  "  \"with space\" \"yes\"\n"
						  "}\n";
	KVPtr first( new KeyValues( "" ) );
	first->SetUsesEscapeSequences( true );
	CRecordingSpew spew;
	ASSERT_TRUE( first->LoadFromString( kFile, pszText, nullptr, nullptr, nullptr, &spew ) ) << spew.m_Text;
	std::string saved = SaveText( first.get() );

	KVPtr second( new KeyValues( "" ) );
	second->SetUsesEscapeSequences( true );
	ASSERT_TRUE( second->LoadFromString( kFile, saved.c_str(), nullptr, nullptr, nullptr, &spew ) ) << spew.m_Text;
	EXPECT_EQ( Picture( second.get() ), Picture( first.get() ) );
	EXPECT_TRUE( second->IsEqual( first.get() ) );
	EXPECT_STREQ( second->GetString( "name" ), "a \"quoted\" \\ name" );
	EXPECT_EQ( second->GetUint64( "big" ), 0x0123456789ABCDEFull );
	// Writing the reloaded tree gives the same text again.
	EXPECT_EQ( SaveText( second.get() ), saved );
}

//-----------------------------------------------------------------------------
// Brace text
//-----------------------------------------------------------------------------

TEST( KVText, BraceText )
{
	struct Case
	{
		const char *pszText;
		const char *pszPicture;
		int nEnd;   // where reading stopped
	};
	const Case cases[] = {
		{ "a 1 b two", "r{a=s:1 b=s:two}", 9 },
		{ "n #int#42 m #INT#3 e #empty# E2 #EMPTY#", "r{n=i:42 m=s:#INT#3 e=s: E2=s:}", 39 },
		{ "a { b 1 } c 2", "r{a{b=s:1} c=s:2}", 13 },
		{ "{ x 1 } y 2", "r{{x=s:1} y=s:2}", 11 },
		{ "a 1 } ignored 2", "r{a=s:1}", 5 },
		{ "k } rest", "r{k=s:}", 3 },
		{ "   ", "r{}", 3 },
		{ "", "r{}", 0 },
	};
	for ( const Case &c : cases )
	{
		const char *pszEnd = nullptr;
		KVPtr kv( KeyValues::ParseBraceText( "r", c.pszText, &pszEnd ) );
		EXPECT_EQ( Picture( kv.get() ), c.pszPicture ) << c.pszText;
		EXPECT_EQ( pszEnd - c.pszText, c.nEnd ) << c.pszText;
	}
	KVPtr unnamed( KeyValues::ParseBraceText( nullptr, nullptr ) );
	EXPECT_EQ( Picture( unnamed.get() ), "{}" );

	// Words are cut at 255 characters.
	std::string longWord = "k " + std::string( 300, 'v' );
	KVPtr cut( KeyValues::ParseBraceText( "r", longWord.c_str() ) );
	EXPECT_EQ( strlen( cut->GetString( "k" ) ), 255u );
}

TEST( KVText, BraceTextNestingIsBounded )
{
	// 64 levels are read; a deeper block is skipped whole with a warning and the
	// text after it is read on.
	std::string text;
	for ( int i = 0; i < 5000; ++i )
		text += "k { ";
	text += "deep 1 ";
	for ( int i = 0; i < 5000; ++i )
		text += "} ";
	text += "after 2";

	PlinTest_CaptureLog( true );
	const char *pszEnd = nullptr;
	KVPtr kv( KeyValues::ParseBraceText( "r", text.c_str(), &pszEnd ) );
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_NE( log.find( "KeyValues::ParseBraceText: blocks nest deeper than 64 levels" ), std::string::npos );
	EXPECT_STREQ( kv->GetString( "after" ), "2" );
	EXPECT_EQ( pszEnd, text.c_str() + text.size() );
	int nDepth = 0;
	for ( KeyValues *p = kv.get(); p->GetFirstSubKey(); p = p->GetFirstSubKey() )
		++nDepth;
	EXPECT_EQ( nDepth, 64 );
}

TEST( KVText, AStreamedBufferReadsAsTheTextInMemory )
{
	// The reader scans the bytes a buffer holds in memory and asks for the next
	// ones at the end of them: tokens, comments and escapes cut by the edge of a
	// window read as they do from memory, errors and the end position included.
	const char *documents[] = {
		"// a comment\nroot\n{\n\t\"name\"\t\"a value with spaces\"\n\tlonger_bare_word 12345.25 // tail\n"
		"\tsub { x 0x00000000DEADBEEF y \"\" } z [$A] w = [!$B] 3\n}\nsecond { k v }",
		"a { k \"esc\\\"aped \\\\ \\n text\" c \"x\\qy\" }",
		"a { b \"no end",
		"a { b 1 // and then",
		"a { b 1 // continued \\\n still comment\n c 2 }",
		"a { b }",
		"a /",
	};
	for ( const char *pszDocument : documents )
	{
		for ( bool bEscapes : { false, true } )
		{
			auto load = [&]( CUtlBuffer &buf ) {
				KVPtr kv( new KeyValues( "" ) );
				kv->SetUsesEscapeSequences( bEscapes );
				CRecordingSpew spew;
				bool bOk = kv->LoadFromBuffer( kFile, buf, nullptr, nullptr, SymbolsAB, &spew );
				return ChainPicture( kv.get() ) + "|" + spew.m_Text + "|" + std::to_string( bOk ) + " " +
					std::to_string( buf.TellGet() ) + " " + std::to_string( buf.IsValid() );
			};
			std::string text = pszDocument;
			CUtlBuffer memory( text.data(), int( text.size() ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
			std::string expected = load( memory );
			for ( int nWindow : { 2, 3, 7, 64 } )
			{
				CTrickleBuffer stream( text, nWindow );
				EXPECT_EQ( load( stream ), expected ) << pszDocument << " window " << nWindow;
			}
		}
	}
}

TEST( KVText, QuotedTextHoldingNulBytesIsCutAtTheFirst )
{
	// Names and values are C texts: quoted text that holds a NUL byte of the buffer
	// counts up to it, with and without escapes, also for a name seen before.
	const char text[] = "a { \"ke\0y\" \"12\0x\" \"ke\" \"\0v\" \"k\0\" \"7.5\" \"id\" \"34\" }";
	for ( bool bEscapes : { false, true } )
	{
		CUtlBuffer buf( text, int( sizeof( text ) - 1 ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
		KVPtr kv( new KeyValues( "" ) );
		kv->SetUsesEscapeSequences( bEscapes );
		CRecordingSpew spew;
		EXPECT_TRUE( kv->LoadFromBuffer( kFile, buf, nullptr, nullptr, nullptr, &spew ) ) << spew.m_Text;
		EXPECT_EQ( Picture( kv.get() ), "a{ke=i:12 ke=s: k=f:7.5 id=i:34}" ) << bEscapes;
		KeyValues *pFirst = kv->GetFirstSubKey();
		ASSERT_NE( pFirst, nullptr );
		EXPECT_EQ( pFirst->GetNameSymbol(), pFirst->GetNextKey()->GetNameSymbol() );
	}
}

TEST( KVText, NulBytesInABufferAlwaysMoveOn )
{
	// A buffer handed over directly may hold NUL bytes; they end words without
	// stalling the reader, also when empty keys take a substitute name.
	const char text[] = "a { \0\0 1 }\0b { }";
	KeyValues::SetEmptyKeyNameSubstitute( "empty" );
	CUtlBuffer buf( text, int( sizeof( text ) - 1 ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
	KVPtr kv( new KeyValues( "" ) );
	CRecordingSpew spew;
	EXPECT_FALSE( kv->LoadFromBuffer( kFile, buf, nullptr, nullptr, nullptr, &spew ) );
	KeyValues::SetEmptyKeyNameSubstitute( nullptr );
	EXPECT_NE( spew.m_Text.find( "RecursiveLoadFromBuffer:  got } in key" ), std::string::npos ) << spew.m_Text;
	EXPECT_EQ( Picture( kv.get() ), "a{empty=s: 1{}}" );

	// At the top level an empty word ends the document.
	CUtlBuffer top( text + 10, int( sizeof( text ) - 11 ), CUtlBuffer::READ_ONLY | CUtlBuffer::TEXT_BUFFER );
	KVPtr second( new KeyValues( "" ) );
	EXPECT_TRUE( second->LoadFromBuffer( kFile, top, nullptr, nullptr, nullptr, &spew ) );
	EXPECT_EQ( ChainPicture( second.get() ), "{}" );
}
