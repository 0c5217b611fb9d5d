// Float bitmaps in and out: pixel buffers, DXT blocks, and PFM, TGA, PSD and EXR files
// through the host's file system over a temporary directory.
#include <gtest/gtest.h>
#include <tinyexr.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "host/filesystem.h"
#include "image/dxtdecode.h"
#include "image/floatbitmap.h"
#include "image/halffloat.h"
#include "image/imageconvert.h"
#include "image/imagefilereaders.h"
#include "math/colorspace.h"
#include "plin0/kmath.h"
#include "plin1/plin1_interfaces.h"
#include "plin1/utlbuffer.h"
#include "tests/common/scopedtempdir.h"
#include "tests/image/image_test_helpers.h"
#include "tests/image/psd_fixtures.h"

// tinyexr 1.0.1 leaves the pixel planes of some damaged files unfreed inside its failing load
// (and frees them itself on other failures, so the caller cannot): its allocations are kept out
// of the leak report; leaks of our own code are still reported.
extern "C" const char *__lsan_default_suppressions()
{
	// LeakSanitizer calls this hook itself and reads one "leak:pattern" per line. A leak is
	// dropped when the pattern matches the module, function or source name of a frame in its
	// allocation stack, so this entry works as long as tinyexr is linked as a shared library of
	// that name.
	return "leak:libtinyexr.so\n";
}

namespace
{

bool LogHas( const std::string &log, const char *pszPart )
{
	return log.find( pszPart ) != std::string::npos;
}

// The code under test opens files through the global g_pFullFileSystem, so the fixture puts its
// own file system there for the length of a test. Bitmap calls take a bare name such as "c.pfm",
// and the helpers below reach the same file with std streams by its full path.
class FloatBitMapFiles : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The old pointer has to be kept before it is replaced. TearDown puts it back because
		// m_FileSystem dies with the fixture and the global would otherwise be left pointing at a
		// destroyed object.
		m_pSaved = g_pFullFileSystem;
		g_pFullFileSystem = &m_FileSystem;
	}
	void TearDown() override { g_pFullFileSystem = m_pSaved; }

	std::string Path( const std::string &name ) const { return m_Dir.Path() + "/" + name; }
	void WriteFile( const std::string &name, const std::vector<uint8_t> &bytes ) const
	{
		std::ofstream f( Path( name ), std::ios::binary );
		f.write( reinterpret_cast<const char *>( bytes.data() ), std::streamsize( bytes.size() ) );
	}
	// Builds the bytes from iterators rather than from a C string, so zero bytes inside the text,
	// as in FloatBytes output, reach the file.
	void WriteFile( const std::string &name, const std::string &bytes ) const
	{
		WriteFile( name, std::vector<uint8_t>( bytes.begin(), bytes.end() ) );
	}
	// A file that cannot be opened gives an empty vector, because a failed stream yields the end
	// iterator at once. The tests rely on this when they use empty() to show that a refused write
	// left nothing behind.
	std::vector<uint8_t> ReadFile( const std::string &name ) const
	{
		std::ifstream f( Path( name ), std::ios::binary );
		return std::vector<uint8_t>( std::istreambuf_iterator<char>( f ), {} );
	}

	// The order of these members matters: m_FileSystem is initialised from m_Dir.Path(), so the
	// directory must be declared first. It is then also destroyed after the file system that uses
	// it.
	CScopedTempDir m_Dir{ "fbm" };
	CHostFileSystem m_FileSystem{ m_Dir.Path().c_str() };
	IFileSystem *m_pSaved = nullptr;
	CCapturedLog m_Log;
};

// A deterministic 0..1 pattern in every channel.
void FillSmooth( FloatBitMap_t &bm )
{
	// Values stay within 0.05 .. 0.95, so clamping to 0..1 does not alter them. The phase steps of
	// 1.3 per channel and 0.9 per slice make swapped channels or slices show up as wrong values.
	// Channels without per-pixel storage, such as alpha under mask 7, are skipped.
	for ( int c = 0; c < 4; ++c )
		if ( bm.HasPerPixelChannel( c ) )
			for ( int z = 0; z < bm.NumSlices(); ++z )
				for ( int y = 0; y < bm.NumRows(); ++y )
					for ( int x = 0; x < bm.NumCols(); ++x )
						bm.Pixel( x, y, z, c ) = 0.5f + 0.45f * std::sin( 0.7f * x + 0.4f * y + 1.3f * c + 0.9f * z );
}

// Colours on one line of RGB space (what a four-colour block holds well), alpha on its own.
void FillLine( FloatBitMap_t &bm )
{
	// Writes all four channels without asking whether they exist per pixel, so it needs a bitmap
	// made with mask 15.
	for ( int z = 0; z < bm.NumSlices(); ++z )
		for ( int y = 0; y < bm.NumRows(); ++y )
			for ( int x = 0; x < bm.NumCols(); ++x )
			{
				// All three colours are linear in this one t, which keeps them on a line: t = 0.5
				// gives (0.5, 0.45, 0.5) and t = 0.9 gives (0.9, 0.65, 0.1). The low frequencies
				// keep neighbouring pixels close, so a block spans a short piece of that line.
				const float t = 0.5f + 0.45f * std::sin( 0.25f * x + 0.15f * y + 0.9f * z );
				bm.Pixel( x, y, z, 0 ) = t;
				bm.Pixel( x, y, z, 1 ) = 0.5f * t + 0.2f;
				bm.Pixel( x, y, z, 2 ) = 1.0f - t;
				bm.Pixel( x, y, z, 3 ) = 0.5f + 0.45f * std::cos( 0.2f * x + 0.3f * y + 0.5f * z );
			}
}

// The scale is passed as text so that a test chooses its exact spelling: ( "PF", 2, 1, "-1" )
// gives "PF\n2 1\n-1\n". The width starts at offset 3 for a two-letter magic, which the
// damaged-file cases use to replace it.
std::string PFMText( const char *pszMagic, int w, int h, const char *pszScale )
{
	return std::string( pszMagic ) + "\n" + std::to_string( w ) + " " + std::to_string( h ) + "\n" + pszScale + "\n";
}

// Copies the floats in host order and reverses them for big-endian, so the flag means what it says
// on a little-endian host. 1.5f is 0x3FC00000: 00 00 C0 3F in little-endian order, 3F C0 00 00 in
// big-endian order.
std::string FloatBytes( const std::vector<float> &values, bool bBigEndian )
{
	std::string out;
	for ( float v : values )
	{
		uint8_t b[4];
		memcpy( b, &v, 4 );
		// The comma joins both swaps into one statement, so the condition covers the two of them.
		if ( bBigEndian )
			std::swap( b[0], b[3] ), std::swap( b[1], b[2] );
		out.append( reinterpret_cast<char *>( b ), 4 );
	}
	return out;
}

// An EXR file of float channels by name, each plane width x height, written by tinyexr.
std::vector<uint8_t> ExrFile( int w, int h, const std::vector<std::pair<std::string, std::vector<float>>> &channels )
{
	// The channels are written in the order given. Callers list them alphabetically (A, B, G, R),
	// the order in which the EXR format keeps its channel list.
	const int n = int( channels.size() );
	// The header and image structures only point into these vectors, which must therefore outlive
	// the save. FreeEXRHeader and FreeEXRImage must not be called on them, since they would free()
	// memory that the vectors own.
	std::vector<EXRChannelInfo> infos( n );
	std::vector<int> types( n, TINYEXR_PIXELTYPE_FLOAT ), stored( n, TINYEXR_PIXELTYPE_FLOAT );
	std::vector<unsigned char *> planes( n );
	for ( int i = 0; i < n; ++i )
	{
		// Zeroing first clears the remaining fields and also ends the name: strncpy copies at most
		// 255 characters and adds no terminator to a name that fills them.
		memset( &infos[i], 0, sizeof( infos[i] ) );
		strncpy( infos[i].name, channels[i].first.c_str(), 255 );
		// The library's plane pointers are not const, hence the cast; saving just reads the
		// samples.
		planes[i] = reinterpret_cast<unsigned char *>( const_cast<float *>( channels[i].second.data() ) );
	}
	EXRHeader header;
	EXRImage image;
	InitEXRHeader( &header );
	InitEXRImage( &image );
	image.num_channels = n;
	image.images = planes.data();
	image.width = w;
	image.height = h;
	header.num_channels = n;
	header.channels = infos.data();
	header.pixel_types = types.data();
	// When saving, pixel_types describes the planes in memory and requested_pixel_types the
	// samples in the file. Both are float here, so values are stored without a conversion to half
	// and the fixtures can be compared at float precision.
	header.requested_pixel_types = stored.data();
	unsigned char *pMemory = nullptr;
	const char *pErr = nullptr;
	// A failed save returns 0 and leaves pMemory null, so the result is an empty vector and
	// callers can test for that. On success the buffer comes from malloc and belongs to the
	// caller.
	size_t nBytes = SaveEXRImageToMemory( &image, &header, &pMemory, &pErr );
	std::vector<uint8_t> out( pMemory, pMemory + nBytes );
	free( pMemory );
	if ( pErr )
		FreeEXRErrorMessage( pErr );
	return out;
}

