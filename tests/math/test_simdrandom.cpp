// The SIMD random contexts against an integer model of the generator, and their
// slot ownership under contention.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/fresh_process.h"
#include "math/mathlib_base.h"
#include "platform/testing/plin0_testing.h"
#include "math/simdrandom.h"

namespace
{

// Every value of the generator is a multiple of 2^-16 below 1, and sums of two
// stay exact in single precision, so the model counts in units of 2^-16.
struct ModelContext_t
{
	uint32_t table[55][4];
	int k = 23, j = 54;

	ModelContext_t( uint32_t seed, int slot )
	{
		uint32_t s = seed + uint32_t( slot );
		for ( auto &entry : table )
			for ( uint32_t &lane : entry )
			{
				lane = s >> 16;
				s = ( s + 1 ) * 0xBB40E62Du;
			}
	}

	void Draw( uint32_t out[4] )
	{
		for ( int lane = 0; lane < 4; ++lane )
		{
			out[lane] = ( table[j][lane] + table[k][lane] ) & 0xFFFF;
			table[j][lane] = out[lane];
		}
		k = k ? k - 1 : 54;
		j = j ? j - 1 : 54;
	}
};

std::array<float, 4> Lanes( SIMDFloat4 v )
{
	std::array<float, 4> f;
	memcpy( f.data(), &v, 16 );
	return f;
}

// Compares nDraws draws of an owned slot with the model; answers "" or the first difference.
std::string CompareWithModel( int slot, ModelContext_t &model, int nDraws )
{
	for ( int d = 0; d < nDraws; ++d )
	{
		uint32_t expected[4];
		model.Draw( expected );
		std::array<float, 4> got = Lanes( SIMDRandomFloats( slot ) );
		for ( int lane = 0; lane < 4; ++lane )
			if ( got[lane] != float( expected[lane] ) / 65536.0f )
				return "draw " + std::to_string( d ) + " lane " + std::to_string( lane ) + ": got "
					+ std::to_string( got[lane] ) + " expected " + std::to_string( expected[lane] / 65536.0 );
	}
	return "";
}

void ReportComparison( const char *what, const std::string &difference )
{
	fprintf( stderr, "%s: %s\n", what, difference.empty() ? "as modelled" : difference.c_str() );
}

} // namespace

TEST( SIMDRandomModel, SeedingFollowsTheStatedRecurrence )
{
	// The model itself: the first seeding values of slots 0 and 1, worked out by hand.
	ModelContext_t slot0( 0x31415926u, 0 );
	EXPECT_EQ( slot0.table[0][0], 0x3141u );
	EXPECT_EQ( slot0.table[0][1], ( 0x31415927u * 0xBB40E62Du ) >> 16 );
	ModelContext_t slot1( 0x31415926u, 1 );
	EXPECT_EQ( slot1.table[0][0], 0x31415927u >> 16 );
}

TEST( SIMDRandom, NewContextsDrawFromTheStartUpSeed )
{
	EXPECT_IN_FRESH_PROCESS( "slot 0: as modelled\nslot 1: as modelled\n", [] {
		int a = AcquireSIMDRandomContext();
		int b = AcquireSIMDRandomContext();
		ModelContext_t model0( 0x31415926u, 0 ), model1( 0x31415926u, 1 );
		// 200 draws pass the table's length several times, so every entry is read after being replaced.
		ReportComparison( ( "slot " + std::to_string( a ) ).c_str(), CompareWithModel( a, model0, 200 ) );
		ReportComparison( ( "slot " + std::to_string( b ) ).c_str(), CompareWithModel( b, model1, 200 ) );
	} );
}

