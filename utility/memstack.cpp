// The memory stack and the chained block allocator.
#include "plin1/memstack.h"

#include <cstring>

#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "plin0/virtualmem.h"

namespace
{
// Two allocators that hand out memory in bulk and take it back in bulk. CMemoryStack reserves one
// address range in Init, advances a shared top by compare-and-swap in Alloc, and commits pages
// under a mutex once the top passes the commit limit. Memory returns only by lowering the top, and
// Term gives up the range. CChainedBlockAllocator takes no lock, so its callers must serialise
// access; it carves requests from linked heap blocks and can rewind to a mark taken earlier.
constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kReservationGranularity = 65536;

// Works for any non-zero m, not just powers of two: RoundUp( 20, 16 ) is 32 and RoundUp( 32, 16 )
// stays 32.
uint64_t RoundUp( uint64_t n, uint64_t m )
{
	return ( n + m - 1 ) / m * m;
}
} // namespace

CMemoryStack::CMemoryStack()
	: m_pNextAlloc( nullptr ), m_pCommitLimit( nullptr ), m_pAllocLimit( nullptr ), m_pHighestAllocLimit( nullptr ),
	  m_pBase( nullptr ), m_nMaxSize( 0 ), m_nAlignment( 16 ), m_nCommitIncrement( 0 ), m_nMinCommit( 0 ),
	  m_nAccountingHandle( -1 ), m_pszName( nullptr )
{
	SetName( "unknown" );
}

CMemoryStack::~CMemoryStack()
{
	if ( m_pBase )
		Term();
	SetName( nullptr );
}

// The stack owns a heap copy of the name. The old copy is freed first, so pszName must not point
// into it. If the copy cannot be allocated the name stays null.
void CMemoryStack::SetName( const char *pszName )
{
	if ( m_pszName )
		g_pMemAlloc->Free( m_pszName );
	m_pszName = nullptr;
	if ( pszName )
	{
		size_t n = strlen( pszName ) + 1;
		m_pszName = static_cast<char *>( g_pMemAlloc->Alloc( n ) );
		if ( m_pszName )
			memcpy( m_pszName, pszName, n );
	}
}

// Must run while the commit limit still has the value that was reported: the amount subtracted is
// computed from it. A handle of -1 means nothing is registered, which makes repeated calls
// harmless.
void CMemoryStack::WithdrawAccounting()
{
	if ( m_nAccountingHandle == -1 )
		return;
	g_pMemAlloc->UnregisterMemoryUsage( m_nAccountingHandle );
	g_pMemAlloc->AdjustMemoryUsageTotal( -int64_t( CommitLimit() - m_pBase ) );
	m_nAccountingHandle = -1;
}

// Overwrites the handle, so an earlier registration has to be withdrawn first. With nothing
// committed the handle stays -1.
void CMemoryStack::ReportAccounting()
{
	size_t nCommitted = size_t( CommitLimit() - m_pBase );
	if ( !nCommitted )
		return;
	m_nAccountingHandle = g_pMemAlloc->RegisterMemoryUsage( GetName(), nCommitted );
	g_pMemAlloc->AdjustMemoryUsageTotal( int64_t( nCommitted ) );
}

