// String, path and conversion helpers of the platform library (K_ prefix).
#pragma once

#include <cstdarg>
#include <cstddef>
#include "plin0_api.h"

// Formatting. All forms always terminate a non-empty destination.
PLIN0_API int K_snprintf( char *pDest, int nMaxLen, const char *pFmt, ... ) KANVA_PRINTF( 3, 4 );
PLIN0_API int K_vsnprintf( char *pDest, int nMaxLen, const char *pFmt, va_list args );
// Answers the number of characters written; *pbTruncated tells whether the text was cut.
PLIN0_API int K_vsnprintfRet( char *pDest, int nMaxLen, const char *pFmt, va_list args, bool *pbTruncated );
// Answers the number of characters the complete result needs (as C vsnprintf does), or a negative value on error.
PLIN0_API int K_vsnprintfSize( char *pDest, int nMaxLen, const char *pFmt, va_list args );
PLIN0_API int K_vscprintf( const char *pFmt, va_list args );

// Bounded copy and concatenation: at most nMaxLen - 1 characters, always terminated.
PLIN0_API void _K_strncpy( char *pDest, const char *pSrc, int nMaxLen );
// nMaxCharsToCopy < 0 copies everything that fits.
PLIN0_API char *_K_strncat( char *pDest, const char *pSrc, size_t nDestBufferSize, int nMaxCharsToCopy = -1 );
#define K_strncpy _K_strncpy
#define K_strncat _K_strncat

// ASCII case-insensitive comparison and search.
PLIN0_API int K_stricmp_fast( const char *a, const char *b );
PLIN0_API int K_strnicmp_fast( const char *a, const char *b, int n );
PLIN0_API const char *K_stristr_fast( const char *pHaystack, const char *pNeedle );
PLIN0_API char *K_strlower_fast( char *p );
PLIN0_API char *K_strupper_fast( char *p );

// Sorting with a context argument passed to the comparison first.
PLIN0_API void K_qsort_s( void *pBase, size_t nCount, size_t nSize,
	int ( *pfnCompare )( void *pContext, const void *a, const void *b ), void *pContext );

// ---------------------------------------------------------------------------
// Formatted scanning and wide-text numbers (key-value conversions).

// The C library's sscanf and swscanf, reading numbers the C-locale way. A null
// text or format reads nothing and answers 0.
PLIN0_API int K_sscanf( const char *pText, const char *pFmt, ... );
PLIN0_API int K_swscanf( const wchar_t *pText, const wchar_t *pFmt, ... );
// As K_strtoi64 and K_strtod, on 32-bit wide text. Null answers 0.
PLIN0_API int64_t K_wcstoi64( const wchar_t *pStr, wchar_t **ppEnd = nullptr, int nBase = 10 );
PLIN0_API double K_wcstod( const wchar_t *pStr, wchar_t **ppEnd = nullptr );
// Formatting into wide text, always terminating a non-empty destination (nMaxLen
// in characters); answers the characters written, or -1 when the text was cut
// or could not be formatted.
PLIN0_API int K_snwprintf( wchar_t *pDest, int nMaxLen, const wchar_t *pFmt, ... );
