/*
 * Walks each submitted command list record by record on the render thread and calls the handler
 * its opcode has in a table. The constructor fills the table and gives the base class its
 * executor, so a list goes from the base's loop through ExecuteCommandBufferGL and
 * ExecuteSubmittedList to DispatchCommands. Records without a fixed size, and those that steer the
 * walk or the frame counts, have their own cases there; the others step by the size table. Event
 * signals met on the way are held back until the loop has finished with the list.
 */
#include "gl/mobl/glentrypoints.h"

#include "gl/renderthreadgl.h"

#include <cstring>
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmtex.h"
#include "gl/mobl/perfmarkers.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderdevicegl.h"
#include "gl/texturemanagergl.h"
#include "plin1/convar.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/renderdevicemgrbase.h"
#include "rendercore/rendersystemlog.h"

ConVar gl_filter( "gl_filter", "-1", 0, "When 0 or more, each present logs the number of draws executed since the previous one." );
ConVar gl_filter_set_texture_pixels( "gl_filter_set_texture_pixels", "0", 0 );

const void *g_pLastRenderCommand = nullptr;
uint32_t g_nLastRenderCommandOpcode = 0;

namespace
{
// A list that will never run still holds what its handlers would have given back.
void ReleaseUnrunListGL( CRenderDeviceBase *pDevice, CCommandStream *pList )
{
	// The list comes with a base device; if that is not the GL one, the cast gives null and
	// nothing is released.
	if ( auto *pDeviceGL = dynamic_cast<CRenderDeviceGL *>( pDevice ) )
		pDeviceGL->ReleaseCommandListResources( pList );
}
} // namespace

CRenderThreadGL::CRenderThreadGL( CRenderDeviceBase *pDevice )
	: CRenderThreadBase( pDevice, RENDER_QUEUE_THREADED ), m_nDrawCount( 0 ), m_nDroppedInList( 0 ), m_nDroppedWithoutContext( 0 ),
	  m_pGLMContext( nullptr ), m_DisplayParams{},
	  m_nFrameSyncFlags( 0 ), m_bDeferSignals( false )
{
	// Must precede InstallHandlers: an opcode that gets no handler has to read as null, which the
	// dispatcher tests before each call.
	memset( m_Handlers, 0, sizeof( m_Handlers ) );
	ResetBoundState();
	// Starts level with the base's count of completed frames, not at 0.
	m_nCompletedGPUFrames = GetCompletedFrameCount();
	InstallHandlers();
	SetExecutor( &ExecuteCommandBufferGL );
	SetUnrunReleaser( &ReleaseUnrunListGL );
}

// The fences and deferred objects belong to a context that is gone by now; the lists
// only give their storage back. A loop run without ThreadLoop may still owe signals.
CRenderThreadGL::~CRenderThreadGL()
{
	SignalDeferredEvents();
}

void CRenderThreadGL::ExecuteSubmittedList( CCommandStream *pList, uint8_t bKeep )
{
	// The list before this one is back in the pools by now.
	SignalDeferredEvents();
	// Set only around the dispatch, so a direct call of DispatchCommands signals its events at
	// once.
	m_bDeferSignals = true;
	DispatchCommands( pList, bKeep );
	m_bDeferSignals = false;
}

void CRenderThreadGL::ThreadLoop()
{
	CRenderThreadBase::ThreadLoop();
	// A stop ends the loop right after a list, without an idle pass.
	SignalDeferredEvents();
}

// Pays the signals when no further list follows. Without this, a thread waiting on the last list's
// event would sleep until more work came in.
void CRenderThreadGL::OnIdle()
{
	SignalDeferredEvents();
}

void CRenderThreadGL::SignalDeferredEvents()
{
	for ( CDeviceEvent *pEvent : m_DeferredSignals )
	{
		// Signal comes first because Release gives up the reference the record carried, which may
		// be the last one.
		pEvent->Signal();
		pEvent->Release();
	}
	m_DeferredSignals.RemoveAll();
}

