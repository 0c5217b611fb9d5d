// Shader sources as text: tables of small texts for comment stripping, masking per
// target, directive blanking and whitespace collapsing; expansion with includes and
// the refused include names; the programs a source declares; the header values.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kfx/kfx_shadersource.h"
#include "kfx_source_fixture.h"

namespace
{
// Works on its own copy: StripComments overwrites comments with blanks in place, so the text keeps
// its length.
std::string Stripped( std::string text )
{
	StripComments( text.data() );
	return text;
}

std::vector<std::string> Lines( const std::string &text )
{
	std::vector<std::string> lines;
	std::stringstream in( text );
	std::string line;
	while ( std::getline( in, line ) )
		lines.push_back( line );
	return lines;
}

std::string Trim( const std::string &s )
{
	const size_t b = s.find_first_not_of( " \t" );
	if ( b == std::string::npos )
		return "";
	return s.substr( b, s.find_last_not_of( " \t" ) - b + 1 );
}

// Line numbers from 1.
const char *const kSource =
	"HEADER\n"                                    // 1
	"{\n"                                         // 2
	"\tVersion = 3;\n"                            // 3
	"\tDevShader = true;\n"                       // 4
	"\tDescription = \"A\\tb\" \"c\";\n"          // 5
	"\tCompileTargets = IS_SM_50 && PC;\n"        // 6
	"}\n"                                         // 7
	"MODES\n"                                     // 8
	"{\n"                                         // 9
	"\tDefault( S_A );\n"                         // 10
	"}\n"                                         // 11
	"FEATURES\n"                                  // 12
	"{\n"                                         // 13
	"\tFeature( F_A, 0..1 );\n"                   // 14
	"}\n"                                         // 15
	"#line 1 \"x\"\n"                             // 16
	"COMMON\n"                                    // 17
	"{\n"                                         // 18
	"\tfloat4 c;\n"                               // 19
	"}\n"                                         // 20
	"struct VS_INPUT\n"                           // 21
	"{\n"                                         // 22
	"\tfloat3 pos;\n"                             // 23
	"}\n"                                         // 24
	"struct PS_INPUT\n"                           // 25
	"{\n"                                         // 26
	"\tfloat4 col;\n"                             // 27
	"}\n"                                         // 28
	"VS\n"                                        // 29
	"{\n"                                         // 30
	"\tStaticCombo( S_A, 0..1, Sys( ALL ) );\n"   // 31
	"\tif ( x ) {\n"                              // 32
	"\t}\n"                                       // 33
	"}\n"                                         // 34
	"PS\n"                                        // 35
	"{\n"                                         // 36
	"\tcode;\n"                                   // 37
	"}\n";                                        // 38
} // namespace

TEST( KfxShaderSourceText, StripsCommentsAndKeepsLiteralsAndLineEnds )
{
	struct Case
	{
		const char *m_pszIn;
		const char *m_pszOut;
	} cases[] = {
		{ "a // b\nc", "a     \nc" },
		{ "a /* b\nc */ d", "a     \n     d" },
		{ "/*/ x */y", "    x */y" },
		{ "x /*/y", "x    y" },
		{ "/* abc", "      " },
		{ "a\r\n// x\r\nb", "a\r\n    \r\nb" },
		{ "/* 1\n2\n3 */ bad", "    \n \n     bad" },
		// A literal is text: a comment marker inside it is kept, and so is the digest's input.
		{ "s = \"http://x\"; // c", "s = \"http://x\";     " },
		{ "\"/*\" x /* c */", "\"/*\" x        " },
		{ "\"a\\\"//b\" c", "\"a\\\"//b\" c" },
		// A literal ends at its line: a stray quote does not hide later comments.
		{ "\"open\n// c", "\"open\n    " },
	};
	for ( const Case &c : cases )
		EXPECT_EQ( Stripped( c.m_pszIn ), c.m_pszOut ) << c.m_pszIn;
}

