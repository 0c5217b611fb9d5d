// The texture manager over a null backend: the table and its handles, textures from
// both header versions read by the host's resource system on its threads and decoded
// on the thread pool, damaged files, destroy-while-loading races, streaming within the
// pool, the evict-all command, pool sizing, queries and the report.
#include "tests/rendercore/texturetest_host.h"

#include <random>

#include <stb_dxt.h>

#include "tests/common/codec_fixtures.h"

#include "image/imageformat.h"
#include "image/pixelimage.h"
#include "plin1/iconcomm.h"
#include "rendercore/renderadapter.h"
#include "resourcefile/resourcemanifest.h"

using namespace texturetest;

namespace
{
// Describes a 2D texture with a depth of 1. No data blocks are attached, so a test that needs a
// sheet or fallback bits adds them to the returned value.
TextureCreationInfo_t PlainInfo( uint16_t w, uint16_t h, uint16_t nMips, uint32_t nFlags = 0, int nFormat = 0 )
{
	TextureCreationInfo_t info;
	// Only the fields ahead of m_DataBlocks are cleared. That member is a container whose
	// constructor has already run, and zeroing over it would overwrite its state. The cast to void
	// pointer keeps compilers from warning about memset on a class that is not trivial.
	memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
	info.m_nWidth = w;
	info.m_nHeight = h;
	info.m_nDepth = 1;
	info.m_nNumMipLevels = nMips;
	info.m_nFlags = nFlags;
	info.m_nImageFormat = nFormat;
	return info;
}

// Byte i is i * 7 + nSeed modulo 256, so seed 9 gives 9, 16, 23 and so on. Since 7 is odd, 256
// consecutive bytes hold each value once, and two different seeds differ at each position, so data
// hooked up to the wrong texture or shifted by a few bytes shows.
std::vector<uint8_t> Pattern( size_t n, uint8_t nSeed )
{
	std::vector<uint8_t> v( n );
	for ( size_t i = 0; i < n; ++i )
		v[i] = uint8_t( i * 7 + nSeed );
	return v;
}

bool LogHas( const std::string &log, const char *psz ) { return log.find( psz ) != std::string::npos; }

// Whether a captured line of that channel and severity carries the text.
bool LogLineHas( const std::vector<PlinTestLogLine_t> &log, const char *pszChannel, int nSeverity, const char *psz )
{
	// Channel, severity and text must all match on one and the same line. The channel and the
	// severity are compared exactly, the text as a substring.
	for ( const PlinTestLogLine_t &l : log )
	{
		if ( l.channel == pszChannel && l.severity == nSeverity && l.text.find( psz ) != std::string::npos )
			return true;
	}
	return false;
}

// RGBA samples of a PNG with the given first texel value (R | G << 8 | B << 16 | A << 24) then a ramp.
std::vector<uint8_t> PngOf( int w, int h, uint32_t nFirst )
{
	std::vector<uint8_t> samples( size_t( w ) * size_t( h ) * 4 );
	// The first four bytes are nFirst from its low byte up: 0xFF123456 gives 0x56, 0x34, 0x12,
	// 0xFF, so copying them back into a uint32_t on a little-endian machine yields nFirst again.
	// From byte 4 on the value is i * 3, starting with 12.
	for ( size_t i = 0; i < samples.size(); ++i )
		samples[i] = uint8_t( i < 4 ? nFirst >> ( 8 * i ) : i * 3 );
	return codec_fixtures::WritePng( { w, h, PNG_COLOR_TYPE_RGBA, 8 }, samples );
}
} // namespace

// ---------------------------------------------------------------------------
// Table

TEST_F( TextureTest, HandlesFillThirtyTwoChunksThenCreationFailsCleanly )
{
	// The table holds 32 chunks of 1024 slots, so 32768 textures fill it to the last slot and the
	// next creation has to fail. The texture objects are made here with new and stay the test's to
	// delete.
	std::vector<CTestTexture *> textures;
	TextureCreationInfo_t info = PlainInfo( 4, 4, 1 );
	PlinTest_CaptureLog( true );
	for ( int i = 0; i < 32768; ++i )
	{
		auto *p = new CTestTexture;
		ASSERT_TRUE( m_pManager->InitTextureRecord( p, info, 1234, nullptr ) ) << i;
		textures.push_back( p );
	}
	// A handle is chunk * 1024 + slot: index 1023 is the last slot of chunk 0, 1024 is slot 0 of
	// chunk 1, and 32767 = 31 * 1024 + 1023 is the very last slot, 0x7FFF.
	EXPECT_EQ( textures[1023]->GetHandle(), 0x03FF );
	EXPECT_EQ( textures[1024]->GetHandle(), 0x0400 );
	EXPECT_EQ( textures[32767]->GetHandle(), 0x7FFF );
	EXPECT_EQ( m_pManager->ChunkCount(), 32 );
	// A failed creation leaves the texture with the handle 0xFFFFFFFF. This object is on the stack
	// and takes no part in the clean-up loops below, which works only because the table holds no
	// pointer to it.
	CTestTexture extra;
	EXPECT_FALSE( m_pManager->InitTextureRecord( &extra, info, 0, nullptr ) );
	EXPECT_EQ( extra.m_nHandle, 0xFFFFFFFFu );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "Texture manager out of space! Can't allocate new texture!" ) );

	// The slotless texture's 0xFFFF would decode to chunk 31, slot 1023: every look-up refuses it
	// and that record stays untouched.
	CTextureInfoChunkBase *pLast = m_pManager->ChunkAt( 31 );
	// Marks the real owner of the last slot resident, so that a look-up which wrongly decoded the
	// missing handle to this record would answer a status other than 0.
	pLast->m_nFlags[1023] |= TEXFLAG_RESIDENT;
	ResourceNameInfo_t name{ "materials/slotless.ktex" };
	ResourceBindingBase_t record{ &extra, &name, 0, 1 };
	EXPECT_EQ( m_pManager->GetTextureSlotValue( &record ), 0u );
	EXPECT_EQ( m_pManager->GetTextureStatusFlag( &record ), 0 );
	EXPECT_EQ( m_pManager->GetResidentSpecification( &record ).m_nWidth, 0 );   // the error texture has no slot either
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "texturebase(2067):ResourceHandleToData( materials/slotless.ktex ) failed!" ) );
	// These calls would change a record if they were let through: the request, the stream count,
	// the abandoned request and the freed slot. The checks behind them read slot 1023 of chunk 31
	// and the manager's totals to show that nothing moved.
	m_pManager->SetTextureLastUsedFrame( &record, 99 );
	m_pManager->IncrementOutstandingStreamCount( &extra, nullptr );
	m_pManager->AbandonOutstandingStreamingRequest( &extra );
	EXPECT_EQ( m_pManager->GetTextureMemorySize( &extra ), 0u );
	m_pManager->FreeTextureSlot( &extra );
	EXPECT_EQ( pLast->m_nRequestedRes[1023], 0u );
	EXPECT_EQ( pLast->m_nFlags[1023] & TEXFLAG_STREAM_COUNTED, 0 );
	EXPECT_EQ( pLast->m_pTexture[1023], textures[32767] );
	EXPECT_EQ( m_pManager->OutstandingStreamCount(), 0u );
	// FreeTextureSlot only queues a slot and DeleteQueuedTextures removes it. An empty queue here
	// means that the slotless texture was turned away before it was queued; otherwise the next
	// deletion could have taken textures[32767] out instead.
	EXPECT_EQ( m_pManager->QueuedDeletionCount(), 0 );
	PlinTest_CaptureLog( false );
	EXPECT_EQ( m_pManager->LiveTextureCount(), 32768 );
	// The slots go before the objects: a chunk keeps a pointer to its texture until
	// DeleteQueuedTextures has run. With all slots gone the chunks themselves are released, hence
	// the count of 0.
	for ( CTestTexture *p : textures )
		m_pManager->FreeTextureSlot( p );
	m_pManager->DeleteQueuedTextures();
	EXPECT_EQ( m_pManager->ChunkCount(), 0 );
	for ( CTestTexture *p : textures )
		delete p;
}

TEST_F( TextureTest, CompactionKeepsLiveTexturesDenseAndTheirHandlesTheirOwn )
{
	struct Case_t
	{
		const char *what;
		int nTextures;
		// The order matters, because removing one slot can move a texture that is itself still
		// queued. The same pair is therefore queued ascending and descending.
		std::vector<int> deleted;   // in the order queued
	};
	// A chunk holds 1024 slots. With 1026 textures, deleting 1024 and 1025 empties the second
	// chunk, while 1030 minus 3 leaves 1027 and still needs two, with the hole at 0 lying in
	// another chunk than the last texture.
	const Case_t cases[] = {
		{ "the last only", 5, { 4 } },
		{ "one in the middle", 5, { 2 } },
		{ "two, ascending", 6, { 1, 3 } },
		{ "two, descending", 6, { 3, 1 } },
		{ "the last chunk emptied", 1026, { 1024, 1025 } },
		{ "across chunks", 1030, { 0, 1027, 1029 } },
	};
	for ( const Case_t &c : cases )
	{
		std::vector<CTestTexture *> textures;
		for ( int i = 0; i < c.nTextures; ++i )
		{
			auto *p = new CTestTexture;
			TextureCreationInfo_t info = PlainInfo( 4, 4, 1 );
			// The last sheet byte and the token 1000 + i tag each texture, to prove later that the
			// whole record moved with it. The array dies at the end of this pass but its contents
			// are read after compaction, so the record has to hold a copy of its own. The byte
			// wraps: texture 1026 carries 2.
			uint8_t sheet[3] = { 1, 2, uint8_t( i ) };
			info.m_DataBlocks.AddToTail( { 3, sheet, TEXTURE_DATA_SHEET } );
			info.m_nPassThrough[1] = uint32_t( i );
			ASSERT_TRUE( m_pManager->InitTextureRecord( p, info, uint32_t( 1000 + i ), nullptr ) );
			textures.push_back( p );
		}
		for ( int d : c.deleted )
			m_pManager->FreeTextureSlot( textures[size_t( d )] );
		m_pManager->DeleteQueuedTextures();
		int nLive = c.nTextures - int( c.deleted.size() );
		// Rounds up to whole chunks: 1024 live textures give 2047 / 1024 = 1, and 1027 give 2050 /
		// 1024 = 2.
		EXPECT_EQ( m_pManager->ChunkCount(), ( nLive + 1023 ) / 1024 ) << c.what;
		// Each survivor marks its table index. An index below nLive for each, together with nLive
		// marks at the end, proves that there are no gaps and that no two textures share a slot.
		std::vector<bool> seen( size_t( nLive ), false );
		for ( int i = 0; i < c.nTextures; ++i )
		{
			bool bDeleted = std::find( c.deleted.begin(), c.deleted.end(), i ) != c.deleted.end();
			if ( bDeleted )
				continue;
			// The handle is read from the texture again after the deletion, since compaction may
			// have given it a new one. A handle saved before DeleteQueuedTextures could name
			// another texture by now.
			uint32_t h = textures[size_t( i )]->m_nHandle;
			int nIndex = TextureHandleChunk( h ) * 1024 + TextureHandleSlot( h );
			ASSERT_LT( nIndex, nLive ) << c.what;
			seen[size_t( nIndex )] = true;
			CTextureInfoChunkBase *pChunk = m_pManager->Chunk( h );
			EXPECT_EQ( pChunk->m_pTexture[TextureHandleSlot( h )], textures[size_t( i )] ) << c.what;
			EXPECT_EQ( pChunk->m_nStreamToken[TextureHandleSlot( h )], uint32_t( 1000 + i ) ) << c.what;
			EXPECT_EQ( static_cast<uint8_t *>( pChunk->m_pSheet[TextureHandleSlot( h )] )[2], uint8_t( i ) ) << c.what;
		}
		EXPECT_EQ( std::count( seen.begin(), seen.end(), true ), nLive ) << c.what;
		// Empties the table, because the next case counts chunks and indices from zero in the same
		// manager.
		for ( int i = 0; i < c.nTextures; ++i )
		{
			if ( std::find( c.deleted.begin(), c.deleted.end(), i ) == c.deleted.end() )
				m_pManager->FreeTextureSlot( textures[size_t( i )] );
		}
		m_pManager->DeleteQueuedTextures();
		EXPECT_EQ( m_pManager->ChunkCount(), 0 ) << c.what;
		for ( CTestTexture *p : textures )
			delete p;
	}
}

