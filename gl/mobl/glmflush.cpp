// GLMContext's draw path: pending framebuffer, programs, sampler objects and vertex
// attributes brought into GL with as few calls as the caches allow, then the draw.
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmcontext.h"

#include <cstring>

#include "gl/mobl/glmbuffer.h"
#include "plin1/fatalerror.h"

namespace
{
// Indexed by BindBuffer's nTarget, so the order must match the buffer target constants.
const uint32_t s_BufferTargets[kGLMBufferTargetCount] = { GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER,
	GL_PIXEL_UNPACK_BUFFER };

// How a primitive count becomes a vertex count: primitives * m_nPerPrim + m_nExtra. Ten triangles
// take 10 * 3 + 0 = 30 vertices, a strip of ten takes 10 * 1 + 2 = 12.
struct PrimInfo_t
{
	uint32_t m_nMode;
	uint32_t m_nPerPrim;
	uint32_t m_nExtra;
};

PrimInfo_t PrimInfo( uint32_t nType )
{
	switch ( nType )
	{
	case RENDER_PRIM_POINTS: return { GL_POINTS, 1, 0 };
	case RENDER_PRIM_LINES: return { GL_LINES, 2, 0 };
	case RENDER_PRIM_LINE_STRIP: return { GL_LINE_STRIP, 1, 1 };
	case RENDER_PRIM_TRIANGLES: return { GL_TRIANGLES, 3, 0 };
	case RENDER_PRIM_TRIANGLE_STRIP: return { GL_TRIANGLE_STRIP, 1, 2 };
	case RENDER_PRIM_3_CONTROL_POINT_PATCHLIST: return { GL_PATCHES, 3, 0 };
	// A type without a case gets a mode GL does not define and a vertex count that works out to 0.
	default: return { 0xFFFFFFFF, 0, 0 };
	}
}

// Indexed by the address fields of the sampler key; values 4 to 7 fall back to repeat.
const GLenum s_AddressModes[8] = { GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT, GL_REPEAT, GL_REPEAT,
	GL_REPEAT };
} // namespace

// Leaves nUnit active and makes pTex the one texture bound on it, across all targets. nUnit must
// be below 32, as the unknown units are kept as bits of a 32-bit mask.
void GLMContext::BindTexToUnit( CGLMTex *pTex, int nUnit )
{
	GLEntryPoints_t *pGL = GLMGL();
	// Callers go on to work on the unit's binding (uploads, parameters), so it is made
	// active also when it holds the texture already.
	if ( m_nActiveTexUnit != nUnit )
	{
		pGL->glActiveTexture( GL_TEXTURE0 + nUnit );
		m_nActiveTexUnit = nUnit;
	}
	// Recorded even when the texture has no GL name yet, because FlushDrawStates reads the mip
	// count from here.
	m_TexUnits[nUnit].m_pBoundTex = pTex;
	const uint32_t nTarget = pTex ? pTex->m_nTexGLTarget : 0, nName = pTex ? pTex->m_nTexName : 0;
	GLMUnitBinding_t &have = m_GLUnitBindings[nUnit];
	const uint32_t nBit = 1u << nUnit;
	// A set bit means m_GLUnitBindings cannot be relied on for this unit. After one full pass over
	// the targets it can, and the bit is cleared.
	if ( m_nGLUnitsUnknown & nBit )
	{
		// Any target may hold a name: 0 to every other one, the texture's to its own.
		static const GLenum s_Targets[] = { GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP,
			GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP_ARRAY };
		const bool bCubeArrays = HasCubeMapArrays();
		for ( GLenum nEach : s_Targets )
		{
			// Without cube map arrays this target is not a legal argument to glBindTexture and
			// would raise a GL error.
			if ( nEach == GL_TEXTURE_CUBE_MAP_ARRAY && !bCubeArrays )
				continue;
			if ( pTex && nEach == nTarget )
				continue;
			pGL->glBindTexture( nEach, 0 );
		}
		if ( pTex )
			pGL->glBindTexture( nTarget, nName );
		m_nGLUnitsUnknown &= ~nBit;
	}
	else
	{
		// Only the one target that holds a name can be wrong: it is cleared when the new
		// texture lives on another target (or has no name yet), and the new name bound
		// unless it is there.
		if ( have.m_nName && ( have.m_nTarget != nTarget || !nName ) )
			pGL->glBindTexture( have.m_nTarget, 0 );
		// Going from 2D name 7 to cube name 9 takes two calls, 2D to 0 and cube to 9; from 2D name
		// 7 to 2D name 8 takes this one.
		if ( nName && ( have.m_nName != nName || have.m_nTarget != nTarget ) )
			pGL->glBindTexture( nTarget, nName );
	}
	// An empty unit is stored as zeros, so the next call sees no name to clear.
	have = nName ? GLMUnitBinding_t{ nTarget, nName } : GLMUnitBinding_t{ 0, 0 };
}

