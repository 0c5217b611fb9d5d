// The render device base: construction and destruction, render contexts and their
// reuse, the temporary-context helpers, kicks and end of frame, device flags and
// commands, the registry of size-following objects, completion nodes and the buffer
// recycle lists.
#include "rendercore/renderdevicebase.h"

#include <cstring>
#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/rendercontextbase.h"
#include "rendercore/rendersystemlog.h"
#include "temporaryrendercontext.h"

// Set by the constructor and cleared by the destructor, so it names the device constructed last
// for as long as that one lives.
CRenderDeviceBase *g_pCurrentRenderDevice = nullptr;

ConVar r_fullscreen_gamma( "r_fullscreen_gamma", "2.2", 0x200000080, "Screen Gamma (only in fullscreen modes)" );
ConVar r_wait_on_present( "r_wait_on_present", "0", 0 );

namespace
{
// A completion node's block: the pool's link word, then the node.
struct CompletionNodeBlock_t
{
	// Must stay the first member: AllocateListNode casts a popped link straight to the block, and
	// the device's destructor frees the link's address as the heap block.
	TSLNodeBase_t m_Link;
	uint64_t m_nPad;
	RenderCompletionNode_t m_Node;
};
static_assert( sizeof( CompletionNodeBlock_t ) == 48 );

CompletionNodeBlock_t *NodeBlockOf( RenderCompletionNode_t *pNode )
{
	// 16 is the offset of m_Node, 8 bytes of link and 8 of padding: a node at 0x1010 has its block
	// at 0x1000. A change to the block's layout must change this number too.
	return reinterpret_cast<CompletionNodeBlock_t *>( reinterpret_cast<uint8_t *>( pNode ) - 16 );
}

// A node of the module's shared pool holding one pointer. The pool keeps its own link in
// the first word; the lock-free stack links through the second, so a popper that lost
// a race never reads a word that the pool or the node's next owner writes plainly.
struct SharedPoolNode_t
{
	void *m_pPoolWord;
	TSLNodeBase_t m_Link;
	void *m_pValue;
	uint64_t m_nValue;
};
static_assert( sizeof( SharedPoolNode_t ) == 32 );

SharedPoolNode_t *NodeOfLink( TSLNodeBase_t *pLink )
{
	// Steps back over m_pPoolWord, so the pool gets the same address from Free that it gave out in
	// Alloc.
	return reinterpret_cast<SharedPoolNode_t *>( reinterpret_cast<uint8_t *>( pLink ) - offsetof( SharedPoolNode_t, m_Link ) );
}

void PushValue( CTSListBase &list, void *pValue, uint64_t nValue = 0 )
{
	// The node only carries the pointer; pushing and popping never create or destroy the object it
	// points to.
	auto *pNode = static_cast<SharedPoolNode_t *>( g_ModuleNodePool.Alloc() );
	pNode->m_pValue = pValue;
	pNode->m_nValue = nValue;
	list.Push( &pNode->m_Link );
}

// Pops one value; false when the list is empty.
bool PopValue( CTSListBase &list, void **ppValue, uint64_t *pnValue = nullptr )
{
	TSLNodeBase_t *pLink = list.Pop();
	if ( !pLink )
		return false;
	SharedPoolNode_t *pNode = NodeOfLink( pLink );
	*ppValue = pNode->m_pValue;
	if ( pnValue )
		*pnValue = pNode->m_nValue;
	// Both fields are copied out before this call, because another thread may take and overwrite
	// the node as soon as the pool has it.
	g_ModuleNodePool.Free( pNode );
	return true;
}

// A recycled buffer block keeps its raw address and its size in front of it.
struct RecycledBufferHeader_t
{
	uint64_t m_nSize;
	void *m_pRaw;
};

// Valid only for a pointer made by TakeRecycledBuffer, which puts the 16-byte header directly in
// front of it.
RecycledBufferHeader_t *HeaderOf( void *p ) { return static_cast<RecycledBufferHeader_t *>( p ) - 1; }

void FreeRecycledBlock( void *p )
{
	// The heap must get back the address it handed out, not the aligned address inside that
	// allocation.
	g_pMemAlloc->Free( HeaderOf( p )->m_pRaw );
}

uint32_t ReadBigEndian32( const uint8_t *p )
{
	// The first byte is the most significant: 00 00 01 02 reads as 0x102 whatever the byte order
	// of the host.
	return uint32_t( p[0] ) << 24 | uint32_t( p[1] ) << 16 | uint32_t( p[2] ) << 8 | p[3];
}
uint64_t ReadBigEndian64( const uint8_t *p )
{
	return uint64_t( ReadBigEndian32( p ) ) << 32 | ReadBigEndian32( p + 4 );
}
} // namespace

