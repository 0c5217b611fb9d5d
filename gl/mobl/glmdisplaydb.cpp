/*
 * Measures the GL renderer of a short-lived context, plus the displays and modes SDL reports, and
 * answers later queries from stored copies. InitializeDisplayDB makes a hidden window and context,
 * loads the entry points and runs PopulateAll, then tears all of that down. Populate fills one
 * renderer record through BuildRendererInfo and its display records through BuildDisplays, which
 * leaves the ordering to GLMBuildModeList and GLMSortDisplays. BuildAdapterEntries then flattens
 * the displays of one renderer into index pairs. Populate needs a current context and loaded entry
 * points; without the latter the database ends up empty, and the getters report counts of 0 or
 * failure.
 */
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmdisplaydb.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gl/mobl/glmdebug.h"
#include "plin0/commandline.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin0/platform.h"
#include "rendercore/rendersystemlog.h"

namespace
{
GLMDisplayDB s_DisplayDB;
// Set only at the end of a successful build, so a call after a failed one tries again.
bool s_bDisplayDBBuilt = false;

// The floor BuildRendererInfo puts under every measurement: a failed one (0) becomes 512 MiB, and
// so does a real figure below it.
constexpr uint64_t MIN_VIDEO_MEMORY = 0x20000000;        // 512 MiB
constexpr uint64_t MAX_INTEL_SHARED_MEMORY = 0x80000000;   // 2 GiB

// The video memory of the current context in bytes, 0 when it cannot be measured. All in
// 64 bits: the GLX figure in MiB passes 4 GiB (24099 MiB under Xvfb) once multiplied.
uint64_t MeasureVideoMemory( GLEntryPoints_t *pGL )
{
	// The first source present decides. When its query fails the result is 0; the sources further
	// down are not tried.
	if ( pGL->m_bHave_GL_NVX_gpu_memory_info )
	{
		// Reads away an error left by earlier calls, which the check after the queries would
		// otherwise take for its own.
		pGL->glGetError();
		GLint nDedicated = 0, nTotalAvailable = 0, nCurrentAvailable = 0;
		pGL->glGetIntegerv( GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, &nDedicated );
		pGL->glGetIntegerv( GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX, &nTotalAvailable );
		pGL->glGetIntegerv( GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, &nCurrentAvailable );
		if ( pGL->glGetError() != GL_NO_ERROR )
		{
			Log_Warning( LOG_RENDERSYSTEM, "GL_NVX_gpu_memory_info: Failed retrieving available GPU memory\n" );
			return 0;
		}
		Log_Msg( LOG_RENDERSYSTEM, "GL_NVX_gpu_memory_info: Total Dedicated: %u, Total Avail: %u, Current Avail: %u\n",
			unsigned( nDedicated ), unsigned( nTotalAvailable ), unsigned( nCurrentAvailable ) );
		// The extension counts in KiB: 8388608 * 1024 is 8 GiB, past 32 bits, so the value is
		// widened before the multiplication. Going through uint32_t keeps a negative GLint from
		// being sign-extended.
		return uint64_t( uint32_t( std::max( nTotalAvailable, nDedicated ) ) ) * 1024;
	}
	if ( pGL->m_bHave_GL_ATI_meminfo )
	{
		pGL->glGetError();
		GLint free[4] = {};
		// This query writes four integers, so the array must keep its four elements.
		pGL->glGetIntegerv( GL_TEXTURE_FREE_MEMORY_ATI, free );
		if ( pGL->glGetError() != GL_NO_ERROR )
		{
			Log_Warning( LOG_RENDERSYSTEM, "GL_ATI_meminfo: Failed retrieving available GPU memory\n" );
			return 0;
		}
		Log_Msg( LOG_RENDERSYSTEM,
			"GL_ATI_meminfo: GL_TEXTURE_FREE_MEMORY_ATI: Total Free: %i, Largest Avail: %i, Total Aux: %i, Largest Aux Avail: %i\n",
			free[0], free[1], free[2], free[3] );
		// Total free memory in KiB: what is free at this moment, not the size of the card.
		return uint64_t( uint32_t( free[0] ) ) * 1024;
	}
	if ( pGL->m_bHave_GLX_MESA_query_renderer )
	{
		unsigned int nMiB = 0;
		if ( !pGL->glXQueryCurrentRendererIntegerMESA( GLM_GLX_RENDERER_VIDEO_MEMORY_MESA, &nMiB ) )
		{
			// The 512MB of the message comes from the floor in BuildRendererInfo; here the answer
			// is just 0.
			Log_Warning( LOG_RENDERSYSTEM, "glXQueryCurrentRendererIntegerMESA failed.  Defaulting to 512MB of video memory.\n" );
			return 0;
		}
		return uint64_t( nMiB ) * 1048576;
	}
	if ( pGL->m_nDriverProvider == GLDRIVER_VENDOR_INTEL )
	{
		uint64_t nAvailable = 0, nTotal = 0;
		if ( !Plat_GlobalMemoryStatus( &nAvailable, &nTotal ) )
			return 0;
		// Takes the reported memory total as video memory, up to the cap: a total of 16 GiB gives
		// 2 GiB, one of 1 GiB gives 1 GiB.
		return std::min( nTotal, MAX_INTEL_SHARED_MEMORY );
	}
	return 0;
}

// For queries that return a single value. When GL rejects the name it leaves n alone, so the
// answer is 0.
GLint Integer( GLEntryPoints_t *pGL, GLenum name )
{
	GLint n = 0;
	pGL->glGetIntegerv( name, &n );
	return n;
}

// Needs the context current on this thread. The raw limits are read first and the shader model
// reduction is applied to them afterwards, so new limits or flags it should affect belong above
// it.
void BuildRendererInfo( GLEntryPoints_t *pGL, GLMRendererInfo_t &info )
{
	// Fields not written below stay 0 or false, such as the tessellation unit counts without the
	// extension and the GL version when the string does not parse.
	memset( &info, 0, sizeof( info ) );
	info.m_nMaxSamples = Integer( pGL, GL_MAX_SAMPLES );
	info.m_nVideoMemorySize = info.m_nTextureMemorySize = std::max( MeasureVideoMemory( pGL ), MIN_VIDEO_MEMORY );
	GLMReadDisplayControllerPCIIds( &info.m_nPCIVendorID, &info.m_nPCIDeviceID );
	K_strncpy( info.m_szName, "OpenGL", sizeof( info.m_szName ) );

	info.m_bHasFramebufferObjects = pGL->m_bHave_GL_ARB_framebuffer_object;
	info.m_bHasTessellation = pGL->m_bHave_GL_ARB_tessellation_shader;
	info.m_bHasCubeMapArrays = pGL->m_bHave_GL_ARB_texture_cube_map_array;
	info.m_bHasGeometryShaders = pGL->m_bHave_GL_ARB_geometry_shader4;
	info.m_bHasTextureGather = pGL->m_bHave_GL_ARB_texture_gather;
	info.m_nMaxAnisotropy = Integer( pGL, GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT );
	info.m_nMaxClipDistances = Integer( pGL, GL_MAX_CLIP_DISTANCES );
	info.m_bHasUniformBuffers = pGL->m_bHave_GL_ARB_uniform_buffer_object;
	info.m_bBlitNotTrusted = CommandLine()->CheckParm( "-glmdisabletrustblit" ) != nullptr;
	info.m_bNoScaledMultisampleBlit = !pGL->m_bHave_GL_EXT_framebuffer_multisample_blit_scaled;

	// A null version string becomes an empty one, since both sscanf and the Mesa search need a
	// string to read.
	const char *pszVersion = pGL->m_pszVersion ? pGL->m_pszVersion : "";
	int nRelease = 0;
	// A string starting "4.5 (Core Profile)" stores 4 and 5 and stops at the space; the release
	// number is read but not kept.
	sscanf( pszVersion, "%d.%d.%d", &info.m_nGLVersionMajor, &info.m_nGLVersionMinor, &nRelease );
	// Without the extension GL_MAX_VIEWPORTS is not a legal query, and there is a single viewport.
	info.m_nMaxViewports = pGL->m_bHave_GL_ARB_viewport_array ? Integer( pGL, GL_MAX_VIEWPORTS ) : 1;
	info.m_nMaxCombinedTextureImageUnits = Integer( pGL, GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS );
	info.m_nMaxFragmentTextureImageUnits = Integer( pGL, GL_MAX_TEXTURE_IMAGE_UNITS );
	info.m_nMaxVertexTextureImageUnits = Integer( pGL, GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS );
	info.m_nMaxGeometryTextureImageUnits = info.m_bHasGeometryShaders ? Integer( pGL, GL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS ) : 0;
	if ( info.m_bHasTessellation )
	{
		info.m_nMaxTessControlTextureImageUnits = Integer( pGL, GL_MAX_TESS_CONTROL_TEXTURE_IMAGE_UNITS );
		info.m_nMaxTessEvaluationTextureImageUnits = Integer( pGL, GL_MAX_TESS_EVALUATION_TEXTURE_IMAGE_UNITS );
	}
	info.m_nMaxVertexUniformVectors = Integer( pGL, GL_MAX_VERTEX_UNIFORM_VECTORS );
	info.m_nMaxFragmentUniformVectors = Integer( pGL, GL_MAX_FRAGMENT_UNIFORM_VECTORS );
	info.m_nMaxTextureWidth = info.m_nMaxTextureHeight = Integer( pGL, GL_MAX_TEXTURE_SIZE );
	info.m_nMax3DTextureSize = Integer( pGL, GL_MAX_3D_TEXTURE_SIZE );
	info.m_nMaxCubeMapSize = Integer( pGL, GL_MAX_CUBE_MAP_TEXTURE_SIZE );
	info.m_nMaxDrawBuffers = Integer( pGL, GL_MAX_DRAW_BUFFERS );

	// Shader model 3 only: without 3.3, on request, or where Mesa limits sampler bindings to 16.
	bool bMesa = K_stristr_fast( pszVersion, "mesa" ) != nullptr;
	// Decided before anything is overridden, because the Mesa test needs the vertex unit count as
	// GL reported it.
	bool bReduced;
	if ( pGL->m_bHave_OpenGL_3_3 )
	{
		// Both limits must be 16 or less: 16 and 16 force the reduction, while 32 and 16 leave the
		// choice to the command line.
		if ( bMesa && info.m_nMaxVertexTextureImageUnits <= 16 && info.m_nMaxFragmentTextureImageUnits <= 16 )
		{
			Log_Warning( LOG_RENDERSYSTEM, "Forcing SM30 shaders to workaround mesa bug with sampler bindings > 16.\n" );
			bReduced = true;
		}
		else
		{
			bReduced = CommandLine()->CheckParm( "-gl_force_sm30" ) != nullptr;
		}
	}
	else
	{
		bReduced = true;
	}
	if ( bReduced )
	{
		// Only the feature flags are cleared; the geometry and tessellation unit counts read above
		// keep their values.
		info.m_bHasTessellation = info.m_bHasCubeMapArrays = info.m_bHasGeometryShaders = info.m_bHasTextureGather = false;
		// A count of 16 becomes 3, while 0, 1 and 2 stay as they are.
		if ( info.m_nMaxVertexTextureImageUnits > 2 )
			info.m_nMaxVertexTextureImageUnits = 3;
	}
	info.m_bIntelMesaDriver = pGL->m_nDriverProvider == GLDRIVER_VENDOR_INTEL && bMesa;
	// The largest int32_t, not a limit asked of GL.
	info.m_nMaxPrimitiveCount = 0x7FFFFFFF;
}

// Appends one heap-allocated record per SDL display to the renderer, which owns them from then on;
// GLMDisplayDB::Purge deletes them.
void BuildDisplays( GLMRendererRecord_t *pRenderer )
{
	// SDL answers a negative number on failure; the loop then does not run and the renderer has no
	// displays.
	int nDisplays = SDL_GetNumVideoDisplays();
	for ( int i = 0; i < nDisplays; ++i )
	{
		auto *pDisplay = new GLMDisplayRecord_t{};
		// Kept in the record because sorting below can move the display to a position other than
		// its SDL index.
		pDisplay->m_nSDLDisplayIndex = i;
		// The results of the two SDL queries are not tested; zeroed structures make a query that
		// writes nothing read as size 0 at (0, 0).
		SDL_DisplayMode current{};
		SDL_GetCurrentDisplayMode( i, &current );
		SDL_Rect bounds{};
		SDL_GetDisplayBounds( i, &bounds );
		pDisplay->m_Info = { current.w, current.h, bounds.x, bounds.y, bounds.w, bounds.h };

		CUtlVector<GLMDisplayMode_t> sdlModes;
		int nModes = SDL_GetNumDisplayModes( i );
		for ( int m = 0; m < nModes; ++m )
		{
			SDL_DisplayMode mode{};
			// SDL's refresh rate is not taken over: these modes carry 0, which lets the 60 Hz
			// entry for the current size sort first. Negative sizes become 0 before the unsigned
			// cast, and GLMBuildModeList drops them.
			if ( SDL_GetDisplayMode( i, m, &mode ) == 0 )
				sdlModes.AddToTail( { uint32_t( std::max( mode.w, 0 ) ), uint32_t( std::max( mode.h, 0 ) ), 0 } );
		}
		GLMBuildModeList( pDisplay->m_Modes, current.w, current.h, sdlModes.Base(), sdlModes.Count() );
		pRenderer->m_Displays.AddToTail( pDisplay );
	}
	GLMSortDisplays( pRenderer->m_Displays );
}
} // namespace

