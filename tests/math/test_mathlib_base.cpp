// Start-up of the math library: SSE level, command-line options, floating-point
// mode, the fatal error and the global constants.
#include <gtest/gtest.h>

#include <pmmintrin.h>

#include <bit>
#include <cfloat>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "plin0/cpuinfo.h"
#include "tests/common/fresh_process.h"
#include "math/mathlib_base.h"
#include "platform/testing/plin0_testing.h"

namespace
{

// The flush-to-zero bit (15) and the denormals-are-zero bit (6) of the SSE control register MXCSR.
// The first acts on results, the second on operands.
constexpr uint32_t kFTZ = 0x8000, kDAZ = 0x0040;

uint32_t LaneBits( const SIMDFloat4 &v, int lane )
{
	// Copies the raw bits, because a float comparison cannot tell -0 from +0 and never finds a NaN
	// equal, and the all-ones masks are NaNs when read as floats.
	uint32_t u[4];
	memcpy( u, &v, 16 );
	return u[lane];
}

CPUInformation MakeCPU( bool sse, bool sse2, bool sse3, bool sse41, bool sse42 )
{
	// Everything not set below stays zero. The flags are stored as given, without checking that
	// they make sense together, so a test can describe a processor that has SSE3 but lacks SSE2.
	CPUInformation info = {};
	info.m_Size = sizeof( info );
	info.m_nLogicalProcessors = info.m_nPhysicalProcessors = 1;
	info.m_bSSE = sse;
	info.m_bSSE2 = sse2;
	info.m_bSSE3 = sse3;
	info.m_bSSE41 = sse41;
	info.m_bSSE42 = sse42;
	info.m_szProcessorID = "TestVendorID";
	info.m_szProcessorBrand = "";
	return info;
}

// The loading thread's mode as the start-up leaves it; other tests may not change it.
uint32_t ThisThreadFPMode()
{
	// The register also holds rounding and exception bits; masking them off leaves only the two
	// that the tests compare.
	return _mm_getcsr() & ( kFTZ | kDAZ );
}

} // namespace

TEST( MathLibConstants, FourLaneConstantsHoldTheirBitPatterns )
{
	struct Case_t
	{
		const char *name;
		const SIMDFloat4 *value;
		uint32_t lanes[4];
	};
	// Expected values are bit patterns so that numbers and masks share one table. The epsilon
	// pattern 0x34000000 has exponent field 104, and 104 - 127 = -23, which is 2^-23, or
	// FLT_EPSILON.
	const Case_t cases[] = {
		{ "zero", &g_SimdZero, { 0, 0, 0, 0 } },
		{ "half", &g_SimdHalf, { 0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000 } },
		{ "one", &g_SimdOne, { 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000 } },
		{ "two", &g_SimdTwo, { 0x40000000, 0x40000000, 0x40000000, 0x40000000 } },
		{ "three", &g_SimdThree, { 0x40400000, 0x40400000, 0x40400000, 0x40400000 } },
		{ "four", &g_SimdFour, { 0x40800000, 0x40800000, 0x40800000, 0x40800000 } },
		{ "minus one", &g_SimdMinusOne, { 0xBF800000, 0xBF800000, 0xBF800000, 0xBF800000 } },
		{ "epsilon", &g_SimdEpsilon, { 0x34000000, 0x34000000, 0x34000000, 0x34000000 } },
		{ "flt max", &g_SimdFltMax, { 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF } },
		{ "neg flt max", &g_SimdNegFltMax, { 0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF } },
		{ "sign mask", &g_SimdSignMask, { 0x80000000, 0x80000000, 0x80000000, 0x80000000 } },
		{ "abs mask", &g_SimdAbsMask, { 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF } },
		{ "all ones", &g_SimdAllOnes, { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF } },
		{ "lane index", &g_SimdLaneIndex, { 0, 0x3F800000, 0x40000000, 0x40400000 } },
		{ "lane mask 0", &g_SimdLaneMasks[0], { 0xFFFFFFFF, 0, 0, 0 } },
		{ "lane mask 1", &g_SimdLaneMasks[1], { 0, 0xFFFFFFFF, 0, 0 } },
		{ "lane mask 2", &g_SimdLaneMasks[2], { 0, 0, 0xFFFFFFFF, 0 } },
		{ "lane mask 3", &g_SimdLaneMasks[3], { 0, 0, 0, 0xFFFFFFFF } },
		{ "odd lanes", &g_SimdOddLaneMask, { 0, 0xFFFFFFFF, 0, 0xFFFFFFFF } },
	};
	for ( const Case_t &c : cases )
	{
		// Aligned SSE loads fault on addresses that are not multiples of 16.
		EXPECT_EQ( reinterpret_cast<uintptr_t>( c.value ) % 16, 0u ) << c.name;
		for ( int lane = 0; lane < 4; ++lane )
			EXPECT_EQ( LaneBits( *c.value, lane ), c.lanes[lane] ) << c.name << " lane " << lane;
	}
	EXPECT_EQ( SubFloat( g_SimdEpsilon, 0 ), FLT_EPSILON );
}

