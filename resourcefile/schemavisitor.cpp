// Class visit records, the visited set and the generic walk of an instance.
#include "resourcefile/schemavisitor.h"

#include <cstring>

#include "plin1/murmurhash2.h"
#include "plin1/plin1_interfaces.h"
#include "resourcedataaccess.h"
#include "resourcefile/resourcelog.h"
#include "resourcefile/schemaiterators.h"

using namespace resourcedata;

namespace
{
// Nesting of resource data deeper than this is taken for damage (records in
// files nest a few levels; a chain this long is a loop the visited set missed).
constexpr int kMaxResourceDepth = 256;
// Type chains (pointer to pointer to ...) longer than this are not followed.
constexpr int kMaxTypeChain = 32;
// Log lines per walk about damaged data.
constexpr int kMaxReports = 8;

// Class records are aligned, so the low bits of their addresses differ little. The mixing spreads
// the differences into the low bits, which are the ones the slot mask keeps. The unsigned
// arithmetic wraps by design.
uint32_t JenkinsHash32( uint32_t a )
{
	a = ( a + 0x7ed55d16 ) + ( a << 12 );
	a = ( a ^ 0xc761c23c ) ^ ( a >> 19 );
	a = ( a + 0x165667b1 ) + ( a << 5 );
	a = ( a + 0xd3a2646c ) ^ ( a << 9 );
	a = ( a + 0xfd7046c5 ) + ( a << 3 );
	a = ( a ^ 0xb55a4f09 ) ^ ( a >> 16 );
	return a;
}

CSchemaType *TemplateOf( CSchemaType_Atomic_T *pAtomic )
{
	return pAtomic ? pAtomic->m_pTemplateType : nullptr;
}
} // namespace

// ---------------------------------------------------------------------------
// Class visit records

CSchemaVisitorInfoMapBase::CSchemaVisitorInfoMapBase() = default;

// The map owns the records. Empty slots hold a null record, which delete accepts.
CSchemaVisitorInfoMapBase::~CSchemaVisitorInfoMapBase()
{
	for ( int i = 0; i < m_nSlots; ++i )
		delete m_pSlots[i].m_pInfo;
	delete[] m_pSlots;
}

ClassVisitInfo_t *CSchemaVisitorInfoMapBase::Find( const CSchemaClassInfo *pClass ) const
{
	if ( !m_nSlots )
		return nullptr;
	uint32_t nMask = uint32_t( m_nSlots - 1 );
	// Linear probing that stops at the first empty slot. It ends because Insert keeps at least a
	// quarter of the slots empty, and the mask works because the slot count is a power of two.
	for ( uint32_t i = JenkinsHash32( uint32_t( uintptr_t( pClass ) ) ) & nMask;; i = ( i + 1 ) & nMask )
	{
		if ( !m_pSlots[i].m_pClass )
			return nullptr;
		if ( m_pSlots[i].m_pClass == pClass )
			return m_pSlots[i].m_pInfo;
	}
}

// The class must be non-null, as null marks an empty slot, and must not be in the map yet, as no
// duplicate check is made here.
void CSchemaVisitorInfoMapBase::Insert( const CSchemaClassInfo *pClass, ClassVisitInfo_t *pInfo )
{
	// Grows before the table would be more than three quarters full. With 32 slots the 25th class
	// gives 100 > 96 and doubles the table to 64; an empty map starts at 32.
	if ( ( m_nCount + 1 ) * 4 > m_nSlots * 3 )
	{
		int nNewSlots = m_nSlots ? m_nSlots * 2 : 32;
		Slot_t *pOld = m_pSlots;
		int nOld = m_nSlots;
		m_pSlots = new Slot_t[nNewSlots]();
		m_nSlots = nNewSlots;
		// The insertions below count the entries again. They cannot trigger another growth,
		// because the old entries fill less than half of the new table. Only slots move, so
		// pointers to records stay valid.
		m_nCount = 0;
		for ( int i = 0; i < nOld; ++i )
		{
			if ( pOld[i].m_pClass )
				Insert( pOld[i].m_pClass, pOld[i].m_pInfo );
		}
		delete[] pOld;
	}
	uint32_t nMask = uint32_t( m_nSlots - 1 );
	uint32_t i = JenkinsHash32( uint32_t( uintptr_t( pClass ) ) ) & nMask;
	while ( m_pSlots[i].m_pClass )
		i = ( i + 1 ) & nMask;
	m_pSlots[i] = { pClass, pInfo };
	++m_nCount;
}

