// The strided box copy: rows and slices land at their pitches, bytes between rows stay.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plin0/memalloc.h"

namespace
{
// Checks K_CopyMemory3D against a plain byte-by-byte loop over slices, rows and bytes. Each box
// gives the extent to copy and, for either side, the distance in bytes between row starts and
// between slice starts. Comparing the whole destination buffer catches misplaced bytes as well as
// writes into the padding.
struct Box_t
{
	int nRowBytes, nRows, nSlices;
	int nSrcRowPitch, nSrcSlicePitch, nDestRowPitch, nDestSlicePitch;
};
} // namespace

TEST( CopyMemory3D, CopiesEveryRowOfEverySliceAtItsPitches )
{
	const Box_t boxes[] = {
		{ 12, 3, 1, 12, 0, 12, 0 },     // packed rows: one copy
		{ 5, 4, 1, 8, 0, 7, 0 },        // padded rows on both sides
		{ 4, 2, 3, 6, 16, 4, 8 },       // slices, packed destination rows
		{ 3, 2, 2, 3, 6, 5, 12 },       // packed source, padded destination
	};
	for ( const Box_t &b : boxes )
	{
		// One slice and 16 bytes more than needed, so small overruns land inside the buffer and
		// show up in the comparison.
		std::vector<uint8_t> src( size_t( b.nSrcSlicePitch * b.nSlices + b.nSrcRowPitch * b.nRows + 16 ) );
		for ( size_t i = 0; i < src.size(); ++i )
			src[i] = uint8_t( i * 7 + 1 );
		std::vector<uint8_t> dest( size_t( b.nDestSlicePitch * b.nSlices + b.nDestRowPitch * b.nRows + 16 ), 0xEE );
		K_CopyMemory3D( dest.data(), src.data(), size_t( b.nRowBytes ), b.nRows, b.nSlices, b.nSrcRowPitch,
			b.nSrcSlicePitch, b.nDestRowPitch, b.nDestSlicePitch );

		std::vector<uint8_t> expect( dest.size(), 0xEE );
		for ( int s = 0; s < b.nSlices; ++s )
			for ( int r = 0; r < b.nRows; ++r )
				for ( int x = 0; x < b.nRowBytes; ++x )
					expect[size_t( s * b.nDestSlicePitch + r * b.nDestRowPitch + x )] =
						src[size_t( s * b.nSrcSlicePitch + r * b.nSrcRowPitch + x )];
		EXPECT_EQ( dest, expect ) << b.nRowBytes << " bytes x " << b.nRows << " rows x " << b.nSlices;
	}
}

TEST( CopyMemory3D, EmptyBoxesCopyNothing )
{
	uint8_t src[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	uint8_t dest[8] = {};
	K_CopyMemory3D( dest, src, 0, 2, 1, 4, 0, 4, 0 );
	K_CopyMemory3D( dest, src, 4, 0, 1, 4, 0, 4, 0 );
	K_CopyMemory3D( dest, src, 4, 2, 0, 4, 0, 4, 0 );
	// A negative row count must act as empty, not turn into a huge unsigned size.
	K_CopyMemory3D( dest, src, 4, -1, 1, 4, 0, 4, 0 );
	for ( uint8_t b : dest )
		EXPECT_EQ( b, 0 );
}
