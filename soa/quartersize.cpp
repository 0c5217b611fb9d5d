// Halving an attribute with a 2 x 2 (2 x 2 x 2) box filter, for the levels of a mip
// chain: eight source columns give four destination columns per step, with aligned
// loads and pairwise lane sums.
#include <algorithm>

#include "plin0/dbg.h"
#include "soa/soacheck.h"
#include "soa/soacontainer.h"
#include "soa/soalanes.h"
#include "soa/soarowjobs.h"

namespace
{

int Clamped( int v, int n )
{
	return v >= n ? n - 1 : ( v < 0 ? 0 : v );
}

// The mean of the source cells under destination cell (x, y, z), each coordinate
// clamped to the source.
float CellMean( const CSOAContainer &src, int s, int x, int y, int z, bool b3D )
{
	int cx0 = Clamped( 2 * x, src.m_nCols ), cx1 = Clamped( 2 * x + 1, src.m_nCols );
	int cy0 = Clamped( 2 * y, src.m_nRows ), cy1 = Clamped( 2 * y + 1, src.m_nRows );
	if ( !b3D )
		return 0.25f * ( src.FloatValue( s, cx0, cy0, 0 ) + src.FloatValue( s, cx0, cy1, 0 ) + src.FloatValue( s, cx1, cy0, 0 ) +
						   src.FloatValue( s, cx1, cy1, 0 ) );
	int cz0 = Clamped( 2 * z, src.m_nSlices ), cz1 = Clamped( 2 * z + 1, src.m_nSlices );
	float flSum = 0.0f;
	for ( int cz : { cz0, cz1 } )
		for ( int cy : { cy0, cy1 } )
			flSum += src.FloatValue( s, cx0, cy, cz ) + src.FloatValue( s, cx1, cy, cz );
	return 0.125f * flSum;
}

// Lanes 0+1 and 2+3 of a, then of b.
inline SIMDFloat4 PairSums( SIMDFloat4 a, SIMDFloat4 b )
{
	return AddSIMD( ShuffleTwoSIMD<0, 2, 0, 2>( a, b ), ShuffleTwoSIMD<1, 3, 1, 3>( a, b ) );
}

bool CheckQuarterArgs( const CSOAContainer &dst, const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, const char *pszOp )
{
	bool bSrc = pSrc != nullptr;
	AssertMsg( bSrc, "CSOAContainer::%s: null source\n", pszOp );
	return bSrc && SOA_CheckDataAttr( *pSrc, nSrcAttr, SOA_ATTR_FLOAT, pszOp ) && SOA_CheckDataAttr( dst, nDstAttr, SOA_ATTR_FLOAT, pszOp );
}

// Four columns per step read source quads 2q and 2q + 1: the source must be at least
// twice as wide, else the cells are computed one by one with clamped coordinates.
bool UsesQuadSteps( const CSOAContainer &dst, const CSOAContainer &src )
{
	return dst.m_nCols >= 8 && dst.m_nCols % 8 == 0 && int64_t( src.m_nCols ) >= 2 * int64_t( dst.m_nCols );
}

template <bool THREE_D>
void QuarterRows( CSOAContainer &dst, int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int s, int d,
	const char *pszOp )
{
	if ( !CheckQuarterArgs( dst, pSrc, s, d, pszOp ) || !SOA_CheckRowBand( dst, nFirstRow, nRows, nFirstSlice, nEndSlice, pszOp ) )
		return;
	const CSOAContainer &src = *pSrc;
	if ( src.m_nCols <= 0 || src.m_nRows <= 0 || src.m_nSlices <= 0 )
		return;
	const bool bQuads = UsesQuadSteps( dst, src );
	// With a source width that is not a multiple of four, the last destination quad is
	// done column by column.
	const int nQuadSteps = bQuads ? dst.m_nQuadsPerRow - ( src.m_nCols % 4 ? 1 : 0 ) : 0;
	const SIMDFloat4 kScale = ReplicateSIMD( THREE_D ? 0.125f : 0.25f );
	for ( int z = nFirstSlice; z < nEndSlice; ++z )
	{
		int sz0 = THREE_D ? Clamped( 2 * z, src.m_nSlices ) : Clamped( z, src.m_nSlices );
		int sz1 = THREE_D ? Clamped( 2 * z + 1, src.m_nSlices ) : sz0;
		for ( int y = nFirstRow; y < nFirstRow + nRows; ++y )
		{
			int sy0 = Clamped( 2 * y, src.m_nRows ), sy1 = Clamped( 2 * y + 1, src.m_nRows );
			const float *p00 = src.RowPtrFloat( s, sy0, sz0 ), *p01 = src.RowPtrFloat( s, sy1, sz0 );
			const float *p10 = src.RowPtrFloat( s, sy0, sz1 ), *p11 = src.RowPtrFloat( s, sy1, sz1 );
			float *pOut = dst.RowPtrFloat( d, y, z );
			for ( int q = 0; q < nQuadSteps; ++q )
			{
				size_t i = size_t( q ) * 8;
				SIMDFloat4 a = AddSIMD( LoadQuad( p00 + i ), LoadQuad( p01 + i ) );
				SIMDFloat4 b = AddSIMD( LoadQuad( p00 + i + 4 ), LoadQuad( p01 + i + 4 ) );
				if ( THREE_D )
				{
					a = AddSIMD( a, AddSIMD( LoadQuad( p10 + i ), LoadQuad( p11 + i ) ) );
					b = AddSIMD( b, AddSIMD( LoadQuad( p10 + i + 4 ), LoadQuad( p11 + i + 4 ) ) );
				}
				StoreQuad( pOut + size_t( q ) * 4, MulSIMD( PairSums( a, b ), kScale ) );
			}
			for ( int x = nQuadSteps * 4; x < dst.m_nCols; ++x )
				pOut[x] = CellMean( src, s, x, y, z, THREE_D );
		}
	}
}

} // namespace

