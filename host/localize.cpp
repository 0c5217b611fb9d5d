#include "host/localize.h"

const char *CHostLocalize::Find( const char *pszToken )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	if ( !pszToken )
		return nullptr;
	m_Lookups.emplace_back( pszToken );
	auto it = m_Tokens.find( pszToken );
	return it == m_Tokens.end() ? nullptr : it->second.c_str();
}

void CHostLocalize::AddToken( const char *pszToken, const char *pszText )
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_Tokens[pszToken] = pszText;
}

std::vector<std::string> CHostLocalize::TakeLookups()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	std::vector<std::string> out;
	out.swap( m_Lookups );
	return out;
}
