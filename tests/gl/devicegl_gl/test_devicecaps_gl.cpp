// The capability dump of the GL device, from the display database of this driver.
#include "tests/gl/devicegl_gl/devicegl_gl_fixture.h"

#include "gl/renderdevicegl.h"

// Reads adapter 0 straight from the display database and expects the same name and texture sizes
// in the device's dump, so nothing about the driver is hard-coded.
TEST_F( DeviceGLTest, DeviceCapsDumpNamesTheRendererAndEveryCap )
{
	GLMRendererInfo_t renderer{};
	GLMDisplayInfo_t display{};
	int nRenderer = -1, nDisplay = -1;
	ASSERT_EQ( GetGLMDisplayDB()->GetAdapterEntryInfo( 0, &nRenderer, &nDisplay, &renderer, &display ), 0 );
	CRenderDeviceGL device;
	device.PrintDeviceCaps();   // no adapter chosen yet: nothing
	PlinTest_CaptureLog( true );
	ASSERT_TRUE( device.InitDevice( 0, 0, 0 ) );
	// The returned text is dropped on purpose: whatever InitDevice logged is taken here, so the
	// next take holds the output of PrintDeviceCaps.
	PlinTest_TakeLogText();
	device.PrintDeviceCaps();
	std::string log = PlinTest_TakeLogText();
	char dims[128];
	snprintf( dims, sizeof( dims ), "Max Texture Dimensions : %d x %d\n", renderer.m_nMaxTextureWidth, renderer.m_nMaxTextureHeight );
	for ( const std::string &line : { std::string( "Shader API Driver Info:\n\nDriver : " ) + renderer.m_szName, std::string( dims ),
			  std::string( "Display mode : " ), std::string( "\nDevice Caps :\n" ), std::string( "SHADERAPI CAPS:\n" ),
			  std::string( "m_ZBiasAndSlopeScaledDepthBiasSupported: " ), std::string( "m_bUnsupported: no\n" ) } )
		EXPECT_NE( log.find( line ), std::string::npos ) << line << "\n" << log;
	// A missing heading gives npos, the largest size_t, so this order check alone would pass
	// without the second one; the loop above has already required it.
	EXPECT_LT( log.find( "Shader API Driver Info" ), log.find( "SHADERAPI CAPS" ) );
	device.ShutdownDevice();
}

TEST_F( DeviceGLTest, ReadbackRefusesOtherTargetsAndRectanglesOutsideTheTexture )
{
	// Both textures share format, width, height and level count; only the target and the depth
	// differ between them.
	auto key = []( uint32_t nTarget, int nDepth ) {
		GLMTexLayoutKey k{};
		k.m_nTexGLTarget = nTarget;
		k.m_nTexFormat = int32_t( ImageFormat::RGBA8888 );
		k.m_nXSize = 16;
		k.m_nYSize = 8;
		k.m_nZSize = nDepth;
		k.m_nNumLevels = 1;
		return k;
	};
	CGLMTex *pTex2D = Ctx().NewTex( key( GL_TEXTURE_2D, 1 ), "readback" );
	CGLMTex *pTex3D = Ctx().NewTex( key( GL_TEXTURE_3D, 4 ), "volume" );
	ASSERT_NE( pTex2D, nullptr );
	ASSERT_NE( pTex3D, nullptr );
	CRenderDeviceGL device;   // hands out no contexts: a check that passed would fail to record
	uint8_t bytes[16 * 8 * 4];
	// Starting at x 8 and 9 wide, it ends at 17, one past the width of 16, while its 8 rows fit
	// the height exactly.
	RenderTextureRect_t outside = { 8, 0, 9, 8 };
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( device.CopyTextureRectGL( pTex2D, &outside, nullptr, bytes, 0, 64 ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "CopyTextureRect: a rectangle lies outside the 16 x 8 texture." ), std::string::npos );
	EXPECT_FALSE( device.CopyTextureRectGL( pTex3D, nullptr, nullptr, bytes, 0, 64 ) );
	EXPECT_FALSE( device.CopyTextureRectGL( pTex2D, nullptr, nullptr, bytes, 0, 64 ) );   // inside, but nowhere to record
	// The references are given back while the context still exists; TearDown destroys it later.
	pTex2D->Release();
	pTex3D->Release();
}
