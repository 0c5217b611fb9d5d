// What the device gives back without the render thread: a command list released
// unexecuted (its chunks, its texture updates' data through their callbacks or to
// per-frame memory, its buffer updates' per-frame memory, its signals' event
// references), and the pending releases,
// which host threads add to while the frame ends.
#include "tests/gl/devicegl/devicegl_fixture.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "gl/dynamicbuffermgrgl.h"
#include "gl/rendercommandsgl.h"
#include "gl/shadergl.h"

namespace
{
struct ReleaseCounter_t
{
	std::atomic<int> m_nCalls{ 0 };
	std::vector<const void *> m_Data;
};

// The shape of a record callback whose function part is a plain function.
void CountRelease( void *pThis, const void *pData )
{
	auto *pCounter = static_cast<ReleaseCounter_t *>( pThis );
	pCounter->m_nCalls.fetch_add( 1 );
	pCounter->m_Data.push_back( pData );
}

int64_t ChunksInUse()
{
	CommandPoolStats_t stats = GetCommandPoolStats();
	return stats.m_nChunksAllocated - stats.m_nChunksFree;
}
} // namespace

TEST_F( DeviceGLObjectsTest, ReleasedUnexecutedListGivesBackEveryChunkAndCallback )
{
	const int64_t nChunksBefore = ChunksInUse();
	ReleaseCounter_t counter;
	CCommandRecordCursor cursor;
	constexpr int kUpdates = 24;   // 136 bytes each: the list spans several chunks
	std::vector<const void *> given;
	for ( int i = 0; i < kUpdates; ++i )
	{
		RenderCmdUpdateTexture_t rec{};
		rec.m_nHeader = RenderCommandHeader( RENDER_CMD_UPDATE_TEXTURE );
		if ( i % 3 == 0 )
		{
			// Without a callback the data is per-frame memory of the device.
			rec.m_pData = m_pDevice->AllocPerFrameMemory( 64 );
		}
		else
		{
			rec.m_pData = reinterpret_cast<const void *>( uintptr_t( 0x1000 + i ) );
			rec.m_Callback.m_pObject = uint64_t( uintptr_t( &counter ) );
			rec.m_Callback.m_pMemberFunction = uint64_t( uintptr_t( &CountRelease ) );
			given.push_back( rec.m_pData );
		}
		ASSERT_TRUE( cursor.Write( &rec, sizeof( rec ) ) );
		RenderCmdUpdateBufferObject_t update{};
		update.m_nHeader = RenderCommandHeader( RENDER_CMD_UPDATE_BUFFER_OBJECT );
		update.m_pData = m_pDevice->AllocPerFrameMemory( 32 );
		ASSERT_TRUE( cursor.Write( &update, sizeof( update ) ) );
	}
	// A flush's signal: the reference the record carries goes back, and the event stays
	// unset, so that the flush does not report work done that never ran.
	CDeviceEvent *pEvent = CDeviceEvent::Create();
	pEvent->AddRef();
	RenderCmdSignalEvent_t signal{ RenderCommandHeader( RENDER_CMD_SIGNAL_EVENT ), 0, pEvent };
	ASSERT_TRUE( cursor.Write( &signal, sizeof( signal ) ) );
	CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
	ASSERT_GT( ChunksInUse() - nChunksBefore, 4 );

	m_pDevice->ReleaseCommandList( pList );
	EXPECT_EQ( ChunksInUse(), nChunksBefore );
	EXPECT_EQ( counter.m_nCalls.load(), int( given.size() ) );
	EXPECT_EQ( counter.m_Data, given );   // in record order, each with its own data
	EXPECT_EQ( pEvent->GetRefCount(), 1u );
	EXPECT_FALSE( pEvent->Wait( 0 ) );
	pEvent->Release();
	// A list with nothing recorded is given back as it is.
	m_pDevice->ReleaseCommandList( AllocCommandBuffer() );
	m_pDevice->ReleaseCommandList( nullptr );
	EXPECT_EQ( ChunksInUse(), nChunksBefore );
}

