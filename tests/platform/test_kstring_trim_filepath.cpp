// In-place trimming and the directory part of a path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plin0/kstring.h"

// Checks two string helpers: one trims whitespace from both ends of a buffer in place and returns
// the new length, the other copies a path up to and including its last slash of either kind.
TEST( KStrTrim, TrimsBothEndsInPlace )
{
	struct Case
	{
		const char *pIn, *pOut;
	};
	const Case cases[] = {
		{ "", "" },
		{ "abc", "abc" },
		{ "  abc", "abc" },
		{ "abc \t\r\n", "abc" },
		{ "\v a b \f", "a b" },
		{ " \t\n\v\f\r ", "" },
	};
	for ( const Case &c : cases )
	{
		char buf[32];
		strcpy( buf, c.pIn );
		EXPECT_EQ( K_StrTrim( buf ), int( strlen( c.pOut ) ) ) << c.pIn;
		EXPECT_STREQ( buf, c.pOut );
	}
	EXPECT_EQ( K_StrTrim( nullptr ), 0 );
}

TEST( KExtractFilePath, KeepsEverythingUpToTheLastSeparator )
{
	struct Case
	{
		const char *pIn, *pOut;
	};
	const Case cases[] = {
		{ "models/a.txt", "models/" },
		{ "a/b\\c.txt", "a/b\\" },
		{ "a.txt", "" },
		{ "/a.txt", "/" },
		{ "dir/", "dir/" },
		{ "", "" },
	};
	for ( const Case &c : cases )
	{
		char buf[64];
		EXPECT_TRUE( K_ExtractFilePath( c.pIn, buf, sizeof( buf ) ) ) << c.pIn;
		EXPECT_STREQ( buf, c.pOut );
	}

	char small[5];
	// The fifth byte keeps its fill value only if the call respects the size of 4. "abcdef/" is
	// cut to three characters and a terminator, and the false result reports the cut.
	memset( small, 0x7E, sizeof( small ) );
	EXPECT_FALSE( K_ExtractFilePath( "abcdef/g", small, 4 ) );
	EXPECT_STREQ( small, "abc" );
	EXPECT_EQ( small[4], 0x7E );

	char buf[8];
	EXPECT_TRUE( K_ExtractFilePath( nullptr, buf, sizeof( buf ) ) );
	EXPECT_STREQ( buf, "" );
	EXPECT_FALSE( K_ExtractFilePath( "a/b", buf, 0 ) );
}
