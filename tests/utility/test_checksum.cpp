// Checksums and hashes: published check values, and agreement with plain reference
// forms written here over every length and alignment that reaches a different path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plin1/checksum_crc.h"
#include "plin1/checksum_md5.h"
#include "plin1/murmurhash2.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/stringhash.h"

namespace
{
// The array is 10 bytes long with its terminator, so kCheckLen is what keeps the zero byte out of
// every checksum taken over it.
const char kCheckText[] = "123456789";
constexpr int kCheckLen = 9;

// The same seed gives the same bytes on every run, since the standard fixes the output of mt19937.
// A failure reported with its offset and length can therefore be repeated. Each 32-bit draw gives
// one byte, its low eight bits.
std::vector<uint8_t> RandomBytes( size_t n, uint32_t seed )
{
	std::mt19937 rng( seed );
	std::vector<uint8_t> v( n );
	for ( auto &b : v )
		b = uint8_t( rng() );
	return v;
}

// CRC-32 one bit at a time from the polynomial, without any table.
uint32_t RefCRC32( const uint8_t *p, size_t n )
{
	// Starting from all ones makes leading zero bytes count. With n = 0 the final complement turns
	// this value into 0, which is the expected CRC of empty input.
	uint32_t crc = 0xFFFFFFFFu;
	for ( size_t i = 0; i < n; ++i )
	{
		// The byte enters at the low end and the register shifts right, so 0xEDB88320 is the
		// CRC-32 polynomial with its bits in reversed order.
		crc ^= p[i];
		for ( int k = 0; k < 8; ++k )
			crc = ( crc & 1 ) ? ( crc >> 1 ) ^ 0xEDB88320u : crc >> 1;
	}
	return ~crc;
}

// Runs the three calls in their required order over one buffer. It uses whichever path is selected
// at the time, so a test that forces a path with CRC32_SelectPath checks that path through here.
uint32_t OurCRC32( const void *p, int n )
{
	uint32_t crc;
	CRC32_Init( &crc );
	CRC32_ProcessBuffer( &crc, p, n );
	CRC32_Final( &crc );
	return crc;
}

// Builds the word low byte first from single bytes, so the result depends neither on the alignment
// of p nor on the byte order of the host: 78 56 34 12 gives 0x12345678. The casts come before the
// shifts so that a high top byte is not shifted into the sign of an int.
uint32_t Word( const uint8_t *p )
{
	return uint32_t( p[0] ) | uint32_t( p[1] ) << 8 | uint32_t( p[2] ) << 16 | uint32_t( p[3] ) << 24;
}

// Scrambles one input word before it enters a hash state. Both Murmur references share it, so a
// change here alters the expected values of both.
uint32_t RefMix( uint32_t k )
{
	const uint32_t m = 0x5BD1E995;
	k *= m;
	k ^= k >> 24;
	return k * m;
}

uint32_t RefMurmur2( const uint8_t *data, size_t len, uint32_t seed )
{
	const uint32_t m = 0x5BD1E995;
	// The length is part of the starting state, so an input and the same input with zero bytes
	// added start from different values.
	uint32_t h = seed ^ uint32_t( len );
	size_t words = len / 4;
	for ( size_t i = 0; i < words; ++i )
	{
		h *= m;
		h ^= RefMix( Word( data + 4 * i ) );
	}
	size_t rest = len % 4;
	// The extra multiplication belongs to the tail alone. Done unconditionally, it would change
	// the hash of every input whose length is a multiple of 4.
	if ( rest )
	{
		// Tail bytes fill the word from the low end. For 7 bytes, words is 1 and rest is 3, so
		// bytes 4, 5 and 6 land at bits 0, 8 and 16.
		for ( size_t j = 0; j < rest; ++j )
			h ^= uint32_t( data[4 * words + j] ) << ( 8 * j );
		h *= m;
	}
	h ^= h >> 13;
	h *= m;
	h ^= h >> 15;
	return h;
}

// The two lanes take whole words in turn, first lane first (so an odd last word goes to
// the first lane); the last 1-3 bytes go to the second.
uint64_t RefMurmur2_64( const uint8_t *data, size_t len, uint32_t seed )
{
	const uint32_t m = 0x5BD1E995;
	// Only the first lane takes the seed and the length; the second starts at zero. For 12 bytes,
	// words 0 and 2 go through lane 0 and word 1 through lane 1.
	uint32_t lane[2] = { seed ^ uint32_t( len ), 0 };
	size_t words = len / 4;
	for ( size_t i = 0; i < words; ++i )
	{
		lane[i % 2] = ( lane[i % 2] * m ) ^ RefMix( Word( data + 4 * i ) );
	}
	size_t rest = len % 4;
	if ( rest )
	{
		for ( size_t j = 0; j < rest; ++j )
			lane[1] ^= uint32_t( data[4 * words + j] ) << ( 8 * j );
		lane[1] *= m;
	}
	uint32_t h1 = lane[0], h2 = lane[1];
	// Each of these steps reads the half that the step before has just changed, so their order is
	// part of the result. The first lane ends in the upper 32 bits.
	h1 ^= h2 >> 18; h1 *= m;
	h2 ^= h1 >> 22; h2 *= m;
	h1 ^= h2 >> 17; h1 *= m;
	h2 ^= h1 >> 19; h2 *= m;
	return ( uint64_t( h1 ) << 32 ) | h2;
}

// Works on its own copy and changes only the 26 ASCII capitals, without consulting the locale.
// Bytes from 128 up pass through unchanged whether char is signed or not: they lie below 'A' or
// above 'Z'.
std::string LowerCopy( std::string s )
{
	for ( char &c : s )
	{
		if ( c >= 'A' && c <= 'Z' )
			c = char( c - 'A' + 'a' );
	}
	return s;
}

// Writes two lower-case digits for each byte, high half first, so 0xAB becomes "ab". The digest
// tables below are spelled the same way and can be compared as text.
std::string Hex( const uint8_t *p, size_t n )
{
	static const char kDigits[] = "0123456789abcdef";
	std::string s;
	for ( size_t i = 0; i < n; ++i )
	{
		s += kDigits[p[i] >> 4];
		s += kDigits[p[i] & 15];
	}
	return s;
}

// The length comes from the string object, so its terminator is not hashed and an empty string
// hashes zero bytes.
std::string MD5Hex( const std::string &text )
{
	uint8_t digest[MD5_DIGEST_SIZE];
	MD5_ProcessSingleBuffer( text.data(), text.size(), digest );
	return Hex( digest, sizeof( digest ) );
}

// Seed 0 makes the starting state equal to the length, and 0xFFFFFFFF makes it the complement of
// the length; the others lie between these extremes.
const uint32_t kSeeds[] = { 0u, MURMURHASH2_DEFAULT_SEED, 0x31415926u, 0xEDABCDEFu, 0xFFFFFFFFu };
} // namespace

