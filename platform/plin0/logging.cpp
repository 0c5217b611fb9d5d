// Platform logging: channels, stderr output and the test capture.
#include "plin0/logging.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/plin0_testing.h"

namespace
{

// A channel's id is its index in LogState_t::channels. Channels are never removed or reordered, so
// ids stay valid.
struct Channel_t
{
	std::string name;
	int nFlags;
	int nVerbosity;
	Color color;
};

struct LogState_t
{
	// Guards all the other members.
	std::mutex mutex;
	std::vector<Channel_t> channels;
	bool bCapture = false;
	// Matters only while capturing: true keeps captured lines off stderr.
	bool bQuiet = true;
	std::vector<PlinTestLogLine_t> captured;
};

// Built by the platform's first initialiser and never destroyed, so that logging
// works from any static initialiser or destructor, and needs no allocation to start.
alignas( LogState_t ) unsigned char s_StateStorage[sizeof( LogState_t )];
LogState_t *s_pState = nullptr;

LogState_t &State()
{
	// This test takes no lock, so the first call must come before threads can race for it;
	// Logging_StartUp makes one at load time.
	if ( !s_pState ) [[unlikely]]
		s_pState = new ( s_StateStorage ) LogState_t;
	return *s_pState;
}

// The caller holds s.mutex, as for RegisterLocked. Names match exactly, including case.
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
	// A name registered before keeps its first flags, verbosity and colour; the new values are
	// ignored.
	if ( id != INVALID_LOGGING_CHANNEL_ID )
		return id;
	s.channels.push_back( Channel_t{ pName, nFlags, nVerbosity, color } );
	return LoggingChannelID_t( s.channels.size() - 1 );
}

// Formats before taking the lock, so slow formatting does not hold up other threads. Severity is
// recorded for captures but filters nothing here.
void Emit( LoggingChannelID_t channel, int severity, const LeafCodeInfo_t *pCode, const char *pFmt, va_list args )
{
	// Short lines are formatted on the stack: a report of exhausted memory must still get out.
	char stackBuf[2048];
	va_list copy;
	// The first vsnprintf uses up its argument list, and a long line needs args again for the
	// second pass.
	va_copy( copy, args );
	int n = vsnprintf( stackBuf, sizeof( stackBuf ), pFmt, copy );
	va_end( copy );
	const char *pText = stackBuf;
	std::string longText;
	// If formatting fails, the raw format string is still reported.
	if ( n < 0 )
		pText = pFmt;
	else if ( size_t( n ) >= sizeof( stackBuf ) )
	{
		// n leaves out the terminator: 2047 characters still fit the stack buffer, 2048 do not.
		// The extra byte takes the terminator and is dropped again below.
		longText.resize( size_t( n ) + 1 );
		vsnprintf( longText.data(), longText.size(), pFmt, args );
		longText.resize( size_t( n ) );
		pText = longText.c_str();
	}

	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	// An unknown id still gets its line out, under "?". The name belongs to the channel list, so
	// it is used only while the lock is held.
	const char *pChannel = ( channel >= 0 && size_t( channel ) < s.channels.size() ) ? s.channels[channel].name.c_str() : "?";
	if ( s.bCapture )
	{
		s.captured.push_back( PlinTestLogLine_t{ pChannel, severity, pText,
			pCode && pCode->m_pszFile ? pCode->m_pszFile : "", pCode ? pCode->m_nLine : 0 } );
		if ( s.bQuiet )
			return;
	}
	if ( pCode && pCode->m_pszFile )
		fprintf( stderr, "[%s] %s(%d): %s", pChannel, pCode->m_pszFile, pCode->m_nLine, pText );
	else
		fprintf( stderr, "[%s] %s", pChannel, pText );
	// Flushed under the lock, so each line leaves whole and is not lost if the process dies next.
	// No newline is added; the message brings its own.
	fflush( stderr );
}

LoggingChannelID_t NamedChannel( const char *pName )
{
	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	return RegisterLocked( s, pName, 0, 2, Color() );
}

} // namespace

