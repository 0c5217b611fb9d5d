// The lock-free memory pool.
//
// Both queues follow one protocol. A push swaps itself in as the tail and then writes
// the link of the node before it (the head field when the queue was empty). A pop takes
// the head by exchange with null, which makes the popper the only one until it writes a
// head back; others spin while the head is null but the tail shows the queue is not
// empty, that is while a push or a pop is between its two steps. The spinning reads the
// head and tries the exchange only when a head is there, and backs off after every
// attempt that came away empty, so that waiting threads do not take the head's cache
// line from the one that is about to write it back.
#include "plin1/mempool.h"

#include <cstring>

#include "plin0/dbg.h"
#include "plin1/fatalerror.h"
#include "plin0/memalloc.h"
#include "plin0/threadtools.h"
#include "plin1/spinbackoff.h"

CUtlMemoryPoolBase g_ModuleNodePool( 32, 250, 16, CUtlMemoryPoolBase::GROW_SLOW );

namespace
{
// The least common multiple of the alignment and 8.
uint64_t PlacementOf( uint32_t nAlignment )
{
	uint32_t a = nAlignment, b = 8;
	while ( b )
	{
		uint32_t t = a % b;
		a = b;
		b = t;
	}
	return uint64_t( nAlignment ) / a * 8;
}

uintptr_t FirstElementOf( const void *pAfterHeader, uint32_t nAlignment )
{
	uint64_t nPlacement = PlacementOf( nAlignment );
	return ( uintptr_t( pAfterHeader ) + nPlacement - 1 ) / nPlacement * nPlacement;
}

template <class T>
T AtomicLoad( T *p )
{
	return __atomic_load_n( p, __ATOMIC_ACQUIRE );
}
template <class T>
void AtomicStore( T *p, T v )
{
	__atomic_store_n( p, v, __ATOMIC_RELEASE );
}
} // namespace

CUtlMemoryPoolBase::CUtlMemoryPoolBase( int nElementSize, int nElementsPerBlob, int nAlignment, int nGrowMode, const char *pszName )
{
	if ( nElementsPerBlob <= 0 )
		Plin1_Fatal( LOG_GENERAL, "CUtlMemoryPoolBase: Cannot specify 0 elements to grow each time!\n" );
	if ( nAlignment <= 0 )
		nAlignment = 1;
	if ( nAlignment > 0x8000 )
		nAlignment = 0x8000;
	uint32_t nSize = nElementSize < 8 ? 8u : uint32_t( nElementSize );
	// A free element's first 8 bytes are a link that other threads read while it is
	// written; kept on an 8-byte boundary it can never straddle a cache line and tear.
	// So elements are placed on multiples of both the alignment and 8.
	uint64_t nPlacement = PlacementOf( uint32_t( nAlignment ) );
	m_nElementSize = uint32_t( ( uint64_t( nSize ) + nPlacement - 1 ) / nPlacement * nPlacement );
	m_nElementsPerBlob = uint32_t( nElementsPerBlob );
	m_nGrowMode = uint32_t( nGrowMode );
	m_nInUse = 0;
	m_nPeakInUse = 0;
	m_nAlignment = uint16_t( nAlignment );
	m_nNumBlobs = 0;
	m_pszName = pszName ? pszName : "mempool";
	m_FreeList.m_pHead = nullptr;
	m_FreeList.m_pTail = m_FreeList.HeadAsNode();
	m_BlobList.m_pHead = nullptr;
	m_BlobList.m_pTail = m_BlobList.HeadAsNode();
}

CUtlMemoryPoolBase::~CUtlMemoryPoolBase()
{
	Purge();
}

void CUtlMemoryPoolBase::Push( Queue_t &q, Link_t *pFirst, Link_t *pLast )
{
	__atomic_store_n( &pLast->m_pNext, nullptr, __ATOMIC_RELAXED );
	Link_t *pPrev = __atomic_exchange_n( &q.m_pTail, pLast, __ATOMIC_ACQ_REL );
	AtomicStore( &pPrev->m_pNext, pFirst );
}

