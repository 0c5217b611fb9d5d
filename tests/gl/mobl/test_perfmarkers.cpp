// GPU markers: the provider decision (options, RenderDoc, from several threads at once),
// the three providers' output read back from the driver (KHR and ARB) or through the
// table (GREMEDY), the marker text rules, and shortened marker paths.
#include "tests/common/glmtestfixture.h"

#include <dlfcn.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gl/mobl/perfmarkers.h"
#include "tests/common/fresh_process.h"
#include "tests/common/virtualslot.h"

namespace
{
// Sends markers through PerfMarkers and compares what arrives, as whole ordered lists, with what
// each provider should emit. Start sets the options, drops the earlier decision, reloads the entry
// points and empties the driver's log; the next IsEnabled or marker call then chooses the
// provider. KHR and ARB output is read back from the driver's log, while GREMEDY output goes to a
// recording function placed in the table. The decision is shared by the whole process and lasts
// until Shutdown, so the fixture calls that after each test. The path and slot tests at the end
// need no context.
struct DebugMessage_t
{
	GLenum m_nSource, m_nType;
	GLuint m_nId;
	GLenum m_nSeverity;
	std::string m_Text;
	bool operator==( const DebugMessage_t &o ) const
	{
		return m_nSource == o.m_nSource && m_nType == o.m_nType && m_nId == o.m_nId && m_nSeverity == o.m_nSeverity && m_Text == o.m_Text;
	}
};

// Lets a failed list comparison print readable entries: the GL enums in hex, as the headers write
// them, and the id in decimal.
std::ostream &operator<<( std::ostream &os, const DebugMessage_t &m )
{
	return os << std::hex << "{" << m.m_nSource << "," << m.m_nType << "," << std::dec << m.m_nId << "," << std::hex
			  << m.m_nSeverity << "," << m.m_Text << "}";
}

// Everything in the driver's message log, oldest first.
std::vector<DebugMessage_t> ReadDebugLog( GLEntryPoints_t *pGL )
{
	std::vector<DebugMessage_t> messages;
	for ( ;; )
	{
		GLenum source, type, severity;
		GLuint id;
		GLsizei length;
		char text[1024];
		// Fetching a message also removes it from the log, so a return of 0 means the log is
		// empty. That is why one call both reads the messages and clears them for the next step.
		if ( pGL->glGetDebugMessageLog( 1, sizeof( text ), &source, &type, &id, &severity, &length, text ) == 0 )
			break;
		messages.push_back( { source, type, id, severity, text } );
	}
	return messages;
}

// Kept outside the fixture because the GL callback is a plain function and receives no user
// pointer.
std::vector<std::string> s_StringMarkers;
void GLAPIENTRY RecordStringMarker( GLsizei nLength, const void *pText )
{
	EXPECT_EQ( nLength, 0 ) << "zero-terminated";
	s_StringMarkers.push_back( static_cast<const char *>( pText ) );
}

class PerfMarkersTest : public GLMTest
{
protected:
	void SetUp() override
	{
		GLMTest::SetUp();
		// The base fixture's context is replaced by a debug context, since a driver need not
		// record messages in any other kind.
		m_Context.Destroy();
		ASSERT_TRUE( m_Context.Create( 3, 3, true, SDL_GL_CONTEXT_DEBUG_FLAG ) );
	}
	void TearDown() override
	{
		PerfMarkers::Shutdown();
		GLMTest::TearDown();
	}
	// The order matters. Shutdown drops a decision made under earlier options, and draining the
	// log after the reload keeps earlier messages out of the lists that the tests compare.
	GLEntryPoints_t *Start( const char *pszCommandLine )
	{
		PlinTest_SetCommandLine( ( std::string( "kanva-test " ) + pszCommandLine ).c_str() );
		PerfMarkers::Shutdown();
		GLEntryPoints_t *pGL = Reload();
		ReadDebugLog( pGL );
		return pGL;
	}
};

const GLenum APP = GL_DEBUG_SOURCE_APPLICATION;
} // namespace

