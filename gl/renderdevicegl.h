// The one concrete render device: the backend-independent device plus what only GL
// needs (the render thread, colour formats, the GLMContext pointer, state objects,
// pending releases, the input-layout cache and the per-frame batches of dynamic
// buffers). Its slots create the GPU objects of the host; none of them calls GL: they
// make objects and record commands, and the render thread makes the GL objects.
//
// Threads: host threads call the device from anywhere; each list, batch set, cache and
// the pending releases has its own recursive mutex, and none is held while another is
// taken except that a destroy holds its list's mutex while it queues the release.
#pragma once

#include <cstdint>
#include "gl/inputlayoutgl.h"
#include "gl/mobl/glmformats.h"
#include "plin0/threadtools.h"
#include "plin1/utlkeyedmap.h"
#include "plin1/utllinkedlist.h"
#include "plin1/utlvector.h"
#include "rendercore/renderdevicebase.h"

class CGLMTex;
class CIndexBufferGL;
class CRenderThreadGL;
class CVertexBufferGL;
class CTextureManagerBase;
class GLMContext;
struct GLMDisplayParams_t;
struct CGLBlendState;
struct CGLDepthStencilState;
struct CGLRasterizerState;
struct SDL_Window;

// Bits of the device's GL state flags.
enum RenderDeviceGLStateFlags_t : uint32_t
{
	RENDER_DEVICE_GL_DEPTH_HAS_STENCIL = 0x2,
	RENDER_DEVICE_GL_READY = 0x4,
	RENDER_DEVICE_GL_CREATION_FLAG = 0x8,
	RENDER_DEVICE_GL_BUILT = 0x10,
};

// The rectangles of a texel read-back of a texture of nWidth x nHeight: the source
// rectangle (the whole texture when none is given) and the region (the source rectangle
// when none is given). False, with nothing changed, unless both have a positive size and
// lie inside the texture: the read locks that box of the texture, which may not leave it.
bool ResolveReadbackRects( int32_t nWidth, int32_t nHeight, const RenderTextureRect_t *pSource, const RenderTextureRect_t *pRegion,
	RenderTextureRect_t *pOutSource, RenderTextureRect_t *pOutRegion );

// A frame's dynamic buffers: handed out in order, all reused in a later frame once the
// render thread has finished this one.
template <class BUFFER>
struct DynamicBufferBatch_t
{
	uint8_t m_bInUse;
	uint32_t m_nFrame;   // the present count + 1 of the frame that took it
	CUtlVector<BUFFER *> m_Buffers;
	int32_t m_nNext;
};

template <class BUFFER>
struct DynamicBufferBatches_t
{
	CUtlVector<DynamicBufferBatch_t<BUFFER> *> m_Batches;
	uint32_t m_nCursor = 0;
	CThreadFastMutex m_Mutex;
};

// Makes the X server take the requests queued on an Xlib display (a Display *).
void SyncX11Display( void *pDisplay );

// Makes the device's render contexts (the backend's context class).
typedef IRenderContext *( *RenderContextFactoryGL_t )( CRenderDeviceBase *pDevice );

class CRenderDeviceGL : public CRenderDeviceBase
{
	friend class CSwapChainGL;

public:
	CRenderDeviceGL();
	~CRenderDeviceGL() override;

