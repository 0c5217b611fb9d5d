// The row unpackers and packers. Half-float sources go through two tables built once (a half has 65536
// values): the sRGB-encoded byte of each half for red, green and blue, and the plain byte for
// alpha, so a pixel costs four look-ups instead of three powers.
#include "image/imagerowconvert.h"

#include <cstring>

#include "image/halffloat.h"
#include "image/pixelchannels.h"
#include "image/pixelpackers.h"
#include "math/colorspace.h"

namespace
{
using PixelChannel::Load16;
using PixelChannel::Load32;
using PixelChannel::LoadFloat;
using PixelChannel::UnitToByte;

// A channel index of Gather that stands for a constant.
constexpr int k255 = -1, k0 = -2;

template <int c>
inline uint8_t Channel( const uint8_t *s )
{
	if constexpr ( c == k255 )
		return 255;
	else if constexpr ( c == k0 )
		return 0;
	else
		return s[c];
}

// Red, green, blue and alpha taken from the given bytes of each nInBytes source pixel.
template <int nInBytes, int r, int g, int b, int a>
void Gather( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += nInBytes, d += 4 )
	{
		d[0] = Channel<r>( s );
		d[1] = Channel<g>( s );
		d[2] = Channel<b>( s );
		d[3] = Channel<a>( s );
	}
}

void Copy4( const uint8_t *s, uint8_t *d, int n )
{
	memcpy( d, s, size_t( n ) * 4 );
}

void BGRA8888( const uint8_t *s, uint8_t *d, int n )
{
	PixelPack::SwapRedBlue( s, d, n );
}

// A pure blue pixel is the transparent key; bBlueFirst: the bytes are blue, green, red.
template <bool bBlueFirst>
void UnpackBlueScreen( const uint8_t *s, uint8_t *d, int n )
{
	constexpr int r = bBlueFirst ? 2 : 0, b = bBlueFirst ? 0 : 2;
	for ( int i = 0; i < n; ++i, s += 3, d += 4 )
	{
		if ( s[r] == 0 && s[1] == 0 && s[b] == 255 )
			PixelPack::Store32( d, 0 );
		else
			PixelPack::Store32( d, uint32_t( s[r] ) | uint32_t( s[1] ) << 8 | uint32_t( s[b] ) << 16 | 0xFF000000u );
	}
}

// Five or six bits widened by replicating their top bits.
inline uint8_t Widen5( uint32_t v ) { return uint8_t( v << 3 | v >> 2 ); }
inline uint8_t Widen6( uint32_t v ) { return uint8_t( v << 2 | v >> 4 ); }

void BGR565( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 2, d += 4 )
	{
		const uint32_t v = Load16( s );
		d[0] = Widen5( v >> 11 );
		d[1] = Widen6( ( v >> 5 ) & 63 );
		d[2] = Widen5( v & 31 );
		d[3] = 255;
	}
}

template <bool bAlphaBit>
void BGRA5551( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 2, d += 4 )
	{
		const uint32_t v = Load16( s );
		d[0] = Widen5( ( v >> 10 ) & 31 );
		d[1] = Widen5( ( v >> 5 ) & 31 );
		d[2] = Widen5( v & 31 );
		d[3] = bAlphaBit ? ( ( v & 0x8000 ) ? 255 : 0 ) : 255;
	}
}

void BGRA4444( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 2, d += 4 )
	{
		const uint32_t v = Load16( s );
		d[0] = uint8_t( ( ( v >> 8 ) & 15 ) << 4 );
		d[1] = uint8_t( ( ( v >> 4 ) & 15 ) << 4 );
		d[2] = uint8_t( ( v & 15 ) << 4 );
		d[3] = uint8_t( ( v >> 12 ) << 4 );
	}
}

struct HalfByteTables_t
{
	HalfByteTables_t()
	{
		for ( uint32_t h = 0; h < 65536; ++h )
		{
			const float f = HalfToFloat( uint16_t( h ) );
			m_Srgb[h] = UnitToByte( SrgbLinearToGamma( f ) );
			m_Linear[h] = UnitToByte( f );
		}
	}
	uint8_t m_Srgb[65536];    // red, green, blue: linear to sRGB, then to a byte
	uint8_t m_Linear[65536];  // alpha
};

const HalfByteTables_t &HalfByteTables()
{
	static const HalfByteTables_t s_Tables;
	return s_Tables;
}