bool CMemoryStack::Init( const char *pszName, uint32_t nMaxSize, uint32_t nCommitIncrement, uint32_t nInitialCommit,
	uint32_t nAlignment )
{
	if ( m_pBase )
		Term();
	SetName( pszName ? pszName : "unknown" );

	// An alignment of 0 would make every size round to nothing.
	uint64_t nAlign = nAlignment ? RoundUp( nAlignment, 4 ) : 4;
	uint64_t nIncrement = nCommitIncrement ? RoundUp( nCommitIncrement, kPageSize ) : kPageSize;
	// The sums are done in 64 bits so that the check below can catch overflow: a maximum of
	// 0xFFFFFFFF with 4096-byte increments rounds to 0x100000000 and is refused.
	uint64_t nReserve = RoundUp( RoundUp( nMaxSize, nIncrement ), kReservationGranularity );
	if ( nIncrement > 0xFFFFFFFFu || nReserve > 0xFFFFFFFFu || nAlign > 0xFFFFFFFFu )
	{
		Warning( "CMemoryStack %s: maximum size %u does not fit in 32 bits once rounded\n", GetName(), nMaxSize );
		return false;
	}
	m_nAlignment = uint32_t( nAlign );
	m_nCommitIncrement = uint32_t( nIncrement );
	m_nMaxSize = uint32_t( nReserve );

	// This only claims addresses; touching them faults until a commit makes the pages readable and
	// writable.
	m_pBase = static_cast<uint8_t *>( Plat_VirtualAlloc( nullptr, m_nMaxSize, PLAT_VMEM_RESERVE, PLAT_VMEM_NOACCESS, 0 ) );
	if ( !m_pBase )
	{
		g_pMemAlloc->OutOfMemory( 0 );
		m_nMaxSize = 0;
		return false;
	}
	m_pNextAlloc = m_pBase;
	m_pCommitLimit = m_pBase;
	m_pAllocLimit = m_pBase + m_nMaxSize;
	m_pHighestAllocLimit = m_pBase;
	m_nMinCommit = 0;

	if ( nInitialCommit )
	{
		uint64_t nCommit = RoundUp( nInitialCommit, m_nCommitIncrement );
		// Committing past the reservation would change the protection of whatever lies behind it.
		if ( nCommit > m_nMaxSize ||
			!Plat_VirtualAlloc( m_pBase, size_t( nCommit ), PLAT_VMEM_COMMIT, PLAT_VMEM_READWRITE, 0 ) )
		{
			g_pMemAlloc->OutOfMemory( size_t( nCommit ) );
			return false;
		}
		// The rounded initial commit becomes the floor below which FreeToAllocPoint does not
		// decommit.
		m_nMinCommit = uint32_t( nCommit );
		m_pCommitLimit = m_pBase + nCommit;
		ReportAccounting();
	}
	m_pHighestAllocLimit = m_pCommitLimit;
	return true;
}

// Can be called on a stack that holds no reservation: FreeAll returns at once and there is no
// accounting to withdraw. The limits are cleared last because the release size comes from them.
void CMemoryStack::Term()
{
	FreeAll( true );
	WithdrawAccounting();
	if ( m_pBase )
		Plat_VirtualFree( m_pBase, size_t( m_pAllocLimit - m_pBase ), PLAT_VMEM_RELEASE );
	m_pBase = nullptr;
	m_pNextAlloc = nullptr;
	m_pCommitLimit = nullptr;
	m_pAllocLimit = nullptr;
	m_pHighestAllocLimit = nullptr;
	m_nMaxSize = 0;
	m_nMinCommit = 0;
}

// Returns null when the stack is not initialised, the maximum is reached or the commit fails. The
// size is rounded up and the base is page aligned, so each result keeps the stack's alignment up
// to the page size. A request for 0 bytes returns the current top without moving it.
void *CMemoryStack::Alloc( uint32_t nBytes )
{
	if ( !m_pBase )
		return nullptr;
	uint64_t nSize = RoundUp( nBytes, m_nAlignment );
	uint8_t *pTop = Top();
	uint8_t *pNewTop;
	// A failed exchange reloads pTop, so the bounds check is repeated against the new top. On
	// success pTop still holds the old top, which is the start of this thread's bytes.
	do
	{
		if ( uint64_t( pTop - m_pBase ) + nSize > m_nMaxSize )
			return nullptr;
		pNewTop = pTop + nSize;
	} while ( !__atomic_compare_exchange_n( &m_pNextAlloc, &pTop, pNewTop, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE ) );

	if ( pNewTop > CommitLimit() )
	{
		AUTO_LOCK( m_Mutex );
		// Checked again under the lock, since another thread may have committed past this point
		// while this one waited.
		if ( pNewTop > CommitLimit() && !CommitTo( pNewTop ) )
		{
			// Give the refused bytes back unless another allocation already lies above them.
			__atomic_compare_exchange_n( &m_pNextAlloc, &pNewTop, pTop, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE );
			return nullptr;
		}
	}
	return pTop;
}

