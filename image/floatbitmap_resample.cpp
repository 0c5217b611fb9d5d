// Resizing a float bitmap: bilinear resampling (plain and alpha-weighted), halving, and
// Lanczos-filtered downsampling by whole ratios with an alpha-coverage mode. The halving and
// the filtered downsampling run as parallel loops over destination rows or slices.
#include <algorithm>
#include <cmath>
#include <vector>

#include "image/floatbitmap.h"
#include "image/parallelloop.h"
#include "image/resample.h"
#include "plin0/logging.h"

namespace
{

// Read again through GetFloatBitMapThreadPool at the start of each loop run. Nothing here locks or
// deletes it, so the pool must outlive the loops that use it and be set while none is starting.
IThreadPool *s_pFloatBitMapThreadPool = nullptr;

// Needs n of at least 1, since n = 0 would give -1. With n = 4, -2 becomes 0 and 5 becomes 3.
int ClampTo( int v, int n )
{
	return v < 0 ? 0 : ( v >= n ? n - 1 : v );
}

// The remainder in C++ takes the sign of v, so negative coordinates need the extra n: for n = 4,
// -1 % 4 is -1 and becomes 3. n must not be 0.
int WrapTo( int v, int n )
{
	const int m = v % n;
	return m < 0 ? m + n : m;
}

} // namespace

// The work record of one filtered downsampling.
struct FloatBitmapResampleInfo_t
{
	const FloatBitMap_t *m_pSource;
	FloatBitMap_t *m_pDest;
	const FilterKernel_t *m_pKernel;
	// One float per source pixel, x running fastest, then y, then z. It stays null without the
	// alpha test, and only FinishAlphaTest touches it.
	float *m_pErrorBuffer;
	// Bits 0, 1 and 2 choose clamping instead of wrapping for x, y and z; the same word carries
	// FBM_DOWNSAMPLE_ALPHATEST.
	uint32_t m_nFlags;
	int32_t m_nSize[3];   // source width, height, depth
	// The least summed weight of opaque taps that makes a destination pixel opaque.
	float m_flAlphaThreshold;
	// The mean alpha error of a source block above which its transparent destination pixel is
	// turned opaque.
	float m_flErrorThreshold;
	// Source pixels per destination pixel on each axis, from a truncating division; at least 1
	// once the sizes have been checked.
	int32_t m_nRatio[3];
};

void SetFloatBitMapThreadPool( IThreadPool *pPool )
{
	s_pFloatBitMapThreadPool = pPool;
}

IThreadPool *GetFloatBitMapThreadPool()
{
	return s_pFloatBitMapThreadPool;
}

// ---------------------------------------------------------------------------
// Bilinear resampling

void FloatBitMap_t::Resample( int nNewWidth, int nNewHeight, bool bClampEdges )
{
	// An unchanged size returns before any work and keeps the slices as they are, whereas a real
	// resize leaves a bitmap of one slice, taken from slice 0.
	if ( nNewWidth == m_nCols && nNewHeight == m_nRows )
		return;
	if ( nNewWidth < 1 || nNewHeight < 1 || m_nCols < 1 || m_nRows < 1 || m_nSlices < 1 )
	{
		Warning( "FloatBitMap_t::Resample: cannot resample %dx%d to %dx%d\n", m_nCols, m_nRows, nNewWidth, nNewHeight );
		return;
	}
	// Taken before Init replaces this bitmap's layout, so that the result carries the same
	// channels.
	const uint32_t nMask = ChannelMask();
	// A single pixel has nothing to interpolate, so its values are saved before Init and then
	// spread over the new size.
	if ( m_nCols == 1 && m_nRows == 1 )
	{
		float values[4];
		for ( int c = 0; c < 4; ++c )
			values[c] = Pixel( 0, 0, 0, c );
		Init( nNewWidth, nNewHeight, 1, nMask );
		for ( int c = 0; c < 4; ++c )
			if ( nMask & ( 1u << c ) )
				FillChannel( c, values[c] );
		return;
	}
	// This bitmap is both source and destination, so the samples must come from a copy made before
	// Init.
	FloatBitMap_t tmp;
	tmp.CopyFloatBitmap( this );
	Init( nNewWidth, nNewHeight, 1, nMask );
	// Source pixels per destination pixel. Sampling starts at half a step, which is the centre of
	// the first destination pixel: going from 4 columns to 2, sx is 2 and u takes the values 1 and
	// 3.
	const float sx = float( tmp.m_nCols ) / float( nNewWidth ), sy = float( tmp.m_nRows ) / float( nNewHeight );
	for ( int c = 0; c < 4; ++c )
	{
		if ( !( nMask & ( 1u << c ) ) )
			continue;
		float v = 0.5f * sy;
		for ( int y = 0; y < nNewHeight; ++y, v += sy )
		{
			float u = 0.5f * sx;
			for ( int x = 0; x < nNewWidth; ++x, u += sx )
				Pixel( x, y, 0, c ) = tmp.BilinearSampleAttr( c, bClampEdges, u, v );
		}
	}
}

