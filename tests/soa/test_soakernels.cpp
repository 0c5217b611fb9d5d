// The container's serial kernels: reductions, samplers, region copy, cropping,
// resampling and the whole-attribute vector kernels, each against a plain per-cell
// reference; and the argument checks that keep mismatched containers apart.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

#include "soa_test_helpers.h"
#include "soa/soacontainer.h"

namespace
{

// Serves two tests here: as a coordinate that the samplers have to refuse, and as a vector
// component whose distance to the target compares false with everything, so no cell can win the
// search.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Writes a value into every padding cell of a float attribute.
void PoisonPadding( CSOAContainer &c, int nAttr, float v )
{
	for ( int z = 0; z < c.NumSlices(); ++z )
		for ( int y = 0; y < c.NumRows(); ++y )
			for ( int x = c.NumCols(); x < c.NumPaddedCols(); ++x )
				c.RowPtrFloat( nAttr, y, z )[x] = v;
}

// Compares exactly, with no tolerance, so callers have to compute the expected vector with the
// same float operations as the kernel. A NaN component makes the result false even for identical
// bits, while 0 and -0 count as equal.
bool SameVector( const Vector &a, const Vector &b )
{
	return a.x == b.x && a.y == b.y && a.z == b.z;
}

} // namespace

// ---- reductions ----

TEST( SOAReductions, PaddingNeverEntersSumAverageOrExtremes )
{
	// The column counts cover a row shorter than a group of four, one that fills a group exactly,
	// and rows that spill one cell into the next group (5 and 17), which is where padding shares a
	// group with real data.
	for ( int cols : { 1, 3, 4, 5, 17 } )
	{
		CSOAContainer c( cols, 3, 2, 0, SOA_ATTR_FLOAT, -1 );
		double flSum = 0;
		float flMin = FLT_MAX, flMax = -FLT_MAX;
		for ( int z = 0; z < 2; ++z )
			for ( int y = 0; y < 3; ++y )
				for ( int x = 0; x < cols; ++x )
				{
					// Gives whole numbers from -6 to 6; for x=1, y=2, z=1 it is (5 + 6 + 11) % 13
					// - 6 = 3. Small whole numbers add without rounding, so the exact comparisons
					// below hold whatever order the kernel sums in.
					float v = float( ( x * 5 + y * 3 + z * 11 ) % 13 ) - 6.0f;
					c.FloatValue( 0, x, y, z ) = v;
					flSum += v;
					flMin = std::min( flMin, v );
					flMax = std::max( flMax, v );
				}
		// 1000 lies above the largest real value, 6, so a leak would raise the sum, the average
		// and the maximum. It could not disturb the minimum, which is why the padding is rewritten
		// with -1000 before that check.
		PoisonPadding( c, 0, 1000.0f );
		EXPECT_EQ( c.SumAttrValue( 0 ), float( flSum ) ) << cols;
		// The divisor is the count of real cells, columns times 3 rows times 2 slices. With 3
		// columns that is 18; dividing by padded cells would give a smaller magnitude even if the
		// padding held zeros.
		EXPECT_EQ( c.AverageAttrValue( 0 ), float( flSum ) / float( cols * 6 ) ) << cols;
		EXPECT_EQ( c.MaxAttrValue( 0 ), flMax ) << cols;
		PoisonPadding( c, 0, -1000.0f );
		EXPECT_EQ( c.MinAttrValue( 0 ), flMin ) << cols;
	}

	// A worked case: 1+2+3+4+5 = 15 over 5 cells is 3. Were the three padding cells of 77 counted
	// as well, the result would be 246 / 8 = 30.75.
	CSOAContainer five( 5, 1, 1, 0, SOA_ATTR_FLOAT, -1 );
	for ( int x = 0; x < 5; ++x )
		five.FloatValue( 0, x, 0, 0 ) = float( x + 1 );
	PoisonPadding( five, 0, 77.0f );
	EXPECT_EQ( five.AverageAttrValue( 0 ), 3.0f );
}

TEST( SOAReductions, ConstantAttributeAnswersItsValue )
{
	// The leading -1 ends the attribute list at once, so the container starts with no attributes.
	// Attribute 0 is then declared with its last argument false, which gives one value shared by
	// the whole grid instead of data per cell.
	CSOAContainer c( 4, 2, 1, -1 );
	c.SetAttributeType( 0, SOA_ATTR_FLOAT, false );
	c.AllocateStorage( 4, 2, 1 );
	c.FloatValue( 0, 0, 0, 0 ) = 7.0f;
	EXPECT_EQ( c.MaxAttrValue( 0 ), 7.0f );
	EXPECT_EQ( c.MinAttrValue( 0 ), 7.0f );
	EXPECT_EQ( c.AverageAttrValue( 0 ), 7.0f );
	// The sum of a constant still counts cells: 7 times the 4 x 2 x 1 grid is 56, although just
	// one value was written.
	EXPECT_EQ( c.SumAttrValue( 0 ), 56.0f );
}

