// GLMContext: the OpenGL state mirror and object owner of the translation layer, one per
// render device, created and used on the render thread with its OpenGL context current.
//
// This is the core the GL objects call: the texture-unit and buffer-binding caches with
// their bind helpers, framebuffer binding and the list of framebuffers, the texture layout
// table, the draw serial, the option bytes and capabilities the objects read, and the
// pinned-memory ring. The object factories hand out textures, buffers and framebuffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rendercore/renderprimitivetype.h"   // the draw path's table covers types 0 to 42
#include "gl/mobl/glminputlayout.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/mobl/glmprogram.h"
#include "gl/mobl/glmshadercache.h"
#include "gl/mobl/glmtex.h"
#include "plin1/utlsortedtree.h"
#include "plin1/utlvector.h"

class CGLMBuffer;
class CGLMFBO;
class CGLMQuery;
class CGLMSwapChain;
class ConVar;
struct GLMSwapChainDesc_t;
struct GLEntryPoints_t;
struct SDL_Window;
extern ConVar gl_enable_vertex_attrib_binding;
extern ConVar gl_texture_preloading;
extern ConVar gl_can_resolve_flipped;
extern ConVar gl_cannot_resolve_flipped;
extern ConVar gl_minify_resolve_mode;
extern ConVar gl_magnify_resolve_mode;
extern ConVar gl_mtglflush_at_tof;
extern ConVar gl_texlayoutstats;

// The display parameters the create-device record carries; byte positions are fixed.
struct GLMDisplayParams_t
{
	uint32_t m_nRendererIndex;   // 0
	uint32_t m_nReserved0;
	SDL_Window *m_pWindow;   // 8
	uint8_t m_nModeFlag;   // 16, copied only
	uint8_t m_nSwapInterval;   // 17
	uint8_t m_nReserved1[2];
	uint32_t m_nWidth;   // 20
	uint32_t m_nHeight;   // 24
	uint32_t m_nColorFormat;   // 28, ImageFormat id
	uint32_t m_nMultisampleType;   // 32
	uint8_t m_nByte36;   // 36, copied only
	uint8_t m_nReserved2[3];
	uint32_t m_nDepthFormat;   // 40, ImageFormat id
	uint32_t m_nWord44;   // 44, copied only
	uint8_t m_nByte48;   // 48, copied only
	uint8_t m_nReserved3[7];
};
static_assert( sizeof( GLMDisplayParams_t ) == 56 && offsetof( GLMDisplayParams_t, m_pWindow ) == 8 );
static_assert( offsetof( GLMDisplayParams_t, m_nSwapInterval ) == 17 && offsetof( GLMDisplayParams_t, m_nWidth ) == 20 );
static_assert( offsetof( GLMDisplayParams_t, m_nMultisampleType ) == 32 && offsetof( GLMDisplayParams_t, m_nDepthFormat ) == 40 );
static_assert( offsetof( GLMDisplayParams_t, m_nByte48 ) == 48 );

constexpr int GLM_TEXTURE_UNIT_COUNT = 32;
constexpr int GLM_VERTEX_STREAM_COUNT = 16;
constexpr int GLM_VERTEX_ATTRIB_COUNT = 16;
constexpr int GLM_UNIFORM_BUFFER_SLOTS = 60;
constexpr int cSamplerObjectHashSize = 512;

// Binding-cache indices of the buffer targets.
enum EGLMBufferTarget
{
	kGLMArrayBufferTarget = 0,
	kGLMElementArrayBufferTarget = 1,
	kGLMUniformBufferTarget = 2,
	kGLMPixelUnpackBufferTarget = 3,
	kGLMBufferTargetCount = 4,
};

// The sampler state of a texture unit and the key of the sampler-object hash. Bytes 0-3 are
// the low half: address modes S (bits 0-2), T (3-5), R (6-8); min linear (9), mag linear
// (10), mipmapping (11), min LOD (12-15); max anisotropy (16-20), compare (21), compare
// function (22-24); sRGB decode (25), valid (26). The high half is the border colour
// 0xAARRGGBB.
struct GLMSamplerState_t
{
	uint32_t m_nBits;
	uint32_t m_nBorderColor;

