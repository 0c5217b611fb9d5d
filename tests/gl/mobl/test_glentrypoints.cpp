// The entry-point loader: the real driver (llvmpipe), and through the fake driver the
// paths llvmpipe cannot show (missing entry points and extensions, vendor strings, the
// opt-in and opt-out switches).
#include "tests/common/glmtestfixture.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plin0/logging.h"

namespace
{
// Every entry point of the table with whether it is required.
struct EntryPoint_t
{
	// The macro's stringised argument, so it matches the member's spelling exactly.
	// OptInAndOptOutSwitches compares it to find the first and last member of a group.
	const char *m_pszName;
	bool m_bRequired;
	// Reads this entry's member out of a given table as an untyped pointer, so one loop can test
	// members of different function types. Null means the table holds no address for it.
	void *( *m_pfnGet )( const GLEntryPoints_t * );
};

// The group and flag slots of GLM_ENTRYPOINT_LIST expand to nothing, so only the entry points
// leave an initialiser, in the order of the list. The walk over a group in OptInAndOptOutSwitches
// depends on that order.
#define TEST_NO_GROUP( a, b )
#define TEST_NO_FLAG( name, a, b )
// The lambda captures nothing, which is what lets it convert to the plain function pointer in
// m_pfnGet.
#define TEST_ENTRY( fn, bRequired ) \
	{ #fn, bRequired, []( const GLEntryPoints_t *p ) { return reinterpret_cast<void *>( p->fn ); } },
#define TEST_REQUIRED( fn ) TEST_ENTRY( fn, true )
#define TEST_OPTIONAL( fn ) TEST_ENTRY( fn, false )
const EntryPoint_t s_EntryPoints[] = {
	GLM_ENTRYPOINT_LIST( TEST_NO_GROUP, TEST_NO_FLAG, TEST_NO_FLAG, TEST_REQUIRED, TEST_OPTIONAL )
};

// Runs body and returns what reached stderr meanwhile. The test framework allows one stderr
// capture at a time, so body must not start another or call this function again.
std::string Stderr( const std::function<void()> &body )
{
	testing::internal::CaptureStderr();
	body();
	return testing::internal::GetCapturedStderr();
}

// Maps the null that stands for "no error" to a printable text, so that a case expecting no error
// goes through the same string comparison as the others.
const char *LoaderErrorText()
{
	const char *psz = GetGLLoaderError();
	return psz ? psz : "(none)";
}
} // namespace

TEST( GLEntryPointTable, HoldsTheListedEntryPoints )
{
	int nRequired = 0, nOptional = 0;
	for ( const auto &ep : s_EntryPoints )
		( ep.m_bRequired ? nRequired : nOptional )++;
	// Fixed totals: adding or removing a line of the list, or moving one between required and
	// optional, fails here until the number is changed with it. The list itself must give 82
	// optional ones, as 82 + 2 = 84.
	EXPECT_EQ( nRequired, 217 );
	EXPECT_EQ( nOptional + 2, 84 ) << "with the two of the GLX renderer query";
}

using GLEntryPoints = GLMTest;

TEST_F( GLEntryPoints, LoadOnLlvmpipe )
{
	std::string err;
	GLEntryPoints_t *pGL = nullptr;
	// The load runs inside the capture because the loader reports each required entry point it
	// cannot find on stderr. The text is searched below for such a report.
	err = Stderr( [&] { pGL = GetGLEntryPoints( 3, 3 ); } );
	ASSERT_NE( pGL, nullptr );
	EXPECT_EQ( GetGLEntryPoints( 3, 3 ), pGL ) << "later calls answer the same table";
	EXPECT_EQ( GetGLEntryPointsIfLoaded(), pGL );
	EXPECT_EQ( GetGLLoaderError(), nullptr ) << GetGLLoaderError();
	EXPECT_EQ( err.find( "Could not find" ), std::string::npos ) << err;

	// The table carries the driver's own version, 4.5, and not the 3.3 passed in. The arguments
	// only say up to which version missing entry points are an error, as
	// MissingRequiredEntryPoints shows.
	EXPECT_EQ( pGL->m_nMajor, 4 );
	EXPECT_EQ( pGL->m_nMinor, 5 );
	EXPECT_EQ( pGL->m_nRelease, 0 );
	EXPECT_EQ( pGL->m_nDriverProvider, uint32_t( GLDRIVER_VENDOR_OTHER ) );
	EXPECT_STREQ( pGL->m_pszVendor, reinterpret_cast<const char *>( pGL->glGetString( GL_VENDOR ) ) );
	EXPECT_STREQ( pGL->m_pszRenderer, reinterpret_cast<const char *>( pGL->glGetString( GL_RENDERER ) ) );
	EXPECT_STREQ( pGL->m_pszVersion, reinterpret_cast<const char *>( pGL->glGetString( GL_VERSION ) ) );
	EXPECT_STREQ( pGL->m_pszShadingLanguageVersion, "4.50" );

	// Copied in version order, so the index in a failure message can be read back: 0 is 1.0, 6 is
	// 2.0, 11 is 3.3 and 15 is 4.3.
	const bool versions[] = { pGL->m_bHave_OpenGL_1_0, pGL->m_bHave_OpenGL_1_1, pGL->m_bHave_OpenGL_1_2,
		pGL->m_bHave_OpenGL_1_3, pGL->m_bHave_OpenGL_1_4, pGL->m_bHave_OpenGL_1_5, pGL->m_bHave_OpenGL_2_0,
		pGL->m_bHave_OpenGL_2_1, pGL->m_bHave_OpenGL_3_0, pGL->m_bHave_OpenGL_3_1, pGL->m_bHave_OpenGL_3_2,
		pGL->m_bHave_OpenGL_3_3, pGL->m_bHave_OpenGL_4_0, pGL->m_bHave_OpenGL_4_1, pGL->m_bHave_OpenGL_4_2,
		pGL->m_bHave_OpenGL_4_3 };
	for ( size_t i = 0; i < std::size( versions ); ++i )
		EXPECT_TRUE( versions[i] ) << "version flag " << i;
	for ( const auto &ep : s_EntryPoints )
	{
		// Optional members may rightly be null on this driver, as glNamedBufferDataEXT is below,
		// so they are left out.
		if ( ep.m_bRequired )
		{
			EXPECT_NE( ep.m_pfnGet( pGL ), nullptr ) << ep.m_pszName;
		}
	}

	// What llvmpipe's core context has, lacks, and has only on request.
	EXPECT_TRUE( pGL->m_bHave_GL_KHR_debug && pGL->m_bHave_GL_ARB_debug_output && pGL->m_bHave_GL_ARB_texture_storage );
	EXPECT_TRUE( pGL->m_bHave_GL_EXT_texture_compression_s3tc && pGL->m_bHave_GL_EXT_texture_sRGB_decode );
	EXPECT_TRUE( pGL->m_bHave_GL_ARB_buffer_storage && pGL->m_bHave_GL_ARB_copy_image );
	EXPECT_NE( pGL->glTexStorage2D, nullptr );
	EXPECT_FALSE( pGL->m_bHave_GL_EXT_direct_state_access );
	EXPECT_EQ( pGL->glNamedBufferDataEXT, nullptr );
	EXPECT_FALSE( pGL->m_bHave_GL_NVX_gpu_memory_info || pGL->m_bHave_GL_ATI_meminfo || pGL->m_bHave_GL_ARB_compatibility );
	EXPECT_FALSE( pGL->m_bHave_GL_AMD_pinned_memory ) << "present, but only taken with -gl_amd_pinned_memory";

	// The table works: a clear through it reads back.
	pGL->glClearColor( 1.0f, 0.0f, 0.0f, 1.0f );
	pGL->glClear( GL_COLOR_BUFFER_BIT );
	GLubyte px[4] = {};
	// Reads back with the directly linked function, so the clear made through the table is checked
	// by a call that does not depend on it. The array starts zeroed, so a 255 in red must come
	// from the read.
	glReadPixels( 1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px );
	EXPECT_EQ( px[0], 255 );
	EXPECT_EQ( pGL->glGetError(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLEntryPoints, MissingRequiredEntryPoints )
{
	struct Case
	{
		// Names the fake driver will not answer. The first one decides whether the extra checks at
		// the end of the loop run, so "glBindSampler" has to stand first in its rows.
		std::vector<std::string> m_Missing;
		// The version asked for. Where several versions lack something, the expected error names
		// the lowest: glBindSampler (3.3) together with glCopyBufferSubData gives the v3.1 text,
		// and together with glClear the basic one.
		int m_nMajor, m_nMinor;
		const char *m_pszError;   // null: none
	} cases[] = {
		{ { "glBindSampler" }, 3, 3, "Missing OpenGL v3.3 required entrypoints." },
		{ { "glBindSampler" }, 3, 2, nullptr },   // 3.3 is not asked for
		{ { "glBindSampler" }, 4, 1, "Missing OpenGL v3.3 required entrypoints." },
		{ { "glBindSampler", "glCopyBufferSubData" }, 3, 3, "Missing OpenGL v3.1 required entrypoints." },
		{ { "glBindSampler", "glClear" }, 3, 3, "Missing basic OpenGL v1.0 -> v2.0 required OpenGL functionality." },
		{ { "glBindVertexArray" }, 2, 1, nullptr },
		{ { "glBindVertexArray" }, 3, 0, "Missing OpenGL v3.0 required entrypoints." },
	};
	for ( const Case &c : cases )
	{
		FakeGLDriver &fake = FakeGLDriver::Install();
		// The names are inserted, not assigned, so each case needs a driver with nothing missing
		// yet. Were glClear left over from the fifth case, the sixth, which expects no error,
		// would get the basic one.
		fake.m_Missing.insert( c.m_Missing.begin(), c.m_Missing.end() );
		GLEntryPoints_t *pGL = nullptr;
		std::string err = Stderr( [&] { pGL = Reload( c.m_nMajor, c.m_nMinor ); } );
		// The last name is used because the first is "glBindSampler" in five rows and would not
		// tell them apart.
		std::string what = c.m_Missing.back() + " for " + std::to_string( c.m_nMajor ) + "." + std::to_string( c.m_nMinor );
		// Each missing name is reported on stderr even when its version was not asked for, as
		// glBindSampler is with 3.2. Only the recorded error depends on the version requested.
		for ( const auto &name : c.m_Missing )
			EXPECT_NE( err.find( "Could not find required OpenGL entry point '" + name + "'!\n" ), std::string::npos ) << what;
		EXPECT_STREQ( LoaderErrorText(), c.m_pszError ? c.m_pszError : "(none)" ) << what;
		if ( c.m_Missing[0] == "glBindSampler" )
		{
			// One missing member clears the flag of its version, whatever version was asked for.
			// It neither stops the look-up of the other 3.3 members nor touches the 3.2 flag.
			EXPECT_FALSE( pGL->m_bHave_OpenGL_3_3 ) << what;
			EXPECT_EQ( pGL->glBindSampler, nullptr ) << what;
			EXPECT_NE( pGL->glGenSamplers, nullptr ) << "the other members are still asked for";
			EXPECT_TRUE( pGL->m_bHave_OpenGL_3_2 ) << what;
		}
	}
}

TEST_F( GLEntryPoints, AbsentOptionalGroupStaysNullWithoutMessage )
{
	FakeGLDriver &fake = FakeGLDriver::Install();
	// Texture storage is core from 4.2, so a 3.3 driver has it only by listing the extension,
	// which the next line takes away.
	fake.m_Version = "3.3.0 Test";
	fake.m_RemovedExtensions = { "GL_ARB_texture_storage" };
	GLEntryPoints_t *pGL = nullptr;
	std::string err = Stderr( [&] { pGL = Reload(); } );
	EXPECT_FALSE( pGL->m_bHave_GL_ARB_texture_storage );
	EXPECT_EQ( pGL->glTexStorage1D, nullptr );
	EXPECT_EQ( pGL->glTexStorage2D, nullptr );
	EXPECT_EQ( pGL->glTexStorage3D, nullptr );
	EXPECT_EQ( fake.m_Lookups.count( "glTexStorage2D" ), 0u ) << "an optional member of an absent group is not asked for";
	// Nothing at all is written, unlike for a required entry point, where every missing name gets
	// its line.
	EXPECT_EQ( err, "" );
	EXPECT_EQ( GetGLLoaderError(), nullptr );
	EXPECT_FALSE( pGL->m_bHave_OpenGL_4_0 );
	EXPECT_TRUE( pGL->m_bHave_OpenGL_3_3 );
	// Extensions of later core versions now count only when listed.
	EXPECT_TRUE( pGL->m_bHave_GL_KHR_debug );
	// Core from 4.1, which this 3.3 driver does not reach, so the flag can only come from the
	// extension list.
	EXPECT_TRUE( pGL->m_bHave_GL_ARB_separate_shader_objects );
}

TEST_F( GLEntryPoints, MissingRequiredExtensionsLeaveTheLastOne )
{
	FakeGLDriver &fake = FakeGLDriver::Install();
	fake.m_RemovedExtensions = { "GL_EXT_texture_compression_s3tc", "GL_EXT_texture_sRGB_decode" };
	// Capturing has to start before the reload, because the warnings are logged while the table is
	// being loaded.
	PlinTest_CaptureLog( true );
	GLEntryPoints_t *pGL = Reload();
	auto lines = PlinTest_TakeLog();
	std::vector<std::string> warnings;
	for ( const auto &l : lines )
	{
		// Other channels and severities are skipped, so that unrelated log lines cannot upset the
		// exact count of two.
		if ( l.channel == "RenderSystem" && l.severity == LS_WARNING )
			warnings.push_back( l.text );
	}
	ASSERT_EQ( warnings.size(), 2u );
	EXPECT_EQ( warnings[0], "Required OpenGL extension \"GL_EXT_texture_compression_s3tc\" is not supported. Please update your OpenGL driver.\n" );
	EXPECT_EQ( warnings[1], "Required OpenGL extension \"GL_EXT_texture_sRGB_decode\" is not supported. Please update your OpenGL driver.\n" );
	// Only one error is kept, and each missing extension replaces the one before. The log
	// therefore has both warnings, while the error names the second, GL_EXT_texture_sRGB_decode.
	EXPECT_STREQ( LoaderErrorText(), "Required OpenGL extension GL_EXT_texture_sRGB_decode is missing." );
	EXPECT_FALSE( pGL->m_bHave_GL_EXT_texture_compression_s3tc );

	// A core extension is missing only below its core version.
	fake.m_RemovedExtensions = { "GL_ARB_separate_shader_objects" };
	// The removal set was assigned anew, so the two extensions from above are listed again. The
	// null that follows also shows that a reload does not carry the earlier error over.
	Reload();
	EXPECT_EQ( GetGLLoaderError(), nullptr );
	// Separate shader objects are core from 4.1. At 4.0 the same removal that passed a moment ago
	// becomes an error.
	fake.m_Version = "4.0.0 Test";
	Reload();
	EXPECT_STREQ( LoaderErrorText(), "Required OpenGL extension GL_ARB_separate_shader_objects is missing." );

	// Without localisation the error is still recorded.
	g_pLocalize = nullptr;
	// With no localiser the text is the raw token followed by the extension's name, instead of the
	// translated sentence.
	Reload();
	EXPECT_STREQ( LoaderErrorText(), "#OpenGL_RequiredExtensionMissing: GL_ARB_separate_shader_objects" );
}

TEST_F( GLEntryPoints, OptInAndOptOutSwitches )
{
	struct Case
	{
		const char *m_pszExtension;   // added to the driver's list (null: llvmpipe lists it)
		const char *m_pszCommandLine;
		bool m_bExpected;
	} cases[] = {
		{ "GL_EXT_direct_state_access", "", true },
		{ "GL_EXT_direct_state_access", "-gl_disable_dsa", false },
		{ "GL_NV_bindless_texture", "", false },
		{ "GL_NV_bindless_texture", "-gl_nv_bindless_texturing", true },
		{ nullptr, "", false },   // GL_AMD_pinned_memory
		{ nullptr, "-gl_amd_pinned_memory", true },
	};
	for ( const Case &c : cases )
	{
		FakeGLDriver &fake = FakeGLDriver::Install();
		if ( c.m_pszExtension )
			fake.m_AddedExtensions = { c.m_pszExtension };
		// The switches take effect while the table loads, so the command line is set before
		// Reload. It is set for rows without a switch too, or the switch of the row before would
		// still apply. The leading word takes the place of the program name.
		PlinTest_SetCommandLine( ( std::string( "kanva-test " ) + c.m_pszCommandLine ).c_str() );
		GLEntryPoints_t *pGL = Reload();
		std::string what = std::string( c.m_pszExtension ? c.m_pszExtension : "GL_AMD_pinned_memory" ) + " with '" + c.m_pszCommandLine + "'";
		// Stays null for GL_AMD_pinned_memory, where only the flag is checked and the walk over a
		// group is skipped.
		const char *pszPrefix = nullptr;
		bool bFlag = false;
		if ( !c.m_pszExtension )
			bFlag = pGL->m_bHave_GL_AMD_pinned_memory;
		else if ( std::string( c.m_pszExtension ) == "GL_EXT_direct_state_access" )
			bFlag = pGL->m_bHave_GL_EXT_direct_state_access, pszPrefix = "EXT";
		else
			bFlag = pGL->m_bHave_GL_NV_bindless_texture, pszPrefix = "NV";
		EXPECT_EQ( bFlag, c.m_bExpected ) << what;
		if ( !pszPrefix )
			continue;
		// Every entry point of the group follows its flag.
		const char *first = pszPrefix[0] == 'E' ? "glTextureParameterfEXT" : "glGetTextureHandleNV";
		const char *last = pszPrefix[0] == 'E' ? "glGetNamedBufferSubDataEXT" : "glIsTextureHandleResidentNV";
		// The flat table has no group marks, since TEST_NO_GROUP drops them, so a group is the run
		// from its first to its last name in list order. The switch goes on before the count and
		// off after it, so both end members are included.
		bool bInGroup = false;
		int nInGroup = 0;
		for ( const auto &ep : s_EntryPoints )
		{
			if ( std::string( ep.m_pszName ) == first )
				bInGroup = true;
			if ( bInGroup )
			{
				++nInGroup;
				EXPECT_EQ( ep.m_pfnGet( pGL ) != nullptr, c.m_bExpected ) << ep.m_pszName << ", " << what;
			}
			if ( std::string( ep.m_pszName ) == last )
				bInGroup = false;
		}
		// Guards the walk itself: if an end name no longer matched, the loop would check no member
		// or run on to the end of the table, and the count would show it.
		EXPECT_EQ( nInGroup, pszPrefix[0] == 'E' ? 19 : 9 );
	}
}

TEST_F( GLEntryPoints, VendorKindFromTheVendorString )
{
	struct Case
	{
		// "Corporation" contains "ati", so a loose search for ATI would take the NVIDIA and Intel
		// rows for AMD. Those rows hold the order or strictness of the matching in place.
		const char *m_pszVendor;
		uint32_t m_nKind;
	} cases[] = {
		{ "NVIDIA Corporation", GLDRIVER_VENDOR_NVIDIA },
		{ "ATI Technologies Inc.", GLDRIVER_VENDOR_AMD },
		{ "AMD", GLDRIVER_VENDOR_AMD },
		{ "Intel Corporation", GLDRIVER_VENDOR_INTEL },   // holds "ati" as well
		{ "Intel", GLDRIVER_VENDOR_INTEL },
		{ "Intel Open Source Technology Center", GLDRIVER_VENDOR_INTEL },
		{ "Apple Inc.", GLDRIVER_VENDOR_APPLE },
		{ "X.Org", GLDRIVER_VENDOR_OTHER },
		{ "Mesa/X.org", GLDRIVER_VENDOR_OTHER },
		{ "", GLDRIVER_VENDOR_OTHER },
	};
	for ( const Case &c : cases )
	{
		FakeGLDriver::Install().m_Vendor = c.m_pszVendor;
		GLEntryPoints_t *pGL = Reload();
		EXPECT_EQ( pGL->m_nDriverProvider, c.m_nKind ) << c.m_pszVendor;
		// The string is kept as the driver gave it, whatever kind was chosen. An empty vendor
		// stays an empty string and does not become null.
		EXPECT_STREQ( pGL->m_pszVendor, c.m_pszVendor );
	}
}

TEST_F( GLEntryPoints, VersionParsing )
{
	struct Case
	{
		const char *m_pszVersion;
		// A part that the string lacks reads as 0: "4.5 (Core Profile)..." gives 4, 5, 0, and a
		// text that does not start with a number gives 0, 0, 0.
		int m_nMajor, m_nMinor, m_nRelease;
	} cases[] = {
		{ "4.5 (Core Profile) Mesa 22.3.6", 4, 5, 0 },
		{ "3.3.0 NVIDIA 535.54.03", 3, 3, 0 },
		{ "4.6.13587 Compatibility Profile Context", 4, 6, 13587 },
		{ "2.1 Mesa 10.0", 2, 1, 0 },
		{ "garbage", 0, 0, 0 },
	};
	FakeGLDriver &fake = FakeGLDriver::Install();
	FreeGLEntryPoints();   // the version query looks glGetString up afresh, through the fake
	for ( const Case &c : cases )
	{
		fake.m_Version = c.m_pszVersion;
		// Starting from -1 shows that all three outputs are written, even where the answer is 0.
		int nMajor = -1, nMinor = -1, nRelease = -1;
		GetGLVersion( &nMajor, &nMinor, &nRelease );
		EXPECT_EQ( nMajor, c.m_nMajor ) << c.m_pszVersion;
		EXPECT_EQ( nMinor, c.m_nMinor ) << c.m_pszVersion;
		EXPECT_EQ( nRelease, c.m_nRelease ) << c.m_pszVersion;
	}
	EXPECT_EQ( fake.m_Lookups["glGetString"], 1 ) << "looked up once, asked each time";

	// A large release number does not make a later minor version.
	fake.m_Version = "4.1.10750 Compatibility Profile Context";
	EXPECT_TRUE( IsGLVersionAtLeast( 4, 1 ) );
	EXPECT_FALSE( IsGLVersionAtLeast( 4, 2 ) );
	// The major version decides first: 4.1 is at least 3.9 although its minor number is smaller.
	EXPECT_TRUE( IsGLVersionAtLeast( 3, 9 ) );
	EXPECT_FALSE( IsGLVersionAtLeast( 5, 0 ) );

	// Without a glGetString the version is 0.0.0.
	FreeGLEntryPoints();
	// This works only after the free above. Until then the cached glGetString would go on
	// answering, and the missing name would never be asked for.
	fake.m_Missing = { "glGetString" };
	int nMajor = -1, nMinor = -1, nRelease = -1;
	std::string err = Stderr( [&] { GetGLVersion( &nMajor, &nMinor, &nRelease ); } );
	EXPECT_EQ( nMajor + nMinor + nRelease, 0 );
	EXPECT_NE( err.find( "'glGetString'" ), std::string::npos );
	// Leaves no look-up made through this crippled driver in the cache.
	FreeGLEntryPoints();
}

TEST_F( GLEntryPoints, ExtensionTest )
{
	FakeGLDriver &fake = FakeGLDriver::Install();
	FreeGLEntryPoints();
	fake.m_AddedExtensions = { "GL_TEST_listed" };
	// The two numbers are the version from which the extension is core. With -1, -1 no version
	// counts, and the driver's list alone decides.
	EXPECT_TRUE( HasGLExtension( "GL_TEST_listed", -1, -1 ) );
	EXPECT_FALSE( HasGLExtension( "gl_test_listed", -1, -1 ) ) << "case-sensitive";
	EXPECT_FALSE( HasGLExtension( "GL_TEST", -1, -1 ) ) << "whole names only";
	EXPECT_TRUE( HasGLExtension( "GL_TEST_unlisted", 4, 5 ) ) << "core in 4.5";
	EXPECT_FALSE( HasGLExtension( "GL_TEST_unlisted", 4, 6 ) );
	EXPECT_FALSE( HasGLExtension( "GL_TEST_unlisted", -1, 0 ) ) << "a negative core version never counts";
	// Six questions, one look-up of each function: the pointers are cached between calls.
	EXPECT_EQ( fake.m_Lookups["glGetStringi"], 1 );
	EXPECT_EQ( fake.m_Lookups["glGetIntegerv"], 1 );

	// Freeing the table forgets the cached look-ups with it: they point into the library
	// that the context's end may unload.
	FreeGLEntryPoints();
	EXPECT_TRUE( HasGLExtension( "GL_TEST_listed", -1, -1 ) );
	EXPECT_EQ( fake.m_Lookups["glGetStringi"], 2 );

	// Without the extension queries nothing is listed.
	FreeGLEntryPoints();
	fake.m_Missing = { "glGetStringi" };
	std::string err = Stderr( [&] { EXPECT_FALSE( HasGLExtension( "GL_TEST_listed", -1, -1 ) ); } );
	EXPECT_NE( err.find( "'glGetStringi'" ), std::string::npos );
	FreeGLEntryPoints();
}

TEST_F( GLEntryPoints, FreedTableLoadsFreshPointers )
{
	// Loaded before the fake driver is installed, so this table holds the real driver's pointers.
	GLEntryPoints_t *pFirst = GetGLEntryPoints( 3, 3 );
	ASSERT_NE( pFirst, nullptr );
	FakeGLDriver &fake = FakeGLDriver::Install();
	EXPECT_EQ( GetGLEntryPoints( 3, 3 ), pFirst ) << "a loaded table is kept";
	// The fake would have counted any look-up, so an empty map proves that the second call
	// returned the old table without asking the driver again.
	EXPECT_TRUE( fake.m_Lookups.empty() );
	FreeGLEntryPoints();
	// This getter answers null instead of loading, which makes it the way to see that the table is
	// gone.
	EXPECT_EQ( GetGLEntryPointsIfLoaded(), nullptr );
	GLEntryPoints_t *pSecond = GetGLEntryPoints( 3, 3 );
	EXPECT_EQ( fake.m_Lookups["glGetString"], 2 ) << "once for the version test, once for the table";
	EXPECT_EQ( fake.m_Lookups["glGetStringi"], 2 );
	EXPECT_EQ( fake.m_Lookups["glClear"], 1 );
	EXPECT_NE( pSecond->glClear, nullptr );
}

// VoidFnPtrLookup_Plin0 needs no GL; it keeps its libraries to the end of the process.
TEST( VoidFnPtrLookup, OpensOnceMovesToFrontFallsBack )
{
	// Gives a library's place in the list, 0 being the front, or -1 when it is not there. The
	// returned count is cut to the array's size, so the loop cannot read past names.
	auto position = []( const char *pszName ) {
		const char *names[64];
		int n = std::min( GetDynamicFunctionLibraries( names, 64 ), 64 );
		for ( int i = 0; i < n; ++i )
		{
			if ( std::string( names[i] ) == pszName )
				return i;
		}
		return -1;
	};
	// Only the address matters. It is not null and belongs to no library symbol, so a fallback can
	// be told from a successful look-up.
	int fallback = 0;
	void *pFallback = &fallback;

	testing::internal::CaptureStdout();
	void *pCos = VoidFnPtrLookup_Plin0( "libm.so.6", "cos", pFallback );
	void *pSin = VoidFnPtrLookup_Plin0( "libm.so.6", "sin", pFallback );
	fflush( stdout );
	std::string out = testing::internal::GetCapturedStdout();
	// RTLD_NOLOAD gives a handle only if the library is already in the process, so this call does
	// not open it. It supplies the reference addresses for the two comparisons below.
	void *hLibm = dlopen( "libm.so.6", RTLD_NOW | RTLD_NOLOAD );
	ASSERT_NE( hLibm, nullptr );
	EXPECT_EQ( pCos, dlsym( hLibm, "cos" ) );
	EXPECT_EQ( pSin, dlsym( hLibm, "sin" ) );
	// Gives back just the reference taken by the dlopen above.
	dlclose( hLibm );
	EXPECT_DOUBLE_EQ( reinterpret_cast<double ( * )( double )>( pCos )( 0.0 ), 1.0 );
	// The line appears only when a library is opened, and libraries stay open to the end of the
	// process. This test must therefore be the first to look anything up in libm.so.6 this way.
	size_t nFirst = out.find( "CMoblDynamicFunction: Loading library 'libm.so.6'" );
	EXPECT_NE( nFirst, std::string::npos ) << out;
	// Searching on from one character past the first hit finds a second opening, if there was one.
	// The look-up of sin has to reuse the library opened for cos.
	EXPECT_EQ( out.find( "CMoblDynamicFunction: Loading library 'libm.so.6'", nFirst + 1 ), std::string::npos ) << "opened once:\n" << out;
	EXPECT_NE( out.find( "CMoblDynamicFunction: Lookup of 'sin' in 'libm.so.6': 0x" ), std::string::npos ) << out;
	EXPECT_EQ( position( "libm.so.6" ), 0 );

	// A second library goes to the head; using the first again brings it back there.
	EXPECT_NE( VoidFnPtrLookup_Plin0( "libudev.so.1", "udev_new", pFallback ), pFallback );
	EXPECT_EQ( position( "libudev.so.1" ), 0 );
	EXPECT_EQ( position( "libm.so.6" ), 1 );
	VoidFnPtrLookup_Plin0( "libm.so.6", "cos", pFallback );
	EXPECT_EQ( position( "libm.so.6" ), 0 );
	EXPECT_EQ( position( "libudev.so.1" ), 1 );

	// A missing symbol or library answers the fallback; a library that does not open is not kept.
	EXPECT_EQ( VoidFnPtrLookup_Plin0( "libm.so.6", "no_such_symbol_here", pFallback ), pFallback );
	testing::internal::CaptureStdout();
	EXPECT_EQ( VoidFnPtrLookup_Plin0( "libkanva-does-not-exist.so", "cos", pFallback ), pFallback );
	fflush( stdout );
	out = testing::internal::GetCapturedStdout();
	// "(nil)" is how glibc prints a null pointer, here the handle of the failed open.
	EXPECT_NE( out.find( "CMoblDynamicFunction: Loading library 'libkanva-does-not-exist.so' ((nil))" ), std::string::npos ) << out;
	EXPECT_EQ( position( "libkanva-does-not-exist.so" ), -1 );
	EXPECT_EQ( position( "libm.so.6" ), 0 ) << "a failed open changes nothing";
	EXPECT_EQ( VoidFnPtrLookup_Plin0( nullptr, "cos", pFallback ), pFallback );
}

TEST( VoidFnPtrLookup, ManyThreadsAtOnce )
{
	const char *libraries[] = { "libm.so.6", "libudev.so.1", "libz.so.1", "libdl.so.2" };
	// Paired with libraries by index, so both arrays must keep the same order and length.
	const char *symbols[] = { "cos", "udev_new", "crc32", "dlopen" };
	std::atomic<int> nWrong{ 0 };
	std::vector<std::thread> threads;
	testing::internal::CaptureStdout();
	for ( int t = 0; t < 8; ++t )
	{
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < 200; ++i )
			{
				// Threads start at different places and step through the list, so neighbours ask
				// for different libraries and the front keeps changing. Threads 0 and 4 start at
				// libm.so.6, 1 and 5 at libudev.so.1.
				int k = ( t + i ) % 4;
				// With null as the fallback, any failed look-up shows up as a null result.
				if ( !VoidFnPtrLookup_Plin0( libraries[k], symbols[k], nullptr ) )
					++nWrong;
			}
		} );
	}
	for ( auto &th : threads )
		th.join();
	fflush( stdout );
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ( nWrong.load(), 0 );
	const char *names[16];
	// Read only after all threads are joined, when nothing reorders the list any more.
	int n = GetDynamicFunctionLibraries( names, 16 );
	// Threads that ask for the same unopened library at the same moment must still leave a single
	// entry for it.
	for ( const char *pszLib : libraries )
		EXPECT_EQ( std::count_if( names, names + std::min( n, 16 ), [&]( const char *p ) { return std::string( p ) == pszLib; } ), 1 ) << pszLib;
}
