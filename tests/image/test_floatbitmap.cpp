// Float bitmaps: layout of channels, copying, gamma conversion and the pixel operations.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "image/floatbitmap.h"
#include "image/imageconvert.h"
#include "image/pixelimage.h"
#include "math/colorspace.h"
#include "tests/image/image_test_helpers.h"

namespace
{

// Every log text captured since the last call, joined.
std::string LogText()
{
	return PlinTest_TakeLogText();
}

// A bitmap whose channel c at (x, y, z) holds the distinct value 1000 c + 100 z + 10 y + x.
void FillPattern( FloatBitMap_t &bm )
{
	// Channels without a plane are skipped and keep their constant. The values stay distinct while
	// x, y and z are below 10, and they are whole numbers a float holds exactly, so the tests can
	// compare with EXPECT_EQ.
	for ( int c = 0; c < 4; ++c )
		if ( bm.HasPerPixelChannel( c ) )
			for ( int z = 0; z < bm.NumSlices(); ++z )
				for ( int y = 0; y < bm.NumRows(); ++y )
					for ( int x = 0; x < bm.NumCols(); ++x )
						bm.Pixel( x, y, z, c ) = float( 1000 * c + 100 * z + 10 * y + x );
}

} // namespace

TEST( FloatBitMap, ChannelMaskDecidesPlanesAndConstants )
{
	// Bit c of the mask gives channel c its own plane: 7 is red, green and blue. A channel without
	// a plane reads as one constant at each pixel, and for alpha that starts at 1.
	FloatBitMap_t rgb( 4, 4, 1, 7 );
	EXPECT_EQ( rgb.ChannelMask(), 7u );
	EXPECT_FALSE( rgb.HasPerPixelChannel( FBM_ATTR_ALPHA ) );
	for ( int y = 0; y < 4; ++y )
		for ( int x = 0; x < 4; ++x )
			EXPECT_EQ( rgb.Pixel( x, y, 0, FBM_ATTR_ALPHA ), 1.0f );

	FloatBitMap_t rgba( 4, 4, 1, 15 );
	EXPECT_EQ( rgba.ChannelMask(), 15u );
	rgba.Pixel( 1, 2, 0, 3 ) = 0.25f;
	EXPECT_EQ( rgba.Pixel( 1, 2, 0, 3 ), 0.25f );
	// (2, 1) is the written position with its coordinates exchanged. Reading 0 there shows that
	// new planes are zeroed, alpha included, and that x and y are not mixed up.
	EXPECT_EQ( rgba.Pixel( 2, 1, 0, 3 ), 0.0f );

	// Colour constants start at 0.
	FloatBitMap_t redOnly( 3, 3, 1, 1 );
	EXPECT_EQ( redOnly.Pixel( 2, 2, 0, FBM_ATTR_GREEN ), 0.0f );
	EXPECT_EQ( redOnly.Pixel( 2, 2, 0, FBM_ATTR_ALPHA ), 1.0f );
}

TEST( FloatBitMap, InitLikeCarriesConstants )
{
	FloatBitMap_t pattern( 4, 4, 1, 1 );
	// On a channel without a plane, FillChannel sets the constant and adds no plane, so the mask
	// stays 1.
	pattern.FillChannel( FBM_ATTR_GREEN, 0.25f );
	pattern.FillChannel( FBM_ATTR_ALPHA, 0.5f );
	FloatBitMap_t like;
	// The size comes from the arguments; the channel mask and the constants come from the pattern.
	like.InitLike( 2, 3, 1, pattern );
	EXPECT_EQ( like.NumCols(), 2 );
	EXPECT_EQ( like.ChannelMask(), 1u );
	EXPECT_EQ( like.Pixel( 1, 2, 0, FBM_ATTR_GREEN ), 0.25f );
	EXPECT_EQ( like.Pixel( 1, 2, 0, FBM_ATTR_ALPHA ), 0.5f );
}

