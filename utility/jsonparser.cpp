// The JSON push parser: a state machine fed one character at a time, with
// a way through the text for the common characters that leaves the machine
// exactly where the characters one by one would have left it.
//
// Departures of the accepted language from the JSON standard: after a leading
// 0 only '.' or the end of the number may follow; a '.' may end a number or be
// followed directly by the exponent ("1." and "1.e5" are floats); block
// comments may be allowed between tokens and directly after integer or
// fraction digits.
#include "plin1/jsonparser.h"

#include <clocale>
#include <cstring>

#include <emmintrin.h>

#include "exactdecimal.h"
#include "plin0/kstring.h"
#include "plin0/memalloc.h"

namespace
{
enum State_t : int8_t
{
	ST_GO,        // before the document
	ST_OK,        // after a complete value
	ST_OB,        // after '{': a key or '}'
	ST_KE,        // after ',' in an object: a key
	ST_CO,        // after a key: ':'
	ST_VA,        // a value is due
	ST_AR,        // after '[': a value or ']'
	ST_STR,       // inside a string (m_bAfterBackslash: an escape is due)
	ST_U1,        // hex digits of \u
	ST_U2,
	ST_U3,
	ST_U4,
	ST_HB,        // after a high surrogate: the '\' of its second half
	ST_HU,        // its 'u'
	ST_MI,        // after '-'
	ST_ZE,        // after a leading 0
	ST_IN,        // integer digits
	ST_FR,        // just after '.'
	ST_FS,        // fraction digits
	ST_E1,        // after the exponent letter
	ST_E2,        // after the exponent sign
	ST_E3,        // exponent digits
	ST_T1,        // t r u e
	ST_T2,
	ST_T3,
	ST_F1,        // f a l s e
	ST_F2,
	ST_F3,
	ST_F4,
	ST_N1,        // n u l l
	ST_N2,
	ST_N3,
	ST_CS,        // after '/': '*'
	ST_CB,        // inside a comment
	ST_CE,        // after '*' inside a comment
	ST_STOPPED,   // after an error; nothing more is taken
};

bool IsBlank( int c )
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit( int c )
{
	return c >= '0' && c <= '9';
}

int HexValue( int c )
{
	if ( c >= '0' && c <= '9' )
		return c - '0';
	if ( c >= 'a' && c <= 'f' )
		return c - 'a' + 10;
	if ( c >= 'A' && c <= 'F' )
		return c - 'A' + 10;
	return -1;
}

// Characters that end a number: the parse goes on with them after the value.
bool EndsNumber( int c )
{
	return IsBlank( c ) || c == ',' || c == ']' || c == '}';
}

// The value of up to nineteen decimal digits (so that it cannot overflow), four
// digits to a step.
uint64_t DigitsValue( const char *p, int nDigits )
{
	uint64_t n = 0;
	int i = 0;
	for ( ; i + 4 <= nDigits; i += 4 )
	{
		n = n * 10000 +
			uint64_t( ( p[i] - '0' ) * 1000 + ( p[i + 1] - '0' ) * 100 + ( p[i + 2] - '0' ) * 10 + ( p[i + 3] - '0' ) );
	}
	for ( ; i < nDigits; ++i )
		n = n * 10 + uint64_t( p[i] - '0' );
	return n;
}

// The value of a run of decimal digits; false when it is 2^64 or more.
bool UnsignedDigitsValue( const char *p, int nDigits, uint64_t *pValue )
{
	if ( nDigits <= 19 )
	{
		*pValue = DigitsValue( p, nDigits );
		return true;
	}
	if ( nDigits > 20 )
		return false;
	uint64_t n = DigitsValue( p, 19 );
	uint64_t nLast = uint64_t( p[19] - '0' );
	if ( n > ( UINT64_MAX - nLast ) / 10 )
		return false;
	*pValue = n * 10 + nLast;
	return true;
}

// The double of a number's text when one correctly rounded operation makes it
// (see ExactDecimalToDouble) from at most nineteen significant digits; false
// for the rest.
bool ParseShortJsonFloat( const char *pszText, double *pValue )
{
	static constexpr uint64_t s_IntegerPowersOfTen[] = { 1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
		10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
		100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull,
		10000000000000000000ull };
	const char *p = pszText;
	bool bNegative = *p == '-';
	if ( bNegative )
		++p;
	const char *pInteger = p;
	while ( IsDigit( *p ) )
		++p;
	int nInteger = int( p - pInteger );
	const char *pFraction = p;
	int nFraction = 0;
	if ( *p == '.' )
	{
		pFraction = ++p;
		while ( IsDigit( *p ) )
			++p;
		nFraction = int( p - pFraction );
	}
	int64_t nExponent = -int64_t( nFraction );
	if ( *p == 'e' || *p == 'E' )
	{
		++p;
		bool bNegativeExponent = *p == '-';
		if ( *p == '-' || *p == '+' )
			++p;
		int64_t nWritten = 0;
		for ( ; IsDigit( *p ); ++p )
		{
			if ( nWritten < 100000 )
				nWritten = nWritten * 10 + ( *p - '0' );
		}
		nExponent += bNegativeExponent ? -nWritten : nWritten;
	}
	if ( *p )
		return false;
	// Zeros before the first significant digit carry no value.
	if ( nInteger == 1 && *pInteger == '0' )
		nInteger = 0;
	if ( nInteger == 0 )
	{
		while ( nFraction > 0 && *pFraction == '0' )
		{
			++pFraction;
			--nFraction;
		}
	}
	if ( nInteger + nFraction > 19 )
		return false;
	uint64_t nDigits =
		DigitsValue( pInteger, nInteger ) * s_IntegerPowersOfTen[nFraction] + DigitsValue( pFraction, nFraction );
	double d;
	if ( !ExactDecimalToDouble( nDigits, nExponent, &d ) )
		return false;
	*pValue = bNegative ? -d : d;
	return true;
}

// The first byte from p on that a string cannot take as it stands: a control
// character, '"' or '\\'; pEnd when there is none. Sixteen bytes at a time.
const unsigned char *SkipPlainStringBytes( const unsigned char *p, const unsigned char *pEnd )
{
	const __m128i quote = _mm_set1_epi8( '"' );
	const __m128i backslash = _mm_set1_epi8( '\\' );
	const __m128i lastControl = _mm_set1_epi8( 31 );
	while ( pEnd - p >= 16 )
	{
		__m128i bytes = _mm_loadu_si128( reinterpret_cast<const __m128i *>( p ) );
		__m128i control = _mm_cmpeq_epi8( _mm_min_epu8( bytes, lastControl ), bytes );
		__m128i special = _mm_or_si128( _mm_cmpeq_epi8( bytes, quote ), _mm_cmpeq_epi8( bytes, backslash ) );
		special = _mm_or_si128( special, control );
		int nMask = _mm_movemask_epi8( special );
		if ( nMask )
			return p + __builtin_ctz( unsigned( nMask ) );
		p += 16;
	}
	while ( p < pEnd && *p >= 32 && *p != '"' && *p != '\\' )
		++p;
	return p;
}

// Control characters other than tab, LF and CR are refused everywhere.
bool IsRefusedControl( int c )
{
	return c < 32 && c != '\t' && c != '\n' && c != '\r';
}
} // namespace

