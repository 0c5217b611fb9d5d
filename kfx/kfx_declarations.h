// What the FEATURES and the program declaration parsers read alike: the walk over a
// masked source line by line, the reading of a rule line, and the tokens and numbers
// of a declaration. Private to the shader-file library.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kfx/kfx_combos.h"
#include "kfx/kfx_shadersource.h"
#include "kfx_bufferio.h"
#include "plin0/kstring.h"

namespace kfxdecl
{
inline bool IsBlank( char c ) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd( char c ) { return !c || c == '\r' || c == '\n'; }
inline bool HasPrefix( const char *p, const char *pszPrefix ) { return strncmp( p, pszPrefix, strlen( pszPrefix ) ) == 0; }

// A token ends at the first of these.
constexpr const char *kTokenEnd = "=\t ();,\r\n<>";

inline size_t TokenLength( const char *p ) { return strcspn( p, kTokenEnd ); }

inline std::string Token( const char *p, size_t nMax )
{
	const size_t n = TokenLength( p );
	return std::string( p, n < nMax ? n : nMax );
}

// A decimal integer at p (after optional tabs and blanks) in int32 range.
inline bool ReadInt( const char *p, int32_t *pnValue, const char **ppEnd = nullptr )
{
	while ( IsBlank( *p ) )
		++p;
	if ( !( *p == '-' || *p == '+' || ( *p >= '0' && *p <= '9' ) ) )
		return false;
	errno = 0;
	char *pEnd = nullptr;
	const long long n = strtoll( p, &pEnd, 10 );
	if ( pEnd == p || errno == ERANGE || n < INT32_MIN || n > INT32_MAX )
		return false;
	*pnValue = int32_t( n );
	if ( ppEnd )
		*ppEnd = pEnd;
	return true;
}

// Hands every line of a masked source to fnLine, from its first character after tabs
// and blanks; stops, answering false, at the first line fnLine refuses.
template <typename FnLine>
bool ForEachDeclarationLine( char *pText, FnLine &&fnLine )
{
	for ( char *p = pText; p && *p; p = NextLine( p ) )
	{
		if ( !fnLine( SkipBlanks( p ) ) )
			return false;
	}
	return true;
}

// One declaration error, formatted as printf would, logged whole as a single message.
inline void LogDeclarationErrorV( const char *pFmt, va_list args )
{
	char text[1024];
	K_vsnprintf( text, sizeof( text ), pFmt, args );
	KfxLogError( "%s", text );
}

// Logs the error and resets the shader file data; answers false.
inline bool FailAndReset( KfxShaderFileData_t &data, const char *pFmt, ... ) KANVA_PRINTF( 2, 3 );
inline bool FailAndReset( KfxShaderFileData_t &data, const char *pFmt, ... )
{
	va_list args;
	va_start( args, pFmt );
	LogDeclarationErrorV( pFmt, args );
	va_end( args );
	ResetShaderFileData( data );
	return false;
}

// A rule line into rule; a bad rule also resets the shader file data, as every
// declaration error does.
inline bool ParseRuleOrReset( KfxShaderFileData_t &data, KfxComboRule_t &rule, KfxProgramData_t *pProgram, const char *pLine, uint32_t nKind )
{
	if ( ParseComboRule( data, rule, pProgram, pLine, nKind ) )
		return true;
	ResetShaderFileData( data );
	return false;
}
} // namespace kfxdecl
