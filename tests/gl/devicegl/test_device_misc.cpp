// The GL device's small slots, its state objects by table, queries on the recording
// side, the "EDeviceCreated" listener through the host's event system, and the
// platform deadline on the test clock.
#include "tests/gl/devicegl/devicegl_fixture.h"

#include <atomic>
#include <thread>

#include "gl/glstateobjectsgl.h"
#include "gl/mobl/glentrypoints.h"
#include "gl/buffergl.h"
#include "gl/renderquerygl.h"
#include "gl/renderthreadgl.h"
#include "gl/shadergl.h"
#include "host/eventsystem.h"
#include "plin1/functorcallback.h"
#include "plin1/plin1_interfaces.h"
#include "platform/testing/plin0_time_testing.h"
#include "tests/common/virtualslot.h"
#include "rendercore/renderdevicemgrbase.h"
#include "gl/mobl/glmcontext.h"
#include "image/imageformat.h"

// Checks the conversion tables code by code, including codes with no GL equivalent, which give 0
// instead of a neighbouring entry.
TEST( GLStateObjects, CodeTables )
{
	// The eight GL comparison constants follow each other from GL_NEVER to GL_ALWAYS, so an offset
	// is enough: code 3 gives GL_LEQUAL.
	for ( uint32_t i = 0; i < 8; ++i )
		EXPECT_EQ( GLComparisonFunc( i ), uint32_t( GL_NEVER + i ) );
	// One past the last code.
	EXPECT_EQ( GLComparisonFunc( 8 ), 0u );
	// These constants are not consecutive, so the order is written out. Codes 3 and 4 stop at the
	// ends of the range; 6 and 7 wrap around.
	const uint32_t ops[] = { GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP };
	for ( uint32_t i = 0; i < 8; ++i )
		EXPECT_EQ( GLStencilOp( i ), ops[i] );
	// Codes 12 to 15 have no factor. GL_ZERO is itself 0, so the result for code 0 looks the same
	// as that for an unmapped code.
	const uint32_t factors[16] = { GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
		GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR, 0, 0, 0, 0 };
	for ( uint32_t i = 0; i < 16; ++i )
		EXPECT_EQ( GLBlendFactor( i ), factors[i] ) << i;
	// Codes 5 to 7 name no operation and give 0, which is not the value of any of the five real
	// ones.
	const uint32_t blendOps[8] = { GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX, 0, 0, 0 };
	for ( uint32_t i = 0; i < 8; ++i )
		EXPECT_EQ( GLBlendOp( i ), blendOps[i] ) << i;
}

// Two rows of modes GL knows and one row of codes without a GL mode, which must come out as 0 for
// both fill and cull. Depth clamp is expected to be 1 in the row whose third value is 0, and 0 in
// the rows where it is 1.
TEST( GLStateObjects, Rasterizer )
{
	struct Case_t
	{
		RenderRasterizerStateDesc_t desc;
		uint32_t nFill, nCull, bClamp;
	} cases[] = {
		{ { 1, 2, 0, 0, 0, 0, 0 }, GL_LINE, GL_CCW, 1 },
		{ { 0, 1, 1, 1, -3, 0, 1.5f }, GL_FILL, GL_CW, 0 },
		{ { 2, 0, 1, 0, 0, 0, 0 }, 0, 0, 0 },
	};
	for ( const Case_t &c : cases )
	{
		CGLRasterizerState s = MakeGLRasterizerState( c.desc );
		EXPECT_EQ( s.m_nFillMode, c.nFill );
		EXPECT_EQ( s.m_nCullWinding, c.nCull );
		EXPECT_EQ( s.m_bDepthClamp, c.bClamp );
		EXPECT_EQ( s.m_bMultisample, c.desc.m_bMultisampleEnable );
		// The bias is an integer in the description and a float in the state: -3 becomes -3.0,
		// which a float holds exactly, so comparing for equality is fine. The slope bias of 1.5
		// passes through unchanged.
		EXPECT_EQ( s.m_flDepthBias, float( c.desc.m_nDepthBias ) );
		EXPECT_EQ( s.m_flSlopeScaledDepthBias, c.desc.m_flSlopeScaledDepthBias );
	}
}

