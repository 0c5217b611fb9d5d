// The in-memory image record: ownership through Init, SetBuffer, AssignFrom, Crop and Clear;
// pixel reads and writes of the two supported layouts; rectangle copies with clipping; and
// refused sizes, strides, positions and allocations.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "image/pixelimage.h"
#include "image_test_helpers.h"
#include "plin0/memalloc.h"
#include "platform/testing/plin0_testing.h"

namespace
{
int64_t LiveBlocks()
{
	return PlinTest_GetAllocStats().nLiveBlocks;
}

// Pixel (x, y) of a test image holds x | y << 8 | 0x30 << 16 | 0x40 << 24.
uint32_t Pattern( int x, int y )
{
	return uint32_t( x ) | uint32_t( y ) << 8 | 0x30u << 16 | 0x40u << 24;
}

void FillPattern( PixelImage_t &image )
{
	for ( int y = 0; y < image.m_nHeight; ++y )
		for ( int x = 0; x < image.m_nWidth; ++x )
			image.SetPixelRGBA( x, y, Pattern( x, y ) );
}

void ExpectEmpty( const PixelImage_t &image )
{
	EXPECT_EQ( image.m_nWidth, 0 );
	EXPECT_EQ( image.m_nHeight, 0 );
	EXPECT_EQ( image.m_nPixelSize, 0 );
	EXPECT_EQ( image.m_nStride, 0 );
	EXPECT_FALSE( image.m_bOwnsBuffer );
	EXPECT_EQ( image.m_ImageFormat, ImageFormat::UNKNOWN );
	EXPECT_EQ( image.m_pBits, nullptr );
}

struct FailLargeAllocations
{
	explicit FailLargeAllocations( size_t nBytes ) { PlinTest_FailAllocationsOfAtLeast( nBytes ); }
	~FailLargeAllocations() { PlinTest_FailAllocationsOfAtLeast( 0 ); }
};
} // namespace

TEST( PixelImage, InitOwnsAndClearFrees )
{
	PixelImage_t image;
	ExpectEmpty( image );
	int64_t nBlocks = LiveBlocks();
	ASSERT_TRUE( image.Init( 4, 3, ImageFormat::RGBA8888 ) );
	EXPECT_EQ( image.m_nWidth, 4 );
	EXPECT_EQ( image.m_nHeight, 3 );
	EXPECT_EQ( image.m_nPixelSize, 4 );
	EXPECT_EQ( image.m_nStride, 16 );
	EXPECT_TRUE( image.m_bOwnsBuffer );
	EXPECT_TRUE( image.IsValid() );
	EXPECT_EQ( LiveBlocks(), nBlocks + 1 );
	image.Clear();
	ExpectEmpty( image );
	EXPECT_EQ( LiveBlocks(), nBlocks );
}

TEST( PixelImage, InitKeepsAMatchingBufferAndReplacesAnyOther )
{
	PixelImage_t image;
	ASSERT_TRUE( image.Init( 8, 8, ImageFormat::RGBA8888 ) );
	uint8_t *pFirst = image.m_pBits;
	image.m_pBits[0] = 0x5A;
	ASSERT_TRUE( image.Init( 8, 8, ImageFormat::BGRA8888 ) );   // same bytes per pixel
	EXPECT_EQ( image.m_pBits, pFirst );
	EXPECT_EQ( image.m_pBits[0], 0x5A );
	EXPECT_EQ( image.m_ImageFormat, ImageFormat::BGRA8888 );
	int64_t nBlocks = LiveBlocks();
	ASSERT_TRUE( image.Init( 8, 8, ImageFormat::BGRA8888, 40 ) );   // another stride
	EXPECT_EQ( image.m_nStride, 40 );
	EXPECT_EQ( LiveBlocks(), nBlocks );   // the old buffer went back
	ASSERT_TRUE( image.Init( 8, 8, ImageFormat::RGB888 ) );
	EXPECT_EQ( image.m_nStride, 24 );
	EXPECT_FALSE( image.Init( 0, 8, ImageFormat::RGB888 ) );   // sides below 1 clear
	ExpectEmpty( image );
	EXPECT_EQ( LiveBlocks(), nBlocks - 1 );
}

