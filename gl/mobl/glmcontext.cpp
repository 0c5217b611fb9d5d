/*
 * Builds, configures and tears down the GL state that a rendering context needs. The manager
 * brings up the window context first and then constructs the GLMContext, which issues GL calls
 * from its constructor on; teardown runs in the opposite order. The constructor's steps depend on
 * each other: capabilities decide the uniform binding ranges, ComputeOptions sets the flags that
 * BindProgramToStage reads, and the pipeline must exist before the built-in programs are made.
 * ComputeOptions turns command-line switches, extensions and driver quirks into member flags,
 * which small query methods then combine with the extension flags. The pinned-memory ring is
 * optional and exists only where the driver has the AMD extension.
 */
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmcontext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmdebug.h"
#include "gl/mobl/glmfbo.h"
#include "gl/mobl/glmformats.h"
#include "gl/mobl/glmquery.h"
#include "gl/mobl/glmswapchain.h"
#include "gl/mobl/glwindowcontext.h"
#include "gl/mobl/perfmarkers.h"
#include "image/imageformat.h"
#include "plin0/commandline.h"
#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "plin1/convar.h"
#include "plin1/fatalerror.h"
#include "rendercore/rendersystemlog.h"

// Not purely a user setting: ComputeOptions writes 0 here for one driver series, and
// UsingVertexAttribBinding reads the current value at each call.
ConVar gl_enable_vertex_attrib_binding( "gl_enable_vertex_attrib_binding", "1", 0 );
ConVar gl_texture_preloading( "gl_texture_preloading", "0", 0 );
ConVar gl_can_resolve_flipped( "gl_can_resolve_flipped", "0", 0 );
ConVar gl_cannot_resolve_flipped( "gl_cannot_resolve_flipped", "0", 0 );
ConVar gl_minify_resolve_mode( "gl_minify_resolve_mode", "1", 0 );
ConVar gl_magnify_resolve_mode( "gl_magnify_resolve_mode", "2", 0 );
ConVar gl_mtglflush_at_tof( "gl_mtglflush_at_tof", "0", 0 );
ConVar gl_texlayoutstats( "gl_texlayoutstats", "0", 0 );
ConVar gl_singlecontext( "gl_singlecontext", "1", 0 );

// Shared by the whole process, not held per context; constructing a context sets it back to 0 as
// its last step.
int32_t g_nGLMGlobalDrawCounter = 0;

namespace
{
// Stands for "not known" in records of bound names. 0 cannot serve, because binding 0 is an
// ordinary GL state.
constexpr uint32_t UNSET_NAME = 0xFFFFFFFF;
// PINNED_SIZE plus 0xFFFF bytes of slack, so that a full 0x600000 bytes remain after the start is
// rounded up to a 64 KB boundary, whatever address malloc returns.
constexpr uint32_t PINNED_ALLOCATION = 0x60FFFF;
constexpr uint32_t PINNED_SIZE = 0x600000;

const uint32_t s_BufferTargets[kGLMBufferTargetCount] = { GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER,
	GL_PIXEL_UNPACK_BUFFER };

// Case-blind substring test.
bool ContainsNoCase( const char *pszText, const char *pszWord )
{
	const size_t n = strlen( pszWord );
	// A null text ends the loop at once and gives false, so a caller may pass a driver string that
	// was not set.
	for ( const char *p = pszText; p && *p; ++p )
	{
		// The comparison stops at the terminator of either string, so a word longer than the rest
		// of the text does not read past its end.
		if ( strncasecmp( p, pszWord, n ) == 0 )
			return true;
	}
	return false;
}

// Owned here: CreateGLMManager allocates it, DestroyGLMManager frees it, and GetGLMManager answers
// null outside that span.
CGLMManager *s_pGLMManager = nullptr;

// GLSL wants #version ahead of everything else, so this comes first in each text. The extensions
// allow layout(location) under version 140; separately linked stages then match their inputs and
// outputs by location, which is why "standardTex" writes location 0 and the texture programs read
// location 0.
#define GLM_BUILTIN_HEADER                                    \
	"#version 140\n"                                          \
	"#extension GL_ARB_separate_shader_objects : enable\n"    \
	"#extension GL_ARB_shading_language_420pack : enable\n" \
	"#extension GL_ARB_explicit_attrib_location : enable\n"

// "standardTex" leaves gl_Position undeclared: redeclaring the built-in is refused by
// strict compilers and means the same under #version 140.
const char *const s_BuiltinTexts[kGLMBuiltinProgramCount] = {
	GLM_BUILTIN_HEADER "layout(location = 0) out vec4 outColor;\n"
					   "void main()\n{\n\toutColor = vec4( 0.0, 0.0, 0.0, 1.0 );\n}\n",
	GLM_BUILTIN_HEADER "layout(location = 0) in vec4 inPos;\n"
					   "layout(location = 1) in vec2 inTexCoords;\n"
					   "layout(location = 0) out vec4 texCoords;\n"
					   "void main()\n{\n\ttexCoords = vec4( inTexCoords, 0.0, 0.0 );\n\tgl_Position = inPos;\n}\n",
	GLM_BUILTIN_HEADER "layout(location = 0) in  vec4 texCoords;\n"
					   "layout(location = 0) out vec4 outColor;\n"
					   "uniform sampler2D sampler15;\n"
					   "void main()\n{\n\toutColor = texture( sampler15, texCoords.xy );\n}\n",
	GLM_BUILTIN_HEADER "layout(location = 0) in  vec4 texCoords;\n"
					   "layout(location = 0) out vec4 outColor;\n"
					   "uniform sampler3D sampler15;\n"
					   "void main()\n{\n\toutColor = texture( sampler15, texCoords.xyz );\n}\n",
	GLM_BUILTIN_HEADER "layout(location = 0) in  vec4 texCoords;\n"
					   "layout(location = 0) out vec4 outColor;\n"
					   "uniform samplerCube sampler15;\n"
					   "void main()\n{\n\toutColor = texture( sampler15, texCoords.xyz );\n}\n",
	GLM_BUILTIN_HEADER "layout(location = 0) in  vec4 texCoords;\n"
					   "layout(location = 0) out vec4 outColor;\n"
					   "uniform vec4 vTexCoordScaleOffset;\n"
					   "uniform sampler2D sampler15;\n"
					   "void main()\n{\n\tvec2 texCoords = texCoords.xy * vTexCoordScaleOffset.xy + vTexCoordScaleOffset.zw;\n"
					   "\toutColor = texture( sampler15, texCoords );\n}\n",
};
const char *const s_BuiltinNames[kGLMBuiltinProgramCount] = { "nullFragmentProgram", "standardTex", "preload2DTex", "preload3DTex",
	"preloadCube", "resolveTex" };
// CreateBuiltinPrograms reads the texts, names and kinds with one index, so a new program must
// take the same position in all three tables and in the enum.
const uint32_t s_BuiltinKinds[kGLMBuiltinProgramCount] = { kGLMFragmentProgram, kGLMVertexProgram, kGLMFragmentProgram,
	kGLMFragmentProgram, kGLMFragmentProgram, kGLMFragmentProgram };
} // namespace

