// Metadata walks over a class and its bases, and the class searches of this library's scope.
#include "resourcefile/schemametadata.h"

#include <cstring>

#include "plin0/logging.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlmemory.h"

namespace
{
constexpr const char *kDiskData = "MDiskDataForResourceType";

// The first entry of the name in one list, or null.
const SchemaMetadataEntryData_t *FindEntry( const SchemaMetadataEntryData_t *pList, int nCount, const char *pszName )
{
	// A negative count covers as many entries as its absolute value: -3 looks at three.
	if ( nCount < 0 )
		nCount = -nCount;
	for ( int i = 0; pList && i < nCount; ++i )
	{
		if ( pList[i].m_pszName && strcmp( pList[i].m_pszName, pszName ) == 0 )
			return &pList[i];
	}
	return nullptr;
}

// The class's own first entry of the name: the first list, then the second.
const SchemaMetadataEntryData_t *FindOwnEntry( const CSchemaClassInfo *pClass, const char *pszName )
{
	// An entry in the first list wins even when it carries no data; the second list is asked only
	// when the first lacks the name.
	const SchemaMetadataEntryData_t *p = FindEntry( pClass->m_pMetadata, pClass->m_nMetadataCount, pszName );
	return p ? p : FindEntry( pClass->m_pMetadata2, pClass->m_nMetadata2Count, pszName );
}

// How many leading entries of the base array a search goes into: none for the class alone, at most
// one for first bases, otherwise all of them.
int BasesExamined( const CSchemaClassInfo *pClass, int nMode )
{
	if ( nMode == SCHEMA_SEARCH_OWN )
		return 0;
	int nBases = pClass->GetBaseClassCount();
	return nMode == SCHEMA_SEARCH_FIRST_BASES && nBases > 1 ? 1 : nBases;
}

ISchemaTypeScope *LibraryScope()
{
	return g_pSchemaSystem ? g_pSchemaSystem->FindTypeScopeForModule( GetModuleBinaryName() ) : nullptr;
}

// The first class of the library's scope that passes the tester, or null.
const CSchemaClassInfo *FirstPassing( ISchemaSearchTester<const CSchemaClassInfo *> &tester )
{
	ISchemaTypeScope *pScope = LibraryScope();
	if ( !pScope )
		return nullptr;
	CSchemaClassInfoVector found;
	pScope->FindClassesPassing( &found, &tester );
	return found.Count() ? found[0] : nullptr;
}

} // namespace

// Searches depth first, the class before its bases and the bases in array order, and returns the
// first non-null data. An entry without data does not end the search, it only sends it on to the
// bases. The excluded class cuts off its whole branch, since its bases are reached only through
// it. Null can therefore mean a missing name or a name without data; HasMetadata tells the two
// apart.
const void *FindMetadataValue( const CSchemaClassInfo *pClass, const char *pszName, int nMode, const CSchemaClassInfo *pExcluded )
{
	if ( !pClass || !pszName || pClass == pExcluded )
		return nullptr;
	const SchemaMetadataEntryData_t *pEntry = FindEntry( pClass->m_pMetadata, pClass->m_nMetadataCount, pszName );
	if ( !pEntry )
		pEntry = FindEntry( pClass->m_pMetadata2, pClass->m_nMetadata2Count, pszName );
	if ( pEntry && pEntry->m_pData )
		return pEntry->m_pData;
	for ( int i = 0; i < BasesExamined( pClass, nMode ); ++i )
	{
		if ( const void *p = FindMetadataValue( pClass->m_pBaseClasses[i].m_pClass, pszName, nMode, pExcluded ) )
			return p;
	}
	return nullptr;
}

// The entry alone is enough here, with or without data, so this can be true where
// FindMetadataValue returns null.
bool HasMetadata( const CSchemaClassInfo *pClass, const char *pszName, int nMode, const CSchemaClassInfo *pExcluded )
{
	if ( !pClass || !pszName || pClass == pExcluded )
		return false;
	if ( FindOwnEntry( pClass, pszName ) )
		return true;
	for ( int i = 0; i < BasesExamined( pClass, nMode ); ++i )
	{
		if ( HasMetadata( pClass->m_pBaseClasses[i].m_pClass, pszName, nMode, pExcluded ) )
			return true;
	}
	return false;
}

const void *GetMetadataValueInLists( const SchemaMetadataLists_t &lists, const char *pszName )
{
	if ( !pszName )
		return nullptr;
	// Unlike FindOwnEntry, this goes on to the second list when the first one has the name but no
	// data.
	const SchemaMetadataEntryData_t *p = FindEntry( lists.m_pFirst, lists.m_nFirstCount, pszName );
	if ( p && p->m_pData )
		return p->m_pData;
	p = FindEntry( lists.m_pSecond, lists.m_nSecondCount, pszName );
	return p ? p->m_pData : nullptr;
}

// The nearest value decides, and a mismatch there is final. If the class itself says 5 and its
// base says 7, a search for 7 fails on this class without looking at the base.
bool MDiskDataForResourceType::CValueSearchTester_ClassIntrospectionHandle_t::Test( const CSchemaClassInfo *pClass )
{
	if ( !pClass || pClass == m_pExcluded )
		return false;
	const SchemaMetadataEntryData_t *pEntry = FindOwnEntry( pClass, kDiskData );
	if ( pEntry && pEntry->m_pData )
		return *static_cast<const uint64_t *>( pEntry->m_pData ) == m_nType;
	for ( int i = 0; i < BasesExamined( pClass, m_nMode ); ++i )
	{
		if ( const void *p = FindMetadataValue( pClass->m_pBaseClasses[i].m_pClass, kDiskData, m_nMode, nullptr ) )
			return *static_cast<const uint64_t *>( p ) == m_nType;
	}
	return false;
}

