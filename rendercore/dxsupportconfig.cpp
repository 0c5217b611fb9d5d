/*
 * Reads the adapter rules once, keeps them as a KeyValues tree and applies them to an adapter's
 * capabilities. The look-ups walk the top-level entries in file order and match on DX level,
 * vendor or device range. ApplyDxSupportDXLevels sets the level limits, and ApplyDxSupportConfig
 * then takes a level and lays the switches of up to three entries over the flags. Entries point
 * into the tree, so they must not be used after Release.
 */
#include "rendercore/dxsupportconfig.h"

#include <cerrno>
#include <cstdlib>

#include "plin0/commandline.h"
#include "plin1/ifilesystem.h"
#include "plin1/keyvalues.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/rendersystemlog.h"

namespace
{
struct DxSupportSwitch_t
{
	const char *m_pszKey;
	uint32_t m_nFlag;
};
// ApplySwitches walks this table, so a new switch needs just a row here and its flag.
const DxSupportSwitch_t s_Switches[] = {
	{ "setting.CentroidHack", CAPS_NEEDS_ATI_CENTROID_HACK },
	{ "setting.DisableShaderOptimizations", CAPS_SHADER_OPTIMIZATIONS_DISABLED },
	{ "setting.PreferZPrepass", CAPS_PREFER_Z_PREPASS },
	{ "setting.SuppressPixelShaderCentroidHackFixup", CAPS_SUPPRESS_PS_CENTROID_HACK_FIXUP },
	{ "setting.PreferTexturesInHWMemory", CAPS_PREFER_TEXTURES_IN_HW_MEMORY },
	{ "setting.PreferHardwareSync", CAPS_PREFER_HARDWARE_SYNC },
	{ "setting.Unsupported", CAPS_UNSUPPORTED },
	{ "setting.HasBrokenPipelineStats", CAPS_BROKEN_PIPELINE_STATS },
};

void ApplySwitches( RenderAdapterCaps_t &caps, KeyValues *pEntry )
{
	if ( !pEntry )
		return;
	for ( const DxSupportSwitch_t &s : s_Switches )
	{
		// -1 stands for an absent key and leaves the flag alone; 0 clears it and other values set
		// it.
		int nValue = pEntry->GetInt( s.m_pszKey, -1 );
		if ( nValue != -1 )
			caps.SetFlag( s.m_nFlag, nValue != 0 );
	}
}
} // namespace

CDxSupportConfig::~CDxSupportConfig()
{
	Release();
}

void CDxSupportConfig::Release()
{
	KeyValues::DeleteThis( m_pTree );
	m_pTree = nullptr;
	m_bTried = false;
}

KeyValues *CDxSupportConfig::GetDxSupportConfig()
{
	if ( m_bTried )
		return m_pTree;
	// Tested before m_bTried is set, so this refusal is not remembered and the command line is
	// asked again on the next call.
	if ( CommandLine()->HasParm( "-ignoredxsupportcfg" ) )
		return nullptr;
	// Set before the attempt, so a missing or unreadable file is also remembered and not looked
	// for again until Release.
	m_bTried = true;
	if ( !g_pFullFileSystem )
		return nullptr;
	KeyValues *pTree = new KeyValues( "dxsupport" );
	if ( !g_pFullFileSystem->Exists( "dxsupport.cfg", "EXECUTABLE_PATH" ) )
	{
		pTree->DeleteThis();
		return nullptr;
	}
	if ( !pTree->LoadFromFile( g_pFullFileSystem, "dxsupport.cfg", "EXECUTABLE_PATH" ) )
	{
		Log_Error( LOG_RENDERSYSTEM, "dxsupport.cfg could not be read; no adapter rules apply\n" );
		pTree->DeleteThis();
		return nullptr;
	}
	m_pTree = pTree;
	return m_pTree;
}

int64_t CDxSupportConfig::ReadHexKey( KeyValues *pEntry, const char *pszKey )
{
	const char *pszText = pEntry->GetString( pszKey, nullptr );
	if ( !pszText || !*pszText )
		return -1;
	errno = 0;
	char *pEnd = nullptr;
	long long n = strtoll( pszText, &pEnd, 16 );
	// The whole text must be a number that fits 32 bits, signed or unsigned: "1F" gives 31, while
	// "1Fz" gives -1.
	if ( errno != 0 || pEnd == pszText || *pEnd != '\0' || n < INT32_MIN || n > UINT32_MAX )
		return -1;
	// Ids are 32-bit words: 0xFFFFFFFF reads as -1, as a signed id.
	return static_cast<int32_t>( static_cast<uint32_t>( n ) );
}

