// The tokenizer of key-value text and the error context of a load.
#include "keyvalues_textreader.h"

#include <cstring>

#include <emmintrin.h>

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
// What a byte means to the tokenizer.
enum : uint8_t
{
	KVCHAR_SPACE = 0x1,              // white space: ' ' and 9 .. 13
	KVCHAR_ENDS_WORD = 0x2,          // ends a bare word: white space, NUL, '"', '{', '}', '='
	KVCHAR_ENDS_CONDITION = 0x4,     // ends a bare word inside square brackets: the above but white space
	KVCHAR_BRACKET = 0x8,            // '[' or ']'
};

struct CharClasses_t
{
	uint8_t m_Class[256];
	constexpr CharClasses_t() : m_Class()
	{
		for ( int c = 9; c <= 13; ++c )
			m_Class[c] = KVCHAR_SPACE | KVCHAR_ENDS_WORD;
		m_Class[int( ' ' )] = KVCHAR_SPACE | KVCHAR_ENDS_WORD;
		for ( unsigned char c : { '\0', '"', '{', '}', '=' } )
			m_Class[c] = KVCHAR_ENDS_WORD | KVCHAR_ENDS_CONDITION;
		m_Class[int( '[' )] = KVCHAR_BRACKET;
		m_Class[int( ']' )] = KVCHAR_BRACKET;
	}
};
constexpr CharClasses_t kCharClasses;

inline uint8_t CharClass( char c )
{
	return kCharClasses.m_Class[(unsigned char)c];
}

// The first byte from p on that is a, b or c; pEnd when there is none. Sixteen
// bytes at a time.
const char *FindAnyOfThreeBytes( const char *p, const char *pEnd, char a, char b, char c )
{
	const __m128i first = _mm_set1_epi8( a );
	const __m128i second = _mm_set1_epi8( b );
	const __m128i third = _mm_set1_epi8( c );
	while ( pEnd - p >= 16 )
	{
		__m128i bytes = _mm_loadu_si128( reinterpret_cast<const __m128i *>( p ) );
		__m128i any = _mm_or_si128( _mm_or_si128( _mm_cmpeq_epi8( bytes, first ), _mm_cmpeq_epi8( bytes, second ) ),
			_mm_cmpeq_epi8( bytes, third ) );
		int nMask = _mm_movemask_epi8( any );
		if ( nMask )
			return p + __builtin_ctz( unsigned( nMask ) );
		p += 16;
	}
	while ( p < pEnd && *p != a && *p != b && *p != c )
		++p;
	return p;
}

// From p on, the first byte that may have a class: one at or below ' ', '"', '{',
// '}', '=', '[' or ']' (some control bytes below ' ' have none, and the caller looks
// at the byte itself). Needs sixteen bytes at p; null when none of them is one.
const char *FindClassCandidate16( const char *p )
{
	const __m128i bytes = _mm_loadu_si128( reinterpret_cast<const __m128i *>( p ) );
	// Unsigned b <= ' ' as min( b, ' ' ) == b.
	__m128i low = _mm_cmpeq_epi8( _mm_min_epu8( bytes, _mm_set1_epi8( ' ' ) ), bytes );
	__m128i quoteOrEquals =
		_mm_or_si128( _mm_cmpeq_epi8( bytes, _mm_set1_epi8( '"' ) ), _mm_cmpeq_epi8( bytes, _mm_set1_epi8( '=' ) ) );
	__m128i braces =
		_mm_or_si128( _mm_cmpeq_epi8( bytes, _mm_set1_epi8( '{' ) ), _mm_cmpeq_epi8( bytes, _mm_set1_epi8( '}' ) ) );
	__m128i brackets =
		_mm_or_si128( _mm_cmpeq_epi8( bytes, _mm_set1_epi8( '[' ) ), _mm_cmpeq_epi8( bytes, _mm_set1_epi8( ']' ) ) );
	__m128i any = _mm_or_si128( _mm_or_si128( low, quoteOrEquals ), _mm_or_si128( braces, brackets ) );
	int nMask = _mm_movemask_epi8( any );
	return nMask ? p + __builtin_ctz( unsigned( nMask ) ) : nullptr;
}

} // namespace

