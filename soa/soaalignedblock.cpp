/*
 * Over-allocates each request so that the block can be moved up to a 16-byte boundary, with the
 * allocator's own pointer kept beneath it for the release.
 */
#include "soa/soaalignedblock.h"

#include <cstring>

#include "plin1/fatalerror.h"
#include "plin0/memalloc.h"

// 23 = 15 to reach the alignment + 8 for the raw pointer below the block.
static constexpr size_t kAlignedBlockOverhead = 23;

uint8_t *SOA_AllocAlignedBlock( size_t nBytes )
{
	if ( nBytes > SIZE_MAX - kAlignedBlockOverhead )
		Plin1_Fatal( LOG_GENERAL, "CSOAContainer: out of memory allocating %zu bytes\n", nBytes );
	void *pRaw = g_pMemAlloc->Alloc( nBytes + kAlignedBlockOverhead );
	if ( !pRaw )
		Plin1_Fatal( LOG_GENERAL, "CSOAContainer: out of memory allocating %zu bytes\n", nBytes );
	// The gap is 8 to 23 bytes, so the pointer always fits: raw 0x1008 gives 0x1010, raw 0x1009
	// gives 0x1020.
	uint8_t *pBlock = reinterpret_cast<uint8_t *>( ( reinterpret_cast<uintptr_t>( pRaw ) + kAlignedBlockOverhead ) & ~uintptr_t( 15 ) );
	memcpy( pBlock - sizeof( void * ), &pRaw, sizeof( void * ) );
	return pBlock;
}

void SOA_FreeAlignedBlock( void *pBlock )
{
	if ( !pBlock )
		return;
	uint8_t *pBase = reinterpret_cast<uint8_t *>( reinterpret_cast<uintptr_t>( pBlock ) & ~uintptr_t( 7 ) );
	void *pRaw;
	memcpy( &pRaw, pBase - sizeof( void * ), sizeof( void * ) );
	g_pMemAlloc->Free( pRaw );
}
