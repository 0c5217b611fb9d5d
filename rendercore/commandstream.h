// Command lists: a CCommandStream owns a chain of 512-byte chunks filled with records
// (rendercore/rendercommands.h). Recorders write through a record cursor; the render
// thread reads the records in order. Chunks and lists come from, and go back to, two
// process-wide lock-free free lists, so recording allocates nothing once they are warm.
//
// Ownership: a list belongs to its recorder until closed, then to whoever closed it,
// then to the render thread from submission until it has run; chunks follow their list.
#pragma once

#include <cstdint>
#include "plin1/tslist.h"
#include "plin1/utlvector.h"
#include "rendercore/rendercommands.h"

class CCommandStream;

// A growable vector whose first N elements live inside its owner; Reset goes back to
// them and frees any heap storage.
template <class T, int N>
class CInlineResetVector : public CUtlVector<T>
{
public:
	CInlineResetVector() { this->m_Memory.SetExternalGrowable( reinterpret_cast<T *>( m_Inline ), N ); }
	CInlineResetVector( const CInlineResetVector & ) = delete;
	CInlineResetVector &operator=( const CInlineResetVector & ) = delete;

	void Reset()
	{
		this->Purge();
		this->m_Memory.SetExternalGrowable( reinterpret_cast<T *>( m_Inline ), N );
	}
	bool IsInline() const { return this->m_Memory.Base() == reinterpret_cast<const T *>( m_Inline ); }

private:
	alignas( T ) unsigned char m_Inline[N * sizeof( T )];
};

// The completion node that the device's AllocateListNode hands out: a 48-byte block
// whose first 16 bytes are the pool's link; callers hold the address behind it.
struct RenderCompletionNode_t
{
	uint32_t m_nCount;                 // lists still to complete it
	int32_t m_nTouchedIndex;           // place on the render thread's touched list, -1 when not on it
	uint64_t m_nReserved[2];
	// Lists parked on this node, the last parked first. The block's last word, which a
	// freshly allocated node has zeroed.
	CCommandStream *m_pWaitingHead;
};
static_assert( sizeof( RenderCompletionNode_t ) == 32 );

typedef CInlineResetVector<RenderCompletionNode_t *, 16> CCompletionNodeArray;

// Every list a recorder creates is announced before its first record is written.
template <class STREAM>
class IStreamBuilderCallback
{
public:
	virtual void OnNewStream( STREAM *pStream ) = 0;

protected:
	~IStreamBuilderCallback() = default;
};

class CCommandStream
{
public:
	CCommandStream *m_pNextWaiting;    // chain of lists parked on one completion node
	uint8_t *m_pFirstChunk;            // null while nothing is recorded
	CCompletionNodeArray m_Dependencies;   // nodes whose count must be 0 before the list runs
	CCompletionNodeArray m_Completions;    // nodes counted down by one after it has run
	void *m_pOwner;                    // the recording context's owner, copied at close
	uint32_t m_nFrameStamp;            // -1 until close
	uint8_t m_bEmpty;                  // 1 when the close itself had to create the list
	// The keep flag a list was submitted with while it is parked: a kept list stays its
	// holder's even when it has to wait.
	uint8_t m_bParkedKeep;
};

// A list record lives 16 bytes into its block; the block's first word is the free-list link.
constexpr size_t COMMAND_STREAM_BLOCK_HEADER = 16;

CCommandStream *AllocCommandBuffer();
void InitCommandBuffer( CCommandStream *pList );
void ResetCommandBufferArray( CCompletionNodeArray &array );
// Both arrays back to their inline storage, then the list onto the free list. The
// chunks are not touched: whoever releases a list has returned them already.
void ReleaseCommandBufferToPool( CCommandStream *pList );

