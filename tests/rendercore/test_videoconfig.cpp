// The video configuration of the device manager over a real directory: read from the
// user file, checked against the adapter, rebuilt from the rules by processor count,
// memory, video memory, vendor, device and DX level, saved and read back, and what
// damaged files and failed saves leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/application.h"
#include "host/filesystem.h"
#include "host/kanvahost.h"
#include "platform/testing/plin0_testing.h"
#include "plin0/cpuinfo.h"
#include "plin1/interfaces_connect.h"
#include "plin1/keyvalues.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/hardwareconfig.h"
#include "rendercore/videoconfig.h"
#include "resourcefile/resourcemanifest.h"
#include "tests/common/scopedtempdir.h"
#include "test_devicemgr_null.h"

namespace
{
// Each block is one rule: selector keys say when it applies, "setting." keys say what it gives.
// With SetUp's 8 processors, 8 GiB and adapter 0x10DE:0x1234, the rules cpu_high, cpu_any,
// mem_high, card, lastcard and shapes apply. The key setting.never stands just in the four rules
// that must not match: only_min, vram_neg, anyvendor and openmax. One "setting.never" in a result
// therefore means that a selector check let something through.
const char s_szRules[] = R"(
"FileKeys"
{
	"cpu_high"  { "min_processor_count" "3" "max_processor_count" "64" "setting.cpu_level" "2" "setting.shared" "2" }
	"cpu_low"   { "min_processor_count" "1" "max_processor_count" "2" "setting.cpu_level" "0" }
	"cpu_any"   { "min_processor_count" "1" "max_processor_count" "64" "setting.shared" "1" }
	"only_min"  { "min_processor_count" "1" "setting.never" "1" }
	"mem_low"   { "min megabytes" "0" "max megabytes" "4095" "setting.mem_level" "0" }
	"mem_high"  { "min megabytes" "4096" "max megabytes" "999999" "setting.mem_level" "2" }
	"vram_low"  { "min megatexels" "0" "max megatexels" "511" "setting.gpu_mem_level" "0" }
	"vram_high" { "min megatexels" "512" "max megatexels" "999999" "setting.gpu_mem_level" "2" }
	"vram_neg"  { "min megatexels" "-1" "max megatexels" "999999" "setting.never" "1" }
	"card"      { "VendorID" "0x10DE" "MinDeviceID" "0x1200" "MaxDeviceID" "0x12FF" "setting.gpu_level" "3" "setting.cpu_level" "1" }
	"lastcard"  { "VendorID" "0x10DE" "MinDeviceID" "0x1000" "MaxDeviceID" "0x1FFF" "makemelast" "1" "setting.gpu_level" "0" "setting.extra" "5" }
	"anyvendor" { "VendorID" "0xFFFFFFFF" "MinDeviceID" "0x0" "MaxDeviceID" "0x7FFFFFFF" "setting.never" "1" }
	"openmax"   { "VendorID" "0x10DE" "MinDeviceID" "0x0" "MaxDeviceID" "0xFFFFFFFF" "setting.never" "1" }
	"dx110"     { "setting.maxdxlevel" "110" "setting.dx_default" "7" }
	"dx100"     { "setting.maxdxlevel" "100" "setting.dx_default" "3" }
	"loose"     "1"
	"shapes"    { "min_processor_count" "1" "max_processor_count" "64"
	              "setting.block" { "a" "1" } "notasetting" "1" "SETTING.UpperCase" "4" "setting.a/b" "6" }
}
)";

// The key setting.fromdefaults occurs in no other source, so finding it in the tree proves that
// the defaults file was taken. The text holds neither adapter ids nor setting.resettodefaults.
const char s_szDefaults[] = R"(
"video.cfg"
{
	"setting.defaultres" "1280"
	"setting.defaultresheight" "720"
	"setting.fromdefaults" "1"
}
)";

