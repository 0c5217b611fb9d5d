// GLEntryPoints_t: the one table through which every OpenGL call of the library goes,
// with the context's version, the usable version groups and extensions, the driver's
// strings and the vendor kind.
//
// The table is a process-wide singleton. The first GetGLEntryPoints (the context must
// be current) loads it through the look-up (SDL_GL_GetProcAddress); FreeGLEntryPoints
// drops it together with the cached look-ups, so the next context loads afresh. A
// missing required entry point or extension does not stop loading: it leaves the loader
// error (GetGLLoaderError), which the start of the render thread turns into a fatal
// start-up message. Render thread only.
#pragma once

#if defined( __gl_h_ ) || defined( __gl_glext_h_ )
#error "gl/mobl/glentrypoints.h declares the table from the GL prototypes: include it before any GL header"
#endif
// The prototypes give the table its pointer types; nothing links against them.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

#include "gl/mobl/glentrypointlist.h"

// Vendor kind, from the GL_VENDOR text.
enum GLDriverVendor_t : uint32_t
{
	GLDRIVER_VENDOR_OTHER = 0,
	GLDRIVER_VENDOR_NVIDIA = 1,
	GLDRIVER_VENDOR_AMD = 2,
	GLDRIVER_VENDOR_INTEL = 3,
	GLDRIVER_VENDOR_APPLE = 5,
};

// GLX renderer query (GLX_MESA_query_renderer), declared here so that no Xlib header
// comes in; Bool is int.
typedef int ( *GLMPFNGLXQUERYCURRENTRENDERERINTEGERMESAPROC )( int nAttribute, unsigned int *pValue );
typedef const char *( *GLMPFNGLXQUERYCURRENTRENDERERSTRINGMESAPROC )( int nAttribute );
#define GLM_GLX_RENDERER_VIDEO_MEMORY_MESA 0x8187

#define GLM_TABLE_NO_VERSION( major, minor )
#define GLM_TABLE_FLAG( name, major, minor ) bool m_bHave_##name;
#define GLM_TABLE_ENTRY( fn ) decltype( &::fn ) fn;

struct GLEntryPoints_t
{
	// Version reported by the context ("%d.%d.%d" of GL_VERSION; a missing part is 0).
	int32_t m_nMajor;
	int32_t m_nMinor;
	int32_t m_nRelease;

	// True when the context reaches the version and every entry point of its group was found.
	bool m_bHave_OpenGL_1_0;
	bool m_bHave_OpenGL_1_1;
	bool m_bHave_OpenGL_1_2;
	bool m_bHave_OpenGL_1_3;
	bool m_bHave_OpenGL_1_4;
	bool m_bHave_OpenGL_1_5;
	bool m_bHave_OpenGL_2_0;
	bool m_bHave_OpenGL_2_1;
	bool m_bHave_OpenGL_3_0;
	bool m_bHave_OpenGL_3_1;
	bool m_bHave_OpenGL_3_2;
	bool m_bHave_OpenGL_3_3;
	bool m_bHave_OpenGL_4_0;
	bool m_bHave_OpenGL_4_1;
	bool m_bHave_OpenGL_4_2;
	bool m_bHave_OpenGL_4_3;

	// Heap copies of GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION
	// ("" when the driver gave none).
	char *m_pszVendor;
	char *m_pszRenderer;
	char *m_pszVersion;
	char *m_pszShadingLanguageVersion;

	uint32_t m_nDriverProvider;   // GLDriverVendor_t

	GLM_ENTRYPOINT_LIST( GLM_TABLE_NO_VERSION, GLM_TABLE_FLAG, GLM_TABLE_FLAG, GLM_TABLE_ENTRY, GLM_TABLE_ENTRY )

	bool m_bHave_GLX_MESA_query_renderer;
	GLMPFNGLXQUERYCURRENTRENDERERINTEGERMESAPROC glXQueryCurrentRendererIntegerMESA;
	GLMPFNGLXQUERYCURRENTRENDERERSTRINGMESAPROC glXQueryCurrentRendererStringMESA;

	// Frees the four driver strings (before the table itself is freed).
	void FreeGLEntryPointStrings();
};

#undef GLM_TABLE_NO_VERSION
#undef GLM_TABLE_FLAG
#undef GLM_TABLE_ENTRY

// The table; the first call loads it (a context must be current) and checks the groups of
// the requested version, leaving the loader error for what is missing. Later calls answer
// the loaded table without any check. Never null once loaded.
GLEntryPoints_t *GetGLEntryPoints( int nRequestedMajor, int nRequestedMinor );
// The loaded table, or null when none is loaded.
GLEntryPoints_t *GetGLEntryPointsIfLoaded();
// Frees the table and its strings and forgets the cached look-ups: the GL library they
// point into may be unloaded next, and the next context loads everything afresh.
void FreeGLEntryPoints();

// The loader error: null when there is none; the last error recorded wins.
const char *GetGLLoaderError();

// Parses GL_VERSION with "%d.%d.%d"; all three are 0 when there is no GL_VERSION.
void GetGLVersion( int *pMajor, int *pMinor, int *pRelease );
bool IsGLVersionAtLeast( int nMajor, int nMinor );
// True from the core version nCoreMajor.nCoreMinor on (-1, -1: never), else when the
// context lists the extension (exact, case-sensitive match).
bool HasGLExtension( const char *pszName, int nCoreMajor, int nCoreMinor );

// Exported: the address of pszSymbol in the shared library pszLibrary (opened once, by
// name, and kept open until exit), or pFallback when either cannot be found.
extern "C" __attribute__( ( visibility( "default" ) ) ) void *VoidFnPtrLookup_Plin0(
	const char *pszLibrary, const char *pszSymbol, void *pFallback );
