// JPEG and PNG decoding from memory: pixels equal what the codecs' own writers were given
// (JPEG: equal to libjpeg's own decode), every PNG colour type reaches RGBA8888, sizes above
// the limits and damaged or truncated streams are refused, and the JPEG encoder's staged
// destination delivers a stream libjpeg reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/common/codec_fixtures.h"
#include "image/jpegpng.h"
#include "image_test_helpers.h"
#include "plin0/kprof.h"

using namespace codec_fixtures;

namespace
{

CUtlBuffer ReadOnly( const std::vector<uint8_t> &bytes )
{
	return CUtlBuffer( bytes.data(), int( bytes.size() ), CUtlBuffer::READ_ONLY );
}

TEST( JpegSniff, NeedsBothSignatureBytesAndKeepsTheGetPosition )
{
	// One byte is only half of the signature FF D8, so the answer must be no, and asking must
	// leave the buffer valid.
	const uint8_t one[] = { 0xFF };
	CUtlBuffer b1( one, 1, CUtlBuffer::READ_ONLY );
	EXPECT_FALSE( IsJpegData( b1 ) );
	EXPECT_TRUE( b1.IsValid() );
	const uint8_t two[] = { 0xFF, 0xD8, 0xFF };
	CUtlBuffer b2( two, 3, CUtlBuffer::READ_ONLY );
	EXPECT_TRUE( IsJpegData( b2 ) );
	EXPECT_EQ( b2.TellGet(), 0 );
}

TEST( JpegDecode, MatchesLibjpegsOwnDecodeInRgbAndRgba )
{
	// With 8 x 8 blocks, 37 = 4 * 8 + 5 and 19 = 2 * 8 + 3, so the right and bottom edges both end
	// inside a block.
	const int w = 37, h = 19;   // not multiples of the block size
	std::vector<uint8_t> jpeg = WriteJpeg( w, h, 3, PatternRGB( w, h ) );
	ASSERT_FALSE( jpeg.empty() );
	for ( bool bRGBA : { false, true } )
	{
		std::vector<uint8_t> ref;
		int rw = 0, rh = 0;
		// The reference is made anew for each output layout, so the comparison below can demand
		// equal bytes although JPEG is lossy.
		ASSERT_TRUE( DirectJpegDecode( jpeg.data(), jpeg.size(), bRGBA, ref, rw, rh ) );
		CUtlBuffer out;
		// nConsumed starts at -1, which no stream size equals, so the check below fails if the
		// decoder never writes it.
		int ow = 0, oh = 0, nConsumed = -1;
		ASSERT_TRUE( DecodeJpegImage( jpeg.data(), int( jpeg.size() ), out, ow, oh, &nConsumed, bRGBA ) ) << bRGBA;
		EXPECT_EQ( ow, w );
		EXPECT_EQ( oh, h );
		EXPECT_EQ( nConsumed, int( jpeg.size() ) );
		ASSERT_EQ( out.TellPut(), int( ref.size() ) );
		EXPECT_EQ( 0, memcmp( out.Base(), ref.data(), ref.size() ) ) << bRGBA;
	}
	// The RGBA path decodes straight to RGBA: the same bytes as the RGB decode expanded.
	CUtlVector<uint8_t> rgb;
	int rw, rh;
	ASSERT_TRUE( ConvertJpegToRGB( jpeg.data(), int( jpeg.size() ), rgb, rw, rh ) );
	// Both routes must end in 37 * 19 * 4 = 2812 bytes: here the RGB decode expanded afterwards,
	// below the direct RGBA decode.
	std::vector<uint8_t> expanded( size_t( w * h * 4 ) );
	ConvertRGBToRGBAImage( rgb, w, h, expanded.data(), w, h );
	CUtlBuffer rgba;
	ASSERT_TRUE( DecodeJpegToRGBA( jpeg.data(), int( jpeg.size() ), rgba, rw, rh ) );
	EXPECT_EQ( 0, memcmp( rgba.Base(), expanded.data(), expanded.size() ) );
}

TEST( JpegDecode, TwoByOneToRgbaLeavesEightBytesWithOpaqueAlpha )
{
	// Two pixels take 6 bytes as RGB and 8 as RGBA, with alpha at offsets 3 and 7. The colours are
	// not compared, since the compression is lossy.
	std::vector<uint8_t> jpeg = WriteJpeg( 2, 1, 3, { 200, 10, 10, 10, 200, 10 } );
	CUtlBuffer out;
	int w = 0, h = 0;
	ASSERT_TRUE( DecodeJpegToRGBA( jpeg.data(), int( jpeg.size() ), out, w, h ) );
	EXPECT_EQ( out.TellPut(), 8 );
	const uint8_t *p = static_cast<const uint8_t *>( out.Base() );
	EXPECT_EQ( p[3], 255 );
	EXPECT_EQ( p[7], 255 );
}

TEST( JpegDecode, GreyIsRefusedButItsSizeIsReported )
{
	std::vector<uint8_t> grey( 8 * 4, 128 );
	// One component instead of three: both decoders must refuse it, while the size query succeeds
	// on the same bytes.
	std::vector<uint8_t> jpeg = WriteJpeg( 8, 4, 1, grey );
	CUtlVector<uint8_t> rgb;
	int w = 0, h = 0;
	EXPECT_FALSE( ConvertJpegToRGB( jpeg.data(), int( jpeg.size() ), rgb, w, h ) );
	CUtlBuffer out;
	EXPECT_FALSE( DecodeJpegToRGBA( jpeg.data(), int( jpeg.size() ), out, w, h ) );
	EXPECT_TRUE( GetJpegDimensions( jpeg.data(), int( jpeg.size() ), w, h ) );
	EXPECT_EQ( w, 8 );
	EXPECT_EQ( h, 4 );
}

// Offset of the width field of the first start-of-frame marker.
size_t FrameSizeOffset( const std::vector<uint8_t> &jpeg )
{
	// The scan starts behind the two signature bytes. The bound i + 9 keeps all four size bytes, i
	// + 5 to i + 8, inside the stream. The result is the offset of the height's high byte; the
	// width follows two bytes later.
	for ( size_t i = 2; i + 9 < jpeg.size(); ++i )
		if ( jpeg[i] == 0xFF && ( jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2 ) )
			return i + 5;   // FF C0, length (2), precision (1), height (2), width (2)
	// 0 means not found. It cannot be mistaken for a hit, because the smallest offset returned
	// above is 2 + 5 = 7.
	return 0;
}

TEST( JpegDecode, DamagedStreamsFailCleanly )
{
	const std::vector<uint8_t> good = WriteJpeg( 32, 16, 3, PatternRGB( 32, 16 ) );
	const size_t nFrame = FrameSizeOffset( good );
	ASSERT_NE( nFrame, 0u );
	struct Case_t
	{
		const char *pszName;
		std::vector<uint8_t> bytes;
	};
	std::vector<Case_t> cases;
	cases.push_back( { "empty", {} } );
	cases.push_back( { "signature only", { 0xFF, 0xD8 } } );
	cases.push_back( { "not a JPEG", { 0x42, 0x42, 0x42, 0x42 } } );
	cases.push_back( { "cut in the header", std::vector<uint8_t>( good.begin(), good.begin() + 40 ) } );
	// libjpeg's stock memory source only warns when scan data runs out and fills in the rest of
	// the picture; here the decode must return false instead.
	cases.push_back( { "cut in the scan", std::vector<uint8_t>( good.begin(), good.end() - good.size() / 3 ) } );
	std::vector<uint8_t> huge = good;   // 0x5000 x 0x5000: above the side limit
	// Height and width are both stored high byte first, so 50 00 reads as 0x5000 = 20480, above
	// the limit of 16384. The scan data still belongs to the 32 x 16 picture.
	huge[nFrame] = 0x50;
	huge[nFrame + 1] = 0x00;
	huge[nFrame + 2] = 0x50;
	huge[nFrame + 3] = 0x00;
	cases.push_back( { "20480 x 20480", huge } );
	std::vector<uint8_t> zero = good;
	// Only the two height bytes are cleared; the width stays 32.
	zero[nFrame] = zero[nFrame + 1] = 0;
	cases.push_back( { "height 0", zero } );
	for ( const Case_t &c : cases )
	{
		CUtlBuffer out;
		int w = -1, h = -1;
		// The empty case passes size 0 with a data pointer that may be null, so the decoder has to
		// cope with both.
		EXPECT_FALSE( DecodeJpegToRGBA( c.bytes.data(), int( c.bytes.size() ), out, w, h ) ) << c.pszName;
	}
}

// Whole, well-formed streams: the side limit itself refuses them, not a damaged scan.
TEST( JpegDecode, SideLimitIs16384 )
{
	// One row serves both widths: the narrower picture needs 16384 * 3 = 49152 of its 49155 bytes.
	const std::vector<uint8_t> row = PatternRGB( 16385, 1 );
	for ( int w : { 16384, 16385 } )
	{
		const std::vector<uint8_t> jpeg = WriteJpeg( w, 1, 3, row );
		ASSERT_FALSE( jpeg.empty() );
		CCapturedLog log;
		CUtlBuffer out;
		CUtlVector<uint8_t> rgb;
		int ow = 0, oh = 0;
		EXPECT_EQ( DecodeJpegToRGBA( jpeg.data(), int( jpeg.size() ), out, ow, oh ), w <= 16384 ) << w;
		EXPECT_EQ( ConvertJpegToRGB( jpeg.data(), int( jpeg.size() ), rgb, ow, oh ), w <= 16384 ) << w;
		// The size query succeeds for both widths: it reports 16385 as well, though both decoders
		// refuse that picture.
		EXPECT_TRUE( GetJpegDimensions( jpeg.data(), int( jpeg.size() ), ow, oh ) );
		EXPECT_EQ( ow, w );
	}
}

TEST( JpegEncode, StagedDestinationDeliversAStreamLibjpegReads )
{
	const int w = 200, h = 120;   // several flushes of the 10240-byte staging area
	const std::vector<uint8_t> rgb = PatternRGB( w, h );
	CUtlMemory<uint8_t> mem( const_cast<uint8_t *>( rgb.data() ), int( rgb.size() ) );
	CUtlBuffer out;
	out.Put( "XY", 2 );   // the stream is appended at the put position
	ASSERT_TRUE( EncodeRGBToJpegBuffer( out, 95, w, h, mem ) );
	// More than 10240 bytes behind the two-byte prefix proves that the staging area filled up at
	// least once before the stream ended, so a flush in mid-stream is covered too.
	ASSERT_GT( out.TellPut(), 10240 + 2 );
	const uint8_t *p = static_cast<const uint8_t *>( out.Base() );
	EXPECT_EQ( p[0], 'X' );
	// The same settings through libjpeg's own memory destination give the same stream.
	const std::vector<uint8_t> ref = WriteJpeg( w, h, 3, rgb, 95, true );
	// The prefix is left out of the comparison. Bytes lost or repeated where one staging load
	// meets the next would show up as a different length or content.
	ASSERT_EQ( size_t( out.TellPut() - 2 ), ref.size() );
	EXPECT_EQ( 0, memcmp( p + 2, ref.data(), ref.size() ) );
	// Pixels fewer than the size promise are refused before the codec sees them.
	CUtlMemory<uint8_t> shortMem( const_cast<uint8_t *>( rgb.data() ), 10 );
	// The size promises 200 * 120 * 3 = 72000 bytes, but the memory holds 10.
	EXPECT_FALSE( EncodeRGBToJpegBuffer( out, 95, w, h, shortMem ) );
}

TEST( JpegDecode, RgbToRgbaExpansionSetsOpaqueAlpha )
{
	CUtlVector<uint8_t> rgb;
	for ( uint8_t v : { 1, 2, 3, 4, 5, 6 } )
		rgb.AddToTail( v );
	// The array starts zeroed, so the two 255s at offsets 3 and 7 can only come from the
	// conversion.
	uint8_t rgba[8] = {};
	ConvertRGBToRGBAImage( rgb, 2, 1, rgba, 2, 1 );
	EXPECT_EQ( std::vector<uint8_t>( rgba, rgba + 8 ), ( std::vector<uint8_t>{ 1, 2, 3, 255, 4, 5, 6, 255 } ) );
}

TEST( JpegProfile, ScopesAreRecordedOnlyWhenTheProfileIsOnForThisThread )
{
	std::vector<uint8_t> jpeg = WriteJpeg( 8, 8, 3, PatternRGB( 8, 8 ) );
	CUtlBuffer out;
	int w, h;
	ASSERT_TRUE( DecodeJpegToRGBA( jpeg.data(), int( jpeg.size() ), out, w, h ) );
	// The profile is global, so this check also relies on nothing having been recorded in it
	// before this test.
	EXPECT_EQ( g_KProfCurrentProfile.GetRoot()->GetChild(), nullptr );

	g_KProfCurrentProfile.Enable();
	ASSERT_TRUE( DecodeJpegToRGBA( jpeg.data(), int( jpeg.size() ), out, w, h ) );
	g_KProfCurrentProfile.Disable();
	CKProfNode *pRoot = g_KProfCurrentProfile.GetRoot();
	// The scope is looked up under the name ConvertJpegToRGB although DecodeJpegToRGBA was called.
	// A count of 1 shows that the decode made before Enable was not recorded.
	CKProfNode *pDecode = pRoot->GetSubNode( "ConvertJpegToRGB", 0, "Pyxo" );
	EXPECT_EQ( pDecode->GetTotalCalls(), 1 );
	EXPECT_STREQ( pDecode->GetBudgetGroup(), "Pyxo" );
	// Being back at the root shows that each scope entered during the decode was also left.
	EXPECT_EQ( g_KProfCurrentProfile.GetCurrentNode(), pRoot );
	g_KProfCurrentProfile.Reset();
}

// ---- PNG ----

std::vector<uint8_t> DecodePngOrDie( const std::vector<uint8_t> &png, int &w, int &h )
{
	CUtlBuffer out;
	// Google Test's ASSERT macros return without a value and cannot be used in a function that
	// returns a vector. A failed decode is therefore recorded, and the function still returns what
	// the buffer holds.
	EXPECT_TRUE( DecodePngToRGBA( png.data(), int( png.size() ), out, w, h ) );
	const uint8_t *p = static_cast<const uint8_t *>( out.Base() );
	EXPECT_EQ( out.TellPut(), w * h * 4 );
	return std::vector<uint8_t>( p, p + out.TellPut() );
}

TEST( PngDecode, EveryColourTypeBecomesRgba8888 )
{
	struct Case_t
	{
		const char *pszName;
		PngImageSpec_t spec;
		std::vector<uint8_t> samples;
		std::vector<uint8_t> rgba;
	};
	// 16-bit samples keep their high byte: 0x1234 becomes 0x12. In grey1, 0xA0 is 1010 0000 in
	// binary, so pixels 0 and 2 are white and the other six black. The palette case has indices 1,
	// 0 but a single transparency entry, which belongs to index 0: the first pixel gets the
	// default alpha 255, the second gets 128.
	const std::vector<Case_t> cases = {
		{ "rgba8", { 2, 1, PNG_COLOR_TYPE_RGBA, 8 }, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 1, 2, 3, 4, 5, 6, 7, 8 } },
		{ "rgb8", { 2, 1, PNG_COLOR_TYPE_RGB, 8 }, { 1, 2, 3, 4, 5, 6 }, { 1, 2, 3, 255, 4, 5, 6, 255 } },
		{ "grey16", { 2, 1, PNG_COLOR_TYPE_GRAY, 16 }, { 0x12, 0x34, 0xAB, 0xCD }, { 0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255 } },
		{ "grey1", { 8, 1, PNG_COLOR_TYPE_GRAY, 1 }, { 0xA0 },
			{ 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255 } },
		{ "grey+alpha8", { 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8 }, { 77, 99 }, { 77, 77, 77, 99 } },
		{ "rgba16", { 1, 1, PNG_COLOR_TYPE_RGBA, 16 }, { 1, 0, 2, 0, 3, 0, 4, 0 }, { 1, 2, 3, 4 } },
		{ "palette+tRNS", { 2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, { { 10, 20, 30 }, { 40, 50, 60 } }, { 128 } },
			{ 1, 0 }, { 40, 50, 60, 255, 10, 20, 30, 128 } },
	};
	for ( const Case_t &c : cases )
	{
		std::vector<uint8_t> png = WritePng( c.spec, c.samples );
		ASSERT_FALSE( png.empty() ) << c.pszName;
		int w = 0, h = 0;
		EXPECT_EQ( DecodePngOrDie( png, w, h ), c.rgba ) << c.pszName;
		int dw = 0, dh = 0;
		EXPECT_TRUE( GetPngDimensions( png.data(), int( png.size() ), dw, dh ) );
		EXPECT_EQ( dw, c.spec.nWidth );
		EXPECT_EQ( dh, c.spec.nHeight );
	}
}

