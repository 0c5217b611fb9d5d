// K_ number, Unicode, text and path helpers of the platform library.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <string>
#include <unistd.h>

#include "plin0/kstring.h"

namespace
{
// A destination with guard bytes after the window the helper may use.
template <typename T>
struct GuardedBuffer
{
	static constexpr int kGuard = 8;
	// Holds the usable window of nSize elements followed by kGuard extra ones, all preset to 0x7E,
	// so an overrun lands in owned memory and can be detected.
	std::basic_string<T> storage;
	int nSize;
	explicit GuardedBuffer( int size ) : storage( size_t( size + kGuard ), T( 0x7E ) ), nSize( size ) {}
	T *Data() { return storage.data(); }
	// Looks only at the elements from nSize on. The fill is non-zero, so even a single terminator
	// written one past the window shows up.
	bool GuardIntact() const
	{
		for ( int i = nSize; i < nSize + kGuard; ++i )
			if ( storage[size_t( i )] != T( 0x7E ) )
				return false;
		return true;
	}
};
} // namespace

// ---------------------------------------------------------------------------
// Numbers

TEST( KString, IntegerConversionsFollowTheCLibrary )
{
	struct Case
	{
		const char *text;
		int base;
		int64_t value;
		// Characters from the start of text to the end pointer, including skipped blanks and the
		// sign: "  -42xyz" gives 2 + 3 = 5.
		int consumed;
	};
	// Base 16 accepts the 0x prefix, while base 0 chooses by prefix, so "017" is octal 15. Text
	// without digits consumes nothing. On overflow the value clamps to the int64 limit, yet the
	// end pointer still passes all the digits.
	const Case cases[] = {
		{ "123", 10, 123, 3 },
		{ "  -42xyz", 10, -42, 5 },
		{ "+7", 10, 7, 2 },
		{ "0x1F", 16, 31, 4 },
		{ "0x1F", 0, 31, 4 },
		{ "017", 0, 15, 3 },
		{ "abc", 10, 0, 0 },
		{ "", 10, 0, 0 },
		{ "9223372036854775807", 10, INT64_MAX, 19 },
		{ "99999999999999999999", 10, INT64_MAX, 20 },
		{ "-99999999999999999999", 10, INT64_MIN, 21 },
	};
	for ( const Case &c : cases )
	{
		char *pEnd = nullptr;
		EXPECT_EQ( K_strtoi64( c.text, &pEnd, c.base ), c.value ) << c.text;
		EXPECT_EQ( pEnd - c.text, c.consumed ) << c.text;
	}

	char *pEnd = nullptr;
	// A successful conversion does not clear errno, so it is reset here to make the zero check
	// below meaningful.
	errno = 0;
	EXPECT_EQ( K_strtoui64( "18446744073709551615", &pEnd ), UINT64_MAX );
	EXPECT_EQ( errno, 0 );
	// One above UINT64_MAX: the result is the same as for the maximum itself, and only errno tells
	// the two apart.
	EXPECT_EQ( K_strtoui64( "18446744073709551616", &pEnd ), UINT64_MAX );
	EXPECT_EQ( errno, ERANGE );
	EXPECT_EQ( K_strtoui64( "ff", nullptr, 16 ), 255u );

	// Null text reads as 0 and hands back a null end pointer, so a caller cannot assume that pEnd
	// is usable after the call.
	EXPECT_EQ( K_strtoi64( nullptr, &pEnd ), 0 );
	EXPECT_EQ( pEnd, nullptr );
}

TEST( KString, AtoiSaturatesAndAtofReadsCLocaleNumbers )
{
	struct Case
	{
		const char *text;
		int value;
		int64_t value64;
	};
	// The 32-bit result clamps where the 64-bit one still fits: "2147483648" gives INT_MAX from
	// K_atoi and 2147483648 from K_atoi64.
	const Case cases[] = {
		{ "12", 12, 12 },
		{ " -3 apples", -3, -3 },
		{ "x1", 0, 0 },
		{ "2147483647", INT_MAX, INT_MAX },
		{ "2147483648", INT_MAX, 2147483648LL },
		{ "-2147483649", INT_MIN, -2147483649LL },
		{ "0x10", 0, 0 },   // decimal only
		{ nullptr, 0, 0 },
	};
	for ( const Case &c : cases )
	{
		EXPECT_EQ( K_atoi( c.text ), c.value ) << ( c.text ? c.text : "(null)" );
		EXPECT_EQ( K_atoi64( c.text ), c.value64 ) << ( c.text ? c.text : "(null)" );
	}

	EXPECT_DOUBLE_EQ( K_atof( "1.5" ), 1.5 );
	EXPECT_DOUBLE_EQ( K_atof( "-2.5e3x" ), -2500.0 );
	EXPECT_DOUBLE_EQ( K_atof( nullptr ), 0.0 );
	char *pEnd = nullptr;
	const char *pText = "3.25 rest";
	EXPECT_DOUBLE_EQ( K_strtod( pText, &pEnd ), 3.25 );
	// The end pointer stops after the four characters of "3.25", at the blank.
	EXPECT_EQ( pEnd, pText + 4 );

	// A decimal-comma locale set by the host must not change how files read.
	const char *pOld = setlocale( LC_NUMERIC, nullptr );
	// Copied at once, because a later setlocale call may overwrite the string that the query
	// returned.
	std::string old = pOld ? pOld : "C";
	// The check runs only where one of these locales is installed; otherwise both calls return
	// null and the block is skipped.
	if ( setlocale( LC_NUMERIC, "de_DE.UTF-8" ) || setlocale( LC_NUMERIC, "fr_FR.UTF-8" ) )
	{
		EXPECT_DOUBLE_EQ( K_atof( "1.5" ), 1.5 );
		// The locale belongs to the whole process, so it is put back before other tests run.
		setlocale( LC_NUMERIC, old.c_str() );
	}
}

