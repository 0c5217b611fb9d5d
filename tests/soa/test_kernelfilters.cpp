// The kernel filters against direct convolution, bit for bit, at odd kernel sizes, with
// resampling both ways, clamped and wrapped, serial and threaded; source steps that
// need 64 bits; the Sobel and Gaussian kernels; the normalised Sobel edge direction;
// and the arguments refused.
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

enum
{
	kA = 0,
	kB = 1,
	kC = 2,
};

// The three attributes get their types before the storage is allocated. The Gaussian test writes a
// single cell afterwards, so it relies on new cells holding zero.
void MakeGrid( CSOAContainer &c, int cols, int rows, int slices )
{
	c.SetAttributeType( kA, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kB, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kC, SOA_ATTR_FLOAT, true );
	c.AllocateStorage( cols, rows, slices );
}

// Brings a coordinate that may lie outside the axis back into 0..n-1. It needs n above zero, since
// wrapping takes a remainder by n and clamping would return -1 for n = 0.
int64_t Edge( int64_t v, int64_t n, bool bWrap )
{
	if ( bWrap )
	{
		// The C++ remainder takes the sign of v, so a negative one needs n added: with n = 9, v =
		// -1 gives -1 and then 8, and v = 9 gives 0.
		int64_t m = v % n;
		return m < 0 ? m + n : m;
	}
	return v < 0 ? 0 : ( v >= n ? n - 1 : v );
}

// The source coordinate of destination coordinate c: c times the 16.16 step.
int64_t SourceCoord( int64_t c, int64_t nSrc, int64_t nDst )
{
	// The step is truncated to 16.16 before it is multiplied, and the shift truncates again, so
	// nothing rounds up. From 10 source cells to 4, the step is 163840, and coordinate 3 gives
	// 491520 >> 16 = 7, not 8. The 64-bit parameters keep both products from overflowing.
	return ( c * ( nSrc * 65536 / nDst ) ) >> 16;
}

// The convolution written out, cell by cell.
float DirectConvolution( const CSOAContainer &src, int nAttr, int dstCols, int dstRows, int dstSlices, int x, int y, int z, int kw,
	int kh, int kd, const std::vector<float> &k, bool bWrap )
{
	int64_t sx = SourceCoord( x, src.NumCols(), dstCols ), sy = SourceCoord( y, src.NumRows(), dstRows ),
			sz = SourceCoord( z, src.NumSlices(), dstSlices );
	// The loops walk the weights in storage order, x fastest. Float addition depends on order, so
	// reordering them could change the last bits that the test compares. The window starts k / 2
	// cells before the source cell: width 3 covers offsets -1..1, and width 4 covers -2..1. The
	// weights are not flipped, so an impulse comes out as the mirrored kernel.
	float flSum = 0.0f;
	for ( int kz = 0; kz < kd; ++kz )
		for ( int ky = 0; ky < kh; ++ky )
			for ( int kx = 0; kx < kw; ++kx )
				flSum += src.FloatValue( nAttr, int( Edge( sx - kw / 2 + kx, src.NumCols(), bWrap ) ),
							 int( Edge( sy - kh / 2 + ky, src.NumRows(), bWrap ) ), int( Edge( sz - kd / 2 + kz, src.NumSlices(), bWrap ) ) ) *
					k[( size_t( kz ) * kh + ky ) * kw + kx];
	return flSum;
}

// Compares bits, not values: 0.0 and -0.0 differ here, while two NaNs with the same bits match.
bool SameFloat( float a, float b )
{
	return memcmp( &a, &b, 4 ) == 0;
}

// One resampling setup: source and destination extents as columns, rows and slices, then the
// kernel's size on each axis.
struct ConvolutionCase_t
{
	const char *m_pszName;
	int m_Src[3], m_Dst[3];
	int kw, kh, kd;
};

