// Command lists: record headers and chunk links byte for byte, the room rule at a
// chunk's end and its reserve, the refusal of an oversized record, closing and
// announcing lists, walking records, and the free lists of chunks and lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/testing/plin0_testing.h"
#include "rendercore/commandstream.h"

namespace
{
uint32_t ReadU32( const uint8_t *p )
{
	uint32_t v;
	memcpy( &v, p, 4 );
	return v;
}
uint64_t ReadU64( const uint8_t *p )
{
	uint64_t v;
	memcpy( &v, p, 8 );
	return v;
}

// A recorder with a stream callback that notes each announced list and whether it
// was still empty when announced.
struct TestRecorder : IStreamBuilderCallback<CCommandStream>
{
	TestRecorder() { m_Cursor.m_pStreamCallback = this; }
	void OnNewStream( CCommandStream *pStream ) override
	{
		m_Announced.push_back( pStream );
		m_bAnnouncedEmpty.push_back( pStream->m_pFirstChunk == nullptr );
	}
	// A record of nSize bytes: the header, then bytes counting up from nFill.
	bool Record( uint32_t nOpcode, uint32_t nSize, uint8_t nFill = 0, bool bMarker = false )
	{
		uint8_t *p = m_Cursor.Reserve( nSize );
		if ( !p )
			return false;
		uint32_t nHeader = MakeRenderCommandHeader( nOpcode, nSize, bMarker );
		memcpy( p, &nHeader, 4 );
		for ( uint32_t i = 4; i < nSize; ++i )
			p[i] = uint8_t( nFill + i );
		m_Cursor.Advance( nSize );
		return true;
	}
	void RecordDraw( uint32_t nFirst )
	{
		uint32_t rec[5] = { RenderCommandHeader( RENDER_CMD_DRAW ), 5, nFirst, 1, 1 };
		ASSERT_TRUE( m_Cursor.Write( rec, sizeof( rec ) ) );
	}
	CCommandStream *Close() { return m_Cursor.CloseCommandList( &m_Cursor, 7 ); }

	CCommandRecordCursor m_Cursor;
	std::vector<CCommandStream *> m_Announced;
	std::vector<bool> m_bAnnouncedEmpty;
};

struct Seen_t
{
	uint32_t nOpcode;
	uint32_t nOffsetInChunk;
};

// Releases a list that nothing will read again.
void Dispose( CCommandStream *pList )
{
	FreeCommandListChunks( pList );
	ReleaseCommandBufferToPool( pList );
}

// The chunks of a closed list of draw records, in order, found by their link records.
std::vector<uint8_t *> ChunksOf( const CCommandStream *pList )
{
	std::vector<uint8_t *> chunks;
	for ( uint8_t *p = pList->m_pFirstChunk; p; )
	{
		chunks.push_back( p );
		uint32_t nHeader = ReadU32( p + 480 );
		p = RenderCommandOpcodeOf( nHeader ) == RENDER_CMD_NEXT_CHUNK ? reinterpret_cast<uint8_t *>( uintptr_t( ReadU64( p + 488 ) ) ) : nullptr;
	}
	return chunks;
}

int64_t ChunksInUse( const CommandPoolStats_t &stats )
{
	return stats.m_nChunksAllocated - stats.m_nChunksFree;
}
} // namespace

// Draw records packed from the chunk's first byte: 24 of 20 bytes fit before the
// reserve, the 25th starts a new chunk behind a link record at byte 480; the end
// record closes the list in the second chunk.
TEST( CommandStream, HeadersAndChunkLinksByteExact )
{
	TestRecorder rec;
	for ( uint32_t i = 0; i < 25; ++i )
		rec.RecordDraw( i );
	CCommandStream *pList = rec.Close();
	ASSERT_NE( pList->m_pFirstChunk, nullptr );
	const uint8_t *c0 = pList->m_pFirstChunk;
	for ( uint32_t i = 0; i < 24; ++i )
	{
		EXPECT_EQ( ReadU32( c0 + 20 * i ), 0x00148010u ) << i;
		EXPECT_EQ( ReadU32( c0 + 20 * i + 8 ), i );
	}
	EXPECT_EQ( ReadU32( c0 + 480 ), 0x00100001u );
	const uint8_t *c1 = reinterpret_cast<const uint8_t *>( uintptr_t( ReadU64( c0 + 488 ) ) );
	ASSERT_NE( c1, nullptr );
	EXPECT_NE( c1, c0 );
	EXPECT_EQ( ReadU32( c1 ), 0x00148010u );
	EXPECT_EQ( ReadU32( c1 + 8 ), 24u );
	EXPECT_EQ( ReadU32( c1 + 20 ), 0x00040000u );
	EXPECT_EQ( pList->m_pOwner, &rec.m_Cursor );
	EXPECT_EQ( pList->m_nFrameStamp, 7u );
	EXPECT_EQ( pList->m_bEmpty, 0 );
	Dispose( pList );
}