void CSOAContainer::QuarterSizeRows2D( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
	int nDstAttr )
{
	QuarterRows<false>( *this, nFirstRow, nRows, nFirstSlice, nEndSlice, pSrc, nSrcAttr, nDstAttr, "QuarterSizeRows2D" );
}

void CSOAContainer::QuarterSizeRows3D( int nFirstRow, int nRows, int nFirstSlice, int nEndSlice, const CSOAContainer *pSrc, int nSrcAttr,
	int nDstAttr )
{
	QuarterRows<true>( *this, nFirstRow, nRows, nFirstSlice, nEndSlice, pSrc, nSrcAttr, nDstAttr, "QuarterSizeRows3D" );
}

void CSOAContainer::QuarterSizeAttrWithBoxFilter( const CSOAContainer *pSrc, int nSrcAttr, int nDstAttr, CCallQueue *pQueue )
{
	static const char *s_pszOp = "QuarterSizeAttrWithBoxFilter";
	if ( !CheckQuarterArgs( *this, pSrc, nSrcAttr, nDstAttr, s_pszOp ) )
		return;
	const CSOAContainer &src = *pSrc;
	if ( src.m_nCols <= 0 || src.m_nRows <= 0 || src.m_nSlices <= 0 )
		return;
	if ( !UsesQuadSteps( *this, src ) )
	{
		// Narrow destinations are done here, whatever the threading flag and the queue.
		bool b3D = src.m_nSlices > 1;
		for ( int z = 0; z < ( b3D ? m_nSlices : std::min( m_nSlices, 1 ) ); ++z )
			for ( int y = 0; y < m_nRows; ++y )
				for ( int x = 0; x < m_nCols; ++x )
					FloatValue( nDstAttr, x, y, z ) = CellMean( src, nSrcAttr, x, y, z, b3D );
		return;
	}
	auto pfnRows = src.m_nSlices < 2 ? &CSOAContainer::QuarterSizeRows2D : &CSOAContainer::QuarterSizeRows3D;
	if ( !m_bThreaded )
	{
		( this->*pfnRows )( 0, m_nRows, 0, m_nSlices, pSrc, nSrcAttr, nDstAttr );
		return;
	}
	auto makeJob = [&]( int nStart, int nCount ) {
		return CreateFunctor( this, pfnRows, nStart, nCount, 0, m_nSlices, pSrc, nSrcAttr, nDstAttr );
	};
	if ( pQueue )
	{
		SOA_QueueRowBlocks( *pQueue, m_nRows, makeJob );
		return;
	}
	SOA_RunRowJobs( *this, s_pszOp, makeJob );
}