// The file with its data window made (0, 0) .. (w - 1, h - 1) and, when nChunks is not 0, a
// "chunkCount" attribute added, so that the header announces a size its data does not hold.
std::vector<uint8_t> WithDataWindow( std::vector<uint8_t> file, int32_t w, int32_t h, int32_t nChunks )
{
	// An EXR header is a run of attributes: name, zero, type name, zero, 4-byte size, value. An
	// empty name ends it, so the loop stops on that zero byte and leaves pos there.
	size_t pos = 8;   // magic and version
	while ( pos < file.size() && file[pos] != 0 )
	{
		const std::string name( reinterpret_cast<const char *>( &file[pos] ) );
		pos += name.size() + 1;
		// Steps over the attribute's type name and its terminator; the type itself is not needed
		// to find the next attribute.
		pos += strlen( reinterpret_cast<const char *>( &file[pos] ) ) + 1;
		int32_t nSize;
		memcpy( &nSize, &file[pos], 4 );
		pos += 4;
		if ( name == "dataWindow" )
		{
			// The box holds xMin, yMin, xMax, yMax and its maxima are inclusive, hence the - 1: a
			// width of 16385 is stored as 0 .. 16384. The value keeps its 16 bytes, so the
			// attribute's size field stays right.
			const int32_t box[4] = { 0, 0, w - 1, h - 1 };
			memcpy( &file[pos], box, 16 );
		}
		pos += size_t( nSize );
	}
	if ( nChunks != 0 )
	{
		// Name, type name and the size 4 as a little-endian integer; the value is appended next.
		// Inserting at pos places the attribute in front of the header's closing zero byte, so it
		// is still read as part of the header.
		std::vector<uint8_t> attr = { 'c', 'h', 'u', 'n', 'k', 'C', 'o', 'u', 'n', 't', 0, 'i', 'n', 't', 0, 4, 0, 0, 0 };
		attr.insert( attr.end(), reinterpret_cast<const uint8_t *>( &nChunks ), reinterpret_cast<const uint8_t *>( &nChunks ) + 4 );
		file.insert( file.begin() + long( pos ), attr.begin(), attr.end() );
	}
	return file;
}

// Peak signal-to-noise ratio in dB over the first nChannels bytes of each nStep-byte group. If all
// values are off by 10, the mean square is 100 and the result 10 x log10( 65025 / 100 ) = 28.1.
// Both vectors must have the same layout, as a's size sets the range for both.
double PSNR( const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int nStep, int nChannels )
{
	double flSum = 0;
	size_t n = 0;
	for ( size_t i = 0; i < a.size(); i += nStep )
		for ( int c = 0; c < nChannels; ++c, ++n )
			flSum += ( double( a[i + c] ) - b[i + c] ) * ( double( a[i + c] ) - b[i + c] );
	// Equal data has no finite ratio, so 99 stands for a perfect match and still passes the
	// greater-than checks.
	if ( flSum == 0 )
		return 99.0;
	return 10.0 * std::log10( 255.0 * 255.0 / ( flSum / double( n ) ) );
}

} // namespace

// ---------------------------------------------------------------------------
// Buffers

// How a format's values compare with the converter's float form of it: exactly; through the
// 8 bits that the converter carries them in; or, for the signed formats, whose bytes the
// converter passes on as they are, through the signed reading of those bytes.
//
// The 16-bit integer formats (RGBA16161616, RG1616, R16) are left out: the converter keeps
// them on a scale of its own, where the bitmap's unit is 65535 (see ValueRules). Writes of the
// signed formats (UV88, UVWQ8888, UVLX8888) are left out too, as the converter writes them as
// unsigned bytes, and those of RG1616F and R16F, which the converter cannot read back; their
// rules are held by ValueRules.
enum Compare_t
{
	EXACT,
	BYTE,
	SIGNED,
};

// nChannels is a bit mask and not a count: bit c stands for channel c, so the default 15 compares
// all four and 7 leaves alpha out.
struct FormatCase_t
{
	ImageFormat format;
	Compare_t compare;
	// The channels compared: the converter gives UV88 an alpha of 0 and reads R16 and RG1616 as
	// red (and green) alone, where the bitmap takes the value into all three colours and the
	// second value of RG1616 into alpha.
	uint32_t nChannels = 15;
};

// Loads the same bytes through the bitmap and through ConvertImageBetweenFormats, brings both to
// RGBA32323232F and compares them value by value. Index i % 4 is then the channel for both sides,
// whatever the source format's own order was.
TEST( FloatBitMapBuffers, LoadsAgreeWithTheFormatConverter )
{
	const FormatCase_t formats[] = { { ImageFormat::RGBA8888, EXACT }, { ImageFormat::ABGR8888, EXACT }, { ImageFormat::RGB888, EXACT },
		{ ImageFormat::BGR888, EXACT }, { ImageFormat::I8, EXACT }, { ImageFormat::IA88, EXACT }, { ImageFormat::ARGB8888, EXACT },
		{ ImageFormat::BGRA8888, EXACT }, { ImageFormat::BGRX8888, EXACT }, { ImageFormat::UV88, SIGNED, 7 },
		{ ImageFormat::UVWQ8888, SIGNED }, { ImageFormat::RGBA16161616F, EXACT }, { ImageFormat::R32F, BYTE },
		{ ImageFormat::RGB323232F, BYTE }, { ImageFormat::RGBA32323232F, EXACT } };
	// The fixed seed gives the same bytes on each run, so a failure can be repeated.
	std::mt19937 rng( 7 );
	const int w = 5, h = 3;
	for ( const FormatCase_t &fc : formats )
	{
		const ImageFormat format = fc.format;
		const int nBytes = GetImageFormatDesc( format )->m_nBytesPerPixel;
		// Random bytes suit the integer formats, but as float or half bits they could be NaN or
		// infinity. The two blocks below overwrite them with multiples of 1/1000 in 0..1 for those
		// formats.
		std::vector<uint8_t> src( size_t( w ) * h * nBytes );
		for ( uint8_t &b : src )
			b = uint8_t( rng() );
		if ( format == ImageFormat::RGBA16161616F )
			for ( size_t i = 0; i < src.size(); i += 2 )
			{
				const uint16_t half = FloatToHalf( float( rng() % 1001 ) / 1000.0f );
				memcpy( &src[i], &half, 2 );
			}
		if ( format == ImageFormat::R32F || format == ImageFormat::RGB323232F || format == ImageFormat::RGBA32323232F )
			for ( size_t i = 0; i < src.size(); i += 4 )
			{
				const float v = float( rng() % 1001 ) / 1000.0f;
				memcpy( &src[i], &v, 4 );
			}
		FloatBitMap_t bm( w, h, 1, 15 );
		// Four different background values, so channels that a format does not carry hold
		// something known before the load. R32F writes red alone and keeps the other three.
		bm.FillChannels( 0.125f, 0.25f, 0.375f, 0.5f );
		bm.LoadFromBuffer( src.data(), int( src.size() ), format, GAMMA_LINEAR );
		std::vector<float> ours( size_t( w ) * h * 4 ), theirs( size_t( w ) * h * 4 );
		ASSERT_TRUE( bm.WriteToBuffer( ours.data(), int( ours.size() * 4 ), ImageFormat::RGBA32323232F ) );
		ASSERT_TRUE( ConvertImageBetweenFormats( src.data(), format, theirs.data(), ImageFormat::RGBA32323232F, w, h ) ) << format;
		for ( size_t i = 0; i < ours.size(); ++i )
		{
			// R32F leaves green, blue and alpha to the bitmap; the converter writes its defaults.
			if ( ( format == ImageFormat::R32F && i % 4 != 0 ) || !( fc.nChannels & ( 1u << ( i % 4 ) ) ) )
				continue;
			float want = theirs[i];
			if ( fc.compare == SIGNED )
			{
				// The converter hands on the raw byte as b / 255, so this recovers b and reads it
				// as signed. Byte 0x80 arrives as 128 / 255, becomes -128 and gives 0 - 1 = -1;
				// byte 0x7F becomes 127 and gives 255 x 0.007843138 - 1, about 1. UV88 has no byte
				// for blue, so there the converter's value is used as it is.
				const int b = int( std::lround( theirs[i] * 255.0f ) );
				want = ( format == ImageFormat::UV88 && i % 4 >= 2 ) ? want : float( int( int8_t( b ) ) + 128 ) * 0.007843138f - 1.0f;
			}
			// BYTE allows one whole step of 1/255 for the converter's 8-bit rounding; the 1e-6
			// covers float arithmetic alone.
			EXPECT_NEAR( ours[i], want, fc.compare == BYTE ? 1.0 / 255 + 1e-6 : 1e-6 ) << "format " << format << " value " << i;
		}
	}
}

