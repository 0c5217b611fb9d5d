// Walks over schema-described data: per visitor kind, a record per class of the
// fields that matter (built once, under the map's lock), and a walk of an instance
// that calls the visitor for each field of interest and follows embedded records,
// self-relative pointers and arrays, pointers and containers, visiting each
// instance address once. On top of it, the external-reference traversals: the
// fix-up that turns the resource ids of a loaded resource's data into handles,
// and the clean-up that drops those references again.
//
// Resource data comes from files: a visitor set to resource data follows only
// self-relative offsets, counts and handles that lie inside the data (when its
// size is known), refuses raw pointers and heap containers, and limits nesting;
// what it refuses is logged on "TypeManager" and marks the walk as damaged.
#pragma once

#include <cstdint>

#include "plin0/threadtools.h"
#include "plin1/utlvector.h"
#include "resourcefile/iresourcesystem.h"
#include "resourcefile/resourcetype.h"
#include "resourcefile/schemasystem.h"

struct ResourceFileHeader_t;

struct ClassVisitField_t
{
	int32_t m_nOffset;   // inside the outermost class
	const SchemaClassFieldData_t *m_pField;
};

struct ClassVisitInfo_t
{
	enum
	{
		STATE_NEW = 0,
		STATE_BUILDING = 1,
		STATE_BUILT = 2,
	};
	uint8_t m_nState = STATE_NEW;
	bool m_bDerivedInterest = false;
	bool m_bClassOfInterest = false;
	const CSchemaClassInfo *m_pClass = nullptr;
	CUtlVector<ClassVisitField_t> m_FieldsOfInterest;
	CUtlVector<ClassVisitField_t> m_FieldsToFollow;

	bool HasInterest() const { return m_bDerivedInterest || m_bClassOfInterest || m_FieldsOfInterest.Count() || m_FieldsToFollow.Count(); }
};

// Class records of one visitor kind, keyed by class.
class CSchemaVisitorInfoMapBase
{
public:
	CSchemaVisitorInfoMapBase();
	virtual bool IsFieldTypeOfInterest( CSchemaType *pType ) = 0;                             // 0
	virtual bool IsClassOfInterest( const CSchemaClassInfo *pClass, const void *pKeyValue ) = 0;   // 1
	virtual ~CSchemaVisitorInfoMapBase();

	CSchemaVisitorInfoMapBase( const CSchemaVisitorInfoMapBase & ) = delete;
	CSchemaVisitorInfoMapBase &operator=( const CSchemaVisitorInfoMapBase & ) = delete;

	int RecordCount() const { return m_nCount; }

private:
	friend ClassVisitInfo_t *GetClassVisitInfo( CSchemaVisitorInfoMapBase *pMap, const CSchemaClassInfo *pClass );
	struct Slot_t
	{
		const CSchemaClassInfo *m_pClass;
		ClassVisitInfo_t *m_pInfo;
	};
	ClassVisitInfo_t *Find( const CSchemaClassInfo *pClass ) const;
	ClassVisitInfo_t *FindOrBuild( const CSchemaClassInfo *pClass );   // with the write lock held
	void Build( ClassVisitInfo_t *pInfo );
	void Insert( const CSchemaClassInfo *pClass, ClassVisitInfo_t *pInfo );

	Slot_t *m_pSlots = nullptr;
	int m_nSlots = 0;
	int m_nCount = 0;
	mutable CThreadRWLock_FastRead m_Lock;
};

// The record of the class, built (with those of every class it reaches) on first use.
ClassVisitInfo_t *GetClassVisitInfo( CSchemaVisitorInfoMapBase *pMap, const CSchemaClassInfo *pClass );

// Instance addresses already visited by one walk.
class CSchemaVisitedSet
{
public:
	CSchemaVisitedSet();
	~CSchemaVisitedSet();
	CSchemaVisitedSet( const CSchemaVisitedSet & ) = delete;
	CSchemaVisitedSet &operator=( const CSchemaVisitedSet & ) = delete;

	// True when the address was not in the set (it is now).
	bool Insert( const void *pAddress );
	bool Contains( const void *pAddress ) const;
	int Count() const { return m_nCount; }
	int BucketCount() const { return m_nBuckets; }

private:
	struct Bucket_t
	{
		uint32_t m_nHash;   // 0xFFFFFFFF: empty
		uint64_t m_nAddress;
	};
	static uint32_t HashOf( uint64_t nAddress );
	static uint32_t FirstBucket( uint32_t nHash, int nBuckets );
	void Grow();

	Bucket_t *m_pBuckets = nullptr;
	int m_nBuckets = 0;
	int m_nCount = 0;
	int m_nRoom = 0;
};

class CSchemaVisitorBase
{
public:
	virtual void VisitField( void *pAddress, CSchemaType *pType, const SchemaClassFieldData_t *pField ) = 0;   // 0
	virtual void OnVisitClass( void *pInstance, const CSchemaClassInfo *pClass ) = 0;                        // 1

protected:
	~CSchemaVisitorBase() = default;
};

class CSchemaFieldVisitor : public CSchemaVisitorBase
{
public:
	explicit CSchemaFieldVisitor( CSchemaVisitorInfoMapBase *pMap );
	void OnVisitClass( void *, const CSchemaClassInfo * ) override {}

	// The walk reads resource data: offsets must stay inside nSize bytes at pBase
	// (no range check with a null base), raw pointers and containers are refused.
	void SetResourceData( const void *pBase, uint32_t nSize );
	bool IsResourceData() const { return m_bResourceData; }
	bool FoundDamagedData() const { return m_bDamagedData; }

