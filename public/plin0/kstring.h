// String, path and conversion helpers of the platform library (K_ prefix).
#pragma once

#include <cstdarg>
#include <cstddef>
#include "plin0/plin0_api.h"

// Formatting. All forms always terminate a non-empty destination.
PLIN0_API int K_snprintf( char *pDest, int nMaxLen, const char *pFmt, ... ) KANVA_PRINTF( 3, 4 );
PLIN0_API int K_vsnprintf( char *pDest, int nMaxLen, const char *pFmt, va_list args );
// Answers the number of characters written; *pbTruncated tells whether the text was cut.
PLIN0_API int K_vsnprintfRet( char *pDest, int nMaxLen, const char *pFmt, va_list args, bool *pbTruncated );
// Answers the number of characters the complete result needs (as C vsnprintf does), or a negative value on error.
PLIN0_API int K_vsnprintfSize( char *pDest, int nMaxLen, const char *pFmt, va_list args );
PLIN0_API int K_vscprintf( const char *pFmt, va_list args );

// Bounded copy and concatenation: at most nMaxLen - 1 characters, always terminated.
PLIN0_API void _K_strncpy( char *pDest, const char *pSrc, int nMaxLen );
// nMaxCharsToCopy < 0 copies everything that fits.
PLIN0_API char *_K_strncat( char *pDest, const char *pSrc, size_t nDestBufferSize, int nMaxCharsToCopy = -1 );
#define K_strncpy _K_strncpy
#define K_strncat _K_strncat

// ASCII case-insensitive comparison and search.
PLIN0_API int K_stricmp_fast( const char *a, const char *b );
PLIN0_API int K_strnicmp_fast( const char *a, const char *b, int n );
PLIN0_API const char *K_stristr_fast( const char *pHaystack, const char *pNeedle );
PLIN0_API char *K_strlower_fast( char *p );
PLIN0_API char *K_strupper_fast( char *p );

// Sorting with a context argument passed to the comparison first.
PLIN0_API void K_qsort_s( void *pBase, size_t nCount, size_t nSize,
	int ( *pfnCompare )( void *pContext, const void *a, const void *b ), void *pContext );

// ---------------------------------------------------------------------------
// The value in decimal with a comma between each group of three digits ("-1,234,567").
// The text lives in one of a few rotating thread-local buffers: valid until this thread
// has made that many more.
PLIN0_API const char *K_pretifynum( int64_t nValue );

// Number conversion. These follow the C library (leading white space, optional
// sign, base prefixes for base 0, errno set to ERANGE on overflow), read
// decimal points the C-locale way whatever locale the process runs in, and
// answer 0 for a null text (with *ppEnd set to the text).
PLIN0_API int64_t K_strtoi64( const char *pStr, char **ppEnd = nullptr, int nBase = 10 );
PLIN0_API uint64_t K_strtoui64( const char *pStr, char **ppEnd = nullptr, int nBase = 10 );
PLIN0_API double K_strtod( const char *pStr, char **ppEnd = nullptr );
// Decimal. Values outside the int range saturate at INT_MIN / INT_MAX instead of wrapping.
PLIN0_API int K_atoi( const char *pStr );
PLIN0_API int64_t K_atoi64( const char *pStr );
// A readable form of a number: digits grouped by threes with commas ("-1,234,567").
// The text lives in one of eight rotating buffers of the calling thread.
PLIN0_API const char *K_pretifynum( int64_t nValue );
PLIN0_API double K_atof( const char *pStr );

