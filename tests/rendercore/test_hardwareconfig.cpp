// The hardware configuration's answers for a test adapter, its DX-level set-up and
// the adapter rules it applies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "platform/testing/plin0_testing.h"
#include "rendercore/hardwareconfig.h"
#include "tests/common/virtualslot.h"

namespace
{
RenderAdapterRecord_t TestAdapter( int nMin, int nMax )
{
	RenderAdapterRecord_t r;
	memset( &r, 0, sizeof( r ) );
	RenderAdapterCaps_t &c = r.m_Caps;
	strcpy( c.m_Info.m_szDescription, "Test adapter" );
	c.m_Info.m_nVendorID = 0x10DE;
	c.m_Info.m_nDeviceID = 0x1234;
	c.m_Info.m_nMinDXSupportLevel = nMin;
	c.m_Info.m_nMaxDXSupportLevel = nMax;
	c.m_Info.m_nDXSupportLevel = nMax;
	c.m_NumSamplers = 16;
	c.m_nMaxAnisotropy = 16;
	c.m_MaxTextureWidth = 16384;
	c.m_MaxTextureHeight = 8192;
	c.m_MaxTextureDepth = 2048;
	c.m_MaxCubeMapSize = 16384;
	c.m_MaxPrimitiveCount = 0x7FFFFFFF;
	c.m_nShaderModelLevel = 50;
	c.m_NumPixelShaderConstants = 224;
	c.m_NumPixelShaderConstantsB = 225;
	c.m_NumPixelShaderConstantsC = 226;
	c.m_NumVertexShaderConstants = 256;
	c.m_NumBooleanVertexShaderConstants = 16;
	c.m_NumIntegerVertexShaderConstants = 17;
	c.m_TextureMemorySize = 0x123456789ull;
	c.m_MaxUserClipPlanes = 6;
	c.m_nSamplerStageCount = 16;
	c.m_nSamplerStageCountOverride = 0;
	c.m_nDepthTextureFormat = -1;
	c.m_nNullTextureFormat = 56;
	c.m_nMaxVertexTextureUnits = 4;
	c.m_nSecondMaxTextureSize = 4096;
	c.m_nMaxViewports = 16;
	c.m_MaxSimultaneousRenderTargets = 8;
	c.m_flCapsFloat = 2.5f;
	c.m_nCapsCount = 9;
	c.m_Flags[0] = 0xFF;
	c.m_Flags[1] = 0xFF;
	c.m_Flags[2] = 0xFF;
	c.m_Flags[3] = 0xFF;
	c.m_Flags[4] = 0x01;
	r.m_nRendererIndex = 0;
	r.m_nDisplayIndex = 0;
	return r;
}

int s_nListenerCalls = 0;
int s_nListenerMaxWidth = 0;
void CapsListener( const RenderAdapterCaps_t &caps )
{
	++s_nListenerCalls;
	s_nListenerMaxWidth = caps.m_MaxTextureWidth;
}

class HardwareConfig : public ::testing::Test
{
protected:
	void SetUp() override
	{
		PlinTest_SetCommandLine( "test" );
		PlinTest_CaptureLog( true );
		s_nListenerCalls = 0;
		m_Config.SetCapsListener( CapsListener );
	}
	void TearDown() override
	{
		PlinTest_CaptureLog( false );
		PlinTest_SetCommandLine( "test" );
	}
	CRenderHardwareConfig m_Config;
};
} // namespace