TEST( KfxShaderSourceText, MaskingKeepsTheLinesOfEachTarget )
{
	struct Case
	{
		int m_nTarget;
		bool m_bKeepFeatures;
		std::vector<int> m_Kept;   // lines left as they were; every other line is blank
	} cases[] = {
		{ 0, false, { 14, 16 } },
		{ 1, false, { 16, 19, 21, 22, 23, 24, 25, 26, 27, 28, 31, 32, 33 } },
		{ 2, false, { 16, 19, 25, 26, 27, 28, 37 } },
		{ 3, false, { 16, 19, 25, 26, 27, 28 } },
		{ 4, false, { 16, 19 } },
		{ 7, false, { 10 } },
		{ 1, true, { 12, 13, 14, 15, 16, 19, 21, 22, 23, 24, 25, 26, 27, 28, 31, 32, 33 } },
	};
	const std::vector<std::string> original = Lines( kSource );
	for ( const Case &c : cases )
	{
		std::string text = kSource;
		ASSERT_TRUE( MaskUnusedParts( text.data(), c.m_nTarget, c.m_bKeepFeatures ) ) << c.m_nTarget;
		// Parts are overwritten with blanks rather than cut, so length and line count stay and
		// positions still match the source.
		ASSERT_EQ( text.size(), strlen( kSource ) );
		const std::vector<std::string> lines = Lines( text );
		ASSERT_EQ( lines.size(), original.size() );
		for ( size_t i = 0; i < lines.size(); ++i )
		{
			const bool bKept = std::find( c.m_Kept.begin(), c.m_Kept.end(), int( i + 1 ) ) != c.m_Kept.end();
			const std::string expected = bKept ? original[i] : "";
			// A kept line must match to the last character, indentation included; a masked one may
			// still hold blanks and is trimmed first.
			EXPECT_EQ( bKept ? lines[i] : Trim( lines[i] ), expected ) << "target " << c.m_nTarget << " line " << i + 1;
		}
	}
	// Target 0 with the features kept changes nothing but comments.
	std::string whole = kSource;
	ASSERT_TRUE( MaskUnusedParts( whole.data(), 0, true ) );
	EXPECT_EQ( whole, kSource );
}

// Targets 8 to 11 each leave one header value on its own line, without the name, the equal sign
// and the semicolon. The description keeps its quotes and backslashes; turning \t into a tab is
// left to ReadDescription.
TEST( KfxShaderSourceText, MaskingLeavesOnlyTheHeaderValue )
{
	struct Case
	{
		int m_nTarget;
		int m_nLine;
		const char *m_pszValue;
	} cases[] = {
		{ 8, 3, "3" },
		{ 9, 4, "true" },
		{ 10, 6, "IS_SM_50 && PC" },
		{ 11, 5, "\"A\\tb\" \"c\"" },
	};
	for ( const Case &c : cases )
	{
		std::string text = kSource;
		ASSERT_TRUE( MaskUnusedParts( text.data(), c.m_nTarget, false ) );
		const std::vector<std::string> lines = Lines( text );
		for ( size_t i = 0; i < lines.size(); ++i )
			EXPECT_EQ( Trim( lines[i] ), int( i + 1 ) == c.m_nLine ? c.m_pszValue : "" ) << c.m_nTarget << " line " << i + 1;
	}
}

TEST( KfxShaderSourceText, MaskingErrorsNameTheirLine )
{
	struct Case
	{
		const char *m_pszText;
		int m_nTarget;
		const char *m_pszMessage;
	} cases[] = {
		{ "int x;\n", 1, "Unknown text found. This is usually caused by a '{' or '}' not tabbed properly or an invalid declaration at the global scope. (line 1):\nint x;\n" },
		{ "VS\n{\n}\n  stray text that is longer than thirty-one characters\n", 2,
			"(line 4):\nstray text that is longer than \n" },
		{ "/* 1\n2\n3 */\nbad\n", 0, "(line 4):\nbad\n" },
		{ "HEADER\n{\n\tVersion 3\n}\n", 8, "Equal sign not found after token \"Version\"! (line 3)\n" },
		// A declaration at the top level fails every target.
		{ "COMMON\n{\n}\nStaticCombo( S_A, 0..1, Sys( ALL ) );\n", 7, "(line 4):\nStaticCombo( S_A, 0..1, Sys( AL\n" },
	};
	for ( const Case &c : cases )
	{
		std::string text = c.m_pszText;
		// Starts as true so that the check below fails unless the call itself returned false.
		bool bOk = true;
		const std::string errors = KfxErrorsOf( [&] { bOk = MaskUnusedParts( text.data(), c.m_nTarget, false ); } );
		EXPECT_FALSE( bOk ) << c.m_pszText;
		EXPECT_NE( errors.find( c.m_pszMessage ), std::string::npos ) << c.m_pszText << "\n" << errors;
	}
	// The same declaration indented inside COMMON is kept for the programs.
	std::string inside = "COMMON\n{\n\tStaticCombo( S_A, 0..1, Sys( ALL ) );\n}\n";
	ASSERT_TRUE( MaskUnusedParts( inside.data(), 3, false ) );
	EXPECT_EQ( Lines( inside )[2], "\tStaticCombo( S_A, 0..1, Sys( ALL ) );" );
}

