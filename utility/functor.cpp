// The functor family is all templates; this file holds the checks of its layout.
#include "plin1/functor.h"

#include <cstddef>

// ---- layout ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct CFunctorLayoutCheck
{
	struct Target_t;
	struct alignas( 16 ) Lanes_t   // a four-lane float
	{
		float m_f[4];
	};
	struct Vector_t
	{
		float x, y, z;
	};

	// The base (two table pointers and the count), then the member-function pointer and the object.
	typedef CMemberFunctor0<Target_t *, void ( Target_t::* )()> None_t;
	static_assert( offsetof( None_t, m_pfnProc ) == 24 && offsetof( None_t, m_pObject ) == 40 && sizeof( None_t ) == 48 );

	// Arguments in declaration order at their natural alignment: a 16-byte value after five int32.
	typedef CMemberFunctor6<Target_t *, void ( Target_t::* )( int, int, int, int, int, Lanes_t ), int, int, int, int, int,
		Lanes_t>
		Fill_t;
	static_assert( offsetof( Fill_t, m_arg1 ) == 48 && offsetof( Fill_t, m_arg5 ) == 64 );
	static_assert( offsetof( Fill_t, m_arg6 ) == 80 && sizeof( Fill_t ) == 96 );

	// Three floats at 4-byte alignment and a bool as one byte.
	typedef CMemberFunctor9<const Target_t *, void ( Target_t::* )( int, int, int, int, int, int, int, Vector_t, bool ) const,
		int, int, int, int, int, int, int, Vector_t, bool>
		Normalize_t;
	static_assert( offsetof( Normalize_t, m_arg8 ) == 76 && offsetof( Normalize_t, m_arg9 ) == 88 );
	static_assert( sizeof( Normalize_t ) == 96 );

	// A plain function: its pointer follows the base, the arguments follow it.
	typedef void Compare_f( int *, const void *, int, int, void *, float *, int, int, int, int, int, int, int );
	typedef CFunctor13<Compare_f *, int *, const void *, int, int, void *, float *, int, int, int, int, int, int, int>
		Compare_t;
	static_assert( offsetof( Compare_t, m_pfnProc ) == 24 && offsetof( Compare_t, m_arg1 ) == 32 );
	static_assert( offsetof( Compare_t, m_arg13 ) == 96 && sizeof( Compare_t ) == 104 );
};
#pragma GCC diagnostic pop
