/*
 * Counts what is reported about handle records, without freeing or changing them. Releases are
 * counted by record, tracked references by record, kind and tag, and the query methods sum over
 * those maps. All counters share m_Mutex and grow until Reset clears them.
 */
#include "host/resourcehandleutils.h"

#include <atomic>
#include <cstring>

#include "plin0/logging.h"

void CHostResourceHandleUtils::ReleaseResourceHandleRecord( ResourceBindingBase_t *pHandle )
{
	if ( !pHandle )
		return;
	// Read atomically, since other threads may be changing the count. A release is expected at 0;
	// any other value counts as a bad release as well as a release.
	int nCount = std::atomic_ref<int32_t>( pHandle->m_nRefCount ).load();
	std::lock_guard<std::mutex> lock( m_Mutex );
	++m_Releases[pHandle];
	if ( nCount != 0 )
	{
		++m_nBadReleases;
		Warning( "ResourceHandleUtils: release of %s with %d references left\n", ResourceBindingName( pHandle ), nCount );
	}
}

void CHostResourceHandleUtils::AddTrackedReference( ResourceBindingBase_t *pHandle, int nKind, uint64_t nTag )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	++m_Tracked[{ pHandle, nKind, nTag }];
	++m_nReports;
}

void CHostResourceHandleUtils::RemoveTrackedReference( ResourceBindingBase_t *pHandle, int nKind, uint64_t nTag )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	// The entry stays at 0 after a matched pair, and a removal without an addition leaves -1.
	--m_Tracked[{ pHandle, nKind, nTag }];
	++m_nReports;
}

int CHostResourceHandleUtils::ReleaseCount( const ResourceBindingBase_t *pHandle ) const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Releases.find( pHandle );
	return it != m_Releases.end() ? it->second : 0;
}

int CHostResourceHandleUtils::TotalReleaseCount() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	int n = 0;
	for ( auto &r : m_Releases )
		n += r.second;
	return n;
}

int CHostResourceHandleUtils::BadReleaseCount() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return m_nBadReleases;
}

int CHostResourceHandleUtils::OpenTrackedReferences( int nKind ) const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	int n = 0;
	for ( auto &t : m_Tracked )
	{
		// A negative nKind sums all kinds. The result is a net sum, so an entry of -1 cancels one
		// of 1.
		if ( nKind < 0 || std::get<1>( t.first ) == nKind )
			n += t.second;
	}
	return n;
}

int CHostResourceHandleUtils::TrackedReferenceReports() const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return m_nReports;
}

void CHostResourceHandleUtils::Reset()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_Releases.clear();
	m_Tracked.clear();
	m_nBadReleases = 0;
	m_nReports = 0;
}

int CHostResourceHandleUtils::OpenTrackedReferencesOfTag( uint64_t nTag ) const
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	int n = 0;
	for ( auto &t : m_Tracked )
	{
		// The tag is the third part of the key; handles and kinds are summed together.
		if ( std::get<2>( t.first ) == nTag )
			n += t.second;
	}
	return n;
}

ResourceType_t CHostResourceHandleUtils::GetResourceTypeOfHandle( const ResourceBindingBase_t *pHandle )
{
	const char *pszName = ResourceBindingName( pHandle );
	const char *pszDot = strrchr( pszName, '.' );
	const char *pszSlash = strrchr( pszName, '/' );
	// A dot before the last slash belongs to a directory: "a.b/c" has no type, while "a/b.c" gives
	// the type made from "c".
	if ( !pszDot || ( pszSlash && pszSlash > pszDot ) )
		return RESOURCE_TYPE_NONE;
	return MakeResourceType( pszDot + 1 );
}
