// Float-bitmap resampling, halving and filtered downsampling, and the parallel loops they run
// on: results against direct references, and the same bits at every number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "image/floatbitmap.h"
#include "image/parallelloop.h"
#include "image/resample.h"
#include "platform/testing/plin0_threading_testing.h"
#include "plin0/threadpool.h"
#include "tests/image/image_test_helpers.h"

namespace
{

// Checks float-bitmap scaling by recomputing each expected pixel in the test with plain loops, or
// by using inputs whose result is known by hand. Sources are filled from fixed seeds, so a failure
// repeats with the same numbers. The parallel loop is tested first on its own, by counting how
// often each item runs. The last test then ties both together: it runs the filters without a pool,
// keeps those values, and demands equal ones from pools of 1 to 8 workers, flattening whole
// bitmaps into vectors to compare them.
void FillRandom( FloatBitMap_t &bm, unsigned nSeed )
{
	std::mt19937 rng( nSeed );
	// Channels without per-pixel storage are skipped and draw no random numbers, so the values a
	// channel gets depend on which channels before it are stored.
	for ( int c = 0; c < 4; ++c )
		if ( bm.HasPerPixelChannel( c ) )
			for ( int z = 0; z < bm.NumSlices(); ++z )
				for ( int y = 0; y < bm.NumRows(); ++y )
					for ( int x = 0; x < bm.NumCols(); ++x )
						bm.Pixel( x, y, z, c ) = float( rng() % 1000 ) / 999.0f;
}

// Flattens all four channels, channel outermost and x innermost, including those held as a
// constant. The length is therefore 4 * columns * rows * slices whatever the bitmap stores.
std::vector<float> Values( const FloatBitMap_t &bm )
{
	std::vector<float> out;
	for ( int c = 0; c < 4; ++c )
		for ( int z = 0; z < bm.NumSlices(); ++z )
			for ( int y = 0; y < bm.NumRows(); ++y )
				for ( int x = 0; x < bm.NumCols(); ++x )
					out.push_back( bm.Pixel( x, y, z, c ) );
	return out;
}

// Limits v to 0..n - 1, so a read past either edge repeats the edge pixel: with n = 5, -2 gives 0
// and 5 gives 4. It needs n >= 1.
int Clamp( int v, int n )
{
	return v < 0 ? 0 : ( v >= n ? n - 1 : v );
}

// The float-bitmap loops on a private pool of n workers (0: no pool at all) for one scope.
class CLoopPool
{
public:
	explicit CLoopPool( int nThreads )
	{
		m_pSavedGlobal = g_pThreadPool;
		// With no workers the global pool is hidden too, so that the loops cannot find it through
		// g_pThreadPool. With workers the global pointer stays as it is.
		if ( nThreads > 0 )
			m_pPool = PlinTest_CreateThreadPool( nThreads );
		else
			g_pThreadPool = nullptr;
		SetFloatBitMapThreadPool( m_pPool );
	}
	~CLoopPool()
	{
		// The loops must let go of the pool before it is destroyed, or they would keep a dangling
		// pointer. They are left with no pool, not with one set earlier, so these objects should
		// not be nested.
		SetFloatBitMapThreadPool( nullptr );
		g_pThreadPool = m_pSavedGlobal;
		if ( m_pPool )
			PlinTest_DestroyThreadPool( m_pPool );
	}
	IThreadPool *Pool() const { return m_pPool; }

private:
	IThreadPool *m_pPool = nullptr;
	IThreadPool *m_pSavedGlobal = nullptr;
};

struct CountingArg_t
{
	// Not owned; the vector must outlive the run and have one counter per item.
	std::vector<std::atomic<int>> *pHits;
};

// Handles the items nFirst to nFirst + nCount - 1 of one block. The counters are atomic because
// blocks may run on several threads at once, and an item handed out twice must show as 2.
void CountItems( CountingArg_t *pArg, int nFirst, int nCount )
{
	for ( int i = nFirst; i < nFirst + nCount; ++i )
		( *pArg->pHits )[i].fetch_add( 1 );
}

} // namespace

