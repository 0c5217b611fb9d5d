/*
 * Hands out aligned heap blocks and keeps a map from each live block's address to its description
 * and requested size. A release is honoured only for an address in that map; others are counted
 * and warned about. One mutex guards the map, the last description, the counter and the failure
 * switch, but the destructor takes no lock, so other threads must be done by then.
 */
#include "host/asyncfilesystem.h"

#include <cstdlib>

#include "plin0/logging.h"

CHostAsyncFileSystem::~CHostAsyncFileSystem()
{
	for ( auto &block : m_Blocks )
		free( block.first );
}

void *CHostAsyncFileSystem::AllocateBuffer( uint32_t nBytes, const char *pszDescription, uint32_t nAlignment )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	// Stored before the checks below, so refused requests are remembered too.
	m_LastDescription = pszDescription ? pszDescription : "";
	if ( m_bFail )
		return nullptr;
	size_t nAlign = nAlignment < sizeof( void * ) ? sizeof( void * ) : nAlignment;
	// Refuses alignments that are not powers of two: 24 & 23 is 16, so 24 gives null.
	if ( nAlign & ( nAlign - 1 ) )
		return nullptr;
	// aligned_alloc wants a multiple of the alignment, and a zero-byte block is still a block.
	size_t nSize = ( size_t( nBytes ) + nAlign - 1 ) / nAlign * nAlign;
	// 100 bytes aligned to 64 take 128; zero bytes take 64.
	void *p = aligned_alloc( nAlign, nSize ? nSize : nAlign );
	if ( p )
		m_Blocks[p] = { m_LastDescription, nBytes };
	return p;
}

void CHostAsyncFileSystem::ReleaseBuffer( void *pBuffer )
{
	if ( !pBuffer )
		return;
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Blocks.find( pBuffer );
	if ( it == m_Blocks.end() )
	{
		++m_nForeignReleases;
		Warning( "AsyncFileSystem: release of a buffer it did not hand out (%p)\n", pBuffer );
		return;
	}
	// Freed and erased under one lock, or another thread could be given this address and lose its
	// new entry.
	free( pBuffer );
	m_Blocks.erase( it );
}

int CHostAsyncFileSystem::LiveBufferCount() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return int( m_Blocks.size() );
}

int CHostAsyncFileSystem::ForeignReleaseCount() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return m_nForeignReleases;
}

std::string CHostAsyncFileSystem::DescriptionOf( const void *pBuffer ) const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Blocks.find( const_cast<void *>( pBuffer ) );
	return it != m_Blocks.end() ? it->second.m_Description : std::string();
}

std::string CHostAsyncFileSystem::LastDescription() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return m_LastDescription;
}

void CHostAsyncFileSystem::FailAllocations( bool bFail )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_bFail = bFail;
}

const char *CHostAsyncFileSystem::GetErrorText( int nError )
{
	switch ( nError )
	{
	case 0: return "FSASYNC_OK";
	case HOST_ASYNC_ERR_FILEOPEN: return "FSASYNC_ERR_FILEOPEN";
	case HOST_ASYNC_ERR_READING: return "FSASYNC_ERR_READING";
	case HOST_ASYNC_ERR_ALLOC: return "FSASYNC_ERR_ALLOC";
	default: return "FSASYNC_ERR_UNKNOWN";
	}
}
