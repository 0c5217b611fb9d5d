// The two process-wide free lists of command chunks and command lists, and the
// recording rule of the record cursor.
//
// Chunks pass through a small cache per thread in front of the shared list, and move
// between a cache and the shared list in batches: recording threads and the render
// thread take and give chunks at the rate of records, and one shared head changed for
// every chunk would make them all wait on one another.
//
// A chunk also remembers the thread that last took it to write (its home). A thread that
// gives back another home's chunk, as the render thread does with every list it runs,
// gathers it into a batch for that home, and the home takes its own batches before the
// shared list: its recorder then writes lines that its own core's cache still holds,
// rather than lines that the render thread's core or another recorder's last held. The
// gathered chunks go on when 32 have gathered or when the last chunk of a list has been
// given back, whichever comes first: a recorder writing a few chunks a frame gets them
// back the next frame, not once 32 have piled up on the reader.
#include "rendercore/commandstream.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>
#include "plin0/dbg.h"
#include "plin0/memalloc.h"

namespace
{
struct alignas( 16 ) CommandStreamBlock_t
{
	TSLNodeBase_t m_Link;
	uint64_t m_nPad;
	CCommandStream m_List;
};
static_assert( sizeof( TSLNodeBase_t ) + sizeof( uint64_t ) == COMMAND_STREAM_BLOCK_HEADER );

// A chunk's links sit in the 16 bytes in front of it, not in its first bytes: a popper
// that lost a race may still read the shared-list link of a chunk that its new owner is
// already filling with records. The second link chains the chunks of a list in their
// order while the list holds them (so that they can be given back without reading the
// records), and the chunks of a batch or of a thread's cache while free; only the
// chunks' owner touches it.
struct ChunkHeader_t
{
	TSLNodeBase_t m_Link;
	ChunkHeader_t *m_pNext;
};
constexpr size_t COMMAND_CHUNK_HEADER = sizeof( ChunkHeader_t );
static_assert( COMMAND_CHUNK_HEADER == 16 );
// Chunks of different threads never share a cache line: each block is whole cache lines,
// the header in the last bytes of the line before the chunk.
constexpr size_t COMMAND_CHUNK_BLOCK_ALIGN = 64;
constexpr size_t COMMAND_CHUNK_BLOCK_SIZE = COMMAND_CHUNK_BLOCK_ALIGN + COMMAND_CHUNK_SIZE;
void *BlockOfHeader( ChunkHeader_t *p ) { return reinterpret_cast<uint8_t *>( p ) - ( COMMAND_CHUNK_BLOCK_ALIGN - COMMAND_CHUNK_HEADER ); }
ChunkHeader_t *HeaderOfChunk( uint8_t *pChunk ) { return reinterpret_cast<ChunkHeader_t *>( pChunk - COMMAND_CHUNK_HEADER ); }
uint8_t *ChunkOfHeader( ChunkHeader_t *p ) { return reinterpret_cast<uint8_t *>( p ) + COMMAND_CHUNK_HEADER; }
// The home's number sits in the block's first bytes, on the header's line, which its
// taker writes anyway.
uint32_t &HomeOfHeader( ChunkHeader_t *p ) { return *static_cast<uint32_t *>( BlockOfHeader( p ) ); }

// A chunk handed to a recorder was last read by the render thread on another core: the
// cache asks for the lines of the chunk it will hand out next, with intent to write, as
// it hands out the one before, so that they are on their way while that one fills
// instead of coming one store miss after another.
void PrefetchChunkForWrite( ChunkHeader_t *p )
{
	const uint8_t *pBlock = static_cast<const uint8_t *>( BlockOfHeader( p ) );
	for ( size_t nOffset = 0; nOffset < COMMAND_CHUNK_BLOCK_SIZE; nOffset += COMMAND_CHUNK_BLOCK_ALIGN )
	{
#if defined( __x86_64__ )
		// The write form by hand: the generic x86-64 target turns the builtin into a read
		// prefetch, which leaves every store an ownership upgrade. A processor without it
		// takes the opcode as a no-op.
		__asm__ volatile( "prefetchw %0" : : "m"( pBlock[nOffset] ) );
#else
		__builtin_prefetch( pBlock + nOffset, 1, 3 );
#endif
	}
}

constexpr int32_t CHUNK_BATCH = 32;
// A thread keeps at most this many of its own chunks (512 blocks of 576 bytes, 288 KB);
// the chunks it gathers for other homes wait only until the list they came in ends.
constexpr int32_t CHUNK_CACHE_LIMIT = 16 * CHUNK_BATCH;
// Homes are handed back when their thread ends; live threads share one only when more
// than this many take chunks at once, which only costs the locality.
constexpr uint32_t CHUNK_HOMES = 64;
constexpr uint32_t NO_CHUNK_HOME = CHUNK_HOMES;   // a thread that has only given chunks

CommandStreamBlock_t *BlockOf( CCommandStream *pList )
{
	return reinterpret_cast<CommandStreamBlock_t *>( reinterpret_cast<uint8_t *>( pList ) - COMMAND_STREAM_BLOCK_HEADER );
}

// Drained when the library is unloaded: every chunk freed, every list's heap storage
// released and its block freed.
class CCommandFreeLists
{
public:
	~CCommandFreeLists()
	{
		for ( Home_t &home : m_Homes )
			FreeBatches( home.m_Returned.DetachAll() );
		FreeBatches( m_Chunks.DetachAll() );
		for ( TSLNodeBase_t *p = m_Lists.DetachAll(); p; )
		{
			TSLNodeBase_t *pNext = p->Next;
			auto *pBlock = reinterpret_cast<CommandStreamBlock_t *>( p );
			pBlock->m_List.~CCommandStream();
			g_pMemAlloc->Free( pBlock );
			p = pNext;
		}
	}

