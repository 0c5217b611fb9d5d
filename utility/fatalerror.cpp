/*
 * Formats the reason, logs it on the channel if errors are enabled there, writes a minidump where
 * the platform collects them, then exits with code 1.
 */
#include "plin1/fatalerror.h"

#include <cstdarg>
#include <cstdio>

void Plin1_FatalError( LoggingChannelID_t channel, const LeafCodeInfo_t &code, const char *pFmt, ... )
{
	char reason[512];
	va_list args;
	va_start( args, pFmt );
	va_list copy;
	// Formatting uses up a va_list, so the copy leaves args unread for the logger.
	va_copy( copy, args );
	vsnprintf( reason, sizeof( reason ), pFmt, copy );
	va_end( copy );
	if ( LoggingSystem_IsChannelEnabled( channel, LS_ERROR ) )
		LoggingSystem_LogV( channel, LS_ERROR, &code, pFmt, args );
	va_end( args );
	if ( Plat_ShouldCollectMiniDumpsForFatalErrors() )
		Plat_WriteMiniDump( reason );
	Plat_ExitProcess( 1 );
}
