// The whole GL backend on the headless driver, in one process and one 1280 x 720 window, against
// named references in the same run:
//   frame_<change>    a frame of draws from the first record on a host thread to the present
//                     returning  vs  the same draws made by direct GL on the render thread (one
//                     pipeline, one vertex array, binds only on change, constants through
//                     glBindBufferRange on a persistent ring), both ending in the same blit to
//                     the window, swap and wait for the frame. The change per draw is one of
//                     same (nothing), texture, sampler, buffer, shader (pixel), constants;
//   null_frame_<change>  our frame with every GL entry point replaced by a counter that does
//                     nothing, timed on the render thread from the first draw's records to the
//                     last's: the dispatch and the handlers per record;
//   record_<change>   the draws recorded through our context (from the first draw's records to
//                     the list closed)  vs  memcpy of each of the same records' bytes in turn;
//                     typical changes everything of the above per draw (seven records);
//   record_threads/N  N host threads recording typical draws at once, each on its context;
//   dynamic_ring      4 KB dynamic vertex buffers filled through our context (the shared
//                     persistent ring)  vs  the same copies into a hand-written persistent ring.
// Frames draw tiny triangles, so that the CPU cost stands out. Times are medians over 300 frames
// after 30 of warm-up (the program cache warm by then); every run counts its GL calls per frame.
// After the runs: "ratio <topic> ours/<reference> = x.xx" with the time per frame or per draw,
// ns per record on the null table, and the throughput of N recording threads over one.
#include "gl/mobl/glentrypoints.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "gl/mobl/glentrypointlist.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextgl.h"
#include "gl/renderdevicegl.h"
#include "gl/renderthreadgl.h"
#include "host/eventsystem.h"
#include "image/imageformat.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/renderstatedesc.h"
#include "plin0/commandline.h"
#include "rendercore/commandstream.h"
#include "rendercore/irendershaderbuffer.h"
#include "tests/common/nullgltable.h"
#include "tests/common/glmtexkey.h"

// The tests' texture manager checks its records with the test framework's macro; here a
// failed record is said on stderr.
#define EXPECT_TRUE( x ) ( ( x ) ? void() : void( fprintf( stderr, "bench_glframe: %s failed\n", #x ) ) )
#include "tests/common/rendercontext_textures_fake.h"
#undef EXPECT_TRUE

namespace
{
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kDraws = 1000;
constexpr int kWarmFrames = 30;
constexpr int kFrames = 300;

enum EChange
{
	kNothing,
	kTexture,
	kSampler,
	kBuffer,
	kShader,
	kConstants,
	kAll,   // every one of the above per draw: a typical draw of a scene
};
// Records our context writes per draw for each change: the change, the draw; constants
// write their data and their binding.
constexpr int kRecordsPerDraw[] = { 1, 2, 2, 2, 2, 3, 7 };

typedef std::chrono::steady_clock Clock_t;

// ---- GL calls counted on their way to the driver ----

template <auto MEMBER, class FN = std::remove_reference_t<decltype( std::declval<GLEntryPoints_t &>().*MEMBER )>>
struct CountedEntry;
template <auto MEMBER, class R, class... A>
struct CountedEntry<MEMBER, R ( * )( A... )>
{
	static inline R ( *s_pReal )( A... ) = nullptr;
	static inline uint64_t s_nCalls = 0;   // the render thread's only
	static R Call( A... a )
	{
		++s_nCalls;
		return s_pReal( a... );
	}
};

// Every loaded entry of the table counted and passed on; installed and read on the render thread.
class CCountingGLTable
{
public:
	void Install( GLEntryPoints_t *pGL )
	{
		m_pGL = pGL;
		memcpy( static_cast<void *>( &m_Saved ), pGL, sizeof( m_Saved ) );
		m_Counts.clear();
#define COUNTGL_NOTHING2( a, b )
#define COUNTGL_NOTHING3( a, b, c )
#define COUNTGL_ENTRY( fn )                                                        \
	if ( pGL->fn )                                                                 \
	{                                                                              \
		CountedEntry<&GLEntryPoints_t::fn>::s_pReal = m_Saved.fn;                  \
		CountedEntry<&GLEntryPoints_t::fn>::s_nCalls = 0;                          \
		pGL->fn = &CountedEntry<&GLEntryPoints_t::fn>::Call;                       \
		m_Counts.push_back( &CountedEntry<&GLEntryPoints_t::fn>::s_nCalls );        \
	}
		GLM_ENTRYPOINT_LIST( COUNTGL_NOTHING2, COUNTGL_NOTHING3, COUNTGL_NOTHING3, COUNTGL_ENTRY, COUNTGL_ENTRY )
#undef COUNTGL_ENTRY
#undef COUNTGL_NOTHING3
#undef COUNTGL_NOTHING2
	}
	void Restore() { memcpy( static_cast<void *>( m_pGL ), &m_Saved, sizeof( m_Saved ) ); }
	uint64_t Total() const
	{
		uint64_t n = 0;
		for ( const uint64_t *p : m_Counts )
			n += *p;
		return n;
	}

private:
	GLEntryPoints_t *m_pGL = nullptr;
	GLEntryPoints_t m_Saved{};
	std::vector<uint64_t *> m_Counts;
};

struct RunOnRenderThread final : IRenderThreadCallback
{
	std::function<void()> m_Fn;
	void Run() override { m_Fn(); }
};

unsigned RenderThreadMain( void *p )
{
	static_cast<CRenderThreadGL *>( p )->ThreadLoop();
	SDL_TLSCleanup();
	return 0;
}

const char *VertexText()
{
	// Every triangle is a pixel or two in the middle of the target.
	return "#version 330 core\n"
		   "layout(location = 0) in vec2 inPos;\n"
		   "layout(location = 1) in vec4 inColor;\n"
		   "out vec4 vColor;\n"
		   "void main() { vColor = inColor; gl_Position = vec4( inPos * 0.002, 0.0, 1.0 ); }\n"
		   "//ATTRIBMAP-00-90-xx\n";
}
std::string PixelText( int nBinding, const char *pszOp )
{
	return "#version 420 core\n"
		   "layout(std140, binding = " +
		std::to_string( nBinding ) +
		") uniform Constants { vec4 g_Color; };\n"
		"uniform sampler2D tex0;\n"
		"in vec4 vColor;\n"
		"layout(location = 0) out vec4 outColor;\n"
		"void main() { outColor = g_Color " +
		pszOp + " vColor * texture( tex0, vec2( 0.5 ) ); }\n";
}
const float kTriangle[18] = { -1, -1, 1, 1, 1, 1, 1, -1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1 };

// ---- The backend as the host has it ----

struct Backend_t
{
	CHostEventSystem m_Events;
	SDL_Window *m_pWindow = nullptr;
	CRenderDeviceGL *m_pDevice = nullptr;
	CRenderThreadGL *m_pThread = nullptr;
	ThreadHandle_t m_hThread = nullptr;
	GLMContext *m_pCtx = nullptr;
	std::unique_ptr<rctxtest::CFakeTextureManager> m_pTextures;

