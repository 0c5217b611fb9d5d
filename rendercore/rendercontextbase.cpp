// The render-context base: bound-state cache and dirty bits, submission, the
// synchronous flush and present bookkeeping.
#include "rendercore/rendercontextbase.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include "plin0/dbg.h"
#include "plin0/logging.h"
#include "rendercore/framesync.h"
#include "rendercore/hardwareconfig.h"
#include "rendercore/renderdevicebase.h"
#include "rendercore/rendersystemlog.h"

namespace
{
// How often a flush looks whether the render thread still runs while it waits.
constexpr uint32_t FLUSH_WAIT_SLICE_MS = 100;

// Upper bounds for the by-index setters. They must match the number of common states that the
// device serves for each kind.
constexpr int COMMON_RASTERIZER_STATES = 3;
constexpr int COMMON_DEPTH_STENCIL_STATES = 11;
constexpr int COMMON_BLEND_STATES = 7;

// Returns false in every case so that the caller can warn and refuse in one statement.
[[gnu::noinline, gnu::cold]] bool WarnStageSlot( int nStage, int nSlot )
{
	Log_Warning( LOG_RENDERSYSTEM, "Render context: sampler slot %d of stage %d is out of range; ignored.\n", nSlot, nStage );
	return false;
}

// Checked at every sampler call: the test inline, the warning out of the way.
inline bool ValidStageSlot( int nStage, int nSlot )
{
	// The casts fold the lower bound into the upper one: -1 becomes 4294967295 and fails the same
	// comparison as a slot that is too large.
	if ( unsigned( nStage ) < unsigned( RENDER_CONTEXT_STAGES ) && unsigned( nSlot ) < unsigned( RENDER_CONTEXT_SAMPLERS ) ) [[likely]]
		return true;
	return WarnStageSlot( nStage, nSlot );
}

bool ValidIndex( const char *pszWhat, int nIndex, int nCount )
{
	if ( nIndex >= 0 && nIndex < nCount )
		return true;
	Log_Warning( LOG_RENDERSYSTEM, "Render context: %s index %d is out of range; ignored.\n", pszWhat, nIndex );
	return false;
}
} // namespace

// The one description that the constructor and ResetStateCache copy into every slot. It is built
// on the first call, which the language makes safe for a function-local static even when threads
// race to it.
const RenderSamplerDesc_t &DefaultSamplerDesc()
{
	static const RenderSamplerDesc_t s_Default = [] {
		static const uint8_t s_Bytes[12] = { 0xFF, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xA3, 0x00, 0x00 };
		RenderSamplerDesc_t desc;
		// Copied as raw bytes because the description is a packed 12-byte layout; the array must
		// keep exactly that size.
		memcpy( &desc, s_Bytes, sizeof( desc ) );
		return desc;
	}();
	return s_Default;
}

void CRenderContextStreamCallback::OnNewStream( CCommandStream *pList )
{
	// The downcast is valid only because this interface is a base of CRenderContextBase; an object
	// that implements the callback alone must never get here.
	static_cast<CRenderContextBase *>( this )->Unused102( pList );
}

CRenderContextBase::CRenderContextBase()
	: m_pOwner( nullptr ),
	  m_nDirtyBits( 0 ),
	  m_nContextFlags( 0 ),
	  m_nViewportCount( 0 ),
	  m_bFlipFrontFace( 0 ),
	  m_Viewports{},
	  m_nChangedSamplers{},
	  m_pRasterizerState( nullptr ),
	  m_pDepthStencilState( nullptr ),
	  m_nStencilRef( 0 ),
	  m_pBlendState( nullptr ),
	  m_flBlendFactor{ 0.0f, 0.0f, 0.0f, 0.0f },
	  m_nSampleMask( 0 ),
	  m_nTessellationOn( 0 ),
	  m_nControlPoints( 0 ),
	  m_pDepthStencilOverride( nullptr ),
	  m_nOverrideStencilRef( 0 ),
	  m_nFrameStamp( 0 )
{
	// The cursor reports new streams through the second base, so this converts to the callback
	// interface, and OnNewStream casts it back.
	m_Cursor.m_pStreamCallback = this;
	for ( RenderViewport_t &viewport : m_Viewports )
		viewport.m_nVersion = 1;
	for ( auto &stage : m_SamplerDescs )
		for ( RenderSamplerDesc_t &desc : stage )
			desc = DefaultSamplerDesc();
	// 15 is the last slot, so on a fresh context no sampler call can raise the mark.
	// ResetStateCache uses -1 instead, after which the first call does.
	for ( int32_t &nHighWater : m_nSamplerHighWater )
		nHighWater = 15;
	if ( CRenderDeviceBase *pDevice = Device() )
	{
		// The same number RecordPresent writes for the next present: the presents counted so far
		// plus one. It stays 0 when no device exists.
		m_nFrameStamp = pDevice->GetPresentCount() + 1;
		pDevice->CountRenderContext( 1 );
	}
}