class VideoConfig : public ::testing::Test
{
protected:
	// Pins what the rules select on, so results don't depend on the machine running the tests. The
	// interfaces have to be registered before Connect, which looks them up through the factory it
	// is given.
	void SetUp() override
	{
		PlinTest_SetCommandLine( "test" );
		PlinTest_CaptureLog( true );
		// The rest of the real processor information is kept and just the logical count is
		// replaced. Eight lies inside cpu_high (3 to 64) and outside cpu_low (1 to 2).
		CPUInformation info = *GetCPUInformation();
		info.m_nLogicalProcessors = 8;
		PlinTest_SetCPUInformation( info );
		// 8ull << 30 is 8 GiB, that is 8192 megabytes, which falls in mem_high (4096 to 999999)
		// and not in mem_low (up to 4095).
		PlinTest_SetGlobalMemoryStatus( 8ull << 30, 4ull << 30 );
		std::filesystem::create_directories( m_Dir.Path() + "/cfg" );
		// Both path ids lead to the same temporary directory, so the files a test writes with
		// Write are the ones the manager finds, and what it saves can be read back with Read.
		m_FileSystem.AddSearchPath( "MOD", m_Dir.Path().c_str() );
		m_FileSystem.AddSearchPath( "EXECUTABLE_PATH", m_Dir.Path().c_str() );
		KanvaHost::RegisterInterface( APPLICATION_INTERFACE_VERSION, static_cast<IApplication *>( &m_Application ) );
		KanvaHost::RegisterInterface( "KFileSystem017", static_cast<IFileSystem *>( &m_FileSystem ) );
		ASSERT_TRUE( m_Mgr.Connect( KanvaHost::CreateInterface ) );
		// SavedValue reads through g_pFullFileSystem. If it pointed at another file system, the
		// checks of saved files would look in the wrong place.
		ASSERT_EQ( g_pFullFileSystem, static_cast<IFileSystem *>( &m_FileSystem ) );
		// This is adapter 0. In decimal, as the configuration stores them, the ids are 4318
		// (0x10DE) and 4660 (0x1234). The DX level is 110 and the desktop 2560 by 1440.
		m_Mgr.AddAdapter( 0x10DE, 0x1234, 110, 2560, 1440 );
	}
	// The manager lets go of the interfaces before they are unregistered. The registrations must
	// be cleared because they point at members of this fixture, which die with it, while the
	// registry lives on for the next test.
	void TearDown() override
	{
		m_Mgr.Disconnect();
		KanvaHost::RegisterInterface( APPLICATION_INTERFACE_VERSION, nullptr );
		KanvaHost::RegisterInterface( "KFileSystem017", nullptr );
		PlinTest_ResetGlobalMemoryStatus();
		PlinTest_ResetCPUInformation();
		PlinTest_CaptureLog( false );
		PlinTest_SetCommandLine( "test" );
	}

	// The temporary stream is closed at the end of the statement, so the whole text is in the file
	// before the next call reads it. An existing file is replaced. The directory must already
	// exist.
	void Write( const char *pszName, const std::string &text ) { std::ofstream( m_Dir.Path() + "/" + pszName, std::ios::binary ) << text; }
	// Reads the raw bytes with the standard library, past m_FileSystem and its injected failures.
	// A missing file gives an empty string, the same as an empty file.
	std::string Read( const char *pszName )
	{
		std::ifstream in( m_Dir.Path() + "/" + pszName, std::ios::binary );
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}
	bool Exists( const char *pszName ) { return std::filesystem::exists( m_Dir.Path() + "/" + pszName ); }
	// The files in cfg/, to see that no temporary file is left behind.
	int CfgFileCount()
	{
		int n = 0;
		for ( const auto &e : std::filesystem::directory_iterator( m_Dir.Path() + "/cfg" ) )
			n += e.is_regular_file();
		return n;
	}
	// Looks at the manager's tree in memory, where SavedValue looks at the file. The text
	// "(absent)" keeps a missing key apart from one that holds "0".
	const char *Get( const char *pszKey ) { return m_Mgr.GetVideoConfig()->GetString( pszKey, "(absent)" ); }
	// A fresh manager's view of the saved user file.
	std::string SavedValue( const char *pszFile, const char *pszKey )
	{
		// The value is copied into a std::string before DeleteThis, since the text GetString
		// returns may belong to the tree. "(unreadable)" tells a file that failed to load from a
		// file that merely lacks the key.
		KeyValues *pTree = new KeyValues( "video.cfg" );
		std::string value = pTree->LoadFromFile( g_pFullFileSystem, pszFile, "MOD" ) ? pTree->GetString( pszKey, "(absent)" ) : "(unreadable)";
		pTree->DeleteThis();
		return value;
	}
	// One single line has to match in all three: channel and severity exactly, the text as a part
	// of the line.
	static bool Logged( const std::vector<PlinTestLogLine_t> &log, const char *pszChannel, int nSeverity, const std::string &text )
	{
		for ( const PlinTestLogLine_t &line : log )
		{
			if ( line.channel == pszChannel && line.severity == nSeverity && line.text.find( text ) != std::string::npos )
				return true;
		}
		return false;
	}

	// Members are destroyed in reverse order, so the manager goes first, while the file system and
	// application it was connected to still exist, and the directory goes last.
	CScopedTempDir m_Dir;
	CHostFileSystem m_FileSystem{ "/nonexistent" };
	CHostApplication m_Application;
	CNullRenderDeviceMgr m_Mgr;
};
} // namespace

