// The capability dump of the GL device, from the display database of this driver.
#include "tests/gl/devicegl_gl/devicegl_gl_fixture.h"

#include "gl/renderdevicegl.h"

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
	PlinTest_TakeLogText();
	device.PrintDeviceCaps();
	std::string log = PlinTest_TakeLogText();
	char dims[128];
	snprintf( dims, sizeof( dims ), "Max Texture Dimensions : %d x %d\n", renderer.m_nMaxTextureWidth, renderer.m_nMaxTextureHeight );
	for ( const std::string &line : { std::string( "Shader API Driver Info:\n\nDriver : " ) + renderer.m_szName, std::string( dims ),
			  std::string( "Display mode : " ), std::string( "\nDevice Caps :\n" ), std::string( "SHADERAPI CAPS:\n" ),
			  std::string( "m_ZBiasAndSlopeScaledDepthBiasSupported: " ), std::string( "m_bUnsupported: no\n" ) } )
		EXPECT_NE( log.find( line ), std::string::npos ) << line << "\n" << log;
	EXPECT_LT( log.find( "Shader API Driver Info" ), log.find( "SHADERAPI CAPS" ) );
	device.ShutdownDevice();
}
