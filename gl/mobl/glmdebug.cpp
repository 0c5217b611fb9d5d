/*
 * Turns GL error codes, enumerants, renderer ids and bit masks into readable names, and sends text
 * to the render-system log or the platform's debug output. The debug callback names a message's
 * source, type and severity through range lookups and then logs it through the channel. Single
 * values are found by a linear search of a terminated table, and mask decoding repeats that search
 * for each set bit, building its text in a shared static ring. The two printf functions bypass the
 * log channel: they format on the stack first and use a heap block only for long text.
 */
#include "gl/mobl/glmdebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plin0/dbg.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/convar.h"
#include "rendercore/rendersystemlog.h"

ConVar gl_debug_output( "gl_debug_output", "1", 0 );

namespace
{
// The debug-output enumerants (KHR_debug and ARB_debug_output share their values).
enum : unsigned int
{
	DEBUG_SOURCE_API = 0x8246,
	DEBUG_TYPE_ERROR = 0x824C,
	DEBUG_TYPE_OTHER = 0x8251,
	DEBUG_SEVERITY_HIGH = 0x9146,
};

// The lower bound is tested first because the subtraction is unsigned and would wrap for a smaller
// value. For example, type 0x824E less 0x824C gives index 2, UNDEFINED_BEHAVIOR.
const char *NameInRange( unsigned int nValue, unsigned int nFirst, const char *const *ppNames, unsigned int nCount )
{
	return nValue >= nFirst && nValue - nFirst < nCount ? ppNames[nValue - nFirst] : "UNKNOWN";
}

struct GLMValueName_t
{
	uint64_t m_nValue;
	const char *m_pszName;
};
// Ends every table below. A search stops on it before comparing, so looking up this very value
// gives "UNKNOWN".
constexpr uint64_t TERMVALUE = 0x31415926;

// Framebuffer status codes share this table with the error codes.
const GLMValueName_t s_GLErrors[] = {
	{ 0x500, "GL_INVALID_ENUM" },
	{ 0x501, "GL_INVALID_VALUE" },
	{ 0x502, "GL_INVALID_OPERATION" },
	{ 0x505, "GL_OUT_OF_MEMORY" },
	{ 0x506, "GL_INVALID_FRAMEBUFFER_OPERATION_EXT" },
	{ 0x8CD6, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT" },
	{ 0x8CD9, "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT" },
	{ 0x8CDA, "GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT" },
	{ 0x8CD7, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT" },
	{ 0x8CDD, "GL_FRAMEBUFFER_UNSUPPORTED_EXT" },
	{ 0x8CDB, "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT" },
	{ 0x8CDC, "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT" },
	{ TERMVALUE, "TERMVALUE" },
};

const GLMValueName_t s_GLEnums[] = {
#include "glmenumtable.inc"
	{ TERMVALUE, "TERMVALUE" },
};

const GLMValueName_t s_RendererIds[] = {
	{ 0x20200, "Generic" },
	{ 0x20400, "GenericFloat" },
	{ 0x20600, "AppleSW" },
	{ 0x21000, "ATIRage128" },
	{ 0x21200, "ATIRadeon" },
	{ 0x21400, "ATIRagePro" },
	{ 0x21600, "ATIRadeon8500" },
	{ 0x21800, "ATIRadeon9700" },
	{ 0x21900, "ATIRadeonX1000" },
	{ 0x21A00, "ATIRadeonX2000" },
	{ 0x22000, "NVGeForce2MX" },
	{ 0x22200, "NVGeForce3" },
	{ 0x22400, "NVGeForceFX" },
	{ 0x22600, "NVGeForce8xxx" },
	{ 0x23000, "VTBladeXP2" },
	{ 0x24000, "Intel900" },
	{ 0x24200, "IntelX3100" },
	{ 0x40000, "Mesa3DFX" },
	{ TERMVALUE, "TERMVALUE" },
};

// The ring of decoded masks.
constexpr int MASK_RING_SIZE = 64 * 1024;
// Fewer free bytes than this at the end of the ring send the next text back to its start.
constexpr int MASK_RING_MARGIN = 1000;
char s_MaskRing[MASK_RING_SIZE];
int s_nMaskCursor = 0;

// A text too long for the writers' own buffers goes into a block of 64 KB (cut to it);
// answers the block, to be freed with delete[], and the length vsnprintf reports.
constexpr int LARGE_TEXT_SIZE = 64 * 1024;
char *FormatLarge( int *pnLength, const char *pszFormat, va_list args )
{
	char *pText = new char[LARGE_TEXT_SIZE];
	*pnLength = vsnprintf( pText, LARGE_TEXT_SIZE, pszFormat, args );
	return pText;
}
} // namespace

const char *GLMDebugSourceName( unsigned int nSource )
{
	// The order must follow the consecutive enumerant values, since the position in the array is
	// the offset from the first.
	static const char *const s_Names[] = { "API", "WINDOW_SYSTEM", "SHADER_COMPILER", "THIRD_PARTY", "APPLICATION", "OTHER" };
	return NameInRange( nSource, DEBUG_SOURCE_API, s_Names, 6 );
}

const char *GLMDebugTypeName( unsigned int nType )
{
	static const char *const s_Names[] = { "ERROR", "DEPRECATION", "UNDEFINED_BEHAVIOR", "PORTABILITY", "PERFORMANCE", "OTHER" };
	return NameInRange( nType, DEBUG_TYPE_ERROR, s_Names, 6 );
}

const char *GLMDebugSeverityName( unsigned int nSeverity )
{
	// GL's notification severity, 0x826B, lies outside this run and is reported as "UNKNOWN".
	static const char *const s_Names[] = { "HIGH", "MEDIUM", "LOW" };
	return NameInRange( nSeverity, DEBUG_SEVERITY_HIGH, s_Names, 3 );
}

// The length argument is ignored, so the message must be null-terminated; a null message is logged
// as empty text.
void GLMDebugOutputCallback( unsigned int nSource, unsigned int nType, unsigned int nId, unsigned int nSeverity,
	int /*nLength*/, const char *pszMessage, const void * /*pUserParam*/ )
{
	int nLogSeverity;
	// Zero does not silence everything: errors still get through, as warnings.
	if ( gl_debug_output.GetInt() == 0 )
	{
		if ( nType != DEBUG_TYPE_ERROR )
			return;
		nLogSeverity = LS_WARNING;
	}
	else
	{
		// Errors, deprecated and undefined behaviour, portability and performance warn;
		// the rest (other and unknown types) are details.
		nLogSeverity = nType >= DEBUG_TYPE_ERROR && nType < DEBUG_TYPE_OTHER ? LS_WARNING : LS_DETAILED;
	}
	if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, nLogSeverity ) )
	{
		LoggingSystem_Log( LOG_RENDERSYSTEM, nLogSeverity, "GL: [%s][%s][%s][%d]: %s\n", GLMDebugSourceName( nSource ),
			GLMDebugTypeName( nType ), GLMDebugSeverityName( nSeverity ), int( nId ), pszMessage ? pszMessage : "" );
	}
}

