// Context creation over a version list, and the window-and-context record from its start
// to its end.
#include "tests/common/glmtestfixture.h"

#include <string>
#include <vector>

#include "gl/mobl/glwindowcontext.h"
#include "plin0/logging.h"

namespace
{
// Creates real SDL windows and GL contexts, first through CreateGLContextFromList alone and then
// through the window-and-context record. The fixture provides a hidden window, made after the
// context attributes are set, and puts back the shared state that a test may touch: entry points,
// fake driver, loader error, command line and captures. Tests of the list function store their
// context in the fixture, which deletes it. The record test ends its contexts itself, and the
// fixture only destroys the window.
class GLContexts : public ::testing::Test
{
protected:
	void SetUp() override
	{
		g_pLocalize = &TestLocalize();
		ASSERT_EQ( SDL_InitSubSystem( SDL_INIT_VIDEO ), 0 ) << SDL_GetError();
		SetGLContextAttributes();   // windows made afterwards share the context's pixel format
		m_pWindow = SDL_CreateWindow( "kanva-test", 0, 0, 320, 200, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		ASSERT_NE( m_pWindow, nullptr ) << SDL_GetError();
	}

	void TearDown() override
	{
		// The context is released from the thread and deleted before its window goes, and both go
		// before the video subsystem is shut down.
		if ( m_pContext )
		{
			SDL_GL_MakeCurrent( nullptr, nullptr );
			SDL_GL_DeleteContext( m_pContext );
		}
		if ( m_pWindow )
			SDL_DestroyWindow( m_pWindow );
		SDL_QuitSubSystem( SDL_INIT_VIDEO );
		FreeGLEntryPoints();
		FakeGLDriver::Uninstall();
		ClearGLLoaderError();
		PlinTest_SetCommandLine( "" );
		PlinTest_CaptureLog( false );
		PlinTest_CaptureDebugStrings( false );
		g_pLocalize = nullptr;
	}

	static GLContextVersionList_t List( std::initializer_list<GLContextVersion_t> versions )
	{
		GLContextVersionList_t list;
		for ( const auto &v : versions )
			list.AddToTail( v );
		return list;
	}

	SDL_Window *m_pWindow = nullptr;
	// Stays null in the record test, so TearDown does not delete a context that
	// DestroyGLWindowContext has already ended.
	SDL_GLContext m_pContext = nullptr;
};
} // namespace

TEST_F( GLContexts, FirstVersionOfTheListThatWorks )
{
	// Starts with values no context has, so an out record that was never written cannot pass for
	// 3.3.
	GLContextVersion_t created{ -1, -1, false };
	PlinTest_CaptureDebugStrings( true );
	m_pContext = CreateGLContextFromList( m_pWindow, List( { { 3, 3, true }, { 3, 1, true } } ), &created );
	auto lines = PlinTest_TakeDebugStrings();
	ASSERT_NE( m_pContext, nullptr );
	EXPECT_EQ( SDL_GL_GetCurrentContext(), m_pContext );
	EXPECT_EQ( created.m_nMajor, 3 );
	EXPECT_EQ( created.m_nMinor, 3 );
	EXPECT_TRUE( created.m_bCoreProfile );
	// Exactly one attempt is logged: once 3.3 succeeds, 3.1 is not tried.
	EXPECT_EQ( lines, ( std::vector<std::string>{ "Attempting to create OpenGL context: v3.3 (Core profile)...", "success.\n" } ) );
	EXPECT_EQ( GetGLLoaderError(), nullptr );

	// Starts with all bits set, so a query that wrote nothing would fail the check for a clear
	// debug bit. The next test starts from 0 for the same reason, since it expects the bit to be
	// set.
	GLint nFlags = -1;
	GetGLEntryPoints( 3, 3 )->glGetIntegerv( GL_CONTEXT_FLAGS, &nFlags );
	EXPECT_EQ( nFlags & GL_CONTEXT_FLAG_DEBUG_BIT, 0 ) << "a debug context only with -gl_debug";
}

TEST_F( GLContexts, DebugContextWithGLDebug )
{
	// The option has to be in place before the context is created, because the debug flag is fixed
	// at creation.
	PlinTest_SetCommandLine( "kanva-test -gl_debug" );
	m_pContext = CreateGLContextFromList( m_pWindow, List( { { 3, 3, true } } ), nullptr );
	ASSERT_NE( m_pContext, nullptr );
	GLint nFlags = 0;
	GetGLEntryPoints( 3, 3 )->glGetIntegerv( GL_CONTEXT_FLAGS, &nFlags );
	EXPECT_NE( nFlags & GL_CONTEXT_FLAG_DEBUG_BIT, 0 );
}

TEST_F( GLContexts, NoVersionWorksLeavesTheLowest )
{
	// The error names the lowest version, not the last one tried: 5.0, 4.9, 4.6, 4.7 must report
	// 4.6. An empty list reports "none" in place of a number.
	struct Case
	{
		std::vector<GLContextVersion_t> m_Versions;
		const char *m_pszError;
	} cases[] = {
		{ { { 4, 6, true } }, "No OpenGL 4.6 context could be made." },
		{ { { 5, 0, true }, { 4, 9, true }, { 4, 6, false }, { 4, 7, true } }, "No OpenGL 4.6 context could be made." },
		{ {}, "No OpenGL none context could be made." },
	};
	for ( const Case &c : cases )
	{
		GLContextVersionList_t list;
		for ( const auto &v : c.m_Versions )
			list.AddToTail( v );
		GLContextVersion_t created{ 9, 9, true };
		PlinTest_CaptureLog( true );
		PlinTest_CaptureDebugStrings( true );
		EXPECT_EQ( CreateGLContextFromList( m_pWindow, list, &created ), nullptr );
		auto lines = PlinTest_TakeDebugStrings();
		auto log = PlinTest_TakeLogText();
		EXPECT_EQ( created.m_nMajor + created.m_nMinor, 0 ) << "the out record is zeroed";
		EXPECT_NE( log.find( "Failed to create an OpenGL context.\n" ), std::string::npos ) << log;
		ASSERT_NE( GetGLLoaderError(), nullptr );
		EXPECT_STREQ( GetGLLoaderError(), c.m_pszError );
		// Each version logs two lines, the attempt and its result, so the odd indices hold the
		// results. The empty list must log nothing.
		ASSERT_EQ( lines.size(), 2 * c.m_Versions.size() );
		for ( size_t i = 0; i < lines.size(); i += 2 )
			EXPECT_EQ( lines[i + 1], "failed.\n" ) << lines[i];
	}
}

TEST_F( GLContexts, WindowContextFromStartToEnd )
{
	FakeGLDriver &fake = FakeGLDriver::Install();
	GLWindowContext_t *pRecord = GetGLWindowContext();
	PlinTest_CaptureDebugStrings( true );
	ASSERT_TRUE( InitGLWindowContext( pRecord, m_pWindow, List( { { 3, 3, true } } ) ) );
	auto lines = PlinTest_TakeDebugStrings();
	EXPECT_EQ( pRecord->m_pWindow, m_pWindow );
	EXPECT_EQ( pRecord->m_pCurrentWindow, m_pWindow );
	EXPECT_NE( pRecord->m_pContext, nullptr );
	EXPECT_EQ( pRecord->m_CreatedVersion.m_nMajor, 3 );
	EXPECT_EQ( pRecord->m_nSwapInterval, 0 );
	EXPECT_EQ( GetGLContextWindow( pRecord ), m_pWindow );
	GLEntryPoints_t *pGL = GetGLEntryPointsIfLoaded();
	ASSERT_NE( pGL, nullptr );
	GLint viewport[4] = {};
	// The viewport must already cover the 320x200 window after the start, without a call from the
	// test.
	pGL->glGetIntegerv( GL_VIEWPORT, viewport );
	EXPECT_EQ( viewport[2], 320 );
	EXPECT_EQ( viewport[3], 200 );
	// The context was asked for as 3.3, but the dump reports the 4.5 that the driver answers with.
	// The renderer text depends on the machine, so it is taken from the table.
	EXPECT_EQ( lines, ( std::vector<std::string>{ "Attempting to create OpenGL context: v3.3 (Core profile)...", "success.\n",
						  "DumpContextInfo: OpenGL vendor Mesa/X.org\n",
						  std::string( "DumpContextInfo: OpenGL renderer " ) + pGL->m_pszRenderer + "\n",
						  "DumpContextInfo: Using OpenGL context version 4.5\n", "DumpContextInfo: Context supports GLSL version 4.50\n" } ) );

	SwapGLWindow( pRecord, 1 );
	EXPECT_EQ( pRecord->m_nSwapInterval, 1 );
	SDL_Window *pOther = SDL_CreateWindow( "kanva-test-2", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
	ASSERT_NE( pOther, nullptr );
	// Naming a window moves the same context to it and updates the current window. The call
	// without a window goes back to the record's own one, which must happen before the other
	// window is destroyed.
	MakeGLContextCurrent( pRecord, pOther );
	EXPECT_EQ( GetGLContextWindow( pRecord ), pOther );
	EXPECT_EQ( SDL_GL_GetCurrentWindow(), pOther ) << SDL_GetError();
	MakeGLContextCurrent( pRecord );
	EXPECT_EQ( GetGLContextWindow( pRecord ), m_pWindow );
	SDL_DestroyWindow( pOther );

	// The end takes the table with it: the next context loads fresh entry points.
	int nLookups = fake.m_Lookups["glGetString"];
	DestroyGLWindowContext( pRecord );
	EXPECT_EQ( GetGLEntryPointsIfLoaded(), nullptr );
	EXPECT_EQ( pRecord->m_pContext, nullptr );
	EXPECT_EQ( pRecord->m_pWindow, nullptr );
	// Ending the record leaves the window to its creator. The member is overwritten straight
	// after, so TearDown does not destroy this window a second time.
	SDL_DestroyWindow( m_pWindow );

	m_pWindow = SDL_CreateWindow( "kanva-test-3", 0, 0, 100, 50, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
	ASSERT_NE( m_pWindow, nullptr );
	ASSERT_TRUE( InitGLWindowContext( pRecord, m_pWindow, List( { { 3, 3, true } } ) ) );
	// A second full load doubles the count; a table kept from the first context would leave it at
	// nLookups.
	EXPECT_EQ( fake.m_Lookups["glGetString"], 2 * nLookups );
	pGL = GetGLEntryPointsIfLoaded();
	ASSERT_NE( pGL, nullptr );
	// Green is cleared and read back, because px[1] starts at 0 and reaches 255 only if the new
	// context really draws.
	pGL->glClearColor( 0.0f, 1.0f, 0.0f, 1.0f );
	pGL->glClear( GL_COLOR_BUFFER_BIT );
	GLubyte px[4] = {};
	glReadPixels( 10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px );
	EXPECT_EQ( px[1], 255 ) << "the second context renders";
	DestroyGLWindowContext( pRecord );
}
