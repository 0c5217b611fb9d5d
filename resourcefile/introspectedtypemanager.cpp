/*
 * Turns the bytes of a compiled resource file into a live object and takes it apart again at
 * destruction. SetDiskDataBinding must come first: it caches what every load needs from the class
 * metadata, and Init checks that it left a binding. AllocateResource then carries one stack record
 * through validation, layout, reference fixup and creation, each step using what the one before
 * stored there. If a step fails, or creation takes no data, ReleaseUnclaimedData undoes just the
 * steps the record marks as done. DestroyResource does the same undoing for data that outlived its
 * load.
 */
#include "resourcefile/introspectedtypemanager.h"

#include <atomic>
#include <cstring>

#include "plin0/kstring.h"
#include "plin0/platform.h"
#include "plin1/plin1_interfaces.h"
#include "resourcefile/resourcelog.h"
#include "resourcefile/schemavisitor.h"

namespace
{
const Color kRed( 0xff0000ff );

bool IsTimedType( ResourceType_t nType )
{
	// Type 0 passes as well as the timed type; for the rest the timer below stays inert.
	return nType == 0 || nType == RESOURCE_TYPE_TIMED;
}

// Times one load step of a timed type into its statistics; other types run untimed and uncounted.
class CLoadStepTimer
{
public:
	// A null m_pStep is the single off switch: it covers untimed types as well as loads without
	// statistics, and the destructor tests it again.
	CLoadStepTimer( ResourceType_t nType, ResourceLoadStepStats_t *pStep ) : m_pStep( IsTimedType( nType ) ? pStep : nullptr )
	{
		if ( !m_pStep )
			return;
		// The counter is a plain integer, so the atomic_ref keeps loads on several threads from
		// losing each other's increments.
		std::atomic_ref<int32_t>( m_pStep->m_nCount ).fetch_add( 1 );
		m_nStart = Plat_RelativeTicks();
	}
	~CLoadStepTimer()
	{
		if ( m_pStep )
			std::atomic_ref<int64_t>( m_pStep->m_nTicks ).fetch_add( int64_t( Plat_RelativeTicks() - m_nStart ) );
	}
	// A copy would run the destructor twice and add the same interval twice.
	CLoadStepTimer( const CLoadStepTimer & ) = delete;
	CLoadStepTimer &operator=( const CLoadStepTimer & ) = delete;

private:
	ResourceLoadStepStats_t *m_pStep;
	uint64_t m_nStart = 0;
};
} // namespace

// The record one load builds on its stack.
struct CBaseIntrospectedTypeManager::ResourceLoadContext_t
{
	ResourceType_t m_nType;
	CSchemaClassBindingBase *m_pBinding;
	bool m_bNeedsFixup;
	bool m_bHasVersion;
	uint16_t m_nVersion;
	uint64_t m_nLoadValue;
	ResourceBindingBase_t *m_pResource;
	const ResourceFileHeader_t *m_pHeader;
	CResourceAllocatorUtils m_Utils;
	void *m_pData;
	uint32_t m_nDataSize;
	// True when layout moved the data out of the file's block into a buffer of its own. It decides
	// whether creation can hand the data over without a copy and whether a release has a buffer to
	// free.
	bool m_bReallocated;
	bool m_bKept;
	// Tells ReleaseUnclaimedData that it may walk the data for references. It stays false when the
	// data failed its checks, since the handle fields then hold no handles.
	bool m_bFixedUp;
	ResourceLoadStats_t *m_pStats;

	ResourceLoadStepStats_t *Step( ResourceLoadStepStats_t ResourceLoadStats_t::*pStep ) const
	{
		// Selects one step's counters by member pointer; without statistics the null result
		// switches CLoadStepTimer off.
		return m_pStats ? &( m_pStats->*pStep ) : nullptr;
	}
};

