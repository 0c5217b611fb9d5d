// Functors: reference-counted objects that bind a member function, the object to call
// it on and copies of its arguments. Calling one calls the member with the copies.
#pragma once

#include <functional>
#include <type_traits>
#include "plin0/refcount.h"

// The memory policy of the functors: nothing is held or freed beyond the functor itself.
struct CFuncMemPolicyNone
{
};

typedef CRefCounted1<CFunctor, CRefCountServiceBase<true, CRefMT>> CFunctorBase;

// Member-function pointer first, then the object pointer, then each class adds its
// bound arguments in declaration order. (Calls go through std::invoke: GCC 12's
// undefined-behaviour sanitizer miscompiles a direct pointer-to-member call here.)
template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class FUNCTOR_BASE>
class CMemberFunctorImplBase : public FUNCTOR_BASE
{
protected:
	CMemberFunctorImplBase( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn ) : m_pfnProc( pfn ), m_pObject( pObject ) {}

	FUNCTION_TYPE m_pfnProc;
	OBJECT_TYPE_PTR m_pObject;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor1 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor1( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1 )
		: Base_t( pObject, pfn ), m_arg1( a1 ) {}
	void operator()() override { std::invoke( this->m_pfnProc, this->m_pObject, m_arg1 ); }

private:
	ARG_TYPE_1 m_arg1;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2, class ARG_TYPE_3,
	class ARG_TYPE_4, class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor4 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor4( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2,
		const ARG_TYPE_3 &a3, const ARG_TYPE_4 &a4 )
		: Base_t( pObject, pfn ), m_arg1( a1 ), m_arg2( a2 ), m_arg3( a3 ), m_arg4( a4 ) {}
	void operator()() override { std::invoke( this->m_pfnProc, this->m_pObject, m_arg1, m_arg2, m_arg3, m_arg4 ); }

private:
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
	ARG_TYPE_3 m_arg3;
	ARG_TYPE_4 m_arg4;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2, class ARG_TYPE_3,
	class ARG_TYPE_4, class ARG_TYPE_5, class ARG_TYPE_6, class FUNCTOR_BASE = CFunctorBase,
	class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor6 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor6( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2,
		const ARG_TYPE_3 &a3, const ARG_TYPE_4 &a4, const ARG_TYPE_5 &a5, const ARG_TYPE_6 &a6 )
		: Base_t( pObject, pfn ), m_arg1( a1 ), m_arg2( a2 ), m_arg3( a3 ), m_arg4( a4 ), m_arg5( a5 ), m_arg6( a6 ) {}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject, m_arg1, m_arg2, m_arg3, m_arg4, m_arg5, m_arg6 );
	}

private:
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
	ARG_TYPE_3 m_arg3;
	ARG_TYPE_4 m_arg4;
	ARG_TYPE_5 m_arg5;
	ARG_TYPE_6 m_arg6;
};

// Makes a functor (reference count 1) whose argument types are the member's parameter
// types; the caller owns the reference.
template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class A1>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1 ), const A1 &a1 )
{
	return new CMemberFunctor1<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1 ), std::decay_t<P1>>( pObject, pfn, a1 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4,
	class A1, class A2, class A3, class A4>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4 ), const A1 &a1, const A2 &a2,
	const A3 &a3, const A4 &a4 )
{
	return new CMemberFunctor4<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4 ), std::decay_t<P1>,
		std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>>( pObject, pfn, a1, a2, a3, a4 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6,
	class A1, class A2, class A3, class A4, class A5, class A6>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6 ), const A1 &a1,
	const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6 )
{
	return new CMemberFunctor6<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6 ), std::decay_t<P1>,
		std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6 );
}

// ---- the rest of the member-functor family: 0 to 11 bound arguments, and a plain
// function with 13 ----
//
// Every unit of parallel work of the structure-of-arrays container is one of these:
// one allocation holding the function, the object and copies of the arguments, each
// at its natural alignment in declaration order.

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor0 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor0( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn )
		: Base_t( pObject, pfn ) {}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject );
	}
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor2 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor2( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2 )
		: Base_t( pObject, pfn ), m_arg1( a1 ), m_arg2( a2 ) {}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject, m_arg1, m_arg2 );
	}

