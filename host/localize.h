// The host's localisation: a table of tokens and their texts, filled by the host
// (tests, samples) with AddString.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "plin1/ilocalize.h"

namespace KanvaHost
{
class CLocalize : public ILocalize
{
public:
	// pszText is UTF-8; "%s1" ... "%s9" in it name the arguments of ConstructString.
	void AddString( const char *pszToken, const char *pszText );

	const wchar_t *Find( const char *pszToken ) override;
	int ConvertANSIToUnicode( const char *pszText, wchar_t *pOutput, int nOutputSizeInBytes ) override;
	int ConvertUnicodeToANSI( const wchar_t *pszText, char *pOutput, int nOutputSizeInBytes ) override;
	void ConstructString( wchar_t *pOutput, int nOutputSizeInBytes, const wchar_t *pszFormat, int nArguments, ... ) override;
	// Writes "<localised token, or the token>: <text>" to stderr and keeps both.
	void ReportStartupError( const char *pszToken, const char *pszText ) override;
	std::string LastStartupErrorToken();
	std::string LastStartupErrorText();

private:
	std::mutex m_Mutex;
	std::map<std::string, std::wstring> m_Strings;
	std::string m_LastErrorToken, m_LastErrorText;   // entries never move: Find hands out their texts
};
} // namespace KanvaHost