	static void FreeBatches( TSLNodeBase_t *p )
	{
		while ( p )
		{
			TSLNodeBase_t *pNextBatch = p->Next;
			for ( ChunkHeader_t *pChunk = reinterpret_cast<ChunkHeader_t *>( p ); pChunk; )
			{
				ChunkHeader_t *pNext = pChunk->m_pNext;
				g_pMemAlloc->FreeAligned( BlockOfHeader( pChunk ) );
				pChunk = pNext;
			}
			p = pNextBatch;
		}
	}

	// Each head on a cache line of its own; the counters change only while the pools
	// warm up and once per batch.
	struct alignas( 64 ) Home_t
	{
		CTSListBase m_Returned;   // batches of the home's chunks given back by other threads
		std::atomic<int64_t> m_nChunks{ 0 };
	};
	Home_t m_Homes[CHUNK_HOMES];
	std::atomic<uint64_t> m_nHomesInUse{ 0 };   // a bit per home held by a live thread
	std::atomic<uint32_t> m_nNextShared{ 0 };   // the home to share next when all are held
	alignas( 64 ) CTSListBase m_Chunks;   // batches of chunks: the first chunk of each
	alignas( 64 ) CTSListBase m_Lists;
	alignas( 64 ) std::atomic<int64_t> m_nChunksAllocated{ 0 };
	std::atomic<int64_t> m_nListsAllocated{ 0 };
	std::atomic<int64_t> m_nChunksInBatches{ 0 };
	// The list head's own depth is 16 bits: a count past 65,535 free lists needs its own.
	std::atomic<int64_t> m_nListsFree{ 0 };
};

CCommandFreeLists s_FreeLists;

// A batch's first chunk holds the number of chunks in the batch in its body.
void PushBatchOnto( CTSListBase &list, std::atomic<int64_t> &nChunks, ChunkHeader_t *pFirst, int32_t nCount )
{
	memcpy( ChunkOfHeader( pFirst ), &nCount, sizeof( nCount ) );
	nChunks.fetch_add( nCount, std::memory_order_relaxed );
	list.Push( &pFirst->m_Link );
}

ChunkHeader_t *PopBatchFrom( CTSListBase &list, std::atomic<int64_t> &nChunks, int32_t *pnCount )
{
	auto *pFirst = reinterpret_cast<ChunkHeader_t *>( list.Pop() );
	if ( !pFirst )
		return nullptr;
	memcpy( pnCount, ChunkOfHeader( pFirst ), sizeof( *pnCount ) );
	nChunks.fetch_sub( *pnCount, std::memory_order_relaxed );
	return pFirst;
}

void PushBatch( ChunkHeader_t *pFirst, int32_t nCount )
{
	PushBatchOnto( s_FreeLists.m_Chunks, s_FreeLists.m_nChunksInBatches, pFirst, nCount );
}

ChunkHeader_t *PopBatch( int32_t *pnCount )
{
	return PopBatchFrom( s_FreeLists.m_Chunks, s_FreeLists.m_nChunksInBatches, pnCount );
}

void PushHomeBatch( uint32_t nHome, ChunkHeader_t *pFirst, int32_t nCount )
{
	CCommandFreeLists::Home_t &home = s_FreeLists.m_Homes[nHome];
	PushBatchOnto( home.m_Returned, home.m_nChunks, pFirst, nCount );
}

ChunkHeader_t *PopHomeBatch( uint32_t nHome, int32_t *pnCount )
{
	CCommandFreeLists::Home_t &home = s_FreeLists.m_Homes[nHome];
	return PopBatchFrom( home.m_Returned, home.m_nChunks, pnCount );
}

class CChunkCache;

// The live caches, for the statistics.
struct ChunkCacheRegistry_t
{
	std::mutex m_Mutex;
	std::vector<CChunkCache *> m_Caches;
};
ChunkCacheRegistry_t &ChunkCacheRegistry()
{
	static ChunkCacheRegistry_t s_Registry;
	return s_Registry;
}

// The chunks a thread holds for itself: taken from and given back to the shared list
// a batch at a time, and all given back when the thread ends. Beside them, the chunks of
// other homes that the thread has been given back, gathered per home until a batch is
// full or the list they came in has been given back whole. A thread takes a home only
// once it takes chunks: one that only gives them back, as the render thread may, holds
// none.
class CChunkCache
{
public:
	// A later thread-local or static destructor of the thread may still give chunks back:
	// they go straight to the shared list (see Give).
	~CChunkCache()
	{
		m_bGone = true;
		if ( !m_bRegistered )
			return;
		FlushAllForeign();
		if ( m_nHome != NO_CHUNK_HOME )
		{
			// The home's returned batches go to the shared list: another thread may not
			// take this home for a long while.
			int32_t nCount;
			while ( ChunkHeader_t *pBatch = PopHomeBatch( m_nHome, &nCount ) )
				PushBatch( pBatch, nCount );
			if ( m_bOwnsHome )
				s_FreeLists.m_nHomesInUse.fetch_and( ~( uint64_t( 1 ) << m_nHome ), std::memory_order_relaxed );
		}
		while ( m_pHead )
			GiveBatch( CHUNK_BATCH );
		ChunkCacheRegistry_t &registry = ChunkCacheRegistry();
		std::lock_guard<std::mutex> lock( registry.m_Mutex );
		std::erase( registry.m_Caches, this );
	}

