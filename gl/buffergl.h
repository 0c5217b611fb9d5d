// The device's index and vertex buffers as the host sees them. They never call GL: a
// lock hands out CPU memory (the buffer's shadow copy, or for dynamic buffers a range
// of a persistently mapped ring of the dynamic-buffer manager); an unlock leaves ring
// bytes where they are, or copies the shadow into per-frame memory and records an
// update for the render thread, which owns the GL buffer objects.
//
// Threads: a buffer is locked and unlocked by the one thread recording into the given
// context; after its destruction is recorded only the render thread touches it.
#pragma once

#include <cstdint>
#include "rendercore/renderresource.h"

class CGLMBuffer;
class CRenderContextBase;

enum BufferGLFlags_t : uint32_t
{
	BUFFERGL_LOCKED = 0x1,
	BUFFERGL_WAS_LOCKED = 0x2,            // set with every successful lock
	BUFFERGL_DESTRUCTION_RECORDED = 0x4,
	BUFFERGL_DYNAMIC = 0x8,               // from bit 0 of the creation flags
};

// The dynamic-buffer manager's range that holds a dynamic buffer's bytes.
struct DynamicAllocationGL_t
{
	CGLMBuffer *m_pBuffer;
	uint32_t m_nOffset;
	uint32_t m_nLargestWritten;
};

// What both buffer classes add to their bases.
struct BufferGLState_t
{
	void *m_pShadow;
	uint32_t m_nShadowCapacity;
	uint32_t m_nLockedSize;
	uint32_t m_nFlags;
	DynamicAllocationGL_t m_Dynamic;

	bool IsLocked() const { return ( m_nFlags & BUFFERGL_LOCKED ) != 0; }
	bool IsDynamic() const { return ( m_nFlags & BUFFERGL_DYNAMIC ) != 0; }
};

class CVertexBufferGL : public CVertexBufferBase
{
public:
	CVertexBufferGL( uint32_t nUsage, const RenderBufferDesc_t &desc, uint32_t nCreationFlags );
	~CVertexBufferGL() override;   // 0, 1: frees the shadow copy, then the base's block
	// Records the buffer's destruction; a dynamic buffer belongs to its batch and stays.
	void Release() override;       // 2
	// (3, 4: the base's data allocation and release.)
	virtual void Unused5() {}      // 5
	virtual void Unused6() {}      // 6

	// For a buffer handed out again by its batch: empty, with the new description.
	void Reset( const RenderBufferDesc_t &desc );
	bool Lock( uint32_t nSize, void **ppOut );
	void Unlock( uint32_t nWritten, CRenderContextBase *pContext );
	// Fresh per-frame memory for bytes [nOffset, nOffset + nSize) of the buffer.
	bool LockRange( uint32_t nOffset, uint32_t nSize, void **ppOut );
	void RecordDestroy( CRenderContextBase *pContext );
	// Render thread, after an update has taken the bytes.
	void ReleaseShadowCopy();

	BufferGLState_t m_GL;
};

class CIndexBufferGL : public CIndexBufferBase
{
public:
	CIndexBufferGL( uint32_t nUsage, const RenderBufferDesc_t &desc, uint32_t nCreationFlags );
	~CIndexBufferGL() override;
	void Release() override;
	virtual void Unused5() {}
	virtual void Unused6() {}

	void Reset( const RenderBufferDesc_t &desc );
	bool Lock( uint32_t nSize, void **ppOut );
	void Unlock( uint32_t nWritten, CRenderContextBase *pContext );
	bool LockRange( uint32_t nOffset, uint32_t nSize, void **ppOut );
	// Copies the bytes into per-frame memory and records their update at nOffset.
	void SetData( const void *pData, uint32_t nSize, uint32_t nOffset, CRenderContextBase *pContext );
	void RecordDestroy( CRenderContextBase *pContext );
	void ReleaseShadowCopy();

	BufferGLState_t m_GL;
};

// ---- layout ----
static_assert( sizeof( BufferGLState_t ) == 40, "BufferGLState_t: shadow, capacity, locked size, flags, dynamic range" );