	enum : uint32_t
	{
		kMinLinear = 1u << 9,
		kMagLinear = 1u << 10,
		kMipmap = 1u << 11,
		kCompare = 1u << 21,
		kSRGBDecode = 1u << 25,
		kValid = 1u << 26,
	};
	uint32_t AddressS() const { return m_nBits & 7; }
	uint32_t AddressT() const { return ( m_nBits >> 3 ) & 7; }
	uint32_t AddressR() const { return ( m_nBits >> 6 ) & 7; }
	uint32_t MinLOD() const { return ( m_nBits >> 12 ) & 15; }
	uint32_t MaxAniso() const { return ( m_nBits >> 16 ) & 31; }
	uint32_t CompareFunc() const { return ( m_nBits >> 22 ) & 7; }
	bool operator==( const GLMSamplerState_t &o ) const { return m_nBits == o.m_nBits && m_nBorderColor == o.m_nBorderColor; }
	// Repeat on all axes, point filtering without mipmaps, anisotropy 1, valid.
	static GLMSamplerState_t Default() { return GLMSamplerState_t{ ( 1u << 16 ) | kValid, 0 }; }
};
static_assert( sizeof( GLMSamplerState_t ) == 8 );

struct GLMTexUnit_t
{
	CGLMTex *m_pBoundTex;
	GLMSamplerState_t m_SamplerState;
};

struct GLMVertexStream_t
{
	CGLMBuffer *m_pBuffer;
	uint32_t m_nOffset;
	uint32_t m_nStride;
	int32_t m_nDivisor;   // -2: unset
	uint32_t m_nPad;      // 0, so that records compare bytewise
};
static_assert( sizeof( GLMVertexStream_t ) == 24 );

// What GL was last told for one attribute location; all bytes 0xFF when unset.
struct GLMVertexAttribState_t
{
	int32_t m_nCount;
	uint32_t m_nType;
	uint8_t m_bNormalized;
	uint8_t m_Pad0[3];
	uint32_t m_nStride;
	int32_t m_nDivisor;
	uint32_t m_Pad1;
	uint64_t m_nPointer;
	uint8_t m_bInteger;
	uint8_t m_Pad2[3];
	uint32_t m_nRevision;
};

// The state mirror: each value exactly what GL was last told.
struct GLMRenderStateMirror_t
{
	uint32_t m_nCullFace, m_nFrontFace, m_nPolygonMode;
	float m_flPolyOffsetFactor, m_flPolyOffsetUnits;
	uint32_t m_nScissorTest;
	int32_t m_Scissor[4];
	uint32_t m_nAlphaToCoverage;
	int32_t m_Viewport[4];
	uint32_t m_nViewportPacked;
	double m_flDepthNear, m_flDepthFar;
	uint32_t m_nMultisample, m_nSampleMask;
	uint8_t m_ColorMask[4][4];
	uint32_t m_nBlend;
	uint32_t m_BlendFactors[4];   // source colour, destination colour, source alpha, destination alpha
	uint32_t m_BlendEquations[2];
	float m_BlendColor[4];
	uint32_t m_nFramebufferSRGB, m_nDepthTest, m_nDepthFunc;
	uint8_t m_bDepthMask;
	uint32_t m_nDepthClamp, m_nStencilTest;
	uint32_t m_nStencilFuncFront, m_nStencilFuncBack, m_nStencilRef, m_nStencilReadMask;
	uint32_t m_StencilOpFront[3], m_StencilOpBack[3];   // fail, depth fail, pass
	uint32_t m_nStencilWriteMask;
	float m_ClearColor[4];
	double m_flClearDepth;
	int32_t m_nClearStencil;
	uint32_t m_nClipDistance0;
};

