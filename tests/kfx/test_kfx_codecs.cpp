// The two codecs of compiled shader files: LZ blocks byte for byte and their
// decoder's bounds; LZMA buffers, their header, acceptance rules, checked decoders
// and progress callback, and decoding by an independent LZMA decoder.
#include <gtest/gtest.h>

#include <lzma.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kfx/kfx_lzblock.h"
#include "kfx/kfx_lzma_buffer.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Returns an empty vector when the compressor refuses, because a result of 0 shrinks the output to
// nothing. Callers that need a block therefore check that its size is above 0.
Bytes LzCompress( const Bytes &in )
{
	// A block that does not shrink is stored raw behind a four-byte size word, so input size + 4
	// is the most a block needs. One byte less is refused, as the first test checks with 13 bytes
	// for an input of 10.
	Bytes out( in.size() + 4 );
	const int n = CompressLzBlock( in.data(), uint32_t( in.size() ), out.data(), uint32_t( out.size() ) );
	out.resize( size_t( n ) );
	return out;
}

// The terminating zero is left out, so "abc" gives three bytes and the sizes in the expected
// blocks match the visible text.
Bytes Text( const char *psz )
{
	return Bytes( psz, psz + strlen( psz ) );
}

// Mostly repetitive text with some noise: compresses, but not to nothing.
Bytes MixedData( size_t nSize, uint32_t nSeed )
{
	// The generator is seeded by the caller, so the same size and seed give the same bytes on each
	// run. About one byte in four is noise; the others follow the sentence by position.
	std::mt19937 rng( nSeed );
	static const char kWords[] = "uniform sampler2D g_tColor; vec4 main() { return texture( g_tColor, uv ) * tint; } ";
	Bytes b( nSize );
	// The modulus is the array size less one, which keeps the string's terminating zero out of the
	// repeated text.
	for ( size_t i = 0; i < nSize; ++i )
		b[i] = ( rng() % 4 == 0 ) ? uint8_t( rng() ) : uint8_t( kWords[i % ( sizeof( kWords ) - 1 )] );
	return b;
}

// Owns the buffer returned by the compress functions and frees it when the test ends, also when an
// ASSERT leaves early. The pointer stays null after a refused compression. Keep it as a local and
// don't copy it: two copies would free the same pointer.
struct LzmaBuffer
{
	uint8_t *p = nullptr;
	uint32_t n = 0;
	~LzmaBuffer() { FreeLzmaBuffer( p ); }
};

// Copies the bytes instead of casting the pointer because some fields are unaligned, such as the
// one at offset 13. The value is read in host byte order, so the expected numbers assume a
// little-endian host.
uint32_t LoadU32( const uint8_t *p )
{
	uint32_t v;
	memcpy( &v, p, 4 );
	return v;
}

// The reference: xz's decoder of the classic LZMA stream (5 property bytes, the
// 64-bit size, the raw stream), which is the buffer's header rearranged.
bool ReferenceDecode( const uint8_t *pBuf, Bytes &out )
{
	// The buffer header holds the magic at 0, the decoded size at 4, the stream size at 8, the
	// five property bytes at 12 and the stream from 17. The classic form wants 5 + 8 = 13 header
	// bytes before the same stream.
	const uint32_t nActual = LoadU32( pBuf + 4 );
	const uint32_t nLzma = LoadU32( pBuf + 8 );
	Bytes alone( 13 + nLzma );
	memcpy( alone.data(), pBuf + 12, 5 );
	// Widens the 32-bit size to eight bytes, lowest first. 100000 (0x186A0) becomes A0 86 01 and
	// five zeros.
	for ( int i = 0; i < 8; ++i )
		alone[size_t( 5 + i )] = uint8_t( uint64_t( nActual ) >> ( 8 * i ) );
	memcpy( alone.data() + 13, pBuf + 17, nLzma );
	lzma_stream s = LZMA_STREAM_INIT;
	if ( lzma_alone_decoder( &s, UINT64_MAX ) != LZMA_OK )
		return false;
	out.assign( nActual, 0 );
	s.next_in = alone.data();
	s.avail_in = alone.size();
	s.next_out = out.data();
	s.avail_out = out.size();
	const lzma_ret r = lzma_code( &s, LZMA_FINISH );
	// Both return codes count only when the output is full, so a stream that ends before the
	// promised size fails.
	const bool bOk = ( r == LZMA_STREAM_END || r == LZMA_OK ) && s.avail_out == 0;
	lzma_end( &s );
	return bOk;
}

