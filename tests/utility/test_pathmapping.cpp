// Game and content path mapping over a real temporary tree, with the host's
// file system giving the roots through its search paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/filesystem.h"
#include "plin0/kstring.h"
#include "plin1/pathmapping.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"
#include "tests/common/scopedtempdir.h"
#include "tests/common/virtualslot.h"

namespace
{
// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7F have where char is signed.
std::string Lower( std::string s )
{
	for ( char &c : s )
		c = char( tolower( (unsigned char)c ) );
	return s;
}

// Copies the strings in list order into types that gtest can compare and print. The comparisons
// below are thus sensitive to order, not just to content.
std::vector<std::string> Texts( const CUtlHeapStringVector &v )
{
	std::vector<std::string> out;
	for ( const CUtlHeapString &s : v )
		out.push_back( s.Get() );
	return out;
}

// The trees, as the engine lays them out:
//   content/mymod/materials/a.txt         game/mymod/gameinfo.gi, x.txt
//   content/mymod_addons/foo/models/b.txt game/other/gameinfo.txt
//                                         game/notamod/readme.txt
class PathMappingTest : public ::testing::Test
{
protected:
	// The tree is written before the file system is made, and the global pointer is replaced last,
	// when all search paths are in place. The mapping functions take no file system argument and
	// read g_pFullFileSystem, so this swap is what points them at the temporary tree.
	void SetUp() override
	{
		ASSERT_TRUE( m_TempDir.IsValid() );
		m_Root = m_TempDir.Path();
		m_Content = m_Root + "/content";
		m_Game = m_Root + "/game";
		// Each file holds its own name as content.
		for ( const char *name : { "content/mymod/materials/a.txt", "content/mymod_addons/foo/models/b.txt", "game/mymod/gameinfo.gi",
				  "game/mymod/x.txt", "game/other/gameinfo.txt", "game/notamod/readme.txt" } )
			WriteFile( name, name );
		m_pFS = new CTestFileSystem( m_Root.c_str() );
		m_pFS->AddSearchPath( "CONTENTROOT", m_Content.c_str() );
		m_pFS->AddSearchPath( "GAMEROOT", m_Game.c_str() );
		// The trailing slash is deliberate input: composed paths must still come out with a single
		// separator after the mod directory.
		m_pFS->AddSearchPath( "MOD", ( m_Game + "/mymod/" ).c_str() );
		m_pSaved = g_pFullFileSystem;
		g_pFullFileSystem = m_pFS;
	}
	// The global pointer goes back before the delete, so it never points at a destroyed file
	// system. This also covers tests that set it to null and leave it so.
	void TearDown() override
	{
		g_pFullFileSystem = m_pSaved;
		delete m_pFS;
	}

	// Missing parent directories are created first, because opening a file for writing does not
	// make them. The stream is a temporary, so the file is flushed and closed before the function
	// returns.
	void WriteFile( const std::string &name, const std::string &content ) const
	{
		std::filesystem::path p( m_Root + "/" + name );
		std::filesystem::create_directories( p.parent_path() );
		std::ofstream( p, std::ios::binary ) << content;
	}

	class CTestFileSystem final : public CHostFileSystem
	{
	public:
		using CHostFileSystem::CHostFileSystem;
	};

	CScopedTempDir m_TempDir{ "kanva_paths" };
	std::string m_Root, m_Content, m_Game;
	CTestFileSystem *m_pFS = nullptr;
	IFileSystem *m_pSaved = nullptr;
};
} // namespace

// These calls go through the position of a method in the virtual table instead of its name.
// Adding, removing or reordering virtual methods in the interface shifts the positions, and
// calling a wrong slot with these signatures is undefined behaviour. That is why the order of
// declarations has to be kept.
TEST_F( PathMappingTest, SearchPathAndFindSlotsSitWhereTheModuleCallsThem )
{
	IFileSystem *pFS = g_pFullFileSystem;
	using QueryFn = int( const char *, bool, char *, int );
	using ExistsFn = bool( const char *, const char * );
	using ResolveFn = const char *( const char *, const char *, char *, int, int, int * );
	using BeginFn = const char *( const char *, FileFindHandle_t * );
	using EndFn = void( FileFindHandle_t );

	char text[512];
	// A null buffer asks for the size needed, which counts the terminating zero. The second call
	// then fetches the text into a real buffer.
	EXPECT_EQ( CallVirtualSlot<QueryFn>( pFS, 60, "GAMEROOT", false, nullptr, 0 ), int( m_Game.size() + 1 ) );
	CallVirtualSlot<QueryFn>( pFS, 60, "GAMEROOT", false, text, int( sizeof( text ) ) );
	EXPECT_EQ( text, m_Game );
	EXPECT_FALSE( CallVirtualSlot<ExistsFn>( pFS, 63, "materials/a.txt", nullptr ) );
	EXPECT_TRUE( CallVirtualSlot<ExistsFn>( pFS, 63, "x.txt", "MOD" ) );
	// On success the caller's own buffer is returned, so the comparison with text is one of
	// addresses; the content is checked after it.
	EXPECT_EQ( CallVirtualSlot<ResolveFn>( pFS, 23, "x.txt", "MOD", text, int( sizeof( text ) ), 0, nullptr ), text );
	EXPECT_EQ( text, m_Game + "/mymod/x.txt" );
	FileFindHandle_t h;
	// The listing starts with the directory's own entry, so whoever walks it has to skip the dot
	// entries. The handle is given back through the matching end slot.
	EXPECT_STREQ( CallVirtualSlot<BeginFn>( pFS, 65, ( m_Game + "/*" ).c_str(), &h ), "." );
	CallVirtualSlot<EndFn>( pFS, 69, h );
}

