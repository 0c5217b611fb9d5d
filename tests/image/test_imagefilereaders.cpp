// The image loader's PFM and TGA readers: every TGA type raw and run-length, colour maps and
// their limits, row order, both PFM byte orders, and a corpus of damaged files that must fail
// cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/imagefilereaders.h"
#include "image_test_helpers.h"
#include "tga_fixtures.h"

using namespace tga_fixtures;

namespace
{

// Feeds TGA and PFM files built in memory to the readers and compares size, format and pixel bytes
// with hand-written expectations. ReadTga and ReadPfm wrap the bytes in a read-only buffer and
// fill an ImageHolder_t, which clears its image when it goes out of scope, even when an ASSERT
// leaves the test early. Good files are checked for row order, palette expansion and byte order.
// Damaged ones must return false and also leave a message in the captured log.
struct ImageHolder_t
{
	PixelImage_t image;
	~ImageHolder_t() { image.Clear(); }
	// Copies stride times height bytes, so row padding would show up as a mismatch. Call it only
	// after a full read has succeeded, as it does not test m_pBits for null.
	std::vector<uint8_t> Bytes() const
	{
		return std::vector<uint8_t>( image.m_pBits, image.m_pBits + int64_t( image.m_nStride ) * image.m_nHeight );
	}
};

bool ReadTga( const std::vector<uint8_t> &file, ImageHolder_t &out, bool bHeaderOnly = false )
{
	CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	return ReadTGAImage( buf, out.image, bHeaderOnly );
}

TEST( TgaImageReader, EveryTypeRawAndRunLengthGivesTheStoredPixels )
{
	// 3 x 2, top row first, pixels with runs so that the packets mix run and raw.
	const std::vector<uint8_t> bgra = { 1, 2, 3, 4, 1, 2, 3, 4, 9, 8, 7, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5 };
	// The same six pixels as bgra with each fourth byte dropped, so both depths give the same
	// pattern of runs.
	const std::vector<uint8_t> bgr = { 1, 2, 3, 1, 2, 3, 9, 8, 7, 5, 5, 5, 5, 5, 5, 5, 5, 5 };
	const std::vector<uint8_t> grey = { 10, 10, 20, 30, 30, 30 };
	const std::vector<uint8_t> index = { 0, 0, 2, 1, 1, 1 };
	const std::vector<uint8_t> map24 = { 11, 12, 13, 21, 22, 23, 31, 32, 33 };
	// The indices 0, 0, 2, 1, 1, 1 looked up in map24: index 2 takes the third entry, 31, 32, 33.
	const std::vector<uint8_t> expanded24 = { 11, 12, 13, 11, 12, 13, 31, 32, 33, 21, 22, 23, 21, 22, 23, 21, 22, 23 };
	// Entries are two bytes each and are expected unconverted. The third has its top bit clear,
	// unlike the other two, so a lost or forced alpha bit would be noticed.
	const std::vector<uint8_t> map16 = { 0x01, 0x80, 0x02, 0x80, 0x03, 0x00 };
	const std::vector<uint8_t> expanded16 = { 0x01, 0x80, 0x01, 0x80, 0x03, 0x00, 0x02, 0x80, 0x02, 0x80, 0x02, 0x80 };
	struct Case_t
	{
		const char *pszName;
		TgaSpec_t spec;
		std::vector<uint8_t> map;
		std::vector<uint8_t> pixels;   // as stored, one row after the other
		int p;
		ImageFormat format;
		std::vector<uint8_t> expected;
	};
	const std::vector<Case_t> cases = {
		{ "true colour 32", { 2, 3, 2, 32 }, {}, bgra, 4, ImageFormat::BGRA8888, bgra },
		{ "true colour 24", { 2, 3, 2, 24 }, {}, bgr, 3, ImageFormat::BGR888, bgr },
		{ "grey", { 3, 3, 2, 8 }, {}, grey, 1, ImageFormat::I8, grey },
		{ "mapped 24", { 1, 3, 2, 8, 0x20, 3, 24 }, map24, index, 1, ImageFormat::BGR888, expanded24 },
		{ "mapped 16", { 1, 3, 2, 8, 0x20, 3, 16 }, map16, index, 1, ImageFormat::BGRA5551, expanded16 },
	};
	for ( const Case_t &c : cases )
	{
		for ( bool bRLE : { false, true } )
		{
			TgaSpec_t spec = c.spec;
			// A TGA id field sits between the 18-byte header and the colour map. A non-zero length
			// proves that the reader steps over it before taking map or pixels.
			spec.nIdLength = 3;
			// Bit 3 turns a raw type into its run-length form: 1 becomes 9, 2 becomes 10 and 3
			// becomes 11.
			if ( bRLE )
				spec.nType |= 8;
			// Mapped cases encode with a size of 1, because the packets hold indices and not the
			// expanded colours. The colour map itself is passed on unencoded.
			const std::vector<uint8_t> data = bRLE ? EncodeRLE( c.pixels, c.p ) : c.pixels;
			ImageHolder_t out;
			ASSERT_TRUE( ReadTga( Tga( spec, c.map, data ), out ) ) << c.pszName << " rle " << bRLE;
			EXPECT_EQ( out.image.m_ImageFormat, c.format ) << c.pszName;
			EXPECT_EQ( out.Bytes(), c.expected ) << c.pszName << " rle " << bRLE;
		}
	}
}

TEST( TgaImageReader, BottomUpFilesComeOutTopRowFirst )
{
	// Stored rows (blue, green) then (red, white), bottom row first.
	const std::vector<uint8_t> stored = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255 };
	ImageHolder_t out;
	// Descriptor 0 marks the bottom row as stored first. Rows are 6 bytes, so the last 6 stored
	// bytes (red, white) must come out ahead of the first 6.
	ASSERT_TRUE( ReadTga( Tga( { 2, 2, 2, 24, 0 }, {}, stored ), out ) );
	EXPECT_EQ( out.Bytes(), ( std::vector<uint8_t>{ 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0 } ) );
}

