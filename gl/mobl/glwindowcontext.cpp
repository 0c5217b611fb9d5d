/*
 * Makes an OpenGL context for an SDL window by trying the wanted versions in order, then loads the
 * entry points, shows one cleared frame and reports what the driver gave. One static record
 * carries the window, the context and the swap interval from call to call. Initialization has to
 * succeed before swapping or switching windows has a context to work with, and destruction puts
 * the record back to its zeroed start.
 */
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glwindowcontext.h"

#include <cstring>

#include "gl/mobl/glentrypoints_internal.h"
#include "gl/mobl/glmdebug.h"
#include "plin0/commandline.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "rendercore/rendersystemlog.h"

namespace
{
// Static storage starts zeroed, so the pointers are null and the version is 0.0 until
// initialization fills the record.
GLWindowContext_t s_WindowContext;
} // namespace

GLWindowContext_t *GetGLWindowContext()
{
	return &s_WindowContext;
}

// SDL keeps these as requests for a later creation, not as guarantees. The result of each call is
// ignored, so the function returns true whatever SDL accepted. The buffer size of 32 is the sum of
// the four 8-bit channels.
bool SetGLContextAttributes()
{
	SDL_GL_SetAttribute( SDL_GL_RED_SIZE, 8 );
	SDL_GL_SetAttribute( SDL_GL_GREEN_SIZE, 8 );
	SDL_GL_SetAttribute( SDL_GL_BLUE_SIZE, 8 );
	SDL_GL_SetAttribute( SDL_GL_ALPHA_SIZE, 8 );
	SDL_GL_SetAttribute( SDL_GL_BUFFER_SIZE, 32 );
	SDL_GL_SetAttribute( SDL_GL_DEPTH_SIZE, 24 );
	SDL_GL_SetAttribute( SDL_GL_STENCIL_SIZE, 8 );
	SDL_GL_SetAttribute( SDL_GL_DOUBLEBUFFER, 1 );
	SDL_GL_SetAttribute( SDL_GL_ACCELERATED_VISUAL, 1 );
	return true;
}

SDL_GLContext CreateGLContextWithVersion( SDL_Window *pWindow, int nMajor, int nMinor, bool bCoreProfile )
{
	SetGLContextAttributes();
	// SDL attributes persist between calls, so the flags are written as 0 when the switch is
	// missing, instead of leaving an earlier value in force.
	SDL_GL_SetAttribute( SDL_GL_CONTEXT_FLAGS, CommandLine()->CheckParm( "-gl_debug" ) ? SDL_GL_CONTEXT_DEBUG_FLAG : 0 );
	SDL_GL_SetAttribute( SDL_GL_CONTEXT_MAJOR_VERSION, nMajor );
	SDL_GL_SetAttribute( SDL_GL_CONTEXT_MINOR_VERSION, nMinor );
	SDL_GL_SetAttribute( SDL_GL_CONTEXT_PROFILE_MASK, bCoreProfile ? SDL_GL_CONTEXT_PROFILE_CORE : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY );
	return SDL_GL_CreateContext( pWindow );
}

SDL_GLContext CreateGLContextFromList( SDL_Window *pWindow, const GLContextVersionList_t &versions, GLContextVersion_t *pCreated )
{
	// Zeroed before the first attempt, so a caller that gets null back reads version 0.0 and no
	// leftover.
	if ( pCreated )
		*pCreated = GLContextVersion_t{};
	// List order is the preference: with 4.5, 4.1, 3.2, a failure of 4.5 and a success of 4.1 end
	// the search, and 3.2 is not tried.
	for ( const GLContextVersion_t &v : versions )
	{
		GLMDebugPrintf( "Attempting to create OpenGL context: v%d.%d (%s profile)...", v.m_nMajor, v.m_nMinor,
			v.m_bCoreProfile ? "Core" : "Compatibility" );
		SDL_GLContext pContext = CreateGLContextWithVersion( pWindow, v.m_nMajor, v.m_nMinor, v.m_bCoreProfile );
		if ( pContext )
		{
			GLMDebugPrintf( "success.\n" );
			// This is the version asked for. A driver may hand back a higher compatible one, which
			// DumpContextInfo shows by asking the context itself.
			if ( pCreated )
				*pCreated = v;
			SDL_GL_MakeCurrent( pWindow, pContext );
			return pContext;
		}
		GLMDebugPrintf( "failed.\n" );
	}

	Log_Warning( LOG_RENDERSYSTEM, "Failed to create an OpenGL context.\n" );
	// Stays "none" when the list is empty, since there is no version to name.
	char szLowest[256] = "none";
	if ( versions.Count() )
	{
		GLContextVersion_t lowest = versions[0];
		for ( const GLContextVersion_t &v : versions )
		{
			// The major number decides, the minor one only on a tie: from 4.5, 3.3, 3.2 the loop
			// keeps 3.3, then 3.2. The profile plays no part.
			if ( v.m_nMajor < lowest.m_nMajor || ( v.m_nMajor == lowest.m_nMajor && v.m_nMinor < lowest.m_nMinor ) )
				lowest = v;
		}
		K_snprintf( szLowest, sizeof( szLowest ), "%d.%d", lowest.m_nMajor, lowest.m_nMinor );
	}
	SetLocalizedGLLoaderError( "#OpenGL_ContextCreationFailed", szLowest );
	return nullptr;
}

