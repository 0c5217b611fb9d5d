// The shared random numbers: reproducible from a seed, in range, and whole under contention.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <thread>
#include <vector>

#include "plin0/kstdlib_random.h"

// Drives one shared generator through seed, draw and compare. Draws continue from state left by
// earlier calls, so every test seeds before it draws and seeds again to replay. Sequences are
// compared in order on one thread and as sorted multisets across threads.
TEST( KStdLibRandom, ASeedReplaysTheSameSequence )
{
	RandomSeed( 1234 );
	std::vector<int> first;
	for ( int i = 0; i < 100; ++i )
		first.push_back( RandomInt( 0, 32767 ) );
	float f1 = RandomFloat();
	RandomSeed( 1234 );
	for ( int i = 0; i < 100; ++i )
		EXPECT_EQ( RandomInt( 0, 32767 ), first[i] ) << i;
	EXPECT_EQ( RandomFloat(), f1 );

	RandomSeed( 1235 );
	int same = 0;
	for ( int i = 0; i < 100; ++i )
		same += RandomInt( 0, 32767 ) == first[i];
	// Unrelated draws from 32768 values agree about 100/32768 times in 100 tries, so a few chance
	// matches are tolerated.
	EXPECT_LT( same, 5 );
}

TEST( KStdLibRandom, ValuesStayWithinTheirBounds )
{
	RandomSeed( 7 );
	struct Case_t
	{
		int lo, hi;
	};
	for ( const Case_t &c : { Case_t{ 0, 1 }, Case_t{ -3, 3 }, Case_t{ 0, 32767 }, Case_t{ INT_MIN, INT_MAX }, Case_t{ INT_MAX - 1, INT_MAX } } )
	{
		std::set<int> seen;
		for ( int i = 0; i < 2000; ++i )
		{
			int v = RandomInt( c.lo, c.hi );
			ASSERT_TRUE( v >= c.lo && v <= c.hi ) << v;
			seen.insert( v );
		}
		// Widened first, because INT_MAX - INT_MIN overflows int. Only narrow ranges are counted:
		// -3..3 must show 7 distinct values.
		if ( int64_t( c.hi ) - c.lo < 10 )
		{
			EXPECT_EQ( int64_t( seen.size() ), int64_t( c.hi ) - c.lo + 1 ) << "both ends are drawn";
		}
	}
	EXPECT_EQ( RandomInt( 5, 5 ), 5 );
	// Reversed bounds yield the low argument.
	EXPECT_EQ( RandomInt( 9, 2 ), 9 );

	double sum = 0;
	for ( int i = 0; i < 20000; ++i )
	{
		float f = RandomFloat( -2.0f, 6.0f );
		ASSERT_TRUE( f >= -2.0f && f <= 6.0f ) << f;
		sum += f;
	}
	// The midpoint of -2..6 is 2; the mean's standard error is about 0.016.
	EXPECT_NEAR( sum / 20000, 2.0, 0.1 );
	float u = RandomFloat();
	EXPECT_TRUE( u >= 0.0f && u <= 1.0f );
}

TEST( KStdLibRandom, ConcurrentDrawsShareOneSequenceWithoutLosingValues )
{
	const int nThreads = 8, nEach = 5000;
	RandomSeed( 99 );
	std::vector<int> expected;
	for ( int i = 0; i < nThreads * nEach; ++i )
		expected.push_back( RandomInt( INT_MIN, INT_MAX ) );

	RandomSeed( 99 );
	std::vector<std::vector<int>> drawn( nThreads );
	std::vector<std::thread> threads;
	for ( int t = 0; t < nThreads; ++t )
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < nEach; ++i )
				drawn[t].push_back( RandomInt( INT_MIN, INT_MAX ) );
		} );
	for ( std::thread &t : threads )
		t.join();
	std::vector<int> all;
	for ( auto &d : drawn )
		all.insert( all.end(), d.begin(), d.end() );
	// Thread interleaving is arbitrary, so only the sorted values can match.
	std::sort( all.begin(), all.end() );
	std::sort( expected.begin(), expected.end() );
	EXPECT_EQ( all, expected );
}
