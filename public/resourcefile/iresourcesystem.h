// The host's resource-side interfaces as the library calls them: the resource
// system "ResourceSystem013" with its load tracker, the handle utilities
// "ResourceHandleUtils001", the asynchronous file system's permanent-data memory
// "KNewAsyncFileSystem001", and the records and callbacks that pass between the
// resource system and a resource-type manager. Slot numbers are the host's;
// every slot the library does not call is a reserved placeholder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plin0/reservedslots.h"
#include "plin1/iappsystem.h"
#include "resourcefile/resourcetype.h"

struct ResourceFileHeader_t;
class CFunctor;
class IResourceTypeManager;

// The record whose first field is a resource's name.
struct ResourceNameInfo_t
{
	const char *m_pszName;
};

// A resource handle record, owned by the resource system. A resource handle is a
// pointer to one; so is the "resource" a type manager loads.
struct ResourceBindingBase_t
{
	void *m_pData;                         // the resource's current object
	const ResourceNameInfo_t *m_pNameInfo;
	uint32_t m_nFlags;                     // RESOURCE_BINDING_*
	int32_t m_nRefCount;                   // changed atomically
};
static_assert( sizeof( ResourceBindingBase_t ) == 24 );
static_assert( offsetof( ResourceBindingBase_t, m_nFlags ) == 16 );
static_assert( offsetof( ResourceBindingBase_t, m_nRefCount ) == 20 );

enum
{
	RESOURCE_BINDING_PINNED = 0x08,
	RESOURCE_BINDING_TRACK_REFERENCES = 0x20,   // reference changes are reported to the handle utilities
};

// The resource's name, or "" when the record or its name is missing.
inline const char *ResourceBindingName( const ResourceBindingBase_t *pResource )
{
	return pResource && pResource->m_pNameInfo && pResource->m_pNameInfo->m_pszName ? pResource->m_pNameInfo->m_pszName : "";
}

// A temporary holder of one reference on a handle.
struct ResourceHandleHolder_t
{
	ResourceBindingBase_t *m_pHandle;
};

typedef uint64_t ResourceOwnerToken_t;

// Time and count of one load step ({elapsed ticks, count}).
struct ResourceLoadStepStats_t
{
	int64_t m_nTicks;
	int32_t m_nCount;
	int32_t m_nReserved;
};

// The resource system's statistics record, updated with atomic additions.
struct ResourceLoadStats_t
{
	ResourceLoadStepStats_t m_Layout;
	ResourceLoadStepStats_t m_Fixup;
	ResourceLoadStepStats_t m_Creation;
	ResourceLoadStepStats_t m_Release;
};
static_assert( sizeof( ResourceLoadStats_t ) == 64 );

// Load phases sent to the tracker, begun with state 1 and ended with state 2.
enum ResourceLoadPhase_t
{
	RESOURCE_LOAD_PHASE_LAYOUT = 8,
	RESOURCE_LOAD_PHASE_FIXUP = 9,
	RESOURCE_LOAD_PHASE_CREATE = 10,
	RESOURCE_LOAD_PHASE_RELEASE_REFERENCES = 11,
	RESOURCE_LOAD_PHASE_RELEASE_DATA = 12,
};

class IResourceLoadTracker
{
public:
	virtual void MarkLoadPhase( const ResourceBindingBase_t *pResource, int nPhase, int nState ) = 0;   // 0
	virtual ResourceLoadStats_t *GetLoadStats() = 0;                                                    // 1

protected:
	~IResourceLoadTracker() = default;
};

// Told when the tools change a resource on disk (change kind 2: its data changed).
class IToolsResourceListener
{
public:
	virtual void OnToolsResourceChanged( ResourceBindingBase_t *pResource, ResourceType_t nType, int nChangeKind ) = 0;   // 0

protected:
	~IToolsResourceListener() = default;
};

