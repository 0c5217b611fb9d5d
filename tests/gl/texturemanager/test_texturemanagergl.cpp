// The GL texture manager on llvmpipe: GL objects computed from specifications, the
// built-in textures' texels read back from the driver, the objects textures show when
// they have no bits, and references given up while nothing can record their release.
#include "tests/gl/texturemanager/texturemanagergl_fixture.h"

#include "platform/testing/plin0_testing.h"

using namespace texmgrtest;
using TextureManagerGLTest = TextureManagerFixture<CTestTextureManagerGL>;

// Each row goes through ComputeTextureObject on its own. The layout key shows what GL object was
// chosen, the pumped commands show that exactly one storage allocation was recorded, and the
// release must record exactly one deferred release. A new row needs only its specification, limit
// and expected results.
TEST_F( TextureManagerGLTest, ComputeTextureObjectByTable )
{
	struct Case_t
	{
		const char *m_pName;
		TextureSpecification_t m_Spec;
		// Rows that are not about clamping use 1 << 30, far above any size here. Surface, volume
		// and no-LOD rows use 16, below their own size, so that a clamp applied to them by mistake
		// would show.
		int m_nMaxRes;
		uint32_t m_nTarget;
		// Expected key sizes, worked from the row. Clamping 4096 to 1024 halves twice, so 13
		// levels become 11. In a cube array the depth counts faces, so 4 cubes give 4 x 6 = 24.
		int m_nWidth, m_nHeight, m_nZ, m_nLevels;
		uint64_t m_nKeyFlags;
		// 0 for a target without multisampling. The rows that pass 2 as the last argument of Spec
		// expect 4 here, so the two numbers are not the same unit.
		uint64_t m_nSamples;
		// True for a render target that is not sampleable, the repaired depth target included.
		// Adding TSPEC_RENDER_TARGET_SAMPLEABLE turns it false, as the two multisampled rows show.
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
		// The limit belongs to the manager and outlasts a row, so each row has to set its own
		// before it computes anything.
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
		// The specification stored in the object must be the clamped one too, not the one passed
		// in: the first row asks for 4096 and 13 levels and must find 1024 and 11 here.
		EXPECT_EQ( object.m_Spec.m_nWidth, c.m_nWidth );
		EXPECT_EQ( object.m_Spec.m_nNumMipLevels, c.m_nLevels );
		// The D24S8 row passes no flags at all, so a render target flag found here was added by
		// ComputeTextureObject.
		if ( c.m_Spec.m_nImageFormat == int32_t( ImageFormat::D24S8 ) )
		{
			EXPECT_TRUE( object.m_Spec.m_nFlags & TSPEC_RENDER_TARGET );
		}
		// A surface takes no bits; the object gets its storage from the recorded command.
		const uint32_t nTexel = 0;
		if ( c.m_bSurface )
		{
			EXPECT_FALSE( m_pManager->SetTextureBits( object, object.m_Spec, &nTexel, 4, true, 0 ) );
		}
		// Pumped before the release, so that the allocation and the deferred release are counted
		// in separate batches.
		std::vector<uint32_t> ops = Pump();
		EXPECT_EQ( Count( ops, RENDER_CMD_ALLOCATE_TEXTURE_STORAGE ), 1 );
		// The caller's pointer is cleared at once, while the reference itself is given up only
		// when the recorded command runs in the next pump.
		m_pManager->ReleaseTextureObject( object );
		EXPECT_EQ( object.m_pTex, nullptr );
		EXPECT_EQ( Count( Pump(), RENDER_CMD_DEFER_RELEASE ), 1 );
	}
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// Reads the built-in textures back through GL and compares them with the texel functions, and at a
// few places with literal values, so that a mistake shared by the functions and the uploaded data
// would still show.
TEST_F( TextureManagerGLTest, BuiltInTexturesHoldCheckerboardAndReflectivityTexels )
{
	m_pManager->CreateFallbackTextures();
	Pump();
	CGLMTex *p2D = m_pManager->BoundObject( m_pManager->GetFallbackTexture( TEXTURE_KIND_2D ) );
	ASSERT_NE( p2D, nullptr );
	ASSERT_TRUE( p2D->HasGLTexture() );
	std::vector<uint32_t> texels = ReadTexels( p2D, GL_TEXTURE_2D, GL_TEXTURE_2D, 32 * 32 );
	int nWrong = 0;
	// Mismatches are summed and checked once, so a wrong board gives one failure with a count
	// instead of up to 1024 messages.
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
	// Texels come back slice after slice, row after row: x 3, y 2, z 1 is at ( 1 * 32 + 2 ) * 32 +
	// 3 = 1091.
	for ( int z = 0; z < 32; ++z )
		for ( int y = 0; y < 32; ++y )
			for ( int x = 0; x < 32; ++x )
				nWrong += texels[size_t( ( z * 32 + y ) * 32 + x )] != CheckerboardTexel( x, y, z );
	EXPECT_EQ( nWrong, 0 );
	CGLMTex *pCube = m_pManager->BoundObject( m_pManager->GetFallbackTexture( TEXTURE_KIND_CUBE ) );
	ASSERT_NE( pCube, nullptr );
	// Face offset 5 is the negative Z face, the last of the six, and it must match slice 5 of the
	// board. Only two of its texels are compared, one in each of two neighbouring squares.
	texels = ReadTexels( pCube, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X + 5, 32 * 32 );
	EXPECT_EQ( texels[0], CheckerboardTexel( 0, 0, 5 ) );
	EXPECT_EQ( texels[4], CheckerboardTexel( 4, 0, 5 ) );
	// Kind 0 names no texture kind and must answer null, not some default texture.
	EXPECT_EQ( m_pManager->GetFallbackTexture( 0 ), nullptr );

	struct Refl_t
	{
		// Two bits per channel, red lowest, each widened by 0x55. 0x1B is 00 01 10 11 in binary,
		// so red is 3 (0xFF), green 2 (0xAA), blue 1 (0x55) and alpha 0, which reads as
		// 0x0055AAFF. 0xE4 is the mirrored case and catches a swapped channel order.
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

// Follows one cube texture through three states: created without bits, dropped again, and failed
// to load. The reference count of the shared object tells whether each change gave back what the
// state before it had taken.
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
	// Taken after the texture was created, so the count already includes the reference that the
	// texture holds on the shared object. The checks below are relative to that.
	const int nRefs = pShared->GetRefCount();
	EXPECT_EQ( m_pManager->BoundObject( pTexture ), pShared );
	EXPECT_EQ( Flags( pTexture ) & ( TEXFLAG_RESIDENT | TEXFLAG_FALLBACK_ONLY ), TEXFLAG_FALLBACK_ONLY );
	// The slot holds the number 1 as a mark that a shared object is shown. It is not an address
	// and must not be followed as one.
	EXPECT_EQ( FallbackSlot( pTexture ), reinterpret_cast<void *>( 1 ) );

	// Dropping again gives the shared reference back rather than overwriting it.
	m_pManager->DropTextureBits( pTexture );
	Pump();
	// One reference was taken and one given back. Had the drop only overwritten the pointer, this
	// would be nRefs + 1. The pump comes first because the release is a recorded command.
	EXPECT_EQ( pShared->GetRefCount(), nRefs );

	// A failed load shows the error texture of its kind, counted as resident.
	m_pManager->OnTextureLoadFailed( pTexture );
	Pump();
	// The texture has moved on to the error texture, so its own reference on the reflectivity
	// object is gone and nothing has replaced it.
	EXPECT_EQ( pShared->GetRefCount(), nRefs - 1 );
	EXPECT_EQ( m_pManager->BoundObject( pTexture ), m_pManager->BoundObject( m_pManager->GetFallbackTexture( TEXTURE_KIND_CUBE ) ) );
	// Both flags are set together here, unlike the state after creation, where only
	// TEXFLAG_FALLBACK_ONLY was. Code that tests TEXFLAG_RESIDENT alone will therefore take a
	// failed texture for a loaded one.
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
	// Unlike the texture that CreateTexture made without bits in the test above, one made by name
	// is resident straight away.
	EXPECT_TRUE( Flags( pTexture ) & TEXFLAG_RESIDENT );
	EXPECT_NE( m_pResources->GetResourceIdentity( pHandle ), 0u );
	// Found by name the second time.
	EXPECT_EQ( m_pManager->FindOrCreateTexture( "made.ktex", false, info ), pHandle );

	// The refusal is expected to log, so the log is captured around it and the text checked.
	// Capture must be switched off again before the test goes on.
	PlinTest_CaptureLog( true );
	// DXT1 is a block-compressed format, which GL cannot render into, so no handle may come back.
	TextureCreationInfo_t rt = Info( 16, 16, 1, ImageFormat::DXT1, TSPEC_RENDER_TARGET );
	EXPECT_EQ( m_pManager->FindOrCreateTexture( "rt.ktex", false, rt ), nullptr );
	EXPECT_NE( PlinTest_TakeLogText().find( "Trying to create a render target with invalid image format DXT1" ), std::string::npos );
	PlinTest_CaptureLog( false );

	// The handle outlives the texture here, so it must stop naming the texture before that is
	// destroyed.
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
	// A second reference on each object keeps it alive after the manager gives up its own, so that
	// its count can still be read. Each count is now 2.
	pA->AddRef();
	pB->AddRef();
	m_pDevice->SetNoContexts( true );
	m_pManager->ReleaseTextureObject( a );
	// The release is held, not run: pA still counts 2, the test's reference and the one waiting in
	// the manager.
	EXPECT_EQ( m_pManager->HeldReleaseCount(), 1 );
	EXPECT_EQ( pA->GetRefCount(), 2 );
	m_pDevice->SetNoContexts( false );
	m_pManager->ReleaseTextureObject( b );
	EXPECT_EQ( m_pManager->HeldReleaseCount(), 0 );
	// Releasing b also records the release held for a, hence two commands from one call. Each
	// object is then left with the test's reference alone.
	EXPECT_EQ( Count( Pump(), RENDER_CMD_DEFER_RELEASE ), 2 );
	EXPECT_EQ( pA->GetRefCount(), 1 );
	EXPECT_EQ( pB->GetRefCount(), 1 );

	// Still held when the manager goes: dropped then.
	pB->AddRef();
	m_pDevice->SetNoContexts( true );
	// Built by hand around pB, this object takes over the reference added just above, so releasing
	// it must cost pB exactly one.
	GLTextureObject_t c{ {}, pB, 0 };
	m_pManager->ReleaseTextureObject( c );
	// Contexts stay off until the manager is gone, so the held release cannot go out as a command
	// and has to be dropped by the manager itself.
	m_pManager->Shutdown();
	m_pManager.reset();
	m_pDevice->SetNoContexts( false );
	EXPECT_EQ( pB->GetRefCount(), 1 );
	pA->Release();
	pB->Release();
}

// Queued fallback fills give their textures storage and the 1 KB of DXT5 bits, read
// back from the driver, oldest first.
TEST_F( TextureManagerGLTest, FallbackFillsUploadTheirBits )
{
	GLTextureObject_t object{};
	m_pManager->ComputeTextureObject( &object, Spec( 32, 32, 1, 1, ImageFormat::DXT5, 0 ) );
	ASSERT_NE( object.m_pTex, nullptr );
	// Its storage comes from the fill: the recorded allocation is not run.
	for ( const RenderCommandListSubmit_t &l : m_pDevice->TakeLists() )
	{
		// The lists have been taken from the device, so the pump will not see them. They are
		// walked with a callback that does nothing and handed back to the pool here.
		WalkCommandList( l.m_pList, true, []( const uint8_t *, uint32_t ) {} );
		ReleaseCommandBufferToPool( l.m_pList );
	}
	// 32 x 32 texels of DXT5 are 8 x 8 blocks of 16 bytes, 1024 in all, the size of one fill.
	std::vector<uint8_t> bits( 1024 );
	for ( size_t i = 0; i < bits.size(); ++i )
		bits[i] = uint8_t( i * 7 + 3 );
	// Two fills of one object before a drain: the later one's bits are the ones shown, and
	// each fill took its own copy (the caller's bytes may change at once).
	std::vector<uint8_t> older( 1024, 0x5A );
	object.m_pTex->AddRef();   // each fill's reference
	m_pManager->FallbackFills().Push( object.m_pTex, older.data() );
	older.assign( older.size(), 0 );
	object.m_pTex->AddRef();
	m_pManager->FallbackFills().Push( object.m_pTex, bits.data() );
	{
		CRenderContextPtr context( m_pDevice.get() );
		// One record without any payload is enough for both fills: the command drains the list and
		// does not name an object.
		RenderCmdHeaderOnly_t rec{ RenderCommandHeader( RENDER_CMD_FILL_FALLBACK_TEXTURES ) };
		ASSERT_TRUE( context.Record( rec ) );
	}
	Pump();
	ASSERT_TRUE( object.m_pTex->HasGLTexture() );
	// The count was 3 with both fills queued. Each fill gives its reference back once applied, the
	// older one too, though its bits are no longer visible.
	EXPECT_EQ( object.m_pTex->GetRefCount(), 1 );
	auto pfnGetCompressed = reinterpret_cast<void ( * )( GLenum, GLint, void * )>( SDL_GL_GetProcAddress( "glGetCompressedTexImage" ) );
	// The driver writes the whole level without being told the buffer's size, so this must hold at
	// least the full 1024 bytes.
	std::vector<uint8_t> back( 1024, 0 );
	m_pGL->glBindTexture( GL_TEXTURE_2D, object.m_pTex->m_nTexName );
	pfnGetCompressed( GL_TEXTURE_2D, 0, back.data() );
	m_pGL->glBindTexture( GL_TEXTURE_2D, 0 );
	EXPECT_EQ( back, bits );
	m_pManager->ReleaseTextureObject( object );
	Pump();
	EXPECT_EQ( DrainErrors(), GLenum( GL_NO_ERROR ) );
}

// A swap chain's colour and depth target are two resources, each showing its own GL
// object; making a target anew under its handle keeps the texture's slot and counts the
// old object's bytes off.
TEST_F( TextureManagerGLTest, SwapChainTargetsAreTexturesOfTheirOwn )
{
	GLTextureObject_t colour{}, depth{}, bigger{};
	m_pManager->ComputeTextureObject( &colour, Spec( 64, 32, 1, 1, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ) );
	m_pManager->ComputeTextureObject( &depth, Spec( 64, 32, 1, 1, ImageFormat::D24S8, TSPEC_RENDER_TARGET ) );
	m_pManager->ComputeTextureObject( &bigger, Spec( 128, 64, 1, 1, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ) );
	Pump();
	ResourceBindingBase_t *hColour = nullptr, *hDepth = nullptr;
	// The handle goes in and comes out: null on the way in makes a new resource, while a handle
	// already set, as in the third call below, has its target replaced in place.
	m_pManager->GetSwapChainTexture( &hColour, Info( 64, 32, 1, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ), colour.m_pTex );
	m_pManager->GetSwapChainTexture( &hDepth, Info( 64, 32, 1, ImageFormat::D24S8, TSPEC_RENDER_TARGET ), depth.m_pTex );
	ASSERT_NE( hColour, nullptr );
	ASSERT_NE( hDepth, nullptr );
	EXPECT_NE( hColour, hDepth );
	EXPECT_NE( m_pResources->GetResourceIdentity( hColour ), m_pResources->GetResourceIdentity( hDepth ) );
	EXPECT_EQ( m_pManager->BoundObjectOfHandle( hColour ), colour.m_pTex );
	EXPECT_EQ( m_pManager->BoundObjectOfHandle( hDepth ), depth.m_pTex );
	CTextureBase *pColour = m_pManager->FindTextureEntry( hColour );
	ASSERT_NE( pColour, nullptr );
	EXPECT_NE( m_pManager->FindTextureEntry( hDepth ), nullptr );
	EXPECT_EQ( m_pManager->GetCreatorByteA( hColour ), 4 );
	// One reference is the test's and one belongs to the texture that shows the object.
	EXPECT_EQ( colour.m_pTex->GetRefCount(), 2 );

	const int nLive = m_pManager->LiveTextureCount();
	const TextureHandle_t hSlot = pColour->GetHandle();
	m_pManager->GetSwapChainTexture( &hColour, Info( 128, 64, 1, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ), bigger.m_pTex );
	Pump();
	EXPECT_EQ( m_pManager->FindTextureEntry( hColour ), pColour );
	EXPECT_EQ( pColour->GetHandle(), hSlot );
	EXPECT_EQ( m_pManager->LiveTextureCount(), nLive );
	EXPECT_EQ( m_pManager->GetFullSpecification( hColour ).m_nWidth, 128 );
	EXPECT_EQ( m_pManager->BoundObjectOfHandle( hColour ), bigger.m_pTex );
	// The replaced object has lost the texture's reference and is left with the test's. This holds
	// only after the pump, which runs the recorded release.
	EXPECT_EQ( colour.m_pTex->GetRefCount(), 1 );
	EXPECT_EQ( m_pManager->ResidentBytes(), m_pManager->GetTotalResidentMemory() );

	for ( ResourceBindingBase_t *h : { hColour, hDepth } )
	{
		// The texture has to be fetched before m_pData is cleared, since the handle is the way to
		// it.
		CTextureBase *p = CTextureManagerBase::TextureOfHandle( h );
		h->m_pData = nullptr;
		m_pManager->DestroyTexture( p, nullptr );
	}
	// The textures held references of their own, so the test's three are still owed and are given
	// back separately.
	for ( GLTextureObject_t *p : { &colour, &depth, &bigger } )
		m_pManager->ReleaseTextureObject( *p );
	Pump();
	EXPECT_EQ( m_pManager->ResidentBytes(), 0u );
}
