/*
 * Carries a query through its state word from the thread that records it to the render thread and
 * back to whoever reads the result. RecordBegin and RecordEnd move the state and write a record;
 * the handlers later start and stop the CGLMQuery, and an ended query joins the pending list.
 * CPendingQueriesGL::Poll then stores GL's answer and sets the state to 0, after which GetData
 * hands the result out. The frame sync skips the records and runs the same end and wait code
 * directly.
 */
#include "gl/renderquerygl.h"

#include <cstring>
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmquery.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextptr.h"
#include "gl/renderthreadgl.h"
#include "plin0/dbg.h"
#include "plin0/platform.h"
#include "rendercore/rendercontextbase.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"

namespace
{
// The upper half holds 16, the lower half the opcode that the dispatcher masks out.
constexpr uint32_t BEGIN_QUERY_HEADER = ( 16u << 16 ) | RENDER_CMD_BEGIN_QUERY;
constexpr uint32_t END_QUERY_HEADER = ( 16u << 16 ) | RENDER_CMD_END_QUERY;
constexpr uint32_t DESTROY_QUERY_HEADER = ( 16u << 16 ) | RENDER_CMD_DESTROY_QUERY;

void Warn( const char *pszText )
{
	if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
		LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, "%s", pszText );
}

CRenderQueryGL *QueryOf( const uint8_t *pRecord )
{
	// Copied out instead of cast, so the record's address needs no particular alignment.
	RenderCmdQuery_t rec;
	memcpy( &rec, pRecord, sizeof( rec ) );
	return rec.m_pObject;
}

void WriteQueryRecord( CRenderContextBase *pContext, uint32_t nHeader, CRenderQueryGL *pQuery )
{
	RenderCmdQuery_t rec = { nHeader, 0, pQuery };
	pContext->Cursor().Write( &rec, sizeof( rec ) );
}
} // namespace

CRenderQueryGL::CRenderQueryGL( uint32_t nType, GLMContext *pContext ) : CRenderQueryBase( nType ), m_pGLQuery( nullptr ), m_pContext( pContext )
{
}

CRenderQueryGL::~CRenderQueryGL()
{
	if ( m_pGLQuery )
		CGLMQuery::Delete( m_pGLQuery );
}

void CRenderQueryGL::CreateGLObject()
{
	// The xor swaps 0 and 1 to get from the query type to the number NewQuery takes. Other types,
	// or a query without a context, get no GL object. An earlier object is not deleted here, so
	// DestroyGLObject has to come first.
	if ( m_pContext && ( m_nQueryType == RENDER_QUERY_EVENT || m_nQueryType == RENDER_QUERY_OCCLUSION ) )
		m_pGLQuery = m_pContext->NewQuery( m_nQueryType ^ 1 );
}

void CRenderQueryGL::DestroyGLObject()
{
	if ( m_pGLQuery )
		CGLMQuery::Delete( m_pGLQuery );
	// Cleared so that the destructor, which also deletes a non-null object, does not delete it
	// twice.
	m_pGLQuery = nullptr;
	// Back to idle, so nobody goes on waiting for an answer that can no longer come; GetData then
	// returns the result stored last.
	State().exchange( 0, std::memory_order_acq_rel );
}

void CRenderQueryGL::Release()
{
	// The query must outlive the records before this one that still point at it, so deletion
	// travels as a record too.
	CRenderContextPtr context( g_pCurrentRenderDevice );
	RenderCmdQuery_t rec = { DESTROY_QUERY_HEADER, 0, this };
	context.Record( rec );
}

uint32_t CRenderQueryGL::GetData( uint64_t *pOut ) const
{
	// The state is read before the result. Poll writes them the other way round, so a reader that
	// sees 0 also sees the result belonging to it.
	uint32_t nState = GetState();
	*pOut = nState == 0 ? m_nResult.load( std::memory_order_acquire ) : 0;
	return nState;
}

