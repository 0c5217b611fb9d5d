// The growth rule and the element-size independent storage operations.
#include "plin1/utlmemory.h"

#include "plin1/fatalerror.h"

int UtlMemoryGrowCount( int allocationCount, int growSize, int requested, int bytesPerItem )
{
	if ( growSize )
	{
		// Rounded up to a multiple of the grow size; no cap (the caller corrects an overflow).
		// Widened before the subtraction: a request of INT_MIN must not overflow here.
		int64_t rounded = ( ( int64_t( requested ) - 1 ) / growSize + 1 ) * int64_t( growSize );
		return int( uint32_t( rounded ) );
	}
	int count = allocationCount;
	if ( !count )
	{
		count = ( 31 + bytesPerItem ) / bytesPerItem;
		if ( requested > count )
			count = requested;
	}
	while ( count < requested )
	{
		int64_t doubled = int64_t( count ) * 2;
		if ( doubled > 0x3FFFFFFF )
			return 0x7FFFFFFF;
		count = int( doubled );
	}
	return count;
}

void UtlMemory_Grow( void **ppMemory, int *pAllocationCount, int *pGrowWord, int nGrowBy, int nBytesPerItem )
{
	if ( *pGrowWord & UTLMEMORY_EXTERNAL_FIXED )
		return;
	int64_t requested64 = int64_t( *pAllocationCount ) + nGrowBy;
	if ( nGrowBy < 0 || requested64 > 0x7FFFFFFF ) [[unlikely]]
		Plin1_Fatal( LOG_GENERAL, "CUtlMemory overflow! (%d + %d elements)\n", *pAllocationCount, nGrowBy );
	int requested = int( requested64 );
	int newCount = UtlMemoryGrowCount( *pAllocationCount, *pGrowWord & UTLMEMORY_GROW_SIZE_MASK, requested, nBytesPerItem );
	// Only after the rounding to a grow-size multiple overflowed. Halving the gap
	// toward the request with truncation would settle one short of it and never
	// end; the request itself is the largest count that still fits.
	if ( newCount < requested )
		newCount = requested;

	size_t nBytes = size_t( newCount ) * size_t( nBytesPerItem );
	if ( *pGrowWord & UTLMEMORY_EXTERNAL_GROWABLE )
	{
		void *pNew = g_pMemAlloc->Alloc( nBytes );
		if ( !pNew && nBytes ) [[unlikely]]
		{
			g_pMemAlloc->OutOfMemory( nBytes );
			Plin1_Fatal( LOG_GENERAL, "CUtlMemory: out of memory growing to %zu bytes\n", nBytes );
		}
		if ( *ppMemory )
			memcpy( pNew, *ppMemory, size_t( *pAllocationCount ) * size_t( nBytesPerItem ) );
		*pGrowWord &= UTLMEMORY_GROW_SIZE_MASK;
		*ppMemory = pNew;
	}
	else if ( *ppMemory )
		*ppMemory = g_pMemAlloc->Realloc( *ppMemory, nBytes );
	else
		*ppMemory = g_pMemAlloc->Alloc( nBytes );
	// A failed allocation is fatal: no container tests for null.
	if ( !*ppMemory && nBytes ) [[unlikely]]
	{
		g_pMemAlloc->OutOfMemory( nBytes );
		Plin1_Fatal( LOG_GENERAL, "CUtlMemory: out of memory growing to %zu bytes\n", nBytes );
	}
	*pAllocationCount = newCount;
}

void UtlMemory_Purge( void **ppMemory, int *pAllocationCount, int nGrowWord )
{
	if ( unsigned( nGrowWord ) >= 0x40000000u )
		return;
	UtlMemory_PurgeOwned( ppMemory, pAllocationCount );
}

void UtlMemory_PurgeOwned( void **ppMemory, int *pAllocationCount )
{
	if ( *ppMemory )
	{
		g_pMemAlloc->Free( *ppMemory );
		*ppMemory = nullptr;
	}
	*pAllocationCount = 0;
}

const char *GetModuleBinaryName()
{
	return "libkanvagl.so";
}

void UtlVector_FixedMemoryOverflow( int nWanted, int nAllocated )
{
	Plin1_Fatal( LOG_GENERAL, "CUtlVector overflow! (%d elements wanted in fixed memory of %d)\n", nWanted, nAllocated );
}

void UtlVector_CountOverflow( int nCount, int nAdded )
{
	Plin1_Fatal( LOG_GENERAL, "CUtlVector overflow! (%d + %d elements)\n", nCount, nAdded );
}

// ---- layout ----

static_assert( sizeof( CUtlMemory<char> ) == 16 );
