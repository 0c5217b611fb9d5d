// The shift-add string hash: h = h * 33 + c from 0xAAAAAAAA.
#include "plin1/stringhash.h"

namespace
{
// Two walks over a zero-terminated string, one byte-exact and one folding ASCII capitals, start
// here.
constexpr uint32_t kHashStart = 0xAAAAAAAAu;
}

uint32_t HashString( const char *pszKey )
{
	uint32_t h = kHashStart;
	for ( const unsigned char *p = reinterpret_cast<const unsigned char *>( pszKey ); *p; ++p )
		h = h + ( h << 5 ) + *p;
	// The sum wraps at 32 bits: "a" gives 0xFFFFFFEA + 97 = 0x4B.
	return h;
}

uint32_t HashStringCaseless( const char *pszKey )
{
	uint32_t h = kHashStart;
	for ( const unsigned char *p = reinterpret_cast<const unsigned char *>( pszKey ); *p; ++p )
	{
		unsigned c = *p;
		if ( c >= 'A' && c <= 'Z' )
			c += 'a' - 'A';
		h = h + ( h << 5 ) + c;
	}
	return h;
}
