// Resource names: file paths turned into normalised names, compiled file names,
// full paths and ids.
#include <cstring>

#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/ifilesystem.h"
#include "plin1/murmurhash2.h"
#include "plin1/pathmapping.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlstring.h"
#include "resourcefile/resourcefile.h"

namespace
{
// Both seeds are part of the results: changing one changes every id or hash computed with it.
constexpr uint32_t kResourceIdSeed = 0xedabcdef;
constexpr uint32_t kNameHashSeed = 0xbaadfeed;

void ClearOutput( char *pOut, int nOutSize )
{
	if ( pOut && nOutSize > 0 )
		pOut[0] = 0;
}

// The last step for every normalised name, which leaves it with forward slashes only.
void FixupInto( char *pOut, int nOutSize, const char *pszName )
{
	_K_FixupPathName( pOut, nOutSize, pszName, K_FIXUPPATH_STRIP_TRAILING_SLASH );
	K_FixSlashes( pOut, '/' );
}

// The extension ends in "_c" and has at least three characters.
bool HasCompiledExtension( const char *pszExtension )
{
	size_t n = pszExtension ? strlen( pszExtension ) : 0;
	// Three characters ensure that something precedes the suffix: "vmdl_c" is compiled, a bare
	// "_c" is not.
	return n >= 3 && strcmp( pszExtension + n - 2, "_c" ) == 0;
}

// Both fix-ups start alike: the output is emptied, a null or empty name is done
// (successfully) and an absolute one refused. True when the name is left to fix up.
bool BeginFixup( const char *pszName, char *pOut, int nOutSize, bool *pbResult )
{
	// The output is emptied before the name is read, so the two must not share a buffer.
	ClearOutput( pOut, nOutSize );
	*pbResult = true;
	if ( !pszName || !pszName[0] )
		return false;
	if ( K_IsAbsolutePath( pszName ) )
	{
		Warning( "FixupResourceName: Illegal full path passed in (\"%s\")!\n", pszName );
		*pbResult = false;
		return false;
	}
	return true;
}

// Exempt names are spared the warning, but their output ends up empty as well.
void WarnInvalidExtension( const char *pszFileName, char *pOut, int nOutSize )
{
	if ( !IsResourceNameExtensionExempt( pszFileName ) )
		Warning( "GenerateResourceNameFromFileName: Invalid extension specified in file name \"%s\"!\n", pszFileName );
	ClearOutput( pOut, nOutSize );
}
} // namespace

// Names starting with '*' and names with the extension "mdl", in either case, may break the
// extension rules without a warning.
bool IsResourceNameExtensionExempt( const char *pszName )
{
	if ( !pszName )
		return false;
	if ( pszName[0] == '*' )
		return true;
	const char *pszExtension = K_GetFileExtension( pszName );
	return pszExtension && K_stricmp_fast( pszExtension, "mdl" ) == 0;
}

// Takes no size: pOut must have room for RESOURCE_PATH_SIZE characters. On false it is left empty.
bool MakeContentRelativeResourcePath( const char *pszFullPath, char *pOut )
{
	char modDirectory[RESOURCE_PATH_SIZE], rest[RESOURCE_PATH_SIZE];
	ClearOutput( pOut, RESOURCE_PATH_SIZE );
	if ( !MakeContentRelativePath( pszFullPath, "CONTENTROOT", nullptr, modDirectory, rest, RESOURCE_PATH_SIZE ) )
		return false;
	// Counts both parts and the separator, and keeps one place for the terminator: lengths 3 and
	// 10 make 14, which must stay below the size. Too long a path is refused rather than cut.
	if ( strlen( modDirectory ) + 1 + strlen( rest ) >= RESOURCE_PATH_SIZE )
		return false;
	// Either part may be empty; the other then stands alone, without a separator.
	if ( !modDirectory[0] )
		_K_strncpy( pOut, rest, RESOURCE_PATH_SIZE );
	else if ( !rest[0] )
		_K_strncpy( pOut, modDirectory, RESOURCE_PATH_SIZE );
	else
		_K_ComposeFileName( modDirectory, rest, pOut, RESOURCE_PATH_SIZE );
	return true;
}

