// Resampling of RGBA8888 images, the gamma tables, the filter kernels and their cache, mip
// chains, and the box averages of 16-bit and float images.
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "image/imageconvert.h"
#include "plin0/threadtools.h"

namespace
{

constexpr float kDefaultThreshold = 0.4f;   // 102 of 255
// Slots are filled once and never evicted. After ten different ratios of one kernel kind, further
// kernels are allocated for each acquire and freed again by ReleaseKernel.
constexpr int kKernelCacheSlots = 10;

bool IsPowerOfTwo( int n )
{
	return n > 0 && ( n & ( n - 1 ) ) == 0;
}

// Truncates toward zero after clamping to 0 .. 255 (NaN gives 0).
uint8_t ToByte( double v )
{
	// Written as a negated comparison so that NaN, which compares false with everything, is caught
	// here before the cast to an integer, which would be undefined for it.
	if ( !( v > 0.0 ) )
		return 0;
	if ( v >= 255.0 )
		return 255;
	// The cast drops the fraction, so callers that want rounding add 0.5 first: 127.6 goes in as
	// 128.1 and comes out as 128.
	return uint8_t( v );
}

uint8_t EncodeGamma( double v, float flDestGamma )
{
	// A negative base with a fractional exponent makes pow return NaN, so zero, negative values
	// and NaN leave here as black.
	if ( !( v > 0.0 ) )
		return 0;
	// Takes linear light on a 0 to 255 scale. With gamma 2, v = 63.75 is 0.25 of full range, its
	// root is 0.5, and 127.5 + 0.5 gives 128.
	return ToByte( std::pow( v / 255.0, 1.0 / flDestGamma ) * 255.0 + 0.5 );
}

// ---------------------------------------------------------------------------
// The process-wide tables. Each is remade under its lock when the gamma it was made for
// changes; callers copy it out, so no thread reads a table while another remakes it.

struct LinearTable_t
{
	CThreadMutex m_Mutex;
	// False until the first build, so that a request for gamma 0 cannot match the initial
	// m_flGamma and be given an unfilled table.
	bool m_bValid = false;
	float m_flGamma = 0.0f;
	float m_Table[256];
};

struct GammaChangeTable_t
{
	CThreadMutex m_Mutex;
	bool m_bValid = false;
	float m_flSrcGamma = 0.0f, m_flDestGamma = 0.0f;
	uint8_t m_Table[256];
};

LinearTable_t &LinearTable()
{
	// A function-local static is constructed on first use, and the language makes that
	// construction safe when several threads arrive at once.
	static LinearTable_t s_Table;
	return s_Table;
}

GammaChangeTable_t &GammaChangeTable()
{
	static GammaChangeTable_t s_Table;
	return s_Table;
}

void GetLinearisationTable( float flSrcGamma, float out[256] )
{
	LinearTable_t &t = LinearTable();
	AUTO_LOCK( t.m_Mutex );
	if ( !t.m_bValid || t.m_flGamma != flSrcGamma )
	{
		// Maps a stored byte to linear light, still on a 0 to 255 scale and kept as float so that
		// dark values are not lost to rounding. With gamma 2, byte 128 becomes 64.25.
		for ( int i = 0; i < 256; ++i )
			t.m_Table[i] = float( std::pow( i / 255.0, double( flSrcGamma ) ) * 255.0 );
		t.m_flGamma = flSrcGamma;
		t.m_bValid = true;
	}
	memcpy( out, t.m_Table, sizeof( t.m_Table ) );
}

void GetGammaChangeTable( float flSrcGamma, float flDestGamma, uint8_t out[256] )
{
	GammaChangeTable_t &t = GammaChangeTable();
	AUTO_LOCK( t.m_Mutex );
	if ( !t.m_bValid || t.m_flSrcGamma != flSrcGamma || t.m_flDestGamma != flDestGamma )
	{
		BuildGammaTable( t.m_Table, flSrcGamma, flDestGamma );
		t.m_flSrcGamma = flSrcGamma;
		t.m_flDestGamma = flDestGamma;
		t.m_bValid = true;
	}
	memcpy( out, t.m_Table, sizeof( t.m_Table ) );
}

// ---------------------------------------------------------------------------
// Kernels

int KernelAxisSize( int nDiameter, float r )
{
	// Number of source samples along one axis. A shrink by 4 with diameter 2 takes 8 samples. A
	// ratio of 1, or the 0 used for equal depths, takes one.
	return r > 1.0f ? int( float( nDiameter ) * r ) : 1;
}

float KernelAxisPosition( int nDiameter, float r, int i )
{
	if ( !( r > 1.0f ) )
		return 0.0f;
	// Sample offsets from the centre of the destination pixel, measured in destination pixels and
	// symmetric about 0. For diameter 2 and ratio 4 they run from -0.875 to 0.875 in steps of
	// 0.25.
	return -( float( nDiameter ) - 1.0f / r ) / 2.0f + float( i ) * ( 1.0f / r );
}

float CubicWeight( float flDistance, int nDiameter )
{
	// Distance is scaled so that half the diameter gives t = 1, where the Catmull-Rom curve
	// crosses zero: 1.5 - 2.5 + 1 = 0. The next piece also starts from 0 there, so the curve has
	// no jump.
	const float t = 2.0f * flDistance / float( nDiameter );
	if ( t < 1.0f )
		return 1.5f * t * t * t - 2.5f * t * t + 1.0f;
	if ( t < 2.0f )
		return -0.5f * t * t * t + 2.5f * t * t - 4.0f * t + 2.0f;
	return 0.0f;
}

float Lanczos3Weight( float flDistance, int )
{
	const float x = float( M_PI * double( flDistance ) );
	// sin(x)/x has the limit 1 at the centre, where dividing would give 0/0. The function has no
	// cut-off of its own; MakeKernel zeroes samples beyond half the diameter, which is 3 for the
	// diameter of 6 used here.
	if ( x == 0.0f )
		return 1.0f;
	return ( std::sin( x ) / x ) * ( 3.0f * std::sin( x / 3.0f ) / x );
}

// Writes nx * ny * nz weights with x running fastest, the same order in which ForFootprint counts
// its kernel index. Both output arrays must have room for that many floats.
template <class WeightFunc>
void MakeKernel( int nDiameter, float *pWeights, float *pSpreadWeights, float rx, float ry, float rz, WeightFunc weight )
{
	const int nx = KernelAxisSize( nDiameter, rx ), ny = KernelAxisSize( nDiameter, ry ),
			  nz = KernelAxisSize( nDiameter, rz );
	if ( nx < 1 || ny < 1 || nz < 1 )
		return;
	const float flHalf = float( nDiameter ) / 2.0f;
	double flSum = 0.0;
	int i = 0;
	for ( int z = 0; z < nz; ++z )
		for ( int y = 0; y < ny; ++y )
			for ( int x = 0; x < nx; ++x, ++i )
			{
				const float px = KernelAxisPosition( nDiameter, rx, x ), py = KernelAxisPosition( nDiameter, ry, y ),
							pz = KernelAxisPosition( nDiameter, rz, z );
				const float d = std::sqrt( px * px + py * py + pz * pz );
				// Distance is radial, so the support is a disc or ball rather than a square. With
				// diameter 2 and ratio 2, the corner sample at (0.75, 0.75) is about 1.06 away,
				// beyond the half diameter of 1, and weighs nothing.
				pWeights[i] = d > flHalf ? 0.0f : weight( d, nDiameter );
				flSum += pWeights[i];
			}
	// Number of source pixels behind one destination pixel. The lower limit of 1 keeps an axis
	// that does not shrink, including a depth ratio of 0, from zeroing the product.
	const float flSpread = std::max( rx, 1.0f ) * std::max( ry, 1.0f ) * std::max( rz, 1.0f );
	for ( int j = 0; j < i; ++j )
	{
		// Normalising to a sum of 1 keeps a flat area at its own value. The spread weights then
		// sum to flSpread instead, for handing a result back to the source pixels.
		if ( flSum != 0.0 )
			pWeights[j] = float( pWeights[j] / flSum );
		pSpreadWeights[j] = pWeights[j] * flSpread;
	}
}

// One cache per kernel kind: kernels of two-dimensional shrinks, one per exact ratio.
struct KernelCache_t
{
	struct Slot_t
	{
		float m_flRatio;
		float *m_pWeights;
		float *m_pSpreadWeights;
	};
	CThreadMutex m_Mutex;
	// Only the slots below this count hold initialised data. Since it never falls and slots are
	// never rewritten, pointers handed out stay valid after the lock is released.
	int m_nUsed = 0;
	Slot_t m_Slots[kKernelCacheSlots];
};

KernelCache_t &KernelCache( int nDiameter )
{
	static KernelCache_t s_Cubic, s_Lanczos3;
	// The diameter alone picks the cache, so a kernel must keep the m_nDiameter it was acquired
	// with or ReleaseKernel searches the wrong one.
	return nDiameter == 2 ? s_Cubic : s_Lanczos3;
}

typedef void ( *MakeKernelFunc_t )( int, float *, float *, float, float, float );

void AcquireKernel( FilterKernel_t &k, int nDiameter, MakeKernelFunc_t make, float rx, float ry, float rz )
{
	k.m_nDiameter = nDiameter;
	k.m_nSizeX = KernelAxisSize( nDiameter, rx );
	k.m_nSizeY = KernelAxisSize( nDiameter, ry );
	k.m_nSizeZ = KernelAxisSize( nDiameter, rz );
	const int nCount = k.m_nSizeX * k.m_nSizeY * k.m_nSizeZ;
	// Slots are keyed by a single ratio, so only kernels with equal x and y ratios and no depth
	// shrink can be found again by it.
	if ( rx == ry && rz <= 1.0f )
	{
		KernelCache_t &cache = KernelCache( nDiameter );
		// Held through the search and the building of a new kernel, so two threads asking for the
		// same ratio cannot both add it.
		AUTO_LOCK( cache.m_Mutex );
		for ( int i = 0; i < cache.m_nUsed; ++i )
			if ( cache.m_Slots[i].m_flRatio == rx )
			{
				k.m_pWeights = cache.m_Slots[i].m_pWeights;
				k.m_pSpreadWeights = cache.m_Slots[i].m_pSpreadWeights;
				return;
			}
		if ( cache.m_nUsed < kKernelCacheSlots )
		{
			KernelCache_t::Slot_t &slot = cache.m_Slots[cache.m_nUsed];
			slot.m_flRatio = rx;
			slot.m_pWeights = new float[nCount];
			slot.m_pSpreadWeights = new float[nCount];
			make( nDiameter, slot.m_pWeights, slot.m_pSpreadWeights, rx, ry, rz );
			++cache.m_nUsed;
			k.m_pWeights = slot.m_pWeights;
			k.m_pSpreadWeights = slot.m_pSpreadWeights;
			return;
		}
	}
	// Reached for uneven or depth shrinks and when the cache is full. These arrays belong to the
	// caller's kernel until ReleaseKernel deletes them.
	k.m_pWeights = new float[nCount];
	k.m_pSpreadWeights = new float[nCount];
	make( nDiameter, k.m_pWeights, k.m_pSpreadWeights, rx, ry, rz );
}

void ReleaseKernel( FilterKernel_t &k )
{
	// Release clears both pointers, so releasing the same kernel twice does nothing the second
	// time.
	if ( !k.m_pWeights )
		return;
	KernelCache_t &cache = KernelCache( k.m_nDiameter );
	{
		AUTO_LOCK( cache.m_Mutex );
		for ( int i = 0; i < cache.m_nUsed; ++i )
			if ( cache.m_Slots[i].m_pWeights == k.m_pWeights )
			{
				// The arrays belong to the cache and may be in use by other threads, so only this
				// kernel's pointers are dropped.
				k.m_pWeights = k.m_pSpreadWeights = nullptr;
				return;
			}
	}
	delete[] k.m_pWeights;
	delete[] k.m_pSpreadWeights;
	k.m_pWeights = k.m_pSpreadWeights = nullptr;
}

// ---------------------------------------------------------------------------
// The filtering routines

enum FilterMode_t
{
	// These values are the second index into g_DownsampleFuncs, so the order of its columns must
	// match.
	MODE_GAMMA = 0,
	MODE_NO_GAMMA = 1,
	MODE_ALPHATEST = 2,
};

// One axis of the footprint of a destination pixel: its first source coordinate and how a
// coordinate outside the source is brought back. An axis that does not shrink (ratio 1, or 0
// for equal depths) samples the destination coordinate itself.
struct Axis_t
{
	int m_nRatio, m_nDiameter, m_nSize;
	bool m_bClamp;