TEST_F( TextureTest, RecordsTakeFallbackBitsFlagsAndStreamability )
{
	struct Case_t
	{
		const char *what;
		uint16_t nMips;
		uint32_t nFlags;
		bool bStreamable;
	};
	// A record is streamable when it has more than one mip and is no cube, array, volume or render
	// target and does not forbid LODs. The clamp flag has no say in it.
	const Case_t cases[] = {
		{ "plain, 10 mips", 10, 0, true },          { "one mip", 1, 0, false },
		{ "cube", 10, TSPEC_CUBE_TEXTURE, false },  { "array", 10, TSPEC_TEXTURE_ARRAY, false },
		{ "volume", 10, TSPEC_VOLUME_TEXTURE, false }, { "render target", 10, TSPEC_RENDER_TARGET, false },
		{ "no lod", 10, TSPEC_NO_LOD, false },      { "clamps only", 10, TSPEC_SUGGEST_CLAMPS, true },
	};
	// 1360 is 336 + 1024. The record is expected to keep the last 1024 bytes of the block, which
	// is why the comparison below starts at offset 336.
	std::vector<uint8_t> fallback = Pattern( 1360, 3 );
	for ( const Case_t &c : cases )
	{
		CTestTexture t;
		TextureCreationInfo_t info = PlainInfo( 512, 512, c.nMips, c.nFlags );
		info.m_DataBlocks.AddToTail( { 1360, fallback.data(), TEXTURE_DATA_FALLBACK_BITS } );
		ASSERT_TRUE( m_pManager->InitTextureRecord( &t, info, 0, nullptr ) );
		CTextureInfoChunkBase *pChunk = m_pManager->Chunk( t.m_nHandle );
		int s = TextureHandleSlot( t.m_nHandle );
		EXPECT_EQ( ( pChunk->m_nFlags[s] & TEXFLAG_STREAMABLE ) != 0, c.bStreamable ) << c.what;
		// The texture was created with a null binding, and that is what sets this flag.
		EXPECT_NE( pChunk->m_nFlags[s] & TEXFLAG_NO_RESOURCE, 0 ) << c.what;
		EXPECT_EQ( memcmp( pChunk->m_FallbackBits[s], fallback.data() + 336, 1024 ), 0 ) << c.what;
		// The texture is a local of this pass, so its slot has to be gone from the table before
		// the object is.
		m_pManager->FreeTextureSlot( &t );
		m_pManager->DeleteQueuedTextures();
	}
}

TEST( TextureClamps, DimensionsAndResolutionLimits )
{
	struct Case_t
	{
		int w, h, nMips, nLimit, ow, oh, omips;
	};
	// Both sides are halved until they fit, and each halving costs one mip. 4096 x 1024 at limit
	// 1024 takes two steps to 1024 x 256 and 13 - 2 = 11 mips. 8 x 2048 at 256 takes three, to 1 x
	// 256 and 9 mips. With a single mip there is no smaller one to fall back to, so 2 x 2048 stays
	// above its limit of 512. A size equal to the limit is left alone.
	const Case_t cases[] = { { 4096, 1024, 13, 1024, 1024, 256, 11 }, { 2, 2048, 1, 512, 2, 2048, 1 }, { 512, 512, 10, 512, 512, 512, 10 },
		{ 8, 2048, 12, 256, 1, 256, 9 } };
	for ( const Case_t &c : cases )
	{
		int w, h, m;
		CTextureManagerBase::ClampTextureDimensionsToMax( c.w, c.h, c.nMips, c.nLimit, &w, &h, &m );
		EXPECT_EQ( w, c.ow ) << c.w << "x" << c.h;
		EXPECT_EQ( h, c.oh ) << c.w << "x" << c.h;
		EXPECT_EQ( m, c.omips ) << c.w << "x" << c.h;
	}
}

TEST( TextureMaxRes, CommandLineOptionGivesAPowerOfTwoAndIgnoresNonsense )
{
	CTextureTestHost::Use();
	struct Case_t
	{
		const char *pszCommandLine;
		int nExpected;
	};
	// The option is rounded down to a power of two: 100 gives 64 and 5000 gives 4096. Zero,
	// negative and huge values leave 65536, the value without the option.
	const Case_t cases[] = { { "test", 65536 }, { "test -maxtextureres 100", 64 }, { "test -maxtextureres 5000", 4096 },
		{ "test -maxtextureres 0", 65536 }, { "test -maxtextureres -7", 65536 }, { "test -maxtextureres 2000000000", 65536 } };
	for ( const Case_t &c : cases )
	{
		// The command line is set before the manager is made and registered, so the option is in
		// place whichever of the two steps reads it.
		PlinTest_SetCommandLine( c.pszCommandLine );
		CScopedTempDir dir;
		CHostResourceSystem resources( dir.Path().c_str(), 1 );
		CNullTextureManager manager;
		ASSERT_TRUE( resources.RegisterResourceTypeManager( RESOURCE_TYPE_TEXTURE, &manager, "RESOURCE_TYPE_TEXTURE", "HRenderTexture", 0 ) );
		EXPECT_EQ( manager.MaxTextureResolution(), c.nExpected ) << c.pszCommandLine;
		RenderAdapterCaps_t caps = {};
		// The smaller of the two device limits counts. The result only goes down: 65536 becomes
		// 2048, while 64 stays 64.
		caps.m_MaxTextureWidth = 8192;
		caps.m_MaxTextureHeight = 2048;
		manager.ClampMaxTextureResolution( caps );
		EXPECT_EQ( manager.MaxTextureResolution(), std::min( c.nExpected, 2048 ) ) << c.pszCommandLine;
		// The manager is declared after the resource system and so is destroyed first. Without
		// this call the resource system would still have it registered at that point.
		resources.UnregisterResourceTypeManager( RESOURCE_TYPE_TEXTURE );
	}
	// The command line outlives the test, so the plain one is put back for those that follow.
	PlinTest_SetCommandLine( "test" );
}

// ---------------------------------------------------------------------------
// Loading

TEST_F( TextureTest, LegacyTexturesLoadAndStreamTheirBits )
{
	// Five RGBA mips of 16 x 16 are 1024 + 256 + 64 + 16 + 4 = 1364 bytes. The same number is
	// expected as resident memory once the upload is done.
	std::vector<uint8_t> bits = Pattern( size_t( GetImageMemorySize( 16, 16, 1, 5, ImageFormat::RGBA8888 ) ), 9 );
	CBytes block = LegacyBlock( 16, 16, 4, 5 );
	Write( "materials/a.ktex", TextureFile( 1, { { "DATA", block.m_Bytes } }, bits ) );
	ResourceBindingBase_t *p = Load( "materials/a.ktex" );
	ASSERT_NE( TextureOf( p ), nullptr );
	TextureSpecification_t full = m_pManager->GetFullSpecification( p );
	EXPECT_EQ( full.m_nWidth, 16 );
	EXPECT_EQ( full.m_nNumMipLevels, 5 );
	EXPECT_EQ( full.m_nImageFormat, 0 );
	EXPECT_EQ( full.m_nPicmip0Res, 0x2345 );
	// Queueing only records the wish; the frame step starts the read. The pending flag has to be
	// still set afterwards, although the host's threads may have finished the read already,
	// because the flag is cleared by a later frame step, which Drain brings about.
	m_pManager->QueueStreamingRequest( p, 0 );
	m_pManager->FrameUpdate( 1 );
	EXPECT_NE( FlagsOf( p ) & TEXFLAG_LOAD_PENDING, 0 );
	Drain();
	ASSERT_EQ( m_pManager->m_Uploads.size(), 1u );
	EXPECT_EQ( m_pManager->m_Uploads[0].m_Bytes, bits );
	EXPECT_NE( FlagsOf( p ) & TEXFLAG_RESIDENT, 0 );
	EXPECT_EQ( FlagsOf( p ) & TEXFLAG_LOAD_PENDING, 0 );
	EXPECT_EQ( m_pManager->ResidentBytes(), bits.size() );
	EXPECT_TRUE( m_pManager->IsFullyResident( p ) );
}

TEST_F( TextureTest, VersionZeroHeadersLoadWithTheirSheet )
{
	CBytes header( sizeof( TextureHeader_t ) + 8 );
	// Writes the header field by field at its fixed offsets: width and height at 0 and 2, the
	// format at 6, the mip count at 7. A change in the layout of TextureHeader_t has to be
	// repeated here.
	header.Put<uint16_t>( 0, 64 ).Put<uint16_t>( 2, 32 ).Put<uint16_t>( 4, 1 ).Put<int8_t>( 6, 15 ).Put<uint8_t>( 7, 3 );
	header.Put<uint16_t>( 14, 0x8000 | TSPEC_SUGGEST_CLAMPS ).Put<float>( 16, 1.0f );
	// The offset counts from the field's own position: 32 + (sizeof - 32) is the end of the
	// header, where the 8 extra bytes of the buffer begin.
	header.Put<int32_t>( 32, int32_t( sizeof( TextureHeader_t ) - 32 ) ).Put<uint32_t>( 36, 8 );   // sheet behind the header
	header.Put<uint32_t>( 1400, 77 );
	// A version-0 file carries an introspection manifest of TextureHeader_t beside its data. The
	// version-1 files of the other tests go without it.
	std::vector<uint8_t> file = TextureFile( 0,
		{ { "NTRO", HostSchema_BuildIntrospectionManifest( "TextureHeader_t", sizeof( TextureHeader_t ) ) }, { "DATA", header.m_Bytes } }, {} );
	Write( "materials/v0.ktex", file );
	ResourceBindingBase_t *p = Load( "materials/v0.ktex" );
	ASSERT_NE( TextureOf( p ), nullptr );
	TextureSpecification_t full = m_pManager->GetFullSpecification( p );
	EXPECT_EQ( full.m_nWidth, 64 );
	EXPECT_EQ( full.m_nHeight, 32 );
	EXPECT_EQ( full.m_nImageFormat, 15 );
	EXPECT_EQ( full.m_nFlags, uint32_t( TSPEC_SUGGEST_CLAMPS ) );   // bits outside the known set dropped
	EXPECT_EQ( full.m_nPicmip0Res, 77 );
	EXPECT_NE( m_pManager->GetTextureRecordPointer( p ), nullptr );
	// The slot value of this texture is the first four bytes of the file it came from.
	EXPECT_EQ( m_pManager->GetTextureSlotValue( p ), *reinterpret_cast<const uint32_t *>( file.data() ) );
}