private:
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2, class ARG_TYPE_3,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor3 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor3( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2, const ARG_TYPE_3 &a3 )
		: Base_t( pObject, pfn ), m_arg1( a1 ), m_arg2( a2 ), m_arg3( a3 ) {}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject, m_arg1, m_arg2, m_arg3 );
	}

private:
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
	ARG_TYPE_3 m_arg3;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2, class ARG_TYPE_3, class ARG_TYPE_4, class ARG_TYPE_5,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor5 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor5( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2, const ARG_TYPE_3 &a3, const ARG_TYPE_4 &a4, const ARG_TYPE_5 &a5 )
		: Base_t( pObject, pfn ), m_arg1( a1 ), m_arg2( a2 ), m_arg3( a3 ), m_arg4( a4 ), m_arg5( a5 ) {}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject, m_arg1, m_arg2, m_arg3, m_arg4, m_arg5 );
	}

private:
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
	ARG_TYPE_3 m_arg3;
	ARG_TYPE_4 m_arg4;
	ARG_TYPE_5 m_arg5;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2, class ARG_TYPE_3, class ARG_TYPE_4, class ARG_TYPE_5, class ARG_TYPE_6, class ARG_TYPE_7,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor7 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor7( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2, const ARG_TYPE_3 &a3, const ARG_TYPE_4 &a4, const ARG_TYPE_5 &a5, const ARG_TYPE_6 &a6, const ARG_TYPE_7 &a7 )
		: Base_t( pObject, pfn ), m_arg1( a1 ), m_arg2( a2 ), m_arg3( a3 ), m_arg4( a4 ), m_arg5( a5 ), m_arg6( a6 ), m_arg7( a7 ) {}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject, m_arg1, m_arg2, m_arg3, m_arg4, m_arg5, m_arg6, m_arg7 );
	}

private:
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
	ARG_TYPE_3 m_arg3;
	ARG_TYPE_4 m_arg4;
	ARG_TYPE_5 m_arg5;
	ARG_TYPE_6 m_arg6;
	ARG_TYPE_7 m_arg7;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2, class ARG_TYPE_3, class ARG_TYPE_4, class ARG_TYPE_5, class ARG_TYPE_6, class ARG_TYPE_7, class ARG_TYPE_8,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor8 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor8( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2, const ARG_TYPE_3 &a3, const ARG_TYPE_4 &a4, const ARG_TYPE_5 &a5, const ARG_TYPE_6 &a6, const ARG_TYPE_7 &a7, const ARG_TYPE_8 &a8 )
		: Base_t( pObject, pfn ), m_arg1( a1 ), m_arg2( a2 ), m_arg3( a3 ), m_arg4( a4 ), m_arg5( a5 ), m_arg6( a6 ), m_arg7( a7 ), m_arg8( a8 ) {}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject, m_arg1, m_arg2, m_arg3, m_arg4, m_arg5, m_arg6, m_arg7, m_arg8 );
	}

private:
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
	ARG_TYPE_3 m_arg3;
	ARG_TYPE_4 m_arg4;
	ARG_TYPE_5 m_arg5;
	ARG_TYPE_6 m_arg6;
	ARG_TYPE_7 m_arg7;
	ARG_TYPE_8 m_arg8;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2, class ARG_TYPE_3, class ARG_TYPE_4, class ARG_TYPE_5, class ARG_TYPE_6, class ARG_TYPE_7, class ARG_TYPE_8, class ARG_TYPE_9,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor9 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor9( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2, const ARG_TYPE_3 &a3, const ARG_TYPE_4 &a4, const ARG_TYPE_5 &a5, const ARG_TYPE_6 &a6, const ARG_TYPE_7 &a7, const ARG_TYPE_8 &a8, const ARG_TYPE_9 &a9 )
		: Base_t( pObject, pfn ), m_arg1( a1 ), m_arg2( a2 ), m_arg3( a3 ), m_arg4( a4 ), m_arg5( a5 ), m_arg6( a6 ), m_arg7( a7 ), m_arg8( a8 ), m_arg9( a9 ) {}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject, m_arg1, m_arg2, m_arg3, m_arg4, m_arg5, m_arg6, m_arg7, m_arg8, m_arg9 );
	}