// ---------------------------------------------------------------- CRC-32

TEST( CRC32, CheckValueAtEveryAlignment )
{
	// With the buffer aligned to 8, offset is also the address modulo 8, so the loop meets each
	// alignment once. The furthest copy ends at byte 7 + 9 = 16.
	alignas( 8 ) uint8_t buf[32];
	for ( int offset = 0; offset < 8; ++offset )
	{
		memcpy( buf + offset, kCheckText, kCheckLen );
		EXPECT_EQ( OurCRC32( buf + offset, kCheckLen ), 0xCBF43926u ) << "offset " << offset;
	}
}

TEST( CRC32, IncrementalCallsAtEverySplitPointAndAlignment )
{
	alignas( 8 ) uint8_t buf[32];
	for ( int offset = 0; offset < 8; ++offset )
	{
		memcpy( buf + offset, kCheckText, kCheckLen );
		// Splits 0 and 9 make one of the two calls empty, which must leave the register alone. The
		// register carries the state between the calls, so Init and Final run once for each split,
		// around both pieces.
		for ( int split = 0; split <= kCheckLen; ++split )
		{
			uint32_t crc;
			CRC32_Init( &crc );
			CRC32_ProcessBuffer( &crc, buf + offset, split );
			CRC32_ProcessBuffer( &crc, buf + offset + split, kCheckLen - split );
			CRC32_Final( &crc );
			EXPECT_EQ( crc, 0xCBF43926u ) << "offset " << offset << " split " << split;
		}
	}
}

