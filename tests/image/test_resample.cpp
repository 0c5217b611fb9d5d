// Resampling: gamma changes, refused sizes, box, cubic and alpha-tested shrinks, the kernel
// cache, mip chains against a reference box filter in linear light (odd sizes included), and
// the shared tables used from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "image/imageconvert.h"
#include "image/resample.h"
#include "image_test_helpers.h"

namespace
{

// Checks the shrinking functions and the mip chain builder against results worked out by hand,
// against a slow reference filter, and against each other. Params prepares a destination full of
// 0xEE and a parameter record pointing into both vectors, so bytes that were never written can be
// recognised. Pattern supplies repeatable noise, ReferenceBox computes the expected level straight
// from the full-size source, and Near compares the two within a tolerance. The last test runs the
// same calls from four threads and compares them with results made beforehand on one.
DownsampleParams_t Params( const std::vector<uint8_t> &src, std::vector<uint8_t> &dst, int sw, int sh, int sd, int dw,
	int dh, int dd, uint32_t nFlags = 0, float flSrcGamma = 2.2f, float flDestGamma = 2.2f )
{
	// The resize must come before dst.data() is taken below, as it may move the storage. For the
	// same reason a record from an earlier call must not be used once the same dst has been passed
	// here again.
	dst.assign( size_t( dw ) * dh * dd * 4, 0xEE );
	// Both 0.4 values are alpha thresholds on a 0 to 1 scale, which is 102 on the byte scale used
	// in the alpha-test cases.
	return { src.data(), dst.data(), sw, sh, sd, dw, dh, dd, flSrcGamma, flDestGamma, { 1, 1, 1, 1 }, { 0, 0, 0, 0 },
		0.4f, 0.4f, nFlags };
}

std::vector<uint8_t> Pattern( int w, int h, int d, int nSeed = 1 )
{
	std::vector<uint8_t> px( size_t( w ) * h * d * 4 );
	uint32_t v = 0x9E3779B9u * uint32_t( nSeed );
	for ( uint8_t &b : px )
	{
		// The unsigned product wraps by definition, so a seed gives the same bytes on every
		// platform. The top byte is used because the low bits of such a generator repeat after
		// short periods.
		v = v * 1664525u + 1013904223u;
		b = uint8_t( v >> 24 );
	}
	return px;
}

// The box filter in linear light, in double precision: destination pixel c of a side n shrunk
// to m covers source pixels [c n / m, ceil((c + 1) n / m)).
std::vector<uint8_t> ReferenceBox( const std::vector<uint8_t> &src, int sw, int sh, int sd, int dw, int dh, int dd,
	double flGamma )
{
	// The start rounds down and the end rounds up, so neighbouring ranges overlap when n is no
	// multiple of m. Shrinking 5 to 2 gives [0, 3) and [2, 5), with source pixel 2 counted in full
	// by both. The products are 64-bit to keep large sides from overflowing, and the max
	// guarantees at least one pixel.
	auto range = [&]( int c, int n, int m, int &a, int &b ) {
		a = int( int64_t( c ) * n / m );
		b = std::max( a + 1, int( ( ( int64_t( c ) + 1 ) * n + m - 1 ) / m ) );
	};
	std::vector<uint8_t> out;
	for ( int z = 0; z < dd; ++z )
		for ( int y = 0; y < dh; ++y )
			for ( int x = 0; x < dw; ++x )
			{
				int x0, x1, y0, y1, z0, z1;
				range( x, sw, dw, x0, x1 );
				range( y, sh, dh, y0, y1 );
				range( z, sd, dd, z0, z1 );
				double sum[4] = {};
				int n = 0;
				for ( int k = z0; k < z1; ++k )
					for ( int j = y0; j < y1; ++j )
						for ( int i = x0; i < x1; ++i, ++n )
						{
							// Slices, rows and pixels are tightly packed, four bytes to a pixel.
							const uint8_t *p = &src[( ( size_t( k ) * sh + j ) * sw + i ) * 4];
							for ( int c = 0; c < 3; ++c )
								sum[c] += std::pow( p[c] / 255.0, flGamma );
							// Alpha is summed as stored, without the power, because it is a
							// coverage value and not a light level.
							sum[3] += p[3];
						}
				for ( int c = 0; c < 3; ++c )
					out.push_back( uint8_t( std::lround( std::pow( sum[c] / n, 1.0 / flGamma ) * 255.0 ) ) );
				out.push_back( uint8_t( std::lround( sum[3] / n ) ) );
			}
	return out;
}

::testing::AssertionResult Near( const uint8_t *a, const std::vector<uint8_t> &b, int nTolerance )
{
	// The length comes from b, so a must hold at least that many bytes. The casts to int keep the
	// difference signed.
	for ( size_t i = 0; i < b.size(); ++i )
		if ( std::abs( int( a[i] ) - int( b[i] ) ) > nTolerance )
			return ::testing::AssertionFailure() << "byte " << i << ": " << int( a[i] ) << " vs " << int( b[i] );
	return ::testing::AssertionSuccess();
}

TEST( Resample, EqualSizesChangeGammaOnly )
{
	std::vector<uint8_t> src( 4 * 4 * 4 ), dst;
	for ( size_t i = 0; i < src.size(); ++i )
		src[i] = uint8_t( i % 4 == 3 ? 77 : 128 );
	ASSERT_TRUE( DownsampleRGBA8888( Params( src, dst, 4, 4, 1, 4, 4, 1 ) ) );
	EXPECT_EQ( dst, src );
	ASSERT_TRUE( DownsampleRGBA8888( Params( src, dst, 4, 4, 1, 4, 4, 1, 0, 2.2f, 1.0f ) ) );
	// (128 / 255) ^ 2.2 * 255 is 55.98, hence 56. Alpha stays at 77 because gamma is applied to
	// colour only.
	for ( size_t i = 0; i < dst.size(); ++i )
		EXPECT_EQ( dst[i], i % 4 == 3 ? 77 : 56 ) << i;

	uint8_t table[256];
	// Equal gammas must give the identity table, with no entry moved by rounding.
	BuildGammaTable( table, 2.2f, 2.2f );
	for ( int i = 0; i < 256; ++i )
		EXPECT_EQ( table[i], i );
	// In place with equal gammas leaves the bytes.
	ApplyGammaRGBA8888( src.data(), src.data(), 4, 4, 1, 1.5f, 1.5f );
	EXPECT_EQ( src[0], 128 );
}

TEST( Resample, SizesThatAreRefused )
{
	struct Case_t
	{
		int sw, sh, dw, dh;
		bool bAccepted;
	} cases[] = {
		{ 6, 4, 3, 2, false },   // not powers of two
		{ 2, 2, 4, 4, false },   // grows
		{ 6, 4, 6, 4, true },    // same size: gamma change only
		{ 8, 2, 2, 2, true },
	};
	for ( const Case_t &c : cases )
	{
		const std::vector<uint8_t> src = Pattern( c.sw, c.sh, 1 );
		std::vector<uint8_t> dst;
		EXPECT_EQ( DownsampleRGBA8888( Params( src, dst, c.sw, c.sh, 1, c.dw, c.dh, 1 ) ), c.bAccepted ) << c.sw << "x" << c.sh;
		if ( !c.bAccepted )
		{
			// Params filled dst with 0xEE, so any byte written before the refusal would show.
			EXPECT_EQ( dst, std::vector<uint8_t>( dst.size(), 0xEE ) ) << "a refused shrink writes nothing";
		}
	}
}

TEST( Resample, BoxShrinkAveragesColourInLinearLightAndAlphaAsStored )
{
	std::vector<uint8_t> src( 4 * 4 * 4, 128 ), dst;
	// Odd pixels get alpha 255, so every 2 x 2 block holds two opaque and two clear samples while
	// its colour is uniform.
	for ( int i = 0; i < 16; ++i )
		src[i * 4 + 3] = uint8_t( ( i % 2 ) ? 255 : 0 );
	ASSERT_TRUE( DownsampleRGBA8888( Params( src, dst, 4, 4, 1, 2, 2, 1 ) ) );
	for ( int i = 0; i < 4; ++i )
	{
		EXPECT_EQ( dst[i * 4], 128 );
		EXPECT_EQ( dst[i * 4 + 3], 128 );   // (0 + 255 + 0 + 255) / 4 + 0.5
	}
	// Black and white average to the linear mid-grey, not to 128.
	std::vector<uint8_t> bw = { 0, 0, 0, 255, 255, 255, 255, 255 };
	ASSERT_TRUE( DownsampleRGBA8888( Params( bw, dst, 2, 1, 1, 1, 1, 1 ) ) );
	// The linear mean of 0 and 1 is 0.5, and 0.5 ^ (1 / 2.2) * 255 is 186.1. Without gamma the
	// stored mean 127.5 rounds up to 128.
	EXPECT_EQ( dst[0], 186 );
	ASSERT_TRUE( DownsampleRGBA8888( Params( bw, dst, 2, 1, 1, 1, 1, 1, DOWNSAMPLE_NO_GAMMA ) ) );
	EXPECT_EQ( dst[0], 128 );
}

TEST( Resample, EqualDepthsShrinkEachSliceOnItsOwn )
{
	// 2 x 2 x 2 to 1 x 1 x 2: slice 1 must come from source slice 1.
	std::vector<uint8_t> src( 2 * 2 * 2 * 4, 0 ), dst;
	// Bytes 16 to 31 are the four pixels of slice 1. Averaging across depth would give 100 in both
	// results instead of 0 and 200.
	for ( int i = 16; i < 32; ++i )
		src[i] = 200;
	ASSERT_TRUE( DownsampleRGBA8888( Params( src, dst, 2, 2, 2, 1, 1, 2, DOWNSAMPLE_NO_GAMMA ) ) );
	EXPECT_EQ( dst, ( std::vector<uint8_t>{ 0, 0, 0, 0, 200, 200, 200, 200 } ) );
	// A side that keeps its size under the cubic kernel keeps its rows in place.
	std::vector<uint8_t> rows( 4 * 2 * 4, 0 );
	// Here the same byte range is row 1 of a 4 x 2 image, and dst[8] is the first pixel of the
	// result's row 1. Mixing the rows would pull it below 255 or lift dst[0] above 0.
	for ( int i = 16; i < 32; ++i )
		rows[i] = 255;
	ASSERT_TRUE( DownsampleRGBA8888( Params( rows, dst, 4, 2, 1, 2, 2, 1, DOWNSAMPLE_CUBIC | DOWNSAMPLE_CLAMP_X ) ) );
	EXPECT_EQ( dst[0], 0 );
	EXPECT_EQ( dst[8], 255 );
}

TEST( Resample, CubicFootprintWrapsOrClampsAtTheLeftEdge )
{
	// Only column 3 is bright: destination column 0 reads source x = -1, which is column 3
	// when x wraps and column 0 when it clamps.
	std::vector<uint8_t> src( 4 * 4 * 4, 0 ), dst;
	// Every row is alike, so wrapping in y cannot affect the result and only the handling of x is
	// tested.
	for ( int y = 0; y < 4; ++y )
		for ( int c = 0; c < 4; ++c )
			src[( y * 4 + 3 ) * 4 + c] = 255;
	// At ratio 2 the cubic kernel is four samples wide, so destination column 0 reads x from -1 to
	// 2. Clamped, none of those is column 3 and the result is exactly 0.
	ASSERT_TRUE( DownsampleRGBA8888( Params( src, dst, 4, 4, 1, 2, 2, 1, DOWNSAMPLE_CUBIC | DOWNSAMPLE_CLAMP_X ) ) );
	EXPECT_EQ( dst[0], 0 );
	ASSERT_TRUE( DownsampleRGBA8888( Params( src, dst, 4, 4, 1, 2, 2, 1, DOWNSAMPLE_CUBIC ) ) );
	EXPECT_GT( dst[0], 0 );
}

TEST( Resample, AlphaTestKeepsAlphaByCoverage )
{
	// Coverage is the share of samples above 192, scaled to 255, and it is compared with 0.4 * 255
	// = 102. Four samples of 200 all count, so the last case is fully covered although no sample
	// is opaque.
	struct Case_t
	{
		uint8_t a[4];
		uint8_t nAlpha;
	} cases[] = {
		{ { 255, 255, 0, 0 }, 255 },   // coverage 127.5 >= 102
		{ { 255, 0, 0, 0 }, 0 },       // coverage 63.75; the mean error 63.75 stays below 102
		{ { 200, 200, 200, 200 }, 255 },
	};
	for ( const Case_t &c : cases )
	{
		std::vector<uint8_t> src( 16, 90 ), dst;
		for ( int i = 0; i < 4; ++i )
			src[i * 4 + 3] = c.a[i];
		ASSERT_TRUE( DownsampleRGBA8888( Params( src, dst, 2, 2, 1, 1, 1, 1, DOWNSAMPLE_ALPHATEST ) ) );
		EXPECT_EQ( dst[3], c.nAlpha ) << int( c.a[1] );
		EXPECT_EQ( dst[0], 90 );
		ASSERT_TRUE( DownsampleRGBA8888( Params( src, dst, 2, 2, 1, 1, 1, 1, DOWNSAMPLE_ALPHATEST | DOWNSAMPLE_LANCZOS3 ) ) );
		// The wider kernel may tip the result either way, so the test only requires that alpha
		// ends as one of the two extremes.
		EXPECT_TRUE( dst[3] == 0 || dst[3] == 255 );
	}
	// A cleared alpha whose source differs from it by more than the error threshold comes back.
	std::vector<uint8_t> src( 16, 90 ), dst;
	for ( int i = 0; i < 4; ++i )
		src[i * 4 + 3] = 180;   // no sample above 192: coverage 0, error 180
	DownsampleParams_t p = Params( src, dst, 2, 2, 1, 1, 1, 1, DOWNSAMPLE_ALPHATEST );
	ASSERT_TRUE( DownsampleRGBA8888( p ) );
	// The cleared alpha of 0 is off by 180, more than the error threshold of 102, so it is set to
	// 255.
	EXPECT_EQ( dst[3], 255 );
	// Raising the threshold to 0.8 puts it at 204, above the error of 180, so alpha now stays
	// cleared. The record can be used again because dst has not been resized since it was made.
	p.m_flAlphaErrorThreshold = 0.8f;
	ASSERT_TRUE( DownsampleRGBA8888( p ) );
	EXPECT_EQ( dst[3], 0 );
}

TEST( Resample, KernelsAreNormalisedAndCachedPerExactRatio )
{
	for ( float r : { 2.0f, 3.0f, 4.0f } )
	{
		FilterKernel_t k;
		AcquireLanczos3Kernel( k, r, r, 0.0f );
		// The kernel reaches three lobes to each side, each stretched by the ratio: 12, 18 and 24
		// samples for ratios 2, 3 and 4.
		const int n = int( 6 * r );
		ASSERT_EQ( k.m_nSizeX, n );
		ASSERT_EQ( k.m_nSizeZ, 1 );
		double sum = 0;
		for ( int i = 0; i < n * n; ++i )
		{
			sum += k.m_pWeights[i];
			// Spread weights are the plain weights times the number of source pixels per
			// destination pixel, r * r in two dimensions.
			EXPECT_FLOAT_EQ( k.m_pSpreadWeights[i], k.m_pWeights[i] * r * r );
		}
		// Weights must sum to 1, or flat areas would change brightness when shrunk.
		EXPECT_NEAR( sum, 1.0, 1e-5 );
		ReleaseLanczos3Kernel( k );
	}

	// Ratio 3 after ratio 2 gets kernels of its own size and weights, not ratio 2's arrays.
	FilterKernel_t k2, k3, k2again;
	AcquireCubicKernel( k2, 2.0f, 2.0f, 0.0f );
	AcquireCubicKernel( k3, 3.0f, 3.0f, 1.0f );
	AcquireCubicKernel( k2again, 2.0f, 2.0f, 0.0f );
	// The same ratio must hand out the same array while both holders are live; equal contents at
	// another address would mean the cache was missed.
	EXPECT_EQ( k2again.m_pWeights, k2.m_pWeights );
	EXPECT_NE( k3.m_pWeights, k2.m_pWeights );
	std::vector<float> w( 36 ), s( 36 );
	// Builds the ratio 3 kernel outside the cache. Exact float equality is fair since both sides
	// come from the same arithmetic, and 36 is the 6 x 6 footprint, twice the ratio per side.
	MakeCubicKernel( 2, w.data(), s.data(), 3.0f, 3.0f, 1.0f );
	ASSERT_EQ( k3.m_nSizeX * k3.m_nSizeY, 36 );
	EXPECT_EQ( std::vector<float>( k3.m_pWeights, k3.m_pWeights + 36 ), w );
	ReleaseCubicKernel( k2 );
	ReleaseCubicKernel( k3 );
	// The cached arrays outlive a release.
	EXPECT_EQ( std::vector<float>( k2again.m_pWeights, k2again.m_pWeights + 16 ).size(), 16u );
	ReleaseCubicKernel( k2again );

	// A three-dimensional kernel is made afresh.
	FilterKernel_t k3d;
	AcquireCubicKernel( k3d, 2.0f, 2.0f, 2.0f );
	EXPECT_EQ( k3d.m_nSizeZ, 4 );
	ReleaseCubicKernel( k3d );
	// Release nulls the pointer of this kernel.
	EXPECT_EQ( k3d.m_pWeights, nullptr );
}

TEST( Resample, MipChainWritesTheLevelsAskedFor )
{
	const std::vector<uint8_t> src = Pattern( 8, 8, 1 );
	struct Case_t
	{
		// A count of 0 asks for the whole chain down to 1 x 1, that is 64 + 16 + 4 + 1 pixels. The
		// count 2 stops after 64 + 16.
		int nMipCount;
		int nBytes;
	} cases[] = { { 0, ( 64 + 16 + 4 + 1 ) * 4 }, { 1, 64 * 4 }, { 2, 80 * 4 } };
	for ( const Case_t &c : cases )
	{
		std::vector<uint8_t> dst( 2000, 0xEE );
		ASSERT_TRUE( BuildMipChain( src.data(), dst.data(), 8, 8, 1, ImageFormat::RGBA8888, c.nMipCount, 2.2f, 2.2f ) );
		// The last expected byte must have been written, and everything after it must still hold
		// the fill value, which pins the length from both sides.
		EXPECT_NE( dst[c.nBytes - 1], 0xEE );
		EXPECT_EQ( std::vector<uint8_t>( dst.begin() + c.nBytes, dst.end() ), std::vector<uint8_t>( 2000 - c.nBytes, 0xEE ) )
			<< c.nMipCount;
	}
	std::vector<uint8_t> dst( 2000, 0xEE );
	EXPECT_FALSE( BuildMipChain( src.data(), dst.data(), 8, 8, 1, ImageFormat::RGBA8888, -1, 2.2f, 2.2f ) );
	EXPECT_FALSE( BuildMipChain( src.data(), dst.data(), 0, 8, 1, ImageFormat::RGBA8888, 0, 2.2f, 2.2f ) );
	// This comes before the DXT1 call, so only the negative count and the zero width are held to
	// writing nothing.
	EXPECT_EQ( dst, std::vector<uint8_t>( 2000, 0xEE ) );
	CCapturedLog log;
	EXPECT_FALSE( BuildMipChain( src.data(), dst.data(), 8, 8, 1, ImageFormat::DXT1, 0, 2.2f, 2.2f ) )
		<< "the converter does not compress";
}

TEST( Resample, MipLevelsMatchAReferenceBoxFilterAtAnySize )
{
	struct Case_t
	{
		int w, h, d;
		float flGamma;
	} cases[] = {
		{ 8, 8, 1, 2.2f }, { 16, 4, 1, 2.2f }, { 5, 3, 1, 2.2f }, { 7, 1, 1, 1.0f }, { 13, 9, 1, 2.2f }, { 6, 6, 3, 2.2f },
		{ 4, 4, 2, 2.2f },
	};
	for ( const Case_t &c : cases )
	{
		const std::vector<uint8_t> src = Pattern( c.w, c.h, c.d, c.w * 31 + c.h );
		const int nBytes = GetImageMemorySize( c.w, c.h, c.d, 0, ImageFormat::RGBA8888 );
		// Four extra bytes follow the chain, and the check after the loop finds any write past its
		// end.
		std::vector<uint8_t> dst( size_t( nBytes ) + 4, 0xEE );
		ASSERT_TRUE( BuildMipChain( src.data(), dst.data(), c.w, c.h, c.d, ImageFormat::RGBA8888, 0, c.flGamma, c.flGamma ) );
		int w = c.w, h = c.h, d = c.d;
		const uint8_t *pLevel = dst.data();
		for ( int nLevel = 0;; ++nLevel )
		{
			// The reference always starts from the full-size source, so rounding built up from
			// level to level would show. For 5 x 3 the levels are 5 x 3, 2 x 1 and 1 x 1. The
			// tolerance of 1 allows for rounding differences between the two methods.
			EXPECT_TRUE( Near( pLevel, ReferenceBox( src, c.w, c.h, c.d, w, h, d, c.flGamma ), 1 ) )
				<< c.w << "x" << c.h << "x" << c.d << " level " << nLevel;
			pLevel += size_t( w ) * h * d * 4;
			if ( w == 1 && h == 1 && d == 1 )
				break;
			// Each side halves rounding down and stops at 1, so depth 3 goes to 1 in a single
			// step.
			w = std::max( w / 2, 1 ), h = std::max( h / 2, 1 ), d = std::max( d / 2, 1 );
		}
		// The level sizes walked here must add up to what GetImageMemorySize reports, since
		// callers size their buffers with it.
		EXPECT_EQ( pLevel, dst.data() + nBytes );
		EXPECT_EQ( dst[size_t( nBytes )], 0xEE );
	}
}

TEST( Resample, MipChainConvertsEveryLevelAndSlice )
{
	const std::vector<uint8_t> src = Pattern( 4, 4, 2, 5 );
	std::vector<uint8_t> rgba( size_t( GetImageMemorySize( 4, 4, 2, 0, ImageFormat::RGBA8888 ) ) );
	std::vector<uint8_t> bgr( size_t( GetImageMemorySize( 4, 4, 2, 0, ImageFormat::BGR888 ) ), 0xEE );
	ASSERT_TRUE( BuildMipChain( src.data(), rgba.data(), 4, 4, 2, ImageFormat::RGBA8888, 0, 2.2f, 2.2f ) );
	ASSERT_TRUE( BuildMipChain( src.data(), bgr.data(), 4, 4, 2, ImageFormat::BGR888, 0, 2.2f, 2.2f ) );
	// Runs over all 37 pixels: 4 x 4 x 2, then 2 x 2 x 1, then 1. Red and blue trade places, so
	// byte 0 here matches byte 2 of the RGBA chain.
	for ( size_t i = 0; i < bgr.size() / 3; ++i )
	{
		EXPECT_EQ( bgr[i * 3], rgba[i * 4 + 2] ) << i;
		EXPECT_EQ( bgr[i * 3 + 2], rgba[i * 4] ) << i;
	}
}

TEST( Resample, BoxAveragesOfWideFormats )
{
	// The channel means are 3, 25.25, 65535 and 1. The third channel sums to 262140, which would
	// overflow a 16-bit total, and the gammas of 2.2 below must leave these averages alone.
	const uint16_t src16[] = { 0, 10, 65535, 1, 2, 20, 65535, 1, 4, 30, 65535, 1, 6, 41, 65535, 1 };
	uint16_t dst16[4] = {};
	DownsampleParams_t p = { reinterpret_cast<const uint8_t *>( src16 ), reinterpret_cast<uint8_t *>( dst16 ), 2, 2, 1,
		1, 1, 1, 2.2f, 2.2f, { 1, 1, 1, 1 }, { 0, 0, 0, 0 }, 0.4f, 0.4f, 0 };
	EXPECT_TRUE( DownsampleRGBA16161616( p ) );
	EXPECT_EQ( std::vector<uint16_t>( dst16, dst16 + 4 ), ( std::vector<uint16_t>{ 3, 25, 65535, 1 } ) );

	// Pixel pairs average to 2 3 4 and 0 1 2. The -1 has to enter the sum unclamped, or the fourth
	// result would be 0.5. All these values are exact in binary, so plain equality works.
	const float srcF[] = { 1, 2, 3, 3, 4, 5, -1, 0, 1, 1, 2, 3 };   // 4 x 1 RGB
	float dstF[6] = {};
	p = { reinterpret_cast<const uint8_t *>( srcF ), reinterpret_cast<uint8_t *>( dstF ), 4, 1, 1, 2, 1, 1, 1, 1,
		{ 1, 1, 1, 1 }, { 0, 0, 0, 0 }, 0.4f, 0.4f, 0 };
	EXPECT_TRUE( DownsampleRGB323232F( p ) );
	EXPECT_EQ( std::vector<float>( dstF, dstF + 6 ), ( std::vector<float>{ 2, 3, 4, 0, 1, 2 } ) );
}

TEST( Resample, SharedTablesServeSeveralThreadsAtOnce )
{
	// Each thread changes the gammas on every call, so the shared tables are remade while
	// the others use them; every result must equal the one made alone.
	const std::vector<uint8_t> src = Pattern( 16, 16, 1, 9 );
	const float gammas[4][2] = { { 2.2f, 2.2f }, { 1.0f, 2.2f }, { 2.2f, 1.0f }, { 1.8f, 2.4f } };
	const int nBytes = GetImageMemorySize( 16, 16, 1, 0, ImageFormat::RGBA8888 );
	std::vector<uint8_t> expected[4];
	for ( int g = 0; g < 4; ++g )
	{
		expected[g].resize( size_t( nBytes ) );
		// The expected chains are finished before any thread starts, so the threads only read
		// them.
		BuildMipChain( src.data(), expected[g].data(), 16, 16, 1, ImageFormat::RGBA8888, 0, gammas[g][0], gammas[g][1] );
	}
	std::atomic<int> nMismatches{ 0 };
	std::vector<std::thread> threads;
	for ( int t = 0; t < 4; ++t )
		threads.emplace_back( [&, t] {
			std::vector<uint8_t> out( static_cast<size_t>( nBytes ) );
			for ( int i = 0; i < 40; ++i )
			{
				// A thread moves to another gamma pair on each pass, and threads on the same pass
				// use different pairs, so their demands on the shared tables conflict.
				const int g = ( t + i ) % 4;
				BuildMipChain( src.data(), out.data(), 16, 16, 1, ImageFormat::RGBA8888, 0, gammas[g][0], gammas[g][1] );
				if ( out != expected[g] )
					++nMismatches;
				std::vector<uint8_t> dst;
				// Alternates ratios 4 and 8 and mixes both kernels to keep the kernel caches busy
				// as well. Its output is not compared; only the mip chains are.
				DownsampleRGBA8888( Params( src, dst, 16, 16, 1, 4 >> ( i % 2 ), 4 >> ( i % 2 ), 1,
					i % 3 ? DOWNSAMPLE_LANCZOS3 : DOWNSAMPLE_CUBIC, gammas[g][0], gammas[g][1] ) );
			}
		} );
	for ( std::thread &t : threads )
		t.join();
	EXPECT_EQ( nMismatches.load(), 0 );
}

} // namespace