TEST_F( PathMappingTest, ComposeModPathJoinsTheFirstModDirectory )
{
	// The second directory is added behind the one from SetUp and must not show up in the results:
	// the first "MOD" path wins. A null relative path gives the mod directory without a trailing
	// slash, and backslashes become slashes.
	m_pFS->AddSearchPath( "MOD", ( m_Root + "/second" ).c_str() );
	char out[260];
	EXPECT_TRUE( ComposeModPath( "shadercache/gl", out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), m_Game + "/mymod/shadercache/gl" );
	EXPECT_TRUE( ComposeModPath( nullptr, out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), m_Game + "/mymod" );
	EXPECT_TRUE( ComposeModPath( "a\\b", out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), m_Game + "/mymod/a/b" );

	// A result that would be cut names some other directory: refused.
	std::vector<char> small( m_Game.size() + 10 );
	EXPECT_FALSE( ComposeModPath( "shadercache/gl", small.data(), int( small.size() ) ) );
	EXPECT_STREQ( small.data(), "" );
}

// Without a mod directory the shader cache would land in "/shadercache/gl".
TEST_F( PathMappingTest, ComposeModPathWithoutModFails )
{
	m_pFS->RemoveSearchPaths();
	m_pFS->AddSearchPath( "GAMEROOT", m_Game.c_str() );
	// Outputs are filled with junk before calls that should fail, so an empty string afterwards
	// proves that the function cleared it.
	char out[260] = "junk";
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( ComposeModPath( "shadercache/gl", out, sizeof( out ) ) );
	EXPECT_STREQ( out, "" );
	EXPECT_NE( PlinTest_TakeLogText().find( "no \"MOD\" search path" ), std::string::npos );

	char content[512] = "junk";
	// This function returns nothing, so the empty output is the one sign of failure a caller can
	// test.
	ModPathToContentPath( "x.txt", content, sizeof( content ) );
	EXPECT_STREQ( content, "" );
	PlinTest_CaptureLog( false );

	// With no file system at all the call must fail in the same manner instead of going through a
	// null pointer. The fixture's tear-down puts the saved pointer back.
	g_pFullFileSystem = nullptr;
	EXPECT_FALSE( ComposeModPath( "shadercache/gl", out, sizeof( out ) ) );
	EXPECT_STREQ( out, "" );
}

TEST_F( PathMappingTest, MakeContentRelativePathSplitsIntoRootModAndRest )
{
	struct Case_t
	{
		std::string path;
		bool ok;
		std::string modDirectory, modRelative;
	};
	// A first directory ending in "_addons" takes the next one with it, so
	// "mymod_addons/foo/models/b.txt" splits into "mymod_addons/foo" and "models/b.txt". Otherwise
	// the first directory alone is the mod directory. The root itself is accepted with both parts
	// empty.
	const Case_t cases[] = {
		{ m_Content + "/mymod/materials/a.txt", true, "mymod", "materials/a.txt" },
		{ m_Content + "\\mymod\\materials\\a.txt", true, "mymod", "materials/a.txt" },
		{ m_Content + "/mymod_addons/foo/models/b.txt", true, "mymod_addons/foo", "models/b.txt" },
		{ m_Content + "/mymod_addons", false, "", "" },   // an addons directory needs the addon below it
		{ m_Content + "/mymod_ADDONS/foo/b.txt", true, "mymod_ADDONS", "foo/b.txt" },   // the suffix is matched exactly
		{ m_Content, true, "", "" },
		{ m_Content + "/mymod", true, "mymod", "" },
		{ m_Game + "/mymod/x.txt", false, "", "" },
		{ "/elsewhere/x.txt", false, "", "" },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.path );
		char root[512] = "junk", modDirectory[512] = "junk", modRelative[512] = "junk";
		EXPECT_EQ( MakeContentRelativePath( c.path.c_str(), "CONTENTROOT", root, modDirectory, modRelative, 512 ), c.ok );
		// Failure clears all three outputs, the root included, so a caller that ignores the result
		// cannot go on with a half-filled answer.
		EXPECT_EQ( std::string( root ), c.ok ? m_Content : "" );
		EXPECT_EQ( modDirectory, c.modDirectory );
		EXPECT_EQ( modRelative, c.modRelative );
	}

	// The roots of the ID are tried in order; the one that holds the path answers.
	m_pFS->AddSearchPath( "CONTENTROOT", ( m_Root + "/content2" ).c_str() );
	char root[512], modRelative[512];
	// A null pointer is allowed for a part the caller does not want.
	EXPECT_TRUE( MakeContentRelativePath( ( m_Root + "/content2/m2/z.txt" ).c_str(), "CONTENTROOT", root, nullptr, modRelative, 512 ) );
	EXPECT_EQ( std::string( root ), m_Root + "/content2" );
	EXPECT_STREQ( modRelative, "z.txt" );
}

