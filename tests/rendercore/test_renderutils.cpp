// The render utilities through the module's registry and the host's factory:
// occlusion-query objects over the pooled ring of four device queries, made and read
// through a fake render device connected as "RenderDevice003".
#include <gtest/gtest.h>

#include <string>

#include "host/cvar.h"
#include "host/kanvahost.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/interface.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/renderutils.h"
#include "test_rendercontext_fixture.h"
#include "tests/common/fresh_process.h"
#include "tests/common/virtualslot.h"

using namespace rctest;

namespace
{
// Matches are counted without overlap, as each search resumes just past the last hit. The text
// looked for must not be empty, or the search position would never move on.
int CountOf( const std::string &text, const std::string &what )
{
	int n = 0;
	for ( size_t at = text.find( what ); at != std::string::npos; at = text.find( what, at + what.size() ) )
		++n;
	return n;
}

// Puts the utilities through their whole life around each test: registry lookup, Connect, Init,
// the test body, Shutdown, Disconnect. GoogleTest builds a new fixture object for each test, so
// the fake device's counts and the context's begin and end lists start afresh, while
// g_OcclusionQueryPool is global and carries over. That is why tests compare the pool's count with
// a value taken beforehand.
class RenderUtils : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The fake has to be registered before Connect runs, because Connect is handed only the
		// host's factory and must find the device through it by version name.
		KanvaHost::RegisterInterface( RENDER_DEVICE_INTERFACE_VERSION, static_cast<IRenderDevice *>( &m_Device ) );
		m_Console.Install();
		int rc = -1;
		m_pUtils = static_cast<IRenderUtils *>( CreateInterface( RENDER_UTILS_INTERFACE_VERSION, &rc ) );
		ASSERT_NE( m_pUtils, nullptr );
		ASSERT_EQ( rc, IFACE_OK );
		ASSERT_TRUE( m_pUtils->Connect( KanvaHost::CreateInterface ) );
		ASSERT_EQ( g_pRenderDevice, static_cast<IRenderDevice *>( &m_Device ) );
		ASSERT_EQ( m_pUtils->Init(), INIT_OK );
	}
	// Undoes SetUp in reverse. Disconnect has to leave g_pRenderDevice null, which
	// RenderUtilsWithoutDevice relies on, and the registry entry is cleared because m_Device dies
	// with the fixture.
	void TearDown() override
	{
		m_pUtils->Shutdown();
		m_pUtils->Disconnect();
		EXPECT_EQ( g_pRenderDevice, nullptr );
		m_Console.Uninstall();
		KanvaHost::RegisterInterface( RENDER_DEVICE_INTERFACE_VERSION, nullptr );
	}

	// Looks straight into the object's ring, so i must be 0 to 3.
	CRenderQueryBase *Query( OcclusionQueryObject_t *pObject, int i ) { return pObject->m_Element.m_pQueries[i]; }
	// One begin/end round; answers what the begin answered.
	bool Round( OcclusionQueryObject_t *pObject )
	{
		// The end is called even when the begin was refused, so callers that expect a refusal use
		// BeginOcclusionQuery directly.
		bool b = m_pUtils->BeginOcclusionQuery( pObject, &m_Context );
		m_pUtils->EndOcclusionQuery( pObject, &m_Context );
		return b;
	}

	CTestRenderDevice m_Device{ RENDER_QUEUE_INLINE };
	CHostCvar m_Console;
	CTestContext m_Context;
	IRenderUtils *m_pUtils = nullptr;
};
} // namespace

