// The backend-independent half of the render device. The backend's device derives from
// it and fills the slots that need the graphics API. It owns what every backend shares:
// handing out and recycling render contexts, helpers that record small command lists
// on a temporary context, kicks of the render thread, the device's event queue, the
// device flags, the registry of objects that follow the swap-chain size, the swap-chain
// list, the state-object caches, device fences and events, present pacing, per-frame
// memory, constant buffers and deferred releases.
//
// Threads: host threads call the device from anywhere; the render thread calls
// EndPresent and gives completion nodes back; EndFrame runs on the presenting thread.
#pragma once

#include <atomic>
#include <cstdint>
#include "plin0/threadtools.h"
#include "plin1/convar.h"
#include "plin1/ieventsystem.h"
#include "plin1/mempool.h"
#include "plin1/memstack.h"
#include "plin1/tslist.h"
#include "plin1/utllinkedlist.h"
#include "plin1/utlvector.h"
#include "rendercore/commandstream.h"
#include "rendercore/constantbuffer.h"
#include "rendercore/devicefence.h"
#include "rendercore/irenderdevice.h"
#include "rendercore/renderthreadbase.h"
#include "rendercore/stubqueue.h"
#include "rendercore/swapchainbase.h"

class CRenderDeviceBase;
class CRenderResource;

// The module's current render device: what fences, swap chains and contexts reach.
extern CRenderDeviceBase *g_pCurrentRenderDevice;
// The gamma fullscreen presents apply.
extern ConVar r_fullscreen_gamma;

// A writer-recursive reader/writer lock: the device lock.
class CDeviceLock
{
public:
	void LockForWrite();
	void UnlockWrite();

private:
	CThreadRWLock_FastRead m_Lock;
	std::atomic<ThreadId_t> m_nOwner{ 0 };
	int32_t m_nDepth = 0;
};

class CRenderDeviceBase : public IRenderDevice
{
public:
	CRenderDeviceBase();

