// The places of a grid whose neighbourhood best matches a weighted pattern: a
// candidate cell's score is the weighted sum of |value - reference| over the pattern's
// samples, lower is better, and the search answers up to nBest candidates, best first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/mathtypes.h"
#include "soa/soacontainer.h"

// One sample of the pattern: the float attribute m_nAttribute of m_pContainer at
// ((x, y, z) + offset) >> m_nShift for candidate (x, y, z).
struct WeightedComparisonDescriptor_t
{
	int32_t m_nOffsetX;
	int32_t m_nOffsetY;
	int32_t m_nOffsetZ;
	float m_flWeight;
	int32_t m_nAttribute;
	float m_flReference;
	CSOAContainer *m_pContainer;
	int32_t m_nShift;   // 0..31
};

static_assert( offsetof( WeightedComparisonDescriptor_t, m_flReference ) == 20 );
static_assert( offsetof( WeightedComparisonDescriptor_t, m_pContainer ) == 24 && offsetof( WeightedComparisonDescriptor_t, m_nShift ) == 32 );
static_assert( sizeof( WeightedComparisonDescriptor_t ) == 40 );

// The candidates are the cells of the first descriptor's container whose samples all
// lie inside it (with bWrap, every cell, each sample wrapped into its own container).
// With a mask attribute (-1: none), a candidate is dropped when any descriptor finds
// the mask exactly 0 at its sample. The two output arrays hold nBest entries; answers
// how many were written. Large searches run as row bands on the container's pool.
int32_t FindClosestMatchingRegion( const WeightedComparisonDescriptor_t *pDescriptors, int32_t nDescriptors, int32_t nBest,
	IntVector3D *pOutPositions, float *pOutScores, bool bWrap, int32_t nMaskAttr );

// Score the candidates of the inclusive box in z, y, x order, keep the nBest best
// sorted (equal scores in scan order) and store their number. The box is trusted: its
// samples must lie inside their containers (or be wrapped).
void ScoreRegionCandidates( int32_t *pOutCount, const WeightedComparisonDescriptor_t *pDescriptors, int32_t nDescriptors, int32_t nBest,
	IntVector3D *pBestPositions, float *pBestScores, int32_t nMaskAttr, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0,
	int32_t z1 );
void ScoreRegionCandidatesMasked( int32_t *pOutCount, const WeightedComparisonDescriptor_t *pDescriptors, int32_t nDescriptors,
	int32_t nBest, IntVector3D *pBestPositions, float *pBestScores, int32_t nMaskAttr, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
	int32_t z0, int32_t z1 );
void ScoreRegionCandidatesWrapped( int32_t *pOutCount, const WeightedComparisonDescriptor_t *pDescriptors, int32_t nDescriptors,
	int32_t nBest, IntVector3D *pBestPositions, float *pBestScores, int32_t nMaskAttr, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
	int32_t z0, int32_t z1 );
void ScoreRegionCandidatesWrappedMasked( int32_t *pOutCount, const WeightedComparisonDescriptor_t *pDescriptors, int32_t nDescriptors,
	int32_t nBest, IntVector3D *pBestPositions, float *pBestScores, int32_t nMaskAttr, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
	int32_t z0, int32_t z1 );
