/*
 * Answers queries about physical memory from the kernel's sysinfo figures, or from values or a
 * failure that tests put in their place. The mode atomic chooses the source afresh on each query,
 * so a test call takes effect with the next one. The low-fragmentation flag stands apart from the
 * mode, and resetting the mode does not clear it.
 */
#include <sys/sysinfo.h>

#include <atomic>
#include <cstdint>

#include "plin0/platform.h"
#include "platform/testing/plin0_testing.h"

namespace
{
// Test control: 0 the real figures, 1 the figures set below, 2 failure.
std::atomic<int> s_nMode{ 0 };
std::atomic<uint64_t> s_nTotal{ 0 };
std::atomic<uint64_t> s_nAvailable{ 0 };
std::atomic<bool> s_bNeedsLowFragmentation{ false };
} // namespace

bool Plat_GlobalMemoryStatus( uint64_t *pAvailableBytes, uint64_t *pTotalBytes )
{
	uint64_t nTotal = 0, nAvailable = 0;
	switch ( s_nMode.load( std::memory_order_acquire ) )
	{
	case 1:
		nTotal = s_nTotal.load( std::memory_order_relaxed );
		nAvailable = s_nAvailable.load( std::memory_order_relaxed );
		break;
	case 2:
		return false;
	default:
	{
		struct sysinfo info;
		if ( sysinfo( &info ) != 0 || info.totalram == 0 )
			return false;
		// The kernel counts in units of mem_unit bytes: 1000 units of 4096 make 4096000 bytes.
		nTotal = uint64_t( info.totalram ) * info.mem_unit;
		nAvailable = uint64_t( info.freeram + info.bufferram ) * info.mem_unit;
		break;
	}
	}
	if ( pTotalBytes )
		*pTotalBytes = nTotal;
	if ( pAvailableBytes )
		*pAvailableBytes = nAvailable;
	return true;
}

void PlinTest_SetGlobalMemoryStatus( uint64_t nTotalBytes, uint64_t nAvailableBytes )
{
	s_nTotal.store( nTotalBytes, std::memory_order_relaxed );
	s_nAvailable.store( nAvailableBytes, std::memory_order_relaxed );
	// Stored last with release, so a query that sees mode 1 also sees both figures.
	s_nMode.store( 1, std::memory_order_release );
}

void PlinTest_FailGlobalMemoryStatus()
{
	s_nMode.store( 2, std::memory_order_release );
}

void PlinTest_ResetGlobalMemoryStatus()
{
	s_nMode.store( 0, std::memory_order_release );
}

bool Plat_NeedsLowFragmentation()
{
	return s_bNeedsLowFragmentation.load( std::memory_order_relaxed );
}

void PlinTest_SetNeedsLowFragmentation( bool bNeeds )
{
	s_bNeedsLowFragmentation.store( bNeeds, std::memory_order_relaxed );
}
