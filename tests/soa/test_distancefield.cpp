// The distance field against a scalar brute-force search over every cell, bit for bit,
// on odd extents and under each pool set-up; the region it rewrites and reports; the
// closed cases; padding that never counts; the arguments it refuses.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "soa_test_helpers.h"
#include "soa_test_pools.h"
#include "soa/soacontainer.h"

namespace
{

// The distances go to a second attribute, because the search needs the source values unchanged
// while results are written.
enum
{
	kSrc = 0,
	kDst = 1,
};

// Far beyond the radii used here, so it cannot be mistaken for a distance and marks cells that
// were not rewritten.
constexpr float kUntouched = 12345.0f;

void MakeGrid( CSOAContainer &c, int cols, int rows, int slices )
{
	c.SetAttributeType( kSrc, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kDst, SOA_ATTR_FLOAT, true );
	c.AllocateStorage( cols, rows, slices );
	for ( int z = 0; z < slices; ++z )
		for ( int y = 0; y < rows; ++y )
			for ( int x = 0; x < cols; ++x )
				c.FloatValue( kDst, x, y, z ) = kUntouched;
}

// Blobs of inside cells, and values at the threshold and around it.
void FillShapes( CSOAContainer &c, uint32_t nSeed )
{
	uint32_t s = nSeed;
	for ( int z = 0; z < c.NumSlices(); ++z )
		for ( int y = 0; y < c.NumRows(); ++y )
			for ( int x = 0; x < c.NumCols(); ++x )
			{
				s = s * 1664525u + 1013904223u;
				// The blob is centred at 40% of the columns, 60% of the rows and half the slices.
				// It reaches about 5.5 cells in the plane and, with z counted double, about 3.9
				// across slices.
				float fx = x - c.NumCols() * 0.4f, fy = y - c.NumRows() * 0.6f, fz = z - c.NumSlices() * 0.5f;
				bool bBlob = fx * fx + fy * fy + 2.0f * fz * fz < 30.0f;
				// 0.9f and 0.90000004f are neighbouring floats, so they catch a threshold that is
				// off by one step or that takes 0.9f itself as inside.
				static const float kValues[] = { 0.0f, 0.9f, 0.90000004f, 1.0f, 0.5f, 0.95f };
				float v = bBlob ? 1.0f : 0.0f;
				// About one cell in 32 is overwritten, which puts lone cells both inside and
				// outside the blob.
				if ( ( s >> 27 ) == 0 )
					v = kValues[( s >> 8 ) % 6];
				c.FloatValue( kSrc, x, y, z ) = v;
			}
}

// The distance from each cell to the nearest real cell of the opposite state, at most r.
float BruteForce( const CSOAContainer &c, int x, int y, int z, int r )
{
	// Inside means strictly above 0.9f; the same test is applied to the cells searched.
	bool bInside = c.FloatValue( kSrc, x, y, z ) > 0.9f;
	// Starting from the radius limits the result, so a cell with no opposite cell in reach gets
	// exactly r.
	float best = float( r );
	for ( int sz = 0; sz < c.NumSlices(); ++sz )
		for ( int sy = 0; sy < c.NumRows(); ++sy )
			for ( int sx = 0; sx < c.NumCols(); ++sx )
			{
				if ( ( c.FloatValue( kSrc, sx, sy, sz ) > 0.9f ) == bInside )
					continue;
				int dx = sx - x, dy = sy - y, dz = sz - z;
				// The squares are summed as integers and rounded only afterwards, so the result
				// does not depend on the order of the terms.
				float d = std::sqrt( float( dx * dx + dy * dy + dz * dz ) );
				best = std::min( best, d );
			}
	// Inside is positive and outside negative. With radius 0 an outside cell gives -0.0, which
	// SameFloat tells apart from 0.0.
	return bInside ? best : -best;
}

struct FieldCase_t
{
	const char *m_pszName;
	int m_nCols, m_nRows, m_nSlices, m_nRadius;
};

// The extents leave partly filled groups of four columns, and the narrow cases have a radius
// larger than the row is wide.
const FieldCase_t kFieldCases[] = {
	{ "Flat_r0", 13, 9, 1, 0 },
	{ "Flat_r1", 13, 9, 1, 1 },
	{ "Flat_r4", 21, 19, 1, 4 },
	{ "Flat_r9_Narrow", 3, 17, 1, 9 },
	{ "Thick_r2", 11, 10, 5, 2 },
	{ "Thick_r3", 17, 7, 6, 3 },
	{ "OneColumn_r3", 1, 12, 2, 3 },
};

void PrintTo( const FieldCase_t &c, std::ostream *os )
{
	*os << c.m_pszName;
}

bool SameFloat( float a, float b )
{
	return memcmp( &a, &b, 4 ) == 0;
}

} // namespace

