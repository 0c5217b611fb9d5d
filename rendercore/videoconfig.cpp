/*
 * Fills m_pVideoConfig with the settings of one graphics adapter and keeps a text file in step
 * with it. LoadVideoConfig takes the user's file when it names the adapter's present ids, the
 * defaults file when no user file can be read, and otherwise has AutoConfigure build the settings
 * from the rules file. ReadVideoConfig goes back to the defaults. Both save what they change
 * through SaveVideoConfig, which relies on m_bVideoConfigLoaded and m_nVideoConfigAdapter being
 * set beforehand. The manager owns the tree, so a replaced one is deleted before the pointer moves
 * on.
 */
#include "rendercore/videoconfig.h"

#include <cstring>

#include "plin0/commandline.h"
#include "plin0/cpuinfo.h"
#include "plin0/kstring.h"
#include "plin0/platform.h"
#include "plin1/iapplication.h"
#include "plin1/ifilesystem.h"
#include "plin1/keyvalues.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"
#include "rendercore/renderdevicemgrbase.h"
#include "rendercore/rendersystemlog.h"

namespace
{
const char s_szVideoConfigName[] = "video.cfg";
const char s_szDefaultsFile[] = "cfg/videodefaults.txt";
const char s_szRulesFile[] = "cfg/moddefaults.txt";
const char s_szPathID[] = "MOD";
const char s_szSettingPrefix[] = "setting.";
// The terminator is left out, so the prefix test compares 8 characters and "setting.mat_vsync"
// passes.
const int s_nSettingPrefixLength = sizeof( s_szSettingPrefix ) - 1;

bool IsToolsMode()
{
	return g_pApplication && g_pApplication->IsToolsMode();
}

// The direct child of that name (letter case ignored, as key names compare); a
// "/" in a rule's key names a key of its own, not a path.
KeyValues *FindChild( KeyValues *pParent, const char *pszName )
{
	CKeyValuesSymbol symbol;
	KeyValuesSymbolForName( &symbol, pszName );
	return pParent->FindKeyBySymbol( symbol );
}

// Both selector keys of a rule, read as integers; false when either is missing.
bool ReadRange( KeyValues *pRule, const char *pszMinKey, const char *pszMaxKey, int &nMin, int &nMax )
{
	KeyValues *pMin = FindChild( pRule, pszMinKey );
	KeyValues *pMax = FindChild( pRule, pszMaxKey );
	// A block has no integer to give, so it counts as a missing key. The outputs are then left
	// unset, and a caller must test the result before reading them.
	if ( !pMin || !pMax || pMin->IsBlock() || pMax->IsBlock() )
		return false;
	nMin = pMin->GetIntValue();
	nMax = pMax->GetIntValue();
	return true;
}
} // namespace

// Adapter 1 gives "cfg/video_01.txt", or "cfg/video_01_tools.txt" for tools, so the two modes keep
// separate settings for the same adapter.
void BuildVideoConfigFileName( int nAdapter, bool bTools, char *pszOut, int nOutSize )
{
	const char *pszSuffix = bTools ? "_tools.txt" : ".txt";
	if ( nAdapter == 0 )
		K_snprintf( pszOut, nOutSize, "cfg/video%s", pszSuffix );
	else
		K_snprintf( pszOut, nOutSize, "cfg/video_%02d%s", nAdapter, pszSuffix );
}

// SetInt replaces a value that is already there, while keys not listed here, such as the ids
// AutoConfigure writes first, stay in place.
void WriteBuiltInVideoDefaults( KeyValues *pConfig )
{
	pConfig->SetInt( "setting.fullscreen", 0 );
	pConfig->SetInt( "setting.coop_fullscreen", 0 );
	pConfig->SetInt( "setting.nowindowborder", 0 );
	pConfig->SetInt( "setting.mat_vsync", 0 );
	pConfig->SetInt( "setting.fullscreen_min_on_focus_loss", 1 );
	pConfig->SetInt( "setting.defaultres", 1024 );
	pConfig->SetInt( "setting.defaultresheight", 768 );
	pConfig->SetInt( "setting.shaderquality", 1 );
}

// The tree returned belongs to the caller, which either makes it m_pVideoConfig or deletes it
// after use.
KeyValues *ReadVideoConfigFile( const char *pszFileName, const char *pszTreeName )
{
	if ( !g_pFullFileSystem || !g_pFullFileSystem->Exists( pszFileName, s_szPathID ) )
		return nullptr;
	KeyValues *pTree = new KeyValues( pszTreeName );
	// What a failed read leaves in the tree is thrown away with it: a damaged file
	// contributes nothing.
	if ( !pTree->LoadFromFile( g_pFullFileSystem, pszFileName, s_szPathID ) || !pTree->IsBlock() )
	{
		Log_Error( LOG_RENDERSYSTEM, "'%s' is damaged and was not used; the defaults stay in force\n", pszFileName );
		pTree->DeleteThis();
		return nullptr;
	}
	// Loading can give the root the name found in the file, so the wanted name is set again
	// afterwards.
	pTree->SetName( pszTreeName );
	return pTree;
}

