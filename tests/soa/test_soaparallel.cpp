// The parallel attribute operations: every one threaded against serial, byte for byte,
// under each pool set-up and on odd extents; the row blocks; the constant cases that
// queue nothing; normalisation of degenerate lanes; and the checks of the arguments.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>

#include "plin1/callqueue.h"
#include "math/colorspace.h"
#include "soa_test_helpers.h"
#include "soa_test_pools.h"
#include "soa/soacontainer.h"
#include "soa/soarowjobs.h"

namespace
{

// The attribute slots shared by the helpers and tests below. kConst and kConstVec are declared
// without per-element data, and MakeContainer gives kUndefined no type, so it stands for an
// attribute that does not exist.
enum
{
	kX = 0,
	kY = 1,
	kZ = 2,
	kColor = 3,
	kVec = 4,
	kInt = 5,
	kWide = 6,
	kConst = 7,
	kConstVec = 8,
	kUndefined = 20,
};

// Types are declared before AllocateStorage, so the storage is laid out for the full set.
// Containers built with the same extent can be compared attribute by attribute.
void MakeContainer( CSOAContainer &c, int cols, int rows, int slices )
{
	c.SetAttributeType( kX, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kY, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kZ, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kColor, SOA_ATTR_FLOAT, true );
	c.SetAttributeType( kVec, SOA_ATTR_VECTOR, true );
	c.SetAttributeType( kInt, SOA_ATTR_INT32, true );
	c.SetAttributeType( kWide, SOA_ATTR_64BIT, true );
	c.SetAttributeType( kConst, SOA_ATTR_FLOAT, false );
	c.SetAttributeType( kConstVec, SOA_ATTR_VECTOR, false );
	c.AllocateStorage( cols, rows, slices );
}

// Every byte of every defined attribute, padding included: values that exercise the
// kernels' special lanes (zeros, encoded zeros, denormals, values past 1).
void FillInputs( CSOAContainer &c, uint32_t nSeed )
{
	// The seed fixes the whole sequence, so two containers of one extent filled with the same seed
	// start out byte for byte equal.
	static const float kSpecial[] = { 0.0f, 0.5f, 1e-39f, -3e-39f, 1.0f, 0.04045f, 2.0f, -0.25f, 0.0031308f, 1e-30f };
	uint32_t s = nSeed;
	for ( int a = 0; a < 32; ++a )
	{
		if ( c.m_nAttrType[a] == SOA_ATTR_UNDEFINED )
			continue;
		// Counts 32-bit words, whatever the attribute's type. The integer and 64-bit attributes
		// therefore receive float bit patterns too, which is enough for operations that just copy
		// them.
		uint64_t n = c.AttributeDataSize( a ) / 4;
		float *p = reinterpret_cast<float *>( c.m_pAttrData[a] );
		for ( uint64_t i = 0; i < n; ++i )
		{
			s = s * 1664525u + 1013904223u;
			// The top four bits choose the kind: 6 of their 16 values pick an entry from the
			// special table, and the others give a multiple of 1/65536 in the range 0 up to but
			// not including 1.
			p[i] = ( s >> 28 ) < 6 ? kSpecial[( s >> 8 ) % 10] : float( ( s >> 8 ) & 0xFFFF ) / 65536.0f;
		}
	}
	// A few cells whose whole vector is zero, or encodes zero.
	for ( int x = 0; x < c.NumCols(); x += 5 )
	{
		// Columns 0, 10, 20 get a zero vector and 5, 15, 25 get 0.5 in each component, which
		// decodes to zero as 2 * 0.5 - 1. Both kinds send normalisation down its default path.
		float v = ( x % 2 ) ? 0.5f : 0.0f;
		c.FloatValue( kX, x, 0, 0 ) = c.FloatValue( kY, x, 0, 0 ) = c.FloatValue( kZ, x, 0, 0 ) = v;
	}
}

// Runs every parallel operation on c; pSrc is a second container of the same extent.
void RunAllOperations( CSOAContainer &c, CSOAContainer &src, int nMode )
{
	// The mode has to be set first, since the operations below choose between queueing and running
	// directly by it. The order of the calls is part of the test as well: later ones read what
	// earlier ones wrote.
	c.SetThreadMode( nMode );
	c.CopyAttrFrom( src, kVec );
	c.CopyAttrFrom( src, kInt );
	c.CopyAttrFrom( src, kWide );
	c.CopyAttrFrom( src, kConstVec );
	c.CopyAttrFrom( src, kColor, kY );
	c.Normalize3ComponentVectorInAttributes( kX, kY, kZ, true, true, Vector{ 0.0f, 0.0f, 1.0f } );
	c.CopyAttrFrom( c, kY, kZ );
	c.Normalize3ComponentVectorInAttributes( kX, kY, kZ, false, false, Vector{ 1.0f, 0.0f, 0.0f } );
	// The mask also names a vector, an integer and an undefined attribute. The caller expects no
	// assertion from the whole run, so these bits have to be passed over quietly.
	c.SRGBGammaToLinear( ( 1u << kColor ) | ( 1u << kConst ) | ( 1u << kVec ) | ( 1u << kInt ) | ( 1u << kUndefined ) );

	// The bitmap's own use of the reverse conversion: jobs on its own queue.
	CCallQueue queue;
	// The callback receives a first row and a row count and returns the job for that band; each
	// job covers the full range of slices. The bands do not overlap, so the jobs can run in any
	// order.
	SOA_QueueRowBlocks( queue, c.NumRows(), [&]( int nStart, int nCount ) {
		return CreateFunctor( &c, &CSOAContainer::LinearToSRGBGammaRows, &src, kX, kZ, nStart, nCount, 0, c.NumSlices() );
	} );
	if ( c.IsThreaded() )
		queue.RunQueuedInParallel( "lineartosrgb", GetSOAThreadPool() );
	else
		queue.RunAllQueued();

	c.FillAttr( kConst, -4.0f );
	c.FillAttr( kX, 0.375f );
}

std::vector<uint8_t> AllBytes( const CSOAContainer &c )
{
	std::vector<uint8_t> out;
	for ( int a = 0; a < 32; ++a )
	{
		std::vector<uint8_t> b = AttrBytes( c, a );
		out.insert( out.end(), b.begin(), b.end() );
	}
	return out;
}

} // namespace

