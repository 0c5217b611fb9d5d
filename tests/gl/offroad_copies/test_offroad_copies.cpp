// The copies and resolves that ordinary frames never take, end to end on llvmpipe: a
// window, the GL device with the GL render context as its context factory, GLMContext
// built by a create-device record, and a real render thread. Every scenario is a test
// of its own, so ctest runs each in a fresh process with its own device and context.
//  - a 2x and a 4x internal target presented, scaled, to the window;
//  - multisampled colour and depth targets resolved into plain textures, whole and by
//    rectangle, scaled resolves in every resolve mode, and CopyTexture;
//  - level copies between textures with the driver's image copy and without it.
// Sources are painted on the render thread straight through the driver; what the
// backend produced is read back from the driver and compared pixel by pixel or byte by
// byte.
#include "tests/common/glrenderthread_fixture.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gl/mobl/glmformats.h"
#include "gl/rendercontextgl.h"
#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "tests/common/fakegldriver.h"
#include "tests/common/rendercontext_textures_fake.h"

using namespace gltest;
using namespace rctxtest;

namespace
{
template <class T>
T DriverFn( const char *pszName )
{
	return reinterpret_cast<T>( SDL_GL_GetProcAddress( pszName ) );
}

// A colour: four bytes, or a depth as the driver answers it.
struct Paint_t
{
	float m_Color[4];
	float m_flDepth;
};

// Paints a texture on the render thread: all of it with one value, then a rectangle with
// another. Multisampled textures are painted in their renderbuffer, as drawing would.
struct Painter final : IRenderThreadCallback
{
	CGLMTex *m_pTex = nullptr;
	Paint_t m_All{}, m_Rect{};
	int32_t m_Box[4] = {};   // x, y, width, height; empty: no rectangle
	void Run() override
	{
		GLEntryPoints_t *pGL = GLMGL();
		const bool bDepth = ( m_pTex->m_pLayout->m_Key.m_nTexFlags & kGLMTexIsDepth ) != 0;
		const GLenum nAttach = !bDepth ? GL_COLOR_ATTACHMENT0
			: ( m_pTex->m_pLayout->m_Key.m_nTexFlags & kGLMTexIsStencil ) ? GL_DEPTH_STENCIL_ATTACHMENT
																			  : GL_DEPTH_ATTACHMENT;
		GLuint nFBO = 0;
		pGL->glGenFramebuffers( 1, &nFBO );
		pGL->glBindFramebuffer( GL_DRAW_FRAMEBUFFER, nFBO );
		if ( m_pTex->m_nRBOName )
			pGL->glFramebufferRenderbuffer( GL_DRAW_FRAMEBUFFER, nAttach, GL_RENDERBUFFER, m_pTex->m_nRBOName );
		else
			pGL->glFramebufferTexture2D( GL_DRAW_FRAMEBUFFER, nAttach, GL_TEXTURE_2D, m_pTex->m_nTexName, 0 );
		if ( !bDepth )
			pGL->glDrawBuffer( GL_COLOR_ATTACHMENT0 );
		pGL->glDisable( GL_SCISSOR_TEST );
		pGL->glColorMaski( 0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE );
		pGL->glDepthMask( GL_TRUE );
		auto paint = [&]( const Paint_t &p ) {
			if ( bDepth )
				pGL->glClearBufferfv( GL_DEPTH, 0, &p.m_flDepth );
			else
				pGL->glClearBufferfv( GL_COLOR, 0, p.m_Color );
		};
		paint( m_All );
		if ( m_Box[2] && m_Box[3] )
		{
			pGL->glEnable( GL_SCISSOR_TEST );
			pGL->glScissor( m_Box[0], m_Box[1], m_Box[2], m_Box[3] );
			paint( m_Rect );
			pGL->glDisable( GL_SCISSOR_TEST );
		}
		pGL->glBindFramebuffer( GL_DRAW_FRAMEBUFFER, 0 );
		pGL->glDeleteFramebuffers( 1, &nFBO );
		m_bComplete = true;
	}
	bool m_bComplete = false;
};

// A level of a plain texture as the driver holds it: RGBA bytes, or depths as floats.
struct LevelReader final : IRenderThreadCallback
{
	CGLMTex *m_pTex = nullptr;
	int m_nLevel = 0;
	std::vector<uint8_t> m_Bytes;
	std::vector<float> m_Depths;
	GLenum m_nError = GL_NO_ERROR;   // what the work before the read left behind
	void Run() override
	{
		m_nError = GLMGL()->glGetError();
		const int w = std::max( 1, m_pTex->m_pLayout->m_Key.m_nXSize >> m_nLevel );
		const int h = std::max( 1, m_pTex->m_pLayout->m_Key.m_nYSize >> m_nLevel );
		DriverFn<decltype( &::glPixelStorei )>( "glPixelStorei" )( GL_PACK_ALIGNMENT, 1 );
		auto get = DriverFn<decltype( &::glGetTextureImage )>( "glGetTextureImage" );
		if ( m_pTex->m_pLayout->m_Key.m_nTexFlags & kGLMTexIsDepth )
		{
			m_Depths.assign( size_t( w * h ), -1.0f );
			get( m_pTex->m_nTexName, m_nLevel, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei( m_Depths.size() * 4 ), m_Depths.data() );
		}
		else
		{
			m_Bytes.assign( size_t( w * h * 4 ), 0 );
			get( m_pTex->m_nTexName, m_nLevel, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei( m_Bytes.size() ), m_Bytes.data() );
		}
	}
	std::vector<uint8_t> At( int x, int y ) const
	{
		const int w = std::max( 1, m_pTex->m_pLayout->m_Key.m_nXSize >> m_nLevel );
		const uint8_t *p = &m_Bytes[size_t( ( y * w + x ) * 4 )];
		return { p[0], p[1], p[2], p[3] };
	}
	float DepthAt( int x, int y ) const { return m_Depths[size_t( y * m_pTex->m_pLayout->m_Key.m_nXSize + x )]; }
};

// The driver's image copy, counted; the table points here while a test watches it.
PFNGLCOPYIMAGESUBDATAPROC g_pfnRealCopyImage = nullptr;
int g_nImageCopies = 0;
void APIENTRY CountedCopyImageSubData( GLuint a, GLenum b, GLint c, GLint d, GLint e, GLint f, GLuint g, GLenum h, GLint i, GLint j,
	GLint k, GLint l, GLsizei m, GLsizei n, GLsizei o )
{
	++g_nImageCopies;
	g_pfnRealCopyImage( a, b, c, d, e, f, g, h, i, j, k, l, m, n, o );
}

// Points the table's image copy at the counter, or takes the capability away, on the
// render thread, between lists.
struct ImageCopySwitch final : IRenderThreadCallback
{
	bool m_bAvailable = true;
	void Run() override
	{
		GLEntryPoints_t *pGL = GLMGL();
		if ( !g_pfnRealCopyImage )
			g_pfnRealCopyImage = pGL->glCopyImageSubData;
		if ( m_bAvailable )
		{
			pGL->glCopyImageSubData = &CountedCopyImageSubData;
			pGL->m_bHave_GL_ARB_copy_image = true;
		}
		else
		{
			pGL->glCopyImageSubData = nullptr;
			pGL->m_bHave_GL_ARB_copy_image = false;
		}
	}
};

// Puts the entry point back so later contexts of the process find the driver's own.
struct ImageCopyRestore final : IRenderThreadCallback
{
	void Run() override
	{
		GLEntryPoints_t *pGL = GLMGL();
		if ( g_pfnRealCopyImage )
		{
			pGL->glCopyImageSubData = g_pfnRealCopyImage;
			pGL->m_bHave_GL_ARB_copy_image = true;
		}
	}
};

std::vector<uint8_t> Bytes( const float c[4] )
{
	std::vector<uint8_t> v( 4 );
	for ( int i = 0; i < 4; ++i )
		v[size_t( i )] = uint8_t( c[i] * 255.0f + 0.5f );
	return v;
}

const Paint_t kRed = { { 1, 0, 0, 1 }, 0.25f };
const Paint_t kGreen = { { 0, 1, 0, 1 }, 0.75f };
const Paint_t kBlue = { { 0, 0, 1, 1 }, 0.0f };

void WriteSpec( uint8_t *p, int w, int h, int mips, ImageFormat fmt )
{
	memset( p, 0, TEXTURE_SPECIFICATION_SIZE );
	const uint16_t v[4] = { uint16_t( w ), uint16_t( h ), 1, uint16_t( mips ) };
	memcpy( p, v, sizeof( v ) );
	const int32_t f = int32_t( fmt );
	memcpy( p + 16, &f, 4 );
}

std::vector<uint8_t> RandomBytes( size_t n, uint32_t nSeed )
{
	std::mt19937 rng( nSeed );
	std::vector<uint8_t> v( n );
	for ( uint8_t &b : v )
		b = uint8_t( rng() );
	return v;
}

class OffroadCopiesTest : public GLRenderThreadTest
{
protected:
	// The device with a GLMContext whose internal targets have nMultisampleType samples
	// (0 none, 1 two, 2 four) and the size given.
	// bWithoutImageCopy: the table has no image copy before GLMContext is made.
	void Start( uint32_t nMultisampleType, int nWidth = kWindowWidth, int nHeight = kWindowHeight, bool bWithoutImageCopy = false )
	{
		m_pTextures = std::make_unique<CFakeTextureManager>();
		if ( bWithoutImageCopy )
		{
			// The table is loaded when the render thread makes its context: it finds no
			// image copy there.
			FakeGLDriver &fake = FakeGLDriver::Install();
			fake.m_Missing.insert( "glCopyImageSubData" );
			fake.m_RemovedExtensions.insert( "GL_ARB_copy_image" );
			m_bFakeDriver = true;
		}
		StartRenderThread( &NewRenderContextGL, "offroad copies" );
		if ( HasFatalFailure() )
			return;
		CreateGLMContext( nWidth, nHeight, nMultisampleType );
		if ( HasFatalFailure() )
			return;
		if ( bWithoutImageCopy )
		{
			EXPECT_EQ( GLMGL()->glCopyImageSubData, nullptr );
			EXPECT_FALSE( GLMGL()->m_bHave_GL_ARB_copy_image );
		}
	}
	void TearDown() override
	{
		if ( m_pCtx )
		{
			ImageCopyRestore restore;
			RunOnRenderThread( &restore );
			ReleaseOnRenderThread release;
			release.m_Textures = m_Owned;
			RunOnRenderThread( &release );
			RenderCmdDestroyDevice_t destroy{};
			destroy.m_nHeader = RenderCommandHeader( RENDER_CMD_DESTROY_DEVICE );
			destroy.m_pObject = m_pCtx;
			RecordAndRun( &destroy, sizeof( destroy ) );
		}
		GLRenderThreadTest::TearDown();
		if ( m_bFakeDriver )
			FakeGLDriver::Uninstall();
		m_pTextures.reset();
		PlinTest_CaptureLog( false );
	}

