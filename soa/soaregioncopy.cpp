// Copying a box of cells between containers, cropping, and nearest-neighbour
// resampling onto another extent.
#include <algorithm>
#include <cstring>

#include "plin0/dbg.h"
#include "soa/soacheck.h"
#include "soa/soacontainer.h"
#include "soa/soalanes.h"

namespace
{

bool SpanInside( int64_t nFirst, int64_t nLast, int nExtent )
{
	// Both ends are inclusive. The 64-bit parameters let callers pass an offset plus a length that
	// would overflow int.
	return nFirst >= 0 && nLast >= nFirst && nLast < nExtent;
}

// Source index of destination index i when nDst cells stand for nSrc.
int MapNearest( int i, int nSrc, int nDst )
{
	// A single destination cell takes the last source index; this case also keeps nDst - 1 from
	// being a zero divisor.
	if ( nDst == 1 )
		return nSrc - 1;
	// Ends map to ends and the rest is truncated: 8 source cells onto 4 give 0, 2, 4 and 7. The
	// clamp below guards against float rounding past the last index.
	int n = int( float( nSrc - 1 ) * float( i ) / float( nDst - 1 ) );
	return std::min( n, nSrc - 1 );
}

} // namespace

// Moves storage and layout by copying the pointers, not the cells. Whatever this container held
// before is overwritten without being released, so call it on an empty one. A field added to the
// class must be added here as well.
void CSOAContainer::TakeStateFrom( CSOAContainer &other )
{
	m_nCols = other.m_nCols;
	m_nRows = other.m_nRows;
	m_nSlices = other.m_nSlices;
	m_nPaddedCols = other.m_nPaddedCols;
	m_nQuadsPerRow = other.m_nQuadsPerRow;
	m_pDataBlock = other.m_pDataBlock;
	memcpy( m_pAttrData, other.m_pAttrData, sizeof( m_pAttrData ) );
	memcpy( m_nAttrType, other.m_nAttrType, sizeof( m_nAttrType ) );
	memcpy( m_nElementStride, other.m_nElementStride, sizeof( m_nElementStride ) );
	memcpy( m_nRowStride, other.m_nRowStride, sizeof( m_nRowStride ) );
	memcpy( m_nSliceStride, other.m_nSliceStride, sizeof( m_nSliceStride ) );
	m_nPerElementMask = other.m_nPerElementMask;
	m_pConstantBlock = other.m_pConstantBlock;
	memcpy( m_pOwnBuffer, other.m_pOwnBuffer, sizeof( m_pOwnBuffer ) );
	m_bThreaded = other.m_bThreaded;
	// Both containers point at the same blocks until this line; emptying the other leaves a single
	// owner.
	other.InitEmpty();
}

