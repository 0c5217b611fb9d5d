// sRGB conversions, in two settings:
//   - 4096 values that stay in the first-level cache: the four-lane and scalar forms
//     against a plain reference written with std::pow, and against each other;
//   - planes of 64 MB of linear floats, which no cache holds, against memcpy of the same
//     64 MB: from 16 Mi bytes of sRGB codes (SrgbGammaToLinearBytes, 16 MB read and 64 MB
//     written) and from 16 Mi sRGB floats (SrgbGammaToLinearSIMDArray, 64 MB read and 64 MB
//     written), the float form also against a loop over the four-lane form.
// The figures to quote are the lines "ratio <topic> <ours>/<reference> = x.xx" at the end:
// the first named run's time over the second's for the same values (below 1 is faster).
#include <cmath>
#include <cstdio>
#include <cstring>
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

// ---- 64 MB planes ----

constexpr size_t kPlaneBytes = size_t( 64 ) << 20;
constexpr size_t kPlaneValues = kPlaneBytes / sizeof( float );

// Allocated and written once, so that no run pays for first touches of the pages.
struct Planes_t
{
	std::vector<uint8_t> bytes = std::vector<uint8_t>( kPlaneValues );
	std::vector<float> floats = std::vector<float>( kPlaneValues );
	std::vector<float> out = std::vector<float>( kPlaneValues, 1.0f );
	Planes_t()
	{
		for ( size_t i = 0; i < kPlaneValues; ++i )
		{
			uint32_t h = uint32_t( i ) * 2654435761u;
			bytes[i] = uint8_t( h >> 24 );
			floats[i] = float( h % 10007 ) / 10006.0f;
		}
	}
};
Planes_t &Planes()
{
	static Planes_t s_Planes;
	return s_Planes;
}

// Times one pass over the planes; every pass writes the 64 MB output plane.
template <class Pass>
void RunPlane( benchmark::State &state, Pass pass )
{
	Planes_t &p = Planes();
	for ( auto _ : state )
	{
		pass( p );
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( kPlaneBytes ) );
}

void PlaneBytesOurs( benchmark::State &state )
{
	RunPlane( state, []( Planes_t &p ) { SrgbGammaToLinearBytes( p.out.data(), p.bytes.data(), kPlaneValues ); } );
}

void PlaneFloatsOurs( benchmark::State &state )
{
	RunPlane( state, []( Planes_t &p ) { SrgbGammaToLinearSIMDArray( p.out.data(), p.floats.data(), kPlaneValues ); } );
}

void PlaneFloatsFourLaneLoop( benchmark::State &state )
{
	RunPlane( state, []( Planes_t &p ) {
		for ( size_t i = 0; i < kPlaneValues; i += 4 )
			StoreUnalignedSIMD( p.out.data() + i, SrgbGammaToLinearSIMD( LoadUnalignedSIMD( p.floats.data() + i ) ) );
	} );
}

void PlaneMemcpy( benchmark::State &state )
{
	RunPlane( state, []( Planes_t &p ) { memcpy( p.out.data(), p.floats.data(), kPlaneBytes ); } );
}

BENCHMARK( PlaneBytesOurs )->Name( "srgb-bytes-to-linear/ours/64" )->Unit( benchmark::kMillisecond );
BENCHMARK( PlaneMemcpy )->Name( "srgb-bytes-to-linear/memcpy/64" )->Unit( benchmark::kMillisecond );
BENCHMARK( PlaneFloatsOurs )->Name( "srgb-floats-to-linear/ours/64" )->Unit( benchmark::kMillisecond );
BENCHMARK( PlaneMemcpy )->Name( "srgb-floats-to-linear/memcpy/64" )->Unit( benchmark::kMillisecond );
BENCHMARK( PlaneFloatsFourLaneLoop )->Name( "srgb-floats-to-linear/four-lane-loop/64" )->Unit( benchmark::kMillisecond );
} // namespace

int main( int argc, char **argv )
{
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\n" );
		for ( const char *dir : { "LinearToGamma", "GammaToLinear" } )
		{
			std::string base = std::string( "BM_" ) + dir;
			auto ratio = [&]( const char *what, const char *ours, const char *reference ) {
				PrintTimeRatioPerValue( reporter, std::string( dir ) + what, base + ours, base + reference, kValues );
			};
			ratio( " four-lane/std::pow", "_SIMD", "_StdPow" );
			ratio( " four-lane/scalar", "_SIMD", "_Scalar" );
			ratio( " scalar/std::pow", "_Scalar", "_StdPow" );
		}
		const char *kNote = "64 MB of linear floats written";
		PrintBenchPairRatio( reporter, "srgb-bytes-to-linear", "memcpy", 64, kNote );
		PrintBenchPairRatio( reporter, "srgb-floats-to-linear", "memcpy", 64, kNote );
		PrintBenchPairRatio( reporter, "srgb-floats-to-linear", "four-lane-loop", 64, kNote );
	} );
}
