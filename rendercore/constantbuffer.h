// Constant-buffer blocks: one allocation holding a 48-byte header and the constant
// data. The block's address is the constant-buffer handle that the host, the render
// contexts and the render thread hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include "rendercore/renderhandles.h"

enum ConstantBufferFlags_t : uint16_t
{
	CONSTANT_BUFFER_WITH_INITIAL_DATA = 0x1,   // static block created with initial data
	CONSTANT_BUFFER_TRANSIENT = 0x2,           // transient block of a render context
	CONSTANT_BUFFER_CALLER_FLAG = 0x4,         // the caller's flag bit 0 of CreateConstantBufferEx
	CONSTANT_BUFFER_POOLED = 0x8,
};

struct ConstantBufferBlock_t
{
	void *m_pBackendObject;           // set by the backend's allocation
	ConstantBufferBlock_t *m_pNext;   // in whichever list holds the block
	uint32_t m_nUseStamp;             // the present count + 1 when a context last bound it
	uint32_t m_nRequestedSize;
	uint32_t m_nStride;               // element size rounded up to the alignment and to 16
	uint32_t m_nTotalBytes;           // stride x count
	uint32_t m_nElementCount;
	uint16_t m_nFlags;
	uint8_t m_nUsage;                 // 0 static, 1 dynamic
	uint8_t m_nZero[9];

	uint8_t *Data() { return reinterpret_cast<uint8_t *>( this + 1 ); }
	// Pool kind: 2 x the transient bit + the caller's bit.
	uint32_t PoolKind() const { return ( ( m_nFlags & CONSTANT_BUFFER_TRANSIENT ) ? 2 : 0 ) + ( ( m_nFlags & CONSTANT_BUFFER_CALLER_FLAG ) ? 1 : 0 ); }
};
static_assert( sizeof( ConstantBufferBlock_t ) == 48 && offsetof( ConstantBufferBlock_t, m_pNext ) == 8 &&
	offsetof( ConstantBufferBlock_t, m_nUseStamp ) == 16 && offsetof( ConstantBufferBlock_t, m_nTotalBytes ) == 28 &&
	offsetof( ConstantBufferBlock_t, m_nFlags ) == 36 && offsetof( ConstantBufferBlock_t, m_nUsage ) == 38 );

// Single-element pools hold blocks of 16 << class bytes, classes 0 to 9 (16 bytes to 8 KB).
constexpr uint32_t CONSTANT_BUFFER_SIZE_CLASSES = 10;
constexpr uint32_t CONSTANT_BUFFER_POOL_KINDS = 4;

// The size class of a block of nBytes: log2 of the next power of two of nBytes / 16
// (0 for up to 16 bytes); CONSTANT_BUFFER_SIZE_CLASSES and above have no pool.
uint32_t ConstantBufferSizeClass( uint32_t nBytes );
