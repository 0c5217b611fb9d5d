// Iterators that flatten a schema class and (some of) its bases into one list
// with each class's offset inside the outermost class, and walk the fields of
// that list as if they belonged to one record.
#pragma once

#include <cstdint>

#include "plin1/utlstring.h"
#include "plin1/utlvector.h"
#include "resourcefile/schemasystem.h"

// Modes: 0 the class alone; 1 the class and its chain of first bases; 2 the class
// and all bases (depth-first, in base-list order); 3 and 4 as 1 and 2 with bases
// before the class. Any other non-zero mode lists as 1.
enum SchemaIteratorMode_t
{
	SCHEMA_ITERATE_CLASS = 0,
	SCHEMA_ITERATE_FIRST_BASES = 1,
	SCHEMA_ITERATE_ALL_BASES = 2,
	SCHEMA_ITERATE_FIRST_BASES_BEFORE = 3,
	SCHEMA_ITERATE_ALL_BASES_BEFORE = 4,
};

struct SchemaFlattenedClass_t
{
	const CSchemaClassInfo *m_pClass;
	int32_t m_nOffset;   // inside the outermost class
	int32_t m_nParent;   // entry of the class that lists it as a base; -1 for the root
};

class SchemaClassIterator
{
public:
	SchemaClassIterator( const CSchemaClassInfo *pClass, int nMode, const CSchemaClassInfo *pStop = nullptr );

	void First();
	void Next();
	bool IsValid() const { return m_nIndex >= 0 && m_nIndex < m_List.Count(); }
	const CSchemaClassInfo *GetClass() const { return m_pCurrent; }
	int GetOffset() const { return m_nCurrentOffset; }
	int GetIndex() const { return m_nIndex; }
	int GetCount() const { return m_List.Count(); }
	const SchemaFlattenedClass_t &GetEntry( int i ) const { return m_List[i]; }

protected:
	CUtlVectorFixedGrowable<SchemaFlattenedClass_t, 8> m_List;
	const CSchemaClassInfo *m_pStop;
	const CSchemaClassInfo *m_pCurrent = nullptr;
	int m_nCurrentOffset = 0;
	int m_nIndex = -1;
};

class SchemaFieldIterator : public SchemaClassIterator
{
public:
	SchemaFieldIterator( const CSchemaClassInfo *pClass, int nMode, const CSchemaClassInfo *pStop = nullptr );
	// The fields of a declared-class type (none for any other type).
	SchemaFieldIterator( CSchemaType *pType, int nMode );

	void Restart();
	void NextField();
	bool IsFieldValid() const { return IsValid() && m_pField; }
	const SchemaClassFieldData_t *GetField() const { return m_pField; }
	const char *GetName() const { return m_pField ? m_pField->m_pszName : nullptr; }
	CSchemaType *GetType() const { return m_pField ? m_pField->m_pType : nullptr; }
	int GetFieldOffset() const { return m_pField ? int( m_pField->m_nSingleInheritanceOffset ) + GetOffset() : 0; }
	void *GetAddress( void *pInstance ) const { return static_cast<uint8_t *>( pInstance ) + GetFieldOffset(); }
	int GetSize() const { return m_pField && m_pField->m_pType ? m_pField->m_pType->GetSize() : 0; }
	int GetIndexInClass() const { return m_nFieldIndex; }
	// "Class::field".
	CUtlHeapString GetQualifiedName() const;
	bool FindByName( const char *pszName );
	bool FindByRecord( const SchemaClassFieldData_t *pField );

private:
	void SettleOnClassWithFields();

	const SchemaClassFieldData_t *m_pField = nullptr;
	int m_nFieldIndex = 0;
};
