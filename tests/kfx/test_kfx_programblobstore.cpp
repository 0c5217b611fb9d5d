// Render-state blocks and the compiled-program blob store: block sizes and bit
// widths, deduplication, content-hash replacement, entry order, the program table
// byte for byte, compressing stores and misuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kfx/kfx_common.h"
#include "kfx/kfx_programblobstore.h"
#include "kfx/kfx_renderstate.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/checksum_md5.h"
#include "plin1/utlbuffer.h"

namespace
{
// Builds a state with every part present, since no default flag is set. The seed reaches only the
// first rasterizer field and the source factors, and the & 15 and & 7 masks keep the per-target
// values inside their stored widths, so a round trip can compare equal.
KfxRenderStateDesc_t FullState( uint8_t nSeed )
{
	KfxRenderStateDesc_t d;
	d.m_nDefaultFlags = 0;
	d.m_Rasterizer = { uint8_t( nSeed ), 2, 1, 0, -7, 0.5f, -1.25f };
	d.m_DepthStencil.m_bDepthEnable = 1;
	d.m_DepthStencil.m_nDepthFunc = 4;
	d.m_DepthStencil.m_nStencilReadMask = 0xF0;
	d.m_DepthStencil.m_nFrontOps[2] = 5;
	d.m_DepthStencil.m_nBackOps[3] = 7;
	d.m_Blend.m_bSecondFlag = 1;
	for ( int t = 0; t < KFX_RENDER_TARGETS; ++t )
	{
		d.m_Blend.m_Targets[t].m_nSrcFactor = uint8_t( ( nSeed + t ) & 15 );
		d.m_Blend.m_Targets[t].m_nAlphaOp = uint8_t( t & 7 );
		d.m_Blend.m_Targets[t].m_nWriteMask = 15;
	}
	return d;
}

// Copies from the start of the buffer up to the put position, whatever the get position is. The
// copy outlives the buffer.
std::vector<uint8_t> Bytes( CUtlBuffer &buf )
{
	const auto *p = static_cast<const uint8_t *>( buf.Base() );
	return std::vector<uint8_t>( p, p + buf.TellPut() );
}

// Uses memcpy because table offsets such as 5 are not aligned for an int. The caller must make
// sure that four bytes exist at the offset.
int32_t I32At( const std::vector<uint8_t> &b, size_t at )
{
	int32_t n;
	memcpy( &n, b.data() + at, 4 );
	return n;
}
} // namespace

TEST( KfxRenderState, BlockSizesAndRoundTrips )
{
	struct Case_t
	{
		// A set flag bit leaves its part out of the block. With 7 only the 3 leading bytes remain,
		// 6 clears the lowest bit and adds 16 bytes, and 0 writes everything: 3 + 16 + 20 + 75 =
		// 114.
		uint8_t nDefault;
		int nBytes;
	} cases[] = { { 7, 3 }, { 6, 3 + 16 }, { 5, 3 + 20 }, { 3, 3 + 75 }, { 0, 3 + 16 + 20 + 75 } };
	for ( const Case_t &c : cases )
	{
		// Mode 0 is plain binary, 1 is big-endian binary and 2 is text. The byte count is checked
		// for the two binary modes only, because text length depends on how the values print.
		for ( int nMode = 0; nMode < 3; ++nMode )
		{
			KfxRenderStateDesc_t d = FullState( 3 );
			d.m_nDefaultFlags = c.nDefault;
			// Absent parts read back as zeros.
			KfxRenderStateDesc_t expected = d;
			if ( c.nDefault & KFX_RASTERIZER_DEFAULT )
				memset( &expected.m_Rasterizer, 0, sizeof( expected.m_Rasterizer ) );
			if ( c.nDefault & KFX_DEPTH_STENCIL_DEFAULT )
				memset( &expected.m_DepthStencil, 0, sizeof( expected.m_DepthStencil ) );
			if ( c.nDefault & KFX_BLEND_DEFAULT )
				memset( &expected.m_Blend, 0, sizeof( expected.m_Blend ) );
			CUtlBuffer buf( 0, 0, nMode == 2 ? CUtlBuffer::TEXT_BUFFER : 0 );
			buf.SetBigEndian( nMode == 1 );
			KfxSerializeRenderState( buf, d );
			if ( nMode < 2 )
			{
				EXPECT_EQ( buf.TellPut(), c.nBytes ) << int( c.nDefault );
			}
			// Starts from a different seed with all parts filled, so a reader that left absent
			// parts untouched would fail the comparison.
			KfxRenderStateDesc_t back = FullState( 9 );
			EXPECT_TRUE( KfxUnserializeRenderState( buf, back ) );
			EXPECT_TRUE( KfxRenderStatesEqual( back, expected ) ) << int( c.nDefault ) << " mode " << nMode;
		}
	}
}

