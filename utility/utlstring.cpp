// The heap string and the C-string helpers.
#include "plin1/utlstring.h"

#include <algorithm>
#include <cstring>

#include "plin1/fatalerror.h"
#include "plin0/kstring.h"
#include "plin0/memalloc.h"
#include "allocordie.h"

namespace
{
// Formatted results above this many characters are taken for a runaway format.
constexpr int kMaxFormattedLength = 100000000;
// Path results are built in fixed buffers of this size.
constexpr int kPathBufferSize = 512;

char *AllocateBlock( size_t nBytes )
{
	// Runs ahead of each allocation here, so g_pMemAlloc is not used before it is set up.
	CMemAllocSystemInitialize();
	return static_cast<char *>( g_pMemAlloc->Alloc( nBytes ) );
}

void FreeBlock( char *p )
{
	if ( p )
		g_pMemAlloc->Free( p );
}

bool Contains( const char *pSet, char c )
{
	// strchr also finds the terminator, so a zero character must be ruled out first. Without that
	// test the loop in TrimLeft would run past the end of the text.
	return c && strchr( pSet, c );
}
} // namespace

// ---------------------------------------------------------------------------
// Storage

CUtlHeapString::CUtlHeapString( const char *pString ) : m_pString( nullptr )
{
	// m_pString has to be null before this call, because Set frees or reallocates whatever it
	// points at.
	Set( pString );
}

CUtlHeapString::CUtlHeapString( const CUtlHeapString &other ) : m_pString( nullptr )
{
	Set( other.m_pString );
}

CUtlHeapString::~CUtlHeapString()
{
	FreeBlock( m_pString );
}

CUtlHeapString &CUtlHeapString::operator=( const char *pString )
{
	Set( pString );
	return *this;
}

CUtlHeapString &CUtlHeapString::operator=( const CUtlHeapString &other )
{
	// Self-assignment needs no test of its own: SetFromBuffer leaves a non-empty own text alone,
	// and an empty one is purged.
	if ( other.m_pString )
		SetFromBuffer( other.m_pString, int( strlen( other.m_pString ) ) );
	else
		Purge();
	return *this;
}

CUtlHeapString &CUtlHeapString::operator=( CUtlHeapString &&other ) noexcept
{
	// A self-move would otherwise free the text and then keep a pointer to it or lose it.
	if ( this != &other )
	{
		FreeBlock( m_pString );
		m_pString = other.m_pString;
		other.m_pString = nullptr;
	}
	return *this;
}

// Makes room for n characters plus the terminator and ends the text at n. Existing characters
// below n survive. When growing, the old terminator survives as well, so the caller must overwrite
// it before the text reads as longer.
void CUtlHeapString::Reallocate( int n )
{
	m_pString = static_cast<char *>( ReallocOrDie( m_pString, size_t( n ) + 1 ) );
	m_pString[n] = 0;
}

void CUtlHeapString::Purge()
{
	FreeBlock( m_pString );
	m_pString = nullptr;
}

void CUtlHeapString::Set( const char *pValue )
{
	if ( !pValue )
	{
		Purge();
		return;
	}
	SetFromBuffer( pValue, int( strlen( pValue ) ) );
}

void CUtlHeapString::Set( const char32_t *pValue )
{
	if ( !pValue || !pValue[0] )
	{
		Purge();
		return;
	}
	// The first pass has no buffer and only measures. SetLength then provides nSize bytes plus
	// one, and the second pass is limited to nSize.
	int nSize = K_UTF32ToUTF8( pValue, nullptr, 0, K_UNICODE_POLICY_ALLOW_TRUNCATION );
	SetLength( nSize );
	K_UTF32ToUTF8( pValue, m_pString, nSize, K_UNICODE_POLICY_ALLOW_TRUNCATION );
}

void CUtlHeapString::Set( const wchar_t *pValue )
{
	// The UTF-32 conversion is used for wchar_t as well, so a platform with 16-bit wchar_t must
	// fail to build.
	static_assert( sizeof( wchar_t ) == sizeof( char32_t ) );
	if ( !pValue || !pValue[0] )
	{
		Purge();
		return;
	}
	int nSize = K_UTF32ToUTF8( pValue, nullptr, 0, K_UNICODE_POLICY_ALLOW_TRUNCATION );
	SetLength( nSize );
	K_UTF32ToUTF8( pValue, m_pString, nSize, K_UNICODE_POLICY_ALLOW_TRUNCATION );
}

