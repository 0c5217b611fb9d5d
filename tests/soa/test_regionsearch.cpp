// The region search against scoring every candidate and sorting (stably), bit for bit;
// threaded against serial under each pool set-up; wrapping, masks, the search box, the
// job count, results that score the largest float or infinity, and the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "soa_test_helpers.h"
#include "soa_test_pools.h"
#include "soa/regionsearch.h"
#include "soa/soacontainer.h"

namespace
{

// Attribute slots used throughout: two scored channels and a mask. A mask cell of exactly 0 rules
// out each candidate that samples it.
enum
{
	kA = 0,
	kB = 1,
	kMask = 2,
};

// The types are set before AllocateStorage so that the three attributes share the data block; set
// afterwards, each would get a buffer of its own.
void MakeGrid( CSOAContainer &c, int cols, int rows, int slices )
{
	for ( int a : { kA, kB, kMask } )
		c.SetAttributeType( a, SOA_ATTR_FLOAT, true );
	c.AllocateStorage( cols, rows, slices );
}

// Values with no repeats, so that ties do not occur by chance.
void FillDistinct( CSOAContainer &c, uint32_t nSeed )
{
	uint32_t s = nSeed;
	for ( int a : { kA, kB } )
		for ( int z = 0; z < c.NumSlices(); ++z )
			for ( int y = 0; y < c.NumRows(); ++y )
				for ( int x = 0; x < c.NumCols(); ++x )
				{
					// Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on
					// each run.
					s = s * 1664525u + 1013904223u;
					// The shift leaves 24 bits, which a float holds exactly, so the quotient lies
					// in [0, 1) and is not rounded.
					c.FloatValue( a, x, y, z ) = float( s >> 8 ) / 16777216.0f;
				}
	// The mask is 0 where 7x + 3y + z is a multiple of 11, as at (0, 0, 0) and (1, 1, 1), and 1
	// elsewhere.
	for ( int z = 0; z < c.NumSlices(); ++z )
		for ( int y = 0; y < c.NumRows(); ++y )
			for ( int x = 0; x < c.NumCols(); ++x )
				c.FloatValue( kMask, x, y, z ) = ( ( x * 7 + y * 3 + z ) % 11 ) ? 1.0f : 0.0f;
}

struct Result_t
{
	IntVector3D p;
	float s;
};

// The % operator keeps the sign of c, so a negative remainder is lifted by n: for c = -17 and n =
// 8 it is -1, giving 7. n must be positive.
int64_t Wrapped( int64_t c, int64_t n )
{
	int64_t m = c % n;
	return m < 0 ? m + n : m;
}

// Every candidate of the box scored the plain way, then sorted stably.
std::vector<Result_t> BruteForce( const std::vector<WeightedComparisonDescriptor_t> &d, int nBest, bool bWrap, int nMask )
{
	// The first descriptor's container sets the box of candidates, so the order of descriptors
	// matters when their containers differ in size.
	const CSOAContainer &c = *d[0].m_pContainer;
	std::vector<Result_t> all;
	for ( int z = 0; z < c.NumSlices(); ++z )
		for ( int y = 0; y < c.NumRows(); ++y )
			for ( int x = 0; x < c.NumCols(); ++x )
			{
				float s = 0.0f;
				bool bKeep = true;
				for ( const WeightedComparisonDescriptor_t &e : d )
				{
					const CSOAContainer &ec = *e.m_pContainer;
					// The offset is added before the shift, and the shift rounds down: x = 0 with
					// offset -1 and shift 1 gives -1, where a division would give 0 and hide that
					// the sample lies outside. The 64-bit sum cannot overflow.
					int64_t cx = ( int64_t( x ) + e.m_nOffsetX ) >> e.m_nShift, cy = ( int64_t( y ) + e.m_nOffsetY ) >> e.m_nShift,
							cz = ( int64_t( z ) + e.m_nOffsetZ ) >> e.m_nShift;
					if ( bWrap )
					{
						// Folding uses the size of the container being sampled, which may be
						// smaller than the candidate box.
						cx = Wrapped( cx, ec.NumCols() );
						cy = Wrapped( cy, ec.NumRows() );
						cz = Wrapped( cz, ec.NumSlices() );
					}
					else if ( cx < 0 || cy < 0 || cz < 0 || cx >= c.NumCols() || cy >= c.NumRows() || cz >= c.NumSlices() )
					{
						bKeep = false;   // outside the search box
						break;
					}
					// The mask is read from the descriptor's own container at the shifted cell, so
					// a coarser container applies its own mask.
					if ( nMask != -1 && ec.FloatValue( nMask, int( cx ), int( cy ), int( cz ) ) == 0.0f )
					{
						bKeep = false;
						break;
					}
					// Terms are added in descriptor order in single precision. Scores are later
					// compared bit for bit, so another order could round differently and fail.
					s += std::fabs( ec.FloatValue( e.m_nAttribute, int( cx ), int( cy ), int( cz ) ) - e.m_flReference ) * e.m_flWeight;
				}
				if ( bKeep )
					all.push_back( Result_t{ IntVector3D{ x, y, z }, s } );
			}
	// Equal scores must stay in scan order, x fastest, then y, then z, because the positions are
	// compared as well.
	std::stable_sort( all.begin(), all.end(), []( const Result_t &a, const Result_t &b ) { return a.s < b.s; } );
	if ( int( all.size() ) > nBest )
		all.resize( size_t( nBest ) );
	return all;
}

// The terms mix both channels, offsets of either sign and one step into the next slice. Unwrapped
// on a 61 x 47 x 3 grid they leave x 2..57, y 1..44 and z 0..1, which is 4928 candidates. The
// descriptors hold plain pointers, so the containers must outlive them.
std::vector<WeightedComparisonDescriptor_t> Pattern( CSOAContainer *pC, CSOAContainer *pHalf )
{
	std::vector<WeightedComparisonDescriptor_t> d = {
		{ 0, 0, 0, 1.0f, kA, 0.25f, pC, 0 },
		{ -2, 1, 0, 0.5f, kB, 0.75f, pC, 0 },
		{ 3, -1, 0, 2.0f, kA, 0.5f, pC, 0 },
		{ 1, 2, 1, 0.25f, kB, 0.1f, pC, 0 },
	};
	// Shift 1 halves the candidate's coordinates, so this term samples the half-size container at
	// (x >> 1, y >> 1, z >> 1).
	if ( pHalf )
		d.push_back( { 0, 0, 0, 1.5f, kA, 0.3f, pHalf, 1 } );
	return d;
}

// The count is checked first, so the loop reads no more entries than either side has. memcmp
// compares the scores' bits, so 0 and -0 would count as different.
bool SameResults( const std::vector<Result_t> &want, const IntVector3D *pPos, const float *pScores, int n )
{
	if ( int( want.size() ) != n )
		return false;
	for ( int i = 0; i < n; ++i )
		if ( want[i].p.x != pPos[i].x || want[i].p.y != pPos[i].y || want[i].p.z != pPos[i].z ||
			memcmp( &want[i].s, &pScores[i], 4 ) != 0 )
			return false;
	return true;
}

} // namespace

