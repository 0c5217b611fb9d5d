// Hand-written command lists to pixels, in one process: a window, a render thread of
// the backend and the GL device; lists that create the device (a failed try first),
// shaders, buffers, an input layout and state, then clear and draw indexed, instanced
// and from the shared ring with constants, present; the internal target and the
// window are read pixel by pixel inside the GL context through RENDER_CMD_RUN_CALLBACK;
// then everything is destroyed again, the device last.
#include "gl/mobl/glentrypoints.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "gl/buffergl.h"
#include "gl/dynamicbuffermgrgl.h"
#include "gl/glstateobjectsgl.h"
#include "gl/inputlayoutgl.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/mobl/glmfbo.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderdevicegl.h"
#include "gl/renderthreadgl.h"
#include "gl/shadergl.h"
#include "host/eventsystem.h"
#include "host/sample/quadrantscene.h"   // the sample's pixel shader
#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/devicefence.h"
#include "tests/common/nullrenderdevice.h"

namespace
{
constexpr int kWidth = 64, kHeight = 48;

const char *VertexText()
{
	return "#version 330 core\n"
		   "layout(location = 0) in vec2 inPos;\n"
		   "layout(location = 1) in vec4 inColor;\n"
		   "out vec4 vColor;\n"
		   "void main() { vColor = inColor; gl_Position = vec4( inPos + vec2( float( gl_InstanceID ) * 0.5, 0.0 ), 0.0, 1.0 ); }\n"
		   "//ATTRIBMAP-00-90-xx\n";
}

template <class T>
T Record( RenderCommandOpcode_t op )
{
	T r;
	memset( &r, 0, sizeof( r ) );
	uint32_t nHeader = RenderCommandHeader( op );
	memcpy( &r, &nHeader, 4 );
	return r;
}

// Pixels read inside the GL context: the internal colour target and the window.
struct PixelReader final : IRenderThreadCallback
{
	GLMContext *m_pContext = nullptr;
	bool m_bWindow = false;
	std::vector<uint8_t> m_Pixels;
	void Run() override
	{
		GLEntryPoints_t *pGL = GLMGL();
		auto readPixels = reinterpret_cast<decltype( &::glReadPixels )>( SDL_GL_GetProcAddress( "glReadPixels" ) );
		m_Pixels.assign( size_t( kWidth * kHeight * 4 ), 0 );
		GLuint nFBO = 0;
		if ( !m_bWindow )
		{
			CGLMTex *pTex = m_pContext->m_pInternalColorTarget;
			pGL->glGenFramebuffers( 1, &nFBO );
			pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, nFBO );
			if ( pTex->m_nRBOName )
				pGL->glFramebufferRenderbuffer( GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, pTex->m_nRBOName );
			else
				pGL->glFramebufferTexture2D( GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pTex->m_nTexName, 0 );
		}
		else
		{
			pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, 0 );
		}
		readPixels( 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, m_Pixels.data() );
		pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, m_pContext->m_pBoundReadFBO ? m_pContext->m_pBoundReadFBO->m_nName : 0 );
		if ( nFBO )
			pGL->glDeleteFramebuffers( 1, &nFBO );
	}
	std::vector<uint8_t> At( int x, int y ) const
	{
		const uint8_t *p = &m_Pixels[size_t( ( y * kWidth + x ) * 4 )];
		return { p[0], p[1], p[2], p[3] };
	}
};

IRenderContext *NewContext( CRenderDeviceBase *pDevice )
{
	return new rctest::CNullRenderContext( pDevice );
}

unsigned RenderThreadMain( void *p )
{
	static_cast<CRenderThreadGL *>( p )->ThreadLoop();
	// SDL keeps per-thread data for the GL context made here; a thread it did not start
	// must give it back itself.
	SDL_TLSCleanup();
	return 0;
}

std::vector<uint8_t> RGBA( int r, int g, int b, int a )
{
	return { uint8_t( r ), uint8_t( g ), uint8_t( b ), uint8_t( a ) };
}

