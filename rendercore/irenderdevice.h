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
class CRenderResource;
class CVertexBufferBase;
class IRenderShaderBuffer;
struct RenderBufferDesc_t;
class IRenderContext;
class CTextureManagerBase;
class CUtlInlineString;
class ITextureListener;
struct RenderTargetDesc_t;
struct TextureCreationInfo_t;
struct TextureSpecification_t;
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
	// A shader of a stage from a shader buffer: type 0 pixel, 1 vertex, 2 geometry, 3 hull,
	// 4 domain, 5 the fifth kind no backend makes; null (logged) for any other type.
	virtual CRenderResource *CreateShader( int nShaderType, IRenderShaderBuffer *pBuffer ) = 0;   // 21
	// Gives a shader of that type back; other types do nothing (logged).
	virtual void DestroyShader( int nShaderType, CRenderResource *pShader ) = 0;               // 22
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
	// Textures: a texture is named by its resource handle (null: the null handle). A
	// handle that names no texture answers from the error texture, with a warning.
	// With data, the request is validated first and the data (at least what the texture
	// or its slices need) is uploaded; every refusal is logged and answers null.
	virtual HRenderTexture FindOrCreateTexture( HRenderTexture *pOut, const char *pszName, bool bResourceName, const TextureCreationInfo_t &info,
		const TextureSpecification_t *pDataSpec, const void *pData, uint32_t nDataSize, uint8_t nUploadArgument ) = 0;   // 39
	virtual HRenderTexture GetFallbackTexture( HRenderTexture *pOut, int8_t nNumber ) = 0;       // 40
	// Load mode 0 or 1 also queues the texture's streaming.
	virtual HRenderTexture FindOrLoadTextureByName( HRenderTexture *pOut, const char *pszName, uint32_t nLoadMode ) = 0;   // 41
	virtual HRenderTexture FindOrLoadTextureById( HRenderTexture *pOut, uint64_t nId, uint32_t nLoadMode ) = 0;           // 42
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
	virtual void *GetTextureRecordPointer( HRenderTexture hTexture ) = 0;                      // 60
	virtual void SetDeviceFlags( uint32_t nBits, bool bOn ) = 0;                               // 61
	virtual bool HasDeviceFlags( uint32_t nBits ) = 0;                                         // 62
	virtual uint32_t GetDeviceFlags() = 0;                                                     // 63
	KANVA_RESERVED_SLOTS( 64, 1 )                                                              // 64 QueryCurrentAdapter
	virtual void RequestTextureLoad( HRenderTexture hTexture, uint32_t nValue ) = 0;           // 65
	virtual void RequestTextureEviction( HRenderTexture hTexture, uint32_t a, uint32_t b, uint32_t c ) = 0;   // 66
	virtual int GetTextureStatusFlag( HRenderTexture hTexture ) = 0;                           // 67
	virtual TextureSpecification_t GetTextureInfo( HRenderTexture hTexture ) = 0;              // 68 the full specification
	virtual TextureSpecification_t GetTextureDesc( HRenderTexture hTexture ) = 0;              // 69 the resident one
	virtual void GetTextureFloat3( HRenderTexture hTexture, float *pOut3 ) = 0;                // 70 the reflectivity
	virtual uint32_t GetTextureSlotValue( HRenderTexture hTexture ) = 0;                       // 71
	virtual uint32_t GetTextureDescValue( HRenderTexture hTexture ) = 0;                       // 72
	// 63 (D24S8) when the swap chains' depth format has stencil bits, else 65; -1 for no handle.
	virtual int GetSwapChainDepthFormat( SwapChainHandle_t hSwapChain ) = 0;                   // 73
	virtual bool GetTextureDescFlagA( HRenderTexture hTexture ) = 0;                           // 74 sampleable render target
	virtual const char *GetMultisampleTypeName( int nType ) = 0;                               // 75
	virtual bool GetTextureDescFlagB( HRenderTexture hTexture ) = 0;                           // 76 render target
	// The use count pins a texture against streaming; invalid handles change nothing.
	virtual void IncrementTextureUseCount( HRenderTexture hTexture ) = 0;                      // 77
	virtual void DecrementTextureUseCount( HRenderTexture hTexture ) = 0;                      // 78
	virtual bool GetTextureDescFlagC( HRenderTexture hTexture ) = 0;                           // 79 cube
	virtual bool IsTextureFullyLoaded( HRenderTexture hTexture ) = 0;                          // 80
	virtual void AppendTextureListEntry( ITextureListener *pListener ) = 0;                    // 81
	virtual void RemoveTextureListEntry( ITextureListener *pListener ) = 0;                    // 82
	virtual void GetSwapChainRenderTarget( HRenderTexture *pOut, SwapChainHandle_t hSwapChain, bool bDepth ) = 0;   // 83
	virtual void GetTextureSize( const RenderTargetDesc_t &desc, int *pWidth, int *pHeight ) = 0;   // 84
	virtual int Reserved85() = 0;                                                              // 85
	virtual void Reserved86() = 0;                                                             // 86
	virtual bool IsTextureAvailable( HRenderTexture hTexture ) = 0;                            // 87
	// The swap chain whose colour (index 0) or depth (1) target the texture is; null and -1 when none.
	virtual void GetTextureRegistryEntry( HRenderTexture hTexture, SwapChainHandle_t *pSwapChain, int *pIndex ) = 0;   // 88
	KANVA_RESERVED_SLOTS( 89, 1 )                                                              // 89 GetCapabilityTableEntry
	virtual uint64_t GetTextureMemorySize( const TextureSpecification_t &spec ) = 0;           // 90
	virtual HRenderTexture GetNullHandle( HRenderTexture *pOut ) = 0;                          // 91
	// The sprite-sheet cache: where a texture's sequence rows are (false: no sheet, or
	// not until the next UploadSheetData).
	virtual bool LookupSheetData( HRenderTexture hTexture, HRenderTexture *pCacheTexture, float *pUV, uint32_t *pSequenceCount ) = 0;   // 92
	virtual void GetSheetCacheTextureSize( int *pWidth, int *pHeight ) = 0;                    // 93
	// Once per frame; true when the cache was emptied.
	virtual bool UploadSheetData() = 0;                                                        // 94
	virtual HRenderTexture GetSheetCacheTexture( HRenderTexture *pOut ) = 0;                   // 95
	virtual CTextureManagerBase *SetTextureManagerOption( uint32_t nFrames ) = 0;              // 96
	virtual uint32_t GetTextureManagerCounter() = 0;                                           // 97
	KANVA_RESERVED_SLOTS( 98, 1 )                                                              // 98
	virtual void PrintDeviceStats( CUtlInlineString *pBuffer ) = 0;                            // 99
	virtual int Reserved100() = 0;                                                             // 100
	virtual void SetSwapChainAsRenderTarget( SwapChainHandle_t hSwapChain ) = 0;               // 101
	virtual uint64_t QueryInternalPointer( uint32_t nId ) = 0;                                 // 102
	virtual uintptr_t MapHandle( uintptr_t hHandle ) = 0;                                      // 103
	virtual bool IsSwapChainVisible( SwapChainHandle_t hSwapChain ) = 0;                       // 104
	// The graphics API's name of a texture's object (kind 1-5, or 255 for its own); 0 when none.
	virtual uint32_t GetGLTextureName( HRenderTexture hTexture, uint8_t nKind ) = 0;           // 105
	virtual void RegisterDeviceObject( IRenderDeviceObject *pObject ) = 0;                     // 106
	virtual void UnregisterDeviceObject( IRenderDeviceObject *pObject ) = 0;                   // 107
	virtual void GetMaxSwapChainSize( int *pWidth, int *pHeight ) = 0;                         // 108
	virtual ThreadHandle_t GetDeviceObjectA() = 0;                                             // 109
	virtual ThreadId_t GetDeviceObjectB() = 0;                                                 // 110
	virtual void WaitForPendingPresents( SwapChainHandle_t hSwapChain ) = 0;                   // 111
	virtual void ReconfigureSwapChainWindow( SwapChainHandle_t hSwapChain, PlatWindow_t hWindow, RenderSwapChainDesc_t desc ) = 0;   // 112
	virtual uint32_t GetLastSheetUploadFrame() = 0;                                            // 113
	virtual int GetTextureUseCount( HRenderTexture hTexture ) = 0;                             // 114
	virtual int Reserved115() = 0;                                                             // 115
	virtual int Reserved116() = 0;                                                             // 116
	virtual int Reserved117() = 0;                                                             // 117
	virtual float Reserved118() = 0;                                                           // 118
	virtual float GetLastPresentTime() = 0;                                                    // 119
	// Records the upload of a region on a temporary context (see IRenderContext::UpdateTextureRegion).
	virtual void UpdateTextureData( HRenderTexture hTexture, const TextureSpecification_t *pSpec, const void *pData, uint32_t nSize,
		uint32_t nFurther, uint32_t nMip, const uint32_t *pRegion, uint32_t nUploadArgument, void *pCallback ) = 0;   // 120
	virtual uint32_t GetTextureApiObject( HRenderTexture hTexture ) = 0;                       // 121

protected:
	~IRenderDevice() = default;
};