// The parameters are, in order, the pool set-up, the threading flag, wrapping and masking.
class RegionSearchBruteForce : public ::testing::TestWithParam<std::tuple<PoolSetup, bool, bool, bool>>
{
};

TEST_P( RegionSearchBruteForce, SameResultsSerialAndThreaded )
{
	auto [setup, bThreaded, bWrap, bMask] = GetParam();
	// Declared before the containers, so the pool set-up is still in place when they are
	// destroyed.
	ScopedPoolSetup pools( setup );
	CSOAContainer c, half;
	MakeGrid( c, 61, 47, 3 );
	// The half sizes are rounded up, so that the last column, 60 >> 1 = 30, still exists among 31.
	MakeGrid( half, 31, 24, 2 );
	FillDistinct( c, 1 );
	FillDistinct( half, 2 );
	// Set explicitly, so that the case does not depend on the flag a grid gets from its number of
	// cells per slice.
	c.SetThreadMode( bThreaded );
	std::vector<WeightedComparisonDescriptor_t> d = Pattern( &c, &half );
	const int nMask = bMask ? kMask : -1;
	for ( int nBest : { 1, 7, 40 } )
	{
		std::vector<Result_t> want = BruteForce( d, nBest, bWrap, nMask );
		// One slot more than requested, filled with a position that no candidate can have.
		std::vector<IntVector3D> pos( size_t( nBest ) + 1, IntVector3D{ -9, -9, -9 } );
		std::vector<float> scores( size_t( nBest ) + 1, -1.0f );
		int n = FindClosestMatchingRegion( d.data(), int( d.size() ), nBest, pos.data(), scores.data(), bWrap, nMask );
		EXPECT_TRUE( SameResults( want, pos.data(), scores.data(), n ) ) << nBest << " best, " << n << " found";
		EXPECT_EQ( pos[size_t( nBest )].x, -9 );   // one past the end stays
	}
	if ( pools.Pool() )
	{
		// The check works both ways: a container flagged as serial must queue nothing even when a
		// pool exists. Even the smaller, unwrapped box has 4928 x 5 = 24640 terms, enough for
		// several jobs of 4096.
		EXPECT_EQ( pools.Pool()->Added() > 0, bThreaded );
		if ( bThreaded )
		{
			EXPECT_EQ( pools.Pool()->LastLabel(), "FindClosestMatchingRegion" );
		}
	}
}

