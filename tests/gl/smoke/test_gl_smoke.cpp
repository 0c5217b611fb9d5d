// A GL 3.3 core context comes up headless and renders: the ground every GL test stands on.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/gl.h>
#include <cstring>

namespace
{

// Create may stop halfway; whatever it did not reach stays null, and the destructor skips it.
struct SdlGlContext
{
	SDL_Window *window = nullptr;
	SDL_GLContext context = nullptr;

	bool Create( int major, int minor )
	{
		if ( SDL_InitSubSystem( SDL_INIT_VIDEO ) != 0 )
			return false;
		// SDL reads these attributes when the window and context are made, so they must be set
		// before both.
		SDL_GL_SetAttribute( SDL_GL_CONTEXT_MAJOR_VERSION, major );
		SDL_GL_SetAttribute( SDL_GL_CONTEXT_MINOR_VERSION, minor );
		SDL_GL_SetAttribute( SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE );
		window = SDL_CreateWindow( "kanva-gl-smoke", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		if ( !window )
			return false;
		context = SDL_GL_CreateContext( window );
		return context && SDL_GL_MakeCurrent( window, context ) == 0;
	}

	// Runs on a failed ASSERT too, which returns from the test. The context goes before its
	// window, and the video subsystem last.
	~SdlGlContext()
	{
		if ( context )
			SDL_GL_DeleteContext( context );
		if ( window )
			SDL_DestroyWindow( window );
		SDL_QuitSubSystem( SDL_INIT_VIDEO );
	}
};

} // namespace

TEST( GlSmoke, CoreContextComesUpAndClears )
{
	SdlGlContext gl;
	ASSERT_TRUE( gl.Create( 3, 3 ) ) << SDL_GetError();

	const char *version = reinterpret_cast<const char *>( glGetString( GL_VERSION ) );
	ASSERT_NE( version, nullptr );
	int major = 0, minor = 0;
	ASSERT_EQ( sscanf( version, "%d.%d", &major, &minor ), 2 ) << version;
	// A driver may give a newer version than the one asked for: 4.1 passes on its major number
	// alone, 3.2 fails.
	EXPECT_TRUE( major > 3 || ( major == 3 && minor >= 3 ) ) << version;

	auto pfnClearColor = reinterpret_cast<void ( * )( float, float, float, float )>( SDL_GL_GetProcAddress( "glClearColor" ) );
	auto pfnClear = reinterpret_cast<void ( * )( unsigned )>( SDL_GL_GetProcAddress( "glClear" ) );
	ASSERT_TRUE( pfnClearColor && pfnClear );
	pfnClearColor( 0.0f, 1.0f, 0.0f, 1.0f );
	pfnClear( GL_COLOR_BUFFER_BIT );

	unsigned char px[4] = {};
	// Reads back inside the 64x64 window with no swap since the clear; 0.0 and 1.0 convert exactly
	// to 0 and 255, so no tolerance is needed.
	glReadPixels( 32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px );
	EXPECT_EQ( px[0], 0 );
	EXPECT_EQ( px[1], 255 );
	EXPECT_EQ( px[2], 0 );
	EXPECT_EQ( glGetError(), unsigned( GL_NO_ERROR ) );
}