TEST_F( TextureTest, DamagedTextureFilesFailWithAnError )
{
	struct Case_t
	{
		const char *what;
		uint16_t nVersion;
		std::vector<uint8_t> block;
		const char *pszLine;
	};
	// Except for the short one, each damaged block starts as a good 8 x 8 texture with only the
	// named fields changed, so that the refusal can be put down to that one change.
	CBytes legacyV0 = LegacyBlock( 8, 8, 4, 1 );
	legacyV0.Put<uint16_t>( 0, 0 );
	CBytes tableOutside = LegacyBlock( 8, 8, 4, 1 );
	tableOutside.Put<int32_t>( 32, 1000 ).Put<int32_t>( 36, 1 );
	CBytes negativeCount = LegacyBlock( 8, 8, 4, 1 );
	// An offset of 8 stored at position 32 puts the table at 40, directly behind the count at 36.
	// The place is therefore valid and only the count of -1 is wrong.
	negativeCount.Put<int32_t>( 32, 8 ).Put<int32_t>( 36, -1 );
	CBytes entryOutside = LegacyBlock( 8, 8, 4, 1 );
	// The table at 40 and its one entry fit into the block; the entry's size of 100000 bytes does
	// not.
	entryOutside.Put<int32_t>( 32, 8 ).Put<int32_t>( 36, 1 ).Put<uint32_t>( 40, 2 ).Put<int32_t>( 44, 4 ).Put<uint32_t>( 48, 100000 );
	CBytes tooShort( 30 );
	tooShort.Put<uint16_t>( 0, 1 );
	const Case_t cases[] = {
		{ "legacy block of version 0", 1, legacyV0.m_Bytes, "Bad KTEX data for 'materials/bad.ktex'" },
		{ "extra-data table outside the block", 1, tableOutside.m_Bytes, "Bad KTEX data for 'materials/bad.ktex'" },
		{ "negative entry count", 1, negativeCount.m_Bytes, "Bad KTEX data for 'materials/bad.ktex'" },
		{ "entry bytes outside the block", 1, entryOutside.m_Bytes, "Bad KTEX data for 'materials/bad.ktex'" },
		{ "block shorter than its fields", 1, tooShort.m_Bytes, "Bad KTEX data for 'materials/bad.ktex'" },
		{ "resource version 2", 2, LegacyBlock( 8, 8, 4, 1 ).m_Bytes, "Unexpected resource version '2' for 'materials/bad.ktex'" },
	};
	for ( const Case_t &c : cases )
	{
		Write( "materials/bad.ktex", TextureFile( c.nVersion, { { "DATA", c.block } }, {} ) );
		PlinTest_CaptureLog( true );
		ResourceBindingBase_t *p = m_pResources->LoadResource( "materials/bad.ktex" );
		// Loading runs on the host's threads. Neither the state nor the log is final before the
		// resource system is idle, so the wait comes ahead of both.
		m_pResources->WaitForIdle();
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		PlinTest_CaptureLog( false );
		EXPECT_EQ( m_pResources->StateOf( p ), CHostResourceSystem::RESOURCE_FAILED ) << c.what;
		EXPECT_TRUE( LogLineHas( log, "TypeManager", LS_MESSAGE, c.pszLine ) ) << c.what;
		// Gives back the reference that came with LoadResource. The count is a plain int32_t, so
		// atomic_ref is needed to make the decrement atomic.
		std::atomic_ref<int32_t>( p->m_nRefCount ).fetch_sub( 1 );
	}
	// A refused file must not leave a record behind in the table.
	EXPECT_EQ( m_pManager->LiveTextureCount(), 0 );

	// Version-0 headers whose sheet lies outside their data: the record itself (refused while the
	// header is read), or only the byte count that goes with it.
	struct SheetCase_t
	{
		const char *what;
		int32_t nOffset;
		const char *pszLine;
	};
	const SheetCase_t sheetCases[] = {
		{ "sheet record outside", 4, "Problem allocating permanent data for resource in file 'materials/sheet.ktex'" },
		{ "sheet bytes outside", int32_t( sizeof( TextureHeader_t ) - 32 ), "Bad KTEX data for 'materials/sheet.ktex' (sheet of 100000 bytes" },
	};
	for ( const SheetCase_t &c : sheetCases )
	{
		CBytes header( sizeof( TextureHeader_t ) + 8 );
		header.Put<uint16_t>( 0, 8 ).Put<uint16_t>( 2, 8 ).Put<uint8_t>( 7, 1 ).Put<int32_t>( 32, c.nOffset ).Put<uint32_t>( 36, 100000 );
		Write( "materials/sheet.ktex", TextureFile( 0,
			{ { "NTRO", HostSchema_BuildIntrospectionManifest( "TextureHeader_t", sizeof( TextureHeader_t ) ) }, { "DATA", header.m_Bytes } }, {} ) );
		PlinTest_CaptureLog( true );
		ResourceBindingBase_t *p = m_pResources->LoadResource( "materials/sheet.ktex" );
		m_pResources->WaitForIdle();
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		PlinTest_CaptureLog( false );
		EXPECT_NE( m_pResources->StateOf( p ), CHostResourceSystem::RESOURCE_LOADED ) << c.what;
		// The two cases are refused in different places, so any severity from LS_MESSAGE up is
		// accepted here, unlike the exact match of LogLineHas.
		EXPECT_TRUE( std::any_of( log.begin(), log.end(), [&]( const PlinTestLogLine_t &l ) {
			return l.channel == "TypeManager" && l.severity >= LS_MESSAGE && LogHas( l.text, c.pszLine );
		} ) ) << c.what;
		std::atomic_ref<int32_t>( p->m_nRefCount ).fetch_sub( 1 );
		// The unload has to be finished before the next pass rewrites the file under the same
		// name, and before the live count is checked behind the loop.
		m_pResources->UnloadResource( p );
		m_pResources->WaitForIdle();
	}
	EXPECT_EQ( m_pManager->LiveTextureCount(), 0 );
}

TEST_F( TextureTest, LegacySizesRoundUpForRoundedCodes )
{
	struct Case_t
	{
		bool bNonPow2;
		uint16_t w, h;
	};
	// A device that takes any size keeps 100 x 60. Otherwise each side goes up to the next power
	// of two, 128 and 64, while the source size still tells 100 x 60.
	for ( const Case_t &c : { Case_t{ true, 100, 60 }, Case_t{ false, 128, 64 } } )
	{
		RenderAdapterCaps_t caps = {};
		caps.m_MaxTextureWidth = caps.m_MaxTextureHeight = 16384;
		caps.SetFlag( 1, c.bNonPow2 );   // byte 0, bit 1
		// The caps are given to the manager before the load, because the size is settled while the
		// header is read.
		m_pManager->ClampMaxTextureResolution( caps );
		// Each case has its own file name, so that the second load cannot be answered by the
		// texture of the first.
		std::string name = c.bNonPow2 ? "materials/npot.ktex" : "materials/pot.ktex";
		CBytes block = LegacyBlock( 100, 60, 17, 1 );
		block.Put<int32_t>( 32, 8 ).Put<int32_t>( 36, 1 ).Put<uint32_t>( 40, 7 ).Put<int32_t>( 44, 0 ).Put<uint32_t>( 48, 0 );   // kind 7: ignored
		Write( name, TextureFile( 1, { { "DATA", block.m_Bytes } }, {} ) );
		ResourceBindingBase_t *p = Load( name.c_str() );
		ASSERT_NE( TextureOf( p ), nullptr );
		TextureSpecification_t full = m_pManager->GetFullSpecification( p );
		EXPECT_EQ( full.m_nWidth, c.w );
		EXPECT_EQ( full.m_nHeight, c.h );
		EXPECT_EQ( full.m_nSourceWidth, 100 );
		EXPECT_EQ( full.m_nSourceHeight, 60 );
		EXPECT_EQ( full.m_nCompression, 1u );
		EXPECT_EQ( full.m_nImageFormat, 15 );
	}
}

TEST_F( TextureTest, ReadsCompletedOutOfOrderAreEachHookedUpToTheirOwnTexture )
{
	const int kTextures = 6;
	std::vector<ResourceBindingBase_t *> handles;
	std::vector<std::vector<uint8_t>> bits;
	for ( int i = 0; i < kTextures; ++i )
	{
		// All six textures have the same size, 256 + 64 + 16 + 4 = 340 bytes, so a mix-up could
		// not be noticed by length. The seeds 0, 31 up to 155 make the contents differ.
		bits.push_back( Pattern( size_t( GetImageMemorySize( 8, 8, 1, 4, ImageFormat::RGBA8888 ) ), uint8_t( i * 31 ) ) );
		std::string name = "materials/o" + std::to_string( i ) + ".ktex";
		Write( name, TextureFile( 1, { { "DATA", LegacyBlock( 8, 8, 4, 4 ).m_Bytes } }, bits.back() ) );
		handles.push_back( Load( name.c_str() ) );
	}
	// With the reads held back, all six are in flight together before the first one completes.
	m_pResources->HoldReads( true );
	for ( ResourceBindingBase_t *p : handles )
		m_pManager->QueueStreamingRequest( p, 0 );
	m_pManager->FrameUpdate( 1 );
	EXPECT_EQ( m_pResources->HeldReadCount(), kTextures );
	EXPECT_EQ( m_pManager->OutstandingReadCount(), uint32_t( kTextures ) );
	m_pResources->ReleaseHeldReads( true );
	Drain();
	ASSERT_EQ( m_pManager->m_Uploads.size(), size_t( kTextures ) );
	for ( const Upload_t &u : m_pManager->m_Uploads )
	{
		// "materials/o" has 11 characters, so index 11 is the digit of the name. The uploads are
		// matched by name because their order is not that of the requests. This works for up to
		// ten textures.
		int i = u.m_Name[11] - '0';
		EXPECT_EQ( u.m_Bytes, bits[size_t( i )] ) << u.m_Name;
	}
	EXPECT_EQ( m_pHost->m_Handles.OpenTrackedReferencesOfTag( 1001 ), 0 );
}

