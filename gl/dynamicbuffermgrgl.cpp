/*
 * Shares out space in rings of GL buffers, one ring per kind, and fills constant buffers through
 * them. Allocate advances through the current buffer and, when that is full, moves to the next
 * once SetCompletedFrame has reported a frame later than its last use; otherwise it gives up or
 * has InsertNewDynamicBuffer add a buffer. m_Mutex guards this state between threads.
 * UploadConstantBuffer writes to a ring range or to a private buffer, and DestroyConstantBufferGL
 * deletes only the latter.
 */
#include "gl/dynamicbuffermgrgl.h"

#include <cstring>
#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmcontext.h"
#include "plin0/commandline.h"
#include "plin0/logging.h"
#include "plin1/fatalerror.h"
#include "rendercore/constantbuffer.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"

CDynamicBufferMgrGL *g_pDynamicBufferMgrGL = nullptr;

namespace
{
constexpr uint32_t ONE_MB = 0x100000;
constexpr uint32_t EIGHT_MB = 0x800000;

uint32_t PresentCountPlusOne()
{
	// The frame being built: with 41 presents counted, it is frame 42.
	return g_pCurrentRenderDevice ? g_pCurrentRenderDevice->GetPresentCount() + 1 : 1;
}

template <class T>
T *NewArray( uint32_t n )
{
	return n ? new T[n] : nullptr;
}
} // namespace

CDynamicBufferMgrGL::CDynamicBufferMgrGL( GLMContext *pContext ) : m_nConstantAlignment( 0 ), m_pContext( pContext ), m_nCompletedFrame( 0 )
{
	memset( m_nCurrent, 0, sizeof( m_nCurrent ) );
	memset( m_nCount, 0, sizeof( m_nCount ) );
	memset( m_pBuffers, 0, sizeof( m_pBuffers ) );
	memset( m_bPersistent, 0, sizeof( m_bPersistent ) );
	memset( m_pUsed, 0, sizeof( m_pUsed ) );
	memset( m_pFrameStamps, 0, sizeof( m_pFrameStamps ) );

	// The small layout keeps 24 MB for vertices, as 24 buffers of 1 MB instead of 3 of 8 MB;
	// indices shrink from 24 MB to 3 MB.
	bool bSmall = CommandLine()->HasParm( "-gl_small_pmbs" );
	m_nInitialCount[DYNAMIC_BUFFER_VERTEX] = bSmall ? 24 : 3;
	m_nRingSize[DYNAMIC_BUFFER_VERTEX] = bSmall ? ONE_MB : EIGHT_MB;
	m_nInitialCount[DYNAMIC_BUFFER_INDEX] = 3;
	m_nRingSize[DYNAMIC_BUFFER_INDEX] = bSmall ? ONE_MB : EIGHT_MB;
	m_nInitialCount[DYNAMIC_BUFFER_CONSTANT] = 3;
	m_nRingSize[DYNAMIC_BUFFER_CONSTANT] = ONE_MB;
	// Size 0 switches the kind off: its three slots stay null and Allocate refuses it.
	if ( CommandLine()->HasParm( "-gl_disable_shared_constant_buffers" ) || pContext->m_bRecreateUBOsOnUpdate )
		m_nRingSize[DYNAMIC_BUFFER_CONSTANT] = 0;
	m_nInitialCount[3] = 0;
	m_nRingSize[3] = 0;
	m_nConstantAlignment = uint32_t( pContext->m_nUniformBufferOffsetAlignment > 0 ? pContext->m_nUniformBufferOffsetAlignment : 0 );

	for ( uint32_t k = 0; k < DYNAMIC_BUFFER_KIND_COUNT; ++k )
	{
		uint32_t n = m_nInitialCount[k];
		m_nCount[k] = n;
		m_pBuffers[k] = NewArray<CGLMBuffer *>( n );
		m_pUsed[k] = NewArray<uint32_t>( n );
		m_pFrameStamps[k] = NewArray<int64_t>( n );
		for ( uint32_t i = 0; i < n; ++i )
		{
			m_pFrameStamps[k][i] = -1;
			m_pUsed[k][i] = 0;
			m_pBuffers[k][i] = m_nRingSize[k]
				? NewRingBuffer( k, "CDynamicBufferMgrGL::CDynamicBufferMgrGL: Failed creating shared dynamic buffer!\n" )
				: nullptr;
		}
		m_bPersistent[k] = n && m_pBuffers[k][0] && m_pBuffers[k][0]->m_pPersistentBuf;
	}
}

CDynamicBufferMgrGL::~CDynamicBufferMgrGL()
{
	for ( uint32_t k = 0; k < DYNAMIC_BUFFER_KIND_COUNT; ++k )
	{
		for ( uint32_t i = 0; i < m_nCount[k]; ++i )
		{
			if ( m_pBuffers[k][i] )
				m_pContext->DelBuffer( m_pBuffers[k][i] );
		}
		delete[] m_pBuffers[k];
		delete[] m_pUsed[k];
		delete[] m_pFrameStamps[k];
	}
}

