// Binary forms of key-value trees: exact bytes, round trips through the
// peer-list and named-block forms with and without the header, byte order,
// the header check, and damaged data that must fail without harm.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plin1/keyvalues.h"
#include "tests/common/keyvalues_describe.h"
#include "plin0/memalloc.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

using kvtest::Describe;
using kvtest::DescribeNode;

namespace
{
// Copies from the base up to the put position, so the result is all that was written, however far
// a reader has moved the get position.
std::vector<unsigned char> Bytes( CUtlBuffer &buf )
{
	const unsigned char *p = static_cast<const unsigned char *>( buf.Base() );
	return std::vector<unsigned char>( p, p + buf.TellPut() );
}

// The first list is taken by value and extended in place, so callers can pass a braced header and
// keep their body unchanged.
std::vector<unsigned char> Concat( std::vector<unsigned char> a, const std::vector<unsigned char> &b )
{
	a.insert( a.end(), b.begin(), b.end() );
	return a;
}

// A read-only buffer over a copy of the bytes.
struct ReadBuffer
{
	// The buffer is built over the object's own copy, not over the argument, so a temporary or a
	// braced list can be passed in.
	explicit ReadBuffer( const std::vector<unsigned char> &bytes )
		: m_Bytes( bytes ), m_Buffer( m_Bytes.data(), int( m_Bytes.size() ), CUtlBuffer::READ_ONLY )
	{
	}
	// Must stay declared before m_Buffer: members are initialised in declaration order, and the
	// buffer takes its pointer and size from this vector. Changing the vector's size later would
	// leave the buffer with a stale pointer or length.
	std::vector<unsigned char> m_Bytes;
	CUtlBuffer m_Buffer;
};

// Every kind of value, nested blocks, an empty named block, texts on both sides
// of the in-line limit and an out-of-line 64-bit number.
KeyValues *MakeRichTree()
{
	// The caller owns the tree and releases it with DeleteThis. Any change here must also be made
	// in kRichTree and in the named-form text inside TreeComesBackAsItWas, which spells the tree
	// out again without the empty block.
	KeyValues *pRoot = new KeyValues( "Root" );
	pRoot->SetString( "short", "seven77" );
	pRoot->SetString( "long", "a text longer than the value field" );
	pRoot->SetString( "empty", "" );
	pRoot->SetInt( "negative", -123456 );
	pRoot->SetFloat( "float", 2.5f );
	pRoot->SetWString( "wide1", L"\x00e9" );
	pRoot->SetWString( "wide", L"wide \x20ac text" );
	pRoot->SetColor( "colour", Color( 1, 2, 250, 128 ) );
	pRoot->SetUint64( "big", 0xFEDCBA9876543210ull );
	// SetUint64 is given the number itself, while this key is given a pointer to one. Both must
	// look alike once written, so the expected text has a plain u42 here. The storage comes from
	// g_pMemAlloc and is handed over to the value; the tests do not free it themselves.
	KeyValues *pOutOfLine = pRoot->CreateKey( "outofline" );
	auto *pNumber = static_cast<uint64_t *>( g_pMemAlloc->Alloc( sizeof( uint64_t ) ) );
	*pNumber = 42;
	pOutOfLine->Data().SetOutOfLineUint64( pNumber );
	KeyValues *pBlock = pRoot->FindKey( "block/inner", true );
	pBlock->SetInt( "x", 1 );
	pBlock->SetString( "y", "why" );
	// A null key name sets the value of the key it is called on, so "after" itself becomes the int
	// 7 instead of getting a child.
	pRoot->FindKey( "block/after", true )->SetInt( nullptr, 7 );
	pRoot->CreateKey( "EmptyBlock" );
	return pRoot;
}

// The Describe form of MakeRichTree. The letter before a value gives its type: s text, i int, f
// float, w wide text as hexadecimal units, c colour, u unsigned 64-bit. Braces hold children. The
// number under "big" is 0xFEDCBA9876543210 in decimal.
const char kRichTree[] = "Root{short=s\"seven77\";long=s\"a text longer than the value field\";empty=s\"\";"
						 "negative=i-123456;float=f2.5;wide1=w\"e9\";wide=w\"77 69 64 65 20 20ac 20 74 65 78 74\";"
						 "colour=c1,2,250,128;big=u18364758544493064720;outofline=u42;"
						 "block{inner{x=i1;y=s\"why\";};after=i7;};EmptyBlock{};};";
} // namespace

//-----------------------------------------------------------------------------
// Exact bytes
//-----------------------------------------------------------------------------

TEST( KeyValuesBinaryBytes, SingleIntKeyPeerListAndHeader )
{
	KeyValues *pKey = new KeyValues( "a" );
	pKey->SetIntValue( 5 );
	// Type 2 for an int, the name with its terminator, the value 5 in four bytes with the lowest
	// first, then 0x0B to end the list the key stands in.
	const std::vector<unsigned char> body = { 0x02, 'a', 0x00, 0x05, 0x00, 0x00, 0x00, 0x0B };

	CUtlBuffer plain;
	EXPECT_TRUE( pKey->WriteAsBinary( plain ) );
	EXPECT_EQ( Bytes( plain ), body );

	CUtlBuffer checked;
	EXPECT_TRUE( pKey->WriteAsBinaryChecked( checked ) );
	// The CRC-32 of the eight body bytes is 0x55F4C9BD, stored little-endian.
	EXPECT_EQ( Bytes( checked ), Concat( { 'K', 'B', 'K', 'V', 0xBD, 0xC9, 0xF4, 0x55 }, body ) );
	pKey->DeleteThis();
}