TEST( FloatBitMap, CopiesDropSourceConstants )
{
	CCapturedLog log;
	FloatBitMap_t src( 3, 2, 1, 7 );
	FillPattern( src );
	src.FillChannel( FBM_ATTR_ALPHA, 0.5f );

	FloatBitMap_t dst( 3, 2, 1, 15 );
	// The destination has an alpha plane and the source has none, so the plane is filled with the
	// default 1 although the source's constant is 0.5. Colour is copied: 2012 is channel 2 at (2,
	// 1).
	dst.LoadFromFloatBitmap( &src );
	EXPECT_EQ( dst.Pixel( 2, 1, 0, 0 ), 12.0f );
	EXPECT_EQ( dst.Pixel( 2, 1, 0, 2 ), 2012.0f );
	EXPECT_EQ( dst.Pixel( 2, 1, 0, FBM_ATTR_ALPHA ), 1.0f );   // the default, not the source's constant

	FloatBitMap_t copy;
	// Unlike LoadFromFloatBitmap, this call gives an empty bitmap the source's size and mask. The
	// alpha constant again returns to 1.
	copy.CopyFloatBitmap( &src );
	EXPECT_EQ( copy.ChannelMask(), 7u );
	EXPECT_EQ( copy.Pixel( 0, 0, 0, FBM_ATTR_ALPHA ), 1.0f );
	EXPECT_EQ( copy.Pixel( 1, 1, 0, 1 ), 1011.0f );
	log.Take();

	// A copy from itself keeps the bitmap.
	copy.CopyFloatBitmap( &copy );
	copy.LoadFromFloatBitmap( &copy );
	EXPECT_EQ( copy.Pixel( 1, 1, 0, 1 ), 1011.0f );

	FloatBitMap_t other( 2, 2, 1, 15 );
	other.FillChannels( 0.5f, 0.5f, 0.5f, 0.5f );
	// A 3 x 2 source does not fit a 2 x 2 bitmap: the call logs the mismatch and leaves the old
	// pixels, so 0.5 must still be there.
	other.LoadFromFloatBitmap( &src );
	EXPECT_NE( LogText().find( "Received improper bitmap size" ), std::string::npos );
	EXPECT_EQ( other.Pixel( 1, 1, 0, 0 ), 0.5f );
	// A null source is reported in the log, and the destination keeps its size.
	other.CopyFloatBitmap( nullptr );
	EXPECT_NE( LogText().find( "FloatBitMap_t::CopyFloatBitmap: Received NULL pointer!" ), std::string::npos );
	EXPECT_EQ( other.NumCols(), 2 );
}

TEST( FloatBitMap, LoadSubRegionReadsTheBoxAlsoFromItself )
{
	FloatBitMap_t src( 5, 4, 2, 15 );
	FillPattern( src );
	FloatBitMap_t sub;
	// The arguments after the source are the corner x, y, z and then width, height and depth. The
	// corner (1, 2, 1) becomes (0, 0, 0), so alpha there is 3000 + 100 + 20 + 1.
	sub.LoadSubRegion( &src, 1, 2, 1, 3, 2, 1 );
	// ASSERT stops the test on a wrong size, before the reads below could go outside the bitmap.
	ASSERT_EQ( sub.NumCols(), 3 );
	EXPECT_EQ( sub.NumRows(), 2 );
	EXPECT_EQ( sub.Pixel( 0, 0, 0, 3 ), 3000.0f + 100 + 20 + 1 );
	EXPECT_EQ( sub.Pixel( 2, 1, 0, 0 ), 100.0f + 30 + 3 );

	// Source and destination are the same object, so the box must be read before the old planes
	// are given up. Pixel (1, 1) then holds what was at (3, 2, 0).
	src.LoadSubRegion( &src, 2, 1, 0, 2, 2, 1 );
	ASSERT_EQ( src.NumCols(), 2 );
	EXPECT_EQ( src.Pixel( 1, 1, 0, 1 ), 1000.0f + 20 + 3 );
}

