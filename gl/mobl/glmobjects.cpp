// GLMContext as the factory and owner of record of the layer's GL objects.
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmcontext.h"

#include <cstdlib>
#include <cstring>

#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmdebug.h"
#include "gl/mobl/glmfbo.h"
#include "gl/mobl/glmformats.h"
#include "gl/mobl/glmquery.h"
#include "gl/mobl/glmswapchain.h"
#include "image/imageformat.h"
#include "plin0/dbg.h"
#include "plin1/convar.h"

namespace
{
// The order has to match the kGLM...Target indices, because DelBuffer uses one index for both this
// table and m_BoundBuffers.
const uint32_t s_BufferTargets[kGLMBufferTargetCount] = { GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER,
	GL_PIXEL_UNPACK_BUFFER };

// Builds the layout key shared by colour and depth targets: a 2D texture with one level and a
// depth of one. Fields not set here stay zero.
GLMTexLayoutKey RenderTargetKey( int nWidth, int nHeight, int nImageFormat, uint32_t nMultisampleType, uint64_t nFlags )
{
	GLMTexLayoutKey key{};
	key.m_nTexGLTarget = GL_TEXTURE_2D;
	key.m_nTexFormat = nImageFormat;
	key.m_nTexFlags = nFlags;
	key.m_nXSize = nWidth;
	key.m_nYSize = nHeight;
	key.m_nZSize = 1;
	key.m_nNumLevels = 1;
	const int nSamples = MultisampleTypeToSampleCount( nMultisampleType );
	// Only a real multisample type changes the key. Type 2 gives 4 samples and sets the flag; type
	// 0 or an unknown type gives 0 and leaves a plain texture.
	if ( nSamples > 1 )
	{
		key.m_nTexFlags |= kGLMTexMultisampled;
		key.m_nTexSamples = uint64_t( nSamples );
	}
	return key;
}
} // namespace

// --- textures -------------------------------------------------------------------------

CGLMTex *GLMContext::NewTex( const GLMTexLayoutKey &key, const char *pszDebugName )
{
	GLMTexLayout *pLayout = m_pTexLayoutTable->NewLayoutRef( key );
	// Without a layout there is no texture, so callers have to be ready for null.
	if ( !pLayout )
		return nullptr;
	return new CGLMTex( this, pLayout, pszDebugName );
}

CGLMTex *GLMContext::NewRenderTargetTex( int nWidth, int nHeight, int nImageFormat, uint32_t nMultisampleType, bool bDeferStorage,
	const char *pszDebugName )
{
	CGLMTex *pTex = NewTex( RenderTargetKey( nWidth, nHeight, nImageFormat, nMultisampleType, kGLMTexRenderable ), pszDebugName );
	// With bDeferStorage the texture is returned without GL storage, and AllocateGLStorage has to
	// be called on it later.
	if ( pTex && !bDeferStorage )
		pTex->AllocateGLStorage();
	return pTex;
}

CGLMTex *GLMContext::NewDepthStencilTex( int nWidth, int nHeight, int nImageFormat, uint32_t nMultisampleType, bool bDeferStorage,
	const char *pszDebugName )
{
	uint64_t nFlags = kGLMTexRenderable | kGLMTexIsDepth;
	// Of the depth formats only D24S8 carries stencil, so a D16 or D32 texture is flagged as depth
	// alone.
	if ( nImageFormat == int( ImageFormat::D24S8 ) )
		nFlags |= kGLMTexIsStencil;
	CGLMTex *pTex = NewTex( RenderTargetKey( nWidth, nHeight, nImageFormat, nMultisampleType, nFlags ), pszDebugName );
	if ( pTex && !bDeferStorage )
		pTex->AllocateGLStorage();
	return pTex;
}

