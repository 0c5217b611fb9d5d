// Node storage of the sorted tree: the container growth rule, capped at the 16-bit index range.
#include "utlsortedtree.h"

#include <cstring>

#include "fatalerror.h"

void UtlSortedTree_SetNodeCount( void **ppMemory, int *pAllocationCount, int *pGrowWord, int nCount, int nBytesPerNode )
{
	if ( nCount <= *pAllocationCount )
		return;
	if ( *pGrowWord & UTLMEMORY_EXTERNAL_FIXED ) [[unlikely]]
		Plin1_Fatal( LOG_GENERAL, "CUtlSortedTree overflow! (%d nodes wanted in fixed memory of %d)\n", nCount, *pAllocationCount );

	size_t nBytes = size_t( nCount ) * size_t( nBytesPerNode );
	void *pNew;
	if ( *pGrowWord & UTLMEMORY_EXTERNAL_GROWABLE )
	{
		// Inline memory stays with its owner; the nodes move to the heap.
		pNew = g_pMemAlloc->Alloc( nBytes );
		if ( pNew && *ppMemory )
			memcpy( pNew, *ppMemory, size_t( *pAllocationCount ) * size_t( nBytesPerNode ) );
		if ( pNew )
			*pGrowWord &= UTLMEMORY_GROW_SIZE_MASK;
	}
	else if ( *ppMemory )
		pNew = g_pMemAlloc->Realloc( *ppMemory, nBytes );
	else
		pNew = g_pMemAlloc->Alloc( nBytes );
	if ( !pNew ) [[unlikely]]
	{
		g_pMemAlloc->OutOfMemory( nBytes );
		Plin1_Fatal( LOG_GENERAL, "CUtlSortedTree: out of memory growing to %zu bytes\n", nBytes );
	}
	*ppMemory = pNew;
	*pAllocationCount = nCount;
}

void UtlSortedTree_GrowNodes( void **ppMemory, int *pAllocationCount, int *pGrowWord, int nBytesPerNode )
{
	if ( *pAllocationCount >= UTLSORTEDTREE_MAX_NODES ) [[unlikely]]
		UtlSortedTree_IndexRangeExhausted();
	int nCount = UtlMemoryGrowCount( *pAllocationCount, *pGrowWord & UTLMEMORY_GROW_SIZE_MASK, *pAllocationCount + 1, nBytesPerNode );
	if ( nCount > UTLSORTEDTREE_MAX_NODES || nCount <= *pAllocationCount )
		nCount = UTLSORTEDTREE_MAX_NODES;
	UtlSortedTree_SetNodeCount( ppMemory, pAllocationCount, pGrowWord, nCount, nBytesPerNode );
}

void UtlSortedTree_IndexRangeExhausted()
{
	Plin1_Fatal( LOG_GENERAL, "CUtlSortedTree overflow! (exhausted index range of %d nodes)\n", UTLSORTEDTREE_MAX_NODES );
}
