/*
 * Keeps one heap record per resource name and runs loads, unloads and data reads as jobs on its
 * own worker threads. Public calls find or create a record under m_Mutex, then push a closure
 * through Queue; a worker pops it and enters RunLoad, RunUnload or RunRead. m_Mutex guards the
 * records, managers and listeners, while m_QueueMutex guards the jobs, the held reads and the stop
 * flag. Neither is held while a manager, listener or request callback runs, so these can call back
 * in. Records are never erased, which lets jobs and handles keep raw record pointers for the
 * system's life.
 */
#include "host/resourcesystem.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "host/asyncfilesystem.h"
#include "plin0/logging.h"
#include "plin0/refcount.h"
#include "resourcefile/iresourcesystem.h"

// The host's side of a handle: callers hold the base pointer, and LoadResource casts it back
// without a check because FindOrCreateResource returns nothing but these.
struct CHostResourceSystem::HostResource_t : ResourceBindingBase_t
{
	// Must not change once the record is made, since m_NameInfo points into its characters.
	std::string m_Name;
	ResourceNameInfo_t m_NameInfo;
	ResourceType_t m_nType = 0;
	// Atomic because workers write it while StateOf reads it after letting go of m_Mutex.
	std::atomic<int> m_nState{ RESOURCE_UNLOADED };
	// Counts up from 1, so that GetResourceIdentity can answer 0 for an unknown handle.
	uint64_t m_nIdentity = 0;
};

// One load as the type manager sees it.
class CHostResourceSystem::CRequest final : public IResourceAllocationRequest
{
public:
	CRequest( CHostResourceSystem *pSystem, bool bReloading ) : m_pSystem( pSystem ), m_bReloading( bReloading ) {}

	// Failure wins: RunLoad keeps no object from a request with this set, even if one was reported
	// as well.
	void OnAllocationFailed() override { m_bFailed = true; }
	bool IsReloading() override { return m_bReloading; }
	void OnResourceCreated( void *pObject ) override
	{
		// Set for a null object too, which is why RunLoad tests both this flag and the pointer.
		m_bCreated = true;
		m_pObject = pObject;
	}
	// Gives the holder a counted reference to the named record without queueing a load for it. A
	// null holder, an empty name or a name given to SetUnresolvable yields false and adds no
	// reference.
	bool ResolveReference( ResourceBindingBase_t *, const char *pszName, ResourceHandleHolder_t *pHolder ) override
	{
		if ( !pHolder )
			return false;
		// Cleared before the name is checked, so a refused reference leaves the holder null rather
		// than with a previous pointer.
		pHolder->m_pHandle = nullptr;
		if ( !pszName || !*pszName )
			return false;
		{
			// The lock ends with this block because FindOrCreateResource takes the same mutex,
			// which is not recursive.
			std::lock_guard<std::mutex> lock( m_pSystem->m_Mutex );
			if ( m_pSystem->m_Unresolvable.count( pszName ) )
				return false;
		}
		ResourceBindingBase_t *pHandle = m_pSystem->FindOrCreateResource( pszName );
		// The holder's reference, reported as the holder will report giving it back.
		if ( ( pHandle->m_nFlags & RESOURCE_BINDING_TRACK_REFERENCES ) && m_pSystem->m_pHandleUtils )
			m_pSystem->m_pHandleUtils->AddTrackedReference( pHandle, 2, uint64_t( uintptr_t( pHolder ) ) );
		std::atomic_ref<int32_t>( pHandle->m_nRefCount ).fetch_add( 1 );
		pHolder->m_pHandle = pHandle;
		return true;
	}

	bool m_bFailed = false;
	bool m_bCreated = false;
	void *m_pObject = nullptr;

private:
	CHostResourceSystem *m_pSystem;
	bool m_bReloading;
};

// Lives on the worker's stack for one DestroyResource call, so a manager must not keep the pointer
// to it.
class CHostResourceSystem::CReleaseInfo final : public IResourceReleaseInfo
{
public:
	// With bObjectIsData the object is the permanent data, with nothing to release
	// apart from it; otherwise it is released on its own and there is no data.
	CReleaseInfo( CHostResourceSystem *pSystem, HostResource_t *pResource, void *pObject, bool bObjectIsData )
		: m_pSystem( pSystem ), m_pResource( pResource ), m_pData( bObjectIsData ? pObject : nullptr ), m_bOwns( !bObjectIsData ) {}

