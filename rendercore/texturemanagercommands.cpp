// The texture manager's console variables and command, pool sizing, memory
// accounting, per-texture queries and the texture report.
#include <algorithm>
#include <cstring>
#include <vector>

#include "image/imageformat.h"
#include "plin0/memalloc.h"
#include "plin0/platform.h"
#include "plin1/iconcomm.h"
#include "plin1/plin1_interfaces.h"
#include "rendercore/irenderhardwareconfig.h"
#include "rendercore/rendersystemlog.h"
#include "rendercore/texturemanagerbase.h"

namespace
{
// Values below 300 are raised to 300 before they reach the manager: 100 becomes 300, 2000 stays
// 2000. While g_pTextureManagerBase is null the change has no effect on a pool, so code that sets
// the variable that early must also set the limit itself, as SetTexturePoolSizeFromGPUMemory does.
void OnTexturePoolSizeChanged( IConVar *, const char *, float )
{
	if ( g_pTextureManagerBase )
		g_pTextureManagerBase->SetTexturePoolSize( std::max( r_texture_pool_size.GetInt(), 300 ) );
}

} // namespace

ConVar r_texture_pool_size( "r_texture_pool_size", "1600", 0, "Total size of the texture pool in MB", &OnTexturePoolSizeChanged );
// Counted in mips and subtracted from the target: 1 drops the largest level of a texture, -1 asks
// for one more. ComputeStreamingTargets clamps the result to the levels the texture has.
ConVar r_texture_stream_mip_bias( "r_texture_stream_mip_bias", "0", 0,
	"Biases the mip level the texture streaming system choses to stream for each texture." );
// Nonzero makes the streaming helper call the mip remover even when the pool has room, with
// 0x7FFFFFFF in place of the actual shortfall.
ConVar r_texture_eager_eviction( "r_texture_eager_eviction", "0", 0 );
// Megabytes of extra mips one helper update may request. It is read as a float, so 0.5 means 512
// KB.
ConVar r_texture_stream_throttle_amount( "r_texture_stream_throttle_amount", "10", 0 );
// Number of textures one helper update may start reading, whatever their size; it works beside the
// byte throttle and the first limit reached ends the loop.
ConVar r_texture_stream_throttle_count( "r_texture_stream_throttle_count", "3", 0 );
ConVar r_texture_stream_debug_spew( "r_texture_stream_debug_spew", "0", 0 );

void CTextureManagerBase::EvictAllTextures( const CCommandContext &, const CCommand & )
{
	// EvictTexture changes slots and calls listeners, so the write side is held across the whole
	// walk; no slot can be moved or filled between the flag test and the eviction.
	CTextureWriteLockScope lock( this );
	for ( int ci = 0; ci < m_nChunks; ++ci )
	{
		CTextureInfoChunkBase *c = m_pChunks[ci];
		for ( uint32_t s = 0; s < c->m_nUsed; ++s )
		{
			const TextureSpecification_t &full = c->m_FullSpec[s];
			// Four kinds of slot are passed over: those with nothing resident, those flagged
			// against eviction, those with two or more faces, and volumes deeper than one slice. A
			// volume texture of depth 1 is still evicted.
			if ( !( c->m_nFlags[s] & TEXFLAG_RESIDENT ) || ( c->m_nFlags[s] & TEXFLAGS_NEVER_EVICT ) || TextureSpecFaces( full ) >= 2 ||
				 ( ( full.m_nFlags & TSPEC_VOLUME_TEXTURE ) && full.m_nDepth > 1 ) )
				continue;
			++m_nEvictions;
			EvictTexture( MakeTextureHandle( ci, int( s ) ) );
		}
	}
}