void JsonParserConfig_Init( JsonParserConfig_t *pConfig )
{
	if ( !pConfig )
		return;
	memset( pConfig, 0, sizeof( *pConfig ) );
	pConfig->m_nDepth = 127;
	pConfig->m_pAlloc = MemAlloc_AllocFunc;
	pConfig->m_pFree = MemAlloc_FreeFunc;
}

CJsonPushParser *CJsonPushParser::Create( const JsonParserConfig_t *pConfig )
{
	JsonParserConfig_t defaults;
	JsonParserConfig_Init( &defaults );
	if ( !pConfig )
		pConfig = &defaults;
	JsonParserAllocFunc_t pAlloc = pConfig->m_pAlloc;
	JsonParserFreeFunc_t pFree = pConfig->m_pFree;
	if ( !pAlloc || !pFree )
	{
		pAlloc = MemAlloc_AllocFunc;
		pFree = MemAlloc_FreeFunc;
	}

	auto *pParser = static_cast<CJsonPushParser *>( pAlloc( sizeof( CJsonPushParser ) ) );
	if ( !pParser )
		return nullptr;
	memset( static_cast<void *>( pParser ), 0, sizeof( CJsonPushParser ) );
	pParser->m_pAlloc = pAlloc;
	pParser->m_pFree = pFree;
	pParser->m_pCallback = pConfig->m_pCallback;
	pParser->m_pCallbackContext = pConfig->m_pCallbackContext;
	pParser->m_bAllowComments = pConfig->m_bAllowComments != 0;
	pParser->m_bHandleFloatsManually = pConfig->m_bHandleFloatsManually != 0;
	const struct lconv *pConventions = K_localeconv();
	pParser->m_chDecimalPoint =
		pConventions && pConventions->decimal_point && pConventions->decimal_point[0] ? pConventions->decimal_point[0] : '.';
	pParser->m_nDepth = pConfig->m_nDepth == 0 ? 1 : pConfig->m_nDepth;
	if ( !pParser->Reset() )
	{
		pFree( pParser );
		return nullptr;
	}
	return pParser;
}

void CJsonPushParser::Destroy( CJsonPushParser *pParser )
{
	if ( !pParser )
		return;
	if ( pParser->m_pStack != pParser->m_StaticStack )
		pParser->m_pFree( pParser->m_pStack );
	if ( pParser->m_pText != pParser->m_StaticText )
		pParser->m_pFree( pParser->m_pText );
	pParser->m_pFree( pParser );
}

