// The file-backed stream buffer over real files of a temporary directory,
// through the host's file system as the module reaches it.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/filesystem.h"
#include "host/kanvahost.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlstreambuffer.h"
#include "tests/common/scopedtempdir.h"
#include "tests/common/virtualslot.h"

namespace
{
// The i / 251 term shifts the sequence by one every 251 bytes, so data 256 or 65536 bytes apart
// does not repeat. Pattern( 0 ) is 0, Pattern( 256 ) is 1 and Pattern( 65536 ) is 5, so a byte
// taken from the wrong window shows up as a mismatch.
unsigned char Pattern( int i )
{
	return (unsigned char)( ( i * 7 + i / 251 ) & 0xFF );
}

// The host's file system, recording the byte counts the stream asks for.
class CRecordingFileSystem final : public CHostFileSystem
{
public:
	using CHostFileSystem::CHostFileSystem;
	int Read( void *pOutput, int nSize, FileHandle_t file ) override
	{
		// Records the size asked for, before the call is forwarded, so a read that fails or comes
		// up short is still listed with its full request.
		m_Reads.push_back( nSize );
		return CHostFileSystem::Read( pOutput, nSize, file );
	}
	int Write( const void *pInput, int nSize, FileHandle_t file ) override
	{
		m_Writes.push_back( nSize );
		return CHostFileSystem::Write( pInput, nSize, file );
	}
	std::vector<int> m_Reads, m_Writes;
};

// Puts a recording file system, rooted in a fresh temporary directory, behind g_pFullFileSystem
// for the length of one test. Streams are locals of the test bodies, so their destructors run
// before TearDown deletes the file system. The file helpers below go to the disk directly and
// neither appear in the recorded sizes nor suffer the failures a test switches on.
class StreamBufferTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE( m_TempDir.IsValid() );
		m_Dir = m_TempDir.Path();
		m_pFS = new CRecordingFileSystem( m_Dir.c_str() );
		// Converted to IFileSystem first, because the pointer that CreateInterface returns is cast
		// back to exactly that type below.
		KanvaHost::RegisterInterface( "KFileSystem017", static_cast<IFileSystem *>( m_pFS ) );
		m_pSaved = g_pFullFileSystem;
		g_pFullFileSystem = static_cast<IFileSystem *>( KanvaHost::CreateInterface( "KFileSystem017", nullptr ) );
	}
	void TearDown() override
	{
		// The global and the registration are cleared of the object before it is deleted, so
		// neither is left pointing at freed memory.
		g_pFullFileSystem = m_pSaved;
		KanvaHost::RegisterInterface( "KFileSystem017", nullptr );
		delete m_pFS;
	}

	std::string PathOf( const std::string &name ) const { return m_Dir + "/" + name; }
	void WriteFile( const std::string &name, const std::string &content ) const
	{
		// The stream is a temporary: it is flushed and closed at the end of this statement, so the
		// content is on the disk when the function returns.
		std::ofstream( PathOf( name ), std::ios::binary ) << content;
	}
	void WritePatternFile( const std::string &name, int nSize ) const
	{
		std::string content( size_t( nSize ), 0 );
		for ( int i = 0; i < nSize; ++i )
			content[size_t( i )] = char( Pattern( i ) );
		WriteFile( name, content );
	}
	// A file that cannot be opened reads as an empty string; Exists tells a missing file from an
	// empty one.
	std::string ReadFile( const std::string &name ) const
	{
		std::ifstream in( PathOf( name ), std::ios::binary );
		return std::string( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
	}
	bool Exists( const std::string &name ) const { return std::filesystem::exists( PathOf( name ) ); }
	// Counts directories as well as files, at any depth. Tests use it to notice a temporary file
	// left beside the saved one.
	int EntryCount() const
	{
		int n = 0;
		for ( auto &entry : std::filesystem::recursive_directory_iterator( m_Dir ) )
		{
			(void)entry;
			++n;
		}
		return n;
	}

	CScopedTempDir m_TempDir{ "kanva_stream" };
	std::string m_Dir;
	CRecordingFileSystem *m_pFS = nullptr;
	IFileSystem *m_pSaved = nullptr;
};
} // namespace