TEST( FloatBitMapParallelLoop, SplitsTheWorkAndRunsEveryItemOnce )
{
	struct Case_t
	{
		int nThreads, nItems, nBlocks, nBlockSize, nJobs;
	};
	// The block size is the item count divided by the block count, rounded up: 1000 / 16 gives 63,
	// leaving 55 items for the last block, and 50 / 8 gives 7. The caller works as well, so the
	// expected jobs are the smaller of the worker count and the blocks less one. Zero items still
	// report a block size of 1.
	const Case_t cases[] = {
		{ 8, 3, 3, 1, 2 },        // 3 blocks: the caller and two jobs
		{ 8, 1000, 16, 63, 8 },   // 16 blocks of 63
		{ 2, 1000, 16, 63, 2 },
		{ 4, 1, 1, 1, 0 },
		{ 3, 0, 1, 1, 0 },
		{ 0, 50, 8, 7, 0 },       // no pool: everything on the calling thread
	};
	for ( const Case_t &c : cases )
	{
		CLoopPool pool( c.nThreads );
		std::vector<std::atomic<int>> hits( size_t( c.nItems ) );
		CountingArg_t arg{ &hits };
		CParallelLoopProcessor<CLoopFuncJobItemProcessor<CountingArg_t>> loop( "test" );
		loop.m_ItemProcessor.Init( CountItems, &arg );
		// The counters are read straight after this call, so Run may return only when every job
		// has finished.
		loop.Run( c.nItems, c.nBlocks, pool.Pool() );
		EXPECT_EQ( loop.BlockSize(), c.nBlockSize ) << c.nItems << " items";
		EXPECT_EQ( loop.WorkerJobsUsed(), c.nJobs ) << c.nItems << " items on " << c.nThreads;
		for ( int i = 0; i < c.nItems; ++i )
			ASSERT_EQ( hits[i].load(), 1 ) << "item " << i;
	}
}

TEST( FloatBitMapResample, BilinearAgainstDirectReference )
{
	// Bit c of the last argument gives channel c its own pixels, so 1 | 8 stores channels 0 and 3.
	FloatBitMap_t one( 1, 1, 1, 1 | 8 );
	one.FillChannel( 0, 0.75f );
	one.FillChannel( 3, 0.25f );
	one.Resample( 4, 4 );
	for ( int y = 0; y < 4; ++y )
		for ( int x = 0; x < 4; ++x )
		{
			EXPECT_EQ( one.Pixel( x, y, 0, 0 ), 0.75f );
			EXPECT_EQ( one.Pixel( x, y, 0, 3 ), 0.25f );
		}

	FloatBitMap_t pair( 2, 1, 1, 1 );
	pair.Pixel( 1, 0, 0, 0 ) = 1.0f;
	// Copied before pair is resampled in place, so both edge modes start from the same two pixels.
	FloatBitMap_t wrapped( &pair );
	pair.Resample( 4, 1, true );
	EXPECT_EQ( Values( pair ).size(), 16u );
	// The four new centres fall at -0.25, 0.25, 0.75 and 1.25 in source pixels. Clamping holds the
	// outer two at the end values 0 and 1.
	const float clamped[4] = { 0.0f, 0.25f, 0.75f, 1.0f };
	for ( int x = 0; x < 4; ++x )
		EXPECT_FLOAT_EQ( pair.Pixel( x, 0, 0, 0 ), clamped[x] );
	wrapped.Resample( 4, 1, false );
	// When wrapping, the centre at -0.25 blends a quarter of pixel 1 with three quarters of pixel
	// 0, giving 0.25 where clamping gives 0.
	EXPECT_FLOAT_EQ( wrapped.Pixel( 0, 0, 0, 0 ), 0.25f );

	// Same size: nothing happens, not even to a second slice.
	FloatBitMap_t same( 3, 3, 2, 15 );
	same.Resample( 3, 3 );
	EXPECT_EQ( same.NumSlices(), 2 );

	// Shrinks both axes, enlarges both, then shrinks one while enlarging the other.
	for ( auto [w, h, nw, nh] : { std::tuple{ 7, 5, 3, 4 }, std::tuple{ 6, 4, 13, 9 }, std::tuple{ 5, 5, 2, 7 } } )
	{
		FloatBitMap_t src( w, h, 1, 15 );
		FillRandom( src, 5 );
		FloatBitMap_t bm( &src );
		bm.Resample( nw, nh, true );
		const float sx = float( w ) / float( nw ), sy = float( h ) / float( nh );
		float v = 0.5f * sy;
		for ( int y = 0; y < nh; ++y, v += sy )
		{
			float u = 0.5f * sx;
			for ( int x = 0; x < nw; ++x, u += sx )
			{
				// Turns a position t into two neighbouring pixels and the weight f of the second.
				// Going from 7 to 3 columns, the first u is 1.1667, so t becomes 0.6667: pixels 0
				// and 1 with f = 0.6667. Before the first centre both taps are pixel 0. The order
				// of the assignments matters: f and i1 need i0 before it is limited to n - 1.
				auto taps = []( float t, int n, int &i0, int &i1, float &f ) {
					t -= 0.5f;
					if ( t < 0 )
						i0 = 0, i1 = 0, f = 0;
					else
						i0 = int( std::floor( t ) ), f = t - float( i0 ), i1 = std::min( i0 + 1, n - 1 ), i0 = std::min( i0, n - 1 );
				};
				int x0, x1, y0, y1;
				float fx, fy;
				taps( u, w, x0, x1, fx );
				taps( v, h, y0, y1, fy );
				for ( int c = 0; c < 4; ++c )
				{
					const float top = src.Pixel( x0, y0, 0, c ) * ( 1 - fx ) + src.Pixel( x1, y0, 0, c ) * fx;
					const float bottom = src.Pixel( x0, y1, 0, c ) * ( 1 - fx ) + src.Pixel( x1, y1, 0, c ) * fx;
					EXPECT_NEAR( bm.Pixel( x, y, 0, c ), top * ( 1 - fy ) + bottom * fy, 1e-5 ) << w << "x" << h << " at " << x << "," << y;
				}
			}
		}
	}
}