const char *GLMBuiltinProgramText( int nProgram )
{
	// An index outside the table gives null instead of reading beyond it.
	return nProgram >= 0 && nProgram < kGLMBuiltinProgramCount ? s_BuiltinTexts[nProgram] : nullptr;
}

GLEntryPoints_t *GLMGL()
{
	return GetGLEntryPointsIfLoaded();
}

// --- manager ----------------------------------------------------------------------------

void CreateGLMManager()
{
	// A second call keeps the existing manager, so pointers handed out earlier stay valid.
	if ( !s_pGLMManager )
		s_pGLMManager = new CGLMManager;
}

CGLMManager *GetGLMManager()
{
	return s_pGLMManager;
}

void DestroyGLMManager()
{
	delete s_pGLMManager;
	// Cleared so that a second destroy deletes null, which does nothing, and a later
	// CreateGLMManager makes a new manager.
	s_pGLMManager = nullptr;
}

GLMContext *CGLMManager::NewContext( const GLMDisplayParams_t &params, const GLContextVersionList_t &versions )
{
	// The window context has to be up first, since the GLMContext constructor calls GL
	// immediately. If it cannot be set up, no GLMContext is made and the caller gets null.
	if ( !InitGLWindowContext( GetGLWindowContext(), params.m_pWindow, versions ) )
		return nullptr;
	return new GLMContext( params );
}

void CGLMManager::DelContext( GLMContext *pContext )
{
	if ( !pContext )
		return;
	// Deleted before the window context goes, because the destructor still needs a live GL context
	// to delete its objects.
	delete pContext;
	DestroyGLWindowContext( GetGLWindowContext() );
}

// --- construction -------------------------------------------------------------------

