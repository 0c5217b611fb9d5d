// Constant-buffer blocks, their pools, and the deferred releases that keep a released
// block from being reused before the render thread has finished the frames that may
// still read it: a block released during a frame is bound to the device event of that
// frame's present, then, once the render thread has run the present, to a fence of the
// next completed frame.
#include <algorithm>
#include <cstring>
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "rendercore/renderdevicebase.h"
#include "temporaryrendercontext.h"

uint32_t ConstantBufferSizeClass( uint32_t nBytes )
{
	uint32_t n = nBytes / 16;
	// Expects a multiple of 16, since the division drops a remainder. 48 bytes give n = 3 and 32 -
	// clz( 2 ) = 2, the 64-byte class; 8192 give 9, the last pooled class. The test for n <= 1
	// also keeps zero away from __builtin_clz, whose result is undefined there.
	return n <= 1 ? 0 : 32 - uint32_t( __builtin_clz( n - 1 ) );
}

namespace
{
uint32_t RoundUp( uint32_t n, uint32_t nMultiple )
{
	// Works for multiples that are not powers of two; a multiple of 0 leaves n as it is.
	return nMultiple ? ( n + nMultiple - 1 ) / nMultiple * nMultiple : n;
}
} // namespace

ConstantBufferHandle_t CRenderDeviceBase::AllocateConstantBuffer( uint8_t nUsage, uint32_t nCount, uint32_t nSize, uint32_t nElementSize,
	uint16_t nFlags )
{
	uint32_t nStride = RoundUp( nElementSize, 16 );
	uint32_t nTotal = nStride * nCount;
	EarlyInit_Plin0();
	auto *pBlock = static_cast<ConstantBufferBlock_t *>( g_pMemAlloc->Alloc( sizeof( ConstantBufferBlock_t ) + nTotal ) );
	if ( !pBlock )
		return nullptr;
	// The data must start at zero: CreateConstantBuffer copies only the caller's bytes and relies
	// on this for the padding behind them. A zero use stamp marks a block that no context has
	// bound.
	memset( pBlock, 0, sizeof( ConstantBufferBlock_t ) + nTotal );
	pBlock->m_nRequestedSize = nSize;
	pBlock->m_nStride = nStride;
	pBlock->m_nTotalBytes = nTotal;
	pBlock->m_nElementCount = nCount;
	pBlock->m_nFlags = nFlags;
	pBlock->m_nUsage = nUsage;
	// Blocks resting in a pool stay counted, because only FreeConstantBuffer lowers the two
	// counters.
	m_nConstantBufferCount.fetch_add( 1, std::memory_order_relaxed );
	m_nConstantBufferBytes.fetch_add( nTotal, std::memory_order_relaxed );
	return pBlock;
}

void CRenderDeviceBase::FreeConstantBuffer( ConstantBufferHandle_t hBuffer )
{
	if ( !hBuffer )
		return;
	m_nConstantBufferCount.fetch_sub( 1, std::memory_order_relaxed );
	// Relies on m_nTotalBytes being unchanged since allocation; reuse from a pool rewrites the
	// stride but not the total.
	m_nConstantBufferBytes.fetch_sub( hBuffer->m_nTotalBytes, std::memory_order_relaxed );
	g_pMemAlloc->Free( hBuffer );
}

ConstantBufferHandle_t CRenderDeviceBase::CreateConstantBuffer( int nUsage, uint32_t nSize, const void *pData )
{
	uint32_t nRounded = RoundUp( nSize, 16 );
	ConstantBufferHandle_t hBuffer =
		AllocateConstantBuffer( uint8_t( nUsage ), 1, nRounded, nRounded, ( pData && nUsage == 0 ) ? CONSTANT_BUFFER_WITH_INITIAL_DATA : 0 );
	if ( !hBuffer || !pData )
		return hBuffer;
	// Initial data for a dynamic buffer is ignored, not fatal: the caller still gets the zeroed
	// buffer.
	if ( nUsage != 0 )
	{
		Warning( " Can't specify initial state of dynamic constant buffers at creation time!\n" );
		return hBuffer;
	}
	CTemporaryRenderContext context( this, RENDER_TEXTURE_HANDLE_INVALID );
	if ( !context )
	{
		// A static buffer without its contents would be wrong for good: refuse it.
		FreeConstantBuffer( hBuffer );
		return nullptr;
	}
	// The caller's data is nSize bytes; the rest of the rounded buffer stays zero.
	context->SetConstantBufferData( hBuffer, pData, nSize );
	return hBuffer;
}

