// Conditions of key-value text: operators, precedence, symbols, syntax errors,
// and the one evaluator the module shares.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/kstdlib_testing.h"
#include "plin1/keyvalues_condition.h"
#include "plin0/platform.h"
#include "platform/testing/plin0_testing.h"

namespace
{
// Symbols of the test callback: $A, $B, ... true when listed in s_TrueSymbols.
std::string s_TrueSymbols;
std::vector<std::string> s_Asked;
std::vector<std::string> s_Errors;

bool TestSymbol( const char *pszKey )
{
	s_Asked.push_back( pszKey );
	return pszKey[0] == '$' && pszKey[1] && !pszKey[2] && s_TrueSymbols.find( pszKey[1] ) != std::string::npos;
}

void TestError( const char *pszReason )
{
	s_Errors.push_back( pszReason );
}

struct Outcome
{
	bool bParsed;
	bool bResult;
	std::string error;
};

Outcome Evaluate( const char *pszExpression, const char *pszTrue = "", bool bDefaultSymbols = false )
{
	s_TrueSymbols = pszTrue;
	s_Asked.clear();
	s_Errors.clear();
	Outcome o{};
	o.bParsed = KeyValuesConditionEvaluator().Evaluate( o.bResult, pszExpression, bDefaultSymbols ? nullptr : TestSymbol,
		TestError );
	if ( !s_Errors.empty() )
		o.error = s_Errors[0];
	EXPECT_LE( s_Errors.size(), 1u ) << pszExpression;
	return o;
}
} // namespace

TEST( KVCondition, OperatorsAndPrecedence )
{
	struct Case
	{
		const char *pszExpression;
		const char *pszTrue;
		bool bResult;
	} cases[] = {
		{ "[$A]", "A", true },
		{ "[$A]", "", false },
		{ "[!$A]", "A", false },
		{ "[!$A]", "", true },
		{ "[$A && $B]", "AB", true },
		{ "[$A && $B]", "A", false },
		{ "[$A || $B]", "B", true },
		{ "[$A || $B]", "", false },
		// One precedence, grouped from the left.
		{ "[$A || $B && $C]", "A", false },
		{ "[$A || ($B && $C)]", "A", true },
		{ "[$A && $B || $C]", "C", true },
		{ "[!$A && $B]", "B", true },
		{ "[!($A || $B)]", "", true },
		{ "[!($A || $B)]", "B", false },
		// A '!' after a factor negates the factor after it; the first one is dropped.
		{ "[$A !$B]", "A", true },
		{ "[$A !$B]", "AB", false },
		{ "[!!$A]", "A", false },
		// Numbers.
		{ "[1]", "", true },
		{ "[0]", "", false },
		{ "[007]", "", true },
		{ "[000]", "", false },
		{ "[0 || $A]", "A", true },
		// Blanks are spaces only, anywhere between tokens.
		{ "[   $A   &&   $B   ]", "AB", true },
		{ "[$A&&$B]", "AB", true },
		// What follows a complete expression is ignored.
		{ "[$A ^ $B]", "A", true },
		{ "[$A ^ $B]", "B", false },
		{ "[$A $B]", "A", true },
		// The closing parenthesis is not checked.
		{ "[($A]", "A", true },
		{ "[$A)]", "A", true },
		{ "[($A || $B) x && $C]", "B", true },
		// Without brackets the text is the expression.
		{ "$A && !$B", "A", true },
		{ "[$A", "A", true },
	};
	for ( const Case &c : cases )
	{
		Outcome o = Evaluate( c.pszExpression, c.pszTrue );
		EXPECT_TRUE( o.bParsed ) << c.pszExpression << " error: " << o.error;
		EXPECT_EQ( o.bResult, c.bResult ) << c.pszExpression << " with true: " << c.pszTrue;
		EXPECT_EQ( o.error, "" ) << c.pszExpression;
	}
}

TEST( KVCondition, SymbolsAreAskedWhileParsingOnceEachInTextOrder )
{
	Evaluate( "[$C || $A && !$B || ($D)]", "A" );
	EXPECT_EQ( s_Asked, ( std::vector<std::string>{ "$C", "$A", "$B", "$D" } ) );
	// No short-circuit: the right side is asked for although the left decides.
	Evaluate( "[$A || $B]", "A" );
	EXPECT_EQ( s_Asked, ( std::vector<std::string>{ "$A", "$B" } ) );
	// A failed parse still asked for the symbols before the error.
	Evaluate( "[$A && $B & $C]", "" );
	EXPECT_EQ( s_Asked, ( std::vector<std::string>{ "$A", "$B" } ) );
	// The token keeps its '$' and letters, digits and underscores.
	Evaluate( "[$Some_Name_42 && $x]", "" );
	EXPECT_EQ( s_Asked, ( std::vector<std::string>{ "$Some_Name_42", "$x" } ) );
}

