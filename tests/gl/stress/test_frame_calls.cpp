// The GL calls of a typical frame through the whole backend, counted at the entry-point
// table on the driver: render targets, viewport, shaders with their input layout, a
// texture and its sampler, constants, two draws and a present with its swap. The first
// frame's calls are checked function by function against a table; an identical second
// frame makes no state call at all, and a third that changes one texture makes only
// that texture's bind on top of the second frame's calls. Since the present leaves the
// binding caches standing, the pixels after presents show that they still tell the truth.
#include "tests/common/gldevice_fixture.h"

#include "tests/common/glmcontext_fixture.h"
#include "tests/common/glmtexkey.h"

#include <map>
#include <vector>
#include <string>

#include "gl/buffergl.h"
#include "gl/mobl/glmswapchain.h"
#include "gl/mobl/glmtex.h"
#include "gl/shadergl.h"
#include "host/sample/quadrantscene.h"
#include "rendercore/renderstatedesc.h"

namespace
{
// The sample's pixel shader with a texture on top, from texture unit 0 or the one given;
// the vertex shader is the sample's own.
std::string PixelText( int nBinding, int nUnit = 0 )
{
	return "#version 420 core\n"
		   "layout(std140, binding = " +
		std::to_string( nBinding ) +
		") uniform Constants { vec4 g_Color; };\n" +
		( nUnit ? "layout(binding = " + std::to_string( nUnit ) + ") " : std::string() ) +
		"uniform sampler2D tex0;\n"
		"in vec4 vColor;\n"
		"layout(location = 0) out vec4 outColor;\n"
		"void main() { outColor = g_Color * vColor * texture( tex0, vec2( 0.5 ) ); }\n";
}

typedef std::map<std::string, int> CallTable_t;

std::string Describe( const CallTable_t &calls )
{
	std::string text;
	for ( const auto &c : calls )
		text += c.first + "=" + std::to_string( c.second ) + " ";
	return text;
}

class FrameCallsTest : public GLDeviceTest
{
protected:
	void SetUp() override
	{
		GLDeviceTest::SetUp();
		if ( HasFatalFailure() )
			return;
		const std::string pixelText = PixelText( m_pCtx->m_UniformBindingFirst[kGLMFragmentProgram] );
		CreateShaders( QuadrantScene::VertexShaderText(), pixelText, m_pVS, m_pPS );
		ASSERT_NE( m_pVS, nullptr );
		ASSERT_NE( m_pPS, nullptr );
		CreateShaders( QuadrantScene::VertexShaderText(), PixelText( m_pCtx->m_UniformBindingFirst[kGLMFragmentProgram], 1 ), m_pVS1,
			m_pPSUnit1 );
		ASSERT_NE( m_pPSUnit1, nullptr );
		m_hLayout = CreatePositionColorLayout( "frame" );
		ASSERT_NE( m_hLayout, 0xFFFFFFFFu );
		// Two triangles over the whole target, wound clockwise: the front faces of the
		// default rasterizer state.
		const float quad[36] = { -1, -1, 1, 1, 1, 1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, 1, 1, 1 };
		const RenderBufferDesc_t vbDesc = { 6, 24, "quad", 0 };
		m_pVB = m_pDevice->CreateVertexBuffer( 0, &vbDesc );
		ASSERT_NE( m_pVB, nullptr );
		m_hConstants = m_pDevice->CreateConstantBuffer( 1, 16, nullptr );
		m_hTarget = InternalColorTarget( &m_pTarget );
		for ( int i = 0; i < 2; ++i )
		{
			// a whole chain: the sampler's mipmapping applies as it is
			m_pTex[i] = m_pCtx->NewTex( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, kGLMTexMipped, 4, 4, 1, 3 ), "frame texture" );
			ASSERT_NE( m_pTex[i], nullptr );
			m_hTex[i] = m_pTextures->Make( rctxtest::Spec2D( 4, 4, ImageFormat::RGBA8888, 0, 3 ), m_pTex[i] );
		}
		CRenderContextGL *pContext = NewContext();
		pContext->SetVertexBufferData( m_pVB, quad, sizeof( quad ), 0 );
		for ( CGLMTex *p : m_pTex )
		{
			ASSERT_TRUE( RecordAllocateStorage( pContext, p ) );
		}
		Done( pContext );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
		// Texture 0 red, texture 1 green, on every level.
		OnRenderThread( [&] {
			GLEntryPoints_t *pGL = GLMGL();
			for ( int i = 0; i < 2; ++i )
			{
				pGL->glBindTexture( GL_TEXTURE_2D, m_pTex[i]->m_nTexName );
				for ( int nLevel = 0; nLevel < 3; ++nLevel )
				{
					const int nSize = 4 >> nLevel;
					std::vector<uint8_t> texels;
					for ( int t = 0; t < nSize * nSize; ++t )
						texels.insert( texels.end(), { uint8_t( i ? 0 : 255 ), uint8_t( i ? 255 : 0 ), 0, 255 } );
					pGL->glTexSubImage2D( GL_TEXTURE_2D, nLevel, 0, 0, nSize, nSize, GL_RGBA, GL_UNSIGNED_BYTE, texels.data() );
				}
			}
		} );
	}
	void TearDown() override
	{
		if ( m_bCounting )
			OnRenderThread( [&] { memcpy( static_cast<void *>( GLMGL() ), &m_SavedTable, sizeof( m_SavedTable ) ); } );
		if ( m_pCtx )
		{
			m_pDevice->FreeConstantBuffer( m_hConstants );
			if ( m_pVB )
				m_pVB->Release();
			m_pDevice->DestroyInputLayout( m_hLayout );
			if ( m_pVS )
				m_pVS->Release();
			for ( CRenderResource *p : { m_pPS, m_pVS1, m_pPSUnit1 } )
				if ( p )
					p->Release();
			OnRenderThread( [&] {
				for ( CGLMTex *p : m_pTex )
					if ( p )
						p->Release();
				if ( m_pTarget )
					m_pTarget->Release();
			} );
		}
		GLDeviceTest::TearDown();
	}