// Runs under the map's write lock, taken once in GetClassVisitInfo; Build calls back in here for
// other classes without locking again. Such an inner call can return a record that is still being
// built.
ClassVisitInfo_t *CSchemaVisitorInfoMapBase::FindOrBuild( const CSchemaClassInfo *pClass )
{
	if ( ClassVisitInfo_t *p = Find( pClass ) )
		return p;
	// Entered before it is built, so a class that reaches itself finds its record being built.
	auto *pInfo = new ClassVisitInfo_t;
	pInfo->m_pClass = pClass;
	Insert( pClass, pInfo );
	Build( pInfo );
	return pInfo;
}

void CSchemaVisitorInfoMapBase::Build( ClassVisitInfo_t *pInfo )
{
	if ( pInfo->m_nState == ClassVisitInfo_t::STATE_BUILT )
		return;
	pInfo->m_nState = ClassVisitInfo_t::STATE_BUILDING;
	pInfo->m_bClassOfInterest = IsClassOfInterest( pInfo->m_pClass, nullptr );
	// Offsets count from the start of the whole instance, inherited fields included, so the walk
	// can add them straight to the instance address.
	for ( SchemaFieldIterator it( pInfo->m_pClass, SCHEMA_ITERATE_ALL_BASES ); it.IsFieldValid(); it.NextField() )
	{
		ClassVisitField_t entry = { it.GetFieldOffset(), it.GetField() };
		CSchemaType *t = it.GetType();
		// Peels one layer off the type per round until it meets a type of interest, a class or a
		// dead end. The layers have to match those VisitFieldValue can follow. Each field ends up
		// in at most one of the two lists.
		for ( int nChain = 0; t && nChain < kMaxTypeChain; ++nChain )
		{
			// The test applies at every layer, but the entry keeps the outer field. For a pointer
			// to a type of interest, VisitField later gets the address and type of the pointer
			// field, not of its target.
			if ( IsFieldTypeOfInterest( t ) )
			{
				pInfo->m_FieldsOfInterest.AddToTail( entry );
				break;
			}
			SchemaTypeCategory_t nCategory = t->GetTypeCategory();
			if ( nCategory == SCHEMA_TYPE_DECLARED_CLASS )
			{
				const CSchemaClassInfo *pTarget = static_cast<CSchemaType_DeclaredClass *>( t )->m_pClassInfo;
				ClassVisitInfo_t *pTargetInfo = pTarget ? FindOrBuild( pTarget ) : nullptr;
				// A class still being built has no final answer yet, so its field is followed to
				// be on the safe side of missing data. A list node that points to its own class is
				// the plain case. VisitClassFields checks the interest again at run time.
				if ( pTargetInfo && ( pTargetInfo->HasInterest() || pTargetInfo->m_nState == ClassVisitInfo_t::STATE_BUILDING ) )
					pInfo->m_FieldsToFollow.AddToTail( entry );
				break;
			}
			if ( CSchemaType_Atomic_T *pAtomic = AsAtomicT( t ) )
			{
				if ( pAtomic->m_nAtomicID == SCHEMA_ATOMIC_ID_RESOURCE_POINTER || pAtomic->m_nAtomicID == SCHEMA_ATOMIC_ID_RESOURCE_ARRAY )
				{
					t = pAtomic->m_pTemplateType;
					continue;
				}
				if ( ISchemaCollectionManipulator *pCollection = pAtomic->GetCollectionManipulator() )
				{
					t = pCollection->GetElementType();
					continue;
				}
				break;
			}
			if ( nCategory == SCHEMA_TYPE_POINTER )
			{
				t = static_cast<CSchemaType_Ptr *>( t )->m_pObjectType;
				continue;
			}
			break;
		}
	}
	// The walk may find an instance of a derived class behind a field of this class, as
	// ClassOfInstance shows. Interest found only in derived classes is therefore noted on this
	// record too.
	if ( g_pSchemaSystem )
	{
		CSchemaClassInfoVector derived;
		g_pSchemaSystem->GetClassesDerivedFrom( pInfo->m_pClass, 1, &derived );
		for ( const CSchemaClassInfo *pDerived : derived )
		{
			ClassVisitInfo_t *pDerivedInfo = pDerived ? FindOrBuild( pDerived ) : nullptr;
			if ( pDerivedInfo && pDerivedInfo->HasInterest() )
				pInfo->m_bDerivedInterest = true;
		}
	}
	pInfo->m_nState = ClassVisitInfo_t::STATE_BUILT;
}

