// General convolution between containers (a plain triple loop per cell), the Sobel and
// Gaussian kernels built on it, and the normalised 3 x 3 Sobel edge direction. All run
// as row-block jobs when the destination's threading flag is set.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "plin0/dbg.h"
#include "plin0/kmath.h"
#include "soa/soacheck.h"
#include "soa/soacontainer.h"
#include "soa/soalanes.h"
#include "soa/soarowjobs.h"

namespace
{

// Windows up to this many weights live on the stack of the Gaussian entry point.
constexpr int64_t kStackKernelWeights = 1024;

struct ClampEdge_t
{
	// With n = 8, cell -3 becomes 0 and cell 9 becomes 7.
	static int64_t Apply( int64_t v, int64_t n ) { return std::max<int64_t>( std::min<int64_t>( v, n - 1 ), 0 ); }
};

struct WrapEdge_t
{
	// The remainder in C++ takes the sign of v, hence the added n: for n = 8, -1 gives -1, then 7.
	// n must not be 0, which the callers' extent checks ensure.
	static int64_t Apply( int64_t v, int64_t n ) { return ( ( v % n ) + n ) % n; }
};

// 16.16 steps in 64 bits: the source extent times 65536 leaves 32 bits from 32768 on.
int64_t SourceStep( int nSrcExtent, int nDstExtent )
{
	// Rounding the step down keeps the mapped cell inside the source. From 4 cells to 8 the step
	// is 32768, so destination cell 5 reads source cell 2. The destination extent must not be 0.
	return ( int64_t( nSrcExtent ) * 65536 ) / nDstExtent;
}

// Jobs read the source while others write the destination: the two must differ.
bool CheckNotInPlace( const CSOAContainer &dst, const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, const char *pszOp )
{
	// Two different attributes of one container are accepted, since their data do not overlap.
	bool bOk = pSrc != &dst || nSrcAttr != nDstAttr;
	AssertMsg( bOk, "CSOAContainer::%s: attribute %d cannot be filtered into itself\n", pszOp, nSrcAttr );
	return bOk;
}

// The null test has to come first because the later checks read through the pointer. The extent
// test matters to the edge rules, which need at least one cell to land on.
bool CheckSource( const CSOAContainer *pSrc, int nSrcAttr, const char *pszOp )
{
	bool bSrc = pSrc != nullptr;
	AssertMsg( bSrc, "CSOAContainer::%s: null source\n", pszOp );
	if ( !bSrc || !SOA_CheckDataAttr( *pSrc, nSrcAttr, SOA_ATTR_FLOAT, pszOp ) )
		return false;
	bool bExtent = pSrc->m_nCols > 0 && pSrc->m_nRows > 0 && pSrc->m_nSlices > 0;
	AssertMsg( bExtent, "CSOAContainer::%s: the source has no cells (%d x %d x %d)\n", pszOp, pSrc->m_nCols, pSrc->m_nRows,
		pSrc->m_nSlices );
	return bExtent;
}

bool CheckFilterArgs( const CSOAContainer &dst, const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, int kw, int kh, int kd,
	const float *pKernel, const char *pszOp )
{
	if ( !CheckSource( pSrc, nSrcAttr, pszOp ) || !SOA_CheckDataAttr( dst, nDstAttr, SOA_ATTR_FLOAT, pszOp ) ||
		!CheckNotInPlace( dst, pSrc, nSrcAttr, nDstAttr, pszOp ) )
		return false;
	// A null kernel is accepted for an empty window, because no weight is then read.
	bool bKernel = pKernel || kw <= 0 || kh <= 0 || kd <= 0;
	AssertMsg( bKernel, "CSOAContainer::%s: null kernel of %d x %d x %d weights\n", pszOp, kw, kh, kd );
	return bKernel;
}

// Computes one band of rows, and is both the job body and the unthreaded path. The public row
// methods lead straight here, so the arguments are checked again even after FilterFrom has checked
// them. The kernel is applied as stored, without mirroring it.
template <class EDGE>
void FilterRows( CSOAContainer &dst, int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
	int nDstAttr, int kw, int kh, int kd, const float *pKernel, const char *pszOp )
{
	if ( !CheckFilterArgs( dst, pSrc, nSrcAttr, nDstAttr, kw, kh, kd, pKernel, pszOp ) ||
		!SOA_CheckRowBand( dst, nFirstRow, nRows, nFirstSlice, nEndSlice, pszOp ) )
		return;
	// Leaves before SourceStep would divide by an extent of 0.
	if ( dst.m_nCols <= 0 || dst.m_nRows <= 0 || dst.m_nSlices <= 0 )
		return;
	const CSOAContainer &src = *pSrc;
	const int64_t nStepX = SourceStep( src.m_nCols, dst.m_nCols );
	const int64_t nStepY = SourceStep( src.m_nRows, dst.m_nRows );
	const int64_t nStepZ = SourceStep( src.m_nSlices, dst.m_nSlices );
	for ( int z = nFirstSlice; z < nEndSlice; ++z )
	{
		// The shift drops the fraction, so the nearest lower source cell is taken without
		// interpolation. Going from 100 slices to 50, the step is 131072 and slice 3 reads around
		// source slice 6.
		int64_t sz = ( z * nStepZ ) >> 16;
		for ( int y = nFirstRow; y < nFirstRow + nRows; ++y )
		{
			int64_t sy = ( y * nStepY ) >> 16;
			float *pOut = dst.RowPtrFloat( nDstAttr, y, z );
			for ( int x = 0; x < dst.m_nCols; ++x )
			{
				int64_t sx = ( x * nStepX ) >> 16;
				// Stays 0 if the window is empty in any dimension, so such a filter clears the
				// destination.
				float flSum = 0.0f;
				for ( int kz = 0; kz < kd; ++kz )
				{
					// Centres the window on the source cell: a depth of 3 covers offsets -1 to 1,
					// and an even depth of 4 covers -2 to 1. The edge rule then brings each
					// coordinate back into the source.
					int64_t vz = EDGE::Apply( sz - kd / 2 + kz, src.m_nSlices );
					for ( int ky = 0; ky < kh; ++ky )
					{
						int64_t vy = EDGE::Apply( sy - kh / 2 + ky, src.m_nRows );
						const float *pRow = src.RowPtrFloat( nSrcAttr, int( vy ), int( vz ) );
						// Weights are stored with x running fastest, then y, then z. In a 3 x 3 x
						// 1 kernel, ky = 2 starts at weight 6.
						const float *pWeights = pKernel + ( size_t( kz ) * kh + ky ) * kw;
						for ( int kx = 0; kx < kw; ++kx )
							flSum += pRow[EDGE::Apply( sx - kw / 2 + kx, src.m_nCols )] * pWeights[kx];
					}
				}
				pOut[x] = flSum;
			}
		}
	}
}

// The edge rule on one axis of the destination, for the neighbour rows and columns.
template <bool WRAP>
int Neighbour( int v, int n )
{
	// For n = 8, v = 8 gives 0 when wrapping and 7 when clamping.
	if ( WRAP )
		return int( WrapEdge_t::Apply( v, n ) );
	return int( ClampEdge_t::Apply( v, n ) );
}

bool CheckSobelArgs( const CSOAContainer &dst, const CSOAContainer *pSrc, int nSrcAttr, int nDstX, int nDstY, int nEndSlice,
	const char *pszOp )
{
	if ( !CheckSource( pSrc, nSrcAttr, pszOp ) || !SOA_CheckDataAttr( dst, nDstX, SOA_ATTR_FLOAT, pszOp ) ||
		!SOA_CheckDataAttr( dst, nDstY, SOA_ATTR_FLOAT, pszOp ) || !CheckNotInPlace( dst, pSrc, nSrcAttr, nDstX, pszOp ) ||
		!CheckNotInPlace( dst, pSrc, nSrcAttr, nDstY, pszOp ) )
		return false;
	// There is no resampling here, so columns and rows must match exactly. Slices are read at the
	// same index as they are written, so the source just has to reach nEndSlice and may have more.
	bool bSameGrid = pSrc->m_nCols == dst.m_nCols && pSrc->m_nRows == dst.m_nRows && pSrc->m_nSlices >= nEndSlice;
	AssertMsg( bSameGrid, "CSOAContainer::%s: the source (%d x %d x %d) does not match the destination (%d x %d x %d)\n", pszOp,
		pSrc->m_nCols, pSrc->m_nRows, pSrc->m_nSlices, dst.m_nCols, dst.m_nRows, dst.m_nSlices );
	return bSameGrid;
}

// [prev, c0, c1, c2] and [c1, c2, c3, next0].
inline SIMDFloat4 ShiftedLeft( SIMDFloat4 cur, float flPrev )
{
	// The shuffle moves three lanes up by one; the repeated c0 in the first lane is a filler that
	// flPrev replaces.
	return WithFirstLaneSIMD( ShuffleSIMD<0, 0, 1, 2>( cur ), flPrev );
}
inline SIMDFloat4 ShiftedRight( SIMDFloat4 cur, SIMDFloat4 next )
{
	SIMDFloat4 u = ShuffleTwoSIMD<3, 3, 0, 0>( cur, next ); // c3, c3, next0, next0
	// A two-source shuffle takes two lanes from each operand, so c3 and next0 first have to be
	// brought together in u. Lanes 1 and 2 of cur and lanes 0 and 2 of u then give the result.
	return ShuffleTwoSIMD<1, 2, 0, 2>( cur, u );
}

// Writes the gradient direction of each cell, mapped from -1..1 to 0..1, into two attributes.
// Whole quads go through the vector loop and the end of the row through a scalar one; slices are
// handled independently of each other.
template <bool WRAP>
void SobelRows( CSOAContainer &dst, int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
	int nDstX, int nDstY, const char *pszOp )
{
	if ( !CheckSobelArgs( dst, pSrc, nSrcAttr, nDstX, nDstY, nEndSlice, pszOp ) ||
		!SOA_CheckRowBand( dst, nFirstRow, nRows, nFirstSlice, nEndSlice, pszOp ) )
		return;
	const int nCols = dst.m_nCols;
	const int nQuads = dst.m_nQuadsPerRow;
	const SIMDFloat4 kEpsilon = ReplicateSIMD( FLT_EPSILON );
	for ( int z = nFirstSlice; z < nEndSlice; ++z )
		for ( int r = nFirstRow; r < nFirstRow + nRows; ++r )
		{
			// When clamping, the row above row 0 is row 0 itself, so the difference there becomes
			// one-sided.
			const float *pAbove = pSrc->RowPtrFloat( nSrcAttr, Neighbour<WRAP>( r - 1, dst.m_nRows ), z );
			const float *pRow = pSrc->RowPtrFloat( nSrcAttr, r, z );
			const float *pBelow = pSrc->RowPtrFloat( nSrcAttr, Neighbour<WRAP>( r + 1, dst.m_nRows ), z );
			float *pOutX = dst.RowPtrFloat( nDstX, r, z );
			float *pOutY = dst.RowPtrFloat( nDstY, r, z );
			// The left neighbour of column 0: the last column when wrapping, column 0 itself when
			// clamping.
			const int nLeftOfFirst = WRAP ? nCols - 1 : 0;
			// Stops one quad early, because each step also loads the quad to its right and knows
			// nothing of the right edge. With 10 columns in 3 quads, this loop covers columns 0 to
			// 7 and the scalar loop 8 and 9.
			for ( int q = 0; q < nQuads - 1; ++q )
			{
				const int c0 = q * 4;
				// Just the lane before the quad is needed from the left, so a single float is
				// fetched instead of another quad.
				const int nPrev = q == 0 ? nLeftOfFirst : c0 - 1;
				SIMDFloat4 a = LoadQuad( pAbove + c0 ), m = LoadQuad( pRow + c0 ), b = LoadQuad( pBelow + c0 );
				SIMDFloat4 aL = ShiftedLeft( a, pAbove[nPrev] ), mL = ShiftedLeft( m, pRow[nPrev] ), bL = ShiftedLeft( b, pBelow[nPrev] );
				SIMDFloat4 aR = ShiftedRight( a, LoadQuad( pAbove + c0 + 4 ) ), mR = ShiftedRight( m, LoadQuad( pRow + c0 + 4 ) ),
						   bR = ShiftedRight( b, LoadQuad( pBelow + c0 + 4 ) );
				// Right minus left, weighted 1, 2, 1 over the three rows; gy below is the lower
				// row minus the upper one, weighted alike. Both are 0 where the source is flat.
				SIMDFloat4 gx = SubSIMD( AddSIMD( AddSIMD( aR, MulSIMD( g_SimdTwo, mR ) ), bR ), AddSIMD( AddSIMD( aL, MulSIMD( g_SimdTwo, mL ) ), bL ) );
				SIMDFloat4 gy = SubSIMD( AddSIMD( AddSIMD( bL, MulSIMD( g_SimdTwo, b ) ), bR ), AddSIMD( AddSIMD( aL, MulSIMD( g_SimdTwo, a ) ), aR ) );
				SIMDFloat4 q2 = AddSIMD( MulSIMD( gx, gx ), MulSIMD( gy, gy ) );
				SIMDFloat4 n = RefinedReciprocalSqrt( q2 );
				// A squared length this small gives no usable direction, and the reciprocal root
				// of 0 is not finite. The masked stores below replace these lanes with 0.5, the
				// code for a zero component.
				SIMDFloat4 degenerate = CmpLeSIMD( q2, kEpsilon );
				// A gradient of (3, 4) has n = 0.2 and direction (0.6, 0.8), which is stored as
				// 0.8 and 0.9.
				SIMDFloat4 ox = MulSIMD( AddSIMD( MulSIMD( gx, n ), g_SimdOne ), g_SimdHalf );
				SIMDFloat4 oy = MulSIMD( AddSIMD( MulSIMD( gy, n ), g_SimdOne ), g_SimdHalf );
				StoreQuad( pOutX + c0, MaskedAssign( degenerate, g_SimdHalf, ox ) );
				StoreQuad( pOutY + c0, MaskedAssign( degenerate, g_SimdHalf, oy ) );
			}
			// The lower bound of 0 keeps the start from going negative if a row has no quads.
			for ( int c = std::max( nQuads - 1, 0 ) * 4; c < nCols; ++c )
			{
				// Both neighbours go through the edge rule here, which is what handles the last
				// column of the row.
				int l = Neighbour<WRAP>( c - 1, nCols ), rr = Neighbour<WRAP>( c + 1, nCols );
				float gx = ( pAbove[rr] + 2.0f * pRow[rr] + pBelow[rr] ) - ( pAbove[l] + 2.0f * pRow[l] + pBelow[l] );
				float gy = ( pBelow[l] + 2.0f * pBelow[c] + pBelow[rr] ) - ( pAbove[l] + 2.0f * pAbove[c] + pAbove[rr] );
				float L = std::sqrt( gx * gx + gy * gy );
				// Without this exit a flat neighbourhood would divide 0 by 0.
				if ( L == 0.0f )
				{
					pOutX[c] = pOutY[c] = 0.5f;
					continue;
				}
				pOutX[c] = ( gx / L + 1.0f ) * 0.5f;
				pOutY[c] = ( gy / L + 1.0f ) * 0.5f;
			}
		}
}

} // namespace