CRenderContextBase::~CRenderContextBase()
{
	// Takes back the constructor's count, on the device that is current at this moment.
	if ( CRenderDeviceBase *pDevice = Device() )
		pDevice->CountRenderContext( -1 );
}

CRenderDeviceBase *CRenderContextBase::Device()
{
	// Looked up on each call and not cached, so callers must test for null every time.
	return g_pCurrentRenderDevice;
}

IRenderDevice *CRenderContextBase::GetRenderDevice()
{
	return Device();
}

// ---- Bound state back to defaults ----

void CRenderContextBase::ResetBoundState( uint32_t nMask )
{
	// Each mask bit picks one piece of state, and bits 0 to 5 are the shader stages. A mask of
	// 0x14, bits 2 and 4, clears the shaders of stages 2 and 4 and nothing else.
	if ( nMask & 0x1 )
		SetShader( 0, nullptr );
	if ( nMask & 0x2 )
		SetVertexShader( nullptr, 0xFFFFFFFF, nullptr );
	for ( int nStage = 2; nStage <= 5; ++nStage )
		if ( nMask & ( 1u << nStage ) )
			SetShader( nStage, nullptr );
	if ( nMask & 0x40 )
		Unused30( 0, 7, 0.0f );
	// The default state objects belong to the device, so bits 7 to 9 do nothing without one. The
	// bits before and after them still work.
	if ( CRenderDeviceBase *pDevice = Device() )
	{
		if ( nMask & 0x80 )
			SetRasterizerState( pDevice->GetDefaultRasterizerState() );
		if ( nMask & 0x100 )
		{
			// The override must go first: SetDepthStencilState binds the override in place of its
			// argument while one is set, so the default would not get through.
			SetDepthStencilStateOverride( nullptr, 0 );
			SetDepthStencilState( pDevice->GetDefaultDepthStencilState(), 0 );
		}
		if ( nMask & 0x200 )
		{
			static const float s_Zero[4] = {};
			SetBlendState( pDevice->GetDefaultBlendState(), s_Zero, 0xFFFFFFFF );
		}
	}
	if ( nMask & 0x400 )
		SetTessellationPatchState( 0, 0 );
}

// ---- Lists ----

void CRenderContextBase::Submit()
{
	// Null means there is no list to hand on, so submitting an empty context does nothing.
	CCommandStream *pList = CloseCommandList();
	if ( !pList )
		return;
	// A context with an owner does not queue its own work; it passes the closed list up, and the
	// owner decides what becomes of it.
	if ( m_pOwner )
	{
		m_pOwner->ReleaseCommandList( pList, false );
		return;
	}
	if ( CRenderDeviceBase *pDevice = Device() )
	{
		RenderCommandListSubmit_t submit{ pList, 0 };
		pDevice->SubmitCommandLists( &submit, 1 );
		return;
	}
	// No device to run it: the list will not be read.
	Log_Warning( LOG_RENDERSYSTEM, "Render context: submit without a render device; the list is dropped.\n" );
	// Chunks first, while the list is still held here; once it is back in the pool it may be
	// handed out again.
	FreeCommandListChunks( pList );
	ReleaseCommandBufferToPool( pList );
}

void CRenderContextBase::ReleaseCommandList( CCommandStream *pList, bool bKeep )
{
	// With bKeep set the caller holds on to the list and has to release it later.
	if ( bKeep )
		return;
	if ( CRenderDeviceBase *pDevice = Device() )
		pDevice->ReleaseCommandList( pList );
}

