// Storage of the key-values system. Every block carries a header with its kind and
// a magic number that tells live blocks from freed ones; the header of a block in a
// context or of one with an allocation of its own also names its context (null for
// the heap), a block carved on the heap has only the short part.
//
// Blocks of up to 1 KB, header included, are carved from chunks, on the heap as in
// a context; larger ones get an allocation of the platform allocator of their own.
// Chunks are bookkeeping, kept out of the platform allocator's statistics; the blocks
// carved from them count there one by one, as the nodes and strings that callers hold.
// Each thread counts what it carves and frees in its own storage, without a locked
// instruction or a call into the allocator; the allocator's statistics sum the
// threads' counts when they are asked for.
//
// A context: each thread that allocates in the context takes a chunk of its own and
// hands out blocks from it without a lock, so building a tree of N keys in a context
// costs a few chunk allocations, and releasing the context frees the chunks, not the
// blocks. A block freed before its context goes onto the context's list of free cells
// of its size, which later allocations in the context reuse; a block of its own goes
// back to the allocator as soon as it is freed.
//
// The heap: a freed block goes onto the freeing thread's own list of free cells of
// its size, which that thread's next allocations of the size take first, without a
// lock; so building and freeing trees over and over settles on the same cells, laid
// out in the order the trees were built. A thread's list that grows long hands a batch
// of its cells to a depot shared by all threads, which threads with an empty list draw
// from before they carve anew; a thread that ends hands over all its cells and the rest
// of its chunk. Heap chunks are never returned to the system: the heap part of the
// storage stays as large as the most that was live in it at once, plus the cells kept
// by each thread.
//
// The current context is a setting of each thread, so a document built inside a
// context on one thread never collects the nodes that other threads make meanwhile.
#include "kvstorage.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined( __SANITIZE_ADDRESS__ )
#include <sanitizer/asan_interface.h>
// Freed heap cells are poisoned until they are handed out again, so that a use after
// free is caught as it would be with an allocation of its own.
#define KV_POISON( p, n ) ASAN_POISON_MEMORY_REGION( p, n )
#define KV_UNPOISON( p, n ) ASAN_UNPOISON_MEMORY_REGION( p, n )
#else
#define KV_POISON( p, n ) ( (void)( p ), (void)( n ) )
#define KV_UNPOISON( p, n ) ( (void)( p ), (void)( n ) )
#endif

#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "platform/testing/plin0_testing.h"

struct alignas( 16 ) KVBlockHeader_t
{
	KeyValuesContext_t *m_pContext;
	uint32_t m_nMagic;
	uint16_t m_nKind;
	uint16_t m_nCells;   // in a context: the block's 16-byte cells, header included; 0 for a block of its own
};
// The header of a block carved on the heap: the last eight bytes of a full header,
// with a magic number of its own (the context is the heap), so that a node takes two
// cells instead of three. Its block starts eight bytes into its first cell.
struct HeapCellHeader_t
{
	uint32_t m_nMagic;
	uint16_t m_nKind;
	uint16_t m_nCells;   // the cell run, header included
};
namespace
{
constexpr size_t kCellBytes = 16;
constexpr size_t kMaxCells = 64;   // blocks of up to 1 KB, header included, come from chunks
constexpr size_t kFirstChunkBytes = 4 * 1024;
constexpr size_t kMaxChunkBytes = 256 * 1024;

// The blocks carved from a chunk so far, counted by the one thread that carves it.
struct alignas( 16 ) Chunk_t
{
	Chunk_t *m_pNext;
	uint64_t m_nBlocks;
	uint64_t m_nBytes;
};

// In front of the header of a block that has an allocation of its own.
struct alignas( 16 ) OwnBlock_t
{
	OwnBlock_t *m_pPrev;
	OwnBlock_t *m_pNext;
};

// A freed cell run: the link lives where the block's data was.
struct FreeCell_t
{
	FreeCell_t *m_pNext;
};
} // namespace

struct KeyValuesContext_t
{
	uint32_t m_nMagic;
	uint64_t m_nSerial;   // tells apart contexts made at the same address
	// Blocks on the lists of free cells: read without the lock by every allocation.
	std::atomic<uint64_t> m_nFreeBlocks{ 0 };
	std::mutex m_Mutex;   // guards what follows
	uint64_t m_nFreeBytes = 0;
	Chunk_t *m_pChunks = nullptr;
	OwnBlock_t *m_pOwnBlocks = nullptr;
	size_t m_nNextChunkBytes = kFirstChunkBytes;
	FreeCell_t *m_pFreeCells[kMaxCells + 1] = {};
};

