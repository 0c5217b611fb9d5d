// The render thread at the moments that bracket rendering: the device's GLMContext is
// made, every frame is presented (fenced, swapped, signalled, released, counted), and the
// context is reset or destroyed.
#include "gl/mobl/glentrypoints.h"

#include "gl/renderthreadgl.h"

#include <atomic>
#include <cstring>
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmswapchain.h"
#include "gl/mobl/glwindowcontext.h"
#include "gl/rendercommandsgl.h"
#include "gl/renderquerygl.h"
#include "plin1/functorcallback.h"
#include "plin1/convar.h"
#include "plin1/icvar.h"
#include "plin1/ieventsystem.h"
#include "plin1/ivr.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/devicefence.h"
#include "rendercore/framesync.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"

uint32_t DeviceCreatedEventId()
{
	// Ids are never 0, so 0 means "not looked up yet"; the render thread and the device
	// may both ask first, and both get the one id.
	static std::atomic<uint32_t> s_nId{ 0 };
	uint32_t nId = s_nId.load( std::memory_order_acquire );
	if ( nId == 0 && g_pEventSystem )
	{
		nId = g_pEventSystem->GetEventIdByName( "EDeviceCreated" );
		s_nId.store( nId, std::memory_order_release );
	}
	return nId;
}

GLMContext *CRenderThreadGL::CreateGLMContext()
{
	GLContextVersionList_t versions;
	versions.AddToTail( { 3, 3, true } );
	versions.AddToTail( { 3, 1, true } );
	CreateGLMManager();
	GLMContext *pContext = GetGLMManager()->NewContext( m_DisplayParams, versions );
	if ( pContext )
	{
		pContext->SetRenderState( 13, 0 );
		pContext->ResetAndRebindState();
	}
	return pContext;
}

void CRenderThreadGL::OnCreateDevice( const uint8_t *pRecord )
{
	memcpy( &m_DisplayParams, pRecord + 8, sizeof( m_DisplayParams ) );
	m_pGLMContext = CreateGLMContext();
	if ( m_pGLMContext )
		OnGLMContextCreated();

	// The device learns the context (or that there is none) through its event queue.
	CRenderDeviceBase *pDevice = GetDevice();
	if ( g_pEventSystem && pDevice && pDevice->GetEventQueue() )
	{
		auto *pPayload = new CFunctorData1<GLMContext *>( m_pGLMContext );
		g_pEventSystem->PostEvent( pDevice->GetEventQueue(), DeviceCreatedEventId(), pPayload );
		pPayload->Release();
	}
	if ( !m_pGLMContext )
		Log_Warning( LOG_RENDERSYSTEM, "Failed to create the GL context.\n" );
}

void CRenderThreadGL::OnResetDeviceState( const uint8_t *pRecord )
{
	memcpy( &m_DisplayParams, pRecord + 8, sizeof( m_DisplayParams ) );
	if ( !m_pGLMContext )
		return;
	m_pGLMContext->Flush();
	ResetStreamState();
	m_pGLMContext->RecreateInternalRenderTargets( m_DisplayParams );
	ResetBoundState();
	m_pGLMContext->ResetVertexSetup();
	m_pGLMContext->ResetAndRebindState();
}

void CRenderThreadGL::OnDestroyDevice( const uint8_t *pRecord )
{
	GLMContext *pContext = reinterpret_cast<GLMContext *>( uintptr_t( ReadRecordField<uint64_t>( pRecord + 8 ) ) );
	if ( !pContext )
		pContext = m_pGLMContext;
	if ( m_nFrameSyncFlags & 4 )
	{
		// The frame-sync queries are this thread's own, and a device going away sees no
		// further frame that would release them: they go here, while GL still works.
		for ( int i = 0; i < 2; ++i )
			DestroyQueryOnRenderThread( this, static_cast<CRenderQueryGL *>( m_FrameSync.TakeQuery( this, i ) ) );
		m_nFrameSyncFlags &= uint8_t( ~4 );
	}
	// No frame completes after this one: what waited for a frame goes while GL still works.
	ReleaseAllDeferredObjects();
	OnGLMContextDestroying();
	if ( pContext )
	{
		GLEntryPoints_t *pGL = GLMGL();
		for ( void *pSync : m_FrameFences )
			pGL->glDeleteSync( static_cast<GLsync>( pSync ) );
	}
	m_FrameFences.Purge();
	ResetBoundState();
	if ( GetGLMManager() )
		GetGLMManager()->DelContext( pContext );
	if ( pContext == m_pGLMContext )
		m_pGLMContext = nullptr;
}