// With bLowerOnly the smallest value offered wins: if the configuration holds 2, a rule with 1
// changes it to 1 and a rule with 3 changes nothing. Without it the first value stays, whatever
// its size. A missing key is appended in both modes.
void CopyVideoConfigRule( KeyValues *pConfig, KeyValues *pRule, bool bLowerOnly )
{
	for ( KeyValues *pValue = pRule->GetFirstSubKey(); pValue; pValue = pValue->GetNextKey() )
	{
		const char *pszKey = pValue->GetName();
		if ( !pszKey || K_strnicmp_fast( pszKey, s_szSettingPrefix, s_nSettingPrefixLength ) != 0 )
			continue;
		// Rules give settings as plain values; a block under a "setting." name gives nothing.
		if ( pValue->IsBlock() || pValue->GetType() == KeyValues::TYPE_NONE )
			continue;
		char szText[256];
		// The text is what gets stored; the comparison below reads both sides as floats, so 10
		// counts as larger than 9.
		const char *pszText = pValue->GetStringValue( "", szText, sizeof( szText ) );
		KeyValues *pExisting = FindChild( pConfig, pszKey );
		if ( pExisting && !( bLowerOnly && pValue->GetFloatValue() < pExisting->GetFloatValue() ) )
			continue;
		if ( pExisting )
			pExisting->SetStringValue( pszText );
		else
			pConfig->AppendNewKeyString( pszKey, pszText );
		if ( bLowerOnly )
			Log_Msg( LOG_GENERAL, "(%s): Setting %s to %s\n", pRule->GetName(), pszKey, pszText );
		else
			Log_Msg( LOG_GENERAL, "(%s): ADD %s = %s\n", pRule->GetName(), pszKey, pszText );
	}
}

void CRenderDeviceMgrBase::ResetVideoConfig()
{
	KeyValues::DeleteThis( m_pVideoConfig );
	m_pVideoConfig = new KeyValues( s_szVideoConfigName );
}

void CRenderDeviceMgrBase::LoadVideoConfig( int nAdapter )
{
	// Set ahead of the run mode test, so the adapter is remembered even when nothing is loaded.
	// SaveVideoConfig takes its file name from it.
	m_nVideoConfigAdapter = nAdapter;
	if ( !g_pApplication || g_pApplication->GetRunMode() != 1 )
		return;
	// SaveVideoConfig refuses to write until this is set, so it has to come before the saves
	// below.
	m_bVideoConfigLoaded = true;
	ResetVideoConfig();

	// A missing adapter is no reason to stop: the neutral record supplies the ids and the load
	// goes on.
	if ( !GetAdapterRecord( nAdapter ) )
		Log_Warning( LOG_RENDERSYSTEM, "Video config for adapter %d, which does not exist\n", nAdapter );
	const RenderAdapterInfo_t &info = AdapterRecordOrNeutral( nAdapter ).m_Caps.m_Info;

	// Either switch skips the user's file and the defaults file, and the rebuilt settings then
	// overwrite the user's file.
	bool bRebuild = CommandLine()->HasParm( "-autoconfig" ) || CommandLine()->HasParm( "-autoconfig_level" );
	if ( !bRebuild )
	{
		char szFileName[64];
		BuildVideoConfigFileName( nAdapter, IsToolsMode(), szFileName, sizeof( szFileName ) );
		if ( KeyValues *pUser = ReadVideoConfigFile( szFileName, s_szVideoConfigName ) )
		{
			KeyValues::DeleteThis( m_pVideoConfig );
			m_pVideoConfig = pUser;
			Log_Msg( LOG_RENDERSYSTEM, "Loaded video settings config from '%s'\n", szFileName );
			// A file without ids reads as -1 and so does not match an ordinary device. On a match
			// the tree is kept as loaded and nothing is written back.
			if ( pUser->GetInt( "VendorID", -1 ) == int( info.m_nVendorID ) && pUser->GetInt( "DeviceID", -1 ) == int( info.m_nDeviceID ) )
				return;
			Log_Msg( LOG_RENDERSYSTEM, "Graphics Device changed, resetting video config\n" );
		}
		else if ( KeyValues *pDefaults = ReadVideoConfigFile( s_szDefaultsFile, s_szVideoConfigName ) )
		{
			KeyValues::DeleteThis( m_pVideoConfig );
			m_pVideoConfig = pDefaults;
			SaveVideoConfig();
			return;
		}
		else
			WriteBuiltInVideoDefaults( m_pVideoConfig );
	}

	// Starts from an empty tree, because values left from the old device would block or limit what
	// the rules can set.
	ResetVideoConfig();
	AutoConfigure( nAdapter );
	SaveVideoConfig();
}

