// 16-byte aligned blocks from the platform allocator. The raw pointer sits in the
// eight bytes just below the block, so a block is released from its own address.
#pragma once

#include <cstddef>
#include <cstdint>

// Never null: running out of memory is fatal.
uint8_t *SOA_AllocAlignedBlock( size_t nBytes );
// Null is allowed.
void SOA_FreeAlignedBlock( void *pBlock );
