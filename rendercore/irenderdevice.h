// The render device as the host reaches it ("RenderDevice003"), in its slot order. The
// operations of the device's later services (textures, shaders, buffers, input layouts,
// queries, statistics) sit at their slots as placeholders until they are built.
#pragma once

#include <cstdint>
#include "plin0/platform.h"
#include "plin0/reservedslots.h"
#include "plin0/threadtools.h"
#include "resourcefile/resourceenums.h"   // RenderMultisampleType_t, named by GetMultisampleTypeName
#include "rendercore/renderhandles.h"
#include "rendercore/renderstatedesc.h"

#define RENDER_DEVICE_INTERFACE_VERSION "RenderDevice003"

class CCommandStream;
class CIndexBufferBase;
class CRenderQueryBase;
class CVertexBufferBase;
class IRenderShaderBuffer;
struct RenderBufferDesc_t;
class IRenderContext;
struct RenderInputLayoutField_t;
struct RenderCompletionNode_t;
struct RenderSwapChainDesc_t;

struct RenderTextureRect_t
{
	int32_t x, y, width, height;
};

// What the buffer-information slots answer about a buffer.
struct RenderBufferInfo_t
{
	uint32_t m_nElementCount;
	uint32_t m_nElementSize;
	const char *m_pName;
	const char *m_pDebugText;
};

// A list handed to SubmitCommandLists, with its keep flag.
struct RenderCommandListSubmit_t
{
	CCommandStream *m_pList;
	uint8_t m_bKeep;
};

// Objects that follow the size of the device's largest swap chain.
class IRenderDeviceObject
{
public:
	virtual void OnMaxSwapChainSizeChanged( int nWidth, int nHeight ) = 0;

protected:
	~IRenderDeviceObject() = default;
};

