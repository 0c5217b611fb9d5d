/*
 * Creates and retires the GL backend's resources and passes recorded command lists to the render
 * thread. Destroyed shaders, buffers and queries are not deleted at once but go into one
 * pending-release list, while dynamic buffers stay in per-frame batches that are reused when their
 * frame has completed. Work that needs GL, such as texel read-back or the end of a constant
 * buffer, is recorded through a borrowed context and submitted. Each shared list has its own
 * mutex, and a buffer mutex is taken before the pending-release mutex, never after it. Without a
 * GL context or render thread, calls fail or give their lists back.
 */
#include "gl/renderdevicegl.h"

#include <cstring>
#include "gl/mobl/glentrypoints.h"
#include "gl/buffergl.h"
#include "gl/dynamicbuffermgrgl.h"
#include "gl/glstateobjectsgl.h"
#include "gl/mobl/glmcontext.h"
#include "gl/mobl/glmdisplaydb.h"
#include "gl/mobl/glmtex.h"
#include "gl/rendercommandsgl.h"
#include "gl/rendercontextgl.h"
#include "gl/rendercontextptr.h"
#include "gl/swapchaingl.h"
#include "gl/texturemanagergl.h"
#include "gl/renderquerygl.h"
#include "gl/renderthreadgl.h"
#include "gl/shadergl.h"
#include "plin0/commandline.h"
#include "plin0/logging.h"
#include "plin1/functorcallback.h"
#include "image/imageformat.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/hardwareconfig.h"
#include "rendercore/renderdevicemgrbase.h"
#include "rendercore/rendersystemlog.h"

namespace
{
// Orders the window map by address. The pointers are compared as integers because < on pointers to
// unrelated objects has no specified result.
bool WindowLess( void *const &a, void *const &b )
{
	return uintptr_t( a ) < uintptr_t( b );
}

constexpr uint32_t NOP_HEADER = 0x0006002A;
constexpr uint32_t DESTROY_CONSTANT_BUFFER_HEADER = 0x00100040;

// Element sizes divide byte counts everywhere a buffer is used: a zero one is refused.
bool CheckBufferDesc( const char *pszOperation, const RenderBufferDesc_t *pDesc )
{
	// The callers dereference the description right after this, so a null one is refused here too,
	// and the log tells it apart from one that merely has no name.
	if ( pDesc && pDesc->m_nElementSize != 0 )
		return true;
	Log_Error( LOG_RENDERSYSTEM, "%s: a buffer needs an element size above 0 (%s).\n", pszOperation,
		pDesc ? ( pDesc->m_pName ? pDesc->m_pName : "unnamed" ) : "no description" );
	return false;
}

// Puts the buffer first in a doubly linked list whose links lie in the buffers themselves, so no
// memory is allocated. The caller holds the list's mutex.
template <class BUFFER>
void LinkAtHead( BUFFER *pBuffer, BUFFER *&pHead )
{
	pBuffer->m_pPrev = nullptr;
	pBuffer->m_pNext = pHead;
	if ( pHead )
		pHead->m_pPrev = pBuffer;
	pHead = pBuffer;
}

// Takes a buffer out without a search. A buffer with no predecessor moves the head only when it is
// the head. As the links are cleared at the end, unlinking the same buffer again changes nothing.
template <class BUFFER>
void Unlink( BUFFER *pBuffer, BUFFER *&pHead )
{
	if ( pBuffer->m_pPrev )
		pBuffer->m_pPrev->m_pNext = pBuffer->m_pNext;
	else if ( pHead == pBuffer )
		pHead = pBuffer->m_pNext;
	if ( pBuffer->m_pNext )
		pBuffer->m_pNext->m_pPrev = pBuffer->m_pPrev;
	pBuffer->m_pPrev = pBuffer->m_pNext = nullptr;
}
} // namespace

CRenderDeviceGL::CRenderDeviceGL()
	: m_pRenderThreadGL( nullptr ),
	  m_pGLMContext( nullptr ),
	  m_nDisplayImageFormat( 0 ),
	  m_nGLStateFlags( 0 ),
	  m_nDepthStencilBits( 0 ),
	  m_nLevel( 0 ),
	  m_pTextureManager( nullptr ),
	  m_WindowMap( &WindowLess ),
	  m_pVertexBuffers( nullptr ),
	  m_pIndexBuffers( nullptr ),
	  m_pDeviceCreatedListener( nullptr ),
	  m_pfnNewContext( &NewRenderContextGL )
{
	// Replaces the context's default present reader with one that knows the GL swap chain. The
	// setting is global, not one per device.
	SetPresentSwapChainReaderGL( &ReadSwapChainGLPresentFields );
}