// Gives the creation step data that may outlive the load. Moved data already has its own buffer
// and is handed over as it is; data still inside the file's block is copied, m_nDataSize bytes
// from m_pData. m_bTaken is set only on success and tells AllocateResource not to release the
// references.
void *CResourceAllocatorUtils::GetPermanentData( void *pData )
{
	if ( !m_bCopyNeeded )
	{
		m_bTaken = true;
		return pData;
	}
	// Without a copy nothing is taken: the load then releases the references of the data.
	if ( !m_pData || !g_pAsyncFileSystem )
		return nullptr;
	char name[260];
	// Longer names are cut to 259 characters; the text only labels the buffer and the warning.
	_K_strncpy( name, ResourceBindingName( m_pResource ), sizeof( name ) );
	char description[260];
	K_snprintf( description, sizeof( description ), "Resource %s", name );
	void *pCopy = g_pAsyncFileSystem->AllocateBuffer( m_nDataSize, description, m_nAlignment );
	if ( !pCopy )
	{
		Log_Warning( LOG_TYPEMANAGER, "Out of memory for the permanent data of resource '%s' (%u bytes)\n", name, m_nDataSize );
		return nullptr;
	}
	memcpy( pCopy, m_pData, m_nDataSize );
	// The copy carries the same handles byte for byte, so their references now belong to it and
	// must not be released for the original.
	m_bTaken = true;
	return pCopy;
}

// m_pResourceSystem stays null until Init, which is how AllocateResource notices a missed Init.
CBaseIntrospectedTypeManager::CBaseIntrospectedTypeManager( ResourceType_t nType )
	: m_nResourceType( nType ), m_pDiskDataBinding( nullptr ), m_bNeedsFixup( false ), m_bHasVersion( false ),
	  m_nResourceVersion( 0 ), m_pResourceSystem( nullptr )
{
}

void CBaseIntrospectedTypeManager::SetDiskDataBinding( ISchemaBinding *pBinding )
{
	m_pDiskDataBinding = pBinding ? pBinding->AsClassBinding() : nullptr;
	// All derived values are reset before the early return, so a null or non-class binding leaves
	// nothing behind from a previous one.
	m_bHasVersion = false;
	m_nResourceVersion = 0;
	m_bNeedsFixup = false;
	const CSchemaClassInfo *pClass = GetDiskDataClass();
	if ( !pClass )
		return;
	if ( HasMetadata( pClass, "MResourceVersion", SCHEMA_SEARCH_ALL_BASES ) )
	{
		m_bHasVersion = true;
		const void *pValue = FindMetadataValue( pClass, "MResourceVersion", SCHEMA_SEARCH_ALL_BASES );
		// A version tag without a value still turns the version check on, with 0 as the expected
		// version.
		m_nResourceVersion = pValue ? *static_cast<const uint16_t *>( pValue ) : 0;
	}
	// Builds the visit records of every class the data reaches now, before any load.
	ClassVisitInfo_t *pInfo = GetClassVisitInfo( &ExtrefVisitorInfoMap(), pClass );
	// Without interest in any field the class holds nothing to fix up, and each load skips both
	// the data check and the walk.
	m_bNeedsFixup = pInfo && pInfo->HasInterest();
}

bool CBaseIntrospectedTypeManager::Init( IResourceSystem *pResourceSystem )
{
	m_pResourceSystem = pResourceSystem;
	// A binding that AsClassBinding turned into null counts as none and is reported here too.
	if ( !m_pDiskDataBinding )
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "Init" }, "Failed to call CBaseIntrospectedTypeManager::SetDiskDataBinding" );
	return true;
}

// Callers pass state 1 when a phase starts and 2 when it ends, on failing paths as well, so a
// phase is not left open. Without a tracker nothing happens.
void CBaseIntrospectedTypeManager::MarkPhase( const ResourceBindingBase_t *pResource, int nPhase, int nState )
{
	if ( IResourceLoadTracker *pTracker = m_pResourceSystem ? m_pResourceSystem->GetLoadTracker() : nullptr )
		pTracker->MarkLoadPhase( pResource, nPhase, nState );
}

