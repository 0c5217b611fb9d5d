// The render command dispatcher: the advance of every opcode (table sizes, variable
// lengths, 4 bytes for unassigned ones, the header's size half not used), the marker
// bit, chunk return with and without keep, presents and the completed-frame count,
// the draw count and its log line, and the diagnosis variables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gl/rendercommandsgl.h"
#include "gl/renderthreadgl.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/convar.h"
#include "tests/common/nullrenderdevice.h"

using namespace rctest;

extern ConVar gl_filter;

namespace
{
struct Call_t
{
	uint32_t nOpcode;
	const uint8_t *pRecord;
	uint8_t bKeep;
};
std::vector<Call_t> g_Calls;

void Recorder( CRenderThreadGL *, const uint8_t *pRecord, uint8_t bKeep )
{
	uint32_t nHeader;
	memcpy( &nHeader, pRecord, 4 );
	g_Calls.push_back( { nHeader & 0x7FFF, pRecord, bKeep } );
}

// A device whose render thread is the backend's, with recording handlers for every opcode.
struct DispatchFixture : ::testing::Test
{
	void SetUp() override
	{
		g_Calls.clear();
		for ( uint32_t op = 0; op < RENDER_CMD_COUNT; ++op )
			device.Thread()->SetHandler( op, &Recorder );
	}
	CRenderThreadGL *Thread() { return device.Thread(); }

	// nDraws draw records, then a present record (all zero but for their headers).
	static void PutDrawsAndPresent( CCommandRecordCursor &cursor, int nDraws, bool bPresent = true )
	{
		for ( int i = 0; i < nDraws; ++i )
		{
			uint32_t draw[5] = { RenderCommandHeader( RENDER_CMD_DRAW ) };
			cursor.Write( draw, sizeof( draw ) );
		}
		if ( !bPresent )
			return;
		uint8_t present[72] = {};
		uint32_t nHeader = RenderCommandHeader( RENDER_CMD_PRESENT );
		memcpy( present, &nHeader, 4 );
		cursor.Write( present, sizeof( present ) );
	}

	// Writes a record of nSize bytes with the given header; the payload is zero.
	static void Put( CCommandRecordCursor &cursor, uint32_t nHeader, uint32_t nSize, const void *pPayload = nullptr,
		uint32_t nPayload = 0 )
	{
		uint8_t *p = cursor.Reserve( nSize );
		ASSERT_NE( p, nullptr );
		memset( p, 0, nSize );
		memcpy( p, &nHeader, 4 );
		if ( pPayload )
			memcpy( p + 4, pPayload, nPayload );
		cursor.Advance( nSize );
	}

	CNullRenderDeviceT<CRenderThreadGL> device;
};
} // namespace

// Every opcode followed by a hook record: the hook is found exactly where the table
// says the record ends, whatever the header's size half holds; unassigned opcodes and
// those above 84 consume 4 bytes and reach no handler.
TEST_F( DispatchFixture, EveryOpcodeAdvancesByTheTable )
{
	for ( uint32_t op = 2; op < 90; ++op )
	{
		SCOPED_TRACE( op );
		if ( op == RENDER_CMD_COPY_BYTES || op == RENDER_CMD_SET_CONSTANT_BUFFER_DATA || ( op >= RENDER_CMD_SET_SAMPLERS_PS && op <= RENDER_CMD_SET_SAMPLERS_DS ) )
			continue;   // variable length: below
		if ( op == RENDER_CMD_SIGNAL_EVENT || op == RENDER_CMD_UPLOAD_CONSTANT_BUFFER )
			continue;   // their payload must point at real objects: below
		g_Calls.clear();
		bool bAssigned = op < RENDER_CMD_COUNT && g_RenderCommandSizes[op] != 0;
		uint32_t nSize = op == RENDER_CMD_NOP ? 6 : bAssigned ? g_RenderCommandSizes[op] : 4;
		CCommandRecordCursor cursor;
		// A size half that disagrees with the table: the dispatcher must not use it.
		Put( cursor, op | 0x00200000u, nSize );
		Put( cursor, RenderCommandHeader( RENDER_CMD_INPUT_LAYOUT_HOOK ), 4 );
		CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
		const uint8_t *pFirst = pList->m_pFirstChunk;
		Thread()->DispatchCommands( pList, false );
		ReleaseCommandBufferToPool( pList );
		bool bHandled = bAssigned && op != RENDER_CMD_NOP;
		ASSERT_EQ( g_Calls.size(), bHandled ? 2u : 1u );
		if ( bHandled )
		{
			EXPECT_EQ( g_Calls[0].nOpcode, op );
			EXPECT_EQ( g_Calls[0].pRecord, pFirst );
		}
		EXPECT_EQ( g_Calls.back().nOpcode, uint32_t( RENDER_CMD_INPUT_LAYOUT_HOOK ) );
		EXPECT_EQ( g_Calls.back().pRecord, pFirst + nSize );
	}
}

