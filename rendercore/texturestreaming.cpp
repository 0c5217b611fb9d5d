// Texture streaming: which textures gain mips, lose them or fall back to their
// fallback bits, within the texture pool, throttled per frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plin0/platform.h"
#include "plin1/iapplication.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/texturemanagerbase.h"
#include "resourcefile/resourcemanifest.h"

// Filled statically as well: a texture can drop to its fallback bits before the manager's Init.
TextureSpecification_t g_FallbackTextureSpec = { 32, 32, 1, 1, 0, 0, 15, 2, 0, 0, 0, 0, 0 };

namespace
{

uint8_t FlagsOf( CTextureInfoChunkBase *c, int s ) { return c->m_nFlags[s]; }
} // namespace

namespace
{
void StampSlot( CTextureInfoChunkBase *pChunk, int nSlot )
{
	// Recording threads stamp at every bind: an unchanged stamp is not written again, so
	// that the table's line is not pulled from core to core.
	uint32_t *pStamp = &pChunk->m_nLastUsedFrame[nSlot];
	// Relaxed order is enough: the stamp is compared on its own and no other data is published
	// through it.
	const uint32_t nStamp = __atomic_load_n( &g_nResourceFrameStamp, __ATOMIC_RELAXED );
	if ( __atomic_load_n( pStamp, __ATOMIC_RELAXED ) != nStamp )
		__atomic_store_n( pStamp, nStamp, __ATOMIC_RELAXED );
}
} // namespace

// Takes a raw handle and indexes the chunk with it directly, so the caller must have ruled out
// INVALID_TEXTURE_HANDLE first.
void CTextureManagerBase::StampTexture( uint32_t h )
{
	StampSlot( Chunk( h ), TextureHandleSlot( h ) );
}

// Handles without a slot are ignored silently, as nothing could be streamed for them.
void CTextureManagerBase::SetTextureLastUsedFrame( ResourceBindingBase_t *pHandle, uint32_t nResolution )
{
	CTextureBase *pTexture = TextureOfHandle( pHandle );
	if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
		return;
	NoteTextureUse( Chunk( pTexture->m_nHandle ), TextureHandleSlot( pTexture->m_nHandle ), nResolution );
}

// Keeps the largest resolution asked for since the last ClearFrameRequestBits. The stamp feeds the
// least-recently-used eviction of the base update, the resolution feeds the plan of the streaming
// helper.
void CTextureManagerBase::NoteTextureUse( CTextureInfoChunkBase *pChunk, int nSlot, uint32_t nResolution )
{
	StampSlot( pChunk, nSlot );
	std::atomic_ref<uint32_t> requested( pChunk->m_nRequestedRes[nSlot] );
	uint32_t nOld = requested.load( std::memory_order_relaxed );
	// A failed exchange reloads nOld, and the loop ends once the stored value is at least as
	// large. If 512 and 1024 race over a stored 256, the slot ends at 1024 whichever thread comes
	// first.
	while ( nOld < nResolution && !requested.compare_exchange_weak( nOld, nResolution, std::memory_order_relaxed ) )
	{
	}
}

// Must run after the plan has read the requests, or each texture would look as if nobody had asked
// for it. It covers the whole array of a chunk, beyond m_nUsed as well, and stores atomically
// because NoteTextureUse changes the same values with atomics.
void CTextureManagerBase::ClearFrameRequestBits()
{
	for ( int c = 0; c < m_nChunks; ++c )
		for ( uint32_t &n : m_pChunks[c]->m_nRequestedRes )
			__atomic_store_n( &n, 0u, __ATOMIC_RELAXED );
}

// Sizes the resident specification as it stands, where GetTextureMemorySize derives the dimensions
// from the full one. The fallback counts as the same flat 1024 bytes in both.
uint64_t CTextureManagerBase::ResidentBytesOf( uint32_t h ) const
{
	CTextureInfoChunkBase *c = Chunk( h );
	int s = TextureHandleSlot( h );
	if ( !( c->m_nFlags[s] & TEXFLAG_RESIDENT ) )
		return 0;
	if ( ( c->m_nFlags[s] & TEXFLAG_FALLBACK_ONLY ) && c->m_pGLFallback[s] )
		return 1024;
	return TextureSpecByteSize( c->m_ResidentSpec[s] );
}

// The callers here hold the write lock. A texture already showing its fallback has no bits to
// drop, but the listeners are still told about it. The binding is fetched before the drop, so the
// notifications do not depend on what the slot holds afterwards.
void CTextureManagerBase::EvictTexture( TextureHandle_t hTexture )
{
	CTextureInfoChunkBase *c = Chunk( hTexture );
	int s = TextureHandleSlot( hTexture );
	CTextureBase *pTexture = c->m_pTexture[s];
	ResourceBindingBase_t *pHandle = c->m_pResource[s];
	if ( !( c->m_nFlags[s] & TEXFLAG_FALLBACK_ONLY ) || !c->m_pGLFallback[s] )
		DropTextureBits( pTexture );
	for ( int i = 0; i < m_Listeners.Count(); ++i )
		m_Listeners[i]->OnTextureEvicted( pHandle );
}

