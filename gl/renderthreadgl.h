// The backend's render thread and the dispatcher that walks a submitted list's records
// in order and hands each to its handler. The dispatcher itself handles the structural
// records (end, next chunk), plain byte copies and no-ops, counts draws and presents,
// and steps over every record by the size the command table gives for its opcode;
// the handlers of the other records do the GL work.
//
// The thread keeps a bound-state cache beside GLMContext's own mirror, so that a record
// repeating what the handlers last gave the context makes no GL call. Everything here
// runs on the render thread, the only thread that calls OpenGL.
#pragma once

#include <cstddef>
#include <cstdint>
#include "gl/glstateobjectsgl.h"
#include "gl/mobl/glmcontext.h"
#include "gl/renderquerygl.h"
#include "plin0/refcount.h"
#include "plin1/utlvector.h"
#include "rendercore/commandstream.h"
#include "rendercore/rendercommands.h"
#include "rendercore/renderthreadbase.h"

class CRenderThreadGL;
class CDynamicBufferMgrGL;
class CRenderQueryGL;
class CGLMProgramSeparable;
class CGLMTex;
class CGLMBuffer;
class CGLMSwapChain;
class CKfxShaderFile;
class CFrameSyncBase;
struct GLEntryPoints_t;

// A record's handler, on the render thread. Records are trusted; the keep flag says
// whether the list will run again (references and blocks it carries stay then).
typedef void ( *RenderCommandHandler_t )( CRenderThreadGL *pThread, const uint8_t *pRecord, uint8_t bKeep );

// Shader stages in the backend's one order.
enum RenderShaderStage_t
{
	RENDER_STAGE_PIXEL = 0,
	RENDER_STAGE_VERTEX = 1,
	RENDER_STAGE_GEOMETRY = 2,
	RENDER_STAGE_HULL = 3,
	RENDER_STAGE_DOMAIN = 4,
	RENDER_STAGE_COUNT = 5,
};

// The bound-state cache: what the handlers last gave GLMContext.
struct RenderBoundTextureUnit_t
{
	CGLMTex *m_pTex;
	RenderSamplerDesc_t m_Sampler;
	uint8_t m_bSRGB;
	int32_t m_nMipLevel;
};
struct RenderBoundState_t
{
	RenderBoundTextureUnit_t m_Units[GLM_TEXTURE_UNIT_COUNT];
	CGLMTex *m_pColor[4];
	uint32_t m_nColorSelector[4];
	CGLMTex *m_pDepthStencil;
	uint32_t m_nDepthStencilSelector;
	uint8_t m_bFramebufferSRGB;
	// By stage; the pixel entry is null when the built-in null fragment program stands in.
	CGLMProgramSeparable *m_pPrograms[RENDER_STAGE_COUNT];
	CGLMBuffer *m_pIndexBuffer;
	uint32_t m_nIndexBufferOffset;
	uint32_t m_nIndexFormat;
	RenderViewport_t m_Viewport;
	// What the viewport and scissor records last set, so that a repeat costs nothing:
	// the scissor rectangle is the viewport's until a scissor record gives its own.
	uint8_t m_bViewportValid;
	uint8_t m_bScissorValid;
	int32_t m_Scissor[4];
	const CGLRasterizerState *m_pRasterizer;
	uint32_t m_nWinding;   // the culled winding last given, flip applied
	const CGLDepthStencilState *m_pDepthStencilState;
	uint32_t m_nStencilRef;
	const CGLBlendState *m_pBlend;
	uint32_t m_nBlendColor;
	uint32_t m_nSampleMask;
};

// A release that waits until the frame after the one that recorded it has completed.
struct RenderDeferredRelease_t
{
	void *m_pObject;          // one reference dropped, or null
	void *m_pHeapBlock;       // freed through the platform allocator, or null
	uint32_t m_nReleaseFrame;
	uint32_t m_nObjectKind;   // RenderDeferredObjectKind_t
};

// GPU fences of presented frames, oldest first, at most this many pending: a present
// that finds the list full waits (bounded) on the oldest before it adds its own.
constexpr int RENDER_FRAME_FENCE_DEPTH = 8;
constexpr uint64_t RENDER_FRAME_FENCE_WAIT_NS = 100ull * 1000 * 1000;

// The "//ATTRIBMAP-" comment of a vertex program: codes of attribute locations 0 to 15.
struct RenderAttribMap_t
{
	uint8_t m_Codes[16];   // 0xBB where none
	uint32_t m_nCount;
	bool m_bFound;
};
// Parses the comment in the first nTextLength bytes of the text; never reads past them.
RenderAttribMap_t ParseAttribMapComment( const char *pText, size_t nTextLength );

