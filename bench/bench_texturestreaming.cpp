// The default GL texture manager's streaming frame update over 10,000 textures, against a
// named reference, on llvmpipe:
//   streaming_update   CTextureManagerGLNew::UpdateStreaming (eviction requests, the helper's
//                      plan, its sort, the budget fit and throttled loads, the clear of the
//                      frame's requests) over 10,000 resident streamable textures, each asked
//                      for at full size during the frame as render contexts do, within a pool
//                      that holds them (the steady state: nothing loads or drops), vs
//   scan_and_sort      one plain pass over the same table fields that writes one plan entry
//                      per texture, then std::sort of those 10,000 entries by target mips and
//                      handle: the least any per-frame planner that sorts must do.
// The textures are made through the manager's own paths (CreateTexture, PrepareTextureBits,
// HookUpDecodedBits) with real GL objects; their recorded lists run on this thread, where the
// GL context is current. Each frame is timed by hand; the figure is the median over 300
// frames after 30 of warm-up, printed against the 1 ms budget, with the command lists the
// update submitted beside it (GL work it caused; 0 in the steady state).
#include "gl/mobl/glentrypoints.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_glwindow.h"
#include "bench_ratio.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderthreadgl.h"
#include "gl/texturemanagergl.h"
#include "image/imageformat.h"
#include "tests/common/nullrenderdevice.h"

namespace
{
constexpr int kTextures = 10000;
constexpr int kWarmFrames = 30;
constexpr int kFrames = 300;
typedef std::chrono::steady_clock Clock_t;

// Lists wait here until this thread, where the GL context is current, runs them.
class CBenchTextureDevice final : public rctest::CNullRenderDeviceT<CRenderThreadGL>
{
public:
	void SubmitCommandLists( const RenderCommandListSubmit_t *pLists, int nCount ) override
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		m_Lists.insert( m_Lists.end(), pLists, pLists + nCount );
	}
	// Runs what was submitted; answers how many lists there were.
	int Pump()
	{
		std::vector<RenderCommandListSubmit_t> lists;
		{
			std::lock_guard<std::mutex> lock( m_Mutex );
			lists.swap( m_Lists );
		}
		for ( const RenderCommandListSubmit_t &l : lists )
		{
			Thread()->DispatchCommands( l.m_pList, l.m_bKeep );
			if ( l.m_bKeep )
				WalkCommandList( l.m_pList, true, []( const uint8_t *, uint32_t ) {} );
			ReleaseCommandBufferToPool( l.m_pList );
		}
		return int( lists.size() );
	}

private:
	std::mutex m_Mutex;
	std::vector<RenderCommandListSubmit_t> m_Lists;
};

GLMContext *s_pContext = nullptr;
GLMContext *BenchContext( CRenderDeviceBase * )
{
	return s_pContext;
}

struct Streaming_t
{
	CBenchTextureDevice *m_pDevice = nullptr;
	CTextureManagerGLNew *m_pManager = nullptr;
	std::vector<ResourceBindingBase_t> m_Bindings;
	std::vector<CTextureBase *> m_Textures;