TEST( FloatBitMap, FromPixelImage )
{
	PixelImage_t image;
	ASSERT_TRUE( image.Init( 2, 1, ImageFormat::BGRA8888 ) );
	// The bytes are in memory order blue, green, red, alpha. The first pixel has red 30 and blue
	// 10, which the bitmap must return in channels 0 and 2, divided by 255.
	const uint8_t bytes[8] = { 10, 20, 30, 40, 255, 0, 128, 255 };
	memcpy( image.m_pBits, bytes, 8 );
	FloatBitMap_t bm( &image );
	EXPECT_EQ( bm.ChannelMask(), 15u );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 0 ), 30 / 255.0f );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 2 ), 10 / 255.0f );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 3 ), 40 / 255.0f );
	EXPECT_FLOAT_EQ( bm.Pixel( 1, 0, 0, 0 ), 128 / 255.0f );
	image.Clear();

	ASSERT_TRUE( image.Init( 1, 1, ImageFormat::BGR888 ) );
	// BGR888 has no alpha, so the mask becomes 7. Red is the third byte, 51 / 255 = 0.2.
	image.m_pBits[0] = 255, image.m_pBits[1] = 0, image.m_pBits[2] = 51;
	FloatBitMap_t rgb( &image );
	EXPECT_EQ( rgb.ChannelMask(), 7u );
	EXPECT_FLOAT_EQ( rgb.Pixel( 0, 0, 0, 0 ), 0.2f );
	EXPECT_FLOAT_EQ( rgb.Pixel( 0, 0, 0, 2 ), 1.0f );
	image.Clear();
}

TEST( FloatBitMap, GammaTypeFromName )
{
	CCapturedLog log;
	// "Unknown" is an accepted name and gives GAMMA_UNKNOWN without a message. An unrecognised
	// name returns the same value, so the log is what tells the two apart.
	const std::pair<const char *, GammaType_t> cases[] = {
		{ "Unknown", GAMMA_UNKNOWN }, { "linear", GAMMA_LINEAR }, { "SRGB", GAMMA_SRGB }, { "pwl", GAMMA_PWL },
		{ "1.8", GAMMA_1_8 }, { "2.0", GAMMA_2_0 }, { "2.2", GAMMA_2_2 }, { "2.5", GAMMA_2_5 },
	};
	for ( const auto &c : cases )
		EXPECT_EQ( GammaTypeFromName( c.first ), c.second ) << c.first;
	EXPECT_TRUE( log.Quiet() );
	EXPECT_EQ( GammaTypeFromName( nullptr ), GAMMA_UNKNOWN );
	EXPECT_EQ( GammaTypeFromName( "gamma" ), GAMMA_UNKNOWN );
	// The number in parentheses belongs to the expected text; a change to what the code logs there
	// has to be repeated here.
	EXPECT_NE( LogText().find( "floatbitmap(111): Unknown gamma type \"gamma\"!" ), std::string::npos );
}

TEST( FloatBitMap, GammaConversionsTouchOnlyPerPixelColour )
{
	struct Case_t
	{
		GammaType_t gamma;
		float in, toLinear;
	};
	const Case_t cases[] = {
		{ GAMMA_1_8, 0.5f, float( std::pow( 0.5, 1.8 ) ) },
		{ GAMMA_2_0, 0.5f, 0.25f },
		{ GAMMA_2_2, 0.5f, float( std::pow( 0.5, 2.2 ) ) },
		{ GAMMA_2_5, 0.5f, float( std::pow( 0.5, 2.5 ) ) },
		{ GAMMA_SRGB, 0.5f, SrgbGammaToLinear( 0.5f ) },
		{ GAMMA_PWL, 0.5f, PwlGammaToLinear( 0.5f ) },
		{ GAMMA_LINEAR, 0.5f, 0.5f },
		{ GAMMA_UNKNOWN, 0.5f, 0.5f },
	};
	for ( const Case_t &c : cases )
	{
		// The mask gives planes to red, blue and alpha and leaves green a constant, so one bitmap
		// shows converted colour beside the two kinds of channel that must keep their value.
		FloatBitMap_t bm( 2, 2, 2, 1 | 4 | 8 );
		bm.FillChannels( c.in, c.in, c.in, c.in );
		bm.ConvertGammaToLinear( c.gamma );
		EXPECT_FLOAT_EQ( bm.Pixel( 1, 1, 1, 0 ), c.toLinear ) << c.gamma;
		EXPECT_EQ( bm.Pixel( 1, 1, 1, 1 ), c.in ) << "constant green stays";
		EXPECT_FLOAT_EQ( bm.Pixel( 0, 1, 0, 2 ), c.toLinear );
		EXPECT_EQ( bm.Pixel( 1, 0, 1, 3 ), c.in ) << "alpha stays";
		bm.ConvertLinearToGamma( c.gamma );
		// Converting back must return the input, within 5e-3 for the sRGB and PWL curves and
		// within 1e-5 for the others.
		EXPECT_NEAR( bm.Pixel( 1, 1, 1, 0 ), c.in, c.gamma == GAMMA_SRGB || c.gamma == GAMMA_PWL ? 5e-3 : 1e-5 ) << c.gamma;
	}
	FloatBitMap_t bm( 1, 1, 1, 15 );
	bm.FillChannels( 0.5f, 0.5f, 0.5f, 0.5f );
	bm.ConvertGammaToLinear( GAMMA_2_2 );
	// A fixed number, 0.5 to the power 2.2, checks the curve without calling the same functions as
	// the table above.
	EXPECT_NEAR( bm.Pixel( 0, 0, 0, 0 ), 0.2176, 1e-4 );
}

