// The external-reference traversals: handle fields found by type, resource ids
// turned into handles through the "RERL" block, and the references dropped again.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "plin0/platform.h"
#include "plin1/murmurhash2.h"
#include "plin1/plin1_interfaces.h"
#include "resourcefile/resourcefile.h"
#include "resourcefile/resourcelog.h"
#include "resourcefile/schemametadata.h"
#include "resourcefile/schemavisitor.h"
#include "resourcedataaccess.h"

using namespace resourcedata;

namespace
{
// Constructed when the library loads, destroyed when it unloads.
CSchemaFieldVisitorInfoMap<CExtrefTraversal> s_ExtrefVisitorInfoMap;

// The kind tells tracked references apart. A holder reference is tagged with the address of a
// local holder, an owner reference with the owner token, and a removal has to name the same kind
// and tag as the matching addition.
enum
{
	REFERENCE_KIND_HOLDER = 2,
	REFERENCE_KIND_OWNER = 3,
};

// Type 0 counts as timed too, so a clean-up created without a specific type is still measured.
bool IsTimedType( ResourceType_t nType )
{
	return nType == 0 || nType == RESOURCE_TYPE_TIMED;
}

// Fix-up adds owner references under this token and clean-up removes them under it. Without a
// resource system it is 0.
ResourceOwnerToken_t OwnerTokenOf( const ResourceBindingBase_t *pResource )
{
	return g_pResourceSystem ? g_pResourceSystem->GetOwnerToken( pResource ) : 0;
}

// A relaxed load is enough because the flag is read alone and orders no other memory access.
bool Tracks( const ResourceBindingBase_t *pHandle )
{
	return ( __atomic_load_n( &pHandle->m_nFlags, __ATOMIC_RELAXED ) & RESOURCE_BINDING_TRACK_REFERENCES ) != 0;
}

// Drops one reference; the thread that takes the count to zero releases the record.
void DropReference( ResourceBindingBase_t *pHandle, int nKind, uint64_t nTag )
{
	// The tracking entry goes first: once the count has dropped, another thread may release the
	// record, and the handle must not be touched.
	if ( Tracks( pHandle ) && g_pResourceHandleUtils )
		g_pResourceHandleUtils->RemoveTrackedReference( pHandle, nKind, nTag );
	// fetch_sub returns the count before the subtraction, so 1 means this was the last reference
	// and exactly one thread sees it.
	if ( std::atomic_ref<int32_t>( pHandle->m_nRefCount ).fetch_sub( 1 ) == 1 && g_pResourceHandleUtils )
		g_pResourceHandleUtils->ReleaseResourceHandleRecord( pHandle );
}

// Null when there is no resource system or no tracker, in which case callers skip the measuring.
ResourceLoadStats_t *LoadStats()
{
	IResourceLoadTracker *pTracker = g_pResourceSystem ? g_pResourceSystem->GetLoadTracker() : nullptr;
	return pTracker ? pTracker->GetLoadStats() : nullptr;
}

// Notes the handle fields and the offsets a walk reads, touching nothing.
class CFixupLayoutCheck final : public CExtrefTraversal
{
public:
	void HandleResourceReference( ResourceType_t, void *pFieldAddress, const SchemaClassFieldData_t *pField ) override
	{
		// The range is marked as a handle so that CheckResourceDataForFixup can hold it to the
		// stricter overlap rule.
		if ( pFieldAddress && CheckRange( pFieldAddress, 8, pField, "handle field outside the data" ) )
			m_pStructureLog->AddToTail( { uintptr_t( pFieldAddress ), 8, true } );
	}
};
} // namespace

CSchemaFieldVisitorInfoMap<CExtrefTraversal> &ExtrefVisitorInfoMap()
{
	return s_ExtrefVisitorInfoMap;
}

// True for the handle type itself; pointers, arrays and containers give false here, although
// VisitField walks through them.
bool CSchemaFieldVisitorInfoMap<CExtrefTraversal>::IsFieldTypeOfInterest( CSchemaType *pType )
{
	CSchemaType_Atomic_T *pAtomic = AsAtomicT( pType );
	return pAtomic && pAtomic->m_nAtomicID == SCHEMA_ATOMIC_ID_RESOURCE_HANDLE;
}