	int First( int c ) const
	{
		if ( m_nRatio <= 1 )
			return c;
		// Centres the footprint on the destination pixel's own block. With ratio 4 and diameter 2,
		// pixel 1 starts at 2 - 4 + 4 = 2, and its 8 samples cover 2 to 9 around the block 4 to 7.
		// With the box's diameter 1 it starts at 4, the block itself.
		return ( m_nRatio >> 1 ) - ( ( m_nDiameter * m_nRatio ) >> 1 ) + c * m_nRatio;
	}
	// Wrapping by mask works only for power-of-two sizes, which DownsampleRGBA8888 checks
	// beforehand. It also handles coordinates left of the image: with size 8, -1 becomes 7.
	int Source( int c ) const { return m_bClamp ? std::clamp( c, 0, m_nSize - 1 ) : c & ( m_nSize - 1 ); }
};

struct Footprint_t
{
	Axis_t x, y, z;
	Footprint_t( const DownsampleParams_t &p, int rx, int ry, int rz, int nDiameter )
		: x{ rx, nDiameter, p.m_nSrcWidth, ( p.m_nFlags & DOWNSAMPLE_CLAMP_X ) != 0 },
		  y{ ry, nDiameter, p.m_nSrcHeight, ( p.m_nFlags & DOWNSAMPLE_CLAMP_Y ) != 0 },
		  z{ rz, nDiameter, p.m_nSrcDepth, ( p.m_nFlags & DOWNSAMPLE_CLAMP_Z ) != 0 }
	{
	}
	int64_t Index( int sx, int sy, int sz, const DownsampleParams_t &p ) const
	{
		// Widened before multiplying, so that the pixel index of a large volume does not overflow
		// int.
		return ( int64_t( sz ) * p.m_nSrcHeight + sy ) * p.m_nSrcWidth + sx;
	}
};

float Threshold255( float flThreshold )
{
	// Any negative threshold selects the default of 0.4, which is 102 on the byte scale.
	return flThreshold < 0.0f ? 102.0f : flThreshold * 255.0f;
}

// Calls visit( source pixel index, kernel index ) for every sample of the footprint.
template <class Visit>
void ForFootprint( const Footprint_t &f, const FilterKernel_t &k, const DownsampleParams_t &p, int dx, int dy, int dz,
	Visit visit )
{
	const int x0 = f.x.First( dx ), y0 = f.y.First( dy ), z0 = f.z.First( dz );
	// Advances with x fastest, then y, then z, matching the layout MakeKernel writes. Changing
	// either loop order alone would pair weights with the wrong pixels.
	int ki = 0;
	for ( int zi = 0; zi < k.m_nSizeZ; ++zi )
	{
		const int sz = f.z.Source( z0 + zi );
		for ( int yi = 0; yi < k.m_nSizeY; ++yi )
		{
			const int sy = f.y.Source( y0 + yi );
			for ( int xi = 0; xi < k.m_nSizeX; ++xi, ++ki )
				visit( f.Index( f.x.Source( x0 + xi ), sy, sz, p ), ki );
		}
	}
}

// Filters each destination pixel into tightly packed RGBA output. In alpha-test mode, pWork must
// hold one zeroed float per source pixel, and a second pass corrects the alpha using the error
// collected there. The other modes do not touch pWork.
template <bool bBox, int nMode>
void FilterRGBA8888( const FilterKernel_t &k, const DownsampleParams_t &p, int rx, int ry, int rz, const float *pLinear,
	float *pWork )
{
	const Footprint_t f( p, rx, ry, rz, k.m_nDiameter );
	const uint8_t *pSrc = p.m_pSrc;
	const float flCoverage255 = Threshold255( p.m_flAlphaThreshold );
	uint8_t *pOut = p.m_pDest;
	for ( int dz = 0; dz < p.m_nDestDepth; ++dz )
		for ( int dy = 0; dy < p.m_nDestHeight; ++dy )
			for ( int dx = 0; dx < p.m_nDestWidth; ++dx, pOut += 4 )
			{
				float sum[4] = { 0, 0, 0, 0 };
				float flCoverage = 0.0f;
				ForFootprint( f, k, p, dx, dy, dz, [&]( int64_t s, int ki ) {
					// The box kernel's weight array has a single element shared by all samples, so
					// it must not be indexed by ki.
					const float w = bBox ? k.m_pWeights[0] : k.m_pWeights[ki];
					if ( !bBox && w == 0.0f )
						return;
					const uint8_t *px = pSrc + s * 4;
					if ( nMode == MODE_NO_GAMMA )
					{
						for ( int c = 0; c < 4; ++c )
							sum[c] += w * px[c];
						return;
					}
					sum[0] += w * pLinear[px[0]];
					sum[1] += w * pLinear[px[1]];
					sum[2] += w * pLinear[px[2]];
					sum[3] += w * px[3];
					// Sums the weighted share of source pixels whose alpha is above 192. In a 2 x
					// 2 box, two such pixels give 127.5, which reaches the default 102 and makes
					// the result opaque; one gives 63.75 and does not.
					if ( nMode == MODE_ALPHATEST && px[3] > 192 )
						flCoverage += w * 255.0f;
				} );
				for ( int c = 0; c < 4; ++c )
				{
					if ( nMode == MODE_NO_GAMMA || c == 3 )
					{
						// Scales the distance from the goal: a value of 200 with goal 128 and
						// scale 0.5 becomes 164. Scale 1 leaves the filtered value as it is. Alpha
						// takes this path in all modes because it is never gamma-encoded.
						pOut[c] = ToByte( ( double( sum[c] ) - p.m_flColorGoal[c] ) * p.m_flColorScale[c] +
										  p.m_flColorGoal[c] + 0.5 );
						continue;
					}
					// The Lanczos kernel has negative lobes, so a sum next to a bright edge can
					// fall below zero. It is cut off before the move towards the goal, which
					// therefore happens in linear light.
					const double v = std::max( double( sum[c] ), 0.0 );
					pOut[c] = EncodeGamma( ( v - p.m_flColorGoal[c] ) * p.m_flColorScale[c] + p.m_flColorGoal[c],
						p.m_flDestGamma );
				}
				if ( nMode == MODE_ALPHATEST )
				{
					// Replaces the filtered alpha written by the loop above with a plain 0 or 255.
					pOut[3] = flCoverage >= flCoverage255 ? 255 : 0;
					const float flAlpha = pOut[3];
					// Hands the chosen alpha back to the source pixels it came from. Once all
					// destination pixels are done, pWork holds the alpha each source pixel would
					// get from the shrunken image.
					ForFootprint( f, k, p, dx, dy, dz, [&]( int64_t s, int ki ) {
						pWork[s] += ( bBox ? 1.0f : k.m_pSpreadWeights[ki] ) * flAlpha;
					} );
				}
			}
	if ( nMode != MODE_ALPHATEST )
		return;

	const int64_t nSrcPixels = int64_t( p.m_nSrcWidth ) * p.m_nSrcHeight * p.m_nSrcDepth;
	// Turns the rebuilt alpha into its absolute difference from the original. This has to wait
	// until the first pass is complete, because neighbouring footprints may add to the same source
	// pixel.
	for ( int64_t i = 0; i < nSrcPixels; ++i )
		pWork[i] = std::fabs( pWork[i] - pSrc[i * 4 + 3] );

	// A box of the pixel's own rx x ry x rz block, placed as the kernel's footprint is.
	FilterKernel_t box = k;
	// The depth ratio is 0 when depths are equal, and the box still needs one layer.
	box.m_nSizeX = std::max( rx, 1 );
	box.m_nSizeY = std::max( ry, 1 );
	box.m_nSizeZ = std::max( rz, 1 );
	const float flCells = float( box.m_nSizeX * box.m_nSizeY * box.m_nSizeZ );
	const float flError255 = Threshold255( p.m_flAlphaErrorThreshold );
	pOut = p.m_pDest;
	for ( int dz = 0; dz < p.m_nDestDepth; ++dz )
		for ( int dy = 0; dy < p.m_nDestHeight; ++dy )
			for ( int dx = 0; dx < p.m_nDestWidth; ++dx, pOut += 4 )
			{
				// The correction only turns transparent pixels opaque, never the reverse.
				if ( pOut[3] == 255 )
					continue;
				float flSum = 0.0f;
				ForFootprint( f, box, p, dx, dy, dz, [&]( int64_t s, int ) { flSum += pWork[s]; } );
				// Rescues areas the coverage test lost. Four pixels of alpha 192 in a 2 x 2 box
				// count as no coverage and give 0, but their mean error of 192 exceeds the default
				// 102, so the pixel becomes opaque.
				if ( flSum / flCells > flError255 )
					pOut[3] = 255;
			}
}

typedef void ( *DownsampleFunc_t )( const FilterKernel_t &, const DownsampleParams_t &, int, int, int, const float *,
	float * );

// By filter (cubic, Lanczos-3, box), then by mode. The cubic kernel always filters with gamma.
const DownsampleFunc_t g_DownsampleFuncs[3][3] = {
	{ FilterRGBA8888<false, MODE_GAMMA>, FilterRGBA8888<false, MODE_GAMMA>, FilterRGBA8888<false, MODE_GAMMA> },
	{ FilterRGBA8888<false, MODE_GAMMA>, FilterRGBA8888<false, MODE_NO_GAMMA>, FilterRGBA8888<false, MODE_ALPHATEST> },
	{ FilterRGBA8888<true, MODE_GAMMA>, FilterRGBA8888<true, MODE_NO_GAMMA>, FilterRGBA8888<true, MODE_ALPHATEST> },
};

// Source pixels [c x n / m, ceil((c + 1) x n / m)) of a side n shrunk to m, at least one.
void CoveredRange( int c, int n, int m, int &first, int &end )
{
	// Ranges of neighbours may overlap. Shrinking 5 to 2 gives [0, 3) and [2, 5), so source pixel
	// 2 counts fully in both results.
	first = int( int64_t( c ) * n / m );
	end = std::max( first + 1, int( ( ( int64_t( c ) + 1 ) * n + m - 1 ) / m ) );
}

// A level of any size: the mean in linear light of the source pixels each destination pixel
// covers, alpha averaged as stored.
void BoxResampleAnySize( const DownsampleParams_t &p )
{
	float linear[256];
	GetLinearisationTable( p.m_flSrcGamma, linear );
	uint8_t *pOut = p.m_pDest;
	for ( int dz = 0; dz < p.m_nDestDepth; ++dz )
	{
		int z0, z1;
		CoveredRange( dz, p.m_nSrcDepth, p.m_nDestDepth, z0, z1 );
		for ( int dy = 0; dy < p.m_nDestHeight; ++dy )
		{
			int y0, y1;
			CoveredRange( dy, p.m_nSrcHeight, p.m_nDestHeight, y0, y1 );
			for ( int dx = 0; dx < p.m_nDestWidth; ++dx, pOut += 4 )
			{
				int x0, x1;
				CoveredRange( dx, p.m_nSrcWidth, p.m_nDestWidth, x0, x1 );
				double sum[4] = { 0, 0, 0, 0 };
				for ( int z = z0; z < z1; ++z )
					for ( int y = y0; y < y1; ++y )
					{
						const uint8_t *px = p.m_pSrc + ( ( int64_t( z ) * p.m_nSrcHeight + y ) * p.m_nSrcWidth + x0 ) * 4;
						for ( int x = x0; x < x1; ++x, px += 4 )
						{
							sum[0] += linear[px[0]];
							sum[1] += linear[px[1]];
							sum[2] += linear[px[2]];
							sum[3] += px[3];
						}
					}
				const double n = double( z1 - z0 ) * ( y1 - y0 ) * ( x1 - x0 );
				// EncodeGamma adds the rounding half itself, while alpha needs it added before
				// ToByte.
				for ( int c = 0; c < 3; ++c )
					pOut[c] = EncodeGamma( sum[c] / n, p.m_flDestGamma );
				pOut[3] = ToByte( sum[3] / n + 0.5 );
			}
		}
	}
}

template <class T, int nChannels>
void BoxAverage( const DownsampleParams_t &p )
{
	// Whole ratios only: going from 5 columns to 2 gives ratio 2, and the fifth column is not
	// read. Depth, gamma and filter flags play no part.
	const int rx = p.m_nSrcWidth / p.m_nDestWidth, ry = p.m_nSrcHeight / p.m_nDestHeight;
	const T *pSrc = reinterpret_cast<const T *>( p.m_pSrc );
	T *pDest = reinterpret_cast<T *>( p.m_pDest );
	for ( int y = 0; y < p.m_nDestHeight; ++y )
		for ( int x = 0; x < p.m_nDestWidth; ++x, pDest += nChannels )
		{
			double sum[nChannels] = {};
			for ( int j = 0; j < ry; ++j )
			{
				const T *row = pSrc + ( int64_t( y * ry + j ) * p.m_nSrcWidth + int64_t( x ) * rx ) * nChannels;
				// Walks the row channel by channel, with the remainder picking the sum the value
				// belongs to.
				for ( int i = 0; i < rx * nChannels; ++i )
					sum[i % nChannels] += row[i];
			}
			for ( int c = 0; c < nChannels; ++c )
			{
				// Float images keep values beyond the usual range. The integer branch truncates,
				// so a mean of 2.75 is stored as 2.
				if constexpr ( std::is_floating_point_v<T> )
					pDest[c] = T( sum[c] / ( rx * ry ) );
				else
					pDest[c] = T( std::clamp<int64_t>( int64_t( sum[c] ) / ( rx * ry ), 0, 65535 ) );
			}
		}
}

bool BoxAverageSizesValid( const DownsampleParams_t &p )
{
	// Source sides at least as large as the destination's keep both ratios at 1 or more, so the
	// average never divides by zero.
	return p.m_nDestWidth >= 1 && p.m_nDestHeight >= 1 && p.m_nSrcWidth >= p.m_nDestWidth &&
		p.m_nSrcHeight >= p.m_nDestHeight;
}

} // namespace