TEST( RenderUtilsLayout, SlotsAndAppSystemAnswers )
{
	// Callers reach these methods by virtual table position, so the order of declaration is part
	// of the interface. Slots 0 to 10 belong to the shared app-system part and the query methods
	// follow from 11; a virtual method put in between would shift the ones after it.
	struct Case
	{
		int nSlot;
		int nExpected;
	} cases[] = {
		{ VirtualSlotOf( &IRenderUtils::Connect ), 0 },
		{ VirtualSlotOf( &IRenderUtils::GetAppSystemTraitB ), 10 },
		{ VirtualSlotOf( &IRenderUtils::CreateOcclusionQueryObject ), 11 },
		{ VirtualSlotOf( &IRenderUtils::DestroyOcclusionQueryObject ), 12 },
		{ VirtualSlotOf( &IRenderUtils::GetOcclusionQueryResult ), 13 },
		{ VirtualSlotOf( &IRenderUtils::ResetOcclusionQueryObject ), 14 },
		{ VirtualSlotOf( &IRenderUtils::BeginOcclusionQuery ), 15 },
		{ VirtualSlotOf( &IRenderUtils::EndOcclusionQuery ), 16 },
	};
	for ( size_t i = 0; i < ARRAYSIZE( cases ); ++i )
		EXPECT_EQ( cases[i].nSlot, cases[i].nExpected ) << "case " << i;
	// A null return-code pointer is accepted here, and the registry answers with the address of
	// the one global object instead of making a new one.
	IRenderUtils *pUtils = static_cast<IRenderUtils *>( CreateInterface( RENDER_UTILS_INTERFACE_VERSION, nullptr ) );
	ASSERT_EQ( pUtils, static_cast<IRenderUtils *>( &g_RenderUtils ) );
	EXPECT_EQ( pUtils->GetPlinLevel(), 2 );
	EXPECT_EQ( pUtils->QueryInterface( RENDER_UTILS_INTERFACE_VERSION ), nullptr );
	EXPECT_EQ( pUtils->GetDependencies(), nullptr );
}

TEST_F( RenderUtils, ResultIsMinusOneUntilAQueryIsEndedAndRead )
{
	// Taken as a baseline, so the check below sees just the four queries made by this one create
	// call.
	int nCreated = m_Device.m_nCreated[RENDER_QUERY_OCCLUSION];
	OcclusionQueryObject_t *pObject = m_pUtils->CreateOcclusionQueryObject();
	ASSERT_NE( pObject, nullptr );
	EXPECT_EQ( m_Device.m_nCreated[RENDER_QUERY_OCCLUSION], nCreated + 4 );
	for ( int i = 0; i < 4; ++i )
		ASSERT_NE( Query( pObject, i ), nullptr );
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( pObject ), -1 );

	// Ready data of a query never ended is not read.
	CTestRenderDevice::SetReady( Query( pObject, 0 ), 99 );
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( pObject ), -1 );

	// Query 0 still holds the 99 set above, and a round does not clear ready data in the fake.
	// Without this step the read after the round would answer 99 instead of -1.
	CTestRenderDevice::SetPending( Query( pObject, 0 ) );
	ASSERT_TRUE( Round( pObject ) );
	EXPECT_EQ( m_Context.m_Begun, std::vector<CRenderQueryBase *>{ Query( pObject, 0 ) } );
	EXPECT_EQ( m_Context.m_Ended, std::vector<CRenderQueryBase *>{ Query( pObject, 0 ) } );
	// The first round used query 0 and moved the ring on to 1.
	EXPECT_EQ( pObject->m_Element.m_nNextIndex, 1u );
	EXPECT_EQ( pObject->m_Element.m_nIssueFrame, g_OcclusionQueryPool.GetFrame() );
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( pObject ), -1 );   // still pending

	CTestRenderDevice::SetReady( Query( pObject, 0 ), 42 );
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( pObject ), 42 );
	// Taking a result clears the query's issued flag. That flag is what keeps the 7 set below from
	// replacing the stored 42.
	EXPECT_EQ( pObject->m_Element.m_bIssued[0], 0 );
	// Read once: a later answer of the same query is not taken again.
	CTestRenderDevice::SetReady( Query( pObject, 0 ), 7 );
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( pObject ), 42 );

	// Reset brings back the -1 of a new object, even though query 0 still has the 7 ready.
	m_pUtils->ResetOcclusionQueryObject( pObject );
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( pObject ), -1 );
	m_pUtils->DestroyOcclusionQueryObject( pObject );
}

