// The platform allocator. Every heap block of the module comes from g_pMemAlloc.
#pragma once

#include "plin0/plin0_api.h"
#include "plin0/reservedslots.h"

// Virtual slot numbers are fixed by the platform: reserved slots keep the
// numbering of the operations the module calls.
class IMemAlloc
{
public:
	virtual void *Alloc( size_t nSize ) = 0;                               // 0
	virtual void *Realloc( void *pMem, size_t nSize ) = 0;                 // 1
	virtual void Free( void *pMem ) = 0;                                   // 2
	virtual size_t GetSize( void *pMem ) = 0;                              // 3
	virtual void *AllocAligned( size_t nSize, size_t nAlign ) = 0;         // 4
	virtual void FreeAligned( void *pMem ) = 0;                            // 5
	KANVA_RESERVED_SLOTS( 6, 20 )
	// Memory-usage statistics for blocks that do not come from Alloc
	// (committed virtual memory of memory stacks and similar).
	virtual int RegisterMemoryUsage( const char *pName, size_t nBytes ) = 0;   // 26: answers a handle
	virtual void UnregisterMemoryUsage( int hUsage ) = 0;                      // 27
	virtual void AdjustMemoryUsageTotal( int64_t nDeltaBytes ) = 0;            // 28
	KANVA_RESERVED_SLOTS( 29, 6 )
	virtual void OutOfMemory( size_t nBytesWanted ) = 0;                      // 35
	KANVA_RESERVED_SLOTS( 36, 2 )

protected:
	~IMemAlloc() = default;
};

extern "C" PLIN0_API IMemAlloc *g_pMemAlloc;

// Starts the platform library; creates g_pMemAlloc. Safe to call more than once.
PLIN0_API void EarlyInit_Plin0();
// Allocator set-up hook, called before a container's first allocation.
PLIN0_API void CMemAllocSystemInitialize();

// Plain function-pointer forms of allocate and free (C libraries take these).
PLIN0_API void *MemAlloc_AllocFunc( size_t nSize );
PLIN0_API void MemAlloc_FreeFunc( void *pMem );

// Copies a box of nSlices slices of nRows rows of nRowBytes bytes between two strided
// layouts (pitches in bytes; a slice pitch is unused when nSlices is 1). The two boxes must
// not overlap. Nothing is copied when a count is not positive.
PLIN0_API void K_CopyMemory3D( void *pDest, const void *pSrc, size_t nRowBytes, int nRows, int nSlices,
	ptrdiff_t nSrcRowPitch, ptrdiff_t nSrcSlicePitch, ptrdiff_t nDestRowPitch, ptrdiff_t nDestSlicePitch );
