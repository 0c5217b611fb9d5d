// Search paths, path look-ups and directory searches of the host's file system.
#include "host/filesystem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plin0/kstring.h"

// One search's whole result, gathered by StartFind; ContinueFind just moves m_nCurrent. The
// entries do not change after that, so the name pointers handed out stay good until EndFind or
// EndAllFinds deletes the state.
struct CHostFileSystem::FindState_t
{
	struct Entry_t
	{
		std::string m_Name;
		bool m_bDirectory;
	};
	std::vector<Entry_t> m_Entries;
	// Equals m_Entries.size() once the search has run out.
	size_t m_nCurrent = 0;
};

namespace
{
std::string WithForwardSlashes( const char *p )
{
	std::string s = p ? p : "";
	std::replace( s.begin(), s.end(), '\\', '/' );
	return s;
}

bool IsAbsolute( const std::string &s )
{
	return !s.empty() && s[0] == '/';
}

// An empty side gives the other one unchanged, and a separator is added just where dir lacks one:
// "/" and "a" give "/a", "x" and "a" give "x/a".
std::string Join( const std::string &dir, const std::string &name )
{
	if ( dir.empty() )
		return name;
	if ( name.empty() )
		return dir;
	return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool PathExists( const std::string &path )
{
	struct stat st;
	return stat( path.c_str(), &st ) == 0;
}

// The terminator counts, so 7 characters need an nMaxLen of 8. Text that does not fit is refused
// whole and pDest is left untouched.
bool CopyIfFits( const std::string &s, char *pDest, int nMaxLen )
{
	if ( !pDest || nMaxLen <= 0 || s.size() >= size_t( nMaxLen ) )
		return false;
	memcpy( pDest, s.c_str(), s.size() + 1 );
	return true;
}

// The directory part and the pattern (last component) of a wildcard path.
void SplitWildcard( const std::string &wildcard, std::string *pDir, std::string *pPattern )
{
	// "/x*" splits into "/" and "x*", "a/b/x*" into "a/b" and "x*"; without a slash the directory
	// is empty.
	size_t slash = wildcard.rfind( '/' );
	if ( slash == std::string::npos )
	{
		pDir->clear();
		*pPattern = wildcard;
		return;
	}
	*pDir = slash == 0 ? "/" : wildcard.substr( 0, slash );
	*pPattern = wildcard.substr( slash + 1 );
}
} // namespace

std::string CHostFileSystem::PackageMemberPath( const char *pName )
{
	std::string s = WithForwardSlashes( pName );
	// Replaces the first ".kpk:" in whatever letter case, so "/d/a.KPK:x/y" becomes
	// "/d/a.KPK/x/y". The i + 5 bound keeps s[i + 4] inside the string.
	for ( size_t i = 0; i + 5 <= s.size(); ++i )
	{
		if ( s[i] == '.' && tolower( s[i + 1] ) == 'k' && tolower( s[i + 2] ) == 'p' && tolower( s[i + 3] ) == 'k' && s[i + 4] == ':' )
		{
			s[i + 4] = '/';
			break;
		}
	}
	return s;
}

std::vector<std::string> CHostFileSystem::DirectoriesOf( const char *pPathID ) const
{
	// The list is returned as a copy, so callers can go through it on disk without the lock. They
	// must not hold m_Mutex when they call, since it is not recursive.
	std::lock_guard<std::mutex> lock( m_Mutex );
	if ( !pPathID || !*pPathID )
		return { m_Root };
	auto it = m_SearchPaths.find( pPathID );
	return it == m_SearchPaths.end() ? std::vector<std::string>() : it->second;
}

// Tries the directories first and the packages after them. The first match wins: if its path is
// too long for pDest, the result is null and later places are not tried.
const char *CHostFileSystem::ResolveRelativePath( const char *pFileName, const char *pPathID, char *pDest, int nMaxLen, int,
	int *pPathType )
{
	if ( pPathType )
		*pPathType = 0;
	if ( !pFileName || !pDest || nMaxLen <= 0 )
		return nullptr;
	std::string name = WithForwardSlashes( pFileName );
	if ( IsAbsolute( name ) )
	{
		// Existence is tested on the real path inside the package's directory, but pDest gets the
		// caller's form with its ".kpk:" kept.
		if ( !PathExists( PackageMemberPath( pFileName ) ) || !CopyIfFits( name, pDest, nMaxLen ) )
			return nullptr;
		// The two strings differ just when a ".kpk:" was replaced, which marks the name as a
		// package member.
		if ( pPathType && PackageMemberPath( pFileName ) != name )
			*pPathType = FILESYSTEM_PATH_IN_PACKAGE;
		return pDest;
	}
	for ( const std::string &dir : DirectoriesOf( pPathID ) )
	{
		std::string full = Join( dir, name );
		if ( PathExists( full ) )
			return CopyIfFits( full, pDest, nMaxLen ) ? pDest : nullptr;
	}
	std::vector<std::string> packages;
	{
		// Copied out so that the lock is not held during the stat calls below.
		std::lock_guard<std::mutex> lock( m_Mutex );
		auto it = pPathID ? m_Packages.find( pPathID ) : m_Packages.end();
		if ( it != m_Packages.end() )
			packages = it->second;
	}
	for ( const std::string &package : packages )
	{
		if ( !PathExists( Join( package, name ) ) )
			continue;
		// PackageMemberPath can turn this form back into a real path, because it looks for the
		// ".kpk:" that the join creates.
		if ( !CopyIfFits( package + ":" + name, pDest, nMaxLen ) )
			return nullptr;
		if ( pPathType )
			*pPathType = FILESYSTEM_PATH_IN_PACKAGE;
		return pDest;
	}
	return nullptr;
}

// Returns the size the whole list needs with its terminator, whatever fits in pDest: "/a" and
// "/bc" give "/a;/bc" and 7. A result above nMaxLen tells the caller that the buffer was too
// small. A null or empty ID gives an empty text and 1.
int CHostFileSystem::QuerySearchPaths( const char *pPathID, bool, char *pDest, int nMaxLen )
{
	std::string text;
	if ( pPathID && *pPathID )
	{
		for ( const std::string &dir : DirectoriesOf( pPathID ) )
		{
			if ( !text.empty() )
				text += ';';
			text += WithForwardSlashes( dir.c_str() );
		}
	}
	if ( pDest && nMaxLen > 0 )
		_K_strncpy( pDest, text.c_str(), nMaxLen );
	return int( text.size() + 1 );
}

void CHostFileSystem::QuerySearchPathList( const char *pPathID, bool, CUtlVector<CUtlHeapString> &list )
{
	if ( !pPathID || !*pPathID )
		return;
	for ( const std::string &dir : DirectoriesOf( pPathID ) )
	{
		list[list.AddToTail()].Set( WithForwardSlashes( dir.c_str() ).c_str() );
	}
}

bool CHostFileSystem::QueryCurrentDirectory( char *pDest, int nMaxLen )
{
	return pDest && nMaxLen > 0 && getcwd( pDest, size_t( nMaxLen ) ) != nullptr;
}

bool CHostFileSystem::Exists( const char *pFileName, const char *pPathID )
{
	if ( !pFileName || !*pFileName )
		return false;
	// Converted before the look-up, so "/d/a.kpk:x" is tested as the file "/d/a.kpk/x".
	std::string name = PackageMemberPath( pFileName );
	if ( IsAbsolute( name ) )
		return PathExists( name );
	for ( const std::string &dir : DirectoriesOf( pPathID ) )
	{
		if ( PathExists( Join( dir, name ) ) )
			return true;
	}
	return false;
}

bool CHostFileSystem::IsPathUnusable( const char *pPath )
{
	if ( !pPath || !*pPath )
		return true;
	size_t n = strlen( pPath );
	// The longest path accepted has 259 characters.
	if ( n >= 260 )
		return true;
	for ( size_t i = 0; i < n; ++i )
	{
		unsigned char c = (unsigned char)pPath[i];
		if ( c < 32 || strchr( "*?\"<>|", c ) )
			return true;
		// A colon only after a drive letter.
		if ( c == ':' && !( i == 1 && isalpha( (unsigned char)pPath[0] ) ) )
			return true;
	}
	return false;
}

// Reads the directories in order and joins their matches into one list. A handle is made even when
// nothing matches and null is returned, so the caller still has to pass it to EndFind to free the
// state.
const char *CHostFileSystem::StartFind( const std::vector<std::string> &dirs, const std::string &pattern, FileFindHandle_t *pHandle )
{
	auto *pState = new FindState_t;
	for ( const std::string &dir : dirs )
	{
		DIR *pDir = opendir( dir.empty() ? "." : dir.c_str() );
		if ( !pDir )
			continue;
		std::vector<FindState_t::Entry_t> found;
		while ( dirent *pEntry = readdir( pDir ) )
		{
			if ( fnmatch( pattern.c_str(), pEntry->d_name, 0 ) != 0 )
				continue;
			// A name found in an earlier directory hides the same name in later ones, as in a path
			// look-up.
			bool bKnown = false;
			for ( const FindState_t::Entry_t &e : pState->m_Entries )
				bKnown = bKnown || e.m_Name == pEntry->d_name;
			if ( bKnown )
				continue;
			struct stat st;
			// stat follows symbolic links, so a link to a directory counts as one; if stat fails,
			// the entry is kept as a non-directory.
			bool bDirectory = stat( Join( dir, pEntry->d_name ).c_str(), &st ) == 0 && S_ISDIR( st.st_mode );
			found.push_back( { pEntry->d_name, bDirectory } );
		}
		closedir( pDir );
		// Directory order is the file system's; name order keeps runs repeatable.
		std::sort( found.begin(), found.end(),
			[]( const FindState_t::Entry_t &a, const FindState_t::Entry_t &b ) { return a.m_Name < b.m_Name; } );
		pState->m_Entries.insert( pState->m_Entries.end(), found.begin(), found.end() );
	}
	// No other thread can reach the state until it enters m_Finds, so the disk work above runs
	// without the lock.
	std::lock_guard<std::mutex> lock( m_Mutex );
	FileFindHandle_t h = m_nNextFind++;
	m_Finds[h] = pState;
	*pHandle = h;
	return pState->m_Entries.empty() ? nullptr : pState->m_Entries[0].m_Name.c_str();
}

const char *CHostFileSystem::BeginFind( const char *pWildCard, FileFindHandle_t *pHandle )
{
	return BeginFindInPath( pWildCard, nullptr, pHandle );
}

const char *CHostFileSystem::BeginFindInPath( const char *pWildCard, const char *pPathID, FileFindHandle_t *pHandle )
{
	if ( !pHandle )
		return nullptr;
	*pHandle = FILESYSTEM_INVALID_FIND_HANDLE;
	if ( !pWildCard )
		return nullptr;
	std::string dir, pattern;
	// Separators are converted first because SplitWildcard looks for '/' alone.
	SplitWildcard( WithForwardSlashes( pWildCard ), &dir, &pattern );
	std::vector<std::string> dirs;
	// An absolute wildcard names its directory itself, so the path ID plays no part.
	if ( IsAbsolute( dir ) )
		dirs.push_back( dir );
	else
	{
		for ( const std::string &base : DirectoriesOf( pPathID ) )
			dirs.push_back( Join( base, dir ) );
	}
	return StartFind( dirs, pattern, pHandle );
}

const char *CHostFileSystem::ContinueFind( FileFindHandle_t handle )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Finds.find( handle );
	if ( it == m_Finds.end() )
		return nullptr;
	FindState_t *pState = it->second;
	// Stops at the size, so further calls after the last match keep returning null.
	if ( pState->m_nCurrent < pState->m_Entries.size() )
		++pState->m_nCurrent;
	return pState->m_nCurrent < pState->m_Entries.size() ? pState->m_Entries[pState->m_nCurrent].m_Name.c_str() : nullptr;
}

bool CHostFileSystem::FoundIsDirectory( FileFindHandle_t handle )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Finds.find( handle );
	if ( it == m_Finds.end() )
		return false;
	FindState_t *pState = it->second;
	return pState->m_nCurrent < pState->m_Entries.size() && pState->m_Entries[pState->m_nCurrent].m_bDirectory;
}

void CHostFileSystem::EndFind( FileFindHandle_t handle )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Finds.find( handle );
	if ( it == m_Finds.end() )
		return;
	delete it->second;
	m_Finds.erase( it );
}

void CHostFileSystem::EndAllFinds()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	for ( auto &find : m_Finds )
		delete find.second;
	m_Finds.clear();
}
