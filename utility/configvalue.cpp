// Deferred configuration values: queued until the configuration system is hooked up.
#include "plin1/configvalue.h"

#include <cstddef>

#include "plin1/fatalerror.h"
#include "plin0/logging.h"
#include "plin1/plin1_interfaces.h"

// Registrations come from static constructors of other files: constant
// initialisation has the state ready before the first of them.
constinit ConfigValueBlock_t *s_pConfigValueBlocks = nullptr;
constinit bool s_bConfigValuesHookedUp = false;

void HookUpConfigValue( const char *pName, uint32_t nArg1, uint32_t nArg2,
	const ConfigValueDescription_t &description, void **ppValue )
{
	// The flag stays set after a disconnect; without the interface the value cannot be made either.
	void *pValue = g_pConfigurationSystem ? g_pConfigurationSystem->ConstructConfigValue( pName, nArg1, nArg2, &description ) : nullptr;
	if ( !pValue )
	{
		Plin1_Fatal( LOG_GENERAL, "RegisterConfigValue: Unknown error constructing config value \"%s\"!\n", pName ? pName : "" );
	}
	*ppValue = pValue;
}

void RegisterConfigValue( const char *pName, uint32_t nArg1, uint32_t nArg2,
	const ConfigValueDescription_t &description, void **ppValue )
{
	if ( s_bConfigValuesHookedUp )
	{
		HookUpConfigValue( pName, nArg1, nArg2, description, ppValue );
		return;
	}
	ConfigValueBlock_t *pBlock = s_pConfigValueBlocks;
	if ( !pBlock || pBlock->m_nCount >= CONFIG_VALUE_BLOCK_REQUESTS )
	{
		pBlock = new ConfigValueBlock_t;
		pBlock->m_nCount = 0;
		pBlock->m_pNext = s_pConfigValueBlocks;
		s_pConfigValueBlocks = pBlock;
	}
	ConfigValueRequest_t &request = pBlock->m_Requests[pBlock->m_nCount++];
	request.m_pName = pName;
	request.m_nArg1 = nArg1;
	request.m_nArg2 = nArg2;
	request.m_Description = description;
	request.m_ppValue = ppValue;
}

namespace
{
void BindQueuedConfigValues()
{
	if ( s_bConfigValuesHookedUp || !g_pConfigurationSystem )
		return;
	s_bConfigValuesHookedUp = true;
	ConfigValueBlock_t *pBlock = s_pConfigValueBlocks;
	s_pConfigValueBlocks = nullptr;
	while ( pBlock )
	{
		for ( int32_t i = 0; i < pBlock->m_nCount; ++i )
		{
			const ConfigValueRequest_t &request = pBlock->m_Requests[i];
			HookUpConfigValue( request.m_pName, request.m_nArg1, request.m_nArg2, request.m_Description, request.m_ppValue );
		}
		ConfigValueBlock_t *pNext = pBlock->m_pNext;
		delete pBlock;
		pBlock = pNext;
	}
}
} // namespace

void ConnectConfigValues()
{
	BindQueuedConfigValues();
	// The application systems call this only while the interface is connected.
	if ( !g_pConfigurationSystem )
	{
		Log_Warning( LOG_GENERAL, "ConnectConfigValues: the configuration system is not connected\n" );
		return;
	}
	g_pConfigurationSystem->ModuleConfigValuesComplete();
}

// ---- layout ----

static_assert( sizeof( ConfigValueDescription_t ) == 64 );
static_assert( offsetof( ConfigValueRequest_t, m_nArg1 ) == 8 );
static_assert( offsetof( ConfigValueRequest_t, m_Description ) == 16 );
static_assert( offsetof( ConfigValueRequest_t, m_ppValue ) == 80 );
static_assert( sizeof( ConfigValueRequest_t ) == 88 );
