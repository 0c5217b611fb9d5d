// Block decoding: each block's palettes are built once, its sixteen pixels decoded into a
// 64-byte RGBA8888 block on the stack, and its rows packed into the destination as far as the
// image reaches. So no scratch image is needed for any size, and edge blocks of sides that
// are not multiples of 4 are read where they are stored.
#include "image/dxtdecode.h"

#include <cstring>

#include "image/pixelchannels.h"
#include "image/pixelpackers.h"

namespace
{
// Converts nPixels RGBA8888 pixels into the destination layout.
typedef void ( *PackFunc_t )( const uint8_t *pRGBA, uint8_t *pDest, int nPixels );

enum BlockKind_t
{
	BLOCK_DXT1,
	BLOCK_DXT3,
	BLOCK_DXT5,
	BLOCK_DXT5_COLOR_ONLY,   // DXT5 blocks for destinations without alpha
	BLOCK_ATI1,
	BLOCK_ATI2,
};

// Bytes one block takes in the source; DecodeImage steps by this, so a wrong value would misplace
// every block after the first.
constexpr int BlockBytes( BlockKind_t kind )
{
	return kind == BLOCK_DXT1 || kind == BLOCK_ATI1 ? 8 : 16;
}

using PixelChannel::Load16;
using PixelChannel::Load32;

// Reads exactly 6 bytes, the size of sixteen 3-bit indices, so it does not run past the end of an
// 8-byte block.
uint64_t Load48( const uint8_t *p )
{
	return uint64_t( Load32( p ) ) | uint64_t( Load16( p + 4 ) ) << 32;
}

// Pixels are R | G << 8 | B << 16 | A << 24, the bytes of RGBA8888.
constexpr uint32_t Pixel( uint32_t r, uint32_t g, uint32_t b, uint32_t a )
{
	// Channels must be at most 255, or they would spill into the next one.
	return r | g << 8 | b << 16 | a << 24;
}

struct Rgb_t
{
	uint32_t r, g, b;
};

// Repeats the top bits in the low ones so that the full range is reached: 31 becomes 255, and 16
// becomes 128 | 4 = 132. A plain shift would stop at 248. c must fit 16 bits.
Rgb_t Expand565( uint32_t c )
{
	const uint32_t r5 = c >> 11, g6 = ( c >> 5 ) & 63, b5 = c & 31;
	return { r5 << 3 | r5 >> 2, g6 << 2 | g6 >> 4, b5 << 3 | b5 >> 2 };
}

// The colour block's four palette entries.
void DecodeDXTColorPalette( const uint8_t *pBlock, uint32_t *palette )
{
	const uint32_t c0 = Load16( pBlock ), c1 = Load16( pBlock + 2 );
	const Rgb_t a = Expand565( c0 ), b = Expand565( c1 );
	palette[0] = Pixel( a.r, a.g, a.b, 255 );
	palette[1] = Pixel( b.r, b.g, b.b, 255 );
	// The order of the raw 16-bit end colours selects the mode, so they are compared before
	// expansion.
	if ( c0 > c1 )
	{
		// Thirds between the ends, rounded down: red 255 and 0 give 170 here and 85 in the next
		// entry.
		palette[2] = Pixel( ( 2 * a.r + b.r ) / 3, ( 2 * a.g + b.g ) / 3, ( 2 * a.b + b.b ) / 3, 255 );
		palette[3] = Pixel( ( a.r + 2 * b.r ) / 3, ( a.g + 2 * b.g ) / 3, ( a.b + 2 * b.b ) / 3, 255 );
	}
	else
	{
		// Equal ends also come here. The midpoint is rounded down: 255 and 0 give 127.
		palette[2] = Pixel( ( a.r + b.r ) / 2, ( a.g + b.g ) / 2, ( a.b + b.b ) / 2, 255 );
		palette[3] = Pixel( 0, 255, 255, 0 );
	}
}

// Each pixel takes the palette entry of its 2-bit index.
void DecodeColorBlock( const uint8_t *pBlock, uint32_t *pPixels )
{
	uint32_t palette[4];
	DecodeDXTColorPalette( pBlock, palette );
	// Pixel 0 has the lowest two bits and pixels run row by row; pixel 5, the second of the second
	// row, uses bits 10 and 11.
	const uint32_t indices = Load32( pBlock + 4 );
	for ( int i = 0; i < 16; ++i )
		pPixels[i] = palette[( indices >> ( 2 * i ) ) & 3];
}

// Eight values interpolated between the block's two end values, then each pixel's value by
// its 3-bit index.
void DecodeInterpolatedBlock( const uint8_t *pBlock, uint8_t *pValues )
{
	const uint32_t a0 = pBlock[0], a1 = pBlock[1];
	uint8_t palette[8];
	palette[0] = uint8_t( a0 );
	palette[1] = uint8_t( a1 );
	// As with colours, the order of the ends selects the mode. With a0 above a1 six values lie
	// between them: 70 and 0 give 60, 50, 40, 30, 20 and 10.
	if ( a0 > a1 )
	{
		for ( uint32_t i = 1; i <= 6; ++i )
			palette[1 + i] = uint8_t( ( ( 7 - i ) * a0 + i * a1 ) / 7 );
	}
	else
	{
		// Four steps leave room for the two constants below: ends 0 and 50 give 10, 20, 30 and 40,
		// then 0 and 255.
		for ( uint32_t i = 1; i <= 4; ++i )
			palette[1 + i] = uint8_t( ( ( 5 - i ) * a0 + i * a1 ) / 5 );
		palette[6] = 0;
		palette[7] = 255;
	}
	// The indices follow the two end bytes. Pixel 5 uses bits 15 to 17, which cross a byte
	// boundary; hence the single 48-bit value.
	const uint64_t indices = Load48( pBlock + 2 );
	for ( int i = 0; i < 16; ++i )
		pValues[i] = palette[( indices >> ( 3 * i ) ) & 7];
}

// The kind is a template argument, so the choice is made at compile time and the loop over the
// blocks carries no test for it.
template <BlockKind_t kind>
void DecodeBlock( const uint8_t *pBlock, uint32_t *pPixels )
{
	if constexpr ( kind == BLOCK_DXT1 )
	{
		DecodeColorBlock( pBlock, pPixels );
	}
	else if constexpr ( kind == BLOCK_DXT5_COLOR_ONLY )
	{
		// The colour half starts at byte 8; the alpha half is skipped because the destination
		// cannot store it.
		DecodeColorBlock( pBlock + 8, pPixels );
	}
	else if constexpr ( kind == BLOCK_DXT3 || kind == BLOCK_DXT5 )
	{
		// The alpha block comes first: 4-bit values (DXT3) or an interpolated block (DXT5).
		DecodeColorBlock( pBlock + 8, pPixels );
		uint8_t alphas[16];
		if constexpr ( kind == BLOCK_DXT3 )
		{
			const uint64_t bits = uint64_t( Load32( pBlock ) ) | uint64_t( Load32( pBlock + 4 ) ) << 32;
			// Multiplying by 17 repeats the four bits: 15 becomes 255 and 8 becomes 136.
			for ( int i = 0; i < 16; ++i )
				alphas[i] = uint8_t( ( ( bits >> ( 4 * i ) ) & 15 ) * 17 );
		}
		else
			DecodeInterpolatedBlock( pBlock, alphas );
		// Replaces the alpha that the colour palette supplied, so this must run after
		// DecodeColorBlock.
		for ( int i = 0; i < 16; ++i )
			pPixels[i] = ( pPixels[i] & 0x00FFFFFFu ) | uint32_t( alphas[i] ) << 24;
	}
	else
	{
		// Green is zeroed because one-channel blocks never fill it; red is written in full by the
		// call below.
		uint8_t red[16], green[16] = {};
		DecodeInterpolatedBlock( pBlock, red );
		if constexpr ( kind == BLOCK_ATI2 )
			DecodeInterpolatedBlock( pBlock + 8, green );
		for ( int i = 0; i < 16; ++i )
			pPixels[i] = Pixel( red[i], green[i], 0, 0 );
	}
}

typedef void ( *BlockWriter_t )( const uint32_t *pPixels, uint8_t *pOut, int64_t nPitch, int nCols, int nRows );

// Stores the rows of a decoded block that lie inside the image; full rows with a constant count.
template <PackFunc_t pack>
void WriteDXTBlock( const uint32_t *pPixels, uint8_t *pOut, int64_t nPitch, int nCols, int nRows )
{
	// Reading the pixels as bytes gives R, G, B, A only on a little-endian machine, where the low
	// byte comes first.
	const uint8_t *pIn = reinterpret_cast<const uint8_t *>( pPixels );
	if ( nCols == 4 )
	{
		for ( int r = 0; r < nRows; ++r )
			pack( pIn + 16 * r, pOut + r * nPitch, 4 );
	}
	else
	{
		// Here nCols is 1 to 3. The source step stays at 16 bytes, as a decoded row has four
		// pixels however few of them are stored.
		for ( int r = 0; r < nRows; ++r )
			pack( pIn + 16 * r, pOut + r * nPitch, nCols );
	}
}

// The block writers of the layouts without alpha and of BGRA4444.
constexpr BlockWriter_t WriteDXTBlockRGB888 = WriteDXTBlock<PixelPack::RGB888>;
constexpr BlockWriter_t WriteDXTBlockBGR888 = WriteDXTBlock<PixelPack::BGR888>;
constexpr BlockWriter_t WriteDXTBlockBGR565 = WriteDXTBlock<PixelPack::BGR565>;
constexpr BlockWriter_t WriteDXTBlockBGRA4444 = WriteDXTBlock<PixelPack::BGRA4444>;

// Walks the blocks left to right and top to bottom. The source must hold every block in full,
// including those cut by the right and bottom edges: a 5 x 6 DXT1 image has 2 x 2 blocks, 32
// bytes. The destination rows are packed without padding. Nothing here checks either buffer's
// size.
template <BlockKind_t kind, BlockWriter_t write, int nDestPixelBytes>
void DecodeImage( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight )
{
	if ( nWidth < 1 || nHeight < 1 )
		return;
	// Widened before multiplying so that offsets in large images do not overflow an int.
	const int64_t nPitch = int64_t( nWidth ) * nDestPixelBytes;
	const int64_t nBlocksX = ( int64_t( nWidth ) + 3 ) / 4, nBlocksY = ( int64_t( nHeight ) + 3 ) / 4;
	alignas( 16 ) uint32_t pixels[16];
	for ( int64_t by = 0; by < nBlocksY; ++by )
	{
		// Rows of this block inside the image: with height 6 the second block row stores 6 - 4 =
		// 2.
		const int nRows = int( nHeight - 4 * by < 4 ? nHeight - 4 * by : 4 );
		uint8_t *pBlockRow = pDest + 4 * by * nPitch;
		for ( int64_t bx = 0; bx < nBlocksX; ++bx, pSrc += BlockBytes( kind ) )
		{
			DecodeBlock<kind>( pSrc, pixels );
			const int nCols = int( nWidth - 4 * bx < 4 ? nWidth - 4 * bx : 4 );
			// The block's left edge is 4 x bx pixels into the row; the writer applies the pitch
			// for the rows below it.
			write( pixels, pBlockRow + 4 * bx * nDestPixelBytes, nPitch, nCols, nRows );
		}
	}
}
} // namespace