TEST( KfxShaderSourceText, DirectivesAndWhitespace )
{
	// Lines with #define and #undef stay while the other directives are blanked, and a backslash
	// at the line end carries the blanking on to the next line: "more" goes, "keep" stays.
	// Collapsing turns a run of blanks, tabs and line ends into one blank and drops it at the
	// start but not at the end, hence "a b c " with its last blank.
	struct Case
	{
		const char *m_pszIn;
		const char *m_pszDirectives;
		const char *m_pszCollapsed;
	} cases[] = {
		{ "#define A 1\n#if X\nint a;\n#endif\n", "#define A 1\n     \nint a;\n      \n", "#define A 1 #if X int a; #endif " },
		{ "#pragma a \\\nmore\nkeep\n", "           \n    \nkeep\n", "#pragma a \\ more keep " },
		{ "  #include \"x\"\n#undef A\n", "              \n#undef A\n", "#include \"x\" #undef A " },
		{ "  a \t b\r\n\nc  ", "  a \t b\r\n\nc  ", "a b c " },
		{ " \t\r\n", " \t\r\n", "" },
		{ "", "", "" },
	};
	for ( const Case &c : cases )
	{
		std::string directives = c.m_pszIn;
		BlankPreprocessorDirectives( directives.data() );
		EXPECT_EQ( directives, c.m_pszDirectives ) << c.m_pszIn;
		std::string collapsed = c.m_pszIn;
		CollapseWhitespace( collapsed.data() );
		// Compared as C strings because collapsing shortens the text and ends it with a NUL, while
		// the std::string keeps its old size.
		EXPECT_STREQ( collapsed.c_str(), c.m_pszCollapsed ) << c.m_pszIn;
	}
}

TEST( KfxShaderSourceText, Primitives )
{
	// "ab\r\n" takes offsets 0 to 3, "cd\r" 4 to 6 and "ef\n" 7 to 9. A \r\n pair is one line end,
	// a lone \r is one too, and at the terminator there is no next line, hence null.
	char text[] = "ab\r\ncd\ref\n";
	EXPECT_EQ( NextLine( text ), text + 4 );
	EXPECT_EQ( NextLine( text + 4 ), text + 7 );
	EXPECT_EQ( NextLine( text + 7 ), text + 10 );
	EXPECT_EQ( NextLine( text + 10 ), nullptr );
	EXPECT_EQ( NextLine( nullptr ), nullptr );
	BlankToEndOfLine( text + 4 );
	EXPECT_STREQ( text, "ab\r\n  \ref\n" );
	BlankToEndOfLine( nullptr );

	// The keyword must be followed by a parenthesis or a blank. Without that rule "FeatureRule("
	// would pass for "Feature"; the bare word at the end of the text is refused too.
	EXPECT_TRUE( StartsWithKeyword( "Feature( F_A", "Feature" ) );
	EXPECT_TRUE( StartsWithKeyword( "Feature F_A", "Feature" ) );
	EXPECT_FALSE( StartsWithKeyword( "FeatureRule( x", "Feature" ) );
	EXPECT_FALSE( StartsWithKeyword( "Feature", "Feature" ) );

	char combo[] = "StaticCombo( S_A, 0..1, Sys( ALL ) );";
	// Leaves the current token and the punctuation after it: from StaticCombo past "( " to S_A,
	// then past ", " to 0..1.
	char *p = SkipToNextToken( combo );
	EXPECT_EQ( strncmp( p, "S_A", 3 ), 0 );
	p = SkipToNextToken( p );
	EXPECT_EQ( strncmp( p, "0..1", 4 ), 0 );
	char list[] = "S_A==1 , S_B )";
	// A list item runs up to its comma, so "==1 " is passed over along with S_A; after the last
	// item the skip stops at the closing parenthesis.
	EXPECT_EQ( strncmp( SkipToNextListItem( list ), "S_B", 3 ), 0 );
	char end[] = "S_B )";
	EXPECT_EQ( *SkipToNextListItem( end ), ')' );
}

