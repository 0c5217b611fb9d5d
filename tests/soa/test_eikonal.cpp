// The eikonal solver: bit for bit against a plain sweep of the whole box, direction
// after direction, in every form and on every worker count; exact values near a
// source; distances from a point source within the first-order bound; frozen cells,
// signs, box faces, the worker count it sets and the box it is given.
#include <gtest/gtest.h>

#include <cfloat>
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
	kField = 0,
	kMask = 1,
	kUndefined = 9,
};

// A dense copy of one attribute, x fastest.
struct Grid_t
{
	int nx, ny, nz;
	std::vector<float> v;
	float &at( int x, int y, int z ) { return v[( size_t( z ) * ny + y ) * nx + x]; }
};

Grid_t ReadGrid( const CSOAContainer &c, int nAttr )
{
	Grid_t g{ c.NumCols(), c.NumRows(), c.NumSlices(), {} };
	g.v.resize( size_t( g.nx ) * g.ny * g.nz );
	for ( int z = 0; z < g.nz; ++z )
		for ( int y = 0; y < g.ny; ++y )
			for ( int x = 0; x < g.nx; ++x )
				g.at( x, y, z ) = c.FloatValue( nAttr, x, y, z );
	return g;
}

// The plain sweep: each direction once over the whole box, every cell updated from its
// neighbours as they are in memory, FLT_MAX across the box faces.
void ReferenceSweep( Grid_t &g, const Grid_t *pMask, IntAABB_t box, float h, bool bSigned )
{
	auto mag = [&]( float f ) { return bSigned ? std::fabs( f ) : f; };
	bool bThick = box.m_nMaxZ > box.m_nMinZ;
	int nDirs = bThick ? 8 : 4;
	auto inBox = [&]( int x, int y, int z ) {
		return x >= box.m_nMinX && x <= box.m_nMaxX && y >= box.m_nMinY && y <= box.m_nMaxY && z >= box.m_nMinZ && z <= box.m_nMaxZ;
	};
	for ( int d = 0; d < nDirs; ++d )
	{
		int sx = ( d & 1 ) ? -1 : 1, sy = ( d & 2 ) ? -1 : 1, sz = ( d & 4 ) ? -1 : 1;
		for ( int k = 0; k <= box.m_nMaxZ - box.m_nMinZ; ++k )
			for ( int j = 0; j <= box.m_nMaxY - box.m_nMinY; ++j )
				for ( int i = 0; i <= box.m_nMaxX - box.m_nMinX; ++i )
				{
					int x = sx > 0 ? box.m_nMinX + i : box.m_nMaxX - i;
					int y = sy > 0 ? box.m_nMinY + j : box.m_nMaxY - j;
					int z = sz > 0 ? box.m_nMinZ + k : box.m_nMaxZ - k;
					if ( pMask && const_cast<Grid_t *>( pMask )->at( x, y, z ) != 0.0f )
						continue;
					float a = inBox( x - sx, y, z ) ? mag( g.at( x - sx, y, z ) ) : FLT_MAX;
					float b = inBox( x, y - sy, z ) ? mag( g.at( x, y - sy, z ) ) : FLT_MAX;
					float r;
					if ( !bThick )
					{
						if ( a > b )
							std::swap( a, b );
						if ( !( a < FLT_MAX ) )
							r = FLT_MAX;
						else
						{
							r = a + h;
							if ( r >= b )
								r = ( a + b + std::sqrt( 2.0f * ( h * h ) - ( a - b ) * ( a - b ) ) ) * 0.5f;
						}
					}
					else
					{
						float c = inBox( x, y, z - sz ) ? mag( g.at( x, y, z - sz ) ) : FLT_MAX;
						if ( a > b )
							std::swap( a, b );
						if ( b > c )
							std::swap( b, c );
						if ( a > b )
							std::swap( a, b );
						r = a + h;
						if ( r >= b )
						{
							r = ( a + b + std::sqrt( 2.0f * ( h * h ) - ( a - b ) * ( a - b ) ) ) * 0.5f;
							if ( r >= c )
								r = ( a + b + c +
										std::sqrt( 3.0f * ( h * h ) - ( a - b ) * ( a - b ) - ( a - c ) * ( a - c ) - ( b - c ) * ( b - c ) ) ) *
									( 1.0f / 3.0f );
						}
					}
					float &v = g.at( x, y, z );
					if ( bSigned && v < 0.0f )
						v = r > -v ? v : -r;
					else
						v = v < r ? v : r;
				}
	}
}