// Lengths around the 8-byte steps and the 4-byte remainder, at every start alignment,
// against the table-free bitwise form.
TEST( CRC32, MatchesBitwiseFormForAllShortLengthsAndAlignments )
{
	// The furthest read ends at 7 + 4100 = 4107, inside the 4200 bytes. Eight consecutive start
	// offsets cover each alignment modulo 8 wherever the vector's storage begins.
	const std::vector<uint8_t> data = RandomBytes( 4200, 1 );
	std::vector<int> lengths;
	// Lengths 0 to 72 take in nine full 8-byte steps and each possible remainder after them.
	for ( int n = 0; n <= 72; ++n )
		lengths.push_back( n );
	for ( int n : { 255, 1000, 4096, 4100 } )
		lengths.push_back( n );

	for ( int offset = 0; offset < 8; ++offset )
	{
		for ( int len : lengths )
			ASSERT_EQ( OurCRC32( data.data() + offset, len ), RefCRC32( data.data() + offset, size_t( len ) ) )
				<< "offset " << offset << " length " << len;
	}
}

// The carry-less folding path against the table path, both forced, for every length
// up to 4096 at every alignment within 16 bytes; and both against the bitwise form
// for a few lengths past the folding threshold.
TEST( CRC32, FoldingAndTablePathsAgreeOnEveryLengthAndAlignment )
{
	// Selecting the path also asks whether it can be used here; a false answer skips the
	// comparison instead of failing it.
	if ( !CRC32_SelectPath( CRC32_PATH_FOLDING ) )
		GTEST_SKIP() << "no carry-less multiplication on this processor";
	// Sixteen spare bytes cover the largest offset: 15 + 4096 = 4111 of 4112.
	const std::vector<uint8_t> data = RandomBytes( 4096 + 16, 7 );
	// Selects the path on each call, because the choice outlasts the call and the two paths
	// alternate. The register is returned without the final complement, which is enough to compare
	// them. The check is an EXPECT because an ASSERT cannot return from a function that yields a
	// value.
	auto crcWith = []( CRC32Path_t path, const uint8_t *p, int n ) {
		EXPECT_TRUE( CRC32_SelectPath( path ) );
		uint32_t crc = 0x12345678u; // a running register that is not the initial one
		CRC32_ProcessBuffer( &crc, p, n );
		return crc;
	};
	for ( int offset = 0; offset < 16; ++offset )
	{
		for ( int len = 0; len <= 4096; ++len )
		{
			const uint8_t *p = data.data() + offset;
			ASSERT_EQ( crcWith( CRC32_PATH_FOLDING, p, len ), crcWith( CRC32_PATH_TABLE, p, len ) )
				<< "offset " << offset << " length " << len;
		}
	}
	for ( CRC32Path_t path : { CRC32_PATH_TABLE, CRC32_PATH_FOLDING } )
	{
		ASSERT_TRUE( CRC32_SelectPath( path ) );
		// The short lengths sit on and beside 128, 144 and 192, where the number of whole 16-byte
		// blocks changes.
		for ( int len : { 127, 128, 129, 143, 144, 191, 192, 1000, 4096 } )
			EXPECT_EQ( OurCRC32( data.data() + 3, len ), RefCRC32( data.data() + 3, size_t( len ) ) )
				<< "path " << int( path ) << " length " << len;
	}
	// The selected path stays in force after this test, so the automatic choice is put back for
	// the tests that follow.
	EXPECT_TRUE( CRC32_SelectPath( CRC32_PATH_AUTO ) );
}