private:
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
	ARG_TYPE_3 m_arg3;
	ARG_TYPE_4 m_arg4;
	ARG_TYPE_5 m_arg5;
	ARG_TYPE_6 m_arg6;
	ARG_TYPE_7 m_arg7;
	ARG_TYPE_8 m_arg8;
	ARG_TYPE_9 m_arg9;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2, class ARG_TYPE_3, class ARG_TYPE_4, class ARG_TYPE_5, class ARG_TYPE_6, class ARG_TYPE_7, class ARG_TYPE_8, class ARG_TYPE_9, class ARG_TYPE_10,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor10 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor10( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2, const ARG_TYPE_3 &a3, const ARG_TYPE_4 &a4, const ARG_TYPE_5 &a5, const ARG_TYPE_6 &a6, const ARG_TYPE_7 &a7, const ARG_TYPE_8 &a8, const ARG_TYPE_9 &a9, const ARG_TYPE_10 &a10 )
		: Base_t( pObject, pfn ), m_arg1( a1 ), m_arg2( a2 ), m_arg3( a3 ), m_arg4( a4 ), m_arg5( a5 ), m_arg6( a6 ), m_arg7( a7 ), m_arg8( a8 ), m_arg9( a9 ), m_arg10( a10 ) {}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject, m_arg1, m_arg2, m_arg3, m_arg4, m_arg5, m_arg6, m_arg7, m_arg8, m_arg9, m_arg10 );
	}

private:
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
	ARG_TYPE_3 m_arg3;
	ARG_TYPE_4 m_arg4;
	ARG_TYPE_5 m_arg5;
	ARG_TYPE_6 m_arg6;
	ARG_TYPE_7 m_arg7;
	ARG_TYPE_8 m_arg8;
	ARG_TYPE_9 m_arg9;
	ARG_TYPE_10 m_arg10;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2, class ARG_TYPE_3, class ARG_TYPE_4, class ARG_TYPE_5, class ARG_TYPE_6, class ARG_TYPE_7, class ARG_TYPE_8, class ARG_TYPE_9, class ARG_TYPE_10, class ARG_TYPE_11,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CMemberFunctor11 : public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;

public:
	CMemberFunctor11( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2, const ARG_TYPE_3 &a3, const ARG_TYPE_4 &a4, const ARG_TYPE_5 &a5, const ARG_TYPE_6 &a6, const ARG_TYPE_7 &a7, const ARG_TYPE_8 &a8, const ARG_TYPE_9 &a9, const ARG_TYPE_10 &a10, const ARG_TYPE_11 &a11 )
		: Base_t( pObject, pfn ), m_arg1( a1 ), m_arg2( a2 ), m_arg3( a3 ), m_arg4( a4 ), m_arg5( a5 ), m_arg6( a6 ), m_arg7( a7 ), m_arg8( a8 ), m_arg9( a9 ), m_arg10( a10 ), m_arg11( a11 ) {}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject, m_arg1, m_arg2, m_arg3, m_arg4, m_arg5, m_arg6, m_arg7, m_arg8, m_arg9, m_arg10, m_arg11 );
	}

private:
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
	ARG_TYPE_3 m_arg3;
	ARG_TYPE_4 m_arg4;
	ARG_TYPE_5 m_arg5;
	ARG_TYPE_6 m_arg6;
	ARG_TYPE_7 m_arg7;
	ARG_TYPE_8 m_arg8;
	ARG_TYPE_9 m_arg9;
	ARG_TYPE_10 m_arg10;
	ARG_TYPE_11 m_arg11;
};

