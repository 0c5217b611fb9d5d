// A red-black tree whose nodes live in one growable array and are linked by
// 16-bit indices (0xFFFF = none), so a tree of up to 65535 elements costs
// eight bytes of links per element and survives the array moving in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include "plin0/memalloc.h"
#include "plin1/utlcontainer_errors.h"
#include "plin1/utlmemory.h"

#define UTLSORTEDTREE_INVALID_INDEX ( uint16_t( 0xFFFF ) )
// 0xFFFF is "none", so it can never be a node.
#define UTLSORTEDTREE_MAX_NODES 65535

// Reallocates the node storage to exactly nCount nodes, honouring the grow
// word's external-memory bits; a fatal overflow when the memory cannot grow.
void UtlSortedTree_SetNodeCount( void **ppMemory, int *pAllocationCount, int *pGrowWord, int nCount, int nBytesPerNode );
// One node more than allocated, by the container growth rule, capped at the index range.
void UtlSortedTree_GrowNodes( void **ppMemory, int *pAllocationCount, int *pGrowWord, int nBytesPerNode );

template <class T>
struct UtlSortedTreeNode_t
{
	uint16_t m_Left;
	uint16_t m_Right;
	uint16_t m_Parent;
	uint16_t m_Colour;   // 0 red, 1 black
	T m_Element;
};

template <class T>
class CUtlSortedTree
{
public:
	typedef bool ( *LessFunc_t )( const T &, const T & );
	typedef UtlSortedTreeNode_t<T> Node_t;

	enum
	{
		RED = 0,
		BLACK = 1,
	};

	static constexpr uint16_t InvalidIndex() { return UTLSORTEDTREE_INVALID_INDEX; }

	explicit CUtlSortedTree( int nGrowSize = 0, int nInitialNodes = 0, LessFunc_t pfnLess = nullptr )
		: m_LessFunc( pfnLess ), m_Nodes( nGrowSize, 0 ), m_Root( InvalidIndex() ), m_NumElements( 0 ),
		  m_FirstFree( InvalidIndex() ), m_LastAlloc( InvalidIndex() ), m_pElements( nullptr )
	{
		if ( nInitialNodes > 0 )
		{
			CMemAllocSystemInitialize();
			SetNodeStorage( nInitialNodes < UTLSORTEDTREE_MAX_NODES ? nInitialNodes : UTLSORTEDTREE_MAX_NODES );
		}
	}
	~CUtlSortedTree() { Purge(); }

	CUtlSortedTree( const CUtlSortedTree & ) = delete;
	CUtlSortedTree &operator=( const CUtlSortedTree & ) = delete;

	void SetLessFunc( LessFunc_t pfnLess ) { m_LessFunc = pfnLess; }
	LessFunc_t GetLessFunc() const { return m_LessFunc; }

	uint16_t Root() const { return m_Root; }
	uint16_t Count() const { return m_NumElements; }
	int NumAllocated() const { return m_Nodes.NumAllocated(); }
	uint16_t FirstFree() const { return m_FirstFree; }
	uint16_t LastAllocated() const { return m_LastAlloc; }

	// A node in use: in range, allocated, and not on the free list (whose nodes point their left link at themselves).
	bool IsValidIndex( uint16_t i ) const
	{
		return i != InvalidIndex() && m_LastAlloc != InvalidIndex() && i <= m_LastAlloc && int( i ) < m_Nodes.NumAllocated() &&
			m_Nodes[i].m_Left != i;
	}

	T &Element( uint16_t i ) { return m_Nodes[i].m_Element; }
	const T &Element( uint16_t i ) const { return m_Nodes[i].m_Element; }
	T &operator[]( uint16_t i ) { return Element( i ); }
	const T &operator[]( uint16_t i ) const { return Element( i ); }

	uint16_t LeftChild( uint16_t i ) const { return m_Nodes[i].m_Left; }
	uint16_t RightChild( uint16_t i ) const { return m_Nodes[i].m_Right; }
	uint16_t Parent( uint16_t i ) const { return m_Nodes[i].m_Parent; }
	bool IsRed( uint16_t i ) const { return i != InvalidIndex() && m_Nodes[i].m_Colour == RED; }
	bool IsBlack( uint16_t i ) const { return !IsRed( i ); }