// A part cut to its buffer would be the name of another file, reported as found.
TEST_F( PathMappingTest, SplitFailsWhenAPartDoesNotFit )
{
	// At 300 characters the name fits the 512-byte outputs of the caller but not the directory
	// buffer inside the mapping code. A large output buffer alone therefore does not guarantee
	// success.
	const std::string longDir( 300, 'd' );
	// "mymod_addons" has 12 characters, so with the separator and these 255 the joined mod
	// directory reaches 268.
	const std::string longAddon( 255, 'f' );
	const char *pRoot = m_Content.c_str();
	char modDirectory[512] = "junk", modRelative[512] = "junk";

	EXPECT_FALSE( SplitRootRelativePath( ( m_Content + "/" + longDir + "/a.txt" ).c_str(), pRoot, modDirectory, modRelative, 512 ) );
	EXPECT_STREQ( modDirectory, "" );
	EXPECT_STREQ( modRelative, "" );
	EXPECT_FALSE( SplitRootRelativePath( ( m_Content + "/" + longDir ).c_str(), pRoot, modDirectory, modRelative, 512 ) );
	// Each part fits alone, but not the two joined.
	EXPECT_FALSE( SplitRootRelativePath( ( m_Content + "/mymod_addons/" + longAddon + "/b.txt" ).c_str(), pRoot, modDirectory,
		modRelative, 512 ) );

	// "materials/a.txt" has 15 characters and needs 16 bytes with its zero. A size of 10 is
	// refused, and 16, an exact fit, must be accepted, which guards against a limit that is off by
	// one.
	EXPECT_FALSE( SplitRootRelativePath( ( m_Content + "/mymod/materials/a.txt" ).c_str(), pRoot, modDirectory, modRelative, 10 ) );
	EXPECT_STREQ( modRelative, "" );
	EXPECT_TRUE( SplitRootRelativePath( ( m_Content + "/mymod/materials/a.txt" ).c_str(), pRoot, modDirectory, modRelative, 16 ) );
	EXPECT_STREQ( modRelative, "materials/a.txt" );

	// One size is passed for all three outputs, so it has to hold for the smallest of them. Here
	// the root does not fit into 8 bytes either.
	char root[8] = "junk";
	EXPECT_FALSE( MakeContentRelativePath( ( m_Content + "/mymod/materials/a.txt" ).c_str(), "CONTENTROOT", root, modDirectory,
		modRelative, 8 ) );
	EXPECT_STREQ( root, "" );

	char path[PATHMAP_PATH_SIZE];
	char directory[PATHMAP_DIR_SIZE] = "junk";
	_K_strncpy( path, ( longDir + "/a.txt" ).c_str(), sizeof( path ) );
	// The path is an in-out argument. On failure it must stay as it was, with no directory taken
	// off, so the caller still has the whole name.
	EXPECT_FALSE( ExtractFirstDirectory( path, directory ) );
	EXPECT_STREQ( directory, "" );
	EXPECT_EQ( std::string( path ), longDir + "/a.txt" );
}

TEST_F( PathMappingTest, PathsMapBetweenTheTreesOrWarn )
{
	char out[512];
	ContentPathToGamePath( ( m_Content + "/mymod/x.txt" ).c_str(), out, sizeof( out ) );
	EXPECT_EQ( std::string( out ), m_Game + "/mymod/x.txt" );
	// The input is cleaned before it is mapped: the double slash and "/./" vanish and "sub/.."
	// cancels out. The directory sub does not exist, so this is done on the text.
	GamePathToContentPath( ( m_Game + "//mymod/./sub/../x.txt" ).c_str(), out, sizeof( out ) );
	EXPECT_EQ( std::string( out ), m_Content + "/mymod/x.txt" );
	// Relative input is first placed below the "MOD" directory and then carried over to the
	// content tree.
	ModPathToContentPath( "shadercache/gl", out, sizeof( out ) );
	EXPECT_EQ( std::string( out ), m_Content + "/mymod/shadercache/gl" );

	struct Case_t
	{
		bool toGame;
		std::string path;
		const char *warning;
	};
	const Case_t failures[] = {
		{ true, "/elsewhere/x.txt", "Failed to map from /elsewhere/x.txt to game-path\n" },
		{ false, "/elsewhere/x.txt", "Failed to map from /elsewhere/x.txt to content-path\n" },
		// Climbs out of the content tree and back into it: not below the root as written.
		{ true, m_Content + "/../content/mymod/x.txt", nullptr },
	};
	PlinTest_CaptureLog( true );
	for ( const Case_t &c : failures )
	{
		// The buffer is filled again in each round, or the empty string left by the round before
		// would hide a function that writes nothing.
		strcpy( out, "junk" );
		if ( c.toGame )
			ContentPathToGamePath( c.path.c_str(), out, sizeof( out ) );
		else
			GamePathToContentPath( c.path.c_str(), out, sizeof( out ) );
		EXPECT_STREQ( out, "" ) << c.path;
		std::string log = PlinTest_TakeLogText();
		// A null warning means that the text contains the temporary root and has to be built here.
		// The exact comparison also relies on the log being emptied each time it is taken, so a
		// round sees just its own warning.
		EXPECT_EQ( log, c.warning ? c.warning : "Failed to map from " + c.path + " to game-path\n" );
	}

	// A mapped path that does not fit is not answered cut (a cut one names a directory above the file).
	const std::string contentPath = m_Content + "/mymod/x.txt";
	strcpy( out, "junk" );
	// Four bytes beyond the game root leave room for "/my" and the zero. The later call with the
	// exact length plus one must succeed, which pins the limit from both sides.
	ContentPathToGamePath( contentPath.c_str(), out, int( m_Game.size() + 4 ) );
	EXPECT_STREQ( out, "" );
	EXPECT_EQ( PlinTest_TakeLogText(), "Failed to map from " + contentPath + " to game-path\n" );
	ContentPathToGamePath( contentPath.c_str(), out, int( m_Game.size() + strlen( "/mymod/x.txt" ) + 1 ) );
	EXPECT_EQ( std::string( out ), m_Game + "/mymod/x.txt" );
	PlinTest_CaptureLog( false );
}

