// The container's axis filters (a 9-weight kernel along x, then along y) against a
// plain separable loop over a std::vector of the same cells: an x pass into a scratch
// plane with clamped edges, then a y pass back. The figures to quote are the ratios
// printed at the end, ours over the plain loop, serially and on pools of 1 to 8.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_soa_workers.h"

namespace
{

constexpr int kCols = 2048, kRows = 2048, kTaps = 9;

float Input( int x, int y )
{
	return float( ( uint32_t( x ) * 2654435761u + uint32_t( y ) * 40503u ) % 10007 ) / 10006.0f;
}

const float *Weights()
{
	static float s_Weights[kTaps];
	static bool s_bBuilt = ( CSOAContainer::BuildSeparableGaussianKernel( s_Weights, kTaps ), true );
	(void)s_bBuilt;
	return s_Weights;
}

void BM_Separable_PlainLoop( benchmark::State &state )
{
	std::vector<float> v( size_t( kCols ) * kRows ), tmp( v.size() );
	for ( int y = 0; y < kRows; ++y )
		for ( int x = 0; x < kCols; ++x )
			v[size_t( y ) * kCols + x] = Input( x, y );
	const float *w = Weights();
	const int h = kTaps / 2;
	for ( auto _ : state )
	{
		for ( int y = 0; y < kRows; ++y )
		{
			const float *row = &v[size_t( y ) * kCols];
			float *out = &tmp[size_t( y ) * kCols];
			for ( int x = 0; x < kCols; ++x )
			{
				float s = 0.0f;
				for ( int k = 0; k < kTaps; ++k )
					s += w[k] * row[std::clamp( x - h + k, 0, kCols - 1 )];
				out[x] = s;
			}
		}
		for ( int y = 0; y < kRows; ++y )
		{
			float *out = &v[size_t( y ) * kCols];
			for ( int x = 0; x < kCols; ++x )
				out[x] = 0.0f;
			for ( int k = 0; k < kTaps; ++k )
			{
				const float *src = &tmp[size_t( std::clamp( y - h + k, 0, kRows - 1 ) ) * kCols];
				for ( int x = 0; x < kCols; ++x )
					out[x] += w[k] * src[x];
			}
		}
		benchmark::DoNotOptimize( v.data() );
		benchmark::ClobberMemory();
	}
}

void BM_Separable_SOA( benchmark::State &state )
{
	int nWorkers = int( state.range( 0 ) );
	CBenchSOAPool pool( nWorkers );
	CSOAContainer c( kCols, kRows, 1, 0, SOA_ATTR_FLOAT, -1 );
	c.SetThreadMode( nWorkers > 0 ? 1 : 0 );
	for ( int y = 0; y < kRows; ++y )
		for ( int x = 0; x < kCols; ++x )
			c.FloatValue( 0, x, y, 0 ) = Input( x, y );
	const IntAABB_t box = { 0, 0, 0, kCols - 1, kRows - 1, 0 };
	for ( auto _ : state )
	{
		c.FilterInX( 1u, box, kTaps, Weights(), true );
		c.FilterInY( 1u, box, kTaps, Weights(), true );
		benchmark::ClobberMemory();
	}
}

void Workers( benchmark::internal::Benchmark *b )
{
	BenchWorkerArgs( b );
}

BENCHMARK( BM_Separable_PlainLoop )->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( BM_Separable_SOA )->Apply( Workers );

} // namespace

int main( int argc, char **argv )
{
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\nTime ratios (below 1: ours is faster):\n" );
		PrintWorkerRatios( reporter, "axis filters x then y, 2048^2, 9 taps", "BM_Separable_SOA", "BM_Separable_PlainLoop/real_time",
			"plain separable loop" );
	} );
}
