// The host's configuration system, as the module calls it. Slots the module does
// not call are held by reserved placeholders so that the numbering matches the host.
#pragma once

#include <cstdint>

#define CONFIGURATIONSYSTEM_INTERFACE_VERSION "ConfigurationSystem_001"

// How a configuration value is stored and presented; only the configuration system
// interprets it, the module passes it on unchanged.
struct ConfigValueDescription_t
{
	uint32_t m_nWords[15] = {};
	int32_t m_nLastWord = -1;
};

class IConfigurationSystem
{
public:
	virtual void Reserved00() = 0;
	virtual void Reserved01() = 0;
	virtual void Reserved02() = 0;
	virtual void Reserved03() = 0;
	virtual void Reserved04() = 0;
	virtual void Reserved05() = 0;
	virtual void Reserved06() = 0;
	virtual void Reserved07() = 0;
	virtual void Reserved08() = 0;
	virtual void Reserved09() = 0;
	virtual void Reserved10() = 0;
	virtual void Reserved11() = 0;
	virtual void Reserved12() = 0;
	virtual void Reserved13() = 0;
	virtual void Reserved14() = 0;
	virtual void Reserved15() = 0;
	virtual void Reserved16() = 0;
	virtual void Reserved17() = 0;
	virtual void Reserved18() = 0;
	virtual void Reserved19() = 0;
	virtual void Reserved20() = 0;
	virtual void Reserved21() = 0;
	virtual void Reserved22() = 0;
	virtual void Reserved23() = 0;
	virtual void Reserved24() = 0;
	virtual void Reserved25() = 0;
	virtual void Reserved26() = 0;
	virtual void Reserved27() = 0;
	virtual void Reserved28() = 0;
	virtual void Reserved29() = 0;
	virtual void Reserved30() = 0;
	virtual void Reserved31() = 0;
	virtual void Reserved32() = 0;
	virtual void Reserved33() = 0;
	virtual void Reserved34() = 0;
	virtual void Reserved35() = 0;
	virtual void Reserved36() = 0;
	virtual void Reserved37() = 0;
	virtual void Reserved38() = 0;
	// The module has registered all of its values.
	virtual void ModuleConfigValuesComplete() = 0;   // 39
	virtual void Reserved40() = 0;
	virtual void Reserved41() = 0;
	virtual void Reserved42() = 0;
	virtual void Reserved43() = 0;
	virtual void Reserved44() = 0;
	virtual void Reserved45() = 0;
	virtual void Reserved46() = 0;
	virtual void Reserved47() = 0;
	virtual void Reserved48() = 0;
	virtual void Reserved49() = 0;
	virtual void Reserved50() = 0;
	virtual void Reserved51() = 0;
	// The value object for pName, created on first request; the two numbers and the
	// description are passed through from the registration. Null: the value cannot be made.
	virtual void *ConstructConfigValue( const char *pName, uint32_t nArg1, uint32_t nArg2,
		const ConfigValueDescription_t *pDescription ) = 0;   // 52

protected:
	~IConfigurationSystem() = default;
};