CExtrefTraversal::CExtrefTraversal() : CSchemaFieldVisitor( &s_ExtrefVisitorInfoMap )
{
}

// Unwraps one layer of type per call and recurses until it meets a handle, which goes to
// HandleResourceReference. An array of resource pointers to handles thus takes three levels:
// array, pointer, handle. Types that match no branch are left alone.
void CExtrefTraversal::VisitField( void *pAddress, CSchemaType *pType, const SchemaClassFieldData_t *pField )
{
	if ( !pAddress || !pType )
		return;
	CSchemaType_Atomic_T *pAtomic = AsAtomicT( pType );
	if ( pAtomic && pAtomic->m_nAtomicID == SCHEMA_ATOMIC_ID_RESOURCE_HANDLE )
	{
		// The type comes from metadata on the class inside the handle's info type. If a link of
		// that chain is missing it stays 0, and the handle is still reported.
		ResourceType_t nType = 0;
		CSchemaType_Atomic_T *pInfo = AsAtomicT( pAtomic->m_pTemplateType );
		if ( pInfo && ( pInfo->m_nAtomicID == SCHEMA_ATOMIC_ID_RESOURCE_INFO_A || pInfo->m_nAtomicID == SCHEMA_ATOMIC_ID_RESOURCE_INFO_B ) &&
			pInfo->m_pTemplateType && pInfo->m_pTemplateType->GetTypeCategory() == SCHEMA_TYPE_DECLARED_CLASS )
		{
			const CSchemaClassInfo *pInfoClass = static_cast<CSchemaType_DeclaredClass *>( pInfo->m_pTemplateType )->m_pClassInfo;
			if ( const void *pValue = FindMetadataValue( pInfoClass, "MResourceTypeForInfoType", SCHEMA_SEARCH_ALL_BASES, nullptr ) )
				nType = ReadU64( pValue );
		}
		HandleResourceReference( nType, pAddress, pField );
		return;
	}
	if ( pAtomic && pAtomic->m_nAtomicID == SCHEMA_ATOMIC_ID_RESOURCE_POINTER )
	{
		// A null target ends this branch of the walk.
		if ( void *pTarget = FollowResourcePointer( pAddress, pAtomic->m_pTemplateType, pField ) )
			VisitField( pTarget, pAtomic->m_pTemplateType, pField );
		return;
	}
	if ( pAtomic && pAtomic->m_nAtomicID == SCHEMA_ATOMIC_ID_RESOURCE_ARRAY )
	{
		void *pData;
		int32_t nCount;
		int64_t nElement;
		if ( !OpenResourceArray( pAddress, pAtomic->m_pTemplateType, pField, &pData, &nCount, &nElement ) )
			return;
		// Elements lie nElement bytes apart, so with a size of 24 element 3 starts at byte 72. The
		// product is taken in 64 bits because an int could overflow on a large array.
		for ( int32_t i = 0; i < nCount; ++i )
			VisitField( Offset( pData, int64_t( i ) * nElement ), pAtomic->m_pTemplateType, pField );
		return;
	}
	if ( ISchemaCollectionManipulator *pCollection = pAtomic ? pAtomic->GetCollectionManipulator() : nullptr )
	{
		// Such a container manages memory of its own at run time, so its count and elements can't
		// be taken from bytes loaded out of a file.
		if ( IsResourceData() )
			return Refuse( pField, "a heap container cannot be resource data" );
		int nCount = pCollection->GetCount( pAddress );
		for ( int i = 0; i < nCount; ++i )
			VisitField( pCollection->GetElement( pAddress, i ), pCollection->GetElementType(), pField );
		return;
	}
	if ( pType->GetTypeCategory() == SCHEMA_TYPE_POINTER )
	{
		if ( void *pTarget = FollowRawPointer( pAddress, pField ) )
			VisitField( pTarget, static_cast<CSchemaType_Ptr *>( pType )->m_pObjectType, pField );
	}
}

