// k-means quantisation under a squared-distance metric: separable clusters found,
// centres at the means of their cells, the seeds, ties, padding cells that never
// count, N = 0 and 1, and the limits refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "soa_test_helpers.h"
#include "soa/kmeans.h"
#include "soa/soacontainer.h"

namespace
{

enum
{
	kR = 0,
	kG = 1,
	kIndex = 2,
	kDistance = 3,
};

// Squared distance over the listed attributes; counts its calls.
class SquaredDistance final : public IKMeansDistanceMetric
{
public:
	explicit SquaredDistance( int nAttributes ) : m_nAttributes( nAttributes ) {}
	void ComputeDistances( const float *const *pp, const SIMDFloat4[3], const KMeansCluster_t *pCluster, SIMDFloat4 *pOut ) override
	{
		++m_nDistanceCalls;
		SIMDFloat4 acc = g_SimdZero;
		for ( int i = 0; i < m_nAttributes; ++i )
		{
			SIMDFloat4 d = SubSIMD( LoadAlignedSIMD( pp[i] ), pCluster->m_Centre[i] );
			acc = AddSIMD( acc, MulSIMD( d, d ) );
		}
		*pOut = acc;
	}
	void OnClusterCentreUpdated( KMeansCluster_t * ) override { ++m_nCentreUpdates; }
	void OnIterationComplete( const int32_t *, int32_t nAttributes, KMeansCluster_t *, int32_t nClusters, int32_t nIndexAttr,
		CSOAContainer *pContainer ) override
	{
		++m_nIterations;
		EXPECT_EQ( nAttributes, m_nAttributes );
		m_nLastClusters = nClusters;
		m_nLastIndexAttr = nIndexAttr;
		m_pLastContainer = pContainer;
	}

	int m_nAttributes;
	int m_nDistanceCalls = 0, m_nCentreUpdates = 0, m_nIterations = 0, m_nLastClusters = 0, m_nLastIndexAttr = -1;
	CSOAContainer *m_pLastContainer = nullptr;
};

void MakeGrid( CSOAContainer &c, int cols, int rows, int slices )
{
	for ( int a : { kR, kG, kIndex, kDistance } )
		c.SetAttributeType( a, SOA_ATTR_FLOAT, true );
	c.AllocateStorage( cols, rows, slices );
}

float Lane( SIMDFloat4 v, int i )
{
	return SubFloat( v, i );
}

} // namespace

// Four well separated groups of colours, interleaved so that the seeds fall one in
// each: the iteration ends with one cluster per group, each centre at its mean.
TEST( KMeans, SeparableClustersAreFound )
{
	CSOAContainer c;
	MakeGrid( c, 30, 20, 1 );
	const float kCentres[4][2] = { { 0.1f, 0.1f }, { 0.9f, 0.1f }, { 0.1f, 0.9f }, { 0.9f, 0.9f } };
	double sums[4][2] = {}, counts[4] = {};
	for ( int y = 0; y < 20; ++y )
		for ( int x = 0; x < 30; ++x )
		{
			int blob = ( x + y ) % 4;
			float jitter = float( ( x * 7 + y * 3 ) % 5 ) * 0.01f;
			c.FloatValue( kR, x, y, 0 ) = kCentres[blob][0] + jitter;
			c.FloatValue( kG, x, y, 0 ) = kCentres[blob][1] - jitter;
			sums[blob][0] += c.FloatValue( kR, x, y, 0 );
			sums[blob][1] += c.FloatValue( kG, x, y, 0 );
			counts[blob] += 1;
		}
	const int32_t kAttrs[2] = { kR, kG };
	KMeansCluster_t clusters[4];
	SquaredDistance metric( 2 );
	c.KMeansQuantization( kAttrs, 2, clusters, 4, &metric, kIndex, 12, kDistance );
	EXPECT_EQ( metric.m_nIterations, 11 );
	EXPECT_EQ( metric.m_nCentreUpdates, 44 );
	EXPECT_EQ( metric.m_nLastClusters, 4 );
	EXPECT_EQ( metric.m_nLastIndexAttr, kIndex );
	EXPECT_EQ( metric.m_pLastContainer, &c );

	// Each blob maps to one cluster, and distinct blobs to distinct clusters.
	int nClusterOfBlob[4] = { -1, -1, -1, -1 };
	for ( int y = 0; y < 20; ++y )
		for ( int x = 0; x < 30; ++x )
		{
			int blob = ( x + y ) % 4;
			int k = int( c.FloatValue( kIndex, x, y, 0 ) );
			if ( nClusterOfBlob[blob] < 0 )
				nClusterOfBlob[blob] = k;
			ASSERT_EQ( nClusterOfBlob[blob], k ) << x << ", " << y;
			float dr = c.FloatValue( kR, x, y, 0 ) - Lane( clusters[k].m_Centre[0], 0 );
			float dg = c.FloatValue( kG, x, y, 0 ) - Lane( clusters[k].m_Centre[1], 0 );
			EXPECT_NEAR( c.FloatValue( kDistance, x, y, 0 ), dr * dr + dg * dg, 1e-6f );
		}
	for ( int a = 0; a < 4; ++a )
		for ( int b = a + 1; b < 4; ++b )
			EXPECT_NE( nClusterOfBlob[a], nClusterOfBlob[b] );
	for ( int blob = 0; blob < 4; ++blob )
	{
		const KMeansCluster_t &k = clusters[nClusterOfBlob[blob]];
		EXPECT_EQ( k.m_flCount, float( counts[blob] ) );
		EXPECT_NEAR( Lane( k.m_Centre[0], 2 ), sums[blob][0] / counts[blob], 1e-5 );
		EXPECT_NEAR( Lane( k.m_Centre[1], 3 ), sums[blob][1] / counts[blob], 1e-5 );
	}
}

