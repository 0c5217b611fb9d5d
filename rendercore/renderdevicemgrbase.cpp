/*
 * Keeps the state a render-device manager shares with the rest of the module: the adapter records,
 * the video settings and two listener lists. Connect publishes the manager through a global and
 * lends its m_DxSupport to the hardware configuration; Disconnect and the destructor withdraw
 * both, so that neither outlives the object. One mutex guards both listener lists and stays held
 * while listeners run. The adapter records are read without it. The two free functions at the end
 * pick an adapter by index, and GetAdapterRecord turns such an index into a record.
 */
#include "rendercore/renderdevicemgrbase.h"

#include <algorithm>
#include <cstring>

#include "plin0/kstring.h"
#include "plin1/keyvalues.h"
#include "rendercore/hardwareconfig.h"
#include "rendercore/renderdevicebase.h"

CRenderDeviceMgrBase *g_pCurrentRenderDeviceMgr = nullptr;

namespace
{
// The null pair ends the list: callers get a bare pointer without a count.
const AppSystemInfo_t s_Dependencies[] = {
	{ "asyncfilesystem", "KNewAsyncFileSystem001" },
	{ "resourcesystem", "ResourceSystem013" },
	{ "kstdlib", "ConfigurationSystem_001" },
	{ "localize", "Localize_001" },
	{ "kstdlib", "EventSystem001" },
	{ nullptr, nullptr },
};

struct StandardSize_t
{
	int32_t m_nWidth, m_nHeight;
};
const StandardSize_t s_StandardSizes[] = {
	{ 1280, 720 }, { 1366, 768 }, { 1600, 900 }, { 1920, 1080 }, { 720, 480 }, { 1280, 800 }, { 1440, 900 },
	{ 1680, 1050 }, { 1920, 1200 }, { 2560, 1600 }, { 1280, 1024 }, { 640, 480 }, { 800, 600 }, { 1024, 768 },
	{ 1152, 864 }, { 1280, 960 }, { 1600, 1200 }, { 1920, 1440 }, { 2048, 1536 },
};
static_assert( sizeof( s_StandardSizes ) / sizeof( s_StandardSizes[0] ) == 19 );

void *DeviceFactory( const char *pName, int *pReturnCode )
{
	if ( pReturnCode )
		*pReturnCode = IFACE_OK;
	// The result travels as void *, so the cast to the interface type must come first to give the
	// address the caller will cast back. The device global is read at each call, so the answer
	// follows the current device.
	if ( pName && K_stricmp_fast( pName, RENDER_DEVICE_INTERFACE_VERSION ) == 0 )
		return static_cast<IRenderDevice *>( g_pCurrentRenderDevice );
	if ( pName && K_stricmp_fast( pName, RENDER_HARDWARE_CONFIG_INTERFACE_VERSION ) == 0 )
		return static_cast<IRenderHardwareConfig *>( &g_RenderHardwareConfig );
	if ( pReturnCode )
		*pReturnCode = IFACE_FAILED;
	return nullptr;
}

RenderDisplayMode_t NewDisplayMode()
{
	RenderDisplayMode_t mode;
	memset( &mode, 0, sizeof( mode ) );
	mode.m_nVersion = 1;
	return mode;
}
} // namespace

CRenderDeviceMgrBase::CRenderDeviceMgrBase()
{
	// Owned by this object until Disconnect or the destructor deletes it; Connect does not build
	// another.
	m_pVideoConfig = new KeyValues( "video.cfg" );
}

CRenderDeviceMgrBase::~CRenderDeviceMgrBase()
{
	// Gone without a Disconnect: the hardware configuration must not keep our rules.
	if ( g_pCurrentRenderDeviceMgr == this )
	{
		g_pCurrentRenderDeviceMgr = nullptr;
		g_RenderHardwareConfig.SetDxSupportConfig( nullptr );
	}
	KeyValues::DeleteThis( m_pVideoConfig );
	m_pVideoConfig = nullptr;
	m_Adapters.Purge();
	m_ListenersA.Purge();
	m_ListenersB.Purge();
}

bool CRenderDeviceMgrBase::Connect( CreateInterfaceFn factory )
{
	BaseClass::Connect( factory );
	g_pCurrentRenderDeviceMgr = this;
	g_RenderHardwareConfig.SetDxSupportConfig( &m_DxSupport );
	return true;
}

