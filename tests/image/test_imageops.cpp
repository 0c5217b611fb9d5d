// Whole-image operations: normal maps from heights (flat, sloped, wrapping at the edges),
// the signed normal-map layouts, renormalisation, and the geometric operations in place and
// out of place against a plain reference, with odd sides, strides, rows too long for any
// stack, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/imageops.h"
#include "image_test_helpers.h"

namespace
{
typedef std::vector<uint8_t> Bytes;

// An image whose pixel i holds bytes i * 16 + 1, i * 16 + 2, ...: every pixel distinct.
Bytes Numbered( int nPixels, int nBytes )
{
	Bytes b( size_t( nPixels * nBytes ) );
	for ( int i = 0; i < nPixels; ++i )
		for ( int k = 0; k < nBytes; ++k )
			b[size_t( i * nBytes + k )] = uint8_t( i * 16 + k + 1 );
	return b;
}

// Destination (x, y) = source (n - 1 - y, x).
Bytes ReferenceRotate90( const Bytes &src, int n, int nBytes )
{
	Bytes out( src.size() );
	for ( int y = 0; y < n; ++y )
		for ( int x = 0; x < n; ++x )
			memcpy( &out[size_t( ( y * n + x ) * nBytes )], &src[size_t( ( x * n + ( n - 1 - y ) ) * nBytes )],
				size_t( nBytes ) );
	return out;
}

Bytes Pixels( std::initializer_list<int> values )
{
	Bytes b;
	for ( int v : values )
		b.push_back( uint8_t( v ) );
	return b;
}
} // namespace

TEST( NormalMap, FromHeightsWithWrappingNeighbours )
{
	struct Case_t
	{
		int w, h;
		Bytes heights;   // height, alpha per pixel
		float flScale;
		Bytes normals;
	};
	const Case_t cases[] = {
		// Flat: straight up, alpha carried.
		{ 2, 2, Pixels( { 50, 1, 50, 2, 50, 3, 50, 4 } ), 4.0f,
			Pixels( { 128, 128, 255, 1, 128, 128, 255, 2, 128, 128, 255, 3, 128, 128, 255, 4 } ) },
		// One pixel: every neighbour is the pixel itself.
		{ 1, 1, Pixels( { 200, 7 } ), 1.0f, Pixels( { 128, 128, 255, 7 } ) },
		// Rising to the right: (-0.894, 0, 0.447); the right pixel's neighbour wraps to the left one.
		{ 2, 1, Pixels( { 0, 9, 255, 8 } ), 1.0f, Pixels( { 14, 128, 184, 9, 241, 128, 184, 8 } ) },
		// The last column takes the first column, the last row the first row.
		{ 3, 1, Pixels( { 0, 1, 0, 2, 255, 3 } ), 1.0f, Pixels( { 128, 128, 255, 1, 7, 128, 168, 2, 248, 128, 168, 3 } ) },
		{ 1, 3, Pixels( { 0, 1, 0, 2, 255, 3 } ), 1.0f, Pixels( { 128, 128, 255, 1, 128, 7, 168, 2, 128, 248, 168, 3 } ) },
	};
	for ( const Case_t &c : cases )
	{
		Bytes out( size_t( c.w * c.h * 4 ), 0xCD );
		ComputeNormalMapFromHeight( c.heights.data(), c.w, c.h, out.data(), c.flScale );
		EXPECT_EQ( out, c.normals ) << c.w << "x" << c.h;
	}
}

TEST( NormalMap, SignedLayoutsAndRenormalising )
{
	const Bytes normals = Pixels( { 128, 255, 0, 9, 128, 128, 255, 0 } );
	Bytes out( 8 );
	ConvertNormalMapToUVWQ8888( normals.data(), 2, 1, out.data() );
	EXPECT_EQ( out, Pixels( { 1, 128, 129, 138, 1, 1, 128, 129 } ) );
	ConvertNormalMapToUVLX8888( normals.data(), 1, 2, out.data() );
	EXPECT_EQ( out, Pixels( { 1, 128, 9, 255, 1, 1, 0, 255 } ) );
	Bytes uv( 4 );
	ConvertNormalMapToUV88( normals.data(), 2, 1, uv.data() );
	EXPECT_EQ( uv, Pixels( { 1, 128, 1, 1 } ) );

	Bytes map = Pixels( { 128, 128, 128, 7, 255, 128, 128, 9, 200, 200, 128, 0, 128, 128, 200, 3 } );
	NormalizeNormalMap( map.data(), 4 );
	EXPECT_EQ( map, Pixels( { 128, 128, 128, 7, 255, 128, 128, 9, 217, 217, 128, 0, 128, 128, 255, 3 } ) );
}

