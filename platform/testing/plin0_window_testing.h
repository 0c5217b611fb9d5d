// Test controls of the platform stand-in's windows: the window and handle pairs it
// knows, and the record of reconfigured windows.
#pragma once

#include <vector>
#include "plin0/platform.h"

// Pairs a platform window with an operating-system handle (null removes the pair).
PLIN0_API void PlinTest_RegisterWindow( PlatWindow_t hWindow, void *hOsHandle );

struct PlinTestReconfigureWindowCall_t
{
	PlatWindow_t hWindow;
	int x, y, nWidth, nHeight, nStyle, nFlags;
};
// The Plat_ReconfigureWindow calls since the last take, in order.
PLIN0_API std::vector<PlinTestReconfigureWindowCall_t> PlinTest_TakeReconfigureWindowCalls();

// The state the stand-in answers for a window: minimised, client size and fullscreen
// (a registered window starts restored, 0 x 0, windowed).
PLIN0_API void PlinTest_SetWindowMinimized( PlatWindow_t hWindow, bool bMinimized );
PLIN0_API void PlinTest_SetWindowClientSize( PlatWindow_t hWindow, int nWidth, int nHeight );
PLIN0_API bool PlinTest_IsWindowFullscreen( PlatWindow_t hWindow );
// The Plat_SetWindowFullscreenState calls since the last take, in order.
struct PlinTestFullscreenCall_t
{
	PlatWindow_t hWindow;
	bool bFullscreen;
};
PLIN0_API std::vector<PlinTestFullscreenCall_t> PlinTest_TakeFullscreenCalls();
