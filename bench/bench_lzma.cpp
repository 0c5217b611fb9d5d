// The LZMA buffer against xz's liblzma at the same coder settings (LZMA1, lc 3,
// lp 0, pb 2, dictionary 2^18, nice length 64, BT4 match finder, normal mode), on
// 64 MiB that do not fit in cache:
//   compress     CompressLzmaBuffer            vs lzma_raw_buffer_encode (raw LZMA1)
//   decompress   UncompressLzmaBufferInto      vs liblzma's decoder of the same stream
//                                                 (behind the 13-byte header it reads)
// After the runs: the time ratio ours/liblzma, both speeds in MB/s of uncompressed
// data, and both compressed sizes.
#include <lzma.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_compressdata.h"
#include "bench_ratio.h"
#include "kfx/kfx_lzma_buffer.h"

namespace
{
// 2^18 is a dictionary of 262144 bytes. Our encoder takes the exponent and liblzma takes the size
// in bytes, so both are derived from this constant.
constexpr int kDictionaryExponent = 18;

lzma_options_lzma ReferenceOptions()
{
	lzma_options_lzma opt;
	// The preset fills in the whole structure, including fields not named below, so it must come
	// before the assignments that override it.
	lzma_lzma_preset( &opt, 6 );
	opt.dict_size = 1u << kDictionaryExponent;
	opt.lc = 3;
	opt.lp = 0;
	opt.pb = 2;
	opt.mode = LZMA_MODE_NORMAL;
	opt.nice_len = 64;
	opt.mf = LZMA_MF_BT4;
	opt.depth = 0;   // the match finder's default, 16 + nice length / 2, as the SDK's
	return opt;
}

// Our buffer of the whole data, made once.
const std::vector<uint8_t> &OurBuffer()
{
	// Both decoders take their input from this one buffer, so their times differ by decoder and
	// not by how well the data was compressed.
	static const std::vector<uint8_t> s_Buffer = [] {
		const std::vector<uint8_t> &data = BenchCompressData();
		uint32_t n = 0;
		uint8_t *p = CompressLzmaBuffer( data.data(), uint32_t( data.size() ), &n, kDictionaryExponent );
		// Copied into a vector so that the encoder's own allocation can be released at once with
		// FreeLzmaBuffer.
		std::vector<uint8_t> v( p, p + n );
		FreeLzmaBuffer( p );
		return v;
	}();
	return s_Buffer;
}

void CompressOurs( benchmark::State &state )
{
	const std::vector<uint8_t> &data = BenchCompressData();
	uint32_t n = 0;
	for ( auto _ : state )
	{
		// Each call returns a new buffer, which is freed in the same iteration, so the measured
		// time includes both. n keeps the last size for the counter.
		uint8_t *p = CompressLzmaBuffer( data.data(), uint32_t( data.size() ), &n, kDictionaryExponent );
		if ( !p )
		{
			state.SkipWithError( "CompressLzmaBuffer failed" );
			return;
		}
		benchmark::DoNotOptimize( p );
		FreeLzmaBuffer( p );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( data.size() ) );
	state.counters["compressed_bytes"] = double( n );
}

void CompressLiblzma( benchmark::State &state )
{
	const std::vector<uint8_t> &data = BenchCompressData();
	lzma_options_lzma opt = ReferenceOptions();
	// The LZMA_VLI_UNKNOWN entry ends the filter chain. The first entry only points to opt, so opt
	// has to live as long as the filters are used.
	const lzma_filter filters[2] = { { LZMA_FILTER_LZMA1, &opt }, { LZMA_VLI_UNKNOWN, nullptr } };
	// Room for data that does not shrink: the input plus about 5 percent plus 64 KiB. 67108864
	// input bytes give 70529839.
	std::vector<uint8_t> out( data.size() / 20 * 21 + 65536 );
	size_t nOut = 0;
	for ( auto _ : state )
	{
		// The encoder writes from position nOut and advances it, so without this reset the second
		// iteration would append to the first one's output.
		nOut = 0;
		if ( lzma_raw_buffer_encode( filters, nullptr, data.data(), data.size(), out.data(), &nOut, out.size() ) != LZMA_OK )
		{
			state.SkipWithError( "lzma_raw_buffer_encode failed" );
			return;
		}
		benchmark::DoNotOptimize( out.data() );
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( data.size() ) );
	state.counters["compressed_bytes"] = double( nOut );
}

void DecompressOurs( benchmark::State &state )
{
	const std::vector<uint8_t> &data = BenchCompressData();
	const std::vector<uint8_t> &buffer = OurBuffer();
	std::vector<uint8_t> out( data.size() );
	for ( auto _ : state )
	{
		// The returned byte count has to equal the size of the original data; a shorter result
		// ends the run.
		if ( UncompressLzmaBufferInto( buffer.data(), buffer.size(), out.data(), out.size() ) != data.size() )
		{
			state.SkipWithError( "UncompressLzmaBufferInto failed" );
			return;
		}
		benchmark::DoNotOptimize( out.data() );
	}
	// The full comparison runs once on the last iteration's output, outside the measured time.
	if ( out != data )
		state.SkipWithError( "our decoder gave other bytes" );
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( data.size() ) );
	state.counters["compressed_bytes"] = double( buffer.size() );
}

