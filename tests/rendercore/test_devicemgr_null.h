// A device manager without a graphics backend, for the tests of the manager base:
// adapters, display modes, desktop sizes and video memory are what the test gives it,
// and CreateDevice only clamps the level, loads the video configuration and answers
// the internal factory.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "rendercore/renderdevicemgrbase.h"

// Stands in for a graphics backend by answering the manager's queries from data the test supplies.
// Adapters go into the base's own list, so the base's record look-up and the free search functions
// work on them unchanged, while display modes and video memory are kept here. CreateDevice runs
// the base's clamp and configuration loading but builds no device, so a test must construct one
// itself before the returned factory can find it. Adapters and modes should be set up before the
// calls that read them.
class CNullRenderDeviceMgr final : public CRenderDeviceMgrBase
{
public:
	// Appends an adapter with the given ids, DX levels 95..110 at 110, and one display.
	int AddAdapter( uint32_t nVendor, uint32_t nDevice, int nDXLevel = 110, int nWidth = 1920, int nHeight = 1080 )
	{
		RenderAdapterRecord_t r;
		// Clears the fields not set below, such as the desktop position, which stays at 0, 0.
		memset( &r, 0, sizeof( r ) );
		r.m_Caps.m_Info.m_nVendorID = nVendor;
		r.m_Caps.m_Info.m_nDeviceID = nDevice;
		r.m_Caps.m_Info.m_nMinDXSupportLevel = 95;
		r.m_Caps.m_Info.m_nMaxDXSupportLevel = 110;
		r.m_Caps.m_Info.m_nDXSupportLevel = nDXLevel;
		r.m_nRendererIndex = 0;
		// The count before the append equals the new adapter's own index, so the second adapter
		// becomes display 1 of renderer 0.
		r.m_nDisplayIndex = m_Adapters.Count();
		r.m_nDesktopWidth = nWidth;
		r.m_nDesktopHeight = nHeight;
		return m_Adapters.AddToTail( r );
	}
	void ClearAdapters() { m_Adapters.Purge(); }
	void SetVideoMemory( uint64_t nBytes ) { m_nVideoMemory = nBytes; }
	// Replaces the adapter's earlier modes. The index is only a key, so the adapter need not
	// exist.
	void SetDisplayModes( int nAdapter, std::vector<RenderDisplayMode_t> modes ) { m_Modes[nAdapter] = std::move( modes ); }
	int ListenerCountB() const { return m_ListenersB.Count(); }
	// The members lie in the order the host's view of the manager expects.
	bool MembersInDeclaredOrder() const
	{
		const char *const addresses[] = {
			reinterpret_cast<const char *>( &m_Manifests ), reinterpret_cast<const char *>( &m_nConnectionCount ),
			reinterpret_cast<const char *>( &m_Adapters ), reinterpret_cast<const char *>( &m_ListenersA ),
			reinterpret_cast<const char *>( &m_ListenersB ), reinterpret_cast<const char *>( &m_pDeviceSetup ),
			reinterpret_cast<const char *>( &m_DxSupport ), reinterpret_cast<const char *>( &m_pVideoConfig ),
			reinterpret_cast<const char *>( &m_nVideoConfigAdapter ), reinterpret_cast<const char *>( &m_bVideoConfigLoaded ),
		};
		// Each address must be above the one before. This checks the order only, not exact offsets
		// or gaps.
		for ( size_t i = 1; i < sizeof( addresses ) / sizeof( addresses[0] ); ++i )
		{
			if ( addresses[i] <= addresses[i - 1] )
				return false;
		}
		return true;
	}

	int GetAdapterCount() override { return m_Adapters.Count(); }
	bool GetAdapterInfo( int nAdapter, RenderAdapterInfo_t &info ) override
	{
		const RenderAdapterRecord_t *pRecord = GetAdapterRecord( nAdapter );
		// On failure info keeps what the caller had in it.
		if ( !pRecord )
			return false;
		info = pRecord->m_Caps.m_Info;
		return true;
	}
	// The leading :: is needed because the member of the same name hides the free function.
	int FindAdapterByDisplay( int nRenderer, int nDisplay ) override { return ::FindAdapterByDisplay( m_Adapters, nRenderer, nDisplay ); }
	int FindAdapterForRect( int x, int y, int w, int h ) override { return ::FindAdapterForRect( m_Adapters, x, y, w, h ); }
	int GetDisplayModeCount( int nAdapter ) override
	{
		// Uses find, since operator[] would add an empty entry for an adapter without modes.
		auto it = m_Modes.find( nAdapter );
		return it == m_Modes.end() ? 0 : int( it->second.size() );
	}
	// nMode must be below GetDisplayModeCount for this adapter; the index is not checked.
	void GetDisplayModeInfo( RenderDisplayMode_t *pMode, int nAdapter, int nMode ) override { *pMode = m_Modes[nAdapter][size_t( nMode )]; }
	void GetCurrentDisplayMode( RenderDisplayMode_t *pMode, int nAdapter ) override
	{
		int w = 0, h = 0;
		// The size comes from the desktop, 0 by 0 for an unknown adapter. The caller's m_nVersion
		// is kept, so it must be set before the call.
		GetCurrentDisplaySize( &w, &h, nAdapter );
		*pMode = { pMode->m_nVersion, w, h, 0, 60, 1, RENDER_DISPLAY_MODE_REPORTED };
	}
	CreateInterfaceFn CreateDevice( int nAdapter, uint32_t, int nDXLevel ) override
	{
		const RenderAdapterRecord_t *pRecord = GetAdapterRecord( nAdapter );
		if ( !pRecord )
			return nullptr;
		// Level 0 asks for the adapter's own level: 110 by default, while a request for 104
		// becomes 100.
		m_nLastDXLevel = ClampDXLevel( nDXLevel ? nDXLevel : pRecord->m_Caps.m_Info.m_nDXSupportLevel );
		LoadVideoConfig( nAdapter );
		return GetDeviceFactory();
	}
	void DestroyDevice() override {}
	void GetCurrentDisplaySize( int *pWidth, int *pHeight, int nAdapter ) override
	{
		*pWidth = *pHeight = 0;
		// The sizes are already zero here, so a bad index gives 0 by 0 and not stale values.
		if ( const RenderAdapterRecord_t *pRecord = GetAdapterRecord( nAdapter ) )
		{
			*pWidth = pRecord->m_nDesktopWidth;
			*pHeight = pRecord->m_nDesktopHeight;
		}
	}
	uint64_t GetVideoMemorySize( int ) override { return m_nVideoMemory; }

	// The clamped level of the last CreateDevice that found its adapter; a failed call leaves it
	// as it was.
	int m_nLastDXLevel = 0;

private:
	// 1024 shifted left by 20 is 1,073,741,824 bytes, or 1 GiB.
	uint64_t m_nVideoMemory = 1024ull << 20;
	std::map<int, std::vector<RenderDisplayMode_t>> m_Modes;
};