TEST_F( TextureTest, ImageFilePayloadsDecodeAndLyingOnesGiveMagenta )
{
	std::vector<uint32_t> pixels( 16 * 8 );
	// Opaque texels whose red is their index, 0 to 127. The first is 0xFF000000 and the last
	// 0xFF00007F; checking both would also catch an image that came out upside down, whose first
	// texel would be number 112.
	for ( size_t i = 0; i < pixels.size(); ++i )
		pixels[i] = 0xFF000000u | uint32_t( i );
	struct Case_t
	{
		const char *what;
		uint16_t w, h;
		std::vector<uint8_t> payload;
		bool bMagenta;
		uint8_t nCode;             // 15 and 16: the two image-file encodings
		uint32_t nFirst = 0;       // the first texel when it decodes
		const char *pszRefusal = nullptr;
		uint32_t nLast = 0;        // the last texel when it decodes (0: not checked)
	};
	std::vector<uint8_t> truncated = Tga32( 16, 8, pixels );
	truncated.resize( truncated.size() / 2 );
	std::vector<uint8_t> truncatedPng = PngOf( 16, 8, 0xFF123456u );
	truncatedPng.resize( truncatedPng.size() / 2 );
	const char *kRefused = "not the";   // "... decoded to W x H of format F, not the w x h RGBA8888 it describes"
	const Case_t cases[] = {
		{ "a TGA of the described size", 16, 8, Tga32( 16, 8, pixels ), false, 15, pixels[0], nullptr, pixels.back() },
		{ "a TGA smaller than described", 32, 32, Tga32( 16, 8, pixels ), true, 15, 0, kRefused },
		{ "a TGA larger than described", 8, 8, Tga32( 16, 8, pixels ), true, 15, 0, kRefused },
		{ "a truncated TGA", 16, 8, truncated, true, 15 },
		{ "bytes that are no image", 16, 8, std::vector<uint8_t>( 40, 0xEE ), true, 15 },
		{ "a PNG of the described size", 16, 8, PngOf( 16, 8, 0xFF123456u ), false, 16, 0xFF123456u },
		{ "a PNG narrower than described", 32, 8, PngOf( 16, 8, 0xFF123456u ), true, 16, 0, kRefused },
		{ "a PNG taller than described", 16, 4, PngOf( 16, 8, 0xFF123456u ), true, 16, 0, kRefused },
		{ "a truncated PNG", 16, 8, truncatedPng, true, 16 },
	};
	int n = 0;
	for ( const Case_t &c : cases )
	{
		std::string name = "materials/img" + std::to_string( n++ ) + ".ktex";
		Write( name, TextureFile( 1, { { "DATA", LegacyBlock( c.w, c.h, c.nCode, 1 ).m_Bytes } }, c.payload ) );
		ResourceBindingBase_t *p = Load( name.c_str() );
		// Uploads of the cases before are cleared, so that the one expected below belongs to this
		// case.
		m_pManager->m_Uploads.clear();
		PlinTest_CaptureLog( true );
		m_pManager->QueueStreamingRequest( p, 0 );
		m_pManager->FrameUpdate( 1 );
		Drain();
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		PlinTest_CaptureLog( false );
		ASSERT_EQ( m_pManager->m_Uploads.size(), 1u ) << c.what;
		const Upload_t &u = m_pManager->m_Uploads[0];
		// The upload has the size the texture describes, whatever the payload held: the 16 x 8 TGA
		// in a 32 x 32 texture still gives 32 * 32 * 4 = 4096 bytes.
		ASSERT_EQ( u.m_Bytes.size(), size_t( c.w ) * c.h * 4 ) << c.what;
		uint32_t first;
		memcpy( &first, u.m_Bytes.data(), 4 );
		if ( c.bMagenta )
		{
			// As R | G << 8 | B << 16 | A << 24 this is red 255, green 0, blue 255, alpha 255.
			// Looking at the last texel as well shows that the fill reached the end.
			EXPECT_EQ( first, 0xFFFF00FFu ) << c.what;
			uint32_t last;
			memcpy( &last, u.m_Bytes.data() + u.m_Bytes.size() - 4, 4 );
			EXPECT_EQ( last, 0xFFFF00FFu ) << c.what;
		}
		else
		{
			EXPECT_EQ( first, c.nFirst ) << c.what;
			uint32_t last;
			memcpy( &last, u.m_Bytes.data() + u.m_Bytes.size() - 4, 4 );
			if ( c.nLast )
			{
				EXPECT_EQ( last, c.nLast ) << c.what;
			}
		}
		// Only images that decode to the wrong size have a text to look for. Truncated files and
		// bytes that are no image are judged by the magenta alone.
		if ( c.pszRefusal )
		{
			EXPECT_TRUE( LogLineHas( log, "TypeManager", LS_WARNING, c.pszRefusal ) ) << c.what;
		}
	}

}

TEST_F( TextureTest, ImageFilesHoldingLessThanTheirSpecificationFailToLoad )
{
	std::vector<uint8_t> tga = Tga32( 16, 8, std::vector<uint32_t>( 16 * 8, 0xFF204080u ) );
	struct Case_t
	{
		const char *what;
		uint8_t nCode, nMips;
		uint16_t nLegacyFlags;
		size_t nUploadBytes;   // 0: refused
	};
	// DXT5 takes one byte a texel, so 16 x 8 gives 128 bytes and RGBA gives 512. The refused ones
	// fall short: 128 bytes where RGBA needs 512; 512 where four RGBA mips need 512 + 128 + 32 + 8
	// = 680; and 128 where four DXT5 mips need 128 + 32 + 16 + 16 = 192, as the small mips still
	// take a whole block.
	const Case_t cases[] = {
		{ "YCoCg DXT5 of a DXT5 texture", 17, 1, 0x100, 16 * 8 },
		{ "RGBA pixels of an RGBA texture", 15, 1, 0, 16 * 8 * 4 },
		{ "YCoCg DXT5 blocks of an RGBA texture", 15, 1, 0x100, 0 },
		{ "one image for a chain of four mips", 15, 4, 0, 0 },
		{ "YCoCg DXT5 for a chain of four DXT5 mips", 17, 4, 0x100, 0 },
	};
	int n = 0;
	for ( const Case_t &c : cases )
	{
		std::string name = "materials/short" + std::to_string( n++ ) + ".ktex";
		Write( name, TextureFile( 1, { { "DATA", LegacyBlock( 16, 8, c.nCode, c.nMips, c.nLegacyFlags ).m_Bytes } }, tga ) );
		ResourceBindingBase_t *p = Load( name.c_str() );
		m_pManager->m_Uploads.clear();
		// The failure counter runs on over the cases, so each compares with the value it started
		// from.
		int nFailures = m_pManager->m_nLoadFailures.load();
		PlinTest_CaptureLog( true );
		m_pManager->QueueStreamingRequest( p, 0 );
		m_pManager->FrameUpdate( 1 );
		Drain();
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		PlinTest_CaptureLog( false );
		// The pending flag has to go whether the data was uploaded or refused; a texture left
		// pending would also be passed over by the evict-all command.
		EXPECT_EQ( FlagsOf( p ) & TEXFLAG_LOAD_PENDING, 0 ) << c.what;
		if ( c.nUploadBytes )
		{
			ASSERT_EQ( m_pManager->m_Uploads.size(), 1u ) << c.what;
			EXPECT_EQ( m_pManager->m_Uploads[0].m_Bytes.size(), c.nUploadBytes ) << c.what;
		}
		else
		{
			EXPECT_TRUE( m_pManager->m_Uploads.empty() ) << c.what;
			EXPECT_EQ( m_pManager->m_nLoadFailures.load(), nFailures + 1 ) << c.what;
			EXPECT_TRUE( LogLineHas( log, "TypeManager", LS_WARNING, "fewer than the" ) ) << c.what;
			EXPECT_TRUE( std::any_of( log.begin(), log.end(), [&]( const PlinTestLogLine_t &l ) {
				return LogHas( l.text, ( "texturebase(1288):Error loading texture: " + name ).c_str() );
			} ) ) << c.what;
		}
	}
}

TEST_F( TextureTest, TexturesDestroyedWhileLoadingAreDiscardedAndLeaveNothingBehind )
{
	std::vector<uint8_t> bits = Pattern( size_t( GetImageMemorySize( 8, 8, 1, 4, ImageFormat::RGBA8888 ) ), 1 );
	struct Case_t
	{
		const char *what;
		bool bDestroyBeforeRead;   // else after the read, before the frame step
	};
	for ( const Case_t &c : { Case_t{ "destroyed during its read", true }, Case_t{ "destroyed after its read", false } } )
	{
		Write( "materials/d.ktex", TextureFile( 1, { { "DATA", LegacyBlock( 8, 8, 4, 4 ).m_Bytes } }, bits ) );
		ResourceBindingBase_t *p = m_pResources->LoadResource( "materials/d.ktex" );
		m_pResources->WaitForIdle();
		// The hold comes before the request, so that the read is sure to be still open when the
		// texture is destroyed.
		m_pResources->HoldReads( true );
		m_pManager->QueueStreamingRequest( p, 0 );
		m_pManager->FrameUpdate( 1 );
		ASSERT_EQ( m_pResources->HeldReadCount(), 1 ) << c.what;
		size_t nUploads = m_pManager->m_Uploads.size();
		if ( c.bDestroyBeforeRead )
		{
			// The unload is finished while the read is still held, so the read later completes for
			// a texture that no longer exists.
			m_pResources->UnloadResource( p );
			m_pResources->WaitForIdle();
			m_pResources->ReleaseHeldReads( false );
		}
		else
		{
			// Here the read is complete first and its result waits for the next frame step. The
			// unload comes in between, so that step finds data without a texture.
			m_pResources->ReleaseHeldReads( false );
			m_pResources->WaitForIdle();
			m_pResources->UnloadResource( p );
		}
		// The hold ends before the wait, so that no further read can be caught and keep the system
		// from becoming idle.
		m_pResources->HoldReads( false );
		m_pResources->WaitForIdle();
		Drain();
		// In both orders the data is thrown away without an upload, and the counts of open reads,
		// of abandoned serials and of outstanding streams all return to zero. A count left over
		// would pile up with each texture destroyed in this way.
		EXPECT_EQ( m_pManager->m_Uploads.size(), nUploads ) << c.what;
		EXPECT_EQ( m_pManager->OutstandingReadCount(), 0u ) << c.what;
		EXPECT_EQ( m_pManager->AbandonedSerialCount(), 0 ) << c.what;
		EXPECT_EQ( m_pManager->OutstandingStreamCount(), 0u ) << c.what;
		std::atomic_ref<int32_t>( p->m_nRefCount ).fetch_sub( 1 );
	}
}

TEST_F( TextureTest, ConcurrentDestroysAndReadsStayConsistent )
{
	// Reads on the host's threads and decode jobs on the pool race the unloads; every other
	// texture is an image file, so that its decode job runs long enough to be caught in it.
	std::vector<uint8_t> bits = Pattern( size_t( GetImageMemorySize( 32, 32, 1, 6, ImageFormat::RGBA8888 ) ), 5 );
	std::vector<uint8_t> image = Tga32( 32, 32, std::vector<uint32_t>( 32 * 32, 0x80402010u ) );
	for ( int round = 0; round < 20; ++round )
	{
		std::vector<ResourceBindingBase_t *> handles;
		for ( int i = 0; i < 8; ++i )
		{
			std::string name = "materials/r" + std::to_string( i ) + ".ktex";
			// The files are written in the first round only; later rounds load the same ones
			// again. Even numbers hold six raw mips, odd ones a TGA that has to be decoded.
			if ( round == 0 && i % 2 == 0 )
				Write( name, TextureFile( 1, { { "DATA", LegacyBlock( 32, 32, 4, 6 ).m_Bytes } }, bits ) );
			else if ( round == 0 )
				Write( name, TextureFile( 1, { { "DATA", LegacyBlock( 32, 32, 17, 1, 0x180 ).m_Bytes } }, image ) );
			handles.push_back( m_pResources->LoadResource( name.c_str() ) );
		}
		m_pResources->WaitForIdle();
		for ( ResourceBindingBase_t *p : handles )
			m_pManager->QueueStreamingRequest( p, 0 );
		m_pManager->FrameUpdate( uint32_t( round ) );
		// Even rounds unload the raw textures and odd rounds the image files, so both kinds are
		// hit while their reads or decode jobs may be running. There is no wait before this loop,
		// since that would end the race.
		for ( int i = round % 2; i < 8; i += 2 )
			m_pResources->UnloadResource( handles[size_t( i )] );
		// This frame step runs on purpose without waiting for the unloads, so it may meet textures
		// in any stage of loading or removal.
		m_pManager->FrameUpdate( uint32_t( round ) );
		m_pResources->WaitForIdle();
		Drain();
		// Unloads all eight, including the half that was unloaded above; a second unload must do
		// no harm. The references are given back only after everything has settled.
		for ( ResourceBindingBase_t *p : handles )
			m_pResources->UnloadResource( p );
		m_pResources->WaitForIdle();
		Drain();
		for ( ResourceBindingBase_t *p : handles )
			std::atomic_ref<int32_t>( p->m_nRefCount ).fetch_sub( 1 );
		EXPECT_EQ( m_pManager->AbandonedSerialCount(), 0 );
	}
	EXPECT_EQ( m_pManager->LiveTextureCount(), 0 );
}