CRenderDeviceGL::~CRenderDeviceGL()
{
	// The batches own their dynamic buffers, which are on neither the device's buffer lists nor
	// the pending-release list, so they are deleted directly.
	FreeDynamicBuffers( m_DynamicVertexBatches );
	FreeDynamicBuffers( m_DynamicIndexBatches );
	// The device owns each state object it handed out. There is no call here that destroys a
	// single one, so they live until this point.
	for ( auto i = m_RasterizerStateObjects.Head(); i != m_RasterizerStateObjects.InvalidIndex(); i = m_RasterizerStateObjects.Next( i ) )
		delete m_RasterizerStateObjects.Element( i );
	for ( auto i = m_DepthStencilStateObjects.Head(); i != m_DepthStencilStateObjects.InvalidIndex(); i = m_DepthStencilStateObjects.Next( i ) )
		delete m_DepthStencilStateObjects.Element( i );
	for ( auto i = m_BlendStateObjects.Head(); i != m_BlendStateObjects.InvalidIndex(); i = m_BlendStateObjects.Next( i ) )
		delete m_BlendStateObjects.Element( i );
	if ( m_pDeviceCreatedListener )
		m_pDeviceCreatedListener->Release();
	delete m_pTextureManager;
}

// Deletes every batch with its buffers, whether marked in use or not, so nothing may still be
// drawing from them.
template <class BUFFER>
void CRenderDeviceGL::FreeDynamicBuffers( DynamicBufferBatches_t<BUFFER> &batches )
{
	CAutoLockT<CThreadFastMutex> lock( batches.m_Mutex );
	for ( int b = 0; b < batches.m_Batches.Count(); ++b )
	{
		DynamicBufferBatch_t<BUFFER> *pBatch = batches.m_Batches[b];
		for ( int i = 0; i < pBatch->m_Buffers.Count(); ++i )
			delete pBatch->m_Buffers[i];
		delete pBatch;
	}
	batches.m_Batches.Purge();
	// An empty list makes the next allocation start a new batch, which sets the cursor again.
	batches.m_nCursor = 0;
}

// The template's body is in this source file, so both versions are instantiated here for callers
// elsewhere to link against.
template void CRenderDeviceGL::FreeDynamicBuffers( DynamicBufferBatches_t<CVertexBufferGL> & );
template void CRenderDeviceGL::FreeDynamicBuffers( DynamicBufferBatches_t<CIndexBufferGL> & );

const char *CRenderDeviceGL::GetShaderVersionString( int nStage )
{
	// Only stages 0 and 1 have a version string. Any other stage gives an empty string, not null.
	return nStage == 0 ? "ps_3_0" : nStage == 1 ? "vs_3_0" : "";
}