// The seeds are the cells that the Halton sequences of bases 13, 17 and 23 pick.
TEST( KMeans, SeedsComeFromTheHaltonSequences )
{
	CSOAContainer c;
	MakeGrid( c, 40, 30, 20 );
	FillFloatPattern( c, kR );
	const int32_t kAttrs[1] = { kR };
	KMeansCluster_t clusters[3];
	SquaredDistance metric( 1 );
	c.KMeansQuantization( kAttrs, 1, clusters, 3, &metric, kIndex, 0, -1 );
	// Elements 1, 2, 3 of a base above 3 are n times the inverse of the base.
	auto element = []( int n, int nBase ) { return float( n ) * ( 1.0f / float( nBase ) ); };
	for ( int k = 0; k < 3; ++k )
	{
		int x = int( element( k + 1, 13 ) * 39.0f ), y = int( element( k + 1, 17 ) * 29.0f ), z = int( element( k + 1, 23 ) * 19.0f );
		EXPECT_EQ( Lane( clusters[k].m_Position[0], 1 ), float( x ) ) << k;
		EXPECT_EQ( Lane( clusters[k].m_Position[1], 2 ), float( y ) ) << k;
		EXPECT_EQ( Lane( clusters[k].m_Position[2], 3 ), float( z ) ) << k;
		EXPECT_EQ( Lane( clusters[k].m_Centre[0], 0 ), c.FloatValue( kR, x, y, z ) ) << k;
	}
	// One column, row or slice: every seed sits at coordinate 0 on that axis.
	CSOAContainer thin;
	MakeGrid( thin, 1, 9, 1 );
	KMeansCluster_t thinClusters[5];
	thin.KMeansQuantization( kAttrs, 1, thinClusters, 5, &metric, kIndex, 0, -1 );
	for ( const KMeansCluster_t &k : thinClusters )
	{
		EXPECT_EQ( Lane( k.m_Position[0], 0 ), 0.0f );
		EXPECT_EQ( Lane( k.m_Position[2], 0 ), 0.0f );
	}
}

TEST( KMeans, NoIterationWritesNothingAndCallsNothing )
{
	CSOAContainer c;
	MakeGrid( c, 9, 7, 1 );
	FillFloatPattern( c, kR );
	FillFloatPattern( c, kIndex );
	FillFloatPattern( c, kDistance );
	std::vector<uint8_t> index = AttrBytes( c, kIndex ), distance = AttrBytes( c, kDistance );
	const int32_t kAttrs[1] = { kR };
	KMeansCluster_t clusters[2];
	SquaredDistance metric( 1 );
	c.KMeansQuantization( kAttrs, 1, clusters, 2, &metric, kIndex, 0, kDistance );
	EXPECT_EQ( AttrBytes( c, kIndex ), index );
	EXPECT_EQ( AttrBytes( c, kDistance ), distance );
	EXPECT_EQ( metric.m_nDistanceCalls + metric.m_nCentreUpdates + metric.m_nIterations, 0 );
}

// One pass assigns to the seeds and moves nothing.
TEST( KMeans, OnePassAssignsToTheSeeds )
{
	CSOAContainer c;
	MakeGrid( c, 16, 16, 1 );
	FillFloatPattern( c, kR );
	const int32_t kAttrs[1] = { kR };
	KMeansCluster_t clusters[3];
	SquaredDistance metric( 1 );
	c.KMeansQuantization( kAttrs, 1, clusters, 3, &metric, kIndex, 1, -1 );
	EXPECT_EQ( metric.m_nCentreUpdates, 0 );
	EXPECT_EQ( metric.m_nIterations, 0 );
	EXPECT_EQ( metric.m_nDistanceCalls, 16 * 4 * 3 );
	float seeds[3] = { Lane( clusters[0].m_Centre[0], 0 ), Lane( clusters[1].m_Centre[0], 0 ), Lane( clusters[2].m_Centre[0], 0 ) };
	for ( int y = 0; y < 16; ++y )
		for ( int x = 0; x < 16; ++x )
		{
			float v = c.FloatValue( kR, x, y, 0 );
			int k = int( c.FloatValue( kIndex, x, y, 0 ) );
			for ( int j = 0; j < 3; ++j )
				EXPECT_LE( ( v - seeds[k] ) * ( v - seeds[k] ), ( v - seeds[j] ) * ( v - seeds[j] ) );
		}
	EXPECT_EQ( clusters[0].m_flCount + clusters[1].m_flCount + clusters[2].m_flCount, 256.0f );
}

