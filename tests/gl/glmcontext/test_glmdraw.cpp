// The draw path on the driver: pixels of array, strip, indexed and instanced draws, and
// the GL calls each draw makes once the caches know the state.
#include "tests/common/glmcontext_fixture.h"

#include "tests/common/fresh_process.h"
#include "tests/common/glmtexkey.h"

namespace
{
// A quad over the whole target, as a strip, in one colour.
std::vector<float> Quad( float r, float g, float b )
{
	return { -1, -1, r, g, b, 1, 1, -1, r, g, b, 1, -1, 1, r, g, b, 1, 1, 1, r, g, b, 1 };
}
} // namespace

class GLMDrawTest : public GLMContextTest
{
protected:
	GLMTexLayoutKey Key2D( int nW, int nH, int nLevels )
	{
		return TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, nLevels > 1 ? uint64_t( kGLMTexMipped ) : 0, nW, nH, 1, nLevels );
	}
	CGLMTex *SolidTex( uint8_t r, uint8_t g, uint8_t b, int nLevels = 1 )
	{
		CGLMTex *pTex = Ctx().NewTex( Key2D( 4, 4, nLevels ), "solid" );
		pTex->AllocateGLStorage();
		for ( int nMip = 0; nMip < nLevels; ++nMip )
		{
			const int nSize = 4 >> nMip;
			GLMTexLockParams lock{};
			lock.m_pTex = pTex;
			lock.m_nMip = uint32_t( nMip );
			lock.m_nXMax = lock.m_nYMax = nSize;
			lock.m_nZMax = 1;
			uint8_t *p = nullptr;
			int nRow = 0, nSlice = 0;
			pTex->Lock( &lock, &p, &nRow, &nSlice );
			for ( int y = 0; y < nSize; ++y )
				for ( int x = 0; x < nSize; ++x )
					memcpy( p + y * nRow + x * 4, RGBA( r, g, b, 255 ).data(), 4 );
			pTex->Unlock( &lock );
		}
		return pTex;
	}
};

