// Clears, texture and window blits, multisample resolves and depth to colour, read back.
#include "tests/common/glmcontext_fixture.h"
#include "tests/common/glmtexkey.h"

namespace
{
GLMTexLayoutKey SampleableRTKey( ImageFormat format, int nW, int nH, uint64_t nFlags )
{
	return TexLayoutKey( GL_TEXTURE_2D, format, kGLMTexRenderable | kGLMTexSampleableRT | nFlags, nW, nH, 1 );
}
} // namespace

class GLMBlitTest : public GLMContextTest
{
protected:
	// Clears the texture's upper half (y >= h / 2) to one colour and the lower half to another.
	void PaintHalves( CGLMTex *pTex, const float ( &lower )[4], const float ( &upper )[4] )
	{
		GLMContext &ctx = Ctx();
		ctx.SetColorRenderTarget( 0, pTex, 0 );
		ctx.SetDepthStencilRenderTarget( nullptr, 0 );
		const int nW = int( pTex->m_pLayout->m_pSlices[0].m_nXSize ), nH = int( pTex->m_pLayout->m_pSlices[0].m_nYSize );
		const float colors[2][4][4] = { { { lower[0], lower[1], lower[2], lower[3] } }, { { upper[0], upper[1], upper[2], upper[3] } } };
		ctx.SetRenderState( 5, 1 );
		for ( int nHalf = 0; nHalf < 2; ++nHalf )
		{
			const int32_t rect[4] = { 0, nHalf * nH / 2, nW, nH / 2 };
			ctx.SetScissorRect( rect );
			ctx.Clear( 1, 1, colors[nHalf], 1.0f, 0 );
		}
		ctx.SetRenderState( 5, 0 );
	}
	std::vector<uint8_t> ReadWindow( int x, int y )
	{
		m_pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, 0 );
		m_pGL->glReadBuffer( GL_BACK );
		return ReadPixel( x, y );
	}
	// Records the filters of glBlitFramebuffer calls.
	static inline std::vector<GLenum> s_Filters;
	void RecordBlitFilters()
	{
		using Fn = decltype( m_pGL->glBlitFramebuffer );
		static Fn s_pReal;
		s_pReal = m_pGL->glBlitFramebuffer;
		s_Filters.clear();
		m_pGL->glBlitFramebuffer = []( GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h, GLbitfield m, GLenum n ) {
			s_Filters.push_back( n );
			s_pReal( a, b, c, d, e, f, g, h, m, n );
		};
	}
	static constexpr float kRed[4] = { 1, 0, 0, 1 };
	static constexpr float kBlue[4] = { 0, 0, 1, 1 };
	static constexpr float kGreen[4] = { 0, 1, 0, 1 };
};