// There is no user file and no defaults file here, so the rules are the source that remains.
TEST_F( VideoConfig, FirstStartIsBuiltFromTheRulesAndSaved )
{
	Write( "cfg/moddefaults.txt", s_szRules );
	ASSERT_NE( m_Mgr.CreateDevice( 0, 0, 0 ), nullptr );
	// Taken right after the start, so the lines checked at the end come from CreateDevice and not
	// from the file reads in between.
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();

	struct Expect_t
	{
		const char *m_pszKey, *m_pszValue, *m_pszWhy;
	};
	// Two values traced: cpu_high gives setting.cpu_level 2, then card gives 1, and 1 stays. For
	// setting.gpu_level card gives 3, and lastcard's 0 is smaller but comes from a makemelast
	// rule, so 3 stays.
	const Expect_t expected[] = {
		{ "VendorID", "4318", "the adapter's vendor" },
		{ "DeviceID", "4660", "the adapter's device" },
		{ "setting.shared", "1", "two processor rules: the smaller value stays" },
		{ "setting.cpu_level", "1", "the device rule lowers the processor rule's value" },
		{ "setting.never", "(absent)", "a rule needs both selector keys; 0xFFFFFFFF ids never match; video memory compares unsigned" },
		{ "setting.mem_level", "2", "8 GiB" },
		{ "setting.gpu_mem_level", "2", "1 GiB of video memory" },
		{ "setting.gpu_level", "3", "a makemelast rule does not override" },
		{ "setting.extra", "5", "a makemelast rule adds what is missing" },
		{ "setting.knowndevice", "1", "" },
		{ "setting.dx_default", "(absent)", "a known device takes no DX-level rules" },
		{ "setting.block", "(absent)", "a block is no setting" },
		{ "notasetting", "(absent)", "only setting. keys are taken" },
		{ "setting.uppercase", "4", "the prefix is matched without regard to case" },
		{ "setting.defaultres", "2560", "the desktop" },
		{ "setting.defaultresheight", "1440", "the desktop" },
		{ "setting.fullscreen", "0", "" },
		{ "setting.coop_fullscreen", "0", "" },
		{ "setting.nowindowborder", "1", "" },
		{ "setting.mat_vsync", "0", "" },
		{ "setting.resettodefaults", "1", "" },
	};
	// Tree and saved file must agree for each key. Rows that expect "(absent)" also prove that the
	// file parses, because a file that failed to load would give "(unreadable)".
	for ( const Expect_t &e : expected )
	{
		EXPECT_STREQ( Get( e.m_pszKey ), e.m_pszValue ) << e.m_pszKey << ": " << e.m_pszWhy;
		EXPECT_EQ( SavedValue( "cfg/video.txt", e.m_pszKey ), e.m_pszValue ) << "saved " << e.m_pszKey;
	}
	// Rule values are kept as the rule's text.
	EXPECT_EQ( m_Mgr.GetVideoConfig()->FindKey( "setting.cpu_level" )->GetType(), KeyValues::TYPE_STRING );
	// Get asks for a string, and a key holding a block might look absent that way too. FindKey
	// shows that there is no such key at all.
	EXPECT_EQ( m_Mgr.GetVideoConfig()->FindKey( "setting.block" ), nullptr );
	// A "/" in a rule's key does not reach into another key.
	EXPECT_EQ( m_Mgr.GetVideoConfig()->FindKey( "setting.a" ), nullptr );

	EXPECT_TRUE( Logged( log, "General", 1, "(cpu_any): Setting setting.shared to 1" ) );
	EXPECT_TRUE( Logged( log, "General", 1, "(lastcard): ADD setting.extra = 5" ) );
	// The log prints the ids in lower-case hexadecimal, unlike the decimal text in the
	// configuration.
	EXPECT_TRUE( Logged( log, "General", 1, "Video Card card (10de : 1234)" ) );
	EXPECT_TRUE( Logged( log, "RenderSystem", 1, "Saved video settings config to 'cfg/video.txt'" ) );
	EXPECT_EQ( m_Mgr.m_nLastDXLevel, 110 );
}