// The band is a first row with a row count, but slices run from nFirstSlice up to and excluding
// nEndSlice.
void CSOAContainer::FilterFromRowsClamp( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
	int nDstAttr, int kw, int kh, int kd, const float *pKernel )
{
	FilterRows<ClampEdge_t>( *this, nFirstRow, nRows, nFirstSlice, nEndSlice, pSrc, nSrcAttr, nDstAttr, kw, kh, kd, pKernel,
		"FilterFromRowsClamp" );
}

void CSOAContainer::FilterFromRowsWrap( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
	int nDstAttr, int kw, int kh, int kd, const float *pKernel )
{
	FilterRows<WrapEdge_t>( *this, nFirstRow, nRows, nFirstSlice, nEndSlice, pSrc, nSrcAttr, nDstAttr, kw, kh, kd, pKernel,
		"FilterFromRowsWrap" );
}

void CSOAContainer::FilterFrom( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, int kw, int kh, int kd, const float *pKernel,
	bool bWrap )
{
	static const char *s_pszOp = "FilterFrom";
	// Checking on the calling thread stops a bad call before any job is created.
	if ( !CheckFilterArgs( *this, pSrc, nSrcAttr, nDstAttr, kw, kh, kd, pKernel, s_pszOp ) )
		return;
	// Both row methods share one signature, so a member pointer lets the direct call and the jobs
	// use the same choice.
	auto pfnRows = bWrap ? &CSOAContainer::FilterFromRowsWrap : &CSOAContainer::FilterFromRowsClamp;
	if ( !m_bThreaded )
	{
		( this->*pfnRows )( 0, m_nRows, 0, m_nSlices, pSrc, nSrcAttr, nDstAttr, kw, kh, kd, pKernel );
		return;
	}
	// Each job writes its own rows and shares just the source and the kernel, which it reads. The
	// kernel is passed as a bare pointer, often into a caller's stack array, so callers rely on
	// the jobs being finished when this returns.
	SOA_RunRowJobs( *this, s_pszOp, [&]( int nStart, int nCount ) {
		return CreateFunctor( this, pfnRows, nStart, nCount, 0, m_nSlices, pSrc, nSrcAttr, nDstAttr, kw, kh, kd, pKernel );
	} );
}