void CRenderContextBase::AddCommandListDependency( RenderCompletionNode_t *pNode )
{
	// The node belongs to the whole list being recorded and not to a position in it, so it has to
	// be added before Submit closes that list.
	m_Cursor.CurrentList()->m_Dependencies.AddToTail( pNode );
}

void CRenderContextBase::AddCommandListCompletion( RenderCompletionNode_t *pNode )
{
	m_Cursor.CurrentList()->m_Completions.AddToTail( pNode );
}

bool CRenderContextBase::Flush()
{
	CRenderDeviceBase *pDevice = Device();
	// The wait below has no limit of its own: without a render thread to run the
	// signal it would never end.
	if ( !pDevice || !pDevice->IsRenderThreadRunning() )
	{
		Log_Warning( LOG_RENDERSYSTEM, "Render context flush: the render thread is not running; nothing to wait for.\n" );
		return false;
	}
	// Works by a round trip: a signal record is put last in the list, the list is submitted, and
	// the caller sleeps until the render thread reaches that record. Everything recorded earlier
	// has then been read.
	CDeviceEvent *pEvent = CDeviceEvent::Create();
	pEvent->AddRef();   // this reference travels in the record
	RenderCmdSignalEvent_t rec{ RenderCommandHeader( RENDER_CMD_SIGNAL_EVENT ), 0, pEvent };
	// The record never got into the list, so nobody else will drop its reference; both are dropped
	// here.
	if ( !WriteRecord( &rec, sizeof( rec ) ) )
	{
		pEvent->Release();
		pEvent->Release();
		return false;
	}
	Submit();
	// Wakes the render thread so that the wait does not depend on other work arriving.
	pDevice->KickRenderThread();
	// Waits in slices of 100 ms: a timeout is not a failure, only the moment to check that the
	// render thread still runs.
	while ( !pEvent->Wait( FLUSH_WAIT_SLICE_MS ) )
	{
		if ( pDevice->IsRenderThreadRunning() )
			continue;
		// The thread may have signalled between the timeout and its stop. One last look without
		// waiting tells a finished flush from an abandoned one.
		if ( pEvent->Wait( 0 ) )
			break;
		// Stopped before it ran the signal: its reference goes with the unrun list.
		Log_Warning( LOG_RENDERSYSTEM, "Render context flush: the render thread stopped before the flush completed.\n" );
		pEvent->Release();
		return false;
	}
	pEvent->Release();
	return true;
}

// ---- Viewports ----

void CRenderContextBase::GetViewport( RenderViewport_t *pOut, int nIndex )
{
	// On a null pointer or a bad index *pOut is left as it was. Any of the 16 slots can be read,
	// including those above the current viewport count.
	if ( pOut && ValidIndex( "viewport", nIndex, RENDER_CONTEXT_VIEWPORTS ) )
		*pOut = m_Viewports[nIndex];
}

void CRenderContextBase::SetViewports( uint32_t nCount, const RenderViewport_t *pViewports )
{
	// A negative limit is raised to 0 before the cast, as it would otherwise become a huge
	// unsigned number and limit nothing.
	uint32_t nMax = uint32_t( std::max( 0, g_RenderHardwareConfig.GetMaxViewports() ) );
	nCount = std::min( { nCount, nMax, uint32_t( RENDER_CONTEXT_VIEWPORTS ) } );
	if ( !pViewports )
		nCount = 0;
	// The clamp above keeps the count at 16 or less, so it fits the 8-bit field. Slots from nCount
	// up keep their old contents.
	m_nViewportCount = uint8_t( nCount );
	if ( nCount )
		memcpy( m_Viewports, pViewports, sizeof( RenderViewport_t ) * nCount );
}

// ---- Samplers ----

bool CRenderContextBase::RaiseSamplerHighWater( int nStage, int32_t nSlot )
{
	// Tracks the highest slot used per stage and only ever goes up here. The result tells the
	// caller whether it moved, which counts as a change by itself.
	if ( nSlot <= m_nSamplerHighWater[nStage] )
		return false;
	m_nSamplerHighWater[nStage] = nSlot;
	return true;
}

