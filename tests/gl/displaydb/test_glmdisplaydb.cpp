// The display database built for real on the offscreen driver, and the renderer rules
// measured through the fake driver. One database per process: this program is its own.
#include "tests/common/glmtestfixture.h"

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "gl/mobl/glmdisplaydb.h"
#include "plin0/logging.h"
#include "plin0/platform.h"

namespace
{
// Appends the versions one by one, so the list keeps the order in which the test wrote them.
GLContextVersionList_t List( std::initializer_list<GLContextVersion_t> versions )
{
	GLContextVersionList_t list;
	for ( const auto &v : versions )
		list.AddToTail( v );
	return list;
}

// The display controllers of this machine, as /sys lists them: {vendor, device}.
std::set<std::pair<uint32_t, uint32_t>> DisplayControllers()
{
	std::set<std::pair<uint32_t, uint32_t>> found;
	DIR *pDir = opendir( "/sys/bus/pci/devices" );
	// Without the directory the set stays empty, which the build test takes as no controller known
	// and then expects both PCI IDs to be 1.
	if ( !pDir )
		return found;
	while ( dirent *pEntry = readdir( pDir ) )
	{
		// The entries "." and ".." come through here too; no class file can be read under them, so
		// the test below drops them.
		std::string base = std::string( "/sys/bus/pci/devices/" ) + pEntry->d_name + "/";
		unsigned nClass = 0, nVendor = 0, nDevice = 0;
		std::ifstream cls( base + "class" ), ven( base + "vendor" ), dev( base + "device" );
		// The class value has its base class in bits 16 to 23, and 3 there is a display
		// controller: 0x030000 gives 3 and is kept, 0x040300 gives 4 and is not. std::hex is set
		// on each of the three streams because it belongs to one stream only, and it also accepts
		// the 0x prefix. An entry with an unreadable vendor or device is left out.
		if ( ( cls >> std::hex >> nClass ) && ( ( nClass >> 16 ) & 0xFF ) == 3 && ( ven >> std::hex >> nVendor ) && ( dev >> std::hex >> nDevice ) )
			found.insert( { nVendor, nDevice } );
	}
	closedir( pDir );
	return found;
}
} // namespace

// Sets up SDL video and the localizer for a build that makes its own throw-away context, so unlike
// the rules further down it has no current context to start from.
class GLMDisplayDBBuild : public ::testing::Test
{
protected:
	void SetUp() override
	{
		g_pLocalize = &TestLocalize();
		ASSERT_EQ( SDL_InitSubSystem( SDL_INIT_VIDEO ), 0 );
	}
	void TearDown() override
	{
		// Undoes the setup and also clears the loader error and both captures, because an ASSERT
		// that fails midway leaves the test body before its own cleanup.
		SDL_QuitSubSystem( SDL_INIT_VIDEO );
		ClearGLLoaderError();
		PlinTest_CaptureLog( false );
		PlinTest_CaptureDebugStrings( false );
		g_pLocalize = nullptr;
	}
};