TEST( GLStateObjects, DepthStencilAndBlend )
{
	// One set of stencil operations is given for both faces. The checks take fail and depth fail
	// from the front and pass and function from the back, so a face left unfilled would show.
	RenderDepthStencilStateDesc_t ds = RenderDepthStencilStateDesc_t::Make( true, false, RENDER_CMP_LESS_EQUAL, true, RENDER_STENCIL_ZERO,
		RENDER_STENCIL_INCR, RENDER_STENCIL_REPLACE, RENDER_CMP_EQUAL );
	CGLDepthStencilState d = MakeGLDepthStencilState( ds );
	EXPECT_EQ( d.m_bDepthTest, 1u );
	EXPECT_EQ( d.m_bDepthWrite, 0u );
	EXPECT_EQ( d.m_nDepthFunc, uint32_t( GL_LEQUAL ) );
	EXPECT_EQ( d.m_bStencil, 1u );
	// No mask was passed to Make, so the full 8 bits are its default.
	EXPECT_EQ( d.m_nStencilReadMask, 0xFFu );
	EXPECT_EQ( d.m_nFrontFail, uint32_t( GL_ZERO ) );
	// The increment named here is the wrapping one, not GL_INCR, which stops at the maximum.
	EXPECT_EQ( d.m_nFrontDepthFail, uint32_t( GL_INCR_WRAP ) );
	EXPECT_EQ( d.m_nBackPass, uint32_t( GL_REPLACE ) );
	EXPECT_EQ( d.m_nBackFunc, uint32_t( GL_EQUAL ) );

	// The colour half uses valid codes and the alpha half mixes in two invalid ones, so the
	// results also show that one half does not spoil the other.
	RenderBlendStateDesc_t bd{};
	bd.m_nSrcBlend = RENDER_BLEND_SRC_ALPHA;
	bd.m_nDestBlend = RENDER_BLEND_INV_SRC_ALPHA;
	bd.m_nSrcBlendAlpha = RENDER_BLEND_BLEND_FACTOR;
	bd.m_nDestBlendAlpha = 13;   // no GL factor
	// The word holds more than the operation: with bit 30 set as well, the low bits must still be
	// read as reverse subtract.
	bd.m_nBlendOp = RENDER_BLENDOP_REV_SUBTRACT | ( 1u << 30 );
	bd.m_nBlendOpAlpha = 6;      // no GL operation
	// Four bits for each target, lowest first: 0x8F3F splits into F, 3, F and 8 for targets 0 to
	// 3.
	bd.m_nWriteMask = 0x8F3F;
	bd.m_nBlendEnable = 1;
	bd.m_nPerTargetSwitch = 0x20;   // only bit 5: not a per-target switch
	CGLBlendState b = MakeGLBlendState( bd );
	EXPECT_EQ( b.m_bAlphaToCoverage, 1u );
	EXPECT_EQ( b.m_bBlendEnable, 1u );
	EXPECT_EQ( b.m_nSrcColor, uint32_t( GL_SRC_ALPHA ) );
	EXPECT_EQ( b.m_nDestColor, uint32_t( GL_ONE_MINUS_SRC_ALPHA ) );
	EXPECT_EQ( b.m_nColorOp, uint32_t( GL_FUNC_REVERSE_SUBTRACT ) );
	EXPECT_EQ( b.m_nSrcAlpha, uint32_t( GL_CONSTANT_COLOR ) );
	EXPECT_EQ( b.m_nDestAlpha, 0u );
	EXPECT_EQ( b.m_nAlphaOp, 0u );
	EXPECT_EQ( b.m_nWriteMask[0], 0xFu );
	EXPECT_EQ( b.m_nWriteMask[1], 0x3u );
	EXPECT_EQ( b.m_nWriteMask[2], 0xFu );
	EXPECT_EQ( b.m_nWriteMask[3], 0x8u );
	EXPECT_EQ( b.m_bPerTargetSwitch, 0u );
}

// Walks through small queries of the device, then through its ready state and the reuse of
// contexts. The order matters: the device is made ready again before the context checks at the
// end.
TEST_F( DeviceGLObjectsTest, SmallSlots )
{
	EXPECT_EQ( m_pDevice->GetRenderDeviceAPI(), 2 );
	EXPECT_STREQ( m_pDevice->GetShaderVersionString( 0 ), "ps_3_0" );
	EXPECT_STREQ( m_pDevice->GetShaderVersionString( 1 ), "vs_3_0" );
	EXPECT_STREQ( m_pDevice->GetShaderVersionString( 2 ), "" );
	EXPECT_EQ( m_pDevice->QueryInternalPointer( 0x1A1AA0E0 ), 0u );   // no GLMContext yet
	// InitDevice in the fixture left the device ready, which is what makes the change to not ready
	// below visible.
	EXPECT_TRUE( m_pDevice->GetGLStateFlags() & RENDER_DEVICE_GL_READY );
	// The state caches were built with the device's GL objects behind them.
	const RasterizerStateEntry_t *pEntry = m_pDevice->GetDefaultRasterizerState();
	EXPECT_NE( pEntry, nullptr );
	// Not ready: no contexts, after every recorded command has run.
	m_pDevice->SetDeviceReady( false );
	EXPECT_FALSE( m_pDevice->GetGLStateFlags() & RENDER_DEVICE_GL_READY );
	EXPECT_EQ( m_pDevice->GetRenderContext(), nullptr );
	// Without this no context could be had for the rest of the test.
	m_pDevice->SetDeviceReady( true );
	IRenderContext *pContext = m_pDevice->GetRenderContext();
	EXPECT_NE( pContext, nullptr );
	// A recycled context comes back without the owner its last user gave it.
	static_cast<CRenderContextBase *>( pContext )->SetOwner( pContext );
	// The owner is set just before the release. Any pointer other than null would do, so the
	// context serves as its own owner.
	m_pDevice->ReleaseRenderContext( pContext );
	IRenderContext *pAgain = m_pDevice->GetRenderContext();
	// Getting the same address back proves the context was reused; a new one would have no owner
	// anyway, and the check below would show nothing.
	EXPECT_EQ( pAgain, pContext );
	EXPECT_EQ( static_cast<CRenderContextBase *>( pAgain )->GetOwner(), nullptr );
	m_pDevice->ReleaseRenderContext( pAgain );
}