// A null chain goes through the static form of WriteAsBinary, since there is no node to call it
// on. Reading the lone end byte succeeds but brings no key, so the node must keep its own name and
// its child.
TEST( KeyValuesBinaryBytes, EmptyChainIsTheEndByteAndReadsAsNothing )
{
	CUtlBuffer buf;
	EXPECT_TRUE( KeyValues::WriteAsBinary( nullptr, buf ) );
	EXPECT_EQ( Bytes( buf ), std::vector<unsigned char>{ 0x0B } );

	KeyValues *pNode = new KeyValues( "kept" );
	pNode->SetInt( "x", 3 );
	ReadBuffer in( { 0x0B } );
	char name[64];
	EXPECT_TRUE( pNode->ReadAsBinary( in.m_Buffer, name, sizeof( name ) ) );
	EXPECT_EQ( Describe( pNode ), "kept{x=i3;};" );
	pNode->DeleteThis();
}

TEST( KeyValuesBinaryBytes, EmptyBlocksInEachForm )
{
	KeyValues *pRoot = new KeyValues( "r" );
	pRoot->CreateKey( "e" );
	pRoot->SetInt( "i", 1 );

	// Peer-list: the empty block is written as type 0, its name and an empty list.
	CUtlBuffer peer;
	ASSERT_TRUE( pRoot->WriteAsBinary( peer ) );
	// Two end bytes close the data: the first ends the children of "r", the second ends the list
	// that "r" itself stands in. The 0x0B after "e" is that block's own empty list.
	EXPECT_EQ( Bytes( peer ), ( std::vector<unsigned char>{ 0x00, 'r', 0x00, 0x00, 'e', 0x00, 0x0B, 0x02, 'i', 0x00,
								  0x01, 0x00, 0x00, 0x00, 0x0B, 0x0B } ) );
	// Named-block: it does not appear at all.
	CUtlBuffer named;
	ASSERT_TRUE( pRoot->WriteAsBinaryNamed( named ) );
	// The root is written as its bare name, with no type byte, and its children follow directly.
	// One end byte is enough because the root stands in no list of its own.
	EXPECT_EQ( Bytes( named ), ( std::vector<unsigned char>{ 'r', 0x00, 0x02, 'i', 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B } ) );
	pRoot->DeleteThis();
}

TEST( KeyValuesBinaryBytes, BigEndianSwapsNumbersButNotTheHeader )
{
	KeyValues *pKey = new KeyValues( "a" );
	pKey->SetIntValue( 5 );
	CUtlBuffer buf;
	buf.SetBigEndian( true );
	ASSERT_TRUE( pKey->WriteAsBinaryChecked( buf ) );
	// Only the four value bytes differ from the little-endian body: 00 00 00 05 in place of 05 00
	// 00 00. Types, names and the end byte are single bytes and have no order.
	const std::vector<unsigned char> body = { 0x02, 'a', 0x00, 0x00, 0x00, 0x00, 0x05, 0x0B };
	std::vector<unsigned char> bytes = Bytes( buf );
	ASSERT_EQ( bytes.size(), 16u );
	// The body starts at offset 8, after four bytes of magic and four of CRC.
	EXPECT_EQ( std::vector<unsigned char>( bytes.begin() + 8, bytes.end() ), body );
	EXPECT_EQ( std::vector<unsigned char>( bytes.begin(), bytes.begin() + 4 ), ( std::vector<unsigned char>{ 'K', 'B', 'K', 'V' } ) );
	// CRC-32 of the swapped body, little-endian.
	uint32_t nStored = uint32_t( bytes[4] ) | uint32_t( bytes[5] ) << 8 | uint32_t( bytes[6] ) << 16 | uint32_t( bytes[7] ) << 24;
	EXPECT_EQ( nStored, 0xE063B288u );

	// The same buffer is read back, so its big-endian setting also holds for the reader. A buffer
	// left at the default order would turn the 5 into 0x05000000.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
	KeyValues *pBack = new KeyValues( "" );
	EXPECT_TRUE( pBack->ReadAsBinaryChecked( buf ) );
	EXPECT_EQ( Describe( pBack ), "a=i5;" );
	pBack->DeleteThis();
	pKey->DeleteThis();
}

TEST( KeyValuesBinaryBytes, TextModePrintsTheNumbers )
{
	KeyValues *pKey = new KeyValues( "a" );
	pKey->SetIntValue( 5 );
	pKey->CreatePeerKey( "c" )->SetColorValue( Color( 1, 2, 3, 4 ) );
	CUtlBuffer text( 0, 0, CUtlBuffer::TEXT_BUFFER );
	EXPECT_TRUE( pKey->WriteAsBinary( text ) );
	// The digits run together: type 2, name "a", value 5, then type 6, name "c", components 1, 2,
	// 3, 4, and the end byte 0x0B printed as decimal 11. No terminator or separator is left
	// between them.
	EXPECT_EQ( std::string( static_cast<const char *>( text.Base() ), size_t( text.TellPut() ) ), "2a56c123411" );
	// The forms with a header refuse text buffers and write nothing.
	CUtlBuffer refused( 0, 0, CUtlBuffer::TEXT_BUFFER );
	EXPECT_FALSE( pKey->WriteAsBinaryChecked( refused ) );
	EXPECT_FALSE( pKey->WriteAsBinaryNamedChecked( refused ) );
	EXPECT_EQ( refused.TellPut(), 0 );
	pKey->DeleteThis();
}

TEST( KeyValuesBinaryBytes, CheckedWritersRefuseAFailedBuffer )
{
	KeyValues *pKey = new KeyValues( "a" );
	// Four bytes of memory against a put of five, which leaves the buffer in its failed state
	// before a writer sees it.
	unsigned char memory[4];
	CUtlBuffer full;
	full.SetExternalBuffer( memory, sizeof( memory ), 0 );
	full.Put( "12345", 5 );   // overflows the fixed memory
	ASSERT_FALSE( full.IsValid() );
	// The position is taken after the failed put and compared with itself later, so the test does
	// not depend on how far an overflowing put moves it.
	int nPut = full.TellPut();
	EXPECT_FALSE( pKey->WriteAsBinaryChecked( full ) );
	EXPECT_FALSE( pKey->WriteAsBinaryNamedChecked( full ) );
	EXPECT_EQ( full.TellPut(), nPut );
	pKey->DeleteThis();
}

//-----------------------------------------------------------------------------
// Round trips
//-----------------------------------------------------------------------------

