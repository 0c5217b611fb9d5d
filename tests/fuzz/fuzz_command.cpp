// Fuzzes the console command tokenizer and the console variables' value
// setters, which take what a user types.
//
// Input: a flag byte, then lines. With flag 1 the first line is the break set
// (instead of the default one). The first line after it is the variable's
// default value; each further line is a command, tokenized and run by a
// console command, and each of its arguments is set as the variable's value as
// text, then as the float, the integer and the colour read from it. Flags 2 and 4 give the variable a lower
// and an upper bound (taken from the arguments of the first command), flag 8
// keeps it from storing its text.
//
// A tokenized command keeps its arguments within its buffers, tokenizes the
// same again from its own text and from its arguments text in place; a variable
// holds a finite value, stores the text it was given when nothing bounds it,
// and shows its change callbacks the text it had before.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "platform/testing/plin0_testing.h"
#include "plin0/kstring.h"
#include "plin1/characterset.h"
#include "plin1/command.h"
#include "plin1/convar.h"

namespace
{
// The variable's text before the change under way, for the change callback.
std::string g_PreviousText;
int g_nCallbacks = 0;

void OnChange( IConVar *pVar, const char *pOldValue, float )
{
	++g_nCallbacks;
	if ( !pVar || !pOldValue || g_PreviousText != pOldValue )
		FUZZ_FAIL();
}

// The command a console command runs with is the one it was given.
const CCommand *g_pRunning = nullptr;
void OnCommand( const CCommand &command )
{
	if ( &command != g_pRunning )
		FUZZ_FAIL();
	( void )strlen( command.ArgS() );
}

std::vector<std::string> SplitLines( const char *pData, size_t nSize )
{
	std::vector<std::string> lines;
	size_t nStart = 0;
	while ( nStart <= nSize )
	{
		const char *pEnd = static_cast<const char *>( memchr( pData + nStart, '\n', nSize - nStart ) );
		size_t nEnd = pEnd ? size_t( pEnd - pData ) : nSize;
		lines.emplace_back( pData + nStart, nEnd - nStart );
		if ( !pEnd )
			break;
		nStart = nEnd + 1;
	}
	return lines;
}

std::vector<std::string> Arguments( const CCommand &command )
{
	std::vector<std::string> args;
	for ( int i = 0; i < command.ArgC(); ++i )
		args.emplace_back( command.Arg( i ) );
	return args;
}

void CheckCommand( const CCommand &command, bool bTokenized, const char *pszText, const characterset_t *pBreakSet,
	bool bWithArgumentsOnly )
{
	int nArgC = command.ArgC();
	if ( nArgC < 0 || nArgC > CCommand::COMMAND_MAX_ARGC || ( !bTokenized && nArgC != 0 ) )
		FUZZ_FAIL();
	if ( ( command.ArgV() == nullptr ) != ( nArgC == 0 ) )
		FUZZ_FAIL();
	size_t nTextLen = strlen( command.GetCommandString() );
	if ( nTextLen > size_t( CCommand::COMMAND_MAX_TEXT_LENGTH ) )
		FUZZ_FAIL();
	if ( size_t( command.ArgSOffset() ) > nTextLen || strlen( command.ArgS() ) > nTextLen )
		FUZZ_FAIL();
	// Arguments and their terminators share one buffer.
	size_t nArgBytes = 0;
	for ( int i = 0; i < nArgC; ++i )
		nArgBytes += strlen( command.Arg( i ) ) + 1;
	if ( nArgBytes > size_t( CCommand::COMMAND_MAX_LENGTH ) )
		FUZZ_FAIL();
	if ( bTokenized && nArgC > 0 && strcmp( command.GetCommandString(), pszText ) != 0 )
		FUZZ_FAIL();

	// The command's own text tokenizes to the same arguments.
	CCommand again;
	again.Tokenize( command.GetCommandString(), pBreakSet );
	if ( Arguments( again ) != Arguments( command ) )
		FUZZ_FAIL();

	// The arguments text, tokenized where it lies in the command's own buffer,
	// gives what a copy of it gives.
	std::string argsText = command.ArgS();
	CCommand fromCopy;
	bool bCopyOk = fromCopy.Tokenize( argsText.c_str(), pBreakSet );
	CCommand inPlace;
	inPlace.Tokenize( command.GetCommandString(), pBreakSet );
	bool bInPlaceOk = inPlace.Tokenize( inPlace.ArgS(), pBreakSet );
	if ( bCopyOk != bInPlaceOk || Arguments( fromCopy ) != Arguments( inPlace ) )
		FUZZ_FAIL();

	if ( !pBreakSet || pBreakSet == CCommand::DefaultBreakSet() )
	{
		CCommand copy( command );
		if ( Arguments( copy ) != Arguments( command ) )
			FUZZ_FAIL();
	}
	if ( bWithArgumentsOnly )
	{
		CCommand argsOnly( COMMAND_ARGUMENTS_ONLY, command );
		CheckCommand( argsOnly, argsOnly.ArgC() > 0, argsOnly.GetCommandString(), nullptr, false );
	}

	// Built back from its arguments, a command holds them all or none.
	std::vector<const char *> argv;
	for ( int i = 0; i < nArgC; ++i )
		argv.push_back( command.Arg( i ) );
	CCommand built( nArgC, argv.empty() ? nullptr : argv.data() );
	if ( built.ArgC() != 0 && Arguments( built ) != Arguments( command ) )
		FUZZ_FAIL();
	for ( int i = 0; i < nArgC; ++i )
	{
		const char *pValue = command.FindValueAfter( command.Arg( i ) );
		if ( i > 0 && !pValue )
			FUZZ_FAIL();
		command.FindIntAfter( command.Arg( i ), -1 );
	}
}

void CheckVariable( const ConVar &var, bool bBounded, bool bNeverAsString, const char *pszGiven )
{
	if ( !std::isfinite( var.GetFloat() ) || !var.GetString() )
		FUZZ_FAIL();
	if ( pszGiven && !bBounded && !bNeverAsString && strcmp( var.GetString(), pszGiven ) != 0 )
		FUZZ_FAIL();
	var.GetInt();
	var.GetBool();
	var.GetColor();
}

void SetText( ConVar &var, const char *pszText, bool bBounded, bool bNeverAsString )
{
	g_PreviousText = var.GetString();
	var.SetValue( pszText );
	CheckVariable( var, bBounded, bNeverAsString, pszText );
	ConVar_PrintDescription( &var );
}

void SetOthers( ConVar &var, const char *pszText, bool bBounded, bool bNeverAsString )
{
	// A console text never holds an infinite value; the float setter is the host's.
	float flValue = strtof( pszText, nullptr );
	if ( std::isfinite( flValue ) )
	{
		g_PreviousText = var.GetString();
		var.SetValue( flValue );
		CheckVariable( var, bBounded, bNeverAsString, nullptr );
	}
	g_PreviousText = var.GetString();
	var.SetValue( K_atoi( pszText ) );
	CheckVariable( var, bBounded, bNeverAsString, nullptr );
	g_PreviousText = var.GetString();
	var.SetValue( Color( uint32_t( strtoul( pszText, nullptr, 0 ) ) ) );
	CheckVariable( var, bBounded, bNeverAsString, nullptr );
}
} // namespace

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	// Overlong commands and infinite values are reported; keep the output quiet.
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize < 1 || nSize > 65536 )
		return 0;
	uint8_t nFlags = pData[0];
	std::vector<std::string> lines = SplitLines( reinterpret_cast<const char *>( pData + 1 ), nSize - 1 );
	size_t nLine = 0;

	characterset_t breakSet;
	const characterset_t *pBreakSet = nullptr;
	if ( nFlags & 1 )
	{
		BuildCharacterSet( &breakSet, lines[nLine++].c_str() );
		pBreakSet = &breakSet;
	}
	std::string defaultValue = nLine < lines.size() ? lines[nLine++] : std::string();

	std::vector<CCommand> commands( lines.size() > nLine ? lines.size() - nLine : 0 );
	for ( size_t i = 0; i < commands.size(); ++i )
	{
		const std::string &text = lines[nLine + i];
		bool bTokenized = commands[i].Tokenize( text.c_str(), pBreakSet );
		if ( bTokenized && strlen( text.c_str() ) > size_t( CCommand::COMMAND_MAX_TEXT_LENGTH ) )
			FUZZ_FAIL();
		CheckCommand( commands[i], bTokenized, text.c_str(), pBreakSet, true );
	}

	bool bMin = ( nFlags & 2 ) != 0;
	bool bMax = ( nFlags & 4 ) != 0;
	bool bNeverAsString = ( nFlags & 8 ) != 0;
	// Bounds are the host's own numbers, so always finite.
	float flMin = commands.empty() ? 0.0f : strtof( commands[0].Arg( 0 ), nullptr );
	float flMax = commands.empty() ? 0.0f : strtof( commands[0].Arg( 1 ), nullptr );
	if ( !std::isfinite( flMin ) )
		flMin = 0.0f;
	if ( !std::isfinite( flMax ) )
		flMax = 0.0f;
	int64_t nVarFlags = FCVAR_UNLINKED | ( bNeverAsString ? FCVAR_NEVER_AS_STRING : 0 );

	{
		ConCommand console( "fuzz_command", OnCommand, "fuzzed", FCVAR_UNLINKED );
		for ( const CCommand &command : commands )
		{
			g_pRunning = &command;
			console.RunCommand( CCommandContext(), command );
		}
		g_pRunning = nullptr;
		ConVar_PrintDescription( &console );
	}

	g_nCallbacks = 0;
	{
		ConVar var( "fuzz_var", defaultValue.c_str(), nVarFlags, "fuzzed", bMin, flMin, bMax, flMax, OnChange );
		CheckVariable( var, true, bNeverAsString, nullptr );
		for ( const CCommand &command : commands )
		{
			for ( int i = 0; i < command.ArgC(); ++i )
			{
				SetText( var, command.Arg( i ), bMin || bMax, bNeverAsString );
				SetOthers( var, command.Arg( i ), bMin || bMax, bNeverAsString );
			}
			if ( command.ArgC() > 1 )
				SetText( var, command.ArgS(), bMin || bMax, bNeverAsString );
		}
		g_PreviousText = var.GetString();
		var.ResetToDefault();
		CheckVariable( var, bMin || bMax, bNeverAsString, defaultValue.c_str() );
	}

	// The placeholder behind an unknown name takes no value.
	ConVarRef missing( "fuzz_missing_var", true );
	if ( missing.IsValid() )
		FUZZ_FAIL();
	const std::string before = missing.GetString();
	for ( const CCommand &command : commands )
	{
		if ( command.ArgC() > 0 )
			missing.SetValue( command.Arg( 0 ) );
	}
	if ( before != missing.GetString() )
		FUZZ_FAIL();
	PlinTest_TakeLog();
	return 0;
}