TEST( TgaImageReader, RunPacketRepeatsItsPixelAndStopsAtTheImageEnd )
{
	// 0x83: one pixel written four times; a second run of 128 is cut at the image end.
	ImageHolder_t out;
	// The low seven bits plus one give the run length: 0x83 gives 4 and 0xFF gives 128. Only 6 - 4
	// = 2 pixels are left for the second run, and the file is still accepted.
	ASSERT_TRUE( ReadTga( Tga( { 11, 6, 1, 8 }, {}, { 0x83, 7, 0xFF, 9 } ), out ) );
	EXPECT_EQ( out.Bytes(), ( std::vector<uint8_t>{ 7, 7, 7, 7, 9, 9 } ) );
}

TEST( TgaImageReader, PaletteEntriesBeyondTheMapReadZero )
{
	// A map of two 32-bit entries; index 200 lies beyond it. A reader that kept its palette
	// from an earlier image would show that image's entries here.
	const std::vector<uint8_t> fullMap( 1024, 0xEE );
	ImageHolder_t first;
	// This read has to come first: it loads all 256 entries with 0xEE, which is what a palette
	// left over from it would show at index 200.
	ASSERT_TRUE( ReadTga( Tga( { 1, 1, 1, 8, 0x20, 256, 32 }, fullMap, { 200 } ), first ) );
	ImageHolder_t out;
	// Index 1 selects bytes 5 to 8 of the two-entry map; index 200 must give four zero bytes
	// instead of an error.
	ASSERT_TRUE( ReadTga( Tga( { 1, 2, 1, 8, 0x20, 2, 32 }, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 1, 200 } ), out ) );
	EXPECT_EQ( out.Bytes(), ( std::vector<uint8_t>{ 5, 6, 7, 8, 0, 0, 0, 0 } ) );
}

TEST( TgaImageReader, HeaderOnlyGivesSizeAndFormatWithoutPixels )
{
	ImageHolder_t out;
	// The file ends after the header although it announces ten map entries, so neither map nor
	// pixels may be needed. The format follows the 24-bit map entries, not the 8-bit indices.
	ASSERT_TRUE( ReadTga( TgaHeader( { 1, 40, 30, 8, 0, 10, 24 } ), out, true ) );
	EXPECT_EQ( out.image.m_nWidth, 40 );
	EXPECT_EQ( out.image.m_nHeight, 30 );
	EXPECT_EQ( out.image.m_ImageFormat, ImageFormat::BGR888 );
	EXPECT_EQ( out.image.m_pBits, nullptr );
}

