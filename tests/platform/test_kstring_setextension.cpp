// Replacing a file name's extension, and the platform's last error number.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "plin0/kstring.h"
#include "plin0/platform.h"

TEST( KStringSetExtension, ReplacesOnlyTheFileNamesExtension )
{
	struct Case_t
	{
		const char *in;
		const char *ext;
		int size;
		const char *out;
	} cases[] = {
		{ "materials/a.ktex_c", "ktex", 512, "materials/a.ktex" },
		{ "materials/a", "ktex", 512, "materials/a.ktex" },
		{ "dir.v2/a", "krnmd", 512, "dir.v2/a.krnmd" },          // a dot in a directory is no extension
		{ "x/.cfg", "krgrp", 512, "x/.cfg.krgrp" },              // leading dots start none either
		{ "a.b.c", ".d", 512, "a.b.d" },                         // an extension given with its dot
		{ "a.png", "", 512, "a." },
		{ "abc.png", "ktex", 6, "abc.k" },                       // cut to the buffer, always terminated
		{ "abcd.png", "ktex", 5, "abcd" },
	};
	for ( const Case_t &c : cases )
	{
		char buf[512];
		_K_strncpy( buf, c.in, sizeof( buf ) );
		_K_SetExtension( buf, c.ext, c.size );
		EXPECT_STREQ( buf, c.out ) << c.in << " + " << c.ext << " in " << c.size;
	}
}

TEST( PlatformError, AnswersTheThreadsLastErrorNumber )
{
	errno = ENOENT;
	EXPECT_EQ( Plat_GetPlatformError(), unsigned( ENOENT ) );
	errno = 0;
	EXPECT_EQ( Plat_GetPlatformError(), 0u );
}