TEST( PngDecode, InterlacedImageComesOutInRowOrder )
{
	const int w = 13, h = 11;
	std::vector<uint8_t> rgba( size_t( w * h * 4 ) );
	// 31 is odd, so the values repeat only after 256 bytes, or 64 pixels. With 13 pixels to a row
	// no two of the 11 rows are alike, and a row put in the wrong place is noticed.
	for ( size_t i = 0; i < rgba.size(); ++i )
		rgba[i] = uint8_t( i * 31 );
	PngImageSpec_t spec{ w, h, PNG_COLOR_TYPE_RGBA, 8, true };
	int ow, oh;
	EXPECT_EQ( DecodePngOrDie( WritePng( spec, rgba ), ow, oh ), rgba );
}

TEST( PngDecode, SideLimitIs16384 )
{
	std::vector<uint8_t> row( 16385 * 3, 7 );
	PngImageSpec_t ok{ 16384, 1, PNG_COLOR_TYPE_RGB, 8 };
	PngImageSpec_t tooWide{ 16385, 1, PNG_COLOR_TYPE_RGB, 8 };
	std::vector<uint8_t> png = WritePng( ok, row );
	CUtlBuffer out;
	int w, h;
	EXPECT_TRUE( DecodePngToRGBA( png.data(), int( png.size() ), out, w, h ) );
	// This stream is well formed and just one column wider than the accepted one, so only the side
	// limit can refuse it.
	png = WritePng( tooWide, row );
	CCapturedLog log;
	EXPECT_FALSE( DecodePngToRGBA( png.data(), int( png.size() ), out, w, h ) );
}

