// Resource names: file paths to names (relative, under the game tree, under the
// content roots), fix-up with and without a type, compiled names and full paths,
// ids and hashes, and manifest names.
#include <gtest/gtest.h>

#include <string>

#include "host/filesystem.h"
#include "host/resourcefilewriter.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/murmurhash2.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlstring.h"
#include "resourcefile/resourcefile.h"
#include "tests/common/scopedtempdir.h"

namespace
{
// Gives each test its own temporary directory with a game tree and a content tree, a host file
// system installed as the library's global one, and a captured log. Tests build absolute paths
// from Game() and Content(), because the directory is only known at run time.
class ResourceNameTest : public ::testing::Test
{
protected:
	// The content tree is registered under both CONTENTROOT and CONTENT. The search paths go in
	// before the global pointer is set, so the library first sees a file system that already knows
	// its roots. Log capture starts last, which keeps the setup out of the log the cases examine.
	void SetUp() override
	{
		m_pFileSystem = &m_FileSystem;
		m_pFileSystem->AddSearchPath( "GAME", Game().c_str() );
		m_pFileSystem->AddSearchPath( "CONTENTROOT", Content().c_str() );
		m_pFileSystem->AddSearchPath( "CONTENT", Content().c_str() );
		g_pFullFileSystem = m_pFileSystem;
		PlinTest_CaptureLog( true );
	}
	// The global pointer must be cleared here because it refers to a member that dies with the
	// fixture. Left set, it would dangle into the next test.
	void TearDown() override
	{
		PlinTest_CaptureLog( false );
		g_pFullFileSystem = nullptr;
	}
	// The warning logged since the last look holds the text, or nothing was logged when it is null.
	static void ExpectWarning( const char *pszWarning, const std::string &context )
	{
		std::string log = PlinTest_TakeLogText();
		// With a null warning the whole log has to be empty, so text left over from an earlier
		// call also fails the case. Each call under test is therefore followed directly by its own
		// check.
		if ( pszWarning )
			EXPECT_NE( log.find( pszWarning ), std::string::npos ) << context << ": " << log;
		else
			EXPECT_EQ( log, "" ) << context;
	}
	std::string Game() const { return m_Dir.Path() + "/game"; }
	std::string Content() const { return m_Dir.Path() + "/content"; }

	CScopedTempDir m_Dir;
	// Must stay declared after m_Dir: members are initialised in declaration order and this
	// initialiser reads the directory's path.
	CHostFileSystem m_FileSystem{ m_Dir.Path().c_str() };
	CHostFileSystem *m_pFileSystem = nullptr;
};
} // namespace

// Only inputs that can be made relative to a known root keep their folders; other absolute paths
// fall back to the bare file name with a warning. The compiled suffix is dropped from paths under
// the game tree, while the input that is already relative, "materials/a.ktex_c", keeps it.
TEST_F( ResourceNameTest, FileNamesBecomeResourceNames )
{
	struct Case_t
	{
		std::string in;
		const char *out;
		const char *warning;   // a text the warning holds, or null for none
	} cases[] = {
		{ Game() + "/materials/a.ktex_c", "materials/a.ktex", nullptr },
		{ m_Dir.Path() + "/elsewhere/materials/a.ktex_c", "a.ktex", "does not lie under the mod search path" },
		{ "materials/a.ktex_c", "materials/a.ktex_c", nullptr },
		{ "materials\\sub\\..\\a.ktex", "materials/a.ktex", nullptr },
		{ Content() + "/mymod/materials/b.png", "mymod/materials/b.png", nullptr },
		{ m_Dir.Path() + "/other/c.png", "c.png", "could not be made content-relative" },
		{ "x._c", "", "Invalid extension specified in file name \"x._c\"" },
		{ "noext", "", "Invalid extension specified" },
		{ "*generated", "", nullptr },   // exempt: no warning
		{ "*a._c", "", nullptr },
		{ "", "", nullptr },
	};
	for ( const Case_t &c : cases )
	{
		// Filled beforehand so that an expected empty result proves the function wrote to the
		// buffer.
		char out[512] = "junk";
		GenerateResourceNameFromFileName( c.in.c_str(), out, sizeof( out ) );
		EXPECT_STREQ( out, c.out ) << c.in;
		ExpectWarning( c.warning, c.in );
	}
	char out[512];
	// The typed form replaces the source extension with the one of the type, so "png" becomes
	// "ktex", and turns the backslash as well.
	GenerateResourceNameFromFileNameAndType( "materials\\a.png", RESOURCE_TYPE_TEXTURE, out, sizeof( out ) );
	EXPECT_STREQ( out, "materials/a.ktex" );
}

