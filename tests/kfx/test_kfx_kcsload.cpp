// Compiled shader files found and read over real temporary directories (loose, under
// a content directory, and inside a "kpk:" package), checked against the source
// digests; the static-combo data cache reading blocks on demand with its reference
// counts; damaged files refused with a logged error.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "host/application.h"
#include "kfx/kfx_compiletarget.h"
#include "kfx/kfx_kcsload.h"
#include "kfx/kfx_programtable.h"
#include "kfx/kfx_staticcombocache.h"
#include "kfx_source_fixture.h"
#include "tests/common/fresh_process.h"
#include "tests/common/kcs_test_data.h"

namespace
{
// Default target of the helpers and of most loads here. File names built for it carry "pcgl_30".
// The tests index the programs by number: 0 is the features program, 1 the vertex program, 2 the
// pixel program, and program 3 does not exist for this target.
constexpr int kTarget = KFX_TARGET_PC_SM_3_0_GL;   // features, VS and PS
// Number of static combos in the test shader. The pixel program's directory then holds the ids 0
// to 3 and five offsets, the fifth being the end of the last block. Tests that need an absent id,
// such as 77, depend on this count.
constexpr int kStatic = 4;

// The source digests are computed from this text, so editing it changes them. "return 1" must
// occur just once, in the PS section: the stale-digest test finds that phrase and swaps it for
// "return 2" to change the pixel program alone among VS and PS.
const char *const kSource =
	"HEADER\n{\n\tVersion = 7;\n}\n"
	"FEATURES\n{\n}\n"
	"VS\n{\n\tfloat4 vs() { return 0; }\n}\n"
	"PS\n{\n\tfloat4 ps() { return 1; }\n}\n";

std::vector<PlinTestLogLine_t> LogOf( const std::function<void()> &f )
{
	PlinTest_CaptureLog( true );
	f();
	// The lines are taken while capture is still on, and capture is switched off afterwards so
	// that later code logs as usual.
	std::vector<PlinTestLogLine_t> lines = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	return lines;
}

// Looks for a substring in lines of the "Kfx" channel that have exactly the given severity. A
// message logged at another level does not count, which is why the check for the package delimiter
// message passes 0 instead of the default.
bool Logged( const std::vector<PlinTestLogLine_t> &lines, const std::string &text, int nSeverity = 2 )
{
	for ( const PlinTestLogLine_t &line : lines )
	{
		if ( line.channel == "Kfx" && line.severity == nSeverity && line.text.find( text ) != std::string::npos )
			return true;
	}
	return false;
}

std::string ReadBytes( const std::string &path )
{
	// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
	// cannot be opened gives an empty string, so callers that depend on the contents check the
	// size or search for a known pattern first.
	std::ifstream f( path, std::ios::binary );
	return std::string( std::istreambuf_iterator<char>( f ), std::istreambuf_iterator<char>() );
}

void WriteBytes( const std::string &path, const std::string &bytes )
{
	// Missing parent directories are made here, so tests can name a path that does not exist yet.
	// An existing file is truncated, and the stream closes on return, so a load that follows sees
	// the complete new bytes.
	std::filesystem::create_directories( std::filesystem::path( path ).parent_path() );
	std::ofstream f( path, std::ios::binary );
	f << bytes;
}

// Fixture that puts a shader's source and compiled files in a temporary tree and makes its own
// application the global one. The helpers have an order: source on disk, then SetCurrentDigests,
// then WriteKcsFiles, because the digests come from the source and are stored inside the compiled
// files. To make a file wrong in one respect, a test changes the shader data after the digests are
// set and writes the files again.
class KcsTree : public KfxSourceTree
{
protected:
	void SetUp() override
	{
		KfxSourceTree::SetUp();
		m_pSavedApplication = g_pApplication;
		g_pApplication = &m_Application;
	}
	void TearDown() override
	{
		// The global points at a member of this fixture, so it must be put back before the fixture
		// is destroyed. This also undoes a test that set it to null.
		g_pApplication = m_pSavedApplication;
		KfxSourceTree::TearDown();
	}

	// The digests the loader checks: every program's source digest and the layout
	// digest, in each program and in the features program's copy.
	void SetCurrentDigests( kcstest::Shader_t &shader, const char *pszContentDirectory )
	{
		uint8_t layout[KFX_DIGEST_SIZE];
		// A fatal assertion in a helper returns from the helper alone; the calling test body goes
		// on, with the failure recorded.
		ASSERT_TRUE( GetVariableLayoutDigest( 14, layout ) );
		for ( int k = 0; k < KFX_PROGRAMS; ++k )
		{
			uint8_t digest[KFX_DIGEST_SIZE];
			ComputeProgramSourceDigest( "water.kfx", pszContentDirectory, k, digest );
			// Digest k goes into slot k of every program, so a program's own digest and the copy
			// in the features program agree. Tests for outdated files break this agreement by
			// changing one program's slot after this has run.
			for ( KfxProgramData_t &p : shader.data.m_Programs )
				memcpy( p.m_ProgramDigests[k], digest, KFX_DIGEST_SIZE );
			memcpy( shader.data.m_Programs[k].m_VariableLayoutDigest, layout, KFX_DIGEST_SIZE );
		}
	}

	// The files of every program the target has, in dir (below the root), by the
	// names the loader builds.
	void WriteKcsFiles( kcstest::Shader_t &shader, const std::string &dir, int nTarget = kTarget )
	{
		for ( int k = 0; k < KFX_PROGRAMS; ++k )
		{
			// The features program, k = 0, is written without a look at its presence flag. The
			// others need both a place in the target and data in the shader.
			if ( !CompileTargetHasProgram( k, nTarget ) || ( k > 0 && !shader.data.m_bProgramPresent[k] ) )
				continue;
			char name[260];
			ASSERT_TRUE( MakeKcsFileName( name, sizeof( name ), "water.kfx", nTarget, k ) );
			CUtlBuffer out( 0, 0, 0 );
			ASSERT_TRUE( shader.Write( k, out ) );
			// The length comes from the put position because compiled data may contain zero bytes,
			// at which a plain C string would end.
			WriteBytes( Root() + "/" + dir + "/" + name, std::string( static_cast<const char *>( out.Base() ), size_t( out.TellPut() ) ) );
		}
	}

	// Builds the name with the same function as WriteKcsFiles, so a test that removes or damages
	// this path hits the file that was written for program k. The directory is relative to the
	// root, as it is there.
	std::string KcsFile( const std::string &dir, int k, int nTarget = kTarget ) const
	{
		char name[260];
		MakeKcsFileName( name, sizeof( name ), "water.kfx", nTarget, k );
		return Root() + "/" + dir + "/" + name;
	}

	// A loose shader under the content directory "materials", its files current.
	void WriteLooseShader( kcstest::Shader_t &shader )
	{
		Write( "materials/water.kfx", kSource );
		SetCurrentDigests( shader, "materials" );
		// The compiled files lie in shaders/kfx below the content directory, so "materials" gives
		// materials/shaders/kfx/water_pcgl_30_ps.kcs for the pixel program.
		WriteKcsFiles( shader, "materials/shaders/kfx" );
	}

