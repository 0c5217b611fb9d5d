// The host's event system, as the module calls it: event queues that the host runs the
// listeners of when told to. The slot numbers are the host's; the placeholders keep
// the numbering of the operations the module does not call.
#pragma once

#include <cstdint>
#include "plin0/reservedslots.h"

#define EVENTSYSTEM_INTERFACE_VERSION "EventSystem001"

typedef struct EventQueue_t__ *EventQueueHandle_t;
// An event kind, found by its name; the same name always answers the same id.
typedef uint32_t EventId_t;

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
	virtual EventId_t GetEventIdByName( const char *pszName ) = 0;   // 14
	// The system takes a reference on the callback; an unregister finds the listener by
	// the callback's equality (IsEqual), not by address, and drops that reference.
	virtual void RegisterListener( EventQueueHandle_t hQueue, EventId_t nEvent, CFunctorCallback *pCallback ) = 0;     // 15
	virtual void UnregisterListener( EventQueueHandle_t hQueue, EventId_t nEvent, CFunctorCallback *pCallback ) = 0;   // 16
	// Queues the event; its listeners run with the payload at the queue's next
	// processing. The system takes a reference on the payload and drops it then.
	virtual void PostEvent( EventQueueHandle_t hQueue, EventId_t nEvent, CFunctorData *pPayload ) = 0;               // 17

protected:
	~IEventSystem() = default;
};
