// The lock-free list header: {head, depth and sequence}, changed only by a 16-byte compare-and-swap.
#pragma once

#include <initializer_list>
#include "plin0/threadtools.h"

struct TSLNodeBase_t
{
	TSLNodeBase_t *Next;
};

struct alignas( 16 ) TSLHead_t
{
	TSLNodeBase_t *Next;
	uint64_t m_Value;   // bits 0-15 depth, 16-31 sequence
};

class alignas( 16 ) CTSListBase
{
public:
	CTSListBase() : m_Head{ nullptr, 0 } {}

	void Push( TSLNodeBase_t *pNode )
	{
		TSLHead_t oldHead, newHead;
		// A lost race is retried after a pause; the first attempt goes at once.
		for ( ;; ThreadPause() )
		{
			Read( oldHead );
			// The link words are touched atomically: a popper may read this node's link
			// while it is being pushed again (its compare-and-swap then fails).
			__atomic_store_n( &pNode->Next, oldHead.Next, __ATOMIC_RELAXED );
			newHead.Next = pNode;
			uint64_t depth = ( oldHead.m_Value + 1 ) & 0xFFFF;
			uint64_t seq = ( oldHead.m_Value + 0x10000 ) & 0xFFFF0000;
			newHead.m_Value = seq | depth;
			if ( ThreadInterlockedAssignIf128( &m_Head, &newHead, &oldHead ) )
				return;
		}
	}

	TSLNodeBase_t *Pop()
	{
		TSLHead_t oldHead, newHead;
		for ( ;; ThreadPause() )
		{
			Read( oldHead );
			if ( !oldHead.Next )
				return nullptr;
			newHead.Next = __atomic_load_n( &oldHead.Next->Next, __ATOMIC_RELAXED );
			uint64_t depth = ( oldHead.m_Value - 1 ) & 0xFFFF;
			newHead.m_Value = ( oldHead.m_Value & 0xFFFF0000 ) | depth;
			if ( ThreadInterlockedAssignIf128( &m_Head, &newHead, &oldHead ) )
				return oldHead.Next;
		}
	}

	// Takes the whole list at once: the old first node, still chained; null when empty.
	TSLNodeBase_t *DetachAll()
	{
		TSLHead_t oldHead, newHead;
		for ( ;; ThreadPause() )
		{
			Read( oldHead );
			if ( !oldHead.Next )
				return nullptr;
			newHead.Next = nullptr;
			newHead.m_Value = oldHead.m_Value & 0xFFFF0000;
			if ( ThreadInterlockedAssignIf128( &m_Head, &newHead, &oldHead ) )
				return oldHead.Next;
		}
	}

	int Count() const { return int( __atomic_load_n( &m_Head.m_Value, __ATOMIC_RELAXED ) & 0xFFFF ); }
	const TSLHead_t &RawHead() const { return m_Head; }

private:
	// The two words may be read apart: the compare-and-swap rejects a torn pair.
	void Read( TSLHead_t &out ) const
	{
		out.Next = __atomic_load_n( &m_Head.Next, __ATOMIC_ACQUIRE );
		out.m_Value = __atomic_load_n( &m_Head.m_Value, __ATOMIC_ACQUIRE );
	}

	TSLHead_t m_Head;
};

// A lock-free stack of values: nodes {link, value}, recycled through a node free list
// of their own and freed only with the stack (a node may be read by a losing popper
// until then).
template <class T>
class CTSList : public CTSListBase
{
public:
	struct Node_t : public TSLNodeBase_t
	{
		Node_t() = default;
		explicit Node_t( const T &init ) : elem( init ) {}
		T elem;
	};

	CTSList() = default;
	~CTSList() { Purge(); }
	CTSList( const CTSList & ) = delete;
	CTSList &operator=( const CTSList & ) = delete;

	void PushItem( const T &init )
	{
		Node_t *pNode = static_cast<Node_t *>( m_FreeNodes.Pop() );
		if ( pNode )
			pNode->elem = init;
		else
			pNode = new Node_t( init );
		Push( pNode );
	}
	bool PopItem( T *pResult )
	{
		Node_t *pNode = static_cast<Node_t *>( Pop() );
		if ( !pNode )
			return false;
		*pResult = pNode->elem;
		m_FreeNodes.Push( pNode );
		return true;
	}
	// Takes the whole stack; give the nodes back with FreeNode once read.
	Node_t *Detach() { return static_cast<Node_t *>( DetachAll() ); }
	void FreeNode( Node_t *pNode ) { m_FreeNodes.Push( pNode ); }

	// Frees every node; nobody may push or pop meanwhile.
	void Purge()
	{
		for ( CTSListBase *pList : { static_cast<CTSListBase *>( this ), &m_FreeNodes } )
			for ( TSLNodeBase_t *p = pList->DetachAll(); p; )
			{
				TSLNodeBase_t *pNext = p->Next;
				delete static_cast<Node_t *>( p );
				p = pNext;
			}
	}

private:
	CTSListBase m_FreeNodes;
};
