// The expression evaluator of key-value conditions.
//
// Grammar: an expression is terms joined by "&&" or "||" (one precedence, grouped
// from the left); a term is a factor followed by any number of "!" factor pairs
// (each a negation of the factor after it); a factor is a parenthesised
// expression, a '$' symbol, a number, or nothing before a '!'. Symbols are asked
// for while parsing, once each, in text order; evaluation visits every node.
#include "plin1/keyvalues_condition.h"

#include <cstring>

#include "plin1/fmtstr.h"
#include "plin0/kstring.h"
#include "plin1/utlvector.h"

namespace
{
bool IsDigit( char c )
{
	return c >= '0' && c <= '9';
}

bool IsSymbolChar( char c )
{
	return IsDigit( c ) || ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' ) || c == '_';
}

// Releases the lock and the busy mark of an evaluation however it ends.
class CEvaluationScope
{
public:
	CEvaluationScope( CThreadMutex &mutex, bool &bBusy ) : m_Mutex( mutex ), m_bBusy( bBusy )
	{
		m_Mutex.Lock();
		m_bReentered = m_bBusy;
		m_bBusy = true;
	}
	~CEvaluationScope()
	{
		if ( !m_bReentered )
			m_bBusy = false;
		m_Mutex.Unlock();
	}
	CEvaluationScope( const CEvaluationScope & ) = delete;
	CEvaluationScope &operator=( const CEvaluationScope & ) = delete;
	bool Reentered() const { return m_bReentered; }

private:
	CThreadMutex &m_Mutex;
	bool &m_bBusy;
	bool m_bReentered;
};
} // namespace

CExpressionEvaluator::CExpressionEvaluator()
	: m_pExprTree( nullptr ), m_chCurrent( 0 ), m_pszExpression( nullptr ), m_nPosition( 0 ),
	  m_pfnGetSymbol( KeyValuesDefaultConditionalSymbol ), m_pfnSyntaxError( KeyValuesDefaultConditionalError ), m_bEvaluating( false ), m_nNesting( 0 )
{
	m_szToken[0] = 0;
}

CExpressionEvaluator::~CExpressionEvaluator()
{
	FreeTree( m_pExprTree );
}

bool CExpressionEvaluator::Evaluate( bool &bResult, const char *pszExpression, GetSymbolProc_t pfnSymbol,
	SyntaxErrorProc_t pfnError )
{
	if ( !pszExpression )
		return false;

	// The evaluator keeps its tree and position in the object, so evaluations must
	// not overlap: other threads wait here, and a callback of this evaluation that
	// starts another one is refused instead of trampling the state in use.
	CEvaluationScope scope( m_Mutex, m_bEvaluating );
	if ( scope.Reentered() )
	{
		CFmtStrN<256, false> message( "Conditional expression '%s' evaluated inside another evaluation", pszExpression );
		( pfnError ? pfnError : KeyValuesDefaultConditionalError )( message );
		return false;
	}

	m_pfnGetSymbol = pfnSymbol ? pfnSymbol : KeyValuesDefaultConditionalSymbol;
	m_pfnSyntaxError = pfnError ? pfnError : KeyValuesDefaultConditionalError;
	return EvaluateLocked( bResult, pszExpression );
}

bool CExpressionEvaluator::EvaluateLocked( bool &bResult, const char *pszExpression )
{
	char szBracketed[kMaxBracketedText];
	const char *pszText = pszExpression;
	if ( pszExpression[0] == '[' )
	{
		size_t nLen = strlen( pszExpression );
		if ( nLen + 1 >= size_t( kMaxBracketedText + 1 ) )
			return false;
		_K_strncpy( szBracketed, pszExpression + 1, sizeof( szBracketed ) );
		size_t nInner = strlen( szBracketed );
		if ( nInner > 0 && szBracketed[nInner - 1] == ']' )
			szBracketed[nInner - 1] = 0;
		if ( strchr( szBracketed, '[' ) || strchr( szBracketed, ']' ) )
		{
			m_pfnSyntaxError( CFmtStrN<256, false>(
				"Bad expression syntax: '%s', expected a single matching pair of enclosing braces.", pszExpression ) );
			return false;
		}
		pszText = szBracketed;
	}

	m_pExprTree = nullptr;
	m_pszExpression = pszText;
	m_nPosition = 0;
	m_nNesting = 0;
	SkipBlanksAndLoadNext();
	bool bParsed = ParseExpression( m_pExprTree );
	if ( bParsed )
		bResult = EvaluateTree( m_pExprTree );
	FreeTree( m_pExprTree );
	m_pExprTree = nullptr;
	m_pszExpression = nullptr;
	return bParsed;
}

