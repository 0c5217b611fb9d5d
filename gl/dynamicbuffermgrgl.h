// Shared rings of large GL buffers for data that changes every frame: dynamic vertex
// and index buffers and single-element constant buffers take byte ranges of them
// instead of buffers of their own. A ring buffer is written again only once the GPU
// has finished the frames that used it; when every buffer of a ring is still in
// flight the ring grows by one (or the caller falls back, when it may not grow). With
// buffer storage the rings are mapped persistently, so a dynamic write is a plain copy.
//
// Threads: Allocate runs on recording threads and on the render thread, under the
// manager's recursive mutex; the completed frame is written by the render thread.
#pragma once

#include <cstdint>
#include "plin0/threadtools.h"

class CGLMBuffer;
class GLMContext;
struct ConstantBufferBlock_t;

enum DynamicBufferKind_t : uint32_t
{
	DYNAMIC_BUFFER_VERTEX = 0,
	DYNAMIC_BUFFER_INDEX = 1,
	DYNAMIC_BUFFER_CONSTANT = 2,
	DYNAMIC_BUFFER_KIND_COUNT = 4,   // kind 3 is never served
};

class CDynamicBufferMgrGL
{
public:
	// Render thread, with the context current. A ring buffer that cannot be made is fatal.
	explicit CDynamicBufferMgrGL( GLMContext *pContext );
	virtual ~CDynamicBufferMgrGL();
	CDynamicBufferMgrGL( const CDynamicBufferMgrGL & ) = delete;
	CDynamicBufferMgrGL &operator=( const CDynamicBufferMgrGL & ) = delete;

	// A range of nSize bytes: the ring buffer holding it, its offset in *pOffset. Null
	// when every ring buffer is in flight and bGrow is clear, and (with a warning) for a
	// request larger than the kind's ring buffers, which callers serve another way.
	CGLMBuffer *Allocate( uint32_t nKind, uint32_t nSize, uint32_t *pOffset, bool bGrow );
	// The number of frames the GPU has finished (render thread, at every present).
	void SetCompletedFrame( uint32_t nFrame );
	bool IsPersistentlyMapped( uint32_t nKind ) const { return nKind < DYNAMIC_BUFFER_KIND_COUNT && m_bPersistent[nKind] != 0; }
	bool SharedConstantBuffersEnabled() const { return m_nRingSize[DYNAMIC_BUFFER_CONSTANT] != 0; }

	uint32_t RingSize( uint32_t nKind ) const { return m_nRingSize[nKind]; }
	uint32_t RingCount( uint32_t nKind ) const { return m_nCount[nKind]; }
	uint32_t CurrentIndex( uint32_t nKind ) const { return m_nCurrent[nKind]; }
	CGLMBuffer *RingBuffer( uint32_t nKind, uint32_t i ) const { return m_pBuffers[nKind][i]; }
	uint32_t ConstantAlignment() const { return m_nConstantAlignment; }
	GLMContext *Context() const { return m_pContext; }

private:
	// Under the lock: a new buffer right after index nAfter; later entries move up.
	void InsertNewDynamicBuffer( uint32_t nKind, uint32_t nAfter );
	CGLMBuffer *NewRingBuffer( uint32_t nKind, const char *pszFailure );

	uint32_t m_nCurrent[DYNAMIC_BUFFER_KIND_COUNT];
	uint32_t m_nCount[DYNAMIC_BUFFER_KIND_COUNT];
	CGLMBuffer **m_pBuffers[DYNAMIC_BUFFER_KIND_COUNT];
	uint8_t m_bPersistent[DYNAMIC_BUFFER_KIND_COUNT];
	uint32_t *m_pUsed[DYNAMIC_BUFFER_KIND_COUNT];
	int64_t *m_pFrameStamps[DYNAMIC_BUFFER_KIND_COUNT];   // -1: never used
	uint32_t m_nConstantAlignment;
	GLMContext *m_pContext;
	uint32_t m_nRingSize[DYNAMIC_BUFFER_KIND_COUNT];
	uint32_t m_nInitialCount[DYNAMIC_BUFFER_KIND_COUNT];
	uint32_t m_nCompletedFrame;
	CThreadFastMutex m_Mutex;
};

// The module's manager, made and destroyed with GLMContext by the render thread; null
// while there is none (dynamic buffers then take their shadow path).
extern CDynamicBufferMgrGL *g_pDynamicBufferMgrGL;

// The GL side of a constant-buffer block, stored in the block's backend-object field.
class CConstantBufferGL
{
public:
	CConstantBufferGL( uint32_t nUsage, uint32_t nStride, uint32_t nTotalSize, uint32_t nAllocationSize );
	virtual ~CConstantBufferGL() = default;

	// Single elements of usage 1 may live in the shared constant ring.
	bool IsRingEligible() const { return m_nUsage == 1 && m_nStride >= m_nTotalSize; }
	bool IsDirty() const { return m_nDirtyStart < m_nDirtyEnd; }

	uint32_t m_nUsage;
	CGLMBuffer *m_pBuffer;   // null until the first upload
	uint32_t m_nBaseOffset;
	uint32_t m_nStride;
	uint32_t m_nTotalSize;
	uint32_t m_nAllocationSize;
	uint32_t m_nDirtyStart;   // the range written since the last upload; empty when start >= end
	uint32_t m_nDirtyEnd;
	uint8_t m_bInRing;   // m_pBuffer is a ring buffer of the manager, not this buffer's own
};

// Render thread: writes bytes [nFrom, nTo) of pData (the whole buffer when it moves to
// a new GL buffer) and leaves the dirty range empty.
void UploadConstantBuffer( ConstantBufferBlock_t *pBlock, const void *pData, uint32_t nFrom, uint32_t nTo );

// Render thread: the GL side of a destroyed constant buffer goes, with its private GL
// buffer (a ring range simply stays behind in its ring).
void DestroyConstantBufferGL( CConstantBufferGL *pBuffer );

// ---- layout ----
static_assert( sizeof( CConstantBufferGL ) == 56, "CConstantBufferGL: vtable, usage, buffer, six sizes and offsets, ring flag" );
