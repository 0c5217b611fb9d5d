/*
 * Publishes one global manager that lists the display adapters and makes or destroys the single GL
 * device behind them. Connect, or the first adapter query, starts the device's render thread,
 * waits for the display database it builds and turns each entry into a capability record.
 * CreateDevice picks a level from that record and initialises the device, whose GL context comes
 * later, with the first swap chain. Bit 1 of m_nManagerFlags marks the list as built, and bit 2
 * cuts Init short after the base class. An adapter index means the same entry in m_Adapters and in
 * the display database.
 */
#include "gl/renderdevicemgrgl.h"

#include <cstring>
#include "gl/mobl/glmdisplaydb.h"
#include "gl/renderdevicegl.h"
#include "plin0/commandline.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/interface.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/sheetcache.h"
#include "gl/texturemanagergl.h"
#include "rendercore/texturemanagerbase.h"

// Defined ahead of the two InterfaceReg objects, so it is constructed before them: statics in one
// source file are initialised in order of definition.
CRenderDeviceMgrGL g_RenderDeviceMgrGL;

namespace
{
void *CreateRenderDeviceMgr()
{
	// The cast must name the interface before the pointer becomes void: each base of the manager
	// may sit at a different offset, and a void pointer can no longer be adjusted.
	return static_cast<IRenderDeviceMgr *>( &g_RenderDeviceMgrGL );
}
void *CreateRenderDeviceMgrBackdoor()
{
	return static_cast<IRenderDeviceMgrBackdoor *>( &g_RenderDeviceMgrGL );
}
InterfaceReg s_RenderDeviceMgrReg( &CreateRenderDeviceMgr, RENDER_DEVICE_MGR_INTERFACE_VERSION );
InterfaceReg s_RenderDeviceMgrBackdoorReg( &CreateRenderDeviceMgrBackdoor, RENDER_DEVICE_MGR_BACKDOOR_INTERFACE_VERSION );

constexpr uint64_t DEFAULT_VIDEO_MEMORY = 0x10000000;
} // namespace

namespace
{
// Handed to the texture managers as a function, so that they can ask for the context at the time
// of use; it does not exist yet when they are constructed. The downcast holds only for a device
// that really is a CRenderDeviceGL.
GLMContext *DeviceGLMContext( CRenderDeviceBase *pDevice )
{
	return static_cast<CRenderDeviceGL *>( pDevice )->GetGLMContext();
}

// The device with its texture manager: the newer one unless "-oldtexturestreaming".
struct DeviceHolder_t
{
	// As a member it is fully constructed before the constructor body runs, which passes its
	// address and that of its format table to the texture manager.
	CRenderDeviceGL m_Device;
	DeviceHolder_t()
	{
		CTextureManagerGL *pTextures = CommandLine()->HasParm( "-oldtexturestreaming" )
			? new CTextureManagerGL( &m_Device, &m_Device.ColorFormats(), &DeviceGLMContext )
			: new CTextureManagerGLNew( &m_Device, &m_Device.ColorFormats(), &DeviceGLMContext );
		m_Device.SetTextureManager( pTextures );
	}
};
} // namespace

CRenderDeviceGL &RenderDeviceGL()
{
	// Built on the first call, which is also when the command line is read for the texture manager
	// choice. DestroyDevice shuts this object down but does not destroy it, so a later
	// CreateDevice initialises the same one again.
	static DeviceHolder_t s_Holder;
	return s_Holder.m_Device;
}

CRenderDeviceMgrGL::CRenderDeviceMgrGL() = default;
CRenderDeviceMgrGL::~CRenderDeviceMgrGL() = default;

bool CRenderDeviceMgrGL::Connect( CreateInterfaceFn factory )
{
	if ( !CRenderDeviceMgrBase::Connect( factory ) )
		return false;
	if ( factory )
	{
		// A pointer found by an earlier Connect is kept; a later factory only fills in what is
		// still missing.
		if ( !m_pHostDeviceSetup )
			m_pHostDeviceSetup = static_cast<IRenderDeviceSetup *>( factory( RENDER_DEVICE_SETUP_INTERFACE_VERSION, nullptr ) );
		if ( !m_pHostRenderDevice )
			m_pHostRenderDevice = static_cast<IRenderDevice *>( factory( RENDER_DEVICE_INTERFACE_VERSION, nullptr ) );
	}
	// The count rises before the flag is tested, so a second connection never enumerates. The
	// first one skips it too if GetAdapterCount or GetAdapterInfo has already built the list.
	if ( ++m_nGLConnectionCount == 1 && !( m_nManagerFlags & 1 ) )
		EnumerateAdapters();
	return true;
}