TEST_F( StreamBufferTest, FileSystemSlotsSitWhereTheHostHasThem )
{
	IFileSystem *pFull = g_pFullFileSystem;
	IBaseFileSystem *pBase = pFull;
	// Slots are counted in the table of the pointer that is passed, so the open call goes through
	// pFull and the calls on a handle go through pBase. Were the two addresses equal, the calls
	// below could not tell the tables apart.
	ASSERT_NE( static_cast<void *>( pBase ), static_cast<void *>( pFull ) );   // the second base

	using OpenFn = FileHandle_t( const char *, const char *, unsigned, const char * );
	using ReadFn = int( void *, int, FileHandle_t );
	using WriteFn = int( const void *, int, FileHandle_t );
	using CloseFn = void( FileHandle_t );
	using SeekFn = void( FileHandle_t, int, FileSystemSeek_t );
	using TellFn = unsigned( FileHandle_t );

	FileHandle_t h = CallVirtualSlot<OpenFn>( pFull, 78, "slots.bin", "wb", 0u, nullptr );
	ASSERT_NE( h, nullptr );
	EXPECT_EQ( CallVirtualSlot<WriteFn>( pBase, 1, "abcdef", 6, h ), 6 );
	CallVirtualSlot<CloseFn>( pBase, 3, h );
	EXPECT_EQ( ReadFile( "slots.bin" ), "abcdef" );

	h = CallVirtualSlot<OpenFn>( pFull, 78, "slots.bin", "rb", 0u, "" );
	ASSERT_NE( h, nullptr );
	// Slot 6 has the same signature as the tell in slot 5, but gives the file's size: 6, although
	// nothing has been read yet.
	EXPECT_EQ( CallVirtualSlot<TellFn>( pBase, 6, h ), 6u );
	CallVirtualSlot<SeekFn>( pBase, 4, h, 2, FILESYSTEM_SEEK_HEAD );
	EXPECT_EQ( CallVirtualSlot<TellFn>( pBase, 5, h ), 2u );
	char got[8] = {};
	// From position 2 only 4 of the 6 bytes remain, so a read of 8 returns 4. The zeroed array
	// supplies the terminator for the string comparison.
	EXPECT_EQ( CallVirtualSlot<ReadFn>( pBase, 0, got, 8, h ), 4 );
	EXPECT_STREQ( got, "cdef" );
	CallVirtualSlot<CloseFn>( pBase, 3, h );
	EXPECT_EQ( m_pFS->OpenHandleCount(), 0 );
}

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

TEST_F( StreamBufferTest, ReadsAFileWindowByWindow )
{
	WritePatternFile( "big.bin", 100000 );
	CUtlStreamBuffer buf( "big.bin", nullptr, CUtlBuffer::READ_ONLY );
	ASSERT_TRUE( buf.IsOpen() );
	EXPECT_EQ( buf.TellMaxPut(), 100000 );
	// Opening already reads the first window of 65536 bytes.
	EXPECT_EQ( m_pFS->m_Reads, std::vector<int>{ 65536 } );

	for ( int i = 0; i < 65536; ++i )
		ASSERT_EQ( (unsigned char)buf.GetChar(), Pattern( i ) ) << i;
	EXPECT_EQ( m_pFS->m_Reads.size(), 1u );
	// The first byte past the window causes the second read, which asks only for what the file has
	// left: 100000 - 65536 = 34464.
	EXPECT_EQ( (unsigned char)buf.GetChar(), Pattern( 65536 ) );
	EXPECT_EQ( m_pFS->m_Reads, ( std::vector<int>{ 65536, 34464 } ) );
	for ( int i = 65537; i < 100000; ++i )
		ASSERT_EQ( (unsigned char)buf.GetChar(), Pattern( i ) ) << i;
	// Reading exactly to the end is no error; only the next read, which returns 0, makes the
	// stream invalid.
	EXPECT_TRUE( buf.IsValid() );
	EXPECT_EQ( buf.GetChar(), 0 );
	EXPECT_FALSE( buf.IsValid() );
}

