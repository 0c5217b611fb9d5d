// A red-black tree whose nodes live in one growable array and link each other by
// 16-bit indices (0xFFFF = none), so at most 65535 nodes. Equal elements are allowed;
// a new one goes to the right of its equals. Free nodes are chained through their
// right link; a free node's left link holds its own index.
#pragma once

#include <cstdint>
#include <new>
#include "memalloc.h"
#include "utlcontainer_errors.h"
#include "utlmemory.h"

template <class T>
struct UtlSortedTreeNode_t
{
	uint16_t m_nLeft;
	uint16_t m_nRight;
	uint16_t m_nParent;
	uint16_t m_nTag;   // colour: 0 red, 1 black
	T m_Data;
};

template <class T>
class CUtlSortedTree
{
public:
	typedef uint16_t IndexType_t;
	typedef UtlSortedTreeNode_t<T> Node_t;
	typedef bool ( *LessFunc_t )( const T &, const T & );
	static constexpr uint16_t INVALID_INDEX = 0xFFFF;
	static constexpr uint16_t MAX_NODES = 0xFFFF;
	static constexpr uint16_t RED = 0;
	static constexpr uint16_t BLACK = 1;

	explicit CUtlSortedTree( int nGrowSize = 0, int nInitSize = 0, LessFunc_t lessFunc = nullptr )
		: m_LessFunc( lessFunc ), m_Elements( nGrowSize, nInitSize > MAX_NODES ? MAX_NODES : nInitSize ),
		  m_Root( INVALID_INDEX ), m_NumElements( 0 ), m_FirstFree( INVALID_INDEX ), m_LastAlloc( INVALID_INDEX ),
		  m_pElements( m_Elements.Base() )
	{
	}
	~CUtlSortedTree() { Purge(); }
	CUtlSortedTree( const CUtlSortedTree & ) = delete;
	CUtlSortedTree &operator=( const CUtlSortedTree & ) = delete;

	static uint16_t InvalidIndex() { return INVALID_INDEX; }
	void SetLessFunc( LessFunc_t lessFunc ) { m_LessFunc = lessFunc; }

	int Count() const { return m_NumElements; }
	uint16_t Root() const { return m_Root; }
	uint16_t LeftChild( uint16_t i ) const { return Node( i ).m_nLeft; }
	uint16_t RightChild( uint16_t i ) const { return Node( i ).m_nRight; }
	uint16_t Parent( uint16_t i ) const { return Node( i ).m_nParent; }
	bool IsRed( uint16_t i ) const { return i != INVALID_INDEX && Node( i ).m_nTag == RED; }
	bool IsBlack( uint16_t i ) const { return !IsRed( i ); }
	T &Element( uint16_t i ) { return Node( i ).m_Data; }
	const T &Element( uint16_t i ) const { return Node( i ).m_Data; }
	T &operator[]( uint16_t i ) { return Element( i ); }
	const T &operator[]( uint16_t i ) const { return Element( i ); }

	// Iteration over every node in use, by index: 0 .. MaxElement() - 1, skipping invalid ones.
	int MaxElement() const { return m_LastAlloc == INVALID_INDEX ? 0 : m_LastAlloc + 1; }
	bool IsValidIndex( uint16_t i ) const
	{
		return i != INVALID_INDEX && m_LastAlloc != INVALID_INDEX && i <= m_LastAlloc && i < m_Elements.NumAllocated() &&
			Node( i ).m_nLeft != i;
	}

	// In order.
	uint16_t FirstInorder() const { return m_Root == INVALID_INDEX ? INVALID_INDEX : Leftmost( m_Root ); }
	uint16_t NextInorder( uint16_t i ) const { return Successor( i ); }
	uint16_t LastInorder() const { return m_Root == INVALID_INDEX ? INVALID_INDEX : Rightmost( m_Root ); }
	uint16_t PrevInorder( uint16_t i ) const
	{
		if ( !IsValidIndex( i ) )
			return INVALID_INDEX;
		if ( Node( i ).m_nLeft != INVALID_INDEX )
			return Rightmost( Node( i ).m_nLeft );
		uint16_t p = Node( i ).m_nParent;
		while ( p != INVALID_INDEX && i == Node( p ).m_nLeft )
		{
			i = p;
			p = Node( p ).m_nParent;
		}
		return p;
	}
	// The leftmost node of the right subtree, else the first ancestor reached from a left child.
	uint16_t Successor( uint16_t i ) const
	{
		if ( !IsValidIndex( i ) )
			return INVALID_INDEX;
		if ( Node( i ).m_nRight != INVALID_INDEX )
			return Leftmost( Node( i ).m_nRight );
		uint16_t p = Node( i ).m_nParent;
		while ( p != INVALID_INDEX && i == Node( p ).m_nRight )
		{
			i = p;
			p = Node( p ).m_nParent;
		}
		return p;
	}