// ---------------------------------------------------------------------------
// Unicode text conversion (UTF-8, UTF-16 in native byte order, UTF-32).
//
// Sizes are counted in elements of the destination (bytes for UTF-8, 16-bit
// units for UTF-16, 32-bit characters for UTF-32) and always include the
// terminator. The source is read up to its terminator, or at most nSrcLen
// elements when nSrcLen >= 0 (still stopping early at a terminator). Nothing
// beyond that is ever read: a sequence cut short by the end counts as invalid.
//
// Invalid input (ill-formed UTF-8, lone surrogates, values above U+10FFFF)
// becomes U+FFFD, one per maximal ill-formed subsequence, unless the policy
// asks to fail on it.
//
// Result:
//  - pDst null: the size the whole output needs.
//  - the whole output fits in nDstSize: it is written and terminated; the
//    answer is the number of elements written, terminator included.
//  - it does not fit: with K_UNICODE_POLICY_ALLOW_TRUNCATION the leading whole
//    characters that fit are written and terminated, otherwise an empty text
//    is written (when nDstSize > 0). The answer is the needed size with
//    K_UNICODE_POLICY_REPORT_NEEDED_SIZE, else the number of elements written
//    (terminator included) when truncation was allowed, else 0.
//  - invalid input under K_UNICODE_POLICY_FAIL_ON_INVALID: an empty text and 0.
enum
{
	K_UNICODE_POLICY_FAIL_ON_INVALID = 0x01,
	K_UNICODE_POLICY_ALLOW_TRUNCATION = 0x04,
	K_UNICODE_POLICY_REPORT_NEEDED_SIZE = 0x08,
};

PLIN0_API int K_UTF8ToUTF32( const char *pSrc, char32_t *pDst, int nDstSize, int nPolicy = 0, int nSrcLen = -1 );
PLIN0_API int K_UTF8ToUTF32( const char *pSrc, uint32_t *pDst, int nDstSize, int nPolicy = 0, int nSrcLen = -1 );
PLIN0_API int K_UTF8ToUTF32( const char *pSrc, wchar_t *pDst, int nDstSize, int nPolicy = 0, int nSrcLen = -1 );
PLIN0_API int K_UTF32ToUTF8( const char32_t *pSrc, char *pDst, int nDstSize, int nPolicy = 0, int nSrcLen = -1 );
PLIN0_API int K_UTF32ToUTF8( const uint32_t *pSrc, char *pDst, int nDstSize, int nPolicy = 0, int nSrcLen = -1 );
PLIN0_API int K_UTF32ToUTF8( const wchar_t *pSrc, char *pDst, int nDstSize, int nPolicy = 0, int nSrcLen = -1 );
PLIN0_API int K_UTF8ToUTF16( const char *pSrc, char16_t *pDst, int nDstSize, int nPolicy = 0, int nSrcLen = -1 );
PLIN0_API int K_UTF8ToUTF16( const char *pSrc, uint16_t *pDst, int nDstSize, int nPolicy = 0, int nSrcLen = -1 );
PLIN0_API int K_UTF16ToUTF8( const char16_t *pSrc, char *pDst, int nDstSize, int nPolicy = 0, int nSrcLen = -1 );
PLIN0_API int K_UTF16ToUTF8( const uint16_t *pSrc, char *pDst, int nDstSize, int nPolicy = 0, int nSrcLen = -1 );

// Decodes the character at p, reading at most nMaxBytes bytes (< 0: up to the
// terminator). Answers the bytes it takes (0 at the terminator or for null);
// an invalid sequence takes at least one byte and decodes as U+FFFD.
PLIN0_API int K_UTF8DecodeChar( const char *p, char32_t *pCodePoint, int nMaxBytes = -1 );
// Bytes taken by the character at p, as K_UTF8DecodeChar counts them.
PLIN0_API int K_UTF8CharLength( const char *p );
// Whether the text (up to its terminator, or nLen bytes when nLen >= 0) is well-formed UTF-8.
PLIN0_API bool K_IsValidUTF8( const char *p, int nLen = -1 );

// Case conversion of UTF-8 text: ASCII, the Latin-1 Supplement and Latin
// Extended-A pairs (U+00FF pairs with U+0178; characters without a simple
// one-to-one partner there, such as U+00DF or U+0130, stay as they are).
// nMode: K_UNICODE_CASE_LOWER or K_UNICODE_CASE_UPPER; any other mode answers
// 0 with an empty output. Sizes, the policy bits and the answer are those of
// the UTF converters above (invalid input becomes U+FFFD, so the output can be
// longer than the input). pIn and pOut must not overlap.
enum
{
	K_UNICODE_CASE_LOWER = 0,
	K_UNICODE_CASE_UPPER = 1,
};
PLIN0_API int K_UnicodeCaseConvert( const char *pIn, char *pOut, int nOutSize, int nMode, int nPolicy );

