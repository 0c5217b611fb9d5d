// Hand-written command lists to pixels, in one process: a window, a render thread of
// the backend and the GL device; lists that create the device (a failed try first),
// shaders, buffers, an input layout and state, then clear and draw indexed, instanced
// and from the shared ring with constants, present; the internal target and the
// window are read pixel by pixel inside the GL context through RENDER_CMD_RUN_CALLBACK;
// then everything is destroyed again, the device last.
#include "tests/common/glrenderthread_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "gl/buffergl.h"
#include "gl/dynamicbuffermgrgl.h"
#include "gl/glstateobjectsgl.h"
#include "gl/inputlayoutgl.h"
#include "gl/shadergl.h"
#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "rendercore/devicefence.h"
#include "tests/common/nullrenderdevice.h"

namespace
{
using namespace gltest;
constexpr int kWidth = kWindowWidth, kHeight = kWindowHeight;

template <class T>
T Record( RenderCommandOpcode_t op )
{
	T r;
	memset( &r, 0, sizeof( r ) );
	uint32_t nHeader = RenderCommandHeader( op );
	memcpy( &r, &nHeader, 4 );
	return r;
}

IRenderContext *NewNullRenderContext( CRenderDeviceBase *pDevice )
{
	return new rctest::CNullRenderContext( pDevice );
}

class MilestoneB : public GLRenderThreadTest
{
protected:
	void SetUp() override { StartRenderThread( &NewNullRenderContext, "milestone" ); }
	void TearDown() override
	{
		// What the test destroyed last is released by lists still queued; the device is
		// deleted without a shutdown, so its deferred releases are flushed here.
		if ( m_pThread )
			m_pDevice->FlushDeferredReleases();
		GLRenderThreadTest::TearDown();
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
	const std::string pixelText = QuadPixelText( nBinding );
	CRenderResource *pVSResource = nullptr, *pPSResource = nullptr;
	CreateShaders( QuadVertexText(), pixelText, pVSResource, pPSResource );
	auto *pVS = static_cast<CShaderGLBase *>( pVSResource );
	auto *pPS = static_cast<CShaderGLBase *>( pPSResource );
	ASSERT_NE( pVS, nullptr );
	ASSERT_NE( pPS, nullptr );
	Sync();
	ASSERT_NE( pVS->m_pProgram, nullptr );
	ASSERT_NE( pPS->m_pProgram, nullptr );

	// The input layout and its attribute map for the vertex shader.
	const uint32_t hLayout = CreatePositionColorLayout( "milestone" );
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