TEST_F( PathMappingTest, ModDirectoriesAndNamesOfPaths )
{
	char out[512];
	// The mod directory is removed for either tree: one component below the game root here, and
	// the addon pair below the content root in the next check.
	EXPECT_TRUE( ModRelativePathOf( ( m_Game + "/mymod/sub/x.txt" ).c_str(), out, sizeof( out ) ) );
	EXPECT_STREQ( out, "sub/x.txt" );
	EXPECT_TRUE( ModRelativePathOf( ( m_Content + "/mymod_addons/foo/models/b.txt" ).c_str(), out, sizeof( out ) ) );
	EXPECT_STREQ( out, "models/b.txt" );
	EXPECT_FALSE( ModRelativePathOf( "/elsewhere/x.txt", out, sizeof( out ) ) );

	const std::string addonFile = m_Content + "/mymod_addons/foo/models/b.txt";
	// The answer has no buffer of its own among the arguments, and null is how a path outside the
	// roots is reported.
	EXPECT_STREQ( RootRelativePart( addonFile.c_str() ), "mymod_addons/foo/models/b.txt" );
	EXPECT_EQ( RootRelativePart( "/elsewhere/x.txt" ), nullptr );

	EXPECT_TRUE( ModDirectoryPathOf( addonFile.c_str(), out ) );
	EXPECT_EQ( std::string( out ), m_Content + "/mymod_addons/foo" );
	EXPECT_TRUE( ModNameOfPath( out, sizeof( out ), addonFile.c_str() ) );
	EXPECT_STREQ( out, "mymod_addons/foo" );
	AddonNameOfPath( addonFile.c_str(), out, sizeof( out ) );
	EXPECT_STREQ( out, "foo" );
	// An ordinary mod path and a path outside the roots both give an empty addon name, so the
	// result alone does not tell the two apart.
	AddonNameOfPath( ( m_Game + "/mymod/x.txt" ).c_str(), out, sizeof( out ) );
	EXPECT_STREQ( out, "" );
	AddonNameOfPath( "/elsewhere/x.txt", out, sizeof( out ) );
	EXPECT_STREQ( out, "" );
	EXPECT_FALSE( ModNameOfPath( out, sizeof( out ), "/elsewhere/x.txt" ) );

	// Relative names resolve under the search path first.
	EXPECT_TRUE( ContentModDirectoryOf( "mymod/materials/a.txt", "CONTENTROOT", out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), m_Content + "/mymod" );
	EXPECT_TRUE( ContentModDirectoryOf( addonFile.c_str(), nullptr, out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), m_Content + "/mymod_addons/foo" );
	EXPECT_FALSE( ContentModDirectoryOf( "mymod/missing.txt", "CONTENTROOT", out, sizeof( out ) ) );
	EXPECT_FALSE( ContentModDirectoryOf( ( m_Game + "/mymod/x.txt" ).c_str(), nullptr, out, sizeof( out ) ) );
	EXPECT_TRUE( GameModDirectoryOf( "x.txt", "MOD", out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), m_Game + "/mymod" );

	// Below the root letters are lowered; the root keeps its own.
	NormalizeRootPathCase( out, sizeof( out ), ( m_Content + "/MyMod//Sub/./A.TXT" ).c_str() );
	EXPECT_EQ( std::string( out ), m_Content + "/mymod/sub/a.txt" );
	NormalizeRootPathCase( out, sizeof( out ), "/Elsewhere/A.TXT" );
	EXPECT_STREQ( out, "/Elsewhere/A.TXT" );

	// An output too small for the answer fails rather than answering a cut path
	// (which could even end inside the mod directory and name another one).
	const size_t nModEnd = m_Content.size() + strlen( "/mymod_addons/f" );
	char small[64];
	// The sizes passed below claim nModEnd + 1 bytes of this array, so a temporary directory with
	// a very long path has to stop the test here.
	ASSERT_LT( nModEnd, sizeof( small ) );
	EXPECT_FALSE( ModRelativePathOf( addonFile.c_str(), small, 8 ) );
	// "models/b.txt" has 12 characters, and 13 bytes hold it with its zero.
	EXPECT_TRUE( ModRelativePathOf( addonFile.c_str(), small, 13 ) );
	EXPECT_STREQ( small, "models/b.txt" );
	EXPECT_FALSE( ModDirectoryPathOf( addonFile.c_str(), small, int( nModEnd + 1 ) ) );
	EXPECT_FALSE( ContentModDirectoryOf( addonFile.c_str(), nullptr, small, int( nModEnd + 1 ) ) );
	// A buffer with room for the full input path and its zero is large enough, because the mod
	// directory is a leading part of that path.
	EXPECT_TRUE( ContentModDirectoryOf( addonFile.c_str(), nullptr, out, int( addonFile.size() + 1 ) ) );
	EXPECT_EQ( std::string( out ), m_Content + "/mymod_addons/foo" );
}

// These functions work on text alone, so the test needs neither the fixture nor a file system.
TEST( PathMappingText, ModDirectoryPartsOfRelativePathsAndNames )
{
	struct SkipCase_t
	{
		const char *path, *rest, *modDirectory;
	};
	// A name without a separator counts wholly as the mod directory, leaving an empty rest. With a
	// leading slash it is the reverse: the first component is empty. The suffix must end the
	// component and match in case, so "mymod_ADDONS" and "mymod_addonsx" are plain mod
	// directories.
	const SkipCase_t skips[] = {
		{ "mymod_addons/foo/bar.txt", "bar.txt", "mymod_addons/foo" },
		{ "mymod_ADDONS/foo/bar.txt", "bar.txt", "mymod_ADDONS/foo" },
		{ "mymod/bar.txt", "bar.txt", "mymod" },
		{ "mymod/sub/bar.txt", "sub/bar.txt", "mymod" },
		{ "bar.txt", "", "bar.txt" },
		{ "/bar.txt", "bar.txt", "" },
		{ "mymod_addons/foo", "", "mymod_addons/foo" },
		{ "mymod_addonsx/foo", "foo", "mymod_addonsx" },
		{ "mymod\\bar.txt", "bar.txt", "mymod" },
	};
	for ( const SkipCase_t &c : skips )
	{
		EXPECT_STREQ( SkipModDirectory( c.path ), c.rest ) << c.path;
		char out[64];
		ModDirectoryOfRelative( out, sizeof( out ), c.path );
		EXPECT_STREQ( out, c.modDirectory ) << c.path;
	}

	struct NameCase_t
	{
		const char *directory, *name, *base, *addon;
	};
	// The name is taken from the end of the directory, one component or two when the parent ends
	// in "_addons". Trailing separators are ignored, and backslashes come out as slashes.
	const NameCase_t names[] = {
		{ "/r/game/mymod/", "mymod", "mymod", "" },
		{ "/r/game/mymod", "mymod", "mymod", "" },
		{ "/r/game/mymod_addons/foo", "mymod_addons/foo", "mymod", "foo" },
		{ "\\r\\game\\mymod_addons\\foo\\", "mymod_addons/foo", "mymod", "foo" },
		{ "", "", "", "" },
	};
	for ( const NameCase_t &c : names )
	{
		// The addon buffer starts with junk because a mod without an addon must get an empty
		// string, not whatever was there before.
		char name[64], base[64], addon[64] = "junk";
		ModNameFromDirectory( name, sizeof( name ), c.directory );
		EXPECT_STREQ( name, c.name ) << c.directory;
		// The name just made is the input here, so the two functions are tested as the chain they
		// form: directory to name, then name to base and addon.
		SplitAddonName( base, sizeof( base ), addon, sizeof( addon ), name );
		EXPECT_STREQ( base, c.base ) << c.directory;
		EXPECT_STREQ( addon, c.addon ) << c.directory;
	}
	char name[8] = "junk";
	ModNameFromDirectory( name, sizeof( name ), nullptr );
	EXPECT_STREQ( name, "" );
	// Here a short buffer cuts the text: "longname" becomes "lon" and the zero. This differs from
	// the path functions above, which refuse. The addon output may be null with size zero.
	char base[4];
	SplitAddonName( base, sizeof( base ), nullptr, 0, "longname_addons/x" );
	EXPECT_STREQ( base, "lon" );
}