void FloatBitMap_t::ResampleAlphaWeighted( int nNewWidth, int nNewHeight )
{
	if ( nNewWidth < 1 || nNewHeight < 1 || m_nCols < 1 || m_nRows < 1 || m_nSlices < 1 )
	{
		Warning( "FloatBitMap_t::ResampleAlphaWeighted: cannot resample %dx%d to %dx%d\n", m_nCols, m_nRows, nNewWidth, nNewHeight );
		return;
	}
	FloatBitMap_t out( nNewWidth, nNewHeight, 1, FBM_ATTR_RGBA_MASK );
	const float sx = float( m_nCols ) / float( nNewWidth ), sy = float( m_nRows ) / float( nNewHeight );
	// Splits a coordinate whose whole numbers are pixel centres into two neighbours and weights
	// that add up to 1. For t = 2.25 and a large n these are pixels 2 and 3 with weights 0.75 and
	// 0.25.
	auto taps = []( float t, int n, int &i0, int &i1, float &w0, float &w1 ) {
		if ( t < 0.0f )
		{
			// Before the first centre the edge pixel takes the full weight; floor would have given
			// index -1. Enlarging 2 columns to 4 starts at u = 0.25, so t = -0.25 comes here.
			i0 = 0, i1 = 1, w0 = 1.0f, w1 = 0.0f;
		}
		else
		{
			i0 = int( std::floor( t ) );
			i1 = i0 + 1;
			w1 = t - float( i0 );
			w0 = 1.0f - w1;
		}
		// Past the last centre both indices fall on the last pixel, and since the weights still
		// add up to 1 the edge value comes out unchanged. This also covers an axis of one pixel.
		i0 = std::min( i0, n - 1 );
		i1 = std::min( i1, n - 1 );
	};
	float v = 0.5f * sy;
	for ( int y = 0; y < nNewHeight; ++y, v += sy )
	{
		int y0, y1;
		float wy0, wy1;
		// The half pixel moves v from a scale with centres at 0.5, 1.5 and so on to the
		// whole-number centres that taps expects.
		taps( v - 0.5f, m_nRows, y0, y1, wy0, wy1 );
		float u = 0.5f * sx;
		for ( int x = 0; x < nNewWidth; ++x, u += sx )
		{
			int x0, x1;
			float wx0, wx1;
			taps( u - 0.5f, m_nCols, x0, x1, wx0, wx1 );
			const int tx[4] = { x0, x1, x0, x1 }, ty[4] = { y0, y0, y1, y1 };
			const float w[4] = { wx0 * wy0, wx1 * wy0, wx0 * wy1, wx1 * wy1 };
			// The alpha is the bilinear mix of the tap alphas, and also the colour's weight sum.
			float weight = 0.0f, alphas[4];
			for ( int k = 0; k < 4; ++k )
			{
				alphas[k] = Pixel( tx[k], ty[k], 0, FBM_ATTR_ALPHA );
				weight += w[k] * alphas[k];
			}
			out.Pixel( x, y, 0, FBM_ATTR_ALPHA ) = weight;
			for ( int c = 0; c < 3; ++c )
			{
				float sum = 0.0f;
				for ( int k = 0; k < 4; ++k )
					sum += ( weight != 0.0f ? w[k] * alphas[k] : w[k] ) * Pixel( tx[k], ty[k], 0, c );
				// With no opaque tap the plain bilinear colour.
				out.Pixel( x, y, 0, c ) = weight != 0.0f ? sum / weight : sum;
			}
		}
	}
	// Only now may this bitmap change, because each output pixel was computed from its old
	// contents.
	CopyFloatBitmap( &out );
}

