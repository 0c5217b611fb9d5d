// What the number and scanning helpers of the string functions share.
#pragma once

#include <locale.h>

// The C locale, made once: configuration and data files always write '.' as the decimal point, so
// conversions must not follow a locale the host may have switched to. Null when it cannot be made.
locale_t KString_CLocale();

// A null source converts to nothing: the end pointer, when asked for, is null too.
template <typename Char>
inline bool KString_IsNullSource( const Char *pStr, Char **ppEnd )
{
	if ( pStr )
		return false;
	if ( ppEnd )
		*ppEnd = nullptr;
	return true;
}
