// The GPU timer profiler driven as a tool on the render thread would drive it: scope
// records and frame results byte for byte in both modes, names, the result queue, the
// frame drop at 128 frames, scope misuse and a reader on another thread.
#include "tests/gl/gputimer/gputimer_fixture.h"

#include <atomic>
#include <thread>

#include "gl/mobl/glmquery.h"
#include "plin1/plin1_interfaces.h"
#include "tests/common/nullrenderdevice.h"

using gputimertest::BE;
using gputimertest::Driver;
using gputimertest::FromBE;
using gputimertest::FromBE32;

namespace
{
void Put( std::vector<uint8_t> &bytes, size_t nOffset, const std::vector<uint8_t> &part )
{
	std::copy( part.begin(), part.end(), bytes.begin() + ptrdiff_t( nOffset ) );
}

std::vector<uint8_t> BytesOf( const void *p, size_t n )
{
	const uint8_t *pBytes = static_cast<const uint8_t *>( p );
	return std::vector<uint8_t>( pBytes, pBytes + n );
}

// A scope record as a viewer reads it, from the values a test expects.
std::vector<uint8_t> ScopeBytes( double flCpuBegin, double flCpuDuration, double flGpuBegin, double flGpuDuration, const uint8_t *pData,
	uint8_t nFlags, const std::string &name )
{
	std::vector<uint8_t> bytes( 280, 0 );
	Put( bytes, 0, BE( flCpuBegin ) );
	Put( bytes, 8, BE( flCpuDuration ) );
	Put( bytes, 16, BE( flGpuBegin ) );
	Put( bytes, 24, BE( flGpuDuration ) );
	if ( pData )
		std::copy( pData, pData + 120, bytes.begin() + 32 );
	bytes[152] = nFlags;
	std::copy( name.begin(), name.end(), bytes.begin() + 153 );
	return bytes;
}

// The present scope's GPU time: 1e-7 as f32, widened.
const std::vector<uint8_t> PRESENT_GPU_TIME = { 0x3E, 0x7A, 0xD7, 0xF2, 0xA0, 0x00, 0x00, 0x00 };
} // namespace