void CTextureManagerBase::ProcessStreamingRequests()
{
	// UpdateStreaming and the helper's Update call this with the lock already held, so the scope
	// has to nest on one thread.
	CTextureWriteLockScope lock( this );
	CUtlVector<ResourceBindingBase_t *> setAside;
	LoadRequest_t request;
	while ( PopRequest( m_EvictionRequests, &request, 1002 ) )
	{
		CTextureBase *pTexture = TextureOfHandle( request.m_pHandle );
		// A pinned binding loses its eviction request here for good; it is not queued again when
		// the pin goes away.
		if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE || ( request.m_pHandle->m_nFlags & RESOURCE_BINDING_PINNED ) )
			continue;
		CTextureInfoChunkBase *c = Chunk( pTexture->m_nHandle );
		int s = TextureHandleSlot( pTexture->m_nHandle );
		if ( !c->m_pResource[s] )
			continue;
		// A texture whose read is still under way cannot be evicted yet, so its request waits for
		// a later update.
		if ( c->m_nFlags[s] & TEXFLAG_LOAD_PENDING )
			setAside.AddToTail( request.m_pHandle );
		else if ( c->m_nFlags[s] & TEXFLAG_RESIDENT )
			EvictTexture( pTexture->GetHandle() );
	}
	// Queued again after the loop has emptied the queue. Doing it inside would let PopRequest
	// return the same pending texture over and over.
	for ( int i = 0; i < setAside.Count(); ++i )
		QueueEvictionRequest( setAside[i] );
}

// ---------------------------------------------------------------------------
// Base frame update: whole textures, least recently used evicted

void CTextureManagerBase::UpdateStreaming( uint32_t nFrameStamp )
{
	// The order below matters: evictions free memory first, explicit requests enter the list
	// before stamped textures so that a duplicate keeps its explicit mark, and room is made before
	// the reads start.
	CTextureWriteLockScope lock( this );
	ProcessStreamingRequests();
	CUtlVector<TextureLoadRequest_t> list;
	uint64_t nNeeded = MN_BuildRequestedResourcesList( list );
	nNeeded += GatherTexturesForStamp( list, nFrameStamp );
	ClearFrameRequestBits();
	// Explicit first, then smaller first; the byte counts are compared, not a 32-bit difference of them.
	list.Sort( []( const TextureLoadRequest_t &a, const TextureLoadRequest_t &b ) {
		if ( a.m_bExplicit != b.m_bExplicit )
			return a.m_bExplicit;
		return a.m_nBytes < b.m_nBytes;
	} );
	MakeRoomForLoads( nNeeded );
	IssueTextureReads( list );
}

uint64_t CTextureManagerBase::MN_BuildRequestedResourcesList( CUtlVector<TextureLoadRequest_t> &list )
{
	uint64_t nTotal = 0;
	LoadRequest_t request;
	while ( PopRequest( m_LoadRequests, &request, 1001 ) )
	{
		CTextureBase *pTexture = TextureOfHandle( request.m_pHandle );
		if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
			continue;
		uint32_t h = pTexture->m_nHandle;
		// Stamped as used now, so that MakeRoomForLoads treats a requested texture as recent and
		// prefers older ones for eviction.
		StampTexture( h );
		CTextureInfoChunkBase *c = Chunk( h );
		int s = TextureHandleSlot( h );
		if ( !( c->m_nFlags[s] & TEXFLAG_RESIDENT ) )
		{
			// A read is already on its way, so the request is dropped without being charged.
			if ( c->m_nFlags[s] & TEXFLAG_LOAD_PENDING )
				continue;
			// The same binding may be queued several times; a second entry would count its bytes
			// twice and evict more than necessary. The search is linear, so its cost grows with
			// the length of the list.
			bool bHeld = false;
			for ( int i = 0; i < list.Count() && !bHeld; ++i )
				bHeld = list[i].m_pHandle == request.m_pHandle;
			if ( bHeld )
				continue;
			uint64_t nBytes = GetTextureFullSize( pTexture );
			list.AddToTail( { request.m_pHandle, nBytes, true, c->m_FullSpec[s].m_nCompression != 0 } );
			nTotal += nBytes;
		}
		else if ( c->m_nFlags[s] & TEXFLAG_STREAM_COUNTED )
			MarkBitsLoaded( pTexture, "MN_BuildRequestedResourcesList" );
	}
	return nTotal;
}

