// The roads of a present off the main one, through the GL device manager and device on
// the driver, each scenario in a process of its own: a second swap chain on a window of
// its own, resizes of both swap chains, a minimised window, the fullscreen gamma, and a
// headset offered by the host.
// What each window shows is read back from the window's own framebuffer.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <string>

#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderdevicegl.h"
#include "gl/renderdevicemgrgl.h"
#include "gl/swapchaingl.h"
#include "host/cvar.h"
#include "host/kanvahost.h"
#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "platform/testing/plin0_window_testing.h"
#include "plin0/commandline.h"
#include "plin1/convar.h"
#include "plin1/interface.h"
#include "plin1/ivr.h"
#include "rendercore/irendercontext.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/texturemanagerbase.h"
#include "tests/common/devicemgr_host.h"
#include "tests/common/fresh_process.h"
#include "tests/common/virtualslot.h"

namespace
{
using devicemgrtest::SwapChainDesc;

SDL_Window *NewWindow( int w, int h )
{
	SDL_Window *pWindow = SDL_CreateWindow( "offroad", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
	FRESH_CHECK( pWindow != nullptr );
	return pWindow;
}

PlatWindow_t Plat( SDL_Window *pWindow )
{
	return reinterpret_cast<PlatWindow_t>( pWindow );
}

CSwapChainGL *ChainGL( SwapChainHandle_t h )
{
	return static_cast<CSwapChainGL *>( RenderDeviceGL().GetSwapChain( h ) );
}

// A device through the device manager and the windows its swap chains draw into. The
// device goes first at the end of the scenario, then the windows, as a host ends.
class CScene
{
public:
	explicit CScene( uint32_t nDeviceFlags = 0 ) : m_pDevice( m_Host.Connect( nDeviceFlags ) ) { FRESH_CHECK( m_pDevice ); }
	~CScene()
	{
		m_Host.Disconnect();
		for ( auto it = m_Windows.rbegin(); it != m_Windows.rend(); ++it )
			SDL_DestroyWindow( *it );
	}
	CScene( const CScene & ) = delete;
	CScene &operator=( const CScene & ) = delete;

	IRenderDevice *Device() const { return m_pDevice; }
	// A swap chain of the description on a new window of w x h.
	SwapChainHandle_t AddSwapChain( const char *pszName, int w, int h, RenderSwapChainDesc_t desc, SDL_Window **ppWindow )
	{
		*ppWindow = NewWindow( w, h );
		m_Windows.push_back( *ppWindow );
		SwapChainHandle_t hSwapChain = m_pDevice->CreateSwapChain( Plat( *ppWindow ), nullptr, &desc, pszName );
		FRESH_CHECK( hSwapChain != nullptr );
		return hSwapChain;
	}
	// A swap chain of the window's own size.
	SwapChainHandle_t AddSwapChain( const char *pszName, int w, int h, SDL_Window **ppWindow, uint16_t nFlags = 0 )
	{
		return AddSwapChain( pszName, w, h, SwapChainDesc( uint32_t( w ), uint32_t( h ), nFlags ), ppWindow );
	}

private:
	devicemgrtest::ResourceHost m_Host;
	IRenderDevice *m_pDevice;
	std::vector<SDL_Window *> m_Windows;
};

// The scenario runs in a process of its own, started with the command line given, and
// reports there once it has given everything back (the process's leak check follows).
template <typename Body>
void RunScenario( const char *pszCommandLine, Body body )
{
	CommandLine()->CreateCmdLine( pszCommandLine );
	body();
	fprintf( stderr, "scenario ok\n" );
}
#define EXPECT_SCENARIO( pszCommandLine, ... ) \
	EXPECT_IN_FRESH_PROCESS( "scenario ok", [&] { RunScenario( pszCommandLine, __VA_ARGS__ ); } )

struct Rgb
{
	uint8_t r, g, b;
	bool operator==( const Rgb &o ) const { return r == o.r && g == o.g && b == o.b; }
};
constexpr Rgb kRed = { 255, 0, 0 }, kGreen = { 0, 255, 0 }, kBlue = { 0, 0, 255 }, kWhite = { 255, 255, 255 };

// Clears the whole of the swap chain's colour target through a render context of the device.
void ClearSwapChain( IRenderDevice *pDevice, SwapChainHandle_t hSwapChain, Rgb c )
{
	HRenderTexture hColor = RENDER_TEXTURE_HANDLE_INVALID;
	pDevice->GetSwapChainRenderTarget( &hColor, hSwapChain, false );
	FRESH_CHECK( hColor != RENDER_TEXTURE_HANDLE_INVALID );
	IRenderContext *pContext = pDevice->GetRenderContext();
	FRESH_CHECK( pContext != nullptr );
	RenderTargetDesc_t targets = EmptyRenderTargetDesc();
	targets.m_hColorTargets[0] = hColor;
	targets.m_nColorCount = 1;
	pContext->SetRenderTargets( targets );
	const float color[4] = { c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f };
	// The whole target: a clear keeps to the viewport, which the targets do not set.
	const TextureSpecification_t spec = pDevice->GetTextureInfo( hColor );
	pContext->ClearRect( RenderClearDesc_t{ color, 1, 0x1 }, 0, 0, spec.m_nWidth, spec.m_nHeight );
	pContext->Submit();
	pDevice->ReleaseRenderContext( pContext );
}

// Runs the callback on the render thread, between lists, and waits for it.
void RunOnRenderThread( IRenderDevice *pDevice, IRenderThreadCallback *pCallback )
{
	IRenderContext *pContext = pDevice->GetRenderContext();
	FRESH_CHECK( pContext != nullptr );
	pContext->QueueRenderThreadCallback( pCallback );
	FRESH_CHECK( pContext->Flush() );
	pDevice->ReleaseRenderContext( pContext );
}

// On the render thread: one pixel of a window's own framebuffer (rows bottom-up), read
// with the window made current for the moment; the device window is made current again
// and the read binding put back.
struct WindowPixelReader final : IRenderThreadCallback
{
	SDL_Window *m_pWindow = nullptr;
	int m_x = 0, m_y = 0;
	uint8_t m_Pixel[4] = {};
	bool m_bRead = false;
	void Run() override
	{
		typedef void ( *GetIntegerv_t )( unsigned, int * );
		typedef void ( *BindFramebuffer_t )( unsigned, unsigned );
		typedef void ( *ReadPixels_t )( int, int, int, int, unsigned, unsigned, void * );
		auto getIntegerv = reinterpret_cast<GetIntegerv_t>( SDL_GL_GetProcAddress( "glGetIntegerv" ) );
		auto bind = reinterpret_cast<BindFramebuffer_t>( SDL_GL_GetProcAddress( "glBindFramebuffer" ) );
		auto read = reinterpret_cast<ReadPixels_t>( SDL_GL_GetProcAddress( "glReadPixels" ) );
		SDL_Window *pCurrent = SDL_GL_GetCurrentWindow();
		SDL_GLContext hContext = SDL_GL_GetCurrentContext();
		if ( SDL_GL_MakeCurrent( m_pWindow, hContext ) != 0 )
			return;
		int nRead = 0;
		getIntegerv( 0x8CAA /* GL_READ_FRAMEBUFFER_BINDING */, &nRead );
		bind( 0x8CA8 /* GL_READ_FRAMEBUFFER */, 0 );
		read( m_x, m_y, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, m_Pixel );
		bind( 0x8CA8, unsigned( nRead ) );
		m_bRead = SDL_GL_MakeCurrent( pCurrent, hContext ) == 0;
	}
};

Rgb WindowPixel( IRenderDevice *pDevice, SDL_Window *pWindow, int x, int y )
{
	WindowPixelReader reader;
	reader.m_pWindow = pWindow;
	reader.m_x = x;
	reader.m_y = y;
	RunOnRenderThread( pDevice, &reader );
	FRESH_CHECK( reader.m_bRead );
	return Rgb{ reader.m_Pixel[0], reader.m_Pixel[1], reader.m_Pixel[2] };
}

// The far corner of a w x h picture and its middle both show the colour.
bool WindowShows( IRenderDevice *pDevice, SDL_Window *pWindow, int w, int h, Rgb c )
{
	return WindowPixel( pDevice, pWindow, w - 1, h - 1 ) == c && WindowPixel( pDevice, pWindow, w / 2, h / 2 ) == c;
}

void ClearAndPresent( IRenderDevice *pDevice, SwapChainHandle_t h, Rgb c )
{
	ClearSwapChain( pDevice, h, c );
	FRESH_CHECK( pDevice->Present( h ) );
	FRESH_CHECK( pDevice->SyncWithRenderThread() );
}

size_t Count( const std::string &text, const std::string &what )
{
	size_t n = 0;
	for ( size_t at = text.find( what ); at != std::string::npos; at = text.find( what, at + 1 ) )
		++n;
	return n;
}
} // namespace

// A second swap chain draws into a window of its own, apart from the device window; each
// window shows what was drawn into its own swap chain.
TEST( OffroadPresent, SecondarySwapChainOnItsOwnWindow )
{
	EXPECT_SCENARIO( "test -forcenovsync", [] {
		CScene scene;
		IRenderDevice *pDevice = scene.Device();
		SDL_Window *pMain = nullptr, *pSecond = nullptr;
		SwapChainHandle_t hMain = scene.AddSwapChain( "main", 64, 48, &pMain );
		SwapChainHandle_t hSecond = scene.AddSwapChain( "second", 32, 24, &pSecond );
		FRESH_CHECK( ChainGL( hSecond )->m_pGLMSwapChain != nullptr );

		ClearAndPresent( pDevice, hMain, kRed );
		ClearAndPresent( pDevice, hSecond, kGreen );
		FRESH_CHECK( WindowShows( pDevice, pMain, 64, 48, kRed ) );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 32, 24, kGreen ) );
		// Presenting the second leaves the device window current for the next frame.
		ClearAndPresent( pDevice, hMain, kBlue );
		FRESH_CHECK( WindowShows( pDevice, pMain, 64, 48, kBlue ) );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 32, 24, kGreen ) );

		pDevice->DestroySwapChain( hSecond );
		pDevice->DestroySwapChain( hMain );
	} );
}