	// Whether n bytes at p may be read; in resource data outside the data they are refused (logged).
	bool CheckRange( const void *p, uint64_t nBytes, const SchemaClassFieldData_t *pField, const char *pszWhat );
	// Refuses what resource data cannot hold (logged).
	void Refuse( const SchemaClassFieldData_t *pField, const char *pszWhat );
	// Offsets read to find targets, as {address, bytes} (for checks that must know the data's structure).
	void RecordStructure( const void *p, uint32_t nBytes );

	// Where a field leads, each step checked as above: the target of a self-relative
	// pointer (null for none), the elements of a self-relative array (false for
	// none), the target of a raw pointer (null for none; refused in resource data).
	void *FollowResourcePointer( void *pAddress, CSchemaType *pTarget, const SchemaClassFieldData_t *pField );
	bool OpenResourceArray( void *pAddress, CSchemaType *pElement, const SchemaClassFieldData_t *pField, void **ppElements,
		int32_t *pnCount, int64_t *pnElementSize );
	void *FollowRawPointer( void *pAddress, const SchemaClassFieldData_t *pField );

	CSchemaVisitedSet m_Visited;
	CSchemaVisitorInfoMapBase *m_pMap;
	bool m_bVisitFieldsOfInterest = true;
	bool m_bCallOnVisitClass = false;

	// Nesting of the current walk (bounded in resource data).
	int m_nDepth = 0;
	struct Range_t
	{
		uintptr_t m_nStart;
		uint32_t m_nBytes;
		bool m_bHandle;
	};
	CUtlVector<Range_t> *m_pStructureLog = nullptr;

protected:
	~CSchemaFieldVisitor() = default;

private:
	uintptr_t m_nDataStart = 0;
	uintptr_t m_nDataEnd = 0;
	bool m_bResourceData = false;
	bool m_bDamagedData = false;
	int m_nReports = 0;
};

void VisitClassFields( CSchemaFieldVisitor *pVisitor, void *pInstance, const CSchemaClassInfo *pClass );
void VisitFieldValue( CSchemaFieldVisitor *pVisitor, void *pAddress, CSchemaType *pType, const SchemaClassFieldData_t *pField );

class CExtrefTraversal;

template <class T>
class CSchemaFieldVisitorInfoMap;

// Fields of interest of the external-reference traversals: resource handles.
template <>
class CSchemaFieldVisitorInfoMap<CExtrefTraversal> final : public CSchemaVisitorInfoMapBase
{
public:
	bool IsFieldTypeOfInterest( CSchemaType *pType ) override;
	bool IsClassOfInterest( const CSchemaClassInfo *, const void * ) override { return false; }
};

// The library's one map of the external-reference traversals.
CSchemaFieldVisitorInfoMap<CExtrefTraversal> &ExtrefVisitorInfoMap();

class CExtrefTraversal : public CSchemaFieldVisitor
{
public:
	CExtrefTraversal();
	void VisitField( void *pAddress, CSchemaType *pType, const SchemaClassFieldData_t *pField ) override;   // 0
	// A handle field (64 bits: an id on disk, a handle when live) of the resource type, 0 when unknown.
	virtual void HandleResourceReference( ResourceType_t nType, void *pFieldAddress, const SchemaClassFieldData_t *pField ) = 0;   // 2

protected:
	~CExtrefTraversal() = default;
};

// Replaces the resource ids of a resource's data by handles, through the file's
// "RERL" block and the request's resolve operation.
class CResourceReferenceFixupTraversal final : public CExtrefTraversal
{
public:
	CResourceReferenceFixupTraversal( IResourceAllocationRequest *pRequest, const ResourceFileHeader_t *pHeader,
		ResourceBindingBase_t *pResource, ResourceType_t nType );
	~CResourceReferenceFixupTraversal();
	void HandleResourceReference( ResourceType_t nType, void *pFieldAddress, const SchemaClassFieldData_t *pField ) override;
	bool HadProblems() const { return m_bProblems; }
	// The name the "RERL" block gives an id, or null.
	const char *FindReferenceName( ResourceId_t nId ) const;
	const ResourceFileHeader_t *GetHeader() const { return m_pHeader; }
	ResourceType_t GetResourceType() const { return m_nType; }

private:
	struct IdSlot_t
	{
		ResourceId_t m_nId;   // 0: empty
		const char *m_pszName;
	};
	void ReadReferenceList( const ResourceFileHeader_t *pHeader );
	void AddReference( ResourceId_t nId, const char *pszName );

	IdSlot_t *m_pIds = nullptr;
	int m_nIdSlots = 0;
	int m_nIdCount = 0;
	const ResourceFileHeader_t *m_pHeader;
	ResourceBindingBase_t *m_pResource;
	ResourceOwnerToken_t m_nOwnerToken;
	bool m_bProblems;
	IResourceAllocationRequest *m_pRequest;
	ResourceType_t m_nType;
};

// Drops every reference the fix-up took.
class CReferenceCleanupTraversal final : public CExtrefTraversal
{
public:
	CReferenceCleanupTraversal( ResourceBindingBase_t *pResource, ResourceType_t nType );
	void HandleResourceReference( ResourceType_t nType, void *pFieldAddress, const SchemaClassFieldData_t *pField ) override;

private:
	ResourceBindingBase_t *m_pResource;
	ResourceType_t m_nType;
};

// Checks resource data before a fix-up writes into it: every walked offset and
// handle lies inside the data, and no handle field overlaps another or an offset
// the walk reads, so writing handles cannot change what a later walk finds.
bool CheckResourceDataForFixup( void *pData, uint32_t nSize, const CSchemaClassInfo *pClass, const char *pszResourceName );