// Equal distances go to the later cluster: the earlier ends empty, and its centre 0.
TEST( KMeans, TiesGoToTheLaterCluster )
{
	CSOAContainer c;
	MakeGrid( c, 8, 8, 1 );
	c.FillAttr( kR, 0.5f );
	const int32_t kAttrs[1] = { kR };
	KMeansCluster_t clusters[2];
	SquaredDistance metric( 1 );
	c.KMeansQuantization( kAttrs, 1, clusters, 2, &metric, kIndex, 2, -1 );
	EXPECT_EQ( clusters[0].m_flCount, 0.0f );
	EXPECT_EQ( clusters[1].m_flCount, 64.0f );
	EXPECT_EQ( Lane( clusters[0].m_Centre[0], 0 ), 0.0f );
	EXPECT_EQ( Lane( clusters[1].m_Centre[0], 0 ), 0.5f );
	for ( int y = 0; y < 8; ++y )
		for ( int x = 0; x < 8; ++x )
			EXPECT_EQ( c.FloatValue( kIndex, x, y, 0 ), 1.0f );
}

// Padding cells get an index and a distance, as whole quads are stored, but never count
// towards a centre: the counts add up to the real cells and the means are theirs.
TEST( KMeans, PaddingCellsNeverCount )
{
	CSOAContainer c;
	MakeGrid( c, 5, 3, 2 );   // three padding cells per row
	for ( int z = 0; z < 2; ++z )
		for ( int y = 0; y < 3; ++y )
			for ( int x = 0; x < 8; ++x )
			{
				c.FloatValue( kR, x, y, z ) = x < 5 ? 1.0f : 100.0f;
				c.FloatValue( kIndex, x, y, z ) = -7.0f;
			}
	const int32_t kAttrs[1] = { kR };
	KMeansCluster_t clusters[1];
	SquaredDistance metric( 1 );
	c.KMeansQuantization( kAttrs, 1, clusters, 1, &metric, kIndex, 3, kDistance );
	EXPECT_EQ( clusters[0].m_flCount, 30.0f );
	EXPECT_EQ( clusters[0].m_flSums[0], 30.0f );
	EXPECT_EQ( Lane( clusters[0].m_Centre[0], 0 ), 1.0f );
	for ( int x = 5; x < 8; ++x )
	{
		EXPECT_EQ( c.FloatValue( kIndex, x, 2, 1 ), 0.0f );
		EXPECT_EQ( c.FloatValue( kDistance, x, 2, 1 ), 99.0f * 99.0f );
	}
}

TEST( KMeans, LimitsAreRefused )
{
	CSOAContainer c;
	MakeGrid( c, 8, 8, 1 );
	c.SetAttributeType( 5, SOA_ATTR_INT32, true );
	FillFloatPattern( c, kR );
	FillFloatPattern( c, kIndex );
	std::vector<uint8_t> index = AttrBytes( c, kIndex );
	std::vector<int32_t> many( 33, kR );
	const int32_t kAttrs[1] = { kR }, kIntAttr[1] = { 5 };
	KMeansCluster_t clusters[2];
	SquaredDistance metric( 1 );
	AssertWatch w;
	c.KMeansQuantization( kAttrs, 1, clusters, 0, &metric, kIndex, 2, -1 );
	c.KMeansQuantization( many.data(), 33, clusters, 2, &metric, kIndex, 2, -1 );
	c.KMeansQuantization( kAttrs, 0, clusters, 2, &metric, kIndex, 2, -1 );
	c.KMeansQuantization( kIntAttr, 1, clusters, 2, &metric, kIndex, 2, -1 );
	c.KMeansQuantization( kAttrs, 1, clusters, 2, &metric, 5, 2, -1 );
	c.KMeansQuantization( kAttrs, 1, clusters, 2, nullptr, kIndex, 2, -1 );
	EXPECT_EQ( w.Count(), 6 );
	EXPECT_EQ( metric.m_nDistanceCalls, 0 );
	EXPECT_EQ( AttrBytes( c, kIndex ), index );
	// 32 attributes are accepted.
	std::vector<int32_t> all( 32, kR );
	SquaredDistance metric32( 32 );
	KMeansCluster_t one[1];
	c.KMeansQuantization( all.data(), 32, one, 1, &metric32, kIndex, 1, -1 );
	EXPECT_EQ( w.Count(), 6 );
	EXPECT_EQ( one[0].m_flCount, 64.0f );
}
