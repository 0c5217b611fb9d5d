// Symbol registries: strings packed into blocks, ordered in a sorted tree by hash, then text.
#include "plin1/utlsymbol.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "plin1/fatalerror.h"
#include "plin0/kstring.h"
#include "plin1/murmurhash2.h"
#include "plin0/threadtools.h"

namespace
{
constexpr int SYMBOL_BLOCK_SIZE = 2048;
// The block's allocation holds this much more than its capacity (the header, and slack).
constexpr int SYMBOL_BLOCK_OVERHEAD = 12;
// Stands for the string being searched for, which lies in no block yet. It cannot clash with a
// stored key, since stored offsets stay below 2048 - 12 = 2036.
constexpr UtlSymbolKey_t PENDING_KEY = { 0xFFFF, 0xFFFF };

inline bool IsPendingKey( const UtlSymbolKey_t &key )
{
	return key.m_nBlock == PENDING_KEY.m_nBlock && key.m_nOffset == PENDING_KEY.m_nOffset;
}
} // namespace

// Keys are only positions, so the tree needs the registry at hand to reach the hash and text
// behind them.
struct CUtlSymbolRegistry::Less_t
{
	const CUtlSymbolRegistry *m_pRegistry;
	bool operator()( const UtlSymbolKey_t &a, const UtlSymbolKey_t &b ) const { return m_pRegistry->KeyLess( a, b ); }
};

CUtlSymbolRegistry::CUtlSymbolRegistry( int nGrowSize, int nInitialNodes, bool bCaseInsensitive )
	: m_Tree( nGrowSize, nInitialNodes ), m_bInsensitive( bCaseInsensitive ), m_nPendingHash( 0 ),
	  m_pPendingText( nullptr ), m_StringBlocks( 8, 0 )
{
}

CUtlSymbolRegistry::~CUtlSymbolRegistry()
{
	Clear();
	m_StringBlocks.Purge();
}

// In an insensitive registry the hash must ignore case too: KeyLess compares hashes first, so
// "Foo" and "foo" would otherwise be told apart before their text was compared. Only the low 16
// bits are kept, e.g. 0x12345678 gives 0x5678.
uint16_t CUtlSymbolRegistry::HashString( const char *pString ) const
{
	uint32_t hash = m_bInsensitive ? MurmurHash2LowerCase( pString, MURMURHASH2_DEFAULT_SEED )
								   : MurmurHash2( pString, int( strlen( pString ) ), MURMURHASH2_DEFAULT_SEED );
	return uint16_t( hash & 0xFFFF );
}

uint16_t CUtlSymbolRegistry::KeyHash( const UtlSymbolKey_t &key ) const
{
	if ( IsPendingKey( key ) )
		return m_nPendingHash;
	uint16_t hash;
	memcpy( &hash, m_StringBlocks[key.m_nBlock]->m_Data + key.m_nOffset, sizeof( hash ) );
	return hash;
}

const char *CUtlSymbolRegistry::KeyText( const UtlSymbolKey_t &key ) const
{
	if ( IsPendingKey( key ) )
		return m_pPendingText;
	return m_StringBlocks[key.m_nBlock]->m_Data + key.m_nOffset + sizeof( uint16_t );
}

// Text is compared only when the hashes tie, so the tree's order is not alphabetical. Different
// strings with the same hash still get separate symbols.
bool CUtlSymbolRegistry::KeyLess( const UtlSymbolKey_t &a, const UtlSymbolKey_t &b ) const
{
	uint16_t ha = KeyHash( a ), hb = KeyHash( b );
	if ( ha != hb )
		return ha < hb;
	const char *pa = KeyText( a ), *pb = KeyText( b );
	return ( m_bInsensitive ? K_stricmp_fast( pa, pb ) : strcmp( pa, pb ) ) < 0;
}

// Passes the string to KeyHash and KeyText through the pending members, so a search needs no
// temporary entry in a block. Because it writes those members, even a plain lookup needs exclusive
// access to the registry.
uint16_t CUtlSymbolRegistry::Find( const char *pString )
{
	if ( !pString )
		return UTL_INVAL_SYMBOL;
	m_nPendingHash = HashString( pString );
	m_pPendingText = pString;
	uint16_t symbol = m_Tree.Lookup( PENDING_KEY, Less_t{ this } );
	m_pPendingText = nullptr;
	return symbol;
}

