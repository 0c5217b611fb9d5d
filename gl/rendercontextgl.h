// The GL render context: a host thread records its work here as command records for
// the render thread, which alone calls GL. It caches the bound state (render targets,
// shaders, vertex streams, the index buffer) so that a draw writes records only for
// what changed; the base's dirty bits say which state records the next draw needs.
//
// Contract: one thread records into a context at a time; recording takes no lock (the
// texture manager's write lock only around texture updates). A resource whose released
// flag is set counts as null everywhere. Bad arguments (stages, streams, slots out of
// range, zero strides and element sizes, regions outside their texture) are refused
// with a logged line and record nothing.
#pragma once

#include <cstdint>
#include "plin1/utlvector.h"
#include "rendercore/rendercontextbase.h"

class CGLMSwapChain;
class CGLMTex;
class CIndexBufferGL;
class CRenderDeviceGL;
class CSwapChainBase;
class CVertexBufferGL;
struct ResourceBindingBase_t;

constexpr int RENDER_CONTEXT_STREAMS = 16;
// Stages that take shaders, textures and constant buffers (the sixth knows samplers only).
constexpr int RENDER_CONTEXT_SHADER_STAGES = 5;

// Shared dynamic buffers: the size of one, and the alignment of the ranges in it.
constexpr uint32_t DYNAMIC_VERTEX_BUFFER_SIZE = 65536;
constexpr uint32_t DYNAMIC_INDEX_BUFFER_SIZE = 32768;
constexpr uint32_t DYNAMIC_VERTEX_ALIGN = 16;
constexpr uint32_t DYNAMIC_INDEX_ALIGN = 4;

// Where an uploaded texture's data comes from (the upload's bCopy argument; false and
// true keep their plain meaning).
enum RenderTextureUploadSource_t : uint8_t
{
	RENDER_UPLOAD_CALLER_DATA = 0,   // the caller's, left alone by the render thread
	RENDER_UPLOAD_COPY_DATA = 1,     // copied into per-frame memory here
	RENDER_UPLOAD_STREAMED_DATA = 2, // a buffer of the asynchronous file system, released to it after the upload
};

// The swap-chain fields of a present record.
struct RenderPresentSwapChainFields_t
{
	CGLMSwapChain *m_pGLSwapChain;   // null for a primary swap chain
	uint64_t m_hWindow;
	int32_t m_Rect[4];   // 0, 0, visible width, visible height
	uint8_t m_bSmallerThanTargets;
	uint8_t m_bMinimized;
};
// Reads them from a swap chain. The default takes the base's window and description
// size; the device's swap chains install their own.
typedef void ( *PresentSwapChainReaderGL_t )( CSwapChainBase *pSwapChain, RenderPresentSwapChainFields_t *pOut );
void SetPresentSwapChainReaderGL( PresentSwapChainReaderGL_t pfnReader );

// The newer texture manager's per-bind step (a pooled fallback object for a texture
// that shows its fallback bits); null while that manager is not in use.
typedef bool ( *EnsureFallbackObjectGL_t )( ResourceBindingBase_t *pHandle, uint8_t nBindArgument );
void SetEnsureFallbackObjectHookGL( EnsureFallbackObjectGL_t pfnHook );

// The console variable that picks the default filtering of samplers that ask for it.
class ConVar;
extern ConVar r_texturefilteringquality;

// Whole cache lines of its own: contexts recorded into by different threads, allocated
// one after the other, would otherwise share the line where one ends and the next begins,
// and the next's record cursor is written at every record.
class alignas( 64 ) CRenderContextGL final : public CRenderContextBase
{
public:
	explicit CRenderContextGL( CRenderDeviceGL *pDevice );
	~CRenderContextGL() override;

