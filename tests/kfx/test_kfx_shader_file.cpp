// The shader container: its binary form byte for byte, the text form round trip,
// version and truncation failures, the terminator after the owned bytes, and the
// other backend's container with its extra bytes and bit sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kfx/kfx_shader_file.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"
#include "tests/common/virtualslot.h"

namespace
{
// Copies from the buffer's base up to the put position, whatever has been read since, so a buffer
// that was already unserialized still compares in full.
std::vector<uint8_t> BytesOf( CUtlBuffer &buf )
{
	const auto *p = static_cast<const uint8_t *>( buf.Base() );
	return std::vector<uint8_t>( p, p + buf.TellPut() );
}

std::vector<int32_t> List( const CUtlVector<int32_t> &v )
{
	return std::vector<int32_t>( v.begin(), v.end() );
}

CUtlVector<int32_t> Indices( std::initializer_list<int32_t> list )
{
	CUtlVector<int32_t> v;
	for ( int32_t i : list )
		v.AddToTail( i );
	return v;
}

// Reaches the fields the other backend sets.
class CTestVulkanFile final : public CKfxShaderFileVulkan
{
public:
	// Writes the two plain words and the pair count straight into the fields; the tests fill the
	// third word, the wide word and the pair through the public bit setters. With a count of 0,
	// Serialize writes neither the count nor the pair.
	void SetWords( uint16_t nFirst, uint16_t nSecond, int16_t nPairCount )
	{
		m_nFirstWord = nFirst;
		m_nSecondWord = nSecond;
		m_nPairCount = nPairCount;
	}
	uint16_t First() const { return m_nFirstWord; }
	uint16_t Second() const { return m_nSecondWord; }
	uint16_t Third() const { return m_nThirdWord; }
	uint64_t Wide() const { return m_nWideWord; }
	int16_t PairCount() const { return m_nPairCount; }
	uint64_t Pair( int i ) const { return m_nPair[i]; }
};
} // namespace

TEST( KfxShaderFile, BinaryFormIsVersionSizeAndTheBytes )
{
	// Pins both methods to their place in the virtual table: a virtual added or moved ahead of
	// them would shift the slots under callers built against this order.
	EXPECT_EQ( VirtualSlotOf( &CKfxShaderFile::Serialize ), 2 );
	EXPECT_EQ( VirtualSlotOf( &CKfxShaderFile::Unserialize ), 3 );

	CKfxShaderFile empty;
	EXPECT_EQ( empty.GetVersion(), 2 );
	EXPECT_EQ( empty.GetData(), nullptr );
	CUtlBuffer buf;
	empty.Serialize( buf );
	EXPECT_EQ( BytesOf( buf ), ( std::vector<uint8_t>{ 2, 0, 0, 0, 0, 0, 0, 0 } ) );
	CKfxShaderFile back;
	// One byte is put in first so that reading a size of 0 has something to discard; without it
	// the two checks below would pass on an untouched container.
	back.SetData( "x", 1 );
	EXPECT_TRUE( back.Unserialize( buf ) );
	EXPECT_EQ( back.GetSize(), 0 );
	EXPECT_EQ( back.GetData(), nullptr );

	CKfxShaderFile five;
	// The NUL in the middle shows that the count, not a string length, decides how much is copied:
	// stopping at it would keep two bytes of five.
	ASSERT_TRUE( five.SetData( "ab\0de", 5 ) );
	CUtlBuffer out;
	five.Serialize( out );
	EXPECT_EQ( BytesOf( out ), ( std::vector<uint8_t>{ 2, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 0, 'd', 'e' } ) );
	CKfxShaderFile read;
	ASSERT_TRUE( read.Unserialize( out ) );
	ASSERT_EQ( read.GetSize(), 5 );
	EXPECT_EQ( memcmp( read.GetData(), "ab\0de", 5 ), 0 );
	EXPECT_EQ( read.GetData()[5], 0 );   // a terminator after the bytes, not counted

	CUtlBuffer big;
	// The byte order belongs to the buffer. Version and size turn round to 0 0 0 2 and 0 0 0 5,
	// while the payload is plain bytes with no order to swap.
	big.SetBigEndian( true );
	five.Serialize( big );
	std::vector<uint8_t> bigBytes = BytesOf( big );
	ASSERT_EQ( bigBytes.size(), 13u );
	EXPECT_EQ( std::vector<uint8_t>( bigBytes.begin(), bigBytes.begin() + 8 ), ( std::vector<uint8_t>{ 0, 0, 0, 2, 0, 0, 0, 5 } ) );
	CKfxShaderFile fromBig;
	EXPECT_TRUE( fromBig.Unserialize( big ) );
	EXPECT_EQ( fromBig.GetVersion(), 2 );
	EXPECT_EQ( fromBig.GetSize(), 5 );
}

