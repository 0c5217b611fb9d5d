// The typed value of a key-value node and the conversions between its types.
#include "plin1/keyvalues.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "plin0/kstring.h"
#include "plin0/memalloc.h"

namespace
{
// Text made from a number fits easily; only converted strings can be longer.
constexpr int kScratchChars = 2048;

// Stores one typed value in a small field beside its flag bits and converts it between numbers,
// pointers, colours, narrow text and wide text. The public setters release the old value, fill the
// field and set the type bits last. Short texts sit in the field itself, longer ones in memory
// from the key-values system, and a flag tells the two apart. The numeric, pointer and colour
// readers leave the value alone, but GetStringValue and GetWStringValue can turn the node itself
// into text, which changes what later reads see.
IKeyValuesSystem *KVS()
{
	return KeyValuesSystem();
}

// Truncation toward zero; values no 32-bit integer can hold (and NaN) give
// INT_MIN, as the processor's truncating conversion does.
int32_t TruncateToInt32( double d )
{
	// The range test is negated because NaN fails both comparisons; written the other way round,
	// NaN would reach the cast, whose result is then undefined.
	if ( !( d >= -2147483648.0 && d < 2147483648.0 ) )
		return INT32_MIN;
	return int32_t( d );
}

// Wraps instead of clamping: 300.7 truncates to 300 (0x12C) and gives 44, and -1 gives 255. A
// float outside the int range becomes INT_MIN, whose low byte is 0.
int LowByteOfTruncated( float f )
{
	return int( uint32_t( TruncateToInt32( f ) ) & 0xFF );
}

int64_t SignExtend32( int32_t n )
{
	return int64_t( n );
}

// Reads signed decimal; text that doesn't start with a number gives 0. A value above the signed
// range still survives the trip through GetStringValue, which prints it signed: all 64 bits set
// prints as -1 and scans back to the same bits.
int64_t ScanInt64( const char *pszText )
{
	long long n = 0;
	if ( K_sscanf( pszText, "%lld", &n ) != 1 )
		return 0;
	return int64_t( n );
}

// A block of the module allocator holding a copy of a text, when the text is about
// to be freed by the very operation that stores it.
template <class CHAR>
struct CTextCopy
{
	CHAR *m_p = nullptr;
	const CHAR *Take( const CHAR *pText, size_t nChars )
	{
		// The extra character is the terminator, so nChars must be the text's exact length. A
		// second Take on the same object would lose the first block.
		m_p = new CHAR[nChars + 1];
		memcpy( m_p, pText, ( nChars + 1 ) * sizeof( CHAR ) );
		return m_p;
	}
	// Runs when the setter returns, after the new value has been stored from the copy.
	~CTextCopy() { delete[] m_p; }
};

const wchar_t kConversionError[] = L"CKeyValues_Data::Internal_SetFromString() conversion error";
} // namespace

// Takes ownership of pValue: FreeOutOfLineValue later hands it to g_pMemAlloc, so it must come
// from that allocator.
void CKeyValues_Data::SetOutOfLineUint64( uint64_t *pValue )
{
	FreeValue();
	m_Value.m_pUint64 = pValue;
	SetFlag( KV_FLAG_OUT_OF_LINE, true );
	SetTypeBits( TYPE_UINT64 );
}

// Reads the field as a pointer, so it must run only while the value is out of line. The type bits
// choose which allocator gets the memory back, so they are cleared last.
void CKeyValues_Data::FreeOutOfLineValue()
{
	int nType = GetType();
	if ( nType == TYPE_STRING )
		KVS()->FreeString( m_Value.m_pszString );
	else if ( nType == TYPE_WSTRING )
		KVS()->FreeWideString( m_Value.m_pwszString );
	else if ( nType == TYPE_UINT64 && m_Value.m_pUint64 )
		g_pMemAlloc->Free( m_Value.m_pUint64 );
	if ( nType == TYPE_STRING || nType == TYPE_WSTRING )
		m_Value.m_nRaw = 0;
	SetFlags( uint8_t( GetFlags() & ~( KV_FLAG_TYPE_MASK | KV_FLAG_OUT_OF_LINE | KV_FLAG_HAS_SUBKEYS ) ) );
}