void CSOAContainer::CopyAttrRegionFrom( const CSOAContainer &src, int nSrcAttr, int nDstAttr, int x0, int x1, int y0, int y1,
	int z0, int z1, int dx, int dy, int dz )
{
	static const char *s_pszOp = "CopyAttrRegionFrom";
	if ( !SOA_CheckDataAttr( src, nSrcAttr, SOA_ATTR_UNDEFINED, s_pszOp ) ||
		!SOA_CheckDataAttr( *this, nDstAttr, src.m_nAttrType[nSrcAttr], s_pszOp ) )
		return;
	// The box is inclusive at both ends and is tested against the source, then at its shifted
	// place against the destination. Nothing is clipped: if any span leaves its container, no cell
	// is copied.
	bool bInside = SpanInside( x0, x1, src.m_nCols ) && SpanInside( y0, y1, src.m_nRows ) && SpanInside( z0, z1, src.m_nSlices ) &&
		SpanInside( dx, int64_t( dx ) + x1 - x0, m_nCols ) && SpanInside( dy, int64_t( dy ) + y1 - y0, m_nRows ) &&
		SpanInside( dz, int64_t( dz ) + z1 - z0, m_nSlices );
	AssertMsg( bInside,
		"CSOAContainer::%s: box (%d..%d, %d..%d, %d..%d) to (%d, %d, %d) leaves the %d x %d x %d source or the %d x %d x %d destination\n",
		s_pszOp, x0, x1, y0, y1, z0, z1, dx, dy, dz, src.m_nCols, src.m_nRows, src.m_nSlices, m_nCols, m_nRows, m_nSlices );
	if ( !bInside )
		return;

	bool bVector = m_nAttrType[nDstAttr] == SOA_ATTR_VECTOR;
	// Inclusive bounds need the + 1: columns 2 to 5 are four cells. Only these bytes are written,
	// so the destination's other cells and its padding stay as they were.
	size_t nRowBytes = size_t( x1 - x0 + 1 ) * m_nElementStride[nDstAttr];
	for ( int z = z0; z <= z1; ++z )
	{
		for ( int y = y0; y <= y1; ++y )
		{
			int ty = y - y0 + dy, tz = z - z0 + dz;
			if ( bVector )
			{
				// A vector's components lie in three quads of its column's group, so
				// a run of cells is not one run of bytes: copy cell by cell.
				for ( int x = x0; x <= x1; ++x )
					SetVector( nDstAttr, x - x0 + dx, ty, tz, src.GetVector( nSrcAttr, x, y, z ) );
			}
			else
			{
				memmove( CellPtr( nDstAttr, dx, ty, tz ), src.CellPtr( nSrcAttr, x0, y, z ), nRowBytes );
			}
		}
	}
}

void CSOAContainer::CopyRegionFrom( const CSOAContainer &src, int x0, int x1, int y0, int y1, int z0, int z1, int dx, int dy, int dz )
{
	// The destination decides which attributes take part: those with no per-element data here are
	// passed over, and the others are checked against the source one by one.
	for ( int a = 0; a < SOA_MAX_ATTRIBUTES; ++a )
		if ( HasPerElementData( a ) )
			CopyAttrRegionFrom( src, a, a, x0, x1, y0, y1, z0, z1, dx, dy, dz );
}