TEST( KfxShaderFile, SetDataKeepsOnlyTheLastCopyAndRefusesNegativeCounts )
{
	CKfxShaderFile file;
	file.SetData( "first", 5 );
	const char *pszGlsl = "void main() {}";
	file.SetData( pszGlsl, int( strlen( pszGlsl ) ) );
	EXPECT_EQ( file.GetSize(), int( strlen( pszGlsl ) ) );
	EXPECT_STREQ( reinterpret_cast<const char *>( file.GetData() ), pszGlsl );   // terminated without counting it
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( file.SetData( "zz", -1 ) );
	PlinTest_CaptureLog( false );
	EXPECT_EQ( file.GetSize(), int( strlen( pszGlsl ) ) );
	// A null pointer is accepted with a count of 0. Afterwards GetData points at a terminator,
	// unlike in a new container or after reading a size of 0, where it is null.
	EXPECT_TRUE( file.SetData( nullptr, 0 ) );
	EXPECT_EQ( file.GetSize(), 0 );
	ASSERT_NE( file.GetData(), nullptr );
	EXPECT_EQ( file.GetData()[0], 0 );
}

TEST( KfxShaderFile, VersionMismatchAndTruncationFail )
{
	CKfxShaderFile file;
	file.SetData( "keep", 4 );
	const uint8_t three[] = { 3, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 'd' };
	CUtlBuffer wrong( three, sizeof( three ), CUtlBuffer::READ_ONLY );
	PlinTest_CaptureLog( true );
	EXPECT_FALSE( file.Unserialize( wrong ) );
	// Taking the log also empties it while capture goes on, which is why the next message is again
	// found at index 0.
	std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
	ASSERT_EQ( log.size(), 1u );
	EXPECT_EQ( log[0].channel, "Kfx" );
	EXPECT_EQ( log[0].severity, 4 );
	EXPECT_EQ( log[0].text, "Shader file version mismatch.  Expected (2), Got (3)." );
	EXPECT_NE( log[0].file.find( "kfx_shader_file" ), std::string::npos );
	EXPECT_EQ( file.GetSize(), 4 );   // earlier size and bytes stay
	EXPECT_EQ( memcmp( file.GetData(), "keep", 4 ), 0 );

	CUtlBuffer empty;
	EXPECT_FALSE( file.Unserialize( empty ) );
	EXPECT_EQ( PlinTest_TakeLog().at( 0 ).text, "Shader file version mismatch.  Expected (2), Got (0)." );

	// Size announced, bytes missing: nothing is handed out that was not read.
	const uint8_t cut[] = { 2, 0, 0, 0, 100, 0, 0, 0, 'a', 'b' };
	CUtlBuffer truncated( cut, sizeof( cut ), CUtlBuffer::READ_ONLY );
	// The version matched, so the read had begun: unlike after a mismatch, the earlier four bytes
	// are given up, and size and pointer both say there is no data.
	EXPECT_FALSE( file.Unserialize( truncated ) );
	EXPECT_EQ( file.GetSize(), 0 );
	EXPECT_EQ( file.GetData(), nullptr );
	// Size 0x7fffffff, the largest a signed 32-bit integer holds; adding one for the terminator
	// would overflow it. No payload follows, so the read must fail.
	const uint8_t huge[] = { 2, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f };
	CUtlBuffer announced( huge, sizeof( huge ), CUtlBuffer::READ_ONLY );
	EXPECT_FALSE( file.Unserialize( announced ) );
	EXPECT_EQ( file.GetSize(), 0 );
	// A missing size reads as 0: no bytes, and success.
	const uint8_t versionOnly[] = { 2, 0, 0, 0 };
	CUtlBuffer noSize( versionOnly, sizeof( versionOnly ), CUtlBuffer::READ_ONLY );
	EXPECT_TRUE( file.Unserialize( noSize ) );
	EXPECT_EQ( file.GetSize(), 0 );
	PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
}

