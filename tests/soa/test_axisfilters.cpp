// The axis filters against a plain line-by-line loop, bit for bit, along each axis,
// at odd widths and kernel sizes, serial and threaded; boxes inside the grid write
// nothing outside; kernels past 128 weights are refused; the separable Gaussian and
// its kernel; and the box-filter reduction on both of its paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "soa_test_helpers.h"
#include "soa_test_pools.h"
#include "soa/soacontainer.h"

namespace
{

// Attribute indices for the tests below. The first three hold floats; kInt holds 32-bit integers,
// so a mask that names it shows whether the filters leave non-float data alone.
enum
{
	kA = 0,
	kB = 1,
	kC = 2,
	kInt = 3,
};

enum Axis_t
{
	kAxisX,
	kAxisY,
	kAxisZ,
};

const char *AxisName( Axis_t a )
{
	return a == kAxisX ? "X" : ( a == kAxisY ? "Y" : "Z" );
}

// The types are declared first and the storage is allocated after them. Rows can be padded in
// storage, so code that walks raw bytes has to count with NumPaddedCols, not with cols.
void MakeGrid( CSOAContainer &c, int cols, int rows, int slices )
{
	c.SetAttributeType( kA, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kB, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kC, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kInt, SOA_ATTR_INT32, true );
	c.AllocateStorage( cols, rows, slices );
}

// Every byte, padding included, so that the reference sees what the filter sees.
std::vector<float> Kernel( int n )
{
	std::vector<float> k( static_cast<size_t>( n ) );
	// The weights run 1, 3, 5, 2, 4 sixteenths and then repeat: i = 3 gives 1 + 21 % 5 = 2. From
	// three weights on they are not symmetric, so the two forms in FilterLine give different sums
	// and a wrong choice between them shows in the comparison.
	for ( int i = 0; i < n; ++i )
		k[i] = float( 1 + ( i * 7 ) % 5 ) / 16.0f;
	return k;
}

// One line filtered the plain way: the clamped edge form near the ends, the paired
// symmetric form where the outputs' whole window lies on the line. x lines choose the
// form per group of four outputs and write whole groups.
std::vector<float> FilterLine( const std::vector<float> &line, int nOutputs, const std::vector<float> &w, bool bGroupsOfFour )
{
	// An even size leans left in the clamped form: with n = 4, h is 2 and the four weights fall on
	// offsets -2 to 1. The paired form with the same n uses w[0] to w[2] on offsets -2 to 2.
	const int L = int( line.size() ), n = int( w.size() ), h = n / 2;
	// Positions before the line read its first cell and positions past it read its last. This also
	// serves outputs beyond the end of the line, which exist when nOutputs is rounded up to whole
	// groups.
	auto at = [&]( int j ) { return line[size_t( j < 0 ? 0 : ( j >= L ? L - 1 : j ) )]; };
	std::vector<float> out( static_cast<size_t>( nOutputs ) );
	for ( int i = 0; i < nOutputs; ++i )
	{
		// For groups, i / 4 * 4 is the first output of the group, and the windows of all four must
		// fit. With L = 13 and h = 1, groups 4..7 and 8..11 are interior (11 + 1 <= 12), while
		// 0..3 and 12..15 take the clamped form. Without groups the same line is interior from 1
		// to 11.
		bool bInterior = bGroupsOfFour ? ( i / 4 * 4 >= h && i / 4 * 4 + 3 + h <= L - 1 ) : ( i >= h && i < L - h );
		float acc;
		if ( bInterior )
		{
			// The centre comes first, then the pairs from the outermost inwards, each pair added
			// before it is weighted. Float addition rounds at each step, so another order could
			// change the last bits and break the exact comparison.
			acc = w[h] * line[i];
			for ( int t = 0; t < h; ++t )
				acc = acc + w[t] * ( line[i - h + t] + line[i + h - t] );
		}
		else
		{
			// This form starts from zero and adds the products in index order, using the whole
			// kernel and not just its first half.
			acc = 0.0f;
			for ( int t = 0; t < n; ++t )
				acc = acc + w[t] * at( i - h + t );
		}
		out[i] = acc;
	}
	return out;
}

// The expected container after filtering attributes of the mask along the axis inside box.
void ReferenceFilter( CSOAContainer &c, uint32_t nMask, Axis_t axis, IntAABB_t box, const std::vector<float> &w )
{
	for ( int a = 0; a < 32; ++a )
	{
		// Bits that name an attribute of another type, or one with no type set, are passed over,
		// so such attributes must come out of the filter unchanged.
		if ( !( nMask & ( 1u << a ) ) || c.m_nAttrType[a] != SOA_ATTR_FLOAT )
			continue;
		if ( axis == kAxisX )
		{
			// L counts inclusive bounds. The line is filtered in whole groups of four, so 11 cells
			// take three groups and give 12 outputs, the last one from clamped reads.
			int L = box.m_nMaxX - box.m_nMinX + 1, nQuads = ( L + 3 ) / 4;
			// Surplus outputs are stored only when the box ends at the last column, where they
			// land in padding, and never past the padded row. An 8 wide grid with a box from 1 to
			// 7 has L = 7 and 8 outputs, but 8 - 1 = 7 are written. A box that ends earlier writes
			// exactly L, since the next columns are real cells.
			int nWrite = box.m_nMaxX == c.NumCols() - 1 ? std::min( 4 * nQuads, c.NumPaddedCols() - box.m_nMinX ) : L;
			for ( int z = box.m_nMinZ; z <= box.m_nMaxZ; ++z )
				for ( int y = box.m_nMinY; y <= box.m_nMaxY; ++y )
				{
					// The line is copied out before anything is written back. The filter works in
					// place, and reading cells already replaced would feed outputs into later
					// sums.
					std::vector<float> line;
					for ( int x = box.m_nMinX; x <= box.m_nMaxX; ++x )
						line.push_back( c.FloatValue( a, x, y, z ) );
					std::vector<float> out = FilterLine( line, 4 * nQuads, w, true );
					for ( int i = 0; i < nWrite; ++i )
						c.FloatValue( a, box.m_nMinX + i, y, z ) = out[i];
				}
			continue;
		}
		for ( int z = box.m_nMinZ; z <= box.m_nMaxZ; ++z )
			for ( int y = box.m_nMinY; y <= box.m_nMaxY; ++y )
				for ( int x = box.m_nMinX; x <= box.m_nMaxX; ++x )
				{
					// One line per (x, other axis), started at the box's first cell.
					bool bStart = axis == kAxisY ? y == box.m_nMinY : z == box.m_nMinZ;
					// The whole line is handled at its first cell. Carrying on for the other cells
					// would filter the same data again and read beyond the box.
					if ( !bStart )
						continue;
					std::vector<float> line;
					int L = axis == kAxisY ? box.m_nMaxY - box.m_nMinY + 1 : box.m_nMaxZ - box.m_nMinZ + 1;
					for ( int i = 0; i < L; ++i )
						line.push_back( axis == kAxisY ? c.FloatValue( a, x, y + i, z ) : c.FloatValue( a, x, y, z + i ) );
					// Along y and z the choice of form is made for each output on its own, and
					// exactly L outputs are made, so padding columns are not touched.
					std::vector<float> out = FilterLine( line, L, w, false );
					for ( int i = 0; i < L; ++i )
						( axis == kAxisY ? c.FloatValue( a, x, y + i, z ) : c.FloatValue( a, x, y, z + i ) ) = out[i];
				}
	}
}

// The kernel size passed on is the length of w, so an empty vector asks for a filter with zero
// weights.
void RunFilter( CSOAContainer &c, Axis_t axis, uint32_t nMask, IntAABB_t box, const std::vector<float> &w, bool bThreaded )
{
	switch ( axis )
	{
	case kAxisX: c.FilterInX( nMask, box, int( w.size() ), w.data(), bThreaded ); break;
	case kAxisY: c.FilterInY( nMask, box, int( w.size() ), w.data(), bThreaded ); break;
	default: c.FilterInZ( nMask, box, int( w.size() ), w.data(), bThreaded ); break;
	}
}

// Joins the bytes of the four attributes, so that one comparison covers the container's data,
// including attributes a test did not mean to change.
std::vector<uint8_t> Everything( const CSOAContainer &c )
{
	std::vector<uint8_t> out;
	for ( int a : { kA, kB, kC, kInt } )
	{
		std::vector<uint8_t> b = AttrBytes( c, a );
		out.insert( out.end(), b.begin(), b.end() );
	}
	return out;
}

// One grid, box and kernel size. The extents are columns, rows and slices; the box holds the three
// minima and then the three maxima, both ends inclusive.
struct AxisCase_t
{
	const char *m_pszName;
	int m_Extent[3];
	IntAABB_t m_Box;   // m_nMaxX -1: the whole container
	int m_nKernel;
};

// The sizes vary what the lines meet: k1 has no neighbours at all, k4 is even, and with 3x3x3_k7
// the reach of 3 leaves no interior output. The inner boxes leave cells around them that must
// survive, and the last two cases are larger grids for the threaded runs.
const AxisCase_t kAxisCases[] = {
	{ "Whole_13x9x3_k3", { 13, 9, 3 }, { 0, 0, 0, -1, 0, 0 }, 3 },
	{ "Whole_10x11x4_k9", { 10, 11, 4 }, { 0, 0, 0, -1, 0, 0 }, 9 },
	{ "Whole_32x7x2_k5", { 32, 7, 2 }, { 0, 0, 0, -1, 0, 0 }, 5 },
	{ "Whole_37x5x9_k4", { 37, 5, 9 }, { 0, 0, 0, -1, 0, 0 }, 4 },
	{ "Whole_3x3x3_k7", { 3, 3, 3 }, { 0, 0, 0, -1, 0, 0 }, 7 },
	{ "Whole_21x6x5_k1", { 21, 6, 5 }, { 0, 0, 0, -1, 0, 0 }, 1 },
	{ "Inner_19x13x7_k5", { 19, 13, 7 }, { 3, 2, 1, 13, 11, 5 }, 5 },
	{ "InnerOddEnd_8x9x5_k3", { 8, 9, 5 }, { 1, 1, 1, 7, 7, 3 }, 3 },
	{ "Sixteens_48x6x3_k11", { 48, 6, 3 }, { 16, 0, 0, 47, 5, 2 }, 11 },
	{ "Threaded_64x600x1_k7", { 64, 600, 1 }, { 0, 0, 0, -1, 0, 0 }, 7 },
	{ "ThreadedZ_40x30x30_k5", { 40, 30, 30 }, { 0, 0, 0, -1, 0, 0 }, 5 },
};

void PrintTo( const AxisCase_t &c, std::ostream *os )
{
	*os << c.m_pszName;
}

// Turns the -1 marker into real inclusive bounds, since the filters and ReferenceFilter both need
// a concrete box.
IntAABB_t BoxOf( const AxisCase_t &f )
{
	if ( f.m_Box.m_nMaxX >= 0 )
		return f.m_Box;
	return IntAABB_t{ 0, 0, 0, f.m_Extent[0] - 1, f.m_Extent[1] - 1, f.m_Extent[2] - 1 };
}

} // namespace

