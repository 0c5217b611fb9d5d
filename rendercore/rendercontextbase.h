// The backend-independent render context: the record cursor and the lists it fills,
// submission to the device or to an owner, the synchronous flush, present bookkeeping,
// and the cache of bound state (viewports, rasterizer, depth-stencil and blend state,
// the sampler descriptions of six stages) with the dirty bits that tell the backend
// which state records to write before its next draw. The backend's context derives
// from it and writes the records of its own operations.
//
// A context is used by one thread at a time and takes no lock; it reaches the device
// through the module's current render device.
#pragma once

#include <cstdint>
#include "rendercore/commandstream.h"
#include "rendercore/irendercontext.h"

class CRenderDeviceBase;

// Dirty bits: which state records the backend must write before the next draw.
enum RenderContextDirtyBits_t : uint32_t
{
	RENDER_DIRTY_RASTERIZER = 0x1,      // rasterizer state or front-face flip
	RENDER_DIRTY_BLEND = 0x4,           // blend state, blend factor or sample mask
	RENDER_DIRTY_DEPTH_STENCIL = 0x8,   // depth-stencil state or stencil reference
	RENDER_DIRTY_ALL = 0x7FFFFF,
};
// The samplers of a stage (0 pixel, 1 vertex, 2 geometry, 3 hull, 4 domain, 5 a sixth).
constexpr uint32_t RenderDirtySamplers( int nStage ) { return 64u << ( 3 * nStage ); }

constexpr int RENDER_CONTEXT_STAGES = 6;
constexpr int RENDER_CONTEXT_SAMPLERS = 16;
constexpr int RENDER_CONTEXT_VIEWPORTS = 16;

// The sampler description every slot starts from and goes back to.
const RenderSamplerDesc_t &DefaultSamplerDesc();

// The context's stream-callback part. It answers the callback in its own class: an
// override in the context itself would add a slot to the context's own table.
class CRenderContextStreamCallback : public IStreamBuilderCallback<CCommandStream>
{
public:
	// Forwards every new list to the context's hook (slot 102).
	void OnNewStream( CCommandStream *pList ) override;

protected:
	~CRenderContextStreamCallback() = default;
};

class CRenderContextBase : public IRenderContext, public CRenderContextStreamCallback
{
public:
	CRenderContextBase();
	~CRenderContextBase() override;

