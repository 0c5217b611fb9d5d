// The name symbols of the key-values system.
#include "kvsymboltable.h"

#include <cstdlib>
#include <cstring>

#include "plin0/logging.h"

namespace
{
inline unsigned char FoldCase( unsigned char c )
{
	return ( c >= 'A' && c <= 'Z' ) ? static_cast<unsigned char>( c + ( 'a' - 'A' ) ) : c;
}

// Eight bytes with the ASCII capitals among them folded to lower case: a byte b below
// 0x80 is a capital when b + 0x3F carries into its top bit and b + 0x25 does not.
inline uint64_t FoldCaseWord( uint64_t w )
{
	constexpr uint64_t kOnes = 0x0101010101010101ull;
	constexpr uint64_t kTops = 0x8080808080808080ull;
	uint64_t low7 = w & ~kTops;
	uint64_t atLeastA = low7 + ( 0x80 - 'A' ) * kOnes;
	uint64_t beyondZ = low7 + ( 0x80 - 'Z' - 1 ) * kOnes;
	uint64_t capitals = atLeastA & ~beyondZ & ~w & kTops;
	return w | ( capitals >> 2 );   // 0x80 >> 2 is the 0x20 between the cases
}

inline uint64_t HashStep( uint64_t h, uint64_t w )
{
	h = ( h ^ w ) * 0x9E3779B97F4A7C15ull;
	return ( h << 31 ) | ( h >> 33 );
}

inline uint32_t HashFinish( uint64_t h )
{
	h ^= h >> 32;
	h *= 0xD6E8FEB86659FD93ull;
	h ^= h >> 32;
	return uint32_t( h );
}

// The tables keep lengths in 32 bits: a longer name (no key-value text or tool makes
// one) is refused rather than confused with a shorter one.
constexpr size_t kMaxNameLength = 0xFFFFFFFFu;

inline uint64_t Load64( const char *p )
{
	uint64_t w;
	memcpy( &w, p, 8 );
	return w;
}

inline uint64_t Load32( const char *p )
{
	uint32_t w;
	memcpy( &w, p, 4 );
	return w;
}

// The last n % 8 (1 to 7) bytes of the n at p, as the low bytes of a word, read with
// whole loads inside the name: no byte past its end is touched.
inline uint64_t TailWord( const char *p, size_t n )
{
	size_t nTail = n & 7;
	if ( n >= 8 )
		return Load64( p + n - 8 ) >> ( 8 * ( 8 - nTail ) );
	if ( n >= 4 )   // two loads that overlap in the middle
		return Load32( p ) | ( Load32( p + n - 4 ) << ( 8 * ( n - 4 ) ) );
	auto byte = [p]( size_t i ) { return uint64_t( static_cast<unsigned char>( p[i] ) ) << ( 8 * i ); };
	return byte( 0 ) | byte( n / 2 ) | byte( n - 1 );
}

// The same n bytes at a and b, with whole loads as in TailWord.
inline bool EqualBytes( const char *a, const char *b, size_t n )
{
	if ( n >= 8 )
	{
		for ( size_t i = 0; i + 8 <= n; i += 8 )
			if ( Load64( a + i ) != Load64( b + i ) )
				return false;
		return Load64( a + n - 8 ) == Load64( b + n - 8 );
	}
	if ( n >= 4 )
		return Load32( a ) == Load32( b ) && Load32( a + n - 4 ) == Load32( b + n - 4 );
	for ( size_t i = 0; i < n; ++i )
		if ( a[i] != b[i] )
			return false;
	return true;
}

template <bool bFold>
uint32_t HashName( const char *p, size_t n )
{
	uint64_t h = 0x6A09E667F3BCC908ull ^ n;
	size_t i = 0;
	for ( ; i + 8 <= n; i += 8 )
		h = HashStep( h, bFold ? FoldCaseWord( Load64( p + i ) ) : Load64( p + i ) );
	if ( i < n )
		h = HashStep( h, bFold ? FoldCaseWord( TailWord( p, n ) ) : TailWord( p, n ) );
	return HashFinish( h );
}

// The name's length and the one hash the look-up starts with; the other is added when
// the look-up needs it (HashBoth).
bool MeasureName( const char *pszName, bool bFolded, CKeyValuesSymbolTable::Name_t *pName )
{
	size_t n = strlen( pszName );
	if ( n > kMaxNameLength ) [[unlikely]]
	{
		LoggingSystem_Log( LOG_GENERAL, LS_ERROR, LOG_CODE_LOCATION,
			"KeyValuesSystem: a name of %zu bytes is too long for a symbol\n", n );
		return false;
	}
	*pName = { pszName, uint32_t( n ), bFolded ? 0 : HashName<false>( pszName, n ), bFolded ? HashName<true>( pszName, n ) : 0 };
	return true;
}

void HashBoth( CKeyValuesSymbolTable::Name_t &name, bool bFoldedDone )
{
	if ( bFoldedDone )
		name.m_nHash = HashName<false>( name.m_pText, name.m_nLength );
	else
		name.m_nFoldedHash = HashName<true>( name.m_pText, name.m_nLength );
}

bool EqualFolded( const char *a, const char *b, size_t n )
{
	for ( size_t i = 0; i < n; ++i )
	{
		if ( FoldCase( static_cast<unsigned char>( a[i] ) ) != FoldCase( static_cast<unsigned char>( b[i] ) ) )
			return false;
	}
	return true;
}

// The names this thread looked up last, by hash; an entry never goes stale, since
// symbols never change once made. Zero-filled at thread start: no spelling, no entry.
struct CachedName_t
{
	const char *m_pszSpelling;
	uint32_t m_nHash;
	uint32_t m_nLength;
	HKeySymbol m_Symbol;
	HKeySymbol m_CaseInsensitive;
};
constexpr uint32_t kCachedNames = 256;
thread_local CachedName_t t_CaseSensitiveCache[kCachedNames];   // by exact spelling
thread_local CachedName_t t_FoldedCache[kCachedNames];          // by folded name: the case-insensitive symbol

inline CachedName_t &CacheSlot( CachedName_t *pCache, uint32_t nHash )
{
	return pCache[nHash & ( kCachedNames - 1 )];
}

constexpr uint32_t kFirstTableSlots = 8192;
} // namespace

