/*
 * Sends named markers to OpenGL debuggers through a provider picked at the first request made once
 * an entry-point table exists. The free functions ask IsEnabled, which needs the lock only until
 * the decision is published, and then forward to the provider. One provider maps markers to debug
 * groups; the two text providers share a base that keeps a stack of open names, and differ in the
 * extension they check and the call that sends the text.
 */
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/perfmarkers.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "plin0/commandline.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin0/platform.h"
#include "rendercore/rendersystemlog.h"

namespace
{
constexpr GLuint MARKER_MESSAGE_ID = 100;
// Group ids are this plus the nesting depth: the outermost group gets 200, one inside it 201.
constexpr GLuint FIRST_GROUP_ID = 200;

// The decision: written under the lock, published by the decided flag.
std::mutex s_DecisionMutex;
std::atomic<bool> s_bDecided{ false };
std::atomic<bool> s_bEnabled{ false };
PerfMarkers::IPerfMarkerProvider *s_pProvider = nullptr;

GLEntryPoints_t *GL()
{
	return GetGLEntryPointsIfLoaded();
}

CUtlHeapString Prefixed( const char *pszPrefix, const char *pszText )
{
	CUtlHeapString text( pszPrefix );
	text.Append( pszText );
	return text;
}

PerfMarkers::IPerfMarkerProvider *ChooseProvider()
{
	ICommandLine *pCmd = CommandLine();
	// RenderDoc wins over the switches. Among those the first match in this order decides, and
	// with none the null result turns markers off.
	if ( IsRenderDocPresent() )
	{
		Log_Warning( LOG_RENDERSYSTEM, "RenderDoc was detected.\n" );
		return new PerfMarkers::CKHRDebugPerfMarkerProvider;
	}
	if ( pCmd->CheckParm( "-gl_perf_marker_khr" ) )
		return new PerfMarkers::CKHRDebugPerfMarkerProvider;
	if ( pCmd->CheckParm( "-gl_perf_marker_ado" ) )
		return new PerfMarkers::CARBDebugOutputPerfMarkerProvider;
	if ( pCmd->CheckParm( "-gl_perf_marker_gremedy" ) )
		return new PerfMarkers::CGREMDYStringPerfMarkerProvider;
	return nullptr;
}
} // namespace

bool IsRenderDocPresent()
{
	// The local static runs the lambda once while other threads wait for it; the answer then
	// stays, even if the library turns up later.
	static const bool s_bPresent = [] {
		auto pfnGetAPI = reinterpret_cast<int ( * )( int, void ** )>( Plat_GetProcAddress( "renderdoc", "RENDERDOC_GetAPI" ) );
		void *pAPI = nullptr;
		return pfnGetAPI && pfnGetAPI( 10101, &pAPI ) == 1;
	}();
	return s_bPresent;
}

void CopyShortenedMarkerPath( char *pDest, int nDestSize, const char *pszSource )
{
	if ( !pDest || nDestSize <= 0 )
		return;
	const char *p = pszSource ? pszSource : "";
	// 63 characters and a terminator fill 64 bytes, hence the bound. A 70-character path with its
	// first separator at index 9 loses 10 characters, and the 60 left end the loop. A long name
	// without separators leaves through the break and is cut by the copy.
	while ( strlen( p ) >= 64 )
	{
		const char *pSeparator = strpbrk( p, "/\\" );
		if ( !pSeparator )
			break;
		p = pSeparator + 1;
	}
	K_strncpy( pDest, p, nDestSize < 64 ? nDestSize : 64 );
}