// The parameters are the axis, the pool set-up, the thread flag and the case: 3 x 2 x 2 x 11 = 132
// combinations.
class AxisFilterPlainLoop : public ::testing::TestWithParam<std::tuple<Axis_t, PoolSetup, bool, AxisCase_t>>
{
};

// Two containers get the same contents; the reference filters one and the code under test the
// other. Comparing the full storage afterwards checks the results in the box and the untouched
// data around it at once.
TEST_P( AxisFilterPlainLoop, BitForBitAndNothingOutsideTheBox )
{
	auto [axis, setup, bThreaded, f] = GetParam();
	ScopedPoolSetup pools( setup );
	CSOAContainer c, expected;
	MakeGrid( c, f.m_Extent[0], f.m_Extent[1], f.m_Extent[2] );
	MakeGrid( expected, f.m_Extent[0], f.m_Extent[1], f.m_Extent[2] );
	for ( int a : { kA, kB, kC, kInt } )
	{
		// The seed depends on the attribute but not on the container, so the attributes differ
		// from each other while c and expected start equal.
		FillStorage( c, a, 11 + a );
		FillStorage( expected, a, 11 + a );
	}
	c.SetThreadMode( bThreaded );
	std::vector<float> w = Kernel( f.m_nKernel );
	// kB is left out and must keep its bytes. kInt and attribute 20 are named although neither is
	// float data, so the filter has to skip them without an assert.
	const uint32_t nMask = ( 1u << kA ) | ( 1u << kC ) | ( 1u << kInt ) | ( 1u << 20 );
	ReferenceFilter( expected, nMask, axis, BoxOf( f ), w );
	// Created just before the call, so that the count belongs to the filter and not to the set-up.
	AssertWatch watch;
	RunFilter( c, axis, nMask, BoxOf( f ), w, bThreaded );
	EXPECT_EQ( watch.Count(), 0 ) << watch.Last();
	for ( int a : { kA, kB, kC, kInt } )
	{
		std::vector<uint8_t> got = AttrBytes( c, a ), want = AttrBytes( expected, a );
		ASSERT_EQ( got.size(), want.size() );
		// Each cell is four bytes in the float and the integer attributes alike. Comparing bytes
		// tells 0.0 from -0.0 and lets equal NaNs match, which a float comparison would not.
		for ( size_t i = 0; i < got.size(); i += 4 )
		{
			if ( memcmp( &got[i], &want[i], 4 ) == 0 )
				continue;
			// Cells are stored by column, then row, then slice, with padded rows. With 16 padded
			// columns and 9 rows, cell 165 is column 5; 165 / 16 = 10, which is row 1 of slice 1.
			size_t nCell = i / 4;
			ADD_FAILURE() << "attribute " << a << ", column " << nCell % c.NumPaddedCols() << ", row "
						  << nCell / c.NumPaddedCols() % c.NumRows() << ", slice " << nCell / c.NumPaddedCols() / c.NumRows();
			// One report per attribute is enough; a wrong filter would otherwise print a failure
			// for nearly each cell.
			break;
		}
	}
}