	// ---- IRenderDevice ----
	int GetRenderDeviceAPI() override { return 2; }
	SwapChainHandle_t CreateSwapChain( PlatWindow_t hWindow, void *hOsHandle, const RenderSwapChainDesc_t *pDesc,
		const char *pszName ) override;                                                        // 1
	bool ResizeSwapChain( SwapChainHandle_t hSwapChain, const RenderSwapChainDesc_t *pDesc ) override;   // 3
	void Reserved7() override {}
	void Reserved8() override {}
	int GetAdapterIndex() override { return m_nAdapterIndex; }
	bool Reserved12() override { return true; }
	int GetSwapChainDepthFormat( SwapChainHandle_t hSwapChain ) override;                      // 73
	void SetSwapChainAsRenderTarget( SwapChainHandle_t hSwapChain ) override;                  // 101
	bool IsSwapChainVisible( SwapChainHandle_t hSwapChain ) override;                          // 104
	void ReleaseCommandList( CCommandStream *pList ) override;                                 // 50
	void PrintDeviceCaps() override;
	const char *GetShaderVersionString( int nStage ) override;
	void SetHardwareGammaRamp( int nUnused, uint8_t bApplyRange, float flGamma, float flRangeLow, float flRangeHigh, float flOutputGamma ) override;
	IRenderShaderBuffer *CreateRenderShaderBuffer( const uint8_t *pBytes, uint32_t nSize ) override;
	uint32_t CreateInputLayout( const char *pszName, int32_t nFieldCount, const RenderInputLayoutField_t *pFields ) override;
	void DestroyInputLayout( uint32_t hLayout ) override;
	void ConcatentateInputLayouts( uint32_t nVariants, uint32_t *pOutHandles, uint32_t nInputs, const uint32_t *pInputs ) override;
	int32_t GetInputLayoutFields( uint32_t hLayout, const RenderInputLayoutField_t **ppFields, int32_t *pCount ) override;
	CVertexBufferBase *CreateVertexBuffer( uint32_t nUsage, const RenderBufferDesc_t *pDesc ) override;
	CVertexBufferBase *CreateVertexBufferWithData( uint32_t nUsage, const RenderBufferDesc_t *pDesc, int32_t nFieldCount,
		const RenderInputLayoutField_t *pFields ) override;
	CVertexBufferBase *CreateVertexBufferEx( uint32_t nUsage, const RenderBufferDesc_t *pDesc, uint32_t hLayout ) override;
	void DestroyVertexBuffer( CVertexBufferBase *pBuffer ) override;
	CIndexBufferBase *CreateIndexBuffer( uint32_t nUsage, const RenderBufferDesc_t *pDesc ) override;
	void DestroyIndexBuffer( CIndexBufferBase *pBuffer ) override;
	const char *GetVertexBufferInfo( CVertexBufferBase *pBuffer, RenderBufferInfo_t *pOut ) override;
	const char *GetIndexBufferInfo( CIndexBufferBase *pBuffer, RenderBufferInfo_t *pOut ) override;
	bool CopyTextureRect( HRenderTexture hSource, const RenderTextureRect_t *pSourceRect, int nUnused3, int nUnused4,
		const RenderTextureRect_t *pRegion, void *pDest, uint32_t nDestImageFormat, uint32_t nDestStride ) override;
	CRenderQueryBase *CreateQuery( uint32_t nType ) override;
	uint32_t GetQueryData( CRenderQueryBase *pQuery, uint64_t *pData ) override;
	void DestroyQuery( CRenderQueryBase *pQuery ) override;
	IRenderContext *CreateRenderContext( uint32_t nUnused, uint32_t nOwner, uint32_t c, uint32_t d ) override;
	void SubmitCommandLists( const RenderCommandListSubmit_t *pLists, int nCount ) override;
	void Reserved58() override {}
	int Reserved85() override { return 0; }
	void Reserved86() override {}
	uint64_t QueryInternalPointer( uint32_t nId ) override;

