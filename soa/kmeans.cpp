// k-means quantisation: Halton-seeded centres, then passes that assign every cell to
// its nearest centre, four cells at a time, and move each centre to the mean of its
// cells. The pass is one work item, so it runs on the calling thread and the metric
// is never called concurrently.
#include "soa/kmeans.h"

#include <cstring>

#include "plin0/dbg.h"
#include "plin1/parallelprocessor.h"
#include "soa/soacheck.h"
#include "soa/soalanes.h"
#include "math/halton.h"

namespace
{

// Finds the nearest cluster for each quad of cells, writes its index and, if asked, its distance,
// then adds the cells' attributes to the winning clusters. It only adds, so the caller must zero
// m_flSums and m_flCount before each pass. The unit is read-only here, but the clusters it points
// to are not.
void AssignmentPass( KMeansQuantizationWorkUnit *pUnit )
{
	const KMeansQuantizationWorkUnit &u = *pUnit;
	CSOAContainer &c = *u.m_pContainer;
	const float *pAttr[KMEANS_MAX_ATTRIBUTES];
	for ( int z = 0; z < c.m_nSlices; ++z )
		for ( int y = u.m_nFirstRow; y < c.m_nRows; ++y )
		{
			for ( int i = 0; i < u.m_nAttributes; ++i )
				pAttr[i] = c.RowPtrFloat( u.m_pAttributes[i], y, z );
			float *pIndex = c.RowPtrFloat( u.m_nOutputIndexAttr, y, z );
			float *pDistance = u.m_nOutputDistanceAttr >= 0 ? c.RowPtrFloat( u.m_nOutputDistanceAttr, y, z ) : nullptr;
			// The column numbers differ by lane and move on by four with each quad; row and slice
			// hold for the whole row.
			SIMDFloat4 position[3] = { g_SimdLaneIndex, ReplicateSIMD( float( y ) ), ReplicateSIMD( float( z ) ) };
			for ( int q = 0; q < c.m_nQuadsPerRow; ++q )
			{
				// A lane whose distances are all NaN or above this start value gets no winner: it
				// keeps index 0, so its cell is added to cluster 0.
				SIMDFloat4 bestIndex = g_SimdZero, bestDistance = ReplicateSIMD( 3.4028235e38f ), number = g_SimdZero;
				for ( int k = 0; k < u.m_nClusters; ++k )
				{
					SIMDFloat4 d;
					u.m_pMetric->ComputeDistances( pAttr, position, &u.m_pClusters[k], &d );
					// The later cluster wins a tie; a NaN distance never wins.
					SIMDFloat4 nearer = CmpLeSIMD( d, bestDistance );
					bestDistance = MaskedAssign( nearer, d, bestDistance );
					bestIndex = MaskedAssign( nearer, number, bestIndex );
					// A float copy of k in all lanes, so that the masked assignment can pick it;
					// it has to step with every k.
					number = AddSIMD( number, g_SimdOne );
				}
				StoreQuad( pIndex, bestIndex );
				if ( pDistance )
					StoreQuad( pDistance, bestDistance );
				// Padding lanes get an index and a distance, but they are no cells: they
				// never count towards a centre.
				int nLanes = std::min( 4, c.m_nCols - 4 * q );
				alignas( 16 ) float flIndex[4];
				StoreQuad( flIndex, bestIndex );
				for ( int lane = 0; lane < nLanes; ++lane )
				{
					// pAttr still addresses the current quad here; it may move on only after the
					// sums are taken.
					KMeansCluster_t &cluster = u.m_pClusters[int( flIndex[lane] )];
					for ( int i = 0; i < u.m_nAttributes; ++i )
						cluster.m_flSums[i] += pAttr[i][lane];
					cluster.m_flCount += 1.0f;
				}
				for ( int i = 0; i < u.m_nAttributes; ++i )
					pAttr[i] += 4;
				pIndex += 4;
				if ( pDistance )
					pDistance += 4;
				position[0] = AddSIMD( position[0], g_SimdFour );
			}
		}
}

bool CheckKMeansArgs( const CSOAContainer &c, const int32_t *pAttributes, int32_t nAttributes, const KMeansCluster_t *pClusters,
	int32_t nClusters, const IKMeansDistanceMetric *pMetric, int32_t nOutputIndexAttr, int32_t nOutputDistanceAttr )
{
	static const char *s_pszOp = "KMeansQuantization";
	// The upper limit is the size of pAttr in the pass and of m_Centre and m_flSums in the
	// cluster; more attributes would run past them.
	bool bCounts = nAttributes >= 1 && nAttributes <= KMEANS_MAX_ATTRIBUTES && nClusters >= 1;
	AssertMsg( bCounts, "CSOAContainer::%s: %d attributes (1..%d) and %d clusters (at least 1) cannot be clustered\n", s_pszOp,
		nAttributes, KMEANS_MAX_ATTRIBUTES, nClusters );
	bool bPointers = pAttributes && pClusters && pMetric;
	AssertMsg( bPointers, "CSOAContainer::%s: null attribute list, clusters or metric\n", s_pszOp );
	if ( !bCounts || !bPointers )
		return false;
	for ( int32_t i = 0; i < nAttributes; ++i )
		if ( !SOA_CheckDataAttr( c, pAttributes[i], SOA_ATTR_FLOAT, s_pszOp ) )
			return false;
	// The index attribute is required; -1 is accepted for the distance alone and skips its check.
	if ( !SOA_CheckDataAttr( c, nOutputIndexAttr, SOA_ATTR_FLOAT, s_pszOp ) ||
		( nOutputDistanceAttr != -1 && !SOA_CheckDataAttr( c, nOutputDistanceAttr, SOA_ATTR_FLOAT, s_pszOp ) ) )
		return false;
	bool bCells = c.m_nCols > 0 && c.m_nRows > 0 && c.m_nSlices > 0;
	AssertMsg( bCells, "CSOAContainer::%s: the container has no cells\n", s_pszOp );
	return bCells;
}

} // namespace

