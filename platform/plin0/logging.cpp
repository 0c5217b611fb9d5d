// Platform logging: channels, stderr output and the test capture.
#include "logging.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plin0_testing.h"

namespace
{

struct Channel_t
{
	std::string name;
	int nFlags;
	int nVerbosity;
	Color color;
};

struct LogState_t
{
	std::mutex mutex;
	std::vector<Channel_t> channels;
	bool bCapture = false;
	bool bQuiet = true;
	std::vector<PlinTestLogLine_t> captured;
};

LogState_t &State()
{
	static LogState_t *s_pState = new LogState_t;   // lives to the very end of the process
	return *s_pState;
}

LoggingChannelID_t FindLocked( LogState_t &s, const char *pName )
{
	for ( size_t i = 0; i < s.channels.size(); ++i )
		if ( s.channels[i].name == pName )
			return LoggingChannelID_t( i );
	return INVALID_LOGGING_CHANNEL_ID;
}

LoggingChannelID_t RegisterLocked( LogState_t &s, const char *pName, int nFlags, int nVerbosity, Color color )
{
	LoggingChannelID_t id = FindLocked( s, pName );
	if ( id != INVALID_LOGGING_CHANNEL_ID )
		return id;
	s.channels.push_back( Channel_t{ pName, nFlags, nVerbosity, color } );
	return LoggingChannelID_t( s.channels.size() - 1 );
}

void Emit( LoggingChannelID_t channel, int severity, const LeafCodeInfo_t *pCode, const char *pFmt, va_list args )
{
	char stackBuf[2048];
	va_list copy;
	va_copy( copy, args );
	int n = vsnprintf( stackBuf, sizeof( stackBuf ), pFmt, copy );
	va_end( copy );
	std::string text;
	if ( n < 0 )
		text = pFmt;
	else if ( size_t( n ) < sizeof( stackBuf ) )
		text.assign( stackBuf, size_t( n ) );
	else
	{
		text.resize( size_t( n ) + 1 );
		vsnprintf( text.data(), text.size(), pFmt, args );
		text.resize( size_t( n ) );
	}

	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	std::string channelName = ( channel >= 0 && size_t( channel ) < s.channels.size() ) ? s.channels[channel].name : "?";
	if ( s.bCapture )
	{
		s.captured.push_back( PlinTestLogLine_t{ channelName, severity, text,
			pCode && pCode->m_pszFile ? pCode->m_pszFile : "", pCode ? pCode->m_nLine : 0 } );
		if ( s.bQuiet )
			return;
	}
	if ( pCode && pCode->m_pszFile )
		fprintf( stderr, "[%s] %s(%d): %s", channelName.c_str(), pCode->m_pszFile, pCode->m_nLine, text.c_str() );
	else
		fprintf( stderr, "[%s] %s", channelName.c_str(), text.c_str() );
	fflush( stderr );
}

LoggingChannelID_t NamedChannel( const char *pName )
{
	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	return RegisterLocked( s, pName, 0, 2, Color() );
}

} // namespace

LoggingChannelID_t LoggingSystem_GeneralChannel()
{
	static LoggingChannelID_t s_General = NamedChannel( "General" );
	return s_General;
}

LoggingChannelID_t LoggingSystem_RegisterLoggingChannel( const char *pName, LoggingChannelTagFunc_t tagFunc,
	int nFlags, int nVerbosity, Color color )
{
	LoggingChannelID_t id;
	{
		LogState_t &s = State();
		std::lock_guard<std::mutex> lock( s.mutex );
		id = RegisterLocked( s, pName ? pName : "", nFlags, nVerbosity, color );
	}
	if ( tagFunc )
		tagFunc( id );
	return id;
}

bool LoggingSystem_IsChannelEnabled( LoggingChannelID_t channel, int severity )
{
	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	if ( channel < 0 || size_t( channel ) >= s.channels.size() )
		return false;
	// Verbosity 2 (the usual registration) shows information and above; detail
	// traces need verbosity 3 or more, or a capturing test.
	if ( severity >= LS_MESSAGE )
		return true;
	return s.bCapture || s.channels[channel].nVerbosity >= 3;
}

const char *LoggingSystem_GetChannelName( LoggingChannelID_t channel )
{
	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	if ( channel < 0 || size_t( channel ) >= s.channels.size() )
		return nullptr;
	return s.channels[channel].name.c_str();
}

LoggingChannelID_t LoggingSystem_FindChannel( const char *pName )
{
	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	return FindLocked( s, pName );
}

void LoggingSystem_LogV( LoggingChannelID_t channel, int severity, const LeafCodeInfo_t *pCode, const char *pFmt, va_list args )
{
	Emit( channel, severity, pCode, pFmt, args );
}

void LoggingSystem_Log( LoggingChannelID_t channel, int severity, const char *pFmt, ... )
{
	va_list args;
	va_start( args, pFmt );
	Emit( channel, severity, nullptr, pFmt, args );
	va_end( args );
}

void LoggingSystem_Log( LoggingChannelID_t channel, int severity, const LeafCodeInfo_t &code, const char *pFmt, ... )
{
	va_list args;
	va_start( args, pFmt );
	Emit( channel, severity, &code, pFmt, args );
	va_end( args );
}

void LoggingSystem_Log( LoggingChannelID_t channel, int severity, Color, const char *pFmt, ... )
{
	va_list args;
	va_start( args, pFmt );
	Emit( channel, severity, nullptr, pFmt, args );
	va_end( args );
}

#define KANVA_MSG_FUNC( name, channelName, severity )            \
	void name( const char *pFmt, ... )                            \
	{                                                             \
		static LoggingChannelID_t s_Channel = NamedChannel( channelName ); \
		va_list args;                                             \
		va_start( args, pFmt );                                   \
		Emit( s_Channel, severity, nullptr, pFmt, args );         \
		va_end( args );                                           \
	}

KANVA_MSG_FUNC( Msg, "General", LS_MESSAGE )
KANVA_MSG_FUNC( DevMsg, "Developer", LS_MESSAGE )
KANVA_MSG_FUNC( Warning, "General", LS_WARNING )
KANVA_MSG_FUNC( DevWarning, "Developer", LS_WARNING )
KANVA_MSG_FUNC( SeriousWarning, "General", LS_WARNING )
KANVA_MSG_FUNC( ConMsg, "Console", LS_MESSAGE )

void PlinTest_CaptureLog( bool bOn, bool bQuiet )
{
	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	s.bCapture = bOn;
	s.bQuiet = bQuiet;
	if ( !bOn )
		s.captured.clear();
}

std::vector<PlinTestLogLine_t> PlinTest_TakeLog()
{
	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	std::vector<PlinTestLogLine_t> out;
	out.swap( s.captured );
	return out;
}

std::string PlinTest_TakeLogText()
{
	std::string all;
	for ( const PlinTestLogLine_t &l : PlinTest_TakeLog() )
		all += l.text;
	return all;
}
