// Debug output and name tables: the debug-output callback (called directly, and
// installed on a debug context as -gl_debug has it), the name tables and mask decoding,
// and the two debug writers.
#include "tests/common/glmtestfixture.h"

#include <string>
#include <vector>

#include "gl/mobl/glmdebug.h"
#include "plin0/logging.h"
#include "plin1/convar.h"

namespace
{
// One captured log line without its channel, which RenderSystemLines has already filtered on.
struct LoggedLine_t
{
	int m_nSeverity;
	std::string m_Text;
};

// Takes the captured log and drops the lines of other channels, so the tests can rely on exact
// line counts. PlinTest_CaptureLog has to be on before the code under test runs.
std::vector<LoggedLine_t> RenderSystemLines()
{
	std::vector<LoggedLine_t> lines;
	for ( const auto &l : PlinTest_TakeLog() )
	{
		if ( l.channel == "RenderSystem" )
			lines.push_back( { l.severity, l.text } );
	}
	return lines;
}
} // namespace

TEST( GLMDebugOutput, CallbackLogsByTypeAndSetting )
{
	struct Case
	{
		// Value of gl_debug_output. In the rows with 0 only the error type is still logged. With 1
		// every type tried is logged, the last two at LS_DETAILED, and a type without a name, such
		// as the marker, prints UNKNOWN but is not dropped.
		int m_nDebugOutput;
		unsigned int m_nType;
		int m_nSeverity;   // -1: not logged
		const char *m_pszLine;
	} cases[] = {
		{ 1, GL_DEBUG_TYPE_ERROR, LS_WARNING, "GL: [API][ERROR][HIGH][7]: text\n" },
		{ 1, GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, LS_WARNING, "GL: [API][DEPRECATION][HIGH][7]: text\n" },
		{ 1, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, LS_WARNING, "GL: [API][UNDEFINED_BEHAVIOR][HIGH][7]: text\n" },
		{ 1, GL_DEBUG_TYPE_PORTABILITY, LS_WARNING, "GL: [API][PORTABILITY][HIGH][7]: text\n" },
		{ 1, GL_DEBUG_TYPE_PERFORMANCE, LS_WARNING, "GL: [API][PERFORMANCE][HIGH][7]: text\n" },
		{ 1, GL_DEBUG_TYPE_OTHER, LS_DETAILED, "GL: [API][OTHER][HIGH][7]: text\n" },
		{ 1, GL_DEBUG_TYPE_MARKER, LS_DETAILED, "GL: [API][UNKNOWN][HIGH][7]: text\n" },
		{ 0, GL_DEBUG_TYPE_ERROR, LS_WARNING, "GL: [API][ERROR][HIGH][7]: text\n" },
		{ 0, GL_DEBUG_TYPE_PERFORMANCE, -1, nullptr },
		{ 0, GL_DEBUG_TYPE_OTHER, -1, nullptr },
	};
	for ( const Case &c : cases )
	{
		gl_debug_output.SetValue( c.m_nDebugOutput );
		PlinTest_CaptureLog( true );
		// Called directly, so no GL context is needed. The 4 is the length of "text", and the
		// expected lines show that the callback adds the newline itself.
		GLMDebugOutputCallback( GL_DEBUG_SOURCE_API, c.m_nType, 7, GL_DEBUG_SEVERITY_HIGH, 4, "text", nullptr );
		auto lines = RenderSystemLines();
		PlinTest_CaptureLog( false );
		std::string what = "gl_debug_output " + std::to_string( c.m_nDebugOutput ) + ", type " + std::to_string( c.m_nType );
		if ( c.m_nSeverity < 0 )
		{
			EXPECT_TRUE( lines.empty() ) << what;
			continue;
		}
		ASSERT_EQ( lines.size(), 1u ) << what;
		EXPECT_EQ( lines[0].m_nSeverity, c.m_nSeverity ) << what;
		EXPECT_EQ( lines[0].m_Text, c.m_pszLine ) << what;
	}
	// The setting is shared by the whole program. DriverMessagesReachTheCallback expects a
	// performance message to be logged without setting it first, so it must not be left at 0.
	gl_debug_output.SetValue( 1 );
}