// ---------------------------------------------------------------------------
// Fix-up

CResourceReferenceFixupTraversal::CResourceReferenceFixupTraversal( IResourceAllocationRequest *pRequest,
	const ResourceFileHeader_t *pHeader, ResourceBindingBase_t *pResource, ResourceType_t nType )
	: m_pHeader( pHeader ), m_pResource( pResource ), m_nOwnerToken( OwnerTokenOf( pResource ) ), m_bProblems( false ),
	  m_pRequest( pRequest ), m_nType( nType )
{
	// The id table has to be complete before fields are walked, since HandleResourceReference
	// looks up its ids there.
	ReadReferenceList( pHeader );
}

CResourceReferenceFixupTraversal::~CResourceReferenceFixupTraversal()
{
	// Only the table is freed. The names in it point into the reference block, which therefore has
	// to outlive this object.
	delete[] m_pIds;
}

// The block starts with an int32 offset to the entries and an int32 count. An entry takes 16
// bytes: a 64-bit id, then an int32 name offset at byte 8. A bad name stops the reading, but
// entries added before it stay in the table.
void CResourceReferenceFixupTraversal::ReadReferenceList( const ResourceFileHeader_t *pHeader )
{
	const ResourceBlockEntry_t *pBlock = ResourceFileHeader_t::FindBlock( pHeader, RESOURCE_BLOCK_RERL );
	const auto *pData = static_cast<const uint8_t *>( ResourceFileHeader_t::GetBlockData( pHeader, RESOURCE_BLOCK_RERL ) );
	if ( !pBlock || !pData )
		return;
	// The list, its entries and their names all lie inside the block.
	SetResourceData( pData, pBlock->m_nSize );
	if ( !CheckRange( pData, 8, nullptr, "reference list shorter than its header" ) )
		return;
	// The offset counts from the start of the block, so 8 puts the entries right behind the
	// header. Three entries then fill bytes 8 to 55.
	int32_t nOffset = ReadI32( pData ), nCount = ReadI32( pData + 4 );
	if ( nCount < 1 || nOffset == 0 )
		return;
	const uint8_t *pEntries = static_cast<const uint8_t *>( Offset( pData, nOffset ) );
	// The count is widened before the multiplication, so a huge value can't wrap round to a small
	// size that passes the check.
	if ( !CheckRange( pEntries, uint64_t( nCount ) * 16, nullptr, "reference list entries outside the block" ) )
		return;
	for ( int32_t i = 0; i < nCount; ++i )
	{
		const uint8_t *pEntry = pEntries + 16 * size_t( i );   // past 2 GiB of entries an int offset would overflow
		ResourceId_t nId = ReadU64( pEntry );
		int32_t nNameOffset = ReadI32( pEntry + 8 );
		const char *pszName = "";
		if ( nNameOffset )
		{
			// The name offset counts from its own field, not from the start of the entry. For an
			// entry at byte 8 the field is at 16, so an offset of 40 leads to byte 56.
			pszName = static_cast<const char *>( Offset( pEntry + 8, nNameOffset ) );
			uintptr_t nEnd = uintptr_t( pData ) + pBlock->m_nSize;
			if ( !CheckRange( pszName, 1, nullptr, "reference name outside the block" ) ||
				!memchr( pszName, 0, size_t( nEnd - uintptr_t( pszName ) ) ) )
			{
				Refuse( nullptr, "reference name not terminated inside the block" );
				return;
			}
		}
		AddReference( nId, pszName );
	}
}