struct RoundTripCase
{
	// Becomes the last part of the test's name, so it must be unique among the cases and hold only
	// letters and digits, as the test framework requires.
	const char *m_pszName;
	bool m_bNamed;
	bool m_bChecked;
	bool m_bBigEndian;
};

class KeyValuesBinaryRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P( KeyValuesBinaryRoundTrip, TreeComesBackAsItWas )
{
	const RoundTripCase &c = GetParam();
	KeyValues *pTree = MakeRichTree();
	// A sibling after the root: the peer-list form carries it, the named form
	// writes one node only.
	pTree->CreatePeerKey( "Sibling" )->SetString( nullptr, "s" );
	// Checked before anything is written, so that a later mismatch points at the binary form and
	// not at the tree or its expected text.
	ASSERT_EQ( Describe( pTree ), std::string( kRichTree ) + "Sibling=s\"s\";" );

	CUtlBuffer buf;
	// The byte order belongs to the buffer and must be set before the first write. Writer and
	// reader share this buffer, so they agree on it.
	buf.SetBigEndian( c.m_bBigEndian );
	bool bWritten = c.m_bNamed ? ( c.m_bChecked ? pTree->WriteAsBinaryNamedChecked( buf ) : pTree->WriteAsBinaryNamed( buf ) )
							   : ( c.m_bChecked ? pTree->WriteAsBinaryChecked( buf ) : pTree->WriteAsBinary( buf ) );
	ASSERT_TRUE( bWritten );

	// The node starts with a different name and a stale child. The checked readers must get rid of
	// both themselves; for the unchecked ones the test clears the node first.
	KeyValues *pBack = new KeyValues( "old" );
	pBack->SetInt( "stale", 1 );
	char name[256];
	bool bRead;
	if ( c.m_bChecked )
		bRead = c.m_bNamed ? pBack->ReadAsBinaryNamedChecked( buf ) : pBack->ReadAsBinaryChecked( buf );
	else
	{
		// The unchecked readers read into the node as it is.
		pBack->Clear();
		bRead = c.m_bNamed ? pBack->ReadAsBinaryNamed( buf ) : pBack->ReadAsBinary( buf, name, sizeof( name ) );
	}
	ASSERT_TRUE( bRead );
	// The reader must stop right behind the final end byte, leaving nothing unread.
	EXPECT_EQ( buf.TellGet(), buf.TellPut() );
	// The named form drops two things the peer-list form keeps: the empty block and the sibling of
	// the root. That is why the text is written out here instead of reusing kRichTree.
	if ( c.m_bNamed )
		EXPECT_EQ( Describe( pBack ), "Root{short=s\"seven77\";long=s\"a text longer than the value field\";empty=s\"\";"
									  "negative=i-123456;float=f2.5;wide1=w\"e9\";wide=w\"77 69 64 65 20 20ac 20 74 65 78 74\";"
									  "colour=c1,2,250,128;big=u18364758544493064720;outofline=u42;"
									  "block{inner{x=i1;y=s\"why\";};after=i7;};};" );
	else
		EXPECT_EQ( Describe( pBack ), std::string( kRichTree ) + "Sibling=s\"s\";" );
	pBack->DeleteThis();
	pTree->DeleteThis();
}

// Both big-endian cases use the checked forms, so the CRC is also tried over a body with swapped
// numbers.
INSTANTIATE_TEST_SUITE_P( Forms, KeyValuesBinaryRoundTrip,
	::testing::Values( RoundTripCase{ "PeerList", false, false, false }, RoundTripCase{ "PeerListChecked", false, true, false },
		RoundTripCase{ "Named", true, false, false }, RoundTripCase{ "NamedChecked", true, true, false },
		RoundTripCase{ "PeerListBigEndian", false, true, true }, RoundTripCase{ "NamedBigEndian", true, true, true } ),
	[]( const ::testing::TestParamInfo<RoundTripCase> &info ) { return std::string( info.param.m_pszName ); } );

TEST( KeyValuesBinaryRead, EmptyBlocksStayWhenNamedAndGoWhenNot )
{
	KeyValues *pRoot = new KeyValues( "r" );
	pRoot->CreateKey( "named" );
	// This unnamed empty block has neighbours in its list, so it is expected back as a bare {}
	// between "named" and "holder".
	pRoot->CreateKey( "" );
	// A block whose only child is an unnamed empty block: the child cannot be
	// told from an empty list and goes.
	pRoot->CreateKey( "holder" )->CreateKey( "" );
	// An unnamed empty block that leads a list with more children stays.
	KeyValues *pLead = pRoot->CreateKey( "lead" );
	pLead->CreateKey( "" );
	pLead->SetInt( "after", 2 );

	CUtlBuffer buf;
	ASSERT_TRUE( pRoot->WriteAsBinary( buf ) );
	KeyValues *pBack = new KeyValues( "" );
	char name[64];
	ASSERT_TRUE( pBack->ReadAsBinary( buf, name, sizeof( name ) ) );
	// Of the three unnamed blocks only the one under "holder" is gone; the one in the root's list
	// and the one leading "lead" are still there.
	EXPECT_EQ( Describe( pBack ), "r{named{};{};holder{};lead{{};after=i2;};};" );
	pBack->DeleteThis();
	pRoot->DeleteThis();
}

