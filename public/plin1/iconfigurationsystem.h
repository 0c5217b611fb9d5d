// The host's configuration system, as the module calls it. Slots the module does
// not call are held by reserved placeholders so that the numbering matches the host.
#pragma once

#include <cstdint>
#include "plin0/reservedslots.h"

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
	KANVA_RESERVED_SLOTS( 0, 39 )
	// The module has registered all of its values.
	virtual void ModuleConfigValuesComplete() = 0;   // 39
	KANVA_RESERVED_SLOTS( 40, 12 )
	// The value object for pName, created on first request; the two numbers and the
	// description are passed through from the registration. Null: the value cannot be made.
	virtual void *ConstructConfigValue( const char *pName, uint32_t nArg1, uint32_t nArg2,
		const ConfigValueDescription_t *pDescription ) = 0;   // 52

protected:
	~IConfigurationSystem() = default;
};