// Copies nCount bytes and terminates them, so the source needs no terminator unless it lies in the
// own text. A null source or a count of zero or less leaves the string without a block.
void CUtlHeapString::SetFromBuffer( const char *pSource, int nCount )
{
	if ( !pSource || nCount <= 0 )
	{
		Purge();
		return;
	}
	// The own start is left untouched whatever nCount says. Shortening is the job of SetLength.
	if ( pSource == m_pString )
		return;
	if ( m_pString && pSource > m_pString && pSource <= m_pString + strlen( m_pString ) )
	{
		// A source inside the own text would be freed by a moving reallocation.
		char *pNew = AllocateBlock( size_t( nCount ) + 1 );
		memcpy( pNew, pSource, size_t( nCount ) );
		pNew[nCount] = 0;
		FreeBlock( m_pString );
		m_pString = pNew;
		return;
	}
	Reallocate( nCount );
	memcpy( m_pString, pSource, size_t( nCount ) );
}

// Sets the room for nLength characters, for callers that then write into the block. Growing "abc"
// to 8 keeps the terminator at index 3, fills 4 to 7 with 0xFF and puts a zero at 8, so Length()
// still gives 3 until index 3 is written.
void CUtlHeapString::SetLength( int nLength )
{
	if ( nLength <= 0 )
	{
		Purge();
		return;
	}
	if ( !m_pString )
	{
		Reallocate( nLength );
		// Non-zero filler makes strlen see the full length at once, while fresh memory could hold
		// a zero anywhere.
		memset( m_pString, 0xFF, size_t( nLength ) );
		return;
	}
	int nOld = int( strlen( m_pString ) );
	Reallocate( nLength );
	if ( nLength > nOld + 1 )
		memset( m_pString + nOld + 1, 0xFF, size_t( nLength - nOld - 1 ) );
}

const char *CUtlHeapString::Get() const
{
	// Null stands for the empty string inside the class, and callers of Get do not see the
	// difference.
	return m_pString ? m_pString : "";
}

char *CUtlHeapString::GetForModify()
{
	// Allocates a single terminator byte, so the caller gets a writable pointer even for an empty
	// string. Later changes to the string may move the block.
	if ( !m_pString )
		Reallocate( 0 );
	return m_pString;
}

int CUtlHeapString::Length() const
{
	return m_pString ? int( strlen( m_pString ) ) : 0;
}

uint8_t CUtlHeapString::GetChar( int nIndex ) const
{
	if ( !m_pString || nIndex < 0 || nIndex >= Length() )
		return 0;
	// Unsigned, so byte 0xE9 comes back as 233 and not as a negative number. A result of 0 means
	// that the index was outside the text.
	return uint8_t( m_pString[nIndex] );
}

void CUtlHeapString::Swap( CUtlHeapString &other )
{
	std::swap( m_pString, other.m_pString );
}

// ---------------------------------------------------------------------------
// Comparison

bool CUtlHeapString::operator==( const char *pOther ) const
{
	if ( !pOther )
		return IsEmpty();
	return strcmp( Get(), pOther ) == 0;
}

bool CUtlHeapString::operator==( const CUtlHeapString &other ) const
{
	bool bEmpty = IsEmpty(), bOtherEmpty = other.IsEmpty();
	// A string without a block equals one whose block holds only the terminator. Past this point
	// both pointers can go to strcmp.
	if ( bEmpty || bOtherEmpty )
		return bEmpty == bOtherEmpty;
	return strcmp( m_pString, other.m_pString ) == 0;
}

bool CUtlHeapString::EqualsCaseless( const char *pOther ) const
{
	if ( !pOther )
		return IsEmpty();
	return K_stricmp_fast( Get(), pOther ) == 0;
}

int CUtlHeapString::CompareCaseless( const CUtlHeapString &a, const CUtlHeapString &b )
{
	return K_stricmp_fast( a.Get(), b.Get() );
}