TEST_F( PerfMarkersTest, UndecidedWithoutATable )
{
	PlinTest_SetCommandLine( "kanva-test -gl_perf_marker_khr" );
	FreeGLEntryPoints();
	EXPECT_FALSE( PerfMarkers::IsEnabled() ) << "no table yet";
	GetGLEntryPoints( 3, 3 );
	EXPECT_TRUE( PerfMarkers::IsEnabled() ) << "the first answer was no decision";
	// Taking the option away must change nothing while a decision stands. Only the Shutdown below
	// makes the options count again.
	PlinTest_SetCommandLine( "kanva-test" );
	EXPECT_TRUE( PerfMarkers::IsEnabled() ) << "decided: fixed until Shutdown";
	PerfMarkers::Shutdown();
	EXPECT_FALSE( PerfMarkers::IsEnabled() );
	ASSERT_FALSE( IsRenderDocPresent() ) << "this process has no RenderDoc";
}

TEST_F( PerfMarkersTest, KHRGroupsAndMarkers )
{
	GLEntryPoints_t *pGL = Start( "-gl_perf_marker_khr" );
	ASSERT_TRUE( PerfMarkers::IsEnabled() );
	PerfMarkers::BeginEvent( 0xFF00FF00, "Frame %d", 7 );
	PerfMarkers::SetMarker( 0xFFFFFFFF, "mark" );
	PerfMarkers::BeginEvent( 0xFFFFFFFF, "inner" );
	PerfMarkers::EndEvent();
	PerfMarkers::EndEvent();
	const GLenum NOTE = GL_DEBUG_SEVERITY_NOTIFICATION;
	// Each BeginEvent gives two messages, a group push and a marker with the same text. The group
	// id is 200 plus the nesting level, so "inner" inside "Frame 7" gets 201, and each pop repeats
	// the id and text of its push.
	std::vector<DebugMessage_t> expected = {
		{ APP, GL_DEBUG_TYPE_PUSH_GROUP, 200, NOTE, "Frame 7" },
		{ APP, GL_DEBUG_TYPE_MARKER, 100, NOTE, "Frame 7" },
		{ APP, GL_DEBUG_TYPE_MARKER, 100, NOTE, "mark" },
		{ APP, GL_DEBUG_TYPE_PUSH_GROUP, 201, NOTE, "inner" },
		{ APP, GL_DEBUG_TYPE_MARKER, 100, NOTE, "inner" },
		{ APP, GL_DEBUG_TYPE_POP_GROUP, 201, NOTE, "inner" },
		{ APP, GL_DEBUG_TYPE_POP_GROUP, 200, NOTE, "Frame 7" },
	};
	EXPECT_EQ( ReadDebugLog( pGL ), expected );
	GLint nDepth = 0;
	pGL->glGetIntegerv( GL_DEBUG_GROUP_STACK_DEPTH, &nDepth );
	// The default group counts as one level, so 1 means that the pushes and pops balanced.
	EXPECT_EQ( nDepth, 1 );
}

TEST_F( PerfMarkersTest, MarkerTexts )
{
	GLEntryPoints_t *pGL = Start( "-gl_perf_marker_khr" );
	const std::string longText( 200, 'L' );
	// The second case catches a text that is formatted twice: its "%d" arrives as an argument and
	// must come out unchanged.
	struct Case
	{
		const char *m_pszFormat;
		const char *m_pszArgument;   // null: the format alone
		std::string m_Expected;
	} cases[] = {
		{ "100%% done", nullptr, "100% done" },
		{ "%s", "50%d of a recorded text", "50%d of a recorded text" },
		{ "%s", longText.c_str(), std::string( 127, 'L' ) },   // expanded: at most 127
		{ longText.c_str(), nullptr, longText },                // no '%': the format itself, whole
	};
	for ( const Case &c : cases )
	{
		if ( c.m_pszArgument )
			PerfMarkers::BeginEvent( 0, c.m_pszFormat, c.m_pszArgument );
		else
			PerfMarkers::BeginEvent( 0, c.m_pszFormat, 0 );
		PerfMarkers::EndEvent();
		auto messages = ReadDebugLog( pGL );
		// The three messages are push, marker and pop, so index 1 is the marker.
		ASSERT_EQ( messages.size(), 3u ) << c.m_pszFormat;
		EXPECT_EQ( messages[1].m_Text, c.m_Expected ) << c.m_pszFormat;
	}
	PerfMarkers::SetMarker( 0, "%d%s%n" );
	auto messages = ReadDebugLog( pGL );
	ASSERT_EQ( messages.size(), 1u );
	EXPECT_EQ( messages[0].m_Text, "%d%s%n" ) << "a set marker's text is never a format";
}

