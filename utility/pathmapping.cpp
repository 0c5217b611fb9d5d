// Mapping paths between the content and game trees and splitting them into root, mod directory and the rest.
#include "plin1/pathmapping.h"

#include <cstring>

#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "pathmapping_util.h"

namespace
{
inline bool IsSeparator( char c )
{
	return c == '/' || c == '\\';
}

// Without a separator the result is the terminator, not null, so callers can subtract it from the
// start and test the character it points to.
const char *FindSeparator( const char *p )
{
	while ( *p && !IsSeparator( *p ) )
		++p;
	return p;
}

// A search-path text fetched at the size the file system asks for.
class CSearchPathText
{
public:
	// The first query passes no buffer and only asks for the size; the second fills memory of that
	// size. A size of 1 or less holds no text and leaves the object in its empty state.
	explicit CSearchPathText( const char *pPathID, bool bGetPackFiles = false )
	{
		if ( !g_pFullFileSystem || !pPathID )
			return;
		int nSize = g_pFullFileSystem->QuerySearchPaths( pPathID, bGetPackFiles, nullptr, 0 );
		if ( nSize <= 1 )
			return;
		m_Text.EnsureCapacity( nSize );
		g_pFullFileSystem->QuerySearchPaths( pPathID, bGetPackFiles, m_Text.Base(), nSize );
		m_Text[nSize - 1] = 0;
		m_bValid = true;
	}
	const char *Get() const { return m_bValid ? m_Text.Base() : ""; }
	// Without a text this hands out m_Empty, a writable empty string, so ComposeModPath can store
	// its terminator without a null check.
	char *GetForModify() { return m_bValid ? m_Text.Base() : m_Empty; }

private:
	CUtlMemory<char> m_Text;
	bool m_bValid = false;
	char m_Empty[1] = { 0 };
};

// The path's root-relative part under the root of the ID, written in place of the full path after the mod directory.
bool ModDirectoryOfRoot( const char *pName, const char *pPathID, const char *pRootID, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return false;
	pOut[0] = 0;
	if ( !pName )
		return false;
	if ( K_IsAbsolutePath( pName ) )
	{
		// A cut name could end inside its mod directory and name another one.
		if ( strlen( pName ) >= size_t( nOutSize ) )
			return false;
		_K_strncpy( pOut, pName, nOutSize );
	}
	else if ( !g_pFullFileSystem || !g_pFullFileSystem->ResolveRelativePath( pName, pPathID, pOut, nOutSize, 0, nullptr ) )
	{
		pOut[0] = 0;
		return false;
	}
	// Slashes are unified before the root is looked up, because everything after this works inside
	// pOut.
	K_FixSlashes( pOut, '/' );
	char root[PATHMAP_DIR_SIZE];
	PathMap_QuerySearchPaths( pRootID, root, sizeof( root ) );
	char *pRelative = const_cast<char *>( PathMap_AfterRoot( pOut, root ) );
	// On this failure pOut still holds the full path, while the failures above leave it empty;
	// callers have to go by the return value.
	if ( !pRelative )
		return false;
	// pRelative points into pOut, so ending the string there shortens the result. With root
	// "c:/game", "c:/game/mod/maps/a.txt" has the rest "maps/a.txt" and is cut to "c:/game/mod".
	// When nothing follows the mod directory there is nothing to cut.
	char *pRest = SkipModDirectory( pRelative );
	if ( *pRest )
		pRest[-1] = 0;
	return true;
}

// Replaces the root of pFromID at the front of pPath with the root of pToID. pWarning is a format
// string with one %s for the path. A failure prints it and leaves pOut empty, which is how callers
// without a return value can tell.
void MapBetweenRoots( const char *pPath, const char *pFromID, const char *pToID, const char *pWarning, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	// pOut is cleared before pPath is read, so the two must not share a buffer.
	pOut[0] = 0;
	char fromRoot[PATHMAP_DIR_SIZE];
	PathMap_QuerySearchPaths( pFromID, fromRoot, sizeof( fromRoot ) );
	const char *pRest = pPath ? PathMap_AfterRoot( pPath, fromRoot ) : nullptr;
	if ( !pRest )
	{
		Warning( pWarning, pPath ? pPath : "" );
		return;
	}
	char toRoot[PATHMAP_DIR_SIZE];
	PathMap_QuerySearchPaths( pToID, toRoot, sizeof( toRoot ) );
	// Cut, the result would name another file or a directory above it.
	if ( !toRoot[0] || strlen( toRoot ) + 1 + strlen( pRest ) >= size_t( nOutSize ) )
	{
		// The length test counts one separator, and its >= keeps a byte for the terminator: a
		// 10-character root and a 20-character rest make 31, which needs an nOutSize of at least
		// 32.
		Warning( pWarning, pPath );
		return;
	}
	_K_ComposeFileName( toRoot, pRest, pOut, nOutSize );
	K_FixDoubleSlashes( pOut );
	K_FixSlashes( pOut, '/' );
	K_RemoveDotSlashes( pOut, '/' );
}
} // namespace