void CRenderDeviceMgrGL::Disconnect()
{
	--m_nGLConnectionCount;
	if ( m_nGLConnectionCount <= 0 )
	{
		m_pHostDeviceSetup = nullptr;
		m_pHostRenderDevice = nullptr;
	}
	CRenderDeviceMgrBase::Disconnect();
}

InitReturnVal_t CRenderDeviceMgrGL::Init()
{
	InitReturnVal_t nResult = CRenderDeviceMgrBase::Init();
	if ( nResult != INIT_OK || ( m_nManagerFlags & 2 ) )
		return nResult;
	// The first setup object present wins, the host's before the manager's own, and its failure
	// fails Init. Only when there is neither does the manager register the textures itself.
	if ( m_pHostDeviceSetup )
	{
		if ( !m_pHostDeviceSetup->SetupDevice() )
			return INIT_FAILED;
	}
	else if ( m_pDeviceSetup )
	{
		if ( !m_pDeviceSetup->SetupDevice() )
			return INIT_FAILED;
	}
	else if ( CTextureManagerBase *pTextures = RenderDeviceGL().GetTextureManager() )
	{
		pTextures->RegisterWithResourceSystem();
	}
	InitSheetCache();
	return INIT_OK;
}

void CRenderDeviceMgrGL::Shutdown()
{
	// Before the device goes: the texture's last reference is dropped through it.
	g_SheetCache.Shutdown();
	DestroyDevice();
	if ( !m_pDeviceSetup && !( m_nManagerFlags & 2 ) )
	{
		if ( CTextureManagerBase *pTextures = RenderDeviceGL().GetTextureManager() )
			pTextures->UnregisterWithResourceSystem();
	}
	CRenderDeviceMgrBase::Shutdown();
}

void CRenderDeviceMgrGL::SetDeviceMgrFlag()
{
	// Takes effect in Init only if set before it: Init then returns right after the base class,
	// with no device setup and no sheet cache.
	m_nManagerFlags |= 2;
}

void CRenderDeviceMgrGL::InitSheetCache()
{
	// Only once the device's GL side is built: a texture made before it would never get a
	// GL object (nor the device's format table), and the cache would keep it. Called
	// early, nothing is made and a later call makes the texture.
	CRenderDeviceGL *pDevice = m_pCreatedDevice;
	if ( !pDevice || !pDevice->GetGLMContext() || g_SheetCache.GetTexture() )
		return;
	// The format table can be asked here because CreateGLDevice fills it before it records the
	// creation of the context tested above.
	const bool bRGBA16 = pDevice->ColorFormats().GetTableEntry( ImageFormat::RGBA16161616, false, true, false ) != ImageFormat::UNKNOWN;
	g_SheetCache.CreateTexture( pDevice, bRGBA16 );
}

void CRenderDeviceMgrGL::EnumerateAdapters()
{
	// Returns only once the display database has been built, or ends the process on a loader
	// error, so the database may be read straight after. Every call starts another thread, hence
	// the flag set below that callers test first.
	RenderDeviceGL().StartRenderThread();
	m_Adapters.Purge();
	m_nManagerFlags |= 1;
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	int nEntries = pDB ? pDB->GetAdapterEntryCount() : 0;
	for ( int nEntry = 0; nEntry < nEntries; ++nEntry )
	{
		RenderAdapterRecord_t &record = m_Adapters[m_Adapters.AddToTail()];
		memset( &record, 0, sizeof( record ) );
		bool bValid = FillAdapterCaps( record, nEntry );
		// An entry that cannot be read keeps its zeroed record in the list. Dropping it would
		// shift the later ones, and adapter indices would no longer match the display database.
		record.m_Caps.SetFlag( CAPS_VALID_ADAPTER, bValid );
		if ( !bValid )
			continue;
		// Zero is a valid index, so -1 marks a record without a renderer and display until the
		// lookup, which returns 0 on success, fills them in.
		record.m_nRendererIndex = record.m_nDisplayIndex = -1;
		int nRenderer = -1, nDisplay = -1;
		GLMRendererInfo_t renderer{};
		GLMDisplayInfo_t display{};
		if ( pDB->GetAdapterEntryInfo( nEntry, &nRenderer, &nDisplay, &renderer, &display ) == 0 )
		{
			record.m_nRendererIndex = nRenderer;
			record.m_nDisplayIndex = nDisplay;
			record.m_nDesktopX = display.m_nBoundsX;
			record.m_nDesktopY = display.m_nBoundsY;
			record.m_nDesktopWidth = display.m_nBoundsWidth;
			record.m_nDesktopHeight = display.m_nBoundsHeight;
		}
		ApplyDxSupportDXLevels( record );
		// The maximum level is read after the call above, so a change made there decides which
		// configuration is applied.
		ApplyDxSupportConfig( record, record.m_Caps.m_Info.m_nMaxDXSupportLevel );
		// Set again after the support configuration, so these values hold whatever it wrote.
		record.m_Caps.m_nSamplerStageCount = 3;
		record.m_Caps.m_nSamplerStageCountOverride = 3;
	}
}