// With a current size of 1920x1080 and SDL modes 1280x720, 1920x1080, 1280x720, the sort gives
// 1920x1080 at 60, 1920x1080 at 0 and 1280x720 twice; removing neighbours of equal size leaves
// 1920x1080 at 60 and 1280x720. With a current size of 1280x720, that size appears twice, first at
// 60 Hz and again after 1920x1080.
void GLMBuildModeList( CUtlVector<GLMDisplayMode_t> &modes, int nCurrentWidth, int nCurrentHeight,
	const GLMDisplayMode_t *pSDLModes, int nSDLModes )
{
	// The output is emptied before the input is read, so pSDLModes must not point into modes.
	modes.RemoveAll();
	// Added without a size test, so the list has at least this entry even when the current size is
	// unknown.
	modes.AddToTail( { uint32_t( std::max( nCurrentWidth, 0 ) ), uint32_t( std::max( nCurrentHeight, 0 ) ), 60 } );
	for ( int i = 0; i < nSDLModes; ++i )
	{
		if ( pSDLModes[i].m_nWidth && pSDLModes[i].m_nHeight )
			modes.AddToTail( { pSDLModes[i].m_nWidth, pSDLModes[i].m_nHeight, 0 } );
	}
	// Stable, so different sizes of equal area keep the order in which SDL listed them.
	std::stable_sort( modes.begin(), modes.end(), []( const GLMDisplayMode_t &a, const GLMDisplayMode_t &b ) {
		if ( a.m_nRefreshHz != b.m_nRefreshHz )
			return a.m_nRefreshHz > b.m_nRefreshHz;
		return uint64_t( a.m_nWidth ) * a.m_nHeight > uint64_t( b.m_nWidth ) * b.m_nHeight;
	} );
	// Runs from the end so that a removal shifts only entries already visited. The later one of a
	// pair goes, which keeps the 60 Hz entry at index 0.
	for ( int i = modes.Count() - 1; i > 0; --i )
	{
		if ( modes[i].m_nWidth == modes[i - 1].m_nWidth && modes[i].m_nHeight == modes[i - 1].m_nHeight )
			modes.Remove( i );
	}
}