void CRenderDeviceGL::PrintDeviceCaps()
{
	GLMDisplayDB *pDB = GetGLMDisplayDB();
	GLMRendererInfo_t renderer{};
	GLMDisplayInfo_t display{};
	int nRenderer = -1, nDisplay = -1;
	// A nonzero result means that the adapter was not found, and then nothing is printed.
	if ( !pDB || pDB->GetAdapterEntryInfo( m_nAdapterIndex, &nRenderer, &nDisplay, &renderer, &display ) )
		return;
	// Tests the channel before each message, so that with warnings off the text is never
	// formatted.
	auto print = []( const char *pszFormat, auto... args ) {
		if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
			LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, pszFormat, args... );
	};
	auto yes = []( bool b ) { return b ? "yes" : "no"; };
	print( "Shader API Driver Info:\n\nDriver : %s Version : %d.%d\n", renderer.m_szName, renderer.m_nGLVersionMajor, renderer.m_nGLVersionMinor );
	print( "Driver Description :  %s\n", renderer.m_szName );
	print( "Chipset version %d %d \n\n", int( renderer.m_nPCIVendorID ), int( renderer.m_nPCIDeviceID ) );
	RenderDisplayMode_t mode{};
	// The mode starts zeroed apart from its version, so without a device manager the printed size
	// and rate are 0.
	mode.m_nVersion = 1;
	if ( g_pCurrentRenderDeviceMgr )
		g_pCurrentRenderDeviceMgr->GetCurrentDisplayMode( &mode, m_nAdapterIndex );
	const ImageFormatDesc *pFormat = GetImageFormatDesc( ImageFormat( mode.m_nFormat ) );
	print( "Display mode : %d x %d @%dHz (%s)\n", mode.m_nWidth, mode.m_nHeight, mode.m_nRefreshRateNumerator,
		pFormat && pFormat->m_pName ? pFormat->m_pName : "UNKNOWN" );
	CRenderHardwareConfig &hw = g_RenderHardwareConfig;
	const RenderAdapterCaps_t &caps = *hw.GetCurrentCaps();
	print( "\nDevice Caps :\n" );
	print( "Size of Texture Memory : %llu kb\n", (unsigned long long)( hw.GetTextureMemorySize() / 1024 ) );
	print( "Max Texture Dimensions : %d x %d\n", renderer.m_nMaxTextureWidth, renderer.m_nMaxTextureHeight );
	print( "Max Combined Texture Image Units : %d\n", renderer.m_nMaxCombinedTextureImageUnits );
	print( "Max Fragment Texture Image Units : %d\n", renderer.m_nMaxFragmentTextureImageUnits );
	print( "Max Vertex Texture Image Units : %d\n", renderer.m_nMaxVertexTextureImageUnits );
	print( "Max Geometry Texture Image Units : %d\n", renderer.m_nMaxGeometryTextureImageUnits );
	print( "Max Tess Control Texture Image Units : %d\n", renderer.m_nMaxTessControlTextureImageUnits );
	print( "Max Tess Eval Texture Image Units : %d\n", renderer.m_nMaxTessEvaluationTextureImageUnits );
	print( "vendor id: 0x%x\n", caps.m_Info.m_nVendorID );
	print( "device id: 0x%x\n", caps.m_Info.m_nDeviceID );
	print( "SHADERAPI CAPS:\n" );
	print( "m_NumSamplers: %d\n", caps.m_NumSamplers );
	print( "m_nMaxAnisotropy: %d\n", caps.m_nMaxAnisotropy );
	print( "m_MaxTextureWidth: %d\n", caps.m_MaxTextureWidth );
	print( "m_MaxTextureHeight: %d\n", caps.m_MaxTextureHeight );
	print( "m_MaxPrimitiveCount: %d\n", caps.m_MaxPrimitiveCount );
	print( "m_ZBiasAndSlopeScaledDepthBiasSupported: %s\n", yes( caps.HasFlag( 0, 2 ) ) );
	print( "m_NumPixelShaderConstants: %d\n", caps.m_NumPixelShaderConstants );
	print( "m_NumVertexShaderConstants: %d\n", caps.m_NumVertexShaderConstants );
	print( "m_NumBooleanVertexShaderConstants: %d\n", caps.m_NumBooleanVertexShaderConstants );
	print( "m_NumIntegerVertexShaderConstants: %d\n", caps.m_NumIntegerVertexShaderConstants );
	print( "m_TextureMemorySize: %llu\n", (unsigned long long)caps.m_TextureMemorySize );
	print( "m_SupportsMipmappedCubemaps: %s\n", yes( caps.HasFlag( 0, 3 ) ) );
	print( "m_nDXSupportLevel: %d\n", caps.m_Info.m_nDXSupportLevel );
	print( "m_PreferDynamicTextures: %s\n", yes( caps.HasFlag( 2, 6 ) ) );
	print( "m_MaxUserClipPlanes: %d\n", caps.m_MaxUserClipPlanes );
	print( "m_bNeedsATICentroidHack: %s\n", yes( caps.HasFlag( 0, 4 ) ) );
	print( "m_MaxSimultaneousRenderTargets: %d\n", caps.m_MaxSimultaneousRenderTargets );
	print( "m_bPreferZPrepass: %s\n", yes( caps.HasFlag( 2, 0 ) ) );
	print( "m_bSuppressPixelShaderCentroidHackFixup: %s\n", yes( caps.HasFlag( 2, 1 ) ) );
	print( "m_bPreferTexturesInHWMemory: %s\n", yes( caps.HasFlag( 2, 2 ) ) );
	print( "m_bPreferHardwareSync: %s\n", yes( caps.HasFlag( 2, 3 ) ) );
	print( "m_bUnsupported: %s\n", yes( caps.HasFlag( 2, 5 ) ) );
}

void CRenderDeviceGL::SetHardwareGammaRamp( int, uint8_t bApplyRange, float flGamma, float flRangeLow, float flRangeHigh, float flOutputGamma )
{
	DevMsg( "SetHardwareGammaRamp( %f )\n", double( flGamma ) );
	GLMContext *pContext = GetGLMContext();
	// The message above is printed in either case. The ramp is set only when there is a GL context
	// and the command line does not forbid it.
	if ( pContext && !CommandLine()->HasParm( "-nogammaramp" ) )
		pContext->SetGammaRamp( bApplyRange != 0, flGamma, flRangeLow, flRangeHigh, flOutputGamma );
}

void CRenderDeviceGL::UpdateGLStateFlag( uint32_t nBit, bool bOn )
{
	// nBit is a mask, not a bit number: clearing 0x4 in 0x5 leaves 0x1. The change is atomic so
	// that two threads updating different bits do not lose each other's result.
	if ( bOn )
		__atomic_or_fetch( &m_nGLStateFlags, nBit, __ATOMIC_ACQ_REL );
	else
		__atomic_and_fetch( &m_nGLStateFlags, ~nBit, __ATOMIC_ACQ_REL );
}

// ---- shaders ----

IRenderShaderBuffer *CRenderDeviceGL::CreateRenderShaderBuffer( const uint8_t *pBytes, uint32_t nSize )
{
	return new CHackRenderShaderBuffer( pBytes, nSize );
}