	// ---- IRenderDevice ----
	// Swap chains need the backend: the base makes none.
	SwapChainHandle_t CreateSwapChain( PlatWindow_t, void *, const RenderSwapChainDesc_t *, const char * ) override { return nullptr; }
	bool ResizeSwapChain( SwapChainHandle_t, const RenderSwapChainDesc_t * ) override { return true; }
	void Reserved7() override {}
	void Reserved8() override {}
	int GetAdapterIndex() override { return m_nAdapterIndex; }
	bool Reserved12() override { return true; }
	int GetSwapChainDepthFormat( SwapChainHandle_t ) override { return -1; }
	void SetSwapChainAsRenderTarget( SwapChainHandle_t ) override {}
	void DestroySwapChain( SwapChainHandle_t hSwapChain ) override;
	const RenderSwapChainDesc_t &GetSwapChainInfo( SwapChainHandle_t hSwapChain ) override;
	void *GetSwapChainOsSpecificHandle( SwapChainHandle_t hSwapChain ) override;
	PlatWindow_t GetSwapChainWindow( SwapChainHandle_t hSwapChain ) override;
	int GetSwapChainFormat( SwapChainHandle_t hSwapChain ) override;
	void GetSwapChainSize( SwapChainHandle_t hSwapChain, int *pWidth, int *pHeight ) override;
	bool GetDeviceCreationFlag() override { return m_bCreationFlag != 0; }
	const char *GetShaderVersionString( int ) override { return ""; }
	bool Present( SwapChainHandle_t hSwapChain ) override;
	bool SyncWithRenderThread() override;
	bool WaitForGPU( SwapChainHandle_t hSwapChain ) override;
	void *Reserved27() override { return m_Reserved27; }
	const RasterizerStateEntry_t *FindOrCreateRasterizerState( const RenderRasterizerStateDesc_t &desc ) override;
	const DepthStencilStateEntry_t *FindOrCreateDepthStencilState( const RenderDepthStencilStateDesc_t &desc ) override;
	const BlendStateEntry_t *FindOrCreateBlendState( const RenderBlendStateDesc_t &desc ) override;
	IRenderContext *GetRenderContext( uint32_t a = 0, uint32_t b = 0 ) override { return CreateRenderContext( a, b, 0, 0 ); }
	void ReleaseRenderContext( IRenderContext *pContext ) override;
	void ReleaseCommandList( CCommandStream *pList ) override;
	RenderCompletionNode_t *AllocateListNode( uint32_t nCount ) override;
	ConstantBufferHandle_t CreateConstantBuffer( int nUsage, uint32_t nSize, const void *pData ) override;
	ConstantBufferHandle_t CreateConstantBufferEx( int nUsage, uint32_t nSize, uint32_t nCount, uint32_t nFlags ) override;
	void DestroyConstantBuffer( ConstantBufferHandle_t hBuffer ) override;
	int GetConstantBufferUsage( ConstantBufferHandle_t hBuffer ) override;
	uint32_t GetConstantBufferSize( ConstantBufferHandle_t hBuffer ) override;
	uint32_t GetConstantBufferLayout( ConstantBufferHandle_t hBuffer, uint32_t *pStride, uint32_t *pCount ) override;
	void Reserved58() override {}
	void SetDeviceFlags( uint32_t nBits, bool bOn ) override;
	bool HasDeviceFlags( uint32_t nBits ) override { return ( GetDeviceFlags() & nBits ) != 0; }
	uint32_t GetDeviceFlags() override { return m_nDeviceFlags.load( std::memory_order_acquire ); }
	const char *GetMultisampleTypeName( int nType ) override;
	void GetSwapChainRenderTarget( HRenderTexture *pOut, SwapChainHandle_t hSwapChain, bool bDepth ) override;
	int Reserved85() override { return 0; }
	void Reserved86() override {}
	HRenderTexture GetNullHandle( HRenderTexture *pOut ) override;
	int Reserved100() override { return 0; }
	uint64_t QueryInternalPointer( uint32_t ) override { return 0; }
	uintptr_t MapHandle( uintptr_t hHandle ) override { return hHandle; }
	bool IsSwapChainVisible( SwapChainHandle_t hSwapChain ) override;
	void RegisterDeviceObject( IRenderDeviceObject *pObject ) override;
	void UnregisterDeviceObject( IRenderDeviceObject *pObject ) override;
	void GetMaxSwapChainSize( int *pWidth, int *pHeight ) override;
	ThreadHandle_t GetDeviceObjectA() override { return m_hRenderThread; }
	ThreadId_t GetDeviceObjectB() override { return m_nRenderThreadId; }
	void WaitForPendingPresents( SwapChainHandle_t hSwapChain ) override;
	void ReconfigureSwapChainWindow( SwapChainHandle_t hSwapChain, PlatWindow_t hWindow, RenderSwapChainDesc_t desc ) override;
	int Reserved115() override { return 0; }
	int Reserved116() override { return 1; }
	int Reserved117() override { return 1; }
	float Reserved118() override { return 1.0f; }
	float GetLastPresentTime() override { return m_flLastPresentTime.load( std::memory_order_acquire ); }
	// The backend's resources: a device without them answers neutral values.
	void PrintDeviceCaps() override {}
	void SetHardwareGammaRamp( int, uint8_t, float, float, float, float ) override {}
	IRenderShaderBuffer *CreateRenderShaderBuffer( const uint8_t *, uint32_t ) override { return nullptr; }
	CRenderResource *CreateShader( int nShaderType, IRenderShaderBuffer *pBuffer ) override;
	void DestroyShader( int nShaderType, CRenderResource *pShader ) override;
	void DestroyInputLayout( uint32_t ) override {}
	void ConcatentateInputLayouts( uint32_t nVariants, uint32_t *pOutHandles, uint32_t, const uint32_t * ) override
	{
		for ( uint32_t i = 0; i < nVariants; ++i )
			pOutHandles[i] = 0xFFFFFFFF;
	}
	int32_t GetInputLayoutFields( uint32_t, const RenderInputLayoutField_t **ppFields, int32_t *pCount ) override
	{
		*ppFields = nullptr;
		*pCount = 0;
		return 0;
	}
	CVertexBufferBase *CreateVertexBuffer( uint32_t, const RenderBufferDesc_t * ) override { return nullptr; }
	CVertexBufferBase *CreateVertexBufferWithData( uint32_t, const RenderBufferDesc_t *, int32_t, const RenderInputLayoutField_t * ) override
	{
		return nullptr;
	}
	CVertexBufferBase *CreateVertexBufferEx( uint32_t, const RenderBufferDesc_t *, uint32_t ) override { return nullptr; }
	void DestroyVertexBuffer( CVertexBufferBase * ) override {}
	CIndexBufferBase *CreateIndexBuffer( uint32_t, const RenderBufferDesc_t * ) override { return nullptr; }
	void DestroyIndexBuffer( CIndexBufferBase * ) override {}
	const char *GetVertexBufferInfo( CVertexBufferBase *, RenderBufferInfo_t *pOut ) override { return InvalidBufferInfo( pOut ); }
	const char *GetIndexBufferInfo( CIndexBufferBase *, RenderBufferInfo_t *pOut ) override { return InvalidBufferInfo( pOut ); }
	bool CopyTextureRect( HRenderTexture, const RenderTextureRect_t *, int, int, const RenderTextureRect_t *, void *, uint32_t, uint32_t ) override
	{
		return false;
	}
	// Texture services (the module's texture manager and sprite-sheet cache).
	HRenderTexture FindOrCreateTexture( HRenderTexture *pOut, const char *pszName, bool bResourceName, const TextureCreationInfo_t &info,
		const TextureSpecification_t *pDataSpec, const void *pData, uint32_t nDataSize, uint8_t nUploadArgument ) override;
	HRenderTexture GetFallbackTexture( HRenderTexture *pOut, int8_t nNumber ) override;
	HRenderTexture FindOrLoadTextureByName( HRenderTexture *pOut, const char *pszName, uint32_t nLoadMode ) override;
	HRenderTexture FindOrLoadTextureById( HRenderTexture *pOut, uint64_t nId, uint32_t nLoadMode ) override;
	void *GetTextureRecordPointer( HRenderTexture hTexture ) override;
	void RequestTextureLoad( HRenderTexture hTexture, uint32_t nValue ) override;
	void RequestTextureEviction( HRenderTexture hTexture, uint32_t a, uint32_t b, uint32_t c ) override;
	int GetTextureStatusFlag( HRenderTexture hTexture ) override;
	TextureSpecification_t GetTextureInfo( HRenderTexture hTexture ) override;
	TextureSpecification_t GetTextureDesc( HRenderTexture hTexture ) override;
	void GetTextureFloat3( HRenderTexture hTexture, float *pOut3 ) override;
	uint32_t GetTextureSlotValue( HRenderTexture hTexture ) override;
	uint32_t GetTextureDescValue( HRenderTexture hTexture ) override;
	bool GetTextureDescFlagA( HRenderTexture hTexture ) override;
	bool GetTextureDescFlagB( HRenderTexture hTexture ) override;
	void IncrementTextureUseCount( HRenderTexture hTexture ) override;
	void DecrementTextureUseCount( HRenderTexture hTexture ) override;
	bool GetTextureDescFlagC( HRenderTexture hTexture ) override;
	bool IsTextureFullyLoaded( HRenderTexture hTexture ) override;
	void AppendTextureListEntry( ITextureListener *pListener ) override;
	void RemoveTextureListEntry( ITextureListener *pListener ) override;
	void GetTextureSize( const RenderTargetDesc_t &desc, int *pWidth, int *pHeight ) override;
	bool IsTextureAvailable( HRenderTexture hTexture ) override;
	void GetTextureRegistryEntry( HRenderTexture hTexture, SwapChainHandle_t *pSwapChain, int *pIndex ) override;
	uint64_t GetTextureMemorySize( const TextureSpecification_t &spec ) override;
	bool LookupSheetData( HRenderTexture hTexture, HRenderTexture *pCacheTexture, float *pUV, uint32_t *pSequenceCount ) override;
	void GetSheetCacheTextureSize( int *pWidth, int *pHeight ) override;
	bool UploadSheetData() override;
	HRenderTexture GetSheetCacheTexture( HRenderTexture *pOut ) override;
	CTextureManagerBase *SetTextureManagerOption( uint32_t nFrames ) override;
	uint32_t GetTextureManagerCounter() override;
	void PrintDeviceStats( CUtlInlineString *pBuffer ) override;
	uint32_t GetGLTextureName( HRenderTexture, uint8_t ) override { return 0; }
	uint32_t GetLastSheetUploadFrame() override { return m_nLastSheetResetFrame.load( std::memory_order_acquire ); }
	int GetTextureUseCount( HRenderTexture hTexture ) override;
	void UpdateTextureData( HRenderTexture hTexture, const TextureSpecification_t *pSpec, const void *pData, uint32_t nSize, uint32_t nFurther,
		uint32_t nMip, const uint32_t *pRegion, uint32_t nUploadArgument, void *pCallback ) override;
	uint32_t GetTextureApiObject( HRenderTexture ) override { return 0; }
	// The GPU memory report of r_gpu_mem_stats.
	void PrintGPUMemoryStats();
	// The record of a null or released buffer.
	static const char *InvalidBufferInfo( RenderBufferInfo_t *pOut )
	{
		*pOut = { 0, 0, "invalid handle", "invalid handle" };
		return pOut->m_pDebugText;
	}