	uint8_t *Take()
	{
		if ( m_bGone ) [[unlikely]]
			return nullptr;
		if ( !m_pHead )
		{
			TakeHome();
			// Its own chunks first, then anyone's, then, before a new chunk is allocated,
			// those that other homes have been given back and not yet taken.
			int32_t nCount;
			ChunkHeader_t *pBatch = PopHomeBatch( m_nHome, &nCount );
			if ( !pBatch )
				pBatch = PopBatch( &nCount );
			for ( uint32_t n = 1; !pBatch && n < CHUNK_HOMES; ++n )
				pBatch = PopHomeBatch( ( m_nHome + n ) % CHUNK_HOMES, &nCount );
			if ( !pBatch )
				return nullptr;
			m_pHead = pBatch;
			m_nCount.store( m_nCount.load( std::memory_order_relaxed ) + nCount, std::memory_order_relaxed );
			PrefetchChunkForWrite( pBatch );
		}
		// The chunk handed out now was prefetched when it became the cache's head.
		ChunkHeader_t *p = m_pHead;
		m_pHead = p->m_pNext;
		m_nCount.store( m_nCount.load( std::memory_order_relaxed ) - 1, std::memory_order_relaxed );
		if ( m_pHead )
			PrefetchChunkForWrite( m_pHead );
		HomeOfHeader( p ) = m_nHome;
		return ChunkOfHeader( p );
	}