TEST( SOAReductions, RangeNormalize )
{
	// Attribute 0 holds 2, 4, 6, which map to (v - 2) / 4 = 0, 0.5, 1. Attribute 1 is 5
	// throughout, so its range is zero; the expected result is 0 in each cell and not the NaN that
	// 0 / 0 would produce.
	CSOAContainer c( 3, 1, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, -1 );
	for ( int x = 0; x < 3; ++x )
	{
		c.FloatValue( 0, x, 0, 0 ) = float( 2 * ( x + 1 ) );
		c.FloatValue( 1, x, 0, 0 ) = 5.0f;
	}
	c.RangeNormalizeAttr( 0 );
	c.RangeNormalizeAttr( 1 );
	for ( int x = 0; x < 3; ++x )
	{
		EXPECT_EQ( c.FloatValue( 0, x, 0, 0 ), 0.5f * x );
		EXPECT_EQ( c.FloatValue( 1, x, 0, 0 ), 0.0f );
	}
}

TEST( SOAReductions, MeanSquaredDifference )
{
	// The two attributes sit at different indices, 0 and 3, so the test also shows that each
	// container is read at its own index. Five squared differences of 4 make 20, and 20 / 10 real
	// cells is 2; dividing by the 16 padded cells would give 1.25.
	CSOAContainer a( 5, 2, 1, 0, SOA_ATTR_FLOAT, -1 ), b( 5, 2, 1, 3, SOA_ATTR_FLOAT, -1 );
	for ( int y = 0; y < 2; ++y )
		for ( int x = 0; x < 5; ++x )
		{
			a.FloatValue( 0, x, y, 0 ) = float( x );
			b.FloatValue( 3, x, y, 0 ) = float( x ) + ( ( x + y ) % 2 ? 2.0f : 0.0f );
		}
	// Five of the ten cells differ by 2.
	EXPECT_EQ( MeanSquaredAttrDifference( { &a, 0 }, { &b, 3 } ), 2.0f );
}

// ---- samplers ----

class SOASamplers : public ::testing::Test
{
protected:
	// Each cell's value spells its position in decimal digits: (3, 2, 1) holds 1230. The field is
	// also linear along each axis, so an interpolated value can be worked out by hand and a wrong
	// tap shows up in the digit of its axis.
	void SetUp() override
	{
		m_c.SetAttributeType( 0, SOA_ATTR_FLOAT, true );
		m_c.AllocateStorage( 4, 3, 2 );
		for ( int z = 0; z < 2; ++z )
			for ( int y = 0; y < 3; ++y )
				for ( int x = 0; x < 4; ++x )
					m_c.FloatValue( 0, x, y, z ) = float( x * 10 + y * 100 + z * 1000 );
	}
	float V( int x, int y, int z = 0 ) { return m_c.FloatValue( 0, x, y, z ); }
	CSOAContainer m_c;
};

TEST_F( SOASamplers, CellCentresAndEdges )
{
	for ( int y = 0; y < 3; ++y )
		for ( int x = 0; x < 4; ++x )
		{
			// Cell x has its centre at x + 0.5. Sampling there gives that cell full weight, so
			// clamping and wrapping have to agree exactly, edges included.
			EXPECT_EQ( m_c.BilinearSampleAttr( 0, true, x + 0.5f, y + 0.5f ), V( x, y ) );
			EXPECT_EQ( m_c.BilinearSampleAttr( 0, false, x + 0.5f, y + 0.5f ), V( x, y ) );
			EXPECT_EQ( m_c.TrilinearSampleAttr( 0, x + 0.5f, y + 0.5f, 1.5f ), V( x, y, 1 ) );
		}
	EXPECT_EQ( m_c.BilinearSampleAttr( 0, true, 0.25f, 0.5f ), V( 0, 0 ) );
	// 0.25 lies a quarter cell left of the first centre, so column -1 gets weight 0.25 and wraps
	// round to column 3: 0.25 * 30 + 0.75 * 0 = 7.5. In clamp mode, checked just above, both taps
	// fall on column 0.
	EXPECT_EQ( m_c.BilinearSampleAttr( 0, false, 0.25f, 0.5f ), 0.25f * V( 3, 0 ) + 0.75f * V( 0, 0 ) );
	// Clamped past the last centre: the last column.
	EXPECT_EQ( m_c.BilinearSampleAttr( 0, true, 4.25f, 0.5f ), V( 3, 0 ) );
	// Halfway in every direction.
	EXPECT_EQ( m_c.BilinearSampleAttr( 0, true, 1.0f, 2.0f ), ( V( 0, 1 ) + V( 1, 1 ) + V( 0, 2 ) + V( 1, 2 ) ) / 4 );
	// The point midway between eight centres averages them. As the field is linear, that equals
	// the mean of two opposite corners: (0 + 1110) / 2 = 555.
	EXPECT_EQ( m_c.TrilinearSampleAttr( 0, 1.0f, 1.0f, 1.0f ), ( V( 0, 0 ) + V( 1, 1, 1 ) ) / 2 );
}