// Moves the commit limit up or down to the increment that covers pNextAlloc. Alloc calls it with
// the mutex held to grow; FreeToAllocPoint calls it to shrink.
bool CMemoryStack::CommitTo( void *pNextAlloc )
{
	if ( !m_pBase )
		return false;
	uint8_t *p = static_cast<uint8_t *>( pNextAlloc );
	if ( p < m_pBase )
		p = m_pBase;
	// Rounded from the base: the reservation is page aligned, not increment aligned.
	uint64_t nOffset = RoundUp( uint64_t( p - m_pBase ), m_nCommitIncrement );
	uint64_t nEnd = uint64_t( m_pAllocLimit - m_pBase );
	if ( nOffset > nEnd )
	{
		// The last increment may stick out of a maximum that is not a multiple of it.
		if ( uint64_t( p - m_pBase ) > nEnd )
		{
			g_pMemAlloc->OutOfMemory( size_t( uint64_t( p - m_pBase ) - nEnd ) );
			return false;
		}
		// For example, a maximum of 65536 with an increment of 12288 reserves 131072 bytes. The
		// eleventh increment would end at 135168, so the target is cut to 131072.
		nOffset = nEnd;
	}
	uint8_t *pTarget = m_pBase + nOffset;
	uint8_t *pLimit = CommitLimit();

	if ( pTarget > pLimit )
	{
		size_t nBytes = size_t( pTarget - pLimit );
		if ( !Plat_VirtualAlloc( pLimit, nBytes, PLAT_VMEM_COMMIT, PLAT_VMEM_READWRITE, 0 ) )
		{
			g_pMemAlloc->OutOfMemory( nBytes );
			return false;
		}
		// The new limit is published only after the pages are usable, because Alloc compares
		// against it without the lock. The accounting is withdrawn before the store and reported
		// after it, so that each sees its own size.
		WithdrawAccounting();
		__atomic_store_n( &m_pCommitLimit, pTarget, __ATOMIC_RELEASE );
		ReportAccounting();
		if ( pTarget > m_pHighestAllocLimit )
			m_pHighestAllocLimit = pTarget;
	}
	else if ( pTarget < pLimit )
	{
		uint8_t *pTop = Top();
		if ( pTop > pTarget )
		{
			// Live allocations win over the request: the target is raised to the increment that
			// covers the top, so no page in use is decommitted.
			Warning( "ATTEMPTED TO DECOMMIT OWNED MEMORY STACK SPACE\n" );
			uint64_t nTop = RoundUp( uint64_t( pTop - m_pBase ), m_nCommitIncrement );
			pTarget = m_pBase + ( nTop < nEnd ? nTop : nEnd );
		}
		if ( pTarget < pLimit )
		{
			Plat_VirtualFree( pTarget, size_t( pLimit - pTarget ), PLAT_VMEM_DECOMMIT );
			WithdrawAccounting();
			__atomic_store_n( &m_pCommitLimit, pTarget, __ATOMIC_RELEASE );
			ReportAccounting();
		}
	}
	return true;
}

// Lowers the top to the offset nUsed, rounded up so that the bytes below it survive: 20 with an
// alignment of 16 keeps 32. An offset at or above the current top does nothing. The top is stored
// outright, so no Alloc may run at the same time.
void CMemoryStack::FreeToAllocPoint( uint32_t nUsed, bool bDecommit )
{
	if ( !m_pBase )
		return;
	uint64_t nNewTop = RoundUp( nUsed, m_nAlignment );
	if ( nNewTop >= uint64_t( Top() - m_pBase ) )
		return;
	uint8_t *pNewTop = m_pBase + nNewTop;
	__atomic_store_n( &m_pNextAlloc, pNewTop, __ATOMIC_RELEASE );
	if ( bDecommit )
	{
		// With 65536 bytes committed by Init, going back to offset 100 keeps all 65536.
		uint8_t *pKeep = pNewTop > m_pBase + m_nMinCommit ? pNewTop : m_pBase + m_nMinCommit;
		CommitTo( pKeep );
	}
}

// Unlike FreeToAllocPoint, decommitting here ignores the initial commit and drops every page;
// later allocations commit again on demand. Without bDecommit the pages stay committed for reuse.
void CMemoryStack::FreeAll( bool bDecommit )
{
	if ( !m_pBase )
		return;
	uint8_t *pLimit = CommitLimit();
	if ( pLimit > m_pBase && bDecommit )
	{
		Plat_VirtualFree( m_pBase, size_t( pLimit - m_pBase ), PLAT_VMEM_DECOMMIT );
		WithdrawAccounting();
		__atomic_store_n( &m_pCommitLimit, m_pBase, __ATOMIC_RELEASE );
	}
	__atomic_store_n( &m_pNextAlloc, m_pBase, __ATOMIC_RELEASE );
}

void CMemoryStack::PrintContents() const
{
	Msg( "CMemoryStack %s\n", GetName() );
	Msg( "    Total used memory:      %d KB\n", int( ( Top() - m_pBase ) / 1024 ) );
	Msg( "    Total committed memory: %d KB\n", int( ( CommitLimit() - m_pBase ) / 1024 ) );
	// This is the high-water mark since Init; shrinking does not lower it.
	Msg( "    Max committed memory: %u KB out of %d KB\n", unsigned( ( m_pHighestAllocLimit - m_pBase ) >> 10 ),
		int( m_nMaxSize / 1024 ) );
}

