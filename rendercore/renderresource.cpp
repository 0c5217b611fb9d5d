// Resource bases: buffer descriptions, data blocks (heap or the device's recycle
// lists) and the module-wide buffer statistics.
#include "rendercore/renderresource.h"

#include <cstddef>
#include <cstring>
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "rendercore/inputlayoutdesc.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"

// Keeps the CPU side of vertex and index buffers. A constructor only turns the description into a
// count and a byte size; AllocateData attaches a block later, and FreeData or the destructor gives
// it back. Both directions choose between heap and device by m_nUsage, so that field must not
// change while a block is held. The statistics are separate: constructors and destructors leave
// them alone, so callers pair each In with an Out of the same byte count.
RenderBufferStats_t g_RenderBufferStats;

namespace
{
// Tells the device which recycle list is meant; a block must go back under the kind it was taken
// with.
enum : int
{
	RECYCLE_KIND_VERTEX = 0,
	RECYCLE_KIND_INDEX = 1,
};

// count x size, or 0 with a logged error when the product does not fit: a block sized
// by a wrapped product would be smaller than the buffer it stands for.
uint32_t BufferByteSize( const RenderBufferDesc_t &desc, uint32_t *pCount )
{
	// Widened before multiplying: 65536 elements of 65536 bytes give 4294967296, one above
	// UINT32_MAX, where a 32-bit product would wrap to 0.
	uint64_t nBytes = uint64_t( desc.m_nElementCount ) * desc.m_nElementSize;
	if ( nBytes > UINT32_MAX )
	{
		Log_Error( LOG_RENDERSYSTEM, "Buffer description of %u elements of %u bytes is too large; created empty.\n",
			desc.m_nElementCount, desc.m_nElementSize );
		*pCount = 0;
		// Count and size both become 0, so the two fields still agree.
		return 0;
	}
	*pCount = desc.m_nElementCount;
	return uint32_t( nBytes );
}

// size + 23 bytes from the allocator, the address rounded up to 16 with the raw
// address in the 8 bytes before it.
void *AllocateAlignedBlock( uint32_t nSize )
{
	EarlyInit_Plin0();
	void *pRaw = g_pMemAlloc->Alloc( size_t( nSize ) + 23 );
	if ( !pRaw )
		return nullptr;
	// The 8 leaves room for the raw address and the 15 rounds up. Raw 0x1008 gives 0x101F, masked
	// to 0x1010, with the raw address stored at 0x1008. Raw 0x1009 gives 0x1020, which uses all 23
	// extra bytes.
	uintptr_t nAligned = ( uintptr_t( pRaw ) + 8 + 15 ) & ~uintptr_t( 15 );
	memcpy( reinterpret_cast<void *>( nAligned - 8 ), &pRaw, sizeof( pRaw ) );
	return reinterpret_cast<void *>( nAligned );
}

// Takes only addresses from AllocateAlignedBlock, and not null, because it reads the 8 bytes
// before p.
void FreeAlignedBlock( void *p )
{
	void *pRaw;
	memcpy( &pRaw, static_cast<uint8_t *>( p ) - 8, sizeof( pRaw ) );
	g_pMemAlloc->Free( pRaw );
}

// Null can mean a zero size, a failed allocation or, for the recycled usage, no current device. A
// recycled request of size 0 still goes to the device.
void *AllocateBufferData( uint32_t nUsage, int nKind, uint32_t nSize )
{
	if ( nUsage == RENDER_BUFFER_USAGE_RECYCLED )
		return g_pCurrentRenderDevice ? g_pCurrentRenderDevice->TakeRecycledBuffer( nKind, nSize ) : nullptr;
	return nSize ? AllocateAlignedBlock( nSize ) : nullptr;
}

void FreeBufferData( uint32_t nUsage, int nKind, void *p )
{
	if ( !p )
		return;
	// FreeAlignedBlock relies on the raw address that AllocateAlignedBlock stores, so recycled
	// blocks take the device's route instead.
	if ( nUsage == RENDER_BUFFER_USAGE_RECYCLED )
	{
		if ( g_pCurrentRenderDevice )
			g_pCurrentRenderDevice->GiveRecycledBuffer( nKind, p );
		return;
	}
	FreeAlignedBlock( p );
}

// Relaxed order is enough for plain totals that publish no other data, but a reader may see the
// new count with the old byte total.
void Count( std::atomic<int32_t> &count, std::atomic<int32_t> &bytes, int nSign, uint32_t nBytes )
{
	count.fetch_add( nSign, std::memory_order_relaxed );
	bytes.fetch_add( nSign * int32_t( nBytes ), std::memory_order_relaxed );
}
} // namespace

CIndexBufferBase::CIndexBufferBase( uint32_t nUsage, const RenderBufferDesc_t &desc )
	: CRenderResource( RENDER_RESOURCE_INDEX_BUFFER ), m_nBytesPerIndex( desc.m_nElementSize ), m_nUsage( nUsage ), m_nDescHint( desc.m_nHint )
{
	m_nByteSize = BufferByteSize( desc, &m_nIndexCount );
}