TEST( FloatBitMapResample, AlphaWeightedKeepsTransparentColourOut )
{
	FloatBitMap_t bm( 2, 1, 1, 15 );
	bm.Pixel( 0, 0, 0, 0 ) = 1.0f;
	bm.Pixel( 0, 0, 0, 3 ) = 1.0f;
	bm.Pixel( 1, 0, 0, 1 ) = 1.0f;   // green, transparent
	bm.ResampleAlphaWeighted( 3, 1 );
	ASSERT_EQ( bm.NumCols(), 3 );
	// The middle pixel takes half of each source pixel. Weighting by alpha gives red 0.5 / 0.5 = 1
	// and green 0, where plain bilinear would let 0.5 of the transparent green through.
	EXPECT_FLOAT_EQ( bm.Pixel( 1, 0, 0, 3 ), 0.5f );
	EXPECT_FLOAT_EQ( bm.Pixel( 1, 0, 0, 0 ), 1.0f );
	EXPECT_FLOAT_EQ( bm.Pixel( 1, 0, 0, 1 ), 0.0f );

	// No opaque tap at all: the plain bilinear colour, not a quotient of zeros.
	FloatBitMap_t clear( 2, 1, 1, 15 );
	clear.Pixel( 0, 0, 0, 0 ) = 1.0f;
	clear.Pixel( 1, 0, 0, 1 ) = 1.0f;
	clear.ResampleAlphaWeighted( 3, 1 );
	EXPECT_FLOAT_EQ( clear.Pixel( 1, 0, 0, 0 ), 0.5f );
	EXPECT_FLOAT_EQ( clear.Pixel( 1, 0, 0, 1 ), 0.5f );
	EXPECT_EQ( clear.Pixel( 1, 0, 0, 3 ), 0.0f );
}