// ---- chained block allocator ----

CChainedBlockAllocator::CChainedBlockAllocator( uint32_t nBlockSize, bool bSearchAllBlocks, void *pExternal, uint32_t nExternalBytes )
	: m_pFirstBlock( nullptr ), m_nBlockSize( nBlockSize ? nBlockSize : 4096 ), m_bSearchAllBlocks( bSearchAllBlocks ),
	  m_nExternalBytes( 0 )
{
	// A caller's buffer too small for a header and one data byte is ignored. An accepted one holds
	// the first block and must outlive the allocator, which never frees it.
	if ( pExternal && nExternalBytes > sizeof( BlockHeader_t ) )
	{
		m_pFirstBlock = static_cast<BlockHeader_t *>( pExternal );
		m_nExternalBytes = nExternalBytes;
		m_pFirstBlock->m_pNext = nullptr;
		m_pFirstBlock->m_nFree = nExternalBytes - uint32_t( sizeof( BlockHeader_t ) );
		m_pFirstBlock->m_bExternal = 1;
		m_pFirstBlock->m_bDedicated = 0;
	}
}

CChainedBlockAllocator::~CChainedBlockAllocator()
{
	FreeAll();
}

// Heap blocks keep their data size in the 16 bytes before the header; an external block has no
// such prefix, so its size comes from the member.
uint32_t CChainedBlockAllocator::CapacityOf( BlockHeader_t *pBlock ) const
{
	if ( pBlock->m_bExternal )
		return m_nExternalBytes - uint32_t( sizeof( BlockHeader_t ) );
	return uint32_t( reinterpret_cast<uint64_t *>( pBlock )[-2] );
}

// Free space is counted back from the block's end. With the end at 1000, 30 bytes free and an
// alignment of 16, the start moves from 970 to 976; taking 20 bytes leaves 4 free. Returns null
// and leaves the block unchanged if the request does not fit.
void *CChainedBlockAllocator::TakeFrom( BlockHeader_t *pBlock, uint32_t nCapacity, uint32_t nBytes, uint32_t nAlignment )
{
	uintptr_t end = uintptr_t( DataOf( pBlock ) ) + nCapacity;
	uintptr_t start = ( end - pBlock->m_nFree + nAlignment - 1 ) / nAlignment * nAlignment;
	// The first test keeps the unsigned subtraction from wrapping when alignment pushes the start
	// past the end.
	if ( start > end || end - start < nBytes )
		return nullptr;
	pBlock->m_nFree = uint32_t( end - start - nBytes );
	return reinterpret_cast<void *>( start );
}

CChainedBlockAllocator::BlockHeader_t *CChainedBlockAllocator::NewBlock( uint32_t nDataBytes )
{
	// Raw block: [.. data size | raw pointer][header][data], header 16-byte aligned.
	uint64_t nRaw = uint64_t( nDataBytes ) + sizeof( BlockHeader_t ) + 16 + 15;
	auto *pRaw = static_cast<uint8_t *>( g_pMemAlloc->Alloc( size_t( nRaw ) ) );
	if ( !pRaw )
		return nullptr;
	// Adding 16 before rounding leaves room for the prefix at any raw address: 1008 gives 1024,
	// exactly 16 bytes further.
	uintptr_t aligned = ( uintptr_t( pRaw ) + 16 + 15 ) & ~uintptr_t( 15 );
	auto *pBlock = reinterpret_cast<BlockHeader_t *>( aligned );
	reinterpret_cast<void **>( pBlock )[-1] = pRaw;
	reinterpret_cast<uint64_t *>( pBlock )[-2] = nDataBytes;
	pBlock->m_pNext = nullptr;
	pBlock->m_nFree = nDataBytes;
	pBlock->m_bExternal = 0;
	pBlock->m_bDedicated = 0;
	return pBlock;
}

void CChainedBlockAllocator::FreeBlock( BlockHeader_t *pBlock )
{
	if ( !pBlock->m_bExternal )
		g_pMemAlloc->Free( reinterpret_cast<void **>( pBlock )[-1] );
}

