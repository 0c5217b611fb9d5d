// The recording interface of a render context, in its slot order. The operations that
// the render-context base answers, and the backend operations it calls, are declared
// with their signatures; the backend's other recording operations (textures, buffers,
// draws, copies, resolves) keep their slots as placeholders until they are built.
#pragma once

#include <cstdint>
#include "plin0/reservedslots.h"
#include "rendercore/rendercommands.h"
#include "rendercore/renderhandles.h"
#include "rendercore/renderstatedesc.h"

class CCommandStream;
class CRenderQueryBase;
class CRenderResource;
class IRenderDevice;
struct RenderCompletionNode_t;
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

class IRenderContext
{
public:
	// Bit i of the mask puts one piece of bound state back to its default (shaders,
	// rasterizer, depth-stencil, blend and tessellation state).
	virtual void ResetBoundState( uint32_t nMask ) = 0;                                                   // 0
	virtual void SetRenderTargets( const RenderTargetDesc_t &desc ) = 0;                                  // 1
	KANVA_RESERVED_SLOTS( 2, 4 )                                                                          // 2-5
	// Closes the current list and hands it on: to the owner, or to the device.
	virtual void Submit() = 0;                                                                          // 6
	virtual void ReleaseCommandList( CCommandStream *pList, bool bKeep ) = 0;                            // 7
	// Ends the current list and answers it; null when there is nothing to hand out.
	virtual CCommandStream *CloseCommandList() = 0;                                                     // 8
	virtual void AddCommandListDependency( RenderCompletionNode_t *pNode ) = 0;                          // 9
	virtual void AddCommandListCompletion( RenderCompletionNode_t *pNode ) = 0;                          // 10
	virtual void GetViewport( RenderViewport_t *pOut, int nIndex ) = 0;                                 // 11
	virtual void SetViewports( uint32_t nCount, const RenderViewport_t *pViewports ) = 0;               // 12
	KANVA_RESERVED_SLOTS( 13, 2 )                                                                         // 13, 14
	virtual void SetVertexShader( CRenderResource *pShader, uint32_t nInputLayout, uint32_t nArgument ) = 0;   // 15
	virtual void SetShader( int nStage, CRenderResource *pShader ) = 0;                                 // 16
	KANVA_RESERVED_SLOTS( 17, 3 )                                                                         // 17-19
	virtual void SetPixelSamplerFilterAddress( int nSlot, uint8_t nFilter, int nAddressU, int nAddressV, int nAddressW,
		uint8_t nComparison ) = 0;                                                                        // 20
	virtual void SetVertexSamplerFilterAddress( int nSlot, uint8_t nFilter, int nAddressU, int nAddressV, int nAddressW,
		uint8_t nComparison ) = 0;                                                                        // 21
	virtual void SetSamplerState( int nSlot, const RenderSamplerDesc_t *pDesc, int nStage ) = 0;        // 22
	virtual void SetSamplerStates( int nFirst, int nCount, const RenderSamplerDesc_t *pDescs, int nStage ) = 0;   // 23
	virtual void SetConstantBufferData( ConstantBufferHandle_t hBuffer, const void *pData, uint32_t nSize ) = 0;   // 24
	KANVA_RESERVED_SLOTS( 25, 1 )                                                                         // 25
	virtual void AllocateTransientConstantBuffer( uint32_t nSize, TransientConstantBuffer_t *pOut ) = 0;   // 26
	virtual void UploadConstantBuffer( ConstantBufferHandle_t hBuffer ) = 0;                           // 27
	KANVA_RESERVED_SLOTS( 28, 2 )                                                                         // 28, 29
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
	KANVA_RESERVED_SLOTS( 44, 20 )                                                                        // 44-63
	// Uploads texels to the texture *phTexture names: the whole chain when nMip is
	// 0xFFFFFFFF and there is no region, else the region {x, y, z, width, height, depth}
	// of one mip or of every mip. pSourceSpec (null: the texture's) says how pData is
	// laid out; pCallback (null or empty: the data is copied) is given the data back.
	virtual void UpdateTextureRegion( const HRenderTexture *phTexture, const TextureSpecification_t *pSourceSpec, const void *pData,
		uint32_t nSize, uint32_t nFurther, uint32_t nMip, const uint32_t *pRegion, uint32_t nUploadArgument, const void *pCallback ) = 0;   // 64
	KANVA_RESERVED_SLOTS( 65, 4 )                                                                         // 65-68
	virtual void Unused69() = 0;                                                                        // 69
	KANVA_RESERVED_SLOTS( 70, 5 )                                                                         // 70-74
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
	KANVA_RESERVED_SLOTS( 91, 1 )                                                                         // 91 QueueRenderThreadCallback
	virtual void Unused92() = 0;                                                                        // 92
	virtual void Unused93() = 0;                                                                        // 93
	virtual void SubmitVRTexture( uint32_t nEye, HRenderTexture hTexture, const float *pBounds ) = 0;   // 94
	virtual IStreamBuilderCallback<CCommandStream> *GetStreamBuilderCallback() = 0;                     // 95
	virtual ~IRenderContext() = default;                                                                // 96, 97
};

// An all-empty render-target description: no colour targets, no depth target.
inline RenderTargetDesc_t EmptyRenderTargetDesc()
{
	return RenderTargetDesc_t{};
}