// nTarget is an index into s_BufferTargets, not a GL enum. bForce issues the call even when the
// cache agrees, for use when the real binding may differ from it.
void GLMContext::BindBuffer( int nTarget, CGLMBuffer *pBuffer, bool bForce )
{
	const uint32_t nName = pBuffer ? pBuffer->m_nHandle : 0;
	if ( !bForce && m_BoundBuffers[nTarget] == nName )
		return;
	m_BoundBuffers[nTarget] = nName;
	GLMGL()->glBindBuffer( s_BufferTargets[nTarget], nName );
}

// Unlike MarkAllSamplersDirty this really unbinds the samplers, so the applied name 0 is true
// afterwards. In both, every unit goes on the dirty list and gets its sampler at the next flush.
void GLMContext::ResetSamplerState()
{
	GLEntryPoints_t *pGL = GLMGL();
	pGL->glDisable( GL_CLIP_DISTANCE0 );
	for ( int i = 0; i < GLM_TEXTURE_UNIT_COUNT; ++i )
	{
		m_DirtyUnitList[i] = uint8_t( i );
		m_UnitClean[i] = 0;
		pGL->glBindSampler( GLuint( i ), 0 );
		m_AppliedSamplers[i] = 0;
	}
	m_nDirtyUnitCount = GLM_TEXTURE_UNIT_COUNT;
}

void GLMContext::MarkAllSamplersDirty()
{
	// A re-application binds every unit's sampler again, whatever it had: GL state may have
	// been changed outside this context's knowledge.
	for ( int i = 0; i < GLM_TEXTURE_UNIT_COUNT; ++i )
	{
		m_DirtyUnitList[i] = uint8_t( i );
		m_UnitClean[i] = 0;
		// Not 0, which is a binding a unit can really have: ~0u stands for an unknown one, so that
		// BindSamplerToUnit does not skip its call.
		m_AppliedSamplers[i] = ~0u;
	}
	m_nDirtyUnitCount = GLM_TEXTURE_UNIT_COUNT;
}

// Makes the early return in FlushVertexAttribs fail at the next draw by filling the applied copies
// with values that ordinary state does not hold. m_AttribStates is kept, so the attributes are
// still compared one by one there.
void GLMContext::InvalidateVertexAttribCache()
{
	m_nAppliedRevisionSum = 0;
	m_pAppliedLayout = nullptr;
	for ( GLMVertexStream_t &stream : m_AppliedStreams )
		stream = GLMVertexStream_t{ nullptr, 0, 0, -2, 0 };
	memset( m_AppliedAttribMap, 0xBB, sizeof( m_AppliedAttribMap ) );
	// In this mode FlushDrawStates does not call FlushVertexAttribs, and the current layout and
	// streams are forgotten as well.
	if ( UsingVertexAttribBinding() )
	{
		m_pCurrentInputLayout = nullptr;
		for ( GLMVertexStream_t &stream : m_Streams )
			stream = GLMVertexStream_t{ nullptr, 0, 0, -2, 0 };
	}
}

// Only records the stream; GL hears of it when the next draw flushes. Every field is written
// because the flush compares streams byte by byte.
void GLMContext::SetVertexStream( int nStream, CGLMBuffer *pBuffer, uint32_t nOffset, uint32_t nStride, int32_t nDivisor )
{
	m_Streams[nStream] = GLMVertexStream_t{ pBuffer, nOffset, nStride, nDivisor, 0 };
	// The dummy buffer stands for an empty stream, so FlushVertexAttribs can read a revision from
	// each slot without a null test.
	m_pDrawBuffers[nStream] = pBuffer ? pBuffer : m_pDummyVertexBuffer;
}