// Three pool set-ups and three on/off choices make 24 instances.
INSTANTIATE_TEST_SUITE_P( PoolsAndForms, RegionSearchBruteForce,
	::testing::Combine( ::testing::Values( PoolSetup::None, PoolSetup::OneWorker, PoolSetup::FourWorkers ), ::testing::Bool(),
		::testing::Bool(), ::testing::Bool() ),
	[]( const ::testing::TestParamInfo<RegionSearchBruteForce::ParamType> &info ) {
		// GoogleTest needs a unique name for each instance, made of letters, digits and
		// underscores, hence the suffix for each choice.
		return std::string( PoolSetupName( std::get<0>( info.param ) ) ) + ( std::get<1>( info.param ) ? "_Threaded" : "_Serial" ) +
			( std::get<2>( info.param ) ? "_Wrapped" : "" ) + ( std::get<3>( info.param ) ? "_Masked" : "" );
	} );

TEST( RegionSearch, WrappingFoldsFully )
{
	CSOAContainer c;
	MakeGrid( c, 8, 4, 1 );
	// Each cell holds its column number, so a reference of 7 scores 0 just where column 7 is
	// sampled.
	for ( int y = 0; y < 4; ++y )
		for ( int x = 0; x < 8; ++x )
			c.FloatValue( kA, x, y, 0 ) = float( x );
	// Candidate (0, 0) with offsets -1 and -(2 * 8 + 1) both sample the last column.
	for ( int nOffset : { -1, -17, 15, 23 } )
	{
		std::vector<WeightedComparisonDescriptor_t> d = { { nOffset, 0, 0, 1.0f, kA, 7.0f, &c, 0 } };
		IntVector3D pos[32];
		float scores[32];
		int n = FindClosestMatchingRegion( d.data(), 1, 32, pos, scores, true, -1 );
		// Wrapping brings each sample back into the grid, so all 8 x 4 candidates are returned.
		ASSERT_EQ( n, 32 ) << nOffset;
		EXPECT_EQ( scores[0], 0.0f );
		// Candidate x samples x + nOffset, so the match is at 7 - nOffset, folded. For 23 that is
		// -16, which folds to 0; the other three offsets give 0 as well.
		int nExpectedX = int( Wrapped( 7 - nOffset, 8 ) );
		EXPECT_EQ( pos[0].x, nExpectedX ) << nOffset;
	}
}

TEST( RegionSearch, MaskDropsACandidateEvenAfterEarlierTerms )
{
	CSOAContainer c;
	MakeGrid( c, 6, 1, 1 );
	// New storage is zeroed and a zero mask drops candidates, so the mask has to be opened before
	// one cell is closed.
	c.FillAttr( kMask, 1.0f );
	for ( int x = 0; x < 6; ++x )
		c.FloatValue( kA, x, 0, 0 ) = float( x );
	c.FloatValue( kMask, 4, 0, 0 ) = 0.0f;
	// The second descriptor samples x + 1: candidate 3 meets the mask there.
	std::vector<WeightedComparisonDescriptor_t> d = { { 0, 0, 0, 1.0f, kA, 3.0f, &c, 0 }, { 1, 0, 0, 0.0f, kA, 0.0f, &c, 0 } };
	IntVector3D pos[6];
	float scores[6];
	// The second descriptor has weight 0: it adds nothing to a score, yet its mask sample still
	// counts, and so does the box, which excludes candidate 5.
	int n = FindClosestMatchingRegion( d.data(), 2, 6, pos, scores, false, kMask );
	ASSERT_EQ( n, 3 );   // candidates 0..4 minus 3 (x + 1 = 4) and 4 (itself masked)
	// Scores are |x - 3|, so the survivors 2, 1 and 0 rank with 1, 2 and 3.
	EXPECT_EQ( pos[0].x, 2 );
	EXPECT_EQ( pos[1].x, 1 );
	EXPECT_EQ( pos[2].x, 0 );
}

