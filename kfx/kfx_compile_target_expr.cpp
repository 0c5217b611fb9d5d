// The only file that sees the generated lexer and parser: their headers define the
// token types (ID, INT, ...) as macros and redefine EOF. They are made in the build
// tree, so they are found on its include path, as the runtime's own headers are.
#include "kfx/kfx_compile_target_expr.h"

#include <compiletargetexprLexer.h>
#include <compiletargetexprParser.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kfx/kfx_compile_target_expr_actions.h"
#include "kfx/kfx_compiletarget.h"
#include "kfx_bufferio.h"
#include "plin0/kstring.h"
#include "plin1/utlbuffer.h"

namespace
{
// EmitSymbol writes this byte ahead of a name and Handle claims it, so byte code already compiled
// depends on its value.
const uint8_t kSymbolOpcode = SM_FIRST_CLIENT_OPCODE;
const char kShaderModelPrefix[] = "IS_SM_";

// What the parser's user pointer carries: the builder, and the depth of open
// brackets that bounds the parser's recursion.
struct ParseState_t
{
	CCompileTargetExprStackMachineBuilder *m_pBuilder;
	int m_nNesting;
};

CCompileTargetExprStackMachineBuilder &BuilderOf( void *pState )
{
	return *static_cast<ParseState_t *>( pState )->m_pBuilder;
}

// The symbol's value for the target, or false for a name that is no symbol.
bool SymbolValue( const KfxCompileTargetInfo_t &target, const char *pszName, int *pValue )
{
	if ( strcmp( pszName, "ALL" ) == 0 )
	{
		*pValue = 1;
		return true;
	}
	if ( strcmp( pszName, "SM" ) == 0 )
	{
		*pValue = target.m_nShaderModel;
		return true;
	}
	const size_t nPrefix = sizeof( kShaderModelPrefix ) - 1;
	// Exactly two characters must follow the prefix: the comparison below looks at two only, so
	// IS_SM_400 would otherwise pass as IS_SM_40. An unlisted pair such as IS_SM_60 falls through
	// to the platforms and ends as no symbol.
	if ( strncmp( pszName, kShaderModelPrefix, nPrefix ) == 0 && strlen( pszName + nPrefix ) == 2 )
	{
		for ( int i = 0; i < int( sizeof( g_KfxShaderModelNames ) / sizeof( g_KfxShaderModelNames[0] ) ); ++i )
		{
			if ( K_strnicmp_fast( pszName + nPrefix, g_KfxShaderModelNames[i], 2 ) == 0 )
			{
				*pValue = target.m_nShaderModelCode == i;
				return true;
			}
		}
	}
	// The name's index is compared with the platform code, so a target makes at most one of these
	// names 1: PC is 0 on the GL targets, whose code 1 matches PCGL.
	for ( int i = 0; i < int( sizeof( g_KfxPlatformNames ) / sizeof( g_KfxPlatformNames[0] ) ); ++i )
	{
		if ( strcmp( pszName, g_KfxPlatformNames[i] ) == 0 )
		{
			*pValue = target.m_nPlatformCode == i;
			return true;
		}
	}
	return false;
}
} // namespace

// ---------------------------------------------------------------------------

CCompileTargetExprStackMachineBuilder::~CCompileTargetExprStackMachineBuilder() = default;

// The name is stored unchecked, so an unknown one is emitted all the same and fails only when
// Handle tries to resolve it. Its NUL is stored too, because Handle finds the end of the name by
// it.
int CCompileTargetExprStackMachineBuilder::EmitSymbol( const char *pszName )
{
	if ( !pszName )
		return 0;
	EmitByte( kSymbolOpcode );
	m_Code.Put( pszName, int( strlen( pszName ) ) + 1 );
	return 1;
}

int CCompileTargetExprStackMachineBuilder::EmitReserved4()
{
	return 0;
}

int CCompileTargetExprStackMachineBuilder::EmitReserved5()
{
	return 0;
}

int CCompileTargetExprStackMachineBuilder::EmitInt( int32_t n )
{
	// Code is little-endian on every host, like the machine that runs it.
	const uint32_t u = uint32_t( n );
	const uint8_t bytes[4] = { uint8_t( u ), uint8_t( u >> 8 ), uint8_t( u >> 16 ), uint8_t( u >> 24 ) };
	EmitLiteral( bytes, 4 );
	return 1;
}

