// The fixture of the GLMContext tests: the display database (once per process), a current
// 3.3 core context with its entry points, a GLMContext made on first use from a 64 x 64
// display, and helpers to count GL calls through the entry-point table, read pixels back
// and build the records the draw path reads.
#pragma once

#include "tests/common/glmtestfixture.h"

#include <SDL.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/mobl/glmfbo.h"
#include "image/imageformat.h"
#include "plin1/convar.h"

// Counting wrappers put into the entry-point table in place of chosen entries.
struct GLCallCounts
{
	std::map<std::string, int *> m_Counters;
	int operator[]( const std::string &name ) const
	{
		auto it = m_Counters.find( name );
		return it == m_Counters.end() ? 0 : *it->second;
	}
	int Total() const
	{
		int n = 0;
		for ( const auto &c : m_Counters )
			n += *c.second;
		return n;
	}
	void Reset()
	{
		for ( auto &c : m_Counters )
			*c.second = 0;
	}
	std::string Describe() const
	{
		std::string text;
		for ( const auto &c : m_Counters )
		{
			if ( *c.second )
				text += c.first + "=" + std::to_string( *c.second ) + " ";
		}
		return text;
	}
};

template <class F, int N>
struct CountedGLFn;
template <class R, class... A, int N>
struct CountedGLFn<R ( * )( A... ), N>
{
	static inline R ( *s_pReal )( A... ) = nullptr;
	static inline int s_nCount = 0;
	static R Call( A... a )
	{
		++s_nCount;
		return s_pReal( a... );
	}
};

