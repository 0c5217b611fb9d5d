// The GL device's life: the start of "GLRenderThread", InitDevice, the device build at
// the first swap chain, the ready flag, the end of a frame, the release of a command
// list that never ran, and the teardown at ShutdownDevice.
#include "gl/renderdevicegl.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstddef>
#include <cstring>
#include "gl/buffergl.h"
#include "gl/mobl/glentrypoints.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextptr.h"
#include "gl/renderthreadgl.h"
#include "gl/swapchaingl.h"
#include "gl/texturemanagergl.h"
#include "plin0/commandline.h"
#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "plin1/functorcallback.h"
#include "resourcefile/iresourcesystem.h"
#include "gl/mobl/glmformats.h"
#include "plin1/ilocalize.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/hardwareconfig.h"
#include "rendercore/rendercontextbase.h"
#include "rendercore/renderdevicemgrbase.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/texturemanagerbase.h"

DEFINE_LOGGING_CHANNEL_NO_TAGS( LOG_ENGINE_INITIALIZATION, "EngineInitialization", Color() );

namespace
{
// Start-up order: the render thread sets the first once the display database is built;
// InitDevice sets the second to let it into its command loop.
CThreadEvent s_ThreadReadyEvent( false );
CThreadEvent s_DeviceGoEvent( false );

constexpr uint32_t NOP_HEADER = 0x0006002A;
constexpr uint32_t DESTROY_DEVICE_HEADER = 0x0010002C;

unsigned GLRenderThreadFunc( void *pParam )
{
	GLContextVersionList_t versions;
	versions.AddToTail( { 3, 3, true } );
	versions.AddToTail( { 3, 1, true } );
	// A failure leaves the loader error, which the starter turns into the fatal report.
	InitializeDisplayDB( versions );
	s_ThreadReadyEvent.Set();
	s_DeviceGoEvent.Wait();
	static_cast<CRenderThreadGL *>( pParam )->ThreadLoop();
	// SDL keeps per-thread data (its error text, the current GL context) for this
	// thread; a thread it did not start must give that back itself.
	SDL_TLSCleanup();
	return 1;
}

template <class T>
T ReadAt( const uint8_t *p )
{
	T v;
	memcpy( &v, p, sizeof( T ) );
	return v;
}
} // namespace

bool CRenderDeviceGL::StartRenderThread()
{
	m_bStartedRenderThread = true;
	m_pRenderThreadGL = new CRenderThreadGL( this );
	m_pRenderThread = m_pRenderThreadGL;
	unsigned nStackSize = unsigned( CommandLine()->ParmValue( "-glrenderthreadstack", 0x100000 ) );
	m_hRenderThread = CreateSimpleThread( &GLRenderThreadFunc, m_pRenderThreadGL, &m_nRenderThreadId, nStackSize, 0, "GLRenderThread" );
	if ( !m_hRenderThread )
	{
		Log_Error( LOG_ENGINE_INITIALIZATION, "CRenderDeviceGL: cannot start the render thread \"GLRenderThread\".\n" );
		Plat_ExitProcess( 1 );
	}
	s_ThreadReadyEvent.Wait();
	// Only the start that built the display database reports its loader error: a later
	// start (a device made again) would find what a failed device build left behind.
	static bool s_bDisplayDBChecked = false;
	const bool bFirstStart = !s_bDisplayDBChecked;
	s_bDisplayDBChecked = true;
	if ( const char *pszLoaderError = bFirstStart ? GetGLLoaderError() : nullptr )
	{
		if ( g_pLocalize )
			g_pLocalize->ReportStartupError( "#OpenGL_UnableToStartGame", pszLoaderError );
		else
			Log_Error( LOG_ENGINE_INITIALIZATION, "#OpenGL_UnableToStartGame: %s\n", pszLoaderError );
		Plat_ExitProcess( 1 );
	}
	return true;
}