class IRenderDevice
{
public:
	virtual int GetRenderDeviceAPI() = 0;                                                      // 0
	// The swap chain on the window (or on a window made for the native handle), or 0.
	virtual SwapChainHandle_t CreateSwapChain( PlatWindow_t hWindow, void *hOsHandle, const RenderSwapChainDesc_t *pDesc,
		const char *pszName ) = 0;                                                             // 1
	virtual void DestroySwapChain( SwapChainHandle_t hSwapChain ) = 0;                         // 2
	virtual bool ResizeSwapChain( SwapChainHandle_t hSwapChain, const RenderSwapChainDesc_t *pDesc ) = 0;   // 3
	virtual const RenderSwapChainDesc_t &GetSwapChainInfo( SwapChainHandle_t hSwapChain ) = 0;   // 4
	virtual void *GetSwapChainOsSpecificHandle( SwapChainHandle_t hSwapChain ) = 0;            // 5
	virtual PlatWindow_t GetSwapChainWindow( SwapChainHandle_t hSwapChain ) = 0;               // 6
	virtual void Reserved7() = 0;                                                              // 7
	virtual void Reserved8() = 0;                                                              // 8
	virtual int GetSwapChainFormat( SwapChainHandle_t hSwapChain ) = 0;                        // 9
	virtual void GetSwapChainSize( SwapChainHandle_t hSwapChain, int *pWidth, int *pHeight ) = 0;   // 10
	virtual int GetAdapterIndex() = 0;                                                         // 11
	virtual bool Reserved12() = 0;                                                             // 12
	virtual void PrintDeviceCaps() = 0;                                                        // 13
	virtual bool GetDeviceCreationFlag() = 0;                                                  // 14
	virtual const char *GetShaderVersionString( int nStage ) = 0;                              // 15
	virtual bool Present( SwapChainHandle_t hSwapChain ) = 0;                                  // 16
	virtual bool SyncWithRenderThread() = 0;                                                   // 17
	virtual bool WaitForGPU( SwapChainHandle_t hSwapChain ) = 0;                               // 18
	// The first argument is not read.
	virtual void SetHardwareGammaRamp( int nUnused, uint8_t bApplyRange, float flGamma, float flRangeLow, float flRangeHigh,
		float flOutputGamma ) = 0;                                                             // 19
	// A shader buffer holding the bytes (serialised shader container) for the creators.
	virtual IRenderShaderBuffer *CreateRenderShaderBuffer( const uint8_t *pBytes, uint32_t nSize ) = 0;   // 20
	KANVA_RESERVED_SLOTS( 21, 2 )                                                              // 21, 22
	// The handle of the layout of these rows (found or made), 0xFFFFFFFF when none.
	virtual uint32_t CreateInputLayout( const char *pszName, int32_t nFieldCount, const RenderInputLayoutField_t *pFields ) = 0;   // 23
	virtual void DestroyInputLayout( uint32_t hLayout ) = 0;                                   // 24
	// Joins the input layouts into the instancing variants 0 .. nVariants-1.
	virtual void ConcatentateInputLayouts( uint32_t nVariants, uint32_t *pOutHandles, uint32_t nInputs, const uint32_t *pInputs ) = 0;   // 25
	virtual int32_t GetInputLayoutFields( uint32_t hLayout, const RenderInputLayoutField_t **ppFields, int32_t *pCount ) = 0;   // 26
	virtual void *Reserved27() = 0;                                                            // 27
	virtual const RasterizerStateEntry_t *FindOrCreateRasterizerState( const RenderRasterizerStateDesc_t &desc ) = 0;       // 28
	virtual const DepthStencilStateEntry_t *FindOrCreateDepthStencilState( const RenderDepthStencilStateDesc_t &desc ) = 0;   // 29
	virtual const BlendStateEntry_t *FindOrCreateBlendState( const RenderBlendStateDesc_t &desc ) = 0;                      // 30
	// Buffers; creation refuses a zero element size (null).
	virtual CVertexBufferBase *CreateVertexBuffer( uint32_t nUsage, const RenderBufferDesc_t *pDesc ) = 0;   // 31
	virtual CVertexBufferBase *CreateVertexBufferWithData( uint32_t nUsage, const RenderBufferDesc_t *pDesc, int32_t nFieldCount,
		const RenderInputLayoutField_t *pFields ) = 0;                                         // 32
	virtual CVertexBufferBase *CreateVertexBufferEx( uint32_t nUsage, const RenderBufferDesc_t *pDesc, uint32_t hLayout ) = 0;   // 33
	virtual void DestroyVertexBuffer( CVertexBufferBase *pBuffer ) = 0;                        // 34
	virtual CIndexBufferBase *CreateIndexBuffer( uint32_t nUsage, const RenderBufferDesc_t *pDesc ) = 0;   // 35
	virtual void DestroyIndexBuffer( CIndexBufferBase *pBuffer ) = 0;                          // 36
	virtual const char *GetVertexBufferInfo( CVertexBufferBase *pBuffer, RenderBufferInfo_t *pOut ) = 0;   // 37
	virtual const char *GetIndexBufferInfo( CIndexBufferBase *pBuffer, RenderBufferInfo_t *pOut ) = 0;     // 38
	KANVA_RESERVED_SLOTS( 39, 4 )                                                              // 39-42
	// Queries: type 0 event, 1 occlusion. GetQueryData answers 0 with the result in
	// *pData, the query's non-zero state while the result is not there yet, and
	// 0xFFFFFFFF for a null or destroyed query.
	virtual CRenderQueryBase *CreateQuery( uint32_t nType ) = 0;                               // 43
	virtual uint32_t GetQueryData( CRenderQueryBase *pQuery, uint64_t *pData ) = 0;            // 44
	virtual void DestroyQuery( CRenderQueryBase *pQuery ) = 0;                                 // 45
	virtual IRenderContext *GetRenderContext( uint32_t a = 0, uint32_t b = 0 ) = 0;             // 46
	virtual IRenderContext *CreateRenderContext( uint32_t a, uint32_t b, uint32_t c, uint32_t d ) = 0;   // 47
	virtual void ReleaseRenderContext( IRenderContext *pContext ) = 0;                         // 48
	virtual void SubmitCommandLists( const RenderCommandListSubmit_t *pLists, int nCount ) = 0;   // 49
	virtual void ReleaseCommandList( CCommandStream *pList ) = 0;                              // 50
	virtual RenderCompletionNode_t *AllocateListNode( uint32_t nCount ) = 0;                  // 51
	virtual ConstantBufferHandle_t CreateConstantBuffer( int nUsage, uint32_t nSize, const void *pData ) = 0;   // 52
	virtual ConstantBufferHandle_t CreateConstantBufferEx( int nUsage, uint32_t nSize, uint32_t nCount, uint32_t nFlags ) = 0;   // 53
	virtual void DestroyConstantBuffer( ConstantBufferHandle_t ) {}                            // 54
	virtual int GetConstantBufferUsage( ConstantBufferHandle_t hBuffer ) = 0;                  // 55
	virtual uint32_t GetConstantBufferSize( ConstantBufferHandle_t hBuffer ) = 0;              // 56
	virtual uint32_t GetConstantBufferLayout( ConstantBufferHandle_t hBuffer, uint32_t *pStride, uint32_t *pCount ) = 0;   // 57
	virtual void Reserved58() = 0;                                                             // 58
	// Reads texels of a 2D texture back into pDest (converted to the image format);
	// false for anything but a 2D texture or rectangles outside it. Arguments 3 and 4
	// are not read.
	virtual bool CopyTextureRect( HRenderTexture hSource, const RenderTextureRect_t *pSourceRect, int nUnused3, int nUnused4,
		const RenderTextureRect_t *pRegion, void *pDest, uint32_t nDestImageFormat, uint32_t nDestStride ) = 0;   // 59
	KANVA_RESERVED_SLOTS( 60, 1 )                                                              // 60
	virtual void SetDeviceFlags( uint32_t nBits, bool bOn ) = 0;                               // 61
	virtual bool HasDeviceFlags( uint32_t nBits ) = 0;                                         // 62
	virtual uint32_t GetDeviceFlags() = 0;                                                     // 63
	KANVA_RESERVED_SLOTS( 64, 9 )                                                              // 64-72
	// 63 (D24S8) when the swap chains' depth format has stencil bits, else 65; -1 for no handle.
	virtual int GetSwapChainDepthFormat( SwapChainHandle_t hSwapChain ) = 0;                   // 73
	KANVA_RESERVED_SLOTS( 74, 1 )                                                              // 74
	virtual const char *GetMultisampleTypeName( int nType ) = 0;                               // 75
	KANVA_RESERVED_SLOTS( 76, 7 )                                                              // 76-82
	virtual void GetSwapChainRenderTarget( HRenderTexture *pOut, SwapChainHandle_t hSwapChain, bool bDepth ) = 0;   // 83
	KANVA_RESERVED_SLOTS( 84, 1 )                                                              // 84
	virtual int Reserved85() = 0;                                                              // 85
	virtual void Reserved86() = 0;                                                             // 86
	KANVA_RESERVED_SLOTS( 87, 4 )                                                              // 87-90
	virtual HRenderTexture GetNullHandle( HRenderTexture *pOut ) = 0;                          // 91
	KANVA_RESERVED_SLOTS( 92, 8 )                                                              // 92-99
	virtual int Reserved100() = 0;                                                             // 100
	virtual void SetSwapChainAsRenderTarget( SwapChainHandle_t hSwapChain ) = 0;               // 101
	virtual uint64_t QueryInternalPointer( uint32_t nId ) = 0;                                 // 102
	virtual uintptr_t MapHandle( uintptr_t hHandle ) = 0;                                      // 103
	virtual bool IsSwapChainVisible( SwapChainHandle_t hSwapChain ) = 0;                       // 104
	KANVA_RESERVED_SLOTS( 105, 1 )                                                             // 105 GetGLTextureName
	virtual void RegisterDeviceObject( IRenderDeviceObject *pObject ) = 0;                     // 106
	virtual void UnregisterDeviceObject( IRenderDeviceObject *pObject ) = 0;                   // 107
	virtual void GetMaxSwapChainSize( int *pWidth, int *pHeight ) = 0;                         // 108
	virtual ThreadHandle_t GetDeviceObjectA() = 0;                                             // 109
	virtual ThreadId_t GetDeviceObjectB() = 0;                                                 // 110
	virtual void WaitForPendingPresents( SwapChainHandle_t hSwapChain ) = 0;                   // 111
	virtual void ReconfigureSwapChainWindow( SwapChainHandle_t hSwapChain, PlatWindow_t hWindow, RenderSwapChainDesc_t desc ) = 0;   // 112
	KANVA_RESERVED_SLOTS( 113, 2 )                                                             // 113, 114
	virtual int Reserved115() = 0;                                                             // 115
	virtual int Reserved116() = 0;                                                             // 116
	virtual int Reserved117() = 0;                                                             // 117
	virtual float Reserved118() = 0;                                                           // 118
	virtual float GetLastPresentTime() = 0;                                                    // 119
	KANVA_RESERVED_SLOTS( 120, 2 )                                                             // 120, 121

protected:
	~IRenderDevice() = default;
};