// Both rules match 8 processors, one at its maximum (1 to 8) and one at its minimum (8 to 9), so
// the test also fixes that both ends of a range are inclusive.
TEST_F( VideoConfig, TwoProcessorRulesLeaveTheSmallerValueInEitherOrder )
{
	const char *const orders[] = {
		R"("FileKeys" { "a" { "min_processor_count" "1" "max_processor_count" "8" "setting.k" "2" }
		                "b" { "min_processor_count" "8" "max_processor_count" "9" "setting.k" "1" } })",
		R"("FileKeys" { "b" { "min_processor_count" "8" "max_processor_count" "9" "setting.k" "1" }
		                "a" { "min_processor_count" "1" "max_processor_count" "8" "setting.k" "2" } })",
	};
	for ( const char *pszRules : orders )
	{
		Write( "cfg/moddefaults.txt", pszRules );
		m_Mgr.AutoConfigure( 0 );
		EXPECT_STREQ( Get( "setting.k" ), "1" ) << pszRules;
		// Empties the tree between the rounds. Otherwise the 1 left by the first order could be
		// what the second round finds.
		m_Mgr.GetVideoConfig()->Clear();
	}
}

// A device that is matched by a makemelast rule alone still counts as unknown: 0x1500 is outside
// card (0x1200 to 0x12FF) but inside lastcard (0x1000 to 0x1FFF).
TEST_F( VideoConfig, AnUnknownDeviceTakesTheRulesOfItsDXLevel )
{
	Write( "cfg/moddefaults.txt", s_szRules );
	// SetUp's adapter has to go first, so that the new one becomes adapter 0.
	m_Mgr.ClearAdapters();
	m_Mgr.AddAdapter( 0x10DE, 0x1500, 100 );   // only the makemelast rule's range
	m_Mgr.CreateDevice( 0, 0, 0 );
	EXPECT_STREQ( Get( "setting.knowndevice" ), "0" );
	EXPECT_STREQ( Get( "setting.gpu_level" ), "0" ) << "added by the makemelast rule";
	EXPECT_STREQ( Get( "setting.dx_default" ), "3" ) << "the rule of DX level 100";
	EXPECT_EQ( m_Mgr.m_nLastDXLevel, 100 );
}

// Goes through four starts with one manager: built from the rules, read back unchanged, rebuilt
// for another card, and rebuilt on request.
TEST_F( VideoConfig, UserFileKeptForItsAdapterAndRebuiltWhenTheAdapterChanges )
{
	Write( "cfg/moddefaults.txt", s_szRules );
	m_Mgr.CreateDevice( 0, 0, 0 );
	ASSERT_EQ( SavedValue( "cfg/video.txt", "DeviceID" ), "4660" );

	// The host changes a setting and saves it; the next start reads it as it is.
	m_Mgr.GetVideoConfig()->SetString( "setting.fullscreen", "1" );
	// A rebuild writes 1 here, so a 0 after the next start shows that the file was read and not
	// built anew.
	m_Mgr.GetVideoConfig()->SetString( "setting.resettodefaults", "0" );
	ASSERT_TRUE( m_Mgr.SaveVideoConfig() );
	std::string saved = Read( "cfg/video.txt" );
	// Throws away the lines of the save just made. Its "Saved video settings" line would otherwise
	// make the check for no rewrite fail.
	PlinTest_TakeLog();
	m_Mgr.CreateDevice( 0, 0, 0 );
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	EXPECT_TRUE( Logged( log, "RenderSystem", 1, "Loaded video settings config from 'cfg/video.txt'" ) );
	EXPECT_FALSE( Logged( log, "RenderSystem", 1, "Saved video settings" ) ) << "a valid file is not rewritten";
	EXPECT_STREQ( Get( "setting.fullscreen" ), "1" );
	EXPECT_STREQ( Get( "setting.resettodefaults" ), "0" );
	EXPECT_EQ( Read( "cfg/video.txt" ), saved );

	// Another card in the machine: the configuration is rebuilt and rewritten.
	m_Mgr.ClearAdapters();
	// 0x1250 is 4688. The vendor stays the same, so a change of the device id alone is enough to
	// reset the configuration.
	m_Mgr.AddAdapter( 0x10DE, 0x1250, 110, 1920, 1200 );
	m_Mgr.CreateDevice( 0, 0, 0 );
	log = PlinTest_TakeLog();
	EXPECT_TRUE( Logged( log, "RenderSystem", 1, "Graphics Device changed, resetting video config" ) );
	EXPECT_STREQ( Get( "setting.resettodefaults" ), "1" );
	EXPECT_STREQ( Get( "setting.fullscreen" ), "0" );
	EXPECT_EQ( SavedValue( "cfg/video.txt", "DeviceID" ), "4688" );
	EXPECT_EQ( SavedValue( "cfg/video.txt", "setting.defaultres" ), "1920" );

	// -autoconfig rebuilds even a valid file.
	m_Mgr.GetVideoConfig()->SetString( "setting.fullscreen", "1" );
	m_Mgr.SaveVideoConfig();
	// The adapter has not changed since the last save, so the switch is the one reason left for a
	// rebuild. TearDown puts the plain command line back.
	PlinTest_SetCommandLine( "test -autoconfig" );
	m_Mgr.CreateDevice( 0, 0, 0 );
	EXPECT_STREQ( Get( "setting.fullscreen" ), "0" );
	EXPECT_EQ( SavedValue( "cfg/video.txt", "setting.fullscreen" ), "0" );
	EXPECT_EQ( CfgFileCount(), 2 ) << "video.txt and moddefaults.txt, no temporary file";
}

