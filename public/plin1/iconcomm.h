// The host's message channel to connected tools "KConComm001".
#pragma once

#include <cstdint>

class IConComm
{
public:
	// Sends one message; the channel takes the block (allocated with g_pMemAlloc) and frees it.
	virtual void SendMessage( uint32_t nCode, int nVersion, void *pData, uint32_t nBytes ) = 0;   // 0

protected:
	~IConComm() = default;
};

#define CONCOMM_INTERFACE_VERSION "KConComm001"
