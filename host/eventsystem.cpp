#include "host/eventsystem.h"

#include "host/kanvahost.h"
#include "plin0/logging.h"

CHostEventSystem::~CHostEventSystem()
{
	for ( auto &entry : m_Queues )
		delete entry.second;
}

void CHostEventSystem::Install()
{
	KanvaHost::RegisterInterface( EVENTSYSTEM_INTERFACE_VERSION, static_cast<IEventSystem *>( this ) );
}

void CHostEventSystem::Uninstall()
{
	if ( KanvaHost::CreateInterface( EVENTSYSTEM_INTERFACE_VERSION, nullptr ) == static_cast<IEventSystem *>( this ) )
		KanvaHost::RegisterInterface( EVENTSYSTEM_INTERFACE_VERSION, nullptr );
}

EventQueueHandle_t CHostEventSystem::CreateEventQueue()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto *pQueue = new Queue_t;
	auto hQueue = reinterpret_cast<EventQueueHandle_t>( pQueue );
	m_Queues[hQueue] = pQueue;
	return hQueue;
}

void CHostEventSystem::DestroyEventQueue( EventQueueHandle_t hQueue )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Queues.find( hQueue );
	if ( it == m_Queues.end() )
	{
		Warning( "EventSystem: DestroyEventQueue of an unknown queue %p\n", static_cast<void *>( hQueue ) );
		return;
	}
	delete it->second;
	m_Queues.erase( it );
}

void CHostEventSystem::ProcessEvents( EventQueueHandle_t hQueue )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Queues.find( hQueue );
	if ( it == m_Queues.end() )
	{
		Warning( "EventSystem: ProcessEvents of an unknown queue %p\n", static_cast<void *>( hQueue ) );
		return;
	}
	++it->second->nProcessed;
}

int CHostEventSystem::LiveQueueCount()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return int( m_Queues.size() );
}

int CHostEventSystem::ProcessCount( EventQueueHandle_t hQueue )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Queues.find( hQueue );
	return it == m_Queues.end() ? -1 : it->second->nProcessed;
}