ConstantBufferHandle_t CRenderDeviceBase::CreateConstantBufferEx( int nUsage, uint32_t nSize, uint32_t nCount, uint32_t nFlags )
{
	uint16_t nBlockFlags = ( nFlags & 1 ) ? CONSTANT_BUFFER_CALLER_FLAG : 0;
	if ( nFlags & 2 )
	{
		// Pooled blocks are always allocated with usage 1, so a pooled request for any other usage
		// is refused.
		if ( nUsage != 1 )
			return nullptr;
		nBlockFlags |= CONSTANT_BUFFER_POOLED;
	}
	uint32_t nSize16 = RoundUp( nSize, 16 );
	// With an alignment of 256, a size of 100 becomes 112 and then a stride of 256, which is size
	// class 4.
	uint32_t nStride = RoundUp( nSize16, GetConstantBufferAlignment() );
	if ( nBlockFlags & CONSTANT_BUFFER_POOLED )
		return AllocatePooledConstantBuffer( nCount, nSize16, nStride, ConstantBufferSizeClass( nStride ), nBlockFlags );
	return AllocateConstantBuffer( uint8_t( nUsage ), nCount, nSize16, nStride, nBlockFlags );
}

// Only queues the block, since submitted frames may still read it. Individual blocks wait for
// FreeReleasedConstantBuffers to compare their use stamp; pooled ones travel through
// QueueDeferredReleases and ReleaseBlocksAtPresent back to a pool.
void CRenderDeviceBase::DestroyConstantBuffer( ConstantBufferHandle_t hBuffer )
{
	if ( !hBuffer )
		return;
	if ( hBuffer->m_nFlags & CONSTANT_BUFFER_POOLED )
		m_ReleasedPooledBlocks.Push( hBuffer );
	else
		m_ReleasedIndividualBlocks.Push( hBuffer );
}

void CRenderDeviceBase::PushReleasedPooledBlock( ConstantBufferBlock_t *pBlock )
{
	m_ReleasedPooledBlocks.Push( pBlock );
}

int CRenderDeviceBase::GetConstantBufferUsage( ConstantBufferHandle_t hBuffer )
{
	return hBuffer ? hBuffer->m_nUsage : 0;
}

uint32_t CRenderDeviceBase::GetConstantBufferSize( ConstantBufferHandle_t hBuffer )
{
	// This is the aligned size of one element, not the size requested or the total of all
	// elements.
	return hBuffer ? hBuffer->m_nStride : 0;
}

uint32_t CRenderDeviceBase::GetConstantBufferLayout( ConstantBufferHandle_t hBuffer, uint32_t *pStride, uint32_t *pCount )
{
	if ( pStride )
		*pStride = hBuffer ? hBuffer->m_nStride : 0;
	if ( pCount )
		*pCount = hBuffer ? hBuffer->m_nElementCount : 0;
	return hBuffer ? hBuffer->m_nTotalBytes : 0;
}

