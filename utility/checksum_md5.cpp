// MD5 (RFC 1321) and the digest helpers.
#include "plin1/checksum_md5.h"

#include <cstddef>
#include <cstring>

#include "plin0/kstring.h"
#include "loadle32.h"

namespace
{
// The count must stay between 1 and 31, since 0 would shift right by 32, which is undefined for a
// 32-bit value. The steps below pass 4 to 23. For example, 0x80000001 turned by 4 gives
// 0x00000018.
inline uint32_t RotL( uint32_t x, int n )
{
	return ( x << n ) | ( x >> ( 32 - n ) );
}

// Each step waits on b, the result of the step before. What does not need b (the
// message word, the constant, a, and the parts of the round function in c and d) is
// summed first, so that only one or two operations follow b's arrival.
inline void StepF( uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s )
{
	uint32_t early = a + x + t;
	// Picks the bit of c where b is 1 and the bit of d where b is 0, in three operations instead
	// of the four of ( b & c ) | ( ~b & d ).
	a = b + RotL( early + ( d ^ ( b & ( c ^ d ) ) ), s );
}
// G( b, c, d ) = ( b & d ) | ( c & ~d ): the two parts share no bit, so | is +.
inline void StepG( uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s )
{
	uint32_t early = a + x + t + ( c & ~d );
	a = b + RotL( early + ( b & d ), s );
}
inline void StepH( uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s )
{
	uint32_t early = a + x + t;
	a = b + RotL( early + ( b ^ ( c ^ d ) ), s );
}
inline void StepI( uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s )
{
	uint32_t early = a + x + t;
	a = b + RotL( early + ( c ^ ( b | ~d ) ), s );
}

// Shared by the calls of MD5_Print, so a returned pointer shows the text of the newest call.
char s_szDigestText[64];
} // namespace

