// The container's parallel fill, copy and sRGB conversion of one float plane against a
// plain single-threaded loop over a std::vector<float> of the same cells, serially
// and on pools of 1, 2, 4 and 8 workers. The figures to quote are the ratios printed
// at the end: each run against the plain loop, and each pool against one worker.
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

constexpr int kCols = 1024, kRows = 1024;
constexpr int kValues = kCols * kRows;
const int kWorkerCounts[] = { 0, 1, 2, 4, 8 };   // 0: serial, no jobs

float InputValue( int i )
{
	return float( ( uint32_t( i ) * 2654435761u ) % 10007 ) / 10006.0f;
}

const std::vector<float> &Inputs()
{
	static std::vector<float> s_Inputs = [] {
		std::vector<float> v( kValues );
		for ( int i = 0; i < kValues; ++i )
			v[i] = InputValue( i );
		return v;
	}();
	return s_Inputs;
}

// A plane of kCols x kRows (no padding at this width), its copy source, and the pool.
class SOAPlanes
{
public:
	explicit SOAPlanes( int nWorkers ) : m_c( kCols, kRows, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, -1 )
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
		memcpy( m_c.m_pAttrData[0], Inputs().data(), sizeof( float ) * kValues );
		memcpy( m_c.m_pAttrData[1], Inputs().data(), sizeof( float ) * kValues );
	}
	CSOAContainer m_c;

private:
	IThreadPool *m_pPool = nullptr;
};

void BM_Fill_PlainLoop( benchmark::State &state )
{
	std::vector<float> v( kValues );
	float x = 0.0f;
	for ( auto _ : state )
	{
		x += 1.0f;
		for ( int i = 0; i < kValues; ++i )
			v[i] = x;
		benchmark::DoNotOptimize( v.data() );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * kValues );
}

void BM_Fill_SOA( benchmark::State &state )
{
	SOAPlanes planes( int( state.range( 0 ) ) );
	float x = 0.0f;
	for ( auto _ : state )
	{
		x += 1.0f;
		planes.m_c.FillAttr( 0, x );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * kValues );
}

void BM_Copy_PlainLoop( benchmark::State &state )
{
	std::vector<float> src = Inputs(), dst( kValues );
	for ( auto _ : state )
	{
		for ( int i = 0; i < kValues; ++i )
			dst[i] = src[i];
		benchmark::DoNotOptimize( dst.data() );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * kValues );
}

void BM_Copy_SOA( benchmark::State &state )
{
	SOAPlanes planes( int( state.range( 0 ) ) );
	for ( auto _ : state )
	{
		planes.m_c.CopyAttrFrom( planes.m_c, 0, 1 );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * kValues );
}

// The conversion works in place, so every iteration starts again from the inputs.
void BM_SrgbToLinear_PlainLoop( benchmark::State &state )
{
	std::vector<float> v( kValues );
	for ( auto _ : state )
	{
		state.PauseTiming();
		v = Inputs();
		state.ResumeTiming();
		for ( int i = 0; i < kValues; ++i )
			v[i] = SrgbGammaToLinear( v[i] );
		benchmark::DoNotOptimize( v.data() );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * kValues );
}

void BM_SrgbToLinear_SOA( benchmark::State &state )
{
	SOAPlanes planes( int( state.range( 0 ) ) );
	for ( auto _ : state )
	{
		state.PauseTiming();
		planes.Reset();
		state.ResumeTiming();
		planes.m_c.SRGBGammaToLinear( 1u << 0 );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * kValues );
}

void WorkerArgs( benchmark::internal::Benchmark *b )
{
	for ( int n : kWorkerCounts )
		b->Arg( n );
	b->ArgName( "workers" )->UseRealTime()->Unit( benchmark::kMicrosecond );
}

BENCHMARK( BM_Fill_PlainLoop )->UseRealTime()->Unit( benchmark::kMicrosecond );
BENCHMARK( BM_Fill_SOA )->Apply( WorkerArgs );
BENCHMARK( BM_Copy_PlainLoop )->UseRealTime()->Unit( benchmark::kMicrosecond );
BENCHMARK( BM_Copy_SOA )->Apply( WorkerArgs );
BENCHMARK( BM_SrgbToLinear_PlainLoop )->UseRealTime()->Unit( benchmark::kMicrosecond );
BENCHMARK( BM_SrgbToLinear_SOA )->Apply( WorkerArgs );

// The ratio lines: label, how many times faster the first named ran, and both times per value.
constexpr SpeedupLine_t kRatioLine = { 66, 3, "" };
} // namespace

int main( int argc, char **argv )
{
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\nRatios (above 1: the first named is faster):\n" );
		for ( const char *op : { "Fill", "Copy", "SrgbToLinear" } )
		{
			std::string base = std::string( "BM_" ) + op;
			auto pooled = [&base]( int n ) { return base + "_SOA/workers:" + std::to_string( n ) + "/real_time"; };
			for ( int n : kWorkerCounts )
			{
				std::string who = n ? std::to_string( n ) + " pool worker(s) + caller" : std::string( "serial" );
				PrintSpeedupPerValue( reporter, kRatioLine, std::string( op ) + " container, " + who + " vs plain loop",
					pooled( n ), base + "_PlainLoop/real_time", kValues );
			}
			for ( int n : kWorkerCounts )
				if ( n > 1 )
					PrintSpeedupPerValue( reporter, kRatioLine,
						std::string( op ) + " container, " + std::to_string( n ) + " workers vs 1 worker", pooled( n ),
						pooled( 1 ), kValues );
		}
	} );
}
