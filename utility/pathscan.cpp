// Directory scans through the host's file system.
#include "plin1/pathmapping.h"

#include <cstring>

#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "pathmapping_util.h"

namespace
{
// "%s\\%s" of directory and name, only when the whole result fits.
bool BackslashJoinFits( const char *pDirectory, const char *pName, char *pOut, int nOutSize )
{
	// One character for the backslash, and >= keeps room for the terminator.
	if ( strlen( pDirectory ) + 1 + strlen( pName ) >= size_t( nOutSize ) )
		return false;
	K_snprintf( pOut, nOutSize, "%s\\%s", pDirectory, pName );
	return true;
}

// A directory link can lead back up the tree, so the nesting is bounded; one
// warning per scan.
struct ScanDepth_t
{
	int m_nDepth;
	// Points to a flag in the function that started the scan. The copies made by Deeper share it,
	// which limits the whole recursion to one warning.
	bool *m_pbWarned;

	// A depth equal to the limit is still scanned. A refusal skips only that directory; its
	// siblings are still asked for, and those at the same depth are refused too.
	bool Allowed( const char *pDirectory ) const
	{
		if ( m_nDepth <= PATHMAP_MAX_SCAN_DEPTH )
			return true;
		if ( !*m_pbWarned )
			Warning( "Directory scan stopped at %s: more than %d directories deep (a directory link loop?)\n", pDirectory,
				PATHMAP_MAX_SCAN_DEPTH );
		*m_pbWarned = true;
		return false;
	}
	ScanDepth_t Deeper() const { return { m_nDepth + 1, m_pbWarned }; }
};

// Works in two passes: the first reports the entries matching pWildcard, the second lists "*" to
// find the subdirectories, since a pattern such as "*.txt" would miss them. Matches of a directory
// therefore come before those of its subdirectories.
void ScanDirectory( const char *pDirectory, const char *pWildcard, const char *pPathID, bool bRecurse, int nKind,
	CUtlHeapStringVector &results, const ScanDepth_t &depth )
{
	if ( !g_pFullFileSystem || !pDirectory || !pWildcard )
		return;
	char search[PATHMAP_PATH_SIZE];
	FileFindHandle_t h;
	if ( PathMap_JoinFits( pDirectory, pWildcard, search, sizeof( search ) ) )
	{
		for ( const char *pName = g_pFullFileSystem->BeginFindInPath( search, pPathID, &h ); pName;
			pName = g_pFullFileSystem->ContinueFind( h ) )
		{
			// "." and ".." are the directory itself and its parent, not entries below it.
			if ( g_pFullFileSystem->FoundIsDirectory( h ) != ( nKind == FIND_KIND_DIRECTORIES ) || PathMap_IsDotEntry( pName ) )
				continue;
			char joined[PATHMAP_PATH_SIZE];
			// Entries whose joined path does not fit are left out without a message.
			if ( !PathMap_JoinFits( pDirectory, pName, joined, sizeof( joined ) ) )
				continue;
			char full[PATHMAP_PATH_SIZE];
			_K_FixupPathName( full, sizeof( full ), joined, K_FIXUPPATH_STRIP_TRAILING_SLASH );
			results[results.AddToTail()].Set( full );
		}
		g_pFullFileSystem->EndFind( h );
	}
	if ( !bRecurse )
		return;

	// Names are collected first and the recursion starts after EndFind, so a deep tree does not
	// keep one find handle open per level.
	CUtlHeapStringVector subdirectories;
	if ( PathMap_JoinFits( pDirectory, "*", search, sizeof( search ) ) )
	{
		for ( const char *pName = g_pFullFileSystem->BeginFindInPath( search, pPathID, &h ); pName;
			pName = g_pFullFileSystem->ContinueFind( h ) )
		{
			char joined[PATHMAP_PATH_SIZE];
			if ( g_pFullFileSystem->FoundIsDirectory( h ) && !PathMap_IsDotEntry( pName ) &&
				PathMap_JoinFits( pDirectory, pName, joined, sizeof( joined ) ) )
				subdirectories[subdirectories.AddToTail()].Set( joined );
		}
		g_pFullFileSystem->EndFind( h );
	}
	ScanDepth_t deeper = depth.Deeper();
	for ( const CUtlHeapString &sub : subdirectories )
	{
		if ( deeper.Allowed( sub.Get() ) )
			ScanDirectory( sub.Get(), pWildcard, pPathID, true, nKind, results, deeper );
	}
}

// Needs only one pass, because it lists "*" and compares extensions itself, ignoring case. It
// descends into subdirectories without a switch for it. Matches are stored as lower case paths
// with forward slashes.
void ScanForExtension( CUtlHeapStringVector &results, const char *pDirectory, const char *pPathID, const char *pExtension,
	const ScanDepth_t &depth )
{
	if ( !g_pFullFileSystem || !pDirectory || !pExtension )
		return;
	char search[PATHMAP_PATH_SIZE];
	if ( !BackslashJoinFits( pDirectory, "*", search, sizeof( search ) ) )
		return;
	const bool bAbsolute = K_IsAbsolutePath( pDirectory );
	CUtlHeapStringVector subdirectories;
	FileFindHandle_t h;
	for ( const char *pName = g_pFullFileSystem->BeginFindInPath( search, pPathID, &h ); pName;
		pName = g_pFullFileSystem->ContinueFind( h ) )
	{
		char full[PATHMAP_PATH_SIZE];
		if ( !BackslashJoinFits( pDirectory, pName, full, sizeof( full ) ) )
			continue;
		if ( g_pFullFileSystem->FoundIsDirectory( h ) )
		{
			// Dot entries have to be left out, or the scan would descend into the same directory
			// or its parent again.
			if ( !PathMap_IsDotEntry( pName ) )
				subdirectories[subdirectories.AddToTail()].Set( full );
			continue;
		}
		const char *pFileExtension = K_GetFileExtension( pName );
		if ( !pFileExtension || K_stricmp_fast( pFileExtension, pExtension ) != 0 )
			continue;
		char resolved[PATHMAP_PATH_SIZE];
		// Under an absolute directory the joined name is already the full path; otherwise the file
		// system has to resolve it through pPathID.
		if ( bAbsolute )
			_K_strncpy( resolved, full, sizeof( resolved ) );
		else if ( !g_pFullFileSystem->ResolveRelativePath( full, pPathID, resolved, sizeof( resolved ), 0, nullptr ) )
			continue;   // found a moment ago, gone now: nothing usable to report
		K_strlower_fast( resolved );
		K_FixSlashes( resolved, '/' );
		results[results.AddToTail()].Set( resolved );
	}
	g_pFullFileSystem->EndFind( h );
	ScanDepth_t deeper = depth.Deeper();
	for ( const CUtlHeapString &sub : subdirectories )
	{
		if ( deeper.Allowed( sub.Get() ) )
			ScanForExtension( results, sub.Get(), pPathID, pExtension, deeper );
	}
}
} // namespace

