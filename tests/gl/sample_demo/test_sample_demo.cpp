// The demo as CI runs it: kanva-sample headless writes its PNG, which is decoded here
// and checked pixel by pixel (each quadrant as its thread cleared it and drew its square).
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/quadrantcheck.h"
#include "tests/common/scopedtempdir.h"

namespace
{
std::string ReadText( const std::string &path )
{
	std::string text;
	if ( FILE *pFile = fopen( path.c_str(), "rb" ) )
	{
		char buffer[4096];
		for ( size_t n; ( n = fread( buffer, 1, sizeof( buffer ), pFile ) ) > 0; )
			text.append( buffer, n );
		fclose( pFile );
	}
	return text;
}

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

TEST( SampleDemo, WritesThePictureOfFourDrawnQuadrants )
{
	CScopedTempDir dir;
	const std::string png = dir.Path() + "/demo.png";
	std::string environment = "SDL_VIDEODRIVER=offscreen ";
#if defined( KANVA_TSAN )
	// The sample is a program of its own: it takes the GL tests' suppressions for the
	// software rasteriser's threads from the command line's environment.
	environment += "TSAN_OPTIONS=\"halt_on_error=1:suppressions=" KANVA_TSAN_GL_SUPPRESSIONS "\" ";
#endif
	const std::string log = dir.Path() + "/sample.log";
	const std::string command = environment + "\"" + KANVA_SAMPLE_PATH + "\" -png \"" + png + "\" > \"" + log + "\" 2>&1";
	ASSERT_EQ( system( command.c_str() ), 0 ) << ReadText( log );
	std::vector<uint8_t> rgba;
	int nWidth = 0, nHeight = 0;
	ASSERT_TRUE( ReadPNG( png, &rgba, &nWidth, &nHeight ) );
	ASSERT_EQ( nWidth, 64 );
	ASSERT_EQ( nHeight, 64 );
	// The PNG holds the target's rows first row first, as CopyTextureRect wrote them.
	EXPECT_EQ( QuadrantPictureErrors( rgba.data(), nWidth, nHeight, false ), "" );
}