CRenderResource *CRenderDeviceGL::CreateVertexShader( IRenderShaderBuffer *pBuffer )
{
	// The shader object is made first and given to CreateShaderGL, which all five stages share.
	// The text is the message for bytecode that is too short.
	return CreateShaderGL( this, new CVertexShaderGL, pBuffer, "CRenderDeviceGL::CreateVertexShader: Vertex shader bytecode is too small\n" );
}
CRenderResource *CRenderDeviceGL::CreateGeometryShader( IRenderShaderBuffer *pBuffer )
{
	return CreateShaderGL( this, new CGeometryShaderGL, pBuffer, "CRenderDeviceGL::CreateGeometryShader: Geometry shader bytecode is too small\n" );
}
CRenderResource *CRenderDeviceGL::CreateHullShader( IRenderShaderBuffer *pBuffer )
{
	return CreateShaderGL( this, new CHullShaderGL, pBuffer, "CRenderDeviceGL::CreateHullShader: Hull shader bytecode is too small\n" );
}
CRenderResource *CRenderDeviceGL::CreateDomainShader( IRenderShaderBuffer *pBuffer )
{
	return CreateShaderGL( this, new CDomainShaderGL, pBuffer, "CRenderDeviceGL::CreateDomainShader: Domain shader bytecode is too small\n" );
}
CRenderResource *CRenderDeviceGL::CreatePixelShader( IRenderShaderBuffer *pBuffer )
{
	return CreateShaderGL( this, new CPixelShaderGL, pBuffer, "CRenderDeviceGL::CreatePixelShader: Pixel shader bytecode is too small\n" );
}

void CRenderDeviceGL::DestroyVertexShader( CRenderResource *pShader )
{
	// Destroying a shader only queues it, as for the other stages below, since command lists
	// already recorded may still name it.
	AddPendingRelease( pShader );
}
void CRenderDeviceGL::DestroyGeometryShader( CRenderResource *pShader )
{
	AddPendingRelease( pShader );
}
void CRenderDeviceGL::DestroyHullShader( CRenderResource *pShader )
{
	AddPendingRelease( pShader );
}
void CRenderDeviceGL::DestroyDomainShader( CRenderResource *pShader )
{
	AddPendingRelease( pShader );
}
void CRenderDeviceGL::DestroyPixelShader( CRenderResource *pShader )
{
	AddPendingRelease( pShader );
}

void CRenderDeviceGL::AddPendingRelease( CRenderResource *pResource )
{
	if ( !pResource )
		return;
	// The released flag is tested and set under the same lock as the list. Two threads destroying
	// one resource therefore queue it once, and a second destroy is ignored.
	CAutoLockT<CThreadFastMutex> lock( m_PendingReleaseMutex );
	if ( pResource->m_bReleased )
		return;
	pResource->m_bReleased = 1;
	m_PendingReleases.AddToTail( pResource );
}

int CRenderDeviceGL::PendingReleaseCount()
{
	CAutoLockT<CThreadFastMutex> lock( m_PendingReleaseMutex );
	return m_PendingReleases.Count();
}

bool CRenderDeviceGL::IsPendingRelease( CRenderResource *pResource )
{
	CAutoLockT<CThreadFastMutex> lock( m_PendingReleaseMutex );
	return m_PendingReleases.HasElement( pResource );
}

// ---- input layouts ----

uint32_t CRenderDeviceGL::CreateInputLayout( const char *pszName, int32_t nFieldCount, const RenderInputLayoutField_t *pFields )
{
	return m_InputLayouts.FindOrCreateInputLayout( pszName, nFieldCount, pFields );
}

void CRenderDeviceGL::DestroyInputLayout( uint32_t hLayout )
{
	m_InputLayouts.DestroyInputLayout( hLayout );
}

void CRenderDeviceGL::ConcatentateInputLayouts( uint32_t nVariants, uint32_t *pOutHandles, uint32_t nInputs, const uint32_t *pInputs )
{
	m_InputLayouts.ConcatentateInputLayouts( nVariants, pOutHandles, nInputs, pInputs, false );
}

int32_t CRenderDeviceGL::GetInputLayoutFields( uint32_t hLayout, const RenderInputLayoutField_t **ppFields, int32_t *pCount )
{
	return m_InputLayouts.GetInputLayoutFields( hLayout, ppFields, pCount );
}

// ---- buffers ----

CVertexBufferGL *CRenderDeviceGL::NewVertexBuffer( uint32_t nUsage, const RenderBufferDesc_t *pDesc )
{
	// Checked before the constructor, which takes the description by reference.
	if ( !CheckBufferDesc( "CreateVertexBuffer", pDesc ) )
		return nullptr;
	auto *pBuffer = new CVertexBufferGL( nUsage, *pDesc, 0 );
	// The lock covers just the linking. The buffer is built before it, when no other thread can
	// know of it.
	CAutoLockT<CThreadFastMutex> lock( m_VertexBufferMutex );
	LinkAtHead<CVertexBufferBase>( pBuffer, m_pVertexBuffers );
	return pBuffer;
}

CVertexBufferBase *CRenderDeviceGL::CreateVertexBuffer( uint32_t nUsage, const RenderBufferDesc_t *pDesc )
{
	return NewVertexBuffer( nUsage, pDesc );
}

CVertexBufferBase *CRenderDeviceGL::CreateVertexBufferWithData( uint32_t nUsage, const RenderBufferDesc_t *pDesc, int32_t nFieldCount,
	const RenderInputLayoutField_t *pFields )
{
	// Takes no contents in spite of its name: the extra arguments are fields, from which the
	// buffer's input layout is made.
	CVertexBufferGL *pBuffer = NewVertexBuffer( nUsage, pDesc );
	if ( pBuffer )
		pBuffer->SetInputLayout( this, nFieldCount, pFields );
	return pBuffer;
}