INSTANTIATE_TEST_SUITE_P( AxesAndBoxes, AxisFilterPlainLoop,
	::testing::Combine( ::testing::Values( kAxisX, kAxisY, kAxisZ ), ::testing::Values( PoolSetup::None, PoolSetup::FourWorkers ),
		::testing::Bool(), ::testing::ValuesIn( kAxisCases ) ),
	[]( const ::testing::TestParamInfo<AxisFilterPlainLoop::ParamType> &info ) {
		// Joins the four parameters into a name. gtest needs these names to be unique and made of
		// letters, digits and underscores, so the case names must keep to that too.
		return std::string( AxisName( std::get<0>( info.param ) ) ) + "_" + PoolSetupName( std::get<1>( info.param ) ) +
			( std::get<2>( info.param ) ? "_Threaded_" : "_Serial_" ) + std::get<3>( info.param ).m_pszName;
	} );

// The threaded paths do run on the pool under their labels.
TEST( AxisFilters, ThreadedRunsUseThePool )
{
	struct Case_t
	{
		Axis_t axis;
		int cols, rows, slices;
		// Compared exactly with the label the pool saw last, so a change to the label in the
		// filter has to be made here as well.
		const char *pszLabel;
	} kCases[] = { { kAxisX, 64, 2000, 1, "PARALLEL_PROCESS utlsoacontainer:2532" }, { kAxisY, 64, 600, 1, "filterinY" },
		{ kAxisZ, 40, 30, 30, "filterinZ" } };
	for ( const Case_t &k : kCases )
	{
		// A new pool for each axis, so the counts and the label cannot come from the case before.
		ScopedPoolSetup pools( PoolSetup::FourWorkers );
		CSOAContainer c;
		MakeGrid( c, k.cols, k.rows, k.slices );
		FillStorage( c, kA, 3 );
		RunFilter( c, k.axis, 1u << kA, IntAABB_t{ 0, 0, 0, k.cols - 1, k.rows - 1, k.slices - 1 }, Kernel( 5 ), true );
		EXPECT_GT( pools.Pool()->Added(), 0 ) << AxisName( k.axis );
		EXPECT_EQ( pools.Pool()->LastLabel(), k.pszLabel );
	}
}