// A write lock its owner may take again. The relaxed read is enough for the test: a thread finds
// its own id here only if it stored it itself, and any other value sends it to the real lock.
void CDeviceLock::LockForWrite()
{
	ThreadId_t nMe = ThreadGetCurrentId();
	if ( m_nOwner.load( std::memory_order_relaxed ) == nMe )
	{
		// Only the owning thread gets here, so the depth needs no atomic. Each nested lock needs
		// its own UnlockWrite.
		++m_nDepth;
		return;
	}
	m_Lock.LockForWrite();
	m_nOwner.store( nMe, std::memory_order_relaxed );
	m_nDepth = 1;
}

void CDeviceLock::UnlockWrite()
{
	// With two nested locks the first call takes the depth from 2 to 1 and keeps the lock; the
	// second reaches 0 and opens it.
	if ( --m_nDepth > 0 )
		return;
	// Cleared while the lock is still held; done afterwards, it could wipe out the id the next
	// owner has just stored.
	m_nOwner.store( 0, std::memory_order_relaxed );
	m_Lock.UnlockWrite();
}

CRenderDeviceBase::CRenderDeviceBase()
	: m_PresentEvent( false ),
	  m_nPresentCount( 0 ),
	  m_nDeviceFlags( 0 ),
	  m_hRenderThread( nullptr ),
	  m_nRenderThreadId( 0 ),
	  m_pRenderThread( nullptr ),
	  m_nAdapterIndex( -1 ),
	  m_RasterizerStates( 128 ),
	  m_DepthStencilStates( 128 ),
	  m_BlendStates( 128 ),
	  m_PendingNodePool( int( sizeof( PendingNode_t ) ), 32, 8, CUtlMemoryPoolBase::GROW_SLOW, "CRenderDeviceBase::PendingNodes" ),
	  m_hEventQueue( nullptr ),
	  m_bCreationFlag( 0 ),
	  m_GpuMemStatsCommand( this, "r_gpu_mem_stats", &CRenderDeviceBase::GpuMemStatsCommand, "Display GPU memory usage.", 0x4000000 ),
	  m_pCurrentDeviceEvent( nullptr ),
	  m_nMaxSwapChainWidth( 0 ),
	  m_nMaxSwapChainHeight( 0 ),
	  m_bPerFrameMemoryEnabled( false ),
	  m_pCurrentPerFrameStack( nullptr ),
	  m_pCommonRasterizerStates{},
	  m_pCommonDepthStencilStates{},
	  m_nCommonStencilRefs{},
	  m_pCommonBlendStates{},
	  m_pDefaultRasterizerState( nullptr ),
	  m_pDefaultDepthStencilState( nullptr ),
	  m_pDefaultBlendState( nullptr ),
	  m_nConstantBufferCount( 0 ),
	  m_nConstantBufferBytes( 0 ),
	  m_flLastGamma( 0.0f ),
	  m_flLastPresentTime( 0.0f ),
	  m_Reserved27{}
{
	static_assert( sizeof( PendingNode_t ) == 24 );
	// The device holds a reference to its current event from the start, so
	// SetRenderContextSubmitFrame has an old one to retire on its first call. The destructor
	// releases the last one.
	m_pCurrentDeviceEvent = CDeviceEvent::Create();
	g_pCurrentRenderDevice = this;
}