class DistanceFieldBruteForce : public ::testing::TestWithParam<std::tuple<PoolSetup, FieldCase_t>>
{
};

TEST_P( DistanceFieldBruteForce, EveryCellBitForBit )
{
	auto [setup, f] = GetParam();
	ScopedPoolSetup pools( setup );
	CSOAContainer c;
	MakeGrid( c, f.m_nCols, f.m_nRows, f.m_nSlices );
	FillShapes( c, 7 );
	// Padding holds inside values: they must never be found.
	for ( int z = 0; z < f.m_nSlices; ++z )
		for ( int y = 0; y < f.m_nRows; ++y )
			for ( int x = f.m_nCols; x < c.NumPaddedCols(); ++x )
				c.FloatValue( kSrc, x, y, z ) = ( x + y ) & 1 ? 1.0f : 0.0f;
	AssertWatch w;
	c.GenerateDistanceField( kSrc, kDst, f.m_nRadius );
	EXPECT_EQ( w.Count(), 0 ) << w.Last();
	for ( int z = 0; z < f.m_nSlices; ++z )
		for ( int y = 0; y < f.m_nRows; ++y )
			for ( int x = 0; x < f.m_nCols; ++x )
			{
				float expected = BruteForce( c, x, y, z, f.m_nRadius );
				float got = c.FloatValue( kDst, x, y, z );
				ASSERT_TRUE( SameFloat( got, expected ) ) << x << ", " << y << ", " << z << ": " << got << " against " << expected;
			}
	// Without a pool there is no label to check; with one, the work must have gone through it, for
	// one worker as well as four.
	if ( pools.Pool() )
	{
		EXPECT_EQ( pools.Pool()->LastLabel(), "GenerateDistanceField" );
	}
}

INSTANTIATE_TEST_SUITE_P( PoolsAndShapes, DistanceFieldBruteForce,
	::testing::Combine( ::testing::Values( PoolSetup::None, PoolSetup::OneWorker, PoolSetup::FourWorkers ),
		::testing::ValuesIn( kFieldCases ) ),
	[]( const ::testing::TestParamInfo<DistanceFieldBruteForce::ParamType> &info ) {
		return std::string( PoolSetupName( std::get<0>( info.param ) ) ) + "_" + std::get<1>( info.param ).m_pszName;
	} );