// The host calls the configuration through its table: every operation at its number.
TEST( HardwareConfigLayout, SlotNumbers )
{
	typedef CRenderHardwareConfig C;
	struct Slot_t
	{
		const char *m_pName;
		int m_nSlot, m_nExpected;
	};
	const Slot_t slots[] = {
		{ "ReturnsFalse0", VirtualSlotOf( &C::ReturnsFalse0 ), 0 },
		{ "GetSamplerCount", VirtualSlotOf( &C::GetSamplerCount ), 1 },
		{ "GetCapsFlag1_5", VirtualSlotOf( &C::GetCapsFlag1_5 ), 2 },
		{ "GetMaxAnisotropy", VirtualSlotOf( &C::GetMaxAnisotropy ), 3 },
		{ "GetMaxTextureWidth", VirtualSlotOf( &C::GetMaxTextureWidth ), 4 },
		{ "GetMaxTextureHeight", VirtualSlotOf( &C::GetMaxTextureHeight ), 5 },
		{ "GetTextureMemorySize", VirtualSlotOf( &C::GetTextureMemorySize ), 6 },
		{ "SupportsMipmappedCubemaps", VirtualSlotOf( &C::SupportsMipmappedCubemaps ), 7 },
		{ "GetNumVertexShaderConstants", VirtualSlotOf( &C::GetNumVertexShaderConstants ), 8 },
		{ "GetNumPixelShaderConstants", VirtualSlotOf( &C::GetNumPixelShaderConstants ), 9 },
		{ "GetMaxUserClipPlanes", VirtualSlotOf( &C::GetMaxUserClipPlanes ), 10 },
		{ "GetDXSupportLevel", VirtualSlotOf( &C::GetDXSupportLevel ), 11 },
		{ "ReturnsFalse12", VirtualSlotOf( &C::ReturnsFalse12 ), 12 },
		{ "PreferDynamicTextures", VirtualSlotOf( &C::PreferDynamicTextures ), 13 },
		{ "ReturnsFalse14", VirtualSlotOf( &C::ReturnsFalse14 ), 14 },
		{ "NeedsATICentroidHack", VirtualSlotOf( &C::NeedsATICentroidHack ), 15 },
		{ "GetMaxDXSupportLevel", VirtualSlotOf( &C::GetMaxDXSupportLevel ), 16 },
		{ "GetCapsFlag0_6", VirtualSlotOf( &C::GetCapsFlag0_6 ), 17 },
		{ "GetMaxVertexTextureUnits", VirtualSlotOf( &C::GetMaxVertexTextureUnits ), 18 },
		{ "GetSecondMaxTextureSize", VirtualSlotOf( &C::GetSecondMaxTextureSize ), 19 },
		{ "GetMaxTextureDepth", VirtualSlotOf( &C::GetMaxTextureDepth ), 20 },
		{ "GetMaxViewports", VirtualSlotOf( &C::GetMaxViewports ), 21 },
		{ "GetDepthTextureSupportLevel", VirtualSlotOf( &C::GetDepthTextureSupportLevel ), 22 },
		{ "SupportsShaderModel4", VirtualSlotOf( &C::SupportsShaderModel4 ), 23 },
		{ "SupportsShaderModel4B", VirtualSlotOf( &C::SupportsShaderModel4B ), 24 },
		{ "GetCardCapsFlag3_4", VirtualSlotOf( &C::GetCardCapsFlag3_4 ), 25 },
		{ "GetCardCapsFlag3_6", VirtualSlotOf( &C::GetCardCapsFlag3_6 ), 26 },
		{ "SupportsHardwareMorph", VirtualSlotOf( &C::SupportsHardwareMorph ), 27 },
		{ "ReturnsFalse28", VirtualSlotOf( &C::ReturnsFalse28 ), 28 },
		{ "GetCapsFlag1_6", VirtualSlotOf( &C::GetCapsFlag1_6 ), 29 },
		{ "GetCapsFlag1_2", VirtualSlotOf( &C::GetCapsFlag1_2 ), 30 },
		{ "GetZeroValue31", VirtualSlotOf( &C::GetZeroValue31 ), 31 },
		{ "GetZeroValue32", VirtualSlotOf( &C::GetZeroValue32 ), 32 },
		{ "PreferZPrepass", VirtualSlotOf( &C::PreferZPrepass ), 33 },
		{ "SuppressPixelShaderCentroidHackFixup", VirtualSlotOf( &C::SuppressPixelShaderCentroidHackFixup ), 34 },
		{ "PreferTexturesInHWMemory", VirtualSlotOf( &C::PreferTexturesInHWMemory ), 35 },
		{ "PreferHardwareSync", VirtualSlotOf( &C::PreferHardwareSync ), 36 },
		{ "CanSupportHardwareMorph", VirtualSlotOf( &C::CanSupportHardwareMorph ), 37 },
		{ "GetCapsFlag1_1", VirtualSlotOf( &C::GetCapsFlag1_1 ), 38 },
		{ "GetDepthTextureFormat", VirtualSlotOf( &C::GetDepthTextureFormat ), 39 },
		{ "GetNullTextureFormat", VirtualSlotOf( &C::GetNullTextureFormat ), 40 },
		{ "GetMinDXSupportLevel", VirtualSlotOf( &C::GetMinDXSupportLevel ), 41 },
		{ "IsUnsupported", VirtualSlotOf( &C::IsUnsupported ), 42 },
		{ "GetCapsFlag2_4", VirtualSlotOf( &C::GetCapsFlag2_4 ), 43 },
		{ "HasBrokenPipelineStats", VirtualSlotOf( &C::HasBrokenPipelineStats ), 44 },
		{ "GetCurrentCaps", VirtualSlotOf( &C::GetCurrentCaps ), 45 },
		{ "GetSamplerStageCount", VirtualSlotOf( &C::GetSamplerStageCount ), 46 },
		{ "GetEffectiveSamplerStageCount", VirtualSlotOf( &C::GetEffectiveSamplerStageCount ), 47 },
		{ "GetRenderSystemName", VirtualSlotOf( &C::GetRenderSystemName ), 48 },
		{ "GetCapsFloat", VirtualSlotOf( &C::GetCapsFloat ), 49 },
		{ "GetCapsFlagChoice", VirtualSlotOf( &C::GetCapsFlagChoice ), 50 },
		{ "GetFixedByteCount", VirtualSlotOf( &C::GetFixedByteCount ), 51 },
		{ "GetCapsCount", VirtualSlotOf( &C::GetCapsCount ), 52 },
		{ "GetCapsFlag3_2", VirtualSlotOf( &C::GetCapsFlag3_2 ), 53 },
		{ "SupportsMultisampleType", VirtualSlotOf( &C::SupportsMultisampleType ), 54 },
		{ "QueryDeviceReserved", VirtualSlotOf( &C::QueryDeviceReserved ), 55 },
		{ "GetCapsFlag3_5", VirtualSlotOf( &C::GetCapsFlag3_5 ), 56 },
		{ "GetCapsFlag3_7", VirtualSlotOf( &C::GetCapsFlag3_7 ), 57 },
		{ "GetNumBooleanVertexShaderConstants", VirtualSlotOf( &C::GetNumBooleanVertexShaderConstants ), 58 },
		{ "GetNumIntegerVertexShaderConstants", VirtualSlotOf( &C::GetNumIntegerVertexShaderConstants ), 59 },
		{ "GetPixelConstantCountB", VirtualSlotOf( &C::GetPixelConstantCountB ), 60 },
		{ "GetPixelConstantCountC", VirtualSlotOf( &C::GetPixelConstantCountC ), 61 },
		{ "ReturnsFalse62", VirtualSlotOf( &C::ReturnsFalse62 ), 62 },
		{ "GetConfigByte", VirtualSlotOf( &C::GetConfigByte ), 63 },
		{ "SetConfigByte", VirtualSlotOf( &C::SetConfigByte ), 64 },
	};
	for ( const Slot_t &s : slots )
		EXPECT_EQ( s.m_nSlot, s.m_nExpected ) << s.m_pName;
}

