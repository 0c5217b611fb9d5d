// Reference counting: an interface with add-reference and release, the template
// that joins an interface with a thread-safe count and a deletion policy, and the
// callable object built that way. The platform's thread pool takes and drops
// references on jobs and calls functors through these tables, so they are declared
// here, below the module; the module and the platform each compile them inline.
#pragma once

#include <cstdint>

class IRefCounted
{
public:
	virtual int AddRef() = 0;    // answers the new count
	virtual int Release() = 0;   // answers the new count; the object may be gone at 0

protected:
	~IRefCounted() = default;
};

// Count policy: atomic read-modify-write on the 32-bit count.
struct CRefMT
{
	static int Increment( int32_t *p ) { return __atomic_add_fetch( p, 1, __ATOMIC_ACQ_REL ); }
	static int Decrement( int32_t *p ) { return __atomic_sub_fetch( p, 1, __ATOMIC_ACQ_REL ); }
};

// The reference-count service: destroys the object on its final release when bDelete.
template <bool bDelete, class REFCOUNT_POLICY>
class CRefCountServiceBase
{
public:
	typedef REFCOUNT_POLICY Policy_t;
	virtual ~CRefCountServiceBase() = default;
	virtual bool DoDeleteOnFinalRelease() { return bDelete; }
};

// Interface part first, then the service part, then the count, which starts at 1:
// whoever makes the object holds the first reference.
template <class BASE, class REFCOUNT_SERVICE = CRefCountServiceBase<true, CRefMT>>
class CRefCounted1 : public BASE, public REFCOUNT_SERVICE
{
public:
	CRefCounted1() : m_nRefCount( 1 ) {}
	virtual ~CRefCounted1() override = default;
	CRefCounted1( const CRefCounted1 & ) = delete;
	CRefCounted1 &operator=( const CRefCounted1 & ) = delete;

	int AddRef() override { return REFCOUNT_SERVICE::Policy_t::Increment( &m_nRefCount ); }
	int Release() override
	{
		int n = REFCOUNT_SERVICE::Policy_t::Decrement( &m_nRefCount );
		if ( n == 0 && this->DoDeleteOnFinalRelease() )
			delete static_cast<REFCOUNT_SERVICE *>( this );
		return n;
	}
	int GetRefCount() const { return __atomic_load_n( &m_nRefCount, __ATOMIC_RELAXED ); }

protected:
	int32_t m_nRefCount;
};

// A callable reference-counted object: slot 2 is the call. The functor classes that
// bind a function and its arguments are the utility library's (plin1/functor.h).
class CFunctor : public IRefCounted
{
public:
	virtual void operator()() = 0;
};
