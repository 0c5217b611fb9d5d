// The colour fill and the gradient normalisation against plain sweeps of the whole
// grid (or box), bit for bit; the scratch attributes the fill takes, and refuses to
// take; the closed cases of both.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "soa_test_helpers.h"
#include "soa/soacontainer.h"

namespace
{

// The colours must stay at 0, 1 and 2, because the loops below use the colour number k directly as
// the attribute index.
enum
{
	kR = 0,
	kG = 1,
	kB = 2,
	kAlpha = 3,
	kField = 4,
};

void MakeImage( CSOAContainer &c, int cols, int rows, int slices )
{
	for ( int a : { kR, kG, kB, kAlpha, kField } )
		c.SetAttributeType( a, SOA_ATTR_FLOAT, true );
	c.AllocateStorage( cols, rows, slices );
}

// A few covered pixels, some partly covered, most empty.
void FillImage( CSOAContainer &c, uint32_t nSeed )
{
	// A seeded generator with unsigned wrap-around, so two containers of the same size and seed
	// get identical images.
	uint32_t s = nSeed;
	for ( int z = 0; z < c.NumSlices(); ++z )
		for ( int y = 0; y < c.NumRows(); ++y )
			for ( int x = 0; x < c.NumCols(); ++x )
			{
				s = s * 1664525u + 1013904223u;
				uint32_t r = s >> 24;
				// The top byte picks the coverage: below 20 is full, 20 to 39 gives about 0.31 to
				// 0.61, 40 and 41 give 1.5 to try coverage above 1, and the remaining 214 of 256
				// values are empty.
				float a = r < 20 ? 1.0f : ( r < 40 ? float( r ) / 64.0f : ( r < 42 ? 1.5f : 0.0f ) );
				c.FloatValue( kAlpha, x, y, z ) = a;
				// Each colour takes five other bits of s, so 0 to 31 maps onto 0 to 1.
				for ( int k = 0; k < 3; ++k )
					c.FloatValue( k, x, y, z ) = float( ( s >> ( 4 + 5 * k ) ) & 31 ) / 31.0f;
			}
}

// The diffusion over the whole grid, direction after direction, with the grid's faces
// as the edge; the scratch attributes of the call.
void ReferenceBleed( CSOAContainer &c, int nAlpha, const int nScratch[4] )
{
	// Works on copies: g[0] is the weight, starting as alpha, and g[1] to g[3] are the colours
	// multiplied by alpha. The container itself stays unchanged until the last loop, so the sweeps
	// can still read the original alpha from it.
	int nx = c.NumCols(), ny = c.NumRows(), nz = c.NumSlices();
	std::vector<float> g[4];
	auto idx = [&]( int x, int y, int z ) { return ( size_t( z ) * ny + y ) * nx + x; };
	for ( auto &v : g )
		v.resize( size_t( nx ) * ny * nz );
	for ( int z = 0; z < nz; ++z )
		for ( int y = 0; y < ny; ++y )
			for ( int x = 0; x < nx; ++x )
			{
				float a = c.FloatValue( nAlpha, x, y, z );
				g[0][idx( x, y, z )] = a;
				for ( int k = 0; k < 3; ++k )
					g[k + 1][idx( x, y, z )] = c.FloatValue( k, x, y, z ) * a;
			}
	// The bits of d choose the sign of each axis. No z neighbour is read below, so with several
	// slices the sign of z changes just the order of the slices, and each x, y direction runs
	// twice.
	for ( int d = 0; d < ( nz > 1 ? 8 : 4 ); ++d )
	{
		int sx = ( d & 1 ) ? -1 : 1, sy = ( d & 2 ) ? -1 : 1, sz = ( d & 4 ) ? -1 : 1;
		for ( int k = 0; k < nz; ++k )
			for ( int j = 0; j < ny; ++j )
				for ( int i = 0; i < nx; ++i )
				{
					// Cells are visited downwind, so both upwind neighbours already hold this
					// sweep's values. That is how colour crosses the whole grid in one sweep;
					// another order would carry it a single step.
					int x = sx > 0 ? i : nx - 1 - i, y = sy > 0 ? j : ny - 1 - j, z = sz > 0 ? k : nz - 1 - k;
					// Fully covered cells give colour but take none. Written as a negated test, it
					// also skips a NaN alpha.
					if ( !( c.FloatValue( nAlpha, x, y, z ) < 1.0f ) )
						continue;
					bool bX = x - sx >= 0 && x - sx < nx, bY = y - sy >= 0 && y - sy < ny;
					// The corner where a sweep starts has no upwind neighbour. Cells on one face
					// use the single neighbour they have, and the index must not be formed for the
					// other.
					if ( !bX && !bY )
						continue;
					float sums[4];
					for ( int a = 0; a < 4; ++a )
						sums[a] = bX && bY ? g[a][idx( x - sx, y, z )] + g[a][idx( x, y - sy, z )]
										   : ( bX ? g[a][idx( x - sx, y, z )] : g[a][idx( x, y - sy, z )] );
					// Without weight upwind there is nothing to gather.
					if ( !( sums[0] > 0.0f ) )
						continue;
					// Weight and colours grow by the same rule, so their ratio stays a weighted
					// mean colour. Beside a lone pixel of weight 1, the next cells along the row
					// get 0.5, then 0.25.
					for ( int a = 0; a < 4; ++a )
						g[a][idx( x, y, z )] += 0.5f * sums[a];
				}
	}
	for ( int z = 0; z < nz; ++z )
		for ( int y = 0; y < ny; ++y )
			for ( int x = 0; x < nx; ++x )
			{
				float a = c.FloatValue( nAlpha, x, y, z ), w = g[0][idx( x, y, z )];
				// Keeps the division away from zero and leaves cells that gathered next to nothing
				// as they were.
				if ( w > FLT_EPSILON )
				{
					// Blends by the original alpha: at 0.25 the cell keeps a quarter of its own
					// colour and takes three quarters of the gathered mean. The new alpha is the
					// gathered weight, which is not limited to 1.
					for ( int k = 0; k < 3; ++k )
						c.FloatValue( k, x, y, z ) = c.FloatValue( k, x, y, z ) * a + ( g[k + 1][idx( x, y, z )] / w ) * ( 1.0f - a );
					c.FloatValue( nAlpha, x, y, z ) = w;
				}
			}
	(void)nScratch;
}

// Compares bits, so 0.0 and -0.0 differ and a NaN matches the same NaN.
bool SameFloat( float a, float b )
{
	return memcmp( &a, &b, 4 ) == 0;
}

} // namespace

