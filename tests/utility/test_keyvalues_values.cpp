// Typed values of key-value nodes: storage, the conversion table between types,
// conversion in place, and text parsed into a type.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "plin1/keyvalues.h"
#include "plin0/memalloc.h"
#include "platform/testing/plin0_testing.h"

namespace
{
// Tests compare two readings of this count instead of relying on its absolute value, since blocks
// allocated earlier may be included in it.
int64_t LiveBlocks()
{
	return PlinTest_GetAllocStats().nLiveBlocks;
}

// The four components differ, so a result shows which of them came from the default. An int node
// holding -2 reads as 254,20,30,40: the first component from the number, the other three from
// here.
const Color kDefaultColor( 10, 20, 30, 40 );

// Splits the raw value from the lowest byte up, so 0x80030201 becomes "1,2,3,128". Comparing these
// texts makes a failed expectation print the components instead of one packed number.
std::string ColorText( Color c )
{
	uint32_t r = c.GetRawColor();
	return std::to_string( r & 0xff ) + "," + std::to_string( ( r >> 8 ) & 0xff ) + "," +
		std::to_string( ( r >> 16 ) & 0xff ) + "," + std::to_string( r >> 24 );
}

// One row of the conversion table: store fills a fresh node, nType is the type it must then have,
// and the remaining fields are the answers expected from the getters. The pointer getter has no
// column because the loop derives its answer from nType.
struct ConversionCase
{
	// Names the row in failure messages; it is not the text that gets stored.
	const char *pszStored;
	std::function<void( KeyValues * )> store;
	int nType;
	int nInt;
	// Negative 32-bit values are expected sign-extended, so an int of -2 gives 0xFFFFFFFFFFFFFFFE
	// here, and a colour whose top byte is 0x80 gets its upper half filled with ones.
	uint64_t nUint64;
	float flFloat;
	const char *pszString;      // "def" is the default given
	const wchar_t *pwszString;  // L"wdef" is the default given
	Color color;
};
} // namespace

