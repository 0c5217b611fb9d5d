// Address-space reservation over mmap: a reservation is an inaccessible private
// mapping (not charged against the commit limit); committing makes pages writable,
// which charges them; decommitting drops the pages and the charge again.
#include "plin0/virtualmem.h"

#include <atomic>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "failurecountdown.h"
#include "platform/testing/plin0_threading_testing.h"

namespace
{
std::mutex s_ReservationMutex;
std::atomic<int64_t> s_nVirtualFailAfter{ -1 };

// Reservations by start address, so that a release may pass 0 bytes.
std::map<uintptr_t, size_t> &Reservations()
{
	static auto *s_pMap = new std::map<uintptr_t, size_t>;
	return *s_pMap;
}

bool ShouldFail()
{
	return CountDownToFailure( s_nVirtualFailAfter );
}

size_t PageSize()
{
	static const size_t s_nPage = size_t( sysconf( _SC_PAGESIZE ) );
	return s_nPage;
}

int ProtectionBits( uint32_t nProtection )
{
	int prot = PROT_NONE;
	if ( nProtection & PLAT_VMEM_READ )
		prot |= PROT_READ;
	if ( nProtection & 2u )
		prot |= PROT_WRITE;
	return prot;
}

// The whole pages covering [p, p + n).
bool PageRange( void *p, size_t n, uintptr_t &start, size_t &len )
{
	uintptr_t page = PageSize();
	uintptr_t a = uintptr_t( p );
	uintptr_t end;
	if ( __builtin_add_overflow( a, n, &end ) )
		return false;
	start = a & ~( page - 1 );
	uintptr_t endRounded;
	if ( __builtin_add_overflow( end, page - 1, &endRounded ) )
		return false;
	len = size_t( ( endRounded & ~( page - 1 ) ) - start );
	return true;
}
} // namespace

void *Plat_VirtualAlloc( void *pAddress, size_t nBytes, uint32_t nKind, uint32_t nProtection, uint32_t )
{
	if ( nBytes == 0 || !( nKind & ( PLAT_VMEM_RESERVE | PLAT_VMEM_COMMIT ) ) )
		return nullptr;
	if ( ShouldFail() )
		return nullptr;

	if ( !pAddress )
	{
		if ( !( nKind & PLAT_VMEM_RESERVE ) )
			return nullptr;
		int prot = ( nKind & PLAT_VMEM_COMMIT ) ? ProtectionBits( nProtection ) : PROT_NONE;
		void *p = mmap( nullptr, nBytes, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0 );
		if ( p == MAP_FAILED )
			return nullptr;
		std::lock_guard<std::mutex> lock( s_ReservationMutex );
		Reservations()[uintptr_t( p )] = nBytes;
		return p;
	}

	if ( !( nKind & PLAT_VMEM_COMMIT ) )
		return nullptr;   // reserving at a chosen address is not offered
	uintptr_t start;
	size_t len;
	if ( !PageRange( pAddress, nBytes, start, len ) )
		return nullptr;
	if ( mprotect( reinterpret_cast<void *>( start ), len, ProtectionBits( nProtection ) ) != 0 )
		return nullptr;
	return pAddress;
}

bool Plat_VirtualFree( void *pAddress, size_t nBytes, uint32_t nKind )
{
	if ( !pAddress )
		return false;
	if ( nKind & PLAT_VMEM_RELEASE )
	{
		size_t nSize;
		{
			std::lock_guard<std::mutex> lock( s_ReservationMutex );
			auto &m = Reservations();
			auto it = m.find( uintptr_t( pAddress ) );
			if ( it == m.end() )
				return false;
			// The whole reservation goes, whatever size the caller passed.
			nSize = it->second;
			m.erase( it );
		}
		return munmap( pAddress, nSize ) == 0;
	}
	if ( nKind & PLAT_VMEM_DECOMMIT )
	{
		uintptr_t start;
		size_t len;
		if ( nBytes == 0 || !PageRange( pAddress, nBytes, start, len ) )
			return false;
		void *p = reinterpret_cast<void *>( start );
		// Dropping the pages first means a later commit sees zero-filled memory.
		if ( madvise( p, len, MADV_DONTNEED ) != 0 )
			return false;
		return mprotect( p, len, PROT_NONE ) == 0;
	}
	return false;
}

void PlinTest_FailVirtualAllocAfter( int64_t nCallsToSucceed )
{
	s_nVirtualFailAfter.store( nCallsToSucceed < 0 ? -1 : nCallsToSucceed );
}
