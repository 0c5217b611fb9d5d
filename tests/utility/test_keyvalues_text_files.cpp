// Key-value text files through the host's file system: loading under path IDs
// and read alignments, "#include" and "#base" (and the names they may not use),
// saving with the previous file kept on failure, and UTF-16 files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plin1/ifilesystem.h"
#include "plin1/keyvalues.h"
#include "keyvalues_text_test_support.h"
#include "platform/testing/plin0_testing.h"
#include "tests/common/virtualslot.h"

using namespace kvtest;

namespace
{
class KVFiles : public TempTree
{
protected:
	void SetUp() override
	{
		TempTree::SetUp();
		PlinTest_CaptureLog( true );
	}
	void TearDown() override
	{
		PlinTest_CaptureLog( false );
		TempTree::TearDown();
	}

	// Loads a file; the log of the load (warnings of the default reporter and
	// developer messages) goes to m_Log.
	KVPtr LoadFile( const char *pszName, const char *pszPathID = nullptr, bool *pbOk = nullptr )
	{
		KVPtr kv( new KeyValues( "" ) );
		PlinTest_TakeLog();
		bool bOk = kv->LoadFromFile( Base(), pszName, pszPathID );
		m_Log = PlinTest_TakeLogText();
		if ( pbOk )
			*pbOk = bOk;
		return kv;
	}
	bool LogHas( const std::string &s ) const { return m_Log.find( s ) != std::string::npos; }

	std::string m_Log;
};
} // namespace

//-----------------------------------------------------------------------------
// Loading
//-----------------------------------------------------------------------------

TEST_F( KVFiles, LoadsUnderPathIDs )
{
	WriteFile( "mod/cfg/videodefaults.txt", "video { width 800 }" );
	WriteFile( "bin/dxsupport.cfg", "dx { level 95 }" );
	WriteFile( "plain.txt", "p { x 1 }" );

	bool bOk = false;
	KVPtr kv = LoadFile( "cfg/videodefaults.txt", "MOD", &bOk );
	EXPECT_TRUE( bOk );
	EXPECT_EQ( Picture( kv.get() ), "video{width=i:800}" );
	kv = LoadFile( "dxsupport.cfg", "EXECUTABLE_PATH", &bOk );
	EXPECT_TRUE( bOk );
	EXPECT_EQ( Picture( kv.get() ), "dx{level=i:95}" );
	kv = LoadFile( "plain.txt", nullptr, &bOk );
	EXPECT_TRUE( bOk );

	// Missing and empty files load nothing and fail.
	kv = LoadFile( "cfg/missing.txt", "MOD", &bOk );
	EXPECT_FALSE( bOk );
	WriteFile( "empty.txt", "" );
	kv = LoadFile( "empty.txt", nullptr, &bOk );
	EXPECT_FALSE( bOk );
	KVPtr none( new KeyValues( "" ) );
	EXPECT_FALSE( none->LoadFromFile( nullptr, "plain.txt" ) );
}

TEST_F( KVFiles, ReadAlignmentsAndFileLengths )
{
	// Every length near the block boundaries, under each alignment the file
	// system may report, in 8-bit text and in UTF-16 (of odd length too).
	const unsigned int alignments[] = { 0, 3, 8, 16, 512 };
	for ( unsigned int nAlignment : alignments )
	{
		m_pFS->SetReadAlignment( nAlignment );
		for ( int nPad = 0; nPad < 20; ++nPad )
		{
			std::string text = "a { v \"" + std::string( size_t( nPad ), 'x' ) + "\" }";
			WriteFile( "a.txt", text );
			bool bOk = false;
			KVPtr kv = LoadFile( "a.txt", nullptr, &bOk );
			EXPECT_TRUE( bOk ) << nAlignment << " " << nPad;
			EXPECT_EQ( strlen( kv->GetString( "v" ) ), size_t( nPad ) );

			std::vector<uint16_t> units( text.size() + 1 );
			K_UTF8ToUTF16( text.c_str(), units.data(), int( units.size() ) );
			std::string wide = "\xFF\xFE" + std::string( reinterpret_cast<const char *>( units.data() ), text.size() * 2 );
			if ( nPad & 1 )
				wide.push_back( ' ' );   // a stray last byte: the file's length is odd
			WriteFile( "w.txt", wide );
			kv = LoadFile( "w.txt", nullptr, &bOk );
			EXPECT_TRUE( bOk ) << nAlignment << " " << nPad;
			EXPECT_EQ( strlen( kv->GetString( "v" ) ), size_t( nPad ) );
		}
	}
}

