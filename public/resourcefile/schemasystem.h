// The host's schema system "SchemaSystem_001" as the library calls it, and the
// records both sides read: type handles, class and enum records, bindings,
// manipulators and search testers.
//
// The host keeps the type handles and installs the records; the library builds
// the class and enum records of its own types (static, writable) and reads the
// host's records through the fields declared here. Slot numbers are the host's;
// every slot the library does not call is a reserved placeholder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plin0/reservedslots.h"
#include "plin1/iappsystem.h"
#include "plin1/utlvector.h"

class CSchemaClassInfo;
class CSchemaEnumInfo;
class CSchemaType;
class ISchemaTypeScope;
class CSchemaClassBindingBase;
class CSchemaEnumBindingBase;

// ---------------------------------------------------------------------------
// Manipulators of atomic types

// Values of one atomic type, created and copied one at a time by the schema system.
class IAtomicManipulator
{
public:
	virtual int GetSize() = 0;                                        // 0
	virtual int GetAlignment() = 0;                                   // 1
	// 1 when stand-alone values of the type may be made; 0 for the resource arrays.
	virtual int AllowsStandAloneValues() = 0;                         // 2
	virtual void *Allocate() = 0;                                     // 3
	virtual void *AllocateAndCopy( const void *pSource ) = 0;         // 4
	virtual void Copy( void *pDest, const void *pSource ) = 0;        // 5
	virtual void Deallocate( void *pValue ) = 0;                      // 6

protected:
	~IAtomicManipulator() = default;
};

// The elements of a container at an address.
class ISchemaCollectionManipulator
{
public:
	virtual int GetCount( const void *pContainer ) = 0;                     // 0
	virtual void *GetElement( void *pContainer, int i ) = 0;                // 1
	virtual void SwapElements( void *pContainer, int i, int j ) = 0;        // 2
	virtual void InsertBefore( void *pContainer, int i, int n ) = 0;        // 3: n zero-filled elements
	virtual void RemoveMultiple( void *pContainer, int i, int n ) = 0;      // 4
	virtual void SetCount( void *pContainer, int n ) = 0;                   // 5: new elements zero-filled
	virtual CSchemaType *GetElementType() = 0;                              // 6
	virtual void *NewContainer() = 0;                                       // 7
	virtual void DeleteContainer( void *pContainer ) = 0;                   // 8
	virtual int IsContiguous() = 0;                                         // 9: answers 1
	virtual void *GetBase( void *pContainer ) = 0;                          // 10
	virtual void *GetEnd( void *pContainer ) = 0;                           // 11

protected:
	~ISchemaCollectionManipulator() = default;
};

// The source of a type's collection manipulator (null for types that hold none).
class ISchemaManipulator
{
public:
	virtual ISchemaCollectionManipulator *GetCollectionManipulator( int nIndex ) = 0;   // 0

protected:
	~ISchemaManipulator() = default;
};

// ---------------------------------------------------------------------------
// Type handles (kept by the host's type scopes)

enum SchemaTypeCategory_t : uint8_t
{
	SCHEMA_TYPE_BUILTIN = 0,
	SCHEMA_TYPE_POINTER = 1,
	SCHEMA_TYPE_BITFIELD = 2,
	SCHEMA_TYPE_FIXED_ARRAY = 3,
	SCHEMA_TYPE_ATOMIC = 4,
	SCHEMA_TYPE_DECLARED_CLASS = 5,
	SCHEMA_TYPE_DECLARED_ENUM = 6,
	SCHEMA_TYPE_INVALID = 7,
};

enum SchemaAtomicCategory_t : uint8_t
{
	SCHEMA_ATOMIC_BASIC = 0,
	SCHEMA_ATOMIC_T = 1,               // one template argument
	SCHEMA_ATOMIC_COLLECTION_OF_T = 2,
	SCHEMA_ATOMIC_TT = 3,
	SCHEMA_ATOMIC_NONE = 4,            // not an atomic type
};

