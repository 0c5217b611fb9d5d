// Queries on llvmpipe: an occlusion query whose begin and end travel in one list or in
// two (with the begin run before the end is recorded), an event query through the
// frame sync, and a wait that gives up while GL has no answer.
#include "tests/gl/devicegl_gl/devicegl_gl_fixture.h"

#include "gl/mobl/glmquery.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderquerygl.h"
#include "platform/testing/plin0_time_testing.h"

namespace
{
const std::vector<std::pair<uint32_t, RenderCommandHandler_t>> &QueryHandlers()
{
	static const std::vector<std::pair<uint32_t, RenderCommandHandler_t>> s_Handlers = {
		{ RENDER_CMD_BEGIN_QUERY, &OnBeginQuery },
		{ RENDER_CMD_END_QUERY, &OnEndQuery },
		{ RENDER_CMD_BLOCK_FOR_QUERY, &OnBlockForQuery },
	};
	return s_Handlers;
}

// What the render thread would run between a begin and an end: one counted draw.
void CountDraw()
{
	++g_nGLMGlobalDrawCounter;
}

GLenum NeverSignalled( GLsync, GLbitfield, GLuint64 )
{
	return GL_TIMEOUT_EXPIRED;
}
} // namespace

class QueriesGL : public DeviceGLTest
{
protected:
	void TearDown() override
	{
		PendingQueriesGL().Clear();
		PlinTest_ReleaseFloatTime();
		DeviceGLTest::TearDown();
	}
	// Expects none of the misuse messages in what was logged.
	static void ExpectNoMisuse( const std::string &log )
	{
		EXPECT_EQ( log.find( "in-progress" ), std::string::npos ) << log;
		EXPECT_EQ( log.find( "Threadsafety" ), std::string::npos ) << log;
		EXPECT_EQ( log.find( "Error getting" ), std::string::npos ) << log;
	}
};

TEST_F( QueriesGL, BeginAndEndInOneList )
{
	CRenderQueryGL query( RENDER_QUERY_OCCLUSION, &Ctx() );
	query.CreateGLObject();
	ASSERT_NE( query.m_pGLQuery, nullptr );
	query.m_nResult.store( 12345 );
	PlinTest_CaptureLog( true );
	rctest::CNullRenderContext context( nullptr );
	RecordBegin( &query, &context );
	EXPECT_EQ( query.GetState(), 1u );
	RecordEnd( &query, &context );
	EXPECT_EQ( query.GetState(), 2u );
	uint64_t nResult = 7;
	EXPECT_EQ( query.GetData( &nResult ), 2u );
	EXPECT_EQ( nResult, 0u );

	CountDraw();   // the begin handler runs below, the draw counter moves after it
	RunRecorded( context, { QueryHandlers()[0] } );
	EXPECT_EQ( query.GetState(), 3u );
	CountDraw();
	// (Begin and end came in one list; the end record is still in it, run it now.)
	RenderCmdQuery_t end = { ( 16u << 16 ) | RENDER_CMD_END_QUERY, 0, &query };
	OnEndQuery( nullptr, reinterpret_cast<const uint8_t *>( &end ), 0 );
	EXPECT_EQ( query.GetState(), 4u );
	EXPECT_TRUE( PendingQueriesGL().Contains( &query ) );
	PendingQueriesGL().Poll( true );
	EXPECT_EQ( query.GetState(), 0u );
	EXPECT_EQ( query.GetData( &nResult ), 0u );
	EXPECT_EQ( nResult, 0u );   // nothing was drawn: no samples passed, and the old result is gone
	EXPECT_FALSE( PendingQueriesGL().Contains( &query ) );
	ExpectNoMisuse( PlinTest_TakeLogText() );
}

TEST_F( QueriesGL, BeginRunBeforeTheEndIsRecorded )
{
	CRenderQueryGL query( RENDER_QUERY_OCCLUSION, &Ctx() );
	query.CreateGLObject();
	PlinTest_CaptureLog( true );
	// First list: the begin alone, run at once on the render thread.
	rctest::CNullRenderContext first( nullptr );
	RecordBegin( &query, &first );
	RunRecorded( first, QueryHandlers() );
	EXPECT_EQ( query.GetState(), 3u );
	EXPECT_TRUE( query.m_pGLQuery->IsStarted() );
	CountDraw();
	// Second list: the end, recorded only now; it still records and the query ends.
	rctest::CNullRenderContext second( nullptr );
	RecordEnd( &query, &second );
	EXPECT_EQ( query.GetState(), 2u );
	RunRecorded( second, QueryHandlers() );
	EXPECT_EQ( query.GetState(), 4u );
	EXPECT_TRUE( query.m_pGLQuery->IsStopped() );
	PendingQueriesGL().Poll( true );
	EXPECT_EQ( query.GetState(), 0u );
	ExpectNoMisuse( PlinTest_TakeLogText() );
}

