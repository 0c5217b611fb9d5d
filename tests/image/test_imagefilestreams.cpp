// Image-file loading from a buffer that streams its file: PNG and JPEG content is first made
// present whole, and a stream that cannot supply its bytes fails the load instead of handing
// the decoder a null pointer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/imagefileloading.h"
#include "image_file_system.h"
#include "image_test_helpers.h"
#include "plin1/utlstreambuffer.h"
#include "tests/common/codec_fixtures.h"

namespace
{

struct Result_t
{
	int nKind;
	std::vector<uint8_t> pixels;
};

Result_t Load( CUtlBuffer &buf )
{
	PixelImage_t image;
	Result_t r{ LoadBitmapFromBuffer( buf, image ), {} };
	if ( r.nKind >= 0 )
		r.pixels.assign( image.m_pBits, image.m_pBits + int64_t( image.m_nStride ) * image.m_nHeight );
	image.Clear();
	return r;
}

// Noise compresses badly: the file is larger than the stream's 64 KB window.
std::vector<uint8_t> LargePng()
{
	std::vector<uint8_t> rgba( 200 * 200 * 4 );
	uint32_t v = 12345;
	for ( uint8_t &b : rgba )
		b = uint8_t( ( v = v * 1103515245u + 12345u ) >> 23 );
	return codec_fixtures::WritePng( { 200, 200, PNG_COLOR_TYPE_RGBA, 8 }, rgba );
}

TEST( ImageFileStreams, StreamedContentDecodesAsFromMemory )
{
	const std::vector<uint8_t> png = LargePng();
	ASSERT_GT( png.size(), 65536u );
	const std::vector<uint8_t> jpeg = codec_fixtures::WriteJpeg( 300, 200, 3, codec_fixtures::PatternRGB( 300, 200 ) );
	CImageFileSystem fs;
	for ( const auto &[pName, file] : { std::pair{ "large.png", png }, std::pair{ "picture.jpg", jpeg } } )
	{
		CUtlBuffer memory( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
		const Result_t want = Load( memory );
		ASSERT_GE( want.nKind, 0 ) << pName;
		CUtlStreamBuffer stream( fs.Write( pName, file ), nullptr, CUtlBuffer::READ_ONLY );
		ASSERT_TRUE( stream.IsOpen() );
		const Result_t got = Load( stream );
		EXPECT_EQ( got.nKind, want.nKind ) << pName;
		EXPECT_EQ( got.pixels, want.pixels ) << pName;
	}
}

TEST( ImageFileStreams, AStreamThatCannotSupplyItsBytesFails )
{
	// The file shrinks after the stream took its size: the bytes past the first window are gone.
	const std::vector<uint8_t> png = LargePng();
	CImageFileSystem fs;
	const char *pName = fs.Write( "shrinking.png", png );
	CUtlStreamBuffer stream( pName, nullptr, CUtlBuffer::READ_ONLY );
	ASSERT_TRUE( stream.IsOpen() );
	std::filesystem::resize_file( fs.PathOf( pName ), 70000 );
	CCapturedLog log;
	EXPECT_EQ( Load( stream ).nKind, -1 );
	EXPECT_TRUE( log.OneError( "cannot be made present" ) );
}

} // namespace