TEST( PixelImage, InitRefusesSizesStridesAndFormatsThatCannotServe )
{
	struct Case_t
	{
		int w, h;
		ImageFormat format;
		int nStride;
		const char *pszError;
	};
	const Case_t cases[] = {
		{ 4, 4, ImageFormat::RGBA8888, 15, "shorter than a row" },
		{ 4, 4, ImageFormat::RGBA8888, -16, "bad image size" },
		{ 1 << 28, 2, ImageFormat::RGBA32323232F, 0, "do not fit a 32-bit stride" },
		{ 4, 4, ImageFormat::UNKNOWN, 0, "has no pixel size" },
		{ 4, 4, ImageFormat::ATI2N, 0, "has no pixel size" },
	};
	CCapturedLog log;
	for ( const Case_t &c : cases )
	{
		PixelImage_t image;
		ASSERT_TRUE( image.Init( 2, 2, ImageFormat::RGBA8888 ) );
		EXPECT_FALSE( image.Init( c.w, c.h, c.format, c.nStride ) ) << c.pszError;
		ExpectEmpty( image );
		EXPECT_TRUE( log.OneError( c.pszError ) );
	}
	PixelImage_t image;
	EXPECT_FALSE( image.Init( 4, 4, ImageFormat( 200 ) ) );
	ExpectEmpty( image );
	EXPECT_EQ( log.Take().size(), 2u );   // the unknown id, then the missing pixel size
}

TEST( PixelImage, InitAsksForStrideTimesHeightIn64BitsAndSurvivesAFailedAllocation )
{
	// 65536 rows of 262144 bytes: 16 GiB, which a 32-bit product would make 0 bytes. The
	// allocator refuses blocks of 16 GiB, so the request is only refused if it was whole.
	FailLargeAllocations fail( size_t( 1 ) << 34 );
	CCapturedLog log;
	PixelImage_t image;
	ASSERT_TRUE( image.Init( 2, 2, ImageFormat::RGBA8888 ) );
	int64_t nBlocks = LiveBlocks();
	EXPECT_FALSE( image.Init( 65536, 65536, ImageFormat::RGBA8888 ) );
	ExpectEmpty( image );
	EXPECT_TRUE( log.OneError( "cannot allocate 17179869184 bytes" ) );
	EXPECT_EQ( LiveBlocks(), nBlocks - 1 );
}

TEST( PixelImage, PixelsOfTheTwoSupportedLayouts )
{
	const uint8_t bytes[4] = { 1, 2, 3, 4 };
	PixelImage_t image;
	ASSERT_TRUE( image.Init( 3, 2, ImageFormat::ABGR8888, 20 ) );
	memcpy( image.m_pBits + 20 + 8, bytes, 4 );   // (2, 1)
	EXPECT_EQ( image.GetPixelRGBA( 2, 1 ), 0x01020304u );   // R 4, G 3, B 2, A 1
	image.m_ImageFormat = ImageFormat::RGBA8888;
	EXPECT_EQ( image.GetPixelRGBA( 2, 1 ), 0x04030201u );
	image.m_ImageFormat = ImageFormat::ABGR8888;
	image.SetPixelRGBA( 0, 1, 0xA1B2C3D4u );
	EXPECT_EQ( image.m_pBits[20 + 0], 0xA1 );
	EXPECT_EQ( image.m_pBits[20 + 3], 0xD4 );
	EXPECT_EQ( image.GetPixelRGBA( 0, 1 ), 0xA1B2C3D4u );
	image.Clear();

	ASSERT_TRUE( image.Init( 2, 2, ImageFormat::BGR888 ) );
	EXPECT_EQ( image.GetPixelRGBA( 1, 1 ), 0xFFFF00FFu );
	ASSERT_TRUE( image.Init( 2, 2, ImageFormat::BGRA8888 ) );
	memset( image.m_pBits, 0x11, 16 );
	image.SetPixelRGBA( 1, 1, 0 );
	for ( int i = 0; i < 16; ++i )
		EXPECT_EQ( image.m_pBits[i], 0x11 );
	image.Clear();
}