void GLMSortDisplays( CUtlVector<GLMDisplayRecord_t *> &displays )
{
	// A 1920x1080 display at (0, 0) comes before a 2560x1440 one at (1920, 0). Mirrored displays
	// that both start at the origin are ranked by area.
	std::stable_sort( displays.begin(), displays.end(), []( const GLMDisplayRecord_t *a, const GLMDisplayRecord_t *b ) {
		bool bOriginA = a->m_Info.m_nBoundsX == 0 && a->m_Info.m_nBoundsY == 0;
		bool bOriginB = b->m_Info.m_nBoundsX == 0 && b->m_Info.m_nBoundsY == 0;
		if ( bOriginA != bOriginB )
			return bOriginA;
		return int64_t( a->m_Info.m_nCurrentWidth ) * a->m_Info.m_nCurrentHeight >
			int64_t( b->m_Info.m_nCurrentWidth ) * b->m_Info.m_nCurrentHeight;
	} );
}

GLMDisplayDB::~GLMDisplayDB()
{
	Purge();
}

// The records are held by raw pointers: displays are deleted before the renderer whose list holds
// them. Adapter entries go too, as their indices would refer to deleted records.
void GLMDisplayDB::Purge()
{
	for ( GLMRendererRecord_t *pRenderer : m_Renderers )
	{
		for ( GLMDisplayRecord_t *pDisplay : pRenderer->m_Displays )
			delete pDisplay;
		delete pRenderer;
	}
	m_Renderers.RemoveAll();
	m_AdapterEntries.RemoveAll();
}