// The platform's own channels exist before anything else logs.
static LoggingChannelID_t s_GeneralChannel = INVALID_LOGGING_CHANNEL_ID;
static LoggingChannelID_t s_DeveloperChannel = INVALID_LOGGING_CHANNEL_ID;
static LoggingChannelID_t s_ConsoleChannel = INVALID_LOGGING_CHANNEL_ID;

// Priority 101 runs ahead of constructors with a higher number or none. The functions below also
// call this directly, in case they are used even earlier; the check makes repeated calls harmless.
__attribute__( ( constructor( 101 ) ) ) static void Logging_StartUp()
{
	if ( s_GeneralChannel == INVALID_LOGGING_CHANNEL_ID )
	{
		s_GeneralChannel = NamedChannel( "General" );
		s_DeveloperChannel = NamedChannel( "Developer" );
		s_ConsoleChannel = NamedChannel( "Console" );
	}
}

LoggingChannelID_t LoggingSystem_GeneralChannel()
{
	Logging_StartUp();
	return s_GeneralChannel;
}

LoggingChannelID_t LoggingSystem_RegisterLoggingChannel( const char *pName, LoggingChannelTagFunc_t tagFunc,
	int nFlags, int nVerbosity, Color color )
{
	LoggingChannelID_t id;
	{
		LogState_t &s = State();
		std::lock_guard<std::mutex> lock( s.mutex );
		// A null name registers as the empty name.
		id = RegisterLocked( s, pName ? pName : "", nFlags, nVerbosity, color );
	}
	// Called after the lock is released, because the callback may use the logging system and the
	// mutex is not recursive. It also runs when the channel already existed.
	if ( tagFunc )
		tagFunc( id );
	return id;
}

bool LoggingSystem_IsChannelEnabled( LoggingChannelID_t channel, int severity )
{
	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	// Unknown channels report disabled, although Emit would still print for them.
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

// Only looks up; an unknown name gives INVALID_LOGGING_CHANNEL_ID and registers nothing.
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

// The colour is accepted but has no effect on the output.
void LoggingSystem_Log( LoggingChannelID_t channel, int severity, Color, const char *pFmt, ... )
{
	va_list args;
	va_start( args, pFmt );
	Emit( channel, severity, nullptr, pFmt, args );
	va_end( args );
}

// Start-up runs first so that channelVar holds a real id by the time Emit's arguments are
// evaluated.
#define KANVA_MSG_FUNC( name, channelVar, severity )             \
	void name( const char *pFmt, ... )                            \
	{                                                             \
		Logging_StartUp();                                        \
		va_list args;                                             \
		va_start( args, pFmt );                                   \
		Emit( channelVar, severity, nullptr, pFmt, args );        \
		va_end( args );                                           \
	}

// These differ only in channel and severity; SeriousWarning behaves exactly like Warning.
KANVA_MSG_FUNC( Msg, s_GeneralChannel, LS_MESSAGE )
KANVA_MSG_FUNC( DevMsg, s_DeveloperChannel, LS_MESSAGE )
KANVA_MSG_FUNC( Warning, s_GeneralChannel, LS_WARNING )
KANVA_MSG_FUNC( DevWarning, s_DeveloperChannel, LS_WARNING )
KANVA_MSG_FUNC( SeriousWarning, s_GeneralChannel, LS_WARNING )
KANVA_MSG_FUNC( ConMsg, s_ConsoleChannel, LS_MESSAGE )

void PlinTest_CaptureLog( bool bOn, bool bQuiet )
{
	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	s.bCapture = bOn;
	s.bQuiet = bQuiet;
	// Switching capture off discards lines not yet taken, so a test takes its log first. Switching
	// it on again keeps what is there.
	if ( !bOn )
		s.captured.clear();
}

std::vector<PlinTestLogLine_t> PlinTest_TakeLog()
{
	LogState_t &s = State();
	std::lock_guard<std::mutex> lock( s.mutex );
	std::vector<PlinTestLogLine_t> out;
	// Swapping empties the capture in the same locked step, so no line is returned twice or lost,
	// and capturing goes on.
	out.swap( s.captured );
	return out;
}

// Empties the capture as well. Texts are joined without separators, channel names or severities.
std::string PlinTest_TakeLogText()
{
	std::string all;
	for ( const PlinTestLogLine_t &l : PlinTest_TakeLog() )
		all += l.text;
	return all;
}