// A line whose width is not a multiple of four ends inside a quad: its outputs never
// read the padding beyond the line, whatever the padding holds.
TEST( AxisFilters, XOutputsDoNotDependOnPadding )
{
	std::vector<float> w = Kernel( 9 );
	std::vector<std::vector<uint8_t>> results;
	// Three runs differ in nothing but the padding value. The real cells are filled alike each
	// time, so a difference in the results can come only from a read of columns 10 and 11.
	for ( float flPadding : { 0.0f, 1000.0f, -3.5f } )
	{
		CSOAContainer c;
		MakeGrid( c, 10, 3, 1 );
		FillFloatPattern( c, kA );
		for ( int y = 0; y < 3; ++y )
			for ( int x = 10; x < 12; ++x )
				c.FloatValue( kA, x, y, 0 ) = flPadding;
		c.FilterInX( 1u << kA, IntAABB_t{ 0, 0, 0, 9, 2, 0 }, 9, w.data(), false );
		std::vector<uint8_t> real;
		// Gathers the ten real columns and leaves the padding out, because the filter may write
		// whole groups of four at the end of the row.
		for ( int y = 0; y < 3; ++y )
			for ( int x = 0; x < 10; ++x )
			{
				float v = c.FloatValue( kA, x, y, 0 );
				real.insert( real.end(), reinterpret_cast<uint8_t *>( &v ), reinterpret_cast<uint8_t *>( &v ) + 4 );
			}
		results.push_back( real );
	}
	EXPECT_EQ( results[0], results[1] );
	EXPECT_EQ( results[0], results[2] );
}