// One frame of a scope with caller data and the present scope, on a driven CPU clock and
// with GPU times the driver reports, through the result a viewer receives.
TEST_F( GpuTimerTest, ScopesAndResultByteForByte )
{
	struct Case_t
	{
		EMode eMode;
		int nQueriesPerScope;   // made from the pool by the user scope
		double flScopeGpuBegin;   // 0 in elapsed mode
	};
	const Case_t cases[] = {
		{ MODE_TIMESTAMP, 2, 2.5 },
		{ MODE_ELAPSED, 1, 0.0 },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.eMode == MODE_TIMESTAMP ? "timestamp" : "elapsed" );
		Start( c.eMode );
		RunFrame( 1 );   // frame 0, read and given back below
		ASSERT_TRUE( WaitForResult() );
		GpuTimerFrameResult_t first;
		ASSERT_TRUE( m_Profiler.GetFrameResult( &first ) );
		m_Profiler.ReleaseFrameResult( &first );
		EXPECT_EQ( first.m_pScopes, nullptr );   // cleared

		uint8_t data[120];
		for ( int i = 0; i < 120; ++i )
			data[i] = uint8_t( 0xA0 + i );
		gputimertest::QueryDriver_t &d = Driver();
		d.m_NextTimestamps = { 2'500'000'000ull, 3'000'000'000ull, 4'000'000'000ull, 4'250'000'000ull };
		d.m_nNextElapsed = 500'000'000;
		const uint32_t nFreeBefore = m_Profiler.QueryPool().FreeCount();
		const int nCountersBefore = d.m_nCounter, nBeginsBefore = d.m_nBegin;

		PlinTest_DriveFloatTime( 100.0, 0 );
		const int nScope = m_Profiler.BeginScope( data, "shadow" );
		EXPECT_EQ( nScope, 0 );
		EXPECT_EQ( m_Profiler.QueryPool().FreeCount(), nFreeBefore - uint32_t( c.nQueriesPerScope ) );
		PlinTest_DriveFloatTime( 100.25, 0 );
		m_Profiler.EndScope( nScope );
		m_Profiler.BeginFrame( 0x0102030405060708ull );
		PlinTest_DriveFloatTime( 100.5, 0 );
		m_Profiler.EndFrame();
		if ( c.eMode == MODE_TIMESTAMP )
		{
			EXPECT_EQ( d.m_nCounter - nCountersBefore, 4 );   // two per scope, the present's included
			EXPECT_EQ( d.m_nBegin, 0 );
		}
		else
		{
			EXPECT_EQ( d.m_nBegin - nBeginsBefore, 1 );   // one per scope, none for the present
			EXPECT_EQ( d.m_nCounter, 0 );
		}

		ASSERT_TRUE( WaitForResult() );
		GpuTimerFrameResult_t result;
		ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );
		ASSERT_NE( result.m_pScopes, nullptr );
		std::vector<uint8_t> expected( 200, 0 );
		Put( expected, 0, { 0, 0, 0, 1 } );                          // frame number 1
		Put( expected, 4, { 1, 2, 3, 4, 5, 6, 7, 8 } );              // the tag
		Put( expected, 176, { 0, 0, 0, 2 } );                        // two scopes
		Put( expected, 192, BytesOf( &result.m_pScopes, 8 ) );       // native pointer
		EXPECT_EQ( BytesOf( &result, 200 ), expected );
		ASSERT_EQ( result.m_pScopes->Count(), 2 );

		EXPECT_EQ( BytesOf( &ScopeOf( result, 0 ), 280 ), ScopeBytes( 100.0, 0.25, c.flScopeGpuBegin, 0.5, data, 0x00, "shadow" ) );
		std::vector<uint8_t> present = ScopeBytes( 100.25, 0.25, c.eMode == MODE_TIMESTAMP ? 4.0 : 0.0, 0, nullptr, 0x01, "#Present" );
		Put( present, 24, PRESENT_GPU_TIME );
		EXPECT_EQ( BytesOf( &ScopeOf( result, 1 ), 280 ), present );
		m_Profiler.ReleaseFrameResult( &result );
		EXPECT_EQ( m_Profiler.QueryPool().FreeCount(), uint32_t( CGLGpuTimerProfiler::QUERY_POOL_SIZE ) );

		m_Profiler.Shutdown();
		EXPECT_EQ( m_Profiler.Context(), nullptr );
		EXPECT_TRUE( d.m_Live.empty() ) << "every query made is deleted";
		m_pCtx.reset();
		m_pGL = Reload();
		ASSERT_NE( m_pGL, nullptr );
	}
}

// The driver's own timestamps: the scope recorded before the present starts earlier on
// the GPU, and neither time runs backwards.
TEST_F( GpuTimerTest, TimestampsFromTheDriver )
{
	Start( MODE_TIMESTAMP );
	const int nScope = m_Profiler.BeginScope( nullptr, nullptr );
	m_pGL->glClearColor( 0.25f, 0.5f, 0.75f, 1.0f );
	m_pGL->glClear( GL_COLOR_BUFFER_BIT );
	m_Profiler.EndScope( nScope );
	m_Profiler.BeginFrame( 7 );
	m_Profiler.EndFrame();
	ASSERT_TRUE( WaitForResult() );
	GpuTimerFrameResult_t result;
	ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );
	const GpuTimerScope_t &scope = ScopeOf( result, 0 );
	const GpuTimerScope_t &present = ScopeOf( result, 1 );
	EXPECT_STREQ( scope.m_szName, "?" );
	EXPECT_GT( FromBE( scope.m_nGpuBeginBE ), 0.0 );
	EXPECT_GE( FromBE( scope.m_nGpuDurationBE ), 0.0 );
	EXPECT_LT( FromBE( scope.m_nGpuDurationBE ), 60.0 );
	EXPECT_LE( FromBE( scope.m_nGpuBeginBE ), FromBE( present.m_nGpuBeginBE ) );
	EXPECT_EQ( FromBE( present.m_nGpuDurationBE ), double( 1e-7f ) );
	EXPECT_GE( FromBE( scope.m_nCpuDurationBE ), 0.0 );
	EXPECT_EQ( FromBE32( result.m_nTextureCounterBE ), 0u );   // no GL texture manager here
	m_Profiler.ReleaseFrameResult( &result );
}

