// An allocator for the key-values system's own bookkeeping. The bookkeeping lives
// for the process and is kept out of the platform allocator's accounting, which
// then shows only the nodes and strings that callers hold.
#pragma once

#include <cstdlib>
#include <new>

template <class T>
struct CMallocAllocator
{
	using value_type = T;
	CMallocAllocator() = default;
	template <class U>
	CMallocAllocator( const CMallocAllocator<U> & ) {}
	T *allocate( size_t n )
	{
		void *p = malloc( n * sizeof( T ) );
		if ( !p )
			throw std::bad_alloc();
		return static_cast<T *>( p );
	}
	void deallocate( T *p, size_t ) { free( p ); }
	template <class U>
	bool operator==( const CMallocAllocator<U> & ) const { return true; }
};