// A field of FLT_MAX with sources at 0 (a few of them negative inside, for the signed
// form), values between, and a mask that freezes some cells.
void Seed( CSOAContainer &c, bool bSigned )
{
	uint32_t s = 12345;
	for ( int z = 0; z < c.NumSlices(); ++z )
		for ( int y = 0; y < c.NumRows(); ++y )
			for ( int x = 0; x < c.NumCols(); ++x )
			{
				s = s * 1664525u + 1013904223u;
				uint32_t r = s >> 24;
				float v = FLT_MAX;
				if ( r < 6 )
					v = 0.0f;
				else if ( r < 12 )
					v = float( r % 5 ) * 0.75f;
				if ( bSigned && ( ( x / 5 + y / 3 ) & 1 ) )
					v = -v;
				c.FloatValue( kField, x, y, z ) = v;
				c.FloatValue( kMask, x, y, z ) = ( r > 250 ) ? 1.0f : 0.0f;
			}
}

struct EikonalCase_t
{
	const char *m_pszName;
	int m_nCols, m_nRows, m_nSlices;
	IntAABB_t m_Box;
	bool m_bSigned, m_bMask;
	float m_flStep;
};

const EikonalCase_t kEikonalCases[] = {
	{ "FlatPlain", 37, 29, 1, { 0, 0, 0, 36, 28, 0 }, false, false, 1.0f },
	{ "FlatSignedMasked", 37, 29, 1, { 0, 0, 0, 36, 28, 0 }, true, true, 0.5f },
	{ "FlatInnerBox", 37, 29, 2, { 3, 5, 1, 30, 20, 1 }, false, true, 1.25f },
	{ "ThickPlain", 19, 17, 6, { 0, 0, 0, 18, 16, 5 }, false, false, 1.0f },
	{ "ThickSigned", 19, 17, 6, { 1, 2, 1, 17, 15, 4 }, true, false, 0.75f },
	{ "ThickSignedMasked", 13, 23, 5, { 0, 0, 0, 12, 22, 4 }, true, true, 1.0f },
};

void PrintTo( const EikonalCase_t &c, std::ostream *os )
{
	*os << c.m_pszName;
}

void Solve( CSOAContainer &c, const EikonalCase_t &e, int nThreads )
{
	if ( e.m_bSigned )
		c.SolveSignedEikonal( kField, e.m_bMask ? kMask : -1, nThreads, e.m_Box, e.m_flStep );
	else
		c.SolveEikonal( kField, e.m_bMask ? kMask : -1, nThreads, e.m_Box, e.m_flStep );
}

void MakeField( CSOAContainer &c, int cols, int rows, int slices )
{
	c.SetAttributeType( kField, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kMask, SOA_ATTR_FLOAT, true );
	c.AllocateStorage( cols, rows, slices );
}

} // namespace

class EikonalAgainstPlainSweep : public ::testing::TestWithParam<std::tuple<PoolSetup, int, EikonalCase_t>>
{
};

TEST_P( EikonalAgainstPlainSweep, BitForBit )
{
	auto [setup, nThreads, e] = GetParam();
	ScopedPoolSetup pools( setup );
	ScopedFastSweepWorkers keep;
	CSOAContainer c;
	MakeField( c, e.m_nCols, e.m_nRows, e.m_nSlices );
	Seed( c, e.m_bSigned );
	Grid_t expected = ReadGrid( c, kField );
	Grid_t mask = ReadGrid( c, kMask );
	std::vector<uint8_t> maskBytes = AttrBytes( c, kMask );
	ReferenceSweep( expected, e.m_bMask ? &mask : nullptr, e.m_Box, e.m_flStep, e.m_bSigned );

	AssertWatch w;
	Solve( c, e, nThreads );
	EXPECT_EQ( w.Count(), 0 ) << w.Last();
	Grid_t got = ReadGrid( c, kField );
	ASSERT_EQ( got.v.size(), expected.v.size() );
	EXPECT_EQ( 0, memcmp( got.v.data(), expected.v.data(), got.v.size() * sizeof( float ) ) );
	for ( size_t i = 0; i < got.v.size(); ++i )
		if ( memcmp( &got.v[i], &expected.v[i], 4 ) != 0 )
		{
			ADD_FAILURE() << "first difference at cell " << i << ": " << got.v[i] << " against " << expected.v[i];
			break;
		}
	EXPECT_EQ( AttrBytes( c, kMask ), maskBytes );
}

