// Swap chains: the base's windows and present counters, present pacing, the device's
// swap-chain list and the books closed after each executed present.
//
// The swap-chain list is guarded by its own lock: host threads create and destroy swap
// chains while the render thread closes the books of presents through their handles.
// A swap chain destroyed while presents recorded before were still queued is retired:
// its handle answers neutral values at once, but the swap chain is deleted, and its
// handle reused, only after those presents have run.
#include "rendercore/swapchainbase.h"

#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "rendercore/renderdevicebase.h"

// Raised with relaxed order by QueuePresentAndWait alone: the counters carry no ordering between
// threads, and nothing here decides by them.
PresentPacingStats_t g_PresentPacingStats;

namespace
{
// Stands in for the description of a handle that names no swap chain, so GetSwapChainInfo can
// answer a reference in every case. The fields not set here stay zero, which gives a size of 0 x
// 0.
const RenderSwapChainDesc_t &DefaultSwapChainDesc()
{
	static const RenderSwapChainDesc_t s_Default = [] {
		RenderSwapChainDesc_t desc{};
		desc.m_nVersionA = 1;
		desc.m_nVersionB = 1;
		return desc;
	}();
	return s_Default;
}
} // namespace

// With the limit of 1 set here, QueuePresentAndWait holds the caller until the last queued present
// has completed.
CSwapChainBase::CSwapChainBase( CRenderDeviceBase *pDevice )
	: m_hWindow( PLAT_WINDOW_INVALID ),
	  m_hOsHandle( nullptr ),
	  m_Desc{},
	  m_hColorTarget( RENDER_TEXTURE_HANDLE_INVALID ),
	  m_hDepthTarget( RENDER_TEXTURE_HANDLE_INVALID ),
	  m_szName{},
	  m_nPendingPresents( 0 ),
	  m_nLastQueuedPresentId( 0 ),
	  m_nLastCompletedPresentId( 0 ),
	  m_nMaxPresentsInFlight( 1 ),
	  m_pDevice( pDevice )
{
}

void CSwapChainBase::SetName( const char *pszName )
{
	K_strncpy( m_szName, pszName ? pszName : "", sizeof( m_szName ) );
}

void CSwapChainBase::SetWindow( PlatWindow_t hWindow, void *hOsHandle )
{
	// Only a missing half is looked up. Two given values are stored as they are, and two null ones
	// clear both members.
	if ( hWindow && !hOsHandle )
		hOsHandle = Plat_WindowToOsSpecificHandle( hWindow );
	else if ( !hWindow && hOsHandle )
		hWindow = Plat_OsSpecificHandleToPlatWindow( hOsHandle );
	m_hWindow = hWindow;
	m_hOsHandle = hOsHandle;
}

// Every call must be matched by one NotePresentCompleted: the ids pace QueuePresentAndWait, while
// the count holds up WaitForPendingPresents and the deletion of a retired swap chain.
void CSwapChainBase::NotePresentQueued( uint32_t nPresentId )
{
	m_nLastQueuedPresentId.exchange( nPresentId, std::memory_order_acq_rel );
	m_nPendingPresents.fetch_add( 1, std::memory_order_acq_rel );
}

void CSwapChainBase::NotePresentCompleted( uint32_t nPresentId )
{
	// The id is stored before the count drops, so a thread that sees the lowered count also sees
	// this id as completed.
	m_nLastCompletedPresentId.exchange( nPresentId, std::memory_order_acq_rel );
	m_nPendingPresents.fetch_sub( 1, std::memory_order_acq_rel );
}

void CSwapChainBase::WaitForPendingPresents()
{
	// Has no time limit, unlike QueuePresentAndWait. The event belongs to the device and is set
	// for presents of other swap chains too, so a wake-up proves nothing and the count is read
	// again after each bounded wait.
	while ( m_nPendingPresents.load( std::memory_order_acquire ) >= 1 )
		m_pDevice->PresentEvent().Wait( 10 );
}