// The reverse direction: the same floats are written by the bitmap and by the converter, and the
// two buffers are compared. EXACT includes RGBA32323232F, where the floats must match bit for bit.
TEST( FloatBitMapBuffers, WritesAgreeWithTheFormatConverter )
{
	// The unsigned byte formats byte for byte; the others through the converter's reading of
	// both buffers, at the 8 bits it carries.
	const FormatCase_t formats[] = { { ImageFormat::RGBA8888, EXACT }, { ImageFormat::ABGR8888, EXACT }, { ImageFormat::RGB888, EXACT },
		{ ImageFormat::BGR888, EXACT }, { ImageFormat::ARGB8888, EXACT }, { ImageFormat::BGRA8888, EXACT },
		{ ImageFormat::BGRX8888, EXACT }, { ImageFormat::RGBA16161616F, BYTE }, { ImageFormat::R32F, BYTE },
		{ ImageFormat::RGB323232F, BYTE }, { ImageFormat::RGBA32323232F, EXACT }, { ImageFormat::I8, BYTE },
		{ ImageFormat::IA88, BYTE }, { ImageFormat::RG3232F, BYTE },
		{ ImageFormat::RGBX8888, BYTE, 7 } };
	const int w = 7, h = 2;
	FloatBitMap_t bm( w, h, 1, 15 );
	std::vector<float> rgba;
	std::mt19937 rng( 3 );
	for ( int y = 0; y < h; ++y )
		for ( int x = 0; x < w; ++x )
			for ( int c = 0; c < 4; ++c )
				bm.Pixel( x, y, 0, c ) = float( rng() % 1001 ) / 1000.0f;
	// The converter's input is read back out of the bitmap in R, G, B, A order, so both sides
	// start from identical floats.
	for ( int y = 0; y < h; ++y )
		for ( int x = 0; x < w; ++x )
			for ( int c = 0; c < 4; ++c )
				rgba.push_back( bm.Pixel( x, y, 0, c ) );
	for ( const FormatCase_t &fc : formats )
	{
		const ImageFormat format = fc.format;
		const int nSize = GetImageMemorySize( w, h, 1, 1, format );
		// Both buffers start with the same filler, so a byte that one side leaves unwritten shows
		// up against the other side's value instead of matching by chance.
		std::vector<uint8_t> ours( nSize, 0xAB ), theirs( nSize, 0xAB );
		ASSERT_TRUE( bm.WriteToBuffer( ours.data(), nSize, format ) ) << format;
		ASSERT_TRUE( ConvertImageBetweenFormats( rgba.data(), ImageFormat::RGBA32323232F, theirs.data(), format, w, h ) ) << format;
		if ( fc.compare == EXACT )
		{
			for ( int i = 0; i < nSize; ++i )
			{
				if ( !( format == ImageFormat::BGRX8888 && i % 4 == 3 ) )   // the bitmap leaves the fourth byte
				{
					EXPECT_EQ( int( ours[i] ), int( theirs[i] ) ) << "format " << format << " byte " << i;
				}
			}
			continue;
		}
		// Both results go back to float through the same converter, which puts its own loss on
		// both sides. What remains is a difference in rounding of at most one 8-bit step.
		std::vector<float> a( size_t( w ) * h * 4 ), b( size_t( w ) * h * 4 );
		ASSERT_TRUE( ConvertImageBetweenFormats( ours.data(), format, a.data(), ImageFormat::RGBA32323232F, w, h ) ) << format;
		ASSERT_TRUE( ConvertImageBetweenFormats( theirs.data(), format, b.data(), ImageFormat::RGBA32323232F, w, h ) );
		for ( size_t i = 0; i < a.size(); ++i )
		{
			if ( fc.nChannels & ( 1u << ( i % 4 ) ) )   // RGBX8888: the bitmap writes 0 as the fourth byte
			{
				EXPECT_NEAR( a[i], b[i], 1.0 / 255 + 1e-6 ) << "format " << format << " value " << i;
			}
		}
	}
}

