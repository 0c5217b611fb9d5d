// The default GL texture manager on llvmpipe: plain 2D textures without bits show their
// own fallback bits through pooled objects (read back from the driver), other kinds drop
// to a built-in of their reflectivity's luminance, mips are removed by copying the kept
// levels into a smaller object, and the streaming step runs under a watchdog scope.
#include "tests/gl/texturemanager/texturemanagergl_fixture.h"

#include <atomic>
#include <thread>

#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "rendercore/rendercommands.h"

using namespace texmgrtest;

// The headers of the records the managers write.
static_assert( RenderCommandHeader( RENDER_CMD_ALLOCATE_TEXTURE_STORAGE ) == 0x00100041u );
static_assert( RenderCommandHeader( RENDER_CMD_DEFER_RELEASE ) == 0x0018001Eu );
static_assert( RenderCommandHeader( RENDER_CMD_RETURN_FALLBACK_OBJECT ) == 0x0010804Eu );
static_assert( RenderCommandHeader( RENDER_CMD_FILL_FALLBACK_TEXTURES ) == 0x0004804Du );
static_assert( RenderCommandHeader( RENDER_CMD_UPLOAD_TEXTURE_DATA ) == 0x0028004Fu );

namespace
{
// The newer manager, with a hold on the first bind that takes a pool entry, so that a
// second bind can claim the fallback slot meanwhile.
class CTestTextureManagerGLNew final : public CTestManager<CTextureManagerGLNew>
{
public:
	using CTestManager<CTextureManagerGLNew>::CTestManager;
	void HoldFirstTake( bool bHold ) { m_bHold = bHold; }
	void ReleaseHold() { m_bReleased = true; }
	int EntriesTaken() const { return m_nTaken.load(); }
	int EntriesMade() { AUTO_LOCK( m_PoolMutex ); return m_PoolEntries.Count(); }
	// Empties the pool without freeing what it holds (entries the test made itself).
	void ForgetPool() { m_FallbackPool.DetachAll(); }

protected:
	void OnFallbackEntryTaken() override
	{
		if ( m_nTaken.fetch_add( 1 ) == 0 && m_bHold )
			while ( !m_bReleased.load() )
				std::this_thread::yield();
	}

private:
	bool m_bHold = false;
	std::atomic<bool> m_bReleased{ false };
	std::atomic<int> m_nTaken{ 0 };
};

// A resource record naming a texture, as the resource system's would.
struct Binding_t : ResourceBindingBase_t
{
	Binding_t() : ResourceBindingBase_t{ nullptr, nullptr, 0, 1 } {}
};

std::vector<uint8_t> Pattern( size_t n, uint8_t nSeed )
{
	std::vector<uint8_t> v( n );
	for ( size_t i = 0; i < n; ++i )
		v[i] = uint8_t( i * 13 + nSeed );
	return v;
}
} // namespace

