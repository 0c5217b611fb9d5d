// The virtual slot a pointer to a virtual member function names, for tests that
// check an interface's operations sit at the numbers the other side calls.
#pragma once

#include <cstdint>
#include <cstring>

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