TEST_F( StreamBufferTest, ReadsThatStraddleTheWindowKeepTheirBytes )
{
	WritePatternFile( "odd.bin", 150001 );
	CUtlStreamBuffer buf( "odd.bin", nullptr, CUtlBuffer::READ_ONLY );
	unsigned char chunk[3];
	int nPos = 0;
	// 65536 is not a multiple of 3, so the read at 65535 takes one byte from the first window and
	// two from the next. The loop ends at 150000, where one byte is left and a read of 3 fails.
	while ( buf.Get( chunk, 3 ) )
	{
		for ( int i = 0; i < 3; ++i )
			ASSERT_EQ( chunk[i], Pattern( nPos + i ) ) << nPos;
		nPos += 3;
	}
	EXPECT_EQ( nPos, 150000 );
	EXPECT_EQ( buf.TellGet(), 150000 );
	// The failed read consumed nothing, and a seek to the same place is enough to make the last
	// byte readable.
	buf.SeekGet( CUtlBuffer::SEEK_CURRENT, 0 );
	EXPECT_EQ( (unsigned char)buf.GetChar(), Pattern( 150000 ) );

	// A read larger than the window grows it.
	CUtlStreamBuffer whole( "odd.bin", nullptr, CUtlBuffer::READ_ONLY );
	std::vector<unsigned char> all( 150001 );
	ASSERT_TRUE( whole.Get( all.data(), int( all.size() ) ) );
	for ( int i = 0; i < 150001; ++i )
		ASSERT_EQ( all[size_t( i )], Pattern( i ) ) << i;
}

TEST_F( StreamBufferTest, SeeksAndAStartOffsetUseFilePositions )
{
	WritePatternFile( "seek.bin", 100000 );
	CUtlStreamBuffer buf( "seek.bin", nullptr, CUtlBuffer::READ_ONLY, false, 0, 70000 );
	EXPECT_EQ( buf.TellGet(), 70000 );
	EXPECT_EQ( buf.GetOffset(), 70000 );
	// The first read starts at the offset, not at the head of the file: 100000 - 70000 = 30000
	// bytes.
	EXPECT_EQ( m_pFS->m_Reads, std::vector<int>{ 30000 } );
	EXPECT_EQ( (unsigned char)buf.GetChar(), Pattern( 70000 ) );

	struct Case_t
	{
		int type, offset, expectGet;
	};
	// The order matters, since SEEK_CURRENT starts from the case before it: SEEK_TAIL 65536 lands
	// on 100000 - 65536 = 34464, and moving by -34464 from there gives 0.
	const Case_t seeks[] = {
		{ CUtlBuffer::SEEK_HEAD, 10, 10 },
		{ CUtlBuffer::SEEK_HEAD, 99999, 99999 },
		{ CUtlBuffer::SEEK_TAIL, 65536, 34464 },
		{ CUtlBuffer::SEEK_CURRENT, -34464, 0 },
		{ CUtlBuffer::SEEK_HEAD, 65536, 65536 },
	};
	for ( const Case_t &s : seeks )
	{
		buf.SeekGet( s.type, s.offset );
		ASSERT_EQ( buf.TellGet(), s.expectGet );
		EXPECT_EQ( (unsigned char)buf.GetChar(), Pattern( s.expectGet ) ) << s.expectGet;
		// Takes back the byte just read, so the next case starts from expectGet and not one past
		// it.
		buf.SeekGet( CUtlBuffer::SEEK_CURRENT, -1 );
	}
	// One past the end position of 100000, so the seek itself fails.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 100001 );
	EXPECT_FALSE( buf.IsValid() );
	EXPECT_EQ( buf.GetChar(), 0 );
}

