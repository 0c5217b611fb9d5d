// Callbacks with a payload: reference-counted objects that an event system calls with a
// reference-counted data record, and can compare to find a listener again.
#pragma once

#include <cstring>
#include <functional>
#include <string_view>
#include "plin0/kstring.h"
#include "plin0/refcount.h"

// A payload; CFunctorData1 carries one value.
class CFunctorData : public IRefCounted
{
};

template <class ARG_TYPE_1>
class CFunctorData1 : public CRefCounted1<CFunctorData, CRefCountServiceBase<true, CRefMT>>
{
public:
	explicit CFunctorData1( const ARG_TYPE_1 &a1 ) : m_a1( a1 ) {}
	ARG_TYPE_1 m_a1;
};

class CFunctorCallback : public IRefCounted
{
public:
	virtual bool IsEqual( CFunctorCallback *pSrc ) const = 0;
	virtual const char *GetImplClassName() const = 0;
	virtual const void *GetTarget() const = 0;
	virtual void operator()( CFunctorData *pData ) = 0;
	// A short description for diagnostics; answers its length.
	virtual int GetDebugText( char *pBuf, int nBufSize ) const = 0;
};

class CFunctorCallbackBase : public CRefCounted1<CFunctorCallback, CRefCountServiceBase<true, CRefMT>>
{
protected:
	bool HasSameClassName( const CFunctorCallback *pSrc ) const
	{
		return pSrc && K_stricmp_fast( GetImplClassName(), pSrc->GetImplClassName() ) == 0;
	}
};

// The readable name of a type, taken from the compiler's description of a function
// instantiated for it.
template <class T>
const char *FunctorTypeName()
{
	static const struct Name_t
	{
		char sz[128];
		Name_t()
		{
			std::string_view fn = __PRETTY_FUNCTION__;
			size_t start = fn.find( "T = " );
			std::string_view name = start == std::string_view::npos ? std::string_view( "?" ) : fn.substr( start + 4 );
			size_t end = name.find_first_of( ";]" );
			if ( end != std::string_view::npos )
				name = name.substr( 0, end );
			size_t n = name.size() < sizeof( sz ) - 1 ? name.size() : sizeof( sz ) - 1;
			memcpy( sz, name.data(), n );
			sz[n] = 0;
		}
	} s_Name;
	return s_Name.sz;
}

// Calls a member of an object with the first value of the payload (a CFunctorData1).
template <class OBJECT_TYPE, class ARG_TYPE_1>
class CMemberFunctorCallback1 : public CFunctorCallbackBase
{
public:
	typedef void ( OBJECT_TYPE::*MemberFunc_t )( ARG_TYPE_1 );

	CMemberFunctorCallback1( OBJECT_TYPE *pObject, MemberFunc_t pfn ) : m_pObject( pObject ), m_pfnProc( pfn ) {}

	// Same class name (ignoring case), same member pointer and adjustment, same object.
	bool IsEqual( CFunctorCallback *pSrc ) const override
	{
		if ( !HasSameClassName( pSrc ) )
			return false;
		// Another class may answer the same name; only a callback of this kind has the fields.
		auto *pOther = dynamic_cast<const CMemberFunctorCallback1 *>( pSrc );
		return pOther && pOther->m_pObject == m_pObject && memcmp( &pOther->m_pfnProc, &m_pfnProc, sizeof( m_pfnProc ) ) == 0;
	}
	const char *GetImplClassName() const override { return "CMemberFunctorCallback1"; }
	const void *GetTarget() const override { return m_pObject; }
	void operator()( CFunctorData *pData ) override
	{
		std::invoke( m_pfnProc, m_pObject, static_cast<CFunctorData1<ARG_TYPE_1> *>( pData )->m_a1 );
	}
	int GetDebugText( char *pBuf, int nBufSize ) const override
	{
		return K_snprintf( pBuf, nBufSize, "method( %s )", FunctorTypeName<ARG_TYPE_1>() );
	}

private:
	OBJECT_TYPE *m_pObject;
	MemberFunc_t m_pfnProc;   // {function, this-adjustment}
};