// Matches a pointer anywhere in the stored text, not just its start, since a caller may pass the
// tail of the string it got from this node.
bool CKeyValues_Data::TextIsOwnString( const char *p ) const
{
	if ( GetType() != TYPE_STRING || !p )
		return false;
	const char *pOwn = UncheckedString();
	// Out of line the range ends after the terminator; inline it is the whole field.
	size_t nBytes = IsOutOfLine() ? strlen( pOwn ) + 1 : size_t( kInlineBytes );
	return p >= pOwn && p < pOwn + nBytes;
}

bool CKeyValues_Data::TextIsOwnWString( const wchar_t *p ) const
{
	if ( GetType() != TYPE_WSTRING || !p )
		return false;
	const wchar_t *pOwn = UncheckedWString();
	size_t nChars = IsOutOfLine() ? wcslen( pOwn ) + 1 : kInlineBytes / sizeof( wchar_t );
	return p >= pOwn && p < pOwn + nChars;
}

// ---------------------------------------------------------------------------
// Setters

void CKeyValues_Data::SetIntValue( int nValue )
{
	FreeValue();
	// The int may not fill the field; clearing it first keeps bytes of the old value out of raw
	// reads.
	m_Value.m_nRaw = 0;
	m_Value.m_nInt = nValue;
	SetTypeBits( TYPE_INT );
}

void CKeyValues_Data::SetUint64Value( uint64_t nValue )
{
	FreeValue();
	m_Value.m_nRaw = nValue;
	SetTypeBits( TYPE_UINT64 );
}

void CKeyValues_Data::SetFloatValue( float flValue )
{
	FreeValue();
	m_Value.m_nRaw = 0;
	m_Value.m_flFloat = flValue;
	SetTypeBits( TYPE_FLOAT );
}

void CKeyValues_Data::SetPtrValue( void *pValue )
{
	FreeValue();
	m_Value.m_pPtr = pValue;
	SetTypeBits( TYPE_PTR );
}

void CKeyValues_Data::SetColorValue( Color color )
{
	FreeValue();
	m_Value.m_nRaw = 0;
	uint32_t nRaw = color.GetRawColor();
	// Byte 0 takes the lowest eight bits: raw 0x04030201 is stored as 1, 2, 3, 4.
	for ( int i = 0; i < 4; ++i )
		m_Value.m_Color[i] = uint8_t( nRaw >> ( 8 * i ) );
	SetTypeBits( TYPE_COLOR );
}

void CKeyValues_Data::SetStringValue( const char *pszValue )
{
	if ( !pszValue )
		pszValue = "";
	// The old value is freed below; a text that lives in it (out of line, or in the
	// value field itself) is copied out first.
	CTextCopy<char> copy;
	if ( TextIsOwnString( pszValue ) )
		pszValue = copy.Take( pszValue, strlen( pszValue ) );

	FreeValue();
	size_t nBytes = strlen( pszValue ) + 1;
	// The terminator counts, so the longest inline text has kInlineBytes - 1 characters.
	if ( nBytes <= size_t( kInlineBytes ) )
	{
		m_Value.m_nRaw = 0;
		memcpy( m_Value.m_szInline, pszValue, nBytes );
		SetFlag( KV_FLAG_OUT_OF_LINE, false );
	}
	else
	{
		m_Value.m_pszString = KVS()->AllocString( pszValue );
		SetFlag( KV_FLAG_OUT_OF_LINE, true );
	}
	SetTypeBits( TYPE_STRING );
}

