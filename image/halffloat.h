// Half floats (IEEE 754 binary16) as every reader and writer of 16-bit float channels in the
// image library takes them. Reads: infinity becomes +-65504, NaN 0, zero keeps its sign.
// Writes truncate (no rounding): values are limited to +-65504 first, NaN and float
// subnormals give a signed zero, and what is too small for a half subnormal gives a signed zero.
#pragma once

#include <bit>
#include <cstdint>

inline float HalfToFloat( uint16_t nHalf )
{
	const uint32_t nSign = uint32_t( nHalf & 0x8000 ) << 16;
	const uint32_t nExponent = ( nHalf >> 10 ) & 31;
	const uint32_t nMantissa = nHalf & 0x3FF;
	if ( nExponent == 31 )
		return nMantissa ? 0.0f : ( nSign ? -65504.0f : 65504.0f );
	if ( nExponent == 0 )
	{
		if ( nMantissa == 0 )
			return std::bit_cast<float>( nSign );
		const float flValue = float( nMantissa ) / 1024.0f * ( 1.0f / 16384.0f );
		return nSign ? -flValue : flValue;
	}
	return std::bit_cast<float>( nSign | ( nExponent + 112 ) << 23 | nMantissa << 13 );
}

inline uint16_t FloatToHalf( float flValue )
{
	if ( flValue > 65504.0f )
		flValue = 65504.0f;
	else if ( flValue < -65504.0f )
		flValue = -65504.0f;
	const uint32_t nBits = std::bit_cast<uint32_t>( flValue );
	const uint16_t nSign = uint16_t( ( nBits >> 16 ) & 0x8000 );
	const uint32_t nExponentField = ( nBits >> 23 ) & 0xFF;
	const uint32_t nMantissa = nBits & 0x7FFFFF;
	if ( nExponentField == 0 )
		return nSign;
	if ( nExponentField == 255 )
		return nMantissa ? nSign : uint16_t( nSign | 0x7BFF );
	const int e = int( nExponentField ) - 127;
	if ( e < -24 )
		return nSign;
	if ( e < -14 )
		return uint16_t( nSign | ( ( ( nMantissa | 0x800000 ) >> ( -1 - e ) ) & 0x3FF ) );
	if ( e <= 15 )
		return uint16_t( nSign | uint32_t( e + 15 ) << 10 | nMantissa >> 13 );
	return uint16_t( nSign | 0x7BFF );
}