KeyValues *CDxSupportConfig::FindDeviceEntry( uint32_t nVendor, uint32_t nDevice )
{
	for ( KeyValues *p = KeyValues::GetFirstSubKey( GetDxSupportConfig() ); p; p = p->GetNextKey() )
	{
		if ( ReadHexKey( p, "VendorID" ) != static_cast<int32_t>( nVendor ) )
			continue;
		int64_t nMin = ReadHexKey( p, "MinDeviceID" );
		int64_t nMax = ReadHexKey( p, "MaxDeviceID" );
		int32_t nDev = static_cast<int32_t>( nDevice );
		// Both ends are included, and the first match in the file wins, so a narrow range must
		// stand before a wide one. A missing maximum reads as -1, below every non-negative device
		// id.
		if ( nMin <= nDev && nDev <= nMax )
			return p;
	}
	return nullptr;
}

KeyValues *CDxSupportConfig::FindLevelEntry( int nDXLevel )
{
	for ( KeyValues *p = KeyValues::GetFirstSubKey( GetDxSupportConfig() ); p; p = p->GetNextKey() )
	{
		if ( p->GetInt( "name", 0 ) == nDXLevel )
			return p;
	}
	return nullptr;
}

KeyValues *CDxSupportConfig::FindVendorLevelEntry( int nDXLevel, uint32_t nVendor )
{
	for ( KeyValues *p = KeyValues::GetFirstSubKey( GetDxSupportConfig() ); p; p = p->GetNextKey() )
	{
		if ( p->GetInt( "name", 0 ) == nDXLevel && ReadHexKey( p, "VendorID" ) == static_cast<int32_t>( nVendor ) )
			return p;
	}
	return nullptr;
}

void CDxSupportConfig::ApplyDxSupportDXLevels( RenderAdapterCaps_t &caps )
{
	KeyValues *pEntry = FindDeviceEntry( caps.m_Info.m_nVendorID, caps.m_Info.m_nDeviceID );
	if ( !pEntry )
		return;
	RenderAdapterInfo_t &info = caps.m_Info;
	int nMax = pEntry->GetInt( "setting.MaxDXLevel", 0 );
	if ( nMax != 0 )
		info.m_nMaxDXSupportLevel = nMax;
	int nMin = pEntry->GetInt( "setting.MinDXLevel", 0 );
	// A minimum above the maximum just settled is ignored, which is why the maximum is read first.
	if ( nMin != 0 && nMin <= info.m_nMaxDXSupportLevel )
		info.m_nMinDXSupportLevel = nMin;
	// With limits of 90 and 95, a level of 100 becomes 95 and one of 80 becomes 90; an absent
	// level takes the maximum.
	int nLevel = pEntry->GetInt( "setting.DXLevel", 0 );
	if ( nLevel == 0 )
		nLevel = info.m_nMaxDXSupportLevel;
	// The file is the user's: a level outside what the adapter can do is held within it.
	if ( nLevel > info.m_nMaxDXSupportLevel )
		nLevel = info.m_nMaxDXSupportLevel;
	if ( nLevel < info.m_nMinDXSupportLevel )
		nLevel = info.m_nMinDXSupportLevel;
	info.m_nDXSupportLevel = nLevel;
}

void CDxSupportConfig::ApplyDxSupportConfig( RenderAdapterCaps_t &caps, int nDXLevel )
{
	KeyValues *pLevel = FindLevelEntry( nDXLevel );
	KeyValues *pVendorLevel = FindVendorLevelEntry( nDXLevel, caps.m_Info.m_nVendorID );
	KeyValues *pDevice = FindDeviceEntry( caps.m_Info.m_nVendorID, caps.m_Info.m_nDeviceID );
	// Later entries override earlier ones, switch by switch: first the level, then the device.
	ApplySwitches( caps, pLevel );
	ApplySwitches( caps, pDevice );
	// The vendor-level entry applies last, and only when the device matched the catch-all range 0
	// to FFFF. A narrower device entry therefore keeps its own switches.
	if ( pDevice && ReadHexKey( pDevice, "MinDeviceID" ) == 0 && ReadHexKey( pDevice, "MaxDeviceID" ) == 0xFFFF )
		ApplySwitches( caps, pVendorLevel );
}
