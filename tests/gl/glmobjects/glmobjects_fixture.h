// The fixture of the GL object tests: the display database (once per process), a current
// 3.3 core context with its entry points, and a GLMContext made on first use, so that a
// test can switch table flags or the command line before the context reads them.
#pragma once

#include "tests/common/glmtestfixture.h"

#include <SDL.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "image/imageformat.h"

// An entry point the table does not carry, straight from the driver (tests only).
template <class T>
T DriverFn( const char *pszName )
{
	return reinterpret_cast<T>( SDL_GL_GetProcAddress( pszName ) );
}

class GLMObjectsTest : public GLMTest
{
protected:
	void SetUp() override
	{
		SetUpWithDisplayDB( &m_pGL );
	}
	void TearDown() override
	{
		m_pCtx.reset();
		GLMTest::TearDown();
		SDL_QuitSubSystem( SDL_INIT_VIDEO );
	}

	GLMContext &Ctx()
	{
		if ( !m_pCtx )
		{
			// The window's size, with scissor, culling and clip distance 0 off, so that the
			// tests' own draws cover the window.
			GLMDisplayParams_t params{};
			params.m_nWidth = params.m_nHeight = 64;
			params.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
			params.m_nDepthFormat = uint32_t( ImageFormat::D24S8 );
			m_pCtx = std::make_unique<GLMContext>( params );
			m_pCtx->SetRenderState( 5, 0 );
			m_pCtx->SetRenderState( 0, 0 );
			m_pCtx->ResetSamplerState();
		}
		return *m_pCtx;
	}

	// Command line, then a fresh table, for options read at load or construction.
	void StartWith( const char *pszCommandLine )
	{
		PlinTest_SetCommandLine( ( std::string( "kanva-test " ) + pszCommandLine ).c_str() );
		m_pGL = Reload();
	}

	GLenum DrainErrors()
	{
		GLenum first = GL_NO_ERROR;
		for ( GLenum e; ( e = m_pGL->glGetError() ) != GL_NO_ERROR; )
		{
			if ( first == GL_NO_ERROR )
				first = e;
		}
		return first;
	}

	GLEntryPoints_t *m_pGL = nullptr;
	std::unique_ptr<GLMContext> m_pCtx;
};

// A byte pattern that differs per position and per seed.
inline std::vector<uint8_t> Pattern( size_t nBytes, uint32_t nSeed )
{
	std::vector<uint8_t> bytes( nBytes );
	uint32_t x = nSeed * 2654435761u + 1;
	for ( auto &b : bytes )
	{
		x = x * 1664525u + 1013904223u;
		b = uint8_t( x >> 24 );
	}
	return bytes;
}