void CRenderDeviceGL::RegisterDeviceCreatedListener( bool bRegister )
{
	if ( !g_pEventSystem || !GetEventQueue() )
		return;
	if ( bRegister )
	{
		if ( !m_pDeviceCreatedListener )
			m_pDeviceCreatedListener = new CMemberFunctorCallback1<CRenderDeviceGL, GLMContext *>( this, &CRenderDeviceGL::OnDeviceCreated );
		g_pEventSystem->RegisterListener( GetEventQueue(), DeviceCreatedEventId(), m_pDeviceCreatedListener );
		return;
	}
	// The event system finds the registered listener by equality with this one.
	auto *pEqual = new CMemberFunctorCallback1<CRenderDeviceGL, GLMContext *>( this, &CRenderDeviceGL::OnDeviceCreated );
	g_pEventSystem->UnregisterListener( GetEventQueue(), DeviceCreatedEventId(), pEqual );
	pEqual->Release();
}

bool CRenderDeviceGL::InitDevice( int nAdapter, uint32_t nFlags, int nLevel )
{
	if ( !CRenderDeviceBase::InitDevice( nAdapter, nFlags, nLevel ) )
		return false;
	// A device shut down earlier stopped the render thread it had started: this one
	// needs its own.
	if ( !m_pRenderThreadGL && m_bStartedRenderThread )
		StartRenderThread();
	RegisterDeviceCreatedListener( true );
	if ( m_pTextureManager )
		m_pTextureManager->RegisterWithResourceSystem();
	CreateStateObjectCaches();
	m_nLevel = uint32_t( nLevel );
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	m_nAdapterIndex = ( pDB && nAdapter >= 0 && nAdapter < pDB->GetAdapterEntryCount() ) ? nAdapter : 0;
	UpdateGLStateFlag( RENDER_DEVICE_GL_CREATION_FLAG, ( nFlags & 1 ) != 0 );
	s_DeviceGoEvent.Set();
	// Contexts are handed out from here on, before GLMContext exists: their lists run in
	// order on the render thread, and records that need the context are dropped there
	// with a warning until the device is built (a flush still completes).
	UpdateGLStateFlag( RENDER_DEVICE_GL_READY, true );
	SetPerFrameMemoryEnabled( true );
	return true;
}

void CRenderDeviceGL::OnDeviceCreated( GLMContext *pContext )
{
	__atomic_store_n( &m_pGLMContext, pContext, __ATOMIC_RELEASE );
	if ( pContext && m_pTextureManager )
		static_cast<CTextureManagerGL *>( m_pTextureManager )->CreateFallbackTextures();
}

#define KANVA_SITE_LINE2( n ) #n
#define KANVA_SITE_LINE( n ) KANVA_SITE_LINE2( n )
#define CREATE_CONTEXT_SITE __FILE__ "(" KANVA_SITE_LINE( __LINE__ ) "): "

IRenderContext *CRenderDeviceGL::CreateRenderContext( uint32_t, uint32_t, uint32_t, uint32_t )
{
	if ( !( GetGLStateFlags() & RENDER_DEVICE_GL_READY ) )
		return nullptr;
	IRenderContext *pContext = PopFreeRenderContext();
	if ( !pContext )
		pContext = m_pfnNewContext ? m_pfnNewContext( this ) : nullptr;
	// A recycled context must not hand its lists to an owner its last user gave it: the
	// owner argument is a 32-bit value, no context, so every context starts without one.
	if ( pContext )
	{
		static_cast<CRenderContextBase *>( pContext )->SetOwner( nullptr );
		// A group per use, named by where contexts are made; ResetForReuse closes it.
		pContext->BeginPerfMarkerColor( 0xFFFFFFFFu, CREATE_CONTEXT_SITE );
	}
	return pContext;
}