// A negative size is damage, not an empty container: refused with a logged error,
// in the base container and in the other backend's extra bytes.
TEST( KfxShaderFile, NegativeSizesFailWithALoggedError )
{
	const uint8_t negative[] = { 2, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff };
	// The base part is valid, with the one byte 'x', and the extra size after it is -1, so the
	// failure must come from the derived part.
	const uint8_t negativeExtra[] = { 2, 0, 0, 0, 1, 0, 0, 0, 'x', 0xff, 0xff, 0xff, 0xff };
	// The first damaged block runs through both classes because the Vulkan container reads the
	// base part first; the expected words tell which of the two sizes the message has to name.
	struct Case_t
	{
		const uint8_t *pBytes;
		int nSize;
		bool bVulkan;
		const char *pszWhat;
	} cases[] = {
		{ negative, sizeof( negative ), false, "shader data" },
		{ negative, sizeof( negative ), true, "shader data" },
		{ negativeExtra, sizeof( negativeExtra ), true, "extra data" },
	};
	for ( const Case_t &c : cases )
	{
		CKfxShaderFileVulkan vulkan;
		CKfxShaderFile plain;
		// Both arms of the conditional become references to the base, so nothing is sliced and the
		// call below goes through the virtual Unserialize of the chosen object.
		CKfxShaderFile &file = c.bVulkan ? vulkan : plain;
		CUtlBuffer buf( c.pBytes, c.nSize, CUtlBuffer::READ_ONLY );
		PlinTest_CaptureLog( true );
		EXPECT_FALSE( file.Unserialize( buf ) ) << c.pszWhat;
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		PlinTest_CaptureLog( false );
		ASSERT_EQ( log.size(), 1u ) << c.pszWhat;
		EXPECT_EQ( log[0].channel, "Kfx" );
		EXPECT_EQ( log[0].severity, 2 );
		EXPECT_NE( log[0].text.find( c.pszWhat ), std::string::npos ) << log[0].text;
		// The minus sign proves that the size is printed as signed; as unsigned, -2 would read
		// 4294967294.
		EXPECT_NE( log[0].text.find( "-" ), std::string::npos ) << log[0].text;
	}
}

TEST( KfxShaderFile, TextFormSeparatesTheNumbersAndRoundTrips )
{
	// Each payload tests the separators. With no blank after the size, 18 followed by "5 digits"
	// would read as 185; skipping more than one blank would eat the start of "  leading blanks";
	// the last payload has a newline and a NUL inside.
	struct Case_t
	{
		const char *bytes;
		int count;
	} cases[] = { { "", 0 }, { "5 digits first 123", 18 }, { "  leading blanks", 16 }, { "line\nbreak\0nul", 14 } };
	for ( const Case_t &c : cases )
	{
		CKfxShaderFile file;
		file.SetData( c.bytes, c.count );
		CUtlBuffer text( 0, 0, CUtlBuffer::TEXT_BUFFER );
		file.Serialize( text );
		std::string form( static_cast<const char *>( text.Base() ), size_t( text.TellPut() ) );
		EXPECT_EQ( form, "2 " + std::to_string( c.count ) + " " + std::string( c.bytes, size_t( c.count ) ) );
		CKfxShaderFile back;
		ASSERT_TRUE( back.Unserialize( text ) ) << c.bytes;
		ASSERT_EQ( back.GetSize(), c.count );
		// GetData is null after reading a size of 0, and memcmp must not get a null pointer even
		// for a length of 0.
		EXPECT_EQ( memcmp( back.GetData() ? back.GetData() : reinterpret_cast<const uint8_t *>( "" ), c.bytes, size_t( c.count ) ), 0 );
	}
}

