// The frame of the float-bitmap file fuzz targets: the input is the whole file, read through an
// in-memory file system by one of the bitmap's loaders. A load either fails, leaving the bitmap
// as it was, or yields a bitmap of sane size whose every value can be read; nothing is left open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzcheck.h"
#include "image/floatbitmap.h"
#include "image/imagefilelimits.h"
#include "memoryfilesystem.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/plin1_interfaces.h"

// tinyexr 1.0.1 leaves the pixel planes of some damaged files unfreed inside its failing load
// (and frees them itself on other failures, so the caller cannot): its allocations are kept out
// of the leak report; leaks of our own code are still reported.
extern "C" const char *__lsan_default_suppressions()
{
	return "leak:libtinyexr.so\n";
}

inline int FuzzFloatBitmapLoad( const uint8_t *pData, size_t nSize, const char *pszName, bool ( FloatBitMap_t::*pfnLoad )( const char * ) )
{
	if ( nSize > 1 << 22 )
		return 0;
	CMemoryFileSystem fs;
	fs.AddFile( pszName, std::string( reinterpret_cast<const char *>( pData ), nSize ) );
	g_pFullFileSystem = &fs;
	{
		FloatBitMap_t bm( 1, 1, 1, 15 );
		bm.FillChannels( 0.5f, 0.5f, 0.5f, 0.5f );
		if ( ( bm.*pfnLoad )( pszName ) )
		{
			FUZZ_CHECK( bm.NumCols() >= 1 && bm.NumCols() <= kMaxImageFileSide );
			FUZZ_CHECK( bm.NumRows() >= 1 && bm.NumRows() <= kMaxImageFileSide );
			float flSum = 0.0f;
			for ( int c = 0; c < 4; ++c )
				for ( int y = 0; y < bm.NumRows(); y += 7 )
					for ( int x = 0; x < bm.NumCols(); x += 5 )
						flSum += bm.Pixel( x, y, 0, c );
			flSum += bm.Pixel( bm.NumCols() - 1, bm.NumRows() - 1, 0, 0 );
			volatile float flSink = flSum;
			(void)flSink;
		}
		else
		{
			FUZZ_CHECK( bm.NumCols() == 1 && bm.NumRows() == 1 );
			FUZZ_CHECK( bm.Pixel( 0, 0, 0, 0 ) == 0.5f );
		}
	}
	FUZZ_CHECK( fs.OpenHandleCount() == 0 );
	g_pFullFileSystem = nullptr;
	PlinTest_TakeLog();
	return 0;
}
