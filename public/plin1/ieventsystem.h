// The host's event system, as the module calls it: event queues that the host runs the
// listeners of when told to. The slot numbers are the host's; the placeholders keep
// the numbering of the operations the module does not call.
#pragma once

#include "plin0/reservedslots.h"

#define EVENTSYSTEM_INTERFACE_VERSION "EventSystem001"

typedef struct EventQueue_t__ *EventQueueHandle_t;

class IEventSystem
{
public:
	KANVA_RESERVED_SLOTS( 0, 11 )
	// A new queue of events; the module keeps the handle for its later calls.
	virtual EventQueueHandle_t CreateEventQueue() = 0;                 // 11
	virtual void DestroyEventQueue( EventQueueHandle_t hQueue ) = 0;   // 12
	// Runs the listeners of the events queued on the queue; they have run on return.
	virtual void ProcessEvents( EventQueueHandle_t hQueue ) = 0;       // 13

protected:
	~IEventSystem() = default;
};