// ---------------------------------------------------------------------------
// Unicode

TEST( KString, UTF8ToUTF32DecodesAndReplacesIllFormedSequences )
{
	struct Case
	{
		const char *name;
		const char *utf8;
		std::u32string expected;
	};
	// A cut sequence whose bytes were valid so far becomes one U+FFFD: E2 82 before z gives a
	// single one. Bytes that cannot belong together are replaced one by one: 80 may not follow E0,
	// so E0 80 AF gives three.
	const Case cases[] = {
		{ "ascii", "abc", U"abc" },
		{ "two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600" },
		{ "empty", "", U"" },
		{ "lone continuation", "a\x80z", U"a\uFFFDz" },
		{ "overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD" },
		{ "overlong three byte", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD" },
		{ "surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD" },
		{ "above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD" },
		{ "F5 lead", "\xF5\x80", U"\uFFFD\uFFFD" },
		{ "truncated three byte then ascii", "\xE2\x82z", U"\uFFFDz" },
		{ "truncated at the end", "ab\xF0\x9F\x98", U"ab\uFFFD" },
		{ "lead before lead", "\xC3\xC3\xA9", U"\uFFFD\u00E9" },
		{ "max scalar", "\xF4\x8F\xBF\xBF", U"\U0010FFFF" },
	};
	for ( const Case &c : cases )
	{
		char32_t out[32];
		int n = K_UTF8ToUTF32( c.utf8, out, 32 );
		// Building the string from a bare pointer relies on the converter having written a
		// terminator.
		EXPECT_EQ( std::u32string( out ), c.expected ) << c.name;
		// The returned count is in output elements and includes the terminator, so "abc" gives 4
		// and the empty string gives 1.
		EXPECT_EQ( n, int( c.expected.size() ) + 1 ) << c.name;
		// A null destination of size 0 measures: it returns the same count that the real
		// conversion needs.
		EXPECT_EQ( K_UTF8ToUTF32( c.utf8, static_cast<char32_t *>( nullptr ), 0 ), n ) << c.name;
		// No input row contains a genuine U+FFFD, so finding one in the expected text means the
		// source was ill-formed.
		EXPECT_EQ( K_IsValidUTF8( c.utf8 ), c.expected.find( U'\uFFFD' ) == std::u32string::npos ) << c.name;
	}
}

TEST( KString, CountedSourceIsNeverReadPastItsLength )
{
	// A multi-byte character cut by the length: the bytes after the limit
	// are a valid continuation and must not be taken.
	const char text[] = "a\xC3\xA9";
	char32_t out[8];
	// The last argument limits the source to two bytes, a and C3. The output is a, U+FFFD and the
	// terminator, which makes 3.
	EXPECT_EQ( K_UTF8ToUTF32( text, out, 8, 0, 2 ), 3 );
	EXPECT_EQ( std::u32string( out ), U"a\uFFFD" );

	// A heap copy without terminator: ASan would see a read past the end.
	char *pExact = new char[3];
	memcpy( pExact, "\xE2\x82\xAC", 3 );
	EXPECT_EQ( K_UTF8ToUTF32( pExact, out, 8, 0, 3 ), 2 );
	EXPECT_EQ( out[0], U'\u20AC' );
	// Two of the three bytes form one truncated character, so the result is one U+FFFD plus the
	// terminator, not two replacements.
	EXPECT_EQ( K_UTF8ToUTF32( pExact, out, 8, 0, 2 ), 2 );
	EXPECT_EQ( out[0], U'\uFFFD' );
	delete[] pExact;

	char16_t *pUnits = new char16_t[1]{ 0xD83D };   // a high surrogate with its pair missing
	char utf8[8];
	// The lone surrogate becomes the three bytes EF BF BD, and the terminator makes 4.
	EXPECT_EQ( K_UTF16ToUTF8( pUnits, utf8, 8, 0, 1 ), 4 );
	EXPECT_STREQ( utf8, "\xEF\xBF\xBD" );
	delete[] pUnits;
}

TEST( KString, UTF32ToUTF8SizesAndPolicies )
{
	const char32_t text[] = U"a\u00E9\u20AC\U0001F600";   // 1 + 2 + 3 + 4 bytes
	// The ten text bytes plus the terminator.
	const int kNeeded = 11;
	EXPECT_EQ( K_UTF32ToUTF8( text, nullptr, 0, 4 ), kNeeded );

	struct Case
	{
		const char *name;
		int size;
		int policy;
		int answer;
		const char *text;
	};
	// With 10 bytes, the first three characters take 1 + 2 + 3 = 6 and the last would need 4 more
	// plus the terminator, so truncation stops at 6 and answers 7. When reporting is on, the
	// answer is the full 11 even if text was cut. Without truncation, a text that does not fit
	// leaves an empty string.
	const Case cases[] = {
		{ "fits exactly", 11, 0, 11, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" },
		{ "one short, no truncation", 10, 0, 0, "" },
		{ "one short, truncation keeps whole characters", 10, K_UNICODE_POLICY_ALLOW_TRUNCATION, 7,
			"a\xC3\xA9\xE2\x82\xAC" },
		{ "one short, report", 10, K_UNICODE_POLICY_REPORT_NEEDED_SIZE, kNeeded, "" },
		{ "truncate and report", 4,
			K_UNICODE_POLICY_ALLOW_TRUNCATION | K_UNICODE_POLICY_REPORT_NEEDED_SIZE, kNeeded, "a\xC3\xA9" },
		{ "room for the terminator only", 1, K_UNICODE_POLICY_ALLOW_TRUNCATION, 1, "" },
	};
	for ( const Case &c : cases )
	{
		GuardedBuffer<char> buf( c.size );
		EXPECT_EQ( K_UTF32ToUTF8( text, buf.Data(), c.size, c.policy ), c.answer ) << c.name;
		EXPECT_STREQ( buf.Data(), c.text ) << c.name;
		// A short destination must hold back the terminator as well as the text, which the guard
		// elements would reveal.
		EXPECT_TRUE( buf.GuardIntact() ) << c.name;
	}

	// A zero-sized destination is never written.
	char untouched = 'x';
	EXPECT_EQ( K_UTF32ToUTF8( text, &untouched, 0, K_UNICODE_POLICY_REPORT_NEEDED_SIZE ), kNeeded );
	EXPECT_EQ( untouched, 'x' );

	// Values that are no Unicode scalar become U+FFFD; the other element types agree.
	const uint32_t bad[] = { 'a', 0xD800, 0x110000, 'b', 0 };
	char out[16];
	// The surrogate and the value above U+10FFFF take three bytes each: 1 + 3 + 3 + 1 and the
	// terminator make 9.
	EXPECT_EQ( K_UTF32ToUTF8( bad, out, 16 ), 9 );
	EXPECT_STREQ( out, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b" );
	// Under this policy one bad value rejects the whole text: the answer is 0 and the output is
	// emptied, so the valid a in front is not kept.
	EXPECT_EQ( K_UTF32ToUTF8( bad, out, 16, K_UNICODE_POLICY_FAIL_ON_INVALID ), 0 );
	EXPECT_STREQ( out, "" );
	const wchar_t wide[] = L"\u00E9t\u00E9";
	// The wide string is read as one code point per element: 2 + 1 + 2 bytes and the terminator
	// make 6.
	EXPECT_EQ( K_UTF32ToUTF8( wide, out, 16 ), 6 );
	EXPECT_STREQ( out, "\xC3\xA9t\xC3\xA9" );
}

TEST( KString, UTF16RoundTripAndSurrogates )
{
	const char *utf8 = "x\u00E9\U0001F600\u20AC";
	char16_t units[16];
	int n = K_UTF8ToUTF16( utf8, units, 16 );
	EXPECT_EQ( std::u16string( units ), u"x\u00E9\U0001F600\u20AC" );
	EXPECT_EQ( n, 6 );   // x, é, a surrogate pair, €, terminator
	EXPECT_EQ( K_UTF8ToUTF16( utf8, static_cast<char16_t *>( nullptr ), 0 ), 6 );

	char back[32];
	// Going back must give the byte count of the original, 1 + 2 + 4 + 3 and the terminator, so
	// nothing was lost on the way through surrogates.
	EXPECT_EQ( K_UTF16ToUTF8( units, back, 32 ), int( strlen( utf8 ) ) + 1 );
	EXPECT_STREQ( back, utf8 );

	// A pair is never split by truncation.
	char16_t small[4];
	// Four units could hold x, é and half of the pair, or three units and a terminator. The pair
	// needs two units, so the output ends after é and the count is 3 with the terminator.
	EXPECT_EQ( K_UTF8ToUTF16( utf8, small, 4, K_UNICODE_POLICY_ALLOW_TRUNCATION ), 3 );
	EXPECT_EQ( std::u16string( small ), u"x\u00E9" );

	struct Case
	{
		const char *name;
		std::u16string units;
		const char *utf8;
	};
	// Only a high unit directly followed by a low one forms a pair. In the last row the first high
	// is replaced and the second still joins the low. The literal in the first row is split so
	// that b is not read as another hex digit.
	const Case cases[] = {
		{ "lone low", u"a\xDC00" "b", "a\xEF\xBF\xBD" "b" },
		{ "high then ascii", u"\xD800z", "\xEF\xBF\xBDz" },
		{ "high at the end", u"z\xD800", "z\xEF\xBF\xBD" },
		{ "two highs then low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80" },
	};
	for ( const Case &c : cases )
	{
		char out[32];
		K_UTF16ToUTF8( c.units.c_str(), out, 32 );
		EXPECT_STREQ( out, c.utf8 ) << c.name;
	}

	// Callers that hold raw 16-bit units use the same conversion.
	const uint16_t raw[] = { 0x0041, 0x00E9, 0 };
	char out[8];
	EXPECT_EQ( K_UTF16ToUTF8( raw, out, 8 ), 4 );
	EXPECT_STREQ( out, "A\xC3\xA9" );
}

TEST( KString, UTF8CharLengthAndDecode )
{
	struct Case
	{
		const char *text;
		// Source bytes to step over, without a terminator, so 0 marks the end of the text. A
		// malformed character still advances by at least 1, which keeps a decoding loop moving.
		int length;
		char32_t cp;
	};
	// E2 82 at the end is one cut character of length 2. E2 before A has length 1, so the A is
	// left to be decoded next.
	const Case cases[] = {
		{ "", 0, 0 },
		{ "A", 1, U'A' },
		{ "\xC3\xA9", 2, U'\u00E9' },
		{ "\xE2\x82\xAC", 3, U'\u20AC' },
		{ "\xF0\x9F\x98\x80", 4, U'\U0001F600' },
		{ "\x80", 1, 0xFFFD },
		{ "\xE2\x82", 2, 0xFFFD },
		{ "\xE2" "A", 1, 0xFFFD },
	};
	for ( const Case &c : cases )
	{
		// Starts at a value no row expects, so the 0 for the empty string must really have been
		// written.
		char32_t cp = 1;
		EXPECT_EQ( K_UTF8DecodeChar( c.text, &cp ), c.length ) << c.text;
		EXPECT_EQ( cp, c.cp ) << c.text;
		EXPECT_EQ( K_UTF8CharLength( c.text ), c.length ) << c.text;
	}
	EXPECT_EQ( K_UTF8CharLength( nullptr ), 0 );
	char32_t cp;
	// With a limit of one byte the valid A9 that follows is ignored, and the lead byte alone
	// decodes as U+FFFD.
	EXPECT_EQ( K_UTF8DecodeChar( "\xC3\xA9", &cp, 1 ), 1 );
	EXPECT_EQ( cp, 0xFFFDu );
	// The same bytes are valid or not depending on the limit: two bytes hold a complete é, the
	// third is a lead with nothing after it.
	EXPECT_TRUE( K_IsValidUTF8( "\xC3\xA9\xC3", 2 ) );
	EXPECT_FALSE( K_IsValidUTF8( "\xC3\xA9\xC3", 3 ) );
}

TEST( KString, UnicodeCaseConvert )
{
	struct Case
	{
		const char *in;
		int mode;
		const char *out;
	};
	// ÿ is the one letter in the Latin-1 rows whose partner lies in another block: its capital is
	// U+0178, bytes C5 B8. Lowercasing has to map that back to C3 BF.
	const Case cases[] = {
		{ "Hello, World 123", K_UNICODE_CASE_LOWER, "hello, world 123" },
		{ "Hello, World 123", K_UNICODE_CASE_UPPER, "HELLO, WORLD 123" },
		// Latin-1: À é Þ ÿ ; × and ÷ have no case, ß stays.
		{ "\xC3\x80\xC3\xA9\xC3\x9E\xC3\xBF\xC3\x97\xC3\xB7\xC3\x9F", K_UNICODE_CASE_UPPER,
			"\xC3\x80\xC3\x89\xC3\x9E\xC5\xB8\xC3\x97\xC3\xB7\xC3\x9F" },
		{ "\xC3\x80\xC3\x89\xC3\x9E\xC5\xB8\xC3\x97\xC3\xB7\xC3\x9F", K_UNICODE_CASE_LOWER,
			"\xC3\xA0\xC3\xA9\xC3\xBE\xC3\xBF\xC3\x97\xC3\xB7\xC3\x9F" },
		// Latin Extended-A: Ā/ā (even upper), Ł/ł (odd upper), Ž/ž, Ŋ/ŋ; ĸ and ı have no partner here.
		{ "\xC4\x80\xC5\x81\xC5\xBD\xC5\x8A\xC4\xB8\xC4\xB1", K_UNICODE_CASE_LOWER,
			"\xC4\x81\xC5\x82\xC5\xBE\xC5\x8B\xC4\xB8\xC4\xB1" },
		{ "\xC4\x81\xC5\x82\xC5\xBE\xC5\x8B\xC4\xB8\xC4\xB1", K_UNICODE_CASE_UPPER,
			"\xC4\x80\xC5\x81\xC5\xBD\xC5\x8A\xC4\xB8\xC4\xB1" },
		// Outside the supported ranges (Greek, CJK) nothing changes.
		{ "\xCE\xB1\xE4\xB8\xAD", K_UNICODE_CASE_UPPER, "\xCE\xB1\xE4\xB8\xAD" },
		// Invalid input becomes U+FFFD.
		{ "a\xFF" "b", K_UNICODE_CASE_UPPER, "A\xEF\xBF\xBD" "B" },
	};
	for ( const Case &c : cases )
	{
		char out[64];
		// The mode comes before the policy here, and both are plain ints, so swapped arguments
		// would compile.
		int n = K_UnicodeCaseConvert( c.in, out, 64, c.mode, 0 );
		EXPECT_STREQ( out, c.out ) << c.in;
		EXPECT_EQ( n, int( strlen( c.out ) ) + 1 ) << c.in;
	}

	// The size rules of the converters: "ab\xFF" becomes "AB" and U+FFFD, 6 bytes with the terminator.
	const char *in = "ab\xFF";
	EXPECT_EQ( K_UnicodeCaseConvert( in, nullptr, 0, K_UNICODE_CASE_UPPER, 0 ), 6 );
	char small[4];
	// Four bytes are too few for 6. Policy 8 answers with the needed size and leaves the output
	// empty; adding 4 also keeps what fits. A and B fit, the three-byte U+FFFD does not.
	EXPECT_EQ( K_UnicodeCaseConvert( in, small, 4, K_UNICODE_CASE_UPPER, 8 ), 6 );
	EXPECT_STREQ( small, "" );
	EXPECT_EQ( K_UnicodeCaseConvert( in, small, 4, K_UNICODE_CASE_UPPER, 8 | 4 ), 6 );
	EXPECT_STREQ( small, "AB" );
	// Policy 4 alone answers with the size written, A, B and the terminator. With policy 0 the
	// next call answers 0.
	EXPECT_EQ( K_UnicodeCaseConvert( in, small, 4, K_UNICODE_CASE_UPPER, 4 ), 3 );
	EXPECT_EQ( K_UnicodeCaseConvert( in, small, 4, K_UNICODE_CASE_UPPER, 0 ), 0 );
	// An unknown mode fails even though "x" would fit, and it clears the buffer instead of leaving
	// the old text.
	EXPECT_EQ( K_UnicodeCaseConvert( "x", small, 4, 7, 0 ), 0 );
	EXPECT_STREQ( small, "" );
	// Null input counts as an empty string, so the answer is 1 for the terminator.
	EXPECT_EQ( K_UnicodeCaseConvert( nullptr, small, 4, K_UNICODE_CASE_LOWER, 0 ), 1 );
	EXPECT_STREQ( small, "" );
}

// ---------------------------------------------------------------------------
// Text

TEST( KStrTrim, TrimsBothEndsInPlace )
{
	struct Case
	{
		const char *pIn, *pOut;
	};
	// Whitespace covers space, tab, newline, return, vertical tab and form feed. Blanks between
	// words stay, and a text of nothing but blanks becomes empty with length 0.
	const Case cases[] = {
		{ "", "" },
		{ "abc", "abc" },
		{ "  abc", "abc" },
		{ "abc \t\r\n", "abc" },
		{ "\v a b \f", "a b" },
		{ " \t\n\v\f\r ", "" },
	};
	for ( const Case &c : cases )
	{
		char buf[32];
		// The trim edits its argument, so the literal is copied into a writable buffer first.
		strcpy( buf, c.pIn );
		EXPECT_EQ( K_StrTrim( buf ), int( strlen( c.pOut ) ) ) << c.pIn;
		EXPECT_STREQ( buf, c.pOut );
	}
	EXPECT_EQ( K_StrTrim( nullptr ), 0 );
}

TEST( KStringBufferSearch, BoundedCaseInsensitiveSearch )
{
	struct Case_t
	{
		const char *haystack;
		const char *needle;
		// Bounds how many haystack characters may take part. "world" occupies 6 to 10, so it is
		// found with 11 and missed with 10.
		int len;
		int expectAt;   // -1: not found
	};
	// In "aaab" the search for "aab" fails on its third letter at offset 0 and must resume at
	// offset 1, not after the partial match. An empty needle matches at 0 even with length 0,
	// whereas a negative length finds nothing.
	const Case_t cases[] = {
		{ "Hello World", "world", 11, 6 },
		{ "Hello World", "WORLD", 11, 6 },
		{ "Hello World", "world", 10, -1 },   // the match would end past the bound
		{ "Hello World", "", 0, 0 },
		{ "abc", "abcd", 3, -1 },
		{ "ab\0cd", "cd", 5, -1 },            // a zero byte ends the haystack
		{ "aaab", "aab", 4, 1 },
		{ "xyz", "z", 3, 2 },
		{ "xyz", "y", -1, -1 },
	};
	for ( const Case_t &c : cases )
	{
		const char *p = K_strnistr_fast( c.haystack, c.needle, c.len );
		// Turns the returned pointer into an offset, with -1 standing for null, so one column
		// covers both results.
		EXPECT_EQ( p ? int( p - c.haystack ) : -1, c.expectAt ) << c.haystack << " / " << c.needle << " / " << c.len;
	}
	EXPECT_EQ( K_strnistr_fast( nullptr, "a", 3 ), nullptr );
	EXPECT_EQ( K_strnistr_fast( "a", nullptr, 3 ), nullptr );
}

// ---------------------------------------------------------------------------
// Paths

TEST( KString, FixSlashesAndAbsolutePaths )
{
	char path[] = "a\\b/c\\";
	// Without a second argument both kinds of slash become '/'; a given separator replaces both
	// kinds instead. The length never changes, so the edit needs no buffer size.
	K_FixSlashes( path );
	EXPECT_STREQ( path, "a/b/c/" );
	K_FixSlashes( path, '\\' );
	EXPECT_STREQ( path, "a\\b\\c\\" );
	K_FixSlashes( nullptr );

	struct Case
	{
		const char *path;
		bool absolute;
	};
	// A leading slash of either kind is enough, but a drive letter counts only when a slash
	// follows the colon, so "c:x" is relative.
	const Case cases[] = {
		{ "/usr", true }, { "\\share", true }, { "c:/x", true }, { "C:\\x", true }, { "c:x", false },
		{ "a/b", false }, { "", false }, { "..", false }, { nullptr, false },
	};
	for ( const Case &c : cases )
		EXPECT_EQ( K_IsAbsolutePath( c.path ), c.absolute ) << ( c.path ? c.path : "(null)" );
}

TEST( KString, RemoveDotSlashes )
{
	struct Case
	{
		const char *in;
		bool removeDouble;
		const char *out;
		// False when ".." tries to climb above the root of an absolute path. The path is still
		// cleaned, with the extra ".." dropped: "/../etc" becomes "/etc".
		bool ok;
	};
	// Each ".." removes the name before it. In "a/../../b" the first removes a and the second
	// finds nothing left, so it stays and gives "../b". A relative path may therefore still begin
	// with ".." while the call returns true.
	const Case cases[] = {
		{ "a/./b", true, "a/b", true },
		{ "./a", true, "a", true },
		{ "a/b/../c", true, "a/c", true },
		{ "a/b/..", true, "a/", true },
		{ "a/..", true, "", true },
		{ "a/b/", true, "a/b/", true },
		{ "..", true, "..", true },
		{ "../../a", true, "../../a", true },
		{ "a/../../b", true, "../b", true },
		{ "/a/../..", true, "/", false },
		{ "/../etc", true, "/etc", false },
		{ "c:\\x\\..\\y", true, "c:/y", true },
		{ "a\\\\b//c", true, "a/b/c", true },
		{ "a//b", false, "a//b", true },
		{ "//a", true, "/a", true },
		{ "/", true, "/", true },
		{ "", true, "", true },
		{ ".", true, "", true },
		{ "a/.../b", true, "a/.../b", true },   // only "." and ".." are special
		{ "a/.b/..c", true, "a/.b/..c", true },
	};
	for ( const Case &c : cases )
	{
		char buf[64];
		strcpy( buf, c.in );
		EXPECT_EQ( K_RemoveDotSlashes( buf, '/', c.removeDouble ), c.ok ) << c.in;
		EXPECT_STREQ( buf, c.out ) << c.in;
	}
	char back[] = "a/./b/../c";
	// The chosen separator is used for the whole result, including slashes that were already in
	// the input.
	K_RemoveDotSlashes( back, '\\' );
	EXPECT_STREQ( back, "a\\c" );
}

TEST( KString, FileNameParts )
{
	struct Case
	{
		const char *path;
		const char *unqualified;
		const char *noExtension;
		const char *base;
		const char *extension;
	};
	// The extension starts at the last dot of the file name, never at a dot in a directory:
	// "a.dir/file" has none. Only the last one is taken, so "b.tar.gz" has base "b.tar". Directory
	// separators are kept as written when the extension is stripped.
	const Case cases[] = {
		{ "a/b/c.txt", "c.txt", "a/b/c", "c", "txt" },
		{ "a\\b.tar.gz", "b.tar.gz", "a\\b.tar", "b.tar", "gz" },
		{ "a.dir/file", "file", "a.dir/file", "file", "" },
		{ "a/b/", "", "a/b/", "", "" },
		{ "/", "", "/", "", "" },
		{ "", "", "", "", "" },
		{ "..", "..", "..", "..", "" },   // a leading dot starts no extension
		{ "cfg/.hidden", ".hidden", "cfg/.hidden", ".hidden", "" },
		{ "name.", "name.", "name", "name", "" },
	};
	for ( const Case &c : cases )
	{
		char out[64];
		EXPECT_STREQ( K_UnqualifiedFileName( c.path ), c.unqualified ) << c.path;
		_K_StripExtension( c.path, out, sizeof( out ) );
		EXPECT_STREQ( out, c.noExtension ) << c.path;
		_K_FileBase( c.path, out, sizeof( out ) );
		EXPECT_STREQ( out, c.base ) << c.path;
		_K_ExtractFileExtension( c.path, out, sizeof( out ) );
		EXPECT_STREQ( out, c.extension ) << c.path;
	}
	// A null path gives an empty string, so the result can be read without a null check.
	EXPECT_STREQ( K_UnqualifiedFileName( static_cast<const char *>( nullptr ) ), "" );

	// Bounded outputs, and in place.
	GuardedBuffer<char> small( 4 );
	// The size includes the terminator: 4 leaves room for "abc". Overlong results are cut
	// silently.
	_K_StripExtension( "abcdef.txt", small.Data(), 4 );
	EXPECT_STREQ( small.Data(), "abc" );
	EXPECT_TRUE( small.GuardIntact() );
	_K_FileBase( "dir/abcdef.txt", small.Data(), 4 );
	EXPECT_STREQ( small.Data(), "abc" );
	_K_ExtractFileExtension( "a.longext", small.Data(), 4 );
	EXPECT_STREQ( small.Data(), "lon" );
	EXPECT_TRUE( small.GuardIntact() );
	char inPlace[] = "dir/file.ext";
	// Source and destination are the same buffer here, so the helper has to cope with full
	// overlap.
	_K_StripExtension( inPlace, inPlace, sizeof( inPlace ) );
	EXPECT_STREQ( inPlace, "dir/file" );
}

TEST( KString, StripLastDirAndTrailingSlash )
{
	struct Case
	{
		const char *in;
		bool stripped;
		const char *out;
	};
	// Trailing slashes go first, then the last name, and the slash before that name stays: "a/b//"
	// gives "a/". A root has no name to remove and returns false. ".." is treated like an ordinary
	// name and is not resolved.
	const Case cases[] = {
		{ "a/b/c", true, "a/b/" },
		{ "a/b/", true, "a/" },
		{ "a/b//", true, "a/" },
		{ "a", true, "" },
		{ "/a", true, "/" },
		{ "/", false, "/" },
		{ "", false, "" },
		{ "c:/x", true, "c:/" },
		{ "c:/", false, "c:/" },
		{ "a/..", true, "a/" },
	};
	for ( const Case &c : cases )
	{
		char buf[32];
		strcpy( buf, c.in );
		EXPECT_EQ( _K_StripLastDir( buf, sizeof( buf ) ), c.stripped ) << c.in;
		EXPECT_STREQ( buf, c.out ) << c.in;
	}

	// Walking up from a file ends at the root.
	char walk[] = "/usr/lib/libx.so";
	int steps = 0;
	// Relies on false being returned at the root; otherwise the loop would not end. The steps are
	// "/usr/lib/", "/usr/" and "/".
	while ( _K_StripLastDir( walk, sizeof( walk ) ) )
		++steps;
	EXPECT_EQ( steps, 3 );
	EXPECT_STREQ( walk, "/" );

	// An unterminated buffer is cut at its size.
	char raw[4] = { 'a', '/', 'b', 'c' };
	// The array has no terminator, so the size argument is what keeps the scan inside its four
	// characters.
	EXPECT_TRUE( _K_StripLastDir( raw, 4 ) );
	EXPECT_STREQ( raw, "a/" );

	// One slash is removed per call, so "a//" keeps one. The roots "/" and "c:/" are left alone,
	// since without the slash they would mean something else.
	const Case slashes[] = {
		{ "a/", true, "a" }, { "a\\", true, "a" }, { "a//", true, "a/" }, { "a", false, "a" },
		{ "/", false, "/" }, { "", false, "" }, { "c:/", false, "c:/" },
	};
	for ( const Case &c : slashes )
	{
		char buf[32];
		strcpy( buf, c.in );
		K_StripTrailingSlash( buf );
		EXPECT_STREQ( buf, c.out ) << c.in;
	}
}

TEST( KString, ComposeFileName )
{
	struct Case
	{
		const char *path;
		const char *file;
		const char *out;
	};
	// Exactly one separator joins the parts, whether the path ends with one, the file starts with
	// one, or both. An empty or null part adds no separator, so "a" and "" stay "a". Backslashes
	// come out as '/'.
	const Case cases[] = {
		{ "a", "b.txt", "a/b.txt" },
		{ "a/", "b.txt", "a/b.txt" },
		{ "a\\", "\\b\\c", "a/b/c" },
		{ "root", "/etc/passwd", "root/etc/passwd" },   // stays under the path
		{ "", "b", "b" },
		{ "", "/b", "/b" },
		{ "a", "", "a" },
		{ nullptr, "b", "b" },
		{ "a", nullptr, "a" },
	};
	for ( const Case &c : cases )
	{
		char out[64];
		_K_ComposeFileName( c.path, c.file, out, sizeof( out ) );
		EXPECT_STREQ( out, c.out ) << ( c.path ? c.path : "(null)" ) << " + " << ( c.file ? c.file : "(null)" );
	}

	GuardedBuffer<char> small( 6 );
	// The full "dir/file" has 8 characters; size 6 keeps five and the terminator.
	_K_ComposeFileName( "dir", "file", small.Data(), 6 );
	EXPECT_STREQ( small.Data(), "dir/f" );
	EXPECT_TRUE( small.GuardIntact() );

	char overlap[32] = "base";
	// The output is also the path input, so the old content must survive until it has been used.
	_K_ComposeFileName( overlap, "x", overlap, sizeof( overlap ) );
	EXPECT_STREQ( overlap, "base/x" );
}

TEST( KString, MakeAbsolutePath )
{
	char out[512];
	// The relative path is appended to the base, then b and ".." cancel out. Passing false as the
	// last argument below keeps them both.
	_K_MakeAbsolutePath( out, sizeof( out ), "b/../c.txt", "/base/dir" );
	EXPECT_STREQ( out, "/base/dir/c.txt" );
	_K_MakeAbsolutePath( out, sizeof( out ), "b/../c.txt", "/base/dir", false );
	EXPECT_STREQ( out, "/base/dir/b/../c.txt" );
	// A path that is already absolute ignores the base, but its slashes are still converted.
	_K_MakeAbsolutePath( out, sizeof( out ), "\\abs\\x", "/base" );
	EXPECT_STREQ( out, "/abs/x" );

	char cwd[512];
	// The remaining comparisons are built on the working directory, so the test stops here if it
	// cannot be read.
	ASSERT_NE( getcwd( cwd, sizeof( cwd ) ), nullptr );
	std::string expected = std::string( cwd ) + "/rel/f";
	_K_MakeAbsolutePath( out, sizeof( out ), "rel/f" );
	EXPECT_EQ( std::string( out ), expected );
	// A relative base is itself resolved against the working directory, so "rel" and "f" reach the
	// same path as "rel/f" without a base.
	_K_MakeAbsolutePath( out, sizeof( out ), "f", "rel" );
	EXPECT_EQ( std::string( out ), expected );

	GuardedBuffer<char> small( 8 );
	// The destination pointer is returned even when the result was cut: 7 characters of
	// "/long/base/file" and the terminator fill the 8 bytes.
	EXPECT_EQ( _K_MakeAbsolutePath( small.Data(), 8, "file", "/long/base" ), small.Data() );
	EXPECT_STREQ( small.Data(), "/long/b" );
	EXPECT_TRUE( small.GuardIntact() );
}

TEST( KExtractFilePath, KeepsEverythingUpToTheLastSeparator )
{
	struct Case
	{
		const char *pIn, *pOut;
	};
	// Either slash can be the last separator, and it is kept unconverted. A name without one gives
	// an empty path, which still counts as success.
	const Case cases[] = {
		{ "models/a.txt", "models/" },
		{ "a/b\\c.txt", "a/b\\" },
		{ "a.txt", "" },
		{ "/a.txt", "/" },
		{ "dir/", "dir/" },
		{ "", "" },
	};
	for ( const Case &c : cases )
	{
		char buf[64];
		EXPECT_TRUE( K_ExtractFilePath( c.pIn, buf, sizeof( buf ) ) ) << c.pIn;
		EXPECT_STREQ( buf, c.pOut );
	}

	char small[5];
	memset( small, 0x7E, sizeof( small ) );
	// "abcdef/" needs 8 bytes with its terminator, so the call returns false but leaves a
	// terminated prefix. The fifth byte lies outside the stated size and must keep its fill.
	EXPECT_FALSE( K_ExtractFilePath( "abcdef/g", small, 4 ) );
	EXPECT_STREQ( small, "abc" );
	EXPECT_EQ( small[4], 0x7E );

	char buf[8];
	EXPECT_TRUE( K_ExtractFilePath( nullptr, buf, sizeof( buf ) ) );
	EXPECT_STREQ( buf, "" );
	// With size 0 not even a terminator fits, so the call fails; null input above succeeds with an
	// empty path.
	EXPECT_FALSE( K_ExtractFilePath( "a/b", buf, 0 ) );
}