// Removes every trace of the texture from the context's records: units, targets, then
// framebuffers. The object itself is not freed here.
void GLMContext::DelTex( CGLMTex *pTex )
{
	for ( int nUnit = 0; nUnit < GLM_TEXTURE_UNIT_COUNT; ++nUnit )
	{
		if ( m_TexUnits[nUnit].m_pBoundTex != pTex )
			continue;
		if ( m_MipForcedOff[nUnit] )
		{
			// The forced-off mip state belonged to the departing texture, so the unit is marked
			// dirty and the flag dropped before the next texture uses it.
			MarkUnitDirty( nUnit );
			m_MipForcedOff[nUnit] = 0;
		}
		m_TexUnits[nUnit].m_pBoundTex = nullptr;
		BindTexToUnit( nullptr, nUnit );
	}
	// Units whose record no longer names it may still hold it in GL.
	ForgetTexName( pTex->m_nTexName );
	// The targets hold references, so a texture going away is normally in none of them.
	for ( int i = 0; i < 4; ++i )
	{
		if ( m_pColorTargets[i] == pTex )
		{
			m_pColorTargets[i] = nullptr;
			m_bRenderTargetsDirty = true;
		}
	}
	if ( m_pDepthStencilTarget == pTex )
	{
		m_pDepthStencilTarget = nullptr;
		m_bRenderTargetsDirty = true;
	}
	if ( m_pInternalColorTarget == pTex )
		m_pInternalColorTarget = nullptr;
	if ( m_pInternalDepthStencilTarget == pTex )
		m_pInternalDepthStencilTarget = nullptr;
	PurgeFBOsForTex( pTex );
	// Read after the purge, so the message concerns attachments that are still counted once
	// PurgeFBOsForTex has done its work.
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

// Brings GL and the cached vertex state to a known point before a draw that sets its attributes
// directly. The enabled mask of 0 is made true by the loop that disables each array.
void GLMContext::ForgetVertexSetupForInternalDraw()
{
	InvalidateVertexAttribCache();
	m_nEnabledAttribMask = 0;
	m_nAttribHighWater = 16;
	// Overwrites the remembered attribute setups, so that later draws do not rely on values the
	// internal draw has replaced in GL.
	memset( m_AttribStates, 0xFF, sizeof( m_AttribStates ) );
	GLEntryPoints_t *pGL = GLMGL();
	for ( GLuint i = 0; i < GLM_VERTEX_ATTRIB_COUNT; ++i )
		pGL->glDisableVertexAttribArray( i );
}

// Draws a small quad that samples the texture, so that the driver handles it now and not at its
// first real use. Does nothing when the convar is 0, or when the texture was already preloaded and
// bForce is false.
void GLMContext::PreloadTex( CGLMTex *pTex, bool bForce )
{
	if ( !gl_texture_preloading.GetInt() )
		return;
	if ( pTex->m_bPreloaded && !bForce )
		return;
	GLMDebugPrintf( "preloading %s, %s\n", pTex->m_pszDebugName ? pTex->m_pszDebugName : "(unknown)",
		pTex->m_pLayout->m_pLayoutSummary );
	CGLMProgramSeparable *pProgram = nullptr;
	// Chosen before any state is touched, so a texture of another target leaves the context as it
	// was and is not marked preloaded.
	switch ( pTex->m_nTexGLTarget )
	{
	case GL_TEXTURE_2D: pProgram = m_pBuiltinPrograms[kGLMPreload2DProgram]; break;
	case GL_TEXTURE_3D: pProgram = m_pBuiltinPrograms[kGLMPreload3DProgram]; break;
	case GL_TEXTURE_CUBE_MAP: pProgram = m_pBuiltinPrograms[kGLMPreloadCubeProgram]; break;
	default: return;
	}
	GLEntryPoints_t *pGL = GLMGL();
	m_pPipeline->SetStageProgram( kGLMVertexProgram, m_pBuiltinPrograms[kGLMStandardTexProgram] );
	m_pPipeline->SetStageProgram( kGLMFragmentProgram, pProgram );
	// The pipeline now holds the built-in programs, so the next regular draw has to set its own
	// again.
	m_bProgramsDirty = true;
	ForgetVertexSetupForInternalDraw();

	// Unit 15 is borrowed for the draw. Its texture must be read before BindTexToUnit replaces it,
	// and is put back at the end.
	CGLMTex *pSaved = m_TexUnits[15].m_pBoundTex;
	BindSamplerToUnit( pGL, 15, 0 );
	BindTexToUnit( pTex, 15 );
	if ( m_BoundBuffers[kGLMElementArrayBufferTarget] != 0 )
		BindBuffer( kGLMElementArrayBufferTarget, nullptr, true );
	if ( m_BoundBuffers[kGLMArrayBufferTarget] != 0 )
		BindBuffer( kGLMArrayBufferTarget, nullptr, true );
	// These binds go straight to GL and bypass m_BoundBuffers, which is why both records are set
	// to 0 after the draw.
	pGL->glBindBuffer( GL_ARRAY_BUFFER, m_nPreloadQuadBuffer );
	pGL->glBindBuffer( GL_ELEMENT_ARRAY_BUFFER, m_nQuadIndexBuffer );
	// Each vertex is 20 bytes: three position floats take 12, and two texture coordinate floats
	// follow at offset 12.
	pGL->glVertexAttribPointer( 0, 3, GL_FLOAT, GL_FALSE, 20, nullptr );
	pGL->glVertexAttribPointer( 1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void *>( 12 ) );
	// A divisor left over from instanced drawing would keep the attribute from advancing per
	// vertex.
	pGL->glVertexAttribDivisor( 0, 0 );
	pGL->glVertexAttribDivisor( 1, 0 );
	pGL->glEnableVertexAttribArray( 0 );
	pGL->glEnableVertexAttribArray( 1 );
	// Points the sampler at uniform location 0 to unit 15, where the texture was bound.
	pGL->glProgramUniform1i( pProgram->m_nName, 0, 15 );
	pGL->glDrawRangeElements( GL_TRIANGLES, 0, 6, 6, GL_UNSIGNED_INT, nullptr );
	pGL->glDisableVertexAttribArray( 1 );
	pGL->glDisableVertexAttribArray( 0 );
	pGL->glBindBuffer( GL_ARRAY_BUFFER, 0 );
	pGL->glBindBuffer( GL_ELEMENT_ARRAY_BUFFER, 0 );
	m_BoundBuffers[kGLMArrayBufferTarget] = 0;
	m_BoundBuffers[kGLMElementArrayBufferTarget] = 0;
	MarkUnitDirty( 15 );
	BindTexToUnit( pSaved, 15 );
	pTex->m_bPreloaded = true;
}

// --- buffers ---------------------------------------------------------------------------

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
		// The target is cleared whichever buffer is bound there, not only when it is this one. GL
		// and the record change together, so they still agree after the delete.
		if ( s_BufferTargets[i] == nTarget && m_BoundBuffers[i] != 0 )
		{
			m_BoundBuffers[i] = 0;
			GLMGL()->glBindBuffer( nTarget, 0 );
		}
	}
	delete pBuffer;
}