uint16_t CUtlSymbolRegistry::AddString( const char *pString )
{
	if ( !pString )
		return UTL_INVAL_SYMBOL;
	uint16_t symbol = Find( pString );
	if ( symbol != UTL_INVAL_SYMBOL )
		return symbol;

	size_t nLength = strlen( pString );
	// The limit keeps nEntry, and nEntry plus the block overhead, within a signed int.
	if ( nLength > size_t( 0x7FFFFFFF - SYMBOL_BLOCK_OVERHEAD - 4 ) ) [[unlikely]]
		Plin1_Fatal( LOG_GENERAL, "CUtlSymbolRegistry: string of %zu characters is too long\n", nLength );
	// Two bytes of hash, the text and its terminator, rounded up to even: length 3 gives 6, length
	// 4 needs 7 and gives 8. Even sizes keep each entry's hash at an even offset.
	int nEntry = int( ( nLength + 4 ) & ~size_t( 1 ) );

	// First fit from the oldest block, so short strings can still use the space left at the end of
	// earlier blocks.
	int iBlock = 0;
	for ( ; iBlock < m_StringBlocks.Count(); ++iBlock )
	{
		const UtlSymbolBlock_t *pBlock = m_StringBlocks[iBlock];
		if ( pBlock->m_nCapacity - pBlock->m_nUsed >= nEntry )
			break;
	}
	if ( iBlock == m_StringBlocks.Count() )
	{
		// An entry of 100 bytes gets a standard 2048-byte block with 2036 usable; one of 3000 gets
		// a block of 3012 and fills it exactly.
		int nSize = nEntry + SYMBOL_BLOCK_OVERHEAD > SYMBOL_BLOCK_SIZE ? nEntry + SYMBOL_BLOCK_OVERHEAD : SYMBOL_BLOCK_SIZE;
		UtlSymbolBlock_t *pBlock = static_cast<UtlSymbolBlock_t *>( g_pMemAlloc->Alloc( size_t( nSize ) ) );
		if ( !pBlock ) [[unlikely]]
		{
			g_pMemAlloc->OutOfMemory( size_t( nSize ) );
			Plin1_Fatal( LOG_GENERAL, "CUtlSymbolRegistry: out of memory for a string block of %d bytes\n", nSize );
		}
		pBlock->m_nCapacity = nSize - SYMBOL_BLOCK_OVERHEAD;
		pBlock->m_nUsed = 0;
		iBlock = m_StringBlocks.AddToTail( pBlock );
	}

	// Blocks larger than the standard size are filled by their one entry, so
	// offsets stay below the standard capacity.
	UtlSymbolBlock_t *pBlock = m_StringBlocks[iBlock];
	uint16_t hash = HashString( pString );
	char *pEntry = pBlock->m_Data + pBlock->m_nUsed;
	memcpy( pEntry, &hash, sizeof( hash ) );
	memcpy( pEntry + sizeof( hash ), pString, nLength + 1 );
	// The key holds a block index, not an address, so it stays good when the array of blocks
	// grows. The blocks themselves do not move, which keeps pointers returned by String valid
	// until Clear.
	UtlSymbolKey_t key = { uint16_t( iBlock ), uint16_t( pBlock->m_nUsed ) };
	pBlock->m_nUsed += nEntry;

	// The entry must be complete before this call, because the tree's comparisons read its hash
	// and text back through the key. The symbol is the node's index in the tree, which String uses
	// to find the key again.
	return m_Tree.Insert( key, Less_t{ this } );
}

const char *CUtlSymbolRegistry::String( uint16_t symbol ) const
{
	// A symbol from before a Clear, or from another registry, names no entry here.
	if ( !m_Tree.IsValidIndex( symbol ) )
		return "";
	return KeyText( m_Tree.Element( symbol ) );
}

void CUtlSymbolRegistry::Clear()
{
	// Keys go before the blocks they refer to. Text pointers obtained from String dangle from here
	// on.
	m_Tree.Purge();
	for ( UtlSymbolBlock_t *pBlock : m_StringBlocks )
		g_pMemAlloc->Free( pBlock );
	m_StringBlocks.RemoveAll();
}

// ---------------------------------------------------------------------------
// The module-wide table.

