// Reads and writes of resource data at any address: file data has no alignment
// the compiler may rely on, and its offsets lead to other objects than the field.
#pragma once

#include <cstdint>
#include <cstring>

namespace resourcedata
{
inline int32_t ReadI32( const void *p )
{
	int32_t n;
	memcpy( &n, p, sizeof( n ) );
	return n;
}

inline uint64_t ReadU64( const void *p )
{
	uint64_t n;
	memcpy( &n, p, sizeof( n ) );
	return n;
}

inline void WriteU64( void *p, uint64_t n )
{
	memcpy( p, &n, sizeof( n ) );
}

inline void *ReadPointer( const void *p )
{
	void *ptr;
	memcpy( &ptr, p, sizeof( ptr ) );
	return ptr;
}

// The address nBytes from p, computed on integers.
inline void *Offset( const void *p, int64_t nBytes )
{
	return reinterpret_cast<void *>( reinterpret_cast<uintptr_t>( p ) + uintptr_t( nBytes ) );
}
} // namespace resourcedata
