// Compile-target expressions: a table of expressions evaluated for every compile
// target, the texts that fail to compile with their counted errors, symbols that
// fail at evaluation, the byte code the parser emits, the builder's operations at
// their slots, and the bounds the symbol handler keeps.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "kfx/kfx_compile_target_expr.h"
#include "kfx/kfx_compiletarget.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"
#include "tests/common/virtualslot.h"

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes BytesOf( CUtlBuffer &buf )
{
	const auto *p = static_cast<const uint8_t *>( buf.Base() );
	return Bytes( p, p + buf.TellMaxPut() );
}

Bytes Push( int32_t n )
{
	const uint32_t u = uint32_t( n );
	return { 7, uint8_t( u ), uint8_t( u >> 8 ), uint8_t( u >> 16 ), uint8_t( u >> 24 ) };
}

Bytes Symbol( const char *psz )
{
	Bytes b{ 25 };
	for ( const char *p = psz; *p; ++p )
		b.push_back( uint8_t( *p ) );
	b.push_back( 0 );
	return b;
}

Bytes Cat( std::initializer_list<Bytes> parts )
{
	Bytes out;
	for ( const Bytes &b : parts )
		out.insert( out.end(), b.begin(), b.end() );
	return out;
}

// The warnings logged on "Kfx" while f runs, one text each.
template <class F>
std::vector<std::string> KfxWarnings( F f )
{
	PlinTest_CaptureLog( true );
	f();
	std::vector<std::string> out;
	for ( const PlinTestLogLine_t &line : PlinTest_TakeLog() )
	{
		if ( line.channel == "Kfx" )
		{
			EXPECT_EQ( line.severity, 2 ) << line.text;
			out.push_back( line.text );
		}
	}
	PlinTest_CaptureLog( false );
	return out;
}

std::string Nested( int nDepth, const char *pszInner )
{
	return std::string( size_t( nDepth ), '(' ) + pszInner + std::string( size_t( nDepth ), ')' );
}
} // namespace

TEST( KfxCompileTargetExpr, EmitsPostfixByteCode )
{
	CUtlBuffer code;
	ASSERT_TRUE( CompileTargetExprCompile( code, "SM >= 40 && PCGL" ) );
	EXPECT_EQ( BytesOf( code ), Cat( { Symbol( "SM" ), Push( 40 ), { 16 }, Symbol( "PCGL" ), { 11, 0 } } ) );

	// Each level is left-associative, with its operator after the right operand; the
	// operator text picks the opcode; comments and blanks leave no trace.
	CUtlBuffer code2;
	ASSERT_TRUE( CompileTargetExprCompile( code2, "1 || 2 || !3 /* c */ == 4 != 5 < 6 > 7 <= 8 >= 9 // d\n" ) );
	EXPECT_EQ( BytesOf( code2 ), Cat( { Push( 1 ), Push( 2 ), { 10 }, Push( 3 ), { 12 }, Push( 4 ), { 13 }, Push( 5 ),
									  Push( 6 ), { 17 }, Push( 7 ), { 15 }, Push( 8 ), { 18 }, Push( 9 ), { 16 }, { 14 },
									  { 10 }, { 0 } } ) );

	// The code is appended to what the buffer holds.
	CUtlBuffer code3;
	code3.PutUnsignedChar( 0xAB );
	ASSERT_TRUE( CompileTargetExprCompile( code3, "ALL" ) );
	EXPECT_EQ( BytesOf( code3 ), Cat( { { 0xAB }, Symbol( "ALL" ), { 0 } } ) );
}

