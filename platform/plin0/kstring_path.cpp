// Path helpers of the platform library.
#include "plin0/kstring.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
inline bool IsSeparator( char c )
{
	return c == '/' || c == '\\';
}

// Length of the root at the start of the path: a separator, or a drive and separator.
size_t RootLength( const char *p )
{
	// "/x" has a root of 1 and "C:/x" of 3, while "C:x" has none and counts as relative. The tests
	// stop at the terminator of a short string.
	if ( IsSeparator( p[0] ) )
		return 1;
	if ( isalpha( (unsigned char)p[0] ) && p[1] == ':' && IsSeparator( p[2] ) )
		return 3;
	return 0;
}

// Copies at most nOutSize - 1 characters of s and terminates.
void CopyOut( const std::string &s, char *pOut, int nOutSize )
{
	// The caller must pass a size of at least 1, or the subtraction would wrap.
	size_t n = std::min( s.size(), size_t( nOutSize - 1 ) );
	memcpy( pOut, s.data(), n );
	pOut[n] = 0;
}

// The dot that starts the extension of pPath's file name, or null.
const char *FindExtensionDot( const char *pPath )
{
	// Only the file name is searched, so the dot in "a.b/c" does not count. For "x.tar.gz" the
	// last dot is the one found.
	const char *pName = K_UnqualifiedFileName( pPath );
	const char *pDot = strrchr( pName, '.' );
	if ( !pDot )
		return nullptr;
	// Dots that only lead the name (".cfg", "..") start no extension.
	for ( const char *p = pName; p < pDot; ++p )
	{
		if ( *p != '.' )
			return pDot;
	}
	return nullptr;
}

// Joins with one '/' and turns backslashes into '/'. Leading separators of the file are dropped
// only when there is a path: "a" and "/b" give "a/b", but an empty path leaves "/b" as it is.
std::string Compose( const char *pPath, const char *pFile )
{
	std::string s = pPath ? pPath : "";
	if ( !pFile )
		pFile = "";
	if ( !s.empty() )
	{
		while ( IsSeparator( *pFile ) )
			++pFile;
		if ( *pFile && !IsSeparator( s.back() ) )
			s += '/';
	}
	s += pFile;
	for ( char &c : s )
		if ( c == '\\' )
			c = '/';
	return s;
}
} // namespace

void K_FixSlashes( char *pName, char cSeparator )
{
	for ( char *p = pName; p && *p; ++p )
	{
		if ( IsSeparator( *p ) )
			*p = cSeparator;
	}
}

// Cleans the path one component at a time, reading at r and writing at w. False means that ".."
// tried to climb above the root; the path is cleaned all the same. A null name counts as success.
bool K_RemoveDotSlashes( char *pName, char cSeparator, bool bRemoveDoubleSlashes )
{
	if ( !pName )
		return true;
	// The output never grows past the input read so far, so the work is done in place.
	char *p = pName;
	const size_t nRoot = RootLength( p );
	size_t r = 0, w = 0;
	for ( ; r < nRoot; ++r )
		p[w++] = IsSeparator( p[r] ) ? cSeparator : p[r];
	bool bOk = true;
	while ( p[r] )
	{
		const size_t nStart = r;
		while ( p[r] && !IsSeparator( p[r] ) )
			++r;
		const size_t nLen = r - nStart;
		const bool bHasSeparator = p[r] != 0;
		if ( bHasSeparator )
			++r;

		// An empty component means two separators in a row; the first was already written with the
		// component before it.
		if ( nLen == 0 )
		{
			if ( !bRemoveDoubleSlashes )
				p[w++] = cSeparator;
			continue;
		}
		if ( nLen == 1 && p[nStart] == '.' )
			continue;
		if ( nLen == 2 && p[nStart] == '.' && p[nStart + 1] == '.' )
		{
			// The last component written so far, if there is one that is not itself "..".
			size_t e = w;
			while ( e > nRoot && p[e - 1] == cSeparator )
				--e;
			size_t b = e;
			while ( b > nRoot && p[b - 1] != cSeparator )
				--b;
			// A ".." that was kept cannot be cancelled by the next one, so "../.." stays whole.
			if ( e > nRoot && !( e - b == 2 && p[b] == '.' && p[b + 1] == '.' ) )
			{
				w = b;
				continue;
			}
			// Nothing lies above a root, so the ".." is dropped and reported. Without a root it
			// falls through and is kept, since a relative path may start above its base.
			if ( nRoot > 0 )
			{
				bOk = false;
				continue;
			}
		}
		memmove( p + w, p + nStart, nLen );
		w += nLen;
		if ( bHasSeparator )
			p[w++] = cSeparator;
	}
	p[w] = 0;
	return bOk;
}