	// ---- CRenderDeviceBase ----
	bool InitDevice( int nAdapter, uint32_t nFlags, int nLevel ) override;                          // 126
	void ShutdownDevice() override;                                                                // 127
	bool IsMultisampleTypeSupported( int a, int b, int nType ) override;                           // 129
	void EndFrame( uint32_t nUnused ) override;                                                    // 135
	void Reserved128() override {}                                                                 // 128
	int Reserved130() override { return 0; }                                                       // 130
	void Reserved133() override {}                                                                 // 133
	CRenderResource *CreateVertexShader( IRenderShaderBuffer *pBuffer ) override;                  // 136
	void DestroyVertexShader( CRenderResource *pShader ) override;                                 // 137
	CRenderResource *CreateGeometryShader( IRenderShaderBuffer *pBuffer ) override;                // 138
	void DestroyGeometryShader( CRenderResource *pShader ) override;                               // 139
	CRenderResource *CreateHullShader( IRenderShaderBuffer *pBuffer ) override;                    // 140
	void DestroyHullShader( CRenderResource *pShader ) override;                                   // 141
	CRenderResource *CreateDomainShader( IRenderShaderBuffer *pBuffer ) override;                  // 142
	void DestroyDomainShader( CRenderResource *pShader ) override;                                 // 143
	CRenderResource *CreateType5Shader( IRenderShaderBuffer * ) override { return nullptr; }       // 144
	void DestroyType5Shader( CRenderResource * ) override {}                                       // 145
	CRenderResource *CreatePixelShader( IRenderShaderBuffer *pBuffer ) override;                   // 146
	void DestroyPixelShader( CRenderResource *pShader ) override;                                  // 147
	void *CreateRasterizerStateObject( const RenderRasterizerStateDesc_t *pDesc ) override;        // 148
	void *CreateDepthStencilStateObject( const RenderDepthStencilStateDesc_t *pDesc ) override;    // 149
	void *CreateBlendStateObject( const RenderBlendStateDesc_t *pDesc ) override;                  // 150
	ConstantBufferHandle_t AllocateConstantBuffer( uint8_t nUsage, uint32_t nCount, uint32_t nSize, uint32_t nElementSize,
		uint16_t nFlags ) override;                                                                // 151
	void FreeConstantBuffer( ConstantBufferHandle_t hBuffer ) override;                            // 152
	uint32_t GetConstantBufferAlignment() override;                                                // 153

	// ---- Slots the GL device adds ----
	virtual void SetDeviceReady( bool bReady );                                                    // 159
	// A buffer of this frame's batch (reused from an earlier frame when one is free);
	// null for a zero element size.
	virtual CVertexBufferBase *AllocateDynamicVertexBuffer( const RenderBufferDesc_t *pDesc );    // 160
	virtual CIndexBufferBase *AllocateDynamicIndexBuffer( const RenderBufferDesc_t *pDesc );      // 161

	// ---- Not virtual ----
	// Starts "GLRenderThread" and waits until it has built the display database; a loader
	// error ends the process (exit code 1). True, or does not return.
	bool StartRenderThread();
	// The device build at the first swap chain: GLMContext made on the render thread.
	bool CreateGLDevice( SDL_Window *pWindow, int nAdapter, const RenderSwapChainDesc_t &desc );
	bool RecordCreateDevice( SDL_Window *pWindow, int nAdapter, const GLMDisplayParams_t &params );
	void BuildDisplayParams( SDL_Window *pWindow, int nAdapter, const RenderSwapChainDesc_t &desc, GLMDisplayParams_t &params );
	// The SDL window made for a native window handle (null when SDL cannot make one).
	SDL_Window *GetWindowForHandle( void *hNative );
	int WindowMapCount();
	// Gives back what an unexecuted list's records hold: chunks, per-frame memory,
	// constant-buffer blocks and the data of texture updates (through their callbacks).
	void ReleaseCommandListResources( CCommandStream *pList );
	CColorFormatGL &ColorFormats() { return m_ColorFormats; }
	CTextureManagerBase *GetTextureManager() const { return m_pTextureManager; }
	void SetTextureManager( CTextureManagerBase *pManager ) { m_pTextureManager = pManager; }
	uint32_t GetDisplayImageFormat() const { return m_nDisplayImageFormat; }
	uint32_t GetDepthStencilBits() const { return m_nDepthStencilBits; }
	uint32_t GetLevel() const { return m_nLevel; }
	GLMContext *GetGLMContext() const { return __atomic_load_n( &m_pGLMContext, __ATOMIC_ACQUIRE ); }
	// The "EDeviceCreated" listener: the render thread built (or failed to build) GLMContext.
	void OnDeviceCreated( GLMContext *pContext );
	// The render thread whose queue the device's lists go to (started by the caller). A
	// thread handed back (replaced, or detached with null) is swept first.
	void SetRenderThreadGL( CRenderThreadGL *pThread, ThreadHandle_t hThread );
	// Nothing submitted is lost when the render thread goes: while it still runs, every
	// list submitted so far runs (a flush queues behind them); once its loop is over,
	// every list it can no longer run (still queued, or parked on a completion that never
	// came) is given back with what its records hold. The number of lists given back.
	int SweepSubmittedLists();
	CRenderThreadGL *GetRenderThreadGL() const { return m_pRenderThreadGL; }
	void SetRenderContextFactory( RenderContextFactoryGL_t pfnFactory ) { m_pfnNewContext = pfnFactory; }
	uint32_t GetGLStateFlags() const { return __atomic_load_n( &m_nGLStateFlags, __ATOMIC_ACQUIRE ); }
	CInputLayoutCacheGL &InputLayouts() { return m_InputLayouts; }
	// At an end of frame (and with 0xFFFFFFFF at shutdown).
	void SweepInputLayouts( uint32_t nFrame ) { m_InputLayouts.SweepInputLayouts( nFrame, this ); }
	// The read-back of a resolved texture: checks the rectangles against it, records the
	// read on a context of the device and waits until the render thread has filled pDest.
	bool CopyTextureRectGL( CGLMTex *pTexture, const RenderTextureRect_t *pSourceRect, const RenderTextureRect_t *pRegion, void *pDest,
		uint32_t nDestImageFormat, uint32_t nDestStride );
	// Resources the host destroyed, waiting for their final release.
	void AddPendingRelease( CRenderResource *pResource );
	int PendingReleaseCount();
	bool IsPendingRelease( CRenderResource *pResource );
	// Batches whose frame the render thread's completed-list counter has passed are free again.
	void RecycleDynamicBufferBatches( uint32_t nCompletedFrame );

protected:
	// Empties the pending releases without releasing anything (a test that freed them).
	void ForgetPendingReleases()
	{
		CAutoLockT<CThreadFastMutex> lock( m_PendingReleaseMutex );
		m_PendingReleases.Purge();
	}

private:
	template <class BUFFER>
	BUFFER *AllocateDynamicBuffer( DynamicBufferBatches_t<BUFFER> &batches, uint32_t nUsage, const RenderBufferDesc_t &desc );
	template <class BUFFER>
	void FreeDynamicBuffers( DynamicBufferBatches_t<BUFFER> &batches );
	CVertexBufferGL *NewVertexBuffer( uint32_t nUsage, const RenderBufferDesc_t *pDesc );
	void UpdateGLStateFlag( uint32_t nBit, bool bOn );
	void DestroyWindows();
	// Registers or removes the "EDeviceCreated" listener on the device's event queue.
	void RegisterDeviceCreatedListener( bool bRegister );

