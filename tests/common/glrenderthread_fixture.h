// The GL tests that run lists on the driver through a real render thread start here:
// the video subsystem and the display database, the host's event system, a hidden
// window, the GL device with the test's context factory, and its render thread; and
// GLMContext built on that window by a create-device record, for the tests that need it
// built the ordinary way.
// Also the quad shaders those tests draw with and a read-back of pixels inside the GL
// context.
#pragma once

#include "gl/mobl/glentrypoints.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/mobl/glmfbo.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextgl.h"
#include "gl/renderdevicegl.h"
#include "gl/renderthreadgl.h"
#include "host/eventsystem.h"
#include "host/sample/quadrantscene.h"
#include "image/imageformat.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/irendershaderbuffer.h"

namespace gltest
{
constexpr int kWindowWidth = 64, kWindowHeight = 48;

// A vertex shader of position and colour; each instance is drawn half a screen further right.
inline const char *QuadVertexText()
{
	return "#version 330 core\n"
		   "layout(location = 0) in vec2 inPos;\n"
		   "layout(location = 1) in vec4 inColor;\n"
		   "out vec4 vColor;\n"
		   "void main() { vColor = inColor; gl_Position = vec4( inPos + vec2( float( gl_InstanceID ) * 0.5, 0.0 ), 0.0, 1.0 ); }\n"
		   "//ATTRIBMAP-00-90-xx\n";
}
// A pixel shader that tints the vertex colour with a constant buffer at the binding given:
// the sample's own.
inline std::string QuadPixelText( int nBinding )
{
	return QuadrantScene::PixelShaderText( nBinding );
}

inline std::vector<uint8_t> RGBA( int r, int g, int b, int a )
{
	return { uint8_t( r ), uint8_t( g ), uint8_t( b ), uint8_t( a ) };
}

// Pixels of GLMContext's internal colour target, or of the window, read inside the GL context.
struct PixelReader final : IRenderThreadCallback
{
	GLMContext *m_pContext = nullptr;
	bool m_bWindow = false;
	std::vector<uint8_t> m_Pixels;
	void Run() override
	{
		GLEntryPoints_t *pGL = GLMGL();
		auto readPixels = reinterpret_cast<decltype( &::glReadPixels )>( SDL_GL_GetProcAddress( "glReadPixels" ) );
		m_Pixels.assign( size_t( kWindowWidth * kWindowHeight * 4 ), 0 );
		GLuint nFBO = 0;
		if ( !m_bWindow )
		{
			CGLMTex *pTex = m_pContext->m_pInternalColorTarget;
			pGL->glGenFramebuffers( 1, &nFBO );
			pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, nFBO );
			if ( pTex->m_nRBOName )
				pGL->glFramebufferRenderbuffer( GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, pTex->m_nRBOName );
			else
				pGL->glFramebufferTexture2D( GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pTex->m_nTexName, 0 );
		}
		else
		{
			pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, 0 );
		}
		readPixels( 0, 0, kWindowWidth, kWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, m_Pixels.data() );
		pGL->glBindFramebuffer( GL_READ_FRAMEBUFFER, m_pContext->m_pBoundReadFBO ? m_pContext->m_pBoundReadFBO->m_nName : 0 );
		if ( nFBO )
			pGL->glDeleteFramebuffers( 1, &nFBO );
	}
	std::vector<uint8_t> At( int x, int y ) const
	{
		const uint8_t *p = &m_Pixels[size_t( ( y * kWindowWidth + x ) * 4 )];
		return { p[0], p[1], p[2], p[3] };
	}
};

// Drops references on the render thread, where GL textures may go.
struct ReleaseOnRenderThread final : IRenderThreadCallback
{
	std::vector<CGLMTex *> m_Textures;
	void Run() override
	{
		for ( CGLMTex *p : m_Textures )
			p->Release();
		m_Textures.clear();
	}
};

class GLRenderThreadTest : public ::testing::Test
{
protected:
	// The device the test drives; a test that needs its own overrides makes its own.
	virtual CRenderDeviceGL *MakeDevice() { return new CRenderDeviceGL; }