// Every getter on every stored type, reading through buffers so that the node
// keeps its type.
TEST( KeyValuesValues, ConversionTable )
{
	// Narrowing explains the odd numbers. A colour component keeps the low byte of the truncated
	// number: 300 gives 44, -12.9 gives -12 and then 244, -3.75 gives -3 and then 253. The int
	// getter keeps the low 32 bits of a pointer, 0x123456789 becoming 0x23456789, and wraps the
	// wide text 3000000000 to 0xB2D05E00. A string read as a colour fills absent components with
	// 0, whereas an int or float leaves them at the default.
	const ConversionCase cases[] = {
		{ "empty node", []( KeyValues * ) {}, KeyValues::TYPE_NONE, 0, 0, 0.0f, "def", L"wdef", kDefaultColor },
		{ "none with bits in the value field", []( KeyValues *kv ) { kv->Data().SetRaw( 0xFFFFFFF5u ); },
			KeyValues::TYPE_NONE, -11, 0xFFFFFFFFFFFFFFF5ull, 0.0f, "def", L"wdef", kDefaultColor },
		{ "string number", []( KeyValues *kv ) { kv->SetStringValue( "-12.9" ); }, KeyValues::TYPE_STRING, -12,
			uint64_t( -12 ), -12.9f, "-12.9", L"-12.9", Color( 244, 0, 0, 0 ) },
		{ "string without number", []( KeyValues *kv ) { kv->SetStringValue( "abc" ); }, KeyValues::TYPE_STRING, 0, 0,
			0.0f, "abc", L"abc", Color( 0, 0, 0, 0 ) },
		{ "string colour", []( KeyValues *kv ) { kv->SetStringValue( "255 128" ); }, KeyValues::TYPE_STRING, 255, 255,
			255.0f, "255 128", L"255 128", Color( 255, 128, 0, 0 ) },
		{ "int", []( KeyValues *kv ) { kv->SetIntValue( -2 ); }, KeyValues::TYPE_INT, -2, 0xFFFFFFFFFFFFFFFEull, -2.0f,
			"-2", L"-2", Color( 0xFE, 20, 30, 40 ) },
		{ "int 300", []( KeyValues *kv ) { kv->SetIntValue( 300 ); }, KeyValues::TYPE_INT, 300, 300, 300.0f, "300",
			L"300", Color( 44, 20, 30, 40 ) },
		{ "float", []( KeyValues *kv ) { kv->SetFloatValue( -3.75f ); }, KeyValues::TYPE_FLOAT, -3, uint64_t( -3 ),
			-3.75f, "-3.750000", L"-3.750000", Color( 253, 20, 30, 40 ) },
		{ "pointer", []( KeyValues *kv ) { kv->SetPtrValue( reinterpret_cast<void *>( 0x123456789ull ) ); },
			KeyValues::TYPE_PTR, 0x23456789, 0x123456789ull, 0.0f, "4886718345", L"4886718345", kDefaultColor },
		{ "wide string", []( KeyValues *kv ) { kv->SetWStringValue( L"3000000000" ); }, KeyValues::TYPE_WSTRING,
			int( 0xB2D05E00u ), 3000000000ull, 3.0e9f, "3000000000", L"3000000000", kDefaultColor },
		{ "wide string without number", []( KeyValues *kv ) { kv->SetWStringValue( L"\u00e9t\u00e9" ); },
			KeyValues::TYPE_WSTRING, 0, 0, 0.0f, "\xc3\xa9t\xc3\xa9", L"\u00e9t\u00e9", kDefaultColor },
		{ "colour", []( KeyValues *kv ) { kv->SetColorValue( Color( 1, 2, 3, 0x80 ) ); }, KeyValues::TYPE_COLOR,
			int( 0x80030201u ), 0xFFFFFFFF80030201ull, 0.0f, "def", L"wdef", Color( 1, 2, 3, 0x80 ) },
		// The 32-bit getter deliberately answers 0 for a 64-bit number; the float
		// getter reads it as unsigned.
		{ "64-bit integer", []( KeyValues *kv ) { kv->SetUint64Value( 0xFFFFFFFFFFFFFFFFull ); }, KeyValues::TYPE_UINT64,
			0, 0xFFFFFFFFFFFFFFFFull, 1.8446744e19f, "-1", L"-1", kDefaultColor },
		{ "small 64-bit integer", []( KeyValues *kv ) { kv->SetUint64Value( 0x100000005ull ); },
			KeyValues::TYPE_UINT64, 0, 0x100000005ull, 4294967301.0f, "4294967301", L"4294967301", kDefaultColor },
	};

	for ( const ConversionCase &c : cases )
	{
		SCOPED_TRACE( c.pszStored );
		// Each row gets its own node, so neither a value nor a type carries over from the row
		// before.
		KeyValues *kv = new KeyValues( "value" );
		c.store( kv );
		// Fatal, because the expected answers below make sense just for a node of this type.
		ASSERT_EQ( kv->GetType(), c.nType );
		EXPECT_EQ( kv->GetIntValue(), c.nInt );
		EXPECT_EQ( kv->GetUint64Value(), c.nUint64 );
		// The comparison tolerates a few units in the last place, which lets the table give large
		// values such as 1.8446744e19 as rounded decimals.
		EXPECT_FLOAT_EQ( kv->GetFloatValue(), c.flFloat );
		// Sixty-four characters hold every text in the table with its terminator. With a buffer
		// that is too small the getter would convert the node in place, and the type check further
		// down would fail.
		char szBuf[64];
		EXPECT_STREQ( kv->GetStringValue( "def", szBuf, sizeof( szBuf ) ), c.pszString );
		wchar_t wszBuf[64];
		// The wide size is a number of characters, not bytes; sizeof would overstate the room in
		// the buffer.
		EXPECT_STREQ( kv->GetWStringValue( L"wdef", wszBuf, 64 ), c.pwszString );
		EXPECT_EQ( ColorText( kv->GetColorValue( kDefaultColor ) ), ColorText( c.color ) );
		// Nodes of other types must answer null even when their value field holds nonzero bits, as
		// the 64-bit integers and the untyped node with raw bits do.
		EXPECT_EQ( kv->GetPtrValue(), c.nType == KeyValues::TYPE_PTR ? reinterpret_cast<void *>( 0x123456789ull ) : nullptr );
		// Reading through a buffer leaves the node as it was.
		EXPECT_EQ( kv->GetType(), c.nType );
		kv->DeleteThis();
	}
}

// C++ leaves the cast of an out-of-range float to int undefined, so the getter has to settle on
// one answer. Overflow in both directions, NaN and infinity all give INT32_MIN; even 3.0e9 is not
// clamped to INT32_MAX.
TEST( KeyValuesValues, FloatsOutsideTheIntRangeTruncateToIntMin )
{
	KeyValues *kv = new KeyValues( "f" );
	for ( float f : { 3.0e9f, -3.0e9f, __builtin_nanf( "" ), __builtin_inff() } )
	{
		kv->SetFloatValue( f );
		EXPECT_EQ( kv->GetIntValue(), INT32_MIN );
		// The 64-bit answer is the sign-extended 32-bit one, 0xFFFFFFFF80000000, although 3.0e9 by
		// itself would fit in 64 bits.
		EXPECT_EQ( kv->GetUint64Value(), uint64_t( int64_t( INT32_MIN ) ) );
	}
	kv->DeleteThis();
}