GLMContext::GLMContext( const GLMDisplayParams_t &params )
	: m_nAppliedRevisionSum( 0 ), m_pAppliedLayout( nullptr ), m_AppliedStreams{}, m_AppliedAttribMap{}, m_nPreloadQuadBuffer( 0 ),
	  m_nBlitQuadBuffer( 0 ), m_nQuadIndexBuffer( 0 ), m_nVAO( 0 ), m_DisplayParams( params ), m_bPresentByBlit( false ),
	  m_pTexLayoutTable( nullptr ), m_Mirror{}, m_nActiveTexUnit( -1 ), m_TexUnits{}, m_UnitClean{}, m_nDirtyUnitCount( 0 ),
	  m_DirtyUnitList{}, m_MipForcedOff{}, m_Streams{}, m_pDrawBuffers{}, m_pDummyVertexBuffer( nullptr ), m_pIndexBuffer( nullptr ),
	  m_nIndexBufferOffset( 0 ), m_nIndexSize( 2 ), m_SamplerObjects{}, m_nSamplerObjectsUsed( 0 ), m_FBOCache( 0, 0, &FBOCacheEntryLess ),
	  m_bRenderTargetsDirty( false ), m_pBoundDrawFBO( nullptr ), m_pBoundReadFBO( nullptr ), m_pDrawingFBO( nullptr ),
	  m_pBlitReadFBO( nullptr ), m_pBlitDrawFBO( nullptr ), m_pScratchFBO{}, m_pInternalColorTarget( nullptr ),
	  m_pInternalDepthStencilTarget( nullptr ), m_pColorTargets{}, m_nColorSelectors{}, m_pDepthStencilTarget( nullptr ),
	  m_nDepthStencilSelector( 0 ), m_pBoundPrograms{}, m_bProgramsDirty( true ), m_pBuiltinPrograms{},
	  m_nResolveSamplerLocation( -1 ), m_nResolveScaleOffsetLocation( -1 ), m_pPipeline( nullptr ), m_pShaderCache( nullptr ),
	  m_nUniformBufferOffsetAlignment( 0 ), m_UniformBufferSlots{}, m_nMaxUniformBufferBindings( 0 ), m_UniformBindingCount{},
	  m_UniformBindingFirst{}, m_pCurrentInputLayout( nullptr ), m_AttribStates{}, m_nEnabledAttribMask( 0 ), m_nAttribHighWater( 16 ),
	  m_bAPITrace( false ), m_bUseBufferStorage( false ), m_bDeferShaderCompiles( false ), m_bBinaryShadersDisabled( true ),
	  m_bRecreateUBOsOnUpdate( false ), m_bUseImmutableTextures( false ), m_bTimerQueries( false ),
	  m_bUseCompressedTexturePixelStorage( false ), m_nFrameCounter( 0 ), m_nDrawCounter( 0 ), m_PinnedMemory{},
	  m_nCurPinnedMemory( 0 ), m_bHavePinnedMemory( false ), m_nSavedColorMask0( 0 ), m_SavedState{}
{
	GLEntryPoints_t *pGL = GLMGL();
	// 1. Render-state defaults.
	ResetRenderStateToDefaults();
	// 3. Capabilities.
	memset( &m_Caps, 0, sizeof( m_Caps ) );
	// Must run before step 8, where the geometry and tessellation flags decide the uniform binding
	// ranges.
	GetGLMDisplayDB()->GetRendererInfo( int( params.m_nRendererIndex ), &m_Caps );
	// 4. Program cache, with the formats the driver lists.
	m_pShaderCache = new CGLMShaderCache;
	{
		GLint nFormats = 0;
		pGL->glGetIntegerv( GL_NUM_PROGRAM_BINARY_FORMATS, &nFormats );
		uint32_t formats[8] = {};
		GLint raw[64] = {};
		// The query writes as many values as the driver has formats, so it is made only when they
		// fit into raw.
		if ( nFormats > 0 && nFormats <= 64 )
			pGL->glGetIntegerv( GL_PROGRAM_BINARY_FORMATS, raw );
		// The cache receives at most 8 formats: a driver that lists 10 has its first 8 kept, and
		// one that lists none gives 0.
		const int nKept = nFormats > 8 ? 8 : ( nFormats > 0 ? nFormats : 0 );
		for ( int i = 0; i < nKept; ++i )
			formats[i] = uint32_t( raw[i] );
		m_pShaderCache->SetBinaryFormats( formats, nKept );
	}
	// Runs after SetBinaryFormats, because a stored program binary can be used only in a format
	// that this driver lists.
	m_pShaderCache->Load();
	// 5.
	pGL->glPixelStorei( GL_UNPACK_ALIGNMENT, 1 );
	// Both settings replace GL defaults: dithering starts enabled, and upload rows start padded to
	// 4 bytes. With the default, a row of three RGB8 texels would be read as 12 bytes; with
	// alignment 1 it is the tight 9.
	pGL->glDisable( GL_DITHER );
	// 6. Quads and the vertex array object.
	static const float s_PreloadQuad[20] = { 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 };
	// Four vertices of five floats, x y z u v, so the stride is 20 bytes. This quad spans clip
	// space from -1 to 1 with texture coordinates 0 to 1. The preload quad has the same layout but
	// puts every position at the origin, so its triangles have no area and touch no pixels.
	static const float s_BlitQuad[20] = { -1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1 };
	// Two triangles over corners 0 to 3, usable with either quad since both list their corners
	// around the edge.
	static const uint32_t s_QuadIndices[6] = { 0, 1, 2, 0, 2, 3 };
	pGL->glGenBuffers( 1, &m_nPreloadQuadBuffer );
	pGL->glBindBuffer( GL_ARRAY_BUFFER, m_nPreloadQuadBuffer );
	pGL->glBufferData( GL_ARRAY_BUFFER, sizeof( s_PreloadQuad ), s_PreloadQuad, GL_STATIC_DRAW );
	pGL->glGenBuffers( 1, &m_nBlitQuadBuffer );
	pGL->glBindBuffer( GL_ARRAY_BUFFER, m_nBlitQuadBuffer );
	pGL->glBufferData( GL_ARRAY_BUFFER, sizeof( s_BlitQuad ), s_BlitQuad, GL_STATIC_DRAW );
	pGL->glGenVertexArrays( 1, &m_nVAO );
	pGL->glBindVertexArray( m_nVAO );
	// The element-array binding belongs to the vertex array object, so the index buffer is bound
	// only after glBindVertexArray; otherwise the binding would not be recorded in m_nVAO.
	pGL->glGenBuffers( 1, &m_nQuadIndexBuffer );
	pGL->glBindBuffer( GL_ELEMENT_ARRAY_BUFFER, m_nQuadIndexBuffer );
	pGL->glBufferData( GL_ELEMENT_ARRAY_BUFFER, sizeof( s_QuadIndices ), s_QuadIndices, GL_STATIC_DRAW );
	// 7.
	InvalidateVertexAttribCache();
	// 8. Uniform-buffer binding points per stage.
	const bool bGeom = m_Caps.m_bHasGeometryShaders, bTess = m_Caps.m_bHasTessellation;
	// Twelve binding points for each stage that exists, and a count of 0 for a stage the hardware
	// lacks.
	const int32_t counts[kGLMNumProgramKinds] = { 12, 12, bGeom ? 12 : 0, bTess ? 12 : 0, bTess ? 12 : 0, 0 };
	// Binding points are shared by the whole context, so the stage ranges must not overlap. With
	// geometry and tessellation the ranges start at 0, 12, 24, 36 and 48. Without geometry,
	// tessellation moves down to 24 and 36. A missing stage still gets a start value, but its
	// count of 0 makes that range empty.
	const int32_t nGeomFirst = 24, nHullFirst = bGeom ? 36 : 24;
	const int32_t firsts[kGLMNumProgramKinds] = { 0, 12, nGeomFirst, nHullFirst, bTess ? nHullFirst + 12 : nHullFirst, 0 };
	memcpy( m_UniformBindingCount, counts, sizeof( counts ) );
	memcpy( m_UniformBindingFirst, firsts, sizeof( firsts ) );
	// 9.
	pGL->glGetIntegerv( GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &m_nUniformBufferOffsetAlignment );
	pGL->glGetIntegerv( GL_MAX_UNIFORM_BUFFER_BINDINGS, &m_nMaxUniformBufferBindings );
	for ( UniformBufferSlot_t &slot : m_UniformBufferSlots )
		slot = UniformBufferSlot_t{ UNSET_NAME, UNSET_NAME, UNSET_NAME };
	// 10. to 12.
	CreatePinnedMemory( pGL );
	// Has to precede the creation of programs, since BindProgramToStage reads
	// m_bDeferShaderCompiles and m_bBinaryShadersDisabled.
	ComputeOptions( pGL );
	m_bPresentByBlit = true;
	ICommandLine *pCmd = CommandLine();
	if ( pGL->m_bHave_GL_ARB_debug_output && pCmd->CheckParm( "-gl_debug" ) && pGL->glDebugMessageControlARB &&
		 pGL->glDebugMessageCallbackARB )
	{
		pGL->glDebugMessageControlARB( GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE );
		// The order matters: the call before this one enables every message, and this one then
		// takes out low-severity API messages of type "other". Swapped, the general call would
		// enable them again.
		pGL->glDebugMessageControlARB( GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_LOW, 0, nullptr, GL_FALSE );
		pGL->glDebugMessageCallbackARB( reinterpret_cast<GLDEBUGPROCARB>( &GLMDebugOutputCallback ), nullptr );
		Plat_DebugString( "GLMContext::GLMContext: Debug output (gl_arb_debug_output) enabled!\n" );
	}
	// 13. to 15.
	if ( pCmd->CheckParm( "-glmspewcaps" ) )
		DumpCaps();
	m_DisplayParams = params;
	m_pTexLayoutTable = new GLMTexLayoutTable;
	// 16. Sampler objects.
	for ( SamplerObject_t &entry : m_SamplerObjects )
	{
		// Names are generated up front for the whole table while the used count starts at 0; the
		// destructor deletes them all, used or not.
		pGL->glGenSamplers( 1, &entry.m_nName );
		entry.m_Key = GLMSamplerState_t{};
	}
	m_nSamplerObjectsUsed = 0;
	// 17. Texture units, all dirty.
	for ( int i = 0; i < GLM_TEXTURE_UNIT_COUNT; ++i )
	{
		m_TexUnits[i].m_pBoundTex = nullptr;
		m_TexUnits[i].m_SamplerState = GLMSamplerState_t::Default();
		// The first m_nDirtyUnitCount entries of this list name the dirty units, and such a unit
		// has m_UnitClean 0. Here the list holds each unit once, so it starts full. Entries are
		// bytes, so a unit index must stay below 256.
		m_DirtyUnitList[i] = uint8_t( i );
		m_UnitClean[i] = 0;
		m_MipForcedOff[i] = 0;
	}
	m_nDirtyUnitCount = GLM_TEXTURE_UNIT_COUNT;
	m_nActiveTexUnit = -1;
	// 18. The drawing framebuffer.
	m_pDrawingFBO = NewFBO();
	BindFramebuffer( m_pDrawingFBO, GL_FRAMEBUFFER );
	// 19. and 20.
	m_bProgramsDirty = true;
	for ( GLMVertexStream_t &stream : m_Streams )
		stream = GLMVertexStream_t{ nullptr, 0, 0, -2, 0 };
	m_pDummyVertexBuffer = NewBuffer( kGLMVertexBuffer, 4096, 0 );
	// Every slot points to the same dummy, so none is null before a real buffer is set. The slots
	// do not own it; the destructor deletes it once through m_pDummyVertexBuffer.
	for ( CGLMBuffer *&pBuffer : m_pDrawBuffers )
		pBuffer = m_pDummyVertexBuffer;
	// 21. and 22.
	m_pPipeline = new CGLMShaderPipeline( this );
	m_pPipeline->Bind();
	// All bits set instead of zero, because zeros would look like an ordinary attribute state that
	// GL already holds.
	memset( m_AttribStates, 0xFF, sizeof( m_AttribStates ) );
	m_nEnabledAttribMask = 0;
	m_nAttribHighWater = 16;
	// The steps above bound buffers by direct GL calls that this record did not see, so it is
	// marked as not known instead of 0.
	for ( uint32_t &name : m_BoundBuffers )
		name = UNSET_NAME;
	pGL->glBindBuffer( GL_ARRAY_BUFFER, 0 );
	// 23. Built-in programs.
	CreateBuiltinPrograms();
	// 24. and 25. Internal render targets.
	m_pCurrentInputLayout = nullptr;
	m_bRenderTargetsDirty = false;
	m_pInternalColorTarget = NewRenderTargetTex( int( params.m_nWidth ), int( params.m_nHeight ), int( params.m_nColorFormat ),
		params.m_nMultisampleType, false, "InternalRT0" );
	// The target now sits in slot 0 and in m_pInternalColorTarget. The destructor therefore
	// empties the slots first and then releases the pointer kept here.
	SetColorRenderTarget( 0, m_pInternalColorTarget, 0 );
	m_pInternalDepthStencilTarget = NewDepthStencilTex( int( params.m_nWidth ), int( params.m_nHeight ), int( params.m_nDepthFormat ),
		params.m_nMultisampleType, false, nullptr );
	SetDepthStencilRenderTarget( m_pInternalDepthStencilTarget, 0 );
	// 26. to 28.
	m_SavedState = GLMRenderState_t{};
	InitDefaultRenderState( params );
	m_pBlitReadFBO = NewFBO();
	m_pBlitDrawFBO = NewFBO();
	for ( CGLMFBO *&pFBO : m_pScratchFBO )
		pFBO = NewFBO();
	UpdateFramebufferBinding();
	g_nGLMGlobalDrawCounter = 0;
}

