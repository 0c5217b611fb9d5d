// The resource-file header and block table: look-ups, completeness of a partial
// read, the check of a file against the bytes held, and the header reader that
// reads as little as the wanted blocks need (never more than the file holds).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/filesystem.h"
#include "host/resourcefilewriter.h"
#include "platform/testing/plin0_testing.h"
#include "plin0/memalloc.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"
#include "resourcefile/resourcefile.h"
#include "tests/common/scopedtempdir.h"

namespace
{
// Copies the value in the machine's own byte order, and memcpy lets the position be unaligned. The
// four bytes must lie inside the vector, as nothing here checks it. Offsets in this format count
// from the field that holds them, so callers pass target minus field position: 8 written at byte 8
// points to byte 16.
void Put32( std::vector<uint8_t> &file, size_t at, uint32_t v )
{
	memcpy( file.data() + at, &v, 4 );
}

// Gives a view into the vector's memory, not a copy, so it is valid only while the vector lives
// and is not resized. It checks nothing, and the tests use it on damaged bytes as well.
const ResourceFileHeader_t *HeaderOf( const std::vector<uint8_t> &file )
{
	return reinterpret_cast<const ResourceFileHeader_t *>( file.data() );
}

// NTRO (8 bytes), DATA (100 bytes), a second DATA (4 bytes), RERL without data.
std::vector<uint8_t> FourBlockFile( CHostResourceFileWriter *pWriter = nullptr )
{
	CHostResourceFileWriter writer;
	writer.AddBlock( "NTRO", std::vector<uint8_t>( 8, 'n' ) );
	writer.AddBlock( "DATA", std::vector<uint8_t>( 100, 'd' ) );
	writer.AddBlock( "DATA", std::vector<uint8_t>( 4, 'e' ) );
	writer.AddBlock( "RERL", {}, false );
	// Callers ask this copy for DataOffset to learn where a block landed in the built bytes, so
	// they need not repeat the writer's layout rules.
	if ( pWriter )
		*pWriter = writer;
	return writer.Build();
}

// A file system that records the byte limit of every whole-file read and, when
// asked, hands the bytes over in memory of exactly their size, so that a read
// past them is caught by the sanitizer build.
class CCountingFileSystem final : public CHostFileSystem
{
public:
	using CHostFileSystem::CHostFileSystem;
	// The limit noted is the one asked for, not the number of bytes delivered, so a test can see
	// how much the header reader wanted even from a tiny file.
	bool ReadFile( const char *pFileName, const char *pPathID, CUtlBuffer &buf, int nMaxBytes, int nStartingByte,
		FSAllocFunc_t pfnAlloc ) override
	{
		// Noted before the read is tried, so failed reads count as well.
		m_Reads.push_back( nMaxBytes );
		if ( !m_bExactMemory )
			return CHostFileSystem::ReadFile( pFileName, pPathID, buf, nMaxBytes, nStartingByte, pfnAlloc );
		// Reading into a scratch buffer first gives the byte count, which the exact-size
		// allocation below needs.
		CUtlBuffer whole;
		// The caller's buffer has its memory replaced below, which would drop earlier content, so
		// a buffer that already holds something is refused.
		if ( !CHostFileSystem::ReadFile( pFileName, pPathID, whole, nMaxBytes, nStartingByte, pfnAlloc ) || buf.TellPut() != 0 )
			return false;
		int nBytes = whole.TellPut();
		void *pExact = g_pMemAlloc->Alloc( size_t( nBytes ) );
		// Skipped for an empty file, because memcpy must not be given a null pointer even for zero
		// bytes.
		if ( nBytes )
			memcpy( pExact, whole.Base(), size_t( nBytes ) );
		// Size and put position are both nBytes, so there is no slack behind the data. The block
		// now goes with the buffer and is not freed here.
		buf.AssumeMemory( pExact, nBytes, nBytes );
		return true;
	}
	std::vector<int> m_Reads;
	bool m_bExactMemory = false;
};
} // namespace