namespace
{
constexpr uint32_t kLiveBlockMagic = 0x4b56424cu;   // 'KVBL'
constexpr uint32_t kDeadBlockMagic = 0x6b76626cu;
constexpr uint32_t kLiveHeapCellMagic = 0x4b564843u;   // 'KVHC'
constexpr uint32_t kDeadHeapCellMagic = 0x6b766863u;
constexpr uint32_t kLiveContextMagic = 0x4b564358u;
constexpr uint32_t kDeadContextMagic = 0x6b766378u;

std::atomic<uint64_t> s_nNextContextSerial{ 1 };


// The part of a chunk this thread hands out blocks from, and the context it belongs to.
struct ThreadChunk_t
{
	KeyValuesContext_t *m_pContext;
	uint64_t m_nSerial;
	Chunk_t *m_pChunk;
	char *m_pNext;
	char *m_pEnd;
};
// Free heap cells of one size, linked through the first bytes of their blocks (read
// only once the block is handed out again, and so unpoisoned).
struct HeapList_t
{
	HeapCellHeader_t *m_pFirst;
	uint32_t m_nCount;
};
// A thread's part of the heap: its free cells by size and the rest of its chunk.
struct ThreadHeap_t
{
	HeapList_t m_Free[kMaxCells + 1];
	char *m_pNext;
	char *m_pEnd;
	size_t m_nNextChunkBytes;
	bool m_bArmed;     // the thread's end hands its part to the depot
	bool m_bRetired;   // the thread is ending: its heap blocks come and go through the depot
};
// The carved blocks this thread made and freed, kept by the thread alone (a thread
// frees what others carved, so its live counts may be negative). Listed the first
// time the thread counts; an ended thread's counts join the retired sums.
struct ThreadCounts_t
{
	std::atomic<int64_t> m_nLiveBlocks;
	std::atomic<int64_t> m_nLiveBytes;
	std::atomic<int64_t> m_nCarved;
	ThreadCounts_t *m_pPrev;
	ThreadCounts_t *m_pNext;
	bool m_bListed;
	bool m_bRetired;   // the thread is ending: what it counts from now on goes to the retired sums
};
// A thread's current context, its counts, its chunk and its heap, together so that
// one look-up of the thread's storage finds them.
struct ThreadStorage_t
{
	HKeyValuesContext m_hCurrentContext;
	ThreadCounts_t m_Counts;
	ThreadChunk_t m_Chunk;
	ThreadHeap_t m_Heap;
};
thread_local constinit ThreadStorage_t t_Storage = {};

// The calling thread's storage. The address is made opaque to the compiler, which
// otherwise asks the TLS resolver again for nearly every field it touches.
inline ThreadStorage_t &ThisThread()
{
	ThreadStorage_t *p = &t_Storage;
	asm( "" : "+r"( p ) );
	return *p;
}

// Every listed thread's counts, and the sums of the ended ones.
struct CountsList_t
{
	std::mutex m_Mutex;   // guards the list and the installing of the sum
	ThreadCounts_t *m_pFirst;
	bool m_bInstalled;
	std::atomic<int64_t> m_nRetiredBlocks;
	std::atomic<int64_t> m_nRetiredBytes;
	std::atomic<int64_t> m_nRetiredCarved;
};
constinit CountsList_t s_CountsList = {};

PlinTestCarvedCounts_t SumCarvedCounts()
{
	CountsList_t &list = s_CountsList;
	std::lock_guard lock( list.m_Mutex );
	PlinTestCarvedCounts_t sum = { list.m_nRetiredBlocks.load( std::memory_order_relaxed ),
		list.m_nRetiredBytes.load( std::memory_order_relaxed ), list.m_nRetiredCarved.load( std::memory_order_relaxed ) };
	for ( const ThreadCounts_t *p = list.m_pFirst; p; p = p->m_pNext )
	{
		sum.nLiveBlocks += p->m_nLiveBlocks.load( std::memory_order_relaxed );
		sum.nLiveBytes += p->m_nLiveBytes.load( std::memory_order_relaxed );
		sum.nTotalAllocs += p->m_nCarved.load( std::memory_order_relaxed );
	}
	return sum;
}

void ArmThreadStorage();

// False once the thread's counts were retired.
bool ListThreadCounts( ThreadCounts_t &counts )
{
	if ( counts.m_bRetired )
		return false;
	{
		CountsList_t &list = s_CountsList;
		std::lock_guard lock( list.m_Mutex );
		counts.m_pNext = list.m_pFirst;
		if ( list.m_pFirst )
			list.m_pFirst->m_pPrev = &counts;
		list.m_pFirst = &counts;
		if ( !list.m_bInstalled )
		{
			PlinTest_SetCarvedBlockCounts( SumCarvedCounts );
			list.m_bInstalled = true;
		}
	}
	counts.m_bListed = true;
	ArmThreadStorage();
	return true;
}

void RetireThreadCounts( ThreadCounts_t &counts )
{
	if ( counts.m_bListed )
	{
		CountsList_t &list = s_CountsList;
		std::lock_guard lock( list.m_Mutex );
		list.m_nRetiredBlocks.fetch_add( counts.m_nLiveBlocks.load( std::memory_order_relaxed ), std::memory_order_relaxed );
		list.m_nRetiredBytes.fetch_add( counts.m_nLiveBytes.load( std::memory_order_relaxed ), std::memory_order_relaxed );
		list.m_nRetiredCarved.fetch_add( counts.m_nCarved.load( std::memory_order_relaxed ), std::memory_order_relaxed );
		( counts.m_pPrev ? counts.m_pPrev->m_pNext : list.m_pFirst ) = counts.m_pNext;
		if ( counts.m_pNext )
			counts.m_pNext->m_pPrev = counts.m_pPrev;
		counts.m_bListed = false;
	}
	counts.m_bRetired = true;
}

inline void AddOwn( std::atomic<int64_t> &counter, int64_t n )
{
	counter.store( counter.load( std::memory_order_relaxed ) + n, std::memory_order_relaxed );
}

// nBlocks carved blocks of nBytes in all came (positive) or went (negative); nCarved
// of them are new.
inline void CountBlocks( ThreadStorage_t &thread, int64_t nBlocks, int64_t nBytes, int64_t nCarved )
{
	ThreadCounts_t &counts = thread.m_Counts;
	if ( !counts.m_bListed && !ListThreadCounts( counts ) ) [[unlikely]]
	{
		CountsList_t &list = s_CountsList;
		list.m_nRetiredBlocks.fetch_add( nBlocks, std::memory_order_relaxed );
		list.m_nRetiredBytes.fetch_add( nBytes, std::memory_order_relaxed );
		list.m_nRetiredCarved.fetch_add( nCarved, std::memory_order_relaxed );
		return;
	}
	AddOwn( counts.m_nLiveBlocks, nBlocks );
	AddOwn( counts.m_nLiveBytes, nBytes );
	AddOwn( counts.m_nCarved, nCarved );
}

inline void CountCarved( ThreadStorage_t &thread, size_t nBlockBytes )
{
	CountBlocks( thread, 1, int64_t( nBlockBytes ), 1 );
}

inline void CountFreed( ThreadStorage_t &thread, size_t nBlockBytes )
{
	CountBlocks( thread, -1, -int64_t( nBlockBytes ), 0 );
}

// The same for a thread whose counts are listed.
inline void CountListedCarved( ThreadCounts_t &counts, size_t nBlockBytes )
{
	AddOwn( counts.m_nLiveBlocks, 1 );
	AddOwn( counts.m_nLiveBytes, int64_t( nBlockBytes ) );
	AddOwn( counts.m_nCarved, 1 );
}

inline void CountListedFreed( ThreadCounts_t &counts, size_t nBlockBytes )
{
	AddOwn( counts.m_nLiveBlocks, -1 );
	AddOwn( counts.m_nLiveBytes, -int64_t( nBlockBytes ) );
}

// A thread keeps this many free cells of a size; the next one freed sends them all
// to the depot as one batch.
constexpr uint32_t kKeptHeapCells = 512;

// What threads hand over: batches of free cells by size, the rests of the chunks of
// ended threads, and every heap chunk (linked through its first word), so that the
// chunks stay reachable for leak checkers.
struct HeapDepot_t
{
	std::mutex m_Mutex;
	std::atomic<uint32_t> m_nBatches[kMaxCells + 1];   // read without the lock
	HeapList_t *m_pBatches[kMaxCells + 1];
	uint32_t m_nCapacity[kMaxCells + 1];
	struct Rest_t
	{
		char *m_pNext;
		char *m_pEnd;
	};
	Rest_t *m_pRests;
	uint32_t m_nRests;
	uint32_t m_nRestCapacity;
	void *m_pChunks;
};
constinit HeapDepot_t s_HeapDepot = {};

IMemAlloc *Allocator()
{
	if ( !g_pMemAlloc )
		EarlyInit_Plin0();
	return g_pMemAlloc;
}

[[noreturn]] void OutOfMemory( size_t nBytes )
{
	Allocator()->OutOfMemory( nBytes );
	LoggingSystem_Log( LOG_GENERAL, LS_ERROR, LOG_CODE_LOCATION, "KeyValuesSystem: out of memory allocating %zu bytes\n", nBytes );
	Plat_ExitProcess( 1 );
	abort();
}

void *AllocOrExit( size_t nBytes )
{
	void *p = Allocator()->Alloc( nBytes );
	if ( !p ) [[unlikely]]
		OutOfMemory( nBytes );
	return p;
}

const char *KindName( uint32_t kind )
{
	switch ( kind )
	{
	case KVBLOCK_NODE: return "node";
	case KVBLOCK_STRING: return "string";
	case KVBLOCK_WIDE_STRING: return "wide string";
	default: return "unknown";
	}
}

KVBlockHeader_t *StartBlock( void *p, KeyValuesContext_t *pContext, KVBlockKind_t kind, size_t nCells )
{
	auto *pHeader = static_cast<KVBlockHeader_t *>( p );
	pHeader->m_pContext = pContext;
	pHeader->m_nMagic = kLiveBlockMagic;
	pHeader->m_nKind = uint16_t( kind );
	pHeader->m_nCells = uint16_t( nCells );
	return pHeader;
}

// A new chunk for this thread in the context; any block from a chunk fits a new one.
void RefillThreadChunk( ThreadChunk_t &chunk, KeyValuesContext_t *pContext )
{
	Chunk_t *pChunk;
	size_t nChunkBytes;
	{
		std::lock_guard lock( pContext->m_Mutex );
		nChunkBytes = pContext->m_nNextChunkBytes;
		if ( nChunkBytes < kMaxChunkBytes )
			pContext->m_nNextChunkBytes = nChunkBytes * 2;
		pChunk = static_cast<Chunk_t *>( malloc( nChunkBytes ) );
		if ( !pChunk )
			OutOfMemory( nChunkBytes );
		pChunk->m_pNext = pContext->m_pChunks;
		pChunk->m_nBlocks = 0;
		pChunk->m_nBytes = 0;
		pContext->m_pChunks = pChunk;
	}
	static_assert( kFirstChunkBytes >= sizeof( Chunk_t ) + kMaxCells * kCellBytes );
	chunk = { pContext, pContext->m_nSerial, pChunk, reinterpret_cast<char *>( pChunk + 1 ),
		reinterpret_cast<char *>( pChunk ) + nChunkBytes };
}

void *AllocInContext( ThreadStorage_t &thread, KeyValuesContext_t *pContext, size_t nBytes, KVBlockKind_t kind )
{
	size_t nCells = ( sizeof( KVBlockHeader_t ) + nBytes + kCellBytes - 1 ) / kCellBytes;
	if ( nCells > kMaxCells || nBytes > kMaxCells * kCellBytes )
	{
		auto *pOwn = static_cast<OwnBlock_t *>( AllocOrExit( sizeof( OwnBlock_t ) + sizeof( KVBlockHeader_t ) + nBytes ) );
		{
			std::lock_guard lock( pContext->m_Mutex );
			pOwn->m_pPrev = nullptr;
			pOwn->m_pNext = pContext->m_pOwnBlocks;
			if ( pOwn->m_pNext )
				pOwn->m_pNext->m_pPrev = pOwn;
			pContext->m_pOwnBlocks = pOwn;
		}
		return StartBlock( pOwn + 1, pContext, kind, 0 ) + 1;
	}
	size_t nBlockBytes = nCells * kCellBytes;
	CountCarved( thread, nBlockBytes );
	if ( pContext->m_nFreeBlocks.load( std::memory_order_relaxed ) )
	{
		std::lock_guard lock( pContext->m_Mutex );
		if ( FreeCell_t *pCell = pContext->m_pFreeCells[nCells] )
		{
			pContext->m_pFreeCells[nCells] = pCell->m_pNext;
			pContext->m_nFreeBlocks.store( pContext->m_nFreeBlocks.load( std::memory_order_relaxed ) - 1,
				std::memory_order_relaxed );
			pContext->m_nFreeBytes -= nBlockBytes;
			return StartBlock( reinterpret_cast<KVBlockHeader_t *>( pCell ) - 1, pContext, kind, nCells ) + 1;
		}
	}
	ThreadChunk_t &chunk = thread.m_Chunk;
	if ( chunk.m_pContext != pContext || chunk.m_nSerial != pContext->m_nSerial ||
		size_t( chunk.m_pEnd - chunk.m_pNext ) < nBlockBytes ) [[unlikely]]
		RefillThreadChunk( chunk, pContext );
	void *p = chunk.m_pNext;
	chunk.m_pNext += nBlockBytes;
	++chunk.m_pChunk->m_nBlocks;
	chunk.m_pChunk->m_nBytes += nBlockBytes;
	return StartBlock( p, pContext, kind, nCells ) + 1;
}

// ---- the heap ----

void PushToDepot( size_t nCells, const HeapList_t &batch )
{
	HeapDepot_t &depot = s_HeapDepot;
	std::lock_guard lock( depot.m_Mutex );
	uint32_t n = depot.m_nBatches[nCells].load( std::memory_order_relaxed );
	if ( n == depot.m_nCapacity[nCells] )
	{
		uint32_t nCapacity = n ? n * 2 : 16;
		void *p = realloc( depot.m_pBatches[nCells], nCapacity * sizeof( HeapList_t ) );
		if ( !p )
			return;   // the cells stay unused; the storage works on without them
		depot.m_pBatches[nCells] = static_cast<HeapList_t *>( p );
		depot.m_nCapacity[nCells] = nCapacity;
	}
	depot.m_pBatches[nCells][n] = batch;
	depot.m_nBatches[nCells].store( n + 1, std::memory_order_relaxed );
}

void DrawFromDepot( HeapList_t &list, size_t nCells )
{
	HeapDepot_t &depot = s_HeapDepot;
	std::lock_guard lock( depot.m_Mutex );
	uint32_t n = depot.m_nBatches[nCells].load( std::memory_order_relaxed );
	if ( !n )
		return;
	list = depot.m_pBatches[nCells][n - 1];
	depot.m_nBatches[nCells].store( n - 1, std::memory_order_relaxed );
}

// Hands the ending thread's cells and the rest of its chunk to the depot; what the
// thread frees or allocates on the heap from then on goes through the depot or the
// allocator.
void RetireThreadHeap( ThreadHeap_t &heap )
{
	for ( size_t nCells = 1; nCells <= kMaxCells; ++nCells )
	{
		if ( heap.m_Free[nCells].m_pFirst )
			PushToDepot( nCells, heap.m_Free[nCells] );
		heap.m_Free[nCells] = {};
	}
	if ( size_t( heap.m_pEnd - heap.m_pNext ) >= kMaxCells * kCellBytes )
	{
		HeapDepot_t &depot = s_HeapDepot;
		std::lock_guard lock( depot.m_Mutex );
		if ( depot.m_nRests == depot.m_nRestCapacity )
		{
			uint32_t nCapacity = depot.m_nRests ? depot.m_nRests * 2 : 16;
			if ( void *p = realloc( depot.m_pRests, nCapacity * sizeof( HeapDepot_t::Rest_t ) ) )
			{
				depot.m_pRests = static_cast<HeapDepot_t::Rest_t *>( p );
				depot.m_nRestCapacity = nCapacity;
			}
		}
		if ( depot.m_nRests < depot.m_nRestCapacity )
			depot.m_pRests[depot.m_nRests++] = { heap.m_pNext, heap.m_pEnd };
	}
	heap.m_pNext = heap.m_pEnd = nullptr;
	heap.m_bRetired = true;
}

// Its destructor, registered when a thread first uses the heap or counts, retires the
// thread's part of the heap and its counts.
struct ThreadStorageOwner_t
{
	bool m_bArmed = false;
	~ThreadStorageOwner_t()
	{
		if ( !m_bArmed )
			return;
		ThreadStorage_t &thread = ThisThread();
		if ( thread.m_Heap.m_bArmed )
			RetireThreadHeap( thread.m_Heap );
		RetireThreadCounts( thread.m_Counts );
	}
};
thread_local ThreadStorageOwner_t t_StorageOwner;

void ArmThreadStorage()
{
	t_StorageOwner.m_bArmed = true;
}

void ArmThreadHeap( ThreadHeap_t &heap )
{
	ArmThreadStorage();
	heap.m_bArmed = true;
}

// Room for any carved block: the rest of an ended thread's chunk, or a new chunk.
void RefillHeapChunk( ThreadHeap_t &heap )
{
	if ( !heap.m_bArmed )
		ArmThreadHeap( heap );
	HeapDepot_t &depot = s_HeapDepot;
	{
		std::lock_guard lock( depot.m_Mutex );
		if ( depot.m_nRests )
		{
			const HeapDepot_t::Rest_t &rest = depot.m_pRests[--depot.m_nRests];
			heap.m_pNext = rest.m_pNext;
			heap.m_pEnd = rest.m_pEnd;
			return;
		}
	}
	size_t nChunkBytes = heap.m_nNextChunkBytes ? heap.m_nNextChunkBytes : kFirstChunkBytes;
	heap.m_nNextChunkBytes = nChunkBytes < kMaxChunkBytes ? nChunkBytes * 2 : nChunkBytes;
	char *pChunk = static_cast<char *>( malloc( nChunkBytes ) );
	if ( !pChunk )
		OutOfMemory( nChunkBytes );
	{
		std::lock_guard lock( depot.m_Mutex );
		*reinterpret_cast<void **>( pChunk ) = depot.m_pChunks;
		depot.m_pChunks = pChunk;
	}
	heap.m_pNext = pChunk + kCellBytes;
	heap.m_pEnd = pChunk + nChunkBytes;
}

HeapCellHeader_t *&NextFreeCell( HeapCellHeader_t *pCell )
{
	return *reinterpret_cast<HeapCellHeader_t **>( pCell + 1 );
}

void *StartHeapCell( void *p, KVBlockKind_t kind, size_t nCells )
{
	auto *pCell = static_cast<HeapCellHeader_t *>( p );
	pCell->m_nMagic = kLiveHeapCellMagic;
	pCell->m_nKind = uint16_t( kind );
	pCell->m_nCells = uint16_t( nCells );
	return pCell + 1;
}

// The first cell of the thread's list of free cells of the size (counted already).
inline void *TakeHeapCell( HeapList_t &list, HeapCellHeader_t *pCell, size_t nCells, KVBlockKind_t kind )
{
	KV_UNPOISON( pCell + 1, nCells * kCellBytes - sizeof( HeapCellHeader_t ) );
	list.m_pFirst = NextFreeCell( pCell );
	--list.m_nCount;
	// The next allocation of the size reads the next cell's link: it comes in meanwhile.
	if ( list.m_pFirst )
		__builtin_prefetch( list.m_pFirst, 1 );
	return StartHeapCell( pCell, kind, nCells );
}

void *AllocOnHeap( ThreadStorage_t &thread, size_t nBytes, KVBlockKind_t kind )
{
	ThreadHeap_t &heap = thread.m_Heap;
	size_t nCells = ( sizeof( HeapCellHeader_t ) + nBytes + kCellBytes - 1 ) / kCellBytes;
	if ( nCells > kMaxCells || nBytes > kMaxCells * kCellBytes || heap.m_bRetired ) [[unlikely]]
		return StartBlock( AllocOrExit( sizeof( KVBlockHeader_t ) + nBytes ), nullptr, kind, 0 ) + 1;
	size_t nBlockBytes = nCells * kCellBytes;
	CountCarved( thread, nBlockBytes );
	HeapList_t &list = heap.m_Free[nCells];
	if ( !list.m_pFirst && s_HeapDepot.m_nBatches[nCells].load( std::memory_order_relaxed ) )
		DrawFromDepot( list, nCells );
	if ( HeapCellHeader_t *pCell = list.m_pFirst )
		return TakeHeapCell( list, pCell, nCells, kind );
	if ( size_t( heap.m_pEnd - heap.m_pNext ) < nBlockBytes ) [[unlikely]]
		RefillHeapChunk( heap );
	void *p = heap.m_pNext;
	heap.m_pNext += nBlockBytes;
	return StartHeapCell( p, kind, nCells );
}

inline void PutHeapCell( HeapList_t &list, HeapCellHeader_t *pHeader, size_t nBlockBytes )
{
	NextFreeCell( pHeader ) = list.m_pFirst;
	KV_POISON( pHeader + 1, nBlockBytes - sizeof( HeapCellHeader_t ) );
	list.m_pFirst = pHeader;
	++list.m_nCount;
}

// A carved heap block (already marked dead) onto the freeing thread's list.
void FreeOnHeap( ThreadStorage_t &thread, HeapCellHeader_t *pHeader )
{
	ThreadHeap_t &heap = thread.m_Heap;
	size_t nCells = pHeader->m_nCells;
	size_t nBlockBytes = nCells * kCellBytes;
	CountFreed( thread, nBlockBytes );
	if ( heap.m_bRetired ) [[unlikely]]
	{
		NextFreeCell( pHeader ) = nullptr;
		KV_POISON( pHeader + 1, nBlockBytes - sizeof( HeapCellHeader_t ) );
		PushToDepot( nCells, { pHeader, 1 } );
		return;
	}
	if ( !heap.m_bArmed ) [[unlikely]]
		ArmThreadHeap( heap );
	HeapList_t &list = heap.m_Free[nCells];
	if ( list.m_nCount >= kKeptHeapCells )
	{
		PushToDepot( nCells, list );
		list = {};
	}
	PutHeapCell( list, pHeader, nBlockBytes );
}

[[gnu::noinline]] void *AllocSlowly( ThreadStorage_t &thread, size_t nBytes, KVBlockKind_t kind )
{
	if ( KeyValuesContext_t *pContext = thread.m_hCurrentContext )
		return AllocInContext( thread, pContext, nBytes, kind );
	return AllocOnHeap( thread, nBytes, kind );
}

[[gnu::noinline]] void FreeSlowly( void *p, KVBlockKind_t kind )
{
	// The eight bytes before every block hold its magic number, kind and cells: a heap
	// cell's whole header, the end of any other block's.
	auto *pTag = static_cast<HeapCellHeader_t *>( p ) - 1;
	bool bHeapCell = pTag->m_nMagic == kLiveHeapCellMagic;
	if ( ( !bHeapCell && pTag->m_nMagic != kLiveBlockMagic ) || pTag->m_nKind != kind )
	{
		AssertMsg( false, "KeyValuesSystem: freeing a %s that is not a live %s block", KindName( kind ),
			bHeapCell || pTag->m_nMagic == kLiveBlockMagic ? KindName( pTag->m_nKind ) : "key-values" );
		return;
	}
	if ( bHeapCell )
	{
		pTag->m_nMagic = kDeadHeapCellMagic;
		FreeOnHeap( ThisThread(), pTag );
		return;
	}
	KVBlockHeader_t *pHeader = static_cast<KVBlockHeader_t *>( p ) - 1;
	pHeader->m_nMagic = kDeadBlockMagic;
	KeyValuesContext_t *pContext = pHeader->m_pContext;
	if ( !pContext )
	{
		Allocator()->Free( pHeader );
		return;
	}
	if ( pHeader->m_nCells == 0 )
	{
		auto *pOwn = reinterpret_cast<OwnBlock_t *>( pHeader ) - 1;
		{
			std::lock_guard lock( pContext->m_Mutex );
			( pOwn->m_pPrev ? pOwn->m_pPrev->m_pNext : pContext->m_pOwnBlocks ) = pOwn->m_pNext;
			if ( pOwn->m_pNext )
				pOwn->m_pNext->m_pPrev = pOwn->m_pPrev;
		}
		Allocator()->Free( pOwn );
		return;
	}
	size_t nBlockBytes = size_t( pHeader->m_nCells ) * kCellBytes;
	CountFreed( ThisThread(), nBlockBytes );
	auto *pCell = static_cast<FreeCell_t *>( p );
	std::lock_guard lock( pContext->m_Mutex );
	pCell->m_pNext = pContext->m_pFreeCells[pHeader->m_nCells];
	pContext->m_pFreeCells[pHeader->m_nCells] = pCell;
	pContext->m_nFreeBlocks.store( pContext->m_nFreeBlocks.load( std::memory_order_relaxed ) + 1, std::memory_order_relaxed );
	pContext->m_nFreeBytes += nBlockBytes;
}
} // namespace