bool CJsonPushParser::Reset()
{
	m_nState = ST_GO;
	m_nSavedState = ST_GO;
	m_nValueType = 0;
	m_bAfterBackslash = 0;
	m_bInComment = 0;
	m_nError = JSON_ERROR_NONE;
	m_nHighSurrogate = 0;
	m_nLastChar = 0;
	m_nTop = -1;
	// The mode "done" sits below the containers, so a depth of n needs n + 1 entries.
	if ( m_nDepth < 0 || m_nDepth < kStaticStackEntries )
	{
		m_pStack = m_StaticStack;
		m_nStackCapacity = kStaticStackEntries;
	}
	else
	{
		if ( m_nDepth >= INT32_MAX )
			return false;
		m_pStack = static_cast<int8_t *>( m_pAlloc( size_t( m_nDepth ) + 1 ) );
		if ( !m_pStack )
			return false;
		m_nStackCapacity = m_nDepth + 1;
	}
	m_pText = m_StaticText;
	m_nTextCapacity = kStaticTextBytes;
	m_nTextLength = 0;
	m_pText[0] = 0;
	m_pStack[++m_nTop] = MODE_DONE;
	return true;
}

int CJsonPushParser::Fail( int nError )
{
	m_nError = uint8_t( nError );
	m_nState = ST_STOPPED;
	return 0;
}

bool CJsonPushParser::PushMode( int8_t nMode )
{
	// Containers open are the entries above "done".
	if ( m_nDepth >= 0 && m_nTop >= m_nDepth )
	{
		Fail( JSON_ERROR_TOO_DEEP );
		return false;
	}
	if ( m_nTop + 1 >= m_nStackCapacity )
	{
		// Only an unlimited depth gets here: limited stacks were sized at creation.
		if ( m_nStackCapacity > INT32_MAX / 2 )
		{
			Fail( JSON_ERROR_OUT_OF_MEMORY );
			return false;
		}
		int nNewCapacity = m_nStackCapacity * 2;
		auto *pNew = static_cast<int8_t *>( m_pAlloc( size_t( nNewCapacity ) ) );
		if ( !pNew )
		{
			Fail( JSON_ERROR_OUT_OF_MEMORY );
			return false;
		}
		memcpy( pNew, m_pStack, size_t( m_nTop + 1 ) );
		if ( m_pStack != m_StaticStack )
			m_pFree( m_pStack );
		m_pStack = pNew;
		m_nStackCapacity = nNewCapacity;
	}
	m_pStack[++m_nTop] = nMode;
	return true;
}

bool CJsonPushParser::PopMode( int8_t nMode )
{
	if ( m_nTop < 0 || m_pStack[m_nTop] != nMode )
	{
		Fail( JSON_ERROR_BAD_STRUCTURE );
		return false;
	}
	--m_nTop;
	return true;
}

bool CJsonPushParser::ReserveText( int nMore )
{
	// Room for the terminator too.
	if ( int64_t( m_nTextLength ) + nMore + 1 <= m_nTextCapacity )
		return true;
	int64_t nNewCapacity = m_nTextCapacity;
	while ( nNewCapacity < int64_t( m_nTextLength ) + nMore + 1 )
		nNewCapacity *= 2;
	char *pNew = nNewCapacity <= INT32_MAX ? static_cast<char *>( m_pAlloc( size_t( nNewCapacity ) ) ) : nullptr;
	if ( !pNew )
	{
		Fail( JSON_ERROR_OUT_OF_MEMORY );
		return false;
	}
	memcpy( pNew, m_pText, size_t( m_nTextLength ) );
	if ( m_pText != m_StaticText )
		m_pFree( m_pText );
	m_pText = pNew;
	m_nTextCapacity = int32_t( nNewCapacity );
	return true;
}

bool CJsonPushParser::AppendText( const char *p, int n )
{
	if ( int64_t( m_nTextLength ) + n + 1 > m_nTextCapacity && !ReserveText( n ) )
		return false;
	char *pTo = m_pText + m_nTextLength;
	// Keys and most strings are short: two overlapping moves that stay inside the run
	// cost less than a call to memcpy.
	if ( n >= 8 && n <= 16 )
	{
		uint64_t nFirst, nLast;
		memcpy( &nFirst, p, 8 );
		memcpy( &nLast, p + n - 8, 8 );
		memcpy( pTo, &nFirst, 8 );
		memcpy( pTo + n - 8, &nLast, 8 );
	}
	else if ( n >= 4 && n < 8 )
	{
		uint32_t nFirst, nLast;
		memcpy( &nFirst, p, 4 );
		memcpy( &nLast, p + n - 4, 4 );
		memcpy( pTo, &nFirst, 4 );
		memcpy( pTo + n - 4, &nLast, 4 );
	}
	else if ( n < 4 )
	{
		for ( int i = 0; i < n; ++i )
			pTo[i] = p[i];
	}
	else
		memcpy( pTo, p, size_t( n ) );
	m_nTextLength += n;
	return true;
}

