// Block decoding against hand-made blocks with known texels (palettes of both colour modes,
// both alpha modes, explicit alpha, one- and two-channel blocks), every destination layout,
// images whose sides are below 4 or not multiples of 4, and four-colour blocks against the
// decoder of libsquish.
#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <random>
#include <vector>

#include "image/dxtdecode.h"

namespace
{
// DXT decoders take the source blocks, the destination, and the width and height in pixels.
// Sharing one signature lets the tests pass them as arguments and keep them in a table;
// DecodeATIToBGRA8888 has a fifth argument and is called directly.
typedef void ( *Decoder_t )( const uint8_t *, uint8_t *, int, int );

// Channels are int rather than uint8_t so that palette values, expected numbers and failure output
// are plain numbers and not characters.
struct Rgba_t
{
	int r, g, b, a;
	bool operator==( const Rgba_t &o ) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// GoogleTest finds this operator by argument-dependent lookup when a comparison fails; without it
// the message would show the raw bytes of the struct.
std::ostream &operator<<( std::ostream &os, const Rgba_t &c )
{
	return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// A colour block; pixel i takes index indices[i].
std::vector<uint8_t> ColorBlock( uint16_t c0, uint16_t c1, const int ( &indices )[16] )
{
	// Two bits per pixel, pixel 0 in the lowest bits. A row of indices 0, 1, 2, 3 packs to 0 | 4 |
	// 32 | 192 = 0xE4.
	uint32_t bits = 0;
	for ( int i = 0; i < 16; ++i )
		bits |= uint32_t( indices[i] & 3 ) << ( 2 * i );
	// Both endpoints and the index word are stored low byte first, so 0xF800 becomes 00 F8. The
	// numeric order of c0 and c1 also picks the palette mode, so swapping them changes more than
	// the two end colours.
	return { uint8_t( c0 ), uint8_t( c0 >> 8 ), uint8_t( c1 ), uint8_t( c1 >> 8 ), uint8_t( bits ),
		uint8_t( bits >> 8 ), uint8_t( bits >> 16 ), uint8_t( bits >> 24 ) };
}

std::vector<uint8_t> InterpolatedBlock( uint8_t a0, uint8_t a1, const int ( &indices )[16] )
{
	// Sixteen 3-bit indices fill 48 bits and straddle byte borders (pixel 2 uses bits 6 to 8), so
	// they are gathered in a 64-bit word and cut into six bytes afterwards. The first eight
	// entries of kRamp8 give 88 C6 FA.
	uint64_t bits = 0;
	for ( int i = 0; i < 16; ++i )
		bits |= uint64_t( indices[i] & 7 ) << ( 3 * i );
	std::vector<uint8_t> block = { a0, a1 };
	for ( int i = 0; i < 6; ++i )
		block.push_back( uint8_t( bits >> ( 8 * i ) ) );
	return block;
}

// The order of the arguments is the storage order: the alpha block goes before the colour block,
// and the red block before the green one.
std::vector<uint8_t> Concat( const std::vector<uint8_t> &a, const std::vector<uint8_t> &b )
{
	std::vector<uint8_t> out = a;
	out.insert( out.end(), b.begin(), b.end() );
	return out;
}

// Pixel i takes palette entry i % 4, so p[0] to p[3] of a decoded block read the four palette
// entries in order.
const int kRamp4[16] = { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 };
// Pixel i takes entry i % 8, so the upper and the lower half of the block both show the whole
// eight-entry palette.
const int kRamp8[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7 };

// Decodes one block to RGBA8888 through the decoder for BGRA8888 or RGBA8888.
std::vector<Rgba_t> DecodeToRgba( Decoder_t decoder, bool bBGRA, const std::vector<uint8_t> &block, int w = 4,
	int h = 4 )
{
	// The 0xCD fill makes a byte the decoder skips show up as 205 instead of a plausible 0.
	std::vector<uint8_t> out( size_t( w * h * 4 ), 0xCD );
	decoder( block.data(), out.data(), w, h );
	std::vector<Rgba_t> pixels;
	for ( int i = 0; i < w * h; ++i )
	{
		const uint8_t *p = &out[size_t( 4 * i )];
		// Red and blue are exchanged back here, so the tests can state colours as r, g, b, a for
		// both layouts. bBGRA has to agree with the decoder passed in; nothing checks that.
		pixels.push_back( bBGRA ? Rgba_t{ p[2], p[1], p[0], p[3] } : Rgba_t{ p[0], p[1], p[2], p[3] } );
	}
	return pixels;
}

std::vector<Rgba_t> DXT1( const std::vector<uint8_t> &block ) { return DecodeToRgba( DecodeDXT1ToRGBA8888, false, block ); }
std::vector<Rgba_t> DXT5( const std::vector<uint8_t> &block ) { return DecodeToRgba( DecodeDXT5ToRGBA8888, false, block ); }
} // namespace

TEST( DXTDecode, FourColourBlocksInterpolateThirds )
{
	std::vector<Rgba_t> p = DXT1( ColorBlock( 0xF800, 0x001F, kRamp4 ) );   // red > blue
	EXPECT_EQ( p[0], ( Rgba_t{ 255, 0, 0, 255 } ) );
	EXPECT_EQ( p[1], ( Rgba_t{ 0, 0, 255, 255 } ) );
	// Colour 0 is numerically above colour 1, which selects four colours. Entry 2 is two thirds of
	// colour 0: red 2 * 255 / 3 = 170 and blue 255 / 3 = 85. Entry 3 is the mirror image.
	EXPECT_EQ( p[2], ( Rgba_t{ 170, 0, 85, 255 } ) );
	EXPECT_EQ( p[3], ( Rgba_t{ 85, 0, 170, 255 } ) );
	// 5:6:5 expands by bit replication: green 0x3F gives 255, 0x20 gives 130.
	p = DXT1( ColorBlock( 0x07E0, 0x0400, kRamp4 ) );
	EXPECT_EQ( p[0], ( Rgba_t{ 0, 255, 0, 255 } ) );
	EXPECT_EQ( p[1], ( Rgba_t{ 0, 130, 0, 255 } ) );
	// The thirds are taken from the expanded 8-bit values and truncated: (2 * 255 + 130) / 3 =
	// 213.3 gives 213, and (255 + 2 * 130) / 3 = 171.7 gives 171.
	EXPECT_EQ( p[2], ( Rgba_t{ 0, 213, 0, 255 } ) );
	EXPECT_EQ( p[15], ( Rgba_t{ 0, 171, 0, 255 } ) );
}

TEST( DXTDecode, ThreeColourBlocksHaveATransparentCyan )
{
	// Colour 0 below colour 1, and colour 0 equal to colour 1, both select the three-colour
	// palette. Entry 2 is then the truncated midpoint, (0 + 255) / 2 = 127.
	for ( auto colours : { std::pair<uint16_t, uint16_t>{ 0x001F, 0xF800 }, std::pair<uint16_t, uint16_t>{ 0x001F, 0x001F } } )
	{
		std::vector<uint8_t> block = ColorBlock( colours.first, colours.second, kRamp4 );
		std::vector<Rgba_t> p = DXT1( block );
		// Entry 3 has alpha 0 but keeps the colour cyan, not black, so its colour channels are
		// part of the expected result.
		EXPECT_EQ( p[3], ( Rgba_t{ 0, 255, 255, 0 } ) );
		if ( colours.second == 0xF800 )
			EXPECT_EQ( p[2], ( Rgba_t{ 127, 0, 127, 255 } ) );
		else
			EXPECT_EQ( p[2], ( Rgba_t{ 0, 0, 255, 255 } ) );   // equal colours: three-colour too
		std::vector<uint8_t> packed( 32 );
		DecodeDXT1ToBGRA5551( block.data(), packed.data(), 4, 4 );
		// Pixels are 16 bits, low byte first, so the high byte of pixel 3 is byte 7 and its top
		// bit is the alpha bit.
		EXPECT_EQ( packed[2 * 3 + 1] & 0x80, 0 );   // the transparent entry clears bit 15
		EXPECT_EQ( packed[2 * 2 + 1] & 0x80, 0x80 );
	}
	// The rule holds for the colour block of DXT5 as well (alpha from the alpha block).
	std::vector<uint8_t> dxt5 = Concat( InterpolatedBlock( 255, 255, kRamp8 ), ColorBlock( 0x001F, 0xF800, kRamp4 ) );
	// The colour order still selects the three-colour palette, so entry 3 is cyan, but its alpha
	// is replaced by the alpha block's. Pixel 3 has alpha index 3, which is 255 for equal
	// endpoints.
	EXPECT_EQ( DXT5( dxt5 )[3], ( Rgba_t{ 0, 255, 255, 255 } ) );
	// Eight bytes of 0xFF give each pixel the explicit alpha nibble 15, that is 255.
	std::vector<uint8_t> dxt3( 8, 0xFF );
	dxt3 = Concat( dxt3, ColorBlock( 0x001F, 0xF800, kRamp4 ) );
	EXPECT_EQ( DecodeToRgba( DecodeDXT3ToBGRA8888, true, dxt3 )[3], ( Rgba_t{ 0, 255, 255, 255 } ) );
}

TEST( DXTDecode, InterpolatedAlphaPalettesOfBothModes )
{
	// The empty braces zero the index array, so each pixel takes colour 0.
	const std::vector<uint8_t> colour = ColorBlock( 0xFFFF, 0x0000, {} );   // all white
	struct Case_t { uint8_t a0, a1; int expect[8]; };
	// With a0 above a1 the six inner entries step in sevenths: entry 2 is (6 * 255 + 0) / 7 = 218.
	// Otherwise four entries step in fifths, (4 * 0 + 255) / 5 = 51, and entries 6 and 7 are fixed
	// at 0 and 255. Equal endpoints belong to the second mode, as the last row shows.
	const Case_t cases[] = {
		{ 255, 0, { 255, 0, 218, 182, 145, 109, 72, 36 } },
		{ 0, 255, { 0, 255, 51, 102, 153, 204, 0, 255 } },
		{ 100, 100, { 100, 100, 100, 100, 100, 100, 0, 255 } },
	};
	for ( const Case_t &c : cases )
	{
		std::vector<Rgba_t> p = DXT5( Concat( InterpolatedBlock( c.a0, c.a1, kRamp8 ), colour ) );
		for ( int i = 0; i < 16; ++i )
			EXPECT_EQ( p[size_t( i )].a, c.expect[i % 8] ) << int( c.a0 ) << "/" << int( c.a1 ) << " pixel " << i;
		EXPECT_EQ( p[5].r, 255 );
	}
}

TEST( DXTDecode, ExplicitAlphaNibblesScaleBy17 )
{
	// Each byte holds two pixels, the earlier one in the low nibble: byte 4 is 8 | 9 << 4 = 0x98
	// for pixels 8 and 9.
	std::vector<uint8_t> block( 8 );
	// Pixel i takes the nibble i: pixel 15 has 15, pixel 8 has 8.
	for ( int i = 0; i < 8; ++i )
		block[size_t( i )] = uint8_t( ( 2 * i ) | ( 2 * i + 1 ) << 4 );
	block = Concat( block, ColorBlock( 0xF800, 0x001F, {} ) );
	std::vector<Rgba_t> p = DecodeToRgba( DecodeDXT3ToBGRA8888, true, block );
	for ( int i = 0; i < 16; ++i )
	{
		// Multiplying by 17 repeats the nibble in both halves of the byte, so 15 reaches exactly
		// 255 and 8 becomes 0x88 = 136.
		EXPECT_EQ( p[size_t( i )].a, i * 17 );
		EXPECT_EQ( p[size_t( i )].r, 255 );
	}
	EXPECT_EQ( p[15].a, 255 );
	EXPECT_EQ( p[8].a, 136 );
}

TEST( DXTDecode, OneAndTwoChannelBlocksFillRedAndGreen )
{
	const std::vector<uint8_t> red = InterpolatedBlock( 200, 20, kRamp8 );
	std::vector<uint8_t> out( 64, 0xCD );
	// The last argument tells whether a second 8-byte block follows for green. With false, green,
	// blue and alpha must be written as 0, which the 0xCD fill makes visible.
	DecodeATIToBGRA8888( red.data(), out.data(), 4, 4, false );
	// 200 is above 20, so the palette steps in sevenths: entry 2 is (6 * 200 + 20) / 7 = 174 and
	// entry 7 is (200 + 6 * 20) / 7 = 45.
	const int redValues[8] = { 200, 20, 174, 148, 122, 97, 71, 45 };
	for ( int i = 0; i < 16; ++i )
	{
		EXPECT_EQ( out[size_t( 4 * i + 0 )], 0 );
		EXPECT_EQ( out[size_t( 4 * i + 1 )], 0 );
		EXPECT_EQ( out[size_t( 4 * i + 2 )], redValues[i % 8] );
		EXPECT_EQ( out[size_t( 4 * i + 3 )], 0 );
	}
	// The green block has its endpoints in the other order, so one decode covers both palette
	// modes and shows that each channel picks its own.
	const std::vector<uint8_t> two = Concat( red, InterpolatedBlock( 0, 255, kRamp8 ) );
	DecodeATIToBGRA8888( two.data(), out.data(), 4, 4, true );
	const int greenValues[8] = { 0, 255, 51, 102, 153, 204, 0, 255 };
	for ( int i = 0; i < 16; ++i )
	{
		EXPECT_EQ( out[size_t( 4 * i + 1 )], greenValues[i % 8] );
		EXPECT_EQ( out[size_t( 4 * i + 2 )], redValues[i % 8] );
		EXPECT_EQ( out[size_t( 4 * i + 3 )], 0 );
	}
}

namespace
{
// Independent encoders of one RGBA pixel into each destination layout the decoders write.
std::vector<uint8_t> Encode( const char *pszLayout, const Rgba_t &c )
{
	// 16-bit pixels are compared as bytes, low byte first, whatever the byte order of the host.
	auto u16 = []( int v ) { return std::vector<uint8_t>{ uint8_t( v ), uint8_t( v >> 8 ) }; };
	// A std::string makes the comparisons below compare text; on const char * they would compare
	// pointers.
	const std::string layout = pszLayout;
	if ( layout == "RGBA8888" )
		return { uint8_t( c.r ), uint8_t( c.g ), uint8_t( c.b ), uint8_t( c.a ) };
	if ( layout == "BGRA8888" )
		return { uint8_t( c.b ), uint8_t( c.g ), uint8_t( c.r ), uint8_t( c.a ) };
	if ( layout == "RGB888" )
		return { uint8_t( c.r ), uint8_t( c.g ), uint8_t( c.b ) };
	if ( layout == "BGR888" )
		return { uint8_t( c.b ), uint8_t( c.g ), uint8_t( c.r ) };
	// In the packed layouts the first letter of the name sits in the lowest bits: blue at bit 0,
	// green at bit 5, red at bit 11. Channels are truncated, not rounded.
	if ( layout == "BGR565" )
		return u16( ( c.r >> 3 ) << 11 | ( c.g >> 2 ) << 5 | c.b >> 3 );
	// One alpha bit remains: 128 and above sets bit 15, 127 clears it.
	if ( layout == "BGRA5551" )
		return u16( ( c.r >> 3 ) << 10 | ( c.g >> 3 ) << 5 | c.b >> 3 | ( c.a >= 128 ? 0x8000 : 0 ) );
	if ( layout == "BGRA4444" )
		return u16( c.b >> 4 | ( c.g >> 4 ) << 4 | ( c.r >> 4 ) << 8 | ( c.a >> 4 ) << 12 );
	// An unknown name fails the test by itself, and the empty result then differs from the decoded
	// bytes too.
	ADD_FAILURE() << layout;
	return {};
}

struct DestinationCase_t
{
	const char *pszLayout;
	int nBytes;
	Decoder_t dxt1, dxt5;
	bool bHasAlpha;
};

// A new row needs a branch in Encode with the same spelling, and nBytes must equal the number of
// bytes that branch returns, because the decoded buffer is cut into pixels of that size.
const DestinationCase_t s_Destinations[] = {
	{ "RGBA8888", 4, DecodeDXT1ToRGBA8888, DecodeDXT5ToRGBA8888, true },
	{ "BGRA8888", 4, DecodeDXT1ToBGRA8888, DecodeDXT5ToBGRA8888, true },
	{ "RGB888", 3, DecodeDXT1ToRGB888, DecodeDXT5ToRGB888, false },
	{ "BGR888", 3, DecodeDXT1ToBGR888, DecodeDXT5ToBGR888, false },
	{ "BGR565", 2, DecodeDXT1ToBGR565, DecodeDXT5ToBGR565, false },
	{ "BGRA5551", 2, DecodeDXT1ToBGRA5551, DecodeDXT5ToBGRA5551, true },
	{ "BGRA4444", 2, DecodeDXT1ToBGRA4444, DecodeDXT5ToBGRA4444, true },
};
} // namespace

TEST( DXTDecode, EveryDestinationLayoutHoldsTheDecodedColours )
{
	// A three-colour DXT1 block (its transparent entry tests the alpha bits) and a DXT5 block
	// whose alphas straddle 128 and include 200.
	const int indices[16] = { 0, 1, 2, 3, 3, 2, 1, 0, 2, 2, 3, 3, 1, 0, 1, 0 };
	// 0x4A69 is below 0xB5B6, which selects three colours; pixels 3, 4, 10 and 11 take the
	// transparent entry.
	const std::vector<uint8_t> dxt1 = ColorBlock( 0x4A69, 0xB5B6, indices );
	const int alphaIndices[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0 };
	// The colours are exchanged for the four-colour mode. Alpha 200 above 127 steps in sevenths,
	// and 127 itself is the one entry below 128; the next lowest is (200 + 6 * 127) / 7 = 137.
	const std::vector<uint8_t> dxt5 = Concat( InterpolatedBlock( 200, 127, alphaIndices ), ColorBlock( 0xB5B6, 0x4A69, indices ) );
	// The RGBA8888 decoders, checked against fixed values in the tests above, supply the reference
	// for the other layouts.
	const std::vector<Rgba_t> ref1 = DXT1( dxt1 ), ref5 = DXT5( dxt5 );
	EXPECT_EQ( ref5[0].a, 200 );
	EXPECT_EQ( ref5[1].a, 127 );
	EXPECT_EQ( ref1[3].a, 0 );

	for ( const DestinationCase_t &d : s_Destinations )
	{
		for ( int kind = 0; kind < 2; ++kind )
		{
			const std::vector<uint8_t> &block = kind ? dxt5 : dxt1;
			const std::vector<Rgba_t> &ref = kind ? ref5 : ref1;
			std::vector<uint8_t> out( size_t( 16 * d.nBytes ) );
			( kind ? d.dxt5 : d.dxt1 )( block.data(), out.data(), 4, 4 );
			for ( int i = 0; i < 16; ++i )
			{
				std::vector<uint8_t> expect = Encode( d.pszLayout, ref[size_t( i )] );
				std::vector<uint8_t> got( out.begin() + i * d.nBytes, out.begin() + ( i + 1 ) * d.nBytes );
				EXPECT_EQ( got, expect ) << d.pszLayout << ( kind ? " from DXT5" : " from DXT1" ) << " pixel " << i;
			}
		}
	}
	// The decoded alphas land in the 4444 and 5551 alpha bits.
	std::vector<uint8_t> out( 32 );
	DecodeDXT5ToBGRA4444( dxt5.data(), out.data(), 4, 4 );
	// The top nibble of a pixel's high byte is its alpha: 200 >> 4 = 12.
	EXPECT_EQ( out[1] >> 4, 12 );   // alpha 200
	DecodeDXT5ToBGRA5551( dxt5.data(), out.data(), 4, 4 );
	EXPECT_EQ( out[1] & 0x80, 0x80 );   // 200
	EXPECT_EQ( out[3] & 0x80, 0 );      // 127
}

namespace
{
// A deterministic image of distinct DXT1 blocks, the block at (bx, by) numbered by its
// storage position.
std::vector<uint8_t> NumberedBlocks( int nBlocksX, int nBlocksY )
{
	std::vector<uint8_t> blocks;
	// std::mt19937 yields the same sequence on every standard library, so a fixed seed gives the
	// same blocks on each run.
	std::mt19937 rng( 7 );
	for ( int i = 0; i < nBlocksX * nBlocksY; ++i )
	{
		int indices[16];
		for ( int &v : indices )
			v = int( rng() & 3 );
		// Setting the top bit of c0 and clearing that of c1 keeps c0 above c1, so these blocks are
		// four-colour and opaque.
		uint16_t c0 = uint16_t( 0x8000 | ( rng() & 0x7FFF ) ), c1 = uint16_t( rng() & 0x7FFF );
		std::vector<uint8_t> b = ColorBlock( c0, c1, indices );
		blocks.insert( blocks.end(), b.begin(), b.end() );
	}
	return blocks;
}

// The expected image: each pixel from its own block, decoded alone.
std::vector<uint8_t> AssembleFromSingleBlocks( const std::vector<uint8_t> &blocks, int w, int h )
{
	// A partly covered block is stored whole, so the count rounds up: width 5 has 2 blocks per
	// row, width 13 has 4.
	const int nBlocksX = ( w + 3 ) / 4;
	std::vector<uint8_t> out( size_t( w * h * 4 ) );
	for ( int y = 0; y < h; ++y )
		for ( int x = 0; x < w; ++x )
		{
			uint8_t block[64];
			// For a 9 x 7 image, pixel (8, 5) lies in block 1 * 3 + 2 = 5, at byte 40 of the
			// source, and there at (0, 1), byte 16 of the decoded block.
			DecodeDXT1ToRGBA8888( &blocks[size_t( 8 * ( ( y / 4 ) * nBlocksX + x / 4 ) )], block, 4, 4 );
			memcpy( &out[size_t( 4 * ( y * w + x ) )], &block[4 * ( ( y % 4 ) * 4 + x % 4 )], 4 );
		}
	return out;
}
} // namespace

TEST( DXTDecode, SidesBelowAndBetweenMultiplesOf4ReadTheStoredBlocks )
{
	// The sizes cover a single clipped block, an exact fit, clipping on one side or both, and long
	// strips such as 13 x 2 with 4 blocks in one row.
	const int sizes[][2] = { { 1, 1 }, { 2, 2 }, { 3, 1 }, { 4, 4 }, { 5, 4 }, { 6, 5 }, { 9, 7 }, { 13, 2 }, { 2, 13 } };
	for ( const auto &s : sizes )
	{
		const int w = s[0], h = s[1];
		const std::vector<uint8_t> blocks = NumberedBlocks( ( w + 3 ) / 4, ( h + 3 ) / 4 );
		// One guard byte past the image shows that nothing is written beyond it.
		std::vector<uint8_t> out( size_t( w * h * 4 + 1 ), 0xCD );
		DecodeDXT1ToRGBA8888( blocks.data(), out.data(), w, h );
		EXPECT_EQ( out.back(), 0xCD );
		// The guard byte has to go before the comparison, since vectors of different length are
		// unequal.
		out.pop_back();
		EXPECT_EQ( out, AssembleFromSingleBlocks( blocks, w, h ) ) << w << "x" << h;
	}
}

TEST( DXTDecode, ANarrowTallImageNeedsNoScratchSizedByItsLength )
{
	// Three columns and a million rows: decoded block by block, never through a rounded-up copy.
	const int w = 3, h = 1000000;
	// A width of 3 needs one block per block row, and the height divides by 4 exactly: 250000
	// blocks of 8 bytes.
	std::vector<uint8_t> blocks( size_t( 8 * ( h / 4 ) ) );
	for ( size_t i = 0; i < blocks.size(); i += 8 )
	{
		const std::vector<uint8_t> b = ColorBlock( 0xF800, 0x001F, kRamp4 );
		memcpy( &blocks[i], b.data(), 8 );
	}
	std::vector<uint8_t> out( size_t( w ) * h * 3 );
	DecodeDXT1ToRGB888( blocks.data(), out.data(), w, h );
	// The last row shows the first three entries of the ramp: red, blue and two thirds red. The
	// fourth column of the block is cut off.
	const uint8_t lastRow[9] = { 255, 0, 0, 0, 0, 255, 170, 0, 85 };
	EXPECT_EQ( memcmp( &out[out.size() - 9], lastRow, 9 ), 0 );
}

TEST( DXTDecode, FourColourBlocksMatchLibsquish )
{
	std::mt19937 rng( 2024 );
	for ( int n = 0; n < 2000; ++n )
	{
		uint8_t block[16];
		for ( uint8_t &b : block )
			b = uint8_t( rng() );
		// A four-colour block: colour 0 above colour 1.
		uint16_t c0 = uint16_t( block[8] | block[9] << 8 ), c1 = uint16_t( block[10] | block[11] << 8 );
		// Three-colour blocks are left out because libsquish applies that mode to DXT1 alone,
		// while the decoders here also use it inside DXT3 and DXT5.
		if ( c0 == c1 )
			continue;
		if ( c0 < c1 )
		{
			// Exchanging the two bytes of each endpoint puts the larger colour first; the indices
			// stay random, so the block remains a valid test.
			std::swap( block[8], block[10] );
			std::swap( block[9], block[11] );
		}
		uint8_t theirs[64], ours[64];
		squish::Decompress( theirs, block, squish::kDxt5 );
		DecodeDXT5ToRGBA8888( block, ours, 4, 4 );
		ASSERT_EQ( memcmp( ours, theirs, 64 ), 0 ) << "DXT5 block " << n;
		// Bytes 8 to 15 are the colour block, which is a complete DXT1 block by itself.
		squish::Decompress( theirs, block + 8, squish::kDxt1 );
		DecodeDXT1ToRGBA8888( block + 8, ours, 4, 4 );
		ASSERT_EQ( memcmp( ours, theirs, 64 ), 0 ) << "DXT1 block " << n;
		squish::Decompress( theirs, block, squish::kDxt3 );
		DecodeDXT3ToBGRA8888( block, ours, 4, 4 );
		for ( int i = 0; i < 16; ++i )
		{
			// libsquish writes RGBA and this decoder BGRA, so red and blue are compared crosswise
			// instead of with one memcmp.
			ASSERT_EQ( ours[4 * i + 0], theirs[4 * i + 2] ) << "DXT3 block " << n;
			ASSERT_EQ( ours[4 * i + 1], theirs[4 * i + 1] );
			ASSERT_EQ( ours[4 * i + 2], theirs[4 * i + 0] );
			ASSERT_EQ( ours[4 * i + 3], theirs[4 * i + 3] );
		}
	}
}