class TextureManagerGLNewTest : public TextureManagerFixture<CTestTextureManagerGLNew>
{
protected:
	// A plain 2D texture made as the resource loader makes it: without bits, showing its
	// fallback bits (the block's last 1024 bytes).
	CTextureBase *MakeFallbackTexture( Binding_t &binding, const std::vector<uint8_t> &fallback, int nSize = 64 )
	{
		TextureCreationInfo_t info = Info( nSize, nSize, 1, ImageFormat::DXT1, 0 );
		info.m_DataBlocks.AddToTail( { uint32_t( fallback.size() ), fallback.data(), TEXTURE_DATA_FALLBACK_BITS } );
				CTextureBase *pTexture = m_pManager->CreateTexture( info, 0, &binding );
		binding.m_pData = pTexture;
		return pTexture;
	}
	void RecordFill()
	{
		CRenderContextPtr context( m_pDevice.get() );
		RenderCmdHeaderOnly_t rec{ RenderCommandHeader( RENDER_CMD_FILL_FALLBACK_TEXTURES ) };
		ASSERT_TRUE( context.Record( rec ) );
	}
	// A resident plain 2D RGBA8888 texture of nMips levels whose bits are given.
	CTextureBase *MakeResidentTexture( Binding_t &binding, int nSize, int nMips, const std::vector<uint8_t> *pBits = nullptr )
	{
		TextureCreationInfo_t info = Info( nSize, nSize, 1, ImageFormat::RGBA8888, 0 );
		info.m_nNumMipLevels = uint16_t( nMips );
		CTextureBase *pTexture = m_pManager->CreateTexture( info, 0, &binding );
		binding.m_pData = pTexture;
		const TextureSpecification_t full = m_pManager->ChunkOfTexture( pTexture )->m_FullSpec[TextureHandleSlot( pTexture->m_nHandle )];
		DecodedTextureBits_t decoded{};
		std::vector<uint8_t> zeros;
		if ( !pBits )
		{
			zeros.assign( size_t( TextureSpecByteSize( full ) ), 0 );
			pBits = &zeros;
		}
		m_pManager->PrepareTextureBits( &decoded, pTexture, full, const_cast<uint8_t *>( pBits->data() ), uint32_t( pBits->size() ), true );
		m_pManager->HookUpDecodedBits( pTexture, decoded );
		Pump();
		return pTexture;
	}
	CTextureInfoChunkBase *ChunkOf( const CTextureBase *p ) { return m_pManager->ChunkOfTexture( p ); }
	int SlotOf( const CTextureBase *p ) { return TextureHandleSlot( p->m_nHandle ); }
};