// The only caller of KfxInit in this program: the flag it sets is process-wide.
TEST( KfxShaderSourceText, InitRunsOnce )
{
	// Put back before the first assertion, since a failing ASSERT leaves the function and later
	// tests would run with a null file system.
	IFileSystem *pSaved = g_pFullFileSystem;
	g_pFullFileSystem = nullptr;
	PlinTest_CaptureLog( true );
	KfxInit( false );
	// The first call fails for want of a file system and still counts as a call: the second is
	// reported as a repeat and does not get as far as that check.
	KfxInit( false );
	const std::vector<PlinTestLogLine_t> lines = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	g_pFullFileSystem = pSaved;
	ASSERT_EQ( lines.size(), 2u );
	EXPECT_EQ( lines[0].channel, "Kfx" );
	EXPECT_EQ( lines[0].severity, 4 );
	EXPECT_EQ( lines[0].text, "*** kfx_common(91): g_pFullFileSystem must be set up before calling KfxInit!\n" );
	EXPECT_EQ( lines[0].file, "kfx_common" );
	EXPECT_EQ( lines[0].line, 91 );
	EXPECT_EQ( lines[1].text, "*** kfx_common(81): Don't call KfxInit() more than once!" );
	EXPECT_EQ( lines[1].line, 81 );
}

// ---------------------------------------------------------------------------
// Files

using KfxShaderSourceFiles = KfxSourceTree;

// Included text is appended after the shader rather than pasted where the #include stood, and
// files named inside includes wait their turn: shader, a, b, then c, though a names c in its first
// line. The system file comes before them.
TEST_F( KfxShaderSourceFiles, ExpansionReadsEachIncludeOnceBreadthFirst )
{
	Write( "src/system.fxc", "// sys\n#define SYS 1\n" );
	Write( "src/shader.kfx",
		"COMMON\n{\n\t#include \"a.fxc\"\n\t#include \"A.FXC\"\n\t#include \"b.fxc\"\n\tCOMMON_CODE\n}\n"
		"VS\n{\n\tVS_CODE\n}\nPS\n{\n\tPS_CODE\n}\n" );
	Write( "src/a.fxc", "#include \"c.fxc\"\nA_CODE // a\n#if 0\n#endif\n" );
	Write( "src/b.fxc", "#include \"a.fxc\"\nB_CODE\n" );
	Write( "src/c.fxc", "C_CODE\n" );
	CUtlBuffer out;
	ASSERT_TRUE( ExpandShaderSource( out, "shader.kfx", 1 ) );
	const std::string text( static_cast<const char *>( out.Base() ) );
	EXPECT_EQ( size_t( out.TellPut() ), text.size() + 1 );
	const size_t nSys = text.find( "#define SYS 1" );   // system.fxc keeps its directives
	const size_t nCommon = text.find( "COMMON_CODE" ), nVs = text.find( "VS_CODE" );
	const size_t nA = text.find( "A_CODE" ), nB = text.find( "B_CODE" ), nC = text.find( "C_CODE" );
	ASSERT_NE( nSys, std::string::npos );
	EXPECT_LT( nSys, nCommon );
	EXPECT_LT( nCommon, nVs );
	EXPECT_LT( nVs, nA );
	EXPECT_LT( nA, nB );
	EXPECT_LT( nB, nC );
	// The file a.fxc is named three times, once in capitals and once from b.fxc; names compare
	// without regard to case, so it is read once.
	EXPECT_EQ( text.find( "A_CODE", nA + 1 ), std::string::npos );
	EXPECT_EQ( text.find( "PS_CODE" ), std::string::npos );
	EXPECT_EQ( text.find( "#include" ), std::string::npos );
	EXPECT_EQ( text.find( "#if" ), std::string::npos );
	EXPECT_EQ( text.find( "// " ), std::string::npos );

	// The checksum form: no system file, the FEATURES section whole, whitespace collapsed.
	Write( "src/small.kfx", "FEATURES\n{\n\tFeature( F_A, 0..1 ); // c\n}\nVS\n{\n\t#include \"c.fxc\"\n\tx  =  1;\n}\n" );
	CUtlBuffer sum;
	// In this form #include lines stay in the text, and the included file still follows at the
	// end. For target 1 the name VS and its braces are blanked; target 0 below keeps them.
	ASSERT_TRUE( ExpandShaderSourceForChecksum( sum, "small.kfx", 1 ) );
	EXPECT_STREQ( static_cast<const char *>( sum.Base() ), "FEATURES { Feature( F_A, 0..1 ); } #include \"c.fxc\" x = 1; C_CODE " );
	CUtlBuffer whole;
	ASSERT_TRUE( ExpandShaderSourceForChecksum( whole, "small.kfx", 0 ) );
	EXPECT_STREQ( static_cast<const char *>( whole.Base() ),
		"FEATURES { Feature( F_A, 0..1 ); } VS { #include \"c.fxc\" x = 1; } C_CODE " );
}

