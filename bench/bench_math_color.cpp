// Four-lane sRGB conversions against the scalar forms and against a plain reference
// written with std::pow. The figures to quote are the ratios printed at the end.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "math/colorspace.h"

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

// The ratio lines: label, how many times faster the first named ran, and both times per value.
constexpr SpeedupLine_t kRatioLine = { 48, 2, " faster" };
} // namespace

int main( int argc, char **argv )
{
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\nRatios (higher is better for the first named):\n" );
		for ( const char *dir : { "LinearToGamma", "GammaToLinear" } )
		{
			std::string base = std::string( "BM_" ) + dir;
			auto ratio = [&]( const char *what, const char *fast, const char *reference ) {
				PrintSpeedupPerValue( reporter, kRatioLine, std::string( dir ) + what, base + fast, base + reference, kValues );
			};
			ratio( " four-lane vs std::pow reference", "_SIMD", "_StdPow" );
			ratio( " four-lane vs scalar", "_SIMD", "_Scalar" );
			ratio( " scalar vs std::pow reference", "_Scalar", "_StdPow" );
		}
	} );
}
