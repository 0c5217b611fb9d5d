// Element storage in blocks of a fixed power-of-two size, addressed by index
// (block = index >> shift, slot = index & mask): elements never move when it grows.
// Elements are raw storage, as in CUtlMemory. Growth past the index range is fatal.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include "plin0/memalloc.h"
#include "plin1/utlcontainer_errors.h"

template <class T, class I = int>
class CUtlBlockMemory
{
public:
	// nGrowSize: elements per block, rounded up to a power of two (0: about 128 bytes).
	explicit CUtlBlockMemory( int nGrowSize = 0, int nInitAllocationCount = 0 )
		: m_pMemory( nullptr ), m_nBlocks( 0 )
	{
		int nPerBlock = nGrowSize > 0 ? nGrowSize : int( ( 127 + sizeof( T ) ) / sizeof( T ) );
		int nShift = 0;
		while ( ( 1 << nShift ) < nPerBlock && nShift < 26 )
			++nShift;
		m_nIndexShift = unsigned( nShift );
		m_nIndexMask = ( 1u << nShift ) - 1;
		if ( nInitAllocationCount > 0 )
			Grow( nInitAllocationCount );
	}
	~CUtlBlockMemory() { Purge(); }
	CUtlBlockMemory( const CUtlBlockMemory & ) = delete;
	CUtlBlockMemory &operator=( const CUtlBlockMemory & ) = delete;

	static I InvalidIndex() { return I( -1 ); }
	T &operator[]( I i ) { return m_pMemory[int64_t( i ) >> m_nIndexShift][int64_t( i ) & m_nIndexMask]; }
	const T &operator[]( I i ) const { return m_pMemory[int64_t( i ) >> m_nIndexShift][int64_t( i ) & m_nIndexMask]; }
	T &Element( I i ) { return ( *this )[i]; }
	bool IsIdxValid( I i ) const { return int64_t( i ) >= 0 && int64_t( i ) < NumAllocated(); }

	int64_t NumAllocated() const { return int64_t( m_nBlocks ) << m_nIndexShift; }
	int ElementsPerBlock() const { return int( m_nIndexMask ) + 1; }
	int NumBlocks() const { return m_nBlocks; }

	// Room for at least num more elements, in whole blocks.
	void Grow( int num = 1 )
	{
		if ( num <= 0 )
			return;
		int64_t nNeeded = NumAllocated() + num;
		int64_t nBlocks = ( nNeeded + m_nIndexMask ) >> m_nIndexShift;
		// Every element must stay addressable by a non-negative index of I.
		if ( ( nBlocks << m_nIndexShift ) - 1 > int64_t( std::numeric_limits<I>::max() ) || nBlocks > 0x7FFFFFFF )
			UtlBlockMemory_Overflow();
		auto **ppBlocks = static_cast<T **>( m_pMemory ? g_pMemAlloc->Realloc( m_pMemory, size_t( nBlocks ) * sizeof( T * ) )
													   : g_pMemAlloc->Alloc( size_t( nBlocks ) * sizeof( T * ) ) );
		if ( !ppBlocks )
			UtlBlockMemory_Overflow();
		m_pMemory = ppBlocks;
		size_t nBlockBytes = size_t( ElementsPerBlock() ) * sizeof( T );
		for ( int64_t b = m_nBlocks; b < nBlocks; ++b )
		{
			m_pMemory[b] = static_cast<T *>( g_pMemAlloc->Alloc( nBlockBytes ) );
			if ( !m_pMemory[b] )
				UtlBlockMemory_Overflow();
			m_nBlocks = int( b + 1 );
		}
	}
	void EnsureCapacity( int64_t num )
	{
		if ( num > NumAllocated() )
			Grow( int( num - NumAllocated() ) );
	}
	void Purge()
	{
		for ( int b = 0; b < m_nBlocks; ++b )
			g_pMemAlloc->Free( m_pMemory[b] );
		g_pMemAlloc->Free( m_pMemory );
		m_pMemory = nullptr;
		m_nBlocks = 0;
	}

private:
	T **m_pMemory;
	int m_nBlocks;
	// Unsigned: a signed 5-bit field would turn shifts of 16 and more negative.
	unsigned m_nIndexMask : 27;
	unsigned m_nIndexShift : 5;
};
