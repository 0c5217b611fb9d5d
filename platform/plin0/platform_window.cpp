// Windows of the platform. The stand-in opens no windows of its own: the pairs of
// platform window and operating-system handle it knows are the ones tests register,
// and reconfiguring a window is recorded for them to read back.
#include "plin0/platform.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/testing/plin0_window_testing.h"

namespace
{
// One lock covers all four containers below. Their accessors do not take it, so each caller locks
// before its first access.
std::mutex s_WindowMutex;
std::map<PlatWindow_t, void *> &WindowToHandle()
{
	static auto *s_pMap = new std::map<PlatWindow_t, void *>;
	return *s_pMap;
}
std::vector<PlinTestReconfigureWindowCall_t> &ReconfigureCalls()
{
	static auto *s_pCalls = new std::vector<PlinTestReconfigureWindowCall_t>;
	return *s_pCalls;
}
// What tests and the fullscreen call have set for a window. Setters create the entry on first use;
// a window without one reads as not minimized, not fullscreen and 0 by 0.
struct WindowState_t
{
	bool m_bMinimized = false;
	bool m_bFullscreen = false;
	int m_nWidth = 0;
	int m_nHeight = 0;
};
std::map<PlatWindow_t, WindowState_t> &WindowStates()
{
	static auto *s_pMap = new std::map<PlatWindow_t, WindowState_t>;
	return *s_pMap;
}
std::vector<PlinTestFullscreenCall_t> &FullscreenCalls()
{
	static auto *s_pCalls = new std::vector<PlinTestFullscreenCall_t>;
	return *s_pCalls;
}
} // namespace

// Null means the window is not registered, since registration never stores a null handle.
void *Plat_WindowToOsSpecificHandle( PlatWindow_t hWindow )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	auto it = WindowToHandle().find( hWindow );
	return it == WindowToHandle().end() ? nullptr : it->second;
}

// Scans in key order, so if two windows share a handle the one with the lower key is returned. A
// null handle matches nothing.
PlatWindow_t Plat_OsSpecificHandleToPlatWindow( void *hOsHandle )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	for ( const auto &entry : WindowToHandle() )
		if ( hOsHandle && entry.second == hOsHandle )
			return entry.first;
	return PLAT_WINDOW_INVALID;
}

// Only records the call. The size given here does not reach WindowStates(), so
// Plat_GetWindowClientSize does not report it.
void Plat_ReconfigureWindow( PlatWindow_t hWindow, int x, int y, int nWidth, int nHeight, int nStyle, int nFlags )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	ReconfigureCalls().push_back( { hWindow, x, y, nWidth, nHeight, nStyle, nFlags } );
}

// A second registration replaces the window's handle, and a null handle removes the pair. State
// held in WindowStates() is untouched either way.
void PlinTest_RegisterWindow( PlatWindow_t hWindow, void *hOsHandle )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	if ( hOsHandle )
		WindowToHandle()[hWindow] = hOsHandle;
	else
		WindowToHandle().erase( hWindow );
}

std::vector<PlinTestReconfigureWindowCall_t> PlinTest_TakeReconfigureWindowCalls()
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	std::vector<PlinTestReconfigureWindowCall_t> calls;
	// The swap empties the record under the same lock that hands it over, so each call is returned
	// once and none is lost between reading and clearing.
	calls.swap( ReconfigureCalls() );
	return calls;
}

bool Plat_IsWindowMinimized( PlatWindow_t hWindow )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	auto it = WindowStates().find( hWindow );
	return it != WindowStates().end() && it->second.m_bMinimized;
}

// Either pointer may be null when only one dimension is wanted.
void Plat_GetWindowClientSize( PlatWindow_t hWindow, int *pnWidth, int *pnHeight )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	auto it = WindowStates().find( hWindow );
	if ( pnWidth )
		*pnWidth = it == WindowStates().end() ? 0 : it->second.m_nWidth;
	if ( pnHeight )
		*pnHeight = it == WindowStates().end() ? 0 : it->second.m_nHeight;
}

// Records each request even when the state does not change: asking twice for fullscreen leaves two
// entries but one state.
void Plat_SetWindowFullscreenState( PlatWindow_t hWindow, bool bFullscreen )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	WindowStates()[hWindow].m_bFullscreen = bFullscreen;
	FullscreenCalls().push_back( { hWindow, bFullscreen } );
}

void PlinTest_SetWindowMinimized( PlatWindow_t hWindow, bool bMinimized )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	WindowStates()[hWindow].m_bMinimized = bMinimized;
}

void PlinTest_SetWindowClientSize( PlatWindow_t hWindow, int nWidth, int nHeight )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	WindowStates()[hWindow].m_nWidth = nWidth;
	WindowStates()[hWindow].m_nHeight = nHeight;
}

bool PlinTest_IsWindowFullscreen( PlatWindow_t hWindow )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	auto it = WindowStates().find( hWindow );
	return it != WindowStates().end() && it->second.m_bFullscreen;
}

// Empties the list of requests only; PlinTest_IsWindowFullscreen still gives the last state set.
std::vector<PlinTestFullscreenCall_t> PlinTest_TakeFullscreenCalls()
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	std::vector<PlinTestFullscreenCall_t> calls;
	calls.swap( FullscreenCalls() );
	return calls;
}