// Mixes one 64-byte block into state: sixteen little-endian words, four rounds of sixteen steps on
// working copies.
void MD5Transform( uint32_t state[4], const uint8_t block[MD5_BLOCK_SIZE] )
{
	uint32_t x[16];
	for ( int i = 0; i < 16; ++i )
		x[i] = LoadLE32( block + 4 * i );

	uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

	// The step writes its first argument, so the arguments turn by one place per line: a, d, c, b.
	// Each line takes the result of the line before as its second argument, so the lines cannot be
	// reordered.
	StepF( a, b, c, d, x[0], 0xd76aa478, 7 );
	StepF( d, a, b, c, x[1], 0xe8c7b756, 12 );
	StepF( c, d, a, b, x[2], 0x242070db, 17 );
	StepF( b, c, d, a, x[3], 0xc1bdceee, 22 );
	StepF( a, b, c, d, x[4], 0xf57c0faf, 7 );
	StepF( d, a, b, c, x[5], 0x4787c62a, 12 );
	StepF( c, d, a, b, x[6], 0xa8304613, 17 );
	StepF( b, c, d, a, x[7], 0xfd469501, 22 );
	StepF( a, b, c, d, x[8], 0x698098d8, 7 );
	StepF( d, a, b, c, x[9], 0x8b44f7af, 12 );
	StepF( c, d, a, b, x[10], 0xffff5bb1, 17 );
	StepF( b, c, d, a, x[11], 0x895cd7be, 22 );
	StepF( a, b, c, d, x[12], 0x6b901122, 7 );
	StepF( d, a, b, c, x[13], 0xfd987193, 12 );
	StepF( c, d, a, b, x[14], 0xa679438e, 17 );
	StepF( b, c, d, a, x[15], 0x49b40821, 22 );

	// The word index goes up by 5 modulo 16, starting at 1: 1, 6, 11, 0. The third round goes by 3
	// from 5 and the fourth by 7 from 0, so each round reads each word once.
	StepG( a, b, c, d, x[1], 0xf61e2562, 5 );
	StepG( d, a, b, c, x[6], 0xc040b340, 9 );
	StepG( c, d, a, b, x[11], 0x265e5a51, 14 );
	StepG( b, c, d, a, x[0], 0xe9b6c7aa, 20 );
	StepG( a, b, c, d, x[5], 0xd62f105d, 5 );
	StepG( d, a, b, c, x[10], 0x02441453, 9 );
	StepG( c, d, a, b, x[15], 0xd8a1e681, 14 );
	StepG( b, c, d, a, x[4], 0xe7d3fbc8, 20 );
	StepG( a, b, c, d, x[9], 0x21e1cde6, 5 );
	StepG( d, a, b, c, x[14], 0xc33707d6, 9 );
	StepG( c, d, a, b, x[3], 0xf4d50d87, 14 );
	StepG( b, c, d, a, x[8], 0x455a14ed, 20 );
	StepG( a, b, c, d, x[13], 0xa9e3e905, 5 );
	StepG( d, a, b, c, x[2], 0xfcefa3f8, 9 );
	StepG( c, d, a, b, x[7], 0x676f02d9, 14 );
	StepG( b, c, d, a, x[12], 0x8d2a4c8a, 20 );

	StepH( a, b, c, d, x[5], 0xfffa3942, 4 );
	StepH( d, a, b, c, x[8], 0x8771f681, 11 );
	StepH( c, d, a, b, x[11], 0x6d9d6122, 16 );
	StepH( b, c, d, a, x[14], 0xfde5380c, 23 );
	StepH( a, b, c, d, x[1], 0xa4beea44, 4 );
	StepH( d, a, b, c, x[4], 0x4bdecfa9, 11 );
	StepH( c, d, a, b, x[7], 0xf6bb4b60, 16 );
	StepH( b, c, d, a, x[10], 0xbebfbc70, 23 );
	StepH( a, b, c, d, x[13], 0x289b7ec6, 4 );
	StepH( d, a, b, c, x[0], 0xeaa127fa, 11 );
	StepH( c, d, a, b, x[3], 0xd4ef3085, 16 );
	StepH( b, c, d, a, x[6], 0x04881d05, 23 );
	StepH( a, b, c, d, x[9], 0xd9d4d039, 4 );
	StepH( d, a, b, c, x[12], 0xe6db99e5, 11 );
	StepH( c, d, a, b, x[15], 0x1fa27cf8, 16 );
	StepH( b, c, d, a, x[2], 0xc4ac5665, 23 );

	StepI( a, b, c, d, x[0], 0xf4292244, 6 );
	StepI( d, a, b, c, x[7], 0x432aff97, 10 );
	StepI( c, d, a, b, x[14], 0xab9423a7, 15 );
	StepI( b, c, d, a, x[5], 0xfc93a039, 21 );
	StepI( a, b, c, d, x[12], 0x655b59c3, 6 );
	StepI( d, a, b, c, x[3], 0x8f0ccc92, 10 );
	StepI( c, d, a, b, x[10], 0xffeff47d, 15 );
	StepI( b, c, d, a, x[1], 0x85845dd1, 21 );
	StepI( a, b, c, d, x[8], 0x6fa87e4f, 6 );
	StepI( d, a, b, c, x[15], 0xfe2ce6e0, 10 );
	StepI( c, d, a, b, x[6], 0xa3014314, 15 );
	StepI( b, c, d, a, x[13], 0x4e0811a1, 21 );
	StepI( a, b, c, d, x[4], 0xf7537e82, 6 );
	StepI( d, a, b, c, x[11], 0xbd3af235, 10 );
	StepI( c, d, a, b, x[2], 0x2ad7d2bb, 15 );
	StepI( b, c, d, a, x[9], 0xeb86d391, 21 );

	// The state from before the block is added back in, and the next block continues from the sum.
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
}

// Has to run before MD5Update. The block buffer needs no clearing, because the bit count tells how
// much of it is filled.
void MD5Init( MD5Context_t *pContext )
{
	pContext->state[0] = 0x67452301;
	pContext->state[1] = 0xefcdab89;
	pContext->state[2] = 0x98badcfe;
	pContext->state[3] = 0x10325476;
	pContext->bits[0] = 0;
	pContext->bits[1] = 0;
}

void MD5Update( MD5Context_t *pContext, const void *pData, size_t nLength )
{
	// Returns before pData is used, so a null pointer with length 0 is accepted.
	if ( !nLength )
		return;
	const uint8_t *p = static_cast<const uint8_t *>( pData );

	// Bytes already waiting in the block buffer, from the bit count before this update.
	size_t nUsed = ( pContext->bits[0] >> 3 ) & 0x3F;
	// The count is one 64-bit number kept in two words, low word first. The 64-bit addition
	// carries from bits[0] into bits[1].
	uint64_t nBits = ( uint64_t( pContext->bits[1] ) << 32 ) | pContext->bits[0];
	nBits += uint64_t( nLength ) << 3;
	pContext->bits[0] = uint32_t( nBits );
	pContext->bits[1] = uint32_t( nBits >> 32 );

	if ( nUsed )
	{
		// With 60 bytes waiting and 100 arriving, nRoom is 4: the block is completed and mixed in,
		// and of the remaining 96 bytes 64 go through the loop and 32 are kept. An exact fit also
		// completes the block, so a full one is not left waiting.
		size_t nRoom = MD5_BLOCK_SIZE - nUsed;
		if ( nLength < nRoom )
		{
			memcpy( pContext->in + nUsed, p, nLength );
			return;
		}
		memcpy( pContext->in + nUsed, p, nRoom );
		MD5Transform( pContext->state, pContext->in );
		p += nRoom;
		nLength -= nRoom;
	}

	while ( nLength >= MD5_BLOCK_SIZE )
	{
		MD5Transform( pContext->state, p );
		p += MD5_BLOCK_SIZE;
		nLength -= MD5_BLOCK_SIZE;
	}

	if ( nLength )
		memcpy( pContext->in, p, nLength );
}

