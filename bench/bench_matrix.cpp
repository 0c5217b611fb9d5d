// Four-by-four matrix product and inverse against GLM's, on the same random matrices. The figures to quote
// are the ratios printed at the end (our time / GLM's time; below 1 means faster).
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "mathtypes.h"
#include "matrix4x4.h"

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

// Keeps each benchmark's time per iteration so that the ratios can be printed after the table; with
// --benchmark_repetitions the median is used.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
	void ReportRuns( const std::vector<Run> &runs ) override
	{
		for ( const Run &run : runs )
		{
			if ( run.error_occurred )
				continue;
			const std::string &name = run.run_name.function_name;
			if ( run.run_type == Run::RT_Iteration )
				m_Times[name] = run.GetAdjustedCPUTime();
			else if ( run.aggregate_name == "median" )
				m_Medians[name] = run.GetAdjustedCPUTime();
		}
		ConsoleReporter::ReportRuns( runs );
	}

	void PrintRatio( const char *pszLabel, const std::string &ours, const std::string &reference ) const
	{
		double a = Time( ours ), b = Time( reference );
		if ( a > 0.0 && b > 0.0 )
			printf( "%-28s %.2f  (%s / %s)\n", pszLabel, a / b, ours.c_str(), reference.c_str() );
	}

private:
	double Time( const std::string &name ) const
	{
		auto it = m_Medians.find( name );
		if ( it != m_Medians.end() )
			return it->second;
		it = m_Times.find( name );
		return it != m_Times.end() ? it->second : 0.0;
	}

	std::map<std::string, double> m_Times, m_Medians;
};
} // namespace

int main( int argc, char **argv )
{
	benchmark::Initialize( &argc, argv );
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks( &reporter );
	printf( "\nRatio to GLM (time per call):\n" );
	reporter.PrintRatio( "Matrix4x4Multiply vs GLM", "BM_Multiply_Kanva", "BM_Multiply_GLM" );
	reporter.PrintRatio( "Matrix4x4Inverse vs GLM", "BM_Inverse_Kanva", "BM_Inverse_GLM" );
	benchmark::Shutdown();
	return 0;
}