TEST_F( RenderUtils, ResultsAreReadFromTheNextIndexRound )
{
	OcclusionQueryObject_t *pObject = m_pUtils->CreateOcclusionQueryObject();
	for ( int i = 0; i < 3; ++i )
	{
		CTestRenderDevice::SetPending( Query( pObject, i ) );
		ASSERT_TRUE( Round( pObject ) );
	}
	// Queries 0..2 issued, next index 3: the walk reads 0, 1, 2 in that order, so the
	// newest ready one gives the result.
	CTestRenderDevice::SetReady( Query( pObject, 0 ), 10 );
	// Query 1 is left pending. The walk takes 10 from query 0, passes over query 1 and then takes
	// 30 from query 2, so one unfinished query does not hold up those after it.
	CTestRenderDevice::SetReady( Query( pObject, 2 ), 30 );
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( pObject ), 30 );
	// A query passed over while pending keeps its issued flag, so a later read can still collect
	// it.
	EXPECT_EQ( pObject->m_Element.m_bIssued[1], 1 );
	CTestRenderDevice::SetReady( Query( pObject, 1 ), 20 );
	// Only query 1 is still issued, so its 20 replaces the stored 30 although query 2 was issued
	// later. The result is the last one read, not the last one issued.
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( pObject ), 20 );
	m_pUtils->DestroyOcclusionQueryObject( pObject );
}

// Five rounds in one frame on queries that never complete: the fifth begin finds the
// first query pending, answers false and warns; in a later frame it answers false
// without the warning; once the query is ready the begin goes through and reads it.
TEST_F( RenderUtils, FifthBeginOnPendingQueriesAnswersFalse )
{
	// Four rounds fill the ring, so the next begin comes back to query 0, whose result has not
	// been collected.
	OcclusionQueryObject_t *pObject = m_pUtils->CreateOcclusionQueryObject();
	for ( int i = 0; i < 4; ++i )
	{
		CTestRenderDevice::SetPending( Query( pObject, i ) );
		ASSERT_TRUE( Round( pObject ) ) << i;
	}
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( m_pUtils->BeginOcclusionQuery( pObject, &m_Context ) );
	// Only the process's first five such answers warn (AtMostFiveBlockingWarningsPerProcess
	// counts them in a fresh process); a repeated run may have used them up.
	EXPECT_LE( CountOf( PlinTest_TakeLogText(), "blocking issue in occlusion queries!!" ), 1 );
	// A refused begin stops before the context is touched, so the list still holds just the first
	// four begins.
	EXPECT_EQ( m_Context.m_Begun.size(), 4u );

	// Moves the pool to a later frame than the one the queries were issued in, the case where a
	// refusal is expected to be silent.
	g_OcclusionQueryPool.AdvanceOcclusionFrame();
	EXPECT_FALSE( m_pUtils->BeginOcclusionQuery( pObject, &m_Context ) );
	EXPECT_EQ( CountOf( PlinTest_TakeLogText(), "blocking issue" ), 0 );

	// Another non-zero code answers false too, silently.
	static_cast<CFakeQuery *>( Query( pObject, 0 ) )->m_nCode.store( 2 );
	EXPECT_FALSE( m_pUtils->BeginOcclusionQuery( pObject, &m_Context ) );
	EXPECT_EQ( CountOf( PlinTest_TakeLogText(), "blocking issue" ), 0 );
	PlinTest_CaptureLog( false );

	CTestRenderDevice::SetReady( Query( pObject, 0 ), 5 );
	// The begin collects the outstanding result before it reuses the query. The 5 therefore
	// reaches m_nLastResult with no call to GetOcclusionQueryResult, and the query begun is number
	// 0 again.
	EXPECT_TRUE( m_pUtils->BeginOcclusionQuery( pObject, &m_Context ) );
	EXPECT_EQ( pObject->m_Element.m_nLastResult, 5 );
	EXPECT_EQ( m_Context.m_Begun.back(), Query( pObject, 0 ) );
	m_pUtils->DestroyOcclusionQueryObject( pObject );
}

TEST_F( RenderUtils, AtMostFiveBlockingWarningsPerProcess )
{
	// The limit on warnings is counted per process, so tests run earlier in this one could have
	// used some of it up. The child process starts from zero and reports through the line it
	// prints, which has to contain the expected text.
	EXPECT_IN_FRESH_PROCESS( "warnings=5 answers=false", [this] {
		OcclusionQueryObject_t *pObject = m_pUtils->CreateOcclusionQueryObject();
		for ( int i = 0; i < 4; ++i )
		{
			CTestRenderDevice::SetPending( Query( pObject, i ) );
			Round( pObject );
		}
		PlinTest_CaptureLog( true );
		// The begin stands on the left of the || below, so it runs in each pass whatever bAny
		// holds. With the operands swapped, one true answer would skip the remaining begins.
		bool bAny = false;
		// Eight refusals in one frame go past the limit: the first five warn and the last three
		// are silent, yet all eight must answer false.
		for ( int i = 0; i < 8; ++i )
			bAny = m_pUtils->BeginOcclusionQuery( pObject, &m_Context ) || bAny;
		int n = CountOf( PlinTest_TakeLogText(), "blocking issue in occlusion queries!!" );
		PlinTest_CaptureLog( false );
		fprintf( stderr, "warnings=%d answers=%s\n", n, bAny ? "true" : "false" );
	} );
}