CRenderDeviceBase::~CRenderDeviceBase()
{
	// A device constructed later may have taken the pointer over; in that case it stays untouched.
	if ( g_pCurrentRenderDevice == this )
		g_pCurrentRenderDevice = nullptr;
	if ( m_pCurrentDeviceEvent )
		m_pCurrentDeviceEvent->Release();
	for ( CUtlVector<PerFrameStack_t> *pRecords : { &m_PerFrameStacksInUse, &m_PerFrameStacksFree } )
		for ( PerFrameStack_t &record : *pRecords )
			delete record.m_pStack;
	// Swap chains are released earlier (ReleaseSwapChains at shutdown): their destructors
	// may still call on the device.
	// Blocks the device still holds (normally freed at shutdown) go back to the heap,
	// without the backend, which is gone by now.
	void *p;
	for ( LockFreeStack_t &list : m_BufferRecycleLists )
		while ( PopValue( list.m_List, &p ) )
			FreeRecycledBlock( p );
	// Popping returns the list's nodes to the module pool. The contexts are not deleted here;
	// FreeRecycledRenderContexts is the call that does so.
	while ( PopValue( m_RecycledContexts.m_List, &p ) )
	{
	}
	ReleasePendingBlocks();
	for ( BlockQueue_t &pool : m_SingleElementPools )
		for ( ConstantBufferBlock_t *pBlock = pool.TakeAll(); pBlock; )
		{
			// The link lies inside the block, so it is read before the block is freed.
			ConstantBufferBlock_t *pNext = BlockQueue_t::Next( pBlock );
			g_pMemAlloc->Free( pBlock );
			pBlock = pNext;
		}
	for ( ConstantBufferBlock_t *pBlock = m_ReleasedIndividualBlocks.TakeAll(); pBlock; )
	{
		ConstantBufferBlock_t *pNext = BlockQueue_t::Next( pBlock );
		g_pMemAlloc->Free( pBlock );
		pBlock = pNext;
	}
	for ( ConstantBufferBlock_t *pHead : m_MultiElementPools )
		for ( ConstantBufferBlock_t *pBlock = pHead; pBlock; )
		{
			ConstantBufferBlock_t *pNext = pBlock->m_pNext;
			g_pMemAlloc->Free( pBlock );
			pBlock = pNext;
		}
	m_MultiElementPools.Purge();
	// The whole list is detached at once and walked privately. Each link is the first word of its
	// block, so its address is the one to free.
	for ( TSLNodeBase_t *pLink = m_CompletionNodePool.m_List.DetachAll(); pLink; )
	{
		TSLNodeBase_t *pNext = pLink->Next;
		g_pMemAlloc->Free( pLink );
		pLink = pNext;
	}
}

// ---- Render contexts and submission ----

void CRenderDeviceBase::ReleaseRenderContext( IRenderContext *pContext )
{
	if ( !pContext )
		return;
	// The context is reset before the push, since any thread may pop it right after. The cast
	// requires every context given back to derive from CRenderContextBase.
	static_cast<CRenderContextBase *>( pContext )->ResetForReuse();
	PushValue( m_RecycledContexts.m_List, pContext );
}

IRenderContext *CRenderDeviceBase::PopFreeRenderContext()
{
	void *p;
	// Null means that no context is waiting for reuse. A popped context belongs to the caller
	// until it is released again.
	return PopValue( m_RecycledContexts.m_List, &p ) ? static_cast<IRenderContext *>( p ) : nullptr;
}

void CRenderDeviceBase::FreeRecycledRenderContexts()
{
	while ( IRenderContext *pContext = PopFreeRenderContext() )
		delete pContext;
}

void CRenderDeviceBase::ReleaseCommandList( CCommandStream *pList )
{
	if ( pList )
		ReleaseCommandBufferToPool( pList );
}

RenderCompletionNode_t *CRenderDeviceBase::AllocateListNode( uint32_t nCount )
{
	// A null link stays null through the cast, so an empty pool falls through to the allocation
	// below.
	auto *pBlock = reinterpret_cast<CompletionNodeBlock_t *>( m_CompletionNodePool.m_List.Pop() );
	if ( !pBlock )
	{
		EarlyInit_Plin0();
		pBlock = static_cast<CompletionNodeBlock_t *>( g_pMemAlloc->Alloc( sizeof( CompletionNodeBlock_t ) ) );
		// Set for a fresh block only. A reused node keeps the head it was freed with, while the
		// count and touched index are set anew each time.
		pBlock->m_Node.m_pWaitingHead = nullptr;
	}
	pBlock->m_Node.m_nCount = nCount;
	pBlock->m_Node.m_nTouchedIndex = -1;
	return &pBlock->m_Node;
}