// Even sizes have no middle weight, so they pin down which side gets the extra cell. In the
// 11-wide case the kernel is wider than the 5 source columns, so each window crosses both ends of
// the row.
const ConvolutionCase_t kConvolutionCases[] = {
	{ "Same_3x3", { 13, 11, 1 }, { 13, 11, 1 }, 3, 3, 1 },
	{ "Same_5x3x3", { 9, 7, 5 }, { 9, 7, 5 }, 5, 3, 3 },
	{ "Same_Even2x4", { 10, 9, 1 }, { 10, 9, 1 }, 2, 4, 1 },
	{ "Down_3x3", { 10, 21, 1 }, { 4, 8, 1 }, 3, 3, 1 },
	{ "Up_7x1", { 7, 5, 2 }, { 13, 11, 3 }, 7, 1, 1 },
	{ "Down3D_3x3x3", { 17, 9, 7 }, { 6, 5, 3 }, 3, 3, 3 },
	{ "Wide_11x1", { 5, 3, 1 }, { 5, 3, 1 }, 11, 1, 1 },
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Without it a failing case would be printed as raw bytes.
void PrintTo( const ConvolutionCase_t &c, std::ostream *os )
{
	*os << c.m_pszName;
}

// The weights are multiples of 0.125 from -0.625 to 0.625, which floats hold exactly. They start
// -0.625, -0.125, 0.375 and are not symmetric, so a flipped or transposed kernel changes the
// result. A negative n gives an empty kernel.
std::vector<float> MakeKernel( int n )
{
	std::vector<float> k( size_t( std::max( n, 0 ) ) );
	for ( int i = 0; i < n; ++i )
		k[i] = float( ( i * 37 ) % 11 - 5 ) * 0.125f;
	return k;
}

} // namespace

class FilterFromDirect : public ::testing::TestWithParam<std::tuple<PoolSetup, bool, bool, ConvolutionCase_t>>
{
};

// Filters kA of one container into kB of another and checks each destination cell, padding
// included: real cells against DirectConvolution, padding cells against a snapshot taken before
// the call.
TEST_P( FilterFromDirect, BitForBit )
{
	auto [setup, bThreaded, bWrap, f] = GetParam();
	ScopedPoolSetup pools( setup );
	CSOAContainer src, dst;
	MakeGrid( src, f.m_Src[0], f.m_Src[1], f.m_Src[2] );
	MakeGrid( dst, f.m_Dst[0], f.m_Dst[1], f.m_Dst[2] );
	FillFloatPattern( src, kA );
	FillFloatPattern( dst, kB );
	dst.SetThreadMode( bThreaded ? 1 : 0 );
	std::vector<float> k = MakeKernel( f.kw * f.kh * f.kd );
	// Has to come after the fill and before the filter, since it is the record of what the padding
	// held.
	std::vector<uint8_t> before = AttrBytes( dst, kB );
	AssertWatch w;
	dst.FilterFrom( &src, kA, kB, f.kw, f.kh, f.kd, k.data(), bWrap );
	EXPECT_EQ( w.Count(), 0 ) << w.Last();
	for ( int z = 0; z < f.m_Dst[2]; ++z )
		for ( int y = 0; y < f.m_Dst[1]; ++y )
			for ( int x = 0; x < dst.NumPaddedCols(); ++x )
			{
				float got = dst.FloatValue( kB, x, y, z );
				// The snapshot is indexed by hand: rows lie back to back at the padded width, four
				// bytes to a cell. With 16 padded columns, cell (14, 2, 0) starts at byte (2 * 16
				// + 14) * 4 = 184.
				if ( x >= f.m_Dst[0] )
				{
					// Padding keeps what it held.
					size_t i = ( ( size_t( z ) * f.m_Dst[1] + y ) * dst.NumPaddedCols() + x ) * 4;
					ASSERT_EQ( 0, memcmp( &got, &before[i], 4 ) );
					continue;
				}
				float expected = DirectConvolution( src, kA, f.m_Dst[0], f.m_Dst[1], f.m_Dst[2], x, y, z, f.kw, f.kh, f.kd, k, bWrap );
				ASSERT_TRUE( SameFloat( got, expected ) ) << x << ", " << y << ", " << z << ": " << got << " against " << expected;
			}
	// The label can only be asked of a pool that exists, and only the threaded mode is expected to
	// have used it.
	if ( bThreaded && pools.Pool() )
	{
		EXPECT_EQ( pools.Pool()->LastLabel(), "FilterFrom" );
	}
}