// ---------------------------------------------------------------------------
// Halving

void FloatBitMap_t::QuarterSizeBlockyRows( FloatBitMap_t *pDest, int nFirst, int nCount ) const
{
	// Takes the first pixel of each 2x2 block without averaging. The indices stay in range because
	// the destination extent is half the source rounded down, or 1 for a source of 1. A call
	// writes only its own rows, so blocks can run side by side.
	for ( int c = 0; c < 4; ++c )
		if ( pDest->HasPerPixelChannel( c ) )
			for ( int y = nFirst; y < nFirst + nCount; ++y )
				for ( int x = 0; x < pDest->m_nCols; ++x )
					pDest->Pixel( x, y, 0, c ) = Pixel( 2 * x, 2 * y, 0, c );
}

void FloatBitMap_t::QuarterSizeBlockySlices( FloatBitMap_t *pDest, int nFirst, int nCount ) const
{
	for ( int c = 0; c < 4; ++c )
		if ( pDest->HasPerPixelChannel( c ) )
			for ( int z = nFirst; z < nFirst + nCount; ++z )
				for ( int y = 0; y < pDest->m_nRows; ++y )
					for ( int x = 0; x < pDest->m_nCols; ++x )
						pDest->Pixel( x, y, z, c ) = Pixel( 2 * x, 2 * y, 2 * z, c );
}

namespace
{

typedef CParallelLoopProcessor<CLoopMemberFuncJobItemProcessor<FloatBitMap_t, FloatBitMap_t>> BitmapLoop_t;

// Runs pfnItems on the source over the destination's rows or slices, cut into blocks. There are
// never more blocks than items or than nMaxBlocks, and at least one: 10 items with a limit of 16
// make 10 blocks, 64 items make 16.
void RunBitmapLoop( const char *pszLabel, const FloatBitMap_t *pSource, FloatBitMap_t *pDest,
	void ( FloatBitMap_t::*pfnItems )( FloatBitMap_t *, int, int ) const, int nItems, int nMaxBlocks )
{
	BitmapLoop_t loop( pszLabel );
	loop.m_ItemProcessor.Init( pSource, pfnItems, pDest );
	loop.Run( nItems, std::max( std::min( nItems, nMaxBlocks ), 1 ), GetFloatBitMapThreadPool() );
}

} // namespace

void FloatBitMap_t::QuarterSizeBlocky( FloatBitMap_t *pDest ) const
{
	// The destination must have its size and channels before the loop starts, because the workers
	// read both from it. Extents halve rounding down but not below 1, so 5 becomes 2 and 1 stays
	// 1. pDest must be a different bitmap, since the source is read afterwards.
	pDest->InitLike( std::max( m_nCols / 2, 1 ), std::max( m_nRows / 2, 1 ), std::max( m_nSlices / 2, 1 ), *this );
	if ( m_nSlices > 1 )
		RunBitmapLoop( "FloatBitMap::QuarterSizeBlocky", this, pDest, &FloatBitMap_t::QuarterSizeBlockySlices, pDest->m_nSlices, 32 );
	else
		RunBitmapLoop( "FloatBitMap::QuarterSizeBlocky", this, pDest, &FloatBitMap_t::QuarterSizeBlockyRows, pDest->m_nRows, 128 );
}