TEST( KVCondition, SyntaxErrors )
{
	std::string s126( 126, 'a' ), s125( 125, 'a' ), d127( 127, '1' ), d126( 126, '1' );
	std::string longSymbol = "[$" + s126 + "]", okSymbol = "[$" + s125 + "]";
	std::string longNumber = "[" + d127 + "]", okNumber = "[" + d126 + "]";
	struct Case
	{
		std::string expression;
		bool bParsed;
		const char *pszError;
	} cases[] = {
		{ "[$A & $B]", false, "Bad expression operator: '& ', expected C style boolean expression operator." },
		{ "[$A &| $B]", false, "Bad expression operator: '&|', expected C style boolean expression operator." },
		{ "[$A | $B]", false, "Bad expression operator: '| ', expected C style boolean expression operator." },
		// At the end of the text the second character is the terminator, which ends the message.
		{ "[$A &]", false, "Bad expression operator: '&" },
		{ "[[$A]]", false, "Bad expression syntax: '[[$A]]', expected a single matching pair of enclosing braces." },
		{ "[$A]]", false, "Bad expression syntax: '[$A]]', expected a single matching pair of enclosing braces." },
		{ "[$A] [$B]", false, "Bad expression syntax: '[$A] [$B]', expected a single matching pair of enclosing braces." },
		{ "[$A &&\t$B]", false, "Bad expression token: \t" },
		{ "[\t$A]", false, "Bad expression token: \t" },
		{ "[# $A]", false, "Bad expression token: #" },
		{ "[$A && ]", false, "Bad expression token: " },
		{ "[]", false, "Bad expression token: " },
		{ "[abc]", false, "Bad expression token: a" },
		{ longSymbol, false, "Bad expression token: $" },
		{ okSymbol, true, "" },
		{ longNumber, false, "Bad expression token: 1" },
		{ okNumber, true, "" },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.expression );
		// The result is written only when the expression was parsed.
		Outcome o;
		s_Errors.clear();
		s_TrueSymbols = "";
		o.bResult = true;
		o.bParsed = KeyValuesConditionEvaluator().Evaluate( o.bResult, c.expression.c_str(), TestSymbol, TestError );
		EXPECT_EQ( o.bParsed, c.bParsed );
		ASSERT_EQ( s_Errors.size(), c.pszError[0] ? 1u : 0u );
		if ( c.pszError[0] )
		{
			EXPECT_EQ( s_Errors[0], c.pszError );
			EXPECT_TRUE( o.bResult );
		}
	}
	bool bResult = true;
	EXPECT_FALSE( KeyValuesConditionEvaluator().Evaluate( bResult, nullptr, TestSymbol, TestError ) );
	EXPECT_TRUE( bResult );
}

TEST( KVCondition, BracketedTextsOf512CharactersOrMoreFailSilently )
{
	// "[" + 508 blanks + "$A]" is 512 characters; one blank less is accepted.
	std::string accepted = "[" + std::string( 507, ' ' ) + "$A]";
	std::string refused = "[" + std::string( 508, ' ' ) + "$A]";
	ASSERT_EQ( refused.size(), 512u );
	Outcome o = Evaluate( accepted.c_str(), "A" );
	EXPECT_TRUE( o.bParsed );
	EXPECT_TRUE( o.bResult );
	o = Evaluate( refused.c_str(), "A" );
	EXPECT_FALSE( o.bParsed );
	EXPECT_EQ( o.error, "" );
	EXPECT_TRUE( s_Asked.empty() );
}

// The 256-character formatted string keeps 254 characters (its formatter's limit is 255).
TEST( KVCondition, MessagesAreCutAt254Characters )
{
	std::string inner( 400, 'x' );
	std::string expression = "[" + inner + "[]";
	PlinTest_CaptureLog( true );
	Outcome o = Evaluate( expression.c_str() );
	PlinTest_CaptureLog( false );
	EXPECT_FALSE( o.bParsed );
	EXPECT_EQ( o.error.size(), 254u );
	EXPECT_EQ( o.error.compare( 0, 24, "Bad expression syntax: '" ), 0 );
}

