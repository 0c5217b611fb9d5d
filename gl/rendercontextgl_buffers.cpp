// The GL render context's buffer operations: locks and updates of vertex and index
// buffers, the dynamic buffers handed out for one command list, constant-buffer binds
// and constant data.
#include "gl/rendercontextgl.h"

#include <cstddef>
#include <cstring>
#include "gl/buffergl.h"
#include "gl/mobl/glmcontext.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderdevicegl.h"
#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "rendercore/constantbuffer.h"
#include "rendercore/rendersystemlog.h"
#include "gl/rendercontextgl_internal.h"

using namespace rendercontextgl;

namespace
{
// Takes the resource pointer of a call and gives back the GL type, or null when the resource is
// null or released. The cast is unchecked, so BUFFER has to match what the caller really passed.
template <class BUFFER>
BUFFER *Usable( CRenderResource *p )
{
	return CRenderResource::IsUsable( p ) ? static_cast<BUFFER *>( p ) : nullptr;
}

// Records an update that carries only the address pData, not the bytes. That memory has to stay
// valid and unchanged until the render thread has executed the record.
template <class BUFFER>
void WriteBufferUpdate( CRenderContextBase *pContext, RenderCommandOpcode_t nOpcode, BUFFER *pBuffer, uint8_t bQuiet, const void *pData,
	uint32_t nSize, uint32_t nOffset, bool ( *write )( CRenderContextBase *, const void *, uint32_t ) )
{
	RenderCmdUpdateBuffer_t<BUFFER> rec{};
	rec.m_nHeader = RenderCommandHeader( nOpcode );
	rec.m_bQuiet = bQuiet;
	rec.m_pBuffer = pBuffer;
	rec.m_pData = pData;
	rec.m_nSize = nSize;
	rec.m_nByteOffset = nOffset;
	write( pContext, &rec, sizeof( rec ) );
}

// Adapts the cursor's member function to the plain function pointer WriteBufferUpdate takes; its
// result is dropped there, so a refused record goes unnoticed by the callers.
bool CursorWrite( CRenderContextBase *pContext, const void *p, uint32_t n )
{
	return pContext->Cursor().Write( p, n );
}

// One flag for all contexts, atomic because they may record on different threads.
std::atomic<bool> s_bWarnedBigDynamicVB{ false };

// Threads that record with one constant buffer stamp it at every bind and data write: a
// stamp that already holds the value is only read, so that the block's header stays in
// every core's cache instead of moving to each writer in turn.
void StampConstantBuffer( ConstantBufferHandle_t hBuffer, uint32_t nStamp )
{
	// Relaxed order is enough because the stamp is a lone value: no other data is published
	// through it.
	if ( __atomic_load_n( &hBuffer->m_nUseStamp, __ATOMIC_RELAXED ) != nStamp )
		__atomic_store_n( &hBuffer->m_nUseStamp, nStamp, __ATOMIC_RELAXED );
}
} // namespace

// Picks between the two ways dynamic buffers are handled. True: requests share large blocks that
// stay locked while ranges are handed out. False, also without a device or GL context: each
// request gets a buffer of its own. Creating, unlocking and finishing each ask again, so the
// answer must not change while buffers are pending.
bool CRenderContextGL::SharedDynamicBuffers() const
{
	GLMContext *pContext = m_pDeviceGL ? m_pDeviceGL->GetGLMContext() : nullptr;
	return pContext && pContext->UseBufferStorage();
}

// ---- Locks and updates ----

bool CRenderContextGL::LockVertexBuffer( CVertexBufferBase *pBuffer, uint32_t nSize, void **ppOut )
{
	// A failed lock also nulls the caller's pointer, so an old address cannot be mistaken for
	// locked memory.
	CVertexBufferGL *p = Usable<CVertexBufferGL>( pBuffer );
	if ( !p )
	{
		if ( ppOut )
			*ppOut = nullptr;
		return false;
	}
	return p->Lock( nSize, ppOut );
}

// The buffer gets this context along with the size, unlike the range unlock below, which writes
// its update record here.
void CRenderContextGL::UnlockVertexBuffer( CVertexBufferBase *pBuffer, uint32_t nSize )
{
	if ( CVertexBufferGL *p = Usable<CVertexBufferGL>( pBuffer ) )
		p->Unlock( nSize, this );
}