	// Searches with the tree's less function, or with any given one.
	uint16_t Find( const T &search ) const { return Lookup( search, m_LessFunc ); }
	template <class L>
	uint16_t Lookup( const T &search, L less ) const
	{
		uint16_t i = m_Root;
		while ( i != INVALID_INDEX )
		{
			if ( less( search, Node( i ).m_Data ) )
				i = Node( i ).m_nLeft;
			else if ( less( Node( i ).m_Data, search ) )
				i = Node( i ).m_nRight;
			else
				break;
		}
		return i;
	}

	uint16_t Insert( const T &insert ) { return Insert( insert, m_LessFunc ); }
	template <class L>
	uint16_t Insert( const T &insert, L less )
	{
		uint16_t parent;
		bool bLeft;
		FindParentForInsert( insert, less, parent, bLeft );
		uint16_t i = AllocateNode( insert );
		AttachNode( i, parent, bLeft );
		return i;
	}

	// The pieces of an insertion, for owners that keep their own order or storage.
	template <class L>
	void FindParentForInsert( const T &insert, L less, uint16_t &parent, bool &bLeft ) const
	{
		parent = INVALID_INDEX;
		bLeft = false;
		for ( uint16_t i = m_Root; i != INVALID_INDEX; )
		{
			parent = i;
			bLeft = less( insert, Node( i ).m_Data );
			i = bLeft ? Node( i ).m_nLeft : Node( i ).m_nRight;
		}
	}
	uint16_t AllocateNode( const T &element )
	{
		uint16_t i;
		if ( m_FirstFree != INVALID_INDEX )
		{
			i = m_FirstFree;
			m_FirstFree = Node( i ).m_nRight;
		}
		else
		{
			uint32_t next = m_LastAlloc == INVALID_INDEX ? 0 : uint32_t( m_LastAlloc ) + 1;
			// 0xFFFF is the invalid index: the 65536th node has nowhere to go.
			if ( next >= MAX_NODES )
				UtlSortedTree_IndexOverflow();
			if ( int64_t( next ) >= m_Elements.NumAllocated() )
			{
				m_Elements.Grow( 1 );
				if ( !m_Elements.Base() || int64_t( next ) >= m_Elements.NumAllocated() )
					UtlSortedTree_MemoryOverflow();
			}
			i = uint16_t( next );
			m_LastAlloc = i;
		}
		m_pElements = m_Elements.Base();
		new ( &Node( i ).m_Data ) T( element );
		return i;
	}
	void AttachNode( uint16_t i, uint16_t parent, bool bLeft )
	{
		Node_t &n = Node( i );
		n.m_nParent = parent;
		n.m_nLeft = INVALID_INDEX;
		n.m_nRight = INVALID_INDEX;
		n.m_nTag = RED;
		if ( parent == INVALID_INDEX )
			m_Root = i;
		else if ( bLeft )
			Node( parent ).m_nLeft = i;
		else
			Node( parent ).m_nRight = i;
		++m_NumElements;
		FixAfterInsert( i );
	}

	void RemoveAt( uint16_t z );
	bool Remove( const T &search )
	{
		uint16_t i = Find( search );
		if ( i == INVALID_INDEX )
			return false;
		RemoveAt( i );
		return true;
	}

