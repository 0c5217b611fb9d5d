/*
 * Runs EarlyInit_Plin0 ahead of the library's ordinary static initialisers and gives up the hold
 * on it at unload. One atomic word carries the state: a reference count, a spin-lock bit and flags
 * for the finished init and the registration. ModuleStartupInit acquires the guard, then sets up a
 * static object whose destructor releases it. BinaryProperties_GetValue stands apart, answering
 * fixed values by id and only marking the guard.
 */
#include "rendercore/modulestartup.h"

#include <cstdlib>

#include "plin0/memalloc.h"

namespace
{
// Needs constant initialisation: a priority constructor uses the word early, and a later dynamic
// initialiser would wipe the bits already set.
constinit std::atomic<uint32_t> s_ModuleGuard{ 0 };

void TakeLock( std::atomic<uint32_t> &guard )
{
	uint32_t v = guard.load( std::memory_order_relaxed );
	for ( ;; )
	{
		if ( v & MODULE_GUARD_LOCK )
		{
			v = guard.load( std::memory_order_relaxed );
			continue;
		}
		if ( guard.compare_exchange_weak( v, v | MODULE_GUARD_LOCK, std::memory_order_acquire, std::memory_order_relaxed ) )
			return;
	}
}

void DropLock( std::atomic<uint32_t> &guard )
{
	guard.fetch_and( ~MODULE_GUARD_LOCK, std::memory_order_release );
}
} // namespace

void ModuleGuard_Acquire( std::atomic<uint32_t> &guard, void ( *pfnEarlyInit )() )
{
	if ( guard.load( std::memory_order_acquire ) & MODULE_GUARD_REGISTERED )
		return;
	guard.fetch_add( 1, std::memory_order_acq_rel );
	while ( guard.load( std::memory_order_acquire ) & MODULE_GUARD_LOCK )
	{
	}
	if ( !( guard.load( std::memory_order_acquire ) & MODULE_GUARD_DONE ) )
	{
		TakeLock( guard );
		try
		{
			// Tested again under the lock, since another thread may have finished the init
			// meanwhile. A first call takes the word from 0 to count 1, then LOCK, DONE, unlocked,
			// REGISTERED.
			if ( !( guard.load( std::memory_order_relaxed ) & MODULE_GUARD_DONE ) )
			{
				pfnEarlyInit();
				guard.fetch_or( MODULE_GUARD_DONE, std::memory_order_relaxed );
			}
		}
		catch ( ... )
		{
			// The reference taken above is given back with the lock, so the next
			// attempt finds the guard as it was.
			guard.fetch_or( MODULE_GUARD_TEARDOWN_STARTED, std::memory_order_relaxed );
			guard.fetch_sub( 1, std::memory_order_relaxed );
			DropLock( guard );
			throw;
		}
		DropLock( guard );
	}
	guard.fetch_or( MODULE_GUARD_REGISTERED, std::memory_order_acq_rel );
}

void ModuleGuard_Release( std::atomic<uint32_t> &guard )
{
	uint32_t v = guard.load( std::memory_order_acquire );
	// Only the caller whose exchange clears REGISTERED goes on to subtract, so a repeated release
	// leaves the count alone.
	do
	{
		if ( !( v & MODULE_GUARD_REGISTERED ) )
			return;
	} while ( !guard.compare_exchange_weak( v, v & ~MODULE_GUARD_REGISTERED, std::memory_order_acq_rel ) );

	uint32_t after = guard.fetch_sub( 1, std::memory_order_acq_rel ) - 1;
	if ( ( after & MODULE_GUARD_COUNT_MASK ) == 0 )
	{
		TakeLock( guard );
		// Read again under the lock because an acquire may have raised the count since. Clearing
		// DONE lets a later acquire run the init again.
		if ( ( guard.load( std::memory_order_relaxed ) & MODULE_GUARD_COUNT_MASK ) == 0 )
			guard.fetch_and( ~MODULE_GUARD_DONE, std::memory_order_relaxed );
		DropLock( guard );
	}
}

std::atomic<uint32_t> &ModuleStartupGuard()
{
	return s_ModuleGuard;
}

void ModuleStartupTeardown()
{
	s_ModuleGuard.fetch_or( MODULE_GUARD_TEARDOWN_STARTED, std::memory_order_acq_rel );
	ModuleGuard_Release( s_ModuleGuard );
}

void ModuleStartupInit()
{
	// Must precede the static object: if the init throws, no teardown is registered.
	ModuleGuard_Acquire( s_ModuleGuard, EarlyInit_Plin0 );
	s_ModuleGuard.fetch_or( MODULE_GUARD_TEARDOWN_REGISTERED, std::memory_order_acq_rel );
	// A static object's destructor, not atexit: it is tied to this library, so it runs when
	// the library is unloaded, and the sanitizers' atexit lists never call into unmapped code.
	static struct TeardownAtUnload_t
	{
		~TeardownAtUnload_t() { ModuleStartupTeardown(); }
	} s_TeardownAtUnload;
}

// Before every default-priority initialiser of the library.
__attribute__( ( constructor( 101 ) ) ) static void ModuleStartup_PriorityInit()
{
	ModuleStartupInit();
}

DLL_EXPORT bool BinaryProperties_GetValue( int nId, BinaryPropertyValue_t *pOut )
{
	s_ModuleGuard.fetch_or( MODULE_GUARD_TOUCHED, std::memory_order_acq_rel );
	if ( !pOut )
		return false;
	static const char s_szBuildKind[] = "Release";
	switch ( nId )
	{
	case 0:
		// The kind tells the caller how to read the value: here it is the address of a static
		// string, valid while the library stays loaded.
		pOut->m_nValue = reinterpret_cast<uintptr_t>( s_szBuildKind );
		pOut->m_nKind = BINARY_PROPERTY_TEXT;
		return true;
	case 1:
	case 5:
		pOut->m_nValue = 0;
		pOut->m_nKind = BINARY_PROPERTY_NUMBER;
		return true;
	case 2:
	case 6:
		pOut->m_nValue = 1;
		pOut->m_nKind = BINARY_PROPERTY_NUMBER;
		return true;
	case 7:
		pOut->m_nValue = 2;
		pOut->m_nKind = BINARY_PROPERTY_NUMBER;
		return true;
	default:
		return false;
	}
}