CKeyValuesTokenReader::CKeyValuesTokenReader( KeyValues *pRoot, CUtlBuffer &buf, CKeyValuesErrorContext &errorContext )
	: m_ErrorContext( errorContext ), m_pRoot( pRoot ), m_Buffer( buf ), m_pWindow( nullptr ), m_pCur( nullptr ),
	  m_pEnd( nullptr ), m_bWindowIsLast( true ), m_bWindowOpen( false ), m_pConversion( nullptr ),
	  m_bConversionEscapes( false ), m_nTokensRead( 0 ), m_bUngetPending( false ), m_bLastWasQuoted( false ),
	  m_bLastWasConditional( false ), m_nTokenLength( 0 )
{
	m_szToken[0] = 0;
}

CKeyValuesTokenReader::~CKeyValuesTokenReader()
{
	CommitWindow();
}

void CKeyValuesTokenReader::OpenWindow()
{
	m_pWindow = m_pCur = m_pEnd = nullptr;
	m_bWindowIsLast = true;
	m_bWindowOpen = true;
	if ( !m_Buffer.IsValid() )
		return;
	int nRemaining = m_Buffer.GetBytesRemaining();
	if ( nRemaining <= 0 )
		return;
	const char *pBase = static_cast<const char *>( m_Buffer.Base() );
	int nInto = m_Buffer.TellGet() - m_Buffer.GetOffset();
	int nInMemory = pBase && nInto >= 0 ? m_Buffer.Size() - nInto : 0;
	if ( nInMemory <= 0 )
	{
		m_bWindowIsLast = false;
		return;
	}
	int nCount = nInMemory < nRemaining ? nInMemory : nRemaining;
	m_bWindowIsLast = nCount == nRemaining;
	m_pWindow = m_pCur = pBase + nInto;
	m_pEnd = m_pCur + nCount;
}

void CKeyValuesTokenReader::CommitWindow()
{
	// Nothing to move leaves the buffer alone: a seek would also clear an error
	// that the buffer's own read just left.
	if ( m_pCur != m_pWindow )
		m_Buffer.SeekGet( CUtlBuffer::SEEK_CURRENT, int( m_pCur - m_pWindow ) );
	m_pWindow = m_pCur;
}

bool CKeyValuesTokenReader::NextWindow()
{
	CommitWindow();
	if ( !m_bWindowIsLast )
	{
		int nCount = 1;
		if ( m_Buffer.CheckPeekRange( 0, &nCount ) )
		{
			OpenWindow();
			return m_pCur < m_pEnd;
		}
	}
	OpenWindow();
	return false;
}

bool CKeyValuesTokenReader::SkipLineComment()
{
	// After "//" up to a line end that no backslash continues.
	m_pCur += 2;
	char cPrevious = 0;
	for ( ;; )
	{
		while ( m_pCur < m_pEnd )
		{
			char c = *m_pCur++;
			if ( c == '\n' && cPrevious != '\\' )
				return true;
			cPrevious = c;
		}
		if ( NextWindow() )
			continue;
		// The end of the data: the buffer's own read fails there and leaves its
		// error, which ends the load.
		char c = m_Buffer.GetChar();
		OpenWindow();
		if ( !m_Buffer.IsValid() )
			return false;
		if ( c == '\n' && cPrevious != '\\' )
			return true;
		cPrevious = c;
	}
}

