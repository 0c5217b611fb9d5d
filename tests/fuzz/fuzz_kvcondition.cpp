// Fuzzes the condition evaluator of key-value text ("[$LINUX && !$X360]").
//
// Input: a flag byte, then the expression. Flag 1 sends the symbols to the
// default answers (fixed platform names, then the key-values system) instead
// of a fixed rule; flag 2 makes symbols starting with "$RE" start another
// evaluation from inside the callback, which must be refused.
//
// An evaluation answers the same every time; the symbols it asks for are
// well-formed and come in the order of the text; an expression in square
// brackets evaluates as the expression itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/keyvalues_condition.h"

namespace
{
struct Run_t
{
	bool m_bParsed = false;
	bool m_bResult = false;
	std::vector<std::string> m_Symbols;
	int m_nErrors = 0;
};

Run_t *g_pRun = nullptr;
CExpressionEvaluator *g_pEvaluator = nullptr;
bool g_bDefaultAnswers = false;
bool g_bReenter = false;

bool IsSymbolChar( char c )
{
	return ( c >= '0' && c <= '9' ) || ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' ) || c == '_';
}

void OnError( const char *pszReason )
{
	if ( !pszReason )
		FUZZ_FAIL();
	( void )strlen( pszReason );
	if ( g_pRun )
		++g_pRun->m_nErrors;
}

bool OnSymbol( const char *pszKey )
{
	if ( !pszKey || pszKey[0] != '$' || strlen( pszKey ) > 126 )
		FUZZ_FAIL();
	for ( const char *p = pszKey + 1; *p; ++p )
	{
		if ( !IsSymbolChar( *p ) )
			FUZZ_FAIL();
	}
	g_pRun->m_Symbols.emplace_back( pszKey );
	if ( g_bReenter && strncmp( pszKey, "$RE", 3 ) == 0 )
	{
		// The evaluator in use refuses a second evaluation, and reports it.
		Run_t *pOuter = g_pRun;
		Run_t inner;
		g_pRun = &inner;
		bool bInner = false;
		if ( g_pEvaluator->Evaluate( bInner, "$A || 1", OnSymbol, OnError ) || inner.m_nErrors != 1 ||
			!inner.m_Symbols.empty() )
			FUZZ_FAIL();
		g_pRun = pOuter;
	}
	if ( g_bDefaultAnswers )
		return KeyValuesDefaultConditionalSymbol( pszKey );
	// A symbol is true when its name has an odd number of characters.
	return ( strlen( pszKey ) & 1 ) != 0;
}

Run_t Evaluate( CExpressionEvaluator &evaluator, const std::string &text )
{
	Run_t run;
	g_pRun = &run;
	g_pEvaluator = &evaluator;
	run.m_bParsed = evaluator.Evaluate( run.m_bResult, text.c_str(), OnSymbol, OnError );
	g_pRun = nullptr;
	// Between evaluations the evaluator holds no tree.
	if ( evaluator.Root() )
		FUZZ_FAIL();
	return run;
}

bool SameRun( const Run_t &a, const Run_t &b )
{
	return a.m_bParsed == b.m_bParsed && ( !a.m_bParsed || a.m_bResult == b.m_bResult ) && a.m_Symbols == b.m_Symbols;
}
} // namespace

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize < 1 || nSize > 65536 )
		return 0;
	g_bDefaultAnswers = ( pData[0] & 1 ) != 0;
	g_bReenter = ( pData[0] & 2 ) != 0;
	// The text up to its first zero byte, as a C string.
	std::string text( reinterpret_cast<const char *>( pData + 1 ), nSize - 1 );
	text.resize( strlen( text.c_str() ) );

	CExpressionEvaluator &shared = KeyValuesConditionEvaluator();
	Run_t first = Evaluate( shared, text );
	if ( first.m_bParsed && first.m_nErrors != 0 )
		FUZZ_FAIL();

	// Symbols come in text order: each one is found after the one before.
	size_t nFrom = 0;
	for ( const std::string &symbol : first.m_Symbols )
	{
		size_t nAt = text.find( symbol, nFrom );
		if ( nAt == std::string::npos )
			FUZZ_FAIL();
		nFrom = nAt + symbol.size();
	}

	// Another evaluator, and the same one again, answer alike.
	CExpressionEvaluator own;
	if ( !SameRun( first, Evaluate( own, text ) ) || !SameRun( first, Evaluate( shared, text ) ) )
		FUZZ_FAIL();

	// The bracketed form of a text without brackets is the text itself.
	if ( text.find_first_of( "[]" ) == std::string::npos && text.size() + 3 <= size_t( CExpressionEvaluator::kMaxBracketedText ) &&
		( text.empty() || text[0] != '[' ) )
	{
		if ( !SameRun( first, Evaluate( shared, "[" + text + "]" ) ) )
			FUZZ_FAIL();
	}
	PlinTest_TakeLog();
	return 0;
}
