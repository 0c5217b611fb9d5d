/*
 * Turns one adapter record into the capability limits the renderer works with, and answers the
 * queries that need more than a field read. SetupHardwareCaps is the entry point: it keeps the
 * record untouched in m_Card and, for levels below 120, reduces the copy in m_Current through
 * DowngradeToDXLevel, lets the adapter rules edit it and passes it to the listener. The
 * depth-texture and flag queries read m_Current, so they depend on set-up having run. The
 * multisample and reserved queries go to g_pCurrentRenderDevice instead and fall back to false or
 * 0 without one.
 */
#include "rendercore/hardwareconfig.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "plin0/commandline.h"
#include "plin0/logging.h"
#include "rendercore/dxsupportconfig.h"
#include "rendercore/renderdevicebase.h"

CRenderHardwareConfig g_RenderHardwareConfig;

namespace
{
// -disallowhwmorph, read once (-1 until the first query).
std::atomic<int> s_nDisallowHwMorph{ -1 };
// Set by the same first query; once set, both morph queries answer false.
std::atomic<bool> s_bHwMorphRuledOut{ false };

bool HardwareMorphAllowed( int nLevel )
{
	if ( s_nDisallowHwMorph.load( std::memory_order_acquire ) == -1 )
	{
		s_nDisallowHwMorph.store( CommandLine()->HasParm( "-disallowhwmorph" ) ? 1 : 0, std::memory_order_release );
		s_bHwMorphRuledOut.store( true, std::memory_order_release );
	}
	if ( s_bHwMorphRuledOut.load( std::memory_order_acquire ) )
		return false;
	return s_nDisallowHwMorph.load( std::memory_order_acquire ) == 0 && nLevel >= 96;
}
} // namespace

CRenderHardwareConfig::CRenderHardwareConfig()
{
	memset( &m_Card, 0, sizeof( m_Card ) );
	memset( &m_Current, 0, sizeof( m_Current ) );
	memset( &m_Third, 0, sizeof( m_Third ) );
	// Until set-up copies a record in, the current texture limits read 256 instead of the 0 that
	// the memset left.
	m_Current.m_MaxTextureWidth = 256;
	m_Current.m_MaxTextureHeight = 256;
	m_Current.m_MaxTextureDepth = 256;
	m_Current.m_nSamplerStageCount = 0;
	m_Current.m_nSamplerStageCountOverride = 0;
	m_nConfigByte = 0;
}

void CRenderHardwareConfig::DowngradeToDXLevel( int nLevel )
{
	// The clamp comes before the switch, so asking for 110 on a card whose maximum is 95 stores 95
	// and runs the 95 case.
	if ( nLevel > m_Current.m_Info.m_nMaxDXSupportLevel )
		nLevel = m_Current.m_Info.m_nMaxDXSupportLevel;
	m_Current.m_Info.m_nDXSupportLevel = nLevel;
	RenderAdapterCaps_t &c = m_Current;
	// Captures by reference, so these edits land in m_Current. Levels 90 and 92 share them.
	auto common90and92 = [&c] {
		c.ClearFlag( 3, 3 );
		c.ClearFlag( 3, 5 );
		c.ClearFlag( 1, 0 );
		c.ClearFlag( 1, 5 );
		c.ClearFlag( 1, 6 );
		c.m_nMaxViewports = 1;
		c.m_NumPixelShaderConstants = 32;
		c.ClearFlag( 4, 0 );
	};
	// The cases match exact levels, and their limits replace the card's figures outright.
	switch ( nLevel )
	{
	case 95:
		c.m_nMaxViewports = 1;
		c.m_MaxTextureWidth = c.m_MaxTextureHeight = 4096;
		c.m_MaxTextureDepth = 256;
		c.ClearFlag( 0, 1 );
		c.ClearFlag( 1, 0 );
		c.ClearFlag( 1, 6 );
		c.ClearFlag( 3, 3 );
		c.ClearFlag( 4, 0 );
		c.m_MaxPrimitiveCount = 0xFFFFF;
		c.m_MaxSimultaneousRenderTargets = 4;
		c.m_nShaderModelLevel = 30;
		break;
	case 92:
		c.m_MaxTextureWidth = c.m_MaxTextureHeight = 2048;
		c.m_MaxTextureDepth = 256;
		c.ClearFlag( 0, 1 );
		c.m_nMaxVertexTextureUnits = 0;
		c.m_nSecondMaxTextureSize = 0;
		c.m_MaxPrimitiveCount = 0xFFFFF;
		c.m_MaxSimultaneousRenderTargets = 1;
		c.m_nShaderModelLevel = 21;
		common90and92();
		break;
	case 90:
		c.m_MaxTextureWidth = c.m_MaxTextureHeight = 2048;
		c.m_MaxTextureDepth = 256;
		c.ClearFlag( 0, 1 );
		c.m_nMaxVertexTextureUnits = 0;
		c.m_nSecondMaxTextureSize = 0;
		c.m_nMaxAnisotropy = 2;
		c.m_MaxPrimitiveCount = 65535;
		c.m_MaxSimultaneousRenderTargets = 1;
		c.m_nShaderModelLevel = 20;
		common90and92();
		break;
	default:
		// Levels without a case of their own keep their limits. Flag (4, 0) survives only from 111
		// up: 110 loses it.
		if ( nLevel < 111 )
			c.ClearFlag( 4, 0 );
		break;
	}
}

