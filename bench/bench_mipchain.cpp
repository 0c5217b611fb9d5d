// Mip-chain generation of an RGBA8888 image with gamma 2.2 in and out: BuildMipChain against
// stb_image_resize doing the same levels (each made from the full source with a box filter in
// linear light, alpha filtered as stored, the top level copied) on the same image, 16 MB at
// 2048 x 2048 so that the source does not fit in cache.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

#include "bench_ratio.h"
#include "image/resample.h"

namespace
{

std::vector<uint8_t> Pixels( int nSide )
{
	std::vector<uint8_t> v( size_t( nSide ) * nSide * 4 );
	uint32_t r = 12345;
	for ( size_t i = 0; i < v.size(); ++i )
	{
		r = r * 1103515245u + 12345u;
		v[i] = uint8_t( ( i / 4 % size_t( nSide ) ) / 8 + ( r >> 27 ) );
	}
	return v;
}

void MipChainOurs( benchmark::State &state, int nSide )
{
	const std::vector<uint8_t> src = Pixels( nSide );
	std::vector<uint8_t> dst( size_t( GetImageMemorySize( nSide, nSide, 1, 0, ImageFormat::RGBA8888 ) ) );
	for ( auto _ : state )
	{
		BuildMipChain( src.data(), dst.data(), nSide, nSide, 1, ImageFormat::RGBA8888, 0, 2.2f, 2.2f );
		benchmark::DoNotOptimize( dst.data() );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( dst.size() ) );
}

void MipChainStb( benchmark::State &state, int nSide )
{
	const std::vector<uint8_t> src = Pixels( nSide );
	std::vector<uint8_t> dst( size_t( GetImageMemorySize( nSide, nSide, 1, 0, ImageFormat::RGBA8888 ) ) );
	for ( auto _ : state )
	{
		memcpy( dst.data(), src.data(), src.size() );
		uint8_t *pLevel = dst.data() + src.size();
		for ( int w = nSide / 2; w >= 1; pLevel += size_t( w ) * w * 4, w /= 2 )
			stbir_resize_uint8_generic( src.data(), nSide, nSide, 0, pLevel, w, w, 0, 4, 3, STBIR_FLAG_ALPHA_PREMULTIPLIED,
				STBIR_EDGE_WRAP, STBIR_FILTER_BOX, STBIR_COLORSPACE_SRGB, nullptr );
		benchmark::DoNotOptimize( dst.data() );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( dst.size() ) );
}

} // namespace

int main( int argc, char **argv )
{
	const std::vector<BenchPair_t> pairs = {
		{ "mip_chain_rgba8888", "stb_image_resize", { 512, 2048 }, MipChainOurs, MipChainStb },
	};
	return RunBenchPairs( argc, argv, pairs, "pixels a side" );
}
