// The TGA loader: header information, RGBA8888 decoding of every type (run-length packets that
// carry over rows, colour maps and their limits), loads with and without mip chains, the row
// writers, the file-name forms, and damaged files that must fail cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "image/resample.h"
#include "image/tgaloader.h"
#include "image_file_system.h"
#include "image_test_helpers.h"
#include "tga_fixtures.h"

using namespace tga_fixtures;

namespace
{

// The sizes start at -1, so a test can tell a value the loader wrote from one it left alone.
struct Decoded_t
{
	bool bOk = false;
	int nWidth = -1, nHeight = -1;
	std::vector<uint8_t> rgba;
};

Decoded_t Decode( const std::vector<uint8_t> &file )
{
	CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	CUtlMemory<uint8_t> pixels;
	Decoded_t d;
	d.bOk = TGALoader::DecodeToRGBA8888( buf, pixels, d.nWidth, d.nHeight );
	// The pixels are copied out because the CUtlMemory ends with this function. A failed decode
	// leaves rgba empty. Widening the width first keeps the product out of int range limits.
	if ( d.bOk )
		d.rgba.assign( pixels.Base(), pixels.Base() + size_t( d.nWidth ) * d.nHeight * 4 );
	return d;
}

struct Info_t
{
	bool bOk;
	int nWidth = -1, nHeight = -1;
	ImageFormat format = ImageFormat::UNKNOWN;
	float flGamma = 0;
};

// Unlike Decode this hands on the result even on refusal, so tests can check that no output was
// touched.
Info_t GetInfo( const std::vector<uint8_t> &file )
{
	CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	Info_t i;
	i.bOk = TGALoader::GetInfo( buf, i.nWidth, i.nHeight, i.format, i.flGamma );
	return i;
}

// The first argument is taken by value, so appending changes a copy and the caller's row can be
// used again.
std::vector<uint8_t> Concat( std::vector<uint8_t> a, const std::vector<uint8_t> &b )
{
	a.insert( a.end(), b.begin(), b.end() );
	return a;
}

// The same stored bytes are decoded twice with only the descriptor changed. Bit 0x20 says the
// first stored row is the top one; without it that row is the bottom, and the loader has to flip
// the image.
TEST( TgaLoader, RowsComeTopFirstWhateverTheStoredOrder )
{
	// Stored rows (blue, green) then (red, white), 24-bit B, G, R.
	const std::vector<uint8_t> stored = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255 };
	const std::vector<uint8_t> blueGreen = { 0, 0, 255, 255, 0, 255, 0, 255 };
	const std::vector<uint8_t> redWhite = { 255, 0, 0, 255, 255, 255, 255, 255 };
	Decoded_t bottomFirst = Decode( Tga( { 2, 2, 2, 24, 0 }, {}, stored ) );
	ASSERT_TRUE( bottomFirst.bOk );
	EXPECT_EQ( bottomFirst.rgba, Concat( redWhite, blueGreen ) );
	Decoded_t topFirst = Decode( Tga( { 2, 2, 2, 24, 0x20 }, {}, stored ) );
	EXPECT_EQ( topFirst.rgba, Concat( blueGreen, redWhite ) );
}