// Returns a pointer into pPath, just after the last separator; "dir/" gives the empty string at
// its end.
const char *K_UnqualifiedFileName( const char *pPath )
{
	if ( !pPath )
		return "";
	const char *pName = pPath;
	for ( const char *p = pPath; *p; ++p )
	{
		if ( IsSeparator( *p ) )
			pName = p + 1;
	}
	return pName;
}

// Removes the last component but keeps the separator before it: "a/b/" becomes "a/", and a single
// name becomes empty. Returns false when there is nothing beyond the root.
bool _K_StripLastDir( char *pDirName, int nBufSize )
{
	if ( !pDirName || nBufSize <= 0 )
		return false;
	size_t nLen = strnlen( pDirName, size_t( nBufSize ) );
	// No terminator was found in the buffer, so the last byte is given up for one.
	if ( nLen == size_t( nBufSize ) )
		pDirName[--nLen] = 0;
	const size_t nRoot = RootLength( pDirName );
	size_t e = nLen;
	while ( e > nRoot && IsSeparator( pDirName[e - 1] ) )
		--e;
	if ( e <= nRoot )
		return false;
	size_t b = e;
	while ( b > nRoot && !IsSeparator( pDirName[b - 1] ) )
		--b;
	pDirName[b] = 0;
	return true;
}

void K_StripTrailingSlash( char *pPath )
{
	if ( !pPath )
		return;
	size_t nLen = strlen( pPath );
	// The length test keeps "/" and "C:/" whole; one separator at most is removed.
	if ( nLen > RootLength( pPath ) && IsSeparator( pPath[nLen - 1] ) )
		pPath[nLen - 1] = 0;
}

// Directories are kept: "a/b.txt" becomes "a/b". The memmove lets pOut be the same buffer as pIn.
void _K_StripExtension( const char *pIn, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	if ( !pIn )
	{
		pOut[0] = 0;
		return;
	}
	const char *pDot = FindExtensionDot( pIn );
	size_t n = pDot ? size_t( pDot - pIn ) : strlen( pIn );
	n = std::min( n, size_t( nOutSize - 1 ) );
	memmove( pOut, pIn, n );
	pOut[n] = 0;
}

void _K_FileBase( const char *pIn, char *pOut, int nOutSize )
{
	// Dropping the directory first turns "a/b.txt" into "b".
	_K_StripExtension( K_UnqualifiedFileName( pIn ), pOut, nOutSize );
}

void _K_ExtractFileExtension( const char *pIn, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	const char *pDot = pIn ? FindExtensionDot( pIn ) : nullptr;
	_K_strncpy( pOut, pDot ? pDot + 1 : "", nOutSize );
}

const char *K_GetFileExtension( const char *pPath )
{
	const char *pDot = pPath ? FindExtensionDot( pPath ) : nullptr;
	// Null means no extension, while a name ending in a dot, such as "x.", gives an empty string.
	return pDot ? pDot + 1 : nullptr;
}

// Keeps the last separator, so a file name can be appended directly. A directory that does not fit
// is cut, terminated and reported as false.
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
	while ( nDir > 0 && !IsSeparator( pPath[nDir - 1] ) )
		--nDir;
	bool bFits = nDir < size_t( nDestSize );
	size_t n = bFits ? nDir : size_t( nDestSize - 1 );
	memmove( pDest, pPath, n );
	pDest[n] = 0;
	return bFits;
}

void _K_ComposeFileName( const char *pPath, const char *pFile, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	// The result is built in a separate string first, so pOut may be one of the inputs.
	CopyOut( Compose( pPath, pFile ), pOut, nOutSize );
}

bool K_IsAbsolutePath( const char *pPath )
{
	return pPath && RootLength( pPath ) > 0;
}

static std::string CurrentDirectory()
{
	char buf[4096];
	return getcwd( buf, sizeof( buf ) ) ? std::string( buf ) : std::string();
}

// An absolute pPath ignores the base. Otherwise the base is pBaseDir, itself resolved against the
// current directory when relative, or the current directory when none is given.
char *_K_MakeAbsolutePath( char *pOut, int nOutSize, const char *pPath, const char *pBaseDir, bool bRemoveDotSlashes )
{
	if ( !pOut || nOutSize <= 0 )
		return pOut;
	if ( !pPath )
		pPath = "";
	std::string s;
	if ( K_IsAbsolutePath( pPath ) )
		s = Compose( pPath, nullptr );
	else
	{
		std::string base;
		if ( pBaseDir && *pBaseDir )
			base = K_IsAbsolutePath( pBaseDir ) ? std::string( pBaseDir ) : Compose( CurrentDirectory().c_str(), pBaseDir );
		else
			base = CurrentDirectory();
		s = Compose( base.c_str(), pPath );
	}
	if ( bRemoveDotSlashes )
		K_RemoveDotSlashes( s.data(), '/' );
	// The clean-up shortens the text inside the string without changing its size, so the size is
	// brought back to the terminator before copying.
	s.resize( strlen( s.c_str() ) );
	CopyOut( s, pOut, nOutSize );
	return pOut;
}