CVertexBufferBase *CRenderDeviceGL::CreateVertexBufferEx( uint32_t nUsage, const RenderBufferDesc_t *pDesc, uint32_t hLayout )
{
	CVertexBufferGL *pBuffer = NewVertexBuffer( nUsage, pDesc );
	if ( pBuffer )
		pBuffer->m_nInputLayout = int32_t( hLayout );
	return pBuffer;
}

void CRenderDeviceGL::DestroyVertexBuffer( CVertexBufferBase *pBase )
{
	auto *pBuffer = static_cast<CVertexBufferGL *>( pBase );
	// Dynamic buffers belong to their batch and will be handed out again, so destroying one from
	// outside does nothing.
	if ( !pBuffer || pBuffer->m_GL.IsDynamic() )
		return;
	CAutoLockT<CThreadFastMutex> lock( m_VertexBufferMutex );
	// Off the list first, then queued. AddPendingRelease takes its own mutex while this one is
	// held, so code holding the pending-release mutex must not ask for a buffer mutex.
	Unlink<CVertexBufferBase>( pBuffer, m_pVertexBuffers );
	AddPendingRelease( pBuffer );
}

CIndexBufferBase *CRenderDeviceGL::CreateIndexBuffer( uint32_t nUsage, const RenderBufferDesc_t *pDesc )
{
	if ( !CheckBufferDesc( "CreateIndexBuffer", pDesc ) )
		return nullptr;
	auto *pBuffer = new CIndexBufferGL( nUsage, *pDesc, 0 );
	CAutoLockT<CThreadFastMutex> lock( m_IndexBufferMutex );
	LinkAtHead<CIndexBufferBase>( pBuffer, m_pIndexBuffers );
	return pBuffer;
}

void CRenderDeviceGL::DestroyIndexBuffer( CIndexBufferBase *pBase )
{
	auto *pBuffer = static_cast<CIndexBufferGL *>( pBase );
	// As with vertex buffers, a dynamic index buffer stays with its batch.
	if ( !pBuffer || pBuffer->m_GL.IsDynamic() )
		return;
	CAutoLockT<CThreadFastMutex> lock( m_IndexBufferMutex );
	Unlink<CIndexBufferBase>( pBuffer, m_pIndexBuffers );
	AddPendingRelease( pBuffer );
}

const char *CRenderDeviceGL::GetVertexBufferInfo( CVertexBufferBase *pBuffer, RenderBufferInfo_t *pOut )
{
	// The stride divides the byte size below, so 0 is sent to the invalid answer. A buffer of 4096
	// bytes with stride 32 reports 128 elements.
	if ( !CRenderResource::IsUsable( pBuffer ) || pBuffer->m_nStride == 0 )
		return InvalidBufferInfo( pOut );
	*pOut = { pBuffer->m_nByteSize / pBuffer->m_nStride, pBuffer->m_nStride, pBuffer->GetDebugName(), pBuffer->GetDebugName() };
	return pOut->m_pDebugText;
}

const char *CRenderDeviceGL::GetIndexBufferInfo( CIndexBufferBase *pBuffer, RenderBufferInfo_t *pOut )
{
	// The same rule with the index size as divisor: 600 bytes at 2 bytes an index report 300
	// indices.
	if ( !CRenderResource::IsUsable( pBuffer ) || pBuffer->m_nBytesPerIndex == 0 )
		return InvalidBufferInfo( pOut );
	*pOut = { pBuffer->m_nByteSize / pBuffer->m_nBytesPerIndex, pBuffer->m_nBytesPerIndex, pBuffer->GetDebugName(), pBuffer->GetDebugName() };
	return pOut->m_pDebugText;
}