void CRenderDeviceBase::FreeListNode( RenderCompletionNode_t *pNode )
{
	// The block stays in the pool for the next AllocateListNode; its memory returns to the heap
	// only in the destructor.
	m_CompletionNodePool.m_List.Push( &NodeBlockOf( pNode )->m_Link );
}

// ---- Temporary contexts: work the device records itself ----


bool CRenderDeviceBase::Present( SwapChainHandle_t hSwapChain )
{
	// The id is the count before this present: with a count of 0 the present gets id 0, and the
	// next one gets 1.
	uint32_t nPresentId = m_nPresentCount.load( std::memory_order_acquire );
	HRenderTexture hColor = RENDER_TEXTURE_HANDLE_INVALID;
	GetSwapChainRenderTarget( &hColor, hSwapChain, false );
	uint32_t nResult;
	{
		// The braces end the temporary context before the count rises and EndFrame kicks the
		// render thread.
		CTemporaryRenderContext context( this, hColor );
		// Leaves before the count is raised, so the id is not used up and no end-of-frame work
		// runs.
		if ( !context )
			return false;
		nResult = context->Present( hSwapChain, nPresentId );
	}
	// Counts the attempt even when the context answered 0; that answer only decides the return
	// value.
	m_nPresentCount.fetch_add( 1, std::memory_order_acq_rel );
	EndFrame( 1 );
	// The render thread is synchronized first, so that the wait for pending presents follows the
	// work recorded above.
	if ( r_wait_on_present.GetInt() != 0 )
	{
		SyncWithRenderThread();
		WaitForPendingPresents( hSwapChain );
	}
	return nResult != 0;
}

// The host names the stage by number; the stages' own slots make and give back the objects.
CRenderResource *CRenderDeviceBase::CreateShader( int nShaderType, IRenderShaderBuffer *pBuffer )
{
	// The same number must be passed to DestroyShader, which sends the object to the matching
	// stage's slot.
	switch ( nShaderType )
	{
	case 0: return CreatePixelShader( pBuffer );
	case 1: return CreateVertexShader( pBuffer );
	case 2: return CreateGeometryShader( pBuffer );
	case 3: return CreateHullShader( pBuffer );
	case 4: return CreateDomainShader( pBuffer );
	case 5: return CreateType5Shader( pBuffer );
	default:
		Log_Warning( LOG_RENDERSYSTEM, "CreateShader: there is no shader type %d; no shader made.\n", nShaderType );
		return nullptr;
	}
}

void CRenderDeviceBase::DestroyShader( int nShaderType, CRenderResource *pShader )
{
	switch ( nShaderType )
	{
	case 0: DestroyPixelShader( pShader ); break;
	case 1: DestroyVertexShader( pShader ); break;
	case 2: DestroyGeometryShader( pShader ); break;
	case 3: DestroyHullShader( pShader ); break;
	case 4: DestroyDomainShader( pShader ); break;
	case 5: DestroyType5Shader( pShader ); break;
	default: Log_Warning( LOG_RENDERSYSTEM, "DestroyShader: there is no shader type %d; nothing given back.\n", nShaderType ); break;
	}
}

bool CRenderDeviceBase::SyncWithRenderThread()
{
	CTemporaryRenderContext context( this, RENDER_TEXTURE_HANDLE_INVALID );
	if ( !context )
		return false;
	// The flush runs, and its answer is taken, before the temporary context is destroyed on
	// return.
	return context->Flush();
}

bool CRenderDeviceBase::WaitForGPU( SwapChainHandle_t hSwapChain )
{
	HRenderTexture hColor = RENDER_TEXTURE_HANDLE_INVALID;
	GetSwapChainRenderTarget( &hColor, hSwapChain, false );
	CTemporaryRenderContext context( this, hColor );
	if ( !context )
		return false;
	// This call gives no result, so true means only that a context was obtained and the wait was
	// asked for.
	context->FlushAndWaitForGpu();
	return true;
}

// ---- Kicks, end of frame, events ----

bool CRenderDeviceBase::IsRenderThreadRunning() const
{
	const CRenderThreadBase *pThread = m_pRenderThread;
	if ( !pThread || pThread->IsStopped() )
		return false;
	// Only threaded mode needs a thread handle; in the other modes a render thread object that has
	// not stopped counts as running.
	return pThread->GetQueueMode() != RENDER_QUEUE_THREADED || m_hRenderThread != nullptr;
}