TEST( DistanceField, ClosedCases )
{
	struct Case_t
	{
		const char *m_pszName;
		float m_flFill, m_flCell;   // every cell, then cell (4, 4)
		int m_nRadius;
		// Expected at (4, 4), (5, 4), (5, 5) and (10, 10). The last is about 8.5 away from the odd
		// cell, so it shows the limit of radius 4.
		float m_flAtCell, m_flRight, m_flDiagonal, m_flFar;
	} kCases[] = {
		{ "AllInside", 1.0f, 1.0f, 5, 5.0f, 5.0f, 5.0f, 5.0f },
		{ "AllOutside", 0.0f, 0.0f, 5, -5.0f, -5.0f, -5.0f, -5.0f },
		{ "ThresholdIsOutside", 0.9f, 0.9f, 3, -3.0f, -3.0f, -3.0f, -3.0f },
		{ "OneInsideCell", 0.0f, 1.0f, 4, 1.0f, -1.0f, -std::sqrt( 2.0f ), -4.0f },
		{ "OneOutsideCell", 1.0f, 0.0f, 4, -1.0f, 1.0f, std::sqrt( 2.0f ), 4.0f },
	};
	for ( const Case_t &k : kCases )
	{
		CSOAContainer c;
		MakeGrid( c, 11, 11, 1 );
		for ( int y = 0; y < 11; ++y )
			for ( int x = 0; x < 11; ++x )
				c.FloatValue( kSrc, x, y, 0 ) = k.m_flFill;
		c.FloatValue( kSrc, 4, 4, 0 ) = k.m_flCell;
		c.GenerateDistanceField( kSrc, kDst, k.m_nRadius );
		EXPECT_EQ( c.FloatValue( kDst, 4, 4, 0 ), k.m_flAtCell ) << k.m_pszName;
		EXPECT_EQ( c.FloatValue( kDst, 5, 4, 0 ), k.m_flRight ) << k.m_pszName;
		EXPECT_EQ( c.FloatValue( kDst, 5, 5, 0 ), k.m_flDiagonal ) << k.m_pszName;
		EXPECT_EQ( c.FloatValue( kDst, 10, 10, 0 ), k.m_flFar ) << k.m_pszName;
	}
}

TEST( DistanceField, RadiusZeroGivesSignedZeros )
{
	CSOAContainer c;
	MakeGrid( c, 6, 2, 1 );
	for ( int x = 0; x < 6; ++x )
	{
		// The pattern alternates along x and is reversed in the second row, so each cell has an
		// opposite neighbour at distance 1, yet the radius still forces zero.
		c.FloatValue( kSrc, x, 0, 0 ) = ( x & 1 ) ? 1.0f : 0.0f;
		c.FloatValue( kSrc, x, 1, 0 ) = ( x & 1 ) ? 0.0f : 1.0f;
	}
	c.GenerateDistanceField( kSrc, kDst, 0 );
	for ( int y = 0; y < 2; ++y )
		for ( int x = 0; x < 6; ++x )
		{
			float v = c.FloatValue( kDst, x, y, 0 );
			EXPECT_EQ( v, 0.0f );
			// 0.0 and -0.0 compare equal above, so the sign bit has to be checked separately.
			EXPECT_EQ( std::signbit( v ), c.FloatValue( kSrc, x, y, 0 ) <= 0.9f ) << x << ", " << y;
		}
}

// The padding columns of the last group of a row hold whatever was stored there; they
// never stand in for cells.
TEST( DistanceField, PaddingColumnsNeverCount )
{
	CSOAContainer c;
	MakeGrid( c, 5, 3, 1 );   // three padding columns per row
	// Real cells are outside and padding is inside. If column 5 counted, column 4 would get -1
	// instead of the full -6.
	for ( int y = 0; y < 3; ++y )
		for ( int x = 0; x < 8; ++x )
			c.FloatValue( kSrc, x, y, 0 ) = x < 5 ? 0.0f : 1.0f;
	c.GenerateDistanceField( kSrc, kDst, 6 );
	for ( int y = 0; y < 3; ++y )
		for ( int x = 0; x < 5; ++x )
			EXPECT_EQ( c.FloatValue( kDst, x, y, 0 ), -6.0f ) << x << ", " << y;
}

