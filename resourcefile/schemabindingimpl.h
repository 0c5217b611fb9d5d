// The generated bindings of the library's types: static class and enum records,
// recipes that resolve each field's type through the schema system's type scope,
// and the binding templates whose instance operations follow each type's rules.
#pragma once

#include <new>

#include "resourcefile/schemabinding.h"
#include "resourcefile/schemasystem.h"

enum SchemaTypeRecipeKind_t
{
	SCHEMA_RECIPE_BUILTIN,
	SCHEMA_RECIPE_ATOMIC,
	SCHEMA_RECIPE_ATOMIC_T,
	SCHEMA_RECIPE_CLASS,
	SCHEMA_RECIPE_ENUM,
	SCHEMA_RECIPE_FIXED_ARRAY,
};

// How one field's type handle is asked of the type scope.
struct SchemaTypeRecipe_t
{
	SchemaTypeRecipeKind_t m_nKind;
	int m_nId;                              // builtin or atomic id
	const char *m_pszName;                  // atomic, class or enum name
	IAtomicManipulator *m_pAtomic;
	ISchemaManipulator *m_pSource;
	const SchemaTypeRecipe_t *m_pInner;     // template argument or array element
	int m_nCount;                           // array elements
};

CSchemaType *ResolveSchemaType( ISchemaTypeScope *pScope, const SchemaTypeRecipe_t *pRecipe );

// What installation needs of a class beyond its binding: the record, one type
// recipe per field of the record, and the binding of the base class (or null).
struct SchemaClassBindingData_t
{
	CSchemaClassInfo *m_pRecord;
	const SchemaTypeRecipe_t *const *m_ppFieldTypes;
	CSchemaClassBindingBase *m_pBaseBinding;
	bool m_bBuilt;
};

void InstallSchemaClass( CSchemaClassBindingBase *pBinding, SchemaClassBindingData_t &data, ISchemaSystem *pSchemaSystem,
	const char *pszBinaryName, const char *pszProjectName );
void InstallSchemaEnum( CSchemaEnumBindingBase *pBinding, ISchemaSystem *pSchemaSystem, const char *pszBinaryName,
	const char *pszProjectName, const char *pszTypeName );

// The library's binding objects, for look-up by name.
void RegisterLibrarySchemaBinding( ISchemaBinding *pBinding );

// Instance rules of a bound class: zero-filled instances, or instances whose only
// initialised members are those with constructors (the self-relative fields and vectors).
template <class T, bool ZERO_FILL>
class CSchemaClassBinding final : public CSchemaClassBindingBase
{
public:
	CSchemaClassBinding( const char *pszTypeName, SchemaClassBindingData_t &data )
		: CSchemaClassBindingBase( pszTypeName, &SchemaBindingPointer<T>::s_pBinding ), m_Data( data )
	{
		RegisterLibrarySchemaBinding( this );
	}

	void Install( ISchemaSystem *pSchemaSystem, const char *pszBinaryName, const char *pszProjectName ) override
	{
		InstallSchemaClass( this, m_Data, pSchemaSystem, pszBinaryName, pszProjectName );
	}
	void *CreateInstance() override { return ZERO_FILL ? new T() : new T; }
	void DestroyInstance( void *pInstance ) override { delete static_cast<T *>( pInstance ); }
	void *CreateCopy( const void *pSource ) override { return new T( *static_cast<const T *>( pSource ) ); }
	void CopyInstance( void *pDest, const void *pSource ) override
	{
		*static_cast<T *>( pDest ) = *static_cast<const T *>( pSource );
	}
	void ConstructInPlace( void *pInstance ) override
	{
		if ( ZERO_FILL )
			new ( pInstance ) T();
		else
			new ( pInstance ) T;
	}
	void DestructInPlace( void *pInstance ) override { static_cast<T *>( pInstance )->~T(); }
	ISchemaBinding *GetDerivedBinding( const void * ) override { return *m_ppBindingPointer; }
	int GetSize() override { return int( sizeof( T ) ); }

private:
	SchemaClassBindingData_t &m_Data;
};

template <class E>
class CSchemaEnumBinding final : public CSchemaEnumBindingBase
{
public:
	CSchemaEnumBinding( const char *pszTypeName, CSchemaEnumInfo *pRecord )
		: CSchemaEnumBindingBase( pszTypeName, pRecord, &SchemaBindingPointer<E>::s_pBinding )
	{
		RegisterLibrarySchemaBinding( this );
	}

	void Install( ISchemaSystem *pSchemaSystem, const char *pszBinaryName, const char *pszProjectName,
		const char *pszTypeName ) override
	{
		InstallSchemaEnum( this, pSchemaSystem, pszBinaryName, pszProjectName, pszTypeName );
	}
	void *NewValue() override { return new int32_t( 0 ); }
	void DeleteValue( void *pValue ) override { delete static_cast<int32_t *>( pValue ); }
	void *NewCopy( const void *pSource ) override { return new int32_t( *static_cast<const int32_t *>( pSource ) ); }
	int64_t CopyValue( void *pDest, const void *pSource ) override
	{
		*static_cast<int32_t *>( pDest ) = *static_cast<const int32_t *>( pSource );
		return *static_cast<const int32_t *>( pSource );
	}
	void StoreValue( void *pDest, int64_t nValue ) override { *static_cast<int32_t *>( pDest ) = int32_t( nValue ); }
	void StoreValueAlt( void *pDest, int64_t nValue ) override { *static_cast<int32_t *>( pDest ) = int32_t( nValue ); }
};