TEST( FloatBitMap, SRGBEncodingMatchesTheFourLaneCurveOnAnyThreading )
{
	// 40 x 40 is threaded (more than 256 cells), 5 x 3 is not; rows below and above 32.
	for ( auto size : { std::pair<int, int>{ 40, 40 }, { 5, 3 }, { 7, 100 } } )
	{
		FloatBitMap_t bm( size.first, size.second, 2, 15 );
		// The expected values are taken before the conversion, because it overwrites the planes in
		// place.
		std::vector<float> expect;
		// The pattern steps through 0 to 1 inclusive in hundredths: at (1, 1, 0) it is 20 / 100 =
		// 0.2.
		for ( int z = 0; z < 2; ++z )
			for ( int y = 0; y < size.second; ++y )
				for ( int x = 0; x < size.first; ++x )
					bm.Pixel( x, y, z, 1 ) = float( ( x * 7 + y * 13 + z * 31 ) % 101 ) / 100.0f;
		for ( int z = 0; z < 2; ++z )
			for ( int y = 0; y < size.second; ++y )
				for ( int x = 0; x < size.first; ++x )
				{
					float lanes[4] = { bm.Pixel( x, y, z, 1 ), 0, 0, 0 };
					float out[4];
					// One value goes through the four-lane curve with zeros beside it. The later
					// comparison is exact, so a pixel's result must not depend on its neighbours,
					// on the thread, or on being a leftover at the end of a row 5 or 7 wide.
					StoreUnalignedSIMD( out, SrgbLinearToGammaSIMD( LoadUnalignedSIMD( lanes ) ) );
					expect.push_back( out[0] );
				}
		bm.Pixel( 0, 0, 0, 3 ) = 0.5f;
		bm.ConvertLinearToGamma( GAMMA_SRGB );
		// The index advances in the same z, y, x order in which the expected values were pushed;
		// changing one loop nest requires changing the other.
		size_t i = 0;
		for ( int z = 0; z < 2; ++z )
			for ( int y = 0; y < size.second; ++y )
				for ( int x = 0; x < size.first; ++x, ++i )
					ASSERT_EQ( bm.Pixel( x, y, z, 1 ), expect[i] ) << x << "," << y << "," << z;
		EXPECT_EQ( bm.Pixel( 0, 0, 0, 3 ), 0.5f );
	}
}

TEST( FloatBitMap, UnsupportedGammaTypes )
{
	FloatBitMap_t bm( 2, 2, 1, 15 );
	bm.FillChannels( 0.5f, 0.5f, 0.5f, 0.5f );
	{
		CCapturedLog log;
		// The value 8 has no conversion. In this direction the call logs an error and leaves the
		// pixels alone, while the opposite direction below ends the process.
		bm.ConvertLinearToGamma( GammaType_t( 8 ) );
		EXPECT_NE( LogText().find( "floatbitmap(395): Conversion not supported yet!" ), std::string::npos );
		EXPECT_EQ( bm.Pixel( 1, 1, 0, 0 ), 0.5f );
	}
	// Earlier tests leave pool threads behind: the child starts afresh.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// The exit happens in a child process, so the test itself goes on. The last argument is a
	// regular expression, hence the escaped parentheses.
	EXPECT_EXIT( bm.ConvertGammaToLinear( GammaType_t( 8 ) ), ::testing::ExitedWithCode( 1 ), "floatbitmap\\(295\\): Conversion not supported yet!" );
}