	// Counts the call and frees nothing; the count is what ReleasedObjectCount returns.
	void ReleaseObject( void * ) override { ++m_pSystem->m_nReleasedObjects; }
	// 2: the object is the manager's own, to destroy apart from the data.
	int OwnsObject( void * ) override { return m_bOwns ? 2 : 0; }
	ResourceBindingBase_t *GetResource() override { return m_pResource; }
	void *GetPermanentData() override { return m_pData; }

private:
	CHostResourceSystem *m_pSystem;
	HostResource_t *m_pResource;
	void *m_pData;
	bool m_bOwns;
};

CHostResourceSystem::CHostResourceSystem( const char *pszRootDir, int nWorkerThreads ) : m_Root( pszRootDir ? pszRootDir : "." )
{
	// At least one worker is started, since queued jobs would otherwise never run: a count of 0 or
	// -3 still gives one thread.
	for ( int i = 0; i < ( nWorkerThreads > 0 ? nWorkerThreads : 1 ); ++i )
		m_Workers.emplace_back( [this] { WorkerLoop(); } );
}

CHostResourceSystem::~CHostResourceSystem()
{
	{
		// The flag is set under the lock so that a worker that has tested its wait condition but
		// is not yet asleep cannot miss the wake-up.
		std::lock_guard<std::mutex> lock( m_QueueMutex );
		m_bStop = true;
	}
	m_QueueChanged.notify_all();
	// Workers leave only when the queue is empty, so jobs already queued still run to their end
	// here.
	for ( std::thread &t : m_Workers )
		t.join();
	// Comes after the joins: a queued job may be working through reads of its own, and with no
	// worker left the list needs no lock.
	DeleteHeldReads();
}

ResourceOwnerToken_t CHostResourceSystem::GetOwnerToken( const ResourceBindingBase_t *pResource )
{
	return ResourceOwnerToken_t( uintptr_t( pResource ) );
}

void CHostResourceSystem::MarkLoadPhase( const ResourceBindingBase_t *pResource, int nPhase, int nState )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_PhaseMarks.push_back( { pResource, nPhase, nState } );
}

std::vector<CHostResourceSystem::PhaseMark_t> CHostResourceSystem::TakePhaseMarks()
{
	// Swapping empties the shared list in the same locked step, so each mark is handed out once
	// and none added meanwhile is lost.
	std::lock_guard<std::mutex> lock( m_Mutex );
	std::vector<PhaseMark_t> marks;
	marks.swap( m_PhaseMarks );
	return marks;
}

bool CHostResourceSystem::RegisterTypeManager( ResourceType_t nType, IResourceTypeManager *pManager, bool bObjectIsPermanentData )
{
	{
		// The entry is stored before Init runs, and the lock is released first so that Init can
		// call back into this system.
		std::lock_guard<std::mutex> lock( m_Mutex );
		m_Managers[nType] = { pManager, bObjectIsPermanentData };
	}
	return pManager && pManager->Init( this );
}

void CHostResourceSystem::UnregisterTypeManager( ResourceType_t nType )
{
	IResourceTypeManager *pManager = nullptr;
	{
		// The entry goes first, so later jobs no longer find the manager, and Shutdown then runs
		// without the lock. A job that already fetched the pointer may still be using it;
		// WaitForIdle before this call rules that out.
		std::lock_guard<std::mutex> lock( m_Mutex );
		auto it = m_Managers.find( nType );
		if ( it == m_Managers.end() )
			return;
		pManager = it->second.m_pManager;
		m_Managers.erase( it );
	}
	if ( pManager )
		pManager->Shutdown();
}

// Leaves the flag untouched when the type has no manager, so callers set their default beforehand.
IResourceTypeManager *CHostResourceSystem::ManagerOf( ResourceType_t nType, bool *pbObjectIsPermanentData )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Managers.find( nType );
	if ( it == m_Managers.end() )
		return nullptr;
	if ( pbObjectIsPermanentData )
		*pbObjectIsPermanentData = it->second.m_bObjectIsPermanentData;
	return it->second.m_pManager;
}