bool CSwapChainBase::QueuePresentAndWait()
{
	g_PresentPacingStats.m_nCalls.fetch_add( 1, std::memory_order_relaxed );
	auto InFlight = [this] {
		// The unsigned difference stays right when the ids wrap: queued 2 and completed 0xFFFFFFFF
		// give 3 in flight.
		return int32_t( m_nLastQueuedPresentId.load( std::memory_order_acquire ) - m_nLastCompletedPresentId.load( std::memory_order_acquire ) );
	};
	int32_t nInFlight = InFlight();
	if ( m_nMaxPresentsInFlight > nInFlight )
		return true;
	g_PresentPacingStats.m_nWaited.fetch_add( 1, std::memory_order_relaxed );
	// The patience grows with the backlog: one present in flight allows 21 slices, five allow 25.
	int32_t nLimit = nInFlight + 20;
	double flStart = Plat_FloatTime();
	int32_t nSlices = 0;
	bool bGotThrough = false;
	while ( nSlices < nLimit )
	{
		if ( m_nMaxPresentsInFlight > InFlight() )
		{
			bGotThrough = true;
			break;
		}
		m_pDevice->PresentEvent().Wait( 10 );
		++nSlices;
	}
	// The checks made: the slices waited and the check that got through, or the limit.
	int32_t nChecks = bGotThrough ? nSlices + 1 : nLimit;
	double flSeconds = Plat_FloatTime() - flStart;
	// Both conditions are needed because presents of other swap chains also end a wait early: many
	// checks can pass in very little time, and that is no hitch.
	if ( nChecks > 10 && flSeconds > 0.5 )
		Msg( "Hitch alert: Present was waiting for %d iterations and %.1f seconds.\n", nChecks, flSeconds );
	if ( !bGotThrough )
	{
		Warning( "CSwapChainBase::QueuePresentAndWait() looped for %d iterations without a present event.\n", nLimit );
		g_PresentPacingStats.m_nGaveUp.fetch_add( 1, std::memory_order_relaxed );
		return false;
	}
	return true;
}

// ---- The device's swap-chain list ----

SwapChainHandle_t CRenderDeviceBase::AddSwapChain( CSwapChainBase *pSwapChain )
{
	// Reaping first gives back the list nodes of retired swap chains whose presents have run, so
	// that this one can take such a node.
	ReapRetiredSwapChains( false );
	intptr_t nNode;
	{
		AUTO_LOCK( m_SwapChainMutex );
		nNode = m_SwapChains.AddToTail( pSwapChain );
	}
	// Called after the lock is let go, because it may notify the device's objects, which must not
	// happen under the list's lock.
	UpdateMaxSwapChainSize();
	return reinterpret_cast<SwapChainHandle_t>( nNode );
}

// A handle is the list node's index in pointer form. DestroySwapChain nulls the slot at once, so a
// retired handle answers null although its node is still allocated. The lock covers the lookup,
// not the later use of the pointer.
CSwapChainBase *CRenderDeviceBase::GetSwapChain( SwapChainHandle_t hSwapChain )
{
	if ( !hSwapChain )
		return nullptr;
	AUTO_LOCK( m_SwapChainMutex );
	intptr_t nNode = reinterpret_cast<intptr_t>( hSwapChain );
	return m_SwapChains.IsValidIndex( nNode ) ? m_SwapChains[nNode] : nullptr;
}

int CRenderDeviceBase::SwapChainCount()
{
	AUTO_LOCK( m_SwapChainMutex );
	return m_SwapChains.Count();
}

// The caller must hold m_SwapChainMutex, as EndPresent does, since the retiring list is walked
// here without taking it. GetSwapChain takes it again, so the mutex has to be recursive. The node
// number identifies a retired swap chain because the node is not reused before it is reaped.
CSwapChainBase *CRenderDeviceBase::FindSwapChainForPresent( SwapChainHandle_t hSwapChain )
{
	if ( CSwapChainBase *pSwapChain = GetSwapChain( hSwapChain ) )
		return pSwapChain;
	intptr_t nNode = reinterpret_cast<intptr_t>( hSwapChain );
	for ( const RetiringSwapChain_t &r : m_RetiringSwapChains )
		if ( r.m_nNode == nNode )
			return r.m_pSwapChain;
	return nullptr;
}

void CRenderDeviceBase::DestroySwapChain( SwapChainHandle_t hSwapChain )
{
	if ( !hSwapChain )
		return;
	{
		AUTO_LOCK( m_SwapChainMutex );
		intptr_t nNode = reinterpret_cast<intptr_t>( hSwapChain );
		// A second destroy of the same handle finds the null slot and ends here, so a swap chain
		// is retired once.
		if ( !m_SwapChains.IsValidIndex( nNode ) || !m_SwapChains[nNode] )
			return;
		CSwapChainBase *pSwapChain = m_SwapChains[nNode];
		m_SwapChains[nNode] = nullptr;
		// Unlink takes the node out of the list's walk but keeps it allocated; Free in
		// ReapRetiredSwapChains makes it reusable. Freeing it here could give the handle to a new
		// swap chain while old presents still name it.
		m_SwapChains.Unlink( nNode );
		m_RetiringSwapChains.AddToTail( { nNode, pSwapChain } );
	}
	// With no presents pending, the swap chain is deleted right here.
	ReapRetiredSwapChains( false );
}