// One pixel's four bytes, red lowest, read from the pixel's four halves.
inline uint64_t HalfPixelBytes( const HalfByteTables_t &t, const uint8_t *p )
{
	return uint64_t( t.m_Srgb[Load16( p )] ) | uint64_t( t.m_Srgb[Load16( p + 2 )] ) << 8 |
		uint64_t( t.m_Srgb[Load16( p + 4 )] ) << 16 | uint64_t( t.m_Linear[Load16( p + 6 )] ) << 24;
}

// Four pixels a step, stored as two 64-bit words: the look-ups of several pixels overlap.
void RGBA16161616F( const uint8_t *s, uint8_t *d, int n )
{
	const HalfByteTables_t &t = HalfByteTables();
	int i = 0;
	for ( ; i + 4 <= n; i += 4, s += 32, d += 16 )
	{
		const uint64_t lo = HalfPixelBytes( t, s ) | HalfPixelBytes( t, s + 8 ) << 32;
		const uint64_t hi = HalfPixelBytes( t, s + 16 ) | HalfPixelBytes( t, s + 24 ) << 32;
		memcpy( d, &lo, 8 );
		memcpy( d + 8, &hi, 8 );
	}
	for ( ; i < n; ++i, s += 8, d += 4 )
		PixelPack::Store32( d, uint32_t( HalfPixelBytes( t, s ) ) );
}

// nChannels floats per pixel into red, green, blue and alpha by the float-to-byte rule;
// missing colour channels are 0 (with bGrey: the first channel's byte), a missing alpha 255.
template <int nChannels, bool bGrey>
void FromFloat( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4 * nChannels, d += 4 )
	{
		uint8_t c[4] = { 0, 0, 0, 255 };
		for ( int k = 0; k < nChannels; ++k )
			c[k] = PixelChannel::FloatToByte( LoadFloat( s + 4 * k ) );
		if constexpr ( bGrey )
			c[1] = c[2] = c[0];
		memcpy( d, c, 4 );
	}
}

// Ten bits a colour channel (the top eight kept), two of alpha; red at bit nRedShift and
// blue at bit nBlueShift.
template <int nRedShift, int nBlueShift>
void Unpack1010102( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4, d += 4 )
	{
		const uint32_t v = Load32( s );
		d[0] = uint8_t( v >> nRedShift );
		d[1] = uint8_t( v >> 12 );
		d[2] = uint8_t( v >> nBlueShift );
		d[3] = uint8_t( ( v >> 30 ) << 6 );
	}
}

void RG1616( const uint8_t *s, uint8_t *d, int n )
{
	for ( int i = 0; i < n; ++i, s += 4, d += 4 )
	{
		const uint32_t r = Load16( s ) >> 4, g = Load16( s + 2 ) >> 4;
		d[0] = uint8_t( r > 255 ? 255 : r );
		d[1] = uint8_t( g > 255 ? 255 : g );
		d[2] = 0;
		d[3] = 255;
	}
}

struct RowFuncEntry_t
{
	ImageFormat m_Format;
	ImageRowConvertFunc_t m_pFunc;
};

const RowFuncEntry_t s_Unpackers[] = {
	{ ImageFormat::RGBA8888, Copy4 },
	{ ImageFormat::RGBX8888, Copy4 },   // the fourth byte becomes alpha as stored
	{ ImageFormat::UVWQ8888, Copy4 },
	{ ImageFormat::UVLX8888, Copy4 },
	{ ImageFormat::ABGR8888, Gather<4, 3, 2, 1, 0> },
	{ ImageFormat::RGB888, Gather<3, 0, 1, 2, k255> },
	{ ImageFormat::BGR888, Gather<3, 2, 1, 0, k255> },
	{ ImageFormat::I8, Gather<1, 0, 0, 0, k255> },
	{ ImageFormat::IA88, Gather<2, 0, 0, 0, 1> },
	{ ImageFormat::A8, Gather<1, 0, 0, 0, 0> },
	{ ImageFormat::RGB888_BLUESCREEN, UnpackBlueScreen<false> },
	{ ImageFormat::BGR888_BLUESCREEN, UnpackBlueScreen<true> },
	{ ImageFormat::ARGB8888, Gather<4, 1, 2, 3, 0> },
	{ ImageFormat::BGRA8888, BGRA8888 },
	{ ImageFormat::BGRX8888, Gather<4, 2, 1, 0, k255> },
	{ ImageFormat::BGR565, BGR565 },
	{ ImageFormat::BGRX5551, BGRA5551<false> },
	{ ImageFormat::BGRA5551, BGRA5551<true> },
	{ ImageFormat::BGRA4444, BGRA4444 },
	{ ImageFormat::UV88, Gather<2, 0, 1, k0, k0> },
	{ ImageFormat::RGBA16161616F, RGBA16161616F },
	{ ImageFormat::RGBA16161616, Gather<8, 1, 3, 5, 7> },   // the high byte of each channel
	{ ImageFormat::R32F, FromFloat<1, true> },
	{ ImageFormat::RGB323232F, FromFloat<3, false> },
	{ ImageFormat::RGBA32323232F, FromFloat<4, false> },
	{ ImageFormat::RG3232F, FromFloat<2, false> },
	{ ImageFormat::RGBA1010102, Unpack1010102<2, 22> },
	{ ImageFormat::BGRA1010102, Unpack1010102<22, 2> },
	{ ImageFormat::RG1616, RG1616 },
	{ ImageFormat::R16, Gather<2, 1, 1, 1, k255> },
};