	// A chunk allocated new, made this thread's.
	void Adopt( ChunkHeader_t *p )
	{
		if ( !m_bGone )
			TakeHome();
		HomeOfHeader( p ) = m_nHome;
	}

	void Give( uint8_t *pChunk )
	{
		ChunkHeader_t *p = HeaderOfChunk( pChunk );
		if ( m_bGone ) [[unlikely]]
		{
			p->m_pNext = nullptr;
			PushBatch( p, 1 );
			return;
		}
		Register();
		// The last chunk of a list is the one its list link leaves null.
		const bool bListEnds = p->m_pNext == nullptr;
		const uint32_t nHome = HomeOfHeader( p );
		if ( nHome != m_nHome && nHome < CHUNK_HOMES )
		{
			Foreign_t &foreign = m_Foreign[nHome];
			p->m_pNext = foreign.m_pHead;
			foreign.m_pHead = p;
			m_nForeignHomes |= uint64_t( 1 ) << nHome;
			m_nForeign.store( m_nForeign.load( std::memory_order_relaxed ) + 1, std::memory_order_relaxed );
			if ( ++foreign.m_nCount == CHUNK_BATCH )
				FlushForeign( nHome );
		}
		else
		{
			p->m_pNext = m_pHead;
			m_pHead = p;
			int32_t n = m_nCount.load( std::memory_order_relaxed ) + 1;
			m_nCount.store( n, std::memory_order_relaxed );
			if ( n > CHUNK_CACHE_LIMIT )
				GiveBatch( CHUNK_BATCH );
		}
		if ( bListEnds && m_nForeignHomes )
			FlushAllForeign();
	}

	int64_t Count() const { return m_nCount.load( std::memory_order_relaxed ) + m_nForeign.load( std::memory_order_relaxed ); }

private:
	// The lowest home no live thread holds; one held already, in turn, when all are.
	void TakeHome()
	{
		if ( m_nHome != NO_CHUNK_HOME )
			return;
		Register();
		std::atomic<uint64_t> &inUse = s_FreeLists.m_nHomesInUse;
		uint64_t nInUse = inUse.load( std::memory_order_relaxed );
		while ( ~nInUse )
		{
			const uint32_t nHome = uint32_t( __builtin_ctzll( ~nInUse ) );
			if ( inUse.compare_exchange_weak( nInUse, nInUse | ( uint64_t( 1 ) << nHome ), std::memory_order_relaxed ) )
			{
				m_nHome = nHome;
				m_bOwnsHome = true;
				return;
			}
		}
		m_nHome = s_FreeLists.m_nNextShared.fetch_add( 1, std::memory_order_relaxed ) % CHUNK_HOMES;
	}
	void Register()
	{
		if ( m_bRegistered )
			return;
		ChunkCacheRegistry_t &registry = ChunkCacheRegistry();
		std::lock_guard<std::mutex> lock( registry.m_Mutex );
		registry.m_Caches.push_back( this );
		m_bRegistered = true;
	}
	// The first nMax chunks of the cache as one batch onto the shared list.
	void GiveBatch( int32_t nMax )
	{
		ChunkHeader_t *pFirst = m_pHead;
		ChunkHeader_t *pLast = pFirst;
		int32_t n = 1;
		while ( n < nMax && pLast->m_pNext )
		{
			pLast = pLast->m_pNext;
			++n;
		}
		m_pHead = pLast->m_pNext;
		pLast->m_pNext = nullptr;
		m_nCount.store( m_nCount.load( std::memory_order_relaxed ) - n, std::memory_order_relaxed );
		PushBatch( pFirst, n );
	}
	// The chunks gathered for another home, as one batch onto its list. The home's count
	// rises before this thread's falls, so that a reader of the statistics meanwhile counts
	// them twice rather than not at all; the figures are exact only while no thread is
	// moving chunks.
	void FlushForeign( uint32_t nHome )
	{
		Foreign_t &foreign = m_Foreign[nHome];
		m_nForeignHomes &= ~( uint64_t( 1 ) << nHome );
		if ( !foreign.m_pHead )
			return;
		const int32_t n = foreign.m_nCount;
		PushHomeBatch( nHome, foreign.m_pHead, n );
		foreign.m_pHead = nullptr;
		foreign.m_nCount = 0;
		m_nForeign.store( m_nForeign.load( std::memory_order_relaxed ) - n, std::memory_order_relaxed );
	}
	void FlushAllForeign()
	{
		while ( m_nForeignHomes )
			FlushForeign( uint32_t( __builtin_ctzll( m_nForeignHomes ) ) );
	}

