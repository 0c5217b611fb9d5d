// Pipeline state and draws on the render thread: each handler compares with the
// bound-state cache (or the context's mirror) first and makes no GL call for a value
// that repeats what it last gave the context.
#include "gl/mobl/glentrypoints.h"

#include "gl/renderthreadgl.h"

#include <cstring>
#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmprogram.h"
#include "gl/mobl/glmtex.h"
#include "gl/mobl/perfmarkers.h"
#include "gl/rendercommandsgl.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"

namespace
{
// Units of each stage: the first, and the end (exclusive). The vertex stage starts at 18
// with geometry shaders, else at 13; the pixel stage ends where the vertex stage starts.
struct StageUnits_t
{
	int m_nFirst, m_nEnd;
};
// The ranges are half open and adjoining. With geometry shaders the pixel stage has units 0 to 17
// and the vertex stage 18 to 25; without them the pixel stage has 0 to 12 and the vertex stage 13
// to 25.
StageUnits_t UnitsOfStage( int nStage, bool bHasGeometryShader )
{
	const int nVertexBase = bHasGeometryShader ? 18 : 13;
	switch ( nStage )
	{
	case RENDER_STAGE_PIXEL: return { 0, nVertexBase };
	case RENDER_STAGE_VERTEX: return { nVertexBase, 26 };
	case RENDER_STAGE_GEOMETRY: return { 26, 28 };
	case RENDER_STAGE_HULL: return { 28, 30 };
	case RENDER_STAGE_DOMAIN: return { 30, 32 };
	// An unknown stage gets an empty range, so TextureUnitForSlot turns down whatever slot is
	// asked of it.
	default: return { 0, 0 };
	}
}
} // namespace

// Makes the next render target record go through in full. Null is a real value for a target, so
// "unknown" needs a pointer that is neither null nor a texture; OnSetRenderTargets also looks for
// it in colour target 0.
void CRenderThreadGL::ResetRenderTargetCache()
{
	CGLMTex *pNone = reinterpret_cast<CGLMTex *>( intptr_t( -2 ) );
	for ( CGLMTex *&p : m_Bound.m_pColor )
		p = pNone;
	m_Bound.m_pDepthStencil = pNone;
	// Zero is enough for the selectors: the pointer beside each one already differs from what a
	// record can hold.
	memset( m_Bound.m_nColorSelector, 0, sizeof( m_Bound.m_nColorSelector ) );
	m_Bound.m_nDepthStencilSelector = 0;
}

// Forgets what the context was given. Null state objects make the Apply methods send every field
// again; the fields set after the memset are those for which zero could pass for a value already
// applied. The blend colour stays at 0, so the context must really have that colour after a reset.
void CRenderThreadGL::ResetBoundState()
{
	memset( &m_Bound, 0, sizeof( m_Bound ) );
	for ( RenderBoundTextureUnit_t &unit : m_Bound.m_Units )
	{
		// A sampler description of all zeros must still compare as different, which a zeroed cache
		// entry would prevent.
		memset( &unit.m_Sampler, 0xFF, sizeof( unit.m_Sampler ) );
		// With this level, even a null texture at level 0 differs from the cache and reaches the
		// context's unit.
		unit.m_nMipLevel = int32_t( 0xFFFFFFFF );
	}
	CGLMTex *pNone = reinterpret_cast<CGLMTex *>( intptr_t( -2 ) );
	for ( CGLMTex *&p : m_Bound.m_pColor )
		p = pNone;
	m_Bound.m_pDepthStencil = pNone;
	// All ones is taken as the mask in force after a reset, so a blend record with that mask sends
	// nothing.
	m_Bound.m_nSampleMask = 0xFFFFFFFF;
}

// Maps a stage's own slot to the context-wide unit, or gives -1, on which the callers skip the
// binding. Vertex slot 2 becomes unit 20 with geometry shaders and unit 15 without. Without a
// context the layout without geometry shaders applies.
int CRenderThreadGL::TextureUnitForSlot( int nStage, int nSlot ) const
{
	const bool bGS = m_pGLMContext && m_pGLMContext->GetCaps().m_bHasGeometryShaders;
	const StageUnits_t units = UnitsOfStage( nStage, bGS );
	if ( nSlot < 0 || nSlot >= units.m_nEnd - units.m_nFirst )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Texture or sampler slot %d of shader stage %d is outside the stage's %d units; ignored.\n",
			nSlot, nStage, units.m_nEnd - units.m_nFirst );
		return -1;
	}
	return units.m_nFirst + nSlot;
}

// Clears a texture from the unit cache and from the context's units, or clears all units when pTex
// is null. It makes no GL bind itself; what matters is that the next ApplyTexture of the same
// texture no longer finds it cached and binds it again.
void CRenderThreadGL::UnbindTextureEverywhere( CGLMTex *pTex )
{
	GLMContext *pCtx = m_pGLMContext;
	for ( int nUnit = 0; nUnit < GLM_TEXTURE_UNIT_COUNT; ++nUnit )
	{
		RenderBoundTextureUnit_t &unit = m_Bound.m_Units[nUnit];
		// Empty units are passed over first, so a null pTex here means "whatever is bound" and not
		// "units holding null".
		if ( !unit.m_pTex || ( pTex && unit.m_pTex != pTex ) )
			continue;
		unit.m_pTex = nullptr;
		if ( !pCtx )
			continue;
		// This has to come before the context's pointer is cleared, because the test reads that
		// pointer.
		if ( pCtx->m_MipForcedOff[nUnit] && pCtx->m_TexUnits[nUnit].m_pBoundTex )
		{
			pCtx->MarkUnitDirty( nUnit );
			pCtx->m_MipForcedOff[nUnit] = 0;
		}
		pCtx->m_TexUnits[nUnit].m_pBoundTex = nullptr;
	}
}

