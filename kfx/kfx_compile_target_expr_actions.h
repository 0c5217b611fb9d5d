// What the generated compile-target expression parser (C) calls from its rule
// actions. pState is the recognizer's user pointer, set by the driver in
// kfx_compile_target_expr.cpp; token texts are NUL-terminated.
#ifndef KFX_COMPILE_TARGET_EXPR_ACTIONS_H
#define KFX_COMPILE_TARGET_EXPR_ACTIONS_H

#ifdef __cplusplus
extern "C" {
#endif

void KfxCompileTargetExprEmitEnd( void *pState );
void KfxCompileTargetExprEmitOperator( void *pState, const unsigned char *pszText );
void KfxCompileTargetExprEmitSymbol( void *pState, const unsigned char *pszName );
// 0 for a literal beyond the 32-bit range, which emits nothing.
int KfxCompileTargetExprEmitInt( void *pState, const unsigned char *pszDigits );
// Brackets: whether one more may open, and the depth's change as one opens (+1)
// or closes (-1).
int KfxCompileTargetExprCanNest( void *pState );
void KfxCompileTargetExprNest( void *pState, int nChange );

#ifdef __cplusplus
}
#endif

#endif
