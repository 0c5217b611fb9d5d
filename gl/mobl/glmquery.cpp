/*
 * Runs GPU queries through GL query objects, or through a sync object for a fence. Occlusion and
 * elapsed time span Start to Stop, while a fence or timestamp is issued by Stop alone. GetData
 * then polls or waits, and delivering a result clears the started and stopped flags, so the query
 * must be issued again before the next read. The GL object is made at first use and kept between
 * rounds, except that each fence issue makes a new sync object.
 */
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmquery.h"

#include <cstdio>
#include <cstring>

#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdebug.h"
#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "plin0/platform.h"

namespace
{
// A fence wait blocks in slices of this length instead of spinning.
constexpr GLuint64 FENCE_WAIT_SLICE_NS = 10000000;   // 10 ms
}

CGLMQuery::CGLMQuery( GLMContext *pContext, uint32_t nKind )
	: m_pContext( pContext ), m_nName( 0 ), m_pFence( nullptr ), m_bStarted( 0 ), m_bStopped( 0 ), m_bDone( 0 ),
	  m_bGLObjectCreated( 0 ), m_nKind( nKind ), m_nStartDrawCounter( 0 ), m_nStopDrawCounter( 0 ), m_nStartFrame( 0 ),
	  m_nStopFrame( 0 )
{
}

// The destructor is private, so this is how a query is destroyed by its users. The GL object has
// to go first, as the destructor does not release it.
void CGLMQuery::Delete( CGLMQuery *pQuery )
{
	if ( !pQuery )
		return;
	pQuery->DeleteGLObject();
	delete pQuery;
}

void CGLMQuery::DeleteGLObject()
{
	GLEntryPoints_t *pGL = GLMGL();
	if ( m_nKind == kGLMQueryFence )
	{
		if ( m_pFence )
			pGL->glDeleteSync( GLsync( m_pFence ) );
	}
	else if ( m_bGLObjectCreated && m_nName )
	{
		pGL->glDeleteQueries( 1, &m_nName );
	}
	m_nName = 0;
	m_pFence = nullptr;
	m_bGLObjectCreated = 0;
}

void CGLMQuery::CreateGLObject()
{
	// Releases an earlier object so that a repeated call does not leak it. For a fence just the
	// flag is set afterwards; Issue makes the sync object.
	DeleteGLObject();
	if ( m_nKind != kGLMQueryFence )
		GLMGL()->glGenQueries( 1, &m_nName );
	m_bGLObjectCreated = 1;
}

void CGLMQuery::Issue()
{
	GLEntryPoints_t *pGL = GLMGL();
	m_bStarted = 1;
	m_bStopped = 0;
	m_bDone = 0;
	switch ( m_nKind )
	{
	case kGLMQueryOcclusion: pGL->glBeginQuery( GL_SAMPLES_PASSED, m_nName ); break;
	case kGLMQueryElapsedTime: pGL->glBeginQuery( GL_TIME_ELAPSED, m_nName ); break;
	case kGLMQueryTimestamp:
		pGL->glQueryCounter( m_nName, GL_TIMESTAMP );
		// A timestamp marks one point in the command stream, so there is nothing to end and it
		// counts as stopped at once.
		m_bStopped = 1;
		break;
	case kGLMQueryFence:
		// A sync object signals once and cannot be armed again, so each issue replaces it.
		if ( m_pFence )
			pGL->glDeleteSync( GLsync( m_pFence ) );
		m_pFence = pGL->glFenceSync( GL_SYNC_GPU_COMMANDS_COMPLETE, 0 );
		m_bStopped = 1;
		break;
	default: break;
	}
}

void CGLMQuery::End()
{
	// Guards against ending a query twice, which GL reports as an error.
	if ( m_bStopped )
		return;
	GLEntryPoints_t *pGL = GLMGL();
	if ( m_nKind == kGLMQueryOcclusion )
		pGL->glEndQuery( GL_SAMPLES_PASSED );
	else if ( m_nKind == kGLMQueryElapsedTime )
		pGL->glEndQuery( GL_TIME_ELAPSED );
	m_bStopped = 1;
}

int CGLMQuery::Start()
{
	// The other kinds have no begin; 0 tells the caller that nothing was started.
	if ( m_nKind != kGLMQueryOcclusion && m_nKind != kGLMQueryElapsedTime )
		return 0;
	m_nStartDrawCounter = uint32_t( g_nGLMGlobalDrawCounter );
	m_nStartFrame = m_pContext->m_nFrameCounter;
	if ( !m_bGLObjectCreated )
		CreateGLObject();
	Issue();
	return 1;
}

int CGLMQuery::Stop()
{
	m_nStopDrawCounter = uint32_t( g_nGLMGlobalDrawCounter );
	m_nStopFrame = m_pContext->m_nFrameCounter;
	if ( !m_bGLObjectCreated )
		CreateGLObject();
	if ( m_nKind == kGLMQueryFence )
	{
		m_nStartDrawCounter = m_nStopDrawCounter;
		m_nStartFrame = m_nStopFrame;
		Issue();
	}
	else if ( m_nKind == kGLMQueryTimestamp )
	{
		Issue();
	}
	else
	{
		End();
	}
	return 1;
}