TEST( KfxShaderFileVulkan, SerialisedFormExtendsTheBaseWithPairOnlyWhenCounted )
{
	CTestVulkanFile file;
	file.SetData( "gl", 2 );
	CUtlVector<uint8_t> extra;
	extra.AddToTail( 9 );
	extra.AddToTail( 8 );
	file.SetExtraData( extra );
	file.SetWords( 0x1234, 0xfedc, 0 );
	file.SetThirdWordBits( Indices( { 15 } ) );
	// Bits 0 and 5 make the low byte 0x21 and bit 63 makes the top byte 0x80; the second 5 sets a
	// bit that is already set.
	file.SetWideWordBits( Indices( { 5, 0, 63, 5 } ) );
	file.SetPairBits( Indices( { 127, 64 } ) );
	CUtlBuffer buf;
	file.Serialize( buf );
	// In order: version, size, "gl", extra size 2, the extra bytes 9 and 8, three 16-bit words and
	// the 64-bit word, 30 bytes together. The pair bits were set above yet are absent, as the
	// count is 0.
	std::vector<uint8_t> expected = { 2, 0, 0, 0, 2, 0, 0, 0, 'g', 'l', 2, 0, 0, 0, 9, 8, 0x34, 0x12, 0xdc, 0xfe, 0x00, 0x80,
		0x21, 0, 0, 0, 0, 0, 0, 0x80 };
	EXPECT_EQ( BytesOf( buf ), expected );   // no pair count, no pair
	CTestVulkanFile back;
	ASSERT_TRUE( back.Unserialize( buf ) );
	EXPECT_EQ( back.GetExtraSize(), 2 );
	EXPECT_EQ( back.GetExtraData()[1], 8 );
	EXPECT_EQ( back.First(), 0x1234 );
	EXPECT_EQ( back.Second(), 0xfedc );
	EXPECT_EQ( back.Third(), 0x8000 );
	EXPECT_EQ( back.Wide(), 0x8000000000000021ull );
	EXPECT_EQ( back.PairCount(), 0 );   // the buffer ends: zeros
	EXPECT_EQ( back.Pair( 0 ), 0u );
	EXPECT_EQ( back.Pair( 1 ), 0u );

	// The pair bits set earlier are still held, so raising the count to 1 is enough to write them:
	// 2 bytes of count and two 8-byte words come on top.
	file.SetWords( 1, 2, 1 );
	CUtlBuffer counted;
	file.Serialize( counted );
	EXPECT_EQ( BytesOf( counted ).size(), expected.size() + 2 + 16 );
	CTestVulkanFile withPair;
	ASSERT_TRUE( withPair.Unserialize( counted ) );
	EXPECT_EQ( withPair.PairCount(), 1 );
	EXPECT_EQ( withPair.Pair( 0 ), 0u );
	EXPECT_EQ( withPair.Pair( 1 ), 0x8000000000000001ull );

	file.SetWords( 0x1234, 0xfedc, 1 );
	CUtlBuffer text( 0, 0, CUtlBuffer::TEXT_BUFFER );
	file.Serialize( text );
	CTestVulkanFile fromText;
	ASSERT_TRUE( fromText.Unserialize( text ) );
	EXPECT_EQ( fromText.Wide(), 0x8000000000000021ull );   // above the signed range, in text too
	EXPECT_EQ( fromText.Second(), 0xfedc );
	EXPECT_EQ( fromText.Pair( 1 ), 0x8000000000000001ull );
	EXPECT_EQ( fromText.PairCount(), 1 );
	EXPECT_EQ( fromText.GetExtraSize(), 2 );

	// Truncated extra bytes fail and leave none.
	std::vector<uint8_t> whole = BytesOf( buf );
	CUtlBuffer cut( whole.data(), 15, CUtlBuffer::READ_ONLY );   // one of the two extra bytes
	PlinTest_CaptureLog( true );
	CTestVulkanFile truncated;
	EXPECT_FALSE( truncated.Unserialize( cut ) );
	PlinTest_CaptureLog( false );
	EXPECT_EQ( truncated.GetExtraSize(), 0 );
	EXPECT_EQ( truncated.GetExtraData(), nullptr );
}

