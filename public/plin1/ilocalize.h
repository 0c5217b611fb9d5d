// The host's localisation "Localize_001": the text of a token.
#pragma once

#define LOCALIZE_INTERFACE_VERSION "Localize_001"

class ILocalize
{
public:
	// The localised text of a token such as "#OpenGL_UnableToStartGame"; null when unknown.
	virtual const char *Find( const char *pszToken ) = 0;   // 0

protected:
	~ILocalize() = default;
};