// In this and the following functions the last template argument must equal the bytes the packer
// writes per pixel, because both the pitch and the block offsets are derived from it.
void DecodeDXT1ToRGBA8888( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT1, WriteDXTBlock<PixelPack::RGBA8888>, 4>( s, d, w, h );
}

void DecodeDXT1ToBGRA8888( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT1, WriteDXTBlock<PixelPack::BGRA8888>, 4>( s, d, w, h );
}

void DecodeDXT1ToRGB888( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT1, WriteDXTBlockRGB888, 3>( s, d, w, h );
}

void DecodeDXT1ToBGR888( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT1, WriteDXTBlockBGR888, 3>( s, d, w, h );
}

void DecodeDXT1ToBGR565( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT1, WriteDXTBlockBGR565, 2>( s, d, w, h );
}

void DecodeDXT1ToBGRA5551( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT1, WriteDXTBlock<PixelPack::BGRA5551>, 2>( s, d, w, h );
}

void DecodeDXT1ToBGRA4444( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT1, WriteDXTBlockBGRA4444, 2>( s, d, w, h );
}

// DXT3 blocks take 16 bytes, so the source is twice the size of a DXT1 image with the same sides.
void DecodeDXT3ToBGRA8888( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT3, WriteDXTBlock<PixelPack::BGRA8888>, 4>( s, d, w, h );
}

