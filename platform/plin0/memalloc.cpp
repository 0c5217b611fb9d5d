// The platform allocator: malloc underneath, with a small header per block for
// accounting, and test controls for statistics and injected failures.
#include "plin0/memalloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "failurecountdown.h"
#include "platform/testing/plin0_testing.h"

namespace
{

// 16 bytes keep the natural 16-byte alignment of malloc for the block behind it.
struct alignas( 16 ) BlockHeader_t
{
	uint64_t nSize;
	uint64_t nMagic;
};
constexpr uint64_t kBlockMagic = 0x4b414e56414c4c43ull;

// The block counts are kept per thread, each by its own thread without a locked
// instruction, and summed when asked for; a thread's counts move to the retired sums
// when it ends. A thread frees what others allocated, so one thread's counts may be
// negative; the sums are exact whenever no thread is allocating.
struct Counts_t
{
	std::atomic<int64_t> nLiveBlocks{ 0 };
	std::atomic<int64_t> nLiveBytes{ 0 };
	std::atomic<int64_t> nTotalAllocs{ 0 };
};
// A thread's own counts live in its thread-local storage; they join the list the
// first time the thread counts and leave it when the thread ends.
struct ThreadCounts_t : Counts_t
{
	ThreadCounts_t *pPrev = nullptr;
	ThreadCounts_t *pNext = nullptr;
	bool bListed = false;
	bool bRetired = false;   // the thread is ending: what it frees from now on counts as retired
};

constinit std::mutex s_CountsMutex;                // guards the list and the retired sums
constinit ThreadCounts_t *s_pThreadCounts = nullptr;
constinit Counts_t s_RetiredCounts;                // of ended threads, and of their last frees

// Constant-initialised and trivially destructible: using it costs no initialisation check.
thread_local constinit ThreadCounts_t t_Counts;

// Its destructor, registered when a thread first counts, retires the thread's counts.
struct ThreadCountsOwner_t
{
	bool m_bArmed = false;
	~ThreadCountsOwner_t()
	{
		ThreadCounts_t &c = t_Counts;
		if ( !m_bArmed )
			return;
		std::lock_guard<std::mutex> lock( s_CountsMutex );
		s_RetiredCounts.nLiveBlocks.fetch_add( c.nLiveBlocks.load( std::memory_order_relaxed ), std::memory_order_relaxed );
		s_RetiredCounts.nLiveBytes.fetch_add( c.nLiveBytes.load( std::memory_order_relaxed ), std::memory_order_relaxed );
		s_RetiredCounts.nTotalAllocs.fetch_add( c.nTotalAllocs.load( std::memory_order_relaxed ), std::memory_order_relaxed );
		( c.pPrev ? c.pPrev->pNext : s_pThreadCounts ) = c.pNext;
		if ( c.pNext )
			c.pNext->pPrev = c.pPrev;
		c.bListed = false;
		c.bRetired = true;
	}
};
thread_local ThreadCountsOwner_t t_CountsOwner;

// Lists the calling thread's counts; false once they were retired.
bool ListThreadCounts( ThreadCounts_t &c )
{
	if ( c.bRetired )
		return false;
	{
		std::lock_guard<std::mutex> lock( s_CountsMutex );
		c.pNext = s_pThreadCounts;
		if ( s_pThreadCounts )
			s_pThreadCounts->pPrev = &c;
		s_pThreadCounts = &c;
	}
	c.bListed = true;
	t_CountsOwner.m_bArmed = true;   // the first use registers its destructor for this thread
	return true;
}

inline void AddOwn( std::atomic<int64_t> &counter, int64_t n )
{
	counter.store( counter.load( std::memory_order_relaxed ) + n, std::memory_order_relaxed );
}

inline void Count( int64_t nBytes, int64_t nBlocks, int64_t nAllocs )
{
	ThreadCounts_t &c = t_Counts;
	if ( c.bListed || ListThreadCounts( c ) ) [[likely]]
	{
		AddOwn( c.nLiveBytes, nBytes );
		AddOwn( c.nLiveBlocks, nBlocks );
		AddOwn( c.nTotalAllocs, nAllocs );
		return;
	}
	s_RetiredCounts.nLiveBytes.fetch_add( nBytes, std::memory_order_relaxed );
	s_RetiredCounts.nLiveBlocks.fetch_add( nBlocks, std::memory_order_relaxed );
	s_RetiredCounts.nTotalAllocs.fetch_add( nAllocs, std::memory_order_relaxed );
}

std::atomic<PlinTestCarvedCountsFn_t> s_pfnCarvedCounts{ nullptr };

std::atomic<int64_t> s_nUsageBytes{ 0 };
std::atomic<int64_t> s_nOutOfMemory{ 0 };
std::atomic<int64_t> s_nFailAfter{ -1 };   // successful allocations left before failures; -1 = never fail
std::atomic<size_t> s_nFailFromSize{ 0 };   // blocks of at least this size are refused; 0 = none

bool ShouldFail( size_t nSize )
{
	size_t nFailFrom = s_nFailFromSize.load( std::memory_order_relaxed );
	if ( nFailFrom && nSize >= nFailFrom )
		return true;
	return CountDownToFailure( s_nFailAfter );
}

class CStdMemAlloc final : public IMemAlloc
{
public:
	constexpr CStdMemAlloc() = default;

