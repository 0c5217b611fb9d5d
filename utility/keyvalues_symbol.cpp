// Name symbols for callers that keep them apart from a node.
#include "plin1/keyvalues.h"

void KeyValuesSymbolForName( CKeyValuesSymbol *pSymbol, const char *pszName )
{
	if ( !pSymbol )
		return;
	*pSymbol = CKeyValuesSymbol();
	if ( pszName )
		*pSymbol = CKeyValuesSymbol( pszName );
}
