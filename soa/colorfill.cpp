// Two sweeps on one worker: the colour fill, which spreads premultiplied colour and
// coverage from upwind neighbours into cells whose coverage is below 1, and the
// gradient normalisation, which pulls a field towards unit gradient length.
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "plin0/logging.h"
#include "soa/fastsweepsolvers.h"
#include "soa/soacheck.h"

namespace
{

// A non-owning view of one attribute's floats. Both strides count floats, not bytes, and the row
// stride covers the padded columns, so x must stay below the real column count to keep out of the
// padding.
struct FloatGrid_t
{
	float *m_pData;
	ptrdiff_t m_nRowStride, m_nSliceStride;

	float &At( int x, int y, int z ) const { return m_pData[z * m_nSliceStride + y * m_nRowStride + x]; }
};

// The slice stride is derived as rows times row stride, so slices must be packed with no gap
// between them. The product is widened first so that a large grid cannot overflow int.
FloatGrid_t GridOf( CSOAContainer &c, int nAttr, int nRowStride, int nRows )
{
	return FloatGrid_t{ reinterpret_cast<float *>( c.m_pAttrData[nAttr] ), nRowStride, ptrdiff_t( nRows ) * nRowStride };
}

} // namespace

// Works in place: a cell takes half the sum of its x and y upwind neighbours, so these must
// already hold this sweep's values when the cell is reached. Neighbours along z are not read, so
// nothing flows between slices. With neighbour coverages 0.4 and 0.2, a cell at 0.1 becomes 0.1 +
// 0.5 * 0.6 = 0.4.
void CColorFillExecuteControls::ExecuteBlock( const FastSweepBlockTask_t &t )
{
	const FloatGrid_t alpha = GridOf( *m_pContainer, m_nAlphaAttribute, m_nRowStride, m_nRows );
	// Grid 0 is the coverage and grids 1 to 3 the premultiplied colours, in the order in which
	// BleedColorsIntoTransparentAreas assigned the scratch attributes.
	FloatGrid_t g[4];
	for ( int i = 0; i < 4; ++i )
		g[i] = GridOf( *m_pContainer, m_nScratchAttributes[i], m_nRowStride, m_nRows );
	const int sx = t.m_nSign[0], sy = t.m_nSign[1];
	for ( int k = 0; k < t.m_nCount[2]; ++k )
		for ( int j = 0; j < t.m_nCount[1]; ++j )
			for ( int i = 0; i < t.m_nCount[0]; ++i )
			{
				const int x = t.m_nStart[0] + i * sx, y = t.m_nStart[1] + j * sy, z = t.m_nStart[2] + k * t.m_nSign[2];
				// The test reads the caller's alpha, which stays unchanged during the sweeps, and
				// not the growing coverage in g[0]. A cell therefore keeps receiving colour in
				// later sweeps even after its accumulated coverage passes 1.
				if ( !( alpha.At( x, y, z ) < 1.0f ) )
					continue;   // covered (or not a number): nothing flows in
				// Boundary bits 1 and 2 say that the block's first column or row has no upwind
				// neighbour in x or y. Elsewhere i == 0 or j == 0 reads across into the
				// neighbouring block.
				const bool bX = !( i == 0 && ( t.m_nBoundary & 1 ) ), bY = !( j == 0 && ( t.m_nBoundary & 2 ) );
				if ( !bX && !bY )
					continue;
				float sums[4];
				for ( int a = 0; a < 4; ++a )
				{
					if ( bX && bY )
						sums[a] = g[a].At( x - sx, y, z ) + g[a].At( x, y - sy, z );
					else
						sums[a] = bX ? g[a].At( x - sx, y, z ) : g[a].At( x, y - sy, z );
				}
				// Without upwind coverage there is no colour to take over. The negated comparison
				// also stops a coverage that is not a number from spreading.
				if ( !( sums[0] > 0.0f ) )
					continue;
				// Coverage and colours get the same factor, so colour divided by coverage remains
				// a weighted average of the colours that flowed in.
				for ( int a = 0; a < 4; ++a )
					g[a].At( x, y, z ) += 0.5f * sums[a];
			}
}