TEST_F( GLMDrawTest, StripsIndexedAndInstancedDrawsReachTheTarget )
{
	GLMContext &ctx = ReadyCtx();
	SetUpColorDraw( Quad( 0, 1, 0 ) );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLE_STRIP, 0, 2 );
	EXPECT_EQ( ReadTarget( 2, 2 ), RGBA( 0, 255, 0, 255 ) );
	EXPECT_EQ( ReadTarget( 61, 61 ), RGBA( 0, 255, 0, 255 ) );

	// Indexed, 16-bit: one triangle of the lower left half in red over a blue clear.
	const float blue[4][4] = { { 0, 0, 1, 1 } };
	ctx.Clear( 1, 1, blue, 1.0f, 0 );
	const std::vector<float> red = Quad( 1, 0, 0 );
	CGLMBuffer *pVB = Buffer( kGLMVertexBuffer, red.data(), uint32_t( red.size() * 4 ) );
	ctx.SetVertexStream( 0, pVB, 0, 24, 0 );
	const uint16_t indices16[] = { 9, 9, 0, 1, 2 };
	CGLMBuffer *pIB16 = Buffer( kGLMIndexBuffer, indices16, sizeof( indices16 ) );
	ctx.SetIndexBuffer( pIB16, 2, 2 );   // starts at the second index; the first index adds one more
	ctx.DrawIndexed( RENDER_PRIM_TRIANGLES, 0, 0, 3, 1, 1 );
	EXPECT_EQ( ReadTarget( 4, 4 ), RGBA( 255, 0, 0, 255 ) );
	EXPECT_EQ( ReadTarget( 60, 60 ), RGBA( 0, 0, 255, 255 ) );
	// 32-bit indices with a base vertex: vertices 1, 2, 3 form the upper right half.
	const uint32_t indices32[] = { 0, 1, 2 };
	CGLMBuffer *pIB32 = Buffer( kGLMIndexBuffer, indices32, sizeof( indices32 ) );
	ctx.SetIndexBuffer( pIB32, 0, 4 );
	ctx.DrawIndexed( RENDER_PRIM_TRIANGLES, 1, 0, 3, 0, 1 );
	EXPECT_EQ( ReadTarget( 60, 60 ), RGBA( 255, 0, 0, 255 ) );

	// Instanced: a small triangle on the left, the second instance half a target to the right.
	ctx.Clear( 1, 1, blue, 1.0f, 0 );
	const std::vector<float> tri = { -1, -1, 1, 1, 0, 1, -0.5f, -1, 1, 1, 0, 1, -1, -0.5f, 1, 1, 0, 1 };
	CGLMBuffer *pTri = Buffer( kGLMVertexBuffer, tri.data(), uint32_t( tri.size() * 4 ) );
	ctx.SetVertexStream( 0, pTri, 0, 24, 0 );
	ctx.DrawArrays( RENDER_PRIM_TRIANGLES, 0, 1, 2 );
	EXPECT_EQ( ReadTarget( 2, 2 ), RGBA( 255, 255, 0, 255 ) );
	EXPECT_EQ( ReadTarget( 18, 2 ), RGBA( 255, 255, 0, 255 ) );
	EXPECT_EQ( ReadTarget( 34, 2 ), RGBA( 0, 0, 255, 255 ) );
	ctx.SetIndexBuffer( nullptr, 0, 2 );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMDrawTest, VertexCountsFollowThePrimitiveTable )
{
	GLMContext &ctx = ReadyCtx();
	SetUpColorDraw( Quad( 1, 1, 1 ) );
	const std::vector<float> big( 6 * 8, 0.0f );
	ctx.SetVertexStream( 0, Buffer( kGLMVertexBuffer, big.data(), uint32_t( big.size() * 4 ) ), 0, 24, 0 );
	GLCallCounts counts;
	GLM_COUNT_CALL( counts, m_pGL, glDrawArraysInstanced );
	static GLsizei s_nLastCount;
	using Real = decltype( m_pGL->glDrawArraysInstanced );
	static Real s_pReal;
	s_pReal = m_pGL->glDrawArraysInstanced;
	m_pGL->glDrawArraysInstanced = []( GLenum nMode, GLint nFirst, GLsizei nCount, GLsizei nInstances ) {
		s_nLastCount = nCount;
		s_pReal( nMode, nFirst, nCount, nInstances );
	};
	const struct
	{
		uint32_t m_nType, m_nPrims;
		GLsizei m_nVertices;
	} cases[] = { { RENDER_PRIM_TRIANGLE_STRIP, 4, 6 }, { RENDER_PRIM_LINE_STRIP, 4, 5 }, { RENDER_PRIM_TRIANGLES, 2, 6 },
		{ RENDER_PRIM_LINES, 3, 6 }, { RENDER_PRIM_POINTS, 5, 5 } };
	for ( const auto &c : cases )
	{
		s_nLastCount = -1;
		ctx.DrawArraysSingleInstance( c.m_nType, 0, c.m_nPrims );
		EXPECT_EQ( s_nLastCount, c.m_nVertices ) << c.m_nType;
	}
	// 43 and above draw nothing.
	s_nLastCount = -1;
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TYPE_COUNT, 0, 1 );
	EXPECT_EQ( s_nLastCount, -1 );
	Reload();
	m_pGL = GLMGL();
}

