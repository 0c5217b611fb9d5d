// k-means quantisation of container cells by a list of float attributes, under a
// distance the caller supplies: CSOAContainer::KMeansQuantization assigns every cell
// to the nearest of k centres (Lloyd's iteration), writes the cluster index (and
// optionally the distance) of every cell, and leaves the final centres in the caller's
// cluster records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/simdfloat4.h"
#include "soa/soacontainer.h"

#define KMEANS_MAX_ATTRIBUTES 32

// One cluster; the caller provides k of them.
struct alignas( 16 ) KMeansCluster_t
{
	SIMDFloat4 m_Position[3];                     // x, y, z of the seed cell, in all lanes
	SIMDFloat4 m_Centre[KMEANS_MAX_ATTRIBUTES];   // quad i: listed attribute i, in all lanes
	float m_flSums[KMEANS_MAX_ATTRIBUTES];        // over the cells assigned in the last pass
	float m_flCount;
};

static_assert( offsetof( KMeansCluster_t, m_Centre ) == 48 && offsetof( KMeansCluster_t, m_flSums ) == 560 );
static_assert( offsetof( KMeansCluster_t, m_flCount ) == 688 && sizeof( KMeansCluster_t ) == 704 );

// The caller's distance. The module holds no implementation.
class IKMeansDistanceMetric
{
public:
	// ppAttrQuads[i] addresses the current four cells of listed attribute i; position
	// holds their columns (x), row (y, all lanes) and slice (z, all lanes). Writes the
	// four distances to the cluster; smaller is nearer.
	virtual void ComputeDistances( const float *const *ppAttrQuads, const SIMDFloat4 position[3], const KMeansCluster_t *pCluster,
		SIMDFloat4 *pDistances ) = 0;
	// After the cluster's centre was recomputed; the record may be changed.
	virtual void OnClusterCentreUpdated( KMeansCluster_t *pCluster ) = 0;
	// After all centres of an iteration were recomputed.
	virtual void OnIterationComplete( const int32_t *pAttributes, int32_t nAttributes, KMeansCluster_t *pClusters, int32_t nClusters,
		int32_t nOutputIndexAttr, CSOAContainer *pContainer ) = 0;

protected:
	~IKMeansDistanceMetric() = default;
};

// The work item of an assignment pass.
struct KMeansQuantizationWorkUnit
{
	CSOAContainer *m_pContainer;
	int32_t m_nFirstRow;
	int32_t m_nClusters;
	IKMeansDistanceMetric *m_pMetric;
	const int32_t *m_pAttributes;
	int32_t m_nAttributes;
	int32_t m_nOutputIndexAttr;
	KMeansCluster_t *m_pClusters;
	int32_t m_nOutputDistanceAttr;   // -1: none
};

static_assert( offsetof( KMeansQuantizationWorkUnit, m_pMetric ) == 16 && offsetof( KMeansQuantizationWorkUnit, m_nAttributes ) == 32 );
static_assert( offsetof( KMeansQuantizationWorkUnit, m_pClusters ) == 40 && sizeof( KMeansQuantizationWorkUnit ) == 56 );