void CRenderContextBase::SetSamplerFilterAddress( int nStage, int nSlot, uint8_t nFilter, int nAddressU, int nAddressV,
	int nAddressW, uint8_t nComparison )
{
	if ( !ValidStageSlot( nStage, nSlot ) )
		return;
	RenderSamplerDesc_t &desc = m_SamplerDescs[nStage][nSlot];
	// Edited on a copy so that the comparison below can tell a real change from a repeated call.
	// Border colour and minimum level of detail carry over.
	RenderSamplerDesc_t edited = desc;
	// Filter byte, address modes and comparison function; the anisotropy comes from the
	// quality default (byte 9 bit 7), its own exponent 0.
	uint32_t nWord = edited.m_nFilterAddress & 0x0001FF00u;
	// The mask kept only bits 8 to 16, so the filter, address, anisotropy and comparison bits are
	// zero and can simply be ORed in.
	nWord |= nFilter;
	// Each mode is cut to three bits, so 9 would be stored as 1. With U, V and W all 1 the three
	// fields add 0x00920000, and a filter of 0x15 makes the word 0x00920015.
	nWord |= ( uint32_t( nAddressU ) & 7 ) << 17 | ( uint32_t( nAddressV ) & 7 ) << 20 | ( uint32_t( nAddressW ) & 7 ) << 23;
	nWord |= ( uint32_t( nComparison ) & 7 ) << 29;
	edited.m_nFilterAddress = nWord;
	edited.m_nFlags |= 0x80;
	// Raised before the comparison because a slot above the mark has to be flagged even if its
	// description equals the cached one.
	bool bChanged = RaiseSamplerHighWater( nStage, nSlot );
	if ( memcmp( &edited, &desc, sizeof( desc ) ) != 0 )
	{
		desc = edited;
		bChanged = true;
	}
	if ( bChanged )
	{
		// Two levels: a bit per slot says which samplers differ, and the context's dirty bit says
		// that the stage needs a look at all.
		m_nChangedSamplers[nStage] |= 1u << nSlot;
		m_nDirtyBits |= RenderDirtySamplers( nStage );
	}
}

void CRenderContextBase::SetPixelSamplerFilterAddress( int nSlot, uint8_t nFilter, int nAddressU, int nAddressV, int nAddressW,
	uint8_t nComparison )
{
	// Stage 0 is the pixel stage and stage 1 the vertex stage, the order ResetBoundState's mask
	// follows too.
	SetSamplerFilterAddress( 0, nSlot, nFilter, nAddressU, nAddressV, nAddressW, nComparison );
}

void CRenderContextBase::SetVertexSamplerFilterAddress( int nSlot, uint8_t nFilter, int nAddressU, int nAddressV, int nAddressW,
	uint8_t nComparison )
{
	SetSamplerFilterAddress( 1, nSlot, nFilter, nAddressU, nAddressV, nAddressW, nComparison );
}

void CRenderContextBase::SetSamplerState( int nSlot, const RenderSamplerDesc_t *pDesc, int nStage )
{
	SetSamplerStates( nSlot, 1, pDesc, nStage );
}

void CRenderContextBase::SetSamplerStates( int nFirst, int nCount, const RenderSamplerDesc_t *pDescs, int nStage )
{
	// The last slot is checked without forming nFirst + nCount, which a huge count overflows.
	if ( nCount <= 0 || !pDescs || !ValidStageSlot( nStage, nFirst ) ||
		( nCount > 1 && !ValidStageSlot( nStage, nCount > RENDER_CONTEXT_SAMPLERS ? RENDER_CONTEXT_SAMPLERS : nFirst + nCount - 1 ) ) )
		return;
	// The range is valid as a whole by now: first slot 14 with a count of 3 ends at slot 16 and
	// was refused above without applying any of it.
	if ( RaiseSamplerHighWater( nStage, nFirst + nCount - 1 ) )
		m_nDirtyBits |= RenderDirtySamplers( nStage );
	for ( int i = 0; i < nCount; ++i )
	{
		RenderSamplerDesc_t &desc = m_SamplerDescs[nStage][nFirst + i];
		// Compares all 12 bytes, unused ones included, so callers should zero those to avoid
		// needless changes.
		if ( memcmp( &desc, &pDescs[i], sizeof( desc ) ) == 0 )
			continue;
		desc = pDescs[i];
		m_nChangedSamplers[nStage] |= 1u << ( nFirst + i );
		m_nDirtyBits |= RenderDirtySamplers( nStage );
	}
}

