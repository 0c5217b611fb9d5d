// Text parsing of the byte buffer: white space and comments, peeking lengths,
// lines, delimited strings with a character conversion, the formatted reader,
// searching, and conversion between CR LF and LF line ends.
#include "plin1/utlbuffer.h"

#include <algorithm>
#include <climits>

#include "plin0/kstring.h"
#include "plin0/memalloc.h"

namespace
{
// The range 9 to 13 covers tab, LF, VT, FF and CR. A zero byte is not white space, so a run of
// white space stops at a terminator.
inline bool IsWhiteSpace( char c )
{
	return c == ' ' || ( c >= 9 && c <= 13 );
}

inline char LowerAscii( char c )
{
	return ( c >= 'A' && c <= 'Z' ) ? char( c + ( 'a' - 'A' ) ) : c;
}

// The bytes after an escape character, terminated, for MatchEscape.
class CEscapeText
{
public:
	CEscapeText( const char *pData, int nCount )
	{
		// Up to 63 bytes fit in m_Small with their terminator; from 64 on, the text needs a heap
		// block of nCount + 1 bytes.
		m_pText = nCount < int( sizeof( m_Small ) ) ? m_Small : static_cast<char *>( g_pMemAlloc->Alloc( size_t( nCount ) + 1 ) );
		// PeekChunk hands out a null pointer with a count of 0, and memcpy must not be given that.
		if ( nCount > 0 )
			memcpy( m_pText, pData, size_t( nCount ) );
		m_pText[nCount] = 0;
	}
	~CEscapeText()
	{
		// The pointer itself tells who owns the text: a heap block is freed, the inner array is
		// not.
		if ( m_pText != m_Small )
			g_pMemAlloc->Free( m_pText );
	}
	// Copying is disabled because m_pText may point into the object's own m_Small or own a block
	// that two copies would both free.
	CEscapeText( const CEscapeText & ) = delete;
	CEscapeText &operator=( const CEscapeText & ) = delete;
	const char *Get() const { return m_pText; }

private:
	char m_Small[64];
	char *m_pText;
};
} // namespace

//-----------------------------------------------------------------------------
// Peeking
//-----------------------------------------------------------------------------

int CUtlBuffer::PeekChunk( int nOffset, int nMaxCount, const char **ppData )
{
	// CheckPeekRange receives the address of nCount and may lower it, so callers must use the
	// returned count and not the one they asked for. The offset counts from m_Get, which does not
	// move.
	int nCount = nMaxCount;
	if ( !CheckPeekRange( nOffset, &nCount ) )
	{
		*ppData = nullptr;
		return 0;
	}
	*ppData = reinterpret_cast<const char *>( PeekPos( m_Get + nOffset ) );
	return nCount;
}

// Counts white space from nOffset without moving m_Get, in pieces of up to 128 bytes. Data that
// ends inside the run gives the count so far; binary buffers and buffers in error give 0.
int CUtlBuffer::PeekWhiteSpace( int nOffset )
{
	if ( !IsText() || m_Error )
		return 0;
	int nCount = 0;
	for ( ;; )
	{
		const char *p;
		int n = PeekChunk( nOffset + nCount, 128, &p );
		if ( !n )
			return nCount;
		for ( int i = 0; i < n; ++i )
		{
			if ( !IsWhiteSpace( p[i] ) )
				return nCount + i;
		}
		nCount += n;
	}
}

// Length of the next string with its terminator, not counting the white space before it. In text
// mode white space ends the string too, so "  ab cd" gives 3; in binary mode a zero byte is the
// terminator.
int CUtlBuffer::PeekStringLength()
{
	int nOffset = IsText() ? PeekWhiteSpace( 0 ) : 0;
	bool bText = IsText();
	int nLen = 0;
	bool bAny = false;
	for ( ;; )
	{
		const char *p;
		int n = PeekChunk( nOffset + nLen, 128, &p );
		if ( !n )
			break;
		bAny = true;
		for ( int i = 0; i < n; ++i )
		{
			if ( p[i] == 0 || ( bText && IsWhiteSpace( p[i] ) ) )
				return nLen + i + 1;
		}
		nLen += n;
	}
	// Data that ends without a terminator still gets one counted, so a final "abc" gives 4. The
	// result is 0 only when there was nothing to peek after the white space.
	return bAny ? nLen + 1 : 0;
}

