// Closest matching region search: a scan of the candidates keeping the nBest best in
// an insertion-sorted list, in row bands on the pool for large searches, the bands'
// lists merged at the end.
#include "soa/regionsearch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "plin0/dbg.h"
#include "plin1/callqueue.h"
#include "plin1/utlvector.h"
#include "soa/soacheck.h"

namespace
{

// Folded fully into 0..extent - 1, however far outside the coordinate lies.
inline int32_t Wrap( int64_t c, int32_t nExtent )
{
	// The remainder takes the sign of c, so a negative one is lifted by one extent: with extent 8,
	// -17 gives -1 and then 7.
	int64_t m = c % nExtent;
	return int32_t( m < 0 ? m + nExtent : m );
}

// The sampled coordinate: sums in 64 bits, so that no offset overflows them.
inline int64_t Sampled( int32_t c, int32_t nOffset, int32_t nShift )
{
	// The offset is added before the shift, so it counts in candidate cells, not in cells of the
	// sampled container: 5 with offset 2 and shift 1 samples 3. Negative sums round down, so -3
	// with shift 1 gives -2.
	return ( int64_t( c ) + nOffset ) >> nShift;
}

// Per descriptor, for the row being scanned: where its samples of the row lie.
struct RowSamples_t
{
	const float *m_pValues;
	// Null in the variants without a mask, which do not read it.
	const float *m_pMask;
	int32_t m_nOffsetX;
	int32_t m_nShift;
	int32_t m_nCols;
	float m_flWeight;
	float m_flReference;
};

// Scans an inclusive box of candidates and keeps the nBest lowest scores in ascending order, with
// their positions alongside. pPos and pScores need room for nBest entries. WRAP and MASK are
// template parameters, so the inner loop carries no run-time test for them. Without WRAP the box
// itself must keep the samples inside their containers.
template <bool WRAP, bool MASK>
void ScoreCandidates( int32_t *pOutCount, const WeightedComparisonDescriptor_t *pDescs, int32_t nDescs, int32_t nBest, IntVector3D *pPos,
	float *pScores, int32_t nMaskAttr, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1 )
{
	int32_t nCount = 0;
	// No room for a result: nothing to score.
	if ( z0 > z1 || nBest < 1 )
	{
		*pOutCount = 0;
		return;
	}
	CUtlVectorFixedGrowable<RowSamples_t, 32> rows;
	rows.SetCount( std::max( nDescs, 0 ) );
	for ( int32_t z = z0; z <= z1; ++z )
		for ( int32_t y = y0; y <= y1; ++y )
		{
			// The row and slice of every sample are fixed along the scan of a row.
			for ( int32_t d = 0; d < nDescs; ++d )
			{
				const WeightedComparisonDescriptor_t &desc = pDescs[d];
				const CSOAContainer &c = *desc.m_pContainer;
				int64_t sy = Sampled( y, desc.m_nOffsetY, desc.m_nShift ), sz = Sampled( z, desc.m_nOffsetZ, desc.m_nShift );
				// Folding uses the extents of the descriptor's own container, as descriptors may
				// name containers of different sizes.
				int32_t cy = WRAP ? Wrap( sy, c.m_nRows ) : int32_t( sy );
				int32_t cz = WRAP ? Wrap( sz, c.m_nSlices ) : int32_t( sz );
				rows[d] = RowSamples_t{ c.RowPtrFloat( desc.m_nAttribute, cy, cz ), MASK ? c.RowPtrFloat( nMaskAttr, cy, cz ) : nullptr,
					desc.m_nOffsetX, desc.m_nShift, c.m_nCols, desc.m_flWeight, desc.m_flReference };
			}
			for ( int32_t x = x0; x <= x1; ++x )
			{
				float flScore = 0.0f;
				bool bDropped = false;
				for ( int32_t d = 0; d < nDescs; ++d )
				{
					const RowSamples_t &r = rows[d];
					int64_t sx = Sampled( x, r.m_nOffsetX, r.m_nShift );
					int32_t cx = WRAP ? Wrap( sx, r.m_nCols ) : int32_t( sx );
					// A single zero mask value under any sample rejects the whole candidate,
					// whatever the other descriptors would add.
					if ( MASK && r.m_pMask[cx] == 0.0f )
					{
						bDropped = true;
						break;
					}
					// Adds the weighted absolute difference: value 3 against reference 5 at weight
					// 0.5 adds 1. Weights are not checked for sign, so a partial sum is no lower
					// bound and cannot be used to stop early.
					flScore += std::fabs( r.m_pValues[cx] - r.m_flReference ) * r.m_flWeight;
				}
				// A full list takes only a strictly lower score than its last, so the earlier
				// candidate keeps its place on a tie. The count is tested first because an empty
				// list has no last entry.
				if ( bDropped || ( nCount >= nBest && !( pScores[nCount - 1] > flScore ) ) )
					continue;
				// A full list does not grow; its last entry is overwritten. With nBest 3 and
				// scores 1, 4, 9, a new 2 moves the 4 into the last slot and gives 1, 2, 4. Equal
				// scores are not moved, so they stay in scan order.
				nCount = std::min( nCount + 1, nBest );
				int32_t j = nCount - 1;
				for ( ; j > 0 && pScores[j - 1] > flScore; --j )
				{
					pScores[j] = pScores[j - 1];
					pPos[j] = pPos[j - 1];
				}
				pScores[j] = flScore;
				pPos[j] = IntVector3D{ x, y, z };
			}
		}
	*pOutCount = nCount;
}

// The four variants share this signature, so the search can pick one by pointer; those without a
// mask take nMaskAttr and ignore it.
typedef void ( *ScoreFunc_t )( int32_t *, const WeightedComparisonDescriptor_t *, int32_t, int32_t, IntVector3D *, float *, int32_t,
	int32_t, int32_t, int32_t, int32_t, int32_t, int32_t );

// Must pass before any scoring, which follows the container pointers and shifts without further
// tests.
bool CheckDescriptors( const WeightedComparisonDescriptor_t *pDescs, int32_t nDescs, int32_t nMaskAttr )
{
	static const char *s_pszOp = "FindClosestMatchingRegion";
	bool bAny = pDescs && nDescs >= 1;
	AssertMsg( bAny, "%s: no descriptors: the pattern names no container to search\n", s_pszOp );
	if ( !bAny )
		return false;
	for ( int32_t d = 0; d < nDescs; ++d )
	{
		const WeightedComparisonDescriptor_t &desc = pDescs[d];
		bool bOk = desc.m_pContainer && desc.m_nShift >= 0 && desc.m_nShift < 32;
		AssertMsg( bOk, "%s: descriptor %d has no container or a shift (%d) outside 0..31\n", s_pszOp, d, desc.m_nShift );
		// One mask attribute number serves all descriptors, so each container must hold it as a
		// float attribute; -1 means no mask.
		if ( !bOk || !SOA_CheckDataAttr( *desc.m_pContainer, desc.m_nAttribute, SOA_ATTR_FLOAT, s_pszOp ) ||
			( nMaskAttr != -1 && !SOA_CheckDataAttr( *desc.m_pContainer, nMaskAttr, SOA_ATTR_FLOAT, s_pszOp ) ) )
			return false;
		// A zero extent would also make Wrap divide by zero.
		bool bCells = desc.m_pContainer->m_nCols > 0 && desc.m_pContainer->m_nRows > 0 && desc.m_pContainer->m_nSlices > 0;
		AssertMsg( bCells, "%s: the container of descriptor %d has no cells\n", s_pszOp, d );
		if ( !bCells )
			return false;
	}
	return true;
}

} // namespace