CGLMBuffer *CDynamicBufferMgrGL::NewRingBuffer( uint32_t nKind, const char *pszFailure )
{
	// The kind's number is also the buffer type given to NewBuffer, so the two numberings must
	// agree.
	CGLMBuffer *pBuffer = m_pContext->NewBuffer( nKind, m_nRingSize[nKind], kGLMBufferFlagDynamic );
	// A GL buffer that got no name from the driver holds nothing: the rings cannot work.
	if ( !pBuffer || ( !pBuffer->IsPseudoBuffer() && pBuffer->m_nHandle == 0 ) )
		Plin1_Fatal( LOG_GENERAL, "%s", pszFailure );
	return pBuffer;
}

CGLMBuffer *CDynamicBufferMgrGL::Allocate( uint32_t nKind, uint32_t nSize, uint32_t *pOffset, bool bGrow )
{
	if ( nKind >= DYNAMIC_BUFFER_KIND_COUNT )
		return nullptr;
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );
	if ( m_nRingSize[nKind] == 0 || m_nCount[nKind] == 0 )
		return nullptr;   // the kind has no ring (kind 3, or shared constant buffers off)
	// Requests come from host-sized buffers: one that no ring buffer can hold is the
	// caller's to serve another way (its shadow copy, a private buffer).
	if ( nSize > m_nRingSize[nKind] )
	{
		if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
			LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, "%s: Lock size is too large!\n", "Allocate" );
		return nullptr;
	}
	uint32_t i = m_nCurrent[nKind];
	uint32_t nStart = m_pUsed[nKind][i];
	// Rounds up to the uniform offset alignment: with 256, a start of 300 becomes 512.
	if ( nKind == DYNAMIC_BUFFER_CONSTANT && m_nConstantAlignment > 0 )
		nStart = ( nStart + m_nConstantAlignment - 1 ) / m_nConstantAlignment * m_nConstantAlignment;
	// A range fits only when it ends below the buffer's size.
	if ( uint64_t( nStart ) + nSize >= m_nRingSize[nKind] )
	{
		// An end exactly at the buffer's size counts as full too, so a request as large as a ring
		// buffer moves on and takes the next one whole.
		uint32_t nNext = ( i + 1 ) % m_nCount[nKind];
		int64_t nStamp = m_pFrameStamps[nKind][nNext];
		// A stamp not below the completed frame counts as in use: with frame 10 completed, stamps
		// 10 and 11 are busy and 9 is free. Reusing a busy buffer could overwrite data the GPU has
		// yet to read.
		if ( nStamp != -1 && nStamp >= int64_t( m_nCompletedFrame ) )
		{
			if ( !bGrow )
				return nullptr;
			InsertNewDynamicBuffer( nKind, i );
			// Computed again because the count has changed: from slot 2 of 3 the next was 0, and
			// is now 3, the new buffer.
			nNext = ( m_nCurrent[nKind] + 1 ) % m_nCount[nKind];
			if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
				LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, "%s: Exhausted all available dynamic buffers of type (%d), creating a new one.\n",
					"Allocate", int( nKind ) );
		}
		m_nCurrent[nKind] = nNext;
		i = nNext;
		nStart = 0;
	}
	// Stamped at each allocation, so it names the last frame using the buffer. Single ranges are
	// not freed; the space comes back when the ring returns to this buffer.
	m_pFrameStamps[nKind][i] = int64_t( PresentCountPlusOne() );
	m_pUsed[nKind][i] = nStart + nSize;
	*pOffset = nStart;
	return m_pBuffers[nKind][i];
}

// Called with m_Mutex held. Buffers after nAfter move up a slot: with three buffers and nAfter 1,
// the new one becomes slot 2 and the old slot 2 becomes 3. Slots up to nAfter do not move, so
// m_nCurrent stays right.
void CDynamicBufferMgrGL::InsertNewDynamicBuffer( uint32_t nKind, uint32_t nAfter )
{
	uint32_t nOld = m_nCount[nKind];
	uint32_t nNew = nOld + 1;
	CGLMBuffer **pBuffers = new CGLMBuffer *[nNew];
	uint32_t *pUsed = new uint32_t[nNew];
	int64_t *pStamps = new int64_t[nNew];
	for ( uint32_t j = 0, src = 0; j < nNew; ++j )
	{
		if ( j == nAfter + 1 )
		{
			pStamps[j] = -1;
			pUsed[j] = 0;
			pBuffers[j] = NewRingBuffer( nKind, "CDynamicBufferMgrGL::InsertNewDynamicBuffer: Failed creating shared dynamic buffer!\n" );
			continue;
		}
		pBuffers[j] = m_pBuffers[nKind][src];
		pUsed[j] = m_pUsed[nKind][src];
		pStamps[j] = m_pFrameStamps[nKind][src];
		++src;
	}
	// Only the arrays go; the buffers live on in the new ones, so pointers handed out earlier stay
	// valid.
	delete[] m_pBuffers[nKind];
	delete[] m_pUsed[nKind];
	delete[] m_pFrameStamps[nKind];
	m_pBuffers[nKind] = pBuffers;
	m_pUsed[nKind] = pUsed;
	m_pFrameStamps[nKind] = pStamps;
	m_nCount[nKind] = nNew;
}