int CUtlBuffer::PeekStringLengthIfValid()
{
	return m_Error ? 0 : PeekStringLength();
}

// Length of the next line with its line end, plus one for a terminator: "ab" and LF give 4, with
// CR LF 5. A zero byte also ends a line but is not part of it, so "ab" and a zero give 3. Callers
// take the result less one as the byte count.
int CUtlBuffer::PeekLineLength()
{
	int nLen = 0;
	bool bAny = false;
	for ( ;; )
	{
		const char *p;
		int n = PeekChunk( nLen, 128, &p );
		if ( !n )
			break;
		bAny = true;
		for ( int i = 0; i < n; ++i )
		{
			if ( p[i] == '\n' )
				return nLen + i + 2;
			if ( p[i] == '\r' )
			{
				// CR LF is one line end, so the next line does not start with a stray LF.
				const char *pNext;
				// The LF may lie beyond the current piece, so it is peeked separately. Both
				// outcomes return, so p is not read after this second peek.
				if ( PeekChunk( nLen + i + 1, 1, &pNext ) && *pNext == '\n' )
					return nLen + i + 3;
				return nLen + i + 2;
			}
			if ( p[i] == 0 )
				return nLen + i + 1;
		}
		nLen += n;
	}
	return bAny ? nLen + 1 : 0;
}

int CUtlBuffer::PeekLineLengthIfValid()
{
	return m_Error ? 0 : PeekLineLength();
}

// Compares without moving m_Get. An empty text matches at once, and data too short for nLen bytes
// counts as no match.
bool CUtlBuffer::PeekStringMatch( int nOffset, const char *pString, int nLen )
{
	if ( m_Error & GET_OVERFLOW )
		return false;
	if ( nLen <= 0 )
		return true;
	const char *p = static_cast<const char *>( PeekGet( nLen, nOffset ) );
	return p && !strncmp( p, pString, size_t( nLen ) );
}

// Measures the next delimited string without reading it. With quote delimiters, a backslash escape
// and a conversion for n, the six bytes "a\nb" give 4 for bActualSize (three characters and a
// terminator) and 7 otherwise (six raw bytes and a terminator). White space before the opening
// delimiter is in neither figure, and a missing opening delimiter gives 0.
int CUtlBuffer::PeekDelimitedStringLength( CUtlCharConversion *pConv, bool bActualSize )
{
	if ( !IsText() || !pConv )
		return PeekStringLength();
	int nStart = PeekWhiteSpace( 0 );
	const char *pDelimiter = pConv->GetDelimiter();
	int nDelimiterLength = pConv->GetDelimiterLength();
	if ( !PeekStringMatch( nStart, pDelimiter, nDelimiterLength ) )
		return 0;

	int nOffset = nStart + nDelimiterLength;
	int nChars = 0;
	for ( ;; )
	{
		// The delimiter is tested only where a new character starts. One that belongs to an escape
		// sequence has been stepped over below and does not end the string.
		if ( PeekStringMatch( nOffset, pDelimiter, nDelimiterLength ) )
		{
			nOffset += nDelimiterLength;
			break;
		}
		const char *p;
		// A string without a closing delimiter ends with the data, and its length so far is
		// returned.
		if ( !PeekChunk( nOffset, 1, &p ) )
			break;
		++nOffset;
		if ( *p == pConv->GetEscapeChar() )
		{
			const char *pEscape;
			int nAvailable = PeekChunk( nOffset, pConv->MaxConversionLength(), &pEscape );
			CEscapeText text( pEscape, nAvailable );
			int nLength = 0;
			pConv->MatchEscape( text.Get(), &nLength );
			// The match length is held to the bytes really peeked, so the offset cannot pass the
			// data. A length of 0 leaves the escape character counted as one character by itself.
			if ( nLength > nAvailable )
				nLength = nAvailable;
			nOffset += nLength;
		}
		++nChars;
	}
	return bActualSize ? nChars + 1 : nOffset - nStart + 1;
}

//-----------------------------------------------------------------------------
// Skipping
//-----------------------------------------------------------------------------