TEST_F( TextureTest, FailedReadsClearThePendingFlagAtTheNextFrameStep )
{
	// A file that holds no streaming data behind its resource part.
	Write( "materials/f.ktex", TextureFile( 1, { { "DATA", LegacyBlock( 8, 8, 4, 4 ).m_Bytes } }, {} ) );
	// The load itself succeeds, because it needs only the resource part. The missing data is
	// noticed when the streaming read is made.
	ResourceBindingBase_t *p = Load( "materials/f.ktex" );
	PlinTest_CaptureLog( true );
	m_pManager->QueueStreamingRequest( p, 0 );
	m_pManager->FrameUpdate( 1 );
	Drain();
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( LogHas( log, "Unable to stream in resource file" ) ) << log;
	EXPECT_TRUE( LogHas( log, "FSASYNC_ERR_READING" ) ) << log;
	EXPECT_TRUE( LogHas( log, "texturebase(1288):Error loading texture: materials/f.ktex" ) ) << log;
	EXPECT_EQ( FlagsOf( p ) & TEXFLAG_LOAD_PENDING, 0 );
	// The failure is counted once, at the frame step, together with the error line and the
	// clearing of the flag.
	EXPECT_EQ( m_pManager->m_nLoadFailures.load(), 1 );
}

// ---------------------------------------------------------------------------
// YCoCg DXT5

TEST( TextureYCoCg, ChromaScaleFollowsTheBlocksLargestDistance )
{
	struct Case_t
	{
		int nDistance;
		uint8_t nBlue;
	};
	// The cases sit on the edges of the scales: 31 still takes the factor 4 (blue 24), 32 the
	// factor 2 (blue 8), and 64 the factor 1 (blue 0).
	for ( const Case_t &c : { Case_t{ 31, 24 }, Case_t{ 32, 8 }, Case_t{ 64, 0 } } )
	{
		// Co - 128 = ((R - B) * 2 + 2) >> 2 = (R - B) / 2: R - B = 2 * distance.
		PixelImage_t image;
		image.Init( 4, 4, ImageFormat::RGBA8888 );
		// Red is 2 * distance + 10 over a green and blue of 10. For 31 that is 72, and (62 * 2 +
		// 2) >> 2 = 31. Green lies only about half as far out in the other chroma channel, so the
		// wanted distance is the largest of the block.
		for ( int y = 0; y < 4; ++y )
			for ( int x = 0; x < 4; ++x )
				image.SetPixelRGBA( x, y, uint32_t( 2 * c.nDistance + 10 ) | 10u << 8 | 10u << 16 | 0xFFu << 24 );
		uint8_t *pOut = CTextureManagerBase::CompressImageToYCoCgDXT5( image, 4, 4 );
		// The colour endpoints of the DXT5 block carry blue in their low five bits.
		uint16_t c0;
		// A DXT5 block starts with 8 bytes of alpha, and the first colour endpoint follows as
		// 5:6:5 bits. Blue 24 is therefore seen as 24 >> 3 = 3, and 8 as 1.
		memcpy( &c0, pOut + 8, 2 );
		int nBlue5 = c0 & 31;
		EXPECT_EQ( nBlue5, c.nBlue >> 3 ) << c.nDistance;
		// The compressor returns an array made with new[], which the caller has to delete.
		delete[] pOut;
		image.Clear();
	}
}

TEST( TextureYCoCg, BlocksMatchTheTexelFormulasCompressedByStb )
{
	// Texel by texel as the formulas read, then stb_dxt on each block.
	auto fnReference = []( const PixelImage_t &image, int w, int h ) {
		// The result has w * h bytes, one for each texel. Only whole blocks are written and the
		// rest stays 0xFF: 18 x 10 has 4 x 2 blocks, which is 128 of 180 bytes, and the 52 behind
		// them are compared as well.
		std::vector<uint8_t> out( size_t( w ) * size_t( h ), 0xFF );
		// Columns stop at the narrower of image and target, and rows at the last row of the image.
		// An image 10 wide in a target of 16 repeats column 9 for the columns from 10 to 15.
		int nTake = std::min( image.m_nWidth, w );
		uint8_t *pDest = out.data();
		for ( int by = 0; by < h / 4; ++by )
			for ( int bx = 0; bx < w / 4; ++bx )
			{
				int co[16], cg[16], luma[16], m = 0;
				for ( int t = 0; t < 16; ++t )
				{
					int x = std::min( bx * 4 + t % 4, nTake - 1 ), y = std::min( by * 4 + t / 4, image.m_nHeight - 1 );
					uint32_t c = image.GetPixelRGBA( x, y );
					int R = int( c & 0xFF ), G = int( ( c >> 8 ) & 0xFF ), B = int( ( c >> 16 ) & 0xFF );
					// The clamp is needed at the top end: R 255 and B 0 give (510 + 2) >> 2 = 128,
					// and with the offset 256, one more than a byte holds.
					co[t] = std::clamp( ( ( ( R - B ) * 2 + 2 ) >> 2 ) + 128, 0, 255 );
					cg[t] = std::clamp( ( ( 2 * G - R - B + 2 ) >> 2 ) + 128, 0, 255 );
					luma[t] = ( R + 2 * G + B + 2 ) >> 2;
					// The largest distance of either chroma channel from the neutral 128, over the
					// whole block: all 16 texels have to share one scale.
					m = std::max( { m, std::abs( co[t] - 128 ), std::abs( cg[t] - 128 ) } );
				}
				// The factor is the largest that keeps the scaled distance in a byte: 31 * 4 = 124
				// and 63 * 2 = 126. From 64 on the values are taken as they are.
				int nScale = m < 32 ? 4 : m < 64 ? 2 : 1;
				uint8_t block[64];
				for ( int t = 0; t < 16; ++t )
				{
					int v[2] = { co[t], cg[t] };
					for ( int k = 0; k < 2; ++k )
					{
						int d = ( v[k] - 128 ) * nScale;
						block[t * 4 + k] = uint8_t( nScale == 1 ? v[k] : d >= 128 ? 255 : d <= -129 ? 0 : d + 128 );
					}
					// Blue carries the factor to whoever decodes the block, as (scale - 1) * 8:
					// 24, 8 or 0. Luma goes into alpha, which DXT5 compresses apart from the
					// colours.
					block[t * 4 + 2] = uint8_t( nScale == 4 ? 24 : nScale == 2 ? 8 : 0 );
					block[t * 4 + 3] = uint8_t( luma[t] );
				}
				// The third argument asks for alpha too, which makes it a DXT5 block of 16 bytes;
				// the output pointer moves on by as much.
				stb_compress_dxt_block( pDest, block, 1, STB_DXT_NORMAL );
				pDest += 16;
			}
		return out;
	};
	struct Case_t
	{
		const char *what;
		int nImageW, nImageH, w, h;
	};
	const Case_t cases[] = {
		{ "image of the described size", 32, 16, 32, 16 },
		{ "image smaller: rows clamped, texels repeated", 10, 6, 16, 12 },
		{ "image larger: its first texels", 40, 20, 32, 16 },
		{ "size not a multiple of four", 18, 10, 18, 10 },
	};
	// A fixed seed gives the same images in each run, so a mismatch can be repeated.
	std::mt19937 rng( 11 );
	for ( const Case_t &c : cases )
	{
		PixelImage_t image;
		image.Init( c.nImageW, c.nImageH, ImageFormat::RGBA8888 );
		for ( int y = 0; y < c.nImageH; ++y )
			for ( int x = 0; x < c.nImageW; ++x )
			{
				// Bands of strong, middling and weak chroma, so that every scale is taken.
				int nSpread = ( x / 4 ) % 3 == 0 ? 256 : ( x / 4 ) % 3 == 1 ? 90 : 30;
				uint32_t base = 120 + rng() % 8;
				uint32_t r = std::min<uint32_t>( base + rng() % uint32_t( nSpread ) / 2, 255 ), g = base, b = std::min<uint32_t>( base + rng() % 16, 255 );
				image.SetPixelRGBA( x, y, r | g << 8 | b << 16 | ( rng() % 256 ) << 24 );
			}
		uint8_t *pOurs = CTextureManagerBase::CompressImageToYCoCgDXT5( image, c.w, c.h );
		std::vector<uint8_t> expected = fnReference( image, c.w, c.h );
		EXPECT_EQ( std::vector<uint8_t>( pOurs, pOurs + size_t( c.w ) * size_t( c.h ) ), expected ) << c.what;
		delete[] pOurs;
		image.Clear();
	}
}

TEST( TextureFill, AllTransparentImagesStayAsTheyAre )
{
	PixelImage_t image;
	image.Init( 3, 3, ImageFormat::RGBA8888 );
	for ( int i = 0; i < 9; ++i )
		image.SetPixelRGBA( i % 3, i / 3, 0x00112233u );
	CTextureManagerBase::FillTransparentTexels( image );
	EXPECT_EQ( image.GetPixelRGBA( 1, 1 ), 0x00112233u );
	// Two opaque texels, red 255 and red 3, now stand on either side of texel (1, 0), whose alpha
	// is 0. It takes their average, 258 / 2 = 129 = 0x81.
	image.SetPixelRGBA( 0, 0, 0xFF0000FFu );
	image.SetPixelRGBA( 2, 0, 0xFF000003u );
	CTextureManagerBase::FillTransparentTexels( image );
	EXPECT_EQ( image.GetPixelRGBA( 1, 0 ), 0x00000081u );   // (255 + 3) / 2, alpha kept 0
	// Row 2 lies two rows below the opaque texels. Texels filled in between keep alpha 0 and do
	// not pass their new colour on within the call.
	EXPECT_EQ( image.GetPixelRGBA( 1, 2 ), 0x00112233u );   // no opaque neighbour
	image.Clear();
}

// ---------------------------------------------------------------------------
// Streaming