void GLMContext::CreateBuiltinPrograms()
{
	for ( int i = 0; i < kGLMBuiltinProgramCount; ++i )
	{
		m_pBuiltinPrograms[i] = NewProgram( s_BuiltinKinds[i], s_BuiltinTexts[i], s_BuiltinNames[i] );
		if ( i == kGLMNullFragmentProgram )
		{
			// BindProgramToStage changes the pipeline but not m_pBoundPrograms, so the record is
			// written separately to keep the two in agreement.
			BindProgramToStage( kGLMFragmentProgram, m_pBuiltinPrograms[i] );
			m_pBoundPrograms[kGLMFragmentProgram] = m_pBuiltinPrograms[i];
		}
	}
	CGLMProgramSeparable *pResolve = m_pBuiltinPrograms[kGLMResolveProgram];
	// Setting a program on a stage can link it, and glGetUniformLocation needs a linked program.
	// The program is therefore put on the fragment stage for a moment and taken off again, which
	// also displaces the null fragment program bound in the loop.
	m_pPipeline->SetStageProgram( kGLMFragmentProgram, pResolve );
	m_pPipeline->SetStageProgram( kGLMFragmentProgram, nullptr );
	GLEntryPoints_t *pGL = GLMGL();
	m_nResolveSamplerLocation = pGL->glGetUniformLocation( pResolve->m_nName, "sampler15" );
	// The shader multiplies by xy and adds zw. A scale of -1 with an offset of 1 flips an axis:
	// 0.25 becomes 0.25 * -1 + 1 = 0.75. Either location is -1 if the uniform is not active, and
	// GL ignores a glUniform call on -1.
	m_nResolveScaleOffsetLocation = pGL->glGetUniformLocation( pResolve->m_nName, "vTexCoordScaleOffset" );
	// The fragment stage was left empty above, so the stages have to be set again.
	m_bProgramsDirty = true;
}