// The saved render state: the same items, in the saved record's order.
struct GLMRenderState_t
{
	uint32_t m_nAlphaToCoverage, m_nDepthTest;
	uint8_t m_bDepthMask;
	uint32_t m_nDepthFunc, m_nDepthClamp;
	uint8_t m_ColorMask[4][4];
	uint32_t m_nCullFace, m_nFrontFace, m_nPolygonMode;
	float m_flPolyOffsetFactor, m_flPolyOffsetUnits;
	uint32_t m_nScissorTest;
	int32_t m_Scissor[4];
	int32_t m_Viewport[4];
	uint32_t m_nViewportPacked;
	double m_flDepthNear, m_flDepthFar;
	uint32_t m_nMultisample, m_nSampleMask;
	uint32_t m_nBlend;
	uint32_t m_BlendFactors[4];
	uint32_t m_BlendEquations[2];
	float m_BlendColor[4];
	uint32_t m_nFramebufferSRGB, m_nStencilTest;
	uint32_t m_nStencilFuncFront, m_nStencilFuncBack, m_nStencilRef, m_nStencilReadMask;
	uint32_t m_StencilOpFront[3], m_StencilOpBack[3];
	uint32_t m_nStencilWriteMask;
	float m_ClearColor[4];
	double m_flClearDepth;
	int32_t m_nClearStencil;
	uint32_t m_nClipDistance0;
};

// The key of a render-target set; absent targets are null with selector 0.
struct GLMFBOKey_t
{
	CGLMTex *m_pColor[4];
	int32_t m_nColorSelector[4];
	CGLMTex *m_pDepthStencil;
	int32_t m_nDepthStencilSelector;
};
bool GLMFBOKeyLess( const GLMFBOKey_t &a, const GLMFBOKey_t &b );

// One block of the pinned-memory ring: CPU memory the GL buffer reads directly.
struct GLMPinnedMemory_t
{
	void *m_pRawAllocation;
	uint8_t *m_pBase;   // 64 KB aligned
	uint32_t m_nSize;
	uint32_t m_nUsed;
	uint32_t m_nBufferName;
	void *m_pFence;   // GLsync
};
constexpr int GLM_PINNED_MEMORY_BLOCKS = 4;


// Built-in programs, in creation order.
enum EGLMBuiltinProgram
{
	kGLMNullFragmentProgram = 0,
	kGLMStandardTexProgram,
	kGLMPreload2DProgram,
	kGLMPreload3DProgram,
	kGLMPreloadCubeProgram,
	kGLMResolveProgram,
	kGLMBuiltinProgramCount,
};
// The GLSL text of a built-in program.
const char *GLMBuiltinProgramText( int nProgram );

class CGLMManager
{
public:
	// The render thread passes {3.3 core, 3.1 core}. Null when no GL context can be made.
	GLMContext *NewContext( const GLMDisplayParams_t &params, const GLContextVersionList_t &versions );
	void DelContext( GLMContext *pContext );
};
void CreateGLMManager();
CGLMManager *GetGLMManager();
void DestroyGLMManager();

class GLMContext
{
public:
	// Runs with the OpenGL context current and its entry points loaded. The capabilities
	// come from the display database's renderer that the parameters name (zeroed when
	// the database has none).
	explicit GLMContext( const GLMDisplayParams_t &params );
	~GLMContext();
	GLMContext( const GLMContext & ) = delete;
	GLMContext &operator=( const GLMContext & ) = delete;

	const GLMRendererInfo_t &GetCaps() const { return m_Caps; }
	GLMTexLayoutTable *GetTexLayoutTable() { return m_pTexLayoutTable; }
	int SetDisplayParams( const GLMDisplayParams_t &params );
	void DumpCaps();

	// Options.
	bool UseBufferStorage() const;
	bool IsDeferringShaderCompiles() const { return m_bDeferShaderCompiles; }
	bool AreBinaryShadersDisabled() const { return m_bBinaryShadersDisabled; }
	bool UsingVertexAttribBinding() const;
	bool HasShaderImageLoadStore() const;
	bool HasCubeMapArrays() const;
	void MemoryBarrier();
	void Flush();
	void Finish();
	uint32_t GetDrawSerial() const { return m_nDrawCounter; }

	// Textures; the creator holds the first reference. Null when the layout is refused.
	CGLMTex *NewTex( const GLMTexLayoutKey &key, const char *pszDebugName );
	CGLMTex *NewRenderTargetTex( int nWidth, int nHeight, int nImageFormat, uint32_t nMultisampleType, bool bDeferStorage,
		const char *pszDebugName );
	CGLMTex *NewDepthStencilTex( int nWidth, int nHeight, int nImageFormat, uint32_t nMultisampleType, bool bDeferStorage,
		const char *pszDebugName );
	// The texture is going away: the context forgets it.
	void DelTex( CGLMTex *pTex );
	void PreloadTex( CGLMTex *pTex, bool bForce );