ClassVisitInfo_t *GetClassVisitInfo( CSchemaVisitorInfoMapBase *pMap, const CSchemaClassInfo *pClass )
{
	if ( !pMap || !pClass )
		return nullptr;
	// Records, once built, never change: readers share the map; building takes it alone.
	pMap->m_Lock.LockForRead();
	ClassVisitInfo_t *pInfo = pMap->Find( pClass );
	bool bBuilt = pInfo && pInfo->m_nState == ClassVisitInfo_t::STATE_BUILT;
	pMap->m_Lock.UnlockRead();
	if ( bBuilt )
		return pInfo;
	pMap->m_Lock.LockForWrite();
	// Another thread may have built the record between the two locks. FindOrBuild looks it up
	// again first, so no second record is made.
	pInfo = pMap->FindOrBuild( pClass );
	pMap->m_Lock.UnlockWrite();
	return pInfo;
}

// ---------------------------------------------------------------------------
// Visited set

CSchemaVisitedSet::CSchemaVisitedSet() : m_nBuckets( 128 ), m_nRoom( 64 )
{
	m_pBuckets = new Bucket_t[m_nBuckets];
	// A hash of 0xFFFFFFFF marks an empty bucket. Zeroed memory would not do, since 0 is a
	// possible hash.
	for ( int i = 0; i < m_nBuckets; ++i )
		m_pBuckets[i] = { 0xFFFFFFFF, 0 };
}

CSchemaVisitedSet::~CSchemaVisitedSet()
{
	delete[] m_pBuckets;
}

uint32_t CSchemaVisitedSet::HashOf( uint64_t nAddress )
{
	uint32_t nHash = MurmurHash2( &nAddress, sizeof( nAddress ), MURMURHASH2_DEFAULT_SEED );
	return nHash == 0xFFFFFFFF ? 0xFFFFFFFE : nHash;   // the empty mark stays free
}

// The bucket count must be a power of two for the mask. Contains, Insert and Grow all have to
// start from this same bucket, or stored addresses would no longer be found.
uint32_t CSchemaVisitedSet::FirstBucket( uint32_t nHash, int nBuckets )
{
	uint32_t b0 = nHash & 0xff, b1 = ( nHash >> 8 ) & 0xff, b2 = ( nHash >> 16 ) & 0xff, b3 = nHash >> 24;
	return ( ( ( ( b0 + 0xAAAAAAAAu ) * 33 + b1 ) * 33 + b2 ) * 33 + b3 ) & uint32_t( nBuckets - 1 );
}

bool CSchemaVisitedSet::Contains( const void *pAddress ) const
{
	uint64_t nAddress = uint64_t( uintptr_t( pAddress ) );
	uint32_t nHash = HashOf( nAddress );
	for ( uint32_t i = FirstBucket( nHash, m_nBuckets );; i = ( i + 1 ) & uint32_t( m_nBuckets - 1 ) )
	{
		if ( m_pBuckets[i].m_nHash == 0xFFFFFFFF )
			return false;
		// Different addresses can share a hash, so the address decides. The loop ends because at
		// least half of the buckets stay empty.
		if ( m_pBuckets[i].m_nHash == nHash && m_pBuckets[i].m_nAddress == nAddress )
			return true;
	}
}

