// Pixel conversion and block decoding of 2048 x 2048 images against named references, same
// data and sizes for both sides:
//   RGBA8888 -> BGRA8888          vs memcpy of the 16 MiB image
//   RGBA16161616F -> RGBA8888     vs memcpy of the 32 MiB source image
//   DXT5 -> RGBA8888              vs libsquish DecompressImage (one OpenMP thread, as ours runs on one)
// After the runs, one line per pair: "ratio <topic> ours/<reference> = x.xx" (time of ours
// divided by time of the reference; below 1 means ours is faster; the goal for the two
// conversions is 2.00 or less, half of memcpy's speed).
#include <omp.h>
#include <squish.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "image/halffloat.h"
#include "image/imageconvert.h"

namespace
{
constexpr int kSide = 2048;
constexpr size_t kPixels = size_t( kSide ) * kSide;

const std::vector<uint8_t> &RGBA8888Image()
{
	static const std::vector<uint8_t> s_Image = [] {
		std::vector<uint8_t> v( kPixels * 4 );
		std::mt19937 rng( 1 );
		for ( auto &b : v )
			b = uint8_t( rng() );
		return v;
	}();
	return s_Image;
}

// Linear colours in 0..1 with some above 1, as a lit scene holds them.
const std::vector<uint8_t> &HalfImage()
{
	static const std::vector<uint8_t> s_Image = [] {
		std::vector<uint8_t> v( kPixels * 8 );
		std::mt19937 rng( 2 );
		std::uniform_real_distribution<float> dist( 0.0f, 1.25f );
		for ( size_t i = 0; i < kPixels * 4; ++i )
		{
			uint16_t h = FloatToHalf( dist( rng ) );
			memcpy( &v[2 * i], &h, 2 );
		}
		return v;
	}();
	return s_Image;
}

const std::vector<uint8_t> &DXT5Image()
{
	static const std::vector<uint8_t> s_Image = [] {
		std::vector<uint8_t> v( kPixels );   // 16 bytes per 16 pixels
		std::mt19937 rng( 3 );
		for ( auto &b : v )
			b = uint8_t( rng() );
		return v;
	}();
	return s_Image;
}

void Convert( benchmark::State &state, const std::vector<uint8_t> &src, ImageFormat srcFormat, ImageFormat destFormat )
{
	std::vector<uint8_t> dest( kPixels * GetImageFormatDesc( destFormat )->m_nBytesPerPixel );
	for ( auto _ : state )
	{
		bool bOk = ConvertImageBetweenFormats( src.data(), srcFormat, dest.data(), destFormat, kSide, kSide );
		benchmark::DoNotOptimize( bOk );
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( src.size() ) );
}

void Memcpy( benchmark::State &state, const std::vector<uint8_t> &src )
{
	std::vector<uint8_t> dest( src.size() );
	for ( auto _ : state )
	{
		memcpy( dest.data(), src.data(), src.size() );
		benchmark::DoNotOptimize( dest.data() );
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( src.size() ) );
}

void SwapOurs( benchmark::State &state, int )
{
	Convert( state, RGBA8888Image(), ImageFormat::RGBA8888, ImageFormat::BGRA8888 );
}

void SwapMemcpy( benchmark::State &state, int )
{
	Memcpy( state, RGBA8888Image() );
}

void HalfOurs( benchmark::State &state, int )
{
	Convert( state, HalfImage(), ImageFormat::RGBA16161616F, ImageFormat::RGBA8888 );
}

void HalfMemcpy( benchmark::State &state, int )
{
	Memcpy( state, HalfImage() );
}

void DXT5Ours( benchmark::State &state, int )
{
	Convert( state, DXT5Image(), ImageFormat::DXT5, ImageFormat::RGBA8888 );
}

void DXT5Squish( benchmark::State &state, int )
{
	const std::vector<uint8_t> &src = DXT5Image();
	std::vector<uint8_t> dest( kPixels * 4 );
	omp_set_num_threads( 1 );
	for ( auto _ : state )
	{
		squish::DecompressImage( dest.data(), kSide, kSide, src.data(), squish::kDxt5 );
		benchmark::DoNotOptimize( dest.data() );
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( src.size() ) );
}

std::vector<BenchPair_t> &Pairs()
{
	static std::vector<BenchPair_t> s_Pairs = {
		{ "rgba8888_to_bgra8888", "memcpy", { kSide }, SwapOurs, SwapMemcpy },
		{ "rgba16161616f_to_rgba8888", "memcpy", { kSide }, HalfOurs, HalfMemcpy },
		{ "dxt5_to_rgba8888", "squish", { kSide }, DXT5Ours, DXT5Squish },
	};
	return s_Pairs;
}
} // namespace

int main( int argc, char **argv )
{
	return RunBenchPairs( argc, argv, Pairs(), "pixels square" );
}