TEST_F( RenderUtils, DestroyedAndNullObjectsDoNothing )
{
	OcclusionQueryObject_t *pObject = m_pUtils->CreateOcclusionQueryObject();
	CTestRenderDevice::SetReady( Query( pObject, 0 ), 12 );
	ASSERT_TRUE( Round( pObject ) );
	ASSERT_EQ( m_pUtils->GetOcclusionQueryResult( pObject ), 12 );
	// The query pointers are copied out first, because the destroy gives up the record they are
	// read from.
	CRenderQueryBase *queries[4];
	for ( int i = 0; i < 4; ++i )
		queries[i] = Query( pObject, i );
	size_t nDestroyed = m_Device.m_Destroyed.size();
	int nInUse = g_OcclusionQueryPool.Count();
	m_pUtils->DestroyOcclusionQueryObject( pObject );
	ASSERT_EQ( m_Device.m_Destroyed.size(), nDestroyed + 4 );
	// The queries are destroyed in ring order, 0 to 3.
	for ( int i = 0; i < 4; ++i )
		EXPECT_EQ( m_Device.m_Destroyed[nDestroyed + size_t( i )], queries[i] );
	EXPECT_EQ( g_OcclusionQueryPool.Count(), nInUse - 1 );

	size_t nBegun = m_Context.m_Begun.size(), nEnded = m_Context.m_Ended.size();
	// The pool keeps a destroyed record's memory for reuse, so the old pointer can still be passed
	// in. Each call has to notice that the object is no longer live, and the unchanged counts
	// below show that none of them reached the device or the context.
	EXPECT_FALSE( m_pUtils->BeginOcclusionQuery( pObject, &m_Context ) );
	m_pUtils->EndOcclusionQuery( pObject, &m_Context );
	m_pUtils->ResetOcclusionQueryObject( pObject );
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( pObject ), 12 );   // the stored result
	m_pUtils->DestroyOcclusionQueryObject( pObject );                 // a second destroy
	EXPECT_EQ( m_Device.m_Destroyed.size(), nDestroyed + 4 );
	EXPECT_EQ( m_Context.m_Begun.size(), nBegun );
	EXPECT_EQ( m_Context.m_Ended.size(), nEnded );

	// Null is accepted by all five calls: begin answers false, the result is -1 and the others
	// return without effect.
	EXPECT_FALSE( m_pUtils->BeginOcclusionQuery( nullptr, &m_Context ) );
	m_pUtils->EndOcclusionQuery( nullptr, &m_Context );
	m_pUtils->ResetOcclusionQueryObject( nullptr );
	m_pUtils->DestroyOcclusionQueryObject( nullptr );
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( nullptr ), -1 );

	// The freed record is the next one handed out.
	OcclusionQueryObject_t *pNext = m_pUtils->CreateOcclusionQueryObject();
	EXPECT_EQ( pNext, pObject );
	// The reused record must not show its former owner's 12, so creating an object sets the stored
	// result back to -1.
	EXPECT_EQ( m_pUtils->GetOcclusionQueryResult( pNext ), -1 );
	m_pUtils->DestroyOcclusionQueryObject( pNext );
}

// Uses no fixture, so nothing is connected and the global object is called directly. Creation must
// then answer null and log the reason instead of calling through a null device.
TEST( RenderUtilsWithoutDevice, CreateFailsLogged )
{
	ASSERT_EQ( g_pRenderDevice, nullptr );
	PlinTest_CaptureLog( true );
	EXPECT_EQ( g_RenderUtils.CreateOcclusionQueryObject(), nullptr );
	EXPECT_NE( PlinTest_TakeLogText().find( "no render device" ), std::string::npos );
	PlinTest_CaptureLog( false );
}
