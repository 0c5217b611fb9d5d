// Node storage of the sorted tree: the container growth rule, capped at the 16-bit index range.
#include "plin1/utlsortedtree.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

// Enlarges a tree's node array through pointers to its memory, count and grow word, so one copy of
// the code serves nodes of different sizes. The growth path picks a count with the shared
// container rule, limits it to the index range and hands it to the function that sets the count.
// That one moves or reallocates the block and stores the new pointer and count last. Capacity only
// rises here.
void UtlSortedTree_SetNodeCount( void **ppMemory, int *pAllocationCount, int *pGrowWord, int nCount, int nBytesPerNode )
{
	if ( nCount <= *pAllocationCount )
		return;
	if ( *pGrowWord & UTLMEMORY_EXTERNAL_FIXED ) [[unlikely]]
		UtlSortedTree_MemoryOverflow();

	size_t nBytes = size_t( nCount ) * size_t( nBytesPerNode );
	void *pNew;
	if ( *pGrowWord & UTLMEMORY_EXTERNAL_GROWABLE )
	{
		// Inline memory stays with its owner; the nodes move to the heap.
		pNew = g_pMemAlloc->Alloc( nBytes );
		if ( pNew && *ppMemory )
			memcpy( pNew, *ppMemory, size_t( *pAllocationCount ) * size_t( nBytesPerNode ) );
		// The block now belongs to the heap, so the external bits are dropped and the next growth
		// takes the Realloc path.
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
		UtlSortedTree_MemoryOverflow();
	}
	*ppMemory = pNew;
	*pAllocationCount = nCount;
}

void UtlSortedTree_GrowNodes( void **ppMemory, int *pAllocationCount, int *pGrowWord, int nBytesPerNode )
{
	if ( *pAllocationCount >= UTLSORTEDTREE_MAX_NODES ) [[unlikely]]
		UtlSortedTree_IndexOverflow();
	// Asks for room for just one more node. With grow size 0 and 12-byte nodes, an empty tree gets
	// (31 + 12) / 12 = 3 nodes, then 6, then 12.
	int nCount = UtlMemoryGrowCount( *pAllocationCount, *pGrowWord & UTLMEMORY_GROW_SIZE_MASK, *pAllocationCount + 1, nBytesPerNode );
	// An overflow in the rule shows as a huge or a wrapped count, and both end at the cap.
	if ( nCount > UTLSORTEDTREE_MAX_NODES || nCount <= *pAllocationCount )
		nCount = UTLSORTEDTREE_MAX_NODES;
	UtlSortedTree_SetNodeCount( ppMemory, pAllocationCount, pGrowWord, nCount, nBytesPerNode );
}

// ---- layout ----

// The tree's fields keep their given order and sizes.
struct CUtlSortedTreeLayoutCheck
{
	typedef CUtlSortedTree<uint32_t> Tree_t;
	static_assert( std::is_standard_layout_v<Tree_t> );
	static_assert( sizeof( Tree_t::Node_t ) == 12 );
	static_assert( offsetof( Tree_t::Node_t, m_Colour ) == 6 && offsetof( Tree_t::Node_t, m_Element ) == 8 );
	static_assert( offsetof( Tree_t, m_Nodes ) == 8 );
	static_assert( offsetof( Tree_t, m_Root ) == 24 && offsetof( Tree_t, m_NumElements ) == 26 );
	static_assert( offsetof( Tree_t, m_FirstFree ) == 28 && offsetof( Tree_t, m_LastAlloc ) == 30 );
	static_assert( offsetof( Tree_t, m_pElements ) == 32 && sizeof( Tree_t ) == 40 );
};