	CHostApplication m_Application;
	IApplication *m_pSavedApplication = nullptr;
};

// ---------------------------------------------------------------------------
// Names and paths

TEST( KfxKcsNames, FullPathsJoinTheContentDirectoryByPackageOrNot )
{
	KfxShaderFileData_t data;
	// The capital letter is deliberate: the expected path has "foo" in lower case, so building the
	// name must fold the case and drop the extension.
	snprintf( data.m_szShaderName, sizeof( data.m_szShaderName ), "Foo.kfx" );
	char kcs[260];
	ASSERT_TRUE( MakeKcsPath( kcs, sizeof( kcs ), data, KFX_TARGET_PC_SM_3_0_GL, 1 ) );
	EXPECT_STREQ( kcs, "shaders/kfx/foo_pcgl_30_vs.kcs" );
	char full[520];
	const char *pszPathID = nullptr;
	struct Case_t
	{
		const char *m_pszDirectory;
		bool m_bInPackage;
		const char *m_pszFull;
		const char *m_pszPathID;
	};
	// A loose directory is joined with a backslash and looked up under "GAMEROOT"; a package is
	// joined with a colon and looked up under "GAME". An empty directory adds no separator, so the
	// relative path comes back unchanged.
	const Case_t cases[] = {
		{ "materials", false, "materials\\shaders/kfx/foo_pcgl_30_vs.kcs", "GAMEROOT" },
		{ "dir/pak01.kpk", true, "dir/pak01.kpk:shaders/kfx/foo_pcgl_30_vs.kcs", "GAME" },
		{ "", false, "shaders/kfx/foo_pcgl_30_vs.kcs", "GAMEROOT" },
	};
	for ( const Case_t &c : cases )
	{
		snprintf( data.m_szContentDirectory, sizeof( data.m_szContentDirectory ), "%s", c.m_pszDirectory );
		data.m_bInPackage = c.m_bInPackage;
		ASSERT_TRUE( MakeKcsFullPath( full, sizeof( full ), data, kcs, &pszPathID ) ) << c.m_pszDirectory;
		EXPECT_STREQ( full, c.m_pszFull );
		EXPECT_STREQ( pszPathID, c.m_pszPathID );
	}
	// A path that does not fit is refused, never cut.
	EXPECT_FALSE( MakeKcsFullPath( full, 20, data, kcs, &pszPathID ) );
	// The buffer still held the path from the last case, 30 characters long, which cannot fit in
	// 20 bytes. An empty result shows that a refusal clears the output instead of leaving the old
	// path to be used by mistake.
	EXPECT_STREQ( full, "" );
}

// ---------------------------------------------------------------------------
// Loading

TEST_F( KcsTree, PathWithDirectoryLoadsWhatEachFlagAsks )
{
	kcstest::Shader_t shader( kStatic );
	WriteLooseShader( shader );
	struct Case_t
	{
		int m_nFlags;
		bool m_bProgramsRead;         // VS and PS as well as the features file
		int m_nFeaturesDirectory;     // ids read from the features file
		int m_nBlocks;                // static combo entries read per program file
	};
	// Without flags the programs are read with their directories but without blocks, and the
	// features file's directory is left out. KFX_LOAD_FEATURES_ONLY brings in the features
	// directory by itself, without KFX_LOAD_FEATURES_DIRECTORY, and skips the program files.
	// Blocks are read up front just for KFX_LOAD_ALL_STATIC_COMBOS; otherwise the cache fetches
	// them on demand.
	const Case_t cases[] = {
		{ 0, true, 0, 0 },
		{ KFX_LOAD_FEATURES_DIRECTORY, true, kStatic, 0 },
		{ KFX_LOAD_ALL_STATIC_COMBOS, true, 0, kStatic },
		{ KFX_LOAD_FEATURES_ONLY, false, kStatic, 0 },
		{ KFX_LOAD_CHECK_DIGESTS | KFX_LOAD_FEATURES_DIRECTORY, true, kStatic, 0 },
	};
	for ( const Case_t &c : cases )
	{
		// Fresh data for each case, so nothing filled by an earlier set of flags can satisfy the
		// expectations of a later one.
		KfxShaderFileData_t data;
		ASSERT_TRUE( LoadShaderFromKcs( data, "materials/water.kfx", kTarget, c.m_nFlags, false ) ) << c.m_nFlags;
		EXPECT_STREQ( data.m_szShaderName, "water.kfx" );
		EXPECT_STREQ( data.m_szContentDirectory, "materials" );
		EXPECT_STREQ( data.m_szRelativePath, "materials/water.kfx" );
		EXPECT_FALSE( data.m_bInPackage );
		EXPECT_EQ( data.m_nCompileTarget, kTarget );
		EXPECT_EQ( data.m_nVersion, 7 );
		EXPECT_EQ( data.m_Modes.Count(), 2 );
		EXPECT_TRUE( data.m_Programs[0].m_bLoaded );
		EXPECT_EQ( data.m_Programs[1].m_bLoaded, c.m_bProgramsRead ) << c.m_nFlags;
		EXPECT_EQ( data.m_Programs[2].m_bLoaded, c.m_bProgramsRead ) << c.m_nFlags;
		EXPECT_FALSE( data.m_Programs[3].m_bLoaded ) << "the target has no geometry program";
		EXPECT_EQ( data.m_Programs[0].m_kcsStaticComboIds.Count(), c.m_nFeaturesDirectory ) << c.m_nFlags;
		if ( c.m_bProgramsRead )
		{
			// The program's ids are present whatever the flags were, since the cache needs the
			// directory to find a block later. The number of entries in the data array is what the
			// flags change.
			EXPECT_EQ( data.m_Programs[2].m_kcsStaticComboIds.Count(), kStatic );
			EXPECT_EQ( data.m_Programs[2].m_staticComboDataArray.Count(), c.m_nBlocks );
			EXPECT_STREQ( data.m_Programs[2].m_szProgramName, "water.kfx_ps" );
		}
		EXPECT_STREQ( data.m_Programs[0].m_szProgramName, "water.kfx_feature" );
	}
}

TEST_F( KcsTree, BareNameFindsItsContentDirectoryThroughTheMarker )
{
	// The shader is asked for by name alone. The marker game/shaders/kfx/water.ini lets the loader
	// settle on "game" as the content directory, and the source path and the compiled directory
	// are derived from it.
	kcstest::Shader_t shader( kStatic );
	Write( "game/water.kfx", kSource );
	Write( "game/shaders/kfx/water.ini", "" );
	SetCurrentDigests( shader, "game" );
	WriteKcsFiles( shader, "game/shaders/kfx" );
	KfxShaderFileData_t data;
	ASSERT_TRUE( LoadShaderFromKcs( data, "water.kfx", kTarget, KFX_LOAD_CHECK_DIGESTS, false ) );
	EXPECT_STREQ( data.m_szContentDirectory, "game" );
	EXPECT_STREQ( data.m_szRelativePath, "game/water.kfx" );
	EXPECT_TRUE( data.m_Programs[2].m_bLoaded ) << "its digests are current";
	EXPECT_EQ( std::string( data.m_szCompiledDirectory ), Root() + "/game/shaders/kfx/" );
}

TEST_F( KcsTree, PackagedShaderOpensItsFilesInsideThePackage )
{
	kcstest::Shader_t shader( kStatic );
	// In this tree a package is an ordinary directory named like one and registered with the file
	// system, so the files inside it can be written with the same helpers as loose ones.
	const std::string package = Root() + "/dir/pak01.kpk";
	std::filesystem::create_directories( package );
	m_FileSystem.AddPackage( "GAME", package.c_str() );
	Write( "dir/pak01.kpk/shaders/kfx/water.ini", "" );
	// Make the features file say so for every program, as the loader checks it without flag 1.
	SetCurrentDigests( shader, "" );
	WriteKcsFiles( shader, "dir/pak01.kpk/shaders/kfx" );
	// The colon before the shader name is the expected delimiter. A slash or a backslash is
	// accepted too, but logged. The upper-case spelling must resolve to the same package, since
	// the content directory is compared with the registered lower-case path in all three rounds.
	for ( const char *pszPath : { "kpk:dir/pak01.kpk:water.kfx", "kpk:dir/PAK01.KPK/water.kfx", "kpk:dir/pak01.kpk\\water.kfx" } )
	{
		KfxShaderFileData_t data;
		bool bOk = false;
		const std::vector<PlinTestLogLine_t> log = LogOf( [&] { bOk = LoadShaderFromKcs( data, pszPath, kTarget, 0, false ); } );
		ASSERT_TRUE( bOk ) << pszPath;
		EXPECT_STREQ( data.m_szShaderName, "water.kfx" );
		EXPECT_TRUE( data.m_bInPackage );
		EXPECT_EQ( std::string( data.m_szContentDirectory ), package );
		EXPECT_TRUE( data.m_Programs[1].m_bLoaded && data.m_Programs[2].m_bLoaded );
		// Just the first spelling contains "kpk:water", so strstr returns null for the other two,
		// and those are the ones expected to log the delimiter message, at severity 0.
		EXPECT_EQ( Logged( log, "Incorrect kpk path delimiter for shader", 0 ), strstr( pszPath, "kpk:water" ) == nullptr ) << pszPath;
	}
	// Another package kind, or another delimiter, is refused even when quiet.
	for ( const char *pszPath : { "kpk:dir/pak01.zip:water.kfx", "kpk:dir/pak01.kpk;water.kfx", "kpk:" } )
	{
		KfxShaderFileData_t data;
		const std::string errors = KfxErrorsOf( [&] { EXPECT_FALSE( LoadShaderFromKcs( data, pszPath, kTarget, 0, true ) ) << pszPath; } );
		EXPECT_NE( errors.find( std::string( "Unable to parse kpk paths from shader " ) + pszPath ), std::string::npos ) << errors;
	}
}

TEST_F( KcsTree, FallbackTargetIsTheFirstWithAFeaturesFile )
{
	kcstest::Shader_t shader( kStatic );
	Write( "materials/water.kfx", kSource );
	SetCurrentDigests( shader, "materials" );
	// Files are written for the 4.0 target alone. The digests need no change for it, because they
	// are computed from the source without regard to the target. A request for 5.0 has to fall
	// back to 4.0 to succeed.
	WriteKcsFiles( shader, "materials/shaders/kfx", KFX_TARGET_PC_SM_4_0_GL );
	KfxShaderFileData_t data;
	ASSERT_TRUE( LoadShaderFromKcs( data, "materials/water.kfx", KFX_TARGET_PC_SM_5_0_GL, KFX_LOAD_FALLBACK_TARGETS, false ) );
	EXPECT_EQ( data.m_nCompileTarget, KFX_TARGET_PC_SM_4_0_GL );
	// Without the flag the requested target's files are asked for, and are not there.
	KfxShaderFileData_t direct;
	EXPECT_FALSE( LoadShaderFromKcs( direct, "materials/water.kfx", KFX_TARGET_PC_SM_5_0_GL, 0, true ) );
	// Nothing among the fallbacks: logged unless quiet; the path resolution stays.
	for ( bool bQuiet : { false, true } )
	{
		KfxShaderFileData_t none;
		const std::string errors =
			KfxErrorsOf( [&] { EXPECT_FALSE( LoadShaderFromKcs( none, "materials/water.kfx", KFX_TARGET_PC_SM_3_0_GL, KFX_LOAD_FALLBACK_TARGETS, bQuiet ) ); } );
		// The request is for 3.0 while the files present are for 4.0, so the fallback search does
		// not reach from a lower target to a higher one. The content directory is resolved before
		// the search and therefore survives the failure.
		EXPECT_EQ( errors.find( "No valid kcs file found for shader water.kfx" ) != std::string::npos, !bQuiet );
		EXPECT_STREQ( none.m_szContentDirectory, "materials" );
	}
	// A target outside the table fails before any look-up.
	for ( int nTarget : { -1, int( KFX_TARGET_COUNT ), 1000 } )
	{
		KfxShaderFileData_t bad;
		// The load is quiet, yet an error is still expected: a bad target number is reported
		// regardless of the quiet flag. KFX_TARGET_COUNT is the first value past the end of the
		// table.
		EXPECT_NE( KfxErrorsOf( [&] { EXPECT_FALSE( LoadShaderFromKcs( bad, "materials/water.kfx", nTarget, KFX_LOAD_FALLBACK_TARGETS, true ) ); } ), "" );
	}
}

TEST_F( KcsTree, StaleDigestsLeaveTheProgramForTheSource )
{
	kcstest::Shader_t shader( kStatic );
	WriteLooseShader( shader );
	// The pixel program's source changes: its compiled data is stale, the rest current.
	Write( "materials/water.kfx", std::string( kSource ).replace( std::string( kSource ).find( "return 1" ), 8, "return 2" ) );
	// The source on disk was rewritten while the compiled files kept their old digests, so the
	// mismatch appears in the programs whose text covers the changed line.
	KfxShaderFileData_t data;
	ASSERT_TRUE( LoadShaderFromKcs( data, "materials/water.kfx", kTarget, KFX_LOAD_CHECK_DIGESTS, false ) ) << "a mismatch is not a failure";
	EXPECT_TRUE( data.m_Programs[1].m_bLoaded );
	EXPECT_FALSE( data.m_Programs[2].m_bLoaded );
	EXPECT_EQ( data.m_Programs[2].m_kcsStaticComboIds.Count(), 0 ) << "a stale program is cleared";
	// The features program's text covers every section: it is stale too, and takes the modes with it.
	EXPECT_FALSE( data.m_Programs[0].m_bLoaded );
	EXPECT_EQ( data.m_Modes.Count(), 0 );

	// A variable layout digest of another table makes every program stale.
	kcstest::Shader_t other( kStatic );
	// Writes the original source back and computes fresh source digests, undoing the edit above.
	// The single flipped bit in the layout digest is then the one cause left for the programs to
	// be stale.
	WriteLooseShader( other );
	for ( KfxProgramData_t &p : other.data.m_Programs )
		p.m_VariableLayoutDigest[3] ^= 1;
	WriteKcsFiles( other, "materials/shaders/kfx" );
	KfxShaderFileData_t stale;
	ASSERT_TRUE( LoadShaderFromKcs( stale, "materials/water.kfx", kTarget, KFX_LOAD_CHECK_DIGESTS, false ) );
	for ( int k = 0; k < 3; ++k )
		EXPECT_FALSE( stale.m_Programs[k].m_bLoaded ) << k;
	EXPECT_EQ( stale.m_Modes.Count(), 0 ) << "the features program takes the modes with it";
}

TEST_F( KcsTree, ProgramOutOfDateWithTheFeaturesFileFailsTheLoad )
{
	kcstest::Shader_t shader( kStatic );
	WriteLooseShader( shader );
	// Changes the pixel program's own copy of its digest while the features program keeps the
	// right one. The loads below do not ask for a check against the source, so this shows the
	// comparison between a program file and the features file.
	shader.data.m_Programs[2].m_ProgramDigests[2][0] ^= 0x55;
	WriteKcsFiles( shader, "materials/shaders/kfx" );
	KfxShaderFileData_t data;
	const std::string errors = KfxErrorsOf( [&] { EXPECT_FALSE( LoadShaderFromKcs( data, "materials/water.kfx", kTarget, 0, false ) ); } );
	EXPECT_NE( errors.find( "Program MD5 is out of date with features! shaders/kfx/water_pcgl_30_ps.kcs" ), std::string::npos ) << errors;
	// The vertex program was read before the pixel program was refused, and it stays. Callers must
	// go by the return value, not by whether some program is marked loaded.
	EXPECT_TRUE( data.m_Programs[1].m_bLoaded ) << "the data holds what was read";
	KfxShaderFileData_t features;
	// Succeeds with the same files on disk, because the outdated pixel file plays no part in a
	// features-only load.
	EXPECT_TRUE( LoadShaderFromKcs( features, "materials/water.kfx", kTarget, KFX_LOAD_FEATURES_ONLY, false ) );
}

TEST_F( KcsTree, MissingProgramFileResetsTheDataAndIsReported )
{
	kcstest::Shader_t shader( kStatic );
	WriteLooseShader( shader );
	std::filesystem::remove( KcsFile( "materials/shaders/kfx", 2 ) );
	struct Case_t
	{
		bool m_bApplication;
		bool m_bWantsReports;
		bool m_bQuiet;
	};
	// A report needs both an application and its wish for reports; the second and third cases each
	// take one of these away. The quiet flag, set in the second case, is checked against the
	// logged error, not against the report.
	for ( const Case_t c : { Case_t{ true, true, false }, Case_t{ true, false, true }, Case_t{ false, true, false } } )
	{
		// Reports gather in the file system, which the three rounds share. Without this, the
		// report of the first round would be counted again in the later ones.
		m_FileSystem.ClearLoadFailureReports();
		m_Application.SetReportsShaderLoadFailures( c.m_bWantsReports );
		g_pApplication = c.m_bApplication ? &m_Application : nullptr;
		KfxShaderFileData_t data;
		const std::string errors = KfxErrorsOf( [&] { EXPECT_FALSE( LoadShaderFromKcs( data, "materials/water.kfx", kTarget, 0, c.m_bQuiet ) ); } );
		EXPECT_EQ( errors.find( "kfx_common(6524): Error opening file shaders/kfx/water_pcgl_30_ps.kcs" ) != std::string::npos, !c.m_bQuiet ) << errors;
		// A missing file empties the data, unlike an outdated program file, which leaves what was
		// read before it.
		EXPECT_STREQ( data.m_szShaderName, "" ) << "the data is reset";
		EXPECT_FALSE( data.m_Programs[0].m_bLoaded );
		const std::vector<CHostFileSystem::LoadFailure_t> reports = m_FileSystem.LoadFailureReports();
		if ( c.m_bApplication && c.m_bWantsReports )
		{
			ASSERT_EQ( reports.size(), 1u );
			EXPECT_EQ( reports[0].m_nFlag, 1 );
			// The report carries the full path with the content directory in front, while the
			// logged error names the path relative to it.
			EXPECT_EQ( reports[0].m_Path, "materials\\shaders/kfx/water_pcgl_30_ps.kcs" );
		}
		else
			EXPECT_TRUE( reports.empty() );
	}
}

// Every four-byte word of a program file overwritten with values that lie about
// sizes, counts and offsets, and the file cut at many lengths: the loader answers
// true or false, never reads outside what it has.
TEST_F( KcsTree, DamagedFilesAreRefusedCleanly )
{
	kcstest::Shader_t shader( kStatic );
	WriteLooseShader( shader );
	for ( int k : { 0, 2 } )
	{
		const std::string path = KcsFile( "materials/shaders/kfx", k );
		const std::string good = ReadBytes( path );
		// Guards the sweep below: with an empty or tiny file the loops would hardly run and would
		// prove nothing.
		ASSERT_GT( good.size(), 100u );
		int nRefused = 0;
		PlinTest_CaptureLog( true );
		// The bound keeps the four-byte copy inside the string. For a file of 102 bytes the last
		// position is 96, since 100 + 4 would pass the end, and the final two bytes stay as they
		// are.
		for ( size_t at = 0; at + 4 <= good.size(); at += 4 )
		{
			// Read as a signed number, the first value is -1 and the second lies just under the
			// largest 32-bit integer, where adding or multiplying can overflow. The third, 65536,
			// is modest enough to pass a crude limit and must be checked against the data really
			// there.
			for ( uint32_t nValue : { 0xFFFFFFFFu, 0x7FFFFFF0u, 0x00010000u } )
			{
				std::string bad = good;
				memcpy( &bad[at], &nValue, 4 );
				WriteBytes( path, bad );
				KfxShaderFileData_t data;
				const int nFlags = KFX_LOAD_ALL_STATIC_COMBOS | KFX_LOAD_FEATURES_DIRECTORY;
				// An overwritten word may be plain data for which another value is acceptable, so
				// a single load is allowed to succeed. The total is checked against a low
				// threshold afterwards.
				nRefused += LoadShaderFromKcs( data, "materials/water.kfx", kTarget, nFlags, true ) ? 0 : 1;
			}
		}
		// Cuts at 0, 7, 14 and so on, each shorter than the whole file. In contrast to the
		// overwritten words, every one of these must be refused. The odd step lets cuts fall
		// inside four-byte fields as well as between them.
		for ( size_t n = 0; n < good.size(); n += 7 )
		{
			WriteBytes( path, good.substr( 0, n ) );
			KfxShaderFileData_t data;
			EXPECT_FALSE( LoadShaderFromKcs( data, "materials/water.kfx", kTarget, KFX_LOAD_ALL_STATIC_COMBOS, true ) ) << "cut at " << n;
		}
		PlinTest_TakeLog();
		PlinTest_CaptureLog( false );
		EXPECT_GT( nRefused, 20 ) << k;
		// The good bytes go back before the next round. A features file left damaged would make
		// the loads of the second round fail for the wrong reason.
		WriteBytes( path, good );
	}
}

// The directory's offsets must ascend inside a program file: a block's size is the
// distance to the next one.
TEST_F( KcsTree, DirectoryOffsetsThatDoNotAscendInsideTheFileAreRefused )
{
	kcstest::Shader_t shader( kStatic );
	WriteLooseShader( shader );
	const std::string path = KcsFile( "materials/shaders/kfx", 2 );
	const std::string good = ReadBytes( path );
	// The directory: the ids 0 .. 3 as 64-bit numbers, then five offsets.
	std::string ids;
	// Rebuilds the bytes of the id list, 4 ids of 8 bytes each, to locate the directory by content
	// instead of a fixed position. The offsets follow directly after these 32 bytes, so offset i
	// starts at nIds + 32 + 4 * i.
	for ( uint64_t i = 0; i < kStatic; ++i )
		ids.append( reinterpret_cast<const char *>( &i ), 8 );
	const size_t nIds = good.find( ids );
	ASSERT_NE( nIds, std::string::npos );
	const size_t nOffsets = nIds + ids.size();
	auto offset = [&]( const std::string &bytes, int i ) {
		// Copied out byte by byte because the position in the string need not be aligned for a
		// 32-bit read.
		uint32_t n;
		memcpy( &n, &bytes[nOffsets + 4 * size_t( i )], 4 );
		return n;
	};
	// The fifth offset marks the end of the last block and equals the file size. This also
	// confirms that the search above found the directory and not some equal run of bytes
	// elsewhere.
	ASSERT_EQ( offset( good, kStatic ), good.size() );
	struct Case_t
	{
		const char *m_pszWhat;
		int m_nEntry;
		uint32_t m_nValue;
	};
	// Each case changes one entry of a good directory. Setting offset 2 to offset 1 minus 1 would
	// make block 1's size 1 less than zero, which wraps to a huge unsigned number. Making offset 1
	// equal to offset 2 would leave block 1 with no bytes. The last two place an end or a start
	// beyond the file.
	const Case_t cases[] = {
		{ "an offset before its predecessor", 2, offset( good, 1 ) - 1 },
		{ "two equal offsets", 1, offset( good, 2 ) },
		{ "the end past the file", kStatic, uint32_t( good.size() + 1 ) },
		{ "a block past the file", 3, uint32_t( good.size() + 100 ) },
	};
	for ( const Case_t &c : cases )
	{
		std::string bad = good;
		memcpy( &bad[nOffsets + 4 * size_t( c.m_nEntry )], &c.m_nValue, 4 );
		WriteBytes( path, bad );
		KfxShaderFileData_t data;
		// No flag asks for blocks here, so the directory is checked when it is read and not when a
		// block is first used.
		const std::string errors = KfxErrorsOf( [&] { EXPECT_FALSE( LoadShaderFromKcs( data, "materials/water.kfx", kTarget, 0, false ) ) << c.m_pszWhat; } );
		EXPECT_NE( errors.find( "static combo directory entry" ), std::string::npos ) << c.m_pszWhat << ": " << errors;
		EXPECT_NE( errors.find( "Unserialize failed" ), std::string::npos ) << errors;
	}
}

TEST_F( KcsTree, ProgramFileIsCurrentWhileItsDigestMatches )
{
	kcstest::Shader_t shader( kStatic );
	WriteLooseShader( shader );
	KfxShaderFileData_t data;
	ASSERT_TRUE( LoadShaderFromKcs( data, "materials/water.kfx", kTarget, 0, false ) );
	char kcs[260];
	ASSERT_TRUE( MakeKcsPath( kcs, sizeof( kcs ), data, kTarget, 2 ) );
	EXPECT_TRUE( IsProgramFileCurrent( data, 0, kcs ) );
	EXPECT_TRUE( IsProgramFileCurrent( data, 2, kcs ) );
	// The loaded data keeps the digest from before; just the file on disk gets a new one, as when
	// shaders are compiled again while a program is running.
	shader.data.m_Programs[2].m_ProgramDigests[2][5] ^= 1;
	WriteKcsFiles( shader, "materials/shaders/kfx" );
	std::string errors = KfxErrorsOf( [&] { EXPECT_FALSE( IsProgramFileCurrent( data, 2, kcs ) ); } );
	EXPECT_NE( errors.find( "Program MD5 is out of date with features! If you recompiled shaders in the background" ), std::string::npos );
	// Four bytes are too few for a header, so the check ends there with its own error before any
	// digest is compared. The removal further down gives a third error, from opening the file.
	WriteBytes( KcsFile( "materials/shaders/kfx", 2 ), "kcs1" );
	errors = KfxErrorsOf( [&] { EXPECT_FALSE( IsProgramFileCurrent( data, 2, kcs ) ); } );
	EXPECT_NE( errors.find( "kfx_common(6738): Error calling SkipAndValidateKCSHeader()" ), std::string::npos ) << errors;
	std::filesystem::remove( KcsFile( "materials/shaders/kfx", 2 ) );
	errors = KfxErrorsOf( [&] { EXPECT_FALSE( IsProgramFileCurrent( data, 2, kcs ) ); } );
	EXPECT_NE( errors.find( "kfx_common(6731): Error opening file" ), std::string::npos ) << errors;
}

// ---------------------------------------------------------------------------
// The static-combo data cache

class KcsCache : public KcsTree
{
protected:
	void SetUp() override
	{
		KcsTree::SetUp();
		WriteLooseShader( m_Shader );
		// Loads the directories of the features file and the programs but no blocks, so each test
		// begins with an empty cache. The first entry a test acquires from a program therefore has
		// index 0.
		ASSERT_TRUE( LoadShaderFromKcs( m_Data, "materials/water.kfx", kTarget, KFX_LOAD_FEATURES_DIRECTORY, false ) );
	}
	KfxProgramData_t &Ps() { return m_Data.m_Programs[KFX_PROGRAM_PS]; }