CUtlMemoryPoolBase::Link_t *CUtlMemoryPoolBase::Pop( Queue_t &q )
{
	Link_t *pNode;
	CSpinBackoff backoff( CSpinBackoff::YIELD );
	for ( ;; )
	{
		if ( __atomic_load_n( &q.m_pHead, __ATOMIC_RELAXED ) )
		{
			pNode = __atomic_exchange_n( &q.m_pHead, nullptr, __ATOMIC_ACQ_REL );
			if ( pNode )
				break;
		}
		else if ( AtomicLoad( &q.m_pTail ) == q.HeadAsNode() )
			return nullptr;
		backoff.Wait();
	}
	// Only the last node needs the tail swung back; a tail already past it saves the swap.
	Link_t *pExpected = pNode;
	if ( AtomicLoad( &q.m_pTail ) == pNode &&
		__atomic_compare_exchange_n( &q.m_pTail, &pExpected, q.HeadAsNode(), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE ) )
		return pNode;   // it was the last node; the queue is empty and its head stays null
	// A push has already swapped in a new tail; wait for it to link that tail to us.
	Link_t *pNext;
	CSpinBackoff linkWait( CSpinBackoff::YIELD );
	while ( !( pNext = AtomicLoad( &pNode->m_pNext ) ) )
		linkWait.Wait();
	__atomic_store_n( &pNode->m_pNext, nullptr, __ATOMIC_RELAXED );
	AtomicStore( &q.m_pHead, pNext );
	return pNode;
}

// Sole hold of the blob list: its head taken by exchange, or, when the list is empty,
// its tail swung from the head field to the caller's marker. Blobs pushed while held
// land behind the held chain (or behind the marker).
CUtlMemoryPoolBase::Link_t *CUtlMemoryPoolBase::HoldBlobs( Link_t *pMarker )
{
	pMarker->m_pNext = nullptr;
	CSpinBackoff backoff( CSpinBackoff::YIELD );
	for ( ;; )
	{
		if ( __atomic_load_n( &m_BlobList.m_pHead, __ATOMIC_RELAXED ) )
		{
			if ( Link_t *pHead = __atomic_exchange_n( &m_BlobList.m_pHead, nullptr, __ATOMIC_ACQ_REL ) )
				return pHead;
		}
		else
		{
			Link_t *pExpected = m_BlobList.HeadAsNode();
			if ( __atomic_load_n( &m_BlobList.m_pTail, __ATOMIC_RELAXED ) == pExpected &&
				__atomic_compare_exchange_n( &m_BlobList.m_pTail, &pExpected, pMarker, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE ) )
				return pMarker;
		}
		backoff.Wait();
	}
}

void CUtlMemoryPoolBase::UnholdBlobs( Link_t *pHeld, Link_t *pMarker )
{
	if ( pHeld != pMarker )
	{
		AtomicStore( &m_BlobList.m_pHead, pHeld );
		return;
	}
	if ( Link_t *pFirst = pMarker->m_pNext )
		AtomicStore( &m_BlobList.m_pHead, pFirst );
	else
		AtomicStore( &m_BlobList.m_pTail, m_BlobList.HeadAsNode() );
}

void CUtlMemoryPoolBase::NoteAllocated()
{
	int32_t nInUse = __atomic_add_fetch( &m_nInUse, 1, __ATOMIC_RELAXED );
	int32_t nPeak = __atomic_load_n( &m_nPeakInUse, __ATOMIC_RELAXED );
	while ( nInUse > nPeak &&
		!__atomic_compare_exchange_n( &m_nPeakInUse, &nPeak, nInUse, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED ) )
	{
	}
}

// Called with the blob list held.
void *CUtlMemoryPoolBase::AddBlob()
{
	uint16_t nBlobs = __atomic_load_n( &m_nNumBlobs, __ATOMIC_RELAXED );
	uint64_t nFactor = m_nGrowMode == GROW_SLOW ? 1 : uint64_t( nBlobs ) + 1;
	uint64_t nElements = nFactor * m_nElementsPerBlob;
	uint64_t nElementBytes = nElements * m_nElementSize;
	// The header records the size in 32 bits.
	if ( nElementBytes > 0xFFFFFFFFu )
		return nullptr;
	uint64_t nBytes = nElementBytes + PlacementOf( m_nAlignment ) - 1 + sizeof( BlobHeader_t );
	auto *pBlob = static_cast<BlobHeader_t *>( g_pMemAlloc->Alloc( size_t( nBytes ) ) );
	if ( !pBlob )
		return nullptr;
	pBlob->m_nElementBytes = uint32_t( nElementBytes );
	pBlob->m_nUnused = 0;
	Push( m_BlobList, &pBlob->m_Link, &pBlob->m_Link );

	uintptr_t first = FirstElementOf( pBlob + 1, m_nAlignment );
	char *pFirst = reinterpret_cast<char *>( first );
	if ( nElements > 1 )
	{
		// Elements 1 to last, linked in address order, go onto the free list at once.
		for ( uint64_t i = 1; i + 1 < nElements; ++i )
			reinterpret_cast<Link_t *>( pFirst + i * m_nElementSize )->m_pNext =
				reinterpret_cast<Link_t *>( pFirst + ( i + 1 ) * m_nElementSize );
		Push( m_FreeList, reinterpret_cast<Link_t *>( pFirst + m_nElementSize ),
			reinterpret_cast<Link_t *>( pFirst + ( nElements - 1 ) * m_nElementSize ) );
	}
	// The count saturates: it only chooses blob sizes and tells whether a first blob exists.
	if ( nBlobs < 0xFFFF )
		__atomic_store_n( &m_nNumBlobs, uint16_t( nBlobs + 1 ), __ATOMIC_RELAXED );
	return pFirst;
}

