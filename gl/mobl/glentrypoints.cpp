/*
 * Fills one heap table with the OpenGL functions, version, extension flags and driver strings of
 * the current context. On the first GetGLEntryPoints call the version test sets the core flags,
 * two passes over GLM_ENTRYPOINT_LIST fetch the pointers and clear the flag of a group with a
 * missing member, and the required extensions and requested version are checked last. The version
 * and extension tests run before the table is filled, so they keep their own functions in
 * s_Cached. A failed check overwrites s_LoaderError and loading goes on; FreeGLEntryPoints leaves
 * that error in place.
 */
#include "gl/mobl/glentrypoints.h"

#include <SDL.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "gl/mobl/glentrypoints_internal.h"
#include "gl/mobl/glentrypoints_testing.h"
#include "plin0/commandline.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin1/ilocalize.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlstring.h"
#include "rendercore/rendersystemlog.h"

namespace
{
std::atomic<GLEntryPoints_t *> s_pEntryPoints{ nullptr };
CUtlHeapString s_LoaderError;

void *DefaultLookup( const char *pszName )
{
	return SDL_GL_GetProcAddress( pszName );
}
GLProcAddressLookup_t s_pfnLookup = DefaultLookup;

// The few entry points the version and extension tests fetch for themselves. They point
// into the GL library of the context they were looked up for, so they go with the table.
struct CachedLookups_t
{
	// Both flags mean that the look-up was tried, not that it succeeded, so a function the driver
	// lacks is not asked for again until FreeGLEntryPoints clears the cache.
	bool m_bGetString;
	bool m_bExtensionQueries;
	decltype( &::glGetString ) glGetString;
	decltype( &::glGetIntegerv ) glGetIntegerv;
	decltype( &::glGetStringi ) glGetStringi;
};
CachedLookups_t s_Cached{};

// Asks for one entry point of a group. A missing member switches the group's flag off;
// an optional member of a group already off is not asked for.
void *LookupGLEntryPoint( const char *pszName, bool *pbGroupFlag, bool bRequired )
{
	// A required entry point is still looked up when its group is off, so that its absence is
	// reported on stderr.
	if ( !*pbGroupFlag && !bRequired )
		return nullptr;
	void *p = s_pfnLookup( pszName );
	// A group once switched off stays off, even if later members are found. Pointers fetched
	// before the miss keep their values, so callers must go by the group's flag and not by a
	// single pointer.
	if ( *pbGroupFlag )
		*pbGroupFlag = p != nullptr;
	if ( !p && bRequired )
		fprintf( stderr, "Could not find required OpenGL entry point '%s'!\n", pszName );
	return p;
}

template <class T>
void LookupOnce( T &pfn, const char *pszName )
{
	bool bUnused = true;
	pfn = reinterpret_cast<T>( LookupGLEntryPoint( pszName, &bUnused, true ) );
}

char *CopyDriverString( const GLubyte *pText )
{
	// Null becomes an empty string, which still takes one byte on the heap, so the table's strings
	// are not null after a load and VendorKindOf can search them.
	const char *psz = pText ? reinterpret_cast<const char *>( pText ) : "";
	size_t nLen = strlen( psz ) + 1;
	char *pCopy = new char[nLen];
	memcpy( pCopy, psz, nLen );
	return pCopy;
}

// "intel" is tested before "ati": "Intel Corporation" holds "ati" too.
uint32_t VendorKindOf( const char *pszVendor )
{
	// The first match wins. "NVIDIA Corporation" holds "ati" as well, so the nvidia rule must also
	// stay ahead of that one. "ATI Technologies Inc." gets as far as "ati" and counts as AMD.
	static const struct
	{
		const char *m_pszName;
		GLDriverVendor_t m_nKind;
	} s_Rules[] = {
		{ "nvidia", GLDRIVER_VENDOR_NVIDIA },
		{ "amd", GLDRIVER_VENDOR_AMD },
		{ "intel", GLDRIVER_VENDOR_INTEL },
		{ "ati", GLDRIVER_VENDOR_AMD },
		{ "apple", GLDRIVER_VENDOR_APPLE },
	};
	for ( const auto &rule : s_Rules )
	{
		if ( K_stristr_fast( pszVendor, rule.m_pszName ) )
			return rule.m_nKind;
	}
	return GLDRIVER_VENDOR_OTHER;
}

void ReportMissingGLExtension( const char *pszName )
{
	Log_Warning( LOG_RENDERSYSTEM, "Required OpenGL extension \"%s\" is not supported. Please update your OpenGL driver.\n", pszName );
	SetLocalizedGLLoaderError( "#OpenGL_RequiredExtensionMissing", pszName );
}

// Core groups first, then the extension groups, each in table order.
void LoadEntryPointGroups( GLEntryPoints_t *pGL, bool bExtensions )
{
	// Its address, not its value, marks entries to skip in this pass, so a real group whose flag
	// is false is still handed to LookupGLEntryPoint.
	bool bNoGroup = false;
	bool *pbGroup = &bNoGroup;
#define GLM_LOAD_VERSION( major, minor ) pbGroup = bExtensions ? &bNoGroup : &pGL->m_bHave_OpenGL_##major##_##minor;
// The flag is set before the group's entries follow, since those can then clear it. In the first
// pass the flag is left alone and the entries are skipped.
#define GLM_LOAD_EXTENSION( name, major, minor )                                  \
	if ( bExtensions )                                                           \
		pGL->m_bHave_##name = HasGLExtension( #name, major, minor );             \
	pbGroup = bExtensions ? &pGL->m_bHave_##name : &bNoGroup;
// Leaves pbGroup as it is: entries listed after such a line still belong to the group before it.
#define GLM_LOAD_FLAG( name, major, minor ) \
	if ( bExtensions )                     \
		pGL->m_bHave_##name = HasGLExtension( #name, major, minor );
#define GLM_LOAD_ENTRY( fn, bRequired )                                                                  \
	if ( pbGroup != &bNoGroup )                                                                          \
		pGL->fn = reinterpret_cast<decltype( pGL->fn )>( LookupGLEntryPoint( #fn, pbGroup, bRequired ) );
#define GLM_LOAD_REQUIRED( fn ) GLM_LOAD_ENTRY( fn, true )
#define GLM_LOAD_OPTIONAL( fn ) GLM_LOAD_ENTRY( fn, false )
	GLM_ENTRYPOINT_LIST( GLM_LOAD_VERSION, GLM_LOAD_EXTENSION, GLM_LOAD_FLAG, GLM_LOAD_REQUIRED, GLM_LOAD_OPTIONAL )
#undef GLM_LOAD_VERSION
#undef GLM_LOAD_EXTENSION
#undef GLM_LOAD_FLAG
#undef GLM_LOAD_ENTRY
#undef GLM_LOAD_REQUIRED
#undef GLM_LOAD_OPTIONAL
}

// Logs each absent extension, while the loader error keeps just the last: with s3tc and
// GL_ARB_sync both missing, two warnings appear and the error names GL_ARB_sync. The command-line
// switches are applied after the loading passes, which would otherwise set the flags and pointers
// again.
void CheckRequiredGLExtensions( GLEntryPoints_t *pGL )
{
	const struct
	{
		const char *m_pszName;
		bool m_bPresent;
	} required[] = {
		{ "GL_EXT_texture_compression_s3tc", pGL->m_bHave_GL_EXT_texture_compression_s3tc },
		{ "GL_EXT_texture_sRGB_decode", pGL->m_bHave_GL_EXT_texture_sRGB_decode },
		{ "GL_ARB_vertex_array_bgra", pGL->m_bHave_GL_ARB_vertex_array_bgra },
		{ "GL_ARB_framebuffer_object", pGL->m_bHave_GL_ARB_framebuffer_object },
		{ "GL_ARB_sync", pGL->m_bHave_GL_ARB_sync },
		{ "GL_ARB_separate_shader_objects", pGL->m_bHave_GL_ARB_separate_shader_objects },
	};
	for ( const auto &ext : required )
	{
		if ( !ext.m_bPresent )
			ReportMissingGLExtension( ext.m_pszName );
	}

	ICommandLine *pCmd = CommandLine();
	// Opt-in: without the parameter the extension is withdrawn although the driver has it. The
	// pointers go with the flag, so a new entry in this group needs a line here too.
	if ( pGL->m_bHave_GL_NV_bindless_texture && !pCmd->CheckParm( "-gl_nv_bindless_texturing" ) )
	{
		pGL->m_bHave_GL_NV_bindless_texture = false;
		pGL->glGetTextureHandleNV = nullptr;
		pGL->glGetTextureSamplerHandleNV = nullptr;
		pGL->glMakeTextureHandleResidentNV = nullptr;
		pGL->glMakeTextureHandleNonResidentNV = nullptr;
		pGL->glUniformHandleui64NV = nullptr;
		pGL->glUniformHandleui64vNV = nullptr;
		pGL->glProgramUniformHandleui64NV = nullptr;
		pGL->glProgramUniformHandleui64vNV = nullptr;
		pGL->glIsTextureHandleResidentNV = nullptr;
	}
	if ( pGL->m_bHave_GL_AMD_pinned_memory && !pCmd->CheckParm( "-gl_amd_pinned_memory" ) )
		pGL->m_bHave_GL_AMD_pinned_memory = false;
	if ( pGL->m_bHave_GL_EXT_direct_state_access && pCmd->CheckParm( "-gl_disable_dsa" ) )
	{
		pGL->m_bHave_GL_EXT_direct_state_access = false;
		pGL->glTextureParameterfEXT = nullptr;
		pGL->glTextureParameterfvEXT = nullptr;
		pGL->glTextureParameteriEXT = nullptr;
		pGL->glTextureParameterivEXT = nullptr;
		pGL->glMultiTexParameterfEXT = nullptr;
		pGL->glMultiTexParameterfvEXT = nullptr;
		pGL->glMultiTexParameteriEXT = nullptr;
		pGL->glMultiTexParameterivEXT = nullptr;
		pGL->glBindMultiTextureEXT = nullptr;
		pGL->glNamedBufferDataEXT = nullptr;
		pGL->glNamedBufferSubDataEXT = nullptr;
		pGL->glMapNamedBufferEXT = nullptr;
		pGL->glUnmapNamedBufferEXT = nullptr;
		pGL->glMapNamedBufferRangeEXT = nullptr;
		pGL->glFlushMappedNamedBufferRangeEXT = nullptr;
		pGL->glNamedCopyBufferSubDataEXT = nullptr;
		pGL->glGetNamedBufferParameterivEXT = nullptr;
		pGL->glGetNamedBufferPointervEXT = nullptr;
		pGL->glGetNamedBufferSubDataEXT = nullptr;
	}
}

void LoadGLEntryPoints( GLEntryPoints_t *pGL )
{
	GetGLVersion( &pGL->m_nMajor, &pGL->m_nMinor, &pGL->m_nRelease );
	static const struct
	{
		int m_nMajor, m_nMinor;
		bool GLEntryPoints_t::*m_pFlag;
	} s_Versions[] = {
		{ 1, 0, &GLEntryPoints_t::m_bHave_OpenGL_1_0 }, { 1, 1, &GLEntryPoints_t::m_bHave_OpenGL_1_1 },
		{ 1, 2, &GLEntryPoints_t::m_bHave_OpenGL_1_2 }, { 1, 3, &GLEntryPoints_t::m_bHave_OpenGL_1_3 },
		{ 1, 4, &GLEntryPoints_t::m_bHave_OpenGL_1_4 }, { 1, 5, &GLEntryPoints_t::m_bHave_OpenGL_1_5 },
		{ 2, 0, &GLEntryPoints_t::m_bHave_OpenGL_2_0 }, { 2, 1, &GLEntryPoints_t::m_bHave_OpenGL_2_1 },
		{ 3, 0, &GLEntryPoints_t::m_bHave_OpenGL_3_0 }, { 3, 1, &GLEntryPoints_t::m_bHave_OpenGL_3_1 },
		{ 3, 2, &GLEntryPoints_t::m_bHave_OpenGL_3_2 }, { 3, 3, &GLEntryPoints_t::m_bHave_OpenGL_3_3 },
		{ 4, 0, &GLEntryPoints_t::m_bHave_OpenGL_4_0 }, { 4, 1, &GLEntryPoints_t::m_bHave_OpenGL_4_1 },
		{ 4, 2, &GLEntryPoints_t::m_bHave_OpenGL_4_2 }, { 4, 3, &GLEntryPoints_t::m_bHave_OpenGL_4_3 },
	};
	// Starts each flag as a plain version test: on a 3.3 context 1.0 to 3.3 become true and 4.0 to
	// 4.3 false. The first pass below can only clear them.
	for ( const auto &v : s_Versions )
		pGL->*v.m_pFlag = IsGLVersionAtLeast( v.m_nMajor, v.m_nMinor );

	LoadEntryPointGroups( pGL, false );
	LoadEntryPointGroups( pGL, true );

	// Two GLX functions must be present before the query functions are tried; otherwise the flag
	// is false and neither query is looked up. If just the second query is missing, the flag goes
	// false while the first pointer stays set.
	pGL->m_bHave_GLX_MESA_query_renderer = s_pfnLookup( "glXGetCurrentDisplay" ) && s_pfnLookup( "glXQueryExtensionsString" );
	pGL->glXQueryCurrentRendererIntegerMESA = reinterpret_cast<GLMPFNGLXQUERYCURRENTRENDERERINTEGERMESAPROC>(
		LookupGLEntryPoint( "glXQueryCurrentRendererIntegerMESA", &pGL->m_bHave_GLX_MESA_query_renderer, false ) );
	pGL->glXQueryCurrentRendererStringMESA = reinterpret_cast<GLMPFNGLXQUERYCURRENTRENDERERSTRINGMESAPROC>(
		LookupGLEntryPoint( "glXQueryCurrentRendererStringMESA", &pGL->m_bHave_GLX_MESA_query_renderer, false ) );

	auto pfnGetString = pGL->glGetString;
	pGL->m_pszVendor = CopyDriverString( pfnGetString ? pfnGetString( GL_VENDOR ) : nullptr );
	pGL->m_pszRenderer = CopyDriverString( pfnGetString ? pfnGetString( GL_RENDERER ) : nullptr );
	pGL->m_pszVersion = CopyDriverString( pfnGetString ? pfnGetString( GL_VERSION ) : nullptr );
	pGL->m_pszShadingLanguageVersion = CopyDriverString( pfnGetString ? pfnGetString( GL_SHADING_LANGUAGE_VERSION ) : nullptr );

	pGL->m_nDriverProvider = VendorKindOf( pGL->m_pszVendor );

	CheckRequiredGLExtensions( pGL );
}

// From the requested version down; the lowest missing group's message is the one left.
void CheckRequiredVersion( const GLEntryPoints_t *pGL, int nMajor, int nMinor )
{
	// Each failure overwrites the one before: if 4.3 and 3.1 are both missing, the text for 3.1
	// remains. An error from the extension check is replaced too.
	auto require = [&]( bool bHave, const char *pszMessage ) {
		if ( !bHave )
			s_LoaderError.Set( pszMessage );
	};
	if ( nMajor >= 4 )
	{
		if ( nMinor > 2 )
			require( pGL->m_bHave_OpenGL_4_3, "Missing OpenGL v4.3 required entrypoints." );
		if ( nMinor >= 2 )
			require( pGL->m_bHave_OpenGL_4_2, "Missing OpenGL v4.2 required entrypoints." );
		if ( nMinor >= 1 )
			require( pGL->m_bHave_OpenGL_4_1, "Missing OpenGL v4.1 required entrypoints." );
		require( pGL->m_bHave_OpenGL_4_0, "Missing OpenGL v4.0 required entrypoints." );
		nMinor = 3;
	}
	if ( nMajor >= 3 )
	{
		if ( nMinor > 2 )
			require( pGL->m_bHave_OpenGL_3_3, "Missing OpenGL v3.3 required entrypoints." );
		if ( nMinor >= 2 )
			require( pGL->m_bHave_OpenGL_3_2, "Missing OpenGL v3.2 required entrypoints." );
		if ( nMinor >= 1 )
			require( pGL->m_bHave_OpenGL_3_1, "Missing OpenGL v3.1 required entrypoints." );
		require( pGL->m_bHave_OpenGL_3_0, "Missing OpenGL v3.0 required entrypoints." );
	}
	require( pGL->m_bHave_OpenGL_1_0 && pGL->m_bHave_OpenGL_1_1 && pGL->m_bHave_OpenGL_1_2 && pGL->m_bHave_OpenGL_1_3 &&
			pGL->m_bHave_OpenGL_1_4 && pGL->m_bHave_OpenGL_1_5 && pGL->m_bHave_OpenGL_2_0,
		"Missing basic OpenGL v1.0 -> v2.0 required OpenGL functionality." );
}
} // namespace

void GLEntryPoints_t::FreeGLEntryPointStrings()
{
	for ( char **ppsz : { &m_pszVendor, &m_pszRenderer, &m_pszVersion, &m_pszShadingLanguageVersion } )
	{
		delete[] *ppsz;
		*ppsz = nullptr;
	}
}

GLEntryPoints_t *GetGLEntryPoints( int nRequestedMajor, int nRequestedMinor )
{
	if ( GLEntryPoints_t *pGL = s_pEntryPoints.load( std::memory_order_acquire ) )
		return pGL;
	auto *pGL = new GLEntryPoints_t{};
	LoadGLEntryPoints( pGL );
	CheckRequiredVersion( pGL, nRequestedMajor, nRequestedMinor );
	// Published last, with release order matching the acquire loads, so a thread that sees the
	// pointer also sees the filled table. First calls are not serialised, so loading must stay on
	// one thread.
	s_pEntryPoints.store( pGL, std::memory_order_release );
	return pGL;
}

GLEntryPoints_t *GetGLEntryPointsIfLoaded()
{
	return s_pEntryPoints.load( std::memory_order_acquire );
}

void FreeGLEntryPoints()
{
	// Taken out before it is freed, so GetGLEntryPointsIfLoaded answers null from here on. A
	// pointer kept from earlier dangles afterwards.
	GLEntryPoints_t *pGL = s_pEntryPoints.exchange( nullptr, std::memory_order_acq_rel );
	if ( pGL )
	{
		pGL->FreeGLEntryPointStrings();
		delete pGL;
	}
	s_Cached = CachedLookups_t{};
}

const char *GetGLLoaderError()
{
	return s_LoaderError.IsEmpty() ? nullptr : s_LoaderError.Get();
}

void GetGLVersion( int *pMajor, int *pMinor, int *pRelease )
{
	*pMajor = *pMinor = *pRelease = 0;
	if ( !s_Cached.m_bGetString )
	{
		LookupOnce( s_Cached.glGetString, "glGetString" );
		s_Cached.m_bGetString = true;
	}
	// sscanf stops at the first part that does not match and leaves the rest at 0: "4.6.0 NVIDIA"
	// gives 4, 6, 0; "3.3 (Core Profile)" gives 3, 3, 0; a text that starts with letters gives 0,
	// 0, 0.
	const GLubyte *pVersion = s_Cached.glGetString ? s_Cached.glGetString( GL_VERSION ) : nullptr;
	if ( pVersion )
		sscanf( reinterpret_cast<const char *>( pVersion ), "%d.%d.%d", pMajor, pMinor, pRelease );
}

// Major and minor decide; the release only tells versions of one minor apart, so a
// release of 1000 or more ("4.1.10750") does not pass for a later minor version.
bool IsGLVersionAtLeast( int nMajor, int nMinor )
{
	int nHaveMajor, nHaveMinor, nHaveRelease;
	GetGLVersion( &nHaveMajor, &nHaveMinor, &nHaveRelease );
	// The minor counts just when the majors are equal: 4.0 passes for 3.3 because 4 > 3, and 3.2
	// does not because 2 >= 3 is false.
	return nHaveMajor != nMajor ? nHaveMajor > nMajor : nHaveMinor >= nMinor;
}

bool HasGLExtension( const char *pszName, int nCoreMajor, int nCoreMinor )
{
	// A high enough core version is sufficient, even if the driver does not list the name. A
	// negative number skips this test and leaves the decision to the list.
	if ( nCoreMajor >= 0 && nCoreMinor >= 0 && IsGLVersionAtLeast( nCoreMajor, nCoreMinor ) )
		return true;
	if ( !s_Cached.m_bExtensionQueries )
	{
		LookupOnce( s_Cached.glGetIntegerv, "glGetIntegerv" );
		LookupOnce( s_Cached.glGetStringi, "glGetStringi" );
		s_Cached.m_bExtensionQueries = true;
	}
	if ( !s_Cached.glGetIntegerv || !s_Cached.glGetStringi )
		return false;
	GLint nCount = 0;
	s_Cached.glGetIntegerv( GL_NUM_EXTENSIONS, &nCount );
	for ( GLint i = 0; i < nCount; ++i )
	{
		const GLubyte *pExt = s_Cached.glGetStringi( GL_EXTENSIONS, GLuint( i ) );
		if ( pExt && strcmp( reinterpret_cast<const char *>( pExt ), pszName ) == 0 )
			return true;
	}
	return false;
}

void SetLocalizedGLLoaderError( const char *pszToken, const char *pszArgument )
{
	char szMessage[1024] = "";
	if ( g_pLocalize )
	{
		wchar_t wszArgument[4096 / sizeof( wchar_t )];
		wchar_t wszMessage[4096 / sizeof( wchar_t )];
		wszArgument[0] = wszMessage[0] = 0;
		g_pLocalize->ConvertANSIToUnicode( pszArgument, wszArgument, sizeof( wszArgument ) );
		// An unknown token leaves szMessage empty, and the fallback below then records, for
		// instance, "#OpenGL_RequiredExtensionMissing: GL_ARB_sync".
		if ( const wchar_t *pszFormat = g_pLocalize->Find( pszToken ) )
		{
			g_pLocalize->ConstructString( wszMessage, sizeof( wszMessage ), pszFormat, 1, wszArgument );
			g_pLocalize->ConvertUnicodeToANSI( wszMessage, szMessage, sizeof( szMessage ) );
		}
	}
	// Without localisation, or with an unknown token, the error must still be recorded.
	if ( !szMessage[0] )
		K_snprintf( szMessage, sizeof( szMessage ), "%s: %s", pszToken, pszArgument );
	s_LoaderError.Set( szMessage );
}

void *LookupGLProcAddress( const char *pszName )
{
	return s_pfnLookup( pszName );
}

GLProcAddressLookup_t SetGLProcAddressLookup( GLProcAddressLookup_t pfnLookup )
{
	GLProcAddressLookup_t pfnPrevious = s_pfnLookup;
	// The cached functions and a loaded table keep addresses from the old look-up until
	// FreeGLEntryPoints. The returned pointer can be passed back in to restore it.
	s_pfnLookup = pfnLookup ? pfnLookup : DefaultLookup;
	return pfnPrevious;
}

void ClearGLLoaderError()
{
	s_LoaderError.Purge();
}

// The table's head, as the other parts of the layer read it.
static_assert( offsetof( GLEntryPoints_t, m_nRelease ) == 8 );
// Three 4-byte numbers end at 12 and sixteen one-byte flags take 12 to 27; the pointers then start
// at the next multiple of 8, 32.
static_assert( offsetof( GLEntryPoints_t, m_bHave_OpenGL_1_0 ) == 12 && offsetof( GLEntryPoints_t, m_bHave_OpenGL_4_3 ) == 27 );
static_assert( offsetof( GLEntryPoints_t, m_pszVendor ) == 32 && offsetof( GLEntryPoints_t, m_pszShadingLanguageVersion ) == 56 );
static_assert( offsetof( GLEntryPoints_t, m_nDriverProvider ) == 64 && offsetof( GLEntryPoints_t, glGetError ) == 72 );
// Each extension group's flag comes just before its entry points.
static_assert( offsetof( GLEntryPoints_t, glBindFramebuffer ) == offsetof( GLEntryPoints_t, m_bHave_GL_ARB_framebuffer_object ) + 8 );
static_assert( offsetof( GLEntryPoints_t, m_bHave_GL_ARB_geometry_shader4 ) == offsetof( GLEntryPoints_t, m_bHave_GL_ARB_vertex_array_bgra ) + 1 );
// The last pointer ends the struct, so a member added after it breaks this check.
static_assert( offsetof( GLEntryPoints_t, glXQueryCurrentRendererStringMESA ) + 8 == sizeof( GLEntryPoints_t ) );