TEST( GLMDebugOutput, NameSets )
{
	const char *sources[] = { "API", "WINDOW_SYSTEM", "SHADER_COMPILER", "THIRD_PARTY", "APPLICATION", "OTHER" };
	const char *types[] = { "ERROR", "DEPRECATION", "UNDEFINED_BEHAVIOR", "PORTABILITY", "PERFORMANCE", "OTHER" };
	// Works because GL numbers the sources, and likewise the types, without gaps:
	// GL_DEBUG_SOURCE_API + 1 is the window system, + 5 is "other". The arrays above must follow
	// that numbering.
	for ( unsigned i = 0; i < 6; ++i )
	{
		EXPECT_STREQ( GLMDebugSourceName( GL_DEBUG_SOURCE_API + i ), sources[i] );
		EXPECT_STREQ( GLMDebugTypeName( GL_DEBUG_TYPE_ERROR + i ), types[i] );
	}
	EXPECT_STREQ( GLMDebugSeverityName( GL_DEBUG_SEVERITY_HIGH ), "HIGH" );
	EXPECT_STREQ( GLMDebugSeverityName( GL_DEBUG_SEVERITY_MEDIUM ), "MEDIUM" );
	EXPECT_STREQ( GLMDebugSeverityName( GL_DEBUG_SEVERITY_LOW ), "LOW" );
	EXPECT_STREQ( GLMDebugSeverityName( GL_DEBUG_SEVERITY_NOTIFICATION ), "UNKNOWN" );
	// One below the first source. A table index worked out by subtraction would be -1 here, so the
	// lower bound needs its own check.
	EXPECT_STREQ( GLMDebugSourceName( GL_DEBUG_SOURCE_API - 1 ), "UNKNOWN" );
	EXPECT_STREQ( GLMDebugTypeName( 0 ), "UNKNOWN" );
}

using GLMDebugContext = GLMTest;

// The callback as the context installs it with -gl_debug, on a debug context of llvmpipe.
TEST_F( GLMDebugContext, DriverMessagesReachTheCallback )
{
	// The debug flag can only be given when a context is created, so the fixture's context is
	// replaced by a new one before the entry points are fetched.
	m_Context.Destroy();
	ASSERT_TRUE( m_Context.Create( 3, 3, true, SDL_GL_CONTEXT_DEBUG_FLAG ) );
	GLEntryPoints_t *pGL = GetGLEntryPoints( 3, 3 );
	ASSERT_TRUE( pGL->m_bHave_GL_ARB_debug_output );
	// The order matters: this call turns every message on, and the next one takes the low-severity
	// API chatter out again. Swapped, that chatter would come back and could break the count of
	// two lines.
	pGL->glDebugMessageControlARB( GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE );
	pGL->glDebugMessageControlARB( GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_LOW, 0, nullptr, GL_FALSE );
	pGL->glDebugMessageCallbackARB( GLMDebugOutputCallback, nullptr );

	PlinTest_CaptureLog( true );
	// No capability has this value, so the driver raises GL_INVALID_ENUM and reports it through
	// the callback.
	pGL->glEnable( 0xdead );
	// A length of -1 tells GL that the text ends with a null.
	pGL->glDebugMessageInsert( GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_PERFORMANCE, 42, GL_DEBUG_SEVERITY_MEDIUM, -1, "slow path" );
	// The callback stays installed while the setting changes, so the missing third line shows that
	// the setting is read for each message.
	gl_debug_output.SetValue( 0 );
	pGL->glDebugMessageInsert( GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_PERFORMANCE, 43, GL_DEBUG_SEVERITY_MEDIUM, -1, "not logged" );
	gl_debug_output.SetValue( 1 );
	auto lines = RenderSystemLines();
	// Taken out before the checks, because a failing ASSERT leaves the test at once and would skip
	// it.
	pGL->glDebugMessageCallbackARB( nullptr, nullptr );
	// The callback reports the error but must not consume it: glGetError still has it afterwards.
	EXPECT_EQ( pGL->glGetError(), GLenum( GL_INVALID_ENUM ) );

	ASSERT_EQ( lines.size(), 2u );
	EXPECT_EQ( lines[0].m_nSeverity, LS_WARNING );
	// Searching backwards from position 0 can only match at the start, so this tests the prefix.
	// The number after it is chosen by the driver and is not compared.
	EXPECT_EQ( lines[0].m_Text.rfind( "GL: [API][ERROR][HIGH][", 0 ), 0u ) << lines[0].m_Text;
	EXPECT_NE( lines[0].m_Text.find( "GL_INVALID_ENUM" ), std::string::npos ) << lines[0].m_Text;
	EXPECT_EQ( lines[1].m_nSeverity, LS_WARNING );
	EXPECT_EQ( lines[1].m_Text, "GL: [APPLICATION][PERFORMANCE][MEDIUM][42]: slow path\n" );
}