TEST( PngDecode, DamagedAndShortDataRaiseTheCodecError )
{
	std::vector<uint8_t> rgba( 16 * 8 * 4 );
	for ( size_t i = 0; i < rgba.size(); ++i )
		rgba[i] = uint8_t( i );
	const std::vector<uint8_t> good = WritePng( { 16, 8, PNG_COLOR_TYPE_RGBA, 8 }, rgba );
	std::vector<uint8_t> badCrc = good;
	// Signature 8, chunk length 4, type 4 and IHDR data 13 add up to 29, the offset of the first
	// CRC byte.
	badCrc[29] ^= 0xFF;   // the IHDR chunk's CRC
	// The closing IEND chunk takes 12 bytes, so removing 30 also cuts into what comes before it.
	std::vector<uint8_t> cut( good.begin(), good.end() - 30 );
	std::vector<uint8_t> badIdat = good;
	// Signature and IHDR chunk end at 33, and the next chunk's length and type take 8 more, so 41
	// is its first data byte. Seven bytes change while the stored CRC stays as it was.
	for ( size_t i = 41; i < 48 && i < badIdat.size(); ++i )
		badIdat[i] ^= 0x5A;
	for ( const std::vector<uint8_t> *pBytes : { &badCrc, &cut, &badIdat } )
	{
		CCapturedLog log;
		CUtlBuffer out;
		int w, h;
		EXPECT_FALSE( DecodePngToRGBA( pBytes->data(), int( pBytes->size() ), out, w, h ) );
		std::string all;
		// The messages are joined so that the text is found whichever of them carries it.
		for ( const std::string &s : log.Take() )
			all += s;
		EXPECT_NE( all.find( "PNG load error" ), std::string::npos ) << all;
	}
}

TEST( PngSniff, SevenBytesAreNeverPng )
{
	const std::vector<uint8_t> good = WritePng( { 1, 1, PNG_COLOR_TYPE_RGB, 8 }, { 1, 2, 3 } );
	// The PNG signature is 8 bytes long; these 7 are all correct, yet too few to decide.
	CUtlBuffer seven( good.data(), 7, CUtlBuffer::READ_ONLY );
	EXPECT_FALSE( IsPngData( seven ) );
	CUtlBuffer all = ReadOnly( good );
	EXPECT_TRUE( IsPngData( all ) );
	EXPECT_EQ( all.TellGet(), 0 );
	CUtlBuffer out;
	int w, h;
	// The array behind the pointer holds the whole picture, so these calls must go by the length
	// given, not by what lies beyond it.
	EXPECT_FALSE( DecodePngToRGBA( good.data(), 7, out, w, h ) );
	EXPECT_FALSE( GetPngDimensions( good.data(), 7, w, h ) );
}

} // namespace
