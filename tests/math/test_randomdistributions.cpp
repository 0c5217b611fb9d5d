// Random distributions: draw order and bounds through recording sources, agreement of the shared-generator
// forms with the source forms, the shape of the distributions, the round-trip measurement and the exercise
// routines' effect on the shared generator.
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "math/quaternion.h"
#include "math/randomdistributions.h"
#include "math/vectormath.h"
#include "mathtest_reference.h"
#include "plin0/kstdlib_random.h"
#include "tests/common/virtualslot.h"

using namespace mathtest;

namespace
{
// Answers a fixed fraction of each requested range and records the ranges.
class CRecordingSource : public IRandomSource
{
public:
	explicit CRecordingSource( float flFraction ) : m_flFraction( flFraction ) {}
	float RandomFloat( float flMin, float flMax ) override
	{
		m_Calls.push_back( { flMin, flMax } );
		if ( m_flFraction == 0.0f )
			return flMin;
		if ( m_flFraction == 1.0f )
			return flMax;
		return flMin + ( flMax - flMin ) * m_flFraction;
	}
	std::vector<std::pair<float, float>> m_Calls;

private:
	float m_flFraction;
};

// Forwards to the shared generator, so that the source forms can be compared with the shared ones.
class CSharedSource : public IRandomSource
{
public:
	float RandomFloat( float flMin, float flMax ) override { return ::RandomFloat( flMin, flMax ); }
};

void ExpectCalls( const CRecordingSource &src, const std::vector<std::pair<float, float>> &expected )
{
	ASSERT_EQ( src.m_Calls.size(), expected.size() );
	for ( size_t i = 0; i < expected.size(); ++i )
	{
		EXPECT_EQ( src.m_Calls[i].first, expected[i].first ) << i;
		EXPECT_EQ( src.m_Calls[i].second, expected[i].second ) << i;
	}
}

// The value the shared generator gives after nDraws more draws from seed nSeed.
float SharedValueAfter( int nSeed, int nDraws )
{
	RandomSeed( nSeed );
	for ( int i = 0; i < nDraws; ++i )
		::RandomFloat( 0.0f, 1.0f );
	return ::RandomFloat( 0.0f, 1.0f );
}
} // namespace

TEST( RandomDistributions, SourceInterfaceSlot )
{
	EXPECT_EQ( VirtualSlotOf( &IRandomSource::RandomFloat ), 1 );
}

TEST( RandomDistributions, DrawOrderAndBounds )
{
	{
		CRecordingSource low( 0.0f );
		Vector v = RandomUnitVector( low );
		Vector expected = UniformUnitSphereSample( 0, 0 );
		EXPECT_TRUE( SameBits( &v, &expected, sizeof( v ) ) );
		ExpectCalls( low, { { 0, 1 }, { 0, 1 } } );
	}
	{
		CRecordingSource low( 0.0f );
		Vector p = RandomPointInUnitBall( low );
		EXPECT_VECTOR_NEAR( p, Vector( { 0, 0, 0 } ), 0 );
		ExpectCalls( low, { { 0, 1 }, { 0, 1 }, { 0, 1 } } );
		CRecordingSource high( 1.0f );
		EXPECT_NEAR( VectorLength( RandomPointInUnitBall( high ) ), 1.0, 1e-6 );
	}
	{
		// The lowest draws give a = 0, b = pi, c = 0 and h = pi/2: the quaternion (1, 0, 0, 0).
		CRecordingSource low( 0.0f );
		Quaternion q = RandomQuaternion( low );
		EXPECT_NEAR( q.x, 1, 1e-6 );
		EXPECT_NEAR( q.y, 0, 1e-6 );
		EXPECT_NEAR( q.z, 0, 1e-6 );
		EXPECT_NEAR( q.w, 0, 1e-6 );
		ExpectCalls( low, { { 0, 6.2831855f }, { -1, 1 }, { 0, 3.1415927f }, { 0, 1 } } );
	}
	for ( float fraction : { 0.0f, 0.13f, 0.5f, 0.77f, 1.0f } )
	{
		CRecordingSource src( fraction );
		Quaternion q = RandomQuaternion( src );
		EXPECT_NEAR( QuaternionDot( q, q ), 1.0, 1e-6 ) << fraction;
	}
}