bool CRenderContextGL::LockVertexBufferRange( CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void **ppOut )
{
	CVertexBufferGL *p = Usable<CVertexBufferGL>( pBuffer );
	if ( !p )
	{
		if ( ppOut )
			*ppOut = nullptr;
		return false;
	}
	return p->LockRange( nOffset, nSize, ppOut );
}

// A null buffer records nothing. A released one still produces a record, with a null buffer field
// and the locked pointer in it.
void CRenderContextGL::UnlockVertexBufferRange( CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void *pLocked )
{
	if ( !pBuffer )
		return;
	WriteBufferUpdate( this, RENDER_CMD_UPDATE_VERTEX_BUFFER, Usable<CVertexBufferGL>( pBuffer ), 1, pLocked, nSize, nOffset, &CursorWrite );
}

bool CRenderContextGL::LockIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nSize, void **ppOut )
{
	CIndexBufferGL *p = Usable<CIndexBufferGL>( pBuffer );
	if ( !p )
	{
		if ( ppOut )
			*ppOut = nullptr;
		return false;
	}
	return p->Lock( nSize, ppOut );
}

void CRenderContextGL::UnlockIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nSize )
{
	if ( CIndexBufferGL *p = Usable<CIndexBufferGL>( pBuffer ) )
		p->Unlock( nSize, this );
}

bool CRenderContextGL::LockIndexBufferRange( CIndexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void **ppOut )
{
	CIndexBufferGL *p = Usable<CIndexBufferGL>( pBuffer );
	if ( !p )
	{
		if ( ppOut )
			*ppOut = nullptr;
		return false;
	}
	return p->LockRange( nOffset, nSize, ppOut );
}

// Treats null and released buffers differently in the same way as UnlockVertexBufferRange.
void CRenderContextGL::UnlockIndexBufferRange( CIndexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void *pLocked )
{
	if ( !pBuffer )
		return;
	WriteBufferUpdate( this, RENDER_CMD_UPDATE_INDEX_BUFFER, Usable<CIndexBufferGL>( pBuffer ), 1, pLocked, nSize, nOffset, &CursorWrite );
}

void CRenderContextGL::SetVertexBufferData( CVertexBufferBase *pBuffer, const void *pData, uint32_t nSize, uint32_t nOffset )
{
	CVertexBufferGL *p = Usable<CVertexBufferGL>( pBuffer );
	if ( !p || !nSize || !pData || !m_pDeviceGL )
		return;
	// A buffer without a stride holds no whole vertex.
	p->m_nVertexCount = p->m_nStride ? nSize / p->m_nStride : 0;
	// The caller may reuse pData as soon as this returns, while the record is executed later, so
	// the bytes are first copied into memory that lives for the frame.
	void *pCopy = m_pDeviceGL->AllocPerFrameMemory( nSize );
	if ( !pCopy )
	{
		Log_Error( LOG_RENDERSYSTEM, "SetVertexBufferData: no per-frame memory for %u bytes; the update is dropped.\n", nSize );
		return;
	}
	memcpy( pCopy, pData, nSize );
	WriteBufferUpdate( this, RENDER_CMD_UPDATE_VERTEX_BUFFER, p, 0, pCopy, nSize, nOffset, &CursorWrite );
}

// Leaves the checks of pointer, size and offset to the buffer's own SetData; only a null or
// released buffer is dropped here.
void CRenderContextGL::SetIndexBufferData( CIndexBufferBase *pBuffer, const void *pData, uint32_t nSize, uint32_t nOffset )
{
	if ( CIndexBufferGL *p = Usable<CIndexBufferGL>( pBuffer ) )
		p->SetData( pData, nSize, nOffset, this );
}

// All bits set is the answer for a buffer that is null or released.
uint32_t CRenderContextGL::GetVertexBufferInputLayout( CVertexBufferBase *pBuffer )
{
	return CRenderResource::IsUsable( pBuffer ) ? uint32_t( pBuffer->m_nInputLayout ) : 0xFFFFFFFF;
}

// ---- Dynamic buffers ----