// Two pool setups, two thread modes, two edge rules and seven cases make 56 tests.
INSTANTIATE_TEST_SUITE_P( Kernels, FilterFromDirect,
	::testing::Combine( ::testing::Values( PoolSetup::None, PoolSetup::FourWorkers ), ::testing::Bool(), ::testing::Bool(),
		::testing::ValuesIn( kConvolutionCases ) ),
	[]( const ::testing::TestParamInfo<FilterFromDirect::ParamType> &info ) {
		// All four parameters go into the name because GoogleTest requires the names within a
		// suite to be unique.
		return std::string( PoolSetupName( std::get<0>( info.param ) ) ) + ( std::get<1>( info.param ) ? "_Threaded" : "_Serial" ) +
			( std::get<2>( info.param ) ? "_Wrap_" : "_Clamp_" ) + std::get<3>( info.param ).m_pszName;
	} );

TEST( FilterFrom, UnitKernelCopiesAndPointSamples )
{
	CSOAContainer src, same, half, narrow;
	MakeGrid( src, 10, 8, 1 );
	MakeGrid( same, 10, 8, 1 );
	MakeGrid( half, 5, 4, 1 );
	MakeGrid( narrow, 4, 8, 1 );
	FillFloatPattern( src, kA );
	const float kOne = 1.0f;
	// A single weight of 1 turns the filter into a plain fetch at the source coordinate. No offset
	// ever leaves the grid, so the edge flag, which differs between these calls, cannot affect the
	// result.
	same.FilterFrom( &src, kA, kB, 1, 1, 1, &kOne, false );
	half.FilterFrom( &src, kA, kB, 1, 1, 1, &kOne, true );
	narrow.FilterFrom( &src, kA, kB, 1, 1, 1, &kOne, false );
	const int kNarrowColumns[4] = { 0, 2, 5, 7 };   // step 163840: 2.5 source columns per destination column
	for ( int y = 0; y < 8; ++y )
		for ( int x = 0; x < 10; ++x )
		{
			EXPECT_EQ( same.FloatValue( kB, x, y, 0 ), src.FloatValue( kA, x, y, 0 ) );
			if ( x < 5 && y < 4 )
			{
				EXPECT_EQ( half.FloatValue( kB, x, y, 0 ), src.FloatValue( kA, 2 * x, 2 * y, 0 ) );
			}
			if ( x < 4 )
			{
				EXPECT_EQ( narrow.FloatValue( kB, x, y, 0 ), src.FloatValue( kA, kNarrowColumns[x], y, 0 ) );
			}
		}
}

// From 32768 source cells on an axis, source extent x 65536 leaves 32 bits.
TEST( FilterFrom, WideExtentsStepInSixtyFourBits )
{
	// 40000 * 65536 is 2621440000, past the signed 32-bit limit of 2147483647. The step itself is
	// 131072, and its product with x reaches 2^31 at x = 16384, so the later columns test the
	// second multiplication as well.
	CSOAContainer src, dst;
	MakeGrid( src, 40000, 1, 1 );
	MakeGrid( dst, 20000, 1, 1 );
	for ( int x = 0; x < 40000; ++x )
		src.FloatValue( kA, x, 0, 0 ) = float( x );
	const float kOne = 1.0f;
	dst.FilterFrom( &src, kA, kB, 1, 1, 1, &kOne, false );
	for ( int x = 0; x < 20000; ++x )
		ASSERT_EQ( dst.FloatValue( kB, x, 0, 0 ), float( 2 * x ) ) << x;
}

