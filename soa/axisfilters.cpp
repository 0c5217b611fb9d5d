// One-dimensional convolution of the attributes selected by a mask along x, y or z
// inside a box, and the separable Gaussian blur built on them. Near the ends of a line
// samples are clamped to its end cells (the edge form); between, a symmetric form
// pairs the samples at equal distance from the output and halves the multiplications.
// Every output is computed from the line as it was before the line was filtered.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "plin1/parallelprocessor.h"
#include "plin1/utlvector.h"
#include "soa/soaalignedblock.h"
#include "soa/soacheck.h"
#include "soa/soacontainer.h"
#include "soa/soalanes.h"

namespace
{

constexpr int kMaxAxisKernel = 128;

// The kernel with each weight in all four lanes.
struct SplatKernel_t
{
	SIMDFloat4 m_Weights[kMaxAxisKernel];
	int m_nSize;
	int m_nHalf;
};

// Kernels are 1 to 128 weights: longer ones do not fit the splatted copy.
bool CheckAxisKernel( int n, const float *pKernel, const char *pszOp )
{
	if ( n < 1 || n > kMaxAxisKernel )
	{
		Warning( "CSOAContainer::%s: a kernel of %d weights is outside 1..%d; the axis is not filtered\n", pszOp, n, kMaxAxisKernel );
		return false;
	}
	AssertMsg( pKernel, "CSOAContainer::%s: null kernel\n", pszOp );
	return pKernel != nullptr;
}

void Splat( SplatKernel_t &k, int n, const float *pKernel )
{
	k.m_nSize = n;
	k.m_nHalf = n / 2;
	for ( int i = 0; i < n; ++i )
		k.m_Weights[i] = ReplicateSIMD( pKernel[i] );
}

// The attributes filtered: per-element float data whose bit is set in the mask.
uint32_t FilteredAttrs( const CSOAContainer &c, uint32_t nMask )
{
	uint32_t nOut = 0;
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES; ++a )
		if ( ( nMask & ( 1u << a ) ) && c.m_nAttrType[a] == SOA_ATTR_FLOAT && c.HasPerElementData( a ) )
			nOut |= 1u << a;
	return nOut;
}

inline int ClampIndex( int i, int L )
{
	return i < 0 ? 0 : ( i >= L ? L - 1 : i );
}

// Output i; SAMPLE( j ) answers sample j, clamping it to the line.
template <class SAMPLE>
inline SIMDFloat4 EdgeForm( const SplatKernel_t &k, int i, SAMPLE sample )
{
	SIMDFloat4 acc = g_SimdZero;
	for ( int t = 0; t < k.m_nSize; ++t )
		acc = AddSIMD( acc, MulSIMD( k.m_Weights[t], sample( i - k.m_nHalf + t ) ) );
	return acc;
}

template <class SAMPLE>
inline SIMDFloat4 InteriorForm( const SplatKernel_t &k, int i, SAMPLE sample )
{
	const int h = k.m_nHalf;
	SIMDFloat4 acc = MulSIMD( k.m_Weights[h], sample( i ) );
	for ( int t = 0; t < h; ++t )
		acc = AddSIMD( acc, MulSIMD( k.m_Weights[t], AddSIMD( sample( i - h + t ), sample( i + h - t ) ) ) );
	return acc;
}

// Q quads of adjacent lines (columns) from p, sample j at p + j * nStride. Only the
// first nValid columns belong to the box: the others are neither read nor written.
template <int Q>
void FilterQuadLines( float *p, ptrdiff_t nStride, int L, int nValid, const SplatKernel_t &k, SIMDFloat4 *pScratch )
{
	const bool bFull = nValid == 4 * Q;
	const bool bAligned = ( reinterpret_cast<uintptr_t>( p ) & 15 ) == 0;
	for ( int q = 0; q < Q; ++q )
	{
		const float *pq = p + 4 * q;
		auto sample = [&]( int j ) -> SIMDFloat4 {
			const float *s = pq + ptrdiff_t( ClampIndex( j, L ) ) * nStride;
			if ( bFull )
				return bAligned ? LoadAlignedSIMD( s ) : LoadUnalignedSIMD( s );
			alignas( 16 ) float f[4] = {};
			for ( int lane = 0; lane < nValid; ++lane )
				f[lane] = s[lane];
			return LoadAlignedSIMD( f );
		};
		const int h = k.m_nHalf;
		for ( int i = 0; i < L; ++i )
			pScratch[size_t( i ) * Q + q] = ( i < h || i >= L - h ) ? EdgeForm( k, i, sample ) : InteriorForm( k, i, sample );
	}
	for ( int i = 0; i < L; ++i )
	{
		float *s = p + i * nStride;
		if ( bFull )
		{
			for ( int q = 0; q < Q; ++q )
				StoreUnalignedSIMD( s + 4 * q, pScratch[size_t( i ) * Q + q] );
			continue;
		}
		alignas( 16 ) float f[4];
		StoreAlignedSIMD( f, pScratch[i] );
		memcpy( s, f, sizeof( float ) * size_t( nValid ) );
	}
}

