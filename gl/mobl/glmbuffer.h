// CGLMBuffer: vertex, index or uniform data that the render thread fills through a
// lock/unlock pair. A lock answers a CPU pointer by the first of five ways that applies:
// a pseudo-buffer in plain memory, pinned memory then a GPU copy, a staging area then
// glBufferSubData, a mapped range, or (for the dynamic-buffer manager, without locking)
// a persistent mapping made at creation. The revision rises whenever the storage is
// replaced, so that the vertex setup is specified again. Render thread only.
#pragma once

#include <cstdint>

class ConVar;
class GLMContext;
extern ConVar gl_bufmode;

enum EGLMBufferType
{
	kGLMVertexBuffer = 0,
	kGLMIndexBuffer = 1,
	kGLMUniformBuffer = 2,
	kGLMNumBufferTypes = 3,
};

enum
{
	kGLMBufferFlagDynamic = 0x1,
};

constexpr uint32_t GLM_STAGING_AREA_SIZE = 2 * 1024 * 1024;
constexpr uint32_t GLM_STAGING_UPLOAD_PIECE = 128 * 1024;

struct GLMBufferLockParams
{
	uint32_t m_nOffset;
	uint32_t m_nSize;
	uint8_t m_bNoOverwrite;
	uint8_t m_bDiscard;
};

// The ways a lock can take; the last lock's way is kept for tests and diagnostics.
enum EGLMBufferLockPath : uint8_t
{
	kGLMLockNone = 0,
	kGLMLockPseudo,
	kGLMLockPinned,
	kGLMLockStaging,
	kGLMLockMapped,
};

class CGLMBuffer
{
public:
	// A kind other than 0, 1 or 2 is fatal.
	CGLMBuffer( GLMContext *pContext, uint32_t nType, uint32_t nSize, uint32_t nFlags );
	~CGLMBuffer();
	CGLMBuffer( const CGLMBuffer & ) = delete;
	CGLMBuffer &operator=( const CGLMBuffer & ) = delete;

	// Locking a locked buffer or a range outside the buffer (offset < size and
	// offset + size <= buffer size) is fatal.
	void Lock( const GLMBufferLockParams &params, uint8_t **ppAddress );
	// nBytesWritten -1: the locked size; more than the locked size is fatal, as is
	// unlocking an unlocked buffer. pSource, when given, is copied or uploaded.
	void Unlock( int nBytesWritten = -1, const void *pSource = nullptr );
	void FlushRange( uint32_t nOffset, uint32_t nSize );

	uint32_t GLTarget() const;
	bool IsPseudoBuffer() const { return m_bPseudo != 0; }
	EGLMBufferLockPath LastLockPath() const { return m_nLastLockPath; }

	GLMContext *m_pCtx;
	uint32_t m_nType;
	uint32_t m_nSize;
	uint32_t m_nAllocatedSize;
	uint32_t m_nHandle;   // 0 for a pseudo-buffer
	uint32_t m_nRevision;
	uint8_t m_bEnableAsyncMap;   // unsynchronised maps
	uint8_t m_bEnableExplicitFlush;
	uint8_t m_bMapped;   // locked
	uint32_t m_nDirtyRangeStart;
	uint32_t m_nDirtyRangeEnd;
	uint8_t *m_pLastMappedAddress;
	int32_t m_nPinnedMemoryOfs;   // -1: the lock did not use pinned memory
	uint8_t m_bPseudo;
	uint8_t *m_pPseudoBuf;
	uint8_t *m_pActualPseudoBuf;   // m_pPseudoBuf rounded up to 16 bytes
	uint8_t *m_pStaticBuffer;   // the staging area of the current lock, or null
	GLMBufferLockParams m_LockParams;
	uint32_t m_nUsage;
	uint8_t *m_pPersistentBuf;   // null unless mapped persistently at creation
	uint8_t m_bDynamic;

private:
	EGLMBufferLockPath m_nLastLockPath;
};

// Frees the three staging areas (a GLMContext does so when it is destroyed).
void FreeGLMBufferStagingAreas();
// The staging area of a kind, or null before the first buffer exists.
uint8_t *GetGLMBufferStagingArea( uint32_t nType );
