#include "rendercore/renderthreadbase.h"

#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "rendercore/renderdevicebase.h"

CRenderThreadBase::CRenderThreadBase( CRenderDeviceBase *pDevice, uint32_t nQueueMode )
	: m_nCompletedFrames( 0 ),
	  m_pDevice( pDevice ),
	  m_nQueueMode( nQueueMode ),
	  m_WakeEvent( false ),
	  m_nWaiting( 1 ),   // set, so that the first submission wakes the thread
	  m_bStop( 0 ),
	  m_pfnExecutor( nullptr ),
	  m_pfnReleaser( nullptr ),
	  m_pExecuting( nullptr ),
	  m_bThreadJoined( false )
{
}

CRenderThreadBase::~CRenderThreadBase()
{
	// The loop must be over before the queue goes: stop and join a thread still running.
	if ( m_nQueueMode == RENDER_QUEUE_THREADED && !m_bThreadJoined && m_pDevice && m_pDevice->GetDeviceObjectA() )
	{
		Stop();
		if ( !m_bThreadJoined )
		{
			Warning( "Render thread did not stop; waiting for it before its queue is freed.\n" );
			JoinThread( false );
		}
	}
	GiveBackUnrunLists();
}

int CRenderThreadBase::GiveBackUnrunLists()
{
	int nLists = 0;
	RenderQueueItem_t item;
	while ( m_Queue.PopItem( &item ) )
	{
		GiveBackUnrun( item.m_pList, item.m_bKeep );
		++nLists;
	}
	// Nodes touched since the last present go back to the device, as a present gives them.
	for ( RenderCompletionNode_t *pNode : m_TouchedNodes )
	{
		nLists += GiveBackWaiting( pNode );
		pNode->m_nTouchedIndex = -1;
		if ( m_pDevice )
			m_pDevice->FreeListNode( pNode );
	}
	m_TouchedNodes.Reset();
	return nLists;
}

void CRenderThreadBase::GiveBackUnrun( CCommandStream *pList, bool bKeep )
{
	pList->m_pNextWaiting = nullptr;
	pList->m_bParkedKeep = 0;
	if ( bKeep )
		return;
	if ( m_pfnReleaser )
		m_pfnReleaser( m_pDevice, pList );
	FreeCommandListChunks( pList );
	ReleaseCommandBufferToPool( pList );
}

int CRenderThreadBase::GiveBackWaiting( RenderCompletionNode_t *pNode )
{
	int nLists = 0;
	for ( CCommandStream *p = pNode->m_pWaitingHead; p; )
	{
		CCommandStream *pNext = p->m_pNextWaiting;
		GiveBackUnrun( p, p->m_bParkedKeep );
		p = pNext;
		++nLists;
	}
	pNode->m_pWaitingHead = nullptr;
	return nLists;
}

void CRenderThreadBase::SubmitCommandBuffer( CCommandStream *pList, uint8_t bKeep, bool bMoreToCome )
{
	if ( m_nQueueMode == RENDER_QUEUE_INLINE )
	{
		ExecuteCommandBuffer( pList, bKeep );
		return;
	}
	m_Queue.PushItem( RenderQueueItem_t{ pList, bKeep } );
	if ( bMoreToCome )
		return;
	// The flag is read by a read-modify-write, ordered with the thread's raising of it:
	// either this reads the raised flag, or the thread, looking at the queue after
	// raising it, finds the list.
	if ( m_nQueueMode == RENDER_QUEUE_THREADED && m_nWaiting.fetch_add( 0, std::memory_order_acq_rel ) )
		WakeIfWaiting();
}

void CRenderThreadBase::WakeIfWaiting()
{
	if ( m_nWaiting.load( std::memory_order_acquire ) )
		m_WakeEvent.Set();
}

void CRenderThreadBase::ThreadLoop()
{
	bool bSpun = false;
	while ( !m_bStop.load( std::memory_order_acquire ) )
	{
		RenderQueueItem_t item;
		if ( m_Queue.PopItem( &item ) )
		{
			ExecuteCommandBuffer( item.m_pList, item.m_bKeep );
			bSpun = false;
			continue;
		}
		if ( m_nQueueMode != RENDER_QUEUE_THREADED )
			return;
		if ( !bSpun )
		{
			for ( int i = 0; i < 4; ++i )
				ThreadPause();
			bSpun = true;
			continue;
		}
		OnIdle();
		m_nWaiting.exchange( 1, std::memory_order_acq_rel );
		// A submission that read the flag as 0 just before this did not wake us: one more
		// look at the queue, so that its list does not wait for the wait's limit.
		if ( m_Queue.IsEmpty() )
			m_WakeEvent.Wait( 1000 );
		m_nWaiting.exchange( 0, std::memory_order_acq_rel );
		bSpun = false;
	}
}