CIndexBufferBase::~CIndexBufferBase()
{
	// A virtual call in a destructor reaches this class's FreeData, not a derived override, so a
	// derived class with its own block handling must clean up in its own destructor.
	FreeData();
}

// The old block goes first and its contents are not carried over. If the allocation fails, m_pData
// is null. m_nByteSize is not updated from nSize.
void CIndexBufferBase::AllocateData( uint32_t nSize )
{
	FreeData();
	m_pData = AllocateBufferData( m_nUsage, RECYCLE_KIND_INDEX, nSize );
}

void CIndexBufferBase::FreeData()
{
	FreeBufferData( m_nUsage, RECYCLE_KIND_INDEX, m_pData );
	// Lets the destructor run after an explicit FreeData without returning the block twice.
	m_pData = nullptr;
}

CVertexBufferBase::CVertexBufferBase( uint32_t nUsage, const RenderBufferDesc_t &desc )
	: CRenderResource( RENDER_RESOURCE_VERTEX_BUFFER ), m_nStride( desc.m_nElementSize ), m_nUsage( nUsage ), m_nDescHint( desc.m_nHint )
{
	m_nByteSize = BufferByteSize( desc, &m_nVertexCount );
}

CVertexBufferBase::~CVertexBufferBase()
{
	FreeData();
}

void CVertexBufferBase::AllocateData( uint32_t nSize )
{
	FreeData();
	m_pData = AllocateBufferData( m_nUsage, RECYCLE_KIND_VERTEX, nSize );
}

void CVertexBufferBase::FreeData()
{
	FreeBufferData( m_nUsage, RECYCLE_KIND_VERTEX, m_pData );
	m_pData = nullptr;
}

// Without a device the name is built but m_nInputLayout keeps its earlier value, -1 for a new
// buffer.
void CVertexBufferBase::SetInputLayout( IRenderDevice *pDevice, int32_t nFieldCount, const RenderInputLayoutField_t *pFields )
{
	char name[1024] = {};
	BuildInputLayoutName( sizeof( name ), name, nFieldCount, pFields );
	if ( pDevice )
		m_nInputLayout = int32_t( pDevice->CreateInputLayout( name, nFieldCount, pFields ) );
}

void CountVertexBufferIn( uint32_t nBytes ) { Count( g_RenderBufferStats.m_nVertexBufferCount, g_RenderBufferStats.m_nVertexBufferBytes, 1, nBytes ); }
void CountVertexBufferOut( uint32_t nBytes ) { Count( g_RenderBufferStats.m_nVertexBufferCount, g_RenderBufferStats.m_nVertexBufferBytes, -1, nBytes ); }
void CountIndexBufferIn( uint32_t nBytes ) { Count( g_RenderBufferStats.m_nIndexBufferCount, g_RenderBufferStats.m_nIndexBufferBytes, 1, nBytes ); }
void CountIndexBufferOut( uint32_t nBytes ) { Count( g_RenderBufferStats.m_nIndexBufferCount, g_RenderBufferStats.m_nIndexBufferBytes, -1, nBytes ); }

// ---- layout ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert( offsetof( CRenderResource, m_nReleaseFrame ) == 8 && offsetof( CRenderResource, m_nResourceType ) == 12 &&
			   offsetof( CRenderResource, m_bReleased ) == 13 && offsetof( CRenderResource, m_bFrameTracked ) == 14 );
// The 16 bytes are the virtual table pointer, the 4-byte frame, three single bytes and one of
// padding. A larger base would move the derived fields checked below.
static_assert( sizeof( CRenderResource ) == 16 );
static_assert( offsetof( CIndexBufferBase, m_pData ) == 16 && offsetof( CIndexBufferBase, m_nIndexCount ) == 24 &&
			   offsetof( CIndexBufferBase, m_nBytesPerIndex ) == 28 && offsetof( CIndexBufferBase, m_nByteSize ) == 32 &&
			   offsetof( CIndexBufferBase, m_nUsage ) == 36 && offsetof( CIndexBufferBase, m_nDescHint ) == 40 &&
			   offsetof( CIndexBufferBase, m_pPrev ) == 48 && offsetof( CIndexBufferBase, m_pNext ) == 56 );
// m_nUsage ends at 44, so 4 bytes of padding precede the 8-byte hint at 48; the index buffer has
// no such gap.
static_assert( offsetof( CVertexBufferBase, m_nInputLayout ) == 16 && offsetof( CVertexBufferBase, m_nVertexCount ) == 20 &&
			   offsetof( CVertexBufferBase, m_nStride ) == 24 && offsetof( CVertexBufferBase, m_nByteSize ) == 28 &&
			   offsetof( CVertexBufferBase, m_pData ) == 32 && offsetof( CVertexBufferBase, m_nUsage ) == 40 &&
			   offsetof( CVertexBufferBase, m_nDescHint ) == 48 && offsetof( CVertexBufferBase, m_pPrev ) == 56 &&
			   offsetof( CVertexBufferBase, m_pNext ) == 64 );
#pragma GCC diagnostic pop
static_assert( sizeof( RenderBufferDesc_t ) == 24 && offsetof( RenderBufferDesc_t, m_pName ) == 8 && offsetof( RenderBufferDesc_t, m_nHint ) == 16 );