void CTextureManagerBase::SetTexturePoolSize( int nMegabytes )
{
	// Widened to 64 bits before the multiplication, because 4096 MB is already 2^32 bytes and 2048
	// MB overflows a signed 32-bit product.
	m_nPoolLimit = uint64_t( int64_t( nMegabytes ) * 1048576 );
	if ( g_pRenderHardwareConfig )
	{
		uint64_t g = g_pRenderHardwareConfig->GetTextureMemorySize();
		// The division comes first, so the product cannot overflow; at most 9 bytes are lost to
		// rounding, which does not matter for a warning. The limit stands either way. Without
		// g_pRenderHardwareConfig the comparison is skipped.
		if ( m_nPoolLimit >= ( g / 10 ) * 8 )
			Log_Warning( LOG_RENDERSYSTEM, "PERF WARNING: Texture pool size set to more than 80%% of total GPU memory.\n" );
	}
}

// The pool becomes 80% of the reported memory, with a floor of 300 MB: 8192 MB gives 6553, 350 MB
// gives 280 and so 300. When Plat_NeedsLowFragmentation() holds, the result is also capped at 512
// MB.
void CTextureManagerBase::SetTexturePoolSizeFromGPUMemory( uint64_t nBytes )
{
	int64_t nMB = int64_t( nBytes >> 20 );
	int64_t p = nMB * 8 / 10;
	if ( nMB < 300 )
		Log_Detailed( LOG_RENDERSYSTEM, "GPU reports %dMB available memory which is too low, using %d MB\n", int( nMB ), 300 );
	if ( p <= 300 )
		p = 300;
	else if ( Plat_NeedsLowFragmentation() )
		p = std::min<int64_t>( p, 512 );
	// The variable is set first so that the console shows the size in use, then the limit is
	// applied directly, since the change callback does nothing until the global manager pointer is
	// set. The clamp keeps the value within an int.
	r_texture_pool_size.SetValue( int( std::min<int64_t>( p, 0x7FFFFFFF ) ) );
	SetTexturePoolSize( r_texture_pool_size.GetInt() );
}

// Answers what the texture would cost at another size: format, depth and flags come from the full
// specification, and just the dimensions and mip count are replaced. The copy keeps the chunk's
// record unchanged. The handle must be valid, because it indexes the chunk directly.
uint64_t CTextureManagerBase::GetTextureSize( CTextureBase *pTexture, int w, int h, int nMips ) const
{
	const TextureSpecification_t &full = Chunk( pTexture->m_nHandle )->m_FullSpec[TextureHandleSlot( pTexture->m_nHandle )];
	TextureSpecification_t spec = full;
	spec.m_nWidth = uint16_t( w );
	spec.m_nHeight = uint16_t( h );
	spec.m_nNumMipLevels = uint16_t( nMips );
	return TextureSpecByteSize( spec );
}

uint64_t CTextureManagerBase::GetTextureFullSize( CTextureBase *pTexture ) const
{
	const TextureSpecification_t &full = Chunk( pTexture->m_nHandle )->m_FullSpec[TextureHandleSlot( pTexture->m_nHandle )];
	int w = full.m_nWidth, h = full.m_nHeight, nMips = full.m_nNumMipLevels;
	// TSPEC_NO_LOD textures are exempt from the resolution limit, so they are charged at their
	// authored size; others are charged for what remains after the clamp.
	if ( !( full.m_nFlags & TSPEC_NO_LOD ) )
		ClampTextureDimensionsToMax( w, h, nMips, m_nMaxTextureResolution, &w, &h, &nMips );
	return GetTextureSize( pTexture, w, h, nMips );
}

// AddResidentMemory, RemoveResidentMemory and GetTotalResidentMemory all use this figure, so the
// running total and the recount agree only while it depends on nothing but the slot's current
// state.
uint64_t CTextureManagerBase::GetTextureMemorySize( CTextureBase *pTexture ) const
{
	// A texture without a slot holds nothing (its handle would name another texture's record).
	if ( !pTexture || pTexture->GetHandle() == INVALID_TEXTURE_HANDLE )
		return 0;
	CTextureInfoChunkBase *c = Chunk( pTexture->m_nHandle );
	int s = TextureHandleSlot( pTexture->m_nHandle );
	if ( !( c->m_nFlags[s] & TEXFLAG_RESIDENT ) )
		return 0;
	// A texture showing its fallback is charged a flat 1024 bytes, whatever its resident
	// specification says.
	if ( ( c->m_nFlags[s] & TEXFLAG_FALLBACK_ONLY ) && c->m_pGLFallback[s] )
		return 1024;
	int k = c->m_ResidentSpec[s].m_nNumMipLevels;
	if ( k == 0 )
		return 0;
	const TextureSpecification_t &full = c->m_FullSpec[s];
	// The resident size is derived from the full one by the number of missing top levels. With
	// 2048x1024 and 12 levels, 10 of them resident, d is 2 and the largest resident level is
	// 512x256. The floor of 1 covers narrow textures whose short side shifts down to zero.
	int d = std::max( int( full.m_nNumMipLevels ) - k, 0 );
	return GetTextureSize( pTexture, std::max( full.m_nWidth >> d, 1 ), std::max( full.m_nHeight >> d, 1 ), k );
}

