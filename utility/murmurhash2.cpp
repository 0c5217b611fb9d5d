// MurmurHash2, 32-bit and the two-lane 64-bit form built from 32-bit operations.
#include "plin1/murmurhash2.h"

#include <cstring>

#include "loadle32.h"
#include "plin0/memalloc.h"

namespace
{
// Hashes byte ranges and strings with MurmurHash2. Hash32 folds in four bytes at a time, then the
// tail, then scrambles the result; the 32-bit entry points end there, the lower-case ones after
// folding a copy. The 64-bit form runs two such lanes and crosses them at the end. Words are
// loaded as little-endian, so results do not depend on the host's byte order.
constexpr uint32_t kM = 0x5BD1E995;
constexpr int kR = 24;

inline uint32_t MixWord( uint32_t k )
{
	k *= kM;
	k ^= k >> kR;
	k *= kM;
	return k;
}

// Only A to Z change, whatever the locale; bytes of multi-byte characters pass through.
inline char LowerAscii( char c )
{
	return ( c >= 'A' && c <= 'Z' ) ? char( c + ( 'a' - 'A' ) ) : c;
}

// Strings up to this length are lowered on the stack; longer ones in a heap copy.
constexpr int kLowerCaseStackChars = 512;

inline uint32_t Hash32( const uint8_t *p, int nLength, uint32_t nSeed )
{
	// Mixing in the length separates inputs that differ only in trailing zero bytes.
	uint32_t h = nSeed ^ uint32_t( nLength );
	int n = nLength;

	while ( n >= 4 )
	{
		h = ( h * kM ) ^ MixWord( LoadLE32( p ) );
		p += 4;
		n -= 4;
	}

	// The cases fall through to gather the tail: three bytes enter as p[0] | p[1] << 8 | p[2] <<
	// 16, followed by one multiply.
	switch ( n )
	{
	case 3:
		h ^= uint32_t( p[2] ) << 16;
		[[fallthrough]];
	case 2:
		h ^= uint32_t( p[1] ) << 8;
		[[fallthrough]];
	case 1:
		h ^= p[0];
		h *= kM;
		break;
	default:
		break;
	}

	// Spreads the last bytes mixed in over the whole result.
	h ^= h >> 13;
	h *= kM;
	h ^= h >> 15;
	return h;
}
} // namespace

uint32_t MurmurHash2( const void *pData, int nLength, uint32_t nSeed )
{
	return Hash32( static_cast<const uint8_t *>( pData ), nLength, nSeed );
}

uint32_t MurmurHash2String( const char *pszString )
{
	return MurmurHash2( pszString, int( strlen( pszString ) ), MURMURHASH2_DEFAULT_SEED );
}

uint32_t MurmurHash2LowerCase( const char *pszString, uint32_t nSeed )
{
	return MurmurHash2LowerCase( pszString, int( strlen( pszString ) ), nSeed );
}

// Gives the same value as MurmurHash2 over the lowered text with the same seed.
uint32_t MurmurHash2LowerCase( const char *pString, int nLength, uint32_t nSeed )
{
	if ( nLength <= 0 )
		return MurmurHash2( pString, nLength, nSeed );

	uint8_t stackCopy[kLowerCaseStackChars];
	uint8_t *pCopy = stackCopy;
	// 512 characters still fit on the stack; 513 take the heap.
	if ( nLength > kLowerCaseStackChars )
		pCopy = static_cast<uint8_t *>( g_pMemAlloc->Alloc( size_t( nLength ) ) );

	for ( int i = 0; i < nLength; ++i )
		pCopy[i] = uint8_t( LowerAscii( pString[i] ) );
	uint32_t h = Hash32( pCopy, nLength, nSeed );

	if ( pCopy != stackCopy )
		g_pMemAlloc->Free( pCopy );
	return h;
}

uint64_t MurmurHash2_64( const void *pData, int nLength, uint32_t nSeed )
{
	const uint8_t *p = static_cast<const uint8_t *>( pData );
	uint32_t h1 = nSeed ^ uint32_t( nLength );
	uint32_t h2 = 0;
	int n = nLength;

	// A length of 15 runs one round here, then gives four bytes to h1 and the last three to h2.
	while ( n >= 8 )
	{
		h1 = ( h1 * kM ) ^ MixWord( LoadLE32( p ) );
		h2 = ( h2 * kM ) ^ MixWord( LoadLE32( p + 4 ) );
		p += 8;
		n -= 8;
	}

	if ( n >= 4 )
	{
		h1 = ( h1 * kM ) ^ MixWord( LoadLE32( p ) );
		p += 4;
		n -= 4;
	}

	switch ( n )
	{
	case 3:
		h2 ^= uint32_t( p[2] ) << 16;
		[[fallthrough]];
	case 2:
		h2 ^= uint32_t( p[1] ) << 8;
		[[fallthrough]];
	case 1:
		h2 ^= p[0];
		h2 *= kM;
		break;
	default:
		break;
	}

	// Each lane is stirred with the other, so both halves depend on all the input.
	h1 = ( h1 ^ ( h2 >> 18 ) ) * kM;
	h2 = ( h2 ^ ( h1 >> 22 ) ) * kM;
	h1 = ( h1 ^ ( h2 >> 17 ) ) * kM;
	h2 = ( h2 ^ ( h1 >> 19 ) ) * kM;

	return ( uint64_t( h1 ) << 32 ) | h2;
}