TEST_F( TextureTest, BaseUpdateEvictsLeastRecentlyUsedToFitThePool )
{
	std::vector<uint8_t> bits = Pattern( size_t( GetImageMemorySize( 256, 256, 1, 1, ImageFormat::RGBA8888 ) ), 2 );   // 256 KB
	std::vector<ResourceBindingBase_t *> handles;
	for ( int i = 0; i < 5; ++i )
	{
		std::string name = "materials/l" + std::to_string( i ) + ".ktex";
		Write( name, TextureFile( 1, { { "DATA", LegacyBlock( 256, 256, 4, 1 ).m_Bytes } }, bits ) );
		handles.push_back( Load( name.c_str() ) );
	}
	m_pManager->SetTexturePoolSize( 1 );   // four of them fit
	auto fnFrame = [&]( uint32_t nStamp, std::vector<int> used ) {
		// The stamp is set ahead of the uses, as it dates them. The second argument of
		// SetTextureLastUsedFrame is not a frame but the resolution asked for, here as large as
		// can be.
		g_nResourceFrameStamp = nStamp;
		for ( int i : used )
			m_pManager->SetTextureLastUsedFrame( handles[size_t( i )], 0x7FFFFFFF );
		m_pManager->FrameUpdate( nStamp );
		Drain();
	};
	// Uses l0 to l3 at stamps 10 to 13. Four times 256 KB fill the 1 MB exactly, and that must not
	// push anything out yet.
	for ( int i = 0; i < 4; ++i )
		fnFrame( uint32_t( 10 + i ), { i } );
	EXPECT_TRUE( m_pManager->m_Dropped.empty() );
	EXPECT_EQ( m_pManager->ResidentBytes(), 1u << 20 );
	// The last uses are now l0 14, l1 11, l2 12 and l3 13, so l1 is the oldest and makes room for
	// l4.
	fnFrame( 14, { 4, 0 } );   // l0 is used again (and stays resident); l4 needs room
	EXPECT_EQ( m_pManager->m_Dropped, ( std::vector<std::string>{ "materials/l1.ktex" } ) );
	// Bringing l1 back needs room again, and l2 with stamp 12 is the oldest left.
	fnFrame( 15, { 1 } );
	EXPECT_EQ( m_pManager->m_Dropped, ( std::vector<std::string>{ "materials/l1.ktex", "materials/l2.ktex" } ) );
	EXPECT_EQ( m_pManager->EvictionCount(), 2u );
	EXPECT_EQ( m_pManager->ResidentBytes(), 1u << 20 );
	// The running total of resident bytes is checked against a figure from GetTotalResidentMemory,
	// so that an eviction that forgot to subtract would show.
	m_pManager->CheckTextureMemory();
	EXPECT_EQ( m_pManager->GetTotalResidentMemory(), m_pManager->ResidentBytes() );
	// The stamp is global and the pool size is a setting of the manager; both are put back for the
	// tests that follow.
	g_nResourceFrameStamp = 0;
	m_pManager->SetTexturePoolSize( 1600 );
}

TEST_F( TextureTest, HelperPlansMipsFromRequestedResolutionAndBias )
{
	CTextureStreamingHelper helper( m_pManager );
	CTestTexture t;
	TextureCreationInfo_t info = PlainInfo( 512, 512, 10 );
	ResourceBindingBase_t record{ &t, nullptr, 0, 1 };
	ASSERT_TRUE( m_pManager->InitTextureRecord( &t, info, 0, &record ) );
	CTextureInfoChunkBase *c = m_pManager->Chunk( t.m_nHandle );
	int s = TextureHandleSlot( t.m_nHandle );
	// The texture is declared resident by hand with its full chain, without a read or an upload,
	// so that the plan is measured against ten mips.
	c->m_nFlags[s] |= TEXFLAG_RESIDENT;
	c->m_ResidentSpec[s] = c->m_FullSpec[s];
	struct Case_t
	{
		int nBias;
		uint16_t nMips;
		float flValue;
	};
	// A bias of 2 takes two mips off the ten, and the value of the entry is then 2. A bias of -2
	// would ask for more than exists and ends at the full chain, the same as no bias.
	for ( const Case_t &k : { Case_t{ 2, 8, 2.0f }, Case_t{ -2, 10, 0.0f }, Case_t{ 0, 10, 0.0f } } )
	{
		r_texture_stream_mip_bias.SetValue( k.nBias );
		m_pManager->SetTextureLastUsedFrame( &record, 0x7FFFFFFF );
		CUtlVector<TextureStreamingEntry_t> plan;
		uint64_t nWanted, nKept, nBudget;
		helper.ComputeStreamingTargets( plan, &nWanted, &nKept, &nBudget );
		ASSERT_EQ( plan.Count(), 1 ) << k.nBias;
		EXPECT_EQ( plan[0].m_nTargetMips, k.nMips ) << k.nBias;
		EXPECT_FLOAT_EQ( plan[0].m_flValue, k.flValue ) << k.nBias;
	}
	r_texture_stream_mip_bias.SetValue( 0 );
	// Pinned by its use count: the full chain whatever the request.
	c->m_nUseCount[s] = 1;
	// The requests of the cases above are removed, so that the use count alone has to keep the
	// full chain.
	m_pManager->ClearFrameRequestBits();
	CUtlVector<TextureStreamingEntry_t> plan;
	uint64_t nWanted, nKept, nBudget;
	helper.ComputeStreamingTargets( plan, &nWanted, &nKept, &nBudget );
	ASSERT_EQ( plan.Count(), 1 );
	EXPECT_EQ( plan[0].m_nTargetMips, 10 );
	EXPECT_NE( plan[0].m_nFlags & STREAMING_ENTRY_PINNED, 0 );
	// Asks for 1 GB with nothing available. A pinned entry must not lose a mip even then.
	helper.EvictToBudget( plan, 1u << 30, 0 );
	EXPECT_EQ( plan[0].m_nTargetMips, 10 );
	m_pManager->FreeTextureSlot( &t );
	m_pManager->DeleteQueuedTextures();
}

TEST_F( TextureTest, HelperDecaysWithAFiveSecondHalfLife )
{
	// With a rate of 0 the clock stands still at the given time, so the decay depends only on the
	// steps the test makes.
	PlinTest_DriveFloatTime( 100.0, 0.0 );
	CTextureStreamingHelper helper( m_pManager );
	CTestTexture t;
	ResourceBindingBase_t record{ &t, nullptr, 0, 1 };
	ASSERT_TRUE( m_pManager->InitTextureRecord( &t, PlainInfo( 512, 512, 10 ), 0, &record ) );
	CTextureInfoChunkBase *c = m_pManager->Chunk( t.m_nHandle );
	int s = TextureHandleSlot( t.m_nHandle );
	c->m_nFlags[s] |= TEXFLAG_RESIDENT;
	c->m_ResidentSpec[s] = c->m_FullSpec[s];
	m_pManager->SetTextureLastUsedFrame( &record, 512 );
	CUtlVector<TextureStreamingEntry_t> plan;
	uint64_t a, b, d;
	helper.ComputeStreamingTargets( plan, &a, &b, &d );
	EXPECT_FLOAT_EQ( c->m_flSmoothedRes[s], 512.0f );
	// Without a new request the smoothed resolution may fall. If the old request stayed, it would
	// hold the value at 512.
	m_pManager->ClearFrameRequestBits();
	// Five seconds later the value has halved once, 512 to 256, and that is one mip fewer: 9 of
	// 10. The top mip it gives up is 512 * 512 * 4 = 1 MB.
	PlinTest_DriveFloatTime( 105.0, 0.0 );
	// The plan is emptied before each computation, so that the count of 1 speaks for the last one
	// alone.
	plan.RemoveAll();
	helper.ComputeStreamingTargets( plan, &a, &b, &d );
	EXPECT_NEAR( c->m_flSmoothedRes[s], 256.0f, 0.01f );
	// 256 of 512: one mip less, a shrink worth more than 64 KB.
	ASSERT_EQ( plan.Count(), 1 );
	EXPECT_EQ( plan[0].m_nTargetMips, 9 );
	// Thirty more half-lives bring the value far below one texel. The target still has to stay at
	// one mip or more.
	for ( int i = 0; i < 30; ++i )
	{
		PlinTest_DriveFloatTime( 110.0 + 5.0 * i, 0.0 );
		plan.RemoveAll();
		helper.ComputeStreamingTargets( plan, &a, &b, &d );
	}
	ASSERT_EQ( plan.Count(), 1 );
	EXPECT_GE( plan[0].m_nTargetMips, 1 );
	m_pManager->FreeTextureSlot( &t );
	m_pManager->DeleteQueuedTextures();
}

TEST_F( TextureTest, HelperThrottlesReadsPerFrame )
{
	m_pManager->m_bFallbackResident = true;
	CTextureStreamingHelper helper( m_pManager );
	// With a helper set, the frame step plans through it. The helper is a local, so the pointer
	// has to be taken back before the test ends.
	m_pManager->m_pHelper = &helper;
	std::vector<ResourceBindingBase_t *> handles;
	// 512 x 512 of 10 mips over its 32 x 32 fallback: the plan grows it to 5 mips (16 x 16 on top),
	// whose 1364 bytes are the first of the streamed data.
	std::vector<uint8_t> bits = Pattern( 4096, 4 );
	for ( int i = 0; i < 6; ++i )
	{
		std::string name = "materials/t" + std::to_string( i ) + ".ktex";
		Write( name, TextureFile( 1, { { "DATA", LegacyBlock( 512, 512, 4, 10 ).m_Bytes } }, bits ) );
		handles.push_back( Load( name.c_str() ) );
	}
	struct Case_t
	{
		const char *what;
		int nCount;
		float flMegabytes;
		uint32_t nUnthrottled;
		int nExpected;
	};
	// A negative amount is no bytes (one read still starts); a huge one leaves the count to decide.
	for ( const Case_t &c : { Case_t{ "count throttle 3", 3, 10.0f, 0, 3 }, Case_t{ "count throttle 1", 1, 10.0f, 0, 1 },
			  Case_t{ "unthrottled", 1, 10.0f, 2, 6 }, Case_t{ "negative amount", 3, -5.0f, 0, 1 }, Case_t{ "huge amount", 4, 1e30f, 0, 4 } } )
	{
		r_texture_stream_throttle_count.SetValue( c.nCount );
		r_texture_stream_throttle_amount.SetValue( c.flMegabytes );
		m_pManager->SetUnthrottledFrameCount( c.nUnthrottled );
		// While the reads are held none can complete and change the plan, so the difference in
		// submitted reads is what this one frame step started.
		m_pResources->HoldReads( true );
		int nBefore = m_pResources->SubmittedReadCount();
		for ( ResourceBindingBase_t *p : handles )
			m_pManager->SetTextureLastUsedFrame( p, 0x7FFFFFFF );
		m_pManager->FrameUpdate( 1 );
		EXPECT_EQ( m_pResources->SubmittedReadCount() - nBefore, c.nExpected ) << c.what;
		m_pResources->HoldReads( false );
		m_pResources->ReleaseHeldReads( false );
		Drain();
		ASSERT_FALSE( m_pManager->m_Uploads.empty() ) << c.what;
		EXPECT_EQ( m_pManager->m_Uploads.back().m_Spec.m_nNumMipLevels, 5 ) << c.what;
		EXPECT_EQ( m_pManager->m_Uploads.back().m_Bytes.size(), 1364u ) << c.what;
		m_pManager->m_Uploads.clear();
		m_pManager->m_Dropped.clear();
		// Puts the textures back to their fallback. Left at five mips, they would not give the
		// next case the same growth to throttle.
		for ( ResourceBindingBase_t *p : handles )
			m_pManager->EvictTexture( TextureOf( p )->GetHandle() );
	}
	// The throttles are global settings and would otherwise keep the values of the last case.
	r_texture_stream_throttle_count.SetValue( 3 );
	r_texture_stream_throttle_amount.SetValue( 10 );
	m_pManager->m_pHelper = nullptr;
}