// Fixed values worked out by hand on a single pixel, for the rules that a comparison with the
// converter cannot hold. The one bitmap is reused throughout, so several checks depend on what the
// step before left in it.
TEST( FloatBitMapBuffers, ValueRules )
{
	CCapturedLog log;
	FloatBitMap_t bm( 1, 1, 1, 15 );
	// 128 becomes 128 / 255 = 0.50196. The format has no alpha byte, so the load sets alpha to 1,
	// and the sRGB load that follows converts colour but leaves that 1 alone.
	const uint8_t rgb[3] = { 255, 0, 128 };
	bm.LoadFromBuffer( rgb, 3, ImageFormat::RGB888, GAMMA_LINEAR );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 0 ), 1.0f );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 2 ), 128 / 255.0f );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 3 ), 1.0f );
	bm.LoadFromBuffer( rgb, 3, ImageFormat::RGB888, GAMMA_SRGB );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 2 ), SrgbGammaToLinear( 128 / 255.0f ) );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 3 ), 1.0f );

	// As signed bytes these are -128 and 127, the two ends of the range, and map to -1 and 1. Blue
	// was nonzero after the previous load, so reading 0 shows that a UV88 load writes it.
	const uint8_t uv[2] = { 0x80, 0x7F };
	bm.LoadFromBuffer( uv, 2, ImageFormat::UV88, GAMMA_LINEAR );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 0 ), -1.0f );
	EXPECT_NEAR( bm.Pixel( 0, 0, 0, 1 ), 1.0f, 1e-6 );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 2 ), 0.0f );

	uint8_t out[2];
	bm.FillChannels( -1.0f, 1.0f, 0, 1 );
	ASSERT_TRUE( bm.WriteToBuffer( out, 2, ImageFormat::UV88 ) );
	EXPECT_EQ( int8_t( out[0] ), -128 );
	EXPECT_EQ( int8_t( out[1] ), 127 );
	// Out-of-range input must not wrap round: 1.01 is held at 127 instead of overflowing into the
	// negative bytes, and NaN comes out as the lowest value, -128.
	bm.FillChannels( 1.01f, NAN, 0, 1 );
	ASSERT_TRUE( bm.WriteToBuffer( out, 2, ImageFormat::UV88 ) );
	EXPECT_EQ( int8_t( out[0] ), 127 );
	EXPECT_EQ( int8_t( out[1] ), -128 );

	// Each pair is a float and its expected half bits. 70000 is above the largest finite half,
	// 65504, and is held at 0x7BFF instead of becoming infinity. 2^-20 is 16 units of the smallest
	// subnormal, 2^-24, hence 0x0010; 2^-30 is far below that unit and gives 0.
	const std::pair<float, uint16_t> halves[] = { { 70000.0f, 0x7BFF }, { 1.0f, 0x3C00 }, { std::ldexp( 1.0f, -20 ), 0x0010 },
		{ std::ldexp( 1.0f, -30 ), 0 }, { -2.0f, 0xC000 } };
	for ( const auto &c : halves )
	{
		uint16_t h[4];
		bm.FillChannels( c.first, 0, 0, 0 );
		ASSERT_TRUE( bm.WriteToBuffer( h, 8, ImageFormat::RGBA16161616F ) );
		EXPECT_EQ( h[0], c.second ) << c.first;
	}
	// Positive infinity, NaN, negative infinity and 1.0. Loading makes them finite: the infinities
	// become the largest half of their sign and NaN becomes 0, so they do not spread into later
	// arithmetic on the bitmap.
	const uint16_t special[4] = { 0x7C00, 0x7E00, 0xFC00, 0x3C00 };
	bm.LoadFromBuffer( special, 8, ImageFormat::RGBA16161616F, GAMMA_LINEAR );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 0 ), 65504.0f );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 1 ), 0.0f );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 2 ), -65504.0f );

	// BGRX leaves the fourth byte, RGBX writes 0 there.
	bm.FillChannels( 1, 0.5f, 0, 1 );
	// The 9s mark bytes that are not written. The same array is used for both formats, so the 9
	// that BGRX leaves in place is what the RGBX write has to replace with 0. Green is 0.5 x 255 +
	// 0.5 = 128.
	uint8_t px[4] = { 9, 9, 9, 9 };
	ASSERT_TRUE( bm.WriteToBuffer( px, 4, ImageFormat::BGRX8888 ) );
	EXPECT_EQ( std::vector<uint8_t>( px, px + 4 ), std::vector<uint8_t>( { 0, 128, 255, 9 } ) );
	ASSERT_TRUE( bm.WriteToBuffer( px, 4, ImageFormat::RGBX8888 ) );
	EXPECT_EQ( std::vector<uint8_t>( px, px + 4 ), std::vector<uint8_t>( { 255, 128, 0, 0 } ) );

	// Load and write are not mirror images: RG1616 loads its second value into alpha but writes
	// green; R16 loads into all three colours.
	const uint16_t rg[2] = { 65535, 0 };
	// The 0.5 background differs from both stored values, so a channel the load misses is noticed.
	// After the load green is 1 and alpha 0, which means that the 65535 written below can come
	// from green but not from alpha.
	bm.FillChannels( 0.5f, 0.5f, 0.5f, 0.5f );
	bm.LoadFromBuffer( rg, 4, ImageFormat::RG1616, GAMMA_LINEAR );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 1 ), 1.0f );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 3 ), 0.0f );
	uint16_t rgOut[2];
	ASSERT_TRUE( bm.WriteToBuffer( rgOut, 4, ImageFormat::RG1616 ) );
	EXPECT_EQ( rgOut[1], 65535 );

	// Formats only written: the signed ones with the overflow rule, UVLX's third byte truncated,
	// and the half pairs.
	bm.FillChannels( -1.0f, 0.0f, 1.0f, 0.5f );
	// The expected bytes fit trunc( ( v + 1 ) x 127.5 ) - 128: 0 gives 127 - 128 = -1, and 0.5
	// gives 191 - 128 = 63. Zero therefore does not map to byte 0.
	int8_t uvwq[4];
	ASSERT_TRUE( bm.WriteToBuffer( uvwq, 4, ImageFormat::UVWQ8888 ) );
	EXPECT_EQ( std::vector<int8_t>( uvwq, uvwq + 4 ), std::vector<int8_t>( { -128, -1, 127, 63 } ) );
	// Blue is 0.999 x 255 = 254.7, which is cut to 254; rounding to nearest would give 255 and
	// fail the check.
	bm.FillChannels( -1.0f, 1.0f, 0.999f, 0.0f );
	uint8_t uvlx[4];
	ASSERT_TRUE( bm.WriteToBuffer( uvlx, 4, ImageFormat::UVLX8888 ) );
	EXPECT_EQ( std::vector<uint8_t>( uvlx, uvlx + 4 ), std::vector<uint8_t>( { 0x80, 0x7F, 254, 255 } ) );
	bm.FillChannels( 1.0f, -2.0f, 0.0f, 0.0f );
	uint16_t halfPair[2];
	ASSERT_TRUE( bm.WriteToBuffer( halfPair, 4, ImageFormat::RG1616F ) );
	EXPECT_EQ( std::vector<uint16_t>( halfPair, halfPair + 2 ), std::vector<uint16_t>( { 0x3C00, 0xC000 } ) );
	ASSERT_TRUE( bm.WriteToBuffer( halfPair, 2, ImageFormat::R16F ) );
	EXPECT_EQ( halfPair[0], 0x3C00 );

	// unorm16: w / 65535 in, trunc(v x 65535 + 0.5) out, limited to 0..65535.
	bm.FillChannels( 0.5f, 1.5f, -0.25f, 1.0f );
	// 0.5 gives 32767.5 + 0.5 = 32768, while 1.5 and -0.25 are limited to the two ends of the
	// range.
	uint16_t w16[4];
	ASSERT_TRUE( bm.WriteToBuffer( w16, 8, ImageFormat::RGBA16161616 ) );
	EXPECT_EQ( std::vector<uint16_t>( w16, w16 + 4 ), std::vector<uint16_t>( { 32768, 65535, 0, 65535 } ) );
	// 13107 / 65535 is exactly one fifth. The single value goes into red, green and blue, and
	// alpha becomes 1.
	const uint16_t r16 = 13107;
	bm.LoadFromBuffer( &r16, 2, ImageFormat::R16, GAMMA_LINEAR );
	for ( int c = 0; c < 3; ++c )
		EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, c ), 0.2f );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 3 ), 1.0f );
	// All the loads and writes above are supported ones, so none of them may have logged a
	// warning, not even those that had to limit a value.
	EXPECT_TRUE( log.Quiet() );
}

// The comparisons here are exact: the load must give the table's own entries, and the table must
// equal the sRGB function at i x 0.003921569f, not merely come close to it.
TEST( FloatBitMapBuffers, RGBA8888WithSRGBReadsTheSharedByteTable )
{
	for ( int i = 0; i < 256; ++i )
		ASSERT_EQ( g_Mathlib_GammaToLinearByteTable[i], SrgbGammaToLinear( float( i ) * 0.003921569f ) ) << i;
	FloatBitMap_t bm( 2, 1, 1, 15 );
	// Two pixels, (0, 10, 128, 255) and (255, 200, 1, 64). The colour bytes go through the table,
	// while the alpha bytes are scaled linearly even with GAMMA_SRGB.
	const uint8_t bytes[8] = { 0, 10, 128, 255, 255, 200, 1, 64 };
	bm.LoadFromBuffer( bytes, 8, ImageFormat::RGBA8888, GAMMA_SRGB );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 1 ), g_Mathlib_GammaToLinearByteTable[10] );
	EXPECT_EQ( bm.Pixel( 1, 0, 0, 0 ), g_Mathlib_GammaToLinearByteTable[255] );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 3 ), 255 * 0.003921569f );
	EXPECT_EQ( bm.Pixel( 1, 0, 0, 3 ), 64 * 0.003921569f );
}

// Each refusal is checked for its answer, its message or both. The message texts are compared
// literally, including the number in brackets after "floatbitmap", so changing one in the bitmap
// code means changing it here too.
TEST( FloatBitMapBuffers, RefusalsWarnAndChangeNothing )
{
	CCapturedLog log;
	// 512 x 512 x 4 is 1,048,576 bytes, large enough for the message to need its thousands
	// separators.
	FloatBitMap_t bm( 512, 512, 1, 15 );
	bm.FillChannels( 0.5f, 0.5f, 0.5f, 0.5f );
	std::vector<uint8_t> buf( 512 * 512 * 4, 7 );
	EXPECT_FALSE( bm.WriteToBuffer( buf.data(), int( buf.size() ) - 1, ImageFormat::RGBA8888 ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(),
		"FloatBitMap_t::WriteToBuffer: Received improper buffer size 1,048,575 (expecting 1,048,576), skipping!" ) );
	EXPECT_EQ( buf[0], 7 );
	EXPECT_FALSE( bm.WriteToBuffer( nullptr, 10, ImageFormat::RGBA8888 ) );

	FloatBitMap_t small( 4, 4, 1, 15 );
	// One 4 x 4 block of DXT3 takes 16 bytes, so the size is right and it is the format itself
	// that is refused.
	std::vector<uint8_t> dxt( 16 );
	EXPECT_FALSE( small.WriteToBuffer( dxt.data(), 16, ImageFormat::DXT3 ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "Only DXT1/DXT5 online texture compression supported." ) );
	// 64 bytes serve the RGBA8888 loads further down; BGRA4444 has 2 bytes per pixel and is given
	// its correct 32, so again the refusal is about the format and not the size.
	std::vector<uint8_t> d16( 4 * 4 * 4 );
	EXPECT_FALSE( small.WriteToBuffer( d16.data(), 32, ImageFormat::BGRA4444 ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "floatbitmap(823): Unsupported color format \"BGRA4444\"" ) );
	// A direct compression into a short buffer is refused too.
	EXPECT_FALSE( small.CompressDXT( dxt.data(), 7, ImageFormat::DXT1 ) );
	// Drops what the short-buffer compression may have logged, so the next check sees the messages
	// of its own call.
	log.Take();

	small.LoadFromBuffer( d16.data(), 64, ImageFormat::RGBA8888, GammaType_t( 12 ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "Unknown gamma type 12" ) );
	EXPECT_EQ( small.Pixel( 0, 0, 0, 0 ), 0.0f );
	small.LoadFromBuffer( d16.data(), 63, ImageFormat::RGBA8888, GAMMA_LINEAR );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "FloatBitMap_t::LoadFromBuffer: Received improper buffer size, skipping!" ) );
	small.LoadFromBuffer( d16.data(), 32, ImageFormat::BGRA4444, GAMMA_LINEAR );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "FloatBitMap_t::LoadFromBuffer: Unsupported color format, skipping!" ) );
}