void CExpressionEvaluator::SkipBlanksAndLoadNext()
{
	// Only the space is a blank: a tab is an ordinary (and bad) character.
	while ( m_pszExpression[m_nPosition] == ' ' )
		++m_nPosition;
	m_chCurrent = m_pszExpression[m_nPosition];
	if ( m_chCurrent )
		++m_nPosition;
}

bool CExpressionEvaluator::ParseExpression( ExprTree &slot )
{
	if ( !ParseTerm( slot ) )
		return false;
	for ( ;; )
	{
		bool bIsOperator;
		if ( !IsBinaryOperator( bIsOperator, m_chCurrent ) )
			return false;
		if ( !bIsOperator )
			return true;
		if ( !AddNode( slot, m_chCurrent, KIND_BINARY, slot, nullptr ) )
			return false;
		SkipBlanksAndLoadNext();
		if ( !ParseTerm( slot->m_pRight ) )
			return false;
	}
}

bool CExpressionEvaluator::ParseTerm( ExprTree &slot )
{
	if ( !ParseFactor( slot ) )
		return false;
	while ( m_chCurrent == '!' )
	{
		if ( !AddNode( slot, '!', KIND_NEGATION, slot, nullptr ) )
			return false;
		SkipBlanksAndLoadNext();
		if ( !ParseFactor( slot->m_pRight ) )
			return false;
	}
	return true;
}

bool CExpressionEvaluator::ParseFactor( ExprTree &slot )
{
	if ( m_chCurrent == '(' )
	{
		// Each level costs stack; only texts outside brackets can nest this deep.
		if ( m_nNesting >= kMaxNesting )
		{
			m_pfnSyntaxError( CFmtStrN<256, false>( "Bad expression syntax: '%s', parentheses nested deeper than %d levels.",
				m_pszExpression, kMaxNesting ) );
			return false;
		}
		++m_nNesting;
		SkipBlanksAndLoadNext();
		bool bParsed = ParseExpression( slot );
		--m_nNesting;
		if ( !bParsed )
			return false;
	}
	else if ( GetToken( m_chCurrent ) )
	{
		if ( !AddNode( slot, 0, KIND_VALUE, nullptr, nullptr ) )
			return false;
	}
	else if ( m_chCurrent == '!' )
	{
		// An empty factor: the '!' stays current, so the term negates what follows.
		return true;
	}
	else
	{
		m_pfnSyntaxError( CFmtStrN<256, false>( "Bad expression token: %c", m_chCurrent ) );
		return false;
	}
	// The character after the factor is loaded without being tested, so a closing
	// parenthesis is consumed here and may as well be missing.
	SkipBlanksAndLoadNext();
	return true;
}

bool CExpressionEvaluator::GetToken( char chFirst )
{
	int nLen = 0;
	if ( chFirst == '$' )
	{
		m_szToken[nLen++] = '$';
		while ( IsSymbolChar( m_pszExpression[m_nPosition] ) )
		{
			if ( nLen >= 126 )   // 125 characters after the '$'
				return false;
			m_szToken[nLen++] = m_pszExpression[m_nPosition++];
		}
	}
	else if ( IsDigit( chFirst ) )
	{
		m_szToken[nLen++] = chFirst;
		while ( IsDigit( m_pszExpression[m_nPosition] ) )
		{
			if ( nLen >= 126 )
				return false;
			m_szToken[nLen++] = m_pszExpression[m_nPosition++];
		}
	}
	else
	{
		return false;
	}
	m_szToken[nLen] = 0;
	return true;
}