void CKeyValues_Data::SetWStringValue( const wchar_t *pwszValue )
{
	if ( !pwszValue )
		pwszValue = L"";
	CTextCopy<wchar_t> copy;
	if ( TextIsOwnWString( pwszValue ) )
		pwszValue = copy.Take( pwszValue, wcslen( pwszValue ) );

	FreeValue();
	// Measured in bytes, because the inline limit is a byte count; fewer wide characters than
	// narrow ones fit.
	size_t nBytes = ( wcslen( pwszValue ) + 1 ) * sizeof( wchar_t );
	if ( nBytes <= size_t( kInlineBytes ) )
	{
		m_Value.m_nRaw = 0;
		memcpy( m_Value.m_wszInline, pwszValue, nBytes );
		SetFlag( KV_FLAG_OUT_OF_LINE, false );
	}
	else
	{
		m_Value.m_pwszString = KVS()->AllocWideString( pwszValue );
		SetFlag( KV_FLAG_OUT_OF_LINE, true );
	}
	SetTypeBits( TYPE_WSTRING );
}

// Parses the text as nType and stores the result through the matching setter. Null counts as empty
// text. An unhandled type, or invalid UTF-8 for a wide string, stores the conversion error text as
// a wide string instead.
void CKeyValues_Data::Internal_SetFromString( int nType, const char *pszValue )
{
	if ( !pszValue )
		pszValue = "";
	// Once copied, the text no longer lies in this node, so SetStringValue won't copy it a second
	// time.
	CTextCopy<char> copy;
	if ( TextIsOwnString( pszValue ) )
		pszValue = copy.Take( pszValue, strlen( pszValue ) );

	switch ( nType )
	{
	case TYPE_NONE:
		FreeValue();
		return;
	case TYPE_STRING:
		SetStringValue( pszValue );
		return;
	case TYPE_INT:
		SetIntValue( K_atoi( pszValue ) );
		return;
	case TYPE_FLOAT:
		SetFloatValue( float( K_atof( pszValue ) ) );
		return;
	case TYPE_PTR:
		SetPtrValue( reinterpret_cast<void *>( intptr_t( ScanInt64( pszValue ) ) ) );
		return;
	case TYPE_UINT64:
		SetUint64Value( uint64_t( ScanInt64( pszValue ) ) );
		return;
	case TYPE_COLOR:
	{
		// Components the text leaves out stay 0: "255 128 64" gives an alpha of 0.
		float f[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
		K_sscanf( pszValue, "%f %f %f %f", &f[0], &f[1], &f[2], &f[3] );
		SetColorValue( Color( LowByteOfTruncated( f[0] ), LowByteOfTruncated( f[1] ), LowByteOfTruncated( f[2] ),
			LowByteOfTruncated( f[3] ) ) );
		return;
	}
	case TYPE_WSTRING:
	{
		// One wide character per byte at most.
		int nChars = int( strlen( pszValue ) ) + 1;
		wchar_t scratch[kScratchChars];
		// The count includes the terminator, so 2047 bytes of text still use the stack and 2048 go
		// to the heap.
		wchar_t *pHeap = nChars > kScratchChars ? new wchar_t[size_t( nChars )] : nullptr;
		wchar_t *pDst = pHeap ? pHeap : scratch;
		bool bOk = K_UTF8ToUTF32( pszValue, pDst, nChars, K_UNICODE_POLICY_FAIL_ON_INVALID ) > 0;
		if ( bOk )
			SetWStringValue( pDst );
		// Freed only after SetWStringValue has read from it; deleting null on the stack path does
		// nothing.
		delete[] pHeap;
		if ( bOk )
			return;
		break;
	}
	default:
		break;
	}
	SetWStringValue( kConversionError );
}

// ---------------------------------------------------------------------------
// Readers

int CKeyValues_Data::GetIntValue() const
{
	switch ( GetType() )
	{
	case TYPE_NONE:
	case TYPE_INT:
	case TYPE_COLOR:
		// A colour reads as its four packed bytes, not as a converted number.
		return UncheckedInt();
	case TYPE_STRING:
		return K_atoi( UncheckedString() );
	case TYPE_FLOAT:
		return TruncateToInt32( UncheckedFloat() );
	case TYPE_PTR:
		return int32_t( uint32_t( UncheckedRaw() ) );
	case TYPE_WSTRING:
		// Parsed in 64 bits and then cut to the low 32, so L"4294967297" gives 1.
		return int32_t( uint32_t( K_wcstoi64( UncheckedWString(), nullptr, 10 ) ) );
	case TYPE_UINT64:
	default:
		// A 64-bit number deliberately reads as 0 through the 32-bit getter.
		return 0;
	}
}

uint64_t CKeyValues_Data::GetUint64Value() const
{
	switch ( GetType() )
	{
	case TYPE_NONE:
	case TYPE_INT:
	case TYPE_COLOR:
		// Sign extension keeps negatives intact: int -1 becomes 0xFFFFFFFFFFFFFFFF, not
		// 0x00000000FFFFFFFF.
		return uint64_t( SignExtend32( UncheckedInt() ) );
	case TYPE_STRING:
		return uint64_t( ScanInt64( UncheckedString() ) );
	case TYPE_FLOAT:
		// Goes through 32 bits, so 3e9 ends as INT_MIN sign-extended, 0xFFFFFFFF80000000.
		return uint64_t( SignExtend32( TruncateToInt32( UncheckedFloat() ) ) );
	case TYPE_PTR:
		return UncheckedRaw();
	case TYPE_WSTRING:
	{
		long long n = 0;
		if ( K_swscanf( UncheckedWString(), L"%lld", &n ) != 1 )
			return 0;
		return uint64_t( n );
	}
	case TYPE_UINT64:
		return UncheckedUint64();
	default:
		return 0;
	}
}

float CKeyValues_Data::GetFloatValue() const
{
	switch ( GetType() )
	{
	case TYPE_STRING:
		return float( K_atof( UncheckedString() ) );
	case TYPE_INT:
		return float( UncheckedInt() );
	case TYPE_FLOAT:
		return UncheckedFloat();
	case TYPE_WSTRING:
		return float( K_wcstod( UncheckedWString(), nullptr ) );
	case TYPE_UINT64:
		return float( UncheckedUint64() );
	default:
		return 0.0f;
	}
}

// Text and numbers are not converted here; only a pointer value gives a non-null result.
void *CKeyValues_Data::GetPtrValue() const
{
	return GetType() == TYPE_PTR ? UncheckedPtr() : nullptr;
}

Color CKeyValues_Data::GetColorValue( const Color &defaultColor ) const
{
	uint32_t nDefault = defaultColor.GetRawColor();
	// The default's green, blue and alpha complete a plain number, which supplies red alone: int
	// 300 gives red 44.
	int g = int( ( nDefault >> 8 ) & 0xFF ), b = int( ( nDefault >> 16 ) & 0xFF ), a = int( nDefault >> 24 );
	switch ( GetType() )
	{
	case TYPE_STRING:
	{
		float f[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
		K_sscanf( UncheckedString(), "%f %f %f %f", &f[0], &f[1], &f[2], &f[3] );
		return Color( LowByteOfTruncated( f[0] ), LowByteOfTruncated( f[1] ), LowByteOfTruncated( f[2] ),
			LowByteOfTruncated( f[3] ) );
	}
	case TYPE_INT:
		return Color( UncheckedInt() & 0xFF, g, b, a );
	case TYPE_FLOAT:
		return Color( LowByteOfTruncated( UncheckedFloat() ), g, b, a );
	case TYPE_COLOR:
		return Color( uint32_t( UncheckedInt() ) );
	default:
		return defaultColor;
	}
}

// Returns the node's own text, pBuf or pszDefault. A stored string comes back directly and leaves
// pBuf untouched. Other convertible values go to pBuf if they fit; otherwise the node becomes a
// string and the result points into it, so it lasts only until the value changes.
const char *CKeyValues_Data::GetStringValue( const char *pszDefault, char *pBuf, int nBufSize )
{
	char scratch[kScratchChars];
	char *pHeap = nullptr;
	const char *pszText = scratch;
	switch ( GetType() )
	{
	case TYPE_STRING:
		return UncheckedString();
	case TYPE_INT:
		K_snprintf( scratch, sizeof( scratch ), "%d", UncheckedInt() );
		break;
	case TYPE_FLOAT:
		K_snprintf( scratch, sizeof( scratch ), "%f", double( UncheckedFloat() ) );
		break;
	case TYPE_PTR:
		K_snprintf( scratch, sizeof( scratch ), "%lld", static_cast<long long>( UncheckedRaw() ) );
		break;
	case TYPE_UINT64:
		K_snprintf( scratch, sizeof( scratch ), "%lld", static_cast<long long>( UncheckedUint64() ) );
		break;
	case TYPE_WSTRING:
	{
		// A long wide text gets a scratch of its full size rather than being cut
		// (the node may be converted in place below, which would lose the rest).
		int nNeeded = K_UTF32ToUTF8( UncheckedWString(), nullptr, 0 );
		char *pDst = scratch;
		if ( nNeeded > kScratchChars )
			pDst = pHeap = new char[size_t( nNeeded )];
		int nWritten = K_UTF32ToUTF8( UncheckedWString(), pDst, nNeeded > kScratchChars ? nNeeded : kScratchChars );
		// A count of 1 is just the terminator, so an empty wide text gives the default, as a
		// failed conversion does.
		if ( nWritten <= 1 )
		{
			delete[] pHeap;
			return pszDefault;
		}
		pszText = pDst;
		break;
	}
	default:
		return pszDefault;
	}

	size_t nLen = strlen( pszText );
	// Strictly less leaves room for the terminator. Int 1000 needs a buffer of 5; with 4 the node
	// itself becomes the string "1000".
	if ( pBuf && nBufSize > 0 && nLen < size_t( nBufSize ) )
	{
		memcpy( pBuf, pszText, nLen + 1 );
		delete[] pHeap;
		return pBuf;
	}
	// The text lies in scratch or heap memory, so freeing the old value inside the setter can't
	// destroy it.
	SetStringValue( pszText );
	delete[] pHeap;
	return UncheckedString();
}

// The wide twin of GetStringValue, with the same in-place conversion; nBufSize counts characters,
// not bytes.
const wchar_t *CKeyValues_Data::GetWStringValue( const wchar_t *pwszDefault, wchar_t *pBuf, int nBufSize )
{
	wchar_t scratch[kScratchChars];
	wchar_t *pHeap = nullptr;
	const wchar_t *pwszText = scratch;
	switch ( GetType() )
	{
	case TYPE_WSTRING:
		return UncheckedWString();
	case TYPE_INT:
		K_snwprintf( scratch, kScratchChars, L"%d", UncheckedInt() );
		break;
	case TYPE_FLOAT:
		K_snwprintf( scratch, kScratchChars, L"%f", double( UncheckedFloat() ) );
		break;
	case TYPE_PTR:
		K_snwprintf( scratch, kScratchChars, L"%lld", static_cast<long long>( UncheckedRaw() ) );
		break;
	case TYPE_UINT64:
		K_snwprintf( scratch, kScratchChars, L"%lld", static_cast<long long>( UncheckedUint64() ) );
		break;
	case TYPE_STRING:
	{
		const char *pszOwn = UncheckedString();
		int nChars = int( strlen( pszOwn ) ) + 1;
		wchar_t *pDst = scratch;
		if ( nChars > kScratchChars )
			pDst = pHeap = new wchar_t[size_t( nChars )];
		// Invalid UTF-8 gives the default and leaves the node a narrow string.
		if ( K_UTF8ToUTF32( pszOwn, pDst, nChars, K_UNICODE_POLICY_FAIL_ON_INVALID ) <= 0 )
		{
			delete[] pHeap;
			return pwszDefault;
		}
		pwszText = pDst;
		break;
	}
	default:
		return pwszDefault;
	}

	size_t nLen = wcslen( pwszText );
	if ( pBuf && nBufSize > 0 && nLen < size_t( nBufSize ) )
	{
		memcpy( pBuf, pwszText, ( nLen + 1 ) * sizeof( wchar_t ) );
		delete[] pHeap;
		return pBuf;
	}
	SetWStringValue( pwszText );
	delete[] pHeap;
	return UncheckedWString();
}
