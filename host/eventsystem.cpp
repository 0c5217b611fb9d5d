/*
 * Keeps event queues, each with its listeners and the events posted to it, and delivers those
 * events only when ProcessEvents is called for the queue. Handles are looked up in m_Queues before
 * use, so an unknown one is reported or ignored. Callbacks and payloads are reference counted:
 * registering and posting take a reference, and removal, delivery or the end of the queue gives it
 * back. One non-recursive mutex guards the tables.
 */
#include "host/eventsystem.h"

#include "host/kanvahost.h"
#include "plin0/logging.h"
#include "plin1/functorcallback.h"

CHostEventSystem::~CHostEventSystem()
{
	for ( auto &entry : m_Queues )
		ReleaseQueue( entry.second );
}

// Gives back the references of all listeners and of events that were never delivered, then frees
// the queue. The caller must drop the map entry itself.
void CHostEventSystem::ReleaseQueue( Queue_t *pQueue )
{
	for ( Listener_t &l : pQueue->listeners )
		l.pCallback->Release();
	for ( Event_t &e : pQueue->events )
	{
		if ( e.pPayload )
			e.pPayload->Release();
	}
	delete pQueue;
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
	// The handle is the queue's address, used from here on as the map key.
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
	ReleaseQueue( it->second );
	m_Queues.erase( it );
}

void CHostEventSystem::ProcessEvents( EventQueueHandle_t hQueue )
{
	std::vector<Event_t> events;
	std::vector<Listener_t> listeners;
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		auto it = m_Queues.find( hQueue );
		if ( it == m_Queues.end() )
		{
			Warning( "EventSystem: ProcessEvents of an unknown queue %p\n", static_cast<void *>( hQueue ) );
			return;
		}
		++it->second->nProcessed;
		// The swap moves the events and their payload references into this call. Events posted by
		// a listener go into the emptied list and wait for the next ProcessEvents.
		events.swap( it->second->events );
		listeners = it->second->listeners;
		// The extra references keep the callbacks alive if a listener is unregistered or the queue
		// destroyed during delivery. A listener removed meanwhile is still called in this pass.
		for ( Listener_t &l : listeners )
			l.pCallback->AddRef();
	}
	// Listeners run outside the lock: they may post or register again.
	for ( Event_t &e : events )
	{
		for ( Listener_t &l : listeners )
		{
			if ( l.nEventId == e.nEventId )
				( *l.pCallback )( e.pPayload );
		}
		// Released only after all matching listeners have seen the payload; an event without
		// listeners just ends here.
		if ( e.pPayload )
			e.pPayload->Release();
	}
	for ( Listener_t &l : listeners )
		l.pCallback->Release();
}

uint32_t CHostEventSystem::GetEventIdByName( const char *pszName )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_EventIds.find( pszName ? pszName : "" );
	if ( it != m_EventIds.end() )
		return it->second;
	// Names are not removed, so size plus one is unused: the first name gets 1, the second 2, and
	// 0 is never given out.
	uint32_t nId = uint32_t( m_EventIds.size() ) + 1;
	m_EventIds[pszName ? pszName : ""] = nId;
	return nId;
}

void CHostEventSystem::RegisterListener( EventQueueHandle_t hQueue, uint32_t nEventId, CFunctorCallback *pCallback )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Queues.find( hQueue );
	if ( it == m_Queues.end() || !pCallback )
	{
		Warning( "EventSystem: RegisterListener on an unknown queue %p\n", static_cast<void *>( hQueue ) );
		return;
	}
	pCallback->AddRef();
	it->second->listeners.push_back( { nEventId, pCallback } );
}

void CHostEventSystem::UnregisterListener( EventQueueHandle_t hQueue, uint32_t nEventId, CFunctorCallback *pCallback )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Queues.find( hQueue );
	if ( it == m_Queues.end() || !pCallback )
		return;
	std::vector<Listener_t> &listeners = it->second->listeners;
	for ( size_t i = 0; i < listeners.size(); ++i )
	{
		// IsEqual decides, so an equal callback object will do as well as the registered one. The
		// stored one is released, and only the first match goes: a callback registered twice needs
		// two calls.
		if ( listeners[i].nEventId == nEventId && listeners[i].pCallback->IsEqual( pCallback ) )
		{
			listeners[i].pCallback->Release();
			listeners.erase( listeners.begin() + long( i ) );
			return;
		}
	}
}

void CHostEventSystem::PostEvent( EventQueueHandle_t hQueue, uint32_t nEventId, CFunctorData *pPayload )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Queues.find( hQueue );
	if ( it == m_Queues.end() )
	{
		Warning( "EventSystem: PostEvent to an unknown queue %p\n", static_cast<void *>( hQueue ) );
		return;
	}
	if ( pPayload )
		pPayload->AddRef();
	it->second->events.push_back( { nEventId, pPayload } );
}

int CHostEventSystem::ListenerCount( EventQueueHandle_t hQueue )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Queues.find( hQueue );
	return it == m_Queues.end() ? -1 : int( it->second->listeners.size() );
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