	// ---- Slots the base adds ----
	virtual void Reserved122() {}                                                                        // 122
	virtual void QueueDeferredReleases( CDeviceEvent *pEvent );                                          // 123
	virtual void KickRenderThread();                                                                     // 124
	virtual void EndPresent( SwapChainHandle_t hSwapChain, uint32_t nPresentId, CDeviceFence *pFence );   // 125
	virtual bool InitDevice( int nAdapter, uint32_t nFlags, int nLevel );                                // 126
	virtual void ShutdownDevice();                                                                       // 127
	// The backend's: the base answers neutral values.
	virtual void Reserved128() {}                                                                        // 128
	virtual bool IsMultisampleTypeSupported( int, int, int ) { return false; }                           // 129
	virtual int Reserved130() { return 0; }                                                              // 130
	virtual ~CRenderDeviceBase();                                                                        // 131, 132
	virtual void Reserved133() {}                                                                        // 133
	virtual void Reserved134() {}                                                                        // 134
	virtual void EndFrame( uint32_t nUnused );                                                           // 135
	// Shaders of the five stages; the base makes none.
	virtual CRenderResource *CreateVertexShader( IRenderShaderBuffer * ) { return nullptr; }              // 136
	virtual void DestroyVertexShader( CRenderResource * ) {}                                             // 137
	virtual CRenderResource *CreateGeometryShader( IRenderShaderBuffer * ) { return nullptr; }            // 138
	virtual void DestroyGeometryShader( CRenderResource * ) {}                                           // 139
	virtual CRenderResource *CreateHullShader( IRenderShaderBuffer * ) { return nullptr; }                // 140
	virtual void DestroyHullShader( CRenderResource * ) {}                                               // 141
	virtual CRenderResource *CreateDomainShader( IRenderShaderBuffer * ) { return nullptr; }              // 142
	virtual void DestroyDomainShader( CRenderResource * ) {}                                             // 143
	virtual CRenderResource *CreateType5Shader( IRenderShaderBuffer * ) { return nullptr; }               // 144
	virtual void DestroyType5Shader( CRenderResource * ) {}                                              // 145
	virtual CRenderResource *CreatePixelShader( IRenderShaderBuffer * ) { return nullptr; }               // 146
	virtual void DestroyPixelShader( CRenderResource * ) {}                                              // 147
	virtual void *CreateRasterizerStateObject( const RenderRasterizerStateDesc_t *pDesc ) = 0;           // 148
	virtual void *CreateDepthStencilStateObject( const RenderDepthStencilStateDesc_t *pDesc ) = 0;       // 149
	virtual void *CreateBlendStateObject( const RenderBlendStateDesc_t *pDesc ) = 0;                     // 150
	virtual ConstantBufferHandle_t AllocateConstantBuffer( uint8_t nUsage, uint32_t nCount, uint32_t nSize, uint32_t nElementSize,
		uint16_t nFlags );                                                                               // 151
	virtual void FreeConstantBuffer( ConstantBufferHandle_t hBuffer );                                   // 152
	virtual uint32_t GetConstantBufferAlignment() { return 16; }                                         // 153
	virtual void ProcessDeviceCommand( const void *pMessage );                                           // 154
	virtual void Reserved155() {}                                                                        // 155
	virtual void Reserved156() {}                                                                        // 156
	virtual void Reserved157() {}                                                                        // 157
	virtual CDeviceFence *CreateDeviceFence();                                                           // 158