// The progress callback takes no argument, so its count has to live in a global. A test sets it to
// 0 before the decode it measures.
int g_nProgressCalls = 0;
void CountProgress()
{
	++g_nProgressCalls;
}
} // namespace

// Pins the format itself, since a round trip alone would also pass if encoder and decoder changed
// together. Stored blocks carry the length with the top bit of the size word set: "abc" is 03 00
// 00 80 and the three bytes. Thirty equal bytes give a size word with that bit clear and 11 bytes
// in all.
TEST( KfxLzBlock, CompressesToTheExactBytes )
{
	struct Case
	{
		Bytes in;
		Bytes expected;
	};
	const Case cases[] = {
		{ {}, { 0x00, 0x00, 0x00, 0x80 } },
		{ Text( "a" ), { 0x01, 0x00, 0x00, 0x80, 'a' } },
		{ Text( "ab" ), { 0x02, 0x00, 0x00, 0x80, 'a', 'b' } },
		{ Text( "abc" ), { 0x03, 0x00, 0x00, 0x80, 'a', 'b', 'c' } },
		{ Text( "aaaa" ), { 0x04, 0x00, 0x00, 0x80, 'a', 'a', 'a', 'a' } },
		{ Text( "aaaaa" ), { 0x05, 0x00, 0x00, 0x80, 'a', 'a', 'a', 'a', 'a' } },
		{ Bytes( 30, 'a' ), { 0x1E, 0x00, 0x00, 0x00, 0x06, 0x00, 0x61, 0x0F, 0x00, 0x18, 0x01 } },
	};
	for ( const Case &c : cases )
	{
		EXPECT_EQ( LzCompress( c.in ), c.expected ) << c.in.size() << " bytes";
		// The spare byte gives the empty input a real output pointer and shows that the returned
		// length is the decoded size, not the capacity.
		Bytes back( c.in.size() + 1 );
		EXPECT_EQ( DecompressLzBlock( c.expected.data(), uint32_t( c.expected.size() ), back.data(), uint32_t( back.size() ) ),
			int( c.in.size() ) );
		back.resize( c.in.size() );
		EXPECT_EQ( back, c.in );
	}
	Bytes in( 10, 'x' ), out( 13 );
	EXPECT_EQ( CompressLzBlock( in.data(), 10, out.data(), 13 ), 0 ) << "capacity of input size + 3";
	// The input holds only 10 bytes, so this size has to be refused before any data is read.
	EXPECT_EQ( CompressLzBlock( in.data(), 0x7FFFFFFFu, out.data(), 0xFFFFFFFFu ), 0 );
}

TEST( KfxLzBlock, RoundTripsAndNeverExpandsBeyondTheSizeWord )
{
	for ( size_t nSize : { size_t( 6 ), size_t( 17 ), size_t( 100 ), size_t( 4097 ), size_t( 70000 ) } )
	{
		for ( const Bytes &in : { MixedData( nSize, 1 ), Bytes( nSize, 0 ) } )
		{
			const Bytes block = LzCompress( in );
			ASSERT_GT( block.size(), 0u );
			EXPECT_LE( block.size(), in.size() + 4 );
			// A block is either stored, at exactly input size + 4, or at least 5 bytes shorter
			// than the input. Any length between the two fails here.
			if ( block.size() < in.size() + 4 )
			{
				EXPECT_LE( block.size() + 5, in.size() ) << "a compressed block is at least 5 bytes shorter";
			}
			Bytes back( in.size() );
			EXPECT_EQ( DecompressLzBlock( block.data(), uint32_t( block.size() ), back.data(), uint32_t( back.size() ) ),
				int( in.size() ) );
			EXPECT_EQ( back, in );
		}
	}
}