// ---------------------------------------------------------------------------
// Shared helpers

void PathMap_QuerySearchPaths( const char *pPathID, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	pOut[0] = 0;
	if ( !g_pFullFileSystem || !pPathID )
		return;
	// A root cut to the buffer can end at a separator and then hold paths of
	// another tree, which would be mapped as if they were below the root.
	int nNeeded = g_pFullFileSystem->QuerySearchPaths( pPathID, false, nullptr, 0 );
	// The needed size includes the terminator, so a size equal to nOutSize still fits. A text that
	// is too long gives an empty root, which PathMap_AfterRoot then treats as holding no path.
	if ( nNeeded > nOutSize )
	{
		Warning( "The \"%s\" search path is longer than %d characters and is not used\n", pPathID, nOutSize - 1 );
		return;
	}
	g_pFullFileSystem->QuerySearchPaths( pPathID, false, pOut, nOutSize );
	pOut[nOutSize - 1] = 0;
}

// The result points into pPath, so it lives as long as that buffer, and callers with a writable
// path edit through it. pRoot is taken as one directory; a ';'-separated list is not split here.
const char *PathMap_AfterRoot( const char *pPath, const char *pRoot )
{
	if ( !pPath || !pRoot || !*pRoot || !K_PathContainsPath( pRoot, pPath, true ) )
		return nullptr;
	// Match the root component by component, so the answer points into the
	// path as given whatever runs of separators either has.
	const char *p = pPath;
	const char *r = pRoot;
	for ( ;; )
	{
		while ( IsSeparator( *r ) )
			++r;
		while ( IsSeparator( *p ) )
			++p;
		if ( !*r )
			break;
		const char *rEnd = FindSeparator( r );
		const char *pEnd = FindSeparator( p );
		// Comparing the lengths first keeps root "game" from matching a directory "game2". The
		// text comparison ignores case.
		if ( rEnd - r != pEnd - p || K_strnicmp_fast( r, p, int( rEnd - r ) ) != 0 )
			return nullptr;   // held only through "." or ".." components
		r = rEnd;
		p = pEnd;
	}
	// A rest that climbs out of the root and back in ("../content/x") would
	// name another tree once joined to a different root.
	char rest[PATHMAP_PATH_SIZE];
	// The dots are collapsed in a copy, used only for this test, because p has to stay a pointer
	// into the caller's path.
	_K_strncpy( rest, p, sizeof( rest ) );
	K_RemoveDotSlashes( rest, '/' );
	// The third character decides whether ".." is a whole component: "../x" is refused, a name
	// such as "..x" is kept.
	if ( rest[0] == '.' && rest[1] == '.' && ( rest[2] == 0 || rest[2] == '/' ) )
		return nullptr;
	return p;
}

bool PathMap_IsDotEntry( const char *pName )
{
	// The lengths 2 and 3 include the terminator, which makes these whole-name comparisons:
	// ".cache" differs at its second character and "..x" at its third.
	return K_strnicmp_fast( pName, ".", 2 ) == 0 || K_strnicmp_fast( pName, "..", 3 ) == 0;
}