bool CRenderDeviceMgrGL::FillAdapterCaps( RenderAdapterRecord_t &record, int nEntry )
{
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	int nRenderer = -1, nDisplay = -1;
	GLMRendererInfo_t r{};
	GLMDisplayInfo_t display{};
	if ( !pDB || pDB->GetAdapterEntryInfo( nEntry, &nRenderer, &nDisplay, &r, &display ) != 0 )
		return false;
	FillAdapterCapsFromRenderer( record, r );
	return true;
}

void CRenderDeviceMgrGL::FillAdapterCapsFromRenderer( RenderAdapterRecord_t &record, const GLMRendererInfo_t &r )
{
	RenderAdapterCaps_t &caps = record.m_Caps;
	K_strncpy( caps.m_Info.m_szDescription, r.m_szName, int( sizeof( caps.m_Info.m_szDescription ) ) );
	caps.m_Info.m_nVendorID = r.m_nPCIVendorID;
	caps.m_Info.m_nDeviceID = r.m_nPCIDeviceID;
	caps.m_Info.m_nReserved0 = caps.m_Info.m_nReserved1 = 0;
	caps.m_Info.m_nDriverVersionHigh = r.m_nGLVersionMajor;
	caps.m_Info.m_nDriverVersionLow = r.m_nGLVersionMinor;
	caps.m_NumSamplers = r.m_nMaxCombinedTextureImageUnits;
	caps.m_nMaxAnisotropy = r.m_nMaxAnisotropy;
	caps.m_MaxTextureWidth = r.m_nMaxTextureWidth;
	caps.m_MaxTextureHeight = r.m_nMaxTextureHeight;
	caps.m_nSecondMaxTextureSize = r.m_nMaxTextureWidth;
	caps.m_MaxTextureDepth = r.m_nMax3DTextureSize;
	caps.m_MaxCubeMapSize = r.m_nMaxCubeMapSize;
	caps.m_MaxPrimitiveCount = r.m_nMaxPrimitiveCount;
	int nShaderModel, nDXLevel;
	// The first match decides. Tessellation alone gives 50 and 110; without it, cube map arrays
	// and texture gather are both needed for 41 and 105. A renderer with only one of those two
	// gets 40, with 100 if it has geometry shaders and 95 if not.
	if ( r.m_bHasTessellation )
		nShaderModel = 50, nDXLevel = 110;
	else if ( r.m_bHasCubeMapArrays && r.m_bHasTextureGather )
		nShaderModel = 41, nDXLevel = 105;
	else
		nShaderModel = 40, nDXLevel = r.m_bHasGeometryShaders ? 100 : 95;
	caps.m_nShaderModelLevel = nShaderModel;
	// Minimum and maximum start out equal, so CreateDevice has no range to choose from unless the
	// support configuration widens it.
	caps.m_Info.m_nDXSupportLevel = caps.m_Info.m_nMinDXSupportLevel = caps.m_Info.m_nMaxDXSupportLevel = nDXLevel;
	caps.m_NumPixelShaderConstants = caps.m_NumPixelShaderConstantsB = caps.m_NumPixelShaderConstantsC = r.m_nMaxFragmentUniformVectors;
	caps.m_NumVertexShaderConstants = r.m_nMaxVertexUniformVectors;
	// With the switch, 1024 vectors become 256 while 200 stay 200. The boolean and integer counts
	// below take the renderer's number uncapped.
	if ( CommandLine()->HasParm( "-limitvsconst" ) && caps.m_NumVertexShaderConstants > 256 )
		caps.m_NumVertexShaderConstants = 256;
	caps.m_NumBooleanVertexShaderConstants = caps.m_NumIntegerVertexShaderConstants = r.m_nMaxVertexUniformVectors;
	caps.m_TextureMemorySize = r.m_nTextureMemorySize;
	// At most 6 are reported: 8 clip distances give 6, and 4 give 4.
	caps.m_MaxUserClipPlanes = r.m_nMaxClipDistances < 6 ? r.m_nMaxClipDistances : 6;
	caps.m_nSamplerStageCount = 3;
	caps.m_nSamplerStageCountOverride = 3;
	caps.m_nDepthTextureFormat = -1;
	caps.m_nNullTextureFormat = int32_t( ImageFormat::NV_NULL );
	caps.m_nMaxVertexTextureUnits = r.m_nMaxVertexTextureImageUnits;
	caps.m_nReserved64[0] = caps.m_nReserved64[1] = caps.m_nReserved64[2] = 0;
	caps.m_nMaxViewports = r.m_nMaxViewports;
	caps.m_MaxSimultaneousRenderTargets = r.m_nMaxDrawBuffers;
	caps.m_flCapsFloat = 0.5f;
	caps.m_nCapsCount = 4;
	// Only bit 0 of the first byte survives; the other bytes are overwritten whole, the second
	// becoming 0x1B, or 0x9B with tessellation. EnumerateAdapters therefore sets its valid flag
	// after this has run.
	caps.m_Flags[0] = uint8_t( ( caps.m_Flags[0] & 1 ) | 0x02 | 0x04 | 0x08 );
	caps.m_Flags[1] = uint8_t( 0x01 | 0x02 | 0x08 | 0x10 | ( r.m_bHasTessellation ? 0x80 : 0 ) );
	caps.m_Flags[2] = uint8_t( 0x04 | 0x08 | 0x40 | 0x80 );
	caps.m_Flags[3] = uint8_t( 0x04 | 0x20 );
	caps.m_Flags[4] = 0x01;
}