TEST( PathMappingText, The360SuffixIsAddedOnce )
{
	struct Case_t
	{
		const char *name, *made, *stripped;
	};
	// The suffix goes before the last extension, or at the end when there is none, and a name that
	// already has it is not given a second one. The dot in "dir.d" belongs to a directory and must
	// not be taken for the extension.
	const Case_t cases[] = {
		{ "a.txt", "a.360.txt", "a.txt" },
		{ "a.360.txt", "a.360.txt", "a.txt" },
		{ "dir.d/file.ktex", "dir.d/file.360.ktex", "dir.d/file.ktex" },
		{ "noext", "noext.360", "noext" },
		{ "x.360", "x.360.360", "x.360" },   // ".360" is a suffix only before an extension
	};
	for ( const Case_t &c : cases )
	{
		char out[64], temp[64];
		Make360FileName( c.name, out, sizeof( out ) );
		EXPECT_STREQ( out, c.made ) << c.name;
		// The result has to be read through the returned pointer, because the temporary buffer
		// need not be the one that holds it.
		EXPECT_STREQ( Strip360Suffix( c.name, temp, sizeof( temp ) ), c.stripped ) << c.name;
	}
	char temp[64];
	const char *pName = "plain.txt";
	// With nothing to strip, the input pointer itself comes back. Callers must keep the original
	// string alive as long as they use the result.
	EXPECT_EQ( Strip360Suffix( pName, temp, sizeof( temp ) ), pName );
	Make360FileName( "a.txt", nullptr, 0 );   // no output: nothing happens
}

TEST_F( PathMappingTest, ClassifyPathByRootsAndCharacters )
{
	struct Case_t
	{
		std::string path;
		int code;
		bool invalid;
	};
	// Character rules hold for relative paths and for those below the game or content root, but
	// not for external ones, where "A B.txt" is accepted. A '*' makes a path invalid outright, not
	// merely one with bad characters, and the length limit has a class of its own.
	const Case_t cases[] = {
		{ "materials/a.txt", PATH_CLASS_VALID_RELATIVE, false },
		{ "materials/a..txt", PATH_CLASS_INVALID_CHARACTERS, true },
		{ "Materials/A.txt", PATH_CLASS_INVALID_CHARACTERS, true },
		{ "mat erials/a.txt", PATH_CLASS_INVALID_CHARACTERS, true },
		{ m_Game + "/mymod/a.txt", PATH_CLASS_VALID_GAME_ABSOLUTE, false },
		{ m_Content + "/mymod/a.txt", PATH_CLASS_VALID_CONTENT_ABSOLUTE, false },
		{ m_Content + "/mymod/A.txt", PATH_CLASS_INVALID_CHARACTERS, true },
		{ "/tmp/a.txt", PATH_CLASS_VALID_EXTERNAL, false },
		{ "/tmp/A B.txt", PATH_CLASS_VALID_EXTERNAL, false },
		{ "materials/a*.txt", PATH_CLASS_INVALID, true },
		{ "", PATH_CLASS_INVALID, true },
		{ std::string( 300, 'a' ), PATH_CLASS_OVERFLOW, true },
	};
	for ( const Case_t &c : cases )
	{
		// Both outputs start with values that the case cannot expect, -1 and the opposite flag, so
		// a call that leaves one unwritten is noticed.
		int code = -1;
		bool invalid = !c.invalid;
		ClassifyPath( c.path.c_str(), &code, &invalid );
		EXPECT_EQ( code, c.code ) << c.path;
		EXPECT_EQ( invalid, c.invalid ) << c.path;
	}
	// Either output may be null; the call just has to return.
	ClassifyPath( "a.txt", nullptr, nullptr );

	EXPECT_STREQ( PathClassDescription( PATH_CLASS_VALID_RELATIVE ), "Valid Relative Path" );
	EXPECT_STREQ( PathClassDescription( PATH_CLASS_VALID_EXTERNAL ), "Valid External Path" );
	EXPECT_STREQ( PathClassDescription( PATH_CLASS_OVERFLOW ), "Path Overflow, must be less than 260 characters." );
	// Codes past either end of the table get a fixed text, so a stray number never indexes outside
	// it.
	EXPECT_STREQ( PathClassDescription( 7 ), "Unknown Path Class" );
	EXPECT_STREQ( PathClassDescription( -1 ), "Unknown Path Class" );
}

TEST( PathMappingText, InvalidPathCharacters )
{
	struct Case_t
	{
		const char *path;
		bool invalid;
	};
	// Allowed are lower-case letters, digits, underscore, both separators and single dots. Two
	// dots in a row are refused even inside a name, which also shuts out "../". The last case has
	// bytes above 0x7F, which are negative where char is signed.
	const Case_t cases[] = {
		{ "", false },
		{ "a_b/c9\\d.txt", false },
		{ ".hidden", false },
		{ "a..b", true },
		{ "../a", true },
		{ "A", true },
		{ "a-b", true },
		{ "a b", true },
		{ "\xc3\xa9", true },
	};
	for ( const Case_t &c : cases )
		EXPECT_EQ( HasInvalidPathCharacters( c.path ), c.invalid ) << c.path;
}