// Resizes: the secondary swap chain gets new targets of the new size on its window; the
// primary one resets the device for the new size (listeners told of the loss and the
// restore) and presents the new size; a size that did not change still works.
TEST( OffroadPresent, ResizePrimaryAndSecondary )
{
	EXPECT_SCENARIO( "test -forcenovsync", [] {
		CScene scene;
		IRenderDevice *pDevice = scene.Device();
		SDL_Window *pMain = nullptr, *pSecond = nullptr;
		SwapChainHandle_t hMain = scene.AddSwapChain( "main", 96, 80, SwapChainDesc( 32, 24 ), &pMain );
		SwapChainHandle_t hSecond = scene.AddSwapChain( "second", 96, 80, SwapChainDesc( 16, 16 ), &pSecond );
		CSwapChainGL *pMainChain = ChainGL( hMain ), *pSecondChain = ChainGL( hSecond );
		ClearAndPresent( pDevice, hSecond, kGreen );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 16, 16, kGreen ) );

		RenderSwapChainDesc_t bigger = SwapChainDesc( 80, 64 );
		FRESH_CHECK( pDevice->ResizeSwapChain( hSecond, &bigger ) );
		FRESH_CHECK( pSecondChain->m_pColorTarget && pSecondChain->m_pColorTarget->Layout()->m_Key.m_nXSize == 80 && pSecondChain->m_pColorTarget->Layout()->m_Key.m_nYSize == 64 );
		FRESH_CHECK( pSecondChain->m_PresentRect[2] == 80 && pSecondChain->m_PresentRect[3] == 64 );
		ClearAndPresent( pDevice, hSecond, kBlue );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 80, 64, kBlue ) );

		ClearAndPresent( pDevice, hMain, kRed );
		FRESH_CHECK( WindowShows( pDevice, pMain, 32, 24, kRed ) );
		RenderSwapChainDesc_t wide = SwapChainDesc( 96, 72 );
		FRESH_CHECK( pDevice->ResizeSwapChain( hMain, &wide ) );
		FRESH_CHECK( pMainChain->m_pColorTarget == RenderDeviceGL().GetGLMContext()->m_pInternalColorTarget );
		FRESH_CHECK( pMainChain->m_pColorTarget->Layout()->m_Key.m_nXSize == 96 && pMainChain->m_pColorTarget->Layout()->m_Key.m_nYSize == 72 );
		ClearAndPresent( pDevice, hMain, kWhite );
		FRESH_CHECK( WindowShows( pDevice, pMain, 96, 72, kWhite ) );
		// The second window still draws after the device was reset under it.
		ClearAndPresent( pDevice, hSecond, kRed );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 80, 64, kRed ) );

		FRESH_CHECK( pDevice->ResizeSwapChain( nullptr, &wide ) );   // nothing to resize
	} );
}

