/*
 * Hands out consecutive space in one block of memory. Allocate and Align move the shared used
 * count forward and call Commit first when the new end passes the committed count. Three backings
 * answer Commit differently: a fixed block refuses to grow, a heap block is replaced by a larger
 * copy, and a virtual range commits further pages at the same address. References inside the block
 * can be kept as self-relative distances, which still hold after the block moves as a whole.
 */
#include "resourcefile/resourcestream.h"

#include <new>

#include "plin0/memalloc.h"
#include "plin0/platform.h"
#include "plin0/virtualmem.h"

namespace
{
constexpr uint64_t kVirtualGranule = 64 * 1024;

// A used size past what 32 bits count is an overflow like any other.
uint32_t CheckedEnd( uint32_t nUsed, uint64_t nMore, const char *pszFunction )
{
	// The 64-bit sum cannot wrap: 4294967290 used plus 10 more gives 4294967300 and fails the
	// check, where a 32-bit sum would give 4.
	uint64_t nEnd = uint64_t( nUsed ) + nMore;
	if ( nEnd > UINT32_MAX )
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, pszFunction },
			"CResourceStream: %llu more bytes with %u used pass the 32-bit size of a stream\n", (unsigned long long)nMore,
			nUsed );
	return uint32_t( nEnd );
}

uint8_t *NewZeroedBlock( uint32_t nSize )
{
	auto *p = new uint8_t[nSize ? nSize : 1];
	memset( p, 0, nSize ? nSize : 1 );
	return p;
}
} // namespace

int32_t ResourceOffsetTo( const void *pDestField, const void *pTarget )
{
	// Null is stored as 0, so a field cannot also refer to itself; that is why a distance of 0 is
	// refused below.
	if ( !pTarget )
		return 0;
	int64_t nDistance = int64_t( reinterpret_cast<intptr_t>( pTarget ) - reinterpret_cast<intptr_t>( pDestField ) );
	if ( nDistance < INT32_MIN || nDistance > INT32_MAX || nDistance == 0 )
		Plin1_Fatal( LOG_GENERAL, "A self-relative field at %p cannot refer to %p (distance %lld does not fit 32 bits)\n",
			pDestField, pTarget, (long long)nDistance );
	return int32_t( nDistance );
}

// Applies no alignment, so Align has to come first where it matters. On a growable stream the
// returned pointer holds only until a later Commit replaces the block.
void *CResourceStream::Allocate( uint32_t nBytes )
{
	uint32_t nNeed = CheckedEnd( m_nUsed, nBytes, "Allocate" );
	if ( nNeed > m_nCommitted )
		Commit( nNeed );
	void *p = m_pMemory + m_nUsed;
	m_nUsed = nNeed;
	return p;
}

void CResourceStream::Align( uint32_t nAlignment, uint32_t nPhase )
{
	// Recorded even when no padding turns out to be needed, since the block's start must suit the
	// largest alignment asked for.
	if ( nAlignment > m_nMaxAlignment )
		m_nMaxAlignment = nAlignment;
	if ( nAlignment & ( nAlignment - 1 ) )
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Align" }, "Wrong alignment %d\n", int( nAlignment ) );
	// The unsigned difference may wrap; the mask still leaves the smallest step to an offset equal
	// to nPhase modulo nAlignment. With 13 used and alignment 8, phase 0 pads 3 bytes to 16 and
	// phase 4 pads 7 bytes to 20.
	int32_t nPadding = int32_t( ( nPhase - m_nUsed ) & ( nAlignment - 1 ) );
	if ( nPadding <= 0 )
		return;
	uint32_t nNeed = CheckedEnd( m_nUsed, uint32_t( nPadding ), "Align" );
	if ( nNeed > m_nCommitted )
		Commit( nNeed );
	memset( m_pMemory + m_nUsed, 0, uint32_t( nPadding ) );
	m_nUsed = nNeed;
}

void CResourceStream::PrintStats() const
{
	Msg( "ResourceFile: %d/%d @%p align %u\n", int( m_nUsed ), int( m_nCommitted ), m_pMemory, m_nAlignMark );
}