bool CRenderDeviceGL::CreateGLDevice( SDL_Window *pWindow, int nAdapter, const RenderSwapChainDesc_t &desc )
{
	m_ColorFormats.BuildFormatTables( nAdapter, ImageFormat( m_nDisplayImageFormat ) );
	GLMDisplayParams_t params;
	BuildDisplayParams( pWindow, nAdapter, desc, params );
	if ( !RecordCreateDevice( pWindow, nAdapter, params ) )
		return false;
	if ( g_pCurrentRenderDeviceMgr )
	{
		if ( RenderAdapterRecord_t *pRecord = g_pCurrentRenderDeviceMgr->GetAdapterRecord( nAdapter ) )
			g_RenderHardwareConfig.SetupHardwareCaps( int( m_nLevel ), *pRecord );
	}
	if ( m_pTextureManager )
		m_pTextureManager->SetTexturePoolSizeFromGPUMemory( g_RenderHardwareConfig.GetTextureMemorySize() );
	return true;
}

bool CRenderDeviceGL::RecordCreateDevice( SDL_Window *, int nAdapter, const GLMDisplayParams_t &params )
{
	{
		CRenderContextPtr context( this );
		RenderCmdDisplayParams_t rec{};
		uint32_t nHeader = RenderCommandHeader( RENDER_CMD_CREATE_DEVICE );
		memcpy( &rec, &nHeader, 4 );
		uint32_t nOrdinal = uint32_t( nAdapter );
		memcpy( reinterpret_cast<uint8_t *>( &rec ) + 4, &nOrdinal, 4 );
		memcpy( rec.m_DisplayParams, &params, sizeof( params ) );
		if ( context.Record( rec ) )
		{
			context->Submit();
			SyncWithRenderThread();
		}
	}
	if ( g_pEventSystem && GetEventQueue() )
		g_pEventSystem->ProcessEvents( GetEventQueue() );
	if ( GetGLMContext() )
	{
		SetDeviceReady( true );
		return true;
	}
	Log_Warning( LOG_ENGINE_INITIALIZATION,
		"Failed to create D3D device! Please see the following for more info.\n"
		"See the OpenGL requirements in the kanva-gl README (driver with OpenGL 3.3 core).\n" );
	return false;
}

void CRenderDeviceGL::SetDeviceReady( bool bReady )
{
	struct Nop_t
	{
		uint32_t m_nHeader;
		uint8_t m_nPayload[2];
	} rec = { NOP_HEADER, { uint8_t( bReady ? 1 : 0 ), 0 } };
	bool bIsReady = ( GetGLStateFlags() & RENDER_DEVICE_GL_READY ) != 0;
	if ( bReady )
	{
		if ( bIsReady )
			return;
		UpdateGLStateFlag( RENDER_DEVICE_GL_READY, true );
		CRenderContextPtr context( this );
		context.Record( &rec, 6 );
		return;
	}
	if ( !bIsReady )
		return;
	{
		// The barrier: every list recorded before has run when the flush returns.
		CRenderContextPtr context( this );
		if ( context && context.Record( &rec, 6 ) )
		{
			context->Submit();
			SyncWithRenderThread();
		}
	}
	UpdateGLStateFlag( RENDER_DEVICE_GL_READY, false );
}

bool CRenderDeviceGL::IsMultisampleTypeSupported( int, int, int nType )
{
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	GLMRendererInfo_t renderer{};
	GLMDisplayInfo_t display{};
	int nRenderer = 0, nDisplay = 0;
	if ( !pDB || pDB->GetAdapterEntryInfo( m_nAdapterIndex, &nRenderer, &nDisplay, &renderer, &display ) )
		return false;
	return MultisampleTypeToSampleCount( nType ) <= renderer.m_nMaxSamples;
}

// ---- end of frame ----