int CRenderDeviceMgrGL::GetAdapterCount()
{
	if ( !( m_nManagerFlags & 1 ) )
		EnumerateAdapters();
	return m_Adapters.Count();
}

bool CRenderDeviceMgrGL::GetAdapterInfo( int nAdapter, RenderAdapterInfo_t &info )
{
	if ( !( m_nManagerFlags & 1 ) )
		EnumerateAdapters();
	if ( !m_Adapters.IsValidIndex( nAdapter ) )
		return false;
	// Copies the leading bytes of the record, so the adapter info must stay at its very start.
	memcpy( &info, &m_Adapters[nAdapter], sizeof( RenderAdapterInfo_t ) );
	return true;
}

int CRenderDeviceMgrGL::FindAdapterByDisplay( int nRendererIndex, int nDisplayIndex )
{
	// The scope operator is needed: inside the class, the member hides the free function of the
	// same name.
	return ::FindAdapterByDisplay( m_Adapters, nRendererIndex, nDisplayIndex );
}

int CRenderDeviceMgrGL::FindAdapterForRect( int x, int y, int nWidth, int nHeight )
{
	return ::FindAdapterForRect( m_Adapters, x, y, nWidth, nHeight );
}

void CRenderDeviceMgrGL::GetCurrentDisplaySize( int *pWidth, int *pHeight, int nAdapter )
{
	*pWidth = *pHeight = 0;
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	int nRenderer = 0, nDisplay = 0;
	GLMRendererInfo_t renderer{};
	GLMDisplayInfo_t display{};
	if ( !pDB || pDB->GetAdapterEntryInfo( nAdapter, &nRenderer, &nDisplay, &renderer, &display ) != 0 )
		return;
	*pWidth = display.m_nCurrentWidth;
	*pHeight = display.m_nCurrentHeight;
}

int CRenderDeviceMgrGL::GetDisplayModeCount( int nAdapter )
{
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	if ( !pDB )
		return 0;
	int nRenderer = 0, nDisplay = 0;
	GLMRendererInfo_t renderer{};
	GLMDisplayInfo_t display{};
	pDB->GetAdapterEntryInfo( nAdapter, &nRenderer, &nDisplay, &renderer, &display );
	return pDB->GetModeCount( nRenderer, nDisplay );
}