// The size is worked out at the moment of the call, so this belongs after the slot's flags and
// specifications have been updated to the new state.
void CTextureManagerBase::AddResidentMemory( CTextureBase *pTexture )
{
	m_nResidentBytes.fetch_add( GetTextureMemorySize( pTexture ) );
}

// Counterpart of AddResidentMemory: it must run while the slot still describes the old state. If
// the flags or mip count were changed first, a different amount would be subtracted than was added
// and m_nResidentBytes would drift.
void CTextureManagerBase::RemoveResidentMemory( CTextureBase *pTexture )
{
	m_nResidentBytes.fetch_sub( GetTextureMemorySize( pTexture ) );
}

// Recounts from the slots instead of using m_nResidentBytes, so it can serve as the check on that
// counter. Slots without a texture object add nothing.
uint64_t CTextureManagerBase::GetTotalResidentMemory() const
{
	uint64_t n = 0;
	for ( int ci = 0; ci < m_nChunks; ++ci )
		for ( uint32_t s = 0; s < m_pChunks[ci]->m_nUsed; ++s )
			if ( CTextureBase *p = m_pChunks[ci]->m_pTexture[s] )
				n += GetTextureMemorySize( p );
	return n;
}

// Reports a mismatch but does not repair it. The counter and the sum are taken one after the
// other, so a load or eviction running in between would show up as a discrepancy.
void CTextureManagerBase::CheckTextureMemory() const
{
	uint64_t nTotal = m_nResidentBytes.load(), nSum = GetTotalResidentMemory();
	if ( nTotal != nSum )
		Log_Warning( LOG_RENDERSYSTEM, "Texture memory discrepancy! %llu != %llu\n", (unsigned long long)nTotal, (unsigned long long)nSum );
}

// ---------------------------------------------------------------------------
// Queries by handle

template <class R, class F>
R CTextureManagerBase::QueryByHandle( ResourceBindingBase_t *pHandle, int nLine, F fn )
{
	// Read side of the lock, unless this thread holds the write side already: compaction may
	// move the texture, and its handle is only read under the lock.
	bool bLock = !IsWriteLockedByMe();
	// A thread that holds the write side must not wait for the read side here, as it would be
	// waiting for itself.
	if ( bLock )
		m_WriteLock.LockForRead();
	// Value-initialised, so a caller gets zeros, or false, if even the fallback texture has no
	// slot.
	R result{};
	CTextureBase *pTexture = TextureOfHandle( pHandle );
	if ( pTexture && pTexture->GetHandle() != INVALID_TEXTURE_HANDLE )
	{
		// The answer is copied out before the lock is released; a reference into the chunk could
		// be stale once compaction moves the slot.
		result = fn( Chunk( pTexture->m_nHandle ), TextureHandleSlot( pTexture->m_nHandle ) );
		if ( bLock )
			m_WriteLock.UnlockRead();
		return result;
	}
	// Outside the read lock: the backend may make its error texture now.
	if ( bLock )
		m_WriteLock.UnlockRead();
	SeriousWarning( "texturebase(%d):ResourceHandleToData( %s ) failed! Falling back to error texture!\n", nLine, ResourceBindingName( pHandle ) );
	pTexture = GetFallbackTexture( 1 );
	// Locked again because the fallback texture has a slot of its own, which is subject to the
	// same moves. Its validity is tested afresh after the lock is held.
	if ( bLock )
		m_WriteLock.LockForRead();
	if ( pTexture && pTexture->GetHandle() != INVALID_TEXTURE_HANDLE )
		result = fn( Chunk( pTexture->m_nHandle ), TextureHandleSlot( pTexture->m_nHandle ) );
	if ( bLock )
		m_WriteLock.UnlockRead();
	return result;
}