ResourceBindingBase_t *CHostResourceSystem::FindOrCreateResource( const char *pszName )
{
	std::string name = pszName ? pszName : "";
	ResourceType_t nType = 0;
	size_t nDot = name.rfind( '.' );
	size_t nSlash = name.rfind( '/' );
	// The dot counts only behind the last slash: "models/a.vmdl" takes its type from "vmdl", while
	// "dir.v2/a" has its dot in the directory and keeps type 0.
	if ( nDot != std::string::npos && ( nSlash == std::string::npos || nDot > nSlash ) )
		nType = MakeResourceType( name.c_str() + nDot + 1 );
	std::lock_guard<std::mutex> lock( m_Mutex );
	return FindOrCreateLocked( name, nType );
}

// The caller must hold m_Mutex. For a name already known the type argument is ignored and the
// record keeps the type it was made with.
CHostResourceSystem::HostResource_t *CHostResourceSystem::FindOrCreateLocked( const std::string &name, ResourceType_t nType )
{
	auto it = m_Resources.find( name );
	if ( it != m_Resources.end() )
		return it->second.get();
	auto pResource = std::make_unique<HostResource_t>();
	pResource->m_pData = nullptr;
	pResource->m_Name = name;
	// Safe to point into the string because the record stays at one heap address; only its
	// unique_ptr moves into the map.
	pResource->m_NameInfo.m_pszName = pResource->m_Name.c_str();
	pResource->m_pNameInfo = &pResource->m_NameInfo;
	// Decided once per record: a later SetTrackReferences does not alter records that already
	// exist.
	pResource->m_nFlags = m_bTrackReferences ? RESOURCE_BINDING_TRACK_REFERENCES : 0;
	pResource->m_nRefCount = 0;
	pResource->m_nType = nType;
	pResource->m_nIdentity = m_nNextIdentity++;
	HostResource_t *p = pResource.get();
	m_Resources[name] = std::move( pResource );
	return p;
}

ResourceBindingBase_t *CHostResourceSystem::FindOrCreateResourceByName( const char *pszName, ResourceType_t nType, uint32_t )
{
	if ( !pszName || !*pszName )
		return nullptr;
	std::lock_guard<std::mutex> lock( m_Mutex );
	return FindOrCreateLocked( pszName, nType );
}

ResourceBindingBase_t *CHostResourceSystem::FindOrCreateResourceById( uint64_t nId, ResourceType_t nType, uint32_t )
{
	char szName[32];
	// An id of 31 becomes "id:1f". The longest result is 3 characters plus 16 digits and the
	// terminator, 20 bytes in all.
	snprintf( szName, sizeof( szName ), "id:%llx", static_cast<unsigned long long>( nId ) );
	std::lock_guard<std::mutex> lock( m_Mutex );
	return FindOrCreateLocked( szName, nType );
}

bool CHostResourceSystem::ResourceExists( const char *pszName )
{
	if ( !pszName )
		return false;
	std::lock_guard<std::mutex> lock( m_Mutex );
	return m_Resources.count( pszName ) != 0;
}

ResourceBindingBase_t *CHostResourceSystem::GetResourceHandle( const char *pszName, ResourceType_t nType, uint32_t )
{
	if ( !pszName )
		return nullptr;
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Resources.find( pszName );
	// A record of another type counts as not found, so a caller never receives a handle of the
	// wrong type.
	return it != m_Resources.end() && it->second->m_nType == nType ? it->second.get() : nullptr;
}

// Registers an object made outside the load path and marks its record loaded at once, without a
// job or a manager. When bUnique is false and the name exists, that record is reused and its type
// and object are replaced.
ResourceBindingBase_t *CHostResourceSystem::CreateManualResource( const char *pszName, ResourceType_t nType, void *pObject, bool bUnique )
{
	std::string name = pszName ? pszName : "";
	std::lock_guard<std::mutex> lock( m_Mutex );
	if ( bUnique )
	{
		// The suffix is put on the original name at each try, so with "tex" and "tex#1" taken the
		// result is "tex#2", not "tex#1#2". The serial is shared by all names and can skip
		// numbers.
		while ( m_Resources.count( name ) )
			name = std::string( pszName ? pszName : "" ) + "#" + std::to_string( ++m_nManualSerial );
	}
	HostResource_t *p = FindOrCreateLocked( name, nType );
	p->m_nType = nType;
	p->m_pData = pObject;
	p->m_nState = RESOURCE_LOADED;
	// The registration's own reference: a handle counts as valid only while it has one.
	if ( __atomic_load_n( &p->m_nRefCount, __ATOMIC_ACQUIRE ) < 1 )
		__atomic_add_fetch( &p->m_nRefCount, 1, __ATOMIC_ACQ_REL );
	return p;
}