TEST_F( SOASamplers, BilinearTapsInBothModes )
{
	CSOAContainer g( 4, 4, 1, 0, SOA_ATTR_FLOAT, -1 );
	BilinearTap_t taps[4];
	// At the corner, clamping moves the outside taps onto cell (0, 0). The four taps are still
	// reported separately with 0.25 each; they are not merged into one of weight 1.
	ASSERT_TRUE( g.ComputeBilinearTaps( taps, true, 0.0f, 0.0f ) );
	for ( const BilinearTap_t &t : taps )
	{
		EXPECT_EQ( t.m_nCol, 0 );
		EXPECT_EQ( t.m_nRow, 0 );
		EXPECT_EQ( t.m_nSlice, 0 );
		EXPECT_EQ( t.m_flWeight, 0.25f );
	}
	ASSERT_TRUE( g.ComputeBilinearTaps( taps, false, 0.0f, 0.0f ) );
	// In wrap mode the outside taps go to column 3 and row 3. The arrays also fix the order of the
	// taps: the column changes fastest, and the lower-coordinate row (here the wrapped one) comes
	// first.
	const int cols[4] = { 3, 0, 3, 0 }, rows[4] = { 3, 3, 0, 0 };
	for ( int i = 0; i < 4; ++i )
	{
		EXPECT_EQ( taps[i].m_nCol, cols[i] ) << i;
		EXPECT_EQ( taps[i].m_nRow, rows[i] ) << i;
	}
	// Wrapped sampling at normalised coordinates agrees with the cell-space sampler.
	for ( float u : { 0.0f, 0.1f, 0.5f, 0.93f } )
		for ( float v : { 0.0f, 0.3f, 0.99f } )
			EXPECT_NEAR( m_c.SampleAttrWrapped( 0, u, v ), m_c.BilinearSampleAttr( 0, false, 4 * u, 3 * v ), 1e-3f ) << u << " " << v;
}

// Coordinates that would put an interpolation index outside the grid (or are not
// numbers at all) are refused rather than read past the attribute.
TEST_F( SOASamplers, CoordinatesOutsideTheGridAreRefused )
{
	AssertWatch w;
	struct Case_t
	{
		const char *name;
		std::function<float()> sample;
	};
	// Taking 0.5 off a coordinate gives its position among the centres. 4.5 becomes 4 in a grid of
	// columns 0 to 3, and y = 3.5 becomes row 3 of 0 to 2. -3.51 becomes -4.01, which one added
	// width of 4 leaves negative. A hair below 0.5 becomes a tiny negative number, and adding 4
	// rounds it to exactly 4.0 in float, one past the last column.
	const Case_t cases[] = {
		{ "clamp at far edge", [&] { return m_c.BilinearSampleAttr( 0, true, 4.5f, 1.0f ); } },
		{ "clamp NaN", [&] { return m_c.BilinearSampleAttr( 0, true, 1.0f, kNaN ); } },
		{ "wrap too far left", [&] { return m_c.BilinearSampleAttr( 0, false, 0.5f - 4.0f - 0.01f, 1.0f ); } },
		{ "wrap far edge", [&] { return m_c.BilinearSampleAttr( 0, false, 1.0f, 3.5f ); } },
		{ "wrap rounds onto the extent", [&] { return m_c.BilinearSampleAttr( 0, false, 0.5f - 1e-7f, 1.0f ); } },
		{ "trilinear past last slice", [&] { return m_c.TrilinearSampleAttr( 0, 1.0f, 1.0f, 2.5f ); } },
		{ "wrapped infinite", [&] { return m_c.SampleAttrWrapped( 0, std::numeric_limits<float>::infinity(), 0.5f ); } },
		{ "wrapped beyond one wrap", [&] { return m_c.SampleAttrWrapped( 0, -1.5f, 0.5f ); } },
	};
	int64_t n = 0;
	for ( const Case_t &t : cases )
	{
		EXPECT_EQ( t.sample(), 0.0f ) << t.name;
		// n is the running count of expected assertions. A case that raises none, or more than
		// one, fails under its own name.
		EXPECT_EQ( w.Count(), ++n ) << t.name;
	}
	// Far out in clamp mode on the negative side stays valid.
	EXPECT_EQ( m_c.BilinearSampleAttr( 0, true, -1e30f, 0.5f ), V( 0, 0 ) );
	EXPECT_EQ( w.Count(), n );
}

// ---- region copy, crop and resampling ----