bool PathMap_JoinFits( const char *pDirectory, const char *pName, char *pOut, int nOutSize )
{
	// One character is counted for the separator and >= reserves the terminator: "ab" and "c" need
	// an nOutSize of at least 5.
	if ( strlen( pDirectory ) + 1 + strlen( pName ) >= size_t( nOutSize ) )
		return false;
	_K_ComposeFileName( pDirectory, pName, pOut, nOutSize );
	return true;
}

// ---------------------------------------------------------------------------
// Search paths and splitting

bool ComposeModPath( const char *pRelative, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return false;
	pOut[0] = 0;
	// Only the first directory of the "MOD" list is used; the text is ended at its first ';'.
	CSearchPathText text( "MOD" );
	char *pText = text.GetForModify();
	char *pEnd = pText;
	while ( *pEnd && *pEnd != ';' )
		++pEnd;
	*pEnd = 0;
	// Without a mod directory the result would name a directory at the top of the file system.
	if ( !*pText )
	{
		Warning( "ComposeModPath: no \"MOD\" search path\n" );
		return false;
	}
	_K_strncpy( pOut, pText, nOutSize );
	// Both lengths are measured against the full texts, since pOut may already hold a cut copy.
	// The verdict is applied at the end, where a result that does not fit is cleared.
	bool bFits = strlen( pText ) < size_t( nOutSize );
	K_StripTrailingSlash( pOut );
	// A null pRelative asks for the mod directory itself, without a trailing slash.
	if ( pRelative )
	{
		bFits = bFits && strlen( pOut ) + 1 + strlen( pRelative ) < size_t( nOutSize );
		_K_strncat( pOut, "\\", size_t( nOutSize ) );
		_K_strncat( pOut, pRelative, size_t( nOutSize ) );
	}
	K_FixSlashes( pOut, '/' );
	if ( !bFits )
	{
		Warning( "ComposeModPath: the path of %s does not fit in %d characters\n", pRelative ? pRelative : "the mod", nOutSize - 1 );
		pOut[0] = 0;
		return false;
	}
	return true;
}

// Appends to the list without clearing it. Without a search path of that ID nothing is added.
void GetSearchPathList( CUtlHeapStringVector &list, bool bGetPackFiles, const char *pPathID )
{
	CSearchPathText text( pPathID, bGetPackFiles );
	const char *p = text.Get();
	for ( ;; )
	{
		const char *pEnd = strchr( p, ';' );
		if ( !pEnd )
		{
			// An empty last piece is dropped, but an empty piece before a ';' is kept: "a;" gives
			// one entry, "a;;b" gives three.
			if ( *p )
				list[list.AddToTail()].Set( p );
			return;
		}
		CUtlHeapString &piece = list[list.AddToTail()];
		piece.SetFromBuffer( p, int( pEnd - p ) );
		p = pEnd + 1;
	}
}

// Moves the first component out of pPath: "mod/maps/a.txt" gives "mod" and leaves "maps/a.txt".
// The sizes are not passed in, so pPath must be a buffer of PATHMAP_PATH_SIZE and pOutDirectory
// one of PATHMAP_DIR_SIZE.
bool ExtractFirstDirectory( char *pPath, char *pOutDirectory )
{
	if ( !pPath[0] )
		return false;
	// A directory name cut to the buffer would name another directory.
	if ( FindSeparator( pPath ) - pPath >= PATHMAP_DIR_SIZE )
	{
		pOutDirectory[0] = 0;
		return false;
	}
	if ( _K_GetFirstDir( pOutDirectory, PATHMAP_DIR_SIZE, pPath ) )
	{
		// Source and destination overlap in pPath, so the rest goes through a second buffer.
		char rest[PATHMAP_PATH_SIZE];
		_K_strncpy( rest, FindSeparator( pPath ) + 1, sizeof( rest ) );
		_K_strncpy( pPath, rest, PATHMAP_PATH_SIZE );
		return true;
	}
	// With no separator left, the whole text is the directory and pPath becomes empty, which makes
	// the next call return false.
	_K_strncpy( pOutDirectory, pPath, PATHMAP_DIR_SIZE );
	pPath[0] = 0;
	return true;
}

