// The process command line.
#pragma once

#include "plin0/plin0_api.h"

class ICommandLine
{
public:
	virtual void CreateCmdLine( const char *pszCommandLine ) = 0;
	virtual void CreateCmdLine( int argc, char **argv ) = 0;
	virtual const char *GetCmdLine() const = 0;

	// Presence test: answers the option's own text when pszName is present, else null.
	// nUnused is kept for the platform's calling form and is ignored.
	virtual const char *CheckParm( const char *pszName, const char **ppszValue = nullptr, int nUnused = 0 ) const = 0;
	virtual bool HasParm( const char *pszName ) const = 0;

	// Value of "-name value"; the default when absent or when no value follows.
	virtual const char *ParmValue( const char *pszName, const char *pszDefault = nullptr ) const = 0;
	virtual int ParmValue( const char *pszName, int nDefault ) const = 0;
	virtual float ParmValue( const char *pszName, float flDefault ) const = 0;

	virtual int ParmCount() const = 0;
	virtual int FindParm( const char *pszName ) const = 0;   // index, 0 when absent
	virtual const char *GetParm( int nIndex ) const = 0;

	virtual void AppendParm( const char *pszName, const char *pszValue ) = 0;
	virtual void RemoveParm( const char *pszName ) = 0;

protected:
	~ICommandLine() = default;
};

PLIN0_API ICommandLine *CommandLine();
