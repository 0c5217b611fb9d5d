// Display facts. The stand-in holds no connection to a display server, so it
// takes the desktop's scale from the environment the desktop session sets for
// its programs (GDK_SCALE, an integer factor).
#include "plin0/platform.h"

#include <cstdlib>

bool Plat_IsHighDPI()
{
	const char *pszScale = Plat_GetEnv( "GDK_SCALE" );
	return pszScale && atoi( pszScale ) >= 2;
}