bool SplitRootRelativePath( const char *pPath, const char *pRoot, char *pOutModDirectory, char *pOutModRelative, int nSize )
{
	if ( pOutModDirectory && nSize > 0 )
		pOutModDirectory[0] = 0;
	if ( pOutModRelative && nSize > 0 )
		pOutModRelative[0] = 0;
	char relative[PATHMAP_PATH_SIZE];
	if ( !pPath || !pRoot || !K_PathContainsPath( pRoot, pPath, true ) ||
		!_K_MakeRelativePath( pPath, pRoot, relative, sizeof( relative ) ) )
		return false;

	// The path is the root itself: this succeeds with both outputs empty.
	if ( !relative[0] )
		return true;
	char modDirectory[PATHMAP_DIR_SIZE];
	if ( !ExtractFirstDirectory( relative, modDirectory ) )
		return false;
	size_t nLen = strlen( modDirectory );
	// The length test keeps the pointer seven characters before the end, the length of "_addons",
	// from landing before the start of the name.
	if ( nLen > 6 && strcmp( modDirectory + nLen - 7, "_addons" ) == 0 )
	{
		char addon[PATHMAP_DIR_SIZE];
		// An addon's mod directory has two components: "mod_addons/foo/maps/a.txt" splits into
		// "mod_addons/foo" and "maps/a.txt". A path that ends at "mod_addons" has no second
		// component and fails.
		if ( !ExtractFirstDirectory( relative, addon ) || nLen + 1 + strlen( addon ) >= sizeof( modDirectory ) )
			return false;
		_K_ComposeFileName( modDirectory, addon, modDirectory, sizeof( modDirectory ) );
	}
	// Cut parts would be a resource name of another file, reported as found.
	if ( nSize > 0 && ( ( pOutModDirectory && strlen( modDirectory ) >= size_t( nSize ) ) ||
						   ( pOutModRelative && strlen( relative ) >= size_t( nSize ) ) ) )
		return false;
	// nSize is the size of both outputs. Null outputs or a size of 0 are allowed and turn the call
	// into a plain test.
	if ( nSize > 0 )
	{
		if ( pOutModDirectory )
		{
			_K_strncpy( pOutModDirectory, modDirectory, nSize );
			K_FixSlashes( pOutModDirectory, '/' );
		}
		if ( pOutModRelative )
		{
			_K_strncpy( pOutModRelative, relative, nSize );
			K_FixSlashes( pOutModRelative, '/' );
		}
	}
	return true;
}

// The directories of the search path are tried in order and the first one that
// SplitRootRelativePath accepts decides the result.
bool MakeContentRelativePath( const char *pPath, const char *pPathID, char *pOutRoot, char *pOutModDirectory,
	char *pOutModRelative, int nSize )
{
	if ( pOutRoot && nSize > 0 )
		pOutRoot[0] = 0;
	CUtlHeapStringVector roots;
	GetSearchPathList( roots, false, pPathID );
	for ( const CUtlHeapString &root : roots )
	{
		if ( !SplitRootRelativePath( pPath, root.Get(), pOutModDirectory, pOutModRelative, nSize ) )
			continue;
		if ( pOutRoot && nSize > 0 && strlen( root.Get() ) >= size_t( nSize ) )
		{
			// The split has already filled these, so they are emptied again to keep a failure from
			// leaving half a result. Later roots are not tried.
			if ( pOutModDirectory )
				pOutModDirectory[0] = 0;
			if ( pOutModRelative )
				pOutModRelative[0] = 0;
			return false;
		}
		if ( pOutRoot && nSize > 0 )
		{
			_K_strncpy( pOutRoot, root.Get(), nSize );
			K_FixSlashes( pOutRoot, '/' );
		}
		return true;
	}
	return false;
}

// ---------------------------------------------------------------------------
// Between the trees

void ContentPathToGamePath( const char *pContentPath, char *pOut, int nOutSize )
{
	MapBetweenRoots( pContentPath, "CONTENTROOT", "GAMEROOT", "Failed to map from %s to game-path\n", pOut, nOutSize );
}

void GamePathToContentPath( const char *pGamePath, char *pOut, int nOutSize )
{
	MapBetweenRoots( pGamePath, "GAMEROOT", "CONTENTROOT", "Failed to map from %s to content-path\n", pOut, nOutSize );
}