	CRenderResource *m_pVS = nullptr, *m_pPS[2] = {};
	uint32_t m_hLayout = 0xFFFFFFFF;
	CVertexBufferBase *m_pVB[2] = {};
	ConstantBufferHandle_t m_hConstants = nullptr;
	CGLMTex *m_pTarget = nullptr;
	HRenderTexture m_hTarget{};
	CGLMTex *m_pTex[2] = {};
	HRenderTexture m_hTex[2] = {};
	RenderSamplerDesc_t m_Samplers[2] = {};

	CRenderContextGL *NewContext() { return static_cast<CRenderContextGL *>( m_pDevice->GetRenderContext() ); }
	void Done( CRenderContextGL *pContext )
	{
		pContext->Submit();
		m_pDevice->ReleaseRenderContext( pContext );
	}
	bool OnRenderThread( std::function<void()> fn )
	{
		RunOnRenderThread run;
		run.m_Fn = std::move( fn );
		CRenderContextGL *pContext = NewContext();
		pContext->QueueRenderThreadCallback( &run );
		Done( pContext );
		return m_pDevice->SyncWithRenderThread();
	}

	bool Open()
	{
		if ( SDL_InitSubSystem( SDL_INIT_VIDEO ) != 0 )
			return false;
		GLContextVersionList_t versions;
		versions.AddToTail( { 3, 3, true } );
		if ( !InitializeDisplayDB( versions ) )
			return false;
		m_Events.Install();
		g_pEventSystem = &m_Events;
		m_pWindow = SDL_CreateWindow( "bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		if ( !m_pWindow )
			return false;
		m_pTextures = std::make_unique<rctxtest::CFakeTextureManager>();
		m_pDevice = new CRenderDeviceGL;
		m_pDevice->SetRenderContextFactory( &NewRenderContextGL );
		if ( !m_pDevice->InitDevice( 0, 0, 0 ) )
			return false;
		m_pThread = new CRenderThreadGL( m_pDevice );
		m_hThread = CreateSimpleThread( &RenderThreadMain, m_pThread, 0, "GLRenderThread" );
		if ( !m_hThread )
			return false;
		m_pDevice->SetRenderThreadGL( m_pThread, m_hThread );

		GLMDisplayParams_t params{};
		params.m_pWindow = m_pWindow;
		params.m_nWidth = kWidth;
		params.m_nHeight = kHeight;
		params.m_nSwapInterval = 0;
		params.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
		params.m_nDepthFormat = uint32_t( ImageFormat::D24S8 );
		RenderCmdDisplayParams_t create{};
		create.m_nHeader = RenderCommandHeader( RENDER_CMD_CREATE_DEVICE );
		memcpy( create.m_DisplayParams, &params, sizeof( params ) );
		CRenderContextGL *pContext = NewContext();
		if ( !pContext->Cursor().Write( &create, sizeof( create ) ) )
			return false;
		Done( pContext );
		if ( !m_pDevice->SyncWithRenderThread() )
			return false;
		m_Events.ProcessEvents( m_pDevice->GetEventQueue() );
		m_pCtx = m_pDevice->GetGLMContext();
		return m_pCtx && MakeResources();
	}

	// The device's GL side through its destroy record, then its render thread; the
	// resources' GL objects go with the context.
	void Close()
	{
		if ( m_pCtx )
		{
			RenderCmdDestroyDevice_t destroy{};
			destroy.m_nHeader = RenderCommandHeader( RENDER_CMD_DESTROY_DEVICE );
			destroy.m_pObject = m_pCtx;
			CRenderContextGL *pContext = NewContext();
			pContext->Cursor().Write( &destroy, sizeof( destroy ) );
			Done( pContext );
			m_pDevice->SyncWithRenderThread();
			m_pCtx = nullptr;
		}
		if ( m_pThread )
		{
			m_pThread->Stop();
			m_pDevice->SetRenderThreadGL( nullptr, nullptr );
			delete m_pThread;
			m_pThread = nullptr;
		}
		if ( m_hThread )
			ReleaseThreadHandle( m_hThread );
		m_hThread = nullptr;
		if ( m_pDevice )
		{
			m_pDevice->FreeRecycledRenderContexts();
			delete m_pDevice;
			m_pDevice = nullptr;
		}
		m_pTextures.reset();
		if ( m_pWindow )
			SDL_DestroyWindow( m_pWindow );
		m_pWindow = nullptr;
		g_pEventSystem = nullptr;
		m_Events.Uninstall();
		FreeGLEntryPoints();
		SDL_QuitSubSystem( SDL_INIT_VIDEO );
	}

	bool MakeResources()
	{
		const int nBinding = m_pCtx->m_UniformBindingFirst[kGLMFragmentProgram];
		IRenderShaderBuffer *pVSBuffer =
			m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( VertexText() ), uint32_t( strlen( VertexText() ) ) );
		m_pVS = m_pDevice->CreateVertexShader( pVSBuffer );
		delete pVSBuffer;
		for ( int i = 0; i < 2; ++i )
		{
			const std::string text = PixelText( nBinding, i ? "+" : "*" );
			IRenderShaderBuffer *pPSBuffer =
				m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( text.c_str() ), uint32_t( text.size() ) );
			m_pPS[i] = m_pDevice->CreatePixelShader( pPSBuffer );
			delete pPSBuffer;
			if ( !m_pPS[i] )
				return false;
		}
		if ( !m_pVS )
			return false;
		RenderInputLayoutField_t fields[2];
		memset( fields, 0, sizeof( fields ) );
		strcpy( reinterpret_cast<char *>( fields[0].m_pSemanticName ), "position" );
		fields[0].m_Format = 16;
		strcpy( reinterpret_cast<char *>( fields[1].m_pSemanticName ), "color" );
		fields[1].m_Format = 2;
		fields[1].m_nOffset = 8;
		m_hLayout = m_pDevice->CreateInputLayout( "frame", 2, fields );
		const RenderBufferDesc_t vbDesc = { 3, 24, "triangle", 0 };
		for ( CVertexBufferBase *&pVB : m_pVB )
			if ( !( pVB = m_pDevice->CreateVertexBuffer( 0, &vbDesc ) ) )
				return false;
		m_hConstants = m_pDevice->CreateConstantBuffer( 1, 16, nullptr );
		if ( !m_pCtx->GetInternalColorTarget( &m_pTarget ) )
			return false;
		m_hTarget = m_pTextures->Make( rctxtest::Spec2D( kWidth, kHeight, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ), m_pTarget );
		CRenderContextGL *pContext = NewContext();
		for ( int i = 0; i < 2; ++i )
		{
			m_pTex[i] = m_pCtx->NewTex( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, 0, 4, 4, 1 ), "frame texture" );
			if ( !m_pTex[i] )
				return false;
			m_hTex[i] = m_pTextures->Make( rctxtest::Spec2D( 4, 4, ImageFormat::RGBA8888 ), m_pTex[i] );
			RenderCmdTexture_t alloc{};
			alloc.m_nHeader = RenderCommandHeader( RENDER_CMD_ALLOCATE_TEXTURE_STORAGE );
			alloc.m_pObject = m_pTex[i];
			pContext->Cursor().Write( &alloc, sizeof( alloc ) );
			pContext->SetVertexBufferData( m_pVB[i], kTriangle, sizeof( kTriangle ), 0 );
		}
		Done( pContext );
		m_Samplers[0].m_nFilterAddress = 0x15;   // linear, wrap
		m_Samplers[1].m_nFilterAddress = 0x00;   // point
		return m_pDevice->SyncWithRenderThread();
	}

	// Records one frame of nDraws on one context; pStart and pEnd, when given, run on the
	// render thread just before the first draw's records and just after the last's.
	void RecordFrame( EChange change, int nDraws, IRenderThreadCallback *pStart, IRenderThreadCallback *pEnd )
	{
		CRenderContextGL *pContext = NewContext();
		RecordSetUp( pContext );
		if ( pStart )
			pContext->QueueRenderThreadCallback( pStart );
		RecordDraws( pContext, change, nDraws );
		if ( pEnd )
			pContext->QueueRenderThreadCallback( pEnd );
		RenderCmdPresent_t present{};
		present.m_nHeader = RenderCommandHeader( RENDER_CMD_PRESENT );
		pContext->Cursor().Write( &present, sizeof( present ) );
		Done( pContext );
		m_pDevice->SyncWithRenderThread();
	}

	// The frame's target, viewport and first state.
	void RecordSetUp( CRenderContextGL *pContext )
	{
		RenderTargetDesc_t targets = EmptyRenderTargetDesc();
		targets.m_hColorTargets[0] = m_hTarget;
		targets.m_nColorCount = 1;
		pContext->SetRenderTargets( targets );
		const RenderViewport_t all = { 1, 0, 0, kWidth, kHeight, 0.0f, 1.0f };
		pContext->SetViewports( 1, &all );
		pContext->SetVertexShader( m_pVS, m_hLayout, 0 );
		pContext->SetShader( 0, m_pPS[0] );
		pContext->SetTexture( 0, m_hTex[0], 1, 0, 0, 0 );
		pContext->SetSamplerState( 0, &m_Samplers[0], 0 );
		const float colour[4] = { 1, 1, 1, 1 };
		pContext->SetConstantBufferData( m_hConstants, colour, sizeof( colour ) );
		pContext->SetConstantBuffer( 0, m_hConstants, 0 );
		pContext->SetVertexBuffer( 0, m_pVB[0], 0, 24, 3 );
	}

	// nDraws draws, each after its change.
	void RecordDraws( CRenderContextGL *pContext, EChange change, int nDraws )
	{
		for ( int i = 0; i < nDraws; ++i )
		{
			const int k = ( i + 1 ) & 1;
			if ( change == kAll )
			{
				pContext->SetTexture( 0, m_hTex[k], 1, 0, 0, 0 );
				pContext->SetSamplerState( 0, &m_Samplers[k], 0 );
				pContext->SetVertexBuffer( 0, m_pVB[k], 0, 24, 3 );
				pContext->SetShader( 0, m_pPS[k] );
				const float c[4] = { float( i & 255 ) / 255.0f, 1, 1, 1 };
				pContext->SetConstantBufferData( m_hConstants, c, sizeof( c ) );
				pContext->SetConstantBuffer( 0, m_hConstants, 0 );
			}
			switch ( change )
			{
			case kNothing:
			case kAll:
				break;
			case kTexture:
				pContext->SetTexture( 0, m_hTex[k], 1, 0, 0, 0 );
				break;
			case kSampler:
				pContext->SetSamplerState( 0, &m_Samplers[k], 0 );
				break;
			case kBuffer:
				pContext->SetVertexBuffer( 0, m_pVB[k], 0, 24, 3 );
				break;
			case kShader:
				pContext->SetShader( 0, m_pPS[k] );
				break;
			case kConstants:
			{
				const float c[4] = { float( i & 255 ) / 255.0f, 1, 1, 1 };
				pContext->SetConstantBufferData( m_hConstants, c, sizeof( c ) );
				pContext->SetConstantBuffer( 0, m_hConstants, 0 );
				break;
			}
			}
			pContext->Draw( RENDER_PRIM_TRIANGLES, 0, 3 );
		}
	}
};

