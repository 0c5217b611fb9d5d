// Connecting the module to the host's interfaces: the table of known interface
// names, the record of which pointers a connection filled, and the callbacks that
// run after every connection.
#pragma once

#include <cstdint>
#include "plin1/interface.h"

// One row of the known-interface table: the version name asked of the host's
// factory and the module-wide pointer that takes the answer.
struct InterfaceGlobals_t
{
	const char *m_pInterfaceName;
	void **m_ppGlobal;
};

// A pointer that a connection filled, with the connect level at which it was first filled.
struct InterfaceConnectionRecord_t
{
	void **m_ppGlobal;
	int32_t m_nConnectLevel;
};

#define KNOWN_INTERFACE_COUNT 134
#define INTERFACE_CONNECTION_RECORD_COUNT ( KNOWN_INTERFACE_COUNT + 1 )

// Module-wide connection state, from load to unload.
extern const InterfaceGlobals_t g_KnownInterfaces[KNOWN_INTERFACE_COUNT];
extern InterfaceConnectionRecord_t s_InterfaceConnections[INTERFACE_CONNECTION_RECORD_COUNT];
extern int32_t s_nRegistrationCount;   // records in use
extern int32_t s_nConnectLevel;        // connections not yet matched by a disconnect

// The library's entries for the application systems' Connect and Disconnect.
void ConnectPlin1Interfaces( CreateInterfaceFn *pFactoryList, int nFactoryCount );
void DisconnectPlin1Interfaces();

// Fills the known pointers from the factories, then runs the post-connect callbacks.
void ConnectInterfaces( CreateInterfaceFn *pFactoryList, int nFactoryCount );
// Clears the pointers filled at the connect level being left.
void DisconnectInterfaces();
// Asks factory again for the rows named pInterfaceName (every row when null),
// then runs the post-connect callbacks.
void ReconnectInterface( CreateInterfaceFn factory, const char *pInterfaceName );

// Work to run after the next connection, registered by static objects while the
// library loads. Callbacks run in ascending priority (compared as signed values),
// at equal priority in registration order.
class CPostConnectCallback
{
public:
	explicit CPostConnectCallback( uint32_t nPriority );

	// Answers 1 to run again after the next connection; any other answer retires the callback.
	virtual int OnPostConnect() = 0;

	CPostConnectCallback *m_pNext;
	uint32_t m_nPriority;
	uint32_t m_nSequence;   // registration number

protected:
	// A pending callback must outlive the pending list: static objects do.
	~CPostConnectCallback() = default;
};

// Pending callbacks, newest first; the count is also the next sequence number.
extern CPostConnectCallback *s_pPostConnectCallbacks;
extern int32_t s_nPostConnectCallbackCount;