void GLMContext::BindProgramToStage( int nStage, CGLMProgramSeparable *pProgram )
{
	bool bLinkedNow = false;
	if ( m_pPipeline->SetStageProgram( nStage, pProgram, &bLinkedNow ) )
		m_bProgramsDirty = true;
	// Only a program linked by this very call, built from source and carrying a key, is offered to
	// the cache. One already linked, or loaded from a binary, has nothing new to store.
	if ( pProgram && bLinkedNow && pProgram->m_bLinkSucceeded && m_bDeferShaderCompiles && !m_bBinaryShadersDisabled &&
		 pProgram->BuiltFromSource() && pProgram->m_bHasKey )
	{
		GLMProgramBinary_t binary;
		// The cache owns the bytes once AppendProgramBinary accepts them; if it refuses, they are
		// freed here. If GetProgramBinary fails, the append is not tried and nothing is freed.
		if ( pProgram->GetProgramBinary( &binary ) && !m_pShaderCache->AppendProgramBinary( pProgram->m_SourceKey, binary ) )
			free( binary.m_pBytes );
	}
}

GLMContext::~GLMContext()
{
	GLEntryPoints_t *pGL = GLMGL();
	delete m_pShaderCache;
	m_pShaderCache = nullptr;
	PerfMarkers::Shutdown();
	// The render-target slots are emptied before the internal targets are released, so no slot is
	// left pointing to a released texture.
	for ( int i = 0; i < 4; ++i )
		SetColorRenderTarget( i, nullptr, 0 );
	SetDepthStencilRenderTarget( nullptr, 0 );
	if ( m_pInternalColorTarget )
		m_pInternalColorTarget->Release();
	if ( m_pInternalDepthStencilTarget )
		m_pInternalDepthStencilTarget->Release();
	m_pInternalColorTarget = m_pInternalDepthStencilTarget = nullptr;
	pGL->glBindVertexArray( 0 );
	pGL->glDeleteVertexArrays( 1, &m_nVAO );
	pGL->glDeleteBuffers( 1, &m_nPreloadQuadBuffer );
	pGL->glDeleteBuffers( 1, &m_nBlitQuadBuffer );
	pGL->glDeleteBuffers( 1, &m_nQuadIndexBuffer );
	// Starts after the null fragment program, which is deleted separately once the sampler objects
	// are gone.
	for ( int i = kGLMStandardTexProgram; i < kGLMBuiltinProgramCount; ++i )
	{
		DelProgram( m_pBuiltinPrograms[i] );
		m_pBuiltinPrograms[i] = nullptr;
	}
	ReleasePinnedMemory( pGL );
	// Each unit is set to sampler 0 before the names are deleted, so no unit still refers to a
	// deleted sampler.
	for ( int i = 0; i < GLM_TEXTURE_UNIT_COUNT; ++i )
		BindSamplerToUnit( pGL, i, 0 );
	for ( SamplerObject_t &entry : m_SamplerObjects )
		pGL->glDeleteSamplers( 1, &entry.m_nName );
	DelProgram( m_pBuiltinPrograms[kGLMNullFragmentProgram] );
	m_pBuiltinPrograms[kGLMNullFragmentProgram] = nullptr;
	// Runs while the framebuffers still exist; the loop below then deletes those that remain.
	PurgeFBOCache();
	m_FBOCache.Purge();
	// Relies on DelFBO removing the entry from m_FBOs, since the loop ends only when the list is
	// empty. The count is read again each time and the last entry is taken.
	while ( m_FBOs.Count() > 0 )
		DelFBO( m_FBOs[m_FBOs.Count() - 1] );
	delete m_pPipeline;
	m_pPipeline = nullptr;
	delete m_pDummyVertexBuffer;
	m_pDummyVertexBuffer = nullptr;
	// The staging areas are shared by buffers rather than owned by one, so they are freed after
	// the dummy buffer. No buffer may be in a staging lock at this point.
	FreeGLMBufferStagingAreas();
	delete m_pTexLayoutTable;
	m_pTexLayoutTable = nullptr;
	m_FBOs.Purge();
}

