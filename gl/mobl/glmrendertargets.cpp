// GLMContext's render targets and framebuffer cache, and its clears, blits and resolves.
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmcontext.h"

#include <cstring>

#include "gl/mobl/glmfbo.h"
#include "gl/mobl/glmformats.h"
#include "plin1/convar.h"

namespace
{
// Groups of formats that share an attachment point and a set of blit mask bits.
enum
{
	kClassColor = 0,
	kClassDepth = 1,
	kClassDepthStencil = 2,
};

// Derives the class and the matching glBlitFramebuffer mask from the GL data format. Every format
// other than the two depth ones counts as color.
int FormatClass( const CGLMTex *pTex, uint32_t *pnMask )
{
	switch ( pTex->m_pLayout->m_pFormat->m_nGLDataFormat )
	{
	case GL_DEPTH_COMPONENT:
		*pnMask = GL_DEPTH_BUFFER_BIT;
		return kClassDepth;
	case GL_DEPTH_STENCIL:
		*pnMask = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
		return kClassDepthStencil;
	default:
		*pnMask = GL_COLOR_BUFFER_BIT;
		return kClassColor;
	}
}

GLenum ClassAttachment( int nClass )
{
	return nClass == kClassDepth ? GL_DEPTH_ATTACHMENT : nClass == kClassDepthStencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
}

bool IsMultisampled( const CGLMTex *pTex )
{
	return ( pTex->m_pLayout->m_Key.m_nTexFlags & kGLMTexMultisampled ) != 0;
}

int Mip0Width( const CGLMTex *pTex )
{
	return int( pTex->m_pLayout->m_pSlices[0].m_nXSize );
}
int Mip0Height( const CGLMTex *pTex )
{
	return int( pTex->m_pLayout->m_pSlices[0].m_nYSize );
}
} // namespace

// A strict order over the whole key, as the sorted cache needs: each color texture with its
// selector, then the depth texture with its selector. Pointers are compared as integers because <
// on unrelated pointers has no defined order. Two keys that differ just in the first color
// selector, 0 and 1, are separate entries.
bool GLMFBOKeyLess( const GLMFBOKey_t &a, const GLMFBOKey_t &b )
{
	for ( int i = 0; i < 4; ++i )
	{
		if ( a.m_pColor[i] != b.m_pColor[i] )
			return uint64_t( uintptr_t( a.m_pColor[i] ) ) < uint64_t( uintptr_t( b.m_pColor[i] ) );
		if ( a.m_nColorSelector[i] != b.m_nColorSelector[i] )
			return a.m_nColorSelector[i] < b.m_nColorSelector[i];
	}
	if ( a.m_pDepthStencil != b.m_pDepthStencil )
		return uint64_t( uintptr_t( a.m_pDepthStencil ) ) < uint64_t( uintptr_t( b.m_pDepthStencil ) );
	return a.m_nDepthStencilSelector < b.m_nDepthStencilSelector;
}

// --- framebuffer objects ----------------------------------------------------------------

CGLMFBO *GLMContext::NewFBO()
{
	// Every framebuffer made here is listed in m_FBOs, so it has to be destroyed through DelFBO,
	// which takes it off that list.
	CGLMFBO *pFBO = new CGLMFBO( this );
	m_FBOs.AddToTail( pFBO );
	return pFBO;
}

// Removes every trace of the framebuffer from the context: the drawing pointer, cache entries, the
// list and the two bound mirrors. Null is ignored.
void GLMContext::DelFBO( CGLMFBO *pFBO )
{
	if ( !pFBO )
		return;
	if ( m_pDrawingFBO == pFBO )
		m_pDrawingFBO = nullptr;
	// A cached framebuffer deleted from outside the cache takes its entry with it, so that
	// no set maps to a deleted framebuffer.
	for ( uint16_t i = m_FBOCache.FirstInorder(); i != m_FBOCache.InvalidIndex(); )
	{
		// Read before the removal, since an index cannot be followed once its entry is gone.
		const uint16_t nNext = m_FBOCache.NextInorder( i );
		if ( m_FBOCache[i].m_pFBO == pFBO )
		{
			m_FBOCache.RemoveAt( i );
			m_bRenderTargetsDirty = true;
		}
		i = nNext;
	}
	const int nIndex = m_FBOs.Find( pFBO );
	if ( nIndex >= 0 )
		m_FBOs.FastRemove( nIndex );
	// Detaching binds the framebuffer, so the mirrors are put right after the destruction.
	delete pFBO;
	// Only the pointer value is compared here, as the object no longer exists. Binding null also
	// brings GL and the mirror back into agreement.
	if ( m_pBoundReadFBO == pFBO )
		BindFramebuffer( nullptr, GL_READ_FRAMEBUFFER );
	if ( m_pBoundDrawFBO == pFBO )
		BindFramebuffer( nullptr, GL_DRAW_FRAMEBUFFER );
}

