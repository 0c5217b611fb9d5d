// A render device without a graphics backend, for tests of the render core and of the
// backend's dispatcher: it starts a real render thread. With the default thread class
// it runs command lists with a small executor that handles the records the render core
// writes (signal event, byte copies, presents) and logs the test records it meets; with
// the backend's thread class the backend's dispatcher runs them. Its render contexts
// record what the device's own operations need and nothing more.
//
// Test records: opcode 2 (unassigned in the command set) with a u32 id at byte 4, 8
// bytes; a 4-byte RENDER_CMD_PRESENT marks a list as presenting without a swap chain.
// The base context's 24-byte present has its event signalled and counts as a present
// run; the 72-byte one also ends the present on its swap chain.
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
#include "rendercore/rendercontextbase.h"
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
	void OnIdle() override
	{
		m_nIdles.fetch_add( 1 );
		// A submission at the last moment before the thread raises its waiting flag.
		if ( CCommandStream *pList = m_pSubmitOnIdle.exchange( nullptr ) )
		{
			m_SubmittedOnIdle.store( std::chrono::steady_clock::now() );
			SubmitCommandBuffer( pList, 0, false );
		}
	}
	std::atomic<int> m_nIdles{ 0 };
	std::atomic<CCommandStream *> m_pSubmitOnIdle{ nullptr };
	std::atomic<std::chrono::steady_clock::time_point> m_SubmittedOnIdle{};
};

// The 72-byte present record the contexts write: swap-chain handle at 16, present id at
// 28, the device event at 64.
struct NullPresentRecord_t
{
	uint32_t m_nHeader;
	uint32_t m_nUnused;
	uint64_t m_pSwapChainObject;
	SwapChainHandle_t m_hSwapChain;
	uint32_t m_nPresentCountPlusOne;
	uint32_t m_nPresentId;
	uint8_t m_Unused[32];
	CDeviceEvent *m_pEvent;
};
static_assert( sizeof( NullPresentRecord_t ) == 72 );

// The context the null device hands out: the base's recording, submission, flush and
// present, with the backend's 72-byte present record and a byte-copy form of constant
// data.
class CNullRenderContext final : public CRenderContextBase
{
public:
	explicit CNullRenderContext( CRenderDeviceBase *pDevice ) : m_pDevice( pDevice ) {}
	~CNullRenderContext() override
	{
		if ( m_Cursor.m_pCurrentList )
		{
			CCommandStream *pList = m_Cursor.CloseCommandList( nullptr, 0 );
			FreeCommandListChunks( pList );
			ReleaseCommandBufferToPool( pList );
		}
	}

	void SetRenderTargets( const RenderTargetDesc_t &desc ) override { m_RenderTargets = desc; }
	CCommandStream *CloseCommandList() override
	{
		CCommandStream *pList = nullptr;
		if ( m_Cursor.m_pCurrentList )
			pList = m_Cursor.CloseCommandList( m_pOwner, m_pDevice->GetPresentCount() + 1 );
		ResetStateCache();
		return pList;
	}
	void SetVertexShader( CRenderResource *, uint32_t, const VsInputSignature_t * ) override {}
	void SetShader( int, CRenderResource * ) override {}
	void SetConstantBufferData( ConstantBufferHandle_t hBuffer, const void *pData, uint32_t nSize ) override
	{
		const auto *pBytes = static_cast<const uint8_t *>( pData );
		for ( uint32_t nDone = 0; nDone < nSize; )
		{
			uint32_t n = std::min<uint32_t>( nSize - nDone, MAX_RENDER_COMMAND_SIZE - 16 );
			uint8_t *p = m_Cursor.Reserve( 16 + n );
			RenderCmdCopyBytes_t rec{ MakeRenderCommandHeader( RENDER_CMD_COPY_BYTES, 16 + n ), int32_t( n ), hBuffer->Data() + nDone };
			memcpy( p, &rec, sizeof( rec ) );
			memcpy( p + 16, pBytes + nDone, n );
			m_Cursor.Advance( 16 + n );
			nDone += n;
		}
	}
	void FlushAndWaitForGpu() override { Flush(); }
	void ResetForReuse() override { ++m_nResets; }
	void RecordPresent( SwapChainHandle_t hSwapChain, uint32_t nPresentId ) override
	{
		NullPresentRecord_t rec{};
		rec.m_nHeader = RenderCommandHeader( RENDER_CMD_PRESENT );
		rec.m_hSwapChain = hSwapChain;
		rec.m_nPresentCountPlusOne = m_pDevice->GetPresentCount() + 1;
		rec.m_nPresentId = nPresentId;
		rec.m_pEvent = m_pDevice->SetRenderContextSubmitFrame();
		m_Cursor.Write( &rec, sizeof( rec ) );
	}

	RenderTargetDesc_t m_RenderTargets{};
	int m_nResets = 0;

private:
	CRenderDeviceBase *m_pDevice;
};