	struct Foreign_t
	{
		ChunkHeader_t *m_pHead = nullptr;
		int32_t m_nCount = 0;
	};

	ChunkHeader_t *m_pHead = nullptr;
	std::atomic<int32_t> m_nCount{ 0 };     // written by its thread only; read by the statistics
	std::atomic<int64_t> m_nForeign{ 0 };   // likewise: the chunks gathered for other homes
	uint64_t m_nForeignHomes = 0;           // a bit per home with chunks gathered here
	uint32_t m_nHome = NO_CHUNK_HOME;       // given when the thread first takes a chunk
	bool m_bOwnsHome = false;               // false while sharing a home held by another
	bool m_bRegistered = false;
	bool m_bGone = false;                   // the destructor has run
	Foreign_t m_Foreign[CHUNK_HOMES];
};

thread_local CChunkCache t_ChunkCache;
} // namespace

CCommandStream *AllocCommandBuffer()
{
	if ( TSLNodeBase_t *p = s_FreeLists.m_Lists.Pop() )
	{
		s_FreeLists.m_nListsFree.fetch_sub( 1, std::memory_order_relaxed );
		return &reinterpret_cast<CommandStreamBlock_t *>( p )->m_List;
	}
	EarlyInit_Plin0();
	void *pMem = g_pMemAlloc->Alloc( sizeof( CommandStreamBlock_t ) );
	auto *pBlock = static_cast<CommandStreamBlock_t *>( pMem );
	pBlock->m_Link.Next = nullptr;
	new ( &pBlock->m_List ) CCommandStream();
	s_FreeLists.m_nListsAllocated.fetch_add( 1, std::memory_order_relaxed );
	return &pBlock->m_List;
}

void InitCommandBuffer( CCommandStream *pList )
{
	pList->m_pNextWaiting = nullptr;
	pList->m_pFirstChunk = nullptr;
	ResetCommandBufferArray( pList->m_Dependencies );
	ResetCommandBufferArray( pList->m_Completions );
	pList->m_pOwner = nullptr;
	pList->m_nFrameStamp = 0xFFFFFFFFu;
	pList->m_bEmpty = 1;
	pList->m_bParkedKeep = 0;
}

void ResetCommandBufferArray( CCompletionNodeArray &array )
{
	array.Reset();
}

void ReleaseCommandBufferToPool( CCommandStream *pList )
{
	ResetCommandBufferArray( pList->m_Dependencies );
	ResetCommandBufferArray( pList->m_Completions );
	s_FreeLists.m_nListsFree.fetch_add( 1, std::memory_order_relaxed );
	s_FreeLists.m_Lists.Push( &BlockOf( pList )->m_Link );
}

uint8_t *AllocCommandChunk()
{
	if ( uint8_t *pChunk = t_ChunkCache.Take() )
		return pChunk;
	EarlyInit_Plin0();
	s_FreeLists.m_nChunksAllocated.fetch_add( 1, std::memory_order_relaxed );
	auto *pBlock = static_cast<uint8_t *>( g_pMemAlloc->AllocAligned( COMMAND_CHUNK_BLOCK_SIZE, COMMAND_CHUNK_BLOCK_ALIGN ) );
	auto *pHeader = reinterpret_cast<ChunkHeader_t *>( pBlock + COMMAND_CHUNK_BLOCK_ALIGN - COMMAND_CHUNK_HEADER );
	pHeader->m_Link.Next = nullptr;
	pHeader->m_pNext = nullptr;
	t_ChunkCache.Adopt( pHeader );
	return ChunkOfHeader( pHeader );
}