TEST( ResourceFileHeader, BlockLookupsTakeTheFirstEntryOfACode )
{
	CHostResourceFileWriter writer;
	// Block 1 is the 100-byte DATA and block 2 the 4-byte one, so a size of 100 below proves that
	// the earlier entry wins.
	std::vector<uint8_t> file = FourBlockFile( &writer );
	const ResourceFileHeader_t *pHeader = HeaderOf( file );
	const ResourceBlockEntry_t *pData = ResourceFileHeader_t::FindBlock( pHeader, RESOURCE_BLOCK_DATA );
	ASSERT_NE( pData, nullptr );
	EXPECT_EQ( pData->m_nSize, 100u );
	EXPECT_EQ( ResourceFileHeader_t::GetBlockData( pHeader, RESOURCE_BLOCK_DATA ), file.data() + writer.DataOffset( 1 ) );
	EXPECT_TRUE( ResourceFileHeader_t::HasBlock( pHeader, RESOURCE_BLOCK_RERL ) );
	EXPECT_EQ( ResourceFileHeader_t::GetBlockData( pHeader, RESOURCE_BLOCK_RERL ), nullptr );   // offset 0
	EXPECT_FALSE( ResourceFileHeader_t::HasBlock( pHeader, MakeResourceBlockType( "XTRA" ) ) );
	// A null header is accepted and simply has no blocks.
	EXPECT_FALSE( ResourceFileHeader_t::HasBlock( nullptr, RESOURCE_BLOCK_DATA ) );
	// The code lies in the entry as its four letters in reading order, so it can be compared with
	// text byte by byte.
	EXPECT_EQ( memcmp( &pData->m_nBlockType, "DATA", 4 ), 0 );

	// Byte 8 holds the table offset and byte 12 the entry count. Each damage alone must make the
	// header look as if it had no blocks.
	struct Damage_t
	{
		const char *what;
		size_t at;
		uint32_t value;
	} noBlocks[] = { { "header version 11", 4, 0x0000000b }, { "count 0", 12, 0 }, { "count -1", 12, 0xffffffff }, { "no table", 8, 0 } };
	for ( const Damage_t &d : noBlocks )
	{
		std::vector<uint8_t> damaged = file;
		// The version takes only bytes 4 and 5; a 32-bit write would change bytes 6 and 7 too, and
		// the case would no longer test the version alone.
		if ( d.at == 4 )
			damaged[4] = 11, damaged[5] = 0;
		else
			Put32( damaged, d.at, d.value );
		// NTRO is the first entry of the intact file, so only the damage can explain that it is
		// not found.
		EXPECT_FALSE( ResourceFileHeader_t::HasBlock( HeaderOf( damaged ), RESOURCE_BLOCK_NTRO ) ) << d.what;
	}
}

