/*
 * Gives vertex and index buffers their CPU side: locks hand out memory, unlocks publish what was
 * written, and GL work becomes commands for the render thread. A whole-buffer lock passes CanLock,
 * takes a ring range or the shadow copy and sets BUFFERGL_LOCKED; Unlock keeps the ring range or
 * has RecordUpdate copy the shadow into a command, then clears the flag. Vertex buffers choose
 * between ring and shadow when locked, index buffers when unlocked.
 */
#include "gl/buffergl.h"

#include <climits>
#include <cstring>
#include "gl/dynamicbuffermgrgl.h"
#include "gl/mobl/glmbuffer.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextptr.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "rendercore/rendercontextbase.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"

namespace
{
constexpr uint32_t UPDATE_VERTEX_BUFFER_HEADER = 0x0020003B;
constexpr uint32_t UPDATE_INDEX_BUFFER_HEADER = 0x0020003C;
constexpr uint32_t DESTROY_VERTEX_BUFFER_HEADER = 0x0010003D;
constexpr uint32_t DESTROY_INDEX_BUFFER_HEADER = 0x0010003E;
constexpr uint32_t USAGE_GPU_ONLY = 3;

void Warn( const char *pszFormat, const char *pszName, uint64_t a = 0, uint64_t b = 0 )
{
	if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
		LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, pszFormat, pszName, int( a ), int( b ) );
}

void InitState( BufferGLState_t &gl, uint32_t nCreationFlags )
{
	gl = BufferGLState_t{};
	if ( nCreationFlags & 1 )
		gl.m_nFlags = BUFFERGL_DYNAMIC;
}

// Can be called again with no copy left. The zeroed capacity makes the next LockShadow allocate;
// the lock flag is not touched.
void FreeShadow( BufferGLState_t &gl )
{
	if ( gl.m_pShadow )
		g_pMemAlloc->Free( gl.m_pShadow );
	gl.m_pShadow = nullptr;
	gl.m_nShadowCapacity = 0;
	gl.m_nLockedSize = 0;
}

// The checks every whole-buffer lock makes first; the index buffer uses the same texts.
bool CanLock( BufferGLState_t &gl, const char *pszName, uint32_t nSize, uint32_t nByteSize, uint32_t nUsage, void **ppOut )
{
	*ppOut = nullptr;
	if ( gl.IsLocked() )
	{
		Warn( "*** VB \"%s\": Tried to lock twice without an unlock!\n", pszName );
		return false;
	}
	if ( nSize == 0 )
		return false;
	if ( nSize > nByteSize )
	{
		Warn( "*** VB \"%s\": Tried to lock too much memory (%d>%d)!\n", pszName, nSize, nByteSize );
		return false;
	}
	if ( nUsage == USAGE_GPU_ONLY )
	{
		Warn( "*** VB \"%s\": Tried to lock a GPU-only buffer!\n", pszName );
		return false;
	}
	return true;
}

// The block is kept between locks and replaced only when too small: after a lock of 4096 bytes,
// one of 1024 reuses it and one of 8192 allocates anew. Earlier bytes are not carried into the new
// block.
bool LockShadow( BufferGLState_t &gl, uint32_t nSize, void **ppOut )
{
	if ( !gl.m_pShadow || nSize > gl.m_nShadowCapacity )
	{
		FreeShadow( gl );
		EarlyInit_Plin0();
		gl.m_pShadow = g_pMemAlloc->Alloc( nSize );
		if ( !gl.m_pShadow )
			return false;
		gl.m_nShadowCapacity = nSize;
	}
	// The size of this lock, not the capacity, since Unlock limits the written count to it.
	gl.m_nLockedSize = nSize;
	gl.m_nFlags |= BUFFERGL_LOCKED | BUFFERGL_WAS_LOCKED;
	*ppOut = gl.m_pShadow;
	return true;
}