// Atomic ids of the types the resource code knows.
enum
{
	SCHEMA_ATOMIC_ID_VECTOR2D = 2001,
	SCHEMA_ATOMIC_ID_VECTOR4D = 2002,
	SCHEMA_ATOMIC_ID_UTLVECTOR = 3009,
	SCHEMA_ATOMIC_ID_RESOURCE_HANDLE = 4001,
	SCHEMA_ATOMIC_ID_RESOURCE_POINTER = 4003,
	SCHEMA_ATOMIC_ID_RESOURCE_ARRAY = 4004,
	SCHEMA_ATOMIC_ID_RESOURCE_STRING = 4005,
	SCHEMA_ATOMIC_ID_RESOURCE_INFO_A = 4010,
	SCHEMA_ATOMIC_ID_RESOURCE_INFO_B = 4011,
};

class CSchemaType
{
public:
	CSchemaType( const char *pszName, SchemaTypeCategory_t nCategory, SchemaAtomicCategory_t nAtomic, int nSize )
		: m_pszName( pszName ), m_pTypeScope( nullptr ), m_nTypeCategory( nCategory ), m_nAtomicCategory( nAtomic ),
		  m_nSize( nSize ) {}

	virtual SchemaTypeCategory_t GetTypeCategory() { return m_nTypeCategory; }      // 0
	KANVA_RESERVED_SLOTS( 1, 5 )
	virtual SchemaAtomicCategory_t GetAtomicCategory() { return m_nAtomicCategory; }   // 6
	KANVA_RESERVED_SLOTS( 7, 1 )
	virtual int GetSize() { return m_nSize; }                                        // 8: bytes
	virtual ~CSchemaType() = default;                                                // 9, 10: the host's

	const char *GetName() const { return m_pszName ? m_pszName : ""; }

	const char *m_pszName;
	ISchemaTypeScope *m_pTypeScope;
	SchemaTypeCategory_t m_nTypeCategory;
	SchemaAtomicCategory_t m_nAtomicCategory;
	int32_t m_nSize;
};

class CSchemaType_Builtin : public CSchemaType
{
public:
	CSchemaType_Builtin( const char *pszName, int nBuiltinId, int nSize )
		: CSchemaType( pszName, SCHEMA_TYPE_BUILTIN, SCHEMA_ATOMIC_NONE, nSize ), m_nBuiltinType( nBuiltinId ) {}
	int32_t m_nBuiltinType;
};

class CSchemaType_Ptr : public CSchemaType
{
public:
	CSchemaType_Ptr( const char *pszName, CSchemaType *pObjectType )
		: CSchemaType( pszName, SCHEMA_TYPE_POINTER, SCHEMA_ATOMIC_NONE, 8 ), m_pObjectType( pObjectType ) {}
	CSchemaType *m_pObjectType;
};

class CSchemaType_Atomic : public CSchemaType
{
public:
	CSchemaType_Atomic( const char *pszName, int nAtomicId, IAtomicManipulator *pAtomic, ISchemaManipulator *pSource,
		SchemaAtomicCategory_t nAtomicCategory = SCHEMA_ATOMIC_BASIC )
		: CSchemaType( pszName, SCHEMA_TYPE_ATOMIC, nAtomicCategory, pAtomic ? pAtomic->GetSize() : 0 ),
		  m_nAtomicID( nAtomicId ), m_pAtomicManipulator( pAtomic ), m_pManipulatorSource( pSource ) {}

	// The container manipulator of this type, or null.
	ISchemaCollectionManipulator *GetCollectionManipulator() const
	{
		return m_pManipulatorSource ? m_pManipulatorSource->GetCollectionManipulator( 0 ) : nullptr;
	}

	int32_t m_nAtomicID;
	IAtomicManipulator *m_pAtomicManipulator;
	ISchemaManipulator *m_pManipulatorSource;
};

class CSchemaType_Atomic_T : public CSchemaType_Atomic
{
public:
	CSchemaType_Atomic_T( const char *pszName, int nAtomicId, IAtomicManipulator *pAtomic, ISchemaManipulator *pSource,
		CSchemaType *pTemplate )
		: CSchemaType_Atomic( pszName, nAtomicId, pAtomic, pSource, SCHEMA_ATOMIC_T ), m_pTemplateType( pTemplate ) {}
	CSchemaType *m_pTemplateType;
};

// A class known by name; its record is filled in when the class is installed.
class CSchemaType_DeclaredClass : public CSchemaType
{
public:
	explicit CSchemaType_DeclaredClass( const char *pszName )
		: CSchemaType( pszName, SCHEMA_TYPE_DECLARED_CLASS, SCHEMA_ATOMIC_NONE, 0 ), m_pClassInfo( nullptr ) {}
	int GetSize() override;
	const CSchemaClassInfo *m_pClassInfo;
};

