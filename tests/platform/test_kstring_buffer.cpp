// The bounded case-insensitive search used by the byte buffer's text reader.
#include <gtest/gtest.h>

#include "plin0/kstring.h"

TEST( KStringBufferSearch, BoundedCaseInsensitiveSearch )
{
	struct Case_t
	{
		const char *haystack;
		const char *needle;
		int len;
		int expectAt;   // -1: not found
	};
	const Case_t cases[] = {
		{ "Hello World", "world", 11, 6 },
		{ "Hello World", "WORLD", 11, 6 },
		{ "Hello World", "world", 10, -1 },   // the match would end past the bound
		{ "Hello World", "", 0, 0 },
		{ "abc", "abcd", 3, -1 },
		{ "ab\0cd", "cd", 5, -1 },            // a zero byte ends the haystack
		{ "aaab", "aab", 4, 1 },
		{ "xyz", "z", 3, 2 },
		{ "xyz", "y", -1, -1 },
	};
	for ( const Case_t &c : cases )
	{
		const char *p = K_strnistr_fast( c.haystack, c.needle, c.len );
		EXPECT_EQ( p ? int( p - c.haystack ) : -1, c.expectAt ) << c.haystack << " / " << c.needle << " / " << c.len;
	}
	EXPECT_EQ( K_strnistr_fast( nullptr, "a", 3 ), nullptr );
	EXPECT_EQ( K_strnistr_fast( "a", nullptr, 3 ), nullptr );
}