// The lane-moving helpers: which input lane lands where, and the comparison that answers a mask.
TEST( MathLibFourLane, LaneMovesAndGreaterThan )
{
	const SIMDFloat4 a = FourLanesSIMD( 0, 1, 2, 3 ), b = FourLanesSIMD( 10, 11, 12, 13 );
	struct Case_t
	{
		const char *name;
		SIMDFloat4 value;
		float lanes[4];
	};
	// Template argument i names the source lane for output lane i. In the two-input form the first
	// two outputs come from a and the last two from b, so <3, 1, 2, 0> gives a3, a1, b2, b0, which
	// is 3, 1, 12, 10.
	const Case_t cases[] = {
		{ "four lanes", a, { 0, 1, 2, 3 } },
		{ "shuffle one", ShuffleSIMD<3, 0, 0, 1>( a ), { 3, 0, 0, 1 } },
		{ "even lanes of two", ShuffleTwoSIMD<0, 2, 0, 2>( a, b ), { 0, 2, 10, 12 } },
		{ "odd lanes of two", ShuffleTwoSIMD<1, 3, 1, 3>( a, b ), { 1, 3, 11, 13 } },
		{ "mixed lanes of two", ShuffleTwoSIMD<3, 1, 2, 0>( a, b ), { 3, 1, 12, 10 } },
		{ "first lane replaced", WithFirstLaneSIMD( b, -5 ), { -5, 11, 12, 13 } },
	};
	for ( const Case_t &c : cases )
		for ( int lane = 0; lane < 4; ++lane )
			EXPECT_EQ( SubFloat( c.value, lane ), c.lanes[lane] ) << c.name << " lane " << lane;

	const SIMDFloat4 gt = CmpGtSIMD( FourLanesSIMD( 1, 2, std::numeric_limits<float>::quiet_NaN(), -0.0f ),
		FourLanesSIMD( 0, 2, 0, 0.0f ) );
	const uint32_t want[4] = { 0xFFFFFFFF, 0, 0, 0 }; // equal, NaN and -0 > +0 do not hold
	for ( int lane = 0; lane < 4; ++lane )
		EXPECT_EQ( LaneBits( gt, lane ), want[lane] ) << "greater than, lane " << lane;
}

