// Path classes for tools: relative, under the game or content root, elsewhere, or unusable.
#include "plin1/pathmapping.h"

#include <cstring>

#include "plin0/kstring.h"
#include "pathmapping_util.h"

// Accepts lower case letters, digits, underscores, both separators and single dots; a null path
// passes. The second of two adjacent dots is refused, so "a.b" passes while "a..b" and "../a" do
// not. Drive colons are refused too, which is why ClassifyPath checks absolute paths only by their
// part below the root.
bool HasInvalidPathCharacters( const char *pPath )
{
	if ( !pPath )
		return false;
	for ( const char *p = pPath; *p; ++p )
	{
		char c = *p;
		if ( ( c >= 'a' && c <= 'z' ) || ( c >= '0' && c <= '9' ) || c == '_' || c == '/' || c == '\\' )
			continue;
		if ( c == '.' && ( p == pPath || p[-1] != '.' ) )
			continue;
		return true;
	}
	return false;
}

const char *PathClassDescription( int nCode )
{
	switch ( nCode )
	{
	case PATH_CLASS_VALID_RELATIVE:
		return "Valid Relative Path";
	case PATH_CLASS_VALID_GAME_ABSOLUTE:
		return "Valid Game Absolute Path";
	case PATH_CLASS_VALID_CONTENT_ABSOLUTE:
		return "Valid Content Absolute Path";
	case PATH_CLASS_VALID_EXTERNAL:
		return "Valid External Path";
	case PATH_CLASS_INVALID_CHARACTERS:
		return "The filename may only contain lower case alphanumeric characters and underscores.";
	case PATH_CLASS_INVALID:
		return "Invalid Path";
	case PATH_CLASS_OVERFLOW:
		return "Path Overflow, must be less than 260 characters.";
	default:
		return "Unknown Path Class";
	}
}

namespace
{
// The path relative to the root of the ID, when the path lies below it.
bool RelativeToRoot( const char *pPath, const char *pRootID, char *pRelative, int nSize )
{
	char root[PATHMAP_DIR_SIZE];
	PathMap_QuerySearchPaths( pRootID, root, sizeof( root ) );
	// An empty root means the ID has no usable search path. A relative result starting with a dot
	// is refused, which covers "../" climbs but also a first name such as ".cache".
	return root[0] && _K_MakeRelativePath( pPath, root, pRelative, nSize ) && pRelative[0] != '.';
}
} // namespace

void ClassifyPath( const char *pPath, int *pCode, bool *pbInvalid )
{
	char fixed[520];
	_K_FixupPathName( fixed, sizeof( fixed ), pPath ? pPath : "", 0 );
	int nCode;
	bool bInvalid;
	if ( g_pFullFileSystem && g_pFullFileSystem->IsPathUnusable( fixed ) )
	{
		// The 520-byte buffer leaves room to measure paths over the limit: 260 characters report
		// overflow, 259 report a plain invalid path.
		nCode = strlen( fixed ) > 259 ? PATH_CLASS_OVERFLOW : PATH_CLASS_INVALID;
		bInvalid = true;
	}
	else if ( K_IsAbsolutePath( fixed ) )
	{
		char relative[PATHMAP_DIR_SIZE];
		// The content root is tried first, so it wins if both roots hold the path.
		if ( RelativeToRoot( fixed, "CONTENTROOT", relative, sizeof( relative ) ) )
		{
			bInvalid = HasInvalidPathCharacters( relative );
			nCode = bInvalid ? PATH_CLASS_INVALID_CHARACTERS : PATH_CLASS_VALID_CONTENT_ABSOLUTE;
		}
		else if ( RelativeToRoot( fixed, "GAMEROOT", relative, sizeof( relative ) ) )
		{
			bInvalid = HasInvalidPathCharacters( relative );
			nCode = bInvalid ? PATH_CLASS_INVALID_CHARACTERS : PATH_CLASS_VALID_GAME_ABSOLUTE;
		}
		else
		{
			// Paths outside both roots skip the character check and are reported as not invalid.
			nCode = PATH_CLASS_VALID_EXTERNAL;
			bInvalid = false;
		}
	}
	else
	{
		bInvalid = HasInvalidPathCharacters( fixed );
		nCode = bInvalid ? PATH_CLASS_INVALID_CHARACTERS : PATH_CLASS_VALID_RELATIVE;
	}
	if ( pCode )
		*pCode = nCode;
	if ( pbInvalid )
		*pbInvalid = bInvalid;
}
