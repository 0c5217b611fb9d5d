// The module's local name table and the two symbol hooks that can point at it.
#include "plin1/keyvalues_localsymboltable.h"

#include <cstring>

#include "plin0/kstring.h"
#include "plin0/memalloc.h"
#include "plin1/murmurhash2.h"
#include "plin0/threadtools.h"

namespace
{
uint32_t CurrentThreadTag()
{
	// A zero identifier would read as "unowned".
	uint32_t nId = uint32_t( ThreadGetCurrentId() );
	return nId ? nId : 0xFFFFFFFFu;
}

// Holds the table's lock for a scope, so an early return, such as the one on a found name in
// FindOrAddSymbol, still releases it.
class CLocalTableLock
{
public:
	explicit CLocalTableLock( CKeyValuesLocalSymbolTable &table ) : m_Table( table ) { m_Table.Lock(); }
	~CLocalTableLock() { m_Table.Unlock(); }
	CLocalTableLock( const CLocalTableLock & ) = delete;
	CLocalTableLock &operator=( const CLocalTableLock & ) = delete;

private:
	CKeyValuesLocalSymbolTable &m_Table;
};
} // namespace

CKeyValuesLocalSymbolTable::CKeyValuesLocalSymbolTable()
	: m_nOwnerThread( 0 ), m_nLockCount( 0 ), m_pszLookup( nullptr ), m_nPoolSize( 0 )
{
	// Offset 0 holds an empty text: the first chunk starts with its terminator.
	Chunk_t chunk;
	chunk.m_pBase = static_cast<char *>( g_pMemAlloc->Alloc( kPoolReserve ) );
	chunk.m_nStart = 0;
	chunk.m_nSize = kPoolReserve;
	// The terminator takes offset 0, so the first name added gets symbol 1.
	chunk.m_nUsed = 1;
	chunk.m_pBase[0] = 0;
	m_Chunks.AddToTail( chunk );
	m_nPoolSize = 1;
}

CKeyValuesLocalSymbolTable::~CKeyValuesLocalSymbolTable()
{
	for ( int i = 0; i < m_Chunks.Count(); ++i )
		g_pMemAlloc->Free( m_Chunks[i].m_pBase );
}

// A recursive spin lock: the owner's tag sits in m_nOwnerThread, and the same thread may enter
// again as long as each Lock is matched by an Unlock.
void CKeyValuesLocalSymbolTable::Lock()
{
	uint32_t nMe = CurrentThreadTag();
	// Relaxed order is enough here: only this thread stores its own tag, so reading it back means
	// the lock is already held.
	if ( m_nOwnerThread.load( std::memory_order_relaxed ) == nMe )
	{
		++m_nLockCount;
		return;
	}
	for ( int nSpins = 0;; ++nSpins )
	{
		// Reset on each pass, because a failed exchange overwrites it with the current owner's
		// tag.
		uint32_t nExpected = 0;
		if ( m_nOwnerThread.compare_exchange_weak( nExpected, nMe, std::memory_order_acquire ) )
			break;
		if ( nSpins < 64 )
			ThreadPause();
		else
			ThreadYield();
	}
	m_nLockCount = 1;
}

void CKeyValuesLocalSymbolTable::Unlock()
{
	// The count is not shared while the lock is held, so it drops before the owner is cleared. The
	// release store pairs with the acquire in Lock and hands the table's contents to the next
	// owner.
	if ( --m_nLockCount == 0 )
		m_nOwnerThread.exchange( 0, std::memory_order_release );
}

// A symbol is an offset into the chunks laid end to end. Offsets past a chunk's used part match
// nothing and give null. The caller holds the lock.
const char *CKeyValuesLocalSymbolTable::TextAt( uint32_t nSymbol ) const
{
	for ( int i = m_Chunks.Count() - 1; i >= 0; --i )
	{
		const Chunk_t &chunk = m_Chunks[i];
		if ( nSymbol >= chunk.m_nStart && nSymbol < chunk.m_nStart + chunk.m_nUsed )
			return chunk.m_pBase + ( nSymbol - chunk.m_nStart );
	}
	return nullptr;
}

