// A fresh directory under $TMPDIR (else /tmp) for one test, removed with everything
// in it when the test ends. A process that ends by _exit (a check run in a fresh process)
// runs no destructor: it calls RemoveAllHeld() first. What a never-destroyed test host holds
// goes at exit.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

class CScopedTempDir
{
public:
	explicit CScopedTempDir( const char *pszPrefix = "kanva" )
	{
		const char *pszBase = getenv( "TMPDIR" );
		std::string pattern = std::string( pszBase && *pszBase ? pszBase : "/tmp" ) + "/" + pszPrefix + "_XXXXXX";
		if ( mkdtemp( pattern.data() ) )
		{
			m_Path = pattern;
			std::lock_guard<std::mutex> lock( HeldLock() );
			Held().push_back( this );
		}
		else
			ADD_FAILURE() << "mkdtemp failed for " << pattern;
	}
	~CScopedTempDir()
	{
		if ( m_Path.empty() )
			return;
		{
			std::lock_guard<std::mutex> lock( HeldLock() );
			std::vector<CScopedTempDir *> &held = Held();
			held.erase( std::remove( held.begin(), held.end(), this ), held.end() );
		}
		Remove();
	}
	CScopedTempDir( const CScopedTempDir & ) = delete;
	CScopedTempDir &operator=( const CScopedTempDir & ) = delete;

	const std::string &Path() const { return m_Path; }
	bool IsValid() const { return !m_Path.empty(); }

	// Removes every directory still held by a live instance (before an _exit).
	static void RemoveAllHeld()
	{
		std::lock_guard<std::mutex> lock( HeldLock() );
		for ( CScopedTempDir *pDir : Held() )
			pDir->Remove();
	}

private:
	void Remove() const
	{
		std::error_code ec;
		std::filesystem::remove_all( m_Path, ec );
	}
	// Never destroyed: an instance may outlive static destruction.
	static std::vector<CScopedTempDir *> &Held()
	{
		static std::vector<CScopedTempDir *> *s_pHeld = [] {
			std::atexit( RemoveAllHeld );
			return new std::vector<CScopedTempDir *>;
		}();
		return *s_pHeld;
	}
	static std::mutex &HeldLock()
	{
		static std::mutex s_Lock;
		return s_Lock;
	}

	std::string m_Path;
};
