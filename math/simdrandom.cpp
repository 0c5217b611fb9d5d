// The SIMD random contexts: created at the first acquire of their slot, never freed.
#include "math/simdrandom.h"

#include <atomic>

#include "plin0/dbg.h"
#include "math/mathlib_base.h"
#include "plin0/threadtools.h"

namespace
{

constexpr uint32_t kSeedMultiplier = 0xBB40E62Du;

std::atomic<uint32_t> s_nSIMDRandomSeed{ 0 };
std::atomic<int32_t> s_nSlotInUse[kSIMDRandomContextCount];
// Only the slot's owner touches its pointer and context; ownership passes through the flag.
SIMDRandomContext *s_pContexts[kSIMDRandomContextCount];

SIMDRandomContext *CreateContext( int nSlot )
{
	SIMDRandomContext *pContext = new SIMDRandomContext;
	Assert( ( reinterpret_cast<uintptr_t>( pContext ) & 15 ) == 0 );
	uint32_t s = s_nSIMDRandomSeed.load( std::memory_order_relaxed ) + uint32_t( nSlot );
	for ( SIMDFloat4 &entry : pContext->m_Table )
	{
		alignas( 16 ) float lanes[4];
		for ( float &lane : lanes )
		{
			lane = float( double( s >> 16 ) * ( 1.0 / 65536.0 ) );
			s = ( s + 1 ) * kSeedMultiplier;
		}
		entry = LoadAlignedSIMD( lanes );
	}
	pContext->m_pK = &pContext->m_Table[23];
	pContext->m_pJ = &pContext->m_Table[54];
	return pContext;
}

// A slot that was acquired at least once; whether the caller owns it now is its own promise.
bool IsUsableSlot( int nContext )
{
	return unsigned( nContext ) < unsigned( kSIMDRandomContextCount ) && s_pContexts[nContext];
}

} // namespace

void SeedSIMDRandom( uint32_t nSeed )
{
	s_nSIMDRandomSeed.store( nSeed, std::memory_order_relaxed );
}

int AcquireSIMDRandomContext()
{
	for ( ;; )
	{
		for ( int i = 0; i < kSIMDRandomContextCount; ++i )
		{
			int32_t nExpected = 0;
			if ( s_nSlotInUse[i].load( std::memory_order_relaxed ) == 0
				&& s_nSlotInUse[i].compare_exchange_strong( nExpected, 1, std::memory_order_acquire ) )
			{
				if ( !s_pContexts[i] )
					s_pContexts[i] = CreateContext( i );
				return i;
			}
		}
		ThreadSleep( 0 );
	}
}

SIMDFloat4 SIMDRandomFloats( int nContext )
{
	if ( !IsUsableSlot( nContext ) ) [[unlikely]]
	{
		AssertMsg( false, "SIMDRandomFloats: slot %d was not acquired", nContext );
		return g_SimdZero;
	}
	SIMDRandomContext *pContext = s_pContexts[nContext];
	SIMDFloat4 x = AddSIMD( *pContext->m_pJ, *pContext->m_pK );
	x = SubSIMD( x, AndSIMD( CmpGeSIMD( x, g_SimdOne ), g_SimdOne ) );
	*pContext->m_pJ = x;
	pContext->m_pK = ( pContext->m_pK == pContext->m_Table ) ? &pContext->m_Table[54] : pContext->m_pK - 1;
	pContext->m_pJ = ( pContext->m_pJ == pContext->m_Table ) ? &pContext->m_Table[54] : pContext->m_pJ - 1;
	return x;
}

void ReleaseSIMDRandomContext( int nContext )
{
	if ( !IsUsableSlot( nContext ) ) [[unlikely]]
	{
		AssertMsg( false, "ReleaseSIMDRandomContext: slot %d was not acquired", nContext );
		return;
	}
	// A release store: the next owner's acquire sees every write this owner made to the context.
	s_nSlotInUse[nContext].store( 0, std::memory_order_release );
}