// The order of the steps matters: the refused build has to come first, since after a successful
// one InitializeDisplayDB answers true without trying anything.
TEST_F( GLMDisplayDBBuild, FailsWithoutAContextThenBuildsOnce )
{
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	PlinTest_CaptureLog( true );
	// The driver here offers 4.5, as the record shows later, so a list holding only 4.6 cannot be
	// met. The failure must leave no renderer behind and must not count as the one build.
	EXPECT_FALSE( InitializeDisplayDB( List( { { 4, 6, true } } ) ) );
	std::string log = PlinTest_TakeLogText();
	EXPECT_NE( log.find( "Unable to create dummy context for GLMDisplayDB." ), std::string::npos ) << log;
	EXPECT_STREQ( GetGLLoaderError(), "No OpenGL 4.6 context could be made." );
	EXPECT_EQ( pDB->GetRendererCount(), 0 );
	// Cleared so that the check for a null error after the next build speaks for that build alone.
	ClearGLLoaderError();

	PlinTest_CaptureLog( true );
	ASSERT_TRUE( InitializeDisplayDB( List( { { 3, 3, true }, { 3, 1, true } } ) ) );
	log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( GetGLLoaderError(), nullptr ) << GetGLLoaderError();
	EXPECT_EQ( GetGLEntryPointsIfLoaded(), nullptr ) << "the throw-away context's table is gone";
	EXPECT_NE( log.find( "GL_NVX_gpu_memory_info: UNAVAILABLE\n" ), std::string::npos ) << log;
	EXPECT_NE( log.find( "GL_ATI_meminfo: UNAVAILABLE\n" ), std::string::npos ) << log;

	ASSERT_EQ( pDB->GetRendererCount(), 1 );
	GLMRendererInfo_t r;
	ASSERT_EQ( pDB->GetRendererInfo( 0, &r ), 0 );
	EXPECT_STREQ( r.m_szName, "OpenGL" );
	// 512 << 20 is 536870912 bytes; the record holds bytes, not MiB.
	EXPECT_EQ( r.m_nVideoMemorySize, 512ull << 20 ) << "nothing to measure under EGL: the minimum";
	EXPECT_EQ( r.m_nTextureMemorySize, r.m_nVideoMemorySize );
	auto controllers = DisplayControllers();
	if ( controllers.empty() )
	{
		EXPECT_EQ( r.m_nPCIVendorID, 1u );
		EXPECT_EQ( r.m_nPCIDeviceID, 1u );
	}
	else
	{
		// Looked up as a pair, so a vendor from one controller combined with a device from another
		// would not pass.
		EXPECT_EQ( controllers.count( { r.m_nPCIVendorID, r.m_nPCIDeviceID } ), 1u );
	}
	// The list asked for 3.3 and 3.1, yet the record holds the version the driver reports, 4.5.
	EXPECT_EQ( r.m_nGLVersionMajor, 4 );
	EXPECT_EQ( r.m_nGLVersionMinor, 5 );
	EXPECT_EQ( r.m_nMaxSamples, 4 );
	EXPECT_EQ( r.m_nMaxTextureWidth, 16384 );
	EXPECT_EQ( r.m_nMaxTextureHeight, 16384 );
	EXPECT_EQ( r.m_nMaxCombinedTextureImageUnits, 192 );
	EXPECT_EQ( r.m_nMaxAnisotropy, 16 );
	EXPECT_TRUE( r.m_bHasFramebufferObjects && r.m_bHasTessellation && r.m_bHasCubeMapArrays && r.m_bHasGeometryShaders &&
		r.m_bHasTextureGather && r.m_bHasUniformBuffers );
	EXPECT_FALSE( r.m_bBlitNotTrusted );
	EXPECT_FALSE( r.m_bNoScaledMultisampleBlit ) << "llvmpipe has the scaled multisample blit";
	EXPECT_FALSE( r.m_bIntelMesaDriver );
	EXPECT_GT( r.m_nMaxViewports, 1 );
	EXPECT_GT( r.m_nMaxGeometryTextureImageUnits, 0 );
	EXPECT_GT( r.m_nMaxTessControlTextureImageUnits, 0 );
	EXPECT_EQ( r.m_nMaxPrimitiveCount, 0x7FFFFFFF );

	// One display, 1024x768 at the origin; its zeroed SDL mode is skipped.
	ASSERT_EQ( pDB->GetDisplayCount( 0 ), 1 );
	ASSERT_EQ( pDB->GetAdapterEntryCount(), 1 );
	int nRenderer = -1, nDisplay = -1;
	GLMDisplayInfo_t d;
	ASSERT_EQ( pDB->GetAdapterEntryInfo( 0, &nRenderer, &nDisplay, &r, &d ), 0 );
	EXPECT_EQ( nRenderer, 0 );
	EXPECT_EQ( nDisplay, 0 );
	EXPECT_EQ( d.m_nCurrentWidth, 1024 );
	EXPECT_EQ( d.m_nCurrentHeight, 768 );
	EXPECT_EQ( d.m_nBoundsX, 0 );
	EXPECT_EQ( d.m_nBoundsWidth, 1024 );
	ASSERT_EQ( pDB->GetModeCount( 0, 0 ), 1 );
	GLMDisplayMode_t m;
	ASSERT_EQ( pDB->GetModeInfo( 0, 0, 0, &m ), 0 );
	EXPECT_EQ( m.m_nWidth, 1024u );
	EXPECT_EQ( m.m_nHeight, 768u );
	EXPECT_EQ( m.m_nRefreshHz, 60u );
	// Filled with ones so that the values left from the previous call cannot satisfy the checks.
	// Index -1 is a valid request besides the counted modes, and here it answers the same 1024
	// wide mode at 60 Hz.
	m = { 1, 1, 1 };
	ASSERT_EQ( pDB->GetModeInfo( 0, 0, -1, &m ), 0 );
	EXPECT_EQ( m.m_nWidth, 1024u );
	EXPECT_EQ( m.m_nRefreshHz, 60u );
	m = { 1, 1, 1 };
	// With one mode, index 1 is just past the end: the call returns 1 and zeroes the output. Had
	// it left the ones in place, the sum below would be 3.
	EXPECT_EQ( pDB->GetModeInfo( 0, 0, 1, &m ), 1 );
	EXPECT_EQ( m.m_nWidth + m.m_nHeight + m.m_nRefreshHz, 0u );
	EXPECT_EQ( pDB->GetAdapterEntryInfo( 1, &nRenderer, &nDisplay, &r, &d ), 1 );

	// Built once: a second call answers at once and makes no context.
	PlinTest_CaptureDebugStrings( true );
	// The same 4.6 list failed at the start of the test, so true here shows that the list is no
	// longer consulted.
	EXPECT_TRUE( InitializeDisplayDB( List( { { 4, 6, true } } ) ) );
	EXPECT_TRUE( PlinTest_TakeDebugStrings().empty() );
}