TEST( SOARegionCopy, BoxLandsAtTheDestinationCornerForEveryType )
{
	// The four attributes differ in element size and layout, so a copy has to use the right stride
	// for each type. The integer patterns are unique per cell, and the 64-bit one puts x above bit
	// 40, so a copy that kept just the low 32 bits would be noticed.
	CSOAContainer src( 9, 5, 3, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_VECTOR, 2, SOA_ATTR_INT32, 3, SOA_ATTR_64BIT, -1 );
	FillFloatPattern( src, 0 );
	FillVectorPattern( src, 1 );
	for ( int z = 0; z < 3; ++z )
		for ( int y = 0; y < 5; ++y )
			for ( int x = 0; x < 9; ++x )
			{
				*reinterpret_cast<int32_t *>( src.CellPtr( 2, x, y, z ) ) = x + 16 * y + 256 * z;
				*reinterpret_cast<int64_t *>( src.CellPtr( 3, x, y, z ) ) = -( int64_t( x ) << 40 ) - y * 16 - z;
			}

	struct Case_t
	{
		int x0, x1, y0, y1, z0, z1, dx, dy, dz;
	};
	// Box bounds are inclusive: x 1 to 6 is six columns. The second box starts off a group
	// boundary and ends exactly at the far corner of the destination (columns 1 to 6, rows 1 to 5,
	// slice 1). The third is a single cell moved from (0, 4, 2) to (6, 0, 0).
	for ( const Case_t &t : { Case_t{ 1, 6, 1, 3, 1, 2, 0, 0, 0 }, Case_t{ 3, 8, 0, 4, 0, 0, 1, 1, 1 }, Case_t{ 0, 0, 4, 4, 2, 2, 6, 0, 0 } } )
	{
		CSOAContainer dst( 7, 6, 2, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_VECTOR, 2, SOA_ATTR_INT32, 3, SOA_ATTR_64BIT, -1 );
		AssertWatch w;
		dst.CopyRegionFrom( src, t.x0, t.x1, t.y0, t.y1, t.z0, t.z1, t.dx, t.dy, t.dz );
		ASSERT_EQ( w.Count(), 0 );
		for ( int z = 0; z < 2; ++z )
			for ( int y = 0; y < 6; ++y )
				for ( int x = 0; x < 7; ++x )
				{
					// Maps a destination cell back to its source; in the second case (1, 1, 1)
					// comes from (3, 0, 0). Cells that map outside the box are expected to hold
					// the zeros of a new container, so a copy that spills into neighbours fails
					// here.
					int sx = x - t.dx + t.x0, sy = y - t.dy + t.y0, sz = z - t.dz + t.z0;
					bool bIn = sx >= t.x0 && sx <= t.x1 && sy >= t.y0 && sy <= t.y1 && sz >= t.z0 && sz <= t.z1;
					float f = bIn ? src.FloatValue( 0, sx, sy, sz ) : 0.0f;
					Vector v = bIn ? src.GetVector( 1, sx, sy, sz ) : Vector{ 0, 0, 0 };
					int32_t i = bIn ? *reinterpret_cast<int32_t *>( src.CellPtr( 2, sx, sy, sz ) ) : 0;
					int64_t l = bIn ? *reinterpret_cast<int64_t *>( src.CellPtr( 3, sx, sy, sz ) ) : 0;
					ASSERT_EQ( dst.FloatValue( 0, x, y, z ), f ) << x << " " << y << " " << z;
					ASSERT_TRUE( SameVector( dst.GetVector( 1, x, y, z ), v ) ) << x << " " << y << " " << z;
					ASSERT_EQ( *reinterpret_cast<int32_t *>( dst.CellPtr( 2, x, y, z ) ), i );
					ASSERT_EQ( *reinterpret_cast<int64_t *>( dst.CellPtr( 3, x, y, z ) ), l );
				}
	}
}

TEST( SOARegionCopy, BoxesOutsideEitherContainerAreRefused )
{
	CSOAContainer src( 8, 4, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_VECTOR, -1 ), dst( 4, 4, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, -1 );
	FillFloatPattern( src, 0 );
	// The bytes of attribute 0 are kept so that the end of the test can show that the calls were
	// refused before any write, not cut down to the part that fits.
	std::vector<uint8_t> before = AttrBytes( dst, 0 );
	AssertWatch w;
	dst.CopyAttrRegionFrom( src, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0 );    // 8 columns into 4
	dst.CopyAttrRegionFrom( src, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0 );    // x1 < x0
	dst.CopyAttrRegionFrom( src, 0, 0, 0, 1, 3, 4, 0, 0, 0, 0, 0 );    // rows past the source
	dst.CopyAttrRegionFrom( src, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0 );    // corner leaves no room
	dst.CopyAttrRegionFrom( src, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0 );   // negative origin
	dst.CopyAttrRegionFrom( src, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, -1 );   // negative corner
	dst.CopyAttrRegionFrom( src, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0 );    // vector into float
	dst.CopyAttrRegionFrom( src, 0, 33, 0, 1, 0, 0, 0, 0, 0, 0, 0 );   // no such attribute
	EXPECT_EQ( w.Count(), 8 );
	EXPECT_EQ( AttrBytes( dst, 0 ), before );
}

