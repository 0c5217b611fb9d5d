// GLMContext's draw path and program cache on the headless driver, against direct GL:
//   draw_same:      flush and draw with nothing changed, against glDrawArraysInstanced alone;
//   draw_texture:   another texture bound per draw, against glBindTexture + the draw;
//   draw_sampler:   another sampler state per draw (two, alternating), against glBindSampler + the draw;
//   draw_buffer:    another vertex buffer per draw (two, alternating), against glBindBuffer and the
//                   two attribute pointers + the draw;
//   draw_program:   another fragment program per draw (two, alternating), against
//                   glUseProgramStages + the draw;
//   draw_nomirror:  every draw with the caches forgotten (MarkAllSamplersDirty and
//                   InvalidateVertexAttribCache first), against the direct draw;
//   program_cache:  N programs made from a warm binary cache, against N cold compiles of
//                   fresh sources (the driver's own cache cannot help them).
// The draw_* pairs also run as null_draw_* on a null counting table (the draw path's entry
// points swapped for counters that do nothing), which leaves the CPU cost of each side alone.
// Sizes are draws (or programs) per iteration. After the runs: "ratio <topic> ours/direct = x.xx".
#include "gl/mobl/glentrypoints.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_glwindow.h"
#include "bench_ratio.h"
#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmfbo.h"
#include "host/filesystem.h"
#include "image/imageformat.h"
#include "tests/common/glmtexkey.h"
#include "plin1/convar.h"
#include "plin1/plin1_interfaces.h"

namespace
{
GLMContext *s_pContext = nullptr;
GLEntryPoints_t *s_pGL = nullptr;
CGLMTex *s_pTex[2] = {};
CGLMBuffer *s_pVB[2] = {};
CGLMProgramSeparable *s_pFP[2] = {};
GLAttribMap_t s_Layout;

const char *const s_VP = "#version 330 core\nlayout(location = 0) in vec2 inPos;\nlayout(location = 1) in vec4 inColor;\n"
						 "out vec4 vColor;\nvoid main() { vColor = inColor; gl_Position = vec4( inPos * 0.01, 0.0, 1.0 ); }\n";
const char *const s_FP = "#version 330 core\nin vec4 vColor;\nuniform sampler2D tex0;\nlayout(location = 0) out vec4 outColor;\n"
						 "void main() { outColor = vColor * texture( tex0, vColor.xy ); }\n";
const char *const s_FP2 = "#version 330 core\nin vec4 vColor;\nuniform sampler2D tex0;\nlayout(location = 0) out vec4 outColor;\n"
						  "void main() { outColor = vColor + texture( tex0, vColor.xy ); }\n";

void SetUpDraws()
{
	GLMContext &ctx = *s_pContext;
	ctx.SetRenderState( 13, 0 );
	ctx.ResetAndRebindState();
	ctx.SetRenderState( 0, 0 );
	ctx.ResetSamplerState();
	gl_enable_vertex_attrib_binding.SetValue( 0 );
	CGLMProgramSeparable *pVP = ctx.NewProgram( kGLMVertexProgram, s_VP, "vp" );
	pVP->m_nNumAttribs = 2;
	pVP->m_AttribMap[1] = 0x90;
	ctx.SetVertexProgram( pVP );
	s_pFP[0] = ctx.NewProgram( kGLMFragmentProgram, s_FP, "fp" );
	s_pFP[1] = ctx.NewProgram( kGLMFragmentProgram, s_FP2, "fp2" );
	ctx.SetFragmentProgram( s_pFP[1] );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLES, 0, 1 );   // links the second one
	ctx.SetFragmentProgram( s_pFP[0] );
	memset( &s_Layout, 0, sizeof( s_Layout ) );
	memset( s_Layout.m_ReverseMap, GL_ATTRIB_MAP_NONE, sizeof( s_Layout.m_ReverseMap ) );
	s_Layout.m_nAttribCount = 2;
	s_Layout.m_Attribs[0].m_nComponentCount = 2;
	s_Layout.m_Attribs[0].m_nType = GL_FLOAT;
	s_Layout.m_Attribs[1].m_nComponentCount = 4;
	s_Layout.m_Attribs[1].m_nType = GL_FLOAT;
	s_Layout.m_Attribs[1].m_nOffset = 8;
	s_Layout.m_ReverseMap[0x00] = 0;
	s_Layout.m_ReverseMap[0x90] = 1;
	ctx.SetInputLayout( &s_Layout );
	const float vertices[] = { 0, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1 };
	for ( CGLMBuffer *&pVB : s_pVB )
	{
		pVB = ctx.NewBuffer( kGLMVertexBuffer, sizeof( vertices ), 0 );
		uint8_t *p = nullptr;
		pVB->Lock( GLMBufferLockParams{ 0, sizeof( vertices ), 0, 1 }, &p );
		memcpy( p, vertices, sizeof( vertices ) );
		pVB->Unlock();
	}
	ctx.SetVertexStream( 0, s_pVB[0], 0, 24, 0 );
	for ( CGLMTex *&pTex : s_pTex )
	{
		pTex = ctx.NewTex( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, 0, 4, 4, 1 ), nullptr );
		pTex->AllocateGLStorage();
	}
	ctx.BindTexToUnit( s_pTex[0], 0 );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLES, 0, 1 );   // everything applied once
	s_pGL->glFinish();
}