TEST( GeometricOps, QuarterAndHalfTurns )
{
	// [A B / C D] turns into [B D / A C], and half-way into [D C / B A].
	const Bytes abcd = Pixels( { 'A', 'B', 'C', 'D' } );
	Bytes out( 4 );
	ASSERT_TRUE( RotateImage90( abcd.data(), out.data(), 2, ImageFormat::I8 ) );
	EXPECT_EQ( out, Pixels( { 'B', 'D', 'A', 'C' } ) );
	ASSERT_TRUE( RotateImage180( abcd.data(), out.data(), 2, ImageFormat::I8 ) );
	EXPECT_EQ( out, Pixels( { 'D', 'C', 'B', 'A' } ) );

	// Every side, odd ones included, in place and out of place, for pixels of 1 to 16 bytes.
	for ( ImageFormat format : { ImageFormat::I8, ImageFormat::RGB888, ImageFormat::RGBA8888, ImageFormat::RGBA32323232F } )
	{
		const int nBytes = GetImageFormatDesc( format )->m_nBytesPerPixel;
		for ( int n = 1; n <= 9; ++n )
		{
			const Bytes src = Numbered( n * n, nBytes );
			const Bytes expect = ReferenceRotate90( src, n, nBytes );
			Bytes dest( src.size(), 0xCD );
			ASSERT_TRUE( RotateImage90( src.data(), dest.data(), n, format ) );
			EXPECT_EQ( dest, expect ) << "side " << n << ", " << nBytes << " bytes";
			Bytes inPlace = src;
			ASSERT_TRUE( RotateImage90( inPlace.data(), inPlace.data(), n, format ) );
			EXPECT_EQ( inPlace, expect ) << "in place, side " << n;
			ASSERT_TRUE( RotateImage180( src.data(), dest.data(), n, format ) );
			EXPECT_EQ( dest, ReferenceRotate90( expect, n, nBytes ) ) << "half turn, side " << n;
		}
	}
}

TEST( GeometricOps, VerticalFlips )
{
	// In place: rows 0 and 2 trade places, row 1 stays.
	Bytes image = Numbered( 6, 4 );
	const Bytes original = image;
	ASSERT_TRUE( FlipImageVertically( image.data(), image.data(), 2, 3, ImageFormat::RGBA8888 ) );
	EXPECT_EQ( memcmp( &image[0], &original[16], 8 ), 0 );
	EXPECT_EQ( memcmp( &image[8], &original[8], 8 ), 0 );
	EXPECT_EQ( memcmp( &image[16], &original[0], 8 ), 0 );
	ASSERT_TRUE( FlipImageVertically( image.data(), image.data(), 2, 3, ImageFormat::RGBA8888, 8 ) );   // packed stride
	EXPECT_EQ( image, original );

	// Out of place into rows 11 bytes apart; the gaps keep their bytes.
	Bytes dest( 33, 0xCD );
	ASSERT_TRUE( FlipImageVertically( original.data(), dest.data(), 2, 3, ImageFormat::RGBA8888, 11 ) );
	for ( int r = 0; r < 3; ++r )
	{
		EXPECT_EQ( memcmp( &dest[size_t( 11 * r )], &original[size_t( 8 * ( 2 - r ) )], 8 ), 0 ) << r;
		EXPECT_EQ( dest[size_t( 11 * r + 8 )], 0xCD );
	}
}

TEST( GeometricOps, AFlipInPlaceOfRowsLongerThanAnyStackIsSwappedInPieces )
{
	// Two rows of 16 MiB each.
	const int w = 1 << 20, h = 2;
	Bytes image( size_t( w ) * 16 * h );
	for ( size_t i = 0; i < image.size(); ++i )
		image[i] = uint8_t( i < image.size() / 2 ? 1 : 2 );
	image[0] = 7;
	ASSERT_TRUE( FlipImageVertically( image.data(), image.data(), w, h, ImageFormat::RGBA32323232F ) );
	EXPECT_EQ( image[1], 2 );
	EXPECT_EQ( image[image.size() / 2], 7 );
	EXPECT_EQ( image.back(), 1 );
}

