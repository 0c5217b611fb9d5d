// The demo as CI runs it: kanva-sample headless writes its PNG, which is decoded here
// and checked pixel by pixel (one colour per quadrant, as its four threads cleared them).
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/scopedtempdir.h"

namespace
{
bool ReadPNG( const std::string &path, std::vector<uint8_t> *pRGBA, int *pWidth, int *pHeight )
{
	FILE *pFile = fopen( path.c_str(), "rb" );
	if ( !pFile )
		return false;
	png_structp pPng = png_create_read_struct( PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr );
	png_infop pInfo = png_create_info_struct( pPng );
	bool bOk = false;
	if ( setjmp( png_jmpbuf( pPng ) ) == 0 )
	{
		png_init_io( pPng, pFile );
		png_read_info( pPng, pInfo );
		*pWidth = int( png_get_image_width( pPng, pInfo ) );
		*pHeight = int( png_get_image_height( pPng, pInfo ) );
		if ( png_get_color_type( pPng, pInfo ) == PNG_COLOR_TYPE_RGBA && png_get_bit_depth( pPng, pInfo ) == 8 )
		{
			pRGBA->assign( size_t( *pWidth ) * size_t( *pHeight ) * 4, 0 );
			for ( int y = 0; y < *pHeight; ++y )
				png_read_row( pPng, &( *pRGBA )[size_t( y ) * size_t( *pWidth ) * 4], nullptr );
			bOk = true;
		}
	}
	png_destroy_read_struct( &pPng, &pInfo, nullptr );
	fclose( pFile );
	return bOk;
}
} // namespace

TEST( SampleDemo, WritesThePictureOfFourQuadrants )
{
	CScopedTempDir dir;
	const std::string png = dir.Path() + "/demo.png";
	std::string environment = "SDL_VIDEODRIVER=offscreen ";
#if defined( KANVA_TSAN )
	// The software rasteriser's own threads are not built for the thread checker (as in
	// every GL test of this build).
	const std::string suppressions = dir.Path() + "/tsan.supp";
	if ( FILE *pFile = fopen( suppressions.c_str(), "w" ) )
	{
		fputs( "race:swrast_dri.so\n", pFile );
		fclose( pFile );
	}
	environment += "TSAN_OPTIONS=\"halt_on_error=1:suppressions=" + suppressions + "\" ";
#endif
	const std::string command = environment + "\"" + KANVA_SAMPLE_PATH + "\" -png \"" + png + "\" > /dev/null 2>&1";
	ASSERT_EQ( system( command.c_str() ), 0 );
	std::vector<uint8_t> rgba;
	int nWidth = 0, nHeight = 0;
	ASSERT_TRUE( ReadPNG( png, &rgba, &nWidth, &nHeight ) );
	ASSERT_EQ( nWidth, 64 );
	ASSERT_EQ( nHeight, 64 );
	const uint8_t expected[4][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 0 } };
	for ( int y = 0; y < nHeight; ++y )
	{
		for ( int x = 0; x < nWidth; ++x )
		{
			const int q = ( x >= nWidth / 2 ? 1 : 0 ) + ( y >= nHeight / 2 ? 2 : 0 );
			const uint8_t *p = &rgba[size_t( ( y * nWidth + x ) * 4 )];
			ASSERT_EQ( p[0], expected[q][0] ) << x << "," << y;
			ASSERT_EQ( p[1], expected[q][1] ) << x << "," << y;
			ASSERT_EQ( p[2], expected[q][2] ) << x << "," << y;
		}
	}
}