CVertexBufferBase *CRenderContextGL::CreateDynamicVertexBuffer( const RenderBufferDesc_t &desc, RenderDynamicBufferLock_t *pOut )
{
	// Cleared before the first check, so every failing return leaves a null pointer and offset 0
	// behind.
	RenderDynamicBufferLock_t lock{ nullptr, 0 };
	if ( pOut )
		*pOut = lock;
	if ( !m_pDeviceGL || !pOut )
		return nullptr;
	// Multiplied in 64 bits: 65536 elements of 65536 bytes would wrap to 0 in 32 bits and pass the
	// size checks below.
	const uint64_t nSize = uint64_t( desc.m_nElementCount ) * desc.m_nElementSize;
	if ( !SharedDynamicBuffers() )
	{
		auto *pBuffer = static_cast<CVertexBufferGL *>( m_pDeviceGL->AllocateDynamicVertexBuffer( &desc ) );
		if ( !pBuffer )
			return nullptr;
		void *pData = nullptr;
		const bool bLocked = nSize <= 0xFFFFFFFFu && pBuffer->Lock( uint32_t( nSize ), &pData );
		// Listed even when the lock failed, because FinishPendingDynamicBuffers destroys what is
		// in this list and the caller gets no pointer to do it with.
		m_PendingVertexBuffers.AddToTail( PendingVertexBuffer_t{ pBuffer, nullptr, 0, 0, 0 } );
		if ( !bLocked )
			return nullptr;
		*pOut = RenderDynamicBufferLock_t{ pData, 0 };
		return pBuffer;
	}
	if ( nSize > DYNAMIC_VERTEX_BUFFER_SIZE )
	{
		// Only the first oversized request in the process raises the message; later ones just
		// return null.
		if ( !s_bWarnedBigDynamicVB.exchange( true ) )
			AssertMsg( false, "VB \"%s\" : Attempted to create too big of a dynamic vertex buffer!\n\tMax size allowed : %d Requested : %d\n",
				desc.m_pName ? desc.m_pName : "", int( DYNAMIC_VERTEX_BUFFER_SIZE ), int( nSize ) );
		return nullptr;
	}
	// The entry with the least room left that still takes the request; the later one on a tie.
	int nBest = -1;
	int64_t nBestSpace = 0;
	for ( int i = m_PendingVertexBuffers.Count() - 1; i >= 0; --i )
	{
		const PendingVertexBuffer_t &entry = m_PendingVertexBuffers[i];
		// The range a caller still holds is not yet counted in m_nUsed, so a second range from
		// this entry would start at the same offset.
		if ( entry.m_bInUse )
			continue;
		// Signed, so a request that does not fit gives a negative value. For 1000 bytes, entries
		// with 60000 and 20000 used leave 4536 and 44536, and the first wins; for 6000 bytes they
		// leave -464 and 39536, and the second is taken.
		const int64_t nSpace = int64_t( DYNAMIC_VERTEX_BUFFER_SIZE ) - entry.m_nUsed - int64_t( nSize );
		if ( nSpace >= 0 && ( nBest < 0 || nSpace < nBestSpace ) )
		{
			nBest = i;
			nBestSpace = nSpace;
		}
	}
	if ( nBest >= 0 )
	{
		PendingVertexBuffer_t &entry = m_PendingVertexBuffers[nBest];
		*pOut = RenderDynamicBufferLock_t{ entry.m_pBase ? entry.m_pBase + entry.m_nUsed : nullptr, entry.m_nUsed };
		// An entry whose lock failed is still in the list, unmapped: it is not marked as held, and
		// the caller gets null.
		entry.m_bInUse = entry.m_bMapped;
		return entry.m_bMapped ? entry.m_pBuffer : nullptr;
	}
	// Described as 65536 elements of one byte, so vertices of different strides can share the
	// block. Name and hint are those of the request that happened to open it.
	const RenderBufferDesc_t shared = { DYNAMIC_VERTEX_BUFFER_SIZE, 1, desc.m_pName, desc.m_nHint };
	auto *pBuffer = static_cast<CVertexBufferGL *>( m_pDeviceGL->AllocateDynamicVertexBuffer( &shared ) );
	if ( !pBuffer )
		return nullptr;
	void *pData = nullptr;
	const bool bLocked = pBuffer->Lock( DYNAMIC_VERTEX_BUFFER_SIZE, &pData );
	// A successful lock starts the entry as held by this caller, with m_nUsed at 0: the bytes
	// count only once the unlock says how many were written.
	m_PendingVertexBuffers.AddToTail(
		PendingVertexBuffer_t{ pBuffer, static_cast<uint8_t *>( pData ), 0, uint32_t( bLocked ), uint32_t( bLocked ) } );
	if ( !bLocked )
		return nullptr;
	*pOut = RenderDynamicBufferLock_t{ pData, 0 };
	return pBuffer;
}