// Returns true only for an address seen for the first time, which lets the walk test and mark in
// one call.
bool CSchemaVisitedSet::Insert( const void *pAddress )
{
	if ( Contains( pAddress ) )
		return false;
	// Growth comes before the bucket is chosen, because it changes the bucket count and moves the
	// entries.
	if ( m_nCount >= m_nRoom )
		Grow();
	uint64_t nAddress = uint64_t( uintptr_t( pAddress ) );
	uint32_t nHash = HashOf( nAddress );
	uint32_t i = FirstBucket( nHash, m_nBuckets );
	while ( m_pBuckets[i].m_nHash != 0xFFFFFFFF )
		i = ( i + 1 ) & uint32_t( m_nBuckets - 1 );
	m_pBuckets[i] = { nHash, nAddress };
	++m_nCount;
	return true;
}

void CSchemaVisitedSet::Grow()
{
	Bucket_t *pOld = m_pBuckets;
	int nOld = m_nBuckets;
	// Buckets stay at twice the room: the first growth goes from 64 entries in 128 buckets to 128
	// in 256. Entries move with their stored hash, and the count does not change.
	m_nRoom = m_nRoom * 2 < 16 ? 16 : m_nRoom * 2;
	m_nBuckets = m_nRoom * 2;
	m_pBuckets = new Bucket_t[m_nBuckets];
	for ( int i = 0; i < m_nBuckets; ++i )
		m_pBuckets[i] = { 0xFFFFFFFF, 0 };
	for ( int i = 0; i < nOld; ++i )
	{
		if ( pOld[i].m_nHash == 0xFFFFFFFF )
			continue;
		uint32_t j = FirstBucket( pOld[i].m_nHash, m_nBuckets );
		while ( m_pBuckets[j].m_nHash != 0xFFFFFFFF )
			j = ( j + 1 ) & uint32_t( m_nBuckets - 1 );
		m_pBuckets[j] = pOld[i];
	}
	delete[] pOld;
}

// ---------------------------------------------------------------------------
// The walk

CSchemaFieldVisitor::CSchemaFieldVisitor( CSchemaVisitorInfoMapBase *pMap ) : m_pMap( pMap )
{
}

// Turns on the rules for resource data. With a null base there are no bounds to check, so
// CheckRange accepts every address, but raw pointers and heap containers are still refused.
void CSchemaFieldVisitor::SetResourceData( const void *pBase, uint32_t nSize )
{
	m_bResourceData = true;
	m_nDataStart = uintptr_t( pBase );
	m_nDataEnd = pBase ? uintptr_t( pBase ) + nSize : 0;
}

// The damage flag is set on every call, while only the first eight calls are logged, so one broken
// file cannot flood the log.
void CSchemaFieldVisitor::Refuse( const SchemaClassFieldData_t *pField, const char *pszWhat )
{
	m_bDamagedData = true;
	if ( m_nReports++ < kMaxReports )
		Log_Warning( LOG_TYPEMANAGER, "Damaged resource data at field '%s': %s\n", pField && pField->m_pszName ? pField->m_pszName : "",
			pszWhat );
}

bool CSchemaFieldVisitor::CheckRange( const void *p, uint64_t nBytes, const SchemaClassFieldData_t *pField, const char *pszWhat )
{
	if ( !m_bResourceData || !m_nDataStart )
		return true;
	uintptr_t nStart = uintptr_t( p );
	// The size is compared with the bytes left, because adding it to the start could wrap around.
	// For data from 1000 to 1100, four bytes at 1096 pass and eight are refused; zero bytes at
	// 1100 pass.
	if ( nStart >= m_nDataStart && nStart <= m_nDataEnd && nBytes <= uint64_t( m_nDataEnd - nStart ) )
		return true;
	Refuse( pField, pszWhat );
	return false;
}

void CSchemaFieldVisitor::RecordStructure( const void *p, uint32_t nBytes )
{
	if ( m_pStructureLog )
		m_pStructureLog->AddToTail( { uintptr_t( p ), nBytes, false } );
}

