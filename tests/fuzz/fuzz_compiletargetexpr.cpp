// Fuzzes compile and evaluate of compile-target expressions: any text either fails
// to compile and leaves the buffer empty, or compiles to code that ends with END;
// that code, whole or cut anywhere, evaluates for every target without reading
// past it (the code sits in a heap block of exactly its size).
//
// The parser's runtime prints every syntax error to stderr, which would bury the
// fuzzer's own lines: unless the command line says otherwise, stderr is closed
// with -close_fd_mask=2 (the fuzzer and the sanitizers keep reporting on a copy).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "kfx/kfx_compile_target_expr.h"
#include "kfx/kfx_compiletarget.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

namespace
{
void RunEveryTarget( const std::vector<uint8_t> &code )
{
	for ( int t = 0; t < KFX_TARGET_COUNT; ++t )
	{
		CCompileTargetExprOpCodeHandler handler( t, code.data(), int( code.size() ) );
		int nResult = 0;
		RunStackMachine( code.data(), int( code.size() ), CIntOpEvaluator::Shared(), handler, &nResult );
	}
}
} // namespace

extern "C" int LLVMFuzzerInitialize( int *pArgc, char ***pArgv )
{
	FuzzCloseStderrUnlessAsked( pArgc, pArgv );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize > 1 << 16 )
		return 0;
	// The warnings would flood the output; they are recorded and dropped.
	PlinTest_CaptureLog( true, true );
	const std::string text( reinterpret_cast<const char *>( pData ), nSize );
	CUtlBuffer code;
	const bool bCompiled = CompileTargetExprCompile( code, text.c_str() );
	if ( !bCompiled )
		FUZZ_CHECK( code.TellMaxPut() == 0 );
	else
	{
		const auto *p = static_cast<const uint8_t *>( code.Base() );
		const int n = code.TellMaxPut();
		FUZZ_CHECK( n > 0 && p[n - 1] == 0 );
		for ( int t = 0; t < KFX_TARGET_COUNT; ++t )
		{
			int nResult = 0;
			const bool bEvaluated = CompileTargetExprEvaluate( code, t, &nResult );
			// Symbols resolve for every target or for none: success does not depend on it,
			// except through the stack limit, which is the same for all targets too.
			int nFirst = 0;
			FUZZ_CHECK( bEvaluated == CompileTargetExprEvaluate( code, 0, &nFirst ) );
		}
		std::vector<uint8_t> exact( p, p + n );
		RunEveryTarget( exact );
		const size_t nCut = nSize > 0 ? pData[0] % size_t( n ) : 0;
		std::vector<uint8_t> cut( p, p + nCut );
		cut.shrink_to_fit();
		RunEveryTarget( cut );
	}
	PlinTest_TakeLog();
	return 0;
}
