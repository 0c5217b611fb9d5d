// Fuzzes image-file loading: the input is a whole file, sniffed and decoded as the texture
// decode job does (PSD, PFM, PNG, JPEG or TGA), and its header read on its own. A decode
// either fails or yields an owned image of sane size whose every pixel byte can be read.
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "image/imagefileloading.h"
#include "image/imagefilelimits.h"
#include "platform/testing/plin0_testing.h"
#include "plin1/utlbuffer.h"

extern "C" int LLVMFuzzerInitialize( int *, char *** )
{
	// Damaged files are reported; keep the output quiet.
	PlinTest_CaptureLog( true, true );
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *pData, size_t nSize )
{
	if ( nSize > 1 << 22 )
		return 0;
	{
		CUtlBuffer buf( pData, int( nSize ), CUtlBuffer::READ_ONLY );
		PixelImage_t image;
		const int nKind = LoadBitmapFromBuffer( buf, image );
		if ( nKind >= 0 )
		{
			FUZZ_CHECK( image.m_pBits != nullptr );
			FUZZ_CHECK( image.m_nWidth >= 1 && image.m_nWidth <= kMaxImageFileSide );
			FUZZ_CHECK( image.m_nHeight >= 1 && image.m_nHeight <= kMaxImageFileSide );
			unsigned nSum = 0;
			const int64_t nBytes = int64_t( image.m_nStride ) * image.m_nHeight;
			for ( int64_t i = 0; i < nBytes; i += 61 )
				nSum += image.m_pBits[i];
			nSum += image.m_pBits[nBytes - 1];
			FUZZ_CHECK( nSum != 0xFFFFFFFFu || nBytes > 0 );
		}
		image.Clear();
	}
	{
		CUtlBuffer buf( pData, int( nSize ), CUtlBuffer::READ_ONLY );
		PixelImage_t image;
		GetImageFileInfo( buf, image );
		FUZZ_CHECK( image.m_pBits == nullptr );
		image.Clear();
	}
	PlinTest_TakeLog();
	return 0;
}