TEST( SIMDRandom, FirstDrawsCombineTheStatedEntries )
{
	EXPECT_IN_FRESH_PROCESS( "first=ok 25th=ok\n", [] {
		int slot = AcquireSIMDRandomContext();
		ModelContext_t seeded( 0x31415926u, 0 );
		std::vector<std::array<float, 4>> draws;
		for ( int i = 0; i < 25; ++i )
			draws.push_back( Lanes( SIMDRandomFloats( slot ) ) );
		bool firstOk = true, laterOk = true;
		for ( int lane = 0; lane < 4; ++lane )
		{
			uint32_t first = ( seeded.table[54][lane] + seeded.table[23][lane] ) & 0xFFFF;
			firstOk &= draws[0][lane] * 65536.0f == float( first );
			// k has walked from entry 23 down to 0 and wrapped to 54, where the first draw was stored.
			float expected25 = draws[0][lane] + float( seeded.table[30][lane] ) / 65536.0f;
			if ( expected25 >= 1.0f )
				expected25 -= 1.0f;
			laterOk &= draws[24][lane] == expected25;
		}
		fprintf( stderr, "first=%s 25th=%s\n", firstOk ? "ok" : "wrong", laterOk ? "ok" : "wrong" );
	} );
}

TEST( SIMDRandom, ANewSeedReachesOnlyContextsCreatedAfterIt )
{
	EXPECT_IN_FRESH_PROCESS( "old slot: as modelled\nnew slot: as modelled\nslots=0,0,1\n", [] {
		int first = AcquireSIMDRandomContext();
		ModelContext_t model0( 0x31415926u, 0 );
		std::string before = CompareWithModel( first, model0, 10 );
		ReleaseSIMDRandomContext( first );

		SeedSIMDRandom( 777 );
		int again = AcquireSIMDRandomContext();   // slot 0, which exists: it goes on where it stopped
		int fresh = AcquireSIMDRandomContext();   // slot 1, created now from 777 + 1
		ModelContext_t model1( 777, 1 );
		ReportComparison( "old slot", before + CompareWithModel( again, model0, 100 ) );
		ReportComparison( "new slot", CompareWithModel( fresh, model1, 100 ) );
		fprintf( stderr, "slots=%d,%d,%d\n", first, again, fresh );
	} );
}

TEST( SIMDRandom, ASumOfExactlyOneWrapsToZero )
{
	// Find, with the model, a seed whose slot 0 meets a sum of exactly 1.0 early on.
	uint32_t seed = 0;
	int drawWithOne = -1;
	for ( uint32_t candidate = 1; drawWithOne < 0; ++candidate )
	{
		ModelContext_t model( candidate, 0 );
		for ( int d = 0; d < 100 && drawWithOne < 0; ++d )
		{
			for ( int lane = 0; lane < 4; ++lane )
				if ( model.table[model.j][lane] + model.table[model.k][lane] == 0x10000 )
					drawWithOne = d;
			uint32_t ignored[4];
			model.Draw( ignored );
		}
		seed = candidate;
	}
	EXPECT_IN_FRESH_PROCESS( "sequence: as modelled\n", [&] {
		SeedSIMDRandom( seed );
		int slot = AcquireSIMDRandomContext();
		ModelContext_t model( seed, 0 );
		ReportComparison( "sequence", CompareWithModel( slot, model, drawWithOne + 1 ) );
	} );
}

TEST( SIMDRandom, DrawsStayInRangeAndFollowTheLagsFromAnyState )
{
	// Whatever an earlier owner left, value n of a lane is value n-55 plus value n-24, modulo 1.
	int slot = AcquireSIMDRandomContext();
	std::vector<std::array<float, 4>> draws;
	for ( int i = 0; i < 300; ++i )
		draws.push_back( Lanes( SIMDRandomFloats( slot ) ) );
	ReleaseSIMDRandomContext( slot );

	for ( size_t n = 0; n < draws.size(); ++n )
		for ( int lane = 0; lane < 4; ++lane )
		{
			float v = draws[n][lane];
			ASSERT_TRUE( v >= 0.0f && v < 1.0f ) << n << " " << lane << " " << v;
			ASSERT_EQ( v * 65536.0f, float( int( v * 65536.0f ) ) ) << "not a multiple of 2^-16";
			if ( n >= 55 )
			{
				float expected = draws[n - 55][lane] + draws[n - 24][lane];
				if ( expected >= 1.0f )
					expected -= 1.0f;
				ASSERT_EQ( v, expected ) << "draw " << n << " lane " << lane;
			}
		}
}