void CRenderDeviceGL::EndFrame( uint32_t nArgument )
{
	CTextureManagerBase *pTextures = m_pTextureManager;
	if ( pTextures )
		pTextures->LockWrite();
	CRenderDeviceBase::EndFrame( nArgument );
	uint32_t nCompleted = m_pRenderThread ? m_pRenderThread->GetCompletedFrameCount() : 0;

	// Destroys come from any thread: the walk takes the vector out under its mutex and
	// puts back what must wait, together with what arrived meanwhile.
	CUtlVector<CRenderResource *> pending;
	{
		CAutoLockT<CThreadFastMutex> lock( m_PendingReleaseMutex );
		pending.Swap( m_PendingReleases );
	}
	for ( int i = pending.Count() - 1; i >= 0; --i )
	{
		CRenderResource *pResource = pending[i];
		if ( pResource->m_bFrameTracked && !( nCompleted > pResource->m_nReleaseFrame ) )
			continue;
		pResource->Release();
		pending.FastRemove( i );
	}
	if ( pending.Count() )
	{
		CAutoLockT<CThreadFastMutex> lock( m_PendingReleaseMutex );
		for ( CRenderResource *pResource : pending )
			m_PendingReleases.AddToTail( pResource );
	}

	SweepInputLayouts( nCompleted );
	UpdateMaxSwapChainSize();
	if ( m_pRenderThread )
		RecycleDynamicBufferBatches( nCompleted );
	if ( pTextures )
		pTextures->UnlockWrite();
	ForEachSwapChain( []( CSwapChainBase *pSwapChain ) { static_cast<CSwapChainGL *>( pSwapChain )->CheckWindowSize(); } );
}

// ---- a list given back without running ----

void CRenderDeviceGL::ReleaseCommandList( CCommandStream *pList )
{
	ReleaseCommandListResources( pList );
	CRenderDeviceBase::ReleaseCommandList( pList );
}

