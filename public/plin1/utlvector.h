// The growable vector: {count; storage}. Elements move as raw bytes when the storage grows.
#pragma once

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include "plin1/utlmemory.h"

// Stops the program when a vector cannot hold what is asked of it. Every insertion passes through
// GrowVector, which checks that the new count fits an int, has EnsureRoom enlarge the storage, and
// only then raises the count. Slots below the count hold constructed elements and those above are
// raw memory, so insertions construct in place and removals destroy before the count drops.
KANVA_NORETURN void UtlVector_FixedMemoryOverflow( int nWanted, int nAllocated );
KANVA_NORETURN void UtlVector_CountOverflow( int nCount, int nAdded );

template <class T, class A = CUtlMemory<T>>
class CUtlVector
{
public:
	explicit CUtlVector( int nGrowSize = 0, int nInitAllocationCount = 0 )
		: m_Size( 0 ), m_Memory( nGrowSize, nInitAllocationCount ) {}
	// The first nNumElements slots of pMemory must already hold constructed elements, because the
	// destructor destroys them like any others.
	CUtlVector( T *pMemory, int nAllocationCount, int nNumElements = 0 )
		: m_Size( nNumElements ), m_Memory( pMemory, nAllocationCount ) {}
	~CUtlVector() { Purge(); }

	CUtlVector( const CUtlVector &other ) : m_Size( 0 ), m_Memory( 0, 0 ) { CopyArray( other.Base(), other.Count() ); }
	CUtlVector &operator=( const CUtlVector &other )
	{
		if ( this != &other )
			CopyArray( other.Base(), other.Count() );
		return *this;
	}

	int Count() const { return m_Size; }
	bool IsEmpty() const { return m_Size == 0; }
	bool IsValidIndex( int i ) const { return i >= 0 && i < m_Size; }
	static int InvalidIndex() { return -1; }
	int NumAllocated() const { return m_Memory.NumAllocated(); }

	T *Base() { return m_Memory.Base(); }
	const T *Base() const { return m_Memory.Base(); }
	T &operator[]( int i ) { return m_Memory[i]; }
	const T &operator[]( int i ) const { return m_Memory[i]; }
	T &Element( int i ) { return m_Memory[i]; }
	const T &Element( int i ) const { return m_Memory[i]; }
	T &Head() { return m_Memory[0]; }
	T &Tail() { return m_Memory[m_Size - 1]; }
	const T &Tail() const { return m_Memory[m_Size - 1]; }
	T *begin() { return Base(); }
	T *end() { return Base() + m_Size; }
	const T *begin() const { return Base(); }
	const T *end() const { return Base() + m_Size; }

	A &Memory() { return m_Memory; }

	void EnsureCapacity( int n ) { m_Memory.EnsureCapacity( n ); }

	int AddToTail() { return InsertBefore( m_Size ); }
	int AddToTail( const T &src ) { return InsertBefore( m_Size, src ); }
	int AddToHead() { return InsertBefore( 0 ); }
	int AddToHead( const T &src ) { return InsertBefore( 0, src ); }

	int InsertBefore( int elem )
	{
		// Growing comes first: ShiftElementsRight expects the raised count. The slot at elem then
		// holds only stale bytes of the element that moved up, so it is constructed over, not
		// assigned or destroyed.
		GrowVector( 1 );
		ShiftElementsRight( elem, 1 );
		new ( &m_Memory[elem] ) T();
		return elem;
	}
	int InsertBefore( int elem, const T &src )
	{
		// src may live inside this vector: copy it before the storage moves.
		T copy( src );
		GrowVector( 1 );
		ShiftElementsRight( elem, 1 );
		new ( &m_Memory[elem] ) T( std::move( copy ) );
		return elem;
	}
	int AddMultipleToTail( int num, const T *pToCopy = nullptr )
	{
		int first = m_Size;
		// pToCopy is read after the storage may have moved, so it must point outside this vector.
		GrowVector( num );
		for ( int i = 0; i < num; ++i )
		{
			if ( pToCopy )
				new ( &m_Memory[first + i] ) T( pToCopy[i] );
			else
				new ( &m_Memory[first + i] ) T();
		}
		return first;
	}
	void CopyArray( const T *pArray, int size )
	{
		// The count drops to 0 but the storage stays, so the copies start at slot 0 and reuse it.
		RemoveAll();
		AddMultipleToTail( size, pArray );
	}

	// Count becomes n; new elements are not initialised (for plain element types).
	void SetCount( int n )
	{
		if ( n > m_Size )
			EnsureRoom( n );
		if ( n == m_Size )
			return;
		if ( n < m_Size )
			DestructRange( n, m_Size );
		m_Size = n;
	}
	void SetCountNonDestructively( int n ) { SetCount( n ); }