class CSchemaType_DeclaredEnum : public CSchemaType
{
public:
	explicit CSchemaType_DeclaredEnum( const char *pszName )
		: CSchemaType( pszName, SCHEMA_TYPE_DECLARED_ENUM, SCHEMA_ATOMIC_NONE, 4 ), m_pEnumInfo( nullptr ) {}
	const CSchemaEnumInfo *m_pEnumInfo;
};

class CSchemaType_FixedArray : public CSchemaType
{
public:
	CSchemaType_FixedArray( const char *pszName, CSchemaType *pElementType, int nCount )
		: CSchemaType( pszName, SCHEMA_TYPE_FIXED_ARRAY, SCHEMA_ATOMIC_NONE,
			  pElementType && nCount > 0 ? pElementType->GetSize() * nCount : 0 ),
		  m_pElementType( pElementType ), m_nElementCount( nCount ) {}
	CSchemaType *m_pElementType;
	int32_t m_nElementCount;
};

// The atomic form with one template argument, or null.
inline CSchemaType_Atomic_T *AsAtomicT( CSchemaType *pType )
{
	if ( !pType || pType->GetTypeCategory() != SCHEMA_TYPE_ATOMIC || pType->GetAtomicCategory() != SCHEMA_ATOMIC_T )
		return nullptr;
	return static_cast<CSchemaType_Atomic_T *>( pType );
}

// ---------------------------------------------------------------------------
// Class and enum records (laid out as the library hands them over)

struct SchemaClassFieldData_t
{
	const char *m_pszName;
	uint64_t m_nNameLength;               // with the terminator
	CSchemaType *m_pType;                 // set at installation
	uint32_t m_nSingleInheritanceOffset;  // inside the class that lists the field
	uint32_t m_nReserved0;
	uint64_t m_nReserved[4];
};
static_assert( sizeof( SchemaClassFieldData_t ) == 64 );
static_assert( offsetof( SchemaClassFieldData_t, m_pType ) == 16 );
static_assert( offsetof( SchemaClassFieldData_t, m_nSingleInheritanceOffset ) == 24 );

struct SchemaBaseClassInfoData_t
{
	uint32_t m_nOffset;   // of the base inside the class
	uint32_t m_nReserved;
	const CSchemaClassInfo *m_pClass;
};
static_assert( sizeof( SchemaBaseClassInfoData_t ) == 16 );

// A metadata entry; a null value pointer is an entry without value.
struct SchemaMetadataEntryData_t
{
	const char *m_pszName;
	uint64_t m_nNameLength;   // with the terminator
	uint64_t m_nReserved;
	const void *m_pData;
};
static_assert( sizeof( SchemaMetadataEntryData_t ) == 32 );

class CSchemaClassInfo
{
public:
	int GetFieldCount() const { return m_nFieldCount < 0 ? -m_nFieldCount : m_nFieldCount; }
	int GetBaseClassCount() const { return m_nBaseClassCount < 0 ? -m_nBaseClassCount : m_nBaseClassCount; }
	const char *GetName() const { return m_pszName ? m_pszName : ""; }
	// The binding that installed the class (a class binding), or null.
	CSchemaClassBindingBase *GetClassBinding() const;