// A primary swap chain that tracks its window (device flag bit 0) follows the client
// size at each end of frame without new targets: the present copies only the visible
// part. A minimised window is neither resized nor swapped; once restored it is both.
TEST( OffroadPresent, TrackedWindowResizeAndMinimise )
{
	EXPECT_SCENARIO( "test -forcenovsync", [] {
		CScene scene( 1 );
		IRenderDevice *pDevice = scene.Device();
		SDL_Window *pMain = nullptr, *pSecond = nullptr;
		SwapChainHandle_t hMain = scene.AddSwapChain( "main", 64, 48, &pMain );
		SwapChainHandle_t hSecond = scene.AddSwapChain( "second", 32, 32, &pSecond );
		CSwapChainGL *pMainChain = ChainGL( hMain );
		FRESH_CHECK( pMainChain->m_bTracksWindowSize );
		CGLMTex *pTargetBefore = pMainChain->m_pColorTarget;
		auto minimise = [&]( bool bMinimised ) {
			PlinTest_SetWindowMinimized( Plat( pMain ), bMinimised );
			PlinTest_SetWindowMinimized( Plat( pSecond ), bMinimised );
		};

		PlinTest_SetWindowClientSize( Plat( pMain ), 64, 48 );
		PlinTest_SetWindowClientSize( Plat( pSecond ), 32, 32 );
		RenderDeviceGL().EndFrame( 0 );
		ClearAndPresent( pDevice, hMain, kRed );
		FRESH_CHECK( WindowShows( pDevice, pMain, 64, 48, kRed ) );

		// The client shrinks: only the visible size follows it.
		PlinTest_SetWindowClientSize( Plat( pMain ), 40, 30 );
		RenderDeviceGL().EndFrame( 0 );
		FRESH_CHECK( pMainChain->m_pColorTarget == pTargetBefore );
		FRESH_CHECK( pMainChain->m_PresentRect[2] == 40 && pMainChain->m_PresentRect[3] == 30 && pMainChain->m_bSmallerThanTargets );
		ClearAndPresent( pDevice, hMain, kGreen );
		FRESH_CHECK( WindowShows( pDevice, pMain, 40, 30, kGreen ) );

		// Minimised: no resize, not visible, and the present does not swap.
		minimise( true );
		PlinTest_SetWindowClientSize( Plat( pMain ), 20, 10 );
		RenderDeviceGL().EndFrame( 0 );
		FRESH_CHECK( !pDevice->IsSwapChainVisible( hMain ) && !pDevice->IsSwapChainVisible( hSecond ) );
		FRESH_CHECK( pMainChain->m_PresentRect[2] == 40 && pMainChain->m_bMinimized );
		ClearAndPresent( pDevice, hMain, kBlue );
		ClearAndPresent( pDevice, hSecond, kBlue );
		FRESH_CHECK( WindowShows( pDevice, pMain, 40, 30, kGreen ) );
		FRESH_CHECK( !( WindowPixel( pDevice, pSecond, 16, 16 ) == kBlue ) );

		// Restored: the pending size is taken and the next presents swap.
		minimise( false );
		RenderDeviceGL().EndFrame( 0 );
		FRESH_CHECK( pDevice->IsSwapChainVisible( hMain ) && pDevice->IsSwapChainVisible( hSecond ) );
		FRESH_CHECK( pMainChain->m_PresentRect[2] == 20 && pMainChain->m_PresentRect[3] == 10 );
		ClearAndPresent( pDevice, hMain, kWhite );
		ClearAndPresent( pDevice, hSecond, kBlue );
		FRESH_CHECK( WindowShows( pDevice, pMain, 20, 10, kWhite ) );
		FRESH_CHECK( WindowShows( pDevice, pSecond, 32, 32, kBlue ) );
	} );
}

