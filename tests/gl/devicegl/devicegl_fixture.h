// A GL device without a driver: the device, a render thread running the backend's
// dispatcher on a thread of its own, contexts of the null device's kind, and handlers
// that note every record of the opcodes a test watches (opcode and the object at
// byte 8). The device's operations that only record can be checked against what the
// render thread saw.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "gl/renderdevicegl.h"
#include "gl/renderthreadgl.h"
#include "platform/testing/plin0_testing.h"
#include "tests/common/nullrenderdevice.h"

struct SeenRecord_t
{
	uint32_t m_nOpcode;
	void *m_pObject;
};

// The device with the one control the tests need: the frame being recorded.
class CTestRenderDeviceGL final : public CRenderDeviceGL
{
public:
	void SetPresentCountForTest( uint32_t n ) { m_nPresentCount.store( n ); }
	// The tests free what they queued themselves; shutdown must not release it again.
	using CRenderDeviceGL::ForgetPendingReleases;
};

class DeviceGLObjectsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		{
			std::lock_guard<std::mutex> lock( s_Mutex );
			s_Seen.clear();
		}
		m_pDevice = new CTestRenderDeviceGL;
		m_pThread = new CRenderThreadGL( m_pDevice );
		for ( uint32_t nOpcode : WatchedOpcodes() )
			m_pThread->SetHandler( nOpcode, &Note );
		m_hThread = CreateSimpleThread( &ThreadFunc, m_pThread, 0, "TestGLRenderThread" );
		ASSERT_NE( m_hThread, nullptr );
		m_pDevice->SetRenderThreadGL( m_pThread, m_hThread );
		m_pDevice->SetRenderContextFactory( []( CRenderDeviceBase *pDevice ) -> IRenderContext * { return new rctest::CNullRenderContext( pDevice ); } );
		ASSERT_TRUE( m_pDevice->InitDevice( 0, 0, 0 ) );
	}
	void TearDown() override
	{
		if ( !m_bShutdownReleasesPending )
			m_pDevice->ForgetPendingReleases();
		// The device shuts down on the render thread it was given: what shutdown records
		// runs there, then the device stops, sweeps and deletes the thread.
		m_pDevice->ShutdownDevice();
		EXPECT_EQ( m_pDevice->GetRenderThreadGL(), nullptr );
		m_pThread = nullptr;
		m_hThread = nullptr;
		delete m_pDevice;
		PlinTest_CaptureLog( false );
		PlinTest_SetCommandLine( "" );
	}

	static std::vector<uint32_t> WatchedOpcodes()
	{
		return { RENDER_CMD_CREATE_VERTEX_SHADER, RENDER_CMD_CREATE_PIXEL_SHADER, RENDER_CMD_CREATE_GEOMETRY_SHADER,
			RENDER_CMD_CREATE_HULL_SHADER, RENDER_CMD_CREATE_DOMAIN_SHADER, RENDER_CMD_DESTROY_VERTEX_SHADER,
			RENDER_CMD_DESTROY_PIXEL_SHADER, RENDER_CMD_DESTROY_VERTEX_BUFFER, RENDER_CMD_DESTROY_INDEX_BUFFER,
			RENDER_CMD_UPDATE_VERTEX_BUFFER, RENDER_CMD_UPDATE_INDEX_BUFFER, RENDER_CMD_DESTROY_QUERY,
			RENDER_CMD_DESTROY_CONSTANT_BUFFER, RENDER_CMD_INPUT_LAYOUT_HOOK };
	}
	// Everything the render thread has run so far (the sync makes sure of it).
	std::vector<SeenRecord_t> Seen()
	{
		EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
		std::lock_guard<std::mutex> lock( s_Mutex );
		return s_Seen;
	}
	int CountSeen( uint32_t nOpcode, const void *pObject = nullptr )
	{
		int n = 0;
		for ( const SeenRecord_t &r : Seen() )
			n += r.m_nOpcode == nOpcode && ( !pObject || r.m_pObject == pObject );
		return n;
	}

	CTestRenderDeviceGL *m_pDevice = nullptr;
	bool m_bShutdownReleasesPending = false;
	CRenderThreadGL *m_pThread = nullptr;
	ThreadHandle_t m_hThread = nullptr;

	static inline std::mutex s_Mutex;
	static inline std::vector<SeenRecord_t> s_Seen;

private:
	static unsigned ThreadFunc( void *p )
	{
		static_cast<CRenderThreadGL *>( p )->ThreadLoop();
		return 0;
	}
	static void Note( CRenderThreadGL *, const uint8_t *pRecord, uint8_t )
	{
		uint32_t nHeader;
		memcpy( &nHeader, pRecord, 4 );
		void *pObject = nullptr;
		if ( RenderCommandSizeOf( nHeader ) >= 16 )
			memcpy( &pObject, pRecord + 8, sizeof( pObject ) );
		std::lock_guard<std::mutex> lock( s_Mutex );
		s_Seen.push_back( { nHeader & 0x7FFF, pObject } );
	}
};