namespace
{
// One stage per opcode of a per-stage family, in the backend's stage order.
template <uint32_t FIRST>
int StageOf( const uint8_t *pRecord )
{
	// Works only while a family's opcodes are consecutive and in stage order: a record two above
	// FIRST gives 2, the geometry stage.
	return int( ( ReadRecordField<uint32_t>( pRecord ) & RENDER_CMD_OPCODE_MASK ) - FIRST );
}
} // namespace

void CRenderThreadGL::InstallHandlers()
{
	// Handlers that need a context do nothing without one: a list may arrive before the
	// device is built, or after it is gone.
#define KANVA_HANDLER( op, body )                                                                 \
	m_Handlers[op] = []( CRenderThreadGL *pThis, const uint8_t *pRecord, uint8_t bKeep ) {         \
		( void )pThis;                                                                            \
		( void )pRecord;                                                                          \
		( void )bKeep;                                                                            \
		body;                                                                                     \
	}
// A record dropped here is still stepped over by its size; the count is reported and cleared when
// the list ends.
#define KANVA_CONTEXT_HANDLER( op, body ) \
	KANVA_HANDLER( op, if ( pThis->m_pGLMContext ) { body; } else { ++pThis->m_nDroppedInList; } )
	KANVA_CONTEXT_HANDLER( RENDER_CMD_CLEAR, pThis->OnClear( pRecord ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_DRAW, pThis->OnDraw( pRecord ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_DRAW_INDEXED, pThis->OnDrawIndexed( pRecord ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_SET_VIEWPORT, pThis->OnSetViewport( pRecord ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_SET_SCISSOR_RECT, pThis->OnSetScissorRect( pRecord ) );
	// The table holds plain function pointers, so the lambda cannot capture op; each handler works
	// its stage out again from the record's own opcode.
	for ( uint32_t op = RENDER_CMD_SET_TEXTURES_PS; op <= RENDER_CMD_SET_TEXTURES_DS; ++op )
		KANVA_CONTEXT_HANDLER( op, pThis->OnSetTexture( StageOf<RENDER_CMD_SET_TEXTURES_PS>( pRecord ), pRecord ) );
	for ( uint32_t op = RENDER_CMD_SET_SAMPLERS_PS; op <= RENDER_CMD_SET_SAMPLERS_DS; ++op )
		KANVA_CONTEXT_HANDLER( op, pThis->OnSetSamplers( StageOf<RENDER_CMD_SET_SAMPLERS_PS>( pRecord ), pRecord ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_SET_RASTERIZER_STATE, pThis->OnSetRasterizerState( pRecord ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_SET_DEPTH_STENCIL_STATE, pThis->OnSetDepthStencilState( pRecord ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_SET_BLEND_STATE, pThis->OnSetBlendState( pRecord ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_SET_RENDER_TARGETS, pThis->OnSetRenderTargets( pRecord, bKeep ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_RESOLVE, pThis->OnResolve( pRecord, bKeep ) );
	KANVA_HANDLER( RENDER_CMD_BEGIN_PERF_MARKER, pThis->OnPerfMarker( RENDER_CMD_BEGIN_PERF_MARKER, pRecord ) );
	KANVA_HANDLER( RENDER_CMD_END_PERF_MARKER, pThis->OnPerfMarker( RENDER_CMD_END_PERF_MARKER, pRecord ) );
	KANVA_HANDLER( RENDER_CMD_SET_PERF_MARKER, pThis->OnPerfMarker( RENDER_CMD_SET_PERF_MARKER, pRecord ) );

	// These cannot depend on a context, since the create record comes before there is one.
	KANVA_HANDLER( RENDER_CMD_CREATE_DEVICE, pThis->OnCreateDevice( pRecord ) );
	KANVA_HANDLER( RENDER_CMD_DESTROY_DEVICE, pThis->OnDestroyDevice( pRecord ) );
	KANVA_HANDLER( RENDER_CMD_RESET_DEVICE_STATE, pThis->OnResetDeviceState( pRecord ) );
	KANVA_HANDLER( RENDER_CMD_PRESENT, pThis->OnPresent( pRecord ) );

	// Taken even without a context: dropping the record would lose the only note of what has to be
	// released.
	KANVA_HANDLER( RENDER_CMD_DEFER_RELEASE, pThis->OnDeferRelease( pRecord ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_UPDATE_BUFFER_OBJECT, pThis->OnUpdateBufferObject( pRecord, bKeep ) );
	KANVA_HANDLER( RENDER_CMD_UPDATE_TEXTURE, pThis->OnUpdateTexture( pRecord, bKeep ) );
	KANVA_HANDLER( RENDER_CMD_UPLOAD_TEXTURE_LEVEL, pThis->OnUploadTexture( pRecord, bKeep ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_UPLOAD_TEXTURE_DATA, pThis->OnCopyTextureLevels( pRecord ) );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_COPY_TEXTURE_RECT, pThis->OnCopyTextureRect( pRecord ) );
	KANVA_HANDLER( RENDER_CMD_GENERATE_MIPMAPS, pThis->OnGenerateMipMaps( pRecord ) );
	KANVA_HANDLER( RENDER_CMD_SUBMIT_VR_TEXTURE, pThis->OnSubmitVRTexture( pRecord ) );
	KANVA_HANDLER( RENDER_CMD_RUN_CALLBACK, pThis->OnRunCallback( pRecord ) );
	// Pointers travel as 64-bit values at offset 8, behind the header and four more bytes; a null
	// one is skipped.
	KANVA_HANDLER( RENDER_CMD_ALLOCATE_TEXTURE_STORAGE, {
		if ( CGLMTex *pTex = reinterpret_cast<CGLMTex *>( uintptr_t( ReadRecordField<uint64_t>( pRecord + 8 ) ) ) )
			pTex->AllocateGLStorage();
	} );
	KANVA_CONTEXT_HANDLER( RENDER_CMD_INPUT_LAYOUT_HOOK, pThis->m_pGLMContext->InvalidateVertexAttribCache() );
	KANVA_HANDLER( RENDER_CMD_DEVICE_MGR_HOOK_A, {
		if ( g_pCurrentRenderDeviceMgr )
			g_pCurrentRenderDeviceMgr->NotifyListenersDeviceLost();
	} );
	KANVA_HANDLER( RENDER_CMD_DEVICE_MGR_HOOK_B, {
		if ( g_pCurrentRenderDeviceMgr )
			g_pCurrentRenderDeviceMgr->NotifyListenersDeviceRestored();
	} );
	KANVA_HANDLER( RENDER_CMD_FILL_FALLBACK_TEXTURES, {
		if ( g_pTextureManagerGL )
			g_pTextureManagerGL->FillFallbackTextures();
	} );
	KANVA_HANDLER( RENDER_CMD_RETURN_FALLBACK_OBJECT, {
		if ( g_pTextureManagerGL )
			g_pTextureManagerGL->ReturnFallbackObject( reinterpret_cast<void *>( uintptr_t( ReadRecordField<uint64_t>( pRecord + 8 ) ) ) );
	} );
#undef KANVA_CONTEXT_HANDLER
#undef KANVA_HANDLER
	// Opcodes still without a handler after this are stepped over with no effect.
	InstallObjectHandlers();
}

// An opcode outside the table is ignored. Setting a handler for the end, next-chunk, byte-copy,
// no-op or signal records changes nothing, because the dispatcher treats those itself and does not
// look at the table.
void CRenderThreadGL::SetHandler( uint32_t nOpcode, RenderCommandHandler_t pfnHandler )
{
	if ( nOpcode < RENDER_CMD_COUNT )
		m_Handlers[nOpcode] = pfnHandler;
}

void ExecuteCommandBufferGL( CRenderDeviceBase *pDevice, CCommandStream *pList, uint8_t bKeep )
{
	// The cast is unchecked, so this executor may be set only for a device whose render thread is
	// a CRenderThreadGL.
	static_cast<CRenderThreadGL *>( pDevice->GetRenderThread() )->ExecuteSubmittedList( pList, bKeep );
}

void CRenderThreadGL::DispatchCommands( CCommandStream *pList, uint8_t bKeep )
{
	// With markers on, each list is one group for the graphics debugger.
	const bool bMarkers = PerfMarkers::IsEnabled();
	// The setting was read once into bMarkers, so the group is closed at either return even if
	// markers are switched meanwhile.
	if ( bMarkers )
		PerfMarkers::BeginEvent( 0xFFFFFFFF, "%s", "gl/renderthreadgl(1687): " );
	uint8_t *pChunk = pList->m_pFirstChunk;
	// A list without chunks has no end record to read and counts no frame.
	if ( !pChunk )
	{
		if ( bMarkers )
			PerfMarkers::EndEvent();
		return;
	}
	bool bPresented = false;
	const uint8_t *pRecord = pChunk;
	// Only an end record leaves this loop, so every list with a chunk must finish with one.
	for ( ;; )
	{
		uint32_t nOpcode = ReadRecordField<uint32_t>( pRecord ) & RENDER_CMD_OPCODE_MASK;
		const uint8_t *pNext;
		switch ( nOpcode )
		{
		case RENDER_CMD_END:
			// The end record lies in this chunk, so nothing may read pRecord from here on.
			if ( !bKeep )
				FreeCommandChunk( pChunk );
			if ( m_nDroppedInList )
			{
				// Recorded before the device was built (or after it went): nothing to run them on.
				Log_Warning( LOG_RENDERSYSTEM, "Render thread: %u commands of a list need the GL device, which is not built; they were dropped.\n",
					m_nDroppedInList );
				// Atomic because other threads may read the total; the count per list belongs to
				// this thread alone.
				__atomic_add_fetch( &m_nDroppedWithoutContext, m_nDroppedInList, __ATOMIC_ACQ_REL );
				m_nDroppedInList = 0;
			}
			// The frame counts as completed only after the records behind the present have run
			// too, and once per list, even if it held two presents.
			if ( bPresented )
			{
				ResolveDependencies();
				IncrementCompletedFrameCount();
			}
			if ( bMarkers )
				PerfMarkers::EndEvent();
			return;
		case RENDER_CMD_NEXT_CHUNK:
		{
			// The link is stored in the chunk being left, so it has to be read before that chunk
			// is freed.
			uint8_t *pNextChunk = reinterpret_cast<uint8_t *>( uintptr_t( ReadRecordField<uint64_t>( pRecord + 8 ) ) );
			if ( !bKeep )
				FreeCommandChunk( pChunk );
			pChunk = pNextChunk;
			pNext = pNextChunk;
			break;
		}
		case RENDER_CMD_PRESENT:
			if ( RenderCommandHandler_t pfn = m_Handlers[nOpcode] )
				pfn( this, pRecord, bKeep );
			if ( gl_filter.GetInt() >= 0 && LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
				LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, "%s: %u total draws\n", "Execute", m_nDrawCount );
			// Reset after the log line, so each present reports the draws since the one before it,
			// including draws from earlier lists.
			m_nDrawCount = 0;
			bPresented = true;
			pNext = pRecord + g_RenderCommandSizes[RENDER_CMD_PRESENT];
			break;
		case RENDER_CMD_DRAW:
		case RENDER_CMD_DRAW_INDEXED:
			if ( RenderCommandHandler_t pfn = m_Handlers[nOpcode] )
				pfn( this, pRecord, bKeep );
			// Counts records, not GL draws: one dropped for lack of a context is included.
			++m_nDrawCount;
			pNext = pRecord + g_RenderCommandSizes[nOpcode];
			break;
		case RENDER_CMD_COPY_BYTES:
		{
			int32_t nBytes = ReadRecordField<int32_t>( pRecord + 4 );
			void *pDest = reinterpret_cast<void *>( uintptr_t( ReadRecordField<uint64_t>( pRecord + 8 ) ) );
			// The bytes lie in the record itself, behind a 16-byte head, so 32 bytes make a
			// 48-byte step. The destination must stay valid until the list runs.
			memcpy( pDest, pRecord + 16, size_t( nBytes ) );
			pNext = pRecord + 16 + nBytes;
			break;
		}
		case RENDER_CMD_SET_SAMPLERS_PS:
		case RENDER_CMD_SET_SAMPLERS_VS:
		case RENDER_CMD_SET_SAMPLERS_GS:
		case RENDER_CMD_SET_SAMPLERS_HS:
		case RENDER_CMD_SET_SAMPLERS_DS:
			if ( RenderCommandHandler_t pfn = m_Handlers[nOpcode] )
				pfn( this, pRecord, bKeep );
			// Eight bytes of head, then 16 for each sampler: three samplers give 56, none gives 8.
			pNext = pRecord + 8 + 16 * ReadRecordField<int32_t>( pRecord + 4 );
			break;
		case RENDER_CMD_SET_CONSTANT_BUFFER_DATA:
			if ( RenderCommandHandler_t pfn = m_Handlers[nOpcode] )
				pfn( this, pRecord, bKeep );
			// The data follows a 24-byte head, so 64 bytes of constants make a step of 88. The
			// length is not rounded; the next record must start right behind the data.
			pNext = pRecord + 24 + ReadRecordField<int32_t>( pRecord + 4 );
			break;
		case RENDER_CMD_NOP:
			// Six is not a multiple of four, so the record behind a no-op may start at an
			// unaligned address.
			pNext = pRecord + 6;
			break;
		case RENDER_CMD_SIGNAL_EVENT:
		{
			CDeviceEvent *pEvent = reinterpret_cast<CDeviceEvent *>( uintptr_t( ReadRecordField<uint64_t>( pRecord + 8 ) ) );
			if ( m_bDeferSignals )
			{
				// The event keeps the record's reference while it waits in the list;
				// SignalDeferredEvents drops it.
				m_DeferredSignals.AddToTail( pEvent );
			}
			else
			{
				pEvent->Signal();
				pEvent->Release();
			}
			pNext = pRecord + g_RenderCommandSizes[RENDER_CMD_SIGNAL_EVENT];
			break;
		}
		case RENDER_CMD_UPLOAD_CONSTANT_BUFFER:
			if ( RenderCommandHandler_t pfn = m_Handlers[nOpcode] )
				pfn( this, pRecord, bKeep );
			// The transient block goes back through the device's released blocks, which
			// hold it until the frame that read it has completed.
			if ( !bKeep )
				GetDevice()->PushReleasedPooledBlock(
					reinterpret_cast<ConstantBufferBlock_t *>( uintptr_t( ReadRecordField<uint64_t>( pRecord + 8 ) ) ) );
			pNext = pRecord + g_RenderCommandSizes[RENDER_CMD_UPLOAD_CONSTANT_BUFFER];
			break;
		default:
		{
			// The opcode is checked before it indexes the size table. One that is out of range
			// ends up with size 0, like an unassigned one, and so never reaches the handler table
			// either.
			uint32_t nSize = nOpcode < RENDER_CMD_COUNT ? g_RenderCommandSizes[nOpcode] : 0;
			if ( nSize == 0 )
			{
				// Not assigned: nothing runs; the header alone is stepped over.
				pNext = pRecord + 4;
				break;
			}
			if ( RenderCommandHandler_t pfn = m_Handlers[nOpcode] )
				pfn( this, pRecord, bKeep );
			pNext = pRecord + nSize;
			break;
		}
		}
		// Written after the record has run, so while a handler is running these still name the
		// record before it.
		g_pLastRenderCommand = pRecord;
		g_nLastRenderCommandOpcode = nOpcode;
		pRecord = pNext;
	}
}
