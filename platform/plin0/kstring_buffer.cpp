// Bounded case-insensitive search for the byte buffer's text reader.
#include "plin0/kstring.h"

#include <cstring>

namespace
{
inline unsigned char LowerAscii( unsigned char c )
{
	return ( c >= 'A' && c <= 'Z' ) ? (unsigned char)( c + ( 'a' - 'A' ) ) : c;
}
} // namespace

// Returns the first match within nHaystackLen bytes, or null. An empty needle matches at the
// start, even with a length of 0, and an earlier terminator ends the search.
const char *K_strnistr_fast( const char *pHaystack, const char *pNeedle, int nHaystackLen )
{
	if ( !pHaystack || !pNeedle || nHaystackLen < 0 )
		return nullptr;
	size_t nNeedle = strlen( pNeedle );
	if ( !nNeedle )
		return pHaystack;
	unsigned char cFirst = LowerAscii( (unsigned char)pNeedle[0] );
	// Adding on the left avoids the unsigned wrap that nHaystackLen - nNeedle would give for a
	// needle longer than the haystack.
	for ( size_t i = 0; i + nNeedle <= size_t( nHaystackLen ) && pHaystack[i]; ++i )
	{
		if ( LowerAscii( (unsigned char)pHaystack[i] ) != cFirst )
			continue;
		size_t j = 1;
		while ( j < nNeedle && pHaystack[i + j] &&
			LowerAscii( (unsigned char)pHaystack[i + j] ) == LowerAscii( (unsigned char)pNeedle[j] ) )
			++j;
		if ( j == nNeedle )
			return pHaystack + i;
	}
	return nullptr;
}