TEST_F( StreamBufferTest, AFileThatShrankUnderTheStreamFailsTheReadButKeepsTheWindowTrue )
{
	WritePatternFile( "shrink.bin", 100000 );
	CUtlStreamBuffer buf( "shrink.bin", nullptr, CUtlBuffer::READ_ONLY );
	// The stream has its first window in memory by now and still believes in 100000 bytes. The cut
	// falls exactly at the end of that window.
	std::filesystem::resize_file( PathOf( "shrink.bin" ), 65536 );
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 65530 );
	unsigned char chunk[10];
	EXPECT_FALSE( buf.Get( chunk, 10 ) );   // the last 6 bytes are kept, the rest is gone
	EXPECT_FALSE( buf.IsValid() );
	// The end moves down from 100000 to what the file really delivered.
	EXPECT_EQ( buf.TellMaxPut(), 65536 );

	// Every byte still readable is the file's own, before and after the failed read.
	for ( int nPos : { 2, 65531, 100, 65535 } )
	{
		// Each seek also clears the error of the failed read; without that GetChar would give 0,
		// which is not the pattern's value at any of these positions.
		buf.SeekGet( CUtlBuffer::SEEK_HEAD, nPos );
		EXPECT_EQ( (unsigned char)buf.GetChar(), Pattern( nPos ) ) << nPos;
	}
}

TEST_F( StreamBufferTest, DelayedReadOnlyOpenTakesTheSizeFromTheFile )
{
	WritePatternFile( "later.bin", 70000 );
	CUtlStreamBuffer buf( "later.bin", nullptr, CUtlBuffer::READ_ONLY, true );
	EXPECT_TRUE( buf.IsOpen() );
	// The size is known before any byte has been asked for, even with the open delayed.
	EXPECT_EQ( buf.TellMaxPut(), 70000 );
	// The last byte lies beyond the first 65536, so a later window has to be fetched to reach it.
	buf.SeekGet( CUtlBuffer::SEEK_HEAD, 69999 );
	EXPECT_EQ( (unsigned char)buf.GetChar(), Pattern( 69999 ) );
	EXPECT_EQ( buf.GetChar(), 0 );
	EXPECT_FALSE( buf.IsValid() );
}

TEST_F( StreamBufferTest, AFileBeyondWhatPositionsReachIsReadUpToTheirLimit )
{
	// Sparse: 4 GB and 10 bytes take no room on the disk.
	WriteFile( "huge.bin", "abc" );
	// The shift needs the 64-bit type: 1 << 32 is undefined for a 32-bit int.
	std::filesystem::resize_file( PathOf( "huge.bin" ), ( uint64_t( 1 ) << 32 ) + 10 );
	CUtlStreamBuffer buf( "huge.bin", nullptr, CUtlBuffer::READ_ONLY );
	EXPECT_EQ( buf.TellMaxPut(), INT_MAX );   // not the 10 that the low 32 bits say
	EXPECT_EQ( buf.GetChar(), 'a' );
}