// Entry points that only count.
int s_nNullCalls = 0;
template <class F, int N>
struct NullGLFn;
template <class R, class... A, int N>
struct NullGLFn<R ( * )( A... ), N>
{
	static R Call( A... )
	{
		++s_nNullCalls;
		return R();
	}
};
#define GLM_NULL_ENTRY( pGL, fn ) ( pGL )->fn = &NullGLFn<decltype( ( pGL )->fn ), __COUNTER__>::Call

// Runs fn with the draw path's entry points swapped for null ones, then puts the table back.
template <class Fn>
void OnNullTable( Fn fn )
{
	GLEntryPoints_t saved;
	memcpy( static_cast<void *>( &saved ), s_pGL, sizeof( saved ) );
	GLM_NULL_ENTRY( s_pGL, glDrawArraysInstanced );
	GLM_NULL_ENTRY( s_pGL, glBindSampler );
	GLM_NULL_ENTRY( s_pGL, glSamplerParameteri );
	GLM_NULL_ENTRY( s_pGL, glSamplerParameterfv );
	GLM_NULL_ENTRY( s_pGL, glVertexAttribPointer );
	GLM_NULL_ENTRY( s_pGL, glVertexAttribIPointer );
	GLM_NULL_ENTRY( s_pGL, glVertexAttribDivisor );
	GLM_NULL_ENTRY( s_pGL, glEnableVertexAttribArray );
	GLM_NULL_ENTRY( s_pGL, glDisableVertexAttribArray );
	GLM_NULL_ENTRY( s_pGL, glBindBuffer );
	GLM_NULL_ENTRY( s_pGL, glBindTexture );
	GLM_NULL_ENTRY( s_pGL, glActiveTexture );
	GLM_NULL_ENTRY( s_pGL, glUseProgramStages );
	GLM_NULL_ENTRY( s_pGL, glBindFramebuffer );
	GLM_NULL_ENTRY( s_pGL, glDrawBuffers );
	GLM_NULL_ENTRY( s_pGL, glFinish );
	GLM_NULL_ENTRY( s_pGL, glGenSamplers );
	GLM_NULL_ENTRY( s_pGL, glDeleteSamplers );
	fn();
	memcpy( static_cast<void *>( s_pGL ), &saved, sizeof( saved ) );
}

enum EChange
{
	kNothing,
	kTexture,
	kSampler,
	kBuffer,
	kProgram,
	kNoMirror,
};