void CRenderThreadGL::UnbindAllTextures()
{
	UnbindTextureEverywhere( nullptr );
}

// Goes through the ordinary Apply methods so that the cache and the context's stream records
// change together. Streams that are already empty cost no GL call.
void CRenderThreadGL::ResetStreamState()
{
	UnbindAllTextures();
	ApplyIndexBuffer( nullptr, 0, 2 );
	for ( uint32_t nStream = 0; nStream < GLM_VERTEX_STREAM_COUNT; ++nStream )
		ApplyVertexBuffer( nStream, nullptr, 0, 0, 0 );
	PendingQueriesGL().Clear();
}

// Needs a context and a valid stage index; neither is checked here.
void CRenderThreadGL::ApplyShader( int nStage, CGLMProgramSeparable *pProgram )
{
	GLMContext *pCtx = m_pGLMContext;
	if ( pProgram == m_Bound.m_pPrograms[nStage] )
		return;
	// The cache keeps the program that was asked for, even null, and not the substitute chosen
	// below. Otherwise a repeated null for the pixel stage would compare as different each time.
	m_Bound.m_pPrograms[nStage] = pProgram;
	CGLMProgramSeparable *pBind = pProgram;
	// The pixel stage gets the built-in null program in place of null; the other stages pass null
	// on as it is.
	if ( nStage == RENDER_STAGE_PIXEL && !pBind )
		pBind = pCtx->m_pBuiltinPrograms[kGLMNullFragmentProgram];
	// The context files a program's binary in its cache when this first links it.
	pCtx->BindProgramToStage( nStage, pBind );
	// Unlike the cache, this array holds what is really bound, substitute included.
	// ApplyInputLayout takes its vertex program from it, so the program should be applied before
	// the layout.
	pCtx->m_pBoundPrograms[nStage] = pBind;
}

// Joins the layout's elements to the inputs of the bound vertex program. With separate attribute
// binding the formats are set here, while the buffers come from ApplyVertexBuffer; the two meet at
// the stream slot number.
void CRenderThreadGL::ApplyInputLayout( const GLAttribMap_t *pLayout )
{
	GLMContext *pCtx = m_pGLMContext;
	if ( pLayout == pCtx->m_pCurrentInputLayout )
		return;
	pCtx->SetInputLayout( pLayout );
	if ( !pCtx->UsingVertexAttribBinding() )
		return;   // the draw flush sets the attributes
	const CGLMProgramSeparable *pVP = pCtx->m_pBoundPrograms[kGLMVertexProgram];
	// With no layout or no vertex program there is nothing to match, and the enabled arrays stay
	// as they were.
	if ( !pLayout || !pVP )
		return;
	GLEntryPoints_t *pGL = GLMGL();
	// The limit of 16 keeps the loop within the attributes that the enable mask tracks.
	const uint32_t nAttribs = pVP->m_nNumAttribs < 16 ? pVP->m_nNumAttribs : 16;
	for ( uint32_t i = 0; i < nAttribs; ++i )
	{
		const uint32_t nBit = 1u << i;
		// Two lookups lead from attribute to element. If m_AttribMap[3] were 32 and
		// m_ReverseMap[32] were 1, attribute 3 would take its format from m_Attribs[1]. An entry
		// of 16 or more means the layout has no element for this input.
		const uint8_t nEntry = pLayout->m_ReverseMap[pVP->m_AttribMap[i]];
		if ( nEntry < 16 )
		{
			const GLVertexAttrib_t &elem = pLayout->m_Attribs[nEntry];
			pGL->glVertexAttribBinding( i, elem.m_nStreamSlot );
			// The integer form hands the shader unconverted integers; the other form converts to
			// float, scaling the values when m_bNormalized is set.
			if ( elem.m_bInteger )
				pGL->glVertexAttribIFormat( i, GLint( elem.m_nComponentCount ), elem.m_nType, elem.m_nOffset );
			else
				pGL->glVertexAttribFormat( i, GLint( elem.m_nComponentCount ), elem.m_nType, elem.m_bNormalized, elem.m_nOffset );
			// The mask mirrors GL's array enables, so an array that is already on is not enabled
			// again.
			if ( !( pCtx->m_nEnabledAttribMask & nBit ) )
			{
				pCtx->m_nEnabledAttribMask |= nBit;
				pGL->glEnableVertexAttribArray( i );
			}
		}
		else if ( pCtx->m_nEnabledAttribMask & nBit )
		{
			pCtx->m_nEnabledAttribMask &= ~nBit;
			pGL->glDisableVertexAttribArray( i );
		}
	}
	// Switches off arrays left from a program with more inputs. If the last one had 6 and this one
	// has 4, attributes 4 and 5 are disabled, so a draw does not fetch from streams that the new
	// program does not use.
	for ( int32_t i = int32_t( nAttribs ); i < pCtx->m_nAttribHighWater; ++i )
	{
		pGL->glDisableVertexAttribArray( GLuint( i ) );
		pCtx->m_nEnabledAttribMask &= ~( 1u << i );
	}
	pCtx->m_nAttribHighWater = int32_t( nAttribs );
}

