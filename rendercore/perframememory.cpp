// Per-frame memory: bump allocation from 1 MB memory stacks, each stack emptied as a
// whole when its last allocation is given back, with the heap behind it for sizes out
// of range, while disabled and when a stack cannot commit.
#include <atomic>
#include "plin0/logging.h"
#include "rendercore/renderdevicebase.h"

namespace
{
// The largest request a stack can serve. A request of exactly this size still fits an empty stack,
// and one byte more goes to the heap.
constexpr uint32_t PER_FRAME_STACK_SIZE = 0x100000;
// Shared by every device in the process and never reset, so the outstanding-stack report below
// stops for good after five.
std::atomic<uint32_t> s_nOutstandingStackReports{ 0 };

void *HeapAlloc( uint32_t nSize ) { return new uint8_t[nSize]; }
void HeapFree( void *p ) { delete[] static_cast<uint8_t *>( p ); }
} // namespace

void CRenderDeviceBase::SetPerFrameMemoryEnabled( bool bEnabled )
{
	AUTO_LOCK( m_PerFrameMutex );
	m_bPerFrameMemoryEnabled.store( bEnabled, std::memory_order_relaxed );
}

void *CRenderDeviceBase::AllocPerFrameMemory( uint32_t nSize )
{
	// Size 0 goes to the heap too, where new[] still gives a non-null pointer that
	// FreePerFrameMemory can take back.
	if ( !m_bPerFrameMemoryEnabled.load( std::memory_order_relaxed ) || nSize == 0 || nSize > PER_FRAME_STACK_SIZE )
		return HeapAlloc( nSize );
	AUTO_LOCK( m_PerFrameMutex );
	PerFrameStack_t *pRecord = nullptr;
	if ( m_pCurrentPerFrameStack )
	{
		// Rounds up as the stack will, which needs a power-of-two alignment: 20 bytes at alignment
		// 16 give ( 20 + 15 ) & ~15 = 32. The sum below is 64-bit so that it cannot wrap.
		uint32_t nRounded = ( nSize + m_pCurrentPerFrameStack->GetAlignment() - 1 ) & ~( m_pCurrentPerFrameStack->GetAlignment() - 1 );
		if ( uint64_t( m_pCurrentPerFrameStack->GetUsed() ) + nRounded <= m_pCurrentPerFrameStack->GetMaxSize() )
			for ( PerFrameStack_t &r : m_PerFrameStacksInUse )
				if ( r.m_pStack == m_pCurrentPerFrameStack )
					pRecord = &r;
	}
	// Reached with no current stack or one too full. The full one stays in the in-use list until
	// its last allocation is freed.
	if ( !pRecord )
	{
		PerFrameStack_t record;
		if ( m_PerFrameStacksFree.Count() )
		{
			record = m_PerFrameStacksFree.Tail();
			m_PerFrameStacksFree.Remove( m_PerFrameStacksFree.Count() - 1 );
		}
		else
		{
			record.m_pStack = new CMemoryStack;
			if ( !record.m_pStack->Init( "CRenderDeviceBase::InitPerFrameMemoryStack", PER_FRAME_STACK_SIZE, 0, 0, 16 ) )
			{
				delete record.m_pStack;
				return HeapAlloc( nSize );
			}
		}
		// A recycled record still carries its old values, so both fields are set afresh for either
		// source.
		record.m_nUseCount = 0;
		record.m_nPresentId = GetPresentCount();
		pRecord = &m_PerFrameStacksInUse[m_PerFrameStacksInUse.AddToTail( record )];
		m_pCurrentPerFrameStack = record.m_pStack;
	}
	void *p = pRecord->m_pStack->Alloc( nSize );
	if ( !p )
		return HeapAlloc( nSize );   // the record is given back at the end of its frame
	// Counted only after a successful Alloc, so a count of 0 marks a record that nobody will free
	// through.
	++pRecord->m_nUseCount;
	return p;
}