TEST( TgaImageReader, DamagedFilesFailCleanly )
{
	// Sixteen 4-byte pixels, exactly enough for 4 x 4 at 32 bits.
	const std::vector<uint8_t> px4( 16 * 4, 1 );
	const std::vector<uint8_t> good = Tga( { 2, 4, 4, 32 }, {}, px4 );
	std::vector<uint8_t> rle = Tga( { 10, 4, 4, 32 }, {}, EncodeRLE( px4, 4 ) );
	struct Case_t
	{
		const char *pszName;
		std::vector<uint8_t> file;
	};
	// Where the header is the fault, the data is long enough, so a refusal cannot be put down to
	// missing bytes: 4 x 4 at 16 bits has its 32 bytes, and 300 map entries of 4 bytes have their
	// 1200. Among the short files, 17 bytes is one less than a TGA header, and packet 0x83
	// supplies 4 of 16 pixels. 65535 x 65535 at 4 bytes is about 17 GB, more than 32 bits can
	// count.
	const std::vector<Case_t> cases = {
		{ "empty", {} },
		{ "17 bytes", std::vector<uint8_t>( good.begin(), good.begin() + 17 ) },
		{ "raw pixels cut short", std::vector<uint8_t>( good.begin(), good.end() - 1 ) },
		{ "run-length pixels cut short", std::vector<uint8_t>( rle.begin(), rle.end() - 1 ) },
		{ "packets stop early", Tga( { 10, 4, 4, 32 }, {}, { 0x83, 1, 2, 3, 4 } ) },
		{ "type 2 with 16-bit pixels", Tga( { 2, 4, 4, 16 }, {}, std::vector<uint8_t>( 32 ) ) },
		{ "type 4", Tga( { 4, 4, 4, 32 }, {}, px4 ) },
		{ "type 11 with 16-bit pixels", Tga( { 11, 4, 4, 16 }, {}, { 0x8F, 1, 1 } ) },
		{ "grey of 16-bit pixels", Tga( { 3, 4, 4, 16 }, {}, std::vector<uint8_t>( 32 ) ) },
		{ "mapped with 16-bit indices", Tga( { 1, 4, 4, 16, 0x20, 2, 24 }, std::vector<uint8_t>( 6 ), std::vector<uint8_t>( 32 ) ) },
		{ "colour map of 300 x 32 bits", Tga( { 1, 1, 1, 8, 0x20, 300, 32 }, std::vector<uint8_t>( 1200 ), { 0 } ) },
		{ "colour map cut short", Tga( { 1, 1, 1, 8, 0x20, 256, 32 }, std::vector<uint8_t>( 100 ), {} ) },
		{ "mapped with 12-bit entries", Tga( { 1, 1, 1, 8, 0x20, 2, 12 }, std::vector<uint8_t>( 4 ), { 0 } ) },
		{ "width 0", Tga( { 2, 0, 4, 32 }, {}, px4 ) },
		{ "65535 x 65535 from 20 bytes", Tga( { 10, 65535, 65535, 32 }, {}, { 0xFF, 1 } ) },
		{ "id runs past the end", Tga( { 2, 1, 1, 32, 0x20, 0, 0, 200 }, {}, {} ) },
	};
	for ( const Case_t &c : cases )
	{
		// A fresh capture for each case, so a message from one cannot satisfy the check of the
		// next.
		CCapturedLog log;
		ImageHolder_t out;
		EXPECT_FALSE( ReadTga( c.file, out ) ) << c.pszName;
		std::vector<std::string> lines = log.Take();
		EXPECT_FALSE( lines.empty() ) << c.pszName << ": refused without a message";
	}
}

// ---- PFM ----

bool ReadPfm( const std::vector<uint8_t> &file, ImageHolder_t &out, bool bHeaderOnly = false )
{
	CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	return ReadPFMImage( buf, out.image, bHeaderOnly );
}