void CRenderDeviceBase::KickRenderThread()
{
	// In queued mode the caller's own thread runs the loop here; in any other mode the kick does
	// nothing.
	if ( m_pRenderThread && m_pRenderThread->GetQueueMode() == RENDER_QUEUE_QUEUED )
		m_pRenderThread->ThreadLoop();
}

void CRenderDeviceBase::EndFrame( uint32_t )
{
	// The kick comes first, so in queued mode the queued work runs before events are processed and
	// released constant buffers are freed.
	KickRenderThread();
	if ( g_pEventSystem && m_hEventQueue )
		g_pEventSystem->ProcessEvents( m_hEventQueue );
	FreeReleasedConstantBuffers();
	// Each state table is committed only when it reports a need, so a frame without one skips the
	// work.
	if ( m_RasterizerStates.NeedsCommit() )
		m_RasterizerStates.Commit();
	if ( m_DepthStencilStates.NeedsCommit() )
		m_DepthStencilStates.Commit();
	if ( m_BlendStates.NeedsCommit() )
		m_BlendStates.Commit();
	ReapRetiredSwapChains( false );
}

CDeviceEvent *CRenderDeviceBase::SetRenderContextSubmitFrame()
{
	// The lock covers only the exchange of the event; the old one is queued for deferred release
	// after the lock is open.
	m_DeviceLock.LockForWrite();
	CDeviceEvent *pOld = m_pCurrentDeviceEvent;
	m_pCurrentDeviceEvent = CDeviceEvent::Create();
	m_DeviceLock.UnlockWrite();
	QueueDeferredReleases( pOld );
	return pOld;
}

bool CRenderDeviceBase::InitDevice( int, uint32_t nFlags, int )
{
	// Keeps bit 0 alone: flags of 3 store 1, flags of 2 store 0.
	m_bCreationFlag = uint8_t( nFlags & 1 );
	// A repeated call keeps the existing queue instead of replacing it.
	if ( g_pEventSystem && !m_hEventQueue )
		m_hEventQueue = g_pEventSystem->CreateEventQueue();
	return true;
}

void CRenderDeviceBase::ShutdownDevice()
{
	void *p;
	for ( LockFreeStack_t &list : m_BufferRecycleLists )
		while ( PopValue( list.m_List, &p ) )
			FreeRecycledBlock( p );
	if ( g_pEventSystem && m_hEventQueue )
		g_pEventSystem->DestroyEventQueue( m_hEventQueue );
	// Cleared so that a second shutdown destroys nothing, EndFrame skips its events, and a later
	// InitDevice can create a new queue.
	m_hEventQueue = nullptr;
}

// ---- Flags and device commands ----

void CRenderDeviceBase::SetDeviceFlags( uint32_t nBits, bool bOn )
{
	// One atomic step per change, so threads that change different bits do not lose each other's
	// update. Clearing 0x4 from 0xC leaves 0x8.
	if ( bOn )
		m_nDeviceFlags.fetch_or( nBits, std::memory_order_acq_rel );
	else
		m_nDeviceFlags.fetch_and( ~nBits, std::memory_order_acq_rel );
}

void CRenderDeviceBase::ProcessDeviceCommand( const void *pMessage )
{
	if ( !pMessage )
		return;
	// A message is at least 12 bytes, a 4-byte code and an 8-byte payload, both big-endian. Code 1
	// with any nonzero payload sets flag 0x8, and with a zero payload clears it.
	const auto *p = static_cast<const uint8_t *>( pMessage );
	uint32_t nCode = ReadBigEndian32( p );
	uint64_t nPayload = ReadBigEndian64( p + 4 );
	switch ( nCode )
	{
	case 0: SetDeviceFlags( 0x4, nPayload != 0 ); break;
	case 1: SetDeviceFlags( 0x8, nPayload != 0 ); break;
	default: break;   // 4 asks the texture manager for a report, which arrives with it
	}
}