class CRenderThreadGL : public CRenderThreadBase
{
public:
	explicit CRenderThreadGL( CRenderDeviceBase *pDevice );
	virtual ~CRenderThreadGL();

	// Runs the list's records up to RENDER_CMD_END. With keep clear each chunk goes
	// back to the chunk free list as it is left; with keep set the list stays intact.
	void DispatchCommands( CCommandStream *pList, uint8_t bKeep );
	// The executor of the thread loop: DispatchCommands, but the list's signal records
	// set their events only once the loop has given the list back (its last chunk, the
	// list itself, its completion nodes), when the next list starts, the loop goes idle
	// or ends. A thread woken by a flush then finds all that the flushed work held back
	// in the pools.
	void ExecuteSubmittedList( CCommandStream *pList, uint8_t bKeep );
	// The base's loop, then the signals its last list still owes.
	void ThreadLoop();
	void OnIdle() override;

	void SetHandler( uint32_t nOpcode, RenderCommandHandler_t pfnHandler );
	RenderCommandHandler_t GetHandler( uint32_t nOpcode ) const { return nOpcode < RENDER_CMD_COUNT ? m_Handlers[nOpcode] : nullptr; }
	uint32_t GetDrawCount() const { return m_nDrawCount; }
	// Records that needed GLMContext and ran without one (dropped, with a warning per list).
	uint32_t GetDroppedWithoutContextCount() const { return __atomic_load_n( &m_nDroppedWithoutContext, __ATOMIC_ACQUIRE ); }

	GLMContext *GetGLMContext() const { return m_pGLMContext; }
	// Tests drive the handlers on a context of their own.
	void SetGLMContext( GLMContext *pContext ) { m_pGLMContext = pContext; }
	const RenderBoundState_t &BoundState() const { return m_Bound; }
	const GLMDisplayParams_t &DisplayParams() const { return m_DisplayParams; }
	uint32_t GetCompletedGPUFrames() const { return m_nCompletedGPUFrames; }
	int PendingFrameFenceCount() const { return m_FrameFences.Count(); }
	int DeferredReleaseCount() const { return m_DeferredReleases.Count(); }
	CFrameSyncGL &FrameSync() { return m_FrameSync; }
	uint8_t FrameSyncFlags() const { return m_nFrameSyncFlags; }

	// ---- Helpers of the pipeline-state handlers ----
	void ResetBoundState();
	// Forgets the targets last given, so that the next target record binds afresh
	// (GLMContext's targets were changed outside the handlers).
	void ResetRenderTargetCache();
	void UnbindTextureEverywhere( CGLMTex *pTex );
	void UnbindAllTextures();
	void ResetStreamState();
	// The context's texture unit of a stage's slot; -1 (logged) for a slot outside the
	// stage's units.
	int TextureUnitForSlot( int nStage, int nSlot ) const;

	// ---- Pipeline state and draws, on GL-side values ----
	void ApplyShader( int nStage, CGLMProgramSeparable *pProgram );
	void ApplyInputLayout( const GLAttribMap_t *pLayout );
	void ApplyIndexBuffer( CGLMBuffer *pBuffer, uint32_t nOffset, uint32_t nFormat );
	void ApplyVertexBuffer( uint32_t nStream, CGLMBuffer *pBuffer, uint32_t nOffset, uint32_t nStride, uint32_t nDivisor );
	void ApplyTexture( int nStage, int nSlot, CGLMTex *pTex, int32_t nMipLevel, bool bSRGB );
	void ApplySamplers( int nStage, int nCount, const uint8_t *pEntries );
	void ApplyConstantBufferRange( int nStage, int nSlot, uint32_t nName, uint32_t nOffset, uint32_t nSize );
	void ApplyRasterizerState( const CGLRasterizerState *pState, bool bFlipFrontFace );
	void ApplyDepthStencilState( const CGLDepthStencilState *pState, uint32_t nStencilRef );
	void ApplyBlendState( const CGLBlendState *pState, uint32_t nBlendColor, uint32_t nSampleMask );
	// The sampler state a description gives on top of a unit's current one.
	static GLMSamplerState_t SamplerStateFromDesc( const RenderSamplerDesc_t &desc, GLMSamplerState_t current );

	// ---- Handlers: the record at pRecord ----
	void OnClear( const uint8_t *pRecord );
	void OnSetViewport( const uint8_t *pRecord );
	void OnSetScissorRect( const uint8_t *pRecord );
	void OnSetTexture( int nStage, const uint8_t *pRecord );
	void OnSetSamplers( int nStage, const uint8_t *pRecord );
	void OnSetRenderTargets( const uint8_t *pRecord, uint8_t bKeep );
	void OnResolve( const uint8_t *pRecord, uint8_t bKeep );
	void OnDraw( const uint8_t *pRecord );
	void OnDrawIndexed( const uint8_t *pRecord );
	void OnPerfMarker( uint32_t nOpcode, const uint8_t *pRecord );
	void OnSetRasterizerState( const uint8_t *pRecord );
	void OnSetDepthStencilState( const uint8_t *pRecord );
	void OnSetBlendState( const uint8_t *pRecord );