bool CJsonPushParser::AppendUTF8( uint32_t nCodePoint )
{
	char bytes[4];
	int n;
	if ( nCodePoint < 0x80 )
	{
		bytes[0] = char( nCodePoint );
		n = 1;
	}
	else if ( nCodePoint < 0x800 )
	{
		bytes[0] = char( 0xC0 | ( nCodePoint >> 6 ) );
		bytes[1] = char( 0x80 | ( nCodePoint & 0x3F ) );
		n = 2;
	}
	else if ( nCodePoint < 0x10000 )
	{
		bytes[0] = char( 0xE0 | ( nCodePoint >> 12 ) );
		bytes[1] = char( 0x80 | ( ( nCodePoint >> 6 ) & 0x3F ) );
		bytes[2] = char( 0x80 | ( nCodePoint & 0x3F ) );
		n = 3;
	}
	else
	{
		bytes[0] = char( 0xF0 | ( nCodePoint >> 18 ) );
		bytes[1] = char( 0x80 | ( ( nCodePoint >> 12 ) & 0x3F ) );
		bytes[2] = char( 0x80 | ( ( nCodePoint >> 6 ) & 0x3F ) );
		bytes[3] = char( 0x80 | ( nCodePoint & 0x3F ) );
		n = 4;
	}
	return AppendText( bytes, n );
}

bool CJsonPushParser::Emit( int nEvent, const JsonParserValue_t *pValue )
{
	if ( !m_pCallback || m_pCallback( m_pCallbackContext, nEvent, pValue ) )
		return true;
	Fail( JSON_ERROR_NONE );
	return false;
}

bool CJsonPushParser::EmitText( int nEvent )
{
	m_pText[m_nTextLength] = 0;
	JsonParserValue_t value;
	value.m_Text.m_pszText = m_pText;
	value.m_Text.m_nLength = m_nTextLength;
	bool bOk = Emit( nEvent, &value );
	m_nTextLength = 0;
	m_nValueType = 0;
	return bOk;
}

bool CJsonPushParser::EmitNumber()
{
	m_pText[m_nTextLength] = 0;
	JsonParserValue_t value;
	if ( m_nValueType == JSON_EVENT_INTEGER )
	{
		// '-' and digits without a leading zero.
		bool bNegative = m_pText[0] == '-';
		uint64_t n;
		if ( UnsignedDigitsValue( m_pText + ( bNegative ? 1 : 0 ), m_nTextLength - ( bNegative ? 1 : 0 ), &n ) )
		{
			if ( n <= ( bNegative ? uint64_t( INT64_MAX ) + 1 : uint64_t( INT64_MAX ) ) )
			{
				value.m_nInteger = bNegative ? int64_t( 0 - n ) : int64_t( n );
				return Emit( JSON_EVENT_INTEGER, &value );
			}
			// Too large for 64 bits: the nearest double, rather than a clamped or
			// wrapped integer that would pass for the number written. Below 2^64 the
			// conversion of the integer rounds as the full conversion does.
			if ( !m_bHandleFloatsManually )
			{
				double d = double( n );
				value.m_flFloat = bNegative ? -d : d;
				return Emit( JSON_EVENT_FLOAT, &value );
			}
		}
	}
	if ( m_bHandleFloatsManually )
	{
		value.m_Text.m_pszText = m_pText;
		value.m_Text.m_nLength = m_nTextLength;
	}
	else if ( !ParseShortJsonFloat( m_pText, &value.m_flFloat ) )
	{
		// K_strtod reads '.' whatever the locale, so the text keeps its '.': put the
		// locale's decimal point in and the conversion would stop at it.
		value.m_flFloat = K_strtod( m_pText, nullptr );
	}
	return Emit( JSON_EVENT_FLOAT, &value );
}

bool CJsonPushParser::EmitPending()
{
	bool bOk = true;
	switch ( m_nValueType )
	{
	case JSON_EVENT_INTEGER:
	case JSON_EVENT_FLOAT:
		bOk = EmitNumber();
		break;
	case JSON_EVENT_NULL:
	case JSON_EVENT_TRUE:
	case JSON_EVENT_FALSE:
		bOk = Emit( m_nValueType, nullptr );
		break;
	default:
		break;
	}
	m_nValueType = 0;
	m_nTextLength = 0;
	return bOk;
}

int CJsonPushParser::RefusedCode() const
{
	switch ( m_nState )
	{
	case ST_OB:
	case ST_KE:
		return JSON_ERROR_KEY_EXPECTED;
	case ST_CO:
		return JSON_ERROR_COLON_EXPECTED;
	case ST_AR:
		return JSON_ERROR_BAD_STRUCTURE;
	case ST_U1:
	case ST_U2:
	case ST_U3:
	case ST_U4:
	case ST_HB:
	case ST_HU:
		return JSON_ERROR_BAD_UNICODE;
	case ST_MI:
	case ST_ZE:
	case ST_IN:
	case ST_FS:
	case ST_E1:
	case ST_E2:
	case ST_E3:
		return JSON_ERROR_BAD_NUMBER;
	case ST_T1:
	case ST_T2:
	case ST_T3:
	case ST_F1:
	case ST_F2:
	case ST_F3:
	case ST_F4:
	case ST_N1:
	case ST_N2:
	case ST_N3:
		return JSON_ERROR_BAD_LITERAL;
	default:
		return JSON_ERROR_BAD_CHAR;
	}
}

