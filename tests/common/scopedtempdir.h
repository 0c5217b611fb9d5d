// A fresh directory under $TMPDIR (else /tmp) for one test, removed with everything
// in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class CScopedTempDir
{
public:
	explicit CScopedTempDir( const char *pszPrefix = "kanva" )
	{
		const char *pszBase = getenv( "TMPDIR" );
		std::string pattern = std::string( pszBase && *pszBase ? pszBase : "/tmp" ) + "/" + pszPrefix + "_XXXXXX";
		if ( mkdtemp( pattern.data() ) )
			m_Path = pattern;
		else
			ADD_FAILURE() << "mkdtemp failed for " << pattern;
	}
	~CScopedTempDir()
	{
		if ( !m_Path.empty() )
		{
			std::error_code ec;
			std::filesystem::remove_all( m_Path, ec );
		}
	}
	CScopedTempDir( const CScopedTempDir & ) = delete;
	CScopedTempDir &operator=( const CScopedTempDir & ) = delete;

	const std::string &Path() const { return m_Path; }
	bool IsValid() const { return !m_Path.empty(); }

private:
	std::string m_Path;
};