// ---- Dynamic buffers: none without a backend ----

CVertexBufferBase *CRenderContextBase::CreateDynamicVertexBuffer( const RenderBufferDesc_t &, RenderDynamicBufferLock_t *pOut )
{
	// Cleared so that a caller who looks only at the lock sees no memory instead of a stale
	// pointer.
	if ( pOut )
		*pOut = RenderDynamicBufferLock_t{ nullptr, 0 };
	return nullptr;
}

CIndexBufferBase *CRenderContextBase::CreateDynamicIndexBuffer( const RenderBufferDesc_t &, RenderDynamicBufferLock_t *pOut )
{
	if ( pOut )
		*pOut = RenderDynamicBufferLock_t{ nullptr, 0 };
	return nullptr;
}

// ---- Constant buffers ----

void CRenderContextBase::AllocateTransientConstantBuffer( uint32_t nSize, TransientConstantBuffer_t *pOut )
{
	// Rounds up to whole 16-byte units, so 20 becomes 32 and 32 stays. The size class follows the
	// rounded size, while the requested size is passed along as well.
	uint32_t nSize16 = ( nSize + 15 ) & ~15u;
	ConstantBufferBlock_t *pBlock = nullptr;
	if ( CRenderDeviceBase *pDevice = Device() )
		pBlock = pDevice->AllocatePooledConstantBuffer( 1, nSize, nSize16, ConstantBufferSizeClass( nSize16 ),
			CONSTANT_BUFFER_TRANSIENT | CONSTANT_BUFFER_CALLER_FLAG | CONSTANT_BUFFER_POOLED );
	// Without a device or a block the caller gets a null data pointer and has to check for it
	// before writing.
	if ( pOut )
		*pOut = TransientConstantBuffer_t{ pBlock ? pBlock->Data() : nullptr, 0 };
}

void CRenderContextBase::UploadConstantBuffer( ConstantBufferHandle_t hBuffer )
{
	// The record holds the handle and not the data, so the block must stay alive until the list
	// has been read.
	RenderCmdUploadConstantBuffer_t rec{ RenderCommandHeader( RENDER_CMD_UPLOAD_CONSTANT_BUFFER ), 0, hBuffer };
	WriteRecord( &rec, sizeof( rec ) );
}

// ---- State objects ----

const RasterizerStateEntry_t *CRenderContextBase::FindOrCreateRasterizerState( const RenderRasterizerStateDesc_t &desc )
{
	// These three lookups go straight to the device and give null without one. Passing that null
	// to the matching setter binds no state object.
	CRenderDeviceBase *pDevice = Device();
	return pDevice ? pDevice->FindOrCreateRasterizerState( desc ) : nullptr;
}

const DepthStencilStateEntry_t *CRenderContextBase::FindOrCreateDepthStencilState( const RenderDepthStencilStateDesc_t &desc )
{
	CRenderDeviceBase *pDevice = Device();
	return pDevice ? pDevice->FindOrCreateDepthStencilState( desc ) : nullptr;
}

const BlendStateEntry_t *CRenderContextBase::FindOrCreateBlendState( const RenderBlendStateDesc_t &desc )
{
	CRenderDeviceBase *pDevice = Device();
	return pDevice ? pDevice->FindOrCreateBlendState( desc ) : nullptr;
}

void CRenderContextBase::ApplyRasterizerState( void *pObject )
{
	// Compared by address, so two objects with equal contents count as different. Setting the same
	// one again costs nothing and raises no dirty bit.
	if ( pObject == m_pRasterizerState )
		return;
	m_pRasterizerState = pObject;
	m_nDirtyBits |= RENDER_DIRTY_RASTERIZER;
}

void CRenderContextBase::SetRasterizerState( const RasterizerStateEntry_t *pEntry )
{
	ApplyRasterizerState( pEntry ? pEntry->m_Data : nullptr );
}