// Compresses two-slice bitmaps of many sizes, decodes the blocks slice by slice with the separate
// DXT decoder and measures the loss against the bitmap's own 8-bit output.
TEST( FloatBitMapBuffers, CompressDXTCoversEveryPixelOfEverySlice )
{
	// Sides of 1 to 9 fall below, on and just past multiples of the 4-pixel block, in all
	// combinations, so partly filled blocks occur at the right edge, at the bottom and in both
	// places at once.
	std::vector<std::pair<int, int>> sizes;
	for ( int w = 1; w <= 9; ++w )
		for ( int h = 1; h <= 9; ++h )
			sizes.push_back( { w, h } );
	sizes.push_back( { 17, 13 } );
	sizes.push_back( { 33, 5 } );
	for ( ImageFormat format : { ImageFormat::DXT1, ImageFormat::DXT5 } )
		for ( auto [w, h] : sizes )
		{
			FloatBitMap_t bm( w, h, 2, 15 );
			FillLine( bm );
			// Partial blocks are stored whole. A 5 x 3 slice takes 2 x 1 blocks, which is 16 bytes
			// in DXT1 and 32 in DXT5, and the buffer holds two such slices.
			const int nSize = GetImageMemorySize( w, h, 2, 1, format );
			// Exactly the size: anything written past it shows under ASan.
			std::vector<uint8_t> blocks( nSize );
			ASSERT_TRUE( bm.WriteToBuffer( blocks.data(), nSize, format ) ) << w << "x" << h;
			// Both slices have the same dimensions, so the second one starts exactly halfway
			// through the buffer.
			const int nSlice = nSize / 2;
			for ( int z = 0; z < 2; ++z )
			{
				std::vector<uint8_t> decoded( size_t( w ) * h * 4 ), want( size_t( w ) * h * 4 * 2 );
				if ( format == ImageFormat::DXT1 )
					DecodeDXT1ToRGBA8888( blocks.data() + z * nSlice, decoded.data(), w, h );
				else
					DecodeDXT5ToRGBA8888( blocks.data() + z * nSlice, decoded.data(), w, h );
				// WriteRGBA8888 puts out both slices, so want is sized for two. The slices in
				// front of z are then removed and the rest trimmed to one slice, which lines it up
				// with decoded.
				bm.WriteRGBA8888( want.data() );
				want.erase( want.begin(), want.begin() + long( z ) * w * h * 4 );
				want.resize( size_t( w ) * h * 4 );
				// 28 dB is a root mean square error of about 10 in 255. A step of 4 with 3
				// channels leaves alpha out of the colour figure, as a four-colour block does not
				// carry this gradual alpha.
				EXPECT_GT( PSNR( decoded, want, 4, 3 ), 28.0 ) << "format " << format << " " << w << "x" << h << " slice " << z;
				if ( format == ImageFormat::DXT5 )
				{
					// Starting both copies at offset 3 makes the step of 4 land on the alpha
					// bytes. The last group is then a single byte, which is enough because one
					// channel is read. The limit of 30 dB is an error of about 8 in 255.
					EXPECT_GT( PSNR( std::vector<uint8_t>( decoded.begin() + 3, decoded.end() ),
								   std::vector<uint8_t>( want.begin() + 3, want.end() ), 4, 1 ),
						30.0 );
				}
			}
		}
	// 1 x 8: two blocks, the second from the pixels of rows 4-7.
	FloatBitMap_t tall( 1, 8, 1, 15 );
	// Red is 0 in the upper block and 1 in the lower. Each block is a single colour, so it decodes
	// to exactly 0 or 255. At a width of 1, byte 4 * 4 is the red of row 4, and it would read 0 if
	// the second block repeated the first one's pixels.
	for ( int y = 0; y < 8; ++y )
		tall.Pixel( 0, y, 0, 0 ) = y < 4 ? 0.0f : 1.0f;
	std::vector<uint8_t> two( 16 ), decoded( 8 * 4 );
	ASSERT_TRUE( tall.CompressDXT( two.data(), 16, ImageFormat::DXT1 ) );
	DecodeDXT1ToRGBA8888( two.data(), decoded.data(), 1, 8 );
	EXPECT_EQ( decoded[0], 0 );
	EXPECT_EQ( decoded[4 * 4], 255 );
}

// The image must report the bitmap's width and the requested format, and hold the same bytes as
// the direct WriteBGRA8888 call: 3 x 2 pixels of 4 bytes, 24 in all.
TEST( FloatBitMapBuffers, WriteToPixelImage )
{
	FloatBitMap_t bm( 3, 2, 1, 15 );
	FillSmooth( bm );
	PixelImage_t image;
	ASSERT_TRUE( bm.WriteToPixelImage( &image, ImageFormat::BGRA8888 ) );
	EXPECT_EQ( image.m_nWidth, 3 );
	EXPECT_EQ( image.m_ImageFormat, ImageFormat::BGRA8888 );
	std::vector<uint8_t> want( 24 );
	bm.WriteBGRA8888( want.data() );
	EXPECT_EQ( std::vector<uint8_t>( image.m_pBits, image.m_pBits + 24 ), want );
	image.Clear();
}

// ---------------------------------------------------------------------------
// PFM

TEST_F( FloatBitMapFiles, PFMRoundTripsBothChannelCounts )
{
	// The source has per-pixel alpha, but a PFM file holds three channels or one. Alpha is dropped
	// on writing, and the bitmap comes back with mask 7.
	FloatBitMap_t rgb( 4, 3, 1, 15 );
	FillSmooth( rgb );
	ASSERT_TRUE( rgb.WriteToPFM( "c.pfm" ) );
	std::vector<uint8_t> bytes = ReadFile( "c.pfm" );
	// The negative scale announces little-endian data. The header is 17 bytes and the body 4 x 3
	// pixels x 3 floats x 4 bytes = 144, so the file is 161 bytes long. The floats are stored
	// whole, which is why the values are compared for equality below.
	const std::string header = "PF\n4 3\n-1.000000\n";
	ASSERT_EQ( bytes.size(), header.size() + 4 * 3 * 3 * 4 );
	EXPECT_EQ( std::string( bytes.begin(), bytes.begin() + long( header.size() ) ), header );
	FloatBitMap_t back;
	ASSERT_TRUE( back.LoadFromPFM( "c.pfm" ) );
	EXPECT_EQ( back.ChannelMask(), 7u );
	for ( int y = 0; y < 3; ++y )
		for ( int x = 0; x < 4; ++x )
			for ( int c = 0; c < 3; ++c )
				EXPECT_EQ( back.Pixel( x, y, 0, c ), rgb.Pixel( x, y, 0, c ) );

	// Mask 1 selects the one-channel form, "Pf". The load into back replaces its earlier 4 x 3
	// size and mask 7, and the channels it no longer stores read as 0 for green and 1 for alpha.
	FloatBitMap_t red( 2, 2, 1, 1 );
	FillSmooth( red );
	ASSERT_TRUE( red.WriteToPFM( "r.pfm" ) );
	EXPECT_EQ( ReadFile( "r.pfm" )[1], 'f' );
	ASSERT_TRUE( back.LoadFromPFM( "r.pfm" ) );
	EXPECT_EQ( back.ChannelMask(), 1u );
	EXPECT_EQ( back.Pixel( 1, 1, 0, 0 ), red.Pixel( 1, 1, 0, 0 ) );
	EXPECT_EQ( back.Pixel( 1, 1, 0, 1 ), 0.0f );
	EXPECT_EQ( back.Pixel( 1, 1, 0, 3 ), 1.0f );
}