TEST_F( QueriesGL, MisuseIsLoggedAndTolerated )
{
	CRenderQueryGL query( RENDER_QUERY_OCCLUSION, &Ctx() );
	query.CreateGLObject();
	PlinTest_CaptureLog( true );
	rctest::CNullRenderContext context( nullptr );
	RecordBegin( &query, &context );
	RecordBegin( &query, &context );   // recorded nothing
	EXPECT_NE( PlinTest_TakeLogText().find( "CRenderQueryGL::BeginQuery - Issued on an in-progress query!" ), std::string::npos );
	RecordEnd( &query, &context );
	RecordEnd( &query, &context );     // recorded nothing
	EXPECT_NE( PlinTest_TakeLogText().find( "CRenderQueryGL::EndQuery - Issued on an in-progress query!" ), std::string::npos );
	int nBegins = 0, nEnds = 0;
	CCommandStream *pList = context.Cursor().CloseCommandList( nullptr, 0 );
	WalkCommandList( pList, true, [&]( const uint8_t *, uint32_t op ) {
		nBegins += op == RENDER_CMD_BEGIN_QUERY;
		nEnds += op == RENDER_CMD_END_QUERY;
	} );
	ReleaseCommandBufferToPool( pList );
	EXPECT_EQ( nBegins, 1 );
	EXPECT_EQ( nEnds, 1 );

	CRenderQueryGL event( RENDER_QUERY_EVENT, &Ctx() );
	RecordBegin( &event, &context );
	EXPECT_NE( PlinTest_TakeLogText().find( "Issued a Begin on a non-occlusion query!" ), std::string::npos );
	EXPECT_EQ( event.GetState(), 0u );
	CCommandStream *pRest = context.Cursor().CloseCommandList( nullptr, 0 );
	if ( pRest )
	{
		FreeCommandListChunks( pRest );
		ReleaseCommandBufferToPool( pRest );
	}
}

TEST_F( QueriesGL, FrameQueryEndsWithoutAList )
{
	CRenderQueryGL query( RENDER_QUERY_EVENT, &Ctx() );
	query.CreateGLObject();
	CFrameSyncGL sync;
	PlinTest_CaptureLog( true );
	sync.IssueFrameQuery( nullptr, &query );
	EXPECT_EQ( query.GetState(), 4u );
	sync.WaitFrameQuery( nullptr, &query, 5.0f );
	EXPECT_EQ( query.GetState(), 0u );
	// Null queries do nothing.
	sync.IssueFrameQuery( nullptr, nullptr );
	sync.WaitFrameQuery( nullptr, nullptr, 1.0f );
	ExpectNoMisuse( PlinTest_TakeLogText() );
}

TEST_F( QueriesGL, ABailOutLeavesTheQueryPendingUntilGLAnswers )
{
	CRenderQueryGL query( RENDER_QUERY_EVENT, &Ctx() );
	query.CreateGLObject();
	query.m_nResult.store( 555 );
	auto *pReal = m_pGL->glClientWaitSync;
	m_pGL->glClientWaitSync = &NeverSignalled;
	CFrameSyncGL sync;
	sync.IssueFrameQuery( nullptr, &query );
	ASSERT_EQ( query.GetState(), 4u );

	// The clock runs a thousand times fast: the half second passes at once.
	PlinTest_DriveFloatTime( 50.0, 1000.0 );
	PlinTest_CaptureLog( true );
	RenderCmdBlockForQuery_t block = { ( 16u << 16 ) | RENDER_CMD_BLOCK_FOR_QUERY, 0.5f, &query };
	OnBlockForQuery( nullptr, reinterpret_cast<const uint8_t *>( &block ), 0 );
	EXPECT_NE( PlinTest_TakeLogText().find( "Bailing out of OnBlockForQuery after 0.500 seconds" ), std::string::npos );
	uint64_t nResult = 9;
	EXPECT_EQ( query.GetData( &nResult ), 4u );   // not the stale 555
	EXPECT_EQ( nResult, 0u );
	EXPECT_TRUE( PendingQueriesGL().Contains( &query ) );

	m_pGL->glClientWaitSync = pReal;
	PendingQueriesGL().Poll( false );
	EXPECT_EQ( query.GetData( &nResult ), 0u );
	EXPECT_FALSE( PendingQueriesGL().Contains( &query ) );

	// A null query returns at once.
	RenderCmdBlockForQuery_t none = { ( 16u << 16 ) | RENDER_CMD_BLOCK_FOR_QUERY, 0.5f, nullptr };
	OnBlockForQuery( nullptr, reinterpret_cast<const uint8_t *>( &none ), 0 );
}

TEST_F( QueriesGL, DestroyRemovesAPendingQuery )
{
	auto *pQuery = new CRenderQueryGL( RENDER_QUERY_EVENT, &Ctx() );
	pQuery->CreateGLObject();
	CFrameSyncGL sync;
	sync.IssueFrameQuery( nullptr, pQuery );
	ASSERT_TRUE( PendingQueriesGL().Contains( pQuery ) );
	RenderCmdQuery_t destroy = { ( 16u << 16 ) | RENDER_CMD_DESTROY_QUERY, 0, pQuery };
	OnDestroyQuery( nullptr, reinterpret_cast<const uint8_t *>( &destroy ), 0 );
	EXPECT_EQ( PendingQueriesGL().Count(), 0 );
}