// The renderer record's rules, measured on a current context through the fake driver.
using GLMRendererRules = GLMTest;

namespace
{
// Measures renderer 0 afresh and returns its record, with the log text if asked for. The fake
// driver and the command line must be set up before the call, as both are read during it.
GLMRendererInfo_t Measure( std::string *pLog = nullptr )
{
	// The table is dropped before it is fetched again, so that the entry points and extensions
	// come from the fake as the current case has set it.
	FreeGLEntryPoints();
	GetGLEntryPoints( 3, 3 );
	PlinTest_CaptureLog( true );
	GetGLMDisplayDB()->PopulateAll();
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	if ( pLog )
		*pLog = log;
	GLMRendererInfo_t info;
	EXPECT_EQ( GetGLMDisplayDB()->GetRendererInfo( 0, &info ), 0 );
	EXPECT_EQ( GetGLMDisplayDB()->GetRendererCount(), 1 ) << "measuring again replaces the record";
	return info;
}
} // namespace

// Each case offers one source of the memory size and checks the result in bytes, the fallback to
// 512 MiB when the source fails, and the log line.
TEST_F( GLMRendererRules, VideoMemory )
{
	constexpr uint64_t MiB = 1ull << 20;
	uint64_t nTotal = 0, nAvailable = 0;
	// The Intel case needs the machine's own total: with 16 GiB it expects 2048 MiB, with 1 GiB it
	// expects that 1 GiB.
	ASSERT_TRUE( Plat_GlobalMemoryStatus( &nAvailable, &nTotal ) );
	struct Case
	{
		const char *m_pszWhat;
		const char *m_pszExtension;              // listed by the fake (null: none)
		std::vector<GLint> m_Values;             // the extension's query answers, KiB
		bool m_bError;                           // glGetError reports an error after the query
		// Three states: empty removes GLX, 0 keeps GLX but makes its query fail, and any other
		// number is the answer in MiB.
		std::optional<unsigned> m_GlxMiB;        // GLX renderer query (null: GLX absent)
		const char *m_pszVendor;
		// In bytes, while the extensions answer in KiB: 8388608 KiB is 8192 MiB, or 2 to the 33rd
		// bytes, which a 32-bit size could not hold. 262144 KiB is only 256 MiB and is raised to
		// 512.
		uint64_t m_nExpected;
		const char *m_pszLog;
	} cases[] = {
		{ "NVX below the minimum", "GL_NVX_gpu_memory_info", { 262144, 200000, 100000 }, false, {}, nullptr, 512 * MiB,
			"GL_NVX_gpu_memory_info: Total Dedicated: 262144, Total Avail: 200000, Current Avail: 100000\n" },
		{ "NVX dedicated beyond 4 GiB", "GL_NVX_gpu_memory_info", { 8388608, 6291456, 4000000 }, false, {}, nullptr, 8192 * MiB, nullptr },
		{ "NVX failing", "GL_NVX_gpu_memory_info", { 8388608, 8388608, 8388608 }, true, {}, nullptr, 512 * MiB,
			"GL_NVX_gpu_memory_info: Failed retrieving available GPU memory\n" },
		{ "ATI", "GL_ATI_meminfo", { 6291456, 100, 200, 300 }, false, {}, nullptr, 6144 * MiB,
			"GL_ATI_meminfo: GL_TEXTURE_FREE_MEMORY_ATI: Total Free: 6291456, Largest Avail: 100, Total Aux: 200, Largest Aux Avail: 300\n" },
		{ "ATI failing", "GL_ATI_meminfo", { 6291456, 0, 0, 0 }, true, {}, nullptr, 512 * MiB,
			"GL_ATI_meminfo: Failed retrieving available GPU memory\n" },
		{ "GLX in MiB, beyond 4 GiB", nullptr, {}, false, 24099u, nullptr, 24099 * MiB, nullptr },
		{ "GLX failing", nullptr, {}, false, 0u, nullptr, 512 * MiB,
			"glXQueryCurrentRendererIntegerMESA failed.  Defaulting to 512MB of video memory.\n" },
		{ "Intel shares system memory, at most 2 GiB", nullptr, {}, false, {}, "Intel", std::min<uint64_t>( nTotal, 2048 * MiB ), nullptr },
		{ "nothing to measure", nullptr, {}, false, {}, nullptr, 512 * MiB, nullptr },
	};
	for ( const Case &c : cases )
	{
		FakeGLDriver &fake = FakeGLDriver::Install();
		if ( c.m_pszExtension )
		{
			fake.m_AddedExtensions = { c.m_pszExtension };
			// The two extensions answer differently: ATI returns four values for one query name,
			// NVX one value for each of three consecutive names, starting with the dedicated
			// memory.
			GLenum first = std::string( c.m_pszExtension ) == "GL_ATI_meminfo" ? GL_TEXTURE_FREE_MEMORY_ATI : GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX;
			if ( first == GL_TEXTURE_FREE_MEMORY_ATI )
			{
				fake.m_Integers[first] = c.m_Values;
			}
			else
			{
				for ( size_t i = 0; i < c.m_Values.size(); ++i )
					fake.m_Integers[GLenum( first + i )] = { c.m_Values[i] };
			}
		}
		if ( c.m_bError )
			fake.m_ErrorAfterIntegers = GL_INVALID_ENUM;
		// The stored 0 becomes an empty answer in the fake, so the query is found but fails;
		// without a value the GLX entry point itself is missing.
		if ( c.m_GlxMiB )
			fake.m_GlxVideoMemoryMiB = *c.m_GlxMiB ? c.m_GlxMiB : std::nullopt;
		else
			fake.m_Missing = { "glXGetCurrentDisplay" };
		if ( c.m_pszVendor )
			fake.m_Vendor = c.m_pszVendor;
		std::string log;
		GLMRendererInfo_t info = Measure( &log );
		EXPECT_EQ( info.m_nVideoMemorySize, c.m_nExpected ) << c.m_pszWhat;
		EXPECT_EQ( info.m_nTextureMemorySize, c.m_nExpected ) << c.m_pszWhat;
		if ( c.m_pszLog )
		{
			EXPECT_NE( log.find( c.m_pszLog ), std::string::npos ) << c.m_pszWhat << ":\n" << log;
		}
	}
}