// Runs one load to its end. A non-null request hears exactly one outcome, either
// OnAllocationFailed or OnResourceCreated.
void CBaseIntrospectedTypeManager::AllocateResource( ResourceBindingBase_t *pResource, uint64_t nLoadValue,
	const ResourceFileHeader_t *pHeader, IResourceAllocationRequest *pRequest, uint32_t nHeaderBytes )
{
	if ( !m_pResourceSystem )
		Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ __FILE__, __LINE__, "AllocateResource" }, "Failed to call CBaseIntrospectedTypeManager::Init" );
	IResourceLoadTracker *pTracker = m_pResourceSystem->GetLoadTracker();
	// The zero start matters: a null m_pData and false flags mean "not done yet", and
	// ReleaseUnclaimedData relies on that after an early failure.
	ResourceLoadContext_t context = {};
	context.m_nType = m_nResourceType;
	context.m_pBinding = m_pDiskDataBinding;
	context.m_bNeedsFixup = m_bNeedsFixup;
	context.m_bHasVersion = m_bHasVersion;
	context.m_nVersion = m_nResourceVersion;
	context.m_nLoadValue = nLoadValue;
	context.m_pResource = pResource;
	context.m_pHeader = pHeader;
	context.m_pStats = pTracker ? pTracker->GetLoadStats() : nullptr;

	// The file's bytes are checked once, here, before anything in them is followed.
	if ( !pRequest )
		return;
	// The order of the three is fixed: Validate proves the block offsets, LoadPermanentData
	// follows them to the data, and FixupReferences writes into that data. nHeaderBytes is passed
	// both as bytes held and as block limit, so every block with data must already be in memory.
	if ( !ResourceFileHeader_t::Validate( pHeader, nHeaderBytes, nHeaderBytes, ResourceBindingName( pResource ) ) ||
		!LoadPermanentData( context ) || !FixupReferences( context, pRequest ) )
	{
		pRequest->OnAllocationFailed();
		ReleaseUnclaimedData( context );
		return;
	}

	MarkPhase( pResource, RESOURCE_LOAD_PHASE_CREATE, 1 );
	{
		CLoadStepTimer timer( m_nResourceType, context.Step( &ResourceLoadStats_t::m_Creation ) );
		CResourceAllocatorUtils &utils = context.m_Utils;
		utils.m_pData = context.m_pData;
		utils.m_nDataSize = context.m_nDataSize;
		utils.m_nAlignment = 16;
		// Data laid out in place sits in the file's buffer, which the object cannot rely on, so it
		// needs a copy.
		utils.m_bCopyNeeded = !context.m_bReallocated;
		utils.m_bTaken = false;
		utils.m_nStoredSize = pHeader->m_nStoredSize;
		utils.m_nResourceVersion = pHeader->m_nResourceVersion;
		utils.m_pResource = pResource;
		void *pObject;
		if ( pRequest->IsReloading() )
			pObject = CreateResourceForReload( context.m_pData, &utils, pResource ? pResource->m_pData : nullptr );
		else
			pObject = CreateResource( context.m_pData, &utils );
		// A null object is reported here as well, for instance when the permanent copy could not
		// be allocated.
		pRequest->OnResourceCreated( pObject );
	}
	MarkPhase( pResource, RESOURCE_LOAD_PHASE_CREATE, 2 );
	// A creation that never asked for the permanent data, or failed to get it, leaves the fixed-up
	// references without an owner, so they are released here.
	if ( !context.m_bKept && !context.m_Utils.m_bTaken )
		ReleaseUnclaimedData( context );
}

