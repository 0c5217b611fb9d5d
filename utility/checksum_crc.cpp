// CRC-32 over the platform's reflected table.
//
// The word steps use slicing: fifteen more tables derived from the platform's table let
// one step fold 16 (or 8) bytes with independent lookups instead of a chain of dependent
// ones. Long buffers, on processors with carry-less multiplication, are folded 64 bytes
// a step instead (multiplying by x^k mod P moves a remainder k bits on), then reduced to
// 32 bits by Barrett reduction. Every path gives exactly the byte-wise result.
#include "plin1/checksum_crc.h"

#include <emmintrin.h>
#include <wmmintrin.h>

#include <atomic>

#include "plin0/crctables.h"
#include "loadle32.h"

namespace
{
struct CRC32SliceTables_t
{
	uint32_t t[16][256];

	CRC32SliceTables_t()
	{
		for ( int i = 0; i < 256; ++i )
			t[0][i] = g_Plin1_CRC32Table[i];
		// t[k][i]: the CRC of byte i followed by k zero bytes.
		for ( int k = 1; k < 16; ++k )
		{
			for ( int i = 0; i < 256; ++i )
			{
				uint32_t prev = t[k - 1][i];
				t[k][i] = ( prev >> 8 ) ^ g_Plin1_CRC32Table[prev & 0xFF];
			}
		}
	}
};

const CRC32SliceTables_t &SliceTables()
{
	static const CRC32SliceTables_t s_Tables;
	return s_Tables;
}

inline uint32_t CRC32_Byte( uint32_t crc, uint8_t b )
{
	return ( crc >> 8 ) ^ g_Plin1_CRC32Table[( crc ^ b ) & 0xFF];
}

// Below this length the table path is as fast: the folding set-up and the final
// reductions cost about as much as the table path's 64 bytes.
constexpr size_t CRC32_FOLD_MIN_BYTES = 128;

// Constants of the reflected polynomial: x^(k) mod P, bit-reflected, for the fold
// distances 512 +- 32 and 128 +- 32 bits, 64 bits, and the Barrett pair (P, floor(x^64 / P)).
alignas( 16 ) const uint64_t s_K1K2[2] = { 0x0154442bd4ull, 0x01c6e41596ull };
alignas( 16 ) const uint64_t s_K3K4[2] = { 0x01751997d0ull, 0x00ccaa009eull };
alignas( 16 ) const uint64_t s_K5K0[2] = { 0x0163cd6124ull, 0x0000000000ull };
alignas( 16 ) const uint64_t s_PolyMu[2] = { 0x01db710641ull, 0x01f7011641ull };

__attribute__( ( target( "pclmul,sse2" ) ) ) inline __m128i CRC32_Fold16( __m128i acc, __m128i k, __m128i data )
{
	__m128i lo = _mm_clmulepi64_si128( acc, k, 0x00 );
	__m128i hi = _mm_clmulepi64_si128( acc, k, 0x11 );
	return _mm_xor_si128( _mm_xor_si128( hi, lo ), data );
}

// Folds n bytes (n >= 64, a multiple of 16) into the running register crc.
__attribute__( ( target( "pclmul,sse2" ) ) ) uint32_t CRC32_FoldPCLMUL( uint32_t crc, const uint8_t *p, size_t n )
{
	const __m128i *v = reinterpret_cast<const __m128i *>( p );
	__m128i x1 = _mm_xor_si128( _mm_loadu_si128( v + 0 ), _mm_cvtsi32_si128( int( crc ) ) );
	__m128i x2 = _mm_loadu_si128( v + 1 );
	__m128i x3 = _mm_loadu_si128( v + 2 );
	__m128i x4 = _mm_loadu_si128( v + 3 );
	v += 4;
	n -= 64;

	const __m128i k1k2 = _mm_load_si128( reinterpret_cast<const __m128i *>( s_K1K2 ) );
	while ( n >= 64 )
	{
		x1 = CRC32_Fold16( x1, k1k2, _mm_loadu_si128( v + 0 ) );
		x2 = CRC32_Fold16( x2, k1k2, _mm_loadu_si128( v + 1 ) );
		x3 = CRC32_Fold16( x3, k1k2, _mm_loadu_si128( v + 2 ) );
		x4 = CRC32_Fold16( x4, k1k2, _mm_loadu_si128( v + 3 ) );
		v += 4;
		n -= 64;
	}

	const __m128i k3k4 = _mm_load_si128( reinterpret_cast<const __m128i *>( s_K3K4 ) );
	x1 = CRC32_Fold16( x1, k3k4, x2 );
	x1 = CRC32_Fold16( x1, k3k4, x3 );
	x1 = CRC32_Fold16( x1, k3k4, x4 );
	while ( n >= 16 )
	{
		x1 = CRC32_Fold16( x1, k3k4, _mm_loadu_si128( v ) );
		++v;
		n -= 16;
	}

	// 128 bits to 64: fold the low half onto the high half, then the low 32 bits of that on.
	const __m128i mask32 = _mm_setr_epi32( -1, 0, -1, 0 );
	__m128i x = _mm_xor_si128( _mm_srli_si128( x1, 8 ), _mm_clmulepi64_si128( x1, k3k4, 0x10 ) );
	const __m128i k5 = _mm_loadl_epi64( reinterpret_cast<const __m128i *>( s_K5K0 ) );
	x = _mm_xor_si128( _mm_clmulepi64_si128( _mm_and_si128( x, mask32 ), k5, 0x00 ), _mm_srli_si128( x, 4 ) );

	// Barrett reduction of the 64-bit remainder to 32 bits.
	const __m128i polyMu = _mm_load_si128( reinterpret_cast<const __m128i *>( s_PolyMu ) );
	__m128i t = _mm_clmulepi64_si128( _mm_and_si128( x, mask32 ), polyMu, 0x10 );
	t = _mm_clmulepi64_si128( _mm_and_si128( t, mask32 ), polyMu, 0x00 );
	x = _mm_xor_si128( x, t );
	return uint32_t( _mm_cvtsi128_si32( _mm_srli_si128( x, 4 ) ) );
}

// 0: not yet decided, 1: table path, 2: folding path.
std::atomic<int> s_nCRC32Path{ 0 };

bool CRC32_UseFolding()
{
	int path = s_nCRC32Path.load( std::memory_order_relaxed );
	if ( path == 0 )
	{
		__builtin_cpu_init();
		path = __builtin_cpu_supports( "pclmul" ) ? 2 : 1;
		s_nCRC32Path.store( path, std::memory_order_relaxed );
	}
	return path == 2;
}

inline uint32_t CRC32_Word( uint32_t crc, uint32_t word )
{
	crc ^= word;
	crc = ( crc >> 8 ) ^ g_Plin1_CRC32Table[crc & 0xFF];
	crc = ( crc >> 8 ) ^ g_Plin1_CRC32Table[crc & 0xFF];
	crc = ( crc >> 8 ) ^ g_Plin1_CRC32Table[crc & 0xFF];
	crc = ( crc >> 8 ) ^ g_Plin1_CRC32Table[crc & 0xFF];
	return crc;
}
} // namespace

