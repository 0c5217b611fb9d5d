// Storage of the key-values system. Every block carries a header naming the
// context it lives in (null for the heap) and its kind.
//
// A heap block is one allocation of the platform allocator. A context carves its
// blocks from chunks instead: each thread that allocates in the context takes a
// chunk of its own and hands out blocks from it without a lock, so building a
// tree of N keys in a context costs a few chunk allocations, and releasing the
// context frees the chunks, not the blocks. A block freed before its context goes
// onto the context's list of free cells of its size, which later allocations in the
// context reuse; blocks too large for a chunk get an allocation of their own, which
// goes back to the allocator as soon as the block is freed. Chunks are bookkeeping,
// kept out of the platform allocator's statistics; the blocks carved from them count
// there one by one, as the nodes and strings that callers hold.
//
// The current context is a setting of each thread, so a document built inside a
// context on one thread never collects the nodes that other threads make meanwhile.
#include "kvstorage.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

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
// A thread's current context and its chunk, together so that one look-up of the
// thread's storage finds both.
struct ThreadStorage_t
{
	HKeyValuesContext m_hCurrentContext;
	ThreadChunk_t m_Chunk;
};
thread_local constinit ThreadStorage_t t_Storage = {};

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
	PlinTest_CountCarvedBlocks( 1, int64_t( nBlockBytes ) );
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
} // namespace

void *KVStorage_Alloc( size_t nBytes, KVBlockKind_t kind )
{
	ThreadStorage_t &thread = t_Storage;
	if ( KeyValuesContext_t *pContext = thread.m_hCurrentContext )
		return AllocInContext( thread, pContext, nBytes, kind );
	return StartBlock( AllocOrExit( sizeof( KVBlockHeader_t ) + nBytes ), nullptr, kind, 0 ) + 1;
}

void KVStorage_Free( void *p, KVBlockKind_t kind )
{
	if ( !p )
		return;
	KVBlockHeader_t *pHeader = static_cast<KVBlockHeader_t *>( p ) - 1;
	if ( pHeader->m_nMagic != kLiveBlockMagic || pHeader->m_nKind != kind )
	{
		AssertMsg( false, "KeyValuesSystem: freeing a %s that is not a live %s block", KindName( kind ),
			pHeader->m_nMagic == kLiveBlockMagic ? KindName( pHeader->m_nKind ) : "key-values" );
		return;
	}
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
	PlinTest_CountCarvedBlocks( -1, -int64_t( nBlockBytes ) );
	auto *pCell = static_cast<FreeCell_t *>( p );
	std::lock_guard lock( pContext->m_Mutex );
	pCell->m_pNext = pContext->m_pFreeCells[pHeader->m_nCells];
	pContext->m_pFreeCells[pHeader->m_nCells] = pCell;
	pContext->m_nFreeBlocks.store( pContext->m_nFreeBlocks.load( std::memory_order_relaxed ) + 1, std::memory_order_relaxed );
	pContext->m_nFreeBytes += nBlockBytes;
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
	ThreadStorage_t &thread = t_Storage;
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
	PlinTest_CountCarvedBlocks( -nLiveBlocks, -nLiveBytes );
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