Backend_t *s_pBackend = nullptr;

// ---- The same frame by direct GL, on the render thread ----

struct Direct_t
{
	GLuint m_nPipeline = 0, m_nVS = 0, m_nFS[2] = {}, m_nVAO = 0, m_nVB[2] = {}, m_nTex[2] = {}, m_nSampler[2] = {};
	GLuint m_nFBO = 0, m_nColor = 0, m_nDepth = 0, m_nRing = 0;
	uint8_t *m_pRing = nullptr;
	GLint m_nAlign = 256;
	uint32_t m_nRingSize = 0, m_nRingHead = 0;

	void Make( GLEntryPoints_t *gl )
	{
		const char *vs = VertexText();
		const std::string fs[2] = { PixelText( 0, "*" ), PixelText( 0, "+" ) };
		m_nVS = gl->glCreateShaderProgramv( GL_VERTEX_SHADER, 1, &vs );
		for ( int i = 0; i < 2; ++i )
		{
			const char *p = fs[i].c_str();
			m_nFS[i] = gl->glCreateShaderProgramv( GL_FRAGMENT_SHADER, 1, &p );
		}
		gl->glGenProgramPipelines( 1, &m_nPipeline );
		gl->glGenVertexArrays( 1, &m_nVAO );
		gl->glGenBuffers( 2, m_nVB );
		gl->glGenTextures( 2, m_nTex );
		gl->glGenSamplers( 2, m_nSampler );
		for ( int i = 0; i < 2; ++i )
		{
			gl->glBindBuffer( GL_ARRAY_BUFFER, m_nVB[i] );
			gl->glBufferData( GL_ARRAY_BUFFER, sizeof( kTriangle ), kTriangle, GL_STATIC_DRAW );
			gl->glBindTexture( GL_TEXTURE_2D, m_nTex[i] );
			gl->glTexStorage2D( GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4 );
			const GLint filter = i ? GL_NEAREST : GL_LINEAR;
			gl->glSamplerParameteri( m_nSampler[i], GL_TEXTURE_MIN_FILTER, filter );
			gl->glSamplerParameteri( m_nSampler[i], GL_TEXTURE_MAG_FILTER, filter );
		}
		gl->glBindBuffer( GL_ARRAY_BUFFER, 0 );
		gl->glGetIntegerv( GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &m_nAlign );
		m_nRingSize = uint32_t( m_nAlign ) * kDraws * 4;
		gl->glGenBuffers( 1, &m_nRing );
		gl->glBindBuffer( GL_UNIFORM_BUFFER, m_nRing );
		const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
		gl->glBufferStorage( GL_UNIFORM_BUFFER, m_nRingSize, nullptr, flags );
		m_pRing = static_cast<uint8_t *>( gl->glMapBufferRange( GL_UNIFORM_BUFFER, 0, m_nRingSize, flags ) );
		gl->glBindBuffer( GL_UNIFORM_BUFFER, 0 );
		gl->glGenFramebuffers( 1, &m_nFBO );
		gl->glGenRenderbuffers( 1, &m_nColor );
		gl->glGenRenderbuffers( 1, &m_nDepth );
		gl->glBindRenderbuffer( GL_RENDERBUFFER, m_nColor );
		gl->glRenderbufferStorage( GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight );
		gl->glBindRenderbuffer( GL_RENDERBUFFER, m_nDepth );
		gl->glRenderbufferStorage( GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight );
		gl->glBindRenderbuffer( GL_RENDERBUFFER, 0 );
		gl->glBindFramebuffer( GL_DRAW_FRAMEBUFFER, m_nFBO );
		gl->glFramebufferRenderbuffer( GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_nColor );
		gl->glFramebufferRenderbuffer( GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_nDepth );
		gl->glBindFramebuffer( GL_DRAW_FRAMEBUFFER, 0 );
	}