// The room rule at the reserve, for a first record of 100 bytes and a second of n.
TEST( CommandStream, RecordThatFillsUpToTheReserveStaysInItsChunk )
{
	struct Case_t
	{
		uint32_t nSecond;
		bool bNewChunk;
	} cases[] = { { 396, false }, { 397, true }, { 4, false } };
	for ( const Case_t &c : cases )
	{
		TestRecorder rec;
		ASSERT_TRUE( rec.Record( RENDER_CMD_COPY_BYTES, 100 ) );
		uint8_t *pFirst = rec.m_Cursor.m_pCurrentList->m_pFirstChunk;
		ASSERT_TRUE( rec.Record( RENDER_CMD_COPY_BYTES, c.nSecond ) );
		bool bNewChunk = rec.m_Cursor.m_pWrite < pFirst || rec.m_Cursor.m_pWrite > pFirst + COMMAND_CHUNK_SIZE;
		EXPECT_EQ( bNewChunk, c.bNewChunk ) << c.nSecond;
		if ( c.bNewChunk )
		{
			EXPECT_EQ( ReadU32( pFirst + 100 ), 0x00100001u );
		}
		Dispose( rec.Close() );
	}
}

// The largest record (496 bytes) fits an empty chunk; one byte more is refused with an
// assertion and leaves the cursor as it was: no list, no chunk taken.
TEST( CommandStream, OversizedRecordIsRefused )
{
	TestRecorder rec;
	int64_t nAsserts = PlinTest_AssertCount();
	CommandPoolStats_t before = GetCommandPoolStats();
	EXPECT_FALSE( rec.Record( RENDER_CMD_COPY_BYTES, MAX_RENDER_COMMAND_SIZE + 1 ) );
	EXPECT_EQ( PlinTest_AssertCount(), nAsserts + 1 );
	EXPECT_EQ( rec.m_Cursor.m_pCurrentList, nullptr );
	EXPECT_EQ( rec.m_Cursor.m_pChunkEnd, nullptr );
	CommandPoolStats_t after = GetCommandPoolStats();
	EXPECT_EQ( after.m_nChunksAllocated - after.m_nChunksFree, before.m_nChunksAllocated - before.m_nChunksFree );

	ASSERT_TRUE( rec.Record( RENDER_CMD_COPY_BYTES, MAX_RENDER_COMMAND_SIZE ) );
	uint8_t *pFirst = rec.m_Cursor.m_pCurrentList->m_pFirstChunk;
	EXPECT_EQ( rec.m_Cursor.m_pWrite, pFirst + MAX_RENDER_COMMAND_SIZE );
	EXPECT_FALSE( rec.Record( RENDER_CMD_COPY_BYTES, 0xFFFF ) );
	EXPECT_EQ( PlinTest_AssertCount(), nAsserts + 2 );
	EXPECT_EQ( rec.m_Cursor.m_pWrite, pFirst + MAX_RENDER_COMMAND_SIZE );
	CCommandStream *pList = rec.Close();
	// The end record went to a second chunk behind the link in the reserve.
	EXPECT_EQ( ReadU32( pFirst + MAX_RENDER_COMMAND_SIZE ), 0x00100001u );
	Dispose( pList );
}