uint64_t CHostResourceSystem::GetResourceIdentity( const ResourceBindingBase_t *pHandle )
{
	if ( !pHandle )
		return 0;
	std::lock_guard<std::mutex> lock( m_Mutex );
	// Compares addresses before reading through any, so an unknown pointer is never dereferenced.
	// The cost is a walk over all records.
	for ( auto &r : m_Resources )
	{
		if ( r.second.get() == pHandle )
			return r.second->m_nIdentity;
	}
	return 0;
}

// Turns a caller's handle into a record by comparing addresses alone, so null or a foreign pointer
// gives null. The lock is gone on return, yet the record stays valid because the map never drops
// one.
CHostResourceSystem::HostResource_t *CHostResourceSystem::Find( const ResourceBindingBase_t *pResource ) const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	for ( auto &r : m_Resources )
	{
		if ( r.second.get() == pResource )
			return r.second.get();
	}
	return nullptr;
}

ResourceBindingBase_t *CHostResourceSystem::LoadResource( const char *pszName )
{
	auto *pResource = static_cast<HostResource_t *>( FindOrCreateResource( pszName ) );
	// Taken on the calling thread, so the caller's reference exists before a worker can touch the
	// record.
	std::atomic_ref<int32_t>( pResource->m_nRefCount ).fetch_add( 1 );
	pResource->m_nState = RESOURCE_LOADING;
	Queue( [this, pResource] { RunLoad( pResource ); } );
	return pResource;
}

void CHostResourceSystem::ReloadResource( ResourceBindingBase_t *pResource )
{
	HostResource_t *p = Find( pResource );
	if ( p )
		Queue( [this, p] { RunLoad( p ); } );
}

void CHostResourceSystem::UnloadResource( ResourceBindingBase_t *pResource )
{
	HostResource_t *p = Find( pResource );
	if ( p )
		Queue( [this, p] { RunUnload( p ); } );
}

CHostResourceSystem::ResourceState_t CHostResourceSystem::StateOf( const ResourceBindingBase_t *pResource ) const
{
	HostResource_t *p = Find( pResource );
	// A handle this system does not know reads as unloaded.
	return p ? ResourceState_t( p->m_nState.load() ) : RESOURCE_UNLOADED;
}

ResourceType_t CHostResourceSystem::TypeOf( const ResourceBindingBase_t *pResource ) const
{
	HostResource_t *p = Find( pResource );
	return p ? p->m_nType : 0;
}

void CHostResourceSystem::SetUnresolvable( const char *pszName )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_Unresolvable.insert( pszName ? pszName : "" );
}

void CHostResourceSystem::SetTrackReferences( bool bTrack, IResourceHandleUtils *pHandleUtils )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_bTrackReferences = bTrack;
	m_pHandleUtils = pHandleUtils;
}

int CHostResourceSystem::ResourceCount() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return int( m_Resources.size() );
}

void CHostResourceSystem::Queue( std::function<void()> job )
{
	{
		std::lock_guard<std::mutex> lock( m_QueueMutex );
		// The lock is released before the notify, so the woken worker does not at once block on
		// it.
		m_Queue.push_back( std::move( job ) );
	}
	m_QueueChanged.notify_one();
}

void CHostResourceSystem::WaitForIdle()
{
	std::unique_lock<std::mutex> lock( m_QueueMutex );
	// Needs both tests: a job that was popped but has not finished is no longer in the queue. Held
	// reads are in neither count, so this returns while they still wait.
	m_Idle.wait( lock, [this] { return m_Queue.empty() && m_nRunning == 0; } );
}

