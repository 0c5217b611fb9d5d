// The directory part of a path.
#include "plin0/kstring.h"

#include <cstring>

// The separator stays: "a/b.txt" gives "a/", and a bare name gives an empty string. A cut result
// is still terminated but returns false.
bool _K_ExtractFilePath( const char *pPath, char *pDest, int nDestSize )
{
	if ( !pDest || nDestSize <= 0 )
		return false;
	if ( !pPath )
	{
		pDest[0] = 0;
		return true;
	}
	size_t nDir = strlen( pPath );
	while ( nDir > 0 && pPath[nDir - 1] != '/' && pPath[nDir - 1] != '\\' )
		--nDir;
	bool bFits = nDir < size_t( nDestSize );
	size_t n = bFits ? nDir : size_t( nDestSize - 1 );
	memmove( pDest, pPath, n );
	pDest[n] = 0;
	return bFits;
}