void ScoreRegionCandidates( int32_t *pOutCount, const WeightedComparisonDescriptor_t *pDescs, int32_t nDescs, int32_t nBest, IntVector3D *pPos,
	float *pScores, int32_t nMaskAttr, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1 )
{
	ScoreCandidates<false, false>( pOutCount, pDescs, nDescs, nBest, pPos, pScores, nMaskAttr, x0, x1, y0, y1, z0, z1 );
}

void ScoreRegionCandidatesMasked( int32_t *pOutCount, const WeightedComparisonDescriptor_t *pDescs, int32_t nDescs, int32_t nBest,
	IntVector3D *pPos, float *pScores, int32_t nMaskAttr, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1 )
{
	ScoreCandidates<false, true>( pOutCount, pDescs, nDescs, nBest, pPos, pScores, nMaskAttr, x0, x1, y0, y1, z0, z1 );
}

void ScoreRegionCandidatesWrapped( int32_t *pOutCount, const WeightedComparisonDescriptor_t *pDescs, int32_t nDescs, int32_t nBest,
	IntVector3D *pPos, float *pScores, int32_t nMaskAttr, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1 )
{
	ScoreCandidates<true, false>( pOutCount, pDescs, nDescs, nBest, pPos, pScores, nMaskAttr, x0, x1, y0, y1, z0, z1 );
}