void CRenderContextBase::SetRasterizerStateByIndex( int nIndex )
{
	CRenderDeviceBase *pDevice = Device();
	// A bad index warns and leaves the bound state alone; a missing device does so silently.
	if ( pDevice && ValidIndex( "rasterizer state", nIndex, COMMON_RASTERIZER_STATES ) )
		ApplyRasterizerState( pDevice->GetCommonRasterizerState( nIndex ) );
}

void CRenderContextBase::SetFlipFrontFace( bool bFlip )
{
	if ( uint8_t( bFlip ) == m_bFlipFrontFace )
		return;
	m_bFlipFrontFace = uint8_t( bFlip );
	// The front-face flip shares the rasterizer's dirty bit, so changing either one makes the pair
	// due again.
	m_nDirtyBits |= RENDER_DIRTY_RASTERIZER;
}

void CRenderContextBase::ApplyDepthStencilState( void *pObject, uint32_t nStencilRef )
{
	// The reference value is part of the comparison: the same object with a new reference is a
	// change.
	if ( pObject == m_pDepthStencilState && nStencilRef == m_nStencilRef )
		return;
	m_pDepthStencilState = pObject;
	m_nStencilRef = nStencilRef;
	m_nDirtyBits |= RENDER_DIRTY_DEPTH_STENCIL;
}

void CRenderContextBase::SetDepthStencilState( const DepthStencilStateEntry_t *pEntry, uint32_t nStencilRef )
{
	// While an override is set, both arguments are replaced. With an override whose reference is
	// 5, a call with reference 1 still binds the override and 5.
	if ( m_pDepthStencilOverride )
	{
		pEntry = m_pDepthStencilOverride;
		nStencilRef = m_nOverrideStencilRef;
	}
	ApplyDepthStencilState( pEntry ? pEntry->m_Data : nullptr, nStencilRef );
}

void CRenderContextBase::SetDepthStencilStateOverride( const DepthStencilStateEntry_t *pEntry, uint32_t nStencilRef )
{
	// Only stores the override. The bound state changes at the next SetDepthStencilState, both
	// when an override is set and when it is cleared with null.
	m_pDepthStencilOverride = pEntry;
	m_nOverrideStencilRef = nStencilRef;
}

void CRenderContextBase::SetDepthStencilStateByIndex( int nIndex )
{
	CRenderDeviceBase *pDevice = Device();
	if ( !pDevice || !ValidIndex( "depth-stencil state", nIndex, COMMON_DEPTH_STENCIL_STATES ) )
		return;
	uint32_t nStencilRef = 0;
	void *pObject = pDevice->GetCommonDepthStencilState( nIndex, &nStencilRef );
	// Goes directly to the apply step, so an override does not affect states chosen by index.
	ApplyDepthStencilState( pObject, nStencilRef );
}

void CRenderContextBase::ApplyBlendState( void *pObject, const float *pBlendFactor, uint32_t nSampleMask )
{
	// A null factor means keep the current one; the object and the mask are still looked at below.
	if ( pBlendFactor )
	{
		// Equal and finite throughout is no change; a NaN on either side always is one.
		bool bSame = true;
		// Testing the stored side is enough, since equal values are finite together. A stored
		// infinity therefore counts as changed on every call.
		for ( int i = 0; i < 4; ++i )
			bSame = bSame && pBlendFactor[i] == m_flBlendFactor[i] && std::isfinite( m_flBlendFactor[i] );
		if ( !bSame )
		{
			memcpy( m_flBlendFactor, pBlendFactor, sizeof( m_flBlendFactor ) );
			m_nDirtyBits |= RENDER_DIRTY_BLEND;
		}
	}
	// Checked apart from the factor, so that a change of either alone raises the dirty bit.
	if ( pObject != m_pBlendState || nSampleMask != m_nSampleMask )
	{
		m_pBlendState = pObject;
		m_nSampleMask = nSampleMask;
		m_nDirtyBits |= RENDER_DIRTY_BLEND;
	}
}

void CRenderContextBase::SetBlendState( const BlendStateEntry_t *pEntry, const float *pBlendFactor, uint32_t nSampleMask )
{
	ApplyBlendState( pEntry ? pEntry->m_Data : nullptr, pBlendFactor, nSampleMask );
}