class MilestoneB : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ( SDL_InitSubSystem( SDL_INIT_VIDEO ), 0 );
		GLContextVersionList_t versions;
		versions.AddToTail( { 3, 3, true } );
		versions.AddToTail( { 3, 1, true } );
		ASSERT_TRUE( InitializeDisplayDB( versions ) );
		m_Events.Install();
		g_pEventSystem = &m_Events;
		m_pWindow = SDL_CreateWindow( "milestone", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		ASSERT_NE( m_pWindow, nullptr );
		m_pDevice = new CRenderDeviceGL;
		m_pDevice->SetRenderContextFactory( &NewContext );
		ASSERT_TRUE( m_pDevice->InitDevice( 0, 0, 0 ) );
		m_pThread = new CRenderThreadGL( m_pDevice );
		m_hThread = CreateSimpleThread( &RenderThreadMain, m_pThread, 0, "GLRenderThread" );
		ASSERT_NE( m_hThread, nullptr );
		m_pDevice->SetRenderThreadGL( m_pThread, m_hThread );
	}
	void TearDown() override
	{
		if ( m_pThread )
		{
			// What the test destroyed last is released by lists still queued; the device
			// is deleted without a shutdown, so its deferred releases are flushed here.
			m_pDevice->FlushDeferredReleases();
			m_pDevice->SyncWithRenderThread();
			m_pThread->Stop();
			m_pDevice->SetRenderThreadGL( nullptr, nullptr );
			delete m_pThread;
		}
		if ( m_hThread )
			ReleaseThreadHandle( m_hThread );
		m_pDevice->FreeRecycledRenderContexts();
		delete m_pDevice;
		if ( m_pWindow )
			SDL_DestroyWindow( m_pWindow );
		g_pEventSystem = nullptr;
		m_Events.Uninstall();
		FreeGLEntryPoints();
		SDL_QuitSubSystem( SDL_INIT_VIDEO );
	}

	// Submits the records as one list that ends by signalling an event, and waits for it.
	struct List
	{
		CCommandRecordCursor m_Cursor;
		template <class T>
		List &Add( const T &record )
		{
			EXPECT_TRUE( m_Cursor.Write( &record, sizeof( T ) ) );
			return *this;
		}
		List &AddBytes( const void *p, uint32_t n )
		{
			EXPECT_TRUE( m_Cursor.Write( p, n ) );
			return *this;
		}
	};
	void RunAndWait( List &list )
	{
		CDeviceEvent *pEvent = CDeviceEvent::Create();
		pEvent->AddRef();
		auto signal = Record<RenderCmdSignalEvent_t>( RENDER_CMD_SIGNAL_EVENT );
		signal.m_pEvent = pEvent;
		list.Add( signal );
		m_pThread->SubmitCommandBuffer( list.m_Cursor.CloseCommandList( nullptr, 0 ), false, false );
		EXPECT_TRUE( pEvent->Wait( 10000 ) );
		pEvent->Release();
	}
	void Sync()
	{
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	}

	RenderCmdDisplayParams_t CreateDeviceRecord( SDL_Window *pWindow )
	{
		GLMDisplayParams_t params{};
		params.m_pWindow = pWindow;
		params.m_nWidth = kWidth;
		params.m_nHeight = kHeight;
		params.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
		params.m_nDepthFormat = uint32_t( ImageFormat::D24S8 );
		auto rec = Record<RenderCmdDisplayParams_t>( RENDER_CMD_CREATE_DEVICE );
		memcpy( rec.m_DisplayParams, &params, sizeof( params ) );
		return rec;
	}

	CHostEventSystem m_Events;
	SDL_Window *m_pWindow = nullptr;
	CRenderDeviceGL *m_pDevice = nullptr;
	CRenderThreadGL *m_pThread = nullptr;
	ThreadHandle_t m_hThread = nullptr;
};
} // namespace