// The first character of a value. -1 when c cannot start one.
int CJsonPushParser::BeginValue( int c )
{
	switch ( c )
	{
	case '{':
		if ( m_nDepth >= 0 && m_nTop >= m_nDepth )
			return Fail( JSON_ERROR_TOO_DEEP );
		if ( !Emit( JSON_EVENT_OBJECT_BEGIN, nullptr ) || !PushMode( MODE_KEY ) )
			return 0;
		m_nState = ST_OB;
		return 1;
	case '[':
		if ( m_nDepth >= 0 && m_nTop >= m_nDepth )
			return Fail( JSON_ERROR_TOO_DEEP );
		if ( !Emit( JSON_EVENT_ARRAY_BEGIN, nullptr ) || !PushMode( MODE_ARRAY ) )
			return 0;
		m_nState = ST_AR;
		return 1;
	case '"':
		m_nValueType = JSON_EVENT_STRING;
		m_nTextLength = 0;
		m_nState = ST_STR;
		return 1;
	case '-':
	case '0':
	case '1':
	case '2':
	case '3':
	case '4':
	case '5':
	case '6':
	case '7':
	case '8':
	case '9':
		m_nValueType = JSON_EVENT_INTEGER;
		m_nTextLength = 0;
		if ( !AppendChar( char( c ) ) )
			return 0;
		m_nState = c == '-' ? ST_MI : c == '0' ? ST_ZE : ST_IN;
		return 1;
	case 't':
		m_nValueType = JSON_EVENT_TRUE;
		m_nState = ST_T1;
		return 1;
	case 'f':
		m_nValueType = JSON_EVENT_FALSE;
		m_nState = ST_F1;
		return 1;
	case 'n':
		m_nValueType = JSON_EVENT_NULL;
		m_nState = ST_N1;
		return 1;
	default:
		return -1;
	}
}

// A character after a complete value (state ST_OK).
int CJsonPushParser::AfterValue( int c )
{
	if ( IsBlank( c ) )
		return 1;
	switch ( c )
	{
	case ',':
		if ( !EmitPending() )
			return 0;
		switch ( m_pStack[m_nTop] )
		{
		case MODE_ARRAY:
			m_nState = ST_VA;
			return 1;
		case MODE_OBJECT:
			m_pStack[m_nTop] = MODE_KEY;
			m_nState = ST_KE;
			return 1;
		default:
			// After the document: the parse stops without an error of its own.
			return Fail( JSON_ERROR_NONE );
		}
	case ']':
		if ( m_pStack[m_nTop] != MODE_ARRAY )
			return Fail( JSON_ERROR_BAD_STRUCTURE );
		if ( !EmitPending() || !Emit( JSON_EVENT_ARRAY_END, nullptr ) || !PopMode( MODE_ARRAY ) )
			return 0;
		m_nState = ST_OK;
		return 1;
	case '}':
		if ( m_pStack[m_nTop] != MODE_OBJECT )
			return Fail( JSON_ERROR_BAD_STRUCTURE );
		if ( !EmitPending() || !Emit( JSON_EVENT_OBJECT_END, nullptr ) || !PopMode( MODE_OBJECT ) )
			return 0;
		m_nState = ST_OK;
		return 1;
	case '/':
		return StartComment();
	default:
		return Fail( JSON_ERROR_BAD_CHAR );
	}
}

// A character inside a number (the number states).
int CJsonPushParser::InNumber( int c )
{
	bool bDigit = IsDigit( c );
	bool bExponent = c == 'e' || c == 'E';
	switch ( m_nState )
	{
	case ST_MI:
		if ( !bDigit )
			return Fail( JSON_ERROR_BAD_NUMBER );
		m_nState = c == '0' ? ST_ZE : ST_IN;
		break;
	case ST_ZE:
	case ST_IN:
	case ST_FR:
	case ST_FS:
		if ( c == '.' && ( m_nState == ST_ZE || m_nState == ST_IN ) )
		{
			m_nValueType = JSON_EVENT_FLOAT;
			m_nState = ST_FR;
		}
		else if ( bDigit && m_nState != ST_ZE )
		{
			if ( m_nState == ST_FR )
				m_nState = ST_FS;
		}
		else if ( bExponent && m_nState != ST_ZE )
		{
			m_nValueType = JSON_EVENT_FLOAT;
			m_nState = ST_E1;
		}
		else if ( EndsNumber( c ) )
		{
			m_nState = ST_OK;
			return AfterValue( c );
		}
		else if ( c == '/' && m_nState != ST_FR )
			return StartComment();
		else
			return Fail( m_nState == ST_FR ? JSON_ERROR_BAD_CHAR : JSON_ERROR_BAD_NUMBER );
		break;
	case ST_E1:
		if ( c == '+' || c == '-' )
			m_nState = ST_E2;
		else if ( bDigit )
			m_nState = ST_E3;
		else
			return Fail( JSON_ERROR_BAD_NUMBER );
		break;
	case ST_E2:
		if ( !bDigit )
			return Fail( JSON_ERROR_BAD_NUMBER );
		m_nState = ST_E3;
		break;
	case ST_E3:
		if ( EndsNumber( c ) )
		{
			m_nState = ST_OK;
			return AfterValue( c );
		}
		if ( !bDigit )
			return Fail( JSON_ERROR_BAD_NUMBER );
		break;
	default:
		return Fail( JSON_ERROR_BAD_NUMBER );
	}
	return AppendChar( char( c ) ) ? 1 : 0;
}