// Hands out a buffer from the batch of the current frame. The first request of a new frame looks
// for a batch that is free again and adds one if all are in use. Within a batch, buffers are
// handed out in order, so after some frames the same objects serve again without new allocations.
template <class BUFFER>
BUFFER *CRenderDeviceGL::AllocateDynamicBuffer( DynamicBufferBatches_t<BUFFER> &batches, uint32_t nUsage, const RenderBufferDesc_t &desc )
{
	// Presents done so far plus one is the number of the frame now being recorded: after 9
	// presents, batches are stamped with 10.
	uint32_t nFrame = GetPresentCount() + 1;
	CAutoLockT<CThreadFastMutex> lock( batches.m_Mutex );
	auto newBatch = [&] {
		auto *pBatch = new DynamicBufferBatch_t<BUFFER>;
		pBatch->m_bInUse = 1;
		pBatch->m_nFrame = nFrame;
		pBatch->m_nNext = 0;
		batches.m_Batches.AddToTail( pBatch );
		batches.m_nCursor = uint32_t( batches.m_Batches.Count() - 1 );
		return pBatch;
	};
	DynamicBufferBatch_t<BUFFER> *pBatch;
	if ( batches.m_Batches.Count() == 0 )
		pBatch = newBatch();
	else
	{
		// The cursor stays a valid index because batches are only added, never removed one by one.
		pBatch = batches.m_Batches[int( batches.m_nCursor )];
		// A batch already stamped with this frame is simply continued. Otherwise the search below
		// runs, even if the batch at the cursor has become free.
		if ( pBatch->m_nFrame != nFrame )
		{
			uint32_t nCount = uint32_t( batches.m_Batches.Count() );
			pBatch = nullptr;
			// Walks the ring once, starting after the cursor and ending on it. With 3 batches and
			// the cursor at 1, it visits 2, 0 and then 1.
			for ( uint32_t n = 1; n < nCount + 1 && !pBatch; ++n )
			{
				uint32_t i = ( batches.m_nCursor + n ) % nCount;
				if ( i == batches.m_nCursor && n == nCount )
				{
					// Back where the walk started: that batch is taken only when free.
					if ( batches.m_Batches[int( i )]->m_bInUse )
						break;
				}
				if ( !batches.m_Batches[int( i )]->m_bInUse )
				{
					pBatch = batches.m_Batches[int( i )];
					pBatch->m_bInUse = 1;
					// Rewinds the batch, so its existing buffers are handed out again from the
					// first.
					pBatch->m_nNext = 0;
					pBatch->m_nFrame = nFrame;
					batches.m_nCursor = i;
				}
			}
			// All batches are still in use, so the list grows instead of waiting for the render
			// thread.
			if ( !pBatch )
				pBatch = newBatch();
		}
	}
	BUFFER *pBuffer;
	if ( pBatch->m_nNext < pBatch->m_Buffers.Count() )
	{
		pBuffer = pBatch->m_Buffers[pBatch->m_nNext];
		// A reused buffer takes on the new description but keeps the usage it was made with. That
		// fits because both callers pass one fixed usage for their batches.
		pBuffer->Reset( desc );
	}
	else
	{
		// The last argument is 1 here and 0 for ordinary buffers. The new buffer joins the batch,
		// which owns it from now on.
		pBuffer = new BUFFER( nUsage, desc, 1 );
		pBatch->m_Buffers.AddToTail( pBuffer );
	}
	++pBatch->m_nNext;
	return pBuffer;
}

CVertexBufferBase *CRenderDeviceGL::AllocateDynamicVertexBuffer( const RenderBufferDesc_t *pDesc )
{
	if ( !CheckBufferDesc( "AllocateDynamicVertexBuffer", pDesc ) )
		return nullptr;
	return AllocateDynamicBuffer( m_DynamicVertexBatches, RENDER_BUFFER_USAGE_RECYCLED, *pDesc );
}

CIndexBufferBase *CRenderDeviceGL::AllocateDynamicIndexBuffer( const RenderBufferDesc_t *pDesc )
{
	if ( !CheckBufferDesc( "AllocateDynamicIndexBuffer", pDesc ) )
		return nullptr;
	return AllocateDynamicBuffer( m_DynamicIndexBatches, RENDER_BUFFER_USAGE_RECYCLED, *pDesc );
}

// Frees whole batches by clearing their in-use flag. Their buffers are kept for
// AllocateDynamicBuffer to reuse, and the two kinds are locked one after the other, never
// together.
void CRenderDeviceGL::RecycleDynamicBufferBatches( uint32_t nCompletedFrame )
{
	auto recycle = [nCompletedFrame]( auto &batches ) {
		CAutoLockT<CThreadFastMutex> lock( batches.m_Mutex );
		for ( int i = 0; i < batches.m_Batches.Count(); ++i )
		{
			// Strictly greater: a batch stamped 10 stays in use when frame 10 is reported and
			// becomes free with 11.
			if ( batches.m_Batches[i]->m_bInUse && nCompletedFrame > batches.m_Batches[i]->m_nFrame )
				batches.m_Batches[i]->m_bInUse = 0;
		}
	};
	recycle( m_DynamicVertexBatches );
	recycle( m_DynamicIndexBatches );
}

// ---- texel read-back ----

bool ResolveReadbackRects( int32_t nWidth, int32_t nHeight, const RenderTextureRect_t *pSource, const RenderTextureRect_t *pRegion,
	RenderTextureRect_t *pOutSource, RenderTextureRect_t *pOutRegion )
{
	// An empty rectangle counts as outside. The sums are made in 64 bits, so that an x near the
	// largest int32_t plus a width does not overflow and pass.
	auto inside = [nWidth, nHeight]( const RenderTextureRect_t &r ) {
		return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && int64_t( r.x ) + r.width <= nWidth && int64_t( r.y ) + r.height <= nHeight;
	};
	// Without a source rectangle the whole texture is used, and without a region the source
	// rectangle is. Both are checked against the texture's full size.
	RenderTextureRect_t source = pSource ? *pSource : RenderTextureRect_t{ 0, 0, nWidth, nHeight };
	RenderTextureRect_t region = pRegion ? *pRegion : source;
	// The outputs are written only after both pass, so on failure the caller's rectangles are
	// untouched.
	if ( !inside( source ) || !inside( region ) )
		return false;
	*pOutSource = source;
	*pOutRegion = region;
	return true;
}

