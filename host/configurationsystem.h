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

	void Reserved00() override {}
	void Reserved01() override {}
	void Reserved02() override {}
	void Reserved03() override {}
	void Reserved04() override {}
	void Reserved05() override {}
	void Reserved06() override {}
	void Reserved07() override {}
	void Reserved08() override {}
	void Reserved09() override {}
	void Reserved10() override {}
	void Reserved11() override {}
	void Reserved12() override {}
	void Reserved13() override {}
	void Reserved14() override {}
	void Reserved15() override {}
	void Reserved16() override {}
	void Reserved17() override {}
	void Reserved18() override {}
	void Reserved19() override {}
	void Reserved20() override {}
	void Reserved21() override {}
	void Reserved22() override {}
	void Reserved23() override {}
	void Reserved24() override {}
	void Reserved25() override {}
	void Reserved26() override {}
	void Reserved27() override {}
	void Reserved28() override {}
	void Reserved29() override {}
	void Reserved30() override {}
	void Reserved31() override {}
	void Reserved32() override {}
	void Reserved33() override {}
	void Reserved34() override {}
	void Reserved35() override {}
	void Reserved36() override {}
	void Reserved37() override {}
	void Reserved38() override {}
	void Reserved40() override {}
	void Reserved41() override {}
	void Reserved42() override {}
	void Reserved43() override {}
	void Reserved44() override {}
	void Reserved45() override {}
	void Reserved46() override {}
	void Reserved47() override {}
	void Reserved48() override {}
	void Reserved49() override {}
	void Reserved50() override {}
	void Reserved51() override {}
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