// Chunks: popped from the free list or allocated; pushed back as readers leave them.
// Giving back the last chunk of a list also sends on the chunks this thread has
// gathered for other threads, so a list's chunks are back with their writer as soon as
// the list has been given back whole. Safe in a thread's last destructors too.
uint8_t *AllocCommandChunk();
void FreeCommandChunk( uint8_t *pChunk );
// Gives back every chunk of a list that will not be read (again), and forgets them.
void FreeCommandListChunks( CCommandStream *pList );

// Counters of the two free lists, for tests and statistics.
struct CommandPoolStats_t
{
	int64_t m_nChunksAllocated;   // chunks ever allocated
	int64_t m_nChunksFree;        // chunks free now: on the shared list and in the threads' caches
	int64_t m_nListsAllocated;
	int64_t m_nListsFree;
};
CommandPoolStats_t GetCommandPoolStats();

// The write state of one recorder.
struct CCommandRecordCursor
{
	IStreamBuilderCallback<CCommandStream> *m_pStreamCallback = nullptr;
	CCommandStream *m_pCurrentList = nullptr;
	uint8_t *m_pWrite = nullptr;
	uint8_t *m_pChunkEnd = nullptr;   // null when there is no current chunk

	// Room for one record of nSize bytes at the write position (the writer fills it and
	// calls Advance). Null, with an assertion, for a record larger than a chunk can hold.
	uint8_t *Reserve( uint32_t nSize )
	{
		// With no chunk the difference is -16, so the first record takes the slow path.
		int32_t nRoom = int32_t( uintptr_t( m_pChunkEnd ) - uintptr_t( m_pWrite ) - COMMAND_CHUNK_RESERVE );
		if ( nRoom >= int32_t( nSize ) ) [[likely]]
			return m_pWrite;
		return NewCommandChunk( nSize );
	}
	void Advance( uint32_t nSize ) { m_pWrite += nSize; }

	// Reserves, copies a whole record and advances; false when the record was refused.
	// Inline, so that a record of a known size is copied by a few moves, not a call.
	bool Write( const void *pRecord, uint32_t nSize )
	{
		uint8_t *p = Reserve( nSize );
		if ( !p ) [[unlikely]]
			return false;
		__builtin_memcpy( p, pRecord, nSize );
		m_pWrite = p + nSize;
		return true;
	}

	// Starts a new chunk (and a new list when there is none) with room for nSize bytes.
	uint8_t *NewCommandChunk( uint32_t nSize );
	// The current list, created and announced when there is none.
	CCommandStream *CurrentList();
	// Ends the current list (created empty when there is none) and hands it out.
	CCommandStream *CloseCommandList( void *pOwner, uint32_t nFrameStamp );
};

// Walks the records of a list by their header sizes up to RENDER_CMD_END, calling
// fn( const uint8_t *pRecord, uint32_t nOpcode ) for every record but the link and end
// records. With bReturnChunks each chunk goes back to the free list once left.
template <class FN>
void WalkCommandList( CCommandStream *pList, bool bReturnChunks, FN &&fn )
{
	uint8_t *pChunk = pList->m_pFirstChunk;
	if ( !pChunk )
		return;
	const uint8_t *p = pChunk;
	for ( ;; )
	{
		uint32_t nHeader;
		__builtin_memcpy( &nHeader, p, 4 );
		uint32_t nOpcode = RenderCommandOpcodeOf( nHeader );
		if ( nOpcode == RENDER_CMD_END )
		{
			if ( bReturnChunks )
				FreeCommandChunk( pChunk );
			return;
		}
		if ( nOpcode == RENDER_CMD_NEXT_CHUNK )
		{
			uint64_t nNext;
			__builtin_memcpy( &nNext, p + 8, 8 );
			if ( bReturnChunks )
				FreeCommandChunk( pChunk );
			pChunk = reinterpret_cast<uint8_t *>( uintptr_t( nNext ) );
			p = pChunk;
			continue;
		}
		fn( p, nOpcode );
		uint32_t nSize = RenderCommandSizeOf( nHeader );
		p += nSize ? nSize : 4;
	}
}