TEST( SOACrop, KeepsTheBoxAndResetsConstants )
{
	CSOAContainer c( 9, 6, 3, 0, SOA_ATTR_FLOAT, 2, SOA_ATTR_VECTOR, -1 );
	c.SetAttributeType( 5, SOA_ATTR_FLOAT, false );
	FillFloatPattern( c, 0 );
	FillVectorPattern( c, 2 );
	c.FloatValue( 5, 0, 0, 0 ) = 3.0f;

	// An unchanged data block shows that Crop did not rebuild the storage. The six boxes are the
	// full extent, which leaves nothing to do, then one too wide (5 + 5 > 9), one too tall (4 + 3
	// > 6), one too deep (2 + 2 > 3), a negative origin and a width of zero.
	uint8_t *pData = c.m_pDataBlock;
	for ( auto box : { std::array<int, 6>{ 0, 0, 0, 9, 6, 3 }, std::array<int, 6>{ 5, 0, 0, 5, 1, 1 },
			  std::array<int, 6>{ 0, 4, 0, 1, 3, 1 }, std::array<int, 6>{ 0, 0, 2, 1, 1, 2 }, std::array<int, 6>{ -1, 0, 0, 2, 2, 1 },
			  std::array<int, 6>{ 0, 0, 0, 0, 2, 1 } } )
	{
		c.Crop( box[0], box[1], box[2], box[3], box[4], box[5] );
		EXPECT_EQ( c.m_pDataBlock, pData );
		EXPECT_EQ( c.NumCols(), 9 );
	}

	// An uncropped twin with the same patterns, needed because a successful crop replaces the data
	// it would otherwise be compared with.
	CSOAContainer ref( 9, 6, 3, 0, SOA_ATTR_FLOAT, 2, SOA_ATTR_VECTOR, -1 );
	FillFloatPattern( ref, 0 );
	FillVectorPattern( ref, 2 );
	// The arguments are the origin (3, 1, 1) and then the size 5 x 4 x 2, so new cell (0, 0, 0) is
	// old cell (3, 1, 1). The constant attribute 5 keeps its type, but its value of 3 goes back to
	// 0 and has to be set again after a crop.
	c.Crop( 3, 1, 1, 5, 4, 2 );
	ASSERT_EQ( c.NumCols(), 5 );
	ASSERT_EQ( c.NumRows(), 4 );
	ASSERT_EQ( c.NumSlices(), 2 );
	EXPECT_EQ( c.m_nAttrType[5], SOA_ATTR_FLOAT );
	EXPECT_EQ( c.FloatValue( 5, 0, 0, 0 ), 0.0f );
	for ( int z = 0; z < 2; ++z )
		for ( int y = 0; y < 4; ++y )
			for ( int x = 0; x < 5; ++x )
			{
				ASSERT_EQ( c.FloatValue( 0, x, y, z ), ref.FloatValue( 0, x + 3, y + 1, z + 1 ) );
				ASSERT_TRUE( SameVector( c.GetVector( 2, x, y, z ), ref.GetVector( 2, x + 3, y + 1, z + 1 ) ) );
			}
}

TEST( SOAResample, NearestColumnsRowsAndSlices )
{
	struct Case_t
	{
		int srcCols, srcRows, srcSlices, cols, rows, slices;
		std::vector<int> expectCols, expectRows, expectSlices;
	};
	// Columns take floor(x * source / destination): 5 to 3 gives 0, 1.67, 3.33, so 0, 1, 3. Rows
	// and slices follow another rule, under which the last one takes the last of the source: one
	// row made from five reads row 4, and one slice made from two reads slice 1.
	const Case_t cases[] = {
		{ 8, 2, 1, 4, 2, 1, { 0, 2, 4, 6 }, { 0, 1 }, { 0 } },
		{ 20, 5, 1, 5, 1, 1, { 0, 4, 8, 12, 16 }, { 4 }, { 0 } },
		{ 10, 3, 2, 5, 5, 1, { 0, 2, 4, 6, 8 }, { 0, 0, 1, 1, 2 }, { 1 } },
		{ 5, 2, 3, 3, 2, 3, { 0, 1, 3 }, { 0, 1 }, { 0, 1, 2 } },
		{ 3, 1, 1, 7, 1, 1, { 0, 0, 0, 1, 1, 2, 2 }, { 0 }, { 0 } },
		{ 6, 2, 1, 6, 3, 1, { 0, 1, 2, 3, 4, 5 }, { 0, 0, 1 }, { 0 } },
		{ 4, 1, 1, 1, 1, 1, { 0 }, { 0 }, { 0 } },
	};
	for ( const Case_t &t : cases )
	{
		CSOAContainer src( t.srcCols, t.srcRows, t.srcSlices, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_VECTOR, -1 );
		CSOAContainer dst( t.cols, t.rows, t.slices, 0, SOA_ATTR_FLOAT, 4, SOA_ATTR_VECTOR, -1 );
		FillFloatPattern( src, 0 );
		FillVectorPattern( src, 1 );
		dst.ResampleAttrFrom( src, 0 );
		// The optional third argument is the destination attribute; the call above leaves it out
		// and writes to the source's own index.
		dst.ResampleAttrFrom( src, 1, 4 );
		for ( int z = 0; z < t.slices; ++z )
			for ( int y = 0; y < t.rows; ++y )
				for ( int x = 0; x < t.cols; ++x )
				{
					int sx = t.expectCols[x], sy = t.expectRows[y], sz = t.expectSlices[z];
					ASSERT_EQ( dst.FloatValue( 0, x, y, z ), src.FloatValue( 0, sx, sy, sz ) )
						<< t.srcCols << "->" << t.cols << " at " << x << " " << y << " " << z;
					ASSERT_TRUE( SameVector( dst.GetVector( 4, x, y, z ), src.GetVector( 1, sx, sy, sz ) ) )
						<< t.srcCols << "->" << t.cols << " at " << x << " " << y << " " << z;
				}
	}
}

TEST( SOAResample, MismatchedTypesAndEmptySourcesAreRefused )
{
	CSOAContainer src( 8, 2, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_VECTOR, -1 ), dst( 4, 2, 1, 0, SOA_ATTR_VECTOR, 1, SOA_ATTR_FLOAT, -1 );
	CSOAContainer empty( 0, 0, 0, 0, SOA_ATTR_FLOAT, -1 );
	std::vector<uint8_t> before = AttrBytes( dst, 0 );
	AssertWatch w;
	dst.ResampleAttrFrom( src, 0 );
	dst.ResampleAttrFrom( src, 1 );
	// Both attributes here are float, so the empty source is the sole reason to refuse. The two
	// calls before it fail on type, since the containers hold float and vector at swapped indices.
	dst.ResampleAttrFrom( empty, 0, 1 );
	EXPECT_EQ( w.Count(), 3 );
	EXPECT_EQ( AttrBytes( dst, 0 ), before );
}