void CSOAContainer::SobelXFilterFrom( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, bool bWrap )
{
	// Right column minus left column, so values rising with x give a positive result. The depth of
	// 1 keeps slices apart.
	const float kKernel[9] = { -1, 0, 1, -2, 0, 2, -1, 0, 1 };
	FilterFrom( pSrc, nSrcAttr, nDstAttr, 3, 3, 1, kKernel, bWrap );
}

void CSOAContainer::SobelYFilterFrom( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, bool bWrap )
{
	// Upper row minus lower row, the opposite sign to gy in SobelRows.
	const float kKernel[9] = { 1, 2, 1, 0, 0, 0, -1, -2, -1 };
	FilterFrom( pSrc, nSrcAttr, nDstAttr, 3, 3, 1, kKernel, bWrap );
}

void CSOAContainer::GaussianFilterFrom( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, int rx, int ry, int rz )
{
	// Widened first, because doubling a large radius would overflow an int.
	const int64_t kw = 2 * int64_t( rx ) + 1, kh = 2 * int64_t( ry ) + 1, kd = 2 * int64_t( rz ) + 1;
	// A negative radius empties the window: every destination cell becomes 0. Otherwise the sides and the
	// number of weights are counted in 32 bits; a window past that is refused.
	const bool bEmpty = kw <= 0 || kh <= 0 || kd <= 0;
	int64_t nWeights = 0;
	if ( !bEmpty )
	{
		// The order matters: with both sides within 32 bits the first product fits in 64, and the
		// second is tested for overflow before its value is compared.
		bool bFits = kw <= INT32_MAX && kh <= INT32_MAX && kd <= INT32_MAX && !__builtin_mul_overflow( kw, kh, &nWeights ) &&
					 !__builtin_mul_overflow( nWeights, kd, &nWeights ) && nWeights <= INT32_MAX;
		AssertMsg( bFits, "CSOAContainer::GaussianFilterFrom: a window of radii %d, %d, %d has too many weights\n", rx, ry, rz );
		if ( !bFits )
			return;
	}
	// Small windows on the stack, large ones on the heap.
	float stackKernel[kStackKernelWeights];
	// Declared at function level because pKernel may point into it until FilterFrom returns. Radii
	// 15, 15, 0 need 961 weights and stay on the stack; 16, 16, 0 need 1089 and go to the heap.
	std::vector<float> heapKernel;
	float *pKernel = stackKernel;
	if ( nWeights > kStackKernelWeights )
	{
		heapKernel.resize( size_t( nWeights ) );
		pKernel = heapKernel.data();
	}
	if ( nWeights > 0 )
	{
		// The falloff widens with the product of the radii. For radii 1, 1, 0, S is 4 and c about
		// 0.375, so before scaling the centre weighs 1, a side cell about 0.69 and a corner about
		// 0.47.
		float S = float( ( int64_t( rx ) + 1 ) * ( int64_t( ry ) + 1 ) * ( int64_t( rz ) + 1 ) );
		float c = 1.0f / ( ( S + S ) * 0.333f );
		// Centred coordinates d / max( r, 1 ): the largest weight sits on the window's centre.
		auto coord = []( int64_t d, int r ) { return float( double( d ) * ( 1.0 / double( std::max( r, 1 ) ) ) ); };
		float flSum = 0.0f;
		float *p = pKernel;
		// The loops fill the kernel in the order FilterRows reads it, with x fastest.
		for ( int64_t z = -rz; z <= rz; ++z )
			for ( int64_t y = -ry; y <= ry; ++y )
				for ( int64_t x = -rx; x <= rx; ++x )
				{
					// Each coordinate runs from -1 to 1 across its axis. An axis of radius 0 has
					// the single coordinate 0 and adds nothing to the exponent.
					float fx = coord( x, rx ), fy = coord( y, ry ), fz = coord( z, rz );
					*p = K_expf( -( fx * fx + fy * fy + fz * fz ) * c );
					flSum += *p++;
				}
		// Scales the weights to a sum of 1, so a flat area keeps its value up to rounding. The
		// centre alone adds about 1, so the sum is not 0.
		float flScale = 1.0f / flSum;
		for ( int64_t i = 0; i < nWeights; ++i )
			pKernel[i] *= flScale;
	}
	// An empty window goes on as 0 x 0 x 0, so the kernel array, unfilled in that case, is not
	// read. Edges are clamped.
	FilterFrom( pSrc, nSrcAttr, nDstAttr, bEmpty ? 0 : int( kw ), bEmpty ? 0 : int( kh ), bEmpty ? 0 : int( kd ), pKernel, false );
}