TEST_F( HardwareConfig, ConstructionState )
{
	CRenderHardwareConfig fresh;
	EXPECT_EQ( fresh.GetMaxTextureWidth(), 256 );
	EXPECT_EQ( fresh.GetMaxTextureHeight(), 256 );
	EXPECT_EQ( fresh.GetMaxTextureDepth(), 256 );
	EXPECT_EQ( fresh.GetSamplerStageCount(), 0 );
	EXPECT_EQ( fresh.GetDXSupportLevel(), 0 );
	EXPECT_EQ( fresh.CardCaps().m_MaxTextureWidth, 0 );
	EXPECT_EQ( fresh.GetConfigByte(), 0 );
}

TEST_F( HardwareConfig, AnswersForATestAdapter )
{
	RenderAdapterRecord_t record = TestAdapter( 110, 110 );
	// Card-only bits that the current copy loses, to tell the two copies apart.
	m_Config.SetupHardwareCaps( 110, record );
	EXPECT_EQ( PlinTest_TakeLogText(), "" ) << "no warning at a level the card supports";
	EXPECT_EQ( s_nListenerCalls, 1 );
	EXPECT_EQ( s_nListenerMaxWidth, 16384 );

	struct Row_t
	{
		const char *m_pName;
		std::function<double()> m_Query;
		double m_Expected;
	};
	CRenderHardwareConfig &c = m_Config;
	const Row_t rows[] = {
		{ "ReturnsFalse0", [&] { return c.ReturnsFalse0(); }, 0 },
		{ "GetSamplerCount", [&] { return c.GetSamplerCount(); }, 16 },
		{ "GetCapsFlag1_5", [&] { return c.GetCapsFlag1_5(); }, 1 },
		{ "GetMaxAnisotropy", [&] { return c.GetMaxAnisotropy(); }, 16 },
		{ "GetMaxTextureWidth", [&] { return c.GetMaxTextureWidth(); }, 16384 },
		{ "GetMaxTextureHeight", [&] { return c.GetMaxTextureHeight(); }, 8192 },
		{ "GetTextureMemorySize", [&] { return double( c.GetTextureMemorySize() ); }, double( 0x123456789ull ) },
		{ "SupportsMipmappedCubemaps", [&] { return c.SupportsMipmappedCubemaps(); }, 1 },
		{ "GetNumVertexShaderConstants", [&] { return c.GetNumVertexShaderConstants(); }, 256 },
		{ "GetNumPixelShaderConstants", [&] { return c.GetNumPixelShaderConstants(); }, 224 },
		{ "GetMaxUserClipPlanes", [&] { return c.GetMaxUserClipPlanes(); }, 6 },
		{ "GetDXSupportLevel", [&] { return c.GetDXSupportLevel(); }, 110 },
		{ "ReturnsFalse12", [&] { return c.ReturnsFalse12(); }, 0 },
		{ "PreferDynamicTextures", [&] { return c.PreferDynamicTextures(); }, 1 },
		{ "ReturnsFalse14", [&] { return c.ReturnsFalse14(); }, 0 },
		{ "NeedsATICentroidHack", [&] { return c.NeedsATICentroidHack(); }, 1 },
		{ "GetMaxDXSupportLevel", [&] { return c.GetMaxDXSupportLevel(); }, 110 },
		{ "GetCapsFlag0_6", [&] { return c.GetCapsFlag0_6(); }, 1 },
		{ "GetMaxVertexTextureUnits", [&] { return c.GetMaxVertexTextureUnits(); }, 4 },
		{ "GetSecondMaxTextureSize", [&] { return c.GetSecondMaxTextureSize(); }, 4096 },
		{ "GetMaxTextureDepth", [&] { return c.GetMaxTextureDepth(); }, 2048 },
		{ "GetMaxViewports", [&] { return c.GetMaxViewports(); }, 16 },
		{ "GetDepthTextureSupportLevel (GL: no depth format)", [&] { return c.GetDepthTextureSupportLevel(); }, 0 },
		{ "SupportsShaderModel4", [&] { return c.SupportsShaderModel4(); }, 1 },
		{ "SupportsShaderModel4B", [&] { return c.SupportsShaderModel4B(); }, 1 },
		{ "GetCardCapsFlag3_4", [&] { return c.GetCardCapsFlag3_4(); }, 1 },
		{ "GetCardCapsFlag3_6", [&] { return c.GetCardCapsFlag3_6(); }, 1 },
		{ "SupportsHardwareMorph", [&] { return c.SupportsHardwareMorph(); }, 0 },
		{ "ReturnsFalse28", [&] { return c.ReturnsFalse28(); }, 0 },
		{ "GetCapsFlag1_6", [&] { return c.GetCapsFlag1_6(); }, 1 },
		{ "GetCapsFlag1_2", [&] { return c.GetCapsFlag1_2(); }, 1 },
		{ "GetZeroValue31", [&] { return c.GetZeroValue31(); }, 0 },
		{ "GetZeroValue32", [&] { return c.GetZeroValue32(); }, 0 },
		{ "PreferZPrepass", [&] { return c.PreferZPrepass(); }, 1 },
		{ "SuppressPixelShaderCentroidHackFixup", [&] { return c.SuppressPixelShaderCentroidHackFixup(); }, 1 },
		{ "PreferTexturesInHWMemory", [&] { return c.PreferTexturesInHWMemory(); }, 1 },
		{ "PreferHardwareSync", [&] { return c.PreferHardwareSync(); }, 1 },
		{ "CanSupportHardwareMorph", [&] { return c.CanSupportHardwareMorph(); }, 0 },
		{ "GetCapsFlag1_1", [&] { return c.GetCapsFlag1_1(); }, 1 },
		{ "GetDepthTextureFormat", [&] { return c.GetDepthTextureFormat(); }, -1 },
		{ "GetNullTextureFormat", [&] { return c.GetNullTextureFormat(); }, 56 },
		{ "GetMinDXSupportLevel", [&] { return c.GetMinDXSupportLevel(); }, 110 },
		{ "IsUnsupported", [&] { return c.IsUnsupported(); }, 1 },
		{ "GetCapsFlag2_4", [&] { return c.GetCapsFlag2_4(); }, 1 },
		{ "HasBrokenPipelineStats", [&] { return c.HasBrokenPipelineStats(); }, 1 },
		{ "GetSamplerStageCount", [&] { return c.GetSamplerStageCount(); }, 16 },
		{ "GetEffectiveSamplerStageCount (override 0)", [&] { return c.GetEffectiveSamplerStageCount(); }, 16 },
		{ "GetCapsFloat", [&] { return c.GetCapsFloat(); }, 2.5 },
		{ "GetCapsFlagChoice(true)", [&] { return c.GetCapsFlagChoice( true ); }, 1 },
		{ "GetCapsFlagChoice(false)", [&] { return c.GetCapsFlagChoice( false ); }, 1 },
		{ "GetFixedByteCount", [&] { return c.GetFixedByteCount(); }, 0xA00000 },
		{ "GetCapsCount", [&] { return c.GetCapsCount(); }, 9 },
		{ "GetCapsFlag3_2", [&] { return c.GetCapsFlag3_2(); }, 1 },
		{ "SupportsMultisampleType (no device)", [&] { return c.SupportsMultisampleType( 0, 0, 2 ); }, 0 },
		{ "QueryDeviceReserved (no device)", [&] { return c.QueryDeviceReserved(); }, 0 },
		{ "GetCapsFlag3_5", [&] { return c.GetCapsFlag3_5(); }, 1 },
		{ "GetCapsFlag3_7", [&] { return c.GetCapsFlag3_7(); }, 1 },
		{ "GetNumBooleanVertexShaderConstants", [&] { return c.GetNumBooleanVertexShaderConstants(); }, 16 },
		{ "GetNumIntegerVertexShaderConstants", [&] { return c.GetNumIntegerVertexShaderConstants(); }, 17 },
		{ "GetPixelConstantCountB", [&] { return c.GetPixelConstantCountB(); }, 225 },
		{ "GetPixelConstantCountC", [&] { return c.GetPixelConstantCountC(); }, 226 },
		{ "ReturnsFalse62", [&] { return c.ReturnsFalse62(); }, 0 },
	};
	for ( const Row_t &row : rows )
		EXPECT_EQ( row.m_Query(), row.m_Expected ) << row.m_pName;
	EXPECT_EQ( c.GetCurrentCaps(), &c.GetCurrentCaps()[0] );
	EXPECT_EQ( memcmp( c.GetCurrentCaps(), &c.ThirdCaps(), sizeof( RenderAdapterCaps_t ) ), 0 );
	c.SetConfigByte( 7 );
	EXPECT_EQ( c.GetConfigByte(), 7 );
}