// Takes the first block with the same stride and kind and at most two elements more than asked
// for. Entry n - 2 holds the blocks of n elements, so a request for 5 searches entries 3, 4 and 5.
// nCount must be at least 2; smaller requests belong to the single-element pools.
ConstantBufferBlock_t *CRenderDeviceBase::TakeMultiElementBlock( uint32_t nCount, uint32_t nStride, uint16_t nFlags )
{
	AUTO_LOCK( m_PoolMutex );
	const uint16_t nKindBits = CONSTANT_BUFFER_TRANSIENT | CONSTANT_BUFFER_CALLER_FLAG;
	for ( uint32_t n = nCount; n <= nCount + 2; ++n )
	{
		int nEntry = int( n ) - 2;
		if ( nEntry >= m_MultiElementPools.Count() )
			break;
		// Walking the links instead of the blocks lets the head and a middle block be unlinked by
		// the same assignment.
		for ( ConstantBufferBlock_t **ppLink = &m_MultiElementPools[nEntry]; *ppLink; ppLink = &( *ppLink )->m_pNext )
		{
			ConstantBufferBlock_t *pBlock = *ppLink;
			if ( pBlock->m_nStride == nStride && ( pBlock->m_nFlags & nKindBits ) == ( nFlags & nKindBits ) )
			{
				*ppLink = pBlock->m_pNext;
				pBlock->m_pNext = nullptr;
				return pBlock;
			}
		}
	}
	return nullptr;
}

ConstantBufferHandle_t CRenderDeviceBase::AllocatePooledConstantBuffer( uint32_t nCount, uint32_t nSize, uint32_t nStride,
	uint32_t nSizeClass, uint16_t nFlags )
{
	uint32_t nKind = ( ( nFlags & CONSTANT_BUFFER_TRANSIENT ) ? 2 : 0 ) + ( ( nFlags & CONSTANT_BUFFER_CALLER_FLAG ) ? 1 : 0 );
	bool bSingle = nCount <= 1;
	// The single-element pools end at 8 KB: a larger block is allocated for itself and
	// freed, not pooled, when it comes back.
	bool bHeap = bSingle && nSizeClass >= CONSTANT_BUFFER_SIZE_CLASSES;
	if ( !bHeap )
	{
		// The second attempt runs only if reclaiming returned something to the pools. Otherwise,
		// also when another thread holds the reclaim lock, a new block is allocated at once
		// instead of waiting.
		for ( int nAttempt = 0; nAttempt < 2; ++nAttempt )
		{
			ConstantBufferBlock_t *pBlock = bSingle ? SinglePool( nKind, nSizeClass ).TakeOne() : TakeMultiElementBlock( nCount, nStride, nFlags );
			if ( pBlock )
			{
				pBlock->m_pNext = nullptr;
				pBlock->m_nRequestedSize = nSize;
				// A single-element block may be larger than this request: a stride of 48 is served
				// by a 64-byte block. The stride follows the request, while m_nTotalBytes keeps
				// the real capacity.
				if ( nCount == 1 )
					pBlock->m_nStride = nStride;
				memset( pBlock->Data(), 0, size_t( nCount ) * pBlock->m_nStride );
				pBlock->m_nFlags = nFlags;
				return pBlock;
			}
			if ( !ReclaimFencedBlocks() )
				break;
		}
	}
	// A block of no elements is given one: it will serve single-element requests later.
	uint32_t nAllocCount = std::max<uint32_t>( nCount, 1 );
	// A pooled single block gets the full size of its class, so it can later serve every stride of
	// that class: a stride of 48 allocates 64 bytes.
	uint32_t nElementSize = ( bSingle && !bHeap ) ? ( 16u << nSizeClass ) : nStride;
	return AllocateConstantBuffer( 1, nAllocCount, nSize, nElementSize, nFlags );
}

void CRenderDeviceBase::ReturnBlockToPool( ConstantBufferBlock_t *pBlock )
{
	pBlock->m_pNext = nullptr;
	if ( pBlock->m_nElementCount <= 1 )
	{
		// The class comes from the total bytes because reuse may have lowered the stride. A
		// 64-byte block last used with stride 48 still returns to class 2.
		uint32_t nClass = ConstantBufferSizeClass( pBlock->m_nTotalBytes );
		if ( nClass >= CONSTANT_BUFFER_SIZE_CLASSES )
		{
			FreeConstantBuffer( pBlock );
			return;
		}
		SinglePool( pBlock->PoolKind(), nClass ).Push( pBlock );
		return;
	}
	AUTO_LOCK( m_PoolMutex );
	int nEntry = int( pBlock->m_nElementCount ) - 2;
	// Entries for element counts not seen before are added as empty lists up to the one needed.
	while ( m_MultiElementPools.Count() <= nEntry )
		m_MultiElementPools.AddToTail( nullptr );
	pBlock->m_pNext = m_MultiElementPools[nEntry];
	m_MultiElementPools[nEntry] = pBlock;
}