// ---------------------------------------------------------------------------
// Path helpers. Both '/' and '\\' are read as separators. Produced paths use
// '/' (unless a separator is given), every output is bounded by its size and
// always terminated, and over-long results are cut. A root is a leading
// separator or a drive ("c:/"); helpers never remove a root.

// Turns every separator into cSeparator.
PLIN0_API void K_FixSlashes( char *pName, char cSeparator = '/' );
// Resolves "." and ".." components in place and writes separators as
// cSeparator; with bRemoveDoubleSlashes, runs of separators become one.
// A ".." with no component to cancel stays in a relative path and is dropped
// at the root of an absolute path, which answers false; otherwise true.
// A trailing separator stays; a path that cancels out entirely becomes "".
PLIN0_API bool K_RemoveDotSlashes( char *pName, char cSeparator = '/', bool bRemoveDoubleSlashes = true );
// The text after the last separator (the text itself without one; "" for null).
PLIN0_API const char *K_UnqualifiedFileName( const char *pPath );
inline char *K_UnqualifiedFileName( char *pPath )
{
	return const_cast<char *>( K_UnqualifiedFileName( const_cast<const char *>( pPath ) ) );
}
// Removes the last component (trailing separators ignored), keeping the
// separator before it: "a/b/c" -> "a/b/", "a/b/" -> "a/", "a" -> "", "/a" -> "/".
// Textual: ".." is removed like any name. Answers false, unchanged, when there
// is nothing to remove (empty text or only a root).
PLIN0_API bool _K_StripLastDir( char *pDirName, int nBufSize );
#define K_StripLastDir _K_StripLastDir
// Removes one trailing separator, unless it is the root.
PLIN0_API void K_StripTrailingSlash( char *pPath );
// The extension is the text after the last '.' of the file name; a name whose
// dots all lead it (".cfg", "..") has none.
// pIn may be pOut.
PLIN0_API void _K_StripExtension( const char *pIn, char *pOut, int nOutSize );
// The file name without directories and extension: "a/b/c.txt" -> "c".
PLIN0_API void _K_FileBase( const char *pIn, char *pOut, int nOutSize );
// The extension without its dot ("" when there is none).
PLIN0_API void _K_ExtractFileExtension( const char *pIn, char *pOut, int nOutSize );
#define K_StripExtension _K_StripExtension
#define K_FileBase _K_FileBase
#define K_ExtractFileExtension _K_ExtractFileExtension
// Joins path and file with one separator (leading separators of the file are
// dropped when there is a path, so the file always lands under it), '/' separators.
// The inputs may overlap pOut.
PLIN0_API void _K_ComposeFileName( const char *pPath, const char *pFile, char *pOut, int nOutSize );
#define K_ComposeFileName _K_ComposeFileName
// Absolute paths start with a separator or a drive letter, colon and separator.
PLIN0_API bool K_IsAbsolutePath( const char *pPath );
// pPath when it is absolute, else pPath under pBaseDir (itself made absolute
// against the current directory when relative; the current directory when
// pBaseDir is null or empty). With bRemoveDotSlashes, "." and ".." are resolved.
// '/' separators. Answers pOut.
PLIN0_API char *_K_MakeAbsolutePath( char *pOut, int nOutSize, const char *pPath, const char *pBaseDir = nullptr,
	bool bRemoveDotSlashes = true );
#define K_MakeAbsolutePath _K_MakeAbsolutePath

// Byte-buffer text search.
// Case-insensitive (ASCII) search for pNeedle within the first nHaystackLen bytes of
// pHaystack; the search also ends at a zero byte of the haystack.
PLIN0_API const char *K_strnistr_fast( const char *pHaystack, const char *pNeedle, int nHaystackLen );

// ---------------------------------------------------------------------------
// Formatted scanning and wide-text numbers (key-value conversions).