void CUtlBuffer::SkipWhiteSpace()
{
	// Unlike PeekWhiteSpace this moves m_Get, piece by piece, until another byte or the end of the
	// data.
	if ( !IsText() || m_Error )
		return;
	for ( ;; )
	{
		const char *p;
		int n = PeekChunk( 0, 128, &p );
		if ( !n )
			return;
		int i = 0;
		while ( i < n && IsWhiteSpace( p[i] ) )
			++i;
		m_Get += i;
		if ( i < n )
			return;
	}
}

// Skips a comment from "//" through its LF. An LF directly after a backslash does not end it, so
// the next line is skipped as well. A comment cut off by the end of the data still returns true.
bool CUtlBuffer::SkipLineComment()
{
	if ( !IsText() || m_Error )
		return false;
	if ( !PeekStringMatch( 0, "//", 2 ) )
		return false;
	m_Get += 2;
	char cPrevious = 0;
	char c;
	while ( Get( &c, 1 ) )
	{
		if ( c == '\n' && cPrevious != '\\' )
			break;
		cPrevious = c;
	}
	return true;
}

// Skips one block comment and counts the LF bytes inside it. If the comment is never closed the
// result is false, and m_Get stays where the reading stopped instead of going back.
bool CUtlBuffer::SkipCStyleComment( int *pNumLinesSkipped )
{
	if ( pNumLinesSkipped )
		*pNumLinesSkipped = 0;
	if ( !IsText() || m_Error )
		return false;
	if ( !PeekStringMatch( 0, "/*", 2 ) )
		return false;
	m_Get += 2;
	for ( ;; )
	{
		if ( m_Error )
			return false;
		if ( PeekStringMatch( 0, "*/", 2 ) )
		{
			m_Get += 2;
			return true;
		}
		char c;
		if ( !Get( &c, 1 ) )
			return false;
		if ( c == '\n' && pNumLinesSkipped )
			++*pNumLinesSkipped;
	}
}

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

char CUtlBuffer::ReadEscapedChar( CUtlCharConversion *pConv )
{
	// Reads one character and, if it is the escape character, replaces it with what MatchEscape
	// returns and moves past the bytes that were matched. Without a converter, or in binary mode,
	// it is a plain GetChar.
	if ( !IsText() || !pConv )
		return GetChar();
	char c = GetChar();
	if ( c != pConv->GetEscapeChar() )
		return c;
	const char *p;
	int nAvailable = PeekChunk( 0, pConv->MaxConversionLength(), &p );
	CEscapeText text( p, nAvailable );
	int nLength = 0;
	c = pConv->MatchEscape( text.Get(), &nLength );
	if ( nLength > nAvailable )
		nLength = nAvailable;
	if ( nLength > 0 )
		m_Get += nLength;
	return c;
}

// Reads a delimited string with its escapes converted. Characters that do not fit are still read
// and dropped, so m_Get ends behind the closing delimiter however small pDest is.
void CUtlBuffer::ReadQuotedString( CUtlCharConversion *pConv, char *pDest, int nMaxLen )
{
	if ( !IsText() || !pConv )
	{
		GetString( pDest, nMaxLen );
		return;
	}
	if ( nMaxLen > 0 )
		pDest[0] = 0;
	if ( m_Error )
		return;
	SkipWhiteSpace();
	const char *pDelimiter = pConv->GetDelimiter();
	int nDelimiterLength = pConv->GetDelimiterLength();
	// Without an opening delimiter pDest stays empty, but the white space in front has already
	// been skipped.
	if ( !PeekStringMatch( 0, pDelimiter, nDelimiterLength ) )
		return;
	m_Get += nDelimiterLength;

	int nStored = 0;
	// When no closing delimiter comes, the loop ends once a read has set m_Error.
	while ( !m_Error )
	{
		if ( PeekStringMatch( 0, pDelimiter, nDelimiterLength ) )
		{
			m_Get += nDelimiterLength;
			break;
		}
		char c = ReadEscapedChar( pConv );
		if ( nStored < nMaxLen - 1 )
			pDest[nStored++] = c;
	}
	if ( nMaxLen > 0 )
		pDest[nStored] = 0;
}

