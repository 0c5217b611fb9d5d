/*
 * Records registrations so that tests can inspect them. The sets hold what is registered now, so a
 * repeated registration counts once there, while m_Calls logs each call. One mutex guards all
 * three containers.
 */
#include "host/manifestregistry.h"

#include <atomic>

void CHostManifestRegistry::RegisterModule( uint32_t *pModuleRecord )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_Modules.insert( pModuleRecord );
	m_Calls.push_back( "module+" );
}

void CHostManifestRegistry::UnregisterModule( uint32_t *pModuleRecord )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_Modules.erase( pModuleRecord );
	m_Calls.push_back( "module-" );
}

void CHostManifestRegistry::RegisterManifest( CResourceManifest *pManifest )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_Manifests.insert( pManifest );
	// A null manifest or name is logged as "?".
	m_Calls.push_back( std::string( "+" ) + ( pManifest && pManifest->m_pszName ? pManifest->m_pszName : "?" ) );
}

void CHostManifestRegistry::UnregisterManifest( CResourceManifest *pManifest )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_Manifests.erase( pManifest );
	// The name is read here, so the manifest must still exist when it is unregistered.
	m_Calls.push_back( std::string( "-" ) + ( pManifest && pManifest->m_pszName ? pManifest->m_pszName : "?" ) );
}

std::vector<std::string> CHostManifestRegistry::TakeCalls()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	std::vector<std::string> calls;
	// The swap also empties the log, so each call is handed out once.
	calls.swap( m_Calls );
	return calls;
}

void CHostManifestRegistry::StampFrame( uint32_t nFrame )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	// Writes through the stored pointers: a record must be non-null and stay alive until it is
	// unregistered. The atomic store allows for other threads reading it atomically.
	for ( uint32_t *p : m_Modules )
		std::atomic_ref<uint32_t>( *p ).store( nFrame );
}

bool CHostManifestRegistry::IsModuleRegistered( const uint32_t *pModuleRecord ) const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return m_Modules.count( const_cast<uint32_t *>( pModuleRecord ) ) != 0;
}

size_t CHostManifestRegistry::ManifestCount() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return m_Manifests.size();
}
