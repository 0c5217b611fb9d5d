// The render utilities: occlusion-query objects over the pooled ring of four device
// queries each.
#include "rendercore/renderutils.h"

#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/irendercontext.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/rendersystemlog.h"

CRenderUtils g_RenderUtils;
EXPOSE_SINGLE_INTERFACE_GLOBALVAR( CRenderUtils, IRenderUtils, RENDER_UTILS_INTERFACE_VERSION, g_RenderUtils );

namespace
{
constexpr uint32_t QUERY_DATA_PENDING = 4;

// The record of a live object; null for a null object or one given back to the pool.
OcclusionQueryData_t *LiveData( OcclusionQueryObject_t *pObject )
{
	// An object already given back to the pool is treated like null, so destroying it twice or
	// resetting it late does nothing.
	if ( !pObject || COcclusionQueryPool::IsFreed( pObject ) )
		return nullptr;
	return &pObject->m_Element;
}

// Reads query i when its data is there; answers GetQueryData's code.
uint32_t ReadQuery( OcclusionQueryData_t &data, uint32_t i )
{
	uint64_t nResult = 0;
	uint32_t nCode = g_pRenderDevice ? g_pRenderDevice->GetQueryData( data.m_pQueries[i], &nResult ) : 0xFFFFFFFF;
	// Only code 0 stores a count and frees the slot. On another code, also the 0xFFFFFFFF given
	// without a device, the slot stays issued and is asked again at the next read.
	if ( nCode == 0 )
	{
		data.m_nLastResult = int32_t( nResult );
		data.m_bIssued[i] = 0;
	}
	return nCode;
}
} // namespace

OcclusionQueryObject_t *CRenderUtils::CreateOcclusionQueryObject()
{
	if ( !g_pRenderDevice )
	{
		Log_Error( LOG_RENDERSYSTEM, "CreateOcclusionQueryObject: no render device is connected.\n" );
		return nullptr;
	}
	OcclusionQueryObject_t *pObject = g_OcclusionQueryPool.AllocateOcclusionQueryObject();
	for ( CRenderQueryBase *&pQuery : pObject->m_Element.m_pQueries )
		pQuery = g_pRenderDevice->CreateQuery( RENDER_QUERY_OCCLUSION );
	return pObject;
}

void CRenderUtils::DestroyOcclusionQueryObject( OcclusionQueryObject_t *pObject )
{
	OcclusionQueryData_t *pData = LiveData( pObject );
	if ( !pData )
		return;
	for ( CRenderQueryBase *&pQuery : pData->m_pQueries )
	{
		if ( pQuery && g_pRenderDevice )
			g_pRenderDevice->DestroyQuery( pQuery );
		pQuery = nullptr;
	}
	g_OcclusionQueryPool.FreeOcclusionQueryObject( pObject );
}

int32_t CRenderUtils::GetOcclusionQueryResult( OcclusionQueryObject_t *pObject )
{
	if ( !pObject )
		return -1;
	OcclusionQueryData_t *pData = LiveData( pObject );
	if ( !pData )
		return pObject->m_Element.m_nLastResult;
	// Reads from the oldest query to the newest, so the latest finished one is stored last and
	// wins. With m_nNextIndex 2 the order is 2, 3, 0, 1, and slot 1 was ended last.
	for ( uint32_t k = 0; k < 4; ++k )
	{
		uint32_t i = ( pData->m_nNextIndex + k ) & 3;
		if ( pData->m_bIssued[i] )
			ReadQuery( *pData, i );
	}
	return pData->m_nLastResult;
}

void CRenderUtils::ResetOcclusionQueryObject( OcclusionQueryObject_t *pObject )
{
	OcclusionQueryData_t *pData = LiveData( pObject );
	if ( !pData )
		return;
	// Clearing the flags drops the counts of queries still in flight: nothing reads them any more.
	// The place in the ring is kept.
	for ( uint8_t &bIssued : pData->m_bIssued )
		bIssued = 0;
	pData->m_nLastResult = -1;
}

bool CRenderUtils::BeginOcclusionQuery( OcclusionQueryObject_t *pObject, IRenderContext *pContext )
{
	OcclusionQueryData_t *pData = LiveData( pObject );
	if ( !pData || !pContext )
		return false;
	uint32_t i = pData->m_nNextIndex & 3;
	// All four slots have been used since this one was ended. Its count must be read out before
	// the query is begun again, or it would be lost.
	if ( pData->m_bIssued[i] )
	{
		uint32_t nCode = ReadQuery( *pData, i );
		if ( nCode == QUERY_DATA_PENDING )
		{
			// Warns only when the object's latest query was ended in this same frame, which means
			// the ring was used up within it; a slot pending from earlier frames is refused
			// silently.
			if ( pData->m_nIssueFrame == g_OcclusionQueryPool.GetFrame() && g_OcclusionQueryPool.TakeBlockingWarning() )
			{
				DevWarning( "blocking issue in occlusion queries!!\n" );
				if ( Plat_IsInDebugSessionRaw() )
					DebuggerBreak();
			}
			return false;
		}
		if ( nCode != 0 )
			return false;
	}
	pContext->BeginQuery( pData->m_pQueries[i] );
	return true;
}

void CRenderUtils::EndOcclusionQuery( OcclusionQueryObject_t *pObject, IRenderContext *pContext )
{
	OcclusionQueryData_t *pData = LiveData( pObject );
	if ( !pData || !pContext )
		return;
	// Begin does not advance the index, so this is the slot it used. Call this only after a Begin
	// that returned true.
	uint32_t i = pData->m_nNextIndex & 3;
	pContext->EndQuery( pData->m_pQueries[i] );
	pData->m_bIssued[i] = 1;
	pData->m_nIssueFrame = g_OcclusionQueryPool.GetFrame();
	// Moves on round the ring: after slot 3 comes ( 3 + 1 ) & 3 = 0.
	pData->m_nNextIndex = ( i + 1 ) & 3;
}