CKeyValuesSymbolTable::CKeyValuesSymbolTable()
{
	std::lock_guard lock( m_Mutex );
	Reserve( m_pCaseSensitive );
	Reserve( m_pCaseInsensitive );
}

const CKeyValuesSymbolTable::Entry_t *CKeyValuesSymbolTable::EntryOf( HKeySymbol symbol ) const
{
	if ( symbol < 0 || symbol >= m_nCount.load( std::memory_order_acquire ) )
		return nullptr;
	return &m_pChunks[symbol / kEntriesPerChunk].load( std::memory_order_relaxed )[symbol % kEntriesPerChunk];
}

const char *CKeyValuesSymbolTable::StoreSpelling( const Name_t &name )
{
	size_t nBytes = size_t( name.m_nLength ) + 1;
	char *p;
	if ( nBytes > kSpellingBlockSize / 4 )
	{
		p = static_cast<char *>( malloc( nBytes ) );
	}
	else
	{
		if ( m_nSpellingUsed + nBytes > kSpellingBlockSize )
		{
			m_pSpellingBlock = static_cast<char *>( malloc( kSpellingBlockSize ) );
			m_nSpellingUsed = 0;
			if ( !m_pSpellingBlock )
				m_nSpellingUsed = kSpellingBlockSize;
		}
		p = m_pSpellingBlock ? m_pSpellingBlock + m_nSpellingUsed : nullptr;
		if ( p )
			m_nSpellingUsed += nBytes;
	}
	if ( !p )
		return nullptr;
	memcpy( p, name.m_pText, name.m_nLength );
	p[name.m_nLength] = 0;
	return p;
}

void CKeyValuesSymbolTable::Insert( Table_t *pTable, uint32_t nHash, uint32_t nLength, HKeySymbol symbol, HKeySymbol caseInsensitive )
{
	uint32_t i = nHash & pTable->m_nMask;
	while ( pTable->m_Slots[i].m_nSymbolPlusOne.load( std::memory_order_relaxed ) )
		i = ( i + 1 ) & pTable->m_nMask;
	Slot_t &slot = pTable->m_Slots[i];
	slot.m_nHash = nHash;
	slot.m_nLength = nLength;
	slot.m_CaseInsensitive = caseInsensitive;
	slot.m_nSymbolPlusOne.store( uint32_t( symbol ) + 1, std::memory_order_release );
	++pTable->m_nUsed;
}