	// less( a, b ) answers whether a orders before b; the searched value may be of
	// another type than the elements as long as less takes it on either side.
	template <class S, class Less>
	uint16_t Lookup( const S &search, Less less ) const
	{
		uint16_t i = m_Root;
		while ( i != InvalidIndex() )
		{
			const T &elem = m_Nodes[i].m_Element;
			if ( less( search, elem ) )
				i = m_Nodes[i].m_Left;
			else if ( less( elem, search ) )
				i = m_Nodes[i].m_Right;
			else
				break;
		}
		return i;
	}
	uint16_t Lookup( const T &search ) const { return Lookup( search, m_LessFunc ); }
	uint16_t Find( const T &search ) const { return Lookup( search, m_LessFunc ); }

	// Equal elements go to the right, so they follow the ones already present in order.
	template <class Less>
	uint16_t FindParentForInsert( const T &elem, bool *pbLeftChild, Less less ) const
	{
		uint16_t parent = InvalidIndex();
		bool bLeft = false;
		for ( uint16_t i = m_Root; i != InvalidIndex(); )
		{
			parent = i;
			bLeft = less( elem, m_Nodes[i].m_Element );
			i = bLeft ? m_Nodes[i].m_Left : m_Nodes[i].m_Right;
		}
		*pbLeftChild = bLeft;
		return parent;
	}
	uint16_t FindParentForInsert( const T &elem, bool *pbLeftChild ) const { return FindParentForInsert( elem, pbLeftChild, m_LessFunc ); }

	// A node holding a copy of elem, not yet linked into the tree.
	uint16_t AllocateNode( const T &elem )
	{
		uint16_t i;
		if ( m_FirstFree != InvalidIndex() )
		{
			i = m_FirstFree;
			m_FirstFree = m_Nodes[i].m_Right;
		}
		else
		{
			int next = m_LastAlloc == InvalidIndex() ? 0 : int( m_LastAlloc ) + 1;
			if ( next >= UTLSORTEDTREE_MAX_NODES ) [[unlikely]]
				UtlSortedTree_IndexOverflow();
			if ( next >= m_Nodes.NumAllocated() )
				GrowNodeStorage();
			m_LastAlloc = uint16_t( next );
			i = uint16_t( next );
		}
		Node_t &node = m_Nodes[i];
		node.m_Left = node.m_Right = node.m_Parent = InvalidIndex();
		node.m_Colour = RED;
		new ( &node.m_Element ) T( elem );
		m_pElements = m_Nodes.Base();
		return i;
	}

	// Links a node from AllocateNode below parent (or as the root) and rebalances.
	void AttachNode( uint16_t node, uint16_t parent, bool bLeftChild )
	{
		Node_t &n = m_Nodes[node];
		n.m_Parent = parent;
		n.m_Left = n.m_Right = InvalidIndex();
		n.m_Colour = RED;
		if ( parent == InvalidIndex() )
			m_Root = node;
		else if ( bLeftChild )
			m_Nodes[parent].m_Left = node;
		else
			m_Nodes[parent].m_Right = node;
		++m_NumElements;
		FixAfterInsert( node );
	}

	template <class Less>
	uint16_t Insert( const T &elem, Less less )
	{
		bool bLeft;
		uint16_t parent = FindParentForInsert( elem, &bLeft, less );
		uint16_t node = AllocateNode( elem );
		AttachNode( node, parent, bLeft );
		return node;
	}
	uint16_t Insert( const T &elem ) { return Insert( elem, m_LessFunc ); }

