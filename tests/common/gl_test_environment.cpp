// Environment of the GL test programs: headless rendering on the offscreen driver.
#include <cstdlib>

#if defined( KANVA_SANITIZE )
#include <dlfcn.h>
#include <link.h>

#include <string>
#endif

namespace
{
struct GlTestEnvironment
{
	GlTestEnvironment() { setenv( "SDL_VIDEODRIVER", "offscreen", 0 ); }
} s_GlTestEnvironment;
} // namespace

#if defined( KANVA_SANITIZE )
// The GL driver's libraries are loaded with each context and unloaded with it; what they
// still hold then lies in memory the leak checker can no longer scan, and looks leaked.
// Kept resident for the life of the program, the driver's memory is scanned like ours,
// so the leak check covers our code over repeated context creation. When the driver
// cannot be kept (another layout of its files), the leak check is off rather than wrong.
namespace
{
bool KeepResident( const char *pszLibrary )
{
	return dlopen( pszLibrary, RTLD_NOW | RTLD_NODELETE ) != nullptr;
}

struct ResidentGLDriver
{
	ResidentGLDriver()
	{
		bool bAll = true;
		for ( const char *pszLibrary : { "libGLdispatch.so.0", "libEGL.so.1", "libEGL_mesa.so.0", "libglapi.so.0", "libGLX.so.0", "libGLX_mesa.so.0" } )
			bAll = KeepResident( pszLibrary ) && bAll;
		// The rasteriser lies in "dri" beside the vendor library.
		std::string dri;
		link_map *pMap = nullptr;
		void *pVendor = dlopen( "libEGL_mesa.so.0", RTLD_NOW | RTLD_NOLOAD );
		if ( pVendor && dlinfo( pVendor, RTLD_DI_LINKMAP, &pMap ) == 0 && pMap && pMap->l_name )
		{
			dri = pMap->l_name;
			dri = dri.substr( 0, dri.find_last_of( '/' ) + 1 ) + "dri/swrast_dri.so";
		}
		m_bResident = bAll && !dri.empty() && KeepResident( dri.c_str() );
	}
	bool m_bResident;
};
ResidentGLDriver s_ResidentGLDriver;
} // namespace

extern "C" int __lsan_is_turned_off()
{
	return s_ResidentGLDriver.m_bResident ? 0 : 1;
}

// On X11 the video subsystem talks to the session bus, whose library keeps its connection
// buffers until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
	return "leak:libdbus-1.so\n";
}
#endif

#if defined( KANVA_TSAN )
// The software rasteriser's worker threads synchronise inside the driver, which is not
// built for the thread checker; its reports there (fences destroyed while a worker still
// signals them) say nothing about our code, which calls GL from one thread only.
extern "C" const char *__tsan_default_suppressions()
{
	return "race:swrast_dri.so\n";
}
#endif