TEST( FilterFrom, ConstantsStayConstantAndWrappingSpreadsAcrossTheEdge )
{
	CSOAContainer c;
	MakeGrid( c, 9, 6, 1 );
	// A rounded 1/9 does not sum exactly to one, hence the tolerance on the constant.
	const float kBox[9] = { 1.0f / 9, 1.0f / 9, 1.0f / 9, 1.0f / 9, 1.0f / 9, 1.0f / 9, 1.0f / 9, 1.0f / 9, 1.0f / 9 };
	for ( bool bWrap : { false, true } )
	{
		for ( int y = 0; y < 6; ++y )
			for ( int x = 0; x < 9; ++x )
				c.FloatValue( kA, x, y, 0 ) = 0.75f;
		c.FilterFrom( &c, kA, kB, 3, 3, 1, kBox, bWrap );
		for ( int y = 0; y < 6; ++y )
			for ( int x = 0; x < 9; ++x )
				EXPECT_NEAR( c.FloatValue( kB, x, y, 0 ), 0.75f, 1e-6f ) << x << ", " << y;
	}
	// An impulse of 9 under weights of 1/9 leaves 1 in each cell whose window holds it. Wrapped,
	// column 8 reads columns 7, 8 and 0 and so sees it from rows 2 to 4, while column 7 stops at 8
	// and stays exactly zero.
	for ( int y = 0; y < 6; ++y )
		for ( int x = 0; x < 9; ++x )
			c.FloatValue( kA, x, y, 0 ) = ( x == 0 && y == 3 ) ? 9.0f : 0.0f;
	c.FilterFrom( &c, kA, kB, 3, 3, 1, kBox, true );
	EXPECT_FLOAT_EQ( c.FloatValue( kB, 8, 3, 0 ), 1.0f );
	EXPECT_FLOAT_EQ( c.FloatValue( kB, 8, 2, 0 ), 1.0f );
	EXPECT_EQ( c.FloatValue( kB, 7, 3, 0 ), 0.0f );
	// Clamped, column 8 reads 7, 8 and 8 again, so the 1 left by the wrapped call has to be
	// overwritten with zero.
	c.FilterFrom( &c, kA, kB, 3, 3, 1, kBox, false );
	EXPECT_EQ( c.FloatValue( kB, 8, 3, 0 ), 0.0f );
}

TEST( FilterFrom, SobelOnARamp )
{
	CSOAContainer c;
	MakeGrid( c, 10, 5, 1 );
	for ( int y = 0; y < 5; ++y )
		for ( int x = 0; x < 10; ++x )
			c.FloatValue( kA, x, y, 0 ) = float( x );
	c.SobelXFilterFrom( &c, kA, kB, false );
	c.SobelYFilterFrom( &c, kA, kC, false );
	for ( int y = 0; y < 5; ++y )
		for ( int x = 0; x < 10; ++x )
		{
			// Inside the ramp the columns on either side differ by 2, and the weights 1 + 2 + 1
			// make that 8. At either end clamping repeats the edge column, so the difference is 1
			// and the result 4.
			EXPECT_EQ( c.FloatValue( kB, x, y, 0 ), ( x == 0 || x == 9 ) ? 4.0f : 8.0f ) << x << ", " << y;
			EXPECT_EQ( c.FloatValue( kC, x, y, 0 ), 0.0f );
		}
	// The y kernel's first row weighs the row above positively.
	for ( int y = 0; y < 5; ++y )
		for ( int x = 0; x < 10; ++x )
			c.FloatValue( kA, x, y, 0 ) = float( y );
	c.SobelYFilterFrom( &c, kA, kC, false );
	// The row above minus the row below: 4 * 1 - 4 * 3 = -8 at row 2. Row 0 stands in for the row
	// above itself, giving 4 * 0 - 4 * 1 = -4.
	EXPECT_EQ( c.FloatValue( kC, 4, 2, 0 ), -8.0f );
	EXPECT_EQ( c.FloatValue( kC, 4, 0, 0 ), -4.0f );
}