// Runs jobs one at a time until a stop is asked for and the queue has drained.
void CHostResourceSystem::WorkerLoop()
{
	for ( ;; )
	{
		std::function<void()> job;
		{
			std::unique_lock<std::mutex> lock( m_QueueMutex );
			m_QueueChanged.wait( lock, [this] { return m_bStop || !m_Queue.empty(); } );
			// An empty queue after the wait can only mean m_bStop, as the wait ends for nothing
			// else.
			if ( m_Queue.empty() )
				return;
			job = std::move( m_Queue.front() );
			m_Queue.pop_front();
			// Raised in the same locked step as the pop, so WaitForIdle never sees an empty queue
			// and no running job in between.
			++m_nRunning;
		}
		job();
		{
			std::lock_guard<std::mutex> lock( m_QueueMutex );
			--m_nRunning;
		}
		m_Idle.notify_all();
	}
}

// Runs on a worker: reads the whole file, lets the manager build an object from it, then swaps
// that object into the record and destroys the one it replaced. The request and the file buffer
// end with this call, so the manager must have finished with both when AllocateResource returns.
void CHostResourceSystem::RunLoad( HostResource_t *pResource )
{
	// The default for a type without a manager; ManagerOf overwrites it when there is one.
	bool bObjectIsData = true;
	IResourceTypeManager *pManager = ManagerOf( pResource->m_nType, &bObjectIsData );
	std::string path = m_Root + "/" + pResource->m_Name + "_c";
	std::vector<uint8_t> bytes;
	FILE *fp = fopen( path.c_str(), "rb" );
	if ( fp )
	{
		uint8_t chunk[65536];
		size_t n;
		while ( ( n = fread( chunk, 1, sizeof( chunk ), fp ) ) > 0 )
			bytes.insert( bytes.end(), chunk, chunk + n );
		fclose( fp );
	}
	// The size limit exists because AllocateResource takes the length as 32 bits. An empty file
	// passes and reaches the manager with size 0.
	if ( !pManager || !fp || bytes.size() > UINT32_MAX )
	{
		Warning( "ResourceSystem: cannot load \"%s\"\n", pResource->m_Name.c_str() );
		pResource->m_nState = RESOURCE_FAILED;
		return;
	}
	// Sampled before the manager runs; it also decides below whether a failed attempt keeps the
	// loaded state.
	bool bReloading = pResource->m_nState == RESOURCE_LOADED;
	CRequest request( this, bReloading );
	// The manager reads the file in place: 16-aligned, as a read buffer would be,
	// and exactly as long as the file.
	size_t nAligned = ( bytes.size() + 15 ) / 16 * 16;
	// aligned_alloc wants a multiple of the alignment: 17 bytes become 32, 16 stay 16, and an
	// empty file still gets 16 so the pointer is usable.
	std::unique_ptr<uint8_t, decltype( &free )> file( static_cast<uint8_t *>( aligned_alloc( 16, nAligned ? nAligned : 16 ) ), &free );
	if ( !bytes.empty() )
		memcpy( file.get(), bytes.data(), bytes.size() );
	pManager->AllocateResource( pResource, 0, reinterpret_cast<const ResourceFileHeader_t *>( file.get() ), &request,
		uint32_t( bytes.size() ) );
	// A manager that made no object made nothing to keep.
	if ( !request.m_bCreated || request.m_bFailed || !request.m_pObject )
	{
		// A reload that yields no object leaves the earlier object and its loaded state in place.
		if ( !bReloading )
			pResource->m_nState = RESOURCE_FAILED;
		return;
	}
	// The new object is published before the old one is destroyed, so a reader of the record does
	// not pick up a pointer already released.
	void *pOld = std::atomic_ref<void *>( pResource->m_pData ).exchange( request.m_pObject );
	pResource->m_nState = RESOURCE_LOADED;
	// A manager may update the object in place and report the same pointer; destroying it then
	// would destroy the live object.
	if ( pOld && pOld != request.m_pObject )
	{
		CReleaseInfo info( this, pResource, pOld, bObjectIsData );
		pManager->DestroyResource( pOld, &info );
	}
}

void CHostResourceSystem::RunUnload( HostResource_t *pResource )
{
	bool bObjectIsData = true;
	IResourceTypeManager *pManager = ManagerOf( pResource->m_nType, &bObjectIsData );
	// The record stops naming the object before the object goes, so that whoever
	// checks the handle from another thread never reaches a destroyed object.
	void *pObject = std::atomic_ref<void *>( pResource->m_pData ).exchange( nullptr );
	if ( pManager && pObject )
	{
		CReleaseInfo info( this, pResource, pObject, bObjectIsData );
		pManager->DestroyResource( pObject, &info );
	}
	pResource->m_nState = RESOURCE_UNLOADED;
}

