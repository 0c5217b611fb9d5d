// Command tokenizer and character sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plin1/characterset.h"
#include "plin1/command.h"
#include "platform/testing/plin0_testing.h"

namespace
{
// These texts are compared whole, final newline included, so any change to the wording of the
// warnings has to be made here too.
const char *const kTokenizerOverflow =
	"CCommand::Tokenize: Encountered command which overflows the tokenizer buffer.. Skipping!\n";
const char *const kArgumentOverflow =
	"CCommand::Tokenize: Encountered command which overflows the argument buffer.. Clamped!\n";

// Copies the arguments into strings of their own, so the list stays valid after the command is
// tokenized again or cleared.
std::vector<std::string> Args( const CCommand &command )
{
	std::vector<std::string> args;
	for ( int i = 0; i < command.ArgC(); ++i )
		args.emplace_back( command[i] );
	return args;
}

// Counts exact matches only; other captured lines are passed over without failing the caller.
int CountLines( const std::vector<PlinTestLogLine_t> &lines, const char *pText )
{
	int n = 0;
	for ( const PlinTestLogLine_t &line : lines )
		n += line.text == pText;
	return n;
}

// Words( 3 ) gives "w0 w1 w2". The numbers let a test tell which words were kept, not just how
// many.
std::string Words( int nCount )
{
	std::string text;
	for ( int i = 0; i < nCount; ++i )
		text += ( i ? " w" : "w" ) + std::to_string( i );
	return text;
}

// Capture is switched on before each test of this fixture and off afterwards, even when an
// assertion ends the test early, so it does not carry over into other tests.
class CommandWarnings : public ::testing::Test
{
protected:
	void SetUp() override { PlinTest_CaptureLog( true ); }
	void TearDown() override { PlinTest_CaptureLog( false ); }
};
} // namespace

TEST( CharacterSet, MarksExactlyTheGivenBytes )
{
	characterset_t set;
	// Byte 0xff is negative where char is signed, so this member fails if the set is indexed
	// without first converting to an unsigned byte.
	BuildCharacterSet( &set, "{a\xff" );
	for ( int c = 0; c < 256; ++c )
	{
		bool bExpected = c == '{' || c == 'a' || c == 0xff;
		EXPECT_EQ( InCharacterSet( set, char( c ) ), bExpected ) << c;
	}

	// Null arguments leave the set as it was.
	BuildCharacterSet( &set, nullptr );
	BuildCharacterSet( nullptr, "x" );
	EXPECT_TRUE( InCharacterSet( set, 'a' ) );
	EXPECT_FALSE( InCharacterSet( set, 'x' ) );
}

TEST( CharacterSet, DefaultBreakSetIsBracesParenthesesApostropheColon )
{
	CCommand command;
	const characterset_t *pSet = CCommand::DefaultBreakSet();
	// A count of six together with the six lookups below fixes the set exactly: no other byte can
	// be marked.
	int nMarked = 0;
	for ( int c = 0; c < 256; ++c )
		nMarked += InCharacterSet( *pSet, char( c ) );
	EXPECT_EQ( nMarked, 6 );
	for ( char c : std::string( "{}()':" ) )
		EXPECT_TRUE( InCharacterSet( *pSet, c ) ) << c;
}

// m_pArgS is the untouched tail of the line from the second argument on, not the arguments joined
// again, so it keeps quotes, comments and trailing blanks.
struct TokenizeCase_t
{
	const char *m_pText;
	std::vector<std::string> m_Args;
	const char *m_pArgS;
};

TEST( CommandTokenize, SplitsLikeTheConsole )
{
	const TokenizeCase_t cases[] = {
		{ "gl_filter 1", { "gl_filter", "1" }, "1" },
		{ "echo \"a b\"", { "echo", "a b" }, "\"a b\"" },
		{ "a{b", { "a", "{", "b" }, "{b" },
		{ "x:y", { "x", ":", "y" }, ":y" },
		{ "f(1)", { "f", "(", "1", ")" }, "(1)" },
		{ "it's", { "it", "'", "s" }, "'s" },
		{ "say\"hi\"", { "say", "hi" }, "\"hi\"" },
		{ "cmd \"\" z", { "cmd", "", "z" }, "\"\" z" },
		{ "cmd \"a {b}\"", { "cmd", "a {b}" }, "\"a {b}\"" },
		{ "\"unterminated", { "unterminated" }, "" },
		{ "echo \"ab", { "echo", "ab" }, "\"ab" },
		{ "  spaced   out  ", { "spaced", "out" }, "out  " },
		{ "a\tb\nc\rd", { "a", "b", "c", "d" }, "b\nc\rd" },
		// "//" opens a comment only where a token would start.
		{ "a//b", { "a//b" }, "" },
		{ "cmd x // note\nnext", { "cmd", "x", "next" }, "x // note\nnext" },
		{ "cmd x // note \\\n still note\nnext", { "cmd", "x", "next" }, "x // note \\\n still note\nnext" },
		{ "cmd // all comment", { "cmd" }, "" },
		{ "// only a comment", {}, "" },
		{ "   \t ", {}, "" },
		// Bytes 128-255 end a word and start the next one.
		{ "h\xc3\xa9", { "h", "\xc3", "\xa9" }, "\xc3\xa9" },
	};
	for ( const TokenizeCase_t &c : cases )
	{
		CCommand command;
		// A line holding only blanks or a comment is accepted with zero arguments. That differs
		// from empty text, which Tokenize refuses.
		EXPECT_TRUE( command.Tokenize( c.m_pText ) ) << c.m_pText;
		EXPECT_EQ( Args( command ), c.m_Args ) << c.m_pText;
		EXPECT_STREQ( command.ArgS(), c.m_pArgS ) << c.m_pText;
		// The stored text is compared only where at least one argument was found; for blank and
		// comment lines this test leaves it open.
		if ( command.ArgC() )
		{
			EXPECT_STREQ( command.GetCommandString(), c.m_pText );
		}
	}
}

