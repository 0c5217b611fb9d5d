// kanva-sample: loads libkanvagl.so as the engine does, reports what it serves and,
// unless -norender, renders its picture through it into a PNG file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plin0/commandline.h"
#include "host/cvar.h"
#include "plin1/interface.h"
#include "host/kanvahost.h"
#include "host/sample/sample_render.h"
#include "rendercore/modulestartup.h"
#include "rendercore/renderutils.h"

// Asked for before anything is connected, so a missing one is merely printed and does not end the
// run.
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
		// The kind is tested first because the cast to ConVar below is valid only for objects that
		// are not commands.
		if ( pObject->IsCommandKind() )
			printf( "    %-36s (command)\n", pObject->GetName() );
		else
			printf( "    %-36s = \"%s\"\n", pObject->GetName(), static_cast<ConVar *>( pObject )->GetString() );
	}
	for ( const std::string &setting : console.PendingStartupSettings() )
		printf( "    +%s: waiting for its variable or command\n", setting.c_str() );
}

// Returns 1 when the module or its factory cannot be loaded or no temporary directory can be made;
// otherwise the render demo's result, or 0 with -norender. The other probes only print.
int main( int argc, char **argv )
{
	CommandLine()->CreateCmdLine( argc, argv );
	const char *pszModule = CommandLine()->ParmValue( "-module", KANVA_MODULE_PATH );

	// "+name value" settings run through the console once the module's
	// registration completes (its application systems register at Init).
	static CHostCvar s_Console;
	// Settings are collected and the console installed before dlopen, so both are in place when
	// the module's static initialisers run.
	s_Console.AddStartupSettings( argc, argv );
	s_Console.Install();

	// RTLD_NOW makes an unresolved symbol fail here with a dlerror text instead of at its first
	// call. RTLD_LOCAL keeps the module's symbols out of the global scope, so they are reached
	// through this handle.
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
		// Preset so that the printout shows -1 if the factory never writes a code.
		int rc = -1;
		void *p = pfnCreateInterface( pszName, &rc );
		printf( "  CreateInterface(\"%s\") -> %s (return code %d)\n", pszName, p ? "found" : "not served yet", rc );
	}

	static const char *const s_Exports[] = { "InstallSchemaBindings", "GetResourceManifestCount", "GetResourceManifests",
		"BinaryProperties_GetValue", "VoidFnPtrLookup_Plin0" };
	for ( const char *pszExport : s_Exports )
		printf( "  export %-26s %s\n", pszExport, dlsym( hModule, pszExport ) ? "present" : "not built yet" );

	// The render utilities' life cycle with the host's factory; the module's console
	// variables are registered while they are initialised.
	auto *pUtils = static_cast<IRenderUtils *>( pfnCreateInterface( RENDER_UTILS_INTERFACE_VERSION, nullptr ) );
	if ( pUtils )
	{
		// The calls are paired: Connect then Init, and Shutdown then Disconnect in reverse.
		bool bConnected = pUtils->Connect( KanvaHost::CreateInterface );
		printf( "  %s: Connect -> %s, plin level %d\n", RENDER_UTILS_INTERFACE_VERSION, bConnected ? "true" : "false",
			pUtils->GetPlinLevel() );
		InitReturnVal_t nInit = pUtils->Init();
		printf( "  %s: Init -> %s\n", RENDER_UTILS_INTERFACE_VERSION, nInit == INIT_OK ? "INIT_OK" : "INIT_FAILED" );
		// Printed between Init and Shutdown, the span in which the module's variables are
		// registered.
		PrintConsole( s_Console );
		pUtils->Shutdown();
		pUtils->Disconnect();
		printf( "  %s: Shutdown, Disconnect\n", RENDER_UTILS_INTERFACE_VERSION );
	}
	else
	{
		// Without the utilities the list still shows which startup settings remain waiting.
		PrintConsole( s_Console );
	}

	typedef bool ( *GetValueFn )( int, BinaryPropertyValue_t * );
	// An optional export: when it is absent the whole section is skipped.
	if ( auto pfnGetValue = reinterpret_cast<GetValueFn>( dlsym( hModule, "BinaryProperties_GetValue" ) ) )
	{
		// Probes nine ids, 0 to 8; one the module refuses prints false and the loop goes on.
		for ( int nId = 0; nId <= 8; ++nId )
		{
			BinaryPropertyValue_t value{};
			// Text arrives as an address inside the integer value, so the kind must be checked
			// before it is read as a string.
			if ( !pfnGetValue( nId, &value ) )
				printf( "  BinaryProperties_GetValue(%d) -> false\n", nId );
			else if ( value.m_nKind == BINARY_PROPERTY_TEXT )
				printf( "  BinaryProperties_GetValue(%d) -> \"%s\"\n", nId, reinterpret_cast<const char *>( uintptr_t( value.m_nValue ) ) );
			else
				printf( "  BinaryProperties_GetValue(%d) -> %llu\n", nId, static_cast<unsigned long long>( value.m_nValue ) );
		}
	}

	// The render demo: "-png <file>" names the picture (default kanva-sample.png).
	int nResult = 0;
	if ( !CommandLine()->HasParm( "-norender" ) )
	{
		const char *pszPng = CommandLine()->ParmValue( "-png", "kanva-sample.png" );
		const char *pszTmpDir = getenv( "TMPDIR" );
		// An empty TMPDIR counts as unset and falls back to /tmp.
		std::string tempTemplate = std::string( pszTmpDir && *pszTmpDir ? pszTmpDir : "/tmp" ) + "/kanva-sample-XXXXXX";
		// mkdtemp overwrites the X characters in place, so it gets a writable copy with its own
		// terminator, and tempTemplate stays intact for the error message.
		std::vector<char> tempDir( tempTemplate.begin(), tempTemplate.end() );
		tempDir.push_back( 0 );
		if ( mkdtemp( tempDir.data() ) )
		{
			printf( "Render demo\n" );
			nResult = RunRenderDemo( hModule, pfnCreateInterface, pszPng, tempDir.data() );
			// Removes the directory only if it is empty, so anything the demo leaves inside keeps
			// it on disk.
			rmdir( tempDir.data() );
		}
		else
		{
			fprintf( stderr, "kanva-sample: cannot make a directory from %s: %s\n", tempTemplate.c_str(), strerror( errno ) );
			nResult = 1;
		}
	}

	// Done while the module is still mapped, since pointers to objects it registered would dangle
	// after dlclose.
	s_Console.Uninstall();
	dlclose( hModule );
	return nResult;
}
