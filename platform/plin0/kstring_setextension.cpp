/*
 * Replaces a path's extension in place: the old one is stripped, a '.' is added if the new one
 * lacks it and room remains, and the extension is appended within the space left.
 */
#include "plin0/kstring.h"

#include <cstring>

void _K_SetExtension( char *pPath, const char *pExtension, int nPathSize )
{
	if ( !pPath || nPathSize <= 0 )
		return;
	_K_StripExtension( pPath, pPath, nPathSize );
	if ( !pExtension )
		return;
	size_t nLen = strlen( pPath );
	if ( pExtension[0] != '.' && nLen + 1 < size_t( nPathSize ) )
	{
		pPath[nLen++] = '.';
		pPath[nLen] = 0;
	}
	_K_strncpy( pPath + nLen, pExtension, nPathSize - int( nLen ) );
}
