// Compile-target expressions: a boolean expression over the properties of a
// compile target, such as SM >= 40 && PCGL. The parser emits stack-machine byte
// code in postfix order through the builder held in the recognizer's user
// pointer; kfx_compile_target_expr.cpp drives it.
grammar compiletargetexpr;

options
{
	language = C;
}

@parser::includes
{
#include "kfx/kfx_compile_target_expr_actions.h"
}

@parser::members
{
#define KFX_BUILDER ( PSRSTATE->userp )
}

start
	: expression { KfxCompileTargetExprEmitEnd( KFX_BUILDER ); } EOF
	;

expression
	: or_expression
	;

or_expression
	: and_expression ( op='||' and_expression { KfxCompileTargetExprEmitOperator( KFX_BUILDER, $op.text->chars ); } )*
	;

and_expression
	: equality_expression ( op='&&' equality_expression { KfxCompileTargetExprEmitOperator( KFX_BUILDER, $op.text->chars ); } )*
	;

equality_expression
	: relational_expression ( op=( '==' | '!=' ) relational_expression { KfxCompileTargetExprEmitOperator( KFX_BUILDER, $op.text->chars ); } )*
	;

relational_expression
	: unary_expression ( op=( '<' | '>' | '<=' | '>=' ) unary_expression { KfxCompileTargetExprEmitOperator( KFX_BUILDER, $op.text->chars ); } )*
	;

unary_expression
	: op='!' primary_expression { KfxCompileTargetExprEmitOperator( KFX_BUILDER, $op.text->chars ); }
	| primary_expression
	;

// Each bracket nests seven rules deep in the generated recursive-descent parser:
// past the builder's depth limit the bracket is no longer a viable alternative, so
// that a text of many opening brackets is a syntax error instead of running the
// thread out of stack.
primary_expression
	: integer_literal
	| { KfxCompileTargetExprCanNest( KFX_BUILDER ) }?=> '(' { KfxCompileTargetExprNest( KFX_BUILDER, 1 ); } expression ')' { KfxCompileTargetExprNest( KFX_BUILDER, -1 ); }
	| ID { KfxCompileTargetExprEmitSymbol( KFX_BUILDER, $ID.text->chars ); }
	;

// A literal beyond the 32-bit range is counted as a syntax error.
integer_literal
	: INT { if ( !KfxCompileTargetExprEmitInt( KFX_BUILDER, $INT.text->chars ) ) PSRSTATE->errorCount++; }
	;

ID
	: ( 'a'..'z' | 'A'..'Z' | '_' ) ( 'a'..'z' | 'A'..'Z' | '0'..'9' | '_' )*
	;

INT
	: '0'..'9'+
	;

COMMENT
	: '//' ~( '\n' | '\r' )* '\r'? '\n' { $channel = HIDDEN; }
	| '/*' ( options { greedy = false; } : . )* '*/' { $channel = HIDDEN; }
	;

WS
	: ( ' ' | '\t' | '\r' | '\n' ) { $channel = HIDDEN; }
	;

fragment
HEX_DIGIT
	: ( '0'..'9' | 'a'..'f' | 'A'..'F' )
	;

fragment
ESC_SEQ
	: '\\' ( 'b' | 't' | 'n' | 'f' | 'r' | '\"' | '\'' | '\\' )
	| UNICODE_ESC
	| OCTAL_ESC
	;

fragment
OCTAL_ESC
	: '\\' ( '0'..'3' ) ( '0'..'7' ) ( '0'..'7' )
	| '\\' ( '0'..'7' ) ( '0'..'7' )
	| '\\' ( '0'..'7' )
	;

fragment
UNICODE_ESC
	: '\\' 'u' HEX_DIGIT HEX_DIGIT HEX_DIGIT HEX_DIGIT
	;