// Independent of Lock: no flag is tested or set. A range may end exactly at the buffer's size, so
// 32 bytes at offset 96 of a 128-byte buffer pass.
bool LockRangeOf( const char *pszFormat, const char *pszName, uint32_t nOffset, uint32_t nSize, uint32_t nByteSize, void **ppOut )
{
	*ppOut = nullptr;
	// Offset 0xFFFFFFF0 with size 0x20 ends at 0x100000010 and is refused; in 32 bits it would
	// wrap to 0x10 and pass.
	uint64_t nEnd = uint64_t( nOffset ) + nSize;   // no wrap past 4 GB
	if ( nEnd > nByteSize )
	{
		if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
			LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, pszFormat, pszName, int( nEnd > INT32_MAX ? INT32_MAX : nEnd ), int( nByteSize ) );
		return false;
	}
	*ppOut = g_pCurrentRenderDevice ? g_pCurrentRenderDevice->AllocPerFrameMemory( nSize ) : nullptr;
	return *ppOut != nullptr;
}

// The manager's ring of a kind, when it is there and mapped for writing from any thread.
CDynamicBufferMgrGL *ServingManager( uint32_t nKind )
{
	// Read once, so that the pointer tested is the one returned.
	CDynamicBufferMgrGL *pMgr = g_pDynamicBufferMgrGL;
	return pMgr && pMgr->RingSize( nKind ) != 0 ? pMgr : nullptr;
}

// A fresh ring range of nSize bytes that can be written here, or false.
bool TakeRingRange( uint32_t nKind, uint32_t nSize, DynamicAllocationGL_t *pOut )
{
	CDynamicBufferMgrGL *pMgr = ServingManager( nKind );
	if ( !pMgr || !pMgr->IsPersistentlyMapped( nKind ) )
		return false;
	uint32_t nOffset = 0;
	// No growing: that would create a GL buffer, and this runs on a recording thread. A full ring
	// gives null and the caller falls back to its shadow copy.
	CGLMBuffer *pRing = pMgr->Allocate( nKind, nSize, &nOffset, false );
	if ( !pRing || !pRing->m_pPersistentBuf )
		return false;
	*pOut = { pRing, nOffset, 0 };
	return true;
}

// The bytes are copied because the render thread runs the command later, while the caller may lock
// and overwrite the source at once. Without a context or device nothing is recorded, and Unlock
// ends the lock either way.
template <class BUFFER>
void RecordUpdate( uint32_t nHeader, BUFFER *pBuffer, const void *pSource, uint32_t nSize, uint32_t nOffset, CRenderContextBase *pContext )
{
	if ( !pContext || !g_pCurrentRenderDevice )
		return;
	void *pCopy = g_pCurrentRenderDevice->AllocPerFrameMemory( nSize );
	if ( !pCopy )
	{
		Log_Error( LOG_RENDERSYSTEM, "Buffer update of %u bytes: no per-frame memory; the update is dropped.\n", nSize );
		return;
	}
	memcpy( pCopy, pSource, nSize );
	RenderCmdUpdateBuffer_t<BUFFER> rec = { nHeader, 0, { 0, 0, 0 }, pBuffer, pCopy, nSize, nOffset };
	pContext->Cursor().Write( &rec, sizeof( rec ) );
}
} // namespace

// ---- vertex buffers ----

CVertexBufferGL::CVertexBufferGL( uint32_t nUsage, const RenderBufferDesc_t &desc, uint32_t nCreationFlags )
	: CVertexBufferBase( nUsage, desc )
{
	InitState( m_GL, nCreationFlags );
}

CVertexBufferGL::~CVertexBufferGL()
{
	FreeShadow( m_GL );
}

void CVertexBufferGL::Release()
{
	if ( m_GL.IsDynamic() )
		return;
	CRenderContextPtr context( g_pCurrentRenderDevice );
	// Set before the record is written, since the buffer belongs to the render thread from then
	// on.
	m_GL.m_nFlags |= BUFFERGL_DESTRUCTION_RECORDED;
	RenderCmdObject_t<CVertexBufferGL> rec = { DESTROY_VERTEX_BUFFER_HEADER, 0, this };
	context.Record( rec );
}

// Flags and shadow copy survive, so a reused buffer stays dynamic and keeps its allocated block.
void CVertexBufferGL::Reset( const RenderBufferDesc_t &desc )
{
	m_nVertexCount = 0;
	m_GL.m_Dynamic = DynamicAllocationGL_t{};
	m_nStride = desc.m_nElementSize;
	uint64_t nBytes = uint64_t( desc.m_nElementCount ) * desc.m_nElementSize;
	// A size beyond 32 bits becomes 0, which makes CanLock refuse every lock: 0x20000000 elements
	// of 16 bytes would need 0x200000000.
	m_nByteSize = nBytes > UINT32_MAX ? 0 : uint32_t( nBytes );
}

