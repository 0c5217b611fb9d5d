// Frame sync over two device queries, the query base, and the occlusion-query pool.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plin1/convar.h"
#include "rendercore/framesync.h"
#include "test_rendercontext_fixture.h"
#include "tests/common/virtualslot.h"

using namespace rctest;

extern ConVar r_frame_sync_enable;

namespace
{
// Notes every issue and wait as "issue q<n>" / "wait q<n> <limit>".
class CTestFrameSync final : public CFrameSyncBase
{
public:
	void IssueFrameQuery( CRenderThreadBase *, CRenderQueryBase *pQuery ) override { m_Log.push_back( "issue " + Name( pQuery ) ); }
	void WaitFrameQuery( CRenderThreadBase *, CRenderQueryBase *pQuery, float flLimit ) override
	{
		char limit[16];
		snprintf( limit, sizeof( limit ), "%.2f", double( flLimit ) );
		m_Log.push_back( "wait " + Name( pQuery ) + " " + limit );
	}
	std::string Name( CRenderQueryBase *pQuery ) const { return pQuery == m_pQueries[0] ? "q0" : pQuery == m_pQueries[1] ? "q1" : "?"; }
	std::vector<std::string> Take()
	{
		std::vector<std::string> log;
		log.swap( m_Log );
		return log;
	}
	std::vector<std::string> m_Log;
};

typedef std::vector<std::string> Log_t;
} // namespace

TEST( FrameSyncLayout, SlotsAndQueryBase )
{
	EXPECT_EQ( VirtualSlotOf( &CFrameSyncBase::IssueFrameQuery ), 0 );
	EXPECT_EQ( VirtualSlotOf( &CFrameSyncBase::WaitFrameQuery ), 1 );
	EXPECT_EQ( VirtualSlotOf( &CRenderQueryBase::Release ), 2 );
	CRenderQueryBase query( RENDER_QUERY_OCCLUSION );
	EXPECT_EQ( query.m_nResourceType, 5 );
	EXPECT_EQ( query.m_nQueryType, 1u );
	EXPECT_EQ( query.m_nBegun.load(), 0u );
	EXPECT_EQ( query.m_nResult.load(), 0u );
}

TEST( FrameSync, EndFrameAlternatesTheTwoQueries )
{
	CTestRenderDevice device( RENDER_QUEUE_INLINE );
	CTestFrameSync sync;
	sync.EndFrame( nullptr );   // no queries yet: nothing
	EXPECT_TRUE( sync.Take().empty() );
	sync.CreateQueries( &device );
	ASSERT_NE( sync.GetQuery( 0 ), nullptr );
	EXPECT_EQ( device.m_nCreated[RENDER_QUERY_EVENT], 2 );

	struct Frame
	{
		Log_t expected;
	} frames[] = {
		{ { "issue q1" } },                    // waits for nothing
		{ { "wait q1 0.25", "issue q0" } },
		{ { "wait q0 0.25", "issue q1" } },
	};
	for ( size_t i = 0; i < ARRAYSIZE( frames ); ++i )
	{
		sync.EndFrame( nullptr );
		EXPECT_EQ( sync.Take(), frames[i].expected ) << "frame " << i;
	}

	// With frame sync off: one more wait for the query issued before, then nothing.
	r_frame_sync_enable.SetValue( 0 );
	sync.EndFrame( nullptr );
	EXPECT_EQ( sync.Take(), Log_t{ "wait q1 0.25" } );
	sync.EndFrame( nullptr );
	sync.EndFrame( nullptr );
	EXPECT_TRUE( sync.Take().empty() );
	r_frame_sync_enable.SetValue( 1 );

	sync.EndFrame( nullptr );
	Log_t issued = sync.Take();
	ASSERT_EQ( issued.size(), 1u );
	sync.ReleaseQueries( nullptr );
	// The issued query is waited for up to 2 s, then both are destroyed.
	Log_t released = sync.Take();
	ASSERT_EQ( released.size(), 1u );
	EXPECT_EQ( released[0].substr( 0, 4 ), "wait" );
	EXPECT_EQ( released[0].substr( released[0].size() - 4 ), "2.00" );
	EXPECT_EQ( device.m_Destroyed.size(), 2u );
	EXPECT_EQ( sync.GetQuery( 0 ), nullptr );
	EXPECT_EQ( sync.GetQuery( 1 ), nullptr );
	EXPECT_FALSE( sync.IsIssued( 0 ) || sync.IsIssued( 1 ) );
}

TEST( OcclusionQueryPool, FreedRecordsAreReusedFirst )
{
	COcclusionQueryPool pool;
	OcclusionQueryObject_t *pA = pool.AllocateOcclusionQueryObject();
	OcclusionQueryObject_t *pB = pool.AllocateOcclusionQueryObject();
	EXPECT_EQ( pool.Count(), 2 );
	EXPECT_EQ( pA->m_Element.m_nLastResult, -1 );
	EXPECT_EQ( pA->m_Element.m_nIssueFrame, 0xFFFFFFFFu );
	EXPECT_EQ( pA->m_Element.m_nNextIndex, 0u );
	EXPECT_FALSE( COcclusionQueryPool::IsFreed( pA ) );

	pA->m_Element.m_nNextIndex = 3;
	pA->m_Element.m_bIssued[2] = 1;
	pool.FreeOcclusionQueryObject( pA );
	EXPECT_EQ( pool.Count(), 1 );
	EXPECT_TRUE( COcclusionQueryPool::IsFreed( pA ) );
	EXPECT_FALSE( COcclusionQueryPool::IsFreed( pB ) );

	OcclusionQueryObject_t *pC = pool.AllocateOcclusionQueryObject();
	EXPECT_EQ( pC, pA );   // the freed record before a new one
	EXPECT_FALSE( COcclusionQueryPool::IsFreed( pC ) );
	EXPECT_EQ( pC->m_Element.m_nNextIndex, 0u );
	EXPECT_EQ( pC->m_Element.m_bIssued[2], 0 );

	// Growth past a block keeps earlier records where they are.
	std::set<OcclusionQueryObject_t *> objects{ pB, pC };
	for ( int i = 0; i < 100; ++i )
		objects.insert( pool.AllocateOcclusionQueryObject() );
	EXPECT_EQ( objects.size(), 102u );
	EXPECT_EQ( pool.Count(), 102 );
	for ( OcclusionQueryObject_t *p : objects )
		pool.FreeOcclusionQueryObject( p );
	EXPECT_EQ( pool.Count(), 0 );
}

// Presenting threads advance the frame counter while recording threads read it and
// other threads allocate and free records.
TEST( OcclusionQueryPool, FrameCounterAndAllocationAcrossThreads )
{
	COcclusionQueryPool pool;
	constexpr int kThreads = 4;
	constexpr int kSteps = 2000;
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
	{
		threads.emplace_back( [&] {
			for ( int i = 0; i < kSteps; ++i )
				pool.AdvanceOcclusionFrame();
		} );
		threads.emplace_back( [&] {
			uint32_t nLast = 0;
			for ( int i = 0; i < kSteps; ++i )
			{
				OcclusionQueryObject_t *p = pool.AllocateOcclusionQueryObject();
				uint32_t nFrame = pool.GetFrame();
				EXPECT_GE( nFrame, nLast );
				nLast = nFrame;
				pool.FreeOcclusionQueryObject( p );
			}
		} );
	}
	for ( std::thread &thread : threads )
		thread.join();
	EXPECT_EQ( pool.GetFrame(), uint32_t( kThreads * kSteps ) );
	EXPECT_EQ( pool.Count(), 0 );
}