// Finds the NTRO and DATA blocks and has the schema system lay the data out for the running
// program. On success m_pData, m_nDataSize and m_bReallocated describe the result; on failure
// m_pData is null, so the caller's cleanup has nothing to do.
bool CBaseIntrospectedTypeManager::LoadPermanentData( ResourceLoadContext_t &context )
{
	const char *pszName = ResourceBindingName( context.m_pResource );
	const ResourceFileHeader_t *pHeader = context.m_pHeader;
	// Only classes tagged with a version are checked, and the match is exact: a file of version 2
	// is refused by a class of version 3, and the other way round.
	if ( context.m_bHasVersion && pHeader->m_nResourceVersion != context.m_nVersion )
	{
		Log_Warning( LOG_TYPEMANAGER, "Error loading resource \"%.511s\" (Invalid resource version: %d != %d)\n", pszName,
			int( pHeader->m_nResourceVersion ), int( context.m_nVersion ) );
		return false;
	}
	const void *pNtro = ResourceFileHeader_t::GetBlockData( pHeader, RESOURCE_BLOCK_NTRO );
	if ( !pNtro )
	{
		Log_Warning( LOG_TYPEMANAGER, "WARNING: Missing introspection manifest for file: %s\n", pszName );
		return false;
	}
	const ResourceBlockEntry_t *pDataBlock = ResourceFileHeader_t::FindBlock( pHeader, RESOURCE_BLOCK_DATA );
	if ( !pDataBlock )
	{
		Log_Warning( LOG_TYPEMANAGER, "WARNING: Missing data block for file: %s\n", pszName );
		return false;
	}
	// The const is cast away because layout and fixup write into the file's own buffer.
	void *pBlockData = const_cast<void *>( ResourceFileHeader_t::GetBlockData( pHeader, RESOURCE_BLOCK_DATA ) );
	context.m_pData = pBlockData;
	context.m_nDataSize = pDataBlock->m_nSize;

	MarkPhase( context.m_pResource, RESOURCE_LOAD_PHASE_LAYOUT, 1 );
	// Starting from failure makes a missing schema system or layout service end as a failed load.
	int nAnswer = SCHEMA_LAYOUT_FAILED;
	{
		CLoadStepTimer timer( m_nResourceType, context.Step( &ResourceLoadStats_t::m_Layout ) );
		ISchemaDataLayout *pLayout = g_pSchemaSystem ? g_pSchemaSystem->GetDataLayoutService() : nullptr;
		// The NTRO entry can be dereferenced unchecked, because pNtro is non-null only if
		// FindBlock found it.
		if ( pLayout )
			nAnswer = pLayout->LayoutPermanentData( &context.m_pData, &context.m_nDataSize, context.m_pBinding, pNtro, pszName,
				ResourceFileHeader_t::FindBlock( pHeader, RESOURCE_BLOCK_NTRO )->m_nSize );
		// Laid out in place, the data is still the block's, within its bytes.
		if ( nAnswer == SCHEMA_LAYOUT_IN_PLACE &&
			( !context.m_pData || context.m_pData != pBlockData || context.m_nDataSize > pDataBlock->m_nSize ) )
		{
			Log_Warning( LOG_TYPEMANAGER, "Data of resource '%s' laid out in place does not lie in its data block\n", pszName );
			nAnswer = SCHEMA_LAYOUT_FAILED;
		}
		else if ( nAnswer == SCHEMA_LAYOUT_MOVED && !context.m_pData )
			nAnswer = SCHEMA_LAYOUT_FAILED;
	}
	MarkPhase( context.m_pResource, RESOURCE_LOAD_PHASE_LAYOUT, 2 );
	if ( nAnswer == SCHEMA_LAYOUT_IN_PLACE || nAnswer == SCHEMA_LAYOUT_MOVED )
	{
		context.m_bReallocated = nAnswer == SCHEMA_LAYOUT_MOVED;
		return true;
	}
	// Whatever pointer the failed layout left is dropped, so cleanup neither walks nor frees it.
	context.m_pData = nullptr;
	if ( LoggingSystem_IsChannelEnabled( LOG_TYPEMANAGER, LS_WARNING ) )
		LoggingSystem_Log( LOG_TYPEMANAGER, LS_WARNING, kRed,
			"ERROR: Problem allocating permanent data for resource in file '%s'. See above for reason(s)\n", pszName );
	return false;
}

// Replaces the references in the data with handles by walking the fields of its class. Nothing is
// written until both the data check and the traversal's own look at the header have passed.
bool CBaseIntrospectedTypeManager::FixupReferences( ResourceLoadContext_t &context, IResourceAllocationRequest *pRequest )
{
	if ( !context.m_bNeedsFixup )
	{
		// Nothing to fix up counts as a finished fixup.
		context.m_bFixedUp = true;
		return true;
	}
	const char *pszName = ResourceBindingName( context.m_pResource );
	const CSchemaClassInfo *pClass = context.m_pBinding ? context.m_pBinding->GetClassInfo() : nullptr;
	MarkPhase( context.m_pResource, RESOURCE_LOAD_PHASE_FIXUP, 1 );
	bool bOk = false;
	{
		CLoadStepTimer timer( m_nResourceType, context.Step( &ResourceLoadStats_t::m_Fixup ) );
		// Handles are written into the data: every offset it follows, and every handle
		// field, must lie inside it and apart from each other first.
		if ( CheckResourceDataForFixup( context.m_pData, context.m_nDataSize, pClass, pszName ) )
		{
			CResourceReferenceFixupTraversal traversal( pRequest, context.m_pHeader, context.m_pResource, context.m_nType );
			if ( !traversal.FoundDamagedData() )
			{
				traversal.SetResourceData( context.m_pData, context.m_nDataSize );
				VisitClassFields( &traversal, context.m_pData, pClass );
				// From here on the data holds live handles, so a later release has to walk it.
				context.m_bFixedUp = true;
				// References that had problems only cause a warning; the load still goes on.
				bOk = true;
				if ( traversal.HadProblems() )
					Log_Warning( LOG_TYPEMANAGER,
						"WARNING: Problems encounted with external references in resource '%s'. See above for reason(s)\n", pszName );
			}
		}
	}
	MarkPhase( context.m_pResource, RESOURCE_LOAD_PHASE_FIXUP, 2 );
	return bOk;
}