// The answer is a static string that must not be freed. An unknown kind gives "UNKNOWNTYPE", a
// value missing from its table "UNKNOWN".
const char *GLMDecode( int nKind, uint64_t nValue )
{
	const GLMValueName_t *pTable;
	switch ( nKind )
	{
	case GLM_DECODE_GL_ERROR: pTable = s_GLErrors; break;
	case GLM_DECODE_GL_ENUM: pTable = s_GLEnums; break;
	case GLM_DECODE_RENDERER_ID: pTable = s_RendererIds; break;
	default: return "UNKNOWNTYPE";
	}
	for ( ; pTable->m_nValue != TERMVALUE; ++pTable )
	{
		if ( pTable->m_nValue == nValue )
			return pTable->m_pszName;
	}
	return "UNKNOWN";
}

// Every piece is bounded by the room left to the end of the ring: 32 long names need
// more than the margin, and the text is then cut rather than written past the ring.
const char *GLMDecodeMask( int nKind, uint32_t nMask )
{
	if ( MASK_RING_SIZE - s_nMaskCursor < MASK_RING_MARGIN )
		s_nMaskCursor = 0;
	// The caller gets a pointer into the ring, valid only until later calls wrap round and
	// overwrite it; copy the text to keep it.
	char *pText = s_MaskRing + s_nMaskCursor;
	const int nRoom = MASK_RING_SIZE - s_nMaskCursor;
	int nLength = 0;
	pText[0] = 0;
	// Highest bit first, each looked up alone: renderer-id mask 0x40001 gives "Mesa3DFX|UNKNOWN".
	// A zero mask gives an empty string.
	for ( int nBit = 31; nBit >= 0; --nBit )
	{
		uint32_t nBitValue = 1u << nBit;
		if ( !( nMask & nBitValue ) )
			continue;
		int nWritten = snprintf( pText + nLength, size_t( nRoom - nLength ), "%s%s", nLength ? "|" : "", GLMDecode( nKind, nBitValue ) );
		// snprintf reports the uncut length, so a cut piece counts only as what fitted before the
		// terminator. From then on the room is 1 and further pieces add nothing.
		nLength += nWritten < nRoom - nLength ? nWritten : nRoom - nLength - 1;
	}
	// The extra byte keeps the terminator. A full ring leaves the cursor at its very end, which
	// the margin test resets on the next call.
	s_nMaskCursor += nLength + 1;
	return pText;
}