void GLMContext::ComputeOptions( GLEntryPoints_t *pGL )
{
	ICommandLine *pCmd = CommandLine();
	m_bAPITrace = pCmd->CheckParm( "-gl_apitrace" ) != nullptr;

	// This records only the wish to use buffer storage; UseBufferStorage adds the test for the
	// extension.
	m_bUseBufferStorage = !pCmd->CheckParm( "-gl_disable_buffer_storage" );
	if ( m_bUseBufferStorage && IsRenderDocPresent() )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Disabling GL_ARB_buffer_storage for RenderDoc.\n" );
		m_bUseBufferStorage = false;
	}
	// Looks for "331" anywhere in the version text rather than parsing a number. The setting below
	// belongs to the process, so the 0 stays in force after this context is destroyed.
	if ( pGL->m_nDriverProvider == GLDRIVER_VENDOR_NVIDIA && strstr( pGL->m_pszVersion, "331" ) )
	{
		m_bUseBufferStorage = false;
		gl_enable_vertex_attrib_binding.SetValue( 0 );
	}
	m_bDeferShaderCompiles = !pCmd->CheckParm( "-gl_disable_defer_shader_compiles" );
	// Disabled by the switch, by a missing extension or by API tracing, whichever applies.
	// m_bAPITrace must already be set, as it is at the top of this method.
	m_bBinaryShadersDisabled =
		pCmd->CheckParm( "-gl_disable_binary_shaders" ) || !pGL->m_bHave_GL_ARB_get_program_binary ? true : m_bAPITrace;
	m_bRecreateUBOsOnUpdate = pCmd->CheckParm( "-gl_recreate_ubos_on_update" ) != nullptr;
	m_bUseImmutableTextures = pGL->m_bHave_GL_ARB_texture_storage && !pCmd->CheckParm( "-gl_disable_immutable_textures" );
	m_bTimerQueries = false;
	if ( pGL->m_bHave_GL_ARB_timer_query )
	{
		GLint nBits = 0;
		pGL->glGetQueryiv( GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &nBits );
		// A driver may list the extension and still report 0 counter bits, which in GL means that
		// timestamps are not implemented.
		m_bTimerQueries = nBits > 0;
	}

	if ( pCmd->CheckParm( "-gl_enable_pseudobufs" ) && !pGL->m_bHave_GL_ARB_compatibility )
		Log_Warning( LOG_RENDERSYSTEM, "-gl_enable_pseudobufs declined: a core profile refuses client-side vertex arrays, buffers stay in GL.\n" );

	m_bUseCompressedTexturePixelStorage =
		pGL->m_bHave_GL_ARB_compressed_texture_pixel_storage && !pCmd->CheckParm( "-gl_disable_compressed_texture_pixel_storage" );
	// The rules go from weak to strong. AMD drivers lose the feature unless the enabling switch is
	// given; the disabling switch wins over the enabling one, because the first test has then
	// already failed; and the Mesa test below turns the feature off whatever the switches say.
	if ( m_bUseCompressedTexturePixelStorage && pGL->m_nDriverProvider == GLDRIVER_VENDOR_AMD &&
		 !pCmd->CheckParm( "-gl_enable_compressed_texture_pixel_storage" ) )
		m_bUseCompressedTexturePixelStorage = false;
	if ( ContainsNoCase( pGL->m_pszVersion, "mesa" ) && ContainsNoCase( pGL->m_pszVersion, "10.3" ) )
		m_bUseCompressedTexturePixelStorage = false;
}