void CRenderDeviceBase::FreePerFrameMemory( void *p )
{
	if ( !p )
		return;
	{
		AUTO_LOCK( m_PerFrameMutex );
		if ( m_bPerFrameMemoryEnabled.load( std::memory_order_relaxed ) )
		{
			// The pointer carries no header, so its owner is found by address: the stack whose
			// used range holds it. A pointer in no range came from the heap.
			for ( int i = 0; i < m_PerFrameStacksInUse.Count(); ++i )
			{
				PerFrameStack_t &r = m_PerFrameStacksInUse[i];
				const uint8_t *pBase = r.m_pStack->GetBase();
				if ( p < pBase || p >= pBase + r.m_pStack->GetUsed() )
					continue;
				if ( --r.m_nUseCount == 0 )
					GiveBackPerFrameRecord( i );
				// Must return at once: giving the record back removes it from the list, and r no
				// longer refers to it.
				return;
			}
		}
	}
	HeapFree( p );
}

void CRenderDeviceBase::GiveBackPerFrameRecord( int nIndex )
{
	// A copy, because the entry is removed from the list at the end.
	PerFrameStack_t record = m_PerFrameStacksInUse[nIndex];
	if ( record.m_pStack == m_pCurrentPerFrameStack )
		m_pCurrentPerFrameStack = nullptr;
	// Keeps at most three emptied stacks for reuse; a fourth is destroyed.
	if ( m_PerFrameStacksFree.Count() > 2 )
	{
		delete record.m_pStack;
	}
	else
	{
		record.m_pStack->FreeAll( false );
		m_PerFrameStacksFree.AddToTail( record );
	}
	m_PerFrameStacksInUse.Remove( nIndex );
}

void CRenderDeviceBase::CheckOutstandingPerFrameStacks( uint32_t nPresentId )
{
	AUTO_LOCK( m_PerFrameMutex );
	if ( !m_bPerFrameMemoryEnabled.load( std::memory_order_relaxed ) )
		return;
	// A record that holds no allocation (its stack could not commit, so its requests
	// went to the heap) goes back at the end of its frame instead of staying in use.
	for ( int i = m_PerFrameStacksInUse.Count() - 1; i >= 0; --i )
		if ( m_PerFrameStacksInUse[i].m_nUseCount == 0 )
			GiveBackPerFrameRecord( i );
	if ( s_nOutstandingStackReports.load( std::memory_order_relaxed ) >= 5 || m_PerFrameStacksInUse.Count() < 6 )
		return;
	// Ages are signed differences, so they survive the counter wrapping: created at 0xFFFFFFFE and
	// now at 2 gives an age of 4, which is over the limit of 3.
	uint32_t nOldest = nPresentId;
	for ( int i = m_PerFrameStacksInUse.Count() - 1; i >= 0; --i )
	{
		const PerFrameStack_t &r = m_PerFrameStacksInUse[i];
		if ( int32_t( nPresentId - r.m_nPresentId ) > 3 && r.m_nUseCount > 0 )
			Warning( "Warning: have oustanding per-frame memory stack with %d allocations\n", int( r.m_nUseCount ) );
		if ( int32_t( r.m_nPresentId - nOldest ) < 0 )
			nOldest = r.m_nPresentId;
	}
	Warning( "Warning: have %d in use and %d free per-frame memory stacks outstanding. The oldest stack was created at present %d, "
			 "and we're now on present %d\n",
		m_PerFrameStacksInUse.Count(), m_PerFrameStacksFree.Count(), int( nOldest ), int( nPresentId ) );
	s_nOutstandingStackReports.fetch_add( 1, std::memory_order_relaxed );
}

int CRenderDeviceBase::PerFrameStacksInUse()
{
	AUTO_LOCK( m_PerFrameMutex );
	return m_PerFrameStacksInUse.Count();
}

int CRenderDeviceBase::PerFrameStacksFree()
{
	AUTO_LOCK( m_PerFrameMutex );
	return m_PerFrameStacksFree.Count();
}
