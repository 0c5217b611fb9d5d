// Reserving and committing address space: large ranges that are backed by
// memory only where, and while, their owner commits them.
#pragma once

#include "plin0/plin0_api.h"

// Kinds of Plat_VirtualAlloc (they may be combined).
#define PLAT_VMEM_RESERVE 1u
#define PLAT_VMEM_COMMIT 2u
// Kinds of Plat_VirtualFree.
#define PLAT_VMEM_DECOMMIT 4u
#define PLAT_VMEM_RELEASE 8u

// Protections.
#define PLAT_VMEM_NOACCESS 0u
#define PLAT_VMEM_READ 1u
#define PLAT_VMEM_READWRITE 3u

// Reserve (address null): a new range of nBytes that cannot be touched until committed.
// Commit: the pages covering [pAddress, pAddress + nBytes) of a reservation become
// usable with the given protection (a null address with reserve and commit does both).
// Answers the start of the range, or null on failure. nFlags is unused and must be 0.
PLIN0_API void *Plat_VirtualAlloc( void *pAddress, size_t nBytes, uint32_t nKind, uint32_t nProtection, uint32_t nFlags = 0 );

// Decommit: the pages covering the range go back to the system and can no longer be
// touched (their contents are lost). Release: the whole reservation starting at
// pAddress is given back; nBytes may be 0 (the reservation's own size is used).
PLIN0_API bool Plat_VirtualFree( void *pAddress, size_t nBytes, uint32_t nKind );
