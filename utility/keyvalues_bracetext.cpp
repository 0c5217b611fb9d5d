// The compact brace text: "name { key value key { ... } }" read into a new tree.
#include <cstring>

#include "plin1/keyvalues.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"

namespace
{
constexpr int kWordSize = 256;
// Levels are read by recursion; text from outside must not choose the stack depth.
constexpr int kMaxBraceDepth = 64;

bool IsBraceWhiteSpace( char c )
{
	return c == ' ' || ( c >= 9 && c <= 13 );
}

const char *SkipWhiteSpace( const char *p )
{
	while ( IsBraceWhiteSpace( *p ) )
		++p;
	return p;
}

// The word at p (up to white space), cut to fit the scratch; answers the text after it.
const char *TakeWord( const char *p, char *pszWord )
{
	int n = 0;
	while ( *p && !IsBraceWhiteSpace( *p ) )
	{
		if ( n < kWordSize - 1 )
			pszWord[n++] = *p;
		++p;
	}
	pszWord[n] = 0;
	return p;
}

// Steps over a block too deep to read, counting braces as the reader would see
// them (words that start with one); answers the text after its closing brace.
const char *SkipBlock( const char *p )
{
	int nOpen = 1;
	char szWord[kWordSize];
	for ( ;; )
	{
		p = SkipWhiteSpace( p );
		if ( !*p )
			return p;
		if ( *p == '{' || *p == '}' )
		{
			nOpen += *p == '{' ? 1 : -1;
			++p;
			if ( nOpen == 0 )
				return p;
			continue;
		}
		p = TakeWord( p, szWord );
	}
}

const char *ParseLevel( KeyValues *pLevel, const char *p, int nDepth );

// A nested level under pParent; answers the text after it.
const char *ParseChild( KeyValues *pParent, const char *pszName, const char *p, int nDepth )
{
	if ( nDepth >= kMaxBraceDepth )
	{
		Warning( "KeyValues::ParseBraceText: blocks nest deeper than %d levels; the deeper block is skipped\n",
			kMaxBraceDepth );
		return SkipBlock( p );
	}
	KeyValues *pChild = new KeyValues( pszName );
	p = ParseLevel( pChild, p, nDepth + 1 );
	pParent->AddSubKey( pChild );
	return p;
}

const char *ParseLevel( KeyValues *pLevel, const char *p, int nDepth )
{
	char szKey[kWordSize];
	char szValue[kWordSize];
	for ( ;; )
	{
		p = SkipWhiteSpace( p );
		if ( !*p )
			return p;
		if ( *p == '}' )
			return p + 1;
		if ( *p == '{' )
		{
			p = ParseChild( pLevel, "", p + 1, nDepth );
			continue;
		}
		p = TakeWord( p, szKey );

		p = SkipWhiteSpace( p );
		if ( *p == '}' )
		{
			pLevel->SetString( szKey, "" );
			return p + 1;
		}
		if ( *p == '{' )
		{
			p = ParseChild( pLevel, szKey, p + 1, nDepth );
			continue;
		}
		p = TakeWord( p, szValue );
		if ( const char *pszNumber = K_StringAfterPrefix( szValue, "#int#" ) )
			pLevel->SetInt( szKey, K_atoi( pszNumber ) );
		else if ( K_stricmp_fast( szValue, "#empty#" ) == 0 )
			pLevel->SetString( szKey, "" );
		else
			pLevel->SetString( szKey, szValue );
	}
}
} // namespace

KeyValues *KeyValues::ParseBraceText( const char *pszName, const char *pszText, const char **ppszEnd )
{
	KeyValues *pRoot = new KeyValues( pszName ? pszName : "" );
	const char *p = ParseLevel( pRoot, pszText ? pszText : "", 0 );
	if ( ppszEnd )
		*ppszEnd = p;
	return pRoot;
}
