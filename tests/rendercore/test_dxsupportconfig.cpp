// The adapter rules of dxsupport.cfg, read from a real directory through the host's
// file system.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "host/filesystem.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/dxsupportconfig.h"
#include "rendercore/hardwareconfig.h"
#include "tests/common/scopedtempdir.h"

namespace
{
const char s_szRules[] = R"(
"dxsupport"
{
	"level95"  { "name" "95"  "setting.PreferZPrepass" "1" "setting.Unsupported" "1" }
	"level110" { "name" "110" "setting.PreferZPrepass" "0" "setting.CentroidHack" "1" }
	"vendor110" { "name" "110" "VendorID" "0x10DE" "setting.CentroidHack" "0" "setting.PreferHardwareSync" "1" }
	"card"     { "VendorID" "0x10DE" "MinDeviceID" "0x1200" "MaxDeviceID" "0x12FF"
	             "setting.MaxDXLevel" "100" "setting.MinDXLevel" "95" "setting.DXLevel" "120"
	             "setting.PreferTexturesInHWMemory" "1" "setting.Unsupported" "0" }
	"badmin"   { "VendorID" "0x10DE" "MinDeviceID" "0x1300" "MaxDeviceID" "0x13FF"
	             "setting.MaxDXLevel" "100" "setting.MinDXLevel" "105" "setting.DXLevel" "60" }
	"nomax"    { "VendorID" "0x10DE" "MinDeviceID" "0x1400" "setting.MaxDXLevel" "90" }
	"garbled"  { "VendorID" "zz10DE" "MinDeviceID" "0x1500" "MaxDeviceID" "0x15FF" "setting.MaxDXLevel" "90" }
	"vendorwide" { "VendorID" "0x1002" "MinDeviceID" "0x0" "MaxDeviceID" "0xFFFF" "setting.CentroidHack" "0" "setting.HasBrokenPipelineStats" "1" }
	"vendor110b" { "name" "110" "VendorID" "0x1002" "setting.CentroidHack" "1" }
}
)";

RenderAdapterRecord_t Adapter( uint32_t nVendor, uint32_t nDevice, int nMin, int nMax )
{
	RenderAdapterRecord_t r;
	memset( &r, 0, sizeof( r ) );
	r.m_Caps.m_Info.m_nVendorID = nVendor;
	r.m_Caps.m_Info.m_nDeviceID = nDevice;
	r.m_Caps.m_Info.m_nMinDXSupportLevel = nMin;
	r.m_Caps.m_Info.m_nMaxDXSupportLevel = nMax;
	r.m_Caps.m_Info.m_nDXSupportLevel = nMax;
	return r;
}

class DxSupportConfig : public ::testing::Test
{
protected:
	void SetUp() override
	{
		PlinTest_SetCommandLine( "test" );
		PlinTest_CaptureLog( true );
		m_FileSystem.AddSearchPath( "EXECUTABLE_PATH", m_Dir.Path().c_str() );
		m_pSavedFileSystem = g_pFullFileSystem;
		g_pFullFileSystem = &m_FileSystem;
	}
	void TearDown() override
	{
		g_pFullFileSystem = m_pSavedFileSystem;
		PlinTest_CaptureLog( false );
		PlinTest_SetCommandLine( "test" );
	}
	void WriteRules( const char *pszText )
	{
		std::ofstream( m_Dir.Path() + "/dxsupport.cfg" ) << pszText;
	}
	CScopedTempDir m_Dir;
	CHostFileSystem m_FileSystem{ "/nonexistent" };
	IFileSystem *m_pSavedFileSystem = nullptr;
	CDxSupportConfig m_Rules;
};
} // namespace

TEST_F( DxSupportConfig, DXLevelsOfTheDeviceEntry )
{
	WriteRules( s_szRules );
	struct Case_t
	{
		const char *m_pName;
		uint32_t m_nVendor, m_nDevice;
		int m_nMin, m_nMax, m_nCurrent;
	};
	// The adapter comes in as 90/110/110.
	const Case_t cases[] = {
		{ "DXLevel 120 is held at the new maximum", 0x10DE, 0x1234, 95, 100, 100 },
		{ "a minimum above the maximum is ignored; DXLevel 60 is held at the minimum", 0x10DE, 0x1300, 90, 100, 90 },
		{ "no MaxDeviceID never matches", 0x10DE, 0x1400, 90, 110, 110 },
		{ "an unparsable VendorID never matches", 0x10DE, 0x1500, 90, 110, 110 },
		{ "no entry", 0x8086, 0x1234, 90, 110, 110 },
	};
	for ( const Case_t &c : cases )
	{
		RenderAdapterRecord_t r = Adapter( c.m_nVendor, c.m_nDevice, 90, 110 );
		m_Rules.ApplyDxSupportDXLevels( r.m_Caps );
		EXPECT_EQ( r.m_Caps.m_Info.m_nMinDXSupportLevel, c.m_nMin ) << c.m_pName;
		EXPECT_EQ( r.m_Caps.m_Info.m_nMaxDXSupportLevel, c.m_nMax ) << c.m_pName;
		EXPECT_EQ( r.m_Caps.m_Info.m_nDXSupportLevel, c.m_nCurrent ) << c.m_pName;
	}
	EXPECT_EQ( PlinTest_TakeLogText(), "" );
}