// Resets the offset and index size along with the buffer, but only if this buffer is the current
// one.
void GLMContext::UnbindIndexBuffer( CGLMBuffer *pBuffer )
{
	if ( m_pIndexBuffer != pBuffer )
		return;
	m_pIndexBuffer = nullptr;
	m_nIndexBufferOffset = 0;
	m_nIndexSize = 2;
}

void GLMContext::UnbindUniformBuffer( CGLMBuffer *pBuffer )
{
	// Slots are matched by GL name, so null stands for name 0 and matches the slots that are
	// already empty.
	const uint32_t nName = pBuffer ? pBuffer->m_nHandle : 0;
	for ( int i = 0; i < GLM_UNIFORM_BUFFER_SLOTS; ++i )
	{
		if ( m_UniformBufferSlots[i].m_nName != nName )
			continue;
		m_UniformBufferSlots[i] = UniformBufferSlot_t{ 0, 0, 0 };
		GLMGL()->glBindBufferBase( GL_UNIFORM_BUFFER, GLuint( i ), 0 );
	}
	// glBindBufferBase also changes the general GL_UNIFORM_BUFFER binding, so clearing a slot
	// leaves 0 there too.
	m_BoundBuffers[kGLMUniformBufferTarget] = 0;
}

void GLMContext::UnbindVertexBuffer( CGLMBuffer *pBuffer )
{
	for ( int i = 0; i < GLM_VERTEX_STREAM_COUNT; ++i )
	{
		if ( m_Streams[i].m_pBuffer != pBuffer )
			continue;
		m_Streams[i].m_pBuffer = nullptr;
		// The dummy buffer takes the stream's place, so the draw list does not keep a pointer to
		// the departing buffer.
		m_pDrawBuffers[i] = m_pDummyVertexBuffer;
	}
	InvalidateVertexAttribCache();
}

// --- programs ---------------------------------------------------------------------------