TEST( KfxShaderFileVulkan, BitSetsHoldExactlyTheirIndices )
{
	CTestVulkanFile file;
	CUtlVector<int32_t> out;
	file.SetWideWordBits( Indices( { 5, 0, 63, 5 } ) );
	EXPECT_EQ( file.Wide(), 0x8000000000000021ull );
	// The indices come back in ascending order and once each, whatever order and repeats were set.
	file.GetWideWordBits( out );
	EXPECT_EQ( List( out ), ( std::vector<int32_t>{ 0, 5, 63 } ) );

	file.SetPairBits( Indices( { 127, 64 } ) );
	EXPECT_EQ( file.Pair( 0 ), 0u );
	EXPECT_EQ( file.Pair( 1 ), 0x8000000000000001ull );
	out.RemoveAll();
	file.GetPairBits( out );
	EXPECT_EQ( List( out ), ( std::vector<int32_t>{ 64, 127 } ) );
	EXPECT_EQ( file.PairCount(), 0 );   // setting the pair leaves its count alone

	file.SetThirdWordBits( Indices( { 15 } ) );
	EXPECT_EQ( file.Third(), 0x8000 );
	// Setting replaces the word instead of adding to it: bit 15 is gone and 0x0003 is left.
	file.SetThirdWordBits( Indices( { 0, 1 } ) );
	EXPECT_EQ( file.Third(), 0x0003 );
	CUtlVector<int32_t> kept;
	kept.AddToTail( 7 );
	file.GetThirdWordBits( kept );
	EXPECT_EQ( List( kept ), ( std::vector<int32_t>{ 7, 0, 1 } ) );

	// Indices outside a field's range are skipped; nothing else changes.
	file.SetThirdWordBits( Indices( { -1, 16, 2, 1000 } ) );
	// Index 2 is the one valid entry and gives 0x0004; the earlier bits 0 and 1 are replaced even
	// though other entries were skipped.
	EXPECT_EQ( file.Third(), 0x0004 );
	EXPECT_EQ( file.Wide(), 0x8000000000000021ull );
	file.SetWideWordBits( Indices( {} ) );
	EXPECT_EQ( file.Wide(), 0u );
	out.RemoveAll();
	file.GetWideWordBits( out );
	EXPECT_TRUE( out.IsEmpty() );

	CUtlVector<uint8_t> none;
	file.SetExtraData( none );
	EXPECT_EQ( file.GetExtraSize(), 0 );
	EXPECT_EQ( file.GetExtraData(), nullptr );
	CUtlBuffer buf;
	file.Serialize( buf );
	EXPECT_EQ( BytesOf( buf )[8], 0 );   // the extra size, 0, with no bytes after it
	EXPECT_EQ( BytesOf( buf ).size(), 8u + 4 + 2 + 2 + 2 + 8 );
}

TEST( KfxShaderFile, DestroyedThroughTheBaseFreesEverything )
{
	// Held by a base pointer so that delete depends on the virtual destructor; both the base data
	// and the extra data are filled before it.
	CKfxShaderFile *pFile = new CKfxShaderFileVulkan;
	pFile->SetData( "void main(){}", 13 );
	CUtlVector<uint8_t> extra;
	extra.AddToTail( 1 );
	static_cast<CKfxShaderFileVulkan *>( pFile )->SetExtraData( extra );
	delete pFile;   // the leak checker of the sanitizer build holds this to freeing both arrays
}