INSTANTIATE_TEST_SUITE_P( FormsAndWorkers, EikonalAgainstPlainSweep,
	::testing::Combine( ::testing::Values( PoolSetup::None, PoolSetup::FourWorkers, PoolSetup::Global ),
		::testing::Values( 0, 2, 3, 8, 40 ), ::testing::ValuesIn( kEikonalCases ) ),
	[]( const ::testing::TestParamInfo<EikonalAgainstPlainSweep::ParamType> &info ) {
		return std::string( PoolSetupName( std::get<0>( info.param ) ) ) + "_" + std::to_string( std::get<1>( info.param ) ) +
			"threads_" + std::get<2>( info.param ).m_pszName;
	} );

TEST( Eikonal, SingleSourceGivesExactNeighbours )
{
	CSOAContainer c;
	MakeField( c, 21, 15, 1 );
	c.FillAttr( kField, FLT_MAX );
	c.FloatValue( kField, 10, 7, 0 ) = 0.0f;
	c.SolveEikonal( kField, -1, 1, IntAABB_t{ 0, 0, 0, 20, 14, 0 }, 1.0f );
	EXPECT_EQ( c.FloatValue( kField, 10, 7, 0 ), 0.0f );
	for ( auto [dx, dy] : { std::pair{ 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } } )
		EXPECT_EQ( c.FloatValue( kField, 10 + dx, 7 + dy, 0 ), 1.0f );
	float flDiagonal = ( 1.0f + 1.0f + std::sqrt( 2.0f ) ) * 0.5f;
	for ( auto [dx, dy] : { std::pair{ 1, 1 }, { -1, 1 }, { 1, -1 }, { -1, -1 } } )
		EXPECT_FLOAT_EQ( c.FloatValue( kField, 10 + dx, 7 + dy, 0 ), flDiagonal );
	for ( int y = 0; y < 15; ++y )
		for ( int x = 0; x < 21; ++x )
			EXPECT_TRUE( std::isfinite( c.FloatValue( kField, x, y, 0 ) ) );
}

// One pass solves a point source: every value lies between the true distance and the
// first-order scheme's overestimate, exact along the axes.
TEST( Eikonal, PointSourceWithinTheFirstOrderBound )
{
	struct Case_t
	{
		int n, slices;
		float h;
	} kCases[] = { { 41, 1, 1.0f }, { 41, 1, 0.25f }, { 17, 17, 1.0f } };
	for ( const Case_t &k : kCases )
	{
		CSOAContainer c;
		MakeField( c, k.n, k.n, k.slices );
		for ( int z = 0; z < k.slices; ++z )
			for ( int y = 0; y < k.n; ++y )
				for ( int x = 0; x < k.n; ++x )
					c.FloatValue( kField, x, y, z ) = FLT_MAX;
		int m = k.n / 2, mz = k.slices / 2;
		c.FloatValue( kField, m, m, mz ) = 0.0f;
		c.SolveEikonal( kField, -1, 4, IntAABB_t{ 0, 0, 0, k.n - 1, k.n - 1, k.slices - 1 }, k.h );
		double flWorst = 0.0;
		for ( int z = 0; z < k.slices; ++z )
			for ( int y = 0; y < k.n; ++y )
				for ( int x = 0; x < k.n; ++x )
				{
					double dx = x - m, dy = y - m, dz = z - mz;
					double r = std::sqrt( dx * dx + dy * dy + dz * dz ) * k.h;
					double t = c.FloatValue( kField, x, y, z );
					EXPECT_GE( t, r - 1e-4 * ( r + 1 ) ) << x << ", " << y << ", " << z;
					// The first-order error grows like h log(r / h): a quarter of a step
					// per doubling of the distance, plus one step.
					double flBound = k.h * ( 1.0 + 0.25 * std::log2( 1.0 + r / k.h ) );
					EXPECT_LE( t - r, flBound ) << x << ", " << y << ", " << z;
					flWorst = std::max( flWorst, t - r );
					if ( ( dy == 0 && dz == 0 ) || ( dx == 0 && dz == 0 ) )
					{
						EXPECT_FLOAT_EQ( float( t ), float( r ) );
					}
				}
		EXPECT_GT( flWorst, 0.0 );   // the diagonals do overestimate
	}
}