// Room for one more slot at a load of at most one half; called with the lock held.
bool CKeyValuesSymbolTable::Reserve( std::atomic<Table_t *> &table )
{
	Table_t *pOld = table.load( std::memory_order_relaxed );
	if ( pOld && ( pOld->m_nUsed + 1 ) * 2 <= pOld->m_nMask + 1 )
		return true;
	uint32_t nSlots = pOld ? ( pOld->m_nMask + 1 ) * 2 : kFirstTableSlots;
	void *pMem = calloc( 1, offsetof( Table_t, m_Slots ) + sizeof( Slot_t ) * nSlots );
	if ( !pMem )
	{
		// A fuller table still works while it has empty slots.
		if ( pOld && ( pOld->m_nUsed + 1 ) * 8 <= ( pOld->m_nMask + 1 ) * 7 )
			return true;
		LoggingSystem_Log( LOG_GENERAL, LS_ERROR, LOG_CODE_LOCATION, "KeyValuesSystem: out of memory for the name table\n" );
		return false;
	}
	auto *pNew = static_cast<Table_t *>( pMem );
	pNew->m_pPrevious = pOld;
	pNew->m_nMask = nSlots - 1;
	for ( uint32_t i = 0; pOld && i <= pOld->m_nMask; ++i )
	{
		const Slot_t &slot = pOld->m_Slots[i];
		if ( uint32_t n = slot.m_nSymbolPlusOne.load( std::memory_order_relaxed ) )
			Insert( pNew, slot.m_nHash, slot.m_nLength, HKeySymbol( n - 1 ), slot.m_CaseInsensitive );
	}
	table.store( pNew, std::memory_order_release );
	return true;
}

HKeySymbol CKeyValuesSymbolTable::Find( const std::atomic<Table_t *> &table, const Name_t &name, bool bFolded,
	HKeySymbol *pCaseInsensitive ) const
{
	const Table_t *pTable = table.load( std::memory_order_acquire );
	uint32_t nHash = bFolded ? name.m_nFoldedHash : name.m_nHash;
	for ( uint32_t i = nHash & pTable->m_nMask;; i = ( i + 1 ) & pTable->m_nMask )
	{
		const Slot_t &slot = pTable->m_Slots[i];
		uint32_t nSymbolPlusOne = slot.m_nSymbolPlusOne.load( std::memory_order_acquire );
		if ( !nSymbolPlusOne )
			return INVALID_KEY_SYMBOL;
		if ( slot.m_nHash != nHash || slot.m_nLength != name.m_nLength )
			continue;
		HKeySymbol symbol = HKeySymbol( nSymbolPlusOne - 1 );
		const char *pszSpelling = m_pChunks[symbol / kEntriesPerChunk].load( std::memory_order_relaxed )[symbol % kEntriesPerChunk].m_pszSpelling;
		if ( bFolded ? EqualFolded( pszSpelling, name.m_pText, name.m_nLength )
					 : EqualBytes( pszSpelling, name.m_pText, name.m_nLength ) )
		{
			*pCaseInsensitive = slot.m_CaseInsensitive;
			return symbol;
		}
	}
}

HKeySymbol CKeyValuesSymbolTable::AddEntry( const Name_t &name, HKeySymbol caseInsensitive )
{
	int n = m_nCount.load( std::memory_order_relaxed );
	if ( n >= kMaxSymbols )
	{
		if ( !m_bReportedFull )
		{
			m_bReportedFull = true;
			LoggingSystem_Log( LOG_GENERAL, LS_ERROR, LOG_CODE_LOCATION,
				"KeyValuesSystem: all %d name symbols are in use; new names get no symbol\n", kMaxSymbols );
		}
		return INVALID_KEY_SYMBOL;
	}
	if ( !Reserve( m_pCaseSensitive ) || ( caseInsensitive == INVALID_KEY_SYMBOL && !Reserve( m_pCaseInsensitive ) ) )
		return INVALID_KEY_SYMBOL;
	std::atomic<Entry_t *> &chunk = m_pChunks[n / kEntriesPerChunk];
	Entry_t *pChunk = chunk.load( std::memory_order_relaxed );
	if ( !pChunk )
	{
		pChunk = static_cast<Entry_t *>( calloc( kEntriesPerChunk, sizeof( Entry_t ) ) );
		chunk.store( pChunk, std::memory_order_relaxed );
	}
	const char *pszSpelling = pChunk ? StoreSpelling( name ) : nullptr;
	if ( !pszSpelling )
	{
		LoggingSystem_Log( LOG_GENERAL, LS_ERROR, LOG_CODE_LOCATION,
			"KeyValuesSystem: out of memory for the name symbol of \"%.*s\"\n", int( name.m_nLength ), name.m_pText );
		return INVALID_KEY_SYMBOL;
	}
	Entry_t &entry = pChunk[n % kEntriesPerChunk];
	entry.m_pszSpelling = pszSpelling;
	entry.m_CaseInsensitive = caseInsensitive == INVALID_KEY_SYMBOL ? n : caseInsensitive;
	// Published after the entry is complete, for readers that take no lock.
	m_nCount.store( n + 1, std::memory_order_release );

	Insert( m_pCaseSensitive.load( std::memory_order_relaxed ), name.m_nHash, name.m_nLength, n, entry.m_CaseInsensitive );
	if ( caseInsensitive == INVALID_KEY_SYMBOL )
		Insert( m_pCaseInsensitive.load( std::memory_order_relaxed ), name.m_nFoldedHash, name.m_nLength, n, n );
	return n;
}

