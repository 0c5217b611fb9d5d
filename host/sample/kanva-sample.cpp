// kanva-sample: loads libkanvagl.so as the engine does and reports what it serves.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "plin0/commandline.h"
#include "host/cvar.h"
#include "plin1/interface.h"
#include "host/kanvahost.h"

static const char *const s_ExternalInterfaces[] = {
	"RenderDeviceMgr001",
	"KRenderDeviceMgrBackdoor001",
	"RenderUtils_001",
};

// The module's console variables and commands, as the host's console holds them.
static void PrintConsole( const CHostCvar &console )
{
	std::vector<ConCommandBase *> objects = console.RegisteredObjects();
	printf( "  console \"%s\": %zu registered\n", CVAR_INTERFACE_VERSION, objects.size() );
	for ( ConCommandBase *pObject : objects )
	{
		if ( pObject->IsCommandKind() )
			printf( "    %-36s (command)\n", pObject->GetName() );
		else
			printf( "    %-36s = \"%s\"\n", pObject->GetName(), static_cast<ConVar *>( pObject )->GetString() );
	}
	for ( const std::string &setting : console.PendingStartupSettings() )
		printf( "    +%s: waiting for its variable or command\n", setting.c_str() );
}

int main( int argc, char **argv )
{
	CommandLine()->CreateCmdLine( argc, argv );
	const char *pszModule = CommandLine()->ParmValue( "-module", KANVA_MODULE_PATH );

	// "+name value" settings run through the console once the module's
	// registration completes (its application systems register at Init).
	static CHostCvar s_Console;
	s_Console.AddStartupSettings( argc, argv );
	s_Console.Install();

	void *hModule = dlopen( pszModule, RTLD_NOW | RTLD_LOCAL );
	if ( !hModule )
	{
		fprintf( stderr, "kanva-sample: cannot load %s: %s\n", pszModule, dlerror() );
		return 1;
	}
	auto pfnCreateInterface = reinterpret_cast<CreateInterfaceFn>( dlsym( hModule, "CreateInterface" ) );
	if ( !pfnCreateInterface )
	{
		fprintf( stderr, "kanva-sample: %s exports no CreateInterface\n", pszModule );
		dlclose( hModule );
		return 1;
	}
	printf( "Loaded %s\n", pszModule );

	for ( const char *pszName : s_ExternalInterfaces )
	{
		int rc = -1;
		void *p = pfnCreateInterface( pszName, &rc );
		printf( "  CreateInterface(\"%s\") -> %s (return code %d)\n", pszName, p ? "found" : "not served yet", rc );
	}

	static const char *const s_Exports[] = { "InstallSchemaBindings", "GetResourceManifestCount", "GetResourceManifests",
		"BinaryProperties_GetValue", "VoidFnPtrLookup_Plin0" };
	for ( const char *pszExport : s_Exports )
		printf( "  export %-26s %s\n", pszExport, dlsym( hModule, pszExport ) ? "present" : "not built yet" );

	PrintConsole( s_Console );

	s_Console.Uninstall();
	dlclose( hModule );
	return 0;
}