void CRenderDeviceGL::ReleaseCommandListResources( CCommandStream *pList )
{
	if ( !pList || !pList->m_pFirstChunk )
		return;
	uint8_t *pChunk = pList->m_pFirstChunk;
	pList->m_pFirstChunk = nullptr;
	const uint8_t *p = pChunk;
	for ( ;; )
	{
		uint32_t nHeader = ReadAt<uint32_t>( p );
		uint32_t nOpcode = RenderCommandOpcodeOf( nHeader );
		switch ( nOpcode )
		{
		case RENDER_CMD_END:
			FreeCommandChunk( pChunk );
			return;
		case RENDER_CMD_NEXT_CHUNK:
		{
			uint8_t *pNext = reinterpret_cast<uint8_t *>( uintptr_t( ReadAt<uint64_t>( p + 8 ) ) );
			FreeCommandChunk( pChunk );
			pChunk = pNext;
			p = pChunk;
			continue;
		}
		case RENDER_CMD_PRESENT:
		{
			// The frame's completion event: the record holds the reference its handler drops
			// once it has signalled it. Left unset, since the frame was never shown. The GL
			// context's record and the base's both end with it.
			static_assert( offsetof( RenderCmdPresent_t, m_pEvent ) == sizeof( RenderCmdPresent_t ) - 8 &&
				offsetof( RenderCmdPresentBase_t, m_pEvent ) == sizeof( RenderCmdPresentBase_t ) - 8 );
			const uint32_t nSize = RenderCommandSizeOf( nHeader );
			if ( nSize == sizeof( RenderCmdPresent_t ) || nSize == sizeof( RenderCmdPresentBase_t ) )
				if ( auto *pEvent = reinterpret_cast<CDeviceEvent *>( uintptr_t( ReadAt<uint64_t>( p + nSize - 8 ) ) ) )
					pEvent->Release();
			break;
		}
		case RENDER_CMD_SIGNAL_EVENT:
			// The reference the record carries; unset, so that a waiting flush reports
			// that its work never ran.
			if ( auto *pEvent = reinterpret_cast<CDeviceEvent *>( uintptr_t( ReadAt<uint64_t>( p + 8 ) ) ) )
				pEvent->Release();
			break;
		case RENDER_CMD_UPLOAD_CONSTANT_BUFFER:
			if ( auto *pBlock = reinterpret_cast<ConstantBufferBlock_t *>( uintptr_t( ReadAt<uint64_t>( p + 8 ) ) ) )
				PushReleasedPooledBlock( pBlock );
			break;
		case RENDER_CMD_UPDATE_BUFFER_OBJECT:
			FreePerFrameMemory( reinterpret_cast<void *>( uintptr_t( ReadAt<uint64_t>( p + 16 ) ) ) );
			break;
		case RENDER_CMD_UPDATE_TEXTURE:
		{
			RenderCmdUpdateTexture_t r;
			memcpy( &r, p, sizeof( r ) );
			if ( !InvokeRecordCompletion( r.m_Callback, r.m_pData ) )
				FreePerFrameMemory( const_cast<void *>( r.m_pData ) );
			break;
		}
		case RENDER_CMD_UPLOAD_TEXTURE_LEVEL:
		{
			RenderCmdUploadTextureLevel_t r;
			memcpy( &r, p, sizeof( r ) );
			if ( r.m_bFreeBackingCopy && r.m_pTexture )
				r.m_pTexture->FreeBackingCopy();
			if ( r.m_nDataOwner == RENDER_TEXTURE_DATA_ASYNC_FILE_SYSTEM )
			{
				if ( g_pAsyncFileSystem )
					g_pAsyncFileSystem->ReleaseBuffer( const_cast<void *>( r.m_pData ) );
			}
			else if ( r.m_nDataOwner != RENDER_TEXTURE_DATA_CALLER )
			{
				FreePerFrameMemory( const_cast<void *>( r.m_pData ) );
			}
			break;
		}
		case RENDER_CMD_UPDATE_VERTEX_BUFFER:
		{
			auto *pBuffer = reinterpret_cast<CVertexBufferGL *>( uintptr_t( ReadAt<uint64_t>( p + 8 ) ) );
			if ( pBuffer && pBuffer->m_nUsage == 0 )
				pBuffer->ReleaseShadowCopy();
			FreePerFrameMemory( reinterpret_cast<void *>( uintptr_t( ReadAt<uint64_t>( p + 16 ) ) ) );
			break;
		}
		case RENDER_CMD_UPDATE_INDEX_BUFFER:
		{
			auto *pBuffer = reinterpret_cast<CIndexBufferGL *>( uintptr_t( ReadAt<uint64_t>( p + 8 ) ) );
			if ( pBuffer && pBuffer->m_nUsage == 0 )
				pBuffer->ReleaseShadowCopy();
			FreePerFrameMemory( reinterpret_cast<void *>( uintptr_t( ReadAt<uint64_t>( p + 16 ) ) ) );
			break;
		}
		default: break;
		}
		uint32_t nSize = RenderCommandSizeOf( nHeader );
		p += nSize ? nSize : 4;
	}
}

// ---- teardown ----

int CRenderDeviceGL::SweepSubmittedLists()
{
	CRenderThreadGL *pThread = m_pRenderThreadGL;
	if ( !pThread )
		return 0;
	if ( IsRenderThreadRunning() )
	{
		// Without the ready flag no flush can be recorded: ShutdownDevice's barrier ran
		// before it cleared it.
		if ( GetGLStateFlags() & RENDER_DEVICE_GL_READY )
			SyncWithRenderThread();
		return 0;
	}
	// A thread that did not stop in time still owns its queue: its destructor waits for
	// it, then gives back the same way.
	if ( !pThread->IsThreadJoined() )
		return 0;
	const int nLists = pThread->GiveBackUnrunLists();
	if ( nLists )
		Log_Warning( LOG_RENDERSYSTEM, "Render device: %d command lists could not run before the render thread ended; what they held is given back.\n",
			nLists );
	return nLists;
}