// A second Populate measures afresh rather than adding a second record of the same renderer.
void GLMDisplayDB::Populate()
{
	// Comes before the entry point test, so a call without loaded entry points also drops earlier
	// results.
	Purge();
	GLEntryPoints_t *pGL = GetGLEntryPointsIfLoaded();
	if ( !pGL )
		return;
	Log_Msg( LOG_RENDERSYSTEM, "GL_NVX_gpu_memory_info: %s\n", pGL->m_bHave_GL_NVX_gpu_memory_info ? "AVAILABLE" : "UNAVAILABLE" );
	Log_Msg( LOG_RENDERSYSTEM, "GL_ATI_meminfo: %s\n", pGL->m_bHave_GL_ATI_meminfo ? "AVAILABLE" : "UNAVAILABLE" );

	auto *pRenderer = new GLMRendererRecord_t{};
	BuildRendererInfo( pGL, pRenderer->m_Info );
	m_Renderers.AddToTail( pRenderer );
	// Most video memory first, then most samples, which makes renderer 0 the preferred one. With
	// the single record added above there is nothing to reorder.
	std::stable_sort( m_Renderers.begin(), m_Renderers.end(), []( const GLMRendererRecord_t *a, const GLMRendererRecord_t *b ) {
		if ( a->m_Info.m_nVideoMemorySize != b->m_Info.m_nVideoMemorySize )
			return a->m_Info.m_nVideoMemorySize > b->m_Info.m_nVideoMemorySize;
		return a->m_Info.m_nMaxSamples > b->m_Info.m_nMaxSamples;
	} );
	// BuildDisplays does not filter by renderer: a renderer gets every display SDL knows.
	for ( GLMRendererRecord_t *p : m_Renderers )
		BuildDisplays( p );
}