	void Remove( int elem )
	{
		m_Memory[elem].~T();
		// The shift needs the old count, so the decrement comes last. With 5 elements, Remove( 1 )
		// moves 5 - 1 - 1 = 3 elements down one slot.
		ShiftElementsLeft( elem, 1 );
		--m_Size;
	}
	// Constant time, but the order changes: the last element's bytes fill the gap, so removing
	// index 1 of a b c d e leaves a e c d. The old last slot is not destroyed, since its element
	// now lives at elem.
	void FastRemove( int elem )
	{
		m_Memory[elem].~T();
		if ( elem != m_Size - 1 )
			memcpy( static_cast<void *>( &m_Memory[elem] ), static_cast<const void *>( &m_Memory[m_Size - 1] ), sizeof( T ) );
		--m_Size;
	}
	void RemoveMultiple( int elem, int num )
	{
		DestructRange( elem, elem + num );
		ShiftElementsLeft( elem, num );
		m_Size -= num;
	}
	void RemoveMultipleFromHead( int num ) { RemoveMultiple( 0, num ); }
	void RemoveMultipleFromTail( int num ) { RemoveMultiple( m_Size - num, num ); }
	bool FindAndRemove( const T &src )
	{
		int i = Find( src );
		if ( i < 0 )
			return false;
		Remove( i );
		return true;
	}
	// Keeps the storage for reuse; Purge also gives that up.
	void RemoveAll()
	{
		DestructRange( 0, m_Size );
		m_Size = 0;
	}
	void Purge()
	{
		RemoveAll();
		m_Memory.Purge();
	}

	int Find( const T &src ) const
	{
		for ( int i = 0; i < m_Size; ++i )
			if ( m_Memory[i] == src )
				return i;
		return -1;
	}
	bool HasElement( const T &src ) const { return Find( src ) >= 0; }

	template <class Less>
	void Sort( Less less ) { std::sort( begin(), end(), less ); }

	void Swap( CUtlVector &other )
	{
		m_Memory.Swap( other.m_Memory );
		std::swap( m_Size, other.m_Size );
	}

protected:
	// Subtracting avoids the overflow being tested for: at a count of 0x7FFFFFF0 there is room for
	// 0xF more, so adding 0x20 is fatal.
	void GrowVector( int num )
	{
		// A wrapped sum would leave the count pointing past the storage.
		if ( num > 0x7FFFFFFF - m_Size ) [[unlikely]]
			UtlVector_CountOverflow( m_Size, num );
		EnsureRoom( m_Size + num );
		m_Size += num;
	}
	// Fixed external memory never grows: running out of it is fatal like any container overflow.
	void EnsureRoom( int n )
	{
		// Grow takes the shortfall, not the total: needing 10 with 8 allocated asks for 2. The
		// capacity is then read again, as Grow may have left it unchanged.
		if ( n > m_Memory.NumAllocated() )
			m_Memory.Grow( n - m_Memory.NumAllocated() );
		if ( n > m_Memory.NumAllocated() ) [[unlikely]]
			UtlVector_FixedMemoryOverflow( n, m_Memory.NumAllocated() );
	}
	// Elements are bytewise movable by contract.
	void ShiftElementsRight( int elem, int num )
	{
		// The count already includes the num new slots, so this is the number of old elements from
		// elem on; 0 when appending.
		int n = m_Size - elem - num;
		if ( n > 0 && num > 0 )
			memmove( static_cast<void *>( &m_Memory[elem + num] ), static_cast<const void *>( &m_Memory[elem] ), size_t( n ) * sizeof( T ) );
	}
	void ShiftElementsLeft( int elem, int num )
	{
		// Here the count still includes the elements being removed, so this is the number behind
		// them; 0 when removing from the tail.
		int n = m_Size - elem - num;
		if ( n > 0 && num > 0 )
			memmove( static_cast<void *>( &m_Memory[elem] ), static_cast<const void *>( &m_Memory[elem + num] ), size_t( n ) * sizeof( T ) );
	}
	void DestructRange( int from, int to )
	{
		// Runs from last to first; an empty range does nothing.
		for ( int i = to - 1; i >= from; --i )
			m_Memory[i].~T();
	}

	int32_t m_Size;
	A m_Memory;
};

// A vector that starts in an inline buffer of N elements and moves to the heap when it outgrows it.
template <class T, int N>
class CUtlVectorFixedGrowable : public CUtlVector<T>
{
public:
	// The base starts with no storage and is pointed at the inline buffer here, before an element
	// can be added.
	CUtlVectorFixedGrowable() { this->m_Memory.SetExternalGrowable( reinterpret_cast<T *>( m_Inline ), N ); }
	CUtlVectorFixedGrowable( const CUtlVectorFixedGrowable & ) = delete;
	CUtlVectorFixedGrowable &operator=( const CUtlVectorFixedGrowable & ) = delete;

private:
	// Raw bytes aligned for T, so no element is constructed until one is added.
	alignas( T ) unsigned char m_Inline[N * sizeof( T )];
};