// The texture's own 1 KB of DXT5 shows once the fill has run; its object goes back to the
// pool with the texture and the next texture shows its own bits in the same object.
TEST_F( TextureManagerGLNewTest, FallbackOnlyTexturesShowTheirOwnBitsThroughPooledObjects )
{
	EXPECT_EQ( g_pTextureManagerGLNew, m_pManager.get() );
	const std::vector<uint8_t> bitsA = Pattern( 1360, 5 ), bitsB = Pattern( 1024, 77 );
	Binding_t a, b;
	CTextureBase *pA = MakeFallbackTexture( a, bitsA );
	ASSERT_NE( pA, nullptr );
	EXPECT_EQ( Flags( pA ) & ( TEXFLAG_RESIDENT | TEXFLAG_FALLBACK_ONLY ), TEXFLAG_FALLBACK_ONLY );
	EXPECT_EQ( m_pManager->BoundObject( pA ), nullptr );
	EXPECT_EQ( FallbackSlot( pA ), nullptr );
	EXPECT_EQ( ChunkOf( pA )->m_ResidentSpec[SlotOf( pA )].m_nImageFormat, int32_t( ImageFormat::DXT5 ) );

	EXPECT_TRUE( m_pManager->EnsureFallbackObject( &a, 0 ) );
	EXPECT_FALSE( m_pManager->EnsureFallbackObject( &a, 0 ) );   // it holds one already
	CGLMTex *pObject = m_pManager->BoundObject( pA );
	ASSERT_NE( pObject, nullptr );
	EXPECT_NE( FallbackSlot( pA ), nullptr );
	EXPECT_EQ( m_pManager->GetFallbackObjectCount(), 1u );
	RecordFill();
	Pump();
	ASSERT_TRUE( pObject->HasGLTexture() );
	EXPECT_EQ( ReadCompressed( pObject, 1024 ), std::vector<uint8_t>( bitsA.end() - 1024, bitsA.end() ) );

	// Destroyed: its entry comes back through the render thread.
	a.m_pData = nullptr;
	EXPECT_EQ( Count( [&] {
		m_pManager->DestroyTexture( pA, nullptr );
		return Pump();
	}(), RENDER_CMD_RETURN_FALLBACK_OBJECT ), 1 );
	EXPECT_EQ( m_pManager->FallbackObjectsInUse(), 0u );
	EXPECT_EQ( m_pManager->FallbackPoolDepth(), 1 );

	CTextureBase *pB = MakeFallbackTexture( b, bitsB );
	EXPECT_TRUE( m_pManager->EnsureFallbackObject( &b, 1 ) );
	EXPECT_EQ( m_pManager->BoundObject( pB ), pObject );   // the pooled object, made once
	EXPECT_EQ( m_pManager->GetFallbackObjectCount(), 1u );
	RecordFill();
	Pump();
	EXPECT_EQ( ReadCompressed( pObject, 1024 ), bitsB );
	b.m_pData = nullptr;
	m_pManager->DestroyTexture( pB, nullptr );
	Pump();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// Textures that are resident, or of another kind than plain 2D, never take an entry.
TEST_F( TextureManagerGLNewTest, OnlyFallbackOnlyPlain2DTexturesTakeEntries )
{
	m_pManager->CreateFallbackTextures();
	Pump();
	Binding_t resident, cube, none;
	MakeResidentTexture( resident, 8, 1 );
	TextureCreationInfo_t info = Info( 16, 16, 1, ImageFormat::RGBA8888, TSPEC_CUBE_TEXTURE, 0.5f, 0.5f, 0.5f );
	cube.m_pData = m_pManager->CreateTexture( info, 0, &cube );
	EXPECT_FALSE( m_pManager->EnsureFallbackObject( &resident, 0 ) );
	EXPECT_FALSE( m_pManager->EnsureFallbackObject( &cube, 0 ) );
	EXPECT_FALSE( m_pManager->EnsureFallbackObject( &none, 0 ) );
	EXPECT_FALSE( m_pManager->EnsureFallbackObject( nullptr, 0 ) );
	EXPECT_EQ( m_pManager->GetFallbackObjectCount(), 0u );
	for ( Binding_t *p : { &resident, &cube } )
	{
		CTextureBase *pTexture = CTextureManagerBase::TextureOfHandle( p );
		p->m_pData = nullptr;
		m_pManager->DestroyTexture( pTexture, nullptr );
	}
	Pump();
}

// Two binds of one texture at once: the one that claims the slot second gives its entry
// back, so the slot holds exactly one and the other waits in the pool.
TEST_F( TextureManagerGLNewTest, LostRaceForTheFallbackSlotReturnsTheSurplusEntry )
{
	Binding_t a;
	CTextureBase *pA = MakeFallbackTexture( a, Pattern( 1024, 1 ) );
	m_pManager->HoldFirstTake( true );
	bool bFirst = true, bSecond = false;
	std::thread first( [&] { bFirst = m_pManager->EnsureFallbackObject( &a, 0 ); } );
	while ( m_pManager->EntriesTaken() < 1 )
		std::this_thread::yield();
	std::thread second( [&] { bSecond = m_pManager->EnsureFallbackObject( &a, 0 ); } );
	second.join();
	void *pClaimed = FallbackSlot( pA );
	m_pManager->ReleaseHold();
	first.join();
	EXPECT_TRUE( bSecond );
	EXPECT_FALSE( bFirst );
	EXPECT_EQ( m_pManager->EntriesTaken(), 2 );
	EXPECT_EQ( FallbackSlot( pA ), pClaimed );
	EXPECT_EQ( m_pManager->FallbackObjectsInUse(), 1u );
	EXPECT_EQ( m_pManager->FallbackPoolDepth(), 1 );
	EXPECT_EQ( m_pManager->GetFallbackObjectCount(), 2u );
	EXPECT_EQ( m_pManager->BoundObject( pA ), *static_cast<CGLMTex **>( pClaimed ) );
	a.m_pData = nullptr;
	m_pManager->DestroyTexture( pA, nullptr );
	Pump();
	EXPECT_EQ( m_pManager->FallbackObjectsInUse(), 0u );
	EXPECT_EQ( m_pManager->FallbackPoolDepth(), 2 );
}

// Many threads binding many textures at once: every texture ends with exactly one entry,
// and every entry made is either in a slot or back in the pool.
TEST_F( TextureManagerGLNewTest, ConcurrentBindsGiveEachTextureOneEntry )
{
	const int nTextures = 48, nThreads = 6;
	std::vector<Binding_t> bindings( nTextures );
	std::vector<CTextureBase *> textures;
	for ( Binding_t &b : bindings )
		textures.push_back( MakeFallbackTexture( b, Pattern( 1024, uint8_t( textures.size() ) ), 16 ) );
	std::atomic<int> nInstalled{ 0 }, nReady{ 0 };
	std::vector<std::thread> threads;
	for ( int t = 0; t < nThreads; ++t )
		threads.emplace_back( [&, t] {
			++nReady;
			while ( nReady.load() < nThreads )
				std::this_thread::yield();
			for ( int i = 0; i < nTextures; ++i )
				nInstalled += m_pManager->EnsureFallbackObject( &bindings[size_t( ( i + t * 7 ) % nTextures )], 0 ) ? 1 : 0;
		} );
	for ( std::thread &t : threads )
		t.join();
	EXPECT_EQ( nInstalled.load(), nTextures );
	EXPECT_EQ( m_pManager->FallbackObjectsInUse(), uint32_t( nTextures ) );
	EXPECT_EQ( m_pManager->GetFallbackObjectCount(), uint32_t( m_pManager->EntriesMade() ) );
	std::vector<void *> slots;
	for ( CTextureBase *p : textures )
	{
		ASSERT_NE( FallbackSlot( p ), nullptr );
		EXPECT_EQ( m_pManager->BoundObject( p ), *static_cast<CGLMTex **>( FallbackSlot( p ) ) );
		slots.push_back( FallbackSlot( p ) );
	}
	std::sort( slots.begin(), slots.end() );
	EXPECT_EQ( std::unique( slots.begin(), slots.end() ), slots.end() );
	for ( size_t i = 0; i < textures.size(); ++i )
	{
		bindings[i].m_pData = nullptr;
		m_pManager->DestroyTexture( textures[i], nullptr );
	}
	Pump();
	EXPECT_EQ( m_pManager->FallbackObjectsInUse(), 0u );
	EXPECT_EQ( m_pManager->FallbackPoolDepth(), m_pManager->EntriesMade() );
}

// Fills pushed while the render thread drains are applied in the order they were pushed,
// even across drains: a fill that lost the race with a drain must not be applied after a
// later fill of the same object (an entry reused by another texture would show the first
// texture's bits).
TEST( FallbackFillListTest, FillsApplyInPushOrderAcrossConcurrentDrains )
{
	const int nThreads = 4, nFills = 100000;
	CFallbackFillList list;
	std::atomic<int> nRunning{ nThreads };
	struct Seen_t
	{
		uint32_t m_nLast[nThreads] = {};
		int m_nOutOfOrder = 0, m_nApplied = 0;
	} seen;
	// The objects are never touched: each thread's fills name one fake object and carry their
	// sequence number in the bits.
	auto check = []( const FallbackFill_t &fill, void *p ) {
		auto *pSeen = static_cast<Seen_t *>( p );
		const int t = int( reinterpret_cast<uintptr_t>( fill.m_pTex ) >> 4 ) - 1;
		uint32_t n;
		memcpy( &n, fill.m_pBits, 4 );
		pSeen->m_nOutOfOrder += n <= pSeen->m_nLast[t];
		pSeen->m_nLast[t] = std::max( pSeen->m_nLast[t], n );
		++pSeen->m_nApplied;
	};
	std::vector<std::thread> threads;
	for ( int t = 0; t < nThreads; ++t )
		threads.emplace_back( [&, t] {
			uint8_t bits[1024] = {};
			for ( uint32_t n = 1; n <= uint32_t( nFills ); ++n )
			{
				memcpy( bits, &n, 4 );
				list.Push( reinterpret_cast<CGLMTex *>( uintptr_t( t + 1 ) << 4 ), bits );
			}
			--nRunning;
		} );
	while ( nRunning.load() )
		list.Drain( check, &seen );
	for ( std::thread &t : threads )
		t.join();
	while ( list.Drain( check, &seen ) )
	{
	}
	EXPECT_EQ( seen.m_nApplied, nThreads * nFills );
	EXPECT_EQ( seen.m_nOutOfOrder, 0 );
}

// The count adds the pool's depth read as a signed 16-bit value, as the statistics read it.
TEST_F( TextureManagerGLNewTest, FallbackObjectCountReadsThePoolDepthAsSigned16Bits )
{
	std::vector<FallbackPoolEntry_t> entries( 32769 );
	for ( FallbackPoolEntry_t &e : entries )
	{
		e.m_pTex = nullptr;
		m_pManager->ReturnFallbackObject( &e.m_pTex );
	}
	EXPECT_EQ( m_pManager->FallbackPoolDepth(), 32769 );
	EXPECT_EQ( m_pManager->GetFallbackObjectCount(), uint32_t( int32_t( int16_t( 32769 ) ) ) );
	EXPECT_EQ( m_pManager->FallbackObjectsInUse(), 0u );   // held at 0: none was in use
	m_pManager->ForgetPool();
}

// Before the device has built its GL context no object can be made: the bind answers false,
// warns once and leaves the slot empty, and a bind after the build installs the object.
TEST_F( TextureManagerGLNewTest, BindsBeforeTheGLContextExistsInstallNothingAndRetryLater )
{
	Binding_t a;
	CTextureBase *pA = MakeFallbackTexture( a, Pattern( 1024, 9 ) );
	g_pTestContext = nullptr;
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( m_pManager->EnsureFallbackObject( &a, 0 ) );
	EXPECT_FALSE( m_pManager->EnsureFallbackObject( &a, 0 ) );
	const std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( std::count( log.begin(), log.end(), '\n' ), 1 ) << log;
	EXPECT_NE( log.find( "no GL context yet" ), std::string::npos );
	EXPECT_EQ( FallbackSlot( pA ), nullptr );
	EXPECT_EQ( m_pManager->GetFallbackObjectCount(), 0u );
	g_pTestContext = &Ctx();
	EXPECT_TRUE( m_pManager->EnsureFallbackObject( &a, 0 ) );
	a.m_pData = nullptr;
	m_pManager->DestroyTexture( pA, nullptr );
	Pump();
}

// Without bits, a plain 2D texture shows its fallback bits; the other kinds share the
// reflectivity texture whose code is the luminance level 0 to 15 of their reflectivity.
TEST_F( TextureManagerGLNewTest, DroppedTexturesShowTheirLuminanceLevelOrTheirFallbackBits )
{
	m_pManager->CreateFallbackTextures();
	Pump();
	struct Case_t
	{
		const char *m_pName;
		uint32_t m_nFlags;
		float r, g, b;
		int m_nKind;   // 0: its own fallback bits
		int m_nLevel;
	} cases[] = {
		{ "grey cube", TSPEC_CUBE_TEXTURE, 0.5f, 0.5f, 0.5f, TEXTURE_KIND_CUBE, 8 },
		{ "white volume", TSPEC_VOLUME_TEXTURE, 1.0f, 1.0f, 1.0f, TEXTURE_KIND_VOLUME, 15 },
		{ "over-bright array", TSPEC_TEXTURE_ARRAY, 4.0f, 4.0f, 4.0f, TEXTURE_KIND_2D_ARRAY, 15 },
		{ "black cube", TSPEC_CUBE_TEXTURE, 0.0f, 0.0f, 0.0f, TEXTURE_KIND_CUBE, 0 },
		{ "green weighs most", TSPEC_CUBE_TEXTURE, 0.0f, 1.0f, 0.0f, TEXTURE_KIND_CUBE, 9 },   // 0.59 x 15 + 0.5
		{ "grey plain 2D", 0, 0.5f, 0.5f, 0.5f, 0, 0 },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.m_pName );
		Binding_t binding;
		TextureCreationInfo_t info = Info( 16, 16, 1, ImageFormat::RGBA8888, c.m_nFlags, c.r, c.g, c.b );
		CTextureBase *pTexture = m_pManager->CreateTexture( info, 0, &binding );
		binding.m_pData = pTexture;
		ASSERT_NE( pTexture, nullptr );
		EXPECT_EQ( Flags( pTexture ) & ( TEXFLAG_RESIDENT | TEXFLAG_FALLBACK_ONLY ), TEXFLAG_FALLBACK_ONLY );
		if ( c.m_nKind )
		{
			EXPECT_EQ( m_pManager->BoundObject( pTexture ),
				m_pManager->BoundObject( m_pManager->GetReflectivityTexture( uint8_t( c.m_nLevel ), c.m_nKind ) ) );
			EXPECT_EQ( FallbackSlot( pTexture ), reinterpret_cast<void *>( 1 ) );
			if ( c.m_nKind == TEXTURE_KIND_CUBE )
			{
				// What a sampler of the cube reads: the level used as a reflectivity code (8 is
				// green 2/3, not grey).
				CGLMTex *pShown = m_pManager->BoundObject( pTexture );
				ASSERT_NE( pShown, nullptr );
				EXPECT_EQ( ReadTexels( pShown, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2, 1 )[0], ReflectivityTexel( uint8_t( c.m_nLevel ) ) );
			}
		}
		else
		{
			EXPECT_EQ( m_pManager->BoundObject( pTexture ), nullptr );
			EXPECT_EQ( FallbackSlot( pTexture ), nullptr );
			EXPECT_EQ( memcmp( &ChunkOf( pTexture )->m_ResidentSpec[SlotOf( pTexture )], &g_FallbackTextureSpec, sizeof( g_FallbackTextureSpec ) ),
				0 );
		}
		binding.m_pData = nullptr;
		m_pManager->DestroyTexture( pTexture, nullptr );
		Pump();
	}
}

