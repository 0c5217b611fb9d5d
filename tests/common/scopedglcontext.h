// A hidden window with a current OpenGL context of its own, made directly through SDL,
// for tests of code that needs a current context but does not make one.
#pragma once

#include <SDL.h>

class CScopedGLContext
{
public:
	CScopedGLContext() = default;
	CScopedGLContext( const CScopedGLContext & ) = delete;
	CScopedGLContext &operator=( const CScopedGLContext & ) = delete;
	~CScopedGLContext() { Destroy(); }

	bool Create( int nMajor = 3, int nMinor = 3, bool bCore = true, int nFlags = 0 )
	{
		Destroy();
		if ( SDL_InitSubSystem( SDL_INIT_VIDEO ) != 0 )
			return false;
		m_bVideo = true;
		SDL_GL_SetAttribute( SDL_GL_CONTEXT_MAJOR_VERSION, nMajor );
		SDL_GL_SetAttribute( SDL_GL_CONTEXT_MINOR_VERSION, nMinor );
		SDL_GL_SetAttribute( SDL_GL_CONTEXT_PROFILE_MASK, bCore ? SDL_GL_CONTEXT_PROFILE_CORE : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY );
		SDL_GL_SetAttribute( SDL_GL_CONTEXT_FLAGS, nFlags );
		m_pWindow = SDL_CreateWindow( "kanva-test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		if ( !m_pWindow )
			return false;
		m_pContext = SDL_GL_CreateContext( m_pWindow );
		return m_pContext && SDL_GL_MakeCurrent( m_pWindow, m_pContext ) == 0;
	}

	void Destroy()
	{
		if ( m_pContext )
		{
			SDL_GL_MakeCurrent( nullptr, nullptr );
			SDL_GL_DeleteContext( m_pContext );
		}
		if ( m_pWindow )
			SDL_DestroyWindow( m_pWindow );
		if ( m_bVideo )
			SDL_QuitSubSystem( SDL_INIT_VIDEO );
		m_pContext = nullptr;
		m_pWindow = nullptr;
		m_bVideo = false;
	}

	SDL_Window *Window() const { return m_pWindow; }

private:
	SDL_Window *m_pWindow = nullptr;
	SDL_GLContext m_pContext = nullptr;
	bool m_bVideo = false;
};
