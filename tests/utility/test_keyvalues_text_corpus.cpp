// Broken key-value documents: each loads with a reported error (or, where the
// damage is invisible to the grammar, without one) and never crashes; run under
// the address and undefined-behaviour sanitizers this is the reader's safety net.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plin1/keyvalues.h"
#include "keyvalues_text_test_support.h"
#include "platform/testing/plin0_testing.h"

using namespace kvtest;

namespace
{
// Whatever the value, the test also requires that the load's result and the log agree, so
// EXPECT_ANY still rules out a silent failure.
enum Expect_t
{
	EXPECT_ERROR,   // the load fails with a reported error
	EXPECT_CLEAN,   // the damage is outside what the grammar sees
	EXPECT_ANY,     // only that nothing breaks
};

struct Document
{
	const char *pszName;
	std::string text;
	// A std::string, so the text may hold NUL bytes, but an entry with one must pass its length: a
	// plain literal would end at the first NUL.
	Expect_t expect;
};

std::string Repeat( const std::string &s, int n )
{
	std::string out;
	// n must not be negative, since the cast to size_t would turn it into a huge size.
	out.reserve( s.size() * size_t( n ) );
	for ( int i = 0; i < n; ++i )
		out += s;
	return out;
}

// A small deterministic generator, so that every run sees the same bytes.
struct Lcg
{
	uint32_t m_nState;
	uint32_t Next()
	{
		// Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus.
		m_nState = m_nState * 1664525u + 1013904223u;
		// The low bits of such a generator repeat after very short periods, so the lowest eight
		// are dropped. From state 7 the new state is 1025555898 and the result 4006077.
		return m_nState >> 8;
	}
};

std::string Garbage( uint32_t nSeed, int nBytes )
{
	Lcg lcg{ nSeed };
	std::string s( size_t( nBytes ), 0 );
	for ( char &c : s )
		c = char( lcg.Next() & 0xFF );
	return s;
}

std::string UTF16Bytes( const std::vector<uint16_t> &units )
{
	// The units are copied in the host's byte order, which agrees with the FF FE mark only on a
	// little-endian host. There 'a', 0xDC00 becomes FF FE 61 00 00 DC.
	return "\xFF\xFE" + std::string( reinterpret_cast<const char *>( units.data() ), units.size() * 2 );
}

std::vector<Document> Corpus()
{
	// The balanced nesting case has all its closing braces and must still fail, so depth alone is
	// an error there, while 20000 keys side by side must load.
	std::vector<Document> docs = {
		{ "truncated in a quoted value", "a { b \"no end", EXPECT_ERROR },
		{ "truncated after a key", "a { b", EXPECT_ERROR },
		{ "truncated after a brace", "a {", EXPECT_ERROR },
		{ "truncated in a comment", "a { b 1 // and then", EXPECT_ERROR },
		{ "unbalanced open brace", "a { b { c 1 }", EXPECT_ERROR },
		{ "unbalanced close braces", "a { } } }", EXPECT_ERROR },
		{ "only open braces", "{{{{{{", EXPECT_ERROR },
		{ "only equals signs", "= = = =", EXPECT_ERROR },
		{ "deep nesting", Repeat( "k { ", 20000 ), EXPECT_ERROR },
		{ "deep nesting of bare braces", "a " + Repeat( "{ ", 20000 ), EXPECT_ERROR },
		{ "deep nesting, balanced", Repeat( "k { ", 3000 ) + Repeat( "} ", 3000 ), EXPECT_ERROR },
		{ "self include", "#include \"doc.txt\"\na { }", EXPECT_ERROR },
		{ "self base", "#base \"./doc.txt\"\na { }", EXPECT_ERROR },
		{ "include outside the tree", "#include \"../../../../etc/passwd\"\na { }", EXPECT_ERROR },
		{ "include of an absolute name", "#include \"/etc/passwd\"\na { }", EXPECT_ERROR },
		{ "include with a huge name", "#include \"" + std::string( 3000, 'n' ) + "\"\na { }", EXPECT_ERROR },
		{ "huge bare token", "a { k " + std::string( 1 << 20, 'w' ) + " }", EXPECT_ERROR },
		{ "huge unterminated quoted token", "a { k \"" + std::string( 1 << 20, 'q' ), EXPECT_ERROR },
		{ "huge key at the top", std::string( 100000, 'k' ) + " { }", EXPECT_ERROR },
		{ "unclosed condition", "a { b 1 [[[[ }", EXPECT_ERROR },
		{ "overlong condition", "a { b 1 [$" + std::string( 1000, 'X' ) + "] }", EXPECT_ERROR },
		{ "unbalanced parentheses in a condition", "a { b 1 [((((($LINUX] c 2 [$LINUX))))] }", EXPECT_ANY },
		{ "nested parentheses in a condition", "a { b 1 [" + Repeat( "(", 500 ) + "$LINUX" + Repeat( ")", 500 ) + "] }",
			EXPECT_ERROR },
		{ "bad operator in a condition", "a { b 1 [$LINUX & $POSIX] }", EXPECT_ERROR },
		{ "lone UTF-8 mark", "\xEF\xBB\xBF", EXPECT_ERROR },
		{ "lone UTF-16 mark", "\xFF\xFE", EXPECT_ERROR },
		{ "UTF-16 mark and one byte", "\xFF\xFE" "a", EXPECT_ANY },
		{ "UTF-16 lone surrogate", UTF16Bytes( { 'a', 0xDC00, ' ', '{', ' ', '}' } ), EXPECT_CLEAN },
		{ "UTF-16 of odd length", UTF16Bytes( { 'a', ' ', '{', ' ', 'b', ' ', '1' } ) + "}", EXPECT_ANY },
		{ "NUL inside the text", std::string( "a { b 1 }\0c { d", 15 ), EXPECT_CLEAN },
		{ "carriage returns only", "a {\rb 1\r}\r", EXPECT_CLEAN },
		{ "many top-level keys", Repeat( "a { } ", 20000 ), EXPECT_CLEAN },
		{ "binary garbage", Garbage( 1, 65536 ), EXPECT_ANY },
		{ "binary garbage after a mark", "\xFF\xFE" + Garbage( 2, 65536 ), EXPECT_ANY },
		{ "braces and quotes at random", "", EXPECT_ANY },
	};
	// A mix of the grammar's own characters, the likeliest to reach odd states.
	Lcg lcg{ 7 };
	// sizeof counts the terminating NUL, so the index below is taken modulo 17, not 18. The first
	// draw, 4006077, gives index 10, the '!'.
	const char kChars[] = "{}\"[]=/\\#$! \nab01";
	// Fills the entry left empty in the table, which therefore has to stay the last one.
	std::string &mix = docs.back().text;
	for ( int i = 0; i < 65536; ++i )
		mix += kChars[lcg.Next() % ( sizeof( kChars ) - 1 )];
	return docs;
}

class KVCorpus : public TempTree
{
};

const char kValidDocument[] = "// settings\n"
							  "#include \"inc.txt\"\n"
							  "#base \"base.txt\"\n"
							  "root\n"
							  "{\n"
							  "\t\"name\"\t\"value with \\\"quotes\\\"\"\n"
							  "\tcount 12 ratio 0.5 big 0x00000000000000ff\n"
							  "\tplatform [$LINUX] { only 1 }\n"
							  "\tother 2 [!$X360]\n"
							  "\tdup 1 dup = [$POSIX] 2\n"
							  "\tnested { a { b { c \"d\" } } }\n"
							  "}\n"
							  "second [$LINUX] { x = y }\n";
} // namespace