void BuildGammaTable( uint8_t table[256], float flSrcGamma, float flDestGamma )
{
	// Decoding by the source gamma and encoding by the destination gamma combine into one
	// exponent. From 2.2 to 1.1 it is 2, and byte 128 becomes 64.
	const double e = double( flSrcGamma ) / double( flDestGamma );
	for ( int i = 0; i < 256; ++i )
		table[i] = ToByte( std::pow( i / 255.0, e ) * 255.0 + 0.5 );
}

void ApplyGammaRGBA8888( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight, int nDepth, float flSrcGamma,
	float flDestGamma )
{
	if ( flSrcGamma == flDestGamma )
	{
		// Source and destination may be the same buffer, in which case nothing needs to be done
		// and memcpy must not be given overlapping memory.
		if ( pSrc != pDest )
			memcpy( pDest, pSrc, size_t( GetImageMemorySize64( nWidth, nHeight, nDepth, 1, ImageFormat::RGBA8888 ) ) );
		return;
	}
	uint8_t table[256];
	GetGammaChangeTable( flSrcGamma, flDestGamma, table );
	const int64_t n = GetImageMemorySize64( nWidth, nHeight, nDepth, 1, ImageFormat::RGBA8888 );
	for ( int64_t i = 0; i < n; i += 4 )
	{
		pDest[i] = table[pSrc[i]];
		pDest[i + 1] = table[pSrc[i + 1]];
		pDest[i + 2] = table[pSrc[i + 2]];
		// Alpha is coverage rather than light, so it bypasses the table.
		pDest[i + 3] = pSrc[i + 3];
	}
}