struct Extent_t
{
	int cols, rows, slices;
};

void PrintTo( const Extent_t &e, std::ostream *os )
{
	*os << e.cols << " x " << e.rows << " x " << e.slices;
}

class SOAParallelEquality : public ::testing::TestWithParam<std::tuple<PoolSetup, Extent_t>>
{
};

TEST_P( SOAParallelEquality, ThreadedMatchesSerialByteForByte )
{
	PoolSetup setup = std::get<0>( GetParam() );
	Extent_t e = std::get<1>( GetParam() );
	ScopedPoolSetup pools( setup );
	ScopedFlushDenormals fp;
	CSOAContainer serial, threaded, src;
	MakeContainer( serial, e.cols, e.rows, e.slices );
	MakeContainer( threaded, e.cols, e.rows, e.slices );
	MakeContainer( src, e.cols, e.rows, e.slices );
	// The two containers under test share seed 1 and the source has seed 2, so a copy that does
	// nothing is visible. The assertion below confirms the equal start before any difference is
	// blamed on threading.
	FillInputs( serial, 1 );
	FillInputs( threaded, 1 );
	FillInputs( src, 2 );
	ASSERT_EQ( AllBytes( serial ), AllBytes( threaded ) );

	AssertWatch w;
	RunAllOperations( serial, src, 0 );
	RunAllOperations( threaded, src, 1 );
	EXPECT_EQ( w.Count(), 0 ) << w.Last();

	for ( int a = 0; a < 32; ++a )
		EXPECT_EQ( AttrBytes( serial, a ), AttrBytes( threaded, a ) ) << "attribute " << a;
	// Shows that work did reach the pool; otherwise the test could pass by comparing two serial
	// runs. Set-ups without a pool to inspect and containers of one row are left out of this
	// check.
	if ( pools.Pool() && e.rows > 1 )
	{
		EXPECT_GT( pools.Pool()->Added(), 0 );
	}
}

// 1023 leaves three cells in the last group of four, and 17 leaves one. As row counts, 1 and 3
// give fewer rows than the usual number of jobs, while 1023 is cut into 33 blocks of 31.
const Extent_t kExtents[] = { { 1, 1, 1 }, { 1023, 1, 1 }, { 1, 1023, 1 }, { 3, 17, 2 }, { 17, 3, 3 }, { 17, 1023, 1 }, { 1023, 3, 1 } };

