// Row packers: nPixels pixels of RGBA8888 (bytes red, green, blue, alpha) written in another
// layout. The format converter packs whole rows through them and the block decoders their
// 4-pixel block rows, so both give the same bytes for the same colour. Multi-byte channels
// are stored little-endian.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "image/halffloat.h"
#include "image/pixelchannels.h"

namespace PixelPack
{
using PixelChannel::Store16;
using PixelChannel::Store32;
using PixelChannel::StoreFloat;

// The factor 1 / 255 in single precision, as the float packers use it.
constexpr float kInv255 = 0.003921569f;

// Integer luminance: the truncated value of 0.299 R + 0.587 G + 0.114 B, exact, so a grey
// pixel keeps its level.
inline uint8_t Luminance( const uint8_t *s )
{
	return uint8_t( ( 299u * s[0] + 587u * s[1] + 114u * s[2] ) / 1000u );
}

// Red and blue trade places in every 32-bit pixel; four pixels at a time.
inline void SwapRedBlue( const uint8_t *pSrc, uint8_t *pDest, int nPixels )
{
	int i = 0;
	const __m128i greenAlpha = _mm_set1_epi32( int( 0xFF00FF00u ) );
	const __m128i low = _mm_set1_epi32( 0xFF );
	for ( ; i + 4 <= nPixels; i += 4 )
	{
		__m128i v = _mm_loadu_si128( reinterpret_cast<const __m128i *>( pSrc + 4 * i ) );
		__m128i swapped = _mm_or_si128( _mm_and_si128( v, greenAlpha ),
			_mm_or_si128( _mm_and_si128( _mm_srli_epi32( v, 16 ), low ), _mm_slli_epi32( _mm_and_si128( v, low ), 16 ) ) );
		_mm_storeu_si128( reinterpret_cast<__m128i *>( pDest + 4 * i ), swapped );
	}
	for ( ; i < nPixels; ++i )
	{
		uint32_t v;
		memcpy( &v, pSrc + 4 * i, 4 );
		Store32( pDest + 4 * i, ( v & 0xFF00FF00u ) | ( ( v >> 16 ) & 0xFF ) | ( ( v & 0xFF ) << 16 ) );
	}
}

inline void RGBA8888( const uint8_t *s, uint8_t *d, int n ) { memcpy( d, s, size_t( n ) * 4 ); }
inline void BGRA8888( const uint8_t *s, uint8_t *d, int n ) { SwapRedBlue( s, d, n ); }

// Writes the listed bytes of each RGBA8888 pixel, in order, at the start of each destination
// pixel of nOutBytes bytes; destination bytes beyond the list are not written.
template <int nOutBytes, int... channels>
inline void Reorder( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4, d += nOutBytes )
	{
		int k = 0;
		( ( d[k++] = s[channels] ), ... );
	}
}

inline void ABGR8888( const uint8_t *s, uint8_t *d, int n ) { Reorder<4, 3, 2, 1, 0>( s, d, n ); }
inline void ARGB8888( const uint8_t *s, uint8_t *d, int n ) { Reorder<4, 3, 0, 1, 2>( s, d, n ); }
// The fourth byte of the destination is not written.
inline void BGRX8888( const uint8_t *s, uint8_t *d, int n ) { Reorder<4, 2, 1, 0>( s, d, n ); }
inline void RGBX8888( const uint8_t *s, uint8_t *d, int n ) { Reorder<4, 0, 1, 2>( s, d, n ); }
inline void RGB888( const uint8_t *s, uint8_t *d, int n ) { Reorder<3, 0, 1, 2>( s, d, n ); }
inline void BGR888( const uint8_t *s, uint8_t *d, int n ) { Reorder<3, 2, 1, 0>( s, d, n ); }
inline void UV88( const uint8_t *s, uint8_t *d, int n ) { Reorder<2, 0, 1>( s, d, n ); }
inline void A8( const uint8_t *s, uint8_t *d, int n ) { Reorder<1, 3>( s, d, n ); }

// Fully transparent pixels become the key colour, pure blue; bBlueFirst: the bytes are blue,
// green, red.
template <bool bBlueFirst>
inline void BlueScreen( const uint8_t *s, uint8_t *d, int n )
{
	static constexpr uint8_t kKey[4] = { 0, 0, 255, 0 };
	for ( int i = 0; i < n; ++i, s += 4, d += 3 )
	{
		const uint8_t *p = s[3] == 0 ? kKey : s;
		d[0] = p[bBlueFirst ? 2 : 0];
		d[1] = p[1];
		d[2] = p[bBlueFirst ? 0 : 2];
	}
}

inline void RGB888_BLUESCREEN( const uint8_t *s, uint8_t *d, int n ) { BlueScreen<false>( s, d, n ); }
inline void BGR888_BLUESCREEN( const uint8_t *s, uint8_t *d, int n ) { BlueScreen<true>( s, d, n ); }

inline void I8( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4 )
		d[i] = Luminance( s );
}

inline void IA88( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4, d += 2 )
	{
		d[0] = Luminance( s );
		d[1] = s[3];
	}
}

inline void BGR565( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4, d += 2 )
		Store16( d, uint32_t( s[0] >> 3 ) << 11 | uint32_t( s[1] >> 2 ) << 5 | uint32_t( s[2] >> 3 ) );
}

inline void BGRX5551( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4, d += 2 )
		Store16( d, uint32_t( s[0] >> 3 ) << 10 | uint32_t( s[1] >> 3 ) << 5 | uint32_t( s[2] >> 3 ) );
}

// Bit 15 is set for an alpha of 128 or more.
inline void BGRA5551( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4, d += 2 )
		Store16( d, uint32_t( s[0] >> 3 ) << 10 | uint32_t( s[1] >> 3 ) << 5 | uint32_t( s[2] >> 3 ) |
				uint32_t( s[3] >> 7 ) << 15 );
}

inline void BGRA4444( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4, d += 2 )
		Store16( d, uint32_t( s[2] >> 4 ) | uint32_t( s[1] >> 4 ) << 4 | uint32_t( s[0] >> 4 ) << 8 |
				uint32_t( s[3] >> 4 ) << 12 );
}

// Float and 16-bit destinations: nChannels of the four, each scaled by 1 / 255.
template <int nChannels>
inline void ToHalf( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4 )
		for ( int c = 0; c < nChannels; ++c, d += 2 )
			Store16( d, FloatToHalf( float( s[c] ) * kInv255 ) );
}

template <int nChannels>
inline void ToFloat( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4 )
		for ( int c = 0; c < nChannels; ++c, d += 4 )
			StoreFloat( d, float( s[c] ) * kInv255 );
}

// 16-bit integer destinations: each channel moved up by four bits.
template <int nChannels>
inline void ToShort( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4 )
		for ( int c = 0; c < nChannels; ++c, d += 2 )
			Store16( d, uint32_t( s[c] ) << 4 );
}

inline void RGBA1010102( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4, d += 4 )
		Store32( d, uint32_t( s[0] ) << 2 | uint32_t( s[1] ) << 12 | uint32_t( s[2] ) << 22 | uint32_t( s[3] >> 6 ) << 30 );
}

inline void BGRA1010102( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4, d += 4 )
		Store32( d, uint32_t( s[2] ) << 2 | uint32_t( s[1] ) << 12 | uint32_t( s[0] ) << 22 | uint32_t( s[3] >> 6 ) << 30 );
}
} // namespace PixelPack