void MakeCubicKernel( int nDiameter, float *pWeights, float *pSpreadWeights, float rx, float ry, float rz )
{
	MakeKernel( nDiameter, pWeights, pSpreadWeights, rx, ry, rz, CubicWeight );
}

void MakeLanczos3Kernel( int nDiameter, float *pWeights, float *pSpreadWeights, float rx, float ry, float rz )
{
	MakeKernel( nDiameter, pWeights, pSpreadWeights, rx, ry, rz, Lanczos3Weight );
}

void AcquireCubicKernel( FilterKernel_t &kernel, float rx, float ry, float rz )
{
	AcquireKernel( kernel, 2, MakeCubicKernel, rx, ry, rz );
}

void AcquireLanczos3Kernel( FilterKernel_t &kernel, float rx, float ry, float rz )
{
	// Diameter 6 spans the three lobes on each side that Lanczos3Weight is defined for.
	AcquireKernel( kernel, 6, MakeLanczos3Kernel, rx, ry, rz );
}

void ReleaseCubicKernel( FilterKernel_t &kernel )
{
	ReleaseKernel( kernel );
}

void ReleaseLanczos3Kernel( FilterKernel_t &kernel )
{
	ReleaseKernel( kernel );
}

bool DownsampleRGBA8888( const DownsampleParams_t &p )
{
	// Equal sizes get a gamma conversion only. The filter flags, colour scale and goal, and alpha
	// thresholds have no effect on this path.
	if ( p.m_nSrcWidth == p.m_nDestWidth && p.m_nSrcHeight == p.m_nDestHeight && p.m_nSrcDepth == p.m_nDestDepth )
	{
		ApplyGammaRGBA8888( p.m_pSrc, p.m_pDest, p.m_nSrcWidth, p.m_nSrcHeight, p.m_nSrcDepth, p.m_flSrcGamma,
			p.m_flDestGamma );
		return true;
	}
	// Refuses before anything is written, so a caller can fall back to another method with the
	// same parameters, as BuildMipChain does.
	if ( !IsPowerOfTwo( p.m_nSrcWidth ) || !IsPowerOfTwo( p.m_nSrcHeight ) || !IsPowerOfTwo( p.m_nSrcDepth ) ||
		 !IsPowerOfTwo( p.m_nDestWidth ) || !IsPowerOfTwo( p.m_nDestHeight ) || !IsPowerOfTwo( p.m_nDestDepth ) ||
		 p.m_nDestWidth > p.m_nSrcWidth || p.m_nDestHeight > p.m_nSrcHeight || p.m_nDestDepth > p.m_nSrcDepth )
		return false;

	float linear[256];
	GetLinearisationTable( p.m_flSrcGamma, linear );
	const int rx = p.m_nSrcWidth / p.m_nDestWidth, ry = p.m_nSrcHeight / p.m_nDestHeight;
	// Equal depths give 0 rather than 1. Both mean a single layer to the kernel and axis code.
	const int rz = p.m_nSrcDepth != p.m_nDestDepth ? p.m_nSrcDepth / p.m_nDestDepth : 0;

	FilterKernel_t kernel;
	float flBoxWeight, flBoxSpread = 1.0f;
	int nFilter;
	// Cubic wins if both filter flags are set, and the box is used when neither is.
	if ( p.m_nFlags & DOWNSAMPLE_CUBIC )
	{
		nFilter = 0;
		AcquireCubicKernel( kernel, float( rx ), float( ry ), float( rz ) );
	}
	else if ( p.m_nFlags & DOWNSAMPLE_LANCZOS3 )
	{
		nFilter = 1;
		AcquireLanczos3Kernel( kernel, float( rx ), float( ry ), float( rz ) );
	}
	else
	{
		nFilter = 2;
		flBoxWeight = 1.0f / float( rx * ry * std::max( rz, 1 ) );
		// The kernel points at this function's locals, so it is valid only during this call.
		// Diameter 1 makes the footprint exactly the pixel's own block.
		kernel = { &flBoxWeight, &flBoxSpread, rx, ry, std::max( rz, 1 ), 1 };
	}

	int nMode = MODE_GAMMA;
	float *pWork = nullptr;
	// The no-gamma flag takes precedence over the alpha test.
	if ( p.m_nFlags & DOWNSAMPLE_NO_GAMMA )
		nMode = MODE_NO_GAMMA;
	else if ( p.m_nFlags & DOWNSAMPLE_ALPHATEST )
	{
		nMode = MODE_ALPHATEST;
		const int64_t n = int64_t( p.m_nSrcWidth ) * p.m_nSrcHeight * p.m_nSrcDepth;
		// The trailing parentheses zero the array, which the filter relies on because it only adds
		// to it at first.
		pWork = new float[size_t( n )]();
	}
	g_DownsampleFuncs[nFilter][nMode]( kernel, p, rx, ry, rz, linear, pWork );
	// The box kernel's pointers refer to the stack and must not reach the delete[] in
	// ReleaseKernel.
	if ( nFilter != 2 )
		ReleaseKernel( kernel );
	delete[] pWork;
	return true;
}