// Goes through the game path, so the mapping succeeds only when the first "MOD" directory lies
// below the game root; otherwise pOut ends up empty.
void ModPathToContentPath( const char *pRelative, char *pOut, int nOutSize )
{
	char gamePath[PATHMAP_PATH_SIZE];
	if ( !ComposeModPath( pRelative, gamePath, sizeof( gamePath ) ) )
	{
		if ( pOut && nOutSize > 0 )
			pOut[0] = 0;
		return;
	}
	GamePathToContentPath( gamePath, pOut, nOutSize );
}

// Lower-cases only the part below the content or game root. The root keeps its case, and so does a
// path outside both.
void NormalizeRootPathCase( char *pOut, int nOutSize, const char *pPath )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	_K_strncpy( pOut, pPath ? pPath : "", nOutSize );
	K_FixSlashes( pOut, '/' );
	K_RemoveDotSlashes( pOut, '/' );
	K_FixDoubleSlashes( pOut );
	if ( !g_pFullFileSystem )
		return;
	for ( const char *pRootID : { "CONTENTROOT", "GAMEROOT" } )
	{
		char root[PATHMAP_DIR_SIZE];
		PathMap_QuerySearchPaths( pRootID, root, sizeof( root ) );
		// Dots and doubled slashes are gone by now, and the returned pointer lies in pOut, so the
		// lower-casing happens in place.
		if ( char *pRest = const_cast<char *>( PathMap_AfterRoot( pOut, root ) ) )
		{
			K_strlower_fast( pRest );
			return;
		}
	}
}

// ---------------------------------------------------------------------------
// Mod directories

const char *SkipModDirectory( const char *pRootRelative )
{
	// The result is either the terminator or a character right after a separator.
	// ModDirectoryOfRoot and ModDirectoryPathOf rely on this when they write to pRest[-1]. A
	// single component counts as the mod directory, with an empty rest.
	const char *pFirstEnd = FindSeparator( pRootRelative );
	if ( !*pFirstEnd )
		return pFirstEnd;
	size_t nFirst = size_t( pFirstEnd - pRootRelative );
	// At least seven characters must precede the separator before looking back for "_addons". The
	// directory below it then belongs to the mod directory: "mod_addons/foo/maps/a.txt" continues
	// at "maps/a.txt".
	if ( nFirst >= 7 && K_strnicmp_fast( pFirstEnd - 7, "_addons", 7 ) == 0 )
	{
		const char *pSecondEnd = FindSeparator( pFirstEnd + 1 );
		return *pSecondEnd ? pSecondEnd + 1 : pSecondEnd;
	}
	return pFirstEnd + 1;
}

char *SkipModDirectory( char *pRootRelative )
{
	return const_cast<char *>( SkipModDirectory( const_cast<const char *>( pRootRelative ) ) );
}

// The game root is tried first. The result points into pPath, not into the local root buffer, and
// is null when neither root holds the path.
const char *RootRelativePart( const char *pPath )
{
	for ( const char *pRootID : { "GAMEROOT", "CONTENTROOT" } )
	{
		char root[PATHMAP_DIR_SIZE];
		PathMap_QuerySearchPaths( pRootID, root, sizeof( root ) );
		if ( const char *pRest = PathMap_AfterRoot( pPath, root ) )
			return pRest;
	}
	return nullptr;
}

bool ContentModDirectoryOf( const char *pName, const char *pPathID, char *pOut, int nOutSize )
{
	return ModDirectoryOfRoot( pName, pPathID, "CONTENTROOT", pOut, nOutSize );
}

bool GameModDirectoryOf( const char *pName, const char *pPathID, char *pOut, int nOutSize )
{
	return ModDirectoryOfRoot( pName, pPathID, "GAMEROOT", pOut, nOutSize );
}

bool ModRelativePathOf( const char *pPath, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return false;
	// This clears pOut before pPath is read, so unlike ModDirectoryPathOf this function cannot
	// work in place.
	pOut[0] = 0;
	const char *pRelative = RootRelativePart( pPath );
	if ( !pRelative )
		return false;
	const char *pModRelative = SkipModDirectory( pRelative );
	// A path that is only a mod directory passes with an empty result; one that does not fit fails
	// instead of being cut.
	if ( strlen( pModRelative ) >= size_t( nOutSize ) )
		return false;
	_K_strncpy( pOut, pModRelative, nOutSize );
	K_FixSlashes( pOut, '/' );
	return true;
}

