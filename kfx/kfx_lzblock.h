// A small LZ77 block codec for compiled program blobs held in memory.
//
// Block: a little-endian u32 size word (bits 0-30 the decoded size, bit 31 set
// when the bytes follow stored raw), then the body. A compressed body is a run of
// groups: a u16 flag word (bit i describes item i, 1 = match) and up to 16 items;
// a literal is one byte, a match a u16 w with length (w & 15) + 3 and distance
// (w >> 4) + 1. The compressor stores the input when compression does not pay, so
// a block is never more than 4 bytes longer than its input.
#pragma once

#include <cstdint>

// Bytes written (size word included), or 0 when nInputSize is above 0x7FFFFFFE or
// nOutputCapacity is below nInputSize + 4.
int CompressLzBlock( const void *pInput, uint32_t nInputSize, void *pOutput, uint32_t nOutputCapacity );

// The decoded size, or 0 on any error; never reads past nBlockSize bytes or writes
// past nOutputCapacity bytes.
int DecompressLzBlock( const void *pBlock, uint32_t nBlockSize, void *pOutput, uint32_t nOutputCapacity );