TEST_F( GLMRendererRules, ReducedShaderModelAndDriverFlags )
{
	struct Case
	{
		const char *m_pszWhat;
		const char *m_pszVersion;   // null: the driver's
		const char *m_pszVendor;
		GLint m_nSamplerUnits;      // fragment and vertex texture units (0: the driver's)
		const char *m_pszCommandLine;
		bool m_bReduced;
		bool m_bIntelMesa;
	} cases[] = {
		{ "llvmpipe as it is", nullptr, nullptr, 0, "", false, false },
		{ "Mesa with 16 sampler units", nullptr, nullptr, 16, "", true, false },
		{ "another driver with 16 units", "4.5.0 NVIDIA 535.54", nullptr, 16, "", false, false },
		{ "on request", nullptr, nullptr, 0, "-gl_force_sm30", true, false },
		{ "below 3.3", "3.2 (Core Profile) Mesa 22.3.6", nullptr, 0, "", true, false },
		{ "Intel on Mesa", nullptr, "Intel", 0, "", false, true },
		{ "Intel elsewhere", "4.6.0 Build 31.0.101", "Intel", 0, "", false, false },
	};
	for ( const Case &c : cases )
	{
		FakeGLDriver &fake = FakeGLDriver::Install();
		fake.m_Missing = { "glXGetCurrentDisplay" };
		if ( c.m_pszVersion )
			fake.m_Version = c.m_pszVersion;
		if ( c.m_pszVendor )
			fake.m_Vendor = c.m_pszVendor;
		// One number serves both the fragment and the vertex units; 0 leaves the driver's own
		// limits.
		if ( c.m_nSamplerUnits )
			fake.m_Integers[GL_MAX_TEXTURE_IMAGE_UNITS] = fake.m_Integers[GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS] = { c.m_nSamplerUnits };
		// Set in every case, even with no option, so that -gl_force_sm30 from one case does not
		// carry over to the next.
		PlinTest_SetCommandLine( ( std::string( "kanva-test " ) + c.m_pszCommandLine ).c_str() );
		std::string log;
		GLMRendererInfo_t info = Measure( &log );
		bool bWarned = log.find( "Forcing SM30 shaders to workaround mesa bug with sampler bindings > 16.\n" ) != std::string::npos;
		// The warning belongs to the sampler unit rule alone: the command line option and a
		// version below 3.3 reduce the shader model without it, and 16 units on another driver
		// give neither.
		EXPECT_EQ( bWarned, c.m_nSamplerUnits == 16 && c.m_bReduced ) << c.m_pszWhat;
		EXPECT_EQ( !info.m_bHasTessellation, c.m_bReduced ) << c.m_pszWhat;
		EXPECT_EQ( !info.m_bHasCubeMapArrays && !info.m_bHasGeometryShaders && !info.m_bHasTextureGather, c.m_bReduced ) << c.m_pszWhat;
		// A reduced renderer reports 3 vertex texture units whatever the driver says, so the Mesa
		// case with 16 units must show 3.
		EXPECT_EQ( info.m_nMaxVertexTextureImageUnits == 3, c.m_bReduced ) << c.m_pszWhat;
		// Needs both the Intel vendor and a Mesa version string; the version "4.6.0 Build
		// 31.0.101" with the same vendor stays false.
		EXPECT_EQ( info.m_bIntelMesaDriver, c.m_bIntelMesa ) << c.m_pszWhat;
		EXPECT_EQ( info.m_nMaxPrimitiveCount, 0x7FFFFFFF );
	}
}

// The blit is trusted by default, and when both options are given the disabling one wins.
TEST_F( GLMRendererRules, BlitOptions )
{
	struct Case
	{
		const char *m_pszCommandLine;
		bool m_bNotTrusted;
	} cases[] = {
		{ "kanva-test", false },
		{ "kanva-test -glmenabletrustblit", false },
		{ "kanva-test -glmdisabletrustblit", true },
		{ "kanva-test -glmenabletrustblit -glmdisabletrustblit", true },
	};
	for ( const Case &c : cases )
	{
		PlinTest_SetCommandLine( c.m_pszCommandLine );
		EXPECT_EQ( Measure().m_bBlitNotTrusted, c.m_bNotTrusted ) << c.m_pszCommandLine;
	}
	// Installed after the loop so that the extension is missing for this last measurement only;
	// the flag then turns true, the opposite of what the build test finds on the real driver.
	FakeGLDriver::Install().m_RemovedExtensions = { "GL_EXT_framebuffer_multisample_blit_scaled" };
	EXPECT_TRUE( Measure().m_bNoScaledMultisampleBlit );
}