	// 10,000 full DXT1 chains of 32, 64 and 128 texels (6 to 8 mips), about 50 MB.
	bool Open()
	{
		m_pDevice = new CBenchTextureDevice;
		m_pDevice->Thread()->SetGLMContext( s_pContext );
		// Released at once: no frames run after which deferred objects would go.
		m_pDevice->Thread()->SetHandler( RENDER_CMD_DEFER_RELEASE, []( CRenderThreadGL *, const uint8_t *p, uint8_t ) {
			RenderCmdDeferRelease_t r;
			memcpy( &r, p, sizeof( r ) );
			static_cast<CGLMTex *>( r.m_pRefCounted )->Release();
		} );
		m_pManager = new CTextureManagerGLNew( m_pDevice, nullptr, &BenchContext );
		m_pManager->InitStreamingDefaults();
		m_Bindings.assign( size_t( kTextures ), ResourceBindingBase_t{ nullptr, nullptr, 0, 1 } );
		std::vector<uint8_t> zeros;
		for ( int i = 0; i < kTextures; ++i )
		{
			const int nSize = 32 << ( i % 3 );
			TextureCreationInfo_t info;
			memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
			info.m_nWidth = info.m_nHeight = uint16_t( nSize );
			info.m_nDepth = 1;
			info.m_nNumMipLevels = uint16_t( 6 + i % 3 );
			info.m_nImageFormat = int32_t( ImageFormat::DXT1 );
			ResourceBindingBase_t &binding = m_Bindings[size_t( i )];
			CTextureBase *pTexture = m_pManager->CreateTexture( info, 0, &binding );
			if ( !pTexture )
				return false;
			binding.m_pData = pTexture;
			m_Textures.push_back( pTexture );
			const TextureSpecification_t full = m_pManager->Chunk( pTexture->m_nHandle )->m_FullSpec[TextureHandleSlot( pTexture->m_nHandle )];
			zeros.assign( size_t( TextureSpecByteSize( full ) ), 0 );
			DecodedTextureBits_t decoded{};
			m_pManager->PrepareTextureBits( &decoded, pTexture, full, zeros.data(), uint32_t( zeros.size() ), true );
			m_pManager->HookUpDecodedBits( pTexture, decoded );
			if ( i % 256 == 255 )
				m_pDevice->Pump();
		}
		m_pDevice->Pump();
		// Every texture resident and in the plan, or the figure would time an empty table.
		int nResident = 0;
		for ( CTextureBase *p : m_Textures )
			nResident += ( m_pManager->Chunk( p->m_nHandle )->m_nFlags[TextureHandleSlot( p->m_nHandle )] & ( TEXFLAG_RESIDENT | TEXFLAG_STREAMABLE ) ) ==
						 ( TEXFLAG_RESIDENT | TEXFLAG_STREAMABLE );
		RequestAll();
		CUtlVector<TextureStreamingEntry_t> plan;
		uint64_t nWanted = 0, nKept = 0, nBudget = 0;
		m_pManager->StreamingHelper().ComputeStreamingTargets( plan, &nWanted, &nKept, &nBudget );
		printf( "%d of %d textures resident, %d plan entries, %.1f MB kept of a %.0f MB pool\n", nResident, kTextures, plan.Count(),
			double( nKept ) / 1048576.0, double( nBudget ) / 1048576.0 );
		return nResident == kTextures && plan.Count() == kTextures && nKept <= nBudget;
	}
	void Close()
	{
		for ( size_t i = 0; i < m_Textures.size(); ++i )
		{
			m_Bindings[i].m_pData = nullptr;
			m_pManager->DestroyTexture( m_Textures[i], nullptr );
		}
		m_pManager->Shutdown();
		m_pDevice->Pump();
		delete m_pManager;
		m_pDevice->Pump();
		m_pDevice->Thread()->SetGLMContext( nullptr );
		delete m_pDevice;
	}
	// What the render contexts do for every texture they bind in a frame.
	void RequestAll()
	{
		for ( ResourceBindingBase_t &b : m_Bindings )
			m_pManager->SetTextureLastUsedFrame( &b, 0x7FFFFFFF );
	}
};
Streaming_t s_Streaming;

double Median( std::vector<double> v )
{
	std::sort( v.begin(), v.end() );
	return v.empty() ? 0.0 : v[v.size() / 2];
}
std::map<std::string, double> s_Medians;

void Report( benchmark::State &state, const std::string &name, const std::vector<double> &frames, int nLists )
{
	const double flMedian = Median( frames );
	s_Medians[name] = flMedian;
	state.counters["median_us"] = flMedian * 1e6;
	state.counters["lists_per_frame"] = double( nLists ) / double( frames.size() );
}

template <class FRAME>
void TimeFrames( benchmark::State &state, const std::string &name, FRAME frame )
{
	Streaming_t &s = s_Streaming;
	for ( int i = 0; i < kWarmFrames; ++i )
	{
		s.RequestAll();
		frame();
		s.m_pDevice->Pump();
	}
	std::vector<double> frames;
	frames.reserve( kFrames );
	int nLists = 0;
	for ( auto _ : state )
	{
		s.RequestAll();
		const Clock_t::time_point t0 = Clock_t::now();
		frame();
		const double fl = std::chrono::duration<double>( Clock_t::now() - t0 ).count();
		frames.push_back( fl );
		state.SetIterationTime( fl );
		nLists += s.m_pDevice->Pump();
	}
	Report( state, name, frames, nLists );
}