// The fullscreen gamma after executed presents: the first fullscreen present applies
// r_fullscreen_gamma through the device's gamma slot, later ones only after the value
// changed; windowed presents never do. With -nogammaramp the slot reports the gamma and
// leaves the window's ramp alone.
TEST( OffroadPresent, FullscreenGamma )
{
	struct Case
	{
		const char *m_pszCommandLine;
		bool m_bRampReachesWindow;
	};
	const Case cases[] = { { "test -forcenovsync", true }, { "test -forcenovsync -nogammaramp", false } };
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.m_pszCommandLine );
		EXPECT_SCENARIO( c.m_pszCommandLine, [&c] {
			CScene scene;
			IRenderDevice *pDevice = scene.Device();
			SDL_Window *pMain = nullptr, *pFull = nullptr;
			SwapChainHandle_t hMain = scene.AddSwapChain( "main", 32, 32, &pMain );
			SwapChainHandle_t hFull = scene.AddSwapChain( "full", 32, 32, &pFull, 1 );

			// The log of the presents; each is executed before the next step looks.
			auto presents = [&]( std::initializer_list<SwapChainHandle_t> handles ) {
				PlinTest_CaptureLog( true );
				for ( SwapChainHandle_t h : handles )
					ClearAndPresent( pDevice, h, kGreen );
				const std::string log = PlinTest_TakeLogText();
				PlinTest_CaptureLog( false );
				return log;
			};
			std::string log = presents( { hMain, hMain } );
			FRESH_CHECK( Count( log, "SetHardwareGammaRamp" ) == 0 );
			log = presents( { hFull, hFull, hMain } );
			FRESH_CHECK( Count( log, "SetHardwareGammaRamp( 2.200000 )" ) == 1 && Count( log, "SetHardwareGammaRamp" ) == 1 );
			// The ramp goes to the window (this video driver has none to set, and says so).
			FRESH_CHECK( ( Count( log, "gamma ramp" ) == 1 ) == c.m_bRampReachesWindow );
			r_fullscreen_gamma.SetValue( "1.8" );
			log = presents( { hMain } );
			FRESH_CHECK( Count( log, "SetHardwareGammaRamp" ) == 0 );
			log = presents( { hFull, hFull } );
			FRESH_CHECK( Count( log, "SetHardwareGammaRamp( 1.800000 )" ) == 1 && Count( log, "SetHardwareGammaRamp" ) == 1 );
			FRESH_CHECK( WindowShows( pDevice, pFull, 32, 32, kGreen ) );
		} );
	}
}