TextureSpecification_t CTextureManagerBase::GetResidentSpecification( ResourceBindingBase_t *pHandle )
{
	return QueryByHandle<TextureSpecification_t>( pHandle, 2067, []( CTextureInfoChunkBase *c, int s ) { return c->m_ResidentSpec[s]; } );
}

uint8_t CTextureManagerBase::GetCreatorByteA( ResourceBindingBase_t *pHandle )
{
	return QueryByHandle<uint8_t>( pHandle, 2078, []( CTextureInfoChunkBase *c, int s ) { return c->m_nCreatorByteA[s]; } );
}

uint8_t CTextureManagerBase::GetCreatorByteB( ResourceBindingBase_t *pHandle )
{
	return QueryByHandle<uint8_t>( pHandle, 2089, []( CTextureInfoChunkBase *c, int s ) { return c->m_nCreatorByteB[s]; } );
}

TextureSpecification_t CTextureManagerBase::GetFullSpecification( ResourceBindingBase_t *pHandle )
{
	return QueryByHandle<TextureSpecification_t>( pHandle, 2110, []( CTextureInfoChunkBase *c, int s ) { return c->m_FullSpec[s]; } );
}

TextureSpecification_t CTextureManagerBase::GetTextureDescription( ResourceBindingBase_t *pHandle )
{
	return QueryByHandle<TextureSpecification_t>( pHandle, 2121, []( CTextureInfoChunkBase *c, int s ) { return c->m_ResidentSpec[s]; } );
}

// An array cannot be returned by value, so the three floats travel through QueryByHandle inside a
// small struct. pOut3 must have room for three floats; it is written on failure too, with the
// fallback texture's values or zeros.
void CTextureManagerBase::GetReflectivity( ResourceBindingBase_t *pHandle, float *pOut3 )
{
	struct Reflectivity_t
	{
		float v[3];
	};
	Reflectivity_t r = QueryByHandle<Reflectivity_t>( pHandle, 2132, []( CTextureInfoChunkBase *c, int s ) {
		Reflectivity_t out;
		memcpy( out.v, c->m_Reflectivity[s], sizeof( out.v ) );
		return out;
	} );
	memcpy( pOut3, r.v, sizeof( r.v ) );
}

uint32_t CTextureManagerBase::GetCreatorValue( ResourceBindingBase_t *pHandle )
{
	return QueryByHandle<uint32_t>( pHandle, 2143, []( CTextureInfoChunkBase *c, int s ) { return c->m_ResidentSpec[s].m_nCreatorValue; } );
}

bool CTextureManagerBase::IsRenderTargetSampleable( ResourceBindingBase_t *pHandle )
{
	return QueryByHandle<bool>( pHandle, 2164,
		[]( CTextureInfoChunkBase *c, int s ) { return ( c->m_ResidentSpec[s].m_nFlags & TSPEC_RENDER_TARGET_SAMPLEABLE ) != 0; } );
}

bool CTextureManagerBase::IsRenderTarget( ResourceBindingBase_t *pHandle )
{
	return QueryByHandle<bool>( pHandle, 2175, []( CTextureInfoChunkBase *c, int s ) { return ( c->m_ResidentSpec[s].m_nFlags & TSPEC_RENDER_TARGET ) != 0; } );
}

bool CTextureManagerBase::IsCubeTexture( ResourceBindingBase_t *pHandle )
{
	return QueryByHandle<bool>( pHandle, 2186, []( CTextureInfoChunkBase *c, int s ) { return ( c->m_ResidentSpec[s].m_nFlags & TSPEC_CUBE_TEXTURE ) != 0; } );
}