// The variable-length records: byte copies (done by the dispatcher), the sampler
// records and constant-buffer data, each followed by the hook.
TEST_F( DispatchFixture, VariableLengthRecords )
{
	uint8_t dest[16] = {};
	struct Case_t
	{
		uint32_t nOpcode;
		int32_t nCount;
		uint32_t nSize;
		bool bHandled;
	} cases[] = {
		{ RENDER_CMD_COPY_BYTES, 10, 26, false },
		{ RENDER_CMD_COPY_BYTES, 0, 16, false },
		{ RENDER_CMD_SET_SAMPLERS_PS, 3, 56, true },
		{ RENDER_CMD_SET_SAMPLERS_DS, 0, 8, true },
		{ RENDER_CMD_SET_CONSTANT_BUFFER_DATA, 20, 44, true },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.nOpcode );
		g_Calls.clear();
		memset( dest, 0, sizeof( dest ) );
		CCommandRecordCursor cursor;
		uint8_t *p = cursor.Reserve( c.nSize );
		memset( p, 0, c.nSize );
		uint32_t nHeader = MakeRenderCommandHeader( c.nOpcode, c.nSize );
		memcpy( p, &nHeader, 4 );
		memcpy( p + 4, &c.nCount, 4 );
		if ( c.nOpcode == RENDER_CMD_COPY_BYTES )
		{
			uint64_t pDest = uint64_t( uintptr_t( dest ) );
			memcpy( p + 8, &pDest, 8 );
			for ( int i = 0; i < c.nCount; ++i )
				p[16 + i] = uint8_t( 0xA0 + i );
		}
		cursor.Advance( c.nSize );
		Put( cursor, RenderCommandHeader( RENDER_CMD_INPUT_LAYOUT_HOOK ), 4 );
		CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
		const uint8_t *pFirst = pList->m_pFirstChunk;
		Thread()->DispatchCommands( pList, false );
		ReleaseCommandBufferToPool( pList );
		ASSERT_EQ( g_Calls.size(), c.bHandled ? 2u : 1u );
		EXPECT_EQ( g_Calls.back().pRecord, pFirst + c.nSize );
		if ( c.nOpcode == RENDER_CMD_COPY_BYTES )
		{
			for ( int i = 0; i < 16; ++i )
				EXPECT_EQ( dest[i], i < c.nCount ? uint8_t( 0xA0 + i ) : 0 ) << i;
		}
	}
}

// A marker bit changes nothing; the diagnosis variables hold the last record run.
TEST_F( DispatchFixture, MarkerBitIsMaskedAndDiagnosisNotesTheLastRecord )
{
	CCommandRecordCursor cursor;
	uint32_t draw[5] = { RenderCommandHeader( RENDER_CMD_DRAW ), 5, 0, 1, 1 };
	cursor.Write( draw, sizeof( draw ) );
	draw[0] &= ~RENDER_CMD_MARKER;
	cursor.Write( draw, sizeof( draw ) );
	uint32_t scissor[5] = { RenderCommandHeader( RENDER_CMD_SET_SCISSOR_RECT ) };
	cursor.Write( scissor, sizeof( scissor ) );
	CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
	const uint8_t *pFirst = pList->m_pFirstChunk;
	Thread()->DispatchCommands( pList, false );
	ReleaseCommandBufferToPool( pList );
	ASSERT_EQ( g_Calls.size(), 3u );
	EXPECT_EQ( g_Calls[0].nOpcode, uint32_t( RENDER_CMD_DRAW ) );
	EXPECT_EQ( g_Calls[1].nOpcode, uint32_t( RENDER_CMD_DRAW ) );
	EXPECT_EQ( Thread()->GetDrawCount(), 2u );
	EXPECT_EQ( g_pLastRenderCommand, pFirst + 40 );
	EXPECT_EQ( g_nLastRenderCommandOpcode, uint32_t( RENDER_CMD_SET_SCISSOR_RECT ) );
}