// Reports failure only through an empty pOut. Relative names are just fixed up, while absolute
// paths are first made relative to the game or the content tree, depending on whether their
// extension is a compiled one.
void GenerateResourceNameFromFileName( const char *pszFileName, char *pOut, int nOutSize )
{
	ClearOutput( pOut, nOutSize );
	if ( !pszFileName || !pszFileName[0] )
		return;
	const char *pszExtension = K_GetFileExtension( pszFileName );
	if ( !pszExtension )
		return WarnInvalidExtension( pszFileName, pOut, nOutSize );
	// This copy serves only the check below: cut at its first underscore, "vmdl_c" leaves "vmdl"
	// and passes, while "_c" leaves nothing and is refused.
	char extension[RESOURCE_PATH_SIZE];
	_K_strncpy( extension, pszExtension, sizeof( extension ) );
	K_strlower_fast( extension );
	if ( char *pUnderscore = strchr( extension, '_' ) )
		*pUnderscore = 0;
	if ( !extension[0] )
		return WarnInvalidExtension( pszFileName, pOut, nOutSize );

	// A relative name keeps its extension as it is, including a trailing "_c".
	if ( !K_IsAbsolutePath( pszFileName ) )
		return FixupInto( pOut, nOutSize, pszFileName );

	char workPath[RESOURCE_PATH_SIZE];
	_K_FixupPathName( workPath, sizeof( workPath ), pszFileName, K_FIXUPPATH_STRIP_TRAILING_SLASH );
	char relative[RESOURCE_PATH_SIZE];
	if ( HasCompiledExtension( K_GetFileExtension( workPath ) ) )
	{
		// A compiled file under the game tree: its name is relative to "GAME", without "_c".
		const char *pszChosen = relative;
		if ( !g_pFullFileSystem || !g_pFullFileSystem->FullPathToRelativePathEx( workPath, "GAME", relative, sizeof( relative ) ) )
		{
			Warning( "ERROR: Specified full path %s does not lie under the mod search path!)\n", pszFileName );
			// Outside the game tree the bare file name is used, so the result is not empty but has
			// lost its directory.
			pszChosen = K_UnqualifiedFileName( pszFileName );
		}
		FixupInto( pOut, nOutSize, pszChosen );
		// The extension pointer leads into pOut itself, so writing a zero there shortens the name:
		// "a.vmdl_c" has a six-character extension, the zero lands at index 4, and "a.vmdl"
		// remains.
		char *pOutExtension = const_cast<char *>( K_GetFileExtension( pOut ) );
		size_t nLen = pOutExtension ? strlen( pOutExtension ) : 0;
		// Output cut short by nOutSize may have lost its extension; the test keeps the index from
		// going below zero.
		if ( nLen >= 2 )
			pOutExtension[nLen - 2] = 0;
		return;
	}
	const char *pszChosen = relative;
	if ( !MakeContentRelativeResourcePath( workPath, relative ) )
	{
		Warning( "ERROR: Specified path %s could not be made content-relative\n", workPath );
		pszChosen = K_UnqualifiedFileName( pszFileName );
	}
	FixupInto( pOut, nOutSize, pszChosen );
}

// Replaces an extension the name already has with that of the type.
void SetResourceTypeExtension( const char *pszName, ResourceType_t nType, char *pOut, int nOutSize )
{
	FixupInto( pOut, nOutSize, pszName );
	_K_SetExtension( pOut, ResourceTypeText_t( nType ).Get(), nOutSize );
}

void GenerateResourceNameFromFileNameAndType( const char *pszFileName, ResourceType_t nType, char *pOut, int nOutSize )
{
	char withType[RESOURCE_PATH_SIZE];
	SetResourceTypeExtension( pszFileName, nType, withType, sizeof( withType ) );
	GenerateResourceNameFromFileName( withType, pOut, nOutSize );
}

// Adds the type's extension when the name has none and refuses a name with a different one; case
// does not matter in the comparison.
bool FixupResourceNameForType( const char *pszName, ResourceType_t nType, char *pOut, int nOutSize )
{
	ResourceTypeText_t typeText( nType );
	char withType[RESOURCE_PATH_SIZE];
	const char *pszExtension = K_GetFileExtension( pszName );
	if ( !pszExtension )
	{
		SetResourceTypeExtension( pszName, nType, withType, sizeof( withType ) );
		// From here on the name is the local copy with its extension, and the shared fix-up below
		// handles both cases.
		pszName = withType;
	}
	else if ( K_stricmp_fast( pszExtension, typeText.Get() ) != 0 )
	{
		Warning( "ERROR: Resource name \"%s\" has the incorrect extension \"%s\" for the specified resource type (expected \"%s\")!\n",
			pszName, pszExtension, typeText.Get() );
		ClearOutput( pOut, nOutSize );
		return false;
	}
	FixupInto( pOut, nOutSize, pszName );
	return true;
}

// Returns true for a null or empty name as well, with an empty output, so callers that need a name
// must look at the output too.
bool FixupResourceName( const char *pszName, ResourceType_t nType, char *pOut, int nOutSize )
{
	bool bResult;
	if ( !BeginFixup( pszName, pOut, nOutSize, &bResult ) )
		return bResult;
	return FixupResourceNameForType( pszName, nType, pOut, nOutSize );
}

bool FixupResourceName( const char *pszName, char *pOut, int nOutSize )
{
	bool bResult;
	if ( !BeginFixup( pszName, pOut, nOutSize, &bResult ) )
		return bResult;
	// Without a type there is nothing to derive an extension from, so a missing one is an error
	// here.
	if ( !K_GetFileExtension( pszName ) )
	{
		Warning( "FixupResourceName: Illegal path, missing extension passed in (\"%s\")!\n", pszName );
		return false;
	}
	FixupInto( pOut, nOutSize, pszName );
	return true;
}

