// UTF-8 / UTF-16 / UTF-32 conversion and case conversion of UTF-8 text.
#include "plin0/kstring.h"

#include <cstring>

namespace
{
// Stands in for each ill-formed piece of input when the policy does not reject it.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character from at most nAvail bytes (nAvail >= 1, p[0] != 0).
// Ill-formed input takes the maximal subpart that could have started a valid
// sequence, so a NUL or the end of the input is never swallowed.
int DecodeUTF8( const unsigned char *p, size_t nAvail, char32_t &cp, bool &bInvalid )
{
	unsigned c = p[0];
	bInvalid = false;
	if ( c < 0x80 )
	{
		cp = c;
		return 1;
	}
	int nTrail;
	// Allowed range for the next trail byte. Some lead bytes narrow it for the second byte, which
	// is enough to reject overlong forms, surrogates and values above U+10FFFF.
	unsigned lo = 0x80, hi = 0xBF;
	char32_t v;
	// 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
	if ( c >= 0xC2 && c <= 0xDF )
	{
		nTrail = 1;
		v = c & 0x1F;
	}
	else if ( c >= 0xE0 && c <= 0xEF )
	{
		nTrail = 2;
		v = c & 0x0F;
		if ( c == 0xE0 )
			lo = 0xA0;   // overlong
		else if ( c == 0xED )
			hi = 0x9F;   // surrogates
	}
	else if ( c >= 0xF0 && c <= 0xF4 )
	{
		nTrail = 3;
		v = c & 0x07;
		if ( c == 0xF0 )
			lo = 0x90;   // overlong
		else if ( c == 0xF4 )
			hi = 0x8F;   // above U+10FFFF
	}
	else
	{
		// A stray trail byte or an impossible lead byte is consumed alone, so decoding resumes at
		// the very next byte.
		bInvalid = true;
		cp = kReplacement;
		return 1;
	}
	for ( int i = 1; i <= nTrail; ++i )
	{
		// The length test comes first so that p[i] is not read past the input. Returning i leaves
		// the offending byte for the next call: E2 82 41 gives one replacement for two bytes, then
		// 'A'.
		if ( size_t( i ) >= nAvail || p[i] < lo || p[i] > hi )
		{
			bInvalid = true;
			cp = kReplacement;
			return i;
		}
		// Each trail byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
		v = ( v << 6 ) | ( p[i] & 0x3F );
		// The narrowed range applied to the second byte only.
		lo = 0x80;
		hi = 0xBF;
	}
	cp = v;
	return nTrail + 1;
}

// True for the values that UTF-8 and UTF-16 can carry: up to U+10FFFF, without the surrogates.
inline bool IsScalar( char32_t c )
{
	return c <= 0x10FFFF && ( c < 0xD800 || c > 0xDFFF );
}

// Source readers: Next() answers false at the end, else one code point.
struct UTF8Reader
{
	const unsigned char *p;
	size_t nLeft;   // bytes that may still be read
	bool Next( char32_t &cp, bool &bInvalid )
	{
		// nLeft is tested before the byte is read, so a source with an explicit length needs no
		// terminator. A NUL ends the text even when bytes are left.
		if ( !nLeft || !*p )
			return false;
		int n = DecodeUTF8( p, nLeft, cp, bInvalid );
		p += n;
		nLeft -= size_t( n );
		return true;
	}
};

template <typename Unit>
struct UTF16Reader
{
	const Unit *p;
	size_t nLeft;
	bool Next( char32_t &cp, bool &bInvalid )
	{
		if ( !nLeft || !*p )
			return false;
		char32_t u = char32_t( uint16_t( *p ) );
		++p;
		--nLeft;
		bInvalid = false;
		if ( u >= 0xD800 && u <= 0xDBFF )
		{
			// The second unit is only looked at when one is left.
			if ( nLeft && uint16_t( *p ) >= 0xDC00 && uint16_t( *p ) <= 0xDFFF )
			{
				// Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
				cp = 0x10000 + ( ( u - 0xD800 ) << 10 ) + ( char32_t( uint16_t( *p ) ) - 0xDC00 );
				++p;
				--nLeft;
				return true;
			}
			// Only the high surrogate is consumed; the unit after it is decoded on its own by the
			// next call.
			bInvalid = true;
			cp = kReplacement;
			return true;
		}
		if ( u >= 0xDC00 && u <= 0xDFFF )
		{
			bInvalid = true;
			cp = kReplacement;
			return true;
		}
		cp = u;
		return true;
	}
};

template <typename Unit>
struct UTF32Reader
{
	const Unit *p;
	size_t nLeft;
	bool Next( char32_t &cp, bool &bInvalid )
	{
		if ( !nLeft || !*p )
			return false;
		// Going through uint32_t turns a negative wchar_t into a huge value, which IsScalar then
		// rejects.
		char32_t u = char32_t( uint32_t( *p ) );
		++p;
		--nLeft;
		bInvalid = !IsScalar( u );
		cp = bInvalid ? kReplacement : u;
		return true;
	}
};

// Destination encoders: Encode() writes the units of one code point to out
// (room for 4) and answers how many.
struct UTF8Encoder
{
	typedef char Unit;
	// Expects a scalar value, which the readers guarantee by replacing everything else. The limits
	// follow from the 7, 11, 16 and 21 payload bits of the four lengths; 0x20AC takes three bytes,
	// E2 82 AC.
	static int Encode( char32_t c, char *out )
	{
		if ( c < 0x80 )
		{
			out[0] = char( c );
			return 1;
		}
		if ( c < 0x800 )
		{
			out[0] = char( 0xC0 | ( c >> 6 ) );
			out[1] = char( 0x80 | ( c & 0x3F ) );
			return 2;
		}
		if ( c < 0x10000 )
		{
			out[0] = char( 0xE0 | ( c >> 12 ) );
			out[1] = char( 0x80 | ( ( c >> 6 ) & 0x3F ) );
			out[2] = char( 0x80 | ( c & 0x3F ) );
			return 3;
		}
		out[0] = char( 0xF0 | ( c >> 18 ) );
		out[1] = char( 0x80 | ( ( c >> 12 ) & 0x3F ) );
		out[2] = char( 0x80 | ( ( c >> 6 ) & 0x3F ) );
		out[3] = char( 0x80 | ( c & 0x3F ) );
		return 4;
	}
};

template <typename U>
struct UTF16Encoder
{
	typedef U Unit;
	static int Encode( char32_t c, U *out )
	{
		if ( c < 0x10000 )
		{
			out[0] = U( c );
			return 1;
		}
		// The remaining 20 bits are split in two halves: 0x1F600 becomes 0xF600, giving D83D and
		// DE00.
		c -= 0x10000;
		out[0] = U( 0xD800 + ( c >> 10 ) );
		out[1] = U( 0xDC00 + ( c & 0x3FF ) );
		return 2;
	}
};

template <typename U>
struct UTF32Encoder
{
	typedef U Unit;
	static int Encode( char32_t c, U *out )
	{
		out[0] = U( c );
		return 1;
	}
};

struct NoMapping
{
	char32_t operator()( char32_t c ) const { return c; }
};

// The shared conversion loop; see kstring.h for the size and policy rules.
template <typename Encoder, typename Reader, typename Map>
int Convert( Reader reader, typename Encoder::Unit *pDst, int nDstSize, int nPolicy, Map map )
{
	typedef typename Encoder::Unit Unit;
	// A null destination asks for the size only, and nothing is written.
	const bool bQuery = ( pDst == nullptr );
	const size_t nCapacity = ( bQuery || nDstSize <= 0 ) ? 0 : size_t( nDstSize );
	const bool bNeedFullSize = bQuery || ( nPolicy & K_UNICODE_POLICY_REPORT_NEEDED_SIZE );
	size_t nNeeded = 0, nWritten = 0;
	// With no room even for a terminator, the conversion counts as overflowed from the start.
	bool bOverflow = !bQuery && nCapacity == 0;
	char32_t cp;
	bool bInvalid;
	Unit units[4];
	while ( reader.Next( cp, bInvalid ) )
	{
		// Rejecting discards what was already written: the output becomes empty and the answer is
		// 0, in a size query as well.
		if ( bInvalid && ( nPolicy & K_UNICODE_POLICY_FAIL_ON_INVALID ) )
		{
			if ( nCapacity )
				pDst[0] = 0;
			return 0;
		}
		int n = Encoder::Encode( map( cp ), units );
		nNeeded += size_t( n );
		if ( !bOverflow && !bQuery )
		{
			// One unit stays reserved for the terminator, and a code point is written whole or not
			// at all, so truncated output stays well formed.
			if ( nWritten + size_t( n ) + 1 <= nCapacity )
			{
				memcpy( pDst + nWritten, units, size_t( n ) * sizeof( Unit ) );
				nWritten += size_t( n );
			}
			else
			{
				// Once set, nothing more is written, even if a later, shorter character would fit.
				bOverflow = true;
				// The answer no longer depends on the rest, except for
				// the needed size or the invalid-input check.
				if ( !bNeedFullSize && !( nPolicy & K_UNICODE_POLICY_FAIL_ON_INVALID ) )
					break;
			}
		}
	}
	++nNeeded;   // terminator
	// The count is capped because the answer is an int.
	if ( nNeeded > size_t( INT32_MAX ) )
		nNeeded = size_t( INT32_MAX );
	if ( bQuery )
		return int( nNeeded );
	if ( !bOverflow )
	{
		pDst[nWritten] = 0;
		return int( nWritten + 1 );
	}
	// "ab" plus a two-byte character needs 5 bytes. In a 4-byte buffer, truncation keeps "ab" and
	// answers 3; without it the output is empty and the answer is 0.
	const bool bTruncate = ( nPolicy & K_UNICODE_POLICY_ALLOW_TRUNCATION ) != 0;
	if ( nCapacity )
		pDst[bTruncate ? nWritten : 0] = 0;
	// This answer is larger than the buffer, which is how the caller recognises the overflow; it
	// takes precedence over the truncated length.
	if ( nPolicy & K_UNICODE_POLICY_REPORT_NEEDED_SIZE )
		return int( nNeeded );
	return ( bTruncate && nCapacity ) ? int( nWritten + 1 ) : 0;
}

// A negative length means the text runs to its NUL.
inline size_t SourceLimit( int nSrcLen )
{
	return nSrcLen < 0 ? SIZE_MAX : size_t( nSrcLen );
}

// A null source gets a limit of 0, so it is never dereferenced and converts as empty text.
inline UTF8Reader MakeUTF8Reader( const char *pSrc, int nSrcLen )
{
	return UTF8Reader{ reinterpret_cast<const unsigned char *>( pSrc ), pSrc ? SourceLimit( nSrcLen ) : 0 };
}

// UTF-8 into the units of Encoder, and text read by Reader (UTF-16 or UTF-32 units) into UTF-8.
template <typename Encoder>
int FromUTF8( const char *pSrc, typename Encoder::Unit *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	return Convert<Encoder>( MakeUTF8Reader( pSrc, nSrcLen ), pDst, nDstSize, nPolicy, NoMapping() );
}

template <typename Reader, typename Unit>
int ToUTF8( const Unit *pSrc, char *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	Reader reader{ pSrc, pSrc ? SourceLimit( nSrcLen ) : 0 };
	return Convert<UTF8Encoder>( reader, pDst, nDstSize, nPolicy, NoMapping() );
}

// Latin Extended-A pairs: upper case on the even code point in these ranges ...
inline bool InEvenUpperRange( char32_t c )
{
	// The gaps hold letters that do not pair this way, such as dotted capital I (0x130) and
	// dotless i (0x131).
	return ( c >= 0x100 && c <= 0x12F ) || ( c >= 0x132 && c <= 0x137 ) || ( c >= 0x14A && c <= 0x177 );
}
// ... and on the odd code point in these.
inline bool InOddUpperRange( char32_t c )
{
	return ( c >= 0x139 && c <= 0x148 ) || ( c >= 0x179 && c <= 0x17E );
}

// Maps one code point to one code point and passes unlisted ones through. Every pair here has the
// same UTF-8 length, so well-formed text keeps its byte count.
struct ToLowerMap
{
	char32_t operator()( char32_t c ) const
	{
		if ( c < 0x80 )
			return ( c >= 'A' && c <= 'Z' ) ? c + 0x20 : c;
		// 0xD7 is the multiplication sign, not a letter.
		if ( c >= 0xC0 && c <= 0xDE && c != 0xD7 )
			return c + 0x20;
		// The lower case of 0x178 lies in Latin-1, outside the regular pairs.
		if ( c == 0x178 )
			return 0xFF;
		// Setting the low bit turns 0x100 into 0x101 and leaves 0x101 alone.
		if ( InEvenUpperRange( c ) )
			return c | 1;
		// Here the upper case is odd, so 0x139 becomes 0x13A; even values are already lower case.
		if ( InOddUpperRange( c ) && ( c & 1 ) )
			return c + 1;
		return c;
	}
};

struct ToUpperMap
{
	char32_t operator()( char32_t c ) const
	{
		if ( c < 0x80 )
			return ( c >= 'a' && c <= 'z' ) ? c - 0x20 : c;
		// 0xF7 is the division sign. Sharp s (0xDF) lies below the range and stays, as its usual
		// upper case is two letters.
		if ( c >= 0xE0 && c <= 0xFE && c != 0xF7 )
			return c - 0x20;
		if ( c == 0xFF )
			return 0x178;
		if ( InEvenUpperRange( c ) )
			return c & ~char32_t( 1 );
		if ( InOddUpperRange( c ) && !( c & 1 ) )
			return c - 1;
		return c;
	}
};
} // namespace

