// Image-file decoding through the library against the same decode by direct libpng and
// libjpeg calls (libpng's simplified reader to RGBA, libjpeg straight to RGBA), on the same
// 2048 x 2048 files; the goal is a ratio of at most 1.05.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_ratio.h"
#include "image/imagefileloading.h"
#include "tests/common/codec_fixtures.h"

namespace
{

constexpr int kSide = 2048;

// A photo-like pattern: gradients with noise, so neither codec meets a trivial stream.
std::vector<uint8_t> Pixels( int nChannels )
{
	std::vector<uint8_t> v( size_t( kSide ) * kSide * size_t( nChannels ) );
	// A fixed seed gives the same pixels, and so the same files, on every run.
	uint32_t r = 12345;
	for ( size_t i = 0; i < v.size(); ++i )
	{
		r = r * 1103515245u + 12345u;
		const size_t px = i / size_t( nChannels );
		const int x = int( px % kSide ), y = int( px / kSide );
		// Bytes x = 80, y = 32, channel 2 give 10 + 2 + 80 plus noise of 0 to 15, so 92 to 107.
		// Sums above 255 wrap round, which adds sharp edges to the gradients.
		v[i] = uint8_t( ( x / 8 + y / 16 + int( i % size_t( nChannels ) ) * 40 + int( ( r >> 16 ) & 15 ) ) & 255 );
	}
	return v;
}

// Encoded on first use and then kept. Callers fetch the file before their timing loop, so the
// encoding is not measured.
const std::vector<uint8_t> &PngFile()
{
	static const std::vector<uint8_t> s = codec_fixtures::WritePng( { kSide, kSide, PNG_COLOR_TYPE_RGBA, 8 }, Pixels( 4 ) );
	return s;
}

const std::vector<uint8_t> &JpegFile()
{
	static const std::vector<uint8_t> s = codec_fixtures::WriteJpeg( kSide, kSide, 3, Pixels( 3 ), 90 );
	return s;
}

// Shared by both formats: the loader is given only the bytes, with no word of which codec they
// need.
void LoadOurs( benchmark::State &state, const std::vector<uint8_t> &file )
{
	for ( auto _ : state )
	{
		// A new buffer per iteration starts reading at the beginning of the file again.
		CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
		PixelImage_t image;
		if ( LoadBitmapFromBuffer( buf, image ) < 0 )
		{
			state.SkipWithError( "decode failed" );
			return;
		}
		benchmark::DoNotOptimize( image.m_pBits );
		image.Clear();
	}
	// Counts decoded RGBA bytes, 16 MiB per iteration, and not the compressed file size, so the
	// rates of both sides compare directly.
	state.SetBytesProcessed( int64_t( state.iterations() ) * kSide * kSide * 4 );
}

void PngOurs( benchmark::State &state, int )
{
	LoadOurs( state, PngFile() );
}

void PngDirect( benchmark::State &state, int )
{
	const std::vector<uint8_t> &file = PngFile();
	for ( auto _ : state )
	{
		// libpng wants the struct zeroed and its version set before the read begins.
		png_image image = {};
		image.version = PNG_IMAGE_VERSION;
		if ( !png_image_begin_read_from_memory( &image, file.data(), file.size() ) )
		{
			state.SkipWithError( "png_image_begin_read_from_memory failed" );
			return;
		}
		// Beginning the read fills in the file's own format, so the wanted one is set afterwards,
		// and before PNG_IMAGE_SIZE, which derives the output size from it.
		image.format = PNG_FORMAT_RGBA;
		std::vector<uint8_t> out( PNG_IMAGE_SIZE( image ) );
		// A row stride of 0 means tightly packed rows.
		png_image_finish_read( &image, nullptr, out.data(), 0, nullptr );
		benchmark::DoNotOptimize( out.data() );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * kSide * kSide * 4 );
}

void JpegOurs( benchmark::State &state, int )
{
	LoadOurs( state, JpegFile() );
}

void JpegDirect( benchmark::State &state, int )
{
	const std::vector<uint8_t> &file = JpegFile();
	std::vector<uint8_t> out;
	for ( auto _ : state )
	{
		int w, h;
		if ( !codec_fixtures::DirectJpegDecode( file.data(), file.size(), true, out, w, h ) )
		{
			state.SkipWithError( "libjpeg decode failed" );
			return;
		}
		benchmark::DoNotOptimize( out.data() );
		std::vector<uint8_t>().swap( out );   // a fresh buffer per decode, as ours makes
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * kSide * kSide * 4 );
}

} // namespace

int main( int argc, char **argv )
{
	// The size in each pair only labels the run: the four functions ignore it, and kSide alone
	// sets the image size.
	const std::vector<BenchPair_t> pairs = {
		{ "png_decode_rgba", "libpng_simplified", { kSide }, PngOurs, PngDirect },
		{ "jpeg_decode_rgba", "libjpeg_direct", { kSide }, JpegOurs, JpegDirect },
	};
	return RunBenchPairs( argc, argv, pairs, "pixels a side" );
}
