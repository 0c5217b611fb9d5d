// The equation controls of the container's fast-sweep solvers: what each solver does
// to one block of one sweep direction (soa/fastsweep.h runs them).
#pragma once

#include <cstdint>

#include "soa/fastsweep.h"
#include "soa/soacontainer.h"

// Lowers every cell to what the first-order upwind discretisation of |grad T| = 1 /
// speed allows, given its upwind neighbours; the signed form works on magnitudes and
// keeps signs.
class CEikonalExecuteControls
{
public:
	bool m_bSigned = false;
	CSOAContainer *m_pContainer = nullptr;
	int32_t m_nAttribute = 0;
	int32_t m_nFrozenMaskAttribute = -1;   // cells whose mask is not exactly 0 keep their value
	float m_flStepCost = 1.0f;

	void GetBlockSize( bool, int32_t nSize[3] ) const
	{
		nSize[0] = nSize[1] = 8;
		nSize[2] = 1;
	}
	void ExecuteBlock( const FastSweepBlockTask_t &task );
};

// The third-order recursive smoothing of the attributes selected by the mask: each
// direction runs the recursion along x or along y in its own sense.
class CHeatTransferEquationControls : public CFastSweepLargeBlocks
{
public:
	int32_t m_nRowStride;   // padded columns
	int32_t m_nRows;
	int32_t m_nAttributeMask;
	CSOAContainer *m_pContainer;
	float m_flCoefficients[4];   // b1, b2, b3, B

	void ExecuteBlock( const FastSweepBlockTask_t &task );
};

// Premultiplied colour and coverage diffuse from upwind neighbours into the cells
// whose coverage is below 1.
class CColorFillExecuteControls : public CFastSweepLargeBlocks
{
public:
	int32_t m_nRowStride;
	int32_t m_nRows;
	int32_t m_nAlphaAttribute;
	CSOAContainer *m_pContainer;
	int32_t m_nScratchAttributes[4];   // W (diffused coverage), C0, C1, C2

	void ExecuteBlock( const FastSweepBlockTask_t &task );
};

// Pulls a field towards unit gradient length from its upwind neighbours.
class CGradientNormalizeExecuteControls : public CFastSweepLargeBlocks
{
public:
	float *m_pData;
	int32_t m_nRowStride;
	int32_t m_nRows;

	void ExecuteBlock( const FastSweepBlockTask_t &task );
};

// Builds the state over the box, runs every task and returns when all have run.
template <class THREADING, class EQUATION>
void FastSweep_Solve( const EQUATION &controls, const IntAABB_t &box )
{
	FastSweepThreadedExecutionState<JoinedClasses_t<THREADING, EQUATION>> state( controls, box );
	state.InitWorkItems();
	state.Run();
}