bool CKeyValuesTokenReader::SkipBlanksAndComments()
{
	if ( !m_Buffer.IsText() )
	{
		if ( m_pCur == m_pEnd )
			NextWindow();
		return true;
	}
	for ( ;; )
	{
		for ( ;; )
		{
			while ( m_pCur < m_pEnd && ( CharClass( *m_pCur ) & KVCHAR_SPACE ) )
				++m_pCur;
			if ( m_pCur < m_pEnd || !NextWindow() )
				break;
		}
		bool bComment;
		if ( m_pEnd - m_pCur >= 2 || m_bWindowIsLast )
			bComment = m_pEnd - m_pCur >= 2 && m_pCur[0] == '/' && m_pCur[1] == '/';
		else
		{
			// The two bytes straddle the window: the buffer brings them in.
			CommitWindow();
			bComment = m_Buffer.PeekStringMatch( 0, "//", 2 );
			OpenWindow();
		}
		if ( !bComment )
			return true;
		if ( !SkipLineComment() )
			return false;
	}
}

void CKeyValuesTokenReader::UngetToken()
{
	if ( m_nTokensRead > 0 && !m_bUngetPending )
		m_bUngetPending = true;
}

// The common word: ordinary bytes up to one that ends a word, inside the window;
// false leaves everything as it was for ReadBareWord. Inlined into ReadToken.
[[gnu::always_inline]] inline bool CKeyValuesTokenReader::ReadCommonBareWord()
{
	const char *pStart = m_pCur;
	const char *pEnd = m_pEnd;
	const char *p = pStart;
	bool bScanned = false;
	while ( pEnd - p >= 16 )
	{
		const char *pCandidate = FindClassCandidate16( p );
		if ( !pCandidate )
		{
			p += 16;
			continue;
		}
		p = pCandidate;
		bScanned = CharClass( *p ) != 0;
		break;
	}
	if ( !bScanned )
	{
		while ( p < pEnd && !CharClass( *p ) )
			++p;
	}
	size_t nRun = size_t( p - pStart );
	if ( p < pEnd && nRun > 0 && nRun < size_t( kTokenSize ) && ( CharClass( *p ) & KVCHAR_ENDS_WORD ) )
	{
		if ( nRun <= 16 && pEnd - pStart >= 16 )
			_mm_storeu_si128( reinterpret_cast<__m128i *>( m_szToken ),
				_mm_loadu_si128( reinterpret_cast<const __m128i *>( pStart ) ) );
		else
			memcpy( m_szToken, pStart, nRun );
		m_szToken[nRun] = 0;
		m_nTokenLength = int32_t( nRun );
		m_pCur = p;
		return true;
	}
	return false;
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

	if ( !m_bWindowOpen )
		OpenWindow();
	// White space inside the window is passed here; a comment, the end of the window
	// and buffers not in text mode take the long way.
	bool bText = m_Buffer.IsText();
	if ( bText )
	{
		const char *p = m_pCur;
		const char *pEnd = m_pEnd;
		while ( p < pEnd && ( CharClass( *p ) & KVCHAR_SPACE ) )
			++p;
		m_pCur = p;
	}
	if ( !bText || m_pCur == m_pEnd || *m_pCur == '/' )
	{
		if ( !SkipBlanksAndComments() || m_pCur == m_pEnd )
			return nullptr;
	}

	char cFirst = *m_pCur;
	if ( cFirst == '"' )
	{
		bWasQuoted = true;
		ReadQuoted();
	}
	else if ( cFirst == '{' || cFirst == '}' || cFirst == '=' )
	{
		m_szToken[0] = cFirst;
		m_szToken[1] = 0;
		m_nTokenLength = 1;
		++m_pCur;
	}
	else if ( !ReadCommonBareWord() )
	{
		ReadBareWord();
		bWasConditional = m_bLastWasConditional;
	}

	m_bLastWasQuoted = bWasQuoted;
	++m_nTokensRead;
	return m_szToken;
}