	// ---- State and draws ----
	void SetRenderTargets( const RenderTargetDesc_t &desc ) override;
	void Clear( const RenderClearDesc_t &desc ) override;
	void ClearRect( const RenderClearDesc_t &desc, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight ) override;
	CCommandStream *CloseCommandList() override;
	void SetViewports( uint32_t nCount, const RenderViewport_t *pViewports ) override;
	void SetScissorRect( int nUnused, const int32_t *pRect ) override;
	void SetVertexShader( CRenderResource *pShader, uint32_t nInputLayout, const VsInputSignature_t *pSignature ) override;
	void SetShader( int nStage, CRenderResource *pShader ) override;
	void SetTexture( int nSlot, HRenderTexture hTexture, int8_t nKind, int nStage, uint8_t bSRGB, uint32_t nResolution ) override;
	void SetTextures( int nSlot, HRenderTexture hTexture, uint32_t nArgument, uint8_t nKind, int nStage, uint8_t bSRGB,
		uint32_t nResolution ) override;
	void SetTexturesByHandle( int nFirst, int nCount, const RenderTextureBinding_t *pBindings, int nStage ) override;
	bool SetIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nByteOffset ) override;
	bool SetIndexBufferAlt( CIndexBufferBase *pBuffer, uint32_t nByteOffset ) override { return SetIndexBuffer( pBuffer, nByteOffset ); }
	bool SetVertexBuffer( int nStream, CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nStride, int32_t nCount ) override;
	bool SetVertexBufferAlt( int nStream, CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nStride, int32_t nCount ) override
	{
		return SetVertexBuffer( nStream, pBuffer, nOffset, nStride, nCount );
	}
	void Draw( RenderPrimitiveType_t nPrim, int32_t nFirstVertex, int32_t nVertexCount ) override;
	void DrawInstanced( RenderPrimitiveType_t nPrim, int32_t nFirstVertex, int32_t nVertexCount, int32_t nInstances ) override;
	void DrawIndexed( RenderPrimitiveType_t nPrim, int32_t nFirstIndex, int32_t nIndexCount, int32_t nVertexCount ) override;
	void DrawIndexedInstanced( RenderPrimitiveType_t nPrim, int32_t nFirstIndex, int32_t nIndexCount, int32_t nInstances,
		int32_t nVertexCount ) override;
	void ResetStateCache() override;
	void ResetForReuse() override;

	// ---- Buffers and constant data ----
	uint32_t GetVertexBufferInputLayout( CVertexBufferBase *pBuffer ) override;
	CVertexBufferBase *CreateDynamicVertexBuffer( const RenderBufferDesc_t &desc, RenderDynamicBufferLock_t *pOut ) override;
	void UnlockDynamicVertexBuffer( CVertexBufferBase *pBuffer, uint32_t nSize ) override;
	CIndexBufferBase *CreateDynamicIndexBuffer( const RenderBufferDesc_t &desc, RenderDynamicBufferLock_t *pOut ) override;
	void UnlockDynamicIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nSize ) override;
	bool LockIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nSize, void **ppOut ) override;
	void UnlockIndexBuffer( CIndexBufferBase *pBuffer, uint32_t nSize ) override;
	bool LockVertexBuffer( CVertexBufferBase *pBuffer, uint32_t nSize, void **ppOut ) override;
	void UnlockVertexBuffer( CVertexBufferBase *pBuffer, uint32_t nSize ) override;
	bool LockVertexBufferRange( CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void **ppOut ) override;
	void UnlockVertexBufferRange( CVertexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void *pLocked ) override;
	bool LockIndexBufferRange( CIndexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void **ppOut ) override;
	void UnlockIndexBufferRange( CIndexBufferBase *pBuffer, uint32_t nOffset, uint32_t nSize, void *pLocked ) override;
	void SetVertexBufferData( CVertexBufferBase *pBuffer, const void *pData, uint32_t nSize, uint32_t nOffset ) override;
	void SetIndexBufferData( CIndexBufferBase *pBuffer, const void *pData, uint32_t nSize, uint32_t nOffset ) override;
	void SetConstantBuffer( int nStage, ConstantBufferHandle_t hBuffer, int nSlot ) override;
	void SetConstantBufferOffset( int nStage, ConstantBufferHandle_t hBuffer, uint32_t nOffset, int nSlot ) override;
	void SetConstantBufferData( ConstantBufferHandle_t hBuffer, const void *pData, uint32_t nSize ) override;
	void SetConstantBufferDataRange( ConstantBufferHandle_t hBuffer, uint32_t nFirst, uint32_t nCount, const void *const *ppData,
		uint32_t nSize ) override;
	void UploadConstantBuffer( ConstantBufferHandle_t hBuffer ) override;

	// ---- Textures, copies, resolves, queries, markers ----
	void ResolveRenderTarget( const int32_t *pRect, uint32_t nDestX, uint32_t nDestY, HRenderTexture hDest ) override;
	void ResolveRenderTargetRect( int32_t nIndex, const int32_t *pRect, uint32_t nDestX, uint32_t nDestY, HRenderTexture hDest ) override;
	void UpdateTextureRegion( HRenderTexture hTexture, const TextureSpecification_t *pSourceSpec, const void *pData, uint32_t nSize,
		uint32_t nArgument, uint32_t nMip, const uint32_t *pRegion, uint32_t nUploadArgument,
		const RenderTextureUpdateCallback_t *pCallback ) override;
	void LockDynamicTexture( HRenderTexture hTexture, void **ppBits ) override;
	void UnlockDynamicTexture( HRenderTexture ) override {}
	void CopyTextureRect( HRenderTexture hTexture, ITextureRectCallback *pCallback, uint8_t bRelease, const uint32_t *pRect ) override;
	void GenerateMipMaps( HRenderTexture hTexture ) override;
	void CopyTexture( HRenderTexture hSource, HRenderTexture hDest, const uint32_t *pRect, uint32_t nDestX, uint32_t nDestY, uint32_t nArg0,
		uint32_t nArg1, uint32_t nArg2, uint32_t nArg3 ) override;
	void FillFallbackTextures() override;
	void FlushAndWaitForGpu() override;
	void BeginPerfMarkerColor( uint32_t nColor, const char *pszName ) override;
	void EndPerfMarker() override;
	void SetPerfMarkerColor( uint32_t nColor, const char *pszName ) override;
	void BeginQuery( CRenderQueryBase *pQuery ) override;
	void EndQuery( CRenderQueryBase *pQuery ) override;
	void QueueRenderThreadCallback( IRenderThreadCallback *pCallback ) override;
	void SubmitVRTexture( HRenderTexture hTexture, uint32_t nEye, const float *pFirstCorner, const float *pSecondCorner ) override;
	void RecordPresent( SwapChainHandle_t hSwapChain, uint32_t nPresentId ) override;

	// ---- Used by the texture managers ----
	// Records the upload of every level of the texture; nSource is a
	// RenderTextureUploadSource_t (a bool copy flag means the same). Answers true.
	bool UploadTextureLevel( CGLMTex *pTexture, const TextureSpecification_t &target, const TextureSpecification_t &source, const void *pData,
		int32_t nSize, uint8_t nSource, uint8_t nArgument );
	// Copies nLevels levels, starting nLevelsDropped into the source, into the destination.
	void RecordCopyTextureLevels( CGLMTex *pDest, CGLMTex *pSource, uint32_t nWidth, uint32_t nHeight, int32_t nLevels, uint32_t nLevelsDropped );

	// ---- Read by tests ----
	bool HasNoWork() const { return m_bNoWork != 0; }
	int32_t HighestColorIndex() const { return m_nHighestColorIndex; }
	int PendingDynamicVertexBuffers() const { return m_PendingVertexBuffers.Count(); }
	int PendingDynamicIndexBuffers() const { return m_PendingIndexBuffers.Count(); }

	struct LayoutCheck;

