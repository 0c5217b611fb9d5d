// The default answers for condition symbols, and the module's evaluator.
#include "plin1/keyvalues_condition.h"

#include "plin0/ikeyvaluessystem.h"
#include "plin0/kstring.h"
#include "plin0/logging.h"
#include "plin0/platform.h"

namespace
{
enum FixedAnswer_t
{
	ANSWER_TRUE,
	ANSWER_FALSE,
	ANSWER_WINXP,
	ANSWER_HIGHDPI,
};

struct FixedSymbol_t
{
	const char *m_pszName;
	FixedAnswer_t m_Answer;
};

// Fixed answers of this build; WIN32 deliberately answers true.
const FixedSymbol_t s_FixedSymbols[] = {
	{ "WIN32", ANSWER_TRUE },
	{ "WINDOWS", ANSWER_FALSE },
	{ "X360", ANSWER_FALSE },
	{ "PS3", ANSWER_FALSE },
	{ "OSX", ANSWER_FALSE },
	{ "LINUX", ANSWER_TRUE },
	{ "POSIX", ANSWER_TRUE },
	{ "WINXP", ANSWER_WINXP },
	{ "GAMECONSOLE", ANSWER_FALSE },
	{ "DEMO", ANSWER_FALSE },
	{ "HIGHDPI", ANSWER_HIGHDPI },
};

constexpr int kWindowsXPOSType = 7;

// Built by a static initialiser when the module loads; its destructor frees any
// tree left behind.
CExpressionEvaluator s_ConditionEvaluator;
} // namespace

bool KeyValuesDefaultConditionalSymbol( const char *pszKey )
{
	if ( !pszKey )
		return false;
	if ( *pszKey == '$' )
		++pszKey;
	for ( const FixedSymbol_t &symbol : s_FixedSymbols )
	{
		if ( K_stricmp_fast( symbol.m_pszName, pszKey ) != 0 )
			continue;
		switch ( symbol.m_Answer )
		{
		case ANSWER_TRUE: return true;
		case ANSWER_FALSE: return false;
		case ANSWER_WINXP: return int( Plat_GetOSType() ) == kWindowsXPOSType;
		case ANSWER_HIGHDPI: return Plat_IsHighDPI();
		}
	}
	return KeyValuesSystem()->EvaluateConditionSymbol( pszKey );
}

void KeyValuesDefaultConditionalError( const char *pszReason )
{
	Warning( "Conditional Error: %s\n", pszReason );
}

CExpressionEvaluator &KeyValuesConditionEvaluator()
{
	return s_ConditionEvaluator;
}
