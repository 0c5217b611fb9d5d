/*
 * Keeps what is attached to a GL framebuffer in step with the record in m_Attach, the attach
 * counts of the textures and the list of draw buffers. TexAttach and TexDetach both bind the
 * framebuffer through the context first, and attaching goes through a detach, so a point gives up
 * its old texture before it takes a new one. The calls differ by texture target, and DetachGL
 * mirrors the choice TexAttach made. The draw-buffer list is only computed here, not sent to GL.
 */
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmfbo.h"

#include <cstddef>

#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmtex.h"
#include "plin0/dbg.h"
#include "plin1/fatalerror.h"
#include "rendercore/rendersystemlog.h"

uint32_t GLMAttachmentEnumForIndex( int nIndex )
{
	switch ( nIndex )
	{
	case kAttColor0:
	case kAttColor1:
	case kAttColor2:
	case kAttColor3:
		// Relies on kAttColor0 to kAttColor3 being 0 to 3: index 2 gives GL_COLOR_ATTACHMENT2.
		return GL_COLOR_ATTACHMENT0 + uint32_t( nIndex );
	case kAttDepth:
		return GL_DEPTH_ATTACHMENT;
	case kAttStencil:
		return GL_STENCIL_ATTACHMENT;
	case kAttDepthStencil:
		return GL_DEPTH_STENCIL_ATTACHMENT;
	default:
		Plin1_Fatal( LOG_RENDERSYSTEM, "Framebuffer attachment index %d is out of range", nIndex );
	}
}

CGLMFBO::CGLMFBO( GLMContext *pContext ) : m_pContext( pContext ), m_nName( 0 ), m_Attach{}, m_DrawBuffers{}, m_nDrawBufferCount( 0 ), m_nBlitAttachName( 0 ), m_nBlitAttachLevel( 0 ), m_nBlitAttachLayer( 0 )
{
	GLMGL()->glGenFramebuffers( 1, &m_nName );
}

CGLMFBO::~CGLMFBO()
{
	// Lowers the attach count of the textures still held. TexDetach binds through m_pContext, so
	// the context must still exist and the name must not yet be deleted.
	for ( int i = 0; i < kAttCount; ++i )
	{
		if ( m_Attach[i].m_pTex )
			TexDetach( i, GL_FRAMEBUFFER );
	}
	GLMGL()->glDeleteFramebuffers( 1, &m_nName );
	m_pContext = nullptr;
	m_nName = 0;
}

void CGLMFBO::TexAttach( const GLMFBOTexAttachParams &params, int nIndex, uint32_t nTarget )
{
	const GLenum nAttachment = GLMAttachmentEnumForIndex( nIndex );
	m_pContext->BindFramebuffer( this, nTarget );
	// Balances the old texture's count, also when the same texture is attached again.
	TexDetach( nIndex, nTarget );
	CGLMTex *pTex = params.m_pTex;
	// With no texture the call is a plain detach, and TexDetach has already rebuilt the draw
	// buffers.
	if ( !pTex )
		return;

	GLEntryPoints_t *pGL = GLMGL();
	switch ( pTex->m_nTexGLTarget )
	{
	// GL numbers the six faces consecutively from positive X, so face 3 is negative Y.
	case GL_TEXTURE_CUBE_MAP:
		pGL->glFramebufferTexture2D( nTarget, nAttachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + params.m_nFace, pTex->m_nTexName,
			GLint( params.m_nMip ) );
		break;
	case GL_TEXTURE_2D_ARRAY:
		pGL->glFramebufferTextureLayer( nTarget, nAttachment, pTex->m_nTexName, GLint( params.m_nMip ), GLint( params.m_nZslice ) );
		break;
	case GL_TEXTURE_3D:
		pGL->glFramebufferTexture3D( nTarget, nAttachment, GL_TEXTURE_3D, pTex->m_nTexName, GLint( params.m_nMip ),
			GLint( params.m_nZslice ) );
		break;
	case GL_TEXTURE_2D:
	case GL_TEXTURE_2D_MULTISAMPLE:
		// A texture without the sampleable flag is attached through its renderbuffer, where mip,
		// face and slice play no part.
		if ( pTex->m_pLayout->m_Key.m_nTexFlags & kGLMTexSampleableRT )
		{
			pGL->glFramebufferTexture2D( nTarget, nAttachment, pTex->m_nTexGLTarget, pTex->m_nTexName, GLint( params.m_nMip ) );
		}
		else
		{
			pGL->glBindRenderbuffer( GL_RENDERBUFFER, pTex->m_nRBOName );
			pGL->glFramebufferRenderbuffer( nTarget, nAttachment, GL_RENDERBUFFER, pTex->m_nRBOName );
			pGL->glBindRenderbuffer( GL_RENDERBUFFER, 0 );
			pTex->ForceRBODirty();
		}
		break;
	default:
		// Recorded and counted; no GL attachment for other targets.
		break;
	}
	// The record and the count change together; TexDetach undoes both.
	m_Attach[nIndex] = params;
	++pTex->m_nRTAttachCount;
	RebuildDrawBuffers();
}

