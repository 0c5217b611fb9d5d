// Process, environment and system facts of the platform library.
#pragma once

#include "plin0/plin0_api.h"

enum PlatOSType_t
{
	PLAT_OS_WINDOWS = 0,
	PLAT_OS_LINUX = 1,
	PLAT_OS_MACOS = 2,
};

// Answers the value of an environment variable, or null.
PLIN0_API const char *Plat_GetEnv( const char *pszName );
PLIN0_API PlatOSType_t Plat_GetOSType();
// Writes the file name of the module containing pAddressInModule (or of the executable for null).
PLIN0_API bool Plat_GetModuleFilename( char *pOut, int nOutSize, const void *pAddressInModule = nullptr );
PLIN0_API bool Plat_getwd( char *pOut, int nOutSize );

// The address of pszSymbol in the module pszModule ("name", "libname.so" or a file
// name) when that module is loaded in the process; null otherwise. Loads nothing.
PLIN0_API void *Plat_GetProcAddress( const char *pszModule, const char *pszSymbol );

// Physical memory in bytes: what is available now, and the machine's total.
PLIN0_API bool Plat_GlobalMemoryStatus( uint64_t *pAvailableBytes, uint64_t *pTotalBytes );

// Seconds since the clock's start, double precision.
PLIN0_API double Plat_FloatTime();
// Ticks (nanoseconds) on the same clock as Plat_FloatTime, so a driven test clock
// drives them too.
PLIN0_API uint64_t Plat_RelativeTicks();
PLIN0_API uint64_t Plat_TicksPerSecond();
// The tick count flSeconds from now (a deadline for Plat_RelativeTicks); negative
// seconds count as 0.
PLIN0_API uint64_t Plat_TicksAfterSecsF( float flSeconds );

// ---------------------------------------------------------------------------
// Display facts.

// Whether the desktop runs at a high pixel density (a scale of 2 or more).
PLIN0_API bool Plat_IsHighDPI();

// ---------------------------------------------------------------------------
// The processor's time-stamp counter and its frequency (ticks per second).
PLIN0_API uint64_t Plat_ReadTimeStampCounter();
PLIN0_API uint64_t Plat_GetCPUFrequency();

// ---------------------------------------------------------------------------
// Windows: the platform's window object and the operating system's handle of it.
typedef struct PlatWindow_t__ *PlatWindow_t;
#define PLAT_WINDOW_INVALID ( static_cast<PlatWindow_t>( nullptr ) )

// Null when the window has no such handle (or is unknown).
PLIN0_API void *Plat_WindowToOsSpecificHandle( PlatWindow_t hWindow );
PLIN0_API PlatWindow_t Plat_OsSpecificHandleToPlatWindow( void *hOsHandle );
// Moves and resizes the window and gives it a style (the platform's style bits).
PLIN0_API void Plat_ReconfigureWindow( PlatWindow_t hWindow, int x, int y, int nWidth, int nHeight, int nStyle, int nFlags );
// Whether the window is minimised (false for an unknown window).
PLIN0_API bool Plat_IsWindowMinimized( PlatWindow_t hWindow );
// The window's client-area size; both 0 for an unknown window.
PLIN0_API void Plat_GetWindowClientSize( PlatWindow_t hWindow, int *pnWidth, int *pnHeight );
// Puts the window into or out of its fullscreen state.
PLIN0_API void Plat_SetWindowFullscreenState( PlatWindow_t hWindow, bool bFullscreen );

// ---------------------------------------------------------------------------
// Errors.

// The calling thread's last system error number (errno), for messages.
PLIN0_API unsigned int Plat_GetPlatformError();

// ---------------------------------------------------------------------------
// Memory.

// Plat_GlobalMemoryStatus (declared above) answers the available figure first and the
// total second; false, outputs untouched, when the platform cannot tell.

// Whether the process must keep its large allocations few (a small address space);
// false on this platform unless a test says otherwise.
PLIN0_API bool Plat_NeedsLowFragmentation();