TEST( CommandTokenize, ArgumentsTextOffsetPointsAtTheSecondArgument )
{
	CCommand command;
	ASSERT_TRUE( command.Tokenize( "gl_filter 1" ) );
	// "gl_filter" is 9 characters and the blank one more, giving 10. For a quoted argument the
	// offset is that of the opening quote, and it is 0 when there is no second argument.
	EXPECT_EQ( command.ArgSOffset(), 10 );
	ASSERT_TRUE( command.Tokenize( "echo \"a b\"" ) );
	EXPECT_EQ( command.ArgSOffset(), 5 );
	ASSERT_TRUE( command.Tokenize( "single" ) );
	EXPECT_EQ( command.ArgSOffset(), 0 );
	EXPECT_STREQ( command.ArgS(), "" );
}

TEST( CommandTokenize, EmptyTextIsRefused )
{
	CCommand command;
	// Filled first, so that the refusal below also has to drop the earlier arguments and text.
	ASSERT_TRUE( command.Tokenize( "a b" ) );
	EXPECT_FALSE( command.Tokenize( "" ) );
	EXPECT_EQ( command.ArgC(), 0 );
	EXPECT_STREQ( command.GetCommandString(), "" );
	EXPECT_FALSE( command.Tokenize( nullptr ) );
	// ArgV is null when there are no arguments, while Arg answers an empty string for an index out
	// of range, so only Arg can be read without a check.
	EXPECT_EQ( command.ArgV(), nullptr );
	EXPECT_STREQ( command.Arg( 0 ), "" );
	EXPECT_STREQ( command.Arg( -1 ), "" );
}

TEST( CommandTokenize, OwnBreakSet )
{
	characterset_t set;
	BuildCharacterSet( &set, "=" );
	CCommand command;
	// A set passed in replaces the default one instead of adding to it, so the braces here are
	// ordinary word characters.
	ASSERT_TRUE( command.Tokenize( "a=b{c}", &set ) );
	EXPECT_EQ( Args( command ), ( std::vector<std::string>{ "a", "=", "b{c}" } ) );
}

// m_nTokenizerWarnings counts only the message for command text that is too long. Running out of
// argument space also refuses the line, but expects none of that message.
struct LengthCase_t
{
	std::string m_Text;
	bool m_bAccepted;
	int m_nArgs;
	int m_nTokenizerWarnings;
};

// The command text holds 510 characters; the argument texts 512 bytes with
// their terminators, which break characters can fill before the text runs out.
TEST_F( CommandWarnings, TokenizeKeepsWithinItsBuffers )
{
	// Each argument costs its length plus a terminator. 509 letters and a brace take 510 + 2 = 512
	// bytes and fit; 508 letters and two braces take 509 + 4 = 513 and do not, although both texts
	// are 510 characters long.
	const LengthCase_t cases[] = {
		{ std::string( 510, 'a' ), true, 1, 0 },
		{ std::string( 511, 'a' ), false, 0, 1 },
		{ "\"" + std::string( 509, 'a' ), true, 1, 0 },
		{ std::string( 509, 'a' ) + "{", true, 2, 0 },      // exactly 512 bytes of arguments
		{ std::string( 508, 'a' ) + "{{", false, 0, 0 },    // the last brace does not fit
		{ std::string( 507, 'a' ) + "{{b", false, 0, 0 },   // no room at all for the last word
		{ std::string( 500, 'a' ) + "{}(){}():", false, 0, 0 },
	};
	for ( const LengthCase_t &c : cases )
	{
		CCommand command;
		EXPECT_EQ( command.Tokenize( c.m_Text.c_str() ), c.m_bAccepted ) << c.m_Text.size();
		EXPECT_EQ( command.ArgC(), c.m_nArgs ) << c.m_Text.size();
		if ( !c.m_bAccepted )
		{
			EXPECT_STREQ( command.GetCommandString(), "" );
		}
		// The log is taken once for every case, so each count covers that case alone.
		EXPECT_EQ( CountLines( PlinTest_TakeLog(), kTokenizerOverflow ), c.m_nTokenizerWarnings ) << c.m_Text.size();
	}

	CCommand command;
	ASSERT_TRUE( command.Tokenize( std::string( 510, 'a' ).c_str() ) );
	EXPECT_EQ( strlen( command[0] ), 510u );
}