TEST( RegionSearch, SearchBoxAndShortResults )
{
	CSOAContainer c;
	MakeGrid( c, 10, 6, 1 );
	FillDistinct( c, 4 );
	// Offsets past the grid leave no candidate.
	std::vector<WeightedComparisonDescriptor_t> far = { { 10, 0, 0, 1.0f, kA, 0.0f, &c, 0 } };
	IntVector3D pos[100];
	float scores[100];
	EXPECT_EQ( FindClosestMatchingRegion( far.data(), 1, 5, pos, scores, false, -1 ), 0 );
	// The same empty box from the other side: even the last column, 9, samples -1.
	far[0].m_nOffsetX = -10;
	EXPECT_EQ( FindClosestMatchingRegion( far.data(), 1, 5, pos, scores, false, -1 ), 0 );
	// Offsets -3 and +4 leave columns 3..5 of 10, all six rows: 18 candidates.
	std::vector<WeightedComparisonDescriptor_t> d = { { -3, 0, 0, 1.0f, kA, 0.0f, &c, 0 }, { 4, 0, 0, 1.0f, kB, 0.0f, &c, 0 } };
	// Marks the slots, so that one written beyond the returned count shows up.
	for ( IntVector3D &p : pos )
		p = IntVector3D{ -1, -1, -1 };
	// The caller asks for 100 and gets the number found, so only that many entries may be read.
	int n = FindClosestMatchingRegion( d.data(), 2, 100, pos, scores, false, -1 );
	ASSERT_EQ( n, 18 );
	for ( int i = 0; i < n; ++i )
	{
		EXPECT_TRUE( pos[i].x >= 3 && pos[i].x <= 5 );
		if ( i > 0 )
		{
			EXPECT_LE( scores[i - 1], scores[i] );
		}
	}
	EXPECT_EQ( pos[18].x, -1 );
}

// Ties keep scan order in one call; nBest below 1 scores nothing and writes nothing.
TEST( RegionSearch, TiesAndNoRoom )
{
	CSOAContainer c;
	MakeGrid( c, 5, 4, 1 );
	c.FillAttr( kA, 0.5f );
	std::vector<WeightedComparisonDescriptor_t> d = { { 0, 0, 0, 1.0f, kA, 0.0f, &c, 0 } };
	IntVector3D pos[6];
	float scores[6];
	// All 20 candidates score 0.5, so scan order alone decides which six are kept: the first row
	// and then (0, 1).
	ASSERT_EQ( FindClosestMatchingRegion( d.data(), 1, 6, pos, scores, false, -1 ), 6 );
	for ( int i = 0; i < 6; ++i )
	{
		EXPECT_EQ( pos[i].x, i % 5 );
		EXPECT_EQ( pos[i].y, i / 5 );
	}
	AssertWatch w;
	// With no room for results the output pointers may be null, and this is not treated as an
	// error.
	EXPECT_EQ( FindClosestMatchingRegion( d.data(), 1, 0, nullptr, nullptr, false, -1 ), 0 );
	EXPECT_EQ( FindClosestMatchingRegion( d.data(), 1, -3, nullptr, nullptr, true, kMask ), 0 );
	int32_t nCount = 77;
	// The start value of 77 shows that the count is written even when nothing is scored.
	ScoreRegionCandidates( &nCount, d.data(), 1, 0, nullptr, nullptr, -1, 0, 4, 0, 3, 0, 0 );
	EXPECT_EQ( nCount, 0 );
	EXPECT_EQ( w.Count(), 0 );
}

// The job count divides the sampled terms by 4096 once: 16384 terms make four bands.
TEST( RegionSearch, JobsFromFourThousandTermsEach )
{
	// Terms are columns x rows x descriptors. 4096 and 8064 both divide down to one band, which
	// needs no pool; 8192 gives two and 16384 four.
	struct Case_t
	{
		int cols, rows, nDescs;
		bool bPool;
	} kCases[] = { { 64, 64, 4, true }, { 64, 64, 1, false }, { 63, 64, 2, false }, { 64, 64, 2, true } };
	for ( const Case_t &k : kCases )
	{
		// A new set-up for each case keeps the jobs of one from being counted in the next.
		ScopedPoolSetup pools( PoolSetup::FourWorkers );
		CSOAContainer c;
		MakeGrid( c, k.cols, k.rows, 1 );
		FillDistinct( c, 5 );
		c.SetThreadMode( 1 );
		std::vector<WeightedComparisonDescriptor_t> d( size_t( k.nDescs ), WeightedComparisonDescriptor_t{ 0, 0, 0, 1.0f, kA, 0.5f, &c, 0 } );
		IntVector3D pos[3];
		float scores[3];
		FindClosestMatchingRegion( d.data(), k.nDescs, 3, pos, scores, true, -1 );
		EXPECT_EQ( pools.Pool()->Added() > 0, k.bPool ) << k.cols << " x " << k.rows << " x " << k.nDescs;
	}
	// A container whose threading flag is clear is searched in one call, whatever its size.
	ScopedPoolSetup pools( PoolSetup::FourWorkers );
	CSOAContainer big;
	MakeGrid( big, 256, 256, 1 );
	// By size alone, 256 x 256 x 4 = 262144 terms would make 64 bands, so only the cleared flag
	// keeps the pool idle.
	big.SetThreadMode( 0 );
	std::vector<WeightedComparisonDescriptor_t> d( 4, WeightedComparisonDescriptor_t{ 0, 0, 0, 1.0f, kA, 0.5f, &big, 0 } );
	IntVector3D pos[3];
	float scores[3];
	FindClosestMatchingRegion( d.data(), 4, 3, pos, scores, false, -1 );
	EXPECT_EQ( pools.Pool()->Added(), 0 );
}