TEST( ResourceFileHeader, CompletenessCountsOneEntryPastTheTableAndTheWantedBlocks )
{
	std::vector<uint8_t> file( 16, 0 );
	file[4] = 12;
	Put32( file, 8, 8 );   // table at 16
	Put32( file, 12, 1 );
	uint32_t nNeeded = 0;
	// With 8 bytes held, the table offset and count are not there yet, so the answer can only ask
	// for the 16-byte header.
	EXPECT_FALSE( ResourceFileHeader_t::IsDataComplete( HeaderOf( file ), 8, nullptr, 0, &nNeeded ) );
	EXPECT_EQ( nNeeded, 16u );
	EXPECT_FALSE( ResourceFileHeader_t::IsDataComplete( HeaderOf( file ), 16, nullptr, 0, &nNeeded ) );
	EXPECT_EQ( nNeeded, 40u );   // 16 + 2 x 12

	CHostResourceFileWriter writer;
	std::vector<uint8_t> four = FourBlockFile( &writer );
	// XTRA is absent and RERL has no data. Neither may raise the byte count or keep the file from
	// being complete.
	const uint32_t wanted[] = { RESOURCE_BLOCK_NTRO, RESOURCE_BLOCK_DATA, MakeResourceBlockType( "XTRA" ), RESOURCE_BLOCK_RERL };
	// The end of the first DATA block decides: NTRO lies before it, and the second DATA block is
	// not counted although its entry has the same code.
	uint32_t nDataEnd = writer.DataOffset( 1 ) + 100;
	EXPECT_FALSE( ResourceFileHeader_t::IsDataComplete( HeaderOf( four ), nDataEnd - 1, wanted, 4, &nNeeded ) );
	EXPECT_EQ( nNeeded, nDataEnd );
	EXPECT_TRUE( ResourceFileHeader_t::IsDataComplete( HeaderOf( four ), nDataEnd, wanted, 4, &nNeeded ) );
	const uint32_t onlyAbsent[] = { MakeResourceBlockType( "XTRA" ), RESOURCE_BLOCK_RERL };
	// Four entries and the one extra make 16 + 60 = 76 bytes. With no wanted data to wait for,
	// that is enough.
	EXPECT_TRUE( ResourceFileHeader_t::IsDataComplete( HeaderOf( four ), 16 + 5 * 12, onlyAbsent, 2, &nNeeded ) );
}

TEST( ResourceFileHeader, ValidateRefusesTablesAndBlocksOutsideTheBytesHeld )
{
	CHostResourceFileWriter writer;
	std::vector<uint8_t> file = FourBlockFile( &writer );
	PlinTest_CaptureLog( true );
	EXPECT_TRUE( ResourceFileHeader_t::Validate( HeaderOf( file ), file.size(), file.size(), "good" ) );
	EXPECT_EQ( PlinTest_TakeLogText(), "" );

	// Within an entry the data offset is at +4 and the size at +8. The offset counts from its own
	// field, so a negative one reaches back before the file, while a size is judged from where the
	// data starts.
	uint32_t nDataEntry = CHostResourceFileWriter::EntryOffset( 1 );
	struct Damage_t
	{
		const char *what;
		size_t at;
		uint32_t value;
	} damage[] = {
		{ "table past the end", 8, 0x7ffffff0 },
		{ "table before the header", 8, uint32_t( -100 ) },
		{ "table inside the header", 8, 0 + 4 },
		{ "table off its alignment", 8, 8 + 1 },   // found by fuzzing
		{ "count past the end", 12, 0x7fffffff },
		{ "block past the end", nDataEntry + 4, 0x7ffffff0 },
		{ "block before the file", nDataEntry + 4, uint32_t( -4000 ) },
		{ "size past the end", nDataEntry + 8, 0xffffffff },
		{ "size one byte too many", nDataEntry + 8, uint32_t( file.size() - writer.DataOffset( 1 ) + 1 ) },
	};
	for ( const Damage_t &d : damage )
	{
		// A fresh copy for each row keeps one damage from hiding behind another.
		std::vector<uint8_t> damaged = file;
		Put32( damaged, d.at, d.value );
		EXPECT_FALSE( ResourceFileHeader_t::Validate( HeaderOf( damaged ), damaged.size(), damaged.size(), "bad.ktex_c" ) ) << d.what;
		std::vector<PlinTestLogLine_t> log = PlinTest_TakeLog();
		// Exactly one line per refusal, which also relies on TakeLog emptying the log each round.
		// ASSERT guards the access to log[0] below.
		ASSERT_EQ( log.size(), 1u ) << d.what;
		EXPECT_EQ( log[0].channel, "TypeManager" );
		EXPECT_EQ( log[0].severity, 2 );
		EXPECT_NE( log[0].text.find( "\"bad.ktex_c\" is damaged" ), std::string::npos ) << log[0].text;
	}
	EXPECT_FALSE( ResourceFileHeader_t::Validate( HeaderOf( file ), 15, 15, "short" ) );
	// Only a part held: the table must be there, the blocks within the file.
	EXPECT_TRUE( ResourceFileHeader_t::Validate( HeaderOf( file ), 16 + 4 * 12, file.size(), "part" ) );
	// One entry of the four is not held, so the table cannot be checked in full and the header is
	// refused.
	EXPECT_FALSE( ResourceFileHeader_t::Validate( HeaderOf( file ), 16 + 3 * 12, file.size(), "part" ) );
	PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
}