// ---------------------------------------------------------------------------
// Appending

void CUtlHeapString::AppendBytes( const char *p, int k )
{
	int nOld = Length();
	// The addition may be (part of) the own text, which the reallocation can move.
	ptrdiff_t nOffset = -1;
	if ( m_pString && p >= m_pString && p <= m_pString + nOld )
		nOffset = p - m_pString;
	Reallocate( nOld + k );
	// Reallocate may have moved the block, so an own source is found again by its offset.
	// Appending the tail "bc" of "abc" to itself has offset 1 and k 2, and copies to index 3 for
	// "abcbc". Source and target do not overlap, because the source ends at or before nOld.
	memcpy( m_pString + nOld, nOffset >= 0 ? m_pString + nOffset : p, size_t( k ) );
}

void CUtlHeapString::Append( const char *pAddition )
{
	int k = pAddition ? int( strlen( pAddition ) ) : 0;
	if ( k > 0 )
		AppendBytes( pAddition, k );
}

void CUtlHeapString::Append( const CUtlHeapString &addition )
{
	if ( addition.IsEmpty() )
		return;
	AppendBytes( addition.m_pString, addition.Length() );
}

void CUtlHeapString::Append( const char *pAddition, int nMaxChars )
{
	// A null addition or a limit of zero or less gives no positive count and appends nothing. The
	// addition needs no terminator within the limit, which lets Replace pass pieces from the
	// middle of a text.
	int k = std::min( BoundedStrLen( pAddition, nMaxChars ), nMaxChars );
	if ( k > 0 )
		AppendBytes( pAddition, k );
}

CUtlHeapString &CUtlHeapString::operator+=( char c )
{
	// Appending a zero character enlarges the block but not the visible length.
	int nOld = Length();
	Reallocate( nOld + 1 );
	m_pString[nOld] = c;
	return *this;
}

CUtlHeapString &CUtlHeapString::operator+=( const char *pAddition )
{
	Append( pAddition );
	return *this;
}

CUtlHeapString &CUtlHeapString::operator+=( int n )
{
	// The longest value, -2147483648, takes 11 characters plus the terminator.
	char buf[12];
	K_snprintf( buf, sizeof( buf ), "%d", n );
	Append( buf );
	return *this;
}

CUtlHeapString &CUtlHeapString::operator+=( double d )
{
	char buf[256];
	// This format keeps six significant digits: 1234567.0 is appended as 1.23457e+06.
	K_snprintf( buf, sizeof( buf ), "%lg", d );
	Append( buf );
	return *this;
}

CUtlHeapString CUtlHeapString::operator+( const char *pAddition ) const
{
	CUtlHeapString result;
	result.Set( Get() );
	result.Append( pAddition );
	return result;
}

CUtlHeapString CUtlHeapString::operator+( const CUtlHeapString &addition ) const
{
	CUtlHeapString result;
	result.Set( Get() );
	result.Append( addition );
	return result;
}

CUtlHeapString CUtlHeapString::operator+( int n ) const
{
	CUtlHeapString result( *this );
	result += n;
	return result;
}

// ---------------------------------------------------------------------------
// Formatting

void CUtlHeapString::Format( const char *pFormat, ... )
{
	va_list args;
	va_start( args, pFormat );
	FormatV( pFormat, args );
	va_end( args );
}

