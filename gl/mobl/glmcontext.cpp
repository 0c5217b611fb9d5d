#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmcontext.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmdebug.h"
#include "gl/mobl/glmfbo.h"
#include "gl/mobl/glmformats.h"
#include "gl/mobl/perfmarkers.h"
#include "image/imageformat.h"
#include "plin0/commandline.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "plin1/convar.h"
#include "plin1/fatalerror.h"
#include "rendercore/rendersystemlog.h"

ConVar gl_enable_vertex_attrib_binding( "gl_enable_vertex_attrib_binding", "1", 0 );
ConVar gl_texture_preloading( "gl_texture_preloading", "0", 0 );

namespace
{
constexpr uint32_t UNSET_NAME = 0xFFFFFFFF;
constexpr uint32_t PINNED_ALLOCATION = 0x60FFFF;
constexpr uint32_t PINNED_SIZE = 0x600000;

const uint32_t s_BufferTargets[kGLMBufferTargetCount] = { GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER,
	GL_PIXEL_UNPACK_BUFFER };

// Case-blind substring test.
bool ContainsNoCase( const char *pszText, const char *pszWord )
{
	const size_t n = strlen( pszWord );
	for ( const char *p = pszText; p && *p; ++p )
	{
		if ( strncasecmp( p, pszWord, n ) == 0 )
			return true;
	}
	return false;
}
} // namespace

GLEntryPoints_t *GLMGL()
{
	return GetGLEntryPointsIfLoaded();
}

GLMContext::GLMContext( const GLMDisplayParams_t &params )
	: m_DisplayParams( params ),
	  m_pTexLayoutTable( nullptr ),
	  m_nActiveTexUnit( -1 ),
	  m_TexUnits{},
	  m_bRenderTargetsDirty( false ),
	  m_pBoundDrawFBO( nullptr ),
	  m_pBoundReadFBO( nullptr ),
	  m_pDrawingFBO( nullptr ),
	  m_bUseBufferStorage( false ),
	  m_bUseImmutableTextures( false ),
	  m_bUseCompressedTexturePixelStorage( false ),
	  m_nDrawCounter( 0 ),
	  m_PinnedMemory{},
	  m_nCurPinnedMemory( 0 ),
	  m_bHavePinnedMemory( false )
{
	GLEntryPoints_t *pGL = GLMGL();
	memset( &m_Caps, 0, sizeof( m_Caps ) );
	GetGLMDisplayDB()->GetRendererInfo( int( params.m_nRendererIndex ), &m_Caps );

	pGL->glPixelStorei( GL_UNPACK_ALIGNMENT, 1 );
	pGL->glDisable( GL_DITHER );

	for ( uint32_t &name : m_BoundBuffers )
		name = UNSET_NAME;
	CreatePinnedMemory( pGL );
	ComputeOptions( pGL );

	m_pTexLayoutTable = new GLMTexLayoutTable;

	m_pDrawingFBO = NewFBO();
	BindFramebuffer( m_pDrawingFBO, GL_FRAMEBUFFER );
}

GLMContext::~GLMContext()
{
	GLEntryPoints_t *pGL = GLMGL();
	ReleasePinnedMemory( pGL );
	while ( m_FBOs.Count() > 0 )
		DelFBO( m_FBOs[m_FBOs.Count() - 1] );
	m_FBOs.Purge();
	FreeGLMBufferStagingAreas();
	delete m_pTexLayoutTable;
	m_pTexLayoutTable = nullptr;
}

void GLMContext::ComputeOptions( GLEntryPoints_t *pGL )
{
	ICommandLine *pCmd = CommandLine();

	m_bUseBufferStorage = !pCmd->CheckParm( "-gl_disable_buffer_storage" );
	if ( m_bUseBufferStorage && IsRenderDocPresent() )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Disabling GL_ARB_buffer_storage for RenderDoc.\n" );
		m_bUseBufferStorage = false;
	}
	if ( pGL->m_nDriverProvider == GLDRIVER_VENDOR_NVIDIA && strstr( pGL->m_pszVersion, "331" ) )
	{
		m_bUseBufferStorage = false;
		gl_enable_vertex_attrib_binding.SetValue( 0 );
	}

	m_bUseImmutableTextures = pGL->m_bHave_GL_ARB_texture_storage && !pCmd->CheckParm( "-gl_disable_immutable_textures" );

	m_bUseCompressedTexturePixelStorage =
		pGL->m_bHave_GL_ARB_compressed_texture_pixel_storage && !pCmd->CheckParm( "-gl_disable_compressed_texture_pixel_storage" );
	if ( m_bUseCompressedTexturePixelStorage && pGL->m_nDriverProvider == GLDRIVER_VENDOR_AMD &&
		 !pCmd->CheckParm( "-gl_enable_compressed_texture_pixel_storage" ) )
		m_bUseCompressedTexturePixelStorage = false;
	if ( ContainsNoCase( pGL->m_pszVersion, "mesa" ) && ContainsNoCase( pGL->m_pszVersion, "10.3" ) )
		m_bUseCompressedTexturePixelStorage = false;
}

