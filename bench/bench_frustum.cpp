// Box culling against a six-plane view frustum: SIMDFrustum::IsBoxVisible (four planes per instruction)
// against a plain scalar loop that picks the farthest corner along each plane's normal, and against the same
// loop written with GLM's vector types. The boxes (32 MB) do not fit in cache and about half are culled; every
// side counts the visible boxes, and the counts must agree. The figures to quote are the ratios printed at the
// end (our time / the reference's; below 1 means faster).
#include <cstdio>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>

#include "bench_ratio.h"
#include "math/eulerangles.h"
#include "math/frustum.h"

namespace
{
constexpr int kBoxCount = 1 << 20;

struct Scene
{
	SIMDFrustum frustum;
	Plane planes[6];
	std::vector<Vector4D> mins, maxs;
	std::vector<glm::vec3> glmMins, glmMaxs;
	glm::vec4 glmPlanes[6];   // normal, -dist
};

const Scene &GetScene()
{
	static Scene s_Scene = [] {
		Scene s;
		const Vector origin{ 0, 0, 0 };
		const EulerAngles angles{ 10, 30, 0 };
		SIMDFrustum::BuildPerspectiveFromAngles( origin, angles, s.frustum, 1, 100, 90, 16.0f / 9 );
		s.frustum.GetPlanes( s.planes );
		for ( int i = 0; i < 6; ++i )
			s.glmPlanes[i] = { s.planes[i].normal.x, s.planes[i].normal.y, s.planes[i].normal.z, -s.planes[i].dist };
		// Centres spread around the view volume, a little wider than it, so that about half the boxes are culled.
		Vector forward, left, up;
		EulerAnglesToVectorsLeft( angles, &forward, &left, &up );
		std::mt19937 rng( 1234 );
		std::uniform_real_distribution<float> depth( -10, 115 ), across( -1.6f, 1.6f ), size( 0.5f, 6 );
		for ( int i = 0; i < kBoxCount; ++i )
		{
			float d = depth( rng ), a = across( rng ) * d, b = across( rng ) * d / 1.7f;
			Vector c{ origin.x + forward.x * d + left.x * a + up.x * b, origin.y + forward.y * d + left.y * a + up.y * b,
				origin.z + forward.z * d + left.z * a + up.z * b };
			Vector h{ size( rng ), size( rng ), size( rng ) };
			s.mins.push_back( { c.x - h.x, c.y - h.y, c.z - h.z, 0 } );
			s.maxs.push_back( { c.x + h.x, c.y + h.y, c.z + h.z, 0 } );
			s.glmMins.push_back( { c.x - h.x, c.y - h.y, c.z - h.z } );
			s.glmMaxs.push_back( { c.x + h.x, c.y + h.y, c.z + h.z } );
		}
		return s;
	}();
	return s_Scene;
}

bool ScalarBoxVisible( const Plane planes[6], const Vector4D &mins, const Vector4D &maxs )
{
	for ( int i = 0; i < 6; ++i )
	{
		const Vector &n = planes[i].normal;
		float x = n.x < 0 ? mins.x : maxs.x, y = n.y < 0 ? mins.y : maxs.y, z = n.z < 0 ? mins.z : maxs.z;
		if ( n.x * x + n.y * y + n.z * z < planes[i].dist )
			return false;
	}
	return true;
}

bool GlmBoxVisible( const glm::vec4 planes[6], const glm::vec3 &mins, const glm::vec3 &maxs )
{
	for ( int i = 0; i < 6; ++i )
	{
		glm::vec3 n( planes[i] );
		glm::vec3 p = glm::mix( mins, maxs, glm::greaterThanEqual( n, glm::vec3( 0.0f ) ) );
		if ( glm::dot( glm::vec4( p, 1.0f ), planes[i] ) < 0.0f )
			return false;
	}
	return true;
}

template <int side>
void CountVisible( benchmark::State &state )
{
	const Scene &s = GetScene();
	int64_t visible = 0;
	for ( auto _ : state )
	{
		visible = 0;
		for ( int i = 0; i < kBoxCount; ++i )
		{
			if constexpr ( side == 0 )
				visible += SIMDFrustum::IsBoxVisible( s.frustum, s.mins[i], s.maxs[i] );
			else if constexpr ( side == 1 )
				visible += ScalarBoxVisible( s.planes, s.mins[i], s.maxs[i] );
			else
				visible += GlmBoxVisible( s.glmPlanes, s.glmMins[i], s.glmMaxs[i] );
		}
		benchmark::DoNotOptimize( visible );
	}
	state.counters["visible"] = double( visible );
	state.SetItemsProcessed( int64_t( state.iterations() ) * kBoxCount );
}
} // namespace

int main( int argc, char **argv )
{
	benchmark::RegisterBenchmark( BenchPairRunName( "IsBoxVisible", "ours", kBoxCount ).c_str(), CountVisible<0> );
	benchmark::RegisterBenchmark( BenchPairRunName( "IsBoxVisible", "scalar", kBoxCount ).c_str(), CountVisible<1> );
	benchmark::RegisterBenchmark( BenchPairRunName( "IsBoxVisible", "glm", kBoxCount ).c_str(), CountVisible<2> );
	return RunBenchmarksWithRatios( argc, argv, []( const CBenchRatioReporter &reporter ) {
		printf( "\n" );
		for ( const char *reference : { "scalar", "glm" } )
			PrintBenchPairRatio( reporter, "IsBoxVisible", reference, kBoxCount, "boxes, 6 planes, about half culled" );
		double ours = reporter.Counter( BenchPairRunName( "IsBoxVisible", "ours", kBoxCount ), "visible" );
		for ( const char *reference : { "scalar", "glm" } )
		{
			double theirs = reporter.Counter( BenchPairRunName( "IsBoxVisible", reference, kBoxCount ), "visible" );
			if ( ours >= 0 && theirs >= 0 && ours != theirs )
				printf( "visible counts differ: ours %.0f, %s %.0f\n", ours, reference, theirs );
		}
	} );
}