// A key with the empty name is a child like any other. Looked up by name it
// would be the block itself, and its value would wipe the block's children.
TEST( KeyValuesBinaryRead, NamedFormKeepsKeysWithTheEmptyName )
{
	KeyValues *pRoot = new KeyValues( "r" );
	pRoot->FindKey( "block", true )->SetInt( "x", 1 );
	pRoot->SetInt( "before", 2 );
	pRoot->CreateKey( "" )->SetStringValue( "unnamed" );
	pRoot->SetInt( "after", 3 );

	CUtlBuffer buf;
	ASSERT_TRUE( pRoot->WriteAsBinaryNamedChecked( buf ) );
	KeyValues *pBack = new KeyValues( "" );
	ASSERT_TRUE( pBack->ReadAsBinaryNamedChecked( buf ) );
	// The unnamed key comes back in its place between "before" and "after", and "block" still has
	// its child, so the value went to a new child and not to a block.
	EXPECT_EQ( Describe( pBack ), "r{block{x=i1;};before=i2;=s\"unnamed\";after=i3;};" );
	pBack->DeleteThis();

	// Stored data with the empty name twice, inside a nested block: the second
	// value lands on the same child, as a repeated name does.
	ReadBuffer in( { 'r', 0x00, 0x00, 'b', 0x00, 0x02, 'k', 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00,
		0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0B, 0x0B } );
	KeyValues *pStored = new KeyValues( "" );
	ASSERT_TRUE( pStored->ReadAsBinaryNamed( in.m_Buffer ) );
	// Both unnamed ints, 5 and then 6, went to one child of "b", which ends with 6. The key "k"
	// before them is unchanged, and the two end bytes close "b" and then "r".
	EXPECT_EQ( Describe( pStored ), "r{b{k=i1;=i6;};};" );
	pStored->DeleteThis();
	pRoot->DeleteThis();
}

// The named form looks each key up by name among the block's children: names that
// differ in letter case share a key, a later value lands on a block of its name, and
// a name with '/' builds a path.
TEST( KeyValuesBinaryRead, NamedFormLooksKeysUpAmongTheChildren )
{
	ReadBuffer in( { 'r', 0x00,
		0x02, 'A', 'b', 'c', 0x00, 0x01, 0x00, 0x00, 0x00,
		0x02, 'a', 'B', 'C', 0x00, 0x02, 0x00, 0x00, 0x00,
		0x00, 'b', 'l', 'k', 0x00, 0x02, 'x', 0x00, 0x03, 0x00, 0x00, 0x00, 0x0B,
		0x01, 'B', 'L', 'K', 0x00, 'v', 0x00,
		0x02, 'p', '/', 'q', 0x00, 0x04, 0x00, 0x00, 0x00,
		0x02, 'p', '/', 'Q', 0x00, 0x07, 0x00, 0x00, 0x00,
		0x02, 'z', 0x00, 0x08, 0x00, 0x00, 0x00,
		0x0B } );
	KeyValues *pRead = new KeyValues( "" );
	ASSERT_TRUE( pRead->ReadAsBinaryNamed( in.m_Buffer ) );
	// "aBC" finds "Abc", so the first spelling stays with the second value. "BLK" finds the block
	// "blk", whose child x is lost to the text "v". "p/q" builds the block "p" with a child "q",
	// and "p/Q" then changes that child from 4 to 7. "z" lands beside "p", which shows that a path
	// does not move the reader down.
	EXPECT_EQ( Describe( pRead ), "r{Abc=i2;blk=s\"v\";p{q=i7;};z=i8;};" );
	pRead->DeleteThis();
}

TEST( KeyValuesBinaryRead, WideCharactersKeepSixteenBits )
{
	KeyValues *pKey = new KeyValues( "w" );
	// Built from numbers because the first character lies above U+FFFF and the next two have bit
	// 15 set, the cases where sixteen stored bits do not give the same wide character back.
	const wchar_t text[] = { wchar_t( 0x1F600 ), wchar_t( 0x8000 ), wchar_t( 0xFFFF ), L'A', 0 };
	pKey->SetWStringValue( text );
	for ( bool bNamed : { false, true } )
	{
		// The named form writes the root as a name only, so the text has to sit on a child. The
		// peer-list form carries a value on the top key itself and can write pKey directly.
		KeyValues *pParent = new KeyValues( "p" );
		pParent->SetWString( "w", text );
		CUtlBuffer buf;
		ASSERT_TRUE( bNamed ? pParent->WriteAsBinaryNamed( buf ) : pKey->WriteAsBinary( buf ) );
		KeyValues *pBack = new KeyValues( "" );
		char name[64];
		ASSERT_TRUE( bNamed ? pBack->ReadAsBinaryNamed( buf ) : pBack->ReadAsBinary( buf, name, sizeof( name ) ) );
		KeyValues *pWide = bNamed ? pBack->FindKey( "w" ) : pBack;
		ASSERT_NE( pWide, nullptr );
		const wchar_t *pw = pWide->GetWStringValue();
		// Above U+FFFF the high bits are lost; units from 0x8000 read back negative.
		EXPECT_EQ( pw[0], wchar_t( int16_t( 0xF600 ) ) );
		// A stored unit is widened as a signed 16-bit number: 0x8000 gives -32768 and 0xFFFF gives
		// -1. In the same way 0x1F600 is first cut to 0xF600, which reads back as -2560.
		EXPECT_EQ( pw[1], wchar_t( -32768 ) );
		EXPECT_EQ( pw[2], wchar_t( -1 ) );
		EXPECT_EQ( pw[3], L'A' );
		EXPECT_EQ( pw[4], 0 );
		pBack->DeleteThis();
		pParent->DeleteThis();
	}
	pKey->DeleteThis();
}

TEST( KeyValuesBinaryRead, LongWideStringsAndSmallNameBuffers )
{
	// 200 characters do not fit a quarter of a 64-byte name buffer: they are
	// read through memory of their own, and names are cut to the buffer.
	std::wstring wide( 200, L'x' );
	std::string longName( 100, 'n' );
	KeyValues *pKey = new KeyValues( longName.c_str() );
	pKey->SetWStringValue( wide.c_str() );
	CUtlBuffer buf;
	ASSERT_TRUE( pKey->WriteAsBinary( buf ) );
	KeyValues *pBack = new KeyValues( "" );
	char name[64];
	ASSERT_TRUE( pBack->ReadAsBinary( buf, name, sizeof( name ) ) );
	// Of the 100 characters 63 remain, since the 64-byte buffer also holds the terminator. The
	// rest of the name must still be consumed, or the value after it would be read from the wrong
	// place.
	EXPECT_EQ( std::string( pBack->GetName() ), std::string( 63, 'n' ) );
	EXPECT_EQ( std::wstring( pBack->GetWStringValue() ), wide );
	pBack->DeleteThis();
	pKey->DeleteThis();
}