uint64_t CTextureManagerBase::GatherTexturesForStamp( CUtlVector<TextureLoadRequest_t> &list, uint32_t nStamp )
{
	CTextureWriteLockScope lock( this );
	uint64_t nTotal = 0;
	for ( int ci = 0; ci < m_nChunks; ++ci )
	{
		CTextureInfoChunkBase *c = m_pChunks[ci];
		for ( uint32_t s = 0; s < c->m_nUsed; ++s )
		{
			// Picks textures that were used in the given frame but are not resident. The stamp
			// must match exactly, so one used a frame earlier is not picked up.
			if ( ( c->m_nFlags[s] & TEXFLAGS_NEVER_EVICT_OR_RESIDENT ) || __atomic_load_n( &c->m_nLastUsedFrame[s], __ATOMIC_RELAXED ) != nStamp )
				continue;
			// Explicit requests are already in the list at this point and were counted there.
			bool bHeld = false;
			for ( int i = 0; i < list.Count() && !bHeld; ++i )
				bHeld = list[i].m_pHandle == c->m_pResource[s];
			if ( bHeld || !c->m_pTexture[s] )
				continue;
			uint64_t nBytes = GetTextureFullSize( c->m_pTexture[s] );
			list.AddToTail( { c->m_pResource[s], nBytes, false, c->m_FullSpec[s].m_nCompression != 0 } );
			nTotal += nBytes;
		}
	}
	return nTotal;
}

void CTextureManagerBase::MakeRoomForLoads( uint64_t nNeeded )
{
	// Nothing is evicted when eviction is switched off, when the loads fit, or during bulk
	// loading, when the pool may exceed its limit.
	if ( m_bNeverEvict || m_nResidentBytes.load() + nNeeded <= m_nPoolLimit || ( m_pServices && m_pServices->IsBulkLoading() ) )
		return;
	struct Candidate_t
	{
		uint32_t m_nStamp;
		TextureHandle_t m_h;
	};
	CUtlVector<Candidate_t> candidates;
	for ( int ci = 0; ci < m_nChunks; ++ci )
	{
		CTextureInfoChunkBase *c = m_pChunks[ci];
		for ( uint32_t s = 0; s < c->m_nUsed; ++s )
		{
			if ( ( c->m_nFlags[s] & TEXFLAG_RESIDENT ) && !( c->m_nFlags[s] & TEXFLAGS_NEVER_EVICT ) )
				candidates.AddToTail( { __atomic_load_n( &c->m_nLastUsedFrame[s], __ATOMIC_RELAXED ), MakeTextureHandle( ci, int( s ) ) } );
		}
	}
	// Oldest stamp first. The stable sort keeps slot order among equal stamps, so the choice is
	// the same from run to run.
	std::stable_sort( candidates.begin(), candidates.end(), []( const Candidate_t &a, const Candidate_t &b ) { return a.m_nStamp < b.m_nStamp; } );
	// The counter is read again after each eviction, so it stops as soon as the loads fit: with a
	// limit of 1600 MB, 1500 resident and 200 needed, textures go until at most 1400 remain. If
	// the candidates run out first, UpdateStreaming issues the reads anyway.
	for ( int i = 0; i < candidates.Count() && m_nResidentBytes.load() + nNeeded > m_nPoolLimit; ++i )
	{
		++m_nEvictions;
		EvictTexture( candidates[i].m_h );
	}
}

void CTextureManagerBase::IssueTextureReads( CUtlVector<TextureLoadRequest_t> &list )
{
	for ( int i = 0; i < list.Count(); ++i )
	{
		CTextureBase *pTexture = TextureOfHandle( list[i].m_pHandle );
		if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
			continue;
		CTextureInfoChunkBase *c = Chunk( pTexture->m_nHandle );
		int s = TextureHandleSlot( pTexture->m_nHandle );
		// GatherTexturesForStamp does not test for pending loads by name, so the test is made
		// here, before a second read of the same texture could start.
		if ( c->m_nFlags[s] & TEXFLAG_LOAD_PENDING )
			continue;
		// A copy is reduced, so the full specification in the chunk stays as the reference for
		// later loads. The clamp follows the bias, so the limit holds for the final size.
		TextureSpecification_t spec = c->m_FullSpec[s];
		ApplyMipBias( spec, c->m_FullSpec[s] );
		ClampSpecToMaxResolution( spec, -1 );
		StartTextureRead( pTexture, spec );
	}
}

// ---------------------------------------------------------------------------
// Reads of the helper

void CTextureManagerBase::IssueStreamRead( CTextureBase *pTexture, const TextureSpecification_t &spec )
{
	uint32_t nRead = StartTextureRead( pTexture, spec );
	// The read has been started by now; the rest serves the log, and leaving early saves the size
	// and name lookups.
	if ( !LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_DETAILED ) )
		return;
	ResourceBindingBase_t *pHandle = Chunk( pTexture->m_nHandle )->m_pResource[TextureHandleSlot( pTexture->m_nHandle )];
	// Requests of 2 MB (2097152 bytes) or more stand out in red.
	Color color = TextureSpecByteSize( spec ) < 2097152 ? Color( 255, 255, 255, 255 ) : Color( 255, 0, 0, 255 );
	LoggingSystem_Log( LOG_RENDERSYSTEM, LS_DETAILED, color, "TEX read request: %d KB; %s\n", int( nRead / 1024 ), ResourceBindingName( pHandle ) );
}