void DrawsOurs( benchmark::State &state, int nDraws, EChange change )
{
	GLMContext &ctx = *s_pContext;
	GLMSamplerState_t samplers[2] = { GLMSamplerState_t::Default(), GLMSamplerState_t::Default() };
	samplers[1].m_nBits |= GLMSamplerState_t::kMinLinear;
	for ( auto _ : state )
	{
		for ( int i = 0; i < nDraws; ++i )
		{
			if ( change == kTexture )
				ctx.BindTexToUnit( s_pTex[i & 1], 0 );
			else if ( change == kSampler )
				ctx.SetSamplerState( 0, samplers[i & 1] );
			else if ( change == kBuffer )
				ctx.SetVertexStream( 0, s_pVB[i & 1], 0, 24, 0 );
			else if ( change == kProgram )
				ctx.SetFragmentProgram( s_pFP[i & 1] );
			else if ( change == kNoMirror )
			{
				ctx.MarkAllSamplersDirty();
				ctx.InvalidateVertexAttribCache();
			}
			ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLES, 0, 1 );
		}
		s_pGL->glFinish();
	}
	state.SetItemsProcessed( state.iterations() * nDraws );
}

void DrawsDirect( benchmark::State &state, int nDraws, EChange change )
{
	GLuint samplers[2] = {};
	s_pGL->glGenSamplers( 2, samplers );
	s_pGL->glSamplerParameteri( samplers[1], GL_TEXTURE_MIN_FILTER, GL_LINEAR );
	s_pGL->glActiveTexture( GL_TEXTURE0 );
	// GL holds the context's state before the direct calls start.
	s_pContext->DrawArraysSingleInstance( RENDER_PRIM_TRIANGLES, 0, 1 );
	for ( auto _ : state )
	{
		for ( int i = 0; i < nDraws; ++i )
		{
			if ( change == kTexture )
				s_pGL->glBindTexture( GL_TEXTURE_2D, s_pTex[i & 1]->m_nTexName );
			else if ( change == kSampler )
				s_pGL->glBindSampler( 0, samplers[i & 1] );
			else if ( change == kBuffer )
			{
				s_pGL->glBindBuffer( GL_ARRAY_BUFFER, s_pVB[i & 1]->m_nHandle );
				s_pGL->glVertexAttribPointer( 0, 2, GL_FLOAT, GL_FALSE, 24, nullptr );
				s_pGL->glVertexAttribPointer( 1, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void *>( 8 ) );
			}
			else if ( change == kProgram )
				s_pGL->glUseProgramStages( s_pContext->m_pPipeline->m_nName, GL_FRAGMENT_SHADER_BIT, s_pFP[i & 1]->m_nName );
			s_pGL->glDrawArraysInstanced( GL_TRIANGLES, 0, 3, 1 );
		}
		s_pGL->glFinish();
	}
	state.SetItemsProcessed( state.iterations() * nDraws );
	if ( change == kBuffer || change == kProgram )
	{
		// The direct calls went past the context's caches: it puts its own state back, and
		// its next draw applies the stream and programs again.
		s_pContext->SetVertexStream( 0, s_pVB[0], 0, 24, 0 );
		s_pContext->SetFragmentProgram( s_pFP[0] );
		s_pContext->ReapplyGLState();
	}
	s_pGL->glDeleteSamplers( 2, samplers );
	s_pContext->m_nActiveTexUnit = -1;
	s_pContext->BindTexToUnit( s_pTex[0], 0 );
	s_pContext->ResetSamplerState();
}

// Program texts that no cache has seen: a fresh constant in each.
std::string FreshText( int nSerial )
{
	static int s_nRun = int( SDL_GetTicks() ) * 1000 + rand() % 1000;
	char sz[512];
	snprintf( sz, sizeof( sz ),
		"#version 330 core\nin vec4 vColor;\nlayout(location = 0) out vec4 outColor;\n"
		"void main() { outColor = vColor * %d.0 + vec4( %d.0 ); }\n",
		s_nRun, nSerial );
	return sz;
}