// Scores of the largest float and of infinity are results like any other: the bands'
// lists merge them, so a threaded search answers what a serial one does.
TEST( RegionSearch, MergeKeepsHugeAndInfiniteScores )
{
	for ( float flWeight : { FLT_MAX, std::numeric_limits<float>::infinity() } )
		for ( bool bThreaded : { false, true } )
		{
			ScopedPoolSetup pools( PoolSetup::FourWorkers );
			CSOAContainer c;
			MakeGrid( c, 64, 64, 1 );
			c.SetThreadMode( bThreaded );
			c.FillAttr( kA, 1.0f );
			int nBefore = pools.Pool()->Added();
			// |1 - 0| x weight: every candidate scores the weight.
			std::vector<WeightedComparisonDescriptor_t> d( 4, WeightedComparisonDescriptor_t{ 0, 0, 0, 0.0f, kA, 0.0f, &c, 0 } );
			// The other three terms keep weight 0 and are there to reach 16384 terms, enough for
			// four bands. Weighting all four by FLT_MAX would overflow the sum to infinity and
			// lose the first case.
			d[0].m_flWeight = flWeight;
			IntVector3D pos[10];
			float scores[10];
			int n = FindClosestMatchingRegion( d.data(), 4, 10, pos, scores, false, -1 );
			ASSERT_EQ( n, 10 ) << flWeight << ( bThreaded ? " threaded" : " serial" );
			for ( int i = 0; i < 10; ++i )
			{
				EXPECT_EQ( scores[i], flWeight );
				EXPECT_EQ( pos[i].x, i );   // ties: the first band, in scan order
				EXPECT_EQ( pos[i].y, 0 );
			}
			EXPECT_EQ( pools.Pool()->Added() > nBefore, bThreaded );
		}
}

TEST( RegionSearch, BadDescriptorsAreRefused )
{
	CSOAContainer c;
	MakeGrid( c, 8, 8, 1 );
	// Attribute 5 has storage but does not hold floats, so it must be refused both as a scored
	// attribute and as a mask. Attribute 9 below is not defined at all.
	c.SetAttributeType( 5, SOA_ATTR_INT32, true );
	IntVector3D pos[4];
	float scores[4];
	const WeightedComparisonDescriptor_t kOk = { 0, 0, 0, 1.0f, kA, 0.0f, &c, 0 };
	struct Case_t
	{
		WeightedComparisonDescriptor_t d;
		int nMask;
	} kCases[] = {
		{ { 0, 0, 0, 1.0f, kA, 0.0f, nullptr, 0 }, -1 },
		{ { 0, 0, 0, 1.0f, 5, 0.0f, &c, 0 }, -1 },
		{ { 0, 0, 0, 1.0f, 9, 0.0f, &c, 0 }, -1 },
		{ { 0, 0, 0, 1.0f, kA, 0.0f, &c, 32 }, -1 },
		{ { 0, 0, 0, 1.0f, kA, 0.0f, &c, -1 }, -1 },
		{ kOk, 5 },
	};
	AssertWatch w;
	EXPECT_EQ( FindClosestMatchingRegion( &kOk, 0, 4, pos, scores, false, -1 ), 0 );
	EXPECT_EQ( FindClosestMatchingRegion( nullptr, 3, 4, pos, scores, false, -1 ), 0 );
	for ( const Case_t &k : kCases )
	{
		// The faulty descriptor comes second, so checking only the first one would miss it.
		WeightedComparisonDescriptor_t d[2] = { kOk, k.d };
		EXPECT_EQ( FindClosestMatchingRegion( d, 2, 4, pos, scores, true, k.nMask ), 0 );
	}
	// One assertion for each refused call: the two above the loop and the six cases.
	EXPECT_EQ( w.Count(), 8 );
}