TEST_F( GpuTimerTest, NamesAreCutAt126Characters )
{
	Start( MODE_ELAPSED );
	const std::string s126( 126, 'n' );
	struct Case_t
	{
		const char *pszName;
		std::string expected;
	};
	const std::string s127 = s126 + "x", s300( 300, 'm' );
	const Case_t cases[] = {
		{ nullptr, "?" },
		{ "", "" },
		{ s126.c_str(), s126 },
		{ s127.c_str(), s126 },
		{ s300.c_str(), std::string( 126, 'm' ) },
	};
	for ( const Case_t &c : cases )
		m_Profiler.EndScope( m_Profiler.BeginScope( nullptr, c.pszName ) );
	m_Profiler.EndFrame();
	GpuTimerFrameResult_t result;
	ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );
	ASSERT_EQ( result.m_pScopes->Count(), int( std::size( cases ) ) );
	for ( int i = 0; i < int( std::size( cases ) ); ++i )
	{
		const GpuTimerScope_t &scope = ScopeOf( result, i );
		std::vector<uint8_t> field( 127, 0 );
		std::copy( cases[i].expected.begin(), cases[i].expected.end(), field.begin() );
		EXPECT_EQ( BytesOf( scope.m_szName, 127 ), field ) << "case " << i;
	}
	m_Profiler.ReleaseFrameResult( &result );
}

TEST_F( GpuTimerTest, SeventeenthResultPushesOutTheOldest )
{
	Start( MODE_ELAPSED );
	for ( uint64_t nFrame = 0; nFrame < 17; ++nFrame )
		RunFrame( 1000 + nFrame );
	EXPECT_EQ( m_Profiler.QueuedResultCount(), 16 );
	for ( uint32_t nExpected = 1; nExpected <= 16; ++nExpected )
	{
		GpuTimerFrameResult_t result;
		ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );
		EXPECT_EQ( FromBE32( result.m_nFrameNumberBE ), nExpected );
		uint64_t nTag = 0;
		for ( int i = 0; i < 8; ++i )
			nTag = ( nTag << 8 ) | result.m_TagBE[i];
		EXPECT_EQ( nTag, 1000 + nExpected );
		m_Profiler.ReleaseFrameResult( &result );
	}
	GpuTimerFrameResult_t none;
	EXPECT_FALSE( m_Profiler.GetFrameResult( &none ) );
}