void CRenderDeviceGL::DestroyWindows()
{
	CAutoLockT<CThreadMutex> lock( m_SwapChainBuildMutex );
	for ( auto i = m_WindowMap.FirstInorder(); i != m_WindowMap.InvalidIndex(); i = m_WindowMap.NextInorder( i ) )
	{
		SDL_Window *pWindow = m_WindowMap[i];
		if ( !pWindow )
			continue;
		SDL_SysWMinfo info;
		SDL_VERSION( &info.version );
		bool bX11 = SDL_GetWindowWMInfo( pWindow, &info ) && info.subsystem == SDL_SYSWM_X11;
		void *pDisplay = bX11 ? static_cast<void *>( info.info.x11.display ) : nullptr;
		SDL_DestroyWindow( pWindow );
		// SDL may still have requests for the foreign window queued: they must reach the
		// server before its owner destroys the window.
		if ( pDisplay )
			SyncX11Display( pDisplay );
	}
	m_WindowMap.RemoveAll();
}

void CRenderDeviceGL::ShutdownDevice()
{
	// Lists already submitted may still write the dynamic and constant buffers freed below:
	// they run first.
	if ( ( GetGLStateFlags() & RENDER_DEVICE_GL_READY ) && IsRenderThreadRunning() )
		SyncWithRenderThread();
	FreeDynamicBuffers( m_DynamicVertexBatches );
	FreeDynamicBuffers( m_DynamicIndexBatches );
	{
		// Every list has run (the barrier above), and the destroy records queue ahead of
		// the device's: each waiting resource goes now, whatever frame it was last bound in.
		// One stamped with the frame number before the count wraps is no exception, or it
		// would outlive the device.
		CUtlVector<CRenderResource *> pending;
		{
			CAutoLockT<CThreadFastMutex> lock( m_PendingReleaseMutex );
			pending.Swap( m_PendingReleases );
		}
		for ( int i = pending.Count() - 1; i >= 0; --i )
			pending[i]->Release();
	}
	SweepInputLayouts( 0xFFFFFFFF );
	FlushDeferredReleases();
	ReleaseSwapChains();
	if ( m_pTextureManager )
	{
		// The built-in textures give their GL objects back while the context still exists.
		m_pTextureManager->Shutdown();
		m_pTextureManager->UnregisterWithResourceSystem();
	}
	if ( GLMContext *pContext = GetGLMContext() )
	{
		{
			CRenderContextPtr context( this );
			RenderCmdDestroyDevice_t rec{};
			rec.m_nHeader = DESTROY_DEVICE_HEADER;
			rec.m_pObject = pContext;
			if ( context.Record( rec ) )
				context->Submit();
		}
		// Waits until the render thread has run the destroy.
		SetDeviceReady( false );
		__atomic_store_n( &m_pGLMContext, static_cast<GLMContext *>( nullptr ), __ATOMIC_RELEASE );
	}
	else if ( ( GetGLStateFlags() & RENDER_DEVICE_GL_READY ) && IsRenderThreadRunning() )
	{
		SyncWithRenderThread();
	}
	// The render thread has left every window by now: the windows made for native
	// handles go after the context that drew into them.
	DestroyWindows();
	// No context is handed out after shutdown, built or not.
	UpdateGLStateFlag( RENDER_DEVICE_GL_READY, false );
	UpdateGLStateFlag( RENDER_DEVICE_GL_BUILT, false );
	FreeRecycledRenderContexts();
	if ( m_pRenderThreadGL )
	{
		// A thread still waiting to enter its loop is let in, to see the stop flag.
		s_DeviceGoEvent.Set();
		m_pRenderThreadGL->Stop();
		s_DeviceGoEvent.Reset();
		// The barrier above ran what was queued; what is left can never run.
		SweepSubmittedLists();
		delete m_pRenderThreadGL;
		m_pRenderThreadGL = nullptr;
		m_pRenderThread = nullptr;
	}
	if ( m_hRenderThread )
	{
		ReleaseThreadHandle( m_hRenderThread );
		m_hRenderThread = nullptr;
		m_nRenderThreadId = 0;
	}
	RegisterDeviceCreatedListener( false );
	CRenderDeviceBase::ShutdownDevice();
}
