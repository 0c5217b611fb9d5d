// A multimap from keys to values over the sorted tree, ordered by a less-than
// function on the keys given at construction. Inserting always adds a node, so
// equal keys may be present more than once; Find answers one of them.
#pragma once

#include "plin1/utlsortedtree.h"

template <class K, class V>
struct UtlKeyedMapPair_t
{
	K m_Key;
	V m_Value;
};

template <class K, class V>
class CUtlKeyedMap
{
public:
	typedef bool ( *KeyLessFunc_t )( const K &, const K & );
	typedef UtlKeyedMapPair_t<K, V> Pair_t;
	typedef CUtlSortedTree<Pair_t> Tree_t;

	explicit CUtlKeyedMap( KeyLessFunc_t pfnLess, int nGrowSize = 0, int nInitialNodes = 0 )
		: m_Tree( nGrowSize, nInitialNodes ), m_KeyLess( pfnLess ) {}

	static constexpr uint16_t InvalidIndex() { return Tree_t::InvalidIndex(); }

	uint16_t Insert( const K &key, const V &value ) { return m_Tree.Insert( Pair_t{ key, value }, Less_t{ m_KeyLess } ); }
	uint16_t Find( const K &key ) const { return m_Tree.Lookup( key, Less_t{ m_KeyLess } ); }
	// Nodes go back to the free list; the storage stays for the next inserts.
	void RemoveAll() { m_Tree.RemoveAll(); }
	void Purge() { m_Tree.Purge(); }

	uint16_t Count() const { return m_Tree.Count(); }
	bool IsValidIndex( uint16_t i ) const { return m_Tree.IsValidIndex( i ); }
	const K &Key( uint16_t i ) const { return m_Tree.Element( i ).m_Key; }
	V &Element( uint16_t i ) { return m_Tree.Element( i ).m_Value; }
	const V &Element( uint16_t i ) const { return m_Tree.Element( i ).m_Value; }
	V &operator[]( uint16_t i ) { return Element( i ); }
	const V &operator[]( uint16_t i ) const { return Element( i ); }

	uint16_t FirstInorder() const { return m_Tree.FirstInorder(); }
	uint16_t NextInorder( uint16_t i ) const { return m_Tree.Successor( i ); }

	const Tree_t &Tree() const { return m_Tree; }

private:
	// Orders pairs by their keys, and a bare key against a pair, for searches without a value.
	struct Less_t
	{
		KeyLessFunc_t m_pfn;
		bool operator()( const Pair_t &a, const Pair_t &b ) const { return m_pfn( a.m_Key, b.m_Key ); }
		bool operator()( const K &a, const Pair_t &b ) const { return m_pfn( a, b.m_Key ); }
		bool operator()( const Pair_t &a, const K &b ) const { return m_pfn( a.m_Key, b ); }
	};

	Tree_t m_Tree;
	KeyLessFunc_t m_KeyLess;
};
