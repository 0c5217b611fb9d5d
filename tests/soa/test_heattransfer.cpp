// The heat-transfer solver against the recursion written out line by line, bit for
// bit, on every worker count; boxes whose last block is one or two cells wide read no
// history past the box and write nothing outside it; constants, impulses, untouched
// attributes, independent slices and the callers' floating-point mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "soa_test_helpers.h"
#include "soa_test_pools.h"
#include "soa/fastsweep.h"
#include "soa/soacontainer.h"

namespace
{

enum
{
	kA = 0,
	kB = 1,
	kC = 2,
	kConst = 3,
};

const float kB1 = 2.36565f, kB2 = -1.89709f, kB3 = 0.51601f, kBB = 0.01543f;

void MakeGrid( CSOAContainer &c, int cols, int rows, int slices )
{
	c.SetAttributeType( kA, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kB, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kC, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kConst, SOA_ATTR_FLOAT, false );
	c.AllocateStorage( cols, rows, slices );
}

float Step( float v, float w1, float w2, float w3 )
{
	return kBB * v + kB1 * w1 + kB2 * w2 + kB3 * w3;
}

// Along one line of the box (positions lo..hi on the axis), in the sense s, cut into
// blocks of size n counted from lo. The first block of the sweep starts from the first
// cell's own value (x), or the y boundary rule; every later block reads its history
// from the cells before it, the box's last cell standing in past the box.
template <class CELL>
void RecurseLine( CELL cell, int lo, int hi, int s, int n, bool bYRule )
{
	auto clamp = [&]( int v ) { return v < lo ? lo : ( v > hi ? hi : v ); };
	int nBlocks = ( hi - lo ) / n + 1;
	for ( int bi = 0; bi < nBlocks; ++bi )
	{
		int b = s > 0 ? bi : nBlocks - 1 - bi;
		int first = lo + b * n, last = std::min( first + n - 1, hi );
		int start = s > 0 ? first : last, count = last - first + 1;
		float v0 = 0.0f;
		for ( int i = 0; i < count; ++i )
		{
			int p = start + i * s;
			float v = cell( p );
			float w1, w2, w3;
			if ( bi == 0 && !bYRule )
			{
				// x: the first cell's own value three times, shifted along the row.
				if ( i == 0 )
					v0 = v;
				w1 = i >= 1 ? cell( p - s ) : v0;
				w2 = i >= 2 ? cell( p - 2 * s ) : v0;
				w3 = i >= 3 ? cell( p - 3 * s ) : v0;
			}
			else if ( bi == 0 && i < 3 )
			{
				if ( i == 0 )
					w1 = w2 = w3 = v;
				else if ( i == 1 )
					w1 = w2 = w3 = cell( p - s );
				else
				{
					w1 = cell( p - s );
					w2 = w3 = cell( p - 2 * s );
				}
			}
			else
			{
				w1 = cell( clamp( p - s ) );
				w2 = cell( clamp( p - 2 * s ) );
				w3 = cell( clamp( p - 3 * s ) );
			}
			cell( p ) = Step( v, w1, w2, w3 );
		}
	}
}

void ReferenceHeat( CSOAContainer &c, uint32_t nMask, IntAABB_t box )
{
	bool bThick = box.m_nMaxZ > box.m_nMinZ;
	int n = bThick ? 32 : 128;
	for ( int d = 0; d < ( bThick ? 8 : 4 ); ++d )
	{
		int dd = d & 3;
		for ( int a = 0; a < 32; ++a )
		{
			if ( !( nMask & ( 1u << a ) ) || !c.HasPerElementData( a ) )
				continue;
			for ( int z = box.m_nMinZ; z <= box.m_nMaxZ; ++z )
			{
				if ( dd == 1 || dd == 2 )
				{
					for ( int y = box.m_nMinY; y <= box.m_nMaxY; ++y )
						RecurseLine( [&]( int x ) -> float & { return c.FloatValue( a, x, y, z ); }, box.m_nMinX, box.m_nMaxX,
							dd == 1 ? -1 : 1, n, false );
				}
				else
				{
					for ( int x = box.m_nMinX; x <= box.m_nMaxX; ++x )
						RecurseLine( [&]( int y ) -> float & { return c.FloatValue( a, x, y, z ); }, box.m_nMinY, box.m_nMaxY,
							dd == 3 ? -1 : 1, n, true );
				}
			}
		}
	}
}

struct HeatCase_t
{
	const char *m_pszName;
	int m_Extent[3];
	IntAABB_t m_Box;
};

const HeatCase_t kHeatCases[] = {
	{ "Flat", { 37, 29, 1 }, { 0, 0, 0, 36, 28, 0 } },
	{ "FlatInner", { 37, 29, 2 }, { 3, 4, 1, 30, 25, 1 } },
	{ "FlatTwoWideLastX", { 131, 9, 1 }, { 1, 0, 0, 130, 8, 0 } },
	{ "FlatOneWideLastY", { 6, 129, 1 }, { 0, 0, 0, 5, 128, 0 } },
	{ "FlatManyBlocks", { 300, 260, 1 }, { 0, 0, 0, 299, 259, 0 } },
	{ "Thick", { 20, 18, 5 }, { 0, 0, 0, 19, 17, 4 } },
	{ "ThickNarrowLastBlocks", { 34, 33, 3 }, { 0, 0, 0, 33, 32, 2 } },
	{ "ThickInner", { 70, 40, 6 }, { 2, 3, 1, 67, 37, 4 } },
};

void PrintTo( const HeatCase_t &c, std::ostream *os )
{
	*os << c.m_pszName;
}

} // namespace