// Reads the same key with a buffer that just fits, with one that is a character short, and with
// none. The last two make the getter return text stored in the node, which changes the node's
// type.
TEST( KeyValuesValues, ReadingTextWithoutABufferConvertsTheNode )
{
	struct Case
	{
		const char *pszName;
		std::function<void( KeyValues * )> store;
		const char *pszText;
	} cases[] = {
		{ "int", []( KeyValues *kv ) { kv->SetIntValue( 1234 ); }, "1234" },
		{ "float", []( KeyValues *kv ) { kv->SetFloatValue( 0.5f ); }, "0.500000" },
		{ "pointer", []( KeyValues *kv ) { kv->SetPtrValue( reinterpret_cast<void *>( 77 ) ); }, "77" },
		{ "64-bit integer", []( KeyValues *kv ) { kv->SetUint64Value( 1ull << 40 ); }, "1099511627776" },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( c.pszName );
		KeyValues *root = new KeyValues( "root" );
		// Passing true creates the missing key, so the store function has a node to fill.
		c.store( root->FindKey( "n", true ) );
		// Taken before the first read as text, because the later reads change the type.
		int nType = root->GetDataType( "n" );

		// A buffer with room for the text and its terminator: the key keeps its type.
		size_t nLen = strlen( c.pszText );
		char szFits[64];
		// Compares addresses, not characters: the getter must hand back the caller's buffer. For
		// "1234" the size passed is 5, four digits and the terminator.
		EXPECT_EQ( root->GetString( "n", "", szFits, int( nLen + 1 ) ), szFits );
		EXPECT_STREQ( szFits, c.pszText );
		EXPECT_EQ( root->GetDataType( "n" ), nType );

		// One character short: the key itself becomes the string.
		char szShort[64];
		// For "1234" the size is now 4, enough for the digits but not for the terminator. The
		// getter must not cut the text short, so it turns the key into a string and returns that
		// string.
		const char *p = root->GetString( "n", "", szShort, int( nLen ) );
		EXPECT_NE( p, szShort );
		EXPECT_STREQ( p, c.pszText );
		EXPECT_EQ( root->GetDataType( "n" ), KeyValues::TYPE_STRING );

		// No buffer at all: the same.
		c.store( root->FindKey( "n" ) );
		EXPECT_STREQ( root->GetString( "n" ), c.pszText );
		EXPECT_EQ( root->GetDataType( "n" ), KeyValues::TYPE_STRING );
		root->DeleteThis();
	}

	// The wide getter converts to a wide string the same way.
	KeyValues *kv = new KeyValues( "w" );
	kv->SetIntValue( -5 );
	// With no buffer given, the int becomes a wide string inside the node, and the text read that
	// follows starts from that wide string and not from the number.
	EXPECT_STREQ( kv->GetWStringValue(), L"-5" );
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_WSTRING );
	// And a wide string read as text becomes a string.
	EXPECT_STREQ( kv->GetStringValue(), "-5" );
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_STRING );
	kv->DeleteThis();
}

// Checks the exact extent of the write: five digits, one terminator, and nothing after them.
TEST( KeyValuesValues, WideBufferReceivesTheWholeTextAndTerminator )
{
	KeyValues *kv = new KeyValues( "n" );
	kv->SetIntValue( 65536 );
	wchar_t wsz[8];
	// The marker is neither a digit nor zero, so a missing terminator and a write past the end
	// both become visible.
	for ( wchar_t &w : wsz )
		w = L'#';
	EXPECT_EQ( kv->GetWStringValue( L"", wsz, 8 ), wsz );
	// Six characters cover "65536" and its terminator. The length is multiplied by the character
	// size because memcmp counts bytes.
	EXPECT_EQ( memcmp( wsz, L"65536", 6 * sizeof( wchar_t ) ), 0 );
	// The first character after the terminator must still hold the marker.
	EXPECT_EQ( wsz[6], L'#' );
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_INT );
	kv->DeleteThis();
}

TEST( KeyValuesValues, ConversionsThatFailGiveTheDefault )
{
	KeyValues *kv = new KeyValues( "n" );
	// Not UTF-8: no wide text.
	kv->SetStringValue( "bad \xff byte" );
	// The byte 0xff cannot occur in UTF-8, so the conversion fails. The caller gets the default
	// and the node remains the string it was, with its text not replaced by a partial result.
	EXPECT_STREQ( kv->GetWStringValue( L"fallback" ), L"fallback" );
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_STRING );
	// An empty wide text yields nothing as UTF-8.
	kv->SetWStringValue( L"" );
	// The default comes back here and not "", so a caller cannot take the result as proof that the
	// node was without a value. The node also stays a wide string.
	EXPECT_STREQ( kv->GetStringValue( "fallback" ), "fallback" );
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_WSTRING );
	kv->DeleteThis();
}

