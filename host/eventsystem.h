// The host's event system: a working "EventSystem001". It hands out event queues and
// runs them when asked; it counts, per queue, how often that happened.
#pragma once

#include <map>
#include <mutex>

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

	int LiveQueueCount();
	// How often the queue was processed; -1 for a queue that is not live.
	int ProcessCount( EventQueueHandle_t hQueue );

private:
	struct Queue_t
	{
		int nProcessed = 0;
	};
	std::mutex m_Mutex;
	std::map<EventQueueHandle_t, Queue_t *> m_Queues;
};