TEST( KVCondition, DefaultSymbols )
{
	KStdLibTest_ClearConditionSymbols();
	PlinTest_SetEnv( "GDK_SCALE", nullptr );
	struct Case
	{
		const char *pszExpression;
		bool bResult;
	} cases[] = {
		{ "[$LINUX]", true },
		{ "[$linux]", true },
		{ "[!$LINUX]", false },
		{ "[$WIN32 && $POSIX]", true },
		{ "[$X360 || $PS3]", false },
		{ "[$WINDOWS || $OSX || $GAMECONSOLE || $DEMO]", false },
		{ "[!$Demo]", true },
		{ "[$WINXP]", Plat_GetOSType() == 7 },
		{ "[$HIGHDPI]", false },
		{ "[$LOWVIOLENCE]", false },
		{ "[$SOMETHING]", false },
	};
	for ( const Case &c : cases )
	{
		Outcome o = Evaluate( c.pszExpression, "", true );
		EXPECT_TRUE( o.bParsed ) << c.pszExpression;
		EXPECT_EQ( o.bResult, c.bResult ) << c.pszExpression;
	}

	// The platform's high-DPI answer.
	PlinTest_SetEnv( "GDK_SCALE", "2" );
	EXPECT_TRUE( Evaluate( "[$HIGHDPI]", "", true ).bResult );
	PlinTest_SetEnv( "GDK_SCALE", nullptr );

	// Names without a fixed answer go to the key-values system, without their '$'.
	KStdLibTest_SetConditionSymbol( "LOWVIOLENCE", true );
	KStdLibTest_SetConditionSymbol( "something", true );
	int nQueries = KStdLibTest_ConditionSymbolQueries();
	EXPECT_TRUE( Evaluate( "[$LOWVIOLENCE && $SOMETHING]", "", true ).bResult );
	EXPECT_EQ( KStdLibTest_ConditionSymbolQueries(), nQueries + 2 );
	EXPECT_TRUE( KeyValuesDefaultConditionalSymbol( "$LowViolence" ) );
	EXPECT_TRUE( KeyValuesDefaultConditionalSymbol( "LowViolence" ) );
	// Fixed answers never reach the system.
	nQueries = KStdLibTest_ConditionSymbolQueries();
	Evaluate( "[$LINUX || $X360 || $HIGHDPI]", "", true );
	EXPECT_EQ( KStdLibTest_ConditionSymbolQueries(), nQueries );
	KStdLibTest_ClearConditionSymbols();
	EXPECT_FALSE( Evaluate( "[$LOWVIOLENCE]", "", true ).bResult );
}

TEST( KVCondition, DefaultErrorCallbackWarns )
{
	PlinTest_CaptureLog( true );
	bool bResult = false;
	EXPECT_FALSE( KeyValuesConditionEvaluator().Evaluate( bResult, "[# $A]" ) );
	std::string text = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_NE( text.find( "Conditional Error: Bad expression token: #\n" ), std::string::npos ) << text;
}

TEST( KVCondition, NodesOfAnUnknownKindAreALogicError )
{
	CExpressionEvaluator evaluator;
	CExpressionEvaluator::ExprTree slot = nullptr;
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( evaluator.AddNode( slot, 0, 5, nullptr, nullptr ) );
	std::string text = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( slot, nullptr );
	EXPECT_NE( text.find( "Conditional Error: Logic Error in CExpressionEvaluator" ), std::string::npos ) << text;

	// The other kinds build nodes; the tree evaluates and frees.
	ASSERT_TRUE( evaluator.AddNode( slot, '!', CExpressionEvaluator::KIND_NEGATION, nullptr, nullptr ) );
	EXPECT_TRUE( evaluator.EvaluateTree( slot ) );   // NOT of nothing
	evaluator.FreeTree( slot );
	EXPECT_EQ( slot, nullptr );
	EXPECT_FALSE( evaluator.EvaluateTree( slot ) );
}