// The line end is copied along with the text when it fits. If there is no data left, GET_OVERFLOW
// is set and pDest is empty.
void CUtlBuffer::ReadLine( char *pDest, int nMaxLen )
{
	if ( nMaxLen > 0 )
		pDest[0] = 0;
	if ( m_Error )
		return;
	int nLen = PeekLineLength();
	if ( nLen == 0 )
	{
		m_Error |= GET_OVERFLOW;
		return;
	}
	// A line longer than the destination is cut; the rest of it, line end included, is skipped.
	int nLine = nLen - 1;
	// One byte is kept for the terminator. With nMaxLen 4 and the line "abcdef" plus LF, nLine is
	// 7: three bytes are copied and the seek below passes the other four.
	int nCopy = nMaxLen < 1 ? 0 : ( nLine < nMaxLen - 1 ? nLine : nMaxLen - 1 );
	Get( pDest, nCopy );
	if ( nMaxLen > 0 )
		pDest[nCopy] = 0;
	if ( nLine > nCopy )
		SeekGet( SEEK_CURRENT, nLine - nCopy );
}

// Hands out the line in place, line end included and without a terminator, and moves m_Get past
// it. The pointer refers to the buffer's own bytes.
bool CUtlBuffer::GetLinePtr( const char **ppLine, int *pnLength )
{
	*ppLine = nullptr;
	*pnLength = 0;
	if ( m_Error )
		return false;
	int nLen = PeekLineLength();
	// A length of 1 means a zero byte comes next. That counts as no line, like a failed peek.
	const char *p = nLen > 1 ? static_cast<const char *>( PeekGet( nLen - 1, 0 ) ) : nullptr;
	if ( !p )
	{
		// Going to the end of the data makes a caller's loop over lines stop instead of meeting
		// the same zero byte again.
		if ( m_Get < m_nMaxPut )
			m_Get = m_nMaxPut;
		return false;
	}
	*ppLine = p;
	*pnLength = nLen - 1;
	m_Get += nLen - 1;
	return true;
}

// Returns the line as a terminated string by writing zeros into the buffer over the CR and LF, so
// the buffer's data is changed. For "ab", CR, LF the last two bytes become 0.
char *CUtlBuffer::GetLinePtr()
{
	const char *pLine;
	int nLen;
	if ( !GetLinePtr( &pLine, &nLen ) )
		return nullptr;
	char *p = const_cast<char *>( pLine );
	int nStripped = 0;
	while ( nStripped < 2 && nLen > nStripped && ( p[nLen - 1 - nStripped] == '\r' || p[nLen - 1 - nStripped] == '\n' ) )
	{
		p[nLen - 1 - nStripped] = 0;
		++nStripped;
	}
	if ( nStripped )
		return p;
	// The line ended at a zero byte or at the end of the data: the byte after it must be
	// inside memory to serve as terminator.
	int nAfter = m_Get - m_nOffset;
	// m_Get has already passed the line, so a null result here still means the line was consumed.
	if ( nAfter < 0 || nAfter >= m_Memory.NumAllocated() )
		return nullptr;
	m_Memory[nAfter] = 0;
	return p;
}

// Moves m_Get just behind the next occurrence of pString. When it is not found m_Get stays put,
// and an empty pString succeeds without moving.
bool CUtlBuffer::SkipPast( const char *pString )
{
	if ( m_Error & GET_OVERFLOW )
		return false;
	int nLen = int( strlen( pString ) );
	if ( !nLen )
		return true;
	// Windows overlap by the text's length less one, so a match across two is found.
	int nWindow = nLen > 512 ? nLen * 2 : 1024;
	int nOffset = 0;
	for ( ;; )
	{
		const char *p;
		int n = PeekChunk( nOffset, nWindow, &p );
		if ( n < nLen )
			return false;
		// The search ends at a zero byte, which no match can contain: it goes on after it.
		const char *pFound = nullptr;
		const char *pFrom = p, *pEnd = p + n;
		while ( pEnd - pFrom >= nLen )
		{
			pFound = K_strnistr_fast( pFrom, pString, int( pEnd - pFrom ) );
			if ( pFound )
				break;
			const char *pZero = static_cast<const char *>( memchr( pFrom, 0, size_t( pEnd - pFrom ) ) );
			if ( !pZero )
				break;
			pFrom = pZero + 1;
		}
		if ( pFound )
		{
			// The match lies nOffset plus its place in this window from m_Get. A five-character
			// text found 10 bytes into the window at 1020 moves m_Get by 1035.
			SeekGet( SEEK_CURRENT, nOffset + int( pFound - p ) + nLen );
			return true;
		}
		// A window that came back short is taken as the last one.
		if ( n < nWindow )
			return false;
		// With a text of 5 and a window of 1024 the next window starts at 1020. The window is
		// longer than the text, so the offset grows each time.
		nOffset += n - ( nLen - 1 );
	}
}

