// A console command line split into arguments.
#pragma once

#include <cstdint>
#include "plin1/characterset.h"

// Tag of the constructor that keeps only the arguments after the command name.
enum CommandArgumentsOnly_t
{
	COMMAND_ARGUMENTS_ONLY,
};

class CCommand
{
public:
	enum
	{
		COMMAND_MAX_ARGC = 64,
		COMMAND_MAX_LENGTH = 512,
		// Longest command text that is accepted (the copy keeps its terminator).
		COMMAND_MAX_TEXT_LENGTH = COMMAND_MAX_LENGTH - 2,
	};

	CCommand();
	// Builds the command from separate arguments (a null argument is the empty
	// text). Arguments beyond the buffers leave the command empty, with a warning.
	CCommand( int nArgC, const char **ppArgV );
	// Both re-tokenize the other's command text with the default set.
	CCommand( const CCommand &other );
	CCommand &operator=( const CCommand &other );
	// Tokenizes the other's text after its command name; empty when it has none.
	CCommand( CommandArgumentsOnly_t, const CCommand &other );

	// Null pBreakSet selects the default set "{}()':".
	bool Tokenize( const char *pCommand, const characterset_t *pBreakSet = nullptr );
	void Clear();

	int ArgC() const { return m_nArgc; }
	const char **ArgV() const { return m_nArgc ? const_cast<const char **>( m_ppArgv ) : nullptr; }
	// The text of all arguments after the command name, unparsed.
	const char *ArgS() const { return m_nArgv0Size ? &m_pArgSBuffer[m_nArgv0Size] : ""; }
	const char *GetCommandString() const { return m_nArgc ? m_pArgSBuffer : ""; }
	const char *Arg( int nIndex ) const { return ( nIndex < 0 || nIndex >= m_nArgc ) ? "" : m_ppArgv[nIndex]; }
	const char *operator[]( int nIndex ) const { return Arg( nIndex ); }
	// Where the arguments text begins in the command text (0 when there is none).
	int ArgSOffset() const { return m_nArgv0Size; }

	static int MaxCommandLength() { return COMMAND_MAX_TEXT_LENGTH; }
	static const characterset_t *DefaultBreakSet();

	// The argument after the first of arguments 1..ArgC()-1 that equals pName
	// (letter case ignored); "" when that match is the last argument; null when
	// there is no match.
	const char *FindValueAfter( const char *pName ) const;
	int FindIntAfter( const char *pName, int nDefaultVal ) const;

private:
	void Reset();

	int32_t m_nArgc;
	int32_t m_nArgv0Size;
	char m_pArgSBuffer[COMMAND_MAX_LENGTH];
	char m_pArgvBuffer[COMMAND_MAX_LENGTH];
	const char *m_ppArgv[COMMAND_MAX_ARGC];

	friend struct CCommandLayoutCheck;
};