// ---------------------------------------------------------------------------
// Streaming data

class CHostResourceSystem::CDataRequest final : public IAsyncResourceDataRequest
{
public:
	CDataRequest( INewAsyncFileSystem *pAsync, HostResource_t *pResource, std::string path, uint32_t nOffset, uint32_t nBytes )
		: m_pAsync( pAsync ), m_pResource( pResource ), m_Path( std::move( path ) ), m_nOffset( nOffset ), m_nBytes( nBytes ) {}
	// Gives back the buffer unless DetachRequestData cleared the pointer, in which case whoever
	// detached it must release it.
	~CDataRequest()
	{
		if ( m_pCallback )
			m_pCallback->Release();
		if ( m_pData && m_pAsync )
			m_pAsync->ReleaseBuffer( m_pData );
	}

	int GetRequestError() override { return m_nError; }
	const char *GetRequestFileName() override { return m_Path.c_str(); }
	void *GetRequestData() override { return m_pData; }
	uint32_t GetRequestDataSize() override { return m_nDataSize; }
	void DetachRequestData() override { m_pData = nullptr; }
	// Takes over the caller's reference without adding one; it is released when replaced or when
	// the request is deleted.
	void SetRequestCallback( CFunctor *pCallback, int ) override
	{
		if ( m_pCallback )
			m_pCallback->Release();
		m_pCallback = pCallback;
	}

	// Fixed when the request is made, so a later SetAsyncFileSystem does not affect requests
	// already created.
	INewAsyncFileSystem *m_pAsync;
	HostResource_t *m_pResource;
	std::string m_Path;
	uint32_t m_nOffset;
	uint32_t m_nBytes;
	int m_nError = 0;
	void *m_pData = nullptr;
	uint32_t m_nDataSize = 0;
	CFunctor *m_pCallback = nullptr;
};

bool CHostResourceSystem::RegisterResourceTypeManager( ResourceType_t nType, IResourceTypeManager *pManager, const char *,
	const char *, int )
{
	// Objects made through this registration are the manager's own.
	return RegisterTypeManager( nType, pManager, false );
}

void CHostResourceSystem::AddToolsResourceListener( IToolsResourceListener *pListener )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_ToolsListeners.push_back( pListener );
}

void CHostResourceSystem::RemoveToolsResourceListener( IToolsResourceListener *pListener )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	// Takes out the first match only, so a listener added twice must be removed twice.
	for ( size_t i = 0; i < m_ToolsListeners.size(); ++i )
	{
		if ( m_ToolsListeners[i] == pListener )
		{
			m_ToolsListeners.erase( m_ToolsListeners.begin() + long( i ) );
			return;
		}
	}
}

int CHostResourceSystem::ToolsListenerCount() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return int( m_ToolsListeners.size() );
}

// Calls the listeners on the calling thread from a copy of the list, so one may add or remove
// listeners during its call without a deadlock or a broken iteration. A listener removed meanwhile
// may still be called once.
void CHostResourceSystem::NotifyToolsResourceChanged( ResourceBindingBase_t *pResource, int nChangeKind )
{
	std::vector<IToolsResourceListener *> listeners;
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		listeners = m_ToolsListeners;
	}
	ResourceType_t nType = TypeOf( pResource );
	for ( IToolsResourceListener *p : listeners )
		p->OnToolsResourceChanged( pResource, nType, nChangeKind );
}

void CHostResourceSystem::SetStreamingOutstanding( ResourceBindingBase_t *pResource, bool bOutstanding )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_StreamingOutstanding[pResource] = bOutstanding;
}

bool CHostResourceSystem::IsStreamingOutstanding( const ResourceBindingBase_t *pResource ) const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_StreamingOutstanding.find( pResource );
	return it != m_StreamingOutstanding.end() && it->second;
}

IAsyncResourceDataRequest *CHostResourceSystem::CreateDataRequest( ResourceBindingBase_t *pResource, uint32_t nStreamToken,
	uint32_t nBytes, int )
{
	// An unknown resource still yields a request; RunRead then reports a file-open error through
	// the callback instead of a failure here.
	HostResource_t *p = Find( pResource );
	std::string path = p ? m_Root + "/" + p->m_Name + "_c" : std::string();
	return new CDataRequest( m_pAsyncFileSystem, p, std::move( path ), nStreamToken, nBytes );
}