void CKeyValuesTokenReader::ReadQuoted()
{
	bool bEscapes = m_pRoot && m_pRoot->UsesEscapeSequences();
	if ( !m_pConversion || bEscapes != m_bConversionEscapes )
	{
		m_pConversion = KeyValuesSystem()->GetCharConversion( bEscapes );
		m_bConversionEscapes = bEscapes;
	}
	CUtlCharConversion *pConv = m_pConversion;
	if ( !pConv || !m_Buffer.IsText() || pConv->GetDelimiterLength() != 1 || pConv->GetDelimiter()[0] != '"' )
	{
		CommitWindow();
		m_Buffer.ReadQuotedString( pConv, m_szToken, kTokenSize );
		OpenWindow();
		m_nTokenLength = -1;
		return;
	}

	// Runs of plain characters are copied as they lie; an escape, and the end of
	// the data before the closing quote, are read by the buffer.
	const char cEscape = pConv->GetEscapeChar();
	int nStored = 0;
	bool bHoldsNul = false;   // then the token's length is the C length, up to its first NUL
	++m_pCur;
	for ( ;; )
	{
		// A NUL is copied like any other byte; it only ends the fast length.
		const char *p = FindAnyOfThreeBytes( m_pCur, m_pEnd, '"', cEscape, '\0' );
		int nRun = int( p - m_pCur );
		int nRoom = kTokenSize - 1 - nStored;
		int nCopy = nRun < nRoom ? nRun : nRoom;
		if ( nCopy > 0 )
		{
			memcpy( m_szToken + nStored, m_pCur, size_t( nCopy ) );
			nStored += nCopy;
		}
		m_pCur = p;
		if ( p < m_pEnd && *p == '"' )
		{
			++m_pCur;
			break;
		}
		if ( p < m_pEnd && *p == '\0' && cEscape != '\0' )
		{
			bHoldsNul = true;
			if ( nStored < kTokenSize - 1 )
				m_szToken[nStored++] = 0;
			++m_pCur;
			continue;
		}
		if ( p == m_pEnd && NextWindow() )
			continue;
		CommitWindow();
		char c = m_Buffer.ReadEscapedChar( pConv );
		OpenWindow();
		bHoldsNul |= c == 0;
		if ( nStored < kTokenSize - 1 )
			m_szToken[nStored++] = c;
		if ( !m_Buffer.IsValid() )
			break;
	}
	m_szToken[nStored] = 0;
	m_nTokenLength = bHoldsNul ? -1 : nStored;
}

void CKeyValuesTokenReader::ReadBareWord()
{
	int nStored = 0;
	bool bInCondition = false;
	bool bOverflowReported = false;
	for ( ;; )
	{
		while ( m_pCur < m_pEnd )
		{
			// A run of ordinary bytes at once.
			const char *p = m_pCur;
			while ( p < m_pEnd && !CharClass( *p ) )
				++p;
			if ( p != m_pCur )
			{
				int nRun = int( p - m_pCur );
				int nRoom = kTokenSize - 1 - nStored;
				if ( nRun > nRoom && !bOverflowReported )
				{
					m_ErrorContext.ReportError( " ReadToken overflow" );
					bOverflowReported = true;
				}
				int nCopy = nRun < nRoom ? nRun : nRoom;
				memcpy( m_szToken + nStored, m_pCur, size_t( nCopy ) );
				nStored += nCopy;
				m_pCur = p;
				if ( p == m_pEnd )
					break;
			}
			char c = *m_pCur;
			uint8_t nClass = CharClass( c );
			if ( nClass & ( bInCondition ? KVCHAR_ENDS_CONDITION : KVCHAR_ENDS_WORD ) )
			{
				// A word that ends before its first byte (a NUL, or white space of a
				// buffer that is not in text mode) still takes that byte: every read
				// moves on.
				if ( nStored == 0 )
					++m_pCur;
				m_szToken[nStored] = 0;
				m_nTokenLength = nStored;
				return;
			}
			if ( nClass & KVCHAR_BRACKET )
			{
				if ( c == '[' )
					bInCondition = true;
				else if ( bInCondition )
				{
					bInCondition = false;
					m_bLastWasConditional = true;
				}
			}
			if ( nStored < kTokenSize - 1 )
				m_szToken[nStored++] = c;
			else if ( !bOverflowReported )
			{
				m_ErrorContext.ReportError( " ReadToken overflow" );
				bOverflowReported = true;
			}
			++m_pCur;
		}
		if ( !NextWindow() )
			break;
	}
	m_szToken[nStored] = 0;
	m_nTokenLength = nStored;
}