// Each block breaks one bound of the decoder, which answers 0. An empty stored block also decodes
// to 0, so that result alone does not tell an error from empty data.
TEST( KfxLzBlock, DecoderRefusesDamagedBlocks )
{
	Bytes out( 64 );
	const Bytes thirty = LzCompress( Bytes( 30, 'a' ) );
	struct Case
	{
		const char *what;
		Bytes block;
		uint32_t capacity;
	};
	// The block claims 16 decoded bytes, but a match as the first item has no earlier output to
	// copy from.
	Bytes farBack = { 0x10, 0, 0, 0, 0x01, 0x00, 0x01, 0x00 };   // first item a match
	Bytes truncated( thirty.begin(), thirty.end() - 1 );
	Bytes stored = { 0x05, 0, 0, 0x80, 1, 2, 3, 4 };             // one byte short
	// Claims 0x41 = 65 bytes against a capacity of 64.
	Bytes tooLong = { 0x41, 0, 0, 0x80 };
	Bytes zeroSize = { 0x00, 0, 0, 0x00, 0, 0 };
	const Case cases[] = {
		{ "match before the output start", farBack, 64 },
		{ "last match cut off", truncated, 64 },
		{ "stored block one byte short", stored, 64 },
		{ "size above the capacity", tooLong, 64 },
		{ "compressed block of 30 into 29", thirty, 29 },
		{ "compressed size 0", zeroSize, 64 },
		{ "three bytes", Bytes{ 1, 0, 0 }, 64 },
		{ "five bytes compressed", Bytes{ 1, 0, 0, 0, 0 }, 64 },
	};
	for ( const Case &c : cases )
		EXPECT_EQ( DecompressLzBlock( c.block.data(), uint32_t( c.block.size() ), out.data(), c.capacity ), 0 ) << c.what;

	// A match whose end passes the decoded size.
	Bytes overrun = { 0x04, 0, 0, 0, 0x02, 0x00, 'a', 0x0F, 0x00 };
	// The capacity of 64 has ample room, so it is the block's own size of 4 that must stop the
	// match.
	EXPECT_EQ( DecompressLzBlock( overrun.data(), uint32_t( overrun.size() ), out.data(), 64 ), 0 );
}

TEST( KfxLzBlock, SixteenthItemEndingTheBlockNeedsNoFurtherFlagWord )
{
	// 16 distinct literals with a 17th byte: the block holds one full group; cut the
	// input at 16 so that the 16th item ends exactly at the decoded size.
	Bytes block = { 16, 0, 0, 0, 0, 0 };
	// With a flag word of 0 all 16 items are literals, and the block ends after 4 + 2 + 16 = 22
	// bytes. A decoder that fetched the next flag word before testing for the end would run out of
	// input and fail.
	for ( int i = 0; i < 16; ++i )
		block.push_back( uint8_t( 'A' + i ) );
	Bytes out( 16 );
	EXPECT_EQ( DecompressLzBlock( block.data(), uint32_t( block.size() ), out.data(), 16 ), 16 );
	EXPECT_EQ( out[15], 'P' );
}

TEST( KfxLzmaBuffer, AcceptanceRulesAndHeader )
{
	LzmaBuffer b17;
	Bytes seventeen( 17, 0 );
	// Starts at a nonzero value so that the 0 expected below must have been written by the refused
	// call.
	b17.n = 99;
	b17.p = CompressLzmaBuffer( seventeen.data(), 17, &b17.n, 18 );
	EXPECT_EQ( b17.p, nullptr );
	EXPECT_EQ( b17.n, 0u );
	Bytes distinct( 18 );
	// 37 is odd, so the products stay distinct modulo 256 and the encoder finds no repeat to
	// shorten.
	for ( int i = 0; i < 18; ++i )
		distinct[size_t( i )] = uint8_t( i * 37 );
	LzmaBuffer b18;
	b18.p = CompressLzmaBuffer( distinct.data(), 18, &b18.n, 18 );
	EXPECT_EQ( b18.p, nullptr ) << "does not shrink";

	Bytes zeros( 100000, 0 );
	LzmaBuffer b;
	b.p = CompressLzmaBuffer( zeros.data(), uint32_t( zeros.size() ), &b.n, 18 );
	ASSERT_NE( b.p, nullptr );
	EXPECT_EQ( memcmp( b.p, "LZMA", 4 ), 0 );
	EXPECT_EQ( LoadU32( b.p + 4 ), 100000u );
	EXPECT_EQ( b.p[12], 0x5D );
	// The last argument of the compress call is the base-2 logarithm of the dictionary size: 18
	// gives 262144.
	EXPECT_EQ( LoadU32( b.p + 13 ), 262144u );
	EXPECT_EQ( b.n, 17 + LoadU32( b.p + 8 ) );
	EXPECT_TRUE( IsLzmaBuffer( b.p ) );
	EXPECT_FALSE( IsLzmaBuffer( nullptr ) );
	EXPECT_EQ( GetLzmaBufferActualSize( nullptr ), 0u );
	EXPECT_EQ( GetLzmaBufferActualSize( b.p ), 100000u );

	// The form without the acceptance rules stores what the other refuses.
	LzmaBuffer any;
	any.p = CompressLzmaBufferAnySize( distinct.data(), 18, &any.n, 18 );
	ASSERT_NE( any.p, nullptr );
	Bytes back( 18 );
	EXPECT_EQ( UncompressLzmaBufferInto( any.p, any.n, back.data(), back.size() ), 18u );
	EXPECT_EQ( back, distinct );
	LzmaBuffer empty;
	// An input of length 0 still yields a buffer with a header, whose decoded size is 0.
	empty.p = CompressLzmaBufferAnySize( distinct.data(), 0, &empty.n, 18 );
	ASSERT_NE( empty.p, nullptr );
	EXPECT_EQ( LoadU32( empty.p + 4 ), 0u );
}