void RecordBegin( CRenderQueryGL *pQuery, CRenderContextBase *pContext )
{
	if ( pQuery->m_nQueryType != RENDER_QUERY_OCCLUSION )
	{
		Warn( "CRenderQueryGL::BeginQuery - Issued a Begin on a non-occlusion query!\n" );
		return;
	}
	// One exchange both tests and claims the query, so of two threads beginning it at once only
	// one finds 0 and writes a record.
	if ( pQuery->State().exchange( 1, std::memory_order_acq_rel ) != 0 )
	{
		Warn( "CRenderQueryGL::BeginQuery - Issued on an in-progress query!\n" );
		return;
	}
	WriteQueryRecord( pContext, BEGIN_QUERY_HEADER, pQuery );
}

void RecordEnd( CRenderQueryGL *pQuery, CRenderContextBase *pContext )
{
	// 3: the render thread ran the begin before this end was recorded, which is the
	// normal course when begin and end travel in two lists.
	uint32_t nOld = pQuery->State().exchange( 2, std::memory_order_acq_rel );
	// 0 is accepted as well as 1 and 3, because an event query has an end but no begin.
	if ( nOld == 2 || nOld == 4 )
	{
		Warn( "CRenderQueryGL::EndQuery - Issued on an in-progress query!\n" );
		return;
	}
	if ( pContext )
		WriteQueryRecord( pContext, END_QUERY_HEADER, pQuery );
}

void CPendingQueriesGL::Add( CRenderQueryGL *pQuery )
{
	// A query ended again while its result is still pending stays listed once.
	if ( !m_Queries.HasElement( pQuery ) )
		m_Queries.AddToTail( pQuery );
}

void CPendingQueriesGL::Remove( CRenderQueryGL *pQuery )
{
	int i = m_Queries.Find( pQuery );
	if ( i >= 0 )
		m_Queries.Remove( i );
}

void CPendingQueriesGL::Poll( bool bWait )
{
	// The index moves on only past a query that stays. If the first of three is answered, it is
	// removed, the second slides to index 0 and is looked at next.
	for ( int i = 0; i < m_Queries.Count(); )
	{
		CRenderQueryGL *pQuery = m_Queries[i];
		// With no GL object there is nothing to ask; the query goes idle with its old result, so a
		// waiter is let go.
		if ( !pQuery->m_pGLQuery )
		{
			m_Queries.Remove( i );
			pQuery->State().exchange( 0, std::memory_order_acq_rel );
			continue;
		}
		uint32_t nResult = 0;
		int r = pQuery->m_pGLQuery->GetData( &nResult, 4, bWait );
		// 0 means GL has no answer yet, 2 an error, which is stored as result 0 so that the query
		// still finishes.
		if ( r == 0 )
		{
			++i;
			continue;
		}
		if ( r == 2 )
		{
			Warn( "Error getting CGLMQuery result.\n" );
			nResult = 0;
		}
		m_Queries.Remove( i );
		// The result goes in before the state: the moment the state reads 0, another thread may
		// fetch the result or begin the query again.
		pQuery->m_nResult.exchange( nResult, std::memory_order_acq_rel );
		pQuery->State().exchange( 0, std::memory_order_acq_rel );
	}
}

CPendingQueriesGL &PendingQueriesGL()
{
	static CPendingQueriesGL s_Pending;
	return s_Pending;
}

namespace
{
void RunEndQuery( CRenderQueryGL *pQuery )
{
	// An occlusion query arrives with 3 if its end was recorded before the begin ran (1, 2, 3, 4),
	// or with 2 if after (1, 3, 2, 4). An event query goes 0, 2, 4.
	uint32_t nOld = pQuery->State().exchange( 4, std::memory_order_acq_rel );
	if ( nOld == 2 || nOld == 3 )
	{
		if ( pQuery->m_pGLQuery )
			pQuery->m_pGLQuery->Stop();
	}
	else
		Warn( "CRenderQueryGL - Threadsafety problem with query object state!\n" );
	// Listed even after a bad transition, since Poll is what brings the state back to 0.
	PendingQueriesGL().Add( pQuery );
}

// Polls without blocking in GL, so the time limit holds. The query's end must already have run:
// this is the render thread, and nothing in the loop could run it.
void RunBlockForQuery( CRenderQueryGL *pQuery, float flLimit )
{
	if ( !pQuery )
		return;
	uint64_t nDeadline = Plat_TicksAfterSecsF( flLimit );
	while ( pQuery->GetState() != 0 )
	{
		PendingQueriesGL().Poll( false );
		// The state is checked again, so an answer from the very last poll does not count as a
		// timeout.
		if ( pQuery->GetState() != 0 && Plat_RelativeTicks() > nDeadline )
		{
			// The query stays pending: its old result must not read as this one's, and a
			// later poll still stores the answer when GL gives it.
			if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
				LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, "Bailing out of OnBlockForQuery after %.3f seconds\n", double( flLimit ) );
			return;
		}
	}
}
} // namespace