TEST( KeyValuesBinaryRead, OutOfLineTextWithoutStorageIsWrittenEmpty )
{
	KeyValues *pRoot = new KeyValues( "r" );
	KeyValues *pText = pRoot->CreateKey( "t" );
	KeyValues *pWide = pRoot->CreateKey( "w" );
	// A raw value of 0 together with the out-of-line flag makes a text key whose storage pointer
	// is null. The setters are bypassed because the test needs the type without any text behind
	// it.
	pText->Data().SetRaw( 0 );
	pText->Data().SetFlags( uint8_t( KeyValues::TYPE_STRING | KV_FLAG_OUT_OF_LINE ) );
	pWide->Data().SetRaw( 0 );
	pWide->Data().SetFlags( uint8_t( KeyValues::TYPE_WSTRING | KV_FLAG_OUT_OF_LINE ) );
	CUtlBuffer buf;
	ASSERT_TRUE( pRoot->WriteAsBinaryNamed( buf ) );
	// The text becomes a lone terminator and the wide text a two-byte count of 0. Both keys are
	// still present, so a reader finds their names and types with empty values.
	EXPECT_EQ( Bytes( buf ), ( std::vector<unsigned char>{ 'r', 0, 0x01, 't', 0, 0, 0x05, 'w', 0, 0, 0, 0x0B } ) );
	// Nothing to free: the nodes go with their value fields cleared.
	pText->Data().SetFlags( 0 );
	pWide->Data().SetFlags( 0 );
	pRoot->DeleteThis();
}

TEST( KeyValuesBinaryRead, PointersAreNeitherWrittenNorTakenFromTheData )
{
	int nTarget = 0;
	KeyValues *pKey = new KeyValues( "p" );
	pKey->SetPtrValue( &nTarget );
	CUtlBuffer buf;
	ASSERT_TRUE( pKey->WriteAsBinary( buf ) );
	// After the name's terminator come eight zero bytes in place of the address. The width is kept
	// so that a reader can step over the value to the next key.
	EXPECT_EQ( Bytes( buf ), ( std::vector<unsigned char>{ 0x04, 'p', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B } ) );

	// Data carrying an address: the key keeps the pointer type, the value is null.
	std::vector<unsigned char> bytes = { 0x04, 'p', 0, 0xEF, 0xBE, 0xAD, 0xDE, 0x11, 0x22, 0x33, 0x44, 0x0B };
	for ( bool bNamed : { false, true } )
	{
		std::vector<unsigned char> data = bytes;
		if ( bNamed )
		{
			// With a root name in front, the same key and end byte become the root's child list,
			// so one set of bytes serves both forms.
			data.insert( data.begin(), { 'r', 0 } );
		}
		ReadBuffer in( data );
		KeyValues *pBack = new KeyValues( "" );
		char name[64];
		ASSERT_TRUE( bNamed ? pBack->ReadAsBinaryNamed( in.m_Buffer ) : pBack->ReadAsBinary( in.m_Buffer, name, sizeof( name ) ) );
		KeyValues *pPtr = bNamed ? pBack->FindKey( "p" ) : pBack;
		ASSERT_NE( pPtr, nullptr );
		EXPECT_EQ( pPtr->GetType(), KeyValues::TYPE_PTR );
		EXPECT_EQ( pPtr->GetPtrValue(), nullptr );
		pBack->DeleteThis();
	}
	pKey->DeleteThis();
}

TEST( KeyValuesBinaryRead, UncheckedReadReplacesWhatTheNodeHeld )
{
	// A node with children and siblings read from data naming it an empty block
	// and an int: the old children and the old sibling are released, not leaked.
	KeyValues *pNode = new KeyValues( "n" );
	// Two children and a sibling give the node something to lose: the first key read lands on the
	// node itself, and the keys after it become its peers.
	pNode->SetInt( "old1", 1 );
	pNode->SetString( "old2", "a long string value here" );
	pNode->CreatePeerKey( "oldsibling" )->SetInt( nullptr, 9 );
	// Taken when the old tree is complete, so the count includes its nodes. After the read and the
	// final DeleteThis fewer blocks must be live than now.
	PlinTestAllocStats_t before = PlinTest_GetAllocStats();
	ReadBuffer in( { 0x00, 'e', 0, 0x0B, 0x02, 'i', 0, 0x07, 0, 0, 0, 0x0B } );
	char name[64];
	ASSERT_TRUE( pNode->ReadAsBinary( in.m_Buffer, name, sizeof( name ) ) );
	// The new sibling is put before the old one.
	EXPECT_EQ( Describe( pNode ), "e{};i=i7;oldsibling=i9;" );
	pNode->DeleteThis();
	PlinTestAllocStats_t after = PlinTest_GetAllocStats();
	EXPECT_LT( after.nLiveBlocks, before.nLiveBlocks );
}

TEST( KeyValuesBinaryRead, CheckedReadEmptiesTheNodeFirst )
{
	KeyValues *pKey = new KeyValues( "a" );
	pKey->SetIntValue( 5 );
	CUtlBuffer buf;
	ASSERT_TRUE( pKey->WriteAsBinaryChecked( buf ) );

	KeyValues *pNode = new KeyValues( "n" );
	// Set so that the later check can tell a full reset from a read that only replaces the name,
	// the value and the children.
	pNode->SetUsesEscapeSequences( true );
	pNode->SetString( "child", "c" );
	pNode->CreatePeerKey( "sibling" );
	ASSERT_TRUE( pNode->ReadAsBinaryChecked( buf ) );
	// The sibling is gone along with the child, unlike after an unchecked read, which leaves an
	// old sibling in the chain.
	EXPECT_EQ( Describe( pNode ), "a=i5;" );
	EXPECT_FALSE( pNode->UsesEscapeSequences() );
	pNode->DeleteThis();
	pKey->DeleteThis();
}

//-----------------------------------------------------------------------------
// Header check
//-----------------------------------------------------------------------------