TEST_F( KVCorpus, BrokenDocumentsLoadWithAnError )
{
	WriteFile( "etc/passwd", "outside { }" );
	for ( const Document &doc : Corpus() )
	{
		// Each document replaces the one before under the same name; the self include and self
		// base cases depend on that name being doc.txt.
		WriteFile( "mod/doc.txt", doc.text );
		PlinTest_CaptureLog( true );
		KVPtr kv( new KeyValues( "" ) );
		bool bOk = kv->LoadFromFile( Base(), "doc.txt", "MOD" );
		std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		// Only this marker counts as a reported error; other logged messages leave the flag false.
		bool bReported = log.find( "KeyValues Error: " ) != std::string::npos;
		if ( doc.expect == EXPECT_ERROR )
		{
			EXPECT_FALSE( bOk ) << doc.pszName;
			EXPECT_TRUE( bReported ) << doc.pszName;
		}
		else if ( doc.expect == EXPECT_CLEAN )
		{
			EXPECT_TRUE( bOk ) << doc.pszName << "\n" << log.substr( 0, 2000 );
			EXPECT_FALSE( bReported ) << doc.pszName;
		}
		// A failed load is always a reported one.
		EXPECT_EQ( bOk, !bReported ) << doc.pszName;
		// Whatever was read is a tree that can be walked, written and destroyed.
		(void)SaveText( kv.get() );
	}
}

