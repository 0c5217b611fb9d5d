// The translation layer's diagnostics: the OpenGL debug-output callback, names of
// OpenGL enumerants, errors and renderer ids, and two formatted writers to the
// platform's debug string output.
#pragma once

#include <cstdint>

#include "plin0/plin0_api.h"

class ConVar;
// 0: the debug-output callback logs only errors; otherwise every message.
extern ConVar gl_debug_output;

// The callback given to glDebugMessageCallbackARB; it only logs (on "RenderSystem") and
// may run on a driver thread.
void GLMDebugOutputCallback( unsigned int nSource, unsigned int nType, unsigned int nId, unsigned int nSeverity,
	int nLength, const char *pszMessage, const void *pUserParam );

const char *GLMDebugSourceName( unsigned int nSource );
const char *GLMDebugTypeName( unsigned int nType );
const char *GLMDebugSeverityName( unsigned int nSeverity );

// The name tables GLMDecode and GLMDecodeMask read.
enum GLMDecodeKind_t
{
	GLM_DECODE_GL_ERROR = 0,
	GLM_DECODE_GL_ENUM = 1,
	GLM_DECODE_RENDERER_ID = 2,
};
// The first name of the value in the kind's table; "UNKNOWN" when it has none,
// "UNKNOWNTYPE" for another kind.
const char *GLMDecode( int nKind, uint64_t nValue );
// The names of the mask's set bits, bit 31 first, joined by "|". The text lives in a
// ring buffer until the ring comes round again: render-thread diagnostics only.
const char *GLMDecodeMask( int nKind, uint32_t nMask );

// Formatted text to Plat_DebugString, written in pieces of at most 1023 characters.
void GLMDebugPrintf( const char *pszFormat, ... ) KANVA_PRINTF( 1, 2 );
// Formatted text to Plat_DebugString at once; a text of 65,536 characters or more is dropped.
void GLMPrintf( const char *pszFormat, ... ) KANVA_PRINTF( 1, 2 );

bool GLMDebuggerAttached();
// 1, or 3 (after a line on standard output) when a debugger is attached.
int GLMDetectDebugger();