// Formats into the stack buffer first and, if that is too small, once more into a heap block of
// the reported size. A result of 5000 characters fails the first try, gets a block of 5001 bytes
// and fits on the second, and that block becomes the string. Returns the number of characters
// kept.
int CUtlHeapString::FormatV( const char *pFormat, va_list args )
{
	char local[4096];
	local[0] = 0;
	char *pBuf = local;
	int nSize = int( sizeof( local ) );
	for ( int nAttempt = 0;; ++nAttempt )
	{
		va_list copy;
		// Formatting uses up an argument list, so each attempt works on its own copy.
		va_copy( copy, args );
		int n = K_vsnprintfSize( pBuf, nSize, pFormat, copy );
		va_end( copy );
		if ( n <= 0 )
		{
			if ( pBuf != local )
				FreeBlock( pBuf );
			// An empty result and a formatting error look the same to the caller: an empty string
			// and 0.
			Purge();
			return 0;
		}
		// The second attempt is final. If the length came out larger this time, the text stays cut
		// and the return value is limited to nSize - 1.
		if ( n < nSize || nAttempt > 0 )
		{
			if ( pBuf == local )
			{
				// Formatting is complete here, so the old text may go even if an argument pointed
				// into it.
				Set( local );
				return n;
			}
			// The arguments may point into the old text: it goes only now.
			FreeBlock( m_pString );
			m_pString = pBuf;
			return std::min( n, nSize - 1 );
		}
		// The site of this error is a fixed record, the same in every build: log
		// readers and crash reports group on it.
		if ( n > kMaxFormattedLength )
			Plin1_FatalError( LOG_GENERAL, LeafCodeInfo_t{ "utlstring", 503, "FormatV" },
				"%s: string format requested %d chars\n", "FormatV", n );
		nSize = n + 1;
		pBuf = AllocateBlock( size_t( nSize ) );
		pBuf[0] = 0;
	}
}

// ---------------------------------------------------------------------------
// Case

void CUtlHeapString::ToLower()
{
	if ( m_pString )
		K_strlower_fast( m_pString );
}

void CUtlHeapString::ToUpper()
{
	if ( m_pString )
		K_strupper_fast( m_pString );
}

int CUtlHeapString::UnicodeCaseConvert( int nMode, int nPolicy )
{
	if ( !m_pString )
		return 0;
	char local[2000];
	// Conversion can change the number of bytes, so it goes to a separate buffer. The reported
	// size tells whether 2000 bytes were enough.
	int nSize = K_UnicodeCaseConvert( m_pString, local, int( sizeof( local ) ), nMode,
		nPolicy | K_UNICODE_POLICY_REPORT_NEEDED_SIZE );
	if ( nSize > int( sizeof( local ) ) )
	{
		CUtlHeapString converted;
		converted.SetLength( nSize );
		K_UnicodeCaseConvert( m_pString, converted.m_pString, nSize, nMode, nPolicy & ~K_UNICODE_POLICY_ALLOW_TRUNCATION );
		// The converted block moves in without a copy, and the old text is freed with the local
		// string.
		Swap( converted );
	}
	else
		Set( local );
	return nSize;
}

// ---------------------------------------------------------------------------
// Matching

bool CUtlHeapString::MatchWildcard( const CUtlHeapString &pattern, int nFlags ) const
{
	// Bit 0 keeps a star from reaching across a '/'.
	const bool bStopAtSlash = ( nFlags & 1 ) != 0;
	const char *t = Get();
	const char *p = pattern.Get();
	if ( !*p )
		return !*t;
	// Text before the first star must match right at the start. Later runs follow a star and may
	// slide forward, so the flag is not set back.
	bool bAnchored = true;
	while ( *p )
	{
		if ( *p == '*' )
		{
			while ( *p == '*' )
				++p;
			bAnchored = false;
			if ( !*p )
			{
				// A final star takes the rest, but not across a directory when told so.
				return !bStopAtSlash || !strchr( t, '/' );
			}
			continue;
		}
		const char *pRunEnd = strchr( p, '*' );
		size_t nRun = pRunEnd ? size_t( pRunEnd - p ) : strlen( p );
		for ( ;; )
		{
			// The text left is shorter than the run. This check also keeps memcmp inside the text.
			if ( strnlen( t, nRun ) < nRun )
				return false;
			if ( memcmp( t, p, nRun ) == 0 )
				break;
			// With bit 0 set, "*.txt" against "dir/a.txt" slides over "dir" and gives up at the
			// slash.
			if ( bAnchored || ( bStopAtSlash && *t == '/' ) )
				return false;
			++t;
		}
		t += nRun;
		p += nRun;
	}
	return !*t;
}

// ---------------------------------------------------------------------------
// Trimming

void CUtlHeapString::TrimLeft( char c )
{
	// A zero character makes an empty set, which trims nothing.
	const char set[2] = { c, 0 };
	TrimLeft( set );
}