// FilterInY (lines along rows) and FilterInZ (along slices), on the calling thread.
void FilterLinesOfQuads( CSOAContainer &c, uint32_t nAttrs, const IntAABB_t &box, const SplatKernel_t &k, bool bAlongZ )
{
	const int L = bAlongZ ? box.m_nMaxZ - box.m_nMinZ + 1 : box.m_nMaxY - box.m_nMinY + 1;
	const int nWidth = box.m_nMaxX - box.m_nMinX + 1;
	SIMDFloat4 *pScratch = reinterpret_cast<SIMDFloat4 *>( SOA_AllocAlignedBlock( sizeof( SIMDFloat4 ) * 4 * size_t( L ) ) );
	const bool bSixteen = nWidth % 16 == 0 && box.m_nMinX % 16 == 0;
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES; ++a )
	{
		if ( !( nAttrs & ( 1u << a ) ) )
			continue;
		const ptrdiff_t nStride = ptrdiff_t( ( bAlongZ ? c.m_nSliceStride[a] : c.m_nRowStride[a] ) / sizeof( float ) );
		const int nOuterLo = bAlongZ ? box.m_nMinY : box.m_nMinZ, nOuterHi = bAlongZ ? box.m_nMaxY : box.m_nMaxZ;
		for ( int o = nOuterLo; o <= nOuterHi; ++o )
		{
			float *pLine = bAlongZ ? c.RowPtrFloat( a, o, box.m_nMinZ ) : c.RowPtrFloat( a, box.m_nMinY, o );
			if ( bSixteen )
			{
				for ( int x = box.m_nMinX; x <= box.m_nMaxX; x += 16 )
					FilterQuadLines<4>( pLine + x, nStride, L, 16, k, pScratch );
				continue;
			}
			for ( int x = box.m_nMinX; x <= box.m_nMaxX; x += 4 )
				FilterQuadLines<1>( pLine + x, nStride, L, std::min( 4, box.m_nMaxX - x + 1 ), k, pScratch );
		}
	}
	SOA_FreeAlignedBlock( pScratch );
}

int64_t BoxVolume( const IntAABB_t &b )
{
	return int64_t( b.m_nMaxX - b.m_nMinX + 1 ) * ( b.m_nMaxY - b.m_nMinY + 1 ) * ( b.m_nMaxZ - b.m_nMinZ + 1 );
}

typedef void ( CSOAContainer::*AxisFilter_t )( uint32_t, IntAABB_t, int, const float *, bool );

void FilterAlongRowsOrSlices( CSOAContainer &c, AxisFilter_t pfnSelf, uint32_t nMask, IntAABB_t box, int n, const float *pKernel,
	bool bThreaded, bool bAlongZ, const char *pszOp, const char *pszLabel )
{
	if ( !CheckAxisKernel( n, pKernel, pszOp ) || !SOA_ClipBoxToGrid( c, box, pszOp ) )
		return;
	uint32_t nAttrs = FilteredAttrs( c, nMask );
	if ( !nAttrs )
		return;
	if ( bThreaded && c.m_bThreaded && ( !bAlongZ || c.m_nSlices >= 9 ) && box.m_nMaxX - box.m_nMinX > 16 && BoxVolume( box ) > 32768 )
	{
		// Strips of 32 columns, each filtered on its own.
		CCallQueue queue;
		for ( int64_t x0 = box.m_nMinX; x0 <= box.m_nMaxX; x0 += 32 )
		{
			IntAABB_t strip = box;
			strip.m_nMinX = int32_t( x0 );
			strip.m_nMaxX = int32_t( std::min<int64_t>( x0 + 31, box.m_nMaxX ) );
			queue.QueueFunctor( CreateFunctor( &c, pfnSelf, nMask, strip, n, pKernel, false ) );
		}
		queue.RunQueuedInParallel( pszLabel, GetSOAThreadPool() );
		return;
	}
	SplatKernel_t k;
	Splat( k, n, pKernel );
	FilterLinesOfQuads( c, nAttrs, box, k, bAlongZ );
}

