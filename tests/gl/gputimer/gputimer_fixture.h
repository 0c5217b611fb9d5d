// The GPU timer profiler's fixture: the shared GLMContext fixture (this thread is the
// render thread, with a current context), the profiler on its GLMContext, and the query
// entry points of the table swapped for wrappers that count every call.
//
// Two drivers:
// - timestamp: the real llvmpipe queries behind the wrappers; a test may give the next
//   timestamps to report (for exact bytes) and may hold every result back;
// - elapsed: the table loses its timer capability before the context is made and the
//   queries are fakes (names counted from 1, every result at once unless held back,
//   each elapsed query answering the value set when it was begun); a test may also let
//   only the next few results through.
#pragma once

#include "tests/common/glmcontext_fixture.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gl/gputimerprofilergl.h"
#include "platform/testing/plin0_time_testing.h"

namespace gputimertest
{
struct QueryDriver_t
{
	bool m_bFake = false;
	bool m_bHoldResults = false;
	int m_nAnswersLeft = -1;            // results to give before holding them back (-1: no limit)
	int m_nGen = 0, m_nDelete = 0, m_nBegin = 0, m_nEnd = 0, m_nCounter = 0;
	GLuint m_nNextName = 1;
	GLuint m_nActive = 0;               // the running elapsed query (fake)
	int m_nNestedBegins = 0;            // begins while another elapsed query ran (fake)
	std::set<GLuint> m_Live;
	std::map<GLuint, uint64_t> m_Values;   // results to report in place of the driver's
	uint64_t m_nNextElapsed = 0;        // fake: what the next begun query will measure
	std::deque<uint64_t> m_NextTimestamps;   // reported by the next counters issued

	decltype( &::glGenQueries ) m_pfnGen = nullptr;
	decltype( &::glDeleteQueries ) m_pfnDelete = nullptr;
	decltype( &::glBeginQuery ) m_pfnBegin = nullptr;
	decltype( &::glEndQuery ) m_pfnEnd = nullptr;
	decltype( &::glQueryCounter ) m_pfnCounter = nullptr;
	decltype( &::glGetQueryObjectiv ) m_pfnGetiv = nullptr;
	decltype( &::glGetQueryObjectuiv ) m_pfnGetuiv = nullptr;
	decltype( &::glGetQueryObjectui64v ) m_pfnGetui64v = nullptr;

	int Calls() const { return m_nGen + m_nDelete + m_nBegin + m_nEnd + m_nCounter; }
};

inline QueryDriver_t &Driver()
{
	static QueryDriver_t s_Driver;
	return s_Driver;
}

inline void GenQueries( GLsizei n, GLuint *pNames )
{
	QueryDriver_t &d = Driver();
	if ( d.m_bFake )
	{
		for ( GLsizei i = 0; i < n; ++i )
			pNames[i] = d.m_nNextName++;
	}
	else
	{
		d.m_pfnGen( n, pNames );
	}
	for ( GLsizei i = 0; i < n; ++i )
		d.m_Live.insert( pNames[i] );
	d.m_nGen += n;
}
inline void DeleteQueries( GLsizei n, const GLuint *pNames )
{
	QueryDriver_t &d = Driver();
	for ( GLsizei i = 0; i < n; ++i )
		d.m_Live.erase( pNames[i] );
	d.m_nDelete += n;
	if ( !d.m_bFake )
		d.m_pfnDelete( n, pNames );
}
inline void BeginQuery( GLenum nTarget, GLuint nName )
{
	QueryDriver_t &d = Driver();
	++d.m_nBegin;
	if ( !d.m_bFake )
		return d.m_pfnBegin( nTarget, nName );
	d.m_nNestedBegins += d.m_nActive != 0;
	d.m_nActive = nName;
	d.m_Values[nName] = d.m_nNextElapsed;
}
inline void EndQuery( GLenum nTarget )
{
	QueryDriver_t &d = Driver();
	++d.m_nEnd;
	if ( !d.m_bFake )
		return d.m_pfnEnd( nTarget );
	d.m_nActive = 0;
}
inline void QueryCounter( GLuint nName, GLenum nTarget )
{
	QueryDriver_t &d = Driver();
	++d.m_nCounter;
	if ( !d.m_NextTimestamps.empty() )
	{
		d.m_Values[nName] = d.m_NextTimestamps.front();
		d.m_NextTimestamps.pop_front();
	}
	else
	{
		d.m_Values.erase( nName );
	}
	if ( !d.m_bFake )
		d.m_pfnCounter( nName, nTarget );
}
inline void GetQueryObjectiv( GLuint nName, GLenum nParam, GLint *pOut )
{
	QueryDriver_t &d = Driver();
	if ( nParam == GL_QUERY_RESULT_AVAILABLE && ( d.m_bHoldResults || d.m_nAnswersLeft == 0 ) )
		*pOut = 0;
	else if ( d.m_bFake )
		*pOut = 1;
	else
		d.m_pfnGetiv( nName, nParam, pOut );
	if ( nParam == GL_QUERY_RESULT_AVAILABLE && *pOut && d.m_nAnswersLeft > 0 )
		--d.m_nAnswersLeft;
}
// A query's result: the value set for it, else the driver's (or 0 when faking).
template <class T, class Fn>
void AnswerQueryResult( Fn pfnReal, GLuint nName, GLenum nParam, T *pOut )
{
	QueryDriver_t &d = Driver();
	if ( !d.m_bFake )
		pfnReal( nName, nParam, pOut );
	auto it = d.m_Values.find( nName );
	if ( it != d.m_Values.end() )
		*pOut = T( it->second );
	else if ( d.m_bFake )
		*pOut = 0;
}
inline void GetQueryObjectuiv( GLuint nName, GLenum nParam, GLuint *pOut )
{
	AnswerQueryResult( Driver().m_pfnGetuiv, nName, nParam, pOut );
}
inline void GetQueryObjectui64v( GLuint nName, GLenum nParam, GLuint64 *pOut )
{
	AnswerQueryResult( Driver().m_pfnGetui64v, nName, nParam, pOut );
}

// The bytes of a f64 stored big-endian.
inline std::vector<uint8_t> BE( double fl )
{
	uint64_t n;
	memcpy( &n, &fl, 8 );
	std::vector<uint8_t> bytes( 8 );
	for ( int i = 0; i < 8; ++i )
		bytes[size_t( i )] = uint8_t( n >> ( 56 - 8 * i ) );
	return bytes;
}
inline double FromBE( uint64_t nStored )
{
	const uint8_t *p = reinterpret_cast<const uint8_t *>( &nStored );
	uint64_t n = 0;
	for ( int i = 0; i < 8; ++i )
		n = ( n << 8 ) | p[i];
	double fl;
	memcpy( &fl, &n, 8 );
	return fl;
}
inline uint32_t FromBE32( uint32_t nStored )
{
	const uint8_t *p = reinterpret_cast<const uint8_t *>( &nStored );
	return ( uint32_t( p[0] ) << 24 ) | ( uint32_t( p[1] ) << 16 ) | ( uint32_t( p[2] ) << 8 ) | p[3];
}
} // namespace gputimertest

