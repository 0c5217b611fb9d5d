// Game and content path mapping. Every game lives in two trees laid out alike,
// the content tree ("CONTENTROOT") and the game tree ("GAMEROOT"); below a root
// the first directory is the mod, and a mod directory ending in "_addons"
// together with the directory below it forms the mod directory. Roots come from
// the host's file system (g_pFullFileSystem); without it, operations that need
// a root answer false or an empty output. Results use '/' as separator.
#pragma once

#include "plin1/ifilesystem.h"
#include "plin1/utlstring.h"
#include "plin1/utlvector.h"

class CUtlBuffer;

// Roots and single directories.
#define PATHMAP_DIR_SIZE 260
// Composed and relative paths.
#define PATHMAP_PATH_SIZE 512

// A vector of heap strings; destroying it frees each text, last to first, and
// its storage unless that is external.
typedef CUtlVector<CUtlHeapString> CUtlHeapStringVector;

enum PathClass_t
{
	PATH_CLASS_VALID_RELATIVE = 0,
	PATH_CLASS_VALID_GAME_ABSOLUTE = 1,
	PATH_CLASS_VALID_CONTENT_ABSOLUTE = 2,
	PATH_CLASS_VALID_EXTERNAL = 3,
	PATH_CLASS_INVALID_CHARACTERS = 4,
	PATH_CLASS_INVALID = 5,
	PATH_CLASS_OVERFLOW = 6,
};

// The first "MOD" directory, joined with pRelative when given. False, with an
// empty output, when there is no "MOD" path or the result does not fit.
bool ComposeModPath( const char *pRelative, char *pOut, int nOutSize );
// Splits pPath against the first root of the search-path ID that holds it.
bool MakeContentRelativePath( const char *pPath, const char *pPathID, char *pOutRoot, char *pOutModDirectory,
	char *pOutModRelative, int nSize );

// pPath (PATHMAP_PATH_SIZE bytes) loses its first directory to pOutDirectory (PATHMAP_DIR_SIZE bytes);
// a path without a separator is all directory. False for an empty path, or a first directory too long
// for its buffer (the path is then left as it was).
bool ExtractFirstDirectory( char *pPath, char *pOutDirectory );
bool SplitRootRelativePath( const char *pPath, const char *pRoot, char *pOutModDirectory, char *pOutModRelative, int nSize );
// The ';'-separated directories of the ID, one element each (an empty last piece is dropped).
void GetSearchPathList( CUtlHeapStringVector &list, bool bGetPackFiles, const char *pPathID );

void ContentPathToGamePath( const char *pContentPath, char *pOut, int nOutSize );
void GamePathToContentPath( const char *pGamePath, char *pOut, int nOutSize );
void ModPathToContentPath( const char *pRelative, char *pOut, int nOutSize );
// Canonical form with the part below the content (or game) root lower-cased.
void NormalizeRootPathCase( char *pOut, int nOutSize, const char *pPath );

// Past the mod directory of a root-relative path (the end when there is nothing after it).
const char *SkipModDirectory( const char *pRootRelative );
char *SkipModDirectory( char *pRootRelative );
// The characters of pPath after the game root, else after the content root, else null.
const char *RootRelativePart( const char *pPath );
bool ContentModDirectoryOf( const char *pName, const char *pPathID, char *pOut, int nOutSize );
bool GameModDirectoryOf( const char *pName, const char *pPathID, char *pOut, int nOutSize );
bool ModRelativePathOf( const char *pPath, char *pOut, int nOutSize );
bool ModDirectoryPathOf( const char *pPath, char *pOut, int nOutSize = PATHMAP_PATH_SIZE );
void ModNameFromDirectory( char *pOut, int nOutSize, const char *pDirectory );
void SplitAddonName( char *pOutBase, int nBaseSize, char *pOutAddon, int nAddonSize, const char *pModName );
bool ModNameOfPath( char *pOut, int nOutSize, const char *pPath );
void AddonNameOfPath( const char *pPath, char *pOutAddon, int nAddonSize );
void ModDirectoryOfRelative( char *pOut, int nOutSize, const char *pRootRelative );

// "name.ext" <-> "name.360.ext".
void Insert360Suffix( const char *pName, char *pOut, int nOutSize );
// The name without ".360" before its extension (written to pTemp), or pName itself.
const char *Strip360Suffix( const char *pName, char *pTemp, int nTempSize );
void Make360FileName( const char *pName, char *pOut, int nOutSize );

// An absolute path for pName: as given, resolved under the ID, or under the
// current directory. False, with an empty output, when none can be made.
bool ResolveFullPath( const char *pName, const char *pPathID, char *pOut, int nOutSize );
// As ResolveFullPath, trying the ID's first directory before the current one.
bool ResolveFullPathInSearchPath( const char *pName, const char *pPathID, char *pOut, int nOutSize );

// Reads the rest of an open file into the buffer's memory, from its start.
void ReadFileToBuffer( FileHandle_t file, CUtlBuffer &buf );
// Each line of the file (without its line feed) as a g_pMemAlloc copy.
void ReadTextLines( FileHandle_t file, CUtlVector<char *> &lines, int nMaxLength );

bool HasInvalidPathCharacters( const char *pPath );
const char *PathClassDescription( int nCode );
void ClassifyPath( const char *pPath, int *pCode, bool *pbInvalid );

// Directory scans. Recursion stops PATHMAP_MAX_SCAN_DEPTH levels below the
// starting directory (a directory link may lead back up the tree).
#define PATHMAP_MAX_SCAN_DEPTH 32
enum
{
	FIND_KIND_FILES = 0,
	FIND_KIND_DIRECTORIES = 1,
};
void FindFilesInDirectory( const char *pDirectory, const char *pWildcard, const char *pPathID, bool bRecurse, int nKind,
	CUtlHeapStringVector &results );
void FindFiles( const char *pDirectory, const char *pWildcard, const char *pPathID, bool bRecurse, CUtlHeapStringVector &results );
void FindFilesByWildcardPath( const char *pWildcardPath, const char *pPathID, bool bRecurse, CUtlHeapStringVector &results );
void FindDirectories( const char *pDirectory, const char *pWildcard, const char *pPathID, bool bRecurse,
	CUtlHeapStringVector &results );
void FindFilesWithExtension( CUtlHeapStringVector &results, const char *pDirectory, const char *pPathID, const char *pExtension );

// The source root, the game root and the mod directories below it, in that order.
void DiscoverRootDirectories( CUtlHeapStringVector &roots );
// Finds a file by its name, under the current directory and the discovered roots.
bool LocateFile( const char *pName, char *pOut, int nOutSize );