// Sends one long text through both in-place conversions, wide to UTF-8 and back, so that a cut in
// either direction shows as a difference.
TEST( KeyValuesValues, LongTextsConvertWhole )
{
	// Longer than the conversion scratch in either direction.
	std::wstring wide( 3000, L'\u00e9' );
	std::string utf8;
	// This character takes two bytes in UTF-8, so 3000 wide characters must become 6000 bytes.
	for ( int i = 0; i < 3000; ++i )
		utf8 += "\xc3\xa9";
	KeyValues *kv = new KeyValues( "long" );
	kv->SetWStringValue( wide.c_str() );
	EXPECT_EQ( std::string( kv->GetStringValue() ), utf8 );
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_STRING );
	// Reads the UTF-8 text that the previous read left in the node, not the wide text stored at
	// first.
	EXPECT_EQ( std::wstring( kv->GetWStringValue() ), wide );
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_WSTRING );
	kv->DeleteThis();
}

// Pins the limit of the in-line storage, which is eight bytes with the terminator included.
// "1234567" takes exactly 8 and stays in the node, while "12345678" takes 9 and moves out. With
// four-byte wide characters, L"x" takes 8 and L"xy" takes 12.
TEST( KeyValuesValues, ShortTextsLiveInTheValueField )
{
	struct Case
	{
		// Exactly one of the two texts is set in each row, and a null pszText selects the wide
		// setter and getter.
		const char *pszText;
		const wchar_t *pwszText;
		bool bOutOfLine;
	} cases[] = {
		{ "", nullptr, false },
		{ "1234567", nullptr, false },
		{ "12345678", nullptr, true },
		{ nullptr, L"", false },
		{ nullptr, L"x", false },
		{ nullptr, L"xy", true },
	};
	for ( const Case &c : cases )
	{
		// Read before the node is created, so that the node itself counts as one of the expected
		// blocks.
		int64_t nBefore = LiveBlocks();
		KeyValues *kv = new KeyValues( "s" );
		if ( c.pszText )
			kv->SetStringValue( c.pszText );
		else
			kv->SetWStringValue( c.pwszText );
		EXPECT_EQ( ( kv->GetFlags() & KV_FLAG_OUT_OF_LINE ) != 0, c.bOutOfLine ) << ( c.pszText ? c.pszText : "wide" );
		// The node itself and, out of line, one block for the text.
		EXPECT_EQ( LiveBlocks() - nBefore, c.bOutOfLine ? 2 : 1 );
		// Each text is read back in the form it was stored in, so no conversion changes the
		// storage being tested.
		if ( c.pszText )
			EXPECT_STREQ( kv->GetStringValue(), c.pszText );
		else
			EXPECT_STREQ( kv->GetWStringValue(), c.pwszText );
		kv->DeleteThis();
		// Deleting the node must also release the separate text block, if there was one.
		EXPECT_EQ( LiveBlocks(), nBefore );
	}
}

// The setter is given a pointer into the very storage it is about to overwrite or free, so it has
// to secure the new text before it lets go of the old one.
TEST( KeyValuesValues, StoringTheNodesOwnTextKeepsIt )
{
	struct Case
	{
		const char *pszText;
		// A nonzero offset makes the new text the tail of the old one: 7 into "out of line text"
		// leaves "line text", still too long for the node, and 2 into "inline" leaves "line",
		// which overlaps its source within the value field.
		int nOffset;
	} cases[] = { { "out of line text", 0 }, { "out of line text", 7 }, { "inline", 0 }, { "inline", 2 } };
	for ( const Case &c : cases )
	{
		KeyValues *kv = new KeyValues( "s" );
		// A null key name addresses the node itself.
		kv->SetString( nullptr, c.pszText );
		kv->SetStringValue( kv->GetStringValue() + c.nOffset );
		EXPECT_STREQ( kv->GetStringValue(), c.pszText + c.nOffset );
		// Puts the full text back, since the first setter may have shortened it, so the second
		// setter starts from the same source.
		kv->SetStringValue( c.pszText );
		kv->Internal_SetFromString( KeyValues::TYPE_STRING, kv->GetStringValue() + c.nOffset );
		EXPECT_STREQ( kv->GetStringValue(), c.pszText + c.nOffset );
		kv->DeleteThis();
	}
	KeyValues *kv = new KeyValues( "w" );
	// The first text fits in the value field and the second needs its own block, which covers both
	// kinds of wide storage.
	for ( const wchar_t *pw : { L"a", L"wide out of line" } )
	{
		kv->SetWStringValue( pw );
		kv->SetWStringValue( kv->GetWStringValue() );
		EXPECT_STREQ( kv->GetWStringValue(), pw );
	}
	// Null is stored as an empty string and does not clear the value, so the read gives "" and not
	// the default. The wide setter below follows the same rule.
	kv->SetStringValue( nullptr );
	EXPECT_STREQ( kv->GetStringValue( "def" ), "" );
	kv->SetWStringValue( nullptr );
	EXPECT_STREQ( kv->GetWStringValue( L"def" ), L"" );
	kv->DeleteThis();
}

