// The container's parallel fill, copy and sRGB conversion of one float plane against a
// plain single-threaded loop over a std::vector<float> of the same cells, serially
// and on pools of 1, 2, 4 and 8 workers, on a plane of 1024 x 1024 (4 MB, which the
// caches of a large processor may hold) and one of 4096 x 4096 (64 MB, which no cache
// holds). The figures to quote are the lines printed at the end: "ratio <op> ours/plain-loop"
// (the container's time over the plain loop's for the same cells) and "ratio <op> scaling"
// (time on n workers over the time on one; below 1 means ours is faster).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "math/colorspace.h"
#include "platform/testing/plin0_threading_testing.h"
#include "soa/soacontainer.h"
#include "plin0/threadpool.h"

namespace
{

const int kSides[] = { 1024, 4096 };             // square planes: columns = rows
const int kWorkerCounts[] = { 0, 1, 2, 4, 8 };   // 0: serial, no jobs
constexpr int kLargestSide = 4096;

float InputValue( int i )
{
	return float( ( uint32_t( i ) * 2654435761u ) % 10007 ) / 10006.0f;
}

// The inputs of the largest plane; smaller planes use its first cells.
const std::vector<float> &Inputs()
{
	static std::vector<float> s_Inputs = [] {
		std::vector<float> v( size_t( kLargestSide ) * kLargestSide );
		for ( size_t i = 0; i < v.size(); ++i )
			v[i] = InputValue( int( i ) );
		return v;
	}();
	return s_Inputs;
}

std::vector<float> InputsOf( int nValues )
{
	return std::vector<float>( Inputs().begin(), Inputs().begin() + nValues );
}

// A square plane (no padding at these widths), its copy source, and the pool.
class SOAPlanes
{
public:
	SOAPlanes( int nWorkers, int nSide )
		: m_c( nSide, nSide, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, -1 ), m_nValues( nSide * nSide )
	{
		if ( nWorkers > 0 )
			m_pPool = PlinTest_CreateThreadPool( nWorkers );
		SetSOAThreadPool( m_pPool );
		m_c.SetThreadMode( nWorkers > 0 ? 1 : 0 );
		Reset();
	}
	~SOAPlanes()
	{
		SetSOAThreadPool( nullptr );
		if ( m_pPool )
			PlinTest_DestroyThreadPool( m_pPool );
	}
	void Reset()
	{
		memcpy( m_c.m_pAttrData[0], Inputs().data(), sizeof( float ) * size_t( m_nValues ) );
		memcpy( m_c.m_pAttrData[1], Inputs().data(), sizeof( float ) * size_t( m_nValues ) );
	}
	CSOAContainer m_c;
	int m_nValues;

private:
	IThreadPool *m_pPool = nullptr;
};

int SideValues( int nSide )
{
	return nSide * nSide;
}

void BM_Fill_PlainLoop( benchmark::State &state )
{
	const int nValues = SideValues( int( state.range( 0 ) ) );
	std::vector<float> v( nValues );
	float x = 0.0f;
	for ( auto _ : state )
	{
		x += 1.0f;
		for ( int i = 0; i < nValues; ++i )
			v[i] = x;
		benchmark::DoNotOptimize( v.data() );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * nValues );
}

void BM_Fill_SOA( benchmark::State &state )
{
	const int nValues = SideValues( int( state.range( 1 ) ) );
	SOAPlanes planes( int( state.range( 0 ) ), int( state.range( 1 ) ) );
	float x = 0.0f;
	for ( auto _ : state )
	{
		x += 1.0f;
		planes.m_c.FillAttr( 0, x );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * nValues );
}

void BM_Copy_PlainLoop( benchmark::State &state )
{
	const int nValues = SideValues( int( state.range( 0 ) ) );
	std::vector<float> src = InputsOf( nValues ), dst( nValues );
	for ( auto _ : state )
	{
		for ( int i = 0; i < nValues; ++i )
			dst[i] = src[i];
		benchmark::DoNotOptimize( dst.data() );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * nValues );
}

void BM_Copy_SOA( benchmark::State &state )
{
	const int nValues = SideValues( int( state.range( 1 ) ) );
	SOAPlanes planes( int( state.range( 0 ) ), int( state.range( 1 ) ) );
	for ( auto _ : state )
	{
		planes.m_c.CopyAttrFrom( planes.m_c, 0, 1 );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * nValues );
}

// The conversion works in place, so every iteration starts again from the inputs.
void BM_SrgbToLinear_PlainLoop( benchmark::State &state )
{
	const int nValues = SideValues( int( state.range( 0 ) ) );
	std::vector<float> v( nValues );
	for ( auto _ : state )
	{
		state.PauseTiming();
		memcpy( v.data(), Inputs().data(), sizeof( float ) * size_t( nValues ) );
		state.ResumeTiming();
		for ( int i = 0; i < nValues; ++i )
			v[i] = SrgbGammaToLinear( v[i] );
		benchmark::DoNotOptimize( v.data() );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * nValues );
}

void BM_SrgbToLinear_SOA( benchmark::State &state )
{
	const int nValues = SideValues( int( state.range( 1 ) ) );
	SOAPlanes planes( int( state.range( 0 ) ), int( state.range( 1 ) ) );
	for ( auto _ : state )
	{
		state.PauseTiming();
		planes.Reset();
		state.ResumeTiming();
		planes.m_c.SRGBGammaToLinear( 1u << 0 );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * nValues );
}

void PlainArgs( benchmark::internal::Benchmark *b )
{
	for ( int side : kSides )
		b->Arg( side );
	b->ArgName( "side" )->UseRealTime()->Unit( benchmark::kMicrosecond );
}

void WorkerArgs( benchmark::internal::Benchmark *b )
{
	for ( int side : kSides )
		for ( int n : kWorkerCounts )
			b->Args( { n, side } );
	b->ArgNames( { "workers", "side" } )->UseRealTime()->Unit( benchmark::kMicrosecond );
}

BENCHMARK( BM_Fill_PlainLoop )->Apply( PlainArgs );
BENCHMARK( BM_Fill_SOA )->Apply( WorkerArgs );
BENCHMARK( BM_Copy_PlainLoop )->Apply( PlainArgs );
BENCHMARK( BM_Copy_SOA )->Apply( WorkerArgs );
BENCHMARK( BM_SrgbToLinear_PlainLoop )->Apply( PlainArgs );
BENCHMARK( BM_SrgbToLinear_SOA )->Apply( WorkerArgs );

} // namespace

int main( int argc, char **argv )
{
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\n" );
		for ( int side : kSides )
		{
			const std::string size = std::to_string( side ) + "x" + std::to_string( side );
			const int nValues = SideValues( side );
			for ( const char *op : { "Fill", "Copy", "SrgbToLinear" } )
			{
				std::string base = std::string( "BM_" ) + op;
				auto pooled = [&]( int n ) {
					return base + "_SOA/workers:" + std::to_string( n ) + "/side:" + std::to_string( side ) + "/real_time";
				};
				std::string plain = base + "_PlainLoop/side:" + std::to_string( side ) + "/real_time";
				for ( int n : kWorkerCounts )
				{
					std::string who = n ? std::to_string( n ) + " worker(s) + caller" : std::string( "serial" );
					PrintTimeRatioPerValue( reporter, std::string( op ) + " " + size + " " + who + " ours/plain-loop", pooled( n ), plain,
						nValues );
				}
				for ( int n : kWorkerCounts )
					if ( n > 1 )
						PrintTimeRatioPerValue( reporter,
							std::string( op ) + " " + size + " scaling " + std::to_string( n ) + " workers/1 worker",
							pooled( n ), pooled( 1 ), nValues );
			}
		}
	} );
}