namespace
{
struct CUtlSymbolTableMT
{
	// The last argument makes this table case-sensitive, in line with the strcmp in
	// CUtlSymbolHandle's comparison.
	CUtlSymbolRegistry m_Registry{ 0, 32, false };
	CThreadRWLock m_Lock;
};

CUtlSymbolTableMT *s_pSymbolTable;
std::atomic<bool> s_bSymbolTableInitialized{ false };
// Constant-initialised, so it works before any static initialiser has run.
CThreadFastMutex s_SymbolTableInitMutex;

// Takes no lock on the table: callers must take m_Lock themselves, and must expect null after
// DestroyTable.
CUtlSymbolTableMT *LockedTable()
{
	CUtlSymbolHandle::EnsureTable();
	return s_pSymbolTable;
}

// Runs at unload, after the static objects built after this one are gone.
struct SymbolTableExitHook_t
{
	~SymbolTableExitHook_t() { CUtlSymbolHandle::DestroyTable(); }
} s_SymbolTableExitHook;
} // namespace

void CUtlSymbolHandle::EnsureTable()
{
	// The acquire pairs with the release store below: a thread that sees true also sees the
	// pointer and the finished table.
	if ( s_bSymbolTableInitialized.load( std::memory_order_acquire ) )
		return;
	// Two threads may make the first use at once: only one builds.
	AUTO_LOCK( s_SymbolTableInitMutex );
	// Another thread may have built the table while this one waited for the mutex, which already
	// gives the ordering, so a relaxed load is enough.
	if ( s_bSymbolTableInitialized.load( std::memory_order_relaxed ) )
		return;
	s_pSymbolTable = new CUtlSymbolTableMT;
	s_bSymbolTableInitialized.store( true, std::memory_order_release );
}

CUtlSymbolRegistry *CUtlSymbolHandle::Table()
{
	CUtlSymbolTableMT *pTable = LockedTable();
	return pTable ? &pTable->m_Registry : nullptr;
}

// The initialized flag stays set, so a later EnsureTable returns early and the table is not built
// again during unload. Handles used after this find a null table.
void CUtlSymbolHandle::DestroyTable()
{
	delete s_pSymbolTable;
	s_pSymbolTable = nullptr;
}

CUtlSymbolHandle::CUtlSymbolHandle( const char *pString ) : m_Id( UTL_INVAL_SYMBOL )
{
	CUtlSymbolTableMT *pTable = LockedTable();
	// Nothing is left to add to once the table is gone at unload.
	if ( !pTable )
		return;
	// The write lock is needed even for a string already present, since AddString searches through
	// the registry's pending members.
	pTable->m_Lock.LockForWrite();
	m_Id = pTable->m_Registry.AddString( pString );
	pTable->m_Lock.UnlockWrite();
}

const char *CUtlSymbolHandle::Text() const
{
	CUtlSymbolTableMT *pTable = LockedTable();
	if ( !pTable )
		return "";
	// Keeps AddString from changing the tree or the block array during the lookup. The text can be
	// used after unlocking because its block stays in place until the registry is cleared or
	// destroyed.
	pTable->m_Lock.LockForRead();
	const char *pText = pTable->m_Registry.String( m_Id );
	pTable->m_Lock.UnlockRead();
	return pText;
}

bool CUtlSymbolHandle::operator==( const char *pString ) const
{
	// Text can return "" for a handle that names no entry; without this check an invalid handle
	// could compare equal to an empty string.
	if ( m_Id == UTL_INVAL_SYMBOL || !pString )
		return false;
	return strcmp( Text(), pString ) == 0;
}

// ---- layout ----

struct CUtlSymbolRegistryLayoutCheck
{
	static_assert( sizeof( UtlSymbolKey_t ) == 4 );
	// The block header takes 8 of the 12 overhead bytes, which leaves 4 of slack after the usable
	// data.
	static_assert( offsetof( UtlSymbolBlock_t, m_Data ) == 8 );
	static_assert( offsetof( CUtlSymbolRegistry, m_bInsensitive ) == 40 );
	static_assert( offsetof( CUtlSymbolRegistry, m_nPendingHash ) == 42 );
	static_assert( offsetof( CUtlSymbolRegistry, m_pPendingText ) == 48 );
	static_assert( offsetof( CUtlSymbolRegistry, m_StringBlocks ) == 56 );
	static_assert( sizeof( CUtlSymbolRegistry ) == 80 );
};
