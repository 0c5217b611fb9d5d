// The manipulators registered with the library's atomic types: stand-alone values
// (CAtomicManipulator) and, for vectors, the collection manipulator that the
// schema system reaches through CSchemaManipulator.
#pragma once

#include <atomic>
#include <cstring>
#include <new>

#include "plin0/dbg.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlmemory.h"
#include "resourcefile/resourcerecords.h"
#include "resourcefile/resourcestream.h"
#include "resourcefile/schemasystem.h"

// Plain values: a new value is not initialised, except that self-relative fields start at 0.
template <class T>
class CAtomicManipulator final : public IAtomicManipulator
{
public:
	int GetSize() override { return int( sizeof( T ) ); }
	int GetAlignment() override { return int( alignof( T ) ); }
	int AllowsStandAloneValues() override { return 1; }
	void *Allocate() override { return new T; }
	void *AllocateAndCopy( const void *pSource ) override { return new T( *static_cast<const T *>( pSource ) ); }
	// Assigns rather than constructs, so pDest must already hold a live T, such as one from
	// Allocate.
	void Copy( void *pDest, const void *pSource ) override { *static_cast<T *>( pDest ) = *static_cast<const T *>( pSource ); }
	// The delete here pairs with the new in Allocate and AllocateAndCopy, so only values made by
	// those two may be passed.
	void Deallocate( void *pValue ) override { delete static_cast<T *>( pValue ); }
};

// Stand-alone self-relative values are the schema system's scratch copies: they
// keep the stored offset as it is, so a value copied out and back into its block
// refers to what it did. (Records copied as a whole re-base their fields instead.)
template <class V>
class CSelfRelativeAtomicManipulator : public IAtomicManipulator
{
public:
	int GetSize() override { return int( sizeof( V ) ); }
	int GetAlignment() override { return int( alignof( V ) ); }
	int AllowsStandAloneValues() override { return 1; }
	void *Allocate() override { return new V; }
	void *AllocateAndCopy( const void *pSource ) override
	{
		V *p = new V;
		// The number is taken over without adjusting it to the new address. A field at address 100
		// with offset 20 refers to 120; its copy at 500 still stores 20, so it must go back to 100
		// before it is followed.
		p->m_nOffset = static_cast<const V *>( pSource )->m_nOffset;
		return p;
	}
	void Copy( void *pDest, const void *pSource ) override
	{
		static_cast<V *>( pDest )->m_nOffset = static_cast<const V *>( pSource )->m_nOffset;
	}
	void Deallocate( void *pValue ) override { delete static_cast<V *>( pValue ); }
};

template <class T>
class CAtomicManipulator<CResourcePointer<T>> final : public CSelfRelativeAtomicManipulator<CResourcePointer<T>>
{
};

template <>
class CAtomicManipulator<CResourceString> final : public CSelfRelativeAtomicManipulator<CResourceString>
{
};

// The collection manipulator of CCopyableUtlVector<T>.
template <class V, class T>
class CSchemaUtlVectorManipulator final : public ISchemaCollectionManipulator
{
public:
	// Keeps the pointer, not a copy, so the name must outlive this object. Nothing is looked up
	// yet, which lets construction precede the schema system.
	explicit CSchemaUtlVectorManipulator( const char *pszElementTypeName ) : m_pszElementTypeName( pszElementTypeName ) {}