namespace
{
// A headset that writes down what the render thread tells it. At a submitted eye
// texture it reads the texture's first texel, as a headset runtime reads the picture.
class CRecordingVR final : public IVR
{
public:
	bool m_bActive = true, m_bAcceptsTextures = true;

	bool IsActive() override { return m_bActive; }
	bool AcceptsEyeTextures() override { return m_bAcceptsTextures; }
	void EndFrame( uint32_t nArgument ) override { Note( "end %x", nArgument ); }
	void MarkTiming( int nPoint, float flValue ) override { Note( "timing %d %.1f", nPoint, double( flValue ) ); }
	void SubmitEyeTexture( uint32_t nEye, uint32_t nGLTexture, const float *pFirst, const float *pSecond ) override
	{
		typedef void ( *GetIntegerv_t )( unsigned, int * );
		typedef void ( *BindTexture_t )( unsigned, unsigned );
		typedef void ( *GetTexLevelParameteriv_t )( unsigned, int, unsigned, int * );
		typedef void ( *Framebuffers_t )( int, unsigned * );
		typedef void ( *BindFramebuffer_t )( unsigned, unsigned );
		typedef void ( *FramebufferTexture2D_t )( unsigned, unsigned, unsigned, unsigned, int );
		typedef void ( *ReadPixels_t )( int, int, int, int, unsigned, unsigned, void * );
		auto getIntegerv = reinterpret_cast<GetIntegerv_t>( SDL_GL_GetProcAddress( "glGetIntegerv" ) );
		auto bind = reinterpret_cast<BindTexture_t>( SDL_GL_GetProcAddress( "glBindTexture" ) );
		auto levelParam = reinterpret_cast<GetTexLevelParameteriv_t>( SDL_GL_GetProcAddress( "glGetTexLevelParameteriv" ) );
		auto genFramebuffers = reinterpret_cast<Framebuffers_t>( SDL_GL_GetProcAddress( "glGenFramebuffers" ) );
		auto deleteFramebuffers = reinterpret_cast<Framebuffers_t>( SDL_GL_GetProcAddress( "glDeleteFramebuffers" ) );
		auto bindFramebuffer = reinterpret_cast<BindFramebuffer_t>( SDL_GL_GetProcAddress( "glBindFramebuffer" ) );
		auto attach = reinterpret_cast<FramebufferTexture2D_t>( SDL_GL_GetProcAddress( "glFramebufferTexture2D" ) );
		auto read = reinterpret_cast<ReadPixels_t>( SDL_GL_GetProcAddress( "glReadPixels" ) );
		int nBound = 0, nRead = 0, w = 0, h = 0;
		getIntegerv( 0x8069 /* GL_TEXTURE_BINDING_2D */, &nBound );
		bind( 0x0DE1 /* GL_TEXTURE_2D */, nGLTexture );
		levelParam( 0x0DE1, 0, 0x1000 /* GL_TEXTURE_WIDTH */, &w );
		levelParam( 0x0DE1, 0, 0x1001 /* GL_TEXTURE_HEIGHT */, &h );
		bind( 0x0DE1, unsigned( nBound ) );
		// The first texel through a framebuffer of its own; the context's bindings put back.
		uint8_t texel[4] = {};
		unsigned nFramebuffer = 0;
		getIntegerv( 0x8CAA /* GL_READ_FRAMEBUFFER_BINDING */, &nRead );
		genFramebuffers( 1, &nFramebuffer );
		bindFramebuffer( 0x8CA8 /* GL_READ_FRAMEBUFFER */, nFramebuffer );
		attach( 0x8CA8, 0x8CE0 /* GL_COLOR_ATTACHMENT0 */, 0x0DE1, nGLTexture, 0 );
		read( 0, 0, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, texel );
		bindFramebuffer( 0x8CA8, unsigned( nRead ) );
		deleteFramebuffers( 1, &nFramebuffer );
		const uint8_t *texels = texel;
		m_nSubmittedName = nGLTexture;
		Note( "eye %u %dx%d texel %d %d %d corners %.2f %.2f %.2f %.2f", nEye, w, h, texels[0], texels[1], texels[2], double( pFirst[0] ),
			double( pFirst[1] ), double( pSecond[0] ), double( pSecond[1] ) );
	}