void CRenderThreadGL::HarvestFrameFences()
{
	GLEntryPoints_t *pGL = GLMGL();
	// Fences signal in submission order, but each is asked: a driver may answer late.
	int nKept = 0;
	for ( int i = 0; i < m_FrameFences.Count(); ++i )
	{
		GLint nStatus = GL_UNSIGNALED;
		GLsizei nLength = 0;
		GLsync pSync = static_cast<GLsync>( m_FrameFences[i] );
		pGL->glGetSynciv( pSync, GL_SYNC_STATUS, 1, &nLength, &nStatus );
		if ( nStatus == GL_SIGNALED )
		{
			++m_nCompletedGPUFrames;
			pGL->glDeleteSync( pSync );
		}
		else
		{
			m_FrameFences[nKept++] = pSync;
		}
	}
	m_FrameFences.SetCountNonDestructively( nKept );
}

namespace
{
// The headset, when the host offers one and a session runs.
IVR *ActiveVR()
{
	return g_pVR && g_pVR->IsActive() ? g_pVR : nullptr;
}

// The host's "vr_spew_time", looked up once: at 1 the GPU is waited for before the
// timing point, so that the point measures the frame's GPU work.
bool VRSpewTime()
{
	static ConVar *const s_pVar = g_pCVar ? g_pCVar->FindVar( "vr_spew_time" ) : nullptr;
	return s_pVar && s_pVar->GetInt() == 1;
}
} // namespace

void CRenderThreadGL::OnPresent( const uint8_t *pRecord )
{
	RenderCmdPresent_t r;
	memcpy( &r, pRecord, sizeof( r ) );
	GLMContext *pCtx = m_pGLMContext;
	GLEntryPoints_t *pGL = pCtx ? GLMGL() : nullptr;

	if ( pCtx )
	{
		// A GPU that falls this far behind is waited for, oldest frame first and bounded,
		// so that the pending fences stay few.
		while ( m_FrameFences.Count() >= RENDER_FRAME_FENCE_DEPTH )
		{
			GLsync pOldest = static_cast<GLsync>( m_FrameFences[0] );
			const GLenum nWait = pGL->glClientWaitSync( pOldest, GL_SYNC_FLUSH_COMMANDS_BIT, RENDER_FRAME_FENCE_WAIT_NS );
			if ( nWait != GL_ALREADY_SIGNALED && nWait != GL_CONDITION_SATISFIED )
				Log_Warning( LOG_RENDERSYSTEM, "OnPresent: the GPU has not finished a frame %d presents back; counting it done.\n",
					RENDER_FRAME_FENCE_DEPTH );
			pGL->glDeleteSync( pOldest );
			m_FrameFences.Remove( 0 );
			++m_nCompletedGPUFrames;
		}
		m_FrameFences.AddToTail( pGL->glFenceSync( GL_SYNC_GPU_COMMANDS_COMPLETE, 0 ) );
		pCtx->Flush();
		if ( IVR *pVR = ActiveVR() )
		{
			if ( VRSpewTime() )
				pCtx->Finish();
			pVR->MarkTiming( 2, -1.0f );
		}

		if ( !r.m_bSkipSwap )
		{
			const int32_t *pRect = r.m_bUseRect ? r.m_Rect : nullptr;
			if ( r.m_pSwapChain )
				r.m_pSwapChain->Present( pRect );
			else
				pCtx->Present( nullptr, pRect );
		}
	}

	if ( r.m_pEvent )
	{
		r.m_pEvent->Signal();
		r.m_pEvent->Release();
	}

	ReleaseDeferredObjects();
	PendingQueriesGL().Poll( false );
	if ( pCtx )
	{
		pCtx->ResetAndRebindState();
		if ( IVR *pVR = ActiveVR() )
		{
			pGL->glFlush();
			pVR->MarkTiming( 3, -1.0f );
			pVR->MarkTiming( 0, -1.0f );
			pVR->EndFrame( 0xFFFFFFFFu );
		}
		HarvestFrameFences();
		if ( !( m_nFrameSyncFlags & 4 ) && DeviceHasGLMContext() )
		{
			m_nFrameSyncFlags |= 4;
			m_FrameSync.CreateQueries( GetDevice() );
		}
		m_FrameSync.EndFrame( this );
	}
	OnCompletedGPUFrames();
	if ( GetDevice() )
		GetDevice()->EndPresent( SwapChainHandle_t( uintptr_t( r.m_hSwapChain ) ), r.m_nPresentId, nullptr );
}