// The forms without a source draw the shared generator exactly as a source that forwards to it.
TEST( RandomDistributions, SharedGeneratorFormsMatchTheSourceForms )
{
	CSharedSource shared;
	for ( int seed : { 1, 2, 77 } )
	{
		RandomSeed( seed );
		Vector a = RandomUnitVector();
		Vector b = RandomPointInUnitBall();
		Vector c;
		float r = RandomPointInUnitBall( c );
		Quaternion q = RandomQuaternion();
		RandomSeed( seed );
		Vector a2 = RandomUnitVector( shared );
		Vector b2 = RandomPointInUnitBall( shared );
		Vector c2 = RandomPointInUnitBall( shared );
		Quaternion q2 = RandomQuaternion( shared );
		EXPECT_TRUE( SameBits( &a, &a2, sizeof( a ) ) );
		EXPECT_TRUE( SameBits( &b, &b2, sizeof( b ) ) );
		EXPECT_TRUE( SameBits( &c, &c2, sizeof( c ) ) );
		EXPECT_NEAR( VectorLength( c ), r, 1e-6 );
		EXPECT_TRUE( SameBits( &q, &q2, sizeof( q ) ) );

		// The disk: radius sqrt(u1) at angle 2 pi u2.
		RandomSeed( seed );
		Vector2D d;
		float dr = RandomPointInUnitDisk( d );
		RandomSeed( seed );
		double u1 = ::RandomFloat( 0, 1 ), u2 = ::RandomFloat( 0, 1 );
		EXPECT_NEAR( dr, std::sqrt( u1 ), 1e-7 );
		EXPECT_NEAR( d.x, std::sqrt( u1 ) * std::cos( 2 * M_PI * u2 ), 1e-6 );
		EXPECT_NEAR( d.y, std::sqrt( u1 ) * std::sin( 2 * M_PI * u2 ), 1e-6 );
	}
}

TEST( RandomDistributions, ShapesOfTheDistributions )
{
	RandomSeed( 5 );
	constexpr int kDraws = 40000;
	double mean[3] = {}, innerBall = 0, innerDisk = 0;
	for ( int i = 0; i < kDraws; ++i )
	{
		Vector v = RandomUnitVector();
		EXPECT_NEAR( VectorLength( v ), 1.0, 1e-6 );
		for ( int k = 0; k < 3; ++k )
			mean[k] += v[k] / kDraws;
		Vector p;
		float r = RandomPointInUnitBall( p );
		EXPECT_LE( r, 1.0f );
		innerBall += r <= 0.5f;
		Vector2D d;
		float dr = RandomPointInUnitDisk( d );
		EXPECT_LE( dr, 1.0f );
		innerDisk += dr <= 0.5f;
	}
	for ( double m : mean )
		EXPECT_NEAR( m, 0.0, 0.02 );
	// Uniform in volume and in area: an eighth of the ball and a quarter of the disk lie within radius 0.5.
	EXPECT_NEAR( innerBall / kDraws, 0.125, 0.01 );
	EXPECT_NEAR( innerDisk / kDraws, 0.25, 0.01 );
}

TEST( RandomDistributions, QuaternionRoundTripError )
{
	EXPECT_TRUE( std::isnan( QuaternionRoundTripError( 0 ) ) );
	EXPECT_TRUE( std::isnan( QuaternionRoundTripErrorBySign( 0 ) ) );
	RandomSeed( 9 );
	float e = QuaternionRoundTripError( 2000 );
	EXPECT_GE( e, 0.0f );
	EXPECT_LT( e, 1e-6f );
	float e2 = QuaternionRoundTripErrorBySign( 2000 );
	EXPECT_GE( e2, 0.0f );
	EXPECT_LT( e2, 1e-6f );
	// Four draws per quaternion.
	RandomSeed( 9 );
	QuaternionRoundTripError( 10 );
	float next = ::RandomFloat( 0, 1 );
	EXPECT_EQ( next, SharedValueAfter( 9, 40 ) );
}

// The exercise routines leave nothing but the shared generator's position: the first reseeds it with 1 and draws
// four values per round, 3,000,000 rounds; the others draw the four values of a quaternion per round.
TEST( RandomDistributions, ExerciseRoutinesAdvanceTheSharedGenerator )
{
	RandomSeed( 12345 );
	ExerciseRandomVectorRotations();
	float afterFirst = ::RandomFloat( 0, 1 );
	EXPECT_EQ( afterFirst, SharedValueAfter( 1, 12000000 ) );

	RandomSeed( 7 );
	ExerciseRandomQuaternionLogs();
	float afterSecond = ::RandomFloat( 0, 1 );
	EXPECT_EQ( afterSecond, SharedValueAfter( 7, 1200000 ) );

	RandomSeed( 8 );
	ExerciseRandomQuaternionBases();
	float afterThird = ::RandomFloat( 0, 1 );
	EXPECT_EQ( afterThird, SharedValueAfter( 8, 400000 ) );
}