// The Gaussian window is centred, normalised and separable in shape; a negative radius
// leaves an empty window and zeros.
TEST( FilterFrom, GaussianKernelIsCentredAndNormalised )
{
	// Radii, not sizes: a radius r spans 2r + 1 cells, so 0 leaves one cell on that axis.
	struct Case_t
	{
		int rx, ry, rz;
	} kCases[] = { { 1, 1, 0 }, { 2, 1, 1 }, { 0, 3, 0 }, { 20, 15, 0 }, { 6, 6, 6 } };   // the last two on the heap
	for ( const Case_t &k : kCases )
	{
		int kw = 2 * k.rx + 1, kh = 2 * k.ry + 1, kd = 2 * k.rz + 1;
		// The grid holds the whole window around its centre. On an axis with a positive radius the
		// impulse also stays off the border, so clamping repeats only zeros and the impulse is
		// counted once.
		int n = std::max( kw, 3 * k.rx + 2 );
		CSOAContainer c;
		MakeGrid( c, n, std::max( kh, 3 * k.ry + 2 ), kd );
		// An impulse at the centre reproduces the kernel, mirrored.
		int cx = c.NumCols() / 2, cy = c.NumRows() / 2, cz = c.NumSlices() / 2;
		c.FloatValue( kA, cx, cy, cz ) = 1.0f;
		c.GaussianFilterFrom( &c, kA, kB, k.rx, k.ry, k.rz );

		// The expected falloff. For radii 1, 1, 0, S is 4 and cc about 0.375, so a corner weighs
		// about exp(-0.75) = 0.47 before normalising, against 1 at the centre.
		float S = float( ( k.rx + 1 ) * ( k.ry + 1 ) * ( k.rz + 1 ) );
		float cc = 1.0f / ( ( S + S ) * 0.333f );
		std::vector<double> w;
		double flTotal = 0;
		for ( int dz = -k.rz; dz <= k.rz; ++dz )
			for ( int dy = -k.ry; dy <= k.ry; ++dy )
				for ( int dx = -k.rx; dx <= k.rx; ++dx )
				{
					// Offsets are scaled by the radius, so they run from -1 to 1 whatever its
					// size. A radius of 0 has only offset 0, and the divisor of 1 keeps that from
					// becoming 0 / 0.
					double fx = double( dx ) / std::max( k.rx, 1 ), fy = double( dy ) / std::max( k.ry, 1 ), fz = double( dz ) / std::max( k.rz, 1 );
					w.push_back( std::exp( -( fx * fx + fy * fy + fz * fz ) * cc ) );
					flTotal += w.back();
				}
		double flSum = 0;
		// This walk has to keep the z, y, x order in which the weights were pushed, as i is the
		// only link between a cell and its weight.
		size_t i = 0;
		for ( int dz = -k.rz; dz <= k.rz; ++dz )
			for ( int dy = -k.ry; dy <= k.ry; ++dy )
				for ( int dx = -k.rx; dx <= k.rx; ++dx, ++i )
				{
					float v = c.FloatValue( kB, cx + dx, cy + dy, cz + dz );
					EXPECT_NEAR( v, w[i] / flTotal, 1e-6 ) << dx << ", " << dy << ", " << dz;
					// The kernel is its own mirror image, so opposite cells have to match exactly,
					// not just within the tolerance.
					EXPECT_EQ( v, c.FloatValue( kB, cx - dx, cy - dy, cz - dz ) );
					EXPECT_LE( v, c.FloatValue( kB, cx, cy, cz ) );
					flSum += v;
				}
		EXPECT_NEAR( flSum, 1.0, 1e-5 );
	}
	CSOAContainer c;
	MakeGrid( c, 6, 6, 1 );
	FillFloatPattern( c, kA );
	// Filled first so that the zeros below must have been written by the call. Radius -1 gives a
	// side of 2 * -1 + 1 = -1, and a sum over no weights is 0.
	FillFloatPattern( c, kB );
	c.GaussianFilterFrom( &c, kA, kB, -1, 2, 0 );
	for ( int y = 0; y < 6; ++y )
		for ( int x = 0; x < 6; ++x )
			EXPECT_EQ( c.FloatValue( kB, x, y, 0 ), 0.0f );
}

