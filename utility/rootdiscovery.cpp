// Finding the engine's roots without a file-system configuration, and files below them.
#include "plin1/pathmapping.h"

#include <cstring>

#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "pathmapping_util.h"
#include "plin0/platform.h"

namespace
{
// Works out the directories that may hold files, from the module's own path, the KGAME variable
// and a scan of the game root, then finds a named file by trying them in turn.
// DiscoverRootDirectories climbs from the module path with FindUpward and appends what it finds to
// a list. LocateFile builds that list once and walks it in order, so an earlier root wins. The
// first LocateFile call fixes the list, so g_pFullFileSystem has to be set before it.
bool ExistsBelow( const char *pDirectory, const char *pName )
{
	char probe[PATHMAP_PATH_SIZE];
	return PathMap_JoinFits( pDirectory, pName, probe, sizeof( probe ) ) && g_pFullFileSystem->Exists( probe, nullptr );
}

// The nearest directory at or above pStart holding one of the names; empty when none does.
void FindUpward( const char *pStart, const char *const *ppNames, int nNames, char *pOut )
{
	char dir[PATHMAP_DIR_SIZE];
	_K_strncpy( dir, pStart, sizeof( dir ) );
	pOut[0] = 0;
	while ( dir[0] )
	{
		// All names are tried at one level before climbing, so the nearest directory wins over the
		// order of the names.
		for ( int i = 0; i < nNames; ++i )
		{
			if ( ExistsBelow( dir, ppNames[i] ) )
			{
				_K_strncpy( pOut, dir, PATHMAP_DIR_SIZE );
				return;
			}
		}
		if ( !_K_StripLastDir( dir, sizeof( dir ) ) )
			return;
	}
}
} // namespace

void DiscoverRootDirectories( CUtlHeapStringVector &roots )
{
	char modulePath[PATHMAP_DIR_SIZE];
	// The function's own address identifies the module. On failure the path is empty and
	// FindUpward's loop does not run.
	if ( !Plat_GetModuleFilename( modulePath, sizeof( modulePath ), reinterpret_cast<const void *>( &DiscoverRootDirectories ) ) )
		modulePath[0] = 0;
	K_FixSlashes( modulePath, '/' );

	if ( g_pFullFileSystem )
	{
		static const char *const s_SourceProbe[] = { "src/public/plin0/platform.h" };
		char sourceDir[PATHMAP_DIR_SIZE];
		FindUpward( modulePath, s_SourceProbe, 1, sourceDir );
		char sourceRoot[PATHMAP_PATH_SIZE];
		if ( sourceDir[0] && PathMap_JoinFits( sourceDir, "src", sourceRoot, sizeof( sourceRoot ) ) )
			roots[roots.AddToTail()].Set( sourceRoot );
	}

	// The variable names the game root; it is taken as a directory and nothing more.
	char gameRoot[PATHMAP_DIR_SIZE] = "";
	const char *pGameEnv = Plat_GetEnv( "KGAME" );
	if ( pGameEnv && *pGameEnv )
	{
		// A shortened path would name some other directory, so one that does not fit is dropped
		// and the upward search below takes its place.
		if ( strlen( pGameEnv ) < sizeof( gameRoot ) )
		{
			_K_strncpy( gameRoot, pGameEnv, sizeof( gameRoot ) );
			K_FixSlashes( gameRoot, '/' );
		}
		else
			Warning( "KGAME is longer than %d characters and is not used as the game root\n", int( sizeof( gameRoot ) ) - 1 );
	}
	if ( !gameRoot[0] && g_pFullFileSystem )
	{
		static const char *const s_GameProbes[] = { "sdktools/bin/kproj.exe", "sdktools/bin/kprojUI.exe" };
		FindUpward( modulePath, s_GameProbes, 2, gameRoot );
	}
	if ( !gameRoot[0] )
		return;
	// The game root goes in ahead of its mod directories, so a file present in both is found here
	// first.
	roots[roots.AddToTail()].Set( gameRoot );

	if ( !g_pFullFileSystem )
		return;
	char search[PATHMAP_PATH_SIZE];
	if ( !PathMap_JoinFits( gameRoot, "*", search, sizeof( search ) ) )
		return;
	FileFindHandle_t h;
	for ( const char *pName = g_pFullFileSystem->BeginFind( search, &h ); pName; pName = g_pFullFileSystem->ContinueFind( h ) )
	{
		char modDir[PATHMAP_PATH_SIZE];
		if ( PathMap_IsDotEntry( pName ) || !PathMap_JoinFits( gameRoot, pName, modDir, sizeof( modDir ) ) )
			continue;
		if ( ExistsBelow( modDir, "gameinfo.txt" ) || ExistsBelow( modDir, "gameinfo.gi" ) )
			roots[roots.AddToTail()].Set( modDir );
	}
	g_pFullFileSystem->EndFind( h );
}

bool LocateFile( const char *pName, char *pOut, int nOutSize )
{
	// Built once, on first use, and destroyed at unload.
	struct RootList_t
	{
		CUtlHeapStringVector m_Roots;
		RootList_t() { DiscoverRootDirectories( m_Roots ); }
	};
	static RootList_t s_RootList;

	if ( !pOut || nOutSize <= 0 )
		return false;
	// Emptied before the remaining checks, so a false return from here on leaves an empty string.
	pOut[0] = 0;
	if ( !pName || !*pName || !g_pFullFileSystem )
		return false;

	auto found = [&]( const char *pCandidate ) {
		if ( !g_pFullFileSystem->Exists( pCandidate, nullptr ) )
			return false;
		_K_FixupPathName( pOut, nOutSize, pCandidate, 0 );
		return true;
	};
	auto foundBelowARoot = [&]( const char *pRelative ) {
		for ( const CUtlHeapString &root : s_RootList.m_Roots )
		{
			char candidate[PATHMAP_PATH_SIZE];
			if ( PathMap_JoinFits( root.Get(), pRelative, candidate, sizeof( candidate ) ) && found( candidate ) )
				return true;
		}
		return false;
	};

	if ( K_IsAbsolutePath( pName ) )
	{
		if ( found( pName ) )
			return true;
	}
	else
	{
		char cwd[PATHMAP_DIR_SIZE];
		char candidate[PATHMAP_PATH_SIZE];
		if ( Plat_getwd( cwd, sizeof( cwd ) ) && PathMap_JoinFits( cwd, pName, candidate, sizeof( candidate ) ) && found( candidate ) )
			return true;
	}
	if ( foundBelowARoot( pName ) )
		return true;
	// Ever longer tails of the name, from its file name up.
	for ( const char *p = pName + strlen( pName ); p > pName; --p )
	{
		// For "a/b/c.txt" this tries "c.txt" below the roots, then "b/c.txt". The test of *p skips
		// the empty tail after a trailing slash.
		if ( ( p[-1] == '/' || p[-1] == '\\' ) && *p && foundBelowARoot( p ) )
			return true;
	}
	return false;
}