void ProgramsCold( benchmark::State &state, int nPrograms )
{
	static int s_nSerial = 0;
	const bool bSaved = s_pContext->m_bBinaryShadersDisabled;
	s_pContext->m_bBinaryShadersDisabled = true;
	for ( auto _ : state )
	{
		for ( int i = 0; i < nPrograms; ++i )
		{
			CGLMProgramSeparable *p = s_pContext->NewProgram( kGLMFragmentProgram, FreshText( ++s_nSerial ).c_str(), "cold" );
			p->IsLinked( false );
			s_pContext->DelProgram( p );
		}
	}
	s_pContext->m_bBinaryShadersDisabled = bSaved;
}

void ProgramsWarm( benchmark::State &state, int nPrograms )
{
	std::vector<std::string> texts;
	for ( int i = 0; i < nPrograms; ++i )
		texts.push_back( FreshText( -1 - i ) );
	s_pContext->m_bDeferShaderCompiles = false;
	for ( const std::string &text : texts )   // files their binaries
		s_pContext->DelProgram( s_pContext->NewProgram( kGLMFragmentProgram, text.c_str(), "warm" ) );
	for ( auto _ : state )
	{
		for ( const std::string &text : texts )
		{
			CGLMProgramSeparable *p = s_pContext->NewProgram( kGLMFragmentProgram, text.c_str(), "warm" );
			if ( p->BuiltFromSource() )
				state.SkipWithError( "the cached binary was not taken" );
			s_pContext->DelProgram( p );
		}
	}
	s_pContext->m_bDeferShaderCompiles = true;
}
} // namespace

int main( int argc, char **argv )
{
	BenchGLWindow_t window;
	if ( !window.Open() )
		return 1;
	// The program cache lives under a content root of its own.
	char szRoot[] = "/tmp/kanva_bench_glm_XXXXXX";
	if ( !mkdtemp( szRoot ) )
		return 1;
	CHostFileSystem fs( szRoot );
	fs.AddSearchPath( "MOD", ( std::string( szRoot ) + "/" ).c_str() );
	g_pFullFileSystem = &fs;

	s_pGL = GetGLEntryPoints( 3, 3 );
	s_pContext = NewBenchGLMContext( window.m_pWindow );
	SetUpDraws();

	auto pair = []( const char *pszTopic, EChange change ) {
		return BenchPair_t{ pszTopic, "direct", { 10000 },
			[change]( benchmark::State &st, int n ) { DrawsOurs( st, n, change ); },
			[change]( benchmark::State &st, int n ) { DrawsDirect( st, n, change ); } };
	};
	auto nullPair = []( const char *pszTopic, EChange change ) {
		return BenchPair_t{ pszTopic, "direct", { 10000 },
			[change]( benchmark::State &st, int n ) { OnNullTable( [&] { DrawsOurs( st, n, change ); } ); },
			[change]( benchmark::State &st, int n ) { OnNullTable( [&] { DrawsDirect( st, n, change ); } ); } };
	};
	const std::vector<BenchPair_t> pairs = {
		pair( "draw_same", kNothing ),
		pair( "draw_texture", kTexture ),
		pair( "draw_sampler", kSampler ),
		pair( "draw_buffer", kBuffer ),
		pair( "draw_program", kProgram ),
		pair( "draw_nomirror", kNoMirror ),
		nullPair( "null_draw_same", kNothing ),
		nullPair( "null_draw_texture", kTexture ),
		nullPair( "null_draw_sampler", kSampler ),
		nullPair( "null_draw_buffer", kBuffer ),
		nullPair( "null_draw_program", kProgram ),
		nullPair( "null_draw_nomirror", kNoMirror ),
		{ "program_cache", "cold", { 20 }, ProgramsWarm, ProgramsCold },
	};
	const int nResult = RunBenchPairs( argc, argv, pairs, "(draws or programs per iteration)" );
	// The process ends here; the GL objects go with the context.
	for ( CGLMTex *pTex : s_pTex )
	{
		s_pContext->BindTexToUnit( nullptr, 0 );
		pTex->Release();
	}
	delete s_pContext;
	g_pFullFileSystem = nullptr;
	FreeGLEntryPoints();
	window.Close();
	std::error_code error;
	std::filesystem::remove_all( szRoot, error );
	return nResult;
}