TEST( FloatBitMapResample, QuarterSizeAgainstDirectReference )
{
	FloatBitMap_t one( 1, 1, 1, 15 );
	FillRandom( one, 1 );
	FloatBitMap_t half;
	one.QuarterSizeBlocky( &half );
	EXPECT_EQ( Values( half ), Values( one ) );

	FloatBitMap_t cube( 4, 4, 4, 15 );
	FillRandom( cube, 2 );
	cube.QuarterSizeBlocky( &half );
	ASSERT_EQ( half.NumSlices(), 2 );
	for ( int z = 0; z < 2; ++z )
		for ( int y = 0; y < 2; ++y )
			for ( int x = 0; x < 2; ++x )
				EXPECT_EQ( half.Pixel( x, y, z, 1 ), cube.Pixel( 2 * x, 2 * y, 2 * z, 1 ) );

	// Odd and even sides, depth 1 and 3, a constant channel: each destination pixel is the
	// mean of its 2 x 2 (x 2) source pixels with clamped coordinates.
	const int sizes[][3] = { { 3, 3, 1 }, { 1, 5, 1 }, { 8, 6, 1 }, { 7, 5, 1 }, { 9, 8, 1 }, { 8, 6, 3 }, { 7, 5, 3 }, { 6, 7, 4 },
		{ 16, 16, 1 }, { 17, 33, 1 } };
	for ( const auto &s : sizes )
	{
		FloatBitMap_t src( s[0], s[1], s[2], 1 | 2 | 8 );
		FillRandom( src, 3 );
		src.FillChannel( 2, 0.125f );
		FloatBitMap_t dst;
		src.QuarterSize( &dst );
		// Sides halve rounding down but never below 1: 7 gives 3, so column 6 is not read at all.
		// Clamping matters only for a side of 1, whose single pixel is counted twice.
		const int dw = std::max( s[0] / 2, 1 ), dh = std::max( s[1] / 2, 1 ), dd = std::max( s[2] / 2, 1 );
		ASSERT_EQ( dst.NumCols(), dw );
		ASSERT_EQ( dst.NumRows(), dh );
		ASSERT_EQ( dst.NumSlices(), dd );
		EXPECT_EQ( dst.Pixel( 0, 0, 0, 2 ), 0.125f ) << "the constant is carried";
		// A single slice averages 4 pixels; deeper sources average 8 over pairs of slices.
		const bool b3D = s[2] > 1;
		for ( int c : { 0, 1, 3 } )
			for ( int z = 0; z < dd; ++z )
				for ( int y = 0; y < dh; ++y )
					for ( int x = 0; x < dw; ++x )
					{
						double sum = 0;
						for ( int k = 0; k < ( b3D ? 2 : 1 ); ++k )
							for ( int j = 0; j < 2; ++j )
								for ( int i = 0; i < 2; ++i )
									sum += src.Pixel( Clamp( 2 * x + i, s[0] ), Clamp( 2 * y + j, s[1] ), b3D ? Clamp( 2 * z + k, s[2] ) : 0, c );
						EXPECT_NEAR( dst.Pixel( x, y, z, c ), sum / ( b3D ? 8 : 4 ), 1e-6 ) << s[0] << "x" << s[1] << "x" << s[2] << " c" << c;
					}
	}
}

TEST( FloatBitMapResample, DownsampleNiceFilteredKeepsConstantsAndNormalises )
{
	for ( auto [w, h, d, dw, dh, dd] : { std::tuple{ 8, 8, 1, 4, 4, 1 }, std::tuple{ 12, 9, 1, 4, 3, 1 }, std::tuple{ 10, 5, 1, 2, 5, 1 },
			  std::tuple{ 6, 6, 4, 3, 3, 2 } } )
	{
		FloatBitMap_t src( w, h, d, 15 );
		src.FillChannels( 0.25f, 0.5f, 2.0f, 1.0f );
		FloatBitMap_t dst;
		// The destination must have its size before the call, since the filter ratio on each axis
		// comes from source size over destination size.
		dst.InitLike( dw, dh, dd, src );
		src.DownsampleNiceFiltered( DownsampleInfo_t{ 0, -1, -1 }, &dst );
		for ( int z = 0; z < dd; ++z )
			for ( int y = 0; y < dh; ++y )
				for ( int x = 0; x < dw; ++x )
				{
					EXPECT_NEAR( dst.Pixel( x, y, z, 0 ), 0.25f, 1e-4 ) << w << "x" << h << "x" << d;
					EXPECT_NEAR( dst.Pixel( x, y, z, 1 ), 0.5f, 2e-4 );   // float sums over signed lobes
					EXPECT_EQ( dst.Pixel( x, y, z, 2 ), 1.0f ) << "clamped to 1";
				}
		// Alpha-coverage mode: all opaque stays opaque, all transparent stays transparent.
		for ( float a : { 1.0f, 0.0f } )
		{
			src.FillChannel( 3, a );
			src.DownsampleNiceFiltered( DownsampleInfo_t{ FBM_DOWNSAMPLE_ALPHATEST | FBM_DOWNSAMPLE_CLAMPS, 1.0f, 0.4f }, &dst );
			EXPECT_EQ( dst.Pixel( dw - 1, dh - 1, dd - 1, 3 ), a ) << w << "x" << h;
			EXPECT_EQ( dst.Pixel( 0, 0, 0, 3 ), a );
		}
	}
	// One bright source pixel spreads weights that sum to the pixel (wrapped edges keep it all).
	FloatBitMap_t impulse( 12, 12, 1, 15 );
	// At a ratio of 3, source pixel (5, 7) lies in destination pixel (1, 2), which must end up
	// brighter than the distant (3, 0). Results are limited to 0..1, which cuts off negative
	// lobes, so the total is only required to be positive.
	impulse.Pixel( 5, 7, 0, 0 ) = 1.0f;
	FloatBitMap_t dst( 4, 4, 1, 15 );
	impulse.DownsampleNiceFiltered( DownsampleInfo_t{}, &dst );
	double sum = 0;
	for ( float v : Values( dst ) )
		sum += v;
	EXPECT_GT( sum, 0.0 );
	EXPECT_GT( dst.Pixel( 1, 2, 0, 0 ), dst.Pixel( 3, 0, 0, 0 ) );
}

