// The fixture of the GL device objects that need a driver: a current 3.3 core context
// with its entry points, a GLMContext from a 64 x 64 display made after the test has
// set its command line, the dynamic-buffer manager on it, and recording contexts whose
// lists the test runs through the render-thread handlers on this (the GL) thread.
#pragma once

#include "tests/common/glmtestfixture.h"

#include <SDL.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gl/dynamicbuffermgrgl.h"
#include "gl/mobl/glmbuffer.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/renderthreadgl.h"
#include "image/imageformat.h"
#include "rendercore/commandstream.h"
#include "tests/common/nullrenderdevice.h"

class DeviceGLTest : public GLMTest
{
protected:
	void SetUp() override
	{
		SetUpWithDisplayDB( &m_pGL );
	}
	void TearDown() override
	{
		g_pDynamicBufferMgrGL = nullptr;
		m_pMgr.reset();
		m_pCtx.reset();
		GLMTest::TearDown();
		SDL_QuitSubSystem( SDL_INIT_VIDEO );
	}

	// The context and the manager, made on first use with the command line set so far.
	GLMContext &Ctx()
	{
		if ( !m_pCtx )
		{
			GLMDisplayParams_t params{};
			params.m_nWidth = params.m_nHeight = 64;
			params.m_nColorFormat = uint32_t( ImageFormat::RGBA8888 );
			params.m_nDepthFormat = uint32_t( ImageFormat::D24S8 );
			params.m_pWindow = m_Context.Window();
			m_pCtx = std::make_unique<GLMContext>( params );
		}
		return *m_pCtx;
	}
	CDynamicBufferMgrGL &Mgr()
	{
		if ( !m_pMgr )
		{
			m_pMgr = std::make_unique<CDynamicBufferMgrGL>( &Ctx() );
			g_pDynamicBufferMgrGL = m_pMgr.get();
		}
		return *m_pMgr;
	}

	// The bytes of a GL buffer, read back from the driver (the library itself never
	// reads buffers back, so the entry is not in its table; it is looked up for the
	// current context each time).
	std::vector<uint8_t> ReadBuffer( const CGLMBuffer *pBuffer, uint32_t nOffset, uint32_t nSize )
	{
		auto pfnGetBufferSubData = reinterpret_cast<PFNGLGETBUFFERSUBDATAPROC>( SDL_GL_GetProcAddress( "glGetBufferSubData" ) );
		std::vector<uint8_t> bytes( nSize );
		m_pGL->glBindBuffer( GL_COPY_READ_BUFFER, pBuffer->m_nHandle );
		pfnGetBufferSubData( GL_COPY_READ_BUFFER, nOffset, nSize, bytes.data() );
		m_pGL->glBindBuffer( GL_COPY_READ_BUFFER, 0 );
		return bytes;
	}

	// Closes what the context recorded and runs each record through the handler of its
	// opcode (records without a handler are skipped), as the dispatcher would.
	void RunRecorded( rctest::CNullRenderContext &context, const std::vector<std::pair<uint32_t, RenderCommandHandler_t>> &handlers )
	{
		CCommandStream *pList = context.Cursor().CloseCommandList( nullptr, 0 );
		ASSERT_NE( pList, nullptr );
		WalkCommandList( pList, true, [&]( const uint8_t *p, uint32_t nOpcode ) {
			for ( const auto &h : handlers )
			{
				if ( h.first == nOpcode )
					h.second( nullptr, p, 0 );
			}
		} );
		ReleaseCommandBufferToPool( pList );
	}

	GLEntryPoints_t *m_pGL = nullptr;
	std::unique_ptr<GLMContext> m_pCtx;
	std::unique_ptr<CDynamicBufferMgrGL> m_pMgr;
};