// Finds the GL object behind the handle and leaves the rest to CopyTextureRectGL. The two unnamed
// integers have no effect. A null handle fails silently, while one that names no texture is also
// logged.
bool CRenderDeviceGL::CopyTextureRect( HRenderTexture hSource, const RenderTextureRect_t *pSourceRect, int, int, const RenderTextureRect_t *pRegion,
	void *pDest, uint32_t nDestImageFormat, uint32_t nDestStride )
{
	auto *pTextures = static_cast<CTextureManagerGL *>( m_pTextureManager );
	CGLMTex *pTexture = pTextures && hSource
		? pTextures->BoundObjectOfHandle( reinterpret_cast<const ResourceBindingBase_t *>( hSource ) )
		: nullptr;
	if ( !pTexture )
	{
		if ( hSource )
			Log_Error( LOG_RENDERSYSTEM, "CopyTextureRect: texture handle %p names no texture of this device.\n", static_cast<const void *>( hSource ) );
		return false;
	}
	return CopyTextureRectGL( pTexture, pSourceRect, pRegion, pDest, nDestImageFormat, nDestStride );
}

// Reads texels back into the caller's memory and does not return before the render thread has been
// synchronised with. The destination pointer goes into the record as it is, so it must stay valid
// for the whole call.
bool CRenderDeviceGL::CopyTextureRectGL( CGLMTex *pTexture, const RenderTextureRect_t *pSourceRect, const RenderTextureRect_t *pRegion,
	void *pDest, uint32_t nDestImageFormat, uint32_t nDestStride )
{
	// Only plain 2D textures can be read this way. Cubes, arrays and volumes have other GL targets
	// and give false.
	if ( !pTexture || !pDest || pTexture->Layout()->m_Key.m_nTexGLTarget != GL_TEXTURE_2D )
		return false;
	const GLMTexLayoutKey &key = pTexture->Layout()->m_Key;
	RenderTextureRect_t source, region;
	if ( !ResolveReadbackRects( key.m_nXSize, key.m_nYSize, pSourceRect, pRegion, &source, &region ) )
	{
		Log_Error( LOG_RENDERSYSTEM, "CopyTextureRect: a rectangle lies outside the %d x %d texture.\n", key.m_nXSize, key.m_nYSize );
		return false;
	}
	CRenderContextPtr context( this );
	if ( !context )
		return false;
	RenderCmdCopyTextureRect_t rec{};
	rec.m_nHeader = 0x0050802E;
	rec.m_pSource = pTexture;
	rec.m_RectA = { source.x, source.y, source.width, source.height };
	rec.m_RectB = { region.x, region.y, region.width, region.height };
	rec.m_nDestImageFormat = nDestImageFormat;
	rec.m_pDest = pDest;
	rec.m_nDestStride = nDestStride;
	if ( !context.Record( rec ) )
		return false;
	// The list has to be on its way before the wait. Left to the end of the scope, it would be
	// submitted only after the synchronisation it is meant to be covered by.
	context->Submit();
	return SyncWithRenderThread();
}

// ---- queries ----

CRenderQueryBase *CRenderDeviceGL::CreateQuery( uint32_t nType )
{
	GLMContext *pContext = GetGLMContext();
	if ( !pContext )
	{
		Log_Error( LOG_RENDERSYSTEM, "CreateQuery: the device has no GL context yet; no query of type %u.\n", nType );
		return nullptr;
	}
	auto *pQuery = new CRenderQueryGL( nType, pContext );
	pQuery->CreateGLObject();
	// The query object exists before its GL object does. If GL gives none, the half-made query is
	// deleted, so a caller gets a working query or null.
	if ( !pQuery->m_pGLQuery )
	{
		if ( LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_WARNING ) )
			LoggingSystem_Log( LOG_RENDERSYSTEM, LS_WARNING, "CRenderThreadGL::CreateQueryObject failed\n" );
		delete pQuery;
		return nullptr;
	}
	return pQuery;
}

uint32_t CRenderDeviceGL::GetQueryData( CRenderQueryBase *pQuery, uint64_t *pData )
{
	if ( !CRenderResource::IsUsable( pQuery ) )
	{
		DevMsg( "CRenderDeviceGL::GetQueryData - Bad query" );
		// This value marks a query that cannot be asked at all. For a usable one the result comes
		// from GetData.
		return 0xFFFFFFFF;
	}
	return static_cast<CRenderQueryGL *>( pQuery )->GetData( pData );
}

void CRenderDeviceGL::DestroyQuery( CRenderQueryBase *pQuery )
{
	AddPendingRelease( pQuery );
}

// ---- contexts and submission ----

