/*
 * Holds wide texts by token and converts between UTF-8 and wide characters. AddString and Find
 * both pass the token through Key, so "#Title" and "Title" reach the same entry.
 * ReportStartupError uses that table to show a readable message and keeps the raw strings for the
 * two getters. m_Mutex guards the table and the kept strings; the conversions and ConstructString
 * use no shared state.
 */
#include "host/localize.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plin0/kstring.h"

namespace KanvaHost
{
namespace
{
// The token without its leading '#'.
std::string Key( const char *pszToken )
{
	return pszToken[0] == '#' ? pszToken + 1 : pszToken;
}
} // namespace

void CLocalize::AddString( const char *pszToken, const char *pszText )
{
	// Valid UTF-8 has no more code points than bytes, so this many elements are enough. Both
	// arguments must be non-null.
	std::vector<wchar_t> wide( strlen( pszText ) + 1 );
	K_UTF8ToUTF32( pszText, wide.data(), int( wide.size() ), K_UNICODE_POLICY_ALLOW_TRUNCATION );
	std::lock_guard<std::mutex> lock( m_Mutex );
	m_Strings[Key( pszToken )] = wide.data();
}

const wchar_t *CLocalize::Find( const char *pszToken )
{
	if ( !pszToken )
		return nullptr;
	std::lock_guard<std::mutex> lock( m_Mutex );
	auto it = m_Strings.find( Key( pszToken ) );
	// Map nodes do not move, so the pointer stays good while other tokens are added; adding the
	// same token again replaces the text behind it.
	return it == m_Strings.end() ? nullptr : it->second.c_str();
}

int CLocalize::ConvertANSIToUnicode( const char *pszText, wchar_t *pOutput, int nOutputSizeInBytes )
{
	// The size comes in bytes: with a 4-byte wchar_t, 10 bytes give 2 elements.
	int nElements = nOutputSizeInBytes / int( sizeof( wchar_t ) );
	if ( !pOutput || nElements < 1 )
		return 0;
	int nWritten = K_UTF8ToUTF32( pszText ? pszText : "", pOutput, nElements, K_UNICODE_POLICY_ALLOW_TRUNCATION );
	return nWritten * int( sizeof( wchar_t ) );
}

int CLocalize::ConvertUnicodeToANSI( const wchar_t *pszText, char *pOutput, int nOutputSizeInBytes )
{
	if ( !pOutput || nOutputSizeInBytes < 1 )
		return 0;
	return K_UTF32ToUTF8( pszText ? pszText : L"", pOutput, nOutputSizeInBytes, K_UNICODE_POLICY_ALLOW_TRUNCATION );
}

void CLocalize::ConstructString( wchar_t *pOutput, int nOutputSizeInBytes, const wchar_t *pszFormat, int nArguments, ... )
{
	int nElements = nOutputSizeInBytes / int( sizeof( wchar_t ) );
	if ( !pOutput || nElements < 1 )
		return;
	std::vector<const wchar_t *> arguments;
	va_list args;
	va_start( args, nArguments );
	// Every extra argument must be a const wchar_t pointer, and nArguments must not exceed the
	// number passed.
	for ( int i = 0; i < nArguments; ++i )
		arguments.push_back( va_arg( args, const wchar_t * ) );
	va_end( args );

	std::wstring out;
	for ( const wchar_t *p = pszFormat ? pszFormat : L""; *p; ++p )
	{
		// "%s2 of %s1" with "a" and "b" gives "b of a". An index without an argument, or with a
		// null one, adds nothing; other '%' sequences are copied as they are.
		if ( p[0] == L'%' && p[1] == L's' && p[2] >= L'1' && p[2] <= L'9' )
		{
			int nIndex = int( p[2] - L'1' );
			if ( nIndex < int( arguments.size() ) && arguments[nIndex] )
				out += arguments[nIndex];
			// The loop's own ++p takes the third character.
			p += 2;
			continue;
		}
		out += *p;
	}
	size_t nCopy = std::min( out.size(), size_t( nElements - 1 ) );
	out.copy( pOutput, nCopy );
	pOutput[nCopy] = 0;
}
void CLocalize::ReportStartupError( const char *pszToken, const char *pszText )
{
	std::string token = pszToken ? pszToken : "";
	std::string text = pszText ? pszText : "";
	std::string shown = token;
	// Find locks m_Mutex itself, so it has to run before the lock below.
	if ( const wchar_t *pLocalised = Find( token.c_str() ) )
	{
		char utf8[1024];
		ConvertUnicodeToANSI( pLocalised, utf8, int( sizeof( utf8 ) ) );
		shown = utf8;
	}
	{
		std::lock_guard<std::mutex> lock( m_Mutex );
		m_LastErrorToken = token;
		m_LastErrorText = text;
	}
	fprintf( stderr, "%s: %s\n", shown.c_str(), text.c_str() );
}

std::string CLocalize::LastStartupErrorToken()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return m_LastErrorToken;
}

std::string CLocalize::LastStartupErrorText()
{
	std::lock_guard<std::mutex> lock( m_Mutex );
	return m_LastErrorText;
}
} // namespace KanvaHost