void *CChainedBlockAllocator::Alloc( uint32_t nBytes, uint32_t nAlignment )
{
	if ( !nAlignment )
		nAlignment = 1;
	if ( m_pFirstBlock )
	{
		if ( void *p = TakeFrom( m_pFirstBlock, CapacityOf( m_pFirstBlock ), nBytes, nAlignment ) )
			return p;
		if ( m_bSearchAllBlocks )
			for ( BlockHeader_t *pBlock = m_pFirstBlock->m_pNext; pBlock; pBlock = pBlock->m_pNext )
				if ( void *p = TakeFrom( pBlock, CapacityOf( pBlock ), nBytes, nAlignment ) )
					return p;
	}
	// With 4096-byte blocks, a request of 2048 opens a new shared block that becomes first, while
	// 2049 gets a dedicated one.
	if ( nBytes <= m_nBlockSize / 2 )
	{
		BlockHeader_t *pBlock = NewBlock( m_nBlockSize );
		if ( !pBlock )
			return nullptr;
		pBlock->m_pNext = m_pFirstBlock;
		m_pFirstBlock = pBlock;
		if ( void *p = TakeFrom( pBlock, m_nBlockSize, nBytes, nAlignment ) )
			return p;
		// The alignment wants more than a fresh block offers: the request gets a block of its own.
	}
	// The extra nAlignment - 1 bytes guarantee a fit wherever the data happens to start.
	uint64_t nDedicated = uint64_t( nBytes ) + nAlignment - 1;
	if ( nDedicated > 0xFFFFFFFFu )
		return nullptr;
	BlockHeader_t *pBlock = NewBlock( uint32_t( nDedicated ) );
	if ( !pBlock )
		return nullptr;
	pBlock->m_bDedicated = 1;
	if ( m_pFirstBlock )
	{
		// Linked behind the first block, so that the first block's remaining space goes on serving
		// small requests.
		pBlock->m_pNext = m_pFirstBlock->m_pNext;
		m_pFirstBlock->m_pNext = pBlock;
	}
	else
		m_pFirstBlock = pBlock;
	return TakeFrom( pBlock, uint32_t( nDedicated ), nBytes, nAlignment );
}

// Frees the heap blocks and leaves an external block, if there is one, as the sole block with its
// full capacity restored.
void CChainedBlockAllocator::FreeAll()
{
	BlockHeader_t *pExternal = nullptr;
	for ( BlockHeader_t *pBlock = m_pFirstBlock; pBlock; )
	{
		BlockHeader_t *pNext = pBlock->m_pNext;
		if ( pBlock->m_bExternal )
			pExternal = pBlock;
		else
			FreeBlock( pBlock );
		pBlock = pNext;
	}
	m_pFirstBlock = pExternal;
	if ( pExternal )
	{
		pExternal->m_pNext = nullptr;
		pExternal->m_nFree = CapacityOf( pExternal );
	}
}

// The second block is recorded too, because dedicated blocks are inserted right behind the first
// and would otherwise go unnoticed. A mark of an empty allocator holds nulls, and releasing it
// frees the whole chain.
CChainedBlockAllocator::Mark_t CChainedBlockAllocator::GetMark() const
{
	Mark_t mark;
	mark.m_pFirst = m_pFirstBlock;
	mark.m_nFree = m_pFirstBlock ? m_pFirstBlock->m_nFree : 0;
	mark.m_pSecond = m_pFirstBlock ? m_pFirstBlock->m_pNext : nullptr;
	return mark;
}

// Pointers handed out from the released space become invalid. The marked first block must still be
// in the chain, since it is what stops the first loop; a mark is therefore dead once an older one
// has released that block.
void CChainedBlockAllocator::FreeToMark( const Mark_t &mark )
{
	// Blocks that became first since the mark, with the dedicated ones among them.
	while ( m_pFirstBlock && m_pFirstBlock != mark.m_pFirst )
	{
		BlockHeader_t *pNext = m_pFirstBlock->m_pNext;
		FreeBlock( m_pFirstBlock );
		m_pFirstBlock = pNext;
	}
	if ( !m_pFirstBlock )
		return;
	// Dedicated blocks linked behind the marked first block since the mark.
	while ( m_pFirstBlock->m_pNext && m_pFirstBlock->m_pNext != mark.m_pSecond )
	{
		BlockHeader_t *pDedicated = m_pFirstBlock->m_pNext;
		m_pFirstBlock->m_pNext = pDedicated->m_pNext;
		FreeBlock( pDedicated );
	}
	m_pFirstBlock->m_nFree = mark.m_nFree;
}

// Affects only blocks created later, as existing ones carry their own capacity. Zero is ignored.
void CChainedBlockAllocator::SetBlockSize( uint32_t nBlockSize )
{
	if ( nBlockSize )
		m_nBlockSize = nBlockSize;
}

// ---- layout ----

static_assert( sizeof( CChainedBlockAllocator::BlockHeader_t ) == 16 );