// A present given back unrun, in the GL context's form and in the base's: the frame's
// completion event loses the reference the record holds and stays unset (the frame was
// never shown); the records around it are walked on as usual.
TEST_F( DeviceGLObjectsTest, ReleasedUnexecutedPresentGivesBackItsEvent )
{
	const int64_t nChunksBefore = ChunksInUse();
	CDeviceEvent *pGL = CDeviceEvent::Create();
	CDeviceEvent *pBase = CDeviceEvent::Create();
	ReleaseCounter_t counter;
	CCommandRecordCursor cursor;
	RenderCmdPresent_t present{};
	present.m_nHeader = RenderCommandHeader( RENDER_CMD_PRESENT );
	present.m_bSkipSwap = 1;
	present.m_pEvent = pGL;
	pGL->AddRef();
	ASSERT_TRUE( cursor.Write( &present, sizeof( present ) ) );
	RenderCmdPresentBase_t base{ RENDER_CMD_PRESENT_BASE_HEADER, 1, 0, 0, pBase };
	pBase->AddRef();
	ASSERT_TRUE( cursor.Write( &base, sizeof( base ) ) );
	// Behind both presents: a record whose release is seen, so the walk stepped over them right.
	RenderCmdUpdateTexture_t update{};
	update.m_nHeader = RenderCommandHeader( RENDER_CMD_UPDATE_TEXTURE );
	update.m_pData = reinterpret_cast<const void *>( uintptr_t( 0x3000 ) );
	update.m_Callback.m_pObject = uint64_t( uintptr_t( &counter ) );
	update.m_Callback.m_pMemberFunction = uint64_t( uintptr_t( &CountRelease ) );
	ASSERT_TRUE( cursor.Write( &update, sizeof( update ) ) );
	// A present without an event (the device had none to give) is stepped over as well.
	present.m_pEvent = nullptr;
	ASSERT_TRUE( cursor.Write( &present, sizeof( present ) ) );

	m_pDevice->ReleaseCommandList( cursor.CloseCommandList( nullptr, 0 ) );
	EXPECT_EQ( ChunksInUse(), nChunksBefore );
	EXPECT_EQ( counter.m_nCalls.load(), 1 );
	for ( CDeviceEvent *pEvent : { pGL, pBase } )
	{
		EXPECT_EQ( pEvent->GetRefCount(), 1u );
		EXPECT_FALSE( pEvent->Wait( 0 ) );
		pEvent->Release();
	}
}

// A signal record sets its event only once the render thread has run the rest of its
// list and given the list back: a thread woken by a flush finds the flushed list's
// chunks and the list itself back in the pools, with nothing to wait for.
TEST_F( DeviceGLObjectsTest, SignalIsSetOnceItsListIsGivenBack )
{
	auto listsInUse = [] {
		CommandPoolStats_t stats = GetCommandPoolStats();
		return stats.m_nListsAllocated - stats.m_nListsFree;
	};
	// After the signal: a callback that takes its time, then records over several chunks.
	struct SlowCallback final : IRenderThreadCallback
	{
		std::atomic<bool> m_bDone{ false };
		void Run() override
		{
			ThreadSleep( 50 );
			m_bDone.store( true );
		}
	} slow;
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	const int64_t nChunksBefore = ChunksInUse();
	const int64_t nListsBefore = listsInUse();
	CDeviceEvent *pEvent = CDeviceEvent::Create();
	pEvent->AddRef();
	CCommandRecordCursor cursor;
	RenderCmdSignalEvent_t signal{ RenderCommandHeader( RENDER_CMD_SIGNAL_EVENT ), 0, pEvent };
	ASSERT_TRUE( cursor.Write( &signal, sizeof( signal ) ) );
	RenderCmdCallback_t run{ RenderCommandHeader( RENDER_CMD_RUN_CALLBACK ), 0, &slow };
	ASSERT_TRUE( cursor.Write( &run, sizeof( run ) ) );
	for ( int i = 0; i < 400; ++i )
	{
		uint32_t nHeader = ( 4u << 16 ) | RENDER_CMD_INPUT_LAYOUT_HOOK;
		ASSERT_TRUE( cursor.Write( &nHeader, sizeof( nHeader ) ) );
	}
	CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
	ASSERT_GT( ChunksInUse() - nChunksBefore, 2 );
	m_pThread->SubmitCommandBuffer( pList, 0, false );

	ASSERT_TRUE( pEvent->Wait( 10000 ) );
	EXPECT_TRUE( slow.m_bDone.load() );
	EXPECT_EQ( ChunksInUse(), nChunksBefore );
	EXPECT_EQ( listsInUse(), nListsBefore );
	pEvent->Release();   // the thread drops its own reference right after the signal
}

