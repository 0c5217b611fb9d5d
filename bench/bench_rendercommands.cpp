// Recording and dispatching render commands, against named references in the same run:
//   record_draw     a typical draw (seven state records and an indexed draw, 168 bytes)
//                   recorded into a command list  vs  memcpy of the same bytes
//   record_threads  the same recording on 1, 2, 4 and 8 threads at once (shared free lists):
//                   throughput of 8 threads over 1, beside the same figure for memcpy
//   dispatch        the dispatcher's walk with counting handlers  vs  direct calls of the
//                   same handlers over a prepared array of the same records
// After the runs: "ratio <topic> ours/<reference> = x.xx" (time of ours over the reference's)
// and the time per draw or record.
#include <atomic>
#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderthreadgl.h"
#include "rendercore/commandstream.h"
#include "rendercore/renderdevicebase.h"

namespace
{
constexpr int kDrawsPerList = 1000;

// The records a context writes for a draw whose state all changed.
struct TypicalDraw_t
{
	RenderCmdSetRasterizerState_t m_Rasterizer;
	RenderCmdSetBlendState_t m_Blend;
	RenderCmdSetDepthStencilState_t m_DepthStencil;
	RenderCmdSetVertexBuffers_t m_VertexBuffer;
	RenderCmdSetIndexBuffer_t m_IndexBuffer;
	RenderCmdSetConstantBuffer_t m_ConstantBuffer;
	RenderCmdSetTextures_t m_Texture;
	RenderCmdDrawIndexed_t m_Draw;
};
static_assert( sizeof( TypicalDraw_t ) == 168 );

TypicalDraw_t MakeTypicalDraw( uint32_t n )
{
	TypicalDraw_t d{};
	d.m_Rasterizer = { RenderCommandHeader( RENDER_CMD_SET_RASTERIZER_STATE ), 0, {}, reinterpret_cast<void *>( 0x1000 ) };
	d.m_Blend = { RenderCommandHeader( RENDER_CMD_SET_BLEND_STATE ), 0, reinterpret_cast<void *>( 0x2000 ), 0xFFFFFFFF, 0xFFFFFFFF };
	d.m_DepthStencil = { RenderCommandHeader( RENDER_CMD_SET_DEPTH_STENCIL_STATE ), 0, reinterpret_cast<void *>( 0x3000 ) };
	d.m_VertexBuffer = { RenderCommandHeader( RENDER_CMD_SET_VERTEX_BUFFERS ), 0, nullptr, n * 32, 0, 32, 0 };
	d.m_IndexBuffer = { RenderCommandHeader( RENDER_CMD_SET_INDEX_BUFFER ), 0, nullptr };
	d.m_ConstantBuffer = { RenderCommandHeader( RENDER_CMD_SET_CONSTANT_BUFFER_VS ), 0, 0, nullptr };
	d.m_Texture = { RenderCommandHeader( RENDER_CMD_SET_TEXTURES_PS ), 0, 0, -1, 0, nullptr };
	d.m_Draw = { RenderCommandHeader( RENDER_CMD_DRAW_INDEXED ), 5, n, 3, 1, 1 };
	return d;
}

template <class T>
inline void Put( CCommandRecordCursor &cursor, const T &record )
{
	uint8_t *p = cursor.Reserve( sizeof( T ) );
	memcpy( p, &record, sizeof( T ) );
	cursor.Advance( sizeof( T ) );
}

// One draw as a context records it: each record by the reservation rule.
inline void RecordDraw( CCommandRecordCursor &cursor, const TypicalDraw_t &d )
{
	Put( cursor, d.m_Rasterizer );
	Put( cursor, d.m_Blend );
	Put( cursor, d.m_DepthStencil );
	Put( cursor, d.m_VertexBuffer );
	Put( cursor, d.m_IndexBuffer );
	Put( cursor, d.m_ConstantBuffer );
	Put( cursor, d.m_Texture );
	Put( cursor, d.m_Draw );
}

void DisposeList( CCommandStream *pList )
{
	FreeCommandListChunks( pList );
	ReleaseCommandBufferToPool( pList );
}

// Records typical draws, closing and giving back a list every kDrawsPerList of them.
void RecordDraws( benchmark::State &state, uint32_t nSeed )
{
	TypicalDraw_t d = MakeTypicalDraw( nSeed );
	CCommandRecordCursor cursor;
	int n = 0;
	for ( auto _ : state )
	{
		RecordDraw( cursor, d );
		if ( ++n == kDrawsPerList )
		{
			DisposeList( cursor.CloseCommandList( nullptr, 0 ) );
			n = 0;
		}
		benchmark::ClobberMemory();
	}
	DisposeList( cursor.CloseCommandList( nullptr, 0 ) );
	state.SetItemsProcessed( int64_t( state.iterations() ) );
}

void RecordDrawOurs( benchmark::State &state )
{
	RecordDraws( state, 7 );
}

// The same bytes copied into a buffer as large as one list of draws.
void RecordDrawMemcpy( benchmark::State &state )
{
	TypicalDraw_t d = MakeTypicalDraw( 7 );
	std::vector<uint8_t> buffer( sizeof( TypicalDraw_t ) * kDrawsPerList );
	size_t nOffset = 0;
	for ( auto _ : state )
	{
		memcpy( buffer.data() + nOffset, &d, sizeof( d ) );
		nOffset += sizeof( d );
		if ( nOffset == buffer.size() )
			nOffset = 0;
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( int64_t( state.iterations() ) );
}

void RecordThreads( benchmark::State &state )
{
	RecordDraws( state, uint32_t( state.thread_index() ) );
}

// The reference of the scaling: each thread copying the same bytes into a buffer of its own.
void RecordThreadsMemcpy( benchmark::State &state )
{
	RecordDrawMemcpy( state );
}

// ---- Dispatch ----

class CBenchDevice final : public CRenderDeviceBase
{
public:
	int GetRenderDeviceAPI() override { return 0; }
	IRenderContext *CreateRenderContext( uint32_t, uint32_t, uint32_t, uint32_t ) override { return nullptr; }
	void SubmitCommandLists( const RenderCommandListSubmit_t *, int ) override {}
	void *CreateRasterizerStateObject( const RenderRasterizerStateDesc_t * ) override { return nullptr; }
	void *CreateDepthStencilStateObject( const RenderDepthStencilStateDesc_t * ) override { return nullptr; }
	void *CreateBlendStateObject( const RenderBlendStateDesc_t * ) override { return nullptr; }
	uint32_t CreateInputLayout( const char *, int32_t, const RenderInputLayoutField_t * ) override { return 0xFFFFFFFF; }
	CRenderQueryBase *CreateQuery( uint32_t ) override { return nullptr; }
	uint32_t GetQueryData( CRenderQueryBase *, uint64_t * ) override { return 0xFFFFFFFF; }
	void DestroyQuery( CRenderQueryBase * ) override {}
};

uint64_t g_nHandled[RENDER_CMD_COUNT];
void CountingHandler( CRenderThreadGL *, const uint8_t *pRecord, uint8_t )
{
	++g_nHandled[pRecord[0]];
}

constexpr int kDispatchDraws = 2000;
constexpr int kRecordsPerDraw = 8;

void DispatchOurs( benchmark::State &state )
{
	CBenchDevice device;
	auto *pThread = new CRenderThreadGL( &device );
	for ( uint32_t op = 0; op < RENDER_CMD_COUNT; ++op )
		pThread->SetHandler( op, &CountingHandler );
	CCommandRecordCursor cursor;
	for ( int i = 0; i < kDispatchDraws; ++i )
		RecordDraw( cursor, MakeTypicalDraw( uint32_t( i ) ) );
	CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
	for ( auto _ : state )
		pThread->DispatchCommands( pList, 1 );
	benchmark::DoNotOptimize( g_nHandled );
	DisposeList( pList );
	delete pThread;
	state.SetItemsProcessed( int64_t( state.iterations() ) * kDispatchDraws * kRecordsPerDraw );
}

// The same handlers called through the same table, over an array that already holds
// every record's opcode and address.
void DispatchDirect( benchmark::State &state )
{
	CBenchDevice device;
	auto *pThread = new CRenderThreadGL( &device );
	RenderCommandHandler_t table[RENDER_CMD_COUNT];
	for ( auto &pfn : table )
		pfn = &CountingHandler;
	std::vector<uint8_t> bytes;
	for ( int i = 0; i < kDispatchDraws; ++i )
	{
		TypicalDraw_t d = MakeTypicalDraw( uint32_t( i ) );
		bytes.insert( bytes.end(), reinterpret_cast<uint8_t *>( &d ), reinterpret_cast<uint8_t *>( &d ) + sizeof( d ) );
	}
	struct Entry_t
	{
		uint32_t nOpcode;
		const uint8_t *pRecord;
	};
	std::vector<Entry_t> entries;
	for ( size_t off = 0; off < bytes.size(); )
	{
		uint32_t nHeader;
		memcpy( &nHeader, &bytes[off], 4 );
		entries.push_back( { nHeader & 0x7FFF, &bytes[off] } );
		off += nHeader >> 16;
	}
	for ( auto _ : state )
		for ( const Entry_t &e : entries )
			table[e.nOpcode]( pThread, e.pRecord, 1 );
	benchmark::DoNotOptimize( g_nHandled );
	delete pThread;
	state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( entries.size() ) );
}
} // namespace