TEST( Eikonal, CellsBelowTheCandidateAndUnreachedCellsKeepTheirValue )
{
	CSOAContainer c;
	MakeField( c, 8, 8, 1 );
	c.FillAttr( kField, FLT_MAX );
	c.FloatValue( kField, 0, 0, 0 ) = 0.0f;
	c.FloatValue( kField, 3, 0, 0 ) = 0.5f;   // below the 3 the source would give
	// A frozen wall of columns 5 at FLT_MAX: the cells right of it are never reached
	// from the source... except around the wall's ends, so the wall spans all rows.
	for ( int y = 0; y < 8; ++y )
		c.FloatValue( kMask, 5, y, 0 ) = 1.0f;
	c.SolveEikonal( kField, kMask, 0, IntAABB_t{ 0, 0, 0, 7, 7, 0 }, 1.0f );
	EXPECT_EQ( c.FloatValue( kField, 3, 0, 0 ), 0.5f );
	EXPECT_EQ( c.FloatValue( kField, 4, 0, 0 ), 1.5f );
	for ( int y = 0; y < 8; ++y )
		for ( int x = 5; x < 8; ++x )
			EXPECT_EQ( c.FloatValue( kField, x, y, 0 ), FLT_MAX ) << x << ", " << y;
}

TEST( Eikonal, FrozenCellsPassTheirOwnValueOn )
{
	CSOAContainer c;
	MakeField( c, 8, 1, 1 );
	c.FillAttr( kField, FLT_MAX );
	c.FloatValue( kField, 0, 0, 0 ) = 0.0f;
	c.FloatValue( kField, 3, 0, 0 ) = 10.0f;
	c.FloatValue( kMask, 3, 0, 0 ) = -0.5f;   // any non-zero value freezes
	c.SolveEikonal( kField, kMask, 1, IntAABB_t{ 0, 0, 0, 7, 0, 0 }, 1.0f );
	const float kExpected[8] = { 0, 1, 2, 10, 11, 12, 13, 14 };
	for ( int x = 0; x < 8; ++x )
		EXPECT_EQ( c.FloatValue( kField, x, 0, 0 ), kExpected[x] ) << x;
}

TEST( Eikonal, SignedFormKeepsSignsAndUsesMagnitudes )
{
	CSOAContainer c;
	MakeField( c, 8, 1, 1 );
	const float kIn[8] = { 0.0f, -FLT_MAX, -FLT_MAX, -0.5f, FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX };
	for ( int x = 0; x < 8; ++x )
		c.FloatValue( kField, x, 0, 0 ) = kIn[x];
	c.SolveSignedEikonal( kField, -1, 1, IntAABB_t{ 0, 0, 0, 7, 0, 0 }, 1.0f );
	const float kExpected[8] = { 0.0f, -1.0f, -1.5f, -0.5f, 1.5f, 2.5f, -3.5f, 4.5f };
	for ( int x = 0; x < 8; ++x )
		EXPECT_EQ( c.FloatValue( kField, x, 0, 0 ), kExpected[x] ) << x;
}

// The box faces are the domain's edge: a source outside the box reaches nothing inside,
// and nothing outside the box is written.
TEST( Eikonal, BoxFacesActAsTheDomainEdge )
{
	CSOAContainer c;
	MakeField( c, 12, 10, 1 );
	c.FillAttr( kField, FLT_MAX );
	c.FloatValue( kField, 1, 1, 0 ) = 0.0f;   // outside the box
	c.FloatValue( kField, 8, 6, 0 ) = 0.0f;   // inside
	std::vector<uint8_t> before = AttrBytes( c, kField );
	IntAABB_t box = { 3, 2, 0, 9, 8, 0 };
	c.SolveEikonal( kField, -1, 4, box, 1.0f );
	for ( int y = 0; y < 10; ++y )
		for ( int x = 0; x < 12; ++x )
		{
			bool bInside = x >= 3 && x <= 9 && y >= 2 && y <= 8;
			float v = c.FloatValue( kField, x, y, 0 );
			if ( !bInside )
			{
				EXPECT_EQ( 0, memcmp( &v, &before[size_t( y * c.NumPaddedCols() + x ) * 4], 4 ) );
				continue;
			}
			float d = float( std::abs( x - 8 ) + std::abs( y - 6 ) );
			EXPECT_LE( v, d ) << x << ", " << y;   // only the inner source counts
			EXPECT_GE( v, std::sqrt( float( ( x - 8 ) * ( x - 8 ) + ( y - 6 ) * ( y - 6 ) ) ) - 1e-5f );
		}
}