// Weights that sum to 1 must return a constant unchanged, at clamped ends too. The tolerance
// leaves room for rounding in the weights and in three passes. With 31 weights the reach is 15,
// more than the 11 slices, so the clamped form does much of the work.
TEST( AxisFilters, ConstantLinesStayConstant )
{
	for ( int n : { 1, 3, 5, 9, 31 } )
	{
		std::vector<float> w( static_cast<size_t>( n ) );
		CSOAContainer::BuildSeparableGaussianKernel( w.data(), n );
		CSOAContainer c;
		MakeGrid( c, 23, 19, 11 );
		c.FillAttr( kA, 0.625f );
		IntAABB_t box = { 0, 0, 0, 22, 18, 10 };
		c.FilterInX( 1u << kA, box, n, w.data(), true );
		c.FilterInY( 1u << kA, box, n, w.data(), true );
		c.FilterInZ( 1u << kA, box, n, w.data(), true );
		for ( int z = 0; z < 11; ++z )
			for ( int y = 0; y < 19; ++y )
				for ( int x = 0; x < 23; ++x )
					ASSERT_NEAR( c.FloatValue( kA, x, y, z ), 0.625f, 2e-6f ) << n << ": " << x << ", " << y << ", " << z;
	}
}

TEST( AxisFilters, OnlyTheMaskedFloatAttributesChange )
{
	CSOAContainer c;
	MakeGrid( c, 12, 8, 1 );
	for ( int a : { kA, kB, kC, kInt } )
		FillStorage( c, a, 5 + a );
	// Copies taken before the filter runs; c2 and i belong to kC and kInt.
	std::vector<uint8_t> a = AttrBytes( c, kA ), b = AttrBytes( c, kB ), c2 = AttrBytes( c, kC ), i = AttrBytes( c, kInt );
	std::vector<float> w = Kernel( 3 );
	c.FilterInX( ( 1u << kC ) | ( 1u << kInt ), IntAABB_t{ 0, 0, 0, 11, 7, 0 }, 3, w.data(), false );
	EXPECT_EQ( AttrBytes( c, kA ), a );
	EXPECT_EQ( AttrBytes( c, kB ), b );
	EXPECT_NE( AttrBytes( c, kC ), c2 );
	EXPECT_EQ( AttrBytes( c, kInt ), i );   // not float data: never filtered as floats
}