private:
	struct VertexStream_t
	{
		CVertexBufferBase *m_pBuffer;
		uint32_t m_nByteOffset;
		uint32_t m_nStride;
		uint32_t m_nStepRate;
	};
	struct PendingVertexBuffer_t
	{
		CVertexBufferGL *m_pBuffer;
		uint8_t *m_pBase;
		uint32_t m_nUsed : 30;
		uint32_t m_bInUse : 1;
		uint32_t m_bMapped : 1;
	};
	struct PendingIndexBuffer_t
	{
		CIndexBufferGL *m_pBuffer;
		uint8_t *m_pBase;
		uint32_t m_nUsed : 27;
		uint32_t m_nIndexSize : 3;
		uint32_t m_bInUse : 1;
		uint32_t m_bMapped : 1;
	};

	// Writes one record; false when it was refused.
	template <class T>
	bool Write( const T &record )
	{
		return WriteRecord( &record, uint32_t( sizeof( T ) ) );
	}
	void FlushState();
	void FlushSamplers( int nStage );
	void FlushVertexStreams();
	// The primitive type the draw is recorded with (tessellation may turn triangles into patches).
	uint32_t CheckTopology( RenderPrimitiveType_t nPrim );
	// What both indexed draws record; nInstances 0 is not instanced.
	void RecordIndexedDraw( RenderPrimitiveType_t nPrim, int32_t nFirstIndex, int32_t nIndexCount, int32_t nInstances, int32_t nVertexCount );
	void WriteTextureRecord( int nStage, int nSlot, CGLMTex *pTexture, uint32_t nArgument, uint8_t bSRGB );
	void NoteTextureBind( HRenderTexture hTexture, uint8_t bSRGB, uint32_t nResolution );
	// NoteTextureBind, then the object a record of the texture names (of nKind).
	CGLMTex *NoteTextureBindAndLookUp( HRenderTexture hTexture, uint8_t nKind, uint8_t bSRGB, uint32_t nResolution );
	CGLMTex *RenderTargetObject( HRenderTexture hTexture, bool bArraySlice );
	bool SharedDynamicBuffers() const;
	void FinishPendingDynamicBuffers();
	void SetConstantBufferDataInternal( ConstantBufferHandle_t hBuffer, uint32_t nFirst, uint32_t nCount, const void *const *ppData,
		uint32_t nSize );
	// Writes nCount elements of nElementSize bytes as one run from pDest, cut into records that fit the chunks.
	void WriteConstantData( ConstantBufferHandle_t hBuffer, uint8_t *pDest, const void *const *ppData, uint32_t nCount, uint32_t nElementSize );
	void WritePerfMarker( uint32_t nOpcode, uint32_t nColor, const char *pszName );
	void Resolve( CGLMTex *pSource, bool bDepth, bool bNoArrays, const int32_t *pRect, uint32_t nDestX, uint32_t nDestY, HRenderTexture hDest );
	uint32_t PresentCountPlusOne() const;

	CRenderDeviceGL *m_pDeviceGL;
	CIndexBufferBase *m_pIndexBuffer;
	uint32_t m_nIndexByteOffset;
	uint32_t m_nDefaultVertexCount;
	VertexStream_t m_Streams[RENDER_CONTEXT_STREAMS];
	int32_t m_nLayoutStreamCount;
	uint32_t m_nLayoutStreamWords[RENDER_CONTEXT_STREAMS];
	uint8_t m_bStreamChanged[RENDER_CONTEXT_STREAMS];
	CRenderResource *m_pCachedShaders[6];
	RenderTargetDesc_t m_RenderTargets;
	CGLMTex *m_pBoundDepth;
	CGLMTex *m_pBoundColor[4];
	int32_t m_nHighestColorIndex;
	CUtlVector<PendingVertexBuffer_t> m_PendingVertexBuffers;
	CUtlVector<PendingIndexBuffer_t> m_PendingIndexBuffers;
	uint8_t m_bNoWork;
};

// Makes the device's render contexts (installed with the device's context factory).
IRenderContext *NewRenderContextGL( CRenderDeviceBase *pDevice );

// The filtering row of a quality value (clamped to 0..5): the filter byte and the
// anisotropy exponent given to samplers that ask for the default.
struct TextureFilteringRow_t
{
	uint8_t m_nFilter;
	uint8_t m_nAnisotropyExponent;
};
TextureFilteringRow_t TextureFilteringRow( int nQuality );
// The sampler description as recorded: the default filter and anisotropy substituted.
RenderSamplerDesc_t ResolveSamplerDesc( const RenderSamplerDesc_t &desc, int nQuality );
// Primitives drawn from n vertices or indices (0 for types without a count rule).
uint32_t PrimitiveCountOf( uint32_t nPrim, int32_t n );
// A blend factor component as its byte: 255 above 1, 0 below 0 and for NaN.
uint8_t BlendFactorByte( float c );