	void *Alloc( size_t nSize ) override
	{
		if ( ShouldFail( nSize ) )
			return nullptr;
		auto *pHeader = static_cast<BlockHeader_t *>( malloc( sizeof( BlockHeader_t ) + nSize ) );
		if ( !pHeader )
			return nullptr;
		pHeader->nSize = nSize;
		pHeader->nMagic = kBlockMagic;
		Count( int64_t( nSize ), 1, 1 );
		return pHeader + 1;
	}

	void *Realloc( void *pMem, size_t nSize ) override
	{
		if ( !pMem )
			return Alloc( nSize );
		if ( ShouldFail( nSize ) )
			return nullptr;
		BlockHeader_t *pOld = HeaderOf( pMem );
		size_t nOldSize = pOld->nSize;
		auto *pHeader = static_cast<BlockHeader_t *>( realloc( pOld, sizeof( BlockHeader_t ) + nSize ) );
		if ( !pHeader )
			return nullptr;
		pHeader->nSize = nSize;
		Count( int64_t( nSize ) - int64_t( nOldSize ), 0, 0 );
		return pHeader + 1;
	}

	void Free( void *pMem ) override
	{
		if ( !pMem )
			return;
		BlockHeader_t *pHeader = HeaderOf( pMem );
		Count( -int64_t( pHeader->nSize ), -1, 0 );
		pHeader->nMagic = 0;
		free( pHeader );
	}

	size_t GetSize( void *pMem ) override { return pMem ? HeaderOf( pMem )->nSize : 0; }

	void *AllocAligned( size_t nSize, size_t nAlign ) override
	{
		if ( nAlign < sizeof( void * ) )
			nAlign = sizeof( void * );
		char *pRaw = static_cast<char *>( Alloc( nSize + nAlign + sizeof( void * ) ) );
		if ( !pRaw )
			return nullptr;
		uintptr_t aligned = ( uintptr_t( pRaw ) + sizeof( void * ) + nAlign - 1 ) & ~uintptr_t( nAlign - 1 );
		reinterpret_cast<void **>( aligned )[-1] = pRaw;
		return reinterpret_cast<void *>( aligned );
	}

	void FreeAligned( void *pMem ) override
	{
		if ( pMem )
			Free( static_cast<void **>( pMem )[-1] );
	}

	int RegisterMemoryUsage( const char *, size_t nBytes ) override
	{
		std::lock_guard<std::mutex> lock( UsageMutex() );
		int h = m_nNextUsage++;
		Usage()[h] = int64_t( nBytes );
		s_nUsageBytes.fetch_add( int64_t( nBytes ) );
		return h;
	}