void CRenderDeviceMgrBase::Disconnect()
{
	// If another manager has connected since, the global and the rules are its own and stay in
	// place.
	if ( g_pCurrentRenderDeviceMgr == this )
	{
		g_pCurrentRenderDeviceMgr = nullptr;
		g_RenderHardwareConfig.SetDxSupportConfig( nullptr );
	}
	m_DxSupport.Release();
	KeyValues::DeleteThis( m_pVideoConfig );
	m_pVideoConfig = nullptr;
	BaseClass::Disconnect();
}

const AppSystemInfo_t *CRenderDeviceMgrBase::GetDependencies()
{
	return s_Dependencies;
}

void CRenderDeviceMgrBase::AddListenerA( RenderDeviceMgrCallback_t pfnCallback )
{
	CAutoLockT<CThreadMutex> lock( m_ListenerMutex );
	m_ListenersA.AddToTail( pfnCallback );
}

void CRenderDeviceMgrBase::RemoveListenerA( RenderDeviceMgrCallback_t pfnCallback )
{
	CAutoLockT<CThreadMutex> lock( m_ListenerMutex );
	m_ListenersA.FindAndRemove( pfnCallback );
}

void CRenderDeviceMgrBase::AddListenerB( IRenderDeviceMgrListener *pListener )
{
	CAutoLockT<CThreadMutex> lock( m_ListenerMutex );
	m_ListenersB.AddToTail( pListener );
}

void CRenderDeviceMgrBase::RemoveListenerB( IRenderDeviceMgrListener *pListener )
{
	CAutoLockT<CThreadMutex> lock( m_ListenerMutex );
	m_ListenersB.FindAndRemove( pListener );
}

// The walks hold the lock, so a listener that another thread removes is never called
// once its removal has returned. The lock is recursive and the walk indexes afresh at
// every step, so a listener may change the lists from inside its notification: when
// the entry it was called through has gone, the next one has moved into its place.
template <class T, class F>
static void WalkListeners( CUtlVector<T> &list, F call )
{
	for ( int i = 0; i < list.Count(); )
	{
		// A copy, not a reference: the call may add listeners and make the vector move its
		// storage.
		T entry = list[i];
		call( entry );
		// With A, B, C in the list and B removing itself at i = 1, slot 1 then holds C, so i stays
		// and C is called next. The count test covers removal of the last entry. A listener
		// appended during the walk is still reached by it.
		if ( i < list.Count() && list[i] == entry )
			++i;
	}
}

void CRenderDeviceMgrBase::NotifyListeners( const char *pszText )
{
	CAutoLockT<CThreadMutex> lock( m_ListenerMutex );
	// These callbacks take no argument, so the text reaches only the second list.
	WalkListeners( m_ListenersA, []( RenderDeviceMgrCallback_t pfn ) { pfn(); } );
	WalkListeners( m_ListenersB, [=]( IRenderDeviceMgrListener *p ) { p->OnNotify( pszText ); } );
}

void CRenderDeviceMgrBase::NotifyListenersDeviceLost()
{
	CAutoLockT<CThreadMutex> lock( m_ListenerMutex );
	WalkListeners( m_ListenersB, []( IRenderDeviceMgrListener *p ) { p->OnDeviceLost(); } );
}

void CRenderDeviceMgrBase::NotifyListenersDeviceRestored()
{
	CAutoLockT<CThreadMutex> lock( m_ListenerMutex );
	WalkListeners( m_ListenersB, []( IRenderDeviceMgrListener *p ) { p->OnDeviceRestored(); } );
}

// The pointer leads into the vector's storage, so do not keep it across changes to the adapter
// list. An index of -1, the finders' answer for no match, gives null.
RenderAdapterRecord_t *CRenderDeviceMgrBase::GetAdapterRecord( int nAdapter )
{
	return m_Adapters.IsValidIndex( nAdapter ) ? &m_Adapters[nAdapter] : nullptr;
}

const RenderAdapterRecord_t &CRenderDeviceMgrBase::AdapterRecordOrNeutral( int nAdapter )
{
	static const RenderAdapterRecord_t s_Neutral{};
	const RenderAdapterRecord_t *pRecord = GetAdapterRecord( nAdapter );
	return pRecord ? *pRecord : s_Neutral;
}