// Replaces the previous list, so entries of one renderer exist at a time. An unknown renderer has
// a display count of 0 and leaves the list empty.
int GLMDisplayDB::BuildAdapterEntries( int nRenderer )
{
	m_AdapterEntries.RemoveAll();
	for ( int i = 0; i < GetDisplayCount( nRenderer ); ++i )
		m_AdapterEntries.AddToTail( { nRenderer, i } );
	return m_AdapterEntries.Count();
}

void GLMDisplayDB::PopulateAll()
{
	// Must run first: it clears the adapter entries, and the next call counts the displays it
	// found.
	Populate();
	BuildAdapterEntries( 0 );
}

int GLMDisplayDB::GetAdapterEntryCount()
{
	return m_AdapterEntries.Count();
}

int GLMDisplayDB::GetAdapterEntryInfo( int nEntry, int *pnRenderer, int *pnDisplay, GLMRendererInfo_t *pRendererInfo,
	GLMDisplayInfo_t *pDisplayInfo )
{
	if ( !m_AdapterEntries.IsValidIndex( nEntry ) )
	{
		*pnRenderer = *pnDisplay = 0;
		// The two info structures are left untouched on this path.
		return 1;
	}
	*pnRenderer = m_AdapterEntries[nEntry].m_nRenderer;
	*pnDisplay = m_AdapterEntries[nEntry].m_nDisplay;
	bool bFailed = GetRendererInfo( *pnRenderer, pRendererInfo ) != 0;
	// The |= runs the second query even when the first has failed, so both structures are written.
	bFailed |= GetDisplayInfo( *pnRenderer, *pnDisplay, pDisplayInfo ) != 0;
	return bFailed ? 1 : 0;
}