	// ---- IRenderContext: what the base answers ----
	void ResetBoundState( uint32_t nMask ) override;
	void SetRenderTargets( const RenderTargetDesc_t & ) override {}
	// The backend's recording operations: the base records nothing and answers neutral values.
	void ResolveRenderTarget( const int32_t *, uint32_t, uint32_t, HRenderTexture ) override {}
	void ResolveRenderTargetRect( int32_t, const int32_t *, uint32_t, uint32_t, HRenderTexture ) override {}
	void Clear( const RenderClearDesc_t & ) override {}
	void ClearRect( const RenderClearDesc_t &, int32_t, int32_t, int32_t, int32_t ) override {}
	void SetScissorRect( int, const int32_t * ) override {}
	void Unused14() override {}
	void SetTexture( int, HRenderTexture, int8_t, int, uint8_t, uint32_t ) override {}
	void SetTextures( int, HRenderTexture, uint32_t, uint8_t, int, uint8_t, uint32_t ) override {}
	void SetTexturesByHandle( int, int, const RenderTextureBinding_t *, int ) override {}
	void SetConstantBufferData( ConstantBufferHandle_t, const void *, uint32_t ) override {}
	void SetConstantBufferDataRange( ConstantBufferHandle_t, uint32_t, uint32_t, const void *const *, uint32_t ) override {}
	void SetConstantBuffer( int, ConstantBufferHandle_t, int ) override {}
	void SetConstantBufferOffset( int, ConstantBufferHandle_t, uint32_t, int ) override {}
	uint32_t GetVertexBufferInputLayout( CVertexBufferBase * ) override { return 0xFFFFFFFF; }
	CVertexBufferBase *CreateDynamicVertexBuffer( const RenderBufferDesc_t &, RenderDynamicBufferLock_t *pOut ) override;
	void UnlockDynamicVertexBuffer( CVertexBufferBase *, uint32_t ) override {}
	CIndexBufferBase *CreateDynamicIndexBuffer( const RenderBufferDesc_t &, RenderDynamicBufferLock_t *pOut ) override;
	void UnlockDynamicIndexBuffer( CIndexBufferBase *, uint32_t ) override {}
	bool LockIndexBuffer( CIndexBufferBase *, uint32_t, void **ppOut ) override { return NoLock( ppOut ); }
	void UnlockIndexBuffer( CIndexBufferBase *, uint32_t ) override {}
	bool LockVertexBuffer( CVertexBufferBase *, uint32_t, void **ppOut ) override { return NoLock( ppOut ); }
	void UnlockVertexBuffer( CVertexBufferBase *, uint32_t ) override {}
	bool LockVertexBufferRange( CVertexBufferBase *, uint32_t, uint32_t, void **ppOut ) override { return NoLock( ppOut ); }
	void UnlockVertexBufferRange( CVertexBufferBase *, uint32_t, uint32_t, void * ) override {}
	bool LockIndexBufferRange( CIndexBufferBase *, uint32_t, uint32_t, void **ppOut ) override { return NoLock( ppOut ); }
	void UnlockIndexBufferRange( CIndexBufferBase *, uint32_t, uint32_t, void * ) override {}
	void SetVertexBufferData( CVertexBufferBase *, const void *, uint32_t, uint32_t ) override {}
	void SetIndexBufferData( CIndexBufferBase *, const void *, uint32_t, uint32_t ) override {}
	bool SetIndexBuffer( CIndexBufferBase *, uint32_t ) override { return false; }
	bool SetIndexBufferAlt( CIndexBufferBase *, uint32_t ) override { return false; }
	bool SetVertexBuffer( int, CVertexBufferBase *, uint32_t, uint32_t, int32_t ) override { return false; }
	bool SetVertexBufferAlt( int, CVertexBufferBase *, uint32_t, uint32_t, int32_t ) override { return false; }
	void UpdateTextureRegion( HRenderTexture, const TextureSpecification_t *, const void *, uint32_t, uint32_t, uint32_t, const uint32_t *,
		uint32_t, const RenderTextureUpdateCallback_t * ) override {}
	void LockDynamicTexture( HRenderTexture, void **ppBits ) override { NoLock( ppBits ); }
	void UnlockDynamicTexture( HRenderTexture ) override {}
	void CopyTextureRect( HRenderTexture, ITextureRectCallback *, uint8_t, const uint32_t * ) override {}
	void GenerateMipMaps( HRenderTexture ) override {}
	void CopyTexture( HRenderTexture, HRenderTexture, const uint32_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t ) override {}
	void FillFallbackTextures() override {}
	void Draw( RenderPrimitiveType_t, int32_t, int32_t ) override {}
	void DrawInstanced( RenderPrimitiveType_t, int32_t, int32_t, int32_t ) override {}
	void DrawIndexed( RenderPrimitiveType_t, int32_t, int32_t, int32_t ) override {}
	void DrawIndexedInstanced( RenderPrimitiveType_t, int32_t, int32_t, int32_t, int32_t ) override {}
	void QueueRenderThreadCallback( IRenderThreadCallback * ) override {}
	void Submit() override;
	void ReleaseCommandList( CCommandStream *pList, bool bKeep ) override;
	void AddCommandListDependency( RenderCompletionNode_t *pNode ) override;
	void AddCommandListCompletion( RenderCompletionNode_t *pNode ) override;
	void GetViewport( RenderViewport_t *pOut, int nIndex ) override;
	void SetViewports( uint32_t nCount, const RenderViewport_t *pViewports ) override;
	void SetPixelSamplerFilterAddress( int nSlot, uint8_t nFilter, int nAddressU, int nAddressV, int nAddressW,
		uint8_t nComparison ) override;
	void SetVertexSamplerFilterAddress( int nSlot, uint8_t nFilter, int nAddressU, int nAddressV, int nAddressW,
		uint8_t nComparison ) override;
	void SetSamplerState( int nSlot, const RenderSamplerDesc_t *pDesc, int nStage ) override;
	void SetSamplerStates( int nFirst, int nCount, const RenderSamplerDesc_t *pDescs, int nStage ) override;
	void AllocateTransientConstantBuffer( uint32_t nSize, TransientConstantBuffer_t *pOut ) override;
	void UploadConstantBuffer( ConstantBufferHandle_t hBuffer ) override;
	void Unused30( int, int, float ) override {}
	const RasterizerStateEntry_t *FindOrCreateRasterizerState( const RenderRasterizerStateDesc_t &desc ) override;
	void SetRasterizerState( const RasterizerStateEntry_t *pEntry ) override;
	const DepthStencilStateEntry_t *FindOrCreateDepthStencilState( const RenderDepthStencilStateDesc_t &desc ) override;
	void SetDepthStencilState( const DepthStencilStateEntry_t *pEntry, uint32_t nStencilRef ) override;
	void SetDepthStencilStateOverride( const DepthStencilStateEntry_t *pEntry, uint32_t nStencilRef ) override;
	const BlendStateEntry_t *FindOrCreateBlendState( const RenderBlendStateDesc_t &desc ) override;
	void SetBlendState( const BlendStateEntry_t *pEntry, const float *pBlendFactor, uint32_t nSampleMask ) override;
	void SetTessellationPatchState( int32_t nOn, uint32_t nControlPoints ) override;
	void SetRasterizerStateByIndex( int nIndex ) override;
	void SetFlipFrontFace( bool bFlip ) override;
	void SetBlendStateByIndex( int nIndex, const float *pBlendFactor ) override;
	void SetDepthStencilStateByIndex( int nIndex ) override;
	void GetTexelScaleFixed( int32_t nWidth, int32_t nHeight, uint32_t *pX, uint32_t *pY ) override;
	void Unused69() override {}
	bool Flush() override;
	void FlushAndWaitForGpu() override {}
	void Unused77() override {}
	IRenderDevice *GetRenderDevice() override;
	void BeginPerfMarkerColor( uint32_t, const char * ) override {}
	void BeginPerfMarker( const char *pszName ) override { BeginPerfMarkerColor( 0xFFFFFFFF, pszName ); }
	void EndPerfMarker() override {}
	void SetPerfMarkerColor( uint32_t, const char * ) override {}
	void SetPerfMarker( const char *pszName ) override { SetPerfMarkerColor( 0xFFFFFFFF, pszName ); }
	void BeginQuery( CRenderQueryBase * ) override {}
	void EndQuery( CRenderQueryBase * ) override {}
	void SetContextFlags( uint32_t nBits, bool bSet ) override;
	void Unused87() override {}
	void Unused88() override {}
	int ReturnsZero() override { return 0; }
	void Unused90() override {}
	void Unused92() override {}
	void Unused93() override {}
	void SubmitVRTexture( HRenderTexture, uint32_t, const float *, const float * ) override {}
	IStreamBuilderCallback<CCommandStream> *GetStreamBuilderCallback() override { return this; }