namespace
{

// The edge direction in exact arithmetic.
void ExactSobelEdge( const CSOAContainer &c, int x, int y, bool bWrap, float *pX, float *pY )
{
	// Reads kA in slice 0 with the coordinates brought inside by the same Edge rule as the
	// convolution.
	auto v = [&]( int cx, int cy ) {
		return c.FloatValue( kA, int( Edge( cx, c.NumCols(), bWrap ) ), int( Edge( cy, c.NumRows(), bWrap ) ), 0 );
	};
	float gx = ( v( x + 1, y - 1 ) + 2.0f * v( x + 1, y ) + v( x + 1, y + 1 ) ) - ( v( x - 1, y - 1 ) + 2.0f * v( x - 1, y ) + v( x - 1, y + 1 ) );
	// Row below minus row above, the opposite sign to the kernel of SobelYFilterFrom. The grouping
	// of the sums matters too, because part of the result is compared bit for bit.
	float gy = ( v( x - 1, y + 1 ) + 2.0f * v( x, y + 1 ) + v( x + 1, y + 1 ) ) - ( v( x - 1, y - 1 ) + 2.0f * v( x, y - 1 ) + v( x + 1, y - 1 ) );
	// The direction is scaled from -1..1 to 0..1: a gradient of (3, 4) has length 5 and gives 0.8
	// and 0.9. A zero gradient has no direction and gets the midpoint 0.5 instead of a division by
	// zero.
	float L = std::sqrt( gx * gx + gy * gy );
	*pX = L == 0.0f ? 0.5f : ( gx / L + 1.0f ) * 0.5f;
	*pY = L == 0.0f ? 0.5f : ( gy / L + 1.0f ) * 0.5f;
}

} // namespace

class SobelEdge : public ::testing::TestWithParam<std::tuple<bool, bool, int>>
{
};

// Four-column steps agree with the exact form within the refined estimate; the last
// quad of a row is the exact form itself.
TEST_P( SobelEdge, AgainstTheExactForm )
{
	auto [bWrap, bThreaded, nCols] = GetParam();
	ScopedPoolSetup pools( PoolSetup::FourWorkers );
	CSOAContainer src, dst;
	MakeGrid( src, nCols, 9, 1 );
	MakeGrid( dst, nCols, 9, 1 );
	FillFloatPattern( src, kA );
	for ( int x = 0; x < nCols; x += 3 )
		src.FloatValue( kA, x, 4, 0 ) = src.FloatValue( kA, x, 3, 0 );
	dst.SetThreadMode( bThreaded );
	dst.Normalized3x3SobelEdgeFilterFrom( &src, kA, kB, kC, bWrap );
	// First column of the row's last quad. With 13 columns there are four quads and this is 12, so
	// one column is compared exactly. With 1 or 4 columns it is 0 and the whole row is.
	int nExactFrom = ( dst.NumQuadsPerRow() - 1 ) * 4;
	for ( int y = 0; y < 9; ++y )
		for ( int x = 0; x < nCols; ++x )
		{
			float ex, ey;
			ExactSobelEdge( src, x, y, bWrap, &ex, &ey );
			float gx = dst.FloatValue( kB, x, y, 0 ), gy = dst.FloatValue( kC, x, y, 0 );
			if ( x >= nExactFrom )
			{
				EXPECT_TRUE( SameFloat( gx, ex ) && SameFloat( gy, ey ) ) << x << ", " << y;
			}
			else
			{
				EXPECT_NEAR( gx, ex, 2e-6f ) << x << ", " << y;
				EXPECT_NEAR( gy, ey, 2e-6f ) << x << ", " << y;
			}
		}
}

// Widths 1 and 4 fit in one quad, 5 and 13 leave a single real column in the last one, and 8 and
// 16 fill it.
INSTANTIATE_TEST_SUITE_P( EdgesAndWidths, SobelEdge,
	::testing::Combine( ::testing::Bool(), ::testing::Bool(), ::testing::Values( 1, 4, 5, 8, 13, 16 ) ) );

