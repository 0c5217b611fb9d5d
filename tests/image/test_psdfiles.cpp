// The PSD reader's file-name forms over real files through the host's file system: the header
// tests, an image larger than the stream's window read as the buffer form reads it, the
// resource section copied out, and files that cannot be read.
#include <gtest/gtest.h>

#include <vector>

#include "image/psdreader.h"
#include "image_file_system.h"
#include "image_test_helpers.h"
#include "psd_fixtures.h"

namespace
{

std::vector<uint8_t> Pixels( PixelImage_t &image )
{
	std::vector<uint8_t> out( image.m_pBits, image.m_pBits + int64_t( image.m_nStride ) * image.m_nHeight );
	image.Clear();
	return out;
}

TEST( PsdFiles, FileFormsReadAsTheBufferFormsDo )
{
	// 200 x 200 x 4 channels, PackBits: well beyond the stream's 64 KB window.
	const int w = 200, h = 200;
	std::vector<std::vector<uint8_t>> planes( 4, std::vector<uint8_t>( size_t( w ) * h ) );
	for ( size_t c = 0; c < planes.size(); ++c )
		for ( size_t i = 0; i < planes[c].size(); ++i )
			planes[c][i] = uint8_t( ( i * ( c + 3 ) ) ^ ( i >> 7 ) );
	const std::vector<uint8_t> file = psd_fixtures::Psd( { w, h, 3, planes, true, { "Alpha 1" } } );
	ASSERT_GT( file.size(), 65536u * 2 );

	CImageFileSystem fs;
	const char *pName = fs.Write( "layered.psd", file );
	EXPECT_TRUE( IsPSDImage( pName, nullptr ) );
	int nWidth = 0, nHeight = 0;
	ImageFormat format = ImageFormat::UNKNOWN;
	float flGamma = 0;
	ASSERT_TRUE( GetPSDImageInfo( pName, "", nWidth, nHeight, format, flGamma ) );
	EXPECT_EQ( nWidth, w );
	EXPECT_EQ( format, ImageFormat::RGBA8888 );
	EXPECT_FLOAT_EQ( flGamma, 2.2f );

	PixelImage_t fromFile, fromBuffer;
	ASSERT_TRUE( ReadPSDImage( pName, nullptr, fromFile ) );
	CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	ASSERT_TRUE( ReadPSDImage( buf, fromBuffer, false ) );
	EXPECT_EQ( Pixels( fromFile ), Pixels( fromBuffer ) );

	CUtlBuffer bytes;
	bytes.PutInt( 12345 );   // emptied first
	const PSDResourceBlock_t block = ReadPSDImageResources( pName, nullptr, bytes );
	ASSERT_NE( block.m_nSize, 0u );
	EXPECT_EQ( block.m_pData, bytes.Base() );
	const PSDResourceItem_t names = FindPSDImageResource( block, 0x03EE );
	ASSERT_EQ( names.m_nSize, 8 );
	EXPECT_EQ( std::string( reinterpret_cast<const char *>( names.m_pData ) + 1, 7 ), "Alpha 1" );

	// A file that is no PSD: the tests answer false quietly, the reads fail.
	CCapturedLog log;
	const char *pOther = fs.Write( "other.psd", std::vector<uint8_t>( 100, 7 ) );
	EXPECT_FALSE( IsPSDImage( pOther, nullptr ) );
	PixelImage_t image;
	EXPECT_FALSE( ReadPSDImage( pOther, nullptr, image ) );
	EXPECT_EQ( ReadPSDImageResources( pOther, nullptr, bytes ).m_pData, nullptr );
	EXPECT_TRUE( log.Quiet() );
	image.Clear();
}

TEST( PsdFiles, FilesThatCannotBeReadWarn )
{
	CCapturedLog log;
	CImageFileSystem fs;
	const char *pShort = fs.Write( "short.psd", { '8', 'B', 'P', 'S', 0, 1 } );
	for ( const char *pName : { "missing.psd", pShort } )
	{
		int w, h;
		ImageFormat f;
		float g;
		EXPECT_FALSE( IsPSDImage( pName, nullptr ) ) << pName;
		EXPECT_FALSE( GetPSDImageInfo( pName, nullptr, w, h, f, g ) ) << pName;
		PixelImage_t image;
		EXPECT_FALSE( ReadPSDImage( pName, nullptr, image ) ) << pName;
		image.Clear();
		CUtlBuffer bytes;
		const PSDResourceBlock_t block = ReadPSDImageResources( pName, nullptr, bytes );
		EXPECT_EQ( block.m_nSize, 0u );
		ASSERT_NE( block.m_pData, nullptr );
		EXPECT_STREQ( reinterpret_cast<const char *>( block.m_pData ), "" );
		const std::vector<std::string> lines = log.Take();
		ASSERT_FALSE( lines.empty() ) << pName;
		EXPECT_NE( lines.back().find( std::string( "Unable to read file " ) + pName ), std::string::npos );
	}
}

} // namespace
