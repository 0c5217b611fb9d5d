// Number conversion helpers of the platform library.
#include "plin0/kstring.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "kstring_clocale.h"

locale_t KString_CLocale()
{
	// Made on the first call, then shared by all conversions.
	static locale_t s_Locale = newlocale( LC_ALL_MASK, "C", locale_t( 0 ) );
	return s_Locale;
}

// Out-of-range text gives the nearest limit and sets errno to ERANGE, which stays visible here,
// unlike in K_atoi64.
int64_t K_strtoi64( const char *pStr, char **ppEnd, int nBase )
{
	if ( KString_IsNullSource( pStr, ppEnd ) )
		return 0;
	return strtoll_l( pStr, ppEnd, nBase, KString_CLocale() );
}

uint64_t K_strtoui64( const char *pStr, char **ppEnd, int nBase )
{
	if ( KString_IsNullSource( pStr, ppEnd ) )
		return 0;
	return strtoull_l( pStr, ppEnd, nBase, KString_CLocale() );
}

double K_strtod( const char *pStr, char **ppEnd )
{
	if ( KString_IsNullSource( pStr, ppEnd ) )
		return 0.0;
	return strtod_l( pStr, ppEnd, KString_CLocale() );
}

int64_t K_atoi64( const char *pStr )
{
	if ( !pStr )
		return 0;
	// A range error of the conversion must not disturb the errno the caller already has.
	int nSavedErrno = errno;
	long long n = strtoll_l( pStr, nullptr, 10, KString_CLocale() );
	errno = nSavedErrno;
	return n;
}

// Converts in 64 bits and then clamps, so "3000000000" gives 2147483647 instead of wrapping.
int K_atoi( const char *pStr )
{
	int64_t n = K_atoi64( pStr );
	if ( n > INT_MAX )
		return INT_MAX;
	if ( n < INT_MIN )
		return INT_MIN;
	return int( n );
}

double K_atof( const char *pStr )
{
	if ( !pStr )
		return 0.0;
	int nSavedErrno = errno;
	double d = strtod_l( pStr, nullptr, KString_CLocale() );
	errno = nSavedErrno;
	return d;
}

void K_SetErrno( int nError )
{
	errno = nError;
}

int K_GetErrno()
{
	return errno;
}

// Each thread has eight buffers used in turn, so one expression can hold several results. A result
// is overwritten by the eighth call after it.
const char *K_pretifynum( int64_t nValue )
{
	static thread_local char s_Buffers[8][32];
	static thread_local unsigned s_nNext = 0;
	char *pOut = s_Buffers[s_nNext++ % 8];
	// Digits from the lowest up, into the end of a scratch text.
	char scratch[32];
	int n = int( sizeof( scratch ) );
	scratch[--n] = 0;
	// Negating in unsigned arithmetic also handles the lowest int64_t, whose positive value does
	// not fit the signed type.
	uint64_t v = nValue < 0 ? uint64_t( 0 ) - uint64_t( nValue ) : uint64_t( nValue );
	int nDigits = 0;
	do
	{
		// A comma goes in before digits 4, 7 and so on, counted from the right: 1234567 becomes
		// "1,234,567".
		if ( nDigits && nDigits % 3 == 0 )
			scratch[--n] = ',';
		scratch[--n] = char( '0' + v % 10 );
		v /= 10;
		++nDigits;
	} while ( v );
	if ( nValue < 0 )
		scratch[--n] = '-';
	int i = 0;
	for ( ; scratch[n]; ++n )
		pOut[i++] = scratch[n];
	pOut[i] = 0;
	return pOut;
}