TEST( TgaLoader, EveryTypeDecodesToRGBA8888 )
{
	// Each data set has the same shape of 3 by 2 pixels: two equal, one different, three equal.
	// That gives the run-length encoder both repeats and a single pixel to pack.
	const std::vector<uint8_t> bgra = { 1, 2, 3, 4, 1, 2, 3, 4, 9, 8, 7, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5 };
	const std::vector<uint8_t> rgbaOfBgra = { 3, 2, 1, 4, 3, 2, 1, 4, 7, 8, 9, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5 };
	const std::vector<uint8_t> bgr = { 1, 2, 3, 1, 2, 3, 9, 8, 7, 5, 5, 5, 5, 5, 5, 5, 5, 5 };
	const std::vector<uint8_t> rgbaOfBgr = { 3, 2, 1, 255, 3, 2, 1, 255, 7, 8, 9, 255, 5, 5, 5, 255, 5, 5, 5, 255, 5, 5, 5, 255 };
	const std::vector<uint8_t> grey = { 10, 10, 20, 30, 30, 30 };
	const std::vector<uint8_t> rgbaOfGrey = { 10, 10, 10, 255, 10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 30, 30,
		30, 255, 30, 30, 30, 255 };
	const std::vector<uint8_t> index = { 0, 0, 2, 1, 1, 1 };
	// Indices 0, 0, 2, 1, 1, 1 through this map give 10, 10, 20, 30, 30, 30, the same picture as
	// the grey data.
	const std::vector<uint8_t> map8 = { 10, 30, 20 };
	const std::vector<uint8_t> map24 = { 11, 12, 13, 21, 22, 23, 31, 32, 33 };
	const std::vector<uint8_t> map32 = { 11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34 };
	// Builds the expected pixels for a map with e bytes per entry. For index 2 and e = 3 the entry
	// starts at byte 6, (31, 32, 33), and comes out as 33, 32, 31, 255. Only four-byte entries
	// bring their own alpha.
	auto mapped = []( const std::vector<uint8_t> &map, int e ) {
		std::vector<uint8_t> out;
		for ( int i : { 0, 0, 2, 1, 1, 1 } )
		{
			const uint8_t *c = &map[size_t( i * e )];
			if ( e == 1 )
				out.insert( out.end(), { c[0], c[0], c[0], 255 } );
			else
				out.insert( out.end(), { c[2], c[1], c[0], uint8_t( e == 4 ? c[3] : 255 ) } );
		}
		return out;
	};
	struct Case_t
	{
		const char *pszName;
		TgaSpec_t spec;
		std::vector<uint8_t> map, stored;
		// Bytes per stored pixel, the unit in which EncodeRLE compares and packs. For mapped
		// images this is the index, not the colour.
		int p;
		std::vector<uint8_t> expected;
	};
	// A map in a true-colour file must be skipped, or its 9 bytes would be taken for pixels. Type
	// 1 without a map is read as grey. A 16-bit map still succeeds, but its pixels are zero, alpha
	// included.
	const std::vector<Case_t> cases = {
		{ "true colour 32", { 2, 3, 2, 32 }, {}, bgra, 4, rgbaOfBgra },
		{ "true colour 24", { 2, 3, 2, 24 }, {}, bgr, 3, rgbaOfBgr },
		{ "true colour with an unused map", { 2, 3, 2, 24, 0x20, 3, 24 }, map24, bgr, 3, rgbaOfBgr },
		{ "grey", { 3, 3, 2, 8 }, {}, grey, 1, rgbaOfGrey },
		{ "grey as type 1", { 1, 3, 2, 8 }, {}, grey, 1, rgbaOfGrey },
		{ "mapped 8", { 1, 3, 2, 8, 0x20, 3, 8 }, map8, index, 1, mapped( map8, 1 ) },
		{ "mapped 24", { 1, 3, 2, 8, 0x20, 3, 24 }, map24, index, 1, mapped( map24, 3 ) },
		{ "mapped 32", { 1, 3, 2, 8, 0x20, 3, 32 }, map32, index, 1, mapped( map32, 4 ) },
		{ "mapped 16: rows cleared", { 1, 3, 2, 8, 0x20, 3, 16 }, std::vector<uint8_t>( 6, 9 ), index, 1,
			std::vector<uint8_t>( 24, 0 ) },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		Decoded_t raw = Decode( Tga( c.spec, c.map, c.stored ) );
		ASSERT_TRUE( raw.bOk );
		EXPECT_EQ( raw.nWidth, 3 );
		EXPECT_EQ( raw.nHeight, 2 );
		EXPECT_EQ( raw.rgba, c.expected );
		// Type 1 without a map is left out: adding 8 would give the same type 9 file that the grey
		// case already packs.
		if ( c.spec.nType == 2 || c.spec.nType == 3 || ( c.spec.nType == 1 && c.spec.nMapLength ) )
		{
			TgaSpec_t rle = c.spec;
			rle.nType = c.spec.nType == 3 ? 9 : c.spec.nType + 8;   // grey packets are type 9 without a map
			// The loads refuse run-length true colour that carries a map, so there is no picture
			// to compare.
			if ( rle.nType == 10 && rle.nMapLength )
				continue;
			Decoded_t packed = Decode( Tga( rle, c.map, EncodeRLE( c.stored, c.p ) ) );
			ASSERT_TRUE( packed.bOk );
			EXPECT_EQ( packed.rgba, c.expected );
		}
	}
}

