// Signed distance fields by brute-force search: every cell gets the distance to the
// nearest cell of the opposite state (inside: value above 0.9) within the radius,
// positive inside, negative outside. One job per row; four columns per step.
#include <algorithm>
#include <cstdint>

#include "plin0/dbg.h"
#include "plin1/callqueue.h"
#include "soa/soacheck.h"
#include "soa/soacontainer.h"
#include "soa/soalanes.h"

namespace
{

// Reading the source while other jobs rewrite it would make every result depend on
// the order the rows ran in.
bool CheckDistanceFieldArgs( const CSOAContainer &c, int nSrcAttr, int nDstAttr, int nRadius, const char *pszOp )
{
	if ( !SOA_CheckDataAttr( c, nSrcAttr, SOA_ATTR_FLOAT, pszOp ) || !SOA_CheckDataAttr( c, nDstAttr, SOA_ATTR_FLOAT, pszOp ) )
		return false;
	// The conditions are returned as well as asserted, so callers stop even where the assertion
	// does not halt. Radius 0 is allowed and yields distance 0 throughout.
	bool bDistinct = nSrcAttr != nDstAttr;
	AssertMsg( bDistinct, "CSOAContainer::%s: the source attribute %d cannot also be the destination\n", pszOp, nSrcAttr );
	bool bRadius = nRadius >= 0;
	AssertMsg( bRadius, "CSOAContainer::%s: negative radius %d\n", pszOp, nRadius );
	return bDistinct && bRadius;
}

} // namespace

// Fills columns nFirstCol to nLastCol, both included, of one destination row. It only reads the
// source and writes nothing outside that row, which lets GenerateDistanceField run rows as
// separate jobs. An empty column range is not an error.
void CSOAContainer::DistanceFieldRow( int nRadius, int nFirstCol, int nLastCol, int nRow, int nSlice, int nSrcAttr, int nDstAttr )
{
	static const char *s_pszOp = "DistanceFieldRow";
	if ( nFirstCol > nLastCol )
		return;
	if ( !CheckDistanceFieldArgs( *this, nSrcAttr, nDstAttr, nRadius, s_pszOp ) )
		return;
	bool bInRange = nFirstCol >= 0 && nLastCol < m_nCols && nRow >= 0 && nRow < m_nRows && nSlice >= 0 && nSlice < m_nSlices;
	AssertMsg( bInRange, "CSOAContainer::%s: columns %d..%d of row %d, slice %d leave the %d x %d x %d container\n", s_pszOp,
		nFirstCol, nLastCol, nRow, nSlice, m_nCols, m_nRows, m_nSlices );
	if ( !bInRange )
		return;

	// Widened so that adding a very large radius to a coordinate cannot overflow before the clamp.
	const int64_t r = nRadius;
	const SIMDFloat4 kThreshold = ReplicateSIMD( 0.9f );
	const SIMDFloat4 kRadius = ReplicateSIMD( float( nRadius ) );
	const int nY0 = int( std::max<int64_t>( nRow - r, 0 ) ), nY1 = int( std::min<int64_t>( nRow + r, m_nRows - 1 ) );
	const int nZ0 = int( std::max<int64_t>( nSlice - r, 0 ) ), nZ1 = int( std::min<int64_t>( nSlice + r, m_nSlices - 1 ) );
	// With 10 columns the last group is 2, which holds columns 8 and 9 and two padding columns
	// that the mask removes.
	const int nLastGroup = ( m_nCols - 1 ) >> 2;
	// The padding columns of the last group never take part.
	const SIMDFloat4 kLastGroupMask = g_SOALastQuadMasks[m_nCols & 3];
	float *pDst = RowPtrFloat( nDstAttr, nRow, nSlice );
	const float *pCentreRow = RowPtrFloat( nSrcAttr, nRow, nSlice );

	for ( int x = nFirstCol; x <= nLastCol; ++x )
	{
		// This threshold must match kThreshold. If they differed, a cell could count as its own
		// opposite and get distance 0.
		const bool bInside = pCentreRow[x] > 0.9f;
		const SIMDFloat4 kFlip = bInside ? g_SimdAllOnes : g_SimdZero;
		// The window is widened to whole groups of four: x = 5 with radius 2 needs columns 3 to 7
		// and searches groups 0 and 1, columns 0 to 7. The extra columns cannot win, since they
		// lie farther away than the starting value of best.
		const int nG0 = int( std::max<int64_t>( x - r, 0 ) >> 2 );
		const int nG1 = int( std::min<int64_t>( x + r, m_nCols - 1 ) >> 2 );
		// Starting at the radius caps the result and turns the box-shaped search into a round one,
		// as only smaller distances replace it.
		SIMDFloat4 best = kRadius;
		for ( int sz = nZ0; sz <= nZ1; ++sz )
			for ( int sy = nY0; sy <= nY1; ++sy )
			{
				int64_t dy = sy - nRow, dz = sz - nSlice;
				const SIMDFloat4 dyz = ReplicateSIMD( float( dy * dy + dz * dz ) );
				const float *pRow = RowPtrFloat( nSrcAttr, sy, sz );
				// Column offsets from x for the four lanes. For x = 5 and group 0 they are -5, -4,
				// -3, -2, and the next group continues with -1, 0, 1, 2.
				SIMDFloat4 dx = AddSIMD( ReplicateSIMD( float( nG0 * 4 - x ) ), g_SimdLaneIndex );
				for ( int g = nG0; g <= nG1; ++g, dx = AddSIMD( dx, g_SimdFour ) )
				{
					SIMDFloat4 inside = CmpGtSIMD( LoadQuad( pRow + size_t( g ) * 4 ), kThreshold );
					// The flip inverts the inside mask when the centre is inside, so set lanes
					// mark opposite cells in both cases.
					SIMDFloat4 opposite = XorSIMD( inside, kFlip );
					if ( g == nLastGroup )
						opposite = AndSIMD( opposite, kLastGroupMask );
					SIMDFloat4 d = SqrtSIMD( AddSIMD( MulSIMD( dx, dx ), dyz ) );
					best = MaskedAssign( AndSIMD( opposite, CmpLtSIMD( d, best ) ), d, best );
				}
			}
		// The lanes hold separate minima over their own columns, so the nearest cell is the
		// smallest of the four.
		float d = std::min( std::min( SubFloat( best, 0 ), SubFloat( best, 1 ) ), std::min( SubFloat( best, 2 ), SubFloat( best, 3 ) ) );
		d = std::min( d, float( nRadius ) );
		// With no opposite cell in reach this is plus or minus the radius.
		pDst[x] = bInside ? d : -d;
	}
}