	// ---- Slots the base adds ----
	// Paces the swap chain, notes the queued present and records it; answers whether
	// pacing let the present through (0 for a handle without a swap chain).
	virtual uint32_t Present( SwapChainHandle_t hSwapChain, uint32_t nPresentId );   // 98
	virtual void SetOwner( IRenderContext *pOwner ) { m_pOwner = pOwner; }             // 99
	virtual void *ReturnsNull() { return nullptr; }                                    // 100
	// Called when the device takes the context back for reuse.
	virtual void ResetForReuse() {}                                                    // 101
	virtual void Unused102( CCommandStream * ) {}                                      // 102
	virtual void RecordPresent( SwapChainHandle_t hSwapChain, uint32_t nPresentId );   // 103
	virtual void ResetStateCache();                                                    // 104

	// ---- Read by the backend and by tests ----
	uint32_t GetDirtyBits() const { return m_nDirtyBits; }
	void ClearDirtyBits( uint32_t nBits ) { m_nDirtyBits &= ~nBits; }
	uint32_t GetContextFlags() const { return m_nContextFlags; }
	IRenderContext *GetOwner() const { return m_pOwner; }
	uint32_t GetViewportCount() const { return m_nViewportCount; }
	bool GetFlipFrontFace() const { return m_bFlipFrontFace != 0; }
	int32_t GetSamplerHighWater( int nStage ) const { return m_nSamplerHighWater[nStage]; }
	const RenderSamplerDesc_t &GetSamplerDesc( int nStage, int nSlot ) const { return m_SamplerDescs[nStage][nSlot]; }
	uint32_t GetChangedSamplers( int nStage ) const { return m_nChangedSamplers[nStage]; }
	void ClearChangedSamplers( int nStage, uint32_t nBits ) { m_nChangedSamplers[nStage] &= ~nBits; }
	void *GetRasterizerObject() const { return m_pRasterizerState; }
	void *GetDepthStencilObject() const { return m_pDepthStencilState; }
	uint32_t GetStencilRef() const { return m_nStencilRef; }
	void *GetBlendObject() const { return m_pBlendState; }
	const float *GetBlendFactor() const { return m_flBlendFactor; }
	uint32_t GetSampleMask() const { return m_nSampleMask; }
	int32_t GetTessellationOn() const { return m_nTessellationOn; }
	uint32_t GetControlPoints() const { return m_nControlPoints; }
	uint32_t GetFrameStamp() const { return m_nFrameStamp; }
	CCommandRecordCursor &Cursor() { return m_Cursor; }

