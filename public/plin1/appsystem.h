// The layers an application system of the module derives from, each a template over
// its interface (which begins with the eleven IAppSystem operations):
//   CBaseAppSystem   empty life cycle, plin level 6;
//   CPlin0AppSystem  the same;
//   CPlin1AppSystem  connects the utility library's interface globals, hooks the
//                    configuration values up and registers the console variables
//                    and commands at Init, unregisters them at Shutdown; level 1;
//   CPlin2AppSystem  also connects the resource manifests and counts the
//                    connections, undoing all of them at Disconnect; level 2.
#pragma once

#include "plin1/configvalue.h"
#include "plin1/convar.h"
#include "plin1/iappsystem.h"
#include "plin1/interfaces_connect.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlvector.h"

// The resource-manifest connection the plin2 layer makes (the resource-file library's).
class CResourceManifest;
void ConnectResourceManifests( CreateInterfaceFn *pFactories, int nFactoryCount );
void DisconnectResourceManifests();
void UnregisterResourceManifests( CResourceManifest **ppManifests, int nCount );

template <class IInterface>
class CBaseAppSystem : public IInterface
{
public:
	bool Connect( CreateInterfaceFn ) override { return true; }
	void Disconnect() override {}
	void *QueryInterface( const char * ) override { return nullptr; }
	InitReturnVal_t Init() override { return INIT_OK; }
	void Shutdown() override {}
	void EmptyAppSystemHook() override {}
	const AppSystemInfo_t *GetDependencies() override { return nullptr; }
	int GetPlinLevel() override { return 6; }
	void Reconnect( CreateInterfaceFn, const char * ) override {}
	int GetAppSystemTraitA() override { return 1; }
	int GetAppSystemTraitB() override { return 2; }
};

template <class IInterface>
class CPlin0AppSystem : public CBaseAppSystem<IInterface>
{
};

template <class IInterface, int nVariant = 0>
class CPlin1AppSystem : public CPlin0AppSystem<IInterface>
{
public:
	bool Connect( CreateInterfaceFn factory ) override
	{
		ConnectPlin1Interfaces( &factory, 1 );
		return true;
	}
	void Disconnect() override { DisconnectPlin1Interfaces(); }
	InitReturnVal_t Init() override
	{
		if ( g_pConfigurationSystem )
			ConnectConfigValues();
		if ( g_pCVar )
			RegisterModuleConCommands();
		return INIT_OK;
	}
	void Shutdown() override
	{
		if ( g_pCVar )
			UnregisterModuleConCommands();
	}
	int GetPlinLevel() override { return 1; }
	void Reconnect( CreateInterfaceFn factory, const char *pInterfaceName ) override { ReconnectInterface( factory, pInterfaceName ); }
};

template <class IInterface, int nVariant = 0>
class CPlin2AppSystem : public CPlin1AppSystem<IInterface, nVariant>
{
	typedef CPlin1AppSystem<IInterface, nVariant> BaseClass;

public:
	bool Connect( CreateInterfaceFn factory ) override
	{
		if ( !BaseClass::Connect( factory ) )
			return false;
		ConnectResourceManifests( &factory, 1 );
		++m_nConnectionCount;
		return true;
	}
	void Disconnect() override
	{
		UnregisterResourceManifests( m_Manifests.Base(), m_Manifests.Count() );
		m_Manifests.Purge();
		for ( ; m_nConnectionCount > 0; --m_nConnectionCount )
			DisconnectResourceManifests();
		BaseClass::Disconnect();
	}
	int GetPlinLevel() override { return 2; }
	void Reconnect( CreateInterfaceFn factory, const char *pInterfaceName ) override
	{
		BaseClass::Reconnect( factory, pInterfaceName );
		ConnectResourceManifests( &factory, 1 );
		++m_nConnectionCount;
	}
	int ConnectionCount() const { return m_nConnectionCount; }

protected:
	CUtlVector<CResourceManifest *> m_Manifests;
	int32_t m_nConnectionCount = 0;
};
