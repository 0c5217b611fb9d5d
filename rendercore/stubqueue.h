// An intrusive lock-free queue for any number of producers and takers: {tail, stub
// link}, where the queue itself stands in as the node before the first element (its
// link is the stub link) and an empty queue's tail points at the queue. Elements link
// through a pointer member; a null link on an element that is not the tail belongs to
// a push in progress, which takers wait for.
#pragma once

#include <cstdint>
#include "plin0/threadtools.h"

template <class T, T *T::*LINK>
class CStubQueue
{
public:
	CStubQueue() : m_pTail( AsNode() ), m_pStub( nullptr ) {}
	CStubQueue( const CStubQueue & ) = delete;
	CStubQueue &operator=( const CStubQueue & ) = delete;

	void Push( T *pElement )
	{
		__atomic_store_n( &( pElement->*LINK ), static_cast<T *>( nullptr ), __ATOMIC_RELAXED );
		T *pPrev = __atomic_exchange_n( &m_pTail, pElement, __ATOMIC_ACQ_REL );
		__atomic_store_n( LinkOf( pPrev ), pElement, __ATOMIC_RELEASE );
	}

	// The oldest element, or null when the queue is empty.
	T *TakeOne()
	{
		T *pFirst = TakeFirst();
		if ( !pFirst )
			return nullptr;
		T *pExpected = pFirst;
		if ( __atomic_load_n( &m_pTail, __ATOMIC_ACQUIRE ) == pFirst &&
			__atomic_compare_exchange_n( &m_pTail, &pExpected, AsNode(), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE ) )
			return pFirst;   // it was the only element
		T *pNext = WaitForLink( pFirst );
		__atomic_store_n( &( pFirst->*LINK ), static_cast<T *>( nullptr ), __ATOMIC_RELAXED );
		__atomic_store_n( &m_pStub, pNext, __ATOMIC_RELEASE );
		return pFirst;
	}

	// Every element at once, oldest first, chained through their links and ended by
	// null; null when the queue is empty.
	T *TakeAll()
	{
		T *pFirst = TakeFirst();
		if ( !pFirst )
			return nullptr;
		// From here on pushes link behind the queue itself again; the element answered
		// is the last of the chain taken, and no push will link behind it.
		T *pLast = __atomic_exchange_n( &m_pTail, AsNode(), __ATOMIC_ACQ_REL );
		for ( T *p = pFirst; p != pLast; p = WaitForLink( p ) )
		{
		}
		__atomic_store_n( &( pLast->*LINK ), static_cast<T *>( nullptr ), __ATOMIC_RELAXED );
		return pFirst;
	}

	bool IsEmpty() const { return __atomic_load_n( &m_pTail, __ATOMIC_ACQUIRE ) == AsNode(); }

	// The oldest element without taking it; null also while the first push is still
	// linking it in. Only for a queue with one taker at a time: another taker could take
	// the element between the look and the take.
	T *Peek() const { return __atomic_load_n( &m_pStub, __ATOMIC_ACQUIRE ); }

	// The link of an element in a chain that TakeAll answered.
	static T *Next( T *p ) { return __atomic_load_n( &( p->*LINK ), __ATOMIC_ACQUIRE ); }

private:
	T *AsNode() const { return reinterpret_cast<T *>( const_cast<CStubQueue *>( this ) ); }
	T **LinkOf( T *p ) { return p == AsNode() ? &m_pStub : &( p->*LINK ); }

	// Takes the first element out of the stub link; waits while a push that will fill it,
	// or another taker that will put it back, is under way.
	T *TakeFirst()
	{
		for ( ;; )
		{
			if ( T *pFirst = __atomic_exchange_n( &m_pStub, static_cast<T *>( nullptr ), __ATOMIC_ACQ_REL ) )
				return pFirst;
			if ( __atomic_load_n( &m_pTail, __ATOMIC_ACQUIRE ) == AsNode() )
				return nullptr;
			ThreadPause();
		}
	}
	static T *WaitForLink( T *p )
	{
		T *pNext;
		while ( !( pNext = __atomic_load_n( &( p->*LINK ), __ATOMIC_ACQUIRE ) ) )
			ThreadPause();
		return pNext;
	}

	T *m_pTail;
	T *m_pStub;
};
