// Out of line so that every instantiation shares one site.
#include "plin1/utlcontainer_errors.h"

#include "plin1/fatalerror.h"

// Reports exhausted limits of the containers: fixed or block memory, an index range, or the
// allocator. The functions take no arguments, share no state and do nothing but pass a fixed
// message to Plin1_Fatal under LOG_GENERAL.
void UtlFixedMemory_Overflow()
{
	Plin1_Fatal( LOG_GENERAL, "CUtlFixedMemory overflow!\n" );
}

void UtlLinkedList_IndexOverflow()
{
	Plin1_Fatal( LOG_GENERAL, "CUtlLinkedList overflow! (exhausted index range)\n" );
}

void UtlLinkedList_MemoryOverflow()
{
	Plin1_Fatal( LOG_GENERAL, "CUtlLinkedList overflow! (exhausted memory allocator)\n" );
}

void UtlBlockMemory_Overflow()
{
	Plin1_Fatal( LOG_GENERAL, "CUtlBlockMemory overflow!" );
}

void UtlSortedTree_IndexOverflow()
{
	Plin1_Fatal( LOG_GENERAL, "CUtlSortedTree overflow! (exhausted index range)\n" );
}

void UtlSortedTree_MemoryOverflow()
{
	Plin1_Fatal( LOG_GENERAL, "CUtlSortedTree overflow! (exhausted memory allocator)\n" );
}
