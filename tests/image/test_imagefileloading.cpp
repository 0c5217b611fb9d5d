// Image-file loading: content sniffing picks the reader, PNG and JPEG results are owned
// RGBA8888 images, header-only information, and decodes of every kind on several pool
// workers at once give the pixels of a decode on the test's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/common/codec_fixtures.h"
#include "image/imagefileloading.h"
#include "image_test_helpers.h"
#include "plin0/job.h"
#include "plin0/threadpool.h"
#include "plin0/threadtools.h"
#include "psd_fixtures.h"
#include "tga_fixtures.h"

namespace
{

// Loads small in-memory files of five kinds through LoadBitmapFromBuffer and checks the reader
// chosen, the format, ownership and pixels. Load copies the results out of the image before
// clearing it, so a Loaded_t can be compared later or on another thread. The pool test first
// records results on its own thread, then has jobs repeat the same loads concurrently and compares
// the two. The order of files from OneFileOfEachKind is shared by the tests, which index into it.
struct Loaded_t
{
	// Neither a success (0 or more) nor the failure value -1, so a job result that was never
	// filled in stands out.
	int nKind = -2;
	int nWidth = 0, nHeight = 0, nStride = 0;
	ImageFormat format = ImageFormat::UNKNOWN;
	bool bOwns = false;
	std::vector<uint8_t> bits;
};

Loaded_t Load( const std::vector<uint8_t> &file )
{
	CUtlBuffer buf( file.data(), int( file.size() ), CUtlBuffer::READ_ONLY );
	PixelImage_t image;
	Loaded_t out;
	out.nKind = LoadBitmapFromBuffer( buf, image );
	out.nWidth = image.m_nWidth;
	out.nHeight = image.m_nHeight;
	out.nStride = image.m_nStride;
	out.format = image.m_ImageFormat;
	out.bOwns = image.m_bOwnsBuffer;
	// A failed load leaves bits empty. The copy must precede Clear, and the 64-bit product keeps
	// stride times height from overflowing int.
	if ( out.nKind >= 0 && image.m_pBits )
		out.bits.assign( image.m_pBits, image.m_pBits + int64_t( image.m_nStride ) * image.m_nHeight );
	image.Clear();
	return out;
}

// The order is fixed: PSD, TGA, PFM, PNG, JPEG. Tests pair it with parallel arrays and use index 3
// for PNG and 4 for JPEG.
std::vector<std::vector<uint8_t>> OneFileOfEachKind()
{
	using namespace codec_fixtures;
	std::vector<uint8_t> rgba( 24 * 16 * 4 );
	for ( size_t i = 0; i < rgba.size(); ++i )
		rgba[i] = uint8_t( i * 7 );
	const std::vector<uint8_t> plane( 6 * 5, 33 );
	return {
		psd_fixtures::Psd( { 6, 5, 3, { plane, plane, plane }, true } ),
		tga_fixtures::Tga( { 10, 6, 5, 24 }, {}, tga_fixtures::EncodeRLE( std::vector<uint8_t>( 90, 4 ), 3 ) ),
		tga_fixtures::Pfm( "PF\n2 1\n-1\n", { 1, 2, 3, 4, 5, 6 }, false ),
		WritePng( { 24, 16, PNG_COLOR_TYPE_RGBA, 8 }, rgba ),
		WriteJpeg( 40, 24, 3, PatternRGB( 40, 24 ) ),
	};
}

TEST( ImageFileLoading, ContentPicksTheReader )
{
	const std::vector<std::vector<uint8_t>> files = OneFileOfEachKind();
	const int kinds[] = { IMAGE_FILE_PSD, IMAGE_FILE_TGA, IMAGE_FILE_PFM, IMAGE_FILE_PNG, IMAGE_FILE_JPEG };
	const ImageFormat formats[] = { ImageFormat::RGBA8888, ImageFormat::BGR888, ImageFormat::RGB323232F,
		ImageFormat::RGBA8888, ImageFormat::RGBA8888 };
	for ( size_t i = 0; i < files.size(); ++i )
	{
		Loaded_t l = Load( files[i] );
		EXPECT_EQ( l.nKind, kinds[i] ) << i;
		EXPECT_EQ( l.format, formats[i] ) << i;
		EXPECT_TRUE( l.bOwns ) << i;
	}
	// PNG and JPEG: owned RGBA8888 with stride width x 4, JPEG pixels as libjpeg decodes them.
	Loaded_t jpeg = Load( files[4] );
	EXPECT_EQ( jpeg.nStride, 40 * 4 );
	std::vector<uint8_t> ref;
	int w, h;
	ASSERT_TRUE( codec_fixtures::DirectJpegDecode( files[4].data(), files[4].size(), true, ref, w, h ) );
	// Vector equality also checks the length: 160 bytes of stride times 24 rows is 3840.
	EXPECT_EQ( jpeg.bits, ref );
	EXPECT_EQ( Load( files[3] ).nStride, 24 * 4 );
}

TEST( ImageFileLoading, UnrecognisedAndDamagedContentGivesMinusOne )
{
	CCapturedLog log;
	std::vector<uint8_t> png = OneFileOfEachKind()[3];
	// Half the file still holds the PNG signature, so the content is recognised and the failure
	// comes from decoding.
	png.resize( png.size() / 2 );
	for ( const std::vector<uint8_t> &f : { std::vector<uint8_t>{}, std::vector<uint8_t>{ 1, 2, 3 }, png,
			  std::vector<uint8_t>{ 0xFF, 0xD8, 0, 0 }, std::vector<uint8_t>{ 'P', 'F', '\n', '9' } } )
		EXPECT_EQ( Load( f ).nKind, -1 );
}

TEST( ImageFileLoading, InfoReadsOnlyPsdPfmAndTga )
{
	const std::vector<std::vector<uint8_t>> files = OneFileOfEachKind();
	// PNG and JPEG load fully elsewhere but have no header-only path, hence -1.
	const int kinds[] = { IMAGE_FILE_PSD, IMAGE_FILE_TGA, IMAGE_FILE_PFM, -1, -1 };
	CCapturedLog log;
	for ( size_t i = 0; i < files.size(); ++i )
	{
		CUtlBuffer buf( files[i].data(), int( files[i].size() ), CUtlBuffer::READ_ONLY );
		PixelImage_t image;
		EXPECT_EQ( GetImageFileInfo( buf, image ), kinds[i] ) << i;
		EXPECT_EQ( image.m_pBits, nullptr );
		image.Clear();
	}
}

class CDecodeJob : public CJob
{
public:
	// Only the pointer is kept, so the file bytes must outlive the job.
	explicit CDecodeJob( const std::vector<uint8_t> *pFile ) : m_pFile( pFile ) {}
	void Execute() override
	{
		// The first decode is the baseline; the other 19 must repeat its kind and pixels.
		for ( int i = 0; i < 20; ++i )
		{
			Loaded_t l = Load( *m_pFile );
			if ( i == 0 )
				m_Result = l;
			else if ( l.bits != m_Result.bits || l.nKind != m_Result.nKind )
				m_bStable = false;
		}
	}
	const std::vector<uint8_t> *m_pFile;
	Loaded_t m_Result;
	// Goes only from true to false, so one mismatch sticks.
	std::atomic<bool> m_bStable{ true };
};

TEST( ImageFileLoading, SeveralPoolWorkersDecodeAtOnce )
{
	ASSERT_NE( g_pThreadPool, nullptr );
	const std::vector<std::vector<uint8_t>> files = OneFileOfEachKind();
	std::vector<Loaded_t> expected;
	for ( const auto &f : files )
		expected.push_back( Load( f ) );
	std::vector<CDecodeJob *> jobs;
	for ( int copy = 0; copy < 4; ++copy )
		for ( const auto &f : files )
		{
			// The address stays valid because files is not changed after this point.
			jobs.push_back( new CDecodeJob( &f ) );
			g_pThreadPool->AddJob( jobs.back() );
		}
	for ( size_t i = 0; i < jobs.size(); ++i )
	{
		// Wait must come before m_Result is read, since the worker writes it without a lock.
		ASSERT_TRUE( jobs[i]->GetCompletionEvent()->Wait( 60000 ) );
		// Jobs were queued in file order, four times over: job 7 maps to 7 % 5 = 2, the PFM file.
		const Loaded_t &want = expected[i % files.size()];
		EXPECT_EQ( jobs[i]->m_Result.nKind, want.nKind ) << i;
		EXPECT_EQ( jobs[i]->m_Result.bits, want.bits ) << i;
		EXPECT_TRUE( jobs[i]->m_bStable ) << i;
		jobs[i]->Release();
	}
}

} // namespace