bool CVertexBufferGL::Lock( uint32_t nSize, void **ppOut )
{
	if ( !CanLock( m_GL, GetDebugName(), nSize, m_nByteSize, m_nUsage, ppOut ) )
		return false;
	DynamicAllocationGL_t range;
	// The range covers the whole buffer, not just nSize, and is a new one at each lock, so draws
	// recorded earlier keep the bytes they were given.
	if ( m_GL.IsDynamic() && TakeRingRange( DYNAMIC_BUFFER_VERTEX, m_nByteSize, &range ) )
	{
		m_GL.m_Dynamic = range;
		m_GL.m_nFlags |= BUFFERGL_LOCKED | BUFFERGL_WAS_LOCKED;
		*ppOut = range.m_pBuffer->m_pPersistentBuf + range.m_nOffset;
		return true;
	}
	// No ring to write here (none, full, or not mapped): the shadow copy, recorded at unlock.
	m_GL.m_Dynamic = DynamicAllocationGL_t{};
	return LockShadow( m_GL, nSize, ppOut );
}

void CVertexBufferGL::Unlock( uint32_t nWritten, CRenderContextBase *pContext )
{
	if ( !m_GL.IsLocked() )
		return;
	if ( nWritten == 0 )
	{
		m_GL.m_nFlags &= ~BUFFERGL_LOCKED;
		return;
	}
	// The bytes already lie in the ring, so only the largest written size is noted; m_nVertexCount
	// is left alone on this path.
	if ( m_GL.IsDynamic() && m_GL.m_Dynamic.m_pBuffer && ServingManager( DYNAMIC_BUFFER_VERTEX ) )
	{
		if ( nWritten > m_GL.m_Dynamic.m_nLargestWritten )
			m_GL.m_Dynamic.m_nLargestWritten = nWritten;
		m_GL.m_nFlags &= ~BUFFERGL_LOCKED;
		return;
	}
	// A larger count could make RecordUpdate read past the shadow: after a lock of 256 bytes, 300
	// becomes 256, which at a stride of 32 is 8 vertices.
	if ( nWritten > m_GL.m_nLockedSize )
		nWritten = m_GL.m_nLockedSize;
	if ( !m_GL.IsDynamic() && m_nStride )
		m_nVertexCount = nWritten / m_nStride;
	RecordUpdate( UPDATE_VERTEX_BUFFER_HEADER, this, m_GL.m_pShadow, nWritten, 0, pContext );
	m_GL.m_nFlags &= ~BUFFERGL_LOCKED;
}

bool CVertexBufferGL::LockRange( uint32_t nOffset, uint32_t nSize, void **ppOut )
{
	return LockRangeOf( "*** VB \"%s\": Tried to lock too much memory for subregion (%d>%d)!\n", GetDebugName(), nOffset, nSize, m_nByteSize, ppOut );
}

// For a caller with a context of its own, which must not be null. Unlike Release, it does not
// spare dynamic buffers.
void CVertexBufferGL::RecordDestroy( CRenderContextBase *pContext )
{
	m_GL.m_nFlags |= BUFFERGL_DESTRUCTION_RECORDED;
	RenderCmdObject_t<CVertexBufferGL> rec = { DESTROY_VERTEX_BUFFER_HEADER, 0, this };
	pContext->Cursor().Write( &rec, sizeof( rec ) );
}

void CVertexBufferGL::ReleaseShadowCopy()
{
	FreeShadow( m_GL );
}

// ---- index buffers ----

CIndexBufferGL::CIndexBufferGL( uint32_t nUsage, const RenderBufferDesc_t &desc, uint32_t nCreationFlags ) : CIndexBufferBase( nUsage, desc )
{
	InitState( m_GL, nCreationFlags );
}

CIndexBufferGL::~CIndexBufferGL()
{
	FreeShadow( m_GL );
}

