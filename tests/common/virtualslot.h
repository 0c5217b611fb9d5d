// Virtual slots, for tests that check an interface's operations sit at the numbers
// the other side calls: the slot a pointer to a virtual member function names, and
// a call through the raw table.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

// Itanium ABI: a pointer to a virtual member holds 1 + the byte offset of its slot;
// a non-virtual one holds the function's address (even), answered as -1.
template <class PMF>
int VirtualSlotOf( PMF pmf )
{
	static_assert( sizeof( PMF ) == 2 * sizeof( void * ) );
	uintptr_t words[2];
	memcpy( words, &pmf, sizeof( words ) );
	return ( words[0] & 1 ) ? int( ( words[0] - 1 ) / sizeof( void * ) ) : -1;
}

// Calls the operation at slot nSlot of the table pObject points to, as code built
// elsewhere calls it: through the raw table, with pObject as the object (a pointer
// to a second base reaches that base's table). Signature is the operation's type
// without the object: CallVirtualSlot<int( const char *, bool )>( pFileSystem, 60, ... ).
template <class Signature>
struct VirtualSlotCall_t;

template <class R, class... A>
struct VirtualSlotCall_t<R( A... )>
{
	template <class T>
	static R Call( T *pObject, int nSlot, A... args )
	{
		void *const *pTable = *reinterpret_cast<void *const *const *>( pObject );
		return reinterpret_cast<R ( * )( T *, A... )>( pTable[nSlot] )( pObject, args... );
	}
};

template <class Signature, class T, class... Args>
decltype( auto ) CallVirtualSlot( T *pObject, int nSlot, Args &&...args )
{
	return VirtualSlotCall_t<Signature>::Call( pObject, nSlot, std::forward<Args>( args )... );
}