// Decided by mip counts alone: 10 of 12 levels gives false, 12 of 12 gives true.
bool CTextureManagerBase::IsFullyResident( ResourceBindingBase_t *pHandle )
{
	return QueryByHandle<bool>( pHandle, 2197,
		[]( CTextureInfoChunkBase *c, int s ) { return c->m_ResidentSpec[s].m_nNumMipLevels == c->m_FullSpec[s].m_nNumMipLevels; } );
}

namespace
{
// The fixed-answer queries: the slot under the read lock, or the answer for an invalid handle.
template <class R, class F>
R FixedQuery( CTextureManagerBase *m, CThreadRWLock_FastRead &lock, ResourceBindingBase_t *pHandle, R invalid, F fn )
{
	bool bLock = !m->IsWriteLockedByMe();
	if ( bLock )
		lock.LockForRead();
	CTextureBase *pTexture = CTextureManagerBase::TextureOfHandle( pHandle );
	// Unlike QueryByHandle, an invalid handle gives no warning and brings in no fallback texture;
	// the caller's fixed answer is returned.
	R result = pTexture && pTexture->GetHandle() != INVALID_TEXTURE_HANDLE
				   ? fn( m->Chunk( pTexture->m_nHandle ), TextureHandleSlot( pTexture->m_nHandle ) ) : invalid;
	if ( bLock )
		lock.UnlockRead();
	return result;
}
} // namespace

void *CTextureManagerBase::GetTextureRecordPointer( ResourceBindingBase_t *pHandle )
{
	return FixedQuery<void *>( this, m_WriteLock, pHandle, nullptr, []( CTextureInfoChunkBase *c, int s ) { return c->m_pSheet[s]; } );
}

int CTextureManagerBase::GetTextureStatusFlag( ResourceBindingBase_t *pHandle )
{
	// An invalid handle has nothing resident.
	return FixedQuery<int>( this, m_WriteLock, pHandle, 0, []( CTextureInfoChunkBase *c, int s ) { return ( c->m_nFlags[s] & TEXFLAG_RESIDENT ) ? 1 : 0; } );
}

uint32_t CTextureManagerBase::GetTextureSlotValue( ResourceBindingBase_t *pHandle )
{
	return FixedQuery<uint32_t>( this, m_WriteLock, pHandle, 0u, []( CTextureInfoChunkBase *c, int s ) { return c->m_nStreamToken[s]; } );
}

bool CTextureManagerBase::IsRGBA8888Like( ResourceBindingBase_t *pHandle )
{
	return FixedQuery<bool>( this, m_WriteLock, pHandle, false, []( CTextureInfoChunkBase *c, int s ) {
		ImageFormat f = ImageFormat( c->m_ResidentSpec[s].m_nImageFormat );
		return f == ImageFormat::RGBA8888 || f == ImageFormat::BGRA8888 || f == ImageFormat::BGRX8888;
	} );
}

// ---------------------------------------------------------------------------
// Texture report