void DecompressLiblzma( benchmark::State &state )
{
	const std::vector<uint8_t> &data = BenchCompressData();
	const std::vector<uint8_t> &buffer = OurBuffer();
	// The same stream behind the header liblzma's decoder reads: the 5 property
	// bytes and the uncompressed size as 8 bytes, least significant first.
	std::vector<uint8_t> stream( 13 );
	// Our buffer keeps the property bytes at offset 12. They go to the front of the new header,
	// and the size fills bytes 5 to 12.
	memcpy( stream.data(), buffer.data() + 12, 5 );
	// For a size of 0x04000000 only i = 3 gives a nonzero byte: stream[8] becomes 4.
	for ( int i = 0; i < 8; ++i )
		stream[size_t( 5 + i )] = uint8_t( uint64_t( data.size() ) >> ( 8 * i ) );
	// Our own header is skipped, and the compressed data follows the 13 bytes unchanged.
	stream.insert( stream.end(), buffer.begin() + LZMA_BUFFER_HEADER_SIZE, buffer.end() );
	std::vector<uint8_t> out( data.size() );
	for ( auto _ : state )
	{
		lzma_stream s = LZMA_STREAM_INIT;
		// UINT64_MAX sets no memory limit. The decoder is created anew in each iteration, so its
		// setup is part of the measured time.
		if ( lzma_alone_decoder( &s, UINT64_MAX ) != LZMA_OK )
		{
			state.SkipWithError( "lzma_alone_decoder failed" );
			return;
		}
		s.next_in = stream.data();
		s.avail_in = stream.size();
		s.next_out = out.data();
		s.avail_out = out.size();
		// All input and the full output space are supplied, so one call can finish. The decoder
		// knows the size from the header and reports LZMA_STREAM_END once it has produced that
		// many bytes.
		const lzma_ret r = lzma_code( &s, LZMA_FINISH );
		// Ended before the result is tested, so the failure path frees the decoder too.
		lzma_end( &s );
		if ( r != LZMA_STREAM_END )
		{
			state.SkipWithError( "liblzma's decoder failed" );
			return;
		}
		benchmark::DoNotOptimize( out.data() );
	}
	if ( out != data )
		state.SkipWithError( "liblzma's decoder gave other bytes" );
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( data.size() ) );
	// This size includes the 13-byte header, while the counter of our side includes our own
	// header, so the two differ slightly for the same compressed data.
	state.counters["compressed_bytes"] = double( stream.size() );
}

void PrintPair( const CBenchRatioReporter &reporter, const char *topic )
{
	// The suffix is the one Google Benchmark adds for UseRealTime; without it the lookup would not
	// match the run's name.
	const std::string ours = BenchPairRunName( topic, "ours" ) + "/real_time";
	const std::string theirs = BenchPairRunName( topic, "liblzma" ) + "/real_time";
	const double tOurs = reporter.SecondsPerIteration( ours );
	const double tTheirs = reporter.SecondsPerIteration( theirs );
	// A pair without a positive time on both sides prints nothing, which also avoids dividing by
	// zero.
	if ( tOurs <= 0 || tTheirs <= 0 )
		return;
	const double mb = double( BenchCompressData().size() ) / 1e6;
	printf( "ratio %s ours/liblzma = %.2f  (%.1f MB/s vs %.1f MB/s; %.0f vs %.0f compressed bytes of %zu)\n", topic,
		tOurs / tTheirs, mb / tOurs, mb / tTheirs, reporter.Counter( ours, "compressed_bytes" ),
		reporter.Counter( theirs, "compressed_bytes" ), BenchCompressData().size() );
}
} // namespace

int main( int argc, char **argv )
{
	// These names are written out in full and have to match what BenchPairRunName builds from
	// topic and side in PrintPair, otherwise the ratio line has no times to use.
	benchmark::RegisterBenchmark( "lzma_compress/ours", CompressOurs )->UseRealTime()->Unit( benchmark::kMillisecond );
	benchmark::RegisterBenchmark( "lzma_compress/liblzma", CompressLiblzma )->UseRealTime()->Unit( benchmark::kMillisecond );
	benchmark::RegisterBenchmark( "lzma_decompress/ours", DecompressOurs )->UseRealTime()->Unit( benchmark::kMillisecond );
	benchmark::RegisterBenchmark( "lzma_decompress/liblzma", DecompressLiblzma )->UseRealTime()->Unit( benchmark::kMillisecond );
	// The callback needs the times of finished runs, so it is handed over here and prints one line
	// for each topic.
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\n" );
		PrintPair( reporter, "lzma_compress" );
		PrintPair( reporter, "lzma_decompress" );
	} );
}