void GLMContext::CreatePinnedMemory( GLEntryPoints_t *pGL )
{
	// Without the extension m_bHavePinnedMemory stays false, so GetCurPinnedMemory answers null
	// and ReleasePinnedMemory does nothing.
	if ( !pGL->m_bHave_GL_AMD_pinned_memory )
		return;
	for ( GLMPinnedMemory_t &block : m_PinnedMemory )
	{
		block.m_pRawAllocation = malloc( PINNED_ALLOCATION );
		if ( !block.m_pRawAllocation )
			Plin1_Fatal( LOG_RENDERSYSTEM, "Out of memory for the pinned-memory ring" );
		// Rounds up to the next 64 KB boundary: 0x10010 + 0xFFFF = 0x2000F, masked to 0x20000. An
		// address already on a boundary is unchanged. The raw pointer is kept as well, since only
		// that one may be passed to free.
		block.m_pBase = reinterpret_cast<uint8_t *>( ( uintptr_t( block.m_pRawAllocation ) + 0xFFFF ) & ~uintptr_t( 0xFFFF ) );
		block.m_nSize = PINNED_SIZE;
		block.m_nUsed = 0;
		pGL->glGenBuffers( 1, &block.m_nBufferName );
		pGL->glBindBuffer( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, block.m_nBufferName );
		// With this target glBufferData does not copy: the buffer uses the given memory itself.
		// The block must therefore stay allocated for as long as the buffer uses it, and its start
		// must be page-aligned.
		pGL->glBufferData( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, block.m_nSize, block.m_pBase, GL_STREAM_COPY );
	}
	m_nCurPinnedMemory = 0;
	m_bHavePinnedMemory = true;
	// The loop leaves the last block bound, so block 0 is bound again to agree with
	// m_nCurPinnedMemory.
	pGL->glBindBuffer( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, m_PinnedMemory[0].m_nBufferName );
}

void GLMContext::ReleasePinnedMemory( GLEntryPoints_t *pGL )
{
	if ( !m_bHavePinnedMemory )
		return;
	for ( GLMPinnedMemory_t &block : m_PinnedMemory )
	{
		if ( block.m_pFence )
		{
			// The GPU may still be reading the block, so its fence is awaited before the memory
			// goes. The flush flag sends pending commands, without which the fence might not be
			// reached. The timeout is in nanoseconds: 3000000000000 is 3000 seconds, or 50
			// minutes.
			pGL->glClientWaitSync( GLsync( block.m_pFence ), GL_SYNC_FLUSH_COMMANDS_BIT, 3000000000000ull );
			pGL->glDeleteSync( GLsync( block.m_pFence ) );
		}
		pGL->glBindBuffer( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, block.m_nBufferName );
		// Gives the buffer an empty store, which detaches it from the block before the memory is
		// freed below.
		pGL->glBufferData( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, 0, nullptr, GL_STREAM_COPY );
		pGL->glBindBuffer( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, 0 );
		pGL->glDeleteBuffers( 1, &block.m_nBufferName );
		free( block.m_pRawAllocation );
		block = GLMPinnedMemory_t{};
	}
	m_bHavePinnedMemory = false;
}

GLMPinnedMemory_t *GLMContext::GetCurPinnedMemory()
{
	// The pointer refers to a member of this context, and the block behind it is usable only until
	// ReleasePinnedMemory.
	return m_bHavePinnedMemory ? &m_PinnedMemory[m_nCurPinnedMemory] : nullptr;
}

int GLMContext::SetDisplayParams( const GLMDisplayParams_t &params )
{
	// Only records the values; the internal render targets keep the size and format they were
	// created with.
	m_DisplayParams = params;
	return 1;
}

bool GLMContext::UseBufferStorage() const
{
	// Both parts are needed: the flag carries switches and driver exceptions, the extension says
	// whether the driver has the feature.
	return m_bUseBufferStorage && GLMGL()->m_bHave_GL_ARB_buffer_storage;
}

bool GLMContext::UsingVertexAttribBinding() const
{
	return GLMGL()->m_bHave_GL_ARB_vertex_attrib_binding && gl_enable_vertex_attrib_binding.GetInt() != 0;
}

bool GLMContext::HasShaderImageLoadStore() const
{
	return GLMGL()->m_bHave_GL_ARB_shader_image_load_store;
}

bool GLMContext::HasCubeMapArrays() const
{
	return GLMGL()->m_bHave_GL_ARB_texture_cube_map_array;
}

void GLMContext::MemoryBarrier()
{
	GLEntryPoints_t *pGL = GLMGL();
	// Makes shader image writes visible to later framebuffer access and texture fetches. Without
	// the extension the call does nothing.
	if ( pGL->m_bHave_GL_ARB_shader_image_load_store && pGL->glMemoryBarrier )
		pGL->glMemoryBarrier( GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT );
}

void GLMContext::Flush()
{
	// The constructor sets m_bPresentByBlit, and while it is set this method issues nothing.
	// Finish does not look at the flag.
	if ( !m_bPresentByBlit )
		GLMGL()->glFlush();
}

void GLMContext::Finish()
{
	GLMGL()->glFlush();
	// Blocks until the GPU has completed all earlier commands, so it is costly within a frame.
	GLMGL()->glFinish();
}