// A list of only the end record runs nothing; its chunk goes back with keep clear and
// stays with keep set, where the list runs again with the same effects.
TEST_F( DispatchFixture, ChunksReturnedUnlessKept )
{
	PoolBalance_t before = PoolBalance();
	{
		CCommandRecordCursor cursor;
		uint32_t end = RenderCommandHeader( RENDER_CMD_END );
		cursor.Write( &end, 4 );   // an end record as the first record...
		CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );   // ...and the close's own
		PoolBalance_t held = PoolBalance();
		Thread()->DispatchCommands( pList, true );
		EXPECT_EQ( PoolBalance(), held );
		Thread()->DispatchCommands( pList, false );
		EXPECT_TRUE( g_Calls.empty() );
		EXPECT_EQ( PoolBalance().nChunks, before.nChunks );
		ReleaseCommandBufferToPool( pList );
	}
	{
		CCommandRecordCursor cursor;
		for ( uint32_t i = 0; i < 100; ++i )
		{
			uint32_t draw[5] = { RenderCommandHeader( RENDER_CMD_DRAW ), 5, i, 1, 1 };
			cursor.Write( draw, sizeof( draw ) );
		}
		CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
		PoolBalance_t held = PoolBalance();
		EXPECT_EQ( held.nChunks - before.nChunks, 5 );
		Thread()->DispatchCommands( pList, true );
		std::vector<Call_t> first = g_Calls;
		g_Calls.clear();
		EXPECT_EQ( PoolBalance(), held );
		Thread()->DispatchCommands( pList, true );
		ASSERT_EQ( g_Calls.size(), 100u );
		for ( size_t i = 0; i < 100; ++i )
		{
			EXPECT_EQ( g_Calls[i].pRecord, first[i].pRecord );
			EXPECT_EQ( g_Calls[i].bKeep, 1 );
		}
		g_Calls.clear();
		Thread()->DispatchCommands( pList, false );
		EXPECT_EQ( g_Calls.size(), 100u );
		EXPECT_EQ( g_Calls[0].bKeep, 0 );
		ReleaseCommandBufferToPool( pList );
	}
	EXPECT_EQ( PoolBalance(), before );
	// A list without a first chunk is empty and runs nothing.
	g_Calls.clear();
	CCommandRecordCursor cursor;
	CCommandStream *pEmpty = cursor.CloseCommandList( nullptr, 0 );
	Thread()->DispatchCommands( pEmpty, false );
	EXPECT_TRUE( g_Calls.empty() );
	ReleaseCommandBufferToPool( pEmpty );
}

// A list with presents adds one completed frame at its end, whatever the number of
// presents; each present restarts the draw count and, with gl_filter at 0 or more,
// logs the draws since the previous one. The count runs on across lists: every case
// ends with one draw after its last present, which the next case's first present counts.
TEST_F( DispatchFixture, PresentsCountFramesAndDraws )
{
	struct Case_t
	{
		int nFilter;
		std::vector<int> drawsBeforePresent;   // one entry per present
		uint32_t nFrames;
		std::string log;
	} cases[] = {
		{ -1, { 3 }, 1, "" },
		{ -1, { 2, 5 }, 1, "" },
		{ 0, { 2, 5 }, 1, "Execute: 3 total draws\nExecute: 5 total draws\n" },
		{ 0, {}, 0, "" },
	};
	for ( const Case_t &c : cases )
	{
		gl_filter.SetValue( c.nFilter );
		uint32_t nFramesBefore = Thread()->GetCompletedFrameCount();
		CCommandRecordCursor cursor;
		for ( int nDraws : c.drawsBeforePresent )
			PutDrawsAndPresent( cursor, nDraws );
		PutDrawsAndPresent( cursor, 1, false );
		CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
		PlinTest_CaptureLog( true );
		Thread()->DispatchCommands( pList, false );
		std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		ReleaseCommandBufferToPool( pList );
		EXPECT_EQ( Thread()->GetCompletedFrameCount() - nFramesBefore, c.nFrames );
		EXPECT_EQ( log, c.log );
		EXPECT_EQ( Thread()->GetDrawCount(), c.drawsBeforePresent.empty() ? 2u : 1u );
	}
	gl_filter.SetValue( -1 );
}

