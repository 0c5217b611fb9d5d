// TGA and PFM files written by the tests: every TGA image type, raw and run-length, with and
// without a colour map, and PFM in both byte orders.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tga_fixtures
{

struct TgaSpec_t
{
	int nType;
	int nWidth;
	int nHeight;
	int nPixelSize;
	int nDescriptor = 0x20;   // top row first
	int nMapLength = 0;
	int nMapEntrySize = 0;
	int nIdLength = 0;
};

inline std::vector<uint8_t> TgaHeader( const TgaSpec_t &s )
{
	std::vector<uint8_t> h( 18, 0 );
	h[0] = uint8_t( s.nIdLength );
	h[1] = s.nMapLength ? 1 : 0;
	h[2] = uint8_t( s.nType );
	h[5] = uint8_t( s.nMapLength );
	h[6] = uint8_t( s.nMapLength >> 8 );
	h[7] = uint8_t( s.nMapEntrySize );
	h[12] = uint8_t( s.nWidth );
	h[13] = uint8_t( s.nWidth >> 8 );
	h[14] = uint8_t( s.nHeight );
	h[15] = uint8_t( s.nHeight >> 8 );
	h[16] = uint8_t( s.nPixelSize );
	h[17] = uint8_t( s.nDescriptor );
	for ( int i = 0; i < s.nIdLength; ++i )
		h.push_back( uint8_t( 'i' ) );
	return h;
}

inline std::vector<uint8_t> Tga( const TgaSpec_t &s, const std::vector<uint8_t> &map, const std::vector<uint8_t> &data )
{
	std::vector<uint8_t> f = TgaHeader( s );
	f.insert( f.end(), map.begin(), map.end() );
	f.insert( f.end(), data.begin(), data.end() );
	return f;
}

// Run-length packets of the stored pixels (p bytes each): runs of equal pixels become run
// packets, the rest raw packets, each at most 128 pixels.
inline std::vector<uint8_t> EncodeRLE( const std::vector<uint8_t> &pixels, int p )
{
	std::vector<uint8_t> out;
	const size_t n = pixels.size() / size_t( p );
	size_t i = 0;
	auto same = [&]( size_t a, size_t b ) { return memcmp( &pixels[a * p], &pixels[b * p], size_t( p ) ) == 0; };
	while ( i < n )
	{
		size_t run = 1;
		while ( i + run < n && run < 128 && same( i, i + run ) )
			++run;
		if ( run >= 2 )
		{
			out.push_back( uint8_t( 0x80 | ( run - 1 ) ) );
			out.insert( out.end(), pixels.begin() + long( i * p ), pixels.begin() + long( ( i + 1 ) * p ) );
			i += run;
			continue;
		}
		size_t raw = 1;
		while ( i + raw < n && raw < 128 && !( i + raw + 1 < n && same( i + raw, i + raw + 1 ) ) )
			++raw;
		out.push_back( uint8_t( raw - 1 ) );
		out.insert( out.end(), pixels.begin() + long( i * p ), pixels.begin() + long( ( i + raw ) * p ) );
		i += raw;
	}
	return out;
}

inline std::vector<uint8_t> Pfm( const char *pszHeader, const std::vector<float> &samples, bool bBigEndian )
{
	std::vector<uint8_t> f( pszHeader, pszHeader + strlen( pszHeader ) );
	for ( float v : samples )
	{
		uint32_t u;
		memcpy( &u, &v, 4 );
		if ( bBigEndian )
			u = __builtin_bswap32( u );
		const uint8_t *b = reinterpret_cast<const uint8_t *>( &u );
		f.insert( f.end(), b, b + 4 );
	}
	return f;
}

} // namespace tga_fixtures