void MD5Final( uint8_t digest[MD5_DIGEST_SIZE], MD5Context_t *pContext )
{
	// At most 63, as MD5Update mixes in full blocks at once, so the 0x80 byte has room.
	size_t nUsed = ( pContext->bits[0] >> 3 ) & 0x3F;
	uint8_t *pIn = pContext->in;

	// Padding: one 1 bit, zeros up to 56 bytes into a block, then the bit count.
	pIn[nUsed++] = 0x80;
	// A message of 55 bytes leaves nUsed at 56, and the count still fits in this block. With 56
	// bytes nUsed is 57, so this block is filled with zeros and mixed in, and the count goes into
	// a second one.
	if ( nUsed > MD5_BLOCK_SIZE - 8 )
	{
		memset( pIn + nUsed, 0, MD5_BLOCK_SIZE - nUsed );
		MD5Transform( pContext->state, pIn );
		nUsed = 0;
	}
	memset( pIn + nUsed, 0, MD5_BLOCK_SIZE - 8 - nUsed );
	StoreLE32( pIn + 56, pContext->bits[0] );
	StoreLE32( pIn + 60, pContext->bits[1] );
	MD5Transform( pContext->state, pIn );

	for ( int i = 0; i < 4; ++i )
		StoreLE32( digest + 4 * i, pContext->state[i] );
	// The context held message bytes; leave nothing of them behind.
	memset( static_cast<void *>( pContext ), 0, sizeof( *pContext ) );
}

void MD5_ProcessSingleBuffer( const void *pData, size_t nLength, uint8_t digest[MD5_DIGEST_SIZE] )
{
	MD5Context_t ctx;
	MD5Init( &ctx );
	MD5Update( &ctx, pData, nLength );
	MD5Final( digest, &ctx );
}

// A digest of 16 bytes gives 32 characters; the buffer shows at most 63.
const char *MD5_Print( const uint8_t *pDigest, int nLength )
{
	s_szDigestText[0] = '\0';
	// Two characters per byte; once the text is full, later bytes cannot show.
	for ( int i = 0; i < nLength && 2 * i < int( sizeof( s_szDigestText ) ) - 1; ++i )
	{
		char hex[10];
		K_snprintf( hex, sizeof( hex ), "%02x", pDigest[i] );
		K_strncat( s_szDigestText, hex, sizeof( s_szDigestText ) );
	}
	return s_szDigestText;
}

// Hashes the four seed bytes and returns digest bytes 6 to 9 as a little-endian number, so a given
// seed gives the same result on each call.
uint32_t MD5_PseudoRandom( uint32_t nSeed )
{
	uint8_t seed[4];
	StoreLE32( seed, nSeed );
	uint8_t digest[MD5_DIGEST_SIZE];
	MD5_ProcessSingleBuffer( seed, sizeof( seed ), digest );
	return LoadLE32( digest + 6 );
}

bool MD5_Compare( const uint8_t a[MD5_DIGEST_SIZE], const uint8_t b[MD5_DIGEST_SIZE] )
{
	return memcmp( a, b, MD5_DIGEST_SIZE ) == 0;
}

void MD5_Clear( uint8_t digest[MD5_DIGEST_SIZE] )
{
	memset( digest, 0, MD5_DIGEST_SIZE );
}

bool MD5_IsZero( const uint8_t digest[MD5_DIGEST_SIZE] )
{
	for ( int i = 0; i < MD5_DIGEST_SIZE; ++i )
	{
		if ( digest[i] )
			return false;
	}
	return true;
}

// ---- layout ----

static_assert( offsetof( MD5Context_t, bits ) == 16 );
static_assert( offsetof( MD5Context_t, in ) == 24 );
static_assert( sizeof( MD5Context_t ) == 88 );
