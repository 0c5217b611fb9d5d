// The process command line: taken from /proc/self/cmdline at first use.
#include "plin0/commandline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plin0/kstring.h"
#include "platform/testing/plin0_testing.h"

namespace
{

class CCommandLine final : public ICommandLine
{
public:
	CCommandLine() { LoadFromProcess(); }

	// Splits at blanks, except inside a token that starts with a quote: game -map "a b" gives
	// game, -map and a b. A quote further into a token is an ordinary character, an unclosed one
	// runs to the end of the text, and "" gives an empty parameter. Null is treated as empty text.
	void CreateCmdLine( const char *pszCommandLine ) override
	{
		std::lock_guard<std::recursive_mutex> lock( m_Mutex );
		m_Parms.clear();
		const char *p = pszCommandLine ? pszCommandLine : "";
		while ( *p )
		{
			while ( *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' )
				++p;
			if ( !*p )
				break;
			std::string tok;
			if ( *p == '"' )
			{
				++p;
				while ( *p && *p != '"' )
					tok += *p++;
				if ( *p == '"' )
					++p;
			}
			else
			{
				while ( *p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' )
					tok += *p++;
			}
			m_Parms.push_back( tok );
		}
		Rebuild();
	}

	void CreateCmdLine( int argc, char **argv ) override
	{
		std::lock_guard<std::recursive_mutex> lock( m_Mutex );
		m_Parms.clear();
		for ( int i = 0; i < argc; ++i )
			m_Parms.emplace_back( argv[i] ? argv[i] : "" );
		Rebuild();
	}

	const char *GetCmdLine() const override { return m_Joined.c_str(); }

	// Clears the value first, so a caller sees null both when the name is absent and when no value
	// follows it. Returned pointers refer to the stored parameters and last only until the list
	// changes.
	const char *CheckParm( const char *pszName, const char **ppszValue, int ) const override
	{
		std::lock_guard<std::recursive_mutex> lock( m_Mutex );
		if ( ppszValue )
			*ppszValue = nullptr;
		int i = FindParm( pszName );
		if ( !i )
			return nullptr;
		if ( ppszValue && size_t( i + 1 ) < m_Parms.size() && !IsOption( m_Parms[i + 1] ) )
			*ppszValue = m_Parms[i + 1].c_str();
		return m_Parms[i].c_str();
	}

	bool HasParm( const char *pszName ) const override { return FindParm( pszName ) != 0; }

	const char *ParmValue( const char *pszName, const char *pszDefault ) const override
	{
		std::lock_guard<std::recursive_mutex> lock( m_Mutex );
		int i = FindParm( pszName );
		if ( !i || size_t( i + 1 ) >= m_Parms.size() || IsOption( m_Parms[i + 1] ) )
			return pszDefault;
		return m_Parms[i + 1].c_str();
	}

	int ParmValue( const char *pszName, int nDefault ) const override
	{
		const char *v = ParmValue( pszName, (const char *)nullptr );
		if ( !v )
			return nDefault;
		char *end = nullptr;
		// Base 0 lets the prefix choose the radix: 0x10 gives 16 and 010 gives 8. Trailing text is
		// ignored, so 12abc gives 12; the default is used only when no digits can be read.
		long n = strtol( v, &end, 0 );
		return ( end == v ) ? nDefault : int( n );
	}

	float ParmValue( const char *pszName, float flDefault ) const override
	{
		const char *v = ParmValue( pszName, (const char *)nullptr );
		if ( !v )
			return flDefault;
		char *end = nullptr;
		float f = strtof( v, &end );
		return ( end == v ) ? flDefault : f;
	}

	int ParmCount() const override { return int( m_Parms.size() ); }

	// Answers an index, with 0 meaning not found. The search therefore starts at 1, and the
	// parameter at index 0, normally the program name, is never matched.
	int FindParm( const char *pszName ) const override
	{
		if ( !pszName )
			return 0;
		std::lock_guard<std::recursive_mutex> lock( m_Mutex );
		for ( size_t i = 1; i < m_Parms.size(); ++i )
			if ( K_stricmp_fast( m_Parms[i].c_str(), pszName ) == 0 )
				return int( i );
		return 0;
	}

	const char *GetParm( int nIndex ) const override
	{
		std::lock_guard<std::recursive_mutex> lock( m_Mutex );
		if ( nIndex < 0 || size_t( nIndex ) >= m_Parms.size() )
			return "";
		return m_Parms[nIndex].c_str();
	}

	void AppendParm( const char *pszName, const char *pszValue ) override
	{
		std::lock_guard<std::recursive_mutex> lock( m_Mutex );
		// Fills index 0, which FindParm skips; without it the first appended name could not be
		// found.
		if ( m_Parms.empty() )
			m_Parms.emplace_back( "" );
		m_Parms.emplace_back( pszName );
		if ( pszValue )
			m_Parms.emplace_back( pszValue );
		Rebuild();
	}

	void RemoveParm( const char *pszName ) override
	{
		std::lock_guard<std::recursive_mutex> lock( m_Mutex );
		int i;
		// Searches afresh after each erase because the indices shift. Removing -w from game -w 640
		// -w -h first drops -w 640, then the second -w alone, as -h is an option, and leaves game
		// -h.
		while ( ( i = FindParm( pszName ) ) != 0 )
		{
			size_t n = ( size_t( i + 1 ) < m_Parms.size() && !IsOption( m_Parms[i + 1] ) ) ? 2 : 1;
			m_Parms.erase( m_Parms.begin() + i, m_Parms.begin() + i + long( n ) );
		}
		Rebuild();
	}

private:
	// A leading sign marks an option, so a negative number such as -5 is never taken as the value
	// of the name before it.
	static bool IsOption( const std::string &s ) { return !s.empty() && ( s[0] == '-' || s[0] == '+' ); }

	void LoadFromProcess()
	{
		FILE *f = fopen( "/proc/self/cmdline", "rb" );
		if ( !f )
			return;
		std::string all;
		char buf[4096];
		size_t n;
		while ( ( n = fread( buf, 1, sizeof( buf ), f ) ) > 0 )
			all.append( buf, n );
		fclose( f );
		size_t start = 0;
		for ( size_t i = 0; i < all.size(); ++i )
		{
			// Each argument ends with a zero byte, so two zeros in a row yield an empty argument,
			// which keeps its place in the list.
			if ( all[i] == 0 )
			{
				m_Parms.push_back( all.substr( start, i - start ) );
				start = i + 1;
			}
		}
		Rebuild();
	}

	// Joins with single spaces and does not restore quotes, so a parameter containing blanks would
	// split if the result were parsed again. Must run after every change to m_Parms to keep the
	// two in step.
	void Rebuild()
	{
		m_Joined.clear();
		for ( size_t i = 0; i < m_Parms.size(); ++i )
		{
			if ( i )
				m_Joined += ' ';
			m_Joined += m_Parms[i];
		}
	}

	// Recursive because methods that hold it call others that take it again, as CheckParm does
	// with FindParm.
	mutable std::recursive_mutex m_Mutex;
	std::vector<std::string> m_Parms;
	std::string m_Joined;
};

CCommandLine &Instance()
{
	static CCommandLine *s_pCommandLine = new CCommandLine;
	return *s_pCommandLine;
}

} // namespace

ICommandLine *CommandLine()
{
	return &Instance();
}

void PlinTest_SetCommandLine( const char *pszCommandLine )
{
	// The first token lands at index 0, so the text needs a program name ahead of any option that
	// is to be found.
	Instance().CreateCmdLine( pszCommandLine );
}