TEST( DistanceField, RegionIsGrownClippedAndReported )
{
	struct Case_t
	{
		int m_nCols, m_nRows, m_nRadius;
		// A region is x, y, z, then width, height, depth. It grows by the radius on each side,
		// since a changed source cell can alter distances that far away. In the third case x runs
		// from 18 - 4 = 14 to 27, is cut at 20 and leaves a width of 6.
		int32_t m_In[6], m_Out[6];
	} kCases[] = {
		{ 64, 64, 3, { 10, 10, 0, 4, 4, 1 }, { 7, 7, 0, 10, 10, 1 } },
		{ 64, 64, 5, { 0, 2, 0, 3, 3, 1 }, { 0, 0, 0, 8, 10, 1 } },
		{ 20, 16, 4, { 18, 14, 0, 5, 5, 1 }, { 14, 10, 0, 6, 6, 1 } },
		{ 20, 16, 2, { -6, 3, 0, 8, 2, 1 }, { 0, 1, 0, 4, 6, 1 } },
	};
	for ( const Case_t &k : kCases )
	{
		CSOAContainer c;
		MakeGrid( c, k.m_nCols, k.m_nRows, 1 );
		FillShapes( c, 3 );
		int32_t region[6];
		// The call overwrites the region with what it rewrote, so it works on a copy and the table
		// keeps its input.
		memcpy( region, k.m_In, sizeof( region ) );
		c.GenerateDistanceField( kSrc, kDst, k.m_nRadius, region );
		for ( int i = 0; i < 6; ++i )
			EXPECT_EQ( region[i], k.m_Out[i] ) << "field " << i << " of region " << k.m_In[0] << ", " << k.m_In[1];
		for ( int y = 0; y < k.m_nRows; ++y )
			for ( int x = 0; x < k.m_nCols; ++x )
			{
				// The end is exclusive: start plus size is the first column or row not rewritten.
				bool bIn = x >= k.m_Out[0] && x < k.m_Out[0] + k.m_Out[3] && y >= k.m_Out[1] && y < k.m_Out[1] + k.m_Out[4];
				float got = c.FloatValue( kDst, x, y, 0 );
				if ( bIn )
					EXPECT_TRUE( SameFloat( got, BruteForce( c, x, y, 0, k.m_nRadius ) ) ) << x << ", " << y;
				else
					EXPECT_EQ( got, kUntouched ) << x << ", " << y;
			}
	}
}

TEST( DistanceField, RegionWhollyOutsideRewritesNothing )
{
	CSOAContainer c;
	MakeGrid( c, 16, 16, 1 );
	FillShapes( c, 5 );
	std::vector<uint8_t> before = AttrBytes( c, kDst );
	// Even grown by 2, the region starts at column 38 of a grid 16 wide. A width of zero or less
	// is how the caller learns that nothing was written.
	int32_t region[6] = { 40, 2, 0, 4, 4, 1 };
	c.GenerateDistanceField( kSrc, kDst, 2, region );
	EXPECT_EQ( AttrBytes( c, kDst ), before );
	EXPECT_LE( region[3], 0 );
}

TEST( DistanceField, BadArgumentsAreRefused )
{
	CSOAContainer c;
	MakeGrid( c, 8, 8, 1 );
	c.SetAttributeType( 2, SOA_ATTR_INT32, true );
	FillShapes( c, 9 );
	std::vector<uint8_t> src = AttrBytes( c, kSrc ), dst = AttrBytes( c, kDst );
	struct Case_t
	{
		// In order: source equal to destination twice, a negative radius, an integer destination,
		// a source with no type, and an index past the 32 attributes.
		int nSrc, nDst, nRadius;
	} kCases[] = { { kSrc, kSrc, 3 }, { kDst, kDst, 1 }, { kSrc, kDst, -1 }, { kSrc, 2, 2 }, { 7, kDst, 2 }, { kSrc, 33, 2 } };
	for ( const Case_t &k : kCases )
	{
		// A new watch for each call, so exactly one assert is counted per refusal.
		AssertWatch w;
		c.GenerateDistanceField( k.nSrc, k.nDst, k.nRadius );
		EXPECT_EQ( w.Count(), 1 ) << k.nSrc << " " << k.nDst << " " << k.nRadius;
		EXPECT_EQ( AttrBytes( c, kSrc ), src );
		EXPECT_EQ( AttrBytes( c, kDst ), dst );
	}
	AssertWatch w;
	c.DistanceFieldRow( 2, 0, 8, 0, 0, kSrc, kDst );   // one column past the row
	// Here 8 is the value out of range, as the grid's rows end at 7.
	c.DistanceFieldRow( 2, 0, 3, 8, 0, kSrc, kDst );
	EXPECT_EQ( w.Count(), 2 );
	EXPECT_EQ( AttrBytes( c, kDst ), dst );
	EXPECT_NE( w.Last().find( "DistanceFieldRow" ), std::string::npos );
}
