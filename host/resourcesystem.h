// The host's resource system "ResourceSystem013": resource handle records by
// name, type managers by type, and loads and unloads run on worker threads of its
// own. A load reads the compiled file (the resource name with "_c" appended)
// whole from the root directory and hands it to the type manager's
// AllocateResource; an unload hands the resource's object to DestroyResource.
// References resolved during a load find (or create) the named resource's record
// without loading it. For the managers this host knows, the created object is the
// resource's permanent data (as the introspected base manager makes it).
//
// Streaming data: a resource's compiled file holds, behind its first m_nStoredSize
// bytes, the data that type managers read with data requests; a request's stream
// token is the byte offset in the file where that data starts. Requests are read on
// the worker threads (or held back for tests and let go in any order); the data lands
// in a buffer of the asynchronous file system.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/hostappsystem.h"
#include "resourcefile/iresourcesystem.h"

class CHostResourceSystem final : public CHostAppSystem<IResourceSystem>, public IResourceLoadTracker
{
public:
	enum ResourceState_t
	{
		RESOURCE_UNLOADED = 0,
		RESOURCE_LOADING = 1,
		RESOURCE_LOADED = 2,
		RESOURCE_FAILED = 3,
	};

	struct PhaseMark_t
	{
		const ResourceBindingBase_t *m_pResource;
		int m_nPhase;
		int m_nState;
	};

	explicit CHostResourceSystem( const char *pszRootDir, int nWorkerThreads = 4 );
	~CHostResourceSystem();
	CHostResourceSystem( const CHostResourceSystem & ) = delete;
	CHostResourceSystem &operator=( const CHostResourceSystem & ) = delete;

	// IResourceSystem
	ResourceOwnerToken_t GetOwnerToken( const ResourceBindingBase_t *pResource ) override;
	IResourceLoadTracker *GetLoadTracker() override { return this; }
	ResourceBindingBase_t *FindOrCreateResourceByName( const char *pszName, ResourceType_t nType, uint32_t nFlags ) override;
	// Ids name records "id:<hex>" of the type.
	ResourceBindingBase_t *FindOrCreateResourceById( uint64_t nId, ResourceType_t nType, uint32_t nLoadMode ) override;
	bool ResourceExists( const char *pszName ) override;
	ResourceBindingBase_t *GetResourceHandle( const char *pszName, ResourceType_t nType, uint32_t nFlags ) override;
	ResourceBindingBase_t *CreateManualResource( const char *pszName, ResourceType_t nType, void *pObject, bool bUnique ) override;
	uint64_t GetResourceIdentity( const ResourceBindingBase_t *pHandle ) override;
	bool RegisterResourceTypeManager( ResourceType_t nType, IResourceTypeManager *pManager, const char *pszTypeName,
		const char *pszHandleTypeName, int nFlags ) override;
	void UnregisterResourceTypeManager( ResourceType_t nType ) override { UnregisterTypeManager( nType ); }
	void AddToolsResourceListener( IToolsResourceListener *pListener ) override;
	void RemoveToolsResourceListener( IToolsResourceListener *pListener ) override;
	void SetStreamingOutstanding( ResourceBindingBase_t *pResource, bool bOutstanding ) override;
	IAsyncResourceDataRequest *CreateDataRequest( ResourceBindingBase_t *pResource, uint32_t nStreamToken, uint32_t nBytes,
		int nFlags ) override;
	void SubmitDataRequest( IAsyncResourceDataRequest *pRequest ) override;
	bool IsBulkLoading() override { return m_bBulkLoading.load(); }

	// IResourceLoadTracker
	void MarkLoadPhase( const ResourceBindingBase_t *pResource, int nPhase, int nState ) override;
	ResourceLoadStats_t *GetLoadStats() override { return &m_Stats; }