// An open hash table with linear probing. Its size is a power of two so that a mask can replace
// the modulo, and id 0 marks a free slot, which is why it can't be stored.
void CResourceReferenceFixupTraversal::AddReference( ResourceId_t nId, const char *pszName )
{
	if ( nId == 0 || FindReferenceName( nId ) )
		return;   // the first entry of an id wins
	// Keeps the table at most three quarters full. The first id allocates 32 slots; the 24th still
	// fits, as 96 is not above 96, and the 25th doubles the table to 64.
	if ( ( m_nIdCount + 1 ) * 4 > m_nIdSlots * 3 )
	{
		IdSlot_t *pOld = m_pIds;
		int nOld = m_nIdSlots;
		m_nIdSlots = m_nIdSlots ? m_nIdSlots * 2 : 32;
		m_pIds = new IdSlot_t[m_nIdSlots]();
		// Adding the old ids again counts them anew. This can't trigger another growth, because 24
		// ids are far below the limit of 64 slots.
		m_nIdCount = 0;
		for ( int i = 0; i < nOld; ++i )
		{
			if ( pOld[i].m_nId )
				AddReference( pOld[i].m_nId, pOld[i].m_pszName );
		}
		delete[] pOld;
	}
	uint32_t nMask = uint32_t( m_nIdSlots - 1 );
	// The hash, seed and probing order must stay the same as in FindReferenceName, or stored ids
	// would not be found.
	uint32_t i = MurmurHash2( &nId, sizeof( nId ), MURMURHASH2_DEFAULT_SEED ) & nMask;
	while ( m_pIds[i].m_nId )
		i = ( i + 1 ) & nMask;
	m_pIds[i] = { nId, pszName };
	++m_nIdCount;
}

const char *CResourceReferenceFixupTraversal::FindReferenceName( ResourceId_t nId ) const
{
	if ( !m_nIdSlots || nId == 0 )
		return nullptr;
	uint32_t nMask = uint32_t( m_nIdSlots - 1 );
	// The probe ends at the first free slot, and the load limit in AddReference guarantees that
	// one exists.
	for ( uint32_t i = MurmurHash2( &nId, sizeof( nId ), MURMURHASH2_DEFAULT_SEED ) & nMask; m_pIds[i].m_nId; i = ( i + 1 ) & nMask )
	{
		if ( m_pIds[i].m_nId == nId )
			return m_pIds[i].m_pszName;
	}
	return nullptr;
}

// Replaces the id in the field with a handle pointer in the same 8 bytes. A field must therefore
// be visited once: a second visit would take the pointer for an id. CheckResourceDataForFixup
// rejects data in which two handle fields share bytes.
void CResourceReferenceFixupTraversal::HandleResourceReference( ResourceType_t, void *pFieldAddress, const SchemaClassFieldData_t *pField )
{
	if ( !pFieldAddress || !CheckRange( pFieldAddress, 8, pField, "handle field outside the data" ) )
		return;
	ResourceId_t nId = ReadU64( pFieldAddress );
	if ( nId == 0 )
		return;
	const char *pszName = FindReferenceName( nId );
	if ( !pszName )
	{
		Log_Warning( LOG_TYPEMANAGER, "Failed to fix resource reference '%s' (%s)- ID = %016llX, Expected in extref block.'\n",
			pField && pField->m_pszName ? pField->m_pszName : "", pField && pField->m_pType ? pField->m_pType->GetName() : "",
			(unsigned long long)nId );
		m_bProblems = true;
		// The field is cleared because clean-up treats a nonzero value as a pointer and would
		// otherwise follow the raw id.
		WriteU64( pFieldAddress, 0 );
		return;
	}
	ResourceHandleHolder_t holder = { nullptr };
	if ( !m_pRequest || !m_pRequest->ResolveReference( m_pResource, pszName, &holder ) )
	{
		m_bProblems = true;
		WriteU64( pFieldAddress, 0 );
		// A failed request may still have left a handle in the holder, and that reference has to
		// be given back.
		if ( holder.m_pHandle )
			DropReference( holder.m_pHandle, REFERENCE_KIND_HOLDER, uint64_t( uintptr_t( &holder ) ) );
		return;
	}
	ResourceBindingBase_t *pHandle = holder.m_pHandle;
	WriteU64( pFieldAddress, uint64_t( uintptr_t( pHandle ) ) );
	if ( pHandle )
	{
		if ( Tracks( pHandle ) && g_pResourceHandleUtils )
			g_pResourceHandleUtils->AddTrackedReference( pHandle, REFERENCE_KIND_OWNER, m_nOwnerToken );
		// The field's own reference is added before the holder's is dropped. With a count of 1 it
		// goes to 2 and back to 1; the other way round it would reach 0 and release the record.
		std::atomic_ref<int32_t>( pHandle->m_nRefCount ).fetch_add( 1 );
		DropReference( pHandle, REFERENCE_KIND_HOLDER, uint64_t( uintptr_t( &holder ) ) );
	}
}

