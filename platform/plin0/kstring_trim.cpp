// In-place trimming of white space.
#include "plin0/kstring.h"

#include <cstring>

namespace
{
inline bool IsTrimmedSpace( char c )
{
	return c == ' ' || ( c >= '\t' && c <= '\r' );
}
} // namespace

// Returns the length left after trimming; text that is all white space becomes empty.
int K_StrTrim( char *pStr )
{
	if ( !pStr )
		return 0;
	const char *pStart = pStr;
	while ( IsTrimmedSpace( *pStart ) )
		++pStart;
	size_t n = strlen( pStart );
	while ( n > 0 && IsTrimmedSpace( pStart[n - 1] ) )
		--n;
	// Source and destination overlap when leading space was skipped, which memcpy does not allow.
	memmove( pStr, pStart, n );
	pStr[n] = 0;
	return int( n );
}
