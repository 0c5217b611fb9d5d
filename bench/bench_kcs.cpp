// Reading a compiled shader file of 10,000 static combos (pixel program: directory,
// every block decoded, parsed and compacted) against decoding its blocks alone with
// the same LZMA decoder; the ratio is what the reader adds to the decoding.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_ratio.h"
#include "kfx/kfx_common.h"
#include "kfx/kfx_kcs.h"
#include "kfx/kfx_lzma_buffer.h"
#include "plin1/utlbuffer.h"
#include "tests/common/kcs_test_data.h"

namespace
{
// A pixel program file kept in memory, with the offsets of its blocks. DecodeBlocks reads one
// offset past the last block, because a block ends where the next one starts.
struct File_t
{
	CUtlBuffer bytes;
	std::vector<uint32_t> offsets;
};

const File_t &PixelFile( int nCombos )
{
	// The lambda runs on the first call only, so the file is written once, outside both timed
	// loops, and the first nCombos fixes its size for the whole process.
	static File_t *s_pFile = [nCombos] {
		auto *pFile = new File_t;
		kcstest::Shader_t shader( nCombos );
		shader.Write( KFX_PROGRAM_PS, pFile->bytes );
		KfxShaderFileData_t data;
		CUtlBuffer in( pFile->bytes.Base(), pFile->bytes.TellPut(), CUtlBuffer::READ_ONLY );
		kcstest::ReadFile( data, KFX_PROGRAM_PS, in, nullptr, nullptr );
		const KfxProgramData_t &p = data.m_Programs[KFX_PROGRAM_PS];
		// The offsets are copied out because data is a local that ends with the lambda.
		pFile->offsets.assign( p.m_kcsStaticComboOffsets.begin(), p.m_kcsStaticComboOffsets.end() );
		return pFile;
	}();
	return *s_pFile;
}

void ReadSection( benchmark::State &state, int nCombos )
{
	const File_t &file = PixelFile( nCombos );
	for ( auto _ : state )
	{
		// Declared inside the loop, so each iteration fills an empty structure and also pays for
		// freeing it.
		KfxShaderFileData_t data;
		CUtlBuffer in( file.bytes.Base(), file.bytes.TellPut(), CUtlBuffer::READ_ONLY );
		if ( !kcstest::ReadFile( data, KFX_PROGRAM_PS, in, nullptr, nullptr ) )
			state.SkipWithError( "read failed" );
		benchmark::DoNotOptimize( data.m_Programs[KFX_PROGRAM_PS].m_staticComboDataArray.Count() );
	}
	state.SetItemsProcessed( int64_t( state.iterations() ) * nCombos );
}

void DecodeBlocks( benchmark::State &state, int nCombos )
{
	const File_t &file = PixelFile( nCombos );
	const auto *pBase = static_cast<const uint8_t *>( file.bytes.Base() );
	std::vector<uint8_t> out;
	for ( auto _ : state )
	{
		for ( int i = 0; i < nCombos; ++i )
		{
			// The LZMA buffer starts 4 bytes into the block. With offsets 100 and 180 it begins at
			// 104 and is 76 bytes long.
			const uint8_t *pBlock = pBase + file.offsets[size_t( i )] + 4;
			const uint32_t nBlock = file.offsets[size_t( i ) + 1] - file.offsets[size_t( i )] - 4;
			const uint32_t nActual = GetLzmaBufferActualSize( pBlock, nBlock );
			// The vector is reused across blocks, so it allocates only when a block is larger than
			// those before it.
			out.resize( nActual );
			if ( UncompressLzmaBufferInto( pBlock, nBlock, out.data(), nActual ) != nActual )
				state.SkipWithError( "decode failed" );
			benchmark::DoNotOptimize( out.data() );
		}
	}
	state.SetItemsProcessed( int64_t( state.iterations() ) * nCombos );
}
} // namespace

int main( int argc, char **argv )
{
	return RunBenchPairs( argc, argv, { { "kcs_read_static_combos", "decode_blocks_alone", { 10000 }, ReadSection, DecodeBlocks } },
		"static combos" );
}
