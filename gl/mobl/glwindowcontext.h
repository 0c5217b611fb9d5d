// OpenGL contexts through SDL2: the creation routines, tried over a list of wanted
// versions, and GLWindowContext_t, the one process-wide window-and-context record of
// the device. Render thread only.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "plin1/utlvector.h"

// A wanted or created context version; core false means the compatibility profile.
struct GLContextVersion_t
{
	int32_t m_nMajor;
	int32_t m_nMinor;
	bool m_bCoreProfile;
};
typedef CUtlVector<GLContextVersion_t> GLContextVersionList_t;

struct GLWindowContext_t
{
	SDL_Window *m_pWindow;          // the window the context was made for
	SDL_GLContext m_pContext;
	SDL_Window *m_pCurrentWindow;   // the window last made current with the context
	GLContextVersion_t m_CreatedVersion;
	uint8_t m_nSwapInterval;        // the last interval set
};

// The process-wide record.
GLWindowContext_t *GetGLWindowContext();

// Colour 8/8/8/8 (32 bits), depth 24, stencil 8, double-buffered, accelerated.
bool SetGLContextAttributes();
// The attributes above, the debug flag with -gl_debug, the version and profile.
SDL_GLContext CreateGLContextWithVersion( SDL_Window *pWindow, int nMajor, int nMinor, bool bCoreProfile );
// Tries the versions in order; the first context made is made current on the window.
// When none can be made, the loader error names the lowest version of the list.
SDL_GLContext CreateGLContextFromList( SDL_Window *pWindow, const GLContextVersionList_t &versions, GLContextVersion_t *pCreated );

// Makes the context for the window, loads the entry points and clears the window once.
bool InitGLWindowContext( GLWindowContext_t *pRecord, SDL_Window *pWindow, const GLContextVersionList_t &versions );
// Makes the context current on the window (null: the record's own window).
void MakeGLContextCurrent( GLWindowContext_t *pRecord, SDL_Window *pWindow = nullptr );
// Sets the swap interval when it changed, then swaps the current window.
void SwapGLWindow( GLWindowContext_t *pRecord, uint8_t nInterval );
SDL_Window *GetGLContextWindow( const GLWindowContext_t *pRecord );
// Deletes the context and unloads the GL library; the entry-point table goes with it.
void DestroyGLWindowContext( GLWindowContext_t *pRecord );
// Vendor, renderer, context version and GLSL version, through the debug print.
void DumpContextInfo( const GLWindowContext_t *pRecord );