// The x filter: items are (attribute, row, slice) lines, taken in batches by the
// workers through one shared counter.
class CFilterInXWork
{
public:
	CFilterInXWork( CSOAContainer &c, const CUtlVector<int> &attrs, const IntAABB_t &box, const SplatKernel_t &k, int64_t nBatch )
		: m_Container( c ), m_Attrs( attrs ), m_Box( box ), m_Kernel( k ), m_nBatch( nBatch )
	{
		m_nWidth = box.m_nMaxX - box.m_nMinX + 1;
		m_nHeight = box.m_nMaxY - box.m_nMinY + 1;
		m_nDepth = box.m_nMaxZ - box.m_nMinZ + 1;
		m_nQuads = ( m_nWidth + 3 ) / 4;
		m_nItems = int64_t( m_nHeight ) * m_nDepth * attrs.Count();
		// Outputs past the box's last column are written only where they are the
		// padding at the end of the row.
		m_nWrite = box.m_nMaxX == c.m_nCols - 1 ? std::min( 4 * m_nQuads, c.m_nPaddedCols - box.m_nMinX ) : m_nWidth;
	}

	int64_t NumItems() const { return m_nItems; }

	void operator()()
	{
		SIMDFloat4 *pScratch = reinterpret_cast<SIMDFloat4 *>( SOA_AllocAlignedBlock( sizeof( SIMDFloat4 ) * size_t( m_nQuads ) ) );
		for ( ;; )
		{
			int64_t nFirst = m_nNext.fetch_add( m_nBatch );
			if ( nFirst >= m_nItems )
				break;
			int64_t nLast = std::min( nFirst + m_nBatch, m_nItems );
			for ( int64_t i = nFirst; i < nLast; ++i )
				FilterLine( i, pScratch );
		}
		SOA_FreeAlignedBlock( pScratch );
	}

private:
	void FilterLine( int64_t i, SIMDFloat4 *pScratch )
	{
		int nRow = m_Box.m_nMinY + int( i % m_nHeight );
		int nSlice = m_Box.m_nMinZ + int( ( i / m_nHeight ) % m_nDepth );
		int nAttr = m_Attrs[int( i / ( int64_t( m_nHeight ) * m_nDepth ) )];
		float *p = m_Container.RowPtrFloat( nAttr, nRow, nSlice ) + m_Box.m_nMinX;
		const int L = m_nWidth, h = m_Kernel.m_nHalf;
		for ( int g = 0; g < m_nQuads; ++g )
		{
			const int i0 = 4 * g;
			// The symmetric form only where every sample of the four outputs lies on
			// the line: a line whose width is not a multiple of four ends inside a quad.
			if ( i0 >= h && i0 + 3 + h <= L - 1 )
				pScratch[g] = InteriorForm( m_Kernel, i0, [p]( int j ) { return LoadUnalignedSIMD( p + j ); } );
			else
				pScratch[g] = EdgeForm( m_Kernel, i0, [p, L]( int j ) {
					// j is lane 0's sample; lanes 1..3 are the next outputs'.
					return FourLanesSIMD( p[ClampIndex( j, L )], p[ClampIndex( j + 1, L )], p[ClampIndex( j + 2, L )], p[ClampIndex( j + 3, L )] );
				} );
		}
		memcpy( p, pScratch, sizeof( float ) * size_t( m_nWrite ) );
	}

	CSOAContainer &m_Container;
	const CUtlVector<int> &m_Attrs;
	IntAABB_t m_Box;
	const SplatKernel_t &m_Kernel;
	int64_t m_nBatch;
	int m_nWidth = 0, m_nHeight = 0, m_nDepth = 0, m_nQuads = 0, m_nWrite = 0;
	int64_t m_nItems = 0;
	std::atomic<int64_t> m_nNext{ 0 };
};

void WarnKernelTooLong( int n, const char *pszAxis )
{
	Warning( "CSOAContainer::SeparableGaussianFilter: a kernel of %d weights along %s is longer than %d; that axis is not filtered\n", n,
		pszAxis, kMaxAxisKernel );
}

} // namespace