// ---------------------------------------------------------------------------

CResourceStreamFixed::CResourceStreamFixed( void *pMemory, uint32_t nSize ) : m_bOwnsMemory( false )
{
	m_pMemory = static_cast<uint8_t *>( pMemory );
	// The caller keeps ownership of this block. A null block counts as capacity 0, whatever nSize
	// says.
	m_nCommitted = pMemory ? nSize : 0;
	if ( pMemory && nSize )
		memset( pMemory, 0, nSize );
}

CResourceStreamFixed::CResourceStreamFixed( uint32_t nSize ) : m_bOwnsMemory( true )
{
	m_pMemory = NewZeroedBlock( nSize );
	m_nCommitted = nSize;
}

CResourceStreamFixed::~CResourceStreamFixed()
{
	if ( m_bOwnsMemory )
		delete[] m_pMemory;
	m_pMemory = nullptr;
	m_nCommitted = 0;
}

void CResourceStreamFixed::Commit( uint32_t nSize )
{
	if ( nSize <= m_nCommitted )
		return;
	Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Commit" },
		"CResourceStreamFixed: trying to write past the end of allocated memory (new commit %u, allocated %u)\n", nSize,
		m_nCommitted );
}

// ---------------------------------------------------------------------------

CResourceStreamGrowable::CResourceStreamGrowable( uint32_t nSize )
{
	// Size 0 leaves the stream without a block; the first Commit then creates one.
	if ( nSize )
	{
		m_pMemory = NewZeroedBlock( nSize );
		m_nCommitted = nSize;
	}
}

CResourceStreamGrowable::~CResourceStreamGrowable()
{
	delete[] m_pMemory;
}

void CResourceStreamGrowable::Commit( uint32_t nSize )
{
	if ( nSize <= m_nCommitted )
		return;
	// Twice the size, rounded up to 64 bytes; past 32 bits it cannot be counted.
	uint64_t nCapacity = ( 2 * uint64_t( nSize ) + 63 ) & ~uint64_t( 63 );
	// A request for 100 bytes gives 263 with the low six bits cleared, so 256. Requests from just
	// under 2 GiB upward end here.
	if ( nCapacity > UINT32_MAX )
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Commit" },
			"CResourceStreamGrowable: growing to %u bytes passes the 32-bit size of a stream\n", nSize );
	auto *pNew = new uint8_t[nCapacity];
	// m_nUsed is still the old count, because Allocate and Align raise it after Commit; the bytes
	// below it come from the copy.
	memset( pNew + m_nUsed, 0, size_t( nCapacity - m_nUsed ) );
	if ( m_nUsed )
		memcpy( pNew, m_pMemory, m_nUsed );
	delete[] m_pMemory;
	m_pMemory = pNew;
	m_nCommitted = uint32_t( nCapacity );
}

// ---------------------------------------------------------------------------

CResourceStreamVM::CResourceStreamVM( uint32_t nReserveSize )
{
	ReserveVirtualMemory( nReserveSize );
}

CResourceStreamVM::~CResourceStreamVM()
{
	ReleaseVirtualMemory();
}

void CResourceStreamVM::ReserveVirtualMemory( uint32_t nSize )
{
	uint64_t nReserve = ( uint64_t( nSize ) + kVirtualGranule - 1 ) / kVirtualGranule * kVirtualGranule;
	if ( nReserve < kVirtualGranule )
		nReserve = kVirtualGranule;
	// A 32-bit count holds at most the last whole granule below 4 GiB.
	if ( nReserve > UINT32_MAX )
		nReserve = uint64_t( UINT32_MAX ) / kVirtualGranule * kVirtualGranule;
	// Each refusal halves the request, so m_nReserved may end up smaller than asked, and not a
	// whole number of granules: 196608 halves to 98304.
	for ( ; nReserve >= kVirtualGranule; nReserve /= 2 )
	{
		void *p = Plat_VirtualAlloc( nullptr, size_t( nReserve ), PLAT_VMEM_RESERVE, PLAT_VMEM_READWRITE );
		if ( p )
		{
			m_pMemory = static_cast<uint8_t *>( p );
			m_nReserved = uint32_t( nReserve );
			m_nCommitted = 0;
			m_nUsed = 0;
			return;
		}
	}
	Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "ReserveVirtualMemory" },
		"Cannot allocate virtual address space in CResourceStreamVM::ReserveVirtualMemory, error %u\n", Plat_GetPlatformError() );
}