// Reads what stands between two texts. For "key = { x y }" with "key = {" and "}", nFrom is 8 and
// nAfter 13, which leaves 4 bytes, and trimming the end gives "x y". On failure m_Get returns to
// where it was, before any white space skipped.
bool CUtlBuffer::ReadBetween( const char *pStart, const char *pEnd, char *pDest, int nMaxLen )
{
	if ( nMaxLen > 0 )
		pDest[0] = 0;
	int nRestore = m_Get;
	SkipWhiteSpace();
	for ( const char *s = pStart; *s; ++s )
	{
		// White space in pStart matches a run of any length in the data, even none. Other
		// characters must match one by one, with ASCII letters compared without regard to case.
		if ( IsWhiteSpace( *s ) )
		{
			SkipWhiteSpace();
			continue;
		}
		const char *p;
		if ( !PeekChunk( 0, 1, &p ) || LowerAscii( *p ) != LowerAscii( *s ) )
		{
			m_Get = nRestore;
			return false;
		}
		++m_Get;
	}
	SkipWhiteSpace();
	int nFrom = m_Get;
	if ( !SkipPast( pEnd ) )
	{
		m_Get = nRestore;
		return false;
	}
	int nAfter = m_Get;
	int nBytes = nAfter - int( strlen( pEnd ) ) - nFrom;
	// With no room for a result the text is still consumed and reported as found.
	if ( nMaxLen < 1 )
		return true;
	int nCopy = nBytes < nMaxLen - 1 ? nBytes : nMaxLen - 1;
	// Goes back to copy the part between, then forward again, so a cut copy does not change where
	// reading continues.
	m_Get = nFrom;
	Get( pDest, nCopy );
	m_Get = nAfter;
	while ( nCopy > 0 && IsWhiteSpace( pDest[nCopy - 1] ) )
		--nCopy;
	pDest[nCopy] = 0;
	return true;
}

//-----------------------------------------------------------------------------
// Formatted reading
//-----------------------------------------------------------------------------

int CUtlBuffer::ScanFormatted( const char *pFmt, ... )
{
	va_list args;
	va_start( args, pFmt );
	int n = VaScanFormatted( pFmt, args );
	va_end( args );
	return n;
}

namespace
{
// How the number text is parsed and which group of target types it is stored to.
enum ScanValue_t
{
	SCAN_SIGNED,
	SCAN_UNSIGNED,
	SCAN_DOUBLE,
};
}