// Appends the text without looking for a duplicate, under the caller's lock. In a new table "abc"
// takes 4 bytes from offset 1: it returns 1 and leaves m_nUsed at 5.
uint32_t CKeyValuesLocalSymbolTable::AddText( const char *pszName )
{
	uint32_t nBytes = uint32_t( strlen( pszName ) + 1 );
	Chunk_t *pChunk = &m_Chunks.Tail();
	if ( pChunk->m_nSize - pChunk->m_nUsed < nBytes )
	{
		// The rest of the full chunk stays unused; its offsets are never handed out.
		Chunk_t chunk;
		chunk.m_nSize = nBytes > uint32_t( kPoolReserve ) ? nBytes : uint32_t( kPoolReserve );
		chunk.m_pBase = static_cast<char *>( g_pMemAlloc->Alloc( chunk.m_nSize ) );
		chunk.m_nStart = pChunk->m_nStart + pChunk->m_nSize;
		chunk.m_nUsed = 0;
		m_Chunks.AddToTail( chunk );
		// Adding to the vector may move its elements, so the old pointer is taken afresh.
		pChunk = &m_Chunks.Tail();
	}
	uint32_t nSymbol = pChunk->m_nStart + pChunk->m_nUsed;
	memcpy( pChunk->m_pBase + pChunk->m_nUsed, pszName, nBytes );
	pChunk->m_nUsed += nBytes;
	m_nPoolSize = nSymbol + nBytes;
	return nSymbol;
}

uint32_t CKeyValuesLocalSymbolTable::FindOrAddSymbol( const char *pszName, bool bCreate )
{
	if ( !pszName )
		return kInvalidSymbol;
	CLocalTableLock lock( *this );
	m_pszLookup = pszName;
	// The hash ignores case as the comparison below does, so "Foo" and "foo" meet in one bucket
	// and share a symbol; the spelling added first is kept.
	uint32_t nHash = MurmurHash2LowerCase( pszName, MURMURHASH2_DEFAULT_SEED );
	CUtlVector<uint32_t> &bucket = m_Buckets[nHash & ( kBucketCount - 1 )];
	for ( int i = 0; i < bucket.Count(); ++i )
	{
		if ( K_stricmp_fast( TextAt( bucket[i] ), pszName ) == 0 )
		{
			m_pszLookup = nullptr;
			return bucket[i];
		}
	}
	uint32_t nSymbol = kInvalidSymbol;
	if ( bCreate )
	{
		nSymbol = AddText( pszName );
		bucket.AddToTail( nSymbol );
	}
	m_pszLookup = nullptr;
	return nSymbol;
}

// An unknown symbol gives an empty text, not null. The pointer outlives the lock because chunks
// are neither moved nor freed before the table is destroyed.
const char *CKeyValuesLocalSymbolTable::String( uint32_t nSymbol )
{
	CLocalTableLock lock( *this );
	const char *pszText = TextAt( nSymbol );
	return pszText ? pszText : "";
}

//-----------------------------------------------------------------------------
// The hooks
//-----------------------------------------------------------------------------

namespace
{
const char *SystemNameForSymbol( HKeySymbol symbol )
{
	return KeyValuesSystem()->NameForSymbol( symbol );
}

HKeySymbol SystemSymbolForName( const char *pszName, bool bCreate )
{
	return KeyValuesSystem()->SymbolForName( pszName, bCreate );
}

CKeyValuesLocalSymbolTable &LocalTable()
{
	// Built on first use and kept for the module's life.
	static CKeyValuesLocalSymbolTable *s_pTable = new CKeyValuesLocalSymbolTable;
	return *s_pTable;
}

const char *LocalNameForSymbol( HKeySymbol symbol )
{
	return LocalTable().String( uint32_t( symbol ) );
}

HKeySymbol LocalSymbolForName( const char *pszName, bool bCreate )
{
	return HKeySymbol( LocalTable().FindOrAddSymbol( pszName, bCreate ) );
}

std::atomic<const char *( * )( HKeySymbol )> s_pfnNameForSymbol{ SystemNameForSymbol };
std::atomic<HKeySymbol ( * )( const char *, bool )> s_pfnSymbolForName{ SystemSymbolForName };
} // namespace

// Existing symbols are not converted: each must be resolved through the table that issued it.
void KeyValuesSetLocalSymbolTable( bool bLocal )
{
	if ( bLocal )
	{
		LocalTable();
		s_pfnNameForSymbol = LocalNameForSymbol;
		s_pfnSymbolForName = LocalSymbolForName;
	}
	else
	{
		s_pfnNameForSymbol = SystemNameForSymbol;
		s_pfnSymbolForName = SystemSymbolForName;
	}
}

const char *KeyValuesHookNameForSymbol( HKeySymbol symbol )
{
	return s_pfnNameForSymbol.load()( symbol );
}

HKeySymbol KeyValuesHookSymbolForName( const char *pszName, bool bCreate )
{
	return s_pfnSymbolForName.load()( pszName, bCreate );
}