void CResourceStreamVM::ReleaseVirtualMemory()
{
	// Has to run before m_nCommitted is cleared, as it subtracts that count from the total.
	LeaveStatistics();
	if ( m_pMemory )
		Plat_VirtualFree( m_pMemory, m_nReserved, PLAT_VMEM_RELEASE );
	m_pMemory = nullptr;
	m_nReserved = 0;
	m_nUsed = 0;
	m_nCommitted = 0;
}

void CResourceStreamVM::Commit( uint32_t nSize )
{
	if ( nSize > m_nReserved )
	{
		for ( int i = 0; i < 3; ++i )
			Warning( "--------------------WARNING----------------------\n" );
		Warning( "--  Increase the size of the resource stream   --\n" );
		Warning( "--  Need %d bytes, but only have %d bytes\n", int( nSize ), int( m_nReserved ) );
		for ( int i = 0; i < 3; ++i )
			Warning( "--------------------WARNING----------------------\n" );
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Commit" },
			"Failed trying to Commit %u bytes, used %u bytes, reserved %u bytes\n", nSize, m_nUsed, m_nReserved );
	}
	if ( nSize <= m_nCommitted )
		return;
	// The old record leaves while m_nCommitted still holds the amount it was entered with;
	// EnterStatistics then reports the new amount.
	LeaveStatistics();
	uint64_t nNew = ( uint64_t( nSize ) + kVirtualGranule - 1 ) / kVirtualGranule * kVirtualGranule;
	if ( nNew > m_nReserved )
		nNew = m_nReserved;
	// Commits just the part past the committed end, so existing contents and addresses stay as
	// they are.
	if ( !Plat_VirtualAlloc( m_pMemory + m_nCommitted, size_t( nNew - m_nCommitted ), PLAT_VMEM_COMMIT, PLAT_VMEM_READWRITE ) )
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Commit" },
			"Failed trying to Commit %u bytes, used %u bytes, reserved %u bytes\n", uint32_t( nNew ), m_nUsed, m_nReserved );
	m_nCommitted = uint32_t( nNew );
	EnterStatistics();
}

void CResourceStreamVM::CopyFrom( const CResourceStreamVM &other )
{
	if ( &other == this )
		return;
	// An equal reservation is reused with its committed pages, after clearing the used bytes; a
	// different one is released and reserved anew.
	if ( other.m_nReserved == m_nReserved )
	{
		if ( m_nUsed )
			memset( m_pMemory, 0, m_nUsed );
		m_nUsed = 0;
	}
	else
	{
		ReleaseVirtualMemory();
		ReserveVirtualMemory( other.m_nReserved );
	}
	if ( other.m_nUsed )
		memcpy( Allocate( other.m_nUsed ), other.m_pMemory, other.m_nUsed );
	m_nAlignMark = other.m_nAlignMark;
	m_nMaxAlignment = other.m_nMaxAlignment;
}

// The platform allocator's usage statistics: one record per stream, reporting its committed bytes.
void CResourceStreamVM::EnterStatistics()
{
	if ( !m_nCommitted )
		return;
	m_nTrackingId = uint32_t( g_pMemAlloc->RegisterMemoryUsage( "CResourceStreamVM", m_nCommitted ) );
	g_pMemAlloc->AdjustMemoryUsageTotal( int64_t( m_nCommitted ) );
}

void CResourceStreamVM::LeaveStatistics()
{
	// 0xFFFFFFFF means that no record is held, so leaving twice subtracts once.
	if ( m_nTrackingId == 0xFFFFFFFF )
		return;
	g_pMemAlloc->UnregisterMemoryUsage( int( m_nTrackingId ) );
	g_pMemAlloc->AdjustMemoryUsageTotal( -int64_t( m_nCommitted ) );
	m_nTrackingId = 0xFFFFFFFF;
}