void FloatBitMap_t::QuarterSizeRows( FloatBitMap_t *pDest, int nFirst, int nCount ) const
{
	const int w = m_nCols, h = m_nRows;
	for ( int c = 0; c < 4; ++c )
		if ( pDest->HasPerPixelChannel( c ) )
			for ( int y = nFirst; y < nFirst + nCount; ++y )
			{
				// Clamping matters on an axis of one pixel: both taps then fall on pixel 0, which
				// counts twice, and the factor 0.25 still gives a mean. On a longer odd axis the
				// last line is not read: a width of 5 gives 2 pixels, made from columns 0 to 3.
				const int y0 = ClampTo( 2 * y, h ), y1 = ClampTo( 2 * y + 1, h );
				for ( int x = 0; x < pDest->m_nCols; ++x )
				{
					const int x0 = ClampTo( 2 * x, w ), x1 = ClampTo( 2 * x + 1, w );
					pDest->Pixel( x, y, 0, c ) =
						0.25f * ( Pixel( x0, y0, 0, c ) + Pixel( x1, y0, 0, c ) + Pixel( x0, y1, 0, c ) + Pixel( x1, y1, 0, c ) );
				}
			}
}

void FloatBitMap_t::QuarterSizeSlices( FloatBitMap_t *pDest, int nFirst, int nCount ) const
{
	const int w = m_nCols, h = m_nRows, d = m_nSlices;
	for ( int c = 0; c < 4; ++c )
		if ( pDest->HasPerPixelChannel( c ) )
			for ( int z = nFirst; z < nFirst + nCount; ++z )
				for ( int y = 0; y < pDest->m_nRows; ++y )
					for ( int x = 0; x < pDest->m_nCols; ++x )
					{
						// The mean of a 2x2x2 block, clamped per axis as in QuarterSizeRows, so a
						// width or height of 1 repeats its pixel.
						float flSum = 0.0f;
						for ( int k = 0; k < 2; ++k )
							for ( int j = 0; j < 2; ++j )
								for ( int i = 0; i < 2; ++i )
									flSum += Pixel( ClampTo( 2 * x + i, w ), ClampTo( 2 * y + j, h ), ClampTo( 2 * z + k, d ), c );
						pDest->Pixel( x, y, z, c ) = 0.125f * flSum;
					}
}

void FloatBitMap_t::QuarterSize( FloatBitMap_t *pDest ) const
{
	pDest->InitLike( std::max( m_nCols / 2, 1 ), std::max( m_nRows / 2, 1 ), std::max( m_nSlices / 2, 1 ), *this );
	// Even width and height go to the box filter, channel by channel; depth plays no part in this
	// test. The loops below therefore see an odd width or height.
	if ( m_nCols % 2 == 0 && m_nRows % 2 == 0 )
	{
		for ( int c = 0; c < 4; ++c )
			if ( pDest->HasPerPixelChannel( c ) )
				pDest->QuarterSizeAttrWithBoxFilter( this, c, c );
		return;
	}
	if ( m_nSlices > 1 )
		RunBitmapLoop( "FloatBitMap::QuarterSize", this, pDest, &FloatBitMap_t::QuarterSizeSlices, pDest->m_nSlices, 8 );
	else
		RunBitmapLoop( "FloatBitMap::QuarterSize", this, pDest, &FloatBitMap_t::QuarterSizeRows, pDest->m_nRows, 16 );
}

// ---------------------------------------------------------------------------
// Filtered downsampling