namespace
{
// A file system whose search-path text is given verbatim.
class CFixedSearchPathFileSystem final : public CHostFileSystem
{
public:
	// The text is kept as a pointer and not copied, so it has to outlive the object. The table of
	// literals below does.
	explicit CFixedSearchPathFileSystem( const char *pText ) : m_pText( pText ) {}
	// Path ID and flag are ignored. The needed size with its zero is returned in any case, even
	// with a null buffer or after a cut, so callers can ask for the size first and fetch the text
	// afterwards.
	int QuerySearchPaths( const char *, bool, char *pDest, int nMaxLen ) override
	{
		if ( pDest && nMaxLen > 0 )
			_K_strncpy( pDest, m_pText, nMaxLen );
		return int( strlen( m_pText ) + 1 );
	}
	const char *m_pText;
};
} // namespace

// Cut to its buffer, this root would end at a separator above the real one and
// take in paths of a neighbouring tree.
TEST( PathMappingSearchPaths, ARootLongerThanItsBufferIsNotUsed )
{
	// One slash, PATHMAP_DIR_SIZE - 3 letters and another slash make PATHMAP_DIR_SIZE - 1
	// characters, which fill the buffer exactly with the zero. Cutting the real root would thus
	// leave precisely this string, and the neighbouring "other" directory would seem to lie in the
	// content tree.
	const std::string above = "/" + std::string( PATHMAP_DIR_SIZE - 3, 'a' ) + "/";
	const std::string content = above + "content";
	CScopedTempDir base( "kanva_longroot" );
	CHostFileSystem fs( base.Path().c_str() );
	fs.AddSearchPath( "CONTENTROOT", content.c_str() );
	fs.AddSearchPath( "GAMEROOT", "/g" );
	// This test runs without the fixture, so it saves the pointer itself and restores it before
	// the local file system is destroyed.
	IFileSystem *pSaved = g_pFullFileSystem;
	g_pFullFileSystem = &fs;

	char out[PATHMAP_PATH_SIZE] = "junk";
	PlinTest_CaptureLog( true );
	ContentPathToGamePath( ( above + "other/mymod/x.txt" ).c_str(), out, sizeof( out ) );
	const std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_STREQ( out, "" );
	// Two messages are expected: one for the root that was left out, and one for the mapping that
	// then finds no content root.
	EXPECT_NE( log.find( "search path is longer than" ), std::string::npos ) << log;
	EXPECT_NE( log.find( "Failed to map from" ), std::string::npos ) << log;
	g_pFullFileSystem = pSaved;
}

TEST( PathMappingSearchPaths, EmptyPiecesBeforeASemicolonAreKept )
{
	struct Case_t
	{
		const char *text;
		std::vector<std::string> pieces;
	};
	// A semicolon ends a piece, so "a;;b;" has three and ";" has one empty piece. Nothing follows
	// the last semicolon, and no further piece is made for it. Text after the last semicolon
	// counts as a piece if it is not empty.
	const Case_t cases[] = {
		{ "a;;b;", { "a", "", "b" } },
		{ "a", { "a" } },
		{ "", {} },
		{ ";", { "" } },
		{ "/r/one/;/r/two", { "/r/one/", "/r/two" } },
	};
	IFileSystem *pSaved = g_pFullFileSystem;
	for ( const Case_t &c : cases )
	{
		// The object lives for one round, and the global pointer is set anew in each, so it is
		// never used after the object is gone.
		CFixedSearchPathFileSystem fs( c.text );
		g_pFullFileSystem = &fs;
		CUtlHeapStringVector list;
		GetSearchPathList( list, false, "ANY" );
		EXPECT_EQ( Texts( list ), c.pieces ) << c.text;
	}
	g_pFullFileSystem = nullptr;
	// Without a file system the list simply stays empty.
	CUtlHeapStringVector none;
	GetSearchPathList( none, false, "ANY" );
	EXPECT_EQ( none.Count(), 0 );
	g_pFullFileSystem = pSaved;
}

TEST_F( PathMappingTest, FullPathsFromNamesAndSearchPaths )
{
	char out[512];
	// An absolute path is only tidied: "/a/b/.." becomes "/a", whether or not such directories
	// exist.
	EXPECT_TRUE( ResolveFullPath( "/a/b/../c.txt", nullptr, out, sizeof( out ) ) );
	EXPECT_STREQ( out, "/a/c.txt" );
	EXPECT_TRUE( ResolveFullPath( "x.txt", "MOD", out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), m_Game + "/mymod/x.txt" );

	char cwd[512];
	ASSERT_NE( getcwd( cwd, sizeof( cwd ) ), nullptr );
	// The file exists nowhere, so the search path gives no answer and the name is placed below the
	// current directory, with "sub/.." removed. The result is true all the same; success does not
	// mean that the file exists.
	EXPECT_TRUE( ResolveFullPath( "sub/../missing.txt", "MOD", out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), std::string( cwd ) + "/missing.txt" );
	// The search path's first directory comes before the current one.
	EXPECT_TRUE( ResolveFullPathInSearchPath( "missing.txt", "MOD", out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), m_Game + "/mymod/missing.txt" );
	// An unknown path ID has no first directory, so the current directory serves as the fallback
	// here too.
	EXPECT_TRUE( ResolveFullPathInSearchPath( "missing.txt", "NOSUCHID", out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), std::string( cwd ) + "/missing.txt" );
}