bool InitGLWindowContext( GLWindowContext_t *pRecord, SDL_Window *pWindow, const GLContextVersionList_t &versions )
{
	pRecord->m_pWindow = pWindow;
	pRecord->m_pContext = CreateGLContextFromList( pWindow, versions, &pRecord->m_CreatedVersion );
	if ( !pRecord->m_pContext )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Failed to create OpenGL context.\n" );
		return false;
	}
	pRecord->m_pCurrentWindow = pWindow;
	MakeGLContextCurrent( pRecord, pWindow );
	GLEntryPoints_t *pGL = GetGLEntryPoints( pRecord->m_CreatedVersion.m_nMajor, pRecord->m_CreatedVersion.m_nMinor );

	int nWidth = 0, nHeight = 0;
	SDL_GetWindowSize( pWindow, &nWidth, &nHeight );
	pGL->glViewport( 0, 0, nWidth, nHeight );
	pGL->glClearColor( 0.0f, 0.0f, 0.0f, 1.0f );
	pGL->glClear( GL_COLOR_BUFFER_BIT );
	// The clear went to the back buffer; without this swap the black frame would not reach the
	// window.
	SDL_GL_SwapWindow( pWindow );

	// Record and driver start from the same interval, so the comparison in SwapGLWindow holds from
	// the first frame.
	pRecord->m_nSwapInterval = 0;
	SDL_GL_SetSwapInterval( 0 );
	DumpContextInfo( pRecord );
	return true;
}

void MakeGLContextCurrent( GLWindowContext_t *pRecord, SDL_Window *pWindow )
{
	pRecord->m_pCurrentWindow = pWindow ? pWindow : pRecord->m_pWindow;
	SDL_GL_MakeCurrent( pRecord->m_pCurrentWindow, pRecord->m_pContext );
}

void SwapGLWindow( GLWindowContext_t *pRecord, uint8_t nInterval )
{
	// After initialization, swaps with intervals 0, 1, 1, 0 call SDL for the second and the
	// fourth.
	if ( nInterval != pRecord->m_nSwapInterval )
	{
		SDL_GL_SetSwapInterval( nInterval );
		pRecord->m_nSwapInterval = nInterval;
	}
	SDL_GL_SwapWindow( pRecord->m_pCurrentWindow );
}

SDL_Window *GetGLContextWindow( const GLWindowContext_t *pRecord )
{
	return pRecord->m_pCurrentWindow;
}

// The entry points may point into a GL library unloaded after this (with the last GL
// window): the table goes, so the next context loads fresh ones. The library reference
// belongs to the windows that took it; giving one back here would unload the driver
// under a window that still holds it.
void DestroyGLWindowContext( GLWindowContext_t *pRecord )
{
	SDL_GL_MakeCurrent( nullptr, nullptr );
	// The context is null after a failed creation or an earlier destroy; the record and the table
	// are still reset then.
	if ( pRecord->m_pContext )
		SDL_GL_DeleteContext( pRecord->m_pContext );
	*pRecord = GLWindowContext_t{};
	FreeGLEntryPoints();
}

void DumpContextInfo( const GLWindowContext_t * /*pRecord*/ )
{
	GLEntryPoints_t *pGL = GetGLEntryPointsIfLoaded();
	if ( !pGL )
		return;
	auto text = [&]( GLenum name ) {
		const GLubyte *p = pGL->glGetString( name );
		// glGetString returns null on an error, and a null argument for %s is undefined, so an
		// empty text stands in.
		return p ? reinterpret_cast<const char *>( p ) : "";
	};
	// Contexts older than 3.0 do not know these two queries and leave the variables untouched, so
	// the zeros get printed.
	GLint nMajor = 0, nMinor = 0;
	pGL->glGetIntegerv( GL_MAJOR_VERSION, &nMajor );
	pGL->glGetIntegerv( GL_MINOR_VERSION, &nMinor );
	GLMPrintf( "%s: OpenGL vendor %s\n", "DumpContextInfo", text( GL_VENDOR ) );
	GLMPrintf( "%s: OpenGL renderer %s\n", "DumpContextInfo", text( GL_RENDERER ) );
	GLMPrintf( "%s: Using OpenGL context version %u.%u\n", "DumpContextInfo", unsigned( nMajor ), unsigned( nMinor ) );
	GLMPrintf( "%s: Context supports GLSL version %s\n", "DumpContextInfo", text( GL_SHADING_LANGUAGE_VERSION ) );
}