namespace PerfMarkers
{
int32_t CKHRDebugPerfMarkerProvider::BeginEvent( uint32_t /*nColor*/, const char *pszText )
{
	if ( !IsAvailable() )
		return -1;
	GLEntryPoints_t *pGL = GL();
	// The length of -1 makes OpenGL read up to the terminator. The group is pushed before the
	// message is inserted, so the message falls inside it.
	pGL->glPushDebugGroup( GL_DEBUG_SOURCE_APPLICATION, GLuint( m_nDepth + FIRST_GROUP_ID ), -1, pszText );
	++m_nDepth;
	pGL->glDebugMessageInsert( GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, MARKER_MESSAGE_ID, GL_DEBUG_SEVERITY_NOTIFICATION, -1, pszText );
	return 0;
}

int32_t CKHRDebugPerfMarkerProvider::EndEvent()
{
	if ( !IsAvailable() )
		return -1;
	GL()->glPopDebugGroup();
	--m_nDepth;
	return 0;
}

void CKHRDebugPerfMarkerProvider::SetMarker( const char *pszText )
{
	if ( IsAvailable() )
		GL()->glDebugMessageInsert( GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, MARKER_MESSAGE_ID, GL_DEBUG_SEVERITY_NOTIFICATION, -1, pszText );
}

bool CKHRDebugPerfMarkerProvider::IsAvailable()
{
	return GL() && GL()->m_bHave_GL_KHR_debug;
}

int32_t CNamedTextPerfMarkerProvider::BeginEvent( uint32_t /*nColor*/, const char *pszText )
{
	if ( !IsAvailable() )
		return -1;
	// The name is kept as a copy because EndEvent needs it later, when the caller's text, possibly
	// the local buffer of PerfMarkers::BeginEvent, is gone.
	m_Names.AddToTail( CUtlHeapString( pszText ) );
	Send( Prefixed( "Begin: ", pszText ).Get() );
	return 0;
}

int32_t CNamedTextPerfMarkerProvider::EndEvent()
{
	if ( !IsAvailable() )
		return -1;
	if ( m_Names.IsEmpty() )
		return 0;
	// Sent before the removal, as the text comes from the last entry. Opening A, then B, and
	// closing both sends "Begin: A", "Begin: B", "End: B", "End: A".
	Send( Prefixed( "End: ", m_Names.Tail().Get() ).Get() );
	m_Names.Remove( m_Names.Count() - 1 );
	return 0;
}

void CNamedTextPerfMarkerProvider::SetMarker( const char *pszText )
{
	if ( IsAvailable() )
		Send( pszText );
}

bool CARBDebugOutputPerfMarkerProvider::IsAvailable()
{
	return GL() && GL()->m_bHave_GL_ARB_debug_output;
}

void CARBDebugOutputPerfMarkerProvider::Send( const char *pszText )
{
	GL()->glDebugMessageInsertARB( GL_DEBUG_SOURCE_APPLICATION_ARB, GL_DEBUG_TYPE_PERFORMANCE_ARB, MARKER_MESSAGE_ID,
		GL_DEBUG_SEVERITY_LOW_ARB, -1, pszText );
}

bool CGREMDYStringPerfMarkerProvider::IsAvailable()
{
	return GL() && GL()->m_bHave_GL_GREMEDY_string_marker;
}

void CGREMDYStringPerfMarkerProvider::Send( const char *pszText )
{
	// A length of 0 means zero-terminated in this call, the role -1 has in the debug-message
	// calls.
	GL()->glStringMarkerGREMEDY( 0, pszText );
}

// Two threads asking first at once decide once: the second waits for the first's answer.
bool IsEnabled()
{
	// Pairs with the release store below: a thread that sees the flag set also sees the enabled
	// flag and the plain provider pointer written before it.
	if ( s_bDecided.load( std::memory_order_acquire ) )
		return s_bEnabled.load( std::memory_order_relaxed );
	std::lock_guard<std::mutex> lock( s_DecisionMutex );
	// Asked again under the lock, since another thread may have decided while this one waited.
	if ( s_bDecided.load( std::memory_order_relaxed ) )
		return s_bEnabled.load( std::memory_order_relaxed );
	// Without a table no extension can be checked, so the answer is no but nothing is decided, and
	// a later call tries again.
	if ( !GL() )
		return false;
	s_pProvider = ChooseProvider();
	s_bEnabled.store( s_pProvider && s_pProvider->IsAvailable(), std::memory_order_relaxed );
	s_bDecided.store( true, std::memory_order_release );
	return s_bEnabled.load( std::memory_order_relaxed );
}

void BeginEvent( uint32_t nColor, const char *pszFormat, ... )
{
	if ( !IsEnabled() )
		return;
	char szText[128];
	const char *pszText = pszFormat;
	// Formatting is skipped for a plain text, which goes on at its full length; the 128-byte
	// buffer limits expanded texts alone.
	if ( strchr( pszFormat, '%' ) )
	{
		va_list args;
		va_start( args, pszFormat );
		vsnprintf( szText, sizeof( szText ), pszFormat, args );
		va_end( args );
		pszText = szText;
	}
	s_pProvider->BeginEvent( nColor, pszText );
}

void EndEvent()
{
	if ( IsEnabled() )
		s_pProvider->EndEvent();
}

void SetMarker( uint32_t /*nColor*/, const char *pszText )
{
	if ( IsEnabled() )
		s_pProvider->SetMarker( pszText );
}

void Shutdown()
{
	// Keeps a new decision from being made while the old provider is deleted. If none was ever
	// chosen, deleting null does nothing.
	std::lock_guard<std::mutex> lock( s_DecisionMutex );
	delete s_pProvider;
	s_pProvider = nullptr;
	s_bEnabled.store( false, std::memory_order_relaxed );
	s_bDecided.store( false, std::memory_order_release );
}
} // namespace PerfMarkers