// Needs a texture recorded at the point and this framebuffer bound to nTarget; TexDetach sees to
// both. The recorded texture selects the kind of call, which then attaches name 0.
void CGLMFBO::DetachGL( int nIndex, uint32_t nTarget )
{
	const GLenum nAttachment = GLMAttachmentEnumForIndex( nIndex );
	CGLMTex *pTex = m_Attach[nIndex].m_pTex;
	GLEntryPoints_t *pGL = GLMGL();
	switch ( pTex->m_nTexGLTarget )
	{
	case GL_TEXTURE_CUBE_MAP:
		pGL->glFramebufferTexture2D( nTarget, nAttachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, 0 );
		break;
	case GL_TEXTURE_2D_ARRAY:
		pGL->glFramebufferTextureLayer( nTarget, nAttachment, 0, 0, 0 );
		break;
	case GL_TEXTURE_3D:
		pGL->glFramebufferTexture3D( nTarget, nAttachment, GL_TEXTURE_3D, 0, 0, 0 );
		break;
	case GL_TEXTURE_2D:
	case GL_TEXTURE_2D_MULTISAMPLE:
		if ( pTex->m_pLayout->m_Key.m_nTexFlags & kGLMTexSampleableRT )
		{
			pGL->glFramebufferTexture2D( nTarget, nAttachment, pTex->m_nTexGLTarget, 0, 0 );
		}
		else
		{
			// On the target the framebuffer was bound to: a detach through GL_FRAMEBUFFER
			// would hit whatever is bound for drawing.
			pGL->glBindRenderbuffer( GL_RENDERBUFFER, 0 );
			pGL->glFramebufferRenderbuffer( nTarget, nAttachment, GL_RENDERBUFFER, 0 );
		}
		break;
	default:
		break;
	}
}

void CGLMFBO::TexDetach( int nIndex, uint32_t nTarget )
{
	// Called for its range check alone, before nIndex is used on m_Attach.
	GLMAttachmentEnumForIndex( nIndex );
	m_pContext->BindFramebuffer( this, nTarget );
	if ( CGLMTex *pTex = m_Attach[nIndex].m_pTex )
	{
		DetachGL( nIndex, nTarget );
		// Cleared after DetachGL, which still reads the record; pTex keeps the texture for the
		// count.
		m_Attach[nIndex] = GLMFBOTexAttachParams{};
		--pTex->m_nRTAttachCount;
	}
	RebuildDrawBuffers();
}

void CGLMFBO::TexScrub( CGLMTex *pTex )
{
	// Goes through all points, as one texture may be attached at several.
	for ( int i = 0; i < kAttCount; ++i )
	{
		if ( m_Attach[i].m_pTex == pTex )
			TexDetach( i, GL_DRAW_FRAMEBUFFER );
	}
}

bool CGLMFBO::IsFullyValid()
{
	// GL_FRAMEBUFFER covers both drawing and reading, and the framebuffer stays bound afterwards.
	m_pContext->BindFramebuffer( this, GL_FRAMEBUFFER );
	if ( GLMGL()->glCheckFramebufferStatus( GL_FRAMEBUFFER ) == GL_FRAMEBUFFER_COMPLETE )
		return true;
	if ( Plat_IsInDebugSessionRaw() )
		DebuggerBreak();
	return false;
}

// Packs the occupied colour points without gaps: textures at 0 and 2 give attachments 0 and 2 with
// a count of 2. Entries past the count are leftovers.
void CGLMFBO::RebuildDrawBuffers()
{
	m_nDrawBufferCount = 0;
	for ( int i = kAttColor0; i <= kAttColor3; ++i )
	{
		if ( m_Attach[i].m_pTex )
			m_DrawBuffers[m_nDrawBufferCount++] = GL_COLOR_ATTACHMENT0 + uint32_t( i );
	}
}

// ---- layout ----

static_assert( offsetof( GLMFBOTexAttachParams, m_nFace ) == 8 && offsetof( GLMFBOTexAttachParams, m_nZslice ) == 16 );
static_assert( sizeof( GLMFBOTexAttachParams ) == 24 );
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct GLMFBOLayoutCheck
{
	static_assert( offsetof( CGLMFBO, m_nName ) == 8 && offsetof( CGLMFBO, m_Attach ) == 16 );
	// Seven points of 24 bytes from offset 16 end at 184, and four 4-byte draw buffers bring the
	// count to 200.
	static_assert( offsetof( CGLMFBO, m_DrawBuffers ) == 16 + kAttCount * 24 && offsetof( CGLMFBO, m_nDrawBufferCount ) == 200 );
};
#pragma GCC diagnostic pop