void CRenderDeviceBase::ReturnBlockList( ConstantBufferBlock_t *pFirst )
{
	for ( ConstantBufferBlock_t *p = pFirst; p; )
	{
		// Read first, because ReturnBlockToPool clears or reuses the link and may free the block.
		ConstantBufferBlock_t *pNext = p->m_pNext;
		ReturnBlockToPool( p );
		p = pNext;
	}
}

void CRenderDeviceBase::QueueDeferredReleases( CDeviceEvent *pEvent )
{
	// Without an event the blocks stay queued for a later call.
	if ( !pEvent || m_ReleasedPooledBlocks.IsEmpty() )
		return;
	ConstantBufferBlock_t *pBlocks = m_ReleasedPooledBlocks.TakeAll();
	if ( !pBlocks )
		return;
	auto *pNode = static_cast<PendingNode_t *>( m_PendingNodePool.Alloc() );
	// The pending node holds its own reference, so the event outlives the caller's use of it until
	// the node is taken off.
	pEvent->AddRef();
	pNode->m_pKey = pEvent;
	pNode->m_pBlocks = pBlocks;
	m_EventPending.Push( pNode );
}

// Returns blocks whose fence has passed to their pools, without waiting, and tells whether there
// were any. The taker mutex makes the peeked node the same one that TakeOne removes.
// ReturnBlockList may lock m_PoolMutex under it, so this must not be called with m_PoolMutex held.
bool CRenderDeviceBase::ReclaimFencedBlocks()
{
	// Another thread reclaiming now does the same work: nothing to wait for.
	if ( !m_PendingTakerMutex.TryLock() )
		return false;
	bool bTook = false;
	while ( PendingNode_t *pNode = m_FencePending.Peek() )
	{
		auto *pFence = static_cast<CDeviceFence *>( pNode->m_pKey );
		// Stops at the first fence that has not passed; nodes behind it wait for a later call.
		if ( !pFence->Wait( 0 ) )
			break;
		m_FencePending.TakeOne();
		ConstantBufferBlock_t *pBlocks = pNode->m_pBlocks;
		pFence->DropRef();
		m_PendingNodePool.Free( pNode );
		ReturnBlockList( pBlocks );
		bTook = true;
	}
	m_PendingTakerMutex.Unlock();
	return bTook;
}

// Gathers the blocks of all leading nodes whose event is set into one chain and hangs it on a
// single fence. Uses pFence if given; otherwise it makes a fence and returns it, and the creation
// reference goes to the caller. Null means that no fence was made.
CDeviceFence *CRenderDeviceBase::ReleaseBlocksAtPresent( CDeviceFence *pFence )
{
	// Must come before the lock below, as it tries to take the same mutex itself.
	ReclaimFencedBlocks();
	ConstantBufferBlock_t *pHead = nullptr;
	ConstantBufferBlock_t *pTail = nullptr;
	{
		AUTO_LOCK( m_PendingTakerMutex );
		while ( PendingNode_t *pNode = m_EventPending.Peek() )
		{
			auto *pEvent = static_cast<CDeviceEvent *>( pNode->m_pKey );
			if ( !pEvent->Wait( 0 ) )
				break;
			m_EventPending.TakeOne();
			for ( ConstantBufferBlock_t *p = pNode->m_pBlocks; p; )
			{
				ConstantBufferBlock_t *pNext = BlockQueue_t::Next( p );
				p->m_pNext = nullptr;
				( pTail ? pTail->m_pNext : pHead ) = p;
				pTail = p;
				p = pNext;
			}
			pEvent->Release();
			m_PendingNodePool.Free( pNode );
		}
	}
	if ( !pHead )
		return nullptr;
	CDeviceFence *pMadeFence = pFence ? nullptr : CreateDeviceFence();
	CDeviceFence *pUseFence = pFence ? pFence : pMadeFence;
	auto *pNode = static_cast<PendingNode_t *>( m_PendingNodePool.Alloc() );
	// The node's own reference, dropped when the blocks are reclaimed, is separate from the one
	// the caller holds.
	pUseFence->AddRef();
	pNode->m_pKey = pUseFence;
	pNode->m_pBlocks = pHead;
	m_FencePending.Push( pNode );
	return pMadeFence;
}