TEST( FloatBitMapResample, DownsampleNiceFilteredAgainstADirectFootprintSum )
{
	// Each destination pixel is the kernel-weighted sum over its footprint, which starts at
	// d r + (r >> 1) - ((6 r) >> 1) on an axis of ratio r > 1 (at d for r = 1), with the
	// coordinates outside the source clamped or wrapped per axis; sums are limited to 0..1.
	struct Case_t
	{
		int w, h, d, dw, dh, dd;
		uint32_t nFlags;
	};
	const Case_t cases[] = {
		{ 9, 6, 1, 3, 2, 1, 0 },
		{ 9, 6, 1, 3, 2, 1, FBM_DOWNSAMPLE_CLAMPS | FBM_DOWNSAMPLE_CLAMPT },
		{ 10, 12, 1, 5, 4, 1, FBM_DOWNSAMPLE_CLAMPT },
		{ 8, 8, 1, 8, 4, 1, FBM_DOWNSAMPLE_CLAMPS },
		{ 6, 4, 6, 3, 2, 2, FBM_DOWNSAMPLE_CLAMPU },
		{ 5, 7, 3, 5, 7, 1, 0 },
	};
	for ( const Case_t &c : cases )
	{
		FloatBitMap_t src( c.w, c.h, c.d, 15 );
		FillRandom( src, 21 );
		FloatBitMap_t dst( c.dw, c.dh, c.dd, 15 );
		src.DownsampleNiceFiltered( DownsampleInfo_t{ c.nFlags, -1, -1 }, &dst );
		// Every case divides evenly, so the integer ratios are exact.
		const int size[3] = { c.w, c.h, c.d }, ratio[3] = { c.w / c.dw, c.h / c.dh, c.d / c.dd };
		FilterKernel_t kernel;
		AcquireLanczos3Kernel( kernel, float( ratio[0] ), float( ratio[1] ), float( ratio[2] ) );
		// Maps a footprint coordinate into the source, reading the clamp flag of axis n from bit
		// n. In C++ the remainder of a negative number is negative or zero, hence the added n: -8
		// on a side of 9 wraps to 1.
		auto coord = [&]( int nAxis, int v ) {
			const int n = size[nAxis];
			if ( c.nFlags & ( 1u << nAxis ) )
				return Clamp( v, n );
			return ( ( v % n ) + n ) % n;
		};
		// For r = 3 the footprint of pixel 0 starts at 1 - 9 = -8, and each further pixel moves it
		// by 3.
		auto first = [&]( int nAxis, int d ) {
			const int r = ratio[nAxis];
			return d * r + ( r > 1 ? ( r >> 1 ) - ( ( 6 * r ) >> 1 ) : 0 );
		};
		for ( int dz = 0; dz < c.dd; ++dz )
			for ( int dy = 0; dy < c.dh; ++dy )
				for ( int dx = 0; dx < c.dw; ++dx )
					for ( int ch = 0; ch < 4; ++ch )
					{
						double sum = 0;
						for ( int kz = 0; kz < kernel.m_nSizeZ; ++kz )
							for ( int ky = 0; ky < kernel.m_nSizeY; ++ky )
								for ( int kx = 0; kx < kernel.m_nSizeX; ++kx )
									sum += double( kernel.m_pWeights[( kz * kernel.m_nSizeY + ky ) * kernel.m_nSizeX + kx] ) *
										src.Pixel( coord( 0, first( 0, dx ) + kx ), coord( 1, first( 1, dy ) + ky ), coord( 2, first( 2, dz ) + kz ), ch );
						// Negative kernel weights can push a sum outside 0..1, so the reference is
						// limited as well. A failure here does not leave the test, so the kernel
						// below is still released.
						EXPECT_NEAR( dst.Pixel( dx, dy, dz, ch ), std::clamp( sum, 0.0, 1.0 ), 1e-4 )   // float sums
							<< c.w << "x" << c.h << "x" << c.d << " flags " << c.nFlags << " at " << dx << "," << dy << "," << dz << " channel " << ch;
					}
		ReleaseLanczos3Kernel( kernel );
	}
}

