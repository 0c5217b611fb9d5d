// Little-endian 32-bit read at any address (the hashes and checksums read words from
// unaligned caller data).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint32_t LoadLE32( const uint8_t *p )
{
	uint32_t v;
	memcpy( &v, p, sizeof( v ) );
	if constexpr ( std::endian::native == std::endian::big )
		v = __builtin_bswap32( v );
	return v;
}

inline uint64_t LoadLE64( const uint8_t *p )
{
	uint64_t v;
	memcpy( &v, p, sizeof( v ) );
	if constexpr ( std::endian::native == std::endian::big )
		v = __builtin_bswap64( v );
	return v;
}

inline void StoreLE32( uint8_t *p, uint32_t v )
{
	if constexpr ( std::endian::native == std::endian::big )
		v = __builtin_bswap32( v );
	memcpy( p, &v, sizeof( v ) );
}