TEST( SIMDRandom, AcquireAnswersTheLowestFreeSlot )
{
	int a = AcquireSIMDRandomContext();
	int b = AcquireSIMDRandomContext();
	int c = AcquireSIMDRandomContext();
	EXPECT_EQ( a, 0 );
	EXPECT_EQ( b, 1 );
	EXPECT_EQ( c, 2 );
	ReleaseSIMDRandomContext( a );
	ReleaseSIMDRandomContext( c );
	EXPECT_EQ( AcquireSIMDRandomContext(), 0 );   // the lowest free slot, not the one released last
	ReleaseSIMDRandomContext( 0 );
	ReleaseSIMDRandomContext( b );
}

TEST( SIMDRandom, NinthAcquirerWaitsForAReleaseAndInheritsTheContext )
{
	int slots[kSIMDRandomContextCount];
	for ( int &slot : slots )
		slot = AcquireSIMDRandomContext();
	for ( int i = 0; i < kSIMDRandomContextCount; ++i )
		ASSERT_EQ( slots[i], i );

	const int released = 5;
	std::vector<std::array<float, 4>> sequence;
	for ( int i = 0; i < 60; ++i )
		sequence.push_back( Lanes( SIMDRandomFloats( released ) ) );

	std::atomic<int> acquired{ -1 };
	std::vector<std::array<float, 4>> continued;
	std::thread ninth( [&] {
		int slot = AcquireSIMDRandomContext();
		acquired.store( slot );
		for ( int i = 0; i < 60; ++i )
			continued.push_back( Lanes( SIMDRandomFloats( slot ) ) );
		ReleaseSIMDRandomContext( slot );
	} );
	// Not a timing check: with every slot owned here, nothing may be acquired however long this waits.
	std::this_thread::sleep_for( std::chrono::milliseconds( 30 ) );
	EXPECT_EQ( acquired.load(), -1 );
	ReleaseSIMDRandomContext( released );
	ninth.join();
	EXPECT_EQ( acquired.load(), released );

	// The new owner continues the same sequence: the recurrence holds across the hand-over.
	sequence.insert( sequence.end(), continued.begin(), continued.end() );
	for ( size_t n = 55; n < sequence.size(); ++n )
		for ( int lane = 0; lane < 4; ++lane )
		{
			float expected = sequence[n - 55][lane] + sequence[n - 24][lane];
			if ( expected >= 1.0f )
				expected -= 1.0f;
			ASSERT_EQ( sequence[n][lane], expected ) << "draw " << n;
		}

	for ( int i = 0; i < kSIMDRandomContextCount; ++i )
		if ( i != released )
			ReleaseSIMDRandomContext( i );
}

TEST( SIMDRandom, SlotsHaveOneOwnerAtATimeUnderContention )
{
	const int nThreads = 16, nRounds = 2000;
	std::atomic<int> owners[kSIMDRandomContextCount] = {};
	std::atomic<int> sharedOwnership{ 0 }, outOfRange{ 0 };
	std::vector<std::thread> threads;
	for ( int t = 0; t < nThreads; ++t )
		threads.emplace_back( [&] {
			for ( int round = 0; round < nRounds; ++round )
			{
				int slot = AcquireSIMDRandomContext();
				if ( owners[slot].fetch_add( 1 ) != 0 )
					sharedOwnership.fetch_add( 1 );
				for ( int d = 0; d < 4; ++d )
					for ( float v : Lanes( SIMDRandomFloats( slot ) ) )
						if ( !( v >= 0.0f && v < 1.0f ) )
							outOfRange.fetch_add( 1 );
				owners[slot].fetch_sub( 1 );
				ReleaseSIMDRandomContext( slot );
			}
		} );
	for ( std::thread &t : threads )
		t.join();
	EXPECT_EQ( sharedOwnership.load(), 0 );
	EXPECT_EQ( outOfRange.load(), 0 );
}

TEST( SIMDRandom, SlotsOutsideTheTableAreRefused )
{
	int64_t assertsBefore = PlinTest_AssertCount();
	for ( int bad : { -1, kSIMDRandomContextCount, 1000 } )
	{
		std::array<float, 4> v = Lanes( SIMDRandomFloats( bad ) );
		EXPECT_EQ( v[0], 0.0f );
		EXPECT_EQ( v[3], 0.0f );
		ReleaseSIMDRandomContext( bad );
	}
	EXPECT_EQ( PlinTest_AssertCount() - assertsBefore, 6 );
}
