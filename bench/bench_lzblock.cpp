// The LZ block codec against zlib at level 1 and against memcpy, on 64 MiB that do
// not fit in cache, cut into blocks of 4 KiB and of 64 KiB (the sizes of compiled
// programs); one iteration codes every block:
//   compress     CompressLzBlock     vs deflate level 1 (one stream, reset per block)
//                                    vs memcpy of each block
//   decompress   DecompressLzBlock   vs inflate of zlib's blocks (reset per block)
//                                    vs memcpy of each block
// After the runs: "ratio <topic> ours/<reference> = x.xx" with the block size, both
// speeds in MB/s of uncompressed data and, for zlib, both compressed sizes.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_compressdata.h"
#include "bench_ratio.h"
#include "kfx/kfx_lzblock.h"

namespace
{
// Every block's compressed form, packed one after the other at fixed strides.
struct Blocks_t
{
	// Distance in bytes between slots: block i starts at i * m_nStride however small its
	// compressed form is, so blocks can be written and found without a table of offsets.
	size_t m_nStride;
	std::vector<uint8_t> m_Bytes;
	// Bytes used in each slot. Compressed() leaves this empty when compression failed, and the
	// decompress runs test for that.
	std::vector<uint32_t> m_Sizes;
	size_t Total() const
	{
		size_t n = 0;
		for ( uint32_t s : m_Sizes )
			n += s;
		return n;
	}
};

size_t BlockCount( int nBlock )
{
	// The division drops a partial block at the end. 64 MiB gives 16384 blocks of 4 KiB or 1024 of
	// 64 KiB, with nothing left over.
	return BenchCompressData().size() / size_t( nBlock );
}

// Writes into slots that NewBlocks has already sized, so the timed loop allocates nothing here. It
// stops at the first block that fails.
bool CompressOursInto( Blocks_t &blocks, int nBlock )
{
	const uint8_t *pData = BenchCompressData().data();
	for ( size_t i = 0; i < BlockCount( nBlock ); ++i )
	{
		const int n = CompressLzBlock( pData + i * size_t( nBlock ), uint32_t( nBlock ), &blocks.m_Bytes[i * blocks.m_nStride],
			uint32_t( blocks.m_nStride ) );
		if ( n <= 0 )
			return false;
		blocks.m_Sizes[i] = uint32_t( n );
	}
	return true;
}

bool CompressZlibInto( Blocks_t &blocks, int nBlock, z_stream &z )
{
	// zlib's next_in is declared without const by default; deflate only reads through it.
	uint8_t *pData = const_cast<uint8_t *>( BenchCompressData().data() );
	for ( size_t i = 0; i < BlockCount( nBlock ); ++i )
	{
		// Resetting keeps the allocated state and the level but starts a new stream, so each block
		// can later be inflated on its own.
		deflateReset( &z );
		z.next_in = pData + i * size_t( nBlock );
		z.avail_in = uInt( nBlock );
		z.next_out = &blocks.m_Bytes[i * blocks.m_nStride];
		z.avail_out = uInt( blocks.m_nStride );
		// The whole input and the whole slot are given at once, so a single Z_FINISH call has to
		// end the stream. Any other result means that the block did not complete.
		if ( deflate( &z, Z_FINISH ) != Z_STREAM_END )
			return false;
		// avail_out has counted down from the stride to the unused space. A stride of 5000 with
		// 3000 left means 2000 compressed bytes.
		blocks.m_Sizes[i] = uint32_t( blocks.m_nStride - z.avail_out );
	}
	return true;
}

Blocks_t NewBlocks( int nBlock )
{
	Blocks_t blocks;
	// compressBound is zlib's worst case for a block of this length, and 64 bytes are added on
	// top. Both codecs get the same slot size, and CompressLzBlock receives it as its output
	// limit.
	blocks.m_nStride = compressBound( uLong( nBlock ) ) + 64;
	blocks.m_Bytes.resize( blocks.m_nStride * BlockCount( nBlock ) );
	blocks.m_Sizes.resize( BlockCount( nBlock ) );
	return blocks;
}

// Holds the deflate state for a scope, so that its allocation stays outside the timed loop and the
// early return in CompressZlib still frees it.
struct ZDeflate_t
{
	z_stream z = {};
	ZDeflate_t() { deflateInit( &z, 1 ); }
	~ZDeflate_t() { deflateEnd( &z ); }
};

// The compressed blocks of each side and size, made once.
const Blocks_t &Compressed( bool bZlib, int nBlock )
{
	// References to map elements stay valid when others are inserted, so a caller can keep its
	// result while further sides and sizes are added.
	static std::map<std::pair<bool, int>, Blocks_t> s_Cache;
	auto it = s_Cache.find( { bZlib, nBlock } );
	if ( it != s_Cache.end() )
		return it->second;
	Blocks_t blocks = NewBlocks( nBlock );
	ZDeflate_t z;
	// A failure is cached as a block set without sizes. The decompress loops then do nothing, and
	// the check after them reports the error.
	if ( !( bZlib ? CompressZlibInto( blocks, nBlock, z.z ) : CompressOursInto( blocks, nBlock ) ) )
		blocks.m_Sizes.clear();
	return s_Cache.emplace( std::pair{ bZlib, nBlock }, std::move( blocks ) ).first->second;
}

// The counter name must match the one that PrintRatio looks up. The bytes processed are the
// uncompressed ones, so the speeds of all sides compare directly.
void Finish( benchmark::State &state, size_t nCompressed )
{
	state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( BenchCompressData().size() ) );
	state.counters["compressed_bytes"] = double( nCompressed );
}

