// The distance field and the closest matching region search of the container against
// scalar brute force over a std::vector of the same cells: for every cell the plain
// search of its box (distance field), and every candidate scored then partially sorted
// (region search). The figures to quote are the ratios printed at the end, ours over
// the brute force, serially and on pools of 1 to 8 workers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench_soa_workers.h"
#include "soa/regionsearch.h"

namespace
{

// Both sides of each pair use these sizes. With radius 4 the brute force looks at up to 9 x 9 = 81
// cells for each cell of the field.
constexpr int kFieldSize = 1024, kFieldRadius = 4;
constexpr int kRegionSize = 768, kRegionBest = 8;

// Discs repeating every 97 columns and 89 rows. Cell (48, 44) is a centre and gives 1; (78, 44) is
// 30 away, and 900 < 900 fails, so it gives 0.
float Coverage( int x, int y )
{
	float fx = float( x % 97 ) - 48.0f, fy = float( y % 89 ) - 44.0f;
	return fx * fx + fy * fy < 900.0f ? 1.0f : 0.0f;
}

float Texture( int x, int y )
{
	// The unsigned products wrap by definition, so large coordinates are fine. The remainder 0 to
	// 10006 maps onto 0 to 1.
	return float( ( uint32_t( x ) * 73856093u ^ uint32_t( y ) * 19349663u ) % 10007 ) / 10006.0f;
}

// ---- distance field ----

void BM_DistanceField_BruteForce( benchmark::State &state )
{
	const int n = kFieldSize, r = kFieldRadius;
	std::vector<float> src( size_t( n ) * n ), dst( size_t( n ) * n );
	for ( int y = 0; y < n; ++y )
		for ( int x = 0; x < n; ++x )
			src[size_t( y ) * n + x] = Coverage( x, y );
	for ( auto _ : state )
	{
		for ( int y = 0; y < n; ++y )
			for ( int x = 0; x < n; ++x )
			{
				bool bInside = src[size_t( y ) * n + x] > 0.9f;
				// Starting at the radius caps the result: a cell with no opposite cell nearby ends
				// at 4 or -4, and a box corner at sqrt(32), about 5.66, can't win.
				float best = float( r );
				for ( int sy = std::max( y - r, 0 ); sy <= std::min( y + r, n - 1 ); ++sy )
					for ( int sx = std::max( x - r, 0 ); sx <= std::min( x + r, n - 1 ); ++sx )
						if ( ( src[size_t( sy ) * n + sx] > 0.9f ) != bInside )
							best = std::min( best, std::sqrt( float( ( sx - x ) * ( sx - x ) + ( sy - y ) * ( sy - y ) ) ) );
				// Positive inside, negative outside; a cell directly beside the edge gets 1 or -1.
				dst[size_t( y ) * n + x] = bInside ? best : -best;
			}
		benchmark::DoNotOptimize( dst.data() );
		benchmark::ClobberMemory();
	}
}

void BM_DistanceField_SOA( benchmark::State &state )
{
	CBenchSOAPool pool( int( state.range( 0 ) ) );
	CSOAContainer c( kFieldSize, kFieldSize, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, -1 );
	for ( int y = 0; y < kFieldSize; ++y )
		for ( int x = 0; x < kFieldSize; ++x )
			c.FloatValue( 0, x, y, 0 ) = Coverage( x, y );
	for ( auto _ : state )
	{
		c.GenerateDistanceField( 0, 1, kFieldRadius );
		benchmark::ClobberMemory();
	}
}

// ---- region search: a 3 x 3 pattern around the candidate ----

std::vector<WeightedComparisonDescriptor_t> Pattern( CSOAContainer *pC )
{
	// The references are the texture's own values around (300, 200), so in the brute force that
	// candidate scores exactly 0. The weights add up to 10, which bounds a score.
	std::vector<WeightedComparisonDescriptor_t> d;
	for ( int dy = -1; dy <= 1; ++dy )
		for ( int dx = -1; dx <= 1; ++dx )
			d.push_back( { dx, dy, 0, dx == 0 && dy == 0 ? 2.0f : 1.0f, 0, Texture( 300 + dx, 200 + dy ), pC, 0 } );
	return d;
}

void BM_RegionSearch_BruteForce( benchmark::State &state )
{
	const int n = kRegionSize;
	std::vector<float> v( size_t( n ) * n );
	for ( int y = 0; y < n; ++y )
		for ( int x = 0; x < n; ++x )
			v[size_t( y ) * n + x] = Texture( x, y );
	// No container is needed here: the loop reads only offsets, reference and weight, and takes
	// the cells from v.
	std::vector<WeightedComparisonDescriptor_t> d = Pattern( nullptr );
	struct Candidate_t
	{
		float s;
		int x, y;
	};
	// The one-cell border is left out so that the 3 x 3 offsets stay inside the plane: 766 x 766
	// candidates.
	std::vector<Candidate_t> all( size_t( n - 2 ) * ( n - 2 ) );
	for ( auto _ : state )
	{
		// Every iteration rewrites all candidates, since the partial sort leaves them reordered.
		size_t i = 0;
		for ( int y = 1; y < n - 1; ++y )
			for ( int x = 1; x < n - 1; ++x )
			{
				float s = 0.0f;
				for ( const WeightedComparisonDescriptor_t &e : d )
					s += std::fabs( v[size_t( y + e.m_nOffsetY ) * n + x + e.m_nOffsetX] - e.m_flReference ) * e.m_flWeight;
				all[i++] = Candidate_t{ s, x, y };
			}
		// Only the best 8 come out in ascending order of score; the order of the rest is
		// unspecified.
		std::partial_sort( all.begin(), all.begin() + kRegionBest, all.end(),
			[]( const Candidate_t &a, const Candidate_t &b ) { return a.s < b.s; } );
		benchmark::DoNotOptimize( all.data() );
		benchmark::ClobberMemory();
	}
}

void BM_RegionSearch_SOA( benchmark::State &state )
{
	int nWorkers = int( state.range( 0 ) );
	// Declared before the container, so the pool is torn down after it.
	CBenchSOAPool pool( nWorkers );
	CSOAContainer c( kRegionSize, kRegionSize, 1, 0, SOA_ATTR_FLOAT, -1 );
	c.SetThreadMode( nWorkers > 0 ? 1 : 0 );
	for ( int y = 0; y < kRegionSize; ++y )
		for ( int x = 0; x < kRegionSize; ++x )
			c.FloatValue( 0, x, y, 0 ) = Texture( x, y );
	// The descriptors keep a pointer to c, which must stay alive while they are searched.
	std::vector<WeightedComparisonDescriptor_t> d = Pattern( &c );
	IntVector3D pos[kRegionBest];
	float scores[kRegionBest];
	for ( auto _ : state )
	{
		int nFound = FindClosestMatchingRegion( d.data(), int( d.size() ), kRegionBest, pos, scores, false, -1 );
		benchmark::DoNotOptimize( nFound );
		benchmark::ClobberMemory();
	}
}

void Workers( benchmark::internal::Benchmark *b )
{
	BenchWorkerArgs( b );
}

BENCHMARK( BM_DistanceField_BruteForce )->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( BM_DistanceField_SOA )->Apply( Workers );
BENCHMARK( BM_RegionSearch_BruteForce )->UseRealTime()->Unit( benchmark::kMillisecond );
BENCHMARK( BM_RegionSearch_SOA )->Apply( Workers );

} // namespace

int main( int argc, char **argv )
{
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\nTime ratios (below 1: ours is faster):\n" );
		// The strings must equal the registered run names, including the "/real_time" that
		// UseRealTime adds. PrintTimeRatio drops a line if either time isn't above zero.
		PrintWorkerRatios( reporter, "distance field 1024^2 r4", "BM_DistanceField_SOA", "BM_DistanceField_BruteForce/real_time",
			"scalar brute force" );
		PrintWorkerRatios( reporter, "region search 768^2 3x3", "BM_RegionSearch_SOA", "BM_RegionSearch_BruteForce/real_time",
			"scalar brute force" );
	} );
}