const RowFuncEntry_t s_Packers[] = {
	{ ImageFormat::RGBA8888, PixelPack::RGBA8888 },
	{ ImageFormat::UVWQ8888, PixelPack::RGBA8888 },
	{ ImageFormat::UVLX8888, PixelPack::RGBA8888 },
	{ ImageFormat::ABGR8888, PixelPack::ABGR8888 },
	{ ImageFormat::RGB888, PixelPack::RGB888 },
	{ ImageFormat::BGR888, PixelPack::BGR888 },
	{ ImageFormat::I8, PixelPack::I8 },
	{ ImageFormat::IA88, PixelPack::IA88 },
	{ ImageFormat::A8, PixelPack::A8 },
	{ ImageFormat::RGB888_BLUESCREEN, PixelPack::RGB888_BLUESCREEN },
	{ ImageFormat::BGR888_BLUESCREEN, PixelPack::BGR888_BLUESCREEN },
	{ ImageFormat::ARGB8888, PixelPack::ARGB8888 },
	{ ImageFormat::BGRA8888, PixelPack::BGRA8888 },
	{ ImageFormat::BGRX8888, PixelPack::BGRX8888 },
	{ ImageFormat::RGBX8888, PixelPack::RGBX8888 },
	{ ImageFormat::BGR565, PixelPack::BGR565 },
	{ ImageFormat::BGRX5551, PixelPack::BGRX5551 },
	{ ImageFormat::BGRA5551, PixelPack::BGRA5551 },
	{ ImageFormat::BGRA4444, PixelPack::BGRA4444 },
	{ ImageFormat::UV88, PixelPack::UV88 },
	{ ImageFormat::RGBA16161616F, PixelPack::ToHalf<4> },
	{ ImageFormat::RG1616F, PixelPack::ToHalf<2> },
	{ ImageFormat::R16F, PixelPack::ToHalf<1> },
	{ ImageFormat::RGBA16161616, PixelPack::ToShort<4> },
	{ ImageFormat::RG1616, PixelPack::ToShort<2> },
	{ ImageFormat::R16, PixelPack::ToShort<1> },
	{ ImageFormat::R32F, PixelPack::ToFloat<1> },
	{ ImageFormat::RG3232F, PixelPack::ToFloat<2> },
	{ ImageFormat::RGB323232F, PixelPack::ToFloat<3> },
	{ ImageFormat::RGBA32323232F, PixelPack::ToFloat<4> },
	{ ImageFormat::RGBA1010102, PixelPack::RGBA1010102 },
	{ ImageFormat::BGRA1010102, PixelPack::BGRA1010102 },
};

template <size_t N>
ImageRowConvertFunc_t Find( const RowFuncEntry_t ( &table )[N], ImageFormat format )
{
	for ( const RowFuncEntry_t &entry : table )
		if ( entry.m_Format == format )
			return entry.m_pFunc;
	return nullptr;
}
} // namespace

ImageRowConvertFunc_t GetImageRowUnpacker( ImageFormat format )
{
	return Find( s_Unpackers, format );
}

ImageRowConvertFunc_t GetImageRowPacker( ImageFormat format )
{
	return Find( s_Packers, format );
}

bool IsImageRowUnpackerACopy( ImageFormat format )
{
	return GetImageRowUnpacker( format ) == Copy4;
}

bool IsImageRowPackerACopy( ImageFormat format )
{
	return GetImageRowPacker( format ) == PixelPack::RGBA8888;
}
