// Number conversion helpers of the platform library.
#include "plin0/kstring.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>

// Configuration and data files always write '.' as the decimal point, so the
// conversion must not follow a locale the host may have switched to.
static locale_t CLocale()
{
	static locale_t s_Locale = newlocale( LC_ALL_MASK, "C", locale_t( 0 ) );
	return s_Locale;
}

int64_t K_strtoi64( const char *pStr, char **ppEnd, int nBase )
{
	if ( !pStr )
	{
		if ( ppEnd )
			*ppEnd = nullptr;
		return 0;
	}
	return strtoll_l( pStr, ppEnd, nBase, CLocale() );
}

uint64_t K_strtoui64( const char *pStr, char **ppEnd, int nBase )
{
	if ( !pStr )
	{
		if ( ppEnd )
			*ppEnd = nullptr;
		return 0;
	}
	return strtoull_l( pStr, ppEnd, nBase, CLocale() );
}

double K_strtod( const char *pStr, char **ppEnd )
{
	if ( !pStr )
	{
		if ( ppEnd )
			*ppEnd = nullptr;
		return 0.0;
	}
	return strtod_l( pStr, ppEnd, CLocale() );
}

int K_atoi( const char *pStr )
{
	if ( !pStr )
		return 0;
	int nSavedErrno = errno;
	long long n = strtoll_l( pStr, nullptr, 10, CLocale() );
	errno = nSavedErrno;
	if ( n > INT_MAX )
		return INT_MAX;
	if ( n < INT_MIN )
		return INT_MIN;
	return int( n );
}

int64_t K_atoi64( const char *pStr )
{
	if ( !pStr )
		return 0;
	int nSavedErrno = errno;
	long long n = strtoll_l( pStr, nullptr, 10, CLocale() );
	errno = nSavedErrno;
	return n;
}

double K_atof( const char *pStr )
{
	if ( !pStr )
		return 0.0;
	int nSavedErrno = errno;
	double d = strtod_l( pStr, nullptr, CLocale() );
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