	// From here on every loaded entry of the table counts its calls (on the render thread).
	void CountAllCalls()
	{
		OnRenderThread( [&] {
			GLEntryPoints_t *pGL = GLMGL();
			memcpy( static_cast<void *>( &m_SavedTable ), pGL, sizeof( m_SavedTable ) );
#define FRAME_NOTHING2( a, b )
#define FRAME_NOTHING3( a, b, c )
#define FRAME_COUNT_ENTRY( fn )                  \
	if ( pGL->fn )                               \
	{                                            \
		GLM_COUNT_CALL( m_Calls, pGL, fn );      \
	}
			GLM_ENTRYPOINT_LIST( FRAME_NOTHING2, FRAME_NOTHING3, FRAME_NOTHING3, FRAME_COUNT_ENTRY, FRAME_COUNT_ENTRY )
#undef FRAME_COUNT_ENTRY
#undef FRAME_NOTHING3
#undef FRAME_NOTHING2
			// The next frame starts from nothing bound: the handlers' cache forgotten, and the
			// context's mirror re-issued by the callback's re-application.
			m_pThread->ResetBoundState();
		} );
		m_bCounting = true;
	}

	CallTable_t TakeCalls()
	{
		CallTable_t calls;
		for ( const auto &c : m_Calls.m_Counters )
			if ( *c.second )
				calls[c.first] = *c.second;
		m_Calls.Reset();
		return calls;
	}