TEST_F( MilestoneB, HandWrittenListsToPixels )
{
	// A device on no window cannot be built: the message, and the device learns null.
	PlinTest_CaptureLog( true );
	{
		List list;
		list.Add( CreateDeviceRecord( nullptr ) );
		RunAndWait( list );
	}
	m_Events.ProcessEvents( m_pDevice->GetEventQueue() );
	EXPECT_EQ( m_pDevice->GetGLMContext(), nullptr );
	const std::string log = PlinTest_TakeLogText();
	EXPECT_NE( log.find( "Failed to create the GL context." ), std::string::npos ) << log;
	EXPECT_EQ( log.find( "Failed to create the GL context." ), log.rfind( "Failed to create the GL context." ) );
	PlinTest_CaptureLog( false );

	// The real one: the device stores the context when its queue is processed.
	{
		List list;
		list.Add( CreateDeviceRecord( m_pWindow ) );
		RunAndWait( list );
	}
	m_Events.ProcessEvents( m_pDevice->GetEventQueue() );
	GLMContext *pCtx = m_pDevice->GetGLMContext();
	ASSERT_NE( pCtx, nullptr );
	ASSERT_EQ( m_pThread->GetGLMContext(), pCtx );
	ASSERT_NE( g_pDynamicBufferMgrGL, nullptr );

	// Shaders: the device records their creation; the render thread compiles them.
	const int nBinding = pCtx->m_UniformBindingFirst[kGLMFragmentProgram];
	const std::string pixelText = QuadrantScene::PixelShaderText( nBinding );
	IRenderShaderBuffer *pVSBuffer = m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( VertexText() ),
		uint32_t( strlen( VertexText() ) ) );
	IRenderShaderBuffer *pPSBuffer = m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( pixelText.c_str() ),
		uint32_t( pixelText.size() ) );
	auto *pVS = static_cast<CShaderGLBase *>( m_pDevice->CreateVertexShader( pVSBuffer ) );
	auto *pPS = static_cast<CShaderGLBase *>( m_pDevice->CreatePixelShader( pPSBuffer ) );
	ASSERT_NE( pVS, nullptr );
	ASSERT_NE( pPS, nullptr );
	delete pVSBuffer;
	delete pPSBuffer;
	Sync();
	ASSERT_NE( pVS->m_pProgram, nullptr );
	ASSERT_NE( pPS->m_pProgram, nullptr );

	// The input layout and its attribute map for the vertex shader.
	RenderInputLayoutField_t fields[2];
	memset( fields, 0, sizeof( fields ) );
	strcpy( reinterpret_cast<char *>( fields[0].m_pSemanticName ), "position" );
	fields[0].m_Format = 16;   // two floats
	strcpy( reinterpret_cast<char *>( fields[1].m_pSemanticName ), "color" );
	fields[1].m_Format = 2;    // four floats
	fields[1].m_nOffset = 8;
	const uint32_t hLayout = m_pDevice->CreateInputLayout( "milestone", 2, fields );
	ASSERT_NE( hLayout, 0xFFFFFFFFu );
	const GLAttribMap_t *pAttribMap = m_pDevice->InputLayouts().GetLayout( hLayout )->FindAttribMap( pVS, nullptr );
	ASSERT_NE( pAttribMap, nullptr );

	// Buffers: a static quad with its indices, an instanced triangle pair, and a quad in
	// the shared ring. Vertices {x, y, r, g, b, a}.
	IRenderContext *pRecorder = m_pDevice->GetRenderContext();
	ASSERT_NE( pRecorder, nullptr );
	auto *pRecorderBase = static_cast<CRenderContextBase *>( pRecorder );
	auto quad = []( float x0, float x1, float r, float g, float b ) {
		return std::vector<float>{ x0, -1, r, g, b, 1, x1, -1, r, g, b, 1, x1, 1, r, g, b, 1, x0, 1, r, g, b, 1 };
	};
	const std::vector<float> left = quad( -1.0f, -0.75f, 1, 1, 1 );
	RenderBufferDesc_t vbDesc = { 4, 24, "left quad", 0 };
	auto *pVB = static_cast<CVertexBufferGL *>( m_pDevice->CreateVertexBuffer( 0, &vbDesc ) );
	void *pWrite = nullptr;
	ASSERT_TRUE( pVB->Lock( 96, &pWrite ) );
	memcpy( pWrite, left.data(), 96 );
	pVB->Unlock( 96, pRecorderBase );
	const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
	RenderBufferDesc_t ibDesc = { 6, 2, "indices", 0 };
	auto *pIB = static_cast<CIndexBufferGL *>( m_pDevice->CreateIndexBuffer( 0, &ibDesc ) );
	pIB->SetData( indices, sizeof( indices ), 0, pRecorderBase );
	std::vector<float> pair = quad( -0.25f, 0.0f, 0, 1, 0 );
	pair = { pair[0], pair[1], 0, 1, 0, 1, pair[6], pair[7], 0, 1, 0, 1, pair[12], pair[13], 0, 1, 0, 1,
		pair[0], pair[1], 0, 1, 0, 1, pair[12], pair[13], 0, 1, 0, 1, pair[18], pair[19], 0, 1, 0, 1 };
	RenderBufferDesc_t pairDesc = { 6, 24, "instanced", 0 };
	auto *pPairVB = static_cast<CVertexBufferGL *>( m_pDevice->CreateVertexBuffer( 0, &pairDesc ) );
	ASSERT_TRUE( pPairVB->Lock( 144, &pWrite ) );
	memcpy( pWrite, pair.data(), 144 );
	pPairVB->Unlock( 144, pRecorderBase );
	pRecorder->Submit();
	m_pDevice->ReleaseRenderContext( pRecorder );

	const std::vector<float> right = quad( 0.75f, 1.0f, 1, 1, 1 );
	std::vector<float> rightTris = { right[0], right[1], 1, 1, 1, 1, right[6], right[7], 1, 1, 1, 1, right[12], right[13], 1, 1, 1, 1,
		right[0], right[1], 1, 1, 1, 1, right[12], right[13], 1, 1, 1, 1, right[18], right[19], 1, 1, 1, 1 };
	RenderBufferDesc_t ringDesc = { 6, 24, "ring", 0 };
	auto *pRingVB = static_cast<CVertexBufferGL *>( m_pDevice->AllocateDynamicVertexBuffer( &ringDesc ) );
	ASSERT_NE( pRingVB, nullptr );
	ASSERT_TRUE( pRingVB->Lock( 144, &pWrite ) );
	const bool bRingFed = pRingVB->m_GL.m_Dynamic.m_pBuffer != nullptr;
	memcpy( pWrite, rightTris.data(), 144 );
	IRenderContext *pRecorder2 = m_pDevice->GetRenderContext();
	pRingVB->Unlock( 144, static_cast<CRenderContextBase *>( pRecorder2 ) );
	pRecorder2->Submit();
	m_pDevice->ReleaseRenderContext( pRecorder2 );
	EXPECT_TRUE( bRingFed ) << "the shared ring did not serve the dynamic buffer";

	// Constants: one dynamic element, fed through the shared constant ring.
	ConstantBufferHandle_t hConstants = m_pDevice->CreateConstantBuffer( 1, 16, nullptr );
	ASSERT_NE( hConstants, nullptr );

	// State objects as the device's caches make them.
	RenderRasterizerStateDesc_t rasterDesc = { 0, 0, 1, 0, 0, 0.0f, 0.0f };
	const CGLRasterizerState raster = MakeGLRasterizerState( rasterDesc );
	const CGLDepthStencilState depth = MakeGLDepthStencilState( RenderDepthStencilStateDesc_t::Make( false, false, 7, false, 0, 0, 0, 7 ) );
	RenderBlendStateDesc_t blendDesc{};
	InitBlendStateDesc( &blendDesc, false, false, false, 1, 0, 0, 1, 0, 0, 0xF, false );
	const CGLBlendState blend = MakeGLBlendState( blendDesc );

	CGLMTex *pTarget = nullptr;
	ASSERT_TRUE( pCtx->GetInternalColorTarget( &pTarget ) );   // the record's reference

	auto constants = [&]( float r, float g, float b ) {
		struct
		{
			RenderCmdSetConstantBufferData_t head;
			float rgba[4];
		} rec;
		rec.head = Record<RenderCmdSetConstantBufferData_t>( RENDER_CMD_SET_CONSTANT_BUFFER_DATA );
		rec.head.m_nHeader = MakeRenderCommandHeader( RENDER_CMD_SET_CONSTANT_BUFFER_DATA, 24 + 16 );
		rec.head.m_nBytes = 16;
		rec.head.m_pDest = hConstants->Data();
		rec.head.m_pConstantBuffer = hConstants;
		rec.rgba[0] = r;
		rec.rgba[1] = g;
		rec.rgba[2] = b;
		rec.rgba[3] = 1.0f;
		auto bind = Record<RenderCmdSetConstantBuffer_t>( RENDER_CMD_SET_CONSTANT_BUFFER_PS );
		bind.m_pConstantBuffer = hConstants;
		return std::make_pair( rec, bind );
	};

	List frame;
	auto targets = Record<RenderCmdSetRenderTargets_t>( RENDER_CMD_SET_RENDER_TARGETS );
	targets.m_pColor[0] = pTarget;
	frame.Add( targets );
	auto viewport = Record<RenderCmdSetViewport_t>( RENDER_CMD_SET_VIEWPORT );
	viewport.m_Viewport = { 1, 0, 0, kWidth, kHeight, 0.0f, 1.0f };
	frame.Add( viewport );
	auto rs = Record<RenderCmdSetRasterizerState_t>( RENDER_CMD_SET_RASTERIZER_STATE );
	rs.m_pStateObject = const_cast<CGLRasterizerState *>( &raster );
	frame.Add( rs );
	auto ds = Record<RenderCmdSetDepthStencilState_t>( RENDER_CMD_SET_DEPTH_STENCIL_STATE );
	ds.m_pStateObject = const_cast<CGLDepthStencilState *>( &depth );
	frame.Add( ds );
	auto bs = Record<RenderCmdSetBlendState_t>( RENDER_CMD_SET_BLEND_STATE );
	bs.m_pStateObject = const_cast<CGLBlendState *>( &blend );
	bs.m_nSampleMask = 0xFFFFFFFF;
	frame.Add( bs );
	auto clear = Record<RenderCmdClear_t>( RENDER_CMD_CLEAR );
	clear.m_nColorTargetCount = 1;
	clear.m_Colors[0][3] = 1.0f;
	clear.m_nFlags = 0x301;
	frame.Add( clear );
	auto vs = Record<RenderCmdSetVertexShader_t>( RENDER_CMD_SET_VERTEX_SHADER );
	vs.m_pShader = static_cast<CVertexShaderGL *>( pVS );
	vs.m_pInputLayout = const_cast<GLAttribMap_t *>( pAttribMap );
	frame.Add( vs );
	auto ps = Record<RenderCmdShader_t>( RENDER_CMD_SET_PIXEL_SHADER );
	ps.m_pObject = pPS;
	frame.Add( ps );

	// Indexed: the left quad in red.
	auto red = constants( 1, 0, 0 );
	frame.Add( red.first ).Add( red.second );
	auto vb = Record<RenderCmdSetVertexBuffers_t>( RENDER_CMD_SET_VERTEX_BUFFERS );
	vb.m_pBuffer = pVB;
	vb.m_nStride = 24;
	frame.Add( vb );
	auto ib = Record<RenderCmdSetIndexBuffer_t>( RENDER_CMD_SET_INDEX_BUFFER );
	ib.m_pObject = pIB;
	frame.Add( ib );
	auto drawIndexed = Record<RenderCmdDrawIndexed_t>( RENDER_CMD_DRAW_INDEXED );
	drawIndexed.m_nPrimitiveType = RENDER_PRIM_TRIANGLES;
	drawIndexed.m_nVertexCount = 4;
	drawIndexed.m_nPrimitiveCount = 2;
	frame.Add( drawIndexed );

	// Instanced: two green quads, half a screen apart.
	auto white = constants( 1, 1, 1 );
	frame.Add( white.first ).Add( white.second );
	vb.m_pBuffer = pPairVB;
	frame.Add( vb );
	auto draw = Record<RenderCmdDraw_t>( RENDER_CMD_DRAW );
	draw.m_nPrimitiveType = RENDER_PRIM_TRIANGLES;
	draw.m_nPrimitiveCount = 2;
	draw.m_nInstanceCount = 2;
	frame.Add( draw );

	// From the ring: the right quad in blue.
	auto blue = constants( 0, 0, 1 );
	frame.Add( blue.first ).Add( blue.second );
	vb.m_pBuffer = pRingVB;
	frame.Add( vb );
	draw.m_nInstanceCount = 0;
	frame.Add( draw );

	PixelReader target;
	target.m_pContext = pCtx;
	auto readTarget = Record<RenderCmdCallback_t>( RENDER_CMD_RUN_CALLBACK );
	readTarget.m_pObject = &target;
	frame.Add( readTarget );
	auto present = Record<RenderCmdPresent_t>( RENDER_CMD_PRESENT );
	frame.Add( present );
	PixelReader window;
	window.m_pContext = pCtx;
	window.m_bWindow = true;
	auto readWindow = Record<RenderCmdCallback_t>( RENDER_CMD_RUN_CALLBACK );
	readWindow.m_pObject = &window;
	frame.Add( readWindow );
	RunAndWait( frame );
	Sync();   // the frame's list has ended (its end counts the frame) once a later one ran
	EXPECT_EQ( m_pThread->GetCompletedFrameCount(), 1u );
	EXPECT_EQ( m_pThread->PendingFrameFenceCount() + int( m_pThread->GetCompletedGPUFrames() ), 1 );

	struct Expect
	{
		int x0, x1;
		std::vector<uint8_t> rgba;
	};
	const Expect columns[] = {
		{ 0, 8, RGBA( 255, 0, 0, 255 ) },      // indexed
		{ 9, 23, RGBA( 0, 0, 0, 255 ) },
		{ 24, 32, RGBA( 0, 255, 0, 255 ) },    // instance 0
		{ 33, 39, RGBA( 0, 0, 0, 255 ) },
		{ 40, 48, RGBA( 0, 255, 0, 255 ) },    // instance 1
		{ 49, 55, RGBA( 0, 0, 0, 255 ) },
		{ 56, 64, RGBA( 0, 0, 255, 255 ) },    // from the ring
	};
	for ( const PixelReader *pReader : { &target, &window } )
	{
		SCOPED_TRACE( pReader->m_bWindow ? "window" : "internal target" );
		ASSERT_EQ( pReader->m_Pixels.size(), size_t( kWidth * kHeight * 4 ) );
		int nWrong = 0;
		for ( const Expect &e : columns )
		{
			for ( int x = e.x0; x < e.x1; ++x )
			{
				for ( int y = 0; y < kHeight; ++y )
				{
					if ( pReader->At( x, y ) != e.rgba && ++nWrong < 5 )
						ADD_FAILURE() << "pixel " << x << "," << y << " is " << int( pReader->At( x, y )[0] ) << " "
									  << int( pReader->At( x, y )[1] ) << " " << int( pReader->At( x, y )[2] );
				}
			}
		}
		EXPECT_EQ( nWrong, 0 );
	}

	// Teardown in the order a device does it: buffers, constants and shaders record their
	// destruction, then the device's GLMContext goes.
	pVB->Release();
	pIB->Release();
	pPairVB->Release();
	m_pDevice->DestroyConstantBuffer( hConstants );
	m_pDevice->DestroyInputLayout( hLayout );
	List destroy;
	auto dvs = Record<RenderCmdShader_t>( RENDER_CMD_DESTROY_VERTEX_SHADER );
	dvs.m_pObject = pVS;
	auto dps = Record<RenderCmdShader_t>( RENDER_CMD_DESTROY_PIXEL_SHADER );
	dps.m_pObject = pPS;
	destroy.Add( dvs ).Add( dps );
	auto dd = Record<RenderCmdDestroyDevice_t>( RENDER_CMD_DESTROY_DEVICE );
	dd.m_pObject = pCtx;
	destroy.Add( dd );
	Sync();
	RunAndWait( destroy );
	EXPECT_EQ( m_pThread->GetGLMContext(), nullptr );
	EXPECT_EQ( g_pDynamicBufferMgrGL, nullptr );
	EXPECT_EQ( m_pThread->PendingFrameFenceCount(), 0 );
}