TEST( TgaLoader, PacketsCarryOverFromOneRowToTheNext )
{
	// 200 wide: run 128, raw 16, run 128 (56 pixels end row 0, 72 start row 1), raw 128.
	const std::vector<uint8_t> a = { 1, 1, 1 }, b = { 2, 2, 2 };
	// In a packet's first byte the high bit marks a run and the low seven bits hold the count less
	// one: 0xFF is a run of 128, and 15 is 16 raw pixels. The four packets add up to 128 + 16 +
	// 128 + 128 = 400 pixels, exactly two rows of 200.
	std::vector<uint8_t> data = { 0xFF, 1, 1, 1, 15 };
	std::vector<uint8_t> raw16, raw128;
	for ( int i = 0; i < 16; ++i )
		raw16.insert( raw16.end(), { uint8_t( 10 + i ), 0, 0 } );
	// The counter sits in green, so a decoder that restarts or skips in the raw packet shows up as
	// a wrong number at a known column.
	for ( int i = 0; i < 128; ++i )
		raw128.insert( raw128.end(), { 0, uint8_t( i ), 0 } );
	data.insert( data.end(), raw16.begin(), raw16.end() );
	data.insert( data.end(), { 0xFF, 2, 2, 2, 127 } );
	data.insert( data.end(), raw128.begin(), raw128.end() );
	Decoded_t d = Decode( Tga( { 10, 200, 2, 24 }, {}, data ) );
	ASSERT_TRUE( d.bOk );
	const uint8_t *row1 = d.rgba.data() + 200 * 4;
	// The second run starts at column 144 and fills 56 pixels of row 0. The remaining 72 must come
	// from saved packet state, not from a new packet header.
	for ( int x = 0; x < 72; ++x )
		ASSERT_EQ( row1[x * 4], 2 ) << x;
	for ( int x = 72; x < 200; ++x )
		ASSERT_EQ( row1[x * 4 + 1], x - 72 ) << x;
	EXPECT_EQ( d.rgba[143 * 4 + 2], 25 );   // the raw packet's last pixel (B = 25 is stored first)
	// Column 144 = 128 + 16 is the first pixel of the second run, directly after the raw packet.
	EXPECT_EQ( d.rgba[144 * 4], 2 );
}