void CUtlHeapString::TrimLeft( const char *pSet )
{
	if ( !m_pString || !pSet || !*pSet )
		return;
	int n = 0;
	// Stops at the terminator at the latest, since Contains refuses zero.
	while ( Contains( pSet, m_pString[n] ) )
		++n;
	if ( n == 0 )
		return;
	int nLen = Length();
	if ( n == nLen )
	{
		Purge();
		return;
	}
	// The ranges can overlap, and the extra byte carries the terminator along. The move must come
	// before the block shrinks, or the tail would be cut off.
	memmove( m_pString, m_pString + n, size_t( nLen - n ) + 1 );
	Reallocate( nLen - n );
}

void CUtlHeapString::TrimRight( char c )
{
	const char set[2] = { c, 0 };
	TrimRight( set );
}

void CUtlHeapString::TrimRight( const char *pSet )
{
	if ( !m_pString || !pSet || !*pSet )
		return;
	int nLen = Length();
	int nEnd = nLen;
	while ( nEnd > 0 && Contains( pSet, m_pString[nEnd - 1] ) )
		--nEnd;
	if ( nEnd == nLen )
		return;
	// When everything is trimmed, the block stays and holds only a terminator, while TrimLeft
	// gives it up. Both read as empty.
	if ( nEnd == 0 )
		m_pString[0] = 0;
	else
		Reallocate( nEnd );
}

void CUtlHeapString::Trim( char c )
{
	TrimLeft( c );
	TrimRight( c );
}

void CUtlHeapString::Trim( const char *pSet )
{
	TrimLeft( pSet );
	TrimRight( pSet );
}

// ---------------------------------------------------------------------------
// Pieces and replacements

CUtlHeapString CUtlHeapString::Substring( int nStart, int nEnd ) const
{
	CUtlHeapString result;
	const int64_t L = Length();
	if ( L == 0 )
		return result;
	int64_t s = nStart, e = nEnd;
	// A negative position counts back from the end, modulo the length. In "abcdef", -2 gives 4 and
	// so does -8, but -6 gives 6, the end of the text. The 64-bit type lets the lowest int be
	// negated.
	s = s < 0 ? L - ( -s % L ) : std::min( L, s );
	if ( nEnd == 0x7FFFFFFF )
		e = L;
	else
		e = e < 0 ? L - ( -e % L ) : std::min( e, L );
	if ( s < e )
		result.SetFromBuffer( m_pString + s, int( e - s ) );
	return result;
}

CUtlHeapString CUtlHeapString::Left( int n ) const
{
	// A negative count leaves characters off the end: Left( -1 ) of "abcdef" is "abcde".
	return Substring( 0, n );
}

CUtlHeapString CUtlHeapString::Right( int n ) const
{
	// Counting from the end modulo the length would turn Right( Length() ) into
	// nothing and longer counts into a cut of the remainder.
	int nLen = Length();
	if ( n <= 0 )
		return CUtlHeapString();
	if ( n >= nLen )
		return *this;
	return Substring( -n, 0x7FFFFFFF );
}

CUtlHeapString CUtlHeapString::Replace( const char *pFind, const char *pWith, bool bCaseSensitive ) const
{
	CUtlHeapString result;
	if ( IsEmpty() )
		return result;
	// An empty search text would match at every position without moving on, and the loop would not
	// end.
	if ( !pFind || !*pFind )
	{
		result.Set( m_pString );
		return result;
	}
	const size_t nFind = strlen( pFind );
	const char *p = m_pString;
	for ( ;; )
	{
		const char *pHit = bCaseSensitive ? strstr( p, pFind ) : K_stristr_fast( p, pFind );
		if ( !pHit )
		{
			result.Append( p );
			break;
		}
		if ( pHit > p )
			result.Append( p, int( pHit - p ) );
		// A null replacement appends nothing, which is what Remove relies on.
		result.Append( pWith );
		// The search goes on behind the hit in the source text, so inserted text is not searched
		// again and hits do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
		p = pHit + nFind;
		if ( !*p )
			break;
	}
	return result;
}