TEST_F( DxSupportConfig, SwitchesOfLevelDeviceAndVendorEntries )
{
	WriteRules( s_szRules );
	// A device entry of a device range: level entry, then device entry.
	RenderAdapterRecord_t r = Adapter( 0x10DE, 0x1234, 95, 110 );
	m_Rules.ApplyDxSupportConfig( r.m_Caps, 95 );
	EXPECT_TRUE( r.m_Caps.HasFlag( CAPS_PREFER_Z_PREPASS ) );
	EXPECT_FALSE( r.m_Caps.HasFlag( CAPS_UNSUPPORTED ) ) << "the device entry overrides the level entry";
	EXPECT_TRUE( r.m_Caps.HasFlag( CAPS_PREFER_TEXTURES_IN_HW_MEMORY ) );

	// The vendor-level entry counts only behind a vendor-wide device entry.
	r = Adapter( 0x10DE, 0x1234, 95, 110 );
	m_Rules.ApplyDxSupportConfig( r.m_Caps, 110 );
	EXPECT_TRUE( r.m_Caps.HasFlag( CAPS_NEEDS_ATI_CENTROID_HACK ) );
	EXPECT_FALSE( r.m_Caps.HasFlag( CAPS_PREFER_HARDWARE_SYNC ) );

	r = Adapter( 0x1002, 0x4444, 95, 110 );
	r.m_Caps.SetFlag( CAPS_PREFER_Z_PREPASS, true );
	m_Rules.ApplyDxSupportConfig( r.m_Caps, 110 );
	EXPECT_FALSE( r.m_Caps.HasFlag( CAPS_PREFER_Z_PREPASS ) ) << "level entry";
	EXPECT_TRUE( r.m_Caps.HasFlag( CAPS_BROKEN_PIPELINE_STATS ) ) << "device entry";
	EXPECT_TRUE( r.m_Caps.HasFlag( CAPS_NEEDS_ATI_CENTROID_HACK ) ) << "vendor-level entry last";
}

TEST_F( DxSupportConfig, HardwareSetUpAppliesTheSwitchesOfItsLevel )
{
	WriteRules( s_szRules );
	CRenderHardwareConfig config;
	config.SetDxSupportConfig( &m_Rules );
	config.SetupHardwareCaps( 95, Adapter( 0x8086, 0x1, 90, 110 ) );
	EXPECT_EQ( config.GetDXSupportLevel(), 95 );
	EXPECT_TRUE( config.PreferZPrepass() );
	EXPECT_TRUE( config.IsUnsupported() );
}

TEST_F( DxSupportConfig, MissingDamagedAndIgnoredFilesGiveNoRules )
{
	EXPECT_EQ( m_Rules.GetDxSupportConfig(), nullptr ) << "missing";
	EXPECT_EQ( PlinTest_TakeLogText(), "" ) << "a missing file is no error";

	const char *const damaged[] = {
		"\"dxsupport\" { \"a\" { \"name\" \"95\" ",
		"\"dxsupport\" { } } }",
		"{{{{",
	};
	for ( const char *pszText : damaged )
	{
		WriteRules( pszText );
		CDxSupportConfig rules;
		RenderAdapterRecord_t r = Adapter( 0x10DE, 0x1234, 90, 110 );
		rules.ApplyDxSupportDXLevels( r.m_Caps );
		EXPECT_EQ( r.m_Caps.m_Info.m_nMaxDXSupportLevel, 110 ) << pszText;
		EXPECT_NE( PlinTest_TakeLogText().find( "dxsupport.cfg could not be read" ), std::string::npos ) << pszText;
	}

	WriteRules( s_szRules );
	PlinTest_SetCommandLine( "test -ignoredxsupportcfg" );
	CDxSupportConfig ignored;
	RenderAdapterRecord_t r = Adapter( 0x10DE, 0x1234, 90, 110 );
	ignored.ApplyDxSupportDXLevels( r.m_Caps );
	EXPECT_EQ( ignored.GetDxSupportConfig(), nullptr );
	EXPECT_EQ( r.m_Caps.m_Info.m_nMaxDXSupportLevel, 110 ) << "the backend's levels stay";
}

TEST_F( DxSupportConfig, HexadecimalIds )
{
	WriteRules( s_szRules );
	KeyValues *pCard = m_Rules.FindDeviceEntry( 0x10DE, 0x12FF );
	ASSERT_NE( pCard, nullptr );
	EXPECT_EQ( CDxSupportConfig::ReadHexKey( pCard, "MinDeviceID" ), 0x1200 );
	EXPECT_EQ( CDxSupportConfig::ReadHexKey( pCard, "Absent" ), -1 );
	EXPECT_EQ( m_Rules.FindDeviceEntry( 0x10DE, 0x1300 ), m_Rules.FindDeviceEntry( 0x10DE, 0x13FF ) );
	EXPECT_EQ( m_Rules.FindLevelEntry( 111 ), nullptr );
}