class HeatTransferRecursion : public ::testing::TestWithParam<std::tuple<PoolSetup, int, HeatCase_t>>
{
};

TEST_P( HeatTransferRecursion, BitForBitAndNothingOutsideTheBox )
{
	auto [setup, nWorkers, h] = GetParam();
	ScopedPoolSetup pools( setup );
	ScopedFastSweepWorkers workers( nWorkers );
	CSOAContainer c, expected;
	MakeGrid( c, h.m_Extent[0], h.m_Extent[1], h.m_Extent[2] );
	MakeGrid( expected, h.m_Extent[0], h.m_Extent[1], h.m_Extent[2] );
	for ( int a : { kA, kB, kC } )
	{
		FillStorage( c, a, 3 + a );
		FillStorage( expected, a, 3 + a );
	}
	const uint32_t nMask = ( 1u << kA ) | ( 1u << kC ) | ( 1u << kConst ) | ( 1u << 17 );
	ReferenceHeat( expected, nMask, h.m_Box );
	c.SolveHeatTransfer( int( nMask ), h.m_Box );
	for ( int a : { kA, kB, kC, kConst } )
		ASSERT_EQ( AttrBytes( c, a ), AttrBytes( expected, a ) ) << "attribute " << a;
}

INSTANTIATE_TEST_SUITE_P( BoxesAndWorkers, HeatTransferRecursion,
	::testing::Combine( ::testing::Values( PoolSetup::None, PoolSetup::FourWorkers, PoolSetup::Global ), ::testing::Values( 1, 2, 4, 20 ),
		::testing::ValuesIn( kHeatCases ) ),
	[]( const ::testing::TestParamInfo<HeatTransferRecursion::ParamType> &info ) {
		return std::string( PoolSetupName( std::get<0>( info.param ) ) ) + "_" + std::to_string( std::get<1>( info.param ) ) +
			"workers_" + std::get<2>( info.param ).m_pszName;
	} );

TEST( HeatTransfer, ConstantsStayAndImpulsesKeepTheirSum )
{
	CSOAContainer c;
	MakeGrid( c, 101, 101, 1 );
	c.FillAttr( kA, 0.75f );
	c.FloatValue( kB, 50, 50, 0 ) = 1.0f;
	IntAABB_t box = { 0, 0, 0, 100, 100, 0 };
	c.SolveHeatTransfer( ( 1 << kA ) | ( 1 << kB ), box );
	double flSum = 0.0;
	for ( int y = 0; y < 101; ++y )
		for ( int x = 0; x < 101; ++x )
		{
			ASSERT_NEAR( c.FloatValue( kA, x, y, 0 ), 0.75f, 1e-5f );
			flSum += c.FloatValue( kB, x, y, 0 );
		}
	EXPECT_NEAR( flSum, 1.0, 1e-4 );
	// Smooth and symmetric about the impulse, peaked at it.
	float flPeak = c.FloatValue( kB, 50, 50, 0 );
	EXPECT_GT( flPeak, c.FloatValue( kB, 51, 50, 0 ) );
	EXPECT_GT( c.FloatValue( kB, 51, 50, 0 ), c.FloatValue( kB, 53, 50, 0 ) );
	EXPECT_NEAR( c.FloatValue( kB, 45, 50, 0 ), c.FloatValue( kB, 55, 50, 0 ), flPeak * 0.05f );
	EXPECT_NEAR( c.FloatValue( kB, 50, 45, 0 ), c.FloatValue( kB, 50, 55, 0 ), flPeak * 0.05f );
	EXPECT_NEAR( c.FloatValue( kB, 50, 45, 0 ), c.FloatValue( kB, 45, 50, 0 ), flPeak * 0.05f );
}

