// GLMContext's render-state mirror: setters, the saved record, defaults and re-application.
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmcontext.h"

#include <cstring>

#include "gl/mobl/glmdebug.h"
#include "gl/mobl/glmfbo.h"
#include "plin0/dbg.h"
#include "plin1/convar.h"

namespace
{
double ClampDepth( double v )
{
	return v < 0.0 ? 0.0 : ( v > 1.0 ? 1.0 : v );
}

void Enable( GLenum nCap, uint32_t bOn )
{
	if ( bOn )
		GLMGL()->glEnable( nCap );
	else
		GLMGL()->glDisable( nCap );
}

float BitsToFloat( uint32_t n )
{
	float f;
	memcpy( &f, &n, 4 );
	return f;
}

// The items both records share, copied by name.
#define GLM_STATE_ITEMS( X )                                                                                            \
	X( m_nCullFace ) X( m_nFrontFace ) X( m_nPolygonMode ) X( m_flPolyOffsetFactor ) X( m_flPolyOffsetUnits )             \
	X( m_nScissorTest ) X( m_nAlphaToCoverage ) X( m_nViewportPacked ) X( m_nMultisample ) X( m_nSampleMask ) X( m_nBlend ) \
	X( m_nFramebufferSRGB ) X( m_nDepthTest ) X( m_nDepthFunc ) X( m_bDepthMask ) X( m_nDepthClamp ) X( m_nStencilTest )   \
	X( m_nStencilFuncFront ) X( m_nStencilFuncBack ) X( m_nStencilRef ) X( m_nStencilReadMask ) X( m_nStencilWriteMask )   \
	X( m_flClearDepth ) X( m_nClearStencil ) X( m_nClipDistance0 )
#define GLM_STATE_ARRAYS( X )                                                                                  \
	X( m_Scissor ) X( m_Viewport ) X( m_ColorMask ) X( m_BlendFactors ) X( m_BlendEquations ) X( m_BlendColor ) \
	X( m_StencilOpFront ) X( m_StencilOpBack ) X( m_ClearColor )

template <class D, class S>
void CopyState( D &d, const S &s )
{
#define GLM_COPY( f ) d.f = s.f;
#define GLM_COPY_ARRAY( f ) memcpy( d.f, s.f, sizeof( d.f ) );
	GLM_STATE_ITEMS( GLM_COPY )
	GLM_STATE_ARRAYS( GLM_COPY_ARRAY )
	d.m_flDepthNear = s.m_flDepthNear;
	d.m_flDepthFar = s.m_flDepthFar;
#undef GLM_COPY
#undef GLM_COPY_ARRAY
}
} // namespace

void GLMContext::ApplyPolygonOffset()
{
	m_Mirror.m_flPolyOffsetFactor = m_SavedState.m_flPolyOffsetFactor;
	m_Mirror.m_flPolyOffsetUnits = m_SavedState.m_flPolyOffsetUnits;
	Enable( GL_POLYGON_OFFSET_FILL, m_Mirror.m_flPolyOffsetFactor != 0.0f || m_Mirror.m_flPolyOffsetUnits != 0.0f );
	GLMGL()->glPolygonOffset( m_Mirror.m_flPolyOffsetFactor, m_Mirror.m_flPolyOffsetUnits );
}

void GLMContext::ApplyStencilFuncs()
{
	GLEntryPoints_t *pGL = GLMGL();
	m_Mirror.m_nStencilFuncFront = m_SavedState.m_nStencilFuncFront;
	m_Mirror.m_nStencilFuncBack = m_SavedState.m_nStencilFuncBack;
	m_Mirror.m_nStencilRef = m_SavedState.m_nStencilRef;
	m_Mirror.m_nStencilReadMask = m_SavedState.m_nStencilReadMask;
	const GLint nRef = GLint( m_Mirror.m_nStencilRef );
	if ( m_Mirror.m_nStencilFuncFront == m_Mirror.m_nStencilFuncBack )
	{
		pGL->glStencilFuncSeparate( GL_FRONT_AND_BACK, m_Mirror.m_nStencilFuncFront, nRef, m_Mirror.m_nStencilReadMask );
	}
	else
	{
		pGL->glStencilFuncSeparate( GL_FRONT, m_Mirror.m_nStencilFuncFront, nRef, m_Mirror.m_nStencilReadMask );
		pGL->glStencilFuncSeparate( GL_BACK, m_Mirror.m_nStencilFuncBack, nRef, m_Mirror.m_nStencilReadMask );
	}
}