// Results held back for 150 frames: the queue stops at 128 frames and the dropped
// frames' queries return to the pool, so that once results flow again and every frame
// has answered, the pool holds all it made and never had to make more.
TEST_F( GpuTimerTest, PoolReturnsToItsSizeAfterTheFrameDrop )
{
	for ( EMode eMode : { MODE_TIMESTAMP, MODE_ELAPSED } )
	{
		SCOPED_TRACE( eMode == MODE_TIMESTAMP ? "timestamp" : "elapsed" );
		Start( eMode );
		gputimertest::QueryDriver_t &d = Driver();
		d.m_bHoldResults = true;
		int nMostFrames = 0;
		for ( int nFrame = 0; nFrame < 200; ++nFrame )
		{
			if ( nFrame == 150 )
				d.m_bHoldResults = false;
			// Two scopes, one nested in the other in timestamp mode (elapsed queries cannot nest).
			const int nOuter = m_Profiler.BeginScope( nullptr, "outer" );
			if ( eMode == MODE_TIMESTAMP )
				m_Profiler.EndScope( m_Profiler.BeginScope( nullptr, "inner" ) );
			m_Profiler.EndScope( nOuter );
			m_Profiler.BeginFrame( uint64_t( nFrame ) );
			nMostFrames = std::max( nMostFrames, m_Profiler.QueuedFrameCount() );   // the open one included
			m_Profiler.EndFrame();
			EXPECT_LT( m_Profiler.QueuedFrameCount(), CGLGpuTimerProfiler::MAX_QUEUED_FRAMES );
			if ( nFrame == 149 )
			{
				EXPECT_EQ( m_Profiler.QueuedResultCount(), 0 );
				EXPECT_EQ( m_Profiler.QueuedFrameCount(), CGLGpuTimerProfiler::MAX_QUEUED_FRAMES - 1 );
			}
		}
		EXPECT_EQ( nMostFrames, CGLGpuTimerProfiler::MAX_QUEUED_FRAMES );
		for ( int i = 0; i < 1000 && m_Profiler.QueuedFrameCount() > 0; ++i )
		{
			m_pGL->glFinish();
			m_Profiler.EndFrame();
		}
		EXPECT_EQ( m_Profiler.QueuedFrameCount(), 0 );
		EXPECT_EQ( m_Profiler.QueryPool().FreeCount(), uint32_t( CGLGpuTimerProfiler::QUERY_POOL_SIZE ) );
		EXPECT_LE( d.m_nGen, CGLGpuTimerProfiler::QUERY_POOL_SIZE ) << "the pool had to make more queries";
		EXPECT_EQ( d.m_nActive, 0u );
		// The newest 16 frames are the results left; the dropped ones made none.
		GpuTimerFrameResult_t result;
		ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );
		EXPECT_EQ( FromBE32( result.m_nFrameNumberBE ), 184u );
		m_Profiler.ReleaseFrameResult( &result );

		m_Profiler.Shutdown();
		EXPECT_TRUE( d.m_Live.empty() );
		m_pCtx.reset();
		m_pGL = Reload();
		ASSERT_NE( m_pGL, nullptr );
	}
}

// The oldest frame dropped at 128 frames after some of its scopes had answered: the next
// frame is still resolved from its first scope, so its times are whole and no query is lost.
TEST_F( GpuTimerTest, FrameDroppedHalfResolvedLeavesTheNextWhole )
{
	Start( MODE_ELAPSED );
	gputimertest::QueryDriver_t &d = Driver();
	d.m_nNextElapsed = 2'000'000;   // every scope measures 2 ms
	const auto beginFrame = [&]( uint64_t nTag ) {
		m_Profiler.EndScope( m_Profiler.BeginScope( nullptr, "a" ) );
		m_Profiler.EndScope( m_Profiler.BeginScope( nullptr, "b" ) );
		m_Profiler.BeginFrame( nTag );
	};
	beginFrame( 0 );
	d.m_nAnswersLeft = 1;   // "a" answers, "b" does not
	m_Profiler.EndFrame();
	d.m_bHoldResults = true;
	for ( uint64_t nFrame = 1; nFrame < uint64_t( CGLGpuTimerProfiler::MAX_QUEUED_FRAMES ); ++nFrame )
	{
		beginFrame( nFrame );
		m_Profiler.EndFrame();
	}
	ASSERT_EQ( m_Profiler.QueuedFrameCount(), CGLGpuTimerProfiler::MAX_QUEUED_FRAMES - 1 ) << "frame 0 dropped";
	EXPECT_EQ( m_Profiler.QueuedResultCount(), 0 );

	d.m_bHoldResults = false;
	d.m_nAnswersLeft = 2;   // frame 1 answers in full, frame 2 waits
	m_Profiler.EndFrame();
	EXPECT_EQ( m_Profiler.QueuedResultCount(), 1 );
	d.m_nAnswersLeft = -1;
	GpuTimerFrameResult_t result;
	ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );
	EXPECT_EQ( FromBE32( result.m_nFrameNumberBE ), 1u );
	ASSERT_EQ( result.m_pScopes->Count(), 3 );
	EXPECT_EQ( FromBE( ScopeOf( result, 0 ).m_nGpuDurationBE ), 0.002 );
	EXPECT_EQ( FromBE( ScopeOf( result, 1 ).m_nGpuDurationBE ), 0.002 );
	m_Profiler.ReleaseFrameResult( &result );
	for ( int i = 0; i < 1000 && m_Profiler.QueuedFrameCount() > 0; ++i )
		m_Profiler.EndFrame();
	EXPECT_EQ( m_Profiler.QueuedFrameCount(), 0 );
	EXPECT_EQ( m_Profiler.QueryPool().FreeCount(), uint32_t( CGLGpuTimerProfiler::QUERY_POOL_SIZE ) );
}

