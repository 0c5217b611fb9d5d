// The lock-free list header: {head, depth and sequence}, changed only by a 16-byte compare-and-swap.
#pragma once

#include "threadtools.h"

struct TSLNodeBase_t
{
	TSLNodeBase_t *Next;
};

struct alignas( 16 ) TSLHead_t
{
	TSLNodeBase_t *Next;
	uint64_t m_Value;   // bits 0-15 depth, 16-31 sequence
};
static_assert( sizeof( TSLHead_t ) == 16 );

class alignas( 16 ) CTSListBase
{
public:
	CTSListBase() : m_Head{ nullptr, 0 } {}

	void Push( TSLNodeBase_t *pNode )
	{
		TSLHead_t oldHead, newHead;
		for ( ;; )
		{
			ThreadPause();
			Read( oldHead );
			pNode->Next = oldHead.Next;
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
		for ( ;; )
		{
			ThreadPause();
			Read( oldHead );
			if ( !oldHead.Next )
				return nullptr;
			newHead.Next = oldHead.Next->Next;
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
		for ( ;; )
		{
			ThreadPause();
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

typedef CTSListBase CTSList;