TEST_F( PathMappingTest, FindFilesAndDirectories )
{
	CUtlHeapStringVector files;
	// The arguments are directory, pattern, path ID, whether to descend, and the list that
	// receives the results. With a null path ID the directory is taken as given.
	FindFiles( m_Content.c_str(), "*.txt", nullptr, true, files );
	EXPECT_EQ( Texts( files ), ( std::vector<std::string>{ m_Content + "/mymod/materials/a.txt", m_Content + "/mymod_addons/foo/models/b.txt" } ) );

	CUtlHeapStringVector top;
	// The content root holds directories but no files of its own, so without descending nothing is
	// found.
	FindFiles( m_Content.c_str(), "*.txt", nullptr, false, top );
	EXPECT_EQ( top.Count(), 0 );

	// Directories at every level, without "." and ".." (the directory itself and its parent).
	CUtlHeapStringVector dirs;
	FindDirectories( m_Content.c_str(), "*", nullptr, true, dirs );
	// The expected order goes level by level: both top directories come before anything inside
	// them. A depth-first walk would put mymod/materials ahead of mymod_addons.
	EXPECT_EQ( Texts( dirs ), ( std::vector<std::string>{ m_Content + "/mymod", m_Content + "/mymod_addons", m_Content + "/mymod/materials",
								  m_Content + "/mymod_addons/foo", m_Content + "/mymod_addons/foo/models" } ) );

	CUtlHeapStringVector byWildcard;
	// The last component is split off as the pattern, and what stands before it is the directory
	// to scan.
	FindFilesByWildcardPath( ( m_Content + "/mymod/materials/a.*" ).c_str(), nullptr, false, byWildcard );
	EXPECT_EQ( Texts( byWildcard ), ( std::vector<std::string>{ m_Content + "/mymod/materials/a.txt" } ) );

	// Relative directories are searched under the search path and reported relative.
	CUtlHeapStringVector relative;
	FindFiles( "mymod", "*.txt", "CONTENTROOT", true, relative );
	EXPECT_EQ( Texts( relative ), ( std::vector<std::string>{ "mymod/materials/a.txt" } ) );
}

TEST_F( PathMappingTest, FindFilesWithExtensionGivesLowerCaseFullPaths )
{
	// The upper-case extension and the "TxT" passed below show that extensions match without
	// regard to case, while skip.dat must stay out of the results.
	WriteFile( "content/mymod/materials/C.TXT", "c" );
	WriteFile( "content/mymod/materials/skip.dat", "d" );
	CUtlHeapStringVector absolute;
	FindFilesWithExtension( absolute, m_Content.c_str(), nullptr, "TxT" );
	// The whole path is lowered, the temporary root included, so on a case-sensitive file system a
	// result may not open the file it came from. C.TXT comes before a.txt because the order is
	// that of the names before lowering.
	EXPECT_EQ( Texts( absolute ), ( std::vector<std::string>{ Lower( m_Content + "/mymod/materials/C.TXT" ),
									  Lower( m_Content + "/mymod/materials/a.txt" ),
									  Lower( m_Content + "/mymod_addons/foo/models/b.txt" ) } ) );

	CUtlHeapStringVector relative;
	// A relative directory still gives full paths here, unlike FindFiles, which reports relative
	// names for such a search.
	FindFilesWithExtension( relative, "mymod", "CONTENTROOT", "txt" );
	EXPECT_EQ( Texts( relative ), ( std::vector<std::string>{ Lower( m_Content + "/mymod/materials/C.TXT" ),
									  Lower( m_Content + "/mymod/materials/a.txt" ) } ) );
}

// loop/sub/back leads back to loop: a scan must end, with what lies below it found.
TEST_F( PathMappingTest, ScansEndInADirectoryLinkLoop )
{
	WriteFile( "loop/f.txt", "f" );
	WriteFile( "loop/sub/g.txt", "g" );
	// The link text is relative to the directory that holds the link, so ".." inside loop/sub
	// means loop.
	ASSERT_EQ( symlink( "..", ( m_Root + "/loop/sub/back" ).c_str() ), 0 );
	const std::string loop = m_Root + "/loop";

	PlinTest_CaptureLog( true );
	CUtlHeapStringVector files;
	FindFiles( loop.c_str(), "*.txt", nullptr, true, files );
	std::vector<std::string> found = Texts( files );
	// This has to be an ASSERT, since the next lines index the first two entries.
	ASSERT_GE( found.size(), 2u );
	EXPECT_EQ( found[0], loop + "/f.txt" );
	EXPECT_EQ( found[1], loop + "/sub/g.txt" );
	// Each level through the link repeats the two files, down to the depth bound.
	EXPECT_LE( found.size(), size_t( 2 * ( PATHMAP_MAX_SCAN_DEPTH + 1 ) ) );
	std::string log = PlinTest_TakeLogText();
	EXPECT_NE( log.find( "a directory link loop?" ), std::string::npos );
	// The first and the last occurrence are at the same position, so the text occurs once, however
	// often the depth bound was hit.
	EXPECT_EQ( log.find( "a directory link loop?" ), log.rfind( "a directory link loop?" ) );   // warned once

	CUtlHeapStringVector withExtension;
	FindFilesWithExtension( withExtension, loop.c_str(), nullptr, "txt" );
	EXPECT_GE( withExtension.Count(), 2 );
	// The log was taken after the first scan, so this warning must come from
	// FindFilesWithExtension, which keeps the depth bound too.
	EXPECT_NE( PlinTest_TakeLogText().find( "a directory link loop?" ), std::string::npos );

	CUtlHeapStringVector dirs;
	FindDirectories( loop.c_str(), "*", nullptr, true, dirs );
	EXPECT_EQ( Texts( dirs )[0], loop + "/sub" );
	PlinTest_CaptureLog( false );
}

TEST_F( PathMappingTest, DiscoverRootsFromTheGameVariable )
{
	// A third mod beside the two from the fixture makes the order visible: the game directory
	// itself, then its mods by name. A directory counts as a mod with either gameinfo.gi or
	// gameinfo.txt; notamod has neither and must not appear.
	WriteFile( "game/zmod/gameinfo.txt", "" );
	PlinTest_SetEnv( "KGAME", m_Game.c_str() );
	CUtlHeapStringVector roots;
	DiscoverRootDirectories( roots );
	// The variable is cleared before the first assertion, so a failing test cannot pass it on to
	// the next one.
	PlinTest_SetEnv( "KGAME", nullptr );
	std::vector<std::string> found = Texts( roots );
	// A source root may come first when the build sits in a source tree.
	ASSERT_GE( found.size(), 4u );
	// Only the last four entries are compared, because the possible source root in front depends
	// on where the build lies.
	std::vector<std::string> tail( found.end() - 4, found.end() );
	EXPECT_EQ( tail, ( std::vector<std::string>{ m_Game, m_Game + "/mymod", m_Game + "/other", m_Game + "/zmod" } ) );
	EXPECT_LE( found.size(), 5u );
}

