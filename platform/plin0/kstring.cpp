// String helpers of the platform library.
#include "plin0/kstring.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Returns the characters stored, not the length needed: a 10-character result in an 8-byte buffer
// returns 7. A format error leaves an empty string and returns -1.
int K_vsnprintf( char *pDest, int nMaxLen, const char *pFmt, va_list args )
{
	if ( nMaxLen <= 0 || !pDest )
		return 0;
	int n = vsnprintf( pDest, size_t( nMaxLen ), pFmt, args );
	if ( n < 0 )
	{
		pDest[0] = 0;
		return -1;
	}
	return n >= nMaxLen ? nMaxLen - 1 : n;
}

int K_snprintf( char *pDest, int nMaxLen, const char *pFmt, ... )
{
	va_list args;
	va_start( args, pFmt );
	int n = K_vsnprintf( pDest, nMaxLen, pFmt, args );
	va_end( args );
	return n;
}

// Like K_vsnprintf, but reports a cut result separately. A missing buffer counts as truncated; a
// format error does not and shows only as -1.
int K_vsnprintfRet( char *pDest, int nMaxLen, const char *pFmt, va_list args, bool *pbTruncated )
{
	bool bTruncated = false;
	int nWritten = 0;
	if ( nMaxLen > 0 && pDest )
	{
		int n = vsnprintf( pDest, size_t( nMaxLen ), pFmt, args );
		if ( n < 0 )
		{
			pDest[0] = 0;
			nWritten = -1;
		}
		else if ( n >= nMaxLen )
		{
			bTruncated = true;
			nWritten = nMaxLen - 1;
		}
		else
			nWritten = n;
	}
	else
		bTruncated = true;
	if ( pbTruncated )
		*pbTruncated = bTruncated;
	return nWritten;
}

// Returns the full length needed, so a value of nMaxLen or more means the text was cut. The call
// uses up args; a caller that measures first needs a va_copy for the second pass.
int K_vsnprintfSize( char *pDest, int nMaxLen, const char *pFmt, va_list args )
{
	if ( nMaxLen <= 0 || !pDest )
		return vsnprintf( nullptr, 0, pFmt, args );
	return vsnprintf( pDest, size_t( nMaxLen ), pFmt, args );
}

int K_vscprintf( const char *pFmt, va_list args )
{
	return vsnprintf( nullptr, 0, pFmt, args );
}

void _K_strncpy( char *pDest, const char *pSrc, int nMaxLen )
{
	if ( nMaxLen <= 0 || !pDest )
		return;
	if ( !pSrc )
		pSrc = "";
	// The search for the end is bounded, so a source without a terminator is read for at most
	// nMaxLen - 1 bytes. The memmove allows overlapping buffers.
	size_t n = strnlen( pSrc, size_t( nMaxLen - 1 ) );
	memmove( pDest, pSrc, n );
	pDest[n] = 0;
}

char *_K_strncat( char *pDest, const char *pSrc, size_t nDestBufferSize, int nMaxCharsToCopy )
{
	if ( !pDest || nDestBufferSize == 0 )
		return pDest;
	size_t nLen = strnlen( pDest, nDestBufferSize );
	// No terminator lies within the buffer: the last byte becomes one and nothing is appended.
	if ( nLen >= nDestBufferSize )
	{
		pDest[nDestBufferSize - 1] = 0;
		return pDest;
	}
	if ( !pSrc )
		return pDest;
	// One byte is kept for the terminator: an 8-byte buffer holding "abcde" has room for 2 more. A
	// negative nMaxCharsToCopy sets no limit of its own.
	size_t nRoom = nDestBufferSize - 1 - nLen;
	size_t nSrc = strlen( pSrc );
	if ( nMaxCharsToCopy >= 0 )
		nSrc = std::min( nSrc, size_t( nMaxCharsToCopy ) );
	size_t n = std::min( nRoom, nSrc );
	memcpy( pDest + nLen, pSrc, n );
	pDest[nLen + n] = 0;
	return pDest;
}

// Folds only A to Z, whatever the locale; bytes above 127 pass unchanged.
static inline int LowerAscii( unsigned char c )
{
	return ( c >= 'A' && c <= 'Z' ) ? c + ( 'a' - 'A' ) : c;
}

// The order is that of the lower-case forms, so '_' (95) sorts before 'A', which counts as 97.
// Neither string may be null.
int K_stricmp_fast( const char *a, const char *b )
{
	for ( ;; ++a, ++b )
	{
		int ca = LowerAscii( (unsigned char)*a ), cb = LowerAscii( (unsigned char)*b );
		if ( ca != cb )
			return ca < cb ? -1 : 1;
		if ( !ca )
			return 0;
	}
}