// Returns the bytes to add to what is resident, and fills pSpec with the whole chain to read, not
// just the added levels. Update passes that specification straight on to IssueStreamRead.
uint64_t CTextureManagerBase::GetExtraBytesForMips( CTextureBase *pTexture, int nExtra, TextureSpecification_t *pSpec )
{
	CTextureInfoChunkBase *c = Chunk( pTexture->m_nHandle );
	int s = TextureHandleSlot( pTexture->m_nHandle );
	const TextureSpecification_t &full = c->m_FullSpec[s];
	int nHave = ( c->m_nFlags[s] & TEXFLAG_RESIDENT ) ? c->m_ResidentSpec[s].m_nNumMipLevels : 0;
	// With 12 full levels at 2048, 8 resident and 2 extra, nCount is 10 and nShift 2, so pSpec
	// starts at 512. Asking for more levels than exist stops at the full count.
	int nCount = std::min<int>( nExtra + nHave, full.m_nNumMipLevels );
	int nShift = full.m_nNumMipLevels - nCount;
	*pSpec = full;
	pSpec->m_nNumMipLevels = uint16_t( nCount );
	pSpec->m_nWidth = uint16_t( std::max( full.m_nWidth >> nShift, 1 ) );
	pSpec->m_nHeight = uint16_t( std::max( full.m_nHeight >> nShift, 1 ) );
	ClampSpecToMaxResolution( *pSpec, -1 );
	uint64_t nBytes = TextureSpecByteSize( *pSpec ), nResident = GetTextureMemorySize( pTexture );
	// The clamp may leave the target smaller than what is resident; the unsigned difference would
	// then wrap to a huge value, so 0 is returned.
	return nBytes > nResident ? nBytes - nResident : 0;
}

void CTextureManagerBase::InitStreamingDefaults()
{
	// Cleared as a whole, so fields not named below are zero whatever was there before.
	memset( &g_FallbackTextureSpec, 0, sizeof( g_FallbackTextureSpec ) );
	g_FallbackTextureSpec.m_nWidth = 32;
	g_FallbackTextureSpec.m_nHeight = 32;
	g_FallbackTextureSpec.m_nDepth = 1;
	g_FallbackTextureSpec.m_nNumMipLevels = 1;
	g_FallbackTextureSpec.m_nImageFormat = 15;
	g_FallbackTextureSpec.m_nFlags = 2;
	// Tools mode overwrites both throttles, so a value set earlier in the console is lost when
	// this runs.
	if ( g_pApplication && g_pApplication->IsToolsMode() )
	{
		r_texture_stream_throttle_amount.SetValue( 10 );
		r_texture_stream_throttle_count.SetValue( 10 );
	}
}

// ---------------------------------------------------------------------------
// The streaming helper