	// Records one frame on one context: the frame's records in one list, its present in a
	// second; answers the GL calls of each, by function.
	struct FrameCalls_t
	{
		CallTable_t m_Body, m_Present;
	};
	// A texture of -1 sets none, -2 texture 0 and then none; without bPresent the frame's present is left out. On unit
	// 1 the frame samples the texture there, and then binds another texture on unit 0 than
	// the frame before, so that unit 0 is the active one at its present.
	FrameCalls_t Frame( int nTexture, bool bPresent = true, int nUnit = 0 )
	{
		m_Calls.Reset();
		CRenderContextGL *pContext = NewContext();
		RenderTargetDesc_t targets = EmptyRenderTargetDesc();
		targets.m_hColorTargets[0] = m_hTarget;
		targets.m_nColorCount = 1;
		pContext->SetRenderTargets( targets );
		const RenderViewport_t all = { 1, 0, 0, kWidth, kHeight, 0.0f, 1.0f };
		pContext->SetViewports( 1, &all );
		pContext->SetVertexShader( m_pVS, m_hLayout, 0 );
		pContext->SetShader( 0, nUnit ? m_pPSUnit1 : m_pPS );
		if ( nTexture == -2 )
			pContext->SetTexture( nUnit, m_hTex[0], 1, 0, 0, 0 );
		pContext->SetTexture( nUnit, nTexture < 0 ? HRenderTexture{} : m_hTex[nTexture], 1, 0, 0, 0 );   // kind 1: a 2D texture
		if ( nUnit )
		{
			m_nUnit0Texture ^= 1;
			pContext->SetTexture( 0, m_hTex[m_nUnit0Texture], 1, 0, 0, 0 );
		}
		RenderSamplerDesc_t sampler{};
		sampler.m_nFilterAddress = 0x15;   // linear everywhere, wrap
		pContext->SetSamplerState( 0, &sampler, 0 );
		const float colour[4] = { 1, 1, 1, 1 };
		pContext->SetConstantBufferData( m_hConstants, colour, sizeof( colour ) );
		pContext->SetConstantBuffer( 0, m_hConstants, 0 );
		pContext->SetVertexBuffer( 0, m_pVB, 0, 24, 6 );
		pContext->Draw( RENDER_PRIM_TRIANGLES, 0, 3 );
		pContext->Draw( RENDER_PRIM_TRIANGLES, 3, 3 );
		pContext->Submit();
		EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
		FrameCalls_t calls;
		calls.m_Body = TakeCalls();
		if ( bPresent )
			Present( pContext, nullptr );
		Done( pContext );
		EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
		calls.m_Present = TakeCalls();
		return calls;
	}

	// A present of the device window, or of a further swap chain on a window of its own.
	void Present( CRenderContextGL *pContext, CGLMSwapChain *pSwapChain )
	{
		RenderCmdPresent_t present{};
		present.m_nHeader = RenderCommandHeader( RENDER_CMD_PRESENT );
		present.m_pSwapChain = pSwapChain;
		pContext->Cursor().Write( &present, sizeof( present ) );
	}

	// The internal colour target's middle, where the frame's quad is, read after the lists so far.
	std::vector<uint8_t> Middle()
	{
		gltest::PixelReader reader;
		reader.m_pContext = m_pCtx;
		CRenderContextGL *pContext = NewContext();
		pContext->QueueRenderThreadCallback( &reader );
		Done( pContext );
		EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
		std::vector<uint8_t> rgb = reader.At( kWidth / 2, kHeight / 2 );
		rgb.resize( 3 );
		return rgb;
	}

	// The target blue and its depth cleared, so that the frame's quad passes the depth test.
	void ClearTarget()
	{
		CRenderContextGL *pContext = NewContext();
		RenderTargetDesc_t targets = EmptyRenderTargetDesc();
		targets.m_hColorTargets[0] = m_hTarget;
		targets.m_nColorCount = 1;
		pContext->SetRenderTargets( targets );
		const float blue[4] = { 0, 0, 1, 1 };
		pContext->ClearRect( RenderClearDesc_t{ blue, 1, 0x101 }, 0, 0, kWidth, kHeight );
		Done( pContext );
		EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
	}

	CRenderResource *m_pVS = nullptr, *m_pPS = nullptr, *m_pVS1 = nullptr, *m_pPSUnit1 = nullptr;
	int m_nUnit0Texture = 0;
	uint32_t m_hLayout = 0xFFFFFFFF;
	CVertexBufferBase *m_pVB = nullptr;
	ConstantBufferHandle_t m_hConstants = nullptr;
	CGLMTex *m_pTarget = nullptr;
	HRenderTexture m_hTarget{};
	CGLMTex *m_pTex[2] = {};
	HRenderTexture m_hTex[2] = {};
	GLCallCounts m_Calls;
	GLEntryPoints_t m_SavedTable{};
	bool m_bCounting = false;
};
} // namespace