std::string EqualityName( const ::testing::TestParamInfo<SOAParallelEquality::ParamType> &info )
{
	Extent_t e = std::get<1>( info.param );
	// Test names may hold just letters, digits and underscores, so the extent is joined with x;
	// each pair of set-up and extent needs its own name.
	return std::string( PoolSetupName( std::get<0>( info.param ) ) ) + "_" + std::to_string( e.cols ) + "x" +
		std::to_string( e.rows ) + "x" + std::to_string( e.slices );
}

INSTANTIATE_TEST_SUITE_P( PoolsAndExtents, SOAParallelEquality,
	::testing::Combine( ::testing::Values( PoolSetup::None, PoolSetup::OneWorker, PoolSetup::FourWorkers, PoolSetup::Global ),
		::testing::ValuesIn( kExtents ) ),
	EqualityName );

// The equality above is only a test of the workers' mode if the mode changes results.
// Bits, not floats: compared under denormals-are-zero a denormal equals 0.
__attribute__( ( noinline ) ) static uint32_t ConvertDenormal( bool bFlush )
{
	ScopedFlushDenormals fp( bFlush );
	// volatile makes the value load at run time, after the floating-point mode is set, so the
	// conversion cannot be worked out ahead of time in another mode.
	volatile float flIn = 1e-39f;
	float flOut = SubFloat( SrgbGammaToLinearSIMD( ReplicateSIMD( flIn ) ), 0 );
	uint32_t nBits;
	memcpy( &nBits, &flOut, 4 );
	return nBits;
}

TEST( SOAParallelFloatingPoint, DenormalsChangeTheSrgbConversion )
{
	EXPECT_NE( ConvertDenormal( false ), 0u );
	EXPECT_EQ( ConvertDenormal( true ), 0u );
}

// Row jobs that run on a pool worker while the calling thread is held up: the worker
// must compute in the caller's mode, or the denormals come out differently.
TEST( SOAParallelFloatingPoint, RowJobsOnAWorkerMatchTheSerialRun )
{
	ScopedPoolSetup pools( PoolSetup::OneWorker );
	ScopedFlushDenormals fp;
	CSOAContainer serial, threaded;
	MakeContainer( serial, 37, 40, 1 );
	MakeContainer( threaded, 37, 40, 1 );
	FillInputs( serial, 5 );
	FillInputs( threaded, 5 );
	serial.SetThreadMode( 0 );
	serial.SRGBGammaToLinear( 1u << kY );

	std::atomic<int> nRowJobs{ 0 };
	// With one worker there are two threads to take jobs. The one that takes Hold waits, so the
	// other has to run the 40 row jobs by itself. The wait is bounded, so a stall ends in the
	// failed count check below and not in a hang.
	struct Gate
	{
		std::atomic<int> *pDone;
		int nWanted;
		// Holds whoever pops it until the other thread has run every row job.
		void Hold( int )
		{
			for ( int i = 0; i < 100000 && pDone->load() < nWanted; ++i )
				ThreadSleep( 1 );
		}
		void Count( int ) { pDone->fetch_add( 1 ); }
	} gate{ &nRowJobs, 40 };
	CCallQueue queue;
	// Hold has to be first in the queue so that one thread is tied up before any row job is taken.
	queue.QueueFunctor( CreateFunctor( &gate, &Gate::Hold, 0 ) );
	for ( int y = 0; y < 40; ++y )
	{
		queue.QueueFunctor( CreateFunctor( &threaded, &CSOAContainer::SRGBGammaToLinearRows, &threaded, int( kY ), int( kY ), y, 1, 0, 1 ) );
		// A Count follows each row job. While one thread is held the other takes the jobs in
		// order, so a count of 40 means that the last row has been converted.
		queue.QueueFunctor( CreateFunctor( &gate, &Gate::Count, y ) );
	}
	queue.RunQueuedInParallel( "srgbgammatolinear", pools.Pool() );
	ASSERT_EQ( nRowJobs.load(), 40 );
	EXPECT_EQ( AttrBytes( serial, kY ), AttrBytes( threaded, kY ) );
}

