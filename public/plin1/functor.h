// Functors: reference-counted objects that bind a member function, the object to call
// it on and copies of its arguments. Calling one calls the member with the copies.
#pragma once

#include <type_traits>
#include "refcount.h"

class CFunctor : public IRefCounted
{
public:
	virtual void operator()() = 0;
};

// The memory policy of the functors: nothing is held or freed beyond the functor itself.
struct CFuncMemPolicyNone
{
};

typedef CRefCounted1<CFunctor, CRefCountServiceBase<true, CRefMT>> CFunctorBase;

// Member-function pointer first, then the object pointer, then each class adds its
// bound arguments in declaration order.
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
	void operator()() override { ( ( *this->m_pObject ).*this->m_pfnProc )( m_arg1 ); }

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
	void operator()() override { ( ( *this->m_pObject ).*this->m_pfnProc )( m_arg1, m_arg2, m_arg3, m_arg4 ); }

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
		( ( *this->m_pObject ).*this->m_pfnProc )( m_arg1, m_arg2, m_arg3, m_arg4, m_arg5, m_arg6 );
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