HKeySymbol CKeyValuesSymbolTable::CaseInsensitiveSymbol( const char *pszName, bool bCreate )
{
	Name_t name;
	if ( !pszName || !MeasureName( pszName, true, &name ) )
		return INVALID_KEY_SYMBOL;
	CachedName_t &cached = CacheSlot( t_FoldedCache, name.m_nFoldedHash );
	if ( cached.m_pszSpelling && cached.m_nHash == name.m_nFoldedHash && cached.m_nLength == name.m_nLength &&
		EqualFolded( cached.m_pszSpelling, pszName, name.m_nLength ) )
		return cached.m_Symbol;

	HKeySymbol unused;
	HKeySymbol symbol = Find( m_pCaseInsensitive, name, true, &unused );
	if ( symbol == INVALID_KEY_SYMBOL && bCreate )
	{
		std::lock_guard lock( m_Mutex );
		// Another thread may have made it meanwhile.
		symbol = Find( m_pCaseInsensitive, name, true, &unused );
		if ( symbol == INVALID_KEY_SYMBOL )
		{
			HashBoth( name, true );
			symbol = AddEntry( name, INVALID_KEY_SYMBOL );
		}
	}
	if ( symbol != INVALID_KEY_SYMBOL )
		cached = { Spelling( symbol ), name.m_nFoldedHash, name.m_nLength, symbol, symbol };
	return symbol;
}

HKeySymbol CKeyValuesSymbolTable::CaseSensitiveSymbol( HKeySymbol *pCaseInsensitive, const char *pszName, bool bCreate )
{
	Name_t name;
	if ( !pszName || !MeasureName( pszName, false, &name ) )
		return INVALID_KEY_SYMBOL;
	// A name missing from this thread's cache is looked up in the table: its slot
	// comes in while the cache is asked.
	const Table_t *pTable = m_pCaseSensitive.load( std::memory_order_acquire );
	__builtin_prefetch( &pTable->m_Slots[name.m_nHash & pTable->m_nMask] );
	CachedName_t &cached = CacheSlot( t_CaseSensitiveCache, name.m_nHash );
	if ( cached.m_pszSpelling && cached.m_nHash == name.m_nHash && cached.m_nLength == name.m_nLength &&
		EqualBytes( cached.m_pszSpelling, pszName, name.m_nLength ) )
	{
		if ( pCaseInsensitive )
			*pCaseInsensitive = cached.m_CaseInsensitive;
		return cached.m_Symbol;
	}

	HKeySymbol caseInsensitive = INVALID_KEY_SYMBOL;
	HKeySymbol symbol = Find( m_pCaseSensitive, name, false, &caseInsensitive );
	if ( symbol == INVALID_KEY_SYMBOL )
	{
		HashBoth( name, false );
		HKeySymbol unused;
		caseInsensitive = Find( m_pCaseInsensitive, name, true, &unused );
		if ( bCreate )
		{
			std::lock_guard lock( m_Mutex );
			symbol = Find( m_pCaseSensitive, name, false, &caseInsensitive );
			if ( symbol == INVALID_KEY_SYMBOL )
			{
				caseInsensitive = Find( m_pCaseInsensitive, name, true, &unused );
				symbol = AddEntry( name, caseInsensitive );
				if ( symbol != INVALID_KEY_SYMBOL && caseInsensitive == INVALID_KEY_SYMBOL )
					caseInsensitive = symbol;
			}
		}
	}
	if ( symbol != INVALID_KEY_SYMBOL )
		cached = { Spelling( symbol ), name.m_nHash, name.m_nLength, symbol, caseInsensitive };
	if ( pCaseInsensitive && caseInsensitive != INVALID_KEY_SYMBOL )
		*pCaseInsensitive = caseInsensitive;
	return symbol;
}

const char *CKeyValuesSymbolTable::Spelling( HKeySymbol symbol )
{
	// No lock: entries are complete before the count that covers them is published,
	// and never change afterwards.
	const Entry_t *pEntry = EntryOf( symbol );
	return pEntry ? pEntry->m_pszSpelling : "";
}

HKeySymbol CKeyValuesSymbolTable::CaseInsensitiveOf( HKeySymbol symbol )
{
	const Entry_t *pEntry = EntryOf( symbol );
	return pEntry ? pEntry->m_CaseInsensitive : INVALID_KEY_SYMBOL;
}