void GLMDebugPrintf( const char *pszFormat, ... )
{
	char szBuffer[1024];
	va_list args;
	va_start( args, pszFormat );
	int nLength = vsnprintf( szBuffer, sizeof( szBuffer ), pszFormat, args );
	va_end( args );
	if ( nLength < 0 )
		return;

	const char *pszText = szBuffer;
	char *pLarge = nullptr;
	if ( nLength > 1022 )
	{
		// The first vsnprintf consumed the argument list, so it has to be started again.
		va_start( args, pszFormat );
		pLarge = FormatLarge( &nLength, pszFormat, args );
		va_end( args );
		pszText = pLarge;
		// The reported length can exceed the block, so the text is measured again; otherwise the
		// loop below would read past its end.
		nLength = int( strlen( pLarge ) );
	}

	char szPiece[1024];
	// Text goes out in pieces of at most 1023 characters plus a terminator: 2500 characters make
	// 1023, 1023 and 454. Empty text sends nothing.
	for ( int nOffset = 0; nOffset < nLength; nOffset += 1023 )
	{
		int nPiece = nLength - nOffset < 1023 ? nLength - nOffset : 1023;
		memcpy( szPiece, pszText + nOffset, size_t( nPiece ) );
		szPiece[nPiece] = 0;
		Plat_DebugString( szPiece );
	}
	delete[] pLarge;
}

void GLMPrintf( const char *pszFormat, ... )
{
	char szBuffer[256];
	va_list args;
	va_start( args, pszFormat );
	int nLength = vsnprintf( szBuffer, sizeof( szBuffer ), pszFormat, args );
	va_end( args );
	if ( nLength < 0 )
		return;
	// Up to 255 characters fit with the terminator and go out in one call.
	if ( nLength < int( sizeof( szBuffer ) ) )
	{
		Plat_DebugString( szBuffer );
		return;
	}
	va_start( args, pszFormat );
	char *pLarge = FormatLarge( &nLength, pszFormat, args );
	va_end( args );
	// Text of 65536 characters or more is not sent at all, whereas GLMDebugPrintf sends the part
	// that fitted.
	if ( nLength >= 0 && nLength < LARGE_TEXT_SIZE )
		Plat_DebugString( pLarge );
	delete[] pLarge;
}

bool GLMDebuggerAttached()
{
	return Plat_IsInDebugSessionRaw();
}

// Answers 3 with a debugger attached and 1 without. The notice goes to standard output, not to the
// debug output.
int GLMDetectDebugger()
{
	if ( !GLMDebuggerAttached() )
		return 1;
	printf( "\n############# GDB Detected" );
	return 3;
}
