// Conditions of key-value text, such as "[$LINUX && !$X360]": parsed into a small
// tree, each '$' symbol answered by a callback, evaluated to one boolean.
#pragma once

#include <cstdint>

#include "plin0/threadtools.h"

// Answers the truth of a symbol token (given with its leading '$').
typedef bool ( *GetSymbolProc_t )( const char *pszKey );
// Receives a message about an expression that cannot be evaluated.
typedef void ( *SyntaxErrorProc_t )( const char *pszReason );

// The default answers: a fixed set of platform symbols, every other name from the
// key-values system.
bool KeyValuesDefaultConditionalSymbol( const char *pszKey );
// Prints "Conditional Error: <message>" as a warning.
void KeyValuesDefaultConditionalError( const char *pszReason );

class CExpressionEvaluator
{
public:
	enum Kind_t
	{
		KIND_BINARY = 0,     // value holds '&' or '|' until evaluated
		KIND_NEGATION = 1,   // NOT of the right child
		KIND_VALUE = 2,
	};

	struct ExprNode
	{
		ExprNode *m_pLeft;
		ExprNode *m_pRight;
		int32_t m_nKind;
		uint8_t m_nValue;
	};
	typedef ExprNode *ExprTree;

	// Texts in brackets hold at most this many characters with the '[' and terminator.
	static constexpr int kMaxBracketedText = 512;
	static constexpr int kTokenSize = 128;
	// Deepest nesting of parentheses a text may use; no bracketed text comes near it.
	static constexpr int kMaxNesting = kMaxBracketedText;

	CExpressionEvaluator();
	~CExpressionEvaluator();
	CExpressionEvaluator( const CExpressionEvaluator & ) = delete;
	CExpressionEvaluator &operator=( const CExpressionEvaluator & ) = delete;

	// Answers true when the expression was parsed; only then is bResult written.
	// Null callbacks select the defaults. One evaluation runs at a time: other
	// threads wait for it, and an evaluation started from inside a callback of a
	// running one fails.
	bool Evaluate( bool &bResult, const char *pszExpression, GetSymbolProc_t pfnSymbol = nullptr,
		SyntaxErrorProc_t pfnError = nullptr );

	// The steps of the parser; each answers true when it parsed into the slot.
	bool ParseExpression( ExprTree &slot );
	bool ParseTerm( ExprTree &slot );
	bool ParseFactor( ExprTree &slot );
	// Reads a symbol ('$' and up to 125 letters, digits and underscores) or a
	// number (up to 126 digits) starting with the current character.
	bool GetToken( char chFirst );
	// Answers false after reporting an '&' or '|' that is not doubled.
	bool IsBinaryOperator( bool &bIsOperator, char chCurrent );
	// The new node replaces the slot's content; a value node takes its value from
	// the token just read.
	bool AddNode( ExprTree &slot, char chOperator, int nKind, ExprTree pLeft, ExprTree pRight );
	bool EvaluateTree( ExprTree &slot );
	void FreeTree( ExprTree &slot );

	// The current tree (null between evaluations).
	ExprTree Root() const { return m_pExprTree; }

private:
	bool EvaluateLocked( bool &bResult, const char *pszExpression );
	void SkipBlanksAndLoadNext();

	ExprTree m_pExprTree;
	char m_chCurrent;
	const char *m_pszExpression;
	int32_t m_nPosition;
	char m_szToken[kTokenSize];
	GetSymbolProc_t m_pfnGetSymbol;
	SyntaxErrorProc_t m_pfnSyntaxError;

	// Keeps overlapping use from corrupting the state above.
	CThreadMutex m_Mutex;
	bool m_bEvaluating;
	int m_nNesting;
};

// The module's evaluator, built when the module loads; the key-value reader
// evaluates every condition with it.
CExpressionEvaluator &KeyValuesConditionEvaluator();
