// Test controls of the utility-library stand-in (libkstdlib.so).
#pragma once

#include "plin0/plin0_api.h"

// What the key-values system answers for a condition symbol (name without '$',
// compared without regard to case). Symbols nobody defined answer false.
PLIN0_API void KStdLibTest_SetConditionSymbol( const char *pszName, bool bValue );
PLIN0_API void KStdLibTest_ClearConditionSymbols();
// How often the key-values system was asked for a condition symbol.
PLIN0_API int KStdLibTest_ConditionSymbolQueries();