void CTextureStreamingHelper::Update( ITextureMipRemover *pRemover )
{
	CTextureManagerBase *m = m_pOwner;
	CTextureWriteLockScope lock( m );
	double t0 = Plat_FloatTime();
	m->ProcessStreamingRequests();
	// Runs before the plan, so explicit requests get first claim on the free memory. The result is
	// the number of bytes they wanted beyond what the pool had left.
	int64_t nOver = LoadExplicitlyRequestedTextures();
	CUtlVector<TextureStreamingEntry_t> plan;
	uint64_t nWanted = 0, nKept = 0, nBudget = 0;
	ComputeStreamingTargets( plan, &nWanted, &nKept, &nBudget );
	// The shortfall is taken off the budget, making other textures give way to the explicit
	// requests. A shortfall larger than the pool leaves 0 and does not wrap.
	nBudget = uint64_t( nOver ) <= nBudget ? nBudget - uint64_t( nOver ) : 0;
	SortPlan( plan );

	// Must follow the sort, since it walks the plan in order, and come before the reads, since it
	// lowers the target mip counts they use.
	EvictToBudget( plan, nWanted, nBudget );

	uint64_t nByteThrottle;
	int nCountThrottle;
	if ( m->m_nUnthrottledFrames )
	{
		nByteThrottle = ~uint64_t( 0 );
		nCountThrottle = 0x7FFFFFFF;
	}
	else
	{
		// Negative amounts mean no reads; huge ones are held below the all-ones value that means unthrottled.
		double flMegabytes = std::clamp( double( r_texture_stream_throttle_amount.GetFloat() ), 0.0, 1.0e12 );
		nByteThrottle = uint64_t( flMegabytes * 1024.0 * 1024.0 );
		nCountThrottle = r_texture_stream_throttle_count.GetInt();
	}

	int nMipsRemoved = 0, nTexturesChanged = 0;
	uint64_t nBytesFreed = 0;
	bool bEager = r_texture_eager_eviction.GetInt() != 0;
	// The remover is called when the plan keeps more than the budget or explicit loads did not
	// fit. Otherwise it is called just for eager eviction. The fourth argument is the shortfall in
	// bytes, or 0x7FFFFFFF when eager.
	if ( ( nKept > nBudget || nOver > 0 ) && pRemover )
		pRemover->RemoveMipLevelsForTextures( plan, uint32_t( nByteThrottle ), nCountThrottle, bEager ? 0x7FFFFFFFu : uint32_t( nOver ),
			&nMipsRemoved, &nTexturesChanged, &nBytesFreed );
	else if ( bEager && pRemover )
		pRemover->RemoveMipLevelsForTextures( plan, uint32_t( nByteThrottle ), nCountThrottle, 0x7FFFFFFFu, &nMipsRemoved,
			&nTexturesChanged, &nBytesFreed );

	uint64_t nLoaded = 0;
	int nMipsIn = 0, nTexturesIn = 0;
	for ( int i = 0; i < plan.Count(); ++i )
	{
		uint32_t h = plan[i].m_hTexture;
		CTextureInfoChunkBase *c = m->Chunk( h );
		int s = TextureHandleSlot( h );
		// Read from the slot again, because the eviction and removal steps above may have changed
		// what is resident since the plan was made.
		int nHave = ( c->m_nFlags[s] & TEXFLAG_RESIDENT ) ? c->m_ResidentSpec[s].m_nNumMipLevels : 0;
		// Drop entries have a target of 0, so they end here with no gain and cause no read.
		int nExtra = int( plan[i].m_nTargetMips ) - nHave;
		if ( nExtra <= 0 || !c->m_pTexture[s] )
			continue;
		TextureSpecification_t spec;
		nLoaded += m->GetExtraBytesForMips( c->m_pTexture[s], nExtra, &spec );
		m->IssueStreamRead( c->m_pTexture[s], spec );
		nMipsIn += nExtra;
		++nTexturesIn;
		// Tested after the read has been counted, so the last texture may pass the byte limit: at
		// 10 MB with textures of 6 MB, two are read, 12 MB in all. A count of 3 stops after
		// exactly three.
		if ( nLoaded > nByteThrottle || nTexturesIn >= nCountThrottle )
			break;
	}

	if ( ( nTexturesIn > 0 || nTexturesChanged > 0 ) && r_texture_stream_debug_spew.GetInt() &&
		 LoggingSystem_IsChannelEnabled( LOG_RENDERSYSTEM, LS_MESSAGE ) )
		LoggingSystem_Log( LOG_RENDERSYSTEM, LS_MESSAGE,
			"TEXTURESTREAMING: IN: %4d m %4d tex, %-4.2f MB;\t OUT %4d m %4d tex, %-4.2f MB, %d dealloced, %.2f ms\n", nMipsIn, nTexturesIn,
			double( nLoaded ) / 1048576.0, nMipsRemoved, nTexturesChanged, double( nBytesFreed ) / 1048576.0, 0, ( Plat_FloatTime() - t0 ) * 1000.0 );
	// Last, because the plan was built from these values; from here on they collect the requests
	// for the next update.
	m->ClearFrameRequestBits();
}

void CTextureStreamingHelper::SortPlan( CUtlVector<TextureStreamingEntry_t> &plan )
{
	// A lambda, so that the comparison is inlined into the sort.
	auto fnLess = []( const TextureStreamingEntry_t &a, const TextureStreamingEntry_t &b ) { return CompareStreamingEntries( a, b ); };
	// A plan made in handle order is ordered by one counting pass over the target mip counts
	// (larger first, the handle order kept within each count); only the drop entries need sorting.
	const int kMaxBucket = 64;
	int n = plan.Count(), nMax = 0, nDrops = 0;
	bool bHandleOrder = true;
	for ( int i = 0; i < n; ++i )
	{
		const TextureStreamingEntry_t &e = plan[i];
		if ( e.m_nFlags & STREAMING_ENTRY_DROP )
			++nDrops;
		else
			nMax = std::max<int>( nMax, e.m_nTargetMips );
		// Handles must rise strictly. An equal or smaller one means the plan is not in slot order,
		// and the counting pass could not be relied on to break ties as the full sort does.
		if ( i > 0 && e.m_hTexture <= plan[i - 1].m_hTexture )
			bHandleOrder = false;
	}
	// The bound protects the nAt array. Both ways must give the same order, so a change to
	// CompareStreamingEntries has to be carried into the counting pass as well.
	if ( !bHandleOrder || nMax > kMaxBucket )
	{
		plan.Sort( fnLess );
		return;
	}
	// One element more than kMaxBucket, because a target of exactly 64 is still counted here.
	int nAt[kMaxBucket + 1] = {};
	for ( int i = 0; i < n; ++i )
	{
		if ( !( plan[i].m_nFlags & STREAMING_ENTRY_DROP ) )
			++nAt[plan[i].m_nTargetMips];
	}
	// Turns the counts into start positions, after the drops and from the largest target down.
	// With 2 drops and targets 10, 8, 10, the 10s start at index 2 and the 8 at index 4.
	for ( int m = nMax, nNext = nDrops; m >= 0; --m )
	{
		int nCount = nAt[m];
		nAt[m] = nNext;
		nNext += nCount;
	}
	CUtlVector<TextureStreamingEntry_t> sorted;
	sorted.SetCount( n );
	for ( int i = 0, nDrop = 0; i < n; ++i )
	{
		const TextureStreamingEntry_t &e = plan[i];
		// The index is advanced after each use, so entries with equal targets keep their handle
		// order.
		sorted[( e.m_nFlags & STREAMING_ENTRY_DROP ) ? nDrop++ : nAt[e.m_nTargetMips]++] = e;
	}
	// The drops fill the first nDrops places, and their order depends on a float value that the
	// counting pass did not look at.
	std::sort( sorted.begin(), sorted.begin() + nDrops, fnLess );
	plan.Swap( sorted );
}