	const char *m_pszName;
	uint64_t m_nNameLength;           // with the terminator
	const char *m_pszOrigin;          // "From Class Binding" for the library's own
	uint32_t m_nSize;
	uint32_t m_nAlignment;
	SchemaClassFieldData_t *m_pFields;
	int32_t m_nFieldCount;            // used by its absolute value
	uint32_t m_nReserved0;
	uint64_t m_nReserved1;
	SchemaBaseClassInfoData_t *m_pBaseClasses;
	int32_t m_nBaseClassCount;        // used by its absolute value
	uint32_t m_nReserved2[7];
	SchemaMetadataEntryData_t *m_pMetadata;
	int32_t m_nMetadataCount;         // used by its absolute value
	uint32_t m_nReserved3;
	SchemaMetadataEntryData_t *m_pMetadata2;
	int32_t m_nMetadata2Count;
	uint32_t m_nReserved4;
	ISchemaTypeScope *m_pTypeScope;   // set at installation
	CSchemaType *m_pDeclaredType;     // set at installation
	class ISchemaBinding *m_pBinding; // set at installation
	uint16_t m_nInheritanceDepth;     // 0xFFFF until completed
	uint16_t m_nFirstBaseAncestors;   // 0xFFFF until completed
	uint16_t m_nClassFlags;
	uint8_t m_bCompleted;
};
static_assert( sizeof( CSchemaClassInfo ) == 160 );
static_assert( offsetof( CSchemaClassInfo, m_pFields ) == 32 );
static_assert( offsetof( CSchemaClassInfo, m_pBaseClasses ) == 56 );
static_assert( offsetof( CSchemaClassInfo, m_pMetadata ) == 96 );
static_assert( offsetof( CSchemaClassInfo, m_pMetadata2 ) == 112 );
static_assert( offsetof( CSchemaClassInfo, m_pTypeScope ) == 128 );
static_assert( offsetof( CSchemaClassInfo, m_pBinding ) == 144 );
static_assert( offsetof( CSchemaClassInfo, m_nInheritanceDepth ) == 152 );
static_assert( offsetof( CSchemaClassInfo, m_bCompleted ) == 158 );

struct SchemaEnumeratorInfoData_t
{
	const char *m_pszName;
	uint64_t m_nNameLength;   // with the terminator
	int64_t m_nValue;
	uint64_t m_nReserved;
};
static_assert( sizeof( SchemaEnumeratorInfoData_t ) == 32 );

class CSchemaEnumInfo
{
public:
	const char *m_pszName;
	uint64_t m_nNameLength;
	const char *m_pszOrigin;          // "From Enum Binding" for the library's own
	uint32_t m_nSize;
	uint32_t m_nAlignment;
	SchemaEnumeratorInfoData_t *m_pEnumerators;
	int32_t m_nEnumeratorCount;
	uint32_t m_nReserved0;
	uint64_t m_nReserved1[4];
	ISchemaTypeScope *m_pTypeScope;   // set at installation
	uint64_t m_nReserved2;
	class ISchemaBinding *m_pBinding; // set at installation
	uint64_t m_nReserved3;
	int64_t m_nMinEnumeratorValue;    // -1 until installation
	int64_t m_nMaxEnumeratorValue;    // -1 until installation
};
static_assert( sizeof( CSchemaEnumInfo ) == 128 );
static_assert( offsetof( CSchemaEnumInfo, m_pTypeScope ) == 80 );
static_assert( offsetof( CSchemaEnumInfo, m_nMinEnumeratorValue ) == 112 );

inline int CSchemaType_DeclaredClass::GetSize()
{
	return m_pClassInfo ? int( m_pClassInfo->m_nSize ) : 0;
}

// ---------------------------------------------------------------------------
// Bindings

class ISchemaBinding
{
public:
	virtual const char *GetBindingName() = 0;                 // 0: the type name
	virtual CSchemaClassBindingBase *AsClassBinding() = 0;    // 1: itself for a class binding, else null
	virtual CSchemaEnumBindingBase *AsEnumBinding() = 0;      // 2: itself for an enum binding, else null
	virtual const char *GetBinaryName() = 0;                  // 3: of the installing module
	virtual const char *GetProjectName() = 0;                 // 4

protected:
	~ISchemaBinding() = default;
};

class ISchemaSystem;

// What every class binding offers (the library's generated ones and the host's).
class CSchemaClassBindingBase : public ISchemaBinding
{
public:
	CSchemaClassBindingBase( const char *pszTypeName, ISchemaBinding **ppBindingPointer )
		: m_pszBinaryName( nullptr ), m_pszProjectName( nullptr ), m_pszTypeName( pszTypeName ), m_nReserved( 0 ),
		  m_pClassInfo( nullptr ), m_ppBindingPointer( ppBindingPointer ), m_pDeclaredType( nullptr ) {}

	const char *GetBindingName() override { return m_pszTypeName; }
	CSchemaClassBindingBase *AsClassBinding() override { return this; }
	CSchemaEnumBindingBase *AsEnumBinding() override { return nullptr; }
	const char *GetBinaryName() override { return m_pszBinaryName; }
	const char *GetProjectName() override { return m_pszProjectName; }