// Through the real render thread: submitted lists reach the backend's dispatcher.
TEST_F( DispatchFixture, RenderThreadRunsTheDispatcher )
{
	PoolBalance_t before = PoolBalance();
	for ( int n = 0; n < 50; ++n )
	{
		CCommandRecordCursor cursor;
		PutDrawsAndPresent( cursor, 40 );
		device.Submit( cursor.CloseCommandList( nullptr, 0 ), false, n % 5 != 4 );
	}
	for ( int i = 0; i < 5000 && Thread()->GetCompletedFrameCount() < 50; ++i )
		ThreadSleep( 1 );
	EXPECT_EQ( Thread()->GetCompletedFrameCount(), 50u );
	device.StopRenderThread();
	EXPECT_EQ( g_Calls.size(), 50u * 41 );
	EXPECT_EQ( PoolBalance(), before );
}

// A signal record sets its event and drops the reference it carried; the records after
// it follow 16 bytes on.
TEST_F( DispatchFixture, SignalEventSetsAndReleasesTheEvent )
{
	CDeviceEvent *pEvent = CDeviceEvent::Create();
	pEvent->AddRef();
	CCommandRecordCursor cursor;
	RenderCmdSignalEvent_t rec{ RenderCommandHeader( RENDER_CMD_SIGNAL_EVENT ), 0, pEvent };
	cursor.Write( &rec, sizeof( rec ) );
	Put( cursor, RenderCommandHeader( RENDER_CMD_INPUT_LAYOUT_HOOK ), 4 );
	CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
	const uint8_t *pFirst = pList->m_pFirstChunk;
	Thread()->DispatchCommands( pList, false );
	ReleaseCommandBufferToPool( pList );
	EXPECT_TRUE( pEvent->Wait( 0 ) );
	EXPECT_EQ( pEvent->GetRefCount(), 1u );
	ASSERT_EQ( g_Calls.size(), 1u );
	EXPECT_EQ( g_Calls[0].pRecord, pFirst + 16 );
	pEvent->Release();
}

// An upload record reaches its handler; with the keep flag clear its block then goes to
// the device's released blocks, to come back to its pool after its frame.
TEST_F( DispatchFixture, UploadedTransientBlockIsReleasedAfterItsFrame )
{
	const uint16_t kTransient = CONSTANT_BUFFER_TRANSIENT | CONSTANT_BUFFER_CALLER_FLAG | CONSTANT_BUFFER_POOLED;
	ConstantBufferHandle_t hBlock = device.AllocatePooledConstantBuffer( 1, 16, 16, 0, kTransient );
	for ( uint8_t bKeep : { 1, 0 } )
	{
		g_Calls.clear();
		CCommandRecordCursor cursor;
		RenderCmdUploadConstantBuffer_t rec{ RenderCommandHeader( RENDER_CMD_UPLOAD_CONSTANT_BUFFER ), 0, hBlock };
		cursor.Write( &rec, sizeof( rec ) );
		CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
		Thread()->DispatchCommands( pList, bKeep );
		if ( bKeep )
			FreeCommandListChunks( pList );
		ReleaseCommandBufferToPool( pList );
		ASSERT_EQ( g_Calls.size(), 1u );
		EXPECT_EQ( g_Calls[0].nOpcode, uint32_t( RENDER_CMD_UPLOAD_CONSTANT_BUFFER ) );
	}
	// Released once (the kept run held on to it): bound to the frame's event at the next
	// rotation, then reclaimed once that event is set and the frame has completed.
	CDeviceEvent *pFrame = device.SetRenderContextSubmitFrame();
	pFrame->Signal();
	device.EndPresent( nullptr, 0, nullptr );
	pFrame->Release();
	ConstantBufferHandle_t hOther = device.AllocatePooledConstantBuffer( 1, 16, 16, 0, kTransient );
	EXPECT_NE( hOther, hBlock );
	Thread()->IncrementCompletedFrameCount();
	EXPECT_EQ( device.AllocatePooledConstantBuffer( 1, 16, 16, 0, kTransient ), hBlock );
	device.ReturnBlockToPool( hOther );
	device.ReturnBlockToPool( hBlock );
	device.FlushDeferredReleases();
}
