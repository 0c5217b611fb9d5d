// CRC-32 (reflected, polynomial 0xEDB88320) and a reflected 64-bit CRC over the
// platform's lookup tables. Init, then any number of ProcessBuffer calls, then Final.
#pragma once

#include <cstdint>

void CRC32_Init( uint32_t *pulCRC );
// Lengths of zero or below add nothing.
void CRC32_ProcessBuffer( uint32_t *pulCRC, const void *pBuffer, int nBuffer );
void CRC32_Final( uint32_t *pulCRC );
uint32_t CRC32_GetTableEntry( uint8_t nSlot );

// Which code computes long CRC-32s: chosen from the processor at first use (AUTO);
// tests and benchmarks force one. FOLDING answers false on a processor without
// carry-less multiplication. Every path gives the same result.
enum CRC32Path_t
{
	CRC32_PATH_AUTO,
	CRC32_PATH_TABLE,
	CRC32_PATH_FOLDING,
};
bool CRC32_SelectPath( CRC32Path_t path );

// The polynomial is whatever the platform's table was built from; nothing in the module depends on it.
void CRC64_Init( uint64_t *pulCRC );
void CRC64_ProcessBuffer( uint64_t *pulCRC, const void *pBuffer, int nBuffer );
void CRC64_Final( uint64_t *pulCRC );