void CSOAContainer::ResampleAttrFrom( const CSOAContainer &src, int nSrcAttr, int nDstAttr )
{
	static const char *s_pszOp = "ResampleAttrFrom";
	if ( nDstAttr == -1 )
		nDstAttr = nSrcAttr;
	if ( !SOA_CheckDataAttr( src, nSrcAttr, SOA_ATTR_UNDEFINED, s_pszOp ) ||
		!SOA_CheckDataAttr( *this, nDstAttr, src.m_nAttrType[nSrcAttr], s_pszOp ) )
		return;
	int nType = m_nAttrType[nDstAttr];
	if ( nType != SOA_ATTR_FLOAT && nType != SOA_ATTR_VECTOR )
		return;
	if ( m_nCols == 0 || m_nRows == 0 || m_nSlices == 0 )
		return;
	bool bSource = src.m_nCols > 0 && src.m_nRows > 0 && src.m_nSlices > 0;
	AssertMsg( bSource, "CSOAContainer::%s: the source has no cells\n", s_pszOp );
	if ( !bSource )
		return;

	int nSrcCols = src.m_nCols, nDstCols = m_nCols;
	// Ratios 1, 2 and 4 select source columns by plain multiplication; 0 marks any other ratio,
	// enlargement included.
	int nRatio = ( nSrcCols == nDstCols ) ? 1 : ( nSrcCols == 4 * nDstCols ) ? 4 : ( nSrcCols == 2 * nDstCols ) ? 2 : 0;
	// Columns step from the left edge, unlike rows and slices, which map end to end. Reducing 8
	// columns to 4 reads 0, 2, 4 and 6, while 8 rows reduced to 4 read 0, 2, 4 and 7.
	float flStep = float( nSrcCols ) * ( 1.0f / float( nDstCols ) );
	for ( int z = 0; z < m_nSlices; ++z )
	{
		int sz = MapNearest( z, src.m_nSlices, m_nSlices );
		for ( int y = 0; y < m_nRows; ++y )
		{
			int sy = MapNearest( y, src.m_nRows, m_nRows );
			if ( nRatio == 1 )
			{
				// Equal widths let the row be copied whole, padding included, for floats and
				// vectors alike; only the source row and slice are remapped.
				memcpy( RowPtr( nDstAttr, y, z ), src.RowPtr( nSrcAttr, sy, sz ), size_t( m_nQuadsPerRow ) * 4 * m_nElementStride[nDstAttr] );
				continue;
			}
			if ( nType == SOA_ATTR_FLOAT )
			{
				const float *pSrc = src.RowPtrFloat( nSrcAttr, sy, sz );
				float *pDst = RowPtrFloat( nDstAttr, y, z );
				// Shrinking 4 columns to 1 shows the bound: the destination still has four padded
				// lanes, lane 0 reads column 0, and lane 1 would read column 4, past the source's
				// 4 padded columns, so it gets 0.
				if ( nRatio )
				{
					// Whole quads, padding included; a padding lane whose source column
					// lies beyond the source's row reads 0 instead of the next row.
					for ( int x = 0; x < m_nPaddedCols; ++x )
						pDst[x] = ( nRatio * x < src.m_nPaddedCols ) ? pSrc[nRatio * x] : 0.0f;
				}
				else
				{
					// Going from 6 columns to 4 the step is 1.5, so a runs 0, 1.5, 3, 4.5 and
					// picks columns 0, 1, 3 and 4. The clamp catches rounding that builds up in a
					// over a long row.
					float a = 0.0f;
					for ( int x = 0; x < nDstCols; ++x, a += flStep )
						pDst[x] = pSrc[std::min( int( a ), nSrcCols - 1 )];
				}
			}
			else
			{
				// Whole vectors per column; other ratios walk the columns as the float
				// path does.
				float a = 0.0f;
				// Fixed ratios also fill the padding columns, as the float path does; for other
				// ratios the destination's padding is left untouched.
				int nEnd = nRatio ? m_nPaddedCols : nDstCols;
				for ( int x = 0; x < nEnd; ++x, a += flStep )
				{
					int sx = nRatio ? nRatio * x : std::min( int( a ), nSrcCols - 1 );
					Vector v = ( sx < src.m_nPaddedCols ) ? src.GetVector( nSrcAttr, sx, sy, sz ) : Vector{ 0.0f, 0.0f, 0.0f };
					SetVector( nDstAttr, x, y, z, v );
				}
			}
		}
	}
}

void CSOAContainer::Crop( int x0, int y0, int z0, int nCols, int nRows, int nSlices )
{
	if ( x0 == 0 && y0 == 0 && z0 == 0 && nCols == m_nCols && nRows == m_nRows && nSlices == m_nSlices )
		return;
	// An invalid box leaves the container unchanged and raises no message, so callers have to
	// compare the extent themselves to notice.
	if ( x0 < 0 || y0 < 0 || z0 < 0 || nCols < 1 || nRows < 1 || nSlices < 1 )
		return;
	// The sums are 64-bit so that huge arguments cannot wrap around and pass. With 10 columns and
	// x0 = 4, a width of 6 ends at column 9 and is accepted, while 7 is refused.
	if ( int64_t( x0 ) + nCols - 1 >= m_nCols || int64_t( y0 ) + nRows - 1 >= m_nRows || int64_t( z0 ) + nSlices - 1 >= m_nSlices )
		return;

	CSOAContainer old;
	// The order matters from here on. Taking the state empties this container, so the attribute
	// types must come back from old before storage is allocated, and old must keep its cells until
	// the region has been copied.
	old.TakeStateFrom( *this );
	CopyAttrTypesFrom( old );
	AllocateStorage( nCols, nRows, nSlices );
	CopyRegionFrom( old, x0, x0 + nCols - 1, y0, y0 + nRows - 1, z0, z0 + nSlices - 1, 0, 0, 0 );
	old.ResetContainer();
}
