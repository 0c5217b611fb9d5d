// Environment of the GL test programs: headless rendering on the offscreen driver.
#include <cstdlib>

namespace
{
struct GlTestEnvironment
{
	GlTestEnvironment() { setenv( "SDL_VIDEODRIVER", "offscreen", 0 ); }
} s_GlTestEnvironment;
} // namespace

#if defined( KANVA_SANITIZE )
// The GL driver is unloaded at exit and leaves allocations behind that cannot be
// attributed (their module is gone); leak checks cover our code in the other suites.
extern "C" const char *__asan_default_options()
{
	return "detect_leaks=0";
}
#endif