	// Every node in use goes onto the free list; the storage stays.
	void ReleaseAllNodes()
	{
		for ( int i = 0; i < MaxElement(); ++i )
		{
			if ( !IsValidIndex( uint16_t( i ) ) )
				continue;
			Node( uint16_t( i ) ).m_Data.~T();
			FreeNode( uint16_t( i ) );
		}
		m_Root = INVALID_INDEX;
		m_NumElements = 0;
	}
	void RemoveAll() { ReleaseAllNodes(); }
	// Empties the tree and releases its storage.
	void Purge()
	{
		ReleaseAllNodes();
		m_FirstFree = INVALID_INDEX;
		m_LastAlloc = INVALID_INDEX;
		m_Elements.Purge();
		m_pElements = nullptr;
	}

	CUtlMemory<Node_t> &Memory() { return m_Elements; }

private:
	Node_t &Node( uint16_t i ) { return m_Elements[i]; }
	const Node_t &Node( uint16_t i ) const { return m_Elements[i]; }

	uint16_t Leftmost( uint16_t i ) const
	{
		while ( Node( i ).m_nLeft != INVALID_INDEX )
			i = Node( i ).m_nLeft;
		return i;
	}
	uint16_t Rightmost( uint16_t i ) const
	{
		while ( Node( i ).m_nRight != INVALID_INDEX )
			i = Node( i ).m_nRight;
		return i;
	}
	void SetColour( uint16_t i, uint16_t colour )
	{
		if ( i != INVALID_INDEX )
			Node( i ).m_nTag = colour;
	}
	void FreeNode( uint16_t i )
	{
		Node( i ).m_nLeft = i;
		Node( i ).m_nRight = m_FirstFree;
		m_FirstFree = i;
	}
	// Puts `with` where `i` hangs from its parent (or at the root).
	void ReplaceChild( uint16_t i, uint16_t with )
	{
		uint16_t p = Node( i ).m_nParent;
		if ( p == INVALID_INDEX )
			m_Root = with;
		else if ( Node( p ).m_nLeft == i )
			Node( p ).m_nLeft = with;
		else
			Node( p ).m_nRight = with;
		if ( with != INVALID_INDEX )
			Node( with ).m_nParent = p;
	}
	void RotateLeft( uint16_t x )
	{
		uint16_t y = Node( x ).m_nRight;
		Node( x ).m_nRight = Node( y ).m_nLeft;
		if ( Node( y ).m_nLeft != INVALID_INDEX )
			Node( Node( y ).m_nLeft ).m_nParent = x;
		ReplaceChild( x, y );
		Node( y ).m_nLeft = x;
		Node( x ).m_nParent = y;
	}
	void RotateRight( uint16_t x )
	{
		uint16_t y = Node( x ).m_nLeft;
		Node( x ).m_nLeft = Node( y ).m_nRight;
		if ( Node( y ).m_nRight != INVALID_INDEX )
			Node( Node( y ).m_nRight ).m_nParent = x;
		ReplaceChild( x, y );
		Node( y ).m_nRight = x;
		Node( x ).m_nParent = y;
	}
	void FixAfterInsert( uint16_t x );
	void FixAfterRemove( uint16_t x, uint16_t xParent );

	LessFunc_t m_LessFunc;
	CUtlMemory<Node_t> m_Elements;
	uint16_t m_Root;
	uint16_t m_NumElements;
	uint16_t m_FirstFree;
	uint16_t m_LastAlloc;
	Node_t *m_pElements;   // the first node, for debuggers
};

template <class T>
void CUtlSortedTree<T>::FixAfterInsert( uint16_t x )
{
	while ( x != m_Root && IsRed( Node( x ).m_nParent ) )
	{
		uint16_t p = Node( x ).m_nParent;
		uint16_t g = Node( p ).m_nParent;   // exists: a red node is never the root
		if ( p == Node( g ).m_nLeft )
		{
			uint16_t uncle = Node( g ).m_nRight;
			if ( IsRed( uncle ) )
			{
				SetColour( p, BLACK );
				SetColour( uncle, BLACK );
				SetColour( g, RED );
				x = g;
				continue;
			}
			if ( x == Node( p ).m_nRight )
			{
				x = p;
				RotateLeft( x );
				p = Node( x ).m_nParent;
			}
			SetColour( p, BLACK );
			SetColour( g, RED );
			RotateRight( g );
		}
		else
		{
			uint16_t uncle = Node( g ).m_nLeft;
			if ( IsRed( uncle ) )
			{
				SetColour( p, BLACK );
				SetColour( uncle, BLACK );
				SetColour( g, RED );
				x = g;
				continue;
			}
			if ( x == Node( p ).m_nLeft )
			{
				x = p;
				RotateRight( x );
				p = Node( x ).m_nParent;
			}
			SetColour( p, BLACK );
			SetColour( g, RED );
			RotateLeft( g );
		}
	}
	SetColour( m_Root, BLACK );
}

