// Assertions, process end and debugger support of the platform library.
#pragma once

#include "plin0/plin0_api.h"

// One static record per assertion site.
struct AssertSiteInfo_t
{
	bool m_bSilenced;
	const char *m_pszFile;
	const char *m_pszFunction;
	const char *m_pszCondition;
	int m_nLine;
};

// Reports a failed assertion; answers true when the caller should break into the debugger.
PLIN0_API bool AssertMsg_ConditionFailed( AssertSiteInfo_t &site, const char *pFmt, ... ) KANVA_PRINTF( 2, 3 );

KANVA_NORETURN PLIN0_API void Plat_ExitProcess( int nCode );
PLIN0_API bool Plat_ShouldCollectMiniDumpsForFatalErrors();
// Requests a crash dump of the running process (answers whether one was written).
PLIN0_API bool Plat_WriteMiniDump( const char *pszReason );
PLIN0_API bool Plat_IsInDebugSessionRaw();
PLIN0_API void Plat_DebugString( const char *psz );
PLIN0_API void Plat_DebugPrint( const char *pFmt, ... ) KANVA_PRINTF( 1, 2 );
PLIN0_API void Plat_DebugBreak();

#define DebuggerBreak() Plat_DebugBreak()

#define AssertMsg( cond, ... )                                                                  \
	do {                                                                                         \
		if ( !( cond ) ) [[unlikely]] {                                                          \
			static AssertSiteInfo_t s_Site = { false, __FILE__, __func__, #cond, __LINE__ };     \
			if ( !s_Site.m_bSilenced && AssertMsg_ConditionFailed( s_Site, __VA_ARGS__ ) )       \
				DebuggerBreak();                                                                 \
		}                                                                                        \
	} while ( 0 )

#define Assert( cond ) AssertMsg( cond, "%s", #cond )