TEST( TgaLoader, ColourMapsAndTheirLimits )
{
	// 256 entries of 32 bits fill the 1024-byte table; 257 do not fit.
	std::vector<uint8_t> map( 256 * 4 );
	// All four bytes of entry n hold n, so index 255 must give 255 in each channel. This reaches
	// the very last bytes of the table.
	for ( size_t i = 0; i < map.size(); ++i )
		map[i] = uint8_t( i / 4 );
	Decoded_t full = Decode( Tga( { 1, 2, 1, 8, 0x20, 256, 32 }, map, { 255, 7 } ) );
	ASSERT_TRUE( full.bOk );
	EXPECT_EQ( full.rgba, ( std::vector<uint8_t>{ 255, 255, 255, 255, 7, 7, 7, 7 } ) );
	// 257 * 4 = 1028 bytes. The file is refused for its map's size alone, since both indices are 0
	// and would be valid.
	map.resize( 257 * 4 );
	EXPECT_FALSE( Decode( Tga( { 1, 2, 1, 8, 0x20, 257, 32 }, map, { 0, 0 } ) ).bOk );

	// Indices beyond the stored map read zero, also after an image with a longer map.
	ASSERT_TRUE( Decode( Tga( { 1, 1, 1, 8, 0x20, 4, 24 }, std::vector<uint8_t>( 12, 99 ), { 3 } ) ).bOk );
	// Index 1 reads (4, 5, 6) and becomes 6, 5, 4. Index 3 lies past the two entries and must be
	// black with alpha 255, not the 99 that the previous image had stored there.
	Decoded_t shortMap = Decode( Tga( { 1, 2, 1, 8, 0x20, 2, 24 }, { 1, 2, 3, 4, 5, 6 }, { 1, 3 } ) );
	ASSERT_TRUE( shortMap.bOk );
	EXPECT_EQ( shortMap.rgba, ( std::vector<uint8_t>{ 6, 5, 4, 255, 0, 0, 0, 255 } ) );
}

TEST( TgaLoader, InfoFromTheHeaderAlone )
{
	// Each file here is a bare header, so the answer cannot depend on a map or pixels. Acceptance
	// is wider than in the loads, which refuse some of these types later.
	struct Case_t
	{
		TgaSpec_t spec;
		bool bOk;
		ImageFormat format;
	} cases[] = {
		{ { 3, 5, 4, 16 }, true, ImageFormat::I8 },   // grey whatever the pixel size
		{ { 1, 5, 4, 8, 0x20, 2, 24 }, true, ImageFormat::I8 },
		{ { 9, 5, 4, 8 }, true, ImageFormat::I8 },
		{ { 2, 5, 4, 24 }, true, ImageFormat::BGR888 },
		{ { 2, 5, 4, 32 }, true, ImageFormat::ABGR8888 },
		{ { 10, 5, 4, 32, 0x20, 2, 24 }, true, ImageFormat::ABGR8888 },   // a map the loads refuse
		{ { 2, 5, 4, 16 }, false, ImageFormat::UNKNOWN },
		{ { 11, 5, 4, 8 }, false, ImageFormat::UNKNOWN },
		{ { 0, 5, 4, 8 }, false, ImageFormat::UNKNOWN },
		{ { 2, 0, 4, 24 }, false, ImageFormat::UNKNOWN },       // no pixels to allocate for
		{ { 2, 20000, 4, 24 }, false, ImageFormat::UNKNOWN },   // above the largest side read
	};
	for ( const Case_t &c : cases )
	{
		Info_t i = GetInfo( TgaHeader( c.spec ) );
		EXPECT_EQ( i.bOk, c.bOk ) << c.spec.nType << "/" << c.spec.nPixelSize;
		if ( !c.bOk )
		{
			// The -1 from Info_t must survive: a refused header leaves the caller's variables as
			// they were.
			EXPECT_EQ( i.nWidth, -1 ) << "nothing set on refusal";
			continue;
		}
		EXPECT_EQ( i.nWidth, 5 );
		EXPECT_EQ( i.nHeight, 4 );
		EXPECT_EQ( i.format, c.format );
		EXPECT_FLOAT_EQ( i.flGamma, 2.2f );
	}
	// One byte short of the 18-byte header.
	EXPECT_FALSE( GetInfo( std::vector<uint8_t>( 17, 2 ) ).bOk );
	EXPECT_EQ( TGALoader::HeaderSize(), 18 );
	// The loads refuse what the header information accepts but cannot be decoded.
	EXPECT_FALSE( Decode( Tga( { 10, 1, 1, 32, 0x20, 1, 24 }, { 1, 2, 3 }, { 0x80, 1, 2, 3, 4 } ) ).bOk );
	// Type 11 is refused by the decoder as well; grey packets are read as type 9 without a map.
	EXPECT_FALSE( Decode( Tga( { 11, 1, 1, 8 }, {}, { 0x80, 1 } ) ).bOk );
}