// The field holds a signed 32-bit offset from its own address: 0x20 stored at 0x100 leads to
// 0x120. Zero is a null pointer and not damage. The field is checked before it is read, and the
// target must fit in the data with its full size.
void *CSchemaFieldVisitor::FollowResourcePointer( void *pAddress, CSchemaType *pTarget, const SchemaClassFieldData_t *pField )
{
	if ( !CheckRange( pAddress, 4, pField, "pointer field outside the data" ) )
		return nullptr;
	RecordStructure( pAddress, 4 );
	int32_t nOffset = ReadI32( pAddress );
	if ( !nOffset )
		return nullptr;
	void *p = Offset( pAddress, nOffset );
	if ( !CheckRange( p, pTarget ? uint64_t( pTarget->GetSize() ) : 0, pField, "pointer leads outside the data" ) )
		return nullptr;
	return p;
}

// Layout is a 32-bit offset, relative to the field itself, then a 32-bit count at byte 4. The
// outputs are written only when it returns true, so callers must not read them otherwise. False
// covers both an empty array and a refused one.
bool CSchemaFieldVisitor::OpenResourceArray( void *pAddress, CSchemaType *pElement, const SchemaClassFieldData_t *pField,
	void **ppElements, int32_t *pnCount, int64_t *pnElementSize )
{
	if ( !CheckRange( pAddress, 8, pField, "array field outside the data" ) )
		return false;
	RecordStructure( pAddress, 8 );
	int32_t nOffset = ReadI32( pAddress );
	if ( !nOffset )
		return false;   // no elements, whatever the count says
	int32_t nCount = ReadI32( Offset( pAddress, 4 ) );
	int64_t nElement = pElement ? int64_t( pElement->GetSize() ) : 0;
	void *pData = Offset( pAddress, nOffset );
	if ( nCount < 0 && IsResourceData() )
	{
		Refuse( pField, "array with a negative count" );
		return false;
	}
	// Zero ends quietly, as does a negative count outside resource data. The product is formed in
	// 64 bits, so a huge count is not cut down before the range check.
	if ( nCount <= 0 || !CheckRange( pData, uint64_t( nElement ) * uint64_t( nCount ), pField, "array leads outside the data" ) )
		return false;
	*ppElements = pData;
	*pnCount = nCount;
	*pnElementSize = nElement;
	return true;
}

void *CSchemaFieldVisitor::FollowRawPointer( void *pAddress, const SchemaClassFieldData_t *pField )
{
	if ( IsResourceData() )
	{
		Refuse( pField, "a raw pointer cannot be resource data" );
		return nullptr;
	}
	return ReadPointer( pAddress );
}

namespace
{
// One level of nesting more for the walk's lifetime; false when resource data nests too deeply.
class CNestingScope
{
public:
	CNestingScope( CSchemaFieldVisitor *pVisitor, const SchemaClassFieldData_t *pField ) : m_pVisitor( pVisitor )
	{
		// The depth is counted for all walks but limited only for resource data: level 256 passes,
		// 257 is refused. The destructor takes the level back in either case, so the count stays
		// balanced.
		m_bOk = ++pVisitor->m_nDepth <= kMaxResourceDepth || !pVisitor->IsResourceData();
		if ( !m_bOk )
			pVisitor->Refuse( pField, "records nested too deeply" );
	}
	~CNestingScope() { --m_pVisitor->m_nDepth; }
	bool Ok() const { return m_bOk; }

private:
	CSchemaFieldVisitor *m_pVisitor;
	bool m_bOk;
};

// Falls back to the declared class whenever the binding cannot name a more exact one.
const CSchemaClassInfo *ClassOfInstance( const CSchemaClassInfo *pClass, const void *pInstance )
{
	CSchemaClassBindingBase *pBinding = pClass->GetClassBinding();
	ISchemaBinding *pInstanceBinding = pBinding ? pBinding->GetDerivedBinding( pInstance ) : nullptr;
	CSchemaClassBindingBase *pInstanceClass = pInstanceBinding ? pInstanceBinding->AsClassBinding() : nullptr;
	return pInstanceClass && pInstanceClass->GetClassInfo() ? pInstanceClass->GetClassInfo() : pClass;
}
} // namespace

