// Metadata of schema classes, and the class searches over this library's type
// scope that find a resource type's disk-data class, a block type's class and an
// element type's disk data.
#pragma once

#include <cstdint>

#include "resourcefile/resourcetype.h"
#include "resourcefile/schemasystem.h"

// Which bases a walk over a class examines.
enum SchemaSearchMode_t
{
	SCHEMA_SEARCH_OWN = 0,           // the class's own lists only
	SCHEMA_SEARCH_FIRST_BASES = 1,   // the chain of first bases
	SCHEMA_SEARCH_ALL_BASES = 2,     // every base, recursively, in list order (also any other non-zero mode)
};

// The value of the first entry of the name (the first list before the second; an
// entry without value in the first list sends the search to the bases at once),
// else the bases' answer; null when none. The excluded class answers null, also as a base.
const void *FindMetadataValue( const CSchemaClassInfo *pClass, const char *pszName, int nMode,
	const CSchemaClassInfo *pExcluded = nullptr );
// Whether an entry of the name exists, with or without value.
bool HasMetadata( const CSchemaClassInfo *pClass, const char *pszName, int nMode, const CSchemaClassInfo *pExcluded = nullptr );

struct SchemaMetadataLists_t
{
	const SchemaMetadataEntryData_t *m_pFirst;
	int m_nFirstCount;
	const SchemaMetadataEntryData_t *m_pSecond;
	int m_nSecondCount;
};
const void *GetMetadataValueInLists( const SchemaMetadataLists_t &lists, const char *pszName );

// Testers of the class searches.
struct MDiskDataForResourceType
{
	class CValueSearchTester_ClassIntrospectionHandle_t final : public ISchemaSearchTester<const CSchemaClassInfo *>
	{
	public:
		CValueSearchTester_ClassIntrospectionHandle_t( ResourceType_t nType, int nMode, const CSchemaClassInfo *pExcluded = nullptr )
			: m_nType( nType ), m_nMode( nMode ), m_pExcluded( pExcluded ) {}
		bool Test( const CSchemaClassInfo *pClass ) override;

	private:
		ResourceType_t m_nType;
		int m_nMode;
		const CSchemaClassInfo *m_pExcluded;
	};
};

// A class passes when the value that FindMetadataValue finds for the name is the text held.
class CTextMetadataSearchTester : public ISchemaSearchTester<const CSchemaClassInfo *>
{
public:
	CTextMetadataSearchTester( const char *pszName, const char *pszValue, int nMode, const CSchemaClassInfo *pExcluded )
		: m_pszName( pszName ), m_pszValue( pszValue ), m_nMode( nMode ), m_pExcluded( pExcluded ) {}
	bool Test( const CSchemaClassInfo *pClass ) override;

private:
	const char *m_pszName;
	const char *m_pszValue;
	int m_nMode;
	const CSchemaClassInfo *m_pExcluded;
};

struct MResourceBlockType
{
	class CValueSearchTester_ClassIntrospectionHandle_t final : public CTextMetadataSearchTester
	{
	public:
		CValueSearchTester_ClassIntrospectionHandle_t( const char *pszValue, int nMode, const CSchemaClassInfo *pExcluded = nullptr )
			: CTextMetadataSearchTester( "MResourceBlockType", pszValue, nMode, pExcluded ) {}
	};
};

struct MDmElementType
{
	class CValueSearchTester_ClassIntrospectionHandle_t final : public CTextMetadataSearchTester
	{
	public:
		CValueSearchTester_ClassIntrospectionHandle_t( const char *pszValue, int nMode, const CSchemaClassInfo *pExcluded = nullptr )
			: CTextMetadataSearchTester( "MDmElementType", pszValue, nMode, pExcluded ) {}
	};
};

// The one class of this library marked MDiskDataForResourceType = nType; null (warned) for none or several.
const CSchemaClassInfo *FindDiskDataClassForResourceType( ResourceType_t nType );
// The first class of this library marked MResourceBlockType with the code's four characters.
const CSchemaClassInfo *FindClassForResourceBlockType( uint32_t nBlockType );
void FindDiskDataTypeForElementType( const char *pszElementType, ResourceType_t *pType, const CSchemaClassInfo **ppClass );