TEST( TgaLoader, DamagedFilesFailCleanly )
{
	std::vector<uint8_t> wide( 3000 * 3, 5 );
	// One 4 by 3 image for each way of reading: true colour and mapped, both stored plainly and
	// packed. The data is exactly as long as its 12 pixels need, so no byte can be missing
	// unnoticed.
	const std::vector<std::vector<uint8_t>> good = {
		Tga( { 2, 4, 3, 32, 0, 0, 0, 5 }, {}, std::vector<uint8_t>( 48, 7 ) ),
		Tga( { 10, 4, 3, 24 }, {}, EncodeRLE( std::vector<uint8_t>( 36, 7 ), 3 ) ),
		Tga( { 9, 4, 3, 8, 0x20, 3, 24 }, std::vector<uint8_t>( 9, 1 ), EncodeRLE( { 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2 }, 1 ) ),
		Tga( { 1, 4, 3, 8, 0x20, 3, 32 }, std::vector<uint8_t>( 12, 1 ), std::vector<uint8_t>( 12, 2 ) ),
	};
	for ( size_t f = 0; f < good.size(); ++f )
	{
		ASSERT_TRUE( Decode( good[f] ).bOk ) << f;
		// Covers the empty file up to the file lacking only its last byte. Cuts inside the header,
		// the map, a packet and the pixels all have to fail.
		for ( size_t n = 0; n < good[f].size(); ++n )
		{
			const std::vector<uint8_t> cut( good[f].begin(), good[f].begin() + long( n ) );
			EXPECT_FALSE( Decode( cut ).bOk ) << "file " << f << " cut to " << n;
			// 96 bytes are more than the RGBA8888 chain of 4 by 3 can take: 48 for the first
			// level, 8 for 2 by 1 and 4 for 1 by 1.
			std::vector<uint8_t> dest( 4 * 3 * 4 * 2 );
			CUtlBuffer buf( cut.data(), int( cut.size() ), CUtlBuffer::READ_ONLY );
			EXPECT_FALSE( TGALoader::Load( dest.data(), buf, 4, 3, ImageFormat::RGBA8888, true, 2.2f ) );
		}
	}
	// Run-length rows wider than the row buffer, and run-length pixels of another size.
	EXPECT_FALSE( Decode( Tga( { 10, 3000, 1, 24 }, {}, EncodeRLE( wide, 3 ) ) ).bOk );
	// The same width loads when stored plainly, so the limit belongs to run-length rows only.
	EXPECT_TRUE( Decode( Tga( { 2, 3000, 1, 24 }, {}, wide ) ).bOk );
	EXPECT_FALSE( Decode( Tga( { 9, 2, 1, 16 }, {}, { 0x81, 1, 2 } ) ).bOk );
	// A header stating far more pixels than the file holds is refused before they are allocated.
	for ( const std::vector<uint8_t> &tiny : { Tga( { 2, 8192, 8192, 32 }, {}, { 1, 2, 3, 4 } ),
			 Tga( { 10, 2048, 16384, 24 }, {}, { 0xFF, 1, 2, 3 } ), Tga( { 3, 16384, 4096, 8 }, {}, {} ) } )
	{
		// The first header asks for 8192 * 8192 * 4 bytes, 256 MiB, from four bytes of data.
		// Packed data needs its own bound: a packet yields at most 128 pixels, so one packet
		// cannot fill 2048 by 16384.
		CUtlBuffer in( tiny.data(), int( tiny.size() ), CUtlBuffer::READ_ONLY );
		CUtlMemory<uint8_t> pixels;
		int w, h;
		EXPECT_FALSE( TGALoader::DecodeToRGBA8888( in, pixels, w, h ) );
		// A false result alone would not show whether the memory was requested first; the
		// untouched allocation does.
		EXPECT_EQ( pixels.NumAllocated(), 0 );
	}
	// A fixed external memory too small for the pixels.
	const std::vector<uint8_t> file = good[0];
	CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	// The image needs 4 * 3 * 4 = 48 bytes and gets 16. External memory cannot grow, so the
	// decoder has to give up instead of writing past it.
	uint8_t small[16];
	CUtlMemory<uint8_t> fixed( small, 16 );
	int w, h;
	EXPECT_FALSE( TGALoader::DecodeToRGBA8888( buf, fixed, w, h ) );
}