namespace
{

// The first source coordinate of destination coordinate 0 on an axis of ratio r.
int FootprintOffset( int r, int nDiameter )
{
	// Centres a footprint of nDiameter * r source pixels on the destination pixel's block. With r
	// = 2 and a diameter of 6 the offset is 1 - 6 = -5, so 12 taps cover -5 to 6, whose middle 0.5
	// is also the middle of pixels 0 and 1. An unreduced axis starts at the pixel itself.
	return r > 1 ? ( r >> 1 ) - ( ( nDiameter * r ) >> 1 ) : 0;
}

// The source position of a tap, clamped or wrapped per axis.
inline int TapCoord( const FloatBitmapResampleInfo_t &info, int nAxis, int v )
{
	const int n = info.m_nSize[nAxis];
	return ( info.m_nFlags & ( 1u << nAxis ) ) ? ClampTo( v, n ) : WrapTo( v, n );
}

// Filters destination pixel (dx, dy, dz): RGBA sums (each clamped to 0..1) and the weight of
// the taps whose alpha counts as opaque.
void FilterPixel( const FloatBitmapResampleInfo_t &info, int dx, int dy, int dz, float *pOut, float *pCoverage )
{
	const FilterKernel_t &k = *info.m_pKernel;
	const FloatBitMap_t &src = *info.m_pSource;
	float sum[4] = { 0, 0, 0, 0 };
	float flCoverage = 0.0f;
	const int x0 = dx * info.m_nRatio[0] + FootprintOffset( info.m_nRatio[0], info.m_pKernel->m_nDiameter );
	const int y0 = dy * info.m_nRatio[1] + FootprintOffset( info.m_nRatio[1], info.m_pKernel->m_nDiameter );
	const int z0 = dz * info.m_nRatio[2] + FootprintOffset( info.m_nRatio[2], info.m_pKernel->m_nDiameter );
	// The weights are read in one run with x fastest, so the pointer advances in the loop header,
	// where a skipped zero weight still moves it on.
	const float *pWeight = k.m_pWeights;
	for ( int kz = 0; kz < k.m_nSizeZ; ++kz )
	{
		const int sz = TapCoord( info, 2, z0 + kz );
		for ( int ky = 0; ky < k.m_nSizeY; ++ky )
		{
			const int sy = TapCoord( info, 1, y0 + ky );
			for ( int kx = 0; kx < k.m_nSizeX; ++kx, ++pWeight )
			{
				const float w = *pWeight;
				if ( w == 0.0f )
					continue;
				const int sx = TapCoord( info, 0, x0 + kx );
				for ( int c = 0; c < 4; ++c )
					sum[c] += w * src.Pixel( sx, sy, sz, c );
				// Coverage adds up the weights, not the alphas: a tap of alpha 0.8 and weight 0.1
				// adds 0.1, one of alpha 0.7 adds nothing.
				if ( src.Pixel( sx, sy, sz, FBM_ATTR_ALPHA ) > 0.7529412f )
					flCoverage += w;
			}
		}
	}
	// Lanczos weights can be negative, so a sum may overshoot the range of its inputs. The clamp
	// also cuts source values above 1.
	for ( int c = 0; c < 4; ++c )
		pOut[c] = std::clamp( sum[c], 0.0f, 1.0f );
	*pCoverage = flCoverage;
}

void FilterDestPixel( FloatBitmapResampleInfo_t *pInfo, int x, int y, int z )
{
	float v[4], flCoverage;
	FilterPixel( *pInfo, x, y, z, v, &flCoverage );
	// Replaces the filtered alpha by a hard 0 or 1. FinishAlphaTest compares against exactly 1.0f
	// and relies on this.
	if ( pInfo->m_nFlags & FBM_DOWNSAMPLE_ALPHATEST )
		v[3] = flCoverage >= pInfo->m_flAlphaThreshold ? 1.0f : 0.0f;
	FloatBitMap_t &dst = *pInfo->m_pDest;
	for ( int c = 0; c < 4; ++c )
		if ( dst.HasPerPixelChannel( c ) )
			dst.Pixel( x, y, z, c ) = v[c];
}

// Used when the depth is not reduced: a block covers its rows in each slice, so even a
// single-slice image can be split.
void FilterRows( FloatBitmapResampleInfo_t *pInfo, int nFirst, int nCount )
{
	const FloatBitMap_t &dst = *pInfo->m_pDest;
	for ( int z = 0; z < dst.m_nSlices; ++z )
		for ( int y = nFirst; y < nFirst + nCount; ++y )
			for ( int x = 0; x < dst.m_nCols; ++x )
				FilterDestPixel( pInfo, x, y, z );
}

void FilterSlices( FloatBitmapResampleInfo_t *pInfo, int nFirst, int nCount )
{
	const FloatBitMap_t &dst = *pInfo->m_pDest;
	for ( int z = nFirst; z < nFirst + nCount; ++z )
		for ( int y = 0; y < dst.m_nRows; ++y )
			for ( int x = 0; x < dst.m_nCols; ++x )
				FilterDestPixel( pInfo, x, y, z );
}

// After every block: the coverage error. Each destination alpha (0 or 1) is spread back over
// its footprint by the spread weights, in destination order, so the sums are the same for
// any number of workers; then every entry becomes its distance from the source alpha, and a
// transparent destination pixel whose own source block has a mean error above the threshold
// becomes opaque.
void FinishAlphaTest( FloatBitmapResampleInfo_t *pInfo )
{
	const FloatBitmapResampleInfo_t &info = *pInfo;
	const FilterKernel_t &k = *info.m_pKernel;
	const FloatBitMap_t &src = *info.m_pSource;
	FloatBitMap_t &dst = *info.m_pDest;
	const int W = info.m_nSize[0], H = info.m_nSize[1], D = info.m_nSize[2];
	float *pError = info.m_pErrorBuffer;
	// The size_t cast comes first so that the whole index is computed in that type and large
	// volumes do not overflow int.
	auto at = [&]( int x, int y, int z ) -> float & { return pError[( size_t( z ) * H + y ) * W + x]; };
	for ( int dz = 0; dz < dst.m_nSlices; ++dz )
		for ( int dy = 0; dy < dst.m_nRows; ++dy )
			for ( int dx = 0; dx < dst.m_nCols; ++dx )
			{
				const float a = dst.Pixel( dx, dy, dz, FBM_ATTR_ALPHA );
				// Must match the footprint start in FilterPixel, so that a pixel's alpha goes back
				// to the same taps it was filtered from.
				const int x0 = dx * info.m_nRatio[0] + FootprintOffset( info.m_nRatio[0], info.m_pKernel->m_nDiameter );
				const int y0 = dy * info.m_nRatio[1] + FootprintOffset( info.m_nRatio[1], info.m_pKernel->m_nDiameter );
				const int z0 = dz * info.m_nRatio[2] + FootprintOffset( info.m_nRatio[2], info.m_pKernel->m_nDiameter );
				const float *pSpread = k.m_pSpreadWeights;
				for ( int kz = 0; kz < k.m_nSizeZ; ++kz )
					for ( int ky = 0; ky < k.m_nSizeY; ++ky )
						for ( int kx = 0; kx < k.m_nSizeX; ++kx, ++pSpread )
							if ( *pSpread != 0.0f )
								at( TapCoord( info, 0, x0 + kx ), TapCoord( info, 1, y0 + ky ), TapCoord( info, 2, z0 + kz ) ) += a * *pSpread;
			}
	// Needs the complete spread sums, because it overwrites them with the errors.
	for ( int z = 0; z < D; ++z )
		for ( int y = 0; y < H; ++y )
			for ( int x = 0; x < W; ++x )
				at( x, y, z ) = std::fabs( at( x, y, z ) - src.Pixel( x, y, z, FBM_ATTR_ALPHA ) );
	// One over the number of source pixels in a block: ratios of 2, 2 and 1 give 0.25.
	float flNorm = 1.0f;
	for ( int a = 0; a < 3; ++a )
		if ( info.m_nRatio[a] != 0 )
			flNorm *= float( info.m_nRatio[a] );
	flNorm = 1.0f / flNorm;
	for ( int dz = 0; dz < dst.m_nSlices; ++dz )
		for ( int dy = 0; dy < dst.m_nRows; ++dy )
			for ( int dx = 0; dx < dst.m_nCols; ++dx )
			{
				if ( dst.Pixel( dx, dy, dz, FBM_ATTR_ALPHA ) == 1.0f )
					continue;
				float flSum = 0.0f;
				// The block is the pixel's own source pixels, not the wider filter footprint: dx =
				// 3 at ratio 2 reads columns 6 and 7.
				for ( int z = dz * info.m_nRatio[2]; z < ( dz + 1 ) * info.m_nRatio[2]; ++z )
					for ( int y = dy * info.m_nRatio[1]; y < ( dy + 1 ) * info.m_nRatio[1]; ++y )
						for ( int x = dx * info.m_nRatio[0]; x < ( dx + 1 ) * info.m_nRatio[0]; ++x )
							flSum += at( TapCoord( info, 0, x ), TapCoord( info, 1, y ), TapCoord( info, 2, z ) );
				// Errors of 0.9, 0.5, 0.3 and 0.3 in a 2x2 block have a mean of 0.5, which passes
				// a threshold of 0.4. The sums read only the error buffer, so changing alphas here
				// does not affect later pixels.
				if ( flSum * flNorm > info.m_flErrorThreshold )
					dst.Pixel( dx, dy, dz, FBM_ATTR_ALPHA ) = 1.0f;
			}
}

} // namespace