TEST_F( FloatBitMapFiles, PFMScaleChoosesTheByteOrder )
{
	const std::vector<float> values = { 1.5f, -2.0f, 0.25f, 3.0f, 4.0f, 5.0f };
	struct Case_t
	{
		const char *pszScale;
		bool bBig;
	};
	const Case_t cases[] = { { "-1.000000", false }, { "1.0", true }, { "2", true }, { "0.5", false }, { "-3", false } };
	for ( const Case_t &c : cases )
	{
		WriteFile( "s.pfm", PFMText( "PF", 2, 1, c.pszScale ) + FloatBytes( values, c.bBig ) );
		FloatBitMap_t bm;
		ASSERT_TRUE( bm.LoadFromPFM( "s.pfm" ) ) << c.pszScale;
		// The second float is the green of pixel 0 and the sixth the blue of pixel 1, so both the
		// channel and the pixel order are covered. Read in the wrong byte order, -2.0 would come
		// out as a tiny number close to 0.
		EXPECT_EQ( bm.Pixel( 0, 0, 0, 1 ), -2.0f ) << c.pszScale;
		EXPECT_EQ( bm.Pixel( 1, 0, 0, 2 ), 5.0f ) << c.pszScale;
	}
}

TEST_F( FloatBitMapFiles, DamagedPFMFailsAndLeavesTheBitmap )
{
	// Twelve floats are 48 bytes, exactly the body of a 2 x 2 three-channel image. Cutting it to
	// 47 leaves it a single byte short.
	const std::string body = FloatBytes( std::vector<float>( 12, 1.0f ), false );
	// The size cases must fail on the header's numbers. 4294967298 is 2^32 + 2, which wraps to 2
	// in 32 bits and would then fit the body perfectly. 16384 is allowed for one side, but 16384 x
	// 16384 is refused for its product.
	const std::pair<const char *, std::string> cases[] = {
		{ "short rows", PFMText( "PF", 2, 2, "-1" ) + body.substr( 0, 47 ) },
		{ "no data", PFMText( "Pf", 3, 3, "-1" ) },
		{ "huge width", PFMText( "PF", 0, 1, "-1" ).replace( 3, 1, "99999999999999999999" ) + body },
		{ "width past the limit", PFMText( "Pf", 16385, 1, "-1" ) + body },
		{ "width wrapping round to 2", "PF\n4294967298 2\n-1\n" + body },
		{ "product past the limit", PFMText( "PF", 16384, 16384, "-1" ) + body },
		{ "zero height", PFMText( "PF", 2, 0, "-1" ) + body },
		{ "no magic", "PX\n1 1\n-1\n" + body },
		{ "empty", "" },
	};
	for ( const auto &c : cases )
	{
		WriteFile( "bad.pfm", c.second );
		FloatBitMap_t bm( 1, 1, 1, 15 );
		// A 1 x 1 bitmap of 0.5 marks the old contents: a load that resized the bitmap or wrote to
		// it before finding the damage would change the size or the value.
		bm.FillChannels( 0.5f, 0.5f, 0.5f, 0.5f );
		EXPECT_FALSE( bm.LoadFromPFM( "bad.pfm" ) ) << c.first;
		EXPECT_EQ( bm.NumCols(), 1 ) << c.first;
		EXPECT_EQ( bm.Pixel( 0, 0, 0, 0 ), 0.5f ) << c.first;
		EXPECT_FALSE( m_Log.Take().empty() ) << c.first << " is logged";
	}
	EXPECT_FALSE( FloatBitMap_t().LoadFromPFM( "missing.pfm" ) );
}

// ---------------------------------------------------------------------------
// TGA

TEST_F( FloatBitMapFiles, WriteTGAFileHeaderAndPixels )
{
	// Mask 7 gives a 24-bit file and mask 15 a 32-bit one.
	for ( uint32_t nMask : { 7u, 15u } )
	{
		// The bitmap has two slices but the file holds the first alone, which is why the expected
		// size counts 3 x 2 pixels once.
		FloatBitMap_t bm( 3, 2, 2, nMask );
		FillSmooth( bm );
		// Values outside 0..1, to be held at 255 and 0. Pixels are stored blue first, so the red
		// of pixel 0 is at offset 18 + 2 and the green of pixel 1 at 18 + nPixel + 1.
		bm.Pixel( 0, 0, 0, 0 ) = 1.5f;
		bm.Pixel( 1, 0, 0, 1 ) = -0.5f;
		ASSERT_TRUE( bm.WriteTGAFile( "t.tga" ) );
		std::vector<uint8_t> file = ReadFile( "t.tga" );
		const int nPixel = nMask == 15 ? 4 : 3;
		ASSERT_EQ( file.size(), 18u + 3 * 2 * nPixel );
		std::vector<uint8_t> header( 18, 0 );
		// Type 2 is uncompressed true colour. Bytes 12 and 14 are the low halves of the 16-bit
		// width and height, 16 is the bits per pixel, and 0x20 in byte 17 puts the first row at
		// the top. Rows can therefore be compared in the bitmap's own order.
		header[2] = 2, header[12] = 3, header[14] = 2, header[16] = uint8_t( nPixel * 8 ), header[17] = 0x20;
		EXPECT_EQ( std::vector<uint8_t>( file.begin(), file.begin() + 18 ), header );
		// WriteBGRA8888 uses 4 bytes per pixel for any mask, so want is indexed by i * 4 while the
		// file advances by nPixel. The room is for both slices, although just the first six pixels
		// are compared.
		std::vector<uint8_t> want( 3 * 2 * 4 * 2 );
		bm.WriteBGRA8888( want.data() );
		for ( int i = 0; i < 6; ++i )
			for ( int k = 0; k < nPixel; ++k )
				EXPECT_EQ( file[18 + i * nPixel + k], want[i * 4 + k] ) << nMask << " pixel " << i;
		EXPECT_EQ( file[18 + 2], 255 );   // clamped red
		EXPECT_EQ( file[18 + nPixel + 1], 0 );

		// The image loader's reader takes it back.
		CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
		PixelImage_t image;
		EXPECT_TRUE( ReadTGAImage( buf, image, false ) );
		EXPECT_EQ( image.m_nWidth, 3 );
		image.Clear();
	}
}

TEST_F( FloatBitMapFiles, WriteTGAFileRefusesSidesItsHeaderCannotHold )
{
	// The header keeps each side in 16 bits: 65536 would be written as 0.
	for ( auto [w, h] : { std::pair{ 65536, 1 }, std::pair{ 1, 65536 } } )
	{
		FloatBitMap_t bm( w, h, 1, 7 );
		EXPECT_FALSE( bm.WriteTGAFile( "big.tga" ) ) << w << "x" << h;
		EXPECT_FALSE( m_Log.Take().empty() ) << w << "x" << h;
		// An empty result means that no data was written under that name: the size has to be
		// refused before a header goes out.
		EXPECT_TRUE( ReadFile( "big.tga" ).empty() );
	}
	// 65535 is the largest side that 16 bits hold, stored as FF FF, and must still be accepted.
	FloatBitMap_t widest( 65535, 1, 1, 7 );
	ASSERT_TRUE( widest.WriteTGAFile( "widest.tga" ) );
	const std::vector<uint8_t> file = ReadFile( "widest.tga" );
	ASSERT_EQ( file.size(), 18u + 65535 * 3 );
	EXPECT_EQ( file[12], 0xFF );
	EXPECT_EQ( file[13], 0xFF );
}

// A writer must report a failure of the file system instead of answering true. The switches sit on
// the fixture's own file system, so they do not reach other tests.
TEST_F( FloatBitMapFiles, WritesReportShortWrites )
{
	FloatBitMap_t bm( 16, 16, 1, 15 );
	FillSmooth( bm );
	for ( int nLimit : { 0, 10, 100 } )
	{
		// One limit is set per round and all three writers must fail under it.
		m_FileSystem.FailWritesAfter( nLimit );
		EXPECT_FALSE( bm.WriteTGAFile( "w.tga" ) ) << nLimit;
		EXPECT_FALSE( bm.WriteToPFM( "w.pfm" ) ) << nLimit;
		EXPECT_FALSE( bm.WriteToEXR( "w.exr" ) ) << nLimit;
	}
	m_FileSystem.FailWritesAfter( -1 );
	EXPECT_FALSE( m_Dir.Path().empty() );
	EXPECT_TRUE( ReadFile( "w.tga" ).empty() ) << "no partial file is left";
	// A file that cannot be opened at all is the other way for a write to fail, and it too must
	// give false.
	m_FileSystem.FailOpens( true );
	EXPECT_FALSE( bm.WriteToPFM( "w.pfm" ) );
	m_FileSystem.FailOpens( false );
	m_Log.Take();
}