// Walks the format and returns how many conversions were stored, stopping at the first mismatch.
// Literal characters must match exactly, while white space in the format skips any run in the
// data. Each 's' takes two arguments, the destination and its size as an int.
int CUtlBuffer::VaScanFormatted( const char *pFmt, va_list args )
{
	if ( !IsText() || m_Error )
		return 0;

	int nCount = 0;
	const char *f = pFmt;
	while ( *f )
	{
		// Running out of data while the format still has something left sets GET_OVERFLOW, even if
		// only white space is left.
		if ( m_Get >= m_nMaxPut )
		{
			m_Error |= GET_OVERFLOW;
			return nCount;
		}
		if ( IsWhiteSpace( *f ) )
		{
			SkipWhiteSpace();
			++f;
			continue;
		}
		if ( *f != '%' )
		{
			const char *p;
			if ( !PeekChunk( 0, 1, &p ) || *p != *f )
				return nCount;
			++m_Get;
			++f;
			continue;
		}

		++f;
		// Width in bytes of an integer target; 0 for none given.
		int nWidth = 0;
		// The double letters are tested before the single ones, since "hh" also begins with 'h'
		// and "ll" with 'l'.
		if ( f[0] == 'h' && f[1] == 'h' )
		{
			nWidth = 1;
			f += 2;
		}
		else if ( f[0] == 'h' )
		{
			nWidth = 2;
			++f;
		}
		else if ( f[0] == 'l' && f[1] == 'l' )
		{
			nWidth = 8;
			f += 2;
		}
		else if ( f[0] == 'I' && f[1] == '6' && f[2] == '4' )
		{
			nWidth = 8;
			f += 3;
		}
		else if ( f[0] == 'l' )
		{
			nWidth = -1;   // only 'lf'
			++f;
		}
		char cConversion = *f;
		if ( !cConversion )
			return nCount;
		++f;

		// Takes exactly one byte, white space included, since nothing is skipped first.
		if ( cConversion == 'c' && nWidth == 0 )
		{
			char *pOut = va_arg( args, char * );
			const char *p;
			if ( !PeekChunk( 0, 1, &p ) )
			{
				*pOut = 0;
				return nCount;
			}
			*pOut = *p;
			++m_Get;
			++nCount;
			continue;
		}
		if ( cConversion == 's' && nWidth == 0 )
		{
			char *pOut = va_arg( args, char * );
			int nOutSize = va_arg( args, int );
			// The length is 0 when only white space is left, which gives an empty string and is
			// not counted.
			if ( !PeekStringLength() )
			{
				if ( nOutSize > 0 )
					*pOut = 0;
				return nCount;
			}
			GetString( pOut, nOutSize );
			++nCount;
			continue;
		}

		ScanValue_t kind;
		int nBase = 10;
		switch ( cConversion )
		{
		case 'd':
		case 'i':
			if ( nWidth < 0 )
				return nCount;
			kind = SCAN_SIGNED;
			break;
		case 'u':
			if ( nWidth < 0 )
				return nCount;
			kind = SCAN_UNSIGNED;
			break;
		// Hexadecimal is accepted for 4 and 8 byte targets only.
		case 'x':
			if ( nWidth != 0 && nWidth != 8 )
				return nCount;
			kind = SCAN_UNSIGNED;
			nBase = 16;
			break;
		case 'f':
			if ( nWidth > 0 )
				return nCount;
			kind = SCAN_DOUBLE;
			break;
		// Unknown letters end the walk, and so does a second percent sign.
		default:
			return nCount;
		}
		if ( nWidth == 0 && kind != SCAN_DOUBLE )
			nWidth = 4;

		void *pOut = va_arg( args, void * );
		char text[129];
		int64_t nSigned = 0;
		uint64_t nUnsigned = 0;
		double flValue = 0.0;
		int nConsumed = 0;
		// If no number text can be peeked, the zeros above are stored. Text that does not begin
		// with a number returns earlier and leaves the target untouched.
		if ( PeekNumberText( text, sizeof( text ) ) )
		{
			char *pEnd = text;
			if ( kind == SCAN_SIGNED )
				nSigned = K_strtoi64( text, &pEnd, nBase );
			else if ( kind == SCAN_UNSIGNED )
				nUnsigned = K_strtoui64( text, &pEnd, nBase );
			else
				flValue = K_strtod( text, &pEnd );
			nConsumed = int( pEnd - text );
			if ( !nConsumed )
				return nCount;
		}
		// The conversion keeps the bit pattern, so one set of stores serves both kinds: -1 stored
		// in one byte is 255, the bits of a signed -1. Values too large lose their upper bits, so
		// 300 in one byte becomes 44.
		if ( kind == SCAN_SIGNED )
			nUnsigned = uint64_t( nSigned );
		if ( kind == SCAN_DOUBLE )
		{
			if ( nWidth < 0 )
				*static_cast<double *>( pOut ) = flValue;
			else
				*static_cast<float *>( pOut ) = float( flValue );
		}
		else
		{
			switch ( nWidth )
			{
			case 1:
				*static_cast<uint8_t *>( pOut ) = uint8_t( nUnsigned );
				break;
			case 2:
				*static_cast<uint16_t *>( pOut ) = uint16_t( nUnsigned );
				break;
			case 4:
				*static_cast<uint32_t *>( pOut ) = uint32_t( nUnsigned );
				break;
			default:
				*static_cast<uint64_t *>( pOut ) = nUnsigned;
				break;
			}
		}
		// Nothing to peek: the target was set to 0 and the walk ends.
		if ( !nConsumed )
			return nCount;
		m_Get += nConsumed;
		++nCount;
	}
	return nCount;
}

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

