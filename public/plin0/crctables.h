// Lookup tables of the reflected CRC-32 (IEEE 802.3) and CRC-64 (ECMA-182, reflected).
#pragma once

#include "plin0/plin0_api.h"

extern "C" PLIN0_API const uint32_t g_Plin1_CRC32Table[256];
extern "C" PLIN0_API const uint64_t g_Plin1_CRC64Table[256];