	// The window, the device making its contexts with pfnFactory, and its render thread.
	void StartRenderThread( RenderContextFactoryGL_t pfnFactory, const char *pszWindowTitle )
	{
		ASSERT_EQ( SDL_InitSubSystem( SDL_INIT_VIDEO ), 0 );
		m_bVideo = true;
		GLContextVersionList_t versions;
		versions.AddToTail( { 3, 3, true } );
		versions.AddToTail( { 3, 1, true } );
		ASSERT_TRUE( InitializeDisplayDB( versions ) );
		m_Events.Install();
		g_pEventSystem = &m_Events;
		m_pWindow = SDL_CreateWindow( pszWindowTitle, 0, 0, kWindowWidth, kWindowHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
		ASSERT_NE( m_pWindow, nullptr );
		m_pDevice = MakeDevice();
		m_pDevice->SetRenderContextFactory( pfnFactory );
		ASSERT_TRUE( m_pDevice->InitDevice( 0, 0, 0 ) );
		m_pThread = new CRenderThreadGL( m_pDevice );
		m_hThread = CreateSimpleThread( &RenderThreadMain, m_pThread, 0, "GLRenderThread" );
		ASSERT_NE( m_hThread, nullptr );
		m_pDevice->SetRenderThreadGL( m_pThread, m_hThread );
	}

	CRenderContextGL *NewContext()
	{
		auto *p = static_cast<CRenderContextGL *>( m_pDevice->GetRenderContext() );
		EXPECT_NE( p, nullptr );
		return p;
	}
	// Hands the context's list to the render thread; it may not have run yet.
	void Done( CRenderContextGL *pContext )
	{
		pContext->Submit();
		m_pDevice->ReleaseRenderContext( pContext );
	}

	// GLMContext on the window, built by a create-device record recorded on a context of
	// the device and run by the render thread; m_pCtx is the context it made.
	void CreateGLMContext( int nWidth = kWindowWidth, int nHeight = kWindowHeight, uint32_t nMultisampleType = 0 )
	{
		GLMDisplayParams_t params{};
		params.m_pWindow = m_pWindow;
		params.m_nWidth = uint32_t( nWidth );
		params.m_nHeight = uint32_t( nHeight );
		params.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
		params.m_nDepthFormat = uint32_t( ImageFormat::D24S8 );
		params.m_nMultisampleType = nMultisampleType;
		RenderCmdDisplayParams_t create{};
		create.m_nHeader = RenderCommandHeader( RENDER_CMD_CREATE_DEVICE );
		memcpy( create.m_DisplayParams, &params, sizeof( params ) );
		CRenderContextGL *pContext = NewContext();
		ASSERT_NE( pContext, nullptr );
		ASSERT_TRUE( pContext->Cursor().Write( &create, sizeof( create ) ) );
		GLRenderThreadTest::Done( pContext );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
		m_Events.ProcessEvents( m_pDevice->GetEventQueue() );
		m_pCtx = m_pDevice->GetGLMContext();
		ASSERT_NE( m_pCtx, nullptr );
	}

	// Records the storage of a texture made on GLMContext; false where the record did not fit.
	bool RecordAllocateStorage( CRenderContextGL *pContext, CGLMTex *pTex )
	{
		RenderCmdTexture_t alloc{};
		alloc.m_nHeader = RenderCommandHeader( RENDER_CMD_ALLOCATE_TEXTURE_STORAGE );
		alloc.m_pObject = pTex;
		return pContext->Cursor().Write( &alloc, sizeof( alloc ) );
	}

	// A vertex and a pixel shader made by the device from GLSL text; null where one failed.
	void CreateShaders( const char *pszVertexText, const std::string &pixelText, CRenderResource *&pVS, CRenderResource *&pPS )
	{
		IRenderShaderBuffer *pVSBuffer =
			m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( pszVertexText ), uint32_t( strlen( pszVertexText ) ) );
		IRenderShaderBuffer *pPSBuffer =
			m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( pixelText.c_str() ), uint32_t( pixelText.size() ) );
		pVS = m_pDevice->CreateVertexShader( pVSBuffer );
		pPS = m_pDevice->CreatePixelShader( pPSBuffer );
		delete pVSBuffer;
		delete pPSBuffer;
	}
	// The input layout of those shaders' vertices: a float2 position, then a colour at byte 8.
	uint32_t CreatePositionColorLayout( const char *pszName )
	{
		RenderInputLayoutField_t fields[2];
		memset( fields, 0, sizeof( fields ) );
		strcpy( reinterpret_cast<char *>( fields[0].m_pSemanticName ), "position" );
		fields[0].m_Format = 16;   // two floats
		strcpy( reinterpret_cast<char *>( fields[1].m_pSemanticName ), "color" );
		fields[1].m_Format = 2;    // four floats
		fields[1].m_nOffset = 8;
		return m_pDevice->CreateInputLayout( pszName, 2, fields );
	}

	// Stops the thread once it has run what was queued, then takes everything down again.
	void TearDown() override
	{
		if ( m_pThread )
		{
			if ( m_hThread )
				m_pDevice->SyncWithRenderThread();
			m_pThread->Stop();
			m_pDevice->SetRenderThreadGL( nullptr, nullptr );
			delete m_pThread;
			m_pThread = nullptr;
		}
		if ( m_hThread )
			ReleaseThreadHandle( m_hThread );
		m_hThread = nullptr;
		if ( m_pDevice )
		{
			m_pDevice->FreeRecycledRenderContexts();
			delete m_pDevice;
			m_pDevice = nullptr;
		}
		if ( m_pWindow )
			SDL_DestroyWindow( m_pWindow );
		m_pWindow = nullptr;
		g_pEventSystem = nullptr;
		m_Events.Uninstall();
		FreeGLEntryPoints();
		if ( m_bVideo )
			SDL_QuitSubSystem( SDL_INIT_VIDEO );
		m_bVideo = false;
	}

	CHostEventSystem m_Events;
	SDL_Window *m_pWindow = nullptr;
	CRenderDeviceGL *m_pDevice = nullptr;
	CRenderThreadGL *m_pThread = nullptr;
	ThreadHandle_t m_hThread = nullptr;
	GLMContext *m_pCtx = nullptr;

private:
	static unsigned RenderThreadMain( void *p )
	{
		static_cast<CRenderThreadGL *>( p )->ThreadLoop();
		// SDL keeps per-thread data for the GL context made here; a thread it did not start
		// must give it back itself.
		SDL_TLSCleanup();
		return 0;
	}

	bool m_bVideo = false;
};
} // namespace gltest
