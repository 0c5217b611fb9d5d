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
} // namespace

void *Plat_WindowToOsSpecificHandle( PlatWindow_t hWindow )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	auto it = WindowToHandle().find( hWindow );
	return it == WindowToHandle().end() ? nullptr : it->second;
}

PlatWindow_t Plat_OsSpecificHandleToPlatWindow( void *hOsHandle )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	for ( const auto &entry : WindowToHandle() )
		if ( hOsHandle && entry.second == hOsHandle )
			return entry.first;
	return PLAT_WINDOW_INVALID;
}

void Plat_ReconfigureWindow( PlatWindow_t hWindow, int x, int y, int nWidth, int nHeight, int nStyle, int nFlags )
{
	std::lock_guard<std::mutex> lock( s_WindowMutex );
	ReconfigureCalls().push_back( { hWindow, x, y, nWidth, nHeight, nStyle, nFlags } );
}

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
	calls.swap( ReconfigureCalls() );
	return calls;
}