int GLMDisplayDB::GetRendererCount()
{
	return m_Renderers.Count();
}

int GLMDisplayDB::GetRendererInfo( int nRenderer, GLMRendererInfo_t *pInfo )
{
	// Zeroed before the index test, so a failed call leaves zeros rather than the caller's old
	// contents.
	memset( pInfo, 0, sizeof( *pInfo ) );
	if ( !m_Renderers.IsValidIndex( nRenderer ) )
		return 1;
	*pInfo = m_Renderers[nRenderer]->m_Info;
	return 0;
}

// Checks both indices before use and answers null when either is out of range. The pointer lasts
// until the next Purge.
GLMDisplayRecord_t *GLMDisplayDB::Display( int nRenderer, int nDisplay )
{
	if ( !m_Renderers.IsValidIndex( nRenderer ) || !m_Renderers[nRenderer]->m_Displays.IsValidIndex( nDisplay ) )
		return nullptr;
	return m_Renderers[nRenderer]->m_Displays[nDisplay];
}

int GLMDisplayDB::GetDisplayCount( int nRenderer )
{
	return m_Renderers.IsValidIndex( nRenderer ) ? m_Renderers[nRenderer]->m_Displays.Count() : 0;
}

int GLMDisplayDB::GetDisplayInfo( int nRenderer, int nDisplay, GLMDisplayInfo_t *pInfo )
{
	memset( pInfo, 0, sizeof( *pInfo ) );
	GLMDisplayRecord_t *pDisplay = Display( nRenderer, nDisplay );
	if ( !pDisplay )
		return 1;
	*pInfo = pDisplay->m_Info;
	return 0;
}

int GLMDisplayDB::GetModeCount( int nRenderer, int nDisplay )
{
	GLMDisplayRecord_t *pDisplay = Display( nRenderer, nDisplay );
	return pDisplay ? pDisplay->m_Modes.Count() : 0;
}

int GLMDisplayDB::GetModeInfo( int nRenderer, int nDisplay, int nMode, GLMDisplayMode_t *pMode )
{
	memset( pMode, 0, sizeof( *pMode ) );
	GLMDisplayRecord_t *pDisplay = Display( nRenderer, nDisplay );
	// A negative nMode passes this test on purpose of the branch below; it still needs a valid
	// display.
	if ( !pDisplay || nMode >= pDisplay->m_Modes.Count() )
		return 1;
	if ( nMode < 0 )
	{
		*pMode = { uint32_t( pDisplay->m_Info.m_nCurrentWidth ), uint32_t( pDisplay->m_Info.m_nCurrentHeight ), 60 };
		return 0;
	}
	*pMode = pDisplay->m_Modes[nMode];
	return 0;
}