// nSize is what the caller really used, which may be less than it asked for; in shared mode the
// rest goes back to the block.
void CRenderContextGL::UnlockDynamicVertexBuffer( CVertexBufferBase *pBuffer, uint32_t nSize )
{
	CVertexBufferGL *p = Usable<CVertexBufferGL>( pBuffer );
	if ( !p )
		return;
	if ( !SharedDynamicBuffers() )
	{
		// An unshared buffer is unlocked at once but stays in the pending list, to be destroyed
		// when the list is finished.
		p->Unlock( nSize, this );
		return;
	}
	for ( int i = 0; i < m_PendingVertexBuffers.Count(); ++i )
	{
		PendingVertexBuffer_t &entry = m_PendingVertexBuffers[i];
		if ( entry.m_pBuffer != p )
			continue;
		// A second unlock of the same range must not advance the used size again.
		if ( !entry.m_bInUse )
			return;
		// With this storage the block stays mapped for further ranges, and its real unlock waits
		// for FinishPendingDynamicBuffers.
		if ( p->m_GL.m_Dynamic.m_pBuffer )
		{
			entry.m_bInUse = 0;
			// Rounding up keeps the next range aligned: 100 bytes written at offset 0 make m_nUsed
			// 112. The cap keeps the rounding from passing the end of the block.
			if ( entry.m_bMapped )
				entry.m_nUsed = std::min<uint32_t>( entry.m_nUsed + ( ( nSize + DYNAMIC_VERTEX_ALIGN - 1 ) & ~( DYNAMIC_VERTEX_ALIGN - 1 ) ),
					DYNAMIC_VERTEX_BUFFER_SIZE );
		}
		else
		{
			// Without that storage the lock has to end here, since FinishPendingDynamicBuffers
			// skips such vertex buffers.
			p->Unlock( nSize, this );
			entry.m_bInUse = 0;
			entry.m_nUsed = std::min<uint32_t>( p->m_nByteSize, DYNAMIC_VERTEX_BUFFER_SIZE );
		}
		return;
	}
}

