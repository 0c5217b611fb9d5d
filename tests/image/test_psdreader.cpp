// PSD composite images: every colour mode, raw and PackBits, named alpha and transparency
// channels with white-matte removal, the resource look-ups, and damaged files.
#include <gtest/gtest.h>

#include <vector>

#include "image/psdreader.h"
#include "image_test_helpers.h"
#include "psd_fixtures.h"

using namespace psd_fixtures;

namespace
{

// Builds small PSD files in memory from a spec of size, colour mode, planes, packing, channel
// names and palette, then decodes them and compares bytes. Most pixel checks go through Decode,
// which boils a read down to a success flag and the interleaved RGBA bytes. Tests that look at the
// image record after a read, or at the sniff, info and resource functions, wrap the bytes in a
// read-only buffer themselves. Damage cases start from a well-formed file and patch or cut it at
// fixed byte offsets, so they depend on the exact section layout that Psd writes.
struct Decoded_t
{
	bool bOk = false;
	std::vector<uint8_t> rgba;
};

Decoded_t Decode( const std::vector<uint8_t> &file )
{
	CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	PixelImage_t image;
	Decoded_t out;
	// With false the pixels are read too; InfoAndSniff passes true to get the sizes alone.
	out.bOk = ReadPSDImage( buf, image, false );
	// Bytes are taken only after a successful read, so a failed decode returns an empty rgba. They
	// must be copied out before Clear releases the image's buffer.
	if ( out.bOk )
		out.rgba.assign( image.m_pBits, image.m_pBits + image.m_nStride * image.m_nHeight );
	image.Clear();
	return out;
}

TEST( PsdReader, ColourModesRawAndPackBits )
{
	// The palette is planar: 256 reds, then 256 greens, then 256 blues. Entry 5 is therefore
	// spread over bytes 5, 261 and 517.
	std::vector<uint8_t> palette( 768, 0 );
	palette[5] = 50;         // red of entry 5
	palette[256 + 5] = 60;   // green
	palette[512 + 5] = 70;   // blue
	struct Case_t
	{
		const char *pszName;
		PsdSpec_t spec;
		std::vector<uint8_t> rgba;
	};
	// Planes are listed per channel and the expected bytes per pixel, so { 1, 2 }, { 3, 4 }, { 5,
	// 6 } becomes 1 3 5 and 2 4 6, with 255 where no alpha channel exists. CMYK samples are stored
	// inverted: 255 is no ink, so a fourth plane of 0 alone gives black.
	const std::vector<Case_t> cases = {
		{ "rgb 3", { 2, 1, 3, { { 1, 2 }, { 3, 4 }, { 5, 6 } } }, { 1, 3, 5, 255, 2, 4, 6, 255 } },
		{ "rgb 4, fourth is alpha", { 2, 1, 3, { { 1, 2 }, { 3, 4 }, { 5, 6 }, { 7, 255 } } }, { 1, 3, 5, 7, 2, 4, 6, 255 } },
		{ "grey 1", { 2, 1, 1, { { 9, 200 } } }, { 9, 9, 9, 255, 200, 200, 200, 255 } },
		{ "grey 2", { 1, 1, 1, { { 9 }, { 99 } } }, { 9, 9, 9, 99 } },
		{ "indexed", { 1, 1, 2, { { 5 } }, false, {}, palette }, { 50, 60, 70, 255 } },
		{ "cmyk no ink", { 1, 1, 4, { { 255 }, { 255 }, { 255 }, { 255 } } }, { 255, 255, 255, 255 } },
		{ "cmyk black", { 1, 1, 4, { { 255 }, { 255 }, { 255 }, { 0 } } }, { 0, 0, 0, 255 } },
		{ "cmyk + alpha", { 1, 1, 4, { { 255 }, { 255 }, { 255 }, { 255 }, { 42 } } }, { 255, 255, 255, 42 } },
	};
	// Both packings share one expected result, as compression must not change a pixel.
	for ( const Case_t &c : cases )
		for ( bool bPack : { false, true } )
		{
			PsdSpec_t spec = c.spec;
			spec.bPackBits = bPack;
			Decoded_t d = Decode( Psd( spec ) );
			ASSERT_TRUE( d.bOk ) << c.pszName << " packbits " << bPack;
			EXPECT_EQ( d.rgba, c.rgba ) << c.pszName << " packbits " << bPack;
		}
}

TEST( PsdReader, NamedTransparencyUnmattesAndNamedAlphaIsStored )
{
	// Channel 3 "Layer 0 Transparency" (matte alpha 128), channel 4 "Alpha 1".
	PsdSpec_t spec{ 1, 1, 3, { { 191 }, { 191 }, { 191 }, { 128 }, { 77 } }, true, { "Layer 0 Transparency", "Alpha 1" } };
	// The matte comes from channel 3 and the stored alpha from channel 4. (191 - (255 - 128)) *
	// 255 / 128 is 127.5, cut to 127; un-matting with 77 instead would give 43.
	Decoded_t d = Decode( Psd( spec ) );
	ASSERT_TRUE( d.bOk );
	EXPECT_EQ( d.rgba, ( std::vector<uint8_t>{ 127, 127, 127, 77 } ) );
	// Raw: only channels 0 to 3 are read; channel 3 is the alpha and un-mattes.
	spec.bPackBits = false;
	d = Decode( Psd( spec ) );
	ASSERT_TRUE( d.bOk );
	EXPECT_EQ( d.rgba, ( std::vector<uint8_t>{ 127, 127, 127, 128 } ) );
}

TEST( PsdReader, WhiteMatteRemoval )
{
	struct Case_t
	{
		uint8_t c, a, expected;
	};
	// Each colour was blended over white, so the white share 255 - a is taken off and the rest
	// scaled by 255 / a. At alpha 128 that share is 127: 255 comes back as 255 and 127 as 0. Alpha
	// 255 leaves 33 alone, and alpha 0, which has nothing to divide by, gives 0.
	for ( const Case_t &c : { Case_t{ 191, 128, 127 }, Case_t{ 255, 128, 255 }, Case_t{ 127, 128, 0 },
			  Case_t{ 33, 255, 33 }, Case_t{ 200, 0, 0 } } )
	{
		// The name here is the bare word in lower case, while the test above uses "Layer 0
		// Transparency"; both must trigger the un-matting.
		PsdSpec_t spec{ 1, 1, 3, { { c.c }, { c.c }, { c.c }, { c.a } }, false, { "transparency" } };
		Decoded_t d = Decode( Psd( spec ) );
		ASSERT_TRUE( d.bOk );
		EXPECT_EQ( d.rgba[0], c.expected ) << int( c.c ) << " alpha " << int( c.a );
		EXPECT_EQ( d.rgba[3], c.a );
	}
}

TEST( PsdReader, PackBitsNoOpHeaderIsSkipped )
{
	PsdSpec_t spec{ 2, 1, 1, { { 0, 0 } }, true };
	std::vector<uint8_t> f = Psd( spec );
	// Replace the single plane's packets by: -128 (no data), literal of 2.
	ASSERT_GE( f.size(), 3u );
	f.erase( f.end() - 3, f.end() );   // the literal packet "1 0 0"; the row count stays
	// 0x80 is -128 as a signed header and carries no data, so the next byte must be read as a new
	// header. There 0x01 announces 1 + 1 literal bytes, 17 and 18.
	f.push_back( 0x80 );
	f.push_back( 0x01 );
	f.push_back( 17 );
	f.push_back( 18 );
	Decoded_t d = Decode( f );
	ASSERT_TRUE( d.bOk );
	EXPECT_EQ( d.rgba, ( std::vector<uint8_t>{ 17, 17, 17, 255, 18, 18, 18, 255 } ) );
}

TEST( PsdReader, InfoAndSniff )
{
	std::vector<uint8_t> f = Psd( { 5, 3, 3, { std::vector<uint8_t>( 15 ), std::vector<uint8_t>( 15 ), std::vector<uint8_t>( 15 ) } } );
	CUtlBuffer buf( f.data(), int( f.size() ), CUtlBuffer::READ_ONLY );
	EXPECT_TRUE( IsPSDImage( buf ) );
	int w, h;
	ImageFormat fmt;
	float g;
	ASSERT_TRUE( GetPSDImageInfo( buf, w, h, fmt, g ) );
	EXPECT_EQ( w, 5 );
	EXPECT_EQ( h, 3 );
	EXPECT_EQ( fmt, ImageFormat::RGB888 );
	// The sniff and the info call both leave the read position at the start, which lets the full
	// read below use the same buffer without a seek.
	EXPECT_EQ( buf.TellGet(), 0 );
	PixelImage_t image;
	// A header-only read fills in the sizes but allocates no pixels.
	ASSERT_TRUE( ReadPSDImage( buf, image, true ) );
	EXPECT_EQ( image.m_pBits, nullptr );
	EXPECT_EQ( image.m_nWidth, 5 );
}

TEST( PsdReader, ResourceAndInfoRecordLookups )
{
	std::vector<uint8_t> f = Psd( { 1, 1, 3, { { 0 }, { 0 }, { 0 }, { 0 } }, false, { "abc" } } );
	CUtlBuffer buf( f.data(), int( f.size() ), CUtlBuffer::READ_ONLY );
	PSDResourceBlock_t block = ReadPSDImageResources( buf );
	ASSERT_NE( block.m_pData, nullptr );
	PSDResourceItem_t item = FindPSDImageResource( block, 0x03EE );
	ASSERT_EQ( item.m_nId, 0x03EE );
	// The item holds a length byte followed by the name: 1 + 3 bytes for "abc".
	EXPECT_EQ( item.m_nSize, 4 );
	EXPECT_EQ( item.m_pData[0], 3 );
	EXPECT_EQ( FindPSDImageResource( block, 0x1234 ).m_pData, nullptr );
	// Two records, each with a five-byte head whose last two bytes are the big-endian data size.
	// The first takes 5 + 2 bytes, so the second starts at 7 and its data at 12. The result points
	// into this array rather than at a copy.
	const uint8_t iptc[] = { 0x1C, 2, 5, 0, 2, 'h', 'i', 0x1C, 2, 25, 0, 3, 'a', 'b', 'c' };
	PSDResourceItem_t rec = FindPSDInfoRecord( { 0x0404, sizeof( iptc ), iptc }, 25 );
	EXPECT_EQ( rec.m_nSize, 3 );
	EXPECT_EQ( rec.m_pData, iptc + 12 );
	// With a size of 9 only two bytes of the second record remain, too few for its head.
	EXPECT_EQ( FindPSDInfoRecord( { 0x0404, 9, iptc }, 25 ).m_pData, nullptr );   // record cut by the item's size
}

TEST( PsdReader, RefusedModesAndDamagedFiles )
{
	{
		CCapturedLog log;
		EXPECT_FALSE( Decode( Psd( { 1, 1, 9, { { 0 }, { 0 }, { 0 } } } ) ).bOk );
		// Mode 9 is refused without a message, so this check must come before the mode 0 decode,
		// which logs one line.
		EXPECT_TRUE( log.Quiet() );
		EXPECT_FALSE( Decode( Psd( { 1, 1, 0, { { 0 } } } ) ).bOk );
		std::vector<std::string> lines = log.Take();
		ASSERT_EQ( lines.size(), 1u );
		EXPECT_NE( lines[0].find( "Unsupported PSD color mode!" ), std::string::npos );
		EXPECT_FALSE( Decode( Psd( { 1, 1, 1, { { 0 }, { 0 }, { 0 } } } ) ).bOk );   // grey with 3 channels
	}
	const std::vector<uint8_t> plane( 64, 9 );
	const std::vector<uint8_t> raw = Psd( { 8, 8, 3, { plane, plane, plane } } );
	const std::vector<uint8_t> packed = Psd( { 8, 8, 3, { plane, plane, plane }, true } );
	std::vector<uint8_t> hugeSide = raw;
	// Byte 18 is the top byte of the big-endian width, whose low byte stays 8.
	hugeSide[18] = 0x7F;   // width 0x7F000008
	std::vector<uint8_t> bigModeData = raw;
	bigModeData[29] = 0x7F;   // colour-mode data length runs past the file
	// The first row's packet (after the 40-byte prologue and 48 bytes of row counts) becomes a
	// literal of 9 bytes in an 8-wide row.
	std::vector<uint8_t> overlong = packed;
	// Confirms the layout before patching it. A header of -7 repeats the next byte 8 times,
	// exactly one row; the header 8 written below announces 9 literal bytes.
	ASSERT_EQ( overlong[88], uint8_t( -7 ) );
	overlong[88] = 8;
	struct Case_t
	{
		const char *pszName;
		std::vector<uint8_t> file;
	};
	// The fixed header is 26 bytes long, so one case ends right after it, before any section
	// length, and the next lacks its last byte.
	const std::vector<Case_t> cases = {
		{ "raw cut short", std::vector<uint8_t>( raw.begin(), raw.end() - 1 ) },
		{ "packbits cut short", std::vector<uint8_t>( packed.begin(), packed.end() - 1 ) },
		{ "header only", std::vector<uint8_t>( raw.begin(), raw.begin() + 26 ) },
		{ "25 bytes", std::vector<uint8_t>( raw.begin(), raw.begin() + 25 ) },
		{ "huge side", hugeSide },
		{ "colour-mode data past the end", bigModeData },
		{ "row packets wider than the row", overlong },
	};
	for ( const Case_t &c : cases )
	{
		CCapturedLog log;
		EXPECT_FALSE( Decode( c.file ).bOk ) << c.pszName;
	}

	// A header stating far more pixels than the file holds is refused before they are allocated.
	std::vector<uint8_t> tinyRaw = Psd( { 8192, 8192, 3, { {}, {}, {} } } );
	// The header promises 8192 * 8192 * 3 bytes, about 201 million, against the 64 supplied here.
	// In the packed variant even the row counts, 2 bytes for each of 24576 rows, would not fit.
	tinyRaw.insert( tinyRaw.end(), 64, 0 );
	std::vector<uint8_t> tinyPacked = tinyRaw;
	tinyPacked[tinyPacked.size() - 65] = 1;   // the compression value
	for ( const std::vector<uint8_t> *pFile : { &tinyRaw, &tinyPacked } )
	{
		CCapturedLog log;
		// Decode is bypassed because it hides the image, and the point here is that m_pBits is
		// still null after the refusal.
		CUtlBuffer buf( pFile->data(), int( pFile->size() ), CUtlBuffer::READ_ONLY );
		PixelImage_t image;
		EXPECT_FALSE( ReadPSDImage( buf, image, false ) );
		EXPECT_EQ( image.m_pBits, nullptr );
		image.Clear();
	}
}

} // namespace