	virtual void Install( ISchemaSystem *pSchemaSystem, const char *pszBinaryName, const char *pszProjectName ) = 0;   // 5
	virtual int IsBindingValid() { return 1; }                                      // 6
	virtual void *CreateInstance() = 0;                                             // 7
	virtual void DestroyInstance( void *pInstance ) = 0;                            // 8
	virtual void *CreateCopy( const void *pSource ) = 0;                            // 9
	virtual void CopyInstance( void *pDest, const void *pSource ) = 0;              // 10
	virtual void ConstructInPlace( void *pInstance ) = 0;                           // 11
	virtual void DestructInPlace( void *pInstance ) = 0;                            // 12
	// The binding that describes the instance (its own class's).
	virtual ISchemaBinding *GetDerivedBinding( const void *pInstance ) = 0;         // 13
	virtual int GetSize() = 0;                                                      // 14
	virtual int GetReserved15() { return 0; }                                       // 15

	const CSchemaClassInfo *GetClassInfo() const { return m_pClassInfo; }

	const char *m_pszBinaryName;
	const char *m_pszProjectName;
	const char *m_pszTypeName;
	uint32_t m_nReserved;
	CSchemaClassInfo *m_pClassInfo;          // set at installation
	ISchemaBinding **m_ppBindingPointer;     // the type's binding pointer
	CSchemaType *m_pDeclaredType;            // answered by the schema system

protected:
	~CSchemaClassBindingBase() = default;
};
static_assert( sizeof( CSchemaClassBindingBase ) == 64 );

class CSchemaEnumBindingBase : public ISchemaBinding
{
public:
	CSchemaEnumBindingBase( const char *pszTypeName, CSchemaEnumInfo *pEnumInfo, ISchemaBinding **ppBindingPointer )
		: m_pszTypeName( pszTypeName ), m_pszBinaryName( nullptr ), m_pszProjectName( nullptr ), m_nReserved{ 0, 0 },
		  m_pEnumInfo( pEnumInfo ), m_ppBindingPointer( ppBindingPointer ) {}

	const char *GetBindingName() override { return m_pszTypeName; }
	CSchemaClassBindingBase *AsClassBinding() override { return nullptr; }
	CSchemaEnumBindingBase *AsEnumBinding() override { return this; }
	const char *GetBinaryName() override { return m_pszBinaryName; }
	const char *GetProjectName() override { return m_pszProjectName; }

	virtual void Install( ISchemaSystem *pSchemaSystem, const char *pszBinaryName, const char *pszProjectName,
		const char *pszTypeName ) = 0;                                    // 5
	virtual void *NewValue() = 0;                                         // 6: 4 bytes
	virtual void DeleteValue( void *pValue ) = 0;                         // 7
	virtual void *NewCopy( const void *pSource ) = 0;                     // 8
	virtual int64_t CopyValue( void *pDest, const void *pSource ) = 0;    // 9: answers the value
	virtual void StoreValue( void *pDest, int64_t nValue ) = 0;           // 10
	virtual void StoreValueAlt( void *pDest, int64_t nValue ) = 0;        // 11

	const char *m_pszTypeName;
	const char *m_pszBinaryName;
	const char *m_pszProjectName;
	uint64_t m_nReserved[2];
	CSchemaEnumInfo *m_pEnumInfo;
	ISchemaBinding **m_ppBindingPointer;

protected:
	~CSchemaEnumBindingBase() = default;
};
static_assert( sizeof( CSchemaEnumBindingBase ) == 64 );

inline CSchemaClassBindingBase *CSchemaClassInfo::GetClassBinding() const
{
	return m_pBinding ? m_pBinding->AsClassBinding() : nullptr;
}

// ---------------------------------------------------------------------------
// Searches

template <class T>
class ISchemaSearchTester
{
public:
	virtual bool Test( T value ) = 0;   // 0

protected:
	~ISchemaSearchTester() = default;
};

typedef CUtlVector<const CSchemaClassInfo *> CSchemaClassInfoVector;

// ---------------------------------------------------------------------------
// The host's interfaces

