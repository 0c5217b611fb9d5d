// The library's plain owning string and the C-string helpers beside it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include "plin0/plin0_api.h"

// One pointer to a block from g_pMemAlloc holding the text and its terminator,
// or null for the empty text. Blocks are sized exactly (no spare capacity, no
// stored length), so every append reallocates.
class CUtlHeapString
{
public:
	CUtlHeapString() : m_pString( nullptr ) {}
	CUtlHeapString( const char *pString );
	CUtlHeapString( const CUtlHeapString &other );
	CUtlHeapString( CUtlHeapString &&other ) noexcept : m_pString( other.m_pString ) { other.m_pString = nullptr; }
	~CUtlHeapString();

	CUtlHeapString &operator=( const char *pString );
	CUtlHeapString &operator=( const CUtlHeapString &other );
	CUtlHeapString &operator=( CUtlHeapString &&other ) noexcept;

	// Setting: an empty result releases the block.
	void Set( const char *pValue );
	void Set( std::nullptr_t ) { Purge(); }
	void Set( const char32_t *pValue );   // 32-bit wide text, converted to UTF-8
	void Set( const wchar_t *pValue );
	void SetFromBuffer( const char *pSource, int nCount );
	// Length <= 0 releases. Growing keeps the text (new bytes are 0xFF behind the
	// old terminator); shrinking cuts it.
	void SetLength( int nLength );
	void Purge();
	void Clear() { Purge(); }

	// Never null: the shared "" for the null string.
	const char *Get() const;
	// The block itself; a null string first gets a one-byte block holding 0.
	char *GetForModify();
	int Length() const;
	bool IsEmpty() const { return !m_pString || !m_pString[0]; }
	// 0 outside 0 ... Length() - 1.
	uint8_t GetChar( int nIndex ) const;

	bool operator==( const char *pOther ) const;
	bool operator==( const CUtlHeapString &other ) const;
	bool EqualsCaseless( const char *pOther ) const;
	// For sorting, without regard to ASCII case.
	static int CompareCaseless( const CUtlHeapString &a, const CUtlHeapString &b );

	void Append( const char *pAddition );
	void Append( const CUtlHeapString &addition );
	void Append( const char *pAddition, int nMaxChars );
	CUtlHeapString &operator+=( char c );
	CUtlHeapString &operator+=( const char *pAddition );
	CUtlHeapString &operator+=( int n );
	CUtlHeapString &operator+=( double d );
	CUtlHeapString operator+( const char *pAddition ) const;
	CUtlHeapString operator+( const CUtlHeapString &addition ) const;
	CUtlHeapString operator+( int n ) const;

	void Format( const char *pFormat, ... ) KANVA_PRINTF( 2, 3 );
	// Answers the length of the result (0 and an empty string on a format error).
	// Results past 100,000,000 characters are a fatal error.
	int FormatV( const char *pFormat, va_list args );

	void ToLower();
	void ToUpper();
	// Case conversion of UTF-8 text through K_UnicodeCaseConvert (mode and policy
	// as there); answers the size it reported.
	int UnicodeCaseConvert( int nMode, int nPolicy );

	// '*' is the only special character; flags bit 0 keeps '*' from passing a '/'.
	// The first place a literal run matches is final (no backtracking).
	bool MatchWildcard( const CUtlHeapString &pattern, int nFlags = 0 ) const;

	// Trimming: a left trim that removes everything releases the block; a right
	// trim that does leaves an allocated empty text.
	void TrimLeft( char c );
	void TrimLeft( const char *pSet );
	void TrimRight( char c );
	void TrimRight( const char *pSet );
	void Trim( char c );
	void Trim( const char *pSet );

	// Negative positions count from the end, modulo the length; an end of
	// 0x7FFFFFFF is the length.
	CUtlHeapString Substring( int nStart, int nEnd ) const;
	CUtlHeapString Left( int n ) const;
	// The last n characters (all of them when n >= Length()).
	CUtlHeapString Right( int n ) const;
	// Null or empty search text: the result is an unchanged copy.
	CUtlHeapString Replace( const char *pFind, const char *pWith, bool bCaseSensitive ) const;
	CUtlHeapString Remove( const char *pFind, bool bCaseSensitive ) const;
	CUtlHeapString Replace( char cFrom, char cTo ) const;
	CUtlHeapString Replace( char c, const char *pWith ) const;
	// Cut to nMaxLength characters ending in "..." when longer (nMaxLength >= 3).
	CUtlHeapString Abbreviate( int nMaxLength ) const;
	void Swap( CUtlHeapString &other );

	// Paths.
	void StripTrailingSlash();
	void FixSlashes( char cSeparator = '/' );
	void RemoveDotSlashes( char cSeparator = '/', bool bRemoveDoubleSlashes = true );
	CUtlHeapString MakeAbsolutePath( const char *pBaseDir = nullptr, bool bRemoveDotSlashes = true ) const;
	CUtlHeapString UnqualifiedFileName() const;
	CUtlHeapString StripLastDir() const;
	CUtlHeapString StripExtension() const;
	CUtlHeapString StripFilename() const;
	CUtlHeapString FileBase() const;
	CUtlHeapString ExtractFileExtension() const;
	static CUtlHeapString ComposeFileName( const char *pPath, const char *pFile );

	// Backslash before '\\' and '"'; characters below 32 as \u00XX; the rest unchanged.
	static CUtlHeapString EscapeJSONString( const char *pText );

private:
	// Reallocates the block to n + 1 bytes and terminates it at n.
	void Reallocate( int n );
	// Appends k bytes of p (k > 0) after the current text.
	void AppendBytes( const char *p, int k );

	char *m_pString;
};

// A shared empty heap string.
const CUtlHeapString &GetEmptyHeapString();

// C-string helpers.
// 0 for null or nMax <= 0, else strnlen( p, nMax ).
int BoundedStrLen( const char *p, int nMax );
// -1 / 0 / 1, comparing at most n characters as signed 8-bit values (n < 1: 0).
int StringCompareN( const char *a, const char *b, int n );
// The last position holding c (c = 0 finds the terminator); null when absent or for a null text.
const char *FindLastChar( const char *p, char c );
// -1 / 0 / 1, comparing element by element as signed 32-bit values.
int WideStringCompare( const char32_t *a, const char32_t *b );
int WideStringCompare( const wchar_t *a, const wchar_t *b );
// The first c among the first n characters (stopping at the terminator); c = 0 is never found.
const char *FindCharN( const char *p, char c, int n );
// Decodes digit pairs into out after clearing outSize bytes; a character that
// is not a hexadecimal digit counts as 0, a lone last digit is ignored.
void HexStringToBytesLenient( const char *pHex, int nMaxChars, uint8_t *pOut, int nOutSize );
// Lower-case hexadecimal, cut at nOutSize - 1 characters.
void BinaryToHexLower( const uint8_t *pData, uint32_t nCount, char *pOut, uint32_t nOutSize );
void ReplaceCharInPlace( char *p, char cFrom, char cTo );
// Drops each carriage return directly followed by a line feed.
void ConvertCRLFToLF( char *p );
// 0-15, or -1 for a character that is not a hexadecimal digit.
int HexDigitValue( char c );
// Exactly 2 * count digits; false on a wrong length or a non-digit (bytes before it are written).
bool HexStringToBytes( const char *pHex, uint8_t *pOut, uint32_t nCount );
// Upper-case hexadecimal; pOut holds 2 * count + 1 bytes. Always true.
bool BinaryToHexUpper( char *pOut, const uint8_t *pData, uint32_t nCount );