// ---------------------------------------------------------------------------
// EXR

TEST_F( FloatBitMapFiles, EXRRoundTripKeepsPerPixelAlpha )
{
	// Half floats have 11 significant bits, so between 0.5 and 1 their step is 2^-11, about
	// 0.0005. The rounding error stays well inside the tolerance of 1e-3.
	FloatBitMap_t bm( 5, 3, 1, 15 );
	FillSmooth( bm );
	ASSERT_TRUE( bm.WriteToEXR( "a.exr" ) );
	FloatBitMap_t back;
	ASSERT_TRUE( back.LoadFromEXR( "a.exr" ) );
	ASSERT_EQ( back.NumCols(), 5 );
	for ( int y = 0; y < 3; ++y )
		for ( int x = 0; x < 5; ++x )
			for ( int c = 0; c < 4; ++c )
				EXPECT_NEAR( back.Pixel( x, y, 0, c ), bm.Pixel( x, y, 0, c ), 1e-3 ) << c;   // stored as half

	// Without per-pixel alpha in the source, the loaded bitmap must read as opaque. back still
	// holds the first image here, so the value has to come from this load.
	FloatBitMap_t opaque( 2, 2, 1, 7 );
	FillSmooth( opaque );
	ASSERT_TRUE( opaque.WriteToEXR( "o.exr" ) );
	ASSERT_TRUE( back.LoadFromEXR( "o.exr" ) );
	EXPECT_EQ( back.Pixel( 1, 1, 0, 3 ), 1.0f );
	EXPECT_NEAR( back.Pixel( 1, 1, 0, 2 ), opaque.Pixel( 1, 1, 0, 2 ), 1e-3 );
}

TEST_F( FloatBitMapFiles, EXRFixturesByChannelName )
{
	const int w = 3, h = 2;
	// Six values in steps of 0.01 from base. Pixel (2, 1) of a 3-wide image is index 1 x 3 + 2 =
	// 5, so it holds base + 0.05.
	auto plane = []( float base ) {
		std::vector<float> v;
		for ( int i = 0; i < 6; ++i )
			v.push_back( base + 0.01f * float( i ) );
		return v;
	};
	WriteFile( "abgr.exr", ExrFile( w, h, { { "A", plane( 0.4f ) }, { "B", plane( 0.3f ) }, { "G", plane( 0.2f ) }, { "R", plane( 0.1f ) } } ) );
	FloatBitMap_t bm;
	ASSERT_TRUE( bm.LoadFromEXR( "abgr.exr" ) );
	// The file keeps its planes in the order A, B, G, R, while the bases rise from R to A. Channel
	// c is 0.1 x (c + 1) + 0.05 if planes are matched by name, and would come out in reverse if
	// they were taken by position.
	for ( int c = 0; c < 4; ++c )
		EXPECT_FLOAT_EQ( bm.Pixel( 2, 1, 0, c ), 0.1f * float( c + 1 ) + 0.05f ) << c;

	// A file with luminance alone is refused with a message, not spread over the three colours.
	WriteFile( "y.exr", ExrFile( w, h, { { "Y", plane( 0.5f ) } } ) );
	EXPECT_FALSE( bm.LoadFromEXR( "y.exr" ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "ERROR! LoadFromEXR( y.exr ) failed! Error message: Cannot find R, G, or B channels." ) );

	EXPECT_FALSE( bm.LoadFromEXR( "none.exr" ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "Unable to read file none.exr" ) );
}

TEST_F( FloatBitMapFiles, DamagedEXRFailsCleanly )
{
	// One sound file is the base for all the damage below. It has to be non-empty, since the cuts
	// and the byte changes index into it.
	std::vector<uint8_t> good = ExrFile( 4, 4, { { "B", std::vector<float>( 16, 0.5f ) }, { "G", std::vector<float>( 16, 0.5f ) },
												  { "R", std::vector<float>( 16, 0.5f ) } } );
	ASSERT_FALSE( good.empty() );
	std::mt19937 rng( 11 );
	// The cuts leave nothing, the 4-byte magic, magic and version, a started header, half of the
	// file, and all but the last byte.
	for ( size_t nCut : { size_t( 0 ), size_t( 4 ), size_t( 8 ), size_t( 40 ), good.size() / 2, good.size() - 1 } )
	{
		WriteFile( "cut.exr", std::vector<uint8_t>( good.begin(), good.begin() + long( nCut ) ) );
		FloatBitMap_t bm;
		EXPECT_FALSE( bm.LoadFromEXR( "cut.exr" ) ) << nCut;
	}
	// Sizes from the header are refused before anything is allocated for them: a data window
	// past the side limit, and one of 100000 x 100000 pixels that a one-chunk table lets through
	// to the decoder.
	for ( auto [w, h, nChunks] : { std::tuple<int, int, int>{ 16385, 1, 0 }, { 1, 16385, 0 }, { 100000, 100000, 1 } } )
	{
		// Only the header changes; the pixel data is still that of the 4 x 4 image. 16385 is one
		// past the side limit, and a chunk count of 0 means that no attribute is added.
		WriteFile( "window.exr", WithDataWindow( good, w, h, nChunks ) );
		FloatBitMap_t bm;
		EXPECT_FALSE( bm.LoadFromEXR( "window.exr" ) ) << w << "x" << h;
		EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "Image size outside the supported range." ) ) << w << "x" << h;
	}
	// Up to four bytes change per round, from a fixed seed, so a crash can be repeated. A change
	// may hit nothing but a sample value and leave the file readable, so the answer is not
	// checked.
	for ( int i = 0; i < 50; ++i )
	{
		std::vector<uint8_t> bad = good;
		for ( int k = 0; k < 4; ++k )
			bad[rng() % bad.size()] = uint8_t( rng() );
		WriteFile( "flip.exr", bad );
		FloatBitMap_t bm;
		bm.LoadFromEXR( "flip.exr" );   // either answer, but no access outside the data
	}
	m_Log.Take();
}

// ---------------------------------------------------------------------------
// PSD and loading by name

TEST_F( FloatBitMapFiles, PSDLoadsThroughTheReader )
{
	using namespace psd_fixtures;
	// The lists are planes, not pixels: the first pixel is (255, 0, 51, 255) and the second (0,
	// 128, 0, 102). That gives blue 51 / 255 = 0.2 in the first and alpha 102 / 255 = 0.4 in the
	// second.
	WriteFile( "p.psd", Psd( { 2, 1, 3, { { 255, 0 }, { 0, 128 }, { 51, 0 }, { 255, 102 } } } ) );
	FloatBitMap_t bm;
	ASSERT_TRUE( bm.LoadFromPSDFile( "p.psd", GAMMA_LINEAR ) );
	EXPECT_EQ( bm.ChannelMask(), 15u );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 0 ), 1.0f );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 2 ), 0.2f );
	EXPECT_FLOAT_EQ( bm.Pixel( 1, 0, 0, 3 ), 0.4f );
	// An upper-case extension must find the same reader. The exact comparison shows that sRGB
	// colour bytes go through the shared table on this path as well.
	WriteFile( "upper.PSD", Psd( { 2, 1, 3, { { 255, 0 }, { 0, 128 }, { 51, 0 }, { 255, 102 } } } ) );
	ASSERT_TRUE( bm.LoadFromFile( "upper.PSD", GAMMA_SRGB ) );
	EXPECT_EQ( bm.Pixel( 1, 0, 0, 1 ), g_Mathlib_GammaToLinearByteTable[128] );
	// The signature alone, with nothing after it: the reader must fail on the missing header.
	WriteFile( "bad.psd", std::string( "8BPS" ) );
	EXPECT_FALSE( bm.LoadFromPSDFile( "bad.psd", GAMMA_LINEAR ) );
	m_Log.Take();
}