TEST( GLMNameTables, Decode )
{
	struct Case
	{
		// Picks the name table. A value that the table lacks gives UNKNOWN, while a kind that does
		// not exist, such as 3 or -1, gives UNKNOWNTYPE.
		int m_nKind;
		uint64_t m_nValue;
		const char *m_pszName;
	} cases[] = {
		{ GLM_DECODE_GL_ERROR, 0x500, "GL_INVALID_ENUM" },
		{ GLM_DECODE_GL_ERROR, 0x506, "GL_INVALID_FRAMEBUFFER_OPERATION_EXT" },
		{ GLM_DECODE_GL_ERROR, 0x8CDC, "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT" },
		{ GLM_DECODE_GL_ERROR, 0x8CD5, "UNKNOWN" },   // complete is not an error
		{ GLM_DECODE_GL_ERROR, 0x31415926, "UNKNOWN" },   // the end marker is no value
		{ GLM_DECODE_RENDERER_ID, 0x22600, "NVGeForce8xxx" },
		{ GLM_DECODE_RENDERER_ID, 0x40000, "Mesa3DFX" },
		{ GLM_DECODE_RENDERER_ID, 0x22601, "UNKNOWN" },
		// The enumerant table: first-name choices, its ends, and what it leaves out.
		{ GLM_DECODE_GL_ENUM, 0x8892, "GL_ARRAY_BUFFER_ARB" },
		{ GLM_DECODE_GL_ENUM, 0x8D40, "GL_FRAMEBUFFER_EXT" },
		{ GLM_DECODE_GL_ENUM, 0x8CD5, "GL_FRAMEBUFFER_COMPLETE_EXT" },
		{ GLM_DECODE_GL_ENUM, 0x80E1, "GL_BGRA_EXT" },
		{ GLM_DECODE_GL_ENUM, 0x0DE1, "GL_TEXTURE_2D" },
		{ GLM_DECODE_GL_ENUM, 0x4000, "GL_LIGHT0" },
		{ GLM_DECODE_GL_ENUM, 0x8E4F, "GL_PROVOKING_VERTEX_EXT" },
		{ GLM_DECODE_GL_ENUM, 0x8E50, "UNKNOWN" },   // beyond the end value
		{ GLM_DECODE_GL_ENUM, 0x100, "UNKNOWN" },
		{ GLM_DECODE_GL_ENUM, 0x8D41, "GL_RENDERBUFFER_EXT" },
		{ 3, 0x500, "UNKNOWNTYPE" },
		{ -1, 0x500, "UNKNOWNTYPE" },
	};
	for ( const Case &c : cases )
		EXPECT_STREQ( GLMDecode( c.m_nKind, c.m_nValue ), c.m_pszName ) << c.m_nKind << " " << std::hex << c.m_nValue;
}

TEST( GLMNameTables, DecodeMask )
{
	// The mask is decoded bit by bit from the highest down: 0x4100 is 0x4000, which has a name,
	// and 0x100, which has none.
	EXPECT_STREQ( GLMDecodeMask( GLM_DECODE_GL_ENUM, 0x4100 ), "GL_LIGHT0|UNKNOWN" );
	EXPECT_STREQ( GLMDecodeMask( GLM_DECODE_GL_ENUM, 0 ), "" );
	EXPECT_STREQ( GLMDecodeMask( GLM_DECODE_RENDERER_ID, 0x40000 ), "Mesa3DFX" );
	// Two bits are set, the highest and the lowest, hence two names. The second call follows
	// before the first text is read, so a single shared buffer would show.
	const char *pFirst = GLMDecodeMask( GLM_DECODE_GL_ERROR, 0x80000001 );
	const char *pSecond = GLMDecodeMask( GLM_DECODE_GL_ERROR, 0x2 );
	EXPECT_STREQ( pFirst, "UNKNOWN|UNKNOWN" ) << "earlier texts stay valid";
	EXPECT_STREQ( pSecond, "UNKNOWN" );
}