TEST( CRC32, ChunkedUpdatesOfALongBufferEqualOneCall )
{
	const std::vector<uint8_t> data = RandomBytes( 3000, 2 );
	const uint32_t whole = RefCRC32( data.data(), data.size() );
	for ( int chunk : { 1, 3, 7, 8, 13, 64, 999 } )
	{
		uint32_t crc;
		CRC32_Init( &crc );
		// The last piece is cut to what remains: with chunk 999, the fourth call starts at 2997
		// and takes 3 bytes. The minimum is taken in size_t and narrowed afterwards, since the
		// length parameter is an int.
		for ( size_t pos = 0; pos < data.size(); pos += size_t( chunk ) )
			CRC32_ProcessBuffer( &crc, data.data() + pos, int( std::min( size_t( chunk ), data.size() - pos ) ) );
		CRC32_Final( &crc );
		EXPECT_EQ( crc, whole ) << "chunk " << chunk;
	}
}

TEST( CRC32, NonPositiveLengthsAddNothing )
{
	// The lengths are signed, so a negative one must be caught before any conversion to an
	// unsigned size, where it would become huge. INT32_MIN is included because it cannot be
	// negated within an int.
	for ( int len : { 0, -1, -8, INT32_MIN } )
	{
		uint32_t crc = 0x12345678u;
		CRC32_ProcessBuffer( &crc, kCheckText, len );
		EXPECT_EQ( crc, 0x12345678u ) << len;
	}
}

TEST( CRC32, TableEntriesAreTheCRCOfEachByte )
{
	// An entry is the register after eight bit steps starting from the byte's own value. For 128,
	// seven shifts bring it down to 1 and the eighth leaves the polynomial, 0xEDB88320.
	for ( int i = 0; i < 256; ++i )
	{
		uint32_t crc = uint32_t( i );
		for ( int k = 0; k < 8; ++k )
			crc = ( crc & 1 ) ? ( crc >> 1 ) ^ 0xEDB88320u : crc >> 1;
		ASSERT_EQ( CRC32_GetTableEntry( uint8_t( i ) ), crc ) << i;
	}
}

// ---------------------------------------------------------------- CRC-64

TEST( CRC64, CheckValueWholeAndSplit )
{
	// The expected number is the CRC-64/XZ check value. As with CRC-32, splits 0 and 9 also show
	// that an empty piece changes nothing.
	for ( int split = 0; split <= kCheckLen; ++split )
	{
		uint64_t crc;
		CRC64_Init( &crc );
		CRC64_ProcessBuffer( &crc, kCheckText, split );
		CRC64_ProcessBuffer( &crc, kCheckText + split, kCheckLen - split );
		CRC64_Final( &crc );
		EXPECT_EQ( crc, 0x995DC9BBDF1939FAull ) << "split " << split;
	}
}

// ---------------------------------------------------------------- MD5