// Rounds down to a known level, so 98 gives 97 and 109 gives 105. Values below 97 all become 95,
// even smaller ones such as 90, and those above 110 become 111.
int CRenderDeviceMgrBase::ClampDXLevel( int nDXLevel )
{
	if ( nDXLevel < 97 )
		return 95;
	if ( nDXLevel < 100 )
		return 97;
	if ( nDXLevel < 105 )
		return 100;
	if ( nDXLevel < 110 )
		return 105;
	if ( nDXLevel == 110 )
		return 110;
	return 111;
}

CreateInterfaceFn CRenderDeviceMgrBase::GetDeviceFactory()
{
	return DeviceFactory;
}

void CRenderDeviceMgrBase::GetDisplayModes( int nAdapter, CUtlVector<RenderDisplayMode_t> &modes, bool bAddStandardSizes )
{
	int nReported = std::max( GetDisplayModeCount( nAdapter ), 0 );
	int nOld = modes.Count();
	modes.SetCount( nReported );
	// Resets only the entries beyond the caller's old count: with 5 passed in and 8 reported,
	// these are 5 to 7.
	for ( int i = nOld; i < nReported; ++i )
		modes[i] = NewDisplayMode();
	for ( int i = 0; i < nReported; ++i )
		GetDisplayModeInfo( &modes[i], nAdapter, i );
	if ( !bAddStandardSizes )
		return;

	auto reported = [&]( int32_t nWidth, int32_t nHeight ) {
		// The search ends at nReported, so modes appended below are not compared with each other:
		// 640x480 doubled and the table's own 1280x960 can both be added.
		for ( int i = 0; i < nReported; ++i )
		{
			if ( modes[i].m_nWidth == nWidth && modes[i].m_nHeight == nHeight )
				return true;
		}
		return false;
	};
	auto addUnlessReported = [&]( int32_t nWidth, int32_t nHeight ) {
		if ( reported( nWidth, nHeight ) )
			return;
		RenderDisplayMode_t mode = { 1, nWidth, nHeight, 0, 60, 1, RENDER_DISPLAY_MODE_STANDARD };
		modes.AddToTail( mode );
	};
	for ( const StandardSize_t &size : s_StandardSizes )
	{
		addUnlessReported( size.m_nWidth, size.m_nHeight );
		addUnlessReported( 2 * size.m_nWidth, 2 * size.m_nHeight );
	}
}

int FindAdapterByDisplay( const CUtlVector<RenderAdapterRecord_t> &adapters, int nRendererIndex, int nDisplayIndex )
{
	for ( int i = 0; i < adapters.Count(); ++i )
	{
		const RenderAdapterRecord_t &r = adapters[i];
		// A display index of -1 accepts the renderer's first record in list order.
		if ( r.m_nRendererIndex == nRendererIndex && ( nDisplayIndex == -1 || r.m_nDisplayIndex == nDisplayIndex ) )
			return i;
	}
	return -1;
}

int FindAdapterForRect( const CUtlVector<RenderAdapterRecord_t> &adapters, int x, int y, int nWidth, int nHeight )
{
	int nBest = -1;
	int64_t nBestArea = 0;
	for ( int i = 0; i < adapters.Count(); ++i )
	{
		const RenderAdapterRecord_t &r = adapters[i];
		int64_t nLeft = std::max<int64_t>( x, r.m_nDesktopX );
		// Summed in 64 bits, since a position plus a size near the int limit would overflow.
		int64_t nRight = std::min<int64_t>( int64_t( x ) + nWidth, int64_t( r.m_nDesktopX ) + r.m_nDesktopWidth );
		int64_t nTop = std::max<int64_t>( y, r.m_nDesktopY );
		int64_t nBottom = std::min<int64_t>( int64_t( y ) + nHeight, int64_t( r.m_nDesktopY ) + r.m_nDesktopHeight );
		// Without this test, two negative differences would multiply to a positive area for a
		// rectangle that lies off the desktop diagonally.
		if ( nRight <= nLeft || nBottom <= nTop )
			continue;
		int64_t nArea = ( nRight - nLeft ) * ( nBottom - nTop );
		// For desktops 1920 wide at x = 0 and 1920, a window at x = 1800, 400 wide, overlaps by
		// 120 and 280 columns, so the second wins. Equal areas keep the earlier adapter, and no
		// overlap leaves -1.
		if ( nArea > nBestArea )
		{
			nBest = i;
			nBestArea = nArea;
		}
	}
	return nBest;
}