// All changes of the framebuffer binding go through here so that m_pBoundReadFBO and
// m_pBoundDrawFBO match GL. Null stands for the window's framebuffer.
void GLMContext::BindFramebuffer( CGLMFBO *pFBO, uint32_t nTarget )
{
	GLEntryPoints_t *pGL = GLMGL();
	const GLuint nName = pFBO ? pFBO->m_nName : 0;
	switch ( nTarget )
	{
	case GL_FRAMEBUFFER:
		pGL->glBindFramebuffer( GL_FRAMEBUFFER, nName );
		m_pBoundReadFBO = m_pBoundDrawFBO = pFBO;
		// The draw buffer list is set only for the combined target. Code that binds
		// GL_DRAW_FRAMEBUFFER alone has to choose its draw buffer itself where it matters.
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

// --- render targets ---------------------------------------------------------------------

void GLMContext::SetColorRenderTarget( int nIndex, CGLMTex *pTex, uint32_t nSelector )
{
	if ( nIndex < 0 || nIndex > 3 )
		return;
	if ( m_pColorTargets[nIndex] == pTex && m_nColorSelectors[nIndex] == nSelector )
		return;
	// The new reference is taken before the old one is released. When the same texture is set with
	// another selector, the reverse order could drop its count to zero and destroy it.
	if ( pTex )
		pTex->AddRef();
	CGLMTex *pOld = m_pColorTargets[nIndex];
	m_pColorTargets[nIndex] = pTex;
	m_nColorSelectors[nIndex] = nSelector;
	// Nothing is bound yet. Several target changes in a row cost one framebuffer lookup, made by
	// UpdateFramebufferBinding when Clear or another user finds the flag set.
	m_bRenderTargetsDirty = true;
	if ( pOld )
		pOld->Release();
}

void GLMContext::SetDepthStencilRenderTarget( CGLMTex *pTex, uint32_t nSelector )
{
	if ( m_pDepthStencilTarget == pTex && m_nDepthStencilSelector == nSelector )
		return;
	// A new selector on the same texture reaches this point as well, so the reference is again
	// added before the old one is dropped.
	if ( pTex )
		pTex->AddRef();
	CGLMTex *pOld = m_pDepthStencilTarget;
	m_pDepthStencilTarget = pTex;
	m_nDepthStencilSelector = nSelector;
	m_bRenderTargetsDirty = true;
	if ( pOld )
		pOld->Release();
}

int GLMContext::GetInternalColorTarget( CGLMTex **ppTex )
{
	if ( !ppTex )
		return 0;
	*ppTex = m_pInternalColorTarget;
	if ( !m_pInternalColorTarget )
		return 0;
	// The caller receives a reference of its own and has to release it. When there is no such
	// target, the output is null and the result 0.
	m_pInternalColorTarget->AddRef();
	return 1;
}

int GLMContext::GetInternalDepthStencilTarget( CGLMTex **ppTex )
{
	if ( !ppTex )
		return 0;
	*ppTex = m_pInternalDepthStencilTarget;
	if ( !m_pInternalDepthStencilTarget )
		return 0;
	// As with the color target, the caller must release this reference.
	m_pInternalDepthStencilTarget->AddRef();
	return 1;
}

// Finds or builds the framebuffer for the current set of targets. A set used before costs a lookup
// and a bind; a new one gets its own framebuffer, which stays cached until it is purged or
// deleted.
void GLMContext::UpdateFramebufferBinding()
{
	FBOCacheEntry_t entry{};
	for ( int i = 0; i < 4; ++i )
	{
		entry.m_Key.m_pColor[i] = m_pColorTargets[i];
		// An empty slot always has selector 0 in the key. Otherwise a number left over from an
		// earlier texture, say 3 instead of 0, would create a second framebuffer for the same set.
		entry.m_Key.m_nColorSelector[i] = m_pColorTargets[i] ? int32_t( m_nColorSelectors[i] ) : 0;
	}
	entry.m_Key.m_pDepthStencil = m_pDepthStencilTarget;
	entry.m_Key.m_nDepthStencilSelector = m_pDepthStencilTarget ? int32_t( m_nDepthStencilSelector ) : 0;

	const uint16_t nFound = m_FBOCache.Find( entry );
	if ( nFound != m_FBOCache.InvalidIndex() )
	{
		m_pDrawingFBO = m_FBOCache[nFound].m_pFBO;
	}
	else
	{
		CGLMFBO *pFBO = NewFBO();
		entry.m_pFBO = pFBO;
		m_FBOCache.Insert( entry );
		for ( int i = 0; i < 4; ++i )
		{
			CGLMTex *pTex = m_pColorTargets[i];
			if ( !pTex )
				continue;
			GLMFBOTexAttachParams params{ pTex, 0, m_nColorSelectors[i], 0 };
			// The selector of a 2D array texture goes into the last field and that of other
			// textures into the third, so one stored number serves both kinds.
			if ( pTex->m_nTexGLTarget == GL_TEXTURE_2D_ARRAY )
				params = GLMFBOTexAttachParams{ pTex, 0, 0, m_nColorSelectors[i] };
			pFBO->TexAttach( params, kAttColor0 + i, GL_FRAMEBUFFER );
		}
		if ( CGLMTex *pDS = m_pDepthStencilTarget )
		{
			const GLMFBOTexAttachParams params{ pDS, 0, 0, m_nDepthStencilSelector };
			// A format that carries stencil is attached to the combined point; a plain depth
			// format has no stencil part to offer there.
			const bool bStencil = pDS->m_pLayout->m_pFormat->m_nGLDataFormat == GL_DEPTH_STENCIL;
			pFBO->TexAttach( params, bStencil ? kAttDepthStencil : kAttDepth, GL_FRAMEBUFFER );
		}
		m_pDrawingFBO = pFBO;
	}
	// Done for cached framebuffers too, because the combined bind also sets the draw buffer list
	// and both mirrors.
	BindFramebuffer( m_pDrawingFBO, GL_FRAMEBUFFER );
	m_bRenderTargetsDirty = false;
}

// Collects the framebuffers and empties the cache before deleting any. DelFBO searches the cache
// itself, so it would otherwise remove entries during this walk.
void GLMContext::PurgeFBOCache()
{
	CUtlVector<CGLMFBO *> fbos;
	for ( int i = 0; i < m_FBOCache.NumAllocated(); ++i )
	{
		if ( m_FBOCache.IsValidIndex( uint16_t( i ) ) )
			fbos.AddToTail( m_FBOCache[uint16_t( i )].m_pFBO );
	}
	m_FBOCache.RemoveAll();
	for ( int i = 0; i < fbos.Count(); ++i )
		DelFBO( fbos[i] );
	m_bRenderTargetsDirty = true;
}

// Drops each cached framebuffer that uses the texture as a color or depth target, so that a later
// texture at the same address cannot match an old key.
void GLMContext::PurgeFBOsForTex( CGLMTex *pTex )
{
	// The keys are copied in a first pass and looked up again in the second, because removing an
	// entry would upset the walk and the references into the cache.
	CUtlVector<GLMFBOKey_t> keys;
	for ( uint16_t i = m_FBOCache.FirstInorder(); i != m_FBOCache.InvalidIndex(); i = m_FBOCache.NextInorder( i ) )
	{
		const GLMFBOKey_t &key = m_FBOCache[i].m_Key;
		bool bUses = key.m_pDepthStencil == pTex;
		for ( int c = 0; c < 4; ++c )
			bUses = bUses || key.m_pColor[c] == pTex;
		if ( bUses )
			keys.AddToTail( key );
	}
	for ( int k = 0; k < keys.Count(); ++k )
	{
		FBOCacheEntry_t search{};
		search.m_Key = keys[k];
		const uint16_t nFound = m_FBOCache.Find( search );
		if ( nFound == m_FBOCache.InvalidIndex() )
			continue;
		CGLMFBO *pFBO = m_FBOCache[nFound].m_pFBO;
		m_FBOCache.RemoveAt( nFound );
		DelFBO( pFBO );
		m_bRenderTargetsDirty = true;
	}
}

// Replaces the internal color and depth textures and makes them the current targets. It returns 0
// as soon as a texture cannot be made or the framebuffer is not valid; m_DisplayParams is updated
// only after both checks have passed.
int GLMContext::RecreateInternalRenderTargets( const GLMDisplayParams_t &params )
{
	// Gives up the context's own reference. A target slot that still holds the old texture has a
	// separate one, which goes when the slot is set below.
	if ( m_pInternalColorTarget )
		m_pInternalColorTarget->Release();
	m_pInternalColorTarget = NewRenderTargetTex( int( params.m_nWidth ), int( params.m_nHeight ), int( params.m_nColorFormat ),
		params.m_nMultisampleType, false, "InternalRT0" );
	if ( !m_pInternalColorTarget )
		return 0;
	// The old depth target is taken off first, so the new color texture is not paired with a depth
	// buffer of the former size.
	SetDepthStencilRenderTarget( nullptr, 0 );
	SetColorRenderTarget( 0, m_pInternalColorTarget, 0 );
	if ( m_pInternalDepthStencilTarget )
		m_pInternalDepthStencilTarget->Release();
	m_pInternalDepthStencilTarget = NewDepthStencilTex( int( params.m_nWidth ), int( params.m_nHeight ), int( params.m_nDepthFormat ),
		params.m_nMultisampleType, false, nullptr );
	if ( !m_pInternalDepthStencilTarget )
		return 0;
	SetDepthStencilRenderTarget( m_pInternalDepthStencilTarget, 0 );
	// Bound right away, not at the next draw, because the validity test needs the finished
	// framebuffer.
	UpdateFramebufferBinding();
	if ( !m_pDrawingFBO->IsFullyValid() )
		return 0;
	InitDefaultRenderState( params );
	// The window pointer is carried over, as the rest of the structure is overwritten by the
	// caller's values.
	SDL_Window *pWindow = m_DisplayParams.m_pWindow;
	m_DisplayParams = params;
	m_DisplayParams.m_pWindow = pWindow;
	return 1;
}

// --- clears -----------------------------------------------------------------------------

void GLMContext::Clear( int nRTCount, uint32_t nFlags, const float ( *pColors )[4], float flDepth, int32_t nStencil )
{
	// glClearBuffer works on the bound framebuffer, so pending target changes must be applied
	// first.
	if ( m_bRenderTargetsDirty )
		UpdateFramebufferBinding();
	// A clear counts as a draw. CGLMQuery compares this counter at start and stop, so an occlusion
	// query around a clear alone is not refused as empty.
	++g_nGLMGlobalDrawCounter;
	++m_nDrawCounter;
	GLEntryPoints_t *pGL = GLMGL();
	for ( int i = 0; i < nRTCount && i < 4; ++i )
	{
		// Bits 0 to 3 choose the color targets, 0x100 depth and 0x200 stencil. Flags 0x305 with a
		// count of 3 clear colors 0 and 2, depth and stencil. A color is read from pColors only
		// for a chosen target.
		if ( !( nFlags & ( 1u << i ) ) )
			continue;
		const uint8_t *pMask = m_Mirror.m_ColorMask[i];
		// Clears obey the write mask, so it is opened for the clear and then set back from the
		// mirror, which is not changed in between.
		pGL->glColorMaski( GLuint( i ), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE );
		pGL->glClearBufferfv( GL_COLOR, i, pColors[i] );
		pGL->glColorMaski( GLuint( i ), pMask[0] != 0, pMask[1] != 0, pMask[2] != 0, pMask[3] != 0 );
	}
	const uint32_t nDS = nFlags & 0x300;
	const bool bDepthMask = m_Mirror.m_bDepthMask != 0;
	const uint32_t nStencilMask = m_Mirror.m_nStencilWriteMask;
	// The depth and stencil masks limit clears as well. Each is opened only when its part is
	// cleared, and the same test decides below whether it is put back.
	if ( nDS & 0x100 )
		pGL->glDepthMask( GL_TRUE );
	if ( nDS & 0x200 )
		pGL->glStencilMask( 0xFFFFFFFF );
	// Depth and stencil together are cleared by one combined call; the single forms serve the case
	// where the other part must keep its contents.
	if ( nDS == 0x300 )
		pGL->glClearBufferfi( GL_DEPTH_STENCIL, 0, flDepth, nStencil );
	else if ( nDS == 0x100 )
		pGL->glClearBufferfv( GL_DEPTH, 0, &flDepth );
	else if ( nDS == 0x200 )
		pGL->glClearBufferiv( GL_STENCIL, 0, &nStencil );
	if ( nDS & 0x100 )
		pGL->glDepthMask( bDepthMask ? GL_TRUE : GL_FALSE );
	if ( nDS & 0x200 )
		pGL->glStencilMask( nStencilMask );
}

// --- blit attachments ---------------------------------------------------------------------

namespace
{
CGLMFBO *BoundFBOFor( GLMContext *pCtx, GLenum nTarget )
{
	return nTarget == GL_READ_FRAMEBUFFER ? pCtx->m_pBoundReadFBO : pCtx->m_pBoundDrawFBO;
}

// Empties all the attachment points used for blits. The scratch framebuffers serve color and depth
// in turn, and a leftover attachment with another sample count could make the next combination
// incomplete.
void ClearFBOAttachments( GLMContext *pCtx, GLenum nTarget )
{
	GLEntryPoints_t *pGL = GLMGL();
	static const GLenum s_Attachments[] = { GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT, GL_DEPTH_STENCIL_ATTACHMENT };
	for ( GLenum nAttachment : s_Attachments )
	{
		pGL->glFramebufferRenderbuffer( nTarget, nAttachment, GL_RENDERBUFFER, 0 );
		pGL->glFramebufferTexture2D( nTarget, nAttachment, GL_TEXTURE_2D, 0, 0 );
	}
	// Whatever was attached is gone, so the next attachment must be made.
	if ( CGLMFBO *pFBO = BoundFBOFor( pCtx, nTarget ) )
		pFBO->m_nBlitAttachName = 0;
}

// Attaches to whichever framebuffer is bound to nTarget, so the bind must come first. The
// attachment tag is not updated here; AttachEnd does that for itself.
void AttachRenderbufferToFBO( GLenum nTarget, int nClass, GLuint nRenderbuffer )
{
	GLEntryPoints_t *pGL = GLMGL();
	pGL->glBindRenderbuffer( GL_RENDERBUFFER, nRenderbuffer );
	pGL->glFramebufferRenderbuffer( nTarget, ClassAttachment( nClass ), GL_RENDERBUFFER, nRenderbuffer );
	pGL->glBindRenderbuffer( GL_RENDERBUFFER, 0 );
}

void AttachTexToFBO( CGLMFBO *pFBO, GLenum nTarget, GLenum nTexTarget, int nClass, GLuint nName, int nLevel, int nLayer )
{
	// The tag on the framebuffer records what was attached last, which spares repeated blits of
	// one texture the GL call. It holds as long as other code that changes the attachment resets
	// it.
	if ( pFBO && pFBO->m_nBlitAttachName == nName && pFBO->m_nBlitAttachLevel == nLevel && pFBO->m_nBlitAttachLayer == nLayer )
		return;
	GLEntryPoints_t *pGL = GLMGL();
	const GLenum nAttachment = ClassAttachment( nClass );
	switch ( nTexTarget )
	{
	case GL_TEXTURE_2D:
	case GL_TEXTURE_2D_MULTISAMPLE: pGL->glFramebufferTexture2D( nTarget, nAttachment, nTexTarget, nName, nLevel ); break;
	// A 3D texture takes nLayer as its depth slice and an array texture as its layer; the plain 2D
	// targets ignore it.
	case GL_TEXTURE_3D: pGL->glFramebufferTexture3D( nTarget, nAttachment, nTexTarget, nName, nLevel, nLayer ); break;
	case GL_TEXTURE_2D_ARRAY:
	case GL_TEXTURE_CUBE_MAP_ARRAY: pGL->glFramebufferTextureLayer( nTarget, nAttachment, nName, nLevel, nLayer ); break;
	// Leaves before the tag is written, since nothing was attached.
	default: return;
	}
	if ( pFBO )
	{
		pFBO->m_nBlitAttachName = nName;
		pFBO->m_nBlitAttachLevel = nLevel;
		pFBO->m_nBlitAttachLayer = nLayer;
	}
}

// One end of a blit: the renderbuffer when the texture has one, else the texture itself.
void AttachEnd( CGLMFBO *pFBO, GLenum nTarget, CGLMTex *pTex, int nClass, int nLevel, int nLayer )
{
	if ( pTex->m_nRBOName )
	{
		// Renderbuffer names are marked with the top bit so they never match a texture's.
		const uint32_t nTag = pTex->m_nRBOName | 0x80000000u;
		// Renderbuffer 5 is tagged 0x80000005. Level and layer are not compared, because a
		// renderbuffer has neither.
		if ( pFBO->m_nBlitAttachName != nTag )
		{
			AttachRenderbufferToFBO( nTarget, nClass, pTex->m_nRBOName );
			pFBO->m_nBlitAttachName = nTag;
			pFBO->m_nBlitAttachLevel = 0;
			pFBO->m_nBlitAttachLayer = 0;
		}
		return;
	}
	AttachTexToFBO( pFBO, nTarget, pTex->m_nTexGLTarget, nClass, pTex->m_nTexName, nLevel, nLayer );
}
} // namespace

// Gives each texture one framebuffer for reading and one for drawing, made on first use. The
// reference binds to the texture's own member, so the new framebuffer is stored there and found by
// the next blit.
CGLMFBO *GLMContext::TexOwnFBO( CGLMTex *pTex, bool bDraw, bool *pbNew )
{
	CGLMFBO *&pFBO = bDraw ? pTex->m_pBlitDrawFBO : pTex->m_pBlitReadFBO;
	*pbNew = pFBO == nullptr;
	if ( !pFBO )
		pFBO = NewFBO();
	return pFBO;
}

// Opens the write mask of color target 0 in both GL and the mirror. There is one save slot, so a
// second call before RestoreColorMask0 would overwrite the saved mask with the opened one.
void GLMContext::ForceColorMask0()
{
	uint32_t nMask = 0;
	memcpy( &nMask, m_Mirror.m_ColorMask[0], 4 );
	m_nSavedColorMask0 = nMask;
	memset( m_Mirror.m_ColorMask[0], 0xFF, 4 );
	GLMGL()->glColorMaski( 0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE );
}

void GLMContext::RestoreColorMask0()
{
	memcpy( m_Mirror.m_ColorMask[0], &m_nSavedColorMask0, 4 );
	const uint8_t *m = m_Mirror.m_ColorMask[0];
	GLMGL()->glColorMaski( 0, m[0] != 0, m[1] != 0, m[2] != 0, m[3] != 0 );
}

// --- blits ------------------------------------------------------------------------------

void GLMContext::BlitTex( CGLMTex *pSrc, const int32_t *pSrcRect, int nSrcLevel, int nSrcLayer, CGLMTex *pDst, const int32_t *pDstRect,
	int nDstLevel, int nDstLayer, uint32_t nFilter )
{
	// Rectangles hold x0, y0, x1, y1. A null pDst means the window's back buffer, but pDstRect is
	// needed even then.
	GLEntryPoints_t *pGL = GLMGL();
	uint32_t nMask = 0;
	const int nClass = FormatClass( pSrc, &nMask );
	if ( pDst && nClass != kClassColor )
	{
		uint32_t nDstMask = 0;
		// glBlitFramebuffer copies depth only to depth, so a depth source for a color destination
		// is drawn with a shader. The call comes before ForceColorMask0, because the shader path
		// saves the mask in the same slot.
		if ( pDst->m_pLayout->m_pFormat->m_nGLDataFormat != pSrc->m_pLayout->m_pFormat->m_nGLDataFormat &&
			 FormatClass( pDst, &nDstMask ) == kClassColor )
		{
			BlitTexWithShader( pSrc, pSrcRect, pDst, pDstRect, nClass, nMask, nFilter );
			return;
		}
	}
	ForceColorMask0();
	// Signed sizes are compared, so a mirrored copy counts as scaled as well: 0 to 64 gives 64,
	// while 64 to 0 gives -64.
	const bool bScaled = ( pSrcRect[2] - pSrcRect[0] ) != ( pDstRect[2] - pDstRect[0] ) ||
		( pSrcRect[3] - pSrcRect[1] ) != ( pDstRect[3] - pDstRect[1] );

	// The renderer record carries no "cannot resolve flipped" flag: no known driver sets it.
	const bool bCantResolveFlipped = false;
	bool bTwoStep = false;
	// A copy of equal size maps pixel to pixel and needs no filter.
	uint32_t nBlitFilter = bScaled ? nFilter : GL_NEAREST;
	if ( IsMultisampled( pSrc ) )
	{
		// A copy to the window turns the image over in y. When the flipped resolve is ruled out,
		// the samples are resolved upright first and turned by a second blit.
		if ( !pDst && ( gl_cannot_resolve_flipped.GetInt() || ( !gl_can_resolve_flipped.GetInt() && bCantResolveFlipped ) ) )
		{
			bTwoStep = true;
		}
		else if ( bScaled )
		{
			if ( m_Caps.m_bNoScaledMultisampleBlit )
			{
				bTwoStep = true;
			}
			else
			{
				// Enlarging means that neither axis shrinks. From 640x480, a target of 1280x720
				// uses the magnify setting and one of 1280x240 the minify setting.
				const bool bMagnify = ( pSrcRect[2] - pSrcRect[0] ) <= ( pDstRect[2] - pDstRect[0] ) &&
					( pSrcRect[3] - pSrcRect[1] ) <= ( pDstRect[3] - pDstRect[1] );
				const int nMode = bMagnify ? gl_magnify_resolve_mode.GetInt() : gl_minify_resolve_mode.GetInt();
				const bool bExt = pGL->m_bHave_GL_EXT_framebuffer_multisample_blit_scaled;
				if ( nMode == 1 )
					nBlitFilter = bExt ? GL_SCALED_RESOLVE_FASTEST_EXT : GL_LINEAR;
				else if ( nMode == 2 )
					nBlitFilter = bExt ? GL_SCALED_RESOLVE_NICEST_EXT : GL_LINEAR;
				else
					bTwoStep = true;
			}
		}
	}
	// The scissor box clips the destination of a blit, so the test is off until the copy is done.
	// The mirror changes with it so that both agree throughout.
	const bool bScissor = m_Mirror.m_nScissorTest != 0;
	if ( bScissor )
	{
		m_Mirror.m_nScissorTest = 0;
		pGL->glDisable( GL_SCISSOR_TEST );
	}
	CGLMTex *pSavedTex = nullptr;
	const int nActive = m_nActiveTexUnit;
	// The active unit gives up its texture during the blit and gets it back at the end. A negative
	// index means that no unit is active and nothing needs saving.
	if ( nActive >= 0 )
	{
		pSavedTex = m_TexUnits[nActive].m_pBoundTex;
		BindTexToUnit( nullptr, nActive );
	}

	if ( bTwoStep )
	{
		// First step: the source's renderbuffer is resolved at equal size into level 0 of the
		// source's own texture. The final blit then reads this single-sampled texture and is free
		// to scale or flip it.
		BindFramebuffer( m_pScratchFBO[0], GL_READ_FRAMEBUFFER );
		ClearFBOAttachments( this, GL_READ_FRAMEBUFFER );
		AttachRenderbufferToFBO( GL_READ_FRAMEBUFFER, nClass, pSrc->m_nRBOName );
		BindFramebuffer( m_pScratchFBO[1], GL_DRAW_FRAMEBUFFER );
		ClearFBOAttachments( this, GL_DRAW_FRAMEBUFFER );
		AttachTexToFBO( m_pScratchFBO[1], GL_DRAW_FRAMEBUFFER, GL_TEXTURE_2D, nClass, pSrc->m_nTexName, 0, 0 );
		pGL->glBlitFramebuffer( 0, 0, Mip0Width( pSrc ), Mip0Height( pSrc ), 0, 0, Mip0Width( pSrc ), Mip0Height( pSrc ), nMask,
			GL_NEAREST );
		// Done while the first scratch framebuffer is still bound for reading. The second one,
		// which holds the resolved texture, takes its place on the next line.
		ClearFBOAttachments( this, GL_READ_FRAMEBUFFER );
		BindFramebuffer( m_pScratchFBO[1], GL_READ_FRAMEBUFFER );
		// The texture now matches the renderbuffer, so an unforced ResolveTex does not repeat the
		// copy.
		pSrc->ForceRBOClean();
		if ( bScaled && nBlitFilter != GL_NEAREST && nBlitFilter != GL_LINEAR )
			nBlitFilter = nFilter;
	}
	else
	{
		bool bNew = false;
		CGLMFBO *pFBO = TexOwnFBO( pSrc, false, &bNew );
		BindFramebuffer( pFBO, GL_READ_FRAMEBUFFER );
		AttachEnd( pFBO, GL_READ_FRAMEBUFFER, pSrc, nClass, nSrcLevel, nSrcLayer );
	}

	if ( !pDst )
	{
		BindFramebuffer( nullptr, GL_DRAW_FRAMEBUFFER );
		// Binding the draw target alone does not choose a draw buffer, so the back buffer is named
		// here.
		pGL->glDrawBuffer( GL_BACK );
	}
	else
	{
		bool bNew = false;
		CGLMFBO *pFBO = TexOwnFBO( pDst, true, &bNew );
		BindFramebuffer( pFBO, GL_DRAW_FRAMEBUFFER );
		AttachEnd( pFBO, GL_DRAW_FRAMEBUFFER, pDst, nClass, nDstLevel, nDstLayer );
	}

	// For the window the two y values of the destination are swapped, which turns the image over:
	// 0, 0, 640, 480 is passed as 0, 480, 640, 0. A texture destination keeps its order.
	if ( pDst )
		pGL->glBlitFramebuffer( pSrcRect[0], pSrcRect[1], pSrcRect[2], pSrcRect[3], pDstRect[0], pDstRect[1], pDstRect[2], pDstRect[3],
			nMask, nBlitFilter );
	else
		pGL->glBlitFramebuffer( pSrcRect[0], pSrcRect[1], pSrcRect[2], pSrcRect[3], pDstRect[0], pDstRect[3], pDstRect[2], pDstRect[1],
			nMask, nBlitFilter );

	BindFramebuffer( nullptr, GL_READ_FRAMEBUFFER );
	if ( pDst )
		BindFramebuffer( nullptr, GL_DRAW_FRAMEBUFFER );
	// The combined bind returns both targets and the draw buffer list to the framebuffer used for
	// rendering.
	BindFramebuffer( m_pDrawingFBO, GL_FRAMEBUFFER );
	if ( bScissor )
	{
		m_Mirror.m_nScissorTest = 1;
		pGL->glEnable( GL_SCISSOR_TEST );
	}
	if ( nActive >= 0 )
		BindTexToUnit( pSavedTex, nActive );
	RestoreColorMask0();
}

void GLMContext::BlitTexWithShader( CGLMTex *pSrc, const int32_t *pSrcRect, CGLMTex *pDst, const int32_t *pDstRect, int nClass,
	uint32_t nMask, uint32_t nFilter )
{
	// Copies the source by drawing a textured quad into level 0 of the destination. It changes far
	// more state than a plain blit, so the mirrors, buffers, unit 15 and viewport are put back or
	// marked for renewal afterwards.
	GLEntryPoints_t *pGL = GLMGL();
	// A source drawn into its renderbuffer (multisampled or not) is sampled as a texture
	// here, so the renderbuffer is copied into the texture first.
	if ( pSrc->m_nRBOName )
	{
		BindFramebuffer( m_pScratchFBO[0], GL_READ_FRAMEBUFFER );
		ClearFBOAttachments( this, GL_READ_FRAMEBUFFER );
		AttachRenderbufferToFBO( GL_READ_FRAMEBUFFER, nClass, pSrc->m_nRBOName );
		BindFramebuffer( m_pScratchFBO[1], GL_DRAW_FRAMEBUFFER );
		ClearFBOAttachments( this, GL_DRAW_FRAMEBUFFER );
		AttachTexToFBO( m_pScratchFBO[1], GL_DRAW_FRAMEBUFFER, GL_TEXTURE_2D, nClass, pSrc->m_nTexName, 0, 0 );
		pGL->glBlitFramebuffer( 0, 0, Mip0Width( pSrc ), Mip0Height( pSrc ), 0, 0, Mip0Width( pSrc ), Mip0Height( pSrc ), nMask,
			GL_NEAREST );
		BindFramebuffer( nullptr, GL_READ_FRAMEBUFFER );
		BindFramebuffer( nullptr, GL_DRAW_FRAMEBUFFER );
		pSrc->ForceRBOClean();
	}
	const float flW = float( Mip0Width( pSrc ) ), flH = float( Mip0Height( pSrc ) );
	// Scale and offset that map the quad's coordinates onto the source rectangle. For a 256x128
	// source and the rectangle 64, 0, 192, 128 they are 0.5, 1 and 0.25, 0.
	const float scaleOffset[4] = { float( pSrcRect[2] - pSrcRect[0] ) / flW, float( pSrcRect[3] - pSrcRect[1] ) / flH,
		float( pSrcRect[0] ) / flW, float( pSrcRect[1] ) / flH };
	uint32_t nDstMask = 0;
	if ( FormatClass( pDst, &nDstMask ) != kClassColor )
		return;

	ForceColorMask0();
	// Taken from the mirror before it is cleared; these copies decide at the end which tests are
	// switched on again.
	const bool bScissor = m_Mirror.m_nScissorTest != 0, bDepth = m_Mirror.m_nDepthTest != 0, bCull = m_Mirror.m_nCullFace != 0;
	int32_t savedViewport[4];
	memcpy( savedViewport, m_Mirror.m_Viewport, sizeof( savedViewport ) );
	if ( bScissor )
		pGL->glDisable( GL_SCISSOR_TEST );
	if ( bDepth )
		pGL->glDisable( GL_DEPTH_TEST );
	if ( bCull )
		pGL->glDisable( GL_CULL_FACE );
	m_Mirror.m_nScissorTest = m_Mirror.m_nDepthTest = m_Mirror.m_nCullFace = 0;
	// Without a rectangle the quad covers the whole destination.
	if ( pDstRect )
		pGL->glViewport( pDstRect[0], pDstRect[1], pDstRect[2] - pDstRect[0], pDstRect[3] - pDstRect[1] );
	else
		pGL->glViewport( 0, 0, Mip0Width( pDst ), Mip0Height( pDst ) );

	m_pPipeline->SetStageProgram( kGLMVertexProgram, m_pBuiltinPrograms[kGLMStandardTexProgram] );
	m_pPipeline->SetStageProgram( kGLMFragmentProgram, m_pBuiltinPrograms[kGLMResolveProgram] );
	// Geometry and tessellation programs left from earlier draws would process the quad too, so
	// their stages are emptied. The compute stage takes no part in a draw and is left alone.
	for ( int k = kGLMGeometryProgram; k <= kGLMDomainProgram; ++k )
		m_pPipeline->SetStageProgram( k, nullptr );
	// The pipeline no longer holds the programs of normal rendering, so they have to be set again
	// before the next draw.
	m_bProgramsDirty = true;
	ForgetVertexSetupForInternalDraw();

	CGLMTex *pSaved = m_TexUnits[15].m_pBoundTex;
	// A bound sampler object would override the filters set on the texture below, so unit 15 gets
	// none.
	BindSamplerToUnit( pGL, 15, 0 );
	BindTexToUnit( pSrc, 15 );
	pGL->glTexParameteri( GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint( nFilter ) );
	pGL->glTexParameteri( GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint( nFilter ) );

	bool bNew = false;
	CGLMFBO *pFBO = TexOwnFBO( pDst, true, &bNew );
	BindFramebuffer( pFBO, GL_DRAW_FRAMEBUFFER );
	AttachEnd( pFBO, GL_DRAW_FRAMEBUFFER, pDst, kClassColor, 0, 0 );
	// Needed because BindFramebuffer sets no draw buffer for the draw target alone.
	pGL->glDrawBuffer( GL_COLOR_ATTACHMENT0 );

	if ( m_BoundBuffers[kGLMElementArrayBufferTarget] != 0 )
		BindBuffer( kGLMElementArrayBufferTarget, nullptr, true );
	if ( m_BoundBuffers[kGLMArrayBufferTarget] != 0 )
		BindBuffer( kGLMArrayBufferTarget, nullptr, true );
	pGL->glBindBuffer( GL_ELEMENT_ARRAY_BUFFER, m_nQuadIndexBuffer );
	const bool bBinding = UsingVertexAttribBinding();
	if ( bBinding )
	{
		// A vertex is 20 bytes: three floats of position at offset 0 and two of texture
		// coordinates at offset 12. The divisors are cleared so that both attributes advance per
		// vertex.
		pGL->glBindVertexBuffer( 0, m_nBlitQuadBuffer, 0, 20 );
		pGL->glVertexAttribBinding( 0, 0 );
		pGL->glVertexAttribBinding( 1, 0 );
		pGL->glVertexAttribFormat( 0, 3, GL_FLOAT, GL_FALSE, 0 );
		pGL->glVertexAttribFormat( 1, 2, GL_FLOAT, GL_FALSE, 12 );
		pGL->glVertexBindingDivisor( 0, 0 );
		pGL->glVertexBindingDivisor( 1, 0 );
	}
	else
	{
		// glVertexAttribPointer takes the buffer from the current array binding, so this bind must
		// come before the two pointer calls.
		pGL->glBindBuffer( GL_ARRAY_BUFFER, m_nBlitQuadBuffer );
		pGL->glVertexAttribPointer( 0, 3, GL_FLOAT, GL_FALSE, 20, nullptr );
		pGL->glVertexAttribPointer( 1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void *>( 12 ) );
		pGL->glVertexAttribDivisor( 0, 0 );
		pGL->glVertexAttribDivisor( 1, 0 );
	}
	pGL->glEnableVertexAttribArray( 0 );
	pGL->glEnableVertexAttribArray( 1 );
	CGLMProgramSeparable *pResolve = m_pBuiltinPrograms[kGLMResolveProgram];
	// Uniforms are set by program name. Making the program current with glUseProgram would
	// override the pipeline.
	pGL->glProgramUniform1i( pResolve->m_nName, m_nResolveSamplerLocation, 15 );
	pGL->glProgramUniform4fv( pResolve->m_nName, m_nResolveScaleOffsetLocation, 1, scaleOffset );
	// Six 32-bit indices make two triangles. The null pointer is an offset of 0 into the bound
	// index buffer.
	pGL->glDrawRangeElements( GL_TRIANGLES, 0, 6, 6, GL_UNSIGNED_INT, nullptr );
	pGL->glDisableVertexAttribArray( 1 );
	pGL->glDisableVertexAttribArray( 0 );
	if ( bBinding )
		pGL->glBindVertexBuffer( 0, 0, 0, 0 );
	else
		pGL->glBindBuffer( GL_ARRAY_BUFFER, 0 );
	pGL->glBindBuffer( GL_ELEMENT_ARRAY_BUFFER, 0 );
	// The quad's buffers were bound directly, past BindBuffer, so the mirror is set to match the
	// zero bindings just made.
	m_BoundBuffers[kGLMArrayBufferTarget] = 0;
	m_BoundBuffers[kGLMElementArrayBufferTarget] = 0;

	// The sampler and filters on this unit were changed behind its recorded state, so it must be
	// set up again even if the same texture returns.
	MarkUnitDirty( 15 );
	BindTexToUnit( pSaved, 15 );
	BindFramebuffer( nullptr, GL_DRAW_FRAMEBUFFER );
	BindFramebuffer( m_pDrawingFBO, GL_FRAMEBUFFER );
	m_Mirror.m_nScissorTest = bScissor;
	m_Mirror.m_nDepthTest = bDepth;
	m_Mirror.m_nCullFace = bCull;
	// Only tests that were on before are switched on again, which matches the values just put back
	// into the mirror.
	if ( bScissor )
		pGL->glEnable( GL_SCISSOR_TEST );
	if ( bDepth )
		pGL->glEnable( GL_DEPTH_TEST );
	if ( bCull )
		pGL->glEnable( GL_CULL_FACE );
	memcpy( m_Mirror.m_Viewport, savedViewport, sizeof( savedViewport ) );
	pGL->glViewport( savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3] );
	RestoreColorMask0();
}

// Brings the texture up to date with its renderbuffer by a copy of equal size into level 0. A
// texture without a renderbuffer has nothing to copy, and a clean one is skipped unless bForce is
// set.
void GLMContext::ResolveTex( CGLMTex *pTex, bool bForce )
{
	if ( !pTex->m_nRBOName || ( !bForce && !pTex->IsRBODirty() ) )
		return;
	GLEntryPoints_t *pGL = GLMGL();
	const bool bScissor = m_Mirror.m_nScissorTest != 0;
	// As in BlitTex, an active scissor box would limit the copy to part of the texture.
	if ( bScissor )
	{
		m_Mirror.m_nScissorTest = 0;
		pGL->glDisable( GL_SCISSOR_TEST );
	}
	GLenum nAttachment = GL_COLOR_ATTACHMENT0;
	uint32_t nMask = 0;
	switch ( pTex->m_pLayout->m_pFormat->m_nGLDataFormat )
	{
	case GL_BGRA:
	case GL_RGB:
	case GL_RGBA: nMask = GL_COLOR_BUFFER_BIT; break;
	case GL_DEPTH_STENCIL:
		// Depth and stencil share one attachment point here and are copied together, so both mask
		// bits are needed.
		nAttachment = GL_DEPTH_STENCIL_ATTACHMENT;
		nMask = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
		break;
	default: break;
	}
	const int nW = Mip0Width( pTex ), nH = Mip0Height( pTex );
	// Uses a pair of framebuffers kept by the context, so resolving does not touch the attachments
	// recorded for either texture's own blit framebuffers.
	BindFramebuffer( m_pBlitReadFBO, GL_READ_FRAMEBUFFER );
	pGL->glFramebufferRenderbuffer( GL_READ_FRAMEBUFFER, nAttachment, GL_RENDERBUFFER, pTex->m_nRBOName );
	// Read and draw buffers select color attachments only, so they are left alone for a depth and
	// stencil copy.
	if ( nAttachment == GL_COLOR_ATTACHMENT0 )
		pGL->glReadBuffer( nAttachment );
	BindFramebuffer( m_pBlitDrawFBO, GL_DRAW_FRAMEBUFFER );
	pGL->glFramebufferTexture2D( GL_DRAW_FRAMEBUFFER, nAttachment, GL_TEXTURE_2D, pTex->m_nTexName, 0 );
	if ( nAttachment == GL_COLOR_ATTACHMENT0 )
		pGL->glDrawBuffer( nAttachment );
	pGL->glBlitFramebuffer( 0, 0, nW, nH, 0, 0, nW, nH, nMask, GL_NEAREST );
	// Both ends are detached, because the shared pair serves the next texture too and would
	// otherwise mix a leftover color attachment with a depth one.
	pGL->glFramebufferRenderbuffer( GL_READ_FRAMEBUFFER, nAttachment, GL_RENDERBUFFER, 0 );
	pGL->glFramebufferTexture2D( GL_DRAW_FRAMEBUFFER, nAttachment, GL_TEXTURE_2D, 0, 0 );
	BindFramebuffer( m_pDrawingFBO, GL_FRAMEBUFFER );
	if ( bScissor )
	{
		m_Mirror.m_nScissorTest = 1;
		pGL->glEnable( GL_SCISSOR_TEST );
	}
	// Marked clean only after the copy has been issued; from then on unforced calls return early
	// until the renderbuffer is marked dirty again.
	pTex->ForceRBOClean();
}