int64_t CTextureStreamingHelper::LoadExplicitlyRequestedTextures()
{
	CTextureManagerBase *m = m_pOwner;
	// Signed, since the resident bytes can already exceed the pool, for instance after the limit
	// was lowered.
	int64_t nAvailable = int64_t( m->m_nPoolLimit ) - int64_t( m->m_nResidentBytes.load() );
	// Explicit loads are held to 512 texels on the longer side unless preloading, and to the
	// general limit in both cases. Larger levels are left to the streaming plan.
	int nLimit = std::min( m->m_nMaxTextureResolution, m->m_bPreload ? 0x7FFFFFFF : 512 );
	CUtlVector<CTextureManagerBase::LoadRequest_t> setAside;
	CTextureManagerBase::LoadRequest_t request;
	while ( m->PopRequest( m->m_LoadRequests, &request, 1001 ) )
	{
		CTextureBase *pTexture = CTextureManagerBase::TextureOfHandle( request.m_pHandle );
		if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
			continue;
		uint32_t h = pTexture->m_nHandle;
		m->StampTexture( h );
		CTextureInfoChunkBase *c = m->Chunk( h );
		int s = TextureHandleSlot( h );
		const TextureSpecification_t &full = c->m_FullSpec[s];
		if ( c->m_nFlags[s] & TEXFLAG_RESIDENT )
		{
			int nResident = std::max( c->m_ResidentSpec[s].m_nWidth, c->m_ResidentSpec[s].m_nHeight );
			// Good enough when the longer side reaches the limit or the texture's own full size: a
			// 256x256 texture that is complete passes although it is below 512.
			if ( nResident >= nLimit || nResident >= std::max( full.m_nWidth, full.m_nHeight ) )
			{
				m->MarkBitsLoaded( pTexture, "LoadExplicitlyRequestedTextures" );
				continue;
			}
		}
		if ( c->m_nFlags[s] & TEXFLAG_LOAD_PENDING )
		{
			// Kept for a later update without being charged, as the read under way may already
			// satisfy it.
			setAside.AddToTail( request );
			continue;
		}
		TextureSpecification_t spec = full;
		m->ClampSpecToMaxResolution( spec, nLimit );
		int64_t nBytes = int64_t( TextureSpecByteSize( spec ) );
		if ( nAvailable >= nBytes )
			m->IssueStreamRead( pTexture, spec );
		else
			setAside.AddToTail( request );
		// Charged even when the read was not started, so the return value tells how much was
		// missing. With 10 MB free and requests of 6 and 8 MB, the first is read, the second
		// waits, and 4 MB is returned.
		nAvailable -= nBytes;
	}
	// Queued again after the loop, with the original value; inside it, the loop would keep popping
	// its own requests and not end.
	for ( int i = 0; i < setAside.Count(); ++i )
		m->QueueStreamingRequest( setAside[i].m_pHandle, setAside[i].m_nValue );
	return std::max<int64_t>( -nAvailable, 0 );
}

