/*
 * Answers modules' requests for configuration values and records them, so the requests can be
 * looked at afterwards. RegisterWithHost puts the object in the host factory.
 */
#include "host/configurationsystem.h"

#include "host/kanvahost.h"

void CHostConfigurationSystem::ModuleConfigValuesComplete()
{
	++m_nCompletions;
}

void *CHostConfigurationSystem::ConstructConfigValue( const char *pName, uint32_t nArg1, uint32_t nArg2,
	const ConfigValueDescription_t *pDescription )
{
	if ( !pName )
		return nullptr;
	// Noted before the refusal check, so refused names are listed too.
	m_RequestedNames.emplace_back( pName );
	if ( m_bRefuseValues )
		return nullptr;
	std::unique_ptr<HostConfigValue_t> &pValue = m_Values[pName];
	// Only the first request fills the value; later ones get the same pointer and their arguments
	// are ignored.
	if ( !pValue )
	{
		pValue = std::make_unique<HostConfigValue_t>();
		pValue->m_Name = pName;
		pValue->m_nArg1 = nArg1;
		pValue->m_nArg2 = nArg2;
		if ( pDescription )
			pValue->m_Description = *pDescription;
	}
	return pValue.get();
}

void CHostConfigurationSystem::RegisterWithHost()
{
	KanvaHost::RegisterInterface( CONFIGURATIONSYSTEM_INTERFACE_VERSION, static_cast<IConfigurationSystem *>( this ) );
}

const HostConfigValue_t *CHostConfigurationSystem::FindValue( const char *pName ) const
{
	auto it = m_Values.find( pName );
	return it == m_Values.end() ? nullptr : it->second.get();
}