TEST_F( HardwareConfig, CardFlagsAndLevelsAreReadFromTheCardCopy )
{
	RenderAdapterRecord_t record = TestAdapter( 90, 110 );
	record.m_Caps.m_Flags[1] = 0x00;
	record.m_Caps.m_Flags[3] = 0x00;
	PlinTest_SetCommandLine( "test -maxdxlevel 90" );
	m_Config.SetupHardwareCaps( 110, record );
	EXPECT_EQ( m_Config.GetDXSupportLevel(), 90 );
	EXPECT_EQ( m_Config.GetMaxDXSupportLevel(), 110 ) << "card";
	EXPECT_EQ( m_Config.GetMinDXSupportLevel(), 90 ) << "card";
	EXPECT_TRUE( m_Config.SupportsShaderModel4() ) << "card shader model 50, current 20";
	EXPECT_EQ( m_Config.GetCurrentCaps()->m_nShaderModelLevel, 20 );
	EXPECT_EQ( m_Config.GetMaxAnisotropy(), 2 );
	EXPECT_EQ( m_Config.GetNumPixelShaderConstants(), 32 );
	EXPECT_EQ( m_Config.GetMaxTextureWidth(), 2048 );
}

TEST_F( HardwareConfig, DXLevelSetUp )
{
	struct Case_t
	{
		const char *m_pName;
		const char *m_pszCommandLine;
		int m_nMin, m_nMax, m_nLevel;
		const char *m_pszWarning;   // substring, or "" for none
		int m_nCurrentLevel, m_nViewports, m_nTextureWidth, m_nTargets, m_nShaderModel;
		int m_nListenerCalls;
	};
	const Case_t cases[] = {
		{ "110 on 110/110", "test", 110, 110, 110, "", 110, 16, 16384, 8, 50, 1 },
		{ "-maxdxlevel 95", "test -maxdxlevel 95", 110, 110, 110, "", 95, 1, 4096, 4, 30, 1 },
		{ "95 on a 100/100 card", "test", 100, 100, 95, "lower than the card can support (100)", 95, 1, 4096, 4, 30, 1 },
		{ "100 on 100/100: no downgrade", "test", 100, 100, 100, "", 100, 16, 16384, 8, 50, 1 },
		{ "120: copies and warnings only", "test -maxdxlevel 95", 100, 110, 120, "higher than the card can support (110)", 110, 16, 16384, 8, 50, 0 },
		{ "92", "test -maxdxlevel 92", 90, 110, 110, "", 92, 1, 2048, 1, 21, 1 },
	};
	for ( const Case_t &c : cases )
	{
		PlinTest_SetCommandLine( c.m_pszCommandLine );
		s_nListenerCalls = 0;
		CRenderHardwareConfig config;
		config.SetCapsListener( CapsListener );
		config.SetupHardwareCaps( c.m_nLevel, TestAdapter( c.m_nMin, c.m_nMax ) );
		std::string log = PlinTest_TakeLogText();
		if ( *c.m_pszWarning )
			EXPECT_NE( log.find( c.m_pszWarning ), std::string::npos ) << c.m_pName << ": " << log;
		else
			EXPECT_EQ( log, "" ) << c.m_pName;
		EXPECT_EQ( config.GetDXSupportLevel(), c.m_nCurrentLevel ) << c.m_pName;
		EXPECT_EQ( config.GetMaxViewports(), c.m_nViewports ) << c.m_pName;
		EXPECT_EQ( config.GetMaxTextureWidth(), c.m_nTextureWidth ) << c.m_pName;
		EXPECT_EQ( config.GetCurrentCaps()->m_MaxSimultaneousRenderTargets, c.m_nTargets ) << c.m_pName;
		EXPECT_EQ( config.GetCurrentCaps()->m_nShaderModelLevel, c.m_nShaderModel ) << c.m_pName;
		EXPECT_EQ( s_nListenerCalls, c.m_nListenerCalls ) << c.m_pName;
	}
}