TEST( KfxLzmaBuffer, RoundTripsAndTheReferenceDecodesIt )
{
	for ( size_t nSize : { size_t( 18 ), size_t( 1000 ), size_t( 300000 ), size_t( 1100000 ) } )
	{
		const Bytes in = MixedData( nSize, uint32_t( nSize ) );
		LzmaBuffer b;
		b.p = CompressLzmaBuffer( in.data(), uint32_t( in.size() ), &b.n, 18 );
		// The header alone takes 17 bytes, which would leave one byte for the stream, so 18 bytes
		// of input can't shrink.
		if ( nSize == 18 )
		{
			EXPECT_EQ( b.p, nullptr );
			continue;
		}
		ASSERT_NE( b.p, nullptr ) << nSize;
		Bytes out( GetLzmaBufferActualSize( b.p ) );
		EXPECT_EQ( UncompressLzmaBufferInto( b.p, out.data() ), uint32_t( nSize ) );
		EXPECT_EQ( out, in );
		uint8_t *pData = nullptr;
		uint32_t nData = 0;
		ASSERT_EQ( UncompressLzmaBuffer( b.p, &pData, &nData ), 1 );
		EXPECT_EQ( nData, nSize );
		EXPECT_EQ( memcmp( pData, in.data(), nSize ), 0 );
		// This decoder allocates the output itself, and the caller releases it with free.
		free( pData );
		Bytes ref;
		ASSERT_TRUE( ReferenceDecode( b.p, ref ) ) << nSize;
		EXPECT_EQ( ref, in );
	}
}