class GpuTimerTest : public GLMContextTest
{
protected:
	enum EMode
	{
		MODE_TIMESTAMP,
		MODE_ELAPSED
	};

	void TearDown() override
	{
		m_Profiler.Shutdown();
		PlinTest_ReleaseFloatTime();
		gputimertest::Driver() = gputimertest::QueryDriver_t();
		GLMContextTest::TearDown();
	}

	// The context for the mode, the wrappers in the table, the profiler initialised.
	void Start( EMode eMode )
	{
		gputimertest::QueryDriver_t &d = gputimertest::Driver();
		d = gputimertest::QueryDriver_t();
		d.m_bFake = eMode == MODE_ELAPSED;
		if ( eMode == MODE_ELAPSED )
			m_pGL->m_bHave_GL_ARB_timer_query = false;
		d.m_pfnGen = m_pGL->glGenQueries;
		d.m_pfnDelete = m_pGL->glDeleteQueries;
		d.m_pfnBegin = m_pGL->glBeginQuery;
		d.m_pfnEnd = m_pGL->glEndQuery;
		d.m_pfnCounter = m_pGL->glQueryCounter;
		d.m_pfnGetiv = m_pGL->glGetQueryObjectiv;
		d.m_pfnGetuiv = m_pGL->glGetQueryObjectuiv;
		d.m_pfnGetui64v = m_pGL->glGetQueryObjectui64v;
		m_pGL->glGenQueries = &gputimertest::GenQueries;
		m_pGL->glDeleteQueries = &gputimertest::DeleteQueries;
		m_pGL->glBeginQuery = &gputimertest::BeginQuery;
		m_pGL->glEndQuery = &gputimertest::EndQuery;
		m_pGL->glQueryCounter = &gputimertest::QueryCounter;
		m_pGL->glGetQueryObjectiv = &gputimertest::GetQueryObjectiv;
		m_pGL->glGetQueryObjectuiv = &gputimertest::GetQueryObjectuiv;
		m_pGL->glGetQueryObjectui64v = &gputimertest::GetQueryObjectui64v;
		ASSERT_TRUE( m_Profiler.Init( &Ctx() ) );
		ASSERT_EQ( m_Profiler.IsTimestampMode(), eMode == MODE_TIMESTAMP );
	}

	// One frame as a driver runs it: a scope around its work, then the present scope.
	void RunFrame( uint64_t nTag, const char *pszName = "work" )
	{
		const int nScope = m_Profiler.BeginScope( nullptr, pszName );
		m_Profiler.EndScope( nScope );
		m_Profiler.BeginFrame( nTag );
		m_Profiler.EndFrame();
	}

	// Ends frames without opening new ones until a result is queued (the driver's
	// results may lag); false after nTries.
	bool WaitForResult( int nTries = 1000 )
	{
		for ( int i = 0; i < nTries && m_Profiler.QueuedResultCount() == 0; ++i )
		{
			m_pGL->glFinish();
			m_Profiler.EndFrame();
		}
		return m_Profiler.QueuedResultCount() > 0;
	}

	static const GpuTimerScope_t &ScopeOf( const GpuTimerFrameResult_t &result, int i ) { return result.m_pScopes->Element( i ); }

	CGLGpuTimerProfiler m_Profiler;
};