void CDynamicBufferMgrGL::SetCompletedFrame( uint32_t nFrame )
{
	CAutoLockT<CThreadFastMutex> lock( m_Mutex );
	m_nCompletedFrame = nFrame;
}

CConstantBufferGL::CConstantBufferGL( uint32_t nUsage, uint32_t nStride, uint32_t nTotalSize, uint32_t nAllocationSize )
	: m_nUsage( nUsage ),
	  m_pBuffer( nullptr ),
	  m_nBaseOffset( 0 ),
	  m_nStride( nStride ),
	  m_nTotalSize( nTotalSize ),
	  m_nAllocationSize( nAllocationSize ),
	  m_nDirtyStart( 0 ),
	  m_nDirtyEnd( nTotalSize ),
	  m_bInRing( 0 )
{
}

void DestroyConstantBufferGL( CConstantBufferGL *pBuffer )
{
	if ( !pBuffer )
		return;
	// A ring buffer is shared with other allocations and belongs to the manager, so only a private
	// one is deleted.
	if ( pBuffer->m_pBuffer && !pBuffer->m_bInRing && g_pDynamicBufferMgrGL )
	{
		GLMContext *pCtx = g_pDynamicBufferMgrGL->Context();
		pCtx->UnbindUniformBuffer( pBuffer->m_pBuffer );
		pCtx->DelBuffer( pBuffer->m_pBuffer );
	}
	delete pBuffer;
}

// pData points to the start of the block, not to nFrom, and must hold all m_nTotalSize bytes,
// since new storage widens the range to the whole.
void UploadConstantBuffer( ConstantBufferBlock_t *pBlock, const void *pData, uint32_t nFrom, uint32_t nTo )
{
	auto *pCB = static_cast<CConstantBufferGL *>( pBlock->m_pBackendObject );
	CDynamicBufferMgrGL *pMgr = g_pDynamicBufferMgrGL;
	if ( !pCB || !pMgr )
		return;
	GLMContext *pCtx = pMgr->Context();
	bool bRing = false;
	if ( pMgr->SharedConstantBuffersEnabled() && pCB->IsRingEligible() )
	{
		uint32_t nOffset = 0;
		if ( CGLMBuffer *pRing = pMgr->Allocate( DYNAMIC_BUFFER_CONSTANT, pCB->m_nTotalSize, &nOffset, true ) )
		{
			pCB->m_pBuffer = pRing;
			pCB->m_bInRing = 1;
			pCB->m_nBaseOffset = nOffset;
			// A new range has none of the earlier bytes, so a change of bytes 16 to 32 in a
			// 256-byte buffer still copies all 256.
			nFrom = 0;
			nTo = pCB->m_nTotalSize;
			bRing = true;
		}
		else
		{
			// Too large for the ring: it keeps a buffer of its own from now on.
			pCB->m_nUsage = 0;
			pCB->m_pBuffer = nullptr;
			pCB->m_bInRing = 0;
		}
	}
	if ( !bRing && pCB->m_bInRing )
	{
		// The shared ring went away (or no longer takes it): a buffer of its own from now on.
		pCB->m_pBuffer = nullptr;
		// The pointer was dropped without deletion, as the ring owns that buffer; the null makes
		// the code below create a private one.
		pCB->m_bInRing = 0;
	}
	if ( !bRing )
	{
		if ( pCtx->m_bRecreateUBOsOnUpdate && pCB->m_pBuffer )
		{
			pCtx->UnbindUniformBuffer( pCB->m_pBuffer );
			pCtx->DelBuffer( pCB->m_pBuffer );
			pCB->m_pBuffer = nullptr;
		}
		if ( !pCB->m_pBuffer )
		{
			pCB->m_pBuffer = pCtx->NewBuffer( kGLMUniformBuffer, pCB->m_nAllocationSize, 0 );
			pCB->m_nBaseOffset = 0;
			nFrom = 0;
			nTo = pCB->m_nTotalSize;
		}
	}
	if ( pCB->m_pBuffer && nTo > nFrom )
	{
		const uint8_t *pSource = static_cast<const uint8_t *>( pData ) + nFrom;
		uint32_t nDest = pCB->m_nBaseOffset + nFrom;
		if ( uint8_t *pPersistent = pCB->m_pBuffer->m_pPersistentBuf )
			memcpy( pPersistent + nDest, pSource, nTo - nFrom );
		else
		{
			GLMBufferLockParams params = { nDest, nTo - nFrom, 0, 0 };
			uint8_t *pAddress = nullptr;
			pCB->m_pBuffer->Lock( params, &pAddress );
			memcpy( pAddress, pSource, nTo - nFrom );
			pCB->m_pBuffer->Unlock( int( nTo - nFrom ) );
		}
	}
	// An inverted range stands for nothing dirty: taking the smaller start and the larger end of
	// it and a write of 16 to 32 gives 16 to 32 again.
	pCB->m_nDirtyStart = pCB->m_nTotalSize;
	pCB->m_nDirtyEnd = 0;
}