void CSOAContainer::SobelEdgeRowsClamp( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
	int nDstAttrX, int nDstAttrY )
{
	SobelRows<false>( *this, nFirstRow, nRows, nFirstSlice, nEndSlice, pSrc, nSrcAttr, nDstAttrX, nDstAttrY, "SobelEdgeRowsClamp" );
}

void CSOAContainer::SobelEdgeRowsWrap( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
	int nDstAttrX, int nDstAttrY )
{
	SobelRows<true>( *this, nFirstRow, nRows, nFirstSlice, nEndSlice, pSrc, nSrcAttr, nDstAttrX, nDstAttrY, "SobelEdgeRowsWrap" );
}

void CSOAContainer::Normalized3x3SobelEdgeFilterFrom( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttrX, int nDstAttrY, bool bWrap )
{
	static const char *s_pszOp = "Normalized3x3SobelEdgeFilterFrom";
	auto pfnRows = bWrap ? &CSOAContainer::SobelEdgeRowsWrap : &CSOAContainer::SobelEdgeRowsClamp;
	// This path needs no check of its own, since SobelRows makes the same one for the full range
	// of slices.
	if ( !m_bThreaded )
	{
		( this->*pfnRows )( 0, m_nRows, 0, m_nSlices, pSrc, nSrcAttr, nDstAttrX, nDstAttrY );
		return;
	}
	// Made once here so that a bad call creates no jobs, each of which would otherwise find and
	// report the same mistake.
	if ( !CheckSobelArgs( *this, pSrc, nSrcAttr, nDstAttrX, nDstAttrY, m_nSlices, s_pszOp ) )
		return;
	// Each job fills its own rows in both outputs. Rows read across a band's border come from the
	// source, which no job writes, so the split does not affect the result.
	SOA_RunRowJobs( *this, s_pszOp, [&]( int nStart, int nCount ) {
		return CreateFunctor( this, pfnRows, nStart, nCount, 0, m_nSlices, pSrc, nSrcAttr, nDstAttrX, nDstAttrY );
	} );
}