	void Free( GLEntryPoints_t *gl )
	{
		gl->glBindBuffer( GL_UNIFORM_BUFFER, m_nRing );
		gl->glUnmapBuffer( GL_UNIFORM_BUFFER );
		gl->glBindBuffer( GL_UNIFORM_BUFFER, 0 );
		gl->glDeleteBuffers( 1, &m_nRing );
		gl->glDeleteBuffers( 2, m_nVB );
		gl->glDeleteTextures( 2, m_nTex );
		gl->glDeleteSamplers( 2, m_nSampler );
		gl->glDeleteVertexArrays( 1, &m_nVAO );
		gl->glDeleteProgramPipelines( 1, &m_nPipeline );
		gl->glDeleteProgram( m_nVS );
		gl->glDeleteProgram( m_nFS[0] );
		gl->glDeleteProgram( m_nFS[1] );
		gl->glDeleteFramebuffers( 1, &m_nFBO );
		gl->glDeleteRenderbuffers( 1, &m_nColor );
		gl->glDeleteRenderbuffers( 1, &m_nDepth );
	}

	uint32_t PutConstants( const float *c )
	{
		if ( m_nRingHead + uint32_t( m_nAlign ) > m_nRingSize )
			m_nRingHead = 0;
		const uint32_t nOffset = m_nRingHead;
		memcpy( m_pRing + nOffset, c, 16 );
		m_nRingHead += uint32_t( m_nAlign );
		return nOffset;
	}

	// The frame: state set once, then each draw with only its change bound; the target
	// blitted to the window and swapped. Leaves the state GLMContext expects behind it
	// for the render thread's own re-application.
	void Frame( GLEntryPoints_t *gl, SDL_Window *pWindow, EChange change, int nDraws )
	{
		gl->glBindFramebuffer( GL_DRAW_FRAMEBUFFER, m_nFBO );
		gl->glViewport( 0, 0, kWidth, kHeight );
		gl->glBindProgramPipeline( m_nPipeline );
		gl->glUseProgramStages( m_nPipeline, GL_VERTEX_SHADER_BIT, m_nVS );
		gl->glUseProgramStages( m_nPipeline, GL_FRAGMENT_SHADER_BIT, m_nFS[0] );
		gl->glBindVertexArray( m_nVAO );
		gl->glEnableVertexAttribArray( 0 );
		gl->glEnableVertexAttribArray( 1 );
		gl->glVertexAttribFormat( 0, 2, GL_FLOAT, GL_FALSE, 0 );
		gl->glVertexAttribFormat( 1, 4, GL_FLOAT, GL_FALSE, 8 );
		gl->glVertexAttribBinding( 0, 0 );
		gl->glVertexAttribBinding( 1, 0 );
		gl->glBindVertexBuffer( 0, m_nVB[0], 0, 24 );
		gl->glActiveTexture( GL_TEXTURE0 );
		gl->glBindTexture( GL_TEXTURE_2D, m_nTex[0] );
		gl->glBindSampler( 0, m_nSampler[0] );
		const float colour[4] = { 1, 1, 1, 1 };
		gl->glBindBufferRange( GL_UNIFORM_BUFFER, 0, m_nRing, PutConstants( colour ), 16 );
		for ( int i = 0; i < nDraws; ++i )
		{
			const int k = ( i + 1 ) & 1;
			switch ( change )
			{
			case kNothing:
				break;
			case kTexture:
				gl->glBindTexture( GL_TEXTURE_2D, m_nTex[k] );
				break;
			case kSampler:
				gl->glBindSampler( 0, m_nSampler[k] );
				break;
			case kBuffer:
				gl->glBindVertexBuffer( 0, m_nVB[k], 0, 24 );
				break;
			case kShader:
				gl->glUseProgramStages( m_nPipeline, GL_FRAGMENT_SHADER_BIT, m_nFS[k] );
				break;
			case kAll:
				break;
			case kConstants:
			{
				const float c[4] = { float( i & 255 ) / 255.0f, 1, 1, 1 };
				gl->glBindBufferRange( GL_UNIFORM_BUFFER, 0, m_nRing, PutConstants( c ), 16 );
				break;
			}
			}
			gl->glDrawArrays( GL_TRIANGLES, 0, 3 );
		}
		gl->glBindVertexArray( 0 );
		gl->glBindProgramPipeline( 0 );
		gl->glBindFramebuffer( GL_READ_FRAMEBUFFER, m_nFBO );
		gl->glBindFramebuffer( GL_DRAW_FRAMEBUFFER, 0 );
		gl->glBlitFramebuffer( 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST );
		SDL_GL_SwapWindow( pWindow );
		// What the backend's present waits for: the frame before this one done.
		GLsync sync = gl->glFenceSync( GL_SYNC_GPU_COMMANDS_COMPLETE, 0 );
		gl->glClientWaitSync( sync, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64( 1000000000 ) );
		gl->glDeleteSync( sync );
	}
};