// With a type, a missing extension is added and a wrong one refused; without a type, a missing
// extension is the error. Refusals empty the output. Letter case survives fix-up and does not
// count against the extension, as "A.KTEX" shows, yet the same name is not normalized further
// down.
TEST_F( ResourceNameTest, FixupChecksTheExtensionAgainstTheType )
{
	struct Case_t
	{
		const char *in;
		ResourceType_t type;   // 0: the untyped form
		bool ok;
		const char *out;
		const char *warning;
	} cases[] = {
		{ "Materials\\A.KTEX", RESOURCE_TYPE_TEXTURE, true, "Materials/A.KTEX", nullptr },
		{ "a", RESOURCE_TYPE_TEXTURE, true, "a.ktex", nullptr },
		{ "a.png", RESOURCE_TYPE_TEXTURE, false, "", "has the incorrect extension \"png\" for the specified resource type (expected \"ktex\")" },
		{ "/abs/a.ktex", RESOURCE_TYPE_TEXTURE, false, "", "Illegal full path passed in (\"/abs/a.ktex\")" },
		{ "", RESOURCE_TYPE_TEXTURE, true, "", nullptr },
		{ "a", 0, false, "", "Illegal path, missing extension passed in (\"a\")" },
		{ "dir//a.ktex", 0, true, "dir/a.ktex", nullptr },
		{ "/abs/a.ktex", 0, false, "", "Illegal full path" },
	};
	for ( const Case_t &c : cases )
	{
		char out[512] = "junk";
		// Type 0 is never passed to the typed overload here; it only selects the overload without
		// a type.
		bool bOk = c.type ? FixupResourceName( c.in, c.type, out, sizeof( out ) ) : FixupResourceName( c.in, out, sizeof( out ) );
		EXPECT_EQ( bOk, c.ok ) << c.in;
		EXPECT_STREQ( out, c.out ) << c.in;
		ExpectWarning( c.warning, c.in );
	}
	EXPECT_FALSE( IsResourceNameNormalized( "Materials\\A.KTEX" ) );
	EXPECT_TRUE( IsResourceNameNormalized( "materials/a.ktex" ) );
	EXPECT_TRUE( IsResourceNameNormalized( nullptr ) );
	EXPECT_FALSE( IsResourceNameNormalized( "/materials/a.ktex" ) );

	CUtlHeapString name;
	EXPECT_TRUE( FixupResourceNameToUtlString( "materials\\a", RESOURCE_TYPE_TEXTURE, name ) );
	EXPECT_STREQ( name.Get(), "materials/a.ktex" );
	// The string still holds the name from the successful call above, so the empty result shows
	// that a refusal clears it.
	EXPECT_FALSE( FixupResourceNameToUtlString( "materials\\a.png", RESOURCE_TYPE_TEXTURE, name ) );
	EXPECT_STREQ( name.Get(), "" );
	PlinTest_TakeLogText();
}

TEST_F( ResourceNameTest, IdsHashTheFixedUpName )
{
	EXPECT_EQ( ComputeResourceId( "" ), 0u );
	EXPECT_EQ( ComputeResourceId( nullptr ), 0u );
	EXPECT_EQ( ComputeResourceId( "a" ), 0u );   // no extension: no name, no id
	ResourceId_t id = ComputeResourceId( "a.ktex" );
	EXPECT_NE( id, 0u );
	// The id is the 64-bit hash of the fixed-up name's 6 characters, without the terminator. Typed
	// names are fixed up first, so "a" and "dir\\..\\a.ktex" both reach "a.ktex" and share this
	// id.
	EXPECT_EQ( id, MurmurHash2_64( "a.ktex", 6, 0xedabcdef ) );
	EXPECT_EQ( ComputeResourceIdForTypedName( RESOURCE_TYPE_TEXTURE, "a" ), id );
	EXPECT_EQ( ComputeResourceIdForTypedName( RESOURCE_TYPE_TEXTURE, "dir\\..\\a.ktex" ), id );
	EXPECT_EQ( ComputeResourceIdForTypedName( 0, "a.ktex" ), 0u );
	EXPECT_EQ( ComputeResourceNameHash32( "" ), 0u );
	// The 32-bit hash takes the 11 characters as they are given, capitals included.
	EXPECT_EQ( ComputeResourceNameHash32( "Materials/A" ), MurmurHash2( "Materials/A", 11, 0xbaadfeed ) );
	PlinTest_TakeLogText();
}