// Closing with nothing recorded creates, announces and hands out an empty list; the
// first record after a close creates the next list and announces it before writing.
TEST( CommandStream, CloseAndAnnounce )
{
	TestRecorder rec;
	CCommandStream *pEmpty = rec.Close();
	ASSERT_EQ( rec.m_Announced.size(), 1u );
	EXPECT_EQ( rec.m_Announced[0], pEmpty );
	EXPECT_EQ( pEmpty->m_pFirstChunk, nullptr );
	EXPECT_EQ( pEmpty->m_bEmpty, 1 );
	int nRecords = 0;
	WalkCommandList( pEmpty, true, [&]( const uint8_t *, uint32_t ) { ++nRecords; } );
	EXPECT_EQ( nRecords, 0 );

	rec.RecordDraw( 1 );
	ASSERT_EQ( rec.m_Announced.size(), 2u );
	EXPECT_TRUE( rec.m_bAnnouncedEmpty[1] );
	CCommandStream *pList = rec.Close();
	EXPECT_EQ( rec.m_Announced[1], pList );
	EXPECT_EQ( pList->m_bEmpty, 0 );

	// A list made current by a dependency alone has no chunk and gets no end record.
	RenderCompletionNode_t node{};
	rec.m_Cursor.CurrentList()->m_Dependencies.AddToTail( &node );
	CCommandStream *pDepOnly = rec.Close();
	EXPECT_EQ( pDepOnly->m_pFirstChunk, nullptr );
	EXPECT_EQ( pDepOnly->m_bEmpty, 0 );
	EXPECT_EQ( pDepOnly->m_Dependencies.Count(), 1 );
	EXPECT_EQ( rec.m_Announced.size(), 3u );

	ReleaseCommandBufferToPool( pEmpty );
	Dispose( pList );
	ReleaseCommandBufferToPool( pDepOnly );
}

// Readers step by the header size (a NOP is 6 bytes, so the next record sits on a
// 2-byte boundary), mask the marker bit and follow links across chunks.
TEST( CommandStream, WalkStepsByHeaderMasksMarkerAndFollowsLinks )
{
	TestRecorder rec;
	ASSERT_TRUE( rec.Record( RENDER_CMD_NOP, 6 ) );
	ASSERT_TRUE( rec.Record( RENDER_CMD_DRAW, 20, 0, true ) );
	ASSERT_TRUE( rec.Record( RENDER_CMD_DRAW, 20, 0, false ) );
	for ( int i = 0; i < 30; ++i )
		ASSERT_TRUE( rec.Record( RENDER_CMD_SET_VIEWPORT, 32, uint8_t( i ) ) );
	CCommandStream *pList = rec.Close();
	std::vector<Seen_t> seen;
	std::vector<uint8_t> firstBytes;
	WalkCommandList( pList, false, [&]( const uint8_t *p, uint32_t nOpcode ) {
		seen.push_back( { nOpcode, uint32_t( uintptr_t( p ) & 1 ) } );
		firstBytes.push_back( p[4] );
	} );
	ASSERT_EQ( seen.size(), 33u );
	EXPECT_EQ( seen[0].nOpcode, uint32_t( RENDER_CMD_NOP ) );
	EXPECT_EQ( seen[1].nOpcode, uint32_t( RENDER_CMD_DRAW ) );
	EXPECT_EQ( seen[2].nOpcode, uint32_t( RENDER_CMD_DRAW ) );
	for ( int i = 0; i < 30; ++i )
	{
		EXPECT_EQ( seen[3 + i].nOpcode, uint32_t( RENDER_CMD_SET_VIEWPORT ) );
		EXPECT_EQ( firstBytes[3 + i], uint8_t( i + 4 ) );
	}
	// Read again: nothing was returned, the same records come back.
	size_t nAgain = 0;
	WalkCommandList( pList, false, [&]( const uint8_t *, uint32_t ) { ++nAgain; } );
	EXPECT_EQ( nAgain, seen.size() );
	Dispose( pList );
}

// Reading with return puts each chunk back on the free list; every chunk and list
// taken by eight recording threads is back when they are done.
TEST( CommandStream, FreeListsSharedByThreads )
{
	CommandPoolStats_t before = GetCommandPoolStats();
	std::vector<std::thread> threads;
	for ( int t = 0; t < 8; ++t )
		threads.emplace_back( [t] {
			TestRecorder rec;
			for ( int n = 0; n < 300; ++n )
			{
				for ( int i = 0; i < 5 + ( n + t ) % 70; ++i )
					rec.RecordDraw( uint32_t( i ) );
				CCommandStream *pList = rec.Close();
				uint32_t nDraws = 0;
				WalkCommandList( pList, true, [&]( const uint8_t *p, uint32_t nOpcode ) {
					EXPECT_EQ( nOpcode, uint32_t( RENDER_CMD_DRAW ) );
					EXPECT_EQ( ReadU32( p + 8 ), nDraws );
					++nDraws;
				} );
				EXPECT_EQ( nDraws, uint32_t( 5 + ( n + t ) % 70 ) );
				ReleaseCommandBufferToPool( pList );
			}
		} );
	for ( auto &th : threads )
		th.join();
	CommandPoolStats_t after = GetCommandPoolStats();
	EXPECT_EQ( after.m_nChunksAllocated - after.m_nChunksFree, before.m_nChunksAllocated - before.m_nChunksFree );
	EXPECT_EQ( after.m_nListsAllocated - after.m_nListsFree, before.m_nListsAllocated - before.m_nListsFree );
	// Recycled, not allocated per list: at most a few chunks per thread were ever new.
	EXPECT_LE( after.m_nChunksAllocated - before.m_nChunksAllocated, 8 * 8 );
}