class ColorFillPlainSweep : public ::testing::TestWithParam<std::tuple<int, int, int>>
{
};

// Both images come from the same seed; the reference treats one and the fill the other, and the
// colours and alpha are compared cell by cell.
TEST_P( ColorFillPlainSweep, BitForBit )
{
	auto [cols, rows, slices] = GetParam();
	CSOAContainer c, expected;
	MakeImage( c, cols, rows, slices );
	MakeImage( expected, cols, rows, slices );
	FillImage( c, 17 );
	FillImage( expected, 17 );
	const int kScratch[4] = { 31, 30, 29, 28 };
	ReferenceBleed( expected, kAlpha, kScratch );
	AssertWatch w;
	c.BleedColorsIntoTransparentAreas( kAlpha );
	EXPECT_EQ( w.Count(), 0 ) << w.Last();
	for ( int z = 0; z < slices; ++z )
		for ( int y = 0; y < rows; ++y )
			for ( int x = 0; x < cols; ++x )
				for ( int a : { kR, kG, kB, kAlpha } )
					ASSERT_TRUE( SameFloat( c.FloatValue( a, x, y, z ), expected.FloatValue( a, x, y, z ) ) )
						<< "attribute " << a << " at " << x << ", " << y << ", " << z;
	// The fill takes its scratch attributes from 31 downwards and leaves them defined as
	// per-element floats. Attribute 27 must stay undefined, which shows that it took no more than
	// four.
	for ( int a : kScratch )
		EXPECT_TRUE( c.HasPerElementData( a ) && c.GetAttributeType( a ) == SOA_ATTR_FLOAT ) << a;
	EXPECT_EQ( c.GetAttributeType( 27 ), SOA_ATTR_UNDEFINED );
}

// Besides ordinary flat and thick grids, a single cell has no upwind neighbour at all, and a
// single row has none along y.
INSTANTIATE_TEST_SUITE_P( Grids, ColorFillPlainSweep,
	::testing::Values( std::make_tuple( 13, 11, 1 ), std::make_tuple( 9, 7, 4 ), std::make_tuple( 150, 20, 1 ), std::make_tuple( 40, 35, 3 ),
		std::make_tuple( 1, 1, 1 ), std::make_tuple( 5, 1, 1 ) ) );