TEST_F( StreamBufferTest, MissingFilesAndMissingFileSystemFailEveryOperation )
{
	{
		CUtlStreamBuffer buf( "absent.bin", nullptr, CUtlBuffer::READ_ONLY );
		EXPECT_FALSE( buf.IsOpen() );
		EXPECT_TRUE( buf.GetErrorFlags() & CUtlStreamBuffer::FILE_OPEN_ERROR );
		EXPECT_EQ( buf.GetInt(), 0 );
		// Close reports the failed open too, although there is nothing to write.
		EXPECT_FALSE( buf.Close() );
	}
	{
		// A file that is there after all: Open starts afresh.
		WriteFile( "present.bin", "xyz" );
		CUtlStreamBuffer buf( "absent.bin", nullptr, CUtlBuffer::READ_ONLY );
		buf.Open( "present.bin", nullptr, CUtlBuffer::READ_ONLY );
		EXPECT_TRUE( buf.IsValid() );
		EXPECT_EQ( buf.TellMaxPut(), 3 );
		EXPECT_EQ( buf.GetChar(), 'x' );
	}
	{
		CUtlStreamBuffer buf;
		buf.Open( "present.bin", nullptr, CUtlBuffer::READ_ONLY );
		EXPECT_EQ( buf.GetChar(), 'x' );
	}
	{
		m_pFS->FailOpens( true );
		CUtlStreamBuffer buf( "new.bin", nullptr, 0 );
		// Opens work again before the PutInt, so the refused write comes from the failure that the
		// stream remembers.
		m_pFS->FailOpens( false );
		buf.PutInt( 5 );
		EXPECT_EQ( buf.TellPut(), 0 );
		EXPECT_FALSE( buf.Close() );
		EXPECT_FALSE( Exists( "new.bin" ) );
	}
	{
		PlinTest_CaptureLog( true );
		// Stays null until TearDown restores the saved pointer, so this block has to be the last
		// one in the test.
		g_pFullFileSystem = nullptr;
		CUtlStreamBuffer buf( "present.bin", nullptr, CUtlBuffer::READ_ONLY );
		EXPECT_FALSE( buf.IsOpen() );
		EXPECT_EQ( buf.GetChar(), 0 );
		EXPECT_FALSE( PlinTest_TakeLogText().empty() );
		PlinTest_CaptureLog( false );
	}
}

TEST_F( StreamBufferTest, TextModeIsRefused )
{
	PlinTest_CaptureLog( true );
	WriteFile( "text.txt", "12 34" );
	CUtlStreamBuffer buf( "text.txt", nullptr, CUtlBuffer::TEXT_BUFFER | CUtlBuffer::READ_ONLY );
	CUtlStreamBuffer writer( "text_out.txt", nullptr, CUtlBuffer::TEXT_BUFFER );
	std::string log = PlinTest_TakeLogText();
	PlinTest_CaptureLog( false );
	EXPECT_NE( log.find( "CUtlStreamBuffer does not support TEXT_BUFFER's use CUtlBuffer\n" ), std::string::npos );
	// Neither the reader nor the writer got as far as opening a file.
	EXPECT_EQ( m_pFS->OpenHandleCount(), 0 );
	EXPECT_EQ( buf.GetInt(), 0 );
	buf.PutString( "x" );
	EXPECT_EQ( buf.TellPut(), 0 );
	EXPECT_FALSE( buf.IsOpen() );

	writer.PutString( "abc" );
	EXPECT_EQ( writer.TellPut(), 0 );
	EXPECT_FALSE( writer.Close() );
	EXPECT_FALSE( Exists( "text_out.txt" ) );
}

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

TEST_F( StreamBufferTest, WritesTheFileInPiecesAndTheRestOnClose )
{
	CUtlStreamBuffer buf( "out.bin", nullptr, 0 );
	for ( int i = 0; i < 200000; ++i )
		buf.PutUnsignedChar( Pattern( i ) );
	// Full windows are written as they fill: 3 * 65536 = 196608 bytes are out, and the remaining
	// 3392 wait for Close.
	EXPECT_EQ( m_pFS->m_Writes, ( std::vector<int>{ 65536, 65536, 65536 } ) );
	EXPECT_TRUE( buf.Close() );
	EXPECT_EQ( m_pFS->m_Writes.back(), 200000 - 3 * 65536 );
	std::string content = ReadFile( "out.bin" );
	ASSERT_EQ( content.size(), 200000u );
	for ( int i = 0; i < 200000; ++i )
		ASSERT_EQ( (unsigned char)content[size_t( i )], Pattern( i ) ) << i;
	// The finished file is the only entry, so no temporary file remains.
	EXPECT_EQ( EntryCount(), 1 );
	// Closing again writes nothing more.
	EXPECT_TRUE( buf.Close() );
	EXPECT_EQ( m_pFS->m_Writes.size(), 4u );
}