	int GetCount( const void *pContainer ) override { return Vec( pContainer ).Count(); }
	// The index is not checked. The address holds only until the vector's storage is reallocated,
	// for instance by a growing InsertBefore or SetCount.
	void *GetElement( void *pContainer, int i ) override { return Vec( pContainer ).Base() + i; }
	// Exchanges raw bytes through a temporary, without T's assignment operator. Neither index is
	// checked.
	void SwapElements( void *pContainer, int i, int j ) override
	{
		T temp;
		memset( &temp, 0, sizeof( T ) );
		T *pBase = Vec( pContainer ).Base();
		memcpy( &temp, pBase + i, sizeof( T ) );
		memcpy( pBase + i, pBase + j, sizeof( T ) );
		memcpy( pBase + j, &temp, sizeof( T ) );
	}
	void InsertBefore( void *pContainer, int i, int n ) override
	{
		V &v = Vec( pContainer );
		int nOld = v.Count();
		// An insertion of zero elements returns quietly, whatever the index; a negative count or
		// an index outside 0 to nOld asserts and changes nothing. Index nOld itself is valid and
		// appends.
		if ( n <= 0 || i < 0 || i > nOld )
		{
			AssertMsg( n == 0, "CSchemaUtlVectorManipulator::InsertBefore: %d elements before %d of %d", n, i, nOld );
			return;
		}
		v.SetCount( nOld + n );
		// Read after SetCount, because growing may move the storage.
		T *pBase = v.Base();
		// With 5 elements, i = 2 and n = 1, elements 2 to 4 move to 3 to 5 and slot 2 is then
		// zeroed. Source and destination overlap there, hence memmove.
		memmove( pBase + i + n, pBase + i, size_t( nOld - i ) * sizeof( T ) );
		memset( pBase + i, 0, size_t( n ) * sizeof( T ) );
	}
	void RemoveMultiple( void *pContainer, int i, int n ) override
	{
		V &v = Vec( pContainer );
		// The range may end exactly at the count: of 5 elements, 2 at index 3 can go, but 3 at
		// index 3 are refused.
		if ( i < 0 || n < 0 || i + n > v.Count() )
		{
			AssertMsg( false, "CSchemaUtlVectorManipulator::RemoveMultiple: %d elements at %d of %d", n, i, v.Count() );
			return;
		}
		v.RemoveMultiple( i, n );
	}
	void SetCount( void *pContainer, int n ) override
	{
		V &v = Vec( pContainer );
		int nOld = v.Count();
		if ( n < 0 )
			return;
		v.SetCount( n );
		// Only the added tail is cleared: going from 2 to 5 zeroes elements 2 to 4, while
		// shrinking clears nothing.
		if ( n > nOld )
			memset( v.Base() + nOld, 0, size_t( n - nOld ) * sizeof( T ) );
	}
	CSchemaType *GetElementType() override
	{
		// Resolved on first use and then cached. Null means not resolved yet, so a failed lookup
		// is tried again on the next call. Threads that race here each do the lookup and store
		// their answer.
		CSchemaType *pType = m_pElementType.load( std::memory_order_acquire );
		if ( pType || !g_pSchemaSystem )
			return pType;
		ISchemaTypeScope *pScope = g_pSchemaSystem->FindTypeScopeForModule( GetModuleBinaryName() );
		pType = pScope ? pScope->GetDeclaredClassType( m_pszElementTypeName ) : nullptr;
		m_pElementType.store( pType, std::memory_order_release );
		return pType;
	}
	void *NewContainer() override { return new V; }
	void DeleteContainer( void *pContainer ) override { delete static_cast<V *>( pContainer ); }
	int IsContiguous() override { return 1; }
	void *GetBase( void *pContainer ) override { return Vec( pContainer ).Base(); }
	void *GetEnd( void *pContainer ) override
	{
		V &v = Vec( pContainer );
		// One past the last element; for an empty vector it equals GetBase, so a loop from base to
		// end does nothing.
		return v.Count() ? v.Base() + v.Count() : v.Base();
	}

private:
	// Drops const so that GetCount can share this helper with the modifying methods. The address
	// must be that of a V, as the cast checks nothing.
	static V &Vec( const void *p ) { return *static_cast<V *>( const_cast<void *>( p ) ); }

	const char *m_pszElementTypeName;
	std::atomic<CSchemaType *> m_pElementType{ nullptr };
};

// Values of CCopyableUtlVector<T>: a new vector is empty; a copy copies every element.
template <class T>
class CAtomicManipulator<CCopyableUtlVector<T>> final : public IAtomicManipulator
{
public:
	int GetSize() override { return int( sizeof( CCopyableUtlVector<T> ) ); }
	int GetAlignment() override { return int( alignof( CCopyableUtlVector<T> ) ); }
	int AllowsStandAloneValues() override { return 1; }
	void *Allocate() override { return new CCopyableUtlVector<T>; }
	void *AllocateAndCopy( const void *pSource ) override
	{
		return new CCopyableUtlVector<T>( *static_cast<const CCopyableUtlVector<T> *>( pSource ) );
	}
	void Copy( void *pDest, const void *pSource ) override
	{
		*static_cast<CCopyableUtlVector<T> *>( pDest ) = *static_cast<const CCopyableUtlVector<T> *>( pSource );
	}
	void Deallocate( void *pValue ) override { delete static_cast<CCopyableUtlVector<T> *>( pValue ); }
};

// The manipulator source: no collection for plain types.
template <class T>
class CSchemaManipulator final : public ISchemaManipulator
{
public:
	ISchemaCollectionManipulator *GetCollectionManipulator( int ) override { return nullptr; }
};

template <class T>
class CSchemaManipulator<CCopyableUtlVector<T>> final : public ISchemaManipulator
{
public:
	explicit CSchemaManipulator( const char *pszElementTypeName ) : m_Vector( pszElementTypeName ) {}
	// CSchemaType_Atomic asks with index 0. The answer points into this object, so it is valid
	// only as long as this source lives.
	ISchemaCollectionManipulator *GetCollectionManipulator( int nIndex ) override { return nIndex == 0 ? &m_Vector : nullptr; }

private:
	CSchemaUtlVectorManipulator<CCopyableUtlVector<T>, T> m_Vector;
};
