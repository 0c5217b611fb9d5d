// The host's resource manifest registry "ResourceManifestRegistry001": the
// modules and manifests registered, in call order, for tests.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "resourcefile/resourcemanifest.h"

class CHostManifestRegistry final : public IResourceManifestRegistry
{
public:
	void RegisterModule( uint32_t *pModuleRecord ) override;
	void UnregisterModule( uint32_t *pModuleRecord ) override;
	void RegisterManifest( CResourceManifest *pManifest ) override;
	void UnregisterManifest( CResourceManifest *pManifest ) override;

	// Test controls: the calls as "module+", "module-", "+name", "-name"; the frame
	// stamped into every registered module record.
	std::vector<std::string> TakeCalls();
	void StampFrame( uint32_t nFrame );
	bool IsModuleRegistered( const uint32_t *pModuleRecord ) const;
	size_t ManifestCount() const;

private:
	mutable std::mutex m_Mutex;
	std::set<uint32_t *> m_Modules;
	std::set<CResourceManifest *> m_Manifests;
	std::vector<std::string> m_Calls;
};
