// Framebuffer attachments on the driver: the GL call chosen by target (renderbuffer or
// texture, cube face, array layer, 3D slice), checked with
// glGetFramebufferAttachmentParameteriv and glCheckFramebufferStatus and drawn into; the
// draw-buffer list; detaching through the target it was asked for; the context's
// framebuffer mirrors and options; and the fatal attachment index.
#include "glmobjects_fixture.h"

#include <vector>

#include "gl/mobl/glmfbo.h"
#include "image/imageformat.h"
#include "tests/common/glmtexkey.h"

namespace
{
// The helpers below act on whatever framebuffer is bound at the time. The tests lean on TexAttach
// leaving its framebuffer bound to the target it was given, so Attachment and ClearTo can follow
// it directly without a call to BindFramebuffer.
class GLMFBOTest : public GLMObjectsTest
{
protected:
	// Storage is allocated at once because these textures are attached and cleared without any
	// upload first. The caller holds the reference and must Release it.
	CGLMTex *Make( const GLMTexLayoutKey &key )
	{
		CGLMTex *pTex = Ctx().NewTex( key, nullptr );
		pTex->AllocateGLStorage();
		return pTex;
	}
	GLint Attachment( GLenum nTarget, int nIndex, GLenum nName )
	{
		// GL_NONE is 0, so a query that fails and writes nothing must not look like an empty
		// point: -1 matches none of the expected values.
		GLint n = -1;
		m_pGL->glGetFramebufferAttachmentParameteriv( nTarget, GLMAttachmentEnumForIndex( nIndex ), nName, &n );
		return n;
	}
	void ClearTo( float r, float g, float b )
	{
		// Alpha is fixed at 1, so a cleared texel reads back with 255 in its fourth byte. The
		// clear reaches each buffer in the bound framebuffer's draw-buffer list.
		m_pGL->glClearColor( r, g, b, 1.0f );
		m_pGL->glClear( GL_COLOR_BUFFER_BIT );
	}
	std::vector<uint8_t> TexImage( CGLMTex *pTex, GLenum nTarget, int nMip )
	{
		// Slices are stored mip by mip with the faces inside each mip, so this picks face 0 of the
		// mip. The faces of a mip share one size, which makes it right for any cube face: mip 1 of
		// a 4x4 cube is slice 6, 2x2 texels, 16 bytes. For arrays and 3D textures the slice covers
		// all layers.
		const GLMTexLayoutSlice &s = pTex->Layout()->m_pSlices[nMip * pTex->Layout()->m_nFaceCount];
		std::vector<uint8_t> bytes( s.m_nStorageSize );
		// glGetTexImage reads from the active unit's binding, so the texture has to be bound
		// first.
		Ctx().BindTexToUnit( pTex, 0 );
		m_pGL->glGetTexImage( nTarget, nMip, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data() );
		return bytes;
	}
};

TEST_F( GLMFBOTest, RenderTargetsAttachTheirRenderbufferOrThemselves )
{
	CGLMTex *pRT = Ctx().NewRenderTargetTex( 4, 4, int( ImageFormat::RGBA8888_LINEAR ), 0, false, nullptr );
	CGLMTex *pSampleable = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888_LINEAR, kGLMTexRenderable | kGLMTexSampleableRT, 4, 4, 1 ) );
	CGLMTex *pDepth = Ctx().NewDepthStencilTex( 4, 4, int( ImageFormat::D24S8 ), 0, false, nullptr );
	// With no renderbuffer name, this texture can only be attached as a texture, while pRT goes
	// through its renderbuffer. The two kinds are then told apart by the object type GL reports.
	EXPECT_EQ( pSampleable->m_nRBOName, 0u );
	EXPECT_FALSE( pRT->IsRBODirty() );

	CGLMFBO *pFBO = Ctx().NewFBO();
	pFBO->TexAttach( { pRT, 0, 0, 0 }, kAttColor0, GL_FRAMEBUFFER );
	// Point 1 is left empty on purpose, so the draw-buffer list has a gap to close: it must hold
	// attachments 0 and 2 next to each other.
	pFBO->TexAttach( { pSampleable, 0, 0, 0 }, kAttColor2, GL_FRAMEBUFFER );
	pFBO->TexAttach( { pDepth, 0, 0, 0 }, kAttDepthStencil, GL_FRAMEBUFFER );
	EXPECT_TRUE( pRT->IsRBODirty() );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE ), GL_RENDERBUFFER );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME ), GLint( pRT->m_nRBOName ) );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor2, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE ), GL_TEXTURE );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor2, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME ), GLint( pSampleable->m_nTexName ) );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttDepthStencil, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME ), GLint( pDepth->m_nRBOName ) );
	// The depth-stencil attachment adds nothing to this count; only the two colour points do.
	EXPECT_EQ( pFBO->m_nDrawBufferCount, 2u );
	EXPECT_EQ( pFBO->m_DrawBuffers[0], GLenum( GL_COLOR_ATTACHMENT0 ) );
	EXPECT_EQ( pFBO->m_DrawBuffers[1], GLenum( GL_COLOR_ATTACHMENT2 ) );
	ASSERT_TRUE( pFBO->IsFullyValid() );

	// Binding hands the list to GL; a clear reaches both colour targets.
	Ctx().BindFramebuffer( pFBO, GL_FRAMEBUFFER );
	GLint nDrawBuffer = 0;
	// GL_DRAW_BUFFER1 is the second list entry, not attachment 1, so it must name attachment 2.
	m_pGL->glGetIntegerv( GL_DRAW_BUFFER1, &nDrawBuffer );
	EXPECT_EQ( nDrawBuffer, GL_COLOR_ATTACHMENT2 );
	// Channels of 0 and 1 are stored as 0 and 255 with or without sRGB encoding, so the bytes 00
	// FF FF FF can be compared exactly.
	ClearTo( 0.0f, 1.0f, 1.0f );
	const std::vector<uint8_t> pixels = TexImage( pSampleable, GL_TEXTURE_2D, 0 );
	for ( size_t i = 0; i < pixels.size(); i += 4 )
		ASSERT_EQ( memcmp( &pixels[i], "\x00\xFF\xFF\xFF", 4 ), 0 ) << i;

	// A new texture at an occupied point replaces the old one.
	CGLMTex *pOther = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888_LINEAR, kGLMTexRenderable | kGLMTexSampleableRT, 4, 4, 1 ) );
	// The count is checked on both sides of the swap: the old texture must drop from 1 to 0 while
	// the new one rises to 1, or a texture would stay marked as attached after it was replaced.
	EXPECT_EQ( pSampleable->m_nRTAttachCount, 1 );
	pFBO->TexAttach( { pOther, 0, 0, 0 }, kAttColor2, GL_FRAMEBUFFER );
	EXPECT_EQ( pSampleable->m_nRTAttachCount, 0 );
	EXPECT_EQ( pOther->m_nRTAttachCount, 1 );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor2, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME ), GLint( pOther->m_nTexName ) );
	// Attaching nothing empties the point.
	pFBO->TexAttach( { nullptr, 0, 0, 0 }, kAttColor2, GL_FRAMEBUFFER );
	EXPECT_EQ( pOther->m_nRTAttachCount, 0 );
	EXPECT_EQ( pFBO->m_nDrawBufferCount, 1u );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor2, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE ), GL_NONE );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );

	// Deleting the framebuffer gives back its remaining attachments, so both counts reach 0 before
	// the textures are released.
	Ctx().DelFBO( pFBO );
	EXPECT_EQ( pRT->m_nRTAttachCount, 0 );
	EXPECT_EQ( pDepth->m_nRTAttachCount, 0 );
	for ( CGLMTex *p : { pOther, pDepth, pSampleable, pRT } )
		p->Release();
}