// Follows the order of fallbacks when there is no user file: the defaults file first, then, with
// no rules either, the built-in values.
TEST_F( VideoConfig, DefaultsFileAndBuiltInDefaults )
{
	// No user file: the defaults file is taken and saved as it is.
	Write( "cfg/videodefaults.txt", s_szDefaults );
	m_Mgr.CreateDevice( 0, 0, 0 );
	EXPECT_STREQ( Get( "setting.fromdefaults" ), "1" );
	// A rebuild from the rules would have set this key, so its absence shows that the defaults
	// file was taken without one.
	EXPECT_STREQ( Get( "setting.resettodefaults" ), "(absent)" );
	EXPECT_EQ( SavedValue( "cfg/video.txt", "setting.defaultres" ), "1280" );

	// ReadVideoConfig replaces what the host changed with the defaults again.
	m_Mgr.GetVideoConfig()->SetString( "setting.defaultres", "640" );
	m_Mgr.ReadVideoConfig();
	EXPECT_STREQ( Get( "setting.defaultres" ), "1280" );
	EXPECT_EQ( SavedValue( "cfg/video.txt", "setting.defaultres" ), "1280" );

	// Neither defaults nor rules: the built-in defaults, then the adapter's ids.
	std::filesystem::remove( m_Dir.Path() + "/cfg/videodefaults.txt" );
	// The user file saved by the first start must go as well, because a start looks there first.
	std::filesystem::remove( m_Dir.Path() + "/cfg/video.txt" );
	m_Mgr.CreateDevice( 0, 0, 0 );
	// These differ from a rebuild by rules: the size is 1024 by 768 and not the desktop's 2560 by
	// 1440, and setting.nowindowborder is 0 and not 1.
	const char *const builtIn[][2] = {
		{ "setting.fullscreen", "0" }, { "setting.coop_fullscreen", "0" }, { "setting.nowindowborder", "0" },
		{ "setting.mat_vsync", "0" }, { "setting.fullscreen_min_on_focus_loss", "1" }, { "setting.defaultres", "1024" },
		{ "setting.defaultresheight", "768" }, { "setting.shaderquality", "1" }, { "VendorID", "4318" }, { "DeviceID", "4660" },
	};
	for ( const auto &kv : builtIn )
		EXPECT_EQ( SavedValue( "cfg/video.txt", kv[0] ), kv[1] ) << kv[0];

	// The saved user file holds VendorID 4318 at this point. That the key is absent afterwards
	// shows that ReadVideoConfig took the bare built-in defaults and not the user file.
	m_Mgr.ReadVideoConfig();
	EXPECT_STREQ( Get( "setting.defaultres" ), "1024" );
	EXPECT_STREQ( Get( "VendorID" ), "(absent)" );
}

// Checks the name builder alone first, then that a start in tools mode really uses such a name and
// fills the tree differently.
TEST_F( VideoConfig, FileNamesPerAdapterAndForTools )
{
	struct Case_t
	{
		int m_nAdapter;
		bool m_bTools;
		const char *m_pszName;
	};
	// Adapter 0 has no number in its name, others have two digits padded with zero, and the tools
	// suffix comes after the number.
	const Case_t cases[] = {
		{ 0, false, "cfg/video.txt" },
		{ 1, false, "cfg/video_01.txt" },
		{ 12, false, "cfg/video_12.txt" },
		{ 0, true, "cfg/video_tools.txt" },
		{ 1, true, "cfg/video_01_tools.txt" },
	};
	for ( const Case_t &c : cases )
	{
		char sz[64];
		BuildVideoConfigFileName( c.m_nAdapter, c.m_bTools, sz, sizeof( sz ) );
		EXPECT_STREQ( sz, c.m_pszName );
	}

	// Adapter 1 as a tool: its own file, and the recommended size is what the rules gave.
	Write( "cfg/moddefaults.txt", R"("FileKeys" { "r" { "min_processor_count" "1" "max_processor_count" "64" "setting.defaultres" "1600" } })" );
	// Becomes adapter 1, behind the one from SetUp. Its desktop of 3840 by 2160 differs from the
	// rule's 1600, so the checks can tell which size was used.
	m_Mgr.AddAdapter( 0x1002, 0x6789, 105, 3840, 2160 );
	m_Application.SetToolsMode( true );
	m_Mgr.CreateDevice( 1, 0, 0 );
	m_Application.SetToolsMode( false );
	EXPECT_TRUE( Exists( "cfg/video_01_tools.txt" ) );
	EXPECT_FALSE( Exists( "cfg/video.txt" ) );
	EXPECT_STREQ( Get( "setting.recommendedwidth" ), "1600" );
	// The rule gives a width and no height, so the recommended height is 0 instead of being filled
	// in from the desktop.
	EXPECT_STREQ( Get( "setting.recommendedheight" ), "0" );
	EXPECT_STREQ( Get( "setting.defaultres" ), "1600" ) << "a tool keeps the rules' size, not the desktop";
	EXPECT_STREQ( Get( "setting.nowindowborder" ), "0" );
	EXPECT_STREQ( Get( "setting.mat_vsync" ), "(absent)" );
}