TEST( Eikonal, ThreadsSetTheSharedWorkerCount )
{
	ScopedFastSweepWorkers keep;
	ScopedPoolSetup pools( PoolSetup::FourWorkers );
	CSOAContainer c;
	MakeField( c, 16, 16, 1 );
	Seed( c, false );
	IntAABB_t box = { 0, 0, 0, 15, 15, 0 };
	g_nFastSweepWorkerCount.store( 7 );
	c.SolveEikonal( kField, -1, 0, box, 1.0f );
	c.SolveEikonal( kField, -1, 1, box, 1.0f );
	EXPECT_EQ( g_nFastSweepWorkerCount.load(), 7 );
	EXPECT_EQ( pools.Pool()->Added(), 0 );
	c.SolveEikonal( kField, -1, 40, box, 1.0f );
	EXPECT_EQ( g_nFastSweepWorkerCount.load(), 12 );
	EXPECT_GT( pools.Pool()->Added(), 0 );
	c.SolveSignedEikonal( kField, -1, 3, box, 1.0f );
	EXPECT_EQ( g_nFastSweepWorkerCount.load(), 3 );
}

// Inline and pool results stay the same bits when the caller flushes denormals: the
// pool's workers, which do not, run in the caller's mode.
TEST( Eikonal, WorkersUseTheCallersFloatingPointMode )
{
	ScopedFastSweepWorkers keep;
	ScopedPoolSetup pools( PoolSetup::FourWorkers );
	auto run = []( int nThreads, bool bFlush ) {
		ScopedFlushDenormals fp( bFlush );
		CSOAContainer c;
		MakeField( c, 40, 40, 1 );
		c.FillAttr( kField, FLT_MAX );
		c.FloatValue( kField, 3, 4, 0 ) = 0.0f;
		volatile float flStep = 3e-39f;   // a denormal step
		c.SolveEikonal( kField, -1, nThreads, IntAABB_t{ 0, 0, 0, 39, 39, 0 }, flStep );
		return AttrBytes( c, kField );
	};
	std::vector<uint8_t> inlineFlushed = run( 1, true );
	EXPECT_EQ( run( 8, true ), inlineFlushed );
	EXPECT_NE( run( 1, false ), inlineFlushed );   // the mode does change these results
}

// A box reaching past the grid is clipped to it; one wholly outside is refused with a
// warning and changes nothing.
TEST( Eikonal, BoxIsClippedToTheGridOrRefused )
{
	CSOAContainer a, b;
	MakeField( a, 13, 11, 1 );
	MakeField( b, 13, 11, 1 );
	Seed( a, false );
	Seed( b, false );
	a.SolveEikonal( kField, -1, 1, IntAABB_t{ 0, 0, 0, 12, 10, 0 }, 1.0f );
	b.SolveEikonal( kField, -1, 1, IntAABB_t{ -5, -100, 0, 500, 10, 0 }, 1.0f );
	EXPECT_EQ( AttrBytes( a, kField ), AttrBytes( b, kField ) );

	const IntAABB_t kOutside[] = { { 13, 0, 0, 20, 10, 0 }, { 0, -9, 0, 12, -1, 0 }, { 0, 0, 1, 12, 10, 3 } };
	for ( const IntAABB_t &box : kOutside )
	{
		std::vector<uint8_t> before = AttrBytes( b, kField );
		std::string log = LogOf( [&] { b.SolveEikonal( kField, -1, 4, box, 1.0f ); } );
		EXPECT_NE( log.find( "lies outside the 13 x 11 x 1 grid" ), std::string::npos ) << log;
		EXPECT_EQ( AttrBytes( b, kField ), before );
	}
	// A box with a negative extent is simply empty: nothing changes and nothing is said.
	std::vector<uint8_t> before = AttrBytes( b, kField );
	EXPECT_EQ( LogOf( [&] { b.SolveEikonal( kField, -1, 4, IntAABB_t{ 5, 5, 0, 4, 10, 0 }, 1.0f ); } ), "" );
	EXPECT_EQ( AttrBytes( b, kField ), before );
}

TEST( Eikonal, AttributesThatAreNotFloatDataAreRefused )
{
	CSOAContainer c;
	c.SetAttributeType( kField, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( 2, SOA_ATTR_FLOAT, false );
	c.SetAttributeType( 3, SOA_ATTR_INT32, true );
	c.AllocateStorage( 8, 8, 1 );
	IntAABB_t box = { 0, 0, 0, 7, 7, 0 };
	struct Case_t
	{
		int nAttr, nMask;
	} kCases[] = { { 2, -1 }, { 3, -1 }, { kUndefined, -1 }, { kField, 2 }, { kField, kUndefined }, { 40, -1 } };
	for ( const Case_t &k : kCases )
	{
		AssertWatch w;
		c.SolveEikonal( k.nAttr, k.nMask, 1, box, 1.0f );
		EXPECT_EQ( w.Count(), 1 ) << k.nAttr << " " << k.nMask;
	}
}