TEST( PixelImage, PositionsOutsideTheImageAreRefused )
{
	CCapturedLog log;
	PixelImage_t image;
	ASSERT_TRUE( image.Init( 4, 4, ImageFormat::RGBA8888 ) );
	memset( image.m_pBits, 0, 64 );
	const int positions[][2] = { { 4, 0 }, { 0, 4 }, { -1, 0 }, { 0, -1 }, { INT_MAX, INT_MAX } };
	for ( const auto &p : positions )
	{
		EXPECT_EQ( image.GetPixelRGBA( p[0], p[1] ), 0xFFFF00FFu );
		EXPECT_TRUE( log.OneError( "lies outside" ) );
		image.SetPixelRGBA( p[0], p[1], 0xFFFFFFFFu );
		EXPECT_TRUE( log.OneError( "lies outside" ) );
	}
	for ( int i = 0; i < 64; ++i )
		EXPECT_EQ( image.m_pBits[i], 0 );
	image.Clear();

	PixelImage_t header;   // a header-only read: sizes without pixels
	ASSERT_TRUE( header.SetBuffer( 8, 8, ImageFormat::RGBA8888, nullptr, false ) );
	EXPECT_EQ( header.GetPixelRGBA( 0, 0 ), 0xFFFF00FFu );
	EXPECT_TRUE( log.OneError( "without pixels" ) );
}

TEST( PixelImage, SetBufferViewsOrOwnsTheCallersBuffer )
{
	uint8_t buffer[64] = {};
	int64_t nBlocks = LiveBlocks();
	PixelImage_t image;
	ASSERT_TRUE( image.SetBuffer( 4, 2, ImageFormat::RGBA8888, buffer, false, 32 ) );
	EXPECT_EQ( image.m_nStride, 32 );
	image.SetPixelRGBA( 1, 1, 0x04030201u );
	EXPECT_EQ( buffer[32 + 4], 1 );
	image.Clear();   // a view frees nothing
	EXPECT_EQ( buffer[32 + 7], 4 );

	void *pOwned = g_pMemAlloc->Alloc( 32 );
	ASSERT_TRUE( image.SetBuffer( 4, 2, ImageFormat::RGBA8888, pOwned, true ) );
	EXPECT_EQ( image.m_nStride, 16 );
	EXPECT_TRUE( image.m_bOwnsBuffer );
	image.Clear();
	EXPECT_EQ( LiveBlocks(), nBlocks );

	CCapturedLog log;
	EXPECT_FALSE( image.SetBuffer( 4, 2, ImageFormat::RGBA8888, buffer, true, 8 ) );
	EXPECT_TRUE( log.OneError( "shorter than a row" ) );
	ExpectEmpty( image );   // the buffer stayed the caller's
	// A format id from a file that names no format is not taken into the record.
	ASSERT_TRUE( image.SetBuffer( 4, 2, ImageFormat::RGBA8888, buffer, false ) );
	EXPECT_FALSE( image.SetBuffer( 4, 2, ImageFormat( 85 ), buffer, false ) );
	EXPECT_TRUE( log.OneError( "85 is not an image format" ) );
	ExpectEmpty( image );
}