// Results are appended, so earlier entries of the vector stay. The starting directory has depth 0
// and is scanned without asking Allowed.
void FindFilesInDirectory( const char *pDirectory, const char *pWildcard, const char *pPathID, bool bRecurse, int nKind,
	CUtlHeapStringVector &results )
{
	bool bWarned = false;
	ScanDirectory( pDirectory, pWildcard, pPathID, bRecurse, nKind, results, ScanDepth_t{ 0, &bWarned } );
}

void FindFiles( const char *pDirectory, const char *pWildcard, const char *pPathID, bool bRecurse, CUtlHeapStringVector &results )
{
	FindFilesInDirectory( pDirectory, pWildcard, pPathID, bRecurse, FIND_KIND_FILES, results );
}

void FindFilesByWildcardPath( const char *pWildcardPath, const char *pPathID, bool bRecurse, CUtlHeapStringVector &results )
{
	if ( !pWildcardPath )
		return;
	char directory[PATHMAP_PATH_SIZE];
	if ( !_K_ExtractFilePath( pWildcardPath, directory, sizeof( directory ) ) )
		return;
	FindFilesInDirectory( directory, K_UnqualifiedFileName( pWildcardPath ), pPathID, bRecurse, FIND_KIND_FILES, results );
}

// The wildcard filters only what is reported: with bRecurse set, directories that do not match are
// still searched for matches below them.
void FindDirectories( const char *pDirectory, const char *pWildcard, const char *pPathID, bool bRecurse,
	CUtlHeapStringVector &results )
{
	FindFilesInDirectory( pDirectory, pWildcard, pPathID, bRecurse, FIND_KIND_DIRECTORIES, results );
}

// pExtension is given without its dot, "txt" rather than ".txt", because it is compared with what
// K_GetFileExtension returns.
void FindFilesWithExtension( CUtlHeapStringVector &results, const char *pDirectory, const char *pPathID, const char *pExtension )
{
	bool bWarned = false;
	ScanForExtension( results, pDirectory, pPathID, pExtension, ScanDepth_t{ 0, &bWarned } );
}
