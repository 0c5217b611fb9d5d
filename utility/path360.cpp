// File names with the ".360" variant suffix before their extension.
#include "plin1/pathmapping.h"

#include <cstring>

#include "plin0/kstring.h"

// The suffix goes between base name and extension: "maps/a.txt" becomes "maps/a.360.txt", and "a"
// without an extension becomes "a.360". A null name counts as empty.
void Insert360Suffix( const char *pName, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	if ( !pName )
		pName = "";
	char base[PATHMAP_PATH_SIZE];
	_K_StripExtension( pName, base, sizeof( base ) );
	const char *pExtension = K_GetFileExtension( pName );
	K_snprintf( pOut, nOutSize, "%s.360%s", base, pExtension ? pExtension - 1 : "" );
}

// Returns pName itself when there is nothing to strip, leaving pTemp unwritten, so callers must
// use the returned pointer. In "a.360.txt" the last dot is at 5 and ".360" starts at 1, giving
// "a.txt".
const char *Strip360Suffix( const char *pName, char *pTemp, int nTempSize )
{
	if ( !pName || !pTemp || nTempSize <= 0 )
		return pName;
	int nLen = int( strlen( pName ) );
	int i = nLen - 1;
	while ( i > 0 && pName[i] != '.' && pName[i] != '/' && pName[i] != '\\' )
		--i;
	if ( i < 4 || pName[i] != '.' || StringCompareN( pName + i - 4, ".360", 4 ) != 0 )
		return pName;
	K_snprintf( pTemp, nTempSize, "%.*s%s", i - 4, pName, pName + i );
	return pTemp;
}

// Stripping first keeps a name that already has the suffix from getting a second one.
void Make360FileName( const char *pName, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	char temp[PATHMAP_PATH_SIZE];
	Insert360Suffix( Strip360Suffix( pName, temp, sizeof( temp ) ), pOut, nOutSize );
}