// Follows a query from refusal to deletion on a device without a GL context. GetQueryData answers
// 0xFFFFFFFF for a handle it does not accept and 0 for this query, which has no result to give.
TEST_F( DeviceGLObjectsTest, QueriesNeedTheGLContext )
{
	PlinTest_CaptureLog( true );
	EXPECT_EQ( m_pDevice->CreateQuery( RENDER_QUERY_OCCLUSION ), nullptr );
	EXPECT_NE( PlinTest_TakeLogText().find( "CreateQuery: the device has no GL context yet" ), std::string::npos );
	uint64_t nData = 5;
	EXPECT_EQ( m_pDevice->GetQueryData( nullptr, &nData ), 0xFFFFFFFFu );
	// Built directly, because CreateQuery refuses while there is no GL context.
	auto *pQuery = new CRenderQueryGL( RENDER_QUERY_OCCLUSION, nullptr );
	EXPECT_EQ( m_pDevice->GetQueryData( pQuery, &nData ), 0u );
	m_pDevice->DestroyQuery( pQuery );
	// The query is queued but not yet deleted, and its handle is already refused.
	EXPECT_EQ( m_pDevice->GetQueryData( pQuery, &nData ), 0xFFFFFFFFu );
	EXPECT_TRUE( m_pDevice->IsPendingRelease( pQuery ) );
	// Its final release records the destruction; the render thread deletes it.
	m_pThread->SetHandler( RENDER_CMD_DESTROY_QUERY, &OnDestroyQuery );
	// The handler set above takes the place of the fixture's noting one, which would leave the
	// query undeleted. After this call the render thread may delete it at any time, so pQuery must
	// not be used again.
	pQuery->Release();
	// Waits until the destroy record has run, so the deletion is done before the test ends.
	EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
}

// Recording threads issue queries while the render thread runs their records: every
// query ends idle, each transition by atomic exchange.
TEST_F( DeviceGLObjectsTest, RecordingThreadsAgainstTheRenderThreadOnQueries )
{
	// Puts the real query handlers on the render thread, so that it changes the query states this
	// test is about.
	RegisterQueryHandlersGL( m_pThread );
	constexpr int THREADS = 4, ROUNDS = 100;
	std::vector<CRenderQueryGL *> queries;
	// One query for each recording thread: the contention is between that thread and the render
	// thread, not between two recorders.
	for ( int t = 0; t < THREADS; ++t )
		queries.push_back( new CRenderQueryGL( RENDER_QUERY_OCCLUSION, nullptr ) );
	PlinTest_CaptureLog( true );
	std::vector<std::thread> threads;
	for ( int t = 0; t < THREADS; ++t )
	{
		// t is copied for each thread, as the loop goes on changing it; the vector and the fixture
		// outlive the threads, which are joined below.
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < ROUNDS; ++i )
			{
				// Each round takes a context and gives it back, so the threads also compete for
				// the device's contexts.
				IRenderContext *pContext = m_pDevice->GetRenderContext();
				auto *pBase = static_cast<CRenderContextBase *>( pContext );
				RecordBegin( queries[t], pBase );
				if ( i % 2 )
				{
					// In odd rounds the begin goes out before the end is recorded, so the render
					// thread can run it while this thread is still recording. In even rounds both
					// travel in one list.
					pContext->Submit();   // the end in a second list
				}
				RecordEnd( queries[t], pBase );
				pContext->Submit();
				m_pDevice->ReleaseRenderContext( pContext );
				// Wait for the render thread to end it before the next begin.
				while ( queries[t]->GetState() != 4 && queries[t]->GetState() != 0 )
					std::this_thread::yield();
				// Puts the query back to state 0, idle, for the next begin. The loop above leaves
				// only on 4 or 0, so by now the render thread is past the end record.
				queries[t]->State().exchange( 0 );
			}
		} );
	}
	for ( std::thread &t : threads )
		t.join();
	// The lists of all threads have run after this, so the log taken next is complete and no
	// record still points at a query when they are deleted.
	EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
	std::string log = PlinTest_TakeLogText();
	// Problems on the render thread are reported through the log, so the test looks for their
	// words there and prints the whole text on a match.
	EXPECT_EQ( log.find( "Threadsafety" ), std::string::npos ) << log;
	EXPECT_EQ( log.find( "in-progress" ), std::string::npos ) << log;
	PendingQueriesGL().Poll( false );   // queries without GL objects simply go idle
	EXPECT_EQ( PendingQueriesGL().Count(), 0 );
	for ( CRenderQueryGL *p : queries )
		delete p;
}