TEST_F( KfxShaderSourceFiles, ExpansionFailuresAndRefusedIncludes )
{
	Write( "src/system.fxc", "" );
	const std::string longName( 260, 'n' );
	// A name in angle brackets is read as empty and fails on opening. Names that climb out with
	// "..", start at the root, carry a drive letter or exceed 259 characters are refused before
	// that, with the include named. A stray word at the top level fails in masking.
	struct Case
	{
		std::string m_Text;
		std::string m_Message;
	} cases[] = {
		{ "VS\n{\n\t#include \"missing.fxc\"\n}\n", "*** kfx_common(977): Error opening file \"missing.fxc\"!\n\n" },
		{ "VS\n{\n\t#include <missing.fxc>\n}\n", "*** kfx_common(977): Error opening file \"\"!\n\n" },
		{ "VS\n{\n\t#include \"../escape.fxc\"\n}\n", "Include \"../escape.fxc\" in \"bad.kfx\" refused!" },
		{ "VS\n{\n\t#include \"/etc/hosts\"\n}\n", "Include \"/etc/hosts\" in \"bad.kfx\" refused!" },
		{ "VS\n{\n\t#include \"c:\\x.fxc\"\n}\n", "refused!" },
		{ "VS\n{\n\t#include \"" + longName + "\"\n}\n", "Include \"" + longName.substr( 0, 259 ) + "\" in \"bad.kfx\" refused!" },
		{ "stray\n", "*** kfx_common(987): Error masking unused parts for \"bad.kfx\"!\n\n" },
	};
	for ( const Case &c : cases )
	{
		Write( "src/bad.kfx", c.m_Text );
		CUtlBuffer out;
		bool bOk = true;
		const std::string errors = KfxErrorsOf( [&] { bOk = ExpandShaderSource( out, "bad.kfx", 1 ); } );
		EXPECT_FALSE( bOk ) << c.m_Text;
		EXPECT_NE( errors.find( c.m_Message ), std::string::npos ) << errors;
	}
	// A name of exactly 259 characters is taken.
	const std::string name259 = std::string( 200, 'd' ) + "/" + std::string( 58, 'f' );
	Write( "src/" + name259, "LONG_OK\n" );
	Write( "src/ok.kfx", "VS\n{\n\t#include \"" + name259 + "\"\n}\n" );
	CUtlBuffer out;
	ASSERT_TRUE( ExpandShaderSource( out, "ok.kfx", 1 ) );
	EXPECT_NE( std::string( static_cast<const char *>( out.Base() ) ).find( "LONG_OK" ), std::string::npos );

	CUtlBuffer missing;
	const std::string errors = KfxErrorsOf( [&] { EXPECT_FALSE( ExpandShaderSourceForChecksum( missing, "nothere.kfx", 1 ) ); } );
	EXPECT_NE( errors.find( "*** kfx_common(1056): Error opening file \"nothere.kfx\"!" ), std::string::npos );
}

