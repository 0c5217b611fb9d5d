// The present handler: frame fences harvested through a fake glGetSynciv, the bound on
// pending fences, skipped swaps, the completion event, deferred releases at the frame
// after, and the completed GPU frames handed to the dynamic buffers.
#include "tests/gl/renderthread/renderthread_fixture.h"

#include <set>
#include <string>

#include "gl/dynamicbuffermgrgl.h"
#include "platform/testing/plin0_testing.h"
#include "rendercore/devicefence.h"

namespace
{
// The fake driver's view of the fences: those made, those it calls signalled.
std::vector<GLsync> g_Fences;
std::set<GLsync> g_Signalled;
int g_nDeleted = 0;
bool g_bWaitTimesOut = false;
PFNGLFENCESYNCPROC g_pRealFenceSync;
PFNGLDELETESYNCPROC g_pRealDeleteSync;

GLsync GLAPIENTRY FakeFenceSync( GLenum c, GLbitfield f )
{
	GLsync s = g_pRealFenceSync( c, f );
	g_Fences.push_back( s );
	return s;
}
void GLAPIENTRY FakeGetSynciv( GLsync s, GLenum pname, GLsizei, GLsizei *pLength, GLint *pValues )
{
	if ( pLength )
		*pLength = 1;
	if ( pname == GL_SYNC_STATUS )
		*pValues = g_Signalled.count( s ) ? GL_SIGNALED : GL_UNSIGNALED;
}
void GLAPIENTRY FakeDeleteSync( GLsync s )
{
	++g_nDeleted;
	g_Signalled.erase( s );
	g_pRealDeleteSync( s );
}
GLenum GLAPIENTRY FakeClientWaitSync( GLsync s, GLbitfield, GLuint64 )
{
	return g_bWaitTimesOut && !g_Signalled.count( s ) ? GLenum( GL_TIMEOUT_EXPIRED ) : GLenum( GL_ALREADY_SIGNALED );
}

struct CountedObject final : IRefCounted
{
	int AddRef() override { return ++m_nRefs; }
	int Release() override { return --m_nRefs; }
	int m_nRefs = 1;
};
} // namespace

class RenderThreadPresentTest : public RenderThreadTest
{
protected:
	void SetUp() override
	{
		RenderThreadTest::SetUp();
		if ( HasFatalFailure() )
			return;
		g_Fences.clear();
		g_Signalled.clear();
		g_nDeleted = 0;
		g_bWaitTimesOut = false;
		g_pRealFenceSync = m_pGL->glFenceSync;
		g_pRealDeleteSync = m_pGL->glDeleteSync;
		m_pGL->glFenceSync = &FakeFenceSync;
		m_pGL->glGetSynciv = &FakeGetSynciv;
		m_pGL->glDeleteSync = &FakeDeleteSync;
		m_pGL->glClientWaitSync = &FakeClientWaitSync;
	}
	void TearDown() override
	{
		for ( GLsync s : g_Fences )
		{
			if ( g_pRealDeleteSync && DriverFn<decltype( &::glIsSync )>( "glIsSync" )( s ) )
				g_pRealDeleteSync( s );
		}
		g_Fences.clear();
		RenderThreadTest::TearDown();
	}
	RenderCmdPresent_t Present( bool bSkipSwap, CDeviceEvent *pEvent = nullptr )
	{
		auto r = Record<RenderCmdPresent_t>( RENDER_CMD_PRESENT );
		r.m_bSkipSwap = bSkipSwap;
		r.m_pEvent = pEvent;
		return r;
	}
};

