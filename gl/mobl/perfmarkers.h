// Named, nested GPU markers for OpenGL debuggers, through one provider chosen once per
// process: KHR debug groups (always when RenderDoc is loaded, or with
// -gl_perf_marker_khr), GL_ARB_debug_output messages (-gl_perf_marker_ado) or
// GL_GREMEDY_string_marker strings (-gl_perf_marker_gremedy). Without one, markers cost
// nothing: recorders ask IsEnabled, from any thread, before they record. Begin, end and
// set run on the render thread.
#pragma once

#include <cstdint>

#include "plin0/plin0_api.h"
#include "plin1/utlstring.h"
#include "plin1/utlvector.h"

// Once per process: whether RenderDoc is loaded and answers its API (version 1.1.1).
bool IsRenderDocPresent();

// Keeps the last part of a long path: while the rest is 64 characters or longer and holds
// a '/' or '\', everything up to its first separator goes; then at most min(size, 64)
// bytes are copied, terminator included.
void CopyShortenedMarkerPath( char *pDest, int nDestSize, const char *pszSource );

namespace PerfMarkers
{
class IPerfMarkerProvider
{
public:
	virtual ~IPerfMarkerProvider() = default;                          // 0, 1
	virtual int32_t BeginEvent( uint32_t nColor, const char *pszText ) = 0;   // 2
	virtual int32_t EndEvent() = 0;                                    // 3
	virtual void SetMarker( const char *pszText ) = 0;                 // 4
	virtual bool IsAvailable() = 0;                                    // 5
};

// Debug groups, one per open marker, each with a marker message.
class CKHRDebugPerfMarkerProvider : public IPerfMarkerProvider
{
public:
	int32_t BeginEvent( uint32_t nColor, const char *pszText ) override;
	int32_t EndEvent() override;
	void SetMarker( const char *pszText ) override;
	bool IsAvailable() override;

private:
	int32_t m_nDepth = 0;
};

// Markers as texts, "Begin: " and "End: " before the open markers' names, which are kept.
class CNamedTextPerfMarkerProvider : public IPerfMarkerProvider
{
public:
	int32_t BeginEvent( uint32_t nColor, const char *pszText ) override;
	// With no marker open, nothing is sent.
	int32_t EndEvent() override;
	void SetMarker( const char *pszText ) override;

protected:
	virtual void Send( const char *pszText ) = 0;   // 6

private:
	CUtlVector<CUtlHeapString> m_Names;
};

// The texts as debug-output messages of the application.
class CARBDebugOutputPerfMarkerProvider : public CNamedTextPerfMarkerProvider
{
public:
	bool IsAvailable() override;

protected:
	void Send( const char *pszText ) override;
};

// The texts as zero-terminated string markers.
class CGREMDYStringPerfMarkerProvider : public CNamedTextPerfMarkerProvider
{
public:
	bool IsAvailable() override;

protected:
	void Send( const char *pszText ) override;
};

// Decides once (when an entry-point table exists) and answers the decision; safe from
// any thread.
bool IsEnabled();
// The text is the format itself, or, when it holds a '%', the format expanded into at most
// 127 characters. A recorded text goes in as an argument, never as the format:
// BeginEvent( nColor, "%s", pszText ).
void BeginEvent( uint32_t nColor, const char *pszFormat, ... ) KANVA_PRINTF( 2, 3 );
void EndEvent();
// The text is taken as it is.
void SetMarker( uint32_t nColor, const char *pszText );
// Deletes the provider; the next IsEnabled decides again.
void Shutdown();
} // namespace PerfMarkers