CIndexBufferBase *CRenderContextGL::CreateDynamicIndexBuffer( const RenderBufferDesc_t &desc, RenderDynamicBufferLock_t *pOut )
{
	RenderDynamicBufferLock_t lock{ nullptr, 0 };
	if ( pOut )
		*pOut = lock;
	if ( !m_pDeviceGL || !pOut )
		return nullptr;
	// The entry keeps the index size in three bits, where 8 would become 0, and the shared block's
	// element count is found by dividing by it, so 0 cannot be let through.
	if ( desc.m_nElementSize == 0 || desc.m_nElementSize > 7 )
	{
		Log_Warning( LOG_RENDERSYSTEM, "IB \"%s\" : a dynamic index buffer needs indices of 1 to 7 bytes (asked for %u).\n",
			desc.m_pName ? desc.m_pName : "", desc.m_nElementSize );
		return nullptr;
	}
	const uint64_t nSize = uint64_t( desc.m_nElementCount ) * desc.m_nElementSize;
	if ( !SharedDynamicBuffers() )
	{
		auto *pBuffer = static_cast<CIndexBufferGL *>( m_pDeviceGL->AllocateDynamicIndexBuffer( &desc ) );
		if ( !pBuffer )
			return nullptr;
		void *pData = nullptr;
		const bool bLocked = nSize <= 0xFFFFFFFFu && pBuffer->Lock( uint32_t( nSize ), &pData );
		// Kept for destruction even after a failed lock, as with vertex buffers. The index size
		// can be 0 because unshared entries are not searched.
		m_PendingIndexBuffers.AddToTail( PendingIndexBuffer_t{ pBuffer, nullptr, 0, 0, 0, 0 } );
		if ( !bLocked )
			return nullptr;
		*pOut = RenderDynamicBufferLock_t{ pData, 0 };
		return pBuffer;
	}
	if ( nSize > DYNAMIC_INDEX_BUFFER_SIZE )
	{
		Log_Warning( LOG_RENDERSYSTEM, "IB \"%s\" : Attempted to create too big of a dynamic index buffer!\n\tMax size allowed : %d Requested : %d\n",
			desc.m_pName ? desc.m_pName : "", int( DYNAMIC_INDEX_BUFFER_SIZE ), int( nSize ) );
		return nullptr;
	}
	// As for vertex buffers, an entry whose range a caller still holds is not handed out twice.
	int nBest = -1;
	int64_t nBestSpace = 0;
	for ( int i = m_PendingIndexBuffers.Count() - 1; i >= 0; --i )
	{
		const PendingIndexBuffer_t &entry = m_PendingIndexBuffers[i];
		// A shared block is created for one index size, so requests of another size need a
		// different block.
		if ( entry.m_bInUse || entry.m_nIndexSize != desc.m_nElementSize )
			continue;
		const int64_t nSpace = int64_t( DYNAMIC_INDEX_BUFFER_SIZE ) - entry.m_nUsed - int64_t( nSize );
		if ( nSpace >= 0 && ( nBest < 0 || nSpace < nBestSpace ) )
		{
			nBest = i;
			nBestSpace = nSpace;
		}
	}
	if ( nBest >= 0 )
	{
		PendingIndexBuffer_t &entry = m_PendingIndexBuffers[nBest];
		*pOut = RenderDynamicBufferLock_t{ entry.m_pBase ? entry.m_pBase + entry.m_nUsed : nullptr, entry.m_nUsed };
		// Held only if mapped; an entry with a failed lock yields null, as in the vertex version.
		entry.m_bInUse = entry.m_bMapped;
		return entry.m_bMapped ? entry.m_pBuffer : nullptr;
	}
	// The block is counted in indices here: 16384 of two bytes or 8192 of four.
	const RenderBufferDesc_t shared = { DYNAMIC_INDEX_BUFFER_SIZE / desc.m_nElementSize, desc.m_nElementSize, desc.m_pName, desc.m_nHint };
	auto *pBuffer = static_cast<CIndexBufferGL *>( m_pDeviceGL->AllocateDynamicIndexBuffer( &shared ) );
	if ( !pBuffer )
		return nullptr;
	void *pData = nullptr;
	const bool bLocked = pBuffer->Lock( DYNAMIC_INDEX_BUFFER_SIZE, &pData );
	m_PendingIndexBuffers.AddToTail( PendingIndexBuffer_t{ pBuffer, static_cast<uint8_t *>( pData ), 0, desc.m_nElementSize & 7,
		uint32_t( bLocked ), uint32_t( bLocked ) } );
	if ( !bLocked )
		return nullptr;
	*pOut = RenderDynamicBufferLock_t{ pData, 0 };
	return pBuffer;
}

// In shared mode this only closes the caller's range. The index buffer itself is not unlocked
// until FinishPendingDynamicBuffers, whatever its storage.
void CRenderContextGL::UnlockDynamicIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nSize )
{
	CIndexBufferGL *p = Usable<CIndexBufferGL>( pBuffer );
	if ( !p )
		return;
	if ( !SharedDynamicBuffers() )
	{
		p->Unlock( nSize, this );
		return;
	}
	for ( int i = 0; i < m_PendingIndexBuffers.Count(); ++i )
	{
		PendingIndexBuffer_t &entry = m_PendingIndexBuffers[i];
		if ( entry.m_pBuffer != p )
			continue;
		if ( entry.m_bInUse )
		{
			entry.m_bInUse = 0;
			// Three two-byte indices are 6 bytes and advance m_nUsed by 8, so the next range
			// starts on a four-byte boundary.
			if ( entry.m_bMapped )
				entry.m_nUsed = std::min<uint32_t>( entry.m_nUsed + ( ( nSize + DYNAMIC_INDEX_ALIGN - 1 ) & ~( DYNAMIC_INDEX_ALIGN - 1 ) ),
					DYNAMIC_INDEX_BUFFER_SIZE );
		}
		return;
	}
}