// What every present makes, whatever the frame drew.
const CallTable_t kPresentCalls = {
	// The frame's fence, the frame sync's fence with its wait and status, both deleted.
	{ "glFenceSync", 2 }, { "glClientWaitSync", 1 }, { "glGetSynciv", 1 }, { "glDeleteSync", 2 },
	// The internal colour target blitted to the window, with the state the blit saves
	// and restores: the active unit's texture taken off its target and put back.
	{ "glBlitFramebuffer", 1 }, { "glBindFramebuffer", 6 }, { "glDrawBuffer", 2 }, { "glDrawBuffers", 2 }, { "glColorMaski", 2 },
	{ "glEnable", 2 }, { "glDisable", 1 }, { "glScissor", 1 }, { "glViewport", 1 }, { "glBindTexture", 2 },
	// The top-of-frame reset makes no call: the units hold what their records say, and
	// the vertex set-up and buffer bindings are as their caches have them.
};

// The first present after the callback that started the counting: the callback's
// re-application left every unit's targets unknown, so the blit's unbinding of unit 0
// clears all seven of its targets, and the reset clears the other 31 units in full
// (selecting each) and selects unit 0 again.
CallTable_t FirstPresentCalls()
{
	CallTable_t calls = kPresentCalls;
	calls["glBindTexture"] = 7 + 1 + 31 * 7;
	calls["glActiveTexture"] = 31 + 1;
	return calls;
}

// The body of a frame after the present of an identical one: not a state call. The
// constants are new data (a new range of the ring) and so bound again.
const CallTable_t kRepeatedBodyCalls = {
	{ "glDrawArraysInstanced", 2 },
	{ "glBindBufferRange", 1 },
};

TEST_F( FrameCallsTest, TypicalFrameCallsByFunctionThenARepeatAndAChangedTexture )
{
	// Frames on the driver first, so that programs, pipelines, framebuffers and samplers
	// are made; their creation is not part of a typical frame.
	Frame( 0 );
	Frame( 1 );
	CountAllCalls();

	// The first counted frame starts with nothing bound, so it sets everything it uses.
	const FrameCalls_t first = Frame( 0 );
	const CallTable_t kFirstBody = {
		// Targets: the context's framebuffer already holds the target, so they cost nothing.
		// Viewport, with depth range and the scissor that follows it.
		{ "glViewport", 1 }, { "glDepthRange", 1 }, { "glScissor", 1 },
		// The default rasterizer, depth-stencil and blend states the context starts its list with.
		{ "glFrontFace", 1 }, { "glPolygonMode", 1 }, { "glPolygonOffset", 1 },
		{ "glDepthFunc", 1 }, { "glDepthMask", 1 }, { "glStencilFuncSeparate", 1 }, { "glStencilMask", 1 }, { "glStencilOpSeparate", 2 },
		{ "glBlendEquationSeparate", 1 }, { "glBlendFuncSeparate", 1 }, { "glColorMaski", 4 }, { "glEnable", 4 }, { "glDisable", 6 },
		// Shaders: both stages into the pipeline. Layout: two attributes; the locations up
		// to the high-water mark of 16 that the re-application left are disabled.
		{ "glUseProgramStages", 2 },
		{ "glVertexAttribBinding", 2 }, { "glVertexAttribFormat", 2 }, { "glEnableVertexAttribArray", 2 }, { "glDisableVertexAttribArray", 14 },
		// Texture on unit 0 (already the active unit). The callback's foreign code may have
		// bound any sampler object, so every unit's sampler is bound again.
		{ "glBindTexture", 1 }, { "glBindSampler", 32 },
		// Constants, the vertex stream, the two draws.
		{ "glBindBufferRange", 1 }, { "glBindVertexBuffer", 1 }, { "glVertexBindingDivisor", 1 },
		{ "glDrawArraysInstanced", 2 },
	};
	EXPECT_EQ( first.m_Body, kFirstBody ) << Describe( first.m_Body );
	EXPECT_EQ( first.m_Present, FirstPresentCalls() ) << Describe( first.m_Present );

	// The same frame again: no state call of its own.
	const FrameCalls_t second = Frame( 0 );
	EXPECT_EQ( second.m_Body, kRepeatedBodyCalls ) << Describe( second.m_Body );
	EXPECT_EQ( second.m_Present, kPresentCalls ) << Describe( second.m_Present );

	// One texture changed: its bind and nothing else; not the unit's selection, which the
	// present left alone, nor its sampler, which did not change.
	const FrameCalls_t third = Frame( 1 );
	CallTable_t kChangedTexture = kRepeatedBodyCalls;
	kChangedTexture["glBindTexture"] = 1;
	EXPECT_EQ( third.m_Body, kChangedTexture ) << Describe( third.m_Body );
	EXPECT_EQ( third.m_Present, kPresentCalls ) << Describe( third.m_Present );
}