TEST_F( GLMDrawTest, RepeatedDrawsCostOneCallAndChangesOnlyTheirOwn )
{
	GLMContext &ctx = ReadyCtx();
	SetUpColorDraw( Quad( 0, 0, 1 ), true );
	// Grey levels, which read back the same whatever the format's channel order.
	CGLMTex *pRed = SolidTex( 255, 255, 255 );
	CGLMTex *pGreen = SolidTex( 0, 0, 0 );
	ctx.BindTexToUnit( pRed, 0 );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLE_STRIP, 0, 2 );
	EXPECT_EQ( ReadTarget( 10, 10 ), RGBA( 255, 255, 255, 255 ) );

	GLCallCounts counts;
	GLM_COUNT_DRAW_PATH( counts, m_pGL );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLE_STRIP, 0, 2 );
	EXPECT_EQ( counts.Total(), 1 ) << counts.Describe();
	EXPECT_EQ( counts["glDrawArraysInstanced"], 1 );

	// Another texture: only its binds.
	counts.Reset();
	ctx.BindTexToUnit( pGreen, 0 );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLE_STRIP, 0, 2 );
	EXPECT_EQ( counts.Total() - counts["glBindTexture"], 1 ) << counts.Describe();
	EXPECT_GT( counts["glBindTexture"], 0 );

	// Another sampler state: one sampler object made and bound.
	counts.Reset();
	GLMSamplerState_t linear = GLMSamplerState_t::Default();
	linear.m_nBits |= GLMSamplerState_t::kMinLinear | GLMSamplerState_t::kMagLinear;
	ctx.SetSamplerState( 0, linear );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLE_STRIP, 0, 2 );
	EXPECT_EQ( counts["glBindSampler"], 1 ) << counts.Describe();
	EXPECT_EQ( counts.Total() - counts["glBindSampler"] - counts["glSamplerParameteri"], 1 ) << counts.Describe();
	// The same state again on the unit finds the object made for it, which the unit has
	// bound already: no call.
	counts.Reset();
	ctx.SetSamplerState( 0, linear );
	ctx.SetSamplerState( 0, linear );   // listed once
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLE_STRIP, 0, 2 );
	EXPECT_EQ( counts["glBindSampler"], 0 );
	EXPECT_EQ( counts["glSamplerParameteri"], 0 );
	// Back to the first state: its object, bound once.
	counts.Reset();
	ctx.SetSamplerState( 0, GLMSamplerState_t::Default() );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLE_STRIP, 0, 2 );
	EXPECT_EQ( counts["glBindSampler"], 1 );
	EXPECT_EQ( counts["glSamplerParameteri"], 0 );

	// A buffer whose storage changes (a discarding lock) is specified again.
	counts.Reset();
	const uint32_t nRevision = m_pVB->m_nRevision;
	const std::vector<float> quad = Quad( 0, 0, 1 );
	uint8_t *p = nullptr;
	m_pVB->Lock( GLMBufferLockParams{ 0, uint32_t( quad.size() * 4 ), 0, 1 }, &p );
	memcpy( p, quad.data(), quad.size() * 4 );
	m_pVB->Unlock();
	ASSERT_NE( m_pVB->m_nRevision, nRevision );
	counts.Reset();
	ctx.DrawArraysSingleInstance( RENDER_PRIM_TRIANGLE_STRIP, 0, 2 );
	EXPECT_EQ( counts["glVertexAttribPointer"], 2 ) << counts.Describe();
	EXPECT_EQ( ReadTarget( 10, 10 ), RGBA( 0, 0, 0, 255 ) );

	ctx.BindTexToUnit( nullptr, 0 );
	pRed->Release();
	pGreen->Release();
	Reload();
	m_pGL = GLMGL();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMDrawTest, VertexInputEdgeCases )
{
	GLMContext &ctx = ReadyCtx();
	SetUpColorDraw( Quad( 1, 0, 0 ) );
	// A stride-0 stream: every vertex reads one element, the divisor says so.
	ctx.SetVertexStream( 0, m_pVB, 0, 0, 0 );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_POINTS, 0, 1 );
	EXPECT_EQ( ctx.m_AttribStates[0].m_nDivisor, int32_t( 0xFFFFFFFF ) );
	// A location the layout does not supply is disabled.
	GLAttribMap_t partial = m_Layout;
	partial.m_ReverseMap[0x90] = GL_ATTRIB_MAP_NONE;
	ctx.SetVertexStream( 0, m_pVB, 0, 24, 0 );
	ctx.SetInputLayout( &partial );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_POINTS, 0, 1 );
	EXPECT_EQ( ctx.m_nEnabledAttribMask, 1u );
	// A stream without buffer draws from the dummy buffer: disabled too.
	ctx.SetInputLayout( &m_Layout );
	ctx.SetVertexStream( 0, nullptr, 0, 24, 0 );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_POINTS, 0, 1 );
	EXPECT_EQ( ctx.m_nEnabledAttribMask, 0u );
	// Deleting a bound vertex buffer forgets it.
	ctx.SetVertexStream( 1, m_pVB, 0, 24, 0 );
	ctx.UnbindVertexBuffer( m_pVB );
	EXPECT_EQ( ctx.m_Streams[1].m_pBuffer, nullptr );
	EXPECT_EQ( ctx.m_pDrawBuffers[1], ctx.m_pDummyVertexBuffer );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMDrawTest, OneMipLevelTurnsMipmappingOffForItsUnit )
{
	GLMContext &ctx = ReadyCtx();
	SetUpColorDraw( Quad( 0, 0, 1 ), true );
	CGLMTex *pOne = SolidTex( 255, 0, 0, 1 );
	CGLMTex *pThree = SolidTex( 0, 0, 255, 3 );
	GLMSamplerState_t mip = GLMSamplerState_t::Default();
	mip.m_nBits |= GLMSamplerState_t::kMipmap;
	ctx.BindTexToUnit( pOne, 3 );
	ctx.SetSamplerState( 3, mip );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_POINTS, 0, 1 );
	EXPECT_EQ( ctx.m_MipForcedOff[3], 1 );
	GLint nSampler = 0;
	m_pGL->glActiveTexture( GL_TEXTURE3 );
	m_pGL->glGetIntegerv( GL_SAMPLER_BINDING, &nSampler );
	GLint nMin = 0;
	DriverFn<decltype( &::glGetSamplerParameteriv )>( "glGetSamplerParameteriv" )( GLuint( nSampler ), GL_TEXTURE_MIN_FILTER, &nMin );
	EXPECT_EQ( nMin, GL_NEAREST );
	// The backend re-lists the unit when it binds another texture there.
	ctx.m_MipForcedOff[3] = 0;
	ctx.BindTexToUnit( pThree, 3 );
	ctx.MarkUnitDirty( 3 );
	ctx.DrawArraysSingleInstance( RENDER_PRIM_POINTS, 0, 1 );
	m_pGL->glActiveTexture( GL_TEXTURE3 );
	m_pGL->glGetIntegerv( GL_SAMPLER_BINDING, &nSampler );
	DriverFn<decltype( &::glGetSamplerParameteriv )>( "glGetSamplerParameteriv" )( GLuint( nSampler ), GL_TEXTURE_MIN_FILTER, &nMin );
	EXPECT_EQ( nMin, GL_NEAREST_MIPMAP_NEAREST );
	ctx.m_nActiveTexUnit = -1;
	ctx.BindTexToUnit( nullptr, 3 );
	pOne->Release();
	pThree->Release();
}