TEST( AxisFilters, KernelsOutsideOneTo128AreRefusedWithAWarning )
{
	CSOAContainer c;
	MakeGrid( c, 200, 4, 1 );
	FillStorage( c, kA, 1 );
	std::vector<uint8_t> before = Everything( c );
	// Holds 200 weights, so the sizes 129 and 200 are backed by real data and the size alone is
	// the ground for refusal.
	std::vector<float> w( 200, 0.005f );
	IntAABB_t box = { 0, 0, 0, 199, 3, 0 };
	for ( int n : { 129, 200, 0, -4 } )
		for ( Axis_t axis : { kAxisX, kAxisY, kAxisZ } )
		{
			std::string log = LogOf( [&] {
				// A vector cannot have a negative length, so 0 and -4 both arrive here as zero
				// weights. The direct call below passes n itself, which is how -4 reaches the
				// filter.
				RunFilter( c, axis, 1u << kA, box, std::vector<float>( w.begin(), w.begin() + std::max( n, 0 ) ), false );
				if ( n <= 0 )
					c.FilterInX( 1u << kA, box, n, w.data(), false );
			} );
			EXPECT_NE( log.find( "outside 1..128" ), std::string::npos ) << n << " " << AxisName( axis ) << ": " << log;
			EXPECT_EQ( Everything( c ), before );
		}
	// 128 weights are accepted.
	c.FilterInX( 1u << kA, box, 128, w.data(), false );
	// The weights sum to 0.64, so an accepted filter must change the data. This also shows that
	// the equal bytes in the loop were due to the refusal.
	EXPECT_NE( Everything( c ), before );
}

TEST( SeparableGaussian, KernelWeights )
{
	float w3[3], w4[4];
	CSOAContainer::BuildSeparableGaussianKernel( w3, 3 );
	CSOAContainer::BuildSeparableGaussianKernel( w4, 4 );
	// Before scaling, the outer weights are e and the middle one is 1; dividing by 1 + 2e makes
	// the three sum to 1.
	double e = std::exp( -8.0 / 9.0 );
	EXPECT_NEAR( w3[0], e / ( 1 + 2 * e ), 1e-7 );
	EXPECT_NEAR( w3[1], 1 / ( 1 + 2 * e ), 1e-7 );
	// Exact equality: offsets -1 and 1 must give the same bits, not merely close values.
	EXPECT_EQ( w3[0], w3[2] );
	// Offsets -2, -1, 0, 1 with t = |j| / 2 and e = -t^2 / (8 / 12).
	double e4[4] = { std::exp( -1.5 ), std::exp( -0.375 ), 1.0, std::exp( -0.375 ) };
	// The sum is about 2.598, which gives weights near 0.086, 0.265, 0.385 and 0.265. An even
	// kernel has one more weight on the left than on the right.
	double s4 = e4[0] + e4[1] + e4[2] + e4[3];
	for ( int i = 0; i < 4; ++i )
		EXPECT_NEAR( w4[i], e4[i] / s4, 1e-7 ) << i;
	// With a count of zero nothing may be written, so the marker value 7 must survive.
	float w0[1] = { 7.0f };
	CSOAContainer::BuildSeparableGaussianKernel( w0, 0 );
	EXPECT_EQ( w0[0], 7.0f );
}

TEST( SeparableGaussian, FiltersTheAxesWhoseSizeFits )
{
	CSOAContainer c, expected;
	MakeGrid( c, 200, 9, 1 );
	MakeGrid( expected, 200, 9, 1 );
	FillStorage( c, kA, 2 );
	FillStorage( expected, kA, 2 );
	std::vector<uint8_t> before = AttrBytes( c, kA );
	// Size 1 on each axis must leave the data alone; expected gets no matching call, so a change
	// here would fail the comparison below.
	c.SeparableGaussianFilter( 1, 1, 1, 1u << kA );
	c.SeparableGaussianFilter( 3, 10, 2, 1u << kA );   // y and z exceed their extents: only x
	float w[3];
	CSOAContainer::BuildSeparableGaussianKernel( w, 3 );
	IntAABB_t box = { 0, 0, 0, 199, 8, 0 };
	expected.FilterInX( 1u << kA, box, 3, w, true );
	EXPECT_EQ( AttrBytes( c, kA ), AttrBytes( expected, kA ) );

	// Above 128 weights: that axis is skipped with a warning, the others run.
	std::string log = LogOf( [&] { c.SeparableGaussianFilter( 150, 3, 1, 1u << kA ); } );
	EXPECT_NE( log.find( "150 weights along x" ), std::string::npos ) << log;
	// Applied on top of the earlier x pass, because c has kept that result as well.
	expected.FilterInY( 1u << kA, box, 3, w, true );
	EXPECT_EQ( AttrBytes( c, kA ), AttrBytes( expected, kA ) );
	EXPECT_NE( AttrBytes( c, kA ), before );
}

// ---- box-filter reduction ----