int CJsonPushParser::EndOfUnicodeEscape()
{
	// The text ends in "\uXXXX", kept there until the four digits were in.
	const char *pDigits = m_pText + m_nTextLength - 4;
	uint32_t nUnit = 0;
	for ( int i = 0; i < 4; ++i )
		nUnit = ( nUnit << 4 ) | uint32_t( HexValue( pDigits[i] ) );
	m_nTextLength -= 6;

	bool bHigh = nUnit >= 0xD800 && nUnit <= 0xDBFF;
	bool bLow = nUnit >= 0xDC00 && nUnit <= 0xDFFF;
	if ( m_nHighSurrogate )
	{
		if ( !bLow )
			return Fail( JSON_ERROR_BAD_UNICODE );
		uint32_t nCodePoint = 0x10000 + ( ( uint32_t( m_nHighSurrogate ) - 0xD800 ) << 10 ) + ( nUnit - 0xDC00 );
		m_nHighSurrogate = 0;
		m_nState = ST_STR;
		return AppendUTF8( nCodePoint ) ? 1 : 0;
	}
	if ( bLow )
		return Fail( JSON_ERROR_BAD_UNICODE );
	if ( bHigh )
	{
		m_nHighSurrogate = uint16_t( nUnit );
		m_nState = ST_HB;
		return 1;
	}
	m_nState = ST_STR;
	return AppendUTF8( nUnit ) ? 1 : 0;
}

int CJsonPushParser::StartComment()
{
	if ( !m_bAllowComments )
		return Fail( JSON_ERROR_NONE );
	switch ( m_nState )
	{
	case ST_OK:
	case ST_ZE:
	case ST_IN:
	case ST_FS:
		// The value before the comment is complete.
		if ( !EmitPending() )
			return 0;
		m_nSavedState = ST_OK;
		break;
	default:
		m_nSavedState = m_nState;
		break;
	}
	m_nState = ST_CS;
	return 1;
}