// Frames whose results were late all become results at the next EndFrame once they have
// answered, oldest first: the backlog of a stall does not linger as lag.
TEST_F( GpuTimerTest, AStallsBacklogIsResolvedAtOnce )
{
	Start( MODE_ELAPSED );
	gputimertest::QueryDriver_t &d = Driver();
	d.m_bHoldResults = true;
	for ( uint64_t nFrame = 0; nFrame < 10; ++nFrame )
		RunFrame( nFrame );
	EXPECT_EQ( m_Profiler.QueuedFrameCount(), 10 );
	d.m_bHoldResults = false;
	m_Profiler.EndFrame();
	EXPECT_EQ( m_Profiler.QueuedFrameCount(), 0 );
	ASSERT_EQ( m_Profiler.QueuedResultCount(), 10 );
	for ( uint32_t nFrame = 0; nFrame < 10; ++nFrame )
	{
		GpuTimerFrameResult_t result;
		ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );
		EXPECT_EQ( FromBE32( result.m_nFrameNumberBE ), nFrame );
		m_Profiler.ReleaseFrameResult( &result );
	}
}

// GL runs one elapsed-time query at a time: a scope begun inside another gets no query
// (and a warning), the outer one keeps its measure, the next scope after it has its own,
// and every frame still answers.
TEST_F( GpuTimerTest, NestedScopesInElapsedModeGetNoQuery )
{
	Start( MODE_ELAPSED );
	gputimertest::QueryDriver_t &d = Driver();
	d.m_nNextElapsed = 3'000'000;
	PlinTest_CaptureLog( true );
	for ( uint64_t nFrame = 0; nFrame < 2; ++nFrame )
	{
		const int nOuter = m_Profiler.BeginScope( nullptr, "outer" );
		const int nInner = m_Profiler.BeginScope( nullptr, "inner" );
		m_Profiler.EndScope( nInner );
		m_Profiler.EndScope( nOuter );
		m_Profiler.EndScope( m_Profiler.BeginScope( nullptr, "after" ) );
		m_Profiler.BeginScope( nullptr, "left open" );
		m_Profiler.BeginFrame( nFrame );
		m_Profiler.EndFrame();   // ends "left open", so the next frame's "outer" may begin
	}
	EXPECT_EQ( d.m_nNestedBegins, 0 );
	EXPECT_EQ( d.m_nBegin, 6 );
	EXPECT_EQ( d.m_nEnd, 6 );
	const std::string log = PlinTest_TakeLogText();
	const std::string warning = "\"inner\" begins inside another scope";
	const size_t nFirst = log.find( warning );
	ASSERT_NE( nFirst, std::string::npos );
	EXPECT_NE( log.find( warning, nFirst + 1 ), std::string::npos ) << "once per frame";
	for ( uint32_t nFrame = 0; nFrame < 2; ++nFrame )
	{
		GpuTimerFrameResult_t result;
		ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );
		EXPECT_EQ( FromBE32( result.m_nFrameNumberBE ), nFrame );
		ASSERT_EQ( result.m_pScopes->Count(), 5 );
		const double expected[] = { 0.003, 0.0, 0.003, 0.003 };
		for ( int i = 0; i < 4; ++i )
		{
			EXPECT_EQ( FromBE( ScopeOf( result, i ).m_nGpuDurationBE ), expected[i] ) << ScopeOf( result, i ).m_szName;
			EXPECT_EQ( ScopeOf( result, i ).m_nFlags, 0 );
		}
		m_Profiler.ReleaseFrameResult( &result );
	}
	EXPECT_EQ( m_Profiler.QueryPool().FreeCount(), uint32_t( CGLGpuTimerProfiler::QUERY_POOL_SIZE ) );
}