	// Something else that happened, in its place among the calls.
	void Mark( const char *pszWhat ) { Note( "%s", pszWhat ); }
	std::vector<std::string> Take()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		return std::move( m_Calls );
	}
	uint32_t m_nSubmittedName = 0;

private:
	template <typename... A>
	void Note( const char *pszFormat, A... args )
	{
		char text[160];
		snprintf( text, sizeof( text ), pszFormat, args... );
		std::lock_guard<std::mutex> lock( m_Mutex );
		m_Calls.emplace_back( text );
	}
	std::mutex m_Mutex;
	std::vector<std::string> m_Calls;
};

std::string Joined( const std::vector<std::string> &calls )
{
	std::string text;
	for ( const std::string &c : calls )
		text += c + "\n";
	return text;
}

// What a present of a running session tells the headset.
constexpr const char *kSessionPresentCalls = "timing 2 -1.0\ntiming 3 -1.0\ntiming 0 -1.0\nend ffffffff\n";

// The host serves the headset from before the device connects until after it is gone.
struct ServedHeadset
{
	explicit ServedHeadset( CRecordingVR *pVR ) { KanvaHost::RegisterInterface( VR_INTERFACE_VERSION, static_cast<IVR *>( pVR ) ); }
	~ServedHeadset() { KanvaHost::RegisterInterface( VR_INTERFACE_VERSION, nullptr ); }
	ServedHeadset( const ServedHeadset & ) = delete;
	ServedHeadset &operator=( const ServedHeadset & ) = delete;
};

