// The application-system layers through the real interface registry and the host's
// factory: Connect fills the interface globals and registers the module with the
// manifest registry, Init registers the console variables, Shutdown and Disconnect undo it.
#include <gtest/gtest.h>

#include "host/application.h"
#include "host/cvar.h"
#include "host/kanvahost.h"
#include "host/localize.h"
#include "host/manifestregistry.h"
#include "plin1/appsystem.h"
#include "plin1/convar.h"
#include "resourcefile/resourcemanifest.h"

namespace
{
// Constructed during static initialisation, before any console exists, so merely being defined
// does not make it findable. The life-cycle test looks it up by name and compares addresses, so
// the console must return this very object.
ConVar s_TestAppSystemVar( "test_appsystem_var", "3", 0 );

// Adds nothing of its own: whatever the tests observe comes from the layer template, and deriving
// gives a concrete type to create.
class CTestPlin2System final : public CPlin2AppSystem<IAppSystem>
{
};
class CTestBaseSystem final : public CBaseAppSystem<IAppSystem>
{
};
class CTestPlin1System final : public CPlin1AppSystem<IAppSystem>
{
};
} // namespace

TEST( AppSystemLayers, PlinLevelsAndBaseAnswers )
{
	CTestBaseSystem base;
	CTestPlin1System plin1;
	CTestPlin2System plin2;
	EXPECT_EQ( base.GetPlinLevel(), 6 );
	EXPECT_EQ( plin1.GetPlinLevel(), 1 );
	EXPECT_EQ( plin2.GetPlinLevel(), 2 );
	// The base layer accepts a null factory, so connecting it looks up no interface.
	EXPECT_TRUE( base.Connect( nullptr ) );
	EXPECT_EQ( base.Init(), INIT_OK );
	EXPECT_EQ( base.QueryInterface( "x" ), nullptr );
	EXPECT_EQ( base.GetDependencies(), nullptr );
	EXPECT_EQ( base.GetAppSystemTraitA(), 1 );
	EXPECT_EQ( base.GetAppSystemTraitB(), 2 );
}

TEST( AppSystemLayers, LifeCycleThroughTheHostFactory )
{
	CHostApplication application;
	KanvaHost::CLocalize localize;
	CHostManifestRegistry registry;
	CHostCvar console;
	// The cast picks the interface subobject, so the registered address is the one the globals are
	// compared with after Connect.
	KanvaHost::RegisterInterface( APPLICATION_INTERFACE_VERSION, static_cast<IApplication *>( &application ) );
	KanvaHost::RegisterInterface( LOCALIZE_INTERFACE_VERSION, static_cast<ILocalize *>( &localize ) );
	KanvaHost::RegisterInterface( RESOURCEMANIFESTREGISTRY_INTERFACE_VERSION, static_cast<IResourceManifestRegistry *>( &registry ) );
	console.Install();

	CTestPlin2System system;
	ASSERT_TRUE( system.Connect( KanvaHost::CreateInterface ) );
	EXPECT_EQ( g_pApplication, static_cast<IApplication *>( &application ) );
	EXPECT_EQ( g_pLocalize, static_cast<ILocalize *>( &localize ) );
	EXPECT_EQ( g_pResourceManifestRegistry, static_cast<IResourceManifestRegistry *>( &registry ) );
	// A module is identified by the address of its own frame stamp variable, not by a name.
	EXPECT_TRUE( registry.IsModuleRegistered( &g_nResourceFrameStamp ) );
	EXPECT_EQ( system.ConnectionCount(), 1 );

	ASSERT_EQ( system.Init(), INIT_OK );
	EXPECT_EQ( console.FindVar( "test_appsystem_var" ), &s_TestAppSystemVar );
	system.Shutdown();
	EXPECT_EQ( console.FindVar( "test_appsystem_var" ), nullptr );

	// Reconnect raises the count from 1 to 2, yet the single Disconnect below brings it to 0: the
	// calls are not paired like references.
	system.Reconnect( KanvaHost::CreateInterface, APPLICATION_INTERFACE_VERSION );
	EXPECT_EQ( system.ConnectionCount(), 2 );
	system.Disconnect();
	EXPECT_EQ( system.ConnectionCount(), 0 );
	EXPECT_FALSE( registry.IsModuleRegistered( &g_nResourceFrameStamp ) );
	EXPECT_EQ( g_pApplication, nullptr );
	EXPECT_EQ( g_pLocalize, nullptr );

	console.Uninstall();
	// The registered objects are locals of this test, so their entries are cleared before they are
	// destroyed; otherwise later lookups would get dangling pointers.
	KanvaHost::RegisterInterface( APPLICATION_INTERFACE_VERSION, nullptr );
	KanvaHost::RegisterInterface( LOCALIZE_INTERFACE_VERSION, nullptr );
	KanvaHost::RegisterInterface( RESOURCEMANIFESTREGISTRY_INTERFACE_VERSION, nullptr );
}