// Uses a second device, since the fixture's was initialized before the event system was swapped
// in. The path checked is register, post, process, then unregister, with the device's context
// pointer showing when the event arrives.
TEST_F( DeviceGLObjectsTest, DeviceCreatedReachesTheListenerAtQueueProcessing )
{
	// Static, so it lives longer than the device that registers with it.
	static CHostEventSystem s_Events;
	IEventSystem *pOld = g_pEventSystem;
	g_pEventSystem = &s_Events;
	// A device whose InitDevice ran with the event system registers its listener.
	auto *pDevice = new CTestRenderDeviceGL;
	// The 1 sets the creation flag checked next; the fixture passes 0 there.
	ASSERT_TRUE( pDevice->InitDevice( 0, 1, 0 ) );
	EXPECT_TRUE( pDevice->GetGLStateFlags() & RENDER_DEVICE_GL_CREATION_FLAG );
	EventQueueHandle_t hQueue = pDevice->GetEventQueue();
	ASSERT_NE( hQueue, nullptr );
	EXPECT_EQ( s_Events.ListenerCount( hQueue ), 1 );
	uint32_t nId = s_Events.GetEventIdByName( "EDeviceCreated" );
	// Asking for a name again gives the same id, and another name gives another. Sender and
	// listener can therefore look the id up separately and still meet.
	EXPECT_EQ( s_Events.GetEventIdByName( "EDeviceCreated" ), nId );
	EXPECT_NE( s_Events.GetEventIdByName( "Other" ), nId );
	// The render thread posts under the id the device listens for: one lookup serves both.
	EXPECT_EQ( DeviceCreatedEventId(), nId );

	// A made-up address that is compared and never followed. The new payload starts with the
	// test's own reference, given up after posting.
	auto *pPayload = new CFunctorData1<GLMContext *>( reinterpret_cast<GLMContext *>( uintptr_t( 0x1230 ) ) );
	s_Events.PostEvent( hQueue, nId, pPayload );
	pPayload->Release();   // the queue holds its own reference until it is processed
	// Posting alone delivers nothing: the pointer is still null until the queue is processed.
	EXPECT_EQ( pDevice->GetGLMContext(), nullptr );
	s_Events.ProcessEvents( hQueue );
	EXPECT_EQ( pDevice->GetGLMContext(), reinterpret_cast<GLMContext *>( uintptr_t( 0x1230 ) ) );
	// Takes the made-up pointer back before shutdown, as there is no context at that address.
	pDevice->OnDeviceCreated( nullptr );

	// A callback equal to the registered one removes it.
	CMemberFunctorCallback1<CRenderDeviceGL, GLMContext *> equal( pDevice, &CRenderDeviceGL::OnDeviceCreated );
	// The callback is found by what it calls, the same object and member function, and not by its
	// address: this one is a different object from the one the device registered.
	s_Events.UnregisterListener( hQueue, nId, &equal );
	EXPECT_EQ( s_Events.ListenerCount( hQueue ), 0 );
	pDevice->ShutdownDevice();
	delete pDevice;
	// The old system comes back only once the second device is shut down and deleted.
	g_pEventSystem = pOld;
}

