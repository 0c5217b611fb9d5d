// The console-variable interface pointer.
#include "plin1_interfaces.h"

// The interface connection code owns the definition of g_pCVar; this weak one
// lets the console-variable code link without it and yields to it.
__attribute__( ( weak ) ) ICvar *g_pCVar = nullptr;