// Three presents on a GPU that has finished the first two by the third: its harvest
// deletes two fences and the completed GPU frames rise by 2.
TEST_F( RenderThreadPresentTest, HarvestCountsSignalledFences )
{
	g_pDynamicBufferMgrGL = new CDynamicBufferMgrGL( &Ctx() );
	const uint32_t nBefore = Thread()->GetCompletedGPUFrames();
	RunOne( Present( true ) );
	RunOne( Present( true ) );
	EXPECT_EQ( Thread()->PendingFrameFenceCount(), 2 );
	EXPECT_EQ( Thread()->GetCompletedGPUFrames(), nBefore );
	g_Signalled.insert( g_Fences[0] );
	g_Signalled.insert( g_Fences[1] );
	RunOne( Present( true ) );
	EXPECT_EQ( g_nDeleted, 2 );
	EXPECT_EQ( Thread()->GetCompletedGPUFrames(), nBefore + 2 );
	EXPECT_EQ( Thread()->PendingFrameFenceCount(), 1 );
	// A later fence that signals first is counted as well (the driver answers per fence).
	RunOne( Present( true ) );
	g_Signalled.insert( g_Fences[3] );
	RunOne( Present( true ) );
	EXPECT_EQ( Thread()->GetCompletedGPUFrames(), nBefore + 3 );
	EXPECT_EQ( Thread()->PendingFrameFenceCount(), 2 );
	delete g_pDynamicBufferMgrGL;
	g_pDynamicBufferMgrGL = nullptr;
}

// A GPU that finishes nothing: the pending fences stop at their depth; each present past
// it waits on the oldest (bounded), deletes it and counts it, with a message.
TEST_F( RenderThreadPresentTest, PendingFencesAreBounded )
{
	g_bWaitTimesOut = true;
	PlinTest_CaptureLog( true );
	for ( int i = 0; i < RENDER_FRAME_FENCE_DEPTH + 3; ++i )
	{
		RunOne( Present( true ) );
		EXPECT_LE( Thread()->PendingFrameFenceCount(), RENDER_FRAME_FENCE_DEPTH );
	}
	EXPECT_EQ( Thread()->PendingFrameFenceCount(), RENDER_FRAME_FENCE_DEPTH );
	EXPECT_EQ( g_nDeleted, 3 );
	EXPECT_EQ( Thread()->GetCompletedGPUFrames(), 3u );
	const std::string log = PlinTest_TakeLogText();
	EXPECT_NE( log.find( "has not finished a frame" ), std::string::npos ) << log;
	// A GPU that answers the wait: no message.
	g_bWaitTimesOut = false;
	RunOne( Present( true ) );
	EXPECT_EQ( PlinTest_TakeLogText(), "" );
	EXPECT_EQ( Thread()->GetCompletedGPUFrames(), 4u );
}

// A skipped swap still fences, signals and releases the completion event, releases what
// waited for the frame and counts the frame; a real swap presents the internal target.
TEST_F( RenderThreadPresentTest, SkipSwapStillEndsTheFrame )
{
	CountedObject object;
	auto defer = Record<RenderCmdDeferRelease_t>( RENDER_CMD_DEFER_RELEASE );
	defer.m_pRefCounted = static_cast<IRefCounted *>( &object );
	CDeviceEvent *pEvent = CDeviceEvent::Create();
	pEvent->AddRef();
	const uint32_t nFrames = Thread()->GetCompletedFrameCount();
	CountAllCalls();
	Run( Records().Add( defer ).Add( Present( true, pEvent ) ) );
	EXPECT_TRUE( pEvent->Wait( 0 ) );
	EXPECT_EQ( pEvent->GetRefCount(), 1u );
	EXPECT_EQ( Thread()->GetCompletedFrameCount(), nFrames + 1 );
	EXPECT_EQ( Thread()->PendingFrameFenceCount(), 1 );
	EXPECT_EQ( Calls( "glBlitFramebuffer" ), 0 );
	// Recorded in the frame just completed: it goes at the next present.
	EXPECT_EQ( object.m_nRefs, 1 );
	RunOne( Present( true ) );
	EXPECT_EQ( object.m_nRefs, 0 );

	CountAllCalls();
	RunOne( Present( false, pEvent ) );
	EXPECT_GT( Calls( "glBlitFramebuffer" ), 0 ) << m_AllCalls.Describe();
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );
}