bool ModDirectoryPathOf( const char *pPath, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 || !pPath )
		return false;
	// Passing the same buffer for both is allowed and shortens the path in place.
	if ( pOut != pPath )
	{
		if ( strlen( pPath ) >= size_t( nOutSize ) )
		{
			pOut[0] = 0;
			return false;
		}
		_K_strncpy( pOut, pPath, nOutSize );
	}
	K_FixSlashes( pOut, '/' );
	char *pRelative = const_cast<char *>( RootRelativePart( pOut ) );
	// Outside both roots pOut keeps the whole path, so only the return value tells failure.
	if ( !pRelative )
		return false;
	char *pRest = SkipModDirectory( pRelative );
	if ( *pRest )
		pRest[-1] = 0;
	return true;
}

void ModNameFromDirectory( char *pOut, int nOutSize, const char *pDirectory )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	pOut[0] = 0;
	if ( !pDirectory || !*pDirectory )
		return;
	const char *pStart;
	// For addons the name starts at the component containing "_addons" and runs to the end:
	// "c:/game/mod_addons/foo" gives "mod_addons/foo", while "c:/game/mod" gives just "mod".
	if ( const char *pAddons = K_stristr_fast( pDirectory, "_addons" ) )
	{
		pStart = pAddons;
		while ( pStart > pDirectory && !IsSeparator( pStart[-1] ) )
			--pStart;
	}
	else
	{
		// The last component, one trailing separator ignored.
		const char *pEnd = pDirectory + strlen( pDirectory );
		if ( pEnd > pDirectory && IsSeparator( pEnd[-1] ) )
			--pEnd;
		pStart = pEnd;
		while ( pStart > pDirectory && !IsSeparator( pStart[-1] ) )
			--pStart;
	}
	_K_strncpy( pOut, pStart, nOutSize );
	K_FixSlashes( pOut, '/' );
	size_t nLen = strlen( pOut );
	// The copy runs to the end of pDirectory, including a trailing separator that the search above
	// stepped over.
	if ( nLen > 0 && pOut[nLen - 1] == '/' )
		pOut[nLen - 1] = 0;
}

// Splits "mod_addons/foo" into "mod" and "foo". A name without "_addons" is all base, with an
// empty addon. Either output may be null, and a text too long for its buffer is cut.
void SplitAddonName( char *pOutBase, int nBaseSize, char *pOutAddon, int nAddonSize, const char *pModName )
{
	if ( !pModName )
		pModName = "";
	const char *pAddons = K_stristr_fast( pModName, "_addons" );
	if ( !pAddons )
	{
		if ( pOutBase && nBaseSize > 0 )
			_K_strncpy( pOutBase, pModName, nBaseSize );
		if ( pOutAddon && nAddonSize > 0 )
			pOutAddon[0] = 0;
		return;
	}
	if ( pOutBase && nBaseSize > 0 )
	{
		int nBase = int( pAddons - pModName );
		if ( nBase > nBaseSize - 1 )
			nBase = nBaseSize - 1;
		memcpy( pOutBase, pModName, size_t( nBase ) );
		pOutBase[nBase] = 0;
	}
	if ( pOutAddon && nAddonSize > 0 )
	{
		const char *pAddon = pAddons + 7;
		if ( IsSeparator( *pAddon ) )
			++pAddon;
		_K_strncpy( pOutAddon, pAddon, nAddonSize );
	}
}

bool ModNameOfPath( char *pOut, int nOutSize, const char *pPath )
{
	if ( pOut && nOutSize > 0 )
		pOut[0] = 0;
	char directory[PATHMAP_PATH_SIZE];
	if ( !ModDirectoryPathOf( pPath, directory, sizeof( directory ) ) )
		return false;
	ModNameFromDirectory( pOut, nOutSize, directory );
	return true;
}