// pDest must already have its size and channels: its extents set the ratios, and it is not
// reinitialised here.
void FloatBitMap_t::DownsampleNiceFiltered( const DownsampleInfo_t &options, FloatBitMap_t *pDest ) const
{
	FloatBitmapResampleInfo_t info = {};
	info.m_pSource = this;
	info.m_pDest = pDest;
	info.m_nFlags = options.m_nFlags;
	info.m_nSize[0] = m_nCols;
	info.m_nSize[1] = m_nRows;
	info.m_nSize[2] = m_nSlices;
	// A negative threshold asks for the default; 0 is kept as a real value.
	info.m_flAlphaThreshold = options.m_flAlphaThreshold < 0.0f ? 0.4f : options.m_flAlphaThreshold;
	info.m_flErrorThreshold = options.m_flAlphaHiFreqThreshold < 0.0f ? 0.4f : options.m_flAlphaHiFreqThreshold;
	const int dest[3] = { pDest->m_nCols, pDest->m_nRows, pDest->m_nSlices };
	for ( int a = 0; a < 3; ++a )
	{
		// Enlarging or an empty destination on an axis is refused before anything is written.
		if ( dest[a] < 1 || info.m_nSize[a] < dest[a] )
		{
			Warning( "FloatBitMap_t::DownsampleNiceFiltered: cannot reduce %dx%dx%d to %dx%dx%d\n", m_nCols, m_nRows, m_nSlices, dest[0],
				dest[1], dest[2] );
			return;
		}
		// The remainder is dropped: 10 columns to 4 give a ratio of 2, and columns 8 and 9 belong
		// to no destination block, though filter taps may reach them.
		info.m_nRatio[a] = info.m_nSize[a] / dest[a];
	}
	FilterKernel_t kernel;
	AcquireLanczos3Kernel( kernel, float( info.m_nRatio[0] ), float( info.m_nRatio[1] ), float( info.m_nRatio[2] ) );
	info.m_pKernel = &kernel;
	std::vector<float> errors;
	const bool bAlphaTest = ( info.m_nFlags & FBM_DOWNSAMPLE_ALPHATEST ) != 0;
	if ( bAlphaTest )
	{
		// The spread adds into this buffer, so it must start at zero.
		errors.assign( size_t( m_nCols ) * m_nRows * m_nSlices, 0.0f );
		info.m_pErrorBuffer = errors.data();
	}
	CParallelLoopProcessor<CLoopFuncJobItemProcessor<FloatBitmapResampleInfo_t>> loop( "FloatBitMap::DownsampleNiceFiltered" );
	const bool bRows = info.m_nRatio[2] == 1;
	// The workers share info by pointer, and through it the kernel and the error buffer, so these
	// locals must stay alive until Run has finished.
	loop.m_ItemProcessor.Init( bRows ? FilterRows : FilterSlices, &info, nullptr, bAlphaTest ? FinishAlphaTest : nullptr );
	const int nItems = bRows ? pDest->m_nRows : pDest->m_nSlices;
	loop.Run( nItems, std::max( std::min( nItems, bRows ? 16 : 8 ), 1 ), GetFloatBitMapThreadPool() );
	// Released only after Run, since the blocks and FinishAlphaTest read the kernel's weights.
	ReleaseLanczos3Kernel( kernel );
}