void *CUtlMemoryPoolBase::Alloc()
{
	void *p = Pop( m_FreeList );
	if ( !p )
	{
		if ( m_nGrowMode == GROW_NONE && BlobCount() > 0 )
			return nullptr;
		Link_t marker;
		Link_t *pHeld = HoldBlobs( &marker );
		// Another thread may have added a blob while this one waited for the hold.
		p = Pop( m_FreeList );
		if ( !p && !( m_nGrowMode == GROW_NONE && BlobCount() > 0 ) )
			p = AddBlob();
		UnholdBlobs( pHeld, &marker );
		if ( !p )
			return nullptr;
	}
	NoteAllocated();
	return p;
}

void *CUtlMemoryPoolBase::AllocZero()
{
	void *p = Alloc();
	if ( p )
		memset( p, 0, m_nElementSize );
	return p;
}

void CUtlMemoryPoolBase::Free( void *pElement )
{
	if ( !pElement )
		return;
	__atomic_sub_fetch( &m_nInUse, 1, __ATOMIC_RELAXED );
	auto *pLink = static_cast<Link_t *>( pElement );
	Push( m_FreeList, pLink, pLink );
}

void CUtlMemoryPoolBase::Purge()
{
	Link_t marker;
	Link_t *pHeld = HoldBlobs( &marker );
	Link_t *pBlob = pHeld == &marker ? marker.m_pNext : pHeld;

	// Take the whole free list: its elements live in the blobs about to go.
	while ( !__atomic_exchange_n( &m_FreeList.m_pHead, nullptr, __ATOMIC_ACQ_REL ) &&
		AtomicLoad( &m_FreeList.m_pTail ) != m_FreeList.HeadAsNode() )
		ThreadPause();
	AtomicStore( &m_FreeList.m_pTail, m_FreeList.HeadAsNode() );

	__atomic_store_n( &m_nNumBlobs, uint16_t( 0 ), __ATOMIC_RELAXED );
	__atomic_store_n( &m_nInUse, 0, __ATOMIC_RELAXED );

	// Hand the blob list back empty.
	marker.m_pNext = nullptr;
	AtomicStore( &m_BlobList.m_pHead, static_cast<Link_t *>( nullptr ) );
	AtomicStore( &m_BlobList.m_pTail, m_BlobList.HeadAsNode() );

	while ( pBlob )
	{
		Link_t *pNext = pBlob->m_pNext;
		g_pMemAlloc->Free( pBlob );
		pBlob = pNext;
	}
}

void CUtlMemoryPoolBase::ResetCounters()
{
	__atomic_store_n( &m_nNumBlobs, uint16_t( 0 ), __ATOMIC_RELAXED );
	__atomic_store_n( &m_nInUse, 0, __ATOMIC_RELAXED );
}

size_t CUtlMemoryPoolBase::Size()
{
	Link_t marker;
	Link_t *pHeld = HoldBlobs( &marker );
	size_t nBytes = 0;
	for ( Link_t *p = pHeld == &marker ? marker.m_pNext : pHeld; p; p = p->m_pNext )
		nBytes += reinterpret_cast<BlobHeader_t *>( p )->m_nElementBytes;
	UnholdBlobs( pHeld, &marker );
	return nBytes;
}

bool CUtlMemoryPoolBase::IsAllocationWithinPool( const void *pMem )
{
	Link_t marker;
	Link_t *pHeld = HoldBlobs( &marker );
	bool bFound = false;
	uintptr_t p = uintptr_t( pMem );
	for ( Link_t *pLink = pHeld == &marker ? marker.m_pNext : pHeld; pLink && !bFound; pLink = pLink->m_pNext )
	{
		auto *pBlob = reinterpret_cast<BlobHeader_t *>( pLink );
		uintptr_t first = FirstElementOf( pBlob + 1, m_nAlignment );
		if ( p >= first && p < first + pBlob->m_nElementBytes )
			bFound = ( p - first ) % m_nElementSize == 0;
	}
	UnholdBlobs( pHeld, &marker );
	return bFound;
}
