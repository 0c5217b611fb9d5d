// Test controls of the platform stand-in's virtual memory and thread pool.
#pragma once

#include "plin0/plin0_api.h"

class IThreadPool;

// After nCallsToSucceed more successful Plat_VirtualAlloc calls, the following ones
// answer null (nCallsToSucceed < 0 turns failures off).
PLIN0_API void PlinTest_FailVirtualAllocAfter( int64_t nCallsToSucceed );

// A private pool with exactly nThreads workers (started at once), apart from g_pThreadPool.
PLIN0_API IThreadPool *PlinTest_CreateThreadPool( int nThreads );
// Stops its workers (jobs still queued are run first) and destroys it.
PLIN0_API void PlinTest_DestroyThreadPool( IThreadPool *pPool );
