// Path helpers for mapping paths between root directories.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plin0/kstring.h"

// Tables of inputs and expected results pin down the path helpers: containment, relative paths,
// first directory, extension, and the clean-up of slashes and dot components. Each row is run
// through its helper, and the failure message prints the row's input. Helpers that write a result
// get a buffer and its size. When the result does not fit, the relative-path and first-directory
// helpers refuse and leave an empty string, while _K_FixupPathName cuts it.
TEST( KStringPathMap, PathContainsPathTakesWholeComponents )
{
	struct Case_t
	{
		const char *root, *path;
		bool caseless, expected;
	};
	// "/r/contentx/a.txt" starts with all ten characters of the root yet is outside, because the
	// next character is no separator. Dot components are resolved before comparing:
	// "/r/content/../game/a.txt" becomes "/r/game/a.txt".
	const Case_t cases[] = {
		{ "/r/content", "/r/content/mymod/a.txt", false, true },
		{ "/r/content/", "/r/content/mymod/a.txt", false, true },
		{ "/r/content", "/r/content", false, true },
		{ "/r/content", "/r/content/", false, true },
		{ "/r/content", "/r/contentx/a.txt", false, false },
		{ "/r/content", "/r/con", false, false },
		{ "/r/content", "/R/Content/a.txt", false, false },
		{ "/r/content", "/R/Content/a.txt", true, true },
		{ "\\r\\content", "/r//content\\a.txt", false, true },
		{ "/r/content", "/r/content/../game/a.txt", true, false },   // climbs out
		{ "/r/content", "/r/game/../content/a.txt", true, true },
		{ "/", "/anything", false, true },
		{ "", "/a", false, false },
		{ nullptr, "/a", false, false },
		{ "/a", nullptr, false, false },
	};
	for ( const Case_t &c : cases )
	{
		EXPECT_EQ( K_PathContainsPath( c.root, c.path, c.caseless ), c.expected )
			<< ( c.root ? c.root : "null" ) << " / " << ( c.path ? c.path : "null" );
	}
}

TEST( KStringPathMap, MakeRelativePath )
{
	struct Case_t
	{
		const char *full, *dir;
		bool ok;
		const char *rel;
	};
	// With nothing in common, each component of dir turns into "..": two for "/r/content", then
	// "tmp/a.txt". Letter case is ignored here without a switch, unlike in K_PathContainsPath.
	const Case_t cases[] = {
		{ "/r/content/mymod/a.txt", "/r/content", true, "mymod/a.txt" },
		{ "/r/content/mymod/a.txt", "/r/content/", true, "mymod/a.txt" },
		{ "/r/content", "/r/content", true, "" },
		{ "/r/content/mymod/", "/r/content", true, "mymod/" },
		{ "/tmp/a.txt", "/r/content", true, "../../tmp/a.txt" },
		{ "/r", "/r/content/mymod", true, "../.." },
		{ "/R/Content/x", "/r/content", true, "x" },
		{ "\\r\\content\\m\\x", "/r/content", true, "m/x" },
		{ "relative/a.txt", "/r/content", false, "" },
		{ "/r/content/a", "relative", false, "" },
		{ "c:/r/a", "/r", false, "" },
	};
	for ( const Case_t &c : cases )
	{
		// Filled beforehand so that the refused rows prove the output is emptied, not merely left
		// alone.
		char out[512] = "junk";
		EXPECT_EQ( _K_MakeRelativePath( c.full, c.dir, out, sizeof( out ) ), c.ok ) << c.full << " / " << c.dir;
		EXPECT_STREQ( out, c.rel ) << c.full << " / " << c.dir;
	}
	// A result that does not fit is refused, not cut.
	char small[8];
	// "mymod/a.txt" needs 11 characters and a terminator, more than the 8 bytes given.
	EXPECT_FALSE( _K_MakeRelativePath( "/r/content/mymod/a.txt", "/r/content", small, sizeof( small ) ) );
	EXPECT_STREQ( small, "" );
	EXPECT_TRUE( _K_MakeRelativePath( "/r/content/abc", "/r/content", small, sizeof( small ) ) );
	EXPECT_STREQ( small, "abc" );
}

TEST( KStringPathMap, FirstDirAndExtension )
{
	char out[16];
	EXPECT_TRUE( _K_GetFirstDir( out, sizeof( out ), "mymod/materials/a.txt" ) );
	EXPECT_STREQ( out, "mymod" );
	EXPECT_TRUE( _K_GetFirstDir( out, sizeof( out ), "mymod\\a.txt" ) );
	EXPECT_STREQ( out, "mymod" );
	// A leading separator counts as found, so the answer is true with an empty name; without any
	// separator it is false.
	EXPECT_TRUE( _K_GetFirstDir( out, sizeof( out ), "/abs" ) );
	EXPECT_STREQ( out, "" );
	EXPECT_FALSE( _K_GetFirstDir( out, sizeof( out ), "a.txt" ) );
	EXPECT_STREQ( out, "" );
	EXPECT_FALSE( _K_GetFirstDir( out, sizeof( out ), "a_directory_name_too_long/x" ) );
	EXPECT_STREQ( out, "" );

	EXPECT_STREQ( K_GetFileExtension( "a/b.c/name.txt" ), "txt" );
	EXPECT_STREQ( K_GetFileExtension( "name.tar.gz" ), "gz" );
	EXPECT_EQ( K_GetFileExtension( "a/b.c/name" ), nullptr );
	// A dot that begins the file name starts no extension, while a trailing dot gives an empty one
	// rather than null.
	EXPECT_EQ( K_GetFileExtension( ".cfg" ), nullptr );
	EXPECT_EQ( K_GetFileExtension( nullptr ), nullptr );
	EXPECT_STREQ( K_GetFileExtension( "name." ), "" );
}

TEST( KStringPathMap, FixupAndDoubleSlashes )
{
	struct Case_t
	{
		const char *in;
		int flags;
		const char *out;
	};
	const Case_t cases[] = {
		{ "a\\b//c/./d/../e.txt", 0, "a/b/c/e.txt" },
		{ "/r//game/mymod/", 0, "/r/game/mymod/" },
		{ "/r//game/mymod/", K_FIXUPPATH_STRIP_TRAILING_SLASH, "/r/game/mymod" },
		{ "/", K_FIXUPPATH_STRIP_TRAILING_SLASH, "/" },
		{ "Upper/Case.TXT", K_FIXUPPATH_STRIP_TRAILING_SLASH, "Upper/Case.TXT" },
		{ "", 0, "" },
		{ nullptr, 0, "" },
	};
	for ( const Case_t &c : cases )
	{
		char out[64];
		_K_FixupPathName( out, sizeof( out ), c.in, c.flags );
		EXPECT_STREQ( out, c.out ) << ( c.in ? c.in : "null" );
	}
	char cut[6];
	_K_FixupPathName( cut, sizeof( cut ), "abcdefgh", 0 );
	EXPECT_STREQ( cut, "abcde" );

	// A writable array, since the slashes are collapsed in place. Each run keeps its first slash,
	// so "/\" becomes "/".
	char s[] = "a//b\\\\c/\\d///";
	K_FixDoubleSlashes( s );
	EXPECT_STREQ( s, "a/b\\c/d/" );
}
