// The counted string pool's saved form:
//   u32 magic "CSP1", u16 free-list head, i32 bucket count B, B x u16 bucket heads,
//   i32 entry count N (entry 0 included), then for entries 1 .. N-1:
//   u16 next, u8 reference count, the text with its terminating zero.
// Numbers are in the buffer's byte order. Only binary buffers carry it.
#include "plin1/stringpool.h"

#include <cstring>

#include "allocordie.h"
#include "plin0/logging.h"
#include "plin0/memalloc.h"
#include "plin1/utlbuffer.h"

namespace
{
constexpr int kMaxEntries = 0x10000;
constexpr int kTextBufferSize = CCountedStringPool::kMaxSavedTextLength + 1;

// A pool read from a buffer, not yet trusted. Owns its texts until it is taken over.
struct StagedPool_t
{
	uint16_t m_nFreeHead = 0;
	CUtlVector<uint16_t> m_Heads;
	CUtlVector<CountedStringEntry_t> m_Entries;

	~StagedPool_t()
	{
		for ( CountedStringEntry_t &entry : m_Entries )
		{
			if ( entry.m_pString )
				g_pMemAlloc->Free( entry.m_pString );
		}
	}
};

// A text and its terminator; false when the data ends first or the text is
// longer than any saved text can be.
bool GetSavedText( CUtlBuffer &buffer, char *pText )
{
	for ( int n = 0; n < kTextBufferSize; ++n )
	{
		if ( !buffer.Get( &pText[n], 1 ) )
			return false;
		if ( !pText[n] )
			return true;
	}
	return false;
}
} // namespace

bool CCountedStringPool::WriteToBuffer( CUtlBuffer &buffer ) const
{
	if ( m_Elements.Count() <= 1 )
		return true;
	if ( buffer.IsText() )
	{
		// Numbers printed one after another could not be told apart again.
		Warning( "CCountedStringPool: the saved form needs a binary buffer\n" );
		return false;
	}
	buffer.PutUnsignedInt( SAVED_FORM_MAGIC );
	buffer.PutUnsignedShort( m_FreeListStart );
	buffer.PutInt( m_HashTable.Count() );
	for ( uint16_t nHead : m_HashTable )
		buffer.PutUnsignedShort( nHead );
	buffer.PutInt( m_Elements.Count() );
	for ( int i = 1; i < m_Elements.Count(); ++i )
	{
		const CountedStringEntry_t &entry = m_Elements[i];
		const char *pText = entry.m_pString ? entry.m_pString : "";
		if ( strlen( pText ) > size_t( kMaxSavedTextLength ) )
			return false;
		buffer.PutUnsignedShort( entry.m_nNextElement );
		buffer.PutUnsignedChar( entry.m_nReferenceCount );
		buffer.PutString( pText );
	}
	return buffer.IsValid();
}

bool CCountedStringPool::ReadFromBuffer( CUtlBuffer &buffer )
{
	if ( buffer.IsText() )
	{
		Warning( "CCountedStringPool: the saved form needs a binary buffer\n" );
		return false;
	}
	if ( !buffer.IsValid() )
		return false;
	uint32_t nMagic = buffer.GetUnsignedInt();
	if ( !buffer.IsValid() || nMagic != SAVED_FORM_MAGIC )
		return false;

	// Everything is read and checked aside; the live pool changes only for a sound one.
	StagedPool_t staged;
	const char *pDamage = nullptr;
	do
	{
		staged.m_nFreeHead = uint16_t( buffer.GetShort() );
		int nBuckets = buffer.GetInt();
		if ( !buffer.IsValid() )
		{
			pDamage = "it ends inside the header";
			break;
		}
		// Look-ups choose buckets by the hash's low ten bits.
		if ( nBuckets != kBucketCount )
		{
			pDamage = "its bucket count is not 1024";
			break;
		}
		staged.m_Heads.SetCount( nBuckets );
		for ( uint16_t &nHead : staged.m_Heads )
			nHead = uint16_t( buffer.GetShort() );
		int nEntries = buffer.GetInt();
		if ( !buffer.IsValid() )
		{
			pDamage = "it ends inside the bucket heads";
			break;
		}
		if ( nEntries < 1 || nEntries > kMaxEntries )
		{
			pDamage = "its entry count is out of range";
			break;
		}

		staged.m_Entries.AddToTail( CountedStringEntry_t{ nullptr, 0, 0 } );
		char text[kTextBufferSize];
		while ( staged.m_Entries.Count() < nEntries )
		{
			uint16_t nNext = uint16_t( buffer.GetShort() );
			uint8_t nCount = buffer.GetUnsignedChar();
			if ( !buffer.IsValid() || !GetSavedText( buffer, text ) )
			{
				pDamage = "it ends inside an entry, or an entry's text is too long";
				break;
			}
			staged.m_Entries.AddToTail( CountedStringEntry_t{ CopyTextOrDie( text ), nNext, nCount } );
		}
		if ( pDamage )
			break;

		// Every entry after entry 0 belongs to exactly one place: a bucket's chain
		// (in use, in the bucket of its text) or the free list (unused). A link out
		// of range, a cycle, or two paths into one entry would let later look-ups
		// run forever or unlinking corrupt other chains.
		CUtlVector<uint8_t> reached;
		reached.AddMultipleToTail( nEntries );
		auto reach = [&]( uint16_t i ) -> bool {
			if ( i >= nEntries || reached[i] )
				return false;
			reached[i] = 1;
			return true;
		};
		for ( int nBucket = 0; nBucket < nBuckets && !pDamage; ++nBucket )
		{
			for ( uint16_t i = staged.m_Heads[nBucket]; i; i = staged.m_Entries[i].m_nNextElement )
			{
				if ( !reach( i ) )
				{
					pDamage = "a chain leaves the entries or meets itself or another chain";
					break;
				}
				const CountedStringEntry_t &entry = staged.m_Entries[i];
				if ( entry.m_nReferenceCount == 0 || BucketOf( entry.m_pString ) != nBucket )
				{
					pDamage = "a chain holds an unused entry or one from another bucket";
					break;
				}
			}
		}
		if ( pDamage )
			break;
		for ( uint16_t i = staged.m_nFreeHead; i; i = staged.m_Entries[i].m_nNextElement )
		{
			if ( !reach( i ) || staged.m_Entries[i].m_nReferenceCount != 0 )
			{
				pDamage = "the free list leaves the entries, meets a chain or holds an entry in use";
				break;
			}
		}
		if ( pDamage )
			break;
		for ( int i = 1; i < nEntries; ++i )
		{
			if ( !reached[i] )
			{
				pDamage = "an entry is on neither a chain nor the free list";
				break;
			}
		}
	} while ( false );

	if ( pDamage )
	{
		Warning( "CCountedStringPool: not restoring a damaged saved pool (%s)\n", pDamage );
		return false;
	}

	Clear();
	m_HashTable.Swap( staged.m_Heads );
	m_Elements.Swap( staged.m_Entries );   // the staged pool now holds the cleared entry 0
	m_FreeListStart = staged.m_nFreeHead;
	return true;
}