TEST_F( TextureTest, HelperGrowsTexturesOnlyWithinThePool )
{
	m_pManager->m_bFallbackResident = true;
	CTextureStreamingHelper helper( m_pManager );
	m_pManager->m_pHelper = &helper;
	const uint64_t kFull = GetImageMemorySize( 512, 512, 1, 10, ImageFormat::RGBA8888 );   // 1.33 MB
	const uint64_t kNine = GetImageMemorySize( 256, 256, 1, 9, ImageFormat::RGBA8888 );
	std::vector<uint8_t> bits = Pattern( size_t( kFull ), 6 );
	std::vector<ResourceBindingBase_t *> handles;
	for ( int i = 0; i < 3; ++i )
	{
		std::string name = "materials/p" + std::to_string( i ) + ".ktex";
		Write( name, TextureFile( 1, { { "DATA", LegacyBlock( 512, 512, 4, 10 ).m_Bytes } }, bits ) );
		handles.push_back( Load( name.c_str() ) );
		// Nine of its ten mips resident, as if streamed in earlier.
		CTextureWriteLockScope lock( m_pManager );
		CTextureInfoChunkBase *c = ChunkOf( handles.back() );
		int s = SlotOf( handles.back() );
		// The bytes are taken out of the total under the old specification and added again under
		// the new one. Changing the specification between without this pair would leave the total
		// wrong by the difference.
		m_pManager->RemoveResidentMemory( TextureOf( handles.back() ) );
		c->m_nFlags[s] = uint8_t( ( c->m_nFlags[s] | TEXFLAG_RESIDENT ) & ~TEXFLAG_FALLBACK_ONLY );
		c->m_ResidentSpec[s] = c->m_FullSpec[s];
		c->m_ResidentSpec[s].m_nWidth = c->m_ResidentSpec[s].m_nHeight = 256;
		c->m_ResidentSpec[s].m_nNumMipLevels = 9;
		m_pManager->AddResidentMemory( TextureOf( handles.back() ) );
	}
	ASSERT_EQ( m_pManager->ResidentBytes(), 3 * kNine );
	auto fnFrame = [&] {
		for ( ResourceBindingBase_t *p : handles )
			m_pManager->SetTextureLastUsedFrame( p, 0x7FFFFFFF );
		m_pManager->FrameUpdate( 1 );
		Drain();
	};

	// All three want their full chain; 2 MB holds one full and two of nine mips.
	m_pManager->SetTexturePoolSize( 2 );
	int nReadsBefore = m_pResources->SubmittedReadCount();
	// The first growth uses up the pool. The further frames ask for the same again and must
	// neither start another read nor pass the limit at any step.
	for ( int i = 0; i < 4; ++i )
	{
		fnFrame();
		EXPECT_LE( m_pManager->ResidentBytes(), m_pManager->PoolLimit() ) << i;
	}
	EXPECT_EQ( m_pResources->SubmittedReadCount() - nReadsBefore, 1 );
	int nFull = 0;
	for ( ResourceBindingBase_t *p : handles )
	{
		uint16_t nMips = m_pManager->GetResidentSpecification( p ).m_nNumMipLevels;
		EXPECT_GE( nMips, 9 );
		nFull += nMips == 10;
	}
	EXPECT_EQ( nFull, 1 );
	EXPECT_EQ( m_pManager->ResidentBytes(), kFull + 2 * kNine );
	EXPECT_EQ( m_pManager->ResidentBytes(), m_pManager->GetTotalResidentMemory() );

	// A wider pool: the other two are read in whole.
	m_pManager->SetTexturePoolSize( 8 );
	fnFrame();
	for ( ResourceBindingBase_t *p : handles )
		EXPECT_EQ( m_pManager->GetResidentSpecification( p ).m_nNumMipLevels, 10 );
	EXPECT_EQ( m_pManager->ResidentBytes(), 3 * kFull );
	// Growing was done with free room alone: no texture was dropped for another in either pool
	// size.
	EXPECT_TRUE( m_pManager->m_Dropped.empty() );
	m_pManager->SetTexturePoolSize( 1600 );
	m_pManager->m_pHelper = nullptr;
}

TEST_F( TextureTest, EvictToBudgetMarksDropsFirstAndKicksEverythingOutWhenNothingShrinks )
{
	CTextureStreamingHelper helper( m_pManager );
	CTestTexture big1, big2, small;
	ResourceNameInfo_t names[3] = { { "materials/b1.ktex" }, { "materials/b2.ktex" }, { "materials/s.ktex" } };
	ResourceBindingBase_t records[3] = { { &big1, &names[0], 0, 1 }, { &big2, &names[1], 0, 1 }, { &small, &names[2], 0, 1 } };
	CTestTexture *textures[3] = { &big1, &big2, &small };
	const TextureCreationInfo_t infos[3] = { PlainInfo( 512, 512, 10 ), PlainInfo( 512, 512, 10 ), PlainInfo( 64, 64, 7 ) };
	// All three are made resident by hand with their full chains, so that the budget can be
	// reckoned from their real sizes.
	for ( int i = 0; i < 3; ++i )
	{
		ASSERT_TRUE( m_pManager->InitTextureRecord( textures[i], infos[i], 0, &records[i] ) );
		CTextureInfoChunkBase *c = m_pManager->Chunk( textures[i]->m_nHandle );
		int s = TextureHandleSlot( textures[i]->m_nHandle );
		c->m_nFlags[s] |= TEXFLAG_RESIDENT;
		c->m_ResidentSpec[s] = c->m_FullSpec[s];
	}
	const uint64_t R1 = m_pManager->ResidentBytesOf( big1.GetHandle() ), R2 = m_pManager->ResidentBytesOf( big2.GetHandle() );
	const uint64_t R3 = m_pManager->ResidentBytesOf( small.GetHandle() );

	// A drop entry is counted out before any mip of the others.
	CUtlVector<TextureStreamingEntry_t> plan;
	// An entry holds the handle, its value, the target mip count and flags. The first texture is
	// to be dropped and the second to keep ten mips.
	plan.AddToTail( { big1.GetHandle(), 5.0f, 0, STREAMING_ENTRY_DROP } );
	plan.AddToTail( { big2.GetHandle(), 0.0f, 10, 0 } );
	// The arguments behind the plan are the bytes required and the bytes available. Dropping big1
	// frees exactly what is missing, so big2 must keep all its mips.
	helper.EvictToBudget( plan, R1 + R2, R2 );
	EXPECT_NE( plan[0].m_nFlags & STREAMING_ENTRY_DROPPED, 0 );
	EXPECT_EQ( plan[1].m_nTargetMips, 10 );
	EXPECT_TRUE( m_pManager->m_Dropped.empty() );   // only planned here

	// Mips of a resident chain are not worth shrinking below 64 KB: nothing changes, so every
	// unpinned texture of the plan is kicked out.
	plan.RemoveAll();
	// The whole 64 x 64 chain is 21844 bytes, below the 64 KB a shrink has to bring, and the other
	// entry is pinned. Shrinking therefore gets nowhere.
	plan.AddToTail( { small.GetHandle(), 0.0f, 7, 0 } );
	plan.AddToTail( { big2.GetHandle(), 0.0f, 10, STREAMING_ENTRY_PINNED } );
	PlinTest_CaptureLog( true );
	helper.EvictToBudget( plan, R3, 0 );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	// The target in the plan stays as it was; the texture is evicted at once instead of being
	// marked. The 21844 bytes are the 0.02 MB of the warning, and the pinned texture stays.
	EXPECT_EQ( plan[0].m_nTargetMips, 7 );
	EXPECT_TRUE( LogLineHas( log, "RenderSystem", LS_WARNING, "TEXTURESTREAMING: Extremely low memory: Available mem: 0.00 MB, Required: 0.02 MB." ) );
	EXPECT_EQ( m_pManager->m_Dropped, ( std::vector<std::string>{ "materials/s.ktex" } ) );
	for ( CTestTexture *t : textures )
		m_pManager->FreeTextureSlot( t );
	m_pManager->DeleteQueuedTextures();
}

// ---------------------------------------------------------------------------
// Commands, statistics, queries

TEST( TexturePlanOrder, SortPlanOrdersAsTheComparison )
{
	std::mt19937 rng( 5 );
	struct Case_t
	{
		const char *what;
		bool bHandleOrder;
		int nMaxMips;
	};
	for ( const Case_t &c : { Case_t{ "made in handle order", true, 14 }, Case_t{ "handles shuffled", false, 14 },
			  Case_t{ "mip counts beyond the buckets", true, 300 } } )
	{
		CUtlVector<TextureStreamingEntry_t> plan;
		for ( int i = 0; i < 3000; ++i )
		{
			// About one entry in five is a drop, each with a value of its own. The others share
			// seven values, so that many ties have to be settled by the rest of the comparison.
			bool bDrop = rng() % 5 == 0;
			plan.AddToTail( { TextureHandle_t( i * 3 ), bDrop ? float( i ) * 0.5f : float( rng() % 7 ), uint16_t( bDrop ? 0 : rng() % uint32_t( c.nMaxMips + 1 ) ),
				uint8_t( ( bDrop ? STREAMING_ENTRY_DROP : 0 ) | ( rng() % 2 ? STREAMING_ENTRY_PINNED : 0 ) ) } );
		}
		if ( !c.bHandleOrder )
			std::shuffle( plan.begin(), plan.end(), rng );
		std::vector<TextureStreamingEntry_t> expected( plan.begin(), plan.end() );
		// std::sort does not keep the order of equal elements, so comparing entry by entry relies
		// on the comparison deciding between any two entries.
		std::sort( expected.begin(), expected.end(), CTextureStreamingHelper::CompareStreamingEntries );
		CTextureStreamingHelper::SortPlan( plan );
		ASSERT_EQ( plan.Count(), int( expected.size() ) ) << c.what;
		for ( int i = 0; i < plan.Count(); ++i )
		{
			// The handles are multiples of 3 and all different, so handle and flags are enough to
			// identify an entry.
			ASSERT_EQ( plan[i].m_hTexture, expected[size_t( i )].m_hTexture ) << c.what << " at " << i;
			ASSERT_EQ( plan[i].m_nFlags, expected[size_t( i )].m_nFlags ) << c.what << " at " << i;
		}
	}
}

