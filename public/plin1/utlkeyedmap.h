// A sorted map over CUtlSortedTree: nodes {left, right, parent, colour, key, value},
// ordered by a key less function given at construction (operator< when none).
// Duplicate keys are allowed: every insertion adds a node.
#pragma once

#include "utlsortedtree.h"

template <class K, class V>
class CUtlKeyedMap
{
public:
	struct KeyValue_t
	{
		K m_Key;
		V m_Value;
	};
	typedef bool ( *KeyLessFunc_t )( const K &, const K & );
	typedef uint16_t IndexType_t;

	explicit CUtlKeyedMap( KeyLessFunc_t keyLess = nullptr, int nGrowSize = 0, int nInitSize = 0 )
		: m_Tree( nGrowSize, nInitSize ), m_KeyLess( keyLess )
	{
	}

	static uint16_t InvalidIndex() { return CUtlSortedTree<KeyValue_t>::InvalidIndex(); }
	int Count() const { return m_Tree.Count(); }

	uint16_t Insert( const K &key, const V &value )
	{
		KeyValue_t kv{ key, value };
		return m_Tree.Insert( kv, [this]( const KeyValue_t &a, const KeyValue_t &b ) { return Less( a.m_Key, b.m_Key ); } );
	}
	uint16_t Find( const K &key ) const
	{
		uint16_t i = m_Tree.Root();
		while ( i != InvalidIndex() )
		{
			const K &nodeKey = m_Tree.Element( i ).m_Key;
			if ( Less( key, nodeKey ) )
				i = m_Tree.LeftChild( i );
			else if ( Less( nodeKey, key ) )
				i = m_Tree.RightChild( i );
			else
				break;
		}
		return i;
	}
	void RemoveAt( uint16_t i ) { m_Tree.RemoveAt( i ); }
	bool Remove( const K &key )
	{
		uint16_t i = Find( key );
		if ( i == InvalidIndex() )
			return false;
		m_Tree.RemoveAt( i );
		return true;
	}
	void RemoveAll() { m_Tree.RemoveAll(); }
	void Purge() { m_Tree.Purge(); }

	const K &Key( uint16_t i ) const { return m_Tree.Element( i ).m_Key; }
	V &Element( uint16_t i ) { return m_Tree.Element( i ).m_Value; }
	const V &Element( uint16_t i ) const { return m_Tree.Element( i ).m_Value; }
	V &operator[]( uint16_t i ) { return Element( i ); }
	const V &operator[]( uint16_t i ) const { return Element( i ); }

	bool IsValidIndex( uint16_t i ) const { return m_Tree.IsValidIndex( i ); }
	int MaxElement() const { return m_Tree.MaxElement(); }
	uint16_t FirstInorder() const { return m_Tree.FirstInorder(); }
	uint16_t NextInorder( uint16_t i ) const { return m_Tree.NextInorder( i ); }

	CUtlSortedTree<KeyValue_t> &Tree() { return m_Tree; }

private:
	bool Less( const K &a, const K &b ) const { return m_KeyLess ? m_KeyLess( a, b ) : a < b; }

	CUtlSortedTree<KeyValue_t> m_Tree;
	KeyLessFunc_t m_KeyLess;
};