// In run mode 2 a start neither fills the tree nor writes a file.
TEST_F( VideoConfig, OnlyRunModeOneLoadsAndSaves )
{
	Write( "cfg/moddefaults.txt", s_szRules );
	m_Application.SetRunMode( 2 );
	m_Mgr.CreateDevice( 0, 0, 0 );
	// Back in mode 1 before the save is tried, so that the refusal below comes from the
	// configuration not being loaded and not from the run mode.
	m_Application.SetRunMode( 1 );
	EXPECT_FALSE( m_Mgr.IsVideoConfigLoaded() );
	EXPECT_FALSE( m_Mgr.SaveVideoConfig() );
	EXPECT_FALSE( Exists( "cfg/video.txt" ) );
	EXPECT_EQ( m_Mgr.GetVideoConfig()->GetFirstSubKey(), nullptr );
}

// The two rules meet at the boundary: 2047 is the last value of small and 2048 the one value of
// exact. SetUp's 8192 megabytes would match neither and leave the key absent.
TEST_F( VideoConfig, UnreadableMemorySizeCountsAs2048Megabytes )
{
	Write( "cfg/moddefaults.txt", R"("FileKeys" {
		"small" { "min megabytes" "0" "max megabytes" "2047" "setting.m" "1" }
		"exact" { "min megabytes" "2048" "max megabytes" "2048" "setting.m" "2" } })" );
	PlinTest_FailGlobalMemoryStatus();
	m_Mgr.AutoConfigure( 0 );
	EXPECT_STREQ( Get( "setting.m" ), "2" );
	EXPECT_TRUE( Logged( PlinTest_TakeLog(), "General", 2, "Can't detect memory size on this platform!" ) );
}

// The list holds one adapter, so index 7 is outside it. Loading still yields and saves a
// configuration, with vendor 0 and no desktop size, while CreateDevice refuses the index.
TEST_F( VideoConfig, AdapterOutsideTheListGetsANeutralRecord )
{
	Write( "cfg/moddefaults.txt", s_szRules );
	m_Mgr.LoadVideoConfig( 7 );
	EXPECT_TRUE( Logged( PlinTest_TakeLog(), "RenderSystem", 2, "adapter 7" ) );
	EXPECT_STREQ( Get( "VendorID" ), "0" );
	EXPECT_STREQ( Get( "setting.knowndevice" ), "0" );
	EXPECT_STREQ( Get( "setting.defaultres" ), "0" ) << "no desktop";
	EXPECT_TRUE( Exists( "cfg/video_07.txt" ) );
	EXPECT_EQ( m_Mgr.CreateDevice( 7, 0, 0 ), nullptr );
}