// Resident at least at the smaller of 512 and the maximum resolution, or at its full
// width or height, counts as loaded.
TEST_F( TextureManagerGLNewTest, StreamingDataCountsAsLoadedByResolution )
{
	struct Case_t
	{
		int m_nMaxRes;
		uint16_t m_nWidth, m_nHeight;
		bool m_bResident;
		bool m_bLoaded;
	} cases[] = {
		{ 4096, 512, 256, true, true },    // the width reaches the limit of 512
		{ 4096, 256, 128, true, false },
		{ 4096, 2048, 16, true, true },    // the full width
		{ 4096, 8, 1024, true, true },     // the full height
		{ 256, 256, 128, true, true },     // the limit is the maximum resolution
		{ 4096, 512, 256, false, false },  // not resident
	};
	Binding_t binding;
	TextureCreationInfo_t info = Info( 2048, 1024, 1, ImageFormat::RGBA8888, 0 );
	CTextureBase *pTexture = m_pManager->CreateTexture( info, 0, &binding );
	binding.m_pData = pTexture;
	CTextureInfoChunkBase *c = ChunkOf( pTexture );
	const int s = SlotOf( pTexture );
	const uint8_t nFlags = c->m_nFlags[s];
	for ( const Case_t &t : cases )
	{
		SCOPED_TRACE( testing::Message() << t.m_nWidth << "x" << t.m_nHeight << " limit " << t.m_nMaxRes );
		m_pManager->SetMaxResolution( t.m_nMaxRes );
		c->m_ResidentSpec[s].m_nWidth = t.m_nWidth;
		c->m_ResidentSpec[s].m_nHeight = t.m_nHeight;
		c->m_nFlags[s] = t.m_bResident ? uint8_t( nFlags | TEXFLAG_RESIDENT ) : uint8_t( nFlags & ~TEXFLAG_RESIDENT );
		EXPECT_EQ( m_pManager->IsStreamingDataLoaded( &binding ), t.m_bLoaded );
	}
	c->m_nFlags[s] = nFlags;
	Binding_t none;
	EXPECT_TRUE( m_pManager->IsStreamingDataLoaded( &none ) );
	binding.m_pData = nullptr;
	m_pManager->DestroyTexture( pTexture, nullptr );
	Pump();
}