TEST( KeyValuesBinaryHeader, DataWithoutHeaderMustEndInTheEndByte )
{
	// Without the magic there is no CRC to compare, so the last byte decides. The get position
	// stays at 0 because there is no header to step over.
	ReadBuffer good( { 0x02, 'a', 0, 5, 0, 0, 0, 0x0B } );
	EXPECT_TRUE( KeyValues::VerifyBinaryHeader( good.m_Buffer ) );
	EXPECT_EQ( good.m_Buffer.TellGet(), 0 );
	ReadBuffer bad( { 0x02, 'a', 0, 5, 0, 0, 0, 0x0C } );
	EXPECT_FALSE( KeyValues::VerifyBinaryHeader( bad.m_Buffer ) );
	// Shorter than a magic: taken as a body too.
	ReadBuffer tiny( { 0x0B } );
	EXPECT_TRUE( KeyValues::VerifyBinaryHeader( tiny.m_Buffer ) );
	// Three bytes are too few for the magic, so they are judged as a body, and 'K' is not the end
	// byte.
	ReadBuffer partialMagic( { 'K', 'B', 'K' } );
	EXPECT_FALSE( KeyValues::VerifyBinaryHeader( partialMagic.m_Buffer ) );
	CUtlBuffer text( 0, 0, CUtlBuffer::TEXT_BUFFER );
	// A text buffer is refused even though it holds data; the binary check does not apply to it.
	text.PutString( "x" );
	EXPECT_FALSE( KeyValues::VerifyBinaryHeader( text ) );
}

TEST( KeyValuesBinaryHeader, ChangingAnyBodyByteFailsTheCheckAndTouchesNothing )
{
	KeyValues *pTree = MakeRichTree();
	CUtlBuffer buf;
	ASSERT_TRUE( pTree->WriteAsBinaryChecked( buf ) );
	std::vector<unsigned char> original = Bytes( buf );
	pTree->DeleteThis();

	PlinTest_CaptureLog( true );
	// Starts at 8 to leave the magic and the stored CRC intact, so that each failure comes from
	// the body alone.
	for ( size_t i = 8; i < original.size(); ++i )
	{
		std::vector<unsigned char> damaged = original;
		// Flipping one bit changes the byte whatever it held, and a CRC-32 detects any change
		// confined to one byte, so every round must fail.
		damaged[i] ^= 0x20;
		ReadBuffer in( damaged );
		in.m_Buffer.SeekGet( CUtlBuffer::SEEK_HEAD, 0 );
		KeyValues *pNode = new KeyValues( "untouched" );
		pNode->SetInt( "x", 1 );
		EXPECT_FALSE( pNode->ReadAsBinaryChecked( in.m_Buffer ) ) << "byte " << i;
		// A failed check must put the reader back at the start and leave the node's name and child
		// in place, which the next line compares.
		EXPECT_EQ( in.m_Buffer.TellGet(), 0 );
		EXPECT_EQ( Describe( pNode ), "untouched{x=i1;};" );
		pNode->DeleteThis();
	}
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_NE( log.find( "CRC mismatch" ), std::string::npos );
}

TEST( KeyValuesBinaryHeader, HeaderCutShortFails )
{
	// From four bytes on the magic is complete, so the data counts as having a header, and with up
	// to seven bytes the CRC is cut short. It must not fall back to the end-byte rule for data
	// without a header.
	for ( size_t n = 4; n < 8; ++n )
	{
		std::vector<unsigned char> bytes = { 'K', 'B', 'K', 'V', 0, 0, 0, 0 };
		bytes.resize( n );
		ReadBuffer in( bytes );
		PlinTest_CaptureLog( true );
		EXPECT_FALSE( KeyValues::VerifyBinaryHeader( in.m_Buffer ) ) << n << " bytes";
		EXPECT_NE( PlinTest_TakeLogText().find( "inside the header" ), std::string::npos );
		PlinTest_CaptureLog( false );
	}
	// A header with an empty body: the CRC of nothing is 0.
	ReadBuffer empty( { 'K', 'B', 'K', 'V', 0, 0, 0, 0 } );
	EXPECT_TRUE( KeyValues::VerifyBinaryHeader( empty.m_Buffer ) );
	// A good header is stepped over, leaving the reader at the body. With a header the CRC alone
	// decides: this data does not end in 0x0B and still passes.
	EXPECT_EQ( empty.m_Buffer.TellGet(), 8 );
}

//-----------------------------------------------------------------------------
// Depth
//-----------------------------------------------------------------------------

namespace
{
// A chain of nested blocks nDepth levels below the root, an int at the bottom.
KeyValues *MakeNested( int nDepth )
{
	// For nDepth 2 the result is 0{n{n{leaf=i1;};};}; in the Describe form. The int is a value in
	// the innermost block and opens no further level. The caller releases the root.
	KeyValues *pRoot = new KeyValues( "0" );
	KeyValues *p = pRoot;
	for ( int i = 1; i <= nDepth; ++i )
		p = p->CreateKey( "n" );
	p->SetInt( "leaf", 1 );
	return pRoot;
}
} // namespace

TEST( KeyValuesBinaryDepth, DeepestTreeRoundTripsAndOneMoreIsRefused )
{
	for ( bool bNamed : { false, true } )
	{
		// The peer-list form opens one more list for the root itself.
		int nDeepest = bNamed ? KeyValues::kMaxBinaryDepth : KeyValues::kMaxBinaryDepth - 1;
		// The deepest allowed tree goes through the checked forms both ways, which shows that
		// writer and reader share the same limit: whatever can be written can be read back.
		KeyValues *pTree = MakeNested( nDeepest );
		CUtlBuffer buf;
		ASSERT_TRUE( bNamed ? pTree->WriteAsBinaryNamedChecked( buf ) : pTree->WriteAsBinaryChecked( buf ) );
		KeyValues *pBack = new KeyValues( "" );
		ASSERT_TRUE( bNamed ? pBack->ReadAsBinaryNamedChecked( buf ) : pBack->ReadAsBinaryChecked( buf ) );
		EXPECT_EQ( Describe( pBack ), Describe( pTree ) );
		pBack->DeleteThis();
		pTree->DeleteThis();

		KeyValues *pTooDeep = MakeNested( nDeepest + 1 );
		CUtlBuffer refused;
		PlinTest_CaptureLog( true );
		EXPECT_FALSE( bNamed ? pTooDeep->WriteAsBinaryNamed( refused ) : pTooDeep->WriteAsBinary( refused ) );
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		PlinTest_CaptureLog( false );
		pTooDeep->DeleteThis();
		// One error on the general channel, with its code location.
		ASSERT_EQ( log.size(), 1u );
		EXPECT_EQ( log[0].severity, 4 );
		EXPECT_EQ( log[0].channel, "General" );
		EXPECT_FALSE( log[0].file.empty() );
		EXPECT_NE( log[0].text.find( "nested deeper than" ), std::string::npos );
	}
}