// Seeds the clusters, then alternates assignment and centre update. nIterations counts
// assignments, so 3 means three assignments with two updates between them; with 0 or less the
// seeds are set but no index is written.
void CSOAContainer::KMeansQuantization( const int32_t *pAttributes, int32_t nAttributes, KMeansCluster_t *pClusters, int32_t nClusters,
	IKMeansDistanceMetric *pMetric, int32_t nOutputIndexAttr, int32_t nIterations, int32_t nOutputDistanceAttr )
{
	if ( !CheckKMeansArgs( *this, pAttributes, nAttributes, pClusters, nClusters, pMetric, nOutputIndexAttr, nOutputDistanceAttr ) )
		return;

	CHaltonSequence seqX( 13 ), seqY( 17 ), seqZ( 23 );
	for ( int32_t k = 0; k < nClusters; ++k )
	{
		// Scaling by the extent minus one keeps the seed inside: 0.5 with 64 columns gives 31.5,
		// cut to column 31. In a small container several clusters can share a seed cell.
		int32_t x = int32_t( seqX.GetNext() * float( m_nCols - 1 ) );
		int32_t y = int32_t( seqY.GetNext() * float( m_nRows - 1 ) );
		int32_t z = int32_t( seqZ.GetNext() * float( m_nSlices - 1 ) );
		KMeansCluster_t &cluster = pClusters[k];
		cluster.m_Position[0] = ReplicateSIMD( float( x ) );
		cluster.m_Position[1] = ReplicateSIMD( float( y ) );
		cluster.m_Position[2] = ReplicateSIMD( float( z ) );
		for ( int32_t i = 0; i < nAttributes; ++i )
			cluster.m_Centre[i] = ReplicateSIMD( FloatValue( pAttributes[i], x, y, z ) );
	}

	KMeansQuantizationWorkUnit unit = { this, 0, nClusters, pMetric, pAttributes, nAttributes, nOutputIndexAttr, pClusters, nOutputDistanceAttr };
	for ( int32_t nPass = 1; nPass <= nIterations; ++nPass )
	{
		for ( int32_t k = 0; k < nClusters; ++k )
		{
			memset( pClusters[k].m_flSums, 0, sizeof( pClusters[k].m_flSums ) );
			pClusters[k].m_flCount = 0.0f;
		}
		// One item: the processor starts no job. Its worker limit comes from the
		// platform's pool, as for any single-item run.
		CParallelProcessor<KMeansQuantizationWorkUnit, CFuncJobItemProcessor<KMeansQuantizationWorkUnit>> processor( "KMeansQuantization" );
		processor.m_ItemProcessor.Init( AssignmentPass );
		processor.Run( &unit, 1, -1, INT_MAX, nullptr );
		// No update follows the last assignment, so the centres left to the caller are the ones
		// its indices were chosen with, and the sums and counts of that pass stay readable.
		if ( nPass == nIterations )
			break;
		for ( int32_t k = 0; k < nClusters; ++k )
		{
			KMeansCluster_t &cluster = pClusters[k];
			// An empty cluster has zero sums, so the finite factor makes its centre 0 where 0 / 0
			// would give NaN. Otherwise this is the plain mean: a sum of 6 over 4 cells gives 1.5.
			float flInverse = cluster.m_flCount < 1.1920929e-7f ? 8388608.0f : 1.0f / cluster.m_flCount;
			for ( int32_t i = 0; i < nAttributes; ++i )
				cluster.m_Centre[i] = ReplicateSIMD( cluster.m_flSums[i] * flInverse );
			// Clusters after this one still hold their old centres during this call; work that
			// needs all the new ones belongs in OnIterationComplete.
			pMetric->OnClusterCentreUpdated( &cluster );
		}
		pMetric->OnIterationComplete( pAttributes, nAttributes, pClusters, nClusters, nOutputIndexAttr, this );
	}
}