Direct_t s_Direct;

// ---- The timed runs ----

double Median( std::vector<double> v )
{
	std::sort( v.begin(), v.end() );
	return v.empty() ? 0.0 : v[v.size() / 2];
}

// Per run name, the frame median of each repetition (seconds); the ratios take the median of these.
std::map<std::string, std::vector<double>> s_Medians;

void Report( benchmark::State &state, const std::string &name, const std::vector<double> &frames, uint64_t nCalls )
{
	const double flMedian = Median( frames );
	s_Medians[name].push_back( flMedian );
	state.counters["median_us"] = flMedian * 1e6;
	state.counters["gl_calls"] = double( nCalls );
	state.counters["ns_per_draw"] = flMedian * 1e9 / kDraws;
}

// kWarmFrames untimed calls of one, then one per iteration, timed by what one answers (its
// own time in seconds); afterWarmUp runs between the two.
template <class Fn>
std::vector<double> TimeFrames( benchmark::State &state, Fn &&one, const std::function<void()> &afterWarmUp = {} )
{
	for ( int i = 0; i < kWarmFrames; ++i )
		one();
	if ( afterWarmUp )
		afterWarmUp();
	std::vector<double> frames;
	frames.reserve( kFrames );
	for ( auto _ : state )
	{
		const double fl = one();
		frames.push_back( fl );
		state.SetIterationTime( fl );
	}
	return frames;
}

// The time of one call of fn, in seconds.
template <class Fn>
double Timed( Fn &&fn )
{
	const Clock_t::time_point t0 = Clock_t::now();
	fn();
	return std::chrono::duration<double>( Clock_t::now() - t0 ).count();
}

// The GL calls of one more steady frame, counted on their way to the driver. The table is
// installed by a render-thread callback, which the context treats as foreign GL code: the
// frame after it rebinds every unit, so the second frame is the one counted.
uint64_t CountFrame( const std::function<void()> &frame )
{
	Backend_t &b = *s_pBackend;
	CCountingGLTable counting;
	b.OnRenderThread( [&] { counting.Install( GLMGL() ); } );
	frame();
	// Read here, not in a callback (which would count as foreign code again): the frame ended
	// with a sync, so the render thread's counts are settled.
	const uint64_t nBefore = counting.Total();
	uint64_t nCalls = 0;
	frame();
	b.OnRenderThread( [&] {
		nCalls = counting.Total() - nBefore;
		counting.Restore();
	} );
	return nCalls;
}

void FrameOurs( benchmark::State &state, const std::string &name, EChange change )
{
	Backend_t &b = *s_pBackend;
	auto frame = [&] { b.RecordFrame( change, kDraws, nullptr, nullptr ); };
	const std::vector<double> frames = TimeFrames( state, [&] { return Timed( frame ); } );
	Report( state, name, frames, CountFrame( frame ) );
}

void FrameDirect( benchmark::State &state, const std::string &name, EChange change )
{
	Backend_t &b = *s_pBackend;
	RunOnRenderThread run;
	run.m_Fn = [&] { s_Direct.Frame( GLMGL(), b.m_pWindow, change, kDraws ); };
	auto frame = [&] {
		CRenderContextGL *pContext = b.NewContext();
		pContext->QueueRenderThreadCallback( &run );
		b.Done( pContext );
		b.m_pDevice->SyncWithRenderThread();
	};
	const std::vector<double> frames = TimeFrames( state, [&] { return Timed( frame ); } );
	Report( state, name, frames, CountFrame( frame ) );
}

// Our frame on the null table, timed on the render thread between the two marks.
void FrameNull( benchmark::State &state, const std::string &name, EChange change )
{
	Backend_t &b = *s_pBackend;
	CNullGLTable null;
	b.OnRenderThread( [&] { null.Install( GLMGL() ); } );
	Clock_t::time_point tStart, tEnd;
	RunOnRenderThread start, end;
	start.m_Fn = [&] { tStart = Clock_t::now(); };
	end.m_Fn = [&] { tEnd = Clock_t::now(); };
	const std::vector<double> frames = TimeFrames( state, [&] {
		b.RecordFrame( change, kDraws, &start, &end );
		return std::chrono::duration<double>( tEnd - tStart ).count();
	} );
	null.Reset();
	b.RecordFrame( change, kDraws, &start, &end );
	const uint64_t nCalls = null.Total();
	b.OnRenderThread( [&] { null.Restore(); } );
	Report( state, name, frames, nCalls );
	state.counters["ns_per_record"] = Median( frames ) * 1e9 / ( kDraws * kRecordsPerDraw[change] );
}

// ---- Recording on host threads ----

// Submits a list closed by hand and gives its context back.
void SubmitList( CRenderContextGL *pContext, CCommandStream *pList )
{
	Backend_t &b = *s_pBackend;
	RenderCommandListSubmit_t submit{ pList, 0 };
	b.m_pDevice->SubmitCommandLists( &submit, 1 );
	b.m_pDevice->ReleaseRenderContext( pContext );
}

// The size of every record of a closed list.
std::vector<uint32_t> RecordSizes( CCommandStream *pList )
{
	std::vector<uint32_t> sizes;
	WalkCommandList( pList, false, [&]( const uint8_t *p, uint32_t ) {
		uint32_t nHeader;
		memcpy( &nHeader, p, 4 );
		const uint32_t nSize = RenderCommandSizeOf( nHeader );
		sizes.push_back( nSize ? nSize : 4 );
	} );
	return sizes;
}

// The sizes of the records of one list of nDraws draws, as the recording writes them.
std::vector<uint32_t> s_RecordSizes[kAll + 1];