// Compares only the first text found on the way up, with case. A class whose own text differs
// fails even if a base has the wanted one.
bool CTextMetadataSearchTester::Test( const CSchemaClassInfo *pClass )
{
	const char *pszFound = static_cast<const char *>( FindMetadataValue( pClass, m_pszName, m_nMode, m_pExcluded ) );
	return pszFound && m_pszValue && strcmp( pszFound, m_pszValue ) == 0;
}

const CSchemaClassInfo *FindDiskDataClassForResourceType( ResourceType_t nType )
{
	ResourceTypeText_t text( nType );
	CSchemaClassInfoVector found;
	// Only a class's own entry counts. With bases included, a class derived from the disk class
	// would inherit its value and turn a single match into several.
	MDiskDataForResourceType::CValueSearchTester_ClassIntrospectionHandle_t tester( nType, SCHEMA_SEARCH_OWN );
	if ( ISchemaTypeScope *pScope = LibraryScope() )
		pScope->FindClassesPassing( &found, &tester );
	// Exactly one match is an answer. None or several give a warning and null, so a caller never
	// gets an arbitrary pick.
	if ( found.Count() == 1 )
		return found[0];
	if ( found.Count() == 0 )
	{
		Warning( "WARNING: Could not find schema data for helper class for resource type %lld '%s'. (Missing "
				 "MDiskDataForResourceType metadata or schema data isn't loaded?)\n",
			(long long)nType, text.Get() );
		return nullptr;
	}
	for ( int i = 0; i < found.Count(); ++i )
	{
		CSchemaClassBindingBase *pBinding = found[i]->GetClassBinding();
		const char *pszProject = pBinding && pBinding->GetProjectName() ? pBinding->GetProjectName() : "";
		const char *pszBinary = pBinding && pBinding->GetBinaryName() ? pBinding->GetBinaryName() : "";
		Warning( "[Disk class %d/%d] Name = '%s'; Project = '%s'; Binary = '%s'\n", i, found.Count(), found[i]->GetName(),
			pszProject, pszBinary );
	}
	Warning( "WARNING: Multiple classes registered as disk data for resource type %lld '%s'. (Should only have one class "
			 "MDiskDataForResourceType - %d listed above.)\n",
		(long long)nType, text.Get(), found.Count() );
	return nullptr;
}

const CSchemaClassInfo *FindClassForResourceBlockType( uint32_t nBlockType )
{
	char text[5];
	// The four bytes become the text in memory order. On a little-endian machine 0x44434241 reads
	// as "ABCD", so the low byte is the first character.
	memcpy( text, &nBlockType, 4 );
	text[4] = 0;
	MResourceBlockType::CValueSearchTester_ClassIntrospectionHandle_t tester( text, SCHEMA_SEARCH_ALL_BASES );
	return FirstPassing( tester );
}

void FindDiskDataTypeForElementType( const char *pszElementType, ResourceType_t *pType, const CSchemaClassInfo **ppClass )
{
	// Both outputs are optional and are cleared before any search, so a failed lookup leaves 0 and
	// null. A class can also be found without a type, which leaves the class set and the type 0.
	if ( pType )
		*pType = 0;
	if ( ppClass )
		*ppClass = nullptr;
	MDmElementType::CValueSearchTester_ClassIntrospectionHandle_t tester( pszElementType, SCHEMA_SEARCH_ALL_BASES );
	const CSchemaClassInfo *pClass = FirstPassing( tester );
	if ( !pClass )
	{
		ISchemaTypeScope *pScope = LibraryScope();
		// When no class carries the element type as metadata, the element type is tried as a class
		// name.
		pClass = pScope && pszElementType ? pScope->FindDeclaredClass( pszElementType ) : nullptr;
	}
	if ( !pClass )
		return;
	if ( ppClass )
		*ppClass = pClass;
	// Down the chain of first bases until a non-zero value is found: at each class
	// its own entry decides when it has a value (a zero value goes on down the
	// chain without asking the bases), else the first base that answers does.
	for ( const CSchemaClassInfo *p = pClass; p; p = p->GetBaseClassCount() > 0 ? p->m_pBaseClasses[0].m_pClass : nullptr )
	{
		const SchemaMetadataEntryData_t *pEntry = FindOwnEntry( p, kDiskData );
		const void *pValue = pEntry ? pEntry->m_pData : nullptr;
		// Reached with a null value when the class has no entry or an entry without data. All
		// bases are asked here, although the outer loop itself moves up through first bases only.
		for ( int i = 0; !pValue && i < p->GetBaseClassCount(); ++i )
			pValue = FindMetadataValue( p->m_pBaseClasses[i].m_pClass, kDiskData, SCHEMA_SEARCH_ALL_BASES, nullptr );
		uint64_t nValue = pValue ? *static_cast<const uint64_t *>( pValue ) : 0;
		if ( nValue )
		{
			if ( pType )
				*pType = nValue;
			return;
		}
	}
}