bool CExpressionEvaluator::IsBinaryOperator( bool &bIsOperator, char chCurrent )
{
	bIsOperator = false;
	if ( chCurrent != '&' && chCurrent != '|' )
		return true;
	char chNext = m_pszExpression[m_nPosition];
	if ( chNext != chCurrent )
	{
		m_pfnSyntaxError( CFmtStrN<256, false>(
			"Bad expression operator: '%c%c', expected C style boolean expression operator.", chCurrent, chNext ) );
		return false;
	}
	++m_nPosition;
	bIsOperator = true;
	return true;
}

bool CExpressionEvaluator::AddNode( ExprTree &slot, char chOperator, int nKind, ExprTree pLeft, ExprTree pRight )
{
	uint8_t nValue;
	switch ( nKind )
	{
	case KIND_BINARY:
	case KIND_NEGATION:
		nValue = uint8_t( chOperator );
		break;
	case KIND_VALUE:
		if ( IsDigit( m_szToken[0] ) )
			nValue = K_atoi( m_szToken ) != 0;
		else
			nValue = m_pfnGetSymbol( m_szToken );
		pLeft = pRight = nullptr;
		break;
	default:
		m_pfnSyntaxError( CFmtStrN<256, false>( "Logic Error in CExpressionEvaluator" ) );
		return false;
	}
	ExprNode *pNode = new ExprNode;
	pNode->m_pLeft = pLeft;
	pNode->m_pRight = pRight;
	pNode->m_nKind = nKind;
	pNode->m_nValue = nValue;
	slot = pNode;
	return true;
}

bool CExpressionEvaluator::EvaluateTree( ExprTree &slot )
{
	if ( !slot )
		return false;
	// Post-order without recursion: a long chain of operators makes a deep tree.
	struct Pending_t
	{
		ExprNode *m_pNode;
		bool m_bChildrenDone;
	};
	CUtlVector<Pending_t> stack;
	stack.AddToTail( Pending_t{ slot, false } );
	while ( stack.Count() )
	{
		Pending_t &top = stack[stack.Count() - 1];
		ExprNode *pNode = top.m_pNode;
		if ( !top.m_bChildrenDone )
		{
			top.m_bChildrenDone = true;
			if ( pNode->m_pRight )
				stack.AddToTail( Pending_t{ pNode->m_pRight, false } );
			if ( pNode->m_pLeft )
				stack.AddToTail( Pending_t{ pNode->m_pLeft, false } );
			continue;
		}
		stack.Remove( stack.Count() - 1 );
		bool bLeft = pNode->m_pLeft && pNode->m_pLeft->m_nValue;
		bool bRight = pNode->m_pRight && pNode->m_pRight->m_nValue;
		if ( pNode->m_nKind == KIND_BINARY )
		{
			pNode->m_nValue = pNode->m_nValue == '&' ? ( bLeft && bRight ) : ( bLeft || bRight );
		}
		else if ( pNode->m_nKind == KIND_NEGATION )
		{
			pNode->m_nValue = !bRight;
		}
		pNode->m_nKind = KIND_VALUE;
	}
	return slot->m_nValue != 0;
}

void CExpressionEvaluator::FreeTree( ExprTree &slot )
{
	if ( !slot )
		return;
	CUtlVector<ExprNode *> stack;
	stack.AddToTail( slot );
	while ( stack.Count() )
	{
		ExprNode *pNode = stack[stack.Count() - 1];
		stack.Remove( stack.Count() - 1 );
		if ( pNode->m_pLeft )
			stack.AddToTail( pNode->m_pLeft );
		if ( pNode->m_pRight )
			stack.AddToTail( pNode->m_pRight );
		delete pNode;
	}
	slot = nullptr;
}