	void UnregisterMemoryUsage( int hUsage ) override
	{
		std::lock_guard<std::mutex> lock( UsageMutex() );
		auto it = Usage().find( hUsage );
		if ( it == Usage().end() )
			return;
		s_nUsageBytes.fetch_sub( it->second );
		Usage().erase( it );
	}

	void AdjustMemoryUsageTotal( int64_t ) override {}

	void OutOfMemory( size_t ) override { s_nOutOfMemory.fetch_add( 1 ); }

private:
	static BlockHeader_t *HeaderOf( void *pMem ) { return static_cast<BlockHeader_t *>( pMem ) - 1; }
	static std::mutex &UsageMutex()
	{
		static std::mutex s_Mutex;
		return s_Mutex;
	}
	static std::unordered_map<int, int64_t> &Usage()
	{
		static std::unordered_map<int, int64_t> s_Usage;
		return s_Usage;
	}

	int m_nNextUsage = 1;
};

// Constant-initialised: it exists before any dynamic initialiser runs.
constinit CStdMemAlloc s_StdMemAlloc;

} // namespace

IMemAlloc *g_pMemAlloc = nullptr;

void EarlyInit_Plin0()
{
	if ( !g_pMemAlloc )
		g_pMemAlloc = &s_StdMemAlloc;
}

// The platform starts before any module's static initialisers.
__attribute__( ( constructor( 101 ) ) ) static void Plin0_StartUp()
{
	EarlyInit_Plin0();
}

void CMemAllocSystemInitialize()
{
	EarlyInit_Plin0();
}

void *MemAlloc_AllocFunc( size_t nSize )
{
	EarlyInit_Plin0();
	return g_pMemAlloc->Alloc( nSize );
}

void MemAlloc_FreeFunc( void *pMem )
{
	EarlyInit_Plin0();
	g_pMemAlloc->Free( pMem );
}

PlinTestAllocStats_t PlinTest_GetAllocStats()
{
	PlinTestAllocStats_t s;
	{
		std::lock_guard<std::mutex> lock( s_CountsMutex );
		s.nLiveBlocks = s_RetiredCounts.nLiveBlocks.load( std::memory_order_relaxed );
		s.nLiveBytes = s_RetiredCounts.nLiveBytes.load( std::memory_order_relaxed );
		s.nTotalAllocs = s_RetiredCounts.nTotalAllocs.load( std::memory_order_relaxed );
		for ( const ThreadCounts_t *p = s_pThreadCounts; p; p = p->pNext )
		{
			s.nLiveBlocks += p->nLiveBlocks.load( std::memory_order_relaxed );
			s.nLiveBytes += p->nLiveBytes.load( std::memory_order_relaxed );
			s.nTotalAllocs += p->nTotalAllocs.load( std::memory_order_relaxed );
		}
	}
	if ( PlinTestCarvedCountsFn_t pfnCarved = s_pfnCarvedCounts.load( std::memory_order_acquire ) )
	{
		PlinTestCarvedCounts_t carved = pfnCarved();
		s.nLiveBlocks += carved.nLiveBlocks;
		s.nLiveBytes += carved.nLiveBytes;
		s.nTotalAllocs += carved.nTotalAllocs;
	}
	s.nRegisteredUsageBytes = s_nUsageBytes.load();
	s.nOutOfMemoryCalls = s_nOutOfMemory.load();
	return s;
}

void PlinTest_SetCarvedBlockCounts( PlinTestCarvedCountsFn_t pfnCounts )
{
	s_pfnCarvedCounts.store( pfnCounts, std::memory_order_release );
}

void PlinTest_FailAllocationsOfAtLeast( size_t nBytes )
{
	s_nFailFromSize.store( nBytes );
}

void PlinTest_FailAllocationsAfter( int64_t nAllocsToSucceed )
{
	s_nFailAfter.store( nAllocsToSucceed < 0 ? -1 : nAllocsToSucceed );
}
