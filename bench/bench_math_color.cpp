// Four-lane sRGB conversions against the scalar forms and against a plain reference
// written with std::pow. The figures to quote are the ratios printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "colorspace.h"

namespace
{

constexpr int kValues = 4096;

const std::vector<float> &Inputs()
{
	static std::vector<float> s_Inputs = [] {
		std::vector<float> v( kValues );
		for ( int i = 0; i < kValues; ++i )
			v[i] = float( ( i * 2654435761u ) % 10007 ) / 10006.0f;
		return v;
	}();
	return s_Inputs;
}

float ReferenceLinearToGamma( float x )
{
	x = std::fmin( std::fmax( x, 0.0f ), 1.0f );
	return x <= 0.0031308f ? x * 12.92f : 1.055f * std::pow( x, 1.0f / 2.4f ) - 0.055f;
}

float ReferenceGammaToLinear( float x )
{
	x = std::fmin( std::fmax( x, 0.0f ), 1.0f );
	return x <= 0.04045f ? x / 12.92f : std::pow( ( x + 0.055f ) / 1.055f, 2.4f );
}

template <float ( *Convert )( float )>
void RunScalar( benchmark::State &state )
{
	const std::vector<float> &in = Inputs();
	alignas( 16 ) static float out[kValues];
	for ( auto _ : state )
	{
		for ( int i = 0; i < kValues; ++i )
			out[i] = Convert( in[i] );
		benchmark::DoNotOptimize( out );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * kValues );
}

template <SIMDFloat4 ( *Convert )( SIMDFloat4 )>
void RunSIMD( benchmark::State &state )
{
	const std::vector<float> &in = Inputs();
	alignas( 16 ) static float out[kValues];
	for ( auto _ : state )
	{
		for ( int i = 0; i < kValues; i += 4 )
			StoreAlignedSIMD( out + i, Convert( LoadUnalignedSIMD( in.data() + i ) ) );
		benchmark::DoNotOptimize( out );
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed( state.iterations() * kValues );
}

void BM_LinearToGamma_StdPow( benchmark::State &s ) { RunScalar<ReferenceLinearToGamma>( s ); }
void BM_LinearToGamma_Scalar( benchmark::State &s ) { RunScalar<SrgbLinearToGamma>( s ); }
void BM_LinearToGamma_SIMD( benchmark::State &s ) { RunSIMD<SrgbLinearToGammaSIMD>( s ); }
void BM_GammaToLinear_StdPow( benchmark::State &s ) { RunScalar<ReferenceGammaToLinear>( s ); }
void BM_GammaToLinear_Scalar( benchmark::State &s ) { RunScalar<SrgbGammaToLinear>( s ); }
void BM_GammaToLinear_SIMD( benchmark::State &s ) { RunSIMD<SrgbGammaToLinearSIMD>( s ); }

BENCHMARK( BM_LinearToGamma_StdPow );
BENCHMARK( BM_LinearToGamma_Scalar );
BENCHMARK( BM_LinearToGamma_SIMD );
BENCHMARK( BM_GammaToLinear_StdPow );
BENCHMARK( BM_GammaToLinear_Scalar );
BENCHMARK( BM_GammaToLinear_SIMD );

// Keeps the time per value of every run, to print the ratios once all have run.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
	void ReportRuns( const std::vector<Run> &runs ) override
	{
		ConsoleReporter::ReportRuns( runs );
		for ( const Run &run : runs )
			if ( run.run_type == Run::RT_Iteration && run.iterations > 0 )
				m_NsPerValue[run.benchmark_name()] = run.GetAdjustedRealTime() / kValues;
	}

	void PrintRatio( const char *label, const std::string &fast, const std::string &reference ) const
	{
		auto f = m_NsPerValue.find( fast ), r = m_NsPerValue.find( reference );
		if ( f == m_NsPerValue.end() || r == m_NsPerValue.end() || f->second <= 0.0 )
			return;
		printf( "%-48s %6.2fx faster (%.2f ns vs %.2f ns per value)\n", label, r->second / f->second, f->second,
			r->second );
	}

private:
	std::map<std::string, double> m_NsPerValue;
};

} // namespace

int main( int argc, char **argv )
{
	benchmark::Initialize( &argc, argv );
	if ( benchmark::ReportUnrecognizedArguments( argc, argv ) )
		return 1;
	CRatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks( &reporter );
	printf( "\nRatios (higher is better for the first named):\n" );
	for ( const char *dir : { "LinearToGamma", "GammaToLinear" } )
	{
		std::string base = std::string( "BM_" ) + dir;
		reporter.PrintRatio( ( std::string( dir ) + " four-lane vs std::pow reference" ).c_str(), base + "_SIMD", base + "_StdPow" );
		reporter.PrintRatio( ( std::string( dir ) + " four-lane vs scalar" ).c_str(), base + "_SIMD", base + "_Scalar" );
		reporter.PrintRatio( ( std::string( dir ) + " scalar vs std::pow reference" ).c_str(), base + "_Scalar", base + "_StdPow" );
	}
	benchmark::Shutdown();
	return 0;
}