// ---- whole-attribute kernels ----

TEST( SOAVectorKernels, PackUnpackScaleMultiplyAndFill )
{
	CSOAContainer f( 7, 3, 2, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, 2, SOA_ATTR_FLOAT, 3, SOA_ATTR_FLOAT, 4, SOA_ATTR_FLOAT, 5,
		SOA_ATTR_FLOAT, -1 );
	CSOAContainer v( 7, 3, 2, 0, SOA_ATTR_VECTOR, 1, SOA_ATTR_VECTOR, 2, SOA_ATTR_VECTOR, -1 );
	for ( int a = 0; a < 3; ++a )
		FillFloatPattern( f, a );
	// The calls form a chain and their order matters: pack into 0, scale 0 into 1, fill 2,
	// multiply 2 by 1 in place, then unpack 2 into floats 3 to 5. Inputs 0 to 2 of f stay
	// untouched, so the loop below can recompute each stage from them.
	v.PackVectorAttrFrom( f, 0, 0, 1, 2 );
	v.ScaleVectorAttrFrom( v, 0, 1, Vector{ 2.0f, -0.5f, 0.25f } );
	v.FillVectorAttr( 2, Vector{ 3.0f, 5.0f, -1.0f } );
	v.MultiplyVectorAttrBy( v, 1, 2 );
	f.UnpackVectorAttrFrom( v, 2, 3, 4, 5 );
	for ( int z = 0; z < 2; ++z )
		for ( int y = 0; y < 3; ++y )
			for ( int x = 0; x < 7; ++x )
			{
				Vector p{ f.FloatValue( 0, x, y, z ), f.FloatValue( 1, x, y, z ), f.FloatValue( 2, x, y, z ) };
				ASSERT_TRUE( SameVector( v.GetVector( 0, x, y, z ), p ) );
				Vector s{ p.x * 2.0f, p.y * -0.5f, p.z * 0.25f };
				ASSERT_TRUE( SameVector( v.GetVector( 1, x, y, z ), s ) );
				Vector m{ 3.0f * s.x, 5.0f * s.y, -1.0f * s.z };
				ASSERT_TRUE( SameVector( v.GetVector( 2, x, y, z ), m ) );
				ASSERT_TRUE( SameVector( Vector{ f.FloatValue( 3, x, y, z ), f.FloatValue( 4, x, y, z ), f.FloatValue( 5, x, y, z ) }, m ) );
			}

	// Adds a constant vector after storage was allocated. Its four lanes have to be filled alike,
	// and a read at a far cell such as (5, 2, 1) has to return the same value.
	v.SetAttributeType( 6, SOA_ATTR_VECTOR, false );
	v.FillVectorAttr( 6, Vector{ 1.0f, 2.0f, 3.0f } );
	for ( int lane = 0; lane < 4; ++lane )
		EXPECT_TRUE( SameVector( v.GetVector( 6, lane, 0, 0 ), Vector{ 1.0f, 2.0f, 3.0f } ) );
	EXPECT_TRUE( SameVector( v.GetVector( 6, 5, 2, 1 ), Vector{ 1.0f, 2.0f, 3.0f } ) );
}

TEST( SOAVectorKernels, NormalizeGivesUnitLength )
{
	CSOAContainer v( 5, 2, 1, 0, SOA_ATTR_VECTOR, -1 );
	FillVectorPattern( v, 0 );
	// A very short vector, squared length 1e-6, in the last real column, where its group of four
	// also holds padding. It has to come out at unit length like the others.
	v.SetVector( 0, 4, 1, 0, Vector{ 1e-3f, 0.0f, 0.0f } );
	v.NormalizeVectorAttr( 0 );
	for ( int y = 0; y < 2; ++y )
		for ( int x = 0; x < 5; ++x )
		{
			Vector n = v.GetVector( 0, x, y, 0 );
			EXPECT_NEAR( std::sqrt( n.x * n.x + n.y * n.y + n.z * n.z ), 1.0f, 1e-5f ) << x << " " << y;
		}
}

TEST( SOAVectorKernels, StandardDeviationClampsNegativeVariance )
{
	CSOAContainer src( 3, 1, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, -1 ), dst( 3, 1, 1, 2, SOA_ATTR_FLOAT, -1 );
	const float mean[3] = { 1.0f, 2.0f, 3.0f }, sq[3] = { 5.0f, 4.0f, 8.0f };
	for ( int x = 0; x < 3; ++x )
	{
		src.FloatValue( 0, x, 0, 0 ) = mean[x];
		src.FloatValue( 1, x, 0, 0 ) = sq[x];
	}
	// Works out sqrt(meanSquare - mean * mean) times 0.5. The variances are 5 - 1 = 4, 4 - 4 = 0
	// and 8 - 9 = -1, giving 1, 0 and 0; without the clamp the last would be the square root of a
	// negative number, NaN.
	dst.StandardDeviationFrom( 0, 1, src, 2, 0.5f );
	EXPECT_EQ( dst.FloatValue( 2, 0, 0, 0 ), 1.0f );
	EXPECT_EQ( dst.FloatValue( 2, 1, 0, 0 ), 0.0f );
	EXPECT_EQ( dst.FloatValue( 2, 2, 0, 0 ), 0.0f );
}

