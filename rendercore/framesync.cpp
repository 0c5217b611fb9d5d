// Frame sync, the query base and the occlusion-query pool.
#include "rendercore/framesync.h"

#include <cstddef>
#include "plin1/convar.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/renderdevicebase.h"

// Read at each frame end, so a change takes effect at once; turning it off stops new queries,
// while issued ones are still waited for.
ConVar r_frame_sync_enable( "r_frame_sync_enable", "1", 0 );

COcclusionQueryPool g_OcclusionQueryPool;

namespace
{
constexpr int OCCLUSION_POOL_BLOCK = 32;   // records per block of the pool's fixed memory
constexpr int MAX_BLOCKING_WARNINGS = 5;
} // namespace

CRenderQueryBase::CRenderQueryBase( uint32_t nType ) : CRenderResource( RENDER_RESOURCE_QUERY ), m_nQueryType( nType )
{
	m_nBegun.exchange( 0, std::memory_order_acq_rel );
	m_nResult.exchange( 0, std::memory_order_acq_rel );
}

// ---- Frame sync ----

CFrameSyncBase::CFrameSyncBase() : m_pQueries{}, m_nCurrent( 0 ), m_bIssued{}
{
}

void CFrameSyncBase::CreateQueries( IRenderDevice *pDevice )
{
	for ( int i = 0; i < 2; ++i )
	{
		m_pQueries[i] = pDevice ? pDevice->CreateQuery( RENDER_QUERY_EVENT ) : nullptr;
		m_bIssued[i] = 0;
	}
}

// The wait comes first because a query must be finished with before it is issued again. The issued
// mark is cleared even if the wait ran into its limit.
void CFrameSyncBase::Step( CRenderThreadBase *pThread, int i, bool bIssue, float flLimit )
{
	if ( m_bIssued[i] )
	{
		WaitFrameQuery( pThread, m_pQueries[i], flLimit );
		m_bIssued[i] = 0;
	}
	if ( bIssue )
	{
		IssueFrameQuery( pThread, m_pQueries[i] );
		m_bIssued[i] = 1;
	}
}

void CFrameSyncBase::EndFrame( CRenderThreadBase *pThread )
{
	// The queries are made as a pair, so the first stands for both; without a device it is null
	// and frame sync does nothing.
	if ( !m_pQueries[0] )
		return;
	int nOld = m_nCurrent;
	// The index flips between 0 and 1. If query 0 was issued last frame, this frame waits for 0
	// and issues 1, and the next waits for 1.
	m_nCurrent = nOld ^ 1;
	Step( pThread, nOld, false, 0.25f );
	if ( r_frame_sync_enable.GetInt() != 0 )
		Step( pThread, m_nCurrent, true, 0.25f );
}

void CFrameSyncBase::ReleaseQueries( CRenderThreadBase *pThread )
{
	for ( int i = 0; i < 2; ++i )
	{
		if ( !m_pQueries[i] )
			continue;
		CRenderQueryBase *pQuery = TakeQuery( pThread, i );
		if ( g_pCurrentRenderDevice )
			g_pCurrentRenderDevice->DestroyQuery( pQuery );
	}
}

CRenderQueryBase *CFrameSyncBase::TakeQuery( CRenderThreadBase *pThread, int i )
{
	CRenderQueryBase *pQuery = m_pQueries[i];
	// An issued query is waited for before it is handed over, as the caller may destroy it at
	// once.
	if ( pQuery )
		Step( pThread, i, false, 2.0f );
	m_pQueries[i] = nullptr;
	m_bIssued[i] = 0;
	return pQuery;
}

// ---- Occlusion-query pool ----

COcclusionQueryPool::COcclusionQueryPool() : m_List( OCCLUSION_POOL_BLOCK ), m_nFrame( 0 ), m_nBlockingWarnings( 0 )
{
}

OcclusionQueryObject_t *COcclusionQueryPool::AllocateOcclusionQueryObject()
{
	AUTO_LOCK( m_Mutex );
	intptr_t nIndex = m_List.AddToTail();
	// The list's index is the element's address, so the cast turns it into the object that the
	// host holds.
	auto *pObject = reinterpret_cast<OcclusionQueryObject_t *>( nIndex );
	OcclusionQueryData_t &data = pObject->m_Element;
	// A reused record still carries its former contents, so each field is set anew.
	for ( int i = 0; i < 4; ++i )
	{
		data.m_pQueries[i] = nullptr;
		data.m_bIssued[i] = 0;
	}
	data.m_nLastResult = -1;
	data.m_nIssueFrame = 0xFFFFFFFF;
	data.m_nNextIndex = 0;
	return pObject;
}

void COcclusionQueryPool::FreeOcclusionQueryObject( OcclusionQueryObject_t *pObject )
{
	AUTO_LOCK( m_Mutex );
	// Only the record goes back. Its device queries are not destroyed here, so the caller must
	// have dealt with them.
	m_List.Remove( reinterpret_cast<intptr_t>( pObject ) );
}

int COcclusionQueryPool::Count()
{
	AUTO_LOCK( m_Mutex );
	return m_List.Count();
}

bool COcclusionQueryPool::TakeBlockingWarning()
{
	int32_t n = m_nBlockingWarnings.load( std::memory_order_relaxed );
	// A failed exchange reloads n, so the limit is tested again each time and the count stops at
	// five, whatever the number of threads.
	while ( n < MAX_BLOCKING_WARNINGS )
		if ( m_nBlockingWarnings.compare_exchange_weak( n, n + 1, std::memory_order_acq_rel ) )
			return true;
	return false;
}

// ---- layout ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert( offsetof( CRenderQueryBase, m_nQueryType ) == 16 && offsetof( CRenderQueryBase, m_nBegun ) == 20 &&
			   offsetof( CRenderQueryBase, m_nResult ) == 24 && sizeof( CRenderQueryBase ) == 32 );
// A nested type may read the protected members, which a check at file scope could not.
struct CFrameSyncBase::LayoutCheck
{
	static_assert( offsetof( CFrameSyncBase, m_pQueries ) == 8 && offsetof( CFrameSyncBase, m_nCurrent ) == 24 &&
				   offsetof( CFrameSyncBase, m_bIssued ) == 28 );
};
#pragma GCC diagnostic pop
// Four 8-byte pointers put the last result at 32; the issue marks end the record at 48, where the
// list links begin.
static_assert( offsetof( OcclusionQueryData_t, m_nLastResult ) == 32 && offsetof( OcclusionQueryData_t, m_nIssueFrame ) == 36 &&
			   offsetof( OcclusionQueryData_t, m_nNextIndex ) == 40 && offsetof( OcclusionQueryData_t, m_bIssued ) == 44 );
static_assert( offsetof( OcclusionQueryObject_t, m_Previous ) == sizeof( OcclusionQueryData_t ) &&
			   offsetof( OcclusionQueryObject_t, m_Next ) == sizeof( OcclusionQueryData_t ) + 8 );