// Since the present leaves the binding caches standing, what a frame draws after presents
// shows whether they still tell the truth: a texture is drawn right after a present (the
// present's blit takes it off its unit and puts it back); a texture set to none, which GL
// keeps bound until the reset after the next present, is gone after it; a present of a
// further swap chain (its own window made current, its own target blitted) and foreign
// GL code between frames change nothing. Steps: a digit draws a frame with that texture
// (- with none, x with texture 0 and then none) and presents the device window; S presents the further swap chain; F runs
// foreign GL code that binds texture 1 on units 0, 1 and 3. The last step draws without a
// present, and the middle of the target is read. Each on unit 0, which the present's
// blit takes off and puts back, and on unit 1, which is left to the reset.
TEST_F( FrameCallsTest, FramesAfterPresentsDrawWhatTheirRecordsSay )
{
	SDL_Window *pSecond = SDL_CreateWindow( "second", 0, 0, 32, 24, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
	ASSERT_NE( pSecond, nullptr );
	CGLMSwapChain *pChain = nullptr;
	OnRenderThread( [&] {
		GLMSwapChainDesc_t desc{};
		desc.m_nWidth = 32;
		desc.m_nHeight = 24;
		desc.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
		pChain = m_pCtx->NewSwapChain( pSecond, desc );
	} );
	ASSERT_NE( pChain, nullptr );
	// Red, green and blue: the frames' blend state writes no alpha.
	const std::vector<uint8_t> kRed = { 255, 0, 0 }, kGreen = { 0, 255, 0 };
	const std::vector<uint8_t> kNone = { 0, 0, 0 };   // an unbound unit samples (0, 0, 0, 1)
	const struct
	{
		const char *m_pszSteps;
		std::vector<uint8_t> m_Want;
	} cases[] = {
		{ "0 0", kRed },
		{ "0 1", kGreen },
		{ "1 0 0", kRed },
		{ "0 - -", kNone },
		{ "1 - 1", kGreen },
		{ "- x -", kNone },
		{ "0 S 0", kRed },
		{ "1 S 1", kGreen },
		{ "0 S 1", kGreen },
		{ "0 S - -", kNone },
		{ "0 F 0", kRed },
		{ "0 F - -", kNone },
	};
	for ( int nUnit : { 0, 1 } )
	for ( const auto &c : cases )
	{
		SCOPED_TRACE( testing::Message() << c.m_pszSteps << " on unit " << nUnit );
		ClearTarget();
		const std::string steps = c.m_pszSteps;
		for ( size_t i = 0; i < steps.size(); i += 2 )
		{
			const char step = steps[i];
			const bool bLast = i + 1 >= steps.size();
			if ( step == 'S' )
			{
				CRenderContextGL *pContext = NewContext();
				Present( pContext, pChain );
				Done( pContext );
				ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
			}
			else if ( step == 'F' )
			{
				OnRenderThread( [&] {
					GLEntryPoints_t *pGL = GLMGL();
					for ( GLenum nEach : { GL_TEXTURE3, GL_TEXTURE1, GL_TEXTURE0 } )
					{
						pGL->glActiveTexture( nEach );
						pGL->glBindTexture( GL_TEXTURE_2D, m_pTex[1]->m_nTexName );
					}
				} );
			}
			else
			{
				Frame( step == '-' ? -1 : step == 'x' ? -2 : step - '0', !bLast, nUnit );
			}
		}
		EXPECT_EQ( Middle(), c.m_Want );
	}
	OnRenderThread( [&] { pChain->Release(); } );
	SDL_DestroyWindow( pSecond );
}