void OnBeginQuery( CRenderThreadGL *, const uint8_t *pRecord, uint8_t )
{
	CRenderQueryGL *pQuery = QueryOf( pRecord );
	if ( pQuery->m_nQueryType != RENDER_QUERY_OCCLUSION )
	{
		Warn( "CRenderQueryGL - Issued a Begin on a non-occlusion query\n" );
		return;
	}
	// 1: the end is not recorded yet (it may travel in a later list); 2: it is.
	uint32_t nOld = pQuery->State().exchange( 3, std::memory_order_acq_rel );
	if ( nOld == 1 || nOld == 2 )
	{
		if ( pQuery->m_pGLQuery )
			pQuery->m_pGLQuery->Start();
	}
	else
		Warn( "CRenderQueryGL - Threadsafety problem with query object state!\n" );
}

void OnEndQuery( CRenderThreadGL *, const uint8_t *pRecord, uint8_t )
{
	RunEndQuery( QueryOf( pRecord ) );
}

void OnDestroyQuery( CRenderThreadGL *pThread, const uint8_t *pRecord, uint8_t )
{
	DestroyQueryOnRenderThread( pThread, QueryOf( pRecord ) );
}

void DestroyQueryOnRenderThread( CRenderThreadGL *pThread, CRenderQueryGL *pQuery )
{
	if ( !pQuery )
		return;
	// Must come before the delete, or the next Poll would follow a dangling pointer.
	PendingQueriesGL().Remove( pQuery );
	// A query given back after its context was destroyed (the frame sync's, released
	// with the context) lost its GL object with it: only the record goes.
	if ( pThread && !pThread->GetGLMContext() && pQuery->m_pGLQuery )
	{
		pQuery->m_pGLQuery->m_nName = 0;
		pQuery->m_pGLQuery->m_pFence = nullptr;
	}
	pQuery->DestroyGLObject();
	delete pQuery;
}

void OnBlockForQuery( CRenderThreadGL *, const uint8_t *pRecord, uint8_t )
{
	RenderCmdBlockForQuery_t rec;
	memcpy( &rec, pRecord, sizeof( rec ) );
	RunBlockForQuery( rec.m_pQuery, rec.m_flTimeLimit );
}

void RegisterQueryHandlersGL( CRenderThreadGL *pThread )
{
	pThread->SetHandler( RENDER_CMD_BEGIN_QUERY, &OnBeginQuery );
	pThread->SetHandler( RENDER_CMD_END_QUERY, &OnEndQuery );
	pThread->SetHandler( RENDER_CMD_DESTROY_QUERY, &OnDestroyQuery );
	pThread->SetHandler( RENDER_CMD_BLOCK_FOR_QUERY, &OnBlockForQuery );
}

void CFrameSyncGL::IssueFrameQuery( CRenderThreadBase *, CRenderQueryBase *pBase )
{
	auto *pQuery = static_cast<CRenderQueryGL *>( pBase );
	if ( !CRenderResource::IsUsable( pQuery ) )
		return;
	// Nothing is recorded, but the state has to become 2 first, or RunEndQuery would find 0 and
	// warn instead of stopping the GL query.
	RecordEnd( pQuery, nullptr );
	RunEndQuery( pQuery );
}

void CFrameSyncGL::WaitFrameQuery( CRenderThreadBase *, CRenderQueryBase *pBase, float flLimit )
{
	auto *pQuery = static_cast<CRenderQueryGL *>( pBase );
	if ( !CRenderResource::IsUsable( pQuery ) )
		return;
	uint64_t nResult = 0;
	// Already idle, so there is nothing to wait for.
	if ( pQuery->GetData( &nResult ) == 0 )
		return;
	RunBlockForQuery( pQuery, flLimit );
}