	// ---- Operations of the base that are not virtual ----
	CRenderThreadBase *GetRenderThread() const { return m_pRenderThread; }
	// The render thread gives a completion node back once the present after its use has run.
	void FreeListNode( RenderCompletionNode_t *pNode );
	IRenderContext *PopFreeRenderContext();
	void FreeRecycledRenderContexts();
	// Replaces the current device event and answers the old one with its reference.
	CDeviceEvent *SetRenderContextSubmitFrame();
	void NotifyDeviceObjectsResize( int nWidth, int nHeight );
	uint32_t GetPresentCount() const { return m_nPresentCount.load( std::memory_order_acquire ); }
	CThreadEvent &PresentEvent() { return m_PresentEvent; }
	// Whether lists submitted now will run: a render thread that is not stopped (and, in
	// threaded mode, has been started).
	bool IsRenderThreadRunning() const;
	// Render contexts alive; each context counts itself in and out.
	void CountRenderContext( int nDelta ) { m_nLiveRenderContexts.fetch_add( nDelta, std::memory_order_acq_rel ); }
	int LiveRenderContextCount() const { return m_nLiveRenderContexts.load( std::memory_order_acquire ); }
	EventQueueHandle_t GetEventQueue() const { return m_hEventQueue; }

	// Swap chains.
	SwapChainHandle_t AddSwapChain( CSwapChainBase *pSwapChain );
	void UpdateMaxSwapChainSize();
	void ReleaseSwapChains();
	// The swap chain of a handle, null for a null handle or one whose swap chain is gone.
	CSwapChainBase *GetSwapChain( SwapChainHandle_t hSwapChain );
	int SwapChainCount();
	// Calls fn( swap chain ) for each live swap chain in list order, outside the list's lock.
	template <class FN>
	void ForEachSwapChain( FN &&fn )
	{
		CUtlVector<CSwapChainBase *> live;
		{
			AUTO_LOCK( m_SwapChainMutex );
			for ( intptr_t i = m_SwapChains.Head(); i != m_SwapChains.InvalidIndex(); i = m_SwapChains.Next( i ) )
				if ( m_SwapChains[i] )
					live.AddToTail( m_SwapChains[i] );
		}
		for ( CSwapChainBase *pSwapChain : live )
			fn( pSwapChain );
	}