// One asynchronous read of a resource's streaming data. The resource system owns
// it: after the callback has run it frees the request and, unless detached, its data.
class IAsyncResourceDataRequest
{
public:
	virtual int GetRequestError() = 0;                                    // 0: 0 is success
	virtual const char *GetRequestFileName() = 0;                         // 1
	virtual void *GetRequestData() = 0;                                   // 2
	virtual uint32_t GetRequestDataSize() = 0;                            // 3
	// The caller owns the data from now on and gives it back with the asynchronous
	// file system's ReleaseBuffer.
	virtual void DetachRequestData() = 0;                                 // 4
	// The functor runs on a thread of the resource system when the read ends; the
	// request takes over the caller's reference to it.
	virtual void SetRequestCallback( CFunctor *pCallback, int nMode ) = 0;   // 5

protected:
	~IAsyncResourceDataRequest() = default;
};

class IResourceSystem : public IAppSystem
{
public:
	// Makes the manager the one of its type and runs its Init with this system.
	virtual bool RegisterResourceTypeManager( ResourceType_t nType, IResourceTypeManager *pManager, const char *pszTypeName,
		const char *pszHandleTypeName, int nFlags ) = 0;                                   // 11
	virtual void UnregisterResourceTypeManager( ResourceType_t nType ) = 0;                // 12
	virtual void AddToolsResourceListener( IToolsResourceListener *pListener ) = 0;         // 13
	virtual void RemoveToolsResourceListener( IToolsResourceListener *pListener ) = 0;      // 14
	// The services a type manager calls.
	virtual void SetStreamingOutstanding( ResourceBindingBase_t *pResource, bool bOutstanding ) = 0;   // 15
	// A read of nBytes of the resource's streaming data (0: all of it) from the stream token on.
	virtual IAsyncResourceDataRequest *CreateDataRequest( ResourceBindingBase_t *pResource, uint32_t nStreamToken,
		uint32_t nBytes, int nFlags ) = 0;                                                 // 16
	virtual void SubmitDataRequest( IAsyncResourceDataRequest *pRequest ) = 0;             // 17
	virtual bool IsBulkLoading() = 0;                                                      // 18
	KANVA_RESERVED_SLOTS( 19, 13 )
	// The record of a resource name or id of the type, made (not loaded) when it is new;
	// null for a null or empty name.
	virtual ResourceBindingBase_t *FindOrCreateResourceByName( const char *pszName, ResourceType_t nType, uint32_t nFlags ) = 0;   // 32
	virtual ResourceBindingBase_t *FindOrCreateResourceById( uint64_t nId, ResourceType_t nType, uint32_t nLoadMode ) = 0;        // 33
	KANVA_RESERVED_SLOTS( 34, 6 )
	// The token under which references taken on behalf of the resource are reported.
	virtual ResourceOwnerToken_t GetOwnerToken( const ResourceBindingBase_t *pResource ) = 0;   // 40
	// Whether a record of the name exists.
	virtual bool ResourceExists( const char *pszName ) = 0;                                     // 41
	// The record of the name when it exists and is of the type, else null.
	virtual ResourceBindingBase_t *GetResourceHandle( const char *pszName, ResourceType_t nType, uint32_t nFlags ) = 0;   // 42
	// Registers an object made outside the loaders as the data of a record of the name
	// and answers the record; without bUnique an existing record of the name is reused,
	// with it a fresh record is made under a unique name.
	virtual ResourceBindingBase_t *CreateManualResource( const char *pszName, ResourceType_t nType, void *pObject, bool bUnique ) = 0;   // 43
	// The 64-bit identity of a record's resource: stable while the record lives, distinct
	// between live records; 0 for null.
	virtual uint64_t GetResourceIdentity( const ResourceBindingBase_t *pHandle ) = 0;          // 44
	KANVA_RESERVED_SLOTS( 45, 21 )
	virtual IResourceLoadTracker *GetLoadTracker() = 0;                                         // 66

protected:
	~IResourceSystem() = default;
};

// Reference bookkeeping of handle records. The kind of a reference report: 2 for a
// temporary holder (tag: the holder's address), 3 for a resource's own (tag: its owner token).
class IResourceHandleUtils
{
public:
	KANVA_RESERVED_SLOTS( 0, 2 )
	// The record's count reached zero.
	virtual void ReleaseResourceHandleRecord( ResourceBindingBase_t *pHandle ) = 0;                    // 2
	virtual void AddTrackedReference( ResourceBindingBase_t *pHandle, int nKind, uint64_t nTag ) = 0;      // 3
	virtual void RemoveTrackedReference( ResourceBindingBase_t *pHandle, int nKind, uint64_t nTag ) = 0;   // 4
	// The type of the resource the handle names; RESOURCE_TYPE_NONE when none.
	virtual ResourceType_t GetResourceTypeOfHandle( const ResourceBindingBase_t *pHandle ) = 0;         // 5

protected:
	~IResourceHandleUtils() = default;
};

