// Building character sets from the characters of a text.
#include "plin1/characterset.h"

#include <cstring>

void BuildCharacterSet( characterset_t *pSetBuffer, const char *pszSetString )
{
	if ( !pSetBuffer || !pszSetString )
		return;
	memset( pSetBuffer->set, 0, sizeof( pSetBuffer->set ) );
	for ( const char *p = pszSetString; *p; ++p )
		pSetBuffer->set[static_cast<unsigned char>( *p )] = 1;
}
