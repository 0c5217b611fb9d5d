// The whole GL backend on llvmpipe, for tests that drive it from host threads: a hidden
// window, the GL device with the GL render context as its context factory, its render
// thread, and GLMContext built by a create-device record, as the host would have it.
// The device counts the completion nodes it hands out, so that a test can show that
// every one came back. Helpers run code on the render thread, swap the entry-point
// table there, and end the device either the way the tests always do (destroy record,
// stop) or through ShutdownDevice.
#pragma once

#include "gl/mobl/glentrypoints.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <functional>
#include <vector>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextgl.h"
#include "gl/renderdevicegl.h"
#include "gl/renderthreadgl.h"
#include "host/eventsystem.h"
#include "image/imageformat.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "tests/common/glrenderthread_fixture.h"
#include "tests/common/rendercontext_textures_fake.h"

namespace gldevicetest
{
// The device with every completion node it handed out remembered.
class CCountingDeviceGL final : public CRenderDeviceGL
{
public:
	RenderCompletionNode_t *AllocateListNode( uint32_t nCount ) override
	{
		RenderCompletionNode_t *p = CRenderDeviceGL::AllocateListNode( nCount );
		std::lock_guard<std::mutex> lock( m_NodeMutex );
		m_Nodes.insert( p );
		++m_nNodesHandedOut;
		return p;
	}
	// How many of the nodes ever handed out are back in the pool: takes them all out of
	// the pool (it hands out the returned ones before it makes new ones) and puts back
	// those it took. Call it when no list is in flight.
	size_t NodesBackInPool()
	{
		std::set<RenderCompletionNode_t *> known;
		{
			std::lock_guard<std::mutex> lock( m_NodeMutex );
			known = m_Nodes;
		}
		std::set<RenderCompletionNode_t *> taken;
		std::vector<RenderCompletionNode_t *> fresh;
		for ( size_t i = 0; i < known.size(); ++i )
		{
			RenderCompletionNode_t *p = CRenderDeviceGL::AllocateListNode( 0 );
			if ( known.count( p ) && !taken.count( p ) )
				taken.insert( p );
			else
				fresh.push_back( p );
		}
		for ( RenderCompletionNode_t *p : taken )
			FreeListNode( p );
		for ( RenderCompletionNode_t *p : fresh )
			FreeListNode( p );
		return taken.size();
	}
	size_t DistinctNodes()
	{
		std::lock_guard<std::mutex> lock( m_NodeMutex );
		return m_Nodes.size();
	}
	uint64_t NodesHandedOut()
	{
		std::lock_guard<std::mutex> lock( m_NodeMutex );
		return m_nNodesHandedOut;
	}

private:
	std::mutex m_NodeMutex;
	std::set<RenderCompletionNode_t *> m_Nodes;
	uint64_t m_nNodesHandedOut = 0;
};

// Runs a function on the render thread (inside the GL context) when its record is reached.
struct RunOnRenderThread final : IRenderThreadCallback
{
	std::function<void()> m_Fn;
	void Run() override { m_Fn(); }
};

} // namespace gldevicetest

class GLDeviceTest : public gltest::GLRenderThreadTest
{
protected:
	static constexpr int kWidth = gltest::kWindowWidth, kHeight = gltest::kWindowHeight;

	CRenderDeviceGL *MakeDevice() override { return new gldevicetest::CCountingDeviceGL; }

	void SetUp() override
	{
		m_pTextures = std::make_unique<rctxtest::CFakeTextureManager>();
		StartRenderThread( &NewRenderContextGL, "gldevice" );
		ASSERT_FALSE( HasFatalFailure() );
		m_pCounting = static_cast<gldevicetest::CCountingDeviceGL *>( m_pDevice );

		CreateGLMContext( kWidth, kHeight );
	}

	void TearDown() override
	{
		if ( !m_bShutDown && m_pCtx && m_pThread )
		{
			RenderCmdDestroyDevice_t destroy{};
			destroy.m_nHeader = RenderCommandHeader( RENDER_CMD_DESTROY_DEVICE );
			destroy.m_pObject = m_pCtx;
			CRenderContextGL *pContext = NewContext();
			pContext->Cursor().Write( &destroy, sizeof( destroy ) );
			Done( pContext );
			EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
		}
		// After a shutdown the device has let its render thread go already.
		gltest::GLRenderThreadTest::TearDown();
		m_pTextures.reset();
		PlinTest_CaptureLog( false );
	}

	// Ends the device as the device manager does: its GL side, then its render thread.
	void ShutDown()
	{
		m_pDevice->ShutdownDevice();
		m_bShutDown = true;
		m_pThread = nullptr;
		m_hThread = nullptr;
		m_pCtx = nullptr;
	}

	// Runs fn on the render thread and waits for it.
	void OnRenderThread( std::function<void()> fn )
	{
		gldevicetest::RunOnRenderThread run;
		run.m_Fn = std::move( fn );
		CRenderContextGL *pContext = NewContext();
		pContext->QueueRenderThreadCallback( &run );
		Done( pContext );
		ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	}

	// The internal colour target as a texture handle of the fake texture manager; its
	// reference goes back on the render thread in TearDown.
	HRenderTexture InternalColorTarget( CGLMTex **ppTex )
	{
		CGLMTex *pTarget = nullptr;
		EXPECT_TRUE( m_pCtx->GetInternalColorTarget( &pTarget ) );
		*ppTex = pTarget;
		return m_pTextures->Make( rctxtest::Spec2D( kWidth, kHeight, ImageFormat::RGBA8888, TSPEC_RENDER_TARGET ), pTarget );
	}

	std::unique_ptr<rctxtest::CFakeTextureManager> m_pTextures;
	gldevicetest::CCountingDeviceGL *m_pCounting = nullptr;
	bool m_bShutDown = false;
};
