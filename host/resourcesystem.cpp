#include "host/resourcesystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plin0/logging.h"

struct CHostResourceSystem::HostResource_t : ResourceBindingBase_t
{
	std::string m_Name;
	ResourceNameInfo_t m_NameInfo;
	ResourceType_t m_nType = 0;
	std::atomic<int> m_nState{ RESOURCE_UNLOADED };
};

// One load as the type manager sees it.
class CHostResourceSystem::CRequest final : public IResourceAllocationRequest
{
public:
	CRequest( CHostResourceSystem *pSystem, bool bReloading ) : m_pSystem( pSystem ), m_bReloading( bReloading ) {}

	void OnAllocationFailed() override { m_bFailed = true; }
	bool IsReloading() override { return m_bReloading; }
	void OnResourceCreated( void *pObject ) override
	{
		m_bCreated = true;
		m_pObject = pObject;
	}
	bool ResolveReference( ResourceBindingBase_t *, const char *pszName, ResourceHandleHolder_t *pHolder ) override
	{
		if ( !pHolder )
			return false;
		pHolder->m_pHandle = nullptr;
		if ( !pszName || !*pszName )
			return false;
		{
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

class CHostResourceSystem::CReleaseInfo final : public IResourceReleaseInfo
{
public:
	// With bObjectIsData the object is the permanent data, with nothing to release
	// apart from it; otherwise it is released on its own and there is no data.
	CReleaseInfo( CHostResourceSystem *pSystem, HostResource_t *pResource, void *pObject, bool bObjectIsData )
		: m_pSystem( pSystem ), m_pResource( pResource ), m_pData( bObjectIsData ? pObject : nullptr ), m_bOwns( !bObjectIsData ) {}

	void ReleaseObject( void * ) override { ++m_pSystem->m_nReleasedObjects; }
	int OwnsObject( void * ) override { return m_bOwns ? 1 : 0; }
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
	for ( int i = 0; i < ( nWorkerThreads > 0 ? nWorkerThreads : 1 ); ++i )
		m_Workers.emplace_back( [this] { WorkerLoop(); } );
}

CHostResourceSystem::~CHostResourceSystem()
{
	{
		std::lock_guard<std::mutex> lock( m_QueueMutex );
		m_bStop = true;
	}
	m_QueueChanged.notify_all();
	for ( std::thread &t : m_Workers )
		t.join();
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
	std::lock_guard<std::mutex> lock( m_Mutex );
	std::vector<PhaseMark_t> marks;
	marks.swap( m_PhaseMarks );
	return marks;
}

bool CHostResourceSystem::RegisterTypeManager( ResourceType_t nType, IResourceTypeManager *pManager, bool bObjectIsPermanentData )
{
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		m_Managers[nType] = { pManager, bObjectIsPermanentData };
	}
	return pManager && pManager->Init( this );
}

void CHostResourceSystem::UnregisterTypeManager( ResourceType_t nType )
{
	IResourceTypeManager *pManager = nullptr;
	{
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
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Resources.find( name );
	if ( it != m_Resources.end() )
		return it->second.get();
	auto pResource = std::make_unique<HostResource_t>();
	pResource->m_pData = nullptr;
	pResource->m_Name = name;
	pResource->m_NameInfo.m_pszName = pResource->m_Name.c_str();
	pResource->m_pNameInfo = &pResource->m_NameInfo;
	pResource->m_nFlags = m_bTrackReferences ? RESOURCE_BINDING_TRACK_REFERENCES : 0;
	pResource->m_nRefCount = 0;
	size_t nDot = name.rfind( '.' );
	size_t nSlash = name.rfind( '/' );
	if ( nDot != std::string::npos && ( nSlash == std::string::npos || nDot > nSlash ) )
		pResource->m_nType = MakeResourceType( name.c_str() + nDot + 1 );
	HostResource_t *p = pResource.get();
	m_Resources[name] = std::move( pResource );
	return p;
}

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
		m_Queue.push_back( std::move( job ) );
	}
	m_QueueChanged.notify_one();
}

void CHostResourceSystem::WaitForIdle()
{
	std::unique_lock<std::mutex> lock( m_QueueMutex );
	m_Idle.wait( lock, [this] { return m_Queue.empty() && m_nRunning == 0; } );
}

void CHostResourceSystem::WorkerLoop()
{
	for ( ;; )
	{
		std::function<void()> job;
		{
			std::unique_lock<std::mutex> lock( m_QueueMutex );
			m_QueueChanged.wait( lock, [this] { return m_bStop || !m_Queue.empty(); } );
			if ( m_Queue.empty() )
				return;
			job = std::move( m_Queue.front() );
			m_Queue.pop_front();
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

void CHostResourceSystem::RunLoad( HostResource_t *pResource )
{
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
	if ( !pManager || !fp || bytes.size() > UINT32_MAX )
	{
		Warning( "ResourceSystem: cannot load \"%s\"\n", pResource->m_Name.c_str() );
		pResource->m_nState = RESOURCE_FAILED;
		return;
	}
	bool bReloading = pResource->m_nState == RESOURCE_LOADED;
	CRequest request( this, bReloading );
	// The manager reads the file in place: 16-aligned, as a read buffer would be,
	// and exactly as long as the file.
	size_t nAligned = ( bytes.size() + 15 ) / 16 * 16;
	std::unique_ptr<uint8_t, decltype( &free )> file( static_cast<uint8_t *>( aligned_alloc( 16, nAligned ? nAligned : 16 ) ), &free );
	if ( !bytes.empty() )
		memcpy( file.get(), bytes.data(), bytes.size() );
	pManager->AllocateResource( pResource, 0, reinterpret_cast<const ResourceFileHeader_t *>( file.get() ), &request,
		uint32_t( bytes.size() ) );
	if ( !request.m_bCreated || request.m_bFailed )
	{
		if ( !bReloading )
			pResource->m_nState = RESOURCE_FAILED;
		return;
	}
	void *pOld = pResource->m_pData;
	pResource->m_pData = request.m_pObject;
	pResource->m_nState = RESOURCE_LOADED;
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
	if ( pManager && pResource->m_pData )
	{
		CReleaseInfo info( this, pResource, pResource->m_pData, bObjectIsData );
		pManager->DestroyResource( pResource->m_pData, &info );
	}
	pResource->m_pData = nullptr;
	pResource->m_nState = RESOURCE_UNLOADED;
}