// Returns every waiting block to its pool without checking fences or events, so the render thread
// must be done with them all. The blocks are not freed here.
void CRenderDeviceBase::ReleasePendingBlocks()
{
	AUTO_LOCK( m_PendingTakerMutex );
	for ( PendingNode_t *pNode = m_FencePending.TakeAll(); pNode; )
	{
		PendingNode_t *pNext = PendingQueue_t::Next( pNode );
		static_cast<CDeviceFence *>( pNode->m_pKey )->DropRef();
		ReturnBlockList( pNode->m_pBlocks );
		m_PendingNodePool.Free( pNode );
		pNode = pNext;
	}
	for ( PendingNode_t *pNode = m_EventPending.TakeAll(); pNode; )
	{
		PendingNode_t *pNext = PendingQueue_t::Next( pNode );
		static_cast<CDeviceEvent *>( pNode->m_pKey )->Release();
		ReturnBlockList( pNode->m_pBlocks );
		m_PendingNodePool.Free( pNode );
		pNode = pNext;
	}
	ReturnBlockList( m_ReleasedPooledBlocks.TakeAll() );
}

void CRenderDeviceBase::FlushDeferredReleases()
{
	// Comes first so that the blocks it puts into the pools are freed by the loops below.
	ReleasePendingBlocks();
	// Destroyed buffers waiting for their last frame: no frame comes any more.
	for ( ConstantBufferBlock_t *pBlock = m_ReleasedIndividualBlocks.TakeAll(); pBlock; )
	{
		ConstantBufferBlock_t *pNext = BlockQueue_t::Next( pBlock );
		FreeConstantBuffer( pBlock );
		pBlock = pNext;
	}
	for ( BlockQueue_t &pool : m_SingleElementPools )
		for ( ConstantBufferBlock_t *pBlock = pool.TakeAll(); pBlock; )
		{
			ConstantBufferBlock_t *pNext = BlockQueue_t::Next( pBlock );
			FreeConstantBuffer( pBlock );
			pBlock = pNext;
		}
	AUTO_LOCK( m_PoolMutex );
	for ( ConstantBufferBlock_t *pHead : m_MultiElementPools )
		for ( ConstantBufferBlock_t *pBlock = pHead; pBlock; )
		{
			ConstantBufferBlock_t *pNext = pBlock->m_pNext;
			FreeConstantBuffer( pBlock );
			pBlock = pNext;
		}
	// The heads still point at freed blocks, so the entries go too.
	m_MultiElementPools.Purge();
}

void CRenderDeviceBase::FreeReleasedConstantBuffers()
{
	// Without a render thread there is no completed count to compare; the blocks stay queued until
	// FlushDeferredReleases.
	if ( !m_pRenderThread )
		return;
	uint32_t nCompleted = m_pRenderThread->GetCompletedFrameCount();
	// Detaching the whole list first keeps blocks pushed back below from being visited again in
	// this pass.
	for ( ConstantBufferBlock_t *pBlock = m_ReleasedIndividualBlocks.TakeAll(); pBlock; )
	{
		ConstantBufferBlock_t *pNext = BlockQueue_t::Next( pBlock );
		// The count must exceed the stamp: a block stamped 5 is kept at 5 completed frames and
		// freed at 6.
		if ( pBlock->m_nUseStamp < nCompleted )
			FreeConstantBuffer( pBlock );
		else
			m_ReleasedIndividualBlocks.Push( pBlock );
		pBlock = pNext;
	}
}