template <class T>
void CUtlSortedTree<T>::RemoveAt( uint16_t z )
{
	if ( !IsValidIndex( z ) )
		return;
	uint16_t x, xParent;
	uint16_t removedColour;
	if ( Node( z ).m_nLeft == INVALID_INDEX || Node( z ).m_nRight == INVALID_INDEX )
	{
		// At most one child: it takes z's place.
		x = Node( z ).m_nLeft != INVALID_INDEX ? Node( z ).m_nLeft : Node( z ).m_nRight;
		xParent = Node( z ).m_nParent;
		removedColour = Node( z ).m_nTag;
		ReplaceChild( z, x );
	}
	else
	{
		// Two children: the successor y takes z's place and colour; y's own slot is what
		// the tree loses.
		uint16_t y = Leftmost( Node( z ).m_nRight );
		removedColour = Node( y ).m_nTag;
		x = Node( y ).m_nRight;
		if ( Node( y ).m_nParent == z )
			xParent = y;
		else
		{
			xParent = Node( y ).m_nParent;
			ReplaceChild( y, x );
			Node( y ).m_nRight = Node( z ).m_nRight;
			Node( Node( y ).m_nRight ).m_nParent = y;
		}
		ReplaceChild( z, y );
		Node( y ).m_nLeft = Node( z ).m_nLeft;
		Node( Node( y ).m_nLeft ).m_nParent = y;
		Node( y ).m_nTag = Node( z ).m_nTag;
	}
	if ( removedColour == BLACK )
		FixAfterRemove( x, xParent );
	Node( z ).m_Data.~T();
	FreeNode( z );
	--m_NumElements;
}

template <class T>
void CUtlSortedTree<T>::FixAfterRemove( uint16_t x, uint16_t xParent )
{
	while ( x != m_Root && IsBlack( x ) )
	{
		if ( x == Node( xParent ).m_nLeft )
		{
			uint16_t w = Node( xParent ).m_nRight;
			if ( IsRed( w ) )
			{
				SetColour( w, BLACK );
				SetColour( xParent, RED );
				RotateLeft( xParent );
				w = Node( xParent ).m_nRight;
			}
			if ( IsBlack( Node( w ).m_nLeft ) && IsBlack( Node( w ).m_nRight ) )
			{
				SetColour( w, RED );
				x = xParent;
				xParent = Node( x ).m_nParent;
			}
			else
			{
				if ( IsBlack( Node( w ).m_nRight ) )
				{
					SetColour( Node( w ).m_nLeft, BLACK );
					SetColour( w, RED );
					RotateRight( w );
					w = Node( xParent ).m_nRight;
				}
				SetColour( w, Node( xParent ).m_nTag );
				SetColour( xParent, BLACK );
				SetColour( Node( w ).m_nRight, BLACK );
				RotateLeft( xParent );
				x = m_Root;
			}
		}
		else
		{
			uint16_t w = Node( xParent ).m_nLeft;
			if ( IsRed( w ) )
			{
				SetColour( w, BLACK );
				SetColour( xParent, RED );
				RotateRight( xParent );
				w = Node( xParent ).m_nLeft;
			}
			if ( IsBlack( Node( w ).m_nLeft ) && IsBlack( Node( w ).m_nRight ) )
			{
				SetColour( w, RED );
				x = xParent;
				xParent = Node( x ).m_nParent;
			}
			else
			{
				if ( IsBlack( Node( w ).m_nLeft ) )
				{
					SetColour( Node( w ).m_nRight, BLACK );
					SetColour( w, RED );
					RotateLeft( w );
					w = Node( xParent ).m_nLeft;
				}
				SetColour( w, Node( xParent ).m_nTag );
				SetColour( xParent, BLACK );
				SetColour( Node( w ).m_nLeft, BLACK );
				RotateRight( xParent );
				x = m_Root;
			}
		}
	}
	SetColour( x, BLACK );
}