// Ends the life of all dynamic buffers handed out so far: shared blocks are unlocked with their
// total used size, then every buffer is given back to the device. Pointers and ranges callers
// still keep are invalid afterwards.
void CRenderContextGL::FinishPendingDynamicBuffers()
{
	if ( !m_PendingVertexBuffers.Count() && !m_PendingIndexBuffers.Count() )
		return;
	const bool bShared = SharedDynamicBuffers();
	for ( int i = m_PendingVertexBuffers.Count() - 1; i >= 0; --i )
	{
		PendingVertexBuffer_t &entry = m_PendingVertexBuffers[i];
		// Unlocking must come before the destruction below. m_nUsed covers only ranges that were
		// closed, so one the caller never unlocked is not included.
		if ( bShared && CRenderResource::IsUsable( entry.m_pBuffer ) && entry.m_pBuffer->m_GL.m_Dynamic.m_pBuffer )
			entry.m_pBuffer->Unlock( entry.m_nUsed, this );
		if ( m_pDeviceGL )
			m_pDeviceGL->DestroyVertexBuffer( entry.m_pBuffer );
	}
	for ( int i = m_PendingIndexBuffers.Count() - 1; i >= 0; --i )
	{
		PendingIndexBuffer_t &entry = m_PendingIndexBuffers[i];
		// No storage test as for vertex buffers, because UnlockDynamicIndexBuffer never unlocks a
		// shared block itself.
		if ( bShared && CRenderResource::IsUsable( entry.m_pBuffer ) )
			entry.m_pBuffer->Unlock( entry.m_nUsed, this );
		if ( m_pDeviceGL )
			m_pDeviceGL->DestroyIndexBuffer( entry.m_pBuffer );
	}
	// Emptied even without a device, so no entry can be unlocked or destroyed a second time.
	m_PendingVertexBuffers.RemoveAll();
	m_PendingIndexBuffers.RemoveAll();
}

// ---- Constant buffers ----

void CRenderContextGL::SetConstantBuffer( int nStage, ConstantBufferHandle_t hBuffer, int nSlot )
{
	SetConstantBufferOffset( nStage, hBuffer, 0, nSlot );
}

void CRenderContextGL::SetConstantBufferOffset( int nStage, ConstantBufferHandle_t hBuffer, uint32_t nOffset, int nSlot )
{
	if ( m_nContextFlags & 1 )
		return;
	if ( !hBuffer )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Render context: a null constant buffer bound to slot %d of stage %d; not recorded.\n", nSlot, nStage );
		return;
	}
	// Work flag and stamp are set before the stage is checked, so a bind to a stage outside 0 to 4
	// still marks the buffer as used although it records nothing.
	m_bNoWork = 0;
	StampConstantBuffer( hBuffer, PresentCountPlusOne() );
	if ( nStage < 0 || nStage >= RENDER_CONTEXT_SHADER_STAGES )
		return;
	// The record is built in place in the chunk. Nothing counts as written until Advance, so a
	// failed reservation leaves the stream as it was.
	uint8_t *p = m_Cursor.Reserve( sizeof( RenderCmdSetConstantBuffer_t ) );
	if ( !p )
		return;
	// Each value has 16 bits in the record, so slot and offset must be below 65536 to arrive
	// whole.
	const uint32_t nSlotAndElement = Halves( uint16_t( nSlot ), uint16_t( nOffset ) );
	// Adding the stage to the first opcode requires the five bind opcodes to be consecutive and in
	// stage order.
	Put64( p, Pair( RenderCommandHeader( RenderCommandOpcode_t( RENDER_CMD_SET_CONSTANT_BUFFER_PS + nStage ) ), nSlotAndElement ) );
	PutPointer( p + 8, hBuffer );
	m_Cursor.Advance( sizeof( RenderCmdSetConstantBuffer_t ) );
}

void CRenderContextGL::SetConstantBufferData( ConstantBufferHandle_t hBuffer, const void *pData, uint32_t nSize )
{
	if ( m_nContextFlags & 1 )
		return;
	// The address of the parameter serves as a list of one pointer; a null pData is then caught by
	// the check of each element.
	SetConstantBufferDataInternal( hBuffer, 0, 1, &pData, nSize );
}

// ppData is indexed from 0, not from nFirst: ppData[0] holds the data of element nFirst.
void CRenderContextGL::SetConstantBufferDataRange( ConstantBufferHandle_t hBuffer, uint32_t nFirst, uint32_t nCount, const void *const *ppData,
	uint32_t nSize )
{
	if ( m_nContextFlags & 1 )
		return;
	SetConstantBufferDataInternal( hBuffer, nFirst, nCount, ppData, nSize );
}