// There is no comparison at this level: each call is handed to the context. The cache is filled in
// even when there is no context.
void CRenderThreadGL::ApplyIndexBuffer( CGLMBuffer *pBuffer, uint32_t nOffset, uint32_t nFormat )
{
	if ( m_pGLMContext )
		m_pGLMContext->SetIndexBuffer( pBuffer, nOffset, nFormat );
	m_Bound.m_pIndexBuffer = pBuffer;
	m_Bound.m_nIndexBufferOffset = nOffset;
	m_Bound.m_nIndexFormat = nFormat;
}

// Compares with the context's stream record, not with m_Bound. With separate attribute binding a
// change goes to GL at once; otherwise it is only recorded for the draw. A stream out of range is
// dropped silently.
void CRenderThreadGL::ApplyVertexBuffer( uint32_t nStream, CGLMBuffer *pBuffer, uint32_t nOffset, uint32_t nStride, uint32_t nDivisor )
{
	GLMContext *pCtx = m_pGLMContext;
	if ( !pCtx || nStream >= uint32_t( GLM_VERTEX_STREAM_COUNT ) )
		return;
	GLMVertexStream_t &stream = pCtx->m_Streams[nStream];
	const bool bBinding = pCtx->UsingVertexAttribBinding();
	if ( stream.m_pBuffer != pBuffer || stream.m_nOffset != nOffset || stream.m_nStride != nStride )
	{
		if ( bBinding )
			GLMGL()->glBindVertexBuffer( nStream, pBuffer ? pBuffer->m_nHandle : 0, GLintptr( nOffset ), GLsizei( nStride ) );
		else
			pCtx->m_pDrawBuffers[nStream] = pBuffer ? pBuffer : pCtx->m_pDummyVertexBuffer;
		// The record's values as given, so that the same record again compares equal.
		stream.m_pBuffer = pBuffer;
		stream.m_nOffset = nOffset;
		stream.m_nStride = nStride;
	}
	// The divisor is a GL setting of its own, so a change in it alone does not bind the buffer
	// again.
	if ( stream.m_nDivisor != int32_t( nDivisor ) )
	{
		if ( bBinding )
			GLMGL()->glVertexBindingDivisor( nStream, nDivisor );
		stream.m_nDivisor = int32_t( nDivisor );
	}
}

// Handles two independent changes: texture with mip level, and sRGB decoding, which lives in the
// unit's sampler state. Changing only the decoding causes no new bind.
void CRenderThreadGL::ApplyTexture( int nStage, int nSlot, CGLMTex *pTex, int32_t nMipLevel, bool bSRGB )
{
	const int nUnit = TextureUnitForSlot( nStage, nSlot );
	if ( nUnit < 0 )
		return;
	GLMContext *pCtx = m_pGLMContext;
	RenderBoundTextureUnit_t &cached = m_Bound.m_Units[nUnit];
	if ( cached.m_pTex != pTex || cached.m_nMipLevel != nMipLevel )
	{
		GLMTexUnit_t &unit = pCtx->m_TexUnits[nUnit];
		// The forced-off mark goes with the texture that held the unit. When another one takes
		// over, the unit is marked dirty so that its sampler state is sent again. This must happen
		// before m_pBoundTex is overwritten.
		if ( pCtx->m_MipForcedOff[nUnit] && unit.m_pBoundTex != pTex )
		{
			pCtx->MarkUnitDirty( nUnit );
			pCtx->m_MipForcedOff[nUnit] = 0;
		}
		unit.m_pBoundTex = pTex;
		// A null texture, or one without a GL name, changes the records but makes no bind call, so
		// GL keeps the object it had on that unit.
		if ( pTex && pTex->m_nTexName )
		{
			GLEntryPoints_t *pGL = GLMGL();
			// The direct state access call names its unit, so the active unit stays as it is. The
			// classic path must select the unit first and keep m_nActiveTexUnit true to GL.
			if ( pGL->m_bHave_GL_EXT_direct_state_access && pGL->glBindMultiTextureEXT )
			{
				pGL->glBindMultiTextureEXT( GL_TEXTURE0 + GLenum( nUnit ), pTex->m_nTexGLTarget, pTex->m_nTexName );
			}
			else
			{
				if ( pCtx->m_nActiveTexUnit != nUnit )
				{
					pCtx->m_nActiveTexUnit = nUnit;
					pGL->glActiveTexture( GL_TEXTURE0 + GLenum( nUnit ) );
				}
				pGL->glBindTexture( pTex->m_nTexGLTarget, pTex->m_nTexName );
			}
			// The bind was made straight through the entry points, so the context has to be told
			// what the unit now holds.
			pCtx->NoteTexBound( nUnit, pTex->m_nTexGLTarget, pTex->m_nTexName );
		}
		if ( pTex )
			pTex->RestrictToMipLevel( nUnit, nMipLevel );
		cached.m_pTex = pTex;
		cached.m_nMipLevel = nMipLevel;
	}
	if ( cached.m_bSRGB != uint8_t( bSRGB ) )
	{
		// The bit is changed in place and the unit marked dirty. SamplerStateFromDesc carries this
		// bit over, so a later sampler record does not undo it.
		pCtx->MarkUnitDirty( nUnit );
		GLMSamplerState_t &state = pCtx->m_TexUnits[nUnit].m_SamplerState;
		state.m_nBits = bSRGB ? ( state.m_nBits | GLMSamplerState_t::kSRGBDecode ) : ( state.m_nBits & ~GLMSamplerState_t::kSRGBDecode );
		cached.m_bSRGB = uint8_t( bSRGB );
	}
}