TEST( GeometricOps, HorizontalFlipsAndTransposition )
{
	const Bytes original = Numbered( 6, 3 );   // 3 x 2, RGB888
	Bytes image = original;
	ASSERT_TRUE( FlipImageHorizontally( image.data(), image.data(), 3, 2, ImageFormat::RGB888 ) );
	for ( int y = 0; y < 2; ++y )
		for ( int x = 0; x < 3; ++x )
			EXPECT_EQ( memcmp( &image[size_t( ( y * 3 + x ) * 3 )], &original[size_t( ( y * 3 + 2 - x ) * 3 )], 3 ), 0 );
	Bytes dest( 2 * 12, 0xCD );
	ASSERT_TRUE( FlipImageHorizontally( original.data(), dest.data(), 3, 2, ImageFormat::RGB888, 12 ) );
	for ( int y = 0; y < 2; ++y )
	{
		EXPECT_EQ( memcmp( &dest[size_t( 12 * y )], &image[size_t( 9 * y )], 9 ), 0 );
		EXPECT_EQ( dest[size_t( 12 * y + 9 )], 0xCD );
	}

	for ( int n : { 0, 1, 2, 5 } )
	{
		Bytes square = Numbered( n * n, 2 );
		const Bytes before = square;
		ASSERT_TRUE( TransposeSquareImage( square.data(), n, ImageFormat::IA88 ) );
		for ( int r = 0; r < n; ++r )
			for ( int c = 0; c < n; ++c )
				EXPECT_EQ( memcmp( &square[size_t( ( r * n + c ) * 2 )], &before[size_t( ( c * n + r ) * 2 )], 2 ), 0 );
	}
}

TEST( GeometricOps, RefusalsTouchNoPixel )
{
	CCapturedLog log;
	Bytes src = Numbered( 16, 8 ), dest( 128, 0xCD );
	const Bytes srcBefore = src, destBefore = dest;
	struct Refusal_t
	{
		ImageFormat format;
		const char *pszError;
	};
	for ( const Refusal_t &r : { Refusal_t{ ImageFormat::DXT1, "not moved pixel by pixel" },
			  Refusal_t{ ImageFormat::ATI2N, "not moved pixel by pixel" }, Refusal_t{ ImageFormat::UNKNOWN, "not moved pixel by pixel" },
			  Refusal_t{ ImageFormat( 99 ), "is not an image format" } } )
	{
		EXPECT_FALSE( RotateImage90( src.data(), dest.data(), 4, r.format ) );
		EXPECT_TRUE( log.OneError( r.pszError ) );
		EXPECT_FALSE( RotateImage180( src.data(), dest.data(), 4, r.format ) );
		EXPECT_TRUE( log.OneError( r.pszError ) );
		EXPECT_FALSE( FlipImageVertically( src.data(), dest.data(), 4, 4, r.format ) );
		EXPECT_TRUE( log.OneError( r.pszError ) );
		EXPECT_FALSE( FlipImageHorizontally( src.data(), src.data(), 4, 4, r.format ) );
		EXPECT_TRUE( log.OneError( r.pszError ) );
		EXPECT_FALSE( TransposeSquareImage( src.data(), 4, r.format ) );
		EXPECT_TRUE( log.OneError( r.pszError ) );
	}
	// In place, a stride other than the packed row is refused.
	EXPECT_FALSE( FlipImageVertically( src.data(), src.data(), 4, 4, ImageFormat::RGBA8888, 20 ) );
	EXPECT_TRUE( log.OneError( "rows must be packed" ) );
	EXPECT_FALSE( FlipImageHorizontally( src.data(), src.data(), 4, 4, ImageFormat::RGBA8888, 32 ) );
	EXPECT_TRUE( log.OneError( "rows must be packed" ) );
	EXPECT_FALSE( FlipImageVertically( src.data(), dest.data(), 4, 4, ImageFormat::RGBA8888, 15 ) );
	EXPECT_TRUE( log.OneError( "shorter than a row" ) );
	EXPECT_FALSE( RotateImage90( src.data(), dest.data(), -2, ImageFormat::RGBA8888 ) );
	EXPECT_TRUE( log.OneError( "bad image size" ) );
	EXPECT_FALSE( FlipImageVertically( nullptr, dest.data(), 4, 4, ImageFormat::RGBA8888 ) );
	EXPECT_TRUE( log.OneError( "null image pointer" ) );
	EXPECT_EQ( src, srcBefore );
	EXPECT_EQ( dest, destBefore );
}