void GLMContext::SetRenderState( uint32_t nKind, uint32_t nValue )
{
	GLEntryPoints_t *pGL = GLMGL();
	GLMRenderState_t &s = m_SavedState;
	GLMRenderStateMirror_t &m = m_Mirror;
	auto onOff = [&]( uint32_t &saved, uint32_t &mirror, GLenum nCap ) {
		saved = mirror = nValue != 0;
		Enable( nCap, mirror );
	};
	switch ( nKind )
	{
	case 0:
		s.m_nCullFace = m.m_nCullFace = nValue != 0;
		s.m_nFrontFace = m.m_nFrontFace = nValue ? nValue : GL_CW;
		Enable( GL_CULL_FACE, m.m_nCullFace );
		pGL->glFrontFace( m.m_nFrontFace );
		break;
	case 1:
		s.m_nPolygonMode = m.m_nPolygonMode = nValue;
		pGL->glPolygonMode( GL_FRONT_AND_BACK, nValue );
		break;
	case 2:
		s.m_flPolyOffsetUnits = BitsToFloat( nValue );
		ApplyPolygonOffset();
		break;
	case 3:
		s.m_flPolyOffsetFactor = BitsToFloat( nValue );
		ApplyPolygonOffset();
		break;
	case 4: onOff( s.m_nDepthClamp, m.m_nDepthClamp, GL_DEPTH_CLAMP ); break;
	case 5: onOff( s.m_nScissorTest, m.m_nScissorTest, GL_SCISSOR_TEST ); break;
	case 6:
	case 7:
	case 8:
	case 9:
	{
		const int i = int( nKind - 6 );
		for ( int c = 0; c < 4; ++c )
			s.m_ColorMask[i][c] = m.m_ColorMask[i][c] = ( nValue >> c ) & 1 ? 0xFF : 0;
		pGL->glColorMaski( GLuint( i ), m.m_ColorMask[i][0] != 0, m.m_ColorMask[i][1] != 0, m.m_ColorMask[i][2] != 0,
			m.m_ColorMask[i][3] != 0 );
		break;
	}
	case 10:
	{
		const float rgba[4] = { float( ( nValue >> 16 ) & 0xFF ) / 255.0f, float( ( nValue >> 8 ) & 0xFF ) / 255.0f,
			float( nValue & 0xFF ) / 255.0f, float( ( nValue >> 24 ) & 0xFF ) / 255.0f };
		memcpy( s.m_BlendColor, rgba, sizeof( rgba ) );
		memcpy( m.m_BlendColor, rgba, sizeof( rgba ) );
		pGL->glBlendColor( rgba[0], rgba[1], rgba[2], rgba[3] );
		break;
	}
	case 11: onOff( s.m_nBlend, m.m_nBlend, GL_BLEND ); break;
	case 12: onOff( s.m_nFramebufferSRGB, m.m_nFramebufferSRGB, GL_FRAMEBUFFER_SRGB ); break;
	case 13: onOff( s.m_nDepthTest, m.m_nDepthTest, GL_DEPTH_TEST ); break;
	case 14:
		s.m_nDepthFunc = m.m_nDepthFunc = nValue;
		pGL->glDepthFunc( nValue );
		break;
	case 15:
		s.m_bDepthMask = m.m_bDepthMask = uint8_t( nValue );
		pGL->glDepthMask( m.m_bDepthMask ? GL_TRUE : GL_FALSE );
		break;
	case 16: onOff( s.m_nStencilTest, m.m_nStencilTest, GL_STENCIL_TEST ); break;
	case 17:
		s.m_nStencilFuncFront = nValue;
		ApplyStencilFuncs();
		break;
	case 18:
		s.m_nStencilFuncBack = nValue;
		ApplyStencilFuncs();
		break;
	case 19:
		s.m_nStencilWriteMask = m.m_nStencilWriteMask = nValue;
		pGL->glStencilMask( nValue );
		break;
	case 20:
		s.m_nStencilRef = nValue;
		ApplyStencilFuncs();
		break;
	case 21:
		s.m_nStencilReadMask = nValue;
		ApplyStencilFuncs();
		break;
	case 22: onOff( s.m_nMultisample, m.m_nMultisample, GL_MULTISAMPLE ); break;
	case 23:
		s.m_nSampleMask = m.m_nSampleMask = nValue;
		if ( pGL->m_bHave_GL_ARB_texture_multisample )
			pGL->glSampleMaski( 0, nValue );
		break;
	default: break;
	}
}