	// Device life and present.
	GLMContext *CreateGLMContext();
	void OnCreateDevice( const uint8_t *pRecord );
	void OnDestroyDevice( const uint8_t *pRecord );
	void OnResetDeviceState( const uint8_t *pRecord );
	void OnPresent( const uint8_t *pRecord );
	// Deletes the signalled fences, oldest first, and counts them as completed frames.
	void HarvestFrameFences();

	// Resources.
	void OnDeferRelease( const uint8_t *pRecord );
	void ReleaseDeferredObjects();
	// Every deferred release at once, whatever its frame: the device is going.
	void ReleaseAllDeferredObjects();
	// Compiles a program of a kind from a shader file; vertex programs read their
	// attribute comment. The file is deleted.
	CGLMProgramSeparable *CompileShaderFile( uint32_t nKind, CKfxShaderFile *pFile );
	// Gives a program up (all stages are unbound first).
	void DeleteProgram( CGLMProgramSeparable *pProgram, bool bVertex );
	void OnUpdateBufferObject( const uint8_t *pRecord, uint8_t bKeep );
	void OnUpdateTexture( const uint8_t *pRecord, uint8_t bKeep );
	void OnUploadTexture( const uint8_t *pRecord, uint8_t bKeep );
	void OnCopyTextureLevels( const uint8_t *pRecord );
	void OnCopyTextureRect( const uint8_t *pRecord );
	void OnGenerateMipMaps( const uint8_t *pRecord );
	void OnSubmitVRTexture( const uint8_t *pRecord );
	void OnRunCallback( const uint8_t *pRecord );
	CGLMTex *CopyToOffscreenSurface( CGLMTex *pTex, const int32_t *pSrcRect, const int32_t *pDestRect, int *pImageFormat );

	// Buffers and shaders of the device.
	void OnUpdateBuffer( bool bIndex, const uint8_t *pRecord, uint8_t bKeep );
	void OnDestroyBuffer( bool bIndex, const uint8_t *pRecord );
	void OnSetConstantBuffer( int nStage, const uint8_t *pRecord );

	// Frees per-frame memory of the device (null allowed).
	void FreeRecordData( const void *pData );

private:
	void InstallHandlers();
	// The handlers of the records that name the device's resource objects (shaders,
	// buffers, constant buffers, queries).
	void InstallObjectHandlers();
	// The backend objects that live with the context: made after it, gone before it.
	void OnGLMContextCreated();
	void OnGLMContextDestroying();
	// Whether the device has learnt the context (the frame sync's queries need it).
	bool DeviceHasGLMContext() const;
	// Hands the completed GPU frames to the dynamic buffers.
	void OnCompletedGPUFrames();
	// Signals and releases the events of the last list the loop gave back.
	void SignalDeferredEvents();

	uint32_t m_nDrawCount;   // draws since the last present
	uint32_t m_nDroppedInList;
	uint32_t m_nDroppedWithoutContext;
	RenderCommandHandler_t m_Handlers[RENDER_CMD_COUNT];

	GLMContext *m_pGLMContext;
	RenderBoundState_t m_Bound;
	GLMDisplayParams_t m_DisplayParams;
	CUtlVector<RenderDeferredRelease_t> m_DeferredReleases;
	CFrameSyncGL m_FrameSync;
	// Oldest first.
	CUtlVector<void *> m_FrameFences;
	uint32_t m_nCompletedGPUFrames;
	uint8_t m_nFrameSyncFlags;   // 4: the frame-sync queries exist
	bool m_bDeferSignals;        // in ExecuteSubmittedList
	CUtlVector<CDeviceEvent *> m_DeferredSignals;
};

// The event id of "EDeviceCreated", looked up by name once per process (0 while no
// event system answers): the render thread posts it, the device listens for it.
uint32_t DeviceCreatedEventId();
// Calls a record's completion callback {object, member function, adjustment} with the
// data; false when the record carries none.
struct RenderCmdCompletionCallback_t;
bool InvokeRecordCompletion( const RenderCmdCompletionCallback_t &callback, const void *pData );

// The executor of the render thread: hands the list to the device's CRenderThreadGL.
void ExecuteCommandBufferGL( CRenderDeviceBase *pDevice, CCommandStream *pList, uint8_t bKeep );

// After each record: its address and opcode, for inspection after a crash.
extern const void *g_pLastRenderCommand;
extern uint32_t g_nLastRenderCommandOpcode;