//-----------------------------------------------------------------------------
// #include and #base
//-----------------------------------------------------------------------------

TEST_F( KVFiles, IncludesFollowTheRoot )
{
	WriteFile( "mod/cfg/main.txt", "#include \"one.txt\"\nmain { m 1 }\n#INCLUDE \"sub/two.txt\"\nsecond { s 2 }" );
	WriteFile( "mod/cfg/one.txt", "one { o 1 }" );
	// Names in an included file are relative to that file.
	WriteFile( "mod/cfg/sub/two.txt", "two { t 2 }\n#include \"three.txt\"" );
	WriteFile( "mod/cfg/sub/three.txt", "three { }" );

	bool bOk = false;
	KVPtr kv = LoadFile( "cfg/main.txt", "MOD", &bOk );
	EXPECT_TRUE( bOk ) << m_Log;
	EXPECT_EQ( ChainPicture( kv.get() ), "main{m=i:1} | second{s=i:2} | one{o=i:1} | two{t=i:2} | three{}" );
}

TEST_F( KVFiles, BaseFilesFillInWithoutOverwriting )
{
	WriteFile( "mod/main.txt", "#base \"base1.txt\"\n#base base2.txt\n"
							   "main { own 1 shared \"mine\" block { inner 1 } Case 1 }" );
	WriteFile( "mod/base1.txt", "b1 { shared \"base1\" from1 1 block { inner 9 extra 1 } both \"base1\" }" );
	WriteFile( "mod/base2.txt", "b2 { from2 2 both \"base2\" case 2 }" );

	bool bOk = false;
	KVPtr kv = LoadFile( "main.txt", "MOD", &bOk );
	EXPECT_TRUE( bOk ) << m_Log;
	// Keys of the including file win; an earlier base wins over a later one; the
	// merge compares names with case, so "case" joins "Case".
	EXPECT_EQ( ChainPicture( kv.get() ),
		"main{own=i:1 shared=s:mine block{inner=i:1 extra=i:1} Case=i:1 from1=i:1 both=s:base1 from2=i:2 case=i:2}" );

	// A base that cannot be loaded is a developer message, not a load error.
	WriteFile( "mod/lonely.txt", "#base \"gone.txt\"\nx { }" );
	kv = LoadFile( "lonely.txt", "MOD", &bOk );
	EXPECT_TRUE( bOk );
	EXPECT_TRUE( LogHas( "KeyValues::ParseIncludedKeys: Couldn't load included keyvalue file gone.txt\n" ) ) << m_Log;
}

TEST_F( KVFiles, IncludeNamesStayInsideTheIncludingDirectory )
{
	WriteFile( "secret.txt", "secret { key 1 }" );
	WriteFile( "mod/cfg/ok.txt", "ok { }" );
	const std::string absolute = m_Dir + "/secret.txt";
	struct Case
	{
		std::string directive;
		const char *pszReason;
	};
	const Case cases[] = {
		{ "#include \"" + absolute + "\"", "absolute file names are not allowed" },
		{ "#base \"" + absolute + "\"", "absolute file names are not allowed" },
		{ "#include \"\\\\server\\share.txt\"", "absolute file names are not allowed" },
		{ "#include \"../../secret.txt\"", "the file name leaves the including file's directory" },
		{ "#include \"..\\..\\secret.txt\"", "the file name leaves the including file's directory" },
		{ "#base \"sub/../../secret.txt\"", "the file name leaves the including file's directory" },
	};
	for ( const Case &c : cases )
	{
		WriteFile( "mod/cfg/main.txt", c.directive + "\nmain { }" );
		bool bOk = true;
		KVPtr kv = LoadFile( "cfg/main.txt", "MOD", &bOk );
		EXPECT_FALSE( bOk ) << c.directive;
		EXPECT_TRUE( LogHas( "refused: " + std::string( c.pszReason ) + " in file cfg/main.txt" ) ) << c.directive << m_Log;
		EXPECT_EQ( ChainPicture( kv.get() ), "main{}" ) << c.directive;
	}

	// Dots that stay inside the directory are ordinary names.
	WriteFile( "mod/cfg/main.txt", "#include \"./sub/../ok.txt\"\nmain { }" );
	bool bOk = false;
	KVPtr kv = LoadFile( "cfg/main.txt", "MOD", &bOk );
	EXPECT_TRUE( bOk ) << m_Log;
	EXPECT_EQ( ChainPicture( kv.get() ), "main{} | ok{}" );
}