TEST( KfxRenderState, WideValuesComeBackCutToTheirWidth )
{
	KfxRenderStateDesc_t d = FullState( 1 );
	d.m_DepthStencil.m_bDepthWrite = 3;      // 1 bit
	d.m_DepthStencil.m_nFrontOps[0] = 0x0F;  // 3 bits
	d.m_Blend.m_Targets[5].m_nDstFactor = 0x3C;   // 4 bits
	// Reading back 0 shows that the lowest bit is kept, not a test for non-zero: 2 is binary 10.
	// The 4-bit factor is cut the same way, 0x3C & 0x0F = 0x0C.
	d.m_Rasterizer.m_bSecondFlag = 2;        // 0 or 1
	CUtlBuffer buf;
	KfxSerializeRenderState( buf, d );
	KfxRenderStateDesc_t back;
	ASSERT_TRUE( KfxUnserializeRenderState( buf, back ) );
	EXPECT_EQ( back.m_DepthStencil.m_bDepthWrite, 1 );
	EXPECT_EQ( back.m_DepthStencil.m_nFrontOps[0], 7 );
	EXPECT_EQ( back.m_Blend.m_Targets[5].m_nDstFactor, 0x0C );
	EXPECT_EQ( back.m_Rasterizer.m_bSecondFlag, 0 );
	EXPECT_EQ( back.m_DepthStencil.m_nStencilReadMask, 0xF0 );

	// A block cut short fails.
	CUtlBuffer shortBuf( buf.Base(), 10, CUtlBuffer::READ_ONLY );
	// Only 10 of the 114 bytes of a full block are there, so the read runs out partway.
	EXPECT_FALSE( KfxUnserializeRenderState( shortBuf, back ) );
}

TEST( KfxProgramBlobStore, SameBytesAreOneBlob )
{
	CKfxProgramBlobStore store( false );
	// Programs go into the static combo selected last, so one has to be selected before AddProgram
	// can succeed.
	store.FindOrCreateStaticCombo( 4 );
	const KfxRenderStateDesc_t rs;
	ASSERT_TRUE( store.AddProgram( 0, "abc", 3, rs, 0 ) );
	ASSERT_TRUE( store.AddProgram( 1, "abc", 3, rs, 0 ) );
	EXPECT_EQ( store.BlobCount(), 1 );
	EXPECT_EQ( store.DuplicateHits(), 1u );
	uint8_t md5[16];
	MD5_ProcessSingleBuffer( "abc", 3, md5 );
	EXPECT_EQ( memcmp( store.Blob( 0 ).m_Key, md5, 16 ), 0 );

	CUtlBuffer buf;
	ASSERT_TRUE( store.SerializeStaticCombo( buf, 4, KFX_PROGRAM_VS ) );
	const std::vector<uint8_t> b = Bytes( buf );
	// Blob count, flag byte, then the blob as length, bytes and key, then the entry count and two
	// 16-byte entries: 64 bytes in all. Both ids keep their own entry although they share one
	// blob.
	ASSERT_EQ( b.size(), size_t( 4 + 1 + 4 + 3 + 16 + 4 + 2 * 16 ) );
	EXPECT_EQ( I32At( b, 0 ), 1 );
	EXPECT_EQ( b[4], 0 );
	EXPECT_EQ( I32At( b, 5 ), 3 );
	EXPECT_EQ( memcmp( b.data() + 9, "abc", 3 ), 0 );
	EXPECT_EQ( memcmp( b.data() + 12, md5, 16 ), 0 );
	EXPECT_EQ( I32At( b, 28 ), 2 );
	for ( int e = 0; e < 2; ++e )
	{
		const size_t at = 32 + size_t( e ) * 16;
		EXPECT_EQ( I32At( b, at ), e );            // id, low word
		EXPECT_EQ( I32At( b, at + 8 ), 0 );        // blob position
		// The offset counts from the start of the table and lands on the blob's length field, just
		// past the 4-byte count and the flag byte.
		EXPECT_EQ( I32At( b, at + 12 ), 5 );       // blob offset
	}
}