// Damaged files: what was read before the damage never reaches the configuration, an
// error is logged, and the next fallback is in force.
TEST_F( VideoConfig, DamagedFilesLeaveTheDefaultsInForce )
{
	// The cases are a block cut off in the middle, surplus closing braces, cut-off nesting, a name
	// without a block, an empty file, raw bytes, 4096 levels of opening braces, and an include
	// directive. The last counts as damaged although a well-formed block follows it. The raw bytes
	// need an explicit length, as the leading zero byte would otherwise end the string; 9 takes in
	// the literal's closing zero.
	const std::string corpus[] = {
		R"("video.cfg" { "setting.partial" "1" "VendorID" "4318" "DeviceID" )",
		R"("video.cfg" { "setting.partial" "1" } } } )",
		R"("video.cfg" { "setting.partial" { "setting.partial" )",
		R"("video.cfg" "setting.partial")",
		"",
		std::string( "\x00\x01\xFF\xFE\x7F{{\"", 9 ),
		std::string( 4096, '{' ),
		"#include \"../../../etc/passwd\"\n\"video.cfg\" { \"setting.partial\" \"1\" }",
	};
	int nCase = 0;
	// Each damaged text is used in turn as user file, defaults file and rules, and each time the
	// next source must take over with nothing of setting.partial left.
	for ( const std::string &damaged : corpus )
	{
		SCOPED_TRACE( "case " + std::to_string( nCase++ ) );

		// A damaged user file: the defaults file is taken and saved over it.
		Write( "cfg/video.txt", damaged );
		Write( "cfg/videodefaults.txt", s_szDefaults );
		// Removing a file that isn't there is no error, so this also works in the first round.
		std::filesystem::remove( m_Dir.Path() + "/cfg/moddefaults.txt" );
		// Empties the log, so that the message found below belongs to this start.
		PlinTest_TakeLog();
		m_Mgr.CreateDevice( 0, 0, 0 );
		EXPECT_TRUE( Logged( PlinTest_TakeLog(), "RenderSystem", 4, "'cfg/video.txt' is damaged" ) );
		EXPECT_STREQ( Get( "setting.partial" ), "(absent)" );
		EXPECT_STREQ( Get( "setting.fromdefaults" ), "1" );
		EXPECT_EQ( SavedValue( "cfg/video.txt", "setting.fromdefaults" ), "1" );

		// A damaged defaults file: the rebuild from the rules.
		std::filesystem::remove( m_Dir.Path() + "/cfg/video.txt" );
		Write( "cfg/videodefaults.txt", damaged );
		Write( "cfg/moddefaults.txt", s_szRules );
		m_Mgr.CreateDevice( 0, 0, 0 );
		EXPECT_TRUE( Logged( PlinTest_TakeLog(), "RenderSystem", 4, "'cfg/videodefaults.txt' is damaged" ) );
		EXPECT_STREQ( Get( "setting.partial" ), "(absent)" );
		EXPECT_STREQ( Get( "setting.knowndevice" ), "1" );

		// Damaged rules: the built-in defaults with the adapter's ids.
		std::filesystem::remove( m_Dir.Path() + "/cfg/video.txt" );
		// With both earlier sources gone the start has to turn to the rules.
		std::filesystem::remove( m_Dir.Path() + "/cfg/videodefaults.txt" );
		Write( "cfg/moddefaults.txt", damaged );
		m_Mgr.CreateDevice( 0, 0, 0 );
		EXPECT_TRUE( Logged( PlinTest_TakeLog(), "RenderSystem", 4, "'cfg/moddefaults.txt' is damaged" ) );
		EXPECT_STREQ( Get( "setting.partial" ), "(absent)" );
		EXPECT_STREQ( Get( "setting.shaderquality" ), "1" );
		EXPECT_STREQ( Get( "DeviceID" ), "4660" );
		EXPECT_EQ( SavedValue( "cfg/video.txt", "setting.defaultres" ), "1024" );
		// Leaves the directory as the first round found it, so that no case leans on files from
		// the one before.
		std::filesystem::remove( m_Dir.Path() + "/cfg/video.txt" );
		std::filesystem::remove( m_Dir.Path() + "/cfg/moddefaults.txt" );
	}
}

// A save that fails must leave the old file byte for byte, no extra file in cfg/, and the changed
// tree still in memory.
TEST_F( VideoConfig, FailedSaveLeavesThePreviousFile )
{
	Write( "cfg/videodefaults.txt", s_szDefaults );
	m_Mgr.CreateDevice( 0, 0, 0 );
	const std::string previous = Read( "cfg/video.txt" );
	// Read gives an empty string for a missing file, so without this check the comparisons below
	// could pass with no file at all.
	ASSERT_FALSE( previous.empty() );
	// Changed in memory alone: the file still says 1280, so an overwritten file would show.
	m_Mgr.GetVideoConfig()->SetString( "setting.defaultres", "800" );

	struct Case_t
	{
		const char *m_pName;
		int64_t m_nWriteBytes;
		bool m_bFailOpens;
	};
	// A write limit of -1 means no limit. The first case breaks off in the middle of the text, the
	// second before its first byte, and the third before there is an open file.
	const Case_t cases[] = {
		{ "the write stops after 10 bytes", 10, false },
		{ "nothing can be written", 0, false },
		{ "the file cannot be opened", -1, true },
	};
	for ( const Case_t &c : cases )
	{
		m_FileSystem.FailWritesAfter( c.m_nWriteBytes );
		m_FileSystem.FailOpens( c.m_bFailOpens );
		EXPECT_FALSE( m_Mgr.SaveVideoConfig() ) << c.m_pName;
		// The failures are switched off before the checks, so they touch the save and nothing
		// else.
		m_FileSystem.FailWritesAfter( -1 );
		m_FileSystem.FailOpens( false );
		EXPECT_TRUE( Logged( PlinTest_TakeLog(), "RenderSystem", 2, "Failed to save video settings config to 'cfg/video.txt'" ) ) << c.m_pName;
		EXPECT_EQ( Read( "cfg/video.txt" ), previous ) << c.m_pName;
		EXPECT_EQ( CfgFileCount(), 2 ) << c.m_pName << ": no temporary file left";
		EXPECT_STREQ( Get( "setting.defaultres" ), "800" ) << "the tree stays in memory";
	}
	// The same tree can be saved once the failures are off, so a failed attempt costs the host
	// nothing but the retry.
	EXPECT_TRUE( m_Mgr.SaveVideoConfig() );
	EXPECT_EQ( SavedValue( "cfg/video.txt", "setting.defaultres" ), "800" );

	// Without the directory nothing is written, and that is said.
	std::filesystem::remove_all( m_Dir.Path() + "/cfg" );
	EXPECT_FALSE( m_Mgr.SaveVideoConfig() );
}