TEST_F( KVFiles, IncludeCyclesAndDepthAreStopped )
{
	// A file that includes itself.
	WriteFile( "mod/self.txt", "#include \"./self.txt\"\nself { }" );
	bool bOk = true;
	KVPtr kv = LoadFile( "self.txt", "MOD", &bOk );
	EXPECT_FALSE( bOk );
	EXPECT_TRUE( LogHas( "#include \"./self.txt\" refused: the file is already being loaded (an include cycle)" ) ) << m_Log;
	EXPECT_EQ( ChainPicture( kv.get() ), "self{}" );

	// Two files that include each other: the inner refusal fails the inner file,
	// which the outer one then leaves out.
	WriteFile( "mod/a.txt", "#base \"b.txt\"\na { from_a 1 }" );
	WriteFile( "mod/b.txt", "#include \"a.txt\"\nb { from_b 1 }" );
	kv = LoadFile( "a.txt", "MOD", &bOk );
	EXPECT_TRUE( bOk );
	EXPECT_TRUE( LogHas( "refused: the file is already being loaded (an include cycle) in file b.txt" ) ) << m_Log;
	EXPECT_TRUE( LogHas( "Couldn't load included keyvalue file b.txt" ) );
	EXPECT_EQ( ChainPicture( kv.get() ), "a{from_a=i:1}" );

	// A long chain of distinct files stops at a fixed depth: the file whose
	// include is refused fails, and the one above leaves it out.
	for ( int i = 0; i < 20; ++i )
		WriteFile( "mod/f" + std::to_string( i ) + ".txt",
			"f" + std::to_string( i ) + " { }\n#include \"f" + std::to_string( i + 1 ) + ".txt\"" );
	kv = LoadFile( "f0.txt", "MOD", &bOk );
	EXPECT_TRUE( bOk );
	EXPECT_TRUE( LogHas( "#include \"f9.txt\" refused: included files nest too deep in file f8.txt" ) ) << m_Log;
	EXPECT_EQ( ChainPicture( kv.get() ), "f0{} | f1{} | f2{} | f3{} | f4{} | f5{} | f6{} | f7{}" );

	// A file loaded again later, not from inside itself, is no cycle.
	WriteFile( "mod/twice.txt", "#include \"leaf.txt\"\n#include \"leaf.txt\"\ntwice { }" );
	WriteFile( "mod/leaf.txt", "leaf { }" );
	kv = LoadFile( "twice.txt", "MOD", &bOk );
	EXPECT_TRUE( bOk ) << m_Log;
	EXPECT_EQ( ChainPicture( kv.get() ), "twice{} | leaf{} | leaf{}" );
}

//-----------------------------------------------------------------------------
// Saving
//-----------------------------------------------------------------------------

TEST_F( KVFiles, SaveAndLoadBack )
{
	KVPtr kv( new KeyValues( "video" ) );
	kv->SetInt( "setting.width", 1024 );
	kv->SetString( "setting.name", "a b" );
	kv->FindKey( "inner", true )->SetFloat( "f", 0.5f );
	// Only the node and its subtree are written, not its siblings.
	kv->SetNextKey( new KeyValues( "sibling" ) );

	std::filesystem::create_directories( m_Dir + "/mod/cfg" );
	ASSERT_TRUE( kv->SaveToFile( Base(), "cfg/video.txt", "MOD" ) ) << m_Log;
	EXPECT_EQ( ReadFile( "mod/cfg/video.txt" ), "\"video\"\n{\n\t\"setting.width\"\t\t\"1024\"\n"
												 "\t\"setting.name\"\t\t\"a b\"\n"
												 "\t\"inner\"\n\t{\n\t\t\"f\"\t\t\"0.500000\"\n\t}\n}\n" );
	bool bOk = false;
	KVPtr back = LoadFile( "cfg/video.txt", "MOD", &bOk );
	EXPECT_TRUE( bOk );
	EXPECT_EQ( ChainPicture( back.get() ), "video{setting.width=i:1024 setting.name=s:a b inner{f=f:0.5}}" );
}