	// State-object caches.
	void CreateStateObjectCaches();
	void *GetCommonRasterizerState( int i ) const { return m_pCommonRasterizerStates[i]; }
	void *GetCommonDepthStencilState( int i, uint32_t *pStencilRef ) const;
	void *GetCommonBlendState( int i ) const { return m_pCommonBlendStates[i]; }
	const RasterizerStateEntry_t *GetDefaultRasterizerState() const { return m_pDefaultRasterizerState; }
	const DepthStencilStateEntry_t *GetDefaultDepthStencilState() const { return m_pDefaultDepthStencilState; }
	const BlendStateEntry_t *GetDefaultBlendState() const { return m_pDefaultBlendState; }
	int StateCacheEntryCount() const;

	// Per-frame memory.
	void SetPerFrameMemoryEnabled( bool bEnabled );
	void *AllocPerFrameMemory( uint32_t nSize );
	void FreePerFrameMemory( void *p );
	void CheckOutstandingPerFrameStacks( uint32_t nPresentId );
	int PerFrameStacksInUse();
	int PerFrameStacksFree();

	// Constant buffers and deferred releases.
	ConstantBufferHandle_t AllocatePooledConstantBuffer( uint32_t nCount, uint32_t nSize, uint32_t nStride, uint32_t nSizeClass,
		uint16_t nFlags );
	void ReturnBlockToPool( ConstantBufferBlock_t *pBlock );
	bool ReclaimFencedBlocks();
	void ReleasePendingBlocks();
	void FlushDeferredReleases();
	void FreeReleasedConstantBuffers();
	// The render thread's queue through which a destroyed pooled block returns after its frame.
	void PushReleasedPooledBlock( ConstantBufferBlock_t *pBlock );
	uint32_t ConstantBufferCount() const { return m_nConstantBufferCount.load( std::memory_order_relaxed ); }
	uint64_t ConstantBufferBytes() const { return m_nConstantBufferBytes.load( std::memory_order_relaxed ); }