TEST( SOAParallelBlocks, RowsAreCutIntoAboutThirtyTwoJobs )
{
	struct Case_t
	{
		int rows;
		std::vector<std::pair<int, int>> blocks;   // (count of blocks, rows each)
	};
	// The block size is rows / 32, but at least 1. For 100 rows that is 3, giving 33 blocks of 3
	// and one of the single row left over; 1023 rows give 31 a block and 33 blocks, so the number
	// of jobs can pass 32.
	const Case_t cases[] = {
		{ 1, { { 1, 1 } } },
		{ 31, { { 31, 1 } } },
		{ 32, { { 32, 1 } } },
		{ 64, { { 32, 2 } } },
		{ 100, { { 33, 3 }, { 1, 1 } } },
		{ 1023, { { 33, 31 } } },
	};
	struct Block
	{
		void Run( int, int ) {}
	} block;
	for ( const Case_t &t : cases )
	{
		std::vector<std::pair<int, int>> seen;
		int nNext = 0;
		CCallQueue queue;
		SOA_QueueRowBlocks( queue, t.rows, [&]( int nStart, int nCount ) {
			EXPECT_EQ( nStart, nNext );
			nNext += nCount;
			// Groups neighbouring blocks of equal size into one (count, rows) pair, the form used
			// by the table. The check on nStart above makes sure that the blocks follow on without
			// a gap or overlap.
			if ( seen.empty() || seen.back().second != nCount )
				seen.push_back( { 0, nCount } );
			++seen.back().first;
			return CreateFunctor( &block, &Block::Run, nStart, nCount );
		} );
		EXPECT_EQ( nNext, t.rows );
		EXPECT_EQ( seen, t.blocks ) << t.rows << " rows";
	}
}

class SOAParallelOps : public ::testing::Test
{
protected:
	SOAParallelOps() : m_Pools( PoolSetup::FourWorkers )
	{
		MakeContainer( m_c, 37, 40, 2 );
		FillInputs( m_c, 7 );
		EXPECT_TRUE( m_c.IsThreaded() );
	}
	// Declared before the container, so the pools are set up before it is built and outlive it on
	// destruction.
	ScopedPoolSetup m_Pools;
	CSOAContainer m_c;
};

TEST_F( SOAParallelOps, ConstantsChangeInPlaceWithoutJobs )
{
	std::vector<uint8_t> before = AllBytes( m_c );
	m_c.FillAttr( kConst, 6.5f );
	for ( int lane = 0; lane < 4; ++lane )
		EXPECT_EQ( m_c.FloatValue( kConst, lane, 0, 0 ), 6.5f );
	CSOAContainer src;
	MakeContainer( src, 37, 40, 2 );
	src.FillVectorAttr( kConstVec, Vector{ 1, 2, 3 } );
	m_c.CopyAttrFrom( src, kConstVec );
	// 48 bytes are three components of four float copies each. Comparing them all shows that the
	// copy filled the four lanes and not just the first.
	EXPECT_TRUE( SameBytes( m_c.m_pAttrData[kConstVec], src.m_pAttrData[kConstVec], 48 ) );
	m_c.SRGBGammaToLinear( 0 );
	EXPECT_EQ( m_Pools.Pool()->Added(), 0 );
	// A constant plane converts its four copies on the spot.
	m_c.SRGBGammaToLinear( 1u << kConst );
	EXPECT_EQ( m_c.FloatValue( kConst, 2, 0, 0 ), SubFloat( SrgbGammaToLinearSIMD( ReplicateSIMD( 6.5f ) ), 2 ) );
	EXPECT_EQ( m_Pools.Pool()->Added(), 0 );

	// Only those two constants changed.
	std::vector<uint8_t> after = AllBytes( m_c );
	size_t nChanged = 0;
	for ( size_t i = 0; i < after.size(); ++i )
		nChanged += after[i] != before[i];
	// The float constant takes 16 bytes and the vector constant 48. The count is an upper limit
	// because a new byte may happen to equal the old one.
	EXPECT_LE( nChanged, 16u + 48u );
	EXPECT_EQ( AttrBytes( m_c, kX ), AttrBytes( m_c, kX ) );
}

