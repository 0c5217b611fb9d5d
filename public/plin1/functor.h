// Functors: reference-counted objects that bind a function (a member function and the
// object to call it on, or a plain function) and copies of its arguments. Calling one
// calls the function with the copies.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "plin0/refcount.h"

// The memory policy of the functors: nothing is held or freed beyond the functor itself.
struct CFuncMemPolicyNone
{
};

typedef CRefCounted1<CFunctor, CRefCountServiceBase<true, CRefMT>> CFunctorBase;

// Every unit of parallel work of the structure-of-arrays container is one of these: one
// allocation holding the function, the object and copies of the arguments. Fields after
// the functor base: the function pointer, the object pointer (member functors only), then
// the bound arguments in declaration order, each at its natural alignment.
//
// Each bound argument is a base of its own: bases after the first are laid out in
// declaration order at their natural alignment, exactly as members would be (a
// std::tuple stores them the other way round). Argument i (from 0) is the field
// m_arg<i + 1>, so that the layout checks can name it.
template <size_t INDEX, class ARG_TYPE>
struct CFunctorBoundArg;
#define KANVA_FUNCTOR_BOUND_ARG( n ) \
	template <class ARG_TYPE> \
	struct CFunctorBoundArg<n - 1, ARG_TYPE> \
	{ \
		ARG_TYPE m_arg##n; \
		ARG_TYPE &Get() { return m_arg##n; } \
	};
KANVA_FUNCTOR_BOUND_ARG( 1 ) KANVA_FUNCTOR_BOUND_ARG( 2 ) KANVA_FUNCTOR_BOUND_ARG( 3 ) KANVA_FUNCTOR_BOUND_ARG( 4 )
KANVA_FUNCTOR_BOUND_ARG( 5 ) KANVA_FUNCTOR_BOUND_ARG( 6 ) KANVA_FUNCTOR_BOUND_ARG( 7 ) KANVA_FUNCTOR_BOUND_ARG( 8 )
KANVA_FUNCTOR_BOUND_ARG( 9 ) KANVA_FUNCTOR_BOUND_ARG( 10 ) KANVA_FUNCTOR_BOUND_ARG( 11 ) KANVA_FUNCTOR_BOUND_ARG( 12 )
KANVA_FUNCTOR_BOUND_ARG( 13 )
#undef KANVA_FUNCTOR_BOUND_ARG

// Calls go through std::invoke: GCC 12's undefined-behaviour sanitizer miscompiles a
// direct pointer-to-member call here.
template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class FUNCTOR_BASE>
class CMemberFunctorImplBase : public FUNCTOR_BASE
{
protected:
	CMemberFunctorImplBase( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn ) : m_pfnProc( pfn ), m_pObject( pObject ) {}

	FUNCTION_TYPE m_pfnProc;
	OBJECT_TYPE_PTR m_pObject;
};

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class FUNCTOR_BASE, class MEM_POLICY, class INDICES, class... ARG_TYPES>
class CMemberFunctorImpl;

template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class FUNCTOR_BASE, class MEM_POLICY, size_t... INDEX, class... ARG_TYPES>
class CMemberFunctorImpl<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE, MEM_POLICY, std::index_sequence<INDEX...>, ARG_TYPES...>
	: public CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE>, private CFunctorBoundArg<INDEX, ARG_TYPES>...
{
	typedef CMemberFunctorImplBase<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE> Base_t;
	friend struct CFunctorLayoutCheck;

public:
	CMemberFunctorImpl( OBJECT_TYPE_PTR pObject, FUNCTION_TYPE pfn, const ARG_TYPES &...args )
		: Base_t( pObject, pfn ), CFunctorBoundArg<INDEX, ARG_TYPES>{ args }...
	{
	}
	void operator()() override
	{
		std::invoke( this->m_pfnProc, this->m_pObject, this->CFunctorBoundArg<INDEX, ARG_TYPES>::Get()... );
	}
};

// A member functor with any number of bound arguments.
template <class OBJECT_TYPE_PTR, class FUNCTION_TYPE, class FUNCTOR_BASE, class MEM_POLICY, class... ARG_TYPES>
using CMemberFunctorN = CMemberFunctorImpl<OBJECT_TYPE_PTR, FUNCTION_TYPE, FUNCTOR_BASE, MEM_POLICY,
	std::index_sequence_for<ARG_TYPES...>, ARG_TYPES...>;

template <class FUNCTION_TYPE, class FUNCTOR_BASE>
class CFunctorImplBase : public FUNCTOR_BASE
{
protected:
	explicit CFunctorImplBase( FUNCTION_TYPE pfn ) : m_pfnProc( pfn ) {}

	FUNCTION_TYPE m_pfnProc;
};

template <class FUNCTION_TYPE, class FUNCTOR_BASE, class MEM_POLICY, class INDICES, class... ARG_TYPES>
class CFunctorImpl;

template <class FUNCTION_TYPE, class FUNCTOR_BASE, class MEM_POLICY, size_t... INDEX, class... ARG_TYPES>
class CFunctorImpl<FUNCTION_TYPE, FUNCTOR_BASE, MEM_POLICY, std::index_sequence<INDEX...>, ARG_TYPES...>
	: public CFunctorImplBase<FUNCTION_TYPE, FUNCTOR_BASE>, private CFunctorBoundArg<INDEX, ARG_TYPES>...
{
	typedef CFunctorImplBase<FUNCTION_TYPE, FUNCTOR_BASE> Base_t;
	friend struct CFunctorLayoutCheck;

public:
	explicit CFunctorImpl( FUNCTION_TYPE pfn, const ARG_TYPES &...args )
		: Base_t( pfn ), CFunctorBoundArg<INDEX, ARG_TYPES>{ args }...
	{
	}
	void operator()() override { this->m_pfnProc( this->CFunctorBoundArg<INDEX, ARG_TYPES>::Get()... ); }
};

// A plain-function functor with any number of bound arguments.
template <class FUNCTION_TYPE, class FUNCTOR_BASE, class MEM_POLICY, class... ARG_TYPES>
using CFunctorN = CFunctorImpl<FUNCTION_TYPE, FUNCTOR_BASE, MEM_POLICY, std::index_sequence_for<ARG_TYPES...>, ARG_TYPES...>;

// The family by the number of bound arguments. Template parameters: the object pointer
// type, the member-function pointer type, the argument types, the functor base and the
// memory policy.
template <class O, class F, class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor0 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY>;
template <class O, class F, class A1, class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor1 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1>;
template <class O, class F, class A1, class A2, class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor2 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1, A2>;
template <class O, class F, class A1, class A2, class A3, class FUNCTOR_BASE = CFunctorBase,
	class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor3 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1, A2, A3>;
template <class O, class F, class A1, class A2, class A3, class A4, class FUNCTOR_BASE = CFunctorBase,
	class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor4 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1, A2, A3, A4>;
template <class O, class F, class A1, class A2, class A3, class A4, class A5, class FUNCTOR_BASE = CFunctorBase,
	class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor5 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1, A2, A3, A4, A5>;
template <class O, class F, class A1, class A2, class A3, class A4, class A5, class A6, class FUNCTOR_BASE = CFunctorBase,
	class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor6 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1, A2, A3, A4, A5, A6>;
template <class O, class F, class A1, class A2, class A3, class A4, class A5, class A6, class A7,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor7 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1, A2, A3, A4, A5, A6, A7>;
template <class O, class F, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor8 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1, A2, A3, A4, A5, A6, A7, A8>;
template <class O, class F, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9,
	class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor9 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1, A2, A3, A4, A5, A6, A7, A8, A9>;
template <class O, class F, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9,
	class A10, class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor10 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1, A2, A3, A4, A5, A6, A7, A8, A9, A10>;
template <class O, class F, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9,
	class A10, class A11, class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
using CMemberFunctor11 = CMemberFunctorN<O, F, FUNCTOR_BASE, MEM_POLICY, A1, A2, A3, A4, A5, A6, A7, A8, A9, A10, A11>;
// A plain function with 13 arguments.
template <class F, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9, class A10,
	class A11, class A12, class A13, class FUNCTOR_BASE = CFunctorBase, class MEM_POLICY = CFuncMemPolicyNone>
using CFunctor13 = CFunctorN<F, FUNCTOR_BASE, MEM_POLICY, A1, A2, A3, A4, A5, A6, A7, A8, A9, A10, A11, A12, A13>;

// Makes a functor (reference count 1) whose argument types are the function's parameter
// types, const members included; the caller owns the reference.
template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class... P, class... A>
	requires( sizeof...( P ) == sizeof...( A ) )
CFunctor *CreateFunctor( OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P... ), const A &...args )
{
	return new CMemberFunctorN<OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P... ), CFunctorBase, CFuncMemPolicyNone,
		std::decay_t<P>...>( pObject, pfn, args... );
}

template <class OBJECT_TYPE, class FUNCTION_CLASS, class R, class... P, class... A>
	requires( sizeof...( P ) == sizeof...( A ) )
CFunctor *CreateFunctor( const OBJECT_TYPE *pObject, R ( FUNCTION_CLASS::*pfn )( P... ) const, const A &...args )
{
	return new CMemberFunctorN<const OBJECT_TYPE *, R ( FUNCTION_CLASS::* )( P... ) const, CFunctorBase,
		CFuncMemPolicyNone, std::decay_t<P>...>( pObject, pfn, args... );
}

template <class R, class... P, class... A>
	requires( sizeof...( P ) == sizeof...( A ) )
CFunctor *CreateFunctor( R ( *pfn )( P... ), const A &...args )
{
	return new CFunctorN<R ( * )( P... ), CFunctorBase, CFuncMemPolicyNone, std::decay_t<P>...>( pfn, args... );
}
