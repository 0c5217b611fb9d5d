// The recording interface of a render context, in its slot order. The base answers the
// backend-independent operations; the backend records the rest (textures, buffers,
// draws, copies, resolves) as commands for the render thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include "plin0/reservedslots.h"
#include "rendercore/rendercommands.h"
#include "rendercore/renderhandles.h"
#include "rendercore/renderprimitivetype.h"
#include "rendercore/renderstatedesc.h"

class CCommandStream;
class CIndexBufferBase;
class CRenderQueryBase;
class CRenderResource;
class CVertexBufferBase;
class IRenderDevice;
class IRenderThreadCallback;
class ITextureRectCallback;
struct RenderBufferDesc_t;
struct TextureSpecification_t;
struct RenderCompletionNode_t;
struct VsInputSignature_t;
template <class STREAM>
class IStreamBuilderCallback;

// The render targets a context records into.
struct TextureSpecification_t;

struct RenderTargetDesc_t
{
	HRenderTexture m_hColorTargets[4];
	HRenderTexture m_hDepthTarget;
	int32_t m_nColorSlices[4];
	int32_t m_nDepthSlice;
	uint16_t m_nColorCount;
	uint8_t m_bSRGB;
	uint8_t m_nFlags;
};

// What AllocateTransientConstantBuffer hands out: the block's constant data (null when
// no block could be had) and an offset into it.
struct TransientConstantBuffer_t
{
	void *m_pData;
	uint32_t m_nOffset;
};

// What Clear is given: colour values of four floats each (the last one repeats for
// further targets), and flags (bit i colour target i, 0x100 depth, 0x200 stencil).
struct RenderClearDesc_t
{
	const float *m_pColors;
	uint32_t m_nColorCount;
	uint32_t m_nFlags;
};

// One binding of SetTexturesByHandle.
struct RenderTextureBinding_t
{
	HRenderTexture m_hTexture;
	uint16_t m_nResolution;
	uint8_t m_bSRGB;
	uint8_t m_nKind;   // 255: whatever kind the texture is
	uint32_t m_nArgument;
};

// Where a dynamic buffer's bytes go: the CPU address and the offset of the range in
// the buffer.
struct RenderDynamicBufferLock_t
{
	void *m_pData;
	uint32_t m_nOffset;
};

// A member-function callback that an update calls once its data has been taken.
struct RenderTextureUpdateCallback_t
{
	uint64_t m_pObject;
	uint64_t m_pMemberFunction;   // an odd value names a virtual slot
	uint64_t m_nObjectAdjustment;
	bool IsEmpty() const { return !m_pObject && !m_pMemberFunction; }
};