void VisitClassFields( CSchemaFieldVisitor *pVisitor, void *pInstance, const CSchemaClassInfo *pClass )
{
	if ( !pVisitor || !pInstance || !pClass )
		return;
	// The actual class replaces the declared one first, so the record, the callback and the size
	// check below all use its fields and size.
	pClass = ClassOfInstance( pClass, pInstance );
	ClassVisitInfo_t *pInfo = GetClassVisitInfo( pVisitor->m_pMap, pClass );
	if ( !pInfo || !pInfo->HasInterest() )
		return;
	// Called before the visited check, so an instance reached by two paths is reported twice
	// though its fields are walked once.
	if ( pVisitor->m_bCallOnVisitClass )
		pVisitor->OnVisitClass( pInstance, pClass );
	// Marked before its fields are walked, so a record that leads back to itself stops here
	// instead of recursing.
	if ( !pVisitor->m_Visited.Insert( pInstance ) )
		return;
	if ( !pVisitor->CheckRange( pInstance, pClass->m_nSize, nullptr, "record runs past the data" ) )
		return;
	if ( pVisitor->m_bVisitFieldsOfInterest )
	{
		for ( const ClassVisitField_t &f : pInfo->m_FieldsOfInterest )
			pVisitor->VisitField( Offset( pInstance, f.m_nOffset ), f.m_pField->m_pType, f.m_pField );
	}
	for ( const ClassVisitField_t &f : pInfo->m_FieldsToFollow )
		VisitFieldValue( pVisitor, Offset( pInstance, f.m_nOffset ), f.m_pField->m_pType, f.m_pField );
}

// Address and type move together, one layer per round: a pointer to a pointer to a class takes two
// rounds to load the addresses and a third to enter VisitClassFields. That function calls back
// here for its fields, so the two recurse through the data. A null address ends the loop.
void VisitFieldValue( CSchemaFieldVisitor *pVisitor, void *pAddress, CSchemaType *pType, const SchemaClassFieldData_t *pField )
{
	CNestingScope nesting( pVisitor, pField );
	if ( !nesting.Ok() )
		return;
	for ( int nChain = 0; pType && pAddress && nChain < kMaxTypeChain; ++nChain )
	{
		SchemaTypeCategory_t nCategory = pType->GetTypeCategory();
		if ( nCategory == SCHEMA_TYPE_DECLARED_CLASS )
		{
			VisitClassFields( pVisitor, pAddress, static_cast<CSchemaType_DeclaredClass *>( pType )->m_pClassInfo );
			return;
		}
		if ( CSchemaType_Atomic_T *pAtomic = AsAtomicT( pType ) )
		{
			CSchemaType *pTemplate = TemplateOf( pAtomic );
			if ( pAtomic->m_nAtomicID == SCHEMA_ATOMIC_ID_RESOURCE_POINTER )
			{
				pAddress = pVisitor->FollowResourcePointer( pAddress, pTemplate, pField );
				pType = pTemplate;
				continue;
			}
			if ( pAtomic->m_nAtomicID == SCHEMA_ATOMIC_ID_RESOURCE_ARRAY )
			{
				void *pData;
				int32_t nCount;
				int64_t nElement;
				if ( !pVisitor->OpenResourceArray( pAddress, pTemplate, pField, &pData, &nCount, &nElement ) )
					return;
				// Elements lie side by side, with the element type's size as the stride. Each one
				// starts its own walk one nesting level deeper.
				for ( int32_t i = 0; i < nCount; ++i )
					VisitFieldValue( pVisitor, Offset( pData, int64_t( i ) * nElement ), pTemplate, pField );
				return;
			}
			if ( ISchemaCollectionManipulator *pCollection = pAtomic->GetCollectionManipulator() )
			{
				// A container keeps its elements behind addresses valid only in a running process,
				// so in file data even its count is not read.
				if ( pVisitor->IsResourceData() )
					return pVisitor->Refuse( pField, "a heap container cannot be resource data" );
				int nCount = pCollection->GetCount( pAddress );
				for ( int i = 0; i < nCount; ++i )
					VisitFieldValue( pVisitor, pCollection->GetElement( pAddress, i ), pCollection->GetElementType(), pField );
				return;
			}
			return;
		}
		if ( nCategory == SCHEMA_TYPE_POINTER )
		{
			pAddress = pVisitor->FollowRawPointer( pAddress, pField );
			pType = static_cast<CSchemaType_Ptr *>( pType )->m_pObjectType;
			continue;
		}
		return;
	}
}