int CCompileTargetExprStackMachineBuilder::EmitFloat( float f )
{
	// Truncation toward zero; a value outside the 32-bit range saturates and NaN is 0,
	// where a plain conversion would be undefined.
	int32_t n;
	// NaN is tested first because it fails both range tests and would reach the cast. The upper
	// test is >= as 2147483648.0f is the first float too large, while -2147483648.0f still fits
	// and is cast.
	if ( std::isnan( f ) )
		n = 0;
	else if ( f >= 2147483648.0f )
		n = INT32_MAX;
	else if ( f < -2147483648.0f )
		n = INT32_MIN;
	else
		n = int32_t( f );
	return EmitInt( n );
}

int CCompileTargetExprStackMachineBuilder::EmitBool( int nValue )
{
	// Only the low byte counts: 256 becomes 0 and -1 becomes 255.
	return EmitInt( int32_t( uint8_t( nValue ) ) );
}

int CCompileTargetExprStackMachineBuilder::EmitReserved9()
{
	return 0;
}

void CCompileTargetExprStackMachineBuilder::ReportError( const char *pszText )
{
	KfxLogError( "%s\n", pszText ? pszText : "" );
}

void CCompileTargetExprStackMachineBuilder::EmitEnd()
{
	EmitByte( SM_END );
}

// ---------------------------------------------------------------------------

CCompileTargetExprOpCodeHandler::CCompileTargetExprOpCodeHandler( int nCompileTarget, const uint8_t *pCode, int nCodeSize )
	: m_nCompileTarget( nCompileTarget ), m_pCode( pCode ), m_nCodeSize( pCode ? nCodeSize : 0 )
{
}

// On entry nPosition is just past the opcode, at the name. Success pushes one value and moves
// nPosition beyond the NUL; the false returns all come before either changes.
bool CCompileTargetExprOpCodeHandler::Handle( uint8_t nOpcode, int &nPosition, int *pStack, int &nCount )
{
	if ( nOpcode != kSymbolOpcode )
		return false;
	if ( nPosition < 0 || nPosition >= m_nCodeSize )
		return false;
	const char *pszName = reinterpret_cast<const char *>( m_pCode + nPosition );
	// The search is bounded by the end of the code, so the string comparisons in SymbolValue
	// cannot run past it.
	const void *pNul = memchr( pszName, 0, size_t( m_nCodeSize - nPosition ) );
	if ( !pNul )
	{
		KfxLogError( "Symbol at byte %d of compile-target expression code has no end\n", nPosition );
		return false;
	}
	const KfxCompileTargetInfo_t *pTarget = GetCompileTargetInfo( m_nCompileTarget );
	if ( !pTarget )
		return false;
	int nValue;
	if ( !SymbolValue( *pTarget, pszName, &nValue ) )
	{
		KfxLogError( "Error resolving symbol \"%s\"\n", pszName );
		return false;
	}
	if ( nCount < 0 || nCount >= STACK_MACHINE_MAX_VALUES )
		return false;
	pStack[nCount++] = nValue;
	// With SM stored after an opcode at 0, the name starts at 1 and its NUL is at 3, so the next
	// opcode is read at 4.
	nPosition = int( static_cast<const char *>( pNul ) - reinterpret_cast<const char *>( m_pCode ) ) + 1;
	return true;
}

// ---------------------------------------------------------------------------

extern "C" void KfxCompileTargetExprEmitEnd( void *pState )
{
	BuilderOf( pState ).EmitEnd();
	BuilderOf( pState ).ResolveLabels();
}

extern "C" void KfxCompileTargetExprEmitOperator( void *pState, const unsigned char *pszText )
{
	BuilderOf( pState ).EmitOperatorByText( reinterpret_cast<const char *>( pszText ) );
}

extern "C" void KfxCompileTargetExprEmitSymbol( void *pState, const unsigned char *pszName )
{
	BuilderOf( pState ).EmitSymbol( reinterpret_cast<const char *>( pszName ) );
}

extern "C" int KfxCompileTargetExprEmitInt( void *pState, const unsigned char *pszDigits )
{
	const char *psz = reinterpret_cast<const char *>( pszDigits );
	int64_t n = 0;
	for ( const char *p = psz; *p; ++p )
	{
		n = n * 10 + ( *p - '0' );
		// Testing after each digit keeps n small enough that the next multiplication cannot
		// overflow 64 bits. 2147483647 passes; for 2147483648, n is 214748364 after nine digits
		// and goes over with the tenth.
		if ( n > INT32_MAX )
		{
			char szMessage[128];
			// At most 40 digits are shown, so the message fits the buffer however long the literal
			// is.
			snprintf( szMessage, sizeof( szMessage ), "Integer literal %.40s%s does not fit in 32 bits", psz,
				strlen( psz ) > 40 ? "..." : "" );
			BuilderOf( pState ).ReportError( szMessage );
			return 0;
		}
	}
	BuilderOf( pState ).EmitInt( K_atoi( psz ) );
	return 1;
}