TEST( SOAVectorKernels, RandomValuesStayInRange )
{
	CSOAContainer c( 33, 9, 2, 0, SOA_ATTR_FLOAT, -1 );
	c.RandomizeAttr( 0, -2.0f, 3.0f );
	float flMin = c.MinAttrValue( 0 ), flMax = c.MaxAttrValue( 0 );
	EXPECT_GE( flMin, -2.0f );
	// The upper bound is exclusive and the lower one inclusive. The comparison after it rules out
	// a kernel that writes one value everywhere.
	EXPECT_LT( flMax, 3.0f );
	EXPECT_LT( flMin, flMax );
}

TEST( SOAVectorKernels, GradientsBlendTheCorners )
{
	CSOAContainer c( 5, 3, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_VECTOR, -1 );
	// The corner values come in the order first row left, first row right, last row left, last row
	// right. Row 1 therefore runs from 1 to 7 in steps of 1.5, and row 2 from 2 in steps of 2,
	// which reaches 2 + 7 * 2 = 16 at padding column 7.
	c.FillAttrWithGradient( 0, 0.0f, 4.0f, 2.0f, 10.0f );
	const float expect[3][5] = { { 0, 1, 2, 3, 4 }, { 1, 2.5f, 4, 5.5f, 7 }, { 2, 4, 6, 8, 10 } };
	for ( int y = 0; y < 3; ++y )
		for ( int x = 0; x < 5; ++x )
			EXPECT_EQ( c.FloatValue( 0, x, y, 0 ), expect[y][x] ) << x << " " << y;
	// Padding continues the row.
	EXPECT_EQ( c.RowPtrFloat( 0, 2, 0 )[7], 16.0f );

	c.FillVectorAttrWithGradient( 1, Vector{ 0, 4, 8 }, Vector{ 4, 4, 8 }, Vector{ 2, 4, 0 }, Vector{ 10, 4, 0 } );
	for ( int y = 0; y < 3; ++y )
		for ( int x = 0; x < 5; ++x )
		{
			Vector g = c.GetVector( 1, x, y, 0 );
			EXPECT_EQ( g.x, expect[y][x] );
			EXPECT_EQ( g.y, 4.0f );
			EXPECT_EQ( g.z, 8.0f - 4.0f * y );
		}

	// With a single column there are no cols - 1 steps to spread the gradient over, so the call is
	// refused and the cells keep their initial zeros.
	CSOAContainer thin( 1, 5, 1, 0, SOA_ATTR_FLOAT, -1 );
	AssertWatch w;
	thin.FillAttrWithGradient( 0, 1, 2, 3, 4 );
	EXPECT_EQ( w.Count(), 1 );
	EXPECT_EQ( thin.FloatValue( 0, 0, 2, 0 ), 0.0f );
}

TEST( SOAVectorKernels, ClosestVectorPrefersTheFirstCellAndSkipsPadding )
{
	CSOAContainer c( 6, 3, 2, 0, SOA_ATTR_VECTOR, -1 );
	c.FillVectorAttr( 0, Vector{ 100, 100, 100 } );
	const Vector target{ 1, 2, 3 };
	// Padding lanes hold the exact target and must not win.
	for ( int z = 0; z < 2; ++z )
		for ( int y = 0; y < 3; ++y )
			for ( int x = 6; x < 8; ++x )
				c.SetVector( 0, x, y, z, target );
	// These three cells all lie at squared distance 1 from the target. The tie goes to the first
	// in slice, row, column order, which is (4, 2) in slice 0.
	c.SetVector( 0, 4, 2, 0, Vector{ 1, 2, 4 } );
	c.SetVector( 0, 1, 1, 1, Vector{ 1, 2, 2 } );
	c.SetVector( 0, 5, 1, 1, Vector{ 0, 2, 3 } );
	int x = 0, y = 0, z = 0;
	c.FindClosestVector( 0, target, &x, &y, &z );
	EXPECT_EQ( x, 4 );
	EXPECT_EQ( y, 2 );
	EXPECT_EQ( z, 0 );

	// Two exact matches in slice 1 beat the earlier near ones; row 0 comes before row 2, so x is
	// 3. The third match, added below at x = 1 of the same row, then wins. These calls also show
	// that y and z may be left out and that z may be null.
	c.SetVector( 0, 3, 0, 1, Vector{ 1, 2, 3 } );
	c.SetVector( 0, 2, 2, 1, Vector{ 1, 2, 3 } );
	c.FindClosestVector( 0, target, &x );
	EXPECT_EQ( x, 3 );
	c.SetVector( 0, 1, 0, 1, Vector{ 1, 2, 3 } );
	c.FindClosestVector( 0, target, &x, &y, nullptr );
	EXPECT_EQ( x, 1 );
	EXPECT_EQ( y, 0 );

	// A NaN distance compares false against any best so far, so no cell is chosen and the three
	// outputs are set to -1. Callers have to check for that before using them as indices.
	c.FillVectorAttr( 0, Vector{ kNaN, 0, 0 } );
	c.FindClosestVector( 0, target, &x, &y, &z );
	EXPECT_EQ( x, -1 );
	EXPECT_EQ( y, -1 );
	EXPECT_EQ( z, -1 );
}