TEST( MD5, TestSuiteOfTheStandard )
{
	struct Case
	{
		const char *text;
		const char *digest;
	};
	// The 62-character text fills most of one 64-byte block but leaves too little room for the
	// padding, and the 80-character text runs past a block with data. MD5Hex returns a
	// std::string, so the comparison below is of contents, not of pointers.
	const Case cases[] = {
		{ "", "d41d8cd98f00b204e9800998ecf8427e" },
		{ "a", "0cc175b9c0f1b6a831c399e269772661" },
		{ "abc", "900150983cd24fb0d6963f7d28e17f72" },
		{ "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
		{ "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
		{ "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
		{ "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		  "57edf4a22be3c955ac49da2e2107b67a" },
	};
	for ( const Case &c : cases )
		EXPECT_EQ( MD5Hex( c.text ), c.digest ) << '"' << c.text << '"';
}

// Lengths where the padding and the bit count just fit in the last block, or spill into one more.
TEST( MD5, PaddingBoundaries )
{
	struct Case
	{
		size_t n;
		const char *digest;
	};
	// Padding needs at least 9 bytes, a marker and an 8-byte bit count. So 55 bytes fill one block
	// exactly (55 + 9 = 64), 56 need a second, and 64 or 128 add a block holding padding alone.
	const Case cases[] = {
		{ 55, "ef1772b6dff9a122358552954ad0df65" },
		{ 56, "3b0c8ac703f828b04c6c197006d17218" },
		{ 63, "b06521f39153d618550606be297466d5" },
		{ 64, "014842d480b571495a4a0363793f7367" },
		{ 65, "c743a45e0d2e6a95cb859adae0248435" },
		{ 128, "e510683b3f5ffe4093d021808bc6ff70" },
	};
	for ( const Case &c : cases )
		EXPECT_EQ( MD5Hex( std::string( c.n, 'a' ) ), c.digest ) << c.n;
}

TEST( MD5, UpdatesInThreePiecesEqualOneBuffer )
{
	const std::string text = "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
							 "The quick brown fox jumps over the lazy dog";
	const std::string whole = MD5Hex( text );
	for ( size_t i = 0; i <= text.size(); i += 3 )
	{
		// The pieces are [0, i), [i, j) and [j, 123). The first is empty at i = 0 and the middle
		// one when j equals i, and the cuts fall on both sides of the 64-byte block edge.
		for ( size_t j = i; j <= text.size(); j += 5 )
		{
			MD5Context_t ctx;
			MD5Init( &ctx );
			MD5Update( &ctx, text.data(), i );
			MD5Update( &ctx, text.data() + i, j - i );
			MD5Update( &ctx, text.data() + j, text.size() - j );
			uint8_t digest[MD5_DIGEST_SIZE];
			MD5Final( digest, &ctx );
			ASSERT_EQ( Hex( digest, sizeof( digest ) ), whole ) << i << ' ' << j;
		}
	}
}

TEST( MD5, FinalWipesTheContext )
{
	MD5Context_t ctx;
	MD5Init( &ctx );
	MD5Update( &ctx, "secret bytes", 12 );
	uint8_t digest[MD5_DIGEST_SIZE];
	MD5Final( digest, &ctx );

	// The comparison covers the whole object, any padding bytes included, so the wipe has to clear
	// sizeof( MD5Context_t ) bytes and not just the fields in use.
	MD5Context_t zero;
	memset( &zero, 0, sizeof( zero ) );
	EXPECT_EQ( memcmp( &ctx, &zero, sizeof( ctx ) ), 0 );
}

// The input is hashed as four bytes, low byte first. Counting digest bytes from 0, bytes 6 to 9
// are read low byte first too: 77 32 86 2d gives 0x2D863277.
TEST( MD5, PseudoRandomIsTheWordAtDigestBytesSixToNine )
{
	// MD5 of 00 00 00 00 is f1d3ff84 43297732 862df21d c4e57262.
	EXPECT_EQ( MD5_PseudoRandom( 0 ), 0x2D863277u );
	// MD5 of 78 56 34 12 is f6532621 685700b8 8aecbf20 2dc8f9d2.
	EXPECT_EQ( MD5_PseudoRandom( 0x12345678u ), 0xEC8AB800u );
}

TEST( MD5, CompareClearAndIsZero )
{
	uint8_t a[MD5_DIGEST_SIZE], b[MD5_DIGEST_SIZE];
	MD5_ProcessSingleBuffer( "abc", 3, a );
	memcpy( b, a, sizeof( a ) );
	EXPECT_TRUE( MD5_Compare( a, b ) );
	EXPECT_FALSE( MD5_IsZero( a ) );

	// Only the last byte differs, and by a single bit, so a comparison that stopped before byte 15
	// would fail here. The zero check gets the same treatment below.
	b[15] ^= 1;
	EXPECT_FALSE( MD5_Compare( a, b ) );

	MD5_Clear( b );
	EXPECT_TRUE( MD5_IsZero( b ) );
	b[15] = 1;
	EXPECT_FALSE( MD5_IsZero( b ) );
}

TEST( MD5, PrinterKeepsAtMost63Characters )
{
	const std::vector<uint8_t> bytes = RandomBytes( 40, 3 );
	const std::string full = Hex( bytes.data(), bytes.size() );
	struct Case
	{
		int n;
		size_t expectChars;
	};
	// 32 bytes would need 64 digits, so the low digit of the last byte is dropped and 63 remain. A
	// negative count gives an empty text.
	const Case cases[] = { { 0, 0 }, { 1, 2 }, { 16, 32 }, { 31, 62 }, { 32, 63 }, { 40, 63 }, { -1, 0 } };
	for ( const Case &c : cases )
	{
		// Copied at once, because the next MD5_Print call overwrites the returned text.
		std::string text = MD5_Print( bytes.data(), c.n );
		EXPECT_EQ( text.size(), c.expectChars ) << c.n;
		EXPECT_EQ( text, full.substr( 0, c.expectChars ) ) << c.n;
	}
}

TEST( MD5, PrinterAnswersOneSharedTextThatEachCallOverwrites )
{
	const uint8_t a[2] = { 0xAB, 0xCD };
	const uint8_t b[1] = { 0x01 };
	const char *p1 = MD5_Print( a, 2 );
	const char *p2 = MD5_Print( b, 1 );
	// Both pointers name the same storage, so p1 now reads "01" as well; a caller that needs two
	// texts must copy the first before asking for the second.
	EXPECT_EQ( p1, p2 );
	EXPECT_STREQ( p2, "01" );
}

// ---------------------------------------------------------------- string hashes

TEST( StringHash, ShiftAddValues )
{
	EXPECT_EQ( HashString( "" ), 0xAAAAAAAAu );
	EXPECT_EQ( HashString( "A" ), uint32_t( 0xAAAAAAAAu * 33u + 65u ) );
	// Worked through: 0xAAAAAAAA * 33 wraps to 0xFFFFFFEA, which is -22 modulo 2^32, and adding 65
	// gives 43, or 0x2B.
	EXPECT_EQ( HashString( "A" ), 0x2Bu );
	EXPECT_EQ( HashString( "ab" ), uint32_t( ( 0xAAAAAAAAu * 33u + 'a' ) * 33u + 'b' ) );
	// Bytes count as unsigned values.
	EXPECT_EQ( HashString( "\xFF" ), uint32_t( 0xAAAAAAAAu * 33u + 255u ) );
}

TEST( StringHash, CaselessFormLowersOnlyAToZ )
{
	// The characters @ [ ` { are the direct neighbours of the two letter ranges, so a range check
	// that is off by one shows up here.
	const char *cases[] = { "A", "Hello World", "MiXeD_Case/Path.TXT", "@[`{", "\xC4\xD6\xDC" };
	for ( const char *s : cases )
		EXPECT_EQ( HashStringCaseless( s ), HashString( LowerCopy( s ).c_str() ) ) << s;
	// Lowering by setting bit 0x20 without a range check would turn '@' (0x40) into '`' (0x60) and
	// make these two hashes equal.
	EXPECT_NE( HashStringCaseless( "@" ), HashString( "`" ) );
}

// ---------------------------------------------------------------- MurmurHash2

TEST( MurmurHash2, ZeroBytesWithSeedZeroIsZero )
{
	// With length 0 the pointer must not be read, so null is allowed. Seed and length are both
	// zero, and the final shifts and multiplications keep a zero state at zero.
	EXPECT_EQ( MurmurHash2( nullptr, 0, 0 ), 0u );
	EXPECT_EQ( MurmurHash2( "x", 0, 0 ), 0u );
}

TEST( MurmurHash2, MatchesReferenceForLengthsOffsetsAndSeeds )
{
	const std::vector<uint8_t> data = RandomBytes( 1200, 4 );
	std::vector<int> lengths;
	for ( int n = 0; n <= 64; ++n )
		lengths.push_back( n );
	lengths.push_back( 1024 );

	for ( uint32_t seed : kSeeds )
	{
		for ( int offset = 0; offset < 8; ++offset )
		{
			for ( int len : lengths )
			{
				const uint8_t *p = data.data() + offset;
				ASSERT_EQ( MurmurHash2( p, len, seed ), RefMurmur2( p, size_t( len ), seed ) )
					<< "seed " << seed << " offset " << offset << " length " << len;
			}
		}
	}
}

TEST( MurmurHash2, StringFormUsesTheDefaultSeedAndNoTerminator )
{
	// The seed is written out as a number here, so changing the default constant breaks this test.
	// Hashes stored under the old seed would no longer match.
	for ( const char *s : { "", "a", "abc", "images/stone/wall_01.png" } )
		EXPECT_EQ( MurmurHash2String( s ), RefMurmur2( reinterpret_cast<const uint8_t *>( s ), strlen( s ), 0x3501A674u ) )
			<< s;
}

TEST( MurmurHash2, LowerCaseEqualsHashOfLoweredSpelling )
{
	const char *cases[] = { "", "A", "Hello World", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "already lower",
		"@[`{ just outside the letters", "\xC4\xD6\xDC umlauts stay", "LightColor0" };
	for ( uint32_t seed : kSeeds )
	{
		for ( const char *s : cases )
		{
			const std::string lower = LowerCopy( s );
			const uint32_t expect = MurmurHash2( lower.data(), int( lower.size() ), seed );
			// Two forms are checked against one expected value: the first finds the end at the
			// terminator, the second is given the length.
			EXPECT_EQ( MurmurHash2LowerCase( s, seed ), expect ) << s;
			EXPECT_EQ( MurmurHash2LowerCase( s, int( strlen( s ) ), seed ), expect ) << s;
		}
	}
	// The length form hashes only the given characters.
	EXPECT_EQ( MurmurHash2LowerCase( "ABCdef", 3, 7 ), MurmurHash2( "abc", 3, 7 ) );
}

// Longer than any stack copy: the hash must not change, and the heap copy must be returned.
TEST( MurmurHash2, LongLowerCaseStringEqualsHashOfLoweredCopy )
{
	std::mt19937 rng( 5 );
	for ( size_t n : { size_t( 511 ), size_t( 512 ), size_t( 513 ), size_t( 5000 ), size_t( 100000 ) } )
	{
		std::string s( n, ' ' );
		// The codes run from 65 to 122, so no zero byte can occur and cut the string short when it
		// is passed through c_str().
		for ( char &c : s )
			c = char( 'A' + rng() % 58 );   // upper case, punctuation and lower case
		const std::string lower = LowerCopy( s );

		// Counted after both strings exist, so a difference afterwards points to a block that the
		// hash call took and did not give back.
		const int64_t liveBefore = PlinTest_GetAllocStats().nLiveBlocks;
		EXPECT_EQ( MurmurHash2LowerCase( s.c_str(), MURMURHASH2_DEFAULT_SEED ),
			MurmurHash2( lower.data(), int( lower.size() ), MURMURHASH2_DEFAULT_SEED ) )
			<< n;
		EXPECT_EQ( PlinTest_GetAllocStats().nLiveBlocks, liveBefore ) << n;
	}
}

TEST( MurmurHash2_64, MatchesReferenceForLengthsOffsetsAndSeeds )
{
	const std::vector<uint8_t> data = RandomBytes( 1200, 6 );
	std::vector<int> lengths;
	for ( int n = 0; n <= 64; ++n )
		lengths.push_back( n );
	lengths.push_back( 1024 );
	// 1023 bytes are 255 words and 3 tail bytes, an odd word count together with a tail, while
	// 1024 gives each lane 128 words.
	lengths.push_back( 1023 );

	for ( uint32_t seed : kSeeds )
	{
		for ( int offset = 0; offset < 8; ++offset )
		{
			for ( int len : lengths )
			{
				const uint8_t *p = data.data() + offset;
				ASSERT_EQ( MurmurHash2_64( p, len, seed ), RefMurmur2_64( p, size_t( len ), seed ) )
					<< "seed " << seed << " offset " << offset << " length " << len;
			}
		}
	}
}

TEST( MurmurHash2_64, ZeroBytesMixesOnlyTheSeed )
{
	// No words and no tail: both lanes go straight to the final mix.
	EXPECT_EQ( MurmurHash2_64( nullptr, 0, 0 ), 0ull );
	// The seed sits in the first lane only, and the final mix carries it into the second half too.
	// The reference may be given null, as it reads no data at length 0.
	EXPECT_EQ( MurmurHash2_64( nullptr, 0, 0xEDABCDEFu ), RefMurmur2_64( nullptr, 0, 0xEDABCDEFu ) );
}
