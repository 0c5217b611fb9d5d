// The texture manager against named references, same data for both sides:
//   frame update    the once-per-frame update (the streaming planner) over 10,000 resident
//                   textures, each asked for at full size during the frame as render contexts
//                   do, within a pool that holds them (the steady state), vs one plain pass
//                   that reads the same table fields; the goal is below 1 ms a frame, printed
//                   beside the ratio
//   YCoCg DXT5      the re-encoding of a 1024 x 1024 image vs direct stb_compress_dxt_block
//                   on the same image's blocks (the conversion is the difference; goal <= 1.05)
// After the runs, one line per pair: "ratio <topic> ours/<reference> = x.xx"
// (time of ours divided by time of the reference; below 1 means ours is faster).
#include <cstring>
#include <random>
#include <vector>

#include <stb_dxt.h>

#include "bench_ratio.h"
#include "image/imageformat.h"
#include "image/pixelimage.h"
#include "rendercore/texturemanagerbase.h"

namespace
{
class CBenchTexture final : public CTextureBase
{
};

// A manager whose backend does nothing: the frame update plans and changes nothing.
class CBenchTextureManager final : public CTextureManagerBase
{
public:
	CTextureBase *CreateTexture( const TextureCreationInfo_t &, uint32_t, ResourceBindingBase_t * ) override { return nullptr; }
	int DestroyTexture( CTextureBase *, IResourceReleaseInfo * ) override { return 0; }
	void OnTextureLoadFailed( CTextureBase * ) override {}
	void DropTextureBits( CTextureBase * ) override {}
	bool PrepareTextureBits( DecodedTextureBits_t *, CTextureBase *, const TextureSpecification_t &, void *, uint32_t, bool ) override
	{
		return true;
	}
	void HookUpDecodedBits( CTextureBase *, DecodedTextureBits_t & ) override {}
	void ReleaseDecodedBits( DecodedTextureBits_t & ) override {}
	CTextureBase *FindTextureEntry( ResourceBindingBase_t * ) override { return nullptr; }
	ResourceBindingBase_t *FindOrCreateTexture( const char *, bool, const TextureCreationInfo_t & ) override { return nullptr; }
	CTextureBase *GetFallbackTexture( int ) override { return nullptr; }
	void UpdateStreaming( uint32_t ) override { m_Helper.Update( nullptr ); }