// With alpha 1 no cell gathers anything, and the final blend gives c * 1 + c * 0, which is exact.
// The scratch attributes are still taken.
TEST( ColorFill, FullCoverageChangesNothing )
{
	CSOAContainer c;
	MakeImage( c, 10, 8, 1 );
	FillImage( c, 3 );
	c.FillAttr( kAlpha, 1.0f );
	std::vector<uint8_t> before[4] = { AttrBytes( c, kR ), AttrBytes( c, kG ), AttrBytes( c, kB ), AttrBytes( c, kAlpha ) };
	c.BleedColorsIntoTransparentAreas( kAlpha );
	for ( int a = 0; a < 4; ++a )
		EXPECT_EQ( AttrBytes( c, a ), before[a] ) << a;
	for ( int a : { 31, 30, 29, 28 } )
		EXPECT_TRUE( c.HasPerElementData( a ) );
}

// The other cells are not set, so the test counts on new storage reading as zero. All weight stems
// from one pixel, so dividing by it must give that pixel's colour anywhere. The far corner (11, 8)
// is 12 steps away and gets 792 / 4096, about 0.19, from the first sweep.
TEST( ColorFill, OneCoveredPixelColoursEverythingItReaches )
{
	CSOAContainer c;
	MakeImage( c, 12, 9, 1 );
	const float kColor[3] = { 0.25f, 0.5f, 0.875f };
	for ( int k = 0; k < 3; ++k )
		c.FloatValue( k, 4, 3, 0 ) = kColor[k];
	c.FloatValue( kAlpha, 4, 3, 0 ) = 1.0f;
	c.BleedColorsIntoTransparentAreas( kAlpha );
	for ( int y = 0; y < 9; ++y )
		for ( int x = 0; x < 12; ++x )
		{
			EXPECT_GT( c.FloatValue( kAlpha, x, y, 0 ), 0.0f ) << x << ", " << y;
			for ( int k = 0; k < 3; ++k )
				EXPECT_NEAR( c.FloatValue( k, x, y, 0 ), kColor[k], 1e-5f ) << x << ", " << y;
		}
}

// Every slice diffuses on its own, the same way, through eight directions.
TEST( ColorFill, SlicesDoNotExchange )
{
	// Slices 0 and 2 of thick are copies of flat, and slice 1 between them is empty. Any flow
	// along z would give slice 1 some alpha.
	CSOAContainer thick, flat;
	MakeImage( thick, 14, 10, 3 );
	MakeImage( flat, 14, 10, 1 );
	FillImage( flat, 8 );
	for ( int z = 0; z < 3; ++z )
		for ( int y = 0; y < 10; ++y )
			for ( int x = 0; x < 14; ++x )
				for ( int a : { kR, kG, kB, kAlpha } )
					thick.FloatValue( a, x, y, z ) = z == 1 ? 0.0f : flat.FloatValue( a, x, y, 0 );
	thick.BleedColorsIntoTransparentAreas( kAlpha );
	for ( int y = 0; y < 10; ++y )
		for ( int x = 0; x < 14; ++x )
			for ( int a : { kR, kG, kB, kAlpha } )
			{
				EXPECT_TRUE( SameFloat( thick.FloatValue( a, x, y, 0 ), thick.FloatValue( a, x, y, 2 ) ) );
				EXPECT_EQ( thick.FloatValue( kAlpha, x, y, 1 ), 0.0f );   // nothing flowed into the empty slice
			}
}

// The scratch attributes are undefined ones; a constant the caller defined is theirs.
TEST( ColorFill, ScratchNeverTakesADefinedConstant )
{
	CSOAContainer c;
	// Both are defined without per-element data, so a search that looked only for missing storage
	// would wrongly pick them.
	c.SetAttributeType( 31, SOA_ATTR_FLOAT, false );
	c.SetAttributeType( 29, SOA_ATTR_INT32, false );
	MakeImage( c, 10, 6, 1 );
	FillImage( c, 5 );
	c.FillAttr( 31, 42.0f );
	std::vector<uint8_t> constant = AttrBytes( c, 31 );
	c.BleedColorsIntoTransparentAreas( kAlpha );
	EXPECT_EQ( AttrBytes( c, 31 ), constant );
	EXPECT_FALSE( c.HasPerElementBit( 31 ) );
	EXPECT_EQ( c.GetAttributeType( 29 ), SOA_ATTR_INT32 );
	EXPECT_FALSE( c.HasPerElementBit( 29 ) );
	// With 31 and 29 passed over, the search from the top arrives at 30, 28, 27 and 26, and 25
	// stays free.
	for ( int a : { 30, 28, 27, 26 } )
		EXPECT_TRUE( c.HasPerElementData( a ) ) << a;
	EXPECT_EQ( c.GetAttributeType( 25 ), SOA_ATTR_UNDEFINED );

	CSOAContainer expected;
	MakeImage( expected, 10, 6, 1 );
	FillImage( expected, 5 );
	const int kScratch[4] = { 30, 28, 27, 26 };
	ReferenceBleed( expected, kAlpha, kScratch );
	for ( int a : { kR, kG, kB, kAlpha } )
		EXPECT_EQ( AttrBytes( c, a ), AttrBytes( expected, a ) ) << a;
}