// One row per expression: the result for targets 0-10 as a string of digits
// ("PC_SM_3_0" first, "PC_SM_5_0_VULKAN" last).
TEST( KfxCompileTargetExpr, ExpressionsForEveryTarget )
{
	struct Case
	{
		const char *expr;
		const char *results;
	};
	const Case cases[] = {
		{ "ALL", "11111111111" },
		{ "SM >= 40 && PCGL", "00000111000" },
		{ "IS_SM_30 || VULKAN", "10001000111" },
		{ "IS_SM_2B", "00000000000" },
		{ "IS_SM_2b || IS_SM_20", "00000000000" },
		{ "is_sm_40", nullptr },   // the prefix is case-sensitive: fails at evaluation
		{ "IS_SM_40 || IS_SM_50", "01010101101" },
		{ "IS_SM_41 == IS_SM_40", "10011001001" },
		{ "PC", "11110000000" },
		{ "PCGL", "00001111000" },
		{ "X360 || MAC", "00000000000" },
		{ "PC != PCGL", "11111111000" },
		{ "SM", "11111111111" },
		{ "SM == 41 || SM == 50 && !PC", "00100011011" },   // && binds tighter than ||
		{ "SM < 41 == 1", "11001100100" },                  // relational tighter than equality
		{ "!SM >= 40", "00000000000" },                     // (!SM) >= 40
		{ "!(SM >= 40)", "10001000000" },
		{ "!(!ALL)", "11111111111" },
		{ "3 > 2", "11111111111" },
		{ "3 > 2 > 1", "00000000000" },   // (3 > 2) > 1
		{ "0", "00000000000" },
		{ "0007", "11111111111" },
		{ "2147483647 == 2147483647", "11111111111" },
		{ "(((SM)) > (40))", "00110011011" },
		{ "ALL // line comment\n", "11111111111" },
		{ "ALL // line comment\r\n", "11111111111" },
		{ "/* block * / comment */ALL/**/", "11111111111" },
		{ "\tSM\r\n>\n30 ", "01110111111" },
		{ "_ || ALL", nullptr },   // a valid name that is no symbol
	};
	for ( const Case &c : cases )
	{
		CUtlBuffer code;
		ASSERT_TRUE( CompileTargetExprCompile( code, c.expr ) ) << c.expr;
		std::string got;
		for ( int t = 0; t < KFX_TARGET_COUNT; ++t )
		{
			int nResult = -7;
			if ( !CompileTargetExprEvaluate( code, t, &nResult ) )
			{
				EXPECT_EQ( nResult, -7 ) << c.expr << " target " << t;
				got += 'F';
			}
			else
				got += char( '0' + ( nResult != 0 ) );
		}
		EXPECT_EQ( got, c.results ? std::string( c.results ) : std::string( KFX_TARGET_COUNT, 'F' ) ) << c.expr;
	}
}

// The texts that fail to compile: the message names the stage and counts its
// errors; the caller's buffer keeps what it held.
TEST( KfxCompileTargetExpr, RefusedTextsCountTheirErrors )
{
	struct Case
	{
		std::string text;
		const char *stage;   // "Lexer" or "Parser"
		int errors;
	};
	const Case cases[] = {
		{ "SM > 40 +1", "Lexer", 1 },   // no token for +
		{ "SM = 40", "Lexer", 1 },
		{ "SM > 4\xC3\xA9", "Lexer", 2 },
		{ "ALL // comment without a line feed", "Lexer", 1 },
		{ "ALL // \r", "Lexer", 1 },
		{ "ALL /* unterminated", "Lexer", 1 },
		{ "SM >=", "Parser", 1 },
		{ "(ALL", "Parser", 1 },
		{ "ALL)", "Parser", 1 },
		{ "!!ALL", "Parser", 1 },
		{ "ALL ALL", "Parser", 1 },
		{ "", "Parser", 1 },
		{ "   /* only a comment */ ", "Parser", 1 },
		{ "()", "Parser", 1 },
		{ "SM >= 40 &&", "Parser", 1 },
		{ "SM !", "Parser", 1 },
		// A literal beyond 32 bits is a counted syntax error of its own.
		{ "2147483648", "Parser", 1 },
		{ "SM > 99999999999999999999999 || 4294967336 > 1", "Parser", 2 },
		// Brackets nest at most COMPILE_TARGET_EXPR_MAX_NESTING deep.
		{ Nested( COMPILE_TARGET_EXPR_MAX_NESTING + 1, "ALL" ), "Parser", -1 },
		{ std::string( 100000, '(' ), "Parser", -1 },
		// A long text is quoted whole in the message.
		{ []{ std::string s; for ( int i = 0; i < 400; ++i ) s += "ALL && "; return s + "ALL ALL"; }(), "Parser", 1 },
	};
	for ( const Case &c : cases )
	{
		const std::string shown = c.text.size() > 200 ? c.text.substr( 0, 20 ) + "..." : c.text;
		CUtlBuffer code;
		code.PutUnsignedChar( 0x5A );
		bool bOk = true;
		const std::vector<std::string> warnings = KfxWarnings( [&] { bOk = CompileTargetExprCompile( code, c.text.c_str() ); } );
		EXPECT_FALSE( bOk ) << shown;
		EXPECT_EQ( BytesOf( code ), Bytes{ 0x5A } ) << shown;
		ASSERT_FALSE( warnings.empty() ) << shown;
		const std::string &last = warnings.back();
		const std::string prefix = std::string( c.stage ) + " encountered ";
		EXPECT_EQ( last.rfind( prefix, 0 ), 0u ) << shown << ": " << last;
		if ( c.errors > 0 )
		{
			const std::string expected = prefix + std::to_string( c.errors ) +
				" errors parsing compile targets expression \"" + c.text + "\"\n";
			EXPECT_EQ( last, expected ) << shown;
		}
	}
}