TEST( KfxLzmaBuffer, DecodersFailOnDamagedHeadersAndShortInput )
{
	Bytes zeros( 100000, 0 );
	LzmaBuffer b;
	b.p = CompressLzmaBuffer( zeros.data(), uint32_t( zeros.size() ), &b.n, 18 );
	ASSERT_NE( b.p, nullptr );
	Bytes out( 100000 );
	// Returns a copy of the good buffer with nWidth bytes at nOffset replaced, lowest byte first,
	// so each case differs from valid input in one field only.
	auto patched = [&]( int nOffset, uint32_t v, int nWidth ) {
		Bytes copy( b.p, b.p + b.n );
		for ( int i = 0; i < nWidth; ++i )
			copy[size_t( nOffset + i )] = uint8_t( v >> ( 8 * i ) );
		return copy;
	};
	const Bytes actualZero = patched( 4, 0, 4 );
	// LZMA packs its three parameters into one byte as (pb * 5 + lp) * 9 + lc, whose largest value
	// is 224. 225 is the first invalid one.
	const Bytes props225 = patched( 12, 225, 1 );
	const Bytes lzmaZero = patched( 8, 0, 4 );
	const Bytes lzmaFive = patched( 8, 5, 4 );
	const Bytes badMagic = patched( 0, 'X', 1 );
	for ( const Bytes *p : { &actualZero, &props225, &lzmaZero, &lzmaFive, &badMagic } )
	{
		EXPECT_EQ( UncompressLzmaBufferInto( p->data(), out.data() ), 0u );
		// Both outputs start with values a failed call must overwrite. The pointer is compared,
		// not dereferenced.
		uint8_t *pData = reinterpret_cast<uint8_t *>( 1 );
		uint32_t nData = 7;
		EXPECT_EQ( UncompressLzmaBuffer( p->data(), &pData, &nData ), 0 );
		EXPECT_EQ( pData, nullptr );
		EXPECT_EQ( nData, 0u );
	}

	// Checked forms: the stream must be present and the output must hold the size.
	EXPECT_TRUE( IsLzmaBuffer( b.p, b.n ) );
	EXPECT_FALSE( IsLzmaBuffer( b.p, b.n - 1 ) );
	// 16 bytes are one short of the header, so its fields must not be relied on.
	EXPECT_FALSE( IsLzmaBuffer( b.p, 16 ) );
	EXPECT_EQ( GetLzmaBufferActualSize( b.p, b.n - 1 ), 0u );
	EXPECT_EQ( UncompressLzmaBufferInto( b.p, b.n - 1, out.data(), out.size() ), 0u );
	EXPECT_EQ( UncompressLzmaBufferInto( b.p, b.n, out.data(), out.size() - 1 ), 0u );
	EXPECT_EQ( UncompressLzmaBufferInto( b.p, b.n, out.data(), out.size() ), 100000u );
	// In 32 bits 0xFFFFFFF0 + 17 wraps to 1, which would seem to fit the buffer. The length check
	// has to hold without that wrap.
	const Bytes bigSize = patched( 8, 0xFFFFFFF0u, 4 );
	EXPECT_EQ( UncompressLzmaBufferInto( bigSize.data(), bigSize.size(), out.data(), out.size() ), 0u );
}

TEST( KfxLzmaBuffer, ProgressCallbackFiresAtEveryMultipleOf500000Only )
{
	// 1,000,000 bytes: two calls; 750,000 bytes: one call (the last byte is not a
	// multiple, so it calls nothing).
	for ( auto [nSize, nCalls] : { std::pair<size_t, int>{ 1000000, 2 }, { 750000, 1 }, { 499999, 0 } } )
	{
		const Bytes in = MixedData( nSize, 7 );
		LzmaBuffer b;
		b.p = CompressLzmaBuffer( in.data(), uint32_t( in.size() ), &b.n, 18 );
		ASSERT_NE( b.p, nullptr );
		Bytes out( nSize );
		// The count would otherwise carry over from the previous size.
		g_nProgressCalls = 0;
		EXPECT_EQ( UncompressLzmaBufferInto( b.p, out.data(), CountProgress ), uint32_t( nSize ) );
		EXPECT_EQ( g_nProgressCalls, nCalls ) << nSize;
		EXPECT_EQ( out, in );
	}
}

TEST( KfxLzmaBuffer, EncoderReportsAnOutputTooSmall )
{
	const Bytes in = MixedData( 5000, 3 );
	Bytes out( 64 );
	uint64_t n = 99;
	// The classic header takes 13 bytes, so a capacity of 12 writes nothing and reports 0. With 64
	// bytes the header fits, the stream does not, and the count reports the 64 bytes filled.
	EXPECT_EQ( LzmaEncodeToMemory( in.data(), in.size(), out.data(), 12, &n, 1u << 18 ), LZMA_ENCODE_OUTPUT_TOO_SMALL );
	EXPECT_EQ( n, 0u );
	EXPECT_EQ( LzmaEncodeToMemory( in.data(), in.size(), out.data(), out.size(), &n, 1u << 18 ), LZMA_ENCODE_OUTPUT_TOO_SMALL );
	EXPECT_EQ( n, 64u );
	Bytes big( 8000 );
	EXPECT_EQ( LzmaEncodeToMemory( in.data(), in.size(), big.data(), big.size(), &n, 1u << 18 ), LZMA_ENCODE_OK );
	EXPECT_EQ( big[0], 0x5D );
	// This encoder writes the classic header, with the decoded size at offset 5 rather than at 4
	// as in the buffer form.
	EXPECT_EQ( LoadU32( big.data() + 5 ), 5000u );
}