	CUtlLinkedList<CGLRasterizerState *> m_RasterizerStateObjects;
	CUtlLinkedList<CGLDepthStencilState *> m_DepthStencilStateObjects;
	CUtlLinkedList<CGLBlendState *> m_BlendStateObjects;
	CThreadFastMutex m_StateObjectMutex;
	CRenderThreadGL *m_pRenderThreadGL;
	CColorFormatGL m_ColorFormats;
	GLMContext *m_pGLMContext;
	uint32_t m_nDisplayImageFormat;
	uint32_t m_nGLStateFlags;
	uint32_t m_nDepthStencilBits;
	CThreadFastMutex m_PendingReleaseMutex;
	CUtlVector<CRenderResource *> m_PendingReleases;
	uint32_t m_nLevel;
	CInputLayoutCacheGL m_InputLayouts;
	CTextureManagerBase *m_pTextureManager;
	// Native window handle to the SDL window the device made for it (secondary swap chains).
	CUtlKeyedMap<void *, SDL_Window *> m_WindowMap;
	// Guards the window map and the device build: two host threads making the first swap
	// chains must not both build, nor make two windows for one native handle.
	CThreadMutex m_SwapChainBuildMutex;
	// Buffer lists (the static buffers the device made), each under its mutex.
	CVertexBufferBase *m_pVertexBuffers;
	CThreadFastMutex m_VertexBufferMutex;
	CIndexBufferBase *m_pIndexBuffers;
	CThreadFastMutex m_IndexBufferMutex;
	DynamicBufferBatches_t<CVertexBufferGL> m_DynamicVertexBatches;
	DynamicBufferBatches_t<CIndexBufferGL> m_DynamicIndexBatches;
	CFunctorCallback *m_pDeviceCreatedListener;
	bool m_bStartedRenderThread = false;
	RenderContextFactoryGL_t m_pfnNewContext;
};