// LoadFromFile picks the reader by extension, and a name whose "_z" is followed by zeros stands
// for a whole series. The caller names slice 0 and the loader finds the slices that follow by
// itself.
TEST_F( FloatBitMapFiles, LoadFromFilePicksTheReaderAndAssemblesSeries )
{
	// Each slice gets its own red, 0.1, 0.2 and 0.3, so slices that were mixed up or loaded twice
	// would be seen.
	for ( int z = 0; z < 3; ++z )
	{
		FloatBitMap_t slice( 2, 2, 1, 7 );
		slice.FillChannels( 0.1f * float( z + 1 ), 0, 0 );
		ASSERT_TRUE( slice.WriteToPFM( ( "rock_z00" + std::to_string( z ) + ".pfm" ).c_str() ) );
	}
	FloatBitMap_t bm;
	ASSERT_TRUE( bm.LoadFromFile( "rock_z000.pfm", GAMMA_LINEAR ) );
	EXPECT_EQ( bm.NumSlices(), 3 );
	EXPECT_EQ( bm.ChannelMask(), 7u );
	for ( int z = 0; z < 3; ++z )
		EXPECT_FLOAT_EQ( bm.Pixel( 1, 1, z, 0 ), 0.1f * float( z + 1 ) );

	// Slice 1 of another size.
	FloatBitMap_t other( 3, 2, 1, 7 );
	// Overwrites slice 1 with a 3 x 2 image while slices 0 and 2 stay 2 x 2. The whole load must
	// then fail, and the message names the slice and both sizes.
	ASSERT_TRUE( other.WriteToPFM( "rock_z001.pfm" ) );
	m_Log.Take();
	EXPECT_FALSE( bm.LoadFromFile( "rock_z000.pfm", GAMMA_LINEAR ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(),
		"floatbitmap(1954): Error! Slice 1 format 3x2x1 Attr(7) != previous slices of 2x2 Attr(7) for rock_z001.pfm" ) );

	// Not a series: the zeros are followed by 'x'.
	FloatBitMap_t single( 1, 1, 1, 7 );
	ASSERT_TRUE( single.WriteToPFM( "image_z0x.pfm" ) );
	ASSERT_TRUE( bm.LoadFromFile( "image_z0x.pfm", GAMMA_LINEAR ) );
	EXPECT_EQ( bm.NumSlices(), 1 );

	// Seven zeros are more than a series number may have. The file exists and is sound, so the
	// refusal comes from its name.
	ASSERT_TRUE( single.WriteToPFM( "long_z0000000.pfm" ) );
	EXPECT_FALSE( bm.LoadFromFile( "long_z0000000.pfm", GAMMA_LINEAR ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "more than six digits" ) );

	struct Case_t
	{
		const char *pszName;
		const char *pszLog;
	};
	// None of these files exists. The messages show that the extension is judged before a file is
	// opened, and "a.PNG" that its case does not matter.
	const Case_t refused[] = {
		{ "a.bmp", "floatbitmap(1935): Error! Unknown file type for a.bmp" },
		{ "a.tif", "Non-windows platforms don't support loading of TIFF images" },
		{ "a.PNG", "Non-windows platforms don't support loading of PNG images" },
		{ "a.jpg", "Non-windows platforms don't support loading of JPG images" },
	};
	for ( const Case_t &c : refused )
	{
		EXPECT_FALSE( bm.LoadFromFile( c.pszName, GAMMA_LINEAR ) ) << c.pszName;
		EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), c.pszLog ) ) << c.pszName;
	}

	// A constructor cannot return a failure, so a bitmap that did not load is recognised by its
	// zero width and by the log.
	FloatBitMap_t failed( "missing.exr", true );
	EXPECT_EQ( failed.NumCols(), 0 );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "FloatBitMap_t: Error loading missing.exr" ) );
	FloatBitMap_t loaded( "image_z0x.pfm", false );
	EXPECT_EQ( loaded.NumCols(), 1 );
}

TEST_F( FloatBitMapFiles, TGAFilesLoadThroughTheTGALoaderAlsoAsSeries )
{
	for ( int z = 0; z < 3; ++z )
	{
		FloatBitMap_t slice( 3, 2, 1, 15 );
		slice.FillChannels( 0.2f * float( z + 1 ), 0.5f, 1.0f, 0.6f );
		// A zero in the last pixel marks the orientation: a load that flipped the rows or columns
		// would put it elsewhere.
		slice.Pixel( 2, 1, 0, 0 ) = 0.0f;
		ASSERT_TRUE( slice.WriteTGAFile( ( "rock_z00" + std::to_string( z ) + ".tga" ).c_str() ) );
	}
	FloatBitMap_t bm;
	ASSERT_TRUE( bm.LoadFromFile( "rock_z000.tga", GAMMA_LINEAR ) );
	ASSERT_EQ( bm.NumSlices(), 3 );
	EXPECT_EQ( bm.NumCols(), 3 );
	for ( int z = 0; z < 3; ++z )
	{
		// The values passed through 8 bits, which moves them by at most half a step: 0.5 is stored
		// as 128 and comes back as 0.50196.
		EXPECT_NEAR( bm.Pixel( 0, 0, z, 0 ), 0.2f * float( z + 1 ), 1.0 / 255 ) << z;
		EXPECT_NEAR( bm.Pixel( 1, 0, z, 1 ), 0.5f, 1.0 / 255 );
		EXPECT_NEAR( bm.Pixel( 1, 1, z, 3 ), 0.6f, 1.0 / 255 );
		EXPECT_EQ( bm.Pixel( 2, 1, z, 0 ), 0.0f );
	}
	// Slice 1 of another size.
	FloatBitMap_t other( 2, 2, 1, 15 );
	ASSERT_TRUE( other.WriteTGAFile( "rock_z001.tga" ) );
	EXPECT_FALSE( bm.LoadFromFile( "rock_z000.tga", GAMMA_LINEAR ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "floatbitmap(1954): Error! Slice 1 format 2x2x1" ) );

	// The extension is found without regard to case; sRGB bytes come out linear.
	FloatBitMap_t grey( 1, 1, 1, 7 );
	// 0.5 is written as byte 128, and the load treats that byte as sRGB. The file has 24 bits per
	// pixel, so alpha is set to 1.
	grey.FillChannels( 0.5f, 0.5f, 0.5f );
	ASSERT_TRUE( grey.WriteTGAFile( "a.TGA" ) );
	ASSERT_TRUE( bm.LoadFromFile( "a.TGA", GAMMA_SRGB ) );
	EXPECT_FLOAT_EQ( bm.Pixel( 0, 0, 0, 0 ), SrgbGammaToLinear( 128 / 255.0f ) );
	EXPECT_EQ( bm.Pixel( 0, 0, 0, 3 ), 1.0f );

	// A gamma the bitmap cannot convert is refused before the file is read: the load fails and
	// the bitmap stays as it was (it must not answer true with the pixels left out).
	WriteFile( "p.psd", psd_fixtures::Psd( { 2, 1, 3, { { 255, 0 }, { 0, 128 }, { 51, 0 }, { 255, 102 } } } ) );
	for ( const char *pszName : { "a.TGA", "p.psd" } )
	{
		// Both files are sound, so the gamma is the one reason for failure. The bitmap's size and
		// its 0.25 must come through unchanged.
		FloatBitMap_t kept( 1, 1, 1, 15 );
		kept.FillChannels( 0.25f, 0.25f, 0.25f, 0.25f );
		EXPECT_FALSE( kept.LoadFromFile( pszName, GammaType_t( 12 ) ) ) << pszName;
		EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "Unknown gamma type 12" ) ) << pszName;
		EXPECT_EQ( kept.NumCols(), 1 ) << pszName;
		EXPECT_EQ( kept.Pixel( 0, 0, 0, 0 ), 0.25f ) << pszName;
	}

	WriteFile( "bad.tga", std::string( "\0\0\x07" ) );
	EXPECT_FALSE( bm.LoadFromFile( "bad.tga", GAMMA_LINEAR ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "floatbitmap(1901): Error calling TGALoader::GetInfo( bad.tga )" ) );
	// The file is 18 header bytes and one 3-byte pixel, 21 in all. Cutting it to 20 keeps the
	// header whole, so reading the image information succeeds and the failure comes from the pixel
	// step, with its own message.
	std::vector<uint8_t> cut = ReadFile( "a.TGA" );
	cut.resize( cut.size() - 1 );
	WriteFile( "cut.tga", cut );
	EXPECT_FALSE( bm.LoadFromFile( "cut.tga", GAMMA_LINEAR ) );
	EXPECT_TRUE( LogHas( PlinTest_TakeLogText(), "floatbitmap(1912): Error loading cut.tga" ) );
}