// Ticks are nanoseconds: 10 s read as 10,000,000,000, and half a second adds 500,000,000.
TEST( PlatformTicks, DeadlinesFollowTheTestClock )
{
	PlinTest_DriveFloatTime( 10.0, 0.0 );   // stopped at 10 s
	uint64_t nNow = Plat_RelativeTicks();
	EXPECT_EQ( nNow, 10000000000ull );
	EXPECT_EQ( Plat_TicksAfterSecsF( 0.5f ), nNow + 500000000ull );
	// A negative delay gives the present moment, not a deadline in the past.
	EXPECT_EQ( Plat_TicksAfterSecsF( -1.0f ), nNow );
	// The clock starts at 10 s again but now moves, so the one-second deadline can be reached.
	PlinTest_DriveFloatTime( 10.0, 1000.0 );
	uint64_t nDeadline = Plat_TicksAfterSecsF( 1.0f );
	// Reaching the end of this loop is the check itself: with the clock stopped, as above, it
	// would never finish.
	while ( Plat_RelativeTicks() <= nDeadline )
	{
	}
	PlinTest_ReleaseFloatTime();
	uint64_t nReal = Plat_RelativeTicks();
	// The clock is real again and moves on between the two reads, so the deadline is held against
	// a lower bound, 1 ms short of the full 2 s.
	EXPECT_GT( Plat_TicksAfterSecsF( 2.0f ), nReal + 1999000000ull );
}

// The texture is 64 x 32 and the rectangles are x, y, width and height. A missing source means the
// whole texture, and a missing region means the source.
TEST( TexelReadback, RectanglesMustLieInsideTheTexture )
{
	struct Case_t
	{
		const char *pszWhat;
		// Say whether the rectangle is passed at all; when false the call gets null and the values
		// in the row are ignored.
		bool bSource, bRegion;
		RenderTextureRect_t source, region;
		bool bOk;
		RenderTextureRect_t outSource, outRegion;
	} cases[] = {
		{ "whole texture", false, false, {}, {}, true, { 0, 0, 64, 32 }, { 0, 0, 64, 32 } },
		{ "region defaults to the source", true, false, { 8, 4, 16, 8 }, {}, true, { 8, 4, 16, 8 }, { 8, 4, 16, 8 } },
		{ "both given", true, true, { 0, 0, 64, 32 }, { 63, 31, 1, 1 }, true, { 0, 0, 64, 32 }, { 63, 31, 1, 1 } },
		{ "past the right edge", true, false, { 60, 0, 5, 1 }, {}, false, {}, {} },
		{ "past the bottom", true, true, { 0, 0, 4, 4 }, { 0, 30, 4, 4 }, false, {}, {} },
		{ "negative origin", true, false, { -1, 0, 4, 4 }, {}, false, {}, {} },
		{ "empty", true, false, { 0, 0, 0, 4 }, {}, false, {}, {} },
		{ "negative size", true, true, { 0, 0, 4, 4 }, { 2, 2, -1, 1 }, false, {}, {} },
		{ "size that wraps", true, false, { 1, 0, 0x7FFFFFFF, 1 }, {}, false, {}, {} },
	};
	for ( const Case_t &c : cases )
	{
		// Filled with 9s so that untouched outputs can be recognized: a refused call has to leave
		// both as they were.
		RenderTextureRect_t source = { 9, 9, 9, 9 }, region = { 9, 9, 9, 9 };
		// Some rows in numbers: 63 + 1 = 64 and 31 + 1 = 32 just fit, 60 + 5 = 65 passes the right
		// edge, and 30 + 4 = 34 the bottom. 1 + 0x7FFFFFFF does not fit a signed 32-bit integer
		// and would turn negative if added in one, slipping under the limit.
		bool bOk = ResolveReadbackRects( 64, 32, c.bSource ? &c.source : nullptr, c.bRegion ? &c.region : nullptr, &source, &region );
		EXPECT_EQ( bOk, c.bOk ) << c.pszWhat;
		RenderTextureRect_t expectSource = c.bOk ? c.outSource : RenderTextureRect_t{ 9, 9, 9, 9 };
		RenderTextureRect_t expectRegion = c.bOk ? c.outRegion : RenderTextureRect_t{ 9, 9, 9, 9 };
		EXPECT_EQ( 0, memcmp( &source, &expectSource, sizeof( source ) ) ) << c.pszWhat;
		EXPECT_EQ( 0, memcmp( &region, &expectRegion, sizeof( region ) ) ) << c.pszWhat;
	}
}

// Three ways to have no texture: the invalid handle, a null texture in the GL call, and a handle
// the device never gave out.
TEST_F( DeviceGLObjectsTest, ReadbackWithoutATextureAnswersFalse )
{
	uint8_t bytes[16];
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( m_pDevice->CopyTextureRect( RENDER_TEXTURE_HANDLE_INVALID, nullptr, 0, 0, nullptr, bytes, 0, 16 ) );
	EXPECT_FALSE( m_pDevice->CopyTextureRectGL( nullptr, nullptr, nullptr, bytes, 0, 16 ) );
	// Nothing exists at 0x40, so the handle has to be checked against the device's own textures
	// before anything is read through it.
	EXPECT_FALSE( m_pDevice->CopyTextureRect( reinterpret_cast<HRenderTexture>( uintptr_t( 0x40 ) ), nullptr, 0, 0, nullptr, bytes, 0, 16 ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "names no texture of this device" ), std::string::npos );
}

