// The counted string pool: buckets, chains, reference counts and the free list.
#include "plin1/stringpool.h"

#include <cstddef>
#include <cstring>

#include "allocordie.h"
#include "plin1/fatalerror.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "plin1/murmurhash2.h"

namespace
{
// Handles are 16 bits: entries 0 to 65535.
constexpr int kMaxEntries = 0x10000;

void FreeText( char *p )
{
	if ( p )
		g_pMemAlloc->Free( p );
}

KANVA_NORETURN void CountedStringPool_IndexOverflow()
{
	Plin1_Fatal( LOG_GENERAL, "CCountedStringPool overflow! (exhausted index range)\n" );
}
} // namespace

CCountedStringPool::CCountedStringPool( int caseSensitive )
	: m_FreeListStart( 0 ), m_caseSensitive( caseSensitive )
{
	m_HashTable.AddMultipleToTail( kBucketCount );   // all empty
	// Entry 0 is reserved: a link of 0 ends a chain, and its null text is the answer to a failed
	// look-up.
	m_Elements.AddToTail( CountedStringEntry_t{ nullptr, 0, 0 } );
}

CCountedStringPool::~CCountedStringPool()
{
	// The entries do not free their own texts, so Clear must do it before the arrays go.
	Clear();
	m_Elements.Purge();
	m_HashTable.Purge();
}

uint16_t CCountedStringPool::BucketOf( const char *pString ) const
{
	uint32_t nHash = m_caseSensitive ? MurmurHash2( pString, int( strlen( pString ) ), MURMURHASH2_DEFAULT_SEED )
									 : MurmurHash2LowerCase( pString, MURMURHASH2_DEFAULT_SEED );
	// The mask keeps the low ten bits: a hash of 0x1405 lands in bucket 5.
	return uint16_t( nHash & ( kBucketCount - 1 ) );
}

CountedStringHandle_t CCountedStringPool::FindInBucket( uint16_t nBucket, const char *pString ) const
{
	for ( uint16_t i = m_HashTable[nBucket]; i; i = m_Elements[i].m_nNextElement )
	{
		if ( !K_stricmp_fast( m_Elements[i].m_pString, pString ) )
			return i;
	}
	return 0;
}

CountedStringHandle_t CCountedStringPool::LookupHandle( const char *pString ) const
{
	if ( !pString )
		return 0;
	return FindInBucket( BucketOf( pString ), pString );
}

const char *CCountedStringPool::LookupText( const char *pString ) const
{
	if ( !pString )
		return nullptr;
	// An unknown string gives handle 0, whose text is null, so no separate test is needed.
	return m_Elements[LookupHandle( pString )].m_pString;
}

CountedStringHandle_t CCountedStringPool::AcquireHandle( const char *pString )
{
	if ( !pString )
		return 0;
	uint16_t nBucket = BucketOf( pString );
	CountedStringHandle_t i = FindInBucket( nBucket, pString );
	if ( i )
	{
		// A count that has reached kPermanentCount sticks. ReleaseText does not lower it either,
		// so the text lives until Clear.
		if ( m_Elements[i].m_nReferenceCount != kPermanentCount )
			++m_Elements[i].m_nReferenceCount;
		return i;
	}

	if ( m_FreeListStart )
	{
		i = m_FreeListStart;
		// Free entries use m_nNextElement as the free-list link, so it must be read before the
		// entry joins a bucket chain.
		m_FreeListStart = m_Elements[i].m_nNextElement;
		// A restored free entry carries an empty text of its own.
		FreeText( m_Elements[i].m_pString );
	}
	else
	{
		// One more entry would need a handle past 16 bits.
		if ( m_Elements.Count() >= kMaxEntries )
			CountedStringPool_IndexOverflow();
		i = CountedStringHandle_t( m_Elements.AddToTail() );
	}
	// Taken only after AddToTail, which may move the array and would leave an earlier reference
	// dangling.
	CountedStringEntry_t &entry = m_Elements[i];
	entry.m_nReferenceCount = 1;
	// New entries go in at the head: if bucket 5 starts at entry 3 and the new one is 7, then 7
	// links to 3 and the bucket starts at 7.
	entry.m_nNextElement = m_HashTable[nBucket];
	m_HashTable[nBucket] = i;
	// The text has its own allocation, so pointers handed out by AcquireText survive growth of
	// m_Elements.
	entry.m_pString = CopyTextOrDie( pString );
	return i;
}