void CRenderContextGL::UploadConstantBuffer( ConstantBufferHandle_t hBuffer )
{
	CRenderContextBase::UploadConstantBuffer( hBuffer );
	if ( hBuffer )
		m_bNoWork = 0;
}

namespace
{
// Most constant updates are a few vectors: copied by two overlapping moves of a fixed size
// rather than through the library's call, which costs more than the copy at these sizes.
inline void CopyConstantBytes( uint8_t *pDest, const uint8_t *pSource, uint32_t n )
{
	// For 20 bytes, head covers 0 to 15 and tail 4 to 19, and the shared bytes are written twice
	// with the same values. Below 16 the moves would reach outside the data; above 32 they would
	// leave a gap between them.
	if ( n >= 16 && n <= 32 )
	{
		uint8_t head[16], tail[16];
		__builtin_memcpy( head, pSource, 16 );
		__builtin_memcpy( tail, pSource + n - 16, 16 );
		__builtin_memcpy( pDest, head, 16 );
		__builtin_memcpy( pDest + n - 16, tail, 16 );
		return;
	}
	memcpy( pDest, pSource, n );
}
} // namespace

// Copies the data into the command stream behind each record's head, so the caller's memory is
// free on return. A long run becomes several records with advancing destinations. The caller must
// have checked the pointers and that the run fits the buffer.
void CRenderContextGL::WriteConstantData( ConstantBufferHandle_t hBuffer, uint8_t *pDest, const void *const *ppData, uint32_t nCount,
	uint32_t nElementSize )
{
	constexpr uint32_t HEAD = sizeof( RenderCmdSetConstantBufferData_t );
	// The run's bytes come from the data pointers in turn, element after element.
	uint32_t nElement = 0, nTaken = 0;
	uint32_t nBytes = nCount * nElementSize;
	while ( nBytes )
	{
		// Signed, so that a write position already inside the reserve gives a negative room and
		// leads to a new chunk.
		int32_t nRoom = int32_t( uintptr_t( m_Cursor.m_pChunkEnd ) - uintptr_t( m_Cursor.m_pWrite ) - COMMAND_CHUNK_RESERVE );
		// A record is only started if it can take 16 bytes, or all that is left. With 100 bytes to
		// go, a room of 30 is below 24 + 16 and opens a new chunk; a room of 64 takes 40 bytes now
		// and leaves 60.
		if ( int32_t( std::min<uint32_t>( nBytes, 16 ) + HEAD ) > nRoom )
		{
			// If no chunk can be had, the rest of the run is lost, while records already written
			// stay in the stream.
			if ( !m_Cursor.NewCommandChunk( HEAD + 16 ) )
				return;
			nRoom = int32_t( MAX_RENDER_COMMAND_SIZE );
		}
		const uint32_t k = std::min<uint32_t>( uint32_t( nRoom ) - HEAD, nBytes );
		uint8_t *p = m_Cursor.m_pWrite;
		Put64( p, Pair( MakeRenderCommandHeader( RENDER_CMD_SET_CONSTANT_BUFFER_DATA, HEAD + k ), k ) );
		PutPointer( p + 8, pDest );
		PutPointer( p + 16, hBuffer );
		// Gathers the payload across element borders. Two elements of 48 bytes in a record of 64
		// give 48 bytes of the first and 16 of the second; nTaken then stays at 16 and the next
		// record goes on from there.
		for ( uint32_t nDone = 0; nDone < k; )
		{
			const uint32_t n = std::min( k - nDone, nElementSize - nTaken );
			CopyConstantBytes( p + HEAD + nDone, static_cast<const uint8_t *>( ppData[nElement] ) + nTaken, n );
			nDone += n;
			nTaken += n;
			if ( nTaken == nElementSize )
			{
				++nElement;
				nTaken = 0;
			}
		}
		// Moved only after head and payload are complete; the next pass reads the room left from
		// the new position.
		m_Cursor.Advance( HEAD + k );
		pDest += k;
		nBytes -= k;
	}
}