// With the threading flag clear the operations queue nothing on the pool.
TEST_F( SOAParallelOps, SerialRunsMakeNoPoolJobs )
{
	m_c.SetThreadMode( 0 );
	CSOAContainer src;
	MakeContainer( src, 37, 40, 2 );
	m_c.FillAttr( kX, 1.0f );
	m_c.CopyAttrFrom( src, kY );
	m_c.Normalize3ComponentVectorInAttributes( kX, kY, kZ, false, false, Vector{ 1, 0, 0 } );
	m_c.SRGBGammaToLinear( ( 1u << kColor ) | ( 1u << kZ ) );
	EXPECT_EQ( m_Pools.Pool()->Added(), 0 );
	m_c.SetThreadMode( 1 );
	// The same container starts queueing once the flag is set again, which shows that the zero
	// count above came from the flag and not from a counter that stays still.
	m_c.SRGBGammaToLinear( 1u << kColor );
	EXPECT_GT( m_Pools.Pool()->Added(), 0 );
}

TEST_F( SOAParallelOps, FillReachesThePaddingOfEveryRow )
{
	m_c.FillAttr( kColor, 0.25f );
	EXPECT_GT( m_Pools.Pool()->Added(), 0 );
	const float *p = reinterpret_cast<const float *>( m_c.m_pAttrData[kColor] );
	// Walks the attribute's full data size and not its 37 columns, so the cells that pad a row are
	// checked too.
	for ( uint64_t i = 0; i < m_c.AttributeDataSize( kColor ) / 4; ++i )
		ASSERT_EQ( p[i], 0.25f ) << i;
}

TEST_F( SOAParallelOps, CopySelectsItsSourceAttribute )
{
	CSOAContainer src;
	MakeContainer( src, 37, 40, 2 );
	FillInputs( src, 99 );
	// A source index of -1 means the same index as the destination, as when the argument is left
	// out.
	m_c.CopyAttrFrom( src, kY, -1 );
	EXPECT_EQ( AttrBytes( m_c, kY ), AttrBytes( src, kY ) );
	m_c.CopyAttrFrom( src, kColor, kZ );
	EXPECT_EQ( AttrBytes( m_c, kColor ), AttrBytes( src, kZ ) );
	m_c.CopyAttrFrom( m_c, kZ, kX );   // within one container
	EXPECT_EQ( AttrBytes( m_c, kZ ), AttrBytes( m_c, kX ) );

	// An undefined destination takes nothing, and the zero area stays zero.
	m_c.CopyAttrFrom( src, kUndefined, kY );
	EXPECT_EQ( AttrBytes( m_c, kUndefined ), std::vector<uint8_t>() );
	for ( int i = 0; i < 48; ++i )
		EXPECT_EQ( m_c.m_pAttrData[kUndefined][i], 0 );

	// The values 10 and 11 differ between the two passes, so the second cannot pass on what the
	// first left behind.
	for ( int nMode : { 0, 1 } )
	{
		m_c.SetThreadMode( nMode );
		src.FillAttr( kConst, float( nMode + 10 ) );
		m_c.CopyAttrFrom( src, kConst );
		EXPECT_EQ( m_c.FloatValue( kConst, 3, 0, 0 ), float( nMode + 10 ) );
	}
}

