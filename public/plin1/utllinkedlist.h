// A doubly linked list whose links are element indices. Elements live in a growable
// storage (CUtlMemory: indices 0, 1, ...; CUtlFixedMemory: an element's index is its
// address and elements never move). Freed elements are kept on a free list; slots
// never used are handed out in storage order. Running out of indices or of memory is
// fatal.
#pragma once

#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include "plin1/utlcontainer_errors.h"
#include "plin1/utlfixedmemory.h"
#include "plin1/utlmemory.h"

template <class T, class I>
struct UtlLinkedListElem_t
{
	T m_Element;
	I m_Previous;
	I m_Next;
};

// How the list walks the slots of its storage.
template <class M, class I>
struct UtlLinkedListStorage_t
{
	typedef int Iterator_t;
	static I InvalidIndex() { return std::is_signed_v<I> ? I( -1 ) : std::numeric_limits<I>::max(); }
	// Indices the list may hand out: below the invalid one for unsigned types.
	static int64_t MaxIndex() { return std::is_signed_v<I> ? int64_t( std::numeric_limits<I>::max() ) : int64_t( std::numeric_limits<I>::max() ) - 1; }
	static Iterator_t InvalidIterator() { return -1; }
	static Iterator_t First( const M & ) { return 0; }
	static Iterator_t Next( const M &, Iterator_t it ) { return it + 1; }
	static bool IsValidIterator( const M &m, Iterator_t it ) { return it >= 0 && it < m.NumAllocated() && m.Base(); }
	static int64_t GetIndex( const M &, Iterator_t it ) { return it; }
};

template <class E>
struct UtlLinkedListStorage_t<CUtlFixedMemory<E>, intptr_t>
{
	typedef CUtlFixedMemory<E> M;
	typedef typename M::Iterator_t Iterator_t;
	static intptr_t InvalidIndex() { return M::InvalidIndex(); }
	static int64_t MaxIndex() { return std::numeric_limits<int64_t>::max(); }
	static Iterator_t InvalidIterator() { return M::InvalidIterator(); }
	static Iterator_t First( const M &m ) { return m.First(); }
	static Iterator_t Next( const M &m, const Iterator_t &it ) { return m.Next( it ); }
	static bool IsValidIterator( const M &m, const Iterator_t &it ) { return m.IsValidIterator( it ); }
	static int64_t GetIndex( const M &m, const Iterator_t &it ) { return m.GetIndex( it ); }
};

template <class T, class I = int, class M = CUtlMemory<UtlLinkedListElem_t<T, I>>>
class CUtlLinkedList
{
public:
	typedef UtlLinkedListElem_t<T, I> ListElem_t;
	typedef UtlLinkedListStorage_t<M, I> Storage_t;
	typedef I IndexType_t;

	explicit CUtlLinkedList( int nGrowSize = 0, int nInitSize = 0 ) : m_Memory( nGrowSize, nInitSize )
	{
		ResetLinks();
	}
	~CUtlLinkedList() { Purge(); }
	CUtlLinkedList( const CUtlLinkedList & ) = delete;
	CUtlLinkedList &operator=( const CUtlLinkedList & ) = delete;

	static I InvalidIndex() { return Storage_t::InvalidIndex(); }

	T &operator[]( I i ) { return Elem( i ).m_Element; }
	const T &operator[]( I i ) const { return Elem( i ).m_Element; }
	T &Element( I i ) { return Elem( i ).m_Element; }
	const T &Element( I i ) const { return Elem( i ).m_Element; }

	I Head() const { return m_Head; }
	I Tail() const { return m_Tail; }
	I Next( I i ) const { return Elem( i ).m_Next; }
	I Previous( I i ) const { return Elem( i ).m_Previous; }
	int Count() const { return m_ElementCount; }
	bool IsEmpty() const { return m_ElementCount == 0; }

	// In use and linked or allocated: a free slot's previous link points at itself.
	bool IsValidIndex( I i ) const
	{
		if ( i == InvalidIndex() )
			return false;
		if constexpr ( std::is_same_v<M, CUtlMemory<ListElem_t>> )
		{
			if ( int64_t( i ) < 0 || int64_t( i ) >= m_NumAllocated )
				return false;
		}
		return Elem( i ).m_Previous != i;
	}

	// An unlinked element, constructed; link it or free it.
	I Alloc()
	{
		I elem = AllocInternal();
		new ( &Elem( elem ).m_Element ) T();
		return elem;
	}
	void Free( I elem )
	{
		Elem( elem ).m_Element.~T();
		FreeInternal( elem );
	}

	I InsertBefore( I before ) { return LinkNew( before, nullptr ); }
	I InsertBefore( I before, const T &src ) { return LinkNew( before, &src ); }
	I InsertAfter( I after )
	{
		return LinkNew( after == InvalidIndex() ? m_Head : Next( after ), nullptr );
	}
	I InsertAfter( I after, const T &src )
	{
		return LinkNew( after == InvalidIndex() ? m_Head : Next( after ), &src );
	}
	I AddToHead() { return InsertBefore( m_Head ); }
	I AddToHead( const T &src ) { return InsertBefore( m_Head, src ); }
	I AddToTail() { return InsertBefore( InvalidIndex() ); }
	I AddToTail( const T &src ) { return InsertBefore( InvalidIndex(), src ); }

