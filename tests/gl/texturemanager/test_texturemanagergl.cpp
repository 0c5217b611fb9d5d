// The GL texture manager on llvmpipe: GL objects computed from specifications, the
// built-in textures' texels read back from the driver, the objects textures show when
// they have no bits, and references given up while nothing can record their release.
#include "tests/common/glmcontext_fixture.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderthreadgl.h"
#include "gl/texturemanagergl.h"
#include "host/resourcesystem.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "resourcefile/resourcetype.h"
#include "tests/common/nullrenderdevice.h"
#include "tests/common/scopedtempdir.h"

namespace
{
// Lists wait here until the test runs them on its own (the GL) thread.
class CTextureTestDevice final : public rctest::CNullRenderDeviceT<CRenderThreadGL>
{
public:
	void SubmitCommandLists( const RenderCommandListSubmit_t *pLists, int nCount ) override
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		for ( int i = 0; i < nCount; ++i )
			m_Lists.push_back( pLists[i] );
	}
	std::vector<RenderCommandListSubmit_t> TakeLists()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		return std::move( m_Lists );
	}

private:
	std::mutex m_Mutex;
	std::vector<RenderCommandListSubmit_t> m_Lists;
};

GLMContext *g_pTestContext = nullptr;
GLMContext *TestContext( CRenderDeviceBase * )
{
	return g_pTestContext;
}

class CTestTextureManagerGL final : public CTextureManagerGL
{
public:
	using CTextureManagerGL::CTextureManagerGL;
	void SetMaxResolution( int n ) { m_nMaxTextureResolution = n; }
	CTextureInfoChunkBase *ChunkOfTexture( const CTextureBase *p ) const { return ChunkOf( p ); }
};

TextureSpecification_t Spec( int w, int h, int d, int nMips, ImageFormat f, uint32_t nFlags, uint32_t nCreator = 0 )
{
	TextureSpecification_t s{};
	s.m_nWidth = uint16_t( w );
	s.m_nHeight = uint16_t( h );
	s.m_nDepth = uint16_t( d );
	s.m_nNumMipLevels = uint16_t( nMips );
	s.m_nImageFormat = int32_t( f );
	s.m_nFlags = nFlags;
	s.m_nCreatorValue = nCreator;
	return s;
}

TextureCreationInfo_t Info( int w, int h, int d, ImageFormat f, uint32_t nFlags, float r = 0, float g = 0, float b = 0 )
{
	TextureCreationInfo_t info;
	memset( static_cast<void *>( &info ), 0, offsetof( TextureCreationInfo_t, m_DataBlocks ) );
	info.m_nWidth = uint16_t( w );
	info.m_nHeight = uint16_t( h );
	info.m_nDepth = uint16_t( d );
	info.m_nNumMipLevels = 1;
	info.m_nImageFormat = int32_t( f );
	info.m_nFlags = nFlags;
	info.m_Reflectivity[0] = r;
	info.m_Reflectivity[1] = g;
	info.m_Reflectivity[2] = b;
	info.m_Reflectivity[3] = 1;
	return info;
}
} // namespace

class TextureManagerGLTest : public GLMContextTest
{
protected:
	void SetUp() override
	{
		GLMContextTest::SetUp();
		if ( HasFatalFailure() )
			return;
		m_pDevice = std::make_unique<CTextureTestDevice>();
		m_pDevice->Thread()->SetGLMContext( &ReadyCtx() );
		// Released at once: the test runs no frames after which deferred objects would go.
		m_pDevice->Thread()->SetHandler( RENDER_CMD_DEFER_RELEASE, []( CRenderThreadGL *, const uint8_t *p, uint8_t ) {
			RenderCmdDeferRelease_t r;
			memcpy( &r, p, sizeof( r ) );
			static_cast<CGLMTex *>( r.m_pRefCounted )->Release();
		} );
		g_pTestContext = &Ctx();
		m_pResources = std::make_unique<CHostResourceSystem>( m_Dir.Path().c_str(), 1 );
		g_pResourceSystem = m_pResources.get();
		m_pManager = std::make_unique<CTestTextureManagerGL>( m_pDevice.get(), nullptr, &TestContext );
	}
	void TearDown() override
	{
		if ( m_pManager )
		{
			m_pManager->Shutdown();
			Pump();
			m_pManager.reset();
		}
		g_pResourceSystem = nullptr;
		m_pResources.reset();
		g_pTestContext = nullptr;
		if ( m_pDevice )
		{
			Pump();
			m_pDevice->Thread()->SetGLMContext( nullptr );
			m_pDevice.reset();
		}
		GLMContextTest::TearDown();
	}