// Packs a description into the context's sampler word. Three bits go to each address mode: modes
// 1, 2 and 3 give 1 + 16 + 192 = 209. The minimum LOD follows at bit 12, the anisotropy at bit 16
// and the comparison function at bit 22.
GLMSamplerState_t CRenderThreadGL::SamplerStateFromDesc( const RenderSamplerDesc_t &desc, GLMSamplerState_t current )
{
	const uint32_t nFilter = desc.Filter();
	uint32_t nAniso = 1;
	// The mask leaves out the comparison bit 0x80, so 0xD5 counts as anisotropic just as 0x55
	// does. Other filters keep an anisotropy of 1.
	if ( ( nFilter & 0x7F ) == 0x55 )
	{
		// GL refuses an anisotropy of 0 without a word, so logarithms of 5 and more take
		// the maximum, as the flag does.
		const uint32_t nLog2 = desc.MaxAnisotropyLog2();
		// A logarithm of 3 gives 8 and one of 4 gives 16. A logarithm of 5 would give 32, which
		// needs a sixth bit and would leave the five-bit field at 0; 31 is the most it holds.
		nAniso = ( desc.m_nFlags & 0x80 ) || nLog2 >= 5 ? 31 : ( 1u << nLog2 );
	}
	// These two bits do not come from the description, so they are taken from the unit's present
	// state.
	const uint32_t nKeep = current.m_nBits & ( GLMSamplerState_t::kSRGBDecode | GLMSamplerState_t::kValid );
	uint32_t nBits = desc.AddressU() | desc.AddressV() << 3 | desc.AddressW() << 6;
	nBits |= ( nFilter & 0x10 ) ? uint32_t( GLMSamplerState_t::kMinLinear ) : 0u;
	nBits |= ( nFilter & 0x04 ) ? uint32_t( GLMSamplerState_t::kMagLinear ) : 0u;
	nBits |= ( nFilter & 0x01 ) ? uint32_t( GLMSamplerState_t::kMipmap ) : 0u;
	nBits |= uint32_t( desc.m_nMinLod & 15 ) << 12;
	nBits |= nAniso << 16;
	nBits |= ( nFilter & 0x80 ) ? uint32_t( GLMSamplerState_t::kCompare ) : 0u;
	nBits |= desc.ComparisonFunc() << 22;
	return GLMSamplerState_t{ nBits | nKeep, desc.m_nBorderColor };
}

// Entries are 16 bytes apart, each with its slot number first and the description after it. Entry
// 2 starts at byte 32 and its description at byte 36.
void CRenderThreadGL::ApplySamplers( int nStage, int nCount, const uint8_t *pEntries )
{
	GLMContext *pCtx = m_pGLMContext;
	for ( int i = 0; i < nCount; ++i )
	{
		const uint8_t *pEntry = pEntries + 16 * i;
		const int nUnit = TextureUnitForSlot( nStage, int( ReadRecordField<uint32_t>( pEntry ) ) );
		// A bad slot costs only its own entry; the remaining ones are still applied.
		if ( nUnit < 0 )
			continue;
		RenderSamplerDesc_t desc;
		memcpy( &desc, pEntry + 4, sizeof( desc ) );
		RenderBoundTextureUnit_t &cached = m_Bound.m_Units[nUnit];
		// The raw description is compared, not the packed word, so a change of the sRGB bit by
		// ApplyTexture does not disturb this test.
		if ( memcmp( &cached.m_Sampler, &desc, sizeof( desc ) ) == 0 )
			continue;
		cached.m_Sampler = desc;
		pCtx->SetSamplerState( nUnit, SamplerStateFromDesc( desc, pCtx->m_TexUnits[nUnit].m_SamplerState ) );
	}
}

// Turns a stage's slot into a global uniform binding: with a first binding of 14 for the stage,
// slot 2 would be binding 16. Results outside the table are dropped without a message.
void CRenderThreadGL::ApplyConstantBufferRange( int nStage, int nSlot, uint32_t nName, uint32_t nOffset, uint32_t nSize )
{
	GLMContext *pCtx = m_pGLMContext;
	const int nBinding = nSlot + pCtx->m_UniformBindingFirst[nStage];
	if ( nBinding < 0 || nBinding >= GLM_UNIFORM_BUFFER_SLOTS )
		return;
	GLMContext::UniformBufferSlot_t &slot = pCtx->m_UniformBufferSlots[nBinding];
	// On a context flagged with the broken call, the range is bound again even when nothing
	// changed.
	if ( !pCtx->m_bBrokenBindBufferRange && slot.m_nName == nName && slot.m_nOffset == nOffset && slot.m_nSize == nSize )
		return;
	slot = { nName, nOffset, nSize };
	GLMGL()->glBindBufferRange( GL_UNIFORM_BUFFER, GLuint( nBinding ), nName, GLintptr( nOffset ), GLsizeiptr( nSize ) );
	// glBindBufferRange also replaces the general GL_UNIFORM_BUFFER binding, so that mirror must
	// follow or a later buffer update could trust a stale name.
	pCtx->m_BoundBuffers[kGLMUniformBufferTarget] = nName;
}