// Undoes a load in reverse order. References go first, because the walk reads them out of the
// data, and the buffer goes last. Data laid out in place has no buffer of its own and is left to
// the owner of the file's bytes.
void CBaseIntrospectedTypeManager::ReleaseUnclaimedData( ResourceLoadContext_t &context )
{
	if ( !context.m_pData )
		return;
	const CSchemaClassInfo *pClass = context.m_pBinding ? context.m_pBinding->GetClassInfo() : nullptr;
	if ( context.m_bFixedUp )
	{
		MarkPhase( context.m_pResource, RESOURCE_LOAD_PHASE_RELEASE_REFERENCES, 1 );
		CReferenceCleanupTraversal cleanup( context.m_pResource, context.m_nType );
		cleanup.SetResourceData( context.m_pData, context.m_nDataSize );
		VisitClassFields( &cleanup, context.m_pData, pClass );
		MarkPhase( context.m_pResource, RESOURCE_LOAD_PHASE_RELEASE_REFERENCES, 2 );
	}
	if ( context.m_bReallocated )
	{
		MarkPhase( context.m_pResource, RESOURCE_LOAD_PHASE_RELEASE_DATA, 1 );
		if ( ISchemaDataLayout *pLayout = g_pSchemaSystem ? g_pSchemaSystem->GetDataLayoutService() : nullptr )
			pLayout->ReleasePermanentData( context.m_pData, context.m_pBinding );
		if ( g_pAsyncFileSystem )
			g_pAsyncFileSystem->ReleaseBuffer( context.m_pData );
		MarkPhase( context.m_pResource, RESOURCE_LOAD_PHASE_RELEASE_DATA, 2 );
	}
	// Clearing the pointer makes a second call do nothing.
	context.m_pData = nullptr;
}

// Releases the object before its permanent data, then the references in that data, then the
// layout's share, then the buffer. With no info or no permanent data the work ends after the
// object.
void CBaseIntrospectedTypeManager::DestroyResource( void *pObject, IResourceReleaseInfo *pInfo )
{
	ReleaseResourceObject( pObject, pInfo );
	void *pData = pInfo ? pInfo->GetPermanentData() : nullptr;
	if ( !pData )
		return;
	// The data was checked when it was loaded; the walk refuses what data cannot hold as it did then.
	CReferenceCleanupTraversal cleanup( pInfo->GetResource(), m_nResourceType );
	cleanup.SetResourceData( nullptr, 0 );
	VisitClassFields( &cleanup, pData, GetDiskDataClass() );
	if ( ISchemaDataLayout *pLayout = g_pSchemaSystem ? g_pSchemaSystem->GetDataLayoutService() : nullptr )
		pLayout->ReleasePermanentData( pData, m_pDiskDataBinding );
	if ( g_pAsyncFileSystem )
		g_pAsyncFileSystem->ReleaseBuffer( pData );
}

// By default the permanent data itself is the object. The result is null without utils or when the
// copy fails.
void *CBaseIntrospectedTypeManager::CreateResource( void *pData, IResourceAllocatorUtils *pUtils )
{
	return pUtils ? pUtils->GetPermanentData( pData ) : nullptr;
}

void CBaseIntrospectedTypeManager::ReleaseResourceObject( void *pObject, IResourceReleaseInfo *pInfo )
{
	// An object that the info does not own is left alone.
	if ( pObject && pInfo && pInfo->OwnsObject( pObject ) )
		pInfo->ReleaseObject( pObject );
}

// By default a reload builds the object from scratch and ignores the existing one.
void *CBaseIntrospectedTypeManager::CreateResourceForReload( void *pData, IResourceAllocatorUtils *pUtils, void * )
{
	return CreateResource( pData, pUtils );
}