int K_UTF8ToUTF32( const char *pSrc, char32_t *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	return FromUTF8<UTF32Encoder<char32_t>>( pSrc, pDst, nDstSize, nPolicy, nSrcLen );
}

int K_UTF8ToUTF32( const char *pSrc, uint32_t *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	return FromUTF8<UTF32Encoder<uint32_t>>( pSrc, pDst, nDstSize, nPolicy, nSrcLen );
}

int K_UTF8ToUTF32( const char *pSrc, wchar_t *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	// UTF32Encoder stores a whole code point in one unit, which a narrower wchar_t could not hold.
	static_assert( sizeof( wchar_t ) == 4, "wide text is UTF-32 on this platform" );
	return FromUTF8<UTF32Encoder<wchar_t>>( pSrc, pDst, nDstSize, nPolicy, nSrcLen );
}

int K_UTF32ToUTF8( const char32_t *pSrc, char *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	return ToUTF8<UTF32Reader<char32_t>>( pSrc, pDst, nDstSize, nPolicy, nSrcLen );
}

int K_UTF32ToUTF8( const uint32_t *pSrc, char *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	return ToUTF8<UTF32Reader<uint32_t>>( pSrc, pDst, nDstSize, nPolicy, nSrcLen );
}

int K_UTF32ToUTF8( const wchar_t *pSrc, char *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	return ToUTF8<UTF32Reader<wchar_t>>( pSrc, pDst, nDstSize, nPolicy, nSrcLen );
}

