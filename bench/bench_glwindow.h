// The window and GL 3.3 core context a GL bench program draws into: hidden, 64 x 64,
// on SDL's offscreen driver unless the environment names another.
#pragma once

#include <SDL.h>

#include <cstdlib>

#include "gl/mobl/glmcontext.h"
#include "image/imageformat.h"

struct BenchGLWindow_t
{
	SDL_Window *m_pWindow = nullptr;
	SDL_GLContext m_pContext = nullptr;

	// False when SDL or the context cannot be set up; the program then exits with 1
	// and leaves the rest to the process's end.
	bool Open()
	{
		setenv( "SDL_VIDEODRIVER", "offscreen", 0 );
		if ( SDL_Init( SDL_INIT_VIDEO ) != 0 )
			return false;
		SDL_GL_SetAttribute( SDL_GL_CONTEXT_MAJOR_VERSION, 3 );
		SDL_GL_SetAttribute( SDL_GL_CONTEXT_MINOR_VERSION, 3 );
		SDL_GL_SetAttribute( SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE );
		m_pWindow = SDL_CreateWindow( "bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		m_pContext = m_pWindow ? SDL_GL_CreateContext( m_pWindow ) : nullptr;
		return m_pContext != nullptr;
	}

	void Close()
	{
		SDL_GL_DeleteContext( m_pContext );
		SDL_DestroyWindow( m_pWindow );
		SDL_Quit();
	}
};

// A translation-layer context on the bench window, as the GL benches draw through it.
inline GLMContext *NewBenchGLMContext( SDL_Window *pWindow )
{
	GLMDisplayParams_t params{};
	params.m_nWidth = params.m_nHeight = 64;
	params.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
	params.m_nDepthFormat = uint32_t( ImageFormat::D24S8 );
	params.m_pWindow = pWindow;
	return new GLMContext( params );
}