// Indices that name no open scope of the current frame change nothing and issue no GL
// call; only -1 (BeginScope's answer without a context) passes in silence. A null record
// for a result is refused too.
TEST_F( GpuTimerTest, EndScopeOutsideTheCurrentFrameDoesNothing )
{
	// Without a context.
	EXPECT_EQ( m_Profiler.BeginScope( nullptr, "off" ), -1 );
	m_Profiler.EndScope( -1 );
	m_Profiler.BeginFrame( 1 );
	m_Profiler.EndFrame();
	GpuTimerFrameResult_t none;
	EXPECT_FALSE( m_Profiler.GetFrameResult( &none ) );

	Start( MODE_ELAPSED );
	gputimertest::QueryDriver_t &d = Driver();
	PlinTest_DriveFloatTime( 10.0, 0 );
	const int nOld = m_Profiler.BeginScope( nullptr, "previous frame" );
	m_Profiler.EndFrame();
	ASSERT_EQ( nOld, 0 );
	// No frame is open: nOld names a scope of a closed frame.
	PlinTest_CaptureLog( true );
	int nCalls = d.Calls();
	m_Profiler.EndScope( nOld );
	EXPECT_EQ( d.Calls(), nCalls );
	EXPECT_NE( PlinTest_TakeLogText().find( "scope 0 is not in the current frame" ), std::string::npos );
	// A reader without a record to fill is refused and takes nothing.
	EXPECT_FALSE( m_Profiler.GetFrameResult( nullptr ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "CGLGpuTimerProfiler::GetFrameResult: no record to fill" ), std::string::npos );
	EXPECT_EQ( m_Profiler.QueuedResultCount(), 1 );
	const int nOpen = m_Profiler.BeginScope( nullptr, "open" );
	const int nEnded = m_Profiler.BeginScope( nullptr, "ended" );
	PlinTest_DriveFloatTime( 11.0, 0 );
	m_Profiler.EndScope( nEnded );
	PlinTest_DriveFloatTime( 12.0, 0 );

	struct Case_t
	{
		int nIndex;
		bool bLogged;
	};
	const Case_t cases[] = { { -1, false }, { -5, true }, { 2, true }, { 1000, true }, { nEnded, true } };
	nCalls = d.Calls();
	for ( const Case_t &c : cases )
	{
		m_Profiler.EndScope( c.nIndex );
		EXPECT_EQ( PlinTest_TakeLogText().find( "CGLGpuTimerProfiler::EndScope" ) != std::string::npos, c.bLogged ) << c.nIndex;
	}
	EXPECT_EQ( d.Calls(), nCalls );

	m_Profiler.EndFrame();   // ends the open scope
	GpuTimerFrameResult_t result;
	ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );   // the previous frame
	m_Profiler.ReleaseFrameResult( &result );
	ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );
	ASSERT_EQ( result.m_pScopes->Count(), 2 );
	EXPECT_EQ( ScopeOf( result, nOpen ).m_nFlags, 0 );
	EXPECT_EQ( FromBE( ScopeOf( result, nOpen ).m_nCpuDurationBE ), 2.0 );
	EXPECT_EQ( ScopeOf( result, nEnded ).m_nFlags, 0 );
	EXPECT_EQ( FromBE( ScopeOf( result, nEnded ).m_nCpuDurationBE ), 1.0 );   // its own end kept
	m_Profiler.ReleaseFrameResult( &result );
}