TEST( FloatBitMap, FlipsAndRotations )
{
	FloatBitMap_t one( 1, 3, 1, 15 );
	FillPattern( one );
	// With a width of 1 the flip has nothing to exchange and must leave the column as it was.
	one.FlipHorizontally();
	EXPECT_EQ( one.Pixel( 0, 2, 0, 1 ), 1020.0f );

	FloatBitMap_t five( 5, 2, 2, 15 );
	FillPattern( five );
	// An odd width leaves the middle column in place: column x takes the value of column 4 - x,
	// and column 2 takes its own.
	five.FlipHorizontally();
	for ( int x = 0; x < 5; ++x )
		EXPECT_EQ( five.Pixel( x, 1, 1, 3 ), float( 3000 + 100 + 10 + ( 4 - x ) ) );
	five.FlipVertically();
	// After both flips the top-left pixel of slice 1 comes from (4, 1): 100 + 10 + 4.
	EXPECT_EQ( five.Pixel( 0, 0, 1, 0 ), float( 100 + 10 + 4 ) );

	// Source W x H = 3 x 2; (x, y) in the result reads the source at the pick.
	struct Rot_t
	{
		// The operation is a pointer to a member function; w and h are the size it must produce,
		// and pick maps a position in the result back to the source position it reads.
		void ( FloatBitMap_t::*op )();
		int w, h;
		std::pair<int, int> ( *pick )( int x, int y );
	};
	// The quarter turns exchange width and height. For Rotate90, result (0, 0) reads source (0,
	// 1), and for Rotate270 it reads (2, 0).
	const Rot_t rots[] = {
		{ &FloatBitMap_t::Rotate90, 2, 3, []( int x, int y ) { return std::pair<int, int>{ y, 2 - 1 - x }; } },
		{ &FloatBitMap_t::Rotate180, 3, 2, []( int x, int y ) { return std::pair<int, int>{ 3 - 1 - x, 2 - 1 - y }; } },
		{ &FloatBitMap_t::Rotate270, 2, 3, []( int x, int y ) { return std::pair<int, int>{ 3 - 1 - y, x }; } },
	};
	for ( const Rot_t &r : rots )
	{
		FloatBitMap_t bm( 3, 2, 2, 7 );
		FillPattern( bm );
		( bm.*r.op )();
		// The size is asserted first because the loops below index the bitmap with the expected w
		// and h.
		ASSERT_EQ( bm.NumCols(), r.w );
		ASSERT_EQ( bm.NumRows(), r.h );
		EXPECT_EQ( bm.ChannelMask(), 7u );
		for ( int z = 0; z < 2; ++z )
			for ( int y = 0; y < r.h; ++y )
				for ( int x = 0; x < r.w; ++x )
				{
					auto s = r.pick( x, y );
					// FillPattern makes the value name its own source position, so a wrong mapping
					// fails with a number that tells which pixel was read.
					EXPECT_EQ( bm.Pixel( x, y, z, 2 ), float( 2000 + 100 * z + 10 * s.second + s.first ) );
				}
	}
	// Clockwise: the bottom-left pixel becomes the top-left one.
	FloatBitMap_t bm( 3, 2, 1, 15 );
	FillPattern( bm );
	bm.Rotate90();
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 0 ), 10.0f );   // source (0, 1)
	EXPECT_EQ( bm.Pixel( 1, 0, 0, 0 ), 0.0f );    // source (0, 0)
}