// A virtual call goes by position in the table, and that position follows from the order of
// declaration. Adding, removing or moving a virtual function shifts those after it, and callers
// built against the old order would reach the wrong one.
TEST( DeviceGLSlots, OperationsSitAtTheirSlots )
{
	typedef CRenderDeviceGL D;
	struct Case_t
	{
		const char *pszName;
		// The slot the class has now, then the slot it must have. Slots are counted from 0 within
		// each class's own table, so the same number can appear for several classes.
		int nSlot, nExpected;
	} cases[] = {
		{ "GetRenderDeviceAPI", VirtualSlotOf( &D::GetRenderDeviceAPI ), 0 },
		{ "PrintDeviceCaps", VirtualSlotOf( &D::PrintDeviceCaps ), 13 },
		{ "GetShaderVersionString", VirtualSlotOf( &D::GetShaderVersionString ), 15 },
		{ "SetHardwareGammaRamp", VirtualSlotOf( &D::SetHardwareGammaRamp ), 19 },
		{ "CreateRenderShaderBuffer", VirtualSlotOf( &D::CreateRenderShaderBuffer ), 20 },
		{ "CreateInputLayout", VirtualSlotOf( &D::CreateInputLayout ), 23 },
		{ "DestroyInputLayout", VirtualSlotOf( &D::DestroyInputLayout ), 24 },
		{ "ConcatentateInputLayouts", VirtualSlotOf( &D::ConcatentateInputLayouts ), 25 },
		{ "GetInputLayoutFields", VirtualSlotOf( &D::GetInputLayoutFields ), 26 },
		{ "CreateVertexBuffer", VirtualSlotOf( &D::CreateVertexBuffer ), 31 },
		{ "CreateVertexBufferWithData", VirtualSlotOf( &D::CreateVertexBufferWithData ), 32 },
		{ "CreateVertexBufferEx", VirtualSlotOf( &D::CreateVertexBufferEx ), 33 },
		{ "DestroyVertexBuffer", VirtualSlotOf( &D::DestroyVertexBuffer ), 34 },
		{ "CreateIndexBuffer", VirtualSlotOf( &D::CreateIndexBuffer ), 35 },
		{ "DestroyIndexBuffer", VirtualSlotOf( &D::DestroyIndexBuffer ), 36 },
		{ "GetVertexBufferInfo", VirtualSlotOf( &D::GetVertexBufferInfo ), 37 },
		{ "GetIndexBufferInfo", VirtualSlotOf( &D::GetIndexBufferInfo ), 38 },
		{ "CreateQuery", VirtualSlotOf( &D::CreateQuery ), 43 },
		{ "GetQueryData", VirtualSlotOf( &D::GetQueryData ), 44 },
		{ "DestroyQuery", VirtualSlotOf( &D::DestroyQuery ), 45 },
		{ "CreateRenderContext", VirtualSlotOf( &D::CreateRenderContext ), 47 },
		{ "SubmitCommandLists", VirtualSlotOf( &D::SubmitCommandLists ), 49 },
		{ "CopyTextureRect", VirtualSlotOf( &D::CopyTextureRect ), 59 },
		{ "QueryInternalPointer", VirtualSlotOf( &D::QueryInternalPointer ), 102 },
		{ "InitDevice", VirtualSlotOf( &D::InitDevice ), 126 },
		{ "CreateVertexShader", VirtualSlotOf( &D::CreateVertexShader ), 136 },
		{ "DestroyVertexShader", VirtualSlotOf( &D::DestroyVertexShader ), 137 },
		{ "CreateGeometryShader", VirtualSlotOf( &D::CreateGeometryShader ), 138 },
		{ "CreateHullShader", VirtualSlotOf( &D::CreateHullShader ), 140 },
		{ "CreateDomainShader", VirtualSlotOf( &D::CreateDomainShader ), 142 },
		{ "CreateType5Shader", VirtualSlotOf( &D::CreateType5Shader ), 144 },
		{ "DestroyType5Shader", VirtualSlotOf( &D::DestroyType5Shader ), 145 },
		{ "CreatePixelShader", VirtualSlotOf( &D::CreatePixelShader ), 146 },
		{ "DestroyPixelShader", VirtualSlotOf( &D::DestroyPixelShader ), 147 },
		{ "CreateRasterizerStateObject", VirtualSlotOf( &D::CreateRasterizerStateObject ), 148 },
		{ "CreateBlendStateObject", VirtualSlotOf( &D::CreateBlendStateObject ), 150 },
		{ "AllocateConstantBuffer", VirtualSlotOf( &D::AllocateConstantBuffer ), 151 },
		{ "FreeConstantBuffer", VirtualSlotOf( &D::FreeConstantBuffer ), 152 },
		{ "GetConstantBufferAlignment", VirtualSlotOf( &D::GetConstantBufferAlignment ), 153 },
		{ "SetDeviceReady", VirtualSlotOf( &D::SetDeviceReady ), 159 },
		{ "AllocateDynamicVertexBuffer", VirtualSlotOf( &D::AllocateDynamicVertexBuffer ), 160 },
		{ "AllocateDynamicIndexBuffer", VirtualSlotOf( &D::AllocateDynamicIndexBuffer ), 161 },
		{ "CRenderQueryGL::Release", VirtualSlotOf( &CRenderQueryGL::Release ), 2 },
		{ "CRenderQueryGL::DestroyGLObject", VirtualSlotOf( &CRenderQueryGL::DestroyGLObject ), 3 },
		{ "CRenderQueryGL::CreateGLObject", VirtualSlotOf( &CRenderQueryGL::CreateGLObject ), 4 },
		{ "CShaderGLBase::Release", VirtualSlotOf( &CShaderGLBase::Release ), 2 },
		{ "CVertexBufferGL::Release", VirtualSlotOf( &CVertexBufferGL::Release ), 2 },
		{ "CVertexBufferGL::Unused5", VirtualSlotOf( &CVertexBufferGL::Unused5 ), 5 },
		{ "CIndexBufferGL::Unused6", VirtualSlotOf( &CIndexBufferGL::Unused6 ), 6 },
		{ "IRenderShaderBuffer::GetSize", VirtualSlotOf( &IRenderShaderBuffer::GetSize ), 0 },
		{ "IRenderShaderBuffer::GetBits", VirtualSlotOf( &IRenderShaderBuffer::GetBits ), 1 },
		{ "IEventSystem::GetEventIdByName", VirtualSlotOf( &IEventSystem::GetEventIdByName ), 14 },
		{ "IEventSystem::PostEvent", VirtualSlotOf( &IEventSystem::PostEvent ), 17 },
	};
	// Does not stop at the first mismatch: a run of names each off by one points to a function
	// added or lost just before the first of them.
	for ( const Case_t &c : cases )
		EXPECT_EQ( c.nSlot, c.nExpected ) << c.pszName;
}

