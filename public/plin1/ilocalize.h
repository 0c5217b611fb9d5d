// The host's localisation ("Localize_001"), as the module calls it: tokens looked up
// into wide text, messages built from a localised format, and conversions between
// 8-bit (UTF-8) and wide text. Buffer sizes are in bytes.
#pragma once

#define LOCALIZE_INTERFACE_VERSION "Localize_001"

class ILocalize
{
public:
	// The localised text of a token ("#Name"), or null when the token is unknown.
	virtual const wchar_t *Find( const char *pszToken ) = 0;
	// Both conversions write a terminated text and answer the bytes written.
	virtual int ConvertANSIToUnicode( const char *pszText, wchar_t *pOutput, int nOutputSizeInBytes ) = 0;
	virtual int ConvertUnicodeToANSI( const wchar_t *pszText, char *pOutput, int nOutputSizeInBytes ) = 0;
	// Builds a message from a localised format whose "%s1" ... "%s9" stand for the
	// nArguments wide-text arguments that follow.
	virtual void ConstructString( wchar_t *pOutput, int nOutputSizeInBytes, const wchar_t *pszFormat, int nArguments, ... ) = 0;
	// Shows the localised message of a start-up error token with one argument text
	// (the process ends afterwards).
	virtual void ReportStartupError( const char *pszToken, const char *pszText ) = 0;

protected:
	~ILocalize() = default;
};
