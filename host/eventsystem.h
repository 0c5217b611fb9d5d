// The host's event system: a working "EventSystem001". It hands out event queues and
// runs them when asked; it counts, per queue, how often that happened.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plin1/ieventsystem.h"

class CHostEventSystem final : public IEventSystem
{
public:
	CHostEventSystem() = default;
	~CHostEventSystem();
	CHostEventSystem( const CHostEventSystem & ) = delete;
	CHostEventSystem &operator=( const CHostEventSystem & ) = delete;

	// Serves this system as "EventSystem001" through the host factory, or stops serving it.
	void Install();
	void Uninstall();

	EventQueueHandle_t CreateEventQueue() override;
	void DestroyEventQueue( EventQueueHandle_t hQueue ) override;
	void ProcessEvents( EventQueueHandle_t hQueue ) override;
	uint32_t GetEventIdByName( const char *pszName ) override;
	void RegisterListener( EventQueueHandle_t hQueue, uint32_t nEventId, CFunctorCallback *pCallback ) override;
	void UnregisterListener( EventQueueHandle_t hQueue, uint32_t nEventId, CFunctorCallback *pCallback ) override;
	void PostEvent( EventQueueHandle_t hQueue, uint32_t nEventId, CFunctorData *pPayload ) override;

	int LiveQueueCount();
	// How often the queue was processed; -1 for a queue that is not live.
	int ProcessCount( EventQueueHandle_t hQueue );
	// Listeners registered on a live queue (-1 for a queue that is not live).
	int ListenerCount( EventQueueHandle_t hQueue );

private:
	struct Listener_t
	{
		uint32_t nEventId;
		CFunctorCallback *pCallback;   // one reference held
	};
	struct Event_t
	{
		uint32_t nEventId;
		CFunctorData *pPayload;   // one reference held
	};
	struct Queue_t
	{
		int nProcessed = 0;
		std::vector<Listener_t> listeners;
		std::vector<Event_t> events;
	};
	static void ReleaseQueue( Queue_t *pQueue );
	std::mutex m_Mutex;
	std::map<EventQueueHandle_t, Queue_t *> m_Queues;
	std::map<std::string, uint32_t> m_EventIds;
};