TEST_F( KVFiles, FailedSaveReportsAndKeepsThePreviousFile )
{
	WriteFile( "mod/video.txt", "previous contents" );
	KVPtr kv( new KeyValues( "video" ) );
	for ( int i = 0; i < 50; ++i )
		kv->SetInt( ( "key" + std::to_string( i ) ).c_str(), i );

	// Writes that come up short after a few bytes, and after most of the file.
	for ( int64_t nBytes : { int64_t( 0 ), int64_t( 10 ), int64_t( 500 ) } )
	{
		m_pFS->FailWritesAfter( nBytes );
		EXPECT_FALSE( kv->SaveToFile( Base(), "video.txt", "MOD" ) ) << nBytes;
		m_pFS->FailWritesAfter( -1 );
		EXPECT_EQ( ReadFile( "mod/video.txt" ), "previous contents" ) << nBytes;
	}

	m_pFS->FailOpens( true );
	PlinTest_TakeLog();
	EXPECT_FALSE( kv->SaveToFile( Base(), "video.txt" ) );
	m_pFS->FailOpens( false );
	EXPECT_NE( PlinTest_TakeLogText().find( "KeyValues::SaveToFile: couldn't open file \"video.txt\" in path \"NULL\".\n" ),
		std::string::npos );
	EXPECT_EQ( ReadFile( "mod/video.txt" ), "previous contents" );

	EXPECT_TRUE( kv->SaveToFile( Base(), "video.txt", "MOD" ) );
	EXPECT_EQ( ReadFile( "mod/video.txt" ).substr( 0, 10 ), "\"video\"\n{\n" );
}

namespace
{
// The texts of the lines logged since the last look, each of which must be an
// error on the general channel with its code location.
std::string TakeErrorTexts()
{
	std::string texts;
	for ( const PlinTestLogLine_t &line : PlinTest_TakeLog() )
	{
		EXPECT_EQ( line.severity, 4 ) << line.text;
		EXPECT_EQ( line.channel, "General" ) << line.text;
		EXPECT_FALSE( line.file.empty() ) << line.text;
		texts += line.text;
	}
	return texts;
}
} // namespace

// A tree nested deeper than the writers' bound is refused with a logged error
// before anything is written: the buffer stays empty and the previous file stays.
TEST_F( KVFiles, TextWritersRefuseTreesNestedTooDeep )
{
	WriteFile( "mod/deep.txt", "previous contents" );
	const struct
	{
		int m_nBlocks;
		bool m_bWritten;
	} cases[] = {
		{ KeyValues::kMaxSaveDepth - 1, true },   // the leaf lies exactly kMaxSaveDepth levels down
		{ KeyValues::kMaxSaveDepth, false },
		{ 100000, false },
	};
	const std::string refusal = "the tree is nested deeper than " + std::to_string( KeyValues::kMaxSaveDepth ) + " levels\n";
	// The check of the depth takes no stack per level either.
	RunOnSmallStack( [&] {
		for ( const auto &c : cases )
		{
			KVPtr kv = MakeDeepChain( c.m_nBlocks );
			PlinTest_TakeLog();

			CUtlBuffer buf( 0, 0, CUtlBuffer::TEXT_BUFFER );
			EXPECT_EQ( kv->SaveToBuffer( buf ), c.m_bWritten ) << c.m_nBlocks;
			CUtlBuffer recursive( 0, 0, CUtlBuffer::TEXT_BUFFER );
			EXPECT_EQ( kv->RecursiveSaveToFile( nullptr, nullptr, &recursive, 0, true, true ), c.m_bWritten ) << c.m_nBlocks;
			std::string log = TakeErrorTexts();
			EXPECT_EQ( log, c.m_bWritten ? "" : "KeyValues::RecursiveSaveToFile: " + refusal + "KeyValues::RecursiveSaveToFile: " + refusal )
				<< c.m_nBlocks;
			if ( c.m_bWritten )
			{
				std::string text( static_cast<const char *>( buf.Base() ), size_t( buf.TellPut() ) );
				EXPECT_NE( text.find( std::string( size_t( KeyValues::kMaxSaveDepth ), '\t' ) + "\"leaf\"\t\t\"7\"\n" ),
					std::string::npos );
				continue;
			}
			EXPECT_EQ( buf.TellPut(), 0 ) << c.m_nBlocks;
			EXPECT_EQ( recursive.TellPut(), 0 ) << c.m_nBlocks;

			EXPECT_FALSE( kv->SaveToFile( Base(), "deep.txt", "MOD" ) ) << c.m_nBlocks;
			EXPECT_EQ( ReadFile( "mod/deep.txt" ), "previous contents" ) << c.m_nBlocks;
			FileHandle_t hFile = Base()->Open( "deep16.txt", "wb", "MOD" );
			ASSERT_NE( hFile, nullptr );
			EXPECT_FALSE( kv->WriteAsUTF16File( Base(), hFile ) ) << c.m_nBlocks;
			Base()->Close( hFile );
			EXPECT_EQ( ReadFile( "mod/deep16.txt" ), "" ) << c.m_nBlocks;
			EXPECT_EQ( TakeErrorTexts(), "KeyValues::SaveToFile: " + refusal + "KeyValues::RecursiveSaveToFile: " + refusal )
				<< c.m_nBlocks;
		}
	} );
}

