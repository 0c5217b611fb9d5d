// Locale conventions of the process, with a test control that stands in the
// decimal point of another locale without switching the process's locale (the
// machine need not have such a locale installed).
#include "plin0/kstring.h"

#include <atomic>
#include <clocale>
#include <cstring>

#include "platform/testing/plin0_testing.h"

namespace
{
std::atomic<bool> s_bDecimalPointOverride{ false };
char s_szDecimalPoint[8];
struct lconv s_OverrideConventions;
} // namespace

struct lconv *K_localeconv()
{
	struct lconv *pConventions = localeconv();
	if ( !s_bDecimalPointOverride.load( std::memory_order_acquire ) )
		return pConventions;
	s_OverrideConventions = *pConventions;
	s_OverrideConventions.decimal_point = s_szDecimalPoint;
	return &s_OverrideConventions;
}

void PlinTest_SetLocaleDecimalPoint( const char *pszDecimalPoint )
{
	if ( !pszDecimalPoint )
	{
		s_bDecimalPointOverride.store( false, std::memory_order_release );
		return;
	}
	s_bDecimalPointOverride.store( false, std::memory_order_release );
	strncpy( s_szDecimalPoint, pszDecimalPoint, sizeof( s_szDecimalPoint ) - 1 );
	s_szDecimalPoint[sizeof( s_szDecimalPoint ) - 1] = 0;
	s_bDecimalPointOverride.store( true, std::memory_order_release );
}