// The offset is in bytes. An index size of 2 draws with 16-bit indices, any other value with
// 32-bit ones.
void GLMContext::SetIndexBuffer( CGLMBuffer *pBuffer, uint32_t nOffset, uint32_t nIndexSize )
{
	m_pIndexBuffer = pBuffer;
	m_nIndexBufferOffset = nOffset;
	m_nIndexSize = nIndexSize;
}

// Looks the state up in an open-addressing hash whose slots already hold GL sampler names; a miss
// claims the first free slot and sets that sampler's parameters once. The key must carry kValid,
// since that bit is what marks a slot as taken. Nothing is removed here, so a returned name keeps
// its state.
uint32_t GLMContext::FindSamplerObject( const GLMSamplerState_t &key )
{
	const uint32_t h = key.m_nBits + key.m_nBorderColor;
	const uint32_t x = ( h * uint32_t( -1008 ) ) ^ ( h * uint32_t( -63 ) );
	// Masking with the size minus one works only while cSamplerObjectHashSize is a power of two.
	uint32_t nIndex = ( ( x >> 15 ) ^ x ) & ( cSamplerObjectHashSize - 1 );
	for ( ;; nIndex = ( nIndex + 1 ) & ( cSamplerObjectHashSize - 1 ) )
	{
		SamplerObject_t &entry = m_SamplerObjects[nIndex];
		if ( entry.m_Key.m_nBits & GLMSamplerState_t::kValid )
		{
			if ( entry.m_Key == key )
				return entry.m_nName;
			// Another state occupies the slot: go on to the next, wrapping at the end.
			continue;
		}
		entry.m_Key = key;
		GLEntryPoints_t *pGL = GLMGL();
		const GLuint n = entry.m_nName;
		pGL->glSamplerParameteri( n, GL_TEXTURE_WRAP_S, GLint( s_AddressModes[key.AddressS()] ) );
		pGL->glSamplerParameteri( n, GL_TEXTURE_WRAP_T, GLint( s_AddressModes[key.AddressT()] ) );
		pGL->glSamplerParameteri( n, GL_TEXTURE_WRAP_R, GLint( s_AddressModes[key.AddressR()] ) );
		const bool bLinear = key.m_nBits & GLMSamplerState_t::kMinLinear, bMip = key.m_nBits & GLMSamplerState_t::kMipmap;
		// Linear with mipmaps is trilinear; nearest with mipmaps also takes the nearest level.
		const GLint nMin = bLinear ? ( bMip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR ) : ( bMip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST );
		pGL->glSamplerParameteri( n, GL_TEXTURE_MIN_FILTER, nMin );
		pGL->glSamplerParameteri( n, GL_TEXTURE_MAG_FILTER, key.m_nBits & GLMSamplerState_t::kMagLinear ? GL_LINEAR : GL_NEAREST );
		pGL->glSamplerParameteri( n, GL_TEXTURE_MAX_ANISOTROPY_EXT, GLint( key.MaxAniso() ) );
		// The colour is packed with alpha in the top byte, then red, green and blue, and scaled by
		// 1/255: 0x80FF0000 gives red 1.0, alpha about 0.502 and no green or blue.
		GLfloat border[4] = { 0, 0, 0, 0 };
		if ( key.m_nBorderColor )
		{
			const uint32_t c = key.m_nBorderColor;
			border[0] = float( ( c >> 16 ) & 0xFF ) * 0.003921569f;
			border[1] = float( ( c >> 8 ) & 0xFF ) * 0.003921569f;
			border[2] = float( c & 0xFF ) * 0.003921569f;
			border[3] = float( ( c >> 24 ) & 0xFF ) * 0.003921569f;
		}
		pGL->glSamplerParameterfv( n, GL_TEXTURE_BORDER_COLOR, border );
		pGL->glSamplerParameteri( n, GL_TEXTURE_MIN_LOD, GLint( key.MinLOD() ) );
		const bool bCompare = key.m_nBits & GLMSamplerState_t::kCompare;
		pGL->glSamplerParameteri( n, GL_TEXTURE_COMPARE_MODE, bCompare ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE );
		// GL's compare functions are consecutive from GL_NEVER, so 3 gives GL_LEQUAL.
		if ( bCompare )
			pGL->glSamplerParameteri( n, GL_TEXTURE_COMPARE_FUNC, GLint( GL_NEVER + key.CompareFunc() ) );
		pGL->glSamplerParameteri( n, GL_TEXTURE_SRGB_DECODE_EXT,
			key.m_nBits & GLMSamplerState_t::kSRGBDecode ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT );
		// Fatal as soon as the last slot is filled, so one free slot remains in a running program;
		// the probing loop needs it to end on a miss.
		if ( ++m_nSamplerObjectsUsed >= uint32_t( cSamplerObjectHashSize ) )
			Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ "gl/mobl/glmgr_flush", 34, "FindSamplerObject" },
				"Sampler object hash is full, increase cSamplerObjectHashSize" );
		return n;
	}
}