void GLMContext::SetViewport( const uint32_t *pViewport )
{
	if ( m_bAPITrace && m_bRenderTargetsDirty )
		UpdateFramebufferBinding();
	const int32_t x = int32_t( pViewport[1] ), y = int32_t( pViewport[2] ), w = int32_t( pViewport[3] ), h = int32_t( pViewport[4] );
	const int32_t rect[4] = { x, y, w, h };
	memcpy( m_SavedState.m_Viewport, rect, sizeof( rect ) );
	memcpy( m_Mirror.m_Viewport, rect, sizeof( rect ) );
	m_SavedState.m_nViewportPacked = m_Mirror.m_nViewportPacked = uint32_t( h ) << 16 | uint32_t( w );
	GLEntryPoints_t *pGL = GLMGL();
	pGL->glViewport( x, y, w, h );
	const double flNear = BitsToFloat( pViewport[5] ), flFar = BitsToFloat( pViewport[6] );
	m_SavedState.m_flDepthNear = flNear;
	m_SavedState.m_flDepthFar = flFar;
	// GL clamps the range to [0, 1]; the mirror holds what GL holds.
	m_Mirror.m_flDepthNear = ClampDepth( flNear );
	m_Mirror.m_flDepthFar = ClampDepth( flFar );
	pGL->glDepthRange( flNear, flFar );
}

void GLMContext::SetScissorRect( const int32_t *pRect )
{
	memcpy( m_SavedState.m_Scissor, pRect, 4 * sizeof( int32_t ) );
	memcpy( m_Mirror.m_Scissor, pRect, 4 * sizeof( int32_t ) );
	GLMGL()->glScissor( pRect[0], pRect[1], pRect[2], pRect[3] );
}

void GLMContext::SaveRenderState()
{
	CopyState( m_SavedState, m_Mirror );
}

