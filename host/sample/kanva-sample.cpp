// kanva-sample: loads libkanvagl.so as the engine does and reports what it serves.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "commandline.h"
#include "interface.h"
#include "kanvahost.h"

static const char *const s_ExternalInterfaces[] = {
	"RenderDeviceMgr001",
	"KRenderDeviceMgrBackdoor001",
	"RenderUtils_001",
};

int main( int argc, char **argv )
{
	CommandLine()->CreateCmdLine( argc, argv );
	const char *pszModule = CommandLine()->ParmValue( "-module", KANVA_MODULE_PATH );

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

	dlclose( hModule );
	return 0;
}