	// Unlinks a node, rebalances and puts the node on the free list.
	void RemoveAt( uint16_t z )
	{
		uint16_t x, xParent;
		uint16_t y = z;
		uint16_t yColour = m_Nodes[y].m_Colour;
		if ( m_Nodes[z].m_Left == InvalidIndex() )
		{
			x = m_Nodes[z].m_Right;
			xParent = m_Nodes[z].m_Parent;
			Transplant( z, x );
		}
		else if ( m_Nodes[z].m_Right == InvalidIndex() )
		{
			x = m_Nodes[z].m_Left;
			xParent = m_Nodes[z].m_Parent;
			Transplant( z, x );
		}
		else
		{
			y = Minimum( m_Nodes[z].m_Right );
			yColour = m_Nodes[y].m_Colour;
			x = m_Nodes[y].m_Right;
			if ( m_Nodes[y].m_Parent == z )
				xParent = y;
			else
			{
				xParent = m_Nodes[y].m_Parent;
				Transplant( y, x );
				m_Nodes[y].m_Right = m_Nodes[z].m_Right;
				m_Nodes[m_Nodes[y].m_Right].m_Parent = y;
			}
			Transplant( z, y );
			m_Nodes[y].m_Left = m_Nodes[z].m_Left;
			m_Nodes[m_Nodes[y].m_Left].m_Parent = y;
			m_Nodes[y].m_Colour = m_Nodes[z].m_Colour;
		}
		if ( yColour == BLACK )
			FixAfterRemove( x, xParent );
		FreeNode( z );
		--m_NumElements;
	}

	uint16_t FirstInorder() const { return m_Root == InvalidIndex() ? InvalidIndex() : Minimum( m_Root ); }
	uint16_t Successor( uint16_t i ) const
	{
		if ( !IsValidIndex( i ) )
			return InvalidIndex();
		if ( m_Nodes[i].m_Right != InvalidIndex() )
			return Minimum( m_Nodes[i].m_Right );
		uint16_t p = m_Nodes[i].m_Parent;
		while ( p != InvalidIndex() && m_Nodes[p].m_Right == i )
		{
			i = p;
			p = m_Nodes[p].m_Parent;
		}
		return p;
	}
	uint16_t NextInorder( uint16_t i ) const { return Successor( i ); }

	// Every node back on the free list; the storage and the numbering stay.
	void ReleaseAllNodes()
	{
		if ( m_LastAlloc != InvalidIndex() )
		{
			for ( int i = 0; i <= int( m_LastAlloc ); ++i )
			{
				if ( m_Nodes[i].m_Left != i )
					FreeNode( uint16_t( i ) );
			}
		}
		m_Root = InvalidIndex();
		m_NumElements = 0;
	}
	void RemoveAll() { ReleaseAllNodes(); }

	// Empties the tree, forgets the free list and releases owned storage: numbering starts again at 0.
	void Purge()
	{
		ReleaseAllNodes();
		m_FirstFree = m_LastAlloc = InvalidIndex();
		m_Nodes.Purge();
		m_pElements = m_Nodes.Base();
	}

protected:
	void SetNodeStorage( int nCount )
	{
		void *p = m_Nodes.m_pMemory;
		UtlSortedTree_SetNodeCount( &p, &m_Nodes.m_nAllocationCount, &m_Nodes.m_nGrowSize, nCount, int( sizeof( Node_t ) ) );
		m_Nodes.m_pMemory = static_cast<Node_t *>( p );
		m_pElements = m_Nodes.Base();
	}
	void GrowNodeStorage()
	{
		void *p = m_Nodes.m_pMemory;
		UtlSortedTree_GrowNodes( &p, &m_Nodes.m_nAllocationCount, &m_Nodes.m_nGrowSize, int( sizeof( Node_t ) ) );
		m_Nodes.m_pMemory = static_cast<Node_t *>( p );
	}

	void FreeNode( uint16_t i )
	{
		Node_t &node = m_Nodes[i];
		node.m_Element.~T();
		node.m_Left = i;
		node.m_Right = m_FirstFree;
		node.m_Parent = InvalidIndex();
		m_FirstFree = i;
	}

	uint16_t Minimum( uint16_t i ) const
	{
		while ( m_Nodes[i].m_Left != InvalidIndex() )
			i = m_Nodes[i].m_Left;
		return i;
	}

	// Puts v where u hangs from its parent (v may be none).
	void Transplant( uint16_t u, uint16_t v )
	{
		uint16_t p = m_Nodes[u].m_Parent;
		if ( p == InvalidIndex() )
			m_Root = v;
		else if ( m_Nodes[p].m_Left == u )
			m_Nodes[p].m_Left = v;
		else
			m_Nodes[p].m_Right = v;
		if ( v != InvalidIndex() )
			m_Nodes[v].m_Parent = p;
	}