// Creating a key gives a node its first child and frees that node's value; a
// text taken from that value is stored intact all the same, whether it was held
// in line (overwritten by the child link) or out of line (freed).
TEST( KeyValuesValues, ATextFreedByCreatingTheKeyIsStoredIntact )
{
	struct Case
	{
		const char *pszName;
		// Must leave the given text under "a/b" while taking it from the value of "a", the node
		// that gains the child.
		std::function<void( KeyValues *, const char * )> set;
		std::function<std::string( KeyValues * )> read;
	} cases[] = {
		{ "SetString",
			[]( KeyValues *kv, const char *pszText ) {
				kv->SetString( "a", pszText );
				// The returned pointer leads into the storage of "a", and creating "b" beneath
				// that node gives the storage up before the new key has its text.
				kv->SetString( "a/b", kv->GetString( "a" ) );
			},
			[]( KeyValues *kv ) { return std::string( kv->GetString( "a/b" ) ); } },
		{ "SetFromString",
			[]( KeyValues *kv, const char *pszText ) {
				kv->SetString( "a", pszText );
				kv->SetFromString( "a/b", KeyValues::TYPE_STRING, kv->GetString( "a" ) );
			},
			[]( KeyValues *kv ) { return std::string( kv->GetString( "a/b" ) ); } },
		{ "SetWString",
			[]( KeyValues *kv, const char *pszText ) {
				kv->SetString( "a", pszText );
				kv->FindKey( "a" )->GetWStringValue();   // "a" now holds the text as a wide string
				// "a" is already a wide string, so this getter returns the node's own storage and
				// not a converted copy elsewhere.
				kv->SetWString( "a/b", kv->GetWString( "a" ) );
			},
			[]( KeyValues *kv ) { return std::string( kv->GetString( "a/b" ) ); } },
		{ "AppendNewKeyString",
			[]( KeyValues *kv, const char *pszText ) {
				KeyValues *a = kv->FindKey( "a", true );
				a->SetStringValue( pszText );
				// Reaches the same situation without a path lookup: the parent whose text is
				// passed in is the node that receives the child.
				a->AppendNewKeyString( "b", a->GetStringValue() );
			},
			[]( KeyValues *kv ) { return std::string( kv->GetString( "a/b" ) ); } },
	};
	for ( const Case &c : cases )
	{
		// As narrow text, "short" fits in the value field and the other does not. As wide text
		// even "short" needs 24 bytes, so both are held out of line in the wide case.
		for ( const char *pszText : { "short", "a text held out of line" } )
		{
			SCOPED_TRACE( std::string( c.pszName ) + " '" + pszText + "'" );
			int64_t nBefore = LiveBlocks();
			KeyValues *kv = new KeyValues( "root" );
			c.set( kv, pszText );
			EXPECT_EQ( c.read( kv ), pszText );
			// A count of one shows that "a" was reused as the parent and gained no second child.
			EXPECT_EQ( kv->FindKey( "a" )->GetSubKeyCount(), 1 );
			kv->DeleteThis();
			// Neither the old value of "a" nor any temporary copy of the text may outlive the
			// tree.
			EXPECT_EQ( LiveBlocks(), nBefore );
		}
	}
}