TEST_F( TextureTest, EvictAllLeavesWhatMayNotBeEvicted )
{
	struct Case_t
	{
		const char *what;
		uint32_t nFlags;
		uint16_t nDepth;
		uint8_t nExtraFlags;
		bool bEvicted;
	};
	const Case_t cases[] = {
		{ "plain", 0, 1, 0, true },
		{ "cube", TSPEC_CUBE_TEXTURE, 1, 0, false },
		{ "array of 4", TSPEC_TEXTURE_ARRAY, 4, 0, false },
		{ "volume of 4", TSPEC_VOLUME_TEXTURE, 4, 0, false },
		{ "pinned by its resource", 0, 1, TEXFLAG_RESOURCE_PINNED, false },
		{ "read pending", 0, 1, TEXFLAG_LOAD_PENDING, false },
		{ "without resource", 0, 1, TEXFLAG_NO_RESOURCE, false },
	};
	// Both vectors get their full size before addresses are taken. The records point at the
	// textures and the manager is given pointers to both, so neither vector may grow afterwards.
	std::vector<CTestTexture> textures( sizeof( cases ) / sizeof( cases[0] ) );
	std::vector<ResourceBindingBase_t> records( textures.size() );
	ResourceNameInfo_t name{ "materials/e.ktex" };
	for ( size_t i = 0; i < textures.size(); ++i )
	{
		records[i] = { &textures[i], &name, 0, 1 };
		TextureCreationInfo_t info = PlainInfo( 8, 8, 1, cases[i].nFlags );
		info.m_nDepth = cases[i].nDepth;
		ASSERT_TRUE( m_pManager->InitTextureRecord( &textures[i], info, 0, &records[i] ) );
		CTextureInfoChunkBase *c = m_pManager->Chunk( textures[i].m_nHandle );
		int s = TextureHandleSlot( textures[i].m_nHandle );
		// The no-resource flag is cleared first and the extra flags are added last, so the final
		// case can set it again. All are resident, so a texture left resident was spared for its
		// own reason.
		c->m_nFlags[s] = uint8_t( ( c->m_nFlags[s] & ~TEXFLAG_NO_RESOURCE ) | TEXFLAG_RESIDENT | cases[i].nExtraFlags );
		c->m_ResidentSpec[s] = c->m_FullSpec[s];
	}
	m_pManager->EvictAllTextures( CCommandContext(), CCommand() );
	for ( size_t i = 0; i < textures.size(); ++i )
	{
		uint8_t nFlags = m_pManager->Chunk( textures[i].m_nHandle )->m_nFlags[TextureHandleSlot( textures[i].m_nHandle )];
		EXPECT_EQ( !( nFlags & TEXFLAG_RESIDENT ), cases[i].bEvicted ) << cases[i].what;
	}
	EXPECT_EQ( m_pManager->EvictionCount(), 1u );
	for ( CTestTexture &t : textures )
		m_pManager->FreeTextureSlot( &t );
	m_pManager->DeleteQueuedTextures();
}

TEST_F( TextureTest, PoolSizeFollowsGPUMemory )
{
	struct Case_t
	{
		uint64_t nMB;
		bool bLowFragmentation;
		int nPool;
		bool bTooLow;
	};
	// The pool is 80 percent of the memory in whole megabytes: 1024 gives 819 and 4096 gives 3276.
	// 256 would give 204 and is raised to 300 with a warning. When low fragmentation is needed,
	// 4096 gives 512.
	const Case_t cases[] = { { 1024, false, 819, false }, { 256, false, 300, true }, { 4096, true, 512, false }, { 4096, false, 3276, false } };
	for ( const Case_t &c : cases )
	{
		PlinTest_SetNeedsLowFragmentation( c.bLowFragmentation );
		PlinTest_CaptureLog( true );
		m_pManager->SetTexturePoolSizeFromGPUMemory( c.nMB << 20 );
		std::string log = PlinTest_TakeLogText();
		PlinTest_CaptureLog( false );
		EXPECT_EQ( r_texture_pool_size.GetInt(), c.nPool ) << c.nMB;
		EXPECT_EQ( m_pManager->PoolLimit(), uint64_t( c.nPool ) << 20 ) << c.nMB;
		EXPECT_EQ( LogHas( log, "which is too low, using 300 MB" ), c.bTooLow ) << c.nMB;
	}
	PlinTest_SetNeedsLowFragmentation( false );
	// The floor of 300 MB also holds when the setting itself is written, not only when it is
	// worked out from the GPU memory.
	r_texture_pool_size.SetValue( 100 );
	EXPECT_EQ( m_pManager->PoolLimit(), 300ull << 20 );
	r_texture_pool_size.SetValue( 1600 );
}

TEST_F( TextureTest, InvalidHandlesAnswerFromTheErrorTexture )
{
	PlinTest_CaptureLog( true );
	EXPECT_EQ( m_pManager->GetCreatorByteA( nullptr ), 0xAB );
	EXPECT_EQ( m_pManager->GetFullSpecification( nullptr ).m_nWidth, 32 );
	ResourceNameInfo_t name{ "materials/gone.ktex" };
	// A record with a name but no texture behind it, so the log can name the resource; a null
	// handle leaves the name in its line empty.
	ResourceBindingBase_t dead{ nullptr, &name, 0, 1 };
	EXPECT_EQ( m_pManager->GetTextureDescription( &dead ).m_nWidth, 0 );
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_TRUE( LogHas( log, "texturebase(2078):ResourceHandleToData(  ) failed! Falling back to error texture!" ) ) << log;
	EXPECT_TRUE( LogHas( log, "texturebase(2121):ResourceHandleToData( materials/gone.ktex ) failed!" ) ) << log;
	// Fixed answers: an invalid handle is not resident.
	EXPECT_EQ( m_pManager->GetTextureStatusFlag( nullptr ), 0 );
	EXPECT_EQ( m_pManager->GetTextureSlotValue( &dead ), 0u );
	EXPECT_EQ( m_pManager->GetTextureRecordPointer( &dead ), nullptr );
	EXPECT_FALSE( m_pManager->IsRGBA8888Like( nullptr ) );
}

TEST_F( TextureTest, ReportIsSentByteForByte )
{
	CTestTexture a, b, d;
	ResourceNameInfo_t name{ "materials/r.ktex" };
	ResourceBindingBase_t record{ &a, &name, 0, 1 };
	const std::string longName( 600, 'x' );   // sent as its first 511 characters
	ResourceNameInfo_t longInfo{ longName.c_str() };
	ResourceBindingBase_t longRecord{ &d, &longInfo, 0, 1 };
	// The textures are created in this order in an empty table and take slots 0, 1 and 2 of one
	// chunk. The indices used below rest on that.
	ASSERT_TRUE( m_pManager->InitTextureRecord( &a, PlainInfo( 256, 128, 9, 0, 15 ), 0, &record ) );
	ASSERT_TRUE( m_pManager->InitTextureRecord( &b, PlainInfo( 16, 16, 1, TSPEC_CUBE_TEXTURE | TSPEC_RENDER_TARGET ), 0, nullptr ) );
	TextureCreationInfo_t deep = PlainInfo( 300, 200, 1, TSPEC_VOLUME_TEXTURE | TSPEC_TEXTURE_ARRAY | TSPEC_NO_LOD | TSPEC_TEXTURE_GEN_MIP_MAPS, 24 );
	deep.m_nDepth = 3;
	ASSERT_TRUE( m_pManager->InitTextureRecord( &d, deep, 0, &longRecord ) );
	CTextureInfoChunkBase *c = m_pManager->Chunk( a.m_nHandle );
	c->m_ResidentSpec[0] = c->m_FullSpec[0];
	c->m_ResidentSpec[0].m_nWidth = 64;
	c->m_ResidentSpec[0].m_nHeight = 32;
	c->m_ResidentSpec[0].m_nNumMipLevels = 7;
	c->m_nUseCount[0] = 2;
	c->m_ResidentSpec[1] = c->m_FullSpec[1];
	c->m_nFlags[1] |= TEXFLAG_FALLBACK_ONLY;
	c->m_ResidentSpec[2] = c->m_FullSpec[2];
	c->m_nFlags[2] |= TEXFLAG_CALLER_BITS;
	// Messages sent earlier are taken out first, so that the one counted below is the report.
	m_pHost->m_ConComm.TakeMessages();
	// The request only sets the report going; the next frame step sends it.
	m_pManager->RequestTextureReport();
	m_pManager->FrameUpdate( kDrainStamp );
	std::vector<CHostConComm::Message_t> messages = m_pHost->m_ConComm.TakeMessages();
	ASSERT_EQ( messages.size(), 1u );
	EXPECT_EQ( messages[0].m_nCode, 0x47505254u );
	EXPECT_EQ( messages[0].m_nVersion, 1 );
	std::vector<uint8_t> expected = {
		3, 0, 0, 0,
		0x01, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 0x40, 0x00, 0x20, 0x00, 0x01, 0x04, 0x02, 9, 7, 0, 15,
		'm', 'a', 't', 'e', 'r', 'i', 'a', 'l', 's', '/', 'r', '.', 'k', 't', 'e', 'x', 0,
		0x00, 0x10, 0x00, 0x10, 0x00, 0x01, 0x00, 0x10, 0x00, 0x10, 0x00, 0x01, 0x00, 0x68, 1, 1, 0, 0,
		0,
		// volume, array, caller bits, no LOD, generated mips: 0x0004 | 0x0010 | 0x0080 | 0x0100 | 0x0200
		0x01, 0x2C, 0x00, 0xC8, 0x00, 0x03, 0x01, 0x2C, 0x00, 0xC8, 0x00, 0x03, 0x03, 0x94, 1, 1, 0, 24,
	};
	// The 600 characters of the name are cut to 511, so that they take 512 bytes with the closing
	// zero.
	expected.insert( expected.end(), 511, 'x' );
	expected.push_back( 0 );
	EXPECT_EQ( messages[0].m_Bytes, expected );
	// One request is good for one report: a further frame step must send nothing.
	m_pManager->FrameUpdate( kDrainStamp );
	EXPECT_TRUE( m_pHost->m_ConComm.TakeMessages().empty() );
	m_pManager->FreeTextureSlot( &a );
	m_pManager->FreeTextureSlot( &b );
	m_pManager->FreeTextureSlot( &d );
	m_pManager->DeleteQueuedTextures();
}

TEST_F( TextureTest, QueriesFromOtherThreadsSeeConsistentRecordsWhileTexturesMove )
{
	// A texture near the end of the table moves on every compaction; a reader on another
	// thread must always find its own record (the queries take the read side of the lock).
	CTestTexture watched;
	ResourceNameInfo_t name{ "materials/q.ktex" };
	ResourceBindingBase_t record{ &watched, &name, 0, 1 };
	TextureCreationInfo_t info = PlainInfo( 128, 64, 8 );
	// The width of 128 and the byte 0x5A belong to the watched texture alone. The others are 8
	// wide with a zero byte, so reading a neighbour's record is noticed.
	info.m_nPassThrough[1] = 0x5A;
	// Only the first half is put into the table. The vector keeps its size, because the manager
	// holds pointers to its elements.
	std::vector<CTestTexture> others( 64 );
	for ( size_t i = 0; i < others.size() / 2; ++i )
		ASSERT_TRUE( m_pManager->InitTextureRecord( &others[i], PlainInfo( 8, 8, 1 ), 0, nullptr ) );
	ASSERT_TRUE( m_pManager->InitTextureRecord( &watched, info, 0, &record ) );
	std::atomic<bool> bStop{ false };
	std::atomic<int> nBad{ 0 };
	std::thread reader( [&] {
		while ( !bStop.load() )
		{
			if ( m_pManager->GetFullSpecification( &record ).m_nWidth != 128 || m_pManager->GetCreatorByteA( &record ) != 0x5A )
				++nBad;
		}
	} );
	for ( int round = 0; round < 200; ++round )
	{
		// Free one slot below the watched texture and add one above: compaction moves the last texture down.
		size_t nFree = size_t( round ) % ( others.size() / 2 );
		m_pManager->FreeTextureSlot( &others[nFree] );
		m_pManager->DeleteQueuedTextures();
		ASSERT_TRUE( m_pManager->InitTextureRecord( &others[nFree], PlainInfo( 8, 8, 1 ), 0, nullptr ) );
	}
	// The reader is stopped and joined before the watched texture is freed. A query made after
	// that would be answered without its record and counted as bad.
	bStop = true;
	reader.join();
	EXPECT_EQ( nBad.load(), 0 );
	for ( size_t i = 0; i < others.size() / 2; ++i )
		m_pManager->FreeTextureSlot( &others[i] );
	m_pManager->FreeTextureSlot( &watched );
	m_pManager->DeleteQueuedTextures();
}
