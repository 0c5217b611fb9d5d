// Compile-target expressions: a shader names the compile targets it supports with
// a boolean expression over a target's properties, such as SM >= 40 && PCGL. The
// expression is compiled once into stack-machine byte code and evaluated for each
// compile target; a non-zero result means the shader supports the target.
//
// Symbols: ALL (1), SM (the shader-model number), IS_SM_20 .. IS_SM_50 (the two
// characters after IS_SM_ in any case) and the platforms PC, PCGL, X360, MAC and
// VULKAN, each 1 or 0 for the target.
#pragma once

#include <cstdint>

#include "kfx/kfx_stackmachine.h"

class CUtlBuffer;

// Bracket depth beyond which an expression is refused as a syntax error.
#define COMPILE_TARGET_EXPR_MAX_NESTING 128

// The builder the parser's actions drive; adds no fields to its base.
class CCompileTargetExprStackMachineBuilder final : public CUtlStackMachineBuilder
{
public:
	~CCompileTargetExprStackMachineBuilder() override;       // 0, 1
	// 2 ResolveLabels: the base's.
	int EmitSymbol( const char *pszName ) override;          // 3: opcode 25, the name and its NUL
	int EmitReserved4() override;                            // 4: not supported, answers 0
	int EmitReserved5() override;                            // 5: not supported, answers 0
	int EmitInt( int32_t n ) override;                       // 6
	int EmitFloat( float f ) override;                       // 7: truncated toward zero, saturating
	int EmitBool( int nValue ) override;                     // 8: the value's low byte, as an i32
	int EmitReserved9() override;                            // 9: not supported, answers 0
	void ReportError( const char *pszText ) override;        // 10: a warning on "Kfx"

	void EmitEnd();
};

// Resolves the symbols (opcode 25) of one compile target's evaluation. It holds the
// code it runs over, so that a name is read only inside the code.
class CCompileTargetExprOpCodeHandler final : public IOpCodeHandler<int>
{
public:
	CCompileTargetExprOpCodeHandler( int nCompileTarget, const uint8_t *pCode, int nCodeSize );
	bool Handle( uint8_t nOpcode, int &nPosition, int *pStack, int &nCount ) override;

private:
	int32_t m_nCompileTarget;
	const uint8_t *m_pCode;
	int m_nCodeSize;
};

// Appends the expression's byte code to code; on failure (logged) code is unchanged.
bool CompileTargetExprCompile( CUtlBuffer &code, const char *pszExpression );
// Runs all of code up to its highest put position for the target (0-10); on failure
// *pResult is not written.
bool CompileTargetExprEvaluate( CUtlBuffer &code, int nCompileTarget, int *pResult );
