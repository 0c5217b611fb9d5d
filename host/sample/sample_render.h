// The sample's render demo through the loaded module; 0 when the PNG was written.
#pragma once

#include <dlfcn.h>

#include "plin1/interface.h"

int RunRenderDemo( void *hModule, CreateInterfaceFn pfnCreateInterface, const char *pszPngPath, const char *pszTempDir );