// The driver's GPU wait, counted and noted in the headset's log where it happens; the
// entry-point table points here while a scenario watches it (render thread only).
decltype( &::glFinish ) g_pfnDriverFinish = nullptr;
CRecordingVR *g_pFinishLog = nullptr;
int g_nFinishes = 0;
void APIENTRY CountedFinish()
{
	++g_nFinishes;
	g_pFinishLog->Mark( "finish" );
	g_pfnDriverFinish();
}

// Points the table's glFinish at the counter, or back at the driver's.
struct FinishSwitch final : IRenderThreadCallback
{
	bool m_bCounted = true;
	void Run() override
	{
		GLEntryPoints_t *pGL = GLMGL();
		if ( m_bCounted )
		{
			g_pfnDriverFinish = pGL->glFinish;
			pGL->glFinish = &CountedFinish;
		}
		else
		{
			pGL->glFinish = g_pfnDriverFinish;
		}
	}
};

void CountFinishes( IRenderDevice *pDevice, CRecordingVR *pLog, bool bCounted )
{
	g_pFinishLog = pLog;
	FinishSwitch sw;
	sw.m_bCounted = bCounted;
	RunOnRenderThread( pDevice, &sw );
}
} // namespace

// The render backend calls the headset's operations at the slots the host serves them at.
TEST( OffroadPresent, HeadsetSlots )
{
	EXPECT_EQ( VirtualSlotOf( &IVR::IsActive ), 13 );
	EXPECT_EQ( VirtualSlotOf( &IVR::AcceptsEyeTextures ), 15 );
	EXPECT_EQ( VirtualSlotOf( &IVR::EndFrame ), 23 );
	EXPECT_EQ( VirtualSlotOf( &IVR::MarkTiming ), 31 );
	EXPECT_EQ( VirtualSlotOf( &IVR::SubmitEyeTexture ), 69 );
}

// A present with a running headset session marks its timing points around the swap and
// ends the headset's frame; an eye texture reaches the headset with its picture and
// corners. A session that is not running, or that takes no textures, is told nothing;
// the texture's reference goes back either way.
TEST( OffroadPresent, HeadsetAroundThePresent )
{
	struct Case
	{
		const char *m_pszName;
		bool m_bActive, m_bAcceptsTextures;
		const char *m_pszPresentCalls;
		bool m_bSubmitted;
	};
	const Case cases[] = {
		{ "running", true, true, kSessionPresentCalls, true },
		{ "takes no textures", true, false, kSessionPresentCalls, false },
		{ "not running", false, true, "", false },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		EXPECT_SCENARIO( "test -forcenovsync", [&c] {
			CRecordingVR vr;
			vr.m_bActive = c.m_bActive;
			vr.m_bAcceptsTextures = c.m_bAcceptsTextures;
			ServedHeadset served( &vr );
			CScene scene;
			IRenderDevice *pDevice = scene.Device();
			SDL_Window *pMain = nullptr;
			SwapChainHandle_t hMain = scene.AddSwapChain( "main", 32, 16, &pMain );
			vr.Take();

			ClearAndPresent( pDevice, hMain, kRed );
			FRESH_CHECK( Joined( vr.Take() ) == c.m_pszPresentCalls );
			FRESH_CHECK( WindowShows( pDevice, pMain, 32, 16, kRed ) );   // the swap still happens

			ClearSwapChain( pDevice, hMain, kBlue );
			HRenderTexture hColor = RENDER_TEXTURE_HANDLE_INVALID;
			pDevice->GetSwapChainRenderTarget( &hColor, hMain, false );
			CGLMTex *pTarget = ChainGL( hMain )->m_pColorTarget;
			FRESH_CHECK( pDevice->SyncWithRenderThread() );
			const int nRefs = pTarget->GetRefCount();
			IRenderContext *pContext = pDevice->GetRenderContext();
			FRESH_CHECK( pContext );
			const float first[2] = { 0.25f, 0.5f }, second[2] = { 0.75f, 1.0f };
			pContext->SubmitVRTexture( hColor, 1, first, second );
			FRESH_CHECK( pContext->Flush() );
			pDevice->ReleaseRenderContext( pContext );
			const std::string calls = Joined( vr.Take() );
			const std::string expected = c.m_bSubmitted ? "eye 1 32x16 texel 0 0 255 corners 0.25 0.50 0.75 1.00\n" : "";
			if ( calls != expected )
				fprintf( stderr, "headset calls:\n%s", calls.c_str() );
			FRESH_CHECK( calls == expected );
			FRESH_CHECK( !c.m_bSubmitted || vr.m_nSubmittedName == pTarget->m_nTexName );
			FRESH_CHECK( pTarget->GetRefCount() == nRefs );
			// The hand-off leaves the context drawing where it did.
			ClearAndPresent( pDevice, hMain, kGreen );
			FRESH_CHECK( WindowShows( pDevice, pMain, 32, 16, kGreen ) );
			vr.Take();
		} );
	}
}