// A recorder whose lists are read and given back on another thread, as the render thread
// does, gets its own chunks back at once: from the third round on, most chunks it writes
// are ones it wrote in the two rounds before (not all: a batch taken back is not always
// used up). Every chunk is counted back when both threads are done.
TEST( CommandStream, ChunksGivenBackByAnotherThreadGoHome )
{
	constexpr int kRounds = 12, kDrawsPerList = 100 * 24;   // 100 chunks a list
	CommandPoolStats_t before = GetCommandPoolStats();
	std::vector<CCommandStream *> closed( kRounds, nullptr );
	std::vector<std::vector<uint8_t *>> written( kRounds );
	std::atomic<int> nClosed{ 0 }, nRead{ 0 };
	std::thread recorder( [&] {
		TestRecorder rec;
		for ( int n = 0; n < kRounds; ++n )
		{
			while ( nRead.load() < n )
				std::this_thread::yield();
			for ( int i = 0; i < kDrawsPerList; ++i )
				rec.RecordDraw( uint32_t( i ) );
			CCommandStream *pList = rec.Close();
			written[size_t( n )] = ChunksOf( pList );
			closed[size_t( n )] = pList;
			nClosed.store( n + 1 );
		}
	} );
	for ( int n = 0; n < kRounds; ++n )
	{
		while ( nClosed.load() <= n )
			std::this_thread::yield();
		uint32_t nDraws = 0;
		WalkCommandList( closed[size_t( n )], true, [&]( const uint8_t *, uint32_t ) { ++nDraws; } );
		EXPECT_EQ( nDraws, uint32_t( kDrawsPerList ) );
		ReleaseCommandBufferToPool( closed[size_t( n )] );
		nRead.store( n + 1 );
	}
	recorder.join();
	for ( int n = 2; n < kRounds; ++n )
	{
		const std::vector<uint8_t *> &last = written[size_t( n - 1 )], &earlier = written[size_t( n - 2 )];
		size_t nAgain = 0;
		for ( uint8_t *p : written[size_t( n )] )
			nAgain += std::find( last.begin(), last.end(), p ) != last.end() || std::find( earlier.begin(), earlier.end(), p ) != earlier.end();
		EXPECT_GE( nAgain * 10, written[size_t( n )].size() * 6 ) << "round " << n;
	}
	CommandPoolStats_t after = GetCommandPoolStats();
	EXPECT_EQ( after.m_nChunksAllocated - after.m_nChunksFree, before.m_nChunksAllocated - before.m_nChunksFree );
}

// A list of a few chunks given back whole on another thread, by a walk or all at once, is
// back with its writer at once, not when the reader has gathered a batch: with every
// other free chunk held, the writer's next list of the same size is written in the very
// same chunks, and none is allocated.
TEST( CommandStream, ShortListGivenBackByAnotherThreadIsReusedAtOnce )
{
	constexpr int kDraws = 3 * 24;   // three chunks
	for ( bool bWalk : { true, false } )
	{
		const CommandPoolStats_t before = GetCommandPoolStats();
		CCommandStream *pGiven = nullptr;
		std::vector<uint8_t *> first, second;
		int64_t nAllocatedForSecond = -1;
		std::atomic<int> nStep{ 0 };
		std::thread writer( [&] {
			// Every free chunk this thread can take held out of play; the last one taken
			// was allocated new.
			std::vector<uint8_t *> held;
			for ( int64_t nAllocated = GetCommandPoolStats().m_nChunksAllocated; GetCommandPoolStats().m_nChunksAllocated == nAllocated; )
				held.push_back( AllocCommandChunk() );
			TestRecorder rec;
			for ( int i = 0; i < kDraws; ++i )
				rec.RecordDraw( uint32_t( i ) );
			pGiven = rec.Close();
			first = ChunksOf( pGiven );
			nStep.store( 1 );
			while ( nStep.load() < 2 )
				std::this_thread::yield();
			const int64_t nAllocated = GetCommandPoolStats().m_nChunksAllocated;
			for ( int i = 0; i < kDraws; ++i )
				rec.RecordDraw( uint32_t( i ) );
			CCommandStream *pList = rec.Close();
			nAllocatedForSecond = GetCommandPoolStats().m_nChunksAllocated - nAllocated;
			second = ChunksOf( pList );
			Dispose( pList );
			for ( uint8_t *p : held )
				FreeCommandChunk( p );
		} );
		while ( nStep.load() < 1 )
			std::this_thread::yield();
		if ( bWalk )
			WalkCommandList( pGiven, true, []( const uint8_t *, uint32_t ) {} );
		else
			FreeCommandListChunks( pGiven );
		ReleaseCommandBufferToPool( pGiven );
		nStep.store( 2 );
		writer.join();
		EXPECT_EQ( nAllocatedForSecond, 0 ) << "walk " << bWalk;
		ASSERT_EQ( first.size(), 3u );
		std::sort( first.begin(), first.end() );
		std::sort( second.begin(), second.end() );
		EXPECT_EQ( second, first ) << "walk " << bWalk;
		EXPECT_EQ( ChunksInUse( GetCommandPoolStats() ), ChunksInUse( before ) ) << "walk " << bWalk;
	}
}