CUtlHeapString CUtlHeapString::Remove( const char *pFind, bool bCaseSensitive ) const
{
	return Replace( pFind, nullptr, bCaseSensitive );
}

CUtlHeapString CUtlHeapString::Replace( char cFrom, char cTo ) const
{
	CUtlHeapString result( *this );
	if ( result.m_pString && cFrom )
		ReplaceCharInPlace( result.m_pString, cFrom, cTo );
	return result;
}

CUtlHeapString CUtlHeapString::Replace( char c, const char *pWith ) const
{
	CUtlHeapString result;
	if ( IsEmpty() )
		return result;
	// strchr would find the terminator for a zero character, and the search would then continue
	// behind the text.
	if ( !c )
		return *this;
	const char *p = m_pString;
	for ( ;; )
	{
		const char *pHit = strchr( p, c );
		if ( !pHit )
		{
			result.Append( p );
			break;
		}
		result.Append( p, int( pHit - p ) );
		result.Append( pWith );
		p = pHit + 1;
	}
	return result;
}

CUtlHeapString CUtlHeapString::Abbreviate( int nMaxLength ) const
{
	CUtlHeapString result( *this );
	// The dots count toward the limit: ten characters cut to 8 keep five and add three. A limit of
	// 3 leaves only the dots, and a smaller one returns the text unchanged.
	if ( nMaxLength >= 3 && result.Length() > nMaxLength )
	{
		result.SetLength( nMaxLength - 3 );
		result.Append( "..." );
	}
	return result;
}

// ---------------------------------------------------------------------------
// Paths

void CUtlHeapString::StripTrailingSlash()
{
	// Takes off a single slash of either kind, so "a//" becomes "a/" and "/" becomes empty.
	int nLen = Length();
	if ( nLen > 0 && ( m_pString[nLen - 1] == '/' || m_pString[nLen - 1] == '\\' ) )
		SetLength( nLen - 1 );
}

void CUtlHeapString::FixSlashes( char cSeparator )
{
	if ( m_pString )
		K_FixSlashes( m_pString, cSeparator );
}

void CUtlHeapString::RemoveDotSlashes( char cSeparator, bool bRemoveDoubleSlashes )
{
	if ( m_pString )
		K_RemoveDotSlashes( m_pString, cSeparator, bRemoveDoubleSlashes );
}

CUtlHeapString CUtlHeapString::MakeAbsolutePath( const char *pBaseDir, bool bRemoveDotSlashes ) const
{
	char buf[kPathBufferSize];
	_K_MakeAbsolutePath( buf, sizeof( buf ), Get(), pBaseDir, bRemoveDotSlashes );
	return CUtlHeapString( buf );
}

CUtlHeapString CUtlHeapString::UnqualifiedFileName() const
{
	return CUtlHeapString( K_UnqualifiedFileName( Get() ) );
}

CUtlHeapString CUtlHeapString::StripLastDir() const
{
	CUtlHeapString copy( *this );
	if ( !copy.m_pString )
		return copy;
	_K_StripLastDir( copy.m_pString, copy.Length() + 1 );
	K_StripTrailingSlash( copy.m_pString );
	// The helpers shorten the text in place. A fresh copy gives the result a block of its own
	// length.
	return CUtlHeapString( copy.m_pString );
}

CUtlHeapString CUtlHeapString::StripExtension() const
{
	char buf[kPathBufferSize];
	_K_StripExtension( Get(), buf, sizeof( buf ) );
	return CUtlHeapString( buf );
}

CUtlHeapString CUtlHeapString::StripFilename() const
{
	const char *pText = Get();
	CUtlHeapString result;
	// The file name pointer lies inside pText, so the difference is the length of the directory
	// part. "a/b.txt" gives 2, "a/", and then "a" without the slash; a bare file name gives 0 and
	// an empty result.
	result.SetFromBuffer( pText, int( K_UnqualifiedFileName( pText ) - pText ) );
	result.StripTrailingSlash();
	return result;
}

CUtlHeapString CUtlHeapString::FileBase() const
{
	char buf[kPathBufferSize];
	_K_FileBase( Get(), buf, sizeof( buf ) );
	return CUtlHeapString( buf );
}