TEST_F( KfxShaderSourceFiles, DeclaredProgramsIncludeTheFirstLine )
{
	// VS stands on the very first line, with no line end before it to search for. DS appears in a
	// comment and must not count.
	Write( "dir/first.kfx", "VS\n{\n}\nPS\n{\n}\n// DS\n" );
	CUtlVector<bool> declared;
	ASSERT_TRUE( FindDeclaredPrograms( declared, "dir/first.kfx" ) );
	// The index is the program number: VS sets 1 and PS sets 2, while index 0 stays false.
	ASSERT_EQ( declared.Count(), 6 );
	const bool expected[6] = { false, true, true, false, false, false };
	for ( int i = 0; i < 6; ++i )
		EXPECT_EQ( declared[i], expected[i] ) << i;
	const std::string errors = KfxErrorsOf( [&] { EXPECT_FALSE( FindDeclaredPrograms( declared, "none.kfx" ) ); } );
	EXPECT_NE( errors.find( "\n*** kfx_common(1292): Error opening file \"none.kfx\"!\n\n" ), std::string::npos );
}

TEST_F( KfxShaderSourceFiles, HeaderValues )
{
	struct Case
	{
		const char *m_pszHeader;
		bool m_bVersionOk;
		int m_nVersion;
		bool m_bDescriptionOk;
		const char *m_pszDescription;
		bool m_bDevOk;
		bool m_bDev;
	} cases[] = {
		{ "\tVersion = 3;\n\tDevShader = true;\n\tDescription = \"A\\tB\" \"C\";\n", true, 3, true, "A\tBC", true, true },
		{ "\tDescription = \"x\\\\y\\n\\q\";\n", true, 0, true, "x\\y\nq", true, false },
		{ "\tDevShader = false;\n\tVersion = -12;\n", true, -12, true, "", true, false },
		{ "\tVersion = many;\n", false, 0, true, "", true, false },
		{ "\tVersion = 99999999999;\n", false, 0, true, "", true, false },
		{ "\tDescription = \"open;\n", true, 0, false, "", true, false },
		{ "\tDescription = 42;\n", true, 0, false, "", true, false },
		// Masking fails: no value is read from the text it left.
		{ "\tVersion 3\n\tDevShader true\n", false, 0, true, "", false, false },
	};
	for ( const Case &c : cases )
	{
		Write( "dir/h.kfx", std::string( "HEADER\n{\n" ) + c.m_pszHeader + "}\n" );
		KfxShaderFileData_t data;
		strcpy( data.m_szShaderName, "h.kfx" );
		strcpy( data.m_szRelativePath, "dir/h.kfx" );
		PlinTest_CaptureLog( true );
		EXPECT_EQ( ReadShaderVersion( data ), c.m_bVersionOk ) << c.m_pszHeader;
		// The number is compared only after a successful read, so nothing is promised about
		// m_nVersion after a failure. The flag further down is compared in either case and must be
		// false when its read failed.
		if ( c.m_bVersionOk )
		{
			EXPECT_EQ( data.m_nVersion, c.m_nVersion ) << c.m_pszHeader;
		}
		strcpy( data.m_szShaderName, "h.kfx" );
		strcpy( data.m_szRelativePath, "dir/h.kfx" );
		EXPECT_EQ( ReadDescription( data ), c.m_bDescriptionOk ) << c.m_pszHeader;
		if ( c.m_bDescriptionOk )
		{
			EXPECT_STREQ( data.m_Description.Get(), c.m_pszDescription ) << c.m_pszHeader;
		}
		EXPECT_EQ( ReadDevShaderFlag( data ), c.m_bDevOk ) << c.m_pszHeader;
		EXPECT_EQ( data.m_bDevShader, c.m_bDev ) << c.m_pszHeader;
		PlinTest_TakeLog();
		PlinTest_CaptureLog( false );
	}
	KfxShaderFileData_t data;
	// The two names differ to show which one the messages print: the shader name, not the path.
	strcpy( data.m_szShaderName, "gone" );
	strcpy( data.m_szRelativePath, "gone.kfx" );
	const std::string errors = KfxErrorsOf( [&] {
		EXPECT_FALSE( ReadShaderVersion( data ) );
		EXPECT_FALSE( ReadDevShaderFlag( data ) );
		EXPECT_FALSE( ReadDescription( data ) );
	} );
	EXPECT_NE( errors.find( "\n*** kfx_common(5248): Error opening file \"gone\"!\n\n" ), std::string::npos );
	EXPECT_NE( errors.find( "\n*** kfx_common(5214): Error opening file \"gone\"!\n\n" ), std::string::npos );
	EXPECT_NE( errors.find( "\n*** kfx_common(5287): Error opening file \"gone\"!\n\n" ), std::string::npos );
}