void ScoreRegionCandidatesWrappedMasked( int32_t *pOutCount, const WeightedComparisonDescriptor_t *pDescs, int32_t nDescs, int32_t nBest,
	IntVector3D *pPos, float *pScores, int32_t nMaskAttr, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1 )
{
	ScoreCandidates<true, true>( pOutCount, pDescs, nDescs, nBest, pPos, pScores, nMaskAttr, x0, x1, y0, y1, z0, z1 );
}

// Returns how many results were written, at most nBest, lowest score first. The candidates are the
// cells of the first descriptor's container, and its m_bThreaded decides whether bands may be
// used. Bad arguments and an empty candidate range both return 0 with the outputs untouched.
int32_t FindClosestMatchingRegion( const WeightedComparisonDescriptor_t *pDescs, int32_t nDescs, int32_t nBest, IntVector3D *pOutPositions,
	float *pOutScores, bool bWrap, int32_t nMaskAttr )
{
	if ( nBest < 1 )
		return 0;
	if ( !CheckDescriptors( pDescs, nDescs, nMaskAttr ) )
		return 0;
	const CSOAContainer &c = *pDescs[0].m_pContainer;
	int64_t xmin = 0, xmax = int64_t( c.m_nCols ) - 1, ymin = 0, ymax = int64_t( c.m_nRows ) - 1, zmin = 0, zmax = int64_t( c.m_nSlices ) - 1;
	if ( !bWrap )
	{
		for ( int32_t d = 0; d < nDescs; ++d )
		{
			const WeightedComparisonDescriptor_t &desc = pDescs[d];
			const int32_t nOffset[3] = { desc.m_nOffsetX, desc.m_nOffsetY, desc.m_nOffsetZ };
			const int64_t nExtent[3] = { c.m_nCols, c.m_nRows, c.m_nSlices };
			int64_t *pMin[3] = { &xmin, &ymin, &zmin }, *pMax[3] = { &xmax, &ymax, &zmax };
			for ( int a = 0; a < 3; ++a )
			{
				// Each offset trims one end of its axis: with 64 columns, offsets -2 and 3 leave
				// candidates 2 to 60. The negation is done in 64 bits because the lowest 32-bit
				// value has no positive counterpart.
				if ( nOffset[a] < 0 )
					*pMin[a] = std::max<int64_t>( *pMin[a], -int64_t( nOffset[a] ) );
				else
					*pMax[a] = std::min<int64_t>( *pMax[a], nExtent[a] - 1 - nOffset[a] );
			}
		}
	}
	// Offsets that reach further than the container leave no candidate. Past this test the bounds
	// lie within the extents, so the casts below lose nothing.
	if ( xmin > xmax || ymin > ymax || zmin > zmax )
		return 0;

	ScoreFunc_t pfnScore = bWrap ? ( nMaskAttr != -1 ? ScoreRegionCandidatesWrappedMasked : ScoreRegionCandidatesWrapped )
								 : ( nMaskAttr != -1 ? ScoreRegionCandidatesMasked : ScoreRegionCandidates );
	const int32_t x0 = int32_t( xmin ), x1 = int32_t( xmax ), y0 = int32_t( ymin ), y1 = int32_t( ymax ), z0 = int32_t( zmin ),
				  z1 = int32_t( zmax );

	// About 4096 sampled terms per job at least, no more jobs than rows, at most 1024.
	const int64_t nRows = ymax + 1 - ymin;
	int64_t nWork = 0;
	// Each factor fits 64 bits, but their product may not; a saturated value still yields a usable
	// job count after the limits below.
	if ( __builtin_mul_overflow( ( xmax + 1 - xmin ) * nRows, ( zmax + 1 - zmin ) * nDescs, &nWork ) )
		nWork = INT64_MAX;
	// For example, 256 x 256 x 1 candidates with 4 descriptors make 262144 terms, so 64 jobs of 4
	// rows.
	const int64_t nJobs = std::min<int64_t>( std::min<int64_t>( nWork / 4096, nRows ), 1024 );
	if ( !c.m_bThreaded || nJobs <= 1 )
	{
		int32_t nCount = 0;
		pfnScore( &nCount, pDescs, nDescs, nBest, pOutPositions, pOutScores, nMaskAttr, x0, x1, y0, y1, z0, z1 );
		return nCount;
	}

	const int64_t nRowsPerJob = nRows / nJobs;
	// Each band gets room for nBest results, since all the best may lie in one band. The bands
	// write to separate ranges and so need no lock, and the vectors must not be resized while
	// queued jobs hold pointers into them.
	std::vector<float> scores( size_t( nJobs ) * size_t( nBest ) );
	std::vector<IntVector3D> positions( size_t( nJobs ) * size_t( nBest ) );
	std::vector<int32_t> counts( size_t( nJobs ), 0 ), cursors( size_t( nJobs ), 0 );
	CCallQueue queue;
	for ( int64_t b = 0; b < nJobs; ++b )
	{
		int32_t nBandFirst = int32_t( ymin + b * nRowsPerJob );
		// The last band takes the rows left by the division: 259 rows in 64 jobs give 4 each and 7
		// to the last.
		int32_t nBandLast = b == nJobs - 1 ? y1 : int32_t( ymin + ( b + 1 ) * nRowsPerJob - 1 );
		size_t nBase = size_t( b ) * size_t( nBest );
		queue.QueueFunctor( CreateFunctor( pfnScore, &counts[size_t( b )], pDescs, nDescs, nBest, &positions[nBase], &scores[nBase],
			nMaskAttr, x0, x1, nBandFirst, nBandLast, z0, z1 ) );
	}
	// The merge reads counts and scores at once, so it relies on every band having finished here.
	queue.RunQueuedInParallel( "FindClosestMatchingRegion", GetSOAThreadPool() );

	// The band whose next result scores lowest gives the next output; the lower band
	// wins a tie. Any score can be merged, the largest finite and infinite ones too.
	int32_t nOut = 0;
	for ( ; nOut < nBest; ++nOut )
	{
		int64_t nPick = -1;
		for ( int64_t b = 0; b < nJobs; ++b )
		{
			// This band's list is used up; reading on would take slots it never filled.
			if ( cursors[size_t( b )] == counts[size_t( b )] )
				continue;
			if ( nPick < 0 ||
				scores[size_t( b ) * nBest + cursors[size_t( b )]] < scores[size_t( nPick ) * nBest + cursors[size_t( nPick )]] )
				nPick = b;
		}
		// All lists are used up before nBest was reached, so the result is shorter.
		if ( nPick < 0 )
			break;
		// Only the picked band moves on. Its list is already sorted, so comparing the heads of the
		// lists is enough to find the next lowest score.
		size_t i = size_t( nPick ) * nBest + cursors[size_t( nPick )]++;
		pOutPositions[nOut] = positions[i];
		pOutScores[nOut] = scores[i];
	}
	queue.ReleaseAllQueued();
	return nOut;
}