// Installs a counting file system as the global one that the header reader goes through, rooted in
// a directory of its own for each test.
class ResourceHeaderReadTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_pFileSystem = new CCountingFileSystem( m_Dir.Path().c_str() );
		g_pFullFileSystem = m_pFileSystem;
	}
	void TearDown() override
	{
		// Cleared before the delete so that the global never points to a destroyed object. The
		// member keeps ownership, so a test may null the global itself.
		g_pFullFileSystem = nullptr;
		delete m_pFileSystem;
	}
	// Uses EXPECT because ASSERT cannot be used in a function that returns a value.
	std::string Write( const char *pszName, const std::vector<uint8_t> &bytes )
	{
		std::string path = m_Dir.Path() + "/" + pszName;
		EXPECT_TRUE( HostWriteFile( path, bytes ) );
		return path;
	}

	CScopedTempDir m_Dir;
	CCountingFileSystem *m_pFileSystem = nullptr;
};

TEST_F( ResourceHeaderReadTest, ReadsTheFirstPartThenWhatTheWantedBlockNeeds )
{
	// A block whose data ends at byte 30,000 of a 40,000-byte file: NTRO at 48
	// (16 bytes), DATA from 64 to 30,000.
	std::vector<uint8_t> file( 40000, 0 );
	file[4] = 12;
	Put32( file, 8, 8 );
	Put32( file, 12, 2 );
	memcpy( file.data() + 16, "NTRO", 4 );
	// The field at byte 20 must lead to byte 48, so it holds 28; the DATA field at 32 likewise
	// holds 32 to reach 64.
	Put32( file, 20, 48 - 20 );
	Put32( file, 24, 16 );
	memcpy( file.data() + 28, "DATA", 4 );
	Put32( file, 32, 64 - 32 );
	Put32( file, 36, 30000 - 64 );
	// The pattern changes from byte to byte, so data put at the wrong place by the second read
	// would fail the comparison.
	for ( size_t i = 64; i < file.size(); ++i )
		file[i] = uint8_t( i * 7 );
	std::string path = Write( "big.ktex_c", file );

	const uint32_t wanted[] = { RESOURCE_BLOCK_NTRO, RESOURCE_BLOCK_DATA };
	CUtlBuffer buf;
	// Old content must be gone afterwards: the put position is expected to be 30,000 and not
	// 30,003.
	buf.Put( "old", 3 );
	EXPECT_TRUE( LoadAndValidateResourceHeader( path.c_str(), buf, wanted, 2 ) );
	// The first 25,600 bytes hold the table, which shows that DATA ends at 30,000. The second
	// limit is that whole length, not the 4,400 bytes still lacking, and stays below the file's
	// 40,000.
	EXPECT_EQ( m_pFileSystem->m_Reads, ( std::vector<int>{ 25600, 30000 } ) );
	EXPECT_EQ( buf.TellPut(), 30000 );
	EXPECT_EQ( memcmp( buf.Base(), file.data(), 30000 ), 0 );
}