class IRenderContext
{
public:
	// Bit i of the mask puts one piece of bound state back to its default (shaders,
	// rasterizer, depth-stencil, blend and tessellation state).
	virtual void ResetBoundState( uint32_t nMask ) = 0;                                                   // 0
	virtual void SetRenderTargets( const RenderTargetDesc_t &desc ) = 0;                                  // 1
	// Copies the bound depth target (colour target nIndex) into the destination at (x, y).
	virtual void ResolveRenderTarget( const int32_t *pRect, uint32_t nDestX, uint32_t nDestY, HRenderTexture hDest ) = 0;   // 2
	virtual void ResolveRenderTargetRect( int32_t nIndex, const int32_t *pRect, uint32_t nDestX, uint32_t nDestY,
		HRenderTexture hDest ) = 0;                                                                     // 3
	virtual void Clear( const RenderClearDesc_t &desc ) = 0;                                            // 4
	virtual void ClearRect( const RenderClearDesc_t &desc, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight ) = 0;   // 5
	// Closes the current list and hands it on: to the owner, or to the device.
	virtual void Submit() = 0;                                                                          // 6
	virtual void ReleaseCommandList( CCommandStream *pList, bool bKeep ) = 0;                            // 7
	// Ends the current list and answers it; null when there is nothing to hand out.
	virtual CCommandStream *CloseCommandList() = 0;                                                     // 8
	virtual void AddCommandListDependency( RenderCompletionNode_t *pNode ) = 0;                          // 9
	virtual void AddCommandListCompletion( RenderCompletionNode_t *pNode ) = 0;                          // 10
	virtual void GetViewport( RenderViewport_t *pOut, int nIndex ) = 0;                                 // 11
	virtual void SetViewports( uint32_t nCount, const RenderViewport_t *pViewports ) = 0;               // 12
	virtual void SetScissorRect( int nUnused, const int32_t *pRect ) = 0;                               // 13
	virtual void Unused14() = 0;                                                                        // 14
	// The signature, when given, names the semantics of layout fields whose index is -1.
	virtual void SetVertexShader( CRenderResource *pShader, uint32_t nInputLayout, const VsInputSignature_t *pSignature ) = 0;   // 15
	virtual void SetShader( int nStage, CRenderResource *pShader ) = 0;                                 // 16
	virtual void SetTexture( int nSlot, HRenderTexture hTexture, int8_t nKind, int nStage, uint8_t bSRGB, uint32_t nResolution ) = 0;   // 17
	virtual void SetTextures( int nSlot, HRenderTexture hTexture, uint32_t nArgument, uint8_t nKind, int nStage, uint8_t bSRGB,
		uint32_t nResolution ) = 0;                                                                     // 18
	virtual void SetTexturesByHandle( int nFirst, int nCount, const RenderTextureBinding_t *pBindings, int nStage ) = 0;   // 19
	virtual void SetPixelSamplerFilterAddress( int nSlot, uint8_t nFilter, int nAddressU, int nAddressV, int nAddressW,
		uint8_t nComparison ) = 0;                                                                        // 20
	virtual void SetVertexSamplerFilterAddress( int nSlot, uint8_t nFilter, int nAddressU, int nAddressV, int nAddressW,
		uint8_t nComparison ) = 0;                                                                        // 21
	virtual void SetSamplerState( int nSlot, const RenderSamplerDesc_t *pDesc, int nStage ) = 0;        // 22
	virtual void SetSamplerStates( int nFirst, int nCount, const RenderSamplerDesc_t *pDescs, int nStage ) = 0;   // 23
	virtual void SetConstantBufferData( ConstantBufferHandle_t hBuffer, const void *pData, uint32_t nSize ) = 0;   // 24
	virtual void SetConstantBufferDataRange( ConstantBufferHandle_t hBuffer, uint32_t nFirst, uint32_t nCount, const void *const *ppData,
		uint32_t nSize ) = 0;                                                                           // 25
	virtual void AllocateTransientConstantBuffer( uint32_t nSize, TransientConstantBuffer_t *pOut ) = 0;   // 26
	virtual void UploadConstantBuffer( ConstantBufferHandle_t hBuffer ) = 0;                           // 27
	virtual void SetConstantBuffer( int nStage, ConstantBufferHandle_t hBuffer, int nSlot ) = 0;        // 28
	virtual void SetConstantBufferOffset( int nStage, ConstantBufferHandle_t hBuffer, uint32_t nOffset, int nSlot ) = 0;   // 29
	virtual void Unused30( int, int, float ) = 0;                                                      // 30
	virtual const RasterizerStateEntry_t *FindOrCreateRasterizerState( const RenderRasterizerStateDesc_t &desc ) = 0;       // 31
	virtual void SetRasterizerState( const RasterizerStateEntry_t *pEntry ) = 0;                       // 32
	virtual const DepthStencilStateEntry_t *FindOrCreateDepthStencilState( const RenderDepthStencilStateDesc_t &desc ) = 0;   // 33
	virtual void SetDepthStencilState( const DepthStencilStateEntry_t *pEntry, uint32_t nStencilRef ) = 0;   // 34
	virtual void SetDepthStencilStateOverride( const DepthStencilStateEntry_t *pEntry, uint32_t nStencilRef ) = 0;   // 35
	virtual const BlendStateEntry_t *FindOrCreateBlendState( const RenderBlendStateDesc_t &desc ) = 0;   // 36
	virtual void SetBlendState( const BlendStateEntry_t *pEntry, const float *pBlendFactor, uint32_t nSampleMask ) = 0;   // 37
	virtual void SetTessellationPatchState( int32_t nOn, uint32_t nControlPoints ) = 0;                 // 38
	virtual void SetRasterizerStateByIndex( int nIndex ) = 0;                                           // 39
	virtual void SetFlipFrontFace( bool bFlip ) = 0;                                                    // 40
	virtual void SetBlendStateByIndex( int nIndex, const float *pBlendFactor ) = 0;                     // 41
	virtual void SetDepthStencilStateByIndex( int nIndex ) = 0;                                         // 42
	virtual void GetTexelScaleFixed( int32_t nWidth, int32_t nHeight, uint32_t *pX, uint32_t *pY ) = 0;   // 43
	virtual uint32_t GetVertexBufferInputLayout( CVertexBufferBase *pBuffer ) = 0;                      // 44
	// Dynamic buffers serve the list being recorded; null when none could be had.
	virtual CVertexBufferBase *CreateDynamicVertexBuffer( const RenderBufferDesc_t &desc, RenderDynamicBufferLock_t *pOut ) = 0;   // 45
	virtual void UnlockDynamicVertexBuffer( CVertexBufferBase *pBuffer, uint32_t nSize ) = 0;           // 46
	virtual CIndexBufferBase *CreateDynamicIndexBuffer( const RenderBufferDesc_t &desc, RenderDynamicBufferLock_t *pOut ) = 0;   // 47
	virtual void UnlockDynamicIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nSize ) = 0;             // 48
	virtual bool LockIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nSize, void **ppOut ) = 0;        // 49
	virtual void UnlockIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nSize ) = 0;                    // 50
	virtual bool LockVertexBuffer( CVertexBufferBase *pBuffer, uint32_t nSize, void **ppOut ) = 0;      // 51
	virtual void UnlockVertexBuffer( CVertexBufferBase *pBuffer, uint32_t nSize ) = 0;                  // 52
	virtual bool LockVertexBufferRange( CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void **ppOut ) = 0;   // 53
	virtual void UnlockVertexBufferRange( CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void *pLocked ) = 0;   // 54
	virtual bool LockIndexBufferRange( CIndexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void **ppOut ) = 0;     // 55
	virtual void UnlockIndexBufferRange( CIndexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void *pLocked ) = 0;     // 56
	virtual void SetVertexBufferData( CVertexBufferBase *pBuffer, const void *pData, uint32_t nSize, uint32_t nOffset ) = 0;   // 57
	virtual void SetIndexBufferData( CIndexBufferBase *pBuffer, const void *pData, uint32_t nSize, uint32_t nOffset ) = 0;     // 58
	virtual bool SetIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nByteOffset ) = 0;                 // 59
	virtual bool SetIndexBufferAlt( CIndexBufferBase *pBuffer, uint32_t nByteOffset ) = 0;              // 60
	virtual bool SetVertexBuffer( int nStream, CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nStride, int32_t nCount ) = 0;   // 61
	virtual bool SetVertexBufferAlt( int nStream, CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nStride, int32_t nCount ) = 0;   // 62
	// Region: {x, y, z, width, height, depth}; mip 0xFFFFFFFF is every level.
	virtual void UpdateTextureRegion( HRenderTexture hTexture, const TextureSpecification_t *pSourceSpec, const void *pData, uint32_t nSize,
		uint32_t nArgument, uint32_t nMip, const uint32_t *pRegion, uint32_t nUploadArgument,
		const RenderTextureUpdateCallback_t *pCallback ) = 0;                                           // 63
	virtual void LockDynamicTexture( HRenderTexture hTexture, void **ppBits ) = 0;                      // 64
	virtual void UnlockDynamicTexture( HRenderTexture hTexture ) = 0;                                   // 65
	// Reads the rectangle {x, y, width, height} (the whole texture without one) back into
	// the callback on the render thread; bRelease releases the callback afterwards.
	virtual void CopyTextureRect( HRenderTexture hTexture, ITextureRectCallback *pCallback, uint8_t bRelease, const uint32_t *pRect ) = 0;   // 66
	virtual void GenerateMipMaps( HRenderTexture hTexture ) = 0;                                        // 67
	virtual void CopyTexture( HRenderTexture hSource, HRenderTexture hDest, const uint32_t *pRect, uint32_t nDestX, uint32_t nDestY,
		uint32_t nArg0, uint32_t nArg1, uint32_t nArg2, uint32_t nArg3 ) = 0;                          // 68
	virtual void Unused69() = 0;                                                                        // 69
	virtual void FillFallbackTextures() = 0;                                                            // 70
	virtual void Draw( RenderPrimitiveType_t nPrim, int32_t nFirstVertex, int32_t nVertexCount ) = 0;   // 71
	virtual void DrawInstanced( RenderPrimitiveType_t nPrim, int32_t nFirstVertex, int32_t nVertexCount, int32_t nInstances ) = 0;   // 72
	virtual void DrawIndexed( RenderPrimitiveType_t nPrim, int32_t nFirstIndex, int32_t nIndexCount, int32_t nVertexCount ) = 0;   // 73
	virtual void DrawIndexedInstanced( RenderPrimitiveType_t nPrim, int32_t nFirstIndex, int32_t nIndexCount, int32_t nInstances,
		int32_t nVertexCount ) = 0;                                                                     // 74
	// Records a signal, submits, kicks the render thread and waits until the render
	// thread has run everything submitted before; false when it cannot get there.
	virtual bool Flush() = 0;                                                                           // 75
	virtual void FlushAndWaitForGpu() = 0;                                                              // 76
	virtual void Unused77() = 0;                                                                        // 77
	virtual IRenderDevice *GetRenderDevice() = 0;                                                       // 78
	virtual void BeginPerfMarkerColor( uint32_t nColor, const char *pszName ) = 0;                      // 79
	virtual void BeginPerfMarker( const char *pszName ) = 0;                                            // 80
	virtual void EndPerfMarker() = 0;                                                                   // 81
	virtual void SetPerfMarkerColor( uint32_t nColor, const char *pszName ) = 0;                        // 82
	virtual void SetPerfMarker( const char *pszName ) = 0;                                              // 83
	virtual void BeginQuery( CRenderQueryBase *pQuery ) = 0;                                            // 84
	virtual void EndQuery( CRenderQueryBase *pQuery ) = 0;                                              // 85
	virtual void SetContextFlags( uint32_t nBits, bool bSet ) = 0;                                      // 86
	virtual void Unused87() = 0;                                                                        // 87
	virtual void Unused88() = 0;                                                                        // 88
	virtual int ReturnsZero() = 0;                                                                      // 89
	virtual void Unused90() = 0;                                                                        // 90
	// The render thread runs the callback's first operation when it reaches the record.
	virtual void QueueRenderThreadCallback( IRenderThreadCallback *pCallback ) = 0;                     // 91
	virtual void Unused92() = 0;                                                                        // 92
	virtual void Unused93() = 0;                                                                        // 93
	// Hands the texture, within the corners of its bounds (two floats each), to the VR interface.
	virtual void SubmitVRTexture( HRenderTexture hTexture, uint32_t nEye, const float *pFirstCorner, const float *pSecondCorner ) = 0;   // 94
	virtual IStreamBuilderCallback<CCommandStream> *GetStreamBuilderCallback() = 0;                     // 95
	virtual ~IRenderContext() = default;                                                                // 96, 97
};

// An all-empty render-target description: no colour targets, no depth target.
inline RenderTargetDesc_t EmptyRenderTargetDesc()
{
	return RenderTargetDesc_t{};
}

// ---- layout ----
// Callers hand these over as arrays and byte copies: the sizes and orders are fixed.
static_assert( sizeof( RenderTextureBinding_t ) == 16 && offsetof( RenderTextureBinding_t, m_nResolution ) == 8 &&
	offsetof( RenderTextureBinding_t, m_bSRGB ) == 10 && offsetof( RenderTextureBinding_t, m_nKind ) == 11 &&
	offsetof( RenderTextureBinding_t, m_nArgument ) == 12 );
static_assert( sizeof( RenderTextureUpdateCallback_t ) == 24 );
static_assert( sizeof( RenderClearDesc_t ) == 16 && offsetof( RenderClearDesc_t, m_nFlags ) == 12 );