TEST( MathLibConstants, VectorMatrixAndQuaternionConstants )
{
	// Column 3 never equals r, so this also checks that the translation is zero.
	for ( int r = 0; r < 3; ++r )
		for ( int c = 0; c < 4; ++c )
			EXPECT_EQ( g_mat3x4Identity[r][c], r == c ? 1.0f : 0.0f ) << r << "," << c;

	// The order matters: index 0 is the zero vector, and indices 1 to 3 must be the x, y and z
	// axes for the comparisons in the loop.
	const IntVector3D *ivecs[] = { &g_ivec3Zero, &g_ivec3XAxis, &g_ivec3YAxis, &g_ivec3ZAxis };
	for ( int i = 0; i < 4; ++i )
	{
		EXPECT_EQ( ivecs[i]->x, i == 1 ? 1 : 0 );
		EXPECT_EQ( ivecs[i]->y, i == 2 ? 1 : 0 );
		EXPECT_EQ( ivecs[i]->z, i == 3 ? 1 : 0 );
	}

	EXPECT_EQ( g_vec2Zero.x, 0.0f );
	EXPECT_EQ( g_vec2Zero.y, 0.0f );
	EXPECT_EQ( g_vec2FltMax.x, FLT_MAX );
	EXPECT_EQ( g_vec2FltMax.y, FLT_MAX );
	for ( int i = 0; i < 4; ++i )
	{
		EXPECT_EQ( g_vec4Zero[i], 0.0f );
		EXPECT_EQ( g_vec4FltMax[i], FLT_MAX );
	}
	for ( int i = 0; i < 3; ++i )
	{
		EXPECT_EQ( g_vec3FltMax[i], FLT_MAX );
		EXPECT_EQ( std::bit_cast<uint32_t>( g_vec3Zero[i] ), 0u );   // +0.0, not -0.0
		EXPECT_EQ( std::bit_cast<uint32_t>( g_vec3Origin[i] ), 0u );
	}
	// Zero and origin hold equal values but must be two separate objects.
	EXPECT_NE( &g_vec3Zero, &g_vec3Origin );
	EXPECT_EQ( g_quatIdentity.x, 0.0f );
	EXPECT_EQ( g_quatIdentity.y, 0.0f );
	EXPECT_EQ( g_quatIdentity.z, 0.0f );
	EXPECT_EQ( g_quatIdentity.w, 1.0f );
}

TEST( MathLibStartUp, LoadTimeRunDetectedThisProcessor )
{
	// The test binary's command line carries no -sse option.
	int expected = 20;
	// Asks the processor directly, independently of the library's own detection. The checks run
	// from lowest to highest, so the last one that succeeds decides.
	if ( __builtin_cpu_supports( "sse3" ) )
		expected = 30;
	if ( __builtin_cpu_supports( "sse4.1" ) )
		expected = 40;
	if ( __builtin_cpu_supports( "sse4.2" ) )
		expected = 42;
	// A fresh process is used because other tests overwrite g_nMathSSELevel in this one. The body
	// does not call MathLib_Init, so it prints what the load-time run left.
	EXPECT_IN_FRESH_PROCESS( ( "level=" + std::to_string( expected ) + "\n" ).c_str(),
		[] { fprintf( stderr, "level=%d\n", g_nMathSSELevel ); } );
}

TEST( MathLibStartUp, ProcessorAndOptionsChooseTheLevel )
{
	struct Case_t
	{
		bool sse3, sse41, sse42;
		int startLevel;        // what an earlier run left in g_nMathSSELevel
		const char *cmdLine;
		int expected;
	};
	// Options override detection in both directions: -sse2 lowers 42 to 20 and -sse4 raises 20 to
	// 40. In the last row none of the three spellings counts as an option, so the level stays at
	// 20.
	const Case_t cases[] = {
		{ true, true, true, 20, "kanva", 42 },
		{ true, true, false, 20, "kanva", 40 },
		{ true, false, false, 20, "kanva", 30 },
		{ false, false, false, 20, "kanva", 20 },
		{ true, true, true, 20, "kanva -sse2", 20 },
		{ true, true, true, 20, "kanva -sse4 -sse2", 40 },   // tested in a fixed order, not the order given
		{ true, true, true, 20, "kanva -sse2 -sse3", 30 },
		{ true, true, true, 20, "kanva -SSE3", 30 },          // the presence test ignores case
		{ false, false, false, 20, "kanva -sse3", 30 },
		{ false, false, false, 20, "kanva -sse4", 40 },        // not checked against the processor
		{ false, false, false, 20, "kanva -sse2 -sse3 -sse4", 40 },
		{ false, false, false, 42, "kanva", 42 },              // detection only raises the stored level
		{ false, false, false, 42, "kanva -sse2", 20 },
		{ false, false, false, 20, "kanva -sse5 sse4 --sse4", 20 },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.cmdLine );
		EXPECT_IN_FRESH_PROCESS( ( "level=" + std::to_string( c.expected ) + "\n" ).c_str(),
			[&] {
				// The processor, command line and starting level must all be in place before
				// MathLib_Init, which reads them to choose the level.
				PlinTest_SetCPUInformation( MakeCPU( true, true, c.sse3, c.sse41, c.sse42 ) );
				PlinTest_SetCommandLine( c.cmdLine );
				MathLib_SetSSELevel( c.startLevel );
				MathLib_Init();
				fprintf( stderr, "level=%d\n", g_nMathSSELevel );
			} );
	}
}