// The host's "vr_spew_time" is looked up once, at the first present of a running session:
// while it is 1 each present waits for the GPU (glFinish through the entry-point table)
// before its first timing point. At another value, without the variable or without a
// console, and when the host registers it only after that first present, no present waits.
TEST( OffroadPresent, HeadsetSpewTimeWaitsForTheGPU )
{
	struct Case
	{
		const char *m_pszName;
		bool m_bConsole;
		const char *m_pszValue;   // null: the host has no such variable
		bool m_bRegisteredLate;
		int m_nWaits;             // of three presents, the first ones
	};
	const Case cases[] = {
		{ "at 1", true, "1", false, 3 },
		{ "at 0", true, "0", false, 0 },
		{ "at 2", true, "2", false, 0 },
		{ "not registered", true, nullptr, false, 0 },
		{ "no console", false, nullptr, false, 0 },
		{ "registered after the first present", true, "1", true, 0 },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.m_pszName );
		EXPECT_SCENARIO( "test -forcenovsync", [&c] {
			CHostCvar console;
			ConVar spewTime( "vr_spew_time", c.m_pszValue ? c.m_pszValue : "0", FCVAR_UNLINKED );
			if ( c.m_bConsole )
				console.Install();
			if ( c.m_pszValue && !c.m_bRegisteredLate )
				console.RegisterConCommand( &spewTime );
			{
				CRecordingVR vr;
				ServedHeadset served( &vr );
				CScene scene;
				IRenderDevice *pDevice = scene.Device();
				SDL_Window *pMain = nullptr;
				SwapChainHandle_t hMain = scene.AddSwapChain( "main", 32, 16, &pMain );
				CountFinishes( pDevice, &vr, true );
				vr.Take();
				const Rgb colours[] = { kRed, kGreen, kBlue };
				for ( int i = 0; i < 3; ++i )
				{
					ClearAndPresent( pDevice, hMain, colours[i] );
					const std::string calls = Joined( vr.Take() );
					const std::string expected = std::string( i < c.m_nWaits ? "finish\n" : "" ) + kSessionPresentCalls;
					if ( calls != expected )
						fprintf( stderr, "present %d told the headset:\n%s", i, calls.c_str() );
					FRESH_CHECK( calls == expected );
					FRESH_CHECK( WindowShows( pDevice, pMain, 32, 16, colours[i] ) );
					if ( i == 0 && c.m_bRegisteredLate )
						console.RegisterConCommand( &spewTime );
				}
				FRESH_CHECK( g_nFinishes == c.m_nWaits );
				// The value is read at every present: back at 0, the next present does not wait.
				spewTime.SetValue( "0" );
				ClearAndPresent( pDevice, hMain, kWhite );
				FRESH_CHECK( Joined( vr.Take() ) == kSessionPresentCalls );
				FRESH_CHECK( g_nFinishes == c.m_nWaits );
				CountFinishes( pDevice, nullptr, false );
			}
			console.UnregisterConCommand( &spewTime );
			if ( c.m_bConsole )
				console.Uninstall();
		} );
	}
}
