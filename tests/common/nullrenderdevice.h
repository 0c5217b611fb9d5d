// A render device without a graphics backend, for tests of the render core and of the
// backend's dispatcher: it starts a real render thread. With the default thread class
// it runs command lists with a small executor that logs the test records it meets;
// with the backend's thread class the backend's dispatcher runs them. Test records: opcode 2 (unassigned in the command set) with a u32
// id at byte 4, 8 bytes; RENDER_CMD_PRESENT (4 bytes here) marks a list as presenting.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "plin0/threadtools.h"
#include "rendercore/commandstream.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/renderthreadbase.h"

namespace rctest
{
constexpr uint32_t TEST_CMD_ID = 2;

// Lists built by hand: each holds one id record, optionally a present record.
inline CCommandStream *MakeList( uint32_t nId, bool bPresent = false, int nPadRecords = 0 )
{
	CCommandRecordCursor cursor;
	uint32_t rec[2] = { MakeRenderCommandHeader( TEST_CMD_ID, 8 ), nId };
	cursor.Write( rec, sizeof( rec ) );
	for ( int i = 0; i < nPadRecords; ++i )
	{
		uint32_t pad[8] = { MakeRenderCommandHeader( RENDER_CMD_SET_VIEWPORT, 32 ) };
		cursor.Write( pad, sizeof( pad ) );
	}
	if ( bPresent )
	{
		uint32_t present = MakeRenderCommandHeader( RENDER_CMD_PRESENT, 4 );
		cursor.Write( &present, 4 );
	}
	return cursor.CloseCommandList( nullptr, 0 );
}

// Chunks in use and lists in use, outside the free lists.
struct PoolBalance_t
{
	int64_t nChunks;
	int64_t nLists;
	bool operator==( const PoolBalance_t & ) const = default;
};
inline PoolBalance_t PoolBalance()
{
	CommandPoolStats_t s = GetCommandPoolStats();
	return { s.m_nChunksAllocated - s.m_nChunksFree, s.m_nListsAllocated - s.m_nListsFree };
}

// The thread object the tests make; final, so that deleting it through its own type is sound.
class CNullRenderThread final : public CRenderThreadBase
{
public:
	using CRenderThreadBase::CRenderThreadBase;
	void OnIdle() override { m_nIdles.fetch_add( 1 ); }
	std::atomic<int> m_nIdles{ 0 };
};

template <class THREAD = CNullRenderThread>
class CNullRenderDeviceT : public CRenderDeviceBase
{
public:
	explicit CNullRenderDeviceT( uint32_t nQueueMode = RENDER_QUEUE_THREADED ) : m_nQueueMode( nQueueMode ) { Start(); }
	~CNullRenderDeviceT() override { StopRenderThread(); }

	void Start()
	{
		if constexpr ( std::is_same_v<THREAD, CNullRenderThread> )
		{
			m_pThread = new THREAD( this, m_nQueueMode );
			m_pThread->SetExecutor( &Execute );
		}
		else
		{
			m_pThread = new THREAD( this );
			m_nQueueMode = m_pThread->GetQueueMode();
		}
		m_pRenderThread = m_pThread;
		if ( m_nQueueMode == RENDER_QUEUE_THREADED )
		{
			m_hRenderThread = CreateSimpleThread( &ThreadFunc, this, 0, "NullRenderThread" );
			ASSERT_NE( m_hRenderThread, nullptr );
		}
	}
	void StopRenderThread()
	{
		if ( !m_pThread )
			return;
		m_pThread->Stop();
		delete m_pThread;
		m_pThread = nullptr;
		m_pRenderThread = nullptr;
		if ( m_hRenderThread )
			ReleaseThreadHandle( m_hRenderThread );
		m_hRenderThread = nullptr;
	}
	// Destroys the thread object while the thread may still run (its destructor stops it).
	void DestroyThreadObjectOnly()
	{
		delete m_pThread;
		m_pThread = nullptr;
		m_pRenderThread = nullptr;
		if ( m_hRenderThread )
			ReleaseThreadHandle( m_hRenderThread );
		m_hRenderThread = nullptr;
	}

	THREAD *Thread() { return m_pThread; }
	void Submit( CCommandStream *pList, bool bKeep = false, bool bMoreToCome = false )
	{
		m_pThread->SubmitCommandBuffer( pList, bKeep, bMoreToCome );
	}

	// The ids of the lists run so far, in order.
	std::vector<uint32_t> Ran()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		return m_Ran;
	}
	// Waits until at least n lists have run (10 s at most).
	bool WaitForRuns( size_t n )
	{
		std::unique_lock<std::mutex> lock( m_Mutex );
		return m_Cond.wait_for( lock, std::chrono::seconds( 10 ), [&] { return m_Ran.size() >= n; } );
	}
	// While closed, the executor waits before it runs a list.
	void CloseGate()
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		m_bGateOpen = false;
	}
	void OpenGate()
	{
		{
			std::lock_guard<std::mutex> lock( m_Mutex );
			m_bGateOpen = true;
		}
		m_Cond.notify_all();
	}
	bool WaitUntilBlockedAtGate()
	{
		std::unique_lock<std::mutex> lock( m_Mutex );
		return m_Cond.wait_for( lock, std::chrono::seconds( 10 ), [&] { return m_nAtGate > 0; } );
	}

private:
	static unsigned ThreadFunc( void *p )
	{
		auto *pDevice = static_cast<CNullRenderDeviceT *>( p );
		pDevice->m_nRenderThreadId = ThreadGetCurrentId();
		pDevice->m_pThread->ThreadLoop();
		return 0;
	}
	static void Execute( CRenderDeviceBase *pBase, CCommandStream *pList, uint8_t bKeep )
	{
		auto *pDevice = static_cast<CNullRenderDeviceT *>( pBase );
		{
			std::unique_lock<std::mutex> lock( pDevice->m_Mutex );
			++pDevice->m_nAtGate;
			pDevice->m_Cond.notify_all();
			pDevice->m_Cond.wait( lock, [&] { return pDevice->m_bGateOpen; } );
			--pDevice->m_nAtGate;
		}
		bool bPresented = false;
		std::vector<uint32_t> ids;
		WalkCommandList( pList, !bKeep, [&]( const uint8_t *p, uint32_t nOpcode ) {
			if ( nOpcode == TEST_CMD_ID )
			{
				uint32_t nId;
				memcpy( &nId, p + 4, 4 );
				ids.push_back( nId );
			}
			else if ( nOpcode == RENDER_CMD_PRESENT )
			{
				bPresented = true;
			}
		} );
		if ( bPresented )
		{
			pDevice->m_pThread->ResolveDependencies();
			pDevice->m_pThread->IncrementCompletedFrameCount();
		}
		{
			std::lock_guard<std::mutex> lock( pDevice->m_Mutex );
			pDevice->m_Ran.insert( pDevice->m_Ran.end(), ids.begin(), ids.end() );
		}
		pDevice->m_Cond.notify_all();
	}

	uint32_t m_nQueueMode;
	THREAD *m_pThread = nullptr;
	std::mutex m_Mutex;
	std::condition_variable m_Cond;
	std::vector<uint32_t> m_Ran;
	bool m_bGateOpen = true;
	int m_nAtGate = 0;
};
typedef CNullRenderDeviceT<> CNullRenderDevice;
} // namespace rctest