void CRenderHardwareConfig::SetupHardwareCaps( int nDXLevel, const RenderAdapterRecord_t &record )
{
	m_Card = record.m_Caps;
	// Both range checks only warn; set-up goes on with the requested level.
	if ( record.m_Caps.m_Info.m_nMinDXSupportLevel > nDXLevel )
		Warning( "Trying to set dxlevel (%d) which is lower than the card can support (%d)!\n", nDXLevel,
			record.m_Caps.m_Info.m_nMinDXSupportLevel );
	if ( nDXLevel > record.m_Caps.m_Info.m_nMaxDXSupportLevel )
		Warning( "Trying to set dxlevel (%d) which is higher than the card can support (%d)!\n", nDXLevel,
			record.m_Caps.m_Info.m_nMaxDXSupportLevel );
	m_Current = record.m_Caps;
	m_Third = record.m_Caps;
	// From 120 up the record stands as reported: -maxdxlevel, the downgrade, the rules and the
	// listener are all skipped.
	if ( nDXLevel >= 120 )
		return;

	// The switch replaces the requested level and may also raise it; DowngradeToDXLevel then
	// limits it to the card's maximum.
	int nLevel = CommandLine()->ParmValue( "-maxdxlevel", nDXLevel );
	m_Current.m_Info.m_nDXSupportLevel = nLevel;
	if ( nLevel != m_Current.m_Info.m_nMaxDXSupportLevel )
		DowngradeToDXLevel( nLevel );
	// Runs after the downgrade so that the rules have the last word. It passes the stored level,
	// since the clamp may have made it lower than nLevel.
	if ( m_pDxSupport )
		m_pDxSupport->ApplyDxSupportConfig( m_Current, m_Current.m_Info.m_nDXSupportLevel );
	// The rules may have raised the clip-plane count, so it is held to what the card reported.
	if ( m_Current.m_MaxUserClipPlanes > m_Card.m_MaxUserClipPlanes )
		m_Current.m_MaxUserClipPlanes = m_Card.m_MaxUserClipPlanes;
	m_Third = m_Current;
	if ( m_pfnCapsListener )
		m_pfnCapsListener( m_Current );
}

int CRenderHardwareConfig::GetDepthTextureSupportLevel()
{
	// Flag (1, 1), one of the four formats and the vendor ID must all hold; flag (1, 2) then only
	// decides between 1 and 2.
	if ( !m_Current.HasFlag( 1, 1 ) )
		return 0;
	int f = m_Current.m_nDepthTextureFormat;
	if ( f != 60 && f != 63 && f != 65 && f != 67 )
		return 0;
	if ( m_Current.m_Info.m_nVendorID != 0x1002 )
		return 0;
	return m_Current.HasFlag( 1, 2 ) ? 2 : 1;
}

bool CRenderHardwareConfig::SupportsHardwareMorph()
{
	return HardwareMorphAllowed( m_Current.m_Info.m_nDXSupportLevel );
}

bool CRenderHardwareConfig::CanSupportHardwareMorph()
{
	return HardwareMorphAllowed( m_Current.m_Info.m_nMaxDXSupportLevel );
}

const char *CRenderHardwareConfig::GetRenderSystemName( int nRenderSystem )
{
	static const char *const s_Names[] = { "None", "DX9", "DX11", "OpenGL", "Xbox 360", "Empty", "Mantle", "Vulkan" };
	if ( nRenderSystem >= 0 && nRenderSystem < 8 )
		return s_Names[nRenderSystem];
	// One buffer per thread: two threads asking at once each keep their own text.
	static thread_local char s_szInvalid[100];
	// The text lasts until the same thread asks for another invalid number; 9 gives "Invalid
	// rendersystem 9".
	snprintf( s_szInvalid, sizeof( s_szInvalid ), "Invalid rendersystem %d", nRenderSystem );
	return s_szInvalid;
}

bool CRenderHardwareConfig::GetCapsFlagChoice( bool bChoice )
{
	return bChoice ? m_Current.HasFlag( 3, 0 ) : m_Current.HasFlag( 2, 7 );
}

bool CRenderHardwareConfig::SupportsMultisampleType( int a, int b, int nMultisampleType )
{
	return g_pCurrentRenderDevice && g_pCurrentRenderDevice->IsMultisampleTypeSupported( a, b, nMultisampleType );
}

int CRenderHardwareConfig::QueryDeviceReserved()
{
	return g_pCurrentRenderDevice ? g_pCurrentRenderDevice->Reserved130() : 0;
}
