// The library's resource manifests and their registration with the host's
// manifest registry "ResourceManifestRegistry001", which follows the device
// manager's connections: the first registers the module, every one registers the
// manifests not yet registered, the last disconnection unregisters everything.
#pragma once

#include <cstdint>

#include "plin0/plin0_api.h"
#include "plin1/interface.h"

// A manifest is the registry's object; the library reads and writes these two bytes.
class CResourceManifest
{
public:
	const char *m_pszName;
	bool m_bRegistered;
	bool m_bExcluded;   // never registered
};

// One node of the library's manifest list, newest first.
struct ResourceManifestNode_t
{
	ResourceManifestNode_t *m_pNext;
	CResourceManifest *m_pManifest;
};

class IResourceManifestRegistry
{
public:
	// The module's 32-bit record: the registry stamps it with the current resource frame.
	virtual void RegisterModule( uint32_t *pModuleRecord ) = 0;           // 0
	virtual void UnregisterModule( uint32_t *pModuleRecord ) = 0;         // 1
	virtual void RegisterManifest( CResourceManifest *pManifest ) = 0;    // 2
	virtual void UnregisterManifest( CResourceManifest *pManifest ) = 0;  // 3

protected:
	~IResourceManifestRegistry() = default;
};

#define RESOURCEMANIFESTREGISTRY_INTERFACE_VERSION "ResourceManifestRegistry001"

// The module record handed to the registry: the frame stamp the texture manager reads.
extern uint32_t g_nResourceFrameStamp;

// Connection of the device manager (the arguments are the connect call's factories, unused).
void ConnectResourceManifests( CreateInterfaceFn *pFactories, int nFactoryCount );
void DisconnectResourceManifests();
void UnregisterResourceManifests( CResourceManifest **ppManifests, int nCount );
// Links a manifest into the library's list.
void RegisterResourceManifest( ResourceManifestNode_t *pNode, CResourceManifest *pManifest );

// Exported.
DLL_EXPORT int GetResourceManifestCount();
// Copies the manifests from index nFirst (newest first) into ppOut, at most nCapacity; answers how many.
DLL_EXPORT int GetResourceManifests( int nFirst, CResourceManifest **ppOut, int nCapacity );