// Passes over the rules in a fixed order: processors, memory, video memory, device. The first
// three only lower values already set, so a weak part of the machine holds a setting down. If the
// processor rule gives 3 and the memory rule 1, the result is 1; in the opposite order of values
// it is also 1.
void CRenderDeviceMgrBase::AutoConfigure( int nAdapter )
{
	if ( !m_pVideoConfig )
		m_pVideoConfig = new KeyValues( s_szVideoConfigName );
	KeyValues *pConfig = m_pVideoConfig;
	const RenderAdapterInfo_t &info = AdapterRecordOrNeutral( nAdapter ).m_Caps.m_Info;
	pConfig->SetInt( "VendorID", int( info.m_nVendorID ) );
	pConfig->SetInt( "DeviceID", int( info.m_nDeviceID ) );

	KeyValues *pRules = ReadVideoConfigFile( s_szRulesFile, "FileKeys" );
	if ( !pRules )
	{
		// Without rules the work ends here, so the display size and the window settings further
		// down are not applied.
		WriteBuiltInVideoDefaults( pConfig );
		return;
	}

	// Rules selected by a range of one measure: both keys present, the measure within them.
	auto copyRulesInRange = [&]( const char *pszMinKey, const char *pszMaxKey, auto inRange ) {
		for ( KeyValues *pRule = pRules->GetFirstSubKey(); pRule; pRule = pRule->GetNextKey() )
		{
			int nMin, nMax;
			if ( ReadRange( pRule, pszMinKey, pszMaxKey, nMin, nMax ) && inRange( nMin, nMax ) )
				CopyVideoConfigRule( pConfig, pRule, true );
		}
	};

	const int nProcessors = GetCPUInformation()->m_nLogicalProcessors;
	copyRulesInRange( "min_processor_count", "max_processor_count", [=]( int nMin, int nMax ) { return nMin <= nProcessors && nProcessors <= nMax; } );

	uint64_t nAvailable = 0, nTotal = 0;
	// Used when the system can't report its memory. The sizes are in units of 1 << 20 bytes, so 8
	// GiB of memory gives 8192.
	int64_t nMegabytes = 2048;
	if ( Plat_GlobalMemoryStatus( &nAvailable, &nTotal ) )
		nMegabytes = int64_t( nTotal >> 20 );
	else
		Log_Warning( LOG_GENERAL, "Can't detect memory size on this platform!\n" );
	copyRulesInRange( "min megabytes", "max megabytes", [=]( int nMin, int nMax ) { return nMin <= nMegabytes && nMegabytes <= nMax; } );

	const uint32_t nVideoMegabytes = uint32_t( GetVideoMemorySize( nAdapter ) >> 20 );
	copyRulesInRange( "min megatexels", "max megatexels", [=]( int nMin, int nMax ) {
		// The comparison is unsigned, so a maximum of -1 becomes 4294967295 and acts as no upper
		// limit. In the two signed ranges above, a maximum of -1 would match nothing.
		return uint32_t( nMin ) <= nVideoMegabytes && nVideoMegabytes <= uint32_t( nMax );
	} );

	bool bKnownDevice = false;
	// The cast to int32_t turns 0xFFFFFFFF into -1, the form in which the rule's ids are compared.
	const int64_t nVendor = int32_t( info.m_nVendorID );
	const int64_t nDevice = int32_t( info.m_nDeviceID );
	for ( KeyValues *pRule = pRules->GetFirstSubKey(); pRule; pRule = pRule->GetNextKey() )
	{
		// An unreadable id reads as -1, which is also what 0xFFFFFFFF reads as: neither matches.
		int64_t nRuleVendor = CDxSupportConfig::ReadHexKey( pRule, "VendorID" );
		int64_t nMinDevice = CDxSupportConfig::ReadHexKey( pRule, "MinDeviceID" );
		int64_t nMaxDevice = CDxSupportConfig::ReadHexKey( pRule, "MaxDeviceID" );
		if ( nRuleVendor == -1 || nRuleVendor != nVendor || nMinDevice == -1 || nMaxDevice == -1 )
			continue;
		if ( nDevice < nMinDevice || nDevice > nMaxDevice )
			continue;
		Log_Msg( LOG_GENERAL, "Video Card %s (%04x : %04x)\n", pRule->GetName(), info.m_nVendorID, info.m_nDeviceID );
		// A rule with this key only fills in settings still missing and does not make the device
		// known, so the fallback by DirectX level can still run.
		if ( FindChild( pRule, "makemelast" ) )
			CopyVideoConfigRule( pConfig, pRule, false );
		else
		{
			CopyVideoConfigRule( pConfig, pRule, true );
			bKnownDevice = true;
		}
	}

	if ( bKnownDevice )
		pConfig->SetInt( "setting.knowndevice", 1 );
	else
	{
		// No ordinary device rule matched, so the rules for the adapter's DirectX level fill the
		// gaps. They add without lowering, which leaves the values from the earlier passes as they
		// are.
		for ( KeyValues *pRule = pRules->GetFirstSubKey(); pRule; pRule = pRule->GetNextKey() )
		{
			KeyValues *pLevel = FindChild( pRule, "setting.maxdxlevel" );
			if ( pLevel && !pLevel->IsBlock() && pLevel->GetIntValue() == info.m_nDXSupportLevel )
				CopyVideoConfigRule( pConfig, pRule, false );
		}
		pConfig->SetInt( "setting.knowndevice", 0 );
	}
	// The rules tree is owned here, and no pointer into it is used past this point.
	pRules->DeleteThis();

	int nWidth = 0, nHeight = 0;
	GetCurrentDisplaySize( &nWidth, &nHeight, nAdapter );
	if ( IsToolsMode() )
	{
		// Tools take the recommended size from the resolution the rules gave, or 0 where they gave
		// none, and leave that resolution alone.
		pConfig->SetInt( "setting.recommendedwidth", pConfig->GetInt( "setting.defaultres", 0 ) );
		pConfig->SetInt( "setting.recommendedheight", pConfig->GetInt( "setting.defaultresheight", 0 ) );
		pConfig->SetInt( "setting.fullscreen", 0 );
		pConfig->SetInt( "setting.coop_fullscreen", 0 );
		pConfig->SetInt( "setting.nowindowborder", 0 );
	}
	else
	{
		// Outside tools the current display size replaces any resolution from the rules, and the
		// window covers it without a border. These calls come after the rules because they must
		// win over them.
		pConfig->SetInt( "setting.defaultres", nWidth );
		pConfig->SetInt( "setting.defaultresheight", nHeight );
		pConfig->SetInt( "setting.fullscreen", 0 );
		pConfig->SetInt( "setting.coop_fullscreen", 0 );
		pConfig->SetInt( "setting.nowindowborder", 1 );
		pConfig->SetInt( "setting.mat_vsync", 0 );
	}
	pConfig->SetInt( "setting.resettodefaults", 1 );
}