void CRenderDeviceGL::SubmitCommandLists( const RenderCommandListSubmit_t *pLists, int nCount )
{
	if ( !m_pRenderThread )
	{
		// Nothing will run these lists: a list the caller does not keep goes back to the
		// pool now, with what its records hold, or it is lost.
		for ( int i = 0; i < nCount; ++i )
		{
			if ( !pLists[i].m_pList )
				continue;
			Log_Warning( LOG_RENDERSYSTEM, "Render device: command list submitted without a render thread; it is given back unrun.\n" );
			if ( !pLists[i].m_bKeep )
				ReleaseCommandList( pLists[i].m_pList );
		}
		return;
	}
	for ( int i = 0; i < nCount; ++i )
		m_pRenderThread->SubmitCommandBuffer( pLists[i].m_pList, pLists[i].m_bKeep, i + 1 < nCount );
}

void CRenderDeviceGL::SetRenderThreadGL( CRenderThreadGL *pThread, ThreadHandle_t hThread )
{
	// Lists given to the old thread are swept while the device still points to it. Setting the
	// first thread, or the same one again, needs no sweep.
	if ( m_pRenderThreadGL && m_pRenderThreadGL != pThread )
		SweepSubmittedLists();
	// The same thread is kept twice, under its GL type and its base type. Both must change
	// together, since SubmitCommandLists uses the base pointer.
	m_pRenderThreadGL = pThread;
	m_pRenderThread = pThread;
	m_hRenderThread = hThread;
}

// Answers yes or no for two known ids. An unknown id and a missing GL context also give 0, so a
// caller cannot tell these from an unsupported feature.
uint64_t CRenderDeviceGL::QueryInternalPointer( uint32_t nId )
{
	GLMContext *pContext = GetGLMContext();
	if ( !pContext )
		return 0;
	if ( nId == 0x1A1AA0E0 )
		return pContext->HasShaderImageLoadStore() ? 1 : 0;
	if ( nId == 0xC12DAE9C )
		return pContext->HasCubeMapArrays() ? 1 : 0;
	return 0;
}

// ---- state objects and constant buffers ----

void *CRenderDeviceGL::CreateRasterizerStateObject( const RenderRasterizerStateDesc_t *pDesc )
{
	// The description is dereferenced, so it must not be null. Each call makes a new object, even
	// for equal descriptions, and the list keeps it until the device's destructor. One mutex
	// serves the lists of all three kinds of state object.
	auto *p = new CGLRasterizerState( MakeGLRasterizerState( *pDesc ) );
	CAutoLockT<CThreadFastMutex> lock( m_StateObjectMutex );
	m_RasterizerStateObjects.AddToTail( p );
	return p;
}

void *CRenderDeviceGL::CreateDepthStencilStateObject( const RenderDepthStencilStateDesc_t *pDesc )
{
	auto *p = new CGLDepthStencilState( MakeGLDepthStencilState( *pDesc ) );
	CAutoLockT<CThreadFastMutex> lock( m_StateObjectMutex );
	m_DepthStencilStateObjects.AddToTail( p );
	return p;
}

void *CRenderDeviceGL::CreateBlendStateObject( const RenderBlendStateDesc_t *pDesc )
{
	auto *p = new CGLBlendState( MakeGLBlendState( *pDesc ) );
	CAutoLockT<CThreadFastMutex> lock( m_StateObjectMutex );
	m_BlendStateObjects.AddToTail( p );
	return p;
}

ConstantBufferHandle_t CRenderDeviceGL::AllocateConstantBuffer( uint8_t nUsage, uint32_t nCount, uint32_t nSize, uint32_t nElementSize,
	uint16_t nFlags )
{
	ConstantBufferHandle_t hBuffer = CRenderDeviceBase::AllocateConstantBuffer( nUsage, nCount, nSize, nElementSize, nFlags );
	if ( !hBuffer )
		return nullptr;
	// The sizes come from the base class's handle, not from nSize, so the backend object uses the
	// stride that the base settled on: a stride of 256 and a count of 4 give 1024 bytes.
	hBuffer->m_pBackendObject = new CConstantBufferGL( nUsage, hBuffer->m_nStride, hBuffer->m_nStride * nCount, hBuffer->m_nTotalBytes );
	return hBuffer;
}

void CRenderDeviceGL::FreeConstantBuffer( ConstantBufferHandle_t hBuffer )
{
	if ( !hBuffer )
		return;
	{
		CRenderContextPtr context( this );
		RenderCmdObject_t<void> rec = { DESTROY_CONSTANT_BUFFER_HEADER, 0, hBuffer->m_pBackendObject };
		if ( !context.Record( rec ) )
			delete static_cast<CConstantBufferGL *>( hBuffer->m_pBackendObject );   // nothing on the render thread can hold it
	}
	CRenderDeviceBase::FreeConstantBuffer( hBuffer );
}

uint32_t CRenderDeviceGL::GetConstantBufferAlignment()
{
	GLMContext *pContext = GetGLMContext();
	// Without a context, or when it reports no positive alignment, 16 is used, so a caller can
	// divide by the result.
	return pContext && pContext->m_nUniformBufferOffsetAlignment > 0 ? uint32_t( pContext->m_nUniformBufferOffsetAlignment ) : 16;
}