namespace
{
struct LateGiver_t
{
	uint8_t *m_pChunk = nullptr;
	~LateGiver_t()
	{
		if ( !m_pChunk )
			return;
		FreeCommandChunk( m_pChunk );
		FreeCommandChunk( AllocCommandChunk() );
	}
};
// At namespace scope, so that each thread makes its own on first use.
thread_local LateGiver_t t_Late;
} // namespace

// A thread's last destructors may give chunks back, and take them, after its chunk cache
// has been destroyed: the chunks are still counted free afterwards.
TEST( CommandStream, ChunksGivenBackAfterTheThreadsCacheHasGone )
{
	const CommandPoolStats_t before = GetCommandPoolStats();
	std::thread( [] {
		// Made before the thread's chunk cache, so destroyed after it.
		LateGiver_t &late = t_Late;
		late.m_pChunk = AllocCommandChunk();
	} ).join();
	EXPECT_EQ( ChunksInUse( GetCommandPoolStats() ), ChunksInUse( before ) );
}

// The dependency and completion arrays start over 16 inline entries, grow to the heap
// and go back to the inline storage when reset.
TEST( CommandStream, NodeArraysGrowAndResetToInlineStorage )
{
	CCommandStream *pList = AllocCommandBuffer();
	InitCommandBuffer( pList );
	EXPECT_TRUE( pList->m_Dependencies.IsInline() );
	EXPECT_EQ( pList->m_Dependencies.NumAllocated(), 16 );
	std::vector<RenderCompletionNode_t> nodes( 40 );
	for ( auto &n : nodes )
		pList->m_Completions.AddToTail( &n );
	EXPECT_FALSE( pList->m_Completions.IsInline() );
	EXPECT_EQ( pList->m_Completions.Count(), 40 );
	EXPECT_EQ( pList->m_Completions[39], &nodes[39] );
	ResetCommandBufferArray( pList->m_Completions );
	EXPECT_TRUE( pList->m_Completions.IsInline() );
	EXPECT_EQ( pList->m_Completions.Count(), 0 );
	EXPECT_EQ( pList->m_Completions.NumAllocated(), 16 );
	EXPECT_EQ( pList->m_nFrameStamp, 0xFFFFFFFFu );
	EXPECT_EQ( pList->m_bEmpty, 1 );
	ReleaseCommandBufferToPool( pList );
}

// More free lists than the free list's own 16-bit depth can count are still all counted.
TEST( CommandStream, FreeListCountGoesPastSixteenBits )
{
	constexpr int kLists = 70000;
	std::vector<CCommandStream *> lists;
	lists.reserve( kLists );
	for ( int i = 0; i < kLists; ++i )
	{
		CCommandStream *pList = AllocCommandBuffer();
		InitCommandBuffer( pList );
		lists.push_back( pList );
	}
	const CommandPoolStats_t held = GetCommandPoolStats();
	for ( CCommandStream *pList : lists )
		ReleaseCommandBufferToPool( pList );
	const CommandPoolStats_t after = GetCommandPoolStats();
	EXPECT_EQ( after.m_nListsFree - held.m_nListsFree, kLists );
	EXPECT_EQ( after.m_nListsAllocated - after.m_nListsFree, held.m_nListsAllocated - held.m_nListsFree - kLists );
}