// The C library's sscanf and swscanf, reading numbers the C-locale way. A null
// text or format reads nothing and answers 0.
PLIN0_API int K_sscanf( const char *pText, const char *pFmt, ... );
PLIN0_API int K_swscanf( const wchar_t *pText, const wchar_t *pFmt, ... );
// As K_strtoi64 and K_strtod, on 32-bit wide text. Null answers 0.
PLIN0_API int64_t K_wcstoi64( const wchar_t *pStr, wchar_t **ppEnd = nullptr, int nBase = 10 );
PLIN0_API double K_wcstod( const wchar_t *pStr, wchar_t **ppEnd = nullptr );
// Formatting into wide text, always terminating a non-empty destination (nMaxLen
// in characters); answers the characters written, or -1 when the text was cut
// or could not be formatted.
PLIN0_API int K_snwprintf( wchar_t *pDest, int nMaxLen, const wchar_t *pFmt, ... );

// ---------------------------------------------------------------------------
// Trimming and directory extraction.

// Removes leading and trailing white space (characters 9-13 and 32) in place
// and answers the length that remains (0 for null).
PLIN0_API int K_StrTrim( char *pStr );
// Copies the directory part of pPath, up to and including its last separator
// ('/' or '\\'), into pDest ("" when there is none). Answers false when the
// directory had to be cut to fit nDestSize; pDest is always terminated.
PLIN0_API bool _K_ExtractFilePath( const char *pPath, char *pDest, int nDestSize );
#define K_ExtractFilePath _K_ExtractFilePath

// ---------------------------------------------------------------------------
// Path helpers for mapping paths between root directories. Paths are compared
// after "." and ".." are resolved and runs of separators merged, so a path
// that climbs out of a root with ".." is not inside it.

// Whether pPath is pRoot or lies below it (whole components only: "/a/bc" is
// not below "/a/b"); bCaseInsensitive compares ASCII letters without case.
PLIN0_API bool K_PathContainsPath( const char *pRoot, const char *pPath, bool bCaseInsensitive );
// pFullPath relative to the directory pDirectory, both absolute, with "../"
// for each directory level it has to climb; "" for the directory itself.
// Components compare without ASCII case. False, with an empty output, when
// either path is relative, the roots differ or the result does not fit.
PLIN0_API bool _K_MakeRelativePath( const char *pFullPath, const char *pDirectory, char *pRelativePath, int nBufLen );
#define K_MakeRelativePath _K_MakeRelativePath
// The text before the first separator of pPath ("" when the path starts with
// one). False, with an empty output, when there is no separator or the text does not fit.
PLIN0_API bool _K_GetFirstDir( char *pOut, int nOutSize, const char *pPath );
// A canonical copy: '/' separators, runs of separators merged, "." and ".."
// resolved. Flag K_FIXUPPATH_STRIP_TRAILING_SLASH also drops a trailing separator
// (never the root).
#define K_FIXUPPATH_STRIP_TRAILING_SLASH 1
PLIN0_API void _K_FixupPathName( char *pOut, int nOutSize, const char *pPath, int nFlags );
// Merges each run of separators into its first one, in place.
PLIN0_API void K_FixDoubleSlashes( char *pPath );
// The extension of the file name (after its last '.'), or null when it has none.
PLIN0_API const char *K_GetFileExtension( const char *pPath );

// ---------------------------------------------------------------------------
// Error number and prefix helpers (key-value text).

// The calling thread's error number, as the number conversions above set it.
PLIN0_API void K_SetErrno( int nError );
PLIN0_API int K_GetErrno();
// The text after the prefix when the text starts with it (letter case counts), else null.
PLIN0_API const char *K_StringAfterPrefix( const char *pszText, const char *pszPrefix );

// ---------------------------------------------------------------------------
// Locale conventions.

// The C library's localeconv(): the numeric and monetary conventions of the
// process's current locale. The record is shared and changes with the next
// call or locale switch; copy what is needed.
struct lconv;
PLIN0_API struct lconv *K_localeconv();

// ---------------------------------------------------------------------------
// Extension replacement (resource names).

// Replaces the extension of the file name in pPath (its last component) with
// pExtension: the old extension and its dot are removed, then a dot (unless
// pExtension starts with one) and pExtension are appended. The result is cut
// to nPathSize, as every path helper here cuts.
PLIN0_API void _K_SetExtension( char *pPath, const char *pExtension, int nPathSize );
#define K_SetExtension _K_SetExtension