TEST( TgaLoader, LoadWritesTheRequestedFormatAndChain )
{
	std::vector<uint8_t> bgra( 8 * 8 * 4 );
	// The product wraps at 256, giving neighbouring pixels and channels different values, so
	// swapped channels or rows are noticed.
	for ( size_t i = 0; i < bgra.size(); ++i )
		bgra[i] = uint8_t( i * 13 + 1 );
	const std::vector<uint8_t> file = Tga( { 2, 8, 8, 32 }, {}, bgra );
	const Decoded_t d = Decode( file );
	ASSERT_TRUE( d.bOk );
	// Each call wraps the file in a new buffer, since a load moves the read position and a second
	// one would not start at the header.
	auto load = [&]( uint8_t *pDest, int w, int h, ImageFormat f, bool bMip, float flGamma = 2.2f ) {
		CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
		return TGALoader::Load( pDest, buf, w, h, f, bMip, flGamma );
	};
	std::vector<uint8_t> dest( 2000, 0xEE );
	// Without a mip chain the requested size has to match the file's 8 by 8. The refusal comes
	// before anything is written, as the 0xEE filling shows.
	EXPECT_FALSE( load( dest.data(), 4, 4, ImageFormat::RGBA8888, false ) );
	EXPECT_EQ( dest[0], 0xEE );
	ASSERT_TRUE( load( dest.data(), 8, 8, ImageFormat::RGBA8888, false ) );
	EXPECT_EQ( std::vector<uint8_t>( dest.begin(), dest.begin() + 256 ), d.rgba );
	// 8 * 8 * 4 = 256 bytes were due; the next one must keep its filling.
	EXPECT_EQ( dest[256], 0xEE );

	// The whole chain in BGR888, each level the chain builder's.
	const int nChain = GetImageMemorySize( 8, 8, 1, 0, ImageFormat::BGR888 );
	std::vector<uint8_t> chain( size_t( nChain ) + 1, 0xEE ), expected( static_cast<size_t>( nChain ) );
	// With a chain the requested 16 by 16 does not have to match. The levels start from the file's
	// own 8 by 8, so the comparison is built from those sizes, with gamma 2.2 in and 1.0 out.
	ASSERT_TRUE( load( chain.data(), 16, 16, ImageFormat::BGR888, true, 1.0f ) );
	ASSERT_TRUE( BuildMipChain( d.rgba.data(), expected.data(), 8, 8, 1, ImageFormat::BGR888, 0, 2.2f, 1.0f ) );
	EXPECT_EQ( std::vector<uint8_t>( chain.begin(), chain.begin() + nChain ), expected );
	EXPECT_EQ( chain[size_t( nChain )], 0xEE );

	// A format the chain builder cannot write is a failed load, not an unwritten success.
	CCapturedLog log;
	EXPECT_FALSE( load( dest.data(), 8, 8, ImageFormat::DXT1, false ) );
}

