// The platform's string-token database: maps 32-bit name tokens back to their text.
#pragma once

#include <cstdint>

#include "plin0/plin0_api.h"

// Records the text of a token. The stand-in keeps the first text given for a token
// and counts every call.
PLIN0_API void RegisterStringToken( uint32_t nToken, const char *pszText, int nArg0, int nArg1 );

// Stand-in access for tests: the text recorded for a token (null when none), the
// number of calls so far, and a reset.
PLIN0_API const char *StringTokenDatabase_Find( uint32_t nToken );
PLIN0_API int StringTokenDatabase_CallCount();
PLIN0_API void StringTokenDatabase_Clear();