// The variable is a directory name, nothing more: format directives in it stay text.
TEST_F( PathMappingTest, TheGameVariableIsOnlyADirectory )
{
	// Used as a format string, this name would make the formatting read arguments that are not
	// there. The directory really exists on disk with a mod in it, so the right result is to find
	// both.
	const std::string odd = m_Root + "/g%s%n%x";
	WriteFile( "g%s%n%x/m/gameinfo.gi", "" );
	PlinTest_SetEnv( "KGAME", odd.c_str() );
	CUtlHeapStringVector roots;
	DiscoverRootDirectories( roots );
	std::vector<std::string> found = Texts( roots );
	ASSERT_GE( found.size(), 2u );
	EXPECT_EQ( found[found.size() - 2], odd );
	EXPECT_EQ( found.back(), odd + "/m" );

	// A value too long to be a root is not cut down to some other directory.
	PlinTest_SetEnv( "KGAME", ( "/" + std::string( 300, 'g' ) ).c_str() );
	PlinTest_CaptureLog( true );
	CUtlHeapStringVector none;
	DiscoverRootDirectories( none );
	EXPECT_NE( PlinTest_TakeLogText().find( "KGAME is longer than 259 characters" ), std::string::npos );
	PlinTest_CaptureLog( false );
	PlinTest_SetEnv( "KGAME", nullptr );
	for ( const CUtlHeapString &root : none )
		EXPECT_EQ( std::string( root.Get() ).find( "ggg" ), std::string::npos );
}

// The root list is built once per process, so this runs in a new one.
TEST_F( PathMappingTest, LocateFileTriesTheRootsAndTheNamesTails )
{
	// The threadsafe style starts the program afresh for this test, so the root list is not yet
	// built there. The variable is set before the first LocateFile because that call fixes the
	// list. In "some/where/x.txt" leading directories are dropped until "x.txt" is found in a
	// root. The report goes to stderr, where EXPECT_EXIT matches it.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	EXPECT_EXIT(
		{
			PlinTest_SetEnv( "KGAME", m_Game.c_str() );
			char out[512];
			std::string report;
			report += LocateFile( "x.txt", out, sizeof( out ) ) ? std::string( out ) : "-";
			report += "|";
			report += LocateFile( "some/where/x.txt", out, sizeof( out ) ) ? std::string( out ) : "-";
			report += "|";
			report += LocateFile( "mymod/gameinfo.gi", out, sizeof( out ) ) ? std::string( out ) : "-";
			report += "|";
			report += LocateFile( ( m_Content + "//mymod/materials/a.txt" ).c_str(), out, sizeof( out ) ) ? std::string( out ) : "-";
			report += "|";
			report += LocateFile( "nowhere.txt", out, sizeof( out ) ) ? std::string( out ) : "-";
			fprintf( stderr, "[%s]\n", report.c_str() );
			// The fixture's tear-down does not run in this process.
			std::filesystem::remove_all( m_Root );
			exit( 0 );
		},
		::testing::ExitedWithCode( 0 ),
		// The new process made its own temporary tree.
		"\\[/[^|]*/game/mymod/x.txt\\|/[^|]*/game/mymod/x.txt\\|/[^|]*/game/mymod/gameinfo.gi\\|/[^|]*/content/mymod/materials/a.txt\\|-\\]" );
}

TEST_F( PathMappingTest, ReadWholeFilesAndLines )
{
	// The text mixes both line endings, an empty line and a last line without an end. Its length
	// is 4 + 5 + 1 + 5 = 15 bytes, and binary mode keeps the carriage return.
	WriteFile( "lines.txt", "one\ntwo\r\n\nthree" );
	FileHandle_t h = m_pFS->OpenEx( "lines.txt", "rb" );
	ASSERT_NE( h, nullptr );
	CUtlBuffer buf;
	ReadFileToBuffer( h, buf );
	EXPECT_EQ( buf.TellPut(), 15 );
	EXPECT_EQ( std::string( static_cast<const char *>( buf.Base() ), 15 ), "one\ntwo\r\n\nthree" );
	m_pFS->Close( h );

	// Lent memory that cannot grow takes what fits.
	h = m_pFS->OpenEx( "lines.txt", "rb" );
	char lent[6];
	CUtlBuffer fixed;
	// The third argument says that nothing is in the buffer yet, so reading starts at its first
	// byte. The array must outlive the buffer object's use of it, since its memory is used
	// directly.
	fixed.SetExternalBuffer( lent, sizeof( lent ), 0 );
	ReadFileToBuffer( h, fixed );
	EXPECT_EQ( fixed.TellPut(), 6 );
	EXPECT_EQ( std::string( lent, 6 ), "one\ntw" );
	m_pFS->Close( h );

	// The file is opened again for each reader, because the one before has moved the position in
	// its handle.
	h = m_pFS->OpenEx( "lines.txt", "rb" );
	CUtlVector<char *> lines;
	ReadTextLines( h, lines, 64 );
	m_pFS->Close( h );
	std::vector<std::string> got;
	// The lines are separate allocations that pass to the caller, who frees them through
	// g_pMemAlloc. Each is copied before it is freed. Splitting is at "\n" alone, so "two" keeps
	// its carriage return.
	for ( char *p : lines )
	{
		got.push_back( p );
		g_pMemAlloc->Free( p );
	}
	EXPECT_EQ( got, ( std::vector<std::string>{ "one", "two\r", "", "three" } ) );
}