TEST( SOAVectorKernels, ExponentialLobes )
{
	CSOAContainer c( 5, 2, 1, 0, SOA_ATTR_VECTOR, 1, SOA_ATTR_FLOAT, 2, SOA_ATTR_VECTOR, -1 );
	for ( int y = 0; y < 2; ++y )
		for ( int x = 0; x < 5; ++x )
		{
			c.SetVector( 0, x, y, 0, Vector{ 0.1f * x, -0.2f * y, 0.3f } );
			c.FloatValue( 1, x, y, 0 ) = 1.0f + x;
			c.SetVector( 2, x, y, 0, Vector{ 1.0f, 2.0f, 3.0f } );
		}
	const Vector d{ 0.7f, -1.1f, 2.0f }, amp{ 0.5f, 1.5f, -2.0f };
	c.AddExpLobe( 0, 1, 0.75f, d );
	c.AddExpLobeColor( 0, 2, amp, d );
	for ( int y = 0; y < 2; ++y )
		for ( int x = 0; x < 5; ++x )
		{
			Vector s = c.GetVector( 0, x, y, 0 );
			// The exact comparison relies on this grouping, (x + y) + z, and on taking exp in
			// double before rounding to float. A kernel that summed in another order could differ
			// in the last bit.
			float e = float( std::exp( double( ( s.x * d.x + s.y * d.y ) + s.z * d.z ) ) );
			EXPECT_EQ( c.FloatValue( 1, x, y, 0 ), ( 1.0f + x ) + 0.75f * e );
			EXPECT_TRUE( SameVector( c.GetVector( 2, x, y, 0 ), Vector{ 1.0f + amp.x * e, 2.0f + amp.y * e, 3.0f + amp.z * e } ) );
		}
}

// Two containers walked in step must have one extent, and every walking kernel
// needs per-element data of its type; otherwise one container overruns the other.
TEST( SOAKernelChecks, MismatchedContainersAndAttributesAreRefused )
{
	CSOAContainer v( 8, 4, 1, 0, SOA_ATTR_VECTOR, 1, SOA_ATTR_FLOAT, -1 );
	v.SetAttributeType( 2, SOA_ATTR_FLOAT, false );
	CSOAContainer small( 4, 4, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, 2, SOA_ATTR_FLOAT, 3, SOA_ATTR_VECTOR, -1 );
	CSOAContainer big( 8, 8, 1, 0, SOA_ATTR_FLOAT, 3, SOA_ATTR_VECTOR, -1 );
	FillVectorPattern( v, 0 );
	std::vector<uint8_t> v0 = AttrBytes( v, 0 ), s0 = AttrBytes( small, 0 ), b0 = AttrBytes( big, 0 );

	struct Case_t
	{
		const char *name;
		std::function<void()> run;
	};
	// The first five cases use attributes of the right type, so the extent alone is at fault: 8 x
	// 4 against 4 x 4 or 8 x 8. Most of the others stay within v and ask for the wrong type, a
	// constant, an undefined attribute or an index past the table.
	const Case_t cases[] = {
		{ "pack from a smaller container", [&] { v.PackVectorAttrFrom( small, 0, 0, 1, 2 ); } },
		{ "unpack into a smaller container", [&] { small.UnpackVectorAttrFrom( v, 0, 0, 1, 2 ); } },
		{ "scale from a taller container", [&] { v.ScaleVectorAttrFrom( big, 3, 0, Vector{ 1, 1, 1 } ); } },
		{ "multiply by a smaller container", [&] { v.MultiplyVectorAttrBy( small, 3, 0 ); } },
		{ "standard deviation across extents", [&] { big.StandardDeviationFrom( 0, 1, small, 0, 1.0f ); } },
		{ "pack from a vector attribute", [&] { v.PackVectorAttrFrom( big, 0, 3, 0, 0 ); } },
		{ "normalise a float attribute", [&] { v.NormalizeVectorAttr( 1 ); } },
		{ "range-normalise a constant", [&] { v.RangeNormalizeAttr( 2 ); } },
		{ "range-normalise a vector", [&] { v.RangeNormalizeAttr( 0 ); } },
		{ "fill a float as a vector", [&] { v.FillVectorAttr( 1, Vector{ 1, 1, 1 } ); } },
		{ "fill an undefined attribute", [&] { v.FillVectorAttr( 9, Vector{ 1, 1, 1 } ); } },
		{ "lobe into a vector", [&] { v.AddExpLobe( 0, 0, 1.0f, Vector{ 1, 1, 1 } ); } },
		{ "randomise attribute 40", [&] { v.RandomizeAttr( 40, 0.0f, 1.0f ); } },
		{ "sum a vector", [&] { v.SumAttrValue( 0 ); } },
		{ "mean squared difference across extents", [&] { MeanSquaredAttrDifference( { &small, 0 }, { &big, 0 } ); } },
	};
	AssertWatch w;
	int64_t n = 0;
	for ( const Case_t &t : cases )
	{
		t.run();
		EXPECT_EQ( w.Count(), ++n ) << t.name;
	}
	EXPECT_EQ( AttrBytes( v, 0 ), v0 );
	EXPECT_EQ( AttrBytes( small, 0 ), s0 );
	EXPECT_EQ( AttrBytes( big, 0 ), b0 );
}
