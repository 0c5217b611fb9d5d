// The fixed-size formatted string and its truncation warning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plin1/fmtstr.h"
#include "platform/testing/plin0_testing.h"

namespace
{
int CountTruncationWarnings( const std::vector<PlinTestLogLine_t> &lines )
{
	int n = 0;
	for ( const PlinTestLogLine_t &line : lines )
	{
		if ( line.text.find( "FmtStrVSNPrintf truncated to 256 without QUIET_TRUNCATION specified!" ) != std::string::npos )
			++n;
	}
	return n;
}
} // namespace

TEST( FmtStr, FormatsWholeTextsWithoutWarning )
{
	const std::string hundred( 100, 'h' );
	PlinTest_CaptureLog( true );
	CFmtStrN<256, false> s( "%s", hundred.c_str() );
	CFmtStrN<256, false> err( "KeyValues Error: %s in file %s\n", "bad token", "cfg/video.txt" );
	std::vector<PlinTestLogLine_t> lines = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( std::string( s.Get() ), hundred );
	EXPECT_EQ( s.Length(), 100 );
	EXPECT_STREQ( err, "KeyValues Error: bad token in file cfg/video.txt\n" );
	EXPECT_EQ( CountTruncationWarnings( lines ), 0 );
	EXPECT_FALSE( s.IsQuietTruncation() );

	// The other sizes are the same template.
	CFmtStrN<64> small( "%d-%s", 42, "x" );
	EXPECT_STREQ( small, "42-x" );
	CFmtStrN<80, true> quiet( "%s", std::string( 200, 'q' ).c_str() );
	EXPECT_EQ( quiet.Length(), 78 );
	EXPECT_EQ( std::string( quiet.Get() ), std::string( 78, 'q' ) );
}

// The formatter's limit is 255 for the 256-character array: 254 characters fit,
// 255 are already cut.
TEST( FmtStr, LimitIsOneBelowTheArray )
{
	PlinTest_CaptureLog( true );
	CFmtStrN<256, true> fits( "%s", std::string( 254, 'f' ).c_str() );
	std::vector<PlinTestLogLine_t> lines = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( fits.Length(), 254 );
	EXPECT_EQ( std::string( fits.Get() ), std::string( 254, 'f' ) );
	EXPECT_EQ( CountTruncationWarnings( lines ), 0 );

	CFmtStrN<256, true> cut( "%s", std::string( 255, 'c' ).c_str() );
	EXPECT_EQ( cut.Length(), 254 );
	EXPECT_EQ( std::string( cut.Get() ), std::string( 254, 'c' ) );
	EXPECT_EQ( cut.Get()[255], 0 );
}

// Cuts seven 300-character texts; exits with the number of warnings seen, or
// 100 when a text or the warning line was wrong.
[[noreturn]] static void CutSevenTexts()
{
	PlinTest_CaptureLog( true );
	std::string text( 300, 'x' );
	for ( int i = 0; i < 300; ++i )
		text[size_t( i )] = char( 'a' + i % 26 );
	bool bCutRight = true;
	for ( int i = 0; i < 7; ++i )
	{
		CFmtStrN<256, false> s( "%s", text.c_str() );
		bCutRight = bCutRight && s.Length() == 254 && s.Get()[254] == 0 && s.Get()[255] == 0 &&
			memcmp( s.Get(), text.data(), 254 ) == 0;
	}
	std::vector<PlinTestLogLine_t> lines = PlinTest_TakeLog();
	bool bExactText = !lines.empty() &&
		lines[0].text == "FmtStrVSNPrintf truncated to 256 without QUIET_TRUNCATION specified! String: \"" +
			text.substr( 0, 254 ) + "\"\n";
	exit( bCutRight && bExactText ? CountTruncationWarnings( lines ) : 100 );
}

// Eight threads cut 50 texts each; exits with the number of warnings seen.
[[noreturn]] static void CutTextsOnEightThreads()
{
	PlinTest_CaptureLog( true );
	const std::string text( 400, 't' );
	std::vector<std::thread> threads;
	for ( int t = 0; t < 8; ++t )
	{
		threads.emplace_back( [&text] {
			for ( int i = 0; i < 50; ++i )
				CFmtStrN<256, false> s( "%s", text.c_str() );
		} );
	}
	for ( std::thread &th : threads )
		th.join();
	exit( CountTruncationWarnings( PlinTest_TakeLog() ) );
}

// The warning counter lives for the whole process, so each scenario runs in a
// child that starts afresh (the thread-safe style re-runs only this test).
TEST( FmtStr, CutTextsWarnFiveTimesInTheModulesLife )
{
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	EXPECT_EXIT( CutSevenTexts(), ::testing::ExitedWithCode( 5 ), "" );
	EXPECT_EXIT( CutTextsOnEightThreads(), ::testing::ExitedWithCode( 5 ), "" );
}

TEST( FmtStr, QuietCutsStaySilent )
{
	PlinTest_CaptureLog( true );
	CFmtStrN<256, true> s( "%s", std::string( 300, 'q' ).c_str() );
	std::vector<PlinTestLogLine_t> lines = PlinTest_TakeLog();
	PlinTest_CaptureLog( false );
	EXPECT_EQ( s.Length(), 254 );
	EXPECT_EQ( CountTruncationWarnings( lines ), 0 );
	EXPECT_TRUE( s.IsQuietTruncation() );
	s.ResetQuietTruncation();
	EXPECT_FALSE( s.IsQuietTruncation() );
}

TEST( FmtStr, FormatErrorLeavesAnEmptyText )
{
	// A wide character that the C locale cannot write makes the formatter fail.
	const wchar_t bad[] = { wchar_t( 0x20AC ), 0 };
	CFmtStrN<256, true> s( "%ls", bad );
	EXPECT_STREQ( s, "" );
	EXPECT_EQ( s.Length(), 0 );
}
