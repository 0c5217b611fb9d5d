// Error number and prefix helpers.
#include "plin0/kstring.h"

#include <cerrno>

void K_SetErrno( int nError )
{
	errno = nError;
}

int K_GetErrno()
{
	return errno;
}

// Returns a pointer into pszText, not a copy. An empty prefix returns the whole text; a text
// shorter than the prefix fails at its terminator.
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
