/*
 * Keeps a linked list of resource manifests and presents them to the registry while connections
 * are open. RegisterResourceManifest only collects nodes; ConnectResourceManifests hands over
 * those neither registered nor excluded, and the disconnection that closes the last connection
 * withdraws them. The m_bRegistered flag of each manifest keeps either step from being done twice.
 */
#include "resourcefile/resourcemanifest.h"

#include "plin0/logging.h"
#include "plin1/plin1_interfaces.h"

uint32_t g_nResourceFrameStamp = 0;

namespace
{
// Connections run on the host's connecting thread, before any resource loads: nothing here is locked.
ResourceManifestNode_t *s_pManifests = nullptr;
int32_t s_nManifestCount = 0;
int32_t s_nConnectionCount = 0;
bool s_bModuleRegistered = false;

// Callers must have checked that the registry exists.
void UnregisterManifest( CResourceManifest *pManifest )
{
	if ( !pManifest || !pManifest->m_bRegistered )
		return;
	g_pResourceManifestRegistry->UnregisterManifest( pManifest );
	pManifest->m_bRegistered = false;
}
} // namespace

// The list links the caller's node itself, so the node must stay alive, and adding it again would
// tie the list into a loop. New nodes go to the front.
void RegisterResourceManifest( ResourceManifestNode_t *pNode, CResourceManifest *pManifest )
{
	if ( !pNode )
		return;
	pNode->m_pManifest = pManifest;
	pNode->m_pNext = s_pManifests;
	s_pManifests = pNode;
	++s_nManifestCount;
}

void ConnectResourceManifests( CreateInterfaceFn *, int )
{
	if ( g_pResourceManifestRegistry )
	{
		if ( !s_bModuleRegistered )
		{
			g_pResourceManifestRegistry->RegisterModule( &g_nResourceFrameStamp );
			s_bModuleRegistered = true;
		}
		// A later connection walks the list again and so picks up manifests added since the last
		// one.
		for ( ResourceManifestNode_t *p = s_pManifests; p; p = p->m_pNext )
		{
			CResourceManifest *pManifest = p->m_pManifest;
			if ( !pManifest || pManifest->m_bRegistered || pManifest->m_bExcluded )
				continue;
			pManifest->m_bRegistered = true;
			g_pResourceManifestRegistry->RegisterManifest( pManifest );
		}
	}
	// Counted even without a registry, so that each connection pairs with one disconnection.
	++s_nConnectionCount;
}

void DisconnectResourceManifests()
{
	// A disconnection without its connection would leave the count below zero, and
	// the last real disconnection would then never unregister anything.
	if ( s_nConnectionCount <= 0 )
	{
		Warning( "DisconnectResourceManifests: no connection left to disconnect\n" );
		return;
	}
	if ( --s_nConnectionCount != 0 || !g_pResourceManifestRegistry )
		return;
	for ( ResourceManifestNode_t *p = s_pManifests; p; p = p->m_pNext )
		UnregisterManifest( p->m_pManifest );
	if ( s_bModuleRegistered )
	{
		g_pResourceManifestRegistry->UnregisterModule( &g_nResourceFrameStamp );
		s_bModuleRegistered = false;
	}
}

// Withdraws the given manifests at once, whatever the connection count; their nodes stay in the
// list.
void UnregisterResourceManifests( CResourceManifest **ppManifests, int nCount )
{
	if ( !ppManifests || nCount < 1 || !g_pResourceManifestRegistry )
		return;
	for ( int i = 0; i < nCount; ++i )
		UnregisterManifest( ppManifests[i] );
}

int GetResourceManifestCount()
{
	return s_nManifestCount;
}

// Copies one page of the list: with 4 manifests, nFirst 2 and nCapacity 3, the last two are copied
// and 2 is returned.
int GetResourceManifests( int nFirst, CResourceManifest **ppOut, int nCapacity )
{
	if ( !ppOut || nCapacity < 1 )
		return 0;
	int nSkipped = 0, nCopied = 0;
	for ( ResourceManifestNode_t *p = s_pManifests; p && nCopied < nCapacity; p = p->m_pNext )
	{
		if ( nSkipped < nFirst )
		{
			++nSkipped;
			continue;
		}
		ppOut[nCopied++] = p->m_pManifest;
	}
	return nCopied;
}