TEST_F( GLMDrawTest, TheDirtyUnitListTakesAnAppendWhenFull )
{
	GLMContext &ctx = Ctx();
	ASSERT_EQ( ctx.m_nDirtyUnitCount, 32u );
	// Every unit listed: the append writes the 33rd slot and counts nothing.
	ctx.MarkUnitDirty( 7 );
	EXPECT_EQ( ctx.m_nDirtyUnitCount, 32u );
	EXPECT_EQ( ctx.m_DirtyUnitList[32], 7 );
}

TEST_F( GLMDrawTest, TheFullSamplerHashEndsTheProcess )
{
	EXPECT_EXIT(
		{
			GLMContext &ctx = Ctx();
			for ( uint32_t i = 0; i < 511; ++i )
				ctx.FindSamplerObject( GLMSamplerState_t{ GLMSamplerState_t::kValid, i + 1 } );
			fprintf( stderr, "511 made\n" );
			ctx.FindSamplerObject( GLMSamplerState_t{ GLMSamplerState_t::kValid, 100000 } );
			fprintf( stderr, "still alive\n" );
			exit( 0 );
		},
		::testing::ExitedWithCode( 1 ), "511 made(.|\n)*Sampler object hash is full, increase cSamplerObjectHashSize" );
}

TEST_F( GLMDrawTest, KnownTargetSetsBindOnceAndDeletedTexturesTakeTheirFramebuffers )
{
	GLMContext &ctx = ReadyCtx();
	CGLMTex *pA = ctx.NewRenderTargetTex( 16, 16, int( ImageFormat::RGBA8888 ), 0, false, "a" );
	CGLMTex *pB = ctx.NewRenderTargetTex( 16, 16, int( ImageFormat::RGBA8888 ), 0, false, "b" );
	CGLMTex *pC = ctx.NewRenderTargetTex( 16, 16, int( ImageFormat::RGBA8888 ), 0, false, "c" );
	const int nCached = ctx.FBOCacheCount();
	ctx.SetDepthStencilRenderTarget( nullptr, 0 );
	ctx.SetColorRenderTarget( 0, pA, 0 );
	ctx.UpdateFramebufferBinding();
	ctx.SetColorRenderTarget( 0, pA, 0 );
	EXPECT_FALSE( ctx.m_bRenderTargetsDirty );   // the same texture and selector again
	ctx.SetColorRenderTarget( 1, pB, 0 );
	ctx.UpdateFramebufferBinding();
	ctx.SetColorRenderTarget( 1, pC, 0 );
	ctx.UpdateFramebufferBinding();
	EXPECT_EQ( ctx.FBOCacheCount(), nCached + 3 );

	// A set seen before: one bind with its draw buffers, no attachment.
	ctx.SetColorRenderTarget( 1, pB, 0 );
	GLCallCounts counts;
	GLM_COUNT_DRAW_PATH( counts, m_pGL );
	ctx.UpdateFramebufferBinding();
	EXPECT_EQ( counts["glBindFramebuffer"], 1 ) << counts.Describe();
	EXPECT_EQ( counts["glFramebufferTexture2D"] + counts["glFramebufferRenderbuffer"] + counts["glGenFramebuffers"], 0 );
	Reload();
	m_pGL = GLMGL();

	// pA is in all three cached sets: releasing it deletes exactly those three.
	ctx.SetColorRenderTarget( 0, nullptr, 0 );
	ctx.SetColorRenderTarget( 1, nullptr, 0 );
	const int nFBOs = ctx.m_FBOs.Count();
	pA->Release();
	EXPECT_EQ( ctx.FBOCacheCount(), nCached );
	EXPECT_EQ( ctx.m_FBOs.Count(), nFBOs - 3 );
	pB->Release();
	pC->Release();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMDrawTest, TargetSetsByLevelSliceAndDepthKind )
{
	GLMContext &ctx = ReadyCtx();
	GLMTexLayoutKey key = Key2D( 8, 8, 2 );
	key.m_nTexFlags |= kGLMTexRenderable | kGLMTexSampleableRT;
	CGLMTex *pMipped = ctx.NewTex( key, "mipped" );
	pMipped->AllocateGLStorage();
	key = Key2D( 8, 8, 1 );
	key.m_nTexGLTarget = GL_TEXTURE_2D_ARRAY;
	key.m_nZSize = 2;
	key.m_nTexFlags |= kGLMTexRenderable | kGLMTexSampleableRT;
	CGLMTex *pArray = ctx.NewTex( key, "array" );
	pArray->AllocateGLStorage();
	ctx.SetDepthStencilRenderTarget( nullptr, 0 );
	const int nCached = ctx.FBOCacheCount();
	for ( uint32_t nLevel = 0; nLevel < 2; ++nLevel )
	{
		ctx.SetColorRenderTarget( 0, pMipped, nLevel );
		ctx.UpdateFramebufferBinding();
		GLint nAttachedLevel = -1;
		m_pGL->glGetFramebufferAttachmentParameteriv( GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL,
			&nAttachedLevel );
		EXPECT_EQ( nAttachedLevel, GLint( nLevel ) );
	}
	for ( uint32_t nSlice = 0; nSlice < 2; ++nSlice )
	{
		ctx.SetColorRenderTarget( 0, pArray, nSlice );
		ctx.UpdateFramebufferBinding();
		GLint nLayer = -1;
		m_pGL->glGetFramebufferAttachmentParameteriv( GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER,
			&nLayer );
		EXPECT_EQ( nLayer, GLint( nSlice ) );
	}
	EXPECT_EQ( ctx.FBOCacheCount(), nCached + 4 );
	// D24S8 at the depth-stencil attachment, D32 at the depth attachment.
	ctx.SetColorRenderTarget( 0, ctx.m_pInternalColorTarget, 0 );
	for ( ImageFormat format : { ImageFormat::D24S8, ImageFormat::D32 } )
	{
		CGLMTex *pDepth = ctx.NewDepthStencilTex( 64, 64, int( format ), 0, false, nullptr );
		ctx.SetDepthStencilRenderTarget( pDepth, 0 );
		ctx.UpdateFramebufferBinding();
		GLint nType = 0;
		m_pGL->glGetFramebufferAttachmentParameteriv( GL_DRAW_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
			GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &nType );
		EXPECT_EQ( nType != GL_NONE, format == ImageFormat::D24S8 );
		ctx.SetDepthStencilRenderTarget( nullptr, 0 );
		pDepth->Release();
	}
	ctx.SetColorRenderTarget( 0, nullptr, 0 );
	pMipped->Release();
	pArray->Release();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}
