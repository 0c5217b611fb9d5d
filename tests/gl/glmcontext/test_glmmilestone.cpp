// The layer end to end, as the render thread drives it: the display database, an SDL
// window, CGLMManager::NewContext, programs, buffers and an input layout; a clear, draws,
// a second swap chain and presents, read back from the windows pixel by pixel. Repeated,
// so that the sanitizers see every context torn down.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/mobl/glmswapchain.h"
#include "gl/mobl/glwindowcontext.h"
#include "image/imageformat.h"
#include "plin1/convar.h"

namespace
{
// Positions pass through unscaled, so vertex coordinates are clip space already: -1 to 1 spans the
// target, and x from -1 to 0 covers pixels 0 to 31 of 64.
const char *const s_VP = "#version 330 core\n"
						 "layout(location = 0) in vec2 inPos;\n"
						 "layout(location = 1) in vec4 inColor;\n"
						 "out vec4 vColor;\n"
						 "void main() { vColor = inColor; gl_Position = vec4( inPos, 0.0, 1.0 ); }\n";
const char *const s_FP = "#version 330 core\n"
						 "in vec4 vColor;\n"
						 "layout(location = 0) out vec4 outColor;\n"
						 "void main() { outColor = vColor; }\n";

// Describes one interleaved 24-byte vertex, two position floats and then four colour floats. The
// reverse map leads from an attribute code to its entry in m_Attribs.
GLAttribMap_t Layout()
{
	GLAttribMap_t map;
	memset( &map, 0, sizeof( map ) );
	// After the zero fill every code would point at entry 0, so the map is refilled with the
	// "none" marker before the two supplied codes are entered.
	memset( map.m_ReverseMap, GL_ATTRIB_MAP_NONE, sizeof( map.m_ReverseMap ) );
	map.m_nAttribCount = 2;
	map.m_Attribs[0] = GLVertexAttrib_t{};
	map.m_Attribs[0].m_nComponentCount = 2;
	map.m_Attribs[0].m_nType = GL_FLOAT;
	map.m_Attribs[1].m_nComponentCount = 4;
	map.m_Attribs[1].m_nType = GL_FLOAT;
	// The colour follows two 4-byte floats, so it starts at byte 8 and ends at 24, the stride
	// given to SetVertexStream.
	map.m_Attribs[1].m_nOffset = 8;
	map.m_Attribs[1].m_nAttribCode = 0x90;
	map.m_ReverseMap[0x00] = 0;
	map.m_ReverseMap[0x90] = 1;
	return map;
}

// Framebuffer 0 belongs to whichever window is current, so the caller must make the right one
// current first. Rows come back bottom to top: y = 0 is the window's lowest row. The read
// framebuffer stays bound to 0 afterwards.
std::vector<uint8_t> ReadWindow( GLEntryPoints_t *pGL, int nW, int nH )
{
	std::vector<uint8_t> pixels( size_t( nW * nH * 4 ) );
	pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, 0 );
	pGL->glReadBuffer( GL_BACK );
	reinterpret_cast<decltype( &::glReadPixels )>( SDL_GL_GetProcAddress( "glReadPixels" ) )( 0, 0, nW, nH, GL_RGBA, GL_UNSIGNED_BYTE,
		pixels.data() );
	return pixels;
}

// Counts whole pixels, each at most once, and compares all four bytes exactly with no tolerance.
// The callback is a plain function pointer, so the lambdas passed in cannot capture.
int CountMismatches( const std::vector<uint8_t> &pixels, int nW, int nH, const uint8_t *( *pfnExpected )( int x, int y ) )
{
	int nBad = 0;
	for ( int y = 0; y < nH; ++y )
		for ( int x = 0; x < nW; ++x )
			nBad += memcmp( &pixels[size_t( ( y * nW + x ) * 4 )], pfnExpected( x, y ), 4 ) != 0;
	return nBad;
}

const uint8_t kBlue[4] = { 0, 0, 255, 255 }, kRed[4] = { 255, 0, 0, 255 }, kGreen[4] = { 0, 255, 0, 255 };
} // namespace

