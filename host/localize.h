// The host's localisation "Localize_001": tokens with the texts given to it, and
// the tokens asked for, for tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plin1/ilocalize.h"

class CHostLocalize final : public ILocalize
{
public:
	const char *Find( const char *pszToken ) override;

	void AddToken( const char *pszToken, const char *pszText );
	std::vector<std::string> TakeLookups();

private:
	std::mutex m_Mutex;
	std::map<std::string, std::string> m_Tokens;
	std::vector<std::string> m_Lookups;
};