RenderCompletionNode_t *CRenderThreadBase::FirstUnmetDependency( CCommandStream *pList )
{
	for ( RenderCompletionNode_t *pNode : pList->m_Dependencies )
		if ( pNode->m_nCount != 0 )
			return pNode;
	return nullptr;
}

void CRenderThreadBase::Touch( RenderCompletionNode_t *pNode )
{
	if ( pNode->m_nTouchedIndex == -1 )
	{
		pNode->m_nTouchedIndex = m_TouchedNodes.Count();
		m_TouchedNodes.AddToTail( pNode );
	}
}

void CRenderThreadBase::Park( CCommandStream *pList, RenderCompletionNode_t *pNode )
{
	pList->m_pNextWaiting = pNode->m_pWaitingHead;
	pNode->m_pWaitingHead = pList;
}

void CRenderThreadBase::ExecuteCommandBuffer( CCommandStream *pList, uint8_t bKeep )
{
	if ( RenderCompletionNode_t *pUnmet = FirstUnmetDependency( pList ) )
	{
		pList->m_bParkedKeep = bKeep;
		Park( pList, pUnmet );
		Touch( pUnmet );
		return;
	}

	CCommandStream *pCurrent = pList;
	CCommandStream *pReadyHead = nullptr;
	CCommandStream *pReadyTail = nullptr;
	for ( ;; )
	{
		m_pExecuting = pCurrent;
		m_pfnExecutor( m_pDevice, pCurrent, bKeep );
		m_pExecuting = nullptr;
		for ( RenderCompletionNode_t *pNode : pCurrent->m_Completions )
		{
			if ( pNode->m_nCount == 0 )
			{
				// More lists complete it than it was made for: its count stays 0.
				AssertMsg( pNode->m_nCount != 0, "completion node counted down below zero\n" );
				continue;
			}
			if ( --pNode->m_nCount != 0 )
				continue;
			Touch( pNode );
			for ( CCommandStream *pWaiting = pNode->m_pWaitingHead; pWaiting; )
			{
				CCommandStream *pNextWaiting = pWaiting->m_pNextWaiting;
				if ( RenderCompletionNode_t *pUnmet = FirstUnmetDependency( pWaiting ) )
				{
					Park( pWaiting, pUnmet );
				}
				else
				{
					pWaiting->m_pNextWaiting = nullptr;
					if ( pReadyTail )
						pReadyTail->m_pNextWaiting = pWaiting;
					else
						pReadyHead = pWaiting;
					pReadyTail = pWaiting;
				}
				pWaiting = pNextWaiting;
			}
			pNode->m_pWaitingHead = nullptr;
		}
		if ( !bKeep )
			ReleaseCommandBufferToPool( pCurrent );
		if ( !pReadyHead )
			return;
		pCurrent = pReadyHead;
		pReadyHead = pCurrent->m_pNextWaiting;
		if ( !pReadyHead )
			pReadyTail = nullptr;
		pCurrent->m_pNextWaiting = nullptr;
		// A released list keeps the keep flag it was submitted with: a kept list is
		// still its holder's after it ran.
		bKeep = pCurrent->m_bParkedKeep;
		pCurrent->m_bParkedKeep = 0;
	}
}

void CRenderThreadBase::ResolveDependencies()
{
	// The list running now counts its completions down after its present: a node among
	// them stays touched until the next present instead of going to the pool before that
	// count, and then a second time once the count has touched it again.
	CInlineResetVector<RenderCompletionNode_t *, 16> stillCounted;
	for ( RenderCompletionNode_t *pNode : m_TouchedNodes )
	{
		if ( pNode->m_pWaitingHead )
		{
			Warning( "Unsatisfied dependency at present time = death!" );
			GiveBackWaiting( pNode );
		}
		pNode->m_nTouchedIndex = -1;
		if ( m_pExecuting && m_pExecuting->m_Completions.HasElement( pNode ) )
			stillCounted.AddToTail( pNode );
		else
			m_pDevice->FreeListNode( pNode );
	}
	m_TouchedNodes.Reset();
	for ( RenderCompletionNode_t *pNode : stillCounted )
		Touch( pNode );
}

void CRenderThreadBase::JoinThread( bool bLimited )
{
	ThreadHandle_t hThread = m_pDevice ? m_pDevice->GetDeviceObjectA() : nullptr;
	if ( hThread && ThreadJoin( hThread, bLimited ? 20 : TT_INFINITE ) )
		m_bThreadJoined = true;
}

void CRenderThreadBase::Stop()
{
	if ( m_nQueueMode != RENDER_QUEUE_THREADED )
	{
		m_bStop.store( 1, std::memory_order_release );
		return;
	}
	if ( m_bThreadJoined )
		return;
	for ( int i = 0; i < 100; ++i )
	{
		m_bStop.store( 1, std::memory_order_release );
		WakeIfWaiting();
		JoinThread( true );
		if ( m_bThreadJoined )
			return;
	}
	Warning( "Timed out waiting for thread to exit? hung?" );
}