	// Runs what was submitted; answers the records seen, by opcode.
	std::vector<uint32_t> Pump()
	{
		std::vector<uint32_t> ops;
		for ( const RenderCommandListSubmit_t &l : m_pDevice->TakeLists() )
		{
			WalkCommandList( l.m_pList, false, [&]( const uint8_t *, uint32_t op ) { ops.push_back( op ); } );
			m_pDevice->Thread()->DispatchCommands( l.m_pList, l.m_bKeep );
			if ( l.m_bKeep )
				WalkCommandList( l.m_pList, true, []( const uint8_t *, uint32_t ) {} );
			ReleaseCommandBufferToPool( l.m_pList );
		}
		return ops;
	}
	static int Count( const std::vector<uint32_t> &ops, uint32_t op ) { return int( std::count( ops.begin(), ops.end(), op ) ); }

	// Level 0 of a GL texture (one face of a cube) as RGBA8888 words.
	std::vector<uint32_t> ReadTexels( CGLMTex *pTex, uint32_t nTarget, uint32_t nFaceTarget, int nTexels )
	{
		auto pfnGetTexImage = reinterpret_cast<void ( * )( GLenum, GLint, GLenum, GLenum, void * )>( SDL_GL_GetProcAddress( "glGetTexImage" ) );
		std::vector<uint32_t> texels( size_t( nTexels ), 0xDEADBEEF );
		m_pGL->glBindTexture( nTarget, pTex->m_nTexName );
		pfnGetTexImage( nFaceTarget, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data() );
		m_pGL->glBindTexture( nTarget, 0 );
		return texels;
	}
	uint8_t Flags( const CTextureBase *p ) { return m_pManager->ChunkOfTexture( p )->m_nFlags[TextureHandleSlot( p->m_nHandle )]; }
	void *FallbackSlot( const CTextureBase *p ) { return m_pManager->ChunkOfTexture( p )->m_pGLTexture[TextureHandleSlot( p->m_nHandle )]; }

	CScopedTempDir m_Dir;
	std::unique_ptr<CTextureTestDevice> m_pDevice;
	std::unique_ptr<CHostResourceSystem> m_pResources;
	std::unique_ptr<CTestTextureManagerGL> m_pManager;
};

