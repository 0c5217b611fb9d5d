// The module's file-system pointer, for builds without the interface-connection
// code that defines all the host interface pointers. Weak, so that definition wins.
#include "plin1_interfaces.h"

__attribute__( ( weak ) ) IFileSystem *g_pFullFileSystem = nullptr;