extern "C" int KfxCompileTargetExprCanNest( void *pState )
{
	return static_cast<ParseState_t *>( pState )->m_nNesting < COMPILE_TARGET_EXPR_MAX_NESTING;
}

extern "C" void KfxCompileTargetExprNest( void *pState, int nChange )
{
	// No limit is applied here: the caller has to ask KfxCompileTargetExprCanNest before +1 and
	// match each +1 with a -1.
	static_cast<ParseState_t *>( pState )->m_nNesting += nChange;
}

// ---------------------------------------------------------------------------

bool CompileTargetExprCompile( CUtlBuffer &code, const char *pszExpression )
{
	const char *pszShown = pszExpression ? pszExpression : "";
	CCompileTargetExprStackMachineBuilder builder;
	ParseState_t state = { &builder, 0 };
	const ANTLR3_UINT32 nLength = pszExpression ? ANTLR3_UINT32( strlen( pszExpression ) ) : 0;
	auto *pText = reinterpret_cast<pANTLR3_UINT8>( const_cast<char *>( pszShown ) );
	pANTLR3_INPUT_STREAM pInput = antlr3StringStreamNew( pText, ANTLR3_ENC_8BIT, nLength,
		reinterpret_cast<pANTLR3_UINT8>( const_cast<char *>( "Compile Target Expression" ) ) );
	if ( !pInput )
	{
		KfxLogError( "kfx_compile_target_expr(98): : Failed to create input stream from \"%s\"\n", pszShown );
		return false;
	}
	bool bOk = false;
	pcompiletargetexprLexer pLexer = compiletargetexprLexerNew( pInput );
	pANTLR3_COMMON_TOKEN_STREAM pTokens = nullptr;
	pcompiletargetexprParser pParser = nullptr;
	// Each object is built from the one before, so the chain stops at the first failure and the
	// later pointers stay null for the cleanup.
	if ( !pLexer )
		KfxLogError( "kfx_compile_target_expr(106): : Failed to create lexer from \"%s\"\n", pszShown );
	else if ( !( pTokens = antlr3CommonTokenStreamSourceNew( ANTLR3_SIZE_HINT, TOKENSOURCE( pLexer ) ) ) )
		KfxLogError( "kfx_compile_target_expr(114): : Failed to create token stream from \"%s\"\n", pszShown );
	else if ( !( pParser = compiletargetexprParserNew( pTokens ) ) )
		KfxLogError( "kfx_compile_target_expr(122): : Failed to create parser from \"%s\"\n", pszShown );
	else
	{
		// Has to be set before start runs, because the rule actions reach the builder through it.
		pParser->pParser->rec->state->userp = &state;
		pParser->start( pParser );
		// ANTLR recovers from syntax errors and parses on, so a return from start proves nothing
		// and the builder may hold partial code. The two counts decide, and the output buffer is
		// touched only when both are 0.
		const ANTLR3_UINT32 nLexerErrors = pLexer->pLexer->rec->getNumberOfSyntaxErrors( pLexer->pLexer->rec );
		const ANTLR3_UINT32 nParserErrors = pParser->pParser->rec->getNumberOfSyntaxErrors( pParser->pParser->rec );
		if ( nLexerErrors > 0 )
			KfxLogError( "Lexer encountered %i errors parsing compile targets expression \"%s\"\n", int( nLexerErrors ), pszShown );
		else if ( nParserErrors > 0 )
			KfxLogError( "Parser encountered %i errors parsing compile targets expression \"%s\"\n", int( nParserErrors ), pszShown );
		else
		{
			builder.CopyByteCode( code );
			bOk = true;
		}
	}
	// Freed in reverse order of creation, as the parser reads from the token stream, that from the
	// lexer and the lexer from the input.
	if ( pParser )
		pParser->free( pParser );
	if ( pTokens )
		pTokens->free( pTokens );
	if ( pLexer )
		pLexer->free( pLexer );
	pInput->close( pInput );
	return bOk;
}

bool CompileTargetExprEvaluate( CUtlBuffer &code, int nCompileTarget, int *pResult )
{
	// Handle checks the target too, but only when it meets a symbol; without this test an
	// expression of plain numbers would run for a target that does not exist.
	if ( !GetCompileTargetInfo( nCompileTarget ) )
	{
		KfxLogError( "CompileTargetExprEvaluate: %d is no compile target\n", nCompileTarget );
		return false;
	}
	const auto *pCode = static_cast<const uint8_t *>( code.Base() );
	const int nSize = code.TellMaxPut();
	CCompileTargetExprOpCodeHandler handler( nCompileTarget, pCode, nSize );
	return RunStackMachine( pCode, nSize, CIntOpEvaluator::Shared(), handler, pResult );
}
