/*
 * Returns the calling thread's errno, which later library calls may overwrite.
 */
#include "plin0/platform.h"

#include <cerrno>

unsigned int Plat_GetPlatformError()
{
	return unsigned( errno );
}