TEST( KeyValuesBinaryDepth, DeeplyNestedDataFailsCleanly )
{
	// 100000 opened blocks, no ends: a reader that recursed without a bound
	// would run out of stack.
	for ( bool bNamed : { false, true } )
	{
		std::vector<unsigned char> bytes;
		if ( bNamed )
			bytes.insert( bytes.end(), { 'r', 0 } );
		// Each step adds a type 0, the name "n" and its terminator, so the data is 300000 bytes
		// long and opens a new block every three bytes.
		for ( int i = 0; i < 100000; ++i )
			bytes.insert( bytes.end(), { 0x00, 'n', 0 } );
		ReadBuffer in( bytes );
		KeyValues *pNode = new KeyValues( "" );
		char name[64];
		PlinTest_CaptureLog( true );
		EXPECT_FALSE( bNamed ? pNode->ReadAsBinaryNamed( in.m_Buffer ) : pNode->ReadAsBinary( in.m_Buffer, name, sizeof( name ) ) );
		// The message matters as much as the failure: running out of data would fail too, but this
		// shows that the depth limit stopped the read.
		EXPECT_NE( PlinTest_TakeLogText().find( "nested too deeply" ), std::string::npos );
		PlinTest_CaptureLog( false );
		pNode->DeleteThis();
	}
}

//-----------------------------------------------------------------------------
// Damaged data
//-----------------------------------------------------------------------------

TEST( KeyValuesBinaryDamaged, EveryTruncationFailsInEachReader )
{
	// The rich tree has every value type the tests write except a pointer, so the cuts fall inside
	// names, counts, numbers, texts and between lists.
	KeyValues *pTree = MakeRichTree();
	CUtlBuffer peer, named;
	ASSERT_TRUE( pTree->WriteAsBinary( peer ) );
	ASSERT_TRUE( pTree->WriteAsBinaryNamed( named ) );
	pTree->DeleteThis();

	PlinTest_CaptureLog( true );
	for ( bool bNamed : { false, true } )
	{
		std::vector<unsigned char> whole = Bytes( bNamed ? named : peer );
		// Runs from no bytes to all but the last. Even the final cut, which loses only the closing
		// end byte, must fail.
		for ( size_t n = 0; n < whole.size(); ++n )
		{
			ReadBuffer in( std::vector<unsigned char>( whole.begin(), whole.begin() + n ) );
			KeyValues *pNode = new KeyValues( "" );
			char name[256];
			EXPECT_FALSE( bNamed ? pNode->ReadAsBinaryNamed( in.m_Buffer ) : pNode->ReadAsBinary( in.m_Buffer, name, sizeof( name ) ) )
				<< ( bNamed ? "named" : "peer-list" ) << " cut to " << n << " bytes";
			pNode->DeleteThis();
		}
	}
	// The messages are dropped here; only the result of each read is tested.
	PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
}

struct DamagedCase
{
	const char *m_pszWhat;
	bool m_bNamed;
	std::vector<unsigned char> m_Bytes;
};

TEST( KeyValuesBinaryDamaged, CorpusFailsCleanly )
{
	// The wide counts are little-endian: FF 7F claims 32767 units with three bytes left, and 02 00
	// needs four bytes with three left. In the child-list case the 0x0B closes "b" but not the
	// list around it. The unknown types have no value, so the reader passes all three and fails
	// only when the data runs out.
	const DamagedCase cases[] = {
		{ "empty data", false, {} },
		{ "empty data", true, {} },
		{ "name without its terminator", false, { 0x02, 'a', 'b' } },
		{ "name without its terminator", true, { 'r', 'o', 'o', 't' } },
		{ "int cut short", false, { 0x02, 'a', 0, 5, 0 } },
		{ "int cut short", true, { 'r', 0, 0x02, 'a', 0, 5, 0 } },
		{ "float cut short", false, { 0x03, 'f', 0, 0, 0 } },
		{ "64-bit number cut short", false, { 0x07, 'u', 0, 1, 2, 3, 4, 5, 6, 7 } },
		{ "pointer cut short", true, { 'r', 0, 0x04, 'p', 0, 1, 2 } },
		{ "colour cut short", false, { 0x06, 'c', 0, 1, 2, 3 } },
		{ "wide count past the data", false, { 0x05, 'w', 0, 0xFF, 0x7F, 'a', 0, 0x0B } },
		{ "wide count past the data", true, { 'r', 0, 0x05, 'w', 0, 0xFF, 0x7F, 'a', 0, 0x0B } },
		{ "wide count odd", false, { 0x05, 'w', 0, 0x02, 0x00, 'a', 0, 'b' } },
		{ "no end byte after the list", false, { 0x02, 'a', 0, 5, 0, 0, 0 } },
		{ "no end byte after a child list", false, { 0x00, 'b', 0, 0x02, 'a', 0, 5, 0, 0, 0, 0x0B } },
		{ "no end byte", true, { 'r', 0, 0x02, 'a', 0, 5, 0, 0, 0 } },
		{ "unknown types and no end", false, { 0x09, 'x', 0, 0x0A, 'y', 0, 0xFF, 'z', 0 } },
		{ "string value without terminator", false, { 0x01, 's', 0, 'v', 'a', 'l' } },
		{ "string value without terminator", true, { 'r', 0, 0x01, 's', 0, 'v', 'a', 'l' } },
		{ "nested block cut short", true, { 'r', 0, 0x00, 'b', 0, 0x02, 'a', 0 } },
	};
	PlinTest_CaptureLog( true );
	for ( const DamagedCase &c : cases )
	{
		ReadBuffer in( c.m_Bytes );
		KeyValues *pNode = new KeyValues( "" );
		char name[64];
		EXPECT_FALSE( c.m_bNamed ? pNode->ReadAsBinaryNamed( in.m_Buffer ) : pNode->ReadAsBinary( in.m_Buffer, name, sizeof( name ) ) )
			<< c.m_pszWhat << ( c.m_bNamed ? " (named)" : " (peer-list)" );
		pNode->DeleteThis();
	}
	std::vector<PlinTestLogLine_t> lines = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	// At least as many messages as cases in total; a single failure may log more than one.
	EXPECT_GE( lines.size(), sizeof( cases ) / sizeof( cases[0] ) );
}