void GLMContext::ApplyMirrorToGL()
{
	GLEntryPoints_t *pGL = GLMGL();
	const GLMRenderStateMirror_t &m = m_Mirror;
	Enable( GL_POLYGON_OFFSET_FILL, m.m_flPolyOffsetFactor != 0.0f || m.m_flPolyOffsetUnits != 0.0f );
	pGL->glPolygonOffset( m.m_flPolyOffsetFactor, m.m_flPolyOffsetUnits );
	Enable( GL_SCISSOR_TEST, m.m_nScissorTest );
	pGL->glScissor( m.m_Scissor[0], m.m_Scissor[1], m.m_Scissor[2], m.m_Scissor[3] );
	pGL->glViewport( m.m_Viewport[0], m.m_Viewport[1], m.m_Viewport[2], m.m_Viewport[3] );
	pGL->glDepthRange( m.m_flDepthNear, m.m_flDepthFar );
	Enable( GL_MULTISAMPLE, m.m_nMultisample );
	if ( pGL->m_bHave_GL_ARB_texture_multisample )
		pGL->glSampleMaski( 0, m.m_nSampleMask );
	for ( GLuint i = 0; i < 4; ++i )
		pGL->glColorMaski( i, m.m_ColorMask[i][0] != 0, m.m_ColorMask[i][1] != 0, m.m_ColorMask[i][2] != 0, m.m_ColorMask[i][3] != 0 );
	Enable( GL_BLEND, m.m_nBlend );
	pGL->glBlendFuncSeparate( m.m_BlendFactors[0], m.m_BlendFactors[1], m.m_BlendFactors[2], m.m_BlendFactors[3] );
	Enable( GL_FRAMEBUFFER_SRGB, m.m_nFramebufferSRGB );
	Enable( GL_DEPTH_TEST, m.m_nDepthTest );
	pGL->glDepthFunc( m.m_nDepthFunc );
	pGL->glDepthMask( m.m_bDepthMask ? GL_TRUE : GL_FALSE );
	Enable( GL_DEPTH_CLAMP, m.m_nDepthClamp );
	Enable( GL_STENCIL_TEST, m.m_nStencilTest );
	const GLint nRef = GLint( m.m_nStencilRef );
	if ( m.m_nStencilFuncFront == m.m_nStencilFuncBack )
	{
		pGL->glStencilFuncSeparate( GL_FRONT_AND_BACK, m.m_nStencilFuncFront, nRef, m.m_nStencilReadMask );
	}
	else
	{
		pGL->glStencilFuncSeparate( GL_FRONT, m.m_nStencilFuncFront, nRef, m.m_nStencilReadMask );
		pGL->glStencilFuncSeparate( GL_BACK, m.m_nStencilFuncBack, nRef, m.m_nStencilReadMask );
	}
	pGL->glStencilOpSeparate( GL_FRONT, m.m_StencilOpFront[0], m.m_StencilOpFront[1], m.m_StencilOpFront[2] );
	pGL->glStencilOpSeparate( GL_BACK, m.m_StencilOpBack[0], m.m_StencilOpBack[1], m.m_StencilOpBack[2] );
	pGL->glStencilMask( m.m_nStencilWriteMask );
	pGL->glClearColor( m.m_ClearColor[0], m.m_ClearColor[1], m.m_ClearColor[2], m.m_ClearColor[3] );
	pGL->glClearDepth( m.m_flClearDepth );
	pGL->glClearStencil( m.m_nClearStencil );
	Enable( GL_CULL_FACE, m.m_nCullFace );
	pGL->glFrontFace( m.m_nFrontFace );
	pGL->glPolygonMode( GL_FRONT_AND_BACK, m.m_nPolygonMode );
	Enable( GL_SAMPLE_ALPHA_TO_COVERAGE, m.m_nAlphaToCoverage );
	pGL->glBlendEquationSeparate( m.m_BlendEquations[0], m.m_BlendEquations[1] );
	pGL->glBlendColor( m.m_BlendColor[0], m.m_BlendColor[1], m.m_BlendColor[2], m.m_BlendColor[3] );
	Enable( GL_CLIP_DISTANCE0, m.m_nClipDistance0 );
}

void GLMContext::ApplySavedRenderState()
{
	CopyState( m_Mirror, m_SavedState );
	m_Mirror.m_flDepthNear = ClampDepth( m_SavedState.m_flDepthNear );
	m_Mirror.m_flDepthFar = ClampDepth( m_SavedState.m_flDepthFar );
	ApplyMirrorToGL();
	// The saved record's depth range goes to GL as it stands; GL clamps it.
	GLMGL()->glDepthRange( m_SavedState.m_flDepthNear, m_SavedState.m_flDepthFar );
}

void GLMContext::InitDefaultRenderState( const GLMDisplayParams_t &params )
{
	SaveRenderState();
	GLMRenderState_t &s = m_SavedState;
	const int32_t w = int32_t( params.m_nWidth ), h = int32_t( params.m_nHeight );
	s.m_nScissorTest = 1;
	s.m_Scissor[0] = s.m_Scissor[1] = 0;
	s.m_Scissor[2] = w;
	s.m_Scissor[3] = h;
	s.m_Viewport[0] = s.m_Viewport[1] = 0;
	s.m_Viewport[2] = w;
	s.m_Viewport[3] = h;
	s.m_nViewportPacked = uint32_t( h ) << 16 | uint32_t( w );
	s.m_flDepthNear = 0.1;
	s.m_flDepthFar = 1000.0;
	s.m_nCullFace = 1;
	s.m_nFrontFace = GL_CCW;
	s.m_nClipDistance0 = 1;
	ApplySavedRenderState();
}