void GLMContext::BindSamplerToUnit( GLEntryPoints_t *pGL, int nUnit, uint32_t nSampler )
{
	if ( m_AppliedSamplers[nUnit] == nSampler )
		return;
	m_AppliedSamplers[nUnit] = nSampler;
	pGL->glBindSampler( GLuint( nUnit ), GLuint( nSampler ) );
}

// Expects a vertex program to be bound, which BeginDraw has checked. Samplers are handled for
// dirty units only, taken from the end of the list.
void GLMContext::FlushDrawStates()
{
	if ( m_bProgramsDirty )
	{
		m_bProgramsDirty = false;
		if ( m_pPipeline->GetStageProgram( kGLMVertexProgram ) != m_pBoundPrograms[kGLMVertexProgram] )
			m_pPipeline->SetStageProgram( kGLMVertexProgram, m_pBoundPrograms[kGLMVertexProgram] );
		if ( m_pPipeline->GetStageProgram( kGLMFragmentProgram ) != m_pBoundPrograms[kGLMFragmentProgram] )
			BindProgramToStage( kGLMFragmentProgram, m_pBoundPrograms[kGLMFragmentProgram] );
		m_bProgramsDirty = false;
		m_pPipeline->ClearDirtyStages();
	}
	GLEntryPoints_t *pGL = GLMGL();
	while ( m_nDirtyUnitCount > 0 )
	{
		const int nUnit = m_DirtyUnitList[--m_nDirtyUnitCount];
		m_UnitClean[nUnit] = 1;
		// A copy: dropping the mipmap bit affects this binding, while the unit keeps the state
		// that was asked for.
		GLMSamplerState_t key = m_TexUnits[nUnit].m_SamplerState;
		const CGLMTex *pTex = m_TexUnits[nUnit].m_pBoundTex;
		// With a single level there is nothing to choose between, so trilinear becomes plain
		// linear. m_MipForcedOff notes that the unit's sampler differs from its state.
		if ( ( key.m_nBits & GLMSamplerState_t::kMipmap ) && pTex && pTex->m_nMipCount == 1 )
		{
			key.m_nBits &= ~GLMSamplerState_t::kMipmap;
			m_MipForcedOff[nUnit] = 1;
		}
		BindSamplerToUnit( pGL, nUnit, FindSamplerObject( key ) );
	}
	if ( !UsingVertexAttribBinding() )
		FlushVertexAttribs();
}

