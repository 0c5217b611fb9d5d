// The module's start-up glue: the guard that runs the platform's early
// initialisation once before any other static initialiser of the library, and the
// exported query of fixed build properties.
#pragma once

#include <atomic>
#include <cstdint>

#include "plin0/plin0_api.h"

// The early-init guard word: a reference count and state bits, changed only atomically.
enum : uint32_t
{
	MODULE_GUARD_COUNT_MASK = 0x1FFFFFFu,          // bits 0-24
	MODULE_GUARD_DONE = 0x2000000u,                // early initialisation done
	MODULE_GUARD_REGISTERED = 0x4000000u,
	MODULE_GUARD_TEARDOWN_REGISTERED = 0x8000000u,
	MODULE_GUARD_TEARDOWN_STARTED = 0x10000000u,
	MODULE_GUARD_TOUCHED = 0x40000000u,            // a property query ran
	MODULE_GUARD_LOCK = 0x80000000u,
};

// Takes a reference and runs pfnEarlyInit under the spin lock unless the done bit is
// set; then sets the registered bit. Nothing when already registered. When
// pfnEarlyInit throws, the lock and the reference are given back, the
// teardown-started bit is set and the exception passes on.
void ModuleGuard_Acquire( std::atomic<uint32_t> &guard, void ( *pfnEarlyInit )() );
// Clears the registered bit and drops the reference; the last one clears the done bit.
void ModuleGuard_Release( std::atomic<uint32_t> &guard );

// The module's own guard, and the teardown that runs when the library is unloaded.
std::atomic<uint32_t> &ModuleStartupGuard();
void ModuleStartupTeardown();
// The priority initialiser's body (runs first at load).
void ModuleStartupInit();

// A build property: a number, or the address of a constant text.
enum BinaryPropertyKind_t : uint32_t
{
	BINARY_PROPERTY_TEXT = 0,
	BINARY_PROPERTY_NUMBER = 1,
};

struct BinaryPropertyValue_t
{
	uint64_t m_nValue;
	uint32_t m_nKind;
};
static_assert( sizeof( BinaryPropertyValue_t ) == 16 );

// Answers false and leaves *pOut alone for an id the build does not know.
DLL_EXPORT bool BinaryProperties_GetValue( int nId, BinaryPropertyValue_t *pOut );