namespace
{

// Values that are small multiples of 1/4, so every mean is exact whatever the order.
void FillQuarters( CSOAContainer &c, int nAttr )
{
	// The values lie between 0 and 3 in steps of 0.25, so a sum of eight is at most 24 and
	// dividing by 4 or 8 loses nothing. This is what lets the tests compare with ASSERT_EQ.
	for ( int z = 0; z < c.NumSlices(); ++z )
		for ( int y = 0; y < c.NumRows(); ++y )
			for ( int x = 0; x < c.NumCols(); ++x )
				c.FloatValue( nAttr, x, y, z ) = float( ( x * 3 + y * 5 + z * 7 ) % 13 ) * 0.25f;
}

// The mean of the 2 x 2 source cells at (2x, 2y), or 2 x 2 x 2 with b3D. Indices past the end
// repeat the last cell, which then counts more than once; the divisor stays 4 or 8.
float Mean( const CSOAContainer &src, int x, int y, int z, bool b3D )
{
	auto cl = []( int v, int n ) { return std::min( v, n - 1 ); };
	float s = 0;
	int n = 0;
	for ( int dz = 0; dz < ( b3D ? 2 : 1 ); ++dz )
		for ( int dy = 0; dy < 2; ++dy )
			for ( int dx = 0; dx < 2; ++dx, ++n )
				s += src.FloatValue( kA, cl( 2 * x + dx, src.NumCols() ), cl( 2 * y + dy, src.NumRows() ),
					b3D ? cl( 2 * z + dz, src.NumSlices() ) : 0 );
	return s / float( n );
}

} // namespace

// Source and destination extents as columns, rows and slices. The destination need not be exactly
// half: odd sources appear rounded down and rounded up.
struct QuarterCase_t
{
	const char *m_pszName;
	int m_Src[3], m_Dst[3];
};

class QuarterSize : public ::testing::TestWithParam<std::tuple<PoolSetup, bool, QuarterCase_t>>
{
};

// The destination pulls from src: attribute kA is read and kB of dst is written. The expected
// value is worked out afterwards by Mean from the same source.
TEST_P( QuarterSize, EveryCellIsTheMeanOfItsSourceCells )
{
	auto [setup, bThreaded, q] = GetParam();
	ScopedPoolSetup pools( setup );
	CSOAContainer src, dst;
	MakeGrid( src, q.m_Src[0], q.m_Src[1], q.m_Src[2] );
	MakeGrid( dst, q.m_Dst[0], q.m_Dst[1], q.m_Dst[2] );
	FillQuarters( src, kA );
	// Cells no mean may read: the last column and row of an odd source beyond the
	// destination's reach.
	int nReadCols = 2 * q.m_Dst[0], nReadRows = 2 * q.m_Dst[1];
	// A NaN passes through any sum and equals nothing, so one stray read fails the cell that made
	// it. For 17x16 this marks column 16; when the rows are rounded up, 2 * 8 exceeds 15 and no
	// row is marked.
	for ( int z = 0; z < q.m_Src[2]; ++z )
		for ( int y = 0; y < q.m_Src[1]; ++y )
			for ( int x = 0; x < q.m_Src[0]; ++x )
				if ( x >= nReadCols || y >= nReadRows )
					src.FloatValue( kA, x, y, z ) = NAN;
	dst.SetThreadMode( bThreaded );
	AssertWatch w;
	dst.QuarterSizeAttrWithBoxFilter( &src, kA, kB );
	EXPECT_EQ( w.Count(), 0 ) << w.Last();
	// Decided by the source: one slice gives means of four cells, more give means of eight.
	bool b3D = q.m_Src[2] > 1;
	for ( int z = 0; z < q.m_Dst[2]; ++z )
		for ( int y = 0; y < q.m_Dst[1]; ++y )
			for ( int x = 0; x < q.m_Dst[0]; ++x )
				ASSERT_EQ( dst.FloatValue( kB, x, y, z ), Mean( src, x, y, z, b3D ) ) << x << ", " << y << ", " << z;
}