	// Buffers.
	CGLMBuffer *NewBuffer( uint32_t nType, uint32_t nSize, uint32_t nFlags );
	void DelBuffer( CGLMBuffer *pBuffer );
	void UnbindIndexBuffer( CGLMBuffer *pBuffer );
	void UnbindUniformBuffer( CGLMBuffer *pBuffer );
	void UnbindVertexBuffer( CGLMBuffer *pBuffer );

	// Programs.
	CGLMProgramSeparable *NewProgram( uint32_t nKind, const char *pText, const char *pszDebugName );
	void DelProgram( CGLMProgramSeparable *pProgram );
	void DelProgramAtStage( CGLMProgramSeparable *pProgram );
	void UnbindAllPrograms();
	CGLMProgram *CompileProgram( uint32_t nKind, const char *pText, const char *pszName );
	// Binds a built-in program at a stage and, when that first linked it from source, files
	// its binary in the program cache.
	void BindProgramToStage( int nStage, CGLMProgramSeparable *pProgram );
	void SetVertexProgram( CGLMProgramSeparable *pProgram ) { m_pBoundPrograms[kGLMVertexProgram] = pProgram; m_bProgramsDirty = true; }
	void SetFragmentProgram( CGLMProgramSeparable *pProgram ) { m_pBoundPrograms[kGLMFragmentProgram] = pProgram; m_bProgramsDirty = true; }

	CGLMQuery *NewQuery( uint32_t nKind );
	CGLMSwapChain *NewSwapChain( SDL_Window *pWindow, const GLMSwapChainDesc_t &desc );

	// Framebuffers and render targets.
	CGLMFBO *NewFBO();
	void DelFBO( CGLMFBO *pFBO );
	// GL_FRAMEBUFFER binds both mirrors and sets the draw buffers; GL_READ_FRAMEBUFFER
	// and GL_DRAW_FRAMEBUFFER bind only their own; any other target does nothing.
	void BindFramebuffer( CGLMFBO *pFBO, uint32_t nTarget );
	void MarkRenderTargetsDirty() { m_bRenderTargetsDirty = true; }
	void SetColorRenderTarget( int nIndex, CGLMTex *pTex, uint32_t nSelector );
	void SetDepthStencilRenderTarget( CGLMTex *pTex, uint32_t nSelector );
	int GetInternalColorTarget( CGLMTex **ppTex );
	int GetInternalDepthStencilTarget( CGLMTex **ppTex );
	void UpdateFramebufferBinding();
	void PurgeFBOCache();
	void PurgeFBOsForTex( CGLMTex *pTex );
	int RecreateInternalRenderTargets( const GLMDisplayParams_t &params );
	int FBOCacheCount() const { return m_FBOCache.Count(); }

	// Render-state mirror.
	void SetRenderState( uint32_t nKind, uint32_t nValue );
	// Words: ignored, x, y, width, height, depth near (f32 bits), depth far (f32 bits).
	void SetViewport( const uint32_t *pViewport );
	void SetScissorRect( const int32_t *pRect );
	void SaveRenderState();
	void ApplySavedRenderState();
	void InitDefaultRenderState( const GLMDisplayParams_t &params );
	void ResetRenderStateToDefaults();
	// GL brought in line with the binding caches at the top of a frame, with the fewest
	// calls: only texture units whose binding may differ from their record are bound.
	void ResetAndRebindState();
	// Every attribute location off and the input layout and vertex set-up forgotten, so
	// that the next draw applies them all again (a device reset starts from nothing).
	void ResetVertexSetup();
	void ReapplyGLState();
	// Reads every mirrored item back from the driver; false at the first difference
	// (a debugger, when attached, breaks in there).
	bool CheckRenderStateMirror();
	const GLMRenderStateMirror_t &Mirror() const { return m_Mirror; }
	const GLMRenderState_t &SavedState() const { return m_SavedState; }