TEST( PfmReader, ScaleSelectsTheByteOrder )
{
	const std::vector<float> samples = { 1.5f, -2.0f, 3.25f, 0.125f, 7.0f, 1e-3f };
	struct Case_t
	{
		const char *pszHeader;
		bool bBigEndian;
	};
	// The cases place the switch at 1 and not at the sign: 0.5 is positive yet reads as
	// little-endian, while 1.0 reads as big-endian. The third header also shows that a tab, a line
	// break between the sizes and text after the height are tolerated.
	for ( const Case_t &c : { Case_t{ "PF\n2 1\n-1.000000\n", false }, Case_t{ "PF\n2 1\n1.0\n", true },
			  Case_t{ "PF\n2\t\n 1 trailing\n0.5\n", false },
			  // A scale too long for 32 bits is still at least 1 (2^32 must not wrap to 0).
			  Case_t{ "PF\n2 1\n4294967296.0\n", true } } )
	{
		ImageHolder_t out;
		ASSERT_TRUE( ReadPfm( Pfm( c.pszHeader, samples, c.bBigEndian ), out ) ) << c.pszHeader;
		EXPECT_EQ( out.image.m_ImageFormat, ImageFormat::RGB323232F );
		// The size must be right before memcmp reads 24 bytes, which is 2 pixels of three 4-byte
		// floats. Comparing bytes demands bit-exact samples.
		ASSERT_EQ( out.image.m_nWidth, 2 );
		ASSERT_EQ( out.image.m_nHeight, 1 );
		EXPECT_EQ( 0, memcmp( out.image.m_pBits, samples.data(), 24 ) ) << c.pszHeader;
	}
	ImageHolder_t grey;
	ASSERT_TRUE( ReadPfm( Pfm( "Pf\n1 2\n-1\n", { 4.0f, 5.0f }, false ), grey ) );
	EXPECT_EQ( grey.image.m_ImageFormat, ImageFormat::R32F );
	// Stepping by one stride reaches the second row, which holds the second sample given.
	// ReadPFMImage thus keeps the file's row order, unlike the scaling readers tested below.
	EXPECT_EQ( reinterpret_cast<const float *>( grey.image.m_pBits + grey.image.m_nStride )[0], 5.0f );
}