const QuarterCase_t kQuarterCases[] = {
	{ "Kernel_16x16", { 16, 16, 1 }, { 8, 8, 1 } },
	{ "PerCell_9x9", { 9, 9, 1 }, { 4, 4, 1 } },
	{ "KernelOddWidth_17x16", { 17, 16, 1 }, { 8, 8, 1 } },
	{ "KernelOddRows_32x15", { 32, 15, 1 }, { 16, 7, 1 } },
	// Half the rows rounded up: the last row is the mean of source row 14 taken twice.
	{ "KernelRoundedUpRows_32x15", { 32, 15, 1 }, { 16, 8, 1 } },
	{ "Kernel3D_16x16x4", { 16, 16, 4 }, { 8, 8, 2 } },
	{ "Kernel3D_34x9x5", { 34, 9, 5 }, { 16, 4, 2 } },
	{ "PerCell3D_12x6x6", { 12, 6, 6 }, { 6, 3, 3 } },
	{ "Wide_96x70", { 96, 70, 1 }, { 48, 35, 1 } },
};

void PrintTo( const QuarterCase_t &c, std::ostream *os )
{
	*os << c.m_pszName;
}

INSTANTIATE_TEST_SUITE_P( Paths, QuarterSize,
	::testing::Combine( ::testing::Values( PoolSetup::None, PoolSetup::FourWorkers ), ::testing::Bool(), ::testing::ValuesIn( kQuarterCases ) ),
	[]( const ::testing::TestParamInfo<QuarterSize::ParamType> &info ) {
		return std::string( PoolSetupName( std::get<0>( info.param ) ) ) + ( std::get<1>( info.param ) ? "_Threaded_" : "_Serial_" ) +
			std::get<2>( info.param ).m_pszName;
	} );

// With a queue the call only stores jobs. The count, the unchanged bytes and the idle pool show
// that no work was done before the queue is run.
TEST( QuarterSizeQueue, JobsWaitInTheCallersQueue )
{
	ScopedPoolSetup pools( PoolSetup::FourWorkers );
	CSOAContainer src, dst;
	MakeGrid( src, 64, 64, 1 );
	MakeGrid( dst, 32, 32, 1 );
	FillQuarters( src, kA );
	dst.SetThreadMode( 1 );
	std::vector<uint8_t> before = AttrBytes( dst, kB );
	CCallQueue queue;
	dst.QuarterSizeAttrWithBoxFilter( &src, kA, kB, &queue );
	EXPECT_EQ( queue.Count(), 32 );
	EXPECT_EQ( AttrBytes( dst, kB ), before );
	EXPECT_EQ( pools.Pool()->Added(), 0 );
	// The results exist in dst only after this, so src and dst have to live until the queue has
	// run.
	queue.RunQueuedInParallel( "test", GetSOAThreadPool() );
	for ( int y = 0; y < 32; ++y )
		for ( int x = 0; x < 32; ++x )
			ASSERT_EQ( dst.FloatValue( kB, x, y, 0 ), Mean( src, x, y, 0, false ) );

	// A narrow destination is done at once, queue or not.
	CSOAContainer narrow;
	MakeGrid( narrow, 4, 32, 1 );
	narrow.SetThreadMode( 1 );
	CSOAContainer src8;
	MakeGrid( src8, 8, 64, 1 );
	FillQuarters( src8, kA );
	narrow.QuarterSizeAttrWithBoxFilter( &src8, kA, kB, &queue );
	// Zero also needs the earlier run to have emptied the queue, since the same queue is used
	// again.
	EXPECT_EQ( queue.Count(), 0 );
	EXPECT_EQ( narrow.FloatValue( kB, 3, 31, 0 ), Mean( src8, 3, 31, 0, false ) );
}

// A destination wider than half the source cannot take four-column steps: its cells
// are means of clamped source cells, and nothing past the source is read.
TEST( QuarterSizeQueue, OversizedDestinationsUseClampedCells )
{
	CSOAContainer src, dst;
	MakeGrid( src, 8, 8, 1 );
	MakeGrid( dst, 16, 8, 1 );
	FillQuarters( src, kA );
	// From x = 4 on, both source columns clamp: x = 4 asks for 8 and 9 and gets column 7 twice.
	// Rows from y = 4 on do the same with row 7.
	dst.SetThreadMode( 1 );
	dst.QuarterSizeAttrWithBoxFilter( &src, kA, kB );
	for ( int y = 0; y < 8; ++y )
		for ( int x = 0; x < 16; ++x )
			ASSERT_EQ( dst.FloatValue( kB, x, y, 0 ), Mean( src, x, y, 0, false ) ) << x << ", " << y;
}
