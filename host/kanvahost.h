// The stand-in engine host: a factory of the CreateInterface shape that serves
// host interfaces (test implementations, or the host's own working ones).
#pragma once

#include <string>

namespace KanvaHost
{
// Serves pInterface under pName from now on (null removes it).
void RegisterInterface( const char *pName, void *pInterface );
void UnregisterAll();
// The host's factory: CreateInterface shape.
void *CreateInterface( const char *pName, int *pReturnCode );
} // namespace KanvaHost