bool FixupResourceNameToUtlString( const char *pszName, ResourceType_t nType, CUtlHeapString &out )
{
	char fixed[RESOURCE_PATH_SIZE];
	bool bOk = FixupResourceName( pszName, nType, fixed, sizeof( fixed ) );
	// The string is set on failure too, and is then empty, because every failing path clears the
	// buffer.
	out.Set( fixed );
	return bOk;
}

// Looks only for an absolute path, capital letters A to Z and backslashes: "Models/a.vmdl" fails
// at the 'M'. Null and empty names count as normalised.
bool IsResourceNameNormalized( const char *pszName )
{
	if ( !pszName || !pszName[0] )
		return true;
	if ( K_IsAbsolutePath( pszName ) )
		return false;
	for ( const char *p = pszName; *p; ++p )
	{
		if ( ( *p >= 'A' && *p <= 'Z' ) || *p == '\\' )
			return false;
	}
	return true;
}

// A name without an extension counts as compiled, so GetCompiledResourceFileName adds no "_c" to
// it.
bool IsCompiledResourceFileName( const char *pszName )
{
	const char *pszExtension = K_GetFileExtension( pszName );
	return !pszExtension || HasCompiledExtension( pszExtension );
}

// Returns pszName itself when it is already compiled, leaving pOut untouched, so callers must use
// the result and not pOut. Otherwise "a.vmdl" becomes "a.vmdl_c" in pOut.
const char *GetCompiledResourceFileName( const char *pszName, char *pOut, int nOutSize )
{
	if ( IsCompiledResourceFileName( pszName ) )
		return pszName;
	K_snprintf( pOut, nOutSize, "%s_c", pszName );
	return pOut;
}

// Mode 1 asks for the compiled file; any other mode takes the name as it is.
const char *GetResourceFileName( const char *pszName, int nMode, char *pOut, int nOutSize )
{
	if ( nMode == 1 )
		return GetCompiledResourceFileName( pszName, pOut, nOutSize );
	_K_strncpy( pOut, pszName, nOutSize );
	return pOut;
}

// The mode also picks the search path: compiled files are looked up under "GAME", the others under
// "CONTENT". pOut is empty on failure.
bool GetResourceFileFullPath( const char *pszName, int nMode, char *pOut, int nOutSize )
{
	char fileName[RESOURCE_PATH_SIZE];
	const char *pszFile = GetResourceFileName( pszName, nMode, fileName, sizeof( fileName ) );
	if ( g_pFullFileSystem &&
		g_pFullFileSystem->ResolveRelativePath( pszFile, nMode == 1 ? "GAME" : "CONTENT", pOut, nOutSize, 0, nullptr ) )
		return true;
	ClearOutput( pOut, nOutSize );
	return false;
}

// Hashes the fixed-up name, so spellings that differ only in their slashes get the same id. 0
// means that there is no id.
ResourceId_t ComputeResourceIdForTypedName( ResourceType_t nType, const char *pszName )
{
	if ( !pszName || !nType )
		return 0;
	char fixed[RESOURCE_PATH_SIZE];
	// The result can be ignored, since a refused name leaves the buffer empty and the test below
	// catches it.
	FixupResourceName( pszName, nType, fixed, sizeof( fixed ) );
	if ( !fixed[0] )
		return 0;
	return MurmurHash2_64( fixed, int( strlen( fixed ) ), kResourceIdSeed );
}

ResourceId_t ComputeResourceId( const char *pszName )
{
	if ( !pszName )
		return 0;
	char fixed[RESOURCE_PATH_SIZE];
	FixupResourceName( pszName, fixed, sizeof( fixed ) );
	if ( !fixed[0] )
		return 0;
	// Uses the same seed as the typed version, so the same fixed-up name gives the same id either
	// way.
	return MurmurHash2_64( fixed, int( strlen( fixed ) ), kResourceIdSeed );
}

// Hashes the text exactly as given, without any fix-up, so differences in case or slashes change
// the result.
uint32_t ComputeResourceNameHash32( const char *pszText )
{
	if ( !pszText || !pszText[0] )
		return 0;
	return MurmurHash2( pszText, int( strlen( pszText ) ), kNameHashSeed );
}

void GenerateCodeBasedManifestName( char *pOut, int nOutSize, const char *pszName, CodeBasedManifestType_t nType )
{
	_K_strncpy( pOut, pszName, nOutSize );
	switch ( nType )
	{
	case CODE_BASED_MANIFEST_RESOURCE_NAME:
		_K_SetExtension( pOut, "krnmd", nOutSize );
		break;
	case CODE_BASED_MANIFEST_RESOURCE_GROUP:
		_K_SetExtension( pOut, "krgrp", nOutSize );
		break;
	// An unknown type only causes a warning; pOut keeps the copied name with the extension it came
	// with.
	default:
		Warning( "GenerateCodeBasedManifestName: Invalid CodeBasedManifestType_t %d\n", int( nType ) );
		break;
	}
}