TEST_F( HardwareConfig, DepthTextureSupportLevel )
{
	struct Case_t
	{
		int m_nFormat;
		uint32_t m_nVendor;
		uint8_t m_nFlags1;
		int m_nExpected;
	};
	const Case_t cases[] = {
		{ 63, 0x1002, 0x06, 2 }, { 63, 0x1002, 0x02, 1 }, { 60, 0x1002, 0x02, 1 }, { 65, 0x1002, 0x02, 1 },
		{ 67, 0x1002, 0x06, 2 }, { 62, 0x1002, 0x06, 0 }, { 63, 0x10DE, 0x06, 0 }, { 63, 0x1002, 0x04, 0 },
		{ -1, 0x1002, 0x06, 0 },
	};
	for ( const Case_t &c : cases )
	{
		RenderAdapterRecord_t record = TestAdapter( 110, 110 );
		record.m_Caps.m_nDepthTextureFormat = c.m_nFormat;
		record.m_Caps.m_Info.m_nVendorID = c.m_nVendor;
		record.m_Caps.m_Flags[1] = c.m_nFlags1;
		CRenderHardwareConfig config;
		config.SetupHardwareCaps( 110, record );
		EXPECT_EQ( config.GetDepthTextureSupportLevel(), c.m_nExpected ) << c.m_nFormat << " " << c.m_nVendor << " " << int( c.m_nFlags1 );
	}
}

