// The processor-information record: its flag bytes, detection, and the test substitute.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "plin0/cpuinfo.h"
#include "platform/testing/plin0_testing.h"

namespace
{

// Checks the processor record at three levels: the position of its flag bits, the detected values,
// and the replacement record that tests can install. Raw bytes are read through a copy, because
// the flags share bytes and cannot be addressed singly. Substitution changes what
// GetCPUInformation returns to later callers, so a test that installs a record must reset it
// afterwards.
uint8_t RecordByte( const CPUInformation &info, size_t offset )
{
	uint8_t bytes[sizeof( CPUInformation )];
	memcpy( bytes, &info, sizeof( bytes ) );
	return bytes[offset];
}

} // namespace

TEST( CPUInformation, FlagsSitAtTheirBitsOfBytesSixAndSeven )
{
	struct Case_t
	{
		void ( *set )( CPUInformation & );
		size_t byte;
		uint8_t mask;
	};
	const Case_t cases[] = {
		{ []( CPUInformation &i ) { i.m_bSSE = true; }, 6, 0x10 },
		{ []( CPUInformation &i ) { i.m_bSSE2 = true; }, 6, 0x20 },
		{ []( CPUInformation &i ) { i.m_bSSE3 = true; }, 7, 0x02 },
		{ []( CPUInformation &i ) { i.m_bSSE41 = true; }, 7, 0x10 },
		{ []( CPUInformation &i ) { i.m_bSSE42 = true; }, 7, 0x20 },
	};
	for ( const Case_t &c : cases )
	{
		CPUInformation info;
		// Clears padding and unnamed bits too, so the one flag set next is the only source of a
		// nonzero byte.
		memset( &info, 0, sizeof( info ) );
		c.set( info );
		// The whole byte is compared, so a flag that disturbed a neighbouring bit would fail as
		// well.
		EXPECT_EQ( RecordByte( info, c.byte ), c.mask ) << "byte " << c.byte;
		EXPECT_EQ( RecordByte( info, c.byte == 6 ? 7 : 6 ), 0 );
	}
}

TEST( CPUInformation, DetectionAgreesWithTheCompilersProbe )
{
	const CPUInformation *p = GetCPUInformation();
	ASSERT_NE( p, nullptr );
	// Repeated calls must return the same record, not a fresh copy.
	EXPECT_EQ( p, GetCPUInformation() );
	EXPECT_EQ( p->m_Size, int32_t( sizeof( CPUInformation ) ) );
	EXPECT_EQ( p->m_bSSE, bool( __builtin_cpu_supports( "sse" ) ) );
	EXPECT_EQ( p->m_bSSE2, bool( __builtin_cpu_supports( "sse2" ) ) );
	EXPECT_EQ( p->m_bSSE3, bool( __builtin_cpu_supports( "sse3" ) ) );
	EXPECT_EQ( p->m_bSSSE3, bool( __builtin_cpu_supports( "ssse3" ) ) );
	EXPECT_EQ( p->m_bSSE41, bool( __builtin_cpu_supports( "sse4.1" ) ) );
	EXPECT_EQ( p->m_bSSE42, bool( __builtin_cpu_supports( "sse4.2" ) ) );
	EXPECT_EQ( p->m_bPOPCNT, bool( __builtin_cpu_supports( "popcnt" ) ) );
	EXPECT_EQ( p->m_bCMOV, bool( __builtin_cpu_supports( "cmov" ) ) );
	EXPECT_EQ( p->m_bMMX, bool( __builtin_cpu_supports( "mmx" ) ) );
	EXPECT_GE( p->m_nLogicalProcessors, 1 );
	// The count is capped at 255: a machine with 300 hardware threads reports 255.
	EXPECT_EQ( p->m_nLogicalProcessors, std::min( 255u, std::thread::hardware_concurrency() ) );
	EXPECT_GE( p->m_nPhysicalProcessors, 1 );
	EXPECT_LE( p->m_nPhysicalProcessors, p->m_nLogicalProcessors );
	ASSERT_NE( p->m_szProcessorID, nullptr );
	// The CPUID vendor string is twelve characters long, four from each of three registers.
	EXPECT_EQ( strlen( p->m_szProcessorID ), 12u );
	ASSERT_NE( p->m_szProcessorBrand, nullptr );
	// Brand strings may be padded with leading blanks, which must have been stripped.
	EXPECT_NE( p->m_szProcessorBrand[0], ' ' );
}

TEST( CPUInformation, TestsSubstituteAndRestoreTheRecord )
{
	const CPUInformation *detected = GetCPUInformation();
	CPUInformation fake;
	memset( &fake, 0, sizeof( fake ) );
	fake.m_Size = sizeof( fake );
	fake.m_nLogicalProcessors = 3;
	fake.m_bSSE = fake.m_bSSE2 = true;
	{
		char vendor[] = "FakeVendorXY";
		fake.m_szProcessorID = vendor;
		// A null brand is allowed here and reads back as an empty string below.
		fake.m_szProcessorBrand = nullptr;
		PlinTest_SetCPUInformation( fake );
		vendor[0] = '!';   // the substitute holds its own copy
	}
	const CPUInformation *p = GetCPUInformation();
	EXPECT_EQ( p->m_nLogicalProcessors, 3 );
	EXPECT_FALSE( p->m_bSSE3 );
	EXPECT_STREQ( p->m_szProcessorID, "FakeVendorXY" );
	EXPECT_STREQ( p->m_szProcessorBrand, "" );
	PlinTest_ResetCPUInformation();
	// Comparing pointers shows that the original record is back, not merely an equal one.
	EXPECT_EQ( GetCPUInformation(), detected );
}