// Moves a value towards the mean of its three upwind neighbours, each raised by its share of the
// difference after scaling to unit length. For v = 3 and a = b = c = 1 the length is sqrt( 12 ) =
// 3.464, so the result is 1 + 2 / 3.464 = 1.577, and the three new differences of 0.577 have
// length 1.
void CGradientNormalizeExecuteControls::ExecuteBlock( const FastSweepBlockTask_t &t )
{
	const FloatGrid_t f = { m_pData, m_nRowStride, ptrdiff_t( m_nRows ) * m_nRowStride };
	const int sx = t.m_nSign[0], sy = t.m_nSign[1], sz = t.m_nSign[2];
	for ( int k = 0; k < t.m_nCount[2]; ++k )
		for ( int j = 0; j < t.m_nCount[1]; ++j )
		{
			const int y = t.m_nStart[1] + j * sy, z = t.m_nStart[2] + k * sz;
			// Rows on the y or z face of the sweep lack an upwind neighbour there. Their values
			// stay as they are and serve as fixed input to the rows behind them.
			const bool bFace = ( j == 0 && ( t.m_nBoundary & 2 ) ) || ( k == 0 && ( t.m_nBoundary & 4 ) );
			// Carries the x upwind value, already updated, from one cell to the next; every path
			// through the loop must set it before moving on.
			float a = 0.0f;
			for ( int i = 0; i < t.m_nCount[0]; ++i )
			{
				const int x = t.m_nStart[0] + i * sx;
				float &cell = f.At( x, y, z );
				const float v = cell;
				if ( bFace || ( i == 0 && ( t.m_nBoundary & 1 ) ) )
				{
					a = v;
					continue;
				}
				// The first cell of a block inside the box takes its x neighbour from the block
				// before it, which must be finished by then.
				if ( i == 0 )
					a = f.At( x - sx, y, z );
				const float b = f.At( x, y - sy, z ), c = f.At( x, y, z - sz );
				const float g = std::sqrt( ( v - a ) * ( v - a ) + ( v - b ) * ( v - b ) + ( v - c ) * ( v - c ) );
				// No upwind difference: no direction to pull along, the value stays.
				if ( g == 0.0f )
				{
					a = v;
					continue;
				}
				const float r = 1.0f / g;
				const float nv = ( ( v - a ) * r + a + b + ( v - b ) * r + c + ( v - c ) * r ) * ( 1.0f / 3.0f );
				cell = nv;
				a = nv;
			}
		}
}