// However the driver orders its calls, a closed frame has no open scope: its results
// come, each scope's query is ended once, and a scope that had ended keeps its times.
TEST_F( GpuTimerTest, EndFrameEndsWhatIsStillOpen )
{
	enum EOrder
	{
		SCOPES_THEN_PRESENT,   // the work, then BeginFrame at the present
		PRESENT_THEN_SCOPES,   // BeginFrame first
		SCOPE_LEFT_OPEN,       // the work's scope never ended
	};
	for ( EMode eMode : { MODE_TIMESTAMP, MODE_ELAPSED } )
	{
		for ( EOrder eOrder : { SCOPES_THEN_PRESENT, PRESENT_THEN_SCOPES, SCOPE_LEFT_OPEN } )
		{
			SCOPED_TRACE( testing::Message() << ( eMode == MODE_TIMESTAMP ? "timestamp" : "elapsed" ) << ", order " << int( eOrder ) );
			Start( eMode );
			gputimertest::QueryDriver_t &d = Driver();
			PlinTest_DriveFloatTime( 50.0, 0 );
			if ( eOrder != SCOPES_THEN_PRESENT )
				m_Profiler.BeginFrame( 3 );
			const int nWork = m_Profiler.BeginScope( nullptr, "work" );
			PlinTest_DriveFloatTime( 50.5, 0 );
			if ( eOrder != SCOPE_LEFT_OPEN )
				m_Profiler.EndScope( nWork );
			if ( eOrder == SCOPES_THEN_PRESENT )
				m_Profiler.BeginFrame( 3 );
			PlinTest_DriveFloatTime( 52.0, 0 );
			m_Profiler.EndFrame();
			if ( eMode == MODE_TIMESTAMP )
				EXPECT_EQ( d.m_nCounter, 4 );
			else
				EXPECT_EQ( d.m_nEnd, d.m_nBegin );
			EXPECT_EQ( d.m_nActive, 0u );

			ASSERT_TRUE( WaitForResult() );
			GpuTimerFrameResult_t result;
			ASSERT_TRUE( m_Profiler.GetFrameResult( &result ) );
			ASSERT_EQ( result.m_pScopes->Count(), 2 );
			const GpuTimerScope_t &work = ScopeOf( result, nWork );
			EXPECT_EQ( work.m_nFlags, 0 );
			EXPECT_EQ( FromBE( work.m_nCpuDurationBE ), eOrder == SCOPE_LEFT_OPEN ? 2.0 : 0.5 );
			const GpuTimerScope_t &present = ScopeOf( result, 1 - nWork );
			EXPECT_EQ( present.m_nFlags, 0x01 );
			EXPECT_STREQ( present.m_szName, "#Present" );
			m_Profiler.ReleaseFrameResult( &result );
			EXPECT_EQ( m_Profiler.QueryPool().FreeCount(), uint32_t( CGLGpuTimerProfiler::QUERY_POOL_SIZE ) );

			m_Profiler.Shutdown();
			m_pCtx.reset();
			m_pGL = Reload();
			ASSERT_NE( m_pGL, nullptr );
		}
	}
}

// A profiler shut down with a frame in flight deletes every query, the running one too.
TEST_F( GpuTimerTest, ShutdownWithAFrameInFlight )
{
	Start( MODE_ELAPSED );
	gputimertest::QueryDriver_t &d = Driver();
	RunFrame( 1 );
	d.m_bHoldResults = true;
	RunFrame( 2 );                                   // waits for its results
	m_Profiler.BeginScope( nullptr, "running" );     // its query still runs
	EXPECT_NE( d.m_nActive, 0u );
	m_Profiler.Shutdown();
	EXPECT_EQ( d.m_nActive, 0u );
	EXPECT_TRUE( d.m_Live.empty() );
	EXPECT_EQ( m_Profiler.QueuedFrameCount(), 0 );
	EXPECT_EQ( m_Profiler.QueuedResultCount(), 0 );
	EXPECT_EQ( m_Profiler.BeginScope( nullptr, "after" ), -1 );
}

