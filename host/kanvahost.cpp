/*
 * Keeps one process-wide table of interface pointers by name. CreateInterface looks a name up
 * under the same mutex that guards changes, and its optional return code is 0 when found, 1
 * otherwise. The table does not own the objects.
 */
#include "host/kanvahost.h"

#include <map>
#include <mutex>

namespace
{
std::mutex s_Mutex;
std::map<std::string, void *> &Registry()
{
	// Never freed, so the map outlives static destruction.
	static auto *s_pMap = new std::map<std::string, void *>;
	return *s_pMap;
}
} // namespace

namespace KanvaHost
{
void RegisterInterface( const char *pName, void *pInterface )
{
	std::lock_guard<std::mutex> lock( s_Mutex );
	if ( pInterface )
		Registry()[pName] = pInterface;
	else
		Registry().erase( pName );
}

void UnregisterAll()
{
	std::lock_guard<std::mutex> lock( s_Mutex );
	Registry().clear();
}

void *CreateInterface( const char *pName, int *pReturnCode )
{
	std::lock_guard<std::mutex> lock( s_Mutex );
	auto it = pName ? Registry().find( pName ) : Registry().end();
	if ( it == Registry().end() )
	{
		if ( pReturnCode )
			*pReturnCode = 1;
		return nullptr;
	}
	if ( pReturnCode )
		*pReturnCode = 0;
	return it->second;
}
} // namespace KanvaHost
