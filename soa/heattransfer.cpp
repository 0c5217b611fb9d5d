// The heat-transfer solver: a third-order recursive smoothing filter (q = 5, sigma
// about 6) run along rows and columns by the fast-sweep framework. Each direction runs
// one recursion in its own sense: x forward in direction 2 and backward in 1, y forward
// in 0 and backward in 3 (4 to 7 repeat them on every slice), so both axes get one
// causal and one anti-causal pass.
#include <algorithm>
#include <cstddef>

#include "soa/fastsweepsolvers.h"
#include "soa/soacheck.h"

namespace
{

struct HeatLine_t
{
	float *m_pData;
	ptrdiff_t m_nRowStride, m_nSliceStride;
	float b1, b2, b3, B;

	float &At( int x, int y, int z ) const { return m_pData[z * m_nSliceStride + y * m_nRowStride + x]; }
	float Step( float v, float w1, float w2, float w3 ) const { return B * v + b1 * w1 + b2 * w2 + b3 * w3; }
};

// History the recursion would read past the box repeats the box's last cell, so
// nothing outside the box is read or written.
inline int ClampTo( int v, int lo, int hi )
{
	return v < lo ? lo : ( v > hi ? hi : v );
}

void RecurseX( const HeatLine_t &l, const FastSweepBlockTask_t &t )
{
	const int sx = t.m_nSign[0];
	const int x0 = t.m_nStart[0];
	for ( int k = 0; k < t.m_nCount[2]; ++k )
		for ( int j = 0; j < t.m_nCount[1]; ++j )
		{
			const int y = t.m_nStart[1] + j * t.m_nSign[1], z = t.m_nStart[2] + k * t.m_nSign[2];
			float w1, w2, w3;
			if ( t.m_nBoundary & 1 )
				w1 = w2 = w3 = l.At( x0, y, z );
			else
			{
				w1 = l.At( ClampTo( x0 - sx, t.m_Box.m_nMinX, t.m_Box.m_nMaxX ), y, z );
				w2 = l.At( ClampTo( x0 - 2 * sx, t.m_Box.m_nMinX, t.m_Box.m_nMaxX ), y, z );
				w3 = l.At( ClampTo( x0 - 3 * sx, t.m_Box.m_nMinX, t.m_Box.m_nMaxX ), y, z );
			}
			float *p = &l.At( x0, y, z );
			for ( int i = 0; i < t.m_nCount[0]; ++i, p += sx )
			{
				float nv = l.Step( *p, w1, w2, w3 );
				*p = nv;
				w3 = w2;
				w2 = w1;
				w1 = nv;
			}
		}
}

void RecurseY( const HeatLine_t &l, const FastSweepBlockTask_t &t )
{
	const int sy = t.m_nSign[1];
	const bool bBoundary = t.m_nBoundary & 2;
	for ( int k = 0; k < t.m_nCount[2]; ++k )
		for ( int j = 0; j < t.m_nCount[1]; ++j )
		{
			const int y = t.m_nStart[1] + j * sy, z = t.m_nStart[2] + k * t.m_nSign[2];
			const int y1 = ClampTo( y - sy, t.m_Box.m_nMinY, t.m_Box.m_nMaxY );
			const int y2 = ClampTo( y - 2 * sy, t.m_Box.m_nMinY, t.m_Box.m_nMaxY );
			const int y3 = ClampTo( y - 3 * sy, t.m_Box.m_nMinY, t.m_Box.m_nMaxY );
			for ( int i = 0; i < t.m_nCount[0]; ++i )
			{
				const int x = t.m_nStart[0] + i * t.m_nSign[0];
				float &v = l.At( x, y, z );
				float w1, w2, w3;
				if ( bBoundary && j == 0 )
					w1 = w2 = w3 = v;
				else if ( bBoundary && j == 1 )
					w1 = w2 = w3 = l.At( x, y1, z );
				else if ( bBoundary && j == 2 )
				{
					w1 = l.At( x, y1, z );
					w2 = w3 = l.At( x, y2, z );
				}
				else
				{
					w1 = l.At( x, y1, z );
					w2 = l.At( x, y2, z );
					w3 = l.At( x, y3, z );
				}
				v = l.Step( v, w1, w2, w3 );
			}
		}
}

} // namespace

void CHeatTransferEquationControls::ExecuteBlock( const FastSweepBlockTask_t &task )
{
	const int d = task.m_nDirection & 3;
	const bool bAlongX = d == 1 || d == 2;
	for ( SOADataAttrIterator_t it = m_pContainer->FindFirstDataAttr(); it.IsValid(); ++it )
	{
		int a = it.m_nAttribute;
		if ( !( uint32_t( m_nAttributeMask ) & ( 1u << a ) ) || m_pContainer->m_nAttrType[a] != SOA_ATTR_FLOAT || !m_pContainer->HasPerElementData( a ) )
			continue;
		HeatLine_t l = { reinterpret_cast<float *>( m_pContainer->m_pAttrData[a] ), m_nRowStride, ptrdiff_t( m_nRows ) * m_nRowStride,
			m_flCoefficients[0], m_flCoefficients[1], m_flCoefficients[2], m_flCoefficients[3] };
		if ( bAlongX )
			RecurseX( l, task );
		else
			RecurseY( l, task );
	}
}

void CSOAContainer::SolveHeatTransfer( int nAttrMask, IntAABB_t box )
{
	if ( !SOA_ClipBoxToGrid( *this, box, "SolveHeatTransfer" ) )
		return;
	CHeatTransferEquationControls controls;
	controls.m_nRowStride = m_nPaddedCols;
	controls.m_nRows = m_nRows;
	controls.m_nAttributeMask = nAttrMask;
	controls.m_pContainer = this;
	controls.m_flCoefficients[0] = 2.36565f;
	controls.m_flCoefficients[1] = -1.89709f;
	controls.m_flCoefficients[2] = 0.51601f;
	controls.m_flCoefficients[3] = 0.01543f;
	FastSweep_Solve<CZamraThreadingControls>( controls, box );
}