void CTextureManagerBase::SendTextureReport()
{
	// The write side keeps the live count and the slots unchanged until the whole report has been
	// built.
	CTextureWriteLockScope lock( this );
	std::vector<uint8_t> out;
	auto put8 = [&]( uint32_t v ) { out.push_back( uint8_t( v ) ); };
	auto putBE16 = [&]( uint32_t v ) {
		put8( v >> 8 );
		put8( v );
	};
	uint32_t nLive = uint32_t( m_nLiveTextures );
	// The count goes out low byte first, while the 16-bit fields below go out high byte first: 300
	// live textures become 2C 01 00 00, but a width of 1024 becomes 04 00. A reader has to handle
	// both orders.
	for ( int i = 0; i < 4; ++i )
		put8( nLive >> ( 8 * i ) );
	for ( int ci = 0; ci < m_nChunks; ++ci )
	{
		CTextureInfoChunkBase *c = m_pChunks[ci];
		for ( uint32_t s = 0; s < c->m_nUsed; ++s )
		{
			const TextureSpecification_t &full = c->m_FullSpec[s], &res = c->m_ResidentSpec[s];
			uint32_t f = 0;
			// The shape bits come from the resident specification; 0x0002 stands for neither cube
			// nor volume. The array bit is separate and can be combined with any of them.
			if ( !( res.m_nFlags & ( TSPEC_CUBE_TEXTURE | TSPEC_VOLUME_TEXTURE ) ) )
				f |= 0x0002;
			if ( res.m_nFlags & TSPEC_VOLUME_TEXTURE )
				f |= 0x0004;
			if ( res.m_nFlags & TSPEC_CUBE_TEXTURE )
				f |= 0x0008;
			if ( res.m_nFlags & TSPEC_TEXTURE_ARRAY )
				f |= 0x0010;
			if ( c->m_nFlags[s] & TEXFLAG_FALLBACK_ONLY )
				f |= 0x0020;
			if ( res.m_nFlags & TSPEC_RENDER_TARGET )
				f |= 0x0040;
			if ( c->m_nFlags[s] & TEXFLAG_CALLER_BITS )
				f |= 0x0080;
			if ( res.m_nFlags & TSPEC_NO_LOD )
				f |= 0x0100;
			if ( res.m_nFlags & TSPEC_TEXTURE_GEN_MIP_MAPS )
				f |= 0x0200;
			if ( c->m_nUseCount[s] != 0 )
				f |= 0x0400;
			// Each record is seven 16-bit values, four single bytes and a terminated name, so 18
			// bytes precede the name. There is no record length, so adding or reordering a field
			// shifts everything after it for the reader.
			putBE16( full.m_nWidth );
			putBE16( full.m_nHeight );
			putBE16( full.m_nDepth );
			putBE16( res.m_nWidth );
			putBE16( res.m_nHeight );
			putBE16( res.m_nDepth );
			putBE16( f );
			put8( full.m_nNumMipLevels );
			put8( res.m_nNumMipLevels );
			put8( 0 );
			put8( uint32_t( full.m_nImageFormat ) );
			const char *pszName = ResourceBindingName( c->m_pResource[s] );
			// Names are cut at 511 characters, which with the terminator makes at most 512 bytes.
			size_t nName = strnlen( pszName, 511 );
			out.insert( out.end(), pszName, pszName + nName );
			out.push_back( 0 );
		}
	}
	// Tested before the allocation, so there is no block to release when nobody can receive the
	// report.
	if ( !g_pConComm )
		return;
	// The vector's storage ends with this function, so the bytes are copied to a block from
	// g_pMemAlloc. That block is passed to SendMessage and not freed here.
	void *pBlock = g_pMemAlloc->Alloc( out.size() );
	memcpy( pBlock, out.data(), out.size() );
	g_pConComm->SendMessage( TEXTURE_REPORT_MESSAGE, 1, pBlock, uint32_t( out.size() ) );
}

// Returns the count after the change; a delta of 0 just reads it, and an invalid handle gives 0. A
// count above zero makes ComputeStreamingTargets pin the texture, so each +1 needs a matching -1.
int CTextureManagerBase::AddTextureUseCount( ResourceBindingBase_t *pHandle, int nDelta )
{
	const bool bLock = !IsWriteLockedByMe();
	if ( bLock )
		m_WriteLock.LockForRead();
	int nCount = 0;
	CTextureBase *pTexture = TextureOfHandle( pHandle );
	if ( pTexture && pTexture->GetHandle() != INVALID_TEXTURE_HANDLE )
	{
		int16_t *p = &Chunk( pTexture->m_nHandle )->m_nUseCount[TextureHandleSlot( pTexture->m_nHandle )];
		// The read lock keeps the slot in place but lets other threads in, so the counter itself
		// has to be changed atomically. It is 16 bits wide, and the delta is cut to that width.
		nCount = nDelta ? __atomic_add_fetch( p, int16_t( nDelta ), __ATOMIC_ACQ_REL ) : __atomic_load_n( p, __ATOMIC_ACQUIRE );
	}
	if ( bLock )
		m_WriteLock.UnlockRead();
	return nCount;
}