TEST( KfxCompileTargetExpr, OutOfRangeLiteralIsReported )
{
	CUtlBuffer code;
	const std::vector<std::string> warnings = KfxWarnings( [&] { EXPECT_FALSE( CompileTargetExprCompile( code, "4294967297" ) ); } );
	ASSERT_EQ( warnings.size(), 2u );
	EXPECT_EQ( warnings[0], "Integer literal 4294967297 does not fit in 32 bits\n" );
}

TEST( KfxCompileTargetExpr, NestingUpToTheLimitCompiles )
{
	CUtlBuffer code;
	ASSERT_TRUE( CompileTargetExprCompile( code, Nested( COMPILE_TARGET_EXPR_MAX_NESTING, "SM > 40" ).c_str() ) );
	int nResult = 0;
	ASSERT_TRUE( CompileTargetExprEvaluate( code, KFX_TARGET_PC_SM_5_0, &nResult ) );
	EXPECT_EQ( nResult, 1 );
	// Brackets closed in sequence do not add up.
	std::string wide;
	for ( int i = 0; i < 3 * COMPILE_TARGET_EXPR_MAX_NESTING; ++i )
		wide += i ? " && (ALL)" : "(ALL)";
	CUtlBuffer code2;
	EXPECT_TRUE( CompileTargetExprCompile( code2, wide.c_str() ) );
}

TEST( KfxCompileTargetExpr, NullTextFailsLikeAnEmptyOne )
{
	CUtlBuffer code;
	const std::vector<std::string> warnings = KfxWarnings( [&] { EXPECT_FALSE( CompileTargetExprCompile( code, nullptr ) ); } );
	ASSERT_EQ( warnings.size(), 1u );
	EXPECT_EQ( warnings[0], "Parser encountered 1 errors parsing compile targets expression \"\"\n" );
	EXPECT_EQ( code.TellMaxPut(), 0 );
}

TEST( KfxCompileTargetExpr, UnknownSymbolsFailAtEvaluation )
{
	const char *const names[] = { "all", "IS_SM_60", "IS_SM_30X", "IS_SM_3", "IS_SM_", "Pc", "VULKAN2", "sm" };
	for ( const char *pszName : names )
	{
		CUtlBuffer code;
		ASSERT_TRUE( CompileTargetExprCompile( code, pszName ) ) << pszName;
		int nResult = -7;
		bool bOk = true;
		const std::vector<std::string> warnings = KfxWarnings( [&] { bOk = CompileTargetExprEvaluate( code, 7, &nResult ); } );
		EXPECT_FALSE( bOk ) << pszName;
		EXPECT_EQ( nResult, -7 ) << pszName;
		EXPECT_EQ( warnings, std::vector<std::string>{ "Error resolving symbol \"" + std::string( pszName ) + "\"\n" } );
	}
}

TEST( KfxCompileTargetExpr, EvaluationNeedsACompileTarget )
{
	CUtlBuffer code;
	ASSERT_TRUE( CompileTargetExprCompile( code, "3 > 2" ) );
	for ( int t : { -1, int( KFX_TARGET_NONE ), 1000 } )
	{
		int nResult = -7;
		const std::vector<std::string> warnings = KfxWarnings( [&] { EXPECT_FALSE( CompileTargetExprEvaluate( code, t, &nResult ) ) << t; } );
		EXPECT_EQ( nResult, -7 );
		EXPECT_EQ( warnings.size(), 1u ) << t;
	}
	CUtlBuffer empty;
	int nResult = -7;
	EXPECT_FALSE( CompileTargetExprEvaluate( empty, 0, &nResult ) );
	EXPECT_EQ( nResult, -7 );
}