int K_UTF8ToUTF16( const char *pSrc, char16_t *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	return FromUTF8<UTF16Encoder<char16_t>>( pSrc, pDst, nDstSize, nPolicy, nSrcLen );
}

int K_UTF8ToUTF16( const char *pSrc, uint16_t *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	return FromUTF8<UTF16Encoder<uint16_t>>( pSrc, pDst, nDstSize, nPolicy, nSrcLen );
}

int K_UTF16ToUTF8( const char16_t *pSrc, char *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	return ToUTF8<UTF16Reader<char16_t>>( pSrc, pDst, nDstSize, nPolicy, nSrcLen );
}

int K_UTF16ToUTF8( const uint16_t *pSrc, char *pDst, int nDstSize, int nPolicy, int nSrcLen )
{
	return ToUTF8<UTF16Reader<uint16_t>>( pSrc, pDst, nDstSize, nPolicy, nSrcLen );
}

// Returns the bytes consumed, or 0 for null, end of text or nMaxBytes of 0; a negative nMaxBytes
// sets no limit. Ill-formed input yields the replacement character and a positive length.
int K_UTF8DecodeChar( const char *p, char32_t *pCodePoint, int nMaxBytes )
{
	char32_t cp = 0;
	int n = 0;
	// DecodeUTF8 requires at least one available byte and a first byte that is not NUL.
	if ( p && *p && nMaxBytes != 0 )
	{
		bool bInvalid;
		n = DecodeUTF8( reinterpret_cast<const unsigned char *>( p ), SourceLimit( nMaxBytes ), cp, bInvalid );
	}
	if ( pCodePoint )
		*pCodePoint = cp;
	return n;
}

int K_UTF8CharLength( const char *p )
{
	return K_UTF8DecodeChar( p, nullptr );
}

// Checks up to the first NUL or nLen bytes, whichever comes first. Null and empty text count as
// valid.
bool K_IsValidUTF8( const char *p, int nLen )
{
	UTF8Reader reader = MakeUTF8Reader( p, nLen );
	char32_t cp;
	bool bInvalid;
	while ( reader.Next( cp, bInvalid ) )
	{
		if ( bInvalid )
			return false;
	}
	return true;
}

int K_UnicodeCaseConvert( const char *pIn, char *pOut, int nOutSize, int nMode, int nPolicy )
{
	if ( nMode == K_UNICODE_CASE_LOWER )
		return Convert<UTF8Encoder>( MakeUTF8Reader( pIn, -1 ), pOut, nOutSize, nPolicy, ToLowerMap() );
	if ( nMode == K_UNICODE_CASE_UPPER )
		return Convert<UTF8Encoder>( MakeUTF8Reader( pIn, -1 ), pOut, nOutSize, nPolicy, ToUpperMap() );
	// An unknown mode converts nothing and leaves an empty string.
	if ( pOut && nOutSize > 0 )
		pOut[0] = 0;
	return 0;
}