TEST_F( CommandWarnings, TokenizeClampsAt64Arguments )
{
	const struct
	{
		int m_nWords;
		int m_nArgs;
		int m_nWarnings;
	} cases[] = { { 63, 63, 0 }, { 64, 64, 1 }, { 70, 64, 1 } };
	// The warning comes as soon as the 64th argument is stored, even if nothing follows it. Extra
	// words are dropped from the end and the line still counts as accepted: of 70 words, w0 to w63
	// remain.
	for ( const auto &c : cases )
	{
		CCommand command;
		EXPECT_TRUE( command.Tokenize( Words( c.m_nWords ).c_str() ) ) << c.m_nWords;
		EXPECT_EQ( command.ArgC(), c.m_nArgs ) << c.m_nWords;
		EXPECT_EQ( std::string( command[c.m_nArgs - 1] ), "w" + std::to_string( c.m_nArgs - 1 ) );
		EXPECT_EQ( CountLines( PlinTest_TakeLog(), kArgumentOverflow ), c.m_nWarnings ) << c.m_nWords;
	}
}

TEST( CommandCopy, CopiesRetokenizeTheText )
{
	CCommand original;
	ASSERT_TRUE( original.Tokenize( "bind k \"say hi\"" ) );

	CCommand copy( original );
	EXPECT_EQ( Args( copy ), Args( original ) );
	EXPECT_STREQ( copy.ArgS(), "k \"say hi\"" );
	EXPECT_NE( copy[2], original[2] );   // its own argument texts

	CCommand assigned;
	assigned = original;
	EXPECT_EQ( Args( assigned ), Args( original ) );
	// Self-assignment uses the same text as source and destination, so it must not clear the
	// command before reading from it.
	assigned = assigned;
	EXPECT_EQ( Args( assigned ), Args( original ) );

	// The command name is dropped and the second argument moves to index 0. A command without
	// arguments, as below, leaves nothing.
	CCommand arguments( COMMAND_ARGUMENTS_ONLY, original );
	EXPECT_EQ( Args( arguments ), ( std::vector<std::string>{ "k", "say hi" } ) );

	CCommand single;
	ASSERT_TRUE( single.Tokenize( "alone" ) );
	CCommand none( COMMAND_ARGUMENTS_ONLY, single );
	EXPECT_EQ( none.ArgC(), 0 );

	// Clearing the source shows that the copy holds its own storage: its last argument must still
	// be readable.
	original.Clear();
	EXPECT_EQ( original.ArgC(), 0 );
	EXPECT_STREQ( original.ArgS(), "" );
	EXPECT_STREQ( copy[2], "say hi" );
}

TEST( CommandFind, ValuesAfterNamedArguments )
{
	CCommand command;
	// The names in the table differ in case from those in the line, as the search ignores case.
	// The default of -5 comes back only when a name is not found: "-x" is found with an empty
	// value and "640" with "-h", and both read as 0.
	ASSERT_TRUE( command.Tokenize( "mode -W 640 -h 480 -x" ) );
	const struct
	{
		const char *m_pName;
		const char *m_pValue;
		int m_nInt;
	} cases[] = {
		{ "-w", "640", 640 },
		{ "-H", "480", 480 },
		{ "-x", "", 0 },            // the last argument has no value after it
		{ "-y", nullptr, -5 },
		{ "mode", nullptr, -5 },   // the command name is not searched
		{ "640", "-h", 0 },
	};
	for ( const auto &c : cases )
	{
		const char *pValue = command.FindValueAfter( c.m_pName );
		if ( c.m_pValue )
		{
			EXPECT_STREQ( pValue, c.m_pValue ) << c.m_pName;
		}
		else
		{
			EXPECT_EQ( pValue, nullptr ) << c.m_pName;
		}
		EXPECT_EQ( command.FindIntAfter( c.m_pName, -5 ), c.m_nInt ) << c.m_pName;
	}

	// With the name as the only argument, there is nothing left to search.
	ASSERT_TRUE( command.Tokenize( "mode" ) );
	EXPECT_EQ( command.FindValueAfter( "mode" ), nullptr );
}