// Deletes the retired swap chains whose pending count has fallen to zero, or all of them with
// bForce.
void CRenderDeviceBase::ReapRetiredSwapChains( bool bForce )
{
	CUtlVector<CSwapChainBase *> doomed;
	{
		AUTO_LOCK( m_SwapChainMutex );
		for ( int i = 0; i < m_RetiringSwapChains.Count(); )
		{
			RetiringSwapChain_t &r = m_RetiringSwapChains[i];
			if ( !bForce && r.m_pSwapChain->PendingPresents() > 0 )
			{
				++i;
				continue;
			}
			doomed.AddToTail( r.m_pSwapChain );
			// The entry is read before Remove, which moves later entries down over it. For the
			// same reason i stays put after a removal.
			m_SwapChains.Free( r.m_nNode );
			m_RetiringSwapChains.Remove( i );
		}
	}
	// Outside the lock: a backend's swap chain may wait for the render thread as it goes.
	for ( CSwapChainBase *pSwapChain : doomed )
		delete pSwapChain;
}

// Deletes listed and retired swap chains without regard to pending presents. A present whose books
// are closed afterwards finds no swap chain and skips the counters.
void CRenderDeviceBase::ReleaseSwapChains()
{
	CUtlVector<CSwapChainBase *> doomed;
	{
		AUTO_LOCK( m_SwapChainMutex );
		for ( intptr_t i = m_SwapChains.Head(); i != m_SwapChains.InvalidIndex(); i = m_SwapChains.Next( i ) )
		{
			if ( m_SwapChains[i] )
				doomed.AddToTail( m_SwapChains[i] );
			m_SwapChains[i] = nullptr;
		}
		m_SwapChains.RemoveAll();
	}
	for ( CSwapChainBase *pSwapChain : doomed )
		delete pSwapChain;
	ReapRetiredSwapChains( true );
}

const RenderSwapChainDesc_t &CRenderDeviceBase::GetSwapChainInfo( SwapChainHandle_t hSwapChain )
{
	CSwapChainBase *pSwapChain = GetSwapChain( hSwapChain );
	return pSwapChain ? pSwapChain->GetDesc() : DefaultSwapChainDesc();
}

void *CRenderDeviceBase::GetSwapChainOsSpecificHandle( SwapChainHandle_t hSwapChain )
{
	CSwapChainBase *pSwapChain = GetSwapChain( hSwapChain );
	return pSwapChain ? pSwapChain->m_hOsHandle : nullptr;
}

PlatWindow_t CRenderDeviceBase::GetSwapChainWindow( SwapChainHandle_t hSwapChain )
{
	CSwapChainBase *pSwapChain = GetSwapChain( hSwapChain );
	return pSwapChain ? pSwapChain->m_hWindow : PLAT_WINDOW_INVALID;
}

// An unknown handle answers -1, which keeps it apart from format 0.
int CRenderDeviceBase::GetSwapChainFormat( SwapChainHandle_t hSwapChain )
{
	CSwapChainBase *pSwapChain = GetSwapChain( hSwapChain );
	return pSwapChain ? int( pSwapChain->GetDesc().m_nRenderFormat ) : -1;
}

void CRenderDeviceBase::GetSwapChainSize( SwapChainHandle_t hSwapChain, int *pWidth, int *pHeight )
{
	const RenderSwapChainDesc_t &desc = GetSwapChainInfo( hSwapChain );
	bool bKnown = GetSwapChain( hSwapChain ) != nullptr;
	if ( pWidth )
		*pWidth = bKnown ? int( desc.m_nWidth ) : 0;
	if ( pHeight )
		*pHeight = bKnown ? int( desc.m_nHeight ) : 0;
}

bool CRenderDeviceBase::IsSwapChainVisible( SwapChainHandle_t hSwapChain )
{
	if ( !GetSwapChain( hSwapChain ) )
		return false;
	const RenderSwapChainDesc_t &desc = GetSwapChainInfo( hSwapChain );
	return desc.m_nWidth != 0 && desc.m_nHeight != 0;
}

void CRenderDeviceBase::GetSwapChainRenderTarget( HRenderTexture *pOut, SwapChainHandle_t hSwapChain, bool bDepth )
{
	CSwapChainBase *pSwapChain = GetSwapChain( hSwapChain );
	if ( pOut )
		*pOut = !pSwapChain ? RENDER_TEXTURE_HANDLE_INVALID : bDepth ? pSwapChain->m_hDepthTarget : pSwapChain->m_hColorTarget;
}

