// A lock-free first-in first-out queue for any number of producers and consumers.
//
// The queue always holds a dummy node at its head; the oldest element lies in the node
// after it. The last node's link is the queue's own address, not null: a null link
// means the node is being recycled or linked in, and a reader that meets one retries. Head and tail
// are {node, sequence} pairs swapped as a whole; every swap adds 1 to the sequence, so
// a pair never returns to an earlier bit pattern while a reader holds it. Popped dummy
// nodes go to a lock-free free list (tag: depth in bits 0-15, sequence in bits 16-31)
// and are reused by later pushes; they are freed only with the queue. A thread that
// loses an exchange backs off for a while before it tries again (CSpinBackoff).
#pragma once

#include <cstdint>
#include <type_traits>
#include "plin0/dbg.h"
#include "plin0/threadtools.h"
#include "plin1/spinbackoff.h"

// Copies a value with relaxed atomic word accesses: a popper may read a node's value
// while the node is being recycled; it throws such a read away, but the read must not
// tear a word or be a data race.
template <class T>
inline void TSQueue_CopyValue( T *pDest, const T *pSrc )
{
	static_assert( std::is_trivially_copyable_v<T>, "queue elements are copied as bytes" );
	if constexpr ( sizeof( T ) % 8 == 0 && alignof( T ) >= 8 )
	{
		auto *d = reinterpret_cast<uint64_t *>( pDest );
		auto *s = reinterpret_cast<const uint64_t *>( pSrc );
		for ( size_t i = 0; i < sizeof( T ) / 8; ++i )
			__atomic_store_n( d + i, __atomic_load_n( s + i, __ATOMIC_RELAXED ), __ATOMIC_RELAXED );
	}
	else if constexpr ( sizeof( T ) % 4 == 0 && alignof( T ) >= 4 )
	{
		auto *d = reinterpret_cast<uint32_t *>( pDest );
		auto *s = reinterpret_cast<const uint32_t *>( pSrc );
		for ( size_t i = 0; i < sizeof( T ) / 4; ++i )
			__atomic_store_n( d + i, __atomic_load_n( s + i, __ATOMIC_RELAXED ), __ATOMIC_RELAXED );
	}
	else
	{
		auto *d = reinterpret_cast<uint8_t *>( pDest );
		auto *s = reinterpret_cast<const uint8_t *>( pSrc );
		for ( size_t i = 0; i < sizeof( T ); ++i )
			__atomic_store_n( d + i, __atomic_load_n( s + i, __ATOMIC_RELAXED ), __ATOMIC_RELAXED );
	}
}

template <class T, bool bTestOptimizer = false>
class alignas( 16 ) CTSQueue
{
public:
	struct Node_t
	{
		Node_t *pNext;
		T elem;
	};
	struct alignas( 16 ) NodeLink_t
	{
		Node_t *pNode;
		uint64_t nSequence;
	};
	struct alignas( 16 ) FreeList_t
	{
		Node_t *pNode;
		uint64_t nTag;   // bits 0-15 depth, 16-31 sequence, 32-63 always 0
	};

	CTSQueue()
	{
		__atomic_store_n( &m_nCount, 0, __ATOMIC_RELAXED );
		m_FreeNodes.pNode = nullptr;
		m_FreeNodes.nTag = 0;
		Node_t *pDummy = new Node_t;
		pDummy->pNext = End();
		m_Head.pNode = m_Tail.pNode = pDummy;
		m_Head.nSequence = m_Tail.nSequence = 0;
	}
	~CTSQueue()
	{
		T discarded;
		while ( PopItem( &discarded ) )
		{
		}
		for ( Node_t *p = m_FreeNodes.pNode; p; )
		{
			Node_t *pNext = p->pNext;
			delete p;
			p = pNext;
		}
		delete m_Head.pNode;
		m_Head.pNode = m_Tail.pNode = nullptr;
		m_Head.nSequence = m_Tail.nSequence = 0;
		m_FreeNodes.pNode = nullptr;
		m_FreeNodes.nTag &= 0xFFFF0000u;
	}
	CTSQueue( const CTSQueue & ) = delete;
	CTSQueue &operator=( const CTSQueue & ) = delete;

	void PushItem( const T &value )
	{
		Node_t *pNode = AllocNode();
		TSQueue_CopyValue( &pNode->elem, &value );
		// The node carries the end marker only once it is the last node of the queue
		// (PushNode), never while it is private: a push that read a tail long ago and
		// then finds the end marker in that node's link knows the node is still the
		// last one, not a recycled node on its way back in.
		__atomic_store_n( &pNode->pNext, static_cast<Node_t *>( nullptr ), __ATOMIC_RELAXED );
		PushNode( pNode );
	}

