// 64-bit CRC over the platform's reflected table, one byte at a time.
#include "plin1/checksum_crc.h"

#include "plin0/crctables.h"

void CRC64_Init( uint64_t *pulCRC )
{
	*pulCRC = ~uint64_t( 0 );
}

void CRC64_ProcessBuffer( uint64_t *pulCRC, const void *pBuffer, int nBuffer )
{
	const uint8_t *p = static_cast<const uint8_t *>( pBuffer );
	uint64_t crc = *pulCRC;
	for ( int i = 0; i < nBuffer; ++i )
		crc = ( crc >> 8 ) ^ g_Plin1_CRC64Table[( crc ^ p[i] ) & 0xFF];
	*pulCRC = crc;
}

void CRC64_Final( uint64_t *pulCRC )
{
	*pulCRC = ~*pulCRC;
}