void GLMDisplayDB::Dump()
{
}

bool GLMDisplayDB::IsFormatSupported( int /*nRenderer*/, int nFormatSlot, bool bRenderTarget, bool /*bFlagB*/, bool /*bFlagC*/ ) const
{
	return !( bRenderTarget && nFormatSlot >= 10 && nFormatSlot <= 17 );
}

bool GLMDisplayDB::IsFormatAvailable( int /*nRenderer*/, int /*nFormatSlot*/ ) const
{
	return true;
}

// Until InitializeDisplayDB has succeeded, the counts this object reports are 0.
GLMDisplayDB *GetGLMDisplayDB()
{
	return &s_DisplayDB;
}

bool InitializeDisplayDB( const GLContextVersionList_t &versions )
{
	if ( s_bDisplayDBBuilt )
		return true;
	// SDL applies GL attributes when the window is created, so they have to be set before it.
	SetGLContextAttributes();
	SDL_Window *pWindow = SDL_CreateWindow( "tvn2_tmp_window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1, 1,
		SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
	if ( !pWindow )
	{
		if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_ERROR ) )
		{
			LoggingSystem_Log( LOG_RENDERSYSTEM, LS_ERROR, LeafCodeInfo_t{ "gl/mobl/glmdisplaydb", __LINE__, "InitializeDisplayDB" },
				"Unable to create dummy window for GLMDisplayDB." );
		}
		return false;
	}
	GLContextVersion_t created{};
	SDL_GLContext pContext = CreateGLContextFromList( pWindow, versions, &created );
	if ( !pContext )
	{
		SDL_DestroyWindow( pWindow );
		Log_Warning( LOG_RENDERSYSTEM, "Unable to create dummy context for GLMDisplayDB." );
		return false;
	}
	// Loaded for the version the context really got, and before PopulateAll, which finds nothing
	// without entry points.
	GetGLEntryPoints( created.m_nMajor, created.m_nMinor );
	s_DisplayDB.PopulateAll();

	// The context is released from the thread before it is deleted, and deleted before its window;
	// the entry points loaded for it go last.
	SDL_GL_MakeCurrent( nullptr, nullptr );
	SDL_GL_DeleteContext( pContext );
	SDL_DestroyWindow( pWindow );
	FreeGLEntryPoints();
	s_bDisplayDBBuilt = true;
	return true;
}

// These pin the binary layout, so inserting or resizing a field stops the build. The name, for
// instance, starts at 32 and takes 512 bytes; four flags follow, which puts m_bHasTextureGather at
// 548.
static_assert( offsetof( GLMRendererInfo_t, m_nVideoMemorySize ) == 8 && offsetof( GLMRendererInfo_t, m_nPCIVendorID ) == 24 );
static_assert( offsetof( GLMRendererInfo_t, m_szName ) == 32 && offsetof( GLMRendererInfo_t, m_bHasTextureGather ) == 548 );
static_assert( offsetof( GLMRendererInfo_t, m_nMaxAnisotropy ) == 552 && offsetof( GLMRendererInfo_t, m_bIntelMesaDriver ) == 563 );
static_assert( offsetof( GLMRendererInfo_t, m_nGLVersionMajor ) == 564 && offsetof( GLMRendererInfo_t, m_nMaxDrawBuffers ) == 628 );
static_assert( sizeof( GLMRendererInfo_t ) == 632 );
static_assert( sizeof( GLMDisplayInfo_t ) == 24 && sizeof( GLMDisplayMode_t ) == 12 );
