// Loads and stores of little-endian channels at any address, and the rules that turn a float
// channel into a byte. Shared by the packers, the unpackers, the dedicated converters and the
// block decoders.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert( std::endian::native == std::endian::little, "channels are loaded and stored in host order" );

namespace PixelChannel
{
inline uint32_t Load16( const uint8_t *p )
{
	uint16_t v;
	memcpy( &v, p, 2 );
	return v;
}

inline uint32_t Load32( const uint8_t *p )
{
	uint32_t v;
	memcpy( &v, p, 4 );
	return v;
}

inline float LoadFloat( const uint8_t *p )
{
	float f;
	memcpy( &f, p, 4 );
	return f;
}

inline void Store16( uint8_t *p, uint32_t v )
{
	const uint16_t n = uint16_t( v );
	memcpy( p, &n, 2 );
}

inline void Store32( uint8_t *p, uint32_t v )
{
	memcpy( p, &v, 4 );
}

inline void StoreFloat( uint8_t *p, float f )
{
	memcpy( p, &f, 4 );
}

// truncate(c x 255 + 0.5), 255 above 255, 0 below 0 (and for NaN).
inline uint8_t UnitToByte( float c )
{
	const float v = c * 255.0f + 0.5f;
	if ( v > 255.0f )
		return 255;
	if ( !( v >= 0.0f ) )
		return 0;
	return uint8_t( int( v ) );
}

// The float-to-byte rule: infinity and NaN count as 0, above 1 gives 255, below 0 gives 0,
// else truncate(f x 255 + 0.5).
inline uint8_t FloatToByte( float f )
{
	if ( ( std::bit_cast<uint32_t>( f ) & 0x7F800000u ) == 0x7F800000u )
		return 0;
	if ( f > 1.0f )
		return 255;
	if ( f < 0.0f )
		return 0;
	return uint8_t( int( f * 255.0f + 0.5f ) );
}
} // namespace PixelChannel