void CRenderDeviceBase::GetMaxSwapChainSize( int *pWidth, int *pHeight )
{
	AUTO_LOCK( m_SwapChainMutex );
	if ( pWidth )
		*pWidth = m_nMaxSwapChainWidth;
	if ( pHeight )
		*pHeight = m_nMaxSwapChainHeight;
}

// Width and height are maximised separately: 1920 x 1080 and 1280 x 1440 give 1920 x 1440. Both
// start from zero, so the maximum can also shrink once a large swap chain is gone.
void CRenderDeviceBase::UpdateMaxSwapChainSize()
{
	ReapRetiredSwapChains( false );
	int nWidth = 0, nHeight = 0;
	{
		AUTO_LOCK( m_SwapChainMutex );
		for ( intptr_t i = m_SwapChains.Head(); i != m_SwapChains.InvalidIndex(); i = m_SwapChains.Next( i ) )
		{
			if ( CSwapChainBase *pSwapChain = m_SwapChains[i] )
			{
				nWidth = std::max( nWidth, int( pSwapChain->GetDesc().m_nWidth ) );
				nHeight = std::max( nHeight, int( pSwapChain->GetDesc().m_nHeight ) );
			}
		}
		// With no sized swap chain left the last maximum stays in force, and an unchanged one
		// notifies nobody.
		if ( nWidth == 0 || nHeight == 0 || ( nWidth == m_nMaxSwapChainWidth && nHeight == m_nMaxSwapChainHeight ) )
			return;
		m_nMaxSwapChainWidth = nWidth;
		m_nMaxSwapChainHeight = nHeight;
	}
	NotifyDeviceObjectsResize( nWidth, nHeight );
}

void CRenderDeviceBase::WaitForPendingPresents( SwapChainHandle_t hSwapChain )
{
	if ( CSwapChainBase *pSwapChain = GetSwapChain( hSwapChain ) )
		pSwapChain->WaitForPendingPresents();
}

void CRenderDeviceBase::ReconfigureSwapChainWindow( SwapChainHandle_t, PlatWindow_t hWindow, RenderSwapChainDesc_t desc )
{
	// The first matching flag decides, so fullscreen wins: flags 0x0009 give 68, not 5.
	int nStyle = ( desc.m_nFlags & RENDER_SWAP_CHAIN_FULLSCREEN ) ? 68
		: ( desc.m_nFlags & RENDER_SWAP_CHAIN_STYLE_A )            ? 132
		: ( desc.m_nFlags & RENDER_SWAP_CHAIN_STYLE_B )            ? 5
																   : 4;
	Plat_ReconfigureWindow( hWindow, 0, 0, int( desc.m_nWidth ), int( desc.m_nHeight ), nStyle, 0 );
}

// ---- After an executed present, on the render thread ----

void CRenderDeviceBase::EndPresent( SwapChainHandle_t hSwapChain, uint32_t nPresentId, CDeviceFence *pFence )
{
	m_flLastPresentTime.store( float( Plat_FloatTime() ), std::memory_order_release );

	// The answered fence, if there is one, comes with a reference that is dropped near the end of
	// this function.
	CDeviceFence *pMadeFence = ReleaseBlocksAtPresent( pFence );

	bool bFullscreen = false;
	{
		AUTO_LOCK( m_SwapChainMutex );
		if ( CSwapChainBase *pSwapChain = FindSwapChainForPresent( hSwapChain ) )
		{
			// Once the count reaches zero another thread may reap a retired swap chain. The lock
			// held here keeps it alive for the read of its flags on the next line.
			pSwapChain->NotePresentCompleted( nPresentId );
			bFullscreen = ( pSwapChain->GetDesc().m_nFlags & 1 ) != 0;
		}
	}
	// One gamma for the whole device, applied by fullscreen presents when it changed. It is
	// stored before the call: a ramp the backend refuses is not retried until it changes.
	if ( bFullscreen )
	{
		const float flGamma = r_fullscreen_gamma.GetFloat();
		// Written as a negated equality so that a NaN on either side counts as a change too.
		if ( !( flGamma == m_flLastGamma ) )
		{
			m_flLastGamma = flGamma;
			SetHardwareGammaRamp( int( uintptr_t( hSwapChain ) ), false, flGamma, 0.0f, 0.0f, 0.0f );
		}
	}

	CheckOutstandingPerFrameStacks( nPresentId );
	if ( pMadeFence )
		pMadeFence->DropRef();
	// Set last, after the counters have moved: a thread woken earlier could find the old count and
	// sleep for another slice.
	m_PresentEvent.Set();
}