void GLMContext::DumpCaps()
{
	const GLMRendererInfo_t &c = m_Caps;
	// Each helper prints its newline before the text, so the last row stays open until the next
	// printf.
	auto flag = []( const char *pszName, int n ) { printf( "\n  %-30s : %d", pszName, n ); };
	auto hex = []( const char *pszName, uint32_t n ) { printf( "\n  %-30s : 0x%08x", pszName, n ); };
	auto text = []( const char *pszName, const char *psz ) { printf( "\n  %-30s : %s", pszName, psz ); };
	GLEntryPoints_t *pGL = GLMGL();
	printf( "\n-------------------------------- context caps for context %08llx", (unsigned long long)uintptr_t( this ) );
	// Rows given a literal print the same on every machine; only those read from m_Caps, the entry
	// points or a member describe this context.
	flag( "m_bFullscreen", 0 );
	flag( "m_bAccelerated", 1 );
	flag( "m_bWindowed", 1 );
	hex( "m_nRendererID", 0 );
	flag( "m_nDisplayMask", 1 );
	flag( "m_nMaxAuxBuffers", 0 );
	flag( "m_nMaxSampleBuffers", 1 );
	flag( "m_nMaxSamples", c.m_nMaxSamples );
	flag( "m_nSampleAlpha", 0 );
	hex( "m_nVidMemory", uint32_t( c.m_nVideoMemorySize ) );
	hex( "m_nTexMemory", uint32_t( c.m_nTextureMemorySize ) );
	hex( "m_nPciVendorID", c.m_nPCIVendorID );
	hex( "m_nPciDeviceID", c.m_nPCIDeviceID );
	text( "m_PciModelString", c.m_szName );
	text( "m_DriverInfoString", pGL && pGL->m_pszVersion ? pGL->m_pszVersion : "" );
	// Packs major and minor into one number: 4.3 becomes 0x00040300 and prints as 4.3.0. The
	// lowest byte is not filled, so the third figure is 0.
	const uint32_t nVersion = uint32_t( c.m_nGLVersionMajor ) << 16 | uint32_t( c.m_nGLVersionMinor ) << 8;
	printf( "\n  m_osComboVersion: 0x%08x (%d.%d.%d)", nVersion, ( nVersion >> 16 ) & 0xFF, ( nVersion >> 8 ) & 0xFF, nVersion & 0xFF );
	flag( "m_bHasFramebufferBlit", c.m_bHasFramebufferObjects );
	flag( "m_bHasTesselation", c.m_bHasTessellation );
	flag( "m_bHasCubeMapArrays", c.m_bHasCubeMapArrays );
	flag( "m_bHasGeometryShader", c.m_bHasGeometryShaders );
	flag( "m_bHasTextureGather", c.m_bHasTextureGather );
	flag( "m_nMaxAniso", c.m_nMaxAnisotropy );
	flag( "m_nMaxClipDistances", c.m_nMaxClipDistances );
	flag( "m_nMaxVertexShaderUniforms", c.m_nMaxVertexUniformVectors );
	flag( "m_bCantBlitReliably", c.m_bBlitNotTrusted );
	flag( "m_bCantResolveFlipped", 0 );
	flag( "m_bCantResolveScaled", c.m_bNoScaledMultisampleBlit );
	flag( "m_bRequiresSM30", 0 );
	flag( "m_bBrokenBindBufferRange", m_bBrokenBindBufferRange );
	flag( "m_bPreferSmallPMBs", 0 );
	printf( "\n--------------------------------" );
	flag( "m_nDriverVersionHigh", c.m_nGLVersionMajor );
	flag( "m_nDriverVersionLow", c.m_nGLVersionMinor );
	flag( "m_nMaxViewports", c.m_nMaxViewports );
	flag( "m_nMaxCombinedTextureImageUnits", c.m_nMaxCombinedTextureImageUnits );
	flag( "m_nMaxFragmentTextureImageUnits", c.m_nMaxFragmentTextureImageUnits );
	flag( "m_nMaxVertexTextureImageUnits", c.m_nMaxVertexTextureImageUnits );
	flag( "m_nMaxGeometryTextureImageUnits", c.m_nMaxGeometryTextureImageUnits );
	flag( "m_nMaxTessControlTextureImageUnits", c.m_nMaxTessControlTextureImageUnits );
	flag( "m_nMaxTessEvaluationTextureImageUnits", c.m_nMaxTessEvaluationTextureImageUnits );
	flag( "m_nMaxVertexUniformVectors", c.m_nMaxVertexUniformVectors );
	flag( "m_nMaxFragmentUniformVectors", c.m_nMaxFragmentUniformVectors );
	flag( "m_nMaxTextureWidth", c.m_nMaxTextureWidth );
	flag( "m_nMaxTextureHeight", c.m_nMaxTextureHeight );
	flag( "m_nMaxTextureDepth", c.m_nMax3DTextureSize );
	flag( "m_nMaxTextureCubemap", c.m_nMaxCubeMapSize );
	flag( "m_nMaxPrimitiveCount", c.m_nMaxPrimitiveCount );
	flag( "m_nMaxRenderTargets", c.m_nMaxDrawBuffers );
	printf( "\n--------------------------------" );
	// Pushes the text out at once, so it is not lost in the buffer if a later step of the
	// constructor ends the process.
	fflush( stdout );
}