	CTextureStreamingHelper m_Helper{ this };
};

constexpr int kTextures = 10000;

struct FrameFixture_t
{
	FrameFixture_t()
	{
		textures.resize( kTextures );
		records.resize( kTextures );
		names.resize( kTextures );
		for ( int i = 0; i < kTextures; ++i )
		{
			names[size_t( i )].m_pszName = "materials/bench.ktex";
			records[size_t( i )] = { &textures[size_t( i )], &names[size_t( i )], 0, 1 };
			TextureCreationInfo_t info;
			memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
			int nSize = 64 << ( i % 4 );
			info.m_nWidth = info.m_nHeight = uint16_t( nSize );
			info.m_nDepth = 1;
			info.m_nNumMipLevels = uint16_t( 7 + i % 4 );
			info.m_nImageFormat = i % 2 ? 0 : 15;
			manager.InitTextureRecord( &textures[size_t( i )], info, 0, &records[size_t( i )] );
			CTextureInfoChunkBase *c = manager.Chunk( textures[size_t( i )].m_nHandle );
			int s = TextureHandleSlot( textures[size_t( i )].m_nHandle );
			c->m_nFlags[s] |= TEXFLAG_RESIDENT;
			c->m_ResidentSpec[s] = c->m_FullSpec[s];
		}
		manager.SetTexturePoolSize( 8192 );   // about 4 GB resident
	}
	~FrameFixture_t()
	{
		for ( CBenchTexture &t : textures )
			manager.FreeTextureSlot( &t );
		manager.DeleteQueuedTextures();
	}
	CBenchTextureManager manager;
	std::vector<CBenchTexture> textures;
	std::vector<ResourceBindingBase_t> records;
	std::vector<ResourceNameInfo_t> names;
};

FrameFixture_t &Frame()
{
	static FrameFixture_t *s_p = new FrameFixture_t;
	return *s_p;
}

void FrameUpdateOurs( benchmark::State &state, int )
{
	FrameFixture_t &f = Frame();
	uint32_t nStamp = 1;
	for ( auto _ : state )
	{
		for ( ResourceBindingBase_t &r : f.records )
			f.manager.SetTextureLastUsedFrame( &r, 0x7FFFFFFF );
		f.manager.FrameUpdate( nStamp++ );
	}
}

// The same fields, read once per texture: flags, requests, smoothed requests, both sizes.
void FrameUpdatePlainPass( benchmark::State &state, int )
{
	FrameFixture_t &f = Frame();
	for ( auto _ : state )
	{
		uint64_t nSum = 0;
		for ( int ci = 0; ci < f.manager.ChunkCount(); ++ci )
		{
			CTextureInfoChunkBase *c = f.manager.ChunkAt( ci );
			for ( uint32_t s = 0; s < c->m_nUsed; ++s )
			{
				if ( c->m_nFlags[s] & TEXFLAGS_NEVER_EVICT )
					continue;
				nSum += c->m_nRequestedRes[s] + uint64_t( c->m_flSmoothedRes[s] ) + c->m_ResidentSpec[s].m_nWidth +
						c->m_FullSpec[s].m_nNumMipLevels + uint64_t( c->m_nUseCount[s] );
				c->m_nRequestedRes[s] = 0;
			}
		}
		benchmark::DoNotOptimize( nSum );
	}
}

constexpr int kImageSide = 1024;

const PixelImage_t &Image()
{
	static PixelImage_t *s_p = [] {
		auto *p = new PixelImage_t;
		p->Init( kImageSide, kImageSide, ImageFormat::RGBA8888 );
		std::mt19937 rng( 7 );
		for ( int y = 0; y < kImageSide; ++y )
			for ( int x = 0; x < kImageSide; ++x )
			{
				// Smooth colour with noise, as photographs and paintings are.
				uint32_t r = uint32_t( ( x * 255 ) / kImageSide ) + rng() % 16, g = uint32_t( ( y * 255 ) / kImageSide ) + rng() % 16;
				uint32_t b = uint32_t( ( ( x + y ) * 127 ) / kImageSide ) + rng() % 16;
				p->SetPixelRGBA( x, y, std::min( r, 255u ) | std::min( g, 255u ) << 8 | std::min( b, 255u ) << 16 | 0xFFu << 24 );
			}
		return p;
	}();
	return *s_p;
}

void YCoCgOurs( benchmark::State &state, int )
{
	const PixelImage_t &image = Image();
	for ( auto _ : state )
	{
		uint8_t *p = CTextureManagerBase::CompressImageToYCoCgDXT5( image, kImageSide, kImageSide );
		benchmark::DoNotOptimize( p );
		delete[] p;
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * kImageSide * kImageSide * 4 );
}

void YCoCgStbDirect( benchmark::State &state, int )
{
	const PixelImage_t &image = Image();
	for ( auto _ : state )
	{
		auto *pOut = new uint8_t[size_t( kImageSide ) * kImageSide];
		uint8_t *pDest = pOut;
		uint8_t block[64];
		for ( int by = 0; by < kImageSide / 4; ++by )
			for ( int bx = 0; bx < kImageSide / 4; ++bx )
			{
				for ( int r = 0; r < 4; ++r )
					memcpy( block + r * 16, image.m_pBits + size_t( by * 4 + r ) * size_t( image.m_nStride ) + size_t( bx ) * 16, 16 );
				stb_compress_dxt_block( pDest, block, 1, STB_DXT_NORMAL );
				pDest += 16;
			}
		benchmark::DoNotOptimize( pOut );
		delete[] pOut;
	}
	state.SetBytesProcessed( int64_t( state.iterations() ) * kImageSide * kImageSide * 4 );
}
} // namespace

int main( int argc, char **argv )
{
	std::vector<BenchPair_t> pairs = {
		{ "texture_frame_update", "plain_pass", { kTextures }, FrameUpdateOurs, FrameUpdatePlainPass },
		{ "ycocg_dxt5", "stb_compress_dxt_block", { kImageSide }, YCoCgOurs, YCoCgStbDirect },
	};
	RegisterBenchPairs( pairs );
	return RunBenchmarksWithRatios( argc, argv, [&pairs]( const CBenchRatioReporter &reporter ) {
		printf( "\n" );
		PrintBenchPairRatio( reporter, "texture_frame_update", "plain_pass", kTextures, "10000 textures" );
		PrintBenchPairRatio( reporter, "ycocg_dxt5", "stb_compress_dxt_block", kImageSide, "1024 x 1024 image" );
		double t = reporter.SecondsPerIteration( BenchPairRunName( "texture_frame_update", "ours", kTextures ) );
		if ( t > 0 )
			printf( "frame update with %d textures: %.3f ms (goal: below 1 ms)\n", kTextures, t * 1e3 );
	} );
}