	// Submits the context's list and waits until the render thread has run it.
	void Done( CRenderContextGL *pContext )
	{
		GLRenderThreadTest::Done( pContext );
		EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
	}
	void RecordAndRun( const void *pRecord, uint32_t nSize )
	{
		CRenderContextGL *pContext = NewContext();
		ASSERT_TRUE( pContext->Cursor().Write( pRecord, nSize ) );
		Done( pContext );
	}
	void RunOnRenderThread( IRenderThreadCallback *pCallback )
	{
		CRenderContextGL *pContext = NewContext();
		pContext->QueueRenderThreadCallback( pCallback );
		Done( pContext );
	}

	// A texture of the context with its storage made on the render thread; the test owns
	// one reference. Multisampled ones draw into a renderbuffer beside their texture; plain
	// render targets are sampleable textures alone; bRenderable false gives a mipped texture.
	CGLMTex *Texture( int w, int h, ImageFormat nFormat, uint32_t nMultisampleType, int nLevels = 1, bool bRenderable = true )
	{
		GLMTexLayoutKey key{};
		key.m_nTexGLTarget = GL_TEXTURE_2D;
		key.m_nTexFormat = int32_t( nFormat );
		key.m_nTexFlags = bRenderable ? uint64_t( kGLMTexRenderable ) : uint64_t( kGLMTexMipped );
		if ( GetImageFormatDesc( nFormat )->m_nFlags & IMAGE_FORMAT_FLAG_DEPTH )
			key.m_nTexFlags |= kGLMTexIsDepth | ( nFormat == ImageFormat::D24S8 ? uint64_t( kGLMTexIsStencil ) : 0 );
		const int nSamples = MultisampleTypeToSampleCount( nMultisampleType );
		if ( nSamples > 1 )
		{
			key.m_nTexFlags |= kGLMTexMultisampled;
			key.m_nTexSamples = uint64_t( nSamples );
		}
		else if ( bRenderable )
		{
			key.m_nTexFlags |= kGLMTexSampleableRT;
		}
		key.m_nXSize = w;
		key.m_nYSize = h;
		key.m_nZSize = 1;
		key.m_nNumLevels = nLevels;
		CGLMTex *pTex = m_pCtx->NewTex( key, "offroad copies" );
		EXPECT_NE( pTex, nullptr );
		RenderCmdTexture_t alloc{};
		alloc.m_nHeader = RenderCommandHeader( RENDER_CMD_ALLOCATE_TEXTURE_STORAGE );
		alloc.m_pObject = pTex;
		RecordAndRun( &alloc, sizeof( alloc ) );
		m_Owned.push_back( pTex );
		return pTex;
	}
	// Every level of an RGBA texture from data, smallest level first.
	void Upload( CGLMTex *pTex, const std::vector<uint8_t> &data )
	{
		const GLMTexLayoutKey &k = pTex->m_pLayout->m_Key;
		RenderCmdUploadTextureLevel_t up{};
		up.m_nHeader = RenderCommandHeader( RENDER_CMD_UPLOAD_TEXTURE_LEVEL );
		up.m_nDataOwner = RENDER_TEXTURE_DATA_CALLER;
		up.m_pTexture = pTex;
		up.m_pData = data.data();
		up.m_nDataSize = int32_t( data.size() );
		WriteSpec( up.m_Specification, k.m_nXSize, k.m_nYSize, k.m_nNumLevels, ImageFormat( k.m_nTexFormat ) );
		RecordAndRun( &up, sizeof( up ) );
	}
	HRenderTexture Handle( CGLMTex *pTex, uint32_t nFlags = TSPEC_RENDER_TARGET )
	{
		const GLMTexLayoutKey &k = pTex->m_pLayout->m_Key;
		return m_pTextures->Make( Spec2D( k.m_nXSize, k.m_nYSize, ImageFormat( k.m_nTexFormat ), nFlags, k.m_nNumLevels ), pTex );
	}
	void Paint( CGLMTex *pTex, const Paint_t &all, const Paint_t *pRect = nullptr, int x = 0, int y = 0, int w = 0, int h = 0 )
	{
		Painter painter;
		painter.m_pTex = pTex;
		painter.m_All = all;
		if ( pRect )
		{
			painter.m_Rect = *pRect;
			const int32_t box[4] = { x, y, w, h };
			memcpy( painter.m_Box, box, sizeof( box ) );
		}
		RunOnRenderThread( &painter );
		ASSERT_TRUE( painter.m_bComplete );
	}
	LevelReader Read( CGLMTex *pTex, int nLevel = 0 )
	{
		LevelReader reader;
		reader.m_pTex = pTex;
		reader.m_nLevel = nLevel;
		RunOnRenderThread( &reader );
		EXPECT_EQ( reader.m_nError, GLenum( GL_NO_ERROR ) );
		return reader;
	}
	std::vector<uint8_t> WindowPixel( int x, int y )
	{
		PixelReader reader;
		reader.m_pContext = m_pCtx;
		reader.m_bWindow = true;
		RunOnRenderThread( &reader );
		return reader.At( x, y );
	}