TEST_F( PerfMarkersTest, ARBDebugOutputMessages )
{
	GLEntryPoints_t *pGL = Start( "-gl_perf_marker_ado" );
	ASSERT_TRUE( PerfMarkers::IsEnabled() );
	pGL->glDebugMessageControl( GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE );   // low severity too
	PerfMarkers::BeginEvent( 0, "outer" );
	PerfMarkers::BeginEvent( 0, "inner %d", 2 );
	PerfMarkers::SetMarker( 0, "set" );
	PerfMarkers::EndEvent();
	PerfMarkers::EndEvent();
	PerfMarkers::EndEvent();   // nothing open: nothing sent
	const GLenum PERF = GL_DEBUG_TYPE_PERFORMANCE, LOW = GL_DEBUG_SEVERITY_LOW;
	// These messages have no groups, so nesting is told by the "Begin: " and "End: " prefixes
	// alone. An end repeats its begin's expanded text, as "End: inner 2" shows, which means the
	// provider has to remember the open texts in order.
	std::vector<DebugMessage_t> expected = {
		{ APP, PERF, 100, LOW, "Begin: outer" },
		{ APP, PERF, 100, LOW, "Begin: inner 2" },
		{ APP, PERF, 100, LOW, "set" },
		{ APP, PERF, 100, LOW, "End: inner 2" },
		{ APP, PERF, 100, LOW, "End: outer" },
	};
	EXPECT_EQ( ReadDebugLog( pGL ), expected );
}

TEST_F( PerfMarkersTest, ProviderWithoutItsExtension )
{
	FakeGLDriver::Install().m_RemovedExtensions = { "GL_ARB_debug_output" };
	Start( "-gl_perf_marker_ado" );
	EXPECT_FALSE( PerfMarkers::IsEnabled() );
	FakeGLDriver::Install();
	Start( "" );
	EXPECT_FALSE( PerfMarkers::IsEnabled() ) << "no option, no RenderDoc: no provider";
	Start( "-gl_perf_marker_gremedy" );
	EXPECT_FALSE( PerfMarkers::IsEnabled() ) << "llvmpipe has no string markers";
}

TEST_F( PerfMarkersTest, GremedyStringMarkers )
{
	FakeGLDriver::Install().m_AddedExtensions = { "GL_GREMEDY_string_marker" };
	GLEntryPoints_t *pGL = Start( "-gl_perf_marker_gremedy" );
	// Set after Start, because the reload inside it gives a new table, and before IsEnabled, which
	// makes the decision.
	pGL->glStringMarkerGREMEDY = RecordStringMarker;
	ASSERT_TRUE( PerfMarkers::IsEnabled() );
	s_StringMarkers.clear();
	// Nothing is open yet, so this must send nothing: the expected list starts with "Begin: a".
	PerfMarkers::EndEvent();
	PerfMarkers::BeginEvent( 0, "a" );
	PerfMarkers::SetMarker( 0, "b" );
	PerfMarkers::EndEvent();
	EXPECT_EQ( s_StringMarkers, ( std::vector<std::string>{ "Begin: a", "b", "End: a" } ) );
}

// Recorders ask from their own threads: the first answers all agree, with one provider.
TEST_F( PerfMarkersTest, DecisionFromManyThreads )
{
	for ( const char *pszOption : { "-gl_perf_marker_khr", "" } )
	{
		Start( pszOption );
		// Works as a starting gate: a thread counts itself in and spins until all eight have
		// arrived, so they ask for the still open decision at nearly the same moment.
		std::atomic<int> nGo{ 0 }, nEnabled{ 0 };
		std::vector<std::thread> threads;
		for ( int i = 0; i < 8; ++i )
		{
			threads.emplace_back( [&] {
				nGo.fetch_add( 1 );
				while ( nGo.load() < 8 )
				{
				}
				if ( PerfMarkers::IsEnabled() )
					nEnabled.fetch_add( 1 );
			} );
		}
		for ( auto &t : threads )
			t.join();
		// A count between 0 and 8 would mean that the threads saw different decisions.
		EXPECT_EQ( nEnabled.load(), *pszOption ? 8 : 0 ) << pszOption;
	}
}