// Discards the current settings, reading neither the user's file nor the rules. The result is
// saved for the adapter of the last LoadVideoConfig call.
void CRenderDeviceMgrBase::ReadVideoConfig()
{
	m_bVideoConfigLoaded = true;
	if ( KeyValues *pDefaults = ReadVideoConfigFile( s_szDefaultsFile, s_szVideoConfigName ) )
	{
		KeyValues::DeleteThis( m_pVideoConfig );
		m_pVideoConfig = pDefaults;
	}
	else
	{
		ResetVideoConfig();
		WriteBuiltInVideoDefaults( m_pVideoConfig );
	}
	SaveVideoConfig();
}

bool CRenderDeviceMgrBase::SaveVideoConfig()
{
	// Stops a save before any load from overwriting the user's file with settings that were never
	// read.
	if ( !m_bVideoConfigLoaded )
		return false;
	char szFileName[64];
	BuildVideoConfigFileName( m_nVideoConfigAdapter, IsToolsMode(), szFileName, sizeof( szFileName ) );

	// The file system writes beside the file and replaces it only when every write
	// succeeded, so a failed save leaves the previous file as it was.
	bool bSaved = false;
	CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER );
	if ( m_pVideoConfig && g_pFullFileSystem && m_pVideoConfig->SaveToBuffer( buf ) )
	{
		FileHandle_t hFile = g_pFullFileSystem->Open( szFileName, "wb", s_szPathID );
		if ( hFile != FILESYSTEM_INVALID_HANDLE )
		{
			int nSize = buf.TellPut();
			// A short write counts as a failure: if 500 bytes were due and 400 went out, the
			// result is false and the warning is logged.
			bSaved = g_pFullFileSystem->Write( buf.Base(), nSize, hFile ) == nSize;
			g_pFullFileSystem->Close( hFile );
		}
	}
	if ( bSaved )
		Log_Msg( LOG_RENDERSYSTEM, "Saved video settings config to '%s'\n", szFileName );
	else
		Log_Warning( LOG_RENDERSYSTEM, "Failed to save video settings config to '%s'\n", szFileName );
	return bSaved;
}