void GLMContext::ResetRenderStateToDefaults()
{
	GLMRenderStateMirror_t &m = m_Mirror;
	m = GLMRenderStateMirror_t{};
	m.m_nCullFace = 1;
	m.m_nFrontFace = GL_CCW;
	m.m_nPolygonMode = GL_FILL;
	m.m_nScissorTest = 0;
	m.m_Scissor[2] = m.m_Scissor[3] = 16;
	m.m_Viewport[2] = m.m_Viewport[3] = 16;
	m.m_nViewportPacked = 16u << 16 | 16u;
	m.m_flDepthNear = 0.0;
	m.m_flDepthFar = 1.0;
	m.m_nMultisample = 1;
	m.m_nSampleMask = 0xFFFFFFFF;
	memset( m.m_ColorMask, 0xFF, sizeof( m.m_ColorMask ) );
	m.m_BlendFactors[0] = GL_ONE;
	m.m_BlendFactors[1] = GL_ZERO;
	m.m_BlendFactors[2] = GL_ONE;
	m.m_BlendFactors[3] = GL_ZERO;
	m.m_BlendEquations[0] = m.m_BlendEquations[1] = GL_FUNC_ADD;
	for ( float &c : m.m_BlendColor )
		c = 1.0f;
	m.m_nDepthFunc = GL_GEQUAL;
	m.m_bDepthMask = 1;
	m.m_nStencilFuncFront = m.m_nStencilFuncBack = GL_ALWAYS;
	m.m_nStencilRef = 0;
	m.m_nStencilReadMask = 0xFFFFFFFF;
	for ( int i = 0; i < 3; ++i )
		m.m_StencilOpFront[i] = m.m_StencilOpBack[i] = GL_KEEP;
	m.m_nStencilWriteMask = 0xFFFFFFFF;
	m.m_ClearColor[0] = m.m_ClearColor[1] = m.m_ClearColor[2] = 0.5f;
	m.m_ClearColor[3] = 1.0f;
	m.m_flClearDepth = 1.0;
	m.m_nClearStencil = 0;
	m.m_nClipDistance0 = 0;
	SaveRenderState();
	ApplyMirrorToGL();
}

void GLMContext::ResetVertexSetup()
{
	GLEntryPoints_t *pGL = GLMGL();
	for ( int i = 0; i < m_nAttribHighWater; ++i )
		pGL->glDisableVertexAttribArray( GLuint( i ) );
	m_nEnabledAttribMask = 0;
	m_nAttribHighWater = 0;
	m_pCurrentInputLayout = nullptr;
	InvalidateVertexAttribCache();
}