const char *CCountedStringPool::AcquireText( const char *pString )
{
	if ( !pString )
		return nullptr;
	return m_Elements[AcquireHandle( pString )].m_pString;
}

void CCountedStringPool::ReleaseText( const char *pString )
{
	if ( !pString )
		return;
	uint16_t nBucket = uint16_t( BucketOf( pString ) % m_HashTable.Count() );
	uint16_t nPrev = 0;
	for ( uint16_t i = m_HashTable[nBucket]; i; )
	{
		CountedStringEntry_t &entry = m_Elements[i];
		// Saved first, because freeing the entry reuses the link for the free list.
		uint16_t nNext = entry.m_nNextElement;
		// The decrement stands last so that it runs only for a matching text whose count is not
		// permanent.
		if ( entry.m_nReferenceCount < kPermanentCount && !K_stricmp_fast( entry.m_pString, pString ) &&
			--entry.m_nReferenceCount == 0 )
		{
			// An nPrev of 0 means the entry heads its bucket, since entry 0 is not in a chain.
			if ( nPrev )
				m_Elements[nPrev].m_nNextElement = nNext;
			else
				m_HashTable[nBucket] = nNext;
			FreeText( entry.m_pString );
			entry.m_pString = nullptr;
			entry.m_nNextElement = m_FreeListStart;
			m_FreeListStart = i;
		}
		else
		{
			// A freed entry has left the chain and must not become the predecessor.
			nPrev = i;
		}
		i = nNext;
	}
}

const char *CCountedStringPool::TextOfHandle( CountedStringHandle_t handle ) const
{
	// A released entry yields null until it is reused. After that, an old handle gives the new
	// text.
	if ( handle >= m_Elements.Count() )
		return nullptr;
	return m_Elements[handle].m_pString;
}

void CCountedStringPool::PrintAll() const
{
	for ( int i = 0; i < m_Elements.Count(); ++i )
	{
		const CountedStringEntry_t &entry = m_Elements[i];
		Msg( "String %d: ref:%d %s\n", i, entry.m_nReferenceCount,
			entry.m_pString ? entry.m_pString : "EMPTY - ok for slot zero only!" );
	}
	// The total includes entry 0 and entries on the free list.
	Msg( "\n%d total counted strings.", m_Elements.Count() );
}

void CCountedStringPool::Clear()
{
	// The heads are zeroed but keep their number, so the pool can be used again at once.
	memset( m_HashTable.Base(), 0, sizeof( uint16_t ) * size_t( m_HashTable.Count() ) );
	m_FreeListStart = 0;
	for ( CountedStringEntry_t &entry : m_Elements )
	{
		FreeText( entry.m_pString );
		entry = CountedStringEntry_t{ nullptr, 0, 0 };
	}
	m_Elements.RemoveAll();
	// Entry 0 goes straight back, because LookupText indexes it for unknown strings.
	m_Elements.AddToTail( CountedStringEntry_t{ nullptr, 0, 0 } );
}

// ---- layout ----

static_assert( sizeof( CountedStringEntry_t ) == 16 );

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct CCountedStringPoolLayoutCheck
{
	static_assert( offsetof( CCountedStringPool, m_HashTable ) == 8 );
	static_assert( offsetof( CCountedStringPool, m_Elements ) == 32 );
	static_assert( offsetof( CCountedStringPool, m_FreeListStart ) == 56 );
	static_assert( offsetof( CCountedStringPool, m_caseSensitive ) == 60 );
	static_assert( sizeof( CCountedStringPool ) == 64 );
};
#pragma GCC diagnostic pop
