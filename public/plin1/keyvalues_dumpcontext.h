// Receivers of KeyValues::Dump: one call per block opened, per value and per
// block closed. A false answer ends the dump.
#pragma once

class KeyValues;

class IKeyValuesDumpContext
{
public:
	virtual bool BeginKey( KeyValues *pKey, int nIndentLevel ) = 0;     // 0
	virtual bool WriteValue( KeyValues *pValue, int nIndentLevel ) = 0;   // 1
	virtual bool EndKey( KeyValues *pKey, int nIndentLevel ) = 0;       // 2

protected:
	~IKeyValuesDumpContext() = default;
};

// The dump as indented text: "name {", "name value" lines and "}", two blanks
// per level, handed to WriteText.
class IKeyValuesDumpContextAsText : public IKeyValuesDumpContext
{
public:
	bool BeginKey( KeyValues *pKey, int nIndentLevel ) override;
	bool WriteValue( KeyValues *pValue, int nIndentLevel ) override;
	bool EndKey( KeyValues *pKey, int nIndentLevel ) override;
	virtual bool WriteIndent( int nIndentLevel );
	virtual bool WriteText( const char *pszText ) = 0;

protected:
	~IKeyValuesDumpContextAsText() = default;
};

// The text dump as messages: Msg at developer level 0 or below, else DevMsg.
// Nothing is printed while the console variable "developer" is below the level.
class CKeyValuesDumpContextAsDevMsg : public IKeyValuesDumpContextAsText
{
public:
	explicit CKeyValuesDumpContextAsDevMsg( int nDeveloperLevel = 1 ) : m_nDeveloperLevel( nDeveloperLevel ) {}

	bool BeginKey( KeyValues *pKey, int nIndentLevel ) override;
	bool WriteText( const char *pszText ) override;

private:
	int m_nDeveloperLevel;
};