TEST( FloatBitMapResample, ThreadedResultsMatchSerialBitForBit )
{
	struct Case_t
	{
		int w, h, d, dw, dh, dd;
		uint32_t nFlags;
	};
	const Case_t cases[] = {
		{ 64, 48, 1, 16, 16, 1, 0 },
		{ 48, 36, 1, 16, 12, 1, FBM_DOWNSAMPLE_ALPHATEST | FBM_DOWNSAMPLE_CLAMPS },
		{ 40, 40, 1, 20, 20, 1, FBM_DOWNSAMPLE_ALPHATEST | FBM_DOWNSAMPLE_CLAMPS | FBM_DOWNSAMPLE_CLAMPT },
		{ 12, 12, 8, 6, 6, 4, FBM_DOWNSAMPLE_ALPHATEST },
	};
	for ( const Case_t &c : cases )
	{
		FloatBitMap_t src( c.w, c.h, c.d, 15 );
		FillRandom( src, 9 );
		// Replaces the random alpha with hard-edged blocks 3 wide and 2 high, one in three opaque,
		// giving the alpha-test cases a mix of 0 and 1 within a footprint.
		for ( int z = 0; z < c.d; ++z )
			for ( int y = 0; y < c.h; ++y )
				for ( int x = 0; x < c.w; ++x )
					src.Pixel( x, y, z, 3 ) = ( ( x / 3 + y / 2 + z ) % 3 == 0 ) ? 1.0f : 0.0f;
		std::vector<float> serial, quarter, blocky;
		// Zero workers must come first, because that pass fills the reference vectors the others
		// are compared with.
		for ( int nThreads = 0; nThreads <= 8; ++nThreads )
		{
			CLoopPool pool( nThreads );
			FloatBitMap_t dst( c.dw, c.dh, c.dd, 15 );
			src.DownsampleNiceFiltered( DownsampleInfo_t{ c.nFlags, 0.5f, 0.3f }, &dst );
			FloatBitMap_t q, b;
			FloatBitMap_t odd;
			// Dropping the last column and row gives odd sides, 63 x 47 from 64 x 48, so
			// QuarterSize is also compared where a side does not halve evenly.
			odd.LoadSubRegion( &src, 0, 0, 0, c.w - 1, c.h - 1, c.d );
			odd.QuarterSize( &q );
			src.QuarterSizeBlocky( &b );
			if ( nThreads == 0 )
			{
				serial = Values( dst );
				quarter = Values( q );
				blocky = Values( b );
				continue;
			}
			EXPECT_EQ( Values( dst ), serial ) << nThreads << " workers, " << c.w << "x" << c.h << "x" << c.d;
			EXPECT_EQ( Values( q ), quarter ) << nThreads;
			EXPECT_EQ( Values( b ), blocky ) << nThreads;
		}
	}
}
