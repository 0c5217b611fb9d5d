// The strided box copy. Rows that lie back to back in both layouts go in one copy.
#include <cstring>

#include "plin0/memalloc.h"

// Pitches are byte distances between the starts of rows and of slices, so they can be larger than
// a row to step over padding. The boxes must not overlap, because memcpy does the copying.
void K_CopyMemory3D( void *pDest, const void *pSrc, size_t nRowBytes, int nRows, int nSlices,
	ptrdiff_t nSrcRowPitch, ptrdiff_t nSrcSlicePitch, ptrdiff_t nDestRowPitch, ptrdiff_t nDestSlicePitch )
{
	if ( nRowBytes == 0 || nRows <= 0 || nSlices <= 0 )
		return;
	const ptrdiff_t nRowBytesSigned = ptrdiff_t( nRowBytes );
	const bool bPackedRows = nSrcRowPitch == nRowBytesSigned && nDestRowPitch == nRowBytesSigned;
	// Packed rows of 16 bytes, 4 to a slice, go as one 64-byte copy; slices still step by their
	// own pitches.
	const size_t nSliceBytes = nRowBytes * size_t( nRows );
	for ( int s = 0; s < nSlices; ++s )
	{
		const char *pSrcSlice = static_cast<const char *>( pSrc ) + s * nSrcSlicePitch;
		char *pDestSlice = static_cast<char *>( pDest ) + s * nDestSlicePitch;
		if ( bPackedRows )
		{
			memcpy( pDestSlice, pSrcSlice, nSliceBytes );
			continue;
		}
		for ( int r = 0; r < nRows; ++r )
			memcpy( pDestSlice + r * nDestRowPitch, pSrcSlice + r * nSrcRowPitch, nRowBytes );
	}
}