	void CopyLevels( uint32_t nSeed, int nImageCopies );

	std::unique_ptr<CFakeTextureManager> m_pTextures;
	std::vector<CGLMTex *> m_Owned;
	bool m_bFakeDriver = false;
};

// ---- Internal multisampled targets ----

// The internal target at half the window's size with 2 or 4 samples: the present resolves
// and scales it in one go; the window shows both halves of the picture in their places.
class InternalTargetTest : public OffroadCopiesTest
{
public:
	void PresentScaled( uint32_t nMultisampleType )
	{
		Start( nMultisampleType, kWindowWidth / 2, kWindowHeight / 2 );
		ASSERT_NE( m_pCtx, nullptr );
		CGLMTex *pInternal = m_pCtx->m_pInternalColorTarget;
		ASSERT_NE( pInternal, nullptr );
		EXPECT_EQ( pInternal->m_pLayout->m_Key.m_nTexSamples, uint64_t( MultisampleTypeToSampleCount( nMultisampleType ) ) );
		EXPECT_NE( pInternal->m_nRBOName, 0u );   // drawing goes to the multisampled renderbuffer
		// Left half red, right half green, in the internal target's 32 x 24.
		Paint( pInternal, kRed, &kGreen, kWindowWidth / 4, 0, kWindowWidth / 4, kWindowHeight / 2 );
		RenderCmdPresent_t present{};
		present.m_nHeader = RenderCommandHeader( RENDER_CMD_PRESENT );
		RecordAndRun( &present, sizeof( present ) );
		// Far from the seam the filter has nothing to mix.
		for ( int y : { 4, kWindowHeight / 2, kWindowHeight - 5 } )
		{
			SCOPED_TRACE( y );
			EXPECT_EQ( WindowPixel( 6, y ), RGBA( 255, 0, 0, 255 ) );
			EXPECT_EQ( WindowPixel( kWindowWidth - 7, y ), RGBA( 0, 255, 0, 255 ) );
		}
	}
};

TEST_F( InternalTargetTest, TwoSamplesPresentScaledToTheWindow )
{
	PresentScaled( 1 );
}

TEST_F( InternalTargetTest, FourSamplesPresentScaledToTheWindow )
{
	PresentScaled( 2 );
}

// ---- Resolves through the render context ----

// A rectangle of a 2x or 4x colour target resolved to an offset in a plain texture: the
// rectangle lands there, shifted; the rest of the destination is as it was.
TEST_F( OffroadCopiesTest, ColourResolvesOfARectangleLandAtTheirOffset )
{
	Start( 0 );
	ASSERT_NE( m_pCtx, nullptr );
	for ( uint32_t nType : { 1u, 2u } )
	{
		SCOPED_TRACE( nType );
		CGLMTex *pSource = Texture( 32, 16, ImageFormat::RGBA8888, nType );
		CGLMTex *pDest = Texture( 32, 16, ImageFormat::RGBA8888, 0 );
		Paint( pSource, kRed, &kGreen, 8, 4, 8, 4 );   // green at 8..15 x 4..7
		Paint( pDest, kBlue );
		const HRenderTexture hSource = Handle( pSource ), hDest = Handle( pDest );

		CRenderContextGL *pContext = NewContext();
		RenderTargetDesc_t targets = EmptyRenderTargetDesc();
		targets.m_hColorTargets[0] = hSource;
		targets.m_nColorCount = 1;
		pContext->SetRenderTargets( targets );
		const int32_t rect[4] = { 4, 2, 16, 8 };   // x 4..19, y 2..9: the green and red round it
		pContext->ResolveRenderTargetRect( 0, rect, 10, 6, hDest );
		Done( pContext );

		const LevelReader out = Read( pDest );
		for ( int y = 0; y < 16; ++y )
		{
			for ( int x = 0; x < 32; ++x )
			{
				std::vector<uint8_t> want = Bytes( kBlue.m_Color );
				if ( x >= 10 && x < 26 && y >= 6 && y < 14 )
				{
					const int sx = x - 10 + 4, sy = y - 6 + 2;
					want = ( sx >= 8 && sx < 16 && sy >= 4 && sy < 8 ) ? Bytes( kGreen.m_Color ) : Bytes( kRed.m_Color );
				}
				ASSERT_EQ( out.At( x, y ), want ) << x << "," << y;
			}
		}
	}
}

// The whole of a 4x colour target into a plain one of its size, without a rectangle.
TEST_F( OffroadCopiesTest, WholeColourResolve )
{
	Start( 0 );
	ASSERT_NE( m_pCtx, nullptr );
	CGLMTex *pSource = Texture( 24, 12, ImageFormat::RGBA8888, 2 );
	CGLMTex *pDest = Texture( 24, 12, ImageFormat::RGBA8888, 0 );
	Paint( pSource, kGreen, &kRed, 0, 0, 12, 12 );
	Paint( pDest, kBlue );
	CRenderContextGL *pContext = NewContext();
	RenderTargetDesc_t targets = EmptyRenderTargetDesc();
	targets.m_hColorTargets[0] = Handle( pSource );
	targets.m_nColorCount = 1;
	pContext->SetRenderTargets( targets );
	pContext->ResolveRenderTargetRect( 0, nullptr, 0, 0, Handle( pDest ) );
	Done( pContext );
	const LevelReader out = Read( pDest );
	for ( int y = 0; y < 12; ++y )
		for ( int x = 0; x < 24; ++x )
			ASSERT_EQ( out.At( x, y ), Bytes( x < 12 ? kRed.m_Color : kGreen.m_Color ) ) << x << "," << y;
}

// The depth path: the bound 2x or 4x depth-stencil target, whole and by rectangle, into a
// plain depth texture; the depths arrive exactly and the context's state is whole again
// (a colour resolve after it still works).
TEST_F( OffroadCopiesTest, DepthResolvesWholeAndByRectangle )
{
	Start( 0 );
	ASSERT_NE( m_pCtx, nullptr );
	for ( uint32_t nType : { 1u, 2u } )
	{
		SCOPED_TRACE( nType );
		CGLMTex *pColor = Texture( 16, 8, ImageFormat::RGBA8888, nType );
		CGLMTex *pDepth = Texture( 16, 8, ImageFormat::D24S8, nType );
		CGLMTex *pWhole = Texture( 16, 8, ImageFormat::D24S8, 0 );
		CGLMTex *pPart = Texture( 16, 8, ImageFormat::D24S8, 0 );
		CGLMTex *pColorOut = Texture( 16, 8, ImageFormat::RGBA8888, 0 );
		Paint( pDepth, kRed, &kGreen, 0, 0, 8, 8 );   // 0.75 left, 0.25 right
		Paint( pWhole, kBlue );
		Paint( pPart, kBlue );
		Paint( pColor, kGreen );
		Paint( pColorOut, kBlue );

		CRenderContextGL *pContext = NewContext();
		RenderTargetDesc_t targets = EmptyRenderTargetDesc();
		targets.m_hColorTargets[0] = Handle( pColor );
		targets.m_nColorCount = 1;
		targets.m_hDepthTarget = Handle( pDepth );
		pContext->SetRenderTargets( targets );
		pContext->ResolveRenderTarget( nullptr, 0, 0, Handle( pWhole ) );
		const int32_t rect[4] = { 6, 2, 4, 4 };   // across the seam
		pContext->ResolveRenderTarget( rect, 1, 3, Handle( pPart ) );
		pContext->ResolveRenderTargetRect( 0, nullptr, 0, 0, Handle( pColorOut ) );
		Done( pContext );

		const LevelReader whole = Read( pWhole ), part = Read( pPart ), color = Read( pColorOut );
		for ( int y = 0; y < 8; ++y )
		{
			for ( int x = 0; x < 16; ++x )
			{
				const float flSource = x < 8 ? 0.75f : 0.25f;
				ASSERT_NEAR( whole.DepthAt( x, y ), flSource, 1e-6 ) << x << "," << y;
				float flPart = 0.0f;
				if ( x >= 1 && x < 5 && y >= 3 && y < 7 )
					flPart = ( x - 1 + 6 ) < 8 ? 0.75f : 0.25f;
				ASSERT_NEAR( part.DepthAt( x, y ), flPart, 1e-6 ) << x << "," << y;
				ASSERT_EQ( color.At( x, y ), Bytes( kGreen.m_Color ) ) << x << "," << y;
			}
		}
	}
}

// Scaled resolves straight through GLMContext's blit, in each resolve mode for growing
// and shrinking: the extension's filters (modes 1 and 2) and the two-step path through
// the source's own texture (mode 0). Uniform areas away from the seam come out exact.
struct ScaledBlit final : IRenderThreadCallback
{
	GLMContext *m_pCtx = nullptr;
	CGLMTex *m_pSrc = nullptr, *m_pDst = nullptr;
	int32_t m_Src[4] = {}, m_Dst[4] = {};
	void Run() override { m_pCtx->BlitTex( m_pSrc, m_Src, 0, 0, m_pDst, m_Dst, 0, 0, GL_LINEAR ); }
};

TEST_F( OffroadCopiesTest, ScaledResolvesInEveryMode )
{
	Start( 0 );
	ASSERT_NE( m_pCtx, nullptr );
	for ( uint32_t nType : { 1u, 2u } )
	{
		for ( int nMode : { 0, 1, 2 } )
		{
			for ( bool bMagnify : { true, false } )
			{
				SCOPED_TRACE( std::to_string( nType ) + " mode " + std::to_string( nMode ) + ( bMagnify ? " magnify" : " minify" ) );
				gl_magnify_resolve_mode.SetValue( nMode );
				gl_minify_resolve_mode.SetValue( nMode );
				const int nSrcW = bMagnify ? 16 : 64, nSrcH = bMagnify ? 8 : 32;
				const int nDstW = bMagnify ? 64 : 16, nDstH = bMagnify ? 32 : 8;
				CGLMTex *pSource = Texture( nSrcW, nSrcH, ImageFormat::RGBA8888, nType );
				CGLMTex *pDest = Texture( nDstW, nDstH, ImageFormat::RGBA8888, 0 );
				Paint( pSource, kRed, &kGreen, nSrcW / 2, 0, nSrcW / 2, nSrcH );
				Paint( pDest, kBlue );
				ScaledBlit blit;
				blit.m_pCtx = m_pCtx;
				blit.m_pSrc = pSource;
				blit.m_pDst = pDest;
				const int32_t src[4] = { 0, 0, nSrcW, nSrcH }, dst[4] = { 0, 0, nDstW, nDstH };
				memcpy( blit.m_Src, src, sizeof( src ) );
				memcpy( blit.m_Dst, dst, sizeof( dst ) );
				RunOnRenderThread( &blit );
				const LevelReader out = Read( pDest );
				for ( int y = 0; y < nDstH; ++y )
				{
					EXPECT_EQ( out.At( 1, y ), Bytes( kRed.m_Color ) ) << y;
					EXPECT_EQ( out.At( nDstW / 4, y ), Bytes( kRed.m_Color ) ) << y;
					EXPECT_EQ( out.At( nDstW * 3 / 4, y ), Bytes( kGreen.m_Color ) ) << y;
					EXPECT_EQ( out.At( nDstW - 2, y ), Bytes( kGreen.m_Color ) ) << y;
				}
			}
		}
	}
	gl_magnify_resolve_mode.SetValue( gl_magnify_resolve_mode.GetDefault() );
	gl_minify_resolve_mode.SetValue( gl_minify_resolve_mode.GetDefault() );
}

// CopyTexture: a rectangle of one plain texture to an offset in another, and the whole of
// a texture into one of its size.
TEST_F( OffroadCopiesTest, CopyTextureRectangleAndWhole )
{
	Start( 0 );
	ASSERT_NE( m_pCtx, nullptr );
	CGLMTex *pSource = Texture( 32, 16, ImageFormat::RGBA8888, 0 );
	CGLMTex *pDest = Texture( 32, 16, ImageFormat::RGBA8888, 0 );
	CGLMTex *pWhole = Texture( 32, 16, ImageFormat::RGBA8888, 0 );
	Paint( pSource, kRed, &kGreen, 4, 4, 4, 4 );   // green at 4..7 x 4..7
	Paint( pDest, kBlue );
	Paint( pWhole, kBlue );
	const HRenderTexture hSource = Handle( pSource, 0 );
	CRenderContextGL *pContext = NewContext();
	const uint32_t rect[4] = { 2, 3, 8, 6 };   // x 2..9, y 3..8
	pContext->CopyTexture( hSource, Handle( pDest, 0 ), rect, 20, 9, 0, 0, 0, 0 );
	pContext->CopyTexture( hSource, Handle( pWhole, 0 ), nullptr, 0, 0, 0, 0, 0, 0 );
	Done( pContext );
	const LevelReader out = Read( pDest ), whole = Read( pWhole );
	for ( int y = 0; y < 16; ++y )
	{
		for ( int x = 0; x < 32; ++x )
		{
			const bool bSourceGreen = x >= 4 && x < 8 && y >= 4 && y < 8;
			ASSERT_EQ( whole.At( x, y ), Bytes( bSourceGreen ? kGreen.m_Color : kRed.m_Color ) ) << x << "," << y;
			std::vector<uint8_t> want = Bytes( kBlue.m_Color );
			if ( x >= 20 && x < 28 && y >= 9 && y < 15 )
			{
				const int sx = x - 20 + 2, sy = y - 9 + 3;
				want = Bytes( sx >= 4 && sx < 8 && sy >= 4 && sy < 8 ? kGreen.m_Color : kRed.m_Color );
			}
			ASSERT_EQ( out.At( x, y ), want ) << x << "," << y;
		}
	}
}

// CopyTexture between levels (level 1 of a mipped texture into level 0 of another) and of
// a depth texture, which the render thread copies with its state flushed and put back.
TEST_F( OffroadCopiesTest, CopyTextureBetweenLevelsAndOfDepth )
{
	Start( 0 );
	ASSERT_NE( m_pCtx, nullptr );
	CGLMTex *pMipped = Texture( 16, 16, ImageFormat::RGBA8888, 0, 2, false );
	CGLMTex *pLevelOut = Texture( 8, 8, ImageFormat::RGBA8888, 0 );
	const std::vector<uint8_t> data = RandomBytes( 8 * 8 * 4 + 16 * 16 * 4, 11 );
	Upload( pMipped, data );
	CGLMTex *pDepth = Texture( 16, 8, ImageFormat::D24S8, 0 );
	CGLMTex *pDepthOut = Texture( 16, 8, ImageFormat::D24S8, 0 );
	CGLMTex *pColor = Texture( 16, 8, ImageFormat::RGBA8888, 0 );
	CGLMTex *pColorOut = Texture( 16, 8, ImageFormat::RGBA8888, 0 );
	Paint( pDepth, kGreen, &kRed, 4, 0, 4, 8 );   // 0.25 at x 4..7, 0.75 elsewhere
	Paint( pDepthOut, kBlue );
	Paint( pColor, kRed );
	Paint( pColorOut, kBlue );

	CRenderContextGL *pContext = NewContext();
	const uint32_t level1[4] = { 0, 0, 8, 8 };
	pContext->CopyTexture( Handle( pMipped, 0 ), Handle( pLevelOut, 0 ), level1, 0, 0, 1, 0, 0, 0 );
	pContext->CopyTexture( Handle( pDepth, 0 ), Handle( pDepthOut, 0 ), nullptr, 0, 0, 0, 0, 0, 0 );
	pContext->CopyTexture( Handle( pColor, 0 ), Handle( pColorOut, 0 ), nullptr, 0, 0, 0, 0, 0, 0 );
	Done( pContext );

	EXPECT_EQ( Read( pLevelOut ).m_Bytes, std::vector<uint8_t>( data.begin(), data.begin() + 8 * 8 * 4 ) );
	const LevelReader depth = Read( pDepthOut ), color = Read( pColorOut );
	for ( int y = 0; y < 8; ++y )
	{
		for ( int x = 0; x < 16; ++x )
		{
			ASSERT_NEAR( depth.DepthAt( x, y ), x >= 4 && x < 8 ? 0.25f : 0.75f, 1e-6 ) << x << "," << y;
			ASSERT_EQ( color.At( x, y ), Bytes( kRed.m_Color ) ) << x << "," << y;
		}
	}
}

// ---- Level copies ----

// Levels 1 to 3 of an 8 x 8 texture become levels 0 to 2 of a 4 x 4 one, byte for byte;
// the image copies the driver was asked for are counted.
void OffroadCopiesTest::CopyLevels( uint32_t nSeed, int nImageCopies )
{
	g_nImageCopies = 0;
	CGLMTex *pSource = Texture( 8, 8, ImageFormat::RGBA8888, 0, 4, false );
	CGLMTex *pDest = Texture( 4, 4, ImageFormat::RGBA8888, 0, 3, false );
	const std::vector<uint8_t> data = RandomBytes( 256 + 64 + 16 + 4, nSeed );
	Upload( pSource, data );
	Paint( pDest, kBlue );

	CRenderContextGL *pContext = NewContext();
	pContext->RecordCopyTextureLevels( pDest, pSource, 4, 4, 3, 1 );
	Done( pContext );
	EXPECT_EQ( g_nImageCopies, nImageCopies );
	for ( int nLevel = 0; nLevel < 3; ++nLevel )
	{
		SCOPED_TRACE( nLevel );
		EXPECT_EQ( Read( pDest, nLevel ).m_Bytes, Read( pSource, nLevel + 1 ).m_Bytes );
	}
	// The source's bytes are its upload's (levels smallest first), so the copy read the right level.
	EXPECT_EQ( Read( pSource, 1 ).m_Bytes, std::vector<uint8_t>( data.begin() + 20, data.begin() + 84 ) );
}

// With the driver's image copy (one per level), then with it taken away between lists:
// the copy goes through locks of both textures.
TEST_F( OffroadCopiesTest, LevelCopiesWithAndWithoutImageCopy )
{
	Start( 0 );
	ASSERT_NE( m_pCtx, nullptr );
	for ( bool bImageCopy : { true, false } )
	{
		SCOPED_TRACE( bImageCopy ? "image copy" : "locks" );
		ImageCopySwitch sw;
		sw.m_bAvailable = bImageCopy;
		RunOnRenderThread( &sw );
		CopyLevels( bImageCopy ? 7 : 8, bImageCopy ? 3 : 0 );
	}
}

// A context made on a table without the image copy from the start: uploads keep their
// backing copies, and level copies go through locks.
TEST_F( OffroadCopiesTest, LevelCopiesOnAContextBuiltWithoutImageCopy )
{
	Start( 0, kWindowWidth, kWindowHeight, true );
	ASSERT_NE( m_pCtx, nullptr );
	CopyLevels( 9, 0 );
	CGLMTex *pKept = Texture( 4, 4, ImageFormat::RGBA8888, 0, 1, false );
	RenderCmdUploadTextureLevel_t up{};
	up.m_nHeader = RenderCommandHeader( RENDER_CMD_UPLOAD_TEXTURE_LEVEL );
	up.m_nDataOwner = RENDER_TEXTURE_DATA_CALLER;
	up.m_bFreeBackingCopy = 1;
	up.m_pTexture = pKept;
	const std::vector<uint8_t> data = RandomBytes( 64, 10 );
	up.m_pData = data.data();
	up.m_nDataSize = 64;
	WriteSpec( up.m_Specification, 4, 4, 1, ImageFormat::RGBA8888 );
	RecordAndRun( &up, sizeof( up ) );
	EXPECT_NE( pKept->m_pBacking, nullptr );   // nothing else could read it back
	EXPECT_EQ( Read( pKept ).m_Bytes, data );
}
} // namespace