// Passes ownership on: the request is deleted after its read, so the caller must not touch it
// afterwards except from the callback.
void CHostResourceSystem::SubmitDataRequest( IAsyncResourceDataRequest *pRequest )
{
	auto *p = static_cast<CDataRequest *>( pRequest );
	if ( !p )
		return;
	++m_nSubmittedReads;
	{
		std::lock_guard<std::mutex> lock( m_QueueMutex );
		if ( m_bHoldReads )
		{
			m_HeldReads.push_back( p );
			return;
		}
	}
	Queue( [this, p] { RunRead( p ); } );
}

void CHostResourceSystem::HoldReads( bool bHold )
{
	std::lock_guard<std::mutex> lock( m_QueueMutex );
	m_bHoldReads = bHold;
}

// Moves the waiting reads into one job. The hold itself stays on, so reads submitted later keep
// waiting until HoldReads( false ).
void CHostResourceSystem::ReleaseHeldReads( bool bNewestFirst )
{
	std::vector<CDataRequest *> held;
	{
		std::lock_guard<std::mutex> lock( m_QueueMutex );
		// Swapped out under the lock, so no read can be released twice.
		held.swap( m_HeldReads );
	}
	if ( bNewestFirst )
		std::reverse( held.begin(), held.end() );
	// One after the other, in that order, on one worker.
	Queue( [this, held] {
		for ( CDataRequest *p : held )
			RunRead( p );
	} );
}

int CHostResourceSystem::HeldReadCount() const
{
	std::lock_guard<std::mutex> lock( const_cast<std::mutex &>( m_QueueMutex ) );
	return int( m_HeldReads.size() );
}

// Reads one byte range into a file-system buffer, runs the callback whether that worked or not,
// then deletes the request. The error field stays 0 on success.
void CHostResourceSystem::RunRead( CDataRequest *pRequest )
{
	FILE *fp = pRequest->m_pResource ? fopen( pRequest->m_Path.c_str(), "rb" ) : nullptr;
	if ( !fp )
		pRequest->m_nError = HOST_ASYNC_ERR_FILEOPEN;
	else
	{
		fseek( fp, 0, SEEK_END );
		long nSize = ftell( fp );
		long nAvailable = nSize > long( pRequest->m_nOffset ) ? nSize - long( pRequest->m_nOffset ) : 0;
		// A size of 0 asks for the rest of the file. With 1000 bytes and offset 600, 400 are
		// available: 0 reads 400, 300 reads 300, and 500 is a reading error rather than a short
		// read. Offset 1000 with size 0 is an error too.
		long nWanted = pRequest->m_nBytes ? long( pRequest->m_nBytes ) : nAvailable;
		if ( nWanted > nAvailable || ( !pRequest->m_nBytes && nAvailable == 0 ) )
			pRequest->m_nError = HOST_ASYNC_ERR_READING;
		else
		{
			INewAsyncFileSystem *pAsync = pRequest->m_pAsync;
			void *pData = pAsync ? pAsync->AllocateBuffer( uint32_t( nWanted ), "texture streaming data", 16 ) : nullptr;
			if ( !pData )
				pRequest->m_nError = HOST_ASYNC_ERR_ALLOC;
			else
			{
				fseek( fp, long( pRequest->m_nOffset ), SEEK_SET );
				if ( fread( pData, 1, size_t( nWanted ), fp ) != size_t( nWanted ) )
				{
					// Released here because m_pData is not set yet, so the destructor would not
					// know of the buffer.
					pAsync->ReleaseBuffer( pData );
					pRequest->m_nError = HOST_ASYNC_ERR_READING;
				}
				else
				{
					pRequest->m_pData = pData;
					pRequest->m_nDataSize = uint32_t( nWanted );
				}
			}
		}
		fclose( fp );
	}
	// Runs on the worker before the delete, and is the last chance to copy or detach the data.
	if ( pRequest->m_pCallback )
		( *pRequest->m_pCallback )();
	delete pRequest;
}

void CHostResourceSystem::DeleteHeldReads()
{
	// Drops the reads without running their callbacks; each destructor only releases its callback.
	for ( CDataRequest *p : m_HeldReads )
		delete p;
	m_HeldReads.clear();
}