void CompressOurs( benchmark::State &state, int nBlock )
{
	// Allocated once and overwritten by each iteration; Total() after the loop therefore describes
	// the last one.
	Blocks_t blocks = NewBlocks( nBlock );
	for ( auto _ : state )
	{
		if ( !CompressOursInto( blocks, nBlock ) )
		{
			state.SkipWithError( "CompressLzBlock failed" );
			return;
		}
		benchmark::DoNotOptimize( blocks.m_Bytes.data() );
	}
	Finish( state, blocks.Total() );
}

void CompressZlib( benchmark::State &state, int nBlock )
{
	Blocks_t blocks = NewBlocks( nBlock );
	ZDeflate_t z;
	for ( auto _ : state )
	{
		if ( !CompressZlibInto( blocks, nBlock, z.z ) )
		{
			state.SkipWithError( "deflate failed" );
			return;
		}
		benchmark::DoNotOptimize( blocks.m_Bytes.data() );
	}
	Finish( state, blocks.Total() );
}

// Serves as the memcpy side of both topics. It copies block by block, so the loop has the same
// steps as the codecs' loops.
void CopyBlocks( benchmark::State &state, int nBlock )
{
	const std::vector<uint8_t> &data = BenchCompressData();
	std::vector<uint8_t> out( data.size() );
	for ( auto _ : state )
	{
		for ( size_t i = 0; i < BlockCount( nBlock ); ++i )
			memcpy( &out[i * size_t( nBlock )], &data[i * size_t( nBlock )], size_t( nBlock ) );
		benchmark::DoNotOptimize( out.data() );
	}
	Finish( state, data.size() );
}

void DecompressOurs( benchmark::State &state, int nBlock )
{
	const Blocks_t &blocks = Compressed( false, nBlock );
	std::vector<uint8_t> out( BenchCompressData().size() );
	for ( auto _ : state )
	{
		for ( size_t i = 0; i < blocks.m_Sizes.size(); ++i )
		{
			// Only a return value of exactly nBlock counts as success, so a short block ends the
			// run at once.
			if ( DecompressLzBlock( &blocks.m_Bytes[i * blocks.m_nStride], blocks.m_Sizes[i], &out[i * size_t( nBlock )],
					 uint32_t( nBlock ) ) != nBlock )
			{
				state.SkipWithError( "DecompressLzBlock failed" );
				return;
			}
		}
		benchmark::DoNotOptimize( out.data() );
	}
	// Compared once after the loop, so that the check costs no measured time. It covers whole
	// blocks only, and the empty test comes first to catch a failed Compressed().
	if ( blocks.m_Sizes.empty() || memcmp( out.data(), BenchCompressData().data(), BlockCount( nBlock ) * size_t( nBlock ) ) != 0 )
		state.SkipWithError( "our blocks decoded to other bytes" );
	Finish( state, blocks.Total() );
}