int CJsonPushParser::PushChar( int c )
{
	if ( m_nState == ST_STOPPED )
		return 0;
	if ( c < 0 || c > 255 )
		return Fail( JSON_ERROR_BAD_CHAR );
	m_nLastChar = c;
	if ( IsRefusedControl( c ) )
		return Fail( RefusedCode() );

	switch ( m_nState )
	{
	case ST_GO:
		if ( IsBlank( c ) )
			return 1;
		if ( c == '{' || c == '[' )
			return BeginValue( c );
		if ( c == '/' )
			return StartComment();
		return Fail( c == ']' || c == '}' ? JSON_ERROR_BAD_STRUCTURE : JSON_ERROR_BAD_CHAR );

	case ST_OK:
		return AfterValue( c );

	case ST_OB:
	case ST_KE:
		if ( IsBlank( c ) )
			return 1;
		if ( c == '"' )
		{
			m_nTextLength = 0;
			m_nState = ST_STR;
			return 1;
		}
		if ( c == '}' && m_nState == ST_OB )
		{
			if ( !Emit( JSON_EVENT_OBJECT_END, nullptr ) || !PopMode( MODE_KEY ) )
				return 0;
			m_nState = ST_OK;
			return 1;
		}
		if ( c == '/' )
			return StartComment();
		return Fail( JSON_ERROR_KEY_EXPECTED );

	case ST_CO:
		if ( IsBlank( c ) )
			return 1;
		if ( c == ':' )
		{
			m_pStack[m_nTop] = MODE_OBJECT;
			m_nState = ST_VA;
			return 1;
		}
		if ( c == '/' )
			return StartComment();
		return Fail( JSON_ERROR_COLON_EXPECTED );

	case ST_VA:
	case ST_AR:
	{
		if ( IsBlank( c ) )
			return 1;
		if ( c == '/' )
			return StartComment();
		if ( c == ']' && m_nState == ST_AR )
		{
			if ( !Emit( JSON_EVENT_ARRAY_END, nullptr ) || !PopMode( MODE_ARRAY ) )
				return 0;
			m_nState = ST_OK;
			return 1;
		}
		int nResult = BeginValue( c );
		if ( nResult >= 0 )
			return nResult;
		return Fail( m_nState == ST_AR ? JSON_ERROR_BAD_STRUCTURE : JSON_ERROR_BAD_CHAR );
	}

	case ST_STR:
		if ( m_bAfterBackslash )
		{
			m_bAfterBackslash = 0;
			switch ( c )
			{
			case '"':
			case '\\':
			case '/':
				return AppendChar( char( c ) ) ? 1 : 0;
			case 'b':
				return AppendChar( '\b' ) ? 1 : 0;
			case 'f':
				return AppendChar( '\f' ) ? 1 : 0;
			case 'n':
				return AppendChar( '\n' ) ? 1 : 0;
			case 'r':
				return AppendChar( '\r' ) ? 1 : 0;
			case 't':
				return AppendChar( '\t' ) ? 1 : 0;
			case 'u':
				m_nState = ST_U1;
				return AppendText( "\\u", 2 ) ? 1 : 0;
			default:
				return Fail( JSON_ERROR_BAD_ESCAPE );
			}
		}
		if ( c == '\\' )
		{
			m_bAfterBackslash = 1;
			return 1;
		}
		if ( c == '"' )
		{
			if ( m_pStack[m_nTop] == MODE_KEY )
			{
				if ( !EmitText( JSON_EVENT_KEY ) )
					return 0;
				m_nState = ST_CO;
				return 1;
			}
			if ( !EmitText( JSON_EVENT_STRING ) )
				return 0;
			m_nState = ST_OK;
			return 1;
		}
		if ( c < 32 )
			return Fail( JSON_ERROR_BAD_CHAR );
		return AppendChar( char( c ) ) ? 1 : 0;

	case ST_U1:
	case ST_U2:
	case ST_U3:
	case ST_U4:
		if ( HexValue( c ) < 0 )
			return Fail( JSON_ERROR_BAD_UNICODE );
		if ( !AppendChar( char( c ) ) )
			return 0;
		if ( m_nState != ST_U4 )
		{
			++m_nState;
			return 1;
		}
		return EndOfUnicodeEscape();

	case ST_HB:
		if ( c != '\\' )
			return Fail( JSON_ERROR_BAD_UNICODE );
		m_nState = ST_HU;
		return 1;
	case ST_HU:
		if ( c != 'u' )
			return Fail( JSON_ERROR_BAD_UNICODE );
		m_nState = ST_U1;
		return AppendText( "\\u", 2 ) ? 1 : 0;

	case ST_MI:
	case ST_ZE:
	case ST_IN:
	case ST_FR:
	case ST_FS:
	case ST_E1:
	case ST_E2:
	case ST_E3:
		return InNumber( c );

	case ST_T1:
	case ST_T2:
	case ST_T3:
	case ST_F1:
	case ST_F2:
	case ST_F3:
	case ST_F4:
	case ST_N1:
	case ST_N2:
	case ST_N3:
	{
		// The letter due in each of ST_T1 .. ST_N3 and the state it leads to.
		struct LiteralStep_t
		{
			char m_chLetter;
			int8_t m_nNext;
		};
		static const LiteralStep_t s_Steps[] = {
			{ 'r', ST_T2 }, { 'u', ST_T3 }, { 'e', ST_OK },
			{ 'a', ST_F2 }, { 'l', ST_F3 }, { 's', ST_F4 }, { 'e', ST_OK },
			{ 'u', ST_N2 }, { 'l', ST_N3 }, { 'l', ST_OK },
		};
		static_assert( sizeof( s_Steps ) / sizeof( s_Steps[0] ) == ST_N3 - ST_T1 + 1 );
		const LiteralStep_t &step = s_Steps[m_nState - ST_T1];
		if ( c != step.m_chLetter )
			return Fail( JSON_ERROR_BAD_LITERAL );
		m_nState = step.m_nNext;
		return 1;
	}

	case ST_CS:
		if ( c != '*' )
			return Fail( JSON_ERROR_BAD_CHAR );
		m_bInComment = 1;
		m_nState = ST_CB;
		return 1;
	case ST_CB:
		if ( c == '*' )
			m_nState = ST_CE;
		return 1;
	case ST_CE:
		if ( c == '/' )
		{
			m_bInComment = 0;
			m_nState = m_nSavedState;
		}
		else if ( c != '*' )
			m_nState = ST_CB;
		return 1;

	default:
		return Fail( JSON_ERROR_BAD_CHAR );
	}
}