TEST( SobelEdge, ConstantAndRamp )
{
	CSOAContainer c;
	MakeGrid( c, 12, 6, 1 );
	for ( int y = 0; y < 6; ++y )
		for ( int x = 0; x < 12; ++x )
			c.FloatValue( kA, x, y, 0 ) = 2.5f;
	c.Normalized3x3SobelEdgeFilterFrom( &c, kA, kB, kC, false );
	for ( int y = 0; y < 6; ++y )
		for ( int x = 0; x < 12; ++x )
		{
			// No tolerance: a flat area has a zero gradient, whose result is set directly to 0.5.
			EXPECT_EQ( c.FloatValue( kB, x, y, 0 ), 0.5f );
			EXPECT_EQ( c.FloatValue( kC, x, y, 0 ), 0.5f );
		}
	for ( int y = 0; y < 6; ++y )
		for ( int x = 0; x < 12; ++x )
			c.FloatValue( kA, x, y, 0 ) = float( x );
	c.Normalized3x3SobelEdgeFilterFrom( &c, kA, kB, kC, false );
	for ( int y = 0; y < 6; ++y )
		for ( int x = 1; x < 11; ++x )
		{
			// The gradient is (8, 0), so x comes to (1 + 1) * 0.5 = 1 within the tolerance of the
			// estimate, while y is exactly 0.5 because its zero survives any scaling.
			EXPECT_NEAR( c.FloatValue( kB, x, y, 0 ), 1.0f, 1e-5f );
			EXPECT_EQ( c.FloatValue( kC, x, y, 0 ), 0.5f );
		}
}

TEST( KernelFilters, FilteringAnAttributeIntoItselfIsRefused )
{
	CSOAContainer c, other;
	MakeGrid( c, 12, 10, 1 );
	MakeGrid( other, 12, 10, 1 );
	FillFloatPattern( c, kA );
	FillFloatPattern( c, kB );
	std::vector<uint8_t> a = AttrBytes( c, kA ), b = AttrBytes( c, kB );
	const float kOne = 1.0f;
	for ( int nMode : { 0, 1 } )
	{
		c.SetThreadMode( nMode );
		// Made anew for each thread mode, so the count of 6 covers one pass: one report per
		// refused call.
		AssertWatch w;
		c.FilterFrom( &c, kA, kA, 1, 1, 1, &kOne, false );
		c.SobelXFilterFrom( &c, kB, kB, true );
		c.GaussianFilterFrom( &c, kA, kA, 1, 1, 0 );
		// Either of the two outputs may clash with the source, so this call tests the first and
		// the next one the second.
		c.Normalized3x3SobelEdgeFilterFrom( &c, kA, kA, kC, false );
		c.Normalized3x3SobelEdgeFilterFrom( &c, kB, kC, kB, false );
		// The row-range function is called directly here, so it has to refuse by itself and not
		// rely on FilterFrom.
		c.FilterFromRowsClamp( 0, 10, 0, 1, &c, kA, kA, 1, 1, 1, &kOne );
		EXPECT_EQ( w.Count(), 6 );
		EXPECT_NE( w.Last().find( "cannot be filtered into itself" ), std::string::npos ) << w.Last();
		EXPECT_EQ( AttrBytes( c, kA ), a );
		EXPECT_EQ( AttrBytes( c, kB ), b );
	}
	// The same index of another container is a different attribute.
	AssertWatch w;
	other.FilterFrom( &c, kA, kA, 1, 1, 1, &kOne, false );
	EXPECT_EQ( w.Count(), 0 );
	// The whole buffers can be compared because 12 columns fill three quads and leave no padding.
	EXPECT_EQ( AttrBytes( other, kA ), a );
}

