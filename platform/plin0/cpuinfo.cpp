// Processor detection through cpuid, done once; tests may substitute a record.
#include "plin0/cpuinfo.h"

#include <cpuid.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "platform/testing/plin0_testing.h"

namespace
{

// The clamp comes before the narrowing, so 300 processors report 255 instead of wrapping to 44.
uint8_t Saturate8( long n )
{
	return uint8_t( std::clamp( n, 1L, 255L ) );
}

// Distinct (package, core) pairs of the online processors; 0 when the topology is not readable.
long CountCores( long nLogical )
{
	std::set<std::pair<int, int>> cores;
	for ( long i = 0; i < nLogical; ++i )
	{
		int package = -1, core = -1;
		char path[128];
		snprintf( path, sizeof( path ), "/sys/devices/system/cpu/cpu%ld/topology/physical_package_id", i );
		if ( FILE *f = fopen( path, "r" ) )
		{
			if ( fscanf( f, "%d", &package ) != 1 )
				package = -1;
			fclose( f );
		}
		snprintf( path, sizeof( path ), "/sys/devices/system/cpu/cpu%ld/topology/core_id", i );
		if ( FILE *f = fopen( path, "r" ) )
		{
			if ( fscanf( f, "%d", &core ) != 1 )
				core = -1;
			fclose( f );
		}
		// One missing id throws away the whole count, so that the caller falls back to the logical
		// count rather than use a partial one.
		if ( package < 0 || core < 0 )
			return 0;
		// Hardware threads of one core give the same pair and collapse in the set: 8 logical
		// processors on 4 two-way cores count as 4.
		cores.emplace( package, core );
	}
	return long( cores.size() );
}

// The record points into the two text buffers beside it. A copy of this struct would still point
// at the buffers of the original, so it is handed out by reference.
struct DetectedCPU_t
{
	CPUInformation info{};
	// Twelve characters of vendor text, and 48 of brand text below, each with one more byte that
	// stays zero as the terminator.
	char vendor[13] = {};
	char brand[49] = {};

	DetectedCPU_t()
	{
		info.m_Size = sizeof( CPUInformation );
		long nLogical = sysconf( _SC_NPROCESSORS_ONLN );
		if ( nLogical < 1 )
			nLogical = 1;
		long nCores = CountCores( nLogical );
		info.m_nLogicalProcessors = Saturate8( nLogical );
		info.m_nPhysicalProcessors = Saturate8( nCores ? nCores : nLogical );

		unsigned a = 0, b = 0, c = 0, d = 0;
		unsigned nMaxLeaf = __get_cpuid_max( 0, nullptr );
		if ( nMaxLeaf >= 1 )
		{
			// Leaf 0 returns the vendor text in the register order EBX, EDX, ECX, which is why d
			// is copied before c.
			__cpuid( 0, a, b, c, d );
			memcpy( vendor + 0, &b, 4 );
			memcpy( vendor + 4, &d, 4 );
			memcpy( vendor + 8, &c, 4 );

			__cpuid( 1, a, b, c, d );
			info.m_bRDTSC = ( d >> 4 ) & 1;
			info.m_bCMOV = ( d >> 15 ) & 1;
			info.m_bFCMOV = ( ( d >> 15 ) & 1 ) && ( d & 1 );   // CMOV together with an FPU
			info.m_bMMX = ( d >> 23 ) & 1;
			info.m_bSSE = ( d >> 25 ) & 1;
			info.m_bSSE2 = ( d >> 26 ) & 1;
			info.m_bHT = ( d >> 28 ) & 1;
			info.m_bSSE3 = c & 1;
			info.m_bSSSE3 = ( c >> 9 ) & 1;
			info.m_bCMPXCHG16B = ( c >> 13 ) & 1;
			info.m_bSSE41 = ( c >> 19 ) & 1;
			info.m_bSSE42 = ( c >> 20 ) & 1;
			info.m_bPOPCNT = ( c >> 23 ) & 1;
		}
		// Extended leaves have a maximum of their own. The brand text takes three of them at 16
		// bytes each; without them it stays empty.
		if ( __get_cpuid_max( 0x80000000u, nullptr ) >= 0x80000004u )
		{
			for ( unsigned leaf = 0; leaf < 3; ++leaf )
			{
				__cpuid( 0x80000002u + leaf, a, b, c, d );
				unsigned regs[4] = { a, b, c, d };
				memcpy( brand + 16 * leaf, regs, 16 );
			}
			// The brand text is padded with leading spaces on some processors.
			size_t nSkip = strspn( brand, " " );
			// The ranges overlap, hence memmove. The terminator moves along: with 3 leading
			// spaces, 46 of the 49 bytes are moved.
			memmove( brand, brand + nSkip, sizeof( brand ) - nSkip );
		}
		info.m_szProcessorID = vendor;
		info.m_szProcessorBrand = brand;
	}
};

const DetectedCPU_t &Detected()
{
	// A local static is built on the first call, and the language makes other threads wait until
	// it is complete.
	static const DetectedCPU_t s_Detected;
	return s_Detected;
}

// The substitute record of the tests, with its own copies of the strings.
CPUInformation s_Override;
std::string s_OverrideID, s_OverrideBrand;
std::atomic<const CPUInformation *> s_pActive{ nullptr };

} // namespace

const CPUInformation *GetCPUInformation()
{
	// Acquire pairs with the release store of the setter, so a reader that sees the pointer also
	// sees the filled record.
	if ( const CPUInformation *p = s_pActive.load( std::memory_order_acquire ) )
		return p;
	return &Detected().info;
}

// The strings are copied first, then the record is pointed at the copies, and the pointer is
// published last. The caller's strings may go away afterwards.
void PlinTest_SetCPUInformation( const CPUInformation &info )
{
	s_OverrideID = info.m_szProcessorID ? info.m_szProcessorID : "";
	s_OverrideBrand = info.m_szProcessorBrand ? info.m_szProcessorBrand : "";
	s_Override = info;
	s_Override.m_szProcessorID = s_OverrideID.c_str();
	s_Override.m_szProcessorBrand = s_OverrideBrand.c_str();
	s_pActive.store( &s_Override, std::memory_order_release );
}

void PlinTest_ResetCPUInformation()
{
	s_pActive.store( nullptr, std::memory_order_release );
}

// ---- layout ----

static_assert( sizeof( CPUInformation ) == 24 );