TEST_F( StreamBufferTest, SeekingBackToFillAHeader )
{
	CUtlStreamBuffer buf( "header.bin", nullptr, 0 );
	buf.PutInt( 0 );
	for ( int i = 0; i < 100000; ++i )
		buf.PutUnsignedChar( Pattern( i ) );
	// The window holding the header was filled and left long ago, so this goes back to a part of
	// the file outside the current window.
	buf.SeekPut( CUtlBuffer::SEEK_HEAD, 0 );
	buf.PutInt( int( 0xAABBCCDD ) );
	EXPECT_TRUE( buf.Close() );
	std::string content = ReadFile( "header.bin" );
	// Rewriting the first 4 bytes must not cut off what follows: 4 + 100000 bytes remain.
	ASSERT_EQ( content.size(), 100004u );
	// The integer is stored with its low byte first.
	EXPECT_EQ( (unsigned char)content[0], 0xDD );
	EXPECT_EQ( (unsigned char)content[3], 0xAA );
	for ( int i = 0; i < 100000; ++i )
		ASSERT_EQ( (unsigned char)content[size_t( i ) + 4], Pattern( i ) ) << i;
}

TEST_F( StreamBufferTest, WritesThatWouldPassTwoGigabytesFail )
{
	std::vector<unsigned char> bytes( 65536, 'x' );
	{
		// A seek to near the limit: the window there would reach past it.
		CUtlStreamBuffer buf( "far.bin", nullptr, 0 );
		buf.SeekPut( CUtlBuffer::SEEK_HEAD, INT_MAX - 100 );
		buf.Put( bytes.data(), 200 );
		EXPECT_TRUE( buf.GetErrorFlags() & CUtlBuffer::PUT_OVERFLOW );
		// The put is refused as a whole: the position does not move, although the first 100 bytes
		// would have been below the limit.
		EXPECT_EQ( buf.TellPut(), INT_MAX - 100 );
		EXPECT_FALSE( buf.Close() );
	}
	{
		// A window that ends just below the limit fills up; the next one would not fit.
		// (Sparse: the file takes the room of the bytes written.)
		const int nStart = INT_MAX - 65536 - 10;
		CUtlStreamBuffer buf( "far2.bin", nullptr, 0 );
		buf.SeekPut( CUtlBuffer::SEEK_HEAD, nStart );
		buf.Put( bytes.data(), 65536 );
		// nStart + 65536 is INT_MAX - 10, so this put is accepted in full and leaves 10 positions
		// below the limit.
		EXPECT_EQ( buf.TellPut(), INT_MAX - 10 );
		buf.Put( bytes.data(), 20 );
		EXPECT_TRUE( buf.GetErrorFlags() & CUtlBuffer::PUT_OVERFLOW );
		EXPECT_EQ( buf.TellPut(), INT_MAX - 10 );
		EXPECT_FALSE( buf.Close() );
	}
}

TEST_F( StreamBufferTest, DelayedOpenCreatesTheFileOnlyWhenSomethingIsWritten )
{
	{
		CUtlStreamBuffer buf( "empty.bin", nullptr, 0, true );
		EXPECT_TRUE( buf.IsOpen() );
		EXPECT_EQ( m_pFS->OpenHandleCount(), 0 );
		// Nothing was written, so closing without ever creating a file counts as success.
		EXPECT_TRUE( buf.Close() );
		EXPECT_FALSE( buf.IsOpen() );
	}
	EXPECT_FALSE( Exists( "empty.bin" ) );
	EXPECT_EQ( EntryCount(), 0 );

	{
		CUtlStreamBuffer buf( "small.bin", nullptr, 0, true );
		buf.PutString( "hello" );
		// The bytes are still in memory; the destructor at the end of this block creates the file
		// and writes them.
		EXPECT_EQ( m_pFS->OpenHandleCount(), 0 );
	}
	// PutString stores the terminator as well, hence 6 bytes for five letters.
	EXPECT_EQ( ReadFile( "small.bin" ), std::string( "hello", 6 ) );
}