// A null state leaves everything as it is. The same object again is not a reason to return early,
// because bFlipFrontFace may have changed and with it the winding.
void CRenderThreadGL::ApplyRasterizerState( const CGLRasterizerState *pState, bool bFlipFrontFace )
{
	if ( !pState )
		return;
	GLMContext *pCtx = m_pGLMContext;
	const CGLRasterizerState *pOld = m_Bound.m_pRasterizer;
	if ( !pOld || pOld->m_nFillMode != pState->m_nFillMode )
		pCtx->SetRenderState( 1, pState->m_nFillMode );
	uint32_t nWinding = pState->m_nCullWinding;
	// Winding 0 has no opposite and passes through unchanged.
	if ( nWinding != 0 && bFlipFrontFace )
		nWinding = nWinding == GL_CW ? GL_CCW : GL_CW;
	// Compares the winding after the flip. An object with GL_CW sends GL_CCW while flipped, and
	// GL_CW again once the flip ends, though the object is the same.
	if ( !pOld || nWinding != m_Bound.m_nWinding )
		pCtx->SetRenderState( 0, nWinding );
	m_Bound.m_nWinding = nWinding;
	if ( !pOld || pOld->m_bMultisample != pState->m_bMultisample )
		pCtx->SetRenderState( 22, pState->m_bMultisample );
	if ( !pOld || pOld->m_flDepthBias != pState->m_flDepthBias || pOld->m_flSlopeScaledDepthBias != pState->m_flSlopeScaledDepthBias )
	{
		// The GL calls below bypass SetRenderState, so both of the context's copies are written by
		// hand. The order also matters: GL takes the slope factor first and the constant units
		// second.
		pCtx->m_SavedState.m_flPolyOffsetFactor = pCtx->m_Mirror.m_flPolyOffsetFactor = pState->m_flSlopeScaledDepthBias;
		pCtx->m_SavedState.m_flPolyOffsetUnits = pCtx->m_Mirror.m_flPolyOffsetUnits = pState->m_flDepthBias;
		GLEntryPoints_t *pGL = GLMGL();
		if ( pState->m_flDepthBias == 0.0f && pState->m_flSlopeScaledDepthBias == 0.0f )
			pGL->glDisable( GL_POLYGON_OFFSET_FILL );
		else
			pGL->glEnable( GL_POLYGON_OFFSET_FILL );
		pGL->glPolygonOffset( pState->m_flSlopeScaledDepthBias, pState->m_flDepthBias );
	}
	if ( !pOld || pOld->m_bDepthClamp != pState->m_bDepthClamp )
		pCtx->SetRenderState( 4, pState->m_bDepthClamp );
	// The next call reads fields through this pointer, so a state object must stay alive as long
	// as it is cached here.
	m_Bound.m_pRasterizer = pState;
}

// Sends the differences between the cached object and the new one, or all fields when nothing is
// cached. The stencil reference is not part of the object and is tracked beside it.
void CRenderThreadGL::ApplyDepthStencilState( const CGLDepthStencilState *pState, uint32_t nStencilRef )
{
	GLMContext *pCtx = m_pGLMContext;
	const CGLDepthStencilState *pOld = m_Bound.m_pDepthStencilState;
	// With no new object only the reference can change, and it has its own render state.
	if ( !pState || pState == pOld )
	{
		if ( nStencilRef != m_Bound.m_nStencilRef )
		{
			m_Bound.m_nStencilRef = nStencilRef;
			pCtx->SetRenderState( 20, nStencilRef );
		}
		return;
	}
	GLEntryPoints_t *pGL = GLMGL();
	GLMRenderStateMirror_t &m = pCtx->m_Mirror;
	GLMRenderState_t &s = pCtx->m_SavedState;
	if ( !pOld || pOld->m_bDepthTest != pState->m_bDepthTest )
		pCtx->SetRenderState( 13, pState->m_bDepthTest );
	if ( !pOld || pOld->m_bDepthWrite != pState->m_bDepthWrite )
		pCtx->SetRenderState( 15, pState->m_bDepthWrite );
	if ( !pOld || pOld->m_nStencilWriteMask != pState->m_nStencilWriteMask )
		pCtx->SetRenderState( 19, pState->m_nStencilWriteMask );
	if ( !pOld || pOld->m_nDepthFunc != pState->m_nDepthFunc )
		pCtx->SetRenderState( 14, pState->m_nDepthFunc );
	if ( !pOld || pOld->m_bStencil != pState->m_bStencil )
		pCtx->SetRenderState( 16, pState->m_bStencil );
	// Both arrays follow the argument order of glStencilOpSeparate: stencil fail, depth fail,
	// pass. They are also copied in this order to the mirror and the saved state.
	const uint32_t front[3] = { pState->m_nFrontFail, pState->m_nFrontDepthFail, pState->m_nFrontPass };
	const uint32_t back[3] = { pState->m_nBackFail, pState->m_nBackDepthFail, pState->m_nBackPass };
	if ( !pOld || pOld->m_nFrontFail != front[0] || pOld->m_nFrontDepthFail != front[1] || pOld->m_nFrontPass != front[2] )
	{
		memcpy( m.m_StencilOpFront, front, sizeof( front ) );
		memcpy( s.m_StencilOpFront, front, sizeof( front ) );
		pGL->glStencilOpSeparate( GL_FRONT, front[0], front[1], front[2] );
	}
	if ( !pOld || pOld->m_nBackFail != back[0] || pOld->m_nBackDepthFail != back[1] || pOld->m_nBackPass != back[2] )
	{
		memcpy( m.m_StencilOpBack, back, sizeof( back ) );
		memcpy( s.m_StencilOpBack, back, sizeof( back ) );
		pGL->glStencilOpSeparate( GL_BACK, back[0], back[1], back[2] );
	}
	// GL sets function, reference and read mask in one call, so a change in one of them sends all.
	// A new reference that comes with a new object is sent here and not through render state 20.
	if ( !pOld || pOld->m_nFrontFunc != pState->m_nFrontFunc || pOld->m_nBackFunc != pState->m_nBackFunc ||
		 pOld->m_nStencilReadMask != pState->m_nStencilReadMask || m_Bound.m_nStencilRef != nStencilRef )
	{
		m.m_nStencilFuncFront = s.m_nStencilFuncFront = pState->m_nFrontFunc;
		m.m_nStencilFuncBack = s.m_nStencilFuncBack = pState->m_nBackFunc;
		m.m_nStencilRef = s.m_nStencilRef = nStencilRef;
		m.m_nStencilReadMask = s.m_nStencilReadMask = pState->m_nStencilReadMask;
		// Equal functions for both faces need one call instead of two.
		if ( pState->m_nFrontFunc == pState->m_nBackFunc )
		{
			pGL->glStencilFuncSeparate( GL_FRONT_AND_BACK, pState->m_nFrontFunc, GLint( nStencilRef ), pState->m_nStencilReadMask );
		}
		else
		{
			pGL->glStencilFuncSeparate( GL_FRONT, pState->m_nFrontFunc, GLint( nStencilRef ), pState->m_nStencilReadMask );
			pGL->glStencilFuncSeparate( GL_BACK, pState->m_nBackFunc, GLint( nStencilRef ), pState->m_nStencilReadMask );
		}
	}
	m_Bound.m_pDepthStencilState = pState;
	m_Bound.m_nStencilRef = nStencilRef;
}

