// Stand-in for the engine's utility library. It grows with the services the module calls.
#include "plin0/plin0_api.h"

extern "C" PLIN0_API const char *KStdLib_Version()
{
	return "kstdlib stand-in 1";
}