void CUtlBuffer::PutDelimiter( CUtlCharConversion *pConv )
{
	const char *pDelimiter = pConv->GetDelimiter();
	PutIndentedText( pDelimiter, pConv->GetDelimiterLength() );
}

// Writes the counterpart of what ReadEscapedChar reads. A conversion length of 0 means the
// character goes out as it is; otherwise the escape character comes first and the conversion
// string after it.
void CUtlBuffer::WriteEscapedChar( CUtlCharConversion *pConv, char c )
{
	if ( !IsText() || !pConv )
	{
		PutChar( c );
		return;
	}
	int nLength = pConv->GetConversionLength( c );
	if ( !nLength )
	{
		PutTextChar( c );
		return;
	}
	PutTextChar( pConv->GetEscapeChar() );
	PutIndentedText( pConv->GetConversionString( c ), nLength );
}

void CUtlBuffer::WriteQuotedString( CUtlCharConversion *pConv, const char *pString )
{
	if ( !IsText() || !pConv )
	{
		PutString( pString );
		return;
	}
	PutDelimiter( pConv );
	// A null string is written as an empty one, just the two delimiters.
	if ( pString )
	{
		for ( const char *p = pString; *p; ++p )
			WriteEscapedChar( pConv, *p );
	}
	PutDelimiter( pConv );
}

//-----------------------------------------------------------------------------
// Line-end conversion
//-----------------------------------------------------------------------------

bool CUtlBuffer::ConvertLineEnds( CUtlBuffer &outBuf )
{
	// The direction comes from the two buffers' CR LF settings. If they agree there is nothing to
	// convert, and false is returned with outBuf untouched.
	if ( &outBuf == this || !IsText() || !outBuf.IsText() )
		return false;
	bool bFromCRLF = ContainsCRLF();
	if ( bFromCRLF == outBuf.ContainsCRLF() )
		return false;

	// The source's data as far as its memory holds it.
	int64_t nEnd = int64_t( m_nOffset ) + m_Memory.NumAllocated();
	if ( nEnd > m_nMaxPut )
		nEnd = m_nMaxPut;
	int nStart = m_nOffset;
	int nDataLen = nEnd > nStart ? int( nEnd - nStart ) : 0;

	// What outBuf held before is discarded. The capacity is only a starting size, as adding CRs
	// makes the text longer.
	outBuf.Purge();
	outBuf.EnsureCapacity( nDataLen );

	// These count the bytes added or dropped before each position, so both keep pointing at the
	// same text. In "a", CR, LF, "b" with m_Get at 3, one CR is dropped and the new position is 2,
	// still at "b".
	int nGetDelta = 0;
	int nPutDelta = 0;
	char chunk[4096];
	int nChunk = 0;
	const char *pData = reinterpret_cast<const char *>( m_Memory.Base() );
	for ( int i = 0; i < nDataLen; ++i )
	{
		int nPos = nStart + i;
		char c = pData[i];
		// A CR without an LF after it is ordinary data and is kept.
		if ( bFromCRLF && c == '\r' && i + 1 < nDataLen && pData[i + 1] == '\n' )
		{
			// The carriage return is dropped.
			if ( nPos < m_Get )
				--nGetDelta;
			if ( nPos < m_Put )
				--nPutDelta;
			continue;
		}
		// One source byte can add two to the chunk, CR and LF, so room for both is made first.
		if ( nChunk + 2 > int( sizeof( chunk ) ) )
		{
			outBuf.PutIndentedText( chunk, nChunk );
			nChunk = 0;
		}
		if ( !bFromCRLF && c == '\n' )
		{
			chunk[nChunk++] = '\r';
			if ( nPos < m_Get )
				++nGetDelta;
			if ( nPos < m_Put )
				++nPutDelta;
		}
		chunk[nChunk++] = c;
	}
	if ( nChunk )
		outBuf.PutIndentedText( chunk, nChunk );

	// A get position that a failed seek left far past the data stays past it.
	outBuf.m_Get = int( std::min<int64_t>( int64_t( m_Get ) + nGetDelta, INT_MAX ) );
	outBuf.m_Put = int( std::min<int64_t>( int64_t( m_Put ) + nPutDelta, INT_MAX ) );
	// A destination that could not take all of it holds a cut copy.
	return !( outBuf.m_Error & PUT_OVERFLOW );
}