TEST( FloatBitMap, StatisticsAndPerValueOperations )
{
	FloatBitMap_t bm( 2, 2, 1, 1 | 2 | 8 );
	bm.Pixel( 0, 0, 0, 0 ) = 3.0f;
	bm.Pixel( 0, 0, 0, 1 ) = 4.0f;
	bm.Pixel( 1, 1, 0, 0 ) = -1.0f;
	bm.FillChannel( FBM_ATTR_BLUE, 0.5f );
	// Averages run over all four pixels, unwritten ones included: (3 - 1) / 4 = 0.5. Blue has no
	// plane, so its average is the constant.
	EXPECT_FLOAT_EQ( bm.AverageRGB().x, 0.5f );
	EXPECT_FLOAT_EQ( bm.AverageRGB().z, 0.5f );
	EXPECT_FLOAT_EQ( bm.AverageRGBA().w, 0.0f );
	// The constant blue counts towards the length: 9 + 16 + 0.25 = 25.25 at pixel (0, 0).
	EXPECT_FLOAT_EQ( bm.MaxRGBLength(), std::sqrt( 25.25f ) );

	bm.RaiseRGBToPower( 2.0f );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 0 ), 9.0f );
	EXPECT_EQ( bm.Pixel( 1, 1, 0, 0 ), 0.0f );        // negative taken as 0
	EXPECT_EQ( bm.Pixel( 1, 0, 0, 2 ), 0.25f );       // a constant is raised once, not once per pixel

	// The logarithm is taken of 1 + x, so 9 becomes ln 10 and 0 stays 0. ExpRGB is the inverse,
	// and both also act on the constant blue, which must come back as 0.25.
	bm.LogRGB();
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 0 ), std::log( 10.0f ) );
	bm.ExpRGB();
	EXPECT_NEAR( bm.Pixel( 0, 0, 0, 0 ), 9.0f, 1e-5 );
	EXPECT_NEAR( bm.Pixel( 1, 0, 0, 2 ), 0.25f, 1e-6 );

	// Scaling differs from the calls above: it changes the planes, 9 to 18, and leaves the
	// constant alone.
	bm.ScaleChannels( 2.0f );
	EXPECT_NEAR( bm.Pixel( 0, 0, 0, 0 ), 18.0f, 1e-4 );
	EXPECT_NEAR( bm.Pixel( 1, 0, 0, 2 ), 0.25f, 1e-6 );   // constants are not scaled
}

TEST( FloatBitMap, PackRedIntoAlphaEndsWithAnAlphaPlane )
{
	// The masks cover an alpha plane that has to be created (7), one that already exists (15), and
	// green held as a constant (1 | 4).
	for ( uint32_t nMask : { 7u, 15u, 1u | 4u } )
	{
		FloatBitMap_t bm( 3, 2, 1, nMask );
		FillPattern( bm );
		// Where green has a plane, filling it would overwrite the pattern that is checked below.
		if ( !( nMask & 2 ) )
			bm.FillChannel( FBM_ATTR_GREEN, 0.75f );
		bm.PackRedIntoAlpha();
		EXPECT_TRUE( bm.HasPerPixelChannel( FBM_ATTR_ALPHA ) ) << nMask;
		for ( int y = 0; y < 2; ++y )
			for ( int x = 0; x < 3; ++x )
			{
				// Alpha takes over the red values, while red and blue are cleared. Green passes
				// through unchanged, whether plane or constant.
				EXPECT_EQ( bm.Pixel( x, y, 0, 3 ), float( 10 * y + x ) ) << nMask;
				EXPECT_EQ( bm.Pixel( x, y, 0, 0 ), 0.0f );
				EXPECT_EQ( bm.Pixel( x, y, 0, 2 ), 0.0f );
				EXPECT_EQ( bm.Pixel( x, y, 0, 1 ), ( nMask & 2 ) ? float( 1000 + 10 * y + x ) : 0.75f );
			}
	}
}

TEST( FloatBitMap, FindChannelBounds )
{
	FloatBitMap_t bm( 9, 11, 1, 15 );
	int minX, minY, maxX, maxY;
	bm.FindChannelBounds( &minX, &minY, &maxX, &maxY, 3, 0.0f );
	// With nothing above the threshold the minimum is the size, 9 and 11, and the maximum is the
	// last index, 8 and 10. A minimum above the maximum is therefore the sign of an empty result.
	EXPECT_EQ( std::vector<int>( { minX, minY, maxX, maxY } ), std::vector<int>( { 9, 11, 8, 10 } ) );
	bm.Pixel( 5, 7, 0, 3 ) = 0.5f;
	bm.FindChannelBounds( &minX, &minY, &maxX, &maxY, 3, 0.0f );
	// Both ends are inclusive, so a single pixel gives equal minimum and maximum.
	EXPECT_EQ( std::vector<int>( { minX, minY, maxX, maxY } ), std::vector<int>( { 5, 7, 5, 7 } ) );
	bm.FindChannelBounds( &minX, &minY, &maxX, &maxY, 3, 0.5f );   // not above the threshold
	EXPECT_EQ( minX, 9 );
	bm.Pixel( 1, 2, 0, 3 ) = 1.0f;
	bm.FindChannelBounds( &minX, &minY, &maxX, &maxY, 3, 0.0f );
	EXPECT_EQ( std::vector<int>( { minX, minY, maxX, maxY } ), std::vector<int>( { 1, 2, 5, 7 } ) );
}