TEST( GLMMilestone, ClearDrawPresentAndReadBackThroughTheManager )
{
	ASSERT_EQ( SDL_InitSubSystem( SDL_INIT_VIDEO ), 0 );
	GLContextVersionList_t versions;
	versions.AddToTail( { 3, 3, true } );
	versions.AddToTail( { 3, 1, true } );
	ASSERT_TRUE( InitializeDisplayDB( versions ) );
	CreateGLMManager();
	ASSERT_NE( GetGLMManager(), nullptr );
	// The manager and the display database outlive the rounds; windows, context and GL objects are
	// made anew in each.
	for ( int nRound = 0; nRound < 3; ++nRound )
	{
		SCOPED_TRACE( nRound );
		SDL_Window *pWindow = SDL_CreateWindow( "milestone", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		SDL_Window *pSecond = SDL_CreateWindow( "second", 0, 0, 48, 40, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		ASSERT_NE( pWindow, nullptr );
		GLMDisplayParams_t params{};
		params.m_pWindow = pWindow;
		params.m_nWidth = params.m_nHeight = 64;
		params.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
		params.m_nDepthFormat = uint32_t( ImageFormat::D24S8 );
		GLMContext *pCtx = GetGLMManager()->NewContext( params, versions );
		ASSERT_NE( pCtx, nullptr );
		// Fetched again each round, because deleting the context unloads the entry points.
		GLEntryPoints_t *pGL = GLMGL();
		pCtx->SetRenderState( 13, 0 );
		pCtx->ResetAndRebindState();
		pCtx->SetRenderState( 0, 0 );
		pCtx->ResetSamplerState();
		gl_enable_vertex_attrib_binding.SetValue( 0 );

		CGLMProgramSeparable *pVP = pCtx->NewProgram( kGLMVertexProgram, s_VP, "vp" );
		pVP->m_nNumAttribs = 2;
		// Shader location 1 asks for code 0x90, which the layout's reverse map resolves to entry
		// 1, the colour.
		pVP->m_AttribMap[1] = 0x90;
		CGLMProgramSeparable *pFP = pCtx->NewProgram( kGLMFragmentProgram, s_FP, "fp" );
		pCtx->SetVertexProgram( pVP );
		pCtx->SetFragmentProgram( pFP );
		const GLAttribMap_t layout = Layout();
		pCtx->SetInputLayout( &layout );
		// The lower left quarter red, as two indexed triangles.
		const float vertices[] = { -1, -1, 1, 0, 0, 1, 0, -1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, -1, 0, 1, 0, 0, 1 };
		// Both triangles share the diagonal from (-1,-1) to (0,0) and together fill the square
		// between them.
		const uint16_t indices[] = { 0, 1, 2, 0, 2, 3 };
		CGLMBuffer *pVB = pCtx->NewBuffer( kGLMVertexBuffer, sizeof( vertices ), 0 );
		CGLMBuffer *pIB = pCtx->NewBuffer( kGLMIndexBuffer, sizeof( indices ), 0 );
		uint8_t *p = nullptr;
		pVB->Lock( GLMBufferLockParams{ 0, sizeof( vertices ), 0, 1 }, &p );
		memcpy( p, vertices, sizeof( vertices ) );
		pVB->Unlock();
		pIB->Lock( GLMBufferLockParams{ 0, sizeof( indices ), 0, 1 }, &p );
		memcpy( p, indices, sizeof( indices ) );
		pIB->Unlock();
		pCtx->SetVertexStream( 0, pVB, 0, 24, 0 );
		// Offset 0 and two bytes per index, matching the uint16_t array.
		pCtx->SetIndexBuffer( pIB, 0, 2 );

		const float blue[4][4] = { { 0, 0, 1, 1 } };
		pCtx->Clear( 1, 0x301, blue, 1.0f, 0 );
		// Base vertex 0, four vertices, first index 0, two triangles: all six indices are used.
		pCtx->DrawIndexed( RENDER_PRIM_TRIANGLES, 0, 0, 4, 0, 2 );
		pCtx->Present( nullptr, nullptr );
		// The present flips: the red quarter arrives in the window's upper left.
		const std::vector<uint8_t> window = ReadWindow( pGL, 64, 64 );
		// With rows counted from the bottom, y >= 32 is the upper half: pixel (10, 40) must be red
		// and (10, 10) blue.
		EXPECT_EQ( CountMismatches( window, 64, 64, []( int x, int y ) { return x < 32 && y >= 32 ? kRed : kBlue; } ), 0 );
		// The frame counter belongs to the context, so it is 1 in every round. The draw counter is
		// global and must be back at 0 after the present, although a draw has just run.
		EXPECT_EQ( pCtx->m_nFrameCounter, 1u );
		EXPECT_EQ( g_nGLMGlobalDrawCounter, 0 );

		// A second swap chain on its own window, scaled onto it.
		GLMSwapChainDesc_t desc{};
		// 24x20 is exactly half the 48x40 window in both directions.
		desc.m_nWidth = 24;
		desc.m_nHeight = 20;
		desc.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
		CGLMSwapChain *pChain = pCtx->NewSwapChain( pSecond, desc );
		CGLMTex *pRT = nullptr, *pDS = nullptr;
		ASSERT_EQ( pChain->GetRenderTarget( &pRT ), 1 );
		ASSERT_EQ( pChain->GetDepthStencil( &pDS ), 1 );
		// The descriptor was given only a size and a colour format, yet the depth texture must
		// come out as D24S8.
		EXPECT_EQ( pDS->m_pLayout->m_Key.m_nTexFormat, int32_t( ImageFormat::D24S8 ) );
		pCtx->SetColorRenderTarget( 0, pRT, 0 );
		pCtx->SetDepthStencilRenderTarget( pDS, 0 );
		// The clear needs real GL textures to attach, so storage is made here if the chain has not
		// done so yet.
		if ( !pRT->HasGLTexture() )
			pRT->AllocateGLStorage();
		if ( !pDS->HasGLTexture() )
			pDS->AllocateGLStorage();
		const float green[4][4] = { { 0, 1, 0, 1 } };
		pCtx->SetRenderState( 5, 0 );
		pCtx->Clear( 1, 1, green, 1.0f, 0 );
		pChain->Present( nullptr );
		// The second window must be current for framebuffer 0 to mean its back buffer. Passing
		// null afterwards returns to the context's own window, as the check on GetGLContextWindow
		// confirms.
		MakeGLContextCurrent( GetGLWindowContext(), pSecond );
		const std::vector<uint8_t> second = ReadWindow( pGL, 48, 40 );
		MakeGLContextCurrent( GetGLWindowContext(), nullptr );
		EXPECT_EQ( CountMismatches( second, 48, 40, []( int, int ) { return kGreen; } ), 0 );
		EXPECT_EQ( GetGLContextWindow( GetGLWindowContext() ), pWindow );

		// The targets are unbound before their references are released, so the context no longer
		// points at them.
		pCtx->SetColorRenderTarget( 0, nullptr, 0 );
		pCtx->SetDepthStencilRenderTarget( nullptr, 0 );
		pRT->Release();
		pDS->Release();
		pChain->Release();
		// The last use of pGL: DelContext below unloads the entry points.
		EXPECT_EQ( pGL->glGetError(), GLenum( GL_NO_ERROR ) );
		pCtx->DelProgram( pVP );
		pCtx->DelProgram( pFP );
		pCtx->DelBuffer( pVB );
		pCtx->DelBuffer( pIB );
		GetGLMManager()->DelContext( pCtx );
		EXPECT_EQ( GetGLEntryPointsIfLoaded(), nullptr );
		// The windows go only after the context that was drawing to them.
		SDL_DestroyWindow( pSecond );
		SDL_DestroyWindow( pWindow );
	}
	// The convar is global and outlives the contexts, so it is set back to 1 for whatever runs
	// next.
	gl_enable_vertex_attrib_binding.SetValue( 1 );
	DestroyGLMManager();
	EXPECT_EQ( GetGLMManager(), nullptr );
	SDL_QuitSubSystem( SDL_INIT_VIDEO );
}
