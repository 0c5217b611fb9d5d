// Element storage in blocks that are chained and never move: an element's index is
// its address, valid until the storage is purged. It only grows.
#pragma once

#include <cstdint>
#include "plin0/memalloc.h"
#include "plin1/utlcontainer_errors.h"
#include "plin1/utlmemory.h"

template <class T>
class CUtlFixedMemory
{
	struct alignas( 16 ) BlockHeader_t
	{
		BlockHeader_t *m_pNext;
		intptr_t m_nBlockSize;   // elements in this block
	};
	static_assert( alignof( T ) <= 16, "elements follow a 16-byte block header" );

public:
	// Walks every element slot in allocation order.
	struct Iterator_t
	{
		BlockHeader_t *m_pBlockHeader;
		intptr_t m_nIndex;
		bool operator==( const Iterator_t &it ) const { return m_pBlockHeader == it.m_pBlockHeader && m_nIndex == it.m_nIndex; }
	};

	explicit CUtlFixedMemory( int nGrowSize = 0, int nInitAllocationCount = 0 )
		: m_pBlocks( nullptr ), m_nAllocationCount( 0 ), m_nGrowSize( nGrowSize & UTLMEMORY_GROW_SIZE_MASK )
	{
		if ( nInitAllocationCount > 0 )
			Grow( nInitAllocationCount );
	}
	~CUtlFixedMemory() { Purge(); }
	CUtlFixedMemory( const CUtlFixedMemory & ) = delete;
	CUtlFixedMemory &operator=( const CUtlFixedMemory & ) = delete;

	static intptr_t InvalidIndex() { return 0; }
	T &operator[]( intptr_t i ) { return *reinterpret_cast<T *>( i ); }
	const T &operator[]( intptr_t i ) const { return *reinterpret_cast<const T *>( i ); }
	T &Element( intptr_t i ) { return ( *this )[i]; }

	bool IsIdxValid( intptr_t i ) const
	{
		for ( BlockHeader_t *p = m_pBlocks; p; p = p->m_pNext )
		{
			intptr_t first = intptr_t( HeaderToBlock( p ) );
			if ( i >= first && i < first + p->m_nBlockSize * intptr_t( sizeof( T ) ) && ( i - first ) % intptr_t( sizeof( T ) ) == 0 )
				return true;
		}
		return false;
	}

	static Iterator_t InvalidIterator() { return Iterator_t{ nullptr, -1 }; }
	Iterator_t First() const { return m_pBlocks ? Iterator_t{ m_pBlocks, 0 } : InvalidIterator(); }
	Iterator_t Next( const Iterator_t &it ) const
	{
		if ( !it.m_pBlockHeader )
			return InvalidIterator();
		if ( it.m_nIndex + 1 < it.m_pBlockHeader->m_nBlockSize )
			return Iterator_t{ it.m_pBlockHeader, it.m_nIndex + 1 };
		return it.m_pBlockHeader->m_pNext ? Iterator_t{ it.m_pBlockHeader->m_pNext, 0 } : InvalidIterator();
	}
	bool IsValidIterator( const Iterator_t &it ) const { return it.m_pBlockHeader != nullptr; }
	intptr_t GetIndex( const Iterator_t &it ) const
	{
		return intptr_t( HeaderToBlock( it.m_pBlockHeader ) + it.m_nIndex );
	}

	int NumAllocated() const { return m_nAllocationCount; }

	// Adds one block of room for at least num more elements; a block that cannot be
	// had (or counted) is fatal.
	void Grow( int num = 1 )
	{
		if ( num <= 0 )
			return;
		int64_t requested = int64_t( m_nAllocationCount ) + num;
		if ( requested > 0x7FFFFFFF )
			UtlFixedMemory_Overflow();
		int nNewCount = UtlMemoryGrowCount( m_nAllocationCount, m_nGrowSize, int( requested ), int( sizeof( T ) ) );
		if ( nNewCount < requested )
			nNewCount = int( requested );
		int64_t nBlockSize = int64_t( nNewCount ) - m_nAllocationCount;
		auto *pHeader = static_cast<BlockHeader_t *>(
			g_pMemAlloc->Alloc( sizeof( BlockHeader_t ) + size_t( nBlockSize ) * sizeof( T ) ) );
		if ( !pHeader )
			UtlFixedMemory_Overflow();
		pHeader->m_pNext = nullptr;
		pHeader->m_nBlockSize = nBlockSize;
		// New blocks go last, so that walking the slots meets them after the old ones.
		BlockHeader_t **ppLink = &m_pBlocks;
		while ( *ppLink )
			ppLink = &( *ppLink )->m_pNext;
		*ppLink = pHeader;
		m_nAllocationCount = nNewCount;
	}
	void EnsureCapacity( int num )
	{
		if ( num > m_nAllocationCount )
			Grow( num - m_nAllocationCount );
	}
	void Purge()
	{
		for ( BlockHeader_t *p = m_pBlocks; p; )
		{
			BlockHeader_t *pNext = p->m_pNext;
			g_pMemAlloc->Free( p );
			p = pNext;
		}
		m_pBlocks = nullptr;
		m_nAllocationCount = 0;
	}

private:
	static T *HeaderToBlock( BlockHeader_t *p ) { return reinterpret_cast<T *>( p + 1 ); }

	BlockHeader_t *m_pBlocks;
	int m_nAllocationCount;
	int m_nGrowSize;
};