	// The link of node i to its right child (bRight) or its left one. Every rebalancing case has a mirror
	// image with left and right swapped, so each is written once in terms of a side.
	uint16_t &Child( uint16_t i, bool bRight ) { return bRight ? m_Nodes[i].m_Right : m_Nodes[i].m_Left; }

	// The child of x on side bRight takes x's place, and x becomes its child on the other side.
	void Rotate( uint16_t x, bool bRight )
	{
		uint16_t y = Child( x, bRight );
		uint16_t inner = Child( y, !bRight );
		Child( x, bRight ) = inner;
		if ( inner != InvalidIndex() )
			m_Nodes[inner].m_Parent = x;
		Transplant( x, y );
		Child( y, !bRight ) = x;
		m_Nodes[x].m_Parent = y;
	}

	void FixAfterInsert( uint16_t z )
	{
		while ( IsRed( m_Nodes[z].m_Parent ) )
		{
			// A red parent is never the root, so the grandparent exists.
			uint16_t p = m_Nodes[z].m_Parent;
			uint16_t g = m_Nodes[p].m_Parent;
			const bool bUncleRight = m_Nodes[g].m_Left == p;
			uint16_t uncle = Child( g, bUncleRight );
			if ( IsRed( uncle ) )
			{
				m_Nodes[p].m_Colour = BLACK;
				m_Nodes[uncle].m_Colour = BLACK;
				m_Nodes[g].m_Colour = RED;
				z = g;
				continue;
			}
			if ( Child( p, bUncleRight ) == z )
			{
				Rotate( p, bUncleRight );
				z = p;
				p = m_Nodes[z].m_Parent;
			}
			m_Nodes[p].m_Colour = BLACK;
			m_Nodes[g].m_Colour = RED;
			Rotate( g, !bUncleRight );
		}
		m_Nodes[m_Root].m_Colour = BLACK;
	}

	// x took the place of a removed black node and carries an extra black; x may
	// be none, hence its parent is passed along.
	void FixAfterRemove( uint16_t x, uint16_t xParent )
	{
		while ( x != m_Root && IsBlack( x ) )
		{
			const bool bSiblingRight = m_Nodes[xParent].m_Left == x;
			uint16_t w = Child( xParent, bSiblingRight );
			if ( IsRed( w ) )
			{
				m_Nodes[w].m_Colour = BLACK;
				m_Nodes[xParent].m_Colour = RED;
				Rotate( xParent, bSiblingRight );
				w = Child( xParent, bSiblingRight );
			}
			if ( IsBlack( Child( w, !bSiblingRight ) ) && IsBlack( Child( w, bSiblingRight ) ) )
			{
				m_Nodes[w].m_Colour = RED;
				x = xParent;
				xParent = m_Nodes[x].m_Parent;
			}
			else
			{
				if ( IsBlack( Child( w, bSiblingRight ) ) )
				{
					m_Nodes[Child( w, !bSiblingRight )].m_Colour = BLACK;
					m_Nodes[w].m_Colour = RED;
					Rotate( w, !bSiblingRight );
					w = Child( xParent, bSiblingRight );
				}
				m_Nodes[w].m_Colour = m_Nodes[xParent].m_Colour;
				m_Nodes[xParent].m_Colour = BLACK;
				m_Nodes[Child( w, bSiblingRight )].m_Colour = BLACK;
				Rotate( xParent, bSiblingRight );
				x = m_Root;
				xParent = InvalidIndex();
			}
		}
		if ( x != InvalidIndex() )
			m_Nodes[x].m_Colour = BLACK;
	}

	LessFunc_t m_LessFunc;
	CUtlMemory<Node_t> m_Nodes;
	uint16_t m_Root;
	uint16_t m_NumElements;
	uint16_t m_FirstFree;
	uint16_t m_LastAlloc;
	// Always the node array's address, for a debugger's view of the tree.
	Node_t *m_pElements;

	friend struct CUtlSortedTreeLayoutCheck;
};
