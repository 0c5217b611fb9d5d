// Element storage of the growable containers, and the one growth rule they share.
#pragma once

#include <cstring>
#include <new>
#include <utility>
#include "plin0/memalloc.h"

// Bits of the grow word above the grow size.
#define UTLMEMORY_GROW_SIZE_MASK 0x3FFFFFFF
#define UTLMEMORY_EXTERNAL_FIXED 0x40000000           // lent memory: never grown or freed
#define UTLMEMORY_EXTERNAL_GROWABLE ( int( 0x80000000u ) )   // inline memory: copied to the heap at first growth

// New allocation count for a container of allocationCount elements that needs
// room for `requested`; growSize 0 doubles from about 32 bytes.
int UtlMemoryGrowCount( int allocationCount, int growSize, int requested, int bytesPerItem );

// Element-size independent forms of grow and purge.
void UtlMemory_Grow( void **ppMemory, int *pAllocationCount, int *pGrowWord, int nGrowBy, int nBytesPerItem );
void UtlMemory_Purge( void **ppMemory, int *pAllocationCount, int nGrowWord );
void UtlMemory_PurgeOwned( void **ppMemory, int *pAllocationCount );

// The module's own file name.
const char *GetModuleBinaryName();

template <class T>
class CUtlMemory
{
public:
	explicit CUtlMemory( int nGrowSize = 0, int nInitAllocationCount = 0 )
		: m_pMemory( nullptr ), m_nAllocationCount( 0 ), m_nGrowSize( nGrowSize & UTLMEMORY_GROW_SIZE_MASK )
	{
		if ( nInitAllocationCount > 0 )
			Grow( nInitAllocationCount );
	}
	// Fixed external memory: never grown or freed.
	CUtlMemory( T *pMemory, int nElements )
		: m_pMemory( pMemory ), m_nAllocationCount( nElements ), m_nGrowSize( UTLMEMORY_EXTERNAL_FIXED ) {}
	~CUtlMemory() { Purge(); }

	CUtlMemory( const CUtlMemory & ) = delete;
	CUtlMemory &operator=( const CUtlMemory & ) = delete;

	// Memory that lives inside the owner (an inline buffer): left behind at the first growth.
	void SetExternalGrowable( T *pMemory, int nElements )
	{
		Purge();
		m_pMemory = pMemory;
		m_nAllocationCount = nElements;
		m_nGrowSize = UTLMEMORY_EXTERNAL_GROWABLE;
	}
	void SetExternalFixed( T *pMemory, int nElements )
	{
		Purge();
		m_pMemory = pMemory;
		m_nAllocationCount = nElements;
		m_nGrowSize = UTLMEMORY_EXTERNAL_FIXED;
	}

	T *Base() { return m_pMemory; }
	const T *Base() const { return m_pMemory; }
	T &operator[]( int i ) { return m_pMemory[i]; }
	const T &operator[]( int i ) const { return m_pMemory[i]; }
	int NumAllocated() const { return m_nAllocationCount; }
	int GrowWord() const { return m_nGrowSize; }
	bool IsExternallyAllocated() const { return unsigned( m_nGrowSize ) >= 0x40000000u; }
	bool IsReadOnly() const { return ( m_nGrowSize & UTLMEMORY_EXTERNAL_FIXED ) != 0; }

	void Grow( int n = 1 )
	{
		void *p = m_pMemory;
		UtlMemory_Grow( &p, &m_nAllocationCount, &m_nGrowSize, n, int( sizeof( T ) ) );
		m_pMemory = static_cast<T *>( p );
	}
	void EnsureCapacity( int n )
	{
		if ( n > m_nAllocationCount )
			Grow( n - m_nAllocationCount );
	}
	void Purge()
	{
		void *p = m_pMemory;
		UtlMemory_Purge( &p, &m_nAllocationCount, m_nGrowSize );
		m_pMemory = static_cast<T *>( p );
	}
	void Swap( CUtlMemory &other )
	{
		std::swap( m_pMemory, other.m_pMemory );
		std::swap( m_nAllocationCount, other.m_nAllocationCount );
		std::swap( m_nGrowSize, other.m_nGrowSize );
	}

	T *m_pMemory;
	int32_t m_nAllocationCount;
	int32_t m_nGrowSize;
};
