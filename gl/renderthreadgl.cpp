#include "gl/renderthreadgl.h"

#include <cstring>
#include "plin1/convar.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"

ConVar gl_filter( "gl_filter", "-1", 0, "When 0 or more, each present logs the number of draws executed since the previous one." );
ConVar gl_filter_set_texture_pixels( "gl_filter_set_texture_pixels", "0", 0 );

const void *g_pLastRenderCommand = nullptr;
uint32_t g_nLastRenderCommandOpcode = 0;

CRenderThreadGL::CRenderThreadGL( CRenderDeviceBase *pDevice )
	: CRenderThreadBase( pDevice, RENDER_QUEUE_THREADED ), m_nDrawCount( 0 )
{
	memset( m_Handlers, 0, sizeof( m_Handlers ) );
	SetExecutor( &ExecuteCommandBufferGL );
}

CRenderThreadGL::~CRenderThreadGL() = default;

void CRenderThreadGL::SetHandler( uint32_t nOpcode, RenderCommandHandler_t pfnHandler )
{
	if ( nOpcode < RENDER_CMD_COUNT )
		m_Handlers[nOpcode] = pfnHandler;
}

void ExecuteCommandBufferGL( CRenderDeviceBase *pDevice, CCommandStream *pList, uint8_t bKeep )
{
	static_cast<CRenderThreadGL *>( pDevice->GetRenderThread() )->DispatchCommands( pList, bKeep );
}

namespace
{
template <class T>
T Read( const uint8_t *p )
{
	T v;
	memcpy( &v, p, sizeof( T ) );
	return v;
}
} // namespace

void CRenderThreadGL::DispatchCommands( CCommandStream *pList, uint8_t bKeep )
{
	uint8_t *pChunk = pList->m_pFirstChunk;
	if ( !pChunk )
		return;
	bool bPresented = false;
	const uint8_t *pRecord = pChunk;
	for ( ;; )
	{
		uint32_t nOpcode = Read<uint32_t>( pRecord ) & RENDER_CMD_OPCODE_MASK;
		const uint8_t *pNext;
		switch ( nOpcode )
		{
		case RENDER_CMD_END:
			if ( !bKeep )
				FreeCommandChunk( pChunk );
			if ( bPresented )
			{
				ResolveDependencies();
				IncrementCompletedFrameCount();
			}
			return;
		case RENDER_CMD_NEXT_CHUNK:
		{
			uint8_t *pNextChunk = reinterpret_cast<uint8_t *>( uintptr_t( Read<uint64_t>( pRecord + 8 ) ) );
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
			m_nDrawCount = 0;
			bPresented = true;
			pNext = pRecord + g_RenderCommandSizes[RENDER_CMD_PRESENT];
			break;
		case RENDER_CMD_DRAW:
		case RENDER_CMD_DRAW_INDEXED:
			if ( RenderCommandHandler_t pfn = m_Handlers[nOpcode] )
				pfn( this, pRecord, bKeep );
			++m_nDrawCount;
			pNext = pRecord + g_RenderCommandSizes[nOpcode];
			break;
		case RENDER_CMD_COPY_BYTES:
		{
			int32_t nBytes = Read<int32_t>( pRecord + 4 );
			void *pDest = reinterpret_cast<void *>( uintptr_t( Read<uint64_t>( pRecord + 8 ) ) );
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
			pNext = pRecord + 8 + 16 * Read<int32_t>( pRecord + 4 );
			break;
		case RENDER_CMD_SET_CONSTANT_BUFFER_DATA:
			if ( RenderCommandHandler_t pfn = m_Handlers[nOpcode] )
				pfn( this, pRecord, bKeep );
			pNext = pRecord + 24 + Read<int32_t>( pRecord + 4 );
			break;
		case RENDER_CMD_NOP:
			pNext = pRecord + 6;
			break;
		case RENDER_CMD_SIGNAL_EVENT:
		{
			CDeviceEvent *pEvent = reinterpret_cast<CDeviceEvent *>( uintptr_t( Read<uint64_t>( pRecord + 8 ) ) );
			pEvent->Signal();
			pEvent->Release();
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
					reinterpret_cast<ConstantBufferBlock_t *>( uintptr_t( Read<uint64_t>( pRecord + 8 ) ) ) );
			pNext = pRecord + g_RenderCommandSizes[RENDER_CMD_UPLOAD_CONSTANT_BUFFER];
			break;
		default:
		{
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
		g_pLastRenderCommand = pRecord;
		g_nLastRenderCommandOpcode = nOpcode;
		pRecord = pNext;
	}
}