	// Host controls.
	// Registers the manager of a type and runs its Init with this system. Without
	// bObjectIsPermanentData the type's objects are its own and hold no permanent data.
	bool RegisterTypeManager( ResourceType_t nType, IResourceTypeManager *pManager, bool bObjectIsPermanentData = true );
	void UnregisterTypeManager( ResourceType_t nType );
	// The record of a name (its type is the name's extension), created when new.
	ResourceBindingBase_t *FindOrCreateResource( const char *pszName );
	// Takes one reference for the caller and queues a load (a reload when loaded).
	ResourceBindingBase_t *LoadResource( const char *pszName );
	void ReloadResource( ResourceBindingBase_t *pResource );
	// Queues the destruction of the resource's object.
	void UnloadResource( ResourceBindingBase_t *pResource );
	void WaitForIdle();
	ResourceState_t StateOf( const ResourceBindingBase_t *pResource ) const;
	ResourceType_t TypeOf( const ResourceBindingBase_t *pResource ) const;
	// References to this name cannot be resolved.
	void SetUnresolvable( const char *pszName );
	// New records ask for reference reports (RESOURCE_BINDING_TRACK_REFERENCES), made to pHandleUtils.
	void SetTrackReferences( bool bTrack, IResourceHandleUtils *pHandleUtils = nullptr );
	std::vector<PhaseMark_t> TakePhaseMarks();
	int ResourceCount() const;
	// Streaming-data controls. Read data lands in buffers of this file system (none: reads fail).
	void SetAsyncFileSystem( INewAsyncFileSystem *pAsync ) { m_pAsyncFileSystem = pAsync; }
	void SetBulkLoading( bool bBulk ) { m_bBulkLoading = bBulk; }
	// While held, submitted reads wait; ReleaseHeldReads queues them, newest first when asked.
	void HoldReads( bool bHold );
	void ReleaseHeldReads( bool bNewestFirst );
	int HeldReadCount() const;
	// Whether a type manager last reported the resource's streaming data as outstanding.
	bool IsStreamingOutstanding( const ResourceBindingBase_t *pResource ) const;
	int SubmittedReadCount() const { return m_nSubmittedReads.load(); }
	// Tells every tools listener of a change of the kind to the resource.
	void NotifyToolsResourceChanged( ResourceBindingBase_t *pResource, int nChangeKind );
	int ToolsListenerCount() const;
	// Objects handed to the release info's ReleaseObject.
	int ReleasedObjectCount() const { return m_nReleasedObjects.load(); }

private:
	struct HostResource_t;
	class CRequest;
	class CReleaseInfo;
	class CDataRequest;
	void RunRead( CDataRequest *pRequest );
	void DeleteHeldReads();
	HostResource_t *Find( const ResourceBindingBase_t *pResource ) const;
	// Under m_Mutex: the record of the name, made with the type when new.
	HostResource_t *FindOrCreateLocked( const std::string &name, ResourceType_t nType );
	void Queue( std::function<void()> job );
	void WorkerLoop();
	void RunLoad( HostResource_t *pResource );
	void RunUnload( HostResource_t *pResource );
	IResourceTypeManager *ManagerOf( ResourceType_t nType, bool *pbObjectIsPermanentData = nullptr );

	std::string m_Root;
	mutable std::mutex m_Mutex;
	std::map<std::string, std::unique_ptr<HostResource_t>> m_Resources;
	struct Manager_t
	{
		IResourceTypeManager *m_pManager;
		bool m_bObjectIsPermanentData;
	};
	std::map<ResourceType_t, Manager_t> m_Managers;
	std::set<std::string> m_Unresolvable;
	bool m_bTrackReferences = false;
	IResourceHandleUtils *m_pHandleUtils = nullptr;
	std::vector<PhaseMark_t> m_PhaseMarks;
	ResourceLoadStats_t m_Stats{};
	std::atomic<int> m_nReleasedObjects{ 0 };
	std::vector<IToolsResourceListener *> m_ToolsListeners;
	std::map<const ResourceBindingBase_t *, bool> m_StreamingOutstanding;
	std::atomic<bool> m_bBulkLoading{ false };
	std::atomic<int> m_nSubmittedReads{ 0 };
	bool m_bHoldReads = false;
	INewAsyncFileSystem *m_pAsyncFileSystem = nullptr;
	std::vector<CDataRequest *> m_HeldReads;
	uint64_t m_nNextIdentity = 1;
	int m_nManualSerial = 0;

	std::mutex m_QueueMutex;
	std::condition_variable m_QueueChanged;
	std::condition_variable m_Idle;
	std::deque<std::function<void()>> m_Queue;
	int m_nRunning = 0;
	bool m_bStop = false;
	std::vector<std::thread> m_Workers;
};