class ISchemaTypeScope
{
public:
	// The binding the scope keeps for the type: the one given, or one registered before under the name.
	virtual ISchemaBinding *InstallClassBinding( ISchemaBinding *pBinding, CSchemaClassInfo *pClass, const char *pszTypeName ) = 0;   // 0
	virtual ISchemaBinding *InstallEnumBinding( ISchemaBinding *pBinding, const char *pszTypeName ) = 0;   // 1
	virtual const CSchemaClassInfo *FindDeclaredClass( const char *pszName ) = 0;                        // 2
	KANVA_RESERVED_SLOTS( 3, 2 )
	virtual CSchemaType *GetBuiltinType( int nBuiltinId ) = 0;                                           // 5
	KANVA_RESERVED_SLOTS( 6, 1 )
	virtual CSchemaType *GetAtomicType( const char *pszName, int nAtomicId, IAtomicManipulator *pAtomic,
		ISchemaManipulator *pSource ) = 0;                                                               // 7
	virtual CSchemaType *GetAtomicTType( const char *pszName, int nAtomicId, IAtomicManipulator *pAtomic,
		ISchemaManipulator *pSource, CSchemaType *pTemplate ) = 0;                                       // 8
	KANVA_RESERVED_SLOTS( 9, 2 )
	virtual CSchemaType *GetDeclaredClassType( const char *pszName ) = 0;                                // 11
	virtual CSchemaType *GetDeclaredEnumType( const char *pszName ) = 0;                                 // 12
	virtual CSchemaType *GetFixedArrayType( CSchemaType *pElementType, int nCount ) = 0;                 // 13
	KANVA_RESERVED_SLOTS( 14, 13 )
	// Appends every class of the scope that passes the tester.
	virtual void FindClassesPassing( CSchemaClassInfoVector *pResult, ISchemaSearchTester<const CSchemaClassInfo *> *pTester ) = 0;   // 27
	KANVA_RESERVED_SLOTS( 28, 5 )
	virtual void InstallClass( CSchemaClassInfo *pClass ) = 0;                                           // 33
	virtual void InstallEnum( CSchemaEnumInfo *pEnum ) = 0;                                              // 34

protected:
	~ISchemaTypeScope() = default;
};

// Layout answers of the data-layout service.
enum SchemaLayoutResult_t
{
	SCHEMA_LAYOUT_FAILED = 0,
	SCHEMA_LAYOUT_IN_PLACE = 1,
	SCHEMA_LAYOUT_MOVED = 2,   // the data now lives in new memory of the asynchronous file system
};

class ISchemaDataLayout
{
public:
	KANVA_RESERVED_SLOTS( 0, 3 )
	// Brings the data of a resource, laid out as its "NTRO" block describes, to the
	// layout of the class; answers a SchemaLayoutResult_t. pNtro points at nNtroSize bytes.
	virtual int LayoutPermanentData( void **ppData, uint32_t *pnDataSize, CSchemaClassBindingBase *pBinding,
		const void *pNtro, const char *pszResourceName, uint32_t nNtroSize ) = 0;   // 3
	// Releases what slot 3 made for the data.
	virtual void ReleasePermanentData( void *pData, CSchemaClassBindingBase *pBinding ) = 0;   // 4

protected:
	~ISchemaDataLayout() = default;
};

class ISchemaSystem : public IAppSystem
{
public:
	KANVA_RESERVED_SLOTS( 11, 2 )
	virtual ISchemaTypeScope *FindTypeScopeForModule( const char *pszBinaryName ) = 0;                  // 13
	virtual ISchemaTypeScope *GetTypeScopeForBinding( int nReserved, const char *pszBinaryName,
		const char *pszProjectName ) = 0;                                                               // 14
	KANVA_RESERVED_SLOTS( 15, 4 )
	// Appends the classes derived from the class (with nRecursive, their derived classes as well).
	virtual void GetClassesDerivedFrom( const CSchemaClassInfo *pClass, int nRecursive, CSchemaClassInfoVector *pResult ) = 0;   // 19
	KANVA_RESERVED_SLOTS( 20, 1 )
	virtual bool IsReadyForInstallation() = 0;                                                         // 21
	KANVA_RESERVED_SLOTS( 22, 3 )
	virtual void OnInstallationComplete( const char *pszBinaryName ) = 0;                              // 25
	KANVA_RESERVED_SLOTS( 26, 7 )
	virtual ISchemaDataLayout *GetDataLayoutService() = 0;                                            // 33

protected:
	~ISchemaSystem() = default;
};

#define SCHEMASYSTEM_INTERFACE_VERSION "SchemaSystem_001"