TEST_F( StreamBufferTest, PathIdsSelectTheirDirectory )
{
	std::filesystem::create_directory( PathOf( "mod" ) );
	m_pFS->AddSearchPath( "MOD", PathOf( "mod" ).c_str() );
	{
		CUtlStreamBuffer buf( "a.bin", "MOD", 0 );
		// The end of the block closes the stream, which puts the file in place before it is looked
		// for and read back.
		buf.PutInt( 1 );
	}
	EXPECT_TRUE( Exists( "mod/a.bin" ) );
	EXPECT_FALSE( Exists( "a.bin" ) );
	CUtlStreamBuffer in( "a.bin", "MOD", CUtlBuffer::READ_ONLY );
	EXPECT_EQ( in.GetInt(), 1 );
}

//-----------------------------------------------------------------------------
// Failed saves
//-----------------------------------------------------------------------------

TEST_F( StreamBufferTest, AFailedSaveIsReportedAndKeepsThePreviousFile )
{
	struct Case_t
	{
		const char *name;
		int nBytes;           // written by the caller
		int64_t nFailAfter;   // bytes the file system takes before writes come up short
	};
	// With windows of 65536 bytes, the first case fails in its second flush, which would reach
	// 131072. In the second no window fills, so only Close writes. In the third the first flush
	// succeeds and Close gets 10 of its last 4464 bytes through.
	const Case_t cases[] = {
		{ "while flushing a full window", 200000, 100000 },
		{ "in the final write of Close", 1000, 0 },
		{ "in the final write, part-way", 70000, 65536 + 10 },
	};
	for ( const Case_t &c : cases )
	{
		WriteFile( "keep.bin", "old contents" );
		m_pFS->FailWritesAfter( c.nFailAfter );
		CUtlStreamBuffer buf( "keep.bin", nullptr, 0 );
		for ( int i = 0; i < c.nBytes; ++i )
			buf.PutUnsignedChar( Pattern( i ) );
		EXPECT_FALSE( buf.Close() ) << c.name;
		EXPECT_TRUE( buf.GetErrorFlags() & CUtlStreamBuffer::FILE_WRITE_ERROR ) << c.name;
		// A negative count turns the failure off; otherwise it would carry over to the save after
		// the loop.
		m_pFS->FailWritesAfter( -1 );
		// The new bytes never reach the file under its own name unless the whole save succeeds.
		EXPECT_EQ( ReadFile( "keep.bin" ), "old contents" ) << c.name;
		EXPECT_EQ( EntryCount(), 1 ) << c.name;   // no temporary file left behind
	}

	// The same save without the failure replaces the file.
	CUtlStreamBuffer buf( "keep.bin", nullptr, 0 );
	buf.PutString( "new" );
	EXPECT_EQ( ReadFile( "keep.bin" ), "old contents" );   // not before the close
	EXPECT_TRUE( buf.Close() );
	EXPECT_EQ( ReadFile( "keep.bin" ), std::string( "new", 4 ) );
	EXPECT_EQ( EntryCount(), 1 );
}

TEST_F( StreamBufferTest, BytesWithNowhereToGoAreAFailure )
{
	// Written into a stream that never had a file.
	CUtlStreamBuffer buf;
	// The put is taken into memory without complaint; the loss is reported only by Close, when
	// there is no file to write to.
	buf.PutString( "lost" );
	EXPECT_FALSE( buf.Close() );
	EXPECT_TRUE( buf.GetErrorFlags() & CUtlStreamBuffer::FILE_WRITE_ERROR );
	EXPECT_EQ( EntryCount(), 0 );
}