void GLMContext::ResetAndRebindState()
{
	// The caches stay as they are where GL agrees with them. The vertex set-up does: every
	// path that changes it behind the caches (internal draws, foreign code, a deleted
	// layout or buffer) forgets the cache itself, and the present draws nothing. Texture
	// units are compared with what GL was told: a unit whose record changed without a
	// bind (a texture set to none, storage made later, a foreign or deleted binding) is
	// bound again, the others keep their binding, and the active unit stays the one the
	// frame left selected.
	const int32_t nActive = m_nActiveTexUnit;
	for ( int i = 0; i < GLM_TEXTURE_UNIT_COUNT; ++i )
	{
		CGLMTex *pTex = m_TexUnits[i].m_pBoundTex;
		const uint32_t nName = pTex ? pTex->m_nTexName : 0;
		const GLMUnitBinding_t &have = m_GLUnitBindings[i];
		if ( !( m_nGLUnitsUnknown & ( 1u << i ) ) && have.m_nName == nName && ( !nName || have.m_nTarget == pTex->m_nTexGLTarget ) )
			continue;
		BindTexToUnit( pTex, i );
	}
	if ( nActive >= 0 && m_nActiveTexUnit != nActive )
	{
		GLMGL()->glActiveTexture( GL_TEXTURE0 + GLenum( nActive ) );
		m_nActiveTexUnit = nActive;
	}
	// Only a binding cache that knows nothing (a new context) makes GL unbind.
	if ( m_BoundBuffers[kGLMArrayBufferTarget] == 0xFFFFFFFF )
		BindBuffer( kGLMArrayBufferTarget, nullptr, true );
	if ( m_BoundBuffers[kGLMElementArrayBufferTarget] == 0xFFFFFFFF )
		BindBuffer( kGLMElementArrayBufferTarget, nullptr, true );
	if ( gl_texlayoutstats.GetInt() )
	{
		m_pTexLayoutTable->DumpStats();
		gl_texlayoutstats.SetValue( 0 );
	}
	if ( gl_mtglflush_at_tof.GetInt() )
		GLMGL()->glFlush();
}

void GLMContext::ReapplyGLState()
{
	GLEntryPoints_t *pGL = GLMGL();
	ApplyMirrorToGL();
	pGL->glBindVertexArray( m_nVAO );
	pGL->glBindBuffer( GL_ELEMENT_ARRAY_BUFFER, m_BoundBuffers[kGLMElementArrayBufferTarget] == 0xFFFFFFFF ? 0 : m_BoundBuffers[kGLMElementArrayBufferTarget] );
	pGL->glBindBuffer( GL_ARRAY_BUFFER, m_BoundBuffers[kGLMArrayBufferTarget] == 0xFFFFFFFF ? 0 : m_BoundBuffers[kGLMArrayBufferTarget] );
	if ( m_bHavePinnedMemory )
		pGL->glBindBuffer( GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, m_PinnedMemory[m_nCurPinnedMemory].m_nBufferName );
	m_nActiveTexUnit = -1;
	// Foreign code may have bound anything on any unit and target: the units are bound
	// again in full at the next reset or bind.
	m_nGLUnitsUnknown = ~0u;
	for ( int i = 0; i < GLM_TEXTURE_UNIT_COUNT; ++i )
	{
		CGLMTex *pTex = m_TexUnits[i].m_pBoundTex;
		if ( pTex && pTex->m_nTexName )
		{
			NoteTexBound( i, pTex->m_nTexGLTarget, pTex->m_nTexName );
			if ( pGL->m_bHave_GL_EXT_direct_state_access && pGL->glBindMultiTextureEXT )
			{
				pGL->glBindMultiTextureEXT( GL_TEXTURE0 + GLenum( i ), pTex->m_nTexGLTarget, pTex->m_nTexName );
			}
			else
			{
				if ( m_nActiveTexUnit != i )
				{
					pGL->glActiveTexture( GL_TEXTURE0 + GLenum( i ) );
					m_nActiveTexUnit = i;
				}
				pGL->glBindTexture( pTex->m_nTexGLTarget, pTex->m_nTexName );
			}
		}
	}
	// Foreign code may also have bound other sampler objects and uniform-buffer ranges:
	// every unit's sampler is bound again at the next draw, every range at its next use.
	MarkAllSamplersDirty();
	for ( UniformBufferSlot_t &slot : m_UniformBufferSlots )
		slot = UniformBufferSlot_t{ ~0u, ~0u, ~0u };
	InvalidateVertexAttribCache();
	m_nEnabledAttribMask = 0;
	m_nAttribHighWater = 16;
	memset( m_AttribStates, 0xFF, sizeof( m_AttribStates ) );
	for ( GLuint i = 0; i < GLM_VERTEX_ATTRIB_COUNT; ++i )
		pGL->glDisableVertexAttribArray( i );
	pGL->glBindProgramPipeline( m_pPipeline->m_nName );
	m_pPipeline->ClearAllStages();
	m_bProgramsDirty = true;
	GLint nName = 0;
	if ( !m_pBoundReadFBO )
	{
		pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, 0 );
	}
	else
	{
		pGL->glGetIntegerv( GL_READ_FRAMEBUFFER_BINDING, &nName );
		if ( GLuint( nName ) != m_pBoundReadFBO->m_nName )
			pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, m_pBoundReadFBO->m_nName );
	}
	if ( !m_pBoundDrawFBO )
	{
		pGL->glBindFramebuffer( GL_DRAW_FRAMEBUFFER, 0 );
	}
	else
	{
		pGL->glGetIntegerv( GL_DRAW_FRAMEBUFFER_BINDING, &nName );
		if ( GLuint( nName ) != m_pBoundDrawFBO->m_nName )
			pGL->glBindFramebuffer( GL_DRAW_FRAMEBUFFER, m_pBoundDrawFBO->m_nName );
	}
}