TEST( FloatBitMap, DrawLineVisitsBresenhamPixelsAndSkipsOutside )
{
	struct Case_t
	{
		int x0, y0, x1, y1;
		std::set<std::pair<int, int>> pixels;
	};
	// On the line to (4, 2) the exact height at x = 1 is 0.5 and at x = 3 is 1.5; both ties go to
	// the smaller y, giving (1, 0) and (3, 1). The reversed line must settle ties the same way.
	const Case_t cases[] = {
		{ 0, 0, 4, 2, { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 1 }, { 4, 2 } } },
		{ 4, 2, 0, 0, { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 1 }, { 4, 2 } } },   // ends swapped: the same pixels
		{ 1, 0, 1, 3, { { 1, 0 }, { 1, 1 }, { 1, 2 }, { 1, 3 } } },
		{ 0, 3, 3, 0, { { 0, 3 }, { 1, 2 }, { 2, 1 }, { 3, 0 } } },
		{ 2, 2, 2, 2, { { 2, 2 } } },
		{ -3, -3, 7, 7, { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 } } },   // clipped to the 5 x 5 bitmap
		{ -100, 2, 100, 2, { { 0, 2 }, { 1, 2 }, { 2, 2 }, { 3, 2 }, { 4, 2 } } },
		{ 10, 10, 20, 30, {} },
	};
	for ( const Case_t &c : cases )
	{
		FloatBitMap_t bm( 5, 5, 1, 15 );
		bm.DrawLine( c.x0, c.y0, c.x1, c.y1, 1, 1.0f );
		std::set<std::pair<int, int>> got;
		// Planes start at 0 and the line writes 1, so a nonzero value marks a drawn pixel.
		for ( int y = 0; y < 5; ++y )
			for ( int x = 0; x < 5; ++x )
				if ( bm.Pixel( x, y, 0, 1 ) != 0.0f )
					got.insert( { x, y } );
		EXPECT_EQ( got, c.pixels ) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
	}
}

TEST( FloatBitMap, DilateIntoTransparentUsesAlphaWeightedColours )
{
	FloatBitMap_t bm( 3, 1, 1, 15 );
	bm.Pixel( 0, 0, 0, 0 ) = 1.0f;
	bm.Pixel( 0, 0, 0, 3 ) = 1.0f;
	bm.Pixel( 2, 0, 0, 2 ) = 1.0f;
	bm.Pixel( 2, 0, 0, 3 ) = 0.5f;
	bm.Pixel( 1, 0, 0, 1 ) = 0.9f;   // transparent: replaced
	bm.DilateIntoTransparent( 1 );
	// The neighbours are weighted by alpha: red counts 1 and blue 0.5, a total of 1.5, so red is 1
	// / 1.5 = 2/3 and blue 0.5 / 1.5 = 1/3. Green comes from neither and drops to 0.
	EXPECT_FLOAT_EQ( bm.Pixel( 1, 0, 0, 0 ), 2.0f / 3.0f );
	EXPECT_FLOAT_EQ( bm.Pixel( 1, 0, 0, 1 ), 0.0f );
	EXPECT_FLOAT_EQ( bm.Pixel( 1, 0, 0, 2 ), 1.0f / 3.0f );
	// The pixel gets a new colour but stays transparent.
	EXPECT_EQ( bm.Pixel( 1, 0, 0, 3 ), 0.0f );
	EXPECT_EQ( bm.Pixel( 2, 0, 0, 2 ), 1.0f );   // opaque pixels keep their colour
}