TEST( CommandFromArguments, MatchesTheTokenizedText )
{
	const struct
	{
		std::vector<const char *> m_Args;
		const char *m_pText;
		std::vector<std::string> m_Expected;
	} cases[] = {
		{ { "gl_filter", "1" }, "gl_filter 1", { "gl_filter", "1" } },
		{ { "echo", "a b" }, "echo \"a b\"", { "echo", "a b" } },
		{ { "two words", "x" }, "\"two words\" x", { "two words", "x" } },
		{ { "cmd" }, "cmd", { "cmd" } },
	};
	for ( const auto &c : cases )
	{
		// The constructor takes a pointer to non-const pointers, while the table entry is const,
		// hence the cast.
		CCommand built( int( c.m_Args.size() ), const_cast<const char **>( c.m_Args.data() ) );
		EXPECT_EQ( Args( built ), c.m_Expected ) << c.m_pText;
		EXPECT_STREQ( built.GetCommandString(), c.m_pText );
		CCommand tokenized;
		ASSERT_TRUE( tokenized.Tokenize( c.m_pText ) );
		// The arguments text starts where the second argument was written, as in a tokenized line.
		EXPECT_STREQ( built.ArgS(), tokenized.ArgS() ) << c.m_pText;
	}

	// A null argument is the empty text (which a tokenized line cannot hold).
	const char *withNull[] = { "say", nullptr, "x" };
	// The empty argument leaves two blanks side by side in the stored text. Tokenizing that text
	// would give only "say" and "x", so the text does not always reproduce the arguments.
	CCommand built( 3, withNull );
	EXPECT_EQ( Args( built ), ( std::vector<std::string>{ "say", "", "x" } ) );
	EXPECT_STREQ( built.GetCommandString(), "say  x" );
}

TEST_F( CommandWarnings, FromArgumentsRefusesWhatDoesNotFit )
{
	std::vector<std::string> storage;
	// The returned pointers lead into storage, which outlives the call. Each further call
	// reassigns storage, so only the newest list may be used.
	auto List = [&storage]( int nCount, const std::string &arg ) {
		storage.assign( size_t( nCount ), arg );
		std::vector<const char *> list;
		for ( const std::string &s : storage )
			list.push_back( s.c_str() );
		return list;
	};

	{
		// 64 arguments are accepted here without a warning, whereas tokenizing a line of 64 words
		// logs one.
		std::vector<const char *> list = List( 64, "a" );
		CCommand fits( int( list.size() ), list.data() );
		EXPECT_EQ( fits.ArgC(), 64 );
		EXPECT_TRUE( PlinTest_TakeLog().empty() );
	}
	// Each entry breaks a different limit. In the last, each argument is 168 characters: with
	// terminators 3 * 169 = 507 bytes fit, but quoted and separated by blanks they need 3 * 170 +
	// 2 = 512 characters of text.
	const struct
	{
		int m_nCount;
		std::string m_Arg;
	} refused[] = {
		{ 65, "a" },                              // more arguments than pointers
		{ 2, std::string( 300, 'a' ) },           // 602 bytes of argument texts
		{ 3, "a " + std::string( 166, 'b' ) },    // 507 bytes of arguments, but 512 characters of quoted text
	};
	for ( const auto &c : refused )
	{
		std::vector<const char *> list = List( c.m_nCount, c.m_Arg );
		CCommand command( int( list.size() ), list.data() );
		EXPECT_EQ( command.ArgC(), 0 ) << c.m_nCount;
		EXPECT_STREQ( command.GetCommandString(), "" );
		EXPECT_EQ( PlinTest_TakeLog().size(), 1u ) << c.m_nCount;
	}
	// A null list with a positive count, or a negative count, gives an empty command instead of
	// reading the list.
	CCommand nullList( 2, nullptr );
	EXPECT_EQ( nullList.ArgC(), 0 );
	CCommand negative( -1, nullptr );
	EXPECT_EQ( negative.ArgC(), 0 );
}

TEST( CommandTokenize, OwnArgumentsTextCanBeTokenizedAgain )
{
	// Dropping the command name in place: the text lies in the command's own buffer.
	CCommand command;
	ASSERT_TRUE( command.Tokenize( "bind k \"say hi\"" ) );
	// Source and destination overlap, the source starting 5 bytes in, so Tokenize must not clear
	// its buffer or write its terminator before the text has been moved.
	ASSERT_TRUE( command.Tokenize( command.ArgS() ) );
	EXPECT_EQ( Args( command ), ( std::vector<std::string>{ "k", "say hi" } ) );
	EXPECT_STREQ( command.GetCommandString(), "k \"say hi\"" );
	EXPECT_STREQ( command.ArgS(), "\"say hi\"" );
}
