// Path helpers for mapping paths between root directories.
#include "plin0/kstring.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Both slash styles count, so callers may pass raw text that Canonical has not rewritten yet.
inline bool IsSeparator( char c )
{
	return c == '/' || c == '\\';
}

// Length of the part that must survive trimming: 1 for "/a", 3 for "c:/a", 0 for "a/b". A drive
// without a separator, as in "c:a", also gives 0.
size_t RootLength( const std::string &s )
{
	if ( !s.empty() && IsSeparator( s[0] ) )
		return 1;
	if ( s.size() >= 3 && isalpha( (unsigned char)s[0] ) && s[1] == ':' && IsSeparator( s[2] ) )
		return 3;
	return 0;
}

// '/' separators, merged runs, "." and ".." resolved.
std::string Canonical( const char *p )
{
	// A null path is treated as empty text.
	std::string s = p ? p : "";
	K_FixSlashes( s.data(), '/' );
	K_RemoveDotSlashes( s.data(), '/', true );
	// The helpers edit the buffer in place and can shorten the text, so the string's length has to
	// be brought back in line with its terminator.
	s.resize( strlen( s.c_str() ) );
	return s;
}

// Both texts must hold at least n characters; callers compare the lengths first.
bool SameText( const char *a, const char *b, size_t n, bool bCaseInsensitive )
{
	return bCaseInsensitive ? K_strnicmp_fast( a, b, int( n ) ) == 0 : memcmp( a, b, n ) == 0;
}

std::vector<std::string> Components( const std::string &s, size_t nFrom )
{
	std::vector<std::string> parts;
	size_t i = nFrom;
	while ( i < s.size() )
	{
		size_t j = s.find( '/', i );
		if ( j == std::string::npos )
			j = s.size();
		// Empty pieces are skipped, so a trailing '/' adds no component.
		if ( j > i )
			parts.push_back( s.substr( i, j - i ) );
		i = j + 1;
	}
	return parts;
}

bool CopyIfFits( const std::string &s, char *pOut, int nOutSize )
{
	// The terminator needs room too: "abc" fits in 4 bytes but not in 3. On failure the output is
	// empty, never cut short, and nOutSize must be at least 1.
	if ( s.size() >= size_t( nOutSize ) )
	{
		pOut[0] = 0;
		return false;
	}
	memcpy( pOut, s.c_str(), s.size() + 1 );
	return true;
}
} // namespace

bool K_PathContainsPath( const char *pRoot, const char *pPath, bool bCaseInsensitive )
{
	if ( !pRoot || !pPath )
		return false;
	std::string root = Canonical( pRoot );
	std::string path = Canonical( pPath );
	if ( root.empty() )
		return false;
	// Trailing slashes go, but a bare root such as "/" or "c:/" keeps its own.
	const size_t nRootRoot = RootLength( root );
	while ( root.size() > nRootRoot && root.back() == '/' )
		root.pop_back();
	if ( path.size() < root.size() || !SameText( root.c_str(), path.c_str(), root.size(), bCaseInsensitive ) )
		return false;
	// A textual prefix is not enough: "/a/b" contains "/a/b" and "/a/b/c" but not "/a/bc", where
	// the next character is 'c'. A root that still ends in '/' has already matched at a component
	// boundary.
	return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

bool _K_MakeRelativePath( const char *pFullPath, const char *pDirectory, char *pRelativePath, int nBufLen )
{
	if ( !pRelativePath || nBufLen <= 0 )
		return false;
	pRelativePath[0] = 0;
	if ( !K_IsAbsolutePath( pFullPath ) || !K_IsAbsolutePath( pDirectory ) )
		return false;
	std::string full = Canonical( pFullPath );
	std::string dir = Canonical( pDirectory );
	// Paths on different roots, such as "c:/" and "d:/", have no relative form. Root and component
	// comparisons here ignore case.
	const size_t nRoot = RootLength( full );
	if ( nRoot != RootLength( dir ) || !SameText( full.c_str(), dir.c_str(), nRoot, true ) )
		return false;

	std::vector<std::string> fullParts = Components( full, nRoot );
	std::vector<std::string> dirParts = Components( dir, nRoot );
	size_t nCommon = 0;
	while ( nCommon < fullParts.size() && nCommon < dirParts.size() &&
		fullParts[nCommon].size() == dirParts[nCommon].size() &&
		K_stricmp_fast( fullParts[nCommon].c_str(), dirParts[nCommon].c_str() ) == 0 )
		++nCommon;

	// One ".." climbs out of each directory component that is not shared, then the rest of the
	// full path follows: "/a/b/c" seen from "/a/d" shares one component and gives "../b/c". Equal
	// paths succeed with an empty result.
	std::string rel;
	for ( size_t i = nCommon; i < dirParts.size(); ++i )
		rel += rel.empty() ? ".." : "/..";
	for ( size_t i = nCommon; i < fullParts.size(); ++i )
	{
		if ( !rel.empty() )
			rel += '/';
		rel += fullParts[i];
	}
	// Components dropped the trailing slash, so it is put back when the result ends in a component
	// of the full path.
	if ( nCommon < fullParts.size() && full.back() == '/' )
		rel += '/';
	return CopyIfFits( rel, pRelativePath, nBufLen );
}

bool _K_GetFirstDir( char *pOut, int nOutSize, const char *pPath )
{
	if ( !pOut || nOutSize <= 0 )
		return false;
	pOut[0] = 0;
	if ( !pPath )
		return false;
	const char *p = pPath;
	while ( *p && !IsSeparator( *p ) )
		++p;
	if ( !*p )
		return false;
	// A path that starts with a separator succeeds with an empty name, while one without any
	// separator has failed above.
	return CopyIfFits( std::string( pPath, size_t( p - pPath ) ), pOut, nOutSize );
}

void _K_FixupPathName( char *pOut, int nOutSize, const char *pPath, int nFlags )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	std::string s = Canonical( pPath );
	if ( nFlags & K_FIXUPPATH_STRIP_TRAILING_SLASH )
	{
		// The root's own slash stays, so "/" does not turn into an empty path.
		if ( s.size() > RootLength( s ) && s.back() == '/' )
			s.pop_back();
	}
	_K_strncpy( pOut, s.c_str(), nOutSize );
}

void K_FixDoubleSlashes( char *pPath )
{
	if ( !pPath )
		return;
	char *w = pPath;
	for ( const char *r = pPath; *r; ++r )
	{
		// Compares with the last character written, not the last one read, so a whole run shrinks
		// to its first separator, whichever style that is.
		if ( IsSeparator( *r ) && w > pPath && IsSeparator( w[-1] ) )
			continue;
		*w++ = *r;
	}
	*w = 0;
}