TEST( FloatBitMap, RGBM )
{
	FloatBitMap_t bm( 2, 1, 1, 15 );
	bm.Pixel( 0, 0, 0, 0 ) = 8.0f;
	bm.Pixel( 0, 0, 0, 1 ) = 4.0f;
	bm.EncodeRGBM( 8.0f );
	// The multiplier stored in alpha is the largest channel over the range, 8 / 8 = 1. Colour is
	// divided by multiplier times range, so green is 4 / 8 = 0.5.
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 3 ), 1.0f );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 0 ), 1.0f );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 1 ), 0.5f );
	for ( int c = 0; c < 4; ++c )
		EXPECT_EQ( bm.Pixel( 1, 0, 0, c ), 0.0f );
	bm.DecodeRGBM( 8.0f );
	// Decoding truncates the channels to 255ths, so the round trip may lose up to one step of 8 /
	// 255.
	EXPECT_NEAR( bm.Pixel( 0, 0, 0, 0 ), 8.0f, 8.0f / 255 );
	EXPECT_NEAR( bm.Pixel( 0, 0, 0, 1 ), 4.0f, 8.0f / 255 );

	FloatBitMap_t dst( 2, 1, 1, 15 );
	FloatBitMap_t src( 2, 1, 1, 15 );
	src.FillChannels( 2.0f, 1.0f, 0.0f, 1.0f );
	src.EncodeRGBMPixel( &dst, 1, 0, 64.0f, 8.0f );
	EXPECT_EQ( dst.Pixel( 1, 0, 0, 3 ), 64.0f );
	// The multiplier 64 counts in 255ths and is stored in alpha unscaled. The colour is divided by
	// 64 * 8 / 255, about 2.008, so red 2 becomes about 0.996.
	EXPECT_FLOAT_EQ( dst.Pixel( 1, 0, 0, 0 ), 2.0f / ( 64.0f * ( 8.0f / 255.0f ) ) );
	// A multiplier below 1 has no whole part to divide by: the colour is 0, not infinite.
	src.EncodeRGBMPixel( &dst, 0, 0, 0.5f, 8.0f );
	EXPECT_EQ( dst.Pixel( 0, 0, 0, 0 ), 0.0f );

	// Values beyond the int range are truncated as values, not wrapped through an int.
	FloatBitMap_t big( 1, 1, 1, 15 );
	big.FillChannels( 1e8f, 0.5f, 0.0f, 1.0f );
	big.DecodeRGBM( 1.0f );
	EXPECT_NEAR( big.Pixel( 0, 0, 0, 0 ), 1e8f, 1e3f );
	// Green 0.5 is 127.5 in 255ths and truncates to 127, so the expected value is about 0.498, not
	// 0.5.
	EXPECT_FLOAT_EQ( big.Pixel( 0, 0, 0, 1 ), float( int( 0.5f * 255.0f ) ) * 0.003921569f * ( 255 * 0.003921569f ) );
	src.EncodeRGBMPixel( &dst, 1, 0, 1e10f, 8.0f );
	EXPECT_GT( dst.Pixel( 1, 0, 0, 0 ), 0.0f );
	// The colour is about 2 / (1e10 * 8 / 255) = 6.4e-9: tiny but positive. A multiplier wrapped
	// through an int would give a different size or sign.
	EXPECT_LT( dst.Pixel( 1, 0, 0, 0 ), 1e-8f );
}

TEST( FloatBitMap, RGBMBytesMatchTheFormatConverter )
{
	// Float RGB into RGBA8888 is the converter's RGBM with range 8.
	const float colours[][3] = { { 8, 4, 0 }, { 0, 0, 0 }, { 100, 0.5f, 3 }, { 0.001f, 0.002f, 0.003f }, { -1, 0.25f, 0.125f },
		{ 7.99f, 7.98f, 0.01f }, { 1, 1, 1 }, { 0.03125f, 6.5f, 2.2f }, { NAN, 1, 2 } };
	const int n = int( std::size( colours ) );
	FloatBitMap_t bm( n, 1, 1, 15 );
	for ( int i = 0; i < n; ++i )
		for ( int c = 0; c < 3; ++c )
			bm.Pixel( i, 0, 0, c ) = colours[i][c];
	std::vector<uint8_t> ours( n * 4 ), theirs( n * 4 );
	// Encoding has to come before WriteToBuffer, which then stores the four channels as bytes. The
	// range 8 must equal the converter's, or the two buffers differ.
	bm.EncodeRGBM( 8.0f );
	ASSERT_TRUE( bm.WriteToBuffer( ours.data(), n * 4, ImageFormat::RGBA8888 ) );
	// The colour table is itself a tightly packed one-row image of three floats per pixel, so the
	// converter reads it directly, without passing through a FloatBitMap_t.
	ASSERT_TRUE( ConvertImageBetweenFormats( colours, ImageFormat::RGB323232F, theirs.data(), ImageFormat::RGBA8888, n, 1 ) );
	// Equality is byte for byte, also for the inputs outside the range: 100, -1 and NaN.
	EXPECT_EQ( ours, theirs );
}