	// Draw path.
	void DrawArrays( uint32_t nPrimType, uint32_t nFirstVertex, uint32_t nPrimCount, uint32_t nInstances );
	void DrawArraysSingleInstance( uint32_t nPrimType, uint32_t nFirstVertex, uint32_t nPrimCount );
	void DrawIndexed( uint32_t nPrimType, int32_t nBaseVertex, uint32_t nMinIndex, uint32_t nNumVertices, uint32_t nFirstIndex,
		uint32_t nPrimCount );
	void DrawIndexedInstanced( uint32_t nPrimType, int32_t nBaseVertex, uint32_t nMinIndex, uint32_t nNumVertices,
		uint32_t nFirstIndex, uint32_t nPrimCount, uint32_t nInstances );
	void BindTexToUnit( CGLMTex *pTex, int nUnit );
	// nTarget is a binding-cache index (EGLMBufferTarget).
	void BindBuffer( int nTarget, CGLMBuffer *pBuffer, bool bForce = false );
	void ResetSamplerState();
	void InvalidateVertexAttribCache();
	void MarkAllSamplersDirty();
	// Appends a unit to the dirty-unit list (a listed unit is not counted twice).
	void MarkUnitDirty( int nUnit )
	{
		m_DirtyUnitList[m_nDirtyUnitCount] = uint8_t( nUnit );
		m_nDirtyUnitCount += m_UnitClean[nUnit];
		m_UnitClean[nUnit] = 0;
	}
	void SetSamplerState( int nUnit, const GLMSamplerState_t &state )
	{
		m_TexUnits[nUnit].m_SamplerState = state;
		MarkUnitDirty( nUnit );
	}
	void SetVertexStream( int nStream, CGLMBuffer *pBuffer, uint32_t nOffset, uint32_t nStride, int32_t nDivisor );
	void SetIndexBuffer( CGLMBuffer *pBuffer, uint32_t nOffset, uint32_t nIndexSize );
	void SetInputLayout( const GLAttribMap_t *pLayout ) { m_pCurrentInputLayout = pLayout; }
	uint32_t FindSamplerObject( const GLMSamplerState_t &key );

	// Clears, blits and resolves.
	void Clear( int nRTCount, uint32_t nFlags, const float ( *pColors )[4], float flDepth, int32_t nStencil );
	void BlitTex( CGLMTex *pSrc, const int32_t *pSrcRect, int nSrcLevel, int nSrcLayer, CGLMTex *pDst, const int32_t *pDstRect,
		int nDstLevel, int nDstLayer, uint32_t nFilter );
	void BlitTexWithShader( CGLMTex *pSrc, const int32_t *pSrcRect, CGLMTex *pDst, const int32_t *pDstRect, int nClass, uint32_t nMask,
		uint32_t nFilter );
	void ResolveTex( CGLMTex *pTex, bool bForce );
	void ForceColorMask0();
	void RestoreColorMask0();

	// Present.
	void Present( CGLMTex *pTex, const int32_t *pRect );
	void SetGammaRamp( bool bApplyRange, float flGamma, float flLow, float flHigh, float flOutputGamma, uint16_t *pRampOut = nullptr );

	// The pinned-memory block in use, null without the ring.
	GLMPinnedMemory_t *GetCurPinnedMemory();