// A right operand nested 32 deep needs 33 values on the machine's stack: it
// compiles, and its evaluation fails instead of overrunning the stack.
TEST( KfxCompileTargetExpr, DeepRightOperandsFailTheRun )
{
	auto Chain = []( int n ) {
		std::string s;
		for ( int i = 0; i < n; ++i )
			s += "ALL && (";
		return s + "ALL" + std::string( size_t( n ), ')' );
	};
	int nResult = 0;
	CUtlBuffer fits;
	ASSERT_TRUE( CompileTargetExprCompile( fits, Chain( STACK_MACHINE_MAX_VALUES - 1 ).c_str() ) );
	EXPECT_TRUE( CompileTargetExprEvaluate( fits, 0, &nResult ) );
	EXPECT_EQ( nResult, 1 );
	CUtlBuffer tooDeep;
	ASSERT_TRUE( CompileTargetExprCompile( tooDeep, Chain( STACK_MACHINE_MAX_VALUES ).c_str() ) );
	EXPECT_FALSE( CompileTargetExprEvaluate( tooDeep, 0, &nResult ) );
}

// The handler reads a name only inside the code it holds and pushes only while
// the stack has room.
TEST( KfxCompileTargetExpr, HandlerKeepsToTheCodeAndTheStack )
{
	struct Case
	{
		const char *what;
		Bytes code;
		int position;
		int count;   // values on the stack before the call
		uint8_t opcode;
		bool ok;
		int endPosition;
	};
	const Case cases[] = {
		{ "a name", Symbol( "SM" ), 1, 0, 25, true, 4 },
		{ "a name and more code", Cat( { Symbol( "ALL" ), { 0 } } ), 1, 3, 25, true, 5 },
		{ "an empty name", Bytes{ 25, 0 }, 1, 0, 25, false, 1 },
		{ "a name without its NUL", Bytes{ 25, 'S', 'M' }, 1, 0, 25, false, 1 },
		{ "no name at all", Bytes{ 25 }, 1, 0, 25, false, 1 },
		{ "a position past the code", Symbol( "SM" ), 9, 0, 25, false, 9 },
		{ "a negative position", Symbol( "SM" ), -1, 0, 25, false, -1 },
		{ "a full stack", Symbol( "SM" ), 1, STACK_MACHINE_MAX_VALUES, 25, false, 1 },
		{ "one slot left", Symbol( "SM" ), 1, STACK_MACHINE_MAX_VALUES - 1, 25, true, 4 },
		{ "another client opcode", Symbol( "SM" ), 1, 0, 26, false, 1 },
	};
	for ( const Case &c : cases )
	{
		// The code in a heap block of exactly its size, so that a read past it is caught.
		std::vector<uint8_t> heap( c.code );
		heap.shrink_to_fit();
		CCompileTargetExprOpCodeHandler handler( KFX_TARGET_PC_SM_4_1_GL, heap.data(), int( heap.size() ) );
		int stack[STACK_MACHINE_MAX_VALUES] = {};
		int nCount = c.count;
		int nPosition = c.position;
		PlinTest_CaptureLog( true );
		EXPECT_EQ( handler.Handle( c.opcode, nPosition, stack, nCount ), c.ok ) << c.what;
		PlinTest_CaptureLog( false );
		EXPECT_EQ( nPosition, c.endPosition ) << c.what;
		EXPECT_EQ( nCount, c.count + ( c.ok ? 1 : 0 ) ) << c.what;
	}
	// The value pushed is the target's.
	const Bytes code = Symbol( "SM" );
	CCompileTargetExprOpCodeHandler handler( KFX_TARGET_PC_SM_4_1_GL, code.data(), int( code.size() ) );
	int stack[STACK_MACHINE_MAX_VALUES] = {};
	int nCount = 0, nPosition = 1;
	ASSERT_TRUE( handler.Handle( 25, nPosition, stack, nCount ) );
	EXPECT_EQ( stack[0], 41 );
	CCompileTargetExprOpCodeHandler noTarget( KFX_TARGET_NONE, code.data(), int( code.size() ) );
	nCount = 0, nPosition = 1;
	EXPECT_FALSE( noTarget.Handle( 25, nPosition, stack, nCount ) );
	EXPECT_EQ( nCount, 0 );
}