void GLMContext::CreatePinnedMemory( GLEntryPoints_t *pGL )
{
	if ( !pGL->m_bHave_GL_AMD_pinned_memory )
		return;
	for ( GLMPinnedMemory_t &block : m_PinnedMemory )
	{
		block.m_pRawAllocation = malloc( PINNED_ALLOCATION );
		if ( !block.m_pRawAllocation )
			Plin1_Fatal( LOG_RENDERSYSTEM, "Out of memory for the pinned-memory ring" );
		block.m_pBase = reinterpret_cast<uint8_t *>( ( uintptr_t( block.m_pRawAllocation ) + 0xFFFF ) & ~uintptr_t( 0xFFFF ) );
		block.m_nSize = PINNED_SIZE;
		block.m_nUsed = 0;
		pGL->glGenBuffers( 1, &block.m_nBufferName );
		pGL->glBindBuffer( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, block.m_nBufferName );
		pGL->glBufferData( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, block.m_nSize, block.m_pBase, GL_STREAM_COPY );
	}
	m_nCurPinnedMemory = 0;
	m_bHavePinnedMemory = true;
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
			pGL->glClientWaitSync( GLsync( block.m_pFence ), GL_SYNC_FLUSH_COMMANDS_BIT, 3000000000000ull );
			pGL->glDeleteSync( GLsync( block.m_pFence ) );
		}
		pGL->glBindBuffer( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, block.m_nBufferName );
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
	return m_bHavePinnedMemory ? &m_PinnedMemory[m_nCurPinnedMemory] : nullptr;
}

bool GLMContext::UseBufferStorage() const
{
	return m_bUseBufferStorage && GLMGL()->m_bHave_GL_ARB_buffer_storage;
}

bool GLMContext::HasCubeMapArrays() const
{
	return GLMGL()->m_bHave_GL_ARB_texture_cube_map_array;
}

CGLMTex *GLMContext::NewTex( const GLMTexLayoutKey &key, const char *pszDebugName )
{
	GLMTexLayout *pLayout = m_pTexLayoutTable->NewLayoutRef( key );
	if ( !pLayout )
		return nullptr;
	return new CGLMTex( this, pLayout, pszDebugName );
}

CGLMTex *GLMContext::NewRenderTargetTex( int nWidth, int nHeight, int nImageFormat, uint32_t nMultisampleType, bool bDeferStorage,
	const char *pszDebugName )
{
	GLMTexLayoutKey key{};
	key.m_nTexGLTarget = GL_TEXTURE_2D;
	key.m_nTexFormat = nImageFormat;
	key.m_nTexFlags = kGLMTexRenderable;
	key.m_nXSize = nWidth;
	key.m_nYSize = nHeight;
	key.m_nZSize = 1;
	key.m_nNumLevels = 1;
	const int nSamples = MultisampleTypeToSampleCount( nMultisampleType );
	if ( nSamples > 1 )
	{
		key.m_nTexFlags |= kGLMTexMultisampled;
		key.m_nTexSamples = uint64_t( nSamples );
	}
	CGLMTex *pTex = NewTex( key, pszDebugName );
	if ( pTex && !bDeferStorage )
		pTex->AllocateGLStorage();
	return pTex;
}

CGLMTex *GLMContext::NewDepthStencilTex( int nWidth, int nHeight, int nImageFormat, uint32_t nMultisampleType, bool bDeferStorage,
	const char *pszDebugName )
{
	GLMTexLayoutKey key{};
	key.m_nTexGLTarget = GL_TEXTURE_2D;
	key.m_nTexFormat = nImageFormat;
	key.m_nTexFlags = kGLMTexRenderable | kGLMTexIsDepth;
	if ( nImageFormat == int( ImageFormat::D24S8 ) )
		key.m_nTexFlags |= kGLMTexIsStencil;
	key.m_nXSize = nWidth;
	key.m_nYSize = nHeight;
	key.m_nZSize = 1;
	key.m_nNumLevels = 1;
	const int nSamples = MultisampleTypeToSampleCount( nMultisampleType );
	if ( nSamples > 1 )
	{
		key.m_nTexFlags |= kGLMTexMultisampled;
		key.m_nTexSamples = uint64_t( nSamples );
	}
	CGLMTex *pTex = NewTex( key, pszDebugName );
	if ( pTex && !bDeferStorage )
		pTex->AllocateGLStorage();
	return pTex;
}

void GLMContext::DelTex( CGLMTex *pTex )
{
	for ( int nUnit = 0; nUnit < GLM_TEXTURE_UNIT_COUNT; ++nUnit )
	{
		if ( m_TexUnits[nUnit].m_pBoundTex == pTex )
		{
			m_TexUnits[nUnit].m_pBoundTex = nullptr;
			BindTexToUnit( nullptr, nUnit );
		}
	}
	if ( pTex->m_nRTAttachCount > 0 )
	{
		GLMDebugPrintf( "GLMContext::DelTex: Leaking tex %08x [ %s ] - was attached for drawing at time of delete",
			uint32_t( uintptr_t( pTex ) ), pTex->m_pLayout->m_pLayoutSummary );
		// Every framebuffer still holding it lets it go, so that none keeps a deleted texture.
		for ( int i = 0; i < m_FBOs.Count(); ++i )
			m_FBOs[i]->TexScrub( pTex );
		m_bRenderTargetsDirty = true;
	}
}