bool BuildMipChain( const uint8_t *pSrc, uint8_t *pDest, int nWidth, int nHeight, int nDepth, ImageFormat destFormat,
	int nMipCount, float flSrcGamma, float flDestGamma )
{
	if ( !pSrc || !pDest || nWidth < 1 || nHeight < 1 || nDepth < 1 || nMipCount < 0 )
		return false;
	// Sized for the first level, the largest, and reused for all the others.
	uint8_t *pWork = new uint8_t[size_t( GetImageMemorySize64( nWidth, nHeight, nDepth, 1, ImageFormat::RGBA8888 ) )];
	bool bOk = true;
	int w = nWidth, h = nHeight, d = nDepth;
	for ( int nLevel = 0;; ++nLevel )
	{
		// Each level is made from the original image rather than the level before, so rounding
		// errors do not build up and the gamma conversion is applied once.
		const DownsampleParams_t params = { pSrc, pWork, nWidth, nHeight, nDepth, w, h, d, flSrcGamma, flDestGamma,
			{ 1, 1, 1, 1 }, { 0, 0, 0, 0 }, kDefaultThreshold, kDefaultThreshold, 0 };
		if ( !DownsampleRGBA8888( params ) )
			BoxResampleAnySize( params );
		const int64_t nSliceBytes = GetImageMemorySize64( w, h, 1, 1, destFormat );
		// Converted slice by slice, because the destination format's size is computed per slice. A
		// failure ends the chain, leaving the levels already written in place.
		for ( int z = 0; z < d && bOk; ++z )
			bOk = ConvertImageBetweenFormats( pWork + int64_t( z ) * w * h * 4, ImageFormat::RGBA8888,
				pDest + z * nSliceBytes, destFormat, w, h );
		if ( !bOk )
			break;
		// A count of 0 continues down to 1 x 1 x 1. A positive count is followed exactly, so a
		// count beyond that point repeats the 1 x 1 x 1 level.
		if ( nMipCount > 0 ? nLevel + 1 >= nMipCount : ( w == 1 && h == 1 && d == 1 ) )
			break;
		// Levels lie back to back, largest first, so pDest must have room for the sum of their
		// sizes.
		pDest += GetImageMemorySize64( w, h, d, 1, destFormat );
		// Sides halve rounding down and stop at 1: 5 becomes 2, then 1.
		w = std::max( w / 2, 1 );
		h = std::max( h / 2, 1 );
		d = std::max( d / 2, 1 );
	}
	delete[] pWork;
	return bOk;
}