bool CGLMQuery::Poll()
{
	// A finished result is remembered until the next Issue or Complete, which saves further driver
	// calls.
	if ( m_bDone )
		return true;
	GLEntryPoints_t *pGL = GLMGL();
	if ( m_nKind == kGLMQueryFence )
	{
		// With a timeout of 0 the call does not block: an unsignalled fence gives a timeout, which
		// counts as not done.
		m_bDone = m_pFence && pGL->glClientWaitSync( GLsync( m_pFence ), 0, 0 ) == GL_ALREADY_SIGNALED;
	}
	else
	{
		GLint nAvailable = 0;
		pGL->glGetQueryObjectiv( m_nName, GL_QUERY_RESULT_AVAILABLE, &nAvailable );
		m_bDone = nAvailable != 0;
	}
	return m_bDone != 0;
}

void CGLMQuery::Complete( void *pOut, int nSize )
{
	GLEntryPoints_t *pGL = GLMGL();
	uint32_t n32 = 0;
	uint64_t n64 = 0;
	switch ( m_nKind )
	{
	case kGLMQueryOcclusion:
	// Asking for GL_QUERY_RESULT blocks until the GPU has the value, so GetData polls first unless
	// the caller wants to wait.
	case kGLMQueryElapsedTime: pGL->glGetQueryObjectuiv( m_nName, GL_QUERY_RESULT, &n32 ); break;
	case kGLMQueryTimestamp: pGL->glGetQueryObjectui64v( m_nName, GL_QUERY_RESULT, &n64 ); break;
	case kGLMQueryFence:
		if ( !m_bDone && m_pFence )
		{
			// Blocks in bounded slices; a failed wait is not a signalled fence.
			GLenum nResult = pGL->glClientWaitSync( GLsync( m_pFence ), 0, 0 );
			// The flush bit sends the fence to the GPU; without it the commands could stay queued
			// and the loop would not end.
			while ( nResult == GL_TIMEOUT_EXPIRED )
				nResult = pGL->glClientWaitSync( GLsync( m_pFence ), GL_SYNC_FLUSH_COMMANDS_BIT, FENCE_WAIT_SLICE_NS );
			m_bDone = nResult == GL_ALREADY_SIGNALED || nResult == GL_CONDITION_SATISFIED;
		}
		break;
	default: break;
	}
	m_bStarted = m_bStopped = m_bDone = 0;
	// The size must suit the kind: a timestamp fills the 64-bit value, occlusion and elapsed time
	// the 32-bit one.
	if ( pOut && nSize == 4 )
		memcpy( pOut, &n32, 4 );
	else if ( pOut && nSize == 8 )
		memcpy( pOut, &n64, 8 );
}

int CGLMQuery::GetData( void *pOut, int nSize, bool bFlush )
{
	// Cleared up front, so the caller reads 0 when the answer is 0 or 2.
	if ( pOut && nSize > 0 )
		memset( pOut, 0, size_t( nSize ) );
	if ( !m_bStarted || !m_bStopped )
	{
		printf( "\n** CGLMQuery::GetData: can't GetData before issue/start/stop" );
		return 2;
	}
	if ( m_nKind == kGLMQueryFence )
	{
		if ( !Poll() && !bFlush )
			return 0;
		if ( !m_bDone )
		{
			Complete( nullptr, 0 );
			// A wait that failed leaves the fence unsignalled: not done.
			if ( !Poll() )
			{
				// Complete has cleared the flags, so they are set again to let a later GetData
				// retry the fence.
				m_bStarted = m_bStopped = 1;
				return 0;
			}
		}
		m_bStarted = m_bStopped = m_bDone = 0;
		return 1;
	}
	// Equal counters, such as 100 at both ends, mean nothing was drawn in between.
	if ( m_nKind == kGLMQueryOcclusion && ( m_nStartDrawCounter == m_nStopDrawCounter || m_nStartFrame != m_nStopFrame ) )
	{
		if ( bFlush )
			GLMGL()->glFlush();
		GLMDebugPrintf( "CGLMQuery::GetData: Failure retrieving occlusion query data! This scenario is not supported in GL.\n" );
		return 2;
	}
	if ( m_nKind > kGLMQueryElapsedTime )
		return 0;
	if ( bFlush )
	{
		// Skips the poll and blocks in Complete; a wait above 0.5 ms is reported.
		const uint64_t nStart = Plat_ReadTimeStampCounter();
		Complete( pOut, nSize );
		const uint64_t nFreq = Plat_GetCPUFrequency() ? Plat_GetCPUFrequency() : 1;
		const double flMs = double( Plat_ReadTimeStampCounter() - nStart ) * 1000.0 / double( nFreq );
		if ( flMs > 0.5 )
			Warning( "CGLMQuery::GetData(): Occlusion query flush took %3.3fms!\n", flMs );
		return 1;
	}
	if ( !Poll() )
		return 0;
	Complete( pOut, nSize );
	return 1;
}
