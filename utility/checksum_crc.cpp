// CRC-32 over the platform's reflected table.
//
// The word steps use slicing: fifteen more tables derived from the platform's table let
// one step fold 16 (or 8) bytes with independent lookups instead of a chain of dependent
// ones. The result is exactly that of the byte-wise update.
#include "plin1/checksum_crc.h"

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