TEST_F( GLMBlitTest, ClearsHonourTheScissorAndPutMasksBack )
{
	GLMContext &ctx = ReadyCtx();
	const float grey[4][4] = { { 0.5f, 0.5f, 0.5f, 1 } };
	ctx.Clear( 1, 1, grey, 1.0f, 0 );
	ctx.SetRenderState( 5, 1 );
	const int32_t rect[4] = { 0, 0, 8, 8 };
	ctx.SetScissorRect( rect );
	ctx.SetRenderState( 6, 0x1 );   // red only
	const float green[4][4] = { { 0, 1, 0, 1 } };
	ctx.Clear( 1, 1, green, 1.0f, 0 );
	EXPECT_EQ( ReadTarget( 4, 4 ), RGBA( 0, 255, 0, 255 ) );   // all four channels
	EXPECT_EQ( ReadTarget( 20, 20 ), RGBA( 128, 128, 128, 255 ) );
	// Depth writes and the stencil mask off: depth and stencil are cleared anyway.
	ctx.SetRenderState( 15, 0 );
	ctx.SetRenderState( 19, 0 );
	ctx.SetRenderState( 5, 0 );
	ctx.Clear( 1, 0x300, green, 0.25f, 5 );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );
	m_pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, ctx.m_pDrawingFBO->m_nName );
	GLuint nDS = 0;
	DriverFn<decltype( &::glReadPixels )>( "glReadPixels" )( 3, 3, 1, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, &nDS );
	EXPECT_EQ( nDS & 0xFF, 5u );
	EXPECT_NEAR( double( nDS >> 8 ) / 0xFFFFFF, 0.25, 1e-4 );
	EXPECT_EQ( ctx.Mirror().m_ColorMask[0][1], 0 );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMBlitTest, TextureBlitsKeepTheImageAndWindowBlitsFlipIt )
{
	GLMContext &ctx = ReadyCtx();
	const int nFBOs = ctx.m_FBOs.Count();
	CGLMTex *pSrc = ctx.NewRenderTargetTex( 64, 64, int( ImageFormat::RGBA8888 ), 0, false, "src" );
	CGLMTex *pDst = ctx.NewRenderTargetTex( 64, 64, int( ImageFormat::RGBA8888 ), 0, false, "dst" );
	PaintHalves( pSrc, kRed, kBlue );
	const int32_t whole[4] = { 0, 0, 64, 64 };
	ctx.BlitTex( pSrc, whole, 0, 0, pDst, whole, 0, 0, GL_NEAREST );
	EXPECT_EQ( ReadTexPixel( pDst, 5, 5 ), RGBA( 255, 0, 0, 255 ) );
	EXPECT_EQ( ReadTexPixel( pDst, 5, 60 ), RGBA( 0, 0, 255, 255 ) );
	// To the window: upside down.
	ctx.BlitTex( pSrc, whole, 0, 0, nullptr, whole, 0, 0, GL_NEAREST );
	EXPECT_EQ( ReadWindow( 5, 5 ), RGBA( 0, 0, 255, 255 ) );
	EXPECT_EQ( ReadWindow( 5, 60 ), RGBA( 255, 0, 0, 255 ) );
	// A sub-rectangle scaled up with the caller's filter.
	const int32_t lowerLeft[4] = { 0, 0, 32, 32 };
	ctx.BlitTex( pSrc, lowerLeft, 0, 0, pDst, whole, 0, 0, GL_LINEAR );
	EXPECT_EQ( ReadTexPixel( pDst, 60, 60 ), RGBA( 255, 0, 0, 255 ) );
	EXPECT_TRUE( MirrorAgreesButForClipDistance() );
	ctx.SetColorRenderTarget( 0, ctx.m_pInternalColorTarget, 0 );
	ctx.SetDepthStencilRenderTarget( ctx.m_pInternalDepthStencilTarget, 0 );
	pSrc->Release();
	pDst->Release();
	// The textures' own blit framebuffers and their cached sets went with them.
	EXPECT_EQ( ctx.m_FBOs.Count(), nFBOs );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMBlitTest, MultisampledSourcesResolveDirectScaledOrInTwoSteps )
{
	GLMContext &ctx = ReadyCtx();
	ASSERT_TRUE( m_pGL->m_bHave_GL_EXT_framebuffer_multisample_blit_scaled );
	for ( uint32_t nType : { 1u, 2u } )   // 2 and 4 samples
	{
		SCOPED_TRACE( nType );
		CGLMTex *pMS = ctx.NewRenderTargetTex( 32, 32, int( ImageFormat::RGBA8888 ), nType, false, "ms" );
		ASSERT_NE( pMS->m_nRBOName, 0u );
		PaintHalves( pMS, kGreen, kRed );
		RecordBlitFilters();
		const int32_t src[4] = { 0, 0, 32, 32 }, big[4] = { 0, 0, 64, 64 }, small[4] = { 0, 0, 16, 16 };
		// Magnified to the window: one scaled resolve with the magnify mode (2: nicest).
		ctx.BlitTex( pMS, src, 0, 0, nullptr, big, 0, 0, GL_LINEAR );
		ASSERT_EQ( s_Filters.size(), 1u );
		EXPECT_EQ( s_Filters[0], GLenum( GL_SCALED_RESOLVE_NICEST_EXT ) );
		EXPECT_EQ( ReadWindow( 10, 60 ), RGBA( 0, 255, 0, 255 ) );   // flipped: the lower half on top
		EXPECT_EQ( ReadWindow( 10, 4 ), RGBA( 255, 0, 0, 255 ) );
		// Minified: the minify mode (1: fastest).
		s_Filters.clear();
		ctx.BlitTex( pMS, src, 0, 0, nullptr, small, 0, 0, GL_LINEAR );
		ASSERT_EQ( s_Filters.size(), 1u );
		EXPECT_EQ( s_Filters[0], GLenum( GL_SCALED_RESOLVE_FASTEST_EXT ) );
		// Same size with gl_cannot_resolve_flipped: through the scratch framebuffers, twice
		// in a row (the second must attach again).
		gl_cannot_resolve_flipped.SetValue( 1 );
		for ( int nRound = 0; nRound < 2; ++nRound )
		{
			s_Filters.clear();
			ctx.BlitTex( pMS, src, 0, 0, nullptr, src, 0, 0, GL_NEAREST );
			EXPECT_EQ( s_Filters.size(), 2u );
			EXPECT_EQ( ReadWindow( 10, 28 ), RGBA( 0, 255, 0, 255 ) );
			EXPECT_EQ( ReadWindow( 10, 3 ), RGBA( 255, 0, 0, 255 ) );
		}
		gl_cannot_resolve_flipped.SetValue( 0 );
		// Same size otherwise: one flipped blit.
		s_Filters.clear();
		ctx.BlitTex( pMS, src, 0, 0, nullptr, src, 0, 0, GL_NEAREST );
		EXPECT_EQ( s_Filters.size(), 1u );
		Reload();
		m_pGL = GLMGL();
		ctx.SetColorRenderTarget( 0, ctx.m_pInternalColorTarget, 0 );
		pMS->Release();
	}
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMBlitTest, DepthBlitsToColourThroughTheResolveProgram )
{
	GLMContext &ctx = ReadyCtx();
	// A sampleable depth target holds its image in the texture; a depth render target in
	// its renderbuffer, which must reach the texture before the resolve program samples it.
	for ( bool bRenderbuffer : { false, true } )
	{
		SCOPED_TRACE( bRenderbuffer ? "renderbuffer" : "texture" );
		CGLMTex *pDepth = bRenderbuffer
			? ctx.NewDepthStencilTex( 32, 32, int( ImageFormat::D24S8 ), 0, false, "depth" )
			: ctx.NewTex( SampleableRTKey( ImageFormat::D24S8, 32, 32, kGLMTexIsDepth | kGLMTexIsStencil ), "depth" );
		pDepth->AllocateGLStorage();
		ASSERT_EQ( pDepth->m_nRBOName != 0, bRenderbuffer );
		CGLMTex *pColor = ctx.NewTex( SampleableRTKey( ImageFormat::RGBA8888, 32, 32, 0 ), "colour" );
		pColor->AllocateGLStorage();
		ctx.SetColorRenderTarget( 0, pColor, 0 );
		ctx.SetDepthStencilRenderTarget( pDepth, 0 );
		const float black[4][4] = { { 0, 0, 0, 1 } };
		ctx.Clear( 1, 0x301, black, 0.5f, 0 );
		ctx.SetColorRenderTarget( 0, ctx.m_pInternalColorTarget, 0 );
		ctx.SetDepthStencilRenderTarget( ctx.m_pInternalDepthStencilTarget, 0 );
		ctx.UpdateFramebufferBinding();
		// The whole depth image into the upper right quarter of the colour texture.
		const int32_t src[4] = { 0, 0, 32, 32 }, dst[4] = { 16, 16, 32, 32 };
		ctx.BlitTex( pDepth, src, 0, 0, pColor, dst, 0, 0, GL_NEAREST );
		const std::vector<uint8_t> inside = ReadTexPixel( pColor, 24, 24 );
		EXPECT_NEAR( inside[0], 128, 2 );
		EXPECT_EQ( ReadTexPixel( pColor, 4, 4 ), RGBA( 0, 0, 0, 255 ) );
		EXPECT_TRUE( MirrorAgreesButForClipDistance() );
		pDepth->Release();
		pColor->Release();
		EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
	}
}

TEST_F( GLMBlitTest, ResolveTexCopiesTheRenderbufferIntoTheTexture )
{
	GLMContext &ctx = ReadyCtx();
	CGLMTex *pMS = ctx.NewRenderTargetTex( 16, 16, int( ImageFormat::RGBA8888 ), 2, false, "ms" );
	PaintHalves( pMS, kBlue, kBlue );
	ctx.SetColorRenderTarget( 0, ctx.m_pInternalColorTarget, 0 );
	ctx.ResolveTex( pMS, true );
	EXPECT_FALSE( pMS->IsRBODirty() );
	std::vector<uint8_t> texels( 16 * 16 * 4 );
	ctx.BindTexToUnit( pMS, 0 );
	m_pGL->glGetTexImage( GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data() );
	EXPECT_EQ( std::vector<uint8_t>( texels.begin(), texels.begin() + 4 ), RGBA( 0, 0, 255, 255 ) );
	ctx.BindTexToUnit( nullptr, 0 );
	pMS->Release();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}
