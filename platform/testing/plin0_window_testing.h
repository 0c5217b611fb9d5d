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