template <class THREAD = CNullRenderThread>
class CNullRenderDeviceT : public CRenderDeviceBase
{
public:
	explicit CNullRenderDeviceT( uint32_t nQueueMode = RENDER_QUEUE_THREADED ) : m_nQueueMode( nQueueMode ) { Start(); }
	~CNullRenderDeviceT() override
	{
		StopRenderThread();
		FreeRecycledRenderContexts();
		ReleaseSwapChains();
		FlushDeferredReleases();
		ShutdownDevice();
	}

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
		DestroyThreadObjectOnly();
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

	// ---- The backend's slots ----
	int GetRenderDeviceAPI() override { return 99; }
	IRenderContext *CreateRenderContext( uint32_t, uint32_t, uint32_t, uint32_t ) override
	{
		if ( m_bNoContexts )
			return nullptr;
		if ( IRenderContext *pContext = PopFreeRenderContext() )
			return pContext;
		return new CNullRenderContext( this );
	}
	void SubmitCommandLists( const RenderCommandListSubmit_t *pLists, int nCount ) override
	{
		for ( int i = 0; i < nCount; ++i )
			m_pThread->SubmitCommandBuffer( pLists[i].m_pList, pLists[i].m_bKeep, i + 1 < nCount );
	}
	void *CreateRasterizerStateObject( const RenderRasterizerStateDesc_t * ) override { return NewStateObject( 0 ); }
	void *CreateDepthStencilStateObject( const RenderDepthStencilStateDesc_t * ) override { return NewStateObject( 1 ); }
	void *CreateBlendStateObject( const RenderBlendStateDesc_t * ) override { return NewStateObject( 2 ); }
	// No input layouts and no queries: the neutral answers of a device without them.
	uint32_t CreateInputLayout( const char *, int32_t, const RenderInputLayoutField_t * ) override { return 0xFFFFFFFF; }
	CRenderQueryBase *CreateQuery( uint32_t ) override { return nullptr; }
	uint32_t GetQueryData( CRenderQueryBase *, uint64_t * ) override { return 0xFFFFFFFF; }
	void DestroyQuery( CRenderQueryBase * ) override {}

	// Backend state objects: distinct addresses, counted per kind.
	void *NewStateObject( int nKind )
	{
		m_nStateObjectsCreated[nKind].fetch_add( 1 );
		return reinterpret_cast<void *>( uintptr_t( 0x1000 ) * uintptr_t( m_nNextStateObject.fetch_add( 1 ) + 1 ) + uintptr_t( nKind ) );
	}
	int StateObjectsCreated( int nKind ) const { return m_nStateObjectsCreated[nKind].load(); }

	// ---- Test controls ----
	void SetNoContexts( bool b ) { m_bNoContexts = b; }
	void SetPresentCount( uint32_t n ) { m_nPresentCount.store( n ); }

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
	int PresentsRun() const { return m_nPresentsRun.load(); }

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
			else if ( nOpcode == RENDER_CMD_SIGNAL_EVENT )
			{
				RenderCmdSignalEvent_t rec;
				memcpy( &rec, p, sizeof( rec ) );
				rec.m_pEvent->Signal();
				rec.m_pEvent->Release();
			}
			else if ( nOpcode == RENDER_CMD_COPY_BYTES )
			{
				RenderCmdCopyBytes_t rec;
				memcpy( &rec, p, sizeof( rec ) );
				memcpy( rec.m_pDest, p + 16, size_t( rec.m_nBytes ) );
			}
			else if ( nOpcode == RENDER_CMD_PRESENT )
			{
				bPresented = true;
				uint32_t nSize = RenderCommandSizeOf( *reinterpret_cast<const uint32_t *>( p ) );
				if ( nSize == sizeof( RenderCmdPresentBase_t ) )
				{
					// The base context's present record: no swap chain to end.
					RenderCmdPresentBase_t rec;
					memcpy( &rec, p, sizeof( rec ) );
					if ( rec.m_pEvent )
					{
						rec.m_pEvent->Signal();
						rec.m_pEvent->Release();
					}
					pDevice->m_nPresentsRun.fetch_add( 1 );
				}
				else if ( nSize == sizeof( NullPresentRecord_t ) )
				{
					NullPresentRecord_t rec;
					memcpy( &rec, p, sizeof( rec ) );
					if ( rec.m_pEvent )
					{
						rec.m_pEvent->Signal();
						rec.m_pEvent->Release();
					}
					pDevice->EndPresent( rec.m_hSwapChain, rec.m_nPresentId, nullptr );
					pDevice->m_nPresentsRun.fetch_add( 1 );
				}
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
	std::atomic<bool> m_bNoContexts{ false };
	std::atomic<int> m_nStateObjectsCreated[3] = {};
	std::atomic<int> m_nNextStateObject{ 0 };
	std::atomic<int> m_nPresentsRun{ 0 };
};

typedef CNullRenderDeviceT<> CNullRenderDevice;
} // namespace rctest