// The draws recorded through our context, timed from the first draw's records to the list
// closed; the lists run on the null table so that the render thread is quickly done.
void RecordOurs( benchmark::State &state, const std::string &name, EChange change )
{
	Backend_t &b = *s_pBackend;
	CNullGLTable null;
	b.OnRenderThread( [&] { null.Install( GLMGL() ); } );
	auto one = [&] {
		CRenderContextGL *pContext = b.NewContext();
		b.RecordSetUp( pContext );
		const Clock_t::time_point t0 = Clock_t::now();
		b.RecordDraws( pContext, change, kDraws );
		CCommandStream *pList = pContext->CloseCommandList();
		const double fl = std::chrono::duration<double>( Clock_t::now() - t0 ).count();
		if ( s_RecordSizes[change].empty() )
			s_RecordSizes[change] = RecordSizes( pList );
		SubmitList( pContext, pList );
		b.m_pDevice->SyncWithRenderThread();
		return fl;
	};
	const std::vector<double> frames = TimeFrames( state, one );
	null.Reset();
	one();
	const uint64_t nCalls = null.Total();
	b.OnRenderThread( [&] { null.Restore(); } );
	Report( state, name, frames, nCalls );
	uint64_t nBytes = 0;
	for ( uint32_t n : s_RecordSizes[change] )
		nBytes += n;
	state.counters["bytes_per_draw"] = double( nBytes ) / kDraws;
	state.counters["records_per_draw"] = double( s_RecordSizes[change].size() ) / kDraws;
}

// The reference: each record's bytes copied in turn into a buffer as large as the list.
void RecordMemcpy( benchmark::State &state, const std::string &name, EChange change )
{
	const std::vector<uint32_t> &sizes = s_RecordSizes[change];
	if ( sizes.empty() )
	{
		state.SkipWithError( "run the recording of our side first" );
		return;
	}
	uint64_t nBytes = 0;
	uint32_t nLargest = 0;
	for ( uint32_t n : sizes )
	{
		nBytes += n;
		nLargest = std::max( nLargest, n );
	}
	std::vector<uint8_t> source( nLargest, 0x5A ), target( nBytes + 64 );
	auto one = [&] {
		const Clock_t::time_point t0 = Clock_t::now();
		uint8_t *p = target.data();
		for ( uint32_t n : sizes )
		{
			memcpy( p, source.data(), n );
			p += n;
		}
		benchmark::DoNotOptimize( target.data() );
		benchmark::ClobberMemory();
		return std::chrono::duration<double>( Clock_t::now() - t0 ).count();
	};
	const std::vector<double> frames = TimeFrames( state, one );
	Report( state, name, frames, 0 );
}

int64_t ThreadCpuNs()
{
	timespec ts{};
	clock_gettime( CLOCK_THREAD_CPUTIME_ID, &ts );
	return int64_t( ts.tv_sec ) * 1000000000 + ts.tv_nsec;
}
std::map<std::string, double> s_CpuNsPerDraw;

// nThreads host threads each recording kDraws typical draws on a context of its own at once:
// the longest wall time of one of them from its start to its list closed. The threads live
// through the whole run, so that their chunk caches are warm as a host's workers' would be.
// Between frames they sleep on a futex rather than spin, and so does the thread that waits
// for them: on a machine shared with other work, spinners take the cores the recorders
// need and the figure becomes the scheduler's. Woken, they meet at a start line (a short
// spin, then the futex), so that they record at the same time, and each times itself from
// there, so that the time the scheduler takes to wake them is not counted either.
void RecordThreads( benchmark::State &state, const std::string &name, int nThreads )
{
	Backend_t &b = *s_pBackend;
	CNullGLTable null;
	b.OnRenderThread( [&] { null.Install( GLMGL() ); } );
	std::vector<CRenderContextGL *> contexts( static_cast<size_t>( nThreads ) );
	std::vector<CCommandStream *> lists( static_cast<size_t>( nThreads ) );
	std::atomic<int> nGeneration{ 0 }, nArrived{ 0 }, nStarted{ 0 }, nDone{ 0 };
	std::atomic<int64_t> nLongestNs{ 0 }, nCpuNs{ 0 };
	std::atomic<bool> bQuit{ false };
	auto nowNs = [] { return int64_t( std::chrono::duration_cast<std::chrono::nanoseconds>( Clock_t::now().time_since_epoch() ).count() ); };
	std::vector<double> cpu;   // the recorders' own processor time per draw, each frame
	cpu.reserve( kWarmFrames + kFrames );
	std::vector<std::thread> threads;
	for ( int t = 0; t < nThreads; ++t )
		threads.emplace_back( [&, t] {
			int nSeen = 0;
			for ( ;; )
			{
				nGeneration.wait( nSeen, std::memory_order_acquire );
				if ( bQuit.load( std::memory_order_acquire ) )
					return;
				const int nNow = nGeneration.load( std::memory_order_acquire );
				nSeen = nNow;
				// The start line: the last one to arrive lets the others go.
				if ( nArrived.fetch_add( 1, std::memory_order_acq_rel ) + 1 == nThreads )
				{
					nStarted.store( nNow, std::memory_order_release );
					nStarted.notify_all();
				}
				else
				{
					for ( int nSpins = 0; nStarted.load( std::memory_order_acquire ) != nNow; )
					{
						if ( ++nSpins < 20000 )
							__builtin_ia32_pause();
						else
							nStarted.wait( nNow - 1, std::memory_order_acquire );
					}
				}
				const int64_t nStart = nowNs(), nCpu0 = ThreadCpuNs();
				b.RecordDraws( contexts[size_t( t )], kAll, kDraws );
				lists[size_t( t )] = contexts[size_t( t )]->CloseCommandList();
				const int64_t nTook = nowNs() - nStart;
				nCpuNs.fetch_add( ThreadCpuNs() - nCpu0, std::memory_order_relaxed );
				for ( int64_t nLongest = nLongestNs.load( std::memory_order_relaxed );
					  nLongest < nTook && !nLongestNs.compare_exchange_weak( nLongest, nTook, std::memory_order_relaxed ); )
				{
				}
				if ( nDone.fetch_add( 1, std::memory_order_acq_rel ) + 1 == nThreads )
					nDone.notify_one();
			}
		} );
	auto one = [&] {
		for ( CRenderContextGL *&p : contexts )
		{
			p = b.NewContext();
			b.RecordSetUp( p );
		}
		nArrived.store( 0 );
		nDone.store( 0 );
		nLongestNs.store( 0 );
		nCpuNs.store( 0 );
		nGeneration.fetch_add( 1, std::memory_order_release );
		nGeneration.notify_all();
		for ( int n; ( n = nDone.load( std::memory_order_acquire ) ) < nThreads; )
			nDone.wait( n, std::memory_order_acquire );
		const double fl = double( nLongestNs.load() ) * 1e-9;
		cpu.push_back( double( nCpuNs.load() ) / ( double( nThreads ) * kDraws ) );
		for ( int t = 0; t < nThreads; ++t )
			SubmitList( contexts[size_t( t )], lists[size_t( t )] );
		b.m_pDevice->SyncWithRenderThread();
		return fl;
	};
	const std::vector<double> frames = TimeFrames( state, one, [&] { cpu.clear(); } );
	bQuit.store( true, std::memory_order_release );
	nGeneration.fetch_add( 1, std::memory_order_release );
	nGeneration.notify_all();
	for ( std::thread &th : threads )
		th.join();
	b.OnRenderThread( [&] { null.Restore(); } );
	Report( state, name, frames, 0 );
	state.counters["draws_per_us"] = double( nThreads ) * kDraws / ( Median( frames ) * 1e6 );
	// Beside the wall time: the processor time a recorder spends per draw. It does not count
	// the time a thread waits for a core, so that a rise with the thread count is the
	// recorders getting in each other's way (shared lines, locks) and not the machine's load.
	state.counters["cpu_ns_per_draw"] = Median( cpu );
	s_CpuNsPerDraw[name] = Median( cpu );
}