TEST( KeyValuesBinaryDamaged, UnknownTypesCarryOnlyTheirName )
{
	// Types without a value encoding are a type byte and a name; the list goes on after them.
	ReadBuffer in( { 0x09, 'x', 0, 0x02, 'i', 0, 3, 0, 0, 0, 0x0B } );
	KeyValues *pNode = new KeyValues( "" );
	char name[64];
	ASSERT_TRUE( pNode->ReadAsBinary( in.m_Buffer, name, sizeof( name ) ) );
	// The unknown key comes first, so it lands on pNode itself and shows as an empty block. The
	// int after it becomes its peer, with its value 3 read from the right place.
	EXPECT_EQ( Describe( pNode ), "x{};i=i3;" );
	pNode->DeleteThis();
}

TEST( KeyValuesBinaryDamaged, MutatedStreamsNeverCrash )
{
	KeyValues *pTree = MakeRichTree();
	CUtlBuffer peer, named;
	ASSERT_TRUE( pTree->WriteAsBinary( peer ) );
	ASSERT_TRUE( pTree->WriteAsBinaryNamed( named ) );
	pTree->DeleteThis();

	// A fixed sequence of byte changes: results vary, the readers must not crash
	// or leak (the sanitizer build watches).
	uint32_t nSeed = 12345;
	// A linear congruential generator that wraps at 32 bits. The low eight bits are shifted out
	// because in such a generator they repeat after short periods. The seed is fixed, so a failing
	// round can be repeated.
	auto next = [&nSeed] {
		nSeed = nSeed * 1664525u + 1013904223u;
		return nSeed >> 8;
	};
	PlinTest_CaptureLog( true );
	for ( int nRound = 0; nRound < 2000; ++nRound )
	{
		// Even rounds damage the peer-list form and odd rounds the named form, each from a fresh
		// copy, so changes do not pile up over the rounds.
		bool bNamed = ( nRound & 1 ) != 0;
		std::vector<unsigned char> bytes = Bytes( bNamed ? named : peer );
		// Between one and four bytes are changed. A change may happen to write the value already
		// there or hit the same place twice, which does no harm here.
		int nChanges = 1 + int( next() % 4 );
		for ( int i = 0; i < nChanges; ++i )
			bytes[next() % bytes.size()] = (unsigned char)next();
		ReadBuffer in( bytes );
		KeyValues *pNode = new KeyValues( "" );
		char name[128];
		// The results are ignored on purpose: a changed letter in a name or digit in a number
		// still gives valid data, so either answer can be right.
		if ( bNamed )
			pNode->ReadAsBinaryNamed( in.m_Buffer );
		else
			pNode->ReadAsBinary( in.m_Buffer, name, sizeof( name ) );
		pNode->DeleteThis();
		// Empties the captured log every 64 rounds, starting with the first, so that it does not
		// grow over all 2000.
		if ( ( nRound & 63 ) == 0 )
			PlinTest_TakeLog();
	}
	PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
}

TEST( KeyValuesBinaryDamaged, WideStringTooLongForTheFormIsRefused )
{
	// One more than 32767, the largest value of a signed 16-bit count. The writer must refuse it
	// instead of storing a count that wraps or cutting the text.
	std::wstring wide( 32768, L'w' );
	KeyValues *pKey = new KeyValues( "w" );
	pKey->SetWStringValue( wide.c_str() );
	CUtlBuffer buf;
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( pKey->WriteAsBinary( buf ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "at most 32767" ), std::string::npos );
	PlinTest_CaptureLog( false );

	// The longest the count can hold still round-trips.
	wide.resize( 32767 );
	pKey->SetWStringValue( wide.c_str() );
	CUtlBuffer ok;
	ASSERT_TRUE( pKey->WriteAsBinaryChecked( ok ) );
	KeyValues *pBack = new KeyValues( "" );
	ASSERT_TRUE( pBack->ReadAsBinaryChecked( ok ) );
	EXPECT_EQ( std::wstring( pBack->GetWStringValue() ), wide );
	pBack->DeleteThis();
	pKey->DeleteThis();
}

TEST( KeyValuesBinaryDamaged, NoNameBufferIsRefused )
{
	ReadBuffer in( { 0x02, 'a', 0, 5, 0, 0, 0, 0x0B } );
	KeyValues *pNode = new KeyValues( "n" );
	PlinTest_CaptureLog( true );
	// The two calls try each half of the condition: no pointer with a usable size, then a usable
	// pointer with size 0.
	EXPECT_FALSE( pNode->ReadAsBinary( in.m_Buffer, nullptr, 64 ) );
	char name[1];
	EXPECT_FALSE( pNode->ReadAsBinary( in.m_Buffer, name, 0 ) );
	EXPECT_NE( PlinTest_TakeLogText().find( "no name buffer" ), std::string::npos );
	PlinTest_CaptureLog( false );
	// Both refusals come before any byte is read, so the caller could retry with a proper name
	// buffer.
	EXPECT_EQ( in.m_Buffer.TellGet(), 0 );
	pNode->DeleteThis();
}