// The common cases come first and take no call, so that they keep to few registers: a
// heap cell from the thread's own list of free cells, and back onto it. Everything
// else, with the same result, goes the long way.
void *KVStorage_Alloc( size_t nBytes, KVBlockKind_t kind )
{
	ThreadStorage_t &thread = ThisThread();
	size_t nCells = ( sizeof( HeapCellHeader_t ) + nBytes + kCellBytes - 1 ) / kCellBytes;
	if ( !thread.m_hCurrentContext && nCells <= kMaxCells && nBytes <= kMaxCells * kCellBytes &&
		 thread.m_Counts.m_bListed && !thread.m_Heap.m_bRetired ) [[likely]]
	{
		HeapList_t &list = thread.m_Heap.m_Free[nCells];
		if ( HeapCellHeader_t *pCell = list.m_pFirst ) [[likely]]
		{
			CountListedCarved( thread.m_Counts, nCells * kCellBytes );
			return TakeHeapCell( list, pCell, nCells, kind );
		}
	}
	return AllocSlowly( thread, nBytes, kind );
}

void KVStorage_Free( void *p, KVBlockKind_t kind )
{
	if ( !p )
		return;
	auto *pTag = static_cast<HeapCellHeader_t *>( p ) - 1;
	if ( pTag->m_nMagic == kLiveHeapCellMagic && pTag->m_nKind == kind ) [[likely]]
	{
		ThreadStorage_t &thread = ThisThread();
		ThreadHeap_t &heap = thread.m_Heap;
		HeapList_t &list = heap.m_Free[pTag->m_nCells];
		if ( heap.m_bArmed && !heap.m_bRetired && thread.m_Counts.m_bListed && list.m_nCount < kKeptHeapCells ) [[likely]]
		{
			pTag->m_nMagic = kDeadHeapCellMagic;
			size_t nBlockBytes = size_t( pTag->m_nCells ) * kCellBytes;
			CountListedFreed( thread.m_Counts, nBlockBytes );
			PutHeapCell( list, pTag, nBlockBytes );
			return;
		}
	}
	FreeSlowly( p, kind );
}