TEST_F( KVCorpus, EveryTruncationAndMutationOfAValidDocument )
{
	WriteFile( "mod/inc.txt", "inc { i 1 }" );
	WriteFile( "mod/base.txt", "base { from_base 1 }" );
	const std::string valid = kValidDocument;

	// The whole document loads cleanly: the mutations below start from a good file.
	{
		WriteFile( "mod/doc.txt", valid );
		KVPtr kv( new KeyValues( "" ) );
		// The "name" value contains escaped quotes, which the expected picture shows as plain
		// ones.
		kv->SetUsesEscapeSequences( true );
		PlinTest_CaptureLog( true );
		EXPECT_TRUE( kv->LoadFromFile( Base(), "doc.txt", "MOD" ) ) << PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		// The picture assumes a host where $LINUX and $POSIX hold and $X360 does not. The second
		// dup replaces the first, the base file's key joins root at its end, and the included key
		// comes last in the chain.
		EXPECT_EQ( ChainPicture( kv.get() ),
			"root{name=s:value with \"quotes\" count=i:12 ratio=f:0.5 big=u:255 platform{only=i:1} other=i:2 "
			"dup=i:2 nested{a{b{c=s:d}}} from_base=i:1} | second{x=s:y} | inc{i=i:1}" );
	}

	PlinTest_CaptureLog( true, true );
	auto loadText = [&]( const std::string &text ) {
		KVPtr kv( new KeyValues( "" ) );
		kv->SetUsesEscapeSequences( true );
		CRecordingSpew spew;
		// No length is passed, so a NUL put in by an edit ends the text there.
		bool bOk = kv->LoadFromString( "doc.txt", text.c_str(), Base(), "MOD", nullptr, &spew );
		// Success and an empty error record must go together, whatever the edits did to the text.
		EXPECT_EQ( bOk, spew.m_Text.empty() );
		(void)SaveText( kv.get() );
		// Drains the captured log after each load, so it does not pile up over thousands of texts.
		PlinTest_TakeLog();
	};

	// Both ends are included: n = 0 loads an empty text and n = valid.size() the whole document.
	for ( size_t n = 0; n <= valid.size(); ++n )
		loadText( valid.substr( 0, n ) );

	// The fixed seed makes every run produce the same edits, so a failing text comes back on a
	// rerun. An added or removed draw changes all the texts after it.
	Lcg lcg{ 99 };
	// The NUL written in the literal is one of the 14 characters that can be drawn; only the
	// terminator is left out.
	const char kChars[] = "{}\"[]=/\\#$!\n\0x";
	for ( int i = 0; i < 3000; ++i )
	{
		std::string text = valid;
		int nEdits = 1 + int( lcg.Next() % 4 );
		for ( int e = 0; e < nEdits; ++e )
		{
			size_t nAt = lcg.Next() % text.size();
			switch ( lcg.Next() % 3 )
			{
			case 0:
				text[nAt] = kChars[lcg.Next() % ( sizeof( kChars ) - 1 )];
				break;
			case 1:
				// Removes one to eight characters; erase stops at the end of the string when fewer
				// are left.
				text.erase( nAt, 1 + lcg.Next() % 8 );
				break;
			default:
				text.insert( nAt, 1, kChars[lcg.Next() % ( sizeof( kChars ) - 1 )] );
				break;
			}
			// An erase can remove everything, and the next edit would then take a remainder by
			// zero when it picks its position.
			if ( text.empty() )
				text = "x";
		}
		loadText( text );
		// The brace-text reader gets the same bytes.
		KVPtr brace( KeyValues::ParseBraceText( "r", text.c_str() ) );
	}
	PlinTest_CaptureLog( false );
}
