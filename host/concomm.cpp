/*
 * Gathers sent messages in a locked list, which TakeMessages empties in one swap, so each message
 * is taken once.
 */
#include "host/concomm.h"

#include "plin0/memalloc.h"

void CHostConComm::SendMessage( uint32_t nCode, int nVersion, void *pData, uint32_t nBytes )
{
	Message_t message{ nCode, nVersion, {} };
	if ( pData )
	{
		const auto *p = static_cast<const uint8_t *>( pData );
		message.m_Bytes.assign( p, p + nBytes );
		// The bytes are copied first; the block must come from g_pMemAlloc and is gone afterwards.
		g_pMemAlloc->Free( pData );
	}
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_Messages.push_back( std::move( message ) );
}

std::vector<CHostConComm::Message_t> CHostConComm::TakeMessages()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	std::vector<Message_t> messages;
	messages.swap( m_Messages );
	return messages;
}