	// Buffer recycle lists (kind 0 vertex buffers, kind 1 index buffers).
	void *TakeRecycledBuffer( int nKind, uint32_t nSize );
	void GiveRecycledBuffer( int nKind, void *p );

protected:
	// Members shared with the backend.
	CThreadEvent m_PresentEvent;
	std::atomic<uint32_t> m_nPresentCount;
	std::atomic<uint32_t> m_nDeviceFlags;
	ThreadHandle_t m_hRenderThread;
	ThreadId_t m_nRenderThreadId;
	CRenderThreadBase *m_pRenderThread;
	int32_t m_nAdapterIndex;

private:
	struct alignas( 16 ) LockFreeStack_t
	{
		CTSListBase m_List;
	};
	struct PendingNode_t
	{
		PendingNode_t *m_pNext;
		void *m_pKey;   // the CDeviceEvent or CDeviceFence
		ConstantBufferBlock_t *m_pBlocks;
	};
	typedef CStubQueue<ConstantBufferBlock_t, &ConstantBufferBlock_t::m_pNext> BlockQueue_t;
	typedef CStubQueue<PendingNode_t, &PendingNode_t::m_pNext> PendingQueue_t;
	struct PerFrameStack_t
	{
		CMemoryStack *m_pStack;
		uint32_t m_nUseCount;
		uint32_t m_nPresentId;
	};
	struct RetiringSwapChain_t
	{
		intptr_t m_nNode;
		CSwapChainBase *m_pSwapChain;
	};
	typedef CUtlLinkedList<CSwapChainBase *, intptr_t, CUtlFixedMemory<UtlLinkedListElem_t<CSwapChainBase *, intptr_t>>> SwapChainList_t;