// Sends vertex attributes to GL at two levels of caching: nothing at all when layout, streams,
// attribute map and buffer revisions are as last applied, otherwise just the attributes that
// differ.
void GLMContext::FlushVertexAttribs()
{
	const CGLMProgramSeparable *pVP = m_pBoundPrograms[kGLMVertexProgram];
	uint32_t nSum = 0;
	// Replacing a buffer shows in m_Streams; the sum is there to notice a buffer whose revision
	// changed while its pointer stayed the same.
	for ( const CGLMBuffer *pBuffer : m_pDrawBuffers )
		nSum += pBuffer->m_nRevision;
	if ( nSum == m_nAppliedRevisionSum && m_pCurrentInputLayout == m_pAppliedLayout &&
		 memcmp( pVP->m_AttribMap, m_AppliedAttribMap, 16 ) == 0 && memcmp( m_Streams, m_AppliedStreams, sizeof( m_Streams ) ) == 0 )
		return;
	m_nAppliedRevisionSum = nSum;
	m_pAppliedLayout = m_pCurrentInputLayout;
	memcpy( m_AppliedAttribMap, pVP->m_AttribMap, 16 );
	memcpy( m_AppliedStreams, m_Streams, sizeof( m_Streams ) );

	GLEntryPoints_t *pGL = GLMGL();
	const uint32_t nAttribs = pVP->m_nNumAttribs < 16 ? pVP->m_nNumAttribs : 16;
	for ( uint32_t i = 0; i < nAttribs; ++i )
	{
		const uint32_t nBit = 1u << i;
		const GLAttribMap_t *pLayout = m_pCurrentInputLayout;
		// Two steps: the program's map gives the input that attribute i wants, the layout's
		// reverse map gives the element supplying it. GL_ATTRIB_MAP_NONE must be 16 or more, or
		// the next line would index through a null layout.
		const uint8_t nEntry = pLayout ? pLayout->m_ReverseMap[pVP->m_AttribMap[i]] : GL_ATTRIB_MAP_NONE;
		const GLVertexAttrib_t *pElem = nEntry < 16 ? &pLayout->m_Attribs[nEntry] : nullptr;
		const int nStream = pElem ? int( pElem->m_nStreamSlot & 15 ) : 0;
		// No element or no stream: with its array disabled, the attribute reads GL's constant
		// current value.
		if ( !pElem || m_pDrawBuffers[nStream] == m_pDummyVertexBuffer )
		{
			if ( m_nEnabledAttribMask & nBit )
			{
				pGL->glDisableVertexAttribArray( i );
				m_nEnabledAttribMask &= ~nBit;
			}
			continue;
		}
		const GLMVertexStream_t &stream = m_Streams[nStream];
		CGLMBuffer *pBuffer = m_pDrawBuffers[nStream];
		GLMVertexAttribState_t want;
		memset( &want, 0, sizeof( want ) );
		want.m_nCount = int32_t( pElem->m_nComponentCount );
		want.m_nType = pElem->m_nType;
		want.m_bNormalized = pElem->m_bNormalized;
		want.m_nStride = stream.m_nStride;
		// GL takes stride 0 as tightly packed, not as standing still. The huge divisor advances
		// the attribute by instance instead, so all vertices read the same element.
		want.m_nDivisor = stream.m_nStride == 0 ? int32_t( 0xFFFFFFFF ) : stream.m_nDivisor;
		// A stream offset of 256 and an element offset of 12 give 268. For a pseudo buffer the
		// address of its memory is added, which makes this a real pointer.
		want.m_nPointer = uint64_t( stream.m_nOffset ) + pElem->m_nOffset + uint64_t( uintptr_t( pBuffer->m_bPseudo ? pBuffer->m_pActualPseudoBuf : nullptr ) );
		want.m_bInteger = pElem->m_bInteger;
		want.m_nRevision = pBuffer->m_nRevision;
		GLMVertexAttribState_t &have = m_AttribStates[i];
		bool bSet = false;
		// glVertexAttribPointer captures the buffer bound at that moment, so after a rebind it is
		// called again without comparing.
		if ( pBuffer->m_nHandle != m_BoundBuffers[kGLMArrayBufferTarget] )
		{
			m_BoundBuffers[kGLMArrayBufferTarget] = pBuffer->m_nHandle;
			pGL->glBindBuffer( GL_ARRAY_BUFFER, pBuffer->m_nHandle );
			bSet = true;
		}
		else
		{
			bSet = have.m_nCount != want.m_nCount || have.m_nType != want.m_nType || have.m_bNormalized != want.m_bNormalized ||
				have.m_nStride != want.m_nStride || have.m_nPointer != want.m_nPointer || have.m_nRevision != want.m_nRevision ||
				have.m_nDivisor != want.m_nDivisor || have.m_bInteger != want.m_bInteger;
		}
		if ( bSet )
		{
			// The old divisor survives the copy so that the test below calls glVertexAttribDivisor
			// only when it changes.
			const int32_t nOldDivisor = have.m_nDivisor;
			have = want;
			have.m_nDivisor = nOldDivisor;
			const void *pPointer = reinterpret_cast<const void *>( uintptr_t( want.m_nPointer ) );
			if ( want.m_bInteger )
				pGL->glVertexAttribIPointer( i, want.m_nCount, want.m_nType, GLsizei( want.m_nStride ), pPointer );
			else
				pGL->glVertexAttribPointer( i, want.m_nCount, want.m_nType, want.m_bNormalized, GLsizei( want.m_nStride ), pPointer );
			if ( have.m_nDivisor != want.m_nDivisor )
			{
				have.m_nDivisor = want.m_nDivisor;
				pGL->glVertexAttribDivisor( i, GLuint( want.m_nDivisor ) );
			}
		}
		if ( !( m_nEnabledAttribMask & nBit ) )
		{
			pGL->glEnableVertexAttribArray( i );
			m_nEnabledAttribMask |= nBit;
		}
	}
	// Disables what the previous program used beyond this one: after 8 attributes, a program with
	// 5 turns off 5, 6 and 7.
	for ( int32_t i = int32_t( nAttribs ); i < m_nAttribHighWater; ++i )
	{
		pGL->glDisableVertexAttribArray( GLuint( i ) );
		m_nEnabledAttribMask &= ~( 1u << i );
	}
	m_nAttribHighWater = int32_t( nAttribs );
}