	// Links an allocated, unlinked element before `before` (at the tail for the invalid index).
	void LinkBefore( I before, I elem )
	{
		ListElem_t &e = Elem( elem );
		e.m_Next = before;
		if ( before == InvalidIndex() )
		{
			e.m_Previous = m_Tail;
			m_Tail = elem;
		}
		else
		{
			e.m_Previous = Elem( before ).m_Previous;
			Elem( before ).m_Previous = elem;
		}
		if ( e.m_Previous == InvalidIndex() )
			m_Head = elem;
		else
			Elem( e.m_Previous ).m_Next = elem;
		++m_ElementCount;
	}
	void LinkToTail( I elem ) { LinkBefore( InvalidIndex(), elem ); }
	void LinkToHead( I elem ) { LinkBefore( m_Head, elem ); }
	void Unlink( I elem )
	{
		ListElem_t &e = Elem( elem );
		if ( e.m_Previous != InvalidIndex() )
			Elem( e.m_Previous ).m_Next = e.m_Next;
		else
			m_Head = e.m_Next;
		if ( e.m_Next != InvalidIndex() )
			Elem( e.m_Next ).m_Previous = e.m_Previous;
		else
			m_Tail = e.m_Previous;
		// Unlinked but allocated: both links invalid, so the slot does not look free.
		e.m_Previous = InvalidIndex();
		e.m_Next = InvalidIndex();
		--m_ElementCount;
	}

	void Remove( I elem )
	{
		Unlink( elem );
		Free( elem );
	}

	I Find( const T &src ) const
	{
		for ( I i = m_Head; i != InvalidIndex(); i = Next( i ) )
			if ( Element( i ) == src )
				return i;
		return InvalidIndex();
	}

	// Destroys the linked elements; every slot becomes free again.
	void RemoveAll()
	{
		for ( I i = m_Head; i != InvalidIndex(); )
		{
			I next = Next( i );
			Elem( i ).m_Element.~T();
			i = next;
		}
		ResetLinks();
	}
	void Purge()
	{
		RemoveAll();
		m_Memory.Purge();
	}

	M &Memory() { return m_Memory; }

private:
	ListElem_t &Elem( I i ) { return m_Memory[i]; }
	const ListElem_t &Elem( I i ) const { return m_Memory[i]; }

	void ResetLinks()
	{
		m_Head = m_Tail = m_FirstFree = InvalidIndex();
		m_ElementCount = 0;
		m_NumAllocated = 0;
		m_LastAlloc = Storage_t::InvalidIterator();
	}

	I LinkNew( I before, const T *pSrc )
	{
		I elem;
		if ( pSrc )
		{
			// The source may be an element of this list: copy it before the storage moves.
			T copy( *pSrc );
			elem = AllocInternal();
			new ( &Elem( elem ).m_Element ) T( std::move( copy ) );
		}
		else
		{
			elem = AllocInternal();
			new ( &Elem( elem ).m_Element ) T();
		}
		LinkBefore( before, elem );
		return elem;
	}

	I AllocInternal()
	{
		I elem;
		if ( m_FirstFree != InvalidIndex() )
		{
			elem = m_FirstFree;
			m_FirstFree = Elem( elem ).m_Next;
		}
		else
		{
			if ( int64_t( m_NumAllocated ) > Storage_t::MaxIndex() )
				UtlLinkedList_IndexOverflow();
			auto it = NextSlot();
			if ( !Storage_t::IsValidIterator( m_Memory, it ) )
			{
				m_Memory.Grow();
				it = NextSlot();
				if ( !Storage_t::IsValidIterator( m_Memory, it ) )
					UtlLinkedList_MemoryOverflow();
			}
			int64_t index = Storage_t::GetIndex( m_Memory, it );
			if ( index > Storage_t::MaxIndex() || I( index ) == InvalidIndex() )
				UtlLinkedList_IndexOverflow();
			elem = I( index );
			m_LastAlloc = it;
			++m_NumAllocated;
		}
		Elem( elem ).m_Previous = InvalidIndex();
		Elem( elem ).m_Next = InvalidIndex();
		return elem;
	}

	auto NextSlot() const
	{
		return Storage_t::IsValidIterator( m_Memory, m_LastAlloc ) ? Storage_t::Next( m_Memory, m_LastAlloc )
																: Storage_t::First( m_Memory );
	}

	void FreeInternal( I elem )
	{
		ListElem_t &e = Elem( elem );
		e.m_Previous = elem;
		e.m_Next = m_FirstFree;
		m_FirstFree = elem;
	}

	M m_Memory;
	I m_Head;
	I m_Tail;
	I m_FirstFree;
	int m_ElementCount;
	int64_t m_NumAllocated;   // slots ever handed out since the last RemoveAll
	typename Storage_t::Iterator_t m_LastAlloc;
};

// The list over fixed memory: elements never move, an index is the element's address.
template <class T>
using CUtlFixedLinkedList = CUtlLinkedList<T, intptr_t, CUtlFixedMemory<UtlLinkedListElem_t<T, intptr_t>>>;
