// The host's handle utilities "ResourceHandleUtils001": reference reports of
// handle records and their release, recorded for tests, and the type of a handle.
#pragma once

#include <map>
#include <mutex>
#include <tuple>

#include "resourcefile/iresourcesystem.h"

class CHostResourceHandleUtils final : public IResourceHandleUtils
{
public:
	void ReleaseResourceHandleRecord( ResourceBindingBase_t *pHandle ) override;
	void AddTrackedReference( ResourceBindingBase_t *pHandle, int nKind, uint64_t nTag ) override;
	void RemoveTrackedReference( ResourceBindingBase_t *pHandle, int nKind, uint64_t nTag ) override;
	// The type is the resource name's extension.
	ResourceType_t GetResourceTypeOfHandle( const ResourceBindingBase_t *pHandle ) override;

	// Test controls.
	int ReleaseCount( const ResourceBindingBase_t *pHandle ) const;
	int TotalReleaseCount() const;
	// Releases of records whose count was not zero.
	int BadReleaseCount() const;
	// Tracked references added and not yet removed (of one kind, or of all with -1).
	int OpenTrackedReferences( int nKind = -1 ) const;
	int TrackedReferenceReports() const;
	// Tracked references of one tag added and not yet removed.
	int OpenTrackedReferencesOfTag( uint64_t nTag ) const;
	void Reset();

private:
	mutable std::mutex m_Mutex;
	std::map<const ResourceBindingBase_t *, int> m_Releases;
	std::map<std::tuple<const ResourceBindingBase_t *, int, uint64_t>, int> m_Tracked;
	int m_nBadReleases = 0;
	int m_nReports = 0;
};
