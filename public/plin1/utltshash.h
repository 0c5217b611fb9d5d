// A thread-safe find-or-insert hash table. Entries are never removed one by one and
// never move, so an entry's address is a stable handle. Each bucket keeps one chain:
// new entries go to its front (newest head) under the bucket's write lock; a commit
// moves the committed head up to the newest head, and from then on those entries are
// found without any lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include "plin1/mempool.h"
#include "plin0/threadtools.h"

// Makes the data of an entry that is being inserted, in place.
template <class Data>
class ITSHashConstructor
{
public:
	virtual void Construct( Data *pElement ) = 0;

protected:
	~ITSHashConstructor() = default;
};

// Default hashing: the key's bytes (FNV-1a) and byte equality.
template <class Key>
struct CUtlTSHashGenericHash
{
	static uint32_t Hash( const Key &key )
	{
		const auto *p = reinterpret_cast<const uint8_t *>( &key );
		uint32_t h = 2166136261u;
		for ( size_t i = 0; i < sizeof( Key ); ++i )
			h = ( h ^ p[i] ) * 16777619u;
		return h;
	}
	static bool Compare( const Key &a, const Key &b ) { return memcmp( &a, &b, sizeof( Key ) ) == 0; }
};

template <class Data, int BUCKET_COUNT, class Key = intptr_t, class HashFuncs = CUtlTSHashGenericHash<Key>, int ALIGNMENT = 0>
class CUtlTSHashTable
{
	static_assert( BUCKET_COUNT > 0 && ( BUCKET_COUNT & ( BUCKET_COUNT - 1 ) ) == 0, "bucket count is a power of two" );

public:
	typedef intptr_t UtlTSHashHandle_t;

	struct HashFixedData_t
	{
		Key m_uiKey;
		HashFixedData_t *m_pNext;
		Data m_Data;
	};

	explicit CUtlTSHashTable( int nEntriesPerBlob = 128 )
		: m_EntryMemory( int( sizeof( HashFixedData_t ) ), nEntriesPerBlob, ALIGNMENT ? ALIGNMENT : int( alignof( HashFixedData_t ) ),
			  CUtlMemoryPoolBase::GROW_SLOW, "CUtlTSHashTable" ),
		  m_bNeedsCommit( 0 )
	{
		for ( Bucket_t &b : m_aBuckets )
		{
			b.m_pFirst = nullptr;
			b.m_pFirstUncommitted = nullptr;
		}
	}
	~CUtlTSHashTable() { RemoveAll(); }
	CUtlTSHashTable( const CUtlTSHashTable & ) = delete;
	CUtlTSHashTable &operator=( const CUtlTSHashTable & ) = delete;

	static UtlTSHashHandle_t InvalidHandle() { return 0; }
	static int BucketOf( const Key &key ) { return int( HashFuncs::Hash( key ) & ( BUCKET_COUNT - 1 ) ); }

	UtlTSHashHandle_t Find( const Key &key )
	{
		Bucket_t &b = m_aBuckets[BucketOf( key )];
		HashFixedData_t *pCommitted = Load( &b.m_pFirst );
		if ( HashFixedData_t *p = FindInChain( pCommitted, nullptr, key ) )
			return UtlTSHashHandle_t( p );
		if ( !Load( &b.m_pFirstUncommitted ) )
			return InvalidHandle();
		b.m_Lock.LockForRead();
		HashFixedData_t *p = FindInChain( Load( &b.m_pFirstUncommitted ), Load( &b.m_pFirst ), key );
		b.m_Lock.UnlockRead();
		return UtlTSHashHandle_t( p );
	}