// A list submitted once the render thread is gone (shutdown records destroys after it)
// is given back with its chunks; a kept list stays its holder's.
TEST_F( DeviceGLObjectsTest, ListSubmittedWithoutARenderThreadIsGivenBack )
{
	auto listsInUse = [] {
		CommandPoolStats_t stats = GetCommandPoolStats();
		return stats.m_nListsAllocated - stats.m_nListsFree;
	};
	auto recordOne = [] {
		CCommandRecordCursor cursor;
		uint32_t nHeader = ( 4u << 16 ) | RENDER_CMD_INPUT_LAYOUT_HOOK;
		EXPECT_TRUE( cursor.Write( &nHeader, sizeof( nHeader ) ) );
		return cursor.CloseCommandList( nullptr, 0 );
	};
	// The sync returns once the thread has given its list back: the counts hold from here.
	ASSERT_TRUE( m_pDevice->SyncWithRenderThread() );
	m_pDevice->SetRenderThreadGL( nullptr, nullptr );
	const int64_t nChunksBefore = ChunksInUse();
	const int64_t nListsBefore = listsInUse();
	CCommandStream *pKept = recordOne();
	RenderCommandListSubmit_t submits[2] = { { recordOne(), 0 }, { pKept, 1 } };
	PlinTest_CaptureLog( true );
	m_pDevice->SubmitCommandLists( submits, 2 );
	EXPECT_NE( PlinTest_TakeLogText().find( "without a render thread" ), std::string::npos );
	PlinTest_CaptureLog( false );
	EXPECT_EQ( listsInUse(), nListsBefore + 1 );
	m_pDevice->ReleaseCommandList( pKept );
	EXPECT_EQ( listsInUse(), nListsBefore );
	EXPECT_EQ( ChunksInUse(), nChunksBefore );
	m_pDevice->SetRenderThreadGL( m_pThread, m_hThread );
}

// Destroys from host threads while frames end: every shader reaches its final release
// once (its destroy record), none is lost or released twice.
TEST_F( DeviceGLObjectsTest, PendingReleasesTakeDestroysFromOtherThreadsDuringEndFrame )
{
	constexpr int kShaders = 200;
	std::vector<CRenderResource *> shaders;
	static const char s_Text[] = "#version 330 core\nvoid main() {}\n";
	for ( int i = 0; i < kShaders; ++i )
	{
		IRenderShaderBuffer *pBuffer = m_pDevice->CreateRenderShaderBuffer( reinterpret_cast<const uint8_t *>( s_Text ), sizeof( s_Text ) );
		shaders.push_back( m_pDevice->CreatePixelShader( pBuffer ) );
		delete pBuffer;
		ASSERT_NE( shaders.back(), nullptr );
	}
	std::atomic<bool> bDone{ false };
	std::thread destroyer( [&] {
		for ( CRenderResource *pShader : shaders )
			m_pDevice->DestroyPixelShader( pShader );
		bDone = true;
	} );
	while ( !bDone )
		m_pDevice->EndFrame( 0 );
	destroyer.join();
	m_pDevice->EndFrame( 0 );
	EXPECT_EQ( m_pDevice->PendingReleaseCount(), 0 );
	EXPECT_EQ( CountSeen( RENDER_CMD_DESTROY_PIXEL_SHADER ), kShaders );
	// The noting handler stands in for the one that deletes them.
	for ( CRenderResource *pShader : shaders )
		delete pShader;
}