void CTextureStreamingHelper::ComputeStreamingTargets( CUtlVector<TextureStreamingEntry_t> &plan, uint64_t *pnWanted, uint64_t *pnKept,
	uint64_t *pnBudget )
{
	CTextureManagerBase *m = m_pOwner;
	double now = Plat_FloatTime();
	// The remembered resolution halves every 5 seconds, since 0.2 times 5 is 1. A negative time
	// marks the first plan, where nothing has decayed yet.
	float flDecay = m_flLastPlanTime < 0.0 ? 1.0f : float( std::exp2( -0.2 * ( now - m_flLastPlanTime ) ) );
	m_flLastPlanTime = now;
	int nBias = r_texture_stream_mip_bias.GetInt();
	int nLimit = m->m_nMaxTextureResolution;
	uint64_t nWanted = 0, nKept = 0;
	for ( int ci = 0; ci < m->m_nChunks; ++ci )
	{
		CTextureInfoChunkBase *c = m->m_pChunks[ci];
		for ( uint32_t s = 0; s < c->m_nUsed; ++s )
		{
			uint8_t nFlags = FlagsOf( c, int( s ) );
			// These textures get no plan entry at all, so EvictToBudget cannot reach them, even
			// when it kicks out everything not pinned.
			if ( nFlags & TEXFLAGS_NEVER_EVICT )
				continue;
			TextureHandle_t h = MakeTextureHandle( ci, int( s ) );
			const TextureSpecification_t &full = c->m_FullSpec[s];
			const TextureSpecification_t &res = c->m_ResidentSpec[s];
			uint32_t nReq = __atomic_load_n( &c->m_nRequestedRes[s], __ATOMIC_RELAXED );
			bool bFallbackShown = ( nFlags & TEXFLAG_FALLBACK_ONLY ) && c->m_pGLFallback[s];
			uint8_t nPinned = c->m_nUseCount[s] > 0 ? STREAMING_ENTRY_PINNED : 0;
			if ( nFlags & TEXFLAG_STREAMABLE )
			{
				// The fallback is 32x32, so a request up to that size is already met by what is
				// shown.
				if ( nReq <= 32 && bFallbackShown )
					continue;
				uint64_t R = m->ResidentBytesOf( h );
				// This value asks for the full size, whatever it is. It has to be replaced before
				// the smoothing, or the huge number would take minutes to decay.
				if ( nReq == 0x7FFFFFFF )
					nReq = std::max( full.m_nWidth, full.m_nHeight );
				// Rises at once and falls slowly: 1024 asked for once still counts as 512 five
				// seconds later. This keeps mips from being dropped and read again when a texture
				// briefly leaves view.
				float flSmoothed = std::max( float( nReq ), flDecay * c->m_flSmoothedRes[s] );
				c->m_flSmoothedRes[s] = flSmoothed;
				// At least 1, because it is the divisor in the logarithm below.
				int nTop = std::max<int>( std::max( res.m_nWidth, res.m_nHeight ), 1 );
				float sv = std::max( flSmoothed, 1.0f );
				// Without a request this frame the remembered resolution may hold the current mips
				// but must not add new ones.
				if ( nReq == 0 )
					sv = std::min( sv, float( nTop ) );
				// Textures asked for what they hold (the common case) need no logarithm.
				float x = sv == float( nTop ) ? 0.0f : std::log( sv / float( nTop ) ) * 1.442695f;
				int nHave = ( nFlags & TEXFLAG_RESIDENT ) ? res.m_nNumMipLevels : 0;
				// x is the base-2 distance between wanted and resident size, rounded up to favour
				// sharpness. With 10 levels at 512 resident, 600 gives 0.23 and so 11 levels, 300
				// gives -0.77 and keeps 10, 200 gives -1.36 and leaves 9. The bias comes off after
				// the cap at the full count.
				int nTarget = std::min( int( std::ceil( x ) ) + nHave, int( full.m_nNumMipLevels ) ) - nBias;
				nTarget = std::clamp( nTarget, 0, int( full.m_nNumMipLevels ) );
				// Nothing is resident and nothing is wanted, so an entry would have no effect.
				if ( nHave == 0 && nTarget == 0 )
					continue;
				// A texture in use gets all its levels, overriding both the request and the mip
				// bias.
				if ( nPinned )
					nTarget = full.m_nNumMipLevels;
				int nShift = full.m_nNumMipLevels - nTarget;
				int w = std::max( full.m_nWidth >> nShift, 1 ), hh = std::max( full.m_nHeight >> nShift, 1 ), nMips = nTarget;
				CTextureManagerBase::ClampTextureDimensionsToMax( w, hh, nTarget, nLimit, &w, &hh, &nMips );
				uint64_t W;
				// A plan that keeps what is resident costs what is resident (the common case: no size to work out).
				if ( nTarget == nHave && ( nFlags & TEXFLAG_RESIDENT ) && !( nFlags & TEXFLAG_FALLBACK_ONLY ) && w == res.m_nWidth &&
					 hh == res.m_nHeight && res.m_nImageFormat == full.m_nImageFormat && res.m_nDepth == full.m_nDepth && res.m_nFlags == full.m_nFlags )
					W = R;
				else
				{
					TextureSpecification_t planned = full;
					planned.m_nWidth = uint16_t( w );
					planned.m_nHeight = uint16_t( hh );
					planned.m_nNumMipLevels = uint16_t( nTarget );
					W = TextureSpecByteSize( planned );
				}
				TextureStreamingEntry_t entry{ h, 0.0f, 0, nPinned };
				if ( nTarget == 0 )
				{
					// The further the resident size exceeds the wanted one, the larger the value;
					// it is used to order the drops among themselves.
					entry.m_flValue = float( std::max( res.m_nWidth, res.m_nHeight ) ) - flSmoothed;
					entry.m_nFlags |= STREAMING_ENTRY_DROP;
					nKept += R;
				}
				else if ( R > W && R - W <= 65536 )
				{
					// A saving of up to 64 KB is not worth a new read, so the target stays at what
					// is resident and the entry is charged its present size in both totals.
					entry.m_nTargetMips = uint16_t( nHave );
					nWanted += R;
					nKept += R;
				}
				else
				{
					// What remains of the demand after whole mips: x of 0.23 with one mip gained
					// gives -0.77. EvictToBudget adds 1 for each mip it takes away, which keeps
					// the value in step with the target.
					entry.m_flValue = x - float( nTarget - nHave );
					entry.m_nTargetMips = uint16_t( nTarget );
					nWanted += W;
					// The larger of old and new size, so a planned reduction does not count as
					// memory already freed.
					nKept += std::max( W, R );
				}
				plan.AddToTail( entry );
			}
			else
			{
				if ( nReq == 0x7FFFFFFF )
					nReq = std::max( full.m_nWidth, full.m_nHeight );
				float flSmoothed = std::max( float( nReq ), flDecay * c->m_flSmoothedRes[s] );
				c->m_flSmoothedRes[s] = flSmoothed;
				if ( bFallbackShown )
				{
					// Such a texture has no partial chain to plan for, so any request queues the
					// whole load. LoadExplicitlyRequestedTextures has already run in this update,
					// so the next one picks it up.
					if ( nReq > 0 )
						m->QueueStreamingRequest( c->m_pResource[s], nReq );
				}
				else
				{
					float flTop = float( std::max( res.m_nWidth, res.m_nHeight ) );
					// Dropped once nobody asks for it, a fallback can take its place, and the
					// remembered size is down to 40% of the resident one. From a full 1024 that
					// means 409 or less, reached after about 6.6 seconds without requests.
					if ( nReq == 0 && c->m_pGLFallback[s] && flSmoothed <= 0.4f * flTop )
					{
						plan.AddToTail( { h, flTop - flSmoothed, 0, uint8_t( STREAMING_ENTRY_DROP | nPinned ) } );
						nKept += m->ResidentBytesOf( h );
					}
				}
			}
		}
	}
	*pnWanted = nWanted;
	*pnKept = nKept;
	*pnBudget = m->m_nPoolLimit;
}