int CJsonPushParser::Parse( const char *pText, int nLength )
{
	if ( nLength == 0 )
		return 1;
	if ( !pText )
		return 0;
	// Without a length the text runs to its NUL, which is then its last character.
	const unsigned char *p = reinterpret_cast<const unsigned char *>( pText );
	const unsigned char *pEnd = nLength < 0 ? p + strlen( pText ) + 1 : p + nLength;
	const unsigned char *pRun;
	unsigned char c;

	// Every character goes through PushChar but those that the labels below take
	// as PushChar would take them: runs that only move through the text (blanks,
	// plain string bytes, digits, the letters of a literal, a comment's body) at
	// once, and the common characters of the states between tokens. The labels
	// follow the grammar from one token to the next, so that the way through a
	// document is the way through the code. None of these characters is a
	// refused control character, and the state is never "stopped" there.
next:
	if ( p == pEnd )
		return 1;
	c = *p;
	switch ( m_nState )
	{
	case ST_OB:
	case ST_KE:
		goto key;
	case ST_CO:
		goto colon;
	case ST_VA:
	case ST_AR:
		goto value;
	case ST_OK:
		goto after;
	case ST_STR:
		if ( !m_bAfterBackslash )
			goto string;
		break;
	case ST_GO:
		if ( IsBlank( c ) )
			goto blanks;
		break;
	case ST_ZE:
	case ST_IN:
	case ST_FR:
	case ST_FS:
	case ST_E3:
		if ( IsDigit( c ) && m_nState != ST_ZE )
		{
			if ( m_nState == ST_FR )
				m_nState = ST_FS;
			pRun = p + 1;
			while ( pRun < pEnd && IsDigit( *pRun ) )
				++pRun;
			if ( !AppendText( reinterpret_cast<const char *>( p ), int( pRun - p ) ) )
				return 0;
			m_nLastChar = pRun[-1];
			p = pRun;
			if ( p == pEnd )
				return 1;
			c = *p;
		}
		if ( EndsNumber( c ) )
		{
			m_nState = ST_OK;
			goto after;
		}
		break;
	case ST_T1:
	case ST_F1:
	case ST_N1:
	{
		// The rest of the literal, when the text holds all of it.
		const char *pszRest = m_nState == ST_T1 ? "rue" : m_nState == ST_F1 ? "alse" : "ull";
		size_t nRest = strlen( pszRest );
		if ( size_t( pEnd - p ) >= nRest && memcmp( p, pszRest, nRest ) == 0 )
		{
			p += nRest;
			m_nLastChar = p[-1];
			m_nState = ST_OK;
			goto after;
		}
		break;
	}
	case ST_CB:
		if ( c != '*' && !IsRefusedControl( c ) )
		{
			pRun = p + 1;
			while ( pRun < pEnd && *pRun != '*' && !IsRefusedControl( *pRun ) )
				++pRun;
			m_nLastChar = pRun[-1];
			p = pRun;
			goto next;
		}
		break;
	default:
		break;
	}
	goto push;

blanks:
	// At a blank of a state that skips them.
	pRun = p + 1;
	while ( pRun < pEnd && IsBlank( *pRun ) )
		++pRun;
	m_nLastChar = pRun[-1];
	p = pRun;
	goto next;

key:
	// ST_OB or ST_KE: the quote that opens a key.
	if ( p == pEnd )
		return 1;
	c = *p;
	if ( IsBlank( c ) )
		goto blanks;
	if ( c != '"' )
		goto push;
	m_nLastChar = c;
	m_nTextLength = 0;
	m_nState = ST_STR;
	++p;
	goto string;

colon:
	if ( p == pEnd )
		return 1;
	c = *p;
	if ( IsBlank( c ) )
		goto blanks;
	if ( c != ':' )
		goto push;
	m_nLastChar = c;
	m_pStack[m_nTop] = MODE_OBJECT;
	m_nState = ST_VA;
	++p;
	goto value;

value:
	// ST_VA or ST_AR: the first character of a value.
	if ( p == pEnd )
		return 1;
	c = *p;
	if ( IsBlank( c ) )
		goto blanks;
	if ( c == '"' )
	{
		m_nLastChar = c;
		m_nValueType = JSON_EVENT_STRING;
		m_nTextLength = 0;
		m_nState = ST_STR;
		++p;
		goto string;
	}
	if ( c != '{' && c != '[' && c != '-' && !IsDigit( c ) && c != 't' && c != 'f' && c != 'n' )
		goto push;
	m_nLastChar = c;
	if ( !BeginValue( c ) )
		return 0;
	++p;
	goto next;

string:
	// ST_STR, not after a backslash.
	pRun = SkipPlainStringBytes( p, pEnd );
	if ( pRun != p )
	{
		if ( !AppendText( reinterpret_cast<const char *>( p ), int( pRun - p ) ) )
			return 0;
		m_nLastChar = pRun[-1];
		p = pRun;
	}
	if ( p == pEnd )
		return 1;
	c = *p;
	if ( c != '"' )
		goto push;
	m_nLastChar = c;
	++p;
	if ( m_pStack[m_nTop] == MODE_KEY )
	{
		if ( !EmitText( JSON_EVENT_KEY ) )
			return 0;
		m_nState = ST_CO;
		goto colon;
	}
	if ( !EmitText( JSON_EVENT_STRING ) )
		return 0;
	m_nState = ST_OK;
	goto after;

after:
	// ST_OK: what follows a value.
	if ( p == pEnd )
		return 1;
	c = *p;
	if ( IsBlank( c ) )
		goto blanks;
	if ( c < 32 )
		goto push;
	m_nLastChar = c;
	if ( !AfterValue( c ) )
		return 0;
	++p;
	if ( m_nState == ST_KE )
		goto key;
	if ( m_nState == ST_OK )
		goto after;
	goto next;

push:
	if ( c == 0 )
	{
		// A NUL ends the input: well when it is the last character given.
		if ( p == pEnd - 1 )
			return m_nState == ST_STOPPED ? 0 : 1;
		PushChar( 0 );
		return 0;
	}
	if ( !PushChar( c ) )
		return 0;
	++p;
	goto next;
}

int CJsonPushParser::Done()
{
	if ( m_nState == ST_STOPPED )
		return 0;
	if ( ( m_nState == ST_GO || m_nState == ST_OK ) && m_nTop == 0 && !m_bInComment )
		return 1;
	return Fail( JSON_ERROR_BAD_STRUCTURE );
}

int CJsonPushParser::IsWhiteSpaceText( const char *pText )
{
	if ( !pText )
		return 0;
	for ( const char *p = pText; *p; ++p )
	{
		if ( !IsBlank( (unsigned char)*p ) )
			return 0;
	}
	return 1;
}