TEST( KeyValuesValues, SetFromStringByType )
{
	// A failed conversion leaves this wide text in the node as its value, so callers can recognise
	// it by type and content.
	const wchar_t *kError = L"CKeyValues_Data::Internal_SetFromString() conversion error";
	struct Case
	{
		// Written as plain numbers so that the codes themselves are pinned, not just the names of
		// the constants. The codes 8, 9 and -1 match no type and must end in the error text.
		int nType;
		const char *pszText;
		// Differs from the requested type when the conversion fails: code 8 is stored as a wide
		// string holding the error.
		int nStoredType;
		// Reads the node with a getter that leaves its type alone. Colours show the parsing rules:
		// "1.9 2.9 3.9 4.9" truncates to 1,2,3,4, and "300 -1" wraps to 44,255 with zeros for the
		// two absent components.
		std::function<void( KeyValues * )> check;
	} cases[] = {
		{ 0, "anything", KeyValues::TYPE_NONE, []( KeyValues *kv ) { EXPECT_EQ( kv->GetIntValue(), 0 ); } },
		{ 1, "text value", KeyValues::TYPE_STRING, []( KeyValues *kv ) { EXPECT_STREQ( kv->GetStringValue(), "text value" ); } },
		{ 2, "12abc", KeyValues::TYPE_INT, []( KeyValues *kv ) { EXPECT_EQ( kv->GetIntValue(), 12 ); } },
		{ 2, "x", KeyValues::TYPE_INT, []( KeyValues *kv ) { EXPECT_EQ( kv->GetIntValue(), 0 ); } },
		{ 3, "1.5e2", KeyValues::TYPE_FLOAT, []( KeyValues *kv ) { EXPECT_FLOAT_EQ( kv->GetFloatValue(), 150.0f ); } },
		{ 4, "123456789012", KeyValues::TYPE_PTR,
			[]( KeyValues *kv ) { EXPECT_EQ( kv->GetPtrValue(), reinterpret_cast<void *>( 123456789012ll ) ); } },
		{ 4, "none", KeyValues::TYPE_PTR, []( KeyValues *kv ) { EXPECT_EQ( kv->GetPtrValue(), nullptr ); } },
		{ 5, "\xc3\xa9t\xc3\xa9", KeyValues::TYPE_WSTRING,
			[]( KeyValues *kv ) { EXPECT_STREQ( kv->GetWStringValue(), L"\u00e9t\u00e9" ); } },
		{ 5, "bad \xc3 text", KeyValues::TYPE_WSTRING,
			[kError]( KeyValues *kv ) { EXPECT_STREQ( kv->GetWStringValue(), kError ); } },
		{ 6, "1.9 2.9 3.9 4.9", KeyValues::TYPE_COLOR,
			[]( KeyValues *kv ) { EXPECT_EQ( ColorText( kv->GetColorValue() ), "1,2,3,4" ); } },
		{ 6, "300 -1", KeyValues::TYPE_COLOR,
			[]( KeyValues *kv ) { EXPECT_EQ( ColorText( kv->GetColorValue() ), "44,255,0,0" ); } },
		{ 7, "-5", KeyValues::TYPE_UINT64,
			[]( KeyValues *kv ) {
				// The sign is accepted and wraps, so -5 is stored as 2^64 - 5.
				EXPECT_EQ( kv->GetUint64Value(), uint64_t( -5 ) );
				// Eight bytes fill the value field exactly, so a parsed number needs no block of
				// its own.
				EXPECT_EQ( kv->GetFlags() & KV_FLAG_OUT_OF_LINE, 0 );
			} },
		{ 7, "", KeyValues::TYPE_UINT64, []( KeyValues *kv ) { EXPECT_EQ( kv->GetUint64Value(), 0u ); } },
		{ 8, "1", KeyValues::TYPE_WSTRING, [kError]( KeyValues *kv ) { EXPECT_STREQ( kv->GetWStringValue(), kError ); } },
		{ 9, "1", KeyValues::TYPE_WSTRING, [kError]( KeyValues *kv ) { EXPECT_STREQ( kv->GetWStringValue(), kError ); } },
		{ -1, "1", KeyValues::TYPE_WSTRING, [kError]( KeyValues *kv ) { EXPECT_STREQ( kv->GetWStringValue(), kError ); } },
	};
	for ( const Case &c : cases )
	{
		SCOPED_TRACE( std::to_string( c.nType ) + " '" + c.pszText + "'" );
		KeyValues *root = new KeyValues( "root" );
		// Gives the key a value in a separate block first, so each row has to replace an existing
		// string. For type 0 nothing takes its place and the node ends up without a type.
		root->SetString( "k", "an older value that is out of line" );
		root->SetFromString( "k", c.nType, c.pszText );
		KeyValues *k = root->FindKey( "k" );
		// Fatal, because the lines below dereference the result.
		ASSERT_NE( k, nullptr );
		EXPECT_EQ( k->GetType(), c.nStoredType );
		c.check( k );
		root->DeleteThis();
	}
}

TEST( KeyValuesValues, SixtyFourBitNumbersHeldOutOfLine )
{
	int64_t nBefore = LiveBlocks();
	KeyValues *kv = new KeyValues( "big" );
	// The node takes ownership of this block and frees it later, so it has to come from the same
	// allocator the node uses.
	auto *p = static_cast<uint64_t *>( g_pMemAlloc->Alloc( sizeof( uint64_t ) ) );
	*p = 0x8000000000000001ull;
	kv->Data().SetOutOfLineUint64( p );
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_UINT64 );
	EXPECT_EQ( kv->GetUint64Value(), 0x8000000000000001ull );
	// The float getter reads the bits as unsigned, giving about 9.22e18, whereas the text below is
	// signed: 0x8000000000000001 is -2^63 + 1, printed as -9223372036854775807.
	EXPECT_FLOAT_EQ( kv->GetFloatValue(), 9.223372e18f );
	char sz[32];
	EXPECT_STREQ( kv->GetStringValue( "", sz, sizeof( sz ) ), "-9223372036854775807" );

	// A copy holds it in line.
	KeyValues *copy = new KeyValues( "copy" );
	copy->CopyValueFrom( kv );
	EXPECT_EQ( copy->GetFlags() & KV_FLAG_OUT_OF_LINE, 0 );
	EXPECT_EQ( copy->GetUint64Value(), 0x8000000000000001ull );
	copy->DeleteThis();

	kv->SetIntValue( 1 );   // frees the out-of-line number
	kv->DeleteThis();
	// Equal counts show that the number's block was freed exactly when the int replaced it or the
	// node was deleted, and that the copy held no share in it.
	EXPECT_EQ( LiveBlocks(), nBefore );
}