TEST( KfxProgramBlobStore, OrderPixelAndHullEntries )
{
	CKfxProgramBlobStore store( false );
	store.FindOrCreateStaticCombo( 1 );
	// The ids are added out of order so that sorting shows. Each program is the 8 bytes of its own
	// id, which makes three distinct blobs.
	for ( uint64_t id : { 7u, 3u, 5u } )
		store.AddProgram( id, &id, 8, FullState( uint8_t( id ) ), 0x100 + uint32_t( id ) );
	CUtlBuffer ps, hs;
	ASSERT_TRUE( store.SerializeStaticCombo( ps, 1, KFX_PROGRAM_PS ) );
	ASSERT_TRUE( store.SerializeStaticCombo( hs, 1, KFX_PROGRAM_HS ) );
	// Skip the three blobs: count, flag, 3 x (4 + 8 + 16).
	const int nBlobs = 4 + 1 + 3 * 28;
	ps.SeekGet( CUtlBuffer::SEEK_HEAD, nBlobs );
	hs.SeekGet( CUtlBuffer::SEEK_HEAD, nBlobs );
	EXPECT_EQ( ps.GetInt(), 3 );
	EXPECT_EQ( hs.GetInt(), 3 );
	// Blob positions follow the sorted entries, not the order of adding: id 7 was added first but
	// ends up at position 2.
	int nPosition = 0;
	for ( uint64_t id : { 3u, 5u, 7u } )
	{
		EXPECT_EQ( uint64_t( ps.GetInt64() ), id );
		EXPECT_EQ( ps.GetInt(), nPosition );   // first used first: 3 was added second
		ps.GetInt();
		KfxRenderStateDesc_t rs;
		ASSERT_TRUE( KfxUnserializeRenderState( ps, rs ) );
		EXPECT_TRUE( KfxRenderStatesEqual( rs, FullState( uint8_t( id ) ) ) );
		EXPECT_EQ( uint64_t( hs.GetInt64() ), id );
		hs.GetInt();
		hs.GetInt();
		// A hull entry ends in one byte where a pixel entry has a render-state block. It holds the
		// low byte of the last AddProgram argument, so 0x107 gives 7.
		EXPECT_EQ( hs.GetUnsignedChar(), uint8_t( id ) );
		++nPosition;
	}
	EXPECT_EQ( ps.GetBytesRemaining(), 0 );
	EXPECT_EQ( hs.GetBytesRemaining(), 0 );
}

TEST( KfxProgramBlobStore, ContentHashReplacesBytesUnderTheSameKey )
{
	CKfxProgramBlobStore store( false );
	store.FindOrCreateStaticCombo( 0 );
	// This key is not derived from the program bytes, so the same key can arrive with different
	// contents.
	const uint8_t key[16] = { 1 };
	const KfxRenderStateDesc_t rs;
	EXPECT_EQ( store.AddProgramWithKey( 0, true, key, "aaaa", 4, rs, 0 ), 0u );
	EXPECT_TRUE( store.HasContentHashes() );
	EXPECT_EQ( store.TotalStoredBytes(), 4u );
	EXPECT_EQ( store.AddProgramWithKey( 1, true, key, "aaaa", 4, rs, 0 ), 0u );
	EXPECT_EQ( store.DuplicateHits(), 1u );
	EXPECT_EQ( store.TotalStoredBytes(), 4u );
	// The new bytes take over blob 0 in place, so the total is 6 and not 4 + 6, and the index
	// handed out earlier stays valid.
	EXPECT_EQ( store.AddProgramWithKey( 2, true, key, "bbbbbb", 6, rs, 0 ), 0u );
	EXPECT_EQ( store.BlobCount(), 1 );
	EXPECT_EQ( store.TotalStoredBytes(), 6u );
	uint32_t n = 0;
	// The copy belongs to the caller and is released with delete[].
	uint8_t *p = store.GetBlobCopy( 0, &n );
	ASSERT_EQ( n, 6u );
	EXPECT_EQ( memcmp( p, "bbbbbb", 6 ), 0 );
	delete[] p;
	// Without recording, the key alone decides.
	EXPECT_EQ( store.AddProgramWithKey( 3, false, key, "cc", 2, rs, 0 ), 0u );
	EXPECT_EQ( store.TotalStoredBytes(), 6u );
}

TEST( KfxProgramBlobStore, EmptyProgramsRemoveAllAndCompression )
{
	CKfxProgramBlobStore store( false );
	store.FindOrCreateStaticCombo( 0 );
	const KfxRenderStateDesc_t rs;
	// An empty program still gets a blob, but one with no stored bytes, and it does not count for
	// HasPrograms.
	store.AddProgram( 0, nullptr, 0, rs, 0 );
	EXPECT_EQ( store.Blob( 0 ).m_nStoredSize, 0u );
	uint32_t n = 1;
	EXPECT_EQ( store.GetBlobCopy( 0, &n ), nullptr );
	EXPECT_EQ( n, 0u );
	EXPECT_FALSE( store.HasPrograms() );
	// Turns content hashes on, so that the checks below can show RemoveAll dropping blobs and
	// combos while that setting stays.
	store.AddProgramWithKey( 1, true, store.Blob( 0 ).m_Key, nullptr, 0, rs, 0 );
	store.RemoveAll();
	EXPECT_EQ( store.BlobCount(), 0 );
	EXPECT_EQ( store.StaticComboCount(), 0 );
	EXPECT_FALSE( store.HasPrograms() );
	EXPECT_TRUE( store.HasContentHashes() );

	CKfxProgramBlobStore packed( true );
	packed.FindOrCreateStaticCombo( 2 );
	std::vector<uint8_t> program( 5000 );
	// Runs of seven equal bytes that repeat every 35, which compress well below 5000 bytes.
	for ( size_t i = 0; i < program.size(); ++i )
		program[i] = uint8_t( ( i / 7 ) % 5 );
	packed.AddProgram( 0, program.data(), uint32_t( program.size() ), rs, 0 );
	EXPECT_LT( packed.TotalStoredBytes(), program.size() );
	uint8_t *p = packed.GetBlobCopy( 0, &n );
	ASSERT_EQ( n, program.size() );
	EXPECT_EQ( memcmp( p, program.data(), n ), 0 );
	delete[] p;
	EXPECT_TRUE( packed.HasPrograms() );
	// The table holds the decoded bytes.
	CUtlBuffer buf;
	ASSERT_TRUE( packed.SerializeStaticCombo( buf, 2, KFX_PROGRAM_GS ) );
	EXPECT_EQ( I32At( Bytes( buf ), 5 ), 5000 );
}

