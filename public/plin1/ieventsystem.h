// The host's event system, as the module calls it: event queues that the host runs the
// listeners of when told to. The slot numbers are the host's; the placeholders keep
// the numbering of the operations the module does not call.
#pragma once

#include <cstdint>
#include "plin0/reservedslots.h"

#define EVENTSYSTEM_INTERFACE_VERSION "EventSystem001"

typedef struct EventQueue_t__ *EventQueueHandle_t;
class CFunctorCallback;
class CFunctorData;

class IEventSystem
{
public:
	KANVA_RESERVED_SLOTS( 0, 11 )
	// A new queue of events; the module keeps the handle for its later calls.
	virtual EventQueueHandle_t CreateEventQueue() = 0;                 // 11
	virtual void DestroyEventQueue( EventQueueHandle_t hQueue ) = 0;   // 12
	// Runs the listeners of the events queued on the queue; they have run on return.
	virtual void ProcessEvents( EventQueueHandle_t hQueue ) = 0;       // 13
	// The id of the event of this name (the same name always gives the same id).
	virtual uint32_t GetEventIdByName( const char *pszName ) = 0;      // 14
	// The queue runs the callback for every event of the id posted to it; the system
	// keeps a reference to the callback while it is registered.
	virtual void RegisterListener( EventQueueHandle_t hQueue, uint32_t nEventId, CFunctorCallback *pCallback ) = 0;     // 15
	// Removes the registered callback equal to pCallback (by the callbacks' own equality).
	virtual void UnregisterListener( EventQueueHandle_t hQueue, uint32_t nEventId, CFunctorCallback *pCallback ) = 0;   // 16
	// Queues the event; the payload is held (one reference) until the queue is processed.
	virtual void PostEvent( EventQueueHandle_t hQueue, uint32_t nEventId, CFunctorData *pPayload ) = 0;                 // 17

protected:
	~IEventSystem() = default;
};