// Colour is in attributes 0 to 2. Coverage and premultiplied colour are copied to scratch, spread
// there by the sweeps, then divided back and blended into the cells, so the originals stay intact
// until the last loop.
void CSOAContainer::BleedColorsIntoTransparentAreas( int nAlphaAttr )
{
	static const char *s_pszOp = "BleedColorsIntoTransparentAreas";
	for ( int a : { 0, 1, 2 } )
		if ( !SOA_CheckDataAttr( *this, a, SOA_ATTR_FLOAT, s_pszOp ) )
			return;
	if ( !SOA_CheckDataAttr( *this, nAlphaAttr, SOA_ATTR_FLOAT, s_pszOp ) )
		return;
	if ( int64_t( m_nCols ) * m_nRows * m_nSlices <= 0 )
		return;
	// Scratch comes from undefined attributes only: a constant the caller defined holds
	// no per-element data, but it is still the caller's.
	int nScratch[4], nFound = 0;
	// The colour and alpha attributes cannot be picked, because they have just passed the check
	// for float data and so are not undefined.
	for ( int a = SOA_MAX_ATTRIBUTES - 1; a >= 0 && nFound < 4; --a )
		if ( m_nAttrType[a] == SOA_ATTR_UNDEFINED )
			nScratch[nFound++] = a;
	if ( nFound < 4 )
	{
		Warning( "CSOAContainer::%s: %d undefined attributes are free, four are needed for scratch; nothing done\n", s_pszOp, nFound );
		return;
	}
	for ( int a : nScratch )
		SetAttributeType( a, SOA_ATTR_FLOAT, true );
	// A container that holds no data block yet lays new attributes out only at its next
	// allocation: until then there is nowhere to diffuse into.
	for ( int a : nScratch )
		if ( !SOA_CheckDataAttr( *this, a, SOA_ATTR_FLOAT, s_pszOp ) )
			return;

	const int nCols = std::max( m_nCols, 0 ), nRows = std::max( m_nRows, 0 ), nSlices = std::max( m_nSlices, 0 );
	const FloatGrid_t alpha = GridOf( *this, nAlphaAttr, m_nPaddedCols, m_nRows );
	FloatGrid_t color[3], w = GridOf( *this, nScratch[0], m_nPaddedCols, m_nRows ), sum[3];
	for ( int k = 0; k < 3; ++k )
	{
		color[k] = GridOf( *this, k, m_nPaddedCols, m_nRows );
		sum[k] = GridOf( *this, nScratch[k + 1], m_nPaddedCols, m_nRows );
	}
	for ( int z = 0; z < nSlices; ++z )
		for ( int y = 0; y < nRows; ++y )
			for ( int x = 0; x < nCols; ++x )
			{
				float a = alpha.At( x, y, z );
				w.At( x, y, z ) = a;
				for ( int k = 0; k < 3; ++k )
					sum[k].At( x, y, z ) = color[k].At( x, y, z ) * a;
			}

	CColorFillExecuteControls controls;
	controls.m_nRowStride = m_nPaddedCols;
	controls.m_nRows = m_nRows;
	controls.m_nAlphaAttribute = nAlphaAttr;
	controls.m_pContainer = this;
	for ( int i = 0; i < 4; ++i )
		controls.m_nScratchAttributes[i] = nScratch[i];
	// The box bounds are inclusive, hence the extents minus one.
	FastSweep_Solve<CInlineThreadingControls>( controls, IntAABB_t{ 0, 0, 0, m_nCols - 1, m_nRows - 1, m_nSlices - 1 } );

	for ( int z = 0; z < nSlices; ++z )
		for ( int y = 0; y < nRows; ++y )
			for ( int x = 0; x < nCols; ++x )
			{
				float a = alpha.At( x, y, z ), ww = w.At( x, y, z );
				// Cells that no coverage reached keep their colour and alpha, and the division
				// below never sees a weight near zero.
				if ( !( ww > FLT_EPSILON ) )
					continue;
				// The cell's own colour counts by its old alpha and the spread colour fills the
				// rest. With colour 0.2, alpha 0.25 and a spread colour of 0.6 the result is 0.05
				// + 0.45 = 0.5. At alpha 1 the colour is unchanged.
				for ( int k = 0; k < 3; ++k )
					color[k].At( x, y, z ) = color[k].At( x, y, z ) * a + ( sum[k].At( x, y, z ) / ww ) * ( 1.0f - a );
				alpha.At( x, y, z ) = ww;
			}
}

// Rewrites the attribute in place. The box is clipped on a local copy, while the strides come from
// the whole container, so a smaller box still addresses the right cells.
void CSOAContainer::NormalizeDistanceGradient( int nAttr, IntAABB_t box )
{
	static const char *s_pszOp = "NormalizeDistanceGradient";
	if ( !SOA_CheckDataAttr( *this, nAttr, SOA_ATTR_FLOAT, s_pszOp ) || !SOA_ClipBoxToGrid( *this, box, s_pszOp ) )
		return;
	CGradientNormalizeExecuteControls controls;
	controls.m_pData = reinterpret_cast<float *>( m_pAttrData[nAttr] );
	controls.m_nRowStride = m_nPaddedCols;
	controls.m_nRows = m_nRows;
	FastSweep_Solve<CInlineThreadingControls>( controls, box );
}