	void GpuMemStatsCommand( const CCommandContext &context, const CCommand &command );
	BlockQueue_t &SinglePool( uint32_t nKind, uint32_t nClass ) { return m_SingleElementPools[nKind * CONSTANT_BUFFER_SIZE_CLASSES + nClass]; }
	void GiveBackPerFrameRecord( int nIndex );
	void ReapRetiredSwapChains( bool bForce );
	CSwapChainBase *FindSwapChainForPresent( SwapChainHandle_t hSwapChain );
	ConstantBufferBlock_t *TakeMultiElementBlock( uint32_t nCount, uint32_t nStride, uint16_t nFlags );
	// The release steps of EndPresent; answers the fence it had to make, or null.
	CDeviceFence *ReleaseBlocksAtPresent( CDeviceFence *pFence );
	void ReturnBlockList( ConstantBufferBlock_t *pFirst );

	LockFreeStack_t m_CompletionNodePool;

	CRenderStateCache<RenderRasterizerStateDesc_t> m_RasterizerStates;
	CRenderStateCache<RenderDepthStencilStateDesc_t> m_DepthStencilStates;
	CRenderStateCache<RenderBlendStateDesc_t> m_BlendStates;

	BlockQueue_t m_SingleElementPools[CONSTANT_BUFFER_POOL_KINDS * CONSTANT_BUFFER_SIZE_CLASSES];
	CThreadFastMutex m_PoolMutex;
	CUtlVector<ConstantBufferBlock_t *> m_MultiElementPools;   // entry i: free blocks of i + 2 elements
	BlockQueue_t m_ReleasedPooledBlocks;
	BlockQueue_t m_ReleasedIndividualBlocks;
	CUtlMemoryPoolBase m_PendingNodePool;
	PendingQueue_t m_EventPending;
	PendingQueue_t m_FencePending;
	// One taker of the pending queues at a time: a look at the oldest node and its
	// taking must not be split by another taker.
	CThreadFastMutex m_PendingTakerMutex;

	LockFreeStack_t m_RecycledContexts;
	LockFreeStack_t m_BufferRecycleLists[2];

	EventQueueHandle_t m_hEventQueue;
	uint8_t m_bCreationFlag;
	CConCommandMemberAccessor<CRenderDeviceBase> m_GpuMemStatsCommand;
	CDeviceEvent *m_pCurrentDeviceEvent;

	CUtlVector<IRenderDeviceObject *> m_DeviceObjects;
	CThreadFastMutex m_DeviceObjectsMutex;
	int32_t m_nMaxSwapChainWidth;
	int32_t m_nMaxSwapChainHeight;

	SwapChainList_t m_SwapChains;
	// Swap chains destroyed while presents recorded before were still queued: deleted
	// once those have run; their handles are not reused until then.
	CUtlVector<RetiringSwapChain_t> m_RetiringSwapChains;
	CThreadMutex m_SwapChainMutex;

	std::atomic<bool> m_bPerFrameMemoryEnabled;   // read without the mutex by the heap path
	CMemoryStack *m_pCurrentPerFrameStack;   // the stack of the record that takes allocations, or null
	CUtlVector<PerFrameStack_t> m_PerFrameStacksInUse;
	CUtlVector<PerFrameStack_t> m_PerFrameStacksFree;
	CThreadMutex m_PerFrameMutex;

	CDeviceLock m_DeviceLock;

	void *m_pCommonRasterizerStates[3];
	void *m_pCommonDepthStencilStates[11];
	uint32_t m_nCommonStencilRefs[11];
	void *m_pCommonBlendStates[7];
	const RasterizerStateEntry_t *m_pDefaultRasterizerState;
	const DepthStencilStateEntry_t *m_pDefaultDepthStencilState;
	const BlendStateEntry_t *m_pDefaultBlendState;

	std::atomic<uint32_t> m_nConstantBufferCount;
	std::atomic<uint64_t> m_nConstantBufferBytes;
	float m_flLastGamma;
	std::atomic<uint32_t> m_nLastSheetResetFrame{ 0 };
	std::atomic<float> m_flLastPresentTime;
	uint8_t m_Reserved27[12];
	std::atomic<int32_t> m_nLiveRenderContexts{ 0 };
};