// Removing the top mips copies the kept levels into a smaller object on the render thread:
// they read back byte for byte, and the bytes freed are those of the dropped levels.
TEST_F( TextureManagerGLNewTest, RemovedMipsKeepTheLowerLevelsByteExact )
{
	const int nSize = 64, nMips = 7;
	TextureSpecification_t full = Spec( nSize, nSize, 1, nMips, ImageFormat::RGBA8888, 0 );
	std::vector<uint8_t> bits = Pattern( size_t( TextureSpecByteSize( full ) ), 3 );
	Binding_t binding;
	CTextureBase *pTexture = MakeResidentTexture( binding, nSize, nMips, &bits );
	CGLMTex *pOld = m_pManager->BoundObject( pTexture );
	ASSERT_NE( pOld, nullptr );
	const uint64_t nResidentBefore = m_pManager->ResidentBytes();
	EXPECT_EQ( nResidentBefore, TextureSpecByteSize( full ) );

	CUtlVector<TextureStreamingEntry_t> plan;
	plan.AddToTail( { pTexture->GetHandle(), 0.0f, 4, 0 } );
	int nMipsRemoved = 0, nChanged = 0;
	uint64_t nFreed = 0;
	m_pManager->RemoveMipLevelsForTextures( plan, 0xFFFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFF, &nMipsRemoved, &nChanged, &nFreed );
	const std::vector<uint32_t> ops = Pump();
	EXPECT_EQ( Count( ops, RENDER_CMD_UPLOAD_TEXTURE_DATA ), 1 );
	EXPECT_EQ( nMipsRemoved, 3 );
	EXPECT_EQ( nChanged, 1 );
	const uint64_t nKept = 4 * ( 8 * 8 + 4 * 4 + 2 * 2 + 1 );
	EXPECT_EQ( nFreed, TextureSpecByteSize( full ) - nKept );
	EXPECT_EQ( m_pManager->ResidentBytes(), nKept );
	const TextureSpecification_t &res = ChunkOf( pTexture )->m_ResidentSpec[SlotOf( pTexture )];
	EXPECT_EQ( res.m_nWidth, 8 );
	EXPECT_EQ( res.m_nNumMipLevels, 4 );

	CGLMTex *pNew = m_pManager->BoundObject( pTexture );
	ASSERT_NE( pNew, nullptr );
	ASSERT_NE( pNew, pOld );
	for ( int m = 0; m < 4; ++m )
	{
		SCOPED_TRACE( m );
		const int w = 8 >> m, nTexels = w * w;
		const int nOffset = GetMipByteOffset( nSize, nSize, 1, nMips, ImageFormat::RGBA8888, m + 3, 1 );
		std::vector<uint32_t> expected( static_cast<size_t>( nTexels ) );
		memcpy( expected.data(), bits.data() + nOffset, size_t( nTexels ) * 4 );
		EXPECT_EQ( ReadLevel( pNew, m, nTexels ), expected );
	}
	binding.m_pData = nullptr;
	m_pManager->DestroyTexture( pTexture, nullptr );
	Pump();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// The walk of a plan: what each entry changes and counts, and where the throttles stop it.
TEST_F( TextureManagerGLNewTest, MipRemovalWalksThePlanUntilAThrottleStopsIt )
{
	// Four resident 16 x 16 textures of 5 mips (1364 bytes each) and one that shows its
	// fallback bits.
	Binding_t bindings[5];
	CTextureBase *pTextures[5];
	for ( int i = 0; i < 4; ++i )
		pTextures[i] = MakeResidentTexture( bindings[i], 16, 5 );
	pTextures[4] = MakeFallbackTexture( bindings[4], Pattern( 1024, 2 ), 16 );
	const uint64_t nFull = 4 * ( 256 + 64 + 16 + 4 + 1 ), nTwoMips = 4 * ( 4 + 1 );
	struct Entry_t
	{
		int m_nTexture;
		uint16_t m_nTarget;
		uint8_t m_nFlags;
	};
	const uint8_t DROP = STREAMING_ENTRY_DROP;
	struct Case_t
	{
		const char *m_pName;
		std::vector<Entry_t> m_Plan;
		uint32_t m_nByteThrottle;
		int m_nCountThrottle;
		uint32_t m_nByteLimit;
		int m_nMips, m_nChanged;
		uint64_t m_nFreed;
	} cases[] = {
		{ "a target above the resident mips is neither changed nor counted", { { 0, 6, 0 }, { 1, 5, 0 } }, 0xFFFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFF, 0,
			0, 0 },
		{ "a drop frees the resident bytes and mips", { { 0, 0, DROP } }, 0xFFFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFF, 5, 1, nFull },
		{ "a drop of a texture without bits counts and frees nothing", { { 4, 0, DROP }, { 4, 0, 0 } }, 0xFFFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFF, 0, 1,
			0 },
		{ "unthrottled: every entry", { { 0, 2, 0 }, { 1, 2, 0 }, { 2, 2, 0 } }, 0xFFFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFF, 9, 3, 3 * ( nFull - nTwoMips ) },
		{ "a byte limit of 0 allows one change", { { 0, 2, 0 }, { 1, 2, 0 } }, 0xFFFFFFFFu, 0x7FFFFFFF, 0, 3, 1, nFull - nTwoMips },
		{ "the count throttle", { { 0, 2, 0 }, { 1, 2, 0 }, { 2, 2, 0 } }, 0xFFFFFFFFu, 2, 0x7FFFFFFF, 6, 2, 2 * ( nFull - nTwoMips ) },
		{ "bytes freed above the byte throttle", { { 0, 2, 0 }, { 1, 2, 0 }, { 2, 2, 0 } }, 1400, 0x7FFFFFFF, 0x7FFFFFFF, 6, 2,
			2 * ( nFull - nTwoMips ) },
		{ "a throttle above 2^31 counts as unthrottled", { { 0, 2, 0 }, { 1, 2, 0 } }, 0x80000000u, 0x7FFFFFFF, 0x7FFFFFFF, 6, 2,
			2 * ( nFull - nTwoMips ) },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.m_pName );
		// Every case starts from full chains.
		for ( int i = 0; i < 4; ++i )
		{
			bindings[i].m_pData = nullptr;
			m_pManager->DestroyTexture( pTextures[i], nullptr );
			Pump();
			pTextures[i] = MakeResidentTexture( bindings[i], 16, 5 );
		}
		CUtlVector<TextureStreamingEntry_t> plan;
		for ( const Entry_t &e : c.m_Plan )
			plan.AddToTail( { pTextures[e.m_nTexture]->GetHandle(), 0.0f, e.m_nTarget, e.m_nFlags } );
		const uint64_t nBefore = m_pManager->ResidentBytes();
		int nMips = -1, nChanged = -1;
		uint64_t nFreed = ~uint64_t( 0 );
		m_pManager->RemoveMipLevelsForTextures( plan, c.m_nByteThrottle, c.m_nCountThrottle, c.m_nByteLimit, &nMips, &nChanged, &nFreed );
		Pump();
		EXPECT_EQ( nMips, c.m_nMips );
		EXPECT_EQ( nChanged, c.m_nChanged );
		EXPECT_EQ( nFreed, c.m_nFreed );
		EXPECT_EQ( m_pManager->ResidentBytes(), nBefore - c.m_nFreed );
	}
	for ( int i = 0; i < 5; ++i )
	{
		bindings[i].m_pData = nullptr;
		m_pManager->DestroyTexture( pTextures[i], nullptr );
	}
	Pump();
}

// The frame's streaming step runs inside one watchdog scope, closed again at its end.
TEST_F( TextureManagerGLNewTest, StreamingUpdateRunsInsideAHangWatchdogScope )
{
	const PlinTestHangWatchdogCounts_t before = PlinTest_GetHangWatchdogCounts();
	m_pManager->UpdateStreaming( 1 );
	const PlinTestHangWatchdogCounts_t after = PlinTest_GetHangWatchdogCounts();
	EXPECT_EQ( after.nBegins - before.nBegins, 1 );
	EXPECT_EQ( after.nEnds - before.nEnds, 1 );
	EXPECT_EQ( after.nOpenOnThisThread, 0 );
	EXPECT_EQ( after.lastName, "GL texture manager frame update" );
}