TEST_F( KVFiles, UTF16FileRoundTrip )
{
	KVPtr kv( new KeyValues( "lang" ) );
	kv->SetString( "greeting", "gr\xC3\xBC\xC3\x9F dich \xE2\x82\xAC \xF0\x9F\x98\x80" );
	kv->SetInt( "n", 3 );

	FileHandle_t hFile = Base()->Open( "lang.txt", "wb", "MOD" );
	ASSERT_NE( hFile, nullptr );
	EXPECT_TRUE( kv->WriteAsUTF16File( Base(), hFile ) );
	Base()->Close( hFile );
	EXPECT_FALSE( kv->WriteAsUTF16File( Base(), nullptr ) );

	std::string bytes = ReadFile( "mod/lang.txt" );
	ASSERT_GE( bytes.size(), 4u );
	EXPECT_EQ( bytes.substr( 0, 4 ), std::string( "\xFF\xFE\x22\x00", 4 ) );   // the mark, then '"'
	EXPECT_EQ( bytes.size() % 2, 0u );
	EXPECT_NE( bytes.substr( bytes.size() - 2 ), std::string( 2, '\0' ) );   // no terminator

	bool bOk = false;
	KVPtr back = LoadFile( "lang.txt", "MOD", &bOk );
	EXPECT_TRUE( bOk ) << m_Log;
	EXPECT_EQ( Picture( back.get() ), Picture( kv.get() ) );
}

TEST_F( KVFiles, FileSystemSlots )
{
	// The slots the reader and writer call, where the host puts them.
	EXPECT_EQ( VirtualSlotOf( &IBaseFileSystem::Open ), 2 );
	EXPECT_EQ( VirtualSlotOf( &IBaseFileSystem::Write ), 1 );
	EXPECT_EQ( VirtualSlotOf( &IBaseFileSystem::Close ), 3 );
	EXPECT_EQ( VirtualSlotOf( &IBaseFileSystem::Size ), 6 );
	EXPECT_EQ( VirtualSlotOf( &IFileSystem::GetOptimalReadAlignment ), 74 );
	EXPECT_EQ( VirtualSlotOf( &IFileSystem::AllocOptimalReadBuffer ), 75 );
	EXPECT_EQ( VirtualSlotOf( &IFileSystem::ReadEx ), 76 );
	EXPECT_EQ( VirtualSlotOf( &IFileSystem::FreeOptimalReadBuffer ), 77 );
	EXPECT_EQ( VirtualSlotOf( &IFileSystem::OpenEx ), 78 );

	// Read buffers honour the alignment the file system reports.
	WriteFile( "x.txt", "x" );
	FileHandle_t hFile = Base()->Open( "x.txt", "rb" );
	ASSERT_NE( hFile, nullptr );
	unsigned int nAlignment = 0;
	m_pFS->SetReadAlignment( 4096 );
	EXPECT_TRUE( m_pFS->GetOptimalReadAlignment( hFile, &nAlignment ) );
	EXPECT_EQ( nAlignment, 4096u );
	void *pBuffer = m_pFS->AllocOptimalReadBuffer( hFile, 10 );
	EXPECT_EQ( reinterpret_cast<uintptr_t>( pBuffer ) % 4096, 0u );
	char szSmall[4] = {};
	EXPECT_EQ( m_pFS->ReadEx( szSmall, 1, 100, hFile ), 1 );   // never beyond the buffer
	EXPECT_EQ( szSmall[1], 0 );
	m_pFS->FreeOptimalReadBuffer( pBuffer );
	m_pFS->SetReadAlignment( 0 );
	EXPECT_FALSE( m_pFS->GetOptimalReadAlignment( hFile, &nAlignment ) );
	Base()->Close( hFile );
}
