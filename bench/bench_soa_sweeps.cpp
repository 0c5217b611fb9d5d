// The container's fast-sweep solvers and its k-means on pools of 1 to 8 workers, each
// against its own run on one worker (the reference: the same solve on the calling
// thread alone). The eikonal solve gets as many threads as workers; the heat-transfer
// solve as many worker jobs; k-means runs its passes on the calling thread whatever
// the pool, so its ratios stay near 1. The figures to quote are the ratios at the end.
#include <cfloat>
#include <cstring>
#include <vector>

#include "bench_soa_workers.h"
#include "soa/fastsweep.h"
#include "soa/kmeans.h"

namespace
{

constexpr int kEikonalSize = 1024, kHeatSize = 2048, kMeansSize = 1024, kMeansClusters = 8, kMeansPasses = 3;

void BM_Eikonal( benchmark::State &state )
{
	int nWorkers = int( state.range( 0 ) );
	CBenchSOAPool pool( nWorkers );
	CSOAContainer c( kEikonalSize, kEikonalSize, 1, 0, SOA_ATTR_FLOAT, -1 );
	const IntAABB_t box = { 0, 0, 0, kEikonalSize - 1, kEikonalSize - 1, 0 };
	for ( auto _ : state )
	{
		state.PauseTiming();
		c.FillAttr( 0, FLT_MAX );
		c.FloatValue( 0, 300, 700, 0 ) = 0.0f;
		c.FloatValue( 0, 900, 100, 0 ) = 0.0f;
		state.ResumeTiming();
		c.SolveEikonal( 0, -1, nWorkers, box, 1.0f );
		benchmark::ClobberMemory();
	}
}

void BM_HeatTransfer( benchmark::State &state )
{
	int nWorkers = int( state.range( 0 ) );
	CBenchSOAPool pool( nWorkers );
	int32_t nSaved = g_nFastSweepWorkerCount.load();
	g_nFastSweepWorkerCount.store( nWorkers );
	CSOAContainer c( kHeatSize, kHeatSize, 1, 0, SOA_ATTR_FLOAT, -1 );
	for ( int y = 0; y < kHeatSize; ++y )
		for ( int x = 0; x < kHeatSize; ++x )
			c.FloatValue( 0, x, y, 0 ) = float( ( x * 31 + y * 17 ) % 101 );
	const IntAABB_t box = { 0, 0, 0, kHeatSize - 1, kHeatSize - 1, 0 };
	for ( auto _ : state )
	{
		c.SolveHeatTransfer( 1, box );
		benchmark::ClobberMemory();
	}
	g_nFastSweepWorkerCount.store( nSaved );
}

class CColourDistance final : public IKMeansDistanceMetric
{
public:
	void ComputeDistances( const float *const *pp, const SIMDFloat4[3], const KMeansCluster_t *pCluster, SIMDFloat4 *pOut ) override
	{
		SIMDFloat4 acc = g_SimdZero;
		for ( int i = 0; i < 3; ++i )
		{
			SIMDFloat4 d = SubSIMD( LoadAlignedSIMD( pp[i] ), pCluster->m_Centre[i] );
			acc = AddSIMD( acc, MulSIMD( d, d ) );
		}
		*pOut = acc;
	}
	void OnClusterCentreUpdated( KMeansCluster_t * ) override {}
	void OnIterationComplete( const int32_t *, int32_t, KMeansCluster_t *, int32_t, int32_t, CSOAContainer * ) override {}
};

void BM_KMeans( benchmark::State &state )
{
	CBenchSOAPool pool( int( state.range( 0 ) ) );
	CSOAContainer c( kMeansSize, kMeansSize, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, 2, SOA_ATTR_FLOAT, 3, SOA_ATTR_FLOAT, -1 );
	for ( int y = 0; y < kMeansSize; ++y )
		for ( int x = 0; x < kMeansSize; ++x )
			for ( int a = 0; a < 3; ++a )
				c.FloatValue( a, x, y, 0 ) = float( ( x * ( 7 + a ) + y * ( 3 + 2 * a ) ) % 256 ) / 255.0f;
	const int32_t kAttrs[3] = { 0, 1, 2 };
	static KMeansCluster_t s_Clusters[kMeansClusters];
	CColourDistance metric;
	for ( auto _ : state )
	{
		c.KMeansQuantization( kAttrs, 3, s_Clusters, kMeansClusters, &metric, 3, kMeansPasses, -1 );
		benchmark::ClobberMemory();
	}
}

void Workers( benchmark::internal::Benchmark *b )
{
	BenchWorkerArgs( b, 1 );
}

BENCHMARK( BM_Eikonal )->Apply( Workers );
BENCHMARK( BM_HeatTransfer )->Apply( Workers );
BENCHMARK( BM_KMeans )->Apply( Workers );

} // namespace

int main( int argc, char **argv )
{
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\nTime ratios against one worker (below 1: the pool is faster):\n" );
		PrintWorkerRatios( reporter, "eikonal 1024^2", "BM_Eikonal", WorkerRun( "BM_Eikonal", 1 ), "1 worker", 1 );
		PrintWorkerRatios( reporter, "heat transfer 2048^2", "BM_HeatTransfer", WorkerRun( "BM_HeatTransfer", 1 ), "1 worker", 1 );
		PrintWorkerRatios( reporter, "k-means 1024^2, 8 clusters, 3 passes", "BM_KMeans", WorkerRun( "BM_KMeans", 1 ), "1 worker", 1 );
	} );
}