TEST( KfxProgramBlobStore, MisuseFailsWithAnError )
{
	CKfxProgramBlobStore store( false );
	const KfxRenderStateDesc_t rs;
	const uint8_t key[16] = {};
	PlinTest_CaptureLog( true );
	// With no static combo selected yet, this call and the next two have nothing to add to.
	EXPECT_FALSE( store.AddProgram( 0, "x", 1, rs, 0 ) );
	EXPECT_EQ( store.AddProgramWithKey( 0, false, key, "x", 1, rs, 0 ), KFX_INVALID_BLOB_INDEX );
	EXPECT_EQ( store.AddDynamicCombo( 1 ), nullptr );
	CUtlBuffer buf;
	EXPECT_FALSE( store.SerializeStaticCombo( buf, 9, KFX_PROGRAM_PS ) );
	EXPECT_EQ( buf.TellPut(), 0 );
	store.FindOrCreateStaticCombo( 0 );
	// One more than the largest signed 32-bit value. The size must be refused before the data is
	// read, as only a short literal stands behind the pointer.
	EXPECT_EQ( store.AddProgramWithKey( 0, false, key, "x", 0x80000000u, rs, 0 ), KFX_INVALID_BLOB_INDEX );
	// A program without a key is refused before an entry is made for it.
	EXPECT_EQ( store.AddProgramWithKey( 0, true, nullptr, "x", 1, rs, 0 ), KFX_INVALID_BLOB_INDEX );
	EXPECT_EQ( store.AddBlob( nullptr, "x", 1, false ), KFX_INVALID_BLOB_INDEX );
	EXPECT_EQ( store.CurrentStaticCombo()->m_Programs.Count(), 0 );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	// Seven calls above fail, and each logs exactly one line.
	ASSERT_EQ( log.size(), 7u );
	for ( const PlinTestLogLine_t &line : log )
		EXPECT_EQ( line.channel, "Kfx" );
	EXPECT_EQ( store.BlobCount(), 0 );
}

// Serialising different static combos from several threads only reads the store.
TEST( KfxProgramBlobStore, ConcurrentSerialisationGivesTheSameTables )
{
	CKfxProgramBlobStore store( true );
	const KfxRenderStateDesc_t rs;
	for ( uint64_t s = 0; s < 8; ++s )
	{
		store.FindOrCreateStaticCombo( s );
		for ( uint64_t d = 0; d < 16; ++d )
		{
			// d % 4 gives each combo four distinct programs for its 16 ids, and s * 16 keeps the
			// combos apart. The highest value is 7 * 16 + 3 = 115, so nothing wraps in the byte.
			std::vector<uint8_t> program( 300, uint8_t( s * 16 + d % 4 ) );
			store.AddProgram( d, program.data(), uint32_t( program.size() ), rs, 0 );
		}
	}
	// Both vectors get their full size up front, so each thread writes only its own element and
	// nothing reallocates meanwhile.
	std::vector<std::vector<uint8_t>> serial( 8 ), parallel( 8 );
	for ( uint64_t s = 0; s < 8; ++s )
	{
		CUtlBuffer buf;
		store.SerializeStaticCombo( buf, s, KFX_PROGRAM_DS );
		serial[s] = Bytes( buf );
	}
	std::vector<std::thread> threads;
	// The index is captured by value because the loop variable changes while the threads run.
	for ( uint64_t s = 0; s < 8; ++s )
		threads.emplace_back( [&, s] {
			CUtlBuffer buf;
			store.SerializeStaticCombo( buf, s, KFX_PROGRAM_DS );
			parallel[s] = Bytes( buf );
		} );
	// All threads must finish before the results are compared and the locals they reference go
	// away.
	for ( std::thread &t : threads )
		t.join();
	EXPECT_EQ( serial, parallel );
}