// pRegion holds the first x, y, z and then the three sizes of the changed area. On return it holds
// the area actually recomputed. Null means the whole grid.
void CSOAContainer::GenerateDistanceField( int nSrcAttr, int nDstAttr, int nRadius, int32_t *pRegion )
{
	static const char *s_pszOp = "GenerateDistanceField";
	if ( !CheckDistanceFieldArgs( *this, nSrcAttr, nDstAttr, nRadius, s_pszOp ) )
		return;
	int64_t x0 = 0, x1 = int64_t( m_nCols ) - 1, y0 = 0, y1 = int64_t( m_nRows ) - 1, z0 = 0, z1 = int64_t( m_nSlices ) - 1;
	if ( pRegion )
	{
		x0 = pRegion[0];
		y0 = pRegion[1];
		z0 = pRegion[2];
		x1 = x0 + pRegion[3] - 1;
		y1 = y0 + pRegion[4] - 1;
		z1 = z0 + pRegion[5] - 1;
	}
	const int64_t r = nRadius;
	// A change can affect cells up to one radius away, so the range grows by that much and is
	// clipped to the grid. Start 10 and size 4 with radius 3 in 64 columns gives 7 to 16, written
	// back as start 7 and size 10.
	auto grow = []( int64_t nLo, int64_t nHi, int64_t nRadius, int nExtent, int64_t &nOutLo, int64_t &nOutHi ) {
		nOutLo = std::max<int64_t>( nLo - nRadius, 0 );
		nOutHi = nHi + nRadius < nExtent ? nHi + nRadius : nExtent - 1;
	};
	int64_t xLo, xHi, yLo, yHi, zLo, zHi;
	grow( x0, x1, r, m_nCols, xLo, xHi );
	grow( y0, y1, r, m_nRows, yLo, yHi );
	grow( z0, z1, r, m_nSlices, zLo, zHi );
	if ( pRegion )
	{
		pRegion[0] = int32_t( xLo );
		pRegion[1] = int32_t( yLo );
		pRegion[2] = int32_t( zLo );
		pRegion[3] = int32_t( xHi + 1 - xLo );
		pRegion[4] = int32_t( yHi + 1 - yLo );
		pRegion[5] = int32_t( zHi + 1 - zLo );
	}
	// Only x needs this test: an empty y or z range simply queues no rows. The region has already
	// been written back by then, possibly with a size of zero or less.
	if ( xLo > xHi )
		return;
	// Rows share only the source, which no job writes, so the result does not depend on the order
	// they run in.
	CCallQueue queue;
	for ( int64_t z = zLo; z <= zHi; ++z )
		for ( int64_t y = yLo; y <= yHi; ++y )
			queue.QueueFunctor( CreateFunctor( this, &CSOAContainer::DistanceFieldRow, nRadius, int( xLo ), int( xHi ), int( y ),
				int( z ), nSrcAttr, nDstAttr ) );
	queue.RunQueuedInParallel( s_pszOp, GetSOAThreadPool() );
}