	struct LayoutCheck;

protected:
	// The device the context records for, null when there is none.
	static CRenderDeviceBase *Device();
	// Writes one whole record by the reserve rule; false when it was refused.
	bool WriteRecord( const void *pRecord, uint32_t nSize ) { return m_Cursor.Write( pRecord, nSize ); }
	// Raises the stage's high-water mark as the sampler setters do: a rise marks the stage's
	// samplers dirty, so the next draw records the samplers of a newly bound slot.
	void RaiseSamplerHighWaterMark( int nStage, int32_t nSlot )
	{
		if ( RaiseSamplerHighWater( nStage, nSlot ) )
			m_nDirtyBits |= RenderDirtySamplers( nStage );
	}

	IRenderContext *m_pOwner;
	uint32_t m_nDirtyBits;
	uint32_t m_nContextFlags;
	CCommandRecordCursor m_Cursor;
	uint8_t m_nViewportCount;
	uint8_t m_bFlipFrontFace;
	RenderViewport_t m_Viewports[RENDER_CONTEXT_VIEWPORTS];
	int32_t m_nSamplerHighWater[RENDER_CONTEXT_STAGES];
	RenderSamplerDesc_t m_SamplerDescs[RENDER_CONTEXT_STAGES][RENDER_CONTEXT_SAMPLERS];
	uint32_t m_nChangedSamplers[RENDER_CONTEXT_STAGES];
	void *m_pRasterizerState;
	void *m_pDepthStencilState;
	uint32_t m_nStencilRef;
	void *m_pBlendState;
	float m_flBlendFactor[4];
	uint32_t m_nSampleMask;
	int32_t m_nTessellationOn;
	uint32_t m_nControlPoints;
	const DepthStencilStateEntry_t *m_pDepthStencilOverride;
	uint32_t m_nOverrideStencilRef;
	uint32_t m_nFrameStamp;

private:
	static bool NoLock( void **ppOut )
	{
		if ( ppOut )
			*ppOut = nullptr;
		return false;
	}
	void SetSamplerFilterAddress( int nStage, int nSlot, uint8_t nFilter, int nAddressU, int nAddressV, int nAddressW,
		uint8_t nComparison );
	// Raises the stage's high-water mark to nSlot; true when it rose.
	bool RaiseSamplerHighWater( int nStage, int32_t nSlot );
	void ApplyDepthStencilState( void *pObject, uint32_t nStencilRef );
	void ApplyBlendState( void *pObject, const float *pBlendFactor, uint32_t nSampleMask );
	void ApplyRasterizerState( void *pObject );
};

// The present record the base writes (the backend writes its own, larger one).
struct RenderCmdPresentBase_t
{
	uint32_t m_nHeader;
	uint32_t m_nPresentCountPlusOne;
	uint32_t m_nPresentId;
	uint32_t m_nUnused;
	CDeviceEvent *m_pEvent;   // signalled, then one reference dropped
};
constexpr uint32_t RENDER_CMD_PRESENT_BASE_HEADER = 0x00180004;