// The asynchronous file system's memory for loaded data.
class INewAsyncFileSystem : public IAppSystem
{
public:
	KANVA_RESERVED_SLOTS( 11, 13 )
	// nBytes of memory aligned to nAlignment, described for memory reports; null when none.
	virtual void *AllocateBuffer( uint32_t nBytes, const char *pszDescription, uint32_t nAlignment ) = 0;   // 24
	virtual void ReleaseBuffer( void *pBuffer ) = 0;                                                         // 25
	// The text of a read's error code.
	virtual const char *GetErrorText( int nError ) = 0;                                                      // 26

protected:
	~INewAsyncFileSystem() = default;
};

// ---------------------------------------------------------------------------
// Between the resource system and a type manager

// One load, as the resource system hands it to AllocateResource.
class IResourceAllocationRequest
{
public:
	virtual void OnAllocationFailed() = 0;                           // 0
	virtual bool IsReloading() = 0;                                  // 1
	virtual void OnResourceCreated( void *pObject ) = 0;             // 2
	// A handle for the referenced resource, one reference held by the holder; false when none.
	virtual bool ResolveReference( ResourceBindingBase_t *pResource, const char *pszName,
		ResourceHandleHolder_t *pHolder ) = 0;                       // 3

protected:
	~IResourceAllocationRequest() = default;
};

// One resource going away, as the resource system hands it to DestroyResource.
class IResourceReleaseInfo
{
public:
	virtual void ReleaseObject( void *pObject ) = 0;                 // 0
	// Non-zero when the object must be released apart from the permanent data.
	virtual int OwnsObject( void *pObject ) = 0;                     // 1
	virtual ResourceBindingBase_t *GetResource() = 0;                // 2
	KANVA_RESERVED_SLOTS( 3, 1 )
	virtual void *GetPermanentData() = 0;                            // 4

protected:
	~IResourceReleaseInfo() = default;
};

// The manager of one resource type.
class IResourceTypeManager
{
public:
	virtual bool Init( IResourceSystem * ) { return true; }                               // 0
	virtual void Shutdown() {}                                                            // 1
	virtual int GetTypeQueryA() = 0;                                                      // 2
	virtual int GetResourceTypeTraitA() { return 0; }                                     // 3
	virtual void FrameUpdate( uint32_t /*nFrameStamp*/ ) {}                               // 4
	virtual int GetTypeQueryB() { return 0; }                                             // 5
	virtual void OnTypeEvent() {}                                                         // 6
	virtual bool GetTypeQueryC() = 0;                                                     // 7
	virtual int GetLoadMode() { return 0; }                                               // 8
	virtual uint64_t GetResourceTypeTraitB() { return ~uint64_t( 0 ); }                   // 9
	virtual void LoadStreamingData( ResourceBindingBase_t *, void * ) {}                  // 10
	// Loads one resource from its file. nHeaderBytes is the number of bytes of the
	// file held at pHeader; the manager reads nothing beyond them.
	virtual void AllocateResource( ResourceBindingBase_t *pResource, uint64_t nLoadValue, const ResourceFileHeader_t *pHeader,
		IResourceAllocationRequest *pRequest, uint32_t nHeaderBytes ) = 0;                // 11
	virtual void DestroyResource( void *pObject, IResourceReleaseInfo *pInfo ) = 0;       // 12
	virtual bool GetTypeQueryD() { return true; }                                         // 13
	virtual bool IsStreamingDataLoaded( ResourceBindingBase_t * ) { return true; }        // 14

protected:
	~IResourceTypeManager() = default;
};

#define RESOURCESYSTEM_INTERFACE_VERSION "ResourceSystem013"
#define RESOURCEHANDLEUTILS_INTERFACE_VERSION "ResourceHandleUtils001"
#define NEWASYNCFILESYSTEM_INTERFACE_VERSION "KNewAsyncFileSystem001"