// ---- Dynamic ring ----

constexpr uint32_t kPieceBytes = 4096, kPiecesPerFrame = 256;

// kPiecesPerFrame dynamic vertex buffers of kPieceBytes each filled per frame through our
// context (ranges of the shared persistent ring); timed from the first lock to the last
// unlock; the frame's present, which lets the ring reuse its buffers, is not.
void RingOurs( benchmark::State &state, const std::string &name )
{
	Backend_t &b = *s_pBackend;
	std::vector<uint8_t> source( kPieceBytes, 0x5A );
	const RenderBufferDesc_t desc = { kPieceBytes / 16, 16, "ring piece", 0 };
	bool bFailed = false;
	auto one = [&] {
		CRenderContextGL *pContext = b.NewContext();
		const Clock_t::time_point t0 = Clock_t::now();
		for ( uint32_t i = 0; i < kPiecesPerFrame; ++i )
		{
			RenderDynamicBufferLock_t lock{};
			CVertexBufferBase *pBuffer = pContext->CreateDynamicVertexBuffer( desc, &lock );
			if ( !pBuffer || !lock.m_pData )
			{
				bFailed = true;
				break;
			}
			memcpy( lock.m_pData, source.data(), kPieceBytes );
			pContext->UnlockDynamicVertexBuffer( pBuffer, kPieceBytes );
		}
		const double fl = std::chrono::duration<double>( Clock_t::now() - t0 ).count();
		RenderCmdPresent_t present{};
		present.m_nHeader = RenderCommandHeader( RENDER_CMD_PRESENT );
		pContext->Cursor().Write( &present, sizeof( present ) );
		b.Done( pContext );
		b.m_pDevice->SyncWithRenderThread();
		return fl;
	};
	const std::vector<double> frames = TimeFrames( state, one );
	if ( bFailed )
	{
		state.SkipWithError( "a dynamic buffer was refused" );
		return;
	}
	Report( state, name, frames, 0 );
	state.counters["MB_per_s"] = double( kPieceBytes ) * kPiecesPerFrame / Median( frames ) / 1e6;
}

// The reference: one persistently mapped buffer written piece after piece, 16-byte aligned,
// wrapping at its end.
void RingDirect( benchmark::State &state, const std::string &name )
{
	Backend_t &b = *s_pBackend;
	const uint32_t nRingSize = 4u << 20;
	GLuint nBuffer = 0;
	uint8_t *pRing = nullptr;
	b.OnRenderThread( [&] {
		GLEntryPoints_t *gl = GLMGL();
		const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
		gl->glGenBuffers( 1, &nBuffer );
		gl->glBindBuffer( GL_ARRAY_BUFFER, nBuffer );
		gl->glBufferStorage( GL_ARRAY_BUFFER, nRingSize, nullptr, flags );
		pRing = static_cast<uint8_t *>( gl->glMapBufferRange( GL_ARRAY_BUFFER, 0, nRingSize, flags ) );
		gl->glBindBuffer( GL_ARRAY_BUFFER, 0 );
	} );
	if ( !pRing )
	{
		state.SkipWithError( "no persistent map" );
		return;
	}
	std::vector<uint8_t> source( kPieceBytes, 0x5A );
	uint32_t nHead = 0;
	auto one = [&] {
		const Clock_t::time_point t0 = Clock_t::now();
		for ( uint32_t i = 0; i < kPiecesPerFrame; ++i )
		{
			if ( nHead + kPieceBytes > nRingSize )
				nHead = 0;
			memcpy( pRing + nHead, source.data(), kPieceBytes );
			nHead = ( nHead + kPieceBytes + 15 ) & ~15u;
		}
		benchmark::ClobberMemory();
		return std::chrono::duration<double>( Clock_t::now() - t0 ).count();
	};
	const std::vector<double> frames = TimeFrames( state, one );
	b.OnRenderThread( [&] {
		GLEntryPoints_t *gl = GLMGL();
		gl->glBindBuffer( GL_ARRAY_BUFFER, nBuffer );
		gl->glUnmapBuffer( GL_ARRAY_BUFFER );
		gl->glBindBuffer( GL_ARRAY_BUFFER, 0 );
		gl->glDeleteBuffers( 1, &nBuffer );
	} );
	Report( state, name, frames, 0 );
	state.counters["MB_per_s"] = double( kPieceBytes ) * kPiecesPerFrame / Median( frames ) / 1e6;
}

struct Topic_t
{
	const char *m_pszName;
	EChange m_Change;
};
const Topic_t kTopics[] = { { "frame_same", kNothing }, { "frame_texture", kTexture }, { "frame_sampler", kSampler },
	{ "frame_buffer", kBuffer }, { "frame_shader", kShader }, { "frame_constants", kConstants } };

double MedianOf( const std::string &name )
{
	auto it = s_Medians.find( name );
	return it == s_Medians.end() ? -1.0 : Median( it->second );
}

// Every run is timed by hand over kFrames frames and reported in microseconds.
template <class Fn>
void RegisterTimedRun( const std::string &name, Fn fn )
{
	benchmark::RegisterBenchmark( name.c_str(), fn )->Iterations( kFrames )->UseManualTime()->Unit( benchmark::kMicrosecond );
}

} // namespace