// A null or repeated state object skips only the object's own fields; blend colour and sample mask
// are still compared and applied.
void CRenderThreadGL::ApplyBlendState( const CGLBlendState *pState, uint32_t nBlendColor, uint32_t nSampleMask )
{
	GLMContext *pCtx = m_pGLMContext;
	const CGLBlendState *pOld = m_Bound.m_pBlend;
	if ( pState && pState != pOld )
	{
		GLEntryPoints_t *pGL = GLMGL();
		GLMRenderStateMirror_t &m = pCtx->m_Mirror;
		GLMRenderState_t &s = pCtx->m_SavedState;
		if ( !pOld || pOld->m_bAlphaToCoverage != pState->m_bAlphaToCoverage )
		{
			// Stored as 0 or 1 whatever nonzero value the object holds.
			m.m_nAlphaToCoverage = s.m_nAlphaToCoverage = pState->m_bAlphaToCoverage != 0;
			if ( pState->m_bAlphaToCoverage )
				pGL->glEnable( GL_SAMPLE_ALPHA_TO_COVERAGE );
			else
				pGL->glDisable( GL_SAMPLE_ALPHA_TO_COVERAGE );
		}
		if ( !pOld || pOld->m_bBlendEnable != pState->m_bBlendEnable )
			pCtx->SetRenderState( 11, pState->m_bBlendEnable );
		// The four factors share one GL call, so a difference in one sends them all.
		if ( !pOld || pOld->m_nSrcColor != pState->m_nSrcColor || pOld->m_nDestColor != pState->m_nDestColor ||
			 pOld->m_nSrcAlpha != pState->m_nSrcAlpha || pOld->m_nDestAlpha != pState->m_nDestAlpha )
		{
			const uint32_t factors[4] = { pState->m_nSrcColor, pState->m_nDestColor, pState->m_nSrcAlpha, pState->m_nDestAlpha };
			memcpy( m.m_BlendFactors, factors, sizeof( factors ) );
			memcpy( s.m_BlendFactors, factors, sizeof( factors ) );
			pGL->glBlendFuncSeparate( factors[0], factors[1], factors[2], factors[3] );
		}
		if ( !pOld || pOld->m_nColorOp != pState->m_nColorOp || pOld->m_nAlphaOp != pState->m_nAlphaOp )
		{
			m.m_BlendEquations[0] = s.m_BlendEquations[0] = pState->m_nColorOp;
			m.m_BlendEquations[1] = s.m_BlendEquations[1] = pState->m_nAlphaOp;
			pGL->glBlendEquationSeparate( pState->m_nColorOp, pState->m_nAlphaOp );
		}
		for ( int i = 0; i < 4; ++i )
		{
			// Each colour target has its own render state, 6 to 9, so a change to target 2 alone
			// sends state 8.
			if ( !pOld || pOld->m_nWriteMask[i] != pState->m_nWriteMask[i] )
				pCtx->SetRenderState( uint32_t( 6 + i ), pState->m_nWriteMask[i] );
		}
		m_Bound.m_pBlend = pState;
	}
	if ( nBlendColor != m_Bound.m_nBlendColor )
	{
		m_Bound.m_nBlendColor = nBlendColor;
		pCtx->SetRenderState( 10, nBlendColor );
	}
	if ( nSampleMask != m_Bound.m_nSampleMask )
	{
		m_Bound.m_nSampleMask = nSampleMask;
		pCtx->SetRenderState( 23, nSampleMask );
	}
}

// ---- Record handlers ----