TEST( TgaLoader, RowWriters )
{
	// Two RGBA pixels: a dark grey with alpha 128 and pure red with alpha 64. Red tells the
	// channel orders apart, and unequal alphas show where alpha ends up.
	const std::vector<uint8_t> row = { 10, 10, 10, 128, 255, 0, 0, 64 };
	TGAHeader_t h = {};
	// The row's length comes from the header's width; the other fields stay zero.
	h.m_nWidth = 2;
	// Blue-screen formats scale colour by alpha and add the missing part as blue: 10 * 128 / 256 =
	// 5, with 255 - 128 = 127 on top for blue. In BGR565 the grey is 1, 2 and 1, packed as 0x0841
	// and stored low byte first. Red as I8 has weight 0.299, so 76. An empty list marks a format
	// that must be refused.
	struct Case_t
	{
		ImageFormat format;
		std::vector<uint8_t> expected;
	} cases[] = {
		{ ImageFormat::RGBA8888, row },
		{ ImageFormat::ABGR8888, { 128, 10, 10, 10, 64, 0, 0, 255 } },
		{ ImageFormat::RGB888, { 10, 10, 10, 255, 0, 0 } },
		{ ImageFormat::BGR888, { 10, 10, 10, 0, 0, 255 } },
		{ ImageFormat::I8, { 10, 76 } },
		{ ImageFormat::IA88, { 10, 128, 76, 64 } },
		{ ImageFormat::A8, { 128, 64 } },
		{ ImageFormat::RGB888_BLUESCREEN, { 5, 5, 5 + 127, 63, 0, 191 } },
		{ ImageFormat::BGR888_BLUESCREEN, { 5 + 127, 5, 5, 191, 0, 63 } },
		{ ImageFormat::ARGB8888, { 128, 10, 10, 10, 64, 255, 0, 0 } },
		{ ImageFormat::BGRA8888, { 10, 10, 10, 128, 0, 0, 255, 64 } },
		{ ImageFormat::BGRX8888, { 10, 10, 10, 255, 0, 0, 255, 255 } },
		{ ImageFormat::BGR565, { 0x41, 0x08, 0x00, 0xF8 } },
		{ ImageFormat::BGRX5551, { 0x21, 0x84, 0x00, 0xFC } },
		{ ImageFormat::DXT1, {} },
	};
	for ( const Case_t &c : cases )
	{
		CUtlBuffer buf( row.data(), int( row.size() ), CUtlBuffer::READ_ONLY );
		std::vector<uint8_t> out( 8, 0xEE );
		EXPECT_EQ( TGALoader::WriteRowAs( c.format, buf, h, out.data() ), !c.expected.empty() ) << c.format;
		EXPECT_EQ( std::vector<uint8_t>( out.begin(), out.begin() + long( c.expected.size() ) ), c.expected ) << c.format;
		// Success consumes the whole source row, two pixels of four bytes, whatever the output
		// size. A refusal must leave the position alone, so the caller can still read the row.
		EXPECT_EQ( buf.TellGet(), c.expected.empty() ? 0 : 8 ) << c.format;
	}
	// A row whose bytes are not all present writes and consumes nothing.
	CUtlBuffer shortRow( row.data(), 7, CUtlBuffer::READ_ONLY );
	uint8_t out[8] = {};
	// Seven of the eight bytes are present. The check has to come before the first pixel, or that
	// pixel would already be consumed.
	EXPECT_FALSE( TGALoader::WriteRowAs( ImageFormat::RGBA8888, shortRow, h, out ) );
	EXPECT_EQ( shortRow.TellGet(), 0 );
}