int main( int argc, char **argv )
{
	// The driver frees its per-draw scene memory at each blit; left to trim, the C heap hands
	// it back to the system and the next frame faults it in again, so that which runs came
	// before decided a frame's time. Both sides run with the heap kept.
	mallopt( M_TRIM_THRESHOLD, 256 << 20 );
	mallopt( M_MMAP_THRESHOLD, 32 << 20 );   // the largest the C library takes
	// The driver's thread count fixed, so that runs on different machines compare.
	setenv( "LP_NUM_THREADS", "4", 0 );
	setenv( "SDL_VIDEODRIVER", "offscreen", 0 );
	CommandLine()->CreateCmdLine( "bench -forcenovsync" );
	Backend_t backend;
	s_pBackend = &backend;
	if ( !backend.Open() )
	{
		fprintf( stderr, "bench_glframe: the GL backend could not be set up\n" );
		return 1;
	}
	backend.OnRenderThread( [] { s_Direct.Make( GLMGL() ); } );

	for ( const Topic_t &topic : kTopics )
	{
		const std::string ours = BenchPairRunName( topic.m_pszName, "ours", kDraws );
		const std::string direct = BenchPairRunName( topic.m_pszName, "direct", kDraws );
		const EChange change = topic.m_Change;
		RegisterTimedRun( ours, [ours, change]( benchmark::State &st ) { FrameOurs( st, ours, change ); } );
		RegisterTimedRun( direct, [direct, change]( benchmark::State &st ) { FrameDirect( st, direct, change ); } );
	}
	const std::string ringOurs = BenchPairRunName( "dynamic_ring", "ours", kPieceBytes );
	const std::string ringDirect = BenchPairRunName( "dynamic_ring", "persistent", kPieceBytes );
	RegisterTimedRun( ringOurs, [ringOurs]( benchmark::State &st ) { RingOurs( st, ringOurs ); } );
	RegisterTimedRun( ringDirect, [ringDirect]( benchmark::State &st ) { RingDirect( st, ringDirect ); } );
	// The runs on the null table come after every run on the driver: what the backend makes
	// while the table is in (buffers named 0 mapped onto scratch memory, a dynamic ring grown
	// by lists that never present) would otherwise serve the driver runs after them.
	for ( const Topic_t &topic : kTopics )
	{
		const std::string null = BenchPairRunName( ( std::string( "null_" ) + topic.m_pszName ).c_str(), "ours", kDraws );
		const EChange change = topic.m_Change;
		RegisterTimedRun( null, [null, change]( benchmark::State &st ) { FrameNull( st, null, change ); } );
	}
	const Topic_t kRecordTopics[] = { { "record_same", kNothing }, { "record_texture", kTexture }, { "record_typical", kAll } };
	for ( const Topic_t &topic : kRecordTopics )
	{
		const std::string ours = BenchPairRunName( topic.m_pszName, "ours", kDraws );
		const std::string memcpyName = BenchPairRunName( topic.m_pszName, "memcpy", kDraws );
		const EChange change = topic.m_Change;
		RegisterTimedRun( ours, [ours, change]( benchmark::State &st ) { RecordOurs( st, ours, change ); } );
		RegisterTimedRun( memcpyName, [memcpyName, change]( benchmark::State &st ) { RecordMemcpy( st, memcpyName, change ); } );
	}
	for ( int nThreads : { 1, 2, 4, 8 } )
	{
		const std::string name = BenchPairRunName( "record_threads", "ours", nThreads );
		RegisterTimedRun( name, [name, nThreads]( benchmark::State &st ) { RecordThreads( st, name, nThreads ); } );
	}
	const int nResult = RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter & ) {
		printf( "\n" );
		for ( const Topic_t &topic : kTopics )
		{
			const double tOurs = MedianOf( BenchPairRunName( topic.m_pszName, "ours", kDraws ) );
			const double tDirect = MedianOf( BenchPairRunName( topic.m_pszName, "direct", kDraws ) );
			if ( tOurs > 0 && tDirect > 0 )
				printf( "ratio %s ours/direct = %.2f  (%.1f us vs %.1f us per frame of %d draws)\n", topic.m_pszName,
					tOurs / tDirect, tOurs * 1e6, tDirect * 1e6, kDraws );
			const double tNull = MedianOf( BenchPairRunName( ( std::string( "null_" ) + topic.m_pszName ).c_str(), "ours", kDraws ) );
			if ( tNull > 0 )
				printf( "null_%s: %.1f ns per draw, %.1f ns per record (%d records per draw) on the null table\n",
					topic.m_pszName, tNull * 1e9 / kDraws, tNull * 1e9 / ( kDraws * kRecordsPerDraw[topic.m_Change] ),
					kRecordsPerDraw[topic.m_Change] );
		}
		for ( const char *pszTopic : { "record_same", "record_texture", "record_typical" } )
		{
			const double tOurs = MedianOf( BenchPairRunName( pszTopic, "ours", kDraws ) );
			const double tCopy = MedianOf( BenchPairRunName( pszTopic, "memcpy", kDraws ) );
			if ( tOurs > 0 && tCopy > 0 )
				printf( "ratio %s ours/memcpy = %.2f  (%.1f ns vs %.1f ns per draw)\n", pszTopic, tOurs / tCopy,
					tOurs * 1e9 / kDraws, tCopy * 1e9 / kDraws );
		}
		const double tRing = MedianOf( BenchPairRunName( "dynamic_ring", "ours", kPieceBytes ) );
		const double tPersistent = MedianOf( BenchPairRunName( "dynamic_ring", "persistent", kPieceBytes ) );
		if ( tRing > 0 && tPersistent > 0 )
			printf( "ratio dynamic_ring ours/persistent = %.2f  (%.0f MB/s vs %.0f MB/s in %u-byte pieces)\n", tRing / tPersistent,
				kPieceBytes * kPiecesPerFrame / tRing / 1e6, kPieceBytes * kPiecesPerFrame / tPersistent / 1e6, kPieceBytes );
		const double t1 = MedianOf( BenchPairRunName( "record_threads", "ours", 1 ) );
		for ( int nThreads : { 2, 4, 8 } )
		{
			const double tN = MedianOf( BenchPairRunName( "record_threads", "ours", nThreads ) );
			if ( t1 > 0 && tN > 0 )
				printf( "record_threads: %d threads record %.2fx the draws of 1 in the same time (processor time per draw %.1f ns vs %.1f ns)\n",
					nThreads, nThreads * t1 / tN, s_CpuNsPerDraw[BenchPairRunName( "record_threads", "ours", nThreads )],
					s_CpuNsPerDraw[BenchPairRunName( "record_threads", "ours", 1 )] );
		}
	} );
	backend.OnRenderThread( [] { s_Direct.Free( GLMGL() ); } );
	backend.Close();
	return nResult;
}