TEST( KeyValuesValues, CopyValueFromEachType )
{
	KeyValues *src = new KeyValues( "src" );
	KeyValues *dst = new KeyValues( "dst" );
	// Each function refills the same source node, so the rows also take it from one type to the
	// next. The pointer row uses the node's own address merely as a convenient nonnull value.
	std::function<void()> stores[] = {
		[&] { src->SetStringValue( "a copied string value" ); },
		[&] { src->SetStringValue( "short" ); },
		[&] { src->SetWStringValue( L"wide copied value" ); },
		[&] { src->SetIntValue( -9 ); },
		[&] { src->SetFloatValue( 2.25f ); },
		[&] { src->SetPtrValue( src ); },
		[&] { src->SetColorValue( Color( 9, 8, 7, 6 ) ); },
		[&] { src->SetUint64Value( 1ull << 50 ); },
		[&] { src->ClearValue(); },
	};
	for ( auto &store : stores )
	{
		store();
		// Gives the destination an out-of-line string before every copy, so that even copying an
		// empty node has an old value to remove.
		dst->SetStringValue( "old value that must be freed" );
		dst->CopyValueFrom( src );
		ASSERT_EQ( dst->GetType(), src->GetType() );
		// Two buffers, so that both texts exist at once and neither node is converted before the
		// numeric and colour comparisons.
		char a[64], b[64];
		EXPECT_STREQ( dst->GetStringValue( "", a, 64 ), src->GetStringValue( "", b, 64 ) );
		EXPECT_EQ( dst->GetUint64Value(), src->GetUint64Value() );
		EXPECT_EQ( dst->GetColorValue().GetRawColor(), src->GetColorValue().GetRawColor() );
	}
	// The strings are copies, not shared storage.
	src->SetStringValue( "a copied string value" );
	dst->CopyValueFrom( src );
	// Compares addresses. Both nodes are strings already, so each getter returns its own storage;
	// a shared block would be freed twice.
	EXPECT_NE( dst->GetStringValue(), src->GetStringValue() );

	// A block with children is not copied.
	KeyValues *block = new KeyValues( "block" );
	// The child turns the node into a block, and copying from it must leave the destination's 3 in
	// place instead of clearing it.
	block->CreateKey( "child" );
	dst->SetIntValue( 3 );
	dst->CopyValueFrom( block );
	EXPECT_EQ( dst->GetIntValue(), 3 );
	block->DeleteThis();
	src->DeleteThis();
	dst->DeleteThis();
}

TEST( KeyValuesValues, NamedGettersAndSetters )
{
	KeyValues *kv = new KeyValues( "video" );
	// The slash separates levels: "setting" is created as a block on the way, and the next three
	// calls find it again.
	kv->SetInt( "setting/width", 1920 );
	kv->SetFloat( "setting/gamma", 2.2f );
	kv->SetString( "setting/name", "a display of some name" );
	kv->SetWString( "setting/wname", L"w" );
	kv->SetUint64( "id", 1ull << 33 );
	kv->SetPtr( "ptr", kv );
	kv->SetColor( "color", Color( 1, 2, 3, 4 ) );

	EXPECT_EQ( kv->GetInt( "setting/width" ), 1920 );
	// Key lookup ignores case.
	EXPECT_EQ( kv->GetInt( "SETTING/WIDTH" ), 1920 );
	EXPECT_FLOAT_EQ( kv->GetFloat( "setting/gamma" ), 2.2f );
	EXPECT_STREQ( kv->GetString( "setting/name" ), "a display of some name" );
	EXPECT_STREQ( kv->GetWString( "setting/wname" ), L"w" );
	EXPECT_EQ( kv->GetUint64( "id" ), 1ull << 33 );
	EXPECT_EQ( kv->GetPtr( "ptr" ), kv );
	EXPECT_EQ( kv->GetColor( "color", kDefaultColor ).GetRawColor(), Color( 1, 2, 3, 4 ).GetRawColor() );

	// Missing keys give the defaults and are not created.
	int nKeys = kv->GetSubKeyCount();
	EXPECT_EQ( kv->GetInt( "missing", 7 ), 7 );
	EXPECT_EQ( kv->GetUint64( "missing", 8 ), 8u );
	EXPECT_FLOAT_EQ( kv->GetFloat( "missing", 1.5f ), 1.5f );
	EXPECT_STREQ( kv->GetString( "missing", "dflt" ), "dflt" );
	EXPECT_STREQ( kv->GetWString( "missing", L"dflt" ), L"dflt" );
	EXPECT_EQ( kv->GetPtr( "missing", kv ), kv );
	EXPECT_EQ( kv->GetColor( "missing", kDefaultColor ).GetRawColor(), kDefaultColor.GetRawColor() );
	EXPECT_EQ( kv->GetSubKeyCount(), nKeys );

	// A key of another type gives a null pointer, not the default.
	EXPECT_EQ( kv->GetPtr( "setting/name", kv ), nullptr );
	EXPECT_EQ( kv->GetDataType( "setting/width" ), KeyValues::TYPE_INT );
	EXPECT_EQ( kv->GetDataType( "color" ), KeyValues::TYPE_COLOR );
	// A block and a missing key both answer TYPE_NONE, so this call cannot tell whether a key
	// exists.
	EXPECT_EQ( kv->GetDataType( "setting" ), KeyValues::TYPE_NONE );
	EXPECT_EQ( kv->GetDataType( "missing" ), KeyValues::TYPE_NONE );

	// A null or empty name is the node itself.
	KeyValues *leaf = kv->FindKey( "setting/width" );
	leaf->SetInt( nullptr, 5 );
	EXPECT_EQ( leaf->GetInt( "" ), 5 );
	// The null and empty names must not have created a child with an empty name.
	EXPECT_EQ( leaf->GetSubKeyCount(), 0 );
	kv->DeleteThis();
}