	// Kept for the life of the test: it holds the values the read blocks are compared with, and
	// tests alter it and write it again to change the files under loaded data.
	kcstest::Shader_t m_Shader{ kStatic };
	KfxShaderFileData_t m_Data;
};

TEST_F( KcsCache, AcquiringTwiceSharesOneEntryReadOnce )
{
	// Another shader's file of the same name under "GAME": blocks come from the file
	// whose directory was loaded, never from whatever the name finds first.
	WriteBytes( KcsFile( "game/shaders/kfx", 2 ), std::string( 4096, '\x5A' ) );
	const int32_t e = AcquireStaticComboData( Ps(), 2, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false );
	ASSERT_GE( e, 0 );
	// This reference is held across the later acquisitions, which is valid because entries keep
	// their addresses when the array grows.
	const KfxStaticComboData_t &entry = Ps().m_staticComboDataArray[e];
	EXPECT_TRUE( entry.IsReady() );
	EXPECT_EQ( Ps().m_staticComboIdArray[e], 2 );
	// What was written for static combo 2, less the leading bindings.
	const KfxStaticComboData_t &written = m_Shader.data.m_Programs[KFX_PROGRAM_PS].m_staticComboDataArray[2];
	ASSERT_EQ( entry.m_BindingList.m_Bindings.Count(), written.m_BindingList.m_Bindings.Count() - written.m_BindingList.m_nFirstPosition );
	// Leading bindings are left out when a block is read back, so the first binding read is the
	// second one written.
	EXPECT_EQ( entry.m_BindingList.m_Bindings[0].m_nVariable, written.m_BindingList.m_Bindings[1].m_nVariable );
	ASSERT_EQ( entry.m_Attributes.Count(), written.m_Attributes.Count() );
	for ( int i = 0; i < entry.m_Attributes.Count(); ++i )
		EXPECT_TRUE( AttributesEqual( entry.m_Attributes[i], written.m_Attributes[i] ) ) << i;
	EXPECT_EQ( entry.GetValue(), written.GetValue() );
	// The second acquisition reads nothing: the file may be gone.
	std::filesystem::remove( KcsFile( "materials/shaders/kfx", 2 ) );
	EXPECT_EQ( AcquireStaticComboData( Ps(), 2, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false ), e );
	// One reference for each successful acquisition. Nothing in this test gives them back, so the
	// count shows that the hit added its own.
	EXPECT_EQ( entry.m_nReferenceCount.load(), 2 );
	// A new id now cannot be read, fails, and leaves no entry behind.
	const std::string errors = KfxErrorsOf( [&] { EXPECT_EQ( AcquireStaticComboData( Ps(), 3, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false ), -1 ); } );
	EXPECT_NE( errors.find( "Error loading static combo data from KCS file!" ), std::string::npos ) << errors;
	EXPECT_EQ( FindStaticComboDataIndex( Ps(), 3 ), -1 );
}

TEST_F( KcsCache, ClearedEntryIsTakenAgainBeforeTheArrayGrows )
{
	const int32_t a = AcquireStaticComboData( Ps(), 0, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false );
	const int32_t b = AcquireStaticComboData( Ps(), 1, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false );
	ASSERT_EQ( a, 0 );
	ASSERT_EQ( b, 1 );
	// The holder releases its reference and clears the entry.
	KfxStaticComboData_t &first = Ps().m_staticComboDataArray[a];
	// Freeing an entry takes these three steps together: give back the reference, clear the data,
	// and set the id in the parallel array to -1. An entry cleared with its count above zero is
	// refused on reuse, and a leftover id could still be found by a look-up for static combo 0.
	--first.m_nReferenceCount;
	first.Clear();
	Ps().m_staticComboIdArray[a] = -1;
	EXPECT_EQ( AcquireStaticComboData( Ps(), 3, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false ), a );
	EXPECT_EQ( Ps().m_staticComboDataArray.Count(), 2 );
	EXPECT_EQ( Ps().m_staticComboIdArray[a], 3 );
}

TEST_F( KcsCache, FreeEntryThatStillHasHoldersIsLeftAlone )
{
	const int32_t a = AcquireStaticComboData( Ps(), 0, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false );
	ASSERT_EQ( a, 0 );
	// A holder that marked the entry free without giving its reference back.
	KfxStaticComboData_t &entry = Ps().m_staticComboDataArray[a];
	// Sets the free flag while the count is still 1, which makes the entry look available although
	// somebody holds it.
	entry.m_nValueAndFlags |= KFX_STATIC_COMBO_FREE;
	const int nBindings = entry.m_BindingList.m_Bindings.Count();
	KfxStaticComboDataRequest_t request;
	// Request and acquire each have their own check, told apart by the number in the message, so
	// both are tried. Neither may clear the entry or add a new one in its place and report
	// success.
	std::string errors = KfxErrorsOf( [&] { EXPECT_FALSE( RequestStaticComboData( Ps(), 1, m_Data, KFX_PROGRAM_PS, false, request ) ); } );
	EXPECT_NE( errors.find( "kfx_common(3404): Error! Ref count !=0 for static combo data cache entry!" ), std::string::npos ) << errors;
	EXPECT_EQ( request.m_nEntry, -1 );
	errors = KfxErrorsOf( [&] { EXPECT_EQ( AcquireStaticComboData( Ps(), 1, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false ), -1 ); } );
	EXPECT_NE( errors.find( "kfx_common(3317): Error! Ref count !=0" ), std::string::npos ) << errors;
	EXPECT_EQ( entry.m_nReferenceCount.load(), 1 ) << "never cleared under its holder";
	EXPECT_EQ( entry.m_BindingList.m_Bindings.Count(), nBindings );
	EXPECT_EQ( Ps().m_staticComboIdArray[a], 0 );
}

TEST_F( KcsCache, RequestsGiveTheBlockLocationAndCountTheirReferences )
{
	KfxStaticComboDataRequest_t request;
	ASSERT_TRUE( RequestStaticComboData( Ps(), 1, m_Data, KFX_PROGRAM_PS, false, request ) );
	EXPECT_EQ( request.m_nState, KFX_REQUEST_READ_BLOCK );
	EXPECT_EQ( request.m_nId, 1u );
	EXPECT_EQ( request.m_pShader, &m_Data );
	EXPECT_EQ( request.m_nProgramIndex, 2u );
	EXPECT_STREQ( request.m_szKcsPath, "shaders/kfx/water_pcgl_30_ps.kcs" );
	const CUtlVector<uint32_t> &offsets = Ps().m_kcsStaticComboOffsets;
	EXPECT_EQ( request.m_nOffset, offsets[1] );
	// A block's size is the distance to the next offset. For id 1, at position 1 in the directory,
	// that is offsets[2] minus offsets[1].
	EXPECT_EQ( request.m_nSize, offsets[2] - offsets[1] );
	const int32_t e = request.m_nEntry;
	ASSERT_GE( e, 0 );
	EXPECT_EQ( Ps().m_staticComboDataArray[e].m_nReferenceCount.load(), 1 );

	// Asked again while nobody marked it ready: another reader has it.
	KfxStaticComboDataRequest_t second;
	ASSERT_TRUE( RequestStaticComboData( Ps(), 1, m_Data, KFX_PROGRAM_PS, false, second ) );
	// The second caller gets the same entry and location but must not read the block itself. It
	// still takes a reference, which it has to give back like the first.
	EXPECT_EQ( second.m_nState, KFX_REQUEST_BEING_READ );
	EXPECT_EQ( second.m_nEntry, e );
	EXPECT_EQ( second.m_nOffset, request.m_nOffset );
	EXPECT_EQ( Ps().m_staticComboDataArray[e].m_nReferenceCount.load(), 2 );

	// A failed look-up on a hit gives back the reference it took.
	Ps().m_kcsStaticComboIds.RemoveAll();
	Ps().m_kcsStaticComboOffsets.RemoveAll();
	KfxStaticComboDataRequest_t third;
	EXPECT_FALSE( RequestStaticComboData( Ps(), 1, m_Data, KFX_PROGRAM_PS, false, third ) );
	EXPECT_EQ( third.m_nEntry, -1 );
	EXPECT_EQ( Ps().m_staticComboDataArray[e].m_nReferenceCount.load(), 2 );

	// Ready: answered at once.
	Ps().m_staticComboDataArray[e].m_nValueAndFlags |= KFX_STATIC_COMBO_READY;
	KfxStaticComboDataRequest_t ready;
	EXPECT_TRUE( RequestStaticComboData( Ps(), 1, m_Data, KFX_PROGRAM_PS, false, ready ) );
	EXPECT_EQ( ready.m_nState, KFX_REQUEST_READY );
	EXPECT_EQ( Ps().m_staticComboDataArray[e].m_nReferenceCount.load(), 3 );
}

TEST_F( KcsCache, RequestForAnIdTheFileDoesNotHoldLeavesNoEntry )
{
	KfxStaticComboDataRequest_t request;
	const std::string errors = KfxErrorsOf( [&] { EXPECT_FALSE( RequestStaticComboData( Ps(), 77, m_Data, KFX_PROGRAM_PS, false, request ) ); } );
	EXPECT_NE( errors.find( "Error finding static combo data in KCS file!" ), std::string::npos ) << errors;
	EXPECT_EQ( request.m_nEntry, -1 );
	EXPECT_EQ( FindStaticComboDataIndex( Ps(), 77 ), -1 );
	// An entry was taken for the request before the id proved absent. It remains in the array, but
	// marked free and with a count of zero, so the next request can use it.
	ASSERT_EQ( Ps().m_staticComboDataArray.Count(), 1 );
	EXPECT_TRUE( Ps().m_staticComboDataArray[0].m_nValueAndFlags & KFX_STATIC_COMBO_FREE );
	EXPECT_EQ( Ps().m_staticComboDataArray[0].m_nReferenceCount.load(), 0 );
}

TEST_F( KcsCache, FeaturesFileBlocksAreReadByTheirOwnByteCount )
{
	KfxProgramData_t &features = m_Data.m_Programs[KFX_PROGRAM_FEATURES];
	KfxStaticComboDataRequest_t request;
	ASSERT_TRUE( RequestStaticComboData( features, 2, m_Data, KFX_PROGRAM_FEATURES, false, request ) );
	EXPECT_EQ( request.m_nSize, 0u ) << "features-file records are shared: the directory says nothing of their size";
	// Feature combos 0 and 2 name records 0 and 1 (ids 0, 2, 4, ... and records by id / 2 mod 3).
	const int32_t e = AcquireStaticComboData( features, 4, m_Data, KFX_PROGRAM_FEATURES, nullptr, nullptr, false );
	ASSERT_GE( e, 0 );
	// Id 4 leads to record 2, since 4 / 2 = 2 and 2 mod 3 = 2. The block is therefore compared
	// with the written entry 2, not with entry 4.
	const KfxStaticComboData_t &written = m_Shader.data.m_Programs[0].m_staticComboDataArray[2];
	EXPECT_EQ( features.m_staticComboDataArray[e].m_Attributes.Count(), written.m_Attributes.Count() );
	EXPECT_TRUE( AttributesEqual( features.m_staticComboDataArray[e].m_Attributes[0], written.m_Attributes[0] ) );
}

TEST_F( KcsCache, CompileOnDemandPreparesEmptyEntriesAndBlocksNeverMove )
{
	KfxProgramData_t &ps = Ps();
	ps.m_bLoaded = false;   // as a program the source loader filled
	KfxStaticComboDataRequest_t request;
	// With compiling on demand allowed and no compiled data loaded, there is no block to read. The
	// entry is prepared with defaults for each dynamic combo and is ready at once.
	ASSERT_TRUE( RequestStaticComboData( ps, 0, m_Data, KFX_PROGRAM_PS, true, request ) );
	EXPECT_EQ( request.m_nState, KFX_REQUEST_READY );
	const KfxStaticComboData_t &entry = ps.m_staticComboDataArray[request.m_nEntry];
	const int nDynamic = int( GetDynamicComboCount( ps ) );
	ASSERT_EQ( entry.m_DynamicBindingLists.Count(), nDynamic );
	for ( int d = 0; d < nDynamic; ++d )
	{
		EXPECT_EQ( entry.m_DynamicBindingLists[d].m_Bindings.Count(), 0 );
		EXPECT_EQ( entry.m_DynamicPairs[d].m_n[0], 0xFF );
		EXPECT_EQ( entry.m_DynamicPairs[d].m_n[1], 0xFF );
		EXPECT_EQ( entry.m_ProgramIndex[d], d );
		EXPECT_EQ( entry.m_ProgramHandles[d], 0u );
		EXPECT_EQ( entry.m_RasterizerStates[d], 0u ) << "the pixel program keeps render states per dynamic combo";
	}
	EXPECT_TRUE( entry.IsReady() );
	const KfxStaticComboData_t *pFirst = &ps.m_staticComboDataArray[0];
	// Static combo 0 already took entry 0 in the empty array, so id n must land at index n.
	// Together with the first one, 256 more make 257 entries, enough to force the array to grow
	// past one block.
	for ( uint64_t id = 1; id <= 256; ++id )
		ASSERT_EQ( AcquireStaticComboData( ps, id, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, true ), int32_t( id ) );
	EXPECT_EQ( ps.m_staticComboDataArray.Count(), 257 );
	EXPECT_EQ( &ps.m_staticComboDataArray[0], pFirst ) << "the 257th entry starts a block of its own";
	EXPECT_EQ( ps.m_staticComboIdArray.Count(), 257 );

	// The vertex program also gets an input signature per dynamic combo.
	KfxStaticComboData_t vs;
	ASSERT_TRUE( InitEmptyStaticComboData( vs, m_Data.m_Programs[KFX_PROGRAM_VS], KFX_PROGRAM_VS ) );
	ASSERT_EQ( vs.m_InputSignatures.Count(), nDynamic );
	EXPECT_EQ( vs.m_InputSignatures[0], -1 );
	// Render states belong to the pixel program, so the vertex program gets no entries for them,
	// just as the input signatures are its own.
	EXPECT_EQ( vs.m_RasterizerStates.Count(), 0 );
}

TEST_F( KcsCache, DamagedBlockFailsItsAcquisitionAndFreesTheEntry )
{
	const std::string path = KcsFile( "materials/shaders/kfx", 2 );
	std::string bytes = ReadBytes( path );
	const uint32_t nOffset = Ps().m_kcsStaticComboOffsets[1];
	const int32_t nLying = 0x7FFFFFFF;
	// Writes the largest 32-bit signed integer over the first four bytes of block 1. The directory
	// in memory stays correct, so the block is found and read, and the failure comes from its
	// contents.
	memcpy( &bytes[nOffset], &nLying, 4 );
	WriteBytes( path, bytes );
	const std::string errors = KfxErrorsOf( [&] { EXPECT_EQ( AcquireStaticComboData( Ps(), 1, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false ), -1 ); } );
	EXPECT_NE( errors.find( "Error loading static combo data from KCS file!" ), std::string::npos ) << errors;
	ASSERT_EQ( Ps().m_staticComboDataArray.Count(), 1 );
	EXPECT_TRUE( Ps().m_staticComboDataArray[0].m_nValueAndFlags & KFX_STATIC_COMBO_FREE );
	EXPECT_EQ( Ps().m_staticComboIdArray[0], -1 );
	// The other blocks are still good.
	EXPECT_GE( AcquireStaticComboData( Ps(), 2, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false ), 0 );
}

TEST_F( KcsCache, DevelopmentModeRefusesAProgramFileRewrittenSinceLoading )
{
	// The command line belongs to the whole process, so changing it here would affect other tests.
	// The result is passed out as text on the error stream, because variables set in the other
	// process would not come back.
	EXPECT_IN_FRESH_PROCESS( "refused", [&] {
		PlinTest_SetCommandLine( "game.exe -dev" );
		// Returns without printing, so a run in which development mode did not switch on cannot
		// pass for a refusal.
		if ( !KfxIsDevelopmentMode() )
			return;
		m_Shader.data.m_Programs[2].m_ProgramDigests[2][1] ^= 1;
		WriteKcsFiles( m_Shader, "materials/shaders/kfx" );
		const std::string errors = KfxErrorsOf( [&] {
			if ( AcquireStaticComboData( Ps(), 1, m_Data, KFX_PROGRAM_PS, nullptr, nullptr, false ) == -1 )
				fprintf( stderr, "refused\n" );
		} );
		fprintf( stderr, "%s", errors.c_str() );
	} );
}

// ---------------------------------------------------------------------------
// Feature combo queries

TEST_F( KcsCache, FeatureComboAttributesAndVariablesComeFromItsEntry )
{
	// Record 0 binds variables 0, 1 and 2 with none of them leading.
	m_Shader.data.m_Programs[0].m_staticComboDataArray[0].m_BindingList.m_nFirstPosition = 0;
	WriteKcsFiles( m_Shader, "materials/shaders/kfx" );
	// The fixture has already loaded the files as they were before. Resetting first makes the
	// gathers below see the rewritten record and an empty cache.
	ResetShaderFileData( m_Data );
	ASSERT_TRUE( LoadShaderFromKcs( m_Data, "materials/water.kfx", kTarget, KFX_LOAD_FEATURES_DIRECTORY, false ) );
	// Program 0's rule: ChildOf( B, A ). B = 1 without A is cleared to 0, naming feature combo 0.
	CUtlVector<int16_t> values;
	values.AddToTail( 0 );
	values.AddToTail( 1 );
	CUtlVector<KfxShaderAttribute_t> attributes;
	ASSERT_TRUE( GatherFeatureComboAttributes( m_Data, attributes, values, nullptr, false ) );
	EXPECT_EQ( values[1], 0 ) << "the feature rules apply to the values";
	const KfxStaticComboData_t &written = m_Shader.data.m_Programs[0].m_staticComboDataArray[0];
	ASSERT_EQ( attributes.Count(), written.m_Attributes.Count() );
	for ( int i = 0; i < attributes.Count(); ++i )
		EXPECT_TRUE( AttributesEqual( attributes[i], written.m_Attributes[i] ) );
	// Bindings of record 0 name variables 0, 1 and 2: only 0 is set by the artist; 2 is not in the table.
	CUtlVector<uint32_t> variables;
	ASSERT_TRUE( GatherFeatureComboVariables( m_Data, variables, values, nullptr, false ) );
	ASSERT_EQ( variables.Count(), 1 );
	EXPECT_EQ( variables[0], 0u );
	const int32_t e = FindStaticComboDataIndex( m_Data.m_Programs[0], 0 );
	ASSERT_GE( e, 0 );
	EXPECT_EQ( m_Data.m_Programs[0].m_staticComboDataArray[e].m_nReferenceCount.load(), 2 ) << "each gather keeps its reference";

	// Feature combo 1 is not in the features file: the gathers fail.
	values[0] = 1;
	values[1] = 0;
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( GatherFeatureComboAttributes( m_Data, attributes, values, nullptr, false ) );
	EXPECT_FALSE( GatherFeatureComboVariables( m_Data, variables, values, nullptr, false ) );
	PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	// The vector held the attributes of the earlier successful gather, so a count of zero shows
	// that a failed gather clears its output. The combo is absent because the features file lists
	// even ids: 0, 2, 4 and 6.
	EXPECT_EQ( attributes.Count(), 0 );
}

// A loader that answers from fixed data and records which static combo and program it was asked
// for. It returns false for the program index in m_nRefuse; the default of -1 matches none of the
// programs asked for.
class FakeLoader : public IKfxStaticComboLoader
{
public:
	const CUtlVector<uint32_t> &GetStaticComboIds() override { return m_Ids; }
	bool FillCompiledProgram( const KfxShaderFileData_t &, uint32_t nId, int nProgramIndex, KfxCompiledProgramDescription_t &d, int ) override
	{
		m_Asked.push_back( { nId, nProgramIndex } );
		if ( nProgramIndex == m_nRefuse )
			return false;
		// The vertex program names one artist variable and the other programs share a second name,
		// so merging duplicates can be seen. The viewport variable is added for every program and
		// has to be filtered out.
		d.m_Variables.AddToTail( kcstest::Variable( nProgramIndex == 1 ? "g_vTint" : "g_vOther", KFX_SOURCE_SET_BY_ARTIST ) );
		d.m_Variables.AddToTail( kcstest::Variable( "g_flSystem", KFX_SOURCE_VIEWPORT ) );
		KfxShaderAttribute_t a;
		snprintf( a.m_szName, 64, "Level" );
		a.m_nNameToken = 5;
		a.SetInt( nProgramIndex == 1 ? 1 : 2 );
		d.m_Attributes.AddToTail( a );
		return true;
	}
	CUtlVector<uint32_t> m_Ids;
	std::vector<std::pair<uint32_t, int>> m_Asked;
	int m_nRefuse = -1;
};

TEST_F( KcsTree, WithoutCompiledFeaturesTheLoaderDescribesTheLastStaticCombo )
{
	KfxShaderFileData_t data;
	FakeLoader loader;
	loader.m_Ids.AddToTail( 4 );
	loader.m_Ids.AddToTail( 9 );
	CUtlVector<int16_t> values;
	CUtlVector<KfxShaderAttribute_t> attributes;
	ASSERT_TRUE( GatherFeatureComboAttributes( data, attributes, values, &loader, false ) );
	// One call for each of the programs 1 to 5; the features program is not asked for. The id is
	// 9, the last in the list, and not 4.
	ASSERT_EQ( loader.m_Asked.size(), 5u );
	EXPECT_EQ( loader.m_Asked[0].first, 9u );
	EXPECT_EQ( loader.m_Asked[4].second, 5 );
	// Level 1 from the vertex program, level 2 from each other one: two distinct attributes.
	EXPECT_EQ( attributes.Count(), 2 );
	CUtlVector<uint32_t> variables;
	ASSERT_TRUE( GatherFeatureComboVariables( data, variables, values, &loader, false ) );
	// g_vTint and g_vOther are the artist's: indices 0 and 1 of the collected list.
	ASSERT_EQ( variables.Count(), 2 );
	EXPECT_EQ( variables[1], 1u );
	// Programs 1 and 2 have already delivered their data when program 3 refuses, so the empty
	// results below show that partial output is thrown away.
	loader.m_nRefuse = 3;
	EXPECT_FALSE( GatherFeatureComboAttributes( data, attributes, values, &loader, false ) );
	EXPECT_EQ( attributes.Count(), 0 );
	CUtlVector<KfxVariableDescription_t> collected;
	CollectArtistVariablesOnly( data, collected, &loader );
	EXPECT_EQ( collected.Count(), 0 ) << "a refusal ends the collection empty";
}

// Blockers of feature options: for each option, the first rule that blocks it.
TEST( KfxFeatureOptionBlockers, FirstBlockingRulePerOption )
{
	using kcstest::Rule;
	KfxShaderFileData_t data;
	CUtlVector<KfxCombo_t> &f = data.m_Programs[0].m_staticComboArray;
	// Feature A has the options 0 and 1, B has 0 to 2 and C has 0 and 1. This is why the expected
	// lists have two, three and two entries.
	f.AddToTail( kcstest::Combo( "A", 0, 1 ) );
	f.AddToTail( kcstest::Combo( "B", 0, 2 ) );
	f.AddToTail( kcstest::Combo( "C", 0, 1 ) );
	CUtlVector<KfxComboRule_t> &rules = data.m_Programs[0].m_staticComboRuleArray;
	struct Case_t
	{
		const char *m_pszWhat;
		std::vector<KfxComboRule_t> m_Rules;
		std::vector<int16_t> m_Values;
		std::vector<std::vector<int32_t>> m_Expected;
	};
	// Each expected list holds one number per option: -1 when the option is free, otherwise the
	// index of the first rule that blocks it. In a rule, the second number of an argument pair is
	// the feature's index, and a value of -1 names no particular option. In the first case B = 2
	// needs A, A is 0, and so the third entry of B is rule 0.
	const Case_t cases[] = {
		{ "Requires1( B==2, A ) with A off blocks B's option 2",
			{ Rule( KFX_RULE_REQUIRES_N, 1, { { 1, 1 }, { 1, 0 } }, { 2, -1 }, 1 ) }, { 0, 0, 0 }, { { -1, -1 }, { -1, -1, 0 }, { -1, -1 } } },
		{ "the same with A on blocks nothing", { Rule( KFX_RULE_REQUIRES_N, 1, { { 1, 1 }, { 1, 0 } }, { 2, -1 }, 1 ) }, { 1, 0, 0 },
			{ { -1, -1 }, { -1, -1, -1 }, { -1, -1 } } },
		{ "ChildOf( C, A ) with A off blocks every option of C", { Rule( KFX_RULE_CHILD_OF, 1, { { 1, 2 }, { 1, 0 } }, {}, 1 ) }, { 0, 1, 0 },
			{ { -1, -1 }, { -1, -1, -1 }, { 0, 0 } } },
		{ "Allow1( A, C ) with A on blocks C; the first rule wins",
			{ Rule( KFX_RULE_ALLOW_N, 1, { { 1, 0 }, { 1, 2 } }, {}, 1 ), Rule( KFX_RULE_CHILD_OF, 1, { { 1, 2 }, { 1, 1 } }, {}, 1 ) }, { 1, 0, 0 },
			{ { -1, -1 }, { -1, -1, -1 }, { 0, 0 } } },
		{ "Allow1( A, C ) with C on blocks A (off before the last active one)", { Rule( KFX_RULE_ALLOW_N, 1, { { 1, 0 }, { 1, 2 } }, {}, 1 ) },
			{ 0, 0, 1 }, { { 0, 0 }, { -1, -1, -1 }, { -1, -1 } } },
		{ "an option value outside the feature blocks nothing", { Rule( KFX_RULE_REQUIRES_N, 1, { { 1, 1 }, { 1, 0 } }, { 9, -1 }, 1 ) }, { 0, 0, 0 },
			{ { -1, -1 }, { -1, -1, -1 }, { -1, -1 } } },
		{ "an argument outside the features blocks nothing", { Rule( KFX_RULE_REQUIRES_N, 1, { { 1, 7 }, { 1, 0 } }, { -1, -1 }, 1 ) }, { 0, 0, 0 },
			{ { -1, -1 }, { -1, -1, -1 }, { -1, -1 } } },
	};
	for ( const Case_t &c : cases )
	{
		// The rules live in data shared by the cases. Leftovers would block options in later cases
		// and shift the rule indices they expect.
		rules.RemoveAll();
		for ( const KfxComboRule_t &r : c.m_Rules )
			rules.AddToTail( r );
		CUtlVector<int16_t> values;
		for ( int16_t v : c.m_Values )
			values.AddToTail( v );
		CUtlVector<CUtlVector<int32_t>> out;
		GetFeatureOptionBlockers( data, values, &out );
		ASSERT_EQ( size_t( out.Count() ), c.m_Expected.size() ) << c.m_pszWhat;
		for ( size_t i = 0; i < c.m_Expected.size(); ++i )
		{
			std::vector<int32_t> got( out[int( i )].begin(), out[int( i )].end() );
			EXPECT_EQ( got, c.m_Expected[i] ) << c.m_pszWhat << ", feature " << i;
		}
	}
	rules.RemoveAll();
	// The argument pairs start with 2 where the feature rules above have 1, which makes this a
	// rule of another kind and triggers the second error.
	rules.AddToTail( Rule( KFX_RULE_CHILD_OF, 2, { { 2, 0 }, { 2, 1 } } ) );
	CUtlVector<int16_t> values;
	values.AddToTail( 0 );
	const std::string errors = KfxErrorsOf( [&] {
		// The null output is reported and the call returns, so the second call, with a real
		// vector, can reach the check of the rule's kind. Both messages are collected in the same
		// text.
		GetFeatureOptionBlockers( data, values, nullptr );
		CUtlVector<CUtlVector<int32_t>> out;
		GetFeatureOptionBlockers( data, values, &out );
	} );
	EXPECT_NE( errors.find( "*** kfx_common(6967): Programmer Error! NULL pointer passed into function!" ), std::string::npos );
	EXPECT_NE( errors.find( "*** kfx_common(6993): Programmer Error! Non feature rule found in feature rule array!" ), std::string::npos );
}
} // namespace
