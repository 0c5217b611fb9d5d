// Four-by-four matrix product and inverse against GLM's, on the same random matrices. The figures to quote
// are the ratios printed at the end (our time / GLM's time; below 1 means faster).
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "bench_ratio.h"
#include "math/mathtypes.h"
#include "math/matrix4x4.h"

namespace
{
constexpr int kMatrixCount = 256;

struct Inputs
{
	std::vector<Matrix4x4> ours;
	std::vector<glm::mat4> glm;
};

// Diagonally dominant, so every matrix is invertible and neither side takes an early exit.
const Inputs &GetInputs()
{
	static Inputs s_Inputs = [] {
		Inputs in;
		std::mt19937 rng( 4242 );
		std::uniform_real_distribution<float> dist( -1.0f, 1.0f );
		for ( int n = 0; n < kMatrixCount; ++n )
		{
			Matrix4x4 m;
			for ( int i = 0; i < 4; ++i )
				for ( int j = 0; j < 4; ++j )
					m[i][j] = dist( rng ) + ( i == j ? 4.0f : 0.0f );
			in.ours.push_back( m );
			// GLM stores columns; the transpose holds the same linear map, which is all the timing needs.
			in.glm.push_back( glm::make_mat4( &m.m[0][0] ) );
		}
		return in;
	}();
	return s_Inputs;
}

void BM_Multiply_Kanva( benchmark::State &state )
{
	const Inputs &in = GetInputs();
	Matrix4x4 out;
	int i = 0;
	for ( auto _ : state )
	{
		Matrix4x4Multiply( in.ours[i], in.ours[( i + 1 ) % kMatrixCount], out );
		benchmark::DoNotOptimize( out );
		i = ( i + 1 ) % kMatrixCount;
	}
}

void BM_Multiply_GLM( benchmark::State &state )
{
	const Inputs &in = GetInputs();
	glm::mat4 out;
	int i = 0;
	for ( auto _ : state )
	{
		out = in.glm[( i + 1 ) % kMatrixCount] * in.glm[i];
		benchmark::DoNotOptimize( out );
		i = ( i + 1 ) % kMatrixCount;
	}
}

void BM_Inverse_Kanva( benchmark::State &state )
{
	const Inputs &in = GetInputs();
	Matrix4x4 out;
	int i = 0;
	for ( auto _ : state )
	{
		bool ok = Matrix4x4Inverse( in.ours[i], out );
		benchmark::DoNotOptimize( ok );
		benchmark::DoNotOptimize( out );
		i = ( i + 1 ) % kMatrixCount;
	}
}

void BM_Inverse_GLM( benchmark::State &state )
{
	const Inputs &in = GetInputs();
	glm::mat4 out;
	int i = 0;
	for ( auto _ : state )
	{
		out = glm::inverse( in.glm[i] );
		benchmark::DoNotOptimize( out );
		i = ( i + 1 ) % kMatrixCount;
	}
}

BENCHMARK( BM_Multiply_Kanva );
BENCHMARK( BM_Multiply_GLM );
BENCHMARK( BM_Inverse_Kanva );
BENCHMARK( BM_Inverse_GLM );

// Our time per call over the reference's; with --benchmark_repetitions the medians.
void PrintRatio( const CBenchRatioReporter &reporter, const char *pszLabel, const std::string &ours,
	const std::string &reference )
{
	double a = reporter.SecondsPerIteration( ours ), b = reporter.SecondsPerIteration( reference );
	if ( a > 0.0 && b > 0.0 )
		printf( "%-28s %.2f  (%s / %s)\n", pszLabel, a / b, ours.c_str(), reference.c_str() );
}
} // namespace

int main( int argc, char **argv )
{
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\nRatio to GLM (time per call):\n" );
		PrintRatio( reporter, "Matrix4x4Multiply vs GLM", "BM_Multiply_Kanva", "BM_Multiply_GLM" );
		PrintRatio( reporter, "Matrix4x4Inverse vs GLM", "BM_Inverse_Kanva", "BM_Inverse_GLM" );
	} );
}