void CRenderDeviceMgrGL::GetDisplayModeInfo( RenderDisplayMode_t *pMode, int nAdapter, int nMode )
{
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	// Zeroed so that without a display database the caller gets a mode of 0 by 0 at 0 Hz.
	GLMDisplayMode_t mode{};
	if ( pDB )
	{
		int nRenderer = 0, nDisplay = 0;
		GLMRendererInfo_t renderer{};
		GLMDisplayInfo_t display{};
		pDB->GetAdapterEntryInfo( nAdapter, &nRenderer, &nDisplay, &renderer, &display );
		pDB->GetModeInfo( nRenderer, nDisplay, nMode, &mode );
	}
	*pMode = { 1, int32_t( mode.m_nWidth ), int32_t( mode.m_nHeight ), 0, int32_t( mode.m_nRefreshHz ), 1, RENDER_DISPLAY_MODE_REPORTED };
}

void CRenderDeviceMgrGL::GetCurrentDisplayMode( RenderDisplayMode_t *pMode, int nAdapter )
{
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	GLMDisplayMode_t mode{};
	if ( pDB )
	{
		int nRenderer = 0, nDisplay = 0;
		GLMRendererInfo_t renderer{};
		GLMDisplayInfo_t display{};
		pDB->GetAdapterEntryInfo( nAdapter, &nRenderer, &nDisplay, &renderer, &display );
		pDB->GetModeInfo( nRenderer, nDisplay, -1, &mode );
	}
	// Written field by field, unlike in GetDisplayModeInfo, which replaces the whole struct: the
	// first member keeps what the caller put there.
	pMode->m_nWidth = int32_t( mode.m_nWidth );
	pMode->m_nHeight = int32_t( mode.m_nHeight );
	pMode->m_nRefreshRateNumerator = int32_t( mode.m_nRefreshHz );
	pMode->m_nFormat = 0;
	pMode->m_nRefreshRateDenominator = 1;
	pMode->m_nFlags = RENDER_DISPLAY_MODE_REPORTED;
}

uint64_t CRenderDeviceMgrGL::GetVideoMemorySize( int nAdapter )
{
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	int nRenderer = 0, nDisplay = 0;
	GLMRendererInfo_t renderer{};
	GLMDisplayInfo_t display{};
	if ( !pDB || pDB->GetAdapterEntryInfo( nAdapter, &nRenderer, &nDisplay, &renderer, &display ) != 0 )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Failed to detect video memory size.\n" );
		return DEFAULT_VIDEO_MEMORY;
	}
	return renderer.m_nVideoMemorySize;
}

CreateInterfaceFn CRenderDeviceMgrGL::CreateDevice( int nAdapter, uint32_t nFlags, int nDXLevel )
{
	const RenderAdapterRecord_t &record = AdapterRecordOrNeutral( nAdapter );
	const RenderAdapterInfo_t &info = record.m_Caps.m_Info;
	// A request of 0 means the adapter's own level. With both limits at 100, a request for 110
	// becomes 100 before ClampDXLevel has its say, and only an explicit request that changed is
	// logged.
	int nLevel = nDXLevel ? nDXLevel : info.m_nDXSupportLevel;
	if ( nLevel > info.m_nMaxDXSupportLevel )
		nLevel = info.m_nMaxDXSupportLevel;
	else if ( nLevel < info.m_nMinDXSupportLevel )
		nLevel = info.m_nMinDXSupportLevel;
	nLevel = ClampDXLevel( nLevel );
	if ( nDXLevel && nLevel != nDXLevel )
		Log_Msg( LOG_RENDERSYSTEM, "CreateDevice: Requested DX level %d, clamped to DX level %d\n", nDXLevel, nLevel );
	if ( m_pHostRenderDevice )
		m_pHostRenderDevice->Reserved7();
	// The old device must go first: the new one is the same object, and this call also clears the
	// global pointer set below.
	DestroyDevice();
	LoadVideoConfig( nAdapter );
	CRenderDeviceGL &device = RenderDeviceGL();
	g_pCurrentRenderDevice = &device;
	if ( !device.InitDevice( nAdapter, nFlags, nLevel ) )
	{
		g_pCurrentRenderDevice = nullptr;
		return nullptr;
	}
	// Recorded only after InitDevice succeeds, so DestroyDevice never shuts down a device that
	// failed to start.
	m_pCreatedDevice = &device;
	if ( m_pHostRenderDevice )
		m_pHostRenderDevice->Reserved8();
	return GetDeviceFactory();
}

void CRenderDeviceMgrGL::DestroyDevice()
{
	// Only a device this manager made: the device object exists from load on.
	if ( !m_pCreatedDevice )
		return;
	// Runs while the global device pointer is still set; both pointers are cleared afterwards,
	// which makes a second call do nothing.
	m_pCreatedDevice->ShutdownDevice();
	m_pCreatedDevice = nullptr;
	g_pCurrentRenderDevice = nullptr;
}