// Slices never mix: a thick box filters each slice with the one-slice passes, twice.
TEST( HeatTransfer, SlicesAreFilteredOnTheirOwn )
{
	CSOAContainer thick;
	MakeGrid( thick, 23, 19, 4 );
	FillStorage( thick, kA, 9 );
	std::vector<CSOAContainer> flat( 4 );
	for ( int z = 0; z < 4; ++z )
	{
		MakeGrid( flat[z], 23, 19, 1 );
		for ( int y = 0; y < 19; ++y )
			for ( int x = 0; x < 23; ++x )
				flat[z].FloatValue( kA, x, y, 0 ) = thick.FloatValue( kA, x, y, z );
	}
	thick.SolveHeatTransfer( 1 << kA, IntAABB_t{ 0, 0, 0, 22, 18, 3 } );
	for ( int z = 0; z < 4; ++z )
	{
		flat[z].SolveHeatTransfer( 1 << kA, IntAABB_t{ 0, 0, 0, 22, 18, 0 } );
		flat[z].SolveHeatTransfer( 1 << kA, IntAABB_t{ 0, 0, 0, 22, 18, 0 } );
		for ( int y = 0; y < 19; ++y )
			for ( int x = 0; x < 23; ++x )
				ASSERT_EQ( flat[z].FloatValue( kA, x, y, 0 ), thick.FloatValue( kA, x, y, z ) ) << x << ", " << y << ", " << z;
	}
}

TEST( HeatTransfer, BelowTwoWorkersRunsOnTheCallingThread )
{
	ScopedPoolSetup pools( PoolSetup::FourWorkers );
	CSOAContainer a, b;
	MakeGrid( a, 300, 200, 1 );
	MakeGrid( b, 300, 200, 1 );
	FillStorage( a, kA, 1 );
	FillStorage( b, kA, 1 );
	IntAABB_t box = { 0, 0, 0, 299, 199, 0 };
	{
		ScopedFastSweepWorkers one( 1 );
		a.SolveHeatTransfer( 1 << kA, box );
		EXPECT_EQ( pools.Pool()->Added(), 0 );
	}
	ScopedFastSweepWorkers many( 6 );
	b.SolveHeatTransfer( 1 << kA, box );
	EXPECT_GT( pools.Pool()->Added(), 0 );
	EXPECT_EQ( AttrBytes( a, kA ), AttrBytes( b, kA ) );
}

// The pool's workers run in the caller's mode: values that decay into denormals give
// the same bits on one worker and on many.
TEST( HeatTransfer, WorkersUseTheCallersFloatingPointMode )
{
	ScopedPoolSetup pools( PoolSetup::FourWorkers );
	auto run = []( int nWorkers, bool bFlush ) {
		ScopedFastSweepWorkers workers( nWorkers );
		ScopedFlushDenormals fp( bFlush );
		CSOAContainer c;
		MakeGrid( c, 260, 260, 1 );
		c.FloatValue( kA, 3, 3, 0 ) = 1e-33f;
		c.SolveHeatTransfer( 1 << kA, IntAABB_t{ 0, 0, 0, 259, 259, 0 } );
		return AttrBytes( c, kA );
	};
	std::vector<uint8_t> one = run( 1, true );
	EXPECT_EQ( run( 8, true ), one );
	EXPECT_NE( run( 1, false ), one );
}

TEST( HeatTransfer, EmptyOrOutsideBoxesChangeNothing )
{
	CSOAContainer c;
	MakeGrid( c, 12, 10, 1 );
	FillStorage( c, kA, 4 );
	std::vector<uint8_t> before = AttrBytes( c, kA );
	std::string log = LogOf( [&] {
		c.SolveHeatTransfer( 1 << kA, IntAABB_t{ 5, 0, 0, 4, 9, 0 } );
		c.SolveHeatTransfer( 1 << kA, IntAABB_t{ 20, 0, 0, 30, 9, 0 } );
	} );
	EXPECT_EQ( AttrBytes( c, kA ), before );
	EXPECT_NE( log.find( "SolveHeatTransfer: the box (20, 0, 0)-(30, 9, 0) lies outside" ), std::string::npos ) << log;
	// A box past the grid is clipped to it.
	CSOAContainer d;
	MakeGrid( d, 12, 10, 1 );
	FillStorage( d, kA, 4 );
	c.SolveHeatTransfer( 1 << kA, IntAABB_t{ 0, 0, 0, 11, 9, 0 } );
	d.SolveHeatTransfer( 1 << kA, IntAABB_t{ -3, -3, 0, 40, 9, 5 } );
	EXPECT_EQ( AttrBytes( c, kA ), AttrBytes( d, kA ) );
}