	// 1. Applied vertex-setup snapshot.
	uint32_t m_nAppliedRevisionSum;
	const GLAttribMap_t *m_pAppliedLayout;
	GLMVertexStream_t m_AppliedStreams[GLM_VERTEX_STREAM_COUNT];
	uint8_t m_AppliedAttribMap[16];
	// 2. Quad buffers and the vertex array object.
	uint32_t m_nPreloadQuadBuffer, m_nBlitQuadBuffer, m_nQuadIndexBuffer, m_nVAO;
	// 3. to 5.
	GLMRendererInfo_t m_Caps;
	GLMDisplayParams_t m_DisplayParams;
	bool m_bPresentByBlit;
	// 6. to 9.
	GLMTexLayoutTable *m_pTexLayoutTable;
	GLMRenderStateMirror_t m_Mirror;
	int32_t m_nActiveTexUnit;   // -1: unset
	GLMTexUnit_t m_TexUnits[GLM_TEXTURE_UNIT_COUNT];
	uint8_t m_UnitClean[GLM_TEXTURE_UNIT_COUNT];
	uint32_t m_nDirtyUnitCount;
	// One slot more than units: a full list still takes the append's write.
	uint8_t m_DirtyUnitList[GLM_TEXTURE_UNIT_COUNT + 1];
	uint8_t m_MipForcedOff[GLM_TEXTURE_UNIT_COUNT];
	// 10. and 11.
	GLMVertexStream_t m_Streams[GLM_VERTEX_STREAM_COUNT];
	CGLMBuffer *m_pDrawBuffers[GLM_VERTEX_STREAM_COUNT];
	CGLMBuffer *m_pDummyVertexBuffer;
	CGLMBuffer *m_pIndexBuffer;
	uint32_t m_nIndexBufferOffset;
	uint32_t m_nIndexSize;
	// 12. Sampler-object hash.
	struct SamplerObject_t
	{
		uint32_t m_nName;
		GLMSamplerState_t m_Key;
	};
	SamplerObject_t m_SamplerObjects[cSamplerObjectHashSize];
	uint32_t m_nSamplerObjectsUsed;
	// 13. Framebuffers.
	struct FBOCacheEntry_t
	{
		GLMFBOKey_t m_Key;
		CGLMFBO *m_pFBO;
	};
	static bool FBOCacheEntryLess( const FBOCacheEntry_t &a, const FBOCacheEntry_t &b ) { return GLMFBOKeyLess( a.m_Key, b.m_Key ); }
	CUtlSortedTree<FBOCacheEntry_t> m_FBOCache;
	bool m_bRenderTargetsDirty;
	CGLMFBO *m_pBoundDrawFBO;
	CGLMFBO *m_pBoundReadFBO;
	CGLMFBO *m_pDrawingFBO;
	CGLMFBO *m_pBlitReadFBO;
	CGLMFBO *m_pBlitDrawFBO;
	CGLMFBO *m_pScratchFBO[4];
	CGLMTex *m_pInternalColorTarget;
	CGLMTex *m_pInternalDepthStencilTarget;
	CGLMTex *m_pColorTargets[4];
	uint32_t m_nColorSelectors[4];
	CGLMTex *m_pDepthStencilTarget;
	uint32_t m_nDepthStencilSelector;
	CUtlVector<CGLMFBO *> m_FBOs;
	// 14. Programs.
	CGLMProgramSeparable *m_pBoundPrograms[kGLMNumProgramKinds];
	bool m_bProgramsDirty;
	CGLMProgramSeparable *m_pBuiltinPrograms[kGLMBuiltinProgramCount];
	int32_t m_nResolveSamplerLocation;
	int32_t m_nResolveScaleOffsetLocation;
	CGLMShaderPipeline *m_pPipeline;
	CGLMShaderCache *m_pShaderCache;
	// 15. and 16. Buffer binding caches and uniform-buffer binding points.
	int32_t m_nUniformBufferOffsetAlignment;
	uint32_t m_BoundBuffers[kGLMBufferTargetCount];   // all bits set: unset
	struct UniformBufferSlot_t
	{
		uint32_t m_nName, m_nOffset, m_nSize;
	};
	UniformBufferSlot_t m_UniformBufferSlots[GLM_UNIFORM_BUFFER_SLOTS];
	int32_t m_nMaxUniformBufferBindings;
	int32_t m_UniformBindingCount[kGLMNumProgramKinds];
	int32_t m_UniformBindingFirst[kGLMNumProgramKinds];
	// 17. Vertex attributes.
	const GLAttribMap_t *m_pCurrentInputLayout;
	GLMVertexAttribState_t m_AttribStates[GLM_VERTEX_ATTRIB_COUNT];
	uint32_t m_nEnabledAttribMask;
	int32_t m_nAttribHighWater;
	// 18. Option bytes, computed once at construction.
	bool m_bAPITrace;
	bool m_bUseBufferStorage;
	bool m_bDeferShaderCompiles;
	bool m_bBinaryShadersDisabled;
	bool m_bRecreateUBOsOnUpdate;
	bool m_bUseImmutableTextures;
	bool m_bTimerQueries;
	bool m_bUseCompressedTexturePixelStorage;
	// A driver whose glBindBufferRange may not be skipped when a binding repeats. No known
	// driver needs it; the renderer record has no room for it, so it lives here, clear.
	bool m_bBrokenBindBufferRange = false;
	// 19. Counters.
	uint32_t m_nFrameCounter;
	uint32_t m_nDrawCounter;   // +1 per draw and clear; textures keep it as their resolve stamp
	// 20. Pinned-memory ring.
	GLMPinnedMemory_t m_PinnedMemory[GLM_PINNED_MEMORY_BLOCKS];
	uint32_t m_nCurPinnedMemory;
	bool m_bHavePinnedMemory;
	// 21.
	uint32_t m_nSavedColorMask0;
	GLMRenderState_t m_SavedState;
	// The sampler object each unit has bound: a unit made dirty by a new texture alone keeps it.
	uint32_t m_AppliedSamplers[GLM_TEXTURE_UNIT_COUNT] = {};
	// Binds a unit's sampler object unless the unit has it already.
	void BindSamplerToUnit( GLEntryPoints_t *pGL, int nUnit, uint32_t nSampler );
	// What GL holds on each texture unit, as this context last told it: 0 on every target
	// but m_nTarget, which holds m_nName (a name of 0: the unit holds nothing). Binds and
	// resets compare against it, so that a unit is told only what it does not hold. A unit
	// in m_nGLUnitsUnknown may hold names on any target (foreign GL code ran, a texture
	// went on a second target beside the first, or a bound name was deleted); its next
	// BindTexToUnit sets every target. A context starts with every unit unknown: the GL
	// context may have been used before it.
	struct GLMUnitBinding_t
	{
		uint32_t m_nTarget;
		uint32_t m_nName;
	};
	GLMUnitBinding_t m_GLUnitBindings[GLM_TEXTURE_UNIT_COUNT] = {};
	uint32_t m_nGLUnitsUnknown = ~0u;
	static_assert( GLM_TEXTURE_UNIT_COUNT <= 32, "one bit per unit" );
	// A texture name went to one target of a unit outside BindTexToUnit (glBindTexture or
	// glBindMultiTextureEXT, nothing else changed).
	void NoteTexBound( int nUnit, uint32_t nTarget, uint32_t nName )
	{
		GLMUnitBinding_t &have = m_GLUnitBindings[nUnit];
		if ( have.m_nName && have.m_nTarget != nTarget )
		{
			if ( !nName )
				return;   // that target held 0 already
			m_nGLUnitsUnknown |= 1u << nUnit;
		}
		have = nName ? GLMUnitBinding_t{ nTarget, nName } : GLMUnitBinding_t{ 0, 0 };
	}
	// A texture name is about to be deleted: GL unbinds it wherever it is bound (on every
	// unit by the specification; a driver that unbinds it from the active unit only would
	// keep it elsewhere), so a unit still holding it becomes unknown.
	void ForgetTexName( uint32_t nName )
	{
		if ( !nName )
			return;
		for ( int i = 0; i < GLM_TEXTURE_UNIT_COUNT; ++i )
			if ( m_GLUnitBindings[i].m_nName == nName )
				m_nGLUnitsUnknown |= 1u << i;
	}

private:
	void ComputeOptions( GLEntryPoints_t *pGL );
	void CreatePinnedMemory( GLEntryPoints_t *pGL );
	void ReleasePinnedMemory( GLEntryPoints_t *pGL );
	void CreateBuiltinPrograms();
	void ApplyPolygonOffset();
	void ApplyStencilFuncs();
	void ApplyMirrorToGL();
	void ForgetVertexSetupForInternalDraw();
	void FlushDrawStates();
	void FlushVertexAttribs();
	bool BeginDraw( bool bIndexed );
	CGLMFBO *TexOwnFBO( CGLMTex *pTex, bool bDraw, bool *pbNew );
};

// Process-wide draw counter: +1 per draw and per clear, 0 after construction and every present.
extern int32_t g_nGLMGlobalDrawCounter;


// The loaded entry points (the objects of the translation layer call GL only through them).
GLEntryPoints_t *GLMGL();