TEST_F( SOAParallelOps, DegenerateVectorsTakeTheDefault )
{
	CSOAContainer c( 4, 1, 1, 0, SOA_ATTR_FLOAT, 1, SOA_ATTR_FLOAT, 2, SOA_ATTR_FLOAT, -1 );
	auto set = [&]( int x, float a, float b, float d ) {
		c.FloatValue( 0, x, 0, 0 ) = a;
		c.FloatValue( 1, x, 0, 0 ) = b;
		c.FloatValue( 2, x, 0, 0 ) = d;
	};
	auto get = [&]( int x ) { return Vector{ c.FloatValue( 0, x, 0, 0 ), c.FloatValue( 1, x, 0, 0 ), c.FloatValue( 2, x, 0, 0 ) }; };
	const Vector def{ 0.0f, 1.0f, 0.0f };

	set( 0, 0, 0, 0 );
	set( 1, 3, 0, 4 );
	// (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). Cell 0 has length zero, so it takes the
	// default in place of a division by zero; the two share a group of four, so the choice is made
	// per lane.
	c.Normalize3ComponentVectorInAttributes( 0, 1, 2, false, false, def );
	EXPECT_EQ( get( 0 ).y, 1.0f );
	EXPECT_NEAR( get( 1 ).x, 0.6f, 1e-6f );
	EXPECT_NEAR( get( 1 ).z, 0.8f, 1e-6f );

	// Encoded: 0.5 decodes to 0; the default is stored encoded.
	set( 0, 0.5f, 0.5f, 0.5f );
	set( 1, 0, 0, 0 );
	set( 2, 0, 0, 0 );
	// The first flag says that values are stored as n * 0.5 + 0.5, so the default (0, 1, 0) is
	// written as (0.5, 1, 0.5).
	c.Normalize3ComponentVectorInAttributes( 0, 1, 2, true, false, def );
	EXPECT_EQ( get( 0 ).x, 0.5f );
	EXPECT_EQ( get( 0 ).y, 1.0f );
	EXPECT_EQ( get( 0 ).z, 0.5f );
	// Without zero-is-default, stored zeros are the vector (-1, -1, -1).
	EXPECT_NEAR( get( 1 ).x, -1.0f / std::sqrt( 3.0f ) * 0.5f + 0.5f, 1e-6f );

	set( 1, 0, 0, 0 );
	// With the second flag set, stored zeros mean that no vector was given, so cell 1 now takes
	// the default where the call before normalised (-1, -1, -1).
	c.Normalize3ComponentVectorInAttributes( 0, 1, 2, true, true, def );
	EXPECT_EQ( get( 1 ).x, 0.5f );
	EXPECT_EQ( get( 1 ).y, 1.0f );
}

// Containers and row bands that do not fit each other are refused before any byte
// moves, on both paths.
TEST_F( SOAParallelOps, MismatchedArgumentsAreRefused )
{
	CSOAContainer other;
	MakeContainer( other, 37, 39, 2 );
	// Has the same extent as m_c but a vector at kX, so that case can be refused for its type
	// alone. The other container is one row short and is used for the extent cases.
	CSOAContainer typed( 37, 40, 2, kX, SOA_ATTR_VECTOR, -1 );
	std::vector<uint8_t> before = AllBytes( m_c );
	struct Case_t
	{
		const char *name;
		std::function<void()> run;
	};
	const Case_t cases[] = {
		{ "copy from fewer rows", [&] { m_c.CopyAttrFrom( other, kX ); } },
		{ "copy serially from fewer rows", [&] { m_c.SetThreadMode( 0 ); m_c.CopyAttrFrom( other, kY ); m_c.SetThreadMode( 1 ); } },
		{ "copy a vector into a float", [&] { m_c.CopyAttrFrom( typed, kX ); } },
		{ "copy from attribute 32", [&] { m_c.CopyAttrFrom( other, kX, 32 ); } },
		{ "fill an undefined attribute", [&] { m_c.FillAttr( kUndefined, 1.0f ); } },
		{ "fill a vector", [&] { m_c.FillAttr( kVec, 1.0f ); } },
		{ "fill rows past the end", [&] { m_c.FillAttrRows( 39, 2, 0, 2, kX, g_SimdOne ); } },
		{ "fill slices past the end", [&] { m_c.FillAttrRows( 0, 1, 1, 3, kX, g_SimdOne ); } },
		{ "copy rows from a null source", [&] { m_c.CopyAttrRows( 0, 1, 0, 1, nullptr, kX, kX ); } },
		{ "convert from another extent", [&] { m_c.LinearToSRGBGammaRows( &other, kX, kX, 0, 1, 0, 1 ); } },
		{ "convert a negative band", [&] { m_c.SRGBGammaToLinearRows( &m_c, kX, kX, -1, 1, 0, 1 ); } },
		{ "normalise a vector attribute", [&] { m_c.Normalize3ComponentVectorInAttributes( kX, kVec, kZ, false, false, Vector{} ); } },
	};
	AssertWatch w;
	int64_t n = 0;
	for ( const Case_t &t : cases )
	{
		t.run();
		// Asks for at least one new assertion, not exactly one, so a case may report more than
		// once. n is then set to the current count so that the next case is judged on its own.
		EXPECT_GT( w.Count(), n ) << t.name;
		n = w.Count();
	}
	EXPECT_EQ( AllBytes( m_c ), before );
}