TEST_F( TextureManagerGLTest, ComputeTextureObjectByTable )
{
	struct Case_t
	{
		const char *m_pName;
		TextureSpecification_t m_Spec;
		int m_nMaxRes;
		uint32_t m_nTarget;
		int m_nWidth, m_nHeight, m_nZ, m_nLevels;
		uint64_t m_nKeyFlags;
		uint64_t m_nSamples;
		bool m_bSurface;
	} cases[] = {
		{ "clamped to the maximum resolution", Spec( 4096, 4096, 1, 13, ImageFormat::DXT1, 0 ), 1024, GL_TEXTURE_2D, 1024, 1024, 1, 11,
			kGLMTexMipped, 0, false },
		{ "depth format repaired into a render target", Spec( 256, 128, 1, 1, ImageFormat::D24S8, 0 ), 1 << 30, GL_TEXTURE_2D, 256, 128, 1, 1,
			kGLMTexIsDepth | kGLMTexIsStencil | kGLMTexRenderable, 0, true },
		{ "render target without sampling is a surface", Spec( 64, 64, 1, 1, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ), 16, GL_TEXTURE_2D, 64,
			64, 1, 1, kGLMTexRenderable, 0, true },
		{ "multisampled sampleable target", Spec( 64, 64, 1, 1, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET | TSPEC_RENDER_TARGET_SAMPLEABLE, 2 ),
			1 << 30, GL_TEXTURE_2D_MULTISAMPLE, 64, 64, 1, 1, kGLMTexRenderable | kGLMTexSampleableRT | kGLMTexMultisampled, 4, false },
		{ "multisampled surface stays 2D", Spec( 64, 64, 1, 1, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET, 2 ), 1 << 30, GL_TEXTURE_2D, 64, 64, 1,
			1, kGLMTexRenderable | kGLMTexMultisampled, 4, true },
		{ "cube array of four cubes", Spec( 32, 32, 4, 1, ImageFormat::RGBA8888, TSPEC_CUBE_TEXTURE | TSPEC_TEXTURE_ARRAY ), 1 << 30,
			GL_TEXTURE_CUBE_MAP_ARRAY, 32, 32, 24, 1, 0, 0, false },
		{ "cube", Spec( 32, 32, 1, 6, ImageFormat::RGBA8888, TSPEC_CUBE_TEXTURE | TSPEC_TEXTURE_GEN_MIP_MAPS ), 1 << 30, GL_TEXTURE_CUBE_MAP, 32,
			32, 1, 6, kGLMTexMipped | kGLMTexMippedAuto, 0, false },
		{ "volume is never clamped", Spec( 64, 64, 8, 1, ImageFormat::RGBA8888, TSPEC_VOLUME_TEXTURE ), 16, GL_TEXTURE_3D, 64, 64, 8, 1, 0, 0,
			false },
		{ "array keeps its layers", Spec( 16, 16, 3, 1, ImageFormat::RGBA8888, TSPEC_TEXTURE_ARRAY ), 1 << 30, GL_TEXTURE_2D_ARRAY, 16, 16, 3, 1,
			0, 0, false },
		{ "no-LOD texture is never clamped", Spec( 256, 256, 1, 1, ImageFormat::RGBA8888, TSPEC_NO_LOD ), 16, GL_TEXTURE_2D, 256, 256, 1, 1, 0, 0,
			false },
	};
	for ( const Case_t &c : cases )
	{
		SCOPED_TRACE( c.m_pName );
		m_pManager->SetMaxResolution( c.m_nMaxRes );
		GLTextureObject_t object{};
		m_pManager->ComputeTextureObject( &object, c.m_Spec );
		ASSERT_NE( object.m_pTex, nullptr );
		const GLMTexLayoutKey &key = object.m_pTex->Layout()->m_Key;
		EXPECT_EQ( key.m_nTexGLTarget, c.m_nTarget );
		EXPECT_EQ( key.m_nXSize, c.m_nWidth );
		EXPECT_EQ( key.m_nYSize, c.m_nHeight );
		EXPECT_EQ( key.m_nZSize, c.m_nZ );
		EXPECT_EQ( key.m_nNumLevels, c.m_nLevels );
		EXPECT_EQ( key.m_nTexFlags & ~uint64_t( kGLMTexSRGB ), c.m_nKeyFlags );   // the layout adds the sRGB twin itself
		EXPECT_EQ( key.m_nTexSamples, c.m_nSamples );
		EXPECT_EQ( ( object.m_nFlags & GLTEXTURE_OBJECT_SURFACE ) != 0, c.m_bSurface );
		EXPECT_EQ( object.m_Spec.m_nWidth, c.m_nWidth );
		EXPECT_EQ( object.m_Spec.m_nNumMipLevels, c.m_nLevels );
		if ( c.m_Spec.m_nImageFormat == int32_t( ImageFormat::D24S8 ) )
			EXPECT_TRUE( object.m_Spec.m_nFlags & TSPEC_RENDER_TARGET );
		// A surface takes no bits; the object gets its storage from the recorded command.
		const uint32_t nTexel = 0;
		if ( c.m_bSurface )
			EXPECT_FALSE( m_pManager->SetTextureBits( object, object.m_Spec, &nTexel, 4, true, 0 ) );
		std::vector<uint32_t> ops = Pump();
		EXPECT_EQ( Count( ops, RENDER_CMD_ALLOCATE_TEXTURE_STORAGE ), 1 );
		m_pManager->ReleaseTextureObject( object );
		EXPECT_EQ( object.m_pTex, nullptr );
		EXPECT_EQ( Count( Pump(), RENDER_CMD_DEFER_RELEASE ), 1 );
	}
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( TextureManagerGLTest, BuiltInTexturesHoldCheckerboardAndReflectivityTexels )
{
	m_pManager->CreateFallbackTextures();
	Pump();
	CGLMTex *p2D = m_pManager->BoundObject( m_pManager->GetFallbackTexture( TEXTURE_KIND_2D ) );
	ASSERT_NE( p2D, nullptr );
	ASSERT_TRUE( p2D->HasGLTexture() );
	std::vector<uint32_t> texels = ReadTexels( p2D, GL_TEXTURE_2D, GL_TEXTURE_2D, 32 * 32 );
	int nWrong = 0;
	for ( int y = 0; y < 32; ++y )
		for ( int x = 0; x < 32; ++x )
			nWrong += texels[size_t( y * 32 + x )] != CheckerboardTexel( x, y, 0 );
	EXPECT_EQ( nWrong, 0 );
	EXPECT_EQ( texels[0], 0xFF000000u );   // black
	EXPECT_EQ( texels[4], 0xFFFF00FFu );   // magenta

	// The volume's slices and the cube's faces are the board's slices.
	CGLMTex *pVolume = m_pManager->BoundObject( m_pManager->GetFallbackTexture( TEXTURE_KIND_VOLUME ) );
	ASSERT_NE( pVolume, nullptr );
	texels = ReadTexels( pVolume, GL_TEXTURE_3D, GL_TEXTURE_3D, 32 * 32 * 32 );
	nWrong = 0;
	for ( int z = 0; z < 32; ++z )
		for ( int y = 0; y < 32; ++y )
			for ( int x = 0; x < 32; ++x )
				nWrong += texels[size_t( ( z * 32 + y ) * 32 + x )] != CheckerboardTexel( x, y, z );
	EXPECT_EQ( nWrong, 0 );
	CGLMTex *pCube = m_pManager->BoundObject( m_pManager->GetFallbackTexture( TEXTURE_KIND_CUBE ) );
	ASSERT_NE( pCube, nullptr );
	texels = ReadTexels( pCube, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X + 5, 32 * 32 );
	EXPECT_EQ( texels[0], CheckerboardTexel( 0, 0, 5 ) );
	EXPECT_EQ( texels[4], CheckerboardTexel( 4, 0, 5 ) );
	EXPECT_EQ( m_pManager->GetFallbackTexture( 0 ), nullptr );

	struct Refl_t
	{
		uint8_t m_nCode;
		uint32_t m_nTexel;
	} refl[] = { { 0x00, 0x00000000u }, { 0xFF, 0xFFFFFFFFu }, { 0x1B, 0x0055AAFFu }, { 0xE4, 0xFFAA5500u } };
	for ( const Refl_t &r : refl )
	{
		SCOPED_TRACE( r.m_nCode );
		EXPECT_EQ( ReflectivityTexel( r.m_nCode ), r.m_nTexel );
		CGLMTex *p = m_pManager->BoundObject( m_pManager->GetReflectivityTexture( r.m_nCode, TEXTURE_KIND_2D ) );
		ASSERT_NE( p, nullptr );
		EXPECT_EQ( ReadTexels( p, GL_TEXTURE_2D, GL_TEXTURE_2D, 1 )[0], r.m_nTexel );
		CGLMTex *pC = m_pManager->BoundObject( m_pManager->GetReflectivityTexture( r.m_nCode, TEXTURE_KIND_CUBE ) );
		ASSERT_NE( pC, nullptr );
		EXPECT_EQ( ReadTexels( pC, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X + 3, 1 )[0], r.m_nTexel );
	}
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

TEST_F( TextureManagerGLTest, TexturesWithoutBitsShowSharedObjects )
{
	m_pManager->CreateFallbackTextures();
	Pump();
	// Reflectivity (1, 2/3, 1/3) packs into code 0x1B... as the base packs it.
	TextureCreationInfo_t info = Info( 64, 64, 1, ImageFormat::RGBA8888, TSPEC_CUBE_TEXTURE, 1.0f, 0.7f, 0.4f );
	CTextureBase *pTexture = m_pManager->CreateTexture( info, 0, nullptr );
	ASSERT_NE( pTexture, nullptr );
	const uint8_t nCode = PackReflectivityByte( 1.0f, 0.7f, 0.4f, 1.0f );
	CTextureBase *pRefl = m_pManager->GetReflectivityTexture( nCode, TEXTURE_KIND_CUBE );
	CGLMTex *pShared = m_pManager->BoundObject( pRefl );
	const int nRefs = pShared->GetRefCount();
	EXPECT_EQ( m_pManager->BoundObject( pTexture ), pShared );
	EXPECT_EQ( Flags( pTexture ) & ( TEXFLAG_RESIDENT | TEXFLAG_FALLBACK_ONLY ), TEXFLAG_FALLBACK_ONLY );
	EXPECT_EQ( FallbackSlot( pTexture ), reinterpret_cast<void *>( 1 ) );

	// Dropping again gives the shared reference back rather than overwriting it.
	m_pManager->DropTextureBits( pTexture );
	Pump();
	EXPECT_EQ( pShared->GetRefCount(), nRefs );

	// A failed load shows the error texture of its kind, counted as resident.
	m_pManager->OnTextureLoadFailed( pTexture );
	Pump();
	EXPECT_EQ( pShared->GetRefCount(), nRefs - 1 );
	EXPECT_EQ( m_pManager->BoundObject( pTexture ), m_pManager->BoundObject( m_pManager->GetFallbackTexture( TEXTURE_KIND_CUBE ) ) );
	EXPECT_EQ( Flags( pTexture ) & ( TEXFLAG_RESIDENT | TEXFLAG_FALLBACK_ONLY ), TEXFLAG_RESIDENT | TEXFLAG_FALLBACK_ONLY );

	m_pManager->DestroyTexture( pTexture, nullptr );
	Pump();
}

TEST_F( TextureManagerGLTest, FindOrCreateTextureRegistersFindsAndRefuses )
{
	TextureCreationInfo_t info = Info( 16, 16, 1, ImageFormat::RGBA8888, 0 );
	ResourceBindingBase_t *pHandle = m_pManager->FindOrCreateTexture( "made.ktex", false, info );
	ASSERT_NE( pHandle, nullptr );
	CTextureBase *pTexture = CTextureManagerBase::TextureOfHandle( pHandle );
	ASSERT_NE( pTexture, nullptr );
	EXPECT_NE( m_pManager->BoundObject( pTexture ), nullptr );
	EXPECT_TRUE( Flags( pTexture ) & TEXFLAG_RESIDENT );
	EXPECT_NE( m_pResources->GetResourceIdentity( pHandle ), 0u );
	// Found by name the second time.
	EXPECT_EQ( m_pManager->FindOrCreateTexture( "made.ktex", false, info ), pHandle );

	PlinTest_CaptureLog( true );
	TextureCreationInfo_t rt = Info( 16, 16, 1, ImageFormat::DXT1, TSPEC_RENDER_TARGET );
	EXPECT_EQ( m_pManager->FindOrCreateTexture( "rt.ktex", false, rt ), nullptr );
	EXPECT_NE( PlinTest_TakeLogText().find( "Trying to create a render target with invalid image format DXT1" ), std::string::npos );
	PlinTest_CaptureLog( false );

	pHandle->m_pData = nullptr;
	m_pManager->DestroyTexture( pTexture, nullptr );
	Pump();
}

// Without a render context nothing can record a release: the reference is kept, handed
// on with the next release that can record, and dropped with the manager at the end.
TEST_F( TextureManagerGLTest, ReleasesWithoutAContextAreKeptNotLost )
{
	GLTextureObject_t a{}, b{};
	m_pManager->ComputeTextureObject( &a, Spec( 8, 8, 1, 1, ImageFormat::RGBA8888, 0 ) );
	m_pManager->ComputeTextureObject( &b, Spec( 8, 8, 1, 1, ImageFormat::RGBA8888, 0 ) );
	Pump();
	ASSERT_NE( a.m_pTex, nullptr );
	CGLMTex *pA = a.m_pTex, *pB = b.m_pTex;
	pA->AddRef();
	pB->AddRef();
	m_pDevice->SetNoContexts( true );
	m_pManager->ReleaseTextureObject( a );
	EXPECT_EQ( m_pManager->HeldReleaseCount(), 1 );
	EXPECT_EQ( pA->GetRefCount(), 2 );
	m_pDevice->SetNoContexts( false );
	m_pManager->ReleaseTextureObject( b );
	EXPECT_EQ( m_pManager->HeldReleaseCount(), 0 );
	EXPECT_EQ( Count( Pump(), RENDER_CMD_DEFER_RELEASE ), 2 );
	EXPECT_EQ( pA->GetRefCount(), 1 );
	EXPECT_EQ( pB->GetRefCount(), 1 );

	// Still held when the manager goes: dropped then.
	pB->AddRef();
	m_pDevice->SetNoContexts( true );
	GLTextureObject_t c{ {}, pB, 0 };
	m_pManager->ReleaseTextureObject( c );
	m_pManager->Shutdown();
	m_pManager.reset();
	m_pDevice->SetNoContexts( false );
	EXPECT_EQ( pB->GetRefCount(), 1 );
	pA->Release();
	pB->Release();
}
