// The eikonal solver: one fast-sweeping pass of the first-order upwind (Godunov)
// update over a box, plain or signed, with or without a frozen mask, on one slice or
// in three dimensions. Eight block steps, one per combination, so that no per-cell
// test of these remains.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "soa/fastsweepsolvers.h"
#include "soa/soacheck.h"

namespace
{

// In the signed form the sign only marks the side a cell lies on, so neighbours enter the update
// as magnitudes. The choice is made at compile time and costs nothing per cell.
template <bool SIGNED>
inline float Upwind( float v )
{
	return SIGNED ? std::fabs( v ) : v;
}

inline void OrderPair( float &a, float &b )
{
	if ( a > b )
		std::swap( a, b );
}

// Shrinks the magnitude of v to r if r is smaller, and keeps the sign of v. Signed, v = -5 with r
// = 3 gives -3, while v = -2 with r = 3 stays -2.
template <bool SIGNED>
inline float Lowered( float v, float r )
{
	if ( SIGNED && v < 0.0f )
		return r > -v ? v : -r;
	return v < r ? v : r;
}

// Updates the block in place in sweep order, so each cell sees the new values of the cells before
// it. Visiting the cells in another order would change the result.
template <bool SIGNED, bool THREE_D, bool MASK>
void EikonalBlockStep( const CEikonalExecuteControls &c, const FastSweepBlockTask_t &t )
{
	const CSOAContainer &soa = *c.m_pContainer;
	// The steps carry the sweep's signs, so p[-dx], p[-dy] and p[-dz] are the upwind neighbours in
	// every direction. Walking x backwards, p[-dx] is the cell at x + 1.
	const ptrdiff_t dx = t.m_nSign[0];
	const ptrdiff_t dy = t.m_nSign[1] * ptrdiff_t( soa.m_nPaddedCols );
	const ptrdiff_t dz = t.m_nSign[2] * ptrdiff_t( soa.m_nRows ) * soa.m_nPaddedCols;
	float *pStart = &soa.FloatValue( c.m_nAttribute, t.m_nStart[0], t.m_nStart[1], t.m_nStart[2] );
	const float *pMaskStart = MASK ? &soa.FloatValue( c.m_nFrozenMaskAttribute, t.m_nStart[0], t.m_nStart[1], t.m_nStart[2] ) : nullptr;
	const float h = c.m_flStepCost;
	const float h2 = h * h;
	const float flTwoH2 = 2.0f * h2;
	const float flThreeH2 = 3.0f * h2;
	const bool bBoundaryX = t.m_nBoundary & 1, bBoundaryY = t.m_nBoundary & 2, bBoundaryZ = t.m_nBoundary & 4;

	for ( int32_t k = 0; k < t.m_nCount[2]; ++k )
		for ( int32_t j = 0; j < t.m_nCount[1]; ++j )
		{
			float *p = pStart + k * dz + j * dy;
			const float *pMask = MASK ? pMaskStart + k * dz + j * dy : nullptr;
			// In other blocks row 0 does have an upwind row: the last one of the neighbouring
			// block, which the task order has already finished.
			const bool bFirstRow = j == 0 && bBoundaryY;
			const bool bFirstSlice = k == 0 && bBoundaryZ;
			// Loaded once per row and then carried from cell to cell. FLT_MAX stands for a missing
			// neighbour and keeps the read inside the box.
			float a = bBoundaryX ? FLT_MAX : Upwind<SIGNED>( p[-dx] );
			for ( int32_t i = 0; i < t.m_nCount[0]; ++i, p += dx )
			{
				float v = *p;
				if ( MASK )
				{
					if ( *pMask != 0.0f )
					{
						// A frozen cell is not changed but still acts as a source for the next
						// cell.
						a = Upwind<SIGNED>( v );
						// The loop header advances p alone, so the mask pointer has to move on
						// this path too.
						pMask += dx;
						continue;
					}
					pMask += dx;
				}
				float aa = a;
				float b = bFirstRow ? FLT_MAX : Upwind<SIGNED>( p[-dy] );
				float r;
				if constexpr ( !THREE_D )
				{
					OrderPair( aa, b );
					if ( !( aa < FLT_MAX ) )
						r = FLT_MAX;
					else
					{
						// One neighbour suffices while the result stays below the other. With h =
						// 1, neighbours 2 and 5 give 3.
						r = aa + h;
						if ( r >= b )
						{
							// Here b - aa is at most h, so the root's argument does not go
							// negative. With h = 1, neighbours 2 and 2.5 give ( 4.5 + sqrt( 1.75 )
							// ) / 2, about 2.91.
							float d = aa - b;
							r = ( aa + b + std::sqrt( flTwoH2 - d * d ) ) * 0.5f;
						}
					}
				}
				else
				{
					// No FLT_MAX test: with every neighbour at FLT_MAX the sums overflow to
					// infinity and the cell keeps its value.
					float cc = bFirstSlice ? FLT_MAX : Upwind<SIGNED>( p[-dz] );
					// Three exchanges sort the neighbours so that aa <= b <= cc; the tests below
					// add them in that order.
					OrderPair( aa, b );
					OrderPair( b, cc );
					OrderPair( aa, b );
					r = aa + h;
					if ( r >= b )
					{
						float dab = aa - b;
						r = ( aa + b + std::sqrt( flTwoH2 - dab * dab ) ) * 0.5f;
						// The third axis joins only if the two-axis result reaches it. With h = 1
						// and three neighbours at 0, r goes from 1 to 0.707 to 0.577.
						if ( r >= cc )
						{
							float dac = aa - cc, dbc = b - cc;
							r = ( aa + b + cc + std::sqrt( flThreeH2 - dab * dab - dac * dac - dbc * dbc ) ) * ( 1.0f / 3.0f );
						}
					}
				}
				float nv = Lowered<SIGNED>( v, r );
				*p = nv;
				a = Upwind<SIGNED>( nv );
			}
		}
}

typedef void ( *EikonalStep_t )( const CEikonalExecuteControls &, const FastSweepBlockTask_t & );

// Indexed by signed, three-dimensional, masked.
const EikonalStep_t s_EikonalSteps[2][2][2] = {
	{ { EikonalBlockStep<false, false, false>, EikonalBlockStep<false, false, true> },
		{ EikonalBlockStep<false, true, false>, EikonalBlockStep<false, true, true> } },
	{ { EikonalBlockStep<true, false, false>, EikonalBlockStep<true, false, true> },
		{ EikonalBlockStep<true, true, false>, EikonalBlockStep<true, true, true> } },
};

void Solve( CSOAContainer &soa, bool bSigned, int nAttr, int nMaskAttr, int nThreads, IntAABB_t box, float flStepCost,
	const char *pszOp )
{
	// A mask attribute of -1 means no mask and skips its check. A failed check returns before any
	// cell is changed.
	if ( !SOA_CheckDataAttr( soa, nAttr, SOA_ATTR_FLOAT, pszOp ) ||
		( nMaskAttr != -1 && !SOA_CheckDataAttr( soa, nMaskAttr, SOA_ATTR_FLOAT, pszOp ) ) || !SOA_ClipBoxToGrid( soa, box, pszOp ) )
		return;
	CEikonalExecuteControls controls;
	controls.m_bSigned = bSigned;
	controls.m_pContainer = &soa;
	controls.m_nAttribute = nAttr;
	controls.m_nFrozenMaskAttribute = nMaskAttr;
	controls.m_flStepCost = flStepCost;
	if ( nThreads < 2 )
	{
		FastSweep_Solve<CInlineThreadingControls>( controls, box );
		return;
	}
	// This count is shared by the whole process, and 32 requested threads become 12. A concurrent
	// solve may replace it before the workers start, which alters the speed but not the result.
	g_nFastSweepWorkerCount.store( std::min( nThreads, 12 ) );
	FastSweep_Solve<CZamraThreadingControls>( controls, box );
}

} // namespace

void CEikonalExecuteControls::ExecuteBlock( const FastSweepBlockTask_t &task )
{
	// The flags serve as indices 0 or 1. A signed solve of one slice with a mask takes [1][0][1],
	// which is EikonalBlockStep<true, false, true>.
	s_EikonalSteps[m_bSigned][!task.m_bIs2D][m_nFrozenMaskAttribute != -1]( *this, task );
}

// Magnitudes are only ever lowered, so cells to be computed must start at a large value such as
// FLT_MAX.
void CSOAContainer::SolveEikonal( int nAttr, int nFrozenMaskAttr, int nThreads, IntAABB_t box, float flStepCost )
{
	Solve( *this, false, nAttr, nFrozenMaskAttr, nThreads, box, flStepCost, "SolveEikonal" );
}

void CSOAContainer::SolveSignedEikonal( int nAttr, int nFrozenMaskAttr, int nThreads, IntAABB_t box, float flStepCost )
{
	Solve( *this, true, nAttr, nFrozenMaskAttr, nThreads, box, flStepCost, "SolveSignedEikonal" );
}