void UpdateOurs( benchmark::State &state )
{
	uint32_t nStamp = 1;
	TimeFrames( state, "streaming_update/ours", [&] { s_Streaming.m_pManager->UpdateStreaming( nStamp++ ); } );
}

// The fields the planner reads for a texture, one entry written per texture, the requests
// cleared, then the sort.
void UpdateScanAndSort( benchmark::State &state )
{
	CTextureManagerGLNew &m = *s_Streaming.m_pManager;
	std::vector<TextureStreamingEntry_t> plan;
	plan.reserve( size_t( kTextures ) );
	TimeFrames( state, "streaming_update/scan_and_sort", [&] {
		plan.clear();
		for ( int ci = 0; ci < m.ChunkCount(); ++ci )
		{
			CTextureInfoChunkBase *c = m.ChunkAt( ci );
			for ( uint32_t s = 0; s < c->m_nUsed; ++s )
			{
				if ( c->m_nFlags[s] & TEXFLAGS_NEVER_EVICT )
					continue;
				const TextureSpecification_t &res = c->m_ResidentSpec[s], &full = c->m_FullSpec[s];
				const uint32_t nWanted = std::max<uint32_t>( std::min<uint32_t>( c->m_nRequestedRes[s], std::max( full.m_nWidth, full.m_nHeight ) ), 1 );
				c->m_flSmoothedRes[s] = std::max( float( nWanted ), c->m_flSmoothedRes[s] );
				const int nTop = std::max<int>( std::max( res.m_nWidth, res.m_nHeight ), 1 );
				const int nTarget = std::min<int>( full.m_nNumMipLevels, res.m_nNumMipLevels + ( c->m_flSmoothedRes[s] > float( nTop ) ) );
				plan.push_back( { TextureHandle_t( ( ci << 10 ) | int( s ) ), float( c->m_nUseCount[s] ), uint16_t( nTarget ), 0 } );
				c->m_nRequestedRes[s] = 0;
			}
		}
		std::sort( plan.begin(), plan.end(), []( const TextureStreamingEntry_t &a, const TextureStreamingEntry_t &b ) {
			return a.m_nTargetMips != b.m_nTargetMips ? a.m_nTargetMips > b.m_nTargetMips : a.m_hTexture < b.m_hTexture;
		} );
		benchmark::DoNotOptimize( plan.data() );
	} );
}
} // namespace

int main( int argc, char **argv )
{
	// The driver's thread count fixed, so that runs on different machines compare.
	setenv( "LP_NUM_THREADS", "4", 0 );
	BenchGLWindow_t window;
	if ( !window.Open() )
		return 1;
	GetGLEntryPoints( 3, 3 );
	s_pContext = NewBenchGLMContext( window.m_pWindow );
	if ( !s_Streaming.Open() )
	{
		fprintf( stderr, "bench_texturestreaming: the textures could not be made\n" );
		return 1;
	}
	benchmark::RegisterBenchmark( "streaming_update/ours", UpdateOurs )->Iterations( kFrames )->UseManualTime()->Unit( benchmark::kMicrosecond );
	benchmark::RegisterBenchmark( "streaming_update/scan_and_sort", UpdateScanAndSort )
		->Iterations( kFrames )
		->UseManualTime()
		->Unit( benchmark::kMicrosecond );
	const int nResult = RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter & ) {
		auto ours = s_Medians.find( "streaming_update/ours" ), ref = s_Medians.find( "streaming_update/scan_and_sort" );
		printf( "\n" );
		if ( ours != s_Medians.end() && ref != s_Medians.end() )
			printf( "ratio streaming_update ours/scan_and_sort = %.2f  (%d textures, frame medians)\n", ours->second / ref->second, kTextures );
		if ( ours != s_Medians.end() )
			printf( "streaming frame update with %d textures: %.3f ms (budget: 1 ms)\n", kTextures, ours->second * 1e3 );
	} );
	s_Streaming.Close();
	delete s_pContext;
	window.Close();
	return nResult;
}