TEST( MathLibStartUp, FirstExplicitCallRunsAgainAndLaterCallsDoNothing )
{
	// The first explicit call applies -sse2 even though initialisation already ran at load time.
	// The second call ignores -sse4, so the level stays at 20.
	EXPECT_IN_FRESH_PROCESS( "levels=20,20,33\n",
		[] {
			PlinTest_SetCommandLine( "kanva -sse2" );
			MathLib_Init();
			int afterFirst = g_nMathSSELevel;
			PlinTest_SetCommandLine( "kanva -sse4" );
			MathLib_Init();
			int afterSecond = g_nMathSSELevel;
			// No option in these tests yields 33, so it serves as a marker: had the third call
			// done its work, -sse3 would have replaced it with 30.
			MathLib_SetSSELevel( 33 );
			PlinTest_SetCommandLine( "kanva -sse3" );
			MathLib_Init();
			fprintf( stderr, "levels=%d,%d,%d\n", afterFirst, afterSecond, g_nMathSSELevel );
		} );
}

TEST( MathLibStartUp, SetSSELevelStoresAnyValue )
{
	// The level is global to the test process, so it is put back at the end for the tests that
	// follow. The values -1 and 1000 show that nothing is clamped or rejected.
	int saved = g_nMathSSELevel;
	for ( int level : { 20, 30, 40, 42, -1, 1000 } )
	{
		MathLib_SetSSELevel( level );
		EXPECT_EQ( g_nMathSSELevel, level );
	}
	MathLib_SetSSELevel( saved );
}

TEST( MathLibStartUpDeathTest, ProcessorWithoutSSEOrSSE2IsFatal )
{
	// In this style the child process runs the test binary again from the start instead of
	// continuing from a fork, so load-time initialisation happens anew there.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	struct Case_t
	{
		bool sse, sse2;
		bool collectDump;
	};
	// Covers SSE missing, SSE2 missing and both missing. The later extensions are reported as
	// present throughout, so they cannot make up for the missing ones. Asking for a crash dump in
	// the third case must change neither the exit code nor the message.
	for ( const Case_t &c : { Case_t{ false, true, false }, Case_t{ true, false, false }, Case_t{ false, false, true } } )
	{
		EXPECT_EXIT(
			{
				PlinTest_SetCPUInformation( MakeCPU( c.sse, c.sse2, true, true, true ) );
				PlinTest_SetCollectMiniDumps( c.collectDump );
				MathLib_Init();
			},
			::testing::ExitedWithCode( 1 ), "mathlib_base\\.cpp\\([0-9]+\\): SSE and SSE2 are required\\." );
	}
	// Each death check matches one pattern against the error output, so the dump request needs a
	// run of its own.
	EXPECT_EXIT(
		{
			PlinTest_SetCPUInformation( MakeCPU( true, false, true, true, true ) );
			PlinTest_SetCollectMiniDumps( true );
			MathLib_Init();
		},
		::testing::ExitedWithCode( 1 ), "Crash dump requested: SSE and SSE2 are required\\." );
}

TEST( MathLibFPMode, LoadingThreadFlushesDenormals )
{
	// gtest runs the tests on the thread that ran the static initialisers.
	EXPECT_EQ( ThisThreadFPMode(), kFTZ | kDAZ );

	// Volatile forces the multiplication to happen at run time. Folded by the compiler, it would
	// not pass through the processor mode being tested.
	volatile float tiny = 1e-20f;
	volatile float product = tiny * tiny;   // 1e-40 would be a denormal
	EXPECT_EQ( std::bit_cast<uint32_t>( float( product ) ), 0u );

	// A denormal operand counts as zero: scaled up by 2^24 it would be a normal number.
	volatile float denormal = std::bit_cast<float>( 0x00010000u );
	// The operand is 2^16 * 2^-149 = 2^-133, so the true product is 2^-109, well above the
	// smallest normal float of 2^-126. Flushing results alone would not give 0; the operand itself
	// must be read as zero.
	volatile float scaled = denormal * 16777216.0f;
	EXPECT_EQ( float( scaled ), 0.0f );
}