// Init waits for the render thread only when it runs elsewhere: asked on the render
// thread, the sync would wait for itself.
TEST_F( GpuTimerTest, InitSyncsWithTheRenderThreadFromElsewhereOnly )
{
	class CSyncCountingDevice final : public rctest::CNullRenderDevice
	{
	public:
		bool SyncWithRenderThread() override
		{
			++m_nSyncs;
			return rctest::CNullRenderDevice::SyncWithRenderThread();
		}
		ThreadId_t GetDeviceObjectB() override { return m_nRenderThreadIdSeen; }
		int m_nSyncs = 0;
		ThreadId_t m_nRenderThreadIdSeen = 0;
	};
	CSyncCountingDevice device;
	g_pRenderDevice = &device;
	struct Case_t
	{
		bool bOnRenderThread;
		int nSyncs;
	};
	for ( const Case_t &c : { Case_t{ false, 1 }, Case_t{ true, 0 } } )
	{
		device.m_nSyncs = 0;
		device.m_nRenderThreadIdSeen = c.bOnRenderThread ? ThreadGetCurrentId() : ThreadId_t( 0 );
		EXPECT_TRUE( m_Profiler.Init( &Ctx() ) );
		EXPECT_EQ( device.m_nSyncs, c.nSyncs ) << c.bOnRenderThread;
	}
	g_pRenderDevice = nullptr;

	PlinTest_CaptureLog( true );
	EXPECT_FALSE( m_Profiler.Init( nullptr ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "CGLGpuTimerProfiler::Init: no GL context" ), std::string::npos );
	EXPECT_EQ( m_Profiler.BeginScope( nullptr, "x" ), -1 );
}

// A reader on another thread takes results while the render thread makes them: the
// frames come oldest first, whole, and every scope array comes back.
TEST_F( GpuTimerTest, ResultsReadOnAnotherThread )
{
	Start( MODE_ELAPSED );
	std::atomic<bool> bDone{ false };
	std::atomic<int> nRead{ 0 };
	std::atomic<bool> bInOrder{ true }, bWhole{ true };
	std::thread reader( [&] {
		uint32_t nLast = 0;
		bool bAny = false;
		for ( ;; )
		{
			const bool bFinished = bDone.load();
			GpuTimerFrameResult_t result;
			while ( m_Profiler.GetFrameResult( &result ) )
			{
				const uint32_t nFrame = FromBE32( result.m_nFrameNumberBE );
				if ( bAny && nFrame <= nLast )
					bInOrder = false;
				if ( FromBE32( result.m_nScopeCountBE ) != 2 || strcmp( result.m_pScopes->Element( 0 ).m_szName, "work" ) != 0 ||
					 strcmp( result.m_pScopes->Element( 1 ).m_szName, "#Present" ) != 0 )
					bWhole = false;
				nLast = nFrame;
				bAny = true;
				nRead.fetch_add( 1 );
				m_Profiler.ReleaseFrameResult( &result );
			}
			if ( bFinished )
				break;
			std::this_thread::yield();
		}
	} );
	for ( int nFrame = 0; nFrame < 2000; ++nFrame )
		RunFrame( uint64_t( nFrame ) );
	bDone = true;
	reader.join();
	EXPECT_TRUE( bInOrder.load() );
	EXPECT_TRUE( bWhole.load() );
	EXPECT_GE( nRead.load(), 16 );
	EXPECT_LE( nRead.load(), 2000 );
	EXPECT_EQ( m_Profiler.QueryPool().FreeCount(), uint32_t( CGLGpuTimerProfiler::QUERY_POOL_SIZE ) );
}
