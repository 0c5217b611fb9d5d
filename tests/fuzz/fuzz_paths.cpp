// Fuzzes the path helpers: the platform's K_ path functions and the utility
// library's mapping between the content and game trees, which take paths
// from files, command lines and tools.
//
// Input: a flag byte, then lines: a path, a second path (a root or base
// directory), the "CONTENTROOT", "GAMEROOT" and "MOD" search paths, and the
// current directory, served by a file system in memory. The low three bits
// of the flags pick the size of every output buffer, bit 3 lets relative
// names resolve under their search path, bit 4 picks '\\' as the separator
// asked for.
//
// Every output buffer is allocated at exactly its size, so a write past it is
// caught; each must come back terminated. Paths resolved in place must not
// move, canonical forms must be canonical, and a path mapped from one tree to
// the other must land below the other tree's root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "memoryfilesystem.h"
#include "platform/testing/plin0_testing.h"
#include "plin0/kstring.h"
#include "plin1/pathmapping.h"
#include "plin1/plin1_interfaces.h"

namespace
{
// A heap block of exactly the asked size, so that writing past it is reported.
class COut
{
public:
	explicit COut( int nSize ) : m_nSize( nSize ), m_p( static_cast<char *>( malloc( size_t( nSize ) ) ) )
	{
		// Empty, with no terminator after it: an output written without one is caught.
		memset( m_p, 'X', size_t( nSize ) );
		m_p[0] = 0;
	}
	~COut() { free( m_p ); }
	COut( const COut & ) = delete;
	COut &operator=( const COut & ) = delete;
	char *Get() { return m_p; }
	int Size() const { return m_nSize; }
	// The output is terminated within its block.
	const char *Text() const
	{
		if ( !memchr( m_p, 0, size_t( m_nSize ) ) )
			FUZZ_FAIL();
		return m_p;
	}

private:
	int m_nSize;
	char *m_p;
};

// A writable copy of a text in a block of exactly the asked size (cut to fit).
class CInOut : public COut
{
public:
	CInOut( const std::string &text, int nSize ) : COut( nSize )
	{
		size_t n = text.size() < size_t( nSize - 1 ) ? text.size() : size_t( nSize - 1 );
		memcpy( Get(), text.data(), n );
		Get()[n] = 0;
	}
};

bool IsSeparator( char c )
{
	return c == '/' || c == '\\';
}

std::vector<std::string> SplitLines( const char *pData, size_t nSize, size_t nCount )
{
	std::vector<std::string> lines;
	size_t nStart = 0;
	while ( lines.size() < nCount )
	{
		const char *pEnd = nStart < nSize ? static_cast<const char *>( memchr( pData + nStart, '\n', nSize - nStart ) ) : nullptr;
		size_t nEnd = pEnd ? size_t( pEnd - pData ) : nSize;
		std::string line = nStart < nSize ? std::string( pData + nStart, nEnd - nStart ) : std::string();
		line.resize( strlen( line.c_str() ) );
		lines.push_back( line );
		nStart = pEnd ? nEnd + 1 : nSize;
	}
	return lines;
}

void PlatformHelpers( const std::string &path, const std::string &other, int nSize, char cSeparator )
{
	const char *pPath = path.c_str();
	const char *pOther = other.c_str();

	{
		CInOut fixed( path, int( path.size() + 1 ) );
		K_FixSlashes( fixed.Get(), cSeparator );
		if ( strlen( fixed.Text() ) != path.size() )
			FUZZ_FAIL();
		for ( const char *p = fixed.Get(); *p; ++p )
		{
			if ( IsSeparator( *p ) && *p != cSeparator )
				FUZZ_FAIL();
		}
	}
	for ( int nDouble = 0; nDouble < 2; ++nDouble )
	{
		// In place, never longer, and resolved once for all.
		CInOut resolved( path, int( path.size() + 1 ) );
		K_RemoveDotSlashes( resolved.Get(), cSeparator, nDouble != 0 );
		std::string once = resolved.Text();
		if ( once.size() > path.size() )
			FUZZ_FAIL();
		K_RemoveDotSlashes( resolved.Get(), cSeparator, nDouble != 0 );
		if ( nDouble && once != resolved.Text() )
			FUZZ_FAIL();
	}
	{
		const char *pName = K_UnqualifiedFileName( pPath );
		if ( pName < pPath || pName > pPath + path.size() || strpbrk( pName, "/\\" ) )
			FUZZ_FAIL();
	}
	{
		CInOut stripped( path, int( path.size() + 1 ) );
		K_StripLastDir( stripped.Get(), stripped.Size() );
		if ( path.compare( 0, strlen( stripped.Text() ), stripped.Text() ) != 0 )
			FUZZ_FAIL();
		CInOut trailing( path, int( path.size() + 1 ) );
		K_StripTrailingSlash( trailing.Get() );
		trailing.Text();
	}
	{
		COut out( nSize );
		K_StripExtension( pPath, out.Get(), out.Size() );
		out.Text();
		CInOut inPlace( path, int( path.size() + 1 ) );
		K_StripExtension( inPlace.Get(), inPlace.Get(), inPlace.Size() );
		inPlace.Text();
		COut base( nSize );
		K_FileBase( pPath, base.Get(), base.Size() );
		base.Text();
		COut extension( nSize );
		K_ExtractFileExtension( pPath, extension.Get(), extension.Size() );
		extension.Text();
		const char *pExtension = K_GetFileExtension( pPath );
		if ( pExtension && ( pExtension <= pPath || pExtension > pPath + path.size() || pExtension[-1] != '.' ) )
			FUZZ_FAIL();
	}
	{
		COut composed( nSize );
		K_ComposeFileName( pOther, pPath, composed.Get(), composed.Size() );
		composed.Text();
		// The inputs may be the output itself.
		CInOut overlapping( other, nSize );
		K_ComposeFileName( overlapping.Get(), pPath, overlapping.Get(), overlapping.Size() );
		overlapping.Text();
		CInOut overlappingFile( path, nSize );
		K_ComposeFileName( pOther, overlappingFile.Get(), overlappingFile.Get(), overlappingFile.Size() );
		overlappingFile.Text();
	}
	K_IsAbsolutePath( pPath );
	{
		COut absolute( nSize );
		K_MakeAbsolutePath( absolute.Get(), absolute.Size(), pPath, K_IsAbsolutePath( pOther ) ? pOther : "/base/dir", true );
		absolute.Text();
		COut kept( nSize );
		K_MakeAbsolutePath( kept.Get(), kept.Size(), pPath, K_IsAbsolutePath( pOther ) ? pOther : "/base/dir", false );
		kept.Text();
	}
	{
		CInOut trimmed( path, int( path.size() + 1 ) );
		int nTrimmed = K_StrTrim( trimmed.Get() );
		if ( nTrimmed < 0 || size_t( nTrimmed ) != strlen( trimmed.Text() ) )
			FUZZ_FAIL();
		COut directory( nSize );
		K_ExtractFilePath( pPath, directory.Get(), directory.Size() );
		directory.Text();
	}
	K_PathContainsPath( pOther, pPath, true );
	K_PathContainsPath( pOther, pPath, false );
	{
		COut relative( nSize );
		if ( !K_MakeRelativePath( pPath, pOther, relative.Get(), relative.Size() ) && relative.Text()[0] )
			FUZZ_FAIL();
		relative.Text();
		COut first( nSize );
		if ( !_K_GetFirstDir( first.Get(), first.Size(), pPath ) && first.Text()[0] )
			FUZZ_FAIL();
		first.Text();
	}
	for ( int nFlags = 0; nFlags < 2; ++nFlags )
	{
		// Canonical: fixing it again changes nothing (unless it was cut to fit).
		COut fixed( nSize );
		_K_FixupPathName( fixed.Get(), fixed.Size(), pPath, nFlags );
		std::string once = fixed.Text();
		COut again( nSize );
		_K_FixupPathName( again.Get(), again.Size(), once.c_str(), nFlags );
		if ( once.size() + 1 < size_t( nSize ) && once != again.Text() )
			FUZZ_FAIL();
	}
	{
		CInOut doubled( path, int( path.size() + 1 ) );
		K_FixDoubleSlashes( doubled.Get() );
		doubled.Text();
	}
}

// A mapped path that came out must lie below the root of the tree it was mapped
// into (roots are absolute; a relative one has no place to compare against).
void CheckBelowRoot( const char *pMapped, const std::string &root )
{
	if ( pMapped[0] && K_IsAbsolutePath( root.c_str() ) && !K_PathContainsPath( root.c_str(), pMapped, true ) )
		FUZZ_FAIL();
}

void MappingHelpers( const std::string &path, const std::string &other, int nSize, const std::string &contentRoot,
	const std::string &gameRoot )
{
	const char *pPath = path.c_str();
	const char *pOther = other.c_str();

	COut composed( nSize );
	ComposeModPath( pPath, composed.Get(), composed.Size() );
	composed.Text();
	{
		COut root( nSize ), mod( nSize ), relative( nSize );
		MakeContentRelativePath( pPath, "CONTENTROOT", root.Get(), mod.Get(), relative.Get(), nSize );
		root.Text();
		mod.Text();
		relative.Text();
		COut mod2( nSize ), relative2( nSize );
		SplitRootRelativePath( pPath, pOther, mod2.Get(), relative2.Get(), nSize );
		mod2.Text();
		relative2.Text();
	}
	{
		// The fixed sizes the caller promises.
		char first[PATHMAP_PATH_SIZE];
		K_strncpy( first, pPath, sizeof( first ) );
		char directory[PATHMAP_DIR_SIZE];
		if ( ExtractFirstDirectory( first, directory ) && !memchr( directory, 0, sizeof( directory ) ) )
			FUZZ_FAIL();
		if ( !memchr( first, 0, sizeof( first ) ) )
			FUZZ_FAIL();
	}
	{
		CUtlHeapStringVector list;
		GetSearchPathList( list, false, "MOD" );
	}
	{
		COut game( nSize );
		ContentPathToGamePath( pPath, game.Get(), game.Size() );
		if ( game.Text()[0] && gameRoot.size() < size_t( PATHMAP_DIR_SIZE ) )
			CheckBelowRoot( game.Text(), gameRoot );
		COut content( nSize );
		GamePathToContentPath( pPath, content.Get(), content.Size() );
		if ( content.Text()[0] && contentRoot.size() < size_t( PATHMAP_DIR_SIZE ) )
			CheckBelowRoot( content.Text(), contentRoot );
		COut fromMod( nSize );
		ModPathToContentPath( pPath, fromMod.Get(), fromMod.Size() );
		if ( fromMod.Text()[0] && contentRoot.size() < size_t( PATHMAP_DIR_SIZE ) )
			CheckBelowRoot( fromMod.Text(), contentRoot );
		COut normalized( nSize );
		NormalizeRootPathCase( normalized.Get(), normalized.Size(), pPath );
		normalized.Text();
	}
	{
		const char *pRest = SkipModDirectory( pPath );
		if ( pRest < pPath || pRest > pPath + path.size() )
			FUZZ_FAIL();
		const char *pRelative = RootRelativePart( pPath );
		if ( pRelative && ( pRelative < pPath || pRelative > pPath + path.size() ) )
			FUZZ_FAIL();
	}
	{
		COut content( nSize ), game( nSize ), relative( nSize ), directory( nSize );
		ContentModDirectoryOf( pPath, "MOD", content.Get(), content.Size() );
		content.Text();
		GameModDirectoryOf( pPath, "MOD", game.Get(), game.Size() );
		game.Text();
		ModRelativePathOf( pPath, relative.Get(), relative.Size() );
		relative.Text();
		ModDirectoryPathOf( pPath, directory.Get(), directory.Size() );
		directory.Text();
		CInOut inPlace( path, nSize );
		ModDirectoryPathOf( inPlace.Get(), inPlace.Get(), inPlace.Size() );
		inPlace.Text();
	}
	{
		COut name( nSize ), base( nSize ), addon( nSize ), modName( nSize ), addonOf( nSize ), ofRelative( nSize );
		ModNameFromDirectory( name.Get(), name.Size(), pPath );
		name.Text();
		SplitAddonName( base.Get(), base.Size(), addon.Get(), addon.Size(), pPath );
		base.Text();
		addon.Text();
		ModNameOfPath( modName.Get(), modName.Size(), pPath );
		modName.Text();
		AddonNameOfPath( pPath, addonOf.Get(), addonOf.Size() );
		addonOf.Text();
		ModDirectoryOfRelative( ofRelative.Get(), ofRelative.Size(), pPath );
		ofRelative.Text();
	}
	{
		COut inserted( nSize ), temp( nSize ), made( nSize );
		Insert360Suffix( pPath, inserted.Get(), inserted.Size() );
		inserted.Text();
		const char *pStripped = Strip360Suffix( pPath, temp.Get(), temp.Size() );
		if ( pStripped != pPath )
			temp.Text();
		Make360FileName( pPath, made.Get(), made.Size() );
		made.Text();
	}
	{
		COut full( nSize ), inSearchPath( nSize );
		ResolveFullPath( pPath, "MOD", full.Get(), full.Size() );
		full.Text();
		ResolveFullPathInSearchPath( pPath, "MOD", inSearchPath.Get(), inSearchPath.Size() );
		inSearchPath.Text();
	}
	HasInvalidPathCharacters( pPath );
	int nCode = -1;
	bool bInvalid = false;
	ClassifyPath( pPath, &nCode, &bInvalid );
	if ( nCode < PATH_CLASS_VALID_RELATIVE || nCode > PATH_CLASS_OVERFLOW )
		FUZZ_FAIL();
	( void )strlen( PathClassDescription( nCode ) );
}
} // namespace

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	// Paths that cannot be mapped are reported; keep the output quiet.
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize < 1 || nSize > 16384 )
		return 0;
	uint8_t nFlags = pData[0];
	static const int s_Sizes[] = { 1, 2, 5, 16, 64, 260, 512, 1100 };
	int nOutSize = s_Sizes[nFlags & 7];
	char cSeparator = ( nFlags & 16 ) ? '\\' : '/';
	std::vector<std::string> lines = SplitLines( reinterpret_cast<const char *>( pData + 1 ), nSize - 1, 6 );

	PlatformHelpers( lines[0], lines[1], nOutSize, cSeparator );

	CMemoryFileSystem fs;
	fs.SetSearchPaths( "CONTENTROOT", lines[2] );
	fs.SetSearchPaths( "GAMEROOT", lines[3] );
	fs.SetSearchPaths( "MOD", lines[4] );
	fs.SetCurrentDirectory( lines[5] );
	fs.SetResolveEverything( ( nFlags & 8 ) != 0 );
	g_pFullFileSystem = &fs;
	MappingHelpers( lines[0], lines[1], nOutSize, lines[2], lines[3] );
	// And without a file system at all.
	g_pFullFileSystem = nullptr;
	MappingHelpers( lines[0], lines[1], nOutSize, lines[2], lines[3] );
	PlinTest_TakeLog();
	return 0;
}