template <class FUNCTION_TYPE, class ARG_TYPE_1, class ARG_TYPE_2, class ARG_TYPE_3, class ARG_TYPE_4, class ARG_TYPE_5, class ARG_TYPE_6, class ARG_TYPE_7, class ARG_TYPE_8, class ARG_TYPE_9, class ARG_TYPE_10, class ARG_TYPE_11, class ARG_TYPE_12, class ARG_TYPE_13,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
class CFunctor13 : public FUNCTOR_BASE
{
public:
	CFunctor13( FUNCTION_TYPE pfn, const ARG_TYPE_1 &a1, const ARG_TYPE_2 &a2, const ARG_TYPE_3 &a3, const ARG_TYPE_4 &a4, const ARG_TYPE_5 &a5, const ARG_TYPE_6 &a6, const ARG_TYPE_7 &a7, const ARG_TYPE_8 &a8, const ARG_TYPE_9 &a9, const ARG_TYPE_10 &a10, const ARG_TYPE_11 &a11, const ARG_TYPE_12 &a12, const ARG_TYPE_13 &a13 )
		: m_pfnProc( pfn ), m_arg1( a1 ), m_arg2( a2 ), m_arg3( a3 ), m_arg4( a4 ), m_arg5( a5 ), m_arg6( a6 ), m_arg7( a7 ), m_arg8( a8 ), m_arg9( a9 ), m_arg10( a10 ), m_arg11( a11 ), m_arg12( a12 ), m_arg13( a13 ) {}
	void operator()() override
	{
		m_pfnProc( m_arg1, m_arg2, m_arg3, m_arg4, m_arg5, m_arg6, m_arg7, m_arg8, m_arg9, m_arg10, m_arg11, m_arg12, m_arg13 );
	}

private:
	FUNCTION_TYPE m_pfnProc;
	ARG_TYPE_1 m_arg1;
	ARG_TYPE_2 m_arg2;
	ARG_TYPE_3 m_arg3;
	ARG_TYPE_4 m_arg4;
	ARG_TYPE_5 m_arg5;
	ARG_TYPE_6 m_arg6;
	ARG_TYPE_7 m_arg7;
	ARG_TYPE_8 m_arg8;
	ARG_TYPE_9 m_arg9;
	ARG_TYPE_10 m_arg10;
	ARG_TYPE_11 m_arg11;
	ARG_TYPE_12 m_arg12;
	ARG_TYPE_13 m_arg13;
};

template <class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8, class P9, class P10, class P11, class P12, class P13, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9, class A10, class A11, class A12, class A13>
CFunctor *CreateFunctor( R ( *pfn )( P1, P2, P3, P4, P5, P6, P7, P8, P9, P10, P11, P12, P13 ), const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7, const A8 &a8, const A9 &a9, const A10 &a10, const A11 &a11, const A12 &a12, const A13 &a13 )
{
	return new CFunctor13<R ( * )( P1, P2, P3, P4, P5, P6, P7, P8, P9, P10, P11, P12, P13 ), std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>, std::decay_t<P8>, std::decay_t<P9>, std::decay_t<P10>, std::decay_t<P11>, std::decay_t<P12>, std::decay_t<P13>>( pfn, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13 );
}

