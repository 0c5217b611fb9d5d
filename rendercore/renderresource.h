// The base of every GPU object the host holds, and the bases of vertex and index
// buffers, which keep the buffer's description and its CPU-side data block. The
// backend's classes replace the final release with one that records their destroy
// command; the bases only keep state.
#pragma once

#include <atomic>
#include <cstdint>

class IRenderDevice;
struct RenderInputLayoutField_t;

enum RenderResourceType_t : uint8_t
{
	RENDER_RESOURCE_VERTEX_BUFFER = 0,
	RENDER_RESOURCE_INDEX_BUFFER = 1,
	RENDER_RESOURCE_QUERY = 5,
};

// Usage type whose data blocks come from, and go back to, the device's recycle lists.
constexpr uint32_t RENDER_BUFFER_USAGE_RECYCLED = 4;

class CRenderResource
{
public:
	explicit CRenderResource( uint8_t nResourceType ) : m_nResourceType( nResourceType ) {}
	virtual ~CRenderResource() = default;     // 0, 1
	// The host is done with the object: the base deletes it.
	virtual void Release() { delete this; }   // 2

	// A released resource counts as null wherever a context binds or updates it.
	static bool IsUsable( const CRenderResource *p ) { return p && !p->m_bReleased; }

	uint32_t m_nReleaseFrame = 0;   // the device's present count + 1 when a context last bound it
	uint8_t m_nResourceType;
	uint8_t m_bReleased = 0;
	uint8_t m_bFrameTracked = 0;
};

// What the host gives when it creates a buffer.
struct RenderBufferDesc_t
{
	uint32_t m_nElementCount;
	uint32_t m_nElementSize;
	const char *m_pName;
	uint64_t m_nHint;   // kept, not interpreted
};

class CIndexBufferBase : public CRenderResource
{
public:
	CIndexBufferBase( uint32_t nUsage, const RenderBufferDesc_t &desc );
	~CIndexBufferBase() override;   // frees the data block
	// Replaces the data block with one of nSize bytes (16-byte aligned; null for 0 bytes
	// outside the recycled usage).
	virtual void AllocateData( uint32_t nSize );
	virtual void FreeData();

	const char *GetDebugName() const { return "<unknown>"; }

	void *m_pData = nullptr;
	uint32_t m_nIndexCount;
	uint32_t m_nBytesPerIndex;
	uint32_t m_nByteSize;
	uint32_t m_nUsage;
	uint64_t m_nDescHint;
	CIndexBufferBase *m_pPrev = nullptr;
	CIndexBufferBase *m_pNext = nullptr;
};

class CVertexBufferBase : public CRenderResource
{
public:
	CVertexBufferBase( uint32_t nUsage, const RenderBufferDesc_t &desc );
	~CVertexBufferBase() override;
	virtual void AllocateData( uint32_t nSize );
	virtual void FreeData();

	const char *GetDebugName() const { return "<unknown>"; }
	// Names the rows and stores the device's layout handle for them.
	void SetInputLayout( IRenderDevice *pDevice, int32_t nFieldCount, const RenderInputLayoutField_t *pFields );

	int32_t m_nInputLayout = -1;
	uint32_t m_nVertexCount;
	uint32_t m_nStride;
	uint32_t m_nByteSize;
	void *m_pData = nullptr;
	uint32_t m_nUsage;
	uint64_t m_nDescHint;
	CVertexBufferBase *m_pPrev = nullptr;
	CVertexBufferBase *m_pNext = nullptr;
};

// Module-wide buffer statistics, read by the device's memory report.
struct RenderBufferStats_t
{
	std::atomic<int32_t> m_nVertexBufferCount{ 0 };
	std::atomic<int32_t> m_nVertexBufferBytes{ 0 };
	std::atomic<int32_t> m_nIndexBufferCount{ 0 };
	std::atomic<int32_t> m_nIndexBufferBytes{ 0 };
};
extern RenderBufferStats_t g_RenderBufferStats;

void CountVertexBufferIn( uint32_t nBytes );
void CountVertexBufferOut( uint32_t nBytes );
void CountIndexBufferIn( uint32_t nBytes );
void CountIndexBufferOut( uint32_t nBytes );