// Checks the whole request before recording any of it, then turns the elements into runs for
// WriteConstantData. The buffer's own data is not touched here; the records carry the address to
// write to.
void CRenderContextGL::SetConstantBufferDataInternal( ConstantBufferHandle_t hBuffer, uint32_t nFirst, uint32_t nCount, const void *const *ppData,
	uint32_t nSize )
{
	if ( !hBuffer || !ppData || !nCount )
		return;
	// A buffer of one element clips an oversized update: 80 bytes for a requested size of 64 write
	// 64. With several elements the size must match exactly, or the call is ignored without a
	// message.
	if ( hBuffer->m_nElementCount <= 1 )
		nSize = std::min( nSize, hBuffer->m_nRequestedSize );
	else if ( nSize != hBuffer->m_nRequestedSize )
		return;
	const uint16_t nFlags = __atomic_load_n( &hBuffer->m_nFlags, __ATOMIC_RELAXED );
	// Both bits have to be set; one of them alone does not refuse the update.
	if ( ( nFlags & 0x6 ) == 0x6 )
	{
		Warning( "%s called on an immutable constant buffer\n", "SetConstantBufferDataInternal" );
		return;
	}
	// Elements past the block's end would be written outside its data.
	const uint32_t nElements = std::max<uint32_t>( hBuffer->m_nElementCount, 1 );
	// Compared by subtraction because nFirst + nCount can wrap: 2 + 0xFFFFFFFF is 1, which would
	// seem to fit in 4 elements. The stride test keeps an element from running into the next one.
	if ( nFirst >= nElements || nCount > nElements - nFirst || uint64_t( nSize ) > hBuffer->m_nStride )
	{
		Log_Warning( LOG_RENDERSYSTEM, "SetConstantBufferDataInternal: elements %u to %u of %u bytes do not fit a buffer of %u elements; ignored.\n",
			nFirst, nFirst + nCount - 1, nSize, nElements );
		return;
	}
	// Checked ahead of the writes, so one missing pointer cannot leave a range half updated.
	for ( uint32_t e = 0; e < nCount; ++e )
	{
		if ( !ppData[e] )
		{
			Log_Warning( LOG_RENDERSYSTEM, "SetConstantBufferDataInternal: element %u has no data; nothing is written.\n", nFirst + e );
			return;
		}
	}
	// Cleared atomically so that other flag bits changed by another thread survive, and only when
	// set, which spares the shared cache line a write.
	if ( nFlags & CONSTANT_BUFFER_WITH_INITIAL_DATA )
		__atomic_fetch_and( &hBuffer->m_nFlags, uint16_t( ~uint16_t( CONSTANT_BUFFER_WITH_INITIAL_DATA ) ), __ATOMIC_RELAXED );
	StampConstantBuffer( hBuffer, PresentCountPlusOne() );
	// An update of zero bytes still clears the flag and stamps the buffer.
	if ( !nSize )
		return;
	uint8_t *pFirst = hBuffer->Data() + nFirst * hBuffer->m_nStride;
	// Packed elements are one run; padded ones a run each, so no record covers the padding.
	if ( hBuffer->m_nStride == nSize )
	{
		// Four elements of 64 bytes with a stride of 64 go out as one run of 256 bytes.
		WriteConstantData( hBuffer, pFirst, ppData, nCount, nSize );
		return;
	}
	// With a stride of 256 and 64 bytes per element, the runs start at 0, 256, 512 and so on from
	// the first element.
	for ( uint32_t e = 0; e < nCount; ++e )
		WriteConstantData( hBuffer, pFirst + e * hBuffer->m_nStride, ppData + e, 1, nSize );
}

// Where the word stores of the constant records put their fields.
static_assert( offsetof( RenderCmdSetConstantBuffer_t, m_nSlot ) == 4 && offsetof( RenderCmdSetConstantBuffer_t, m_nElementIndex ) == 6 &&
	offsetof( RenderCmdSetConstantBuffer_t, m_pConstantBuffer ) == 8 && sizeof( RenderCmdSetConstantBuffer_t ) == 16 );
// The stores fill chunk memory field by field without clearing it, so a field added to the record
// would hold leftover bytes; the size check turns that into a compile error.
static_assert( offsetof( RenderCmdSetConstantBufferData_t, m_nBytes ) == 4 && offsetof( RenderCmdSetConstantBufferData_t, m_pDest ) == 8 &&
	offsetof( RenderCmdSetConstantBufferData_t, m_pConstantBuffer ) == 16 && sizeof( RenderCmdSetConstantBufferData_t ) == 24 );
