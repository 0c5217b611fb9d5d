// Formatted scanning and wide-text numbers. Each call switches only the calling
// thread to the C locale, so numbers read and print with '.' whatever locale the
// process runs in.
#include "plin0/kstring.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <locale.h>

#include "kstring_clocale.h"

namespace
{
class CScopedCLocale
{
public:
	CScopedCLocale() : m_Previous( KString_CLocale() ? uselocale( KString_CLocale() ) : locale_t( 0 ) ) {}
	~CScopedCLocale()
	{
		if ( m_Previous )
			uselocale( m_Previous );
	}
	CScopedCLocale( const CScopedCLocale & ) = delete;
	CScopedCLocale &operator=( const CScopedCLocale & ) = delete;

private:
	locale_t m_Previous;
};
} // namespace

int K_sscanf( const char *pText, const char *pFmt, ... )
{
	if ( !pText || !pFmt )
		return 0;
	CScopedCLocale cLocale;
	va_list args;
	va_start( args, pFmt );
	int n = vsscanf( pText, pFmt, args );
	va_end( args );
	return n < 0 ? 0 : n;
}

int K_swscanf( const wchar_t *pText, const wchar_t *pFmt, ... )
{
	if ( !pText || !pFmt )
		return 0;
	CScopedCLocale cLocale;
	va_list args;
	va_start( args, pFmt );
	int n = vswscanf( pText, pFmt, args );
	va_end( args );
	return n < 0 ? 0 : n;
}

int64_t K_wcstoi64( const wchar_t *pStr, wchar_t **ppEnd, int nBase )
{
	if ( KString_IsNullSource( pStr, ppEnd ) )
		return 0;
	CScopedCLocale cLocale;
	return int64_t( wcstoll( pStr, ppEnd, nBase ) );
}

double K_wcstod( const wchar_t *pStr, wchar_t **ppEnd )
{
	if ( KString_IsNullSource( pStr, ppEnd ) )
		return 0.0;
	CScopedCLocale cLocale;
	return wcstod( pStr, ppEnd );
}

int K_snwprintf( wchar_t *pDest, int nMaxLen, const wchar_t *pFmt, ... )
{
	if ( !pDest || nMaxLen <= 0 )
		return -1;
	CScopedCLocale cLocale;
	va_list args;
	va_start( args, pFmt );
	int n = vswprintf( pDest, size_t( nMaxLen ), pFmt, args );
	va_end( args );
	// vswprintf leaves the destination unspecified when the text does not fit.
	if ( n < 0 )
		pDest[nMaxLen - 1] = 0;
	return n;
}
