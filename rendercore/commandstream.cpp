// The two process-wide free lists of command chunks and command lists, and the
// recording rule of the record cursor.
#include "rendercore/commandstream.h"

#include <atomic>
#include <cstring>
#include <new>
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

// A chunk's free-list link sits in the 16 bytes in front of it, not in its first
// bytes: a popper that lost a race may still read the link of a chunk that its new
// owner is already filling with records.
constexpr size_t COMMAND_CHUNK_HEADER = 16;
TSLNodeBase_t *ChunkLink( uint8_t *pChunk ) { return reinterpret_cast<TSLNodeBase_t *>( pChunk - COMMAND_CHUNK_HEADER ); }
uint8_t *ChunkOfLink( TSLNodeBase_t *pLink ) { return reinterpret_cast<uint8_t *>( pLink ) + COMMAND_CHUNK_HEADER; }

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
		for ( TSLNodeBase_t *p = m_Chunks.DetachAll(); p; )
		{
			TSLNodeBase_t *pNext = p->Next;
			g_pMemAlloc->Free( p );
			p = pNext;
		}
		for ( TSLNodeBase_t *p = m_Lists.DetachAll(); p; )
		{
			TSLNodeBase_t *pNext = p->Next;
			auto *pBlock = reinterpret_cast<CommandStreamBlock_t *>( p );
			pBlock->m_List.~CCommandStream();
			g_pMemAlloc->Free( pBlock );
			p = pNext;
		}
	}

	CTSListBase m_Chunks;
	CTSListBase m_Lists;
	std::atomic<int64_t> m_nChunksAllocated{ 0 };
	std::atomic<int64_t> m_nChunksFree{ 0 };
	std::atomic<int64_t> m_nListsAllocated{ 0 };
	std::atomic<int64_t> m_nListsFree{ 0 };
};

CCommandFreeLists s_FreeLists;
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
	if ( TSLNodeBase_t *p = s_FreeLists.m_Chunks.Pop() )
	{
		s_FreeLists.m_nChunksFree.fetch_sub( 1, std::memory_order_relaxed );
		return ChunkOfLink( p );
	}
	EarlyInit_Plin0();
	s_FreeLists.m_nChunksAllocated.fetch_add( 1, std::memory_order_relaxed );
	auto *pLink = static_cast<TSLNodeBase_t *>( g_pMemAlloc->Alloc( COMMAND_CHUNK_HEADER + COMMAND_CHUNK_SIZE ) );
	pLink->Next = nullptr;
	return ChunkOfLink( pLink );
}

void FreeCommandChunk( uint8_t *pChunk )
{
	s_FreeLists.m_nChunksFree.fetch_add( 1, std::memory_order_relaxed );
	s_FreeLists.m_Chunks.Push( ChunkLink( pChunk ) );
}

void FreeCommandListChunks( CCommandStream *pList )
{
	WalkCommandList( pList, true, []( const uint8_t *, uint32_t ) {} );
	pList->m_pFirstChunk = nullptr;
}

CommandPoolStats_t GetCommandPoolStats()
{
	return { s_FreeLists.m_nChunksAllocated.load(), s_FreeLists.m_nChunksFree.load(), s_FreeLists.m_nListsAllocated.load(),
		s_FreeLists.m_nListsFree.load() };
}

bool CCommandRecordCursor::Write( const void *pRecord, uint32_t nSize )
{
	uint8_t *p = Reserve( nSize );
	if ( !p )
		return false;
	memcpy( p, pRecord, nSize );
	Advance( nSize );
	return true;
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
	CCommandStream *pList = CurrentList();
	if ( pList->m_pFirstChunk )
	{
		// The reserve at the chunk's end is always free for this record.
		RenderCmdNextChunk_t link{ RenderCommandHeader( RENDER_CMD_NEXT_CHUNK ), 0, uint64_t( uintptr_t( pChunk ) ) };
		memcpy( m_pWrite, &link, sizeof( link ) );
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