TEST( ColorFill, FewerThanFourFreeAttributesChangeNothing )
{
	CSOAContainer c;
	// Defines 5 to 28, odd ones per element and even ones constant, so both kinds have to count as
	// taken.
	for ( int a = 5; a < 29; ++a )
		c.SetAttributeType( a, SOA_ATTR_FLOAT, ( a & 1 ) != 0 );
	c.SetAttributeType( 29, SOA_ATTR_FLOAT, true );
	MakeImage( c, 8, 8, 1 );   // attributes 30 and 31 stay free
	FillImage( c, 6 );
	std::vector<uint8_t> before[4] = { AttrBytes( c, kR ), AttrBytes( c, kG ), AttrBytes( c, kB ), AttrBytes( c, kAlpha ) };
	std::string log = LogOf( [&] { c.BleedColorsIntoTransparentAreas( kAlpha ); } );
	EXPECT_NE( log.find( "2 undefined attributes are free, four are needed" ), std::string::npos ) << log;
	for ( int a = 0; a < 4; ++a )
		EXPECT_EQ( AttrBytes( c, a ), before[a] ) << a;
	// The two free attributes must not be claimed before the shortage is noticed.
	EXPECT_EQ( c.GetAttributeType( 31 ), SOA_ATTR_UNDEFINED );
	EXPECT_EQ( c.GetAttributeType( 30 ), SOA_ATTR_UNDEFINED );
}

TEST( ColorFill, BadAttributesAreRefused )
{
	CSOAContainer c;
	c.SetAttributeType( kR, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kG, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kB, SOA_ATTR_INT32, true );
	c.SetAttributeType( kAlpha, SOA_ATTR_FLOAT, true );
	c.AllocateStorage( 4, 4, 1 );
	AssertWatch w;
	c.BleedColorsIntoTransparentAreas( kAlpha );
	CSOAContainer d;
	MakeImage( d, 4, 4, 1 );
	d.BleedColorsIntoTransparentAreas( 12 );
	// One assert for each call: c has an integer blue, and d is given an alpha attribute with no
	// type. Neither may have claimed scratch by then.
	EXPECT_EQ( w.Count(), 2 );
	EXPECT_EQ( c.GetAttributeType( 31 ), SOA_ATTR_UNDEFINED );
	EXPECT_EQ( d.GetAttributeType( 31 ), SOA_ATTR_UNDEFINED );
}

// ---- gradient normalisation ----

namespace
{

void ReferenceNormalize( CSOAContainer &c, int nAttr, IntAABB_t box )
{
	// A box of one slice gets four directions, though the upwind test below then skips each of its
	// cells.
	bool bThick = box.m_nMaxZ > box.m_nMinZ;
	auto in = [&]( int x, int y, int z ) {
		return x >= box.m_nMinX && x <= box.m_nMaxX && y >= box.m_nMinY && y <= box.m_nMaxY && z >= box.m_nMinZ && z <= box.m_nMaxZ;
	};
	for ( int d = 0; d < ( bThick ? 8 : 4 ); ++d )
	{
		int sx = ( d & 1 ) ? -1 : 1, sy = ( d & 2 ) ? -1 : 1, sz = ( d & 4 ) ? -1 : 1;
		for ( int k = 0; k <= box.m_nMaxZ - box.m_nMinZ; ++k )
			for ( int j = 0; j <= box.m_nMaxY - box.m_nMinY; ++j )
				for ( int i = 0; i <= box.m_nMaxX - box.m_nMinX; ++i )
				{
					int x = sx > 0 ? box.m_nMinX + i : box.m_nMaxX - i, y = sy > 0 ? box.m_nMinY + j : box.m_nMaxY - j,
						z = sz > 0 ? box.m_nMinZ + k : box.m_nMaxZ - k;
					// All three upwind neighbours must lie in the box, so cells outside it are
					// neither read nor written. These face cells keep their values and anchor the
					// sweep.
					if ( !in( x - sx, y, z ) || !in( x, y - sy, z ) || !in( x, y, z - sz ) )
						continue;   // an upwind face of the box
					// The field is updated in place, so a, b and cc already carry the changes of
					// this sweep.
					float v = c.FloatValue( nAttr, x, y, z ), a = c.FloatValue( nAttr, x - sx, y, z ), b = c.FloatValue( nAttr, x, y - sy, z ),
						  cc = c.FloatValue( nAttr, x, y, z - sz );
					float g = std::sqrt( ( v - a ) * ( v - a ) + ( v - b ) * ( v - b ) + ( v - cc ) * ( v - cc ) );
					// Equal neighbours give no direction, and 1 / g would be infinite.
					if ( g == 0.0f )
						continue;
					float r = 1.0f / g;
					// Averages three estimates, each a neighbour plus its share of a unit
					// gradient. With v = 4 and three neighbours at 2, g is 3.464 and the result
					// 2.577, which lies at gradient 1 from them. The order of the additions
					// matters for the exact comparison.
					c.FloatValue( nAttr, x, y, z ) = ( ( v - a ) * r + a + b + ( v - b ) * r + cc + ( v - cc ) * r ) * ( 1.0f / 3.0f );
				}
	}
}

} // namespace