// Lowers the targets in the plan until the estimated bytes fit. Apart from the last resort at the
// end it touches no texture; the shrunken targets take effect through the remover and the reads in
// Update.
void CTextureStreamingHelper::EvictToBudget( CUtlVector<TextureStreamingEntry_t> &plan, uint64_t nCurrent, uint64_t nTarget )
{
	CTextureManagerBase *m = m_pOwner;
	if ( nCurrent <= nTarget )
		return;
	bool bChanged = true;
	while ( bChanged && nCurrent > nTarget )
	{
		bChanged = false;
		// Each pass takes at most one mip from an entry, in plan order, so the loss is spread over
		// many textures instead of ruining the first few. The budget is tested again before each
		// entry.
		for ( int i = 0; i < plan.Count() && nCurrent > nTarget; ++i )
		{
			TextureStreamingEntry_t &e = plan[i];
			if ( e.m_nFlags & STREAMING_ENTRY_PINNED )
				continue;
			CTextureInfoChunkBase *c = m->Chunk( e.m_hTexture );
			int s = TextureHandleSlot( e.m_hTexture );
			if ( e.m_nFlags & STREAMING_ENTRY_DROP )
			{
				if ( !( e.m_nFlags & STREAMING_ENTRY_DROPPED ) )
				{
					uint64_t R = m->ResidentBytesOf( e.m_hTexture );
					nCurrent = nCurrent > R ? nCurrent - R : 0;
					e.m_nFlags |= STREAMING_ENTRY_DROPPED;
					bChanged = true;
				}
			}
			else if ( e.m_nTargetMips >= 2 )
			{
				const TextureSpecification_t &full = c->m_FullSpec[s];
				int nShift = full.m_nNumMipLevels - e.m_nTargetMips;
				TextureSpecification_t top = full;
				top.m_nWidth = uint16_t( std::max( full.m_nWidth >> nShift, 1 ) );
				top.m_nHeight = uint16_t( std::max( full.m_nHeight >> nShift, 1 ) );
				// Just the largest planned level is sized, as that is what disappears when the
				// target goes down by one.
				top.m_nNumMipLevels = 1;
				uint64_t nOne = TextureSpecByteSize( top );
				int nResident = ( c->m_nFlags[s] & TEXFLAG_RESIDENT ) ? c->m_ResidentSpec[s].m_nNumMipLevels : 0;
				int d = int( e.m_nTargetMips ) - nResident;
				// A mip not yet resident can be given up at any size, since it has not been read.
				// One already resident has to free more than 64 KB.
				if ( d > 0 || nOne >= 65537 )
				{
					nCurrent = nCurrent > nOne ? nCurrent - nOne : 0;
					--e.m_nTargetMips;
					e.m_flValue += 1.0f;
					bChanged = true;
				}
			}
		}
	}
	// A pass that changed nothing means that the remaining entries are pinned, at their last mip,
	// or too small to help, so further passes could not reach the budget.
	if ( nCurrent > nTarget && !bChanged )
	{
		Log_Warning( LOG_RENDERSYSTEM,
			"TEXTURESTREAMING: Extremely low memory: Available mem: %.2f MB, Required: %.2f MB. Kicking out all non-pinned textures.\n",
			double( nTarget ) / 1048576.0, double( nCurrent ) / 1048576.0 );
		// Evicts at once instead of adjusting the plan. Pinned textures stay, so usage may remain
		// above the budget even after this.
		for ( int i = 0; i < plan.Count(); ++i )
		{
			if ( !( plan[i].m_nFlags & STREAMING_ENTRY_PINNED ) )
				m->EvictTexture( plan[i].m_hTexture );
		}
	}
}