int main( int argc, char **argv )
{
	benchmark::RegisterBenchmark( "record_draw/ours", RecordDrawOurs );
	benchmark::RegisterBenchmark( "record_draw/memcpy", RecordDrawMemcpy );
	for ( int n : { 1, 2, 4, 8 } )
		benchmark::RegisterBenchmark( "record_threads", RecordThreads )->Threads( n )->UseRealTime();
	for ( int n : { 1, 8 } )
		benchmark::RegisterBenchmark( "record_threads_memcpy", RecordThreadsMemcpy )->Threads( n )->UseRealTime();
	benchmark::RegisterBenchmark( "dispatch/ours", DispatchOurs );
	benchmark::RegisterBenchmark( "dispatch/direct", DispatchDirect );
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\n" );
		PrintBenchPairRatio( reporter, "record_draw", "memcpy", -1, "one typical draw, 168 bytes" );
		double flDraw = reporter.SecondsPerIteration( "record_draw/ours" ) * 1e9;
		if ( flDraw > 0 )
			printf( "record_draw ours: %.1f ns per draw\n", flDraw );
		double fl1 = reporter.Counter( "record_threads/real_time/threads:1", "items_per_second" );
		double fl8 = reporter.Counter( "record_threads/real_time/threads:8", "items_per_second" );
		if ( fl1 > 0 && fl8 > 0 )
			printf( "record_threads throughput 8 threads / 1 thread = %.2f\n", fl8 / fl1 );
		double flMemcpy1 = reporter.Counter( "record_threads_memcpy/real_time/threads:1", "items_per_second" );
		double flMemcpy8 = reporter.Counter( "record_threads_memcpy/real_time/threads:8", "items_per_second" );
		if ( flMemcpy1 > 0 && flMemcpy8 > 0 )
			printf( "record_threads_memcpy throughput 8 threads / 1 thread = %.2f (what this machine gives now)\n", flMemcpy8 / flMemcpy1 );
		PrintBenchPairRatio( reporter, "dispatch", "direct", -1, "counting handlers, per record" );
		double flDispatch = reporter.SecondsPerIteration( "dispatch/ours" ) * 1e9 / ( kDispatchDraws * kRecordsPerDraw );
		if ( flDispatch > 0 )
			printf( "dispatch ours: %.2f ns per record\n", flDispatch );
	} );
}