// The display parameters handed to GLMContext, by description: the size (a fullscreen
// description without a full size takes the display's), the refresh rate of a
// fullscreen one, the swap interval and "-forcenovsync"; a depth format without stencil
// bits makes the swap chains report D24X8.
namespace
{
// A manager whose display runs 1920 x 1080 at 60 Hz.
class CDisplayModeMgr final : public CRenderDeviceMgrBase
{
public:
	// Apart from the adapter count, the display mode and the display size, the overrides give
	// empty answers.
	int GetAdapterCount() override { return 1; }
	bool GetAdapterInfo( int, RenderAdapterInfo_t & ) override { return false; }
	int FindAdapterByDisplay( int, int ) override { return 0; }
	int FindAdapterForRect( int, int, int, int ) override { return 0; }
	int GetDisplayModeCount( int ) override { return 0; }
	void GetDisplayModeInfo( RenderDisplayMode_t *, int, int ) override {}
	// Keeps the caller's version: the right side is built in full, reading the old value, before
	// it is assigned over the structure.
	void GetCurrentDisplayMode( RenderDisplayMode_t *pMode, int ) override
	{
		*pMode = { pMode->m_nVersion, 1920, 1080, 0, 60, 1, RENDER_DISPLAY_MODE_REPORTED };
	}
	CreateInterfaceFn CreateDevice( int, uint32_t, int ) override { return nullptr; }
	void DestroyDevice() override {}
	void GetCurrentDisplaySize( int *pWidth, int *pHeight, int ) override
	{
		*pWidth = 1920;
		*pHeight = 1080;
	}
	uint64_t GetVideoMemorySize( int ) override { return 0; }
};
} // namespace

