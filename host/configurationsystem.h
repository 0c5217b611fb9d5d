// The host's configuration system ("ConfigurationSystem_001"): one value object per
// name, made on first request. Tests can make it refuse values.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plin1/iconfigurationsystem.h"

// A configuration value as the host keeps it: what its registration passed on.
struct HostConfigValue_t
{
	std::string m_Name;
	uint32_t m_nArg1;
	uint32_t m_nArg2;
	ConfigValueDescription_t m_Description;
};

class CHostConfigurationSystem final : public IConfigurationSystem
{
public:
	CHostConfigurationSystem() = default;
	~CHostConfigurationSystem() = default;
	CHostConfigurationSystem( const CHostConfigurationSystem & ) = delete;
	CHostConfigurationSystem &operator=( const CHostConfigurationSystem & ) = delete;

	void ModuleConfigValuesComplete() override;
	void *ConstructConfigValue( const char *pName, uint32_t nArg1, uint32_t nArg2,
		const ConfigValueDescription_t *pDescription ) override;

	// Serves this object from the host factory under its version name.
	void RegisterWithHost();

	// While set, every value request answers null.
	void SetRefuseValues( bool bRefuse ) { m_bRefuseValues = bRefuse; }
	int CompletionCount() const { return m_nCompletions; }
	// Names in the order they were asked for, repeats included.
	const std::vector<std::string> &RequestedNames() const { return m_RequestedNames; }
	// The value made for pName, or null.
	const HostConfigValue_t *FindValue( const char *pName ) const;

private:
	std::map<std::string, std::unique_ptr<HostConfigValue_t>> m_Values;
	std::vector<std::string> m_RequestedNames;
	int m_nCompletions = 0;
	bool m_bRefuseValues = false;
};