// The builder's operations at their slot numbers, called as code built elsewhere
// calls them.
TEST( KfxCompileTargetExpr, BuilderOperationsAtTheirSlots )
{
	struct Case
	{
		const char *what;
		int slot;
		int answer;
		Bytes code;
	};
	auto Run = []( int nSlot, CCompileTargetExprStackMachineBuilder &b ) {
		switch ( nSlot )
		{
		case 3: return CallVirtualSlot<int( const char * )>( &b, 3, "PC" );
		case 4: return CallVirtualSlot<int()>( &b, 4 );
		case 5: return CallVirtualSlot<int()>( &b, 5 );
		case 6: return CallVirtualSlot<int( int32_t )>( &b, 6, -5 );
		case 9: return CallVirtualSlot<int()>( &b, 9 );
		default: return -1;
		}
	};
	const Case cases[] = {
		{ "EmitSymbol", 3, 1, Symbol( "PC" ) },
		{ "unsupported 4", 4, 0, {} },
		{ "unsupported 5", 5, 0, {} },
		{ "EmitInt", 6, 1, Push( -5 ) },
		{ "unsupported 9", 9, 0, {} },
	};
	for ( const Case &c : cases )
	{
		CCompileTargetExprStackMachineBuilder b;
		EXPECT_EQ( Run( c.slot, b ), c.answer ) << c.what;
		EXPECT_EQ( BytesOf( b.Code() ), c.code ) << c.what;
	}

	struct FloatCase
	{
		float f;
		int32_t n;
	};
	const FloatCase floats[] = {
		{ 2.9f, 2 }, { -2.9f, -2 }, { 0.5f, 0 }, { -0.0f, 0 }, { NAN, 0 }, { 1e10f, INT32_MAX }, { -1e10f, INT32_MIN },
		{ INFINITY, INT32_MAX }, { -2147483648.0f, INT32_MIN },
	};
	for ( const FloatCase &c : floats )
	{
		CCompileTargetExprStackMachineBuilder b;
		EXPECT_EQ( ( CallVirtualSlot<int( float )>( &b, 7, c.f ) ), 1 ) << c.f;
		EXPECT_EQ( BytesOf( b.Code() ), Push( c.n ) ) << c.f;
	}
	for ( const auto &[nValue, nPushed] : { std::pair{ 1, 1 }, { 0x1234, 0x34 }, { -1, 0xFF }, { 256, 0 } } )
	{
		CCompileTargetExprStackMachineBuilder b;
		EXPECT_EQ( ( CallVirtualSlot<int( int )>( &b, 8, nValue ) ), 1 ) << nValue;
		EXPECT_EQ( BytesOf( b.Code() ), Push( nPushed ) ) << nValue;
	}
	CCompileTargetExprStackMachineBuilder b;
	const std::vector<std::string> warnings = KfxWarnings( [&] { CallVirtualSlot<void( const char * )>( &b, 10, "odd" ); } );
	EXPECT_EQ( warnings, std::vector<std::string>{ "odd\n" } );
}

// Compilations use only their own objects and evaluations share the one evaluator:
// both run on several threads at once and give the answers of a single thread.
TEST( KfxCompileTargetExpr, CompilesAndEvaluatesOnSeveralThreads )
{
	const char *const exprs[] = { "SM >= 40 && PCGL", "IS_SM_30 || VULKAN", "!(SM < 41) == 1", "ALL && !X360" };
	const std::string expected[] = { "00000111000", "10001000111", "00110011011", "11111111111" };
	std::vector<std::string> got( 8 );
	std::vector<std::thread> threads;
	for ( size_t i = 0; i < got.size(); ++i )
	{
		threads.emplace_back( [&, i] {
			for ( int round = 0; round < 20; ++round )
			{
				CUtlBuffer code;
				std::string s;
				if ( CompileTargetExprCompile( code, exprs[i % 4] ) )
				{
					for ( int t = 0; t < KFX_TARGET_COUNT; ++t )
					{
						int nResult = 0;
						s += CompileTargetExprEvaluate( code, t, &nResult ) ? char( '0' + ( nResult != 0 ) ) : 'F';
					}
				}
				if ( round == 0 || s != got[i] )
					got[i] += s;
			}
		} );
	}
	for ( std::thread &t : threads )
		t.join();
	for ( size_t i = 0; i < got.size(); ++i )
		EXPECT_EQ( got[i], expected[i % 4] ) << exprs[i % 4];
}