TEST( PixelImage, AssignFromMovesOwnershipOnlyWhenAsked )
{
	PixelImage_t owner, view, taker;
	ASSERT_TRUE( owner.Init( 2, 2, ImageFormat::RGBA8888 ) );
	view.AssignFrom( owner, false );
	EXPECT_EQ( view.m_pBits, owner.m_pBits );
	EXPECT_FALSE( view.m_bOwnsBuffer );
	EXPECT_TRUE( owner.m_bOwnsBuffer );
	taker.AssignFrom( owner, true );
	EXPECT_TRUE( taker.m_bOwnsBuffer );
	EXPECT_FALSE( owner.m_bOwnsBuffer );
	EXPECT_EQ( owner.m_pBits, taker.m_pBits );   // the other keeps its fields
	EXPECT_EQ( owner.m_nWidth, 2 );
	taker.AssignFrom( taker, true );   // onto itself: nothing changes
	EXPECT_TRUE( taker.m_bOwnsBuffer );
	EXPECT_EQ( taker.m_pBits, owner.m_pBits );
	int64_t nBlocks = LiveBlocks();
	owner.Clear();
	view.Clear();
	EXPECT_EQ( LiveBlocks(), nBlocks );
	taker.Clear();
	EXPECT_EQ( LiveBlocks(), nBlocks - 1 );
}

TEST( PixelImage, CropInPlaceFromAnotherImageAndFromAViewOfItsOwnBuffer )
{
	PixelImage_t image;
	ASSERT_TRUE( image.Init( 4, 4, ImageFormat::ABGR8888 ) );
	FillPattern( image );
	int64_t nBlocks = LiveBlocks();
	ASSERT_TRUE( image.Crop( 2, 0, 2, 2 ) );   // the top-right quarter, in place
	EXPECT_EQ( LiveBlocks(), nBlocks );   // the old buffer was freed
	EXPECT_EQ( image.m_ImageFormat, ImageFormat::ABGR8888 );
	EXPECT_EQ( image.m_nWidth, 2 );
	EXPECT_EQ( image.m_nStride, 8 );
	for ( int y = 0; y < 2; ++y )
		for ( int x = 0; x < 2; ++x )
			EXPECT_EQ( image.GetPixelRGBA( x, y ), Pattern( x + 2, y ) );

	PixelImage_t source, crop;
	ASSERT_TRUE( source.Init( 5, 3, ImageFormat::RGBA8888, 24 ) );
	FillPattern( source );
	ASSERT_TRUE( crop.Crop( 1, 1, 3, 2, &source ) );
	EXPECT_TRUE( crop.m_bOwnsBuffer );
	for ( int y = 0; y < 2; ++y )
		for ( int x = 0; x < 3; ++x )
			EXPECT_EQ( crop.GetPixelRGBA( x, y ), Pattern( x + 1, y + 1 ) );

	// The source views the buffer that the record owns: the crop still reads it whole.
	PixelImage_t ofItself;
	ofItself.AssignFrom( crop, false );
	ASSERT_TRUE( crop.Crop( 1, 0, 2, 2, &ofItself ) );
	EXPECT_EQ( crop.GetPixelRGBA( 0, 0 ), Pattern( 2, 1 ) );
	EXPECT_EQ( crop.GetPixelRGBA( 1, 1 ), Pattern( 3, 2 ) );
	image.Clear();
	source.Clear();
	crop.Clear();
}