void DecompressZlib( benchmark::State &state, int nBlock )
{
	const Blocks_t &blocks = Compressed( true, nBlock );
	std::vector<uint8_t> out( BenchCompressData().size() );
	// Zeroed allocator fields make zlib use its default allocator, and inflateInit also reads
	// next_in and avail_in, so they must be set before it.
	z_stream z = {};
	inflateInit( &z );
	for ( auto _ : state )
	{
		for ( size_t i = 0; i < blocks.m_Sizes.size(); ++i )
		{
			inflateReset( &z );
			z.next_in = const_cast<uint8_t *>( &blocks.m_Bytes[i * blocks.m_nStride] );
			z.avail_in = blocks.m_Sizes[i];
			z.next_out = &out[i * size_t( nBlock )];
			z.avail_out = uInt( nBlock );
			if ( inflate( &z, Z_FINISH ) != Z_STREAM_END )
			{
				state.SkipWithError( "inflate failed" );
				// No destructor ends this stream, so the early return has to do it as well as the
				// normal path.
				inflateEnd( &z );
				return;
			}
		}
		benchmark::DoNotOptimize( out.data() );
	}
	inflateEnd( &z );
	if ( blocks.m_Sizes.empty() || memcmp( out.data(), BenchCompressData().data(), BlockCount( nBlock ) * size_t( nBlock ) ) != 0 )
		state.SkipWithError( "zlib's blocks decoded to other bytes" );
	Finish( state, blocks.Total() );
}

const int kBlockSizes[] = { 4096, 65536 };

void PrintRatio( const CBenchRatioReporter &reporter, const char *topic, const char *reference, int nBlock )
{
	// Google Benchmark appends "/real_time" to the name of a run registered with UseRealTime, so
	// the lookup needs the same suffix.
	const std::string ours = BenchPairRunName( topic, "ours", nBlock ) + "/real_time";
	const std::string theirs = BenchPairRunName( topic, reference, nBlock ) + "/real_time";
	const double tOurs = reporter.SecondsPerIteration( ours );
	const double tTheirs = reporter.SecondsPerIteration( theirs );
	// Without a positive time on both sides there is no ratio to form, so the line is left out.
	if ( tOurs <= 0 || tTheirs <= 0 )
		return;
	// Megabytes here are 10^6 bytes, so 64 MiB count as about 67.1 MB. With 0.05 s for ours and
	// 0.10 s for the reference, the line shows a ratio of 0.50 and about 1342 against 671 MB/s.
	const double mb = double( BenchCompressData().size() ) / 1e6;
	printf( "ratio %s ours/%s = %.2f  (%d-byte blocks; %.0f MB/s vs %.0f MB/s", topic, reference, tOurs / tTheirs, nBlock,
		mb / tOurs, mb / tTheirs );
	// memcpy compresses nothing, so its size would say nothing.
	if ( strcmp( reference, "memcpy" ) != 0 )
		printf( "; %.0f vs %.0f compressed bytes", reporter.Counter( ours, "compressed_bytes" ),
			reporter.Counter( theirs, "compressed_bytes" ) );
	printf( ")\n" );
}
} // namespace

int main( int argc, char **argv )
{
	struct Run_t
	{
		const char *topic;
		const char *side;
		void ( *fn )( benchmark::State &, int );
	};
	// CopyBlocks is listed under both topics because PrintRatio looks up a reference by topic,
	// side and block size.
	const Run_t runs[] = {
		{ "lzblock_compress", "ours", CompressOurs },
		{ "lzblock_compress", "zlib1", CompressZlib },
		{ "lzblock_compress", "memcpy", CopyBlocks },
		{ "lzblock_decompress", "ours", DecompressOurs },
		{ "lzblock_decompress", "zlib1", DecompressZlib },
		{ "lzblock_decompress", "memcpy", CopyBlocks },
	};
	for ( int nBlock : kBlockSizes )
	{
		for ( const Run_t &r : runs )
		{
			// The registered lambda runs after these loops have ended, so it captures copies of
			// the function pointer and the block size.
			auto fn = r.fn;
			benchmark::RegisterBenchmark( BenchPairRunName( r.topic, r.side, nBlock ).c_str(),
				[fn, nBlock]( benchmark::State &st ) { fn( st, nBlock ); } )
				->UseRealTime()
				->Unit( benchmark::kMillisecond );
		}
	}
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\n" );
		for ( int nBlock : kBlockSizes )
			for ( const char *topic : { "lzblock_compress", "lzblock_decompress" } )
				for ( const char *reference : { "zlib1", "memcpy" } )
					PrintRatio( reporter, topic, reference, nBlock );
	} );
}