HKeyValuesContext KVStorage_CreateContext()
{
	void *p = AllocOrExit( sizeof( KeyValuesContext_t ) );
	auto *pContext = new ( p ) KeyValuesContext_t;
	pContext->m_nMagic = kLiveContextMagic;
	pContext->m_nSerial = s_nNextContextSerial.fetch_add( 1, std::memory_order_relaxed );
	return pContext;
}

void KVStorage_ReleaseContext( HKeyValuesContext hContext )
{
	if ( !hContext )
		return;
	if ( hContext->m_nMagic != kLiveContextMagic )
	{
		AssertMsg( false, "KeyValuesSystem: releasing a context that is not live" );
		return;
	}
	// A thread that still had it current falls back to the heap instead of
	// allocating into freed memory (only the calling thread can be told). Other
	// threads' chunks of it are told apart by its serial number.
	ThreadStorage_t &thread = ThisThread();
	if ( thread.m_hCurrentContext == hContext )
		thread.m_hCurrentContext = nullptr;
	if ( thread.m_Chunk.m_pContext == hContext )
		thread.m_Chunk = {};

	Chunk_t *pChunk;
	OwnBlock_t *pOwn;
	// The blocks still live: all carved, less those on the free lists.
	int64_t nLiveBlocks, nLiveBytes;
	{
		std::lock_guard lock( hContext->m_Mutex );
		pChunk = hContext->m_pChunks;
		pOwn = hContext->m_pOwnBlocks;
		hContext->m_pChunks = nullptr;
		hContext->m_pOwnBlocks = nullptr;
		hContext->m_nMagic = kDeadContextMagic;
		nLiveBlocks = -int64_t( hContext->m_nFreeBlocks.load( std::memory_order_relaxed ) );
		nLiveBytes = -int64_t( hContext->m_nFreeBytes );
	}
	while ( pChunk )
	{
		Chunk_t *pNext = pChunk->m_pNext;
		nLiveBlocks += int64_t( pChunk->m_nBlocks );
		nLiveBytes += int64_t( pChunk->m_nBytes );
		free( pChunk );
		pChunk = pNext;
	}
	CountBlocks( thread, -nLiveBlocks, -nLiveBytes, 0 );
	while ( pOwn )
	{
		OwnBlock_t *pNext = pOwn->m_pNext;
		reinterpret_cast<KVBlockHeader_t *>( pOwn + 1 )->m_nMagic = kDeadBlockMagic;
		Allocator()->Free( pOwn );
		pOwn = pNext;
	}
	hContext->~KeyValuesContext_t();
	Allocator()->Free( hContext );
}

HKeyValuesContext KVStorage_SetCurrentContext( HKeyValuesContext hContext )
{
	HKeyValuesContext hPrevious = t_Storage.m_hCurrentContext;
	if ( hContext && hContext->m_nMagic != kLiveContextMagic )
	{
		AssertMsg( false, "KeyValuesSystem: making a context current that is not live" );
		return hPrevious;
	}
	t_Storage.m_hCurrentContext = hContext;
	return hPrevious;
}

// ---- layout ----

static_assert( sizeof( KVBlockHeader_t ) == 16 );
static_assert( sizeof( HeapCellHeader_t ) == 8 );
static_assert( offsetof( KVBlockHeader_t, m_nMagic ) == 8 && offsetof( KVBlockHeader_t, m_nKind ) == 12 &&
	offsetof( KVBlockHeader_t, m_nCells ) == 14 );