// Lists the render thread can no longer run when it ends (parked on a completion that
// never came, or queued after its loop ended) are given back with everything their
// records hold: chunks, constant-buffer blocks, per-frame memory and callbacks.
TEST_F( DeviceGLObjectsTest, SweepGivesBackListsTheEndedThreadCanNoLongerRun )
{
	const int64_t nChunksBefore = ChunksInUse();
	const uint32_t nBuffersBefore = m_pDevice->ConstantBufferCount();
	const int nStacksBefore = m_pDevice->PerFrameStacksInUse();
	ReleaseCounter_t counter;
	int nCallbacks = 0;
	std::vector<void *> backendObjects;
	auto recordList = [&]( RenderCompletionNode_t *pWaitFor ) {
		CCommandRecordCursor cursor;
		for ( int i = 0; i < 8; ++i )
		{
			RenderCmdUpdateTexture_t update{};
			update.m_nHeader = RenderCommandHeader( RENDER_CMD_UPDATE_TEXTURE );
			update.m_pData = reinterpret_cast<const void *>( uintptr_t( 0x2000 + i ) );
			update.m_Callback.m_pObject = uint64_t( uintptr_t( &counter ) );
			update.m_Callback.m_pMemberFunction = uint64_t( uintptr_t( &CountRelease ) );
			EXPECT_TRUE( cursor.Write( &update, sizeof( update ) ) );
			++nCallbacks;
			RenderCmdUpdateBufferObject_t buffer{};
			buffer.m_nHeader = RenderCommandHeader( RENDER_CMD_UPDATE_BUFFER_OBJECT );
			buffer.m_pData = m_pDevice->AllocPerFrameMemory( 48 );
			EXPECT_TRUE( cursor.Write( &buffer, sizeof( buffer ) ) );
		}
		RenderCmdObject_t<ConstantBufferBlock_t> upload = { RenderCommandHeader( RENDER_CMD_UPLOAD_CONSTANT_BUFFER ), 0,
			m_pDevice->AllocatePooledConstantBuffer( 1, 64, 64, ConstantBufferSizeClass( 64 ), 0 ) };
		EXPECT_NE( upload.m_pObject, nullptr );
		backendObjects.push_back( upload.m_pObject->m_pBackendObject );
		EXPECT_TRUE( cursor.Write( &upload, sizeof( upload ) ) );
		CCommandStream *pList = cursor.CloseCommandList( nullptr, 0 );
		if ( pWaitFor )
			pList->m_Dependencies.AddToTail( pWaitFor );
		return pList;
	};
	// Parked on a node whose one completion never comes.
	RenderCompletionNode_t *pNever = m_pDevice->AllocateListNode( 1 );
	RenderCommandListSubmit_t parked = { recordList( pNever ), 0 };
	m_pDevice->SubmitCommandLists( &parked, 1 );
	EXPECT_TRUE( m_pDevice->SyncWithRenderThread() );
	EXPECT_EQ( m_pThread->TouchedNodeCount(), 1 );
	EXPECT_GT( m_pDevice->PerFrameStacksInUse(), nStacksBefore );
	// Queued once the loop has ended.
	m_pThread->Stop();
	ASSERT_TRUE( m_pThread->IsThreadJoined() );
	RenderCommandListSubmit_t queued = { recordList( nullptr ), 0 };
	m_pDevice->SubmitCommandLists( &queued, 1 );
	EXPECT_EQ( m_pThread->QueuedCount(), 1 );

	PlinTest_CaptureLog( true );
	EXPECT_EQ( m_pDevice->SweepSubmittedLists(), 2 );
	EXPECT_NE( PlinTest_TakeLogText().find( "2 command lists could not run" ), std::string::npos );
	PlinTest_CaptureLog( false );
	EXPECT_EQ( m_pThread->QueuedCount(), 0 );
	EXPECT_EQ( m_pThread->TouchedNodeCount(), 0 );
	// The node it touched went back to the device with the sweep.
	EXPECT_EQ( ChunksInUse(), nChunksBefore );
	EXPECT_EQ( counter.m_nCalls.load(), nCallbacks );
	EXPECT_EQ( m_pDevice->PerFrameStacksInUse(), nStacksBefore );
	// The two blocks went to the released-block queue, from which the flush frees them.
	m_pDevice->FlushDeferredReleases();
	EXPECT_EQ( m_pDevice->ConstantBufferCount(), nBuffersBefore );
	// Their GL objects' destroy records cannot run on the ended thread either.
	EXPECT_EQ( m_pDevice->SweepSubmittedLists(), int( backendObjects.size() ) );
	for ( void *pObject : backendObjects )
		delete static_cast<CConstantBufferGL *>( pObject );
}

// A render thread handed back while it runs first runs everything submitted to it.
TEST_F( DeviceGLObjectsTest, DetachingARunningRenderThreadRunsWhatWasSubmitted )
{
	// A slow handler: without the sweep, most of the lists would still be queued.
	m_pThread->SetHandler( RENDER_CMD_INPUT_LAYOUT_HOOK, []( CRenderThreadGL *, const uint8_t *pRecord, uint8_t ) {
		ThreadSleep( 1 );
		std::lock_guard<std::mutex> lock( s_Mutex );
		s_Seen.push_back( { RENDER_CMD_INPUT_LAYOUT_HOOK, nullptr } );
		( void )pRecord;
	} );
	constexpr int kLists = 40;
	for ( int i = 0; i < kLists; ++i )
	{
		CCommandRecordCursor cursor;
		uint32_t nHeader = ( 4u << 16 ) | RENDER_CMD_INPUT_LAYOUT_HOOK;
		ASSERT_TRUE( cursor.Write( &nHeader, sizeof( nHeader ) ) );
		RenderCommandListSubmit_t submit = { cursor.CloseCommandList( nullptr, 0 ), 0 };
		m_pDevice->SubmitCommandLists( &submit, 1 );
	}
	m_pDevice->SetRenderThreadGL( nullptr, nullptr );
	size_t nSeen;
	{
		std::lock_guard<std::mutex> lock( s_Mutex );
		nSeen = s_Seen.size();
	}
	EXPECT_EQ( nSeen, size_t( kLists ) );
	EXPECT_EQ( m_pThread->QueuedCount(), 0 );
	m_pDevice->SetRenderThreadGL( m_pThread, m_hThread );
}