TEST_F( PerfMarkersTest, RenderDocChoosesKHR )
{
	// A library loaded with dlopen would stay visible to later tests and change their provider, so
	// this runs in a process of its own. The awaited line is printed only when detection, the log
	// text and the enabled state all hold.
	EXPECT_IN_FRESH_PROCESS( "RenderDoc detected, enabled", [] {
		ASSERT_NE( dlopen( KANVA_FAKE_RENDERDOC, RTLD_NOW | RTLD_GLOBAL ), nullptr ) << dlerror();
		PlinTest_CaptureLog( true );
		GetGLEntryPoints( 3, 3 );
		bool bEnabled = PerfMarkers::IsEnabled();
		std::string log = PlinTest_TakeLogText();
		if ( IsRenderDocPresent() && log.find( "RenderDoc was detected.\n" ) != std::string::npos && bEnabled )
			fprintf( stderr, "RenderDoc detected, enabled\n" );
	} );
}

TEST( CopyShortenedMarkerPath, Cases )
{
	// Six directories of 11 characters make 66, filled up to 100. Dropping one at a time gives 89,
	// 78, 67 and then 56, the first length below 64, so 44 characters go. The fourth separator is
	// a backslash, so both kinds must count.
	const std::string dirs = "aaaaaaaaaa/bbbbbbbbbb/cccccccccc/dddddddddd\\eeeeeeeeee/ffffffffff/";
	const std::string hundred = dirs + std::string( 100 - dirs.size(), 'x' );
	struct Case
	{
		std::string m_Source;
		int m_nSize;
		std::string m_Expected;
	} cases[] = {
		// One directory at a time, until fewer than 64 characters remain.
		{ hundred, 100, hundred.substr( 44 ) },
		{ hundred, 32, hundred.substr( 44, 31 ) },
		{ std::string( 100, 'y' ), 100, std::string( 63, 'y' ) },   // no separator: only cut
		{ std::string( 100, 'y' ), 10, std::string( 9, 'y' ) },
		{ "short/path", 32, "short/path" },
		{ std::string( 63, 'z' ) + "/", 100, "" },   // 64 long: up to the separator goes
		{ "q/" + std::string( 62, 'z' ), 100, std::string( 62, 'z' ) },
		{ "", 32, "" },
	};
	for ( const Case &c : cases )
	{
		char sz[128];
		// The fill leaves no zero in the buffer, so a result without its terminator would show
		// trailing '#' characters.
		memset( sz, '#', sizeof( sz ) );
		CopyShortenedMarkerPath( sz, c.m_nSize, c.m_Source.c_str() );
		EXPECT_EQ( std::string( sz ), c.m_Expected ) << c.m_Source << " into " << c.m_nSize;
	}
	// A size of 1 has room for the terminator only.
	char one = '#';
	CopyShortenedMarkerPath( &one, 1, "abc" );
	EXPECT_EQ( one, 0 );
}

TEST( PerfMarkerProviders, OperationSlots )
{
	using namespace PerfMarkers;
	// The operations start at slot 2 because the destructor takes slots 0 and 1. Callers that go
	// by slot depend on this, so a virtual function added before these would shift them all.
	EXPECT_EQ( VirtualSlotOf( &IPerfMarkerProvider::BeginEvent ), 2 );
	EXPECT_EQ( VirtualSlotOf( &IPerfMarkerProvider::EndEvent ), 3 );
	EXPECT_EQ( VirtualSlotOf( &IPerfMarkerProvider::SetMarker ), 4 );
	EXPECT_EQ( VirtualSlotOf( &IPerfMarkerProvider::IsAvailable ), 5 );
	// The concrete providers must override the interface's entries and not add new ones, so they
	// report the same slots.
	EXPECT_EQ( VirtualSlotOf( &CARBDebugOutputPerfMarkerProvider::IsAvailable ), 5 );
	EXPECT_EQ( VirtualSlotOf( &CGREMDYStringPerfMarkerProvider::BeginEvent ), 2 );
}