const char *CRenderDeviceBase::GetMultisampleTypeName( int nType )
{
	static const char *const s_Names[] = { "RENDER_MULTISAMPLE_NONE", "RENDER_MULTISAMPLE_2X", "RENDER_MULTISAMPLE_4X",
		"RENDER_MULTISAMPLE_6X", "RENDER_MULTISAMPLE_8X", "RENDER_MULTISAMPLE_16X" };
	if ( nType == RENDER_MULTISAMPLE_INVALID )
		return "RENDER_MULTISAMPLE_INVALID";
	// The names are indexed directly by type, so the table must keep the enum's order. The test
	// for negative values comes first.
	if ( nType >= 0 && nType < int( ARRAYSIZE( s_Names ) ) )
		return s_Names[nType];
	return "<unknown multisample type";
}

HRenderTexture CRenderDeviceBase::GetNullHandle( HRenderTexture *pOut )
{
	if ( pOut )
		*pOut = RENDER_TEXTURE_HANDLE_INVALID;
	return RENDER_TEXTURE_HANDLE_INVALID;
}

void CRenderDeviceBase::GpuMemStatsCommand( const CCommandContext &, const CCommand & )
{
	PrintGPUMemoryStats();
}

// ---- Objects that follow the swap-chain size ----

void CRenderDeviceBase::RegisterDeviceObject( IRenderDeviceObject *pObject )
{
	AUTO_LOCK( m_DeviceObjectsMutex );
	// Null and repeated registrations are ignored, so an object is listed once and a single
	// unregister removes it.
	if ( pObject && !m_DeviceObjects.HasElement( pObject ) )
		m_DeviceObjects.AddToTail( pObject );
}

void CRenderDeviceBase::UnregisterDeviceObject( IRenderDeviceObject *pObject )
{
	AUTO_LOCK( m_DeviceObjectsMutex );
	m_DeviceObjects.FindAndRemove( pObject );
}

void CRenderDeviceBase::NotifyDeviceObjectsResize( int nWidth, int nHeight )
{
	// Held across the callbacks, so another thread's unregister waits until the pass is over.
	AUTO_LOCK( m_DeviceObjectsMutex );
	// An object may register or unregister from inside the call: the count is read afresh.
	for ( int i = 0; i < m_DeviceObjects.Count(); ++i )
		m_DeviceObjects[i]->OnMaxSwapChainSizeChanged( nWidth, nHeight );
}

// ---- Buffer recycle lists ----

void *CRenderDeviceBase::TakeRecycledBuffer( int nKind, uint32_t nSize )
{
	if ( nKind < 0 || nKind > 1 )
		return nullptr;
	void *p;
	// Only the top block is tried. A list whose top is too small leads to a new allocation, even
	// if a larger block lies below it.
	if ( PopValue( m_BufferRecycleLists[nKind].m_List, &p ) )
	{
		// A block that fits is reused; a smaller one goes back for smaller requests.
		if ( HeaderOf( p )->m_nSize >= nSize )
			return p;
		PushValue( m_BufferRecycleLists[nKind].m_List, p );
	}
	// A request for zero bytes can still be met by a recycled block above, but never allocates
	// one.
	if ( nSize == 0 )
		return nullptr;
	EarlyInit_Plin0();
	// Room for the 16-byte header plus up to 15 bytes lost to alignment.
	void *pRaw = g_pMemAlloc->Alloc( size_t( nSize ) + sizeof( RecycledBufferHeader_t ) + 15 );
	if ( !pRaw )
		return nullptr;
	// Rounds up to 16 while leaving room for the header: raw 0x1008 plus 31 is 0x1027, masked to
	// 0x1020. The header then starts at 0x1010, still inside the allocation.
	uintptr_t nAligned = ( uintptr_t( pRaw ) + sizeof( RecycledBufferHeader_t ) + 15 ) & ~uintptr_t( 15 );
	void *pBlock = reinterpret_cast<void *>( nAligned );
	// Records the size asked for, without the alignment slack. It is not rewritten on reuse, so a
	// 256-byte block lent for 100 bytes still counts as 256 later.
	HeaderOf( pBlock )->m_nSize = nSize;
	HeaderOf( pBlock )->m_pRaw = pRaw;
	return pBlock;
}

void CRenderDeviceBase::GiveRecycledBuffer( int nKind, void *p )
{
	if ( nKind < 0 || nKind > 1 || !p )
		return;
	// The list takes the block over, so the caller must not touch it again. Its header must be
	// intact, as the next take reads the size from it.
	PushValue( m_BufferRecycleLists[nKind].m_List, p );
}
