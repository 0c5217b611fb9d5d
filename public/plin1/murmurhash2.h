// MurmurHash2 in its 32-bit, lower-cased and two-lane 64-bit forms. Data may have any
// alignment; words are read little-endian. Lengths of zero or below hash no bytes.
#pragma once

#include <cstdint>

// The seed of nearly every key in the module.
constexpr uint32_t MURMURHASH2_DEFAULT_SEED = 0x3501A674;

uint32_t MurmurHash2( const void *pData, int nLength, uint32_t nSeed );
// The characters of a C string (no terminator) with the default seed.
uint32_t MurmurHash2String( const char *pszString );

// MurmurHash2 of a copy in which A-Z are lowered; other bytes are kept.
uint32_t MurmurHash2LowerCase( const char *pszString, uint32_t nSeed );
uint32_t MurmurHash2LowerCase( const char *pString, int nLength, uint32_t nSeed );

// Two 32-bit lanes; the first lane is the high half of the answer.
uint64_t MurmurHash2_64( const void *pData, int nLength, uint32_t nSeed );