CUtlHeapString CUtlHeapString::ExtractFileExtension() const
{
	char buf[kPathBufferSize];
	_K_ExtractFileExtension( Get(), buf, sizeof( buf ) );
	return CUtlHeapString( buf );
}

CUtlHeapString CUtlHeapString::ComposeFileName( const char *pPath, const char *pFile )
{
	char buf[kPathBufferSize];
	_K_ComposeFileName( pPath, pFile, buf, sizeof( buf ) );
	return CUtlHeapString( buf );
}

CUtlHeapString CUtlHeapString::EscapeJSONString( const char *pText )
{
	CUtlHeapString result;
	if ( !pText || !*pText )
		return result;
	// The first pass adds up the exact output size, and the second writes without further checks,
	// so both must class characters alike. A letter, a quote and a newline need 1 + 2 + 6 = 9
	// bytes.
	size_t nOut = 0;
	for ( const char *p = pText; *p; ++p )
	{
		// As a signed char, UTF-8 bytes from 0x80 up would be negative, fall below 32 and be
		// escaped. Unsigned, they pass through unchanged.
		unsigned char c = (unsigned char)*p;
		nOut += ( c == '\\' || c == '"' ) ? 2 : ( c < 32 ? 6 : 1 );
	}
	result.SetLength( int( nOut ) );
	static const char kHex[] = "0123456789abcdef";
	char *w = result.m_pString;
	for ( const char *p = pText; *p; ++p )
	{
		unsigned char c = (unsigned char)*p;
		if ( c == '\\' || c == '"' )
		{
			*w++ = '\\';
			*w++ = char( c );
		}
		else if ( c < 32 )
		{
			memcpy( w, "\\u00", 4 );
			// The two hex digits complete the escape: a newline, 10, ends in 0a.
			w[4] = kHex[c >> 4];
			w[5] = kHex[c & 15];
			w += 6;
		}
		else
			*w++ = char( c );
	}
	*w = 0;
	return result;
}

const CUtlHeapString &GetEmptyHeapString()
{
	// Built on the first call, so it can be used while other static objects are still being set
	// up.
	static const CUtlHeapString s_Empty;
	return s_Empty;
}

// ---------------------------------------------------------------------------
// C-string helpers

int BoundedStrLen( const char *p, int nMax )
{
	if ( !p || nMax <= 0 )
		return 0;
	return int( strnlen( p, size_t( nMax ) ) );
}

int StringCompareN( const char *a, const char *b, int n )
{
	for ( int i = 0; i < n; ++i )
	{
		// Compared as signed values, so bytes from 0x80 up sort before ASCII, unlike in strncmp:
		// 0xE9 is -23 and comes before 'a'.
		signed char ca = (signed char)a[i], cb = (signed char)b[i];
		if ( ca != cb )
			return ca < cb ? -1 : 1;
		if ( !ca )
			return 0;
	}
	return 0;
}

const char *FindLastChar( const char *p, char c )
{
	if ( !p )
		return nullptr;
	// Starts at the terminator, so searching for zero finds the end of the text. The start is
	// tested before stepping back, which keeps q inside the string.
	for ( const char *q = p + strlen( p );; --q )
	{
		if ( *q == c )
			return q;
		if ( q == p )
			return nullptr;
	}
}

// Both strings must be non-null and terminated. Units are compared as signed 32-bit values, and
// the result is exactly -1, 0 or 1.
template <typename T>
static int CompareWide( const T *a, const T *b )
{
	for ( ;; ++a, ++b )
	{
		int32_t ca = int32_t( *a ), cb = int32_t( *b );
		if ( ca != cb )
			return ca < cb ? -1 : 1;
		if ( !ca )
			return 0;
	}
}

int WideStringCompare( const char32_t *a, const char32_t *b )
{
	return CompareWide( a, b );
}

int WideStringCompare( const wchar_t *a, const wchar_t *b )
{
	return CompareWide( a, b );
}

const char *FindCharN( const char *p, char c, int n )
{
	// A zero character is not found here, although FindLastChar does find it.
	if ( !p || !c )
		return nullptr;
	for ( int i = 0; i < n && p[i]; ++i )
	{
		if ( p[i] == c )
			return p + i;
	}
	return nullptr;
}

