// The character conversions of delimited strings. This one source serves the module
// and the platform's key-values system: each compiles it, the platform hidden, so
// conversions made on either side behave the same when the byte buffer reads them.
#include "plin0/charconversion.h"

#include <cstring>

#include "plin0/plin0_api.h"

// The delimiter and replacement texts are kept as pointers, not copied, so they have to outlive
// the object. The array itself is read only during construction.
CUtlCharConversion::CUtlCharConversion( char nEscapeChar, const char *pDelimiter, int nCount, const ConversionArray_t *pArray )
{
	m_nEscapeChar = nEscapeChar;
	m_pDelimiter = pDelimiter;
	m_nDelimiterLength = int( strlen( pDelimiter ) );
	m_nCount = nCount < 0 ? 0 : ( nCount > 256 ? 256 : nCount );
	m_nMaxConversionLength = 0;
	memset( m_pList, 0, sizeof( m_pList ) );
	memset( m_pReplacements, 0, sizeof( m_pReplacements ) );
	for ( int i = 0; i < m_nCount; ++i )
	{
		char c = pArray[i].m_nActualChar;
		m_pList[i] = c;
		// The cast keeps the index in 0 to 255 where char is signed.
		ConversionInfo_t &info = m_pReplacements[(unsigned char)c];
		info.m_pReplacementString = pArray[i].m_pReplacementString;
		info.m_nLength = int( strlen( info.m_pReplacementString ) );
		if ( info.m_nLength > m_nMaxConversionLength )
			m_nMaxConversionLength = info.m_nLength;
	}
}

char CUtlCharConversion::MatchEscape( const char *pString, int *pLength )
{
	for ( int i = 0; i < m_nCount; ++i )
	{
		const ConversionInfo_t &info = m_pReplacements[(unsigned char)m_pList[i]];
		if ( !strcmp( pString, info.m_pReplacementString ) )
		{
			*pLength = info.m_nLength;
			return m_pList[i];
		}
	}
	*pLength = 0;
	return 0;
}

CUtlCStringConversion::CUtlCStringConversion( char nEscapeChar, const char *pDelimiter, int nCount, const ConversionArray_t *pArray )
	: CUtlCharConversion( nEscapeChar, pDelimiter, nCount, pArray )
{
	memset( m_pInverseTable, 0, sizeof( m_pInverseTable ) );
	// Indexed by the first character of the replacement, so 'n' leads to a newline. When two
	// replacements begin alike, the later entry wins.
	for ( int i = 0; i < m_nCount; ++i )
		m_pInverseTable[(unsigned char)pArray[i].m_pReplacementString[0]] = pArray[i].m_nActualChar;
}

char CUtlCStringConversion::MatchEscape( const char *pString, int *pLength )
{
	// One lookup decides: 'n' gives a newline with length 1, and an unknown character gives 0 with
	// length 0. Since 0 means no match, the character 0 itself cannot be the result of an escape.
	char c = m_pInverseTable[(unsigned char)pString[0]];
	*pLength = c ? 1 : 0;
	return c;
}

CUtlCharConversion *GetCStringCharConversion()
{
	static const CUtlCharConversion::ConversionArray_t s_Conversions[] = {
		{ '\n', "n" }, { '\t', "t" }, { '\v', "v" }, { '\b', "b" }, { '\r', "r" }, { '\f', "f" },
		{ '\a', "a" }, { '\\', "\\" }, { '?', "?" }, { '\'', "'" }, { '"', "\"" },
	};
	// Built on the first call, after its table, and then shared by all callers.
	static CUtlCStringConversion s_Conversion( '\\', "\"", int( ARRAYSIZE( s_Conversions ) ), s_Conversions );
	return &s_Conversion;
}