// The same record is set up three times, and the result changes with the connection and with the
// file. That shows that the rules come from the connected manager.
TEST_F( VideoConfig, HardwareConfigurationTakesTheConnectedManagersRules )
{
	std::ofstream( m_Dir.Path() + "/dxsupport.cfg" ) << R"("dxsupport" { "l" { "name" "110" "setting.PreferZPrepass" "1" } })";
	// A copy, because it is still used after Disconnect and is changed further down.
	RenderAdapterRecord_t record = *m_Mgr.GetAdapterRecord( 0 );
	g_RenderHardwareConfig.SetupHardwareCaps( 110, record );
	EXPECT_TRUE( g_RenderHardwareConfig.PreferZPrepass() );
	m_Mgr.Disconnect();
	g_RenderHardwareConfig.SetupHardwareCaps( 110, record );
	EXPECT_FALSE( g_RenderHardwareConfig.PreferZPrepass() ) << "no rules once the manager is gone";

	// Disconnect freed the rules: the next connection reads the file again.
	std::ofstream( m_Dir.Path() + "/dxsupport.cfg" ) << R"("dxsupport" { "l" { "name" "110" "setting.PreferHardwareSync" "0" } })";
	ASSERT_TRUE( m_Mgr.Connect( KanvaHost::CreateInterface ) );
	// The record now asks for hardware sync, so a false result can come just from the rule's "0".
	record.m_Caps.SetFlag( CAPS_PREFER_HARDWARE_SYNC, true );
	g_RenderHardwareConfig.SetupHardwareCaps( 110, record );
	EXPECT_FALSE( g_RenderHardwareConfig.PreferHardwareSync() );
	// The first file's rule is gone, so reconnecting replaced the old rules and did not add to
	// them.
	EXPECT_FALSE( g_RenderHardwareConfig.PreferZPrepass() );
}

// A manager destroyed while it is the connected one takes its rules with it: the next
// hardware set-up finds none, instead of reading them from the freed manager.
TEST_F( VideoConfig, ManagerDestroyedWhileConnectedLeavesNoRulesBehind )
{
	std::ofstream( m_Dir.Path() + "/dxsupport.cfg" ) << R"("dxsupport" { "l" { "name" "110" "setting.PreferZPrepass" "1" } })";
	RenderAdapterRecord_t record = *m_Mgr.GetAdapterRecord( 0 );
	// On the heap, so that it can be destroyed without a Disconnect. It connects after m_Mgr and
	// so becomes the current manager.
	auto *pOther = new CNullRenderDeviceMgr;
	ASSERT_TRUE( pOther->Connect( KanvaHost::CreateInterface ) );
	g_RenderHardwareConfig.SetupHardwareCaps( 110, record );
	ASSERT_TRUE( g_RenderHardwareConfig.PreferZPrepass() );

	delete pOther;
	// The connections the deleted manager still counted, so that later tests start even.
	DisconnectResourceManifests();
	DisconnectPlin1Interfaces();
	// The pointer becomes null and doesn't go back to m_Mgr, although SetUp connected that one as
	// well.
	EXPECT_EQ( g_pCurrentRenderDeviceMgr, nullptr );
	g_RenderHardwareConfig.SetupHardwareCaps( 110, record );
	EXPECT_FALSE( g_RenderHardwareConfig.PreferZPrepass() );
}