void GLMContext::PreloadTex( CGLMTex *pTex, bool bForce )
{
	// Preloading draws with the built-in programs, which come with the draw path; it is
	// off by default.
	if ( !gl_texture_preloading.GetInt() )
		return;
	if ( pTex->m_bPreloaded && !bForce )
		return;
	GLMDebugPrintf( "preloading %s, %s\n", pTex->m_pszDebugName ? pTex->m_pszDebugName : "(unknown)",
		pTex->m_pLayout->m_pLayoutSummary );
}

CGLMBuffer *GLMContext::NewBuffer( uint32_t nType, uint32_t nSize, uint32_t nFlags )
{
	return new CGLMBuffer( this, nType, nSize, nFlags );
}

void GLMContext::DelBuffer( CGLMBuffer *pBuffer )
{
	if ( !pBuffer )
		return;
	const uint32_t nTarget = pBuffer->GLTarget();
	for ( int i = 0; i < kGLMBufferTargetCount; ++i )
	{
		if ( s_BufferTargets[i] == nTarget && m_BoundBuffers[i] != 0 )
		{
			m_BoundBuffers[i] = 0;
			GLMGL()->glBindBuffer( nTarget, 0 );
		}
	}
	delete pBuffer;
}

CGLMFBO *GLMContext::NewFBO()
{
	CGLMFBO *pFBO = new CGLMFBO( this );
	m_FBOs.AddToTail( pFBO );
	return pFBO;
}

void GLMContext::DelFBO( CGLMFBO *pFBO )
{
	if ( !pFBO )
		return;
	if ( m_pDrawingFBO == pFBO )
		m_pDrawingFBO = nullptr;
	const int nIndex = m_FBOs.Find( pFBO );
	if ( nIndex >= 0 )
		m_FBOs.FastRemove( nIndex );
	// Detaching binds the framebuffer, so the mirrors are put right after the destruction.
	delete pFBO;
	if ( m_pBoundReadFBO == pFBO )
		BindFramebuffer( nullptr, GL_READ_FRAMEBUFFER );
	if ( m_pBoundDrawFBO == pFBO )
		BindFramebuffer( nullptr, GL_DRAW_FRAMEBUFFER );
}

void GLMContext::BindFramebuffer( CGLMFBO *pFBO, uint32_t nTarget )
{
	GLEntryPoints_t *pGL = GLMGL();
	const GLuint nName = pFBO ? pFBO->m_nName : 0;
	switch ( nTarget )
	{
	case GL_FRAMEBUFFER:
		pGL->glBindFramebuffer( GL_FRAMEBUFFER, nName );
		m_pBoundReadFBO = m_pBoundDrawFBO = pFBO;
		if ( pFBO )
			pGL->glDrawBuffers( GLsizei( pFBO->m_nDrawBufferCount ), pFBO->m_DrawBuffers );
		else
			pGL->glDrawBuffer( GL_BACK );
		break;
	case GL_READ_FRAMEBUFFER:
		pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, nName );
		m_pBoundReadFBO = pFBO;
		break;
	case GL_DRAW_FRAMEBUFFER:
		pGL->glBindFramebuffer( GL_DRAW_FRAMEBUFFER, nName );
		m_pBoundDrawFBO = pFBO;
		break;
	default:
		break;
	}
}

void GLMContext::BindTexToUnit( CGLMTex *pTex, int nUnit )
{
	GLEntryPoints_t *pGL = GLMGL();
	if ( m_nActiveTexUnit != nUnit )
	{
		pGL->glActiveTexture( GL_TEXTURE0 + nUnit );
		m_nActiveTexUnit = nUnit;
	}
	static const GLenum s_Targets[] = { GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP,
		GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP_ARRAY };
	const bool bCubeArrays = HasCubeMapArrays();
	for ( GLenum nTarget : s_Targets )
	{
		if ( nTarget == GL_TEXTURE_CUBE_MAP_ARRAY && !bCubeArrays )
			continue;
		if ( pTex && nTarget == pTex->m_nTexGLTarget )
			continue;
		pGL->glBindTexture( nTarget, 0 );
	}
	if ( pTex )
		pGL->glBindTexture( pTex->m_nTexGLTarget, pTex->m_nTexName );
	m_TexUnits[nUnit].m_pBoundTex = pTex;
}

void GLMContext::BindBuffer( int nTarget, CGLMBuffer *pBuffer, bool bForce )
{
	const uint32_t nName = pBuffer ? pBuffer->m_nHandle : 0;
	if ( !bForce && m_BoundBuffers[nTarget] == nName )
		return;
	m_BoundBuffers[nTarget] = nName;
	GLMGL()->glBindBuffer( s_BufferTargets[nTarget], nName );
}
