// Character conversions: how characters are escaped inside delimited strings. The
// key-values system of the platform hands them out for quoted text and the module's
// byte buffer reads them through these accessors and slot 0, so the classes are
// declared here, below the module; their code (utility/charconversion.cpp) is
// compiled into the module and into the platform's key-values system alike.
#pragma once

#include <cstdint>

// How characters are escaped inside delimited strings.
class CUtlCharConversion
{
public:
	struct ConversionArray_t
	{
		char m_nActualChar;
		const char *m_pReplacementString;
	};

	CUtlCharConversion( char nEscapeChar, const char *pDelimiter, int nCount, const ConversionArray_t *pArray );

	char GetEscapeChar() const { return m_nEscapeChar; }
	const char *GetDelimiter() const { return m_pDelimiter; }
	int GetDelimiterLength() const { return m_nDelimiterLength; }
	const char *GetConversionString( char c ) const { return m_pReplacements[(unsigned char)c].m_pReplacementString; }
	int GetConversionLength( char c ) const { return m_pReplacements[(unsigned char)c].m_nLength; }
	int MaxConversionLength() const { return m_nMaxConversionLength; }

	// Slot 0. Which character the escape text after the escape character stands
	// for, and how many bytes of the text that used; 0 (and length 0) for none.
	virtual char MatchEscape( const char *pString, int *pLength );

protected:
	struct ConversionInfo_t
	{
		int32_t m_nLength;
		const char *m_pReplacementString;
	};

	char m_nEscapeChar;
	const char *m_pDelimiter;
	int32_t m_nDelimiterLength;
	int32_t m_nCount;
	int32_t m_nMaxConversionLength;
	char m_pList[256];
	ConversionInfo_t m_pReplacements[256];
};

// C escapes: only the character after the backslash decides.
class CUtlCStringConversion : public CUtlCharConversion
{
public:
	CUtlCStringConversion( char nEscapeChar, const char *pDelimiter, int nCount, const ConversionArray_t *pArray );
	char MatchEscape( const char *pString, int *pLength ) override;

protected:
	char m_pInverseTable[256];
};

// The C-string conversion: backslash escapes inside double quotes (one object in
// each binary that compiles utility/charconversion.cpp).
CUtlCharConversion *GetCStringCharConversion();
