// The fatal overflows of the shared containers (logged on LOG_GENERAL at severity 4
// with the code location, then the process ends with exit code 1).
#pragma once

#include "plin0/plin0_api.h"

KANVA_NORETURN void UtlFixedMemory_Overflow();
KANVA_NORETURN void UtlLinkedList_IndexOverflow();
KANVA_NORETURN void UtlLinkedList_MemoryOverflow();
KANVA_NORETURN void UtlBlockMemory_Overflow();
KANVA_NORETURN void UtlSortedTree_IndexOverflow();
KANVA_NORETURN void UtlSortedTree_MemoryOverflow();