TEST( PixelImage, RefusedCropsLeaveTheRecordAsItWas )
{
	CCapturedLog log;
	PixelImage_t image;
	ASSERT_TRUE( image.Init( 4, 4, ImageFormat::RGBA8888 ) );
	FillPattern( image );
	uint8_t *pBits = image.m_pBits;
	const int rects[][4] = { { 3, 0, 2, 1 }, { 0, 0, 4, 5 }, { -1, 0, 2, 2 }, { 0, 0, 0, 2 }, { INT_MAX, 0, 2, 2 } };
	for ( const auto &r : rects )
	{
		EXPECT_FALSE( image.Crop( r[0], r[1], r[2], r[3] ) );
		EXPECT_TRUE( log.OneError( "does not lie inside" ) );
		EXPECT_EQ( image.m_pBits, pBits );
		EXPECT_EQ( image.m_nWidth, 4 );
		EXPECT_TRUE( image.m_bOwnsBuffer );
	}
	image.Clear();

	// A crop whose buffer cannot be allocated (blocks of 4 KiB and more are refused; the log
	// lines stay below that).
	ASSERT_TRUE( image.Init( 64, 64, ImageFormat::RGBA8888 ) );
	FillPattern( image );
	pBits = image.m_pBits;
	{
		FailLargeAllocations fail( 4096 );
		EXPECT_FALSE( image.Crop( 0, 0, 40, 40 ) );
	}
	EXPECT_TRUE( log.OneError( "cannot allocate" ) );
	EXPECT_EQ( image.m_pBits, pBits );
	EXPECT_TRUE( image.m_bOwnsBuffer );
	EXPECT_EQ( image.m_nWidth, 64 );
	EXPECT_EQ( image.GetPixelRGBA( 63, 63 ), Pattern( 63, 63 ) );

	PixelImage_t empty, other;
	EXPECT_FALSE( other.Crop( 0, 0, 1, 1, &empty ) );   // an empty source changes nothing, quietly
	ExpectEmpty( other );
	EXPECT_TRUE( log.Quiet() );
	image.Clear();
}

TEST( PixelImage, CopyRectClipsToTheDestination )
{
	PixelImage_t source, dest;
	ASSERT_TRUE( source.Init( 4, 4, ImageFormat::RGBA8888 ) );
	FillPattern( source );
	ASSERT_TRUE( dest.Init( 3, 3, ImageFormat::ABGR8888 ) );
	auto reset = [&] {
		for ( int y = 0; y < 3; ++y )
			for ( int x = 0; x < 3; ++x )
				dest.SetPixelRGBA( x, y, 0 );
	};
	auto row = [&]( int y ) {
		std::vector<uint32_t> v;
		for ( int x = 0; x < 3; ++x )
			v.push_back( dest.GetPixelRGBA( x, y ) );
		return v;
	};

	// Destination x of -1: source columns from 2 on go to destination columns from 0 on.
	reset();
	dest.CopyRectFrom( source, 1, 0, 2, 1, -1, 0 );
	EXPECT_EQ( row( 0 ), ( std::vector<uint32_t>{ Pattern( 2, 0 ), 0, 0 } ) );

	// Cut at the right and bottom edges.
	reset();
	dest.CopyRectFrom( source, 0, 0, 4, 4, 1, 2 );
	EXPECT_EQ( row( 2 ), ( std::vector<uint32_t>{ 0, Pattern( 0, 0 ), Pattern( 1, 0 ) } ) );
	EXPECT_EQ( row( 1 ), ( std::vector<uint32_t>{ 0, 0, 0 } ) );

	// Negative y, and the whole image.
	reset();
	dest.CopyImageFrom( source, 0, -2 );
	EXPECT_EQ( row( 0 ), ( std::vector<uint32_t>{ Pattern( 0, 2 ), Pattern( 1, 2 ), Pattern( 2, 2 ) } ) );
	EXPECT_EQ( row( 2 ), ( std::vector<uint32_t>{ 0, 0, 0 } ) );

	// Nothing for a source rectangle outside the source, or a destination far away.
	reset();
	dest.CopyRectFrom( source, 2, 2, 3, 1, 0, 0 );
	dest.CopyRectFrom( source, -1, 0, 2, 2, 0, 0 );
	dest.CopyRectFrom( source, 0, 0, 2, 2, INT_MIN, INT_MIN );
	dest.CopyRectFrom( source, 0, 0, 2, 2, INT_MAX, 0 );
	for ( int y = 0; y < 3; ++y )
		EXPECT_EQ( row( y ), ( std::vector<uint32_t>{ 0, 0, 0 } ) );
	source.Clear();
	dest.Clear();
}