int K_strnicmp_fast( const char *a, const char *b, int n )
{
	for ( ; n > 0; --n, ++a, ++b )
	{
		int ca = LowerAscii( (unsigned char)*a ), cb = LowerAscii( (unsigned char)*b );
		if ( ca != cb )
			return ca < cb ? -1 : 1;
		if ( !ca )
			return 0;
	}
	return 0;
}

const char *K_stristr_fast( const char *pHaystack, const char *pNeedle )
{
	if ( !pHaystack || !pNeedle )
		return nullptr;
	if ( !*pNeedle )
		return pHaystack;
	size_t nNeedle = strlen( pNeedle );
	for ( const char *p = pHaystack; *p; ++p )
	{
		// The comparison stops at the haystack's terminator, which differs from any needle
		// character, so it never reads past the end.
		if ( K_strnicmp_fast( p, pNeedle, int( nNeedle ) ) == 0 )
			return p;
	}
	return nullptr;
}

// Searches up to nHaystackLen bytes or the terminator, whichever comes first, so the haystack
// needs no terminator.
const char *K_strnistr_fast( const char *pHaystack, const char *pNeedle, int nHaystackLen )
{
	if ( !pHaystack || !pNeedle || nHaystackLen < 0 )
		return nullptr;
	size_t nNeedle = strlen( pNeedle );
	if ( !nNeedle )
		return pHaystack;
	int cFirst = LowerAscii( (unsigned char)pNeedle[0] );
	// A haystack of 5 and a needle of 3 allow starts 0 to 2.
	for ( size_t i = 0; i + nNeedle <= size_t( nHaystackLen ) && pHaystack[i]; ++i )
	{
		if ( LowerAscii( (unsigned char)pHaystack[i] ) != cFirst )
			continue;
		size_t j = 1;
		while ( j < nNeedle && pHaystack[i + j] &&
			LowerAscii( (unsigned char)pHaystack[i + j] ) == LowerAscii( (unsigned char)pNeedle[j] ) )
			++j;
		if ( j == nNeedle )
			return pHaystack + i;
	}
	return nullptr;
}

char *K_strlower_fast( char *p )
{
	for ( char *c = p; c && *c; ++c )
		*c = char( LowerAscii( (unsigned char)*c ) );
	return p;
}

char *K_strupper_fast( char *p )
{
	for ( char *c = p; c && *c; ++c )
		if ( *c >= 'a' && *c <= 'z' )
			*c = char( *c - ( 'a' - 'A' ) );
	return p;
}

void K_qsort_s( void *pBase, size_t nCount, size_t nSize,
	int ( *pfnCompare )( void *pContext, const void *a, const void *b ), void *pContext )
{
	if ( nCount < 2 || nSize == 0 )
		return;
	// qsort_r's comparison takes the context last; adapt through an index sort
	// so that element moves are plain byte copies.
	std::vector<size_t> order( nCount );
	for ( size_t i = 0; i < nCount; ++i )
		order[i] = i;
	char *base = static_cast<char *>( pBase );
	// Only indices move here, so the comparison sees the original elements throughout. Elements
	// that compare equal keep their order.
	std::stable_sort( order.begin(), order.end(), [&]( size_t a, size_t b ) {
		return pfnCompare( pContext, base + a * nSize, base + b * nSize ) < 0;
	} );
	std::vector<char> tmp( nCount * nSize );
	for ( size_t i = 0; i < nCount; ++i )
		memcpy( tmp.data() + i * nSize, base + order[i] * nSize, nSize );
	memcpy( base, tmp.data(), tmp.size() );
}

static inline bool IsTrimmedSpace( char c )
{
	return c == ' ' || ( c >= '\t' && c <= '\r' );
}

// Trims both ends in place and returns the new length. Text of nothing but spaces becomes empty
// and returns 0.
int K_StrTrim( char *pStr )
{
	if ( !pStr )
		return 0;
	const char *pStart = pStr;
	while ( IsTrimmedSpace( *pStart ) )
		++pStart;
	size_t n = strlen( pStart );
	while ( n > 0 && IsTrimmedSpace( pStart[n - 1] ) )
		--n;
	memmove( pStr, pStart, n );
	pStr[n] = 0;
	return int( n );
}

// An empty remainder is not a failure: equal strings return a pointer to the terminator, and null
// means no match.
const char *K_StringAfterPrefix( const char *pszText, const char *pszPrefix )
{
	if ( !pszText || !pszPrefix )
		return nullptr;
	while ( *pszPrefix )
	{
		if ( *pszText != *pszPrefix )
			return nullptr;
		++pszText;
		++pszPrefix;
	}
	return pszText;
}