bool GLMContext::CheckRenderStateMirror()
{
	GLEntryPoints_t *pGL = GLMGL();
	const GLMRenderStateMirror_t &m = m_Mirror;
	bool bOk = true;
	const char *pszItem = "";
	auto check = [&]( bool bSame ) {
		if ( !bSame && bOk )
		{
			bOk = false;
			GLMDebugPrintf( "CheckRenderStateMirror: %s differs\n", pszItem );
			if ( Plat_IsInDebugSessionRaw() )
				DebuggerBreak();
		}
	};
	auto enabled = [&]( GLenum nCap, uint32_t bOn ) {
		pszItem = GLMDecode( GLM_DECODE_GL_ENUM, nCap );
		check( ( pGL->glIsEnabled( nCap ) != 0 ) == ( bOn != 0 ) );
	};
	auto integer = [&]( GLenum nName, int64_t nWant ) {
		GLint n = 0;
		pszItem = GLMDecode( GLM_DECODE_GL_ENUM, nName );
		pGL->glGetIntegerv( nName, &n );
		check( uint32_t( n ) == uint32_t( nWant ) );
	};
	enabled( GL_CULL_FACE, m.m_nCullFace );
	integer( GL_FRONT_FACE, m.m_nFrontFace );
	pszItem = "polygon mode";
	GLint poly[2] = {};
	pGL->glGetIntegerv( GL_POLYGON_MODE, poly );
	check( uint32_t( poly[0] ) == m.m_nPolygonMode );
	GLfloat f[4] = {};
	pszItem = "polygon offset";
	pGL->glGetFloatv( GL_POLYGON_OFFSET_FACTOR, f );
	check( f[0] == m.m_flPolyOffsetFactor );
	pGL->glGetFloatv( GL_POLYGON_OFFSET_UNITS, f );
	check( f[0] == m.m_flPolyOffsetUnits );
	enabled( GL_SCISSOR_TEST, m.m_nScissorTest );
	GLint r[4] = {};
	pszItem = "scissor box";
	pGL->glGetIntegerv( GL_SCISSOR_BOX, r );
	check( memcmp( r, m.m_Scissor, sizeof( r ) ) == 0 );
	enabled( GL_SAMPLE_ALPHA_TO_COVERAGE, m.m_nAlphaToCoverage );
	pszItem = "viewport";
	pGL->glGetIntegerv( GL_VIEWPORT, r );
	check( memcmp( r, m.m_Viewport, sizeof( r ) ) == 0 );
	GLdouble d[2] = {};
	pszItem = "depth range";
	pGL->glGetDoublev( GL_DEPTH_RANGE, d );
	check( float( d[0] ) == float( m.m_flDepthNear ) && float( d[1] ) == float( m.m_flDepthFar ) );
	enabled( GL_MULTISAMPLE, m.m_nMultisample );
	if ( pGL->m_bHave_GL_ARB_texture_multisample )
	{
		GLint nMask = 0;
		pszItem = "sample mask";
		pGL->glGetIntegeri_v( GL_SAMPLE_MASK_VALUE, 0, &nMask );
		check( uint32_t( nMask ) == m.m_nSampleMask );
	}
	for ( GLuint i = 0; i < 4; ++i )
	{
		GLboolean b[4] = {};
		pszItem = "colour mask";
		pGL->glGetBooleani_v( GL_COLOR_WRITEMASK, i, b );
		for ( int c = 0; c < 4; ++c )
			check( ( b[c] != 0 ) == ( m.m_ColorMask[i][c] != 0 ) );
	}
	enabled( GL_BLEND, m.m_nBlend );
	integer( GL_BLEND_SRC_RGB, m.m_BlendFactors[0] );
	integer( GL_BLEND_DST_RGB, m.m_BlendFactors[1] );
	integer( GL_BLEND_SRC_ALPHA, m.m_BlendFactors[2] );
	integer( GL_BLEND_DST_ALPHA, m.m_BlendFactors[3] );
	integer( GL_BLEND_EQUATION_RGB, m.m_BlendEquations[0] );
	integer( GL_BLEND_EQUATION_ALPHA, m.m_BlendEquations[1] );
	pszItem = "blend colour";
	pGL->glGetFloatv( GL_BLEND_COLOR, f );
	check( memcmp( f, m.m_BlendColor, sizeof( f ) ) == 0 );
	enabled( GL_FRAMEBUFFER_SRGB, m.m_nFramebufferSRGB );
	enabled( GL_DEPTH_TEST, m.m_nDepthTest );
	integer( GL_DEPTH_FUNC, m.m_nDepthFunc );
	GLboolean bDepthMask = 0;
	pszItem = "depth mask";
	pGL->glGetBooleanv( GL_DEPTH_WRITEMASK, &bDepthMask );
	check( ( bDepthMask != 0 ) == ( m.m_bDepthMask != 0 ) );
	enabled( GL_DEPTH_CLAMP, m.m_nDepthClamp );
	enabled( GL_STENCIL_TEST, m.m_nStencilTest );
	integer( GL_STENCIL_FUNC, m.m_nStencilFuncFront );
	integer( GL_STENCIL_BACK_FUNC, m.m_nStencilFuncBack );
	integer( GL_STENCIL_REF, m.m_nStencilRef );
	// Drivers answer stencil masks clamped to an int; the stencil buffer's 8 bits are what count.
	auto stencilMask = [&]( GLenum nName, uint32_t nWant ) {
		GLint n = 0;
		pszItem = GLMDecode( GLM_DECODE_GL_ENUM, nName );
		pGL->glGetIntegerv( nName, &n );
		check( ( ( uint32_t( n ) ^ nWant ) & 0xFF ) == 0 );
	};
	stencilMask( GL_STENCIL_VALUE_MASK, m.m_nStencilReadMask );
	integer( GL_STENCIL_FAIL, m.m_StencilOpFront[0] );
	integer( GL_STENCIL_PASS_DEPTH_FAIL, m.m_StencilOpFront[1] );
	integer( GL_STENCIL_PASS_DEPTH_PASS, m.m_StencilOpFront[2] );
	integer( GL_STENCIL_BACK_FAIL, m.m_StencilOpBack[0] );
	integer( GL_STENCIL_BACK_PASS_DEPTH_FAIL, m.m_StencilOpBack[1] );
	integer( GL_STENCIL_BACK_PASS_DEPTH_PASS, m.m_StencilOpBack[2] );
	stencilMask( GL_STENCIL_WRITEMASK, m.m_nStencilWriteMask );
	pszItem = "clear colour";
	pGL->glGetFloatv( GL_COLOR_CLEAR_VALUE, f );
	check( memcmp( f, m.m_ClearColor, sizeof( f ) ) == 0 );
	pszItem = "clear depth";
	pGL->glGetDoublev( GL_DEPTH_CLEAR_VALUE, d );
	check( d[0] == m.m_flClearDepth );
	integer( GL_STENCIL_CLEAR_VALUE, m.m_nClearStencil );
	enabled( GL_CLIP_DISTANCE0, m.m_nClipDistance0 );
	return bOk;
}