TEST_F( DeviceGLObjectsTest, DisplayParamsByDescription )
{
	// Lives on the stack while a global points at it, so the old pointer must be back before the
	// test returns. The checks below use EXPECT, which carries on after a failure; an ASSERT would
	// return early and skip that.
	CDisplayModeMgr mgr;
	CRenderDeviceMgrBase *pPreviousMgr = g_pCurrentRenderDeviceMgr;
	g_pCurrentRenderDeviceMgr = &mgr;
	struct Case
	{
		const char *m_pszName;
		uint32_t m_nWidth, m_nHeight, m_nNumerator, m_nDenominator;
		uint16_t m_nFlags;
		const char *m_pszCommandLine;
		uint32_t m_nOutWidth, m_nOutHeight, m_nRefresh;
		uint8_t m_nInterval, m_nFullscreen;
	};
	// Short names for the two flags, to keep the table rows readable.
	const uint16_t FS = RENDER_SWAP_CHAIN_FULLSCREEN, VS = RENDER_SWAP_CHAIN_VSYNC;
	// The refresh rate is numerator over denominator and is kept for fullscreen alone: 120 / 2
	// gives 60, while 75 / 1 in a window gives 0. A denominator of 0 gives 0 and must not be
	// divided by. With a width of 0 the given height of 600 is dropped too, and both sides come
	// from the display: 1920 x 1080.
	const Case cases[] = {
		{ "windowed with vsync", 640, 480, 75, 1, VS, "", 640, 480, 0, 1, 0 },
		{ "-forcenovsync", 640, 480, 0, 0, VS, "test -forcenovsync", 640, 480, 0, 0, 0 },
		{ "windowed without vsync", 320, 200, 0, 0, 0, "", 320, 200, 0, 0, 0 },
		{ "fullscreen at its own size", 800, 600, 120, 2, FS, "", 800, 600, 60, 0, 1 },
		{ "fullscreen without a width", 0, 600, 60, 1, FS | VS, "", 1920, 1080, 60, 1, 1 },
		{ "fullscreen without a rate", 1280, 720, 60, 0, FS, "", 1280, 720, 0, 0, 1 },
	};
	// An address to compare and not a real window; BuildDisplayParams has to pass it through
	// without using it.
	SDL_Window *pWindow = reinterpret_cast<SDL_Window *>( uintptr_t( 0x5000 ) );
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		// Set anew for each row, the empty ones included, so "-forcenovsync" does not carry over
		// into the rows after it.
		PlinTest_SetCommandLine( c.m_pszCommandLine );
		RenderSwapChainDesc_t desc{};
		desc.m_nWidth = c.m_nWidth;
		desc.m_nHeight = c.m_nHeight;
		desc.m_nRenderFormat = uint32_t( ImageFormat::RGBA8888 );
		desc.m_nRefreshRateNumerator = c.m_nNumerator;
		desc.m_nRefreshRateDenominator = c.m_nDenominator;
		desc.m_nPresentParameter = 4;
		desc.m_nFlags = c.m_nFlags;
		GLMDisplayParams_t params;
		// Fills the structure with bytes other than 0, so a zero found afterwards was written by
		// BuildDisplayParams and was not there by chance.
		memset( &params, 0xCD, sizeof( params ) );
		m_pDevice->BuildDisplayParams( pWindow, 0, desc, params );
		EXPECT_EQ( params.m_pWindow, pWindow );
		EXPECT_EQ( params.m_nWidth, c.m_nOutWidth );
		EXPECT_EQ( params.m_nHeight, c.m_nOutHeight );
		EXPECT_EQ( params.m_nWord44, c.m_nRefresh );
		// 1 needs the vsync flag and a command line without "-forcenovsync"; fullscreen makes no
		// difference to it.
		EXPECT_EQ( params.m_nSwapInterval, c.m_nInterval );
		EXPECT_EQ( params.m_nModeFlag, c.m_nFullscreen );
		// The 4 comes from the present parameter set in the description above.
		EXPECT_EQ( params.m_nMultisampleType, 4u );
		EXPECT_EQ( params.m_nByte36, 1 );
		EXPECT_EQ( params.m_nByte48, 1 );
		EXPECT_EQ( params.m_nRendererIndex, 0u );   // every byte not written is 0
	}
	// No colour-format tables were built here: no depth format, so no stencil bits.
	EXPECT_EQ( m_pDevice->GetDepthStencilBits(), 0u );
	EXPECT_FALSE( m_pDevice->GetGLStateFlags() & RENDER_DEVICE_GL_DEPTH_HAS_STENCIL );
	// The handle is made up; being other than null is enough to get the format that goes with 0
	// stencil bits. A null handle gives -1.
	EXPECT_EQ( m_pDevice->GetSwapChainDepthFormat( reinterpret_cast<SwapChainHandle_t>( uintptr_t( 0x10 ) ) ), int( ImageFormat::D24X8 ) );
	EXPECT_EQ( m_pDevice->GetSwapChainDepthFormat( nullptr ), -1 );
	g_pCurrentRenderDeviceMgr = pPreviousMgr;
}
