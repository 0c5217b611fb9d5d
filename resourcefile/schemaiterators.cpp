/*
 * Lists a class with its base classes, and steps through the fields they declare, in an order set
 * by the mode. The constructor flattens the hierarchy once into entries of class, offset and
 * parent index; the class iterator then only moves an index along that list. The field iterator
 * adds a position inside the current class and goes on to the next listed class when its fields
 * run out. The searches use that same position, so they lose the caller's place.
 */
#include "resourcefile/schemaiterators.h"

#include <cstring>

namespace
{
// Hierarchies deeper than this are taken to be broken records.
constexpr int kMaxDepth = 64;

// Returns the index of the class's own entry, or -1 when nothing was added. A base reached by two
// paths is listed twice, with the offset of each path. For D with bases A and B, bases-first order
// gives A, B, D with parents 2, 2, -1; otherwise D, A, B with parents -1, 0, 0.
int Flatten( CUtlVectorFixedGrowable<SchemaFlattenedClass_t, 8> &list, const CSchemaClassInfo *pClass,
	const CSchemaClassInfo *pStop, int nOffset, bool bAllBases, bool bBasesFirst, int nDepth )
{
	if ( !pClass || pClass == pStop || nDepth > kMaxDepth )
		return -1;
	int nIndex = -1;
	if ( !bBasesFirst )
		nIndex = list.AddToTail( { pClass, nOffset, -1 } );
	int nBases = pClass->GetBaseClassCount();
	if ( !bAllBases && nBases > 1 )
		nBases = 1;
	// With bases first, this class has no index until its bases are listed, so their indices are
	// kept and the parents filled in afterwards.
	int remembered[16];
	int nRemembered = 0;
	CUtlVector<int> more;
	for ( int i = 0; i < nBases; ++i )
	{
		const SchemaBaseClassInfoData_t &base = pClass->m_pBaseClasses[i];
		int n = Flatten( list, base.m_pClass, pStop, nOffset + int( base.m_nOffset ), bAllBases, bBasesFirst, nDepth + 1 );
		if ( n < 0 )
			continue;
		if ( nRemembered < int( ARRAYSIZE( remembered ) ) )
			remembered[nRemembered++] = n;
		else
			more.AddToTail( n );
	}
	if ( bBasesFirst )
		nIndex = list.AddToTail( { pClass, nOffset, -1 } );
	for ( int i = 0; i < nRemembered; ++i )
		list[remembered[i]].m_nParent = nIndex;
	for ( int n : more )
		list[n].m_nParent = nIndex;
	list[nIndex] = { pClass, nOffset, -1 };
	return nIndex;
}
} // namespace

SchemaClassIterator::SchemaClassIterator( const CSchemaClassInfo *pClass, int nMode, const CSchemaClassInfo *pStop ) : m_pStop( pStop )
{
	if ( nMode == SCHEMA_ITERATE_CLASS )
	{
		if ( pClass && pClass != pStop )
			m_List.AddToTail( { pClass, 0, -1 } );
	}
	else
	{
		bool bAllBases = nMode == SCHEMA_ITERATE_ALL_BASES || nMode == SCHEMA_ITERATE_ALL_BASES_BEFORE;
		bool bBasesFirst = nMode == SCHEMA_ITERATE_FIRST_BASES_BEFORE || nMode == SCHEMA_ITERATE_ALL_BASES_BEFORE;
		Flatten( m_List, pClass, pStop, 0, bAllBases, bBasesFirst, 0 );
	}
	First();
}

void SchemaClassIterator::First()
{
	m_nIndex = -1;
	Next();
}

void SchemaClassIterator::Next()
{
	++m_nIndex;
	if ( IsValid() )
	{
		m_pCurrent = m_List[m_nIndex].m_pClass;
		m_nCurrentOffset = m_List[m_nIndex].m_nOffset;
	}
	else
	{
		m_pCurrent = nullptr;
		m_nCurrentOffset = 0;
	}
}

// ---------------------------------------------------------------------------

SchemaFieldIterator::SchemaFieldIterator( const CSchemaClassInfo *pClass, int nMode, const CSchemaClassInfo *pStop )
	: SchemaClassIterator( pClass, nMode, pStop )
{
	Restart();
}

SchemaFieldIterator::SchemaFieldIterator( CSchemaType *pType, int nMode )
	: SchemaClassIterator( pType && pType->GetTypeCategory() == SCHEMA_TYPE_DECLARED_CLASS
							   ? static_cast<CSchemaType_DeclaredClass *>( pType )->m_pClassInfo
							   : nullptr,
		  nMode, nullptr )
{
	Restart();
}

void SchemaFieldIterator::SettleOnClassWithFields()
{
	// Element 0 of the field array exists only when the count is not zero, so classes without
	// fields are passed over.
	while ( IsValid() && GetClass()->GetFieldCount() == 0 )
		Next();
	m_nFieldIndex = 0;
	m_pField = IsValid() ? &GetClass()->m_pFields[0] : nullptr;
}

void SchemaFieldIterator::Restart()
{
	First();
	SettleOnClassWithFields();
}

void SchemaFieldIterator::NextField()
{
	if ( !IsFieldValid() )
		return;
	if ( ++m_nFieldIndex < GetClass()->GetFieldCount() )
	{
		m_pField = &GetClass()->m_pFields[m_nFieldIndex];
		return;
	}
	Next();
	SettleOnClassWithFields();
}

CUtlHeapString SchemaFieldIterator::GetQualifiedName() const
{
	CUtlHeapString name;
	if ( !IsFieldValid() )
		return name;
	name.Set( GetClass()->GetName() );
	name.Append( "::" );
	name.Append( m_pField->m_pszName ? m_pField->m_pszName : "" );
	return name;
}

// Stays on the first match in mode order, or ends past the last field when nothing matches, as a
// null name never does.
bool SchemaFieldIterator::FindByName( const char *pszName )
{
	for ( Restart(); IsFieldValid(); NextField() )
	{
		if ( pszName && m_pField->m_pszName && strcmp( m_pField->m_pszName, pszName ) == 0 )
			return true;
	}
	return false;
}

bool SchemaFieldIterator::FindByRecord( const SchemaClassFieldData_t *pField )
{
	for ( Restart(); IsFieldValid(); NextField() )
	{
		if ( m_pField == pField )
			return true;
	}
	return false;
}