TEST_F( ResourceHeaderReadTest, FailsOnFilesThatCannotGiveWhatTheyAnnounce )
{
	std::vector<uint8_t> good = FourBlockFile();
	std::vector<uint8_t> v11 = good;
	v11[4] = 11;
	// A file that ends right after its table: the completeness check wants one entry more.
	std::vector<uint8_t> tableOnly( 16 + 12, 0 );
	// The file has 28 bytes, while one entry and the extra one need 16 + 24 = 40.
	tableOnly[4] = 12;
	Put32( tableOnly, 8, 8 );
	Put32( tableOnly, 12, 1 );
	memcpy( tableOnly.data() + 16, "DATA", 4 );
	// A block that claims to end near 4 GiB.
	std::vector<uint8_t> huge = good;
	Put32( huge, CHostResourceFileWriter::EntryOffset( 1 ) + 8, 0xfffffff0 );
	// A table that would start before the file.
	std::vector<uint8_t> before = good;
	Put32( before, 8, uint32_t( -64 ) );

	struct Case_t
	{
		const char *name;
		std::vector<uint8_t> bytes;
		// One read for every case: a file must be refused on its first part, without a second read
		// sized by what it claims.
		size_t reads;
	} cases[] = {
		{ "v11.ktex_c", v11, 1 },
		{ "tableonly.ktex_c", tableOnly, 1 },
		{ "huge.ktex_c", huge, 1 },
		{ "before.ktex_c", before, 1 },
		{ "short.ktex_c", { 1, 2, 3, 4, 5, 6, 7, 8 }, 1 },
		{ "empty.ktex_c", {}, 1 },
	};
	const uint32_t wanted[] = { RESOURCE_BLOCK_NTRO, RESOURCE_BLOCK_DATA };
	PlinTest_CaptureLog( true );
	for ( const Case_t &c : cases )
	{
		// All cases share one file system, so earlier reads must be dropped before counting.
		m_pFileSystem->m_Reads.clear();
		CUtlBuffer buf;
		EXPECT_FALSE( LoadAndValidateResourceHeader( Write( c.name, c.bytes ).c_str(), buf, wanted, 2 ) ) << c.name;
		EXPECT_EQ( m_pFileSystem->m_Reads.size(), c.reads ) << c.name;
		// A limit above the first part would mean that an announced size, such as the one near 4
		// GiB, had reached the read call.
		for ( int n : m_pFileSystem->m_Reads )
			EXPECT_LE( n, 25600 ) << c.name;
	}
	CUtlBuffer buf;
	EXPECT_TRUE( LoadAndValidateResourceHeader( Write( "good.ktex_c", good ).c_str(), buf, wanted, 2 ) );
	EXPECT_FALSE( LoadAndValidateResourceHeader( ( m_Dir.Path() + "/absent.ktex_c" ).c_str(), buf, wanted, 2 ) );
	g_pFullFileSystem = nullptr;
	EXPECT_FALSE( LoadAndValidateResourceHeader( "good.ktex_c", buf, wanted, 2 ) );
	// Searches instead of comparing, since the log was captured through all the cases above and
	// may hold their messages too.
	EXPECT_NE( PlinTest_TakeLogText().find( "WARNING: LoadAndValidateResourceHeader - FileSystem not initialized!" ), std::string::npos );
	PlinTest_CaptureLog( false );
}

TEST_F( ResourceHeaderReadTest, AFileShorterThanItsHeaderIsRefusedWithoutReadingPastIt )
{
	// The version lies at bytes 4 and 5: a four-byte file must be refused before it is read.
	m_pFileSystem->m_bExactMemory = true;
	const uint32_t wanted[] = { RESOURCE_BLOCK_NTRO, RESOURCE_BLOCK_DATA };
	// Covers every length from empty to one byte under the header, each in a block of just that
	// size.
	for ( size_t n = 0; n < sizeof( ResourceFileHeader_t ); ++n )
	{
		std::vector<uint8_t> bytes( n, 12 );
		CUtlBuffer buf;
		EXPECT_FALSE( LoadAndValidateResourceHeader( Write( "short.ktex_c", bytes ).c_str(), buf, wanted, 2 ) ) << n;
	}
	// The same file system serves a whole file as before.
	CUtlBuffer buf;
	// Without one success in this mode, the loop above would also pass if exact-size reads always
	// failed.
	EXPECT_TRUE( LoadAndValidateResourceHeader( Write( "good.ktex_c", FourBlockFile() ).c_str(), buf, wanted, 2 ) );
}
