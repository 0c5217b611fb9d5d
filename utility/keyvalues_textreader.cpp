// The tokenizer of key-value text and the error context of a load.
#include "keyvalues_textreader.h"

#include <cstring>

#include "plin1/fmtstr.h"
#include "plin0/ikeyvaluessystem.h"
#include "plin0/logging.h"
#include "plin1/utlbuffer.h"

void CDefaultKeyValuesErrorSpew::Spew( const char *pszText )
{
	Warning( "%s", pszText );
}

//-----------------------------------------------------------------------------
// Error context
//-----------------------------------------------------------------------------

CKeyValuesErrorContext::CKeyValuesErrorContext( const char *pszFileName, IKeyValuesErrorSpew *pSpew )
	: m_pszFileName( pszFileName ? pszFileName : "" ), m_nDepth( 0 ), m_nMaxDepth( 0 ), m_bErrorReported( false ),
	  m_pSpew( pSpew ? pSpew : &m_DefaultSpew )
{
	for ( uint32_t &place : m_Stack )
		place = kEmptyPlace;
}

void CKeyValuesErrorContext::Push( HKeySymbol symbol )
{
	if ( m_nDepth < kStackSize )
		m_Stack[m_nDepth] = uint32_t( symbol ) & 0xFFFFFF;
	++m_nDepth;
	if ( m_nDepth > m_nMaxDepth )
		m_nMaxDepth = m_nDepth;
}

void CKeyValuesErrorContext::Pop( int nPlaces )
{
	m_nDepth -= nPlaces;
	if ( m_nDepth < 0 )
		m_nDepth = 0;
}

void CKeyValuesErrorContext::SetTop( HKeySymbol symbol )
{
	int nPlace = m_nDepth - 1;
	if ( nPlace >= 0 && nPlace < kStackSize )
		m_Stack[nPlace] = uint32_t( symbol ) & 0xFFFFFF;
}

void CKeyValuesErrorContext::ReportError( const char *pszMessage )
{
	CFmtStrN<256, false> header( "KeyValues Error: %s in file %s\n", pszMessage, m_pszFileName );
	m_pSpew->Spew( header );

	// Places at or above the current depth belong to blocks already closed:
	// they are shown starred, as the way the reader came.
	for ( int i = 0; i < m_nMaxDepth && i < kStackSize; ++i )
	{
		if ( m_Stack[i] == kEmptyPlace )
			continue;
		const char *pszName = KeyValuesSystem()->NameForSymbol( HKeySymbol( m_Stack[i] ) );
		CFmtStrN<256, false> place( i < m_nDepth ? "%s, " : "(*%s*), ", pszName ? pszName : "" );
		m_pSpew->Spew( place );
	}
	m_pSpew->Spew( "\n" );
	m_bErrorReported = true;
}

//-----------------------------------------------------------------------------
// Tokenizer
//-----------------------------------------------------------------------------

namespace
{
bool IsKVWhiteSpace( char c )
{
	return c == ' ' || ( c >= 9 && c <= 13 );
}

bool EndsBareWord( char c )
{
	return IsKVWhiteSpace( c ) || c == '"' || c == '{' || c == '}' || c == '=' || c == 0;
}
} // namespace

CKeyValuesTokenReader::CKeyValuesTokenReader( KeyValues *pRoot, CUtlBuffer &buf, CKeyValuesErrorContext &errorContext )
	: m_ErrorContext( errorContext ), m_pRoot( pRoot ), m_Buffer( buf ), m_nTokensRead( 0 ), m_bUngetPending( false ),
	  m_bLastWasQuoted( false ), m_bLastWasConditional( false )
{
	m_szToken[0] = 0;
}

void CKeyValuesTokenReader::UngetToken()
{
	if ( m_nTokensRead > 0 && !m_bUngetPending )
		m_bUngetPending = true;
}

const char *CKeyValuesTokenReader::ReadToken( bool &bWasQuoted, bool &bWasConditional )
{
	if ( m_bUngetPending )
	{
		m_bUngetPending = false;
		bWasQuoted = m_bLastWasQuoted;
		bWasConditional = m_bLastWasConditional;
		return m_szToken;
	}

	bWasQuoted = false;
	bWasConditional = false;
	m_bLastWasQuoted = false;
	m_bLastWasConditional = false;
	if ( !m_Buffer.IsValid() )
		return nullptr;

	for ( ;; )
	{
		m_Buffer.SkipWhiteSpace();
		if ( !m_Buffer.IsValid() )
			return nullptr;
		if ( !m_Buffer.SkipLineComment() )
			break;
		if ( !m_Buffer.IsValid() )
			return nullptr;
	}

	const char *pNext = static_cast<const char *>( m_Buffer.PeekGet( 1, 0 ) );
	if ( !pNext )
		return nullptr;

	if ( *pNext == '"' )
	{
		bWasQuoted = true;
		CUtlCharConversion *pConv = KeyValuesSystem()->GetCharConversion( m_pRoot && m_pRoot->UsesEscapeSequences() );
		m_Buffer.ReadQuotedString( pConv, m_szToken, kTokenSize );
	}
	else if ( *pNext == '{' || *pNext == '}' || *pNext == '=' )
	{
		m_szToken[0] = *pNext;
		m_szToken[1] = 0;
		m_Buffer.SeekGet( CUtlBuffer::SEEK_CURRENT, 1 );
	}
	else
	{
		ReadBareWord();
		bWasConditional = m_bLastWasConditional;
	}

	m_bLastWasQuoted = bWasQuoted;
	++m_nTokensRead;
	return m_szToken;
}

void CKeyValuesTokenReader::ReadBareWord()
{
	int nStored = 0;
	bool bInCondition = false;
	bool bOverflowReported = false;
	bool bDone = false;
	while ( !bDone )
	{
		// Whole runs of the word are scanned where they lie in the buffer's memory.
		int nAvailable = 4096;
		if ( !m_Buffer.CheckPeekRange( 0, &nAvailable ) )
			break;
		const char *p = static_cast<const char *>( m_Buffer.PeekGet( nAvailable, 0 ) );
		if ( !p )
			break;
		int i = 0;
		for ( ; i < nAvailable; ++i )
		{
			char c = p[i];
			if ( bInCondition ? ( c == 0 || ( !IsKVWhiteSpace( c ) && EndsBareWord( c ) ) ) : EndsBareWord( c ) )
			{
				bDone = true;
				break;
			}
			if ( c == '[' )
				bInCondition = true;
			else if ( c == ']' && bInCondition )
			{
				bInCondition = false;
				m_bLastWasConditional = true;
			}
			if ( nStored < kTokenSize - 1 )
				m_szToken[nStored++] = c;
			else if ( !bOverflowReported )
			{
				m_ErrorContext.ReportError( " ReadToken overflow" );
				bOverflowReported = true;
			}
		}
		// A word that ends before its first byte (a NUL, or white space of a buffer
		// that is not in text mode) still takes that byte: every read moves on.
		if ( bDone && i == 0 && nStored == 0 )
			i = 1;
		m_Buffer.SeekGet( CUtlBuffer::SEEK_CURRENT, i );
	}
	m_szToken[nStored] = 0;
}