#define GLM_COUNT_CALL( counts, pGL, fn )                                \
	do                                                                   \
	{                                                                    \
		using C_ = CountedGLFn<decltype( ( pGL )->fn ), __COUNTER__>;    \
		C_::s_pReal = ( pGL )->fn;                                       \
		C_::s_nCount = 0;                                                \
		( pGL )->fn = &C_::Call;                                         \
		( counts ).m_Counters[#fn] = &C_::s_nCount;                      \
	} while ( 0 )

// The calls the draw path, the bind helpers and the framebuffer code can make.
#define GLM_COUNT_DRAW_PATH( counts, pGL )                                  \
	GLM_COUNT_CALL( counts, pGL, glDrawArraysInstanced );                   \
	GLM_COUNT_CALL( counts, pGL, glDrawElementsInstancedBaseVertex );       \
	GLM_COUNT_CALL( counts, pGL, glBindSampler );                           \
	GLM_COUNT_CALL( counts, pGL, glSamplerParameteri );                     \
	GLM_COUNT_CALL( counts, pGL, glVertexAttribPointer );                   \
	GLM_COUNT_CALL( counts, pGL, glVertexAttribIPointer );                  \
	GLM_COUNT_CALL( counts, pGL, glVertexAttribDivisor );                   \
	GLM_COUNT_CALL( counts, pGL, glEnableVertexAttribArray );               \
	GLM_COUNT_CALL( counts, pGL, glDisableVertexAttribArray );              \
	GLM_COUNT_CALL( counts, pGL, glBindBuffer );                            \
	GLM_COUNT_CALL( counts, pGL, glBindTexture );                           \
	GLM_COUNT_CALL( counts, pGL, glActiveTexture );                         \
	GLM_COUNT_CALL( counts, pGL, glUseProgramStages );                      \
	GLM_COUNT_CALL( counts, pGL, glBindFramebuffer );                       \
	GLM_COUNT_CALL( counts, pGL, glDrawBuffers );                           \
	GLM_COUNT_CALL( counts, pGL, glFramebufferTexture2D );                  \
	GLM_COUNT_CALL( counts, pGL, glFramebufferRenderbuffer );               \
	GLM_COUNT_CALL( counts, pGL, glFramebufferTextureLayer );               \
	GLM_COUNT_CALL( counts, pGL, glGenFramebuffers );                       \
	GLM_COUNT_CALL( counts, pGL, glDeleteFramebuffers )

// GLSL of the tests' own programs: position at location 0, a colour or texture
// coordinate at location 1.
inline const char *TestVertexProgramText()
{
	return "#version 330 core\n"
		   "layout(location = 0) in vec2 inPos;\n"
		   "layout(location = 1) in vec4 inColor;\n"
		   "out vec4 vColor;\n"
		   "void main() { vColor = inColor; gl_Position = vec4( inPos + vec2( float( gl_InstanceID ) * 0.5, 0.0 ), 0.0, 1.0 ); }\n";
}
inline const char *TestColorFragmentText()
{
	return "#version 330 core\n"
		   "in vec4 vColor;\n"
		   "layout(location = 0) out vec4 outColor;\n"
		   "void main() { outColor = vColor; }\n";
}
inline const char *TestTextureFragmentText()
{
	return "#version 330 core\n"
		   "in vec4 vColor;\n"
		   "uniform sampler2D tex0;\n"
		   "layout(location = 0) out vec4 outColor;\n"
		   "void main() { outColor = texture( tex0, vColor.xy ); }\n";
}

// Two attributes: position (usage 0) as two floats and colour (usage 9) as four floats,
// both from stream 0 with a 24-byte vertex.
inline GLAttribMap_t TestInputLayout()
{
	GLAttribMap_t map;
	memset( &map, 0, sizeof( map ) );
	memset( map.m_ReverseMap, GL_ATTRIB_MAP_NONE, sizeof( map.m_ReverseMap ) );
	map.m_nAttribCount = 2;
	map.m_Attribs[0].m_nComponentCount = 2;
	map.m_Attribs[0].m_nType = GL_FLOAT;
	map.m_Attribs[0].m_nOffset = 0;
	map.m_Attribs[0].m_nAttribCode = 0x00;
	map.m_Attribs[1].m_nComponentCount = 4;
	map.m_Attribs[1].m_nType = GL_FLOAT;
	map.m_Attribs[1].m_nOffset = 8;
	map.m_Attribs[1].m_nAttribCode = 0x90;
	map.m_ReverseMap[0x00] = 0;
	map.m_ReverseMap[0x90] = 1;
	return map;
}

class GLMContextTest : public GLMTest
{
protected:
	void SetUp() override
	{
		SetUpWithDisplayDB( &m_pGL );
	}
	void TearDown() override
	{
		if ( m_pCtx )
		{
			for ( CGLMProgramSeparable *p : m_Programs )
				m_pCtx->DelProgram( p );
			for ( CGLMBuffer *p : m_Buffers )
				m_pCtx->DelBuffer( p );
		}
		m_Programs.clear();
		m_Buffers.clear();
		gl_enable_vertex_attrib_binding.SetValue( 1 );
		m_pCtx.reset();
		GLMTest::TearDown();
		SDL_QuitSubSystem( SDL_INIT_VIDEO );
	}

	GLMContext &Ctx()
	{
		if ( !m_pCtx )
		{
			m_Params = GLMDisplayParams_t{};
			m_Params.m_nWidth = m_Params.m_nHeight = 64;
			m_Params.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
			m_Params.m_nDepthFormat = uint32_t( ImageFormat::D24S8 );
			m_Params.m_nMultisampleType = m_nMultisampleType;
			m_Params.m_pWindow = m_Context.Window();
			m_pCtx = std::make_unique<GLMContext>( m_Params );
		}
		return *m_pCtx;
	}

	// What the render thread does after making the context: depth test off, then the
	// per-frame reset; the tests draw without culling or clip distances.
	GLMContext &ReadyCtx()
	{
		GLMContext &ctx = Ctx();
		ctx.SetRenderState( 13, 0 );
		ctx.ResetAndRebindState();
		ctx.SetRenderState( 0, 0 );
		ctx.ResetSamplerState();
		return ctx;
	}

	// The mirror check for a context made ready above: clip distance 0 is off in GL only,
	// as ResetSamplerState leaves it.
	bool MirrorAgreesButForClipDistance()
	{
		const bool bOff = !m_pGL->glIsEnabled( GL_CLIP_DISTANCE0 );
		if ( bOff )
			m_pGL->glEnable( GL_CLIP_DISTANCE0 );
		const bool bAgrees = Ctx().CheckRenderStateMirror();
		if ( bOff )
			m_pGL->glDisable( GL_CLIP_DISTANCE0 );
		return bAgrees;
	}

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

	CGLMProgramSeparable *Program( uint32_t nKind, const char *pText, uint32_t nAttribs = 0 )
	{
		CGLMProgramSeparable *p = Ctx().NewProgram( nKind, pText, "test" );
		p->m_nNumAttribs = nAttribs;
		if ( nAttribs )
		{
			p->m_AttribMap[0] = 0x00;
			p->m_AttribMap[1] = 0x90;
		}
		m_Programs.push_back( p );
		return p;
	}

	CGLMBuffer *Buffer( uint32_t nType, const void *pData, uint32_t nSize )
	{
		CGLMBuffer *p = Ctx().NewBuffer( nType, nSize, 0 );
		uint8_t *pDst = nullptr;
		p->Lock( GLMBufferLockParams{ 0, nSize, 0, 1 }, &pDst );
		memcpy( pDst, pData, nSize );
		p->Unlock();
		m_Buffers.push_back( p );
		return p;
	}

	// Binds the test programs, the layout and one vertex buffer of {x, y, r, g, b, a} vertices.
	// The draw path sets the attributes itself only without vertex-attribute binding.
	void SetUpColorDraw( const std::vector<float> &vertices, bool bTexture = false )
	{
		gl_enable_vertex_attrib_binding.SetValue( 0 );
		GLMContext &ctx = Ctx();
		m_Layout = TestInputLayout();
		CGLMProgramSeparable *pVP = Program( kGLMVertexProgram, TestVertexProgramText(), 2 );
		CGLMProgramSeparable *pFP = Program( kGLMFragmentProgram, bTexture ? TestTextureFragmentText() : TestColorFragmentText() );
		ctx.SetVertexProgram( pVP );
		ctx.SetFragmentProgram( pFP );
		ctx.SetInputLayout( &m_Layout );
		m_pVB = Buffer( kGLMVertexBuffer, vertices.data(), uint32_t( vertices.size() * sizeof( float ) ) );
		ctx.SetVertexStream( 0, m_pVB, 0, 24, 0 );
	}

	// RGBA of the pixel at (x, y) of the framebuffer bound for reading.
	std::vector<uint8_t> ReadPixel( int x, int y )
	{
		std::vector<uint8_t> p( 4 );
		DriverFn<decltype( &::glReadPixels )>( "glReadPixels" )( x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data() );
		return p;
	}
	// The pixel of a texture's renderbuffer or texture, read through a framebuffer of its own.
	std::vector<uint8_t> ReadTexPixel( CGLMTex *pTex, int x, int y )
	{
		GLuint nFBO = 0;
		m_pGL->glGenFramebuffers( 1, &nFBO );
		m_pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, nFBO );
		if ( pTex->m_nRBOName )
			m_pGL->glFramebufferRenderbuffer( GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, pTex->m_nRBOName );
		else
			m_pGL->glFramebufferTexture2D( GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pTex->m_nTexName, 0 );
		std::vector<uint8_t> p = ReadPixel( x, y );
		m_pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, Ctx().m_pBoundReadFBO ? Ctx().m_pBoundReadFBO->m_nName : 0 );
		m_pGL->glDeleteFramebuffers( 1, &nFBO );
		return p;
	}
	// Reads the drawing framebuffer (the current render targets).
	std::vector<uint8_t> ReadTarget( int x, int y )
	{
		m_pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, Ctx().m_pDrawingFBO->m_nName );
		return ReadPixel( x, y );
	}

	template <class T>
	static T DriverFn( const char *pszName )
	{
		return reinterpret_cast<T>( SDL_GL_GetProcAddress( pszName ) );
	}

	GLEntryPoints_t *m_pGL = nullptr;
	std::unique_ptr<GLMContext> m_pCtx;
	GLMDisplayParams_t m_Params{};
	uint32_t m_nMultisampleType = 0;
	std::vector<CGLMProgramSeparable *> m_Programs;
	std::vector<CGLMBuffer *> m_Buffers;
	GLAttribMap_t m_Layout{};
	CGLMBuffer *m_pVB = nullptr;
};

inline std::vector<uint8_t> RGBA( int r, int g, int b, int a )
{
	return { uint8_t( r ), uint8_t( g ), uint8_t( b ), uint8_t( a ) };
}