int HexDigitValue( char c )
{
	if ( c >= '0' && c <= '9' )
		return c - '0';
	if ( c >= 'A' && c <= 'F' )
		return c - 'A' + 10;
	if ( c >= 'a' && c <= 'f' )
		return c - 'a' + 10;
	return -1;
}

void HexStringToBytesLenient( const char *pHex, int nMaxChars, uint8_t *pOut, int nOutSize )
{
	if ( !pOut || nOutSize <= 0 )
		return;
	memset( pOut, 0, size_t( nOutSize ) );
	int nChars = pHex ? BoundedStrLen( pHex, nMaxChars ) : 0;
	// Works on whole pairs, so the last character of an odd count is ignored: "abc" gives the byte
	// 0xAB. Output bytes without a pair keep the zero from the memset.
	for ( int i = 0; i + 1 < nChars && i / 2 < nOutSize; i += 2 )
	{
		// A character that is no hex digit counts as 0, so "1g" becomes 0x10.
		int hi = std::max( HexDigitValue( pHex[i] ), 0 );
		int lo = std::max( HexDigitValue( pHex[i + 1] ), 0 );
		pOut[i / 2] = uint8_t( hi << 4 | lo );
	}
}

void BinaryToHexLower( const uint8_t *pData, uint32_t nCount, char *pOut, uint32_t nOutSize )
{
	if ( !pOut || nOutSize == 0 )
		return;
	pOut[0] = 0;
	// Each byte needs two digits with room left for the terminator. An output of 5 bytes takes two
	// input bytes, since 1 and 3 are below 5 but 5 is not.
	for ( uint32_t i = 0; i < nCount && 2 * size_t( i ) + 1 < nOutSize; ++i )
	{
		char buf[10];
		K_snprintf( buf, sizeof( buf ), "%02x", pData[i] );
		_K_strncat( pOut, buf, nOutSize );
	}
}

void ReplaceCharInPlace( char *p, char cFrom, char cTo )
{
	for ( ; p && *p; ++p )
	{
		if ( *p == cFrom )
			*p = cTo;
	}
}

void ConvertCRLFToLF( char *p )
{
	if ( !p )
		return;
	char *w = p;
	for ( const char *r = p; *r; ++r )
	{
		// Only a carriage return directly before a line feed is dropped; a lone one stays. Reading
		// r[1] is within the string because r[0] is not the terminator. The write position does
		// not overtake r, so the text can be converted in place.
		if ( r[0] == '\r' && r[1] == '\n' )
			continue;
		*w++ = *r;
	}
	*w = 0;
}

bool HexStringToBytes( const char *pHex, uint8_t *pOut, uint32_t nCount )
{
	size_t nLen = pHex ? strlen( pHex ) : 0;
	// The length must match exactly, so a null text passes only for a count of 0.
	if ( nLen != 2 * size_t( nCount ) )
		return false;
	for ( uint32_t i = 0; i < nCount; ++i )
	{
		int hi = HexDigitValue( pHex[2 * i] ), lo = HexDigitValue( pHex[2 * i + 1] );
		// Bytes converted before the bad digit stay in pOut, so the output counts only when the
		// result is true.
		if ( hi < 0 || lo < 0 )
			return false;
		pOut[i] = uint8_t( hi << 4 | lo );
	}
	return true;
}

// The output must hold 2 * nCount + 1 bytes, because no size is passed to check against. A null
// output is accepted, and nothing is written.
bool BinaryToHexUpper( char *pOut, const uint8_t *pData, uint32_t nCount )
{
	static const char kDigits[] = "0123456789ABCDEF";
	if ( !pOut )
		return true;
	for ( uint32_t i = 0; i < nCount; ++i )
	{
		pOut[2 * i] = kDigits[pData[i] >> 4];
		pOut[2 * i + 1] = kDigits[pData[i] & 15];
	}
	pOut[2 * size_t( nCount )] = 0;
	return true;
}

// ---- layout ----

static_assert( sizeof( CUtlHeapString ) == sizeof( char * ), "a heap string is one pointer" );