void DecodeDXT5ToRGBA8888( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT5, WriteDXTBlock<PixelPack::RGBA8888>, 4>( s, d, w, h );
}

void DecodeDXT5ToBGRA8888( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT5, WriteDXTBlock<PixelPack::BGRA8888>, 4>( s, d, w, h );
}

// The destination has no alpha, so the colour-only kind spares decoding the alpha half; BGR888 and
// BGR565 below do the same.
void DecodeDXT5ToRGB888( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT5_COLOR_ONLY, WriteDXTBlockRGB888, 3>( s, d, w, h );
}

void DecodeDXT5ToBGR888( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT5_COLOR_ONLY, WriteDXTBlockBGR888, 3>( s, d, w, h );
}

void DecodeDXT5ToBGR565( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT5_COLOR_ONLY, WriteDXTBlockBGR565, 2>( s, d, w, h );
}

// This layout keeps an alpha bit, so the full DXT5 kind is needed.
void DecodeDXT5ToBGRA5551( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT5, WriteDXTBlock<PixelPack::BGRA5551>, 2>( s, d, w, h );
}

void DecodeDXT5ToBGRA4444( const uint8_t *s, uint8_t *d, int w, int h )
{
	DecodeImage<BLOCK_DXT5, WriteDXTBlockBGRA4444, 2>( s, d, w, h );
}

// Turns the run-time flag into a template kind. It must match the data, since two-channel blocks
// take 16 bytes and one-channel blocks 8. Blue and alpha reach the packer as 0, and green too for
// one channel.
void DecodeATIToBGRA8888( const uint8_t *s, uint8_t *d, int w, int h, bool bTwoChannels )
{
	if ( bTwoChannels )
		DecodeImage<BLOCK_ATI2, WriteDXTBlock<PixelPack::BGRA8888>, 4>( s, d, w, h );
	else
		DecodeImage<BLOCK_ATI1, WriteDXTBlock<PixelPack::BGRA8888>, 4>( s, d, w, h );
}