void CRenderContextBase::SetBlendStateByIndex( int nIndex, const float *pBlendFactor )
{
	CRenderDeviceBase *pDevice = Device();
	if ( pDevice && ValidIndex( "blend state", nIndex, COMMON_BLEND_STATES ) )
		ApplyBlendState( pDevice->GetCommonBlendState( nIndex ), pBlendFactor, 0xFFFFFFFF );
}

void CRenderContextBase::SetTessellationPatchState( int32_t nOn, uint32_t nControlPoints )
{
	m_nTessellationOn = nOn;
	m_nControlPoints = nControlPoints;
}

void CRenderContextBase::GetTexelScaleFixed( int32_t nWidth, int32_t nHeight, uint32_t *pX, uint32_t *pY )
{
	// The vertical scale is 32768 / height, half the horizontal one's numerator.
	if ( pX )
		*pX = uint32_t( nWidth ? 65536 / nWidth : 65536 );
	if ( pY )
		*pY = uint32_t( nHeight ? 32768 / nHeight : 32768 );
}

void CRenderContextBase::SetContextFlags( uint32_t nBits, bool bSet )
{
	if ( bSet )
		m_nContextFlags |= nBits;
	else
		m_nContextFlags &= ~nBits;
}

// ---- Present ----

uint32_t CRenderContextBase::Present( SwapChainHandle_t hSwapChain, uint32_t nPresentId )
{
	uint32_t nResult = 0;
	CRenderDeviceBase *pDevice = Device();
	if ( CSwapChainBase *pSwapChain = pDevice ? pDevice->GetSwapChain( hSwapChain ) : nullptr )
	{
		// The result is 1 only when the swap chain reports success; an unknown handle or a missing
		// device gives 0, and the present is still passed to RecordPresent below.
		nResult = pSwapChain->QueuePresentAndWait() ? 1 : 0;
		pSwapChain->NotePresentQueued( nPresentId );
	}
	RecordPresent( hSwapChain, nPresentId );
	g_OcclusionQueryPool.AdvanceOcclusionFrame();
	return nResult;
}

void CRenderContextBase::RecordPresent( SwapChainHandle_t, uint32_t nPresentId )
{
	CRenderDeviceBase *pDevice = Device();
	if ( !pDevice )
		return;
	// The present count has not moved yet, so the record carries the number this present will
	// have. The event may be null, which the failure path below allows for.
	RenderCmdPresentBase_t rec{ RENDER_CMD_PRESENT_BASE_HEADER, pDevice->GetPresentCount() + 1, nPresentId, 0,
		pDevice->SetRenderContextSubmitFrame() };
	if ( !WriteRecord( &rec, sizeof( rec ) ) && rec.m_pEvent )
		rec.m_pEvent->Release();
	pDevice->Reserved122();
}

// ---- State cache ----

void CRenderContextBase::ResetStateCache()
{
	m_nViewportCount = 0;
	m_pDepthStencilState = nullptr;
	m_nStencilRef = 0;
	m_bFlipFrontFace = 0;
	static const float s_Zero[4] = {};
	// Without a device these three calls do nothing, and the rasterizer and blend pointers keep
	// their old values.
	SetRasterizerStateByIndex( 0 );
	SetBlendStateByIndex( 0, s_Zero );
	SetDepthStencilStateByIndex( 1 );
	// Forced, because the setters above raise no bit for a state that is already cached, and after
	// a reset everything has to be sent again.
	m_nDirtyBits |= RENDER_DIRTY_ALL;
	CRenderDeviceBase *pDevice = Device();
	m_nContextFlags = pDevice ? pDevice->GetDeviceFlags() : 0;
	for ( auto &stage : m_SamplerDescs )
		for ( RenderSamplerDesc_t &desc : stage )
			desc = DefaultSamplerDesc();
	for ( int i = 0; i < RENDER_CONTEXT_STAGES; ++i )
	{
		// No slot counts as used after a reset, so the first sampler call of a stage raises the
		// mark and flags the stage even if it sets the default.
		m_nSamplerHighWater[i] = -1;
		m_nChangedSamplers[i] = 0xFFFFFFFF;
	}
	m_nTessellationOn = 0;
	m_nControlPoints = 0;
	m_pDepthStencilOverride = nullptr;
	m_nOverrideStencilRef = 0;
}