TEST( KVCondition, DeepTextsFailOrEvaluateWithoutExhaustingTheStack )
{
	// Parentheses nest only so deep...
	std::string parens = std::string( 100000, '(' ) + "$A";
	Outcome o = Evaluate( parens.c_str(), "A" );
	EXPECT_FALSE( o.bParsed );
	EXPECT_EQ( o.error.compare( 0, 24, "Bad expression syntax: '" ), 0 ) << o.error;
	// ...which no bracketed text reaches.
	std::string bracketed = "[" + std::string( 250, '(' ) + "$A" + std::string( 250, ')' ) + "]";
	o = Evaluate( bracketed.c_str(), "A" );
	EXPECT_TRUE( o.bParsed );
	EXPECT_TRUE( o.bResult );

	// Long chains of operators make deep trees; they evaluate and free all the same.
	std::string negations = std::string( 100001, '!' ) + "$A";
	o = Evaluate( negations.c_str(), "A" );
	EXPECT_TRUE( o.bParsed );
	EXPECT_FALSE( o.bResult );
	std::string chain = "$A";
	for ( int i = 0; i < 50000; ++i )
		chain += "||$B";
	o = Evaluate( chain.c_str(), "" );
	EXPECT_TRUE( o.bParsed );
	EXPECT_FALSE( o.bResult );
	EXPECT_EQ( KeyValuesConditionEvaluator().Root(), nullptr );
}

namespace
{
// Symbols for the threads: $T<n> is true for odd n. Each answer yields, so that
// evaluations on several threads would interleave if the evaluator let them.
bool ThreadSymbol( const char *pszKey )
{
	std::this_thread::yield();
	int n = atoi( pszKey + 2 );
	return n % 2 == 1;
}
std::atomic<int> s_nThreadErrors{ 0 };
void ThreadError( const char * )
{
	s_nThreadErrors.fetch_add( 1 );
}
} // namespace

TEST( KVCondition, ConcurrentUseOfTheSharedEvaluatorStaysCorrect )
{
	s_nThreadErrors = 0;
	constexpr int kThreads = 6;
	constexpr int kRounds = 300;
	std::atomic<int> nWrong{ 0 };
	std::vector<std::thread> threads;
	for ( int t = 0; t < kThreads; ++t )
	{
		threads.emplace_back( [&, t] {
			for ( int i = 0; i < kRounds; ++i )
			{
				int a = t * 1000 + i, b = a + 1, c = a + 2;
				std::string expr = "[($T" + std::to_string( a ) + " && !$T" + std::to_string( b ) + ") || $T" +
					std::to_string( c ) + "]";
				bool bExpected = ( a % 2 == 1 && b % 2 != 1 ) || c % 2 == 1;
				bool bResult = !bExpected;
				bool bParsed = KeyValuesConditionEvaluator().Evaluate( bResult, expr.c_str(), ThreadSymbol, ThreadError );
				if ( !bParsed || bResult != bExpected )
					nWrong.fetch_add( 1 );
			}
		} );
	}
	for ( auto &th : threads )
		th.join();
	EXPECT_EQ( nWrong.load(), 0 );
	EXPECT_EQ( s_nThreadErrors.load(), 0 );
}

namespace
{
bool s_bInnerParsed = true;
std::vector<std::string> s_ReentryErrors;
void ReentryError( const char *pszReason )
{
	s_ReentryErrors.push_back( pszReason );
}
bool ReentrantSymbol( const char *pszKey )
{
	if ( strcmp( pszKey, "$INNER" ) == 0 )
	{
		bool bInner = false;
		s_bInnerParsed = KeyValuesConditionEvaluator().Evaluate( bInner, "[$OTHER]", ReentrantSymbol, ReentryError );
		return true;
	}
	return false;
}
} // namespace

TEST( KVCondition, AnEvaluationStartedFromACallbackIsRefused )
{
	s_ReentryErrors.clear();
	bool bResult = false;
	// The outer evaluation is not disturbed by the refused inner one.
	EXPECT_TRUE( KeyValuesConditionEvaluator().Evaluate( bResult, "[$INNER && !$OTHER]", ReentrantSymbol, ReentryError ) );
	EXPECT_TRUE( bResult );
	EXPECT_FALSE( s_bInnerParsed );
	ASSERT_EQ( s_ReentryErrors.size(), 1u );
	EXPECT_NE( s_ReentryErrors[0].find( "[$OTHER]" ), std::string::npos );
	// Afterwards the evaluator works as before.
	EXPECT_TRUE( KeyValuesConditionEvaluator().Evaluate( bResult, "[!$OTHER]", ReentrantSymbol, ReentryError ) );
	EXPECT_TRUE( bResult );
}
