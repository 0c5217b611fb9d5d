// Configuration values declared before the configuration system is connected:
// requests are queued and bound when an application system initialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include "plin1/iconfigurationsystem.h"

struct ConfigValueRequest_t
{
	const char *m_pName;   // not copied
	uint32_t m_nArg1;
	uint32_t m_nArg2;
	ConfigValueDescription_t m_Description;
	void **m_ppValue;      // receives the bound value
};

#define CONFIG_VALUE_BLOCK_REQUESTS 100

// Queued requests fill a block in order; the newest block heads the chain.
struct ConfigValueBlock_t
{
	int32_t m_nCount;
	ConfigValueRequest_t m_Requests[CONFIG_VALUE_BLOCK_REQUESTS];
	ConfigValueBlock_t *m_pNext;
};

// Binds at once once the values are hooked up; queues the request before that.
void RegisterConfigValue( const char *pName, uint32_t nArg1, uint32_t nArg2,
	const ConfigValueDescription_t &description, void **ppValue );
// Asks the configuration system for the value and stores it at ppValue; a value
// that cannot be made is fatal.
void HookUpConfigValue( const char *pName, uint32_t nArg1, uint32_t nArg2,
	const ConfigValueDescription_t &description, void **ppValue );
// Binds the queued requests (once the configuration system is connected), then
// tells the configuration system that the module's values are complete.
void ConnectConfigValues();

// Module-wide state, from load to unload.
extern ConfigValueBlock_t *s_pConfigValueBlocks;
extern bool s_bConfigValuesHookedUp;