TEST( NormalizeDistanceGradient, AgainstThePlainSweep )
{
	struct Case_t
	{
		// The third case uses an inner box, and since whole attributes are compared, a write
		// outside it fails.
		int cols, rows, slices;
		IntAABB_t box;
	} kCases[] = { { 12, 10, 6, { 0, 0, 0, 11, 9, 5 } }, { 40, 35, 36, { 0, 0, 0, 39, 34, 35 } }, { 17, 15, 9, { 2, 3, 1, 14, 12, 7 } } };
	for ( const Case_t &k : kCases )
	{
		CSOAContainer c, expected;
		MakeImage( c, k.cols, k.rows, k.slices );
		MakeImage( expected, k.cols, k.rows, k.slices );
		FillFloatPattern( c, kField );
		FillFloatPattern( expected, kField );
		ReferenceNormalize( expected, kField, k.box );
		c.NormalizeDistanceGradient( kField, k.box );
		EXPECT_EQ( AttrBytes( c, kField ), AttrBytes( expected, kField ) ) << k.cols << " x " << k.rows << " x " << k.slices;
	}
}

TEST( NormalizeDistanceGradient, ClosedCases )
{
	CSOAContainer c;
	MakeImage( c, 16, 12, 8 );
	IntAABB_t box = { 0, 0, 0, 15, 11, 7 };
	// Refills the whole field, so each part starts from clean values and not from the result of
	// the part before.
	auto fill = [&]( auto f ) {
		for ( int z = 0; z < 8; ++z )
			for ( int y = 0; y < 12; ++y )
				for ( int x = 0; x < 16; ++x )
					c.FloatValue( kField, x, y, z ) = f( x, y, z );
	};
	// One slice thick: every cell is on the upwind z face.
	fill( []( int x, int y, int ) { return float( x * y ); } );
	std::vector<uint8_t> before = AttrBytes( c, kField );
	c.NormalizeDistanceGradient( kField, IntAABB_t{ 0, 0, 3, 15, 11, 3 } );
	EXPECT_EQ( AttrBytes( c, kField ), before );

	// A flat field has no gradient to pull along: it stays as it is, with no NaN.
	fill( []( int, int, int ) { return 2.5f; } );
	before = AttrBytes( c, kField );
	c.NormalizeDistanceGradient( kField, box );
	EXPECT_EQ( AttrBytes( c, kField ), before );

	// Unit slope along x stays; slope 2 moves towards 1.
	fill( []( int x, int, int ) { return float( x ); } );
	c.NormalizeDistanceGradient( kField, box );
	for ( int z = 0; z < 8; ++z )
		for ( int y = 0; y < 12; ++y )
			for ( int x = 0; x < 16; ++x )
				ASSERT_NEAR( c.FloatValue( kField, x, y, z ), float( x ), 1e-4f ) << x << ", " << y << ", " << z;
	// For a cell at 2 with upwind values 0, 2 and 2, g is 2 and the result (1 + 2 + 2) / 3 = 1.67,
	// so each sweep closes part of the gap. The slope is therefore checked against bounds and not
	// an exact value.
	fill( []( int x, int, int ) { return 2.0f * float( x ); } );
	c.NormalizeDistanceGradient( kField, box );
	float flSlope = ( c.FloatValue( kField, 12, 6, 4 ) - c.FloatValue( kField, 4, 6, 4 ) ) / 8.0f;
	EXPECT_LT( flSlope, 2.0f );
	EXPECT_GT( flSlope, 0.9f );
}