void CRenderThreadGL::OnClear( const uint8_t *pRecord )
{
	// Records arrive as plain bytes, so this handler and the others copy them into a local
	// structure instead of casting a pointer that may not be aligned.
	RenderCmdClear_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	m_pGLMContext->Clear( r.m_nColorTargetCount, r.m_nFlags, r.m_Colors, 1.0f, 0 );
}

// A viewport also sets the scissor to its own rectangle, so both caches are updated together.
void CRenderThreadGL::OnSetViewport( const uint8_t *pRecord )
{
	RenderCmdSetViewport_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	if ( m_Bound.m_bViewportValid && memcmp( &r.m_Viewport, &m_Bound.m_Viewport, sizeof( r.m_Viewport ) ) == 0 )
		return;   // viewport, and scissor rectangle with it, are what the record says
	uint32_t words[7];
	// Copies the first 28 bytes bit for bit; nothing is converted between integer and float.
	memcpy( words, &r.m_Viewport, sizeof( words ) );
	m_pGLMContext->SetViewport( words );
	m_Bound.m_Viewport = r.m_Viewport;
	const int32_t rect[4] = { r.m_Viewport.m_nTopLeftX, r.m_Viewport.m_nTopLeftY, r.m_Viewport.m_nWidth, r.m_Viewport.m_nHeight };
	m_pGLMContext->SetScissorRect( rect );
	m_pGLMContext->SetRenderState( 5, 1 );
	m_Bound.m_bViewportValid = 1;
	// A scissor record that repeats the viewport's rectangle can now be skipped.
	m_Bound.m_bScissorValid = 1;
	memcpy( m_Bound.m_Scissor, rect, sizeof( rect ) );
}

void CRenderThreadGL::OnSetScissorRect( const uint8_t *pRecord )
{
	RenderCmdSetScissorRect_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	const int32_t rect[4] = { r.m_Rect.x, r.m_Rect.y, r.m_Rect.width, r.m_Rect.height };
	if ( m_Bound.m_bScissorValid && memcmp( rect, m_Bound.m_Scissor, sizeof( rect ) ) == 0 )
		return;
	m_pGLMContext->SetScissorRect( rect );
	m_pGLMContext->SetRenderState( 5, 1 );
	// A later viewport record equal to the last one must put its scissor back.
	m_Bound.m_bViewportValid = 0;
	m_Bound.m_bScissorValid = 1;
	memcpy( m_Bound.m_Scissor, rect, sizeof( rect ) );
}

void CRenderThreadGL::OnSetTexture( int nStage, const uint8_t *pRecord )
{
	RenderCmdSetTextures_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	ApplyTexture( nStage, r.m_nSlot, r.m_pTexture, r.m_nMipLevel, r.m_bSRGBRead != 0 );
}

void CRenderThreadGL::OnSetSamplers( int nStage, const uint8_t *pRecord )
{
	// The entry count is at byte 4 of the record and the entries begin at byte 8.
	ApplySamplers( nStage, ReadRecordField<int32_t>( pRecord + 4 ), pRecord + 8 );
}

// The record carries a reference on each non-null target. It is released here unless bKeep is set,
// in which case the references stay with the record.
void CRenderThreadGL::OnSetRenderTargets( const uint8_t *pRecord, uint8_t bKeep )
{
	RenderCmdSetRenderTargets_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	GLMContext *pCtx = m_pGLMContext;
	// The target pointers hold -2 only in the reset state: then the byte always applies.
	const bool bReset = m_Bound.m_pColor[0] == reinterpret_cast<CGLMTex *>( intptr_t( -2 ) );
	if ( bReset || r.m_bFramebufferSRGB != m_Bound.m_bFramebufferSRGB )
		pCtx->SetRenderState( 12, r.m_bFramebufferSRGB );
	m_Bound.m_bFramebufferSRGB = r.m_bFramebufferSRGB;
	for ( int i = 0; i < 4; ++i )
	{
		CGLMTex *pTex = r.m_pColor[i];
		// Sampling from a texture while drawing into it is undefined in GL, so it leaves the
		// texture units first, even when the target itself has not changed.
		if ( pTex )
			UnbindTextureEverywhere( pTex );
		if ( pTex != m_Bound.m_pColor[i] || r.m_nColorSelector[i] != m_Bound.m_nColorSelector[i] )
		{
			m_Bound.m_pColor[i] = pTex;
			m_Bound.m_nColorSelector[i] = r.m_nColorSelector[i];
			pCtx->SetColorRenderTarget( i, pTex, r.m_nColorSelector[i] );
		}
		// Released last, after the context has been given the target, so that the reference covers
		// the whole exchange.
		if ( pTex && !bKeep )
			pTex->Release();
	}
	CGLMTex *pDepth = r.m_pDepthStencil;
	if ( pDepth != m_Bound.m_pDepthStencil || r.m_nDepthSelector != m_Bound.m_nDepthStencilSelector )
	{
		m_Bound.m_pDepthStencil = pDepth;
		m_Bound.m_nDepthStencilSelector = r.m_nDepthSelector;
		pCtx->SetDepthStencilRenderTarget( pDepth, r.m_nDepthSelector );
	}
	if ( pDepth && !bKeep )
		pDepth->Release();
	if ( r.m_bMemoryBarrier )
		pCtx->MemoryBarrier();
}