// Makes a functor (reference count 1) for a member with any of the bound-argument counts
// above, const members included; the caller owns the reference.
template <class OBJECT_TYPE, class FUNCTION_CLASS, class R>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )() )
{
	return new CMemberFunctor0<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )()>(
		pObject, pfn );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2,
	class A1, class A2>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2 ),
	const A1 &a1, const A2 &a2 )
{
	return new CMemberFunctor2<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2 ),
		std::decay_t<P1>, std::decay_t<P2>>(
		pObject, pfn, a1, a2 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3,
	class A1, class A2, class A3>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3 ),
	const A1 &a1, const A2 &a2, const A3 &a3 )
{
	return new CMemberFunctor3<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3 ),
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>>(
		pObject, pfn, a1, a2, a3 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5,
	class A1, class A2, class A3, class A4, class A5>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5 ),
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5 )
{
	return new CMemberFunctor5<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5 ),
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>>(
		pObject, pfn, a1, a2, a3, a4, a5 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7,
	class A1, class A2, class A3, class A4, class A5, class A6, class A7>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6, P7 ),
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7 )
{
	return new CMemberFunctor7<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6, P7 ),
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6, a7 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8,
	class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6, P7, P8 ),
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7, const A8 &a8 )
{
	return new CMemberFunctor8<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6, P7, P8 ),
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>, std::decay_t<P8>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6, a7, a8 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8, class P9,
	class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6, P7, P8, P9 ),
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7, const A8 &a8, const A9 &a9 )
{
	return new CMemberFunctor9<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6, P7, P8, P9 ),
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>, std::decay_t<P8>, std::decay_t<P9>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6, a7, a8, a9 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8, class P9, class P10,
	class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9, class A10>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6, P7, P8, P9, P10 ),
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7, const A8 &a8, const A9 &a9, const A10 &a10 )
{
	return new CMemberFunctor10<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6, P7, P8, P9, P10 ),
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>, std::decay_t<P8>, std::decay_t<P9>, std::decay_t<P10>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8, class P9, class P10, class P11,
	class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9, class A10, class A11>
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6, P7, P8, P9, P10, P11 ),
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7, const A8 &a8, const A9 &a9, const A10 &a10, const A11 &a11 )
{
	return new CMemberFunctor11<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6, P7, P8, P9, P10, P11 ),
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>, std::decay_t<P8>, std::decay_t<P9>, std::decay_t<P10>, std::decay_t<P11>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )() const )
{
	return new CMemberFunctor0<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )() const>(
		pObject, pfn );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1,
	class A1>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1 ) const,
	const A1 &a1 )
{
	return new CMemberFunctor1<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1 ) const,
		std::decay_t<P1>>(
		pObject, pfn, a1 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2,
	class A1, class A2>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2 ) const,
	const A1 &a1, const A2 &a2 )
{
	return new CMemberFunctor2<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2 ) const,
		std::decay_t<P1>, std::decay_t<P2>>(
		pObject, pfn, a1, a2 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3,
	class A1, class A2, class A3>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3 ) const,
	const A1 &a1, const A2 &a2, const A3 &a3 )
{
	return new CMemberFunctor3<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3 ) const,
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>>(
		pObject, pfn, a1, a2, a3 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4,
	class A1, class A2, class A3, class A4>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4 ) const,
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4 )
{
	return new CMemberFunctor4<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4 ) const,
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>>(
		pObject, pfn, a1, a2, a3, a4 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5,
	class A1, class A2, class A3, class A4, class A5>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5 ) const,
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5 )
{
	return new CMemberFunctor5<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5 ) const,
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>>(
		pObject, pfn, a1, a2, a3, a4, a5 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6,
	class A1, class A2, class A3, class A4, class A5, class A6>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6 ) const,
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6 )
{
	return new CMemberFunctor6<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6 ) const,
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7,
	class A1, class A2, class A3, class A4, class A5, class A6, class A7>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6, P7 ) const,
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7 )
{
	return new CMemberFunctor7<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6, P7 ) const,
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6, a7 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8,
	class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6, P7, P8 ) const,
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7, const A8 &a8 )
{
	return new CMemberFunctor8<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6, P7, P8 ) const,
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>, std::decay_t<P8>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6, a7, a8 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8, class P9,
	class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6, P7, P8, P9 ) const,
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7, const A8 &a8, const A9 &a9 )
{
	return new CMemberFunctor9<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6, P7, P8, P9 ) const,
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>, std::decay_t<P8>, std::decay_t<P9>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6, a7, a8, a9 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8, class P9, class P10,
	class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9, class A10>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6, P7, P8, P9, P10 ) const,
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7, const A8 &a8, const A9 &a9, const A10 &a10 )
{
	return new CMemberFunctor10<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6, P7, P8, P9, P10 ) const,
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>, std::decay_t<P8>, std::decay_t<P9>, std::decay_t<P10>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10 );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class P1, class P2, class P3, class P4, class P5, class P6, class P7, class P8, class P9, class P10, class P11,
	class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9, class A10, class A11>
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P1, P2, P3, P4, P5, P6, P7, P8, P9, P10, P11 ) const,
	const A1 &a1, const A2 &a2, const A3 &a3, const A4 &a4, const A5 &a5, const A6 &a6, const A7 &a7, const A8 &a8, const A9 &a9, const A10 &a10, const A11 &a11 )
{
	return new CMemberFunctor11<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P1, P2, P3, P4, P5, P6, P7, P8, P9, P10, P11 ) const,
		std::decay_t<P1>, std::decay_t<P2>, std::decay_t<P3>, std::decay_t<P4>, std::decay_t<P5>, std::decay_t<P6>, std::decay_t<P7>, std::decay_t<P8>, std::decay_t<P9>, std::decay_t<P10>, std::decay_t<P11>>(
		pObject, pfn, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11 );
}