// One colour point is handed from cube to array to 3D texture. Each TexAttach must replace the one
// before, which the attach counts near the end confirm.
TEST_F( GLMFBOTest, LayersFacesAndSlicesAreAttachedAndDrawnInto )
{
	const uint64_t RT = kGLMTexRenderable | kGLMTexSampleableRT;
	CGLMTex *pCube = Make( TexLayoutKey( GL_TEXTURE_CUBE_MAP, ImageFormat::RGBA8888_LINEAR, RT | kGLMTexMipped, 4, 4, 1, 3 ) );
	CGLMTex *pArray = Make( TexLayoutKey( GL_TEXTURE_2D_ARRAY, ImageFormat::RGBA8888_LINEAR, RT, 2, 2, 3 ) );
	CGLMTex *p3D = Make( TexLayoutKey( GL_TEXTURE_3D, ImageFormat::RGBA8888_LINEAR, RT, 2, 2, 4 ) );
	CGLMFBO *pFBO = Ctx().NewFBO();

	// The braces hold texture, face, mip and layer. Face 4 counted from
	// GL_TEXTURE_CUBE_MAP_POSITIVE_X is positive Z.
	pFBO->TexAttach( { pCube, 4, 1, 0 }, kAttColor0, GL_FRAMEBUFFER );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE ), GL_TEXTURE_CUBE_MAP_POSITIVE_Z );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL ), 1 );
	ASSERT_TRUE( pFBO->IsFullyValid() );
	Ctx().BindFramebuffer( pFBO, GL_FRAMEBUFFER );
	ClearTo( 1.0f, 0.0f, 0.0f );
	EXPECT_EQ( TexImage( pCube, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, 1 ), std::vector<uint8_t>( { 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255 } ) );
	// Another face of the same mip must still be zero, which shows that a single face was attached
	// and not the whole cube.
	EXPECT_EQ( TexImage( pCube, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 1 ), std::vector<uint8_t>( 16, 0 ) );

	pFBO->TexAttach( { pArray, 0, 0, 2 }, kAttColor0, GL_FRAMEBUFFER );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER ), 2 );
	ASSERT_TRUE( pFBO->IsFullyValid() );
	ClearTo( 0.0f, 0.0f, 1.0f );
	std::vector<uint8_t> layers = TexImage( pArray, GL_TEXTURE_2D_ARRAY, 0 );
	// A 2x2 RGBA layer is 16 bytes, so layers 0 and 1 fill the first 32 and must be untouched.
	// Layer 2 starts at byte 32, with its blue at byte 34.
	EXPECT_EQ( std::vector<uint8_t>( layers.begin(), layers.begin() + 32 ), std::vector<uint8_t>( 32, 0 ) );
	EXPECT_EQ( layers[32 + 2], 255 );

	pFBO->TexAttach( { p3D, 0, 0, 3 }, kAttColor0, GL_FRAMEBUFFER );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER ), 3 );
	ASSERT_TRUE( pFBO->IsFullyValid() );
	ClearTo( 0.0f, 1.0f, 0.0f );
	layers = TexImage( p3D, GL_TEXTURE_3D, 0 );
	// Slice 3 starts at 3 * 16 = 48 and its green byte is 49. Byte 33 is the green of slice 2,
	// which the clear must not reach.
	EXPECT_EQ( layers[48 + 1], 255 );
	EXPECT_EQ( layers[32 + 1], 0 );
	EXPECT_EQ( pArray->m_nRTAttachCount, 0 );
	EXPECT_EQ( pCube->m_nRTAttachCount, 0 );
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );

	// A cube-map array is recorded and counted, with no GL attachment.
	CGLMTex *pCubeArray = Make( TexLayoutKey( GL_TEXTURE_CUBE_MAP_ARRAY, ImageFormat::RGBA8888_LINEAR, RT, 2, 2, 6 ) );
	pFBO->TexAttach( { pCubeArray, 0, 0, 0 }, kAttColor1, GL_FRAMEBUFFER );
	EXPECT_EQ( pCubeArray->m_nRTAttachCount, 1 );
	// The two entries are the 3D texture still at point 0 and the cube-map array at point 1.
	EXPECT_EQ( pFBO->m_nDrawBufferCount, 2u );
	EXPECT_EQ( Attachment( GL_FRAMEBUFFER, kAttColor1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE ), GL_NONE );
	Ctx().DelFBO( pFBO );
	for ( CGLMTex *p : { pCubeArray, p3D, pArray, pCube } )
		p->Release();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMFBOTest, DetachUsesTheTargetItIsGiven )
{
	CGLMTex *pReadRT = Ctx().NewRenderTargetTex( 4, 4, int( ImageFormat::RGBA8888_LINEAR ), 0, false, nullptr );
	CGLMTex *pDrawRT = Ctx().NewRenderTargetTex( 4, 4, int( ImageFormat::RGBA8888_LINEAR ), 0, false, nullptr );
	CGLMFBO *pRead = Ctx().NewFBO();
	CGLMFBO *pDraw = Ctx().NewFBO();
	// Separate read and draw targets keep two different framebuffers bound at once. With
	// GL_FRAMEBUFFER both bindings would be the same object, and a detach through the wrong target
	// would go unseen.
	pRead->TexAttach( { pReadRT, 0, 0, 0 }, kAttColor0, GL_READ_FRAMEBUFFER );
	pDraw->TexAttach( { pDrawRT, 0, 0, 0 }, kAttColor0, GL_DRAW_FRAMEBUFFER );
	EXPECT_EQ( Ctx().m_pBoundReadFBO, pRead );
	EXPECT_EQ( Ctx().m_pBoundDrawFBO, pDraw );

	pRead->TexDetach( kAttColor0, GL_READ_FRAMEBUFFER );
	EXPECT_EQ( Attachment( GL_READ_FRAMEBUFFER, kAttColor0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE ), GL_NONE );
	EXPECT_EQ( Attachment( GL_DRAW_FRAMEBUFFER, kAttColor0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME ), GLint( pDrawRT->m_nRBOName ) )
		<< "the framebuffer bound for drawing keeps its attachment";

	// Scrubbing detaches a texture from every point that holds it.
	pDraw->TexAttach( { pDrawRT, 0, 0, 0 }, kAttColor3, GL_DRAW_FRAMEBUFFER );
	// The count goes by attachment point, not by framebuffer: the same texture at points 0 and 3
	// counts twice.
	EXPECT_EQ( pDrawRT->m_nRTAttachCount, 2 );
	pDraw->TexScrub( pDrawRT );
	EXPECT_EQ( pDrawRT->m_nRTAttachCount, 0 );
	EXPECT_EQ( pDraw->m_nDrawBufferCount, 0u );
	EXPECT_EQ( Attachment( GL_DRAW_FRAMEBUFFER, kAttColor0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE ), GL_NONE );
	// GL treats a framebuffer without attachments as incomplete.
	EXPECT_FALSE( pDraw->IsFullyValid() );
	Ctx().DelFBO( pDraw );
	Ctx().DelFBO( pRead );
	pDrawRT->Release();
	pReadRT->Release();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMFBOTest, DeletedFramebuffersLeaveNoMirrorBehind )
{
	// The drawing framebuffer, the cached one of the internal targets, and those of the blits.
	const int nContextFBOs = Ctx().m_FBOs.Count();
	EXPECT_EQ( Ctx().m_pBoundDrawFBO, Ctx().m_pDrawingFBO );
	CGLMTex *pRT = Ctx().NewRenderTargetTex( 4, 4, int( ImageFormat::RGBA8888_LINEAR ), 0, false, nullptr );
	CGLMFBO *pFBO = Ctx().NewFBO();
	pFBO->TexAttach( { pRT, 0, 0, 0 }, kAttColor0, GL_FRAMEBUFFER );
	Ctx().BindFramebuffer( nullptr, GL_FRAMEBUFFER );
	// Destruction detaches, which binds the framebuffer again; the mirrors must not keep it.
	Ctx().DelFBO( pFBO );
	EXPECT_EQ( Ctx().m_pBoundReadFBO, nullptr );
	EXPECT_EQ( Ctx().m_pBoundDrawFBO, nullptr );
	// Both expected bindings are 0, so the variables start at -1 to expose a query that wrote
	// nothing.
	GLint nRead = -1, nDraw = -1;
	m_pGL->glGetIntegerv( GL_READ_FRAMEBUFFER_BINDING, &nRead );
	m_pGL->glGetIntegerv( GL_DRAW_FRAMEBUFFER_BINDING, &nDraw );
	EXPECT_EQ( nRead, 0 );
	EXPECT_EQ( nDraw, 0 );
	EXPECT_EQ( Ctx().m_FBOs.Count(), nContextFBOs );
	// This takes away the framebuffer the context draws with, so it comes last. The context's own
	// pointer to it must be cleared too, or it would dangle.
	Ctx().DelFBO( Ctx().m_pDrawingFBO );
	EXPECT_EQ( Ctx().m_pDrawingFBO, nullptr );
	pRT->Release();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMFBOTest, TextureUnitsBindOneTargetAtATime )
{
	CGLMTex *p2D = Make( TexLayoutKey( GL_TEXTURE_2D, ImageFormat::RGBA8888, 0, 4, 4, 1 ) );
	CGLMTex *pCube = Make( TexLayoutKey( GL_TEXTURE_CUBE_MAP, ImageFormat::RGBA8888, 0, 4, 4, 1 ) );
	Ctx().BindTexToUnit( p2D, 5 );
	// GL keeps a separate binding per target on each unit, so the 2D texture would stay bound
	// beside the cube unless BindTexToUnit unbinds it.
	Ctx().BindTexToUnit( pCube, 5 );
	GLint n2D = -1, nCube = -1, nActive = -1;
	// These queries answer for the active unit, which BindTexToUnit has left at 5.
	m_pGL->glGetIntegerv( GL_TEXTURE_BINDING_2D, &n2D );
	m_pGL->glGetIntegerv( GL_TEXTURE_BINDING_CUBE_MAP, &nCube );
	m_pGL->glGetIntegerv( GL_ACTIVE_TEXTURE, &nActive );
	EXPECT_EQ( n2D, 0 );
	EXPECT_EQ( nCube, GLint( pCube->m_nTexName ) );
	EXPECT_EQ( nActive, GL_TEXTURE5 );
	EXPECT_EQ( Ctx().m_TexUnits[5].m_pBoundTex, pCube );
	// A null texture carries no target, so the unit must clear the one its last texture used, here
	// the cube map.
	Ctx().BindTexToUnit( nullptr, 5 );
	m_pGL->glGetIntegerv( GL_TEXTURE_BINDING_CUBE_MAP, &nCube );
	EXPECT_EQ( nCube, 0 );
	pCube->Release();
	p2D->Release();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( GLMFBOTest, CompressedPixelStorageOption )
{
	// Null vendor and version leave the driver's own strings in place. By the table, the disabling
	// option turns pixel storage off, the ATI vendor turns it off unless the enabling option is
	// given, and version 10.3.2 keeps it off even with that option.
	const struct
	{
		const char *m_pszCommandLine;
		const char *m_pszVendor;
		const char *m_pszVersion;
		bool m_bExpected;
	} cases[] = {
		{ "", nullptr, nullptr, true },   // llvmpipe: Mesa 22
		{ "-gl_disable_compressed_texture_pixel_storage", nullptr, nullptr, false },
		{ "", "ATI Technologies Inc.", "4.5.0 Core 22.1", false },
		{ "-gl_enable_compressed_texture_pixel_storage", "ATI Technologies Inc.", "4.5.0 Core 22.1", true },
		{ "-gl_enable_compressed_texture_pixel_storage", "Intel", "3.3 (Core Profile) MESA 10.3.2", false },
		{ "", "Intel", "3.3 (Core Profile) Mesa 10.2", true },
	};
	for ( const auto &c : cases )
	{
		FakeGLDriver &fake = FakeGLDriver::Install();
		if ( c.m_pszVendor )
		{
			// The strings are set before StartWith so that the new context sees them while it
			// settles its options.
			fake.m_Vendor = c.m_pszVendor;
			fake.m_Version = c.m_pszVersion;
		}
		m_pCtx.reset();
		StartWith( c.m_pszCommandLine );
		EXPECT_EQ( Ctx().m_bUseCompressedTexturePixelStorage, c.m_bExpected ) << c.m_pszCommandLine << " " << ( c.m_pszVersion ? c.m_pszVersion : "" );
		// Turning pixel storage off must leave immutable textures on, since the two options are
		// independent.
		EXPECT_TRUE( Ctx().m_bUseImmutableTextures );
	}
}

using GLMFBODeathTest = GLMFBOTest;

TEST_F( GLMFBODeathTest, AttachmentIndexOutOfRangeIsFatal )
{
	// The threadsafe style runs the test binary again for each death check instead of only
	// forking, which matters when the driver may have started threads.
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	// Indices 0 to 3 are colour, 4 is depth, 5 is stencil and 6 is both. The checks below take the
	// first value past each end, 7 and -1.
	EXPECT_EQ( GLMAttachmentEnumForIndex( 0 ), GLenum( GL_COLOR_ATTACHMENT0 ) );
	EXPECT_EQ( GLMAttachmentEnumForIndex( 3 ), GLenum( GL_COLOR_ATTACHMENT3 ) );
	EXPECT_EQ( GLMAttachmentEnumForIndex( 4 ), GLenum( GL_DEPTH_ATTACHMENT ) );
	EXPECT_EQ( GLMAttachmentEnumForIndex( 5 ), GLenum( GL_STENCIL_ATTACHMENT ) );
	EXPECT_EQ( GLMAttachmentEnumForIndex( 6 ), GLenum( GL_DEPTH_STENCIL_ATTACHMENT ) );
	EXPECT_EXIT( GLMAttachmentEnumForIndex( 7 ), ::testing::ExitedWithCode( 1 ), "index 7 is out of range" );
	EXPECT_EXIT( GLMAttachmentEnumForIndex( -1 ), ::testing::ExitedWithCode( 1 ), "index -1 is out of range" );
	// The framebuffer is created inside the checked statement, so it exists only in the child
	// process and the parent has nothing to delete.
	EXPECT_EXIT( Ctx().NewFBO()->TexDetach( 7, GL_FRAMEBUFFER ), ::testing::ExitedWithCode( 1 ), "index 7 is out of range" );
}
} // namespace