void CRC32_Init( uint32_t *pulCRC )
{
	*pulCRC = 0xFFFFFFFFu;
}

void CRC32_Final( uint32_t *pulCRC )
{
	*pulCRC ^= 0xFFFFFFFFu;
}

bool CRC32_SelectPath( CRC32Path_t path )
{
	switch ( path )
	{
	case CRC32_PATH_AUTO:
		s_nCRC32Path.store( 0, std::memory_order_relaxed );
		return true;
	case CRC32_PATH_TABLE:
		s_nCRC32Path.store( 1, std::memory_order_relaxed );
		return true;
	case CRC32_PATH_FOLDING:
		__builtin_cpu_init();
		if ( !__builtin_cpu_supports( "pclmul" ) )
			return false;
		s_nCRC32Path.store( 2, std::memory_order_relaxed );
		return true;
	}
	return false;
}

uint32_t CRC32_GetTableEntry( uint8_t nSlot )
{
	return g_Plin1_CRC32Table[nSlot];
}

void CRC32_ProcessBuffer( uint32_t *pulCRC, const void *pBuffer, int nBuffer )
{
	if ( nBuffer <= 0 )
		return;
	const uint8_t *p = static_cast<const uint8_t *>( pBuffer );
	uint32_t crc = *pulCRC;
	size_t n = size_t( nBuffer );

	if ( n >= CRC32_FOLD_MIN_BYTES && CRC32_UseFolding() )
	{
		size_t nFold = n & ~size_t( 15 );
		crc = CRC32_FoldPCLMUL( crc, p, nFold );
		p += nFold;
		n -= nFold;
	}

	if ( n >= 8 )
	{
		while ( reinterpret_cast<uintptr_t>( p ) & 3 )
		{
			crc = CRC32_Byte( crc, *p++ );
			--n;
		}

		const CRC32SliceTables_t &s = SliceTables();
		while ( n >= 16 )
		{
			uint32_t w0 = LoadLE32( p ) ^ crc;
			uint32_t w1 = LoadLE32( p + 4 );
			uint32_t w2 = LoadLE32( p + 8 );
			uint32_t w3 = LoadLE32( p + 12 );
			uint32_t from3 = ( s.t[3][w3 & 0xFF] ^ s.t[2][( w3 >> 8 ) & 0xFF] ) ^
				( s.t[1][( w3 >> 16 ) & 0xFF] ^ s.t[0][w3 >> 24] );
			uint32_t from2 = ( s.t[7][w2 & 0xFF] ^ s.t[6][( w2 >> 8 ) & 0xFF] ) ^
				( s.t[5][( w2 >> 16 ) & 0xFF] ^ s.t[4][w2 >> 24] );
			uint32_t from1 = ( s.t[11][w1 & 0xFF] ^ s.t[10][( w1 >> 8 ) & 0xFF] ) ^
				( s.t[9][( w1 >> 16 ) & 0xFF] ^ s.t[8][w1 >> 24] );
			uint32_t from0 = ( s.t[15][w0 & 0xFF] ^ s.t[14][( w0 >> 8 ) & 0xFF] ) ^
				( s.t[13][( w0 >> 16 ) & 0xFF] ^ s.t[12][w0 >> 24] );
			crc = from0 ^ ( ( from1 ^ from2 ) ^ from3 );
			p += 16;
			n -= 16;
		}
		while ( n >= 8 )
		{
			uint32_t lo = LoadLE32( p ) ^ crc;
			uint32_t hi = LoadLE32( p + 4 );
			// Grouped so that the lookups which wait on the previous step join the result last.
			uint32_t fromHi = ( s.t[3][hi & 0xFF] ^ s.t[2][( hi >> 8 ) & 0xFF] ) ^
				( s.t[1][( hi >> 16 ) & 0xFF] ^ s.t[0][hi >> 24] );
			uint32_t fromLo = ( s.t[7][lo & 0xFF] ^ s.t[6][( lo >> 8 ) & 0xFF] ) ^
				( s.t[5][( lo >> 16 ) & 0xFF] ^ s.t[4][lo >> 24] );
			crc = fromLo ^ fromHi;
			p += 8;
			n -= 8;
		}

		if ( n >= 4 )
		{
			crc = CRC32_Word( crc, LoadLE32( p ) );
			p += 4;
			n -= 4;
		}
	}

	while ( n-- )
		crc = CRC32_Byte( crc, *p++ );
	*pulCRC = crc;
}