// Chains the helpers: "c:/game/mod_addons/foo/maps/a.txt" becomes directory
// "c:/game/mod_addons/foo", then name "mod_addons/foo", then addon "foo". Outside the roots or
// outside an addon the output is empty.
void AddonNameOfPath( const char *pPath, char *pOutAddon, int nAddonSize )
{
	if ( pOutAddon && nAddonSize > 0 )
		pOutAddon[0] = 0;
	char modName[PATHMAP_PATH_SIZE];
	if ( !ModNameOfPath( modName, sizeof( modName ), pPath ) )
		return;
	char base[PATHMAP_PATH_SIZE];
	SplitAddonName( base, sizeof( base ), pOutAddon, nAddonSize, modName );
}

void ModDirectoryOfRelative( char *pOut, int nOutSize, const char *pRootRelative )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	pOut[0] = 0;
	if ( !pRootRelative )
		return;
	const char *pRest = SkipModDirectory( pRootRelative );
	int n = int( pRest - pRootRelative );
	// The separator is present only when something was skipped past it: "mod/maps" gives 4 and
	// drops to 3, while "mod" gives 3 and stays.
	if ( n > 0 && IsSeparator( pRest[-1] ) )
		--n;
	if ( n > nOutSize - 1 )
		n = nOutSize - 1;
	memcpy( pOut, pRootRelative, size_t( n ) );
	pOut[n] = 0;
	K_FixSlashes( pOut, '/' );
}

// ---------------------------------------------------------------------------
// Full paths

namespace
{
// The last resort of both resolvers: the name taken relative to the file system's
// current directory.
bool ComposeInCurrentDirectory( const char *pName, char *pOut, int nOutSize )
{
	char cwd[PATHMAP_PATH_SIZE];
	// The file system is used without a null test, so callers must have checked it; both resolvers
	// do.
	if ( !g_pFullFileSystem->QueryCurrentDirectory( cwd, sizeof( cwd ) ) )
	{
		pOut[0] = 0;
		return false;
	}
	_K_ComposeFileName( cwd, pName, pOut, nOutSize );
	K_RemoveDotSlashes( pOut, '/' );
	return true;
}
} // namespace

bool ResolveFullPath( const char *pName, const char *pPathID, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return false;
	pOut[0] = 0;
	if ( !pName )
		return false;
	// Absolute names are only cleaned up; they need no file system and are not checked for
	// existence.
	if ( K_IsAbsolutePath( pName ) )
	{
		_K_strncpy( pOut, pName, nOutSize );
		K_FixSlashes( pOut, '/' );
		K_RemoveDotSlashes( pOut, '/' );
		return true;
	}
	if ( !g_pFullFileSystem )
		return false;
	// An answer that is not absolute does not count, and the current directory is used instead.
	if ( g_pFullFileSystem->ResolveRelativePath( pName, pPathID, pOut, nOutSize, 0, nullptr ) && K_IsAbsolutePath( pOut ) )
		return true;
	return ComposeInCurrentDirectory( pName, pOut, nOutSize );
}

bool ResolveFullPathInSearchPath( const char *pName, const char *pPathID, char *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return false;
	pOut[0] = 0;
	if ( !pName )
		return false;
	// ResolveFullPath covers both cases, including the null file system that the code below could
	// not handle.
	if ( K_IsAbsolutePath( pName ) || !g_pFullFileSystem )
		return ResolveFullPath( pName, pPathID, pOut, nOutSize );
	if ( g_pFullFileSystem->ResolveRelativePath( pName, pPathID, pOut, nOutSize, 0, nullptr ) && K_IsAbsolutePath( pOut ) )
		return true;
	CUtlHeapStringVector paths;
	g_pFullFileSystem->QuerySearchPathList( pPathID, false, paths );
	// Differs from ResolveFullPath here: a name that did not resolve is placed in the first
	// directory of pPathID, whether or not anything exists there. The current directory is used
	// only when the ID has no directories.
	if ( paths.Count() > 0 )
	{
		_K_ComposeFileName( paths[0].Get(), pName, pOut, nOutSize );
		return true;
	}
	return ComposeInCurrentDirectory( pName, pOut, nOutSize );
}