CGLMProgramSeparable *GLMContext::NewProgram( uint32_t nKind, const char *pText, const char *pszDebugName )
{
	GLMShaderCacheKey_t key{};
	const GLMShaderCacheEntry_t *pCached = nullptr;
	if ( !m_bBinaryShadersDisabled )
	{
		CGLMShaderCache::ComputeShaderCacheKey( pText, pText ? strlen( pText ) : 0, &key );
		pCached = m_pShaderCache->Find( key );
	}
	bool bTook = false;
	CGLMProgramSeparable *pProgram = new CGLMProgramSeparable( this, nKind, pText, pszDebugName, pCached, &bTook, &key );
	// An entry was found but the program did not take it. The whole cache is emptied, not just
	// that entry, and pCached must not be used from here on.
	if ( pCached && !bTook )
		m_pShaderCache->Clear();
	// Only a program built from source here and now, and linked, is worth storing. IsLinked comes
	// last, so it is not called when compiles are deferred.
	if ( !m_bBinaryShadersDisabled && !m_bDeferShaderCompiles && pProgram->BuiltFromSource() && !bTook &&
		 pProgram->IsLinked( true ) )
	{
		GLMProgramBinary_t binary;
		if ( pProgram->GetProgramBinary( &binary ) )
		{
			// The cache keeps the bytes when it accepts the binary; when it refuses, they still
			// belong to this function and are freed.
			if ( !m_pShaderCache->AppendProgramBinary( key, binary ) )
				free( binary.m_pBytes );
		}
	}
	return pProgram;
}

void GLMContext::DelProgram( CGLMProgramSeparable *pProgram )
{
	if ( !pProgram )
		return;
	if ( m_pBoundPrograms[kGLMVertexProgram] == pProgram )
	{
		if ( m_pPipeline->SetStageProgram( kGLMVertexProgram, nullptr ) )
			m_bProgramsDirty = true;
		m_pBoundPrograms[kGLMVertexProgram] = nullptr;
	}
	else if ( m_pBoundPrograms[kGLMFragmentProgram] == pProgram )
	{
		// The fragment stage falls back to the null program. If that is the very program being
		// deleted, the stage gets nullptr, so no pointer to it remains.
		CGLMProgramSeparable *pNull = m_pBuiltinPrograms[kGLMNullFragmentProgram];
		BindProgramToStage( kGLMFragmentProgram, pNull == pProgram ? nullptr : pNull );
		m_pBoundPrograms[kGLMFragmentProgram] = pNull == pProgram ? nullptr : pNull;
	}
	// The pipeline lets go of its stages before the delete, and the dirty flag makes the next draw
	// set them again.
	m_pPipeline->ClearAllStages();
	m_bProgramsDirty = true;
	delete pProgram;
}

void GLMContext::DelProgramAtStage( CGLMProgramSeparable *pProgram )
{
	if ( !pProgram )
		return;
	const uint32_t nStage = pProgram->m_nStageKind;
	// The range check guards the array index, since the stage comes from the program itself. Only
	// the record changes here; the pipeline is cleared below.
	if ( nStage < kGLMNumProgramKinds && m_pBoundPrograms[nStage] == pProgram )
		m_pBoundPrograms[nStage] = nStage == kGLMFragmentProgram ? m_pBuiltinPrograms[kGLMNullFragmentProgram] : nullptr;
	m_pPipeline->ClearAllStages();
	m_bProgramsDirty = true;
	delete pProgram;
}

void GLMContext::UnbindAllPrograms()
{
	// m_pBoundPrograms is left alone, so the context still knows which programs were chosen.
	m_pPipeline->ClearAllStages();
	m_bProgramsDirty = true;
}

CGLMProgram *GLMContext::CompileProgram( uint32_t nKind, const char *pText, const char *pszName )
{
	CGLMProgram *pProgram = new CGLMProgram( this, nKind );
	pProgram->SetText( pText );
	pProgram->SetName( pszName );
	// A failed compile is only reported: the caller gets a non-null program either way and has to
	// check its state.
	if ( !pProgram->Compile() )
	{
		GLMDebugPrintf( "Compile of \"%s\" Failed:\n", pszName ? pszName : "" );
		Plat_DebugString( pText ? pText : "" );
	}
	return pProgram;
}

CGLMQuery *GLMContext::NewQuery( uint32_t nKind )
{
	return new CGLMQuery( this, nKind );
}

CGLMSwapChain *GLMContext::NewSwapChain( SDL_Window *pWindow, const GLMSwapChainDesc_t &desc )
{
	return new CGLMSwapChain( this, pWindow, desc );
}