// Copies only between two different, non-null textures, yet the references are given back in the
// other cases too.
void CRenderThreadGL::OnResolve( const uint8_t *pRecord, uint8_t bKeep )
{
	RenderCmdResolve_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	CGLMTex *pSrc = r.m_pSource, *pDst = r.m_pDest;
	if ( pSrc && pSrc != pDst && pDst )
	{
		const GLMTexLayoutKey &key = pSrc->m_pLayout->m_Key;
		// BlitTex takes corners, not sizes: x 10, y 20, width 100 and height 50 become 10, 20,
		// 110, 70. A zero width or height selects the whole source.
		int32_t src[4] = { 0, 0, key.m_nXSize, key.m_nYSize };
		if ( r.m_SourceRect.width && r.m_SourceRect.height )
		{
			src[0] = r.m_SourceRect.x;
			src[1] = r.m_SourceRect.y;
			src[2] = r.m_SourceRect.x + r.m_SourceRect.width;
			src[3] = r.m_SourceRect.y + r.m_SourceRect.height;
		}
		// The default destination uses the source's size, so a copy with neither rectangle given
		// is not scaled.
		int32_t dst[4] = { 0, 0, key.m_nXSize, key.m_nYSize };
		if ( r.m_DestRect.width && r.m_DestRect.height )
		{
			dst[0] = r.m_DestRect.x;
			dst[1] = r.m_DestRect.y;
			dst[2] = r.m_DestRect.x + r.m_DestRect.width;
			dst[3] = r.m_DestRect.y + r.m_DestRect.height;
		}
		// Depth sources are bracketed: a flush before the blit and a full reset and rebind of the
		// context's state after it.
		if ( r.m_bDepthSource )
			m_pGLMContext->Flush();
		m_pGLMContext->BlitTex( pSrc, src, int( r.m_nSourceLevel ), int( r.m_nSourceLayer ), pDst, dst, int( r.m_nDestLevel ),
			int( r.m_nDestLayer ), GL_NEAREST );
		if ( r.m_bDepthSource )
			m_pGLMContext->ResetAndRebindState();
	}
	// The writer took one reference on each side, the same texture twice included.
	if ( !bKeep )
	{
		if ( pSrc )
			pSrc->Release();
		if ( pDst )
			pDst->Release();
	}
}

void CRenderThreadGL::OnDraw( const uint8_t *pRecord )
{
	RenderCmdDraw_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	// An instance count of 0 does not mean an empty draw; it selects the path without instancing.
	if ( r.m_nInstanceCount > 0 )
		m_pGLMContext->DrawArrays( r.m_nPrimitiveType, r.m_nFirstVertex, r.m_nPrimitiveCount, r.m_nInstanceCount );
	else
		m_pGLMContext->DrawArraysSingleInstance( r.m_nPrimitiveType, r.m_nFirstVertex, r.m_nPrimitiveCount );
}

void CRenderThreadGL::OnDrawIndexed( const uint8_t *pRecord )
{
	RenderCmdDrawIndexed_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	// As in OnDraw, a count of 0 or less draws once, without instancing.
	if ( r.m_nInstanceCount > 0 )
		m_pGLMContext->DrawIndexedInstanced( r.m_nPrimitiveType, 0, 0, r.m_nVertexCount, r.m_nFirstIndex, r.m_nPrimitiveCount,
			r.m_nInstanceCount );
	else
		m_pGLMContext->DrawIndexed( r.m_nPrimitiveType, 0, 0, r.m_nVertexCount, r.m_nFirstIndex, r.m_nPrimitiveCount );
}

void CRenderThreadGL::OnPerfMarker( uint32_t nOpcode, const uint8_t *pRecord )
{
	if ( nOpcode == RENDER_CMD_END_PERF_MARKER )
	{
		// The end marker uses nothing from the record, so it returns before the copy.
		PerfMarkers::EndEvent();
		return;
	}
	RenderCmdPerfMarker_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	// Text that fills the whole field may lack a terminator, so the last byte is given up for one.
	r.m_szText[sizeof( r.m_szText ) - 1] = 0;
	// The text goes in as an argument, so percent signs in it are printed and not read as formats.
	if ( nOpcode == RENDER_CMD_BEGIN_PERF_MARKER )
		PerfMarkers::BeginEvent( r.m_nColor, "%s", r.m_szText );
	else
		PerfMarkers::SetMarker( r.m_nColor, r.m_szText );
}

void CRenderThreadGL::OnSetRasterizerState( const uint8_t *pRecord )
{
	RenderCmdSetRasterizerState_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	ApplyRasterizerState( static_cast<const CGLRasterizerState *>( r.m_pStateObject ), r.m_bFlipFrontFace != 0 );
	// Must follow ApplyRasterizerState, which may just have sent the object's own fill mode
	// through the same render state 1; with this device flag lines win.
	if ( GetDevice() && ( GetDevice()->GetDeviceFlags() & 2 ) )
		m_pGLMContext->SetRenderState( 1, GL_LINE );
}

void CRenderThreadGL::OnSetDepthStencilState( const uint8_t *pRecord )
{
	RenderCmdSetDepthStencilState_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	// A null state object is allowed: the stencil reference is then the only thing applied.
	ApplyDepthStencilState( static_cast<const CGLDepthStencilState *>( r.m_pStateObject ), r.m_nStencilRef );
}

void CRenderThreadGL::OnSetBlendState( const uint8_t *pRecord )
{
	RenderCmdSetBlendState_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	ApplyBlendState( static_cast<const CGLBlendState *>( r.m_pStateObject ), r.m_nBlendColor, r.m_nSampleMask );
}