// Brings GL up to date for a draw; false means nothing may be drawn. The framebuffer update and
// the global counter come before the tests, so they happen for refused draws too.
bool GLMContext::BeginDraw( bool bIndexed )
{
	if ( m_bRenderTargetsDirty )
		UpdateFramebufferBinding();
	++g_nGLMGlobalDrawCounter;
	if ( bIndexed && !m_pIndexBuffer )
		return false;
	if ( !m_pBoundPrograms[kGLMVertexProgram] )
		return false;
	FlushDrawStates();
	return true;
}

void GLMContext::DrawArrays( uint32_t nPrimType, uint32_t nFirstVertex, uint32_t nPrimCount, uint32_t nInstances )
{
	// BeginDraw stands first, so pending state is flushed even when the primitive type is then
	// refused.
	if ( !BeginDraw( false ) || nPrimType >= RENDER_PRIM_TYPE_COUNT )
		return;
	const PrimInfo_t info = PrimInfo( nPrimType );
	// Counts draws that get as far as GL, unlike g_nGLMGlobalDrawCounter, which BeginDraw raises
	// for all.
	++m_nDrawCounter;
	GLMGL()->glDrawArraysInstanced( info.m_nMode, GLint( nFirstVertex ), GLsizei( nPrimCount * info.m_nPerPrim + info.m_nExtra ),
		GLsizei( nInstances ) );
}

void GLMContext::DrawArraysSingleInstance( uint32_t nPrimType, uint32_t nFirstVertex, uint32_t nPrimCount )
{
	DrawArrays( nPrimType, nFirstVertex, nPrimCount, 1 );
}

void GLMContext::DrawIndexed( uint32_t nPrimType, int32_t nBaseVertex, uint32_t nMinIndex, uint32_t nNumVertices, uint32_t nFirstIndex,
	uint32_t nPrimCount )
{
	DrawIndexedInstanced( nPrimType, nBaseVertex, nMinIndex, nNumVertices, nFirstIndex, nPrimCount, 1 );
}

void GLMContext::DrawIndexedInstanced( uint32_t nPrimType, int32_t nBaseVertex, uint32_t /*nMinIndex*/, uint32_t /*nNumVertices*/,
	uint32_t nFirstIndex, uint32_t nPrimCount, uint32_t nInstances )
{
	if ( !BeginDraw( true ) || nPrimType >= RENDER_PRIM_TYPE_COUNT )
		return;
	const PrimInfo_t info = PrimInfo( nPrimType );
	++m_nDrawCounter;
	const GLenum nType = m_nIndexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
	// A byte offset into the index buffer: first index 6 at 2 bytes with a buffer offset of 100
	// gives 112. For a pseudo buffer the address of its memory is added to make it a pointer.
	uintptr_t nOffset = uintptr_t( nFirstIndex ) * m_nIndexSize + m_nIndexBufferOffset;
	if ( m_pIndexBuffer->m_bPseudo )
		nOffset += uintptr_t( m_pIndexBuffer->m_pActualPseudoBuf );
	GLEntryPoints_t *pGL = GLMGL();
	// The index buffer is bound here rather than in SetIndexBuffer, so changes between draws cost
	// no GL calls.
	if ( m_pIndexBuffer->m_nHandle != m_BoundBuffers[kGLMElementArrayBufferTarget] )
	{
		m_BoundBuffers[kGLMElementArrayBufferTarget] = m_pIndexBuffer->m_nHandle;
		pGL->glBindBuffer( GL_ELEMENT_ARRAY_BUFFER, m_pIndexBuffer->m_nHandle );
	}
	pGL->glDrawElementsInstancedBaseVertex( info.m_nMode, GLsizei( nPrimCount * info.m_nPerPrim + info.m_nExtra ), nType,
		reinterpret_cast<const void *>( nOffset ), GLsizei( nInstances ), nBaseVertex );
}