// ---- layout ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct CRenderContextBase::LayoutCheck
{
	// Behind the two interface tables, in the order the backend and the tools expect.
	static_assert( offsetof( CRenderContextBase, m_pOwner ) == 16 );
	// Nested in the class so that the checks may name its private members.
	static_assert( offsetof( CRenderContextBase, m_nDirtyBits ) == 24 && offsetof( CRenderContextBase, m_nContextFlags ) == 28 );
	static_assert( offsetof( CRenderContextBase, m_Cursor ) == 32 && sizeof( CCommandRecordCursor ) == 32 );
	static_assert( offsetof( CRenderContextBase, m_nViewportCount ) == 64 && offsetof( CRenderContextBase, m_bFlipFrontFace ) == 65 );
	static_assert( offsetof( CRenderContextBase, m_Viewports ) == 68 );
	// 16 viewports of 28 bytes, which puts the marks at 68 + 448 = 516.
	static_assert( offsetof( CRenderContextBase, m_nSamplerHighWater ) == 68 + 16 * 28 );
	static_assert( offsetof( CRenderContextBase, m_SamplerDescs ) == offsetof( CRenderContextBase, m_nSamplerHighWater ) + 24 );
	// 6 stages of 16 slots with 12 bytes each: 1152 bytes, so this array starts at 540 + 1152 =
	// 1692.
	static_assert( offsetof( CRenderContextBase, m_nChangedSamplers ) == offsetof( CRenderContextBase, m_SamplerDescs ) + 6 * 16 * 12 );
	// Only an order check, because the pointer has to be 8-byte aligned and padding may come
	// before it.
	static_assert( offsetof( CRenderContextBase, m_pRasterizerState ) > offsetof( CRenderContextBase, m_nChangedSamplers ) );
	static_assert( offsetof( CRenderContextBase, m_pDepthStencilState ) == offsetof( CRenderContextBase, m_pRasterizerState ) + 8 );
	static_assert( offsetof( CRenderContextBase, m_nStencilRef ) == offsetof( CRenderContextBase, m_pDepthStencilState ) + 8 );
	// The reference takes four bytes and padding the other four, as a pointer follows.
	static_assert( offsetof( CRenderContextBase, m_pBlendState ) == offsetof( CRenderContextBase, m_nStencilRef ) + 8 );
	static_assert( offsetof( CRenderContextBase, m_flBlendFactor ) == offsetof( CRenderContextBase, m_pBlendState ) + 8 );
	static_assert( offsetof( CRenderContextBase, m_nSampleMask ) == offsetof( CRenderContextBase, m_flBlendFactor ) + 16 );
	static_assert( offsetof( CRenderContextBase, m_nTessellationOn ) == offsetof( CRenderContextBase, m_nSampleMask ) + 4 );
	static_assert( offsetof( CRenderContextBase, m_nControlPoints ) == offsetof( CRenderContextBase, m_nTessellationOn ) + 4 );
	static_assert( offsetof( CRenderContextBase, m_pDepthStencilOverride ) > offsetof( CRenderContextBase, m_nControlPoints ) );
	static_assert( offsetof( CRenderContextBase, m_nOverrideStencilRef ) == offsetof( CRenderContextBase, m_pDepthStencilOverride ) + 8 );
	static_assert( offsetof( CRenderContextBase, m_nFrameStamp ) == offsetof( CRenderContextBase, m_nOverrideStencilRef ) + 4 );
};
#pragma GCC diagnostic pop
// The pointer must sit at a multiple of 8, so the fourth 32-bit field fills the gap between
// offsets 12 and 16.
static_assert( sizeof( RenderCmdPresentBase_t ) == 24 && offsetof( RenderCmdPresentBase_t, m_nPresentCountPlusOne ) == 4 &&
			   offsetof( RenderCmdPresentBase_t, m_nPresentId ) == 8 && offsetof( RenderCmdPresentBase_t, m_pEvent ) == 16 );
// 24 bytes and opcode 4 give 0x00180004, without the marker bit.
static_assert( RENDER_CMD_PRESENT_BASE_HEADER == MakeRenderCommandHeader( RENDER_CMD_PRESENT, sizeof( RenderCmdPresentBase_t ) ) );