TEST( TgaLoader, FileNameForms )
{
	const std::vector<uint8_t> file = Tga( { 2, 2, 2, 24, 0x20 }, {}, std::vector<uint8_t>( 12, 40 ) );
	{
		// The inner scope ends this file system before the last part swaps the global pointer.
		CImageFileSystem fs;
		const char *pName = fs.Write( "image.tga", file );
		int w = 0, h = 0;
		ImageFormat f;
		float g;
		ASSERT_TRUE( TGALoader::GetInfo( pName, w, h, f, g ) );
		EXPECT_EQ( w, 2 );
		EXPECT_EQ( f, ImageFormat::BGR888 );
		CUtlMemory<uint8_t> pixels;
		ASSERT_TRUE( TGALoader::DecodeToRGBA8888( pName, pixels, w, h ) );
		// Bytes 4 to 7 are the second pixel: red from the file, and alpha 255 because 24-bit data
		// has none.
		EXPECT_EQ( pixels[4], 40 );
		EXPECT_EQ( pixels[7], 255 );
		uint8_t dest[12] = {};
		ASSERT_TRUE( TGALoader::Load( dest, pName, 2, 2, ImageFormat::BGR888, false, 2.2f ) );
		EXPECT_EQ( dest[11], 40 );
		CUtlMemory<uint8_t> some;
		// Reads only the first three bytes; the third one is the image type in a TGA header, here
		// 2.
		ASSERT_TRUE( TGALoader::ReadFileIntoMemory( pName, some, 3 ) );
		EXPECT_EQ( some[2], 2 );
		// Asking for one byte more than the file has is a failure, not a short read.
		EXPECT_FALSE( TGALoader::ReadFileIntoMemory( pName, some, int( file.size() ) + 1 ) );
		EXPECT_FALSE( TGALoader::GetInfo( "missing.tga", w, h, f, g ) );
		EXPECT_FALSE( TGALoader::Load( dest, "missing.tga", 2, 2, ImageFormat::BGR888, false, 2.2f ) );
		fs.Write( "short.tga", std::vector<uint8_t>( file.begin(), file.begin() + 10 ) );
		EXPECT_FALSE( TGALoader::GetInfo( "short.tga", w, h, f, g ) );
	}
	// Without the host's file system.
	IFileSystem *pSaved = g_pFullFileSystem;
	g_pFullFileSystem = nullptr;
	CUtlMemory<uint8_t> pixels;
	int w, h;
	EXPECT_FALSE( TGALoader::DecodeToRGBA8888( "image.tga", pixels, w, h ) );
	g_pFullFileSystem = pSaved;
}

TEST( TgaLoader, SeveralThreadsDecodeAtOnce )
{
	// Colour maps and packet state differ per file; a shared decoder state would mix them.
	std::vector<std::vector<uint8_t>> files;
	// Decoded here on one thread, before the others start, as the reference for them.
	std::vector<Decoded_t> expected;
	for ( int i = 0; i < 4; ++i )
	{
		std::vector<uint8_t> map( 256 * 3 ), index( 64 * 64 );
		// The factor i + 3 gives each file its own colours. Indices repeat in groups of five, so
		// the packed data contains real runs as well.
		for ( size_t j = 0; j < map.size(); ++j )
			map[j] = uint8_t( j * ( i + 3 ) );
		for ( size_t j = 0; j < index.size(); ++j )
			index[j] = uint8_t( ( j / 5 ) * ( i + 1 ) );
		files.push_back( Tga( { 9, 64, 64, 8, 0x20, 256, 24 }, map, EncodeRLE( index, 1 ) ) );
		expected.push_back( Decode( files.back() ) );
		ASSERT_TRUE( expected.back().bOk );
	}
	std::atomic<int> nMismatches{ 0 };
	std::vector<std::thread> threads;
	// Thread t starts with file t and moves on by one each time, so different files tend to be
	// decoded side by side. The number t is captured by value because the loop changes it while
	// threads are starting.
	for ( int t = 0; t < 4; ++t )
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < 50; ++i )
				if ( Decode( files[size_t( ( t + i ) % 4 )] ).rgba != expected[size_t( ( t + i ) % 4 )].rgba )
					++nMismatches;
		} );
	// Joining comes before the count is read, and before the files and results that the threads
	// refer to go out of scope.
	for ( std::thread &t : threads )
		t.join();
	EXPECT_EQ( nMismatches.load(), 0 );
}

} // namespace