bool DownsampleRGBA16161616( const DownsampleParams_t &params )
{
	// The byte pointers are read as four uint16_t per pixel, so both buffers must be suitably
	// aligned for that type.
	if ( BoxAverageSizesValid( params ) )
		BoxAverage<uint16_t, 4>( params );
	return true;
}

bool DownsampleRGB323232F( const DownsampleParams_t &params )
{
	if ( BoxAverageSizesValid( params ) )
		BoxAverage<float, 3>( params );
	return true;
}

bool DownsampleRGBA32323232F( const DownsampleParams_t &params )
{
	if ( BoxAverageSizesValid( params ) )
		BoxAverage<float, 4>( params );
	return true;
}

// Field order of the resampling records.
static_assert( offsetof( DownsampleParams_t, m_pDest ) == 8 && offsetof( DownsampleParams_t, m_nSrcWidth ) == 16 );
// These offsets assume 8-byte pointers. BuildMipChain and the box kernel also fill the records by
// position, so a moved or inserted field would put values in the wrong members.
static_assert( offsetof( DownsampleParams_t, m_nDestWidth ) == 28 && offsetof( DownsampleParams_t, m_flSrcGamma ) == 40 );
static_assert( offsetof( DownsampleParams_t, m_flColorScale ) == 48 && offsetof( DownsampleParams_t, m_flColorGoal ) == 64 );
static_assert( offsetof( DownsampleParams_t, m_flAlphaThreshold ) == 80 && offsetof( DownsampleParams_t, m_nFlags ) == 88 );
static_assert( offsetof( FilterKernel_t, m_pSpreadWeights ) == 8 && offsetof( FilterKernel_t, m_nSizeX ) == 16 );
static_assert( offsetof( FilterKernel_t, m_nDiameter ) == 28 && sizeof( FilterKernel_t ) == 32 );