void CSOAContainer::FilterInX( uint32_t nAttrMask, IntAABB_t box, int nKernelSize, const float *pKernel, bool bThreaded )
{
	static const char *s_pszOp = "FilterInX";
	if ( !CheckAxisKernel( nKernelSize, pKernel, s_pszOp ) || !SOA_ClipBoxToGrid( *this, box, s_pszOp ) )
		return;
	CUtlVector<int> attrs;
	uint32_t nAttrs = FilteredAttrs( *this, nAttrMask );
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES; ++a )
		if ( nAttrs & ( 1u << a ) )
			attrs.AddToTail( a );
	if ( attrs.Count() == 0 )
		return;
	SplatKernel_t k;
	Splat( k, nKernelSize, pKernel );
	const int64_t nWidth = int64_t( box.m_nMaxX ) - box.m_nMinX + 1;
	int64_t nBatch = std::max<int64_t>( 131072 / ( 2 * int64_t( attrs.Count() ) * nWidth * nKernelSize ), 1 );
	const int64_t nItems = int64_t( box.m_nMaxY - box.m_nMinY + 1 ) * ( box.m_nMaxZ - box.m_nMinZ + 1 ) * attrs.Count();
	bool bParallel = bThreaded && m_bThreaded && nItems / nBatch > 3;
	if ( !bParallel )
		nBatch = INT32_MAX;
	CFilterInXWork work( *this, attrs, box, k, nBatch );
	CFunctorParallelController<CFilterInXWork> controller( work, bParallel ? INT_MAX : 1, "PARALLEL_PROCESS utlsoacontainer:2532" );
	controller.Run( GetSOAThreadPool() );
}

void CSOAContainer::FilterInY( uint32_t nAttrMask, IntAABB_t box, int nKernelSize, const float *pKernel, bool bThreaded )
{
	FilterAlongRowsOrSlices( *this, &CSOAContainer::FilterInY, nAttrMask, box, nKernelSize, pKernel, bThreaded, false, "FilterInY",
		"filterinY" );
}

void CSOAContainer::FilterInZ( uint32_t nAttrMask, IntAABB_t box, int nKernelSize, const float *pKernel, bool bThreaded )
{
	FilterAlongRowsOrSlices( *this, &CSOAContainer::FilterInZ, nAttrMask, box, nKernelSize, pKernel, bThreaded, true, "FilterInZ",
		"filterinZ" );
}

void CSOAContainer::BuildSeparableGaussianKernel( float *pOut, int n )
{
	if ( n < 1 )
		return;
	float flSum = 0.0f;
	int i = 0;
	for ( int j = -( n / 2 ); j <= n - n / 2 - 1; ++j, ++i )
	{
		double t = double( std::abs( j ) ) / ( 0.5 * n );
		double e = -( t * t ) / ( 2.0 * n / 12.0 );
		pOut[i] = float( std::exp( e ) );
		flSum += pOut[i];
	}
	float flScale = 1.0f / flSum;
	for ( i = 0; i < n; ++i )
		pOut[i] *= flScale;
}

void CSOAContainer::SeparableGaussianFilter( int nSizeX, int nSizeY, int nSizeZ, uint32_t nAttrMask )
{
	float flKernel[2 * kMaxAxisKernel];
	const IntAABB_t box = { 0, 0, 0, m_nCols - 1, m_nRows - 1, m_nSlices - 1 };
	const struct
	{
		int n, nExtent;
		AxisFilter_t pfn;
		const char *pszAxis;
	} kAxes[3] = { { nSizeX, m_nCols, &CSOAContainer::FilterInX, "x" }, { nSizeY, m_nRows, &CSOAContainer::FilterInY, "y" },
		{ nSizeZ, m_nSlices, &CSOAContainer::FilterInZ, "z" } };
	for ( const auto &axis : kAxes )
	{
		if ( axis.n < 2 || axis.n > axis.nExtent )
			continue;
		if ( axis.n > kMaxAxisKernel )
		{
			WarnKernelTooLong( axis.n, axis.pszAxis );
			continue;
		}
		BuildSeparableGaussianKernel( flKernel, axis.n );
		( this->*axis.pfn )( nAttrMask, box, axis.n, flKernel, true );
	}
}