TEST( PfmReader, SniffAndHeaderOnly )
{
	// The letters match but a space follows them where the accepted headers have a line break.
	const std::vector<uint8_t> notPfm = { 'P', 'F', ' ', '1' };
	CUtlBuffer b( notPfm.data(), 4, CUtlBuffer::READ_ONLY );
	EXPECT_FALSE( IsPFMImage( b ) );
	const std::vector<uint8_t> file = Pfm( "PF\n3 2\n-1\n", std::vector<float>( 18, 1.0f ), false );
	CUtlBuffer f( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	EXPECT_TRUE( IsPFMImage( f ) );
	// The sniff must leave the read position at the start, so that the same buffer can then go to
	// a reader.
	EXPECT_EQ( f.TellGet(), 0 );
	ImageHolder_t out;
	ASSERT_TRUE( ReadPfm( file, out, true ) );
	EXPECT_EQ( out.image.m_nWidth, 3 );
	EXPECT_EQ( out.image.m_nHeight, 2 );
	EXPECT_EQ( out.image.m_pBits, nullptr );

	// The pixel limit counts the bytes of the image's own format: 4 for Pf, 12 for PF.
	struct Case_t
	{
		const char *pszHeader;
		bool bOk;
	};
	// The pairs straddle 268435456 bytes (2^28): 16384 x 4096 x 4 is exactly that and passes, one
	// more row fails. For PF, 4096 x 5461 x 12 is 268419072 and passes, while 5462 rows give
	// 268468224. No samples are supplied, as only the header is read.
	for ( const Case_t &c : { Case_t{ "Pf\n16384 4096\n-1\n", true }, Case_t{ "Pf\n16384 4097\n-1\n", false },
			  Case_t{ "PF\n4096 5461\n-1\n", true }, Case_t{ "PF\n4096 5462\n-1\n", false } } )
	{
		CCapturedLog log;
		ImageHolder_t info;
		EXPECT_EQ( ReadPfm( Pfm( c.pszHeader, {}, false ), info, true ), c.bOk ) << c.pszHeader;
	}
}

TEST( PfmReader, DisplacementReaderScalesAndReportsTheRange )
{
	const std::vector<uint8_t> file = Pfm( "PF\n1 1\n-1\n", { 0.5f, 7.0f, 7.0f }, false );
	CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	ImageHolder_t out;
	testing::internal::CaptureStdout();
	ASSERT_TRUE( ReadPFMDisplacementImage( buf, out.image, 2.0f ) );
	// 0.5 x 2 gives 1 as both ends of the range. The other two samples would scale to 14, so the
	// report covers the first channel alone.
	EXPECT_EQ( testing::internal::GetCapturedStdout(), "Displacement Range: (1, 1)\n" );
	EXPECT_EQ( reinterpret_cast<const float *>( out.image.m_pBits )[0], 1.0f );
}

TEST( PfmReader, ScalingReadersStoreBottomRowFirst )
{
	const std::vector<uint8_t> file = Pfm( "PF\n1 2\n-1\n", { 1, 2, 3, 4, 5, 6 }, false );
	{
		CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
		ImageHolder_t out;
		ASSERT_TRUE( ReadPFMImageAsRGBA32323232F( buf, out.image, 2.0f ) );
		const float *f = reinterpret_cast<const float *>( out.image.m_pBits );
		// The second file row comes first, doubled to 8, 10, 12. The added alpha stays 1 and is
		// not multiplied by the scale.
		EXPECT_EQ( std::vector<float>( f, f + 8 ), ( std::vector<float>{ 8, 10, 12, 1, 2, 4, 6, 1 } ) );
	}
	{
		CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
		ImageHolder_t out;
		ASSERT_TRUE( ReadPFMImageAsRGB323232F( buf, out.image, 0.5f ) );
		const float *f = reinterpret_cast<const float *>( out.image.m_pBits );
		// The same row swap with factor 0.5 and three floats per pixel: 4, 5, 6 become 2, 2.5, 3
		// at the front.
		EXPECT_EQ( std::vector<float>( f, f + 6 ), ( std::vector<float>{ 2, 2.5f, 3, 0.5f, 1, 1.5f } ) );
	}
}

TEST( PfmReader, DamagedFilesFailCleanly )
{
	const std::vector<uint8_t> good = Pfm( "PF\n2 2\n-1\n", std::vector<float>( 12, 1.0f ), false );
	struct Case_t
	{
		const char *pszName;
		std::vector<uint8_t> file;
	};
	// The wrapping cases carry just enough samples for the wrapped size, so a reader that
	// overflowed would succeed and be caught. The 20000-wide file has all its samples and only
	// 80000 bytes, far under the byte limit, so it is its width that gets it refused.
	const std::vector<Case_t> cases = {
		{ "last row cut short", std::vector<uint8_t>( good.begin(), good.end() - 1 ) },
		{ "no samples", Pfm( "PF\n2 2\n-1\n", {}, false ) },
		{ "width 0", Pfm( "PF\n0 2\n-1\n", {}, false ) },
		{ "huge", Pfm( "PF\n99999999999 99999\n-1\n", { 1.0f }, false ) },
		// Digit runs past 32 bits must not wrap round to a small size (2^32 + 1 is not 1).
		{ "width wraps to 1", Pfm( "PF\n4294967297 1\n-1\n", { 1.0f, 2.0f, 3.0f }, false ) },
		{ "height wraps to 1", Pfm( "Pf\n1 000000004294967297\n-1\n", { 1.0f }, false ) },
		{ "20000 wide", Pfm( "Pf\n20000 1\n-1\n", std::vector<float>( 20000, 0.0f ), false ) },
		{ "not PFM", { 'P', 'X', '\n' } },
		{ "header only", { 'P', 'F', '\n' } },
	};
	for ( const Case_t &c : cases )
	{
		CCapturedLog log;
		ImageHolder_t out;
		EXPECT_FALSE( ReadPfm( c.file, out ) ) << c.pszName;
		EXPECT_FALSE( log.Take().empty() ) << c.pszName;
	}
}

} // namespace
