// The host's message channel "KConComm001": keeps the messages it is sent, bytes
// and all, for tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "plin1/iconcomm.h"

class CHostConComm final : public IConComm
{
public:
	struct Message_t
	{
		uint32_t m_nCode;
		int m_nVersion;
		std::vector<uint8_t> m_Bytes;
	};

	void SendMessage( uint32_t nCode, int nVersion, void *pData, uint32_t nBytes ) override;

	std::vector<Message_t> TakeMessages();

private:
	std::mutex m_Mutex;
	std::vector<Message_t> m_Messages;
};
