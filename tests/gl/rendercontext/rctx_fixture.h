// The record tests of the GL render context, without a driver: a GL device whose
// contexts are the GL render context, a render thread running the backend's dispatcher
// (for flushes and the objects' own create and destroy records, which run without
// GL), a fake texture manager, and helpers that close what a context
// recorded and hand back its records as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gl/rendercommandsgl.h"
#include "gl/rendercontextgl.h"
#include "gl/renderdevicegl.h"
#include "gl/renderthreadgl.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/convar.h"
#include "tests/common/rendercontext_textures_fake.h"

namespace rctxtest
{
struct Rec_t
{
	uint32_t m_nOpcode;
	std::vector<uint8_t> m_Bytes;

	template <class T>
	T As() const
	{
		T t;
		memset( static_cast<void *>( &t ), 0, sizeof( T ) );
		memcpy( static_cast<void *>( &t ), m_Bytes.data(), std::min( sizeof( T ), m_Bytes.size() ) );
		return t;
	}
	uint32_t Header() const { return As<uint32_t>(); }
};

class CTestDeviceGL final : public CRenderDeviceGL
{
public:
	void SetPresentCountForTest( uint32_t n ) { m_nPresentCount.store( n ); }
};

class RenderContextGLTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_pTextures = std::make_unique<CFakeTextureManager>();
		m_pDevice = new CTestDeviceGL;
		m_pThread = new CRenderThreadGL( m_pDevice );
		m_hThread = CreateSimpleThread( &ThreadFunc, m_pThread, 0, "TestGLRenderThread" );
		ASSERT_NE( m_hThread, nullptr );
		m_pDevice->SetRenderThreadGL( m_pThread, m_hThread );
		m_pDevice->SetRenderContextFactory( &NewRenderContextGL );
		ASSERT_TRUE( m_pDevice->InitDevice( 0, 0, 0 ) );
		m_pContext = static_cast<CRenderContextGL *>( m_pDevice->CreateRenderContext( 0, 0, 0, 0 ) );
		ASSERT_NE( m_pContext, nullptr );
	}
	void TearDown() override
	{
		if ( m_pContext )
		{
			Drop( m_pContext->CloseCommandList() );
			m_pDevice->ReleaseRenderContext( m_pContext );
		}
		r_texturefilteringquality.SetValue( 1 );
		// The objects' destroy records run before the thread stops.
		EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
		m_pThread->Stop();
		m_pDevice->SetRenderThreadGL( nullptr, nullptr );
		delete m_pThread;
		ReleaseThreadHandle( m_hThread );
		m_pDevice->FreeRecycledRenderContexts();
		m_pDevice->FlushDeferredReleases();
		m_pDevice->ShutdownDevice();
		delete m_pDevice;
		m_pTextures.reset();
		PlinTest_CaptureLog( false );
	}

	// The records of a closed list (link and end records left out); the list is released.
	static std::vector<Rec_t> RecordsOf( CCommandStream *pList )
	{
		std::vector<Rec_t> out;
		if ( !pList )
			return out;
		WalkCommandList( pList, true, [&]( const uint8_t *p, uint32_t nOpcode ) {
			uint32_t nHeader;
			memcpy( &nHeader, p, 4 );
			out.push_back( { nOpcode, std::vector<uint8_t>( p, p + RenderCommandSizeOf( nHeader ) ) } );
		} );
		pList->m_pFirstChunk = nullptr;
		ReleaseCommandBufferToPool( pList );
		return out;
	}
	static void Drop( CCommandStream *pList ) { RecordsOf( pList ); }
	// Closes the context's list and answers its records.
	std::vector<Rec_t> Take() { return RecordsOf( m_pContext->CloseCommandList() ); }
	// The records recorded since the last Take, the state records of a reset context
	// (rasterizer, blend, depth-stencil) dropped by a first draw.
	void Settle()
	{
		m_pContext->Draw( RENDER_PRIM_POINTS, 0, 1 );
		Take();
	}
	static std::vector<uint32_t> Opcodes( const std::vector<Rec_t> &recs )
	{
		std::vector<uint32_t> out;
		for ( const Rec_t &r : recs )
			out.push_back( r.m_nOpcode );
		return out;
	}
	static const Rec_t *Find( const std::vector<Rec_t> &recs, uint32_t nOpcode )
	{
		for ( const Rec_t &r : recs )
			if ( r.m_nOpcode == nOpcode )
				return &r;
		return nullptr;
	}

	std::unique_ptr<CFakeTextureManager> m_pTextures;
	CTestDeviceGL *m_pDevice = nullptr;
	CRenderThreadGL *m_pThread = nullptr;
	ThreadHandle_t m_hThread = nullptr;
	CRenderContextGL *m_pContext = nullptr;

private:
	static unsigned ThreadFunc( void *p )
	{
		static_cast<CRenderThreadGL *>( p )->ThreadLoop();
		return 0;
	}
};
} // namespace rctxtest