// ---------------------------------------------------------------------------
// Clean-up

CReferenceCleanupTraversal::CReferenceCleanupTraversal( ResourceBindingBase_t *pResource, ResourceType_t nType )
	: m_pResource( pResource ), m_nType( nType )
{
}

// Gives back the owner reference that fix-up took for the field. When the type is timed, the call
// is counted and its duration added even if the field is empty.
void CReferenceCleanupTraversal::HandleResourceReference( ResourceType_t, void *pFieldAddress, const SchemaClassFieldData_t *pField )
{
	uint64_t nStart = 0;
	ResourceLoadStats_t *pStats = IsTimedType( m_nType ) ? LoadStats() : nullptr;
	if ( pStats )
	{
		std::atomic_ref<int32_t>( pStats->m_Release.m_nCount ).fetch_add( 1 );
		nStart = Plat_RelativeTicks();
	}
	if ( pFieldAddress && CheckRange( pFieldAddress, 8, pField, "handle field outside the data" ) )
	{
		auto *pHandle = reinterpret_cast<ResourceBindingBase_t *>( uintptr_t( ReadU64( pFieldAddress ) ) );
		if ( pHandle )
		{
			DropReference( pHandle, REFERENCE_KIND_OWNER, OwnerTokenOf( m_pResource ) );
			// Clearing the field makes a second visit harmless to the count, since an empty field
			// drops nothing.
			WriteU64( pFieldAddress, 0 );
		}
	}
	if ( pStats )
		std::atomic_ref<int64_t>( pStats->m_Release.m_nTicks ).fetch_add( int64_t( Plat_RelativeTicks() - nStart ) );
}

// ---------------------------------------------------------------------------

bool CheckResourceDataForFixup( void *pData, uint32_t nSize, const CSchemaClassInfo *pClass, const char *pszResourceName )
{
	// A trial walk records the ranges without changing the data, so a refusal leaves the ids in
	// their fields.
	CUtlVector<CSchemaFieldVisitor::Range_t> ranges;
	CFixupLayoutCheck check;
	check.SetResourceData( pData, nSize );
	check.m_pStructureLog = &ranges;
	VisitClassFields( &check, pData, pClass );
	// Damage found while following offsets may have cut the walk short, so the ranges are not
	// worth comparing.
	if ( check.FoundDamagedData() )
		return false;
	// In order of start, a range needs comparing only with the furthest end seen so far, which
	// makes one pass enough.
	std::sort( ranges.begin(), ranges.end(), []( const CSchemaFieldVisitor::Range_t &a, const CSchemaFieldVisitor::Range_t &b ) {
		return a.m_nStart < b.m_nStart;
	} );
	// Offsets may be read more than once; a handle may share its bytes with nothing.
	uintptr_t nEndOfAll = 0, nEndOfHandles = 0;
	for ( const CSchemaFieldVisitor::Range_t &r : ranges )
	{
		// A handle is tested against all earlier ranges, an offset only against earlier handles. A
		// handle at bytes 8 to 15 followed by an offset at 12 fails, as 12 is below 16, while two
		// offsets at byte 0 pass. The test comes before the ends are updated, or a range would
		// overlap itself.
		bool bOverlap = r.m_nStart < ( r.m_bHandle ? nEndOfAll : nEndOfHandles );
		nEndOfAll = std::max( nEndOfAll, r.m_nStart + r.m_nBytes );
		if ( r.m_bHandle )
			nEndOfHandles = std::max( nEndOfHandles, r.m_nStart + r.m_nBytes );
		if ( bOverlap )
		{
			Log_Warning( LOG_TYPEMANAGER, "Damaged resource data in '%s': a handle field overlaps another field\n",
				pszResourceName ? pszResourceName : "" );
			return false;
		}
	}
	return true;
}