TEST_F( ResourceNameTest, CompiledNamesAndFullPaths )
{
	EXPECT_TRUE( IsCompiledResourceFileName( "a" ) );
	EXPECT_TRUE( IsCompiledResourceFileName( "a.ktex_c" ) );
	EXPECT_FALSE( IsCompiledResourceFileName( "a._c" ) );   // too short to be a compiled extension
	EXPECT_FALSE( IsCompiledResourceFileName( "a.ktex" ) );
	char out[512];
	const char *pszCompiled = "materials/a.ktex_c";
	// Compares pointers, not text: a name that is already compiled comes back as the caller's own
	// string, so the result need not be the buffer.
	EXPECT_EQ( GetCompiledResourceFileName( pszCompiled, out, sizeof( out ) ), pszCompiled );
	EXPECT_STREQ( GetCompiledResourceFileName( "materials/a.ktex", out, sizeof( out ) ), "materials/a.ktex_c" );
	EXPECT_STREQ( GetResourceFileName( "materials/a.ktex", 0, out, sizeof( out ) ), "materials/a.ktex" );
	EXPECT_STREQ( GetResourceFileName( "materials/a.ktex", 1, out, sizeof( out ) ), "materials/a.ktex_c" );

	// Only the compiled file exists on disk. The lookup with 1 therefore finds it, while the
	// lookup with 0 fails and empties the buffer.
	ASSERT_TRUE( HostWriteFile( Game() + "/materials/a.ktex_c", { 1, 2, 3 } ) );
	EXPECT_TRUE( GetResourceFileFullPath( "materials/a.ktex", 1, out, sizeof( out ) ) );
	EXPECT_EQ( std::string( out ), Game() + "/materials/a.ktex_c" );
	EXPECT_FALSE( GetResourceFileFullPath( "materials/a.ktex", 0, out, sizeof( out ) ) );
	EXPECT_STREQ( out, "" );
	g_pFullFileSystem = nullptr;
	EXPECT_FALSE( GetResourceFileFullPath( "materials/a.ktex", 1, out, sizeof( out ) ) );

	EXPECT_FALSE( MakeContentRelativeResourcePath( ( Content() + "/m/x/y.png" ).c_str(), out ) );
	EXPECT_STREQ( out, "" );   // the roots come from the file system, which is gone
	// Restoring the pointer makes the same call succeed, which shows that the roots are looked up
	// on each call.
	g_pFullFileSystem = m_pFileSystem;
	EXPECT_TRUE( MakeContentRelativeResourcePath( ( Content() + "/m/x/y.png" ).c_str(), out ) );
	EXPECT_STREQ( out, "m/x/y.png" );
}

TEST_F( ResourceNameTest, CodeBasedManifestNamesTakeTheirExtension )
{
	char out[512];
	// An existing extension is replaced and a missing one appended. The value 7 is neither of the
	// two named kinds: the name is then copied unchanged and the error is logged.
	GenerateCodeBasedManifestName( out, sizeof( out ), "maps/x.kmap", CODE_BASED_MANIFEST_RESOURCE_NAME );
	EXPECT_STREQ( out, "maps/x.krnmd" );
	GenerateCodeBasedManifestName( out, sizeof( out ), "maps/x", CODE_BASED_MANIFEST_RESOURCE_GROUP );
	EXPECT_STREQ( out, "maps/x.krgrp" );
	GenerateCodeBasedManifestName( out, sizeof( out ), "maps/x.kmap", CodeBasedManifestType_t( 7 ) );
	EXPECT_STREQ( out, "maps/x.kmap" );
	EXPECT_NE( PlinTest_TakeLogText().find( "GenerateCodeBasedManifestName: Invalid CodeBasedManifestType_t 7" ), std::string::npos );
}