TEST_F( HardwareConfig, UserClipPlanesAndSamplerOverride )
{
	RenderAdapterRecord_t record = TestAdapter( 110, 110 );
	record.m_Caps.m_nSamplerStageCountOverride = 20;
	m_Config.SetupHardwareCaps( 110, record );
	EXPECT_EQ( m_Config.GetEffectiveSamplerStageCount(), 20 );
	EXPECT_EQ( m_Config.GetSamplerStageCount(), 16 );
}

TEST_F( HardwareConfig, HardwareMorphQueriesAnswerFalse )
{
	for ( const char *pszCommandLine : { "test", "test -disallowhwmorph" } )
	{
		PlinTest_SetCommandLine( pszCommandLine );
		m_Config.SetupHardwareCaps( 110, TestAdapter( 100, 110 ) );
		EXPECT_FALSE( m_Config.SupportsHardwareMorph() ) << pszCommandLine;
		EXPECT_FALSE( m_Config.CanSupportHardwareMorph() ) << pszCommandLine;
	}
}

TEST_F( HardwareConfig, RenderSystemNames )
{
	const char *const names[] = { "None", "DX9", "DX11", "OpenGL", "Xbox 360", "Empty", "Mantle", "Vulkan" };
	for ( int i = 0; i < 8; ++i )
		EXPECT_STREQ( m_Config.GetRenderSystemName( i ), names[i] );
	const char *p9 = m_Config.GetRenderSystemName( 9 );
	EXPECT_STREQ( p9, "Invalid rendersystem 9" );
	const char *pMinus = m_Config.GetRenderSystemName( -3 );
	EXPECT_EQ( p9, pMinus ) << "one buffer per thread";
	EXPECT_STREQ( pMinus, "Invalid rendersystem -3" );

	// Another thread's text does not overwrite this thread's.
	const char *pOther = nullptr;
	std::string otherText;
	std::thread t( [&] {
		pOther = m_Config.GetRenderSystemName( 12345 );
		otherText = pOther;
	} );
	t.join();
	EXPECT_NE( pOther, pMinus );
	EXPECT_EQ( otherText, "Invalid rendersystem 12345" );
	EXPECT_STREQ( pMinus, "Invalid rendersystem -3" );
}