	bool PopItem( T *pOut )
	{
		CSpinBackoff backoff( CSpinBackoff::RETRY );
		for ( ;; )
		{
			uint64_t nHeadSeq = __atomic_load_n( &m_Head.nSequence, __ATOMIC_ACQUIRE );
			Node_t *pHead = __atomic_load_n( &m_Head.pNode, __ATOMIC_ACQUIRE );
			Node_t *pFirst = __atomic_load_n( &pHead->pNext, __ATOMIC_ACQUIRE );
			uint64_t nTailSeq = __atomic_load_n( &m_Tail.nSequence, __ATOMIC_ACQUIRE );
			Node_t *pTail = __atomic_load_n( &m_Tail.pNode, __ATOMIC_ACQUIRE );
			if ( !pFirst || __atomic_load_n( &m_Head.nSequence, __ATOMIC_ACQUIRE ) != nHeadSeq )
				continue;
			if ( pHead == pTail )
			{
				if ( pFirst == End() )
					return false;
				// The tail lags behind a finished link: move it on before going further.
				NodeLink_t oldTail{ pTail, nTailSeq }, newTail{ pFirst, nTailSeq + 1 };
				ThreadInterlockedAssignIf128( &m_Tail, &newTail, &oldTail );
				continue;
			}
			if ( pFirst == End() )
				continue;   // read across a change: head and tail disagree
			T value;
			TSQueue_CopyValue( &value, &pFirst->elem );
			NodeLink_t oldHead{ pHead, nHeadSeq }, newHead{ pFirst, nHeadSeq + 1 };
			if ( !ThreadInterlockedAssignIf128( &m_Head, &newHead, &oldHead ) )
			{
				backoff.Wait();
				continue;
			}
			__atomic_sub_fetch( &m_nCount, 1, __ATOMIC_RELAXED );
			TSQueue_CopyValue( &pHead->elem, &value );
			FreeNode( pHead );
			*pOut = value;
			return true;
		}
	}

	int Count() const { return __atomic_load_n( &m_nCount, __ATOMIC_RELAXED ); }
	bool IsEmpty() const { return Count() == 0; }

	// The end marker of the node chain.
	Node_t *End() const { return reinterpret_cast<Node_t *>( const_cast<CTSQueue *>( this ) ); }

	NodeLink_t m_Head;
	NodeLink_t m_Tail;
	int32_t m_nCount;
	FreeList_t m_FreeNodes;

private:
	void PushNode( Node_t *pNode )
	{
		uint64_t nTries = 0;
		CSpinBackoff backoff( CSpinBackoff::RETRY );
		for ( ;; )
		{
			uint64_t nTailSeq = __atomic_load_n( &m_Tail.nSequence, __ATOMIC_ACQUIRE );
			Node_t *pTail = __atomic_load_n( &m_Tail.pNode, __ATOMIC_ACQUIRE );
			Node_t *pNext = End();
			if ( __atomic_compare_exchange_n( &pTail->pNext, &pNext, pNode, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE ) )
			{
				// Until this store, readers that reach the node see a null link and retry.
				__atomic_store_n( &pNode->pNext, End(), __ATOMIC_RELEASE );
				// Failing here is harmless: another thread has already moved the tail on.
				NodeLink_t oldTail{ pTail, nTailSeq }, newTail{ pNode, nTailSeq + 1 };
				ThreadInterlockedAssignIf128( &m_Tail, &newTail, &oldTail );
				__atomic_add_fetch( &m_nCount, 1, __ATOMIC_RELAXED );
				return;
			}
			// Help a lagging tail on. A null link is a stale read of a recycled node,
			// whose pair can no longer match the tail.
			if ( pNext )
			{
				NodeLink_t oldTail{ pTail, nTailSeq }, newTail{ pNext, nTailSeq + 1 };
				ThreadInterlockedAssignIf128( &m_Tail, &newTail, &oldTail );
			}
			if ( ++nTries >= 10000000 )
			{
				// The site record is fixed so that reports of it group together.
				static AssertSiteInfo_t s_Site = { false, "tslist", "Push", "nTries < 10000000", 895 };
				if ( !s_Site.m_bSilenced && AssertMsg_ConditionFailed( s_Site, "%s", "CTSQueue corruption" ) )
					DebuggerBreak();
			}
			backoff.Wait();
		}
	}

	Node_t *AllocNode()
	{
		CSpinBackoff backoff( CSpinBackoff::RETRY );
		for ( ;; )
		{
			FreeList_t oldHead;
			oldHead.nTag = __atomic_load_n( &m_FreeNodes.nTag, __ATOMIC_ACQUIRE );
			oldHead.pNode = __atomic_load_n( &m_FreeNodes.pNode, __ATOMIC_ACQUIRE );
			if ( !oldHead.pNode )
				return new Node_t;
			FreeList_t newHead;
			newHead.pNode = __atomic_load_n( &oldHead.pNode->pNext, __ATOMIC_RELAXED );
			newHead.nTag = uint32_t( oldHead.nTag - 1 );
			if ( ThreadInterlockedAssignIf128( &m_FreeNodes, &newHead, &oldHead ) )
				return oldHead.pNode;
			backoff.Wait();
		}
	}

	void FreeNode( Node_t *pNode )
	{
		CSpinBackoff backoff( CSpinBackoff::RETRY );
		for ( ;; )
		{
			FreeList_t oldHead;
			oldHead.nTag = __atomic_load_n( &m_FreeNodes.nTag, __ATOMIC_ACQUIRE );
			oldHead.pNode = __atomic_load_n( &m_FreeNodes.pNode, __ATOMIC_ACQUIRE );
			__atomic_store_n( &pNode->pNext, oldHead.pNode, __ATOMIC_RELAXED );
			FreeList_t newHead{ pNode, uint32_t( oldHead.nTag + 0x10001 ) };
			if ( ThreadInterlockedAssignIf128( &m_FreeNodes, &newHead, &oldHead ) )
				return;
			backoff.Wait();
		}
	}
};