void FreeCommandChunk( uint8_t *pChunk )
{
	t_ChunkCache.Give( pChunk );
}

void FreeCommandListChunks( CCommandStream *pList )
{
	for ( uint8_t *pChunk = pList->m_pFirstChunk; pChunk; )
	{
		uint8_t *pNext = HeaderOfChunk( pChunk )->m_pNext ? ChunkOfHeader( HeaderOfChunk( pChunk )->m_pNext ) : nullptr;
		FreeCommandChunk( pChunk );
		pChunk = pNext;
	}
	pList->m_pFirstChunk = nullptr;
}

CommandPoolStats_t GetCommandPoolStats()
{
	int64_t nChunksFree = s_FreeLists.m_nChunksInBatches.load();
	for ( const CCommandFreeLists::Home_t &home : s_FreeLists.m_Homes )
		nChunksFree += home.m_nChunks.load();
	{
		ChunkCacheRegistry_t &registry = ChunkCacheRegistry();
		std::lock_guard<std::mutex> lock( registry.m_Mutex );
		for ( CChunkCache *pCache : registry.m_Caches )
			nChunksFree += pCache->Count();
	}
	return { s_FreeLists.m_nChunksAllocated.load(), nChunksFree, s_FreeLists.m_nListsAllocated.load(), s_FreeLists.m_nListsFree.load() };
}

CCommandStream *CCommandRecordCursor::CurrentList()
{
	if ( !m_pCurrentList )
	{
		CCommandStream *pList = AllocCommandBuffer();
		InitCommandBuffer( pList );
		m_pCurrentList = pList;
		if ( m_pStreamCallback )
			m_pStreamCallback->OnNewStream( pList );
	}
	return m_pCurrentList;
}

uint8_t *CCommandRecordCursor::NewCommandChunk( uint32_t nSize )
{
	// A record larger than a chunk less its reserve would run over the chunk's end.
	if ( nSize > MAX_RENDER_COMMAND_SIZE ) [[unlikely]]
	{
		AssertMsg( nSize <= MAX_RENDER_COMMAND_SIZE, "render command of %u bytes does not fit a command chunk\n", nSize );
		return nullptr;
	}
	uint8_t *pChunk = AllocCommandChunk();
	HeaderOfChunk( pChunk )->m_pNext = nullptr;
	CCommandStream *pList = CurrentList();
	if ( pList->m_pFirstChunk )
	{
		// The reserve at the chunk's end is always free for this record.
		RenderCmdNextChunk_t link{ RenderCommandHeader( RENDER_CMD_NEXT_CHUNK ), 0, uint64_t( uintptr_t( pChunk ) ) };
		memcpy( m_pWrite, &link, sizeof( link ) );
		HeaderOfChunk( m_pChunkEnd - COMMAND_CHUNK_SIZE )->m_pNext = HeaderOfChunk( pChunk );
	}
	else
	{
		pList->m_pFirstChunk = pChunk;
	}
	m_pWrite = pChunk;
	m_pChunkEnd = pChunk + COMMAND_CHUNK_SIZE;
	return m_pWrite;
}

CCommandStream *CCommandRecordCursor::CloseCommandList( void *pOwner, uint32_t nFrameStamp )
{
	bool bCreated = m_pCurrentList == nullptr;
	CCommandStream *pList = CurrentList();
	if ( pList->m_pFirstChunk )
	{
		RenderCmdEnd_t end{ RenderCommandHeader( RENDER_CMD_END ) };
		Write( &end, sizeof( end ) );
	}
	pList->m_pOwner = pOwner;
	pList->m_nFrameStamp = nFrameStamp;
	pList->m_bEmpty = bCreated ? 1 : 0;
	m_pCurrentList = nullptr;
	m_pWrite = nullptr;
	m_pChunkEnd = nullptr;
	return pList;
}