// Near the ring's end a text stays whole inside the ring (the sanitizer build sees any
// byte written past it), and the next one starts the ring again.
TEST( GLMNameTables, DecodeMaskStaysInsideTheRing )
{
	// Copied into a string at once, because the calls below go round the ring and overwrite the
	// original text.
	const std::string full = GLMDecodeMask( GLM_DECODE_GL_ENUM, 0xFFFFFFFF );
	// Bits 31 to 16 have no name and give sixteen times "UNKNOWN|" at 8 characters each, so the
	// name of bit 15 starts at 128.
	EXPECT_EQ( full.find( "GL_ABGR_EXT|GL_LIGHT0|" ), 16u * 8 ) << full;
	// Bring the ring round, then to 1000 bytes before its end, in steps of 8 bytes.
	const char *pStart = GLMDecodeMask( GLM_DECODE_GL_ERROR, 1 );
	// Each of these texts takes 8 bytes, "UNKNOWN" and its null, so the addresses rise until the
	// ring wraps. The loop stops right after the text that landed at the ring's start.
	while ( GLMDecodeMask( GLM_DECODE_GL_ERROR, 1 ) > pStart )
	{
	}
	// The loop left its last text at the ring's start, so this one lies 8 bytes in, and stepping
	// back 8 gives the start itself.
	const char *pRing = GLMDecodeMask( GLM_DECODE_GL_ERROR, 1 ) - 8;
	// 16 bytes are used by now. The loop makes 64536 / 8 - 3 = 8064 calls, which brings the next
	// free offset to 16 + 64512 = 64528, where pNear then lands. After pNear exactly 1000 bytes
	// are left.
	for ( int i = 0; i < ( 64 * 1024 - 1000 ) / 8 - 3; ++i )
		GLMDecodeMask( GLM_DECODE_GL_ERROR, 1 );
	const char *pNear = GLMDecodeMask( GLM_DECODE_GL_ERROR, 1 );
	ASSERT_EQ( pNear - pRing, 64 * 1024 - 1000 - 8 );
	const char *pLast = GLMDecodeMask( GLM_DECODE_GL_ENUM, 0xFFFFFFFF );
	EXPECT_EQ( pLast, pNear + 8 ) << "1000 bytes left: no wrap yet";
	EXPECT_EQ( full, pLast );
	EXPECT_EQ( GLMDecodeMask( GLM_DECODE_GL_ERROR, 1 ), pRing ) << "fewer than 1000 left: the ring starts again";
}

TEST( GLMDebugWriters, DebugPrintfWritesPiecesOf1023 )
{
	struct Case
	{
		size_t m_nLength;
		std::vector<size_t> m_Pieces;
	} cases[] = {
		{ 3000, { 1023, 1023, 954 } },
		{ 1022, { 1022 } },
		{ 1023, { 1023 } },
		{ 1024, { 1023, 1 } },
		{ 5, { 5 } },
		{ 0, {} },
	};
	for ( const Case &c : cases )
	{
		std::string text( c.m_nLength, 'x' );
		// A running alphabet instead of one letter. Since 1023 is not a multiple of 26, the pieces
		// start at different letters, so a swapped or repeated piece shows in the joined text.
		for ( size_t i = 0; i < text.size(); ++i )
			text[i] = char( 'a' + i % 26 );
		PlinTest_CaptureDebugStrings( true );
		GLMDebugPrintf( "%s", text.c_str() );
		auto pieces = PlinTest_TakeDebugStrings();
		PlinTest_CaptureDebugStrings( false );
		// Also settles the edges: 1023 characters make one piece with no empty one after it, and
		// an empty text makes none. It must hold before the loop indexes m_Pieces.
		ASSERT_EQ( pieces.size(), c.m_Pieces.size() ) << c.m_nLength;
		std::string joined;
		for ( size_t i = 0; i < pieces.size(); ++i )
		{
			EXPECT_EQ( pieces[i].size(), c.m_Pieces[i] ) << c.m_nLength << " piece " << i;
			joined += pieces[i];
		}
		EXPECT_EQ( joined, text );
	}
	// A text beyond 64 KB is cut to the large buffer.
	PlinTest_CaptureDebugStrings( true );
	GLMDebugPrintf( "%s", std::string( 70000, 'y' ).c_str() );
	size_t nTotal = 0;
	for ( const auto &piece : PlinTest_TakeDebugStrings() )
		nTotal += piece.size();
	PlinTest_CaptureDebugStrings( false );
	// 64 KB less one byte for the terminating null. The rest of the 70000 characters is lost.
	EXPECT_EQ( nTotal, 65535u );
}

TEST( GLMDebugWriters, PrintfWritesWholeOrNothing )
{
	struct Case
	{
		size_t m_nLength;
		// 65535 characters and their null just fill 64 KB. One more and nothing is written at all,
		// where GLMDebugPrintf would cut the text.
		bool m_bWritten;
	} cases[] = { { 10, true }, { 255, true }, { 256, true }, { 5000, true }, { 65535, true }, { 65536, false } };
	for ( const Case &c : cases )
	{
		std::string text( c.m_nLength, 'z' );
		PlinTest_CaptureDebugStrings( true );
		GLMPrintf( "%s", text.c_str() );
		auto pieces = PlinTest_TakeDebugStrings();
		PlinTest_CaptureDebugStrings( false );
		if ( !c.m_bWritten )
		{
			EXPECT_TRUE( pieces.empty() ) << c.m_nLength;
			continue;
		}
		// Even the longest text arrives as one piece, not in pieces of 1023 as from
		// GLMDebugPrintf.
		ASSERT_EQ( pieces.size(), 1u ) << c.m_nLength;
		EXPECT_EQ( pieces[0], text );
	}
	EXPECT_EQ( GLMDetectDebugger(), 1 ) << "no debugger runs the tests";
}