	// The entry of the key; when there is none, one is made and its data built by pConstructor.
	UtlTSHashHandle_t Insert( const Key &key, ITSHashConstructor<Data> *pConstructor )
	{
		if ( UtlTSHashHandle_t h = Find( key ) )
			return h;
		Bucket_t &b = m_aBuckets[BucketOf( key )];
		b.m_Lock.LockForWrite();
		// Another thread may have inserted the key since the look above, and a commit
		// may have moved that entry into the committed part meanwhile: look at the
		// whole chain.
		if ( HashFixedData_t *p = FindInChain( Load( &b.m_pFirstUncommitted ), nullptr, key ) )
		{
			b.m_Lock.UnlockWrite();
			return UtlTSHashHandle_t( p );
		}
		__atomic_store_n( &m_bNeedsCommit, uint8_t( 1 ), __ATOMIC_RELAXED );
		auto *pEntry = static_cast<HashFixedData_t *>( m_EntryMemory.Alloc() );
		if ( !pEntry )
		{
			b.m_Lock.UnlockWrite();
			return InvalidHandle();
		}
		new ( &pEntry->m_uiKey ) Key( key );
		new ( &pEntry->m_Data ) Data();
		pEntry->m_pNext = Load( &b.m_pFirstUncommitted );
		__atomic_store_n( &b.m_pFirstUncommitted, pEntry, __ATOMIC_RELEASE );
		if ( pConstructor )
			pConstructor->Construct( &pEntry->m_Data );
		b.m_Lock.UnlockWrite();
		return UtlTSHashHandle_t( pEntry );
	}
	UtlTSHashHandle_t Insert( const Key &key, const Data &data )
	{
		struct CopyConstructor_t final : ITSHashConstructor<Data>
		{
			explicit CopyConstructor_t( const Data &d ) : m_Data( d ) {}
			void Construct( Data *pElement ) override { *pElement = m_Data; }
			const Data &m_Data;
		} ctor( data );
		return Insert( key, &ctor );
	}

	Data &Element( UtlTSHashHandle_t h ) { return reinterpret_cast<HashFixedData_t *>( h )->m_Data; }
	const Key &GetID( UtlTSHashHandle_t h ) const { return reinterpret_cast<const HashFixedData_t *>( h )->m_uiKey; }

	// Makes every entry inserted so far visible to lock-free lookups.
	void Commit()
	{
		for ( Bucket_t &b : m_aBuckets )
		{
			b.m_Lock.LockForRead();
			__atomic_store_n( &b.m_pFirst, Load( &b.m_pFirstUncommitted ), __ATOMIC_RELEASE );
			b.m_Lock.UnlockRead();
		}
		__atomic_store_n( &m_bNeedsCommit, uint8_t( 0 ), __ATOMIC_RELAXED );
	}

	// Destroys every entry; nobody may hold or look up entries meanwhile.
	void RemoveAll()
	{
		__atomic_store_n( &m_bNeedsCommit, uint8_t( 0 ), __ATOMIC_RELAXED );
		if ( m_EntryMemory.Count() == 0 )
			return;
		for ( Bucket_t &b : m_aBuckets )
		{
			b.m_Lock.LockForWrite();
			for ( HashFixedData_t *p = Load( &b.m_pFirstUncommitted ); p; p = p->m_pNext )
			{
				p->m_Data.~Data();
				p->m_uiKey.~Key();
			}
			__atomic_store_n( &b.m_pFirst, static_cast<HashFixedData_t *>( nullptr ), __ATOMIC_RELEASE );
			__atomic_store_n( &b.m_pFirstUncommitted, static_cast<HashFixedData_t *>( nullptr ), __ATOMIC_RELEASE );
			b.m_Lock.UnlockWrite();
		}
		m_EntryMemory.Purge();
	}

	int Count() const { return m_EntryMemory.Count(); }
	bool NeedsCommit() const { return __atomic_load_n( &m_bNeedsCommit, __ATOMIC_RELAXED ) != 0; }

private:
	struct Bucket_t
	{
		CThreadSpinRWLock m_Lock;
		HashFixedData_t *m_pFirst;              // committed head
		HashFixedData_t *m_pFirstUncommitted;   // newest head
	};

	static HashFixedData_t *Load( HashFixedData_t *const *pp ) { return __atomic_load_n( pp, __ATOMIC_ACQUIRE ); }
	static HashFixedData_t *FindInChain( HashFixedData_t *pFrom, HashFixedData_t *pStop, const Key &key )
	{
		for ( HashFixedData_t *p = pFrom; p && p != pStop; p = p->m_pNext )
			if ( HashFuncs::Compare( p->m_uiKey, key ) )
				return p;
		return nullptr;
	}

	CUtlMemoryPoolBase m_EntryMemory;
	Bucket_t m_aBuckets[BUCKET_COUNT];
	uint8_t m_bNeedsCommit;
};