void CIndexBufferGL::Release()
{
	if ( m_GL.IsDynamic() )
		return;
	CRenderContextPtr context( g_pCurrentRenderDevice );
	m_GL.m_nFlags |= BUFFERGL_DESTRUCTION_RECORDED;
	RenderCmdObject_t<CIndexBufferGL> rec = { DESTROY_INDEX_BUFFER_HEADER, 0, this };
	context.Record( rec );
}

void CIndexBufferGL::Reset( const RenderBufferDesc_t &desc )
{
	m_nIndexCount = 0;
	m_GL.m_Dynamic = DynamicAllocationGL_t{};
	m_nBytesPerIndex = desc.m_nElementSize;
	uint64_t nBytes = uint64_t( desc.m_nElementCount ) * desc.m_nElementSize;
	m_nByteSize = nBytes > UINT32_MAX ? 0 : uint32_t( nBytes );
}

bool CIndexBufferGL::Lock( uint32_t nSize, void **ppOut )
{
	if ( !CanLock( m_GL, GetDebugName(), nSize, m_nByteSize, m_nUsage, ppOut ) )
		return false;
	return LockShadow( m_GL, nSize, ppOut );
}

void CIndexBufferGL::Unlock( uint32_t nWritten, CRenderContextBase *pContext )
{
	// Set for dynamic buffers too, unlike the vertex count: 12 bytes of 2-byte indices give 6.
	if ( m_nBytesPerIndex )
		m_nIndexCount = nWritten / m_nBytesPerIndex;
	if ( !m_GL.IsLocked() )
		return;
	if ( nWritten == 0 )
	{
		m_GL.m_nFlags &= ~BUFFERGL_LOCKED;
		return;
	}
	if ( nWritten > m_GL.m_nLockedSize )
		nWritten = m_GL.m_nLockedSize;
	if ( m_GL.IsDynamic() && ServingManager( DYNAMIC_BUFFER_INDEX ) )
	{
		// Always a fresh range: draws recorded earlier may still read the old indices.
		DynamicAllocationGL_t range;
		if ( TakeRingRange( DYNAMIC_BUFFER_INDEX, m_nByteSize, &range ) )
		{
			memcpy( range.m_pBuffer->m_pPersistentBuf + range.m_nOffset, m_GL.m_pShadow, nWritten );
			range.m_nLargestWritten = nWritten;
			m_GL.m_Dynamic = range;
			m_GL.m_nFlags &= ~BUFFERGL_LOCKED;
			return;
		}
		// The previous range holds outdated indices, so it is dropped before falling back to a
		// recorded update.
		m_GL.m_Dynamic = DynamicAllocationGL_t{};
	}
	RecordUpdate( UPDATE_INDEX_BUFFER_HEADER, this, m_GL.m_pShadow, nWritten, 0, pContext );
	m_GL.m_nFlags &= ~BUFFERGL_LOCKED;
}

bool CIndexBufferGL::LockRange( uint32_t nOffset, uint32_t nSize, void **ppOut )
{
	return LockRangeOf( "*** IB \"%s\": Tried to lock too much memory for subregion (%d>%d)!\n", GetDebugName(), nOffset, nSize, m_nByteSize, ppOut );
}

// Works without a lock or the shadow copy. pData may be freed on return, because RecordUpdate
// copies it; a size of 0 records nothing but still sets the count to 0.
void CIndexBufferGL::SetData( const void *pData, uint32_t nSize, uint32_t nOffset, CRenderContextBase *pContext )
{
	if ( m_nBytesPerIndex )
		m_nIndexCount = nSize / m_nBytesPerIndex;
	if ( nSize > 0 )
		RecordUpdate( UPDATE_INDEX_BUFFER_HEADER, this, pData, nSize, nOffset, pContext );
}

void CIndexBufferGL::RecordDestroy( CRenderContextBase *pContext )
{
	m_GL.m_nFlags |= BUFFERGL_DESTRUCTION_RECORDED;
	RenderCmdObject_t<CIndexBufferGL> rec = { DESTROY_INDEX_BUFFER_HEADER, 0, this };
	pContext->Cursor().Write( &rec, sizeof( rec ) );
}

void CIndexBufferGL::ReleaseShadowCopy()
{
	FreeShadow( m_GL );
}
