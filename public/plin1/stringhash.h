// The shift-add (times 33) hash of a C string, starting from 0xAAAAAAAA.
#pragma once

#include <cstdint>

uint32_t HashString( const char *pszKey );
// As HashString with A-Z lowered first.
uint32_t HashStringCaseless( const char *pszKey );