// A node holds either children or a value. Each switch from one to the other must release what was
// there, and the final block count confirms it.
TEST( KeyValuesValues, SettingAValueOnABlockReleasesItsChildren )
{
	int64_t nBefore = LiveBlocks();
	KeyValues *kv = new KeyValues( "block" );
	kv->SetString( "a/b", "a string long enough to be out of line" );
	kv->SetString( "c", "another one that is out of line" );
	// The new value may even be one of the children's texts.
	kv->SetStringValue( kv->GetString( "c" ) );
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_STRING );
	EXPECT_STREQ( kv->GetStringValue(), "another one that is out of line" );
	EXPECT_EQ( kv->GetFirstSubKey(), nullptr );

	// Creating keys beneath the string turns the node back into a block, which drops the string.
	kv->SetInt( "x/y", 1 );
	kv->SetIntValue( 4 );
	EXPECT_EQ( kv->GetIntValue(), 4 );
	// Gives the node a child again, so that clearing is also tested on a block and not just on a
	// value.
	kv->SetInt( "x", 1 );
	kv->ClearValue();
	EXPECT_EQ( kv->GetType(), KeyValues::TYPE_NONE );
	EXPECT_EQ( kv->GetSubKeyCount(), 0 );
	kv->DeleteThis();
	EXPECT_EQ( LiveBlocks(), nBefore );
}

// Follows two flag bits that have nothing to do with the value through value changes and three
// kinds of reset. The reserved bit survives all of them, while the escape setting survives value
// changes alone.
TEST( KeyValuesValues, EscapeAndReservedBits )
{
	KeyValues *kv = new KeyValues( "n" );
	EXPECT_FALSE( kv->UsesEscapeSequences() );
	kv->SetUsesEscapeSequences( true );
	EXPECT_TRUE( kv->UsesEscapeSequences() );
	kv->Data().SetFlag( KV_FLAG_RESERVED, true );

	// Storing a long string and then an int turns the out-of-line flag on and off again, which
	// must not disturb the other bits in the same field.
	kv->SetStringValue( "a value held out of line" );
	kv->SetIntValue( 1 );
	kv->Data().FreeValue();
	EXPECT_TRUE( kv->UsesEscapeSequences() );
	EXPECT_NE( kv->GetFlags() & KV_FLAG_RESERVED, 0 );

	kv->ClearNameAndValue();
	EXPECT_FALSE( kv->UsesEscapeSequences() );
	EXPECT_NE( kv->GetFlags() & KV_FLAG_RESERVED, 0 );
	// The previous reset cleared the setting, so it is turned on again to give the next one
	// something to clear.
	kv->SetUsesEscapeSequences( true );
	kv->ResetNode();
	EXPECT_FALSE( kv->UsesEscapeSequences() );
	EXPECT_NE( kv->GetFlags() & KV_FLAG_RESERVED, 0 );
	kv->Init();
	// Compares the whole field: after Init the reserved bit is the single one left.
	EXPECT_EQ( kv->GetFlags(), KV_FLAG_RESERVED );
	EXPECT_EQ( kv->GetNameSymbol(), INVALID_KEY_SYMBOL );
	kv->DeleteThis();
}