// Any negative radius empties the window, the most negative ones too (their doubled sides leave 32 bits);
// radii whose window has more weights than 32 bits count are refused and change nothing.
TEST( KernelFilters, GaussianRadiiAtTheIntLimits )
{
	CSOAContainer c;
	MakeGrid( c, 8, 6, 2 );
	FillFloatPattern( c, kA );
	FillFloatPattern( c, kB );
	struct Case_t
	{
		// The last entry pairs the largest radius with the most negative one: the negative radius
		// has to win, giving zeros and no refusal. The side for INT32_MIN is -4294967295, which
		// cut to 32 bits would read as 1, a window of one cell.
		int rx, ry, rz;
	} kEmpty[] = { { -1, 0, 0 }, { INT32_MIN, 0, 0 }, { 0, INT32_MIN, 0 }, { 0, 0, INT32_MIN }, { INT32_MAX, INT32_MIN, 0 } };
	for ( const Case_t &k : kEmpty )
	{
		AssertWatch w;
		// Refilled for each case, or the zeros of the previous one would hide a call that wrote
		// nothing.
		FillFloatPattern( c, kB );
		c.GaussianFilterFrom( &c, kA, kB, k.rx, k.ry, k.rz );
		EXPECT_EQ( w.Count(), 0 ) << k.rx << " " << k.ry << " " << k.rz;
		for ( int z = 0; z < 2; ++z )
			for ( int y = 0; y < 6; ++y )
				for ( int x = 0; x < 8; ++x )
					ASSERT_EQ( c.FloatValue( kB, x, y, z ), 0.0f ) << k.rx << " " << k.ry << " " << k.rz << " at " << x << ", " << y;
	}
	// The loop above left zeros, so the attribute is filled again to make any write by a refused
	// call visible.
	FillFloatPattern( c, kB );
	const std::vector<uint8_t> b = AttrBytes( c, kB );
	// A radius of 1 << 30 gives 2147483649 weights, just past the signed 32-bit limit. With 40000
	// twice, each side of 80001 fits but their product does not. With all three at INT32_MAX the
	// product does not fit in 64 bits either.
	const Case_t kHuge[] = { { INT32_MAX, 0, 0 }, { 0, 0, INT32_MAX }, { 1 << 30, 0, 0 }, { 40000, 40000, 0 },
		{ INT32_MAX, INT32_MAX, INT32_MAX } };
	for ( const Case_t &k : kHuge )
	{
		AssertWatch w;
		c.GaussianFilterFrom( &c, kA, kB, k.rx, k.ry, k.rz );
		EXPECT_EQ( w.Count(), 1 ) << k.rx << " " << k.ry << " " << k.rz;
		EXPECT_NE( w.Last().find( "too many weights" ), std::string::npos ) << w.Last();
		EXPECT_EQ( AttrBytes( c, kB ), b );
	}
}

TEST( KernelFilters, OtherBadArgumentsAreRefused )
{
	CSOAContainer c, empty, small;
	MakeGrid( c, 8, 8, 1 );
	MakeGrid( small, 4, 8, 1 );
	MakeGrid( empty, 0, 4, 1 );
	c.SetAttributeType( 5, SOA_ATTR_INT32, true );
	const float kOne = 1.0f;
	AssertWatch w;
	// Six calls, one fault each: no source, an integer source attribute, an integer destination
	// attribute, no kernel, a source without cells, and a source whose extents differ from the
	// destination's.
	c.FilterFrom( nullptr, kA, kB, 1, 1, 1, &kOne, false );
	c.FilterFrom( &c, 5, kB, 1, 1, 1, &kOne, false );
	c.FilterFrom( &c, kA, 5, 1, 1, 1, &kOne, false );
	c.FilterFrom( &c, kA, kB, 3, 3, 1, nullptr, false );
	c.FilterFrom( &empty, kA, kB, 1, 1, 1, &kOne, true );
	c.Normalized3x3SobelEdgeFilterFrom( &small, kA, kB, kC, false );
	EXPECT_EQ( w.Count(), 6 );
	// Filtering into a destination without cells writes nothing and divides by nothing.
	empty.FilterFrom( &c, kA, kB, 1, 1, 1, &kOne, false );
	// The count has not moved: an empty destination is accepted as nothing to do, whereas an empty
	// source is refused.
	EXPECT_EQ( w.Count(), 6 );
}
