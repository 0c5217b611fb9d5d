// Platform logging: named channels, severities and the older message functions.
#pragma once

#include <cstdarg>
#include "plin0/plin0_api.h"

typedef int LoggingChannelID_t;
#define INVALID_LOGGING_CHANNEL_ID ( -1 )

enum LoggingSeverity_t
{
	LS_DETAILED = 0,   // detail traces
	LS_MESSAGE = 1,    // information
	LS_WARNING = 2,
	LS_ASSERT = 3,
	LS_ERROR = 4,      // errors; always carry a code location
	LS_HIGHEST_SEVERITY = 5,
};

// Packed RGBA colour of a channel or a line.
struct Color
{
	Color() : m_Raw( 0 ) {}
	explicit Color( uint32_t raw ) : m_Raw( raw ) {}
	Color( int r, int g, int b, int a = 255 )
		: m_Raw( uint32_t( r & 0xff ) | uint32_t( g & 0xff ) << 8 | uint32_t( b & 0xff ) << 16 | uint32_t( a & 0xff ) << 24 ) {}
	uint32_t GetRawColor() const { return m_Raw; }
	uint32_t m_Raw;
};

// Where a message comes from.
struct LeafCodeInfo_t
{
	const char *m_pszFile;
	int m_nLine;
	const char *m_pszFunction;
};

#define LOG_CODE_LOCATION LeafCodeInfo_t{ __FILE__, __LINE__, __func__ }

typedef void ( *LoggingChannelTagFunc_t )( LoggingChannelID_t channel );

// Logging to LOG_GENERAL carries the fatal errors of shared containers and helpers.
#define LOG_GENERAL ( LoggingSystem_GeneralChannel() )

PLIN0_API LoggingChannelID_t LoggingSystem_GeneralChannel();

// Registers a channel (or answers the existing one of that name).
PLIN0_API LoggingChannelID_t LoggingSystem_RegisterLoggingChannel( const char *pName, LoggingChannelTagFunc_t tagFunc,
	int nFlags, int nVerbosity, Color color );
PLIN0_API bool LoggingSystem_IsChannelEnabled( LoggingChannelID_t channel, int severity );
PLIN0_API const char *LoggingSystem_GetChannelName( LoggingChannelID_t channel );
PLIN0_API LoggingChannelID_t LoggingSystem_FindChannel( const char *pName );

PLIN0_API void LoggingSystem_Log( LoggingChannelID_t channel, int severity, const char *pFmt, ... ) KANVA_PRINTF( 3, 4 );
PLIN0_API void LoggingSystem_Log( LoggingChannelID_t channel, int severity, const LeafCodeInfo_t &code, const char *pFmt, ... ) KANVA_PRINTF( 4, 5 );
PLIN0_API void LoggingSystem_Log( LoggingChannelID_t channel, int severity, Color color, const char *pFmt, ... ) KANVA_PRINTF( 4, 5 );
PLIN0_API void LoggingSystem_LogV( LoggingChannelID_t channel, int severity, const LeafCodeInfo_t *pCode, const char *pFmt, va_list args );

// The older message functions.
PLIN0_API void Msg( const char *pFmt, ... ) KANVA_PRINTF( 1, 2 );
PLIN0_API void DevMsg( const char *pFmt, ... ) KANVA_PRINTF( 1, 2 );
PLIN0_API void Warning( const char *pFmt, ... ) KANVA_PRINTF( 1, 2 );
PLIN0_API void DevWarning( const char *pFmt, ... ) KANVA_PRINTF( 1, 2 );
PLIN0_API void SeriousWarning( const char *pFmt, ... ) KANVA_PRINTF( 1, 2 );
PLIN0_API void ConMsg( const char *pFmt, ... ) KANVA_PRINTF( 1, 2 );

// Declares and registers a module channel at load.
#define DEFINE_LOGGING_CHANNEL_NO_TAGS( varName, channelName, ... ) \
	LoggingChannelID_t varName = LoggingSystem_RegisterLoggingChannel( channelName, nullptr, 0, 2, ##__VA_ARGS__ )
#define DECLARE_LOGGING_CHANNEL( varName ) extern LoggingChannelID_t varName

// Logs only when the channel is enabled for the severity (the format arguments are not evaluated otherwise).
#define Log_Msg( channel, ... ) do { if ( LoggingSystem_IsChannelEnabled( channel, LS_MESSAGE ) ) LoggingSystem_Log( channel, LS_MESSAGE, __VA_ARGS__ ); } while ( 0 )
#define Log_Detailed( channel, ... ) do { if ( LoggingSystem_IsChannelEnabled( channel, LS_DETAILED ) ) LoggingSystem_Log( channel, LS_DETAILED, __VA_ARGS__ ); } while ( 0 )
#define Log_Warning( channel, ... ) do { if ( LoggingSystem_IsChannelEnabled( channel, LS_WARNING ) ) LoggingSystem_Log( channel, LS_WARNING, __VA_ARGS__ ); } while ( 0 )
#define Log_Error( channel, ... ) do { if ( LoggingSystem_IsChannelEnabled( channel, LS_ERROR ) ) LoggingSystem_Log( channel, LS_ERROR, LOG_CODE_LOCATION, __VA_ARGS__ ); } while ( 0 )
